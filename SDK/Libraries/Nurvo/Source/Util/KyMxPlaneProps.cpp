// One plane of a frame piece.
#include "Nurvo.h"

// Sets up a plane without gaps: packing has equal terms, and one symbol stands for one pixel in
// both directions.
KyMxPlaneProps::KyMxPlaneProps(KyMxPixelFormat format, int numLines, int numSymbols,
                               int bitsPerSymbol)
    : m_Format(format), m_NumLines(numLines), m_NumSymbols(numSymbols),
      m_BitsPerSymbol(bitsPerSymbol), m_Packing{bitsPerSymbol, bitsPerSymbol}, m_HorRatio{1, 1},
      m_VerRatio{1, 1}
{}

KyMxPlaneProps::KyMxPlaneProps(KyMxPixelFormat format, int numLines, int numSymbols,
                               int bitsPerSymbol, const KyFractionInt& packing,
                               const KyFractionInt& horRatio, const KyFractionInt& verRatio)
    : m_Format(format), m_NumLines(numLines), m_NumSymbols(numSymbols),
      m_BitsPerSymbol(bitsPerSymbol), m_Packing(packing), m_HorRatio(horRatio),
      m_VerRatio(verRatio)
{}

int KyMxPlaneProps::NumBytesPerLine(int align) const
{
    if (align <= 0)
        align = 1;
    // For V210 with 3840 symbols this is 38400 bits. The step below makes 1280 groups of 30 bits,
    // each stored in 32, so 40960 bits or 5120 bytes.
    long long bits = static_cast<long long>(m_NumSymbols) * m_BitsPerSymbol;
    // Whole storage groups of a packing with gaps.
    if (m_Packing.m_Num > 0 && m_Packing.m_Num != m_Packing.m_Den)
        bits = m_Packing.m_Den * ((bits + m_Packing.m_Num - 1) / m_Packing.m_Num);
    const long long alignBits = 8LL * align;
    // Rounds up to whole alignment units. With 50 bits and an alignment of 4 bytes, two units of
    // 32 bits are needed, so the result is 8.
    return static_cast<int>(align * ((bits + alignBits - 1) / alignBits));
}

int KyMxPlaneProps::NumSymbolsThatFit(int bytes, int& leftBits) const
{
    const long long bits = 8LL * bytes;
    const long long den = m_Packing.m_Den > 0 ? m_Packing.m_Den : 1;
    // Only whole storage groups can hold symbols. For V210, 5 bytes are 40 bits: 32 are usable and
    // hold 3 symbols, and leftBits becomes 8.
    const long long usable = (bits / den) * den;
    leftBits = static_cast<int>(bits - usable);
    if (m_BitsPerSymbol <= 0)
        return 0;
    return static_cast<int>((usable * m_Packing.m_Num / den) / m_BitsPerSymbol);
}

// The ratios are pixels per symbol, so they are applied inverted here. With 1/2, pixel 10 is
// symbol 20. With 2/1, pixels 10 and 11 both give symbol 5.
int KyMxPlaneProps::ToSymbolOffset(int x, bool horizontal) const
{
    const KyFractionInt& ratio = horizontal ? m_HorRatio : m_VerRatio;
    if (ratio.m_Num == 0)
        return 0;
    return static_cast<int>(static_cast<long long>(x) * ratio.m_Den / ratio.m_Num);
}

// The reverse of ToSymbolOffset, also cut to a whole number: with 1/2, symbols 20 and 21 both
// belong to pixel 10.
int KyMxPlaneProps::ToPixelOffset(int x, bool horizontal) const
{
    const KyFractionInt& ratio = horizontal ? m_HorRatio : m_VerRatio;
    if (ratio.m_Den == 0)
        return 0;
    return static_cast<int>(static_cast<long long>(x) * ratio.m_Num / ratio.m_Den);
}
