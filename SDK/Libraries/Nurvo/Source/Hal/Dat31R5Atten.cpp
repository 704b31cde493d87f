#include "Hal/Dat31R5Atten.h"

#include <cmath>

namespace {

enum Field
{
    ATTN_ID,
    ATTN_VERSION,
    ATTN_STEPS,
};

const _KyFwField FwbDat31R5Attenuator[] = {
    FWB_BLOCK_ID,
    FWB_BLOCK_VERSION,
    {4, 0, 6, 1, FWB_READ_WRITE},
};

} // namespace

NURVO_RESULT Dat31R5Atten::GetAttenuation(double& dB)
{
    uint32_t steps = 0;
    NURVO_RESULT result = m_Access.Read(FwbDat31R5Attenuator[ATTN_STEPS], steps);
    if (!NurvoFailed(result))
        dB = steps * StepDb;
    return result;
}

NURVO_RESULT Dat31R5Atten::SetAttenuation(double dB)
{
    if (!(dB >= 0.0))
        return NURVO_E_INVALID_ARG;
    // The field must not wrap: more than the range is the most attenuation,
    // never full output.
    const double steps = std::floor(2.0 * dB + 0.5);
    const uint32_t field = steps >= MaxSteps ? MaxSteps : static_cast<uint32_t>(steps);
    return m_Access.Write(FwbDat31R5Attenuator[ATTN_STEPS], field);
}
