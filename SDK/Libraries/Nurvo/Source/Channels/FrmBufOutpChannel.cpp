/*
 * Sends either SDI frames or a transport stream on one port. For SDI, SetTxControl steps through
 * idle, hold and send: hold allocates the ring, Write looks for a frame start and fills slots, and
 * in send TransmitLoop moves whole slots into the frame buffer. For ASI, Write packs the data in
 * m_pBounce and passes it on by DMA in multiples of 64 bytes. m_pLock protects the ring, the state
 * changes of SDI operation and the reference values of the load estimate; it is taken in nested
 * calls and so has to be recursive. The transmit thread takes it as well, so StopThread must be
 * called without it.
 */
#include "Channels/FrmBufOutpChannel.h"

#include "Channels/ChannelCodes.h"
#include "Channels/ChannelFactory.h"
#include "Device/IDevice.h"
#include "Hal/OrbHal.h"
#include "Matrix/FrameBufImpl.h"
#include "Matrix/HdSdiUtil.h"
#include "Util/Utility.h"
#include "Xp/Xp.h"
#include "Xp/XpUtil.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace ChannelCodes;

namespace {

constexpr int TxIdle = 1;
constexpr int TxHold = 2;
constexpr int TxSend = 3;
constexpr int AsiDefaultMode = 17;
constexpr int SdiDefaultMode = 0x9100;
constexpr int UnderflowFlag = 2;
constexpr int LateFlag = 0x200;

// IsFrameStart compares these without the two low bits, so 0x3FC matches 0x3FF as well.
const unsigned FrameStartSymbolsHd[12] = {0x3FF, 0x3FF, 0, 0, 0, 0, 0x2D8, 0x2D8, 0x204, 0x204, 0x200, 0x200};
const unsigned FrameStartSymbolsSd[4] = {0x3FF, 0, 0, 0x2D8};
const unsigned Field2SymbolsSd[4] = {0x3FF, 0, 0, 0x368};

// Only the low five bits count; the modes differ in how WriteAsiChunk treats packets.
bool IsAsiTxMode(int mode)
{
    const int low = mode & 0x1F;
    return low == 17 || low == 19 || low == 20 || low == 21 || low == 23;
}

// Format 256 has its own flag for reading symbols; the other formats are their own flag.
int SymbolFlags(int format) { return format == 256 ? HdSdiUtil::FMT_10B_MSB : format; }

} // namespace

FrmBufOutpChannel::FrmBufOutpChannel(int port) : NonIpOutpChannel(port), m_pLock(Xp::Instance()->NewCritSec())
{
    if (m_pLock != nullptr)
        m_pLock->Init();
}

FrmBufOutpChannel::~FrmBufOutpChannel()
{
    // Walks back through hold to idle, which ends the thread and frees the ring while the frame
    // buffer still exists.
    if (!IsAsi())
        SetTxControl(TxIdle);
    StopThread();
    m_pFrameBuf.reset();
    Utility::FreeAligned(m_pBounce);
    if (m_pLock != nullptr)
        m_pLock->Close();
    delete m_pLock;
}

NURVO_RESULT FrmBufOutpChannel::AttachFrameBuffer()
{
    m_pFrameBuf.reset(new FrameBufImpl(nullptr));
    NURVO_RESULT result = m_pFrameBuf->AttachToOutput(m_pDevice, m_Port + 1, 0, true);
    if (result >= 4096)
    {
        // A failed attach leaves no half-attached frame buffer behind; SetTxControl then refuses
        // to leave idle.
        m_pFrameBuf.reset();
        return result;
    }
    const KyFractionInt& fps = m_pFrameBuf->FrameProps().m_Fps;
    // LoadEstimate multiplies by this rate: 30000/1001 gives about 29.97. A denominator of 0 falls
    // back to 25.
    m_FramesPerSec = fps.m_Den != 0 ? static_cast<double>(fps.m_Num) / fps.m_Den : 25.0;
    return NURVO_OK;
}

NURVO_RESULT FrmBufOutpChannel::InitOutpChannel(IDevice* device)
{
    if (m_pLock == nullptr)
        return NURVO_E_OUT_OF_MEM;
    m_Underflow = m_UnderflowLatched = m_Late = m_LateLatched = false;
    m_CarryCount = m_BounceCount = m_PacketLeft = 0;
    m_TxControl = TxIdle;
    NURVO_RESULT result = NonIpOutpChannel::InitOutpChannel(device);
    if (result >= 4096)
        return result;
    // SetTxMode below refuses to work unless the channel is idle.
    m_TxControl = TxIdle;
    if (IsAsi())
        return NURVO_OK;
    result = AttachFrameBuffer();
    if (result >= 4096)
        return result;
    return SetTxMode(SdiDefaultMode, 0);
}

NURVO_RESULT FrmBufOutpChannel::EnterOperation(bool asi, int ioStd)
{
    m_IoStd = ioStd;
    if (asi)
    {
        // Bytes kept from a search for a frame start have no meaning in a transport stream.
        m_CarryCount = 0;
        m_TxMode = AsiDefaultMode;
    }
    else
    {
        const NURVO_RESULT result = AttachFrameBuffer();
        if (result >= 4096)
            return result;
        m_TxMode = SdiDefaultMode;
        // The format has to follow the mode, since the ring and the symbol comparison are based on
        // it.
        m_DataFormat = FrmBufRing::SdiModeFormat(SdiDefaultMode);
    }
    return SetFifoSizeTyp();
}

NURVO_RESULT FrmBufOutpChannel::SetIoConfig(int group, int value, int subValue, long long parXtra0,
                                            long long parXtra1)
{
    if (m_TxControl != TxIdle)
        return NURVO_E_NOT_IDLE;
    // Taken before the change, as IsAsi may answer differently afterwards.
    const bool sdi = !IsAsi() && !(group == GROUP_IOSTD && value == VALUE_ASI);
    NURVO_RESULT result = FrmBufRing::SetIoConfig(
        IsAsi(), m_Port, m_pFrameBuf, group, value, subValue, parXtra0, parXtra1,
        [&] { return NonIpOutpChannel::SetIoConfig(group, value, subValue, parXtra0, parXtra1); },
        [&](bool asi) { return EnterOperation(asi, value); });
    // A change from one SDI standard to another may alter the frame rate, on which the load
    // estimate depends.
    if (result < 4096 && sdi && group == GROUP_IOSTD && m_pFrameBuf)
    {
        const KyFractionInt& fps = m_pFrameBuf->FrameProps().m_Fps;
        m_FramesPerSec = fps.m_Den != 0 ? static_cast<double>(fps.m_Num) / fps.m_Den : 25.0;
    }
    if (result >= 4096)
        return result;
    if (group == GROUP_IODIR)
        m_IoDir = value;
    else if (group == GROUP_IOSTD)
    {
        m_IoStd = value;
        if (IsSdiStd(value))
            m_IoStdSub = subValue;
    }
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Modes, sizes, rates and flags

NURVO_RESULT FrmBufOutpChannel::SetTxMode(int txMode, int)
{
    if (m_TxControl != TxIdle)
        return NURVO_E_NOT_IDLE;
    if (!IsAsi())
    {
        const int format = FrmBufRing::SdiModeFormat(txMode);
        if (format < 0)
            return NURVO_E_INVALID_MODE;
        // Nothing is allocated here; the format takes effect when the channel next goes from idle
        // to hold.
        m_TxMode = txMode;
        m_DataFormat = format;
        return NURVO_OK;
    }
    if (!IsAsiTxMode(txMode))
        return NURVO_E_INVALID_MODE;
    // In modes 19 and 20 the card's rate counts 204 bytes for 188 of the stream. When a change
    // crosses that line, the rate is read under the old mode and set again under the new one:
    // 37,600,000 in mode 17 is programmed as 40,800,000 in mode 19.
    const auto wide = [](int mode) { return (mode & 0x1F) == 19 || (mode & 0x1F) == 20; };
    const bool keepRate = m_TxMode != -1 && wide(m_TxMode) != wide(txMode);
    int rate = -1;
    // If the rate cannot be read the mode still changes, but no rate is set.
    if (keepRate && GetTsRate(rate) >= 4096)
        rate = -1;
    m_TxMode = txMode;
    return keepRate && rate > 0 ? SetTsRate(rate) : NURVO_OK;
}

NURVO_RESULT FrmBufOutpChannel::GetTxMode(int& txMode, int& stuffMode)
{
    txMode = m_TxMode;
    stuffMode = 0;
    return NURVO_OK;
}

NURVO_RESULT FrmBufOutpChannel::GetTxControl(int& control)
{
    control = m_TxControl;
    return NURVO_OK;
}

NURVO_RESULT FrmBufOutpChannel::SetFifoSize(int size)
{
    if (m_TxControl != TxIdle)
        return NURVO_E_NOT_IDLE;
    // Without the card interface max stays 0, so any size is refused.
    int max = 0;
    GetFifoSizeMax(max);
    if (size < 1 || size > max)
        return NURVO_E_INVALID_SIZE;
    // For SDI the size is just stored; it is used when hold allocates the ring and as the limit in
    // DoWrite.
    m_FifoSize = size;
    if (!IsAsi())
        return NURVO_OK;
    IOrbHal* orb = dynamic_cast<IOrbHal*>(m_pHal);
    // The card gets twice the size, rounded down to a multiple of 32: 1000 gives 1984. Doubling in
    // 64 bits cannot overflow.
    return orb != nullptr ? orb->HdFifoSizeSet(static_cast<int>((static_cast<int64_t>(size) * 2) / 32 * 32))
                          : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT FrmBufOutpChannel::GetFifoSize(int& size)
{
    size = m_FifoSize;
    return NURVO_OK;
}

NURVO_RESULT FrmBufOutpChannel::GetFifoSizeMax(int& size)
{
    if (!IsAsi())
    {
        size = MaxFifoBytes;
        return NURVO_OK;
    }
    IOrbHal* orb = dynamic_cast<IOrbHal*>(m_pHal);
    return orb != nullptr ? orb->HdFifoSizeMaxGet(size) : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT FrmBufOutpChannel::GetFifoSizeTyp(int& size)
{
    if (!IsAsi())
    {
        size = TypFifoBytes;
        return NURVO_OK;
    }
    return GetFifoSizeMax(size);
}

NURVO_RESULT FrmBufOutpChannel::GetTsRate(int& rate)
{
    if (!IsAsi())
        return NURVO_E_INVALID_MODE;
    IOrbHal* orb = dynamic_cast<IOrbHal*>(m_pHal);
    if (orb == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    const NURVO_RESULT result = orb->HdTxTsRateGet(rate);
    // Converts back to 188 byte packets, the reverse of SetTsRate.
    if (result < 4096 && (m_TxMode == 19 || m_TxMode == 20))
        rate = static_cast<int>(static_cast<int64_t>(rate) * 188 / 204);
    return result;
}

NURVO_RESULT FrmBufOutpChannel::SetTsRate(int rate)
{
    if (!IsAsi())
        return NURVO_E_INVALID_MODE;
    IOrbHal* orb = dynamic_cast<IOrbHal*>(m_pHal);
    if (orb == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    if (m_TxMode == 19 || m_TxMode == 20)
        rate = static_cast<int>(static_cast<int64_t>(rate) * 204 / 188);
    return orb->HdTxTsRateSet(rate);
}

NURVO_RESULT FrmBufOutpChannel::SetTsRateRatio(int, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT FrmBufOutpChannel::SetLoopBackMode(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT FrmBufOutpChannel::GetExitLoad(int&) { return NURVO_E_NOT_IMPLEMENTED; }
NURVO_RESULT FrmBufOutpChannel::GetExtClkFreq(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT FrmBufOutpChannel::LedControl(int) { return NURVO_E_NOT_SUPPORTED; }

NURVO_RESULT FrmBufOutpChannel::SetTxPolarity(int polarity)
{
    // Polarity 0 needs no capability, so a caller can set the default on any port.
    if (polarity != 0 && !HasCap(m_PortCaps, CAP_ASIPOL))
        return NURVO_E_NOT_SUPPORTED;
    IOrbHal* orb = dynamic_cast<IOrbHal*>(m_pHal);
    return orb != nullptr ? orb->HdAsiInvertTxSet(polarity) : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT FrmBufOutpChannel::ClearFlags(int flags)
{
    if (IsAsi())
        return m_pHal != nullptr ? m_pHal->TxClearFlags(flags) : NURVO_E_NOT_SUPPORTED;
    // Clears the latched flags only; the live ones follow the transmit loop.
    if ((flags & UnderflowFlag) != 0)
        m_UnderflowLatched = false;
    if ((flags & LateFlag) != 0)
        m_LateLatched = false;
    return NURVO_OK;
}

NURVO_RESULT FrmBufOutpChannel::GetFlags(int& status, int& latched)
{
    if (IsAsi())
        return m_pHal != nullptr ? m_pHal->TxFlagsGet(status, latched) : NURVO_E_NOT_SUPPORTED;
    status = (m_Underflow ? UnderflowFlag : 0) | (m_Late ? LateFlag : 0);
    latched = (m_UnderflowLatched ? UnderflowFlag : 0) | (m_LateLatched ? LateFlag : 0);
    return NURVO_OK;
}

NURVO_RESULT FrmBufOutpChannel::Reset(int)
{
    // Done before the lock is taken, because stopping waits for the thread and the thread needs
    // the lock to finish a slot.
    NURVO_RESULT result = SetTxControl(TxIdle);
    if (result >= 4096)
        return result;
    result = ClearFlags(-1);
    if (result >= 4096)
        return result;
    m_Underflow = m_Late = false;
    CritSecAutoLock lock(m_pLock);
    // Forgets a partial frame start, a partial packet and unsent bytes, so the next write starts
    // afresh.
    m_CarryCount = m_BounceCount = m_PacketLeft = 0;
    m_FieldSearch = 0;
    m_Ring.Clear();
    m_FrameLeft = m_Ring.FrameLength();
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Transmit control

NURVO_RESULT FrmBufOutpChannel::SetTxControl(int control)
{
    if (control < TxIdle || control > TxSend)
        return NURVO_E_INVALID_MODE;
    if (IsAsi())
    {
        IOrbHal* orb = dynamic_cast<IOrbHal*>(m_pHal);
        const NURVO_RESULT result = orb != nullptr ? orb->HdAsiTxCtrlSet(control) : NURVO_E_NOT_SUPPORTED;
        if (result >= 4096)
            return result;
        // The bounce buffer exists only outside idle, and WriteAsiChunk takes a null pointer as
        // idle. Freeing it drops a rest of under 64 bytes; the counters are cleared with the next
        // allocation.
        if (control != TxIdle && m_pBounce == nullptr)
        {
            m_pBounce = static_cast<unsigned char*>(Utility::MallocAligned(32, BounceBytes));
            if (m_pBounce == nullptr)
                return NURVO_E_OUT_OF_MEM;
            m_BounceCount = m_PacketLeft = 0;
        }
        else if (control == TxIdle)
        {
            Utility::FreeAligned(m_pBounce);
            m_pBounce = nullptr;
        }
        m_TxControl = control;
        return NURVO_OK;
    }
    // Moves one step per pass. Send to idle thus goes through hold, and idle to send stops in hold
    // with NURVO_E_INSUF_LOAD unless the ring holds a frame. An error leaves the channel in the
    // last state it reached.
    while (m_TxControl != control)
    {
        if (m_TxControl == TxIdle)
        {
            if (!m_pFrameBuf || !m_pFrameBuf->FrameProps().IsValid())
                return NURVO_E_NOT_ATTACHED;
            const MxFramePropsSdi& props = m_pFrameBuf->FrameProps();
            int fracCap = -1;
            KyCapDefs::Instance()->GetCapIdx("FRACMODE", fracCap);
            // Where the port has this capability, its fractional setting must agree with the frame
            // rate of the video standard, or the channel stays idle.
            if (fracCap >= 0 && (m_PortCaps & KyCaps(fracCap)) != 0)
            {
                int code = -1, value = -1;
                KyConfigDefs::Instance()->GetCode("FRACMODE", code);
                const NURVO_RESULT result = m_pDevice->GetIoConfig(m_Port, code, value);
                if (result >= 4096)
                    return result;
                if (value != (props.IsFractional() ? VALUE_TRUE : VALUE_FALSE))
                    return NURVO_E_CONFIG;
            }
            const int64_t symbols = props.FrameNumSymbols();
            CritSecAutoLock lock(m_pLock);
            // The ring is sized by the mode and standard in force now, which is why SetTxMode and
            // SetIoConfig demand idle.
            if (!m_Ring.Allocate(m_FifoSize, FrmBufRing::FrameBytes(symbols, m_DataFormat),
                                 FrmBufRing::SlotBytes(symbols, m_DataFormat)))
                return NURVO_E_OUT_OF_MEM;
            m_FrameLeft = m_Ring.FrameLength();
            m_CarryCount = 0;
            m_FieldSearch = 0;
            m_TxControl = TxHold;
        }
        else if (m_TxControl == TxHold && control == TxSend)
        {
            // One whole frame has to be loaded before sending may start.
            if (m_Ring.DataBytes() < m_Ring.FrameLength())
                return NURVO_E_INSUF_LOAD;
            // Called without the lock: after a timeout StartThread waits for the thread to end,
            // and the thread may need the lock.
            const NURVO_RESULT result = StartThread();
            if (result >= 4096)
                return result;
            CritSecAutoLock lock(m_pLock);
            m_TxControl = TxSend;
        }
        else if (m_TxControl == TxSend)
        {
            // Must come before the lock. WriteSlot takes it in the thread, so waiting for the
            // thread while holding it would deadlock.
            StopThread();
            m_Underflow = false;
            CritSecAutoLock lock(m_pLock);
            m_TxControl = TxHold;
        }
        else
        {
            // Hold to idle.
            CritSecAutoLock lock(m_pLock);
            // A writer waiting in DoWrite finds the ring gone on its next pass and returns
            // NURVO_E_IDLE.
            m_Ring.Free();
            m_TxControl = TxIdle;
        }
    }
    return NURVO_OK;
}

NURVO_RESULT FrmBufOutpChannel::StartThread()
{
    m_pThread = Xp::Instance()->NewThread();
    m_pStop = Xp::Instance()->NewEvent();
    m_pStarted = Xp::Instance()->NewEvent();
    NURVO_RESULT result =
        m_pThread == nullptr || m_pStop == nullptr || m_pStarted == nullptr ? NURVO_E_OUT_OF_MEM : NURVO_OK;
    // Both events have to be ready before the thread is created, as it sets one and polls the
    // other.
    if (result < 4096 && (m_pStop->Init(true) >= 4096 || m_pStarted->Init(true) >= 4096))
        result = NURVO_E_INTERNAL;
    if (result < 4096 && m_pThread->Create(&FrmBufOutpChannel::ThreadEntry, this) >= 4096)
    {
        delete m_pThread;
        m_pThread = nullptr;
        result = NURVO_E_INTERNAL;
    }
    // Allows the thread five seconds to report in. On a timeout it may still be running, so
    // StopThread ends it properly instead of the plain deletes below.
    if (result < 4096 && m_pStarted->WaitTimeout(5000) >= 4096)
    {
        StopThread();
        return NURVO_E_INTERNAL;
    }
    if (result >= 4096)
    {
        delete m_pThread;
        delete m_pStop;
        delete m_pStarted;
        m_pThread = nullptr;
        m_pStop = m_pStarted = nullptr;
    }
    return result;
}

void FrmBufOutpChannel::StopThread()
{
    // Either part may be missing; a second call finds null pointers and does nothing.
    if (m_pThread != nullptr)
    {
        m_pStop->Set();
        m_pThread->WaitFinished();
        m_pThread->Close();
    }
    for (IXpEvent* event : {m_pStop, m_pStarted})
        if (event != nullptr)
            event->Close();
    delete m_pThread;
    delete m_pStop;
    delete m_pStarted;
    m_pThread = nullptr;
    m_pStop = m_pStarted = nullptr;
}

void FrmBufOutpChannel::ThreadEntry(void* self) { static_cast<FrmBufOutpChannel*>(self)->TransmitLoop(); }

void FrmBufOutpChannel::WriteSlot(long long frame)
{
    // Writes to the card without the lock, so Write can go on filling the ring. The slot cannot be
    // overwritten meanwhile, as its space becomes free only with AdvanceRead.
    int size = static_cast<int>(m_Ring.SlotLength());
    m_pFrameBuf->WriteSdiLines(frame, m_Ring.Data() + m_Ring.ReadPos(), size, m_DataFormat);
    CritSecAutoLock lock(m_pLock);
    m_Ring.AdvanceRead(m_Ring.SlotLength());
}

void FrmBufOutpChannel::TransmitLoop()
{
    if (m_pThread != nullptr)
        m_pThread->SetPriority(THREAD_PRIO_ABOVE_NORMAL);
    KyBufferInfo info;
    m_pFrameBuf->GetBufferInfo(info);
    int capMatrix2 = -1;
    KyCapDefs::Instance()->GetCapIdx("MATRIX2", capMatrix2);
    // The number of frames written ahead: at most 8, at most the frames of the buffer, and at most
    // 2 with the MATRIX2 capability.
    int preRoll = std::min(8, info.m_NumFrames);
    if (capMatrix2 >= 0 && (m_PortCaps & KyCaps(capMatrix2)) != 0)
        preRoll = std::min(preRoll, 2);
    m_pStarted->Set();
    const int64_t slot = m_Ring.SlotLength();
    if (m_Ring.InUse() < slot)
        m_Underflow = m_UnderflowLatched = true;
    // Fills the card before the start. SetTxControl asks for one frame only, so this may wait for
    // the writer. A stop here returns before Start(true), so there is nothing to switch off.
    for (int frame = 0; frame < preRoll; ++frame)
    {
        while (m_Ring.InUse() < slot)
        {
            if (m_pStop->WaitTimeout(1) < 4096)
                return;
        }
        WriteSlot(frame);
    }
    m_pFrameBuf->Start(true, -1, 0, 0, 1);
    // The frames written ahead have left the ring but are not yet sent, so they count as load.
    SetReference(preRoll);
    long long first = -1, last = -1;
    m_pFrameBuf->WaitFrame(first, last);
    // Continues after the frames written ahead, but neither before first nor beyond last.
    long long next = std::min<long long>(std::max<long long>(preRoll, first), last);
    bool underflowed = false;
    while (m_pStop->WaitTimeout(0) >= 4096)
    {
        // Stays at most preRoll frames ahead. With preRoll 8, first 20 and next 28 the loop waits;
        // once first is 21, frame 28 may be written. After an underflow it waits as well, to find
        // its place again.
        if (underflowed || next >= first + preRoll)
        {
            if (m_pFrameBuf->WaitFrame(first, last) >= 4096)
                continue;
            // The frame to write next has already passed, so the loop jumps to first. This counts
            // as late only if data was there; after an underflow the missing data is the cause.
            if (next < first)
            {
                if (!underflowed)
                    m_Late = m_LateLatched = true;
                SetReference(0);
                next = first;
            }
            else
            {
                // Renews the reference with the frames still on the card, so errors of the
                // estimate do not add up.
                SetReference(next - first);
                if (!underflowed)
                    m_Late = false;
            }
            if (next >= first + preRoll)
                continue;
        }
        {
            CritSecAutoLock lock(m_pLock);
            if (m_Ring.InUse() < slot)
            {
                long long current = -1;
                // An empty ring alone is no underflow; it becomes one when the card has reached
                // the frame that is missing.
                if (m_pFrameBuf->GetCurFrame(current) < 4096 && current >= next)
                {
                    m_Underflow = m_UnderflowLatched = true;
                    underflowed = true;
                }
                // The writer needs the lock to fill the ring, so it is released before the sleep.
                lock.Unlock();
                XpUtil::Sleep(1);
                continue;
            }
            m_Underflow = false;
        }
        WriteSlot(next);
        ++next;
        underflowed = false;
    }
    m_pFrameBuf->Start(false, -1, 0, 0, 0);
}

//-----------------------------------------------------------------------------
// Load estimate

void FrmBufOutpChannel::SetReference(int64_t frames)
{
    // Clock, load and written bytes have to change together, or LoadEstimate would mix old and new
    // values.
    CritSecAutoLock lock(m_pLock);
    unsigned long long count = 0;
    m_pDevice->GetRefClkCnt(count);
    m_RefCount = count;
    // The data in the ring plus the given number of frames on the card.
    m_RefInFlight = m_Ring.DataBytes() + frames * m_Ring.FrameLength();
    m_RefWritten = 0;
}

int64_t FrmBufOutpChannel::LoadEstimate()
{
    CritSecAutoLock lock(m_pLock);
    unsigned long long count = 0;
    m_pDevice->GetRefClkCnt(count);
    const double hz = static_cast<double>(m_pDevice->RefClkFreqHz());
    // The difference is cut to 32 bits, so a counter that wraps at 32 bits still gives the right
    // time.
    const double elapsed = hz > 0 ? static_cast<uint32_t>(count - m_RefCount) / hz : 0.0;
    // Takes the data as leaving evenly. At 25 frames per second 0.02 s is half a frame: with 4
    // frames at the reference and 1 written since, 4.5 frames remain.
    const int64_t gone = std::llround(elapsed * m_FramesPerSec * static_cast<double>(m_Ring.FrameLength()));
    // The estimate may run past the real load when no data comes; it stops at 0.
    return std::max<int64_t>(0, m_RefWritten + m_RefInFlight - gone);
}

NURVO_RESULT FrmBufOutpChannel::GetFifoLoad(int& load)
{
    if (IsAsi())
    {
        if (m_TxControl == TxIdle)
        {
            load = 0;
            return NURVO_OK;
        }
        IOrbHal* orb = dynamic_cast<IOrbHal*>(m_pHal);
        const NURVO_RESULT result = orb != nullptr ? orb->HdFifoLoadGet(load) : NURVO_E_NOT_SUPPORTED;
        if (result >= 4096)
            return result;
        // Bytes in the bounce buffer were accepted by Write but are not on the card yet.
        int64_t total = static_cast<int64_t>(load) + m_BounceCount;
        // Reports the load in bytes as the caller wrote them. Mode 20 adds 16 bytes to each 188,
        // so 2040 count as 1880; mode 21 drops 16 of each 204, so 1880 count as 2040.
        if ((m_TxMode & 0x1F) == 20)
            total = total * 188 / 204;
        else if ((m_TxMode & 0x1F) == 21)
            total = total * 204 / 188;
        load = static_cast<int>(total);
        return NURVO_OK;
    }
    if (m_TxControl == TxIdle)
        load = 0;
    else if (m_TxControl == TxHold)
        load = static_cast<int>(m_Ring.InUse());
    else
        load = static_cast<int>(LoadEstimate());
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Writing SDI frames

NURVO_RESULT FrmBufOutpChannel::Write(char* buffer, int numBytes)
{
    if (m_TxControl == TxIdle)
        return NURVO_E_IDLE;
    if (numBytes < 0)
        return NURVO_E_INVALID_SIZE;
    if (buffer == nullptr && numBytes > 0)
        return NURVO_E_INVALID_BUF;
    return IsAsi() ? WriteAsi(buffer, numBytes) : WriteSdi(buffer, numBytes);
}

int FrmBufOutpChannel::WindowBytes() const
{
    // The bytes needed to compare a frame start: 12 symbols of 10 bits take 15 bytes, 4 symbols of
    // 8 bits take 4.
    const int symbols = m_pFrameBuf && m_pFrameBuf->FrameProps().IsSd() ? 4 : 12;
    const int bits = m_DataFormat == 32 ? 8 : m_DataFormat == 128 ? 16 : 10;
    return symbols * bits / 8;
}

bool FrmBufOutpChannel::IsFrameStart(const unsigned char* data)
{
    const int flags = SymbolFlags(m_DataFormat);
    const auto matches = [&](const unsigned* pattern, int n) {
        for (int i = 0; i < n; ++i)
            if ((HdSdiUtil::Symbol(data, i, flags) & 0x3FC) != (pattern[i] & 0x3FC))
                return false;
        return true;
    };
    if (!m_pFrameBuf->FrameProps().IsSd())
        return matches(FrameStartSymbolsHd, 12);
    // SD: a frame start counts after a mismatch only once field 2 was seen.
    if (m_FieldSearch == 1)
    {
        if (matches(Field2SymbolsSd, 4))
            m_FieldSearch = 2;
        return false;
    }
    // In state 0 a mismatch starts the search at field 2; in state 2 a match ends it and the next
    // frame is expected directly behind this one.
    const bool start = matches(FrameStartSymbolsSd, 4);
    if (m_FieldSearch == 0 && !start)
        m_FieldSearch = 1;
    else if (m_FieldSearch == 2 && start)
        m_FieldSearch = 0;
    return start;
}

bool FrmBufOutpChannel::FindFrameStart(const char*& data, int& left)
{
    const int window = WindowBytes();
    const unsigned char* in = reinterpret_cast<const unsigned char*>(data);
    while (m_CarryCount > 0)
    {
        // Completes the bytes kept from the last call to one window: with a window of 15 and 8
        // kept, 7 are taken. data moves on only when the outcome is known.
        const int take = std::min(window - m_CarryCount, left);
        std::memcpy(m_Carry + m_CarryCount, in, static_cast<size_t>(take));
        if (m_CarryCount + take < window)
        {
            m_CarryCount += take;
            data += left;
            left = 0;
            return false;
        }
        if (IsFrameStart(m_Carry))
        {
            // The start of this frame lies partly in the previous buffer, so the window is written
            // from m_Carry and taken off the frame's remaining length.
            DoWrite(reinterpret_cast<const char*>(m_Carry), window, true);
            m_FrameLeft -= window;
            m_CarryCount = 0;
            data += take;
            left -= take;
            return true;
        }
        std::memmove(m_Carry, m_Carry + 4, static_cast<size_t>(m_CarryCount - 4));
        m_CarryCount -= 4;
    }
    int pos = 0;
    // Searches in steps of 4 bytes; everything before the match is dropped.
    while (left - pos >= window)
    {
        if (IsFrameStart(in + pos))
        {
            data += pos;
            left -= pos;
            return true;
        }
        pos += 4;
    }
    // Fewer bytes than a window are left. They may begin a frame start, so they are kept for the
    // next call.
    m_CarryCount = left - pos;
    std::memcpy(m_Carry, in + pos, static_cast<size_t>(m_CarryCount));
    data += left;
    left = 0;
    return false;
}

NURVO_RESULT FrmBufOutpChannel::DoWrite(const char* data, int64_t bytes, bool copy)
{
    // Waits without a time limit until the bytes fit, and takes the lock anew on each pass so that
    // the transmit thread can free slots in between.
    for (;;)
    {
        CritSecAutoLock lock(m_pLock);
        // Another thread may have set the channel idle meanwhile; the load,
        // too, is read under the lock that the state and the ring change under.
        if (!m_Ring.IsAllocated())
            return NURVO_E_IDLE;
        int load = 0;
        GetFifoLoad(load);
        // A FIFO size under a frame still lets one frame in.
        const int64_t limit = std::max<int64_t>(m_FifoSize, m_Ring.SlotLength());
        // Two limits apply: the load, which for sending includes frames on the card, must stay
        // within the FIFO size, and the ring itself must have room.
        if (limit - load >= bytes && m_Ring.Free4() >= bytes)
        {
            if (copy)
            {
                // The copy may wrap: in a ring of 100 bytes at position 90, 30 bytes go as 10 at
                // the end and 20 at the start.
                const int64_t first = std::min(bytes, m_Ring.Size() - m_Ring.WritePos());
                std::memcpy(m_Ring.Data() + m_Ring.WritePos(), data, static_cast<size_t>(first));
                std::memcpy(m_Ring.Data(), data + first, static_cast<size_t>(bytes - first));
                // Only frame data counts towards the load estimate; padding, written with copy
                // false, does not.
                m_RefWritten += bytes;
                m_Underflow = false;
            }
            m_Ring.AdvanceWrite(bytes);
            return NURVO_OK;
        }
        lock.Unlock();
        XpUtil::Sleep(1);
    }
}

NURVO_RESULT FrmBufOutpChannel::WriteSdi(const char* buffer, int numBytes)
{
    if (!m_pFrameBuf || !m_Ring.IsAllocated())
        return NURVO_E_IDLE;
    const char* data = buffer;
    int left = numBytes;
    while (left > 0)
    {
        // A full m_FrameLeft means a frame boundary, where the data must show a frame start.
        // Without one the input is used up and the call still returns OK.
        if (m_FrameLeft == m_Ring.FrameLength() && !FindFrameStart(data, left))
            break;
        // The window taken from m_Carry may have used the last of the input.
        if (left == 0)
            break;
        const int64_t n = std::min<int64_t>(left, m_FrameLeft);
        NURVO_RESULT result = DoWrite(data, n, true);
        if (result >= 4096)
            return result;
        data += n;
        left -= static_cast<int>(n);
        m_FrameLeft -= n;
        if (m_FrameLeft == 0)
        {
            m_FrameLeft = m_Ring.FrameLength();
            // Adds the padding without copying. The transmit thread works in whole slots, so the
            // frame is not sent until this is done.
            result = DoWrite(nullptr, m_Ring.SlotLength() - m_Ring.FrameLength(), false);
            if (result >= 4096)
                return result;
        }
    }
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Writing a transport stream

NURVO_RESULT FrmBufOutpChannel::WriteAsi(const char* buffer, int numBytes)
{
    int left = numBytes;
    while (left > 0)
    {
        int load = 0;
        const NURVO_RESULT result = GetFifoLoad(load);
        if (result >= 4096)
            return result;
        // Sends everything if it fits, else a quarter of the FIFO. With a size of 8,000,000, a
        // load of 5,000,000 and 4,000,000 to write, 3,000,000 are free and 2,000,000 go now.
        const int free = m_FifoSize - load;
        int chunk = 0;
        if (left <= free)
            chunk = left;
        else if (m_FifoSize / 4 <= free)
            chunk = m_FifoSize / 4;
        if (chunk <= 0)
        {
            XpUtil::Sleep(1);
            continue;
        }
        const NURVO_RESULT written = WriteAsiChunk(buffer + (numBytes - left), chunk);
        if (written >= 4096)
            return written;
        left -= chunk;
    }
    return NURVO_OK;
}

NURVO_RESULT FrmBufOutpChannel::SendBounce(bool all)
{
    // The DMA takes multiples of 64: of 1000 bytes 960 are sent and 40 move to the front. Unless
    // all is set, nothing is sent below 0x40000 bytes, which keeps transfers large.
    const int bytes = m_BounceCount / 64 * 64;
    if (bytes == 0 || (!all && m_BounceCount <= 0x3FFFF))
        return NURVO_OK;
    IOrbHal* orb = dynamic_cast<IOrbHal*>(m_pHal);
    if (orb == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    KyMatrixMemTrSetup setup = FrmBufRing::FifoSetup(6);
    int length = bytes;
    const NURVO_RESULT result = orb->HdMatrixWrite(reinterpret_cast<char*>(m_pBounce), length, setup);
    if (result >= 4096)
        return result;
    std::memmove(m_pBounce, m_pBounce + bytes, static_cast<size_t>(m_BounceCount - bytes));
    m_BounceCount -= bytes;
    return NURVO_OK;
}

NURVO_RESULT FrmBufOutpChannel::WriteAsiChunk(const char* buffer, int numBytes)
{
    if (m_pBounce == nullptr)
        return NURVO_E_IDLE;
    const int mode = m_TxMode & 0x1F;
    const unsigned char* in = reinterpret_cast<const unsigned char*>(buffer);
    int pos = 0;
    // Mode 23 passes the bytes on as they are, without looking for packets.
    if (mode == 23)
    {
        while (pos < numBytes)
        {
            const int take = std::min(numBytes - pos, BounceBytes - m_BounceCount);
            std::memcpy(m_pBounce + m_BounceCount, in + pos, static_cast<size_t>(take));
            m_BounceCount += take;
            pos += take;
            const NURVO_RESULT result = SendBounce(true);
            if (result >= 4096)
                return result;
        }
        return NURVO_OK;
    }
    // m_PacketLeft survives between calls, so a packet may be split over several writes. Positive
    // counts bytes still to copy, 0 means looking for a packet start, negative counts bytes to
    // skip.
    const int packet = mode == 19 ? 204 : 188;
    while (pos < numBytes)
    {
        if (m_PacketLeft < 0)
        {
            const int skip = std::min(-m_PacketLeft, numBytes - pos);
            pos += skip;
            m_PacketLeft += skip;
            continue;
        }
        if (m_PacketLeft == 0)
        {
            // Drops everything up to the next sync byte 0x47.
            while (pos < numBytes && in[pos] != 0x47)
                ++pos;
            if (pos == numBytes)
                break;
            m_PacketLeft = packet;
        }
        // The count is below 0x40000 here, as SendBounce has emptied a fuller buffer, so at least
        // one byte is taken. Mode 20 may add 16 more, which BounceBytes has to allow for.
        const int take = std::min({m_PacketLeft, numBytes - pos, 0x40000 - m_BounceCount});
        std::memcpy(m_pBounce + m_BounceCount, in + pos, static_cast<size_t>(take));
        m_BounceCount += take;
        pos += take;
        m_PacketLeft -= take;
        if (m_PacketLeft == 0)
        {
            // Mode 21 sends 188 bytes of each packet and skips the 16 that follow. Mode 20 extends
            // each packet of 188 bytes with 16 zeros to 204.
            if (mode == 21)
                m_PacketLeft = -16;
            else if (mode == 20)
            {
                std::memset(m_pBounce + m_BounceCount, 0, 16);
                m_BounceCount += 16;
            }
        }
        const NURVO_RESULT result = SendBounce(false);
        if (result >= 4096)
            return result;
    }
    // Sends what has gathered at the end of the chunk; a rest of under 64 bytes waits for the next
    // write.
    return SendBounce(true);
}
