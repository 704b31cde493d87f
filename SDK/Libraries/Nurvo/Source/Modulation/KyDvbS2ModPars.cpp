/*
 * Fills, checks and compares a DVB-S2/S2X modulation record. Init leaves the symbol rate and
 * modulation type at -1 for the caller to set. CheckValidity first asks the shared table whether
 * the modulation, code rate and frame size belong together, then tests the remaining fields one by
 * one.
 */
#include "Modulation/ModCodTable.h"

#include "Nurvo.h"

void KyDvbS2ModPars::Init()
{
    m_SymRate = -1;
    m_InputKind = 0;
    m_GseLabel = 2;
    m_ModType = -1;
    m_CodeRate = 15;
    m_Pilots = 1;
    m_FecFrame = 12;
    m_RollOff = 0xFF00;
    m_ApskOption = 0x40;
    m_PlsCode = 0;
    m_S2xOption = 0;
}

NURVO_RESULT KyDvbS2ModPars::CheckValidity()
{
    // The index is thrown away; only the success of the lookup matters here.
    int index = -1;
    NURVO_RESULT r = ModCodTable::DvbS2X_2TableIdx(m_ModType, m_CodeRate, m_FecFrame, index);
    if (r != NURVO_OK)
        return r;
    // The unsigned cast covers both bounds: -1 turns into 4294967295 and fails just as 2 does.
    if (static_cast<unsigned int>(m_Pilots) > 1)
        return NURVO_E_INVALID_ARG;
    switch (m_RollOff)
    {
    case 0x000: case 0x300: case 0x400: case 0x500: case 0x600: case 0x700: case 0x800: case 0xFF00:
        break;
    default:
        return NURVO_E_INVALID_ROLLOFF;
    }
    if (m_ApskOption != 0 && m_ApskOption != 0x40 && m_ApskOption != 0x80)
        return NURVO_E_INVALID_ARG;
    if (m_ApskOption == 0x80 && m_ModType != 34 && m_ModType != 35)
        return NURVO_E_INVALID_CONSTEL;
    if (static_cast<unsigned int>(m_InputKind) > 1)
        return NURVO_E_INVALID_ARG;
    if ((m_InputKind == 0 && m_GseLabel != 2)
        || (m_InputKind == 1 && static_cast<unsigned int>(m_GseLabel) > 2))
        return NURVO_E_INVALID_ARG;
    if (m_S2xOption != 0 && m_S2xOption != 0x10000)
        return NURVO_E_INVALID_ARG;
    // Input kind 0 skips this test, so there the -1 from Init is accepted.
    if (m_InputKind == 1 && m_SymRate <= 0)
        return NURVO_E_INVALID_SYMRATE;
    return NURVO_OK;
}

bool KyDvbS2ModPars::operator==(const KyDvbS2ModPars& o) const
{
    return m_SymRate == o.m_SymRate && m_InputKind == o.m_InputKind && m_GseLabel == o.m_GseLabel
           && m_ModType == o.m_ModType && m_CodeRate == o.m_CodeRate && m_Pilots == o.m_Pilots
           && m_FecFrame == o.m_FecFrame && m_RollOff == o.m_RollOff
           && m_ApskOption == o.m_ApskOption && m_PlsCode == o.m_PlsCode
           && m_S2xOption == o.m_S2xOption;
}
