// ASI/SDI output channel of classic devices.
#include "Channels/AsiSdiOutpChannel.h"

#include "Channels/ChannelCodes.h"
#include "Channels/ChannelFactory.h"

using namespace ChannelCodes;

// Adds mode checking and fail-safe handling to the hardware-layer output. The attach runs the base
// class first, then reads the fail-safe setting of this port alone, and only if the port has the
// capability. A transmit mode is checked against the standard and capabilities before it reaches
// the hardware layer, and is recorded once accepted there. Fail-safe calls bypass the hardware
// layer and go to the device with this port's number.
NURVO_RESULT AsiSdiOutpChannel::InitOutpChannel(IDevice* device)
{
    NURVO_RESULT result = NonIpOutpChannel::InitOutpChannel(device);
    if (result >= 4096)
        return result;
    if (!HasCap(m_PortCaps, CAP_FAILSAFE))
        return NURVO_OK;
    int value = -1;
    result = device->GetIoConfig(m_Port, GROUP_FAILSAFE, value);
    if (result >= 4096)
        return result;
    return value == VALUE_TRUE ? NURVO_OK_FAILSAFE : NURVO_OK;
}

// Bit 0x10 selects the transport-stream path, which needs ASI; otherwise bit 0x1000 is required
// and selects the SDI path. If both are set, the first path wins.
NURVO_RESULT AsiSdiOutpChannel::SetTxMode(int txMode, int stuffMode)
{
    if (m_pHal == nullptr || m_pDevice == nullptr)
        return NURVO_E_NOT_ATTACHED;
    NURVO_RESULT result;
    if ((txMode & 0x10) != 0)
    {
        if (m_IoStd != VALUE_ASI)
            return NURVO_E_INVALID_STREAMFMT;
        // The low five bits hold the format. For 0x54 they give 20, which is accepted, and the
        // remaining bit 0x40 then requires CAP_TXONTIME. Format 22 is refused.
        const int format = txMode & 0x1F;
        if (!((format >= 17 && format <= 21) || format == 23 || format == 24))
            return NURVO_E_INVALID_MODE;
        if ((format == 24 && !HasCap(m_PortCaps, CAP_RAWASI)) ||
            ((txMode & 0x40) != 0 && !HasCap(m_PortCaps, CAP_TXONTIME)))
            return NURVO_E_INVALID_MODE;
        // An internal rate stays what it was across the mode change.
        int rate = 0;
        const bool keepRate = m_TsRateSel == VALUE_INTTSRATE;
        if (keepRate)
        {
            // Read before the mode changes, so a failure here leaves the old mode in place.
            result = GetTsRate(rate);
            if (result >= 4096)
                return result;
        }
        result = m_pHal->TxModeTsSet(txMode, stuffMode);
        if (result >= 4096)
            return result;
        // Recorded before the rate is restored: the hardware layer already has the new mode, even
        // if SetTsRate then fails.
        m_TxMode = txMode;
        if (keepRate)
        {
            result = SetTsRate(rate);
            if (result >= 4096)
                return result;
        }
        return NURVO_OK;
    }
    if ((txMode & 0x1000) == 0)
        return NURVO_E_INVALID_MODE;
    if (m_IoStd != VALUE_SDI)
        return NURVO_E_INVALID_STREAMFMT;
    // Under the mask 0x1F00 only 0x1100 and 0x1200 pass, so 0x1300 is refused, as is any mode with
    // bit 0x40 or 0x8000.
    if (((txMode & 0x1F00) != 0x1100 && (txMode & 0x1F00) != 0x1200) || (txMode & 0x8040) != 0)
        return NURVO_E_INVALID_MODE;
    int genlocked = -1;
    result = m_pDevice->GetIoConfig(m_Port, GROUP_GENLOCKED, genlocked);
    if (result >= 4096)
        return result;
    // A genlocked port can transmit only while port 0 is configured as the genlock reference. The
    // caller's stuffing mode is then overridden with 1.
    if (genlocked == VALUE_TRUE)
    {
        int genref = -1;
        result = m_pDevice->GetIoConfig(0, GROUP_GENREF, genref);
        if (result >= 4096)
            return result;
        if (genref != VALUE_TRUE)
            return NURVO_E_NO_GENREF;
        stuffMode = 1;
    }
    result = m_pHal->TxModeSdiSet(txMode, stuffMode);
    if (result >= 4096)
        return result;
    // Reached only on success, so a refused mode leaves the recorded one unchanged.
    m_TxMode = txMode;
    return NURVO_OK;
}

// This and the other fail-safe calls need only the device, not m_pHal.
NURVO_RESULT AsiSdiOutpChannel::GetFailsafeAlive(bool& alive)
{
    return m_pDevice != nullptr ? m_pDevice->GetFailsafeAlive(m_Port, alive) : NURVO_E_NOT_ATTACHED;
}

NURVO_RESULT AsiSdiOutpChannel::GetFailsafeConfig(bool& enable, int& timeOut)
{
    return m_pDevice != nullptr ? m_pDevice->GetFailsafeConfig(m_Port, enable, timeOut)
                                : NURVO_E_NOT_ATTACHED;
}

NURVO_RESULT AsiSdiOutpChannel::SetFailsafeAlive()
{
    return m_pDevice != nullptr ? m_pDevice->SetFailsafeAlive(m_Port) : NURVO_E_NOT_ATTACHED;
}

NURVO_RESULT AsiSdiOutpChannel::SetFailsafeConfig(bool enable, int timeOut)
{
    return m_pDevice != nullptr ? m_pDevice->SetFailsafeConfig(m_Port, enable, timeOut)
                                : NURVO_E_NOT_ATTACHED;
}
