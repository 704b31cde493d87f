#include "PixelConversion/PxLineKernels.h"

#include "PixelConversion/PxCnvMetadata.h"

namespace PxLine {

using namespace PixelConversions;

namespace {

// One input and one output line of the counts given.
void OneLine(PxCnvKernel kernel, const void* in, int inSymbols, void* out, int outSymbols)
{
    PxCnvInOut io;
    io.m_NumInPlanes = 1;
    io.m_InPlanes[0].m_NumLines = 1;
    io.m_InPlanes[0].m_Lines[0] = static_cast<uint8_t*>(const_cast<void*>(in));
    io.m_InPlanes[0].m_NumSymbols = inSymbols;
    io.m_NumOutPlanes = 1;
    io.m_OutPlanes[0].m_NumLines = 1;
    io.m_OutPlanes[0].m_Lines[0] = static_cast<uint8_t*>(out);
    io.m_OutPlanes[0].m_NumSymbols = outSymbols;
    kernel(io);
}

} // namespace

void Cnv10_16(const uint8_t* in10, uint8_t* out16, int n) { OneLine(PxCnv::Cnv10_16, in10, n, out16, n); }
void Cnv16_10(const uint8_t* in16, uint8_t* out10, int n) { OneLine(PxCnv::Cnv16_10, in16, n, out10, n); }
void Cnv10_8(const uint8_t* in10, uint8_t* out8, int n) { OneLine(PxCnv::Cnv10_8, in10, n, out8, n); }
void SwapPairs10(const uint8_t* in10, uint8_t* out10, int n) { OneLine(PxCnv::Yuyv10_Uyvy10, in10, n, out10, n); }
void Uyvy10_V210(const uint8_t* in10, uint8_t* outV210, int n) { OneLine(PxCnv::Uyvy10_V210, in10, n, outV210, n); }
void V210_Uyvy10(const uint8_t* inV210, uint8_t* out10, int n) { OneLine(PxCnv::V210_Uyvy10, inV210, n, out10, n); }

} // namespace PxLine
