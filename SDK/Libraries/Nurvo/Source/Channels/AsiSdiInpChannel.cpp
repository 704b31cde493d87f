// ASI/SDI input channel of classic devices.
#include "Channels/AsiSdiInpChannel.h"

#include "Channels/ChannelCodes.h"
#include "Channels/ChannelFactory.h"

using namespace ChannelCodes;

// NURVO_OK_FAILSAFE when a port of the device with the capability has
// fail-safe on; the first failing read is returned.
NURVO_RESULT ScanDeviceFailsafe(IDevice* device, int numPorts)
{
    NURVO_RESULT result = NURVO_OK;
    for (int i = 0; i < numPorts; i++)
    {
        if (!HasCap(device->PortCaps(i), CAP_FAILSAFE))
            continue;
        int value = -1;
        result = device->GetIoConfig(i, GROUP_FAILSAFE, value);
        // Results from 4096 up are failures. Lower values, NURVO_OK_FAILSAFE among them, are
        // successes, so callers test against 4096 and not for equality with NURVO_OK.
        if (result >= 4096)
            return result;
        if (value == VALUE_TRUE)
            return NURVO_OK_FAILSAFE;
    }
    return result;
}

AsiSdiInpChannel::AsiSdiInpChannel(int port)
    : NonIpInpChannel(port), m_GenRefConfig(ChannelIoConfig(port, GROUP_GENREF))
{
}

NURVO_RESULT AsiSdiInpChannel::InitInpChannel(IDevice* device, bool exclusive)
{
    NURVO_RESULT result = NonIpInpChannel::InitInpChannel(device, exclusive);
    if (result >= 4096)
        return result;
    result = GetIoConfig(&m_GenRefConfig, 1);
    if (result >= 4096)
        return result;
    // The scan runs over all ports of the device, not just this one, and its answer becomes the
    // result of the attach.
    return ScanDeviceFailsafe(device, NumPorts());
}

NURVO_RESULT AsiSdiInpChannel::InvalidateCachedSettings()
{
    const NURVO_RESULT result = NonIpInpChannel::InvalidateCachedSettings();
    if (result >= 4096)
        return result;
    // Cleared before the read, so that a failing read does not leave the old setting standing as
    // if it were current.
    m_GenRefConfig.m_Value = m_GenRefConfig.m_SubValue = -1;
    return GetIoConfig(&m_GenRefConfig, 1);
}

NURVO_RESULT AsiSdiInpChannel::GetViolCount(int& count)
{
    return m_pHal != nullptr ? m_pHal->RxViolCountGet(count) : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT AsiSdiInpChannel::GetStatus(int& packetSize, int& numInv, int& clkDet,
                                         int& asiLock, int& rateOk, int& asiInv)
{
    NURVO_RESULT result =
        NonIpInpChannel::GetStatus(packetSize, numInv, clkDet, asiLock, rateOk, asiInv);
    if (result >= 4096)
        return result;
    // With the genlock reference on and bit 0x1000 absent from the receive mode, only asiLock is
    // replaced, by the reference's lock. The other outputs keep what the base class reported.
    if (m_GenRefConfig.m_Value == VALUE_TRUE && (m_RxMode & 0x1000) == 0)
    {
        bool first = false;
        bool locked = false;
        result = m_pHal->RxGenrefStateGet(m_Port, first, locked);
        if (result >= 4096)
            return result;
        asiLock = locked ? 1 : 0;
        return NURVO_OK;
    }
    return m_pHal->RxAsiStatusGet(asiLock, rateOk, asiInv);
}

NURVO_RESULT AsiSdiInpChannel::GetTsRateBps(int& rate)
{
    NURVO_RESULT result = NonIpInpChannel::GetTsRateBps(rate);
    if (result >= 4096)
        return result;
    // Only ASI needs the packet-size correction below; for the rest the base class's rate stands.
    if (Category() == KY_CATEGORY_NETWORK || IoStdValue() != VALUE_ASI)
        return NURVO_OK;
    int mode = 0;
    result = GetRxMode(mode);
    if (result >= 4096)
        return result;
    // In this mode an exclusive channel keeps the measured rate unscaled.
    if ((mode & 0x1F) == 20 && Exclusive())
        return NURVO_OK;
    int packetSize = 0, numInv = 0, clkDet = 0, asiLock = 0, rateOk = 0, asiInv = 0;
    // Scales a rate counted over 204-byte packets to its 188-byte share: 20,400,000 becomes
    // 18,800,000. The product is formed in 64 bits because 20,400,000 * 188 already exceeds an
    // int. If the status cannot be read, the rate stays unscaled and the call still succeeds.
    if (GetStatus(packetSize, numInv, clkDet, asiLock, rateOk, asiInv) < 4096 && packetSize == 3)
        rate = static_cast<int>(static_cast<int64_t>(rate) * 188 / 204);
    return NURVO_OK;
}

NURVO_RESULT AsiSdiInpChannel::SetRxMode(int mode)
{
    // A port serving as genlock reference accepts only modes with bit 0x1000; GetStatus makes the
    // same distinction.
    if (m_GenRefConfig.m_Value == VALUE_TRUE && (mode & 0x1000) == 0)
        return NURVO_E_INVALID_MODE;
    return NonIpInpChannel::SetRxMode(mode);
}
