/*
 * Moves baseband frames from a hardware variant into a circular FIFO that the application drains.
 * SetRxControl starts and stops the flow; while reading is enabled, NextFrame tops up the frame
 * cache and recovers sync, and the variant stores what it wants with WriteDataIntoFifo.
 * AddDummyFrames fills counter gaps using the time stamps and a running symbol-rate mean. Read
 * advances one atomic offset and WriteDataIntoFifo the other, while m_FirstFrame marks the frame
 * after a start or a sync loss, which has no usable predecessor.
 */
#include "Channels/L3InpChannel.h"

#include "Util/Utility.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int DefaultSymRate = 27500000;
constexpr double MaxSymRate = 100000000.0;

} // namespace

// For example, 0xF0 gives stream type 3, single stream and CCM, with ISSYI and NPD off; matype2 is
// then ignored and the input stream is 0.
MaTypeFields::MaTypeFields(unsigned char matype1, unsigned char matype2)
    : m_StreamType(matype1 >> 6), m_SingleStream((matype1 & 0x20) != 0), m_Ccm((matype1 & 0x10) != 0),
      m_Issyi((matype1 & 0x08) != 0), m_Npd((matype1 & 0x04) != 0), m_InputStream(m_SingleStream ? 0 : matype2)
{
}

L3InpChannel::L3InpChannel(KyCaps caps) : m_PortCaps(caps), m_pFrameCache(new L3FrameCache)
{
    m_pFifo = static_cast<unsigned char*>(Utility::MallocAligned(4096, FifoSize));
    // After a failed allocation the size is 0, so WriteDataIntoFifo refuses every block with flag
    // 2 before it reaches the copy or the modulo by the size.
    m_FifoSize = m_pFifo != nullptr ? FifoSize : 0;
}

L3InpChannel::~L3InpChannel()
{
    DisableReading();
    Utility::FreeAligned(m_pFifo);
}

void L3InpChannel::Init(int headerOffset, bool fullFrame)
{
    m_HeaderOffset = headerOffset;
    m_pFrameCache->SetHeaderOffset(headerOffset);
    m_pFrameCache->SetFullFrame(fullFrame);
    std::memset(m_DummyFrame, 0, sizeof(m_DummyFrame));
    // The dummy frame is a 4-byte stamp, the 4-byte L3 header and a 10-byte baseband header left
    // at zero, 18 bytes in all; index 4 is therefore the sync byte, whatever headerOffset is.
    m_DummyFrame[4] = 0xB8;
}

void L3InpChannel::EnableReading()
{
    m_pFrameCache->Clear();
    m_FirstFrame = true;
    // Set last, so that a polling thread finds an empty cache and a fresh m_FirstFrame once
    // NextFrame starts to run.
    m_ReadingEnabled = true;
}

void L3InpChannel::DisableReading()
{
    m_ReadingEnabled = false;
}

int L3InpChannel::FifoLoad() const
{
    const int read = m_ReadOffset.load();
    const int write = m_WriteOffset.load();
    // Wrapped case: read at 8388600 and write at 8 give 8388608 - 8388592 = 16 bytes.
    return write >= read ? write - read : m_FifoSize - (read - write);
}

void L3InpChannel::EmptyFifo()
{
    m_ReadOffset = m_WriteOffset.load();
}

NURVO_RESULT L3InpChannel::GetMaxFifoSize(int& size)
{
    if (!m_Valid)
        return NURVO_E_INVALID_MODE;
    // Four bytes stay free, because a completely full FIFO would have equal offsets and look
    // empty.
    size = m_FifoSize - 4;
    return NURVO_OK;
}

NURVO_RESULT L3InpChannel::GetRxControl(int& control)
{
    if (!m_Valid)
        return NURVO_E_INVALID_MODE;
    control = m_RxControl;
    return NURVO_OK;
}

NURVO_RESULT L3InpChannel::GetRxMode(int& mode)
{
    if (!m_Valid)
        return NURVO_E_INVALID_MODE;
    mode = m_RxMode;
    return NURVO_OK;
}

NURVO_RESULT L3InpChannel::GetTsRateBps(int&)
{
    return m_Valid ? NURVO_E_NOT_SUPPORTED : NURVO_E_INVALID_MODE;
}

NURVO_RESULT L3InpChannel::SetRxMode(int)
{
    return m_Valid ? NURVO_E_NOT_SUPPORTED : NURVO_E_INVALID_MODE;
}

NURVO_RESULT L3InpChannel::Read(char* buffer, int length)
{
    if (!m_Valid)
        return NURVO_E_INVALID_MODE;
    if (m_RxControl != 1)
        return NURVO_E_IDLE;
    // Only bytes already in the FIFO count here; unlike GetFifoLoad, this call does not poll the
    // hardware.
    if (length < 0 || length > FifoLoad() || (buffer == nullptr && length > 0))
        return NURVO_E_INTERNAL;
    if (length == 0)
        return NURVO_OK;
    const int read = m_ReadOffset.load();
    // A block that crosses the end is copied in two parts. The offset moves only after both, so
    // the writer cannot reuse the space too early.
    const int first = std::min(length, m_FifoSize - read);
    std::memcpy(buffer, m_pFifo + read, static_cast<size_t>(first));
    std::memcpy(buffer + first, m_pFifo, static_cast<size_t>(length - first));
    m_ReadOffset = (read + length) % m_FifoSize;
    return NURVO_OK;
}

NURVO_RESULT L3InpChannel::GetFifoLoad(int& load)
{
    if (!m_Valid)
        return NURVO_E_INVALID_MODE;
    ReadL3FramesFromHw();
    load = FifoLoad();
    return NURVO_OK;
}

NURVO_RESULT L3InpChannel::GetFlags(int& flags, int& latched)
{
    if (!m_Valid)
        return NURVO_E_INVALID_MODE;
    ReadL3FramesFromHw();
    flags = latched = 0;
    const NURVO_RESULT result = GetFlagsHw(flags, latched);
    // Bit 4 comes only from the sync tracking in this class, so the hardware's own bit 4 is masked
    // out; the other bits are merged.
    flags = (flags & ~4) | m_Flags;
    latched = (latched & ~4) | m_LatchedFlags;
    return result;
}

NURVO_RESULT L3InpChannel::ClearFlags(int flags)
{
    if (!m_Valid)
        return NURVO_E_INVALID_MODE;
    // The current flags are dropped whatever the argument says; only the latched ones are cleared
    // selectively.
    m_Flags = 0;
    m_LatchedFlags &= ~flags;
    return ClearFlagsHw(flags);
}

NURVO_RESULT L3InpChannel::Reset(int mode)
{
    if (!m_Valid)
        return NURVO_E_INVALID_MODE;
    // Reception stops first, so the hardware is not reset under a running reader. The FIFO is
    // emptied even if ResetHw fails.
    NURVO_RESULT result = SetRxControl(0);
    if (result >= 4096)
        return result;
    result = ResetHw(mode);
    EmptyFifo();
    if (result >= 4096)
        return result;
    return ClearFlags(-1);
}

// Results from 4096 up count as failures and leave m_RxControl unchanged, so the same request can
// be tried again.
NURVO_RESULT L3InpChannel::SetRxControl(int control)
{
    if (!m_Valid)
        return NURVO_E_INVALID_MODE;
    if (control == m_RxControl)
        return NURVO_OK;
    NURVO_RESULT result = NURVO_OK;
    if (control != 0)
    {
        result = SetRxControlHw(control);
        // Old data is discarded before reading is enabled; until then NextFrame returns a null
        // frame without touching the hardware.
        EmptyFifo();
        if (control == 1 && result < 4096)
            EnableReading();
    }
    else
    {
        // Disabled before the hardware stops, so that a NextFrame loop in progress ends at its
        // next pass.
        DisableReading();
        result = SetRxControlHw(0);
        EmptyFifo();
    }
    if (result < 4096)
        m_RxControl = control;
    return result;
}

void L3InpChannel::WriteDataIntoFifo(const unsigned char* data, int length)
{
    if (length <= 0)
        return;
    if (length > m_FifoSize - 4 - FifoLoad())
    {
        m_Flags |= 2;
        m_LatchedFlags |= 2;
        return;
    }
    // The current overflow flag lasts only until a block fits again; the latched one stays until
    // ClearFlags.
    m_Flags &= ~2;
    const int write = m_WriteOffset.load();
    const int first = std::min(length, m_FifoSize - write);
    std::memcpy(m_pFifo + write, data, static_cast<size_t>(first));
    std::memcpy(m_pFifo, data + first, static_cast<size_t>(length - first));
    // Published after both copies, so the reader never sees a load that includes bytes not yet
    // written.
    m_WriteOffset = (write + length) % m_FifoSize;
}

void L3InpChannel::NoteSyncLoss(bool found)
{
    if (!found)
        m_pFrameCache->Clear();
    if (!m_FirstFrame)
    {
        m_Flags |= 4;
        m_LatchedFlags |= 4;
    }
    // Also keeps a run of failed re-syncs from raising flag 4 again, and stops the next frame from
    // being measured against one before the loss.
    m_FirstFrame = true;
}

NURVO_RESULT L3InpChannel::NextFrame(const FrameSource& source, unsigned char*& frame, int& length)
{
    frame = nullptr;
    length = 0;
    // Each pass tries the cache first and goes to the hardware only when no complete frame is
    // there. If the hardware had at least as much as the cache could take, the loop goes round
    // again.
    while (m_ReadingEnabled)
    {
        NURVO_RESULT result = m_pFrameCache->GetL3FramePtr(frame, length);
        if (result == NURVO_E_OUT_OF_SYNC)
        {
            NoteSyncLoss(m_pFrameCache->ReSync());
            continue;
        }
        if (NurvoFailed(result) || frame != nullptr)
            return result;
        unsigned char* buffer = nullptr;
        int space = 0;
        m_pFrameCache->GetWriteBuffer(buffer, space);
        int load = 0;
        if (NurvoFailed(result = source.m_Load(load)))
            return result;
        // Reads are whole 4-byte words: a load of 4099 reads 4096 and leaves 3 bytes for a later
        // poll.
        const int count = std::min(load, space) & ~3;
        if (count > 0)
        {
            if (NurvoFailed(result = source.m_Read(buffer, count)))
                return result;
            m_pFrameCache->IncrWritePtr(count);
        }
        // Drained: the rest comes with the next poll.
        if (load < space)
            return result;
    }
    // Reading was disabled meanwhile; the pointer may still hold what an earlier pass left in it.
    frame = nullptr;
    return NURVO_OK;
}

void L3InpChannel::UpdateEstSymRate(double seconds, int symbols)
{
    if (seconds <= 0 || symbols <= 0)
        return;
    m_EstSymRates[m_EstSymRatesIndex] = std::min(symbols / seconds, MaxSymRate);
    // The ring keeps the last 20 estimates; once it is full, the oldest is overwritten.
    m_EstSymRatesIndex = (m_EstSymRatesIndex + 1) % EstSymRatesSize;
    m_EstSymRatesCount = std::min(m_EstSymRatesCount + 1, EstSymRatesSize);
}

int L3InpChannel::GetEstSymRate() const
{
    if (m_EstSymRatesCount == 0)
        return DefaultSymRate;
    double sum = 0;
    for (int i = 0; i < m_EstSymRatesCount; ++i)
        sum += m_EstSymRates[i];
    return static_cast<int>(sum / m_EstSymRatesCount);
}

void L3InpChannel::ClearEstSymRate()
{
    m_EstSymRatesCount = 0;
    m_EstSymRatesIndex = 0;
}

void L3InpChannel::ComputeNumDummyFrame(const unsigned char* frame, int timeStamp, bool firstFrame, int& count,
                                        unsigned char& nextCounter, int& firstTimeStamp, int& step)
{
    count = 0;
    step = 0;
    firstTimeStamp = m_LastTimeStamp;
    // The unsigned subtraction survives a wrap of the 32-bit stamp: from 0xFFFFFFF0 to 0x10 is 32
    // ticks. A stamp that went back gives a negative difference.
    const int32_t diff = static_cast<int32_t>(static_cast<uint32_t>(timeStamp) - static_cast<uint32_t>(m_LastTimeStamp));
    const double dt = static_cast<double>(diff) / RefClockFreq;
    m_LastTimeStamp = timeStamp;
    const unsigned char counter = frame[m_HeaderOffset + L3IDX_PLFRAMEID];
    const unsigned char previous = m_LastFrameCounter;
    nextCounter = static_cast<unsigned char>(previous + 1);
    // Stamp and counter are stored before the early returns, so the next frame is always measured
    // from this one.
    m_LastFrameCounter = counter;
    if (dt < 0 || firstFrame)
    {
        ClearEstSymRate();
        return;
    }
    const int symbols = L3ModCod::NumSymbolsPerPlFrame(frame[m_HeaderOffset + L3IDX_ACMCMD]);
    if (symbols <= 0)
        return;
    const double rate = GetEstSymRate();
    const int gap = (counter - previous - 1) & 0xFF;
    const double dummyDuration = L3ModCod::NumSymbolsPerDummyFrame / rate;
    // The counter gives the gap only modulo 256, and the elapsed time picks the number of full
    // turns nearest to it. With a gap of 5 and time for 261.3 dummy frames, floor((261.3 - 5 +
    // 128) / 256) is 1, so the count is 256 + 5 = 261.
    const double n = std::floor(((dt - symbols / rate) / dummyDuration - gap + 128) / 256);
    const int dummies = static_cast<int>(256 * n) + gap;
    // The total symbols over the elapsed time refine the rate used for the next frame; a total of
    // zero or less is ignored there.
    UpdateEstSymRate(dt, dummies * L3ModCod::NumSymbolsPerDummyFrame + symbols);
    // A time too short for the counter gap gives no frames, never a
    // negative count.
    count = std::max(0, dummies);
    step = static_cast<int>(dummyDuration * RefClockFreq);
    firstTimeStamp += step;
}

void L3InpChannel::AddDummyFrames(const unsigned char* frame, int timeStamp, bool withTimeStamps)
{
    int count = 0;
    unsigned char next = 0;
    int stamp = 0;
    int step = 0;
    // Reads m_FirstFrame, so the caller must clear that only after this call, and must write the
    // real frame after it to keep the FIFO in order.
    ComputeNumDummyFrame(frame, timeStamp, m_FirstFrame, count, next, stamp, step);
    for (int i = 0; i < count; ++i)
    {
        if (withTimeStamps)
        {
            // Little-endian. With a previous stamp of 1000 and a step of 6000, the dummies carry
            // 7000, 13000 and so on.
            for (int b = 0; b < 4; ++b)
                m_DummyFrame[b] = static_cast<unsigned char>(static_cast<uint32_t>(stamp) >> (8 * b));
            stamp += step;
        }
        // The PL-frame counter, 4 + L3IDX_PLFRAMEID; the cast lets it wrap from 255 to 0.
        m_DummyFrame[7] = static_cast<unsigned char>(next + i);
        if (withTimeStamps)
            WriteDataIntoFifo(m_DummyFrame, DummyFrameSize);
        else
            WriteDataIntoFifo(m_DummyFrame + 4, DummyFrameSize - 4);
    }
}
