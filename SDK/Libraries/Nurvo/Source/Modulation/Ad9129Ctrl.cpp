/*
 * Brings an RF DAC up and moves it between three modes through register writes and selector calls
 * on the hardware layer. SetMode works through one table row: clock, reset and start-up, mixing
 * and filter, then a look at the reset-detect flag, which decides whether to try again. The object
 * does not remember the mode; the getters work it out from the hardware layer's filter selection.
 * FullReset does the interface set-up and ends in SetMode.
 */
#include "Modulation/Ad9129Ctrl.h"

#include "Hal/IKyHal.h"
#include "Xp/XpUtil.h"

#include <cmath>

namespace {

struct ModeRow
{
    int m_ClockMhz;
    int m_Filter;
    bool m_Mix;
    int m_LowMhz;
    int m_HighMhz;
};

// The index is the mode. The filter number must equal the index, because DetermineDacMode takes
// the filter selection read back as the mode.
const ModeRow MODES[3] = {
    {2400, 0, false, 0, 1000},
    {1600, 1, true, 1000, 1400},
    {2400, 2, true, 1400, 9999},
};

struct RegValue
{
    uint8_t m_Address;
    uint8_t m_Value;
};

// Keep the order: 0x01, 0x11, 0x30 and 0x33 are written more than once with different values, and
// the last one stays.
const RegValue START_UP[] = {
    {0x00, 0x00}, {0x30, 0x5C}, {0x0C, 0x64}, {0x0B, 0x39}, {0x01, 0x68}, {0x34, 0x5D}, {0x01, 0x48},
    {0x33, 0x13}, {0x33, 0xD8}, {0x33, 0xD0}, {0x0D, 0x06}, {0x0A, 0xC0}, {0x18, 0xA0}, {0x20, 0xC6},
    {0x21, 0x03}, {0x30, 0x46}, {0x12, 0x20}, {0x11, 0x81}, {0x11, 0x01}, {0x01, 0x00},
};

} // namespace

NURVO_RESULT Ad9129Ctrl::Init(IKyHal* hal)
{
    m_pHal = hal;
    return NURVO_OK;
}

// Does not test m_pHal, so callers must do so first.
NURVO_RESULT Ad9129Ctrl::Write(uint8_t address, uint8_t value)
{
    return m_pHal->ModAd9129Write(address, value);
}

NURVO_RESULT Ad9129Ctrl::FullReset()
{
    if (m_pHal == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    NURVO_RESULT result = ResetDac();
    if (result == NURVO_OK)
        result = StartUpDac();
    if (result != NURVO_OK)
        return result;
    XpUtil::Sleep(20);
    ResetDacIfStatus();
    result = SetDacIfMode(0);
    if (result == NURVO_OK)
        result = SetDacIfGain(1);
    if (result == NURVO_OK)
        result = SetMode(0);
    return result;
}

NURVO_RESULT Ad9129Ctrl::SetMode(int mode)
{
    if (m_pHal == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    if (mode < 0 || mode > 2)
        return NURVO_E_INVALID_ARG;
    const ModeRow& row = MODES[mode];
    for (int attempt = 0; attempt < Attempts; ++attempt)
    {
        // The clock comes before the reset and start-up, so these already run at the new rate. One
        // attempt sleeps 80 ms in all, so five failing attempts take at least 400 ms.
        NURVO_RESULT result = SetDacClkFreq(row.m_ClockMhz);
        if (result != NURVO_OK)
            return result;
        XpUtil::Sleep(10);
        ResetDacIfStatus();
        result = ResetDac();
        if (result == NURVO_OK)
            result = StartUpDac();
        if (result != NURVO_OK)
            return result;
        XpUtil::Sleep(50);
        // Clears what the reset and start-up may have raised, so that the check below sees only
        // resets detected after this point.
        ResetDacIfStatus();
        result = SetDacMixMode(row.m_Mix);
        if (result == NURVO_OK)
            result = SetDacFilter(row.m_Filter);
        if (result != NURVO_OK)
            return result;
        XpUtil::Sleep(20);
        int status = 0;
        result = GetDacIfStatus(status);
        if (result != NURVO_OK)
            return result;
        if (status == 0)
            return NURVO_OK;
    }
    return NURVO_E_TIMEOUT;
}

NURVO_RESULT Ad9129Ctrl::DetermineDacMode(int& mode)
{
    if (m_pHal == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    int select = -1;
    const NURVO_RESULT result = m_pHal->ModRfFilterSelGet(select);
    if (result != NURVO_OK)
        return result;
    mode = select >= 0 && select <= 2 ? select : -1;
    return result;
}

NURVO_RESULT Ad9129Ctrl::GetMode(int& mode)
{
    const NURVO_RESULT result = DetermineDacMode(mode);
    // A result below 4096 becomes NURVO_OK. DetermineDacMode sets mode only when its read
    // succeeds, so the caller should preset mode.
    return result < 4096 ? NURVO_OK : result;
}

NURVO_RESULT Ad9129Ctrl::GetDacClkFreq(int& mhz)
{
    int mode = -1;
    const NURVO_RESULT result = DetermineDacMode(mode);
    if (result != NURVO_OK)
        return result;
    if (mode < 0)
        return NURVO_E_NOT_INITIALIZED;
    // This is the table's clock for the selected filter, not a reading of the clock itself:
    // selection 1 gives 1600.
    mhz = MODES[mode].m_ClockMhz;
    return NURVO_OK;
}

bool Ad9129Ctrl::GetDacMixMode()
{
    // A mode that cannot be read counts as mixing, as every mode but 0 does.
    int mode = -1;
    DetermineDacMode(mode);
    return mode != 0;
}

NURVO_RESULT Ad9129Ctrl::GetDacIfStatus(int& status)
{
    if (m_pHal == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    bool detected = false;
    const NURVO_RESULT result = m_pHal->ModDacIfResetDetGet(detected);
    if (result == NURVO_OK)
        status = detected ? 2 : 0;
    return result;
}

NURVO_RESULT Ad9129Ctrl::ResetDacIfStatus()
{
    if (m_pHal == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    return m_pHal->ModDacIfResetDetClear();
}

NURVO_RESULT Ad9129Ctrl::ResetDac()
{
    if (m_pHal == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    NURVO_RESULT result = m_pHal->ModAd9129Reset();
    for (uint8_t value : {0x00, 0x00, 0x24, 0x00})
        if (result == NURVO_OK)
            result = Write(0x00, value);
    return result;
}

NURVO_RESULT Ad9129Ctrl::StartUpDac()
{
    if (m_pHal == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    for (const RegValue& write : START_UP)
    {
        const NURVO_RESULT result = Write(write.m_Address, write.m_Value);
        if (result != NURVO_OK)
            return result;
    }
    return NURVO_OK;
}

NURVO_RESULT Ad9129Ctrl::SetDacClkFreq(int mhz)
{
    if (m_pHal == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    return m_pHal->ModRfClkFreqSelSet(mhz);
}

NURVO_RESULT Ad9129Ctrl::SetDacFilter(int filter)
{
    if (m_pHal == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    return m_pHal->ModRfFilterSelSet(filter);
}

NURVO_RESULT Ad9129Ctrl::SetDacIfGain(int gain)
{
    if (m_pHal == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    return m_pHal->ModDacIfGainSet(gain);
}

NURVO_RESULT Ad9129Ctrl::SetDacIfMode(int mode)
{
    if (m_pHal == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    return m_pHal->ModDacIfModeSet(mode);
}

NURVO_RESULT Ad9129Ctrl::SetDacMixMode(bool on)
{
    if (m_pHal == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    return Write(0x19, on ? 1 : 0);
}

NURVO_RESULT Ad9129Ctrl::SetFullScaleCurrent(int value)
{
    if (m_pHal == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    // One step is 24.22 and the fraction is dropped: 34200 gives 24800 / 24.22 = 1023.9, so 1023,
    // the largest code.
    const double code = std::trunc((value - 9400) / 24.22);
    if (code < 0 || code > 1023)
        return NURVO_E_INVALID_ARG;
    const int word = static_cast<int>(code);
    // The low byte goes to 0x20 and the two high bits to 0x21: 1023 is sent as 0xFF and 0x03.
    // StartUpDac writes both registers too, so a later SetMode replaces this current.
    NURVO_RESULT result = Write(0x20, static_cast<uint8_t>(word & 0xFF));
    if (result == NURVO_OK)
        result = Write(0x21, static_cast<uint8_t>(word >> 8));
    return result;
}

NURVO_RESULT Ad9129Ctrl::Mode2RfFreq(int mode, int& lowMhz, int& highMhz)
{
    if (mode < 0 || mode > 2)
        return NURVO_E_INVALID_ARG;
    lowMhz = MODES[mode].m_LowMhz;
    highMhz = MODES[mode].m_HighMhz;
    return NURVO_OK;
}

NURVO_RESULT Ad9129Ctrl::RfFreq2Mode(int rfMhz, int& mode)
{
    // The limits repeat those in MODES and must change with them. A limit belongs to the upper
    // mode: 1000 gives 1 and 1400 gives 2.
    mode = rfMhz < 1000 ? 0 : rfMhz < 1400 ? 1 : 2;
    return NURVO_OK;
}
