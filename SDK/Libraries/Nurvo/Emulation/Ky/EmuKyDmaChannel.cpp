/*
 * Runs one DMA channel between a host ring and its port's data path. Commands arrive in Handle;
 * starting the channel creates a thread whose steps move, by the clock, as many bytes as the rate,
 * the ring and the burst FIFO allow. Both sides work under the stream's mutex, which the thread
 * gives up while it waits between steps. The general receive and transmit paths hand ring pieces
 * to Produce and Deliver, which choose the source or sink; SDI frames and ASI records have paths
 * of their own. A ring has to be registered before the start, and the thread stopped before ring
 * or files go.
 */
#include "Ky/EmuKyDmaChannel.h"

#include "Nurvo.h"

#include "Ky/EmuKyPcieCard.h"
#include "Core/EmuCpuAccount.h"
#include "Core/EmuStatus.h"

#include <algorithm>
#include <cstring>
#include <vector>

// Where the block layout leaves the channel's behaviour open, the emulated
// channel does this:
// - A ring registers once (a second registration answers "busy"); its size
//   must be whole granules and its address page-aligned.
// - Offsets the host sets must lie in the ring and be multiples of 4.
// - Receive: the channel keeps max(4, reserve / 8) bytes free before the
//   host's read offset. Transmit: it reads up to the host's write offset.
// - A flush (idle only) drops what lies between the two offsets; an empty
//   idle memoryless SDI transmit ring (sdi-frames) restarts at the offset
//   the host sets next.
// - Profiling counts bytes moved, steps that moved data, all steps, and the
//   steps the ring held the channel back. The reorder buffer's load is the
//   burst FIFO's load up to the reorder-buffer size.
// - The operational status word: bit 0 the ring is empty, bit 1 it is full.

namespace {

constexpr size_t StepCap = 1 << 20;         // bytes per step at the fastest
constexpr size_t NullPacket = 188;
constexpr std::chrono::milliseconds StepPeriod(1);

// Continues a run of null packets from byte pos, so that successive calls join up. For pos = 190
// the copy starts at byte 2 of a packet; later pieces start on a packet boundary, because the run
// ends on one.
void NullBytes(uint64_t pos, uint8_t* to, size_t size)
{
    // Whole packets are copied from a run of them.
    static const std::vector<uint8_t> run = [] {
        std::vector<uint8_t> bytes(NullPacket * 64, 0xFF);
        for (size_t at = 0; at < bytes.size(); at += NullPacket)
        {
            bytes[at] = 0x47;
            bytes[at + 1] = 0x1F;
            bytes[at + 2] = 0xFF;
            bytes[at + 3] = 0x10;
        }
        return bytes;
    }();
    size_t done = 0;
    while (done < size)
    {
        const size_t at = static_cast<size_t>((pos + done) % NullPacket);
        const size_t piece = std::min(size - done, run.size() - at);
        std::memcpy(to + done, run.data() + at, piece);
        done += piece;
    }
}

} // namespace

// A channel that was never placed has no stream, and so no mutex to take and no thread. The thread
// is joined before the files close, since its steps use them.
EmuKyDmaChannel::~EmuKyDmaChannel()
{
    if (m_pStream == nullptr)
        return;
    std::unique_lock<std::mutex> lock(m_pStream->m_Mutex);
    Stop(lock);
    CloseFiles();
    m_pSdiTx.reset();
}

bool EmuKyDmaChannel::Load(const EmuSection& section, std::string& error)
{
    if (!section.GetInt("granularity", m_Granularity, error) || !section.GetInt("reserve", m_Reserve, error) ||
        !section.GetInt("reorder-size", m_ReorderSize, error) || !section.GetInt("rate", m_Rate, error) ||
        !section.GetString("input", m_InputName, error) || !section.GetString("capture", m_CaptureName, error) ||
        !section.GetInt("feeds", m_Feeds, error) || !section.GetInt("loop-to", m_LoopTo, error) ||
        !section.GetBool("loop", m_FromLoop, error) || !EmuBbFrames::Load(section, m_BbConfig, error) ||
        !section.GetBool("sdi-frames", m_SdiFrames, error) || !section.GetInt("sdi-feeds", m_SdiFeeds, error))
        return false;
    if (m_SdiFeeds < 0 || m_SdiFeeds > 64)
    {
        error = section.Where() + ": \"sdi-feeds\" names a port from 1 to 64";
        return false;
    }
    std::string builtIn;
    if (!section.GetString("builtin", builtIn, error))
        return false;
    if (!EmuKyBuiltInKind(builtIn, m_BuiltIn))
    {
        error = section.Where() + ": \"builtin\" is trp, ps or iq";
        return false;
    }
    if (m_Feeds < 0 || m_Feeds > 64 || m_LoopTo < 0 || m_LoopTo > 64)
    {
        error = section.Where() + ": \"feeds\" and \"loop-to\" name a port from 1 to 64";
        return false;
    }
    std::string partner;
    if (!section.GetString("partner-feeds", partner, error))
        return false;
    if (!partner.empty())
    {
        std::vector<int64_t> ports;
        // A "feeds" channel is required because Placed hangs the partner's line on m_pLine, which
        // exists only with "feeds".
        if (!EmuParseInts(partner, ports) || ports.size() != 2 || ports[0] < 1 || ports[0] > 64 || ports[1] < 1 ||
            ports[1] > 64 || m_Feeds == 0)
        {
            error = section.Where() + ": \"partner-feeds\" names two ports from 1 to 64 of a \"feeds\" channel";
            return false;
        }
        m_Partner = static_cast<int>(ports[0]);
        m_PartnerFeeds = static_cast<int>(ports[1]);
    }
    if (m_Granularity < 1 || m_Granularity > 1024 || m_Reserve < 0 || m_Reserve > (1 << 20) * 8 ||
        m_ReorderSize < 0 || m_Rate < 0)
    {
        error = section.Where() + ": granularity lies in 1 to 1024, reserve, reorder size and rate are not negative";
        return false;
    }
    return true;
}

// Port keys count from 1 and streams from 0, so feeds = 3 means Stream(2), and 0 means no such
// port. The fed flag, set under the receiver's own mutex, makes that port's channel take its data
// from the line.
void EmuKyDmaChannel::Placed()
{
    m_pStream = &m_pCard->Stream(m_Port);
    if (m_Feeds > 0)
    {
        EmuKyStream& receiver = m_pCard->Stream(m_Feeds - 1);
        std::lock_guard<std::mutex> guard(receiver.m_Mutex);
        receiver.m_AsiRx.m_Fed = true;
        m_pLine.reset(new EmuKyAsiLine(*m_pCard, receiver));
    }
    if (m_PartnerFeeds > 0)
    {
        EmuKyStream& receiver = m_pCard->Stream(m_PartnerFeeds - 1);
        {
            std::lock_guard<std::mutex> guard(receiver.m_Mutex);
            receiver.m_AsiRx.m_Fed = true;
        }
        m_pPartnerLine.reset(new EmuKyAsiLine(*m_pCard, receiver));
        m_pLine->Repeat(m_pPartnerLine.get(), [this]() {
            return m_PartnerConfigured && m_pPartnerPhy != nullptr && m_pPartnerPhy->OperationalMode() == 2;
        });
    }
    if (m_LoopTo > 0)
        m_pLoopTo = &m_pCard->Stream(m_LoopTo - 1);
    if (m_SdiFrames)
        m_pSdiTx.reset(new EmuKySdiTx(*m_pCard, m_Port, m_SdiFeeds));
}

void EmuKyDmaChannel::Reboot()
{
    std::unique_lock<std::mutex> lock(m_pStream->m_Mutex);
    Stop(lock);
    CloseFiles();
    m_pRing = nullptr;
    m_Size = 0;
    m_Mode = 0;
    m_TestMode = 0;
}

// Clearing the pointers makes Produce and Deliver open the files again on their next use: the
// input then starts from its beginning, the capture goes on at its end.
void EmuKyDmaChannel::CloseFiles()
{
    if (m_pInput != nullptr)
        std::fclose(m_pInput);
    if (m_pCapture != nullptr)
        std::fclose(m_pCapture);
    m_pInput = nullptr;
    m_pCapture = nullptr;
}

int EmuKyDmaChannel::Handle(EmuKyRequest& request)
{
    std::unique_lock<std::mutex> lock(m_pStream->m_Mutex);
    return HandleLocked(request, lock);
}

// Runs one command with the stream's mutex held. The lock itself is passed on because Stop has to
// release it to join the thread, so other threads can get in during a command that stops the
// channel.
int EmuKyDmaChannel::HandleLocked(EmuKyRequest& request, std::unique_lock<std::mutex>& lock)
{
    switch (request.m_Command)
    {
    case 0:
    {
        const int32_t direction = request.In<int32_t>(0);
        const int32_t size = request.In<int32_t>(4);
        const uint64_t address = request.In<uint64_t>(8);
        const int64_t granule = int64_t(m_Granularity) * 4096;
        if ((direction != 0 && direction != 1) || size <= 0 || size % granule != 0 || address == 0 ||
            address % 4096 != 0)
            return EMU_ST_INVALID_ARG;
        if (m_pRing != nullptr)
            return EMU_ST_BUSY;
        // The address is used as a pointer as it stands. The memory belongs to the caller and has
        // to stay valid until the thread has stopped and the ring is given up, by command 2 or a
        // reboot.
        m_pRing = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
        m_Size = static_cast<uint32_t>(size);
        m_Direction = direction;
        m_Device = 0;
        m_Host = 0;
        m_NullPos = 0;
        m_pStream->m_FifoLoad = 0;
        CloseFiles();
        request.Out<int32_t>(0, 0);
        return 0;
    }
    case 1: m_ReorderExtreme = m_Direction == 0 ? 0 : m_ReorderSize; return 0;
    case 2:
        Stop(lock);
        CloseFiles();
        m_pRing = nullptr;
        m_Size = 0;
        m_Mode = 0;
        return 0;
    case 3:
        request.Out<int32_t>(0, static_cast<int32_t>(std::min<int64_t>(m_pStream->m_FifoLoad, m_ReorderSize)));
        request.Out<int32_t>(4, m_ReorderExtreme);
        return 0;
    case 4:
        request.Out<uint64_t>(0, m_Profile[0]);
        request.Out<uint64_t>(8, m_Profile[1]);
        request.Out<uint64_t>(16, m_Profile[2]);
        request.Out<uint32_t>(24, m_Waits);
        request.m_Reply.resize(32, 0);
        return 0;
    case 5:
        request.Out<int32_t>(0, 3);
        request.Out<int32_t>(4, m_Granularity);
        request.Out<int32_t>(8, m_Reserve);
        request.Out<int32_t>(12, m_ReorderSize);
        return 0;
    case 6:
    case 8: request.Out<uint32_t>(0, m_Device); return 0;
    case 7:
    {
        // Equal offsets mean an empty ring, so a ring holds at most its size less 4 bytes and
        // counts as full from there. With size 65536, device offset 100 and host offset 65436, a
        // receive ring holds 200 bytes.
        const uint32_t used = m_Size == 0 ? 0 : (m_Size + m_Device - m_Host) % m_Size;
        const uint32_t load = m_Direction == 0 ? used : (m_Size + m_Host - m_Device) % std::max<uint32_t>(m_Size, 1);
        request.Out<int32_t>(0, m_Mode == 2 ? 2 : 0);
        request.Out<int32_t>(4, (load == 0 ? 1 : 0) | (m_Size != 0 && load + 4 >= m_Size ? 2 : 0));
        request.Out<int32_t>(8, 0);
        return 0;
    }
    case 9:
        // Mode 1 answers busy as well, although no thread runs then. The flush moves the device
        // offset to the host's, never the other way.
        if (m_Mode != 0)
            return EMU_ST_BUSY;
        m_Device = m_Host;
        m_pStream->m_FifoLoad = 0;
        if (m_pSdiTx)
            m_pSdiTx->Flush();
        if (m_pLine)
            m_pLine->Flush();
        if (m_pStream->m_AsiRx.m_Fed)
            m_pStream->m_AsiRx.m_Records.clear();
        return 0;
    case 10:
    {
        const int32_t mode = request.In<int32_t>(0);
        if (mode < 0 || mode > 2)
            return EMU_ST_INVALID_ARG;
        if (mode == 2 && m_pRing == nullptr)
            return EMU_ST_NOT_INITIALIZED;
        // Set first, because Stop releases the mutex: a last step of the thread then sees the new
        // mode and moves nothing. Modes 0 and 1 both stop the thread; mode 2 on a running channel
        // leaves it as it is.
        m_Mode = mode;
        if (mode == 2)
            Start(lock);
        else
            Stop(lock);
        return 0;
    }
    case 11:
    case 13:
    {
        const uint32_t offset = request.In<uint32_t>(0);
        if (m_pRing == nullptr)
            return EMU_ST_NOT_INITIALIZED;
        if (offset >= m_Size || offset % 4 != 0)
            return EMU_ST_INVALID_ARG;
        // Has to be read before m_Host changes, or the test for an empty SDI ring below would
        // compare with the new offset.
        const bool empty = m_Device == m_Host;
        m_Host = offset;
        // An idle receive ring holds nothing: it restarts where the host
        // reads from. So does an empty idle memoryless SDI transmit ring (a
        // flush empties it): the host writes its next frame from there.
        if (m_Mode != 2 && (m_Direction == 0 || (m_pSdiTx && empty)))
            m_Device = offset;
        // The line's FIFO fills as soon as there is data.
        if (m_pLine && m_pSdiLine == nullptr && m_Mode == 2 && m_Direction == 1)
            FillLine();
        m_Wake.notify_all();
        return 0;
    }
    case 12:
    {
        const int32_t mode = request.In<int32_t>(0);
        if (mode < 0 || mode > 2)
            return EMU_ST_INVALID_ARG;
        m_TestMode = mode;
        return 0;
    }
    case 14:
        std::fill(m_Profile, m_Profile + 3, 0);
        m_Waits = 0;
        return 0;
    default:
        return EMU_ST_NOT_SUPPORTED;
    }
}

// Chooses the channel's sources and sinks from the port's configuration, which the channel does
// not read again until the next start. The mutex has to be held: the new thread waits for it, so
// no step sees a half-made setup.
void EmuKyDmaChannel::Start(std::unique_lock<std::mutex>&)
{
    if (m_Thread.joinable())
        return;
    m_pSdiLine = nullptr;
    EmuIoConfig ioStd;
    const bool sdi = m_pCard->PortIoConfig(m_Port, "IOSTD", ioStd) == 0 && ioStd.m_Value != "ASI";
    if (sdi && m_Direction == 1 && m_Feeds > 0)
    {
        EmuKyStream& receiver = m_pCard->Stream(m_Feeds - 1);
        m_pSdiLine = &receiver.m_SdiLine;
        int standard = -1;
        if (KyConfigDefs::Instance()->GetCode(ioStd.m_SubValue.c_str(), standard) != NURVO_OK)
            standard = -1;
        receiver.m_SdiLineStd = standard;
    }
    else if (sdi && m_Direction == 0 && m_pStream->m_AsiRx.m_Fed && !m_FromLoop)
    {
        // A receiver that starts sees the line from now on.
        m_pSdiLine = &m_pStream->m_SdiLine;
        m_pSdiLine->Clear();
    }
    if (m_Partner > 0)
    {
        EmuIoConfig ioDir;
        m_PartnerConfigured = m_pCard->PortIoConfig(m_Partner - 1, "IODIR", ioDir) == 0 &&
                              (ioDir.m_Value == "OUTPUT" || ioDir.m_Value == "INTOUTPUT") &&
                              ioDir.m_SubValue == "DBLBUF" && ioDir.m_ParXtra[0] == m_Port;
        m_pPartnerPhy = m_pCard->BlockOfKind(KY_PROXY_SDITXPHY, m_Partner - 1);
    }
    if (m_BbConfig.m_Enabled && m_Direction == 0)
        m_pBbFrames.reset(new EmuBbFrames(m_BbConfig, m_pCard->Dir()));
    m_pBuiltIn.reset();
    if (m_BuiltIn != EmuKyBuiltIn::None && m_Direction == 0 && m_InputName.empty())
        m_pBuiltIn.reset(new EmuKyBuiltInSource(m_BuiltIn, m_pCard->NowNs(), PortRate(*m_pStream)));
    m_pStream->m_SyncLossBytes = 0;
    if (m_pSdiTx && m_Direction == 1)
        m_pSdiTx->Start();
    m_Start = Clock::now();
    m_DoneIo = 0;
    m_DoneTest = 0;
    m_TestRunning = false;
    m_Stopping = false;
    m_Thread = std::thread(&EmuKyDmaChannel::Run, this);
}

// Ends and joins the thread. Run checks m_Stopping only with the mutex held, so a join without
// releasing it would never finish. Afterwards the port shows no paced rate and a fed SDI receiver
// no standard; the capture is flushed but stays open.
void EmuKyDmaChannel::Stop(std::unique_lock<std::mutex>& lock)
{
    if (!m_Thread.joinable())
        return;
    m_Stopping = true;
    m_Wake.notify_all();
    lock.unlock();
    m_Thread.join();
    lock.lock();
    m_Stopping = false;
    m_pStream->m_PacedRate = 0;
    if (m_pSdiTx && m_Direction == 1)
        m_pSdiTx->Stop();
    if (m_pSdiLine != nullptr && m_Direction == 1)
        m_pCard->Stream(m_Feeds - 1).m_SdiLineStd = -1;
    if (m_pCapture != nullptr)
        std::fflush(m_pCapture);
    if (m_pLine)
        m_pLine->Stop();
}

void EmuKyDmaChannel::Run()
{
    const EmuCpuAccount::CardThread card;
    std::unique_lock<std::mutex> lock(m_pStream->m_Mutex);
    while (!m_Stopping)
    {
        Tick(Clock::now());
        m_Wake.wait_for(lock, StepPeriod);
    }
}

// Bytes owed since m_Start, in whole 4-byte words; the caller adds the result to done. At
// 10,000,000 bytes per second and 1.5 ms the target is 15,000; with 11,998 done, 3,002 are owed,
// 3,000 are returned and 2 stay for a later step.
int64_t EmuKyDmaChannel::Due(int64_t rate, Clock::time_point now, int64_t& done) const
{
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_Start).count();
    const int64_t target = static_cast<int64_t>(static_cast<double>(rate) * static_cast<double>(ns) / 1e9);
    int64_t due = (target - done) & ~int64_t(3);
    // A long stall is not made up at once.
    if (due > int64_t(StepCap))
    {
        done = target - int64_t(StepCap);
        due = int64_t(StepCap);
    }
    return std::max<int64_t>(due, 0);
}

void EmuKyDmaChannel::Tick(Clock::time_point now)
{
    if (m_pRing == nullptr || m_Mode != 2)
    {
        m_pStream->m_PacedRate = 0;
        return;
    }
    ++m_Profile[2];
    // A test block that starts or stops begins a new rate.
    const bool testRunning = m_pStream->m_TestMode == 2;
    const int64_t rate = testRunning ? m_pStream->TestRate() : PortRate(*m_pStream);
    // Bytes counted at the old rate would be measured against a target at the new one, so the
    // clock and both counters start afresh.
    if (testRunning != m_TestRunning || rate != m_PacedRate)
    {
        m_TestRunning = testRunning;
        m_PacedRate = rate;
        // A change made outside counts from when it was made.
        const Clock::time_point since = m_pStream->m_PaceSince;
        // A change made 1 ms ago still gets that millisecond's bytes. A stamp that lies in the
        // future, or 50 ms or more back, is not used, so an old one causes no burst.
        m_Start = since <= now && now - since < std::chrono::milliseconds(50) ? since : now;
        m_DoneIo = 0;
        m_DoneTest = 0;
    }
    // While a test block runs, the SDI and ASI paths of a transmit channel step aside, so that its
    // pattern goes through TickTransmit to the check in Deliver.
    if (m_Direction == 0)
        TickReceive(now);
    else if (m_pSdiTx && m_TestMode == 0 && !m_TestRunning)
        m_pSdiTx->Tick(m_pRing, m_Size, m_Device, m_Host);
    else if (m_pLine && m_pSdiLine == nullptr && !m_TestRunning && m_pStream->m_TestMode != 1)
        TickLine(now);
    else
        TickTransmit(now);
    m_pStream->m_PacedRate = std::max<int64_t>(rate, 0);
    m_pStream->m_BytesAt = now;
}

// Bytes per second for pacing; 0 means as fast as ring and FIFO allow. An SDI line limits the
// channel by what it holds or has free; otherwise the stream's sample rate goes before the "rate"
// key.
int64_t EmuKyDmaChannel::PortRate(const EmuKyStream& stream) const
{
    const int64_t sampleRate = stream.m_SampleByteRate.load();
    if (m_pSdiLine != nullptr)
        return 0;
    return sampleRate > 0 ? sampleRate : m_Rate;
}

void EmuKyDmaChannel::TickReceive(Clock::time_point now)
{
    EmuKyStream& stream = *m_pStream;
    const int64_t rate = m_PacedRate;
    const uint32_t used = (m_Size + m_Device - m_Host) % m_Size;
    // With size 65536, reserve 1024 and 60,000 bytes unread, keep is 128 and room 5,408. In test
    // mode 2 the host's offset is ignored and unread data may be overwritten; the 4 bytes left out
    // keep a step from ending on the offset it began at.
    const uint32_t keep = std::max<uint32_t>(4, static_cast<uint32_t>(m_Reserve / 8));
    uint64_t room = m_TestMode == 2 ? m_Size - 4 : (used + keep < m_Size ? m_Size - keep - used : 0);
    room = std::min<uint64_t>(room, StepCap) & ~uint64_t(3);
    // The probe's channel takes the port's loop; the port's own channel the
    // records of the ASI line that feeds the port, or the SDI line's bytes.
    if (m_pBbFrames != nullptr && !m_TestRunning)
        room = std::min<uint64_t>(room, m_pBbFrames->Remaining()) & ~uint64_t(3);
    else if (m_pSdiLine != nullptr && !m_TestRunning)
        room = std::min<uint64_t>(room, m_pSdiLine->Load()) & ~uint64_t(3);
    else if (stream.m_AsiRx.m_Fed && !m_FromLoop && !m_TestRunning)
    {
        ReceiveRecords(static_cast<size_t>(room));
        return;
    }
    if (m_FromLoop && !m_TestRunning)
        room = std::min<uint64_t>(room, stream.m_Loop.Load()) & ~uint64_t(3);
    uint64_t move;
    if (rate <= 0)
        move = room;
    else
    {
        int64_t& done = m_TestRunning ? m_DoneTest : m_DoneIo;
        const int64_t produced = Due(rate, now, done);
        // The FIFO is a count here, not a store: bytes are made only when they move to the ring.
        // With 1,000 in the FIFO, 4,000 produced, room for 3,000 and a capacity of 1,500, 3,000
        // move, 1,500 stay and 500 are lost, which counts as one overflow.
        done += produced;
        // The channel drains the FIFO while the source fills it: only what
        // the ring cannot take stays, and what the FIFO cannot hold is lost.
        const int64_t load = stream.m_FifoLoad + produced;
        move = std::min<uint64_t>(static_cast<uint64_t>(load), room) & ~uint64_t(3);
        if (static_cast<uint64_t>(load) > room)
            ++m_Waits;
        int64_t left = load - static_cast<int64_t>(move);
        if (left > stream.FifoCapacity())
        {
            ++stream.m_Flows;
            // A built-in stream runs on while its bytes are lost, so its
            // times of day keep up with the clock.
            if (m_pBuiltIn != nullptr && !m_TestRunning)
                m_pBuiltIn->Skip(static_cast<uint64_t>(left - stream.FifoCapacity()));
            left = stream.FifoCapacity();
        }
        stream.m_FifoLoad = left;
        stream.NoteFifo();
    }
    ProduceInto(static_cast<size_t>(move));
    m_ReorderExtreme = std::max<int>(m_ReorderExtreme, static_cast<int>(std::min<int64_t>(stream.m_FifoLoad,
                                                                                           m_ReorderSize)));
}

// Drains the FIFO by the clock, then refills it from the ring. Bytes reach Deliver when they enter
// the FIFO, not when they leave it, so the load is only a count. A port in test mode 1 fills its
// FIFO but drains nothing.
void EmuKyDmaChannel::TickTransmit(Clock::time_point now)
{
    EmuKyStream& stream = *m_pStream;
    const bool paused = stream.m_TestMode == 1;
    const int64_t rate = m_PacedRate;
    uint64_t avail = m_TestMode == 2 ? StepCap : (m_Size + m_Host - m_Device) % m_Size;
    if (m_pLoopTo != nullptr && !m_TestRunning)
        avail = std::min<uint64_t>(avail, m_pLoopTo->m_Loop.Free()) & ~uint64_t(3);
    if (m_pSdiLine != nullptr && !m_TestRunning)
        avail = std::min<uint64_t>(avail, m_pSdiLine->Free()) & ~uint64_t(3);
    const int64_t capacity = stream.FifoCapacity();
    if (!paused)
    {
        int64_t take = stream.m_FifoLoad;
        if (rate > 0)
        {
            int64_t& done = m_TestRunning ? m_DoneTest : m_DoneIo;
            const int64_t due = Due(rate, now, done);
            done += due;
            // All that is due counts as done even where the FIFO held less, so a gap is not made
            // up later. It is an underflow only if FIFO and ring together fall short.
            if (due > stream.m_FifoLoad + static_cast<int64_t>(avail))
                ++stream.m_Flows;
            take = std::min(due, stream.m_FifoLoad);
        }
        stream.m_FifoLoad -= take;
    }
    uint64_t move = std::min<uint64_t>(static_cast<uint64_t>(capacity - stream.m_FifoLoad), avail) & ~uint64_t(3);
    DeliverFrom(static_cast<size_t>(move));
    stream.m_FifoLoad += static_cast<int64_t>(move);
    avail -= move;
    // At the fastest the data streams through the FIFO.
    if (!paused && rate <= 0)
    {
        // With no rate the FIFO was emptied and refilled above; up to StepCap more bytes go
        // straight to the sink here and leave its load as it is.
        const uint64_t extra = std::min<uint64_t>(avail, StepCap) & ~uint64_t(3);
        DeliverFrom(static_cast<size_t>(extra));
        avail -= extra;
    }
    if (avail == 0 && m_TestMode != 2)
        ++m_Waits;
    stream.NoteFifo();
    const int load = static_cast<int>(std::min<int64_t>(stream.m_FifoLoad, m_ReorderSize));
    m_ReorderExtreme = std::min(m_ReorderExtreme, load);
}

// Wraps once at most, so size must not exceed the ring; TickReceive keeps to that. In a ring of
// 65536 with the offset at 65000, 1,000 bytes split into 536 at the end and 464 at the start, and
// the offset becomes 464.
void EmuKyDmaChannel::ProduceInto(size_t size)
{
    if (size == 0)
        return;
    const size_t first = std::min<size_t>(size, m_Size - m_Device);
    Produce(m_pRing + m_Device, first);
    if (size > first)
        Produce(m_pRing, size - first);
    m_Device = static_cast<uint32_t>((m_Device + size) % m_Size);
    m_Profile[0] += size;
    ++m_Profile[1];
    m_pStream->m_Bytes += size;
}

// Loops instead of splitting once, because in test mode 2 a step may be longer than the ring and
// go round it several times. Each piece counts in m_Profile[1].
void EmuKyDmaChannel::DeliverFrom(size_t size)
{
    while (size > 0)
    {
        const size_t piece = std::min<size_t>(size, m_Size - m_Device);
        Deliver(m_pRing + m_Device, piece);
        m_Device = static_cast<uint32_t>((m_Device + piece) % m_Size);
        size -= piece;
        m_Profile[0] += piece;
        ++m_Profile[1];
        m_pStream->m_Bytes += piece;
    }
}

// Fills the piece from the first source that applies, in the order of the tests below; TickReceive
// has already limited the size to what a line, loop or frame source holds. A source that still
// runs short is topped up with zeros, a file with null packets, so no old ring contents pass as
// new data.
void EmuKyDmaChannel::Produce(uint8_t* to, size_t size)
{
    EmuKyStream& stream = *m_pStream;
    if (m_TestRunning)
    {
        EmuKyFillPattern(stream.m_Pattern, stream.m_PatternPos, to, size);
        stream.m_PatternPos += size;
        return;
    }
    if (m_pBbFrames != nullptr)
    {
        const size_t taken = m_pBbFrames->Take(to, size);
        std::memset(to + taken, 0, size - taken);
        return;
    }
    if (m_pSdiLine != nullptr)
    {
        const size_t taken = m_pSdiLine->Take(to, size);
        std::memset(to + taken, 0, size - taken);
        return;
    }
    if (m_FromLoop)
    {
        const size_t taken = stream.m_Loop.Take(to, size);
        std::memset(to + taken, 0, size - taken);
        return;
    }
    if (m_pBuiltIn != nullptr)
    {
        const int64_t junk = stream.m_SyncLossBytes.exchange(0);
        if (junk > 0)
            m_pBuiltIn->InjectJunk(static_cast<uint64_t>(junk));
        m_pBuiltIn->Take(to, size);
        return;
    }
    if (!m_InputName.empty() && m_pInput == nullptr)
    {
        const std::string path = m_InputName[0] == '/' ? m_InputName : m_pCard->Dir() + "/" + m_InputName;
        m_pInput = std::fopen(path.c_str(), "rb");
    }
    size_t filled = 0;
    if (m_pInput != nullptr)
        while (filled < size)
        {
            const size_t read = std::fread(to + filled, 1, size - filled, m_pInput);
            filled += read;
            // Reading nothing at position 0 means an empty file; without that test the loop would
            // rewind it for ever.
            if (read == 0)
            {
                // The input loops; an empty or unreadable file gives null packets.
                if (std::ferror(m_pInput) || std::ftell(m_pInput) == 0)
                    break;
                std::rewind(m_pInput);
            }
        }
    if (filled < size)
    {
        NullBytes(m_NullPos, to + filled, size - filled);
        m_NullPos += size - filled;
    }
}

// Passes a ring piece to one sink: pattern check, SDI line, loop or capture file, in that order.
// With m_TestMode set, data that is not checked as a pattern is dropped, though the caller's
// offsets and counts move on.
void EmuKyDmaChannel::Deliver(const uint8_t* from, size_t size)
{
    EmuKyStream& stream = *m_pStream;
    if (m_TestRunning || stream.m_TestMode == 1)
    {
        if (stream.m_Check)
            stream.m_Errors += EmuKyCheckPattern(stream.m_Pattern, stream.m_PatternPos, from, size);
        // Advances without a check too, so that a check switched on later starts at the right
        // place in the pattern.
        stream.m_PatternPos += size;
        return;
    }
    if (m_TestMode == 0 && m_pSdiLine != nullptr)
    {
        m_pSdiLine->Put(from, size);
        return;
    }
    if (m_TestMode == 0 && m_pLoopTo != nullptr)
    {
        m_pLoopTo->m_Loop.Put(from, size);
        return;
    }
    if (m_TestMode != 0 || m_CaptureName.empty())
        return;
    if (m_pCapture == nullptr)
    {
        const std::string path = m_CaptureName[0] == '/' ? m_CaptureName : m_pCard->Dir() + "/" + m_CaptureName;
        m_pCapture = std::fopen(path.c_str(), "ab");
    }
    if (m_pCapture != nullptr)
        std::fwrite(from, 1, size, m_pCapture);
}

// Moves whole 4-byte words from the line's record queue to the ring, in two pieces where the ring
// wraps, and takes them off the queue together at the end. What stays queued is the port's FIFO
// load.
void EmuKyDmaChannel::ReceiveRecords(size_t room)
{
    std::deque<uint8_t>& records = m_pStream->m_AsiRx.m_Records;
    size_t move = std::min(room, records.size()) & ~size_t(3);
    if (records.size() > room)
        ++m_Waits;
    size_t done = 0;
    while (done < move)
    {
        const size_t piece = std::min<size_t>(move - done, m_Size - m_Device);
        std::copy(records.begin() + static_cast<std::ptrdiff_t>(done),
                  records.begin() + static_cast<std::ptrdiff_t>(done + piece), m_pRing + m_Device);
        m_Device = static_cast<uint32_t>((m_Device + piece) % m_Size);
        done += piece;
    }
    records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(move));
    m_pStream->m_FifoLoad = static_cast<int64_t>(records.size());
    m_pStream->NoteFifo();
    if (move > 0)
    {
        m_Profile[0] += move;
        ++m_Profile[1];
        m_pStream->m_Bytes += move;
    }
}

// Moves ring data into the line until it holds the FIFO capacity or the ring runs out. The pending
// bytes must not exceed the capacity, or the unsigned room would wrap. Deliver sees the same bytes
// first, which is how a capture file gets them.
void EmuKyDmaChannel::FillLine()
{
    EmuKyStream& stream = *m_pStream;
    const uint64_t avail = (m_Size + m_Host - m_Device) % m_Size;
    const uint64_t room = static_cast<uint64_t>(stream.FifoCapacity()) - m_pLine->Pending();
    size_t move = static_cast<size_t>(std::min(avail, room)) & ~size_t(3);
    while (move > 0)
    {
        const size_t piece = std::min<size_t>(move, m_Size - m_Device);
        Deliver(m_pRing + m_Device, piece);
        m_pLine->Push(m_pRing + m_Device, piece);
        m_Device = static_cast<uint32_t>((m_Device + piece) % m_Size);
        move -= piece;
        m_Profile[0] += piece;
        ++m_Profile[1];
        stream.m_Bytes += piece;
    }
    stream.m_FifoLoad = static_cast<int64_t>(m_pLine->Pending());
    stream.NoteFifo();
}

void EmuKyDmaChannel::TickLine(Clock::time_point now)
{
    EmuKyStream& stream = *m_pStream;
    // The line runs while the burst FIFO does; in standby the FIFO fills.
    if (stream.m_FifoMode == 2)
    {
        FillLine();
        const size_t due = static_cast<size_t>(m_Rate > 0 ? Due(m_Rate, now, m_DoneIo)
                                                           : static_cast<int64_t>(m_pLine->Pending()));
        if (m_Rate > 0)
            m_DoneIo += static_cast<int64_t>(due);
        // The channel refills the FIFO while the line empties it.
        size_t sent = 0;
        // More can be due than the FIFO holds: with 10,000 due and 4,000 pending after each fill,
        // the passes send 4,000, 4,000 and 2,000. Bytes go out in pairs.
        for (;;)
        {
            const size_t take = std::min(due - sent, m_pLine->Pending()) & ~size_t(1);
            if (take == 0)
                break;
            m_pLine->Send(take, take);
            sent += take;
            FillLine();
        }
        // Running dry counts as an underflow only inside a packet; either way the line still gets
        // the rest of its due, with no FIFO bytes in it.
        if (sent < due && m_pLine->InPacket())
            ++stream.m_Flows;
        if (sent < due)
            m_pLine->Send(0, due - sent);
    }
    else
    {
        // Time in standby is not owed: the clock moves along, so no burst follows when the FIFO
        // runs again.
        m_Start = now;
        m_DoneIo = 0;
    }
    FillLine();
    if (m_Host == m_Device)
        ++m_Waits;
}
