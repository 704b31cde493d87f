/*
 * Reads the two temperatures and reads or clears the error flag of the USB 3 controller block,
 * each method picking a row of one field table and passing it to the register access object.
 */
#include "Hal/Yul3xxFx3.h"

namespace {

// The controller block has no identity register.
enum Field
{
    FX3_REG0,
    FX3_REG4_W1C,
    FX3_REG8,
    FX3_REG12,
    FX3_REG16,
    FX3_REG24,
    FX3_TEMPERATURE0,
    FX3_TEMPERATURE1,
    FX3_TEMP_ERROR,
    FX3_REG244,
    FX3_REG248,
    FX3_REG252,
};

// An enumerator of Field is the index of its row here, so both lists must keep the same order and
// length.
const _KyFwField FwbFx3[] = {
    {0, 0, 8, 0, FWB_READ_ONLY},
    {4, 0, 1, 0, FWB_READ_W1C},
    {8, 0, 16, 0, FWB_READ_ONLY},
    {12, 0, 16, 0, FWB_READ_ONLY},
    {16, 0, 2, 0, FWB_READ_WRITE},
    {24, 0, 8, 0, FWB_READ_ONLY},
    {32, 0, 16, 0, FWB_READ_ONLY},
    {32, 16, 16, 0, FWB_READ_ONLY},
    {36, 0, 1, 0, FWB_READ_W1C},
    {244, 0, 32, 1, FWB_READ_WRITE},
    {248, 0, 32, 1, FWB_READ_WRITE},
    {252, 0, 32, 1, FWB_READ_WRITE},
};

} // namespace

NURVO_RESULT Yul3xxFx3::GetTemperature(int sensor, int& value)
{
    if (sensor != 0 && sensor != 1)
        return NURVO_E_INVALID_ARG;
    uint32_t field = 0;
    // Sensor 0 is bits 0-15 of register 32 and sensor 1 bits 16-31; on failure value stays
    // untouched.
    NURVO_RESULT result = m_Access.Read(FwbFx3[sensor == 0 ? FX3_TEMPERATURE0 : FX3_TEMPERATURE1], field);
    if (!NurvoFailed(result))
        value = static_cast<int>(field);
    return result;
}

NURVO_RESULT Yul3xxFx3::GetTempError(bool& error)
{
    uint32_t field = 0;
    NURVO_RESULT result = m_Access.Read(FwbFx3[FX3_TEMP_ERROR], field);
    if (!NurvoFailed(result))
        error = field != 0;
    return result;
}

NURVO_RESULT Yul3xxFx3::ClearTempError()
{
    return m_Access.Clear(FwbFx3[FX3_TEMP_ERROR]);
}
