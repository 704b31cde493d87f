// AVX2 kernels. Compiled with -mavx2; chosen at run time only on processors
// (and operating systems) that have AVX2. Two 10-byte groups per 256-bit
// register, one in each half; the rest of a line goes through the scalar
// body of the entry, and the upper halves of the vector registers are
// cleared before a kernel returns, so the scalar and 128-bit code that
// follows pays no transition penalty.
#include "PixelConversion/PxSimdV210.h"

#include <algorithm>

namespace PixelConversions {

namespace {

// The 16 bytes at p and those at q in the two halves.
inline __m256i Load2(const uint8_t* p, const uint8_t* q)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(Load16B(p)), Load16B(q), 1);
}

template <class T> inline __m256i Tab2(const T* p) { return _mm256_broadcastsi128_si256(Tab(p)); }

// Both halves gathered by s, as Gather10 and Gather8 do.
template <int Shift> inline __m256i GatherScaled2(__m256i bytes, const Sel10& s)
{
    const __m256i v = _mm256_and_si256(_mm256_shuffle_epi8(bytes, Tab2(s.m_Shuf)), Tab2(s.m_Mask));
    return _mm256_srli_epi16(_mm256_mullo_epi16(v, Tab2(s.m_Mul)), Shift);
}
inline __m256i Gather10x2(__m256i bytes, const Sel10& s) { return GatherScaled2<6>(bytes, s); }
inline __m256i Gather8x2(__m256i bytes, const Sel10& s)
{
    const __m256i v = _mm256_and_si256(_mm256_shuffle_epi8(bytes, Tab2(s.m_Shuf)), Tab2(s.m_Mask8));
    return _mm256_mulhi_epu16(v, Tab2(s.m_Mul8));
}

// Each half's eight 10-bit lanes packed into its bytes 0 to 9 (Pack8x10).
inline __m256i Pack16x10(__m256i v)
{
    const __m256i mul = _mm256_setr_epi16(1, 4, 16, 64, 1, 4, 16, 64, 1, 4, 16, 64, 1, 4, 16, 64);
    const __m256i lo = _mm256_setr_epi8(0, 1, 3, 5, 7, 8, 9, 11, 13, 15, -1, -1, -1, -1, -1, -1,
                                        0, 1, 3, 5, 7, 8, 9, 11, 13, 15, -1, -1, -1, -1, -1, -1);
    const __m256i hi = _mm256_setr_epi8(-1, 2, 4, 6, -1, -1, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1,
                                        -1, 2, 4, 6, -1, -1, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1);
    v = _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi16(0x3FF)), mul);
    return _mm256_or_si256(_mm256_shuffle_epi8(v, lo), _mm256_shuffle_epi8(v, hi));
}

inline __m128i Low(__m256i v) { return _mm256_castsi256_si128(v); }
inline __m128i High(__m256i v) { return _mm256_extracti128_si256(v, 1); }

// The packed halves of v at p and p + 10 (16 packed symbols); Exact: the
// second store writes only its ten bytes.
template <bool Exact> inline void Store20(uint8_t* p, __m256i v)
{
    Store10<false>(p, Low(v));
    Store10<Exact>(p + 10, High(v));
}

// The kernel's result after the upper halves are cleared.
inline int Done(int result)
{
    _mm256_zeroupper();
    return result;
}

// Per plane, `symbols` a step while more than `threshold` are left.
template <class F>
int PerPlane(const PxCnvInOut& io, int symbols, int threshold, int inBytes, int outBytes, F step,
             int (*body)(const PxCnvInOut&))
{
    Moved in[3] = {}, out[3] = {};
    for (int k = 0; k < NumIn(io); ++k)
    {
        const uint8_t* p = InL(io, k);
        uint8_t* q = OutL(io, k);
        const int steps = Steps(InN(io, k), threshold, symbols);
        for (int j = 0; j < steps; ++j)
            step(p + j * inBytes, q + j * outBytes);
        in[k] = {symbols * steps, inBytes * steps};
        out[k] = {symbols * steps, outBytes * steps};
    }
    return Done(body(RestPerPlane(io, in, out)));
}

// 24 packed symbols (30 bytes; 31 read) as eight V210 words: each half as
// the 128-bit step, its upper 64-bit lane shifted by 4 bits.
inline void Uyvy10ToV210x8(const uint8_t* in, uint8_t* out)
{
    const __m256i halves = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 7, 8, 9, 10, 11, 12, 13, 14,
                                            0, 1, 2, 3, 4, 5, 6, 7, 7, 8, 9, 10, 11, 12, 13, 14);
    const __m256i lanes = _mm256_srlv_epi64(_mm256_shuffle_epi8(Load2(in, in + 15), halves), _mm256_setr_epi64x(0, 4, 0, 4));
    const __m256i words = _mm256_or_si256(_mm256_and_si256(lanes, _mm256_set1_epi64x(0x3FFFFFFF)),
                                          _mm256_and_si256(_mm256_slli_epi64(lanes, 2), _mm256_set1_epi64x(0x3FFFFFFF00000000LL)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), words);
}

// The Y Y Y Y C C C C orders of the planar forms (as in the SSSE3 kernels).
constexpr Sel10 kYCbCr = MakeSel10(1, 3, 5, 7, 0, 4, 2, 6);
constexpr Sel10 kYC = MakeSel10(1, 3, 5, 7, 0, 2, 4, 6);

} // namespace

//-----------------------------------------------------------------------------
// Bit widths

// 16 symbols (20 bytes in, 32 out) a step while more than 20 are left.
int Cnv10_16_Avx2(const PxCnvInOut& io)
{
    return PerPlane(
        io, 16, 20, 20, 32,
        [](const uint8_t* p, uint8_t* q) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), Gather10x2(Load2(p, p + 10), kSeq));
        },
        Body_Cnv10_16);
}

// 32 symbols (40 bytes in, 32 out) a step while more than 36 are left; the
// halves hold the groups 0 and 2, 1 and 3, so that the byte pack keeps the
// symbol order.
int Cnv10_8_Avx2(const PxCnvInOut& io)
{
    return PerPlane(
        io, 32, 36, 40, 32,
        [](const uint8_t* p, uint8_t* q) {
            const __m256i a = Gather8x2(Load2(p, p + 20), kSeq), b = Gather8x2(Load2(p + 10, p + 30), kSeq);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), _mm256_packus_epi16(a, b));
        },
        Body_Cnv10_8);
}

// 16 words in, 20 bytes out, while more than 20 are left; words masked to
// 10 bits.
int Cnv16_10_Avx2(const PxCnvInOut& io)
{
    return PerPlane(
        io, 16, 20, 32, 20,
        [](const uint8_t* p, uint8_t* q) {
            Store20<false>(q, Pack16x10(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))));
        },
        Body_Cnv16_10);
}

// 16 bytes in, 20 bytes out, while more than 20 are left.
int Cnv8_10_Avx2(const PxCnvInOut& io)
{
    return PerPlane(
        io, 16, 20, 16, 20,
        [](const uint8_t* p, uint8_t* q) {
            Store20<false>(q, Pack16x10(_mm256_slli_epi16(_mm256_cvtepu8_epi16(Load16B(p)), 2)));
        },
        Body_Cnv8_10);
}

//-----------------------------------------------------------------------------
// Planar and semi-planar 4:2:2 and 4:2:0, the YUYV exchange

// 64 symbols in; 32 Y, 16 Cb, 16 Cr out; while more than 68 are left. The
// halves hold the groups j and j + 4, so each 128-bit half of the luma goes
// to its own place and the chroma comes out in order.
int Uyvy10_Yuv422P10_Avx2(const PxCnvInOut& io)
{
    const uint8_t* in = InL(io, 0);
    uint8_t* y = OutL(io, 0);
    uint8_t* cb = OutL(io, 1);
    uint8_t* cr = OutL(io, 2);
    const int steps = Steps(InN(io), 68, 64);
    RunSteps(steps, [&](int k, auto last) {
        constexpr bool exact = decltype(last)::value;
        const uint8_t* p = in + 80 * k;
        __m256i g[4];
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j)
            g[j] = Gather10x2(Load2(p + 10 * j, p + 40 + 10 * j), kYCbCr);
        uint8_t* py = y + 40 * k;
        // Luma of groups 0, 1 | 4, 5 and of 2, 3 | 6, 7.
        const __m256i y01 = Pack16x10(_mm256_unpacklo_epi64(g[0], g[1]));
        const __m256i y23 = Pack16x10(_mm256_unpacklo_epi64(g[2], g[3]));
        Store10<false>(py, Low(y01));
        Store10<false>(py + 10, Low(y23));
        Store10<false>(py + 20, High(y01));
        Store10<exact>(py + 30, High(y23));
        const __m256i c01 = _mm256_unpackhi_epi32(g[0], g[1]), c23 = _mm256_unpackhi_epi32(g[2], g[3]);
        Store20<exact>(cb + 20 * k, Pack16x10(_mm256_unpacklo_epi64(c01, c23)));
        Store20<exact>(cr + 20 * k, Pack16x10(_mm256_unpackhi_epi64(c01, c23)));
    });
    return Done(Body_Uyvy10_Yuv422P10(
        Rest(io, {{64 * steps, 80 * steps}}, {{32 * steps, 40 * steps}, {16 * steps, 20 * steps}, {16 * steps, 20 * steps}})));
}

// 32 UYVY symbols of the line at p (the halves hold groups 0 and 2, 1 and 3)
// as 16 luma and 16 chroma (Cb Cr ...) in order.
inline void SplitYC(const uint8_t* p, __m256i& y, __m256i& c)
{
    const __m256i a = Gather10x2(Load2(p, p + 20), kYC), b = Gather10x2(Load2(p + 10, p + 30), kYC);
    y = _mm256_unpacklo_epi64(a, b);
    c = _mm256_unpackhi_epi64(a, b);
}

// 32 symbols in; 16 Y and 16 chroma out; while more than 36 are left.
int Uyvy10_Yuv422P2_10_Avx2(const PxCnvInOut& io)
{
    const uint8_t* in = InL(io, 0);
    uint8_t* y = OutL(io, 0);
    uint8_t* c = OutL(io, 1);
    const int steps = Steps(InN(io), 36, 32);
    RunSteps(steps, [&](int k, auto last) {
        constexpr bool exact = decltype(last)::value;
        __m256i yv, cv;
        SplitYC(in + 40 * k, yv, cv);
        Store20<exact>(y + 20 * k, Pack16x10(yv));
        Store20<exact>(c + 20 * k, Pack16x10(cv));
    });
    return Done(Body_Uyvy10_Yuv422P2_10(
        Rest(io, {{32 * steps, 40 * steps}}, {{16 * steps, 20 * steps}, {16 * steps, 20 * steps}})));
}

// 32 symbols in; 16 Y and 16 chroma words out; while more than 36 are left.
int Uyvy10_Yuv422P2_16_Avx2(const PxCnvInOut& io)
{
    const uint8_t* in = InL(io, 0);
    uint8_t* y = OutL(io, 0);
    uint8_t* c = OutL(io, 1);
    const int steps = Steps(InN(io), 36, 32);
    for (int k = 0; k < steps; ++k)
    {
        __m256i yv, cv;
        SplitYC(in + 40 * k, yv, cv);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + 32 * k), yv);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(c + 32 * k), cv);
    }
    return Done(Body_Uyvy10_Yuv422P2_16(
        Rest(io, {{32 * steps, 40 * steps}}, {{16 * steps, 32 * steps}, {16 * steps, 32 * steps}})));
}

// 32 symbols of each of the two lines in; 16 Y per line and 16 chroma (the
// lines' mean, truncated) out; while more than 36 are left.
int Uyvy10_Yuv420P2_10_Avx2(const PxCnvInOut& io)
{
    const uint8_t* in0 = InL(io, 0, 0);
    const uint8_t* in1 = InL(io, 0, 1);
    uint8_t* y0 = OutL(io, 0, 0);
    uint8_t* y1 = OutL(io, 0, 1);
    uint8_t* c = OutL(io, 1);
    const int steps = Steps(InN(io), 36, 32);
    RunSteps(steps, [&](int k, auto last) {
        constexpr bool exact = decltype(last)::value;
        __m256i ya, ca, yb, cb;
        SplitYC(in0 + 40 * k, ya, ca);
        SplitYC(in1 + 40 * k, yb, cb);
        Store20<exact>(y0 + 20 * k, Pack16x10(ya));
        Store20<exact>(y1 + 20 * k, Pack16x10(yb));
        Store20<exact>(c + 20 * k, Pack16x10(_mm256_srli_epi16(_mm256_add_epi16(ca, cb), 1)));
    });
    return Done(Body_Uyvy10_Yuv420P2_10(
        Rest(io, {{32 * steps, 40 * steps}}, {{16 * steps, 20 * steps}, {16 * steps, 20 * steps}})));
}

// 24 symbols (two halves of 15 bytes, 16 loaded and stored 15 apart) a step
// while more than 25 of the whole pairs are left: the 128-bit exchange in
// each half (an odd last symbol stays as it was).
int Yuyv10_Uyvy10_Avx2(const PxCnvInOut& io)
{
    const uint8_t* in = InL(io, 0);
    uint8_t* out = OutL(io, 0);
    const int steps = Steps(InN(io) / 2 * 2, 25, 24);
    const __m256i halves = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 7, 8, 9, 10, 11, 12, 13, 14,
                                            0, 1, 2, 3, 4, 5, 6, 7, 7, 8, 9, 10, 11, 12, 13, 14);
    const __m256i low = _mm256_set1_epi64x(0x3FF003FF003FFLL);
    for (int k = 0; k < steps; ++k)
    {
        const uint8_t* p = in + 30 * k;
        // Per half: the line bits 0-59 and 60-119 in its two 64-bit lanes.
        const __m256i h = _mm256_shuffle_epi8(Load2(p, p + 15), halves);
        const __m256i q = _mm256_blend_epi32(_mm256_srli_epi64(h, 4), h, 0x33);
        const __m256i s = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi64(q, 10), low),
                                          _mm256_slli_epi64(_mm256_and_si256(q, low), 10));
        const __m256i first = _mm256_or_si256(s, _mm256_srli_si256(_mm256_slli_epi64(s, 60), 8));
        const __m256i bytes = _mm256_blend_epi32(_mm256_srli_epi64(s, 4), first, 0x33);
        Store16B(out + 30 * k, Low(bytes));
        Store16B(out + 30 * k + 15, High(bytes));
    }
    return Done(Body_Yuyv10_Uyvy10(Rest(io, {{24 * steps, 30 * steps}}, {{24 * steps, 30 * steps}})));
}

//-----------------------------------------------------------------------------
// Colour, V210

// 32 UYVY symbols (16 pixels) in, 48 BGR symbols out, while more than 36
// are left: the fixed-point formula on 16 lanes. The halves hold the
// groups 0 and 2, 1 and 3; each half's eight pixels are packed into two
// runs of 15 bytes.
int Uyvy10_Rgb10_Avx2(const PxCnvInOut& io)
{
    const __m256i kY = _mm256_set1_epi16(io.m_ToRgbFix[0]), kRV = _mm256_set1_epi16(io.m_ToRgbFix[1]);
    const __m256i oR = _mm256_set1_epi16(io.m_ToRgbFix[2]), kGU = _mm256_set1_epi16(io.m_ToRgbFix[3]);
    const __m256i kGV = _mm256_set1_epi16(io.m_ToRgbFix[4]), oG = _mm256_set1_epi16(io.m_ToRgbFix[5]);
    const __m256i kBU = _mm256_set1_epi16(io.m_ToRgbFix[6]), oB = _mm256_set1_epi16(io.m_ToRgbFix[7]);
    static constexpr Sel10 kLuma = MakeSel10(1, 3, 5, 7, -1, -1, -1, -1);
    const __m256i cbShuf = _mm256_setr_epi8(0, 1, 0, 1, 5, 6, 5, 6, -1, -1, -1, -1, -1, -1, -1, -1,
                                            0, 1, 0, 1, 5, 6, 5, 6, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i crShuf = _mm256_setr_epi8(2, 3, 2, 3, 7, 8, 7, 8, -1, -1, -1, -1, -1, -1, -1, -1,
                                            2, 3, 2, 3, 7, 8, 7, 8, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi16(1023);
    auto clip = [&](__m256i v) { return _mm256_min_epi16(_mm256_max_epi16(_mm256_srai_epi16(v, 1), zero), top); };
    const __m256i k1024 = _mm256_setr_epi16(1, 1024, 1, 1024, 1, 1024, 1, 1024, 1, 1024, 1, 1024, 1, 1024, 1, 1024);
    const __m256i lowWord = _mm256_set1_epi64x(0x3FFFFFFF), highWord = _mm256_set1_epi64x(0x0FFFFFFFC0000000LL);
    const __m256i spread0 = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1,
                                             0, 1, 2, 3, 4, 5, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i spread1 = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, 8, 9, 10, 11, 12, 13, 14, 15, -1,
                                             -1, -1, -1, -1, -1, -1, -1, 8, 9, 10, 11, 12, 13, 14, 15, -1);
    // Four pixels' 30-bit words to their 15 bytes in each half.
    auto bytes = [&](__m256i p) {
        const __m256i q = _mm256_or_si256(_mm256_and_si256(p, lowWord), _mm256_and_si256(_mm256_srli_epi64(p, 2), highWord));
        return _mm256_or_si256(_mm256_shuffle_epi8(q, spread0), _mm256_shuffle_epi8(_mm256_slli_epi64(q, 4), spread1));
    };
    const uint8_t* in = InL(io, 0);
    uint8_t* out = OutL(io, 0);
    const int steps = Steps(InN(io), 36, 32);
    for (int k = 0; k < steps; ++k)
    {
        const uint8_t* p = in + 40 * k;
        const __m256i a = Load2(p, p + 20), c = Load2(p + 10, p + 30);
        const __m256i y = _mm256_unpacklo_epi64(GatherScaled2<2>(a, kLuma), GatherScaled2<2>(c, kLuma));
        const __m256i cb = _mm256_slli_epi16(
            _mm256_and_si256(_mm256_unpacklo_epi64(_mm256_shuffle_epi8(a, cbShuf), _mm256_shuffle_epi8(c, cbShuf)),
                             _mm256_set1_epi16(0x3FF)),
            4);
        const __m256i cr = _mm256_and_si256(_mm256_unpacklo_epi64(_mm256_shuffle_epi8(a, crShuf), _mm256_shuffle_epi8(c, crShuf)),
                                            _mm256_set1_epi16(0x3FF0));
        const __m256i yp = _mm256_mulhi_epu16(y, kY);
        const __m256i r = clip(_mm256_add_epi16(yp, _mm256_add_epi16(_mm256_mulhi_epi16(cr, kRV), oR)));
        const __m256i g = clip(_mm256_add_epi16(
            yp, _mm256_add_epi16(_mm256_add_epi16(_mm256_mulhi_epi16(cb, kGU), _mm256_mulhi_epi16(cr, kGV)), oG)));
        const __m256i b = clip(_mm256_add_epi16(yp, _mm256_add_epi16(_mm256_mulhi_epi16(cb, kBU), oB)));
        // B + 1024 G | R << 20 per pixel: pixels 0-3 | 8-11 and 4-7 | 12-15.
        const __m256i p0 = _mm256_or_si256(_mm256_madd_epi16(_mm256_unpacklo_epi16(b, g), k1024),
                                           _mm256_slli_epi32(_mm256_unpacklo_epi16(r, zero), 20));
        const __m256i p1 = _mm256_or_si256(_mm256_madd_epi16(_mm256_unpackhi_epi16(b, g), k1024),
                                           _mm256_slli_epi32(_mm256_unpackhi_epi16(r, zero), 20));
        const __m256i b0 = bytes(p0), b1 = bytes(p1);
        uint8_t* q = out + 60 * k;
        Store16B(q, Low(b0));
        Store16B(q + 15, Low(b1));
        Store16B(q + 30, High(b0));
        Store16B(q + 45, High(b1));
    }
    return Done(Body_Uyvy10_Rgb10_Fix(Rest(io, {{32 * steps, 40 * steps}}, {{48 * steps, 60 * steps}})));
}

// 24 symbols a step while more than 28 are left (the second load of a step
// ends one byte after its symbols), then 12 a step while more than 16 are
// left, then the rest of the line.
int Uyvy10_V210_Avx2(const PxCnvInOut& io)
{
    const uint8_t* in = io.m_InPlanes[0].m_Lines[0];
    uint8_t* out = io.m_OutPlanes[0].m_Lines[0];
    const int n = io.m_InPlanes[0].m_NumSymbols;
    const int wide = Steps(n, 28, 24), narrow = Steps(n - 24 * wide, 16, 12);
    for (int k = 0; k < wide; ++k, in += 30, out += 32)
        Uyvy10ToV210x8(in, out);
    for (int k = 0; k < narrow; ++k, in += 15, out += 16)
        Uyvy10ToV210Step(in, out);
    const int done = 24 * wide + 12 * narrow;
    return Done(Body_Uyvy10_V210(Rest(io, {{done, done / 4 * 5}}, {{done, done / 3 * 4}})));
}

namespace {

// The whole steps of a V210 line of n symbols into out: eight words (24
// symbols) a step, each half as V210ToUyvy10Step stored 15 bytes apart
// (the zero byte after a step's 30 bytes is written again by the next
// one; the last step writes its 30 bytes only), then one step of four words
// (12 symbols, 15 bytes) where that many are left. The symbols done.
int V210ToUyvy10Steps(const uint8_t* in, uint8_t* out, int n)
{
    const int wide = n / 24;
    const bool narrow = n - 24 * wide >= 12;
    const __m256i word = _mm256_set1_epi32(0x3FFFFFFF);
    const __m256i lowWord = _mm256_set1_epi64x(0x3FFFFFFF), highWord = _mm256_set1_epi64x(0x0FFFFFFFC0000000LL);
    // The 24 symbols of eight words: 15 line bytes in each half.
    auto step = [&](const uint8_t* p) {
        const __m256i w = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), word);
        // two words a lane as 60 bits, then each half's 120 line bits
        const __m256i q = _mm256_or_si256(_mm256_and_si256(w, lowWord), _mm256_and_si256(_mm256_srli_epi64(w, 2), highWord));
        const __m256i low = _mm256_or_si256(q, _mm256_srli_si256(_mm256_slli_epi64(q, 60), 8));
        const __m256i high = _mm256_srli_epi64(_mm256_srli_si256(q, 8), 4);
        return _mm256_unpacklo_epi64(low, high);
    };
    // Steps with a step after them, then the last.
    const int open = narrow ? wide : std::max(wide - 1, 0);
    int k = 0;
    for (; k + 2 <= open; k += 2, in += 64, out += 60)
    {
        _mm_prefetch(reinterpret_cast<const char*>(in) + 1024, _MM_HINT_T0);
        const __m256i a = step(in), b = step(in + 32);
        Store16B(out, Low(a));
        Store16B(out + 15, High(a));
        Store16B(out + 30, Low(b));
        Store16B(out + 45, High(b));
    }
    for (; k < open; ++k, in += 32, out += 30)
    {
        const __m256i line = step(in);
        Store16B(out, Low(line));
        Store16B(out + 15, High(line));
    }
    if (open < wide)
    {
        const __m256i line = step(in);
        Store16B(out, Low(line));
        Store15(out + 15, High(line));
    }
    else if (narrow)
        Store15(out, V210ToUyvy10Bytes(in));
    return 24 * wide + (narrow ? 12 : 0);
}

} // namespace

// The steps above, then the rest of the line through the scalar body; a
// line of whole steps (every line of the video standards) needs no scalar
// part.
int V210_Uyvy10_Avx2(const PxCnvInOut& io)
{
    const uint8_t* in = io.m_InPlanes[0].m_Lines[0];
    uint8_t* out = io.m_OutPlanes[0].m_Lines[0];
    const int n = io.m_InPlanes[0].m_NumSymbols;
    const int done = V210ToUyvy10Steps(in, out, n);
    if (done == n)
        return Done(0);
    return Done(Body_V210_Uyvy10(Rest(io, {{done, done / 3 * 4}}, {{done, done / 4 * 5}})));
}

} // namespace PixelConversions
