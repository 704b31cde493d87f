#include "Nurvo.h"

NURVO_RESULT KyDrmPars::CheckValidity()
{
    if (static_cast<unsigned int>(m_Mode) > 1)
        return NURVO_E_INVALID_MODE;
    static const int drm[] = {0, 4500, 5000, 9000, 10000, 18000, 20000};
    if (m_Mode == 0)
    {
        for (int bw : drm)
            if (m_Bandwidth == bw)
                return NURVO_OK;
        return NURVO_E_INVALID_BANDWIDTH;
    }
    return m_Bandwidth == 0 || m_Bandwidth == 100000 ? NURVO_OK : NURVO_E_INVALID_BANDWIDTH;
}
