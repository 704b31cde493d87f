// The 4K link operations in AVX2 code: the 8-bit two-sample-interleave merge
// and the raw SDI interleave, 256 bits at a time.
#include "MatrixData/MxTransform.h"

#include "MatrixData/MxTransformSimd.h"

namespace Zod1_0 {

using namespace MxLines;
using namespace MxSimd;

namespace {

NURVO_AVX2 inline __m256i Load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

NURVO_AVX2 inline void Store32(uint8_t* p, __m256i v)
{
    if ((reinterpret_cast<uintptr_t>(p) & 31) == 0)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v);
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

NURVO_AVX2 void Merge8(KyPlaneDescs& links, const KyPlaneDesc& out)
{
    const int S = out.m_NumSymbols, G = S / 4, ga = (G + 1) / 2, gb = G / 2, N = out.m_NumLines;
    if (N < 1)
        return;
    const int64_t os = StrideOr(out, S);
    Walker l[4] = {Walker(links[0]), Walker(links[1]), Walker(links[2]), Walker(links[3])};
    for (int i = 0; i < N; i++)
    {
        Walker& la = l[(i & 1) * 2];
        Walker& lb = l[(i & 1) * 2 + 1];
        const uint8_t* a = la();
        const uint8_t* b = lb();
        uint8_t* q = out.m_pBuf + i * os;
        int g = 0;
        for (; g + 16 <= gb; g += 16)
#pragma GCC unroll 4
            for (int h = 0; h < 2; h++)
            {
                const __m256i x = Load32(a + 4 * g + 32 * h), y = Load32(b + 4 * g + 32 * h);
                const __m256i lo = _mm256_unpacklo_epi32(x, y), hi = _mm256_unpackhi_epi32(x, y);
                Store32(q + 8 * g + 64 * h, _mm256_permute2x128_si256(lo, hi, 0x20));
                Store32(q + 8 * g + 64 * h + 32, _mm256_permute2x128_si256(lo, hi, 0x31));
            }
        for (; g < ga; g++)
        {
            std::memcpy(q + 8 * g, a + 4 * g, 4);
            if (g < gb)
                std::memcpy(q + 8 * g + 4, b + 4 * g, 4);
        }
        la.Next(4 * ga), lb.Next(4 * gb);
    }
    _mm_sfence();
    if (N & 1)
        ExchangeLinkPairs(links);
}

// Words of the four link positions (16 each, as low and high 128-bit halves
// in s[p]) to 64 frame words: o[j] holds frame words 16j to 16j + 15 as
// two 128-bit halves.
NURVO_AVX2 inline void Interleave4(const __m256i* s, __m256i* o)
{
    const __m256i t0 = _mm256_unpacklo_epi16(s[0], s[1]), t1 = _mm256_unpacklo_epi16(s[2], s[3]);
    const __m256i t2 = _mm256_unpackhi_epi16(s[0], s[1]), t3 = _mm256_unpackhi_epi16(s[2], s[3]);
    // per 128-bit lane: k 0-1 | 8-9, 2-3 | 10-11, 4-5 | 12-13, 6-7 | 14-15
    const __m256i a = _mm256_unpacklo_epi32(t0, t1), b = _mm256_unpackhi_epi32(t0, t1);
    const __m256i c = _mm256_unpacklo_epi32(t2, t3), d = _mm256_unpackhi_epi32(t2, t3);
    o[0] = _mm256_permute2x128_si256(a, b, 0x20);  // k 0-3
    o[1] = _mm256_permute2x128_si256(c, d, 0x20);  // k 4-7
    o[2] = _mm256_permute2x128_si256(a, b, 0x31);  // k 8-11
    o[3] = _mm256_permute2x128_si256(c, d, 0x31);  // k 12-15
}

// 64 frame words (o[j]: words 16j to 16j + 15) to 16 words of each position.
NURVO_AVX2 inline void Deinterleave4(const __m256i* r, __m256i* s)
{
    const __m256i m = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,
                                       0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    const __m256i a = _mm256_shuffle_epi8(r[0], m), b = _mm256_shuffle_epi8(r[1], m);
    const __m256i c = _mm256_shuffle_epi8(r[2], m), d = _mm256_shuffle_epi8(r[3], m);
    const __m256i t0 = _mm256_unpacklo_epi32(a, b), t1 = _mm256_unpacklo_epi32(c, d);
    const __m256i t2 = _mm256_unpackhi_epi32(a, b), t3 = _mm256_unpackhi_epi32(c, d);
    // lane 0 of r[j] holds k = 4j, 4j + 1, lane 1 k = 4j + 2, 4j + 3
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    s[0] = _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi64(t0, t1), order);
    s[1] = _mm256_permutevar8x32_epi32(_mm256_unpackhi_epi64(t0, t1), order);
    s[2] = _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi64(t2, t3), order);
    s[3] = _mm256_permutevar8x32_epi32(_mm256_unpackhi_epi64(t2, t3), order);
}

// 16 packed 10-bit symbols (20 bytes; 26 read) as words, symbols 0-7 in the
// low and 8-15 in the high 128-bit half.
NURVO_AVX2 inline __m256i Unpack16x10Wide(const uint8_t* p)
{
    const __m256i shuf = _mm256_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 5, 6, 6, 7, 7, 8, 8, 9,
                                          0, 1, 1, 2, 2, 3, 3, 4, 5, 6, 6, 7, 7, 8, 8, 9);
    const __m256i mask = _mm256_setr_epi16(0x03FF, 0x0FFC, 0x3FF0, static_cast<short>(0xFFC0), 0x03FF, 0x0FFC,
                                           0x3FF0, static_cast<short>(0xFFC0), 0x03FF, 0x0FFC, 0x3FF0,
                                           static_cast<short>(0xFFC0), 0x03FF, 0x0FFC, 0x3FF0,
                                           static_cast<short>(0xFFC0));
    const __m256i mul = _mm256_setr_epi16(64, 16, 4, 1, 64, 16, 4, 1, 64, 16, 4, 1, 64, 16, 4, 1);
    const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(Load(p)), Load(p + 10), 1);
    return _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_and_si256(_mm256_shuffle_epi8(v, shuf), mask), mul), 6);
}

// The words of Unpack16x10Wide (10-bit values) as 20 packed bytes; writes 26,
// the last 6 zero.
NURVO_AVX2 inline void Pack16x10Wide(__m256i v, uint8_t* p)
{
    const __m256i mul = _mm256_setr_epi16(1, 4, 16, 64, 1, 4, 16, 64, 1, 4, 16, 64, 1, 4, 16, 64);
    const __m256i lo = _mm256_setr_epi8(0, 1, 3, 5, 7, 8, 9, 11, 13, 15, -1, -1, -1, -1, -1, -1,
                                        0, 1, 3, 5, 7, 8, 9, 11, 13, 15, -1, -1, -1, -1, -1, -1);
    const __m256i hi = _mm256_setr_epi8(-1, 2, 4, 6, -1, -1, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1,
                                        -1, 2, 4, 6, -1, -1, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1);
    v = _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi16(0x3FF)), mul);
    v = _mm256_or_si256(_mm256_shuffle_epi8(v, lo), _mm256_shuffle_epi8(v, hi));
    StoreU(p, _mm256_castsi256_si128(v));
    StoreU(p + 10, _mm256_extracti128_si256(v, 1));
}

// One step of 16 symbols of each link (64 of the 4K line) from link symbol
// k on. Wide: the 256-bit loads and stores of 10-bit data, which pass the
// step's bytes by 6; else the exact 128-bit ones.
template <bool TenBit, bool Merge, bool Wide>
NURVO_AVX2 inline void SdiStep(uint8_t* const* l, uint8_t* f, int k)
{
    __m256i s[4], o[4];
    if (Merge)
    {
#pragma GCC unroll 4
        for (int p = 0; p < 4; p++)
        {
            if (Wide)
                s[p] = Unpack16x10Wide(l[p] + k / 4 * 5);
            else if (TenBit)
            {
                __m128i lo, hi;
                Unpack16x10(l[p] + k / 4 * 5, lo, hi);
                s[p] = _mm256_set_m128i(hi, lo);
            }
            else
                s[p] = Load32(l[p] + 2 * k);
        }
        Interleave4(s, o);
#pragma GCC unroll 4
        for (int j = 0; j < 4; j++)
        {
            if (Wide)
                Pack16x10Wide(o[j], f + (4 * k + 16 * j) / 4 * 5);
            else if (TenBit)
                Pack16x10(_mm256_castsi256_si128(o[j]), _mm256_extracti128_si256(o[j], 1), f + (4 * k + 16 * j) / 4 * 5);
            else
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(f + 8 * k + 32 * j), o[j]);
        }
    }
    else
    {
#pragma GCC unroll 4
        for (int j = 0; j < 4; j++)
        {
            if (Wide)
                o[j] = Unpack16x10Wide(f + (4 * k + 16 * j) / 4 * 5);
            else if (TenBit)
            {
                __m128i lo, hi;
                Unpack16x10(f + (4 * k + 16 * j) / 4 * 5, lo, hi);
                o[j] = _mm256_set_m128i(hi, lo);
            }
            else
                o[j] = Load32(f + 8 * k + 32 * j);
        }
        Deinterleave4(o, s);
#pragma GCC unroll 4
        for (int p = 0; p < 4; p++)
        {
            if (Wide)
                Pack16x10Wide(s[p], l[p] + k / 4 * 5);
            else if (TenBit)
                Pack16x10(_mm256_castsi256_si128(s[p]), _mm256_extracti128_si256(s[p], 1), l[p] + k / 4 * 5);
            else
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(l[p] + 2 * k), s[p]);
        }
    }
}

template <bool TenBit, bool Merge>
NURVO_AVX2 void Sdi(KyPlaneDescs& links, const KyPlaneDesc& frame)
{
    const int c = TenBit ? C10 : C16;
    const int64_t ls = StrideOr(links[0], LineBytes(c, links[0].m_NumSymbols));
    const int64_t fs = StrideOr(frame, LineBytes(c, frame.m_NumSymbols));
    const int n = frame.m_NumSymbols / 4;
    for (int i = 0; i < frame.m_NumLines; i++)
    {
        uint8_t* f = frame.m_pBuf + i * fs;
        uint8_t* l[4];
#pragma GCC unroll 4
        for (int p = 0; p < 4; p++)
            l[p] = links[kSdiLinkOf[p]].m_pBuf + i * ls;
        int k = 0;
        // 10-bit lines: wide steps while at least 5 symbols per link follow
        // the step (the bytes a wide step passes are written again after
        // it), the exact ones in the last steps of a line.
        if (TenBit)
            for (; n - (k + 16) >= 5; k += 16)
                SdiStep<TenBit, Merge, true>(l, f, k);
        for (; k + 16 <= n; k += 16)
            SdiStep<TenBit, Merge, false>(l, f, k);
        SdiTail(l, f, k, n, TenBit, Merge);
    }
}

} // namespace

void MxTransformAvx2::S425Merge_422Uyvy_8B(KyPlaneDescs& links, const KyPlaneDesc& out) const
{
    Merge8(links, out);
}
void MxTransformAvx2::S425MergeToSdi_422Uyvy_10B(KyPlaneDescs& links, const KyPlaneDesc& out) const
{
    Sdi<true, true>(links, out);
}
void MxTransformAvx2::S425SplitSdi_422Uyvy_10B(const KyPlaneDesc& in, KyPlaneDescs& links) const
{
    Sdi<true, false>(links, in);
}
void MxTransformAvx2::S425SplitSdi_422Uyvy_16B(const KyPlaneDesc& in, KyPlaneDescs& links) const
{
    Sdi<false, false>(links, in);
}

} // namespace Zod1_0
