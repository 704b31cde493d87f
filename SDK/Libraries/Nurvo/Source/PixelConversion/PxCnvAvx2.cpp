// AVX2 kernels. Compiled with -mavx2; chosen at run time only on processors
// (and operating systems) that have AVX2. Two 10-byte groups per 256-bit
// register, one in each half.
#include "PixelConversion/PxSimdV210.h"

namespace PixelConversions {

namespace {

// The 16 bytes at p and those at p + gap in the two halves.
inline __m256i Load2x16(const uint8_t* p, int gap = 10)
{
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + gap)), 1);
}

// 24 packed symbols (30 bytes; 31 read) as eight V210 words: each half as
// the 128-bit step, its upper 64-bit lane shifted by 4 bits.
inline void Uyvy10ToV210x8(const uint8_t* in, uint8_t* out)
{
    const __m256i halves = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 7, 8, 9, 10, 11, 12, 13, 14,
                                            0, 1, 2, 3, 4, 5, 6, 7, 7, 8, 9, 10, 11, 12, 13, 14);
    const __m256i lanes = _mm256_srlv_epi64(_mm256_shuffle_epi8(Load2x16(in, 15), halves), _mm256_setr_epi64x(0, 4, 0, 4));
    const __m256i words = _mm256_or_si256(_mm256_and_si256(lanes, _mm256_set1_epi64x(0x3FFFFFFF)),
                                          _mm256_and_si256(_mm256_slli_epi64(lanes, 2), _mm256_set1_epi64x(0x3FFFFFFF00000000LL)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), words);
}

// Sixteen symbols (twenty bytes) a step while the line holds the 26 bytes
// that the two loads or stores of a step touch (21 symbols or more).
struct Simd256Codec : Simd128Codec
{
    static void Unpack10(const uint8_t* src, uint16_t* dst, int n)
    {
        const __m256i shuf = _mm256_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 5, 6, 6, 7, 7, 8, 8, 9,
                                              0, 1, 1, 2, 2, 3, 3, 4, 5, 6, 6, 7, 7, 8, 8, 9);
        const __m256i mask = _mm256_setr_epi16(0x03FF, 0x0FFC, 0x3FF0, static_cast<short>(0xFFC0),
                                               0x03FF, 0x0FFC, 0x3FF0, static_cast<short>(0xFFC0),
                                               0x03FF, 0x0FFC, 0x3FF0, static_cast<short>(0xFFC0),
                                               0x03FF, 0x0FFC, 0x3FF0, static_cast<short>(0xFFC0));
        const __m256i mul = _mm256_setr_epi16(64, 16, 4, 1, 64, 16, 4, 1, 64, 16, 4, 1, 64, 16, 4, 1);
        int i = 0;
        for (; n - i >= 21; i += 16, src += 20)
        {
            __m256i v = _mm256_and_si256(_mm256_shuffle_epi8(Load2x16(src), shuf), mask);
            v = _mm256_srli_epi16(_mm256_mullo_epi16(v, mul), 6);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), v);
        }
        Simd128Codec::Unpack10(src, dst + i, n - i);
    }
    static void Pack10(uint8_t* dst, const uint16_t* src, int n)
    {
        const __m256i mul = _mm256_setr_epi16(1, 4, 16, 64, 1, 4, 16, 64, 1, 4, 16, 64, 1, 4, 16, 64);
        const __m256i lo = _mm256_setr_epi8(0, 1, 3, 5, 7, 8, 9, 11, 13, 15, -1, -1, -1, -1, -1, -1,
                                            0, 1, 3, 5, 7, 8, 9, 11, 13, 15, -1, -1, -1, -1, -1, -1);
        const __m256i hi = _mm256_setr_epi8(-1, 2, 4, 6, -1, -1, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1,
                                            -1, 2, 4, 6, -1, -1, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1);
        int i = 0;
        for (; n - i >= 21; i += 16, dst += 20)
        {
            __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
            v = _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi16(0x3FF)), mul);
            v = _mm256_or_si256(_mm256_shuffle_epi8(v, lo), _mm256_shuffle_epi8(v, hi));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(v));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 10), _mm256_extracti128_si256(v, 1));
        }
        Simd128Codec::Pack10(dst, src + i, n - i);
    }
};

} // namespace

// The upper halves of the vector registers are cleared before returning,
// so the scalar and 128-bit code that follows pays no transition penalty.
#define PX_AVX2_BODY(e, body)                          \
    int e##_Avx2(const PxCnvInOut& io)                 \
    {                                                  \
        const int r = body<Simd256Codec>(io);          \
        _mm256_zeroupper();                            \
        return r;                                      \
    }
#define PX_AVX2(e) PX_AVX2_BODY(e, Body_##e)
PX_AVX2(Cnv10_16)
PX_AVX2(Cnv10_8)
PX_AVX2(Cnv16_10)
PX_AVX2(Cnv8_10)
PX_AVX2_BODY(Uyvy10_Rgb10, Uyvy10ToRgb)

PX_AVX2(Uyvy10_Yuv420P2_10)
PX_AVX2(Uyvy10_Yuv422P10)
PX_AVX2(Uyvy10_Yuv422P2_10)
PX_AVX2(Uyvy10_Yuv422P2_16)
PX_AVX2(Yuyv10_Uyvy10)

// 24 symbols a step while more than 28 are left (the second load of a step
// ends one byte after its symbols), then 12 a step while more than 16 are
// left, then the rest of the line.
int Uyvy10_V210_Avx2(const PxCnvInOut& io)
{
    const uint8_t* in = io.m_InPlanes[0].m_Lines[0];
    uint8_t* out = io.m_OutPlanes[0].m_Lines[0];
    const int n = io.m_InPlanes[0].m_NumSymbols;
    const int wide = Steps(n, 28, 24), narrow = Steps(n - 24 * wide, 16, 12);
    for (int k = 0; k < wide; ++k, in += 30, out += 32)
        Uyvy10ToV210x8(in, out);
    for (int k = 0; k < narrow; ++k, in += 15, out += 16)
        Uyvy10ToV210Step(in, out);
    const int done = 24 * wide + 12 * narrow;
    const int r = Body_Uyvy10_V210<Simd256Codec>(Rest(io, done, done / 4 * 5, done / 3 * 4));
    _mm256_zeroupper();
    return r;
}

} // namespace PixelConversions
