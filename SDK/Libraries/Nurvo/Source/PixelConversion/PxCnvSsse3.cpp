// SSSE3 kernels. Compiled with -mssse3; chosen at run time only on
// processors that have SSSE3. Each kernel runs its vector steps over the
// line and hands the rest to the scalar body of its entry (Rest); the last
// step of a line loads and stores only the bytes of the line.
#include "PixelConversion/PxSimd128.h"

namespace PixelConversions {

namespace {

// The planes' lines of a step k.
inline const uint8_t* At(const uint8_t* line, int k, int bytes) { return line + k * bytes; }
inline uint8_t* At(uint8_t* line, int k, int bytes) { return line + k * bytes; }

// Four pixel pairs (two 10-byte groups) as Y0 Y1 Y2 Y3 and the chroma in
// the orders the planar forms need.
constexpr Sel10 kYCbCr = MakeSel10(1, 3, 5, 7, 0, 4, 2, 6);  // Y Y Y Y Cb Cb Cr Cr
constexpr Sel10 kYC = MakeSel10(1, 3, 5, 7, 0, 2, 4, 6);     // Y Y Y Y Cb Cr Cb Cr
constexpr Sel10 kSwap = MakeSel10(1, 0, 3, 2, 5, 4, 7, 6);   // the symbols of each pair exchanged
constexpr Sel10 kLuma = MakeSel10(1, 3, 5, 7, -1, -1, -1, -1);

// The four groups of 10 bytes at in, each gathered by s: 10-bit values,
// or (Eight) their upper 8 bits.
template <bool Eight> inline void Gather4(const uint8_t* in, const Sel10& s, __m128i (&r)[4])
{
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j)
        r[j] = Eight ? Gather8(Load16B(in + 10 * j), s) : Gather10(Load16B(in + 10 * j), s);
}

// 16 UYVY symbols from eight chroma (Cb Cr ...) and eight luma lanes (10
// bits), stored as two groups of 10 bytes 10 apart.
inline void StoreUyvy16(uint8_t* q, __m128i c, __m128i y)
{
    Store16B(q, Pack8x10(_mm_unpacklo_epi16(c, y)));
    Store16B(q + 10, Pack8x10(_mm_unpackhi_epi16(c, y)));
}

// The same from 16 bytes of 8-bit symbols in UYVY order.
inline void StoreUyvy16From8(uint8_t* q, __m128i s)
{
    const __m128i zero = _mm_setzero_si128();
    Store16B(q, Pack8x8To10(_mm_unpacklo_epi8(s, zero)));
    Store16B(q + 10, Pack8x8To10(_mm_unpackhi_epi8(s, zero)));
}

// The low bytes of eight 16-bit lanes.
inline __m128i LowBytes(__m128i v) { return _mm_packus_epi16(v, v); }

// The 32-bit lanes 0 and 2 (or 1 and 3) of a, then those of b.
inline __m128i EvenDwords(__m128i a, __m128i b)
{
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
}
inline __m128i OddDwords(__m128i a, __m128i b)
{
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
}

} // namespace

//-----------------------------------------------------------------------------
// Blanking, bit widths, copy

// At phase 0 (and at phase 2 after one pair) one 16-byte store of the
// pattern per 8 symbols while more than 13 are left; the rest, and whole
// lines from phases 1 and 3, through the scalar body.
int Blank_Uyvy10_Ssse3(const PxCnvInOut& io)
{
    const int phase = io.m_Phase, n = io.m_OutPlanes[0].m_NumSymbols;
    if ((phase != 0 && phase != 2) || n < 2)
        return Body_Blank_Uyvy10(io);
    uint8_t* out = OutL(io, 0);
    int left = n / 2 * 2;
    if (phase == 2)
    {
        WrPtr10Exact wr(out, 2);
        wr.Write(512);
        wr.Write(64);
        out = wr.m_Cur;
        left -= 2;
    }
    const __m128i pattern = _mm_setr_epi8(0x00, 0x02, 0x01, 0x20, 0x10, 0x00, 0x02, 0x01, 0x20, 0x10, 0x00, 0x02,
                                          0x01, 0x20, 0x10, 0x00);
    const int steps = Steps(left, 13, 8);
    for (int k = 0; k < steps; ++k)
        Store16B(out + 10 * k, pattern);
    PxCnvInOut rest = io;
    rest.m_Phase = 0;
    rest.m_OutPlanes[0].m_Lines[0] = out + 10 * steps;
    rest.m_OutPlanes[0].m_NumSymbols = left - 8 * steps;
    Body_Blank_Uyvy10(rest);
    return (phase + 2 * (n / 2)) % 4;
}

// Per plane, 8 symbols a step while more than 12 are left.
template <class F> int PerPlane(const PxCnvInOut& io, int inBytes, int outBytes, F step, int (*body)(const PxCnvInOut&))
{
    Moved in[3] = {}, out[3] = {};
    for (int k = 0; k < NumIn(io); ++k)
    {
        const uint8_t* p = InL(io, k);
        uint8_t* q = OutL(io, k);
        const int steps = Steps(InN(io, k), 12, 8);
        for (int j = 0; j < steps; ++j)
            step(p + j * inBytes, q + j * outBytes);
        in[k] = {8 * steps, inBytes * steps};
        out[k] = {8 * steps, outBytes * steps};
    }
    return body(RestPerPlane(io, in, out));
}

int Cnv10_16_Ssse3(const PxCnvInOut& io)
{
    return PerPlane(io, 10, 16, [](const uint8_t* p, uint8_t* q) { Store16B(q, Unpack8x10(p)); },
                    Body_Cnv10_16);
}

int Cnv10_8_Ssse3(const PxCnvInOut& io)
{
    return PerPlane(
        io, 10, 8,
        [](const uint8_t* p, uint8_t* q) { _mm_storel_epi64(reinterpret_cast<__m128i*>(q), LowBytes(Gather8(Load16B(p), kSeq))); },
        Body_Cnv10_8);
}

// Words masked to 10 bits (Pack8x10).
int Cnv16_10_Ssse3(const PxCnvInOut& io)
{
    return PerPlane(io, 16, 10, [](const uint8_t* p, uint8_t* q) { Store16B(q, Pack8x10(Load16B(p))); },
                    Body_Cnv16_10);
}

int Cnv8_10_Ssse3(const PxCnvInOut& io)
{
    return PerPlane(
        io, 8, 10,
        [](const uint8_t* p, uint8_t* q) {
            const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
            Store16B(q, Pack8x8To10(_mm_unpacklo_epi8(b, _mm_setzero_si128())));
        },
        Body_Cnv8_10);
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

//-----------------------------------------------------------------------------
// Luma

// 16 symbols in, 8 luma out, while more than 20 are left.
int Uyvy10_Y10_Ssse3(const PxCnvInOut& io)
{
    const uint8_t* in = InL(io, 0);
    uint8_t* out = OutL(io, 0);
    const int steps = Steps(InN(io), 20, 16);
    RunSteps(steps, [&](int k, auto last) {
        const uint8_t* p = At(in, k, 20);
        const __m128i y = _mm_unpacklo_epi64(Gather10(Load16B(p), kLuma), Gather10(Load16B(p + 10), kLuma));
        Store10<decltype(last)::value>(At(out, k, 10), Pack8x10(y));
    });
    return Body_Uyvy10_Y10(Rest(io, {{16 * steps, 20 * steps}}, {{8 * steps, 10 * steps}}));
}

// 8 luma in, 16 symbols out (chroma 512), while more than 12 are left.
int Y10_Uyvy10_Ssse3(const PxCnvInOut& io)
{
    const uint8_t* in = InL(io, 0);
    uint8_t* out = OutL(io, 0);
    const int steps = Steps(InN(io), 12, 8);
    const __m128i c = _mm_set1_epi16(512);
    for (int k = 0; k < steps; ++k)
    {
        StoreUyvy16(At(out, k, 20), c, Unpack8x10(At(in, k, 10)));
    }
    return Body_Y10_Uyvy10(Rest(io, {{8 * steps, 10 * steps}}, {{16 * steps, 20 * steps}}));
}

//-----------------------------------------------------------------------------
// Planar and semi-planar 4:2:2 and 4:2:0, 10 and 16 bits

// Eight 10-bit lanes at p: packed into 10 bytes, or (Words) as 16-bit
// words.
template <bool Words, bool Exact> inline void Put8(uint8_t* p, __m128i v)
{
    if (Words)
        Store16B(p, v);
    else
        Store10<Exact>(p, Pack8x10(v));
}

// Eight symbols at p: packed 10-bit, or (Words) 16-bit words (masked to 10
// bits when packed again).
template <bool Words> inline __m128i Get8(const uint8_t* p) { return Words ? Load16B(p) : Unpack8x10(p); }

// 32 symbols in; 16 Y, 8 Cb, 8 Cr out, packed or (Words) 16-bit; while more
// than 36 are left.
template <bool Words> int UyvyTo422PSteps(const PxCnvInOut& io, int (*body)(const PxCnvInOut&))
{
    const int w = Words ? 16 : 10;  // bytes of 8 output symbols
    const uint8_t* in = InL(io, 0);
    uint8_t* y = OutL(io, 0);
    uint8_t* cb = OutL(io, 1);
    uint8_t* cr = OutL(io, 2);
    const int steps = Steps(InN(io), 36, 32);
    RunSteps(steps, [&](int k, auto last) {
        constexpr bool exact = decltype(last)::value;
        __m128i r[4];
        Gather4<false>(At(in, k, 40), kYCbCr, r);
        const __m128i c01 = _mm_unpackhi_epi32(r[0], r[1]), c23 = _mm_unpackhi_epi32(r[2], r[3]);
        Put8<Words, false>(At(y, k, 2 * w), _mm_unpacklo_epi64(r[0], r[1]));
        Put8<Words, exact>(At(y, k, 2 * w) + w, _mm_unpacklo_epi64(r[2], r[3]));
        Put8<Words, exact>(At(cb, k, w), _mm_unpacklo_epi64(c01, c23));
        Put8<Words, exact>(At(cr, k, w), _mm_unpackhi_epi64(c01, c23));
    });
    return body(Rest(io, {{32 * steps, 40 * steps}}, {{16 * steps, 2 * w * steps}, {8 * steps, w * steps}, {8 * steps, w * steps}}));
}

int Uyvy10_Yuv422P10_Ssse3(const PxCnvInOut& io) { return UyvyTo422PSteps<false>(io, Body_Uyvy10_Yuv422P10); }
int Uyvy10_Yuv422P16_Ssse3(const PxCnvInOut& io) { return UyvyTo422PSteps<true>(io, Body_Uyvy10_Yuv422P16); }

// 16 symbols in; 8 Y and 8 chroma out, packed or (Words) 16-bit; while more
// than 20 are left.
template <bool Words> int UyvyTo422P2Steps(const PxCnvInOut& io, int (*body)(const PxCnvInOut&))
{
    const int w = Words ? 16 : 10;
    const uint8_t* in = InL(io, 0);
    uint8_t* y = OutL(io, 0);
    uint8_t* c = OutL(io, 1);
    const int steps = Steps(InN(io), 20, 16);
    RunSteps(steps, [&](int k, auto last) {
        constexpr bool exact = decltype(last)::value;
        const uint8_t* p = At(in, k, 20);
        const __m128i a = Gather10(Load16B(p), kYC), b = Gather10(Load16B(p + 10), kYC);
        Put8<Words, exact>(At(y, k, w), _mm_unpacklo_epi64(a, b));
        Put8<Words, exact>(At(c, k, w), _mm_unpackhi_epi64(a, b));
    });
    return body(Rest(io, {{16 * steps, 20 * steps}}, {{8 * steps, w * steps}, {8 * steps, w * steps}}));
}

int Uyvy10_Yuv422P2_10_Ssse3(const PxCnvInOut& io) { return UyvyTo422P2Steps<false>(io, Body_Uyvy10_Yuv422P2_10); }
int Uyvy10_Yuv422P2_16_Ssse3(const PxCnvInOut& io) { return UyvyTo422P2Steps<true>(io, Body_Uyvy10_Yuv422P2_16); }

// 8 Y and 8 chroma in, packed or (Words) 16-bit; 16 symbols out; while more
// than 12 luma are left.
template <bool Words> int P422P2ToUyvySteps(const PxCnvInOut& io, int (*body)(const PxCnvInOut&))
{
    const int w = Words ? 16 : 10;
    const uint8_t* y = InL(io, 0);
    const uint8_t* c = InL(io, 1);
    uint8_t* out = OutL(io, 0);
    const int steps = Steps(InN(io), 12, 8);
    for (int k = 0; k < steps; ++k)
        StoreUyvy16(At(out, k, 20), Get8<Words>(At(c, k, w)), Get8<Words>(At(y, k, w)));
    return body(Rest(io, {{8 * steps, w * steps}, {8 * steps, w * steps}}, {{16 * steps, 20 * steps}}));
}

int Yuv422P2_10_Uyvy10_Ssse3(const PxCnvInOut& io) { return P422P2ToUyvySteps<false>(io, Body_Yuv422P2_10_Uyvy10); }
int Yuv422P2_16_Uyvy10_Ssse3(const PxCnvInOut& io) { return P422P2ToUyvySteps<true>(io, Body_Yuv422P2_16_Uyvy10); }

// 16 Y, 8 Cb, 8 Cr in; 32 symbols out; while more than 20 luma are left.
int Yuv422P10_Uyvy10_Ssse3(const PxCnvInOut& io)
{
    const uint8_t* y = InL(io, 0);
    const uint8_t* cb = InL(io, 1);
    const uint8_t* cr = InL(io, 2);
    uint8_t* out = OutL(io, 0);
    const int steps = Steps(InN(io), 20, 16);
    RunSteps(steps, [&](int k, auto last) {
        constexpr bool exact = decltype(last)::value;
        const uint8_t* py = At(y, k, 20);
        const __m128i y0 = Unpack8x10(py), y1 = Unpack8x10(py + 10);
        const __m128i u = Gather10(Load10<exact>(At(cb, k, 10)), kSeq), v = Gather10(Load10<exact>(At(cr, k, 10)), kSeq);
        const __m128i c0 = _mm_unpacklo_epi16(u, v), c1 = _mm_unpackhi_epi16(u, v);
        StoreUyvy16(At(out, k, 40), c0, y0);
        StoreUyvy16(At(out, k, 40) + 20, c1, y1);
    });
    return Body_Yuv422P10_Uyvy10(
        Rest(io, {{16 * steps, 20 * steps}, {8 * steps, 10 * steps}, {8 * steps, 10 * steps}}, {{32 * steps, 40 * steps}}));
}

// 16 symbols of each of the two lines in; 8 Y per line and 8 chroma (the
// two lines' mean, truncated) out; while more than 20 are left.
int Uyvy10_Yuv420P2_10_Ssse3(const PxCnvInOut& io)
{
    const uint8_t* in0 = InL(io, 0, 0);
    const uint8_t* in1 = InL(io, 0, 1);
    uint8_t* y0 = OutL(io, 0, 0);
    uint8_t* y1 = OutL(io, 0, 1);
    uint8_t* c = OutL(io, 1);
    const int steps = Steps(InN(io), 20, 16);
    RunSteps(steps, [&](int k, auto last) {
        constexpr bool exact = decltype(last)::value;
        const uint8_t* p = At(in0, k, 20);
        const uint8_t* q = At(in1, k, 20);
        const __m128i a0 = Gather10(Load16B(p), kYC), a1 = Gather10(Load16B(p + 10), kYC);
        const __m128i b0 = Gather10(Load16B(q), kYC), b1 = Gather10(Load16B(q + 10), kYC);
        Store10<exact>(At(y0, k, 10), Pack8x10(_mm_unpacklo_epi64(a0, a1)));
        Store10<exact>(At(y1, k, 10), Pack8x10(_mm_unpacklo_epi64(b0, b1)));
        const __m128i sum = _mm_add_epi16(_mm_unpackhi_epi64(a0, a1), _mm_unpackhi_epi64(b0, b1));
        Store10<exact>(At(c, k, 10), Pack8x10(_mm_srli_epi16(sum, 1)));
    });
    return Body_Uyvy10_Yuv420P2_10(
        Rest(io, {{16 * steps, 20 * steps}}, {{8 * steps, 10 * steps}, {8 * steps, 10 * steps}}));
}

// 8 Y of each line and 8 chroma in; 16 symbols of each line out; while
// more than 12 luma are left.
int Yuv420P2_10_Uyvy10_Ssse3(const PxCnvInOut& io)
{
    const uint8_t* ya = InL(io, 0, 0);
    const uint8_t* yb = InL(io, 0, 1);
    const uint8_t* c = InL(io, 1);
    uint8_t* outA = OutL(io, 0, 0);
    uint8_t* outB = OutL(io, 0, 1);
    const int steps = Steps(InN(io), 12, 8);
    for (int k = 0; k < steps; ++k)
    {
        const __m128i cv = Unpack8x10(At(c, k, 10));
        StoreUyvy16(At(outA, k, 20), cv, Unpack8x10(At(ya, k, 10)));
        StoreUyvy16(At(outB, k, 20), cv, Unpack8x10(At(yb, k, 10)));
    }
    return Body_Yuv420P2_10_Uyvy10(
        Rest(io, {{8 * steps, 10 * steps}, {8 * steps, 10 * steps}}, {{16 * steps, 20 * steps}}));
}

//-----------------------------------------------------------------------------
// The YUYV exchange

// The two symbols of each of the six pairs of 15 bytes exchanged; byte 15
// of the result is 0.
inline __m128i SwapPairs12(__m128i x)
{
    // The line bits 0-59 and 60-119 in the two 64-bit lanes.
    const __m128i h = _mm_shuffle_epi8(x, _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 7, 8, 9, 10, 11, 12, 13, 14));
    const __m128i q = _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(_mm_srli_epi64(h, 4)), _mm_castsi128_pd(h)));
    // Each 20-bit pair a | b << 10 becomes b | a << 10.
    const __m128i low = _mm_set1_epi64x(0x3FF003FF003FFLL);
    const __m128i s = _mm_or_si128(_mm_and_si128(_mm_srli_epi64(q, 10), low), _mm_slli_epi64(_mm_and_si128(q, low), 10));
    // Back to 15 bytes: lane 0 with the lowest 4 bits of lane 1 above it,
    // then lane 1 from its bit 4 on.
    const __m128i first = _mm_or_si128(s, _mm_srli_si128(_mm_slli_epi64(s, 60), 8));
    return _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(_mm_srli_epi64(s, 4)), _mm_castsi128_pd(first)));
}

// 12 symbols (15 bytes; 16 loaded and stored) a step while more than 12
// of the whole pairs are left, the next step 15 bytes on (an odd last
// symbol stays as it was).
int Yuyv10_Uyvy10_Ssse3(const PxCnvInOut& io)
{
    const uint8_t* in = InL(io, 0);
    uint8_t* out = OutL(io, 0);
    const int steps = Steps(InN(io) / 2 * 2, 12, 12);
    for (int k = 0; k < steps; ++k)
        Store16B(At(out, k, 15), SwapPairs12(Load16B(At(in, k, 15))));
    return Body_Yuyv10_Uyvy10(Rest(io, {{12 * steps, 15 * steps}}, {{12 * steps, 15 * steps}}));
}

//-----------------------------------------------------------------------------
// 8-bit planar, semi-planar and YUYV forms; 16-bit YUYV and planar input

// 32 symbols in; 16 Y, 8 Cb, 8 Cr bytes out; while more than 36 are left.
int Uyvy10_Yuv422P8_Ssse3(const PxCnvInOut& io)
{
    const uint8_t* in = InL(io, 0);
    uint8_t* y = OutL(io, 0);
    uint8_t* cb = OutL(io, 1);
    uint8_t* cr = OutL(io, 2);
    const int steps = Steps(InN(io), 36, 32);
    // Cb Cb Cr Cr of each 32-bit lane to eight Cb, then eight Cr.
    const __m128i split = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
    for (int k = 0; k < steps; ++k)
    {
        __m128i r[4];
        Gather4<true>(At(in, k, 40), kYCbCr, r);
        // Bytes Y0-3 Cb Cb Cr Cr of each group pair.
        const __m128i p01 = _mm_packus_epi16(r[0], r[1]), p23 = _mm_packus_epi16(r[2], r[3]);
        Store16B(At(y, k, 16), EvenDwords(p01, p23));
        const __m128i c = _mm_shuffle_epi8(OddDwords(p01, p23), split);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(At(cb, k, 8)), c);
        _mm_storeh_pi(reinterpret_cast<__m64*>(At(cr, k, 8)), _mm_castsi128_ps(c));
    }
    const int done = 32 * steps;
    return Body_Uyvy10_Yuv422P8(
        Rest(io, {{done, done / 4 * 5}}, {{done / 2, done / 2}, {done / 4, done / 4}, {done / 4, done / 4}}));
}

// 32 symbols in; 16 Y and 16 chroma bytes out; while more than 36 are left.
int Uyvy10_Yuv422P2_8_Ssse3(const PxCnvInOut& io)
{
    const uint8_t* in = InL(io, 0);
    uint8_t* y = OutL(io, 0);
    uint8_t* c = OutL(io, 1);
    const int steps = Steps(InN(io), 36, 32);
    for (int k = 0; k < steps; ++k)
    {
        __m128i r[4];
        Gather4<true>(At(in, k, 40), kYC, r);
        const __m128i p01 = _mm_packus_epi16(r[0], r[1]), p23 = _mm_packus_epi16(r[2], r[3]);
        Store16B(At(y, k, 16), EvenDwords(p01, p23));
        Store16B(At(c, k, 16), OddDwords(p01, p23));
    }
    return Body_Uyvy10_Yuv422P2_8(
        Rest(io, {{32 * steps, 40 * steps}}, {{16 * steps, 16 * steps}, {16 * steps, 16 * steps}}));
}

// 16 symbols in, 16 YUYV bytes out, while more than 20 are left.
int Uyvy10_Yuyv8_Ssse3(const PxCnvInOut& io)
{
    const uint8_t* in = InL(io, 0);
    uint8_t* out = OutL(io, 0);
    const int steps = Steps(InN(io), 20, 16);
#pragma GCC unroll 2
    for (int k = 0; k < steps; ++k)
        Store16B(At(out, k, 16), _mm_packus_epi16(Gather8(Load16B(At(in, k, 20)), kSwap), Gather8(Load16B(At(in, k, 20) + 10), kSwap)));
    return Body_Uyvy10_Yuyv8(Rest(io, {{16 * steps, 20 * steps}}, {{16 * steps, 16 * steps}}));
}

// 8 symbols in, 8 YUYV words out, while more than 12 are left.
int Uyvy10_Yuyv16_Ssse3(const PxCnvInOut& io)
{
    const uint8_t* in = InL(io, 0);
    uint8_t* out = OutL(io, 0);
    const int steps = Steps(InN(io), 12, 8);
    for (int k = 0; k < steps; ++k)
        Store16B(At(out, k, 16), Gather10(Load16B(At(in, k, 10)), kSwap));
    return Body_Uyvy10_Yuyv16(Rest(io, {{8 * steps, 10 * steps}}, {{8 * steps, 16 * steps}}));
}

// 8 Y, 4 Cb, 4 Cr bytes (or, Words, 16-bit words masked to 10 bits) in; 16
// symbols out; while more than 12 luma are left.
template <bool Words> int P422ToUyvySteps(const PxCnvInOut& io, int (*body)(const PxCnvInOut&))
{
    const int w = Words ? 2 : 1;  // bytes a symbol
    const uint8_t* y = InL(io, 0);
    const uint8_t* cb = InL(io, 1);
    const uint8_t* cr = InL(io, 2);
    uint8_t* out = OutL(io, 0);
    const int steps = Steps(InN(io), 12, 8);
    for (int k = 0; k < steps; ++k)
    {
        if (Words)
        {
            const __m128i c = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(At(cb, k, 8))),
                                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(At(cr, k, 8))));
            StoreUyvy16(At(out, k, 20), c, Load16B(At(y, k, 16)));
            continue;
        }
        int u, v;
        std::memcpy(&u, At(cb, k, 4), 4);
        std::memcpy(&v, At(cr, k, 4), 4);
        const __m128i c = _mm_unpacklo_epi8(_mm_cvtsi32_si128(u), _mm_cvtsi32_si128(v));
        // Cb0 Y0 Cr0 Y1 ... as bytes.
        StoreUyvy16From8(At(out, k, 20), _mm_unpacklo_epi8(c, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(At(y, k, 8)))));
    }
    return body(Rest(io, {{8 * steps, 8 * w * steps}, {4 * steps, 4 * w * steps}, {4 * steps, 4 * w * steps}},
                     {{16 * steps, 20 * steps}}));
}

int Yuv422P8_Uyvy10_Ssse3(const PxCnvInOut& io) { return P422ToUyvySteps<false>(io, Body_Yuv422P8_Uyvy10); }
int Yuv422P16_Uyvy10_Ssse3(const PxCnvInOut& io) { return P422ToUyvySteps<true>(io, Body_Yuv422P16_Uyvy10); }

// 8 Y and 8 chroma bytes in; 16 symbols out; while more than 12 luma are
// left.
int Yuv422P2_8_Uyvy10_Ssse3(const PxCnvInOut& io)
{
    const uint8_t* y = InL(io, 0);
    const uint8_t* c = InL(io, 1);
    uint8_t* out = OutL(io, 0);
    const int steps = Steps(InN(io), 12, 8);
    for (int k = 0; k < steps; ++k)
        StoreUyvy16From8(At(out, k, 20), _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(At(c, k, 8))),
                                                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(At(y, k, 8)))));
    return Body_Yuv422P2_8_Uyvy10(
        Rest(io, {{8 * steps, 8 * steps}, {8 * steps, 8 * steps}}, {{16 * steps, 20 * steps}}));
}

//-----------------------------------------------------------------------------
// 4K multiplexing and two-sample interleave

namespace {

// Of each group of 8 symbols of the multiplexed line, the symbols of the
// sub-lines 0 to 3 (phases 3, 1, 2, 0), two each: 32-bit lane k holds sub-
// line k's pair.
constexpr Sel10 kByLine = MakeSel10(3, 7, 1, 5, 2, 6, 0, 4);
// The same order for eight 16-bit words.
inline __m128i WordsByLine(__m128i w)
{
    return _mm_shuffle_epi8(w, _mm_setr_epi8(6, 7, 14, 15, 2, 3, 10, 11, 4, 5, 12, 13, 0, 1, 8, 9));
}

// 32 symbols of the multiplexed line, as four registers of kByLine lanes,
// to the eight symbols of each sub-line.
template <bool Exact> inline void StoreSubLines(__m128i (&r)[4], uint8_t* const (&line)[4], int offset)
{
    Transpose32(r);
#pragma GCC unroll 4
    for (int l = 0; l < 4; ++l)
        Store10<Exact>(line[l] + offset, Pack8x10(r[l]));
}

// Step k of a four-line multiplexer: 32 symbols from 8 of each of the input
// lines L0 to L3, in the order L3, L1, L2, L0.
template <bool Exact> inline void Muxed4(const PxCnvInOut& io, int k, __m128i (&o)[4])
{
    __m128i u[4];
#pragma GCC unroll 4
    for (int l = 0; l < 4; ++l)
        u[l] = Gather10(Load10<Exact>(InL(io, 0, l) + 10 * k), kSeq);
    const __m128i a = _mm_unpacklo_epi16(u[3], u[1]), b = _mm_unpacklo_epi16(u[2], u[0]);
    const __m128i c = _mm_unpackhi_epi16(u[3], u[1]), d = _mm_unpackhi_epi16(u[2], u[0]);
    o[0] = _mm_unpacklo_epi32(a, b);
    o[1] = _mm_unpackhi_epi32(a, b);
    o[2] = _mm_unpacklo_epi32(c, d);
    o[3] = _mm_unpackhi_epi32(c, d);
}

// Step k of a two-sample-interleave multiplexer: 16 symbols from 8 of each
// of the input lines A and B, B-high, A-high, B-low, A-low per group of
// four.
template <bool Exact> inline void Muxed2si(const PxCnvInOut& io, int k, __m128i& first, __m128i& second)
{
    const __m128i a = Gather10(Load10<Exact>(InL(io, 0, 0) + 10 * k), kSeq);
    const __m128i b = Gather10(Load10<Exact>(InL(io, 0, 1) + 10 * k), kSeq);
    const __m128i low = _mm_unpacklo_epi16(b, a), high = _mm_unpackhi_epi16(b, a);
    first = _mm_unpacklo_epi32(high, low);
    second = _mm_unpackhi_epi32(high, low);
}

// Step k of a two-sample-interleave demultiplexer: 16 symbols in the kByLine
// lanes of a and b to 8 symbols of each of the two output lines.
template <bool Exact> inline void StoreTwoSampleLines(const PxCnvInOut& io, int k, __m128i a, __m128i b)
{
    Store10<Exact>(OutL(io, 0, 0) + 10 * k, Pack8x10(_mm_unpacklo_epi32(a, b)));
    Store10<Exact>(OutL(io, 0, 1) + 10 * k, Pack8x10(_mm_unpackhi_epi32(a, b)));
}

} // namespace

// 32 input symbols (four loads 10 bytes apart) to 8 symbols of each of the
// four sub-lines, while more than 37 are left; then groups of 8.
int Demux4k_Uyvy10_Ssse3(const PxCnvInOut& io)
{
    const uint8_t* in = InL(io, 0);
    uint8_t* const l[4] = {OutL(io, 0, 0), OutL(io, 0, 1), OutL(io, 0, 2), OutL(io, 0, 3)};
    const int steps = Steps(InN(io), 37, 32);
    RunSteps(steps, [&](int k, auto last) {
        __m128i r[4];
        Gather4<false>(At(in, k, 40), kByLine, r);
        StoreSubLines<decltype(last)::value>(r, l, 10 * k);
    });
    return Body_Demux4k_Uyvy10(Rest(io, {{32 * steps, 40 * steps}}, {{8 * steps, 10 * steps}}));
}

// 32 input words (four loads of 8 words, masked to 10 bits when packed) to
// 8 symbols of each sub-line, while more than 37 are left: a transpose of
// the words by word and quadword unpacks brings each phase together.
int Demux4k_Uyvy16_Uyvy10_Ssse3(const PxCnvInOut& io)
{
    const uint8_t* in = InL(io, 0);
    uint8_t* const l[4] = {OutL(io, 0, 0), OutL(io, 0, 1), OutL(io, 0, 2), OutL(io, 0, 3)};
    const int steps = Steps(InN(io), 37, 32);
    RunSteps(steps, [&](int k, auto last) {
        constexpr bool exact = decltype(last)::value;
        const uint8_t* p = At(in, k, 64);
        const __m128i w0 = Load16B(p), w1 = Load16B(p + 16), w2 = Load16B(p + 32), w3 = Load16B(p + 48);
        const __m128i t0 = _mm_unpacklo_epi16(w0, w1), t1 = _mm_unpackhi_epi16(w0, w1);
        const __m128i t2 = _mm_unpacklo_epi16(w2, w3), t3 = _mm_unpackhi_epi16(w2, w3);
        // Words of phase 0 and 1 (u0, u2), of phase 2 and 3 (u1, u3).
        const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
        const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
        const __m128i phase[4] = {_mm_unpacklo_epi64(u0, u2), _mm_unpackhi_epi64(u0, u2), _mm_unpacklo_epi64(u1, u3),
                                  _mm_unpackhi_epi64(u1, u3)};
#pragma GCC unroll 4
        for (int s = 0; s < 4; ++s)
            Store10<exact>(l[s] + 10 * k, Pack8x10(phase[kPhaseOfLine[s]]));
    });
    return Body_Demux4k_Uyvy16_Uyvy10(Rest(io, {{32 * steps, 64 * steps}}, {{8 * steps, 10 * steps}}));
}

// 16 input symbols (two loads 10 bytes apart, or two loads of 8 words) to
// 8 symbols of each of the two lines (phases 3 and 1 to line 0, phases 2
// and 0 to line 1), while more than 21 are left; then groups of 16.
template <bool Words> int Demux2siSteps(const PxCnvInOut& io, int (*body)(const PxCnvInOut&))
{
    const int w = Words ? 32 : 20;
    const uint8_t* in = InL(io, 0);
    const int steps = Steps(InN(io), 21, 16);
    RunSteps(steps, [&](int k, auto last) {
        const uint8_t* p = At(in, k, w);
        const __m128i a = Words ? WordsByLine(Load16B(p)) : Gather10(Load16B(p), kByLine);
        const __m128i b = Words ? WordsByLine(Load16B(p + 16)) : Gather10(Load16B(p + 10), kByLine);
        StoreTwoSampleLines<decltype(last)::value>(io, k, a, b);
    });
    return body(Rest(io, {{16 * steps, w * steps}}, {{8 * steps, 10 * steps}}));
}

int Demux4k2si_Uyvy10_Ssse3(const PxCnvInOut& io) { return Demux2siSteps<false>(io, Body_Demux4k2si_Uyvy10); }
int Demux4k2si_Uyvy16_Uyvy10_Ssse3(const PxCnvInOut& io) { return Demux2siSteps<true>(io, Body_Demux4k2si_Uyvy16_Uyvy10); }

// 8 symbols of each of the four input lines (one load each) to 32 output
// symbols (four stores 10 bytes apart), while more than 37 output symbols
// are left; then groups of 8.
int Mux4k_Uyvy10_Ssse3(const PxCnvInOut& io)
{
    uint8_t* out = OutL(io, 0);
    const int steps = Steps(io.m_OutPlanes[0].m_NumSymbols, 37, 32);
    RunSteps(steps, [&](int k, auto last) {
        constexpr bool exact = decltype(last)::value;
        __m128i o[4];
        Muxed4<exact>(io, k, o);
        // The last step's last store leaves an incomplete group after it
        // as it was.
        uint8_t* q = At(out, k, 40);
        Store10<false>(q, Pack8x10(o[0]));
        Store10<false>(q + 10, Pack8x10(o[1]));
        Store10<false>(q + 20, Pack8x10(o[2]));
        Store10<exact>(q + 30, Pack8x10(o[3]));
    });
    return Body_Mux4k_Uyvy10(Rest(io, {{8 * steps, 10 * steps}}, {{32 * steps, 40 * steps}}));
}

// The same to 32 words (four 16-byte stores), while more than 31 output
// symbols are left.
int Mux4k_Uyvy10_Uyvy16_Ssse3(const PxCnvInOut& io)
{
    uint8_t* out = OutL(io, 0);
    const int steps = Steps(io.m_OutPlanes[0].m_NumSymbols, 31, 32);
    RunSteps(steps, [&](int k, auto last) {
        __m128i o[4];
        Muxed4<decltype(last)::value>(io, k, o);
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j)
            Store16B(At(out, k, 64) + 16 * j, o[j]);
    });
    return Body_Mux4k_Uyvy10_Uyvy16(Rest(io, {{8 * steps, 10 * steps}}, {{32 * steps, 64 * steps}}));
}

// 8 symbols of each of the two input lines (one load each) to 16 output
// symbols (two stores 10 bytes apart), while more than 21 output symbols
// are left; then groups of 16.
int Mux4k2si_Uyvy10_Ssse3(const PxCnvInOut& io)
{
    uint8_t* out = OutL(io, 0);
    const int steps = Steps(io.m_OutPlanes[0].m_NumSymbols, 21, 16);
    RunSteps(steps, [&](int k, auto last) {
        constexpr bool exact = decltype(last)::value;
        __m128i first, second;
        Muxed2si<exact>(io, k, first, second);
        Store10<false>(At(out, k, 20), Pack8x10(first));
        Store10<exact>(At(out, k, 20) + 10, Pack8x10(second));
    });
    return Body_Mux4k2si_Uyvy10(Rest(io, {{8 * steps, 10 * steps}}, {{16 * steps, 20 * steps}}));
}

// The same to 16 words (two 16-byte stores), while more than 15 output
// symbols are left: the steps are the whole kernel.
int Mux4k2si_Uyvy10_Uyvy16_Ssse3(const PxCnvInOut& io)
{
    uint8_t* out = OutL(io, 0);
    RunSteps(Steps(io.m_OutPlanes[0].m_NumSymbols, 15, 16), [&](int k, auto last) {
        __m128i first, second;
        Muxed2si<decltype(last)::value>(io, k, first, second);
        Store16B(At(out, k, 32), first);
        Store16B(At(out, k, 32) + 16, second);
    });
    return 0;
}

//-----------------------------------------------------------------------------
// Colour

// 16 symbols a step while more than 20 are left, then the rest with the
// same formula.
int Uyvy10_Rgb10_Ssse3(const PxCnvInOut& io)
{
    const Uyvy10ToRgbSteps rgb(io);
    const uint8_t* in = InL(io, 0);
    uint8_t* out = OutL(io, 0);
    const int steps = Steps(InN(io), 20, 16);
    for (int k = 0; k < steps; ++k)
        rgb.Step(At(in, k, 20), At(out, k, 30));
    return Body_Uyvy10_Rgb10_Fix(Rest(io, {{16 * steps, 20 * steps}}, {{24 * steps, 30 * steps}}));
}

// Eight pixels (24 BGR symbols, two loads 15 bytes apart) a step while
// more than 28 symbols are left, in the 16-bit form: t(v, f) = hi(32 v, f);
// the rest pair by pair in the 32-bit form (the scalar body).
namespace {

// B, G, R of the four pixels of 15 bytes.
constexpr Sel10 kB = MakeSel10(0, 3, 6, 9, -1, -1, -1, -1);
constexpr Sel10 kG = MakeSel10(1, 4, 7, 10, -1, -1, -1, -1);
constexpr Sel10 kR = MakeSel10(2, 5, 8, 11, -1, -1, -1, -1);

} // namespace

int Rgb10_Uyvy10_Ssse3(const PxCnvInOut& io)
{
    const int16_t* f = io.m_FromRgbFix;
    // Rows of the first pixel of each pair for Cb (lanes 0-3) and Cr (4-7).
    auto rows = [f](int i) { return _mm_setr_epi16(f[3 + i], f[3 + i], f[3 + i], f[3 + i], f[6 + i], f[6 + i], f[6 + i], f[6 + i]); };
    const __m128i yR = _mm_set1_epi16(f[0]), yG = _mm_set1_epi16(f[1]), yB = _mm_set1_epi16(f[2]);
    const __m128i cR = rows(0), cG = rows(1), cB = rows(2);
    const __m128i even = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 0, 1, 4, 5, 8, 9, 12, 13);
    const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16(1023);
    auto clip = [&](__m128i v) { return _mm_min_epi16(_mm_max_epi16(_mm_srai_epi16(v, 2), zero), top); };
    // Cb0 Cb1 Cb2 Cb3 Cr0 Cr1 Cr2 Cr3 to Cb0 Cr0 Cb1 Cr1 ...
    const __m128i pairs = _mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    const uint8_t* in = InL(io, 0);
    uint8_t* out = OutL(io, 0);
    const int steps = Steps(InN(io), 28, 24);
    RunSteps(steps, [&](int k, auto last) {
        constexpr bool exact = decltype(last)::value;
        const __m128i lo = Load16B(At(in, k, 30)), hi = Load16B(At(in, k, 30) + 15);
        // Each channel of the eight pixels at 32 times its value.
        auto channel = [&](const Sel10& s) { return _mm_unpacklo_epi64(GatherScaled<1>(lo, s), GatherScaled<1>(hi, s)); };
        const __m128i b = channel(kB), g = channel(kG), r = channel(kR);
        const __m128i y = clip(_mm_add_epi16(
            _mm_add_epi16(_mm_add_epi16(_mm_mulhi_epi16(r, yR), _mm_mulhi_epi16(g, yG)), _mm_mulhi_epi16(b, yB)),
            _mm_set1_epi16(259)));
        const __m128i re = _mm_shuffle_epi8(r, even), ge = _mm_shuffle_epi8(g, even), be = _mm_shuffle_epi8(b, even);
        const __m128i c = clip(_mm_add_epi16(
            _mm_add_epi16(_mm_add_epi16(_mm_mulhi_epi16(re, cR), _mm_mulhi_epi16(ge, cG)), _mm_mulhi_epi16(be, cB)),
            _mm_set1_epi16(2051)));
        const __m128i cc = _mm_shuffle_epi8(c, pairs);
        Store10<false>(At(out, k, 20), Pack8x10(_mm_unpacklo_epi16(cc, y)));
        Store10<exact>(At(out, k, 20) + 10, Pack8x10(_mm_unpackhi_epi16(cc, y)));
    });
    return Body_Rgb10_Uyvy10(Rest(io, {{24 * steps, 30 * steps}}, {{16 * steps, 20 * steps}}));
}

//-----------------------------------------------------------------------------
// Downscaling

namespace {

// Each group of 8 symbols as Cb0 Cb1 Y0 Y1 Cr0 Cr1 Y2 Y3.
constexpr Sel10 kScaleOrder = MakeSel10(0, 4, 1, 3, 2, 6, 5, 7);

} // namespace

// Per plane: 16 symbols of each of the two lines in, 8 out, while more than
// 20 are left: the lines added lane by lane, then neighbouring lanes.
int Uyvy10_Scale2_Ssse3(const PxCnvInOut& io)
{
    Moved in[3] = {}, out[3] = {};
    for (int plane = 0; plane < NumIn(io); ++plane)
    {
        const uint8_t* a = InL(io, plane, 0);
        const uint8_t* b = InL(io, plane, 1);
        uint8_t* q = OutL(io, plane);
        const int steps = Steps(InN(io, plane), 20, 16);
        RunSteps(steps, [&](int k, auto last) {
            const uint8_t* p0 = At(a, k, 20);
            const uint8_t* p1 = At(b, k, 20);
            const __m128i s0 = _mm_add_epi16(Gather10(Load16B(p0), kScaleOrder), Gather10(Load16B(p1), kScaleOrder));
            const __m128i s1 = _mm_add_epi16(Gather10(Load16B(p0 + 10), kScaleOrder), Gather10(Load16B(p1 + 10), kScaleOrder));
            Store10<decltype(last)::value>(At(q, k, 10), Pack8x10(_mm_srli_epi16(_mm_hadd_epi16(s0, s1), 2)));
        });
        in[plane] = {16 * steps, 20 * steps};
        out[plane] = {8 * steps, 10 * steps};
    }
    return Body_Uyvy10_Scale2(RestPerPlane(io, in, out));
}

// Per plane: 32 symbols of each of the four lines in, 8 out, while more
// than 36 are left: the lines added lane by lane, then the lanes of each
// output symbol.
int Uyvy10_Scale4_Ssse3(const PxCnvInOut& io)
{
    // Cb01 Y01 Cr01 Y23 Cb23 Y45 Cr23 Y67 to Cb01 Cb23 Y01 Y23 Cr01 Cr23 Y45 Y67.
    const __m128i order = _mm_setr_epi8(0, 1, 8, 9, 2, 3, 6, 7, 4, 5, 12, 13, 10, 11, 14, 15);
    Moved in[3] = {}, out[3] = {};
    for (int plane = 0; plane < NumIn(io); ++plane)
    {
        const uint8_t* lines[4] = {InL(io, plane, 0), InL(io, plane, 1), InL(io, plane, 2), InL(io, plane, 3)};
        uint8_t* q = OutL(io, plane);
        const int steps = Steps(InN(io, plane), 36, 32);
        RunSteps(steps, [&](int k, auto last) {
            __m128i sum[4];
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j)
            {
                sum[j] = Gather10(Load16B(At(lines[0], k, 40) + 10 * j), kScaleOrder);
#pragma GCC unroll 4
                for (int l = 1; l < 4; ++l)
                    sum[j] = _mm_add_epi16(sum[j], Gather10(Load16B(At(lines[l], k, 40) + 10 * j), kScaleOrder));
            }
            const __m128i h0 = _mm_shuffle_epi8(_mm_hadd_epi16(sum[0], sum[1]), order);
            const __m128i h1 = _mm_shuffle_epi8(_mm_hadd_epi16(sum[2], sum[3]), order);
            Store10<decltype(last)::value>(At(q, k, 10), Pack8x10(_mm_srli_epi16(_mm_hadd_epi16(h0, h1), 4)));
        });
        in[plane] = {32 * steps, 40 * steps};
        out[plane] = {8 * steps, 10 * steps};
    }
    return Body_Uyvy10_Scale4(RestPerPlane(io, in, out));
}

} // namespace PixelConversions
