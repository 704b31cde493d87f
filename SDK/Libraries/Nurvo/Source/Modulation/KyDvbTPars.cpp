/*
 * Gives a DVB-T parameter record its defaults, checks it and compares it. Fields are coded as
 * fixed bit patterns, so CheckValidity tests them against lists of permitted values and then rules
 * out one combination. The low-priority code rate is always checked, but equality looks at it only
 * in hierarchical modes.
 */
#include "Nurvo.h"

void KyDvbTPars::Init()
{
    m_Bandwidth = 4;
    m_Constellation = 0x30;
    m_CodeRateHp = 0;
    m_CodeRateLp = 0;
    m_GuardInterval = 0x400;
    m_Interleaving = 0x2000;
    m_TransMode = 0x20000;
    m_Hierarchy = 0;
    m_CellId = -1;
    m_DvbhHp = -1;
    m_DvbhLp = -1;
}

namespace {

bool RateOk(int r)
{
    // Codes 3 and 5 are gaps in the permitted set, so a plain range test would not do.
    return r == 0 || r == 1 || r == 2 || r == 4 || r == 6;
}

bool DvbhOk(int w)
{
    // The value -1 means not set. Otherwise only bits 20 and 21 may be on: 0x300000 passes,
    // 0x400000 does not.
    return w == -1 || (w & ~0x300000) == 0;
}

} // namespace

NURVO_RESULT KyDvbTPars::CheckValidity()
{
    if (m_Hierarchy != 0 && m_Hierarchy != 0x1000000 && m_Hierarchy != 0x2000000
        && m_Hierarchy != 0x3000000)
        return NURVO_E_INVALID_MODPARS;
    if (!RateOk(m_CodeRateHp) || !RateOk(m_CodeRateLp))
        return NURVO_E_INVALID_RATE;
    if (m_Bandwidth < 1 || m_Bandwidth > 4)
        return NURVO_E_INVALID_BANDWIDTH;
    if (m_Constellation != 0x10 && m_Constellation != 0x20 && m_Constellation != 0x30)
        return NURVO_E_INVALID_CONSTEL;
    if (m_GuardInterval != 0x100 && m_GuardInterval != 0x200 && m_GuardInterval != 0x300
        && m_GuardInterval != 0x400)
        return NURVO_E_INVALID_GUARD;
    if (m_Interleaving != 0x1000 && m_Interleaving != 0x2000)
        return NURVO_E_INVALID_INTERLVNG;
    if (m_TransMode != 0x10000 && m_TransMode != 0x20000 && m_TransMode != 0x30000)
        return NURVO_E_INVALID_TRANSMODE;
    // Both values are permitted on their own; only this pairing is refused.
    if (m_TransMode == 0x30000 && m_Interleaving == 0x1000)
        return NURVO_E_INVALID_INTERLVNG;
    if (m_CellId < -1 || m_CellId > 65535 || !DvbhOk(m_DvbhHp) || !DvbhOk(m_DvbhLp))
        return NURVO_E_INVALID_MODPARS;
    return NURVO_OK;
}

bool KyDvbTPars::operator==(const KyDvbTPars& o) const
{
    bool equal = m_Bandwidth == o.m_Bandwidth && m_CellId == o.m_CellId
                 && m_Constellation == o.m_Constellation && m_GuardInterval == o.m_GuardInterval
                 && m_Hierarchy == o.m_Hierarchy && m_CodeRateHp == o.m_CodeRateHp
                 && m_DvbhHp == o.m_DvbhHp && m_Interleaving == o.m_Interleaving
                 && m_TransMode == o.m_TransMode;
    // Without a hierarchy the low-priority stream does not count, so differing values there leave
    // the records equal.
    if (equal && m_Hierarchy != 0)
        equal = m_CodeRateLp == o.m_CodeRateLp && m_DvbhLp == o.m_DvbhLp;
    return equal;
}
