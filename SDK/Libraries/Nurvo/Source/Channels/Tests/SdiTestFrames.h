// SDI frames for the channel tests: the symbols of one frame of a standard
// with a timing reference at each line's start, and their packing.
#ifndef NURVO_CHANNELS_TESTS_SDITESTFRAMES_H
#define NURVO_CHANNELS_TESTS_SDITESTFRAMES_H

#include "Nurvo.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

// The timing reference's XYZ word of a line with its protection bits.
inline unsigned SdiXyz(bool f, bool v, bool h)
{
    return 0x200 | f << 8 | v << 7 | h << 6 | (v ^ h) << 5 | (f ^ h) << 4 | (f ^ v) << 3 | (f ^ v ^ h) << 2;
}

// The 10-bit symbols of one frame of a standard: each line starts with its
// end of active video (field and blanking bits of the raster; on HD the two
// interleaved streams with the line number); the rest is legal data that
// never looks like a timing reference.
inline std::vector<unsigned> SdiFrameSymbols(int standard, unsigned seed)
{
    KyVidStdInfo info;
    EXPECT_EQ(NURVO_OK, NurvoGetVidStdInfo(KyVideoStandard{standard, 0}, info));
    const int lineSymbols = info.m_LineNumSymbols;
    std::vector<unsigned> symbols(static_cast<size_t>(lineSymbols) * info.m_NumLines);
    std::mt19937 random(seed);
    std::uniform_int_distribution<unsigned> legal(0x010, 0x3EF);
    for (unsigned& symbol : symbols)
        symbol = legal(random);
    const int streams = info.m_IsHd ? 2 : 1;
    for (int line = 1; line <= info.m_NumLines; ++line)
    {
        const bool field2 = info.m_Field2Start > 0 && line >= info.m_Field2Start;
        const bool video = field2 ? line >= info.m_Field2VideoStart && line <= info.m_Field2VideoEnd
                                  : line >= info.m_Field1VideoStart && line <= info.m_Field1VideoEnd;
        unsigned* at = symbols.data() + static_cast<size_t>(line - 1) * lineSymbols;
        const unsigned ln0 = (line & 0x7F) << 2;
        const unsigned words[] = {0x3FF, 0, 0, SdiXyz(field2, !video, true), ln0 | ((ln0 & 0x100) != 0 ? 0 : 0x200),
                                  0x200u | ((line >> 7) & 0xF) << 2};
        for (int w = 0; w < (info.m_IsHd ? 6 : 4); ++w)
            for (int s = 0; s < streams; ++s)
                at[w * streams + s] = words[w];
    }
    return symbols;
}

// The symbols as the channel carries them in a receive or transmit mode;
// packed 10-bit symbols LSB-first, or MSB-first (mode bit 0x10000).
inline std::vector<char> SdiPackSymbols(const std::vector<unsigned>& symbols, int width, bool msbFirst = false)
{
    std::vector<char> bytes((symbols.size() * width + 63) / 64 * 8, 0);
    for (size_t i = 0; i < symbols.size(); ++i)
    {
        if (width == 8)
            bytes[i] = static_cast<char>(symbols[i] >> 2);
        else if (width == 16)
        {
            bytes[2 * i] = static_cast<char>(symbols[i] & 0xFF);
            bytes[2 * i + 1] = static_cast<char>(symbols[i] >> 8);
        }
        else if (msbFirst)
        {
            const size_t bit = i * 10;
            const unsigned word = symbols[i] << (6 - bit % 8);
            bytes[bit / 8] = static_cast<char>(bytes[bit / 8] | (word >> 8));
            bytes[bit / 8 + 1] = static_cast<char>(bytes[bit / 8 + 1] | (word & 0xFF));
        }
        else
        {
            const size_t bit = i * 10;
            bytes[bit / 8] = static_cast<char>(bytes[bit / 8] | ((symbols[i] << (bit % 8)) & 0xFF));
            bytes[bit / 8 + 1] = static_cast<char>(bytes[bit / 8 + 1] | (symbols[i] >> (8 - bit % 8)));
        }
    }
    return bytes;
}

#endif // NURVO_CHANNELS_TESTS_SDITESTFRAMES_H
