/*
 * Compares CMMB parameter records field by field and derives a transport stream rate from a
 * buffer, storing it only when every check passes.
 */
#include "Nurvo.h"

#include <dvbmd.h>

bool KyCmmbPars::operator==(const KyCmmbPars& o) const
{
    return m_Bandwidth == o.m_Bandwidth && m_TsRate == o.m_TsRate && m_Word2 == o.m_Word2
           && m_Word3 == o.m_Word3 && m_Word4 == o.m_Word4;
}

NURVO_RESULT KyCmmbPars::RetrieveTsRateFromTs(unsigned char* buffer, int length)
{
    // Runs before the null check, so a short null buffer reports insufficient load; it also keeps
    // buffer[188] in range.
    if (length <= 2999999)
        return NURVO_E_INSUF_LOAD;
    if (buffer == nullptr || buffer[0] != 0x47 || buffer[188] != 0x47)
        return NURVO_E_INVALID_TSTYPE;
    RvPair rate = {0, 0};
    int result = -1;
    try
    {
        result = cmmb_compute_ts_rate(rate, 8, reinterpret_cast<const char*>(buffer), length);
    }
    catch (...)
    {
        result = -1;
    }
    // A zero duration is as unusable as a failure.
    if (result != 0 || rate.b <= 0 || rate.a < 0)
        return NURVO_E_INVALID_TSTYPE;
    // For example, a = 3000000 and b = 2 give 12000000.
    long long bits = 8 * rate.a / rate.b;
    if (bits > 0x7FFFFFFF)
        return NURVO_E_INVALID_TSTYPE;
    m_TsRate = static_cast<int>(bits);
    return NURVO_OK;
}
