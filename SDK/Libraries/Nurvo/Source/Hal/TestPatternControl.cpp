/*
 * Reads and writes the generator's mode through the block accessor, picking the register field
 * from a table whose order must match the enum.
 */
#include "Hal/TestPatternControl.h"

namespace {

enum Field
{
    PATTERN_ID,
    PATTERN_VERSION,
    PATTERN_MODE,
};

const _KyFwField FwbTestPatternGenerator[] = {
    FWB_BLOCK_ID,
    FWB_BLOCK_VERSION,
    {4, 0, 4, 1, FWB_READ_WRITE},
};

} // namespace

NURVO_RESULT TestPatternControl::GetMode(int& mode)
{
    int field = 0;
    NURVO_RESULT result = m_Access.Read(FwbTestPatternGenerator[PATTERN_MODE], field);
    if (NurvoFailed(result))
        return result;
    // The four-bit field can hold 6 to 15, which leave mode unchanged here.
    if (field > MaxMode)
        return NURVO_E_INTERNAL;
    mode = field;
    return result;
}

NURVO_RESULT TestPatternControl::SetMode(int mode)
{
    if (mode < 0 || mode > MaxMode)
        return NURVO_E_INTERNAL;
    return m_Access.Write(FwbTestPatternGenerator[PATTERN_MODE], static_cast<uint32_t>(mode));
}
