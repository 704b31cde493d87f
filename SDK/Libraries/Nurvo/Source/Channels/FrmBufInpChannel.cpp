/*
 * Receives either a transport stream or SDI frames on one port; IsAsi picks the path in most
 * methods. For SDI, InitInpChannel or SetIoConfig leads through EnterOperation to SetRxMode, which
 * sizes the ring, and SetRxControl(1) then starts ReceiveLoop, which fills the ring that Read
 * empties. For ASI there is no thread: Read fetches from the card's FIFO by DMA and keeps surplus
 * bytes in m_Bounce. m_pLock serialises control, load and read calls and is taken again by nested
 * calls, so it has to be recursive; the receive thread runs without it. Results of 4096 and above
 * are failures.
 */
#include "Channels/FrmBufInpChannel.h"

#include "Channels/ChannelCodes.h"
#include "Channels/ChannelFactory.h"
#include "Device/IDevice.h"
#include "Hal/OrbHal.h"
#include "Matrix/FrameBufImpl.h"
#include "Matrix/HdSdiUtil.h"
#include "Xp/Xp.h"
#include "Xp/XpUtil.h"

#include <algorithm>
#include <cstring>

using namespace ChannelCodes;

namespace {

constexpr int AsiDefaultMode = 17;
constexpr int SdiDefaultMode = 0x5100;
constexpr int FrameBufRxMode = 0x10002;
constexpr int OverflowFlag = 2;

// Looks at the low five bits only, so higher bits do not matter: 17 to 20 and 25 pass, while
// 0x5100 has low bits of 0 and is refused.
bool IsAsiMode(int mode)
{
    const int low = mode & 0x1F;
    return (low >= 17 && low <= 20) || low == 25;
}

// Needs a format that SdiModeFormat knows and both bits of 0x3000000 clear.
bool IsSdiRxMode(int mode) { return FrmBufRing::SdiModeFormat(mode) > 0 && (mode & 0x3000000) == 0; }

} // namespace

FrmBufInpChannel::FrmBufInpChannel(int port) : NonIpInpChannel(port), m_pLock(Xp::Instance()->NewCritSec())
{
    // A constructor has no result to return, so a lock that could not be made is reported later by
    // InitInpChannel.
    if (m_pLock != nullptr)
        m_pLock->Init();
}

FrmBufInpChannel::~FrmBufInpChannel()
{
    // The receive thread uses the frame buffer, the ring and the stop event, so it has to end
    // before any of them goes.
    StopThread();
    m_RxControl = 0;
    m_pFrameBuf.reset();
    if (m_pLock != nullptr)
        m_pLock->Close();
    delete m_pLock;
}

//-----------------------------------------------------------------------------
// Setting up

NURVO_RESULT FrmBufInpChannel::AttachFrameBuffer()
{
    // Drops an earlier frame buffer first. If the attach or the receive mode fails, m_pFrameBuf
    // ends up null, which other methods report as not attached.
    m_pFrameBuf.reset(new FrameBufImpl(nullptr));
    NURVO_RESULT result = m_pFrameBuf->AttachToInput(m_pDevice, m_Port + 1, true);
    if (result < 4096)
    {
        long long frame = -1;
        result = m_pFrameBuf->SetRxMode(FrameBufRxMode, frame);
    }
    if (result >= 4096)
        m_pFrameBuf.reset();
    return result;
}

NURVO_RESULT FrmBufInpChannel::EnterOperation(bool asi)
{
    // Chooses the mode number only. Both callers go on to SetRxMode(m_RxMode), which sends it to
    // the card or sizes the ring.
    if (asi)
    {
        m_RxMode = AsiDefaultMode;
        // Bytes left over from earlier ASI reading must not turn up in the new stream.
        m_BounceCount = 0;
        return NURVO_OK;
    }
    m_RxMode = SdiDefaultMode;
    return AttachFrameBuffer();
}

NURVO_RESULT FrmBufInpChannel::InitInpChannel(IDevice* device, bool exclusive)
{
    if (!exclusive)
        return NURVO_E_EXCL_MANDATORY;
    if (m_pLock == nullptr)
        return NURVO_E_OUT_OF_MEM;
    NURVO_RESULT result = NonIpInpChannel::InitInpChannel(device, true);
    if (result >= 4096)
        return result;
    CritSecAutoLock lock(m_pLock);
    m_Overflow = m_OverflowLatched = false;
    // SetRxMode refuses an SDI mode unless this is 0, so it is cleared before the call at the end.
    m_RxControl = 0;
    result = EnterOperation(IsAsi());
    if (result >= 4096)
        return result;
    uint16_t align = 0;
    // The property is divided by 8: a value of 512 gives 64. A failed query or a value below 8
    // falls back to 32. ReadAsi limits the result to 64.
    m_DmaAlign = device->PropertyGetUInt16("DMA_MEM_ALIGNMENT", m_Port, align) < 4096 && align >= 8 ? align / 8 : 32;
    return SetRxMode(m_RxMode);
}

NURVO_RESULT FrmBufInpChannel::SetIoConfig(int group, int value, int subValue, long long parXtra0,
                                           long long parXtra1)
{
    if (m_RxControl != 0)
        return NURVO_E_NOT_IDLE;
    // Worked out before the change, because IsAsi may answer for the new standard afterwards. True
    // only if the port neither was ASI nor becomes ASI.
    const bool sdi = !IsAsi() && !(group == GROUP_IOSTD && value == VALUE_ASI);
    // The helper gets two callbacks: one stores the setting through the base class, the other
    // switches between ASI and SDI operation.
    const NURVO_RESULT result = FrmBufRing::SetIoConfig(
        IsAsi(), m_Port, m_pFrameBuf, group, value, subValue, parXtra0, parXtra1,
        [&] { return NonIpInpChannel::SetIoConfig(group, value, subValue, parXtra0, parXtra1); },
        [&](bool asi) { return EnterOperation(asi); });
    if (result >= 4096)
        return result;
    if (sdi && (group == GROUP_IODIR || group == GROUP_IOSTD))
        m_IoConfig[group] = ChannelIoConfig(m_Port, group, value, subValue, parXtra0, parXtra1);
    // The mode is applied again after a change: for SDI the frame size may differ, so the ring is
    // allocated anew; for ASI the card is given the mode.
    return SetRxMode(m_RxMode);
}

NURVO_RESULT FrmBufInpChannel::SetRxMode(int mode)
{
    if (IsAsi())
    {
        if (!IsAsiMode(mode))
            return NURVO_E_INVALID_MODE;
        IOrbHal* orb = dynamic_cast<IOrbHal*>(m_pHal);
        const NURVO_RESULT result = orb != nullptr ? orb->HdRxModeTsSet(mode) : NURVO_E_NOT_SUPPORTED;
        if (result >= 4096)
            return result;
        // Kept only after the card has accepted the mode, so a failure leaves the old one in
        // place.
        m_RxMode = mode;
        return NURVO_OK;
    }
    if (!IsSdiRxMode(mode))
        return NURVO_E_INVALID_MODE;
    // The ring the receive thread fills stays while it runs.
    if (m_RxControl != 0)
        return NURVO_E_NOT_IDLE;
    m_RxMode = mode;
    m_DataFormat = FrmBufRing::SdiModeFormat(mode);
    return ResizeFifo();
}

NURVO_RESULT FrmBufInpChannel::ResizeFifo()
{
    // The frame length follows from the video standard, so without a valid one there is nothing to
    // size the ring by.
    if (!m_pFrameBuf || !m_pFrameBuf->FrameProps().IsValid())
        return NURVO_E_INVALID_VIDSTD;
    const int64_t symbols = m_pFrameBuf->FrameProps().FrameNumSymbols();
    const int64_t frame = FrmBufRing::FrameBytes(symbols, m_DataFormat);
    // FrameBytes is what Read delivers per frame, SlotBytes the room a frame takes in the ring.
    // Read skips the difference at each frame end.
    if (!m_Ring.Allocate(m_RequestedSize, frame, FrmBufRing::SlotBytes(symbols, m_DataFormat)))
        return NURVO_E_OUT_OF_MEM;
    // The next Read starts at a frame boundary.
    m_FrameLeft = frame;
    return NURVO_OK;
}

NURVO_RESULT FrmBufInpChannel::GetRxMode(int& mode)
{
    if (IsAsi())
    {
        // In ASI operation the card's own mode replaces the stored one, which GetTsRateBps also
        // evaluates.
        IOrbHal* orb = dynamic_cast<IOrbHal*>(m_pHal);
        const NURVO_RESULT result = orb != nullptr ? orb->HdRxModeTsGet(m_RxMode) : NURVO_E_NOT_SUPPORTED;
        if (result >= 4096)
            return result;
    }
    mode = m_RxMode;
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Receive control and the receive thread

NURVO_RESULT FrmBufInpChannel::GetRxControl(int& control)
{
    CritSecAutoLock lock(m_pLock);
    control = m_RxControl;
    return NURVO_OK;
}

NURVO_RESULT FrmBufInpChannel::SetRxControl(int control)
{
    // The lock is held while StopThread waits for the receive thread. That works because
    // ReceiveLoop and ReceiveFrame do not take m_pLock; if they did, stopping could deadlock.
    CritSecAutoLock lock(m_pLock);
    if (IsAsi())
    {
        IOrbHal* orb = dynamic_cast<IOrbHal*>(m_pHal);
        const NURVO_RESULT result = orb != nullptr ? orb->HdAsiRxCtrlSet(control) : NURVO_E_NOT_SUPPORTED;
        if (result >= 4096)
            return result;
        m_RxControl = control;
        return NURVO_OK;
    }
    // For SDI only the steps from 0 to 1 and from 1 to 0 act; other requests return OK and change
    // nothing. m_RxControl becomes 1 after the thread exists, so a failed start leaves the channel
    // idle.
    if (m_RxControl == 0 && control == 1)
    {
        const NURVO_RESULT result = StartThread();
        if (result >= 4096)
            return result;
        m_RxControl = 1;
    }
    else if (m_RxControl == 1 && control == 0)
    {
        StopThread();
        m_RxControl = 0;
    }
    return NURVO_OK;
}

NURVO_RESULT FrmBufInpChannel::StartThread()
{
    if (!m_pFrameBuf || !m_Ring.IsAllocated())
        return NURVO_E_NOT_ATTACHED;
    m_pThread = Xp::Instance()->NewThread();
    m_pStop = Xp::Instance()->NewEvent();
    NURVO_RESULT result = m_pThread == nullptr || m_pStop == nullptr ? NURVO_E_OUT_OF_MEM : NURVO_OK;
    // The stop event has to be ready before the thread is created, since ReceiveLoop polls it from
    // its first pass.
    if (result < 4096 && m_pStop->Init(true) >= 4096)
        result = NURVO_E_INTERNAL;
    if (result < 4096 && m_pThread->Create(&FrmBufInpChannel::ThreadEntry, this) >= 4096)
        result = NURVO_E_INTERNAL;
    // With both pointers back at null, StopThread has nothing to do and a new start can be tried.
    if (result >= 4096)
    {
        delete m_pThread;
        delete m_pStop;
        m_pThread = nullptr;
        m_pStop = nullptr;
    }
    return result;
}

void FrmBufInpChannel::StopThread()
{
    if (m_pThread == nullptr)
        return;
    // Signal, wait, then close and delete: the loop reads m_pStop until it returns.
    m_pStop->Set();
    m_pThread->WaitFinished();
    m_pThread->Close();
    m_pStop->Close();
    delete m_pThread;
    delete m_pStop;
    m_pThread = nullptr;
    m_pStop = nullptr;
}

void FrmBufInpChannel::ThreadEntry(void* self) { static_cast<FrmBufInpChannel*>(self)->ReceiveLoop(); }

bool FrmBufInpChannel::ReceiveFrame(long long frame)
{
    // The slot must be free in one piece, because ReadSdiLines fills it through a single pointer
    // and cannot wrap around the ring's end.
    const int64_t slot = m_Ring.SlotLength();
    if (m_Ring.Free4() < slot || m_Ring.ContiguousFree() < slot)
        return false;
    int size = static_cast<int>(std::min<int64_t>(m_Ring.ContiguousFree(), slot));
    unsigned char* at = m_Ring.Data() + m_Ring.WritePos();
    m_pFrameBuf->ReadSdiLines(frame, at, size, m_DataFormat);
    const KyVideoStandard vidStd = m_pFrameBuf->FrameProps().m_VidStd;
    // A frame the card could not deliver whole is dropped.
    if (HdSdiUtil::CheckFrameSync(at, size, vidStd, m_DataFormat) == NURVO_OK)
        m_Ring.AdvanceWrite(slot);
    // True for a dropped frame too, so that the loop moves on. Without AdvanceWrite the next frame
    // overwrites the dropped one.
    return true;
}

void FrmBufInpChannel::ReceiveLoop()
{
    IXpThread* self = m_pThread;
    if (self != nullptr)
        self->SetPriority(THREAD_PRIO_ABOVE_NORMAL);
    m_pFrameBuf->Start(true, -1, 0, 0, 0);
    long long first = -1, last = -1, next = -1;
    // A result below 4096 means that the stop event is set; the timeout of 0 makes this a poll.
    while (m_pStop->WaitTimeout(0) >= 4096)
    {
        if (m_pFrameBuf->WaitFrame(first, last) >= 4096)
        {
            XpUtil::Sleep(1);
            continue;
        }
        // Limits the backlog to five frames: first 10 and last 20 become first 15, so a loop still
        // at frame 12 counts as fallen behind.
        if (first + 5 < last)
            first = last - 5;
        // Frames complete before the start are not delivered.
        if (next == -1)
            next = last;
        // The loop is ahead of the card. Only a range with last below first counts as overflow
        // here; otherwise the live flag is cleared and the loop returns to last.
        if (next > last)
        {
            if (last < first)
                m_Overflow = m_OverflowLatched = true;
            else
                m_Overflow = false;
            next = last;
            continue;
        }
        if (first > next)
        {
            // The reader fell behind the card's ring.
            m_Overflow = m_OverflowLatched = true;
            // Skips everything up to last instead of working through frames that may be gone.
            next = last;
            continue;
        }
        m_Overflow = false;
        // Frame last is left for a later pass: with next 12 and last 15, frames 12, 13 and 14 are
        // copied and next ends at 15.
        for (; next < last && m_pStop->WaitTimeout(0) >= 4096; ++next)
        {
            if (!ReceiveFrame(next))
            {
                // next stays on the frame that found no room, so it is tried again until it drops
                // below first.
                m_Overflow = m_OverflowLatched = true;
                break;
            }
        }
    }
    m_pFrameBuf->Start(false, -1, 0, 0, 0);
}

//-----------------------------------------------------------------------------
// Reading

NURVO_RESULT FrmBufInpChannel::GetFifoLoad(int& load)
{
    CritSecAutoLock lock(m_pLock);
    if (IsAsi())
    {
        IOrbHal* orb = dynamic_cast<IOrbHal*>(m_pHal);
        const NURVO_RESULT result = orb != nullptr ? orb->HdFifoLoadGet(load) : NURVO_E_NOT_SUPPORTED;
        // Bytes in the bounce buffer have left the card's FIFO but are still to be read.
        if (result < 4096)
            load += m_BounceCount;
        return result;
    }
    // Reports 0 once stopped, although Read can still take what is left in the ring.
    load = m_RxControl == 0 ? 0 : static_cast<int>(m_Ring.DataBytes());
    return NURVO_OK;
}

NURVO_RESULT FrmBufInpChannel::Read(char* buffer, int numBytes)
{
    if (buffer == nullptr)
        return NURVO_E_INVALID_BUF;
    if (numBytes < 0)
        return NURVO_E_INVALID_SIZE;
    if (numBytes == 0)
        return NURVO_OK;
    CritSecAutoLock lock(m_pLock);
    if (IsAsi())
        return ReadAsi(buffer, numBytes);
    if (!m_Ring.IsAllocated())
        return NURVO_E_NOT_ATTACHED;
    int64_t done = 0;
    while (done < numBytes)
    {
        // A pass ends at the frame end at the latest. ReceiveFrame stores each frame in one piece,
        // so one memcpy is enough.
        const int64_t n = std::min<int64_t>(numBytes - done, m_FrameLeft);
        while (m_Ring.InUse() < n)
        {
            // Nothing arrives without the receive thread.
            if (m_RxControl == 0)
                return NURVO_E_IDLE;
            XpUtil::Sleep(1);
        }
        std::memcpy(buffer + done, m_Ring.Data() + m_Ring.ReadPos(), static_cast<size_t>(n));
        m_Ring.AdvanceRead(n);
        done += n;
        m_FrameLeft -= n;
        if (m_FrameLeft == 0)
        {
            // Steps over the padding. If a 1000 byte frame had a 1024 byte slot, a read of 1500
            // would copy 1000, skip 24, copy 500 and leave m_FrameLeft at 500.
            m_Ring.AdvanceRead(m_Ring.SlotLength() - m_Ring.FrameLength());
            m_FrameLeft = m_Ring.FrameLength();
        }
    }
    return NURVO_OK;
}

NURVO_RESULT FrmBufInpChannel::AsiDma(char* buffer, int size)
{
    IOrbHal* orb = dynamic_cast<IOrbHal*>(m_pHal);
    if (orb == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    KyMatrixMemTrSetup setup = FrmBufRing::FifoSetup(5);
    int length = size;
    return orb->HdMatrixRead(buffer, length, setup);
}

NURVO_RESULT FrmBufInpChannel::ReadAsi(char* buffer, int numBytes)
{
    int load = 0;
    NURVO_RESULT result = GetFifoLoad(load);
    if (result >= 4096)
        return result;
    // Unlike the SDI path this does not wait for data; a request above the load is refused whole.
    if (numBytes > load)
        return NURVO_E_INVALID_SIZE;
    // Older bytes come first. If anything is still wanted afterwards, the bounce buffer is empty
    // and can be refilled below.
    int done = std::min(numBytes, m_BounceCount);
    std::memcpy(buffer, m_Bounce + m_BounceStart, static_cast<size_t>(done));
    m_BounceStart += done;
    m_BounceCount -= done;
    if (m_BounceCount == 0)
        m_BounceStart = 0;
    const int align = std::max(1, std::min(m_DmaAlign, 64));
    int left = numBytes - done;
    if (left > 0)
    {
        char* dst = buffer + done;
        // DMA goes to an aligned address in whole blocks of 64. Example with align 32: 190 bytes
        // wanted at an address 20 past a boundary give head 12 and body 128, so 62 bytes remain.
        const int misaligned = static_cast<int>(reinterpret_cast<uintptr_t>(dst) % static_cast<uintptr_t>(align));
        const int head = misaligned == 0 ? 0 : std::min(left, align - misaligned);
        const int body = (left - head) / 64 * 64;
        if (body >= 64)
        {
            // Read to the next aligned address, then moved down over the head.
            result = AsiDma(dst + head, body);
            if (result >= 4096)
                return result;
            // The body was read head bytes too far up. It still fits, as head + body is at most
            // left.
            if (head > 0)
                std::memmove(dst, dst + head, static_cast<size_t>(body));
            done += body;
            left -= body;
        }
    }
    while (left > 0)
    {
        // The rest through the bounce buffer; what is not wanted stays.
        const int size = left <= 64 ? 64 : 128;
        result = AsiDma(reinterpret_cast<char*>(m_Bounce), size);
        if (result >= 4096)
            return result;
        const int take = std::min(left, size);
        std::memcpy(buffer + done, m_Bounce, static_cast<size_t>(take));
        done += take;
        left -= take;
        m_BounceStart = take;
        m_BounceCount = size - take;
    }
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Flags, status and frames

NURVO_RESULT FrmBufInpChannel::ClearFlags(int flags)
{
    if (IsAsi())
        return m_pHal != nullptr ? m_pHal->RxClearFlags(flags) : NURVO_E_NOT_SUPPORTED;
    if (!m_pFrameBuf)
        return NURVO_E_NOT_ATTACHED;
    const NURVO_RESULT result = m_pFrameBuf->ClearFlags(flags);
    if (result >= 4096)
        return result;
    // The frame buffer does not know of overflows of the host ring; their latch is kept and
    // cleared here.
    if ((flags & OverflowFlag) != 0)
        m_OverflowLatched = false;
    return NURVO_OK;
}

NURVO_RESULT FrmBufInpChannel::GetFlags(int& status, int& latched)
{
    if (IsAsi())
        return m_pHal != nullptr ? m_pHal->RxFlagsGet(status, latched) : NURVO_E_NOT_SUPPORTED;
    if (!m_pFrameBuf)
        return NURVO_E_NOT_ATTACHED;
    const NURVO_RESULT result = m_pFrameBuf->GetFlags(status, latched);
    if (result >= 4096)
        return result;
    // Adds the receive loop's overflow to the flags the frame buffer reports itself.
    if (m_Overflow)
        status |= OverflowFlag;
    if (m_OverflowLatched)
        latched |= OverflowFlag;
    return NURVO_OK;
}

NURVO_RESULT FrmBufInpChannel::Reset(int)
{
    // SetRxControl takes the lock a second time. The thread has to stop before the ring is
    // cleared, since it writes there without the lock.
    CritSecAutoLock lock(m_pLock);
    if (m_RxControl != 0)
    {
        const NURVO_RESULT result = SetRxControl(0);
        if (result >= 4096)
            return result;
    }
    // ClearFlags fails for SDI without a frame buffer, which must not keep the rest from being
    // reset. The argument -1 selects all flags.
    if (IsAsi() || m_pFrameBuf)
    {
        const NURVO_RESULT result = ClearFlags(-1);
        if (result >= 4096)
            return result;
    }
    m_Overflow = m_OverflowLatched = false;
    m_BounceCount = m_BounceStart = 0;
    m_Ring.Clear();
    m_FrameLeft = m_Ring.FrameLength();
    return NURVO_OK;
}

NURVO_RESULT FrmBufInpChannel::DetectIoStd(int& value, int& subValue)
{
    return m_pFrameBuf ? m_pFrameBuf->DetectIoStd(value, subValue) : NURVO_E_NOT_ATTACHED;
}

NURVO_RESULT FrmBufInpChannel::SetLoopBackMode(int mode) { return mode == 0 ? NURVO_OK : NURVO_E_NOT_SUPPORTED; }

NURVO_RESULT FrmBufInpChannel::Equalise(int) { return NURVO_E_NOT_SUPPORTED; }

NURVO_RESULT FrmBufInpChannel::LedControl(int) { return NURVO_E_NOT_SUPPORTED; }

NURVO_RESULT FrmBufInpChannel::PolarityControl(int polarity)
{
    IOrbHal* orb = dynamic_cast<IOrbHal*>(m_pHal);
    return orb != nullptr ? orb->HdAsiInvertRxSet(polarity) : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT FrmBufInpChannel::FindFrame(unsigned int* frame, unsigned int*, int& count, bool& found)
{
    if ((m_RxMode & 0x1000) == 0 || IsAsi())
        return NURVO_E_NOT_SDI_MODE;
    if (frame == nullptr || count < 0)
        return NURVO_E_INVALID_BUF;
    const KyVideoStandard vidStd = m_pFrameBuf->FrameProps().m_VidStd;
    // Checks the data the caller has already read; count is in 32-bit words, hence the factor 4.
    found = HdSdiUtil::CheckFrameSync(reinterpret_cast<const unsigned char*>(frame), count * 4, vidStd,
                                      m_DataFormat) == NURVO_OK;
    // When the sync is lost the FIFO is emptied and reception switched on, so that reading can
    // begin again at a frame start. The result is still OK; found tells the caller.
    if (!found)
    {
        ClearFifo();
        SetRxControl(1);
        count = 0;
    }
    return NURVO_OK;
}

NURVO_RESULT FrmBufInpChannel::GetFrame(unsigned int*, int& count, bool& found)
{
    if ((m_RxMode & 0x1000) == 0 || IsAsi())
        return NURVO_E_NOT_SDI_MODE;
    if (static_cast<int64_t>(count) * 4 < m_Ring.FrameLength())
        return NURVO_E_BUF_TOO_SMALL;
    found = false;
    count = static_cast<int>(m_Ring.FrameLength() / 4);
    return NURVO_OK;
}

NURVO_RESULT FrmBufInpChannel::GetMaxFifoSize(int& size)
{
    if (IsAsi())
    {
        IOrbHal* orb = dynamic_cast<IOrbHal*>(m_pHal);
        return orb != nullptr ? orb->HdFifoSizeMaxGet(size) : NURVO_E_NOT_SUPPORTED;
    }
    size = MaxFifoBytes;
    return NURVO_OK;
}

NURVO_RESULT FrmBufInpChannel::GetStatus(int& packetSize, int& numInv, int& clkDet, int& asiLock, int& rateOk,
                                         int& asiInv)
{
    // In this method -1 stands for a value that is not available.
    numInv = rateOk = -1;
    IOrbHal* orb = dynamic_cast<IOrbHal*>(m_pHal);
    const bool hasClkDet = m_Category == 0 && orb != nullptr;
    clkDet = -1;
    if (hasClkDet)
    {
        const NURVO_RESULT result = orb->HdRxClkDetGet(clkDet);
        if (result >= 4096)
            return result;
    }
    if (IsAsi())
    {
        if (orb == nullptr)
            return NURVO_E_NOT_SUPPORTED;
        NURVO_RESULT result = orb->HdAsiRxPacketSizeGet(packetSize);
        if (result < 4096)
            result = orb->HdRxLockGet(asiLock);
        if (result < 4096)
            result = orb->HdAsiRxInvGet(asiInv);
        return result;
    }
    asiLock = asiInv = -1;
    packetSize = -1;
    int value = -1, subValue = -1;
    KyVideoStandard vidStd;
    // A signal that is not recognised is no error: packetSize stays -1. If it is recognised,
    // packetSize carries the video standard, and clkDet becomes 1 where the card offers no clock
    // detection.
    if (DetectIoStd(value, subValue) < 4096 && NurvoIoStd2VidStd(value, subValue, vidStd) < 4096)
    {
        packetSize = vidStd.m_VidStd;
        if (!hasClkDet)
            clkDet = 1;
    }
    return NURVO_OK;
}

NURVO_RESULT FrmBufInpChannel::GetTsRateBps(int& rate)
{
    if (!IsAsi())
        return NURVO_E_NOT_SUPPORTED;
    IOrbHal* orb = dynamic_cast<IOrbHal*>(m_pHal);
    if (orb == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    NURVO_RESULT result = orb->HdRxTsRateBpsGet(rate);
    // Mode 20 returns the card's rate unscaled.
    if (result >= 4096 || (m_RxMode & 0x1F) == 20)
        return result;
    int size = 0;
    result = orb->HdAsiRxPacketSizeGet(size);
    // Packet size code 3 converts to a rate of 188 byte packets: 40,800,000 becomes 37,600,000.
    // The product exceeds 32 bits, hence the 64-bit step.
    if (result < 4096 && size == 3)
        rate = static_cast<int>(static_cast<int64_t>(rate) * 188 / 204);
    return result;
}

NURVO_RESULT FrmBufInpChannel::IsValidFrameMode(bool& valid, int& unit)
{
    if ((m_RxMode & 0x1000) == 0 || IsAsi())
        return NURVO_E_NOT_SDI_MODE;
    valid = false;
    if ((m_RxMode & 0x2000) != 0)
        return NURVO_E_INTERNAL;
    int value = -1, subValue = -1;
    // Without a detected standard the call still succeeds, with valid false and unit untouched.
    if (DetectIoStd(value, subValue) < 4096)
    {
        unit = 0x1100;
        valid = true;
    }
    return NURVO_OK;
}

NURVO_RESULT FrmBufInpChannel::GetStatistics(int count, KyStatistic* statistics)
{
    if (IsAsi() || !m_pFrameBuf)
        return NURVO_E_NOT_SUPPORTED;
    return m_pFrameBuf->GetStatistics(count, statistics);
}
