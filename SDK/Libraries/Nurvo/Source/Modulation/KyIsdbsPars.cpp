/*
 * Holds the ISDB-S TMCC settings: stream ids, the stream of each of 48 slots, and up to four
 * modulation modes. Init builds a plan with one stream in one mode over the 48 slots, and
 * CheckValidity accepts no other layout.
 */
#include "Nurvo.h"

void KyIsdbsPars::Init()
{
    m_UseTmcc = false;
    m_Flag1 = false;
    m_Word = 0;
    m_TsId[0] = 0;
    // 0xFFFF marks an unused stream id; the check relies on it.
    for (int i = 1; i < 8; i++)
        m_TsId[i] = 0xFFFF;
    for (int& slot : m_SlotTs)
        slot = 0;
    m_Modes[0] = {48, 1};
    for (int i = 1; i < 4; i++)
        m_Modes[i] = {0, 15};
}

NURVO_RESULT KyIsdbsPars::CheckValidity()
{
    // With TMCC off the remaining fields have no effect and may hold anything.
    if (!m_UseTmcc)
        return NURVO_OK;
    // Only the single-stream plan is accepted.
    if (m_Modes[0].m_NumSlots != 48 || m_Modes[0].m_ModeCode < 1 || m_Modes[0].m_ModeCode > 7)
        return NURVO_E_INVALID_PARS;
    for (int i = 1; i < 4; i++)
        if (m_Modes[i].m_NumSlots != 0 || m_Modes[i].m_ModeCode != 15)
            return NURVO_E_INVALID_PARS;
    if (m_TsId[0] == 0xFFFF)
        return NURVO_E_INVALID_PARS;
    for (int i = 1; i < 8; i++)
        if (m_TsId[i] != 0xFFFF)
            return NURVO_E_INVALID_PARS;
    // With one stream, each slot has to point at stream index 0.
    for (int slot : m_SlotTs)
        if (slot != 0)
            return NURVO_E_INVALID_PARS;
    return NURVO_OK;
}

bool KyIsdbsPars::operator==(const KyIsdbsPars& o) const
{
    if (m_UseTmcc != o.m_UseTmcc)
        return false;
    // The plan is ignored here too, leaving only the flag to compare.
    if (!m_UseTmcc)
        return m_Flag1 == o.m_Flag1;
    if (m_Word != o.m_Word)
        return false;
    for (int i = 0; i < 8; i++)
        if (m_TsId[i] != o.m_TsId[i])
            return false;
    for (int i = 0; i < 48; i++)
        if (m_SlotTs[i] != o.m_SlotTs[i])
            return false;
    for (int i = 0; i < 4; i++)
        if (m_Modes[i].m_NumSlots != o.m_Modes[i].m_NumSlots
            || m_Modes[i].m_ModeCode != o.m_Modes[i].m_ModeCode)
            return false;
    return true;
}
