// Line helpers of the data transforms: symbol containers (8-bit, 10-bit
// packed least significant bit first, 16-bit words), line walkers and the
// per-line conversions that the scalar operations and the tails of the vector
// operations share. Nothing here reads or writes a byte outside the symbols
// it is given.
#ifndef NURVO_MATRIXDATA_MXTRANSFORMLINES_H
#define NURVO_MATRIXDATA_MXTRANSFORMLINES_H

#include "Nurvo.h"
#include "Matrix/MxUtility.h"
#include "PixelConversion/PxLineKernels.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace Zod1_0 {
namespace MxLines {

// Symbol containers of UYVY lines.
enum Container { C8 = 0, C10 = 1, C16 = 2 };

// Layouts of a 4K frame: UYVY in a container, Y U V planes, V210.
enum Fmt4k { F_U8, F_U10, F_U16, F_P8, F_P16, F_V210 };

inline int64_t Bytes10(int64_t symbols) { return (symbols * 10 + 7) / 8; }

inline int64_t LineBytes(int container, int symbols)
{
    return container == C8 ? symbols : container == C10 ? Bytes10(symbols) : 2 * int64_t(symbols);
}

inline KyMxPixelFormat UyvyFormat(int container)
{
    return container == C8 ? KY_PXFMT_UYVY422_8B
           : container == C10 ? KY_PXFMT_UYVY422_10B : KY_PXFMT_UYVY422_16B;
}

inline uint16_t Load16(const uint8_t* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
inline void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// One 10-bit symbol at a bit position, reading only the bytes it covers.
inline uint16_t Read10(const uint8_t* p, int64_t bit)
{
    const uint8_t* b = p + (bit >> 3);
    const int s = int(bit & 7);
    unsigned v = b[0] | (unsigned(b[1]) << 8);
    if (s > 6)
        v |= unsigned(b[2]) << 16;
    return uint16_t((v >> s) & 0x3FF);
}

// Writes one 10-bit symbol at a bit position; other bits keep their value.
inline void Write10(uint8_t* p, int64_t bit, unsigned value)
{
    uint8_t* b = p + (bit >> 3);
    const int s = int(bit & 7);
    const unsigned v = (value & 0x3FFu) << s;
    const unsigned m = 0x3FFu << s;
    b[0] = uint8_t((b[0] & ~m) | v);
    b[1] = uint8_t((b[1] & ~(m >> 8)) | (v >> 8));
    if (s > 6)
        b[2] = uint8_t((b[2] & ~(m >> 16)) | (v >> 16));
}

inline void UnpackGroup10(const uint8_t* s, uint16_t* d)
{
    d[0] = uint16_t(s[0] | ((s[1] & 0x03) << 8));
    d[1] = uint16_t((s[1] >> 2) | ((s[2] & 0x0F) << 6));
    d[2] = uint16_t((s[2] >> 4) | ((s[3] & 0x3F) << 4));
    d[3] = uint16_t((s[3] >> 6) | (s[4] << 2));
}

inline void PackGroup10(const uint16_t* s, uint8_t* d)
{
    const unsigned a = s[0] & 0x3FF, b = s[1] & 0x3FF, c = s[2] & 0x3FF, e = s[3] & 0x3FF;
    d[0] = uint8_t(a);
    d[1] = uint8_t((a >> 8) | (b << 2));
    d[2] = uint8_t((b >> 6) | (c << 4));
    d[3] = uint8_t((c >> 4) | (e << 6));
    d[4] = uint8_t(e >> 2);
}

// n symbols from a bit position of a packed 10-bit stream.
inline void Unpack10(const uint8_t* src, int64_t bit, uint16_t* dst, int n)
{
    int i = 0;
    if ((bit & 7) == 0)
    {
        const uint8_t* s = src + (bit >> 3);
        for (; i + 4 <= n; i += 4, s += 5)
            UnpackGroup10(s, dst + i);
        bit += int64_t(i) * 10;
    }
    for (; i < n; i++, bit += 10)
        dst[i] = Read10(src, bit);
}

// n symbols (low 10 bits of each) to a bit position of a packed stream; bits
// of the bytes it touches that no symbol covers keep their value.
inline void Pack10(uint8_t* dst, int64_t bit, const uint16_t* src, int n)
{
    int i = 0;
    if ((bit & 7) == 0)
    {
        uint8_t* d = dst + (bit >> 3);
        for (; i + 4 <= n; i += 4, d += 5)
            PackGroup10(src + i, d);
        bit += int64_t(i) * 10;
    }
    for (; i < n; i++, bit += 10)
        Write10(dst, bit, src[i]);
}

// A UYVY line of any container as 16-bit symbol values, and back.
inline void ReadLine(int container, const uint8_t* p, uint16_t* dst, int n)
{
    if (container == C8)
        for (int i = 0; i < n; i++)
            dst[i] = p[i];
    else if (container == C10)
        Unpack10(p, 0, dst, n);
    else
        std::memcpy(dst, p, size_t(n) * 2);
}

inline void WriteLine(int container, uint8_t* p, const uint16_t* src, int n)
{
    if (container == C8)
        for (int i = 0; i < n; i++)
            p[i] = uint8_t(src[i]);
    else if (container == C10)
        Pack10(p, 0, src, n);
    else
        std::memcpy(p, src, size_t(n) * 2);
}

// The raw SDI interleave: 4K symbol 4k + p of a line is symbol k of the same
// line of link kSdiLinkOf[p].
constexpr int kSdiLinkOf[4] = {3, 1, 2, 0};

// The exchange of links 0, 2 and 1, 3 that the two-sample-interleave
// operations which go line by line make after every 4K line.
inline void ExchangeLinkPairs(std::vector<KyPlaneDesc>& links)
{
    std::swap(links[0], links[2]);
    std::swap(links[1], links[3]);
}

// Line kernels of the conversions that the pixel-conversion engine makes too:
// the engine's kernels (PxLine) convert the part of a line that ends on a
// byte of the packed output, the symbols after it go symbol by symbol, so
// that the bits of a last partial byte that no symbol covers keep their
// value. A slot that uses one calls it once per line (its frame walker keeps
// the stride rules). The rest of a line converts in chunks on the stack.
const int kChunk = 48;  // symbols: whole 10-bit groups and whole V210 words

// Symbols of a line of n whose packed 10-bit form ends on a byte.
inline int WholeGroups(int n) { return n & ~3; }

// n 16-bit words (their low 10 bits) to packed 10 bits.
inline void Cnv16To10Line(const uint8_t* src, uint8_t* dst, int n)
{
    const int whole = WholeGroups(n);
    PxLine::Cnv16_10(src, dst, whole);
    uint16_t t[4];
    for (int i = whole; i < n; i++)
        t[i - whole] = Load16(src + 2 * i) & 0x3FF;
    Pack10(dst + whole / 4 * 5, 0, t, n - whole);
}

// n packed 10-bit symbols to 16-bit words.
inline void Cnv10To16Line(const uint8_t* src, uint8_t* dst, int n)
{
    PxLine::Cnv10_16(src, dst, n);
}

// n packed 10-bit symbols to their upper 8 bits.
inline void Cnv10To8Line(const uint8_t* src, uint8_t* dst, int n)
{
    PxLine::Cnv10_8(src, dst, n);
}

// UYVY and YUYV exchanged in packed 10 bits (each pair of symbols swapped,
// an odd last symbol copied).
inline void SwapUyvy10Line(const uint8_t* src, uint8_t* dst, int n)
{
    const int whole = WholeGroups(n);
    PxLine::SwapPairs10(src, dst, whole);
    uint16_t t[4];
    Unpack10(src + whole / 4 * 5, 0, t, n - whole);
    for (int i = 0; i + 1 < n - whole; i += 2)
    {
        const uint16_t a = t[i];
        t[i] = t[i + 1];
        t[i + 1] = a;
    }
    Pack10(dst + whole / 4 * 5, 0, t, n - whole);
}

// n packed 10-bit symbols to V210 words from a word start; the thirds of a
// last partial word are zero.
inline void UyvyToV210Line(const uint8_t* src, uint8_t* dst, int n)
{
    PxLine::Uyvy10_V210(src, dst, n);
}

// n symbols of V210 words from a word start to packed 10 bits.
inline void V210ToUyvyLine(const uint8_t* src, uint8_t* dst, int n)
{
    const int whole = WholeGroups(n);
    PxLine::V210_Uyvy10(src, dst, whole);
    uint16_t t[4];
    for (int i = whole; i < n; i++)
    {
        uint32_t w;
        std::memcpy(&w, src + i / 3 * 4, 4);
        t[i - whole] = uint16_t((w >> (10 * (i % 3))) & 0x3FF);
    }
    Pack10(dst + whole / 4 * 5, 0, t, n - whole);
}

// The raw SDI interleave of one 4K line of n symbols (n / 4 per link, links
// in index order): 4K symbol 4k + p is symbol k of link (3, 1, 2, 0)[p]. It
// stays here: the pixel conversions have no portable kernel of it, and this
// is the code of the processors without SSSE3.
inline void Mux4kLine(uint8_t* const* links, uint8_t* dst, int n, int container)
{
    const int q = kChunk / 4;
    uint16_t l[kChunk / 4], t[kChunk];
    for (int k = 0; k < n / 4; k += q)
    {
        const int m = n / 4 - k < q ? n / 4 - k : q;
        for (int p = 0; p < 4; p++)
        {
            const uint8_t* s = links[kSdiLinkOf[p]];
            if (container == C10)
                Unpack10(s + k / 4 * 5, 0, l, m);
            else
                std::memcpy(l, s + 2 * k, size_t(m) * 2);
            for (int i = 0; i < m; i++)
                t[4 * i + p] = l[i];
        }
        if (container == C10)
            Pack10(dst + k * 5, 0, t, 4 * m);
        else
            std::memcpy(dst + 8 * k, t, size_t(m) * 8);
    }
}

inline void Demux4kLine(const uint8_t* src, uint8_t* const* links, int n, int container)
{
    const int q = kChunk / 4;
    uint16_t l[kChunk / 4], t[kChunk];
    for (int k = 0; k < n / 4; k += q)
    {
        const int m = n / 4 - k < q ? n / 4 - k : q;
        if (container == C10)
            Unpack10(src + k * 5, 0, t, 4 * m);
        else
            std::memcpy(t, src + 8 * k, size_t(m) * 8);
        for (int p = 0; p < 4; p++)
        {
            for (int i = 0; i < m; i++)
                l[i] = t[4 * i + p];
            uint8_t* d = links[kSdiLinkOf[p]];
            if (container == C10)
                Pack10(d + k / 4 * 5, 0, l, m);
            else
                std::memcpy(d + 2 * k, l, size_t(m) * 2);
        }
    }
}

// Walks the lines of a plane: a positive stride steps by itself, -1 continues
// after the bytes the previous line used.
struct Walker
{
    Walker() {}
    explicit Walker(const KyPlaneDesc& d) : m_p(d.m_pBuf), m_Stride(d.m_Stride) {}
    Walker(uint8_t* p, int stride) : m_p(p), m_Stride(stride) {}
    uint8_t* operator()() const { return m_p; }
    void Next(int64_t used) { m_p += (m_Stride == -1) ? used : int64_t(m_Stride); }

    uint8_t* m_p = nullptr;
    int m_Stride = -1;
};

// The stride of a plane, or the given default when it is -1.
inline int64_t StrideOr(const KyPlaneDesc& d, int64_t def)
{
    return d.m_Stride == -1 ? def : d.m_Stride;
}

inline int ToStride(KyMxPixelFormat f, int plane, int width)
{
    return MxUtility::ToStride(f, plane, width, -1);
}

// Per-line conversions on any symbol type (bytes or 16-bit words).
template <typename T>
inline void SwapPairs(const T* in, T* out, int n)
{
    int i = 0;
    for (; i + 2 <= n; i += 2)
    {
        const T a = in[i], b = in[i + 1];
        out[i] = b;
        out[i + 1] = a;
    }
    if (i < n)
        out[i] = in[i];
}

template <typename T>
inline void OddSymbols(const T* in, T* out, int n)  // n outputs
{
    for (int i = 0; i < n; i++)
        out[i] = in[2 * i + 1];
}

template <typename T>
inline void UyvyToP2(const T* in, T* y, T* uv, int n)  // n input symbols
{
    for (int i = 0; i + 2 <= n; i += 2)
    {
        uv[i / 2] = in[i];
        y[i / 2] = in[i + 1];
    }
}

template <typename T>
inline void UyvyToP(const T* in, T* y, T* u, T* v, int n)
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        u[i / 4] = in[i];
        y[i / 2] = in[i + 1];
        v[i / 4] = in[i + 2];
        y[i / 2 + 1] = in[i + 3];
    }
    if (i + 2 <= n)
    {
        u[i / 4] = in[i];
        y[i / 2] = in[i + 1];
    }
}

template <typename T>
inline void P2ToUyvy(const T* y, const T* uv, T* out, int n)  // n output symbols
{
    for (int i = 0; i + 2 <= n; i += 2)
    {
        out[i] = uv[i / 2];
        out[i + 1] = y[i / 2];
    }
}

template <typename T>
inline void PToUyvy(const T* y, const T* u, const T* v, T* out, int n)
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        out[i] = u[i / 4];
        out[i + 1] = y[i / 2];
        out[i + 2] = v[i / 4];
        out[i + 3] = y[i / 2 + 1];
    }
    if (i + 2 <= n)
    {
        out[i] = u[i / 4];
        out[i + 1] = y[i / 2];
    }
}

// Colour tables of the scalar RGB conversions (nine floats each).
extern const float kYuv2RgbBt601[9], kYuv2RgbBt709[9], kYuv2RgbBt2020[9];
extern const float kRgb2YuvBt601[9], kRgb2YuvBt709[9], kRgb2YuvBt2020[9];

inline const float* Yuv2RgbTable(int colorMatrix)
{
    return colorMatrix == 2 ? kYuv2RgbBt709 : colorMatrix == 3 ? kYuv2RgbBt2020 : kYuv2RgbBt601;
}
inline const float* Rgb2YuvTable(int colorMatrix)
{
    return colorMatrix == 2 ? kRgb2YuvBt709 : colorMatrix == 3 ? kRgb2YuvBt2020 : kRgb2YuvBt601;
}

inline uint8_t FloatToByte(float c)
{
    const double d = double(c * 255.0f) + 0.5;
    const double t = d < 0 ? -double(int64_t(-d)) : double(int64_t(d));  // towards zero
    return uint8_t(t < 0 ? 0 : t > 255 ? 255 : t);
}

// One UYVY group (8-bit values, or 10-bit with tenBit) to two pixels of B, G,
// R (and 255 with bgrx); returns the bytes written.
inline int YuvGroupToRgb(const uint16_t* g, const float* t, bool tenBit, bool bgrx, uint8_t* out)
{
    float cb, cr, y[2];
    if (tenBit)
    {
        cb = float(int(g[0]) - 512) / 896.0f;
        cr = float(int(g[2]) - 512) / 896.0f;
        y[0] = float(int(g[1]) - 64) / 876.0f;
        y[1] = float(int(g[3]) - 64) / 876.0f;
    }
    else
    {
        cb = float(int(g[0]) - 128) / 224.0f;
        cr = float(int(g[2]) - 128) / 224.0f;
        y[0] = float(int(g[1]) - 16) / 219.0f;
        y[1] = float(int(g[3]) - 16) / 219.0f;
    }
    int k = 0;
    for (int p = 0; p < 2; p++)
    {
        const float b = y[p] + t[7] * cb;
        const float gg = (t[4] * cb + y[p]) + t[5] * cr;
        const float r = t[2] * cr + y[p];
        out[k++] = FloatToByte(b);
        out[k++] = FloatToByte(gg);
        out[k++] = FloatToByte(r);
        if (bgrx)
            out[k++] = 255;
    }
    return k;
}

inline uint8_t ScaledToByte(float v, float scale, double offset)
{
    const double d = double(v * scale) + offset;
    const double t = d < 0 ? -double(int64_t(-d)) : double(int64_t(d));
    return uint8_t(t < 0 ? 0 : t > 255 ? 255 : t);
}

// One pair of BGR pixels (6 bytes) to a UYVY group.
inline void BgrPairToUyvy(const uint8_t* p, const float* t, uint8_t* out)
{
    const float b0 = float(p[0]) / 255.0f, g0 = float(p[1]) / 255.0f, r0 = float(p[2]) / 255.0f;
    const float b1 = float(p[3]) / 255.0f, g1 = float(p[4]) / 255.0f, r1 = float(p[5]) / 255.0f;
    const float y0 = (r0 * t[0] + g0 * t[1]) + b0 * t[2];
    const float y1 = (r1 * t[0] + g1 * t[1]) + b1 * t[2];
    const float cb = (r0 * t[3] + g0 * t[4]) + b0 * t[5];
    const float cr = (r0 * t[6] + g0 * t[7]) + b0 * t[8];
    out[0] = ScaledToByte(cb, 224.0f, 128.5);
    out[1] = ScaledToByte(y0, 219.0f, 16.5);
    out[2] = ScaledToByte(cr, 224.0f, 128.5);
    out[3] = ScaledToByte(y1, 219.0f, 16.5);
}

} // namespace MxLines
} // namespace Zod1_0

#endif
