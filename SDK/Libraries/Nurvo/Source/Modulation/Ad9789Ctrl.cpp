/*
 * Turns modulation settings into register bytes and sends them through the hardware layer, passing
 * related settings to the port itself. Register changes funnel through Write, which needs the
 * pointer that Init stores, and SetBits builds on the shadow that Write maintains. Init therefore
 * comes first: it fills the shadow and fixes the clock variant that later picks register values
 * and the rate limit. A setter stops at the first failing write, so the steps after it are
 * skipped.
 */
#include "Modulation/Ad9789Ctrl.h"

#include "Hal/IKyHal.h"
#include "Xp/XpUtil.h"

#include <cmath>

NURVO_RESULT Ad9789Ctrl::Write(int address, uint32_t value, int count)
{
    if (m_pHal == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    // The buffer limits count to 4. Init's row {0x3C, 0x01CE, 2} sends 0xCE to 0x3C and 0x01 to
    // 0x3D.
    uint8_t bytes[4] = {};
    for (int i = 0; i < count; ++i)
    {
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
        m_Shadow[(address + i) & 0xFF] = bytes[i];
    }
    return m_pHal->ModAd9789Write(static_cast<uint32_t>(address), count, bytes);
}

NURVO_RESULT Ad9789Ctrl::SetBits(int address, uint8_t mask, uint8_t bits)
{
    // Bits outside the mask keep their shadow value: after Init 0x07 holds 0x24, so mask 0x30 with
    // bits 0x30 writes 0x34.
    return Write(address, static_cast<uint8_t>((m_Shadow[address] & ~mask) | (bits & mask)));
}

NURVO_RESULT Ad9789Ctrl::Init(IKyHal* hal, bool altClock)
{
    m_pHal = hal;
    m_AltClock = altClock;
    struct Row
    {
        int m_Address;
        uint32_t m_Value;
        int m_Count;
    };
    // Row order matters because some registers appear more than once: 0x24 gets 0x00 and then
    // 0x80, and 0x2F takes three values in turn.
    const Row first[] = {
        {0x00, 0x18, 1}, {0x05, 0x00, 1}, {0x22, altClock ? 0x2Fu : 0x4Fu, 1}, {0x23, altClock ? 0x24u : 0x07u, 1},
        {0x2F, 0x80, 1}, {0x31, 0xF0, 1}, {0x32, 0x9E, 1}, {0x3E, 0x38, 1}, {0x24, 0x00, 1}, {0x24, 0x80, 1},
        {0x2F, 0xCE, 1}, {0x33, 0x42, 1}, {0x39, 0x6C4E, 2}, {0x03, 0x00, 1}, {0x04, 0xFF, 1}, {0x03, 0x0C, 1},
        {0x2F, 0x43, 1},
    };
    const Row second[] = {
        {0x33, 0x4B, 1}, {0x33, 0x43, 1}, {0x20, 0xC0, 1}, {0x21, altClock ? 0xE1u : 0xE0u, 1}, {0x06, 0x10, 1},
        {0x07, 0x24, 1}, {0x08, 0x36, 1}, {0x09, 0x20, 1}, {0x0A, 0xC2, 1}, {0x0B, 0xF5, 1}, {0x0C, 0x28, 1},
        {0x0D, 0, 1}, {0x0E, 0, 1}, {0x0F, 0, 1}, {0x10, 0, 1}, {0x11, 0, 1}, {0x12, 0, 1}, {0x13, 0, 1},
        {0x14, 0, 1}, {0x15, 0, 1}, {0x16, 0xFF, 1}, {0x17, 0xFF, 1}, {0x18, 0xFF, 1}, {0x19, 0x5A, 1},
        {0x1A, 0x2A, 1}, {0x1B, 0xAE, 1}, {0x1C, 0x8F, 1}, {0x1D, 0x32, 1}, {0x1E, 0x80, 1}, {0x25, 0x80, 1},
        {0x26, 0, 1}, {0x27, 0, 1}, {0x28, 0, 1}, {0x29, 0, 1}, {0x36, 0, 1}, {0x38, 0, 1}, {0x3C, 0x01CE, 2},
        {0x03, 0x04, 1}, {0x04, 0xFF, 1}, {0x05, 0x01, 1},
    };
    NURVO_RESULT result = NURVO_OK;
    for (const Row& row : first)
        if ((result = Write(row.m_Address, row.m_Value, row.m_Count)) != NURVO_OK)
            return result;
    XpUtil::Sleep(1);
    for (const Row& row : second)
        if ((result = Write(row.m_Address, row.m_Value, row.m_Count)) != NURVO_OK)
            return result;
    return result;
}

NURVO_RESULT Ad9789Ctrl::SetFullScaleCurrent(int value)
{
    return Write(0x3C, static_cast<uint16_t>(value), 2);
}

NURVO_RESULT Ad9789Ctrl::SetModTypeIqMap(int mode, int modType, int iqMap)
{
    if (m_pHal == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    NURVO_RESULT result = NURVO_OK;
    switch (mode)
    {
    case 1:
        m_pHal->ModModTypeSet(13);
        // The level offset changes only once both registers were written; the modulation type has
        // already reached the port by then.
        if ((result = Write(0x06, 0xC0)) == NURVO_OK && (result = Write(0x21, m_AltClock ? 0x79 : 0x78)) == NURVO_OK)
            m_pHal->ModOutputLevelOffsetSet(0);
        return result;
    case 3:
        m_pHal->ModModTypeSet(9);
        m_pHal->ModIqMappingSet(iqMap);
        if ((result = Write(0x06, 0x90)) == NURVO_OK && (result = Write(0x21, m_AltClock ? 0x69 : 0x68)) == NURVO_OK)
            m_pHal->ModOutputLevelOffsetSet(3);
        return result;
    case 4:
    {
        // Types 3 and 4 both select 2, types 5 to 7 select 3 to 5, and any other type selects 6.
        const uint8_t bits = modType == 3 ? 2 : modType >= 4 && modType <= 7 ? static_cast<uint8_t>(modType - 2) : 6;
        if ((result = SetBits(0x07, 0x07, bits)) != NURVO_OK)
            return result;
        m_pHal->ModModTypeSet(modType);
        if ((result = Write(0x06, 0x10)) == NURVO_OK && (result = Write(0x21, m_AltClock ? 0xE1 : 0xE0)) == NURVO_OK)
            m_pHal->ModOutputLevelOffsetSet(3);
        return result;
    }
    default:
        return NURVO_OK;
    }
}

NURVO_RESULT Ad9789Ctrl::SetModulationRate(int rate, int mode)
{
    if (m_pHal == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    const int highest = m_AltClock && mode == 1 ? 18749999 : 9374999;
    if (rate <= 4687499 || rate > highest)
        return NURVO_E_INVALID_RATE;
    NURVO_RESULT result = NURVO_OK;
    if (mode == 1)
    {
        if (rate <= 9374999)
            result = Write(0x06, 0xC0);
        else
        {
            result = Write(0x06, 0xD0);
            // Halving brings 9375000 to 18749999 down to 4687500 to 9374999, the range for which
            // the word below fits its registers.
            rate >>= 1;
        }
        if (result != NURVO_OK)
            return result;
    }
    // The lowest rate, 4687500, gives exactly 0xFFFFFF, the largest 24-bit word, and 9374999 gives
    // 0x800000. A lower rate would not fit in three bytes, hence the limit above.
    const int64_t word = 78643195312500LL / rate;
    if ((result = Write(0x19, static_cast<uint32_t>(word) & 0xFFFFFF, 3)) != NURVO_OK ||
        (result = Write(0x16, 0xFFFFFF, 3)) != NURVO_OK)
        return result;
    return SetBits(0x1E, 0x80, 0x80);
}

NURVO_RESULT Ad9789Ctrl::SetRfControl(double hz)
{
    if (m_pHal == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    const uint64_t f = static_cast<uint64_t>(static_cast<int64_t>(hz));
    // Only the low 24 bits are kept, so the word wraps about every 150 MHz: 474 MHz gives
    // 53015999, which is stored as 0x28F5BF.
    NURVO_RESULT result = Write(0x0A, static_cast<uint32_t>(f * 16777215ull / 150000000ull) & 0xFFFFFF, 3);
    // This word spans 2.4 GHz without wrapping: 474 MHz gives 12943, or 0x328F, the same value as
    // in Init's table.
    if (result == NURVO_OK)
        result = Write(0x1C, static_cast<uint32_t>(f * 65535ull / 2400000000ull) & 0xFFFF, 2);
    if (result != NURVO_OK)
        return result;
    return SetBits(0x1E, 0x80, 0x80);
}

NURVO_RESULT Ad9789Ctrl::SetRfMode(int selector, int value)
{
    if (m_pHal == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    if (selector != 0)
        return Write(0x29, value != 0 ? 1 : 0);
    const NURVO_RESULT result = SetBits(0x05, 0x01, value == 1 ? 0 : 1);
    if (result != NURVO_OK)
        return result;
    // Values 2 to 4 become patterns 3 to 5; any other value resets the pattern to 0, so leaving a
    // test mode needs no extra call.
    m_pHal->ModTestPatternSet(value >= 2 && value <= 4 ? value + 1 : 0);
    m_pHal->ModMuteIQ(value == 1, value == 1);
    return NURVO_OK;
}

NURVO_RESULT Ad9789Ctrl::SetScale(int mode, double factor)
{
    const double base = mode == 1 ? 78.0 : mode == 3 || mode == 4 ? 54.4 : -1.0;
    const NURVO_RESULT result = Write(0x09, 0x20);
    if (result != NURVO_OK)
        return result;
    // The product is truncated, not rounded: mode 4 with factor 1.0 turns 54.4 into 54, the 0x36
    // that Init writes to 0x08.
    return Write(0x08, static_cast<uint32_t>(static_cast<int64_t>(std::trunc(base * factor))) & 0xFF);
}

NURVO_RESULT Ad9789Ctrl::SetRollOff(int code)
{
    int value = 0;
    switch (code)
    {
    case 5: value = 0; break;
    case 6: value = 3; break;
    case 7:
    case 8: value = 1; break;
    // An unknown code is refused before the register or its shadow changes.
    default: return NURVO_E_INTERNAL;
    }
    return SetBits(0x07, 0x30, static_cast<uint8_t>(value << 4));
}
