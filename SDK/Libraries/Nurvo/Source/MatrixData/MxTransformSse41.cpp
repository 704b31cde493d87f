// The raw SDI interleave of 4K lines over four links in SSE4.1 code.
#include "MatrixData/MxTransform.h"

#include "MatrixData/MxTransformSimd.h"

namespace Zod1_0 {

using namespace MxLines;
using namespace MxSimd;

namespace {

// Words of link positions s0..s3 (8 each) to 32 frame words in o[0..3].
NURVO_SSE41 inline void Interleave4(const __m128i* s, __m128i* o)
{
    // Pairs the words of positions 0 and 1, and of 2 and 3: t0 becomes s0[0], s1[0], s0[1], s1[1]
    // and so on.
    const __m128i t0 = _mm_unpacklo_epi16(s[0], s[1]), t1 = _mm_unpacklo_epi16(s[2], s[3]);
    const __m128i t2 = _mm_unpackhi_epi16(s[0], s[1]), t3 = _mm_unpackhi_epi16(s[2], s[3]);
    // Joining the 32-bit pairs gives one word of each position in turn: o[0] holds symbol 0 of
    // positions 0 to 3, then symbol 1 of each.
    o[0] = _mm_unpacklo_epi32(t0, t1), o[1] = _mm_unpackhi_epi32(t0, t1);
    o[2] = _mm_unpacklo_epi32(t2, t3), o[3] = _mm_unpackhi_epi32(t2, t3);
}

// 32 frame words in r[0..3] to 8 words of each link position in s[0..3].
NURVO_SSE41 inline void Deinterleave4(const __m128i* r, __m128i* s)
{
    // each register to position-major pairs of words, then a 4 x 4 transpose
    const __m128i m = _mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    // A frame register holds two symbols of each position. The mask puts words 0 and 4 side by
    // side, then 1 and 5, and so on, so each 32-bit lane belongs to one position.
    const __m128i a = _mm_shuffle_epi8(r[0], m), b = _mm_shuffle_epi8(r[1], m);
    const __m128i c = _mm_shuffle_epi8(r[2], m), d = _mm_shuffle_epi8(r[3], m);
    const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
    const __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
    // Each result collects the lanes of one position from a, b, c and d, which keeps its eight
    // symbols in line order.
    s[0] = _mm_unpacklo_epi64(t0, t1), s[1] = _mm_unpackhi_epi64(t0, t1);
    s[2] = _mm_unpacklo_epi64(t2, t3), s[3] = _mm_unpackhi_epi64(t2, t3);
}

// One 4K line at a time: 16 symbols of each link (10-bit) or 8 (16-bit) per
// step, the rest one symbol at a time.
NURVO_SSE41 void Sdi(KyPlaneDescs& links, const KyPlaneDesc& frame, bool tenBit, bool merge)
{
    const int c = tenBit ? C10 : C16;
    const int64_t ls = StrideOr(links[0], LineBytes(c, links[0].m_NumSymbols));
    const int64_t fs = StrideOr(frame, LineBytes(c, frame.m_NumSymbols));
    // n counts symbols per link line, a quarter of the frame line. A step is 16 for 10-bit data
    // because 16 symbols fill exactly 20 bytes, so each step starts on a byte boundary.
    const int n = frame.m_NumSymbols / 4, step = tenBit ? 16 : 8;
    for (int i = 0; i < frame.m_NumLines; i++)
    {
        uint8_t* f = frame.m_pBuf + i * fs;
        uint8_t* l[4];
#pragma GCC unroll 4
        for (int p = 0; p < 4; p++)
            l[p] = links[kSdiLinkOf[p]].m_pBuf + i * ls;
        int k = 0;
        for (; k + step <= n; k += step)
        {
            // 16-bit data uses only the first four registers of each array; 10-bit data uses all
            // eight, symbols 0-7 of position p in s[p] and 8-15 in s[4 + p].
            __m128i s[8], o[8];
            if (merge)
            {
#pragma GCC unroll 4
                for (int p = 0; p < 4; p++)
                {
                    if (tenBit)
                        Unpack16x10(l[p] + k / 4 * 5, s[p], s[4 + p]);
                    else
                        s[p] = Load(l[p] + 2 * k);
                }
                Interleave4(s, o);
                if (tenBit)
                {
                    Interleave4(s + 4, o + 4);
#pragma GCC unroll 4
                    // Four packs of 16 symbols write the 64 frame symbols of this step, 80 bytes.
                    // For k = 16 and j = 1 the target is byte 100.
                    for (int j = 0; j < 4; j++)
                        Pack16x10(o[2 * j], o[2 * j + 1], f + (4 * k + 16 * j) / 4 * 5);
                }
                else
#pragma GCC unroll 4
                    for (int j = 0; j < 4; j++)
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(f + 8 * k + 16 * j), o[j]);
            }
            else
            {
#pragma GCC unroll 4
                for (int j = 0; j < 4; j++)
                {
                    if (tenBit)
                        Unpack16x10(f + (4 * k + 16 * j) / 4 * 5, o[2 * j], o[2 * j + 1]);
                    else
                        o[j] = Load(f + 8 * k + 16 * j);
                }
                if (tenBit)
                {
                    // The first four registers hold frame symbols 0-31, which are link symbols 0-7
                    // of each position; the second four give 8-15.
                    Deinterleave4(o, s);
                    Deinterleave4(o + 4, s + 4);
#pragma GCC unroll 4
                    for (int p = 0; p < 4; p++)
                        Pack16x10(s[p], s[4 + p], l[p] + k / 4 * 5);
                }
                else
                {
                    Deinterleave4(o, s);
#pragma GCC unroll 4
                    for (int p = 0; p < 4; p++)
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(l[p] + 2 * k), s[p]);
                }
            }
        }
        // Finishes the link symbols that do not fill a step: with n = 100 in 10-bit the loop stops
        // at k = 96 and four remain for each link.
        SdiTail(l, f, k, n, tenBit, merge);
    }
}

} // namespace

void MxTransformSse41::S425MergeToSdi_422Uyvy_10B(KyPlaneDescs& links, const KyPlaneDesc& out) const
{
    Sdi(links, out, true, true);
}
void MxTransformSse41::S425MergeToSdi_422Uyvy_16B(KyPlaneDescs& links, const KyPlaneDesc& out) const
{
    Sdi(links, out, false, true);
}
void MxTransformSse41::S425SplitSdi_422Uyvy_10B(const KyPlaneDesc& in, KyPlaneDescs& links) const
{
    Sdi(links, in, true, false);
}
void MxTransformSse41::S425SplitSdi_422Uyvy_16B(const KyPlaneDesc& in, KyPlaneDescs& links) const
{
    Sdi(links, in, false, false);
}

} // namespace Zod1_0
