#include "Ky/EmuKy8b10b.h"

#include <cstddef>
#include <vector>

namespace {

// 5b/6b and 3b/4b codes at negative running disparity, written as
// transmitted (a first, then b, ...).
const char* const Code6[32] = {"100111", "011101", "101101", "110001", "110101", "101001", "011001", "111000",
                               "111001", "100101", "010101", "110100", "001101", "101100", "011100", "010111",
                               "011011", "100011", "010011", "110010", "001011", "101010", "011010", "111010",
                               "110011", "100110", "010110", "110110", "001110", "101110", "011110", "101011"};
const char* const Code4[8] = {"1011", "1001", "0101", "1100", "1101", "1010", "0110", "1110"};

int Pack(const char* bits, int& ones)
{
    int value = 0;
    ones = 0;
    for (int i = 0; bits[i] != 0; i++)
        if (bits[i] == '1')
        {
            value |= 1 << i;
            ++ones;
        }
    return value;
}

// A sub-block chosen by the disparity: unbalanced groups (and the two
// balanced ones that alternate) are inverted at positive disparity.
int Choose(const char* bits, int width, bool alternates, int& rd)
{
    int ones = 0;
    int value = Pack(bits, ones);
    const bool balanced = ones * 2 == width;
    if (rd == 1 && (!balanced || alternates))
        value ^= (1 << width) - 1;
    if (!balanced)
        rd = 1 - rd;
    return value;
}

struct Decoder
{
    // By code group and disparity: value + 1 (0: violation), and the
    // disparity after it.
    std::vector<int16_t> m_Value = std::vector<int16_t>(2048, 0);
    std::vector<uint8_t> m_Next = std::vector<uint8_t>(2048, 0);

    Decoder()
    {
        for (int value = 0; value <= EmuKy8b10b::Comma; value++)
            for (int rd = 0; rd < 2; rd++)
            {
                int after = rd;
                const uint16_t code = EmuKy8b10b::Encode(value, after);
                m_Value[code * 2 + rd] = static_cast<int16_t>(value + 1);
                m_Next[code * 2 + rd] = static_cast<uint8_t>(after);
            }
    }
};

} // namespace

uint16_t EmuKy8b10b::Encode(int value, int& rd)
{
    if (value == Comma)
    {
        // K28.5 flips the disparity: 001111 1010 or its complement.
        const uint16_t code = rd == 0 ? 0x17C : 0x283;
        rd = 1 - rd;
        return code;
    }
    const int low = value & 31;
    const int high = value >> 5;
    const int six = Choose(Code6[low], 6, low == 7, rd);
    const bool alternate7 = high == 7 && (rd == 0 ? (low == 17 || low == 18 || low == 20)
                                                  : (low == 11 || low == 13 || low == 14));
    const int four = Choose(alternate7 ? "0111" : Code4[high], 4, high == 3, rd);
    return static_cast<uint16_t>(six | four << 6);
}

int EmuKy8b10b::Decode(uint16_t code, int& rd)
{
    static const Decoder decoder;
    const size_t index = static_cast<size_t>(code & 0x3FF) * 2 + static_cast<size_t>(rd);
    const int value = decoder.m_Value[index] - 1;
    if (value < 0)
    {
        // After a violation the receiver takes the group's own disparity.
        int ones = 0;
        for (int bit = 0; bit < 10; bit++)
            ones += (code >> bit) & 1;
        if (ones != 5)
            rd = ones > 5 ? 1 : 0;
        return -1;
    }
    rd = decoder.m_Next[index];
    return value;
}
