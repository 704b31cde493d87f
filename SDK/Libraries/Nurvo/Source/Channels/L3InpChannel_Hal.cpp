/*
 * Receives baseband frames by polling. SetRxMode puts the hardware into one fixed mode per port
 * type, and ReadL3FramesFromHw then moves frame after frame from the HAL to the FIFO. What sets
 * the application's modes apart, dummy frames and time stamps, is worked out here from m_RxMode.
 * The other overrides pass straight to the HAL and need it to be non-null.
 */
#include "Channels/L3InpChannel_Hal.h"

#include "Channels/ChannelFactory.h"
#include "Device/DeviceCodes.h"
#include "Hal/IKyHal.h"

#include <algorithm>
#include <atomic>

namespace {

constexpr int TimeStampBit = 0x1000000;

std::atomic<long long> g_SwCounterPort{-1};

long long PortKey(int typeNumber, int port)
{
    // Type number in the upper 32 bits, port in the lower; the initial -1 equals only the key of
    // type -1, port -1.
    return static_cast<long long>(static_cast<unsigned long long>(static_cast<uint32_t>(typeNumber)) << 32 |
                                  static_cast<uint32_t>(port));
}

} // namespace

void L3InpChannel_Hal::SetSoftwareFrameCounterPort(int typeNumber, int port)
{
    g_SwCounterPort = PortKey(typeNumber, port);
}

L3InpChannel_Hal::L3InpChannel_Hal(IKyHal* hal, KyCaps caps, int typeNumber, int port)
    : L3InpChannel(caps), m_pHal(hal)
{
    Init(4, false);
    // Compared once, here: a port set later does not affect channels that already exist.
    m_SwFrameCounter = PortKey(typeNumber, port) == g_SwCounterPort;
    if (m_pHal != nullptr)
        m_pHal->RxClearFlags(-1);
}

NURVO_RESULT L3InpChannel_Hal::ClearFlagsHw(int flags)
{
    return m_pHal->RxClearFlags(flags);
}

NURVO_RESULT L3InpChannel_Hal::GetFlagsHw(int& flags, int& latched)
{
    return m_pHal->RxFlagsGet(flags, latched);
}

NURVO_RESULT L3InpChannel_Hal::ResetHw(int mode)
{
    return m_pHal->RxReset(mode);
}

NURVO_RESULT L3InpChannel_Hal::SetRxControlHw(int control)
{
    return m_pHal->RxControlSet(control);
}

NURVO_RESULT L3InpChannel_Hal::SetRxMode(int mode)
{
    if (m_pHal == nullptr)
        return NURVO_E_INVALID_MODE;
    // Both the channel's own control state and the hardware's must be idle before the mode may
    // change.
    if (m_RxControl != 0)
        return NURVO_E_NOT_IDLE;
    int control = 0;
    NURVO_RESULT result = m_pHal->RxControlGet(control);
    if (NurvoFailed(result))
        return result;
    if (control != 0)
        return NURVO_E_NOT_IDLE;
    const int packetMode = mode & 0x1F;
    if (packetMode != 21 && packetMode != 22)
    {
        // Another packet mode is not an error: the call succeeds, but the channel is invalid and
        // m_RxMode keeps its old value.
        m_Valid = false;
        return NURVO_OK;
    }
    if ((mode & ~(0x1F | TimeStampBit)) != 0)
        return NURVO_E_NOT_SUPPORTED;
    // The hardware mode depends on the port's capability, not on the mode asked for.
    if (HasCap(m_PortCaps, DeviceCodes::CAP_ASI))
        result = m_pHal->RxModeTsSet(20);
    else if (HasCap(m_PortCaps, DeviceCodes::CAP_RX_DVBS2))
        result = m_pHal->RxModeTsSet(0x1000015);
    else
        return NURVO_E_NOT_SUPPORTED;
    if (NurvoFailed(result))
        return result;
    m_RxMode = mode;
    m_Valid = true;
    return NURVO_OK;
}

NURVO_RESULT L3InpChannel_Hal::ReadL3FramesFromHw()
{
    const bool stamps = (m_RxMode & TimeStampBit) != 0;
    const int skip = stamps ? 0 : LEGACY_TIMESTAMP_SIZE;
    const FrameSource source{[this](int& load) { return m_pHal->RxFifoLoadGet(load); },
                             [this](unsigned char* to, int count) {
                                 int done = 0;
                                 return m_pHal->Read(reinterpret_cast<char*>(to), count, &done);
                             }};
    for (;;)
    {
        unsigned char* frame = nullptr;
        int length = 0;
        const NURVO_RESULT result = NextFrame(source, frame, length);
        // The only way out of the loop: no further frame, with NextFrame's result telling whether
        // that was a failure.
        if (frame == nullptr)
            return result;
        m_Flags &= ~4;
        // Set before the dummy-frame step and the copy, so both see the channel's number; it wraps
        // from 255 to 0.
        if (m_SwFrameCounter)
            frame[m_HeaderOffset + L3IDX_PLFRAMEID] = m_FrameCounter++;
        if ((m_RxMode & 0x1F) == 22)
        {
            // The prefix is little-endian: bytes 01 02 00 00 give 513.
            const int stamp = static_cast<int>(static_cast<uint32_t>(frame[0]) | static_cast<uint32_t>(frame[1]) << 8 |
                                               static_cast<uint32_t>(frame[2]) << 16 |
                                               static_cast<uint32_t>(frame[3]) << 24);
            AddDummyFrames(frame, stamp, stamps);
        }
        WriteDataIntoFifo(frame + skip, length - skip);
        // The frame pointer is used up to here, so the cache entry is released only after the
        // copy.
        m_pFrameCache->IncrL3FrameReadPtr();
        m_FirstFrame = false;
    }
}
