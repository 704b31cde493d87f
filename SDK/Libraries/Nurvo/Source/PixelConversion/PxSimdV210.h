// The V210 steps of the SSE4.1 and AVX2 kernels; internal linkage.
#ifndef NURVO_PIXELCONVERSION_PXSIMDV210_H
#define NURVO_PIXELCONVERSION_PXSIMDV210_H

#include "PixelConversion/PxSimd128.h"

namespace PixelConversions {
namespace {

// The V210 steps move 30-bit runs: each V210 word holds 30 consecutive
// bits of the packed line, so two 64-bit halves carry four words.

// 12 packed symbols (15 bytes; 16 read) as four V210 words.
inline void Uyvy10ToV210Step(const uint8_t* in, uint8_t* out)
{
    uint64_t lo, hi;
    std::memcpy(&lo, in, 8);
    std::memcpy(&hi, in + 8, 8);
    const uint64_t q0 = lo & 0x0FFFFFFFFFFFFFFFull;
    const uint64_t q1 = ((lo >> 60) | (hi << 4)) & 0x0FFFFFFFFFFFFFFFull;
    const uint64_t w01 = (q0 & 0x3FFFFFFF) | (q0 >> 30) << 32;
    const uint64_t w23 = (q1 & 0x3FFFFFFF) | (q1 >> 30) << 32;
    std::memcpy(out, &w01, 8);
    std::memcpy(out + 8, &w23, 8);
}

// Four V210 words as 12 packed symbols: 15 bytes and one more byte that
// the next step or the rest of the line writes again.
inline void V210ToUyvy10Step(const uint8_t* in, uint8_t* out)
{
    uint64_t w01, w23;
    std::memcpy(&w01, in, 8);
    std::memcpy(&w23, in + 8, 8);
    const uint64_t q0 = (w01 & 0x3FFFFFFF) | ((w01 >> 32) & 0x3FFFFFFF) << 30;
    const uint64_t q1 = (w23 & 0x3FFFFFFF) | ((w23 >> 32) & 0x3FFFFFFF) << 30;
    const uint64_t lo = q0 | q1 << 60, hi = q1 >> 4;
    std::memcpy(out, &lo, 8);
    std::memcpy(out + 8, &hi, 8);
}

// 12 symbols a step while more than 16 are left (the 16-byte load stays in
// the line), then the rest of the line through the body of codec C.
template <class C> int Uyvy10ToV210(const PxCnvInOut& io)
{
    const uint8_t* in = io.m_InPlanes[0].m_Lines[0];
    uint8_t* out = io.m_OutPlanes[0].m_Lines[0];
    int done = 0;
    for (int left = io.m_InPlanes[0].m_NumSymbols; left > 16; left -= 12, done += 12)
        Uyvy10ToV210Step(in + done / 4 * 5, out + done / 3 * 4);
    return Body_Uyvy10_V210<C>(Rest(io, done, done / 4 * 5, done / 3 * 4));
}

} // namespace
} // namespace PixelConversions

#endif
