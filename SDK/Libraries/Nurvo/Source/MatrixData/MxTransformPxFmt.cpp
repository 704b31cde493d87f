// Pixel-format and symbol-width conversions of the scalar transform set.
#include "MatrixData/MxTransform.h"

#include "MatrixData/MxTransformLines.h"

namespace Zod1_0 {

using namespace MxLines;

namespace MxLines {

// Rows are R, G and B, columns Y, Cb and Cr. YuvGroupToRgb reads entries 2, 4, 5 and 7 and takes
// the luma weight as 1, so changing the ones and zeros here has no effect on it.
const float kYuv2RgbBt601[9] = {1, 0, 1.403f, 1, -0.344f, -0.714f, 1, 1.773f, 0};
const float kYuv2RgbBt709[9] = {1, 0, 1.5701f, 1, -0.187f, -0.4664f, 1, 1.8556f, 0};
const float kYuv2RgbBt2020[9] = {1, 0, 1.4746f, 1, -0.1645f, -0.5714f, 1, 1.8814f, 0};
// Rows are Y, Cb and Cr, columns R, G and B, although the pixel bytes come as B, G, R. The luma
// row sums to 1 and the chroma rows to 0, so white gives 219 + 16.5, cut to 235, and grey gives
// chroma 128. Keep these sums when editing a row.
const float kRgb2YuvBt601[9] = {0.299f, 0.587f, 0.114f, -0.169f, -0.331f, 0.5f,
                                0.5f, -0.419f, -0.081f};
const float kRgb2YuvBt709[9] = {0.2126f, 0.7152f, 0.0722f, -0.11719f, -0.39423f, 0.51142f,
                                0.51142f, -0.46452f, -0.04689f};
const float kRgb2YuvBt2020[9] = {0.2627f, 0.678f, 0.0593f, -0.13963f, -0.36037f, 0.5f,
                                 0.5f, -0.45979f, -0.04021f};

} // namespace MxLines

namespace {

// The copy lets a plane start at an odd address, which reading through a uint16_t pointer would
// not.
void Get16(const uint8_t* p, uint16_t* t, int n) { std::memcpy(t, p, size_t(n) * 2); }

// A line of one container into 16-bit values and back (C8 keeps 8-bit values).
void GetLine(int c, const uint8_t* p, uint16_t* t, int n) { ReadLine(c, p, t, n); }
void PutLine(int c, uint8_t* p, const uint16_t* t, int n) { WriteLine(c, p, t, n); }

// Runs a per-line conversion of 16-bit values between two packed planes.
template <typename F>
void ConvertLines(const KyPlaneDesc& in, int inC, const KyPlaneDesc& out, int outC, int lines,
                  int inSymbols, int outSymbols, F f)
{
    // Returns before the symbol counts size the buffers.
    if (lines < 1)
        return;
    Walker a(in), b(out);
    // One pair of buffers serves all lines. A line is read completely before its result is
    // written, so f needs no care about overlap between its two arguments. Symbols that f leaves
    // unset keep the zero of the construction.
    std::vector<uint16_t> s(size_t(inSymbols) + 4), d(size_t(outSymbols) + 4);
    for (int i = 0; i < lines; i++)
    {
        GetLine(inC, a(), s.data(), inSymbols);
        f(s.data(), d.data());
        PutLine(outC, b(), d.data(), outSymbols);
        // The byte counts matter when the stride is -1. A 10-bit line then takes whole bytes: 6
        // symbols are 60 bits, so the next line starts 8 bytes on, not at bit 60.
        a.Next(LineBytes(inC, inSymbols));
        b.Next(LineBytes(outC, outSymbols));
    }
}

// Runs a line kernel over the lines of two packed planes.
void PerLine(const KyPlaneDesc& in, int64_t inBytes, const KyPlaneDesc& out, int64_t outBytes, int lines,
             void (*kernel)(const uint8_t*, uint8_t*, int), int symbols)
{
    // The kernel works directly on plane memory, without the buffers of ConvertLines, and gets the
    // same symbol count for source and destination. It must therefore keep to the bytes of its
    // line by itself.
    Walker a(in), b(out);
    for (int i = 0; i < lines; i++, a.Next(inBytes), b.Next(outBytes))
        kernel(a(), b(), symbols);
}

// Brings 10-bit values to 8 bits by dropping the low two, without rounding: 1023 gives 255 and 3
// gives 0. A 16-bit word above 1023 stays above 255 here and loses its upper bits when PutLine
// stores it as a byte.
void Shift2(uint16_t* t, int n)
{
    for (int i = 0; i < n; i++)
        t[i] = uint16_t(t[i] >> 2);
}

// Network byte order: the symbols as one most-significant-bit-first stream.
void WriteNbo(uint8_t* p, const uint16_t* t, int n)
{
    int i = 0;
    // Four symbols fill 40 bits of v, the first at bits 30 to 39, and the bytes leave from the
    // top. Symbols 0x3FF, 0, 0, 0 give FF C0 00 00 00.
    for (; i + 4 <= n; i += 4, p += 5)
    {
        const uint64_t v = (uint64_t(t[i] & 0x3FF) << 30) | (uint64_t(t[i + 1] & 0x3FF) << 20) |
                           (uint64_t(t[i + 2] & 0x3FF) << 10) | uint64_t(t[i + 3] & 0x3FF);
        for (int k = 0; k < 5; k++)
            p[k] = uint8_t(v >> (32 - 8 * k));
    }
    // p already stands after the whole groups, so the bit count starts again at 0. Going bit by
    // bit leaves the unused end of the last byte as it was: two remaining symbols cover 20 bits,
    // and the low 4 bits of the third byte keep their value.
    for (int bit = 0; i < n; i++)
        for (int k = 9; k >= 0; k--, bit++)
        {
            const uint8_t m = uint8_t(0x80u >> (bit & 7));
            p[bit >> 3] = uint8_t(((t[i] >> k) & 1) ? (p[bit >> 3] | m) : (p[bit >> 3] & ~m));
        }
}

// Planar and semi-planar plane walkers of one line.
struct Planes
{
    // Takes at most three planes. A walker without a plane keeps a null pointer, so a caller may
    // use just the walkers of planes it was given.
    explicit Planes(const KyPlaneDescs& d) { for (size_t p = 0; p < d.size() && p < 3; p++) w[p] = Walker(d[p]); }
    Walker w[3];
};

} // namespace

void MxTransform::PxFmt422YuvPToUyvy_16BTo10B(KyPlaneDescs& in, const KyPlaneDesc& out) const
{
    // The output width sets the plane widths. Chroma rounds up because a line may end in a half
    // group: 6 symbols have 3 luma and 2 chroma samples per plane, and the second V sample is read
    // but has no place in the output.
    const int S = out.m_NumSymbols, wy = S / 2, wc = (wy + 1) / 2;
    Planes p(in);
    Walker o(out);
    std::vector<uint16_t> y(wy + 2), u(wc + 2), v(wc + 2), t(S + 4);
    for (int i = 0; i < out.m_NumLines; i++)
    {
        Get16(p.w[0](), y.data(), wy), Get16(p.w[1](), u.data(), wc), Get16(p.w[2](), v.data(), wc);
        PToUyvy(y.data(), u.data(), v.data(), t.data(), S);
        // Packing keeps the low 10 bits of each word, so larger input values wrap and do not
        // saturate.
        Pack10(o(), 0, t.data(), S);
        p.w[0].Next(2 * wy), p.w[1].Next(2 * wc), p.w[2].Next(2 * wc);
        o.Next(Bytes10(S));
    }
}

void MxTransform::PxFmt422YuvP2ToUyvy_16BTo10B(KyPlaneDescs& in, const KyPlaneDesc& out) const
{
    // The chroma plane alternates its two components just as the even symbols of a UYVY line do,
    // so it has as many samples per line as luma and needs no rounding up.
    const int S = out.m_NumSymbols, w = S / 2;
    Planes p(in);
    Walker o(out);
    std::vector<uint16_t> y(w + 2), uv(w + 2), t(S + 4);
    for (int i = 0; i < out.m_NumLines; i++)
    {
        Get16(p.w[0](), y.data(), w), Get16(p.w[1](), uv.data(), w);
        P2ToUyvy(y.data(), uv.data(), t.data(), S);
        Pack10(o(), 0, t.data(), S);
        p.w[0].Next(2 * w), p.w[1].Next(2 * w);
        o.Next(Bytes10(S));
    }
}

void MxTransform::PxFmt422SwapUyvy_10BTo8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const
{
    const int S = in.m_NumSymbols;
    ConvertLines(in, C10, out, C8, out.m_NumLines, S, S, [S](const uint16_t* s, uint16_t* d) {
        // The swap works on full 10-bit values in the buffer, and the shift then runs in place on
        // its result.
        SwapPairs(s, d, S);
        Shift2(d, S);
    });
}

void MxTransform::PxFmt422SwapUyvy_10BTo16B(const KyPlaneDesc& in, const KyPlaneDesc& out) const
{
    const int S = in.m_NumSymbols;
    ConvertLines(in, C10, out, C16, out.m_NumLines, S, S,
                 [S](const uint16_t* s, uint16_t* d) { SwapPairs(s, d, S); });
}

void MxTransform::PxFmt422UyvyToY_16BTo8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const
{
    // The width comes from the output here: n luma samples need 2 * n input symbols per line.
    const int n = out.m_NumSymbols;
    ConvertLines(in, C16, out, C8, out.m_NumLines, 2 * n, n, [n](const uint16_t* s, uint16_t* d) {
        OddSymbols(s, d, n);
        Shift2(d, n);
    });
}

void MxTransform::DataFmt16BTo8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const
{
    const int S = in.m_NumSymbols;
    ConvertLines(in, C16, out, C8, out.m_NumLines, S, S, [S](const uint16_t* s, uint16_t* d) {
        // Uses bits 2 to 9 of each word; the mask drops anything above 10 bits, so 0x0400 gives 0.
        for (int i = 0; i < S; i++)
            d[i] = uint16_t((s[i] >> 2) & 0xFF);
    });
}

void MxTransform::DataFmt16BTo10B(const KyPlaneDesc& in, const KyPlaneDesc& out) const
{
    const int S = in.m_NumSymbols;
    PerLine(in, 2 * int64_t(S), out, Bytes10(S), out.m_NumLines, &Cnv16To10Line, S);
}

void MxTransform::DataFmt10BTo8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const
{
    const int S = in.m_NumSymbols;
    PerLine(in, Bytes10(S), out, S, out.m_NumLines, &Cnv10To8Line, S);
}

void MxTransform::DataFmt10BTo16B(const KyPlaneDesc& in, const KyPlaneDesc& out) const
{
    const int S = in.m_NumSymbols;
    PerLine(in, Bytes10(S), out, 2 * int64_t(S), out.m_NumLines, &Cnv10To16Line, S);
}

void MxTransform::DataFmt10BTo10BNbo(const KyPlaneDesc& in, const KyPlaneDesc& out) const
{
    // Both sides use the same number of bytes per line; what changes is the bit order, from least
    // to most significant bit first. Unpacking the whole line into t first means that writing
    // cannot disturb symbols still to be read.
    const int S = in.m_NumSymbols;
    Walker a(in), b(out);
    std::vector<uint16_t> t(S + 4);
    for (int i = 0; i < out.m_NumLines; i++)
    {
        Unpack10(a(), 0, t.data(), S);
        WriteNbo(b(), t.data(), S);
        a.Next(Bytes10(S)), b.Next(Bytes10(S));
    }
}

void MxTransform::PxFmt422SwapUyvy_8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const
{
    const int S = in.m_NumSymbols;
    Walker a(in), b(out);
    // SwapPairs loads both bytes of a pair before storing them, and copies an odd last byte
    // unchanged.
    for (int i = 0; i < out.m_NumLines; i++, a.Next(S), b.Next(S))
        SwapPairs(a(), b(), S);
}

void MxTransform::PxFmt422SwapUyvy_10B(const KyPlaneDesc& in, const KyPlaneDesc& out) const
{
    const int S = in.m_NumSymbols;
    PerLine(in, Bytes10(S), out, Bytes10(S), out.m_NumLines, &SwapUyvy10Line, S);
}

void MxTransform::PxFmt422SwapUyvy_16B(const KyPlaneDesc& in, const KyPlaneDesc& out) const
{
    const int S = in.m_NumSymbols;
    ConvertLines(in, C16, out, C16, out.m_NumLines, S, S,
                 [S](const uint16_t* s, uint16_t* d) { SwapPairs(s, d, S); });
}

namespace {

// Splits UYVY lines into a luma plane and an interleaved chroma plane, with T giving the symbol
// width. The line goes through vectors of T so that the planes need no alignment. The line count
// is that of the luma plane, and an odd last symbol is dropped.
template <typename T>
void ToP2(const KyPlaneDesc& in, KyPlaneDescs& out)
{
    const int S = in.m_NumSymbols, w = S / 2, sz = int(sizeof(T));
    Walker a(in), y(out[0]), c(out[1]);
    std::vector<T> s(S + 4), ty(w + 2), tc(w + 2);
    for (int i = 0; i < out[0].m_NumLines; i++)
    {
        std::memcpy(s.data(), a(), size_t(S) * sz);
        UyvyToP2(s.data(), ty.data(), tc.data(), S);
        std::memcpy(y(), ty.data(), size_t(w) * sz), std::memcpy(c(), tc.data(), size_t(w) * sz);
        a.Next(S * sz), y.Next(w * sz), c.Next(w * sz);
    }
}

// Splits UYVY lines into three planes. With 6 symbols per line, w is 3 and wc is 2: the half group
// at the end supplies U and Y but no V, so the last V sample is written as the zero its buffer was
// built with.
template <typename T>
void ToP(const KyPlaneDesc& in, KyPlaneDescs& out)
{
    const int S = in.m_NumSymbols, w = S / 2, wc = (w + 1) / 2, sz = int(sizeof(T));
    Walker a(in), y(out[0]), u(out[1]), v(out[2]);
    std::vector<T> s(S + 4), ty(w + 2), tu(wc + 2), tv(wc + 2);
    for (int i = 0; i < out[0].m_NumLines; i++)
    {
        std::memcpy(s.data(), a(), size_t(S) * sz);
        UyvyToP(s.data(), ty.data(), tu.data(), tv.data(), S);
        std::memcpy(y(), ty.data(), size_t(w) * sz);
        std::memcpy(u(), tu.data(), size_t(wc) * sz), std::memcpy(v(), tv.data(), size_t(wc) * sz);
        a.Next(S * sz), y.Next(w * sz), u.Next(wc * sz), v.Next(wc * sz);
    }
}

// The reverse of ToP2, with the width and line count taken from the packed output. For an odd
// symbol count the last symbol of each line is written as 0, since P2ToUyvy fills whole pairs.
template <typename T>
void FromP2(KyPlaneDescs& in, const KyPlaneDesc& out)
{
    const int S = out.m_NumSymbols, w = S / 2, sz = int(sizeof(T));
    Walker y(in[0]), c(in[1]), o(out);
    std::vector<T> d(S + 4), ty(w + 2), tc(w + 2);
    for (int i = 0; i < out.m_NumLines; i++)
    {
        std::memcpy(ty.data(), y(), size_t(w) * sz), std::memcpy(tc.data(), c(), size_t(w) * sz);
        P2ToUyvy(ty.data(), tc.data(), d.data(), S);
        std::memcpy(o(), d.data(), size_t(S) * sz);
        y.Next(w * sz), c.Next(w * sz), o.Next(S * sz);
    }
}

template <typename T>
void FromP(KyPlaneDescs& in, const KyPlaneDesc& out)
{
    const int S = out.m_NumSymbols, w = S / 2, wc = (w + 1) / 2, sz = int(sizeof(T));
    Walker y(in[0]), u(in[1]), v(in[2]), o(out);
    std::vector<T> d(S + 4), ty(w + 2), tu(wc + 2), tv(wc + 2);
    // The line count comes from the luma input plane, not from the output as in FromP2, so the
    // output must have room for that many lines.
    for (int i = 0; i < in[0].m_NumLines; i++)
    {
        std::memcpy(ty.data(), y(), size_t(w) * sz);
        std::memcpy(tu.data(), u(), size_t(wc) * sz), std::memcpy(tv.data(), v(), size_t(wc) * sz);
        PToUyvy(ty.data(), tu.data(), tv.data(), d.data(), S);
        std::memcpy(o(), d.data(), size_t(S) * sz);
        y.Next(w * sz), u.Next(wc * sz), v.Next(wc * sz), o.Next(S * sz);
    }
}

// Keeps one symbol of each pair. first is its position: 1 for UYVY, where luma comes second, and 0
// for YUYV.
template <typename T>
void ToY(const KyPlaneDesc& in, const KyPlaneDesc& out, int first)
{
    const int S = in.m_NumSymbols, w = S / 2, sz = int(sizeof(T));
    Walker a(in), b(out);
    std::vector<T> s(S + 4), d(w + 2);
    for (int i = 0; i < out.m_NumLines; i++)
    {
        std::memcpy(s.data(), a(), size_t(S) * sz);
        for (int k = 0; k < w; k++)
            d[k] = s[2 * k + first];
        std::memcpy(b(), d.data(), size_t(w) * sz);
        a.Next(S * sz), b.Next(w * sz);
    }
}

} // namespace

void MxTransform::PxFmt422UyvyToYuvP2_8B(const KyPlaneDesc& in, KyPlaneDescs& out) const { ToP2<uint8_t>(in, out); }
void MxTransform::PxFmt422UyvyToYuvP2_16B(const KyPlaneDesc& in, KyPlaneDescs& out) const { ToP2<uint16_t>(in, out); }
void MxTransform::PxFmt422YuvP2ToUyvy_8B(KyPlaneDescs& in, const KyPlaneDesc& out) const { FromP2<uint8_t>(in, out); }
void MxTransform::PxFmt422YuvP2ToUyvy_16B(KyPlaneDescs& in, const KyPlaneDesc& out) const { FromP2<uint16_t>(in, out); }
void MxTransform::PxFmt422UyvyToYuvP_8B(const KyPlaneDesc& in, KyPlaneDescs& out) const { ToP<uint8_t>(in, out); }
void MxTransform::PxFmt422UyvyToYuvP_16B(const KyPlaneDesc& in, KyPlaneDescs& out) const { ToP<uint16_t>(in, out); }
void MxTransform::PxFmt422YuvPToUyvy_8B(KyPlaneDescs& in, const KyPlaneDesc& out) const { FromP<uint8_t>(in, out); }
void MxTransform::PxFmt422YuvPToUyvy_16B(KyPlaneDescs& in, const KyPlaneDesc& out) const { FromP<uint16_t>(in, out); }
void MxTransform::PxFmt422UyvyToY_8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const { ToY<uint8_t>(in, out, 1); }
void MxTransform::PxFmt422UyvyToY_16B(const KyPlaneDesc& in, const KyPlaneDesc& out) const { ToY<uint16_t>(in, out, 1); }
void MxTransform::PxFmt422YuyvToY_8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const { ToY<uint8_t>(in, out, 0); }

void MxTransform::UyvyToYuv420(const KyPlaneDesc& in, KyPlaneDescs& out, bool tenBit) const
{
    const int S = in.m_NumSymbols, w = S / 2, lines = out[0].m_NumLines;
    const int c = tenBit ? C10 : C8;
    const int64_t inStride = StrideOr(in, LineBytes(c, S));
    const int64_t b = StrideOr(out[0], w);
    std::vector<uint16_t> l0(S + 4), l1(S + 4);
    // Takes lines in pairs, because one chroma line serves two luma lines. The upper line of the
    // pair stays in l0 until the lower one is in l1, and then their chroma is averaged.
    for (int j = 0; j < lines; j += 2)
    {
        GetLine(c, in.m_pBuf + j * inStride, l0.data(), S);
        uint8_t* y0 = out[0].m_pBuf + j * b;
        for (int k = 0; k < w; k++)
            y0[k] = uint8_t(tenBit ? l0[2 * k + 1] >> 2 : l0[2 * k + 1]);
        if (j + 1 >= lines)
            break;  // an odd last line has no chroma line
        GetLine(c, in.m_pBuf + (j + 1) * inStride, l1.data(), S);
        uint8_t* y1 = out[0].m_pBuf + (j + 1) * b;
        uint8_t* uv = out[1].m_pBuf + (j / 2) * b;
        for (int k = 0; k < w; k++)
        {
            y1[k] = uint8_t(tenBit ? l1[2 * k + 1] >> 2 : l1[2 * k + 1]);
            // Even symbols alternate Cb and Cr, so copying them in order gives the interleaved
            // chroma plane. For 10 bits one division by 8 both averages and drops two bits, which
            // loses less than shifting first: 3 and 5 give 1, while shifted values 0 and 1 would
            // average to 0.
            const unsigned sum = unsigned(l0[2 * k]) + l1[2 * k];
            uv[k] = uint8_t(tenBit ? sum / 8 : sum / 2);
        }
    }
}

void MxTransform::PxFmt422UyvyToYuv420P2_8B(const KyPlaneDesc& in, KyPlaneDescs& out) const
{
    UyvyToYuv420(in, out, false);
}

void MxTransform::PxFmt422UyvyToYuv420P2_10BTo8B(const KyPlaneDesc& in, KyPlaneDescs& out) const
{
    UyvyToYuv420(in, out, true);
}

void MxTransform::PxFmt420YuvP2ToUyvy_8B(KyPlaneDescs& in, const KyPlaneDesc& out) const
{
    const int S = out.m_NumSymbols, w = S / 2;
    Walker y(in[0]), o(out);
    const int64_t cs = StrideOr(in[1], w);
    for (int i = 0; i < out.m_NumLines; i++, y.Next(w), o.Next(S))
        P2ToUyvy(y(), in[1].m_pBuf + (i / 2) * cs, o(), S);
}

void MxTransform::UyvyToRgb(const KyPlaneDesc& in, const KyPlaneDesc& out, bool tenBit,
                            bool bgrx) const
{
    const int S = in.m_NumSymbols, N = out.m_NumLines;
    const int c = tenBit ? C10 : C8;
    const int64_t inStride = StrideOr(in, LineBytes(c, S));
    // When the two orientations differ, the input is read from its last line upwards while the
    // output is written forwards. The input lines are thus addressed by index, with the output
    // line count taken as the height of both.
    const bool flip = in.m_TopDown != out.m_TopDown;
    const float* t = Yuv2RgbTable(out.m_ColorMatrix);
    // Each group of four symbols makes two pixels of 3 or 4 bytes: 3840 symbols give 960 groups
    // and 5760 or 7680 bytes. Symbols after the last whole group produce no pixel.
    const int outBytes = (S / 4) * (bgrx ? 8 : 6);
    Walker o(out);
    std::vector<uint16_t> s(S + 4);
    for (int i = 0; i < N; i++, o.Next(outBytes))
    {
        GetLine(c, in.m_pBuf + (flip ? N - 1 - i : i) * inStride, s.data(), S);
        uint8_t* d = o();
        // The group conversion returns the bytes it wrote, 6 or 8, which keeps d in step with the
        // pixel size.
        for (int g = 0; g + 4 <= S; g += 4)
            d += YuvGroupToRgb(&s[g], t, tenBit, bgrx, d);
    }
}

void MxTransform::PxFmt422UyvyToBgr_8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const { UyvyToRgb(in, out, false, false); }
void MxTransform::PxFmt422UyvyToBgr_10BTo8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const { UyvyToRgb(in, out, true, false); }
void MxTransform::PxFmt422UyvyToBgrx_8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const { UyvyToRgb(in, out, false, true); }
void MxTransform::PxFmt422UyvyToBgrx_10BTo8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const { UyvyToRgb(in, out, true, true); }

void MxTransform::PxFmtBgrTo422Uyvy_8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const
{
    // The symbols of a BGR line are its bytes, six per pixel pair: 5760 bytes are 960 pairs and
    // make 3840 output bytes. A pixel without a partner is not converted.
    const int bytes = in.m_NumSymbols, N = out.m_NumLines, pairs = bytes / 6;
    const int64_t inStride = StrideOr(in, bytes);
    const bool flip = in.m_TopDown != out.m_TopDown;
    // The matrix is chosen by the output description, in this direction as in UyvyToRgb.
    const float* t = Rgb2YuvTable(out.m_ColorMatrix);
    Walker o(out);
    for (int i = 0; i < N; i++, o.Next(4 * pairs))
    {
        const uint8_t* s = in.m_pBuf + (flip ? N - 1 - i : i) * inStride;
        for (int p = 0; p < pairs; p++)
            BgrPairToUyvy(s + 6 * p, t, o() + 4 * p);
    }
}

namespace {

// V210 words as a stream of symbols: three per little-endian word at bits
// 0-9, 10-19, 20-29; the thirds of a last partial word are zero.
struct V210Writer
{
    explicit V210Writer(uint8_t* p) : m_p(p) {}
    void Put(unsigned v)
    {
        // Put combines bits into the word with OR, so it relies on Write having cleared it. The
        // word goes out as soon as its third symbol is in.
        m_Word |= (v & 0x3FFu) << (10 * m_Third);
        if (++m_Third == 3)
            Write();
    }
    // Writes a word that has one or two symbols and does nothing on a word boundary, so calling it
    // again adds no empty word.
    void Flush()
    {
        if (m_Third != 0)
            Write();
    }
    void Write()
    {
        std::memcpy(m_p, &m_Word, 4);
        m_p += 4, m_Word = 0, m_Third = 0;
    }
    uint8_t* m_p;
    uint32_t m_Word = 0;
    int m_Third = 0;
};

} // namespace

void MxTransform::PxFmt422UyvyToV210(const KyPlaneDesc& in, const KyPlaneDesc& out) const
{
    const int S = in.m_NumSymbols, N = out.m_NumLines;
    if (N < 1)
        return;
    if (out.m_Stride != -1 && (in.m_Stride != -1 || S % 4 == 0))
    {
        // every line starts on a byte and on a word
        PerLine(in, Bytes10(S), out, out.m_Stride, N, &UyvyToV210Line, S);
        return;
    }
    std::vector<uint16_t> s(S + 4);
    V210Writer w(out.m_pBuf);
    for (int i = 0; i < N; i++)
    {
        // The start is a bit position in the frame, not a rounded-up byte count as in
        // ConvertLines.
        if (in.m_Stride == -1)
            Unpack10(in.m_pBuf, int64_t(i) * S * 10, s.data(), S);
        else
            Unpack10(in.m_pBuf + int64_t(i) * in.m_Stride, 0, s.data(), S);
        // A fresh writer starts the line at its stride position with an empty word; the previous
        // line must have been flushed by then.
        if (out.m_Stride != -1)
            w = V210Writer(out.m_pBuf + int64_t(i) * out.m_Stride);
        for (int k = 0; k < S; k++)
            w.Put(s[k]);
        if (out.m_Stride != -1)
            w.Flush();
    }
    // Writes the last partial word of a frame without a stride. After strided lines nothing is
    // pending and this has no effect.
    w.Flush();
}

void MxTransform::PxFmtV210To422Uyvy(const KyPlaneDesc& in, const KyPlaneDesc& out) const
{
    const int S = in.m_NumSymbols, N = out.m_NumLines;
    // The conditions of PxFmt422UyvyToV210 with the sides exchanged: the input must start each
    // line on a word and the packed output on a byte.
    if (in.m_Stride != -1 && (out.m_Stride != -1 || S % 4 == 0))
    {
        // every line starts on a word and on a byte
        PerLine(in, in.m_Stride, out, Bytes10(S), N, &V210ToUyvyLine, S);
        return;
    }
    std::vector<uint16_t> s(S + 4);
    for (int i = 0; i < N; i++)
    {
        int64_t sym = in.m_Stride == -1 ? int64_t(i) * S : 0;
        const uint8_t* base = in.m_Stride == -1 ? in.m_pBuf : in.m_pBuf + int64_t(i) * in.m_Stride;
        for (int k = 0; k < S; k++, sym++)
        {
            uint32_t word;
            std::memcpy(&word, base + (sym / 3) * 4, 4);
            s[k] = uint16_t((word >> (10 * (sym % 3))) & 0x3FF);
        }
        if (out.m_Stride == -1)
            Pack10(out.m_pBuf, int64_t(i) * S * 10, s.data(), S);
        else
            Pack10(out.m_pBuf + int64_t(i) * out.m_Stride, 0, s.data(), S);
    }
}

} // namespace Zod1_0
