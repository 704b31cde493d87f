// Packed 10-bit unpacking and packing of eight symbols (ten bytes) in one
// 128-bit register with byte shuffles and 16-bit multiplies. Included only
// by the files compiled for SSSE3 or wider; internal linkage.
#ifndef NURVO_PIXELCONVERSION_PXSIMD128_H
#define NURVO_PIXELCONVERSION_PXSIMD128_H

#include "PixelConversion/PxCnvBodies.h"

#include <immintrin.h>

namespace PixelConversions {
namespace {

// Lane k of the result holds symbol k of the ten bytes at p; reads 16 bytes.
inline __m128i Unpack8x10(const uint8_t* p)
{
    const __m128i shuf = _mm_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 5, 6, 6, 7, 7, 8, 8, 9);
    const __m128i mask = _mm_setr_epi16(0x03FF, 0x0FFC, 0x3FF0, static_cast<short>(0xFFC0),
                                        0x03FF, 0x0FFC, 0x3FF0, static_cast<short>(0xFFC0));
    const __m128i mul = _mm_setr_epi16(64, 16, 4, 1, 64, 16, 4, 1);
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    v = _mm_and_si128(_mm_shuffle_epi8(v, shuf), mask);
    return _mm_srli_epi16(_mm_mullo_epi16(v, mul), 6);
}

// The ten bytes of eight 10-bit lanes in bytes 0 to 9, the rest zero.
inline __m128i Pack8x10(__m128i v)
{
    const __m128i mul = _mm_setr_epi16(1, 4, 16, 64, 1, 4, 16, 64);
    const __m128i lo = _mm_setr_epi8(0, 1, 3, 5, 7, 8, 9, 11, 13, 15, -1, -1, -1, -1, -1, -1);
    const __m128i hi = _mm_setr_epi8(-1, 2, 4, 6, -1, -1, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1);
    v = _mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi16(0x3FF)), mul);
    return _mm_or_si128(_mm_shuffle_epi8(v, lo), _mm_shuffle_epi8(v, hi));
}

// The vector steps of `step` symbols taken while more than `threshold`
// symbols of n are left.
inline int Steps(int n, int threshold, int step) { return n > threshold ? (n - threshold - 1) / step + 1 : 0; }

// The rest of a line after `done` symbols of vector steps: a copy of the
// descriptor with the lines of input plane 0 and of output planes 0 to 2
// moved on by the bytes given and the input count reduced.
inline PxCnvInOut Rest(const PxCnvInOut& io, int done, int inBytes, int out0, int out1 = 0, int out2 = 0)
{
    PxCnvInOut rest = io;
    for (int l = 0; l < 8; ++l)
        if (rest.m_InPlanes[0].m_Lines[l] != nullptr)
            rest.m_InPlanes[0].m_Lines[l] += inBytes;
    rest.m_InPlanes[0].m_NumSymbols -= done;
    const int outBytes[3] = {out0, out1, out2};
    for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 8; ++l)
            if (rest.m_OutPlanes[k].m_Lines[l] != nullptr)
                rest.m_OutPlanes[k].m_Lines[l] += outBytes[k];
    return rest;
}

// Eight packed symbols (16 bytes read) with symbol k in the upper 10 bits of
// lane k: the lane's high byte holds the symbol's upper 8 bits.
inline __m128i Unpack8x10High(const uint8_t* p)
{
    const __m128i shuf = _mm_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 5, 6, 6, 7, 7, 8, 8, 9);
    const __m128i mask = _mm_setr_epi16(0x03FF, 0x0FFC, 0x3FF0, static_cast<short>(0xFFC0),
                                        0x03FF, 0x0FFC, 0x3FF0, static_cast<short>(0xFFC0));
    const __m128i mul = _mm_setr_epi16(64, 16, 4, 1, 64, 16, 4, 1);
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm_mullo_epi16(_mm_and_si128(_mm_shuffle_epi8(v, shuf), mask), mul);
}

// 32 UYVY symbols (40 bytes; four loads of 16 bytes 10 apart) as 8-bit
// planes: 16 Y, 8 Cb, 8 Cr bytes.
inline void Uyvy10ToP8Step(const uint8_t* in, uint8_t* y, uint8_t* cb, uint8_t* cr)
{
    // Each group of eight to Y0 Y1 Y2 Y3 Cb0 Cb1 Cr0 Cr1 (high bytes).
    const __m128i sep = _mm_setr_epi8(3, 7, 11, 15, 1, 9, 5, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i p0 = _mm_shuffle_epi8(Unpack8x10High(in), sep), p1 = _mm_shuffle_epi8(Unpack8x10High(in + 10), sep);
    const __m128i p2 = _mm_shuffle_epi8(Unpack8x10High(in + 20), sep), p3 = _mm_shuffle_epi8(Unpack8x10High(in + 30), sep);
    const __m128i x = _mm_unpacklo_epi32(p0, p1), z = _mm_unpacklo_epi32(p2, p3);
    const __m128i c = _mm_shuffle_epi8(_mm_unpackhi_epi64(x, z),
                                       _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y), _mm_unpacklo_epi64(x, z));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cb), c);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cr), _mm_srli_si128(c, 8));
}

// 16 UYVY symbols (two loads 10 bytes apart) as 16 YUYV bytes.
inline void Uyvy10ToYuyv8Step(const uint8_t* in, uint8_t* out)
{
    const __m128i first = _mm_setr_epi8(3, 1, 7, 5, 11, 9, 15, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i second = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 3, 1, 7, 5, 11, 9, 15, 13);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(_mm_shuffle_epi8(Unpack8x10High(in), first),
                                                                    _mm_shuffle_epi8(Unpack8x10High(in + 10), second)));
}

// A byte shuffle that puts 16-bit lane src[k] of a register into lane k
// (-1: zero).
inline __m128i LaneShuffle(const int (&src)[8])
{
    alignas(16) int8_t idx[16];
    for (int k = 0; k < 8; ++k)
    {
        idx[2 * k] = static_cast<int8_t>(src[k] < 0 ? -1 : 2 * src[k]);
        idx[2 * k + 1] = static_cast<int8_t>(src[k] < 0 ? -1 : 2 * src[k] + 1);
    }
    return _mm_load_si128(reinterpret_cast<const __m128i*>(idx));
}

// YCbCr to BGR with the fixed-point formula, eight pixels a step: 16 UYVY
// symbols (two loads 10 bytes apart) in, 24 BGR symbols (30 bytes, three
// stores of 16 bytes 10 apart) out.
class Uyvy10ToRgbSteps
{
public:
    explicit Uyvy10ToRgbSteps(const PxCnvInOut& io)
        : m_Y(LaneShuffle({1, 3, 5, 7, -1, -1, -1, -1})), m_Cb(LaneShuffle({0, 0, 4, 4, -1, -1, -1, -1})),
          m_Cr(LaneShuffle({2, 2, 6, 6, -1, -1, -1, -1})), m_KY(_mm_set1_epi16(io.m_ToRgbFix[0])),
          m_KRV(_mm_set1_epi16(io.m_ToRgbFix[1])), m_OR(_mm_set1_epi16(io.m_ToRgbFix[2])),
          m_KGU(_mm_set1_epi16(io.m_ToRgbFix[3])), m_KGV(_mm_set1_epi16(io.m_ToRgbFix[4])),
          m_OG(_mm_set1_epi16(io.m_ToRgbFix[5])), m_KBU(_mm_set1_epi16(io.m_ToRgbFix[6])),
          m_OB(_mm_set1_epi16(io.m_ToRgbFix[7]))
    {
        // Output lanes: B G R of pixel 0, 1, ... over three registers; each
        // takes its lanes from B, G and R by one shuffle each.
        static const int kFrom[3][3][8] = {
            {{0, -1, -1, 1, -1, -1, 2, -1}, {-1, 0, -1, -1, 1, -1, -1, 2}, {-1, -1, 0, -1, -1, 1, -1, -1}},
            {{-1, 3, -1, -1, 4, -1, -1, 5}, {-1, -1, 3, -1, -1, 4, -1, -1}, {2, -1, -1, 3, -1, -1, 4, -1}},
            {{-1, -1, 6, -1, -1, 7, -1, -1}, {5, -1, -1, 6, -1, -1, 7, -1}, {-1, 5, -1, -1, 6, -1, -1, 7}},
        };
        for (int o = 0; o < 3; ++o)
            for (int c = 0; c < 3; ++c)
                m_Out[o][c] = LaneShuffle(kFrom[o][c]);
    }

    void Step(const uint8_t* in, uint8_t* out) const
    {
        const __m128i v0 = Unpack8x10(in), v1 = Unpack8x10(in + 10);
        const __m128i y = _mm_unpacklo_epi64(_mm_shuffle_epi8(v0, m_Y), _mm_shuffle_epi8(v1, m_Y));
        const __m128i cb = _mm_slli_epi16(_mm_unpacklo_epi64(_mm_shuffle_epi8(v0, m_Cb), _mm_shuffle_epi8(v1, m_Cb)), 4);
        const __m128i cr = _mm_slli_epi16(_mm_unpacklo_epi64(_mm_shuffle_epi8(v0, m_Cr), _mm_shuffle_epi8(v1, m_Cr)), 4);
        const __m128i yp = _mm_mulhi_epu16(_mm_slli_epi16(y, 4), m_KY);
        const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16(1023);
        auto clip = [&](__m128i v) { return _mm_min_epi16(_mm_max_epi16(_mm_srai_epi16(v, 1), zero), top); };
        const __m128i r = clip(_mm_add_epi16(_mm_add_epi16(yp, _mm_mulhi_epi16(cr, m_KRV)), m_OR));
        const __m128i g = clip(_mm_add_epi16(
            _mm_add_epi16(_mm_add_epi16(yp, _mm_mulhi_epi16(cb, m_KGU)), _mm_mulhi_epi16(cr, m_KGV)), m_OG));
        const __m128i b = clip(_mm_add_epi16(_mm_add_epi16(yp, _mm_mulhi_epi16(cb, m_KBU)), m_OB));
        for (int o = 0; o < 3; ++o)
        {
            const __m128i lanes = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, m_Out[o][0]), _mm_shuffle_epi8(g, m_Out[o][1])),
                                               _mm_shuffle_epi8(r, m_Out[o][2]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 10 * o), Pack8x10(lanes));
        }
    }

private:
    __m128i m_Y, m_Cb, m_Cr, m_KY, m_KRV, m_OR, m_KGU, m_KGV, m_OG, m_KBU, m_OB;
    __m128i m_Out[3][3];
};

// 16 symbols a step while more than 20 are left (the loads and the last
// store of a step stay inside the lines), then the rest of the line.
template <class C> int Uyvy10ToRgb(const PxCnvInOut& io)
{
    const Uyvy10ToRgbSteps steps(io);
    const uint8_t* in = io.m_InPlanes[0].m_Lines[0];
    uint8_t* out = io.m_OutPlanes[0].m_Lines[0];
    int done = 0;
    for (int left = io.m_InPlanes[0].m_NumSymbols; left > 20; left -= 16, done += 16)
        steps.Step(in + done / 4 * 5, out + done / 16 * 30);
    return Body_Uyvy10_Rgb10_Fix<C>(Rest(io, done, done / 4 * 5, done / 16 * 30));
}

// Eight symbols a step while the line still holds the 16 bytes that a
// load or a store touches (13 symbols or more); the rest four at a time.
struct Simd128Codec
{
    static void Unpack10(const uint8_t* src, uint16_t* dst, int n)
    {
        int i = 0;
        for (; n - i >= 13; i += 8, src += 10)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), Unpack8x10(src));
        PixelConversions::Unpack10(src, dst + i, n - i);
    }
    static void Pack10(uint8_t* dst, const uint16_t* src, int n)
    {
        int i = 0;
        for (; n - i >= 13; i += 8, dst += 10)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                             Pack8x10(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i))));
        PixelConversions::Pack10(dst, src + i, n - i);
    }
    // 16-bit words masked to 10 bits, eight a step.
    static void Load16(const uint8_t* src, uint16_t* dst, int n)
    {
        int i = 0;
        for (; n - i >= 8; i += 8)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                             _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i)), _mm_set1_epi16(0x3FF)));
        PixelConversions::Load16(src + 2 * i, dst + i, n - i);
    }
    static void Store16(uint8_t* dst, const uint16_t* src, int n)
    {
        int i = 0;
        for (; n - i >= 8; i += 8)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
        PixelConversions::Store16(dst + 2 * i, src + i, n - i);
    }
    // Bytes widened with two zero bits below, sixteen a step.
    static void Load8(const uint8_t* src, uint16_t* dst, int n)
    {
        int i = 0;
        const __m128i zero = _mm_setzero_si128();
        for (; n - i >= 16; i += 16)
        {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_slli_epi16(_mm_unpacklo_epi8(b, zero), 2));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 8), _mm_slli_epi16(_mm_unpackhi_epi8(b, zero), 2));
        }
        PixelConversions::Load8(src + i, dst + i, n - i);
    }
    // The upper 8 of 10 bits, sixteen a step.
    static void Store8(uint8_t* dst, const uint16_t* src, int n)
    {
        int i = 0;
        for (; n - i >= 16; i += 16)
        {
            const __m128i a = _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), 2);
            const __m128i b = _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 8)), 2);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(a, b));
        }
        PixelConversions::Store8(dst + i, src + i, n - i);
    }
};

} // namespace
} // namespace PixelConversions

#endif
