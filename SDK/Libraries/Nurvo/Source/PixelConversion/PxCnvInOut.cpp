// Line descriptor, colour coefficients and packed-symbol access.
#include "PixelConversion/PxCnvInOut.h"

#include <cstring>

namespace PixelConversions {

namespace {

// Single-precision tables widened to double.
const float kBt601ToRgb[4] = {1.403f, -0.344f, -0.714f, 1.773f};
// Order of the four factors: R from Cr, G from Cb, G from Cr, B from Cb. The nine-entry tables
// hold the rows Y, Cb and Cr, each for R, G, B.
const float kBt709ToRgb[4] = {1.5701f, -0.187f, -0.4664f, 1.8556f};
const float kBt2020ToRgb[4] = {1.4746f, -0.1645f, -0.5714f, 1.8814f};
const float kBt601FromRgb[9] = {0.299f, 0.587f, 0.114f, -0.169f, -0.331f, 0.5f, 0.5f, -0.419f, -0.081f};
const float kBt709FromRgb[9] = {0.2126f, 0.7152f, 0.0722f, -0.11719f, -0.39423f,
                                0.51142f, 0.51142f, -0.46452f, -0.04689f};
const float kBt2020FromRgb[9] = {0.2627f, 0.678f, 0.0593f, -0.13963f, -0.36037f,
                                 0.5f, 0.5f, -0.45979f, -0.04021f};

// x + 0.5 truncated toward zero.
int16_t Fix(double x) { return static_cast<int16_t>(static_cast<long long>(x + 0.5)); }
// Drops the fraction toward zero, so a negative value moves up: -2341.2 becomes -2341.
int16_t Trunc(double x) { return static_cast<int16_t>(static_cast<long long>(x)); }

} // namespace

// Starts with no planes, null line pointers and phase 0. BT.2020 applies until SetColorSpace is
// called, so the tables are never unset.
PxCnvInOut::PxCnvInOut()
{
    m_NumInPlanes = 0;
    m_NumOutPlanes = 0;
    std::memset(m_InPlanes, 0, sizeof(m_InPlanes));
    std::memset(m_OutPlanes, 0, sizeof(m_OutPlanes));
    m_Phase = 0;
    SetColorSpace(KY_COLORSPACE_BT2020);
}

namespace {

// The four tables of one colour space.
struct Coefficients
{
    double fromRgb[9];
    int16_t fromRgbFix[9];
    double toRgb[4];
    int16_t toRgbFix[8];
};

// Derives the fixed-point forms from the factors p (YCbCr to RGB) and q (RGB to YCbCr). The ranges
// are 876 steps for luma, 896 for chroma and 1020 for RGB.
Coefficients Compute(const float* p, const float* q)
{
    Coefficients c;
    const double black = -0.0730593607305936; // -64 / 876
    double t[4];
    for (int i = 0; i < 4; ++i)
        t[i] = c.toRgb[i] = p[i];
    // Luma gain 2 * 1020 / 876 * 4096, rounded; it is the same for every colour space.
    c.toRgbFix[0] = 9539;
    // 8355840 is 2040 * 4096: twice the RGB range, in the scale that a 14-bit input and a shift by
    // 16 undo.
    c.toRgbFix[1] = Fix(t[0] * 8355840 / 896);
    // Collects the constants: black level, the chroma midpoint 512 and, as + 1, the rounding for
    // the later halving.
    c.toRgbFix[2] = Trunc((black - t[0] * 512 / 896) * 2040 + 1);
    c.toRgbFix[3] = Fix(t[1] * 8355840 / 896);
    c.toRgbFix[4] = Fix(t[2] * 8355840 / 896);
    c.toRgbFix[5] = Trunc((black - (t[2] + t[1]) * 512 / 896) * 2040 + 1);
    c.toRgbFix[6] = Fix(t[3] * 8355840 / 896);
    c.toRgbFix[7] = Trunc((black - t[3] * 512 / 896) * 2040 + 1);
    for (int i = 0; i < 9; ++i)
    {
        c.fromRgb[i] = q[i];
        const double scale = i < 3 ? 876.0 : 896.0;
        // 8192 is 2 * 4096, leaving a doubled result after the shift by 12 in RgbPairFix32. The
        // BT.2020 factor 0.2627 becomes 1848.
        c.fromRgbFix[i] = Fix(c.fromRgb[i] * 8192 * scale / 1020);
    }
    return c;
}

// Computed once: every kernel call of a script run builds a descriptor.
const Coefficients& CoefficientsOf(KyColorSpace colorSpace)
{
    static const Coefficients bt601 = Compute(kBt601ToRgb, kBt601FromRgb);
    static const Coefficients bt709 = Compute(kBt709ToRgb, kBt709FromRgb);
    static const Coefficients bt2020 = Compute(kBt2020ToRgb, kBt2020FromRgb);
    // Any value other than BT.601 and BT.709 gets BT.2020. The reference stays valid, as the
    // tables are static.
    return colorSpace == KY_COLORSPACE_BT601 ? bt601 : (colorSpace == KY_COLORSPACE_BT709 ? bt709 : bt2020);
}

} // namespace

void PxCnvInOut::SetColorSpace(KyColorSpace colorSpace)
{
    const Coefficients& c = CoefficientsOf(colorSpace);
    // The sizes are those of the members, so each must match its array in Coefficients.
    std::memcpy(m_FromRgb, c.fromRgb, sizeof(m_FromRgb));
    std::memcpy(m_FromRgbFix, c.fromRgbFix, sizeof(m_FromRgbFix));
    std::memcpy(m_ToRgb, c.toRgb, sizeof(m_ToRgb));
    std::memcpy(m_ToRgbFix, c.toRgbFix, sizeof(m_ToRgbFix));
}

// cur must point to the byte in which the symbol starts; the phase, 0 to 3, says that it starts 2
// * phase bits into that byte.
RdPtr10Exact::RdPtr10Exact(const uint8_t* cur, int phase) : m_Cur(cur), m_Phase(phase) {}

int RdPtr10Exact::Read()
{
    const int b0 = m_Cur[0];
    int v;
    // A phase-3 symbol ends on a byte boundary; the others end inside the
    // second byte.
    switch (m_Phase)
    {
    case 0: v = (b0 | m_Cur[1] << 8) & 0x3FF; break;
    case 1: v = (b0 >> 2 | m_Cur[1] << 6) & 0x3FF; break;
    case 2: v = (b0 >> 4 | m_Cur[1] << 4) & 0x3FF; break;
    default: v = b0 >> 6 | m_Cur[1] << 2; break;
    }
    // The steps over four symbols are 1, 1, 1 and 2 bytes, five in all, which brings the next
    // group back to phase 0.
    m_Cur += m_Phase == 3 ? 2 : 1;
    m_Phase = (m_Phase + 1) & 3;
    return v;
}

WrPtr10Exact::WrPtr10Exact(uint8_t* cur, int phase) : m_Cur(cur), m_Phase(phase) {}

// Symbols must be written in order. Each call overwrites the second byte completely, which clears
// the space for the next symbol, and the next call ORs into it; the bits above the start position
// must therefore be zero beforehand.
void WrPtr10Exact::Write(int value)
{
    const int v = value & 0x3FF;
    switch (m_Phase)
    {
    case 0:
        m_Cur[0] = static_cast<uint8_t>(v);
        m_Cur[1] = static_cast<uint8_t>(v >> 8);
        break;
    case 1:
        m_Cur[0] = static_cast<uint8_t>(m_Cur[0] | ((v << 2) & 0xFF));
        m_Cur[1] = static_cast<uint8_t>(v >> 6);
        break;
    case 2:
        m_Cur[0] = static_cast<uint8_t>(m_Cur[0] | ((v << 4) & 0xFF));
        m_Cur[1] = static_cast<uint8_t>(v >> 4);
        break;
    default:
        m_Cur[0] = static_cast<uint8_t>(m_Cur[0] | ((v << 6) & 0xFF));
        m_Cur[1] = static_cast<uint8_t>(v >> 2);
        break;
    }
    m_Cur += m_Phase == 3 ? 2 : 1;
    m_Phase = (m_Phase + 1) & 3;
}

// Widths other than 10 and 16 get the 8-bit form. The object comes from new and has to be deleted
// by the caller; Init must follow before symbols are accessed.
SymbolPtr* SymbolPtr::Create(int numBits)
{
    if (numBits == 10)
        return new SymbolPtrImpl<unsigned short, 10>();
    if (numBits == 16)
        return new SymbolPtrImpl<unsigned short, 16>();
    return new SymbolPtrImpl<unsigned char, 8>();
}

template <typename T, int N>
SymbolPtrImpl<T, N>::SymbolPtrImpl()
    : m_Data(nullptr), m_NumBits(0), m_GroupBits(N), m_GroupStride(N), m_SymsPerGroup(1)
{}

// Keeps the pointer without copying the data. The packing gives used bits over stride of a group:
// 30/32 with 10-bit symbols means 3 symbols in every 32 bits.
template <typename T, int N>
void SymbolPtrImpl<T, N>::Init(void* data, int numSymbols, const KyFractionInt& packing)
{
    m_Data = static_cast<uint8_t*>(data);
    m_GroupBits = packing.m_Num;
    m_GroupStride = packing.m_Den;
    m_SymsPerGroup = packing.m_Num / N;
    if (m_SymsPerGroup <= 0)
        m_SymsPerGroup = 1;
    // Padding is counted in: 6 symbols at 30/32 take 6 * 10 * 32 / 30 = 64 bits. The test for 0
    // also keeps the division valid.
    if (packing.m_Num != packing.m_Den && packing.m_Num != 0)
        m_NumBits = numSymbols * N * packing.m_Den / packing.m_Num;
    else
        m_NumBits = numSymbols * N;
}

// Skips whole groups by their stride, then symbols within the group. At 30/32, symbol 4 is at 1 *
// 32 + 1 * 10 = bit 42. Widening before the multiplication avoids int overflow on long data.
template <typename T, int N>
long long SymbolPtrImpl<T, N>::BitOf(int index) const
{
    return static_cast<long long>(index / m_SymsPerGroup) * m_GroupStride +
           static_cast<long long>(index % m_SymsPerGroup) * N;
}

// Bits are counted least significant first; the symbol is gathered from
// the bytes that hold it only, which equals the little-endian word access.
template <typename T, int N>
unsigned int SymbolPtrImpl<T, N>::operator[](int index) const
{
    const long long bit = BitOf(index);
    const uint8_t* p = m_Data + (bit >> 3);
    const int shift = static_cast<int>(bit & 7);
    // Bit 42 gives byte 5 and shift 2, and (2 + 10 + 7) / 8 = 2 bytes are read. At most 7 + 16 =
    // 23 bits are needed, so acc is wide enough.
    const int bytes = (shift + N + 7) / 8;
    unsigned int acc = 0;
    for (int i = 0; i < bytes; ++i)
        acc |= static_cast<unsigned int>(p[i]) << (8 * i);
    return (acc >> shift) & ((1u << N) - 1);
}

template <typename T, int N>
unsigned int SymbolPtrImpl<T, N>::Get(int index) const
{
    return (*this)[index];
}

template <typename T, int N>
void SymbolPtrImpl<T, N>::Set(int index, unsigned int value)
{
    const long long bit = BitOf(index);
    uint8_t* p = m_Data + (bit >> 3);
    const int shift = static_cast<int>(bit & 7);
    const int bytes = (shift + N + 7) / 8;
    unsigned int acc = 0;
    for (int i = 0; i < bytes; ++i)
        acc |= static_cast<unsigned int>(p[i]) << (8 * i);
    // Only the bits of this symbol are replaced, and excess high bits of value are cut off. Since
    // shared bytes are read and written back, neighbouring symbols must not be set from two
    // threads at once.
    const unsigned int mask = ((1u << N) - 1) << shift;
    acc = (acc & ~mask) | ((value << shift) & mask);
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<uint8_t>(acc >> (8 * i));
}

// The member templates are defined in this source file, so other sources can link only to the
// widths instantiated here. A new case in Create needs its line as well.
template class SymbolPtrImpl<unsigned char, 8>;
template class SymbolPtrImpl<unsigned short, 10>;
template class SymbolPtrImpl<unsigned short, 16>;

} // namespace PixelConversions
