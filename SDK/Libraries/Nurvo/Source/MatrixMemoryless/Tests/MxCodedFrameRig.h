// A received frame in memory as the receive block lays it into the ring,
// for the tests and benchmarks of the input line processor.
#ifndef NURVO_MATRIXMEMORYLESS_TESTS_MXCODEDFRAMERIG_H
#define NURVO_MATRIXMEMORYLESS_TESTS_MXCODEDFRAMERIG_H

#include "MatrixMemoryless/MxChannelMemless.h"
#include "MatrixMemoryless/MxCodedFramePropsSdi.h"

#include <cstdint>
#include <random>
#include <vector>

// Builds one coded SDI frame with repeatable content in memory and reads it back by symbol.
// Symbols are 10 bits wide and packed low bits first, so symbol i starts at bit 10 * i; LpGet10
// and LpSet10 keep that rule for the rest. The LpCodedFrame constructor derives the line layout
// from the video standard and fills the lines; Desc then describes a line by pointers into the
// frame's own memory.
inline unsigned LpGet10(const uint8_t* line, int i)
{
    const int bit = 10 * i;
    const uint8_t* p = line + (bit >> 3);
    return ((p[0] | p[1] << 8) >> (bit & 7)) & 0x3FF;
}

inline void LpSet10(uint8_t* line, int i, unsigned v)
{
    const int bit = 10 * i;
    uint8_t* p = line + (bit >> 3);
    // The shift is 0, 2, 4 or 6, so a symbol touches exactly two bytes: symbol 3 starts at bit 30,
    // the top two bits of byte 3, and fills byte 4. The mask spares the neighbours' bits in them.
    const int shift = bit & 7;
    const unsigned mask = 0x3FFu << shift;
    const unsigned w = ((p[0] | p[1] << 8) & ~mask) | ((v << shift) & mask);
    p[0] = static_cast<uint8_t>(w);
    p[1] = static_cast<uint8_t>(w >> 8);
}

inline int RoundUp(int v, int a)
{
    return (v + a - 1) / a * a;
}

inline KyVideoStandard LpStd(int code)
{
    KyVideoStandard s;
    s.m_VidStd = code;
    return s;
}

// A received frame as the receive block lays it into the ring: coded lines
// of HANC sections and an active part, each padded to the alignment.
struct LpCodedFrame
{
    LpCodedFrame(int code, int linkStd, int align = 16)
        : m_Props(LpStd(code), linkStd), m_Coded(m_Props), m_Align(align)
    {
        const MxFramePropsSdi& fp = m_Props.m_FrameProps;
        m_Sections = m_Coded.m_NumHancSections;
        m_HancSymbols = fp.LineNumSymbolsHanc(true);
        // Bits round up to whole bytes before the padding: 5 symbols are 50 bits, so 7 bytes, and
        // 16 at the default alignment.
        m_HancBytes = RoundUp((10 * m_HancSymbols + 7) / 8, m_Align);
        m_VancSymbols = fp.LineNumSymbolsVanc();
        m_ActiveSymbols = m_VancSymbols * m_Sections;
        m_ActiveBytes = RoundUp((10 * m_ActiveSymbols + 7) / 8, m_Align);
        m_LineSize = m_HancBytes * m_Sections + m_ActiveBytes;
        m_NumLines = m_Coded.NumLines();
        m_Mem.assign(static_cast<size_t>(m_LineSize) * static_cast<size_t>(m_NumLines) + 16, 0);
        // The seed depends only on the two standards, so a pair gives the same symbols in every
        // run.
        std::mt19937 rng(static_cast<unsigned>(code * 7 + linkStd));
        for (int t = 0; t < m_NumLines; t++)
        {
            uint8_t* line = Line(t);
            for (int s = 0; s < m_Sections; s++)
                for (int i = 0; i < m_HancSymbols; i++)
                    LpSet10(line + s * m_HancBytes, i, (i & 1) ? 0x040 : 0x200);
            // Values run from 4 to 1019, leaving out the codes at both ends that SDI reserves for
            // timing references.
            for (int i = 0; i < m_ActiveSymbols; i++)
                LpSet10(line + m_Sections * m_HancBytes, i, 4 + rng() % 1016);
        }
    }
    uint8_t* Line(int t) { return m_Mem.data() + static_cast<size_t>(t) * static_cast<size_t>(m_LineSize); }
    uint8_t* Active(int t) { return Line(t) + m_Sections * m_HancBytes; }
    MxChannelMemless::CodedLineDesc Desc(int t)
    {
        MxChannelMemless::CodedLineDesc d;
        d.m_NumHancSections = m_Sections;
        d.m_NumVancSections = m_Sections;
        for (int s = 0; s < 2; s++)
        {
            d.m_Hanc[s].m_NumSymbols = s < m_Sections ? m_HancSymbols : 0;
            d.m_Hanc[s].m_Data = Line(t) + s * m_HancBytes;
            d.m_Vanc[s].m_NumSymbols = s < m_Sections ? m_VancSymbols : 0;
            d.m_Vanc[s].m_Data = Active(t) + s * RoundUp((10 * m_VancSymbols + 7) / 8, m_Align);
        }
        d.m_Video.m_NumSymbols = m_ActiveSymbols;
        d.m_Video.m_Data = Active(t);
        d.m_NumContiguous = m_NumLines - t;
        return d;
    }
    // Symbol i of the whole coded line: HANC sections, then the active part.
    unsigned LineSymbol(int t, int i)
    {
        const int hanc = m_HancSymbols * m_Sections;
        // The quotient picks the section and the remainder the symbol in it, which steps over the
        // padding: with two sections of 280 symbols, 300 is symbol 20 of section 1.
        if (i < hanc)
            return LpGet10(Line(t) + (i / m_HancSymbols) * m_HancBytes, i % m_HancSymbols);
        return LpGet10(Active(t), i - hanc);
    }

    // Must stay declared before m_Coded, which is constructed from it.
    MxVidStdPropsSdi m_Props;
    MxCodedFramePropsSdi m_Coded;
    int m_Align;
    int m_Sections = 1;
    int m_HancSymbols = 0;
    int m_HancBytes = 0;
    int m_VancSymbols = 0;
    int m_ActiveSymbols = 0;
    int m_ActiveBytes = 0;
    int m_LineSize = 0;
    int m_NumLines = 0;
    std::vector<uint8_t> m_Mem;
};

#endif // NURVO_MATRIXMEMORYLESS_TESTS_MXCODEDFRAMERIG_H
