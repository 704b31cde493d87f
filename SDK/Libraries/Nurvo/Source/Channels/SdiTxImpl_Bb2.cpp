// SDI transmit engine of block-based ASI/SDI outputs.
#include "Channels/SdiTxImpl_Bb2.h"

#include "Channels/ChannelCodes.h"
#include "Channels/SdiMatrixRow.h"
#include "Proxies/KyProxyCORE.h"
#include "Proxies/KyProxyCoreBlocks.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

using namespace ChannelCodes;

namespace {

constexpr int TxIdle = 1;
constexpr int TxHold = 2;
constexpr int TxSend = 3;
constexpr int FlagUnderflow = 0x002;
constexpr int FlagFrameCount = 0x200;

// Timing references, compared on their top 8 bits.
constexpr unsigned short SdFrameStart[4] = {0x3FF, 0x000, 0x000, 0x2D8};
// In SD, a search that has lost the frame start must meet this mark before IsFrameStart accepts
// SdFrameStart again.
constexpr unsigned short SdField2[4] = {0x3FF, 0x000, 0x000, 0x368};
constexpr unsigned short HdFrameStart[12] = {0x3FF, 0x3FF, 0x000, 0x000, 0x000, 0x000,
                                             0x2D8, 0x2D8, 0x204, 0x204, 0x200, 0x200};

} // namespace

SdiTxImpl_Bb2::SdiTxImpl_Bb2(IDevice* device, int port, KyProxyCORE* core) : AsiSdiTxImpl_Bb2(device, port, core)
{
}

// Going idle from sending passes through hold. If the stop fails on that way, the ring is still
// there, so it is freed here, after the process has been reset.
SdiTxImpl_Bb2::~SdiTxImpl_Bb2()
{
    SetTxControl(TxIdle);
    m_MxProcess.Reset();
    FreeRing();
}

NURVO_RESULT SdiTxImpl_Bb2::InitOutpChannel()
{
    ClearFlags(-1);
    m_CarryCount = 0;
    m_Skip = 0;
    m_SdState = 0;
    m_RefPoint = 0;
    m_FifoSize = FifoSizeTyp;
    m_TxCtrl = TxIdle;
    // 0x5100 contains bit 0x4000, which SetTxMode maps to the width of 10 and symbol type 1 set
    // below.
    m_TxMode = 0x5100;
    m_Width = 10;
    m_SymType = 1;
    return NURVO_OK;
}

bool SdiTxImpl_Bb2::IsSd() const
{
    return m_IoStdConfig.m_Value == VALUE_SDI;
}

// The length of the frame-start mark: 4 symbols in SD and 12 otherwise. At 10 bits that is 5 or 15
// bytes; the longest, 12 symbols of 16 bits, takes 24 and fits the 32-byte candidate in
// FindFrameStart.
int SdiTxImpl_Bb2::EavBytes() const
{
    return (IsSd() ? 4 : 12) * m_Width / 8;
}

NURVO_RESULT SdiTxImpl_Bb2::SetTxMode(int txMode, int)
{
    // Width and symbol type feed the frame geometry and the row setup made on leaving idle, so
    // they must not change afterwards.
    if (m_TxCtrl != TxIdle)
        return NURVO_E_NOT_IDLE;
    if ((txMode & 0x1F00) != 0x1100)
        return NURVO_E_INVALID_MODE;
    if ((txMode & 0x4000) != 0)
    {
        m_Width = 10;
        m_SymType = 1;
    }
    else if ((txMode & 0x8000) != 0)
    {
        m_Width = 16;
        m_SymType = 2;
    }
    else
    {
        m_Width = 8;
        m_SymType = 0;
    }
    m_TxMode = txMode;
    return NURVO_OK;
}

NURVO_RESULT SdiTxImpl_Bb2::GetTxMode(int& txMode, int& stuffMode)
{
    txMode = m_TxMode;
    stuffMode = 0;
    return NURVO_OK;
}

NURVO_RESULT SdiTxImpl_Bb2::GetTxControl(int& control)
{
    control = m_TxCtrl;
    return NURVO_OK;
}

NURVO_RESULT SdiTxImpl_Bb2::SetIoConfig(KyIoConfig& config)
{
    if (m_TxCtrl != TxIdle)
        return NURVO_E_NOT_IDLE;
    m_MxProcess.Reset();
    NURVO_RESULT result = m_pDevice->SetIoConfig(&config, 1);
    if (result >= 4096)
        return result;
    // The kept record decides between SD and other marks and gives the frame geometry, so records
    // of other groups must not replace it.
    if (config.m_Group == GROUP_IOSTD)
        m_IoStdConfig = config;
    return SdiMatrixRow::Attach(m_MxProcess, m_Row, m_pDevice, m_Port, m_IoStdConfig, false, OnNewFrameEntry, this);
}

// The states form a line, idle - hold - send, and a change between the ends takes both steps. Each
// step stores its own state, so a failure in the second leaves the engine in hold. From idle
// straight to send the new ring is still empty, so TxHold2Send returns NURVO_E_INSUF_LOAD and hold
// remains.
NURVO_RESULT SdiTxImpl_Bb2::SetTxControl(int control)
{
    if (control != TxIdle && control != TxHold && control != TxSend)
        return NURVO_E_INVALID_ARG;
    if (control == m_TxCtrl)
        return NURVO_OK;
    NURVO_RESULT result = NURVO_OK;
    if (m_TxCtrl == TxIdle)
    {
        result = TxIdle2Hold();
        if (result < 4096 && control == TxSend)
            result = TxHold2Send();
    }
    else if (m_TxCtrl == TxHold)
        result = control == TxSend ? TxHold2Send() : TxHold2Idle();
    else
    {
        result = TxSend2Hold();
        if (result < 4096 && control == TxIdle)
            result = TxHold2Idle();
    }
    return result;
}

// Geometry sets the frame size and rate that the later steps and the load estimate use. The state
// becomes hold only when the ring and the row are ready.
NURVO_RESULT SdiTxImpl_Bb2::TxIdle2Hold()
{
    NURVO_RESULT result = SdiMatrixRow::Geometry(m_IoStdConfig, m_Width, m_FrameBytes, m_FrameSize, m_FrameRate);
    if (result >= 4096)
        return result;
    // One frame goes out while the next is written: a smaller FIFO would
    // never take a whole frame.
    if (m_FifoSize < 2 * m_FrameSize)
        return NURVO_E_BUF_TOO_SMALL;
    result = ResizeTxFifo(m_FifoSize);
    if (result < 4096)
        result = ConfigureTheMatrix();
    if (result >= 4096)
    {
        FreeRing();
        return result;
    }
    m_TxCtrl = TxHold;
    m_FrameLeft = m_FrameSize;
    return NURVO_OK;
}

NURVO_RESULT SdiTxImpl_Bb2::TxHold2Send()
{
    int load = 0;
    if (GetFifoLoad(load) >= 4096)
        return NURVO_E_INTERNAL;
    // One whole frame must be waiting, or the first callback would find an underflow.
    if (load < m_FrameSize)
        return NURVO_E_INSUF_LOAD;
    const NURVO_RESULT result = m_MxProcess.Start();
    if (result >= 4096)
        return result;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        // Zero means that no frame has been handed over yet, so ComputeFifoLoad adds nothing for a
        // frame in flight.
        m_RefPoint = 0;
    }
    m_TxCtrl = TxSend;
    return NURVO_OK;
}

NURVO_RESULT SdiTxImpl_Bb2::TxSend2Hold()
{
    const NURVO_RESULT result = m_MxProcess.Stop();
    if (result >= 4096)
        return result;
    // Only the current status is cleared; the latched flag and the unsent data in the ring stay.
    m_Underflow = false;
    m_TxCtrl = TxHold;
    return NURVO_OK;
}

NURVO_RESULT SdiTxImpl_Bb2::TxHold2Idle()
{
    m_TxCtrl = TxIdle;
    FreeRing();
    return NURVO_OK;
}

// Besides the new ring this restarts the search: m_FrameLeft equal to m_FrameSize tells Write to
// look for a frame start, and leftovers from earlier input must not be joined to new data.
NURVO_RESULT SdiTxImpl_Bb2::ResizeTxFifo(int size)
{
    FreeRing();
    const NURVO_RESULT result = SdiMatrixRow::AllocRing(size, m_FrameSize, m_pRing, m_RingSize);
    if (result >= 4096)
        return result;
    m_pRingEnd = m_pRing + m_RingSize;
    m_pRead = m_pRing;
    m_pWrite = m_pRing;
    m_FrameLeft = m_FrameSize;
    m_CarryCount = 0;
    m_Skip = 0;
    m_SdState = 0;
    return NURVO_OK;
}

void SdiTxImpl_Bb2::FreeRing()
{
    SdiMatrixRow::FreeRing(m_pRing, m_RingSize);
    m_pRingEnd = nullptr;
    m_pRead = nullptr;
    m_pWrite = nullptr;
}

// The default delay is read after the row is configured and then set explicitly. Success codes
// other than NURVO_OK are turned into NURVO_OK.
NURVO_RESULT SdiTxImpl_Bb2::ConfigureTheMatrix()
{
    NURVO_RESULT result = SdiMatrixRow::Configure(m_MxProcess, m_Row, m_SymType);
    int frames = 0;
    double ms = 0.0;
    if (result < 4096)
        result = m_MxProcess.GetDefEndToEndDelay(frames, ms);
    if (result < 4096)
        result = m_MxProcess.SetEndToEndDelay(frames);
    return result >= 4096 ? result : NURVO_OK;
}

// With a ring of 1000 bytes, read at 900 and write at 100, the difference of -800 becomes 200.
// Equal pointers count as empty, which is why DoWrite leaves 4 bytes unused.
int SdiTxImpl_Bb2::Used() const
{
    if (m_pRing == nullptr)
        return 0;
    const long long used = m_pWrite - m_pRead;
    return static_cast<int>(used < 0 ? used + m_RingSize : used);
}

// Returns 0 when the clock cannot be read. Stored as the reference point, that 0 makes the load
// count just the ring's contents.
unsigned long long SdiTxImpl_Bb2::TimeNow()
{
    KyTimeOfDay now;
    if (m_pCore == nullptr || m_pCore->m_pProxyTod == nullptr || m_pCore->m_pProxyTod->GetTime(now) >= 4096)
        return 0;
    return static_cast<unsigned long long>(now);
}

// Adds to the ring's contents the part of the last handed-over frame that is still going out,
// estimated from the time since then. With frames of 1,000,000 bytes at 25 per second, 10 ms after
// the handover 250,000 bytes count as sent and 750,000 as in flight; after 40 ms nothing is left.
// The time is in nanoseconds, hence the division by 1e9.
int SdiTxImpl_Bb2::ComputeFifoLoad()
{
    const unsigned long long now = TimeNow();
    std::lock_guard<std::mutex> guard(m_Lock);
    long long sent = 0;
    if (m_RefPoint != 0 && now > m_RefPoint)
        sent = static_cast<long long>(static_cast<double>(now - m_RefPoint) / 1e9 * m_FrameRate * m_FrameSize + 0.5);
    const long long inFlight = m_RefPoint == 0 || sent >= m_FrameSize ? 0 : m_FrameSize - sent;
    return static_cast<int>(std::min<long long>(Used() + inFlight, 0x7FFFFFFF));
}

NURVO_RESULT SdiTxImpl_Bb2::GetFifoLoad(int& load)
{
    if (m_TxCtrl == TxIdle)
        load = 0;
    else if (m_TxCtrl == TxHold)
        load = Used();
    else
        load = ComputeFifoLoad();
    // The ring may be larger than the size asked, and the frame in flight comes on top, so the
    // load is limited to the FIFO size.
    load = std::min(load, m_FifoSize);
    return NURVO_OK;
}

NURVO_RESULT SdiTxImpl_Bb2::GetFifoSize(int& size)
{
    size = m_FifoSize;
    return NURVO_OK;
}

NURVO_RESULT SdiTxImpl_Bb2::GetFifoSizeMax(int& size)
{
    size = FifoSizeMax;
    return NURVO_OK;
}

NURVO_RESULT SdiTxImpl_Bb2::GetFifoSizeTyp(int& size)
{
    size = FifoSizeTyp;
    return NURVO_OK;
}

NURVO_RESULT SdiTxImpl_Bb2::SetFifoSize(int size)
{
    if (m_TxCtrl != TxIdle)
        return NURVO_E_NOT_IDLE;
    // The range alone is checked here; whether two frames fit is known only in TxIdle2Hold, which
    // may still refuse the size.
    if (size < 1 || size > FifoSizeMax)
        return NURVO_E_INVALID_ARG;
    m_FifoSize = size;
    return NURVO_OK;
}

NURVO_RESULT SdiTxImpl_Bb2::GetFlags(int& status, int& latched)
{
    // The callback changes these flags under the same lock, so status and latched flags are read
    // as one consistent set.
    std::lock_guard<std::mutex> guard(m_Lock);
    status = (m_FrameCount ? FlagFrameCount : 0) | (m_Underflow ? FlagUnderflow : 0);
    latched = (m_FrameCountLatched ? FlagFrameCount : 0) | (m_UnderflowLatched ? FlagUnderflow : 0);
    return NURVO_OK;
}

NURVO_RESULT SdiTxImpl_Bb2::ClearFlags(int flags)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    if ((flags & FlagUnderflow) != 0)
        m_Underflow = m_UnderflowLatched = false;
    if ((flags & FlagFrameCount) != 0)
        m_FrameCount = m_FrameCountLatched = false;
    return NURVO_OK;
}

NURVO_RESULT SdiTxImpl_Bb2::Reset(int mode)
{
    if (mode < 0 || mode > 1)
        return NURVO_E_INVALID_MODE;
    const NURVO_RESULT result = SetTxControl(TxIdle);
    if (result >= 4096)
        return result;
    // Going idle has freed the ring, so the pointers are null here; the next change to hold sets
    // them up again.
    m_pRead = m_pWrite = m_pRing;
    m_CarryCount = 0;
    m_Skip = 0;
    ClearFlags(-1);
    return NURVO_OK;
}

NURVO_RESULT SdiTxImpl_Bb2::ForceBlocksToIdle(bool)
{
    return m_TxCtrl == TxIdle ? NURVO_OK : NURVO_E_NOT_IDLE;
}

//-----------------------------------------------------------------------------
// Writing

bool SdiTxImpl_Bb2::MatchesEav(const unsigned char* candidate, const unsigned short* reference, int symbols) const
{
    const bool msbFirst = (m_TxMode & 0x10000) != 0;
    const int format = m_Width == 8 ? 32 : m_Width == 16 ? 128 : 64;
    // The mask 0x3FC drops the two lowest bits, so 0x3FC matches a reference of 0x3FF.
    for (int i = 0; i < symbols; ++i)
        if ((HdSdiUtil::Symbol(candidate, i, format, msbFirst) & 0x3FC) != (reference[i] & 0x3FC))
            return false;
    return true;
}

// Outside SD the mark alone decides. In SD the first candidate after a frame may be accepted at
// once; if it fails, the search must first pass the SdField2 mark and then takes the next
// SdFrameStart. As m_SdState advances with the calls, candidates must be given in stream order.
bool SdiTxImpl_Bb2::IsFrameStart(const unsigned char* candidate)
{
    if (!IsSd())
        return MatchesEav(candidate, HdFrameStart, 12);
    switch (m_SdState)
    {
    case 0:
        if (MatchesEav(candidate, SdFrameStart, 4))
            return true;
        m_SdState = 1;
        return false;
    case 1:
        if (MatchesEav(candidate, SdField2, 4))
            m_SdState = 2;
        return false;
    default:
        if (!MatchesEav(candidate, SdFrameStart, 4))
            return false;
        m_SdState = 0;
        return true;
    }
}

// Steps through the input 4 bytes at a time until a frame start is found, moving data and length
// past what was consumed. AtInput leaves data at the mark, still to be written. Carried means that
// the mark began in an earlier input and is already in the ring. NeedMore means that the input is
// used up.
NURVO_RESULT SdiTxImpl_Bb2::FindFrameStart(const char*& data, int& length, Search& outcome)
{
    const int eav = EavBytes();
    const unsigned char* in = reinterpret_cast<const unsigned char*>(data);
    int skip = m_Skip;
    m_Skip = 0;
    while (m_CarryCount > 0)
    {
        const int need = eav - m_CarryCount;
        if (length < need)
        {
            // Even with the new bytes the candidate is incomplete, so they join the carry for the
            // next call.
            std::memcpy(m_Carry + m_CarryCount, in, static_cast<size_t>(length));
            m_CarryCount += length;
            data += length;
            length = 0;
            outcome = Search::NeedMore;
            return NURVO_OK;
        }
        unsigned char candidate[32];
        std::memcpy(candidate, m_Carry, static_cast<size_t>(m_CarryCount));
        std::memcpy(candidate + m_CarryCount, in, static_cast<size_t>(need));
        if (IsFrameStart(candidate))
        {
            // Part of the mark is no longer in the caller's buffer, so it is written from the
            // joined copy. The carry is cleared only after the write succeeded, so a refused write
            // doesn't lose it.
            const NURVO_RESULT result = DoWrite(reinterpret_cast<const char*>(candidate), eav);
            if (result >= 4096)
                return result;
            m_CarryCount = 0;
            data += need;
            length -= need;
            // Being below m_FrameSize, this makes Write copy the rest of the frame instead of
            // searching again.
            m_FrameLeft = m_FrameSize - eav;
            outcome = Search::Carried;
            return NURVO_OK;
        }
        // The search keeps its 4-byte steps across the carry: a carry of
        // fewer than 4 bytes leaves the rest of the step in the input.
        if (m_CarryCount > 4)
        {
            std::memmove(m_Carry, m_Carry + 4, static_cast<size_t>(m_CarryCount - 4));
            m_CarryCount -= 4;
            continue;
        }
        // With a 15-byte mark, a carry of 14 shrinks to 10, 6 and 2; the next step then starts 2
        // bytes into the input. A carry of exactly 4 gives a skip of 0.
        skip = 4 - m_CarryCount;
        m_CarryCount = 0;
    }
    int at = skip;
    while (length - at >= eav)
    {
        if (IsFrameStart(in + at))
        {
            data += at;
            length -= at;
            outcome = Search::AtInput;
            return NURVO_OK;
        }
        at += 4;
    }
    // A step that reaches beyond the input continues in the next one.
    const int left = std::max(length - at, 0);
    // With a 5-byte mark and 12 bytes of input, offsets 0 and 4 are tested and the last 4 bytes
    // are carried. The position passes the input's end only when the skip was longer than the
    // input: a skip of 3 with 1 byte leaves 2 for the next call.
    std::memcpy(m_Carry, in + std::min(at, length), static_cast<size_t>(left));
    m_CarryCount = left;
    m_Skip = std::max(at - length, 0);
    data += length;
    length = 0;
    outcome = Search::NeedMore;
    return NURVO_OK;
}

// Writes the block whole or not at all. While sending it waits for the callback to make room; in
// hold a lack of room is returned at once.
NURVO_RESULT SdiTxImpl_Bb2::DoWrite(const char* data, int n)
{
    for (;;)
    {
        int load = 0;
        GetFifoLoad(load);
        const int free = std::max(m_FifoSize - load, 0);
        int ringFree;
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            ringFree = m_RingSize - Used();
        }
        // The first limit is the FIFO size set by the user, counting the frame in flight; the
        // second is the ring itself. Its 4 spare bytes keep the write pointer from reaching the
        // read pointer, which Used would take for an empty ring.
        if (free >= n && ringFree >= n + 4)
            break;
        // Nothing drains the ring while holding.
        if (m_TxCtrl != TxSend)
            return NURVO_E_FIFO_FULL;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard<std::mutex> guard(m_Lock);
    // A block that crosses the ring's end is split: with 1000 bytes, write at 900 and 300 to
    // store, 100 go to the end, 200 to the start, and the pointer lands on 200. Otherwise the
    // second copy has length 0.
    const int first = std::min<long long>(n, m_pRingEnd - m_pWrite);
    std::memcpy(m_pWrite, data, static_cast<size_t>(first));
    std::memcpy(m_pRing, data + first, static_cast<size_t>(n - first));
    m_pWrite += n;
    if (m_pWrite >= m_pRingEnd)
        m_pWrite -= m_RingSize;
    m_Underflow = false;
    return NURVO_OK;
}

// Alternates between searching for a frame start and copying until the frame is full, so input may
// be cut anywhere between calls. Bytes before a frame start are dropped. When an error is
// returned, earlier parts of the input may already be in the ring.
NURVO_RESULT SdiTxImpl_Bb2::Write(char* data, int length)
{
    if (m_TxCtrl == TxIdle)
        return NURVO_E_IDLE;
    if (data == nullptr)
        return NURVO_E_INVALID_BUF;
    if (length < 0)
        return NURVO_E_INVALID_SIZE;
    const char* in = data;
    while (length > 0)
    {
        // A full m_FrameLeft means that the engine stands between two frames.
        if (m_FrameLeft == m_FrameSize)
        {
            Search outcome = Search::NeedMore;
            const NURVO_RESULT result = FindFrameStart(in, length, outcome);
            if (result >= 4096)
                return result;
            if (outcome == Search::NeedMore)
                break;
            if (outcome == Search::Carried)
                continue;
        }
        // Stops at the frame's end: with 300 bytes left and 1000 given, 300 are copied and the
        // search resumes in the other 700.
        const int n = std::min(length, m_FrameLeft);
        const NURVO_RESULT result = DoWrite(in, n);
        if (result >= 4096)
            return result;
        in += n;
        length -= n;
        m_FrameLeft -= n;
        if (m_FrameLeft == 0)
            m_FrameLeft = m_FrameSize;
    }
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// The frame callback

void SdiTxImpl_Bb2::OnNewFrameEntry(KyMxData* data, void* engine)
{
    static_cast<SdiTxImpl_Bb2*>(engine)->OnNewFrame(data);
}

// Hands one frame from the ring to the row per callback, or marks the row's frame as having no
// data. Pointers, flags and the reference point are shared with the writing side, so all of it
// runs under m_Lock.
void SdiTxImpl_Bb2::OnNewFrame(KyMxData* data)
{
    KyMxFrame* frame = SdiMatrixRow::RowFrame(data, m_Row);
    if (frame == nullptr)
        return;
    const unsigned long long now = TimeNow();
    std::lock_guard<std::mutex> guard(m_Lock);
    const auto noData = [frame] {
        frame->m_RawDataValid = false;
        frame->m_VideoValid = false;
        frame->m_AudioValid = false;
        frame->m_AuxDataValid = false;
    };
    // A frame only partly written stays in the ring until the rest has come.
    if (Used() < m_FrameSize)
    {
        m_Underflow = m_UnderflowLatched = true;
        noData();
        return;
    }
    m_Underflow = false;
    if (data->m_NumSkipped > 0)
        m_FrameCount = m_FrameCountLatched = true;
    else
        m_FrameCount = false;
    // The read pointer isn't moved here, so the same frame is used in a later callback.
    if (frame->m_Status != 0)
    {
        noData();
        return;
    }
    const int copy = std::min({m_FrameBytes, frame->m_RawData.m_BufSize});
    std::memcpy(frame->m_RawData.m_pBuf, m_pRead, static_cast<size_t>(copy));
    // Advances by the whole slot, including any padding behind the copied bytes, to stay on a
    // frame boundary.
    m_pRead += m_FrameSize;
    if (m_pRead >= m_pRingEnd)
        m_pRead = m_pRing;
    // From this time ComputeFifoLoad estimates how much of the frame is still going out.
    m_RefPoint = now;
}
