/*
 * Measures fan rotation, handles the minimum rate and, on the controller, sets the fan rate as a
 * percentage. The shared base class does the rotation work through pointers to field records,
 * which each derived class takes from its own table. The device's multiplier and divisor are read
 * once, at construction, and scale the rotation figures from then on.
 */
#include "Hal/FanController.h"

namespace {

enum Field
{
    FAN_ID,
    FAN_VERSION,
    FAN_COUNT,
    FAN_TIME_BASE,
    FAN_MINIMUM_RATE,
    FAN_RATE,
    FAN_SCALE,
};

// Rows follow the order of Field. Minimum rate and fan rate share register 8, so neither is marked
// direct and writing one goes out as a masked write.
const _KyFwField FwbFanController[] = {
    FWB_BLOCK_ID,
    FWB_BLOCK_VERSION,
    {4, 0, 10, 0, FWB_READ_ONLY},
    {4, 10, 10, 0, FWB_READ_ONLY},
    {8, 0, 16, 0, FWB_READ_WRITE},
    {8, 16, 11, 0, FWB_READ_WRITE},
    {12, 0, 16, 0, FWB_READ_ONLY},
};

enum MonitorField
{
    MON_ID,
    MON_VERSION,
    MON_COUNT,
    MON_TIME_BASE,
    MON_MINIMUM_RATE,
    MON_SCALE,
};

// Here the minimum rate has its register to itself and is 24 bits wide, hence the direct flag.
const _KyFwField FwbFanMonitor[] = {
    FWB_BLOCK_ID,
    FWB_BLOCK_VERSION,
    {4, 0, 10, 0, FWB_READ_ONLY},
    {4, 10, 10, 0, FWB_READ_ONLY},
    {8, 0, 24, 1, FWB_READ_WRITE},
    {12, 0, 24, 0, FWB_READ_ONLY},
};

constexpr double MinPercent = 35.0;
constexpr double MaxPercent = 100.0;
// The largest value of the 11-bit rate field, 2^11 - 1.
constexpr double RateSteps = 2047.0;

// A positive device property, else 1.
int FactorProperty(IKyHal* hal, const char* name)
{
    uint64_t value = 0;
    KyPropScope scope(-1, -1, -1, -1, -1, -1);
    if (hal == nullptr || NurvoFailed(hal->PropertyGet(name, scope, PROPERTY_VALUE_TYPE_INT, value)))
        return 1;
    // Zero and negative values become 1. Both factors serve as divisors in this class, so neither
    // may be 0.
    int factor = static_cast<int>(value);
    return factor > 0 ? factor : 1;
}

} // namespace

FanBlock::FanBlock(uint32_t base, IKyHal* hal, const Fields& fields)
    : BlockRegAccess(base, hal),
      m_Multiplier(FactorProperty(hal, "FAN_RPM_MULTIPLIER")),
      m_Divisor(FactorProperty(hal, "FAN_RPM_DIVISOR")),
      m_Fields(fields)
{}

NURVO_RESULT FanBlock::GetMeasuredRotationRate(int& rpm)
{
    uint32_t count = 0;
    uint32_t timeBase = 0;
    uint32_t scale = 0;
    NURVO_RESULT result = Read(*m_Fields.m_Count, count);
    if (!NurvoFailed(result))
        result = Read(*m_Fields.m_TimeBase, timeBase);
    if (!NurvoFailed(result))
        result = Read(*m_Fields.m_Scale, scale);
    if (NurvoFailed(result))
        return result;
    // Count 100, time base 50 and scale 617 give 1234, which the next line lowers to 1220. The
    // factors apply after that rounding, so the result need not be a multiple of 20.
    int64_t rate = timeBase == 0 ? 0 : static_cast<int64_t>(double(count) / double(timeBase) * double(scale));
    rate -= rate % 20;
    rpm = static_cast<int>(rate * m_Multiplier / m_Divisor);
    return result;
}

NURVO_RESULT FanBlock::GetMinimumRotationRate(int& rpm)
{
    uint32_t field = 0;
    NURVO_RESULT result = Read(*m_Fields.m_MinimumRate, field);
    if (!NurvoFailed(result))
        rpm = static_cast<int>(int64_t(m_Multiplier) * field / m_Divisor);
    return result;
}

NURVO_RESULT FanBlock::SetMinimumRotationRate(int rpm)
{
    if (rpm < 0)
        return NURVO_E_INVALID_ARG;
    // The inverse of the getter, truncated: with multiplier 2 and divisor 1, 3001 rpm is stored as
    // 1500 and reads back as 3000. The 64-bit product keeps large rates from overflowing.
    return Write(*m_Fields.m_MinimumRate, static_cast<uint32_t>(int64_t(m_Divisor) * rpm / m_Multiplier));
}

FanController::FanController(uint32_t base, IKyHal* hal)
    : FanBlock(base, hal,
               {&FwbFanController[FAN_COUNT], &FwbFanController[FAN_TIME_BASE], &FwbFanController[FAN_MINIMUM_RATE],
                &FwbFanController[FAN_SCALE]})
{}

NURVO_RESULT FanController::GetCurrentFanRate(double& percent)
{
    uint32_t field = 0;
    NURVO_RESULT result = Read(FwbFanController[FAN_RATE], field);
    // Field 0 means 35 percent and 2047 means 100.
    if (!NurvoFailed(result))
        percent = field / RateSteps * (MaxPercent - MinPercent) + MinPercent;
    return result;
}

NURVO_RESULT FanController::SetCurrentFanRate(double percent)
{
    // Written as a negated range test so that a NaN is rejected too.
    if (!(percent >= MinPercent && percent <= MaxPercent))
        return NURVO_E_INVALID_ARG;
    // Truncates to a whole step: 67.5 percent gives 1023.5, stored as 1023, and reads back as
    // about 67.48.
    return Write(FwbFanController[FAN_RATE],
                 static_cast<uint32_t>((percent - MinPercent) * RateSteps / (MaxPercent - MinPercent)));
}

FanMonitor::FanMonitor(uint32_t base, IKyHal* hal)
    : FanBlock(base, hal,
               {&FwbFanMonitor[MON_COUNT], &FwbFanMonitor[MON_TIME_BASE], &FwbFanMonitor[MON_MINIMUM_RATE],
                &FwbFanMonitor[MON_SCALE]})
{}
