/*
 * Answers the driver requests of a card's SDI matrix ports from frame rings in memory, which run
 * on one video clock. No thread moves frames: Advance, called under m_Mutex by the requests and
 * controls that depend on it, hands an input the frames its looped output played in the periods
 * completed since the last call. Load comes first, since it sets the card and fills the port map
 * the other methods search. Request offers a request to the ASI side before taking the mutex, then
 * answers the frame, audio and statistics requests; false leaves the request to the card. Waits
 * and data moves run with the mutex released, so ring state is tested again once it is held.
 */
#include "Orb/EmuOrbSdiMatrix.h"

#include "Core/EmuCpuAccount.h"
#include "Core/EmuRegisters.h"
#include "Core/EmuStatus.h"
#include "Core/EmuWire.h"
#include "Hal/DriverUtils.h"
#include "Hal/OrbIoctl.h"
#include "Orb/EmuOrbAudioStatus.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

using EmuWire::Get;

namespace {

constexpr uint32_t HdCmdReg = 0x04;

// The range is tested on the 64-bit number before the cast, so a huge value cannot wrap into a
// valid port. On failure the port argument keeps its old value.
bool ParsePort(const std::string& text, int& port)
{
    int64_t number = 0;
    if (!EmuParseInt(text, number) || number < 1 || number > 64)
        return false;
    port = static_cast<int>(number);
    return true;
}

} // namespace

// Fills the object in dependent steps: clock and frame count, the ports the card offers, the loops
// between those ports, then the ASI side, which needs both. On false the error text is for the
// user and the members may be partly filled.
bool EmuOrbSdiMatrix::Load(EmuCard& card, const EmuSection& section, std::string& error)
{
    m_pCard = &card;
    if (!m_Clock.Load(section, error) || !section.GetInt("frames", m_NumFrames, error))
        return false;
    if (m_NumFrames < 2 || m_NumFrames > 64)
    {
        error = section.Where() + ": \"frames\" lies in 2 to 64";
        return false;
    }
    // Public numbers are tried from 1 upwards, and the first number without a port ends the
    // search. The port objects stay the card's; the map holds pointers to them.
    for (int number = 1; const EmuPort* port = card.PublicPort(number); ++number)
        if (port->m_Caps.count("MATRIX") != 0 || port->m_Caps.count("MATRIX2") != 0)
            m_Ports[number].m_pPort = port;
    // A loop entry is two public port numbers with a space between: "3 1" makes port 3 feed port
    // 1.
    for (const EmuEntry* entry : section.FindAll("loop"))
    {
        const size_t space = entry->m_Value.find(' ');
        int out = 0, in = 0;
        // The order of the tests matters: the count() checks come before the [] lookups, which
        // would otherwise insert an entry with a null port and then dereference it.
        if (space == std::string::npos || !ParsePort(entry->m_Value.substr(0, space), out) ||
            !ParsePort(entry->m_Value.substr(space + 1), in) || m_Ports.count(out) == 0 || m_Ports.count(in) == 0 ||
            m_Ports[out].m_pPort->m_SubDvc != m_Ports[in].m_pPort->m_SubDvc)
        {
            error = "line " + std::to_string(entry->m_Line) + ": \"loop\" names an output and an input matrix port of one instance";
            return false;
        }
        // The link is kept at the input, so an input has one source, and a later entry for the
        // same input replaces the earlier one.
        m_Ports[in].m_FedBy = out;
    }
    // The ASI ports are added in a pass of their own before the connections, because a loop may
    // join a port to one of a higher number.
    for (auto& entry : m_Ports)
        if (entry.second.m_pPort->m_Caps.count("ASI") != 0)
            m_Asi.AddPort(entry.first, entry.second.m_pPort->m_Caps.count("OUTPUT") != 0);
    for (auto& entry : m_Ports)
        if (entry.second.m_FedBy >= 0)
            m_Asi.Connect(entry.second.m_FedBy, entry.first);
    return true;
}

// The first request that gets here outside ASI makes the black frame of each port that has a video
// standard, so that later ring creation finds it ready. A standard configured afterwards gets its
// frame from Black at first use.
void EmuOrbSdiMatrix::MakeBlackFrames(const Port& port)
{
    // The acquire load pairs with the release store at the end, so once the frames are made a
    // request passes here without the mutex or a look at the configuration.
    if (m_BlackFramesMade.load(std::memory_order_acquire) || IsAsi(port))
        return;
    std::lock_guard<std::mutex> guard(m_Mutex);
    // Another thread may have made the frames while this one waited. The mutex already gives the
    // ordering, so a relaxed load is enough.
    if (m_BlackFramesMade.load(std::memory_order_relaxed))
        return;
    for (auto& entry : m_Ports)
    {
        int vidStd = -1;
        MxFramePropsSdi props;
        if (Standard(entry.second, vidStd, props))
            Black(vidStd, props);
    }
    m_BlackFramesMade.store(true, std::memory_order_release);
}

uint64_t EmuOrbSdiMatrix::RefClockTicks()
{
    const int64_t ns = m_Clock.NowNs();
    // The product needs 128 bits: at 100 MHz, nanoseconds times hertz would overflow a signed
    // 64-bit number after about 92 seconds. A time before zero counts as tick 0.
    return static_cast<uint64_t>(static_cast<__int128>(ns < 0 ? 0 : ns) * m_pCard->RefClockHz() / 1000000000);
}

bool EmuOrbSdiMatrix::SetVideoClock(const std::string& text)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    std::string error;
    return m_Clock.Set(text, error);
}

// Opens or closes the loop behind an output. False means that no input is fed by it.
bool EmuOrbSdiMatrix::SetLoopConnected(int output, bool connected)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    // Runs before the flag changes, so the frames of periods completed before a cut still reach
    // the input. On a reconnect the input is still marked cut here and gets nothing.
    Advance();
    for (auto& entry : m_Ports)
        if (entry.second.m_FedBy == output)
        {
            Port& input = entry.second;
            input.m_Cut = !connected;
            // Nothing of the time without a signal arrives later.
            if (input.m_Ring)
                input.m_LastLooped = std::max(input.m_LastLooped, NowPeriod(*input.m_Ring) - 1);
            return true;
        }
    return false;
}

// The skew is added to the clock counts that WaitFrame and the frame information request report.
// The reference clock and PlayedFrames stay without it, so a test can compare shifted stamps with
// true ones.
bool EmuOrbSdiMatrix::SetStampSkew(int port, int64_t ticks)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    auto it = m_Ports.find(port);
    if (it == m_Ports.end())
        return false;
    it->second.m_Skew = ticks;
    return true;
}

// Gives the frames an output played as pairs of clock count and frame number, oldest first.
// Advance keeps this record while it serves a loop, so an output that feeds no input gets false,
// and the caller's list is then left as it was.
bool EmuOrbSdiMatrix::PlayedFrames(int output, std::vector<std::pair<int64_t, int64_t>>& played)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    Advance();
    auto it = m_Ports.find(output);
    const bool feeds = std::any_of(m_Ports.begin(), m_Ports.end(),
                                   [output](const auto& entry) { return entry.second.m_FedBy == output; });
    if (it == m_Ports.end() || !feeds)
        return false;
    played.clear();
    const EmuOrbFrameRing* ring = it->second.m_Ring.get();
    for (const auto& entry : it->second.m_Played)
        played.emplace_back(ring != nullptr ? ring->PeriodCounts(entry.first) : 0, entry.second);
    return true;
}

// Hooks the matrix into one instance's register window. Load must have filled the ports before,
// and the handlers keep this object's address, so it must live as long as the window can call
// them.
void EmuOrbSdiMatrix::AddRegisters(EmuRegisterWindow& window, int subDvc)
{
    // The reference-clock counter: low word at 0x0C, high part in bits 0-21
    // of 0x18.
    window.OnRead(0x0C, [this](uint32_t) { return static_cast<uint32_t>(RefClockTicks()); });
    window.OnRead(0x18, [this](uint32_t) { return static_cast<uint32_t>(RefClockTicks() >> 32) & 0x3FFFFF; });
    for (auto& entry : m_Ports)
    {
        const EmuPort& port = *entry.second.m_pPort;
        auto rx = port.m_Properties.find("REGISTERS_RX");
        int64_t base = 0;
        // A port of another instance, or one without a readable receive block base, gets no
        // handlers in this window.
        if (port.m_SubDvc != subDvc || rx == port.m_Properties.end() || !EmuParseInt(rx->second, base))
            continue;
        const uint32_t offset = static_cast<uint32_t>(base) + HdCmdReg;
        const int number = entry.first;
        m_Asi.AddRegisters(window, number, static_cast<uint32_t>(base));
        window.SetFixedBits(offset, 0x3, 0x3);
        // A write with bit 0 clear makes the port's ring repeat from the current period. Advance
        // goes first, so periods already over are looped with the frame numbers they had. The
        // handler keeps the port number and not the ring, because MakeRing may replace the ring
        // later.
        window.OnWrite(offset, [this, number](uint32_t stored, uint32_t value) {
            if ((value & 1) == 0)
            {
                std::lock_guard<std::mutex> guard(m_Mutex);
                Advance();
                EmuOrbFrameRing* ring = m_Ports[number].m_Ring.get();
                if (ring != nullptr)
                    ring->Repeat(NowPeriod(*ring));
            }
            return stored;
        });
    }
}

// Requests name a port by instance and driver port, while the map is keyed by public number, hence
// the search. The pointer stays good after the call, since std::map does not move its elements.
EmuOrbSdiMatrix::Port* EmuOrbSdiMatrix::PortOf(int subDvc, int driverPort)
{
    for (auto& entry : m_Ports)
        if (entry.second.m_pPort->m_SubDvc == subDvc && entry.second.m_pPort->m_DriverPort == driverPort)
            return &entry.second;
    return nullptr;
}

// Compares addresses, so the argument must be the map's own element; a copy gives -1.
int EmuOrbSdiMatrix::NumberOf(const Port& port) const
{
    for (const auto& entry : m_Ports)
        if (&entry.second == &port)
            return entry.first;
    return -1;
}

// Reads the configuration anew at each call, because a port can change between ASI and video at
// run time. A setting that cannot be read counts as not ASI.
bool EmuOrbSdiMatrix::IsAsi(const Port& port) const
{
    EmuIoConfig config;
    return m_pCard->GetIoConfig(port.m_pPort->m_SubDvc, port.m_pPort->m_DriverPort, "IOSTD", config) == 0 &&
           config.m_Value == "ASI";
}

// Returns true with the result set when the request is answered here, a failure included. False
// lets Request go on with it.
bool EmuOrbSdiMatrix::AsiRequest(EmuRequest& req, Port& port, unsigned long code, int& result)
{
    const uint32_t command = Get<uint32_t>(req.m_In, 0);
    const bool asi = IsAsi(port);
    // Stays -1 unless a branch below answers; zero and above are driver statuses.
    int status = -1;
    if (code == ORB_IOCTL_RX_CMD || code == ORB_IOCTL_TX_CMD)
    {
        if (!asi)
            return false;
        status = m_Asi.FlagRequest(req, NumberOf(port), code == ORB_IOCTL_TX_CMD);
    }
    else if (code == ORB_IOCTL_MATRIX_CMD)
    {
        // The FIFO requests run only in ASI; the frame requests not at all.
        const bool fifo = command >= ORB_MATRIX_CMD_FIFO_LOAD && command <= ORB_MATRIX_CMD_ASI_CONTROL;
        if (asi)
            status = m_Asi.MatrixRequest(req, NumberOf(port), command);
        else if (fifo)
            status = EMU_ST_NOT_SUPPORTED;
    }
    if (status < 0)
        return false;
    result = EmuFail(status);
    return true;
}

// Turns the port's configured IOSTD value and subvalue into a video standard and its frame layout.
// False covers a failed read, an unknown name and a value that is no video standard. vidStd is
// written on success alone, but props may have been touched before a failure.
bool EmuOrbSdiMatrix::Standard(const Port& port, int& vidStd, MxFramePropsSdi& props) const
{
    EmuIoConfig config;
    if (m_pCard->GetIoConfig(port.m_pPort->m_SubDvc, port.m_pPort->m_DriverPort, "IOSTD", config) != 0)
        return false;
    int value = -1, subValue = -1;
    KyConfigDefs* defs = KyConfigDefs::Instance();
    KyVideoStandard standard;
    if (defs->GetCode(config.m_Value.c_str(), value) != NURVO_OK ||
        defs->GetCode(config.m_SubValue.c_str(), subValue) != NURVO_OK ||
        NurvoIoStd2VidStd(value, subValue, standard) != NURVO_OK || !props.Init(standard))
        return false;
    vidStd = standard.m_VidStd;
    return true;
}

// Gives the port a ring for this standard and direction. The caller holds the lock, but for an
// output it is released for a while, so whatever the caller read from shared state before must be
// read again.
void EmuOrbSdiMatrix::MakeRing(Port& port, int vidStd, const MxFramePropsSdi& props, bool output,
                               std::unique_lock<std::mutex>& lock)
{
    // An output's memory for the copies of its frames: one a slot, and in a
    // loop as many again for the frames the input still holds and one in
    // flight. Made without the card's lock (it takes a while).
    std::shared_ptr<void> reserved;
    if (output)
    {
        const int number = NumberOf(port);
        const bool looped = std::any_of(m_Ports.begin(), m_Ports.end(),
                                        [number](const auto& entry) { return entry.second.m_FedBy == number; });
        lock.unlock();
        // With 8 frames a looped output reserves 2 x 8 + 1 = 17 copies, one without a loop 8.
        reserved = EmuSdiFrame::Reserve(props, looped ? 2 * m_NumFrames + 1 : m_NumFrames);
        lock.lock();
    }
    // Tested again because another thread may have made the same ring while the lock was open.
    // That ring is then kept and this reservation is dropped. A replaced ring lives on until a
    // transfer still holding it ends.
    if (!port.m_Ring || port.m_Ring->VidStd() != vidStd || port.m_Ring->IsOutput() != output)
        port.m_Ring.reset(new EmuOrbFrameRing(Black(vidStd, props), vidStd, m_NumFrames, output, std::move(reserved)));
}

// One black frame per standard is shared by the rings that start from it. The caller holds
// m_Mutex. props matters on the first call for a standard alone; after that the stored frame is
// returned.
std::shared_ptr<EmuSdiFrame> EmuOrbSdiMatrix::Black(int vidStd, const MxFramePropsSdi& props)
{
    std::shared_ptr<EmuSdiFrame>& black = m_Black[vidStd];
    if (!black)
    {
        black = std::make_shared<EmuSdiFrame>(props);
        black->MakeBlack();
        // The host's 8-bit writes over it compare bytes.
        black->KeepActive8();
    }
    return black;
}

// Catches the loops up with the clock. The caller holds m_Mutex, and must call this before it
// changes or reads anything that depends on frames received or played so far. An input that is
// cut, or whose ring or source is not running, is skipped.
void EmuOrbSdiMatrix::Advance()
{
    const EmuCpuAccount::Scope card;
    for (auto& entry : m_Ports)
    {
        Port& input = entry.second;
        if (input.m_FedBy < 0 || input.m_Cut || !input.m_Ring || !input.m_Ring->Started())
            continue;
        Port& output = m_Ports[input.m_FedBy];
        // Different standards have periods of their own, so a period number of one ring would mean
        // nothing to the other.
        if (!output.m_Ring || !output.m_Ring->Started() || output.m_Ring->VidStd() != input.m_Ring->VidStd())
            continue;
        EmuOrbFrameRing& in = *input.m_Ring;
        EmuOrbFrameRing& out = *output.m_Ring;
        const int64_t now = NowPeriod(in);
        // Looks back at most one ring length, since older frames would be overwritten anyway. With
        // 8 slots, now 120 and the last looped period 100, from is 112: periods 112 to 119 are
        // handed over and 100 becomes 119. Period 120 is still running and waits for a later call.
        const int64_t from = std::max(in.StartPeriod(), now - in.NumFrames());
        for (int64_t period = std::max(from, input.m_LastLooped + 1); period < now; ++period)
        {
            // The same period is looked up in both rings, because each numbers its frames on its
            // own: what plays as frame 5 may be received as frame 2. A negative number means no
            // frame in that period.
            const int64_t played = out.FrameOf(period);
            const int64_t received = in.FrameOf(period);
            if (played >= 0 && received >= 0)
                in.Receive(received, out.Played(played));
            std::deque<std::pair<int64_t, int64_t>>& record = output.m_Played;
            // An output may feed several inputs, and each of them passes here for the same period.
            // The test records a period once and keeps the record in ascending order. Past 4096
            // entries the oldest is dropped.
            if (played >= 0 && (record.empty() || record.back().first < period))
            {
                record.emplace_back(period, played);
                if (record.size() > 4096)
                    record.pop_front();
            }
        }
        input.m_LastLooped = now - 1;
    }
}

// Sorts a request by its code and command. False means not answered here, so the card takes it;
// true comes with the result set. The port is found from the file's instance and the driver port
// in the request header.
bool EmuOrbSdiMatrix::Request(EmuOpenFile& file, unsigned long code, void* argument, int& result)
{
    if ((code != ORB_IOCTL_MATRIX_CMD && code != ORB_IOCTL_GEN_CMD && code != ORB_IOCTL_SDIAV_CMD &&
         code != ORB_IOCTL_RX_CMD && code != ORB_IOCTL_TX_CMD) ||
        argument == nullptr)
        return false;
    EmuRequest req;
    req.m_pFile = &file;
    req.m_Code = static_cast<unsigned>(code);
    req.m_pBuf = static_cast<uint8_t*>(argument);
    req.m_Header = OrbIoctlType(static_cast<unsigned>(code)) == ORB_IOCTL_TYPE_HEADER;
    int failure = 0;
    if (!req.Start(true, failure) || req.NeedIn(sizeof(_OrbIoctlCmdHdr)) != 0)
        return false;
    const uint32_t command = Get<uint32_t>(req.m_In, 0);
    Port* port = PortOf(file.Instance(), Get<int32_t>(req.m_In, 4));
    if (port == nullptr)
        return false;
    // Outside the matrix lock: a FIFO transfer waits for its data.
    if (AsiRequest(req, *port, code, result))
        return true;
    if (code == ORB_IOCTL_RX_CMD || code == ORB_IOCTL_TX_CMD)
        return false;
    // Must run before any of the locks below, since it takes the same mutex, which cannot be
    // locked twice by one thread.
    MakeBlackFrames(*port);
    if (code == ORB_IOCTL_SDIAV_CMD)
    {
        if (command != ORB_SDIAV_CMD_SMPTE2020_READ)
            return false;
        std::lock_guard<std::mutex> guard(m_Mutex);
        Advance();
        // The structure is value-initialised, so the data area behind the reported length does not
        // carry stray heap bytes to the caller.
        std::unique_ptr<_OrbIoctlSmpte2020Output> output(new _OrbIoctlSmpte2020Output());
        output->m_Length = Smpte2020(*port, output->m_Data, ORB_SMPTE2020_MAX_LENGTH);
        result = EmuFail(req.Reply(output.get(), sizeof(*output)));
        return true;
    }
    if (code == ORB_IOCTL_GEN_CMD)
    {
        if (command == ORB_GEN_CMD_DETECTED_VIDSTD)
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            // An input detects what its source sends, so the answer comes from the feeding
            // output's ring and not from the input's own, which need not be running. The standard
            // stays -1 when the loop is cut or the source is stopped.
            _OrbIoctlDetectedVidStdOutput output = {-1, 0, 0, 2};
            if (port->m_FedBy >= 0 && !port->m_Cut)
            {
                const EmuOrbFrameRing* feeding = m_Ports[port->m_FedBy].m_Ring.get();
                if (feeding != nullptr && feeding->Started())
                {
                    output.m_VidStd = DriverUtils::NurvoVidStd2KyVidStd(feeding->VidStd());
                    output.m_Value1 = static_cast<int32_t>(feeding->Vpid(0));
                    output.m_Value2 = static_cast<int32_t>(feeding->Vpid(1));
                }
            }
            result = EmuFail(req.Reply(&output, sizeof(output)));
            return true;
        }
        if (command == ORB_GEN_CMD_AUDIO_CHAN_STATUS)
        {
            // The embedded audio of the frame the input received last.
            std::lock_guard<std::mutex> guard(m_Mutex);
            Advance();
            std::unique_ptr<_OrbIoctlAudChanStatusOutput> output(new _OrbIoctlAudChanStatusOutput());
            EmuOrbFrameRing* ring = port->m_Ring.get();
            if (ring != nullptr && ring->Started() && !ring->IsOutput())
            {
                // The current period is still arriving, so the last complete frame is that of the
                // period before it.
                const int64_t frame = ring->FrameOf(NowPeriod(*ring) - 1);
                const EmuSdiFrame* symbols = frame < 0 ? nullptr : ring->Symbols(frame);
                if (symbols != nullptr)
                    EmuOrbAudioStatus::Collect(*symbols, *output);
            }
            result = EmuFail(req.Reply(output.get(), sizeof(*output)));
            return true;
        }
        if (command == ORB_GEN_CMD_LAST_DMA_STATS)
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            result = EmuFail(req.Reply(port->m_DmaStats, sizeof(port->m_DmaStats)));
            return true;
        }
        return false;
    }
    // Handled before the lock is taken: the wait sleeps, and holding the mutex meanwhile would
    // stop the other ports. WaitFrame locks for itself.
    if (command == ORB_MATRIX_CMD_WAIT_FRAME || command == ORB_MATRIX_CMD_WAIT_FRAME_EXT)
    {
        result = EmuFail(WaitFrame(req, *port, command));
        return true;
    }
    // A unique_lock and not a guard, because MakeRing and Transfer open it while they reserve
    // memory or move data.
    std::unique_lock<std::mutex> lock(m_Mutex);
    Advance();
    const int status = MatrixRequest(req, *port, command, lock);
    if (status < 0)
        return false;       // not a frame-memory request: the card answers
    result = EmuFail(status);
    return true;
}

// Picks the next frame boundary under the mutex, sleeps without it, then locks again and checks
// that the port still runs as before. If not, it picks anew against the same deadline, so retries
// do not lengthen the wait.
int EmuOrbSdiMatrix::WaitFrame(EmuRequest& req, Port& port, uint32_t command)
{
    if (int status = req.NeedIn(sizeof(_OrbIoctlMatrixWaitFrameInput)))
        return status;
    const int32_t timeoutMs = Get<int32_t>(req.m_In, offsetof(_OrbIoctlMatrixWaitFrameInput, m_TimeoutMs));
    // A negative timeout becomes 2^40 ns, about 18 minutes, rather than an endless wait.
    const int64_t deadline = m_Clock.NowNs() + (timeoutMs < 0 ? int64_t(1) << 40 : int64_t(timeoutMs) * 1000000);
    // The next boundary that completes a frame of the port.
    for (;;)
    {
        EmuOrbFrameRing* ring = nullptr;
        int64_t boundary = -1;
        int64_t boundaryNs = 0;
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            ring = port.m_Ring.get();
            // Without a signal an input sees no frame boundary.
            if (ring != nullptr && ring->Started() && !port.m_Cut)
            {
                // The end of the running period, or of the first one if the start lies ahead. With
                // now 10 and start 12 the boundary is 13, which completes period 12.
                boundary = std::max(NowPeriod(*ring), ring->StartPeriod()) + 1;
                boundaryNs = ring->PeriodStartNs(boundary);
            }
        }
        // No boundary in time still uses up the whole timeout before it fails, so a caller that
        // asks in a loop does not spin.
        if (boundary < 0 || boundaryNs > deadline)
        {
            m_Clock.SleepUntilNs(deadline);
            return EMU_ST_TIMEOUT;
        }
        m_Clock.SleepUntilNs(boundaryNs);
        std::lock_guard<std::mutex> guard(m_Mutex);
        // The pointers are compared first, since a ring replaced during the sleep may be gone and
        // must not be touched.
        if (port.m_Ring.get() != ring || !ring->Started() || port.m_Cut)
            continue;
        // Brings the completed frame into an input before the caller is told about it and reads
        // it.
        Advance();
        const int64_t frame = ring->FrameOf(boundary - 1);
        if (frame < 0)
            continue;
        if (command == ORB_MATRIX_CMD_WAIT_FRAME)
            return req.Reply(&frame, sizeof(frame));
        // Frame 19 in a ring of 8 lies in slot 3.
        const int64_t slot = ((frame % ring->NumFrames()) + ring->NumFrames()) % ring->NumFrames();
        // The frame counter: the frame itself with auto-advance, else the
        // boundaries since the start.
        const int64_t count = ring->AutoAdvance() ? frame : boundary - ring->StartPeriod();
        _OrbIoctlMatrixWaitFrameExtOutput output = {slot, ring->PeriodCounts(boundary - 1) + port.m_Skew,
                                                    ring->PeriodCounts(boundary) + port.m_Skew, count, 0};
        return req.Reply(&output, sizeof(output));
    }
}

// Collects the packets from the last complete frame of a running input and returns the bytes
// written, 0 when there is none. Packets are first gathered as words, then packed as far as room
// allows. The caller holds m_Mutex.
int EmuOrbSdiMatrix::Smpte2020(Port& port, uint8_t* out, int room)
{
    EmuOrbFrameRing* ring = port.m_Ring.get();
    if (ring == nullptr || !ring->Started() || ring->IsOutput())
        return 0;
    const int64_t frame = ring->FrameOf(NowPeriod(*ring) - 1);
    const EmuSdiFrame* symbols = ring->Symbols(frame);
    if (frame < 0 || symbols == nullptr)
        return 0;
    // The words of every DID 0x45 packet, three to a little-endian 32-bit
    // word, in the luma stream (HD) of the vertical-blanking lines.
    std::vector<uint16_t> words;
    const MxFramePropsSdi& props = symbols->Props();
    symbols->Settle(1, props.NumLines(), true);
    const int step = symbols->IsHd() ? 2 : 1;
    for (int line = 1; line <= props.NumLines(); ++line)
    {
        if (!props.IsVancLine(line))
            continue;
        // HD lines interleave chroma and luma, so luma is every second word from the second on:
        // step 2, offset 1. In SD the packet runs through all words: step 1, offset 0.
        const uint16_t* area = symbols->Line(line) + symbols->ActiveStart() + (step - 1);
        const int count = props.m_NumSymbolsVideo / step;
        // A packet has at least 7 words, so a start closer than that to the end of the line cannot
        // be one.
        for (int i = 0; i + 6 < count; ++i)
        {
            // The packet starts with the ancillary data flag 000, 3FF, 3FF. Of the DID only the
            // low 8 bits count, as the upper two are parity.
            if (area[i * step] != 0 || area[(i + 1) * step] != 0x3FF || area[(i + 2) * step] != 0x3FF ||
                (area[(i + 3) * step] & 0xFF) != 0x45)
                continue;
            // Seven words are fixed: three of flag, DID, second identifier, data count and
            // checksum. A data count of 10 gives 17 words in all.
            const int total = 7 + (area[(i + 5) * step] & 0xFF);
            if (i + total > count)
                break;
            const size_t from = words.size();
            for (int k = 0; k < total; ++k)
                words.push_back(area[(i + k) * step]);
            // Padding lets each packet begin at a new 32-bit word: 17 words become 18, which pack
            // into 24 bytes.
            while ((words.size() - from) % 3 != 0)
                words.push_back(0);
            // Skips the packet just taken; the loop's own increment adds the last step.
            i += total - 1;
        }
    }
    int length = 0;
    for (size_t i = 0; i + 2 < words.size() && length + 4 <= room; i += 3, length += 4)
    {
        // The first word lies lowest and the top two bits stay 0: 000, 3FF, 3FF pack to
        // 0x3FFFFC00.
        const uint32_t packed = words[i] | (uint32_t(words[i + 1]) << 10) | (uint32_t(words[i + 2]) << 20);
        std::memcpy(out + length, &packed, 4);
    }
    return length;
}

// A negative answer leaves the request to the card.
int EmuOrbSdiMatrix::MatrixRequest(EmuRequest& req, Port& port, uint32_t command, std::unique_lock<std::mutex>& lock)
{
    switch (command)
    {
    case ORB_MATRIX_CMD_START:
    {
        if (int status = req.NeedIn(sizeof(_OrbIoctlMatrixStartInput)))
            return status;
        int vidStd = -1;
        MxFramePropsSdi props;
        if (!Standard(port, vidStd, props))
            return -1;      // not a video standard: the card's FIFO requests
        EmuIoConfig direction;
        m_pCard->GetIoConfig(port.m_pPort->m_SubDvc, port.m_pPort->m_DriverPort, "IODIR", direction);
        const bool output = direction.m_Value == "OUTPUT";
        // A restart with the same standard and direction keeps the ring, and with it the frames
        // written while the output was stopped.
        if (!port.m_Ring || port.m_Ring->VidStd() != vidStd || port.m_Ring->IsOutput() != output)
            MakeRing(port, vidStd, props, output, lock);
        const uint32_t flags = Get<uint32_t>(req.m_In, offsetof(_OrbIoctlMatrixStartInput, m_Flags));
        const int64_t frame = Get<int64_t>(req.m_In, offsetof(_OrbIoctlMatrixStartInput, m_StartFrame));
        const uint32_t vpid1 = Get<uint32_t>(req.m_In, offsetof(_OrbIoctlMatrixStartInput, m_Words));
        const uint32_t vpid2 = Get<uint32_t>(req.m_In, offsetof(_OrbIoctlMatrixStartInput, m_Words) + 4);
        port.m_Ring->Start(frame, (flags & 1) == 0, NowPeriod(*port.m_Ring), vpid1, vpid2);
        // Starts the loop record afresh, so Advance begins with the first period of this run and
        // not where an earlier one ended.
        port.m_LastLooped = port.m_Ring->StartPeriod() - 1;
        return 0;
    }
    case ORB_MATRIX_CMD_STOP:
        // A port that has no ring never started frames here, so its stop belongs to the card. A
        // stopped ring is kept, as its memory can still be written and read.
        if (!port.m_Ring)
            return -1;
        port.m_Ring->Stop();
        return 0;
    case ORB_MATRIX_CMD_CURR_FRAME:
    {
        if (!port.m_Ring || !port.m_Ring->Started())
            return EMU_ST_NOT_STARTED;
        const int64_t frame = port.m_Ring->FrameOf(NowPeriod(*port.m_Ring));
        return req.Reply(&frame, sizeof(frame));
    }
    case ORB_MATRIX_CMD_ATTACH_TO_ROW:
        // Succeeds once the request has its 12 bytes; nothing else in the matrix changes.
        return req.NeedIn(12);
    // Answers from the configuration, so a caller can ask for the standard and the frame count
    // before a start.
    case ORB_MATRIX_CMD_BUF_CONFIG:
    {
        int vidStd = -1;
        MxFramePropsSdi props;
        if (!Standard(port, vidStd, props))
            return -1;
        const int32_t output[2] = {DriverUtils::NurvoVidStd2KyVidStd(vidStd), m_NumFrames};
        return req.Reply(output, sizeof(output));
    }
    case ORB_MATRIX_CMD_NEXT_FRAME:
        if (int status = req.NeedIn(16))
            return status;
        if (!port.m_Ring || !port.m_Ring->Started())
            return EMU_ST_NOT_STARTED;
        port.m_Ring->SetNextFrame(Get<int64_t>(req.m_In, 8), NowPeriod(*port.m_Ring));
        return 0;
    case ORB_MATRIX_CMD_FRAME_INFO:
    {
        if (int status = req.NeedIn(16))
            return status;
        if (!port.m_Ring)
            return EMU_ST_NOT_STARTED;
        EmuOrbFrameRing& ring = *port.m_Ring;
        const int64_t now = NowPeriod(ring);
        // The search is given the last completed period as its limit. A frame without a period, or
        // with one before the ring's start, is refused as a bad argument.
        const int64_t period = ring.PeriodOf(Get<int64_t>(req.m_In, 8), now - 1);
        if (period < 0 || period < ring.StartPeriod())
            return EMU_ST_INVALID_ARG;
        const int64_t output[2] = {ring.PeriodCounts(period) + port.m_Skew, ring.PeriodCounts(period + 1) + port.m_Skew};
        return req.Reply(output, sizeof(output));
    }
    case ORB_MATRIX_CMD_REQ_DMA_SIZE:
    case ORB_MATRIX_CMD_READ:
    case ORB_MATRIX_CMD_WRITE:
        return Transfer(req, port, command == ORB_MATRIX_CMD_READ, lock);
    default:
        return -1;
    }
}

// Answers a size request, or moves frame lines between a ring and the caller's buffer. The lock is
// held on entry and on return but open during copies and moves. Statuses are 0 or above, so unlike
// other matrix commands a transfer is not passed on to the card.
int EmuOrbSdiMatrix::Transfer(EmuRequest& req, Port& port, bool read, std::unique_lock<std::mutex>& lock)
{
    const EmuCpuAccount::Scope card;
    const uint32_t command = Get<uint32_t>(req.m_In, 0);
    const bool sizeOnly = command == ORB_MATRIX_CMD_REQ_DMA_SIZE;
    if (int status = req.NeedIn(sizeOnly ? sizeof(_OrbIoctlMatrixDmaSizeInput) : sizeof(_OrbIoctlMatrixTransferInput)))
        return status;
    _OrbIoctlMatrixCmdDmaCommonPars pars;
    // Copied out with memcpy, since the request bytes need not be aligned for the structure.
    std::memcpy(&pars, req.m_In.data() + sizeof(_OrbIoctlCmdHdr), sizeof(pars));
    if (pars.m_TransferType == 3 || pars.m_TransferType == 5)
        return EMU_ST_NOT_SUPPORTED;        // FIFO transfers: a port in ASI only
    // A started ring runs the standard it started with; otherwise the
    // configured one sizes the transfer.
    int vidStd = -1;
    MxFramePropsSdi props;
    if (port.m_Ring && port.m_Ring->Started())
        vidStd = port.m_Ring->VidStd();
    else if (!Standard(port, vidStd, props))
        return EMU_ST_NOT_SUPPORTED;
    static const int Formats[4] = {32, 64, 128, 256};
    // The sample size is an index into Formats, so it is bounded before use; 1 means 64. Index 3
    // needs a port with the SDI10BNBO capability.
    if (pars.m_SampleSize > 3 || (pars.m_SampleSize == 3 && port.m_pPort->m_Caps.count("SDI10BNBO") == 0))
        return EMU_ST_INVALID_ARG;
    EmuSdiDma dma;
    dma.m_Frame = static_cast<int64_t>(pars.m_Field0);
    dma.m_StartLine = static_cast<int>(pars.m_Field1);
    dma.m_NumLines = static_cast<int>(pars.m_Field2);
    dma.m_TrType = static_cast<int>(pars.m_TransferType);
    dma.m_Format = Formats[pars.m_SampleSize];
    dma.m_Mode = pars.m_DataKind[0] == 1 ? 4 : static_cast<int>(pars.m_DataKind[1]);
    // m_LineMode carries the scaling less one, and the next line takes the stream number from
    // m_Scaling.
    dma.m_Scaling = static_cast<int>(pars.m_LineMode) + 1;
    dma.m_Stream = static_cast<int>(pars.m_Scaling);
    dma.m_Stride = static_cast<int32_t>(pars.m_Field10);
    // The ring's own geometry when it runs, else the configured one. The
    // memory of a stopped output takes writes (its frames to play once it
    // starts).
    std::unique_ptr<EmuOrbFrameRing> idle;
    EmuOrbFrameRing* ring = port.m_Ring.get();
    if (!sizeOnly && !read && (ring == nullptr || !ring->Started()))
    {
        EmuIoConfig direction;
        m_pCard->GetIoConfig(port.m_pPort->m_SubDvc, port.m_pPort->m_DriverPort, "IODIR", direction);
        if (direction.m_Value == "OUTPUT" && (ring == nullptr || ring->VidStd() != vidStd || !ring->IsOutput()))
        {
            MakeRing(port, vidStd, props, true, lock);
            ring = port.m_Ring.get();
        }
    }
    // No ring fits the standard, so a one-slot ring stands in to work out the size. It is local to
    // this call, and a data transfer that ends up with it is refused below.
    if (ring == nullptr || ring->VidStd() != vidStd)
    {
        idle.reset(new EmuOrbFrameRing(Black(vidStd, props), vidStd, 1, false));
        ring = idle.get();
    }
    if (sizeOnly)
    {
        const int64_t required = ring->RequiredBytes(dma);
        // A negative size is a driver status with its sign turned.
        if (required < 0)
            return static_cast<int>(-required);
        if (required > INT32_MAX)
            return EMU_ST_BUF_TOO_LARGE;
        const int32_t size = static_cast<int32_t>(required);
        return req.Reply(&size, sizeof(size));
    }
    if (idle)
        return EMU_ST_NOT_STARTED;
    const uint64_t address = Get<uint64_t>(req.m_In, offsetof(_OrbIoctlMatrixTransferInput, m_BufferAddress));
    const int32_t length = Get<int32_t>(req.m_In, offsetof(_OrbIoctlMatrixTransferInput, m_Length));
    if (address == 0 || length < 0)
        return EMU_ST_INVALID_ARG;
    uint8_t* buffer = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
    const auto begun = std::chrono::steady_clock::now();
    const int64_t now = NowPeriod(*ring);
    EmuSdiTransfer transfer;
    int status = ring->Prepare(dma, length, now, read, transfer);
    // The data move without the card's lock, so that the ports' transfers
    // run side by side; the ring stays while they do. A frame the output
    // shares with the input it was sent to is copied first, also without
    // the lock.
    const std::shared_ptr<EmuOrbFrameRing> keep = port.m_Ring;
    // Ends when no shared frame is left to copy. If the ring refuses the copy after the lock was
    // open, the transfer is prepared again from an empty state with the period of that moment.
    while (status == 0 && transfer.m_Shared)
    {
        const std::shared_ptr<const EmuSdiFrame> from = transfer.m_Shared;
        lock.unlock();
        auto copy = EmuSdiFrame::Copy(from);
        lock.lock();
        if (!ring->Adopt(transfer, std::move(copy)))
            status = ring->Prepare(dma, length, NowPeriod(*ring), read, transfer = EmuSdiTransfer());
    }
    if (status != 0)
        return status;
    lock.unlock();
    status = ring->Move(dma, transfer, buffer, length);
    lock.lock();
    // Comes after a failed move too, so the ring learns that the write it prepared is over.
    if (!read)
        ring->Written(transfer);
    if (status != 0)
        return status;
    const auto spent = std::chrono::steady_clock::now() - begun;
    // The statistics hold the microseconds of the last transfer, the number of transfers and the
    // sum of their bytes. The time includes frame copies and waits for the lock; a failed transfer
    // leaves all three as they were.
    port.m_DmaStats[0] = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(spent).count());
    port.m_DmaStats[1] += 1;
    port.m_DmaStats[2] += static_cast<uint64_t>(length);
    return req.Reply(&length, sizeof(length));
}
