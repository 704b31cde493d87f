// Portable kernels, and the plain kernels of the entries that have only
// SIMD kernels (their definition, and the fallback of the engine's direct
// calls on processors without SSSE3).
#include "PixelConversion/PxCnvBodies.h"

namespace PixelConversions {

#define PX_OPTC(e) \
    int e##_OptC(const PxCnvInOut& io) { return Body_##e(io); }
PX_OPTC(Blank_Uyvy10)
PX_OPTC(Cnv10_16)
PX_OPTC(Cnv10_8)
PX_OPTC(Cnv16_10)
PX_OPTC(Cnv8_10)
PX_OPTC(CnvFull_Q2si)
PX_OPTC(CnvQ2si_Full)
PX_OPTC(Rgb10_Uyvy10)
PX_OPTC(Uyvy10_Scale2)
PX_OPTC(Uyvy10_Scale4)
PX_OPTC(Uyvy10_Rgb10)
PX_OPTC(Uyvy10_V210)
PX_OPTC(Uyvy10_Y10)
PX_OPTC(Uyvy10_Yuv420P2_10)
PX_OPTC(Uyvy10_Yuv422P10)
PX_OPTC(Uyvy10_Yuv422P2_10)
PX_OPTC(V210_Uyvy10)
PX_OPTC(Y10_Uyvy10)
PX_OPTC(Yuv420P2_10_Uyvy10)
PX_OPTC(Yuv422P2_10_Uyvy10)
PX_OPTC(Yuv422P10_Uyvy10)
PX_OPTC(Yuyv10_Uyvy10)
PX_OPTC(Copy10)
PX_OPTC(Pack_V210)
PX_OPTC(Unpack_V210)

#define PX_SCALAR(e) \
    int e##_Scalar(const PxCnvInOut& io) { return Body_##e(io); }
PX_CNV_SCALAR_ONLY(PX_SCALAR)

int Uyvy10_Rgb10_FixScalar(const PxCnvInOut& io) { return Body_Uyvy10_Rgb10_Fix(io); }

} // namespace PixelConversions
