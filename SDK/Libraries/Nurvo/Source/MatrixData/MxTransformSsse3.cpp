// Operations of the transform set in SSSE3 code. Every vector step loads and
// stores only bytes of the lines it works on; the rest of a line goes through
// the scalar line helpers, which write the same bytes.
#include "MatrixData/MxTransform.h"

#include "MatrixData/MxTransformSimd.h"

#include <algorithm>

namespace Zod1_0 {

using namespace MxLines;
using namespace MxSimd;

namespace {

// Converts packed 4:2:2 UYVY frames one line at a time in SSSE3: 10-bit unpacking, component
// swaps, splits into planes, RGB conversion, halving in size, and joining or splitting frames
// carried on four links. The class methods at the end read sizes from the plane descriptors and
// hand over to the helpers above them, which step through lines by walker or by computed stride. A
// helper runs a vector loop while a full block remains, then finishes the line in scalar code from
// the same index. Shuffle masks carry most of the layout knowledge, so a mask, its unpack steps
// and the output offsets must change together.
const int kWordSwap[16] = {2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13};
// Exchanges the bytes of neighbouring pairs, as kWordSwap does for 16-bit words: U Y0 V Y1 comes
// out as Y0 U Y1 V. Applying it twice gives the input back.
const int kByteSwap[16] = {1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14};
// 16-bit UYVY words of two groups to Y, Y, Y, Y, U, U, V, V.
const int kSplit16[16] = {2, 3, 6, 7, 10, 11, 14, 15, 0, 1, 8, 9, 4, 5, 12, 13};

// Calls f once per line with the current input and output pointers. inBytes and outBytes are the
// packed sizes of one line that the walkers are stepped with. A line count of zero or less calls f
// not at all.
template <typename F>
void ForLines(const KyPlaneDesc& in, int64_t inBytes, const KyPlaneDesc& out, int64_t outBytes,
              int lines, F f)
{
    Walker a(in), b(out);
    for (int i = 0; i < lines; i++, a.Next(inBytes), b.Next(outBytes))
        f(a(), b());
}

// Four 10-bit symbols take 5 bytes, so symbol k, a multiple of 4, starts at byte k / 4 * 5. One
// vector step turns 20 bytes into 32: for k = 16 it reads from byte 20 and writes from byte 32.
NURVO_SSSE3 void Line10To16(const uint8_t* p, uint8_t* q, int S, bool swap)
{
    const __m128i sw = M(MakeMask(kWordSwap));
    int k = 0;
    for (; k + 16 <= S; k += 16)
    {
        __m128i lo, hi;
        Unpack16x10(p + k / 4 * 5, lo, hi);
        if (swap)
            lo = _mm_shuffle_epi8(lo, sw), hi = _mm_shuffle_epi8(hi, sw);
        Store(q + 2 * k, lo);
        Store(q + 2 * k + 16, hi);
    }
    // At most 15 symbols are left, so 16 entries are enough. Going through a local array lets the
    // memcpy write exactly S - k words and needs no alignment of q for uint16_t.
    uint16_t t[16];
    Unpack10(p + k / 4 * 5, 0, t, S - k);
    if (swap)
        SwapPairs(t, t, S - k);
    std::memcpy(q + 2 * k, t, size_t(S - k) * 2);
}

NURVO_SSSE3 void Swap8Line(const uint8_t* p, uint8_t* q, int S)
{
    const __m128i sw = M(MakeMask(kByteSwap));
    int k = 0;
    // Moves the destination up to a 16-byte boundary in whole 4-byte groups. A line starting 4
    // bytes past a boundary takes three such steps. One starting 2 bytes past a boundary never
    // reaches one, so this loop does nearly the whole line and the result is the same.
    for (; k + 4 <= S && !Aligned16(q + k); k += 4)
        SwapPairs(p + k, q + k, 4);
    for (; k + 16 <= S; k += 16)
        Store(q + k, _mm_shuffle_epi8(Load(p + k), sw));
    SwapPairs(p + k, q + k, S - k);
}

NURVO_SSSE3 void Swap16Line(const uint8_t* p, uint8_t* q, int S)
{
    const __m128i sw = M(MakeMask(kWordSwap));
    int k = 0;
    for (; k + 8 <= S; k += 8)
        StoreU(q + 2 * k, _mm_shuffle_epi8(Load(p + 2 * k), sw));
    // The last 0 to 7 words are swapped in a local copy, because p and q are byte pointers that
    // may not be aligned for uint16_t.
    uint16_t t[8];
    std::memcpy(t, p + 2 * k, size_t(S - k) * 2);
    SwapPairs(t, t, S - k);
    std::memcpy(q + 2 * k, t, size_t(S - k) * 2);
}

// Odd bytes (Y) and even bytes (chroma) of 32 UYVY bytes.
NURVO_SSSE3 inline __m128i OddBytes(__m128i a, __m128i b)
{
    // The shift leaves values of 0 to 255 in the words, so the saturating pack changes none of
    // them. The bytes of a come first, then those of b.
    return _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
}
NURVO_SSSE3 inline __m128i EvenBytes(__m128i a, __m128i b)
{
    // The mask has to clear the Y byte before packing, since packus clamps signed words. Chroma
    // 0x80 beside Y 0x10 is the word 0x1080, which would pack to 255 instead of 0x80.
    const __m128i ff = _mm_set1_epi16(0xFF);
    return _mm_packus_epi16(_mm_and_si128(a, ff), _mm_and_si128(b, ff));
}

// Finishes a line of n symbols through typed local arrays, then copies out exactly n / 2 samples
// per plane, so nothing past the line end is written. n must not exceed 32; the callers pass at
// most 16.
template <typename T>
void TailToP2(const uint8_t* p, uint8_t* y, uint8_t* uv, int n)
{
    T s[32], ty[16], tc[16];
    std::memcpy(s, p, size_t(n) * sizeof(T));
    UyvyToP2(s, ty, tc, n);
    std::memcpy(y, ty, size_t(n / 2) * sizeof(T)), std::memcpy(uv, tc, size_t(n / 2) * sizeof(T));
}

NURVO_SSSE3 void ToP2_8(const KyPlaneDesc& in, KyPlaneDescs& out)
{
    const int S = in.m_NumSymbols, w = S / 2;
    Walker a(in), y(out[0]), c(out[1]);
    for (int i = 0; i < out[0].m_NumLines; i++, a.Next(S), y.Next(w), c.Next(w))
    {
        int k = 0;
        // 32 bytes give 16 Y and 16 interleaved U V bytes, so both planes advance by k / 2.
        for (; k + 32 <= S; k += 32)
        {
            const __m128i x0 = Load(a() + k), x1 = Load(a() + k + 16);
            StoreU(y() + k / 2, OddBytes(x0, x1));
            StoreU(c() + k / 2, EvenBytes(x0, x1));
        }
        // Up to 31 bytes remain and go in pieces of at most 16. For S = 56 the vector step covers
        // 0 to 31, then pieces of 16 and 8 bytes follow at k = 32 and 48. k stays a multiple of
        // 16, so k / 2 is exact.
        for (; k < S; k += 16)
            TailToP2<uint8_t>(a() + k, y() + k / 2, c() + k / 2, std::min(16, S - k));
    }
}

NURVO_SSSE3 void ToP2_16(const KyPlaneDesc& in, KyPlaneDescs& out)
{
    const int S = in.m_NumSymbols, w = S / 2;
    const __m128i sp = _mm_setr_epi8(2, 3, 6, 7, 10, 11, 14, 15, 0, 1, 4, 5, 8, 9, 12, 13);
    Walker a(in), y(out[0]), c(out[1]);
    for (int i = 0; i < out[0].m_NumLines; i++, a.Next(2 * S), y.Next(2 * w), c.Next(2 * w))
    {
        int k = 0;
        for (; k + 16 <= S; k += 16)
        {
            // words Y Y Y Y | U V U V of each 16 bytes
            const __m128i s0 = _mm_shuffle_epi8(Load(a() + 2 * k), sp);
            const __m128i s1 = _mm_shuffle_epi8(Load(a() + 2 * k + 16), sp);
            // k counts 16-bit symbols. The input offset is therefore 2 * k bytes, while the k / 2
            // samples already written to a plane take k bytes, which is why y() + k has no factor.
            StoreU(y() + k, _mm_unpacklo_epi64(s0, s1));
            StoreU(c() + k, _mm_unpackhi_epi64(s0, s1));
        }
        for (; k < S; k += 16)
            TailToP2<uint16_t>(a() + 2 * k, y() + k, c() + k, std::min(16, S - k));
    }
}

// Scalar end of a line for three planes. The local arrays set the limit: n may be at most 64
// symbols, which is 32 Y and 16 each of U and V.
template <typename T>
void TailToP(const uint8_t* p, uint8_t* y, uint8_t* u, uint8_t* v, int n)
{
    // An odd pixel count ends in a U sample with no V beside it: that V is
    // 0, as the scalar code writes it.
    T s[64], ty[32], tu[16], tv[16] = {};
    std::memcpy(s, p, size_t(n) * sizeof(T));
    UyvyToP(s, ty, tu, tv, n);
    // Chroma counts round up. With n = 6 (U Y V Y U Y) there are w = 3 Y samples and wc = 2 chroma
    // samples, and the second V is the one with no source.
    const int w = n / 2, wc = (w + 1) / 2;
    std::memcpy(y, ty, size_t(w) * sizeof(T));
    std::memcpy(u, tu, size_t(wc) * sizeof(T)), std::memcpy(v, tv, size_t(wc) * sizeof(T));
}

NURVO_SSSE3 void ToP_8(const KyPlaneDesc& in, KyPlaneDescs& out)
{
    const int S = in.m_NumSymbols, w = S / 2, wc = (w + 1) / 2;
    const __m128i sp = _mm_setr_epi8(1, 3, 5, 7, 9, 11, 13, 15, 0, 4, 8, 12, 2, 6, 10, 14);
    Walker a(in), y(out[0]), u(out[1]), v(out[2]);
    for (int i = 0; i < out[0].m_NumLines; i++, a.Next(S), y.Next(w), u.Next(wc), v.Next(wc))
    {
        int k = 0;
        for (; k + 64 <= S; k += 64)
        {
            // each 16 bytes as Y Y Y Y Y Y Y Y | U U U U | V V V V
            const uint8_t* p = a() + k;
            const __m128i s0 = _mm_shuffle_epi8(Load(p), sp), s1 = _mm_shuffle_epi8(Load(p + 16), sp);
            const __m128i s2 = _mm_shuffle_epi8(Load(p + 32), sp), s3 = _mm_shuffle_epi8(Load(p + 48), sp);
            StoreU(y() + k / 2, _mm_unpacklo_epi64(s0, s1));
            StoreU(y() + k / 2 + 16, _mm_unpacklo_epi64(s2, s3));
            // The upper half of a shuffled vector is U U U U | V V V V. Interleaving 32-bit lanes
            // of two such halves gives 8 U then 8 V, so the 64-bit unpacks below join 16 U from
            // the low halves and 16 V from the high halves.
            const __m128i c01 = _mm_unpackhi_epi32(s0, s1), c23 = _mm_unpackhi_epi32(s2, s3);
            StoreU(u() + k / 4, _mm_unpacklo_epi64(c01, c23));
            StoreU(v() + k / 4, _mm_unpackhi_epi64(c01, c23));
        }
        // Fewer than 64 bytes remain, so this runs at most once. k is a multiple of 64, which
        // keeps the k / 2 and k / 4 offsets exact.
        for (; k < S; k += 64)
            TailToP<uint8_t>(a() + k, y() + k / 2, u() + k / 4, v() + k / 4, std::min(64, S - k));
    }
}

NURVO_SSSE3 void ToP_16(const KyPlaneDesc& in, KyPlaneDescs& out)
{
    const int S = in.m_NumSymbols, w = S / 2, wc = (w + 1) / 2;
    const __m128i sp = M(MakeMask(kSplit16));
    Walker a(in), y(out[0]), u(out[1]), v(out[2]);
    for (int i = 0; i < out[0].m_NumLines; i++, a.Next(2 * S), y.Next(2 * w), u.Next(2 * wc), v.Next(2 * wc))
    {
        int k = 0;
        for (; k + 32 <= S; k += 32)
        {
            const uint8_t* p = a() + 2 * k;
            const __m128i r0 = _mm_shuffle_epi8(Load(p), sp), r1 = _mm_shuffle_epi8(Load(p + 16), sp);
            const __m128i r2 = _mm_shuffle_epi8(Load(p + 32), sp), r3 = _mm_shuffle_epi8(Load(p + 48), sp);
            StoreU(y() + k, _mm_unpacklo_epi64(r0, r1));
            StoreU(y() + k + 16, _mm_unpacklo_epi64(r2, r3));
            // After kSplit16 the third 32-bit lane holds two U words and the fourth two V words.
            // The lane interleave gives U U U U | V V V V, and the 64-bit unpacks then make 8 U
            // and 8 V words per 64 input bytes.
            const __m128i t01 = _mm_unpackhi_epi32(r0, r1), t23 = _mm_unpackhi_epi32(r2, r3);
            StoreU(u() + k / 2, _mm_unpacklo_epi64(t01, t23));
            StoreU(v() + k / 2, _mm_unpackhi_epi64(t01, t23));
        }
        for (; k < S; k += 32)
            TailToP<uint16_t>(a() + 2 * k, y() + k, u() + k / 2, v() + k / 2, std::min(32, S - k));
    }
}

NURVO_SSSE3 void ToY8Line(const uint8_t* p, uint8_t* q, int S)
{
    const int w = S / 2;
    int k = 0;  // output Y index
    // One Y at a time until the destination is aligned, which takes at most 15 steps from any
    // start address. The source then sits at an arbitrary even offset from p, so the vector loop
    // cannot count on its alignment.
    for (; k < w && !Aligned16(q + k); k++)
        q[k] = p[2 * k + 1];
    for (; 2 * k + 32 <= S; k += 16)
        StoreU(q + k, OddBytes(Load(p + 2 * k), Load(p + 2 * k + 16)));
    for (; k < w; k++)
        q[k] = p[2 * k + 1];
}

NURVO_SSSE3 void ToY16Line(const uint8_t* p, uint8_t* q, int S)
{
    const int w = S / 2;
    const __m128i sp = M(MakeMask(kSplit16));
    int k = 0;
    for (; 2 * k + 16 <= S; k += 8)
        StoreU(q + 2 * k, _mm_unpacklo_epi64(_mm_shuffle_epi8(Load(p + 4 * k), sp),
                                            _mm_shuffle_epi8(Load(p + 4 * k + 16), sp)));
    // Pixel k starts at byte 4 * k with its chroma word, and the Y word follows 2 bytes later. For
    // k = 3 this copies bytes 14 and 15 to bytes 6 and 7.
    for (; k < w; k++)
        std::memcpy(q + 2 * k, p + 4 * k + 2, 2);
}

// 4:2:0 of two UYVY lines (8-bit): Y of both lines, chroma averaged rounding
// up in the vector steps and down in the tail; upper or lower null: Y only.
NURVO_SSSE3 void Line420(const uint8_t* l0, const uint8_t* l1, uint8_t* y0, uint8_t* y1, uint8_t* uv, int S)
{
    // each 16 bytes as 8 Y | 8 chroma
    const __m128i sp = _mm_setr_epi8(1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10, 12, 14);
    int k = 0;
    for (; k + 32 <= S; k += 32)
    {
        const __m128i a0 = _mm_shuffle_epi8(Load(l0 + k), sp), a1 = _mm_shuffle_epi8(Load(l0 + k + 16), sp);
        Store(y0 + k / 2, _mm_unpacklo_epi64(a0, a1));
        // A null l1 stands for a last line without a partner: only y0 is written, and y1 and uv
        // are not touched. l0 is read without a test and must be valid.
        if (!l1)
            continue;
        const __m128i b0 = _mm_shuffle_epi8(Load(l1 + k), sp), b1 = _mm_shuffle_epi8(Load(l1 + k + 16), sp);
        Store(y1 + k / 2, _mm_unpacklo_epi64(b0, b1));
        // _mm_avg_epu8 computes (a + b + 1) / 2, so chroma of 10 and 13 gives 12 here, while the
        // tail below gives 23 / 2 = 11.
        Store(uv + k / 2, _mm_avg_epu8(_mm_unpackhi_epi64(a0, a1), _mm_unpackhi_epi64(b0, b1)));
    }
    for (; k + 2 <= S; k += 2)
    {
        y0[k / 2] = l0[k + 1];
        if (!l1)
            continue;
        y1[k / 2] = l1[k + 1];
        // Even bytes run U, V, U, V, so k = 0 fills uv[0] with U and k = 2 fills uv[1] with V. The
        // sum is taken in unsigned so it does not wrap at 255.
        uv[k / 2] = uint8_t((unsigned(l0[k]) + l1[k]) / 2);
    }
}

NURVO_SSSE3 void To420_8(const KyPlaneDesc& in, KyPlaneDescs& out)
{
    const int S = in.m_NumSymbols, w = S / 2, lines = out[0].m_NumLines;
    const int64_t inStride = StrideOr(in, S);
    // The chroma plane is stepped with this same stride: out[1] must have the line pitch of
    // out[0], as its own stride is not read here.
    const int64_t b = StrideOr(out[0], w);
    for (int j = 0; j < lines; j += 2)
    {
        const bool pair = j + 1 < lines;
        Line420(in.m_pBuf + j * inStride, pair ? in.m_pBuf + (j + 1) * inStride : nullptr,
                out[0].m_pBuf + j * b, out[0].m_pBuf + (j + 1) * b, out[1].m_pBuf + (j / 2) * b, S);
    }
}

// Vector RGB conversions: factors folded with 1/224 for YCbCr to RGB.
struct Yuv2BgrCoeff
{
    // kR and kB weigh Cr into red and Cb into blue; kGb and kGr are the Cb and Cr parts of green
    // and are negative, so the line code adds them. For BT.601, kR is 1.403 / 224.
    float kR, kGb, kGr, kB;
};
const Yuv2BgrCoeff Yuv2BgrCoeffBt601 = {0.00626339298f, -0.00153571425f, -0.00318749994f, 0.00791517831f};
const Yuv2BgrCoeff Yuv2BgrCoeffBt709 = {0.00700937491f, -0.000834821432f, -0.00208214275f, 0.00828392897f};
const Yuv2BgrCoeff Yuv2BgrCoeffBt2020 = {0.00658303592f, -0.000734374975f, -0.00255089276f, 0.00839910749f};
// This is 1 / 219, so that Y of 16 to 235, after 16 is subtracted, becomes 0 to 1 before the
// common scale by 255.
const float kLuma = 0.00456620986f;

// Shuffle masks that turn 8 converted pixels into packed BGR or BGRX. The line code holds the even
// pixels of a channel first, then the odd ones, so pixel p sits at byte (p % 2) * 4 + p / 2, with
// G 8 bytes above B in the same vector.
struct RgbMasks
{
    explicit RgbMasks(bool bgrx)
    {
        // x: B of pixels (sub 0: g0-3, sub 1: g0-3), then G; y: R
        const int px = bgrx ? 4 : 3;
        for (int chunk = 0; chunk < 2; chunk++)
        {
            int mx[16], my[16], ma[16];
            for (int j = 0; j < 16; j++)
            {
                // o is the output byte, p its pixel and c its channel. For BGR, chunk 1, j = 0: o
                // = 16, p = 5, c = 1, so g = 2 and sub = 1, and the G byte comes from index 8 + 4
                // + 2 = 14.
                const int o = 16 * chunk + j, p = o / px, c = o % px, g = p / 2, sub = p % 2;
                // An index of -1 makes the shuffle write zero. A given output byte gets an index
                // in at most one of the two masks, which is what lets the line code OR the
                // shuffled vectors together.
                mx[j] = my[j] = -1, ma[j] = 0;
                // Only BGR gets here: 8 pixels fill 24 bytes, so the last 8 bytes of chunk 1
                // belong to no pixel and stay zero.
                if (p >= 8)
                    continue;
                if (c == 0)
                    mx[j] = sub * 4 + g;
                else if (c == 1)
                    mx[j] = 8 + sub * 4 + g;
                else if (c == 2)
                    my[j] = sub * 4 + g;
                else
                    ma[j] = 255;
            }
            x[chunk] = MakeMask(mx), y[chunk] = MakeMask(my);
            // These are byte values to be ORed into the result, not shuffle indices, so they are
            // stored directly. 255 becomes the bit pattern 0xFF in the fourth byte of a BGRX
            // pixel.
            for (int j = 0; j < 16; j++)
                alpha[chunk].m[j] = int8_t(ma[j]);
        }
    }
    Mask16 x[2], y[2], alpha[2];
};

template <bool Bgrx>
NURVO_SSSE3 void YuvToBgrLine(const uint8_t* p, uint8_t* q, int S, const Yuv2BgrCoeff& k, const float* t)
{
    // Built on the first call of each instantiation, so BGR and BGRX have separate tables, and
    // only read afterwards.
    static const RgbMasks masks(Bgrx);
    const __m128 L = _mm_set1_ps(kLuma), c255 = _mm_set1_ps(255.0f);
    const __m128 kR = _mm_set1_ps(k.kR), kGb = _mm_set1_ps(k.kGb), kGr = _mm_set1_ps(k.kGr), kB = _mm_set1_ps(k.kB);
    // Bytes U, Y0, V, Y1 of the four groups, each in a 32-bit lane.
    const __m128i selU = _mm_setr_epi8(0, -1, -1, -1, 4, -1, -1, -1, 8, -1, -1, -1, 12, -1, -1, -1);
    const __m128i selY0 = _mm_setr_epi8(1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1);
    const __m128i selV = _mm_setr_epi8(2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1);
    const __m128i c128 = _mm_set1_epi32(128), c16 = _mm_set1_epi32(16);
    const int px = Bgrx ? 4 : 3;
    int g = 0;
    // A step uses 16 bytes but needs 24 left, so the scalar loop gets the last 8 to 23 bytes of a
    // longer line. For S = 48 the steps are g = 0 and 16, and the final 16 bytes are done below.
    for (; S - g >= 24; g += 16, q += 8 * px)
    {
        const __m128i x = Load(p + g);
        const __m128 cb = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_shuffle_epi8(x, selU), c128));
        const __m128 cr = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_shuffle_epi8(x, selV), c128));
        const __m128 y0 = _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(_mm_shuffle_epi8(x, selY0), c16)), L);
        // Y1 is the top byte of its 32-bit group, so a logical shift isolates it and no fourth
        // shuffle mask is needed.
        const __m128 y1 = _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(_mm_srli_epi32(x, 24), c16)), L);
        const __m128 r = _mm_mul_ps(kR, cr);
        const __m128 gc = _mm_add_ps(_mm_mul_ps(kGb, cb), _mm_mul_ps(kGr, cr));
        const __m128 b = _mm_mul_ps(kB, cb);
        // Values outside 0 to 255 are kept here and clamped by the two saturating packs that
        // follow. With neutral chroma, Y = 255 gives 239 / 219 * 255, rounded to 278 and packed to
        // 255; Y = 0 gives -19 and packs to 0.
        auto cv = [c255](__m128 v) { return _mm_cvtps_epi32(_mm_mul_ps(v, c255)); };
        const __m128i B = _mm_packs_epi32(cv(_mm_add_ps(y0, b)), cv(_mm_add_ps(y1, b)));
        const __m128i G = _mm_packs_epi32(cv(_mm_add_ps(gc, y0)), cv(_mm_add_ps(gc, y1)));
        const __m128i R = _mm_packs_epi32(cv(_mm_add_ps(r, y0)), cv(_mm_add_ps(r, y1)));
        const __m128i xv = _mm_packus_epi16(B, G), yv = _mm_packus_epi16(R, R);
#pragma GCC unroll 4
        for (int c = 0; c < 2; c++)
        {
            __m128i o = _mm_or_si128(_mm_shuffle_epi8(xv, M(masks.x[c])), _mm_shuffle_epi8(yv, M(masks.y[c])));
            if (Bgrx)
                o = _mm_or_si128(o, M(masks.alpha[c]));
            // Eight BGR pixels are only 24 bytes, so the second chunk stores just its low 8 bytes,
            // while BGRX fills both chunks.
            if (Bgrx || c == 0)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 16 * c), o);
            else
                Store8(q + 16, o);
        }
    }
    uint16_t s[4];
    // Takes whole U Y V Y groups; up to 3 leftover bytes produce no pixel. q moves on by the value
    // the group helper returns.
    for (; g + 4 <= S; g += 4)
    {
#pragma GCC unroll 4
        for (int j = 0; j < 4; j++)
            s[j] = p[g + j];
        q += YuvGroupToRgb(s, t, false, Bgrx, q);
    }
}

template <bool Bgrx>
NURVO_SSSE3 void YuvToBgr(const KyPlaneDesc& in, const KyPlaneDesc& out)
{
    const int S = in.m_NumSymbols, N = out.m_NumLines;
    const int64_t inStride = StrideOr(in, S);
    const bool flip = in.m_TopDown != out.m_TopDown;
    const int cm = out.m_ColorMatrix;
    // Any matrix value other than 2 or 3 falls back to BT.601. The table t is taken for the same
    // cm, because the scalar end of the line works from it instead of k.
    const Yuv2BgrCoeff& k = cm == 2 ? Yuv2BgrCoeffBt709 : cm == 3 ? Yuv2BgrCoeffBt2020 : Yuv2BgrCoeffBt601;
    const float* t = Yuv2RgbTable(cm);
    Walker o(out);
    for (int i = 0; i < N; i++, o.Next((S / 4) * (Bgrx ? 8 : 6)))
        YuvToBgrLine<Bgrx>(in.m_pBuf + (flip ? N - 1 - i : i) * inStride, o(), S, k, t);
}

NURVO_SSSE3 void BgrToUyvyLine(const uint8_t* p, uint8_t* q, int bytes, const float* t)
{
    const __m128 inv = _mm_set1_ps(0.00392156886f);
    const __m128 c219 = _mm_set1_ps(219.0f), c224 = _mm_set1_ps(224.0f);
    // The extra 0.5 turns the truncation of _mm_cvttps_epi32 into rounding, which works because
    // the sums stay positive. A luma of 0 gives 16.5 and is stored as 16; a luma of 1 gives 235.5
    // and is stored as 235.
    const __m128 o16 = _mm_set1_ps(16.5f), o128 = _mm_set1_ps(128.5f);
    int k = 0;
    // Eight pixels (24 bytes) make 16 output bytes. The bound asks for 32 bytes, so at least 8
    // bytes of input are left for the scalar loop.
    for (; bytes - k >= 32; k += 24, q += 16)
    {
        const uint8_t* s = p + k;
        // Collects byte c of four pixel pairs, which lie 6 bytes apart. c = 0 to 2 is B, G, R of
        // the first pixel of a pair, and c = 3 to 5 the same for the second.
        auto ch = [s, inv](int c) {
            return _mm_mul_ps(_mm_cvtepi32_ps(_mm_setr_epi32(s[c], s[6 + c], s[12 + c], s[18 + c])), inv);
        };
        const __m128 b0 = ch(0), g0 = ch(1), r0 = ch(2), b1 = ch(3), g1 = ch(4), r1 = ch(5);
        // t holds three rows of weights in R, G, B order: Y from index 0, Cb from 3 and Cr from 6.
        auto dot = [t](int i, __m128 r, __m128 g, __m128 b) {
            return _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(t[i]), r), _mm_mul_ps(_mm_set1_ps(t[i + 1]), g)),
                              _mm_mul_ps(_mm_set1_ps(t[i + 2]), b));
        };
        const __m128i y0 = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(dot(0, r0, g0, b0), c219), o16));
        const __m128i y1 = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(dot(0, r1, g1, b1), c219), o16));
        // Chroma comes from the first pixel of a pair alone; the second pixel adds only its Y.
        const __m128i cb = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(dot(3, r0, g0, b0), c224), o128));
        const __m128i cr = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(dot(6, r0, g0, b0), c224), o128));
        // Builds the U Y V Y order in lanes: c01 is cb0 cr0 cb1 cr1 and y01 holds the two Y of
        // group 0, then of group 1. Interleaving these gives cb0 Y cr0 Y, and the two packs narrow
        // that to bytes with clamping.
        const __m128i c01 = _mm_unpacklo_epi32(cb, cr), c23 = _mm_unpackhi_epi32(cb, cr);
        const __m128i y01 = _mm_unpacklo_epi32(y0, y1), y23 = _mm_unpackhi_epi32(y0, y1);
        const __m128i w0 = _mm_packs_epi32(_mm_unpacklo_epi32(c01, y01), _mm_unpackhi_epi32(c01, y01));
        const __m128i w1 = _mm_packs_epi32(_mm_unpacklo_epi32(c23, y23), _mm_unpackhi_epi32(c23, y23));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm_packus_epi16(w0, w1));
    }
    // Whole pixel pairs only: an odd last pixel has no group of its own and is not written.
    for (; k + 6 <= bytes; k += 6, q += 4)
        BgrPairToUyvy(p + k, t, q);
}

NURVO_SSSE3 void BgrToUyvy(const KyPlaneDesc& in, const KyPlaneDesc& out)
{
    const int bytes = in.m_NumSymbols, N = out.m_NumLines;
    const int64_t inStride = StrideOr(in, bytes);
    const bool flip = in.m_TopDown != out.m_TopDown;
    const float* t = Rgb2YuvTable(out.m_ColorMatrix);
    Walker o(out);
    for (int i = 0; i < N; i++, o.Next(4 * (bytes / 6)))
        BgrToUyvyLine(in.m_pBuf + (flip ? N - 1 - i : i) * inStride, o(), bytes, t);
}

NURVO_SSSE3 void Scale2_8(const KyPlaneDesc& in, const KyPlaneDesc& out)
{
    const int So = out.m_NumSymbols, G = So / 4;
    const int64_t inStride = StrideOr(in, in.m_NumSymbols);
    const __m128i ff = _mm_set1_epi16(0xFF);
    const __m128i sel = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i mix = _mm_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
    Walker o(out);
    for (int j = 0; j < out.m_NumLines; j++, o.Next(So))
    {
        const uint8_t* a = in.m_pBuf + 2 * j * inStride;
        const uint8_t* b = a + inStride;
        uint8_t* q = o();
        int g = 0;
        for (; g + 4 <= G; g += 4)
        {
            const __m128i a0 = Load(a + 8 * g), a1 = Load(a + 8 * g + 16);
            const __m128i b0 = Load(b + 8 * g), b1 = Load(b + 8 * g + 16);
            const __m128i s0 = _mm_add_epi16(_mm_srli_epi16(a0, 8), _mm_srli_epi16(b0, 8));
            const __m128i s1 = _mm_add_epi16(_mm_srli_epi16(a1, 8), _mm_srli_epi16(b1, 8));
            // hadd adds neighbouring vertical sums, so a word holds four Y samples of a 2 x 2
            // block. The largest sum is 1020, which fits, and the shift rounds down: 10, 11, 12
            // and 12 give 45 >> 2 = 11.
            const __m128i y = _mm_srli_epi16(_mm_hadd_epi16(s0, s1), 2);
            // Chroma is picked, not averaged: it comes from the lower line b, and sel keeps the U
            // V pair of every second group.
            const __m128i c = _mm_shuffle_epi8(_mm_packus_epi16(_mm_and_si128(b0, ff), _mm_and_si128(b1, ff)), sel);
            Store(q + 4 * g, _mm_shuffle_epi8(_mm_unpacklo_epi64(c, _mm_packus_epi16(y, y)), mix));
        }
        for (; g < G; g++)
        {
            const uint8_t* x = a + 8 * g;
            const uint8_t* z = b + 8 * g;
            // Same choice as in the vector loop: U and V come from the first of the two input
            // groups on the lower line.
            q[4 * g] = z[0], q[4 * g + 2] = z[2];
            q[4 * g + 1] = uint8_t((x[1] + x[3] + z[1] + z[3]) >> 2);
            q[4 * g + 3] = uint8_t((x[5] + x[7] + z[5] + z[7]) >> 2);
        }
    }
}

NURVO_SSSE3 void Scale2_16(const KyPlaneDesc& in, const KyPlaneDesc& out)
{
    const int So = out.m_NumSymbols, G = So / 4;
    const int64_t inStride = StrideOr(in, 2 * int64_t(in.m_NumSymbols));
    // Multiplying by 0 and 1 in madd drops the chroma words and widens the Y words to 32 bits, in
    // place of the shift that isolates Y in the 8-bit version.
    const __m128i odd = _mm_setr_epi16(0, 1, 0, 1, 0, 1, 0, 1);
    Walker o(out);
    for (int j = 0; j < out.m_NumLines; j++, o.Next(2 * So))
    {
        const uint8_t* a = in.m_pBuf + 2 * j * inStride;
        const uint8_t* b = a + inStride;
        uint8_t* q = o();
        int g = 0;
        for (; g + 2 <= G; g += 2)
        {
            const __m128i blo = Load(b + 16 * g), bhi = Load(b + 16 * g + 16);
            // madd reads these sums as signed words, so two Y samples one above the other may add
            // up to at most 32767. Samples of 10-bit range reach 2 * 1023 = 2046.
            const __m128i slo = _mm_add_epi16(Load(a + 16 * g), blo);
            const __m128i shi = _mm_add_epi16(Load(a + 16 * g + 16), bhi);
            const __m128i y32 = _mm_srli_epi32(_mm_hadd_epi32(_mm_madd_epi16(slo, odd), _mm_madd_epi16(shi, odd)), 2);
            const __m128i y16 = _mm_packs_epi32(y32, y32);
            // Within the low four words, U Y V Y becomes U V Y Y. The 32-bit unpack then joins the
            // U V pairs of both vectors, leaving out the second group of each, and the last unpack
            // puts the averaged Y words between them.
            const __m128i c = _mm_unpacklo_epi32(_mm_shufflelo_epi16(blo, _MM_SHUFFLE(3, 1, 2, 0)),
                                                 _mm_shufflelo_epi16(bhi, _MM_SHUFFLE(3, 1, 2, 0)));
            Store(q + 8 * g, _mm_unpacklo_epi16(c, y16));
        }
        for (; g < G; g++)
        {
            uint16_t x[8], z[8], r[4];
            std::memcpy(x, a + 16 * g, 16), std::memcpy(z, b + 16 * g, 16);
            r[0] = z[0], r[2] = z[2];
            r[1] = uint16_t((x[1] + x[3] + z[1] + z[3]) >> 2);
            r[3] = uint16_t((x[5] + x[7] + z[5] + z[7]) >> 2);
            std::memcpy(q + 8 * g, r, 8);
        }
    }
}

// Byte maps of the 10-bit two-sample interleave: 5-byte groups alternate
// between the two links of a line. Merge: 40 frame bytes from the 20 bytes of
// each link, loaded at offsets 0 and 4. Split: 20 bytes of each link from
// the 40 frame bytes, loaded at offsets 0, 16 and 24.
struct Interleave10Masks
{
    Interleave10Masks()
    {
        for (int c = 0; c < 3; c++)
        {
            int m[4][16];
            for (int j = 0; j < 16; j++)
            {
                for (int r = 0; r < 4; r++)
                    m[r][j] = -1;
                const int o = 16 * c + j;
                if (o >= 40)
                    continue;
                // Output byte o lies in group gi, whose parity names the link, and sb is its byte
                // within that link. For o = 36: gi = 7, link 1, sb = 16, which is byte 12 of the
                // load at offset 4.
                const int gi = o / 5, link = gi & 1, sb = 5 * (gi / 2) + o % 5;
                // The loads at 0 and 4 overlap but together cover exactly bytes 0 to 19, so the
                // merge never reads past the 20 bytes of a step.
                const int r = sb < 16 ? 0 : 1;
                m[2 * link + r][j] = sb - 4 * r;
            }
            for (int r = 0; r < 4; r++)
                merge[c][r] = MakeMask(m[r]);
        }
        for (int link = 0; link < 2; link++)
            for (int c = 0; c < 2; c++)
            {
                int m[3][16];
                for (int j = 0; j < 16; j++)
                {
                    for (int r = 0; r < 3; r++)
                        m[r][j] = -1;
                    const int o = 16 * c + j;
                    if (o >= 20)
                        continue;
                    // The reverse map: byte o of a link comes from frame byte ib. For link 1, o =
                    // 19: ib = 5 * 7 + 4 = 39, which is byte 15 of the load at offset 24, the last
                    // frame byte of the step.
                    const int ib = 5 * (2 * (o / 5) + link) + o % 5;
                    const int r = ib < 16 ? 0 : ib < 32 ? 1 : 2;
                    m[r][j] = ib - (r == 0 ? 0 : r == 1 ? 16 : 24);
                }
                for (int r = 0; r < 3; r++)
                    split[link][c][r] = MakeMask(m[r]);
            }
    }
    Mask16 merge[3][4];
    Mask16 split[2][2][3];
};

const Interleave10Masks& I10() { static const Interleave10Masks k; return k; }

// Two link lines of 10-bit groups (ga and gb of them) to one frame line.
NURVO_SSSE3 void Merge10Line(const uint8_t* a, const uint8_t* b, uint8_t* q, int ga, int gb)
{
    const Interleave10Masks& k = I10();
    int g = 0;
    // g counts groups per link, and four from both links make 40 frame bytes. gb is the bound
    // because b never has more groups than a.
    for (; g + 4 <= gb; g += 4, a += 20, b += 20, q += 40)
    {
        const __m128i r[4] = {Load(a), Load(a + 4), Load(b), Load(b + 4)};
        __m128i o[3];
#pragma GCC unroll 4
        for (int c = 0; c < 3; c++)
        {
            o[c] = _mm_setzero_si128();
#pragma GCC unroll 4
            for (int i = 0; i < 4; i++)
                o[c] = _mm_or_si128(o[c], _mm_shuffle_epi8(r[i], M(k.merge[c][i])));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q), o[0]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 16), o[1]);
        Store8(q + 32, o[2]);
    }
    // With an odd number of groups on the line the last one comes from a alone, so b is read only
    // while g < gb.
    for (; g < ga; g++, a += 5, b += 5, q += 10)
    {
        std::memcpy(q, a, 5);
        if (g < gb)
            std::memcpy(q + 5, b, 5);
    }
}

NURVO_SSSE3 void Split10Line(const uint8_t* p, uint8_t* a, uint8_t* b, int ga, int gb)
{
    const Interleave10Masks& k = I10();
    int g = 0;
    for (; g + 4 <= gb; g += 4, a += 20, b += 20, p += 40)
    {
        const __m128i r[3] = {Load(p), Load(p + 16), Load(p + 24)};
#pragma GCC unroll 4
        for (int link = 0; link < 2; link++)
        {
            uint8_t* d = link ? b : a;
            __m128i o[2];
#pragma GCC unroll 4
            for (int c = 0; c < 2; c++)
            {
                o[c] = _mm_setzero_si128();
#pragma GCC unroll 4
                for (int i = 0; i < 3; i++)
                    o[c] = _mm_or_si128(o[c], _mm_shuffle_epi8(r[i], M(k.split[link][c][i])));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), o[0]);
            // 20 bytes per link are 16 plus 4. A full store would run 12 bytes past the step, and
            // at the end of a line past the link's data.
            Store4(d + 16, o[1]);
        }
    }
    for (; g < ga; g++, a += 5, b += 5, p += 10)
    {
        std::memcpy(a, p, 5);
        if (g < gb)
            std::memcpy(b, p + 5, 5);
    }
}

// Two-sample interleave of 10-bit UYVY, a 4K line at a time; the link pairs
// are exchanged after an odd line count.
NURVO_SSSE3 void Interleave10(KyPlaneDescs& links, const KyPlaneDesc& frame, bool merge)
{
    // ga and gb share out the G groups of a line, with link a taking the extra one: G = 5 gives 3
    // and 2.
    const int S = frame.m_NumSymbols, G = S / 4, ga = (G + 1) / 2, gb = G / 2, N = frame.m_NumLines;
    if (N < 1)
        return;
    const int64_t fs = StrideOr(frame, ToStride(KY_PXFMT_UYVY422_10B, 0, S / 2));
    Walker l[4] = {Walker(links[0]), Walker(links[1]), Walker(links[2]), Walker(links[3])};
    for (int i = 0; i < N; i++)
    {
        // Even frame lines use links 0 and 1, odd ones links 2 and 3. A walker is stepped only on
        // lines that use its link, so each link is read or written as consecutive lines.
        Walker& a = l[(i & 1) * 2];
        Walker& b = l[(i & 1) * 2 + 1];
        if (merge)
            Merge10Line(a(), b(), frame.m_pBuf + i * fs, ga, gb);
        else
            Split10Line(frame.m_pBuf + i * fs, a(), b(), ga, gb);
        a.Next(5 * ga), b.Next(5 * gb);
    }
    // This changes the caller's list: after an odd N the pairs come back exchanged, after an even
    // N or N < 1 they are as passed in.
    if (N & 1)
        ExchangeLinkPairs(links);
}

// Two-sample-interleave merge of 8- or 16-bit links into Y, U, V planes.
template <bool B16>
NURVO_SSSE3 void MergeToP(KyPlaneDescs& links, KyPlaneDescs& out)
{
    const int sz = B16 ? 2 : 1;
    const int w = out[0].m_NumSymbols, G = w / 2, ga = (G + 1) / 2, gb = G / 2, N = out[0].m_NumLines;
    if (N < 1)
        return;
    const KyMxPixelFormat pf = B16 ? KY_PXFMT_YUV422P_16B : KY_PXFMT_YUV422P_8B;
    Walker l[4] = {Walker(links[0]), Walker(links[1]), Walker(links[2]), Walker(links[3])};
    Walker y(out[0]), u(out[1]), v(out[2]);
    const __m128i ySel = B16 ? _mm_setr_epi8(2, 3, 6, 7, 10, 11, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1)
                             : _mm_setr_epi8(1, 3, 5, 7, 9, 11, 13, 15, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i uSel = B16 ? _mm_setr_epi8(0, 1, 8, 9, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)
                             : _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i vSel = B16 ? _mm_setr_epi8(4, 5, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)
                             : _mm_setr_epi8(2, 6, 10, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const int step = B16 ? 2 : 4;  // groups of each link per 16 bytes
    for (int i = 0; i < N; i++)
    {
        Walker& la = l[(i & 1) * 2];
        Walker& lb = l[(i & 1) * 2 + 1];
        const uint8_t* a = la();
        const uint8_t* b = lb();
        uint8_t* py = y();
        uint8_t* pu = u();
        uint8_t* pv = v();
        int g = 0;  // groups of each link done
        for (; g + step <= gb; g += step)
        {
            const __m128i A = Load(a + 4 * sz * g), B = Load(b + 4 * sz * g);
            const __m128i ya = _mm_shuffle_epi8(A, ySel), yb = _mm_shuffle_epi8(B, ySel);
            const __m128i ua = _mm_shuffle_epi8(A, uSel), ub = _mm_shuffle_epi8(B, uSel);
            const __m128i va = _mm_shuffle_epi8(A, vSel), vb = _mm_shuffle_epi8(B, vSel);
            // A group carries two Y samples, so the links alternate in units of two bytes (8-bit)
            // or four bytes (16-bit): a0 a1 b0 b1 and so on. Chroma has one sample per group,
            // hence the unpacks below are one size smaller.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(py + 4 * sz * g),
                             B16 ? _mm_unpacklo_epi32(ya, yb) : _mm_unpacklo_epi16(ya, yb));
            Store8(pu + 2 * sz * g, B16 ? _mm_unpacklo_epi16(ua, ub) : _mm_unpacklo_epi8(ua, ub));
            Store8(pv + 2 * sz * g, B16 ? _mm_unpacklo_epi16(va, vb) : _mm_unpacklo_epi8(va, vb));
        }
        // og counts groups of the output line. Both links have done g groups, so it resumes at 2 *
        // g; even ones come from a, odd ones from b. After g = 4, og = 9 is group 4 of link b.
        for (int og = 2 * g; og < G; og++)
        {
            const uint8_t* s = ((og & 1) ? b : a) + 4 * sz * (og / 2);
            std::memcpy(pu + sz * og, s, sz);
            std::memcpy(py + 2 * sz * og, s + sz, sz);
            std::memcpy(pv + sz * og, s + 2 * sz, sz);
            std::memcpy(py + 2 * sz * og + sz, s + 3 * sz, sz);
        }
        la.Next(4 * sz * ga), lb.Next(4 * sz * gb);
        y.Next(ToStride(pf, 0, w)), u.Next(ToStride(pf, 1, w)), v.Next(ToStride(pf, 2, w));
    }
    if (N & 1)
        ExchangeLinkPairs(links);
}

// Square-division merge of 8-bit links into 4:2:0 planes.
NURVO_SSSE3 void SquareTo420(KyPlaneDescs& links, KyPlaneDescs& out)
{
    const int w = links[0].m_NumSymbols, lines = out[0].m_NumLines;
    const int count = std::min(links[0].m_NumLines, lines);
    // The stride and line count of links[0] are applied to all four links, so they must share one
    // layout.
    const int64_t ls = StrideOr(links[0], links[0].m_NumSymbols);
    const int64_t b = StrideOr(out[0], w);
    auto link = [&](int n, int r) {
        const int k = n < count ? r : 2 + r;
        return links[k].m_pBuf + int64_t(n < count ? n : n - count) * ls;
    };
    for (int j = 0; j < lines; j += 2)
        for (int r = 0; r < 2; r++)
        {
            const bool pair = j + 1 < lines;
            // w is the symbol count of a link line, so it yields w / 2 Y bytes, and the right half
            // starts there. The interleaved chroma of a half is equally wide.
            uint8_t* y0 = out[0].m_pBuf + j * b + r * (w / 2);
            Line420(link(j, r), pair ? link(j + 1, r) : nullptr, y0, y0 + b,
                    out[1].m_pBuf + (j / 2) * b + r * (w / 2), w);
        }
}

// Square-division merge of 10-bit links into 16-bit Y, U, V planes.
NURVO_SSSE3 void SquareToP16(KyPlaneDescs& links, KyPlaneDescs& out)
{
    const int N = out[0].m_NumLines, count = std::min(links[0].m_NumLines, N);
    // The Y count of a full output line equals the symbol count of one link line, since a link
    // carries half the pixels at two symbols each. hs therefore bounds the loop over a link as
    // well.
    const int hs = out[0].m_NumSymbols, w = hs, wc = (w + 1) / 2;
    const __m128i sp = M(MakeMask(kSplit16));
    Walker l[4] = {Walker(links[0]), Walker(links[1]), Walker(links[2]), Walker(links[3])};
    Walker y(out[0]), u(out[1]), v(out[2]);
    for (int n = 0; n < N; n++)
    {
        for (int r = 0; r < 2; r++)
        {
            // The lower links are not stepped until line count is reached, so they start at their
            // own first line there.
            Walker& lk = l[(n < count ? 0 : 2) + r];
            const uint8_t* p = lk();
            uint8_t* py = y() + r * hs;           // hs / 2 Y words per half
            uint8_t* pu = u() + r * (hs / 2);     // hs / 4 chroma words per half
            uint8_t* pv = v() + r * (hs / 2);
            int k = 0;
            for (; k + 16 <= hs; k += 16)
            {
                __m128i lo, hi;
                Unpack16x10(p + k / 4 * 5, lo, hi);
                lo = _mm_shuffle_epi8(lo, sp), hi = _mm_shuffle_epi8(hi, sp);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(py + k), _mm_unpacklo_epi64(lo, hi));
                // The high halves are U U V V for both vectors, so this gives four U words, then
                // four V words. The low 8 bytes are stored as U, and the next unpack brings V down
                // for its own 8-byte store.
                const __m128i c = _mm_unpackhi_epi32(lo, hi);
                Store8(pu + k / 2, c);
                Store8(pv + k / 2, _mm_unpackhi_epi64(c, c));
            }
            uint16_t t[16], ty[8], tu[4], tv[4];
            // 0 to 15 symbols remain, which the arrays of 16, 8, 4 and 4 entries can hold. Only
            // whole groups of chroma are copied out.
            const int n16 = hs - k;
            Unpack10(p + k / 4 * 5, 0, t, n16);
            UyvyToP(t, ty, tu, tv, n16);
            std::memcpy(py + k, ty, size_t(n16 / 2) * 2);
            std::memcpy(pu + k / 2, tu, size_t(n16 / 4) * 2), std::memcpy(pv + k / 2, tv, size_t(n16 / 4) * 2);
            lk.Next(Bytes10(hs));
        }
        y.Next(2 * w), u.Next(2 * wc), v.Next(2 * wc);
    }
}

} // namespace

void MxTransformSsse3::PxFmt422SwapUyvy_10BTo16B(const KyPlaneDesc& in, const KyPlaneDesc& out) const
{
    const int S = in.m_NumSymbols;
    ForLines(in, Bytes10(S), out, 2 * S, out.m_NumLines, [S](const uint8_t* p, uint8_t* q) { Line10To16(p, q, S, true); });
    // Orders any non-temporal stores made by the line code before later stores of this thread, so
    // another thread that is then told the frame is ready does not see unfinished lines.
    _mm_sfence();
}

void MxTransformSsse3::DataFmt10BTo16B(const KyPlaneDesc& in, const KyPlaneDesc& out) const
{
    const int S = in.m_NumSymbols;
    ForLines(in, Bytes10(S), out, 2 * S, out.m_NumLines, [S](const uint8_t* p, uint8_t* q) { Line10To16(p, q, S, false); });
    _mm_sfence();
}

void MxTransformSsse3::PxFmt422SwapUyvy_8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const
{
    const int S = in.m_NumSymbols;
    ForLines(in, S, out, S, out.m_NumLines, [S](const uint8_t* p, uint8_t* q) { Swap8Line(p, q, S); });
    _mm_sfence();
}

void MxTransformSsse3::PxFmt422SwapUyvy_16B(const KyPlaneDesc& in, const KyPlaneDesc& out) const
{
    const int S = in.m_NumSymbols;
    ForLines(in, 2 * S, out, 2 * S, out.m_NumLines, [S](const uint8_t* p, uint8_t* q) { Swap16Line(p, q, S); });
    _mm_sfence();
}

void MxTransformSsse3::PxFmt422UyvyToYuvP2_8B(const KyPlaneDesc& in, KyPlaneDescs& out) const { ToP2_8(in, out); _mm_sfence(); }
void MxTransformSsse3::PxFmt422UyvyToYuvP2_16B(const KyPlaneDesc& in, KyPlaneDescs& out) const { ToP2_16(in, out); _mm_sfence(); }
void MxTransformSsse3::PxFmt422UyvyToYuv420P2_8B(const KyPlaneDesc& in, KyPlaneDescs& out) const { To420_8(in, out); _mm_sfence(); }
void MxTransformSsse3::PxFmt422UyvyToYuvP_8B(const KyPlaneDesc& in, KyPlaneDescs& out) const { ToP_8(in, out); _mm_sfence(); }
void MxTransformSsse3::PxFmt422UyvyToYuvP_16B(const KyPlaneDesc& in, KyPlaneDescs& out) const { ToP_16(in, out); _mm_sfence(); }
void MxTransformSsse3::PxFmt422UyvyToY_8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const
{
    const int S = in.m_NumSymbols;
    ForLines(in, S, out, S / 2, out.m_NumLines, [S](const uint8_t* p, uint8_t* q) { ToY8Line(p, q, S); });
    _mm_sfence();
}

void MxTransformSsse3::PxFmt422UyvyToY_16B(const KyPlaneDesc& in, const KyPlaneDesc& out) const
{
    const int S = in.m_NumSymbols;
    ForLines(in, 2 * S, out, S, out.m_NumLines, [S](const uint8_t* p, uint8_t* q) { ToY16Line(p, q, S); });
    _mm_sfence();
}
// No fence here or in the next two: their 16-byte stores are plain _mm_storeu_si128, which keep
// normal store order.
void MxTransformSsse3::PxFmt422UyvyToBgr_8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const { YuvToBgr<false>(in, out); }
void MxTransformSsse3::PxFmt422UyvyToBgrx_8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const { YuvToBgr<true>(in, out); }
void MxTransformSsse3::PxFmtBgrTo422Uyvy_8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const { BgrToUyvy(in, out); }
void MxTransformSsse3::Scale2X422Uyvy_8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const { Scale2_8(in, out); _mm_sfence(); }
void MxTransformSsse3::Scale2X422Uyvy_16B(const KyPlaneDesc& in, const KyPlaneDesc& out) const { Scale2_16(in, out); _mm_sfence(); }
// Merge and split share one routine. The links come first in both calls and the flag sets the
// direction, so in the split the frame argument is the source.
void MxTransformSsse3::S425Merge_422Uyvy_10B(KyPlaneDescs& links, const KyPlaneDesc& out) const { Interleave10(links, out, true); }
void MxTransformSsse3::S425Split_422Uyvy_10B(const KyPlaneDesc& in, KyPlaneDescs& links) const { Interleave10(links, in, false); }
void MxTransformSsse3::S425Merge_422UyvyToYuvP_8B(KyPlaneDescs& links, KyPlaneDescs& out) const { MergeToP<false>(links, out); }
void MxTransformSsse3::S425Merge_422UyvyToYuvP_16B(KyPlaneDescs& links, KyPlaneDescs& out) const { MergeToP<true>(links, out); }
void MxTransformSsse3::S425BMerge_422UyvyToYuv420P2_8B(KyPlaneDescs& links, KyPlaneDescs& out) const { SquareTo420(links, out); _mm_sfence(); }
void MxTransformSsse3::S425BMerge_422UyvyToYuvP_10BTo16B(KyPlaneDescs& links, KyPlaneDescs& out) const { SquareToP16(links, out); }

void MxTransformSsse3::S425Merge_422Uyvy_10BTo16B(KyPlaneDescs& links, const KyPlaneDesc& out) const
{
    // the scalar conversion; this class keeps the link order as its other merges
    KyPlaneDescs o(1, out);
    // out is wrapped in a one-entry list because the scalar merge takes its output as a list of
    // planes.
    S425Merge2Si(links, o, C10, F_U16, true);
}

} // namespace Zod1_0
