/*
 * Checks the ISDB-S3 minimum symbol rate and the ATSC 3.0 STLTP bandwidth code.
 */
#include "Nurvo.h"

NURVO_RESULT KyIsdbS3Pars::CheckValidity()
{
    return m_SymRate < 33756100 ? NURVO_E_INVALID_RATE : NURVO_OK;
}

NURVO_RESULT KyAtsc3StltpPars::CheckValidity()
{
    return static_cast<unsigned int>(m_Bandwidth) >= 3 ? NURVO_E_INVALID_BANDWIDTH : NURVO_OK;
}
