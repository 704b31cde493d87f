// Every pixel-conversion kernel, by entry and instruction set. The
// PX_CNV_ENTRIES list names each catalogue entry with the kernels it has:
// X(entry, REF, OPT_C, SSSE3, SSE4.1, AVX2), 1 where the kernel exists
// (Uyvy10_Yuyv10 uses the fast kernels of Yuyv10_Uyvy10).
#ifndef NURVO_PIXELCONVERSION_PXCNVKERNELS_H
#define NURVO_PIXELCONVERSION_PXCNVKERNELS_H

#include "PixelConversion/PxCnvInOut.h"

#define PX_CNV_ENTRIES(X)                       \
    X(Blank_Uyvy10, 1, 1, 1, 0, 0)              \
    X(Cnv10_16, 1, 1, 1, 0, 1)                  \
    X(Cnv10_8, 1, 1, 1, 0, 1)                   \
    X(Cnv16_10, 1, 1, 1, 0, 1)                  \
    X(Cnv8_10, 1, 1, 1, 0, 1)                   \
    X(CnvFull_Q2si, 1, 1, 0, 0, 0)              \
    X(CnvQ2si_Full, 1, 1, 0, 0, 0)              \
    X(Demux4k_Uyvy10, 1, 0, 1, 0, 0)            \
    X(Demux4k2si_Uyvy10, 1, 0, 1, 0, 0)         \
    X(Mux4k_Uyvy10, 1, 0, 1, 0, 0)              \
    X(Mux4k2si_Uyvy10, 1, 0, 1, 0, 0)           \
    X(Rgb10_Uyvy10, 1, 1, 1, 0, 0)              \
    X(Uyvy10_Scale2, 1, 1, 1, 0, 0)             \
    X(Uyvy10_Scale4, 1, 1, 1, 0, 0)             \
    X(Uyvy10_Rgb10, 1, 1, 1, 0, 1)              \
    X(Uyvy10_V210, 1, 1, 0, 1, 1)               \
    X(Uyvy10_Y10, 1, 1, 1, 0, 0)                \
    X(Uyvy10_Yuv420P2_10, 1, 1, 1, 0, 1)        \
    X(Uyvy10_Yuv422P10, 1, 1, 1, 0, 1)          \
    X(Uyvy10_Yuv422P2_10, 1, 1, 1, 0, 1)        \
    X(Uyvy10_Yuyv10, 1, 0, 0, 0, 0)             \
    X(V210_Uyvy10, 1, 1, 0, 1, 1)               \
    X(Y10_Uyvy10, 1, 1, 1, 0, 0)                \
    X(Yuv420P2_10_Uyvy10, 1, 1, 1, 0, 0)        \
    X(Yuv422P2_10_Uyvy10, 1, 1, 1, 0, 0)        \
    X(Yuv422P10_Uyvy10, 1, 1, 1, 0, 0)          \
    X(Yuyv10_Uyvy10, 1, 1, 1, 0, 1)             \
    X(Copy10, 1, 1, 1, 0, 0)                    \
    X(Pack_V210, 1, 1, 0, 0, 0)                 \
    X(Unpack_V210, 1, 1, 0, 0, 0)               \
    X(Demux4k_Uyvy16_Uyvy10, 0, 0, 1, 0, 0)     \
    X(Demux4k2si_Uyvy16_Uyvy10, 0, 0, 1, 0, 0)  \
    X(Mux4k_Uyvy10_Uyvy16, 0, 0, 1, 0, 0)       \
    X(Mux4k2si_Uyvy10_Uyvy16, 0, 0, 1, 0, 0)    \
    X(Uyvy10_Yuv422P16, 0, 0, 1, 0, 0)          \
    X(Uyvy10_Yuv422P8, 0, 0, 1, 0, 0)           \
    X(Uyvy10_Yuv422P2_16, 0, 0, 1, 0, 1)        \
    X(Uyvy10_Yuv422P2_8, 0, 0, 1, 0, 0)         \
    X(Uyvy10_Yuyv8, 0, 0, 1, 0, 0)              \
    X(Uyvy10_Yuyv16, 0, 0, 1, 0, 0)             \
    X(Yuv422P8_Uyvy10, 0, 0, 1, 0, 0)           \
    X(Yuv422P16_Uyvy10, 0, 0, 1, 0, 0)          \
    X(Yuv422P2_8_Uyvy10, 0, 0, 1, 0, 0)         \
    X(Yuv422P2_16_Uyvy10, 0, 0, 1, 0, 0)

// The entries without a reference kernel are defined by a plain scalar
// kernel (suffix _Scalar) that the SIMD kernels use for their remainder.
#define PX_CNV_SCALAR_ONLY(X) \
    X(Demux4k_Uyvy16_Uyvy10)  \
    X(Demux4k2si_Uyvy16_Uyvy10) \
    X(Mux4k_Uyvy10_Uyvy16)    \
    X(Mux4k2si_Uyvy10_Uyvy16) \
    X(Uyvy10_Yuv422P16)       \
    X(Uyvy10_Yuv422P8)        \
    X(Uyvy10_Yuv422P2_16)     \
    X(Uyvy10_Yuv422P2_8)      \
    X(Uyvy10_Yuyv8)           \
    X(Uyvy10_Yuyv16)          \
    X(Yuv422P8_Uyvy10)        \
    X(Yuv422P16_Uyvy10)       \
    X(Yuv422P2_8_Uyvy10)      \
    X(Yuv422P2_16_Uyvy10)

namespace PixelConversions {

#define PX_DECL_KERNEL(name) int name(const PxCnvInOut& io);
#define PX_DECL_R_1(e) PX_DECL_KERNEL(e##_Ref)
#define PX_DECL_R_0(e)
#define PX_DECL_O_1(e) PX_DECL_KERNEL(e##_OptC)
#define PX_DECL_O_0(e)
#define PX_DECL_S_1(e) PX_DECL_KERNEL(e##_Ssse3)
#define PX_DECL_S_0(e)
#define PX_DECL_4_1(e) PX_DECL_KERNEL(e##_Sse41)
#define PX_DECL_4_0(e)
#define PX_DECL_A_1(e) PX_DECL_KERNEL(e##_Avx2)
#define PX_DECL_A_0(e)
#define PX_DECL_ENTRY(e, r, o, s, f, a) \
    PX_DECL_R_##r(e) PX_DECL_O_##o(e) PX_DECL_S_##s(e) PX_DECL_4_##f(e) PX_DECL_A_##a(e)
#define PX_DECL_SCALAR(e) PX_DECL_KERNEL(e##_Scalar)

PX_CNV_ENTRIES(PX_DECL_ENTRY)
PX_CNV_SCALAR_ONLY(PX_DECL_SCALAR)

// The fixed-point colour formula of the SSSE3 and AVX2 kernels, scalar, for
// their remainders.
int Uyvy10_Rgb10_FixScalar(const PxCnvInOut& io);

} // namespace PixelConversions

#endif
