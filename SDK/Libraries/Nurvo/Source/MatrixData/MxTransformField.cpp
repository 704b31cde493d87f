// Field weaving, bobbing, blending and unweaving, and downscaling by 2 and 4.
#include "MatrixData/MxTransform.h"

#include "MatrixData/MxTransformLines.h"

#include <algorithm>

namespace Zod1_0 {

using namespace MxLines;

// Works on output groups of four symbols, two pixels sharing one chroma pair. A group is made from
// 4 * factor input symbols on each of factor lines: luma is averaged over the square, chroma is
// picked from the last line.
void MxTransform::Scale(const KyPlaneDesc& in, const KyPlaneDesc& out, int factor, int c) const
{
    const int So = out.m_NumSymbols, Si = in.m_NumSymbols, G = So / 4;
    const int64_t inStride = StrideOr(in, ToStride(UyvyFormat(c), 0, Si / 2));
    Walker o(out);
    // One row of Si + 4 symbols for each input line of a group. The symbols read below must fit in
    // a row, so the output width times factor must not exceed the input width.
    std::vector<uint16_t> l(size_t(factor) * (Si + 4)), t(So + 4);
    // The shift divides by the number of luma samples summed: 4 for factor 2, 16 for factor 4.
    const int shift = factor == 2 ? 2 : 4;
    for (int j = 0; j < out.m_NumLines; j++, o.Next(LineBytes(c, So)))
    {
        const int need = G * 4 * factor;  // input symbols of the output's groups
        for (int r = 0; r < factor; r++)
            ReadLine(c, in.m_pBuf + (int64_t(j) * factor + r) * inStride, &l[size_t(r) * (Si + 4)], need);
        const uint16_t* last = &l[size_t(factor - 1) * (Si + 4)];
        for (int g = 0; g < G; g++)
        {
            // For factor 2 and g = 1, s0 is 8: y0 sums symbols 9 and 11, y1 sums 13 and 15, over
            // both lines. Sixteen 16-bit samples add up to at most 1048560, which fits an
            // unsigned.
            const int s0 = 4 * factor * g;
            unsigned y0 = 0, y1 = 0;
            for (int r = 0; r < factor; r++)
            {
                const uint16_t* q = &l[size_t(r) * (Si + 4)] + s0;
                for (int k = 0; k < 2 * factor; k += 2)
                {
                    y0 += q[k + 1];
                    y1 += q[2 * factor + k + 1];
                }
            }
            // Chroma is not averaged; it is the first pair of the group on the last line. Luma
            // means round down: 100, 101, 101 and 101 sum to 403 and give 100.
            t[4 * g] = last[s0];
            t[4 * g + 1] = uint16_t(y0 >> shift);
            t[4 * g + 2] = last[s0 + 2];
            t[4 * g + 3] = uint16_t(y1 >> shift);
        }
        WriteLine(c, o(), t.data(), 4 * G);
    }
}

void MxTransform::Scale2X422Uyvy_8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const { Scale(in, out, 2, C8); }
void MxTransform::Scale4X422Uyvy_8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const { Scale(in, out, 4, C8); }
void MxTransform::Scale2X422Uyvy_10B(const KyPlaneDesc& in, const KyPlaneDesc& out) const { Scale(in, out, 2, C10); }
void MxTransform::Scale4X422Uyvy_10B(const KyPlaneDesc& in, const KyPlaneDesc& out) const { Scale(in, out, 4, C10); }
void MxTransform::Scale2X422Uyvy_16B(const KyPlaneDesc& in, const KyPlaneDesc& out) const { Scale(in, out, 2, C16); }
void MxTransform::Scale4X422Uyvy_16B(const KyPlaneDesc& in, const KyPlaneDesc& out) const { Scale(in, out, 4, C16); }

void MxTransform::Weave(KyPlaneDescs& fields, const KyPlaneDesc& out, KyMxPixelFormat format) const
{
    // The final 1 asks for a line without alignment padding, so the copies below move no padding
    // bytes.
    const int b = MxUtility::ToStride(format, 0, out.m_NumSymbols / 2, 1);
    // The stride of field 0 is used for field 1 as well, so both fields must be laid out alike.
    const int fs = int(StrideOr(fields[0], b));
    const int os = int(StrideOr(out, b));
    StrideMemCpy(out.m_pBuf, fields[0].m_pBuf, b, fields[0].m_NumLines, fs, 2 * os);
    StrideMemCpy(out.m_pBuf + os, fields[1].m_pBuf, b, fields[1].m_NumLines, fs, 2 * os);
}

void MxTransform::Weave_422Uyvy_8B(KyPlaneDescs& fields, const KyPlaneDesc& out) const
{
    Weave(fields, out, KY_PXFMT_UYVY422_8B);
}
void MxTransform::Weave_422Uyvy_10B(KyPlaneDescs& fields, const KyPlaneDesc& out) const
{
    Weave(fields, out, KY_PXFMT_UYVY422_10B);
}

void MxTransform::Bob_422Uyvy_8B(KyPlaneDescs& fields, const KyPlaneDesc& out) const
{
    KyPlaneDescs both(2, fields[0]);
    Weave_422Uyvy_8B(both, out);
}
void MxTransform::Bob_422Uyvy_10B(KyPlaneDescs& fields, const KyPlaneDesc& out) const
{
    KyPlaneDescs both(2, fields[0]);
    Weave_422Uyvy_10B(both, out);
}

void MxTransform::Blend(KyPlaneDescs& fields, const KyPlaneDesc& out, bool tenBit) const
{
    const int c = tenBit ? C10 : C8;
    const KyPlaneDesc& A = fields[0];
    const KyPlaneDesc& B = fields[1];
    const int S = out.m_NumSymbols;
    const int64_t as = StrideOr(A, LineBytes(c, A.m_NumSymbols));
    const int64_t bs = StrideOr(B, LineBytes(c, B.m_NumSymbols));
    const int64_t os = StrideOr(out, LineBytes(c, S));
    const int maxV = tenBit ? 1023 : 255;
    std::vector<uint16_t> a0(S + 4), a1(S + 4), b0(S + 4), bm(S + 4), bp(S + 4), t(S + 4);
    for (int i = 0; i < out.m_NumLines; i++)
    {
        uint8_t* o = out.m_pBuf + i * os;
        const int k = i / 2;
        if ((i & 1) == 0)
        {
            const int64_t n = LineBytes(c, A.m_NumSymbols);
            // Even lines are copied byte for byte at A's own width, so A must not be wider than
            // the output line.
            std::memcpy(o, A.m_pBuf + k * as, size_t(n));
            continue;
        }
        auto line = [&](const KyPlaneDesc& d, int64_t st, int idx, std::vector<uint16_t>& v) {
            ReadLine(c, d.m_pBuf + idx * st, v.data(), S);
        };
        line(A, as, k, a0);
        line(A, as, std::min(k + 1, A.m_NumLines - 1), a1);
        line(B, bs, k, b0);
        line(B, bs, std::max(k - 1, 0), bm);
        line(B, bs, std::min(k + 1, B.m_NumLines - 1), bp);
        for (int s = 0; s < S; s++)
        {
            // Even symbols are chroma and come from B unfiltered; the filter below is for luma.
            if ((s & 1) == 0)
            {
                t[s] = b0[s];
                continue;
            }
            // The weights 4, 4, 2, -1 and -1 add up to 8, so a flat area keeps its value. With a0
            // = a1 = 100, b0 = 120 and bm = bp = 110 the sum is 820, and (820 + 4) / 8 gives 103.
            // The negative weights can push the result out of range at sharp edges, hence the
            // clamp to 0 and maxV.
            const int v = 4 * a0[s] + 4 * a1[s] + 2 * b0[s] - bm[s] - bp[s];
            t[s] = uint16_t(v < 0 ? 0 : std::min((v + 4) / 8, maxV));
        }
        WriteLine(c, o, t.data(), S);
    }
}

void MxTransform::Blend_422Uyvy_8B(KyPlaneDescs& fields, const KyPlaneDesc& out) const
{
    Blend(fields, out, false);
}
void MxTransform::Blend_422Uyvy_10B(KyPlaneDescs& fields, const KyPlaneDesc& out) const
{
    Blend(fields, out, true);
}

void MxTransform::UnWeave(const KyPlaneDesc& in, KyMxPixelFormat format, KyPlaneDescs& fields) const
{
    const int def = MxUtility::ToStride(format, 0, fields[0].m_NumSymbols / 2, 1);
    const int is = int(StrideOr(in, def));
    const int fs = int(StrideOr(fields[0], def));
    // the bytes of a line, never more than either stride: copying a whole
    // padded stride would run past the last line of the frame and the fields
    const int b = std::min({is, fs, def});
    // Doubling the input stride skips the other field's lines, and field 1 starts one line further
    // down. The stride of fields[0] is used for both outputs.
    StrideMemCpy(fields[0].m_pBuf, in.m_pBuf, b, fields[0].m_NumLines, 2 * is, fs);
    StrideMemCpy(fields[1].m_pBuf, in.m_pBuf + is, b, fields[1].m_NumLines, 2 * is, fs);
}

void MxTransform::UnWeave_422Uyvy_8B(const KyPlaneDesc& in, KyPlaneDescs& fields) const
{
    UnWeave(in, KY_PXFMT_UYVY422_8B, fields);
}
void MxTransform::UnWeave_V210(const KyPlaneDesc& in, KyPlaneDescs& fields) const
{
    UnWeave(in, KY_PXFMT_V210, fields);
}
void MxTransform::UnWeave_2SymPerPixel(const KyPlaneDesc& in, KyMxPixelFormat format,
                                       KyPlaneDescs& fields) const
{
    UnWeave(in, format, fields);
}

} // namespace Zod1_0
