// The V210 steps of the SSE4.1 and AVX2 kernels; internal linkage. Included
// only by the files compiled for SSE4.1 or wider.
#ifndef NURVO_PIXELCONVERSION_PXSIMDV210_H
#define NURVO_PIXELCONVERSION_PXSIMDV210_H

#include "PixelConversion/PxSimd128.h"

namespace PixelConversions {
namespace {

// Each V210 word holds 30 consecutive bits of the packed line: 12 symbols
// (15 bytes) are four words, and a 64-bit lane that holds 60 bits of the
// line holds two words.

// The 64-bit lanes of 60 packed bits (lane bits 0-59) as two words each.
inline __m128i SplitWords(__m128i lanes)
{
    const __m128i lo = _mm_set1_epi64x(0x3FFFFFFF);
    const __m128i hi = _mm_set1_epi64x(0x3FFFFFFF00000000LL);
    return _mm_or_si128(_mm_and_si128(lanes, lo), _mm_and_si128(_mm_slli_epi64(lanes, 2), hi));
}

// The bytes of the line bits 0-63 and 56-119 in the two 64-bit lanes.
inline __m128i LineHalves(__m128i bytes)
{
    return _mm_shuffle_epi8(bytes, _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 7, 8, 9, 10, 11, 12, 13, 14));
}

// 12 packed symbols (15 bytes; 16 read) as four V210 words.
inline void Uyvy10ToV210Step(const uint8_t* in, uint8_t* out)
{
    const __m128i x = LineHalves(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
    // the upper lane from line bit 60 on
    const __m128i lanes = _mm_blend_epi16(x, _mm_srli_epi64(x, 4), 0xF0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), SplitWords(lanes));
}

// Four V210 words as 12 packed symbols: 15 bytes and a zero byte.
inline __m128i V210ToUyvy10Bytes(const uint8_t* in)
{
    const __m128i w = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), _mm_set1_epi32(0x3FFFFFFF));
    // two words a lane as 60 bits: w0 | w1 << 30
    const __m128i q = _mm_or_si128(_mm_and_si128(w, _mm_set1_epi64x(0x3FFFFFFF)),
                                   _mm_and_si128(_mm_srli_epi64(w, 2), _mm_set1_epi64x(0x0FFFFFFFC0000000LL)));
    // the line: q0 | q1 << 60, then q1 >> 4
    const __m128i low = _mm_or_si128(q, _mm_srli_si128(_mm_slli_epi64(q, 60), 8));
    const __m128i high = _mm_srli_epi64(_mm_srli_si128(q, 8), 4);
    return _mm_unpacklo_epi64(low, high);
}

// The 15 bytes at p and the zero byte after them, which the next step or
// the rest of the line writes again.
inline void V210ToUyvy10Step(const uint8_t* in, uint8_t* out)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), V210ToUyvy10Bytes(in));
}

// The 15 bytes of v at p, and nothing after them: two 8-byte stores that
// overlap by one byte.
inline void Store15(uint8_t* p, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 7), _mm_srli_si128(v, 7));
}

// 12 symbols a step while more than 16 are left (the 16-byte load stays in
// the line), then the rest of the line through the scalar body.
inline int Uyvy10ToV210(const PxCnvInOut& io)
{
    const uint8_t* in = io.m_InPlanes[0].m_Lines[0];
    uint8_t* out = io.m_OutPlanes[0].m_Lines[0];
    const int steps = Steps(io.m_InPlanes[0].m_NumSymbols, 16, 12);
    for (int k = 0; k < steps; ++k, in += 15, out += 16)
        Uyvy10ToV210Step(in, out);
    return Body_Uyvy10_V210(Rest(io, {{12 * steps, 15 * steps}}, {{12 * steps, 16 * steps}}));
}

} // namespace
} // namespace PixelConversions

#endif
