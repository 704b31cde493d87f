// SSSE3 kernels. Compiled with -mssse3; chosen at run time only on
// processors that have SSSE3.
#include "PixelConversion/PxSimd128.h"

namespace PixelConversions {

#define PX_SSSE3(e) \
    int e##_Ssse3(const PxCnvInOut& io) { return Body_##e<Simd128Codec>(io); }
PX_SSSE3(Blank_Uyvy10)
PX_SSSE3(Cnv10_16)
PX_SSSE3(Cnv10_8)
PX_SSSE3(Cnv16_10)
PX_SSSE3(Cnv8_10)
PX_SSSE3(Demux4k_Uyvy10)
PX_SSSE3(Demux4k2si_Uyvy10)
PX_SSSE3(Mux4k_Uyvy10)
PX_SSSE3(Mux4k2si_Uyvy10)
PX_SSSE3(Uyvy10_Scale2)
PX_SSSE3(Uyvy10_Scale4)
PX_SSSE3(Uyvy10_Y10)
PX_SSSE3(Uyvy10_Yuv420P2_10)
PX_SSSE3(Uyvy10_Yuv422P10)
PX_SSSE3(Uyvy10_Yuv422P2_10)
PX_SSSE3(Y10_Uyvy10)
PX_SSSE3(Yuv420P2_10_Uyvy10)
PX_SSSE3(Yuv422P2_10_Uyvy10)
PX_SSSE3(Yuv422P10_Uyvy10)
PX_SSSE3(Yuyv10_Uyvy10)
PX_SSSE3(Demux4k_Uyvy16_Uyvy10)
PX_SSSE3(Demux4k2si_Uyvy16_Uyvy10)
PX_SSSE3(Mux4k_Uyvy10_Uyvy16)
PX_SSSE3(Mux4k2si_Uyvy10_Uyvy16)
PX_SSSE3(Uyvy10_Yuv422P16)
PX_SSSE3(Uyvy10_Yuv422P2_16)
PX_SSSE3(Uyvy10_Yuv422P2_8)
PX_SSSE3(Uyvy10_Yuyv16)
PX_SSSE3(Yuv422P8_Uyvy10)
PX_SSSE3(Yuv422P16_Uyvy10)
PX_SSSE3(Yuv422P2_8_Uyvy10)
PX_SSSE3(Yuv422P2_16_Uyvy10)

// 32 symbols a step while more than 36 are left (the four loads of a step
// stay inside the line), then the rest of the line.
int Uyvy10_Yuv422P8_Ssse3(const PxCnvInOut& io)
{
    const uint8_t* in = io.m_InPlanes[0].m_Lines[0];
    uint8_t* y = io.m_OutPlanes[0].m_Lines[0];
    uint8_t* cb = io.m_OutPlanes[1].m_Lines[0];
    uint8_t* cr = io.m_OutPlanes[2].m_Lines[0];
    const int steps = Steps(io.m_InPlanes[0].m_NumSymbols, 36, 32);
    for (int k = 0; k < steps; ++k, in += 40, y += 16, cb += 8, cr += 8)
        Uyvy10ToP8Step(in, y, cb, cr);
    const int done = 32 * steps;
    return Body_Uyvy10_Yuv422P8<Simd128Codec>(Rest(io, done, done / 4 * 5, done / 2, done / 4, done / 4));
}

// 16 symbols a step while more than 20 are left.
int Uyvy10_Yuyv8_Ssse3(const PxCnvInOut& io)
{
    const uint8_t* in = io.m_InPlanes[0].m_Lines[0];
    uint8_t* out = io.m_OutPlanes[0].m_Lines[0];
    const int steps = Steps(io.m_InPlanes[0].m_NumSymbols, 20, 16);
    for (int k = 0; k < steps; ++k, in += 20, out += 16)
        Uyvy10ToYuyv8Step(in, out);
    const int done = 16 * steps;
    return Body_Uyvy10_Yuyv8<Simd128Codec>(Rest(io, done, done / 4 * 5, done));
}

// Per plane: single bytes up to a 16-byte aligned destination, then 16
// bytes at a time with non-temporal stores (a copied frame does not evict
// the cache), then the last bytes; the last byte of a line that ends
// inside it is copied whole.
int Copy10_Ssse3(const PxCnvInOut& io)
{
    for (int k = 0; k < NumIn(io); ++k)
    {
        const uint8_t* src = InL(io, k);
        uint8_t* dst = OutL(io, k);
        size_t left = static_cast<size_t>(Bytes10(InN(io, k)));
        for (; left > 0 && (reinterpret_cast<uintptr_t>(dst) & 15) != 0; --left)
            *dst++ = *src++;
        for (; left >= 16; left -= 16, src += 16, dst += 16)
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
        for (; left > 0; --left)
            *dst++ = *src++;
    }
    // The streamed bytes are ordered before anything the caller stores next.
    _mm_sfence();
    return 0;
}

int Uyvy10_Rgb10_Ssse3(const PxCnvInOut& io) { return Uyvy10ToRgb<Simd128Codec>(io); }

// The first 8 pixels of every vector step (24 BGR symbols, taken while more
// than 28 are left) use the 16-bit form, the rest the 32-bit form.
int Rgb10_Uyvy10_Ssse3(const PxCnvInOut& io)
{
    int steps = 0;
    for (int left = io.m_InPlanes[0].m_NumSymbols; left > 28; left -= 24)
        ++steps;
    return Body_Rgb10_Uyvy10_Fix16<Simd128Codec>(io, 4 * steps);
}

} // namespace PixelConversions
