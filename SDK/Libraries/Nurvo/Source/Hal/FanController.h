// The fan blocks: the fan controller (rate and rotation monitoring) and the
// fan monitor (rotation monitoring only). Each is a block accessor with the
// rotation-rate multiplier and divisor of the device, read from the device
// properties "FAN_RPM_MULTIPLIER" and "FAN_RPM_DIVISOR" (1 when a property
// is absent or 0).
#ifndef NURVO_HAL_FANCONTROLLER_H
#define NURVO_HAL_FANCONTROLLER_H

#include "Hal/BlockRegAccess.h"

// What both fan blocks share: the rotation measurement and the minimum rate.
class FanBlock : public BlockRegAccess
{
public:
    // rpm = truncate(count / time base x scale), rounded down to a multiple
    // of 20, times the multiplier over the divisor; 0 with no time base.
    NURVO_RESULT GetMeasuredRotationRate(int& rpm);
    NURVO_RESULT GetMinimumRotationRate(int& rpm);
    NURVO_RESULT SetMinimumRotationRate(int rpm);

protected:
    // The table's rotation fields: count, time base, minimum rate, scale.
    struct Fields
    {
        const _KyFwField* m_Count;
        const _KyFwField* m_TimeBase;
        const _KyFwField* m_MinimumRate;
        const _KyFwField* m_Scale;
    };
    FanBlock(uint32_t base, IKyHal* hal, const Fields& fields);

    int m_Multiplier;
    int m_Divisor;

private:
    Fields m_Fields;
};

class FanController : public FanBlock
{
public:
    FanController(uint32_t base, IKyHal* hal);

    // Percent: 35 to 100.
    NURVO_RESULT GetCurrentFanRate(double& percent);
    NURVO_RESULT SetCurrentFanRate(double percent);
};

class FanMonitor : public FanBlock
{
public:
    FanMonitor(uint32_t base, IKyHal* hal);
};

#endif // NURVO_HAL_FANCONTROLLER_H
