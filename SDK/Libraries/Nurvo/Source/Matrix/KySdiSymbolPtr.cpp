/*
 * Reads and writes single SDI symbols at an offset from the cursor's index, which neither method
 * moves. The symbol width picks the form, and any width other than 8 or 16 is taken as 10-bit
 * packed. Neither method checks bounds, so the caller must do so first, for instance with Holds.
 */
#include "Matrix/KySdiSymbolPtr.h"

uint16_t KySdiSymbolPtr::Get16bSymbol(int i) const
{
    // Widened before the sum so that the later multiplication by 10 cannot overflow an int.
    const int64_t index = static_cast<int64_t>(m_Index) + i;
    if (m_BitsPerSymbol == 8)
        return static_cast<uint16_t>(m_pData[index] << 2);
    if (m_BitsPerSymbol == 16)
        return static_cast<uint16_t>(m_pData[2 * index] | m_pData[2 * index + 1] << 8);
    // Symbol 3 at bit offset 0 starts at bit 30: byte 3, shift 6, ending exactly with byte 4.
    const int64_t bit = m_BitOffset + 10 * index;
    const uint8_t* at = m_pData + bit / 8;
    const int shift = static_cast<int>(bit % 8);
    // The bytes the 10 bits touch: two, or three from bit 7 on.
    uint32_t bits;
    if ((m_Flags & MsbFirst) != 0)
    {
        bits = static_cast<uint32_t>(at[0]) << 16 | static_cast<uint32_t>(at[1]) << 8;
        // Byte 2 is read only when needed, so a last symbol ending in byte 1 causes no read past
        // the buffer.
        if (shift > 6)
            bits |= at[2];
        return static_cast<uint16_t>((bits >> (14 - shift)) & 0x3FF);
    }
    bits = static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8;
    if (shift > 6)
        bits |= static_cast<uint32_t>(at[2]) << 16;
    return static_cast<uint16_t>((bits >> shift) & 0x3FF);
}

void KySdiSymbolPtr::Set16bSymbol(int i, uint16_t value)
{
    const int64_t index = static_cast<int64_t>(m_Index) + i;
    if (m_BitsPerSymbol == 8)
    {
        // The low two bits are lost: 0x3FF reads back as 0x3FC.
        m_pData[index] = static_cast<uint8_t>(value >> 2);
        return;
    }
    if (m_BitsPerSymbol == 16)
    {
        // All 16 bits are stored, without masking to 10.
        m_pData[2 * index] = static_cast<uint8_t>(value);
        m_pData[2 * index + 1] = static_cast<uint8_t>(value >> 8);
        return;
    }
    const int64_t bit = m_BitOffset + 10 * index;
    uint8_t* at = m_pData + bit / 8;
    const int shift = static_cast<int>(bit % 8);
    const int bytes = shift > 6 ? 3 : 2;
    uint32_t v = value & 0x3FFu;
    uint32_t mask = 0x3FFu;
    if ((m_Flags & MsbFirst) != 0)
    {
        // Bit 9 first: byte 0 holds the highest bits of the 24-bit window.
        v <<= 14 - shift;
        mask <<= 14 - shift;
        for (int b = 0; b < bytes; b++)
        {
            const int s = 16 - 8 * b;
            // Clearing only the mask's bits keeps the neighbouring symbols that share the byte.
            at[b] = static_cast<uint8_t>((at[b] & ~(mask >> s)) | ((v >> s) & 0xFF));
        }
        return;
    }
    v <<= shift;
    mask <<= shift;
    for (int b = 0; b < bytes; b++)
    {
        const int s = 8 * b;
        at[b] = static_cast<uint8_t>((at[b] & ~(mask >> s)) | ((v >> s) & 0xFF));
    }
}
