/*
 * Extends the output class with HDMI EDID access and forced monitor detection by forwarding to its
 * implementation object, whose null pointer stands for the detached state.
 */
#include "Programming/KyAvOutputInt.h"

#include "AvIp/AvOutput.h"

NURVO_RESULT KyAvOutputInt::AttachToPort(KyDevice* device, int port, bool exclusive, bool releaseForcedStates)
{
    NURVO_RESULT result = KyAvOutput::AttachToPort(device, port, exclusive);
    if (NurvoFailed(result))
        return result;
    // The base attach comes first because the flag is set through m_pImpl; any result other than
    // NURVO_OK, even a warning, undoes the attach.
    const NURVO_RESULT release = m_pImpl->SetReleaseForcedStates(releaseForcedStates);
    if (release != NURVO_OK)
    {
        Detach();
        return release;
    }
    return result;
}

NURVO_RESULT KyAvOutputInt::GetHdmiEdidData(int block, uint8_t* buffer)
{
    return m_pImpl == nullptr ? NURVO_E_NOT_ATTACHED : m_pImpl->GetHdmiEdidData(block, buffer);
}

NURVO_RESULT KyAvOutputInt::SetHdmiEdidData(int block, uint8_t* data, int length)
{
    return m_pImpl == nullptr ? NURVO_E_NOT_ATTACHED : m_pImpl->SetHdmiEdidData(block, data, length);
}

NURVO_RESULT KyAvOutputInt::ForceHdmiMonitorDetected(bool force)
{
    return m_pImpl == nullptr ? NURVO_E_NOT_ATTACHED : m_pImpl->ForceHdmiMonitorDetected(force);
}
