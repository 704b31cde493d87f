// The conversion bodies of the portable kernels, which are also the scalar
// remainders of the SIMD kernels: whole lines in chunks of pixel pairs,
// unpacked to 16-bit values, converted and packed again. Internal linkage
// only, so that the copies compiled for a wider instruction set never stand
// in for the baseline ones.
#ifndef NURVO_PIXELCONVERSION_PXCNVBODIES_H
#define NURVO_PIXELCONVERSION_PXCNVBODIES_H

#include "PixelConversion/Px10.h"
#include "PixelConversion/PxCnvKernels.h"

namespace PixelConversions {
namespace {

// Converts lines of video symbols between packings, widths, plane layouts and colour forms. A body
// takes its line pointers, symbol counts and tables from the PxCnvInOut descriptor, unpacks a
// chunk into stack arrays with LoadSyms, rearranges or computes there, and packs the result with
// StoreSyms. The Body_ one-liners only fix the widths and rounding of a shared routine such as
// UyvyTo422P, Demux or Mux. No state survives a call. Blanking and the V210 phase kernels return
// the phase that follows the line; the other bodies return 0.
inline int Min(int a, int b) { return a < b ? a : b; }

// Storage of one symbol: one byte, ten bits packed four to five bytes, or two bytes. The three
// cases address a line differently, so LoadSyms and StoreSyms need a branch for each.
enum Kind { K8, K10, K16 };

// Pixel pairs per chunk: 384 UYVY symbols, so every plane of every format
// starts each chunk on a whole 5-byte group and a whole V210 word.
const int kPairs = 96;

// Takes first and count in symbols, not bytes, and turns them into an address by kind. The
// caller's dst must have room for count values.
inline void LoadSyms(Kind kind, const uint8_t* line, int first, int count, uint16_t* dst)
{
    switch (kind)
    {
    case K10:
        // Four 10-bit symbols fill five bytes, so only a multiple of 4 starts on a byte: symbol 8
        // is at byte 8 / 4 * 5 = 10. From other positions the symbols are fetched one at a time.
        if (first % 4 == 0)
            PixelConversions::Unpack10(line + first / 4 * 5, dst, count);
        else
            for (int i = 0; i < count; ++i)
                dst[i] = static_cast<uint16_t>(Get10(line, first + i));
        break;
    case K16: PixelConversions::Load16(line + 2 * first, dst, count); break;
    case K8: PixelConversions::Load8(line + first, dst, count); break;
    }
}

// Mirror of LoadSyms, with the same addressing. Callers that must keep symbols following the
// stored ones go through StoreSymsBefore instead.
inline void StoreSyms(Kind kind, uint8_t* line, int first, int count, const uint16_t* src)
{
    switch (kind)
    {
    case K10:
        // The group packer can only start on a byte boundary; from inside a group each symbol is
        // set on its own.
        if (first % 4 == 0)
            PixelConversions::Pack10(line + first / 4 * 5, src, count);
        else
            for (int i = 0; i < count; ++i)
                Set10(line, first + i, src[i]);
        break;
    case K16: PixelConversions::Store16(line + 2 * first, src, count); break;
    case K8: PixelConversions::Store8(line + first, src, count); break;
    }
}

// The same where the line holds lineCount symbols: when symbols follow the
// stored ones, a packed last byte shared with one of them keeps its bits.
inline void StoreSymsBefore(Kind kind, uint8_t* line, int first, int count, const uint16_t* src, int lineCount)
{
    // With first 0, count 6 and lineCount 8, whole is 4: one full group is packed and symbols 4
    // and 5 are set singly, so symbol 6, which shares their last byte, survives. For the byte-wide
    // kinds whole equals count and the loop below does nothing.
    const int whole = kind == K10 && first + count < lineCount ? count / 4 * 4 : count;
    StoreSyms(kind, line, first, whole, src);
    for (int i = whole; i < count; ++i)
        Set10(line, first + i, src[i]);
}

inline const uint8_t* InL(const PxCnvInOut& io, int plane, int line = 0) { return io.m_InPlanes[plane].m_Lines[line]; }
inline uint8_t* OutL(const PxCnvInOut& io, int plane, int line = 0) { return io.m_OutPlanes[plane].m_Lines[line]; }
inline int InN(const PxCnvInOut& io, int plane = 0) { return io.m_InPlanes[plane].m_NumSymbols; }
// Caps the plane loops at three, whatever larger count the descriptor holds.
inline int NumIn(const PxCnvInOut& io) { return io.m_NumInPlanes > 3 ? 3 : static_cast<int>(io.m_NumInPlanes); }

// A whole line of one plane in another width.
inline int Rewidth(const PxCnvInOut& io, Kind from, Kind to)
{
    uint16_t buf[4 * kPairs];
    for (int k = 0; k < NumIn(io); ++k)
    {
        // Each plane has its own count, so chroma planes shorter than luma are handled without
        // knowing the format.
        const int n = InN(io, k);
        for (int i = 0; i < n; i += 4 * kPairs)
        {
            // The last chunk may be short; an empty plane never enters the loop.
            const int c = Min(4 * kPairs, n - i);
            LoadSyms(from, InL(io, k), i, c, buf);
            StoreSyms(to, OutL(io, k), i, c, buf);
        }
    }
    return 0;
}

// UYVY (10 bits) to the planar and packed 4:2:2 forms of a width; pairs of
// the input, n/4 of them.
inline int UyvyTo422P(const PxCnvInOut& io, Kind to)
{
    uint16_t u[4 * kPairs], y[2 * kPairs], cb[kPairs], cr[kPairs];
    // Symbols beyond the last whole group of four are not converted.
    const int pairs = InN(io) / 4;
    if (to == K8)
    {
        // A pixel pair (five bytes) at a time: the upper 8 bits of each symbol.
        const uint8_t* in = InL(io, 0);
        for (int g = 0; g < pairs; ++g, in += 5)
        {
            uint64_t v = 0;
            std::memcpy(&v, in, 5);
            // Read least significant bit first, the 40 bits hold Cb at 0, Y0 at 10, Cr at 20 and
            // Y1 at 30. Shifting by 2 more than each start drops the two low bits, and the cast
            // cuts off the symbols above. This relies on a little-endian load into v.
            OutL(io, 1)[g] = static_cast<uint8_t>(v >> 2);
            OutL(io, 0)[2 * g] = static_cast<uint8_t>(v >> 12);
            OutL(io, 2)[g] = static_cast<uint8_t>(v >> 22);
            OutL(io, 0)[2 * g + 1] = static_cast<uint8_t>(v >> 32);
        }
        return 0;
    }
    for (int g = 0; g < pairs; g += kPairs)
    {
        // Offsets stay aligned for 10-bit planes because g moves by 96: chroma starts at a
        // multiple of 96 symbols and luma at a multiple of 192, both divisible by 4.
        const int c = Min(kPairs, pairs - g);
        LoadSyms(K10, InL(io, 0), 4 * g, 4 * c, u);
        for (int i = 0; i < c; ++i)
        {
            cb[i] = u[4 * i];
            y[2 * i] = u[4 * i + 1];
            cr[i] = u[4 * i + 2];
            y[2 * i + 1] = u[4 * i + 3];
        }
        StoreSyms(to, OutL(io, 0), 2 * g, 2 * c, y);
        StoreSyms(to, OutL(io, 1), g, c, cb);
        StoreSyms(to, OutL(io, 2), g, c, cr);
    }
    return 0;
}

// Inverse of UyvyTo422P for all widths, without a separate 8-bit path.
inline int P422ToUyvy(const PxCnvInOut& io, Kind from)
{
    uint16_t u[4 * kPairs], y[2 * kPairs], cb[kPairs], cr[kPairs];
    // The luma count alone sets the length, so both chroma planes must hold at least half as many
    // symbols. An odd last luma symbol is left out.
    const int pairs = InN(io) / 2;
    for (int g = 0; g < pairs; g += kPairs)
    {
        const int c = Min(kPairs, pairs - g);
        LoadSyms(from, InL(io, 0), 2 * g, 2 * c, y);
        LoadSyms(from, InL(io, 1), g, c, cb);
        LoadSyms(from, InL(io, 2), g, c, cr);
        for (int i = 0; i < c; ++i)
        {
            u[4 * i] = cb[i];
            u[4 * i + 1] = y[2 * i];
            u[4 * i + 2] = cr[i];
            u[4 * i + 3] = y[2 * i + 1];
        }
        StoreSyms(K10, OutL(io, 0), 4 * g, 4 * c, u);
    }
    return 0;
}

// Like UyvyTo422P, but Cb and Cr go alternately into one second plane, which therefore has as many
// symbols as luma.
inline int UyvyTo422P2(const PxCnvInOut& io, Kind to)
{
    uint16_t u[4 * kPairs], y[2 * kPairs], c2[2 * kPairs];
    const int pairs = InN(io) / 4;
    for (int g = 0; g < pairs; g += kPairs)
    {
        const int c = Min(kPairs, pairs - g);
        LoadSyms(K10, InL(io, 0), 4 * g, 4 * c, u);
        for (int i = 0; i < c; ++i)
        {
            c2[2 * i] = u[4 * i];
            y[2 * i] = u[4 * i + 1];
            c2[2 * i + 1] = u[4 * i + 2];
            y[2 * i + 1] = u[4 * i + 3];
        }
        StoreSyms(to, OutL(io, 0), 2 * g, 2 * c, y);
        StoreSyms(to, OutL(io, 1), 2 * g, 2 * c, c2);
    }
    return 0;
}

// n luma symbols and n interleaved chroma symbols to 2n UYVY symbols; the
// 10-bit form converts every luma symbol, the others whole pixel pairs.
inline int P422P2ToUyvy(const PxCnvInOut& io, Kind from, int n)
{
    uint16_t u[4 * kPairs], y[2 * kPairs], c2[2 * kPairs];
    for (int i = 0; i < n; i += 2 * kPairs)
    {
        const int c = Min(2 * kPairs, n - i);
        LoadSyms(from, InL(io, 0), i, c, y);
        LoadSyms(from, InL(io, 1), i, c, c2);
        for (int k = 0; k < c; ++k)
        {
            // Chroma already alternates Cb, Cr in its plane, so pairing chroma k with luma k gives
            // Cb Y Cr Y without telling the two apart.
            u[2 * k] = c2[k];
            u[2 * k + 1] = y[k];
        }
        StoreSyms(K10, OutL(io, 0), 2 * i, 2 * c, u);
    }
    return 0;
}

// Exchanges the two symbols of each neighbouring pair. The exchange is its own inverse, so the
// same code also serves YUYV to UYVY. The caller rounds n to the whole units it wants converted.
inline int UyvyToYuyv(const PxCnvInOut& io, Kind to, int n)
{
    uint16_t u[4 * kPairs];
    if (to == K8)
    {
        // A pixel pair (five bytes) at a time: Y0 Cb Y1 Cr, the upper 8 bits.
        const uint8_t* in = InL(io, 0);
        uint8_t* out = OutL(io, 0);
        for (int g = 0; g < n / 4; ++g, in += 5, out += 4)
        {
            uint64_t v = 0;
            std::memcpy(&v, in, 5);
            // The same bit positions as in UyvyTo422P, listed in output order: Y0 at 10, Cb at 0,
            // Y1 at 30, Cr at 20, each shifted by 2 more to keep its upper 8 bits.
            const uint8_t b[4] = {static_cast<uint8_t>(v >> 12), static_cast<uint8_t>(v >> 2),
                                  static_cast<uint8_t>(v >> 32), static_cast<uint8_t>(v >> 22)};
            std::memcpy(out, b, 4);
        }
        return 0;
    }
    for (int i = 0; i < n; i += 4 * kPairs)
    {
        const int c = Min(4 * kPairs, n - i);
        LoadSyms(K10, InL(io, 0), i, c, u);
        for (int k = 0; k + 1 < c; k += 2)
            { const uint16_t t = u[k]; u[k] = u[k + 1]; u[k + 1] = t; }
        // An odd last symbol stays as it was.
        StoreSymsBefore(to, OutL(io, 0), i, c, u, InN(io));
    }
    return 0;
}

// Limits a result to the 10-bit range before it is narrowed to uint16_t, where a negative value
// would otherwise wrap to a large one.
inline int Clip1023(int v) { return v < 0 ? 0 : (v > 1023 ? 1023 : v); }

// 32-bit fixed-point YCbCr of a pixel pair (chroma of the first pixel).
inline void RgbPairFix32(const PxCnvInOut& io, const uint16_t* bgr, uint16_t* uyvy)
{
    const int16_t* f = io.m_FromRgbFix;
    // Pixels lie in the order B, G, R while the table rows are R, G, B, hence the reversed px
    // indices. Rows 0, 1 and 2 give Y, Cb and Cr.
    auto row = [&](int r, const uint16_t* px) { return f[3 * r] * px[2] + f[3 * r + 1] * px[1] + f[3 * r + 2] * px[0]; };
    // The shift by 12 leaves twice the value, so 1025 is 2 * 512 for the chroma midpoint plus 1 to
    // round the final halving. In the same way 129 is 2 * 64 + 1 for luma. With BT.2020, a pixel
    // of three times 1023 sums to 7196805, which gives 1757, then (1757 + 129) >> 1 = 943; a black
    // one gives 64.
    uyvy[0] = static_cast<uint16_t>(Clip1023(((row(1, bgr) >> 12) + 1025) >> 1));
    uyvy[1] = static_cast<uint16_t>(Clip1023(((row(0, bgr) >> 12) + 129) >> 1));
    uyvy[2] = static_cast<uint16_t>(Clip1023(((row(2, bgr) >> 12) + 1025) >> 1));
    uyvy[3] = static_cast<uint16_t>(Clip1023(((row(0, bgr + 3) >> 12) + 129) >> 1));
}


//-----------------------------------------------------------------------------
// Bit widths and copy

inline int Body_Cnv10_16(const PxCnvInOut& io) { return Rewidth(io, K10, K16); }
inline int Body_Cnv16_10(const PxCnvInOut& io) { return Rewidth(io, K16, K10); }
inline int Body_Cnv10_8(const PxCnvInOut& io) { return Rewidth(io, K10, K8); }
inline int Body_Cnv8_10(const PxCnvInOut& io) { return Rewidth(io, K8, K10); }

inline int Body_Copy10(const PxCnvInOut& io)
{
    // No unpacking is needed when the width stays the same; Bytes10 turns each plane's symbol
    // count into the bytes to copy.
    for (int k = 0; k < NumIn(io); ++k)
        std::memcpy(OutL(io, k), InL(io, k), static_cast<size_t>(Bytes10(InN(io, k))));
    return 0;
}

//-----------------------------------------------------------------------------
// Blanking: five-byte groups from phase 0, pairs one by one otherwise.

inline int Body_Blank_Uyvy10(const PxCnvInOut& io)
{
    int phase = io.m_Phase;
    const int n = io.m_OutPlanes[0].m_NumSymbols;
    // A phase outside 0 to 3 or a line without a whole pair writes nothing and hands the phase
    // back unchanged.
    if (phase < 0 || phase > 3 || n < 2)
        return phase;
    static const uint8_t kGroup[5] = {0x00, 0x02, 0x01, 0x20, 0x10};
    int pairs = n / 2;
    WrPtr10Exact wr(OutL(io, 0), phase);
    // One pair takes the writer from phase 2 to phase 0, where whole groups can be copied. From
    // phase 1 or 3 a pair only leads to the other odd phase, so such lines are written entirely by
    // the last loop.
    if (phase == 2)
    {
        wr.Write(512);
        wr.Write(64);
        --pairs;
    }
    if (wr.m_Phase == 0)
    {
        // Two pairs are exactly five bytes. Moving m_Cur by hand leaves the phase at 0, so the
        // writer can still be used for a single remaining pair.
        for (; pairs >= 2; pairs -= 2, wr.m_Cur += 5)
            std::memcpy(wr.m_Cur, kGroup, 5);
    }
    for (; pairs > 0; --pairs)
    {
        wr.Write(512);
        wr.Write(64);
    }
    // Counts whole pairs only. Phase 2 with n = 7 writes 6 symbols and returns (2 + 6) % 4 = 0.
    return (io.m_Phase + 2 * (n / 2)) % 4;
}

//-----------------------------------------------------------------------------
// V210 phases, one word (three symbols) at a time; the slots are taken as
// 10-bit values, so the output equals the reference.

inline int Body_Pack_V210(const PxCnvInOut& io)
{
    const int p = io.m_Phase;
    const int n = io.m_OutPlanes[0].m_NumSymbols;
    // From phase 0 the words line up in input and output and can be copied one to one. An empty
    // line also comes here, writes nothing and returns p % 3.
    if (p == 0 || n <= 0)
    {
        const int words = (n + 2) / 3;
        const uint8_t* in = InL(io, 0);
        uint8_t* out = OutL(io, 0);
        // Stops before the last word, which may be only partly used. The mask clears the two bits
        // above the three symbols.
        for (int w = 0; w + 1 < words; ++w)
            Set32(out, w, Get32(in, w) & 0x3FFFFFFF);
        if (words > 0)
        {
            // Symbols in the last word, 1 to 3. For n = 7 there are 3 words and used is 7 - 6 = 1,
            // so only the low 10 bits are kept and the rest of the word becomes zero.
            const int used = n - 3 * (words - 1);
            const uint32_t mask = used == 3 ? 0x3FFFFFFF : (used == 2 ? 0xFFFFF : 0x3FF);
            Set32(out, words - 1, Get32(in, words - 1) & mask);
        }
        // Number of slots taken in an unfinished word, 0 when the last word is full; the caller
        // can continue from there.
        return n > 0 ? n % 3 : p % 3;
    }
    return Pack_V210_Ref(io);
}

// From phase 0 the work is handed to the packing kernel, as both directions then map word to word.
// Other phases go to the reference code.
inline int Body_Unpack_V210(const PxCnvInOut& io)
{
    if (io.m_Phase != 0)
        return Unpack_V210_Ref(io);
    PxCnvInOut copy = io;
    copy.m_Phase = 0;
    return Pack_V210_OptC(copy);
}

//-----------------------------------------------------------------------------
// Luma, planar, YUYV

inline int Body_Uyvy10_Y10(const PxCnvInOut& io)
{
    uint16_t u[4 * kPairs], y[2 * kPairs];
    // Half the symbols of a UYVY line are luma; they sit at the odd positions.
    const int luma = InN(io) / 2;
    for (int i = 0; i < luma; i += 2 * kPairs)
    {
        const int c = Min(2 * kPairs, luma - i);
        LoadSyms(K10, InL(io, 0), 2 * i, 2 * c, u);
        for (int k = 0; k < c; ++k)
            y[k] = u[2 * k + 1];
        StoreSyms(K10, OutL(io, 0), i, c, y);
    }
    return 0;
}

// Doubles the line: the count is taken from the luma plane and the output needs room for 2n
// symbols.
inline int Body_Y10_Uyvy10(const PxCnvInOut& io)
{
    uint16_t u[4 * kPairs], y[2 * kPairs];
    const int n = InN(io);
    for (int i = 0; i < n; i += 2 * kPairs)
    {
        const int c = Min(2 * kPairs, n - i);
        LoadSyms(K10, InL(io, 0), i, c, y);
        for (int k = 0; k < c; ++k)
        {
            // 512 is the midpoint of 10-bit chroma, so the result is grey.
            u[2 * k] = 512;
            u[2 * k + 1] = y[k];
        }
        StoreSyms(K10, OutL(io, 0), 2 * i, 2 * c, u);
    }
    return 0;
}

inline int Body_Uyvy10_Yuv422P10(const PxCnvInOut& io) { return UyvyTo422P(io, K10); }
inline int Body_Yuv422P10_Uyvy10(const PxCnvInOut& io) { return P422ToUyvy(io, K10); }
inline int Body_Uyvy10_Yuv422P2_10(const PxCnvInOut& io) { return UyvyTo422P2(io, K10); }
inline int Body_Yuv422P2_10_Uyvy10(const PxCnvInOut& io) { return P422P2ToUyvy(io, K10, InN(io)); }
// Rounds down to whole symbol pairs, not to groups of four as the 8-bit and 16-bit YUYV forms do,
// so a last Y and chroma pair is still exchanged.
inline int Body_Yuyv10_Uyvy10(const PxCnvInOut& io) { return UyvyToYuyv(io, K10, InN(io) / 2 * 2); }

// Takes two input lines at once and writes two luma lines and one chroma line. The second line is
// assumed to be as long as the first, whose count is used.
inline int Body_Uyvy10_Yuv420P2_10(const PxCnvInOut& io)
{
    uint16_t a[4 * kPairs], b[4 * kPairs], ya[2 * kPairs], yb[2 * kPairs], c2[2 * kPairs];
    const int pairs = InN(io) / 4;
    for (int g = 0; g < pairs; g += kPairs)
    {
        const int c = Min(kPairs, pairs - g);
        LoadSyms(K10, InL(io, 0, 0), 4 * g, 4 * c, a);
        LoadSyms(K10, InL(io, 0, 1), 4 * g, 4 * c, b);
        for (int i = 0; i < c; ++i)
        {
            // Chroma is the mean of the two lines, rounded down: 513 and 512 give 512. The sum is
            // at most 2046, so it cannot overflow.
            c2[2 * i] = static_cast<uint16_t>((a[4 * i] + b[4 * i]) >> 1);
            c2[2 * i + 1] = static_cast<uint16_t>((a[4 * i + 2] + b[4 * i + 2]) >> 1);
            ya[2 * i] = a[4 * i + 1];
            ya[2 * i + 1] = a[4 * i + 3];
            yb[2 * i] = b[4 * i + 1];
            yb[2 * i + 1] = b[4 * i + 3];
        }
        StoreSyms(K10, OutL(io, 0, 0), 2 * g, 2 * c, ya);
        StoreSyms(K10, OutL(io, 0, 1), 2 * g, 2 * c, yb);
        StoreSyms(K10, OutL(io, 1), 2 * g, 2 * c, c2);
    }
    return 0;
}

// Builds two UYVY lines from two luma lines and one chroma line. The length is the luma count, and
// the chroma plane must hold as many symbols.
inline int Body_Yuv420P2_10_Uyvy10(const PxCnvInOut& io)
{
    uint16_t ua[4 * kPairs], ub[4 * kPairs], ya[2 * kPairs], yb[2 * kPairs], c2[2 * kPairs];
    const int n = InN(io);
    for (int i = 0; i < n; i += 2 * kPairs)
    {
        const int c = Min(2 * kPairs, n - i);
        LoadSyms(K10, InL(io, 0, 0), i, c, ya);
        LoadSyms(K10, InL(io, 0, 1), i, c, yb);
        LoadSyms(K10, InL(io, 1), i, c, c2);
        for (int k = 0; k < c; ++k)
        {
            // Both lines receive the same chroma; nothing is interpolated between neighbouring
            // line pairs.
            ua[2 * k] = ub[2 * k] = c2[k];
            ua[2 * k + 1] = ya[k];
            ub[2 * k + 1] = yb[k];
        }
        StoreSyms(K10, OutL(io, 0, 0), 2 * i, 2 * c, ua);
        StoreSyms(K10, OutL(io, 0, 1), 2 * i, 2 * c, ub);
    }
    return 0;
}

//-----------------------------------------------------------------------------
// V210

inline int Body_Uyvy10_V210(const PxCnvInOut& io)
{
    uint16_t u[4 * kPairs];
    const int n = InN(io);
    uint8_t* out = OutL(io, 0);
    for (int i = 0; i < n; i += 4 * kPairs)
    {
        const int c = Min(4 * kPairs, n - i);
        LoadSyms(K10, InL(io, 0), i, c, u);
        // A chunk is 384 symbols, a multiple of 3, so i + k always names the first symbol of a
        // word and no word is split between chunks.
        for (int k = 0; k < c; k += 3)
        {
            uint32_t w = u[k];
            // At the end of the line the missing symbols stay zero: with n = 8 the third word
            // holds two symbols and bits 20 and up are clear.
            if (k + 1 < c)
                w |= static_cast<uint32_t>(u[k + 1]) << 10;
            if (k + 2 < c)
                w |= static_cast<uint32_t>(u[k + 2]) << 20;
            Set32(out, (i + k) / 3, w);
        }
    }
    return 0;
}

// Inverse of Body_Uyvy10_V210, ignoring the two top bits of each word. The count is in symbols, so
// the input must hold n / 3 words, rounded up.
inline int Body_V210_Uyvy10(const PxCnvInOut& io)
{
    uint16_t u[4 * kPairs];
    const int n = InN(io);
    const uint8_t* in = InL(io, 0);
    for (int i = 0; i < n; i += 4 * kPairs)
    {
        const int c = Min(4 * kPairs, n - i);
        for (int k = 0; k < c; k += 3)
        {
            const uint32_t w = Get32(in, (i + k) / 3);
            u[k] = static_cast<uint16_t>(w & 0x3FF);
            // Slots past the end of the line are skipped, so filler in a partly used last word
            // does not reach u.
            if (k + 1 < c)
                u[k + 1] = static_cast<uint16_t>((w >> 10) & 0x3FF);
            if (k + 2 < c)
                u[k + 2] = static_cast<uint16_t>((w >> 20) & 0x3FF);
        }
        StoreSyms(K10, OutL(io, 0), i, c, u);
    }
    return 0;
}

//-----------------------------------------------------------------------------
// Colour

// BT.2020 with 12 fractional bits, as constants.
inline int Body_Uyvy10_Rgb10(const PxCnvInOut& io)
{
    uint16_t u[4 * kPairs], rgb[6 * kPairs];
    // Four symbols become two pixels of three symbols, so the output holds 6 for every 4 read.
    const int pairs = InN(io) / 4;
    for (int g = 0; g < pairs; g += kPairs)
    {
        const int c = Min(kPairs, pairs - g);
        LoadSyms(K10, InL(io, 0), 4 * g, 4 * c, u);
        for (int i = 0; i < c; ++i)
        {
            const int cb = u[4 * i], cr = u[4 * i + 2];
            for (int px = 0; px < 2; ++px)
            {
                // The sums are in units of 1/4096, and both pixels share cb and cr. The colour
                // tables of the descriptor are not used here.
                const double t = 4769.0 * u[4 * i + 1 + 2 * px];
                const long long b = static_cast<long long>(t + 8773.0 * cb + 0.5);
                const long long gg = static_cast<long long>(t - 767.0 * cb - 2664.0 * cr + 0.5);
                const long long r = static_cast<long long>(t + 6876.0 * cr + 0.5);
                uint16_t* o = rgb + 6 * i + 3 * px;
                // The limits are the offsets times 4096: 1171 * 4096 = 4796416, and 1024 steps
                // higher 2195 * 4096 = 8990720. Testing before the shift thus clips to 0..1023
                // exactly. Luma 940 with neutral chroma 512 gives b = 8974636, then 2191 - 1171 =
                // 1020. The other two lines work alike with 354 and 934; an offset must change
                // together with its limits.
                o[0] = static_cast<uint16_t>(b < 4796416 ? 0 : (b < 8990720 ? (b >> 12) - 1171 : 1023));
                o[1] = static_cast<uint16_t>(gg < -1449984 ? 0 : (gg < 2744320 ? (gg >> 12) + 354 : 1023));
                o[2] = static_cast<uint16_t>(r < 3825664 ? 0 : (r < 8019968 ? (r >> 12) - 934 : 1023));
            }
        }
        StoreSyms(K10, OutL(io, 0), 6 * g, 6 * c, rgb);
    }
    return 0;
}

// Goes through RgbPairFix32 and so follows the colour space set in the descriptor, unlike
// Body_Uyvy10_Rgb10. Six input symbols make one pixel pair; an incomplete pair is dropped.
inline int Body_Rgb10_Uyvy10(const PxCnvInOut& io)
{
    uint16_t rgb[6 * kPairs], u[4 * kPairs];
    const int pairs = InN(io) / 6;
    for (int q = 0; q < pairs; q += kPairs)
    {
        const int c = Min(kPairs, pairs - q);
        LoadSyms(K10, InL(io, 0), 6 * q, 6 * c, rgb);
        for (int i = 0; i < c; ++i)
            RgbPairFix32(io, rgb + 6 * i, u + 4 * i);
        StoreSyms(K10, OutL(io, 0), 4 * q, 4 * c, u);
    }
    return 0;
}

// The formula of the SSSE3 and AVX2 kernels, scalar.
inline int Body_Uyvy10_Rgb10_Fix(const PxCnvInOut& io)
{
    uint16_t u[4 * kPairs], rgb[6 * kPairs];
    const int16_t* k = io.m_ToRgbFix;
    // High half of a 16 by 16 bit product. The order of truncations here decides the low bits of
    // the result, so regrouping the terms would change the output.
    auto hi = [](int a, int b) { return (a * b) >> 16; };
    const int pairs = InN(io) / 4;
    for (int g = 0; g < pairs; g += kPairs)
    {
        const int c = Min(kPairs, pairs - g);
        LoadSyms(K10, InL(io, 0), 4 * g, 4 * c, u);
        for (int i = 0; i < c; ++i)
        {
            // The factor 16 lifts 10 bits to 14, at most 16368, which still fits a signed 16-bit
            // lane.
            const int cb = 16 * u[4 * i], cr = 16 * u[4 * i + 2];
            // Chroma terms are shared by both pixels. k[2], k[5] and k[7] already contain the luma
            // and chroma offsets and the rounding for the final halving.
            const int rv = hi(cr, k[1]) + k[2];
            const int gv = hi(cb, k[3]) + hi(cr, k[4]) + k[5];
            const int bv = hi(cb, k[6]) + k[7];
            for (int px = 0; px < 2; ++px)
            {
                const int yp = static_cast<int>((16u * u[4 * i + 1 + 2 * px] * static_cast<uint16_t>(k[0])) >> 16);
                uint16_t* o = rgb + 6 * i + 3 * px;
                // Sums are at twice the output scale. With BT.2020 and neutral chroma, bv is 2193
                // - 2341 = -148; luma 940 gives yp = 2189 and (2189 - 148) >> 1 = 1020, luma 64
                // gives yp = 149 and the result 0.
                o[0] = static_cast<uint16_t>(Clip1023((yp + bv) >> 1));
                o[1] = static_cast<uint16_t>(Clip1023((yp + gv) >> 1));
                o[2] = static_cast<uint16_t>(Clip1023((yp + rv) >> 1));
            }
        }
        StoreSyms(K10, OutL(io, 0), 6 * g, 6 * c, rgb);
    }
    return 0;
}

//-----------------------------------------------------------------------------
// Interleave and scaling

// With the half line starting on a byte (its symbol count a multiple of 4),
// the four symbols of each half of a group are five whole bytes: they are
// copied. Whether that applied.
inline bool CopyQ2siHalves(const PxCnvInOut& io, bool toFull)
{
    const int n = InN(io);
    const int h = n / 2;
    // Leaves before anything is written, so the caller can start over with the symbol-wise path.
    if (h % 4 != 0)
        return false;
    const int groups = n / 8;
    const uint8_t* in = InL(io, 0);
    uint8_t* out = OutL(io, 0);
    // Byte offset of the second half: for n = 3840, h is 1920 and half is 2400.
    const size_t half = static_cast<size_t>(h / 4 * 5);
    for (size_t g = 0; g < static_cast<size_t>(groups); ++g)
    {
        if (toFull)
        {
            std::memcpy(out + 10 * g, in + 5 * g, 5);
            std::memcpy(out + 10 * g + 5, in + half + 5 * g, 5);
        }
        else
        {
            std::memcpy(out + 5 * g, in + 10 * g, 5);
            std::memcpy(out + half + 5 * g, in + 10 * g + 5, 5);
        }
    }
    return true;
}

// The input holds the left half of the line and then the right half; the output takes four symbols
// from each in turn.
inline int Body_CnvFull_Q2si(const PxCnvInOut& io)
{
    if (CopyQ2siHalves(io, true))
        return 0;
    uint16_t left[4 * 48], right[4 * 48], out[8 * 48];
    const int n = InN(io);
    const int groups = n / 8;
    const int h = n / 2;
    for (int g = 0; g < groups; g += 48)
    {
        const int c = Min(48, groups - g);
        LoadSyms(K10, InL(io, 0), 4 * g, 4 * c, left);
        // This path runs when h is not a multiple of 4, so the right half starts inside a group.
        // For n = 12 it starts at symbol 6, which LoadSyms then reads symbol by symbol.
        LoadSyms(K10, InL(io, 0), h + 4 * g, 4 * c, right);
        for (int i = 0; i < c; ++i)
            for (int k = 0; k < 4; ++k)
            {
                out[8 * i + k] = left[4 * i + k];
                out[8 * i + 4 + k] = right[4 * i + k];
            }
        StoreSyms(K10, OutL(io, 0), 8 * g, 8 * c, out);
    }
    return 0;
}

// Inverse of Body_CnvFull_Q2si: the first four symbols of every eight go to the left half, the
// other four to the right half.
inline int Body_CnvQ2si_Full(const PxCnvInOut& io)
{
    if (CopyQ2siHalves(io, false))
        return 0;
    uint16_t left[4 * 48], right[4 * 48], in[8 * 48];
    const int n = InN(io);
    const int groups = n / 8;
    const int h = n / 2;
    for (int g = 0; g < groups; g += 48)
    {
        const int c = Min(48, groups - g);
        LoadSyms(K10, InL(io, 0), 8 * g, 8 * c, in);
        for (int i = 0; i < c; ++i)
            for (int k = 0; k < 4; ++k)
            {
                left[4 * i + k] = in[8 * i + k];
                right[4 * i + k] = in[8 * i + 4 + k];
            }
        StoreSyms(K10, OutL(io, 0), 4 * g, 4 * c, left);
        // With h not divisible by 4 this store goes symbol by symbol, while the left half above is
        // always packed in whole groups.
        StoreSyms(K10, OutL(io, 0), h + 4 * g, 4 * c, right);
    }
    return 0;
}

// Halves width and height: eight symbols from each of two lines become four. Every plane present
// is treated as UYVY.
inline int Body_Uyvy10_Scale2(const PxCnvInOut& io)
{
    uint16_t a[8 * kPairs], b[8 * kPairs], o[4 * kPairs];
    for (int k = 0; k < NumIn(io); ++k)
    {
        const int groups = InN(io, k) / 8;
        for (int g = 0; g < groups; g += kPairs)
        {
            const int c = Min(kPairs, groups - g);
            LoadSyms(K10, InL(io, k, 0), 8 * g, 8 * c, a);
            LoadSyms(K10, InL(io, k, 1), 8 * g, 8 * c, b);
            for (int i = 0; i < c; ++i)
            {
                const uint16_t* x = a + 8 * i;
                const uint16_t* z = b + 8 * i;
                // Each output symbol is the mean, rounded down, of two horizontal neighbours of
                // its own kind on both lines: Cb from 0 and 4, Cr from 2 and 6, the lumas from 1,
                // 3 and 5, 7.
                o[4 * i] = static_cast<uint16_t>((x[0] + x[4] + z[0] + z[4]) >> 2);
                o[4 * i + 1] = static_cast<uint16_t>((x[1] + x[3] + z[1] + z[3]) >> 2);
                o[4 * i + 2] = static_cast<uint16_t>((x[2] + x[6] + z[2] + z[6]) >> 2);
                o[4 * i + 3] = static_cast<uint16_t>((x[5] + x[7] + z[5] + z[7]) >> 2);
            }
            StoreSyms(K10, OutL(io, k), 4 * g, 4 * c, o);
        }
    }
    return 0;
}

inline int Body_Uyvy10_Scale4(const PxCnvInOut& io)
{
    // Row s lists the input symbols that make output symbol s: Cb, first luma, Cr, second luma.
    // Together the rows use each of the 16 positions once.
    static const int kTaps[4][4] = {{0, 4, 8, 12}, {1, 3, 5, 7}, {2, 6, 10, 14}, {9, 11, 13, 15}};
    uint16_t l[4][16 * 48], sum[16 * 48], o[4 * 48];
    for (int k = 0; k < NumIn(io); ++k)
    {
        const int groups = InN(io, k) / 16;
        for (int g = 0; g < groups; g += 48)
        {
            const int c = Min(48, groups - g);
            for (int line = 0; line < 4; ++line)
                LoadSyms(K10, InL(io, k, line), 16 * g, 16 * c, l[line]);
            // Adding the four lines first leaves one horizontal pass. The sum is at most 4092 and
            // four of those 16368, so 16 bits suffice and the shift by 4 brings the mean back to
            // 10 bits.
            for (int i = 0; i < 16 * c; ++i)
                sum[i] = static_cast<uint16_t>(l[0][i] + l[1][i] + l[2][i] + l[3][i]);
            for (int i = 0; i < c; ++i)
                for (int s = 0; s < 4; ++s)
                {
                    const uint16_t* x = sum + 16 * i;
                    o[4 * i + s] = static_cast<uint16_t>(
                        (x[kTaps[s][0]] + x[kTaps[s][1]] + x[kTaps[s][2]] + x[kTaps[s][3]]) >> 4);
                }
            StoreSyms(K10, OutL(io, k), 4 * g, 4 * c, o);
        }
    }
    return 0;
}

//-----------------------------------------------------------------------------
// The plain kernels of the entries that have only SIMD kernels: whole pixel
// pairs, 8-bit values are the upper 8 of 10 bits, 16-bit values the 10-bit
// value unscaled (masked to 10 bits on input).

inline int Body_Uyvy10_Yuv422P8(const PxCnvInOut& io) { return UyvyTo422P(io, K8); }
inline int Body_Uyvy10_Yuv422P16(const PxCnvInOut& io) { return UyvyTo422P(io, K16); }
inline int Body_Uyvy10_Yuv422P2_8(const PxCnvInOut& io) { return UyvyTo422P2(io, K8); }
inline int Body_Uyvy10_Yuv422P2_16(const PxCnvInOut& io) { return UyvyTo422P2(io, K16); }
// Whole pixel pairs only, because the 8-bit path works in groups of four symbols.
inline int Body_Uyvy10_Yuyv8(const PxCnvInOut& io) { return UyvyToYuyv(io, K8, InN(io) / 4 * 4); }
inline int Body_Uyvy10_Yuyv16(const PxCnvInOut& io) { return UyvyToYuyv(io, K16, InN(io) / 4 * 4); }
inline int Body_Yuv422P8_Uyvy10(const PxCnvInOut& io) { return P422ToUyvy(io, K8); }
inline int Body_Yuv422P16_Uyvy10(const PxCnvInOut& io) { return P422ToUyvy(io, K16); }
// Rounds luma down to an even count so that a Cb is never written without its Cr; the 10-bit form
// passes its count unrounded.
inline int Body_Yuv422P2_8_Uyvy10(const PxCnvInOut& io) { return P422P2ToUyvy(io, K8, InN(io) / 2 * 2); }
inline int Body_Yuv422P2_16_Uyvy10(const PxCnvInOut& io) { return P422P2ToUyvy(io, K16, InN(io) / 2 * 2); }


// Sub-line k of a multiplexed line holds the symbols of phase 3, 1, 2, 0.
const int kPhaseOfLine[4] = {3, 1, 2, 0};

// Position in a group of the multiplexed line of symbol k of a sub-line's
// share of the group: four sub-lines take 2 symbols of 8, two sub-lines in
// two-sample-interleave order 8 of 16.
inline int MuxPos(bool twoSample, int line, int k)
{
    return twoSample ? 4 * (k % 4) + kPhaseOfLine[2 * line + k / 4] : 4 * k + kPhaseOfLine[line];
}

// Splits one multiplexed line into two or four 10-bit sub-lines, which are lines of output plane
// 0.
inline int Demux(const PxCnvInOut& io, bool twoSample, Kind from)
{
    uint16_t in[16 * 48], sub[8 * 48];
    const int unit = twoSample ? 16 : 8;
    const int lines = twoSample ? 2 : 4;
    const int share = unit / lines;
    // The input length decides; an incomplete last group is not split.
    const int groups = InN(io) / unit;
    for (int g = 0; g < groups; g += 48)
    {
        const int c = Min(48, groups - g);
        LoadSyms(from, InL(io, 0), unit * g, unit * c, in);
        for (int l = 0; l < lines; ++l)
        {
            for (int i = 0; i < c; ++i)
                for (int k = 0; k < share; ++k)
                    sub[share * i + k] = in[unit * i + MuxPos(twoSample, l, k)];
            // The symbols of an incomplete last group stay as they were.
            StoreSymsBefore(K10, OutL(io, 0, l), share * g, share * c, sub, io.m_OutPlanes[0].m_NumSymbols);
        }
    }
    return 0;
}

// Inverse of Demux: gathers the 10-bit sub-lines into one line of width to.
inline int Mux(const PxCnvInOut& io, bool twoSample, Kind to)
{
    uint16_t out[16 * 48], sub[8 * 48];
    const int unit = twoSample ? 16 : 8;
    const int lines = twoSample ? 2 : 4;
    const int share = unit / lines;
    // Here the output length decides, so the sub-lines must hold share symbols for each group of
    // it.
    const int groups = io.m_OutPlanes[0].m_NumSymbols / unit;
    for (int g = 0; g < groups; g += 48)
    {
        const int c = Min(48, groups - g);
        for (int l = 0; l < lines; ++l)
        {
            LoadSyms(K10, InL(io, 0, l), share * g, share * c, sub);
            for (int i = 0; i < c; ++i)
                for (int k = 0; k < share; ++k)
                    out[unit * i + MuxPos(twoSample, l, k)] = sub[share * i + k];
        }
        // Stored only after all sub-lines are in, since each fills just its own positions of out.
        // A group has 8 or 16 symbols and ends on a byte, so no neighbour needs protecting.
        StoreSyms(to, OutL(io, 0), unit * g, unit * c, out);
    }
    return 0;
}

inline int Body_Demux4k_Uyvy10(const PxCnvInOut& io) { return Demux(io, false, K10); }
inline int Body_Demux4k2si_Uyvy10(const PxCnvInOut& io) { return Demux(io, true, K10); }
inline int Body_Mux4k_Uyvy10(const PxCnvInOut& io) { return Mux(io, false, K10); }
inline int Body_Mux4k2si_Uyvy10(const PxCnvInOut& io) { return Mux(io, true, K10); }
inline int Body_Demux4k_Uyvy16_Uyvy10(const PxCnvInOut& io) { return Demux(io, false, K16); }
inline int Body_Demux4k2si_Uyvy16_Uyvy10(const PxCnvInOut& io) { return Demux(io, true, K16); }
inline int Body_Mux4k_Uyvy10_Uyvy16(const PxCnvInOut& io) { return Mux(io, false, K16); }
inline int Body_Mux4k2si_Uyvy10_Uyvy16(const PxCnvInOut& io) { return Mux(io, true, K16); }

} // namespace
} // namespace PixelConversions

#endif
