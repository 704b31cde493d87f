#include "Ky/EmuKySdiRxChannel.h"

#include "Ky/EmuKyDmaCopy.h"
#include "Ky/EmuKyPcieCard.h"
#include "Core/EmuCpuAccount.h"
#include "Core/EmuHost.h"
#include "Core/EmuStatus.h"
#include "Proxies/KyProxySdiRx.h"

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

// Where the layouts leave an effect open:
// - The block has one owner, the open file that attached it: a second
//   attach while it has one answers "in use", through that same file (a
//   second user of the port in one process) or another one, exclusive or
//   not, for the ring and its read offset are one; configure needs the
//   owner, and runs while idle only.
// - The ring's maximum load is its size less 4 bytes: the device offset
//   never reaches the host's read offset.
// - The format event: the frame's sequence number, the event type and the
//   valid flag. A wait without an event answers "time-out"; the queue keeps
//   the last 256 events. While a frame arrives a type-1 event comes at
//   least every 40 ms of real time (on a slowed clock, more than the one of
//   each quarter), and on the ideal clock one each period while a frame
//   waits for room; while the last event said valid, a wait answers a
//   type-1 event of the frame after 40 ms without one.
// - A 4K format is one of rate 6G or 12G: its coded frames have twice the
//   configured lines, two HANC sections of a quarter of the configured HANC
//   symbols and half the configured video symbols per coded line.
// - Detach ends the run and the ownership; the buffer stays mapped where
//   the library mapped it until it unmaps it.
// - The channel properties: flags 3, three zero values, the card's stream
//   alignment.

namespace {

constexpr size_t MaxEvents = 256;
constexpr int RxHeaderSize = 16;
constexpr int Bursts = 8;
// On a slowed clock the quarters of a frame may lie further apart than the
// host's event wait (100 ms): a type-1 event comes at least this often of
// real time while the frame arrives.
constexpr std::chrono::milliseconds Heartbeat(40);
// How often a receiver looks for the next frame of the output that feeds it.
constexpr std::chrono::milliseconds FedPoll(1);
// On the ideal clock a frame also waits until the host has taken the format
// events of all but the last frame: a frame's six and two more.
constexpr size_t IdealEventsAhead = 8;

void Put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v)
{
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

} // namespace

class EmuKySdiRxChannel::Buffer : public IXpEmuWindow
{
public:
    explicit Buffer(size_t size) : m_Size(size)
    {
        void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        m_pData = memory == MAP_FAILED ? nullptr : static_cast<uint8_t*>(memory);
    }
    ~Buffer() override
    {
        if (m_pData != nullptr)
            ::munmap(m_pData, m_Size);
    }
    uint32_t Read32(uint32_t) override { return 0; }
    void Write32(uint32_t, uint32_t) override {}
    void* Memory() override { return m_pData; }
    uint8_t* Data() const { return m_pData; }
    size_t Size() const { return m_Size; }

private:
    size_t m_Size;
    uint8_t* m_pData;
};

EmuKySdiRxChannel::~EmuKySdiRxChannel()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    Stop(lock);
}

bool EmuKySdiRxChannel::Load(const EmuSection& section, std::string& error)
{
    if (const EmuEntry* entry = section.Find("sdi-status"))
    {
        std::vector<int64_t> words;
        if (!EmuParseInts(entry->m_Value, words) || words.size() != m_Status.size())
        {
            error = "line " + std::to_string(entry->m_Line) + ": \"sdi-status\" is twelve numbers";
            return false;
        }
        std::copy(words.begin(), words.end(), m_Status.begin());
    }
    return true;
}

void EmuKySdiRxChannel::Reboot()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    Stop(lock);
    m_Mode = 0;
    m_pOwner = nullptr;
    m_Buffer.reset();
}

int EmuKySdiRxChannel::MapMemory(size_t size, off_t offset, std::shared_ptr<IXpEmuWindow>& window)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (offset != static_cast<off_t>((m_Port + 1) * KY_CHSDIRX_MAP_STEP) || !m_Buffer || size > m_Buffer->Size())
        return ENODEV;
    window = m_Buffer;
    return 0;
}

EmuControl::KySdiRxCounters EmuKySdiRxChannel::Counters()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Counters;
}

int EmuKySdiRxChannel::Handle(EmuKyRequest& request)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    const int32_t value = request.In<int32_t>(0);
    const bool owner = m_pOwner == request.m_pFile;
    switch (request.m_Command)
    {
    case 0:
        if (m_pOwner != nullptr)
            return EMU_ST_IN_USE;
        if (!request.Has(72) || request.m_In[4] == 0)
            return EMU_ST_INVALID_ARG;
        m_pOwner = request.m_pFile;
        return 0;
    case 1:
    {
        if (!owner)
            return EMU_ST_CONFIG;
        if (m_Mode != 0)
            return EMU_ST_BUSY;
        const int32_t ports = request.In<int32_t>(0);
        const int32_t size = request.In<int32_t>(20);
        Config config;
        config.m_NumPorts = ports;
        for (int i = 0; i < ports; ++i)
            config.m_Ports.push_back(request.In<int32_t>(4 + 4 * i));
        config.m_PeriodUnits = request.In<int32_t>(24);
        config.m_HancSymbols = request.In<int32_t>(36);
        config.m_VideoSymbols = request.In<int32_t>(40);
        config.m_NumLines = request.In<int32_t>(44);
        config.m_SdiRate = request.In<int32_t>(48);
        config.m_Interlaced = request.In<int32_t>(52) != 0;
        if (ports < 1 || ports > 4 || size < 4096 || size > (256 << 20) || config.m_PeriodUnits <= 0 ||
            config.m_SdiRate < 0 || config.m_SdiRate > 4)
            return EMU_ST_INVALID_ARG;
        const size_t pages = (static_cast<size_t>(size) + 4095) & ~size_t(4095);
        std::shared_ptr<Buffer> buffer = std::make_shared<Buffer>(pages);
        if (buffer->Data() == nullptr)
            return EMU_ST_OUT_OF_MEM;
        m_Buffer = buffer;
        m_Config = config;
        m_Device = 0;
        m_Host = 0;
        m_Events.clear();
        m_Counters = EmuControl::KySdiRxCounters();
        return 0;
    }
    case 2:
        if (!owner)
            return EMU_ST_CONFIG;
        Stop(lock);
        m_Mode = 0;
        m_pOwner = nullptr;
        return 0;
    case 3: request.Out<int32_t>(0, m_Mode); return 0;
    case 4:
        if (value < 0 || value > 2)
            return EMU_ST_INVALID_ARG;
        if (value == 2 && !m_Buffer)
            return EMU_ST_NOT_INITIALIZED;
        m_Mode = value;
        if (value == 2 && !m_Thread.joinable())
        {
            m_Stopping = false;
            m_Events.clear();
            m_LastValid = false;
            m_Thread = std::thread(&EmuKySdiRxChannel::Run, this);
        }
        else if (value != 2)
            Stop(lock);
        return 0;
    case 5:
    {
        // While the signal is valid a wait does not run out: after a
        // heartbeat without an event it answers a type-1 event of the frame.
        // On a slowed clock the quarters lie further apart than the host's
        // wait, and on a loaded machine the device thread may come late.
        const auto has = [&] { return !m_Events.empty(); };
        const auto now = std::chrono::steady_clock::now();
        const auto deadline = now + std::chrono::milliseconds(std::max(value, 0));
        const auto beatAt = now + Heartbeat;
        const auto beating = [&] { return !m_Stopping && m_LastValid && m_Thread.joinable(); };
        while (!has())
        {
            if (m_EventCv.wait_until(lock, beating() ? std::min(deadline, beatAt) : deadline, has))
                break;
            const auto then = std::chrono::steady_clock::now();
            if (beating() && then >= beatAt)
            {
                PostEvent(1, true);
                break;
            }
            if (then >= deadline)
                return EMU_ST_TIMEOUT;
        }
        const Event event = m_Events.front();
        m_Events.pop_front();
        // An ideal-clock frame may wait for the host to take its events.
        m_Wake.notify_all();
        request.Out<int32_t>(0, event.m_FrameId);
        request.Out<int32_t>(4, event.m_Type);
        request.Out<int32_t>(8, event.m_Valid ? 1 : 0);
        return 0;
    }
    case 6: request.Out<uint32_t>(0, m_Device); return 0;
    case 7:
        if (!m_Buffer || static_cast<uint32_t>(value) >= m_Buffer->Size() || value % 4 != 0)
            return EMU_ST_INVALID_ARG;
        m_Host = static_cast<uint32_t>(value);
        m_Wake.notify_all();
        return 0;
    case 8:
        request.m_Reply.assign(20, 0);
        request.Out<int32_t>(0, 3);
        request.Out<int32_t>(16, m_pCard->StreamAlignmentBits());
        return 0;
    case 9:
    {
        const std::array<int32_t, 12> status = Status();
        for (size_t i = 0; i < status.size(); ++i)
            request.Out<int32_t>(4 * i, status[i]);
        return 0;
    }
    case 10:
        if (!m_Buffer)
            return EMU_ST_NOT_INITIALIZED;
        request.Out<uint64_t>(0, 0);
        request.Out<int32_t>(8, static_cast<int32_t>(m_Buffer->Size()));
        request.Out<int32_t>(12, static_cast<int32_t>(m_Buffer->Size() - 4));
        return 0;
    default:
        return EMU_ST_NOT_SUPPORTED;
    }
}

std::array<int32_t, 12> EmuKySdiRxChannel::Status()
{
    const std::shared_ptr<const EmuKySdiLine::Signal> signal = m_pCard->SdiLine(m_Port).Current();
    if (!signal)
        return m_Status;
    // What one link of the line shows: clock detect, the lock flags, its
    // geometry, the frame period and the line rate.
    const MxFramePropsSdi& link = signal->m_Link;
    const int field1 = link.FieldEndLine(1) - link.FieldStartLine(1) + 1;
    return {1,
            1,
            1,
            1,
            link.LineNumSymbolsHanc(true),
            link.LineNumSymbolsVideo(),
            field1,
            link.NumLines() - field1,
            link.Is3gLevelB() ? 1 : 0,
            0,
            static_cast<int32_t>(signal->m_PeriodNs),
            signal->m_QuadLink ? (signal->m_SdiRate == 3 ? 1 : 2) : signal->m_SdiRate};
}

void EmuKySdiRxChannel::Stop(std::unique_lock<std::mutex>& lock)
{
    if (!m_Thread.joinable())
        return;
    m_Stopping = true;
    m_Wake.notify_all();
    lock.unlock();
    m_Thread.join();
    lock.lock();
}

bool EmuKySdiRxChannel::Locked(const EmuKySdiLine::Signal& signal) const
{
    const EmuSdiCodedFile& file = *signal.m_File;
    const Config& c = m_Config;
    const bool is4k = c.m_SdiRate >= 3;
    const int sections = is4k ? 2 : 1;
    const int64_t periodUnits = (signal.m_PeriodNs + 2000) / 4000;
    // Four links take this port and the next three; one link this port
    // (with the sub-ports that split it).
    const bool quad = c.m_Ports.size() == 4 && c.m_Ports[1] == m_Port + 1 && c.m_Ports[2] == m_Port + 2 &&
                      c.m_Ports[3] == m_Port + 3;
    return file.Is4k() == is4k && file.NumLines() == c.m_NumLines * sections &&
           file.HancSymbols() * (is4k ? 4 : 1) == c.m_HancSymbols &&
           file.VideoSymbols() == c.m_VideoSymbols / sections && signal.m_SdiRate == c.m_SdiRate &&
           quad == signal.m_QuadLink && !c.m_Ports.empty() && c.m_Ports[0] == m_Port &&
           signal.m_Link.IsInterlaced() == c.m_Interlaced &&
           std::abs(periodUnits - c.m_PeriodUnits) <= 1;
}

void EmuKySdiRxChannel::PostEvent(int type, bool valid)
{
    PostEvent(type, valid, m_SeqNum);
}

void EmuKySdiRxChannel::PostEvent(int type, bool valid, uint16_t seqNum)
{
    if (m_Events.size() >= MaxEvents)
        m_Events.pop_front();
    m_Events.push_back(Event{seqNum, type, valid});
    m_LastValid = valid;
    m_EventCv.notify_all();
}

uint32_t EmuKySdiRxChannel::Used() const
{
    const uint32_t size = static_cast<uint32_t>(m_Buffer->Size());
    return (size + m_Device - m_Host) % size;
}

uint32_t EmuKySdiRxChannel::Room() const
{
    return static_cast<uint32_t>(m_Buffer->Size()) - 4 - Used();
}

void EmuKySdiRxChannel::Put(const uint8_t* data, uint32_t size)
{
    const uint32_t ring = static_cast<uint32_t>(m_Buffer->Size());
    uint8_t* base = m_Buffer->Data();
    const uint32_t first = std::min(size, ring - m_Device);
    if (data != nullptr)
    {
        EmuKyDmaCopy(base + m_Device, data, first);
        EmuKyDmaCopy(base, data + first, size - first);
    }
    else
    {
        std::memset(base + m_Device, 0, first);
        std::memset(base, 0, size - first);
    }
    m_Device = (m_Device + size) % ring;
}

bool EmuKySdiRxChannel::WaitUntil(std::unique_lock<std::mutex>& lock, const EmuVideoClock& clock, int64_t ns, bool beat)
{
    auto beaten = std::chrono::steady_clock::now();
    while (!m_Stopping && clock.NowNs() < ns)
    {
        auto until = clock.RealTimeOf(ns) + std::chrono::microseconds(20);
        if (beat)
            until = std::min(until, beaten + Heartbeat);
        m_Wake.wait_until(lock, until);
        const auto now = std::chrono::steady_clock::now();
        if (beat && now >= beaten + Heartbeat && !m_Stopping && clock.NowNs() < ns)
        {
            PostEvent(1, true);
            beaten = now;
        }
    }
    return !m_Stopping;
}

// The lines of a fed frame are checked by the device thread as it writes
// them into the ring, while it has them in its cache; those it does not write
// (a lost, dropped or half frame, a stop) when the frame goes. The channel's
// lock is held but while lines are checked.
class EmuKySdiRxChannel::FedCheck
{
public:
    FedCheck(EmuKySdiRxChannel& channel, std::shared_ptr<const EmuSdiCodedFile> file, const MxFramePropsSdi& link)
        : m_Channel(channel), m_File(std::move(file))
    {
        const std::unique_ptr<EmuSdiPackedLineCheck>& check = m_Channel.m_LineCheck;
        if (!check || !Same(check->Link(), link))
            m_Channel.m_LineCheck.reset(new EmuSdiPackedLineCheck(link));
    }
    FedCheck(const FedCheck&) = delete;
    FedCheck& operator=(const FedCheck&) = delete;
    ~FedCheck() { Count(Lines(m_File->NumLines())); }

    // The coded lines before end.
    void Upto(std::unique_lock<std::mutex>& lock, int end)
    {
        lock.unlock();
        const EmuSdiFrame::LineErrors errors = Lines(end);
        lock.lock();
        Count(errors);
    }

private:
    static bool Same(const MxFramePropsSdi& a, const MxFramePropsSdi& b)
    {
        return a.m_VidStd.m_VidStd == b.m_VidStd.m_VidStd && a.NumLines() == b.NumLines() &&
               a.m_NumSymbolsEav == b.m_NumSymbolsEav && a.m_NumSymbolsHanc == b.m_NumSymbolsHanc &&
               a.m_NumSymbolsSav == b.m_NumSymbolsSav && a.m_NumSymbolsVideo == b.m_NumSymbolsVideo;
    }
    EmuSdiFrame::LineErrors Lines(int end)
    {
        EmuSdiFrame::LineErrors errors;
        if (end > m_Checked)
            errors = m_File->CheckLines(0, *m_Channel.m_LineCheck, m_Checked, end);
        m_Checked = std::max(m_Checked, end);
        return errors;
    }
    void Count(const EmuSdiFrame::LineErrors& errors)
    {
        m_Channel.m_Counters.m_TimingErrors += errors.m_TimingRefs;
        m_Channel.m_Counters.m_LineNumberErrors += errors.m_LineNumbers;
        m_Channel.m_Counters.m_CrcErrors += errors.m_Crcs;
    }

    EmuKySdiRxChannel& m_Channel;
    const std::shared_ptr<const EmuSdiCodedFile> m_File;
    int m_Checked = 0;
};

void EmuKySdiRxChannel::Run()
{
    const EmuCpuAccount::CardThread card;
    std::unique_lock<std::mutex> lock(m_Mutex);
    EmuKySdiLine& line = m_pCard->SdiLine(m_Port);
    // A frame on the line ends the wait for it (the poll stays for the
    // frame that comes just before the wait).
    line.SetTaken(true, [this] { m_Wake.notify_all(); });
    int64_t start = m_pCard->VideoClock().NowNs();
    // Time stamps count frame periods from the time of day at the start.
    int64_t stamp = start;
    m_TodBase = m_pCard->NowNs() - start;
    bool fedSeen = false;
    while (!m_Stopping)
    {
        const EmuVideoClock clock = m_pCard->VideoClock();
        const bool ideal = clock.Ideal();
        std::shared_ptr<const EmuKySdiLine::Signal> signal = line.Current();
        const bool fed = signal && signal->m_Fed;
        bool locked = !fed && signal && Locked(*signal);
        int64_t period = locked || fed ? signal->m_PeriodNs : int64_t(m_Config.m_PeriodUnits) * 4000;
        // On the ideal clock a frame does not wait for its period: only the
        // periods without signal keep to real time.
        if (!(ideal && (locked || fed)) && !WaitUntil(lock, clock, start))
            break;
        std::unique_ptr<FedCheck> check;
        if (fed)
        {
            int64_t end = start + period;
            signal = FedFrame(lock, clock, *signal, end, fedSeen);
            if (signal)
                check.reset(new FedCheck(*this, signal->m_File, signal->m_Link));
            if (m_Stopping)
                break;
            locked = signal && Locked(*signal);
            if (!locked)
            {
                period = int64_t(m_Config.m_PeriodUnits) * 4000;
                if (ideal && !WaitUntil(lock, clock, start))
                    break;
            }
            // The periods follow the output's frames as they come.
            else if (!ideal)
                start = end - period;
        }
        PostEvent(2, locked);
        if (!locked)
        {
            PostEvent(0, false);
            ++m_Counters.m_Invalid;
        }
        else if (!SendFrame(lock, clock, *signal, !fed, start, stamp, period, check.get()))
            break;
        ++m_SeqNum;
        stamp += period;
        start += period;
        // Ideal clock: a period without signal may start as soon as the
        // frame before it moved, the next one a period of real time later.
        if (ideal)
            start = locked ? clock.NowNs() : std::max(start, clock.NowNs());
    }
    line.SetTaken(false);
}

std::shared_ptr<const EmuKySdiLine::Signal> EmuKySdiRxChannel::FedFrame(std::unique_lock<std::mutex>& lock,
                                                                        const EmuVideoClock& clock,
                                                                        const EmuKySdiLine::Signal& fed,
                                                                        int64_t& until, bool& seen)
{
    EmuKySdiLine& line = m_pCard->SdiLine(m_Port);
    std::vector<uint8_t> bytes;
    const auto period = std::chrono::nanoseconds(fed.m_PeriodNs);
    const auto begin = std::chrono::steady_clock::now();
    auto beaten = begin;
    bool waited = false;
    while (!line.TakeFrame(bytes))
    {
        waited = true;
        if (m_Stopping)
            return nullptr;
        const auto now = std::chrono::steady_clock::now();
        if (clock.Ideal())
        {
            // Before the first frame a period of real time without one is a
            // period without signal; then the line waits for the next frame,
            // the last frame's type-1 event coming again each period, for as
            // long as the output feeds the line. An output that stopped (or
            // started again with another signal) ends the wait as a period
            // without signal.
            if ((!seen && now - begin >= period) || line.Current().get() != &fed)
                return nullptr;
            if (seen && now - beaten >= period)
            {
                PostEvent(1, true, static_cast<uint16_t>(m_SeqNum - 1));
                beaten = now;
            }
        }
        else if (clock.NowNs() >= until)
            return nullptr;
        else if (now - beaten >= Heartbeat)
        {
            // On a slowed clock the wait may outlast the host's event wait.
            PostEvent(1, true, static_cast<uint16_t>(m_SeqNum - 1));
            beaten = now;
        }
        m_Wake.wait_for(lock, FedPoll);
    }
    seen = true;
    // A frame that had to be waited for starts the period.
    if (waited && !clock.Ideal())
        until = clock.NowNs() + fed.m_PeriodNs;
    // The frame's bytes go back to the line when the last holder lets go.
    std::shared_ptr<EmuSdiCodedFile> file(new EmuSdiCodedFile(), [&line](EmuSdiCodedFile* done) {
        line.Recycle(done->Release());
        delete done;
    });
    std::string error;
    const int alignment = std::max(m_pCard->StreamAlignmentBits() / 8, 1);
    if (!file->Parse(std::move(bytes), alignment, error) || file->NumFrames() != 1 || !file->Carries(fed.m_Link))
        return nullptr;
    auto frame = std::make_shared<EmuKySdiLine::Signal>(fed);
    frame->m_File = std::move(file);
    frame->m_Fed = false;
    return frame;
}

bool EmuKySdiRxChannel::SendFrame(std::unique_lock<std::mutex>& lock, const EmuVideoClock& clock,
                                  const EmuKySdiLine::Signal& signal, bool ofFile, int64_t start, int64_t stamp,
                                  int64_t period, FedCheck* check)
{
    const EmuSdiCodedFile& file = *signal.m_File;
    const uint32_t alignment = static_cast<uint32_t>(std::max(m_pCard->StreamAlignmentBits() / 8, 1));
    const uint32_t area = (RxHeaderSize + alignment - 1) / alignment * alignment;
    const uint32_t lineSize = static_cast<uint32_t>(file.LineSize());
    const int lines = file.NumLines();
    const uint32_t need = area + lineSize * static_cast<uint32_t>(lines);
    if (clock.Ideal())
    {
        // A frame waits instead of being dropped, until the ring has room
        // for it and the host has read all but one frame and taken the
        // events of all but one (so that the host that fell behind meets a
        // steady flow, not the whole ring or event queue at once);
        // meanwhile a type-1 event of the period's frame id (its type-2
        // event's: ids never step back) comes each period, so that the
        // host's event wait does not run out. A file's frame does not come
        // when the line's signal changed meanwhile: the period is one
        // without signal.
        EmuKySdiLine& line = m_pCard->SdiLine(m_Port);
        const auto room = [&] { return Room() >= need && Used() <= need && m_Events.size() <= IdealEventsAhead; };
        const auto gone = [&] { return ofFile && line.Current().get() != &signal; };
        const auto ready = [&] { return m_Stopping || room() || gone(); };
        while (!ready())
            if (!m_Wake.wait_for(lock, std::chrono::nanoseconds(period), ready))
                PostEvent(1, true);
        if (m_Stopping)
            return false;
        if (!room())
        {
            PostEvent(0, false);
            ++m_Counters.m_Invalid;
            return true;
        }
    }
    const EmuControl::KySdiFault fault = m_pCard->SdiLine(m_Port).TakeFault();
    if (fault == EmuControl::KySdiFault::LostFrame)
    {
        ++m_Counters.m_Lost;
        ++m_FramesSent;
        return true;
    }
    // The line carries the file's frames one a period, whether the block
    // takes them or not.
    const int frame = static_cast<int>(m_FramesSent++ % static_cast<uint64_t>(file.NumFrames()));
    if (!clock.Ideal() && Room() < need)
    {
        ++m_Counters.m_Dropped;
        return true;
    }

    uint8_t header[RxHeaderSize] = {};
    Put32(header, fault == EmuControl::KySdiFault::CorruptMarker ? EmuSdiCodedFile::SyncMarker ^ 0x00010000u
                                                                 : EmuSdiCodedFile::SyncMarker);
    header[4] = static_cast<uint8_t>(file.Is4k() ? 0x10 : 0x00);
    Put16(header + 6, m_SeqNum);
    const int64_t tod = m_TodBase + stamp;
    Put32(header + 8, static_cast<uint32_t>(tod / 1000000000));
    Put32(header + 12, static_cast<uint32_t>(tod % 1000000000));
    Put(header, RxHeaderSize);
    if (area > RxHeaderSize)
        Put(nullptr, area - RxHeaderSize);
    PostEvent(0, true);

    const int sent = fault == EmuControl::KySdiFault::HalfFrame ? lines / 2 : lines;
    const uint8_t* data = file.FrameLines(frame);
    int done = 0;
    for (int burst = 0; burst < Bursts; ++burst)
    {
        if (!clock.Ideal() && !WaitUntil(lock, clock, start + period * (burst + 1) / Bursts, true))
            return false;
        const int end = std::min(sent, lines * (burst + 1) / Bursts);
        if (end > done)
        {
            Put(data + static_cast<size_t>(done) * lineSize, lineSize * static_cast<uint32_t>(end - done));
            done = end;
        }
        if (burst % 2 == 1 && done == lines * (burst + 1) / Bursts)
            PostEvent(1, true);
        if (check != nullptr)
            check->Upto(lock, done);
    }
    if (static_cast<size_t>(frame) < signal.m_Errors.size())
    {
        const EmuSdiFrame::LineErrors& errors = signal.m_Errors[static_cast<size_t>(frame)];
        m_Counters.m_TimingErrors += errors.m_TimingRefs;
        m_Counters.m_LineNumberErrors += errors.m_LineNumbers;
        m_Counters.m_CrcErrors += errors.m_Crcs;
    }
    ++m_Counters.m_Frames;
    return true;
}

//-----------------------------------------------------------------------------
// Control of the SDI inputs

namespace {

// The card of the path and the driver port of a public port; null without.
std::shared_ptr<EmuKyPcieCard> InputCard(const char* devicePath, int port, int& driverPort)
{
    if (devicePath == nullptr)
        return nullptr;
    std::shared_ptr<EmuKyPcieCard> card =
        std::dynamic_pointer_cast<EmuKyPcieCard>(EmuHost::Instance().CardOf(devicePath));
    const EmuPort* entry = card ? card->PublicPort(port) : nullptr;
    if (entry == nullptr)
        return nullptr;
    driverPort = entry->m_DriverPort;
    return card;
}

} // namespace

bool EmuControl::SetKySdiInput(const char* devicePath, int port, const std::string& file, const std::string& ioStd,
                               std::string& error)
{
    int driverPort = -1;
    std::shared_ptr<EmuKyPcieCard> card = InputCard(devicePath, port, driverPort);
    if (!card)
    {
        error = "no block-based card or port of that name";
        return false;
    }
    return card->SdiLine(driverPort).Set(card->Dir(), file, ioStd, card->StreamAlignmentBits() / 8, error);
}

bool EmuControl::InjectKySdiFault(const char* devicePath, int port, KySdiFault fault)
{
    int driverPort = -1;
    std::shared_ptr<EmuKyPcieCard> card = InputCard(devicePath, port, driverPort);
    if (!card)
        return false;
    card->SdiLine(driverPort).InjectFault(fault);
    return true;
}

bool EmuControl::GetKySdiRxCounters(const char* devicePath, int port, KySdiRxCounters& counters)
{
    int driverPort = -1;
    std::shared_ptr<EmuKyPcieCard> card = InputCard(devicePath, port, driverPort);
    EmuKySdiRxChannel* block =
        card ? dynamic_cast<EmuKySdiRxChannel*>(card->BlockOfKind(KY_PROXY_CHSDIRX, driverPort)) : nullptr;
    if (block == nullptr)
        return false;
    counters = block->Counters();
    return true;
}
