// The port attributes and the access probe of a device, answered by the
// channel family that serves each port.
#include "Device/Device.h"

#include "Channels/AsiSdiInpChannel_Bb2.h"
#include "Channels/AsiSdiOutpChannel_Bb2.h"
#include "Channels/PhaseNoiseChannel.h"
#include "Demodulation/DemodInpChannel.h"
#include "Demodulation/DemodInpChannel_Bb2.h"
#include "Device/DeviceCodes.h"
#include "Modulation/ModOutpChannel.h"

using namespace DeviceCodes;

// The port is zero-based here, whereas the public attach counts from 1. A device with m_pHal is
// answered completely in the first branch; m_pCore is consulted only without one.
NURVO_RESULT Device::GetAttribute(int port, int attribute, int& value)
{
    if (port < 0 || port >= m_NumPorts)
        return NURVO_E_NO_SUCH_PORT;
    const KyCaps caps = PortCaps(port);
    if (m_pHal != nullptr)
    {
        // These capabilities are tested before the modulator and demodulator, so a port with both
        // CAP_ASI and CAP_MOD is refused.
        if (HasCap(port, CAP_ASI) || HasCap(port, CAP_SPI) || HasCap(port, CAP_IP))
            return NURVO_E_NOT_SUPPORTED;
        if (HasCap(port, CAP_DEMOD) || HasCap(port, CAP_IFADC))
            return DemodInpChannel::GetAttribute(m_pHal, port, attribute, value);
        if (HasCap(port, CAP_MOD))
            return ModOutpChannel::GetAttribute(m_pHal, port, attribute, value, caps);
        if (HasCap(port, CAP_PHASENOISE))
            return PhaseNoiseChannel::GetAttribute(m_pHal, port, attribute, value);
        return NURVO_E_NOT_SUPPORTED;
    }
    if (m_pCore != nullptr)
    {
        if (HasCap(port, CAP_DEMOD))
            return DemodInpChannel_Bb2::GetAttribute(this, port, attribute, value);
        // There is no HAL on this path, hence the null; the modulator still gets the port's
        // capabilities.
        if (HasCap(port, CAP_MOD))
            return ModOutpChannel::GetAttribute(nullptr, port, attribute, value, caps);
    }
    return NURVO_E_NOT_SUPPORTED;
}

// Only the modulator answers attributes that depend on modulation parameters. m_pHal is passed on
// as it is, so it is null for a device that has just m_pCore.
NURVO_RESULT Device::GetAttribute(int port, int attribute, KyModPars& modPars, int& value)
{
    if (port < 0 || port >= m_NumPorts)
        return NURVO_E_NO_SUCH_PORT;
    if (m_pHal == nullptr && m_pCore == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    // This exclusion holds for HAL devices only. On a core device a port with both CAP_DEMOD and
    // CAP_MOD still reaches the modulator here, while the overload without modPars asks the
    // demodulator.
    if (m_pHal != nullptr
        && (HasCap(port, CAP_ASI) || HasCap(port, CAP_SPI) || HasCap(port, CAP_IP)
            || HasCap(port, CAP_DEMOD) || HasCap(port, CAP_IFADC)))
        return NURVO_E_NOT_SUPPORTED;
    if (!HasCap(port, CAP_MOD))
        return NURVO_E_NOT_SUPPORTED;
    return ModOutpChannel::GetAttribute(m_pHal, port, attribute, modPars, value, PortCaps(port));
}

NURVO_RESULT Device::ProbeChannelAccess(int port)
{
    if (m_pHal != nullptr)
        return m_pHal->ExclusiveAccess(3, port);
    if (m_pCore == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    // A port that is neither input nor output has no channel to probe and counts as accessible.
    if (!HasCap(port, CAP_INPUT) && !HasCap(port, CAP_OUTPUT))
        return NURVO_OK;
    int direction = -1;
    const NURVO_RESULT result = GetIoConfig(port, GROUP_IODIR, direction);
    // Stricter than ProbeChannelPort: a code below 4096 also ends the probe here.
    if (result != NURVO_OK)
        return result;
    // ASI and SDI take precedence: an input port with CAP_SDI and CAP_DEMOD is probed as ASI/SDI.
    const bool asiSdi = HasCap(port, CAP_ASI) || HasCap(port, CAP_SDI);
    if (direction == VALUE_INPUT && asiSdi)
        return AsiSdiInpChannel_Bb2::ProbeAccess(this, port);
    if (direction == VALUE_INPUT && HasCap(port, CAP_DEMOD))
        return DemodInpChannel_Bb2::ProbeAccess(this, port);
    if (direction == VALUE_OUTPUT && asiSdi)
        return AsiSdiOutpChannel_Bb2::ProbeAccess(this, port);
    if (direction == VALUE_OUTPUT && HasCap(port, CAP_MOD))
        return ModOutpChannel::ProbeAccess(this, port);
    // Reached when no family fits the configured direction, for example an input port whose only
    // other capability is CAP_IP.
    return NURVO_E_NOT_IMPLEMENTED;
}
