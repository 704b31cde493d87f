// Vector building blocks of the SSSE3 kernels and of the 128-bit parts of
// the SSE4.1 and AVX2 ones: packed 10-bit symbols gathered into 16-bit lanes
// by byte shuffles and 16-bit multiplies, lanes packed back into ten bytes,
// the exact loads and stores of a line's last step, and the hand-over of the
// rest of a line to the scalar body. Included only by the files compiled for
// SSSE3 or wider; internal linkage.
#ifndef NURVO_PIXELCONVERSION_PXSIMD128_H
#define NURVO_PIXELCONVERSION_PXSIMD128_H

#include "PixelConversion/PxCnvBodies.h"

#include <immintrin.h>

#include <initializer_list>
#include <type_traits>

namespace PixelConversions {
namespace {

// A choice of eight of the twelve whole symbols that 16 bytes of a packed
// line hold (the first 15 bytes): lane k takes symbol s[k] (0 to 11), or 0
// where s[k] is -1. The shuffle brings the two bytes that hold the symbol
// into the lane; mask and multiplier bring the symbol to lane bits 6-15
// (10-bit values), mask 8 and multiplier 8 its upper 8 bits to bits 0-7 of
// an otherwise zero lane (8-bit values, by the upper half of the product).
struct Sel10
{
    alignas(16) int8_t m_Shuf[16];
    alignas(16) uint16_t m_Mask[8];
    alignas(16) uint16_t m_Mul[8];
    alignas(16) uint16_t m_Mask8[8];
    alignas(16) uint16_t m_Mul8[8];
};

constexpr Sel10 MakeSel10(int s0, int s1, int s2, int s3, int s4, int s5, int s6, int s7)
{
    const int s[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
    Sel10 r{};
    for (int k = 0; k < 8; ++k)
    {
        const int bit = 10 * (s[k] < 0 ? 0 : s[k]);
        const int shift = bit % 8;
        r.m_Shuf[2 * k] = static_cast<int8_t>(s[k] < 0 ? -1 : bit / 8);
        r.m_Shuf[2 * k + 1] = static_cast<int8_t>(s[k] < 0 ? -1 : bit / 8 + 1);
        r.m_Mask[k] = static_cast<uint16_t>(0x3FF << shift);
        r.m_Mul[k] = static_cast<uint16_t>(1 << (6 - shift));
        r.m_Mask8[k] = static_cast<uint16_t>(0xFF << (shift + 2));
        r.m_Mul8[k] = static_cast<uint16_t>(1 << (14 - shift));
    }
    return r;
}

// The eight symbols in order.
constexpr Sel10 kSeq = MakeSel10(0, 1, 2, 3, 4, 5, 6, 7);

template <class T> inline __m128i Tab(const T* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load16B(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store16B(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// The selected symbols of 16 loaded bytes at 2^(6 - Shift) times their
// values: 10-bit values (Shift 6), or 16 or 32 times them (Shift 2, 1).
template <int Shift> inline __m128i GatherScaled(__m128i bytes, const Sel10& s)
{
    const __m128i v = _mm_and_si128(_mm_shuffle_epi8(bytes, Tab(s.m_Shuf)), Tab(s.m_Mask));
    return _mm_srli_epi16(_mm_mullo_epi16(v, Tab(s.m_Mul)), Shift);
}
inline __m128i Gather10(__m128i bytes, const Sel10& s) { return GatherScaled<6>(bytes, s); }

// ... as their upper 8 bits, each in the low byte of its lane.
inline __m128i Gather8(__m128i bytes, const Sel10& s)
{
    const __m128i v = _mm_and_si128(_mm_shuffle_epi8(bytes, Tab(s.m_Shuf)), Tab(s.m_Mask8));
    return _mm_mulhi_epu16(v, Tab(s.m_Mul8));
}

// Lane k holds symbol k of the ten bytes at p; reads 16 bytes.
inline __m128i Unpack8x10(const uint8_t* p) { return Gather10(Load16B(p), kSeq); }

// The ten bytes of eight 10-bit lanes in bytes 0 to 9, the rest zero; the
// lanes are masked to 10 bits.
inline __m128i Pack8x10(__m128i v)
{
    const __m128i mul = _mm_setr_epi16(1, 4, 16, 64, 1, 4, 16, 64);
    const __m128i lo = _mm_setr_epi8(0, 1, 3, 5, 7, 8, 9, 11, 13, 15, -1, -1, -1, -1, -1, -1);
    const __m128i hi = _mm_setr_epi8(-1, 2, 4, 6, -1, -1, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1);
    v = _mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi16(0x3FF)), mul);
    return _mm_or_si128(_mm_shuffle_epi8(v, lo), _mm_shuffle_epi8(v, hi));
}

// The same for eight 8-bit values in 16-bit lanes, widened with two zero
// bits below.
inline __m128i Pack8x8To10(__m128i v)
{
    const __m128i lo = _mm_setr_epi8(0, 1, 3, 5, 7, 8, 9, 11, 13, 15, -1, -1, -1, -1, -1, -1);
    const __m128i hi = _mm_setr_epi8(-1, 2, 4, 6, -1, -1, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1);
    v = _mm_mullo_epi16(v, _mm_setr_epi16(4, 16, 64, 256, 4, 16, 64, 256));
    return _mm_or_si128(_mm_shuffle_epi8(v, lo), _mm_shuffle_epi8(v, hi));
}

// The ten bytes at p, by one 16-byte load; Exact (the last step of a line):
// only those ten, the other six lanes' bytes 0.
template <bool Exact> inline __m128i Load10(const uint8_t* p)
{
    if (!Exact)
        return Load16B(p);
    uint16_t last;
    std::memcpy(&last, p + 8, 2);
    return _mm_insert_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), last, 4);
}

// Bytes 0 to 9 of v at p, by one 16-byte store (the six bytes after them are
// written again later); Exact (the last step of a line): only those ten.
template <bool Exact> inline void Store10(uint8_t* p, __m128i v)
{
    if (!Exact)
    {
        Store16B(p, v);
        return;
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    const uint16_t last = static_cast<uint16_t>(_mm_extract_epi16(v, 4));
    std::memcpy(p + 8, &last, 2);
}

// The vector steps of `step` symbols taken while more than `threshold`
// symbols of n are left.
inline int Steps(int n, int threshold, int step) { return n > threshold ? (n - threshold - 1) / step + 1 : 0; }

// Runs step(k, last) for k below steps; last is std::true_type for the
// final step only, whose loads and stores must stay inside the lines.
template <class F> inline void RunSteps(int steps, F step)
{
    for (int k = 0; k + 1 < steps; ++k)
        step(k, std::false_type());
    if (steps > 0)
        step(steps - 1, std::true_type());
}

// What the vector steps took of one plane: symbols of its count, bytes of
// each of its lines.
struct Moved
{
    int m_Symbols;
    int m_Bytes;
};

inline void MovePlane(PxPlaneLines& plane, Moved m)
{
    for (uint8_t*& line : plane.m_Lines)
        if (line != nullptr)
            line += m.m_Bytes;
    plane.m_NumSymbols -= m.m_Symbols;
}

// The rest of a line after its vector steps, for the scalar body: every
// line of each plane moved on by the bytes the steps took, the plane's
// count reduced by their symbols (input planes, then output planes, in
// order; planes not named stay).
inline PxCnvInOut Rest(const PxCnvInOut& io, std::initializer_list<Moved> in, std::initializer_list<Moved> out)
{
    PxCnvInOut rest = io;
    int k = 0;
    for (Moved m : in)
        MovePlane(rest.m_InPlanes[k++], m);
    k = 0;
    for (Moved m : out)
        MovePlane(rest.m_OutPlanes[k++], m);
    return rest;
}

// The same for the kernels that convert each plane k on its own, the steps
// having taken in[k] of input plane k and out[k] of output plane k.
inline PxCnvInOut RestPerPlane(const PxCnvInOut& io, const Moved (&in)[3], const Moved (&out)[3])
{
    PxCnvInOut rest = io;
    for (int k = 0; k < NumIn(io); ++k)
    {
        MovePlane(rest.m_InPlanes[k], in[k]);
        MovePlane(rest.m_OutPlanes[k], out[k]);
    }
    return rest;
}

// Four 32-bit lanes of each of four registers transposed: lane k of r[j]
// becomes lane j of r[k].
inline void Transpose32(__m128i (&r)[4])
{
    const __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]), t1 = _mm_unpacklo_epi32(r[2], r[3]);
    const __m128i t2 = _mm_unpackhi_epi32(r[0], r[1]), t3 = _mm_unpackhi_epi32(r[2], r[3]);
    r[0] = _mm_unpacklo_epi64(t0, t1);
    r[1] = _mm_unpackhi_epi64(t0, t1);
    r[2] = _mm_unpacklo_epi64(t2, t3);
    r[3] = _mm_unpackhi_epi64(t2, t3);
}

// Eight pixels' B, G, R (16-bit lanes, values 0-1023) as 24 packed
// symbols: each pixel's 30 bits B | G << 10 | R << 20 in a 32-bit lane,
// two pixels in a 64-bit lane (60 bits), four pixels in 15 bytes of each of
// the two results (the 16th byte zero).
inline void PackBgr8(__m128i b, __m128i g, __m128i r, __m128i& first, __m128i& second)
{
    const __m128i k1024 = _mm_setr_epi16(1, 1024, 1, 1024, 1, 1024, 1, 1024);
    const __m128i zero = _mm_setzero_si128();
    // B + 1024 G, then R << 20 ORed in.
    const __m128i p0 = _mm_or_si128(_mm_madd_epi16(_mm_unpacklo_epi16(b, g), k1024),
                                    _mm_slli_epi32(_mm_unpacklo_epi16(r, zero), 20));
    const __m128i p1 = _mm_or_si128(_mm_madd_epi16(_mm_unpackhi_epi16(b, g), k1024),
                                    _mm_slli_epi32(_mm_unpackhi_epi16(r, zero), 20));
    const __m128i lowWord = _mm_set1_epi64x(0x3FFFFFFF);
    const __m128i highWord = _mm_set1_epi64x(0x0FFFFFFFC0000000LL);
    // The 64-bit lanes line bits 0-63 and 56-119 of the four pixels.
    const __m128i spread0 = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i spread1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, 8, 9, 10, 11, 12, 13, 14, 15, -1);
    auto bytes = [&](__m128i p) {
        const __m128i q = _mm_or_si128(_mm_and_si128(p, lowWord), _mm_and_si128(_mm_srli_epi64(p, 2), highWord));
        return _mm_or_si128(_mm_shuffle_epi8(q, spread0), _mm_shuffle_epi8(_mm_slli_epi64(q, 4), spread1));
    };
    first = bytes(p0);
    second = bytes(p1);
}

// YCbCr to BGR with the fixed-point formula, eight pixels a step: 16 UYVY
// symbols (two loads of 16 bytes 10 apart) in, 24 BGR symbols (30 bytes, two
// stores of 16 bytes 15 apart) out.
class Uyvy10ToRgbSteps
{
public:
    explicit Uyvy10ToRgbSteps(const PxCnvInOut& io)
        : m_KY(_mm_set1_epi16(io.m_ToRgbFix[0])), m_KRV(_mm_set1_epi16(io.m_ToRgbFix[1])),
          m_OR(_mm_set1_epi16(io.m_ToRgbFix[2])), m_KGU(_mm_set1_epi16(io.m_ToRgbFix[3])),
          m_KGV(_mm_set1_epi16(io.m_ToRgbFix[4])), m_OG(_mm_set1_epi16(io.m_ToRgbFix[5])),
          m_KBU(_mm_set1_epi16(io.m_ToRgbFix[6])), m_OB(_mm_set1_epi16(io.m_ToRgbFix[7]))
    {
    }

    // Eight pixels' 16·Y, 16·Cb and 16·Cr (the chroma of each pixel pair
    // in both of its lanes) to their B, G, R.
    void Formula(__m128i y16, __m128i cb16, __m128i cr16, __m128i& b, __m128i& g, __m128i& r) const
    {
        const __m128i yp = _mm_mulhi_epu16(y16, m_KY);
        const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16(1023);
        auto clip = [&](__m128i v) { return _mm_min_epi16(_mm_max_epi16(_mm_srai_epi16(v, 1), zero), top); };
        r = clip(_mm_add_epi16(yp, _mm_add_epi16(_mm_mulhi_epi16(cr16, m_KRV), m_OR)));
        g = clip(_mm_add_epi16(yp, _mm_add_epi16(_mm_add_epi16(_mm_mulhi_epi16(cb16, m_KGU), _mm_mulhi_epi16(cr16, m_KGV)), m_OG)));
        b = clip(_mm_add_epi16(yp, _mm_add_epi16(_mm_mulhi_epi16(cb16, m_KBU), m_OB)));
    }

    void Step(const uint8_t* in, uint8_t* out) const
    {
        // Luma of four pixels (Y0 Y1 of two pairs) from each load, and each
        // pair's chroma twice; 16 times the values: luma from lane bits
        // 6-15 shifted by 2, Cr masked in place (bits 4-13 of its byte
        // pair), Cb from bits 0-9 shifted by 4.
        static constexpr Sel10 kY = MakeSel10(1, 3, 5, 7, -1, -1, -1, -1);
        const __m128i a = Load16B(in), c = Load16B(in + 10);
        const __m128i y = _mm_unpacklo_epi64(GatherScaled<2>(a, kY), GatherScaled<2>(c, kY));
        const __m128i cbShuf = _mm_setr_epi8(0, 1, 0, 1, 5, 6, 5, 6, -1, -1, -1, -1, -1, -1, -1, -1);
        const __m128i crShuf = _mm_setr_epi8(2, 3, 2, 3, 7, 8, 7, 8, -1, -1, -1, -1, -1, -1, -1, -1);
        const __m128i cb = _mm_slli_epi16(_mm_and_si128(_mm_unpacklo_epi64(_mm_shuffle_epi8(a, cbShuf), _mm_shuffle_epi8(c, cbShuf)),
                                                        _mm_set1_epi16(0x3FF)),
                                          4);
        const __m128i cr = _mm_and_si128(_mm_unpacklo_epi64(_mm_shuffle_epi8(a, crShuf), _mm_shuffle_epi8(c, crShuf)),
                                         _mm_set1_epi16(0x3FF0));
        __m128i b, g, r, first, second;
        Formula(y, cb, cr, b, g, r);
        PackBgr8(b, g, r, first, second);
        Store16B(out, first);
        Store16B(out + 15, second);
    }

private:
    __m128i m_KY, m_KRV, m_OR, m_KGU, m_KGV, m_OG, m_KBU, m_OB;
};

} // namespace
} // namespace PixelConversions

#endif
