/*
 * Picks the conversion class that suits the processor and supplies the plain copies, built on
 * cache-bypassing stores. During static initialisation the holder asks BestIsa for a level and
 * NewInstance for an object of that level, then keeps it in m_pImpl until it is destroyed. A copy
 * method turns a line's symbol count into bytes and passes through CopyPlane and StrideMemCpy to
 * CopyStreaming, which works on one line. The store fence is left to the public copy functions, so
 * a copy of many lines pays for it once.
 */
#include "MatrixData/MxTransform.h"

#include "MatrixData/MxTransformLines.h"
#include "Util/CpuInfo.h"

#include <emmintrin.h>

namespace Zod1_0 {

using namespace MxLines;

// Built during static initialisation; it reads the processor's report itself
// and depends on no other static object.
MxTransform MxTransform::m_TransformInst(true);

// The working instance comes from the default constructor, which leaves its own m_pImpl null, so
// construction does not recurse.
MxTransform::MxTransform(bool) : m_pImpl(NewInstance(BestIsa(CpuInfo()))) {}

MxTransform::~MxTransform()
{
    // In a working instance this pointer is null and the delete does nothing, which ends the chain
    // after one step.
    delete m_pImpl;
}

// Tests run from the highest level down, and a level needs both the processor flag and a cap that
// reaches it. With cap ISA_SSE41, an AVX2 processor fails the first test and gets ISA_SSE41 if
// m_Sse41 is set.
MxTransform::Isa MxTransform::BestIsa(const CpuInfo& cpu, Isa cap)
{
    // CpuInfo reports AVX2 only when the operating system saves the YMM state
    if (cpu.m_Avx2 && cap >= ISA_AVX2)
        return ISA_AVX2;
    if (cpu.m_Sse41 && cap >= ISA_SSE41)
        return ISA_SSE41;
    if (cpu.m_Ssse3 && cap >= ISA_SSSE3)
        return ISA_SSSE3;
    return ISA_SCALAR;
}

MxTransform* MxTransform::NewInstance(Isa isa)
{
    switch (isa)
    {
    case ISA_AVX2: return new MxTransformAvx2;
    case ISA_SSE41: return new MxTransformSse41;
    case ISA_SSSE3: return new MxTransformSsse3;
    default: return new MxTransform;
    }
}

namespace {

// Streaming copy without the closing fence; copies exactly n bytes.
void CopyStreaming(uint8_t* d, const uint8_t* s, int64_t n)
{
    // The XOR clears the low four bits when both addresses have the same offset within 16 bytes,
    // as 0x1008 and 0x2008 do. Aligning d then aligns s too, which the aligned loads below
    // require.
    const bool sameAlignment = ((reinterpret_cast<uintptr_t>(d) ^ reinterpret_cast<uintptr_t>(s)) & 15) == 0;
    // At most 15 single bytes, because _mm_stream_si128 faults on a destination that is not
    // 16-byte aligned.
    while (n > 0 && (reinterpret_cast<uintptr_t>(d) & 15) != 0)
    {
        *d++ = *s++;
        n--;
    }
    // Up to three 16-byte steps bring d to a 64-byte boundary, so the main loop fills whole cache
    // lines.
    while (n >= 16 && (reinterpret_cast<uintptr_t>(d) & 63) != 0)
    {
        _mm_stream_si128(reinterpret_cast<__m128i*>(d),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
        d += 16, s += 16, n -= 16;
    }
    for (; n >= 64; d += 64, s += 64, n -= 64)
    {
        const __m128i* ps = reinterpret_cast<const __m128i*>(s);
        __m128i a, b, c, e;
        if (sameAlignment)
        {
            a = _mm_load_si128(ps), b = _mm_load_si128(ps + 1);
            c = _mm_load_si128(ps + 2), e = _mm_load_si128(ps + 3);
        }
        else
        {
            a = _mm_loadu_si128(ps), b = _mm_loadu_si128(ps + 1);
            c = _mm_loadu_si128(ps + 2), e = _mm_loadu_si128(ps + 3);
        }
        __m128i* pd = reinterpret_cast<__m128i*>(d);
        _mm_stream_si128(pd, a), _mm_stream_si128(pd + 1, b);
        _mm_stream_si128(pd + 2, c), _mm_stream_si128(pd + 3, e);
    }
    for (; n > 0; n--)
        *d++ = *s++;
}

} // namespace

void MxTransform::BigMemCpy(void* pDst, const void* pSrc, int n)
{
    CopyStreaming(static_cast<uint8_t*>(pDst), static_cast<const uint8_t*>(pSrc), n);
    // Streaming stores are weakly ordered; without the fence, another thread could see a later
    // flag before the copied data.
    _mm_sfence();
}

void MxTransform::StrideMemCpy(void* pDst, const void* pSrc, int bytesPerLine, int numLines,
                               int srcStride, int dstStride)
{
    uint8_t* d = static_cast<uint8_t*>(pDst);
    const uint8_t* s = static_cast<const uint8_t*>(pSrc);
    for (int i = 0; i < numLines; i++, d += dstStride, s += srcStride)
        CopyStreaming(d, s, bytesPerLine);
    _mm_sfence();
}

namespace {

void CopyPlane(const KyPlaneDesc& in, const KyPlaneDesc& out, int bytes, int lines)
{
    MxTransform::StrideMemCpy(out.m_pBuf, in.m_pBuf, bytes, lines, int(StrideOr(in, bytes)),
                              int(StrideOr(out, bytes)));
}

} // namespace

void MxTransform::Copy422Uyvy_8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const
{
    // UYVY carries two symbols per pixel, so 3840 symbols are 1920 pixels. The width comes from
    // the input, the line count from the output.
    CopyPlane(in, out, ToStride(KY_PXFMT_UYVY422_8B, 0, in.m_NumSymbols / 2), out.m_NumLines);
}

void MxTransform::Copy422Uyvy_10B(const KyPlaneDesc& in, const KyPlaneDesc& out) const
{
    CopyPlane(in, out, ToStride(KY_PXFMT_UYVY422_10B, 0, in.m_NumSymbols / 2), out.m_NumLines);
}

void MxTransform::Copy422Uyvy_16B(const KyPlaneDesc& in, const KyPlaneDesc& out) const
{
    CopyPlane(in, out, ToStride(KY_PXFMT_UYVY422_16B, 0, in.m_NumSymbols / 2), out.m_NumLines);
}

void MxTransform::Copy420YuvP2_8B(KyPlaneDescs& in, KyPlaneDescs& out) const
{
    // Symbols are not halved here: a luma line and an interleaved 4:2:0 chroma line both hold one
    // symbol per pixel of width.
    for (int p = 0; p < 2; p++)
        CopyPlane(in[p], out[p], ToStride(KY_PXFMT_YUV420P2_8B, p, in[p].m_NumSymbols),
                  out[p].m_NumLines);
}

void MxTransform::CopyBgr_8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const
{
    CopyPlane(in, out, ToStride(KY_PXFMT_BGR_8B, 0, in.m_NumSymbols / 3), out.m_NumLines);
}

void MxTransform::CopyV210(const KyPlaneDesc& in, const KyPlaneDesc& out) const
{
    CopyPlane(in, out, ToStride(KY_PXFMT_V210, 0, in.m_NumSymbols / 2), out.m_NumLines);
}

} // namespace Zod1_0
