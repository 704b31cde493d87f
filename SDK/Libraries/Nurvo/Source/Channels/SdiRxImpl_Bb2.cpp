// SDI receive engine of block-based ASI/SDI inputs.
#include "Channels/SdiRxImpl_Bb2.h"

#include "Channels/ChannelCodes.h"
#include "Channels/ChannelFactory.h"
#include "Channels/SdiMatrixRow.h"
#include "Proxies/KyAf.h"
#include "Proxies/KyProxySdiRx.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace ChannelCodes;

namespace {

constexpr int GroupIoDownScale = 2;
constexpr int ValueScale12gTo3g = 92;
constexpr int CapScale12gTo3g = 144;
// SetRxControl moves only between these two states; any other value is refused with
// NURVO_E_INVALID_ARG.
constexpr int RxIdle = 0;
constexpr int RxReceive = 1;
constexpr int FlagOverflow = 2;

} // namespace

SdiRxImpl_Bb2::SdiRxImpl_Bb2(IDevice* device, int port, KyProxyCORE* core)
    : AsiSdiRxImpl_Bb2(device, port, core)
{
}

// With exclusive access the change to idle goes through RxReceive2Idle, which also makes a waiting
// reader give up. The ring is freed last because OnNewFrame copies into it.
SdiRxImpl_Bb2::~SdiRxImpl_Bb2()
{
    if (m_ExclAccess)
    {
        SetRxControl(RxIdle);
        m_MxProcess.Reset();
    }
    DeleteAf();
    m_MxProcess.Stop();
    FreeFifo();
}

// m_pSdiRx was obtained from m_pAf, so both are cleared together and no pointer to the deleted
// object stays behind. Calling it again does nothing, as deleting null has no effect.
void SdiRxImpl_Bb2::DeleteAf()
{
    delete m_pAf;
    m_pAf = nullptr;
    m_pSdiRx = nullptr;
}

NURVO_RESULT SdiRxImpl_Bb2::InitInpChannel(bool exclusive)
{
    m_RxCtrl = RxIdle;
    // 0x5100 is 0x1100 plus bit 0x4000, which SetRxMode maps to the 10-bit values set below; the
    // mode and those three values have to agree.
    m_RxMode = 0x5100;
    m_FifoSizeReq = FifoSizeDefault;
    m_FrameBytesLeft = 0;
    m_FrameSize = 0;
    m_SdiFormat = 64;
    m_DataFormat = 1;
    m_BitsPerSymbol = 10;
    DeleteAf();
    m_pAf = new KyAf;
    NURVO_RESULT result = m_pAf->Init(KY_AF_ASISDIRX, std::string(), m_pDevice->GetProxyCore(), m_Port);
    // Results of 4096 and above are failures; lower ones let the sequence go on.
    if (result < 4096)
        result = m_pAf->GetPal(m_pSdiRx);
    if (result >= 4096)
    {
        DeleteAf();
        return result;
    }
    // A non-exclusive channel stops here: it has the receiver object for detection and status,
    // while the operations that change reception return NURVO_E_EXCL_ACCESS_REQD.
    m_ExclAccess = exclusive;
    if (!exclusive)
        return NURVO_OK;
    ClearFlags(-1);
    m_Scale12gTo3g = false;
    if (HasCap(m_pDevice->PortCaps(m_Port), CapScale12gTo3g))
    {
        int value = -1;
        result = m_pDevice->GetIoConfig(m_Port, GroupIoDownScale, value);
        // A failed query leaves the setting false, and its result then makes the whole
        // initialisation fail below.
        if (result < 4096)
            m_Scale12gTo3g = value == ValueScale12gTo3g;
    }
    if (result < 4096)
        result = SetRxMode(m_RxMode);
    if (result >= 4096)
    {
        DeleteAf();
        return result;
    }
    return NURVO_OK;
}

NURVO_RESULT SdiRxImpl_Bb2::SetIoConfig(KyIoConfig& config)
{
    if (!m_ExclAccess)
        return NURVO_E_EXCL_ACCESS_REQD;
    if (m_RxCtrl != RxIdle)
        return NURVO_E_NOT_IDLE;
    m_MxProcess.Reset();
    NURVO_RESULT result = m_pDevice->SetIoConfig(&config, 1);
    if (result >= 4096)
        return result;
    // Only an I/O-standard record replaces the kept one. After a change in another group the row
    // is attached again with the standard kept earlier.
    if (config.m_Group == GROUP_IOSTD)
        m_IoStdConfig = config;
    else if (config.m_Group == GroupIoDownScale)
        m_Scale12gTo3g = config.m_Value == ValueScale12gTo3g;
    return SdiMatrixRow::Attach(m_MxProcess, m_Row, m_pDevice, m_Port, m_IoStdConfig, true, OnNewFrameEntry, this);
}

NURVO_RESULT SdiRxImpl_Bb2::ConfigureTheMatrix()
{
    return SdiMatrixRow::Configure(m_MxProcess, m_Row, m_DataFormat);
}

NURVO_RESULT SdiRxImpl_Bb2::SetRxMode(int mode)
{
    if (!m_ExclAccess)
        return NURVO_E_EXCL_ACCESS_REQD;
    // Bits 8 to 12 must be exactly 0x1100 and bits 24 and 25 clear. The symbol-width bits lie
    // outside the first mask: 0x5100 & 0x1F00 gives 0x1100 and passes.
    if ((mode & 0x1F00) != 0x1100 || (mode & 0x3000000) != 0)
        return NURVO_E_INVALID_MODE;
    if (m_RxCtrl != RxIdle)
        return NURVO_E_NOT_IDLE;
    // Bit 0x4000 wins over 0x8000, and neither means 8-bit symbols. The three values must change
    // together: FindFrame uses the format, ConfigureTheMatrix the data format and RxIdle2Receive
    // the bits per symbol.
    if ((mode & 0x4000) != 0)
    {
        m_SdiFormat = 64;
        m_DataFormat = 1;
        m_BitsPerSymbol = 10;
    }
    else if ((mode & 0x8000) != 0)
    {
        m_SdiFormat = 128;
        m_DataFormat = 2;
        m_BitsPerSymbol = 16;
    }
    else
    {
        m_SdiFormat = 32;
        m_DataFormat = 0;
        m_BitsPerSymbol = 8;
    }
    m_RxMode = mode;
    return NURVO_OK;
}

NURVO_RESULT SdiRxImpl_Bb2::SetRxControl(int control)
{
    if (!m_ExclAccess)
        return NURVO_E_EXCL_ACCESS_REQD;
    if (control == m_RxCtrl)
        return NURVO_OK;
    NURVO_RESULT result = NURVO_OK;
    if (control == RxReceive && m_RxCtrl == RxIdle)
        result = RxIdle2Receive();
    else if (control == RxIdle && m_RxCtrl == RxReceive)
        result = RxReceive2Idle();
    else
        return NURVO_E_INVALID_ARG;
    // The state changes only after the transition succeeded, so a failed start leaves the engine
    // idle and a failed stop leaves it receiving.
    if (result < 4096)
        m_RxCtrl = control;
    return result;
}

// Geometry comes first because it sets m_FrameSize, from which the ring is built. Start comes last
// because frames may arrive from then on and need the ring and the configured row. A failure on
// the way frees the ring again.
NURVO_RESULT SdiRxImpl_Bb2::RxIdle2Receive()
{
    double frameRate = 0.0;
    NURVO_RESULT result = SdiMatrixRow::Geometry(m_IoStdConfig, m_BitsPerSymbol, m_PayloadSize, m_FrameSize, frameRate);
    if (result >= 4096)
        return result;
    result = ResizeRxFifo(m_FifoSizeReq);
    if (result < 4096)
        result = ConfigureTheMatrix();
    if (result < 4096)
    {
        m_NumFrames = 0;
        result = m_MxProcess.Start();
    }
    if (result >= 4096)
    {
        FreeFifo();
        return result;
    }
    return NURVO_OK;
}

NURVO_RESULT SdiRxImpl_Bb2::RxReceive2Idle()
{
    // A reader waiting for data gives up before the ring goes.
    m_Cancel = true;
    // Read holds this lock for its whole call, so getting it means that no reader is still copying
    // from the ring.
    std::lock_guard<std::mutex> reader(m_ReadLock);
    const NURVO_RESULT result = m_MxProcess.Stop();
    // When the stop fails, the ring is kept, since the callback may still write to it.
    if (result < 4096)
        FreeFifo();
    m_Cancel = false;
    return result;
}

NURVO_RESULT SdiRxImpl_Bb2::ResizeRxFifo(int size)
{
    FreeFifo();
    unsigned char* ring = nullptr;
    const NURVO_RESULT result = SdiMatrixRow::AllocRing(size, m_FrameSize, ring, m_FifoBufSize);
    if (result >= 4096)
        return result;
    m_pFifoBuf = ring;
    m_pFifoEnd = ring + m_FifoBufSize;
    m_pRead = ring;
    m_pWrite = ring;
    m_FrameBytesLeft = m_FrameSize;
    return NURVO_OK;
}

void SdiRxImpl_Bb2::FreeFifo()
{
    SdiMatrixRow::FreeRing(m_pFifoBuf, m_FifoBufSize);
    m_pFifoEnd = nullptr;
    m_pRead = nullptr;
    m_pWrite = nullptr;
}

// Counts the unread bytes, wrapping at the ring's end: with a ring of 1000 bytes, read at 800 and
// write at 200, the difference of -600 becomes 400. Equal pointers mean an empty ring, so the
// writer must never fill it completely. The acquire loads pair with the release stores in
// OnNewFrame and Read.
int SdiRxImpl_Bb2::Load() const
{
    const unsigned char* read = m_pRead.load(std::memory_order_acquire);
    const unsigned char* write = m_pWrite.load(std::memory_order_acquire);
    const long long load = write - read;
    return static_cast<int>(load < 0 ? load + m_FifoBufSize : load);
}

// The engine pointer is the one SetIoConfig passed as context when it attached the row.
void SdiRxImpl_Bb2::OnNewFrameEntry(KyMxData* data, void* engine)
{
    static_cast<SdiRxImpl_Bb2*>(engine)->OnNewFrame(data);
}

void SdiRxImpl_Bb2::OnNewFrame(KyMxData* data)
{
    const KyMxFrame* frame = SdiMatrixRow::RowFrame(data, m_Row);
    // Counts every callback, also those whose frame is dropped or has no raw data.
    ++m_NumFrames;
    if (frame == nullptr || !frame->m_RawDataValid || frame->m_RawData.m_pBuf == nullptr)
        return;
    // The 4 spare bytes keep a full ring from looking empty. With three slots of F bytes and two
    // of them unread, the room is F - 4, so the new frame is dropped until at least 4 more bytes
    // are read.
    const int room = m_FifoBufSize - Load() - 4;
    if (room < m_FrameSize)
    {
        // The new frame is lost and the unread ones stay. The status clears with the next frame
        // that fits; the latched flag stays until ClearFlags.
        m_Overflow = true;
        m_OverflowLatched = true;
        return;
    }
    m_Overflow = false;
    unsigned char* write = m_pWrite.load(std::memory_order_relaxed);
    const int copy = std::min({m_PayloadSize, room, frame->m_RawData.m_BufSize});
    // Frame slots never straddle the ring's end.
    std::memcpy(write, frame->m_RawData.m_pBuf, static_cast<size_t>(copy));
    // The rest of the slot is zeroed so that the reader doesn't get bytes of an earlier frame.
    std::memset(write + copy, 0, static_cast<size_t>(m_FrameSize - copy));
    write += m_FrameSize;
    if (write >= m_pFifoEnd)
        write = m_pFifoBuf;
    // Published last, so a reader that sees the new pointer also sees the copied bytes.
    m_pWrite.store(write, std::memory_order_release);
}

NURVO_RESULT SdiRxImpl_Bb2::Read(char* buffer, int numBytes)
{
    if (!m_ExclAccess)
        return NURVO_E_EXCL_ACCESS_REQD;
    if (buffer == nullptr)
        return NURVO_E_INVALID_BUF;
    if (numBytes < 0)
        return NURVO_E_INVALID_SIZE;
    std::lock_guard<std::mutex> reader(m_ReadLock);
    // The ring test also catches a reader that gets the lock after a stop has freed the ring but
    // before SetRxControl has stored the idle state.
    if (m_RxCtrl != RxReceive || m_pFifoBuf == nullptr || m_FrameSize <= 0)
        return NURVO_E_IDLE;
    while (numBytes > 0)
    {
        // A chunk ends at the frame's end at the latest, so it never crosses the ring's end and
        // one copy is enough. With 200 bytes left in the frame, a request for 500 is served as 200
        // and then 300. m_FrameBytesLeft carries the position over to the next call.
        const int chunk = std::min(numBytes, m_FrameBytesLeft);
        // Waiting for one chunk, not for the whole request, lets a request larger than the ring
        // succeed. Chunks copied before a cancellation are already consumed.
        while (Load() < chunk)
        {
            if (m_Cancel || Detaching())
                return NURVO_E_CANCELLED;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        unsigned char* read = m_pRead.load(std::memory_order_relaxed);
        std::memcpy(buffer, read, static_cast<size_t>(chunk));
        read += chunk;
        if (read >= m_pFifoEnd)
            read = m_pFifoBuf;
        m_pRead.store(read, std::memory_order_release);
        buffer += chunk;
        numBytes -= chunk;
        m_FrameBytesLeft -= chunk;
        if (m_FrameBytesLeft == 0)
            m_FrameBytesLeft = m_FrameSize;
    }
    return NURVO_OK;
}

// Copies no data: it checks that the buffer holds one frame slot and returns the slot's size in
// 32-bit words. A slot of 8000 bytes needs a count of at least 2000.
NURVO_RESULT SdiRxImpl_Bb2::GetFrame(unsigned int*, int& count, bool& found)
{
    if (static_cast<long long>(count) * 4 < m_FrameSize)
        return NURVO_E_BUF_TOO_SMALL;
    found = false;
    count = m_FrameSize / 4;
    return NURVO_OK;
}

NURVO_RESULT SdiRxImpl_Bb2::FindFrame(unsigned int* frame, unsigned int*, int& count, bool& found)
{
    // Packed 10-bit symbols may come most significant bit first.
    const int flags = m_SdiFormat == HdSdiUtil::FMT_10B && (m_RxMode & 0x10000) != 0 ? HdSdiUtil::FMT_10B_MSB
                                                                                     : m_SdiFormat;
    // The count is in 32-bit words, hence the factor 4. A failed check still returns NURVO_OK;
    // found being false and a count of 0 tell the caller.
    if (HdSdiUtil::CheckFrameSync(reinterpret_cast<const unsigned char*>(frame), count * 4,
                                  KyVideoStandard{m_IoStdConfig.m_SubValue, 0}, flags) == NURVO_OK)
    {
        found = true;
        return NURVO_OK;
    }
    // A lost frame alignment restarts reception with an empty ring.
    Reset(0);
    SetRxControl(RxReceive);
    found = false;
    count = 0;
    return NURVO_OK;
}

NURVO_RESULT SdiRxImpl_Bb2::GetFifoLoad(int& load)
{
    if (!m_ExclAccess)
        return NURVO_E_EXCL_ACCESS_REQD;
    load = m_RxCtrl == RxReceive && m_pFifoBuf != nullptr ? Load() : 0;
    return NURVO_OK;
}

NURVO_RESULT SdiRxImpl_Bb2::GetFlags(int& status, int& latched)
{
    status = m_Overflow ? FlagOverflow : 0;
    latched = m_OverflowLatched ? FlagOverflow : 0;
    return NURVO_OK;
}

// Only the latched flag is cleared; the current status follows the next frame.
NURVO_RESULT SdiRxImpl_Bb2::ClearFlags(int latched)
{
    if ((latched & FlagOverflow) != 0)
        m_OverflowLatched = false;
    return NURVO_OK;
}

NURVO_RESULT SdiRxImpl_Bb2::Reset(int mode)
{
    if (!m_ExclAccess)
        return NURVO_E_EXCL_ACCESS_REQD;
    // The cast turns negative modes into large values, so one comparison leaves just 0 and 1,
    // which are handled alike.
    if (static_cast<unsigned>(mode) > 1)
        return NURVO_E_INVALID_MODE;
    const NURVO_RESULT result = SetRxControl(RxIdle);
    if (result >= 4096)
        return result;
    ClearFlags(-1);
    m_pRead = m_pFifoBuf;
    m_pWrite = m_pFifoBuf;
    return NURVO_OK;
}

// Needs a successful InitInpChannel, which provides m_pSdiRx, but no exclusive access.
NURVO_RESULT SdiRxImpl_Bb2::DetectIoStd(int& value, int& subValue)
{
    KyDetVidStd detected;
    const NURVO_RESULT result = m_pSdiRx->DetectVidStd(detected, m_Scale12gTo3g);
    if (result >= 4096)
        return result;
    return NurvoVidStd2IoStd(detected.m_VidStd, detected.m_LinkStd, value, subValue);
}

NURVO_RESULT SdiRxImpl_Bb2::GetStatus(int& packetSize, int& numInv, int& clkDet, int& asiLock, int& rateOk,
                                      int& asiInv)
{
    // These four have no value here and are -1 even when a query fails. clkDet and packetSize are
    // written only on success, and packetSize carries the detected video standard.
    numInv = -1;
    asiLock = -1;
    rateOk = -1;
    asiInv = -1;
    KyProxySDIRX::SdiStatus status;
    NURVO_RESULT result = m_pSdiRx->GetSdiStatus(status);
    if (result >= 4096)
        return result;
    KyDetVidStd detected;
    result = m_pSdiRx->DetectVidStd(detected, m_Scale12gTo3g);
    if (result >= 4096)
        return result;
    clkDet = status.m_ClockDetect ? 1 : 0;
    packetSize = detected.m_VidStd.m_VidStd;
    return NURVO_OK;
}

NURVO_RESULT SdiRxImpl_Bb2::IsValidFrameMode(bool& valid, int& frameMode)
{
    if ((m_RxMode & 0x2000) != 0)
    {
        valid = false;
        return NURVO_E_INTERNAL;
    }
    int value = -1;
    int subValue = -1;
    // A failed detection is not an error of this call: it returns NURVO_OK with valid false and a
    // frame mode of -1.
    if (DetectIoStd(value, subValue) < 4096)
    {
        valid = true;
        frameMode = 0x1100;
    }
    else
    {
        valid = false;
        frameMode = -1;
    }
    return NURVO_OK;
}

NURVO_RESULT SdiRxImpl_Bb2::GetMaxFifoSize(int& size)
{
    size = FifoSizeDefault;
    return NURVO_OK;
}

NURVO_RESULT SdiRxImpl_Bb2::GetRxControl(int& control)
{
    if (!m_ExclAccess)
        return NURVO_E_EXCL_ACCESS_REQD;
    control = m_RxCtrl;
    return NURVO_OK;
}

NURVO_RESULT SdiRxImpl_Bb2::GetRxMode(int& mode)
{
    if (!m_ExclAccess)
        return NURVO_E_EXCL_ACCESS_REQD;
    mode = m_RxMode;
    return NURVO_OK;
}

NURVO_RESULT SdiRxImpl_Bb2::GetStatistics(int, KyStatistic*)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT SdiRxImpl_Bb2::PolarityControl(int polarity)
{
    // Changes no setting; 0 and 2 are merely accepted.
    return polarity == 0 || polarity == 2 ? NURVO_OK : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT SdiRxImpl_Bb2::InvalidateCachedSettings()
{
    return NURVO_OK;
}
