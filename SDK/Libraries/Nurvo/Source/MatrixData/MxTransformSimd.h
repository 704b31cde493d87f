// Vector helpers of the SIMD transform classes. Each function carries the
// instruction set it needs as a target attribute, so the library builds for
// baseline x86-64 and runs these only on processors that have them.
#ifndef NURVO_MATRIXDATA_MXTRANSFORMSIMD_H
#define NURVO_MATRIXDATA_MXTRANSFORMSIMD_H

#include "MatrixData/MxTransformLines.h"

#include <immintrin.h>

#define NURVO_SSSE3 __attribute__((target("ssse3")))
#define NURVO_SSE41 __attribute__((target("sse4.1")))
#define NURVO_AVX2 __attribute__((target("avx2")))

namespace Zod1_0 {
namespace MxSimd {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

inline bool Aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

// Streaming store when the address allows it, else an ordinary one.
inline void Store(uint8_t* p, __m128i v)
{
    if (Aligned16(p))
        _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
    else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// An ordinary store, for the rows that keep their output in the caches.
inline void StoreU(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

inline void Store4(uint8_t* p, __m128i v)
{
    const int x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 4);
}

// Shuffle masks built from a byte map: for output byte j the source byte, or
// -1 for zero.
struct Mask16
{
    alignas(16) int8_t m[16];
};

inline Mask16 MakeMask(const int* map)
{
    Mask16 r;
    for (int j = 0; j < 16; j++)
        r.m[j] = int8_t(map[j] < 0 ? -128 : map[j]);
    return r;
}

inline __m128i M(const Mask16& k) { return _mm_load_si128(reinterpret_cast<const __m128i*>(k.m)); }

// The masks of 16 packed 10-bit symbols (20 bytes) as 16-bit words: symbols
// 0-7 from the bytes at 0, symbols 8-15 from the bytes at 4.
struct Unpack10Masks
{
    Unpack10Masks()
    {
        int a[16], b[16];
        for (int k = 0; k < 8; k++)
        {
            const int idx = 5 * (k / 4) + (10 * (k % 4)) / 8;
            a[2 * k] = idx, a[2 * k + 1] = idx + 1;
            b[2 * k] = idx + 6, b[2 * k + 1] = idx + 7;
        }
        lo = MakeMask(a), hi = MakeMask(b);
        int c[16], d[16], e[16];
        for (int j = 0; j < 16; j++)
        {
            c[j] = j < 5 ? j : j < 10 ? j + 3 : -1;
            d[j] = j < 10 ? -1 : j < 15 ? j - 10 : 8;
            e[j] = j < 4 ? j + 9 : -1;
        }
        packLo = MakeMask(c), packHi = MakeMask(d), packTail = MakeMask(e);
    }
    Mask16 lo, hi, packLo, packHi, packTail;
};

inline const Unpack10Masks& U10() { static const Unpack10Masks k; return k; }

// 16 symbols from 20 packed bytes (reads exactly those bytes).
NURVO_SSSE3 inline void Unpack16x10(const uint8_t* p, __m128i& lo, __m128i& hi)
{
    const Unpack10Masks& k = U10();
    const __m128i mul = _mm_setr_epi16(64, 16, 4, 1, 64, 16, 4, 1);
    lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_shuffle_epi8(Load(p), M(k.lo)), mul), 6);
    hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_shuffle_epi8(Load(p + 4), M(k.hi)), mul), 6);
}

// 16 words (10-bit values) to 20 packed bytes (writes exactly those bytes).
NURVO_SSSE3 inline void Pack16x10(__m128i lo, __m128i hi, uint8_t* p)
{
    const Unpack10Masks& k = U10();
    const __m128i mul = _mm_setr_epi16(1, 1024, 1, 1024, 1, 1024, 1, 1024);
    const __m128i m10 = _mm_set1_epi16(0x3FF);
    const __m128i low32 = _mm_set_epi32(0, -1, 0, -1);
    __m128i a = _mm_madd_epi16(_mm_and_si128(lo, m10), mul);
    __m128i b = _mm_madd_epi16(_mm_and_si128(hi, m10), mul);
    a = _mm_or_si128(_mm_and_si128(a, low32), _mm_slli_epi64(_mm_srli_epi64(a, 32), 20));
    b = _mm_or_si128(_mm_and_si128(b, low32), _mm_slli_epi64(_mm_srli_epi64(b, 32), 20));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                     _mm_or_si128(_mm_shuffle_epi8(a, M(k.packLo)), _mm_shuffle_epi8(b, M(k.packHi))));
    Store4(p + 16, _mm_shuffle_epi8(b, M(k.packTail)));
}

// The raw SDI interleave of one 4K line from link symbol k on, one symbol at
// a time (l: the link lines by frame position p, f: the 4K line).
inline void SdiTail(uint8_t* const* l, uint8_t* f, int k, int n, bool tenBit, bool merge)
{
    for (; k < n; k++)
        for (int p = 0; p < 4; p++)
        {
            if (!tenBit)
            {
                if (merge)
                    std::memcpy(f + 2 * (4 * k + p), l[p] + 2 * k, 2);
                else
                    std::memcpy(l[p] + 2 * k, f + 2 * (4 * k + p), 2);
            }
            else if (merge)
                MxLines::Write10(f, int64_t(4 * k + p) * 10, MxLines::Read10(l[p], int64_t(k) * 10));
            else
                MxLines::Write10(l[p], int64_t(k) * 10, MxLines::Read10(f, int64_t(4 * k + p) * 10));
        }
}

} // namespace MxSimd
} // namespace Zod1_0

#endif
