/*
 * Checks the roll-off, sample format and mode of direct I/Q parameters.
 */
#include "Nurvo.h"

NURVO_RESULT KyIqDirectPars::CheckValidity()
{
    // Inside the range only whole steps of 0x100 pass: 0x400 does, 0x450 does not.
    bool rollOffOk = m_RollOff == 0x000 || m_RollOff == 0x100 || m_RollOff == 0xFF00
                     || (m_RollOff >= 0x300 && m_RollOff <= 0xD00 && (m_RollOff & 0xFF) == 0);
    if (!rollOffOk)
        return NURVO_E_INVALID_ROLLOFF;
    if (!((m_SampFormat >= 0 && m_SampFormat <= 4) || m_SampFormat == 255))
        return NURVO_E_INVALID_FORMAT;
    if (static_cast<unsigned int>(m_Mode) >= 3)
        return NURVO_E_INVALID_MODE;
    return NURVO_OK;
}
