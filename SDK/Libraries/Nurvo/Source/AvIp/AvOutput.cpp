/*
 * Controls the HDMI transmitter of one device port through the object's own clone of the hardware
 * layer. Init makes the clone, reads the port's capabilities and takes exclusive access if asked;
 * these three pieces of state decide what later calls may do. The HDMI getters and setters run
 * CheckPort first and return its code if it refuses, otherwise they pass their arguments to the
 * clone and return its result. The destructor gives back what Init took.
 */
#include "AvIp/AvOutput.h"

#include "Device/DeviceCodes.h"

using namespace DeviceCodes;

AvOutput::~AvOutput()
{
    // Without exclusive access there is nothing to undo on the port. With it, the forced states go
    // first, while the access is still held, and the clone is deleted last because both calls go
    // through it.
    if (m_pHal != nullptr && m_Exclusive)
    {
        if (m_ReleaseForcedStates)
            m_pHal->HdmiTxReleaseForcedStates(0);
        m_pHal->ExclusiveAccess(2, -1);
    }
    delete m_pHal;
}

NURVO_RESULT AvOutput::Init(IDevice* device, bool exclusive)
{
    // A null device and a device without a hardware layer end in the same error.
    IKyHal* hal = device != nullptr ? device->GetKyHal() : nullptr;
    if (hal == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    IKyHal* clone = nullptr;
    const NURVO_RESULT result = hal->Clone(clone, m_Port, false);
    if (NurvoFailed(result))
    {
        delete clone;
        return result;
    }
    // Stored before exclusive access is requested, so the destructor frees the clone if that
    // request is refused. m_Exclusive is then still false, and the destructor does not give back
    // access that was never granted.
    m_pHal = clone;
    m_Caps = device->PortCaps(m_Port);
    m_Exclusive = false;
    if (exclusive)
    {
        const NURVO_RESULT access = m_pHal->ExclusiveAccess(1, -1);
        if (NurvoFailed(access))
            return access;
        m_Exclusive = true;
    }
    return result;
}

// The capability test comes first, so a wrong port is reported as unsupported even when exclusive
// access is missing too. A port with CAP_HDMI and CAP_MONITOR passes without CAP_OUTPUT; one with
// CAP_HDMI alone does not.
NURVO_RESULT AvOutput::CheckPort(bool needsExclusive) const
{
    if ((m_Caps & KyCaps(CAP_HDMI)) == 0 ||
        ((m_Caps & KyCaps(CAP_OUTPUT)) == 0 && (m_Caps & KyCaps(CAP_MONITOR)) == 0))
        return NURVO_E_NOT_SUPPORTED;
    if (m_pHal == nullptr)
        return NURVO_E_NOT_ATTACHED;
    if (needsExclusive && !m_Exclusive)
        return NURVO_E_EXCL_ACCESS_REQD;
    return NURVO_OK;
}

NURVO_RESULT AvOutput::GetHdmiStatus(KyHdmiTxStatus& status)
{
    const NURVO_RESULT result = CheckPort();
    // CheckPort has ruled out a null m_pHal by the time it is used.
    return result != NURVO_OK ? result : m_pHal->HdmiTxGetStatus(status);
}

NURVO_RESULT AvOutput::SetHdmiVideoMode(int mode)
{
    // Passing true demands exclusive access, so without it the transmitter is not touched.
    const NURVO_RESULT result = CheckPort(true);
    return result != NURVO_OK ? result : m_pHal->HdmiTxSetVidMod(mode);
}

NURVO_RESULT AvOutput::SetHdmiColorimetry(int colorimetry, int extended)
{
    const NURVO_RESULT result = CheckPort(true);
    return result != NURVO_OK ? result : m_pHal->HdmiTxSetColorimetry(colorimetry, extended);
}

NURVO_RESULT AvOutput::GetHdmiColorimetry(int& colorimetry, int& extended)
{
    const NURVO_RESULT result = CheckPort();
    return result != NURVO_OK ? result : m_pHal->HdmiTxGetColorimetry(colorimetry, extended);
}

NURVO_RESULT AvOutput::SetHdmiAudioChannel(int channel, int standard, int rate)
{
    const NURVO_RESULT result = CheckPort(true);
    return result != NURVO_OK ? result : m_pHal->HdmiTxSetAudioChannel(channel, standard, rate);
}

NURVO_RESULT AvOutput::GetHdmiAudioChannel(int& channel, int& standard, int& rate)
{
    const NURVO_RESULT result = CheckPort();
    return result != NURVO_OK ? result : m_pHal->HdmiTxGetAudioChannel(channel, standard, rate);
}

NURVO_RESULT AvOutput::ForceHdmiTestPicture(bool force)
{
    const NURVO_RESULT result = CheckPort(true);
    return result != NURVO_OK ? result : m_pHal->HdmiTxForceTestPicture(force);
}

NURVO_RESULT AvOutput::DisableHdmiEdidCheck(bool disable)
{
    const NURVO_RESULT result = CheckPort(true);
    return result != NURVO_OK ? result : m_pHal->HdmiTxDisableEdidCheck(disable);
}

NURVO_RESULT AvOutput::DisableHdmiOutput(bool disable)
{
    const NURVO_RESULT result = CheckPort(true);
    return result != NURVO_OK ? result : m_pHal->HdmiTxDisableOutput(disable);
}

NURVO_RESULT AvOutput::GetHdmiEdidData(int block, uint8_t* data)
{
    const NURVO_RESULT result = CheckPort();
    return result != NURVO_OK ? result : m_pHal->HdmiTxGetEdidData(block, data);
}

NURVO_RESULT AvOutput::SetHdmiEdidData(int block, uint8_t* data, int mode)
{
    const NURVO_RESULT result = CheckPort();
    return result != NURVO_OK ? result : m_pHal->HdmiTxSetEdidData(block, data, mode);
}

NURVO_RESULT AvOutput::ForceHdmiMonitorDetected(bool force)
{
    const NURVO_RESULT result = CheckPort(true);
    return result != NURVO_OK ? result : m_pHal->HdmiTxForceMonitorDetected(force);
}

// The flag takes effect in the destructor and starts as true. Clearing it needs no exclusive
// access; a refused call leaves it unchanged.
NURVO_RESULT AvOutput::SetReleaseForcedStates(bool release)
{
    if (release && !m_Exclusive)
        return NURVO_E_EXCL_ACCESS_REQD;
    m_ReleaseForcedStates = release;
    return NURVO_OK;
}
