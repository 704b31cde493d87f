/*
 * Describes the packed frame layouts as rows of one constant table and derives rates and transfer
 * sizes from a row. Get hands out a pointer into that table, so callers do not free it.
 * PackAndRoundEven stands apart and narrows one component to the width a row names.
 */
#include "SoftModem/PckIqFormat.h"

namespace
{
// The row index must equal the code, because Get indexes directly. A full frame is header plus
// packed pairs: code 2 has 16 + 2336 * 28 / 8 = 8192 bytes.
const PckIqFormat s_Formats[13] = {
    {0, 16, true, PckHeader::None, 4, 1, PckPairRule::None},
    {1, 16, false, PckHeader::Full16, 8176, 2040, PckPairRule::None},
    {2, 14, false, PckHeader::Full16, 8192, 2336, PckPairRule::Multiple8},
    {3, 12, false, PckHeader::Full16, 8176, 2720, PckPairRule::Multiple4},
    {4, 12, true, PckHeader::Marker32, 16384, 5460, PckPairRule::Multiple4},
    {5, 10, false, PckHeader::Full16, 8176, 3264, PckPairRule::Multiple8},
    {6, 10, true, PckHeader::Marker16, 8192, 3276, PckPairRule::Multiple4},
    {7, 8, false, PckHeader::Full16, 8192, 4088, PckPairRule::Even},
    {8, 16, true, PckHeader::Full16, 8176, 2040, PckPairRule::None},
    {9, 14, true, PckHeader::Full16, 8192, 2336, PckPairRule::Multiple8},
    {10, 12, true, PckHeader::Full16, 8176, 2720, PckPairRule::Multiple4},
    {11, 10, true, PckHeader::Full16, 8176, 3264, PckPairRule::Multiple8},
    {12, 8, true, PckHeader::Full16, 8192, 4088, PckPairRule::Even},
};

int LargestMultiple(int unit, int limit)
{
    return unit <= 0 ? 0 : (limit / unit) * unit;
}
} // namespace

const PckIqFormat* PckIqFormat::Get(int code)
{
    if (code < 0 || code > 12)
        return nullptr;
    return &s_Formats[code];
}

KyFraction PckIqFormat::PackingRatio() const
{
    if (m_Header == PckHeader::None)
        return KyFraction(1, 1);
    // Four bytes is one unpacked 16-bit pair. Code 7 gives 4088 * 4 / 8192 = 511/256.
    return KyFraction(static_cast<long long>(m_PairsPerFrame) * 4, m_FrameBytes);
}

bool PckIqFormat::PairCountValid(int pairs) const
{
    if (pairs < 0 || pairs > m_PairsPerFrame)
        return false;
    switch (m_Rule)
    {
    case PckPairRule::None: return true;
    case PckPairRule::Even: return pairs % 2 == 0;
    case PckPairRule::Multiple4: return pairs % 4 == 0;
    case PckPairRule::Multiple8: return pairs % 8 == 0;
    }
    return false;
}

int PckIqFormat::HeaderBytes() const
{
    switch (m_Header)
    {
    case PckHeader::None: return 0;
    case PckHeader::Full16: return 16;
    case PckHeader::Marker32: return 4;
    case PckHeader::Marker16: return 2;
    }
    return 0;
}

// Each size is a whole number of the one before, so no frame is split. A frame of 8176 gives
// 16352, then 523264, then 4186112.
int PckIqFormat::ChunkSize() const { return LargestMultiple(m_FrameBytes, 16384); }
int PckIqFormat::TransferSize() const { return LargestMultiple(ChunkSize(), 524288); }
int PckIqFormat::OutputFifoSize() const { return LargestMultiple(TransferSize(), 4194304); }

unsigned short PackAndRoundEven(short x, int bits)
{
    if (bits >= 16)
        return static_cast<unsigned short>(x);
    if (bits < 1)
        return 0;
    const int step = 1 << (16 - bits);
    const int half = step / 2;
    const int maxV = (1 << (bits - 1)) - 1;
    const int minV = -(1 << (bits - 1));
    const int v = x;
    const bool tie = (v & (step - 1)) == half;
    // C++ integer division truncates towards zero.
    int q = v < 0 ? (v - half + 1) / step : (v + half - 1) / step;
    if (tie && (q & 1) != 0)
        q += v < 0 ? -1 : 1;
    // Rounding can leave the range: 32767 at 14 bits gives 8192, whose low 14 bits would read as
    // -8192.
    if (q > maxV)
        q = maxV;
    if (q < minV)
        q = minV;
    return static_cast<unsigned short>(q & ((1 << bits) - 1));
}
