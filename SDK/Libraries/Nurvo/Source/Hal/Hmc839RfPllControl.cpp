/*
 * Converts between hertz and the whole-step count that one register field holds: a read multiplies
 * by StepHz, a write divides.
 */
#include "Hal/Hmc839RfPllControl.h"

namespace {

enum Field
{
    PLL_ID,
    PLL_VERSION,
    PLL_FREQUENCY,
    PLL_LOCK,
};

const _KyFwField FwbHmc839RfPll[] = {
    FWB_BLOCK_ID,
    FWB_BLOCK_VERSION,
    {4, 0, 8, 1, FWB_READ_WRITE},
    {8, 0, 1, 0, FWB_READ_ONLY},
};

constexpr int64_t MaxSteps = 0xFF;

} // namespace

NURVO_RESULT Hmc839RfPllControl::GetFrequency(int64_t& hz)
{
    uint32_t steps = 0;
    NURVO_RESULT result = m_Access.Read(FwbHmc839RfPll[PLL_FREQUENCY], steps);
    if (!NurvoFailed(result))
        hz = static_cast<int64_t>(steps) * StepHz;
    return result;
}

NURVO_RESULT Hmc839RfPllControl::GetLock(bool& locked)
{
    return m_Access.Read(FwbHmc839RfPll[PLL_LOCK], locked);
}

NURVO_RESULT Hmc839RfPllControl::SetFrequency(int64_t hz)
{
    const int64_t steps = hz / StepHz;
    // The sign is tested on hz because -1 / StepHz truncates to 0 steps. 25,599,999,999 Hz gives
    // 255 and passes; 25,600,000,000 Hz gives 256 and is refused.
    if (hz < 0 || steps > MaxSteps)
        return NURVO_E_INVALID_ARG;
    return m_Access.Write(FwbHmc839RfPll[PLL_FREQUENCY], static_cast<uint32_t>(steps));
}
