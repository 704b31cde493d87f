/*
 * Makes and checks a test stream of counting 32-bit words whose content depends on pattern and
 * byte position alone, so that it can be produced in pieces of differing sizes.
 */
#include "EmuKyStream.h"

#include <cstring>

namespace {

uint32_t PatternWord(int pattern, uint64_t word)
{
    const uint32_t value = static_cast<uint32_t>(word);
    return pattern == 0 ? value : ~value;
}

} // namespace

void EmuKyFillPattern(int pattern, uint64_t pos, uint8_t* data, size_t size)
{
    size_t i = 0;
    // A start inside a word: its remaining bytes first.
    while (i < size && (pos + i) % 4 != 0)
    {
        const uint32_t word = PatternWord(pattern, (pos + i) / 4);
        data[i] = static_cast<uint8_t>(word >> (8 * ((pos + i) % 4)));
        ++i;
    }
    for (; i + 4 <= size; i += 4)
    {
        const uint32_t word = PatternWord(pattern, (pos + i) / 4);
        // Agrees with the byte loops on a little-endian host, where the low byte comes first.
        std::memcpy(data + i, &word, 4);
    }
    for (; i < size; ++i)
    {
        const uint32_t word = PatternWord(pattern, (pos + i) / 4);
        data[i] = static_cast<uint8_t>(word >> (8 * ((pos + i) % 4)));
    }
}

uint32_t EmuKyCheckPattern(int pattern, uint64_t pos, const uint8_t* data, size_t size)
{
    uint32_t errors = 0;
    // One to three bytes left at the end are not compared: size 10 checks two words.
    for (size_t i = 0; i + 4 <= size; i += 4)
    {
        uint32_t word;
        std::memcpy(&word, data + i, 4);
        if (word != PatternWord(pattern, (pos + i) / 4))
            ++errors;
    }
    return errors;
}
