// Input channel over the hardware layer of a classic device.
#include "Channels/NonIpInpChannel.h"

#include "Channels/ChannelCodes.h"
#include "Channels/ChannelFactory.h"

#include <algorithm>
#include <cstring>

using namespace ChannelCodes;

namespace {

// Receives transport streams or SDI from one port by passing requests to m_pHal, and adds mode
// checks, cached port settings and the cutting of SDI data into frames. InitInpChannel comes
// first: it fills m_IoConfig, whose I/O standard decides whether mode requests take the TS or the
// SDI path. SetRxMode stores an accepted mode in m_RxMode, from which the frame methods take
// layout, time stamps and compression. GetFrame gives the size of an uncompressed frame or hands
// out cached compressed words, and FindFrame examines the words read. Words behind a compressed
// frame wait in m_pSdiCache for the next GetFrame.
constexpr int ExclAcquire = 1;
constexpr int ExclRelease = 2;
constexpr int CompressedSdi = 0x2000;

} // namespace

NonIpInpChannel::NonIpInpChannel(int port)
    : InpChannel(port), m_pSdiUtility(new KySdiUtility(false))
{
    m_IoConfig[0] = ChannelIoConfig(port, GROUP_IODIR);
    m_IoConfig[1] = ChannelIoConfig(port, GROUP_IOSTD);
}

NonIpInpChannel::~NonIpInpChannel()
{
    if (m_Exclusive && m_pHal != nullptr)
        m_pHal->ExclusiveAccess(ExclRelease, -1);
}

NURVO_RESULT NonIpInpChannel::InitInpChannel(IDevice* device, bool exclusive)
{
    NURVO_RESULT result = InpChannel::InitInpChannel(device, exclusive);
    // Results from 4096 up are errors; lower ones count as success throughout these methods.
    if (result >= 4096)
        return result;
    if (m_pHal == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    if (exclusive)
    {
        result = m_pHal->ExclusiveAccess(ExclAcquire, -1);
        if (result >= 4096)
            return result;
    }
    // Set once access is granted and before OpenPort, so the destructor gives the access back even
    // when a later step fails, but not when it was refused.
    m_Exclusive = exclusive;
    result = m_pHal->OpenPort(m_Port, exclusive);
    if (result >= 4096)
        return result;
    for (KyIoConfig& config : m_IoConfig)
    {
        int64_t par0 = -1;
        int64_t par1 = -1;
        result = device->GetIoConfig(m_Port, config.m_Group, config.m_Value, config.m_SubValue,
                                     par0, par1);
        if (result >= 4096)
            return result;
        config.m_ParXtra[0] = par0;
        config.m_ParXtra[1] = par1;
    }
    if (m_IoConfig[0].m_Value != VALUE_INPUT)
        return NURVO_E_NO_KY_INPUT;
    // The receive mode the port has now.
    GetRxMode(m_RxMode);
    // Without exclusive access the set-up ends here, so the port's mode, flags and loop-back
    // setting stay as another user may need them.
    if (!Exclusive())
        return NURVO_OK;
    result = Reset(0);
    if (result < 4096)
        result = SetLoopBackMode(0);
    if (result < 4096)
        result = m_pHal->RxClearFlags(-1);
    return result;
}

// Queries into copies, so a failed query leaves the cached pair as it was. The receive mode comes
// last because GetRxMode chooses its request by the I/O standard just refreshed.
NURVO_RESULT NonIpInpChannel::InvalidateCachedSettings()
{
    KyIoConfig configs[2] = {m_IoConfig[0], m_IoConfig[1]};
    for (KyIoConfig& config : configs)
        config.m_Value = config.m_SubValue = -1;
    const NURVO_RESULT result = GetIoConfig(configs, 2);
    if (result >= 4096)
        return result;
    m_IoConfig[0] = configs[0];
    m_IoConfig[1] = configs[1];
    return GetRxMode(m_RxMode);
}

NURVO_RESULT NonIpInpChannel::SetIoConfig(int group, int value, int subValue, long long parXtra0,
                                          long long parXtra1)
{
    const NURVO_RESULT result =
        InpChannel::SetIoConfig(group, value, subValue, parXtra0, parXtra1);
    if (result >= 4096)
        return result;
    if (group == GROUP_IODIR || group == GROUP_IOSTD)
        m_IoConfig[group == GROUP_IODIR ? 0 : 1] =
            ChannelIoConfig(m_Port, group, value, subValue, parXtra0, parXtra1);
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Receive requests of the hardware layer

#define NURVO_HAL_CALL(call) (m_pHal != nullptr ? m_pHal->call : NURVO_E_NOT_SUPPORTED)

NURVO_RESULT NonIpInpChannel::ClearFlags(int flags) { return NURVO_HAL_CALL(RxClearFlags(flags)); }
NURVO_RESULT NonIpInpChannel::Equalise(int mode) { return NURVO_HAL_CALL(RxEqualise(mode)); }
NURVO_RESULT NonIpInpChannel::GetFifoLoad(int& load) { return NURVO_HAL_CALL(RxFifoLoadGet(load)); }
NURVO_RESULT NonIpInpChannel::GetFlags(int& status, int& latched)
{
    return NURVO_HAL_CALL(RxFlagsGet(status, latched));
}
NURVO_RESULT NonIpInpChannel::GetMaxFifoSize(int& size)
{
    return NURVO_HAL_CALL(RxFifoMaxSizeGet(size));
}
NURVO_RESULT NonIpInpChannel::GetRxControl(int& control)
{
    return NURVO_HAL_CALL(RxControlGet(control));
}
NURVO_RESULT NonIpInpChannel::SetRxControl(int control)
{
    return NURVO_HAL_CALL(RxControlSet(control));
}
NURVO_RESULT NonIpInpChannel::GetTsRateBps(int& rate)
{
    return NURVO_HAL_CALL(RxTsRateBpsGet(rate));
}
NURVO_RESULT NonIpInpChannel::PolarityControl(int polarity)
{
    return NURVO_HAL_CALL(RxPolarityControl(polarity));
}
NURVO_RESULT NonIpInpChannel::Read(char* buffer, int numBytes)
{
    return NURVO_HAL_CALL(Read(buffer, numBytes, nullptr));
}

#undef NURVO_HAL_CALL

NURVO_RESULT NonIpInpChannel::GetStatus(int& packetSize, int& numInv, int& clkDet, int& asiLock,
                                        int& rateOk, int& asiInv)
{
    // RxStatusGet delivers no values for these three, so they read -1, on failure too.
    asiLock = rateOk = asiInv = -1;
    return m_pHal != nullptr ? m_pHal->RxStatusGet(packetSize, numInv, clkDet)
                             : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT NonIpInpChannel::LedControl(int state)
{
    if (HasCap(m_Caps, CAP_IFADC) || m_pHal == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return m_pHal->RxLedControl(state);
}

NURVO_RESULT NonIpInpChannel::Reset(int mode)
{
    if (mode != 0 && mode != 1)
        return NURVO_E_INVALID_MODE;
    if (m_pHal == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    const NURVO_RESULT result = m_pHal->RxReset(mode);
    if (result >= 4096)
        return result;
    // Clearing follows the reset, so conditions flagged before or during it are not reported
    // afterwards.
    return m_pHal->RxClearFlags(-1);
}

NURVO_RESULT NonIpInpChannel::SetLoopBackMode(int mode)
{
    return InpChannel::SetLoopBackMode(mode);
}

NURVO_RESULT NonIpInpChannel::CheckReadParameters(char* buffer, int numBytes)
{
    if (numBytes < 0 || numBytes % 4 != 0)
        return NURVO_E_INVALID_SIZE;
    if (reinterpret_cast<uintptr_t>(buffer) % 4 != 0)
        return NURVO_E_INVALID_BUF;
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Receive modes

NURVO_RESULT NonIpInpChannel::GetRxMode(int& mode)
{
    if (m_pHal == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    const int std = IoStdValue();
    if (std == VALUE_ASI || std == VALUE_DEMOD || std == VALUE_SPI)
        return m_pHal->RxModeTsGet(mode);
    if (std == VALUE_SDI || std == VALUE_SPISDI)
        return m_pHal->RxModeSdiGet(mode);
    return NURVO_E_INVALID_STREAMFMT;
}

// Checks the mode alone, then against the port's standard, then against its capabilities. m_RxMode
// and the cache change only after the hardware layer has accepted the mode.
NURVO_RESULT NonIpInpChannel::SetRxMode(int mode)
{
    if (HasCap(m_Caps, CAP_IFADC))
        return NURVO_E_NOT_SUPPORTED;
    // The mask drops option bits such as 0x2000 (compressed), 0x4000 and the time-stamp bits
    // before the base mode is compared: 0x3100 becomes 0x1100 and passes, while 0x1111, which
    // mixes TS and SDI bits, fails.
    const int masked = mode & 0x1F1F;
    if (!((masked >= 0x11 && masked <= 0x15) || masked == 0x18 || masked == 0x19 ||
          masked == 0x1100 || masked == 0x1200))
        return NURVO_E_INVALID_MODE;
    if (m_pHal == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    const int std = IoStdValue();
    NURVO_RESULT result;
    if (std == VALUE_ASI || std == VALUE_DEMOD || std == VALUE_SPI)
    {
        if ((mode & 0x10) == 0)
            return NURVO_E_INVALID_STREAMFMT;
        if ((mode & 0x1F) == 0x18 && !HasCap(m_Caps, CAP_RAWASI))
            return NURVO_E_INVALID_MODE;
        result = m_pHal->RxModeTsSet(mode);
    }
    else if (std == VALUE_SDI || std == VALUE_SPISDI)
    {
        if ((mode & 0x1000) == 0)
            return NURVO_E_INVALID_STREAMFMT;
        if ((mode & 0x3000000) != 0 && !HasCap(m_Caps, CAP_SDITIME))
            return NURVO_E_INVALID_MODE;
        result = m_pHal->RxModeSdiSet(mode);
    }
    else
        return NURVO_E_INVALID_STREAMFMT;
    if (result >= 4096)
        return result;
    // An existing cache is kept with its load, so setting a compressed mode again loses no words.
    // An uncompressed mode frees it.
    if ((mode & CompressedSdi) != 0)
    {
        if (!m_pSdiCache)
        {
            m_pSdiCache.reset(new unsigned int[SdiCacheWords]);
            m_SdiCacheLoad = 0;
        }
    }
    else
    {
        m_pSdiCache.reset();
        m_SdiCacheLoad = 0;
    }
    m_RxMode = mode;
    return result;
}

//-----------------------------------------------------------------------------
// SDI frames

int NonIpInpChannel::TimeStampWords() const
{
    // With both time-stamp bits set, the single word wins.
    if ((m_RxMode & 0x1000000) != 0)
        return 1;
    return (m_RxMode & 0x2000000) != 0 ? 2 : 0;
}

int NonIpInpChannel::GetSdiFrameFormat() const
{
    // The flags are 1 or 2 for the base mode, 0x20 or 0x40 for bit 0x4000, and 8 or 0x10 for 625
    // or 525 lines: mode 0x1200 on a 625I50 port gives 2 + 0x20 + 8 = 0x2A. Another sub-value
    // leaves both line bits clear, which IsValidFrameMode reports as not valid.
    int format = (m_RxMode & 0x1F00) == 0x1200 ? 2 : 1;
    format |= (m_RxMode & 0x4000) != 0 ? 0x40 : 0x20;
    const int sub = m_IoConfig[1].m_SubValue;
    if (sub == VALUE_625I50 || sub == VALUE_SPI625I50)
        format |= 8;
    else if (sub == VALUE_525I59_94 || sub == VALUE_SPI525I59_94)
        format |= 0x10;
    return format;
}

NURVO_RESULT NonIpInpChannel::IsValidFrameMode(bool& valid, int& unit)
{
    // The unset mode -1 has all bits set and would pass the bit test, hence the separate
    // comparison.
    if ((m_RxMode & 0x1000) == 0 || m_RxMode == -1)
        return NURVO_E_NOT_SDI_MODE;
    if ((m_RxMode & CompressedSdi) != 0)
    {
        unit = 4;
        valid = true;
        return NURVO_OK;
    }
    const int format = GetSdiFrameFormat();
    valid = (format & 0x18) != 0;
    unit = (format & 8) != 0 ? 8 : (format & 0x10) != 0 ? 16 : -1;
    return NURVO_OK;
}

NURVO_RESULT NonIpInpChannel::GetFrame(unsigned int* frame, int& count, bool& found)
{
    if (m_RxMode == -1 || (m_RxMode & 0x1000) == 0)
        return NURVO_E_NOT_SDI_MODE;
    if ((m_RxMode & CompressedSdi) != 0)
        return GetCompressedFrame(frame, count, found);
    const int frameWords = KySdiUtility::GetFrameSizeBytes(GetSdiFrameFormat()) / 4;
    // A standard without a frame size cannot be read frame by frame.
    if (frameWords <= 0)
        return NURVO_E_INVALID_VIDSTD;
    // Nothing is copied for uncompressed SDI: count goes in as the room in words and comes back as
    // the words of one frame with its time stamp. FindFrame checks them once they are read.
    const int words = frameWords + TimeStampWords();
    if (words > count)
        return NURVO_E_BUF_TOO_SMALL;
    count = words;
    found = false;
    return NURVO_OK;
}

NURVO_RESULT NonIpInpChannel::FindFrame(unsigned int* frame, unsigned int* start, int& count,
                                        bool& found)
{
    found = false;
    if (m_RxMode == -1 || (m_RxMode & 0x1000) == 0)
        return NURVO_E_NOT_SDI_MODE;
    if ((m_RxMode & CompressedSdi) != 0)
        return FindCompressedFrame(frame, start, count, found);
    const int stamps = TimeStampWords();
    if (m_pSdiUtility->CheckFrameSync(frame + stamps, (count - stamps) * 4, GetSdiFrameFormat()) ==
        NURVO_OK)
    {
        found = true;
        return NURVO_OK;
    }
    // Frame alignment lost: reception starts again at the next frame.
    ClearFifo();
    SetRxControl(1);
    // A count of 0 with found false and NURVO_OK means that the words read are discarded and the
    // frame has to be read anew.
    count = 0;
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Compressed SDI frames

namespace {

// Bits 18 to 31 are not tested, so 0x0003FFFF and 0xFFFFFFFF both count as markers.
bool IsFrameMarker(unsigned int word)
{
    return (word & 0x3FFFF) == 0x3FFFF;
}

} // namespace

void NonIpInpChannel::SdiFindCompressedFrame(unsigned int*& start, unsigned int*& end,
                                             int& count, bool startKnown) const
{
    // On return start points at the first frame's time stamp, or is null without a usable marker;
    // end points at the next marker word, or is null when the data stops first. With startKnown
    // the frame begins in earlier words, and start is only where the search for the next marker
    // begins.
    end = nullptr;
    const int stamps = TimeStampWords();
    if (!startKnown)
    {
        unsigned int* word = start;
        bool marker = false;
        while (count > 0)
        {
            count--;
            // A marker without room for its time stamp before it is no start.
            if (IsFrameMarker(*word) && word - start >= stamps)
            {
                marker = true;
                break;
            }
            word++;
        }
        if (!marker)
        {
            start = nullptr;
            return;
        }
        // The search for the end begins behind the start marker, else that marker would end its
        // own frame.
        end = word + 1;
        start = word - stamps;
    }
    else
        end = start;
    while (count > 0)
    {
        if (IsFrameMarker(*end))
            return;
        end++;
        count--;
    }
    end = nullptr;
}

NURVO_RESULT NonIpInpChannel::GetCompressedFrame(unsigned int* frame, int& count, bool& found)
{
    found = false;
    const int capacity = count;
    unsigned int* cache = m_pSdiCache.get();
    if (cache == nullptr)
        return NURVO_E_INTERNAL;
    unsigned int* start = cache;
    unsigned int* end = nullptr;
    int left = m_SdiCacheLoad;
    SdiFindCompressedFrame(start, end, left, false);
    if (start == nullptr)
    {
        m_SdiCacheLoad = 0;
        count = 0;
        return NURVO_OK;
    }
    const int stamps = TimeStampWords();
    // The frame is incomplete: it goes out with its time stamp kept, and count tells where further
    // data belongs. FindCompressedFrame relies on this beginning when its start lies behind it.
    if (end == nullptr)
    {
        const int words = static_cast<int>(cache + m_SdiCacheLoad - start);
        if (words > capacity)
            return NURVO_E_BUF_TOO_SMALL;
        std::memmove(frame, start, static_cast<size_t>(words) * 4);
        count = words;
        m_SdiCacheLoad = 0;
        return NURVO_OK;
    }
    // The frame runs from its marker to the next frame's time stamp.
    unsigned int* marker = start + stamps;
    // Example with one time-stamp word and the cache T0 M0 a b T1 M1 c: marker is at index 1 and
    // end at 5, so next is 4; M0 a b go out and T1 M1 c stay. The maximum keeps next behind the
    // marker when two markers nearly touch, so a frame has at least one word and the cache
    // shrinks.
    unsigned int* next = std::max(end - stamps, marker + 1);
    const int words = static_cast<int>(next - marker);
    if (words > capacity)
        return NURVO_E_BUF_TOO_SMALL;
    std::memcpy(frame, marker, static_cast<size_t>(words) * 4);
    count = words;
    found = true;
    const int rest = static_cast<int>(cache + m_SdiCacheLoad - next);
    std::memmove(cache, next, static_cast<size_t>(rest) * 4);
    m_SdiCacheLoad = rest;
    return NURVO_OK;
}

// Runs after GetCompressedFrame, which leaves the cache empty whenever it succeeds without a whole
// frame, so storing the rest from index 0 overwrites nothing still needed.
NURVO_RESULT NonIpInpChannel::FindCompressedFrame(unsigned int* frame, unsigned int* start,
                                                  int& count, bool& found)
{
    found = false;
    unsigned int* cache = m_pSdiCache.get();
    if (cache == nullptr)
        return NURVO_E_INTERNAL;
    unsigned int* const dataEnd = frame + count;
    // A buffer that does not begin at the new data already holds a frame
    // start at its beginning.
    const bool startKnown = start != frame;
    if (start < frame || start > dataEnd)
        return NURVO_E_INTERNAL;
    // Only the new words are searched; those before start were searched in earlier calls and held
    // no end.
    int left = static_cast<int>(dataEnd - start);
    unsigned int* end = nullptr;
    SdiFindCompressedFrame(start, end, left, startKnown);
    if (startKnown)
        start = frame;
    if (start == nullptr)
    {
        count = 0;
        return NURVO_OK;
    }
    if (end == nullptr)
    {
        // The partial frame moves to the front of the buffer and count covers it, so the next call
        // can pass a start behind these words.
        const int words = static_cast<int>(dataEnd - start);
        std::memmove(frame, start, static_cast<size_t>(words) * 4);
        count = words;
        return NURVO_OK;
    }
    const int stamps = TimeStampWords();
    unsigned int* marker = start + stamps;
    unsigned int* next = std::max(end - stamps, marker + 1);
    const int rest = static_cast<int>(dataEnd - next);
    if (rest > SdiCacheWords)
        return NURVO_E_BUF_TOO_SMALL;
    std::memcpy(cache, next, static_cast<size_t>(rest) * 4);
    m_SdiCacheLoad = rest;
    const int words = static_cast<int>(next - marker);
    std::memmove(frame, marker, static_cast<size_t>(words) * 4);
    count = words;
    found = true;
    return NURVO_OK;
}
