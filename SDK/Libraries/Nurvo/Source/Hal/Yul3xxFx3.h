// The USB 3 controller block of the USB 3 devices: temperature sensors and
// the temperature-error flag. Its owner gives the block base (0x1000000 on
// the devices that have it).
#ifndef NURVO_HAL_YUL3XXFX3_H
#define NURVO_HAL_YUL3XXFX3_H

#include "Hal/BlockRegAccess.h"

class Yul3xxFx3
{
public:
    Yul3xxFx3(uint32_t base, IKyHal* hal) : m_Access(base, hal) {}

    // Sensor 0 or 1; another sensor gives NURVO_E_INVALID_ARG.
    NURVO_RESULT GetTemperature(int sensor, int& value);
    NURVO_RESULT GetTempError(bool& error);
    NURVO_RESULT ClearTempError();

private:
    BlockRegAccess m_Access;
};

#endif // NURVO_HAL_YUL3XXFX3_H
