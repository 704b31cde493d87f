/*
 * Converts between a rate ratio and the 32-bit register field, which holds 2^32 divided by the
 * ratio.
 */
#include "Hal/VsrcControl.h"

namespace {

enum Field
{
    VSRC_ID,
    VSRC_VERSION,
    VSRC_RATIO,
};

const _KyFwField FwbVarSampUpConverter[] = {
    FWB_BLOCK_ID,
    FWB_BLOCK_VERSION,
    {4, 0, 32, 1, FWB_READ_WRITE},
};

constexpr long long TwoTo32 = 4294967296LL;

} // namespace

NURVO_RESULT VsrcControl::GetSampleRate(KyFraction& ratio)
{
    uint32_t field = 0;
    NURVO_RESULT result = m_Access.Read(FwbVarSampUpConverter[VSRC_RATIO], field);
    if (NurvoFailed(result))
        return result;
    // Zero would become the denominator; ratio is left unchanged.
    if (field == 0)
        return NURVO_E_NOT_INITIALIZED;
    // A field of 0x80000000 gives 2^32 / 2^31, a ratio of 2.
    ratio = KyFraction(TwoTo32, static_cast<long long>(field));
    return result;
}

NURVO_RESULT VsrcControl::SetSampleRate(KyFraction ratio)
{
    const double value = static_cast<double>(ratio);
    // A ratio of 1 would need 2^32, one more than the field holds. The negated comparison also
    // turns away NaN.
    if (!(value > 1.0) || ratio.m_Den == 0)
        return NURVO_E_INVALID_RATE;
    return m_Access.Write(FwbVarSampUpConverter[VSRC_RATIO], static_cast<uint32_t>(TwoTo32 / value));
}
