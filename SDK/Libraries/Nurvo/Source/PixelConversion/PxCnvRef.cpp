// Reference kernels: one symbol at a time, exact bit access. They define
// what every faster kernel of their entry writes.
#include "PixelConversion/Px10.h"
#include "PixelConversion/PxCnvKernels.h"

namespace PixelConversions {

namespace {

// The line argument defaults to 0, so kernels that work on a single line leave it out, while the
// 4:2:0, multiplexing and scaling kernels pass it.
const uint8_t* In(const PxCnvInOut& io, int plane, int line = 0) { return io.m_InPlanes[plane].m_Lines[line]; }
uint8_t* Out(const PxCnvInOut& io, int plane, int line = 0) { return io.m_OutPlanes[plane].m_Lines[line]; }
int InCount(const PxCnvInOut& io, int plane = 0) { return io.m_InPlanes[plane].m_NumSymbols; }
int OutCount(const PxCnvInOut& io, int plane = 0) { return io.m_OutPlanes[plane].m_NumSymbols; }
// Caps the plane count at three, so the kernels that loop over planes stop at index 2 whatever
// count the caller passes.
int InPlanes(const PxCnvInOut& io) { return io.m_NumInPlanes > 3 ? 3 : static_cast<int>(io.m_NumInPlanes); }

// clip to the 10-bit range
int Clip10(double v) { return v < 0 ? 0 : (v > 1023 ? 1023 : static_cast<int>(v)); }

} // namespace

//-----------------------------------------------------------------------------
// Bit widths and copy, every input plane

int Cnv10_16_Ref(const PxCnvInOut& io)
{
    // The value is stored unscaled in the low bits, so 1023 stays 1023. The loop length comes from
    // the input planes; the output's symbol count isn't consulted, so the output lines must have
    // room for as many symbols.
    for (int k = 0; k < InPlanes(io); ++k)
        for (int i = 0; i < InCount(io, k); ++i)
            Set16(Out(io, k), i, Get10(In(io, k), i));
    return 0;
}

int Cnv16_10_Ref(const PxCnvInOut& io)
{
    // The mask wraps and doesn't clamp: a 16-bit 1024 becomes 0, not 1023.
    for (int k = 0; k < InPlanes(io); ++k)
        for (int i = 0; i < InCount(io, k); ++i)
            Set10(Out(io, k), i, Get16(In(io, k), i) & 0x3FF);
    return 0;
}

int Cnv10_8_Ref(const PxCnvInOut& io)
{
    // Drops the two low bits without rounding: 1023 gives 255, and 515 gives 128 although 515 / 4
    // is 128.75.
    for (int k = 0; k < InPlanes(io); ++k)
        for (int i = 0; i < InCount(io, k); ++i)
            Out(io, k)[i] = static_cast<uint8_t>(Get10(In(io, k), i) >> 2);
    return 0;
}

int Cnv8_10_Ref(const PxCnvInOut& io)
{
    // The two new low bits are zero, so 255 becomes 1020 and not 1023. Going from 8 to 10 bits and
    // back through Cnv10_8_Ref therefore returns the same byte.
    for (int k = 0; k < InPlanes(io); ++k)
        for (int i = 0; i < InCount(io, k); ++i)
            Set10(Out(io, k), i, static_cast<unsigned>(In(io, k)[i]) << 2);
    return 0;
}

int Copy10_Ref(const PxCnvInOut& io)
{
    for (int k = 0; k < InPlanes(io); ++k)
        for (int i = 0; i < InCount(io, k); ++i)
            Set10(Out(io, k), i, Get10(In(io, k), i));
    return 0;
}

//-----------------------------------------------------------------------------
// Blanking and the V210 phases

int Blank_Uyvy10_Ref(const PxCnvInOut& io)
{
    const int phase = io.m_Phase;
    const int n = OutCount(io);
    // A phase outside 0 to 3 or a line without one whole pair writes nothing and hands the phase
    // back unchanged.
    if (phase < 0 || phase > 3 || n < 2)
        return phase;
    WrPtr10Exact wr(Out(io, 0), phase);
    for (int p = 0; p < n / 2; ++p)
    {
        // 512 is zero chroma and 64 is black luma, the same offsets that the colour kernels below
        // subtract.
        wr.Write(512);
        wr.Write(64);
    }
    // Counts only the symbols written, in whole pairs: phase 1 with n = 7 writes 6 symbols and
    // returns (1 + 6) % 4 = 3.
    return (phase + 2 * (n / 2)) % 4;
}

int Pack_V210_Ref(const PxCnvInOut& io)
{
    // The phase is the slot, 0 to 2, of the first output word where this call starts. The input is
    // read from slot 0 of its first word, so the symbols are shifted by p slots on the way.
    const int p = io.m_Phase;
    const int n = OutCount(io);
    const uint8_t* in = In(io, 0);
    uint8_t* out = Out(io, 0);
    // Needed for an empty line: with p = 0 and n = 0, (p + n - 1) / 3 is -1 / 3 = 0, and the loop
    // would overwrite word 0 with zero.
    if (n <= 0)
        return p % 3;
    // With p = 2 and n = 5 the last word is 6 / 3 = 2: one symbol goes into word 0, three into
    // word 1 and one into word 2.
    const int lastWord = (p + n - 1) / 3;
    for (int w = 0; w <= lastWord; ++w)
    {
        // A first word that is already partly filled is read back so that the slots below p
        // survive. New symbols are ORed in, which requires the slots from p on to be zero; words
        // begun here leave their unused slots zero for that reason.
        uint32_t word = (w == 0 && p != 0) ? Get32(out, 0) : 0;
        for (int s = 0; s < 3; ++s)
        {
            // Index of the input symbol for slot s of word w. It is negative for slots that belong
            // to the previous call (p = 2 gives -2 and -1 in word 0) and reaches n or more past
            // the end of the line.
            const int k = 3 * w + s - p;
            if (k < 0 || k >= n)
                continue;
            const uint32_t sym = (Get32(in, k / 3) >> (10 * (k % 3))) & 0x3FF;
            word |= sym << (10 * s);
        }
        Set32(out, w, word);
    }
    // The slot where the next call goes on: p = 2 and n = 5 return 1, as only slot 0 of the last
    // word was used.
    return (p + n) % 3;
}

int Unpack_V210_Ref(const PxCnvInOut& io)
{
    // Mirror of Pack_V210_Ref: here the phase is the slot of the first input symbol, and the
    // output starts at slot 0 of its first word.
    const int p = io.m_Phase;
    const int n = OutCount(io);
    const uint8_t* in = In(io, 0);
    uint8_t* out = Out(io, 0);
    for (int w = 0; w < (n + 2) / 3; ++w)
    {
        uint32_t word = 0;
        // The second condition ends the last word early, so its unused slots are written as zero:
        // n = 4 gives two words, the second holding one symbol.
        for (int s = 0; s < 3 && 3 * w + s < n; ++s)
        {
            // With p = 2 the first output word takes input symbols 2, 3 and 4, that is slot 2 of
            // word 0 and slots 0 and 1 of word 1.
            const int src = p + 3 * w + s;
            word |= ((Get32(in, src / 3) >> (10 * (src % 3))) & 0x3FF) << (10 * s);
        }
        Set32(out, w, word);
    }
    return (p + n) % 3;
}

//-----------------------------------------------------------------------------
// Luma, planar and YUYV

int Uyvy10_Y10_Ref(const PxCnvInOut& io)
{
    // Luma sits at the odd positions. The loop follows the output count, so the input must hold at
    // least twice as many symbols.
    for (int i = 0; i < OutCount(io); ++i)
        Set10(Out(io, 0), i, Get10(In(io, 0), 2 * i + 1));
    return 0;
}

int Y10_Uyvy10_Ref(const PxCnvInOut& io)
{
    for (int i = 0; i < InCount(io); ++i)
    {
        // Luma alone carries no colour, so each chroma position gets the neutral value 512. The
        // output line is twice as long as the input.
        Set10(Out(io, 0), 2 * i, 512);
        Set10(Out(io, 0), 2 * i + 1, Get10(In(io, 0), i));
    }
    return 0;
}

int Uyvy10_Yuv422P10_Ref(const PxCnvInOut& io)
{
    const uint8_t* in = In(io, 0);
    // A group of four symbols is Cb, Y, Cr, Y and covers two pixels. An incomplete group at the
    // end is dropped: 10 symbols give two groups and leave the last two unread.
    for (int g = 0; g < InCount(io) / 4; ++g)
    {
        Set10(Out(io, 1), g, Get10(in, 4 * g));
        Set10(Out(io, 0), 2 * g, Get10(in, 4 * g + 1));
        Set10(Out(io, 2), g, Get10(in, 4 * g + 2));
        Set10(Out(io, 0), 2 * g + 1, Get10(in, 4 * g + 3));
    }
    return 0;
}

int Yuv422P10_Uyvy10_Ref(const PxCnvInOut& io)
{
    uint8_t* out = Out(io, 0);
    // InCount is the luma count of plane 0; each group uses two luma symbols and one from each
    // chroma plane, so planes 1 and 2 need half as many.
    for (int g = 0; g < InCount(io) / 2; ++g)
    {
        Set10(out, 4 * g, Get10(In(io, 1), g));
        Set10(out, 4 * g + 1, Get10(In(io, 0), 2 * g));
        Set10(out, 4 * g + 2, Get10(In(io, 2), g));
        Set10(out, 4 * g + 3, Get10(In(io, 0), 2 * g + 1));
    }
    return 0;
}

int Uyvy10_Yuv422P2_10_Ref(const PxCnvInOut& io)
{
    const uint8_t* in = In(io, 0);
    for (int g = 0; g < InCount(io) / 4; ++g)
    {
        // Cb and Cr alternate in plane 1, which thus ends up with as many symbols as the luma
        // plane.
        Set10(Out(io, 1), 2 * g, Get10(in, 4 * g));
        Set10(Out(io, 0), 2 * g, Get10(in, 4 * g + 1));
        Set10(Out(io, 1), 2 * g + 1, Get10(in, 4 * g + 2));
        Set10(Out(io, 0), 2 * g + 1, Get10(in, 4 * g + 3));
    }
    return 0;
}

int Yuv422P2_10_Uyvy10_Ref(const PxCnvInOut& io)
{
    // Plane 1 already alternates Cb and Cr, so taking one symbol from each plane in turn restores
    // the order without grouping by four.
    for (int i = 0; i < InCount(io); ++i)
    {
        Set10(Out(io, 0), 2 * i, Get10(In(io, 1), i));
        Set10(Out(io, 0), 2 * i + 1, Get10(In(io, 0), i));
    }
    return 0;
}

// Whole pixel pairs only: a count that is not a multiple of 4 leaves the
// partial pair alone instead of reaching past the line.
int Uyvy10_Yuv420P2_10_Ref(const PxCnvInOut& io)
{
    const uint8_t* a = In(io, 0, 0);
    const uint8_t* b = In(io, 0, 1);
    for (int g = 0; g < InCount(io) / 4; ++g)
    {
        // The two frame lines share one chroma line, which gets their average rounded down: 512
        // and 513 give 512. Luma is kept separately for each line.
        Set10(Out(io, 1), 2 * g, (Get10(a, 4 * g) + Get10(b, 4 * g)) >> 1);
        Set10(Out(io, 0, 0), 2 * g, Get10(a, 4 * g + 1));
        Set10(Out(io, 0, 1), 2 * g, Get10(b, 4 * g + 1));
        Set10(Out(io, 1), 2 * g + 1, (Get10(a, 4 * g + 2) + Get10(b, 4 * g + 2)) >> 1);
        Set10(Out(io, 0, 0), 2 * g + 1, Get10(a, 4 * g + 3));
        Set10(Out(io, 0, 1), 2 * g + 1, Get10(b, 4 * g + 3));
    }
    return 0;
}

int Yuv420P2_10_Uyvy10_Ref(const PxCnvInOut& io)
{
    for (int i = 0; i < InCount(io); ++i)
    {
        // The shared chroma symbol is repeated in both output lines, with no interpolation between
        // neighbouring chroma lines.
        const unsigned c = Get10(In(io, 1), i);
        Set10(Out(io, 0, 0), 2 * i, c);
        Set10(Out(io, 0, 0), 2 * i + 1, Get10(In(io, 0, 0), i));
        Set10(Out(io, 0, 1), 2 * i, c);
        Set10(Out(io, 0, 1), 2 * i + 1, Get10(In(io, 0, 1), i));
    }
    return 0;
}

// Whole symbol pairs only (an odd last symbol is left alone).
int Yuyv10_Uyvy10_Ref(const PxCnvInOut& io)
{
    for (int p = 0; p < InCount(io) / 2; ++p)
    {
        // The first symbol is saved before its place is written, so the swap also works when input
        // and output are the same line.
        const unsigned first = Get10(In(io, 0), 2 * p);
        Set10(Out(io, 0), 2 * p, Get10(In(io, 0), 2 * p + 1));
        Set10(Out(io, 0), 2 * p + 1, first);
    }
    return 0;
}

// Swapping the symbols of each pair is its own inverse, so both directions share one kernel.
int Uyvy10_Yuyv10_Ref(const PxCnvInOut& io) { return Yuyv10_Uyvy10_Ref(io); }

//-----------------------------------------------------------------------------
// V210

int Uyvy10_V210_Ref(const PxCnvInOut& io)
{
    const int n = InCount(io);
    // Three symbols fill bits 0 to 29 of a word and the top two bits stay zero. The word count is
    // rounded up: 7 symbols take 3 words, the last with one symbol and two zero slots.
    for (int t = 0; t < (n + 2) / 3; ++t)
    {
        uint32_t word = 0;
        for (int s = 0; s < 3 && 3 * t + s < n; ++s)
            word |= Get10(In(io, 0), 3 * t + s) << (10 * s);
        Set32(Out(io, 0), t, word);
    }
    return 0;
}

int V210_Uyvy10_Ref(const PxCnvInOut& io)
{
    const int n = InCount(io);
    // Symbol 7, for example, is in word 7 / 3 = 2 at slot 7 % 3 = 1, so it is shifted down by 10
    // bits.
    for (int i = 0; i < n; ++i)
        Set10(Out(io, 0), i, (Get32(In(io, 0), i / 3) >> (10 * (i % 3))) & 0x3FF);
    return 0;
}

//-----------------------------------------------------------------------------
// Colour, double precision

int Uyvy10_Rgb10_Ref(const PxCnvInOut& io)
{
    // The table holds t[0] for Cr in red, t[1] and t[2] for Cb and Cr in green, and t[3] for Cb in
    // blue. The terms are added, so a negative weight must have its sign in the table.
    const double* t = io.m_ToRgb;
    const uint8_t* in = In(io, 0);
    uint8_t* out = Out(io, 0);
    for (int g = 0; g < InCount(io) / 4; ++g)
    {
        // Maps chroma 64 to 960 onto -0.5 to 0.5, with 512 as zero. Both pixels of the group use
        // the same Cb and Cr.
        const double cb = (static_cast<double>(Get10(in, 4 * g)) - 512) / 896;
        const double cr = (static_cast<double>(Get10(in, 4 * g + 2)) - 512) / 896;
        for (int px = 0; px < 2; ++px)
        {
            // Maps luma 64 to 940 onto 0 to 1. With neutral chroma, 940 gives 1020 in all three
            // channels, while 1023 gives about 1116 and is clipped to 1023.
            const double y = (static_cast<double>(Get10(in, 4 * g + 1 + 2 * px)) - 64) / 876;
            // Adding 0.5 and truncating rounds to the nearest integer; negative results are
            // clipped to 0. Keep the grouping of the sums as it is, since regrouping
            // floating-point additions can change a result that lies on a rounding boundary.
            const int b = Clip10(static_cast<double>(static_cast<long long>((y + cb * t[3]) * 1020 + 0.5)));
            const int gg = Clip10(static_cast<double>(static_cast<long long>(((t[1] * cb + y) + cr * t[2]) * 1020 + 0.5)));
            const int r = Clip10(static_cast<double>(static_cast<long long>((t[0] * cr + y) * 1020 + 0.5)));
            Set10(out, 6 * g + 3 * px, static_cast<unsigned>(b));
            Set10(out, 6 * g + 3 * px + 1, static_cast<unsigned>(gg));
            Set10(out, 6 * g + 3 * px + 2, static_cast<unsigned>(r));
        }
    }
    return 0;
}

int Rgb10_Uyvy10_Ref(const PxCnvInOut& io)
{
    // Three rows of weights in the order red, green, blue: f[0] to f[2] for luma, f[3] to f[5] for
    // Cb and f[6] to f[8] for Cr.
    const double* f = io.m_FromRgb;
    const uint8_t* in = In(io, 0);
    uint8_t* out = Out(io, 0);
    for (int q = 0; q < InCount(io) / 6; ++q)
    {
        double v[6];
        for (int k = 0; k < 6; ++k)
            v[k] = static_cast<double>(Get10(in, 6 * q + k)) / 1020;
        // Symbols are stored blue, green, red, the order in which Uyvy10_Rgb10_Ref writes them.
        const double b0 = v[0], g0 = v[1], r0 = v[2], b1 = v[3], g1 = v[4], r1 = v[5];
        const double y0 = (r0 * f[0] + g0 * f[1]) + b0 * f[2];
        // Chroma comes from the first pixel of the pair alone; the second pixel contributes only
        // its luma y1.
        const double cb = (f[3] * r0 + f[4] * g0) + f[5] * b0;
        const double cr = b0 * f[8] + (g0 * f[7] + r0 * f[6]);
        const double y1 = f[2] * b1 + (f[1] * g1 + f[0] * r1);
        auto trunc = [](double x) { return static_cast<double>(static_cast<long long>(x)); };
        // The constants 512.5 and 64.5 join the offset to the half needed for rounding: a luma of
        // 1.0 gives 940.5 and is stored as 940. Clipping is to 0 to 1023, so values beyond 64 to
        // 940 are kept.
        Set10(out, 4 * q, static_cast<unsigned>(Clip10(trunc(cb * 896 + 512.5))));
        Set10(out, 4 * q + 1, static_cast<unsigned>(Clip10(trunc(y0 * 876 + 64.5))));
        Set10(out, 4 * q + 2, static_cast<unsigned>(Clip10(trunc(cr * 896 + 512.5))));
        Set10(out, 4 * q + 3, static_cast<unsigned>(Clip10(trunc(y1 * 876 + 64.5))));
    }
    return 0;
}

//-----------------------------------------------------------------------------
// 4K multiplexing, two-sample interleave, scaling

namespace {
// Sub-line k of a multiplexed line takes the symbols of phase 3, 1, 2, 0.
const int kSubLinePhase[4] = {3, 1, 2, 0};
} // namespace

int Demux4k_Uyvy10_Ref(const PxCnvInOut& io)
{
    const int n = InCount(io);
    for (int j = 0; j < 2 * (n / 8); ++j)
        for (int k = 0; k < 4; ++k)
            Set10(Out(io, 0, k), j, Get10(In(io, 0), 4 * j + kSubLinePhase[k]));
    return 0;
}

int Mux4k_Uyvy10_Ref(const PxCnvInOut& io)
{
    const int n = OutCount(io);
    // Inverse of Demux4k_Uyvy10_Ref through the same phase table; the length here comes from the
    // output line.
    for (int j = 0; j < 2 * (n / 8); ++j)
        for (int k = 0; k < 4; ++k)
            Set10(Out(io, 0), 4 * j + kSubLinePhase[k], Get10(In(io, 0, k), j));
    return 0;
}

int Demux4k2si_Uyvy10_Ref(const PxCnvInOut& io)
{
    const uint8_t* in = In(io, 0);
    for (int g = 0; g < InCount(io) / 16; ++g)
        for (int k = 0; k < 4; ++k)
        {
            Set10(Out(io, 0, 0), 8 * g + k, Get10(in, 16 * g + 4 * k + 3));
            Set10(Out(io, 0, 0), 8 * g + 4 + k, Get10(in, 16 * g + 4 * k + 1));
            Set10(Out(io, 0, 1), 8 * g + k, Get10(in, 16 * g + 4 * k + 2));
            Set10(Out(io, 0, 1), 8 * g + 4 + k, Get10(in, 16 * g + 4 * k));
        }
    return 0;
}

int Mux4k2si_Uyvy10_Ref(const PxCnvInOut& io)
{
    const uint8_t* a = In(io, 0, 0);
    const uint8_t* b = In(io, 0, 1);
    uint8_t* out = Out(io, 0);
    for (int g = 0; g < OutCount(io) / 16; ++g)
        for (int k = 0; k < 4; ++k)
        {
            // Undoes Demux4k2si_Uyvy10_Ref: for g = 0 and k = 1, output symbols 4 to 7 come from
            // b[5], a[5], b[1] and a[1].
            Set10(out, 16 * g + 4 * k, Get10(b, 8 * g + 4 + k));
            Set10(out, 16 * g + 4 * k + 1, Get10(a, 8 * g + 4 + k));
            Set10(out, 16 * g + 4 * k + 2, Get10(b, 8 * g + k));
            Set10(out, 16 * g + 4 * k + 3, Get10(a, 8 * g + k));
        }
    return 0;
}

// Whole groups of 8 only, so that nothing past the half lines is touched.
int CnvFull_Q2si_Ref(const PxCnvInOut& io)
{
    const int n = InCount(io);
    const int h = n / 2;
    for (int g = 0; g < n / 8; ++g)
        for (int k = 0; k < 4; ++k)
        {
            // Interleaves the two halves of the line in runs of four: with n = 16 the output takes
            // input symbols 0-3, 8-11, 4-7 and 12-15.
            Set10(Out(io, 0), 8 * g + k, Get10(In(io, 0), 4 * g + k));
            Set10(Out(io, 0), 8 * g + 4 + k, Get10(In(io, 0), h + 4 * g + k));
        }
    return 0;
}

int CnvQ2si_Full_Ref(const PxCnvInOut& io)
{
    const int n = InCount(io);
    const int h = n / 2;
    for (int g = 0; g < n / 8; ++g)
        for (int k = 0; k < 4; ++k)
        {
            // The inverse split: runs of four go alternately to the first half and to the half
            // starting at h, which must be computed as in CnvFull_Q2si_Ref for the two to match.
            Set10(Out(io, 0), 4 * g + k, Get10(In(io, 0), 8 * g + k));
            Set10(Out(io, 0), h + 4 * g + k, Get10(In(io, 0), 8 * g + 4 + k));
        }
    return 0;
}

int Uyvy10_Scale2_Ref(const PxCnvInOut& io)
{
    // Positions averaged for each output symbol: 0 and 4 are Cb, 2 and 6 are Cr, 1 and 3 the luma
    // of the first two pixels, 5 and 7 that of the next two. The result is again in Cb, Y, Cr, Y
    // order.
    static const int kTaps[4][2] = {{0, 4}, {1, 3}, {2, 6}, {5, 7}};
    for (int k = 0; k < InPlanes(io); ++k)
    {
        const uint8_t* a = In(io, k, 0);
        const uint8_t* b = In(io, k, 1);
        for (int g = 0; g < InCount(io, k) / 8; ++g)
            for (int s = 0; s < 4; ++s)
            {
                const int i0 = 8 * g + kTaps[s][0];
                const int i1 = 8 * g + kTaps[s][1];
                // Two positions on two lines make four samples, and the average is rounded down:
                // 100, 101, 101 and 101 sum to 403 and give 100.
                Set10(Out(io, k), 4 * g + s,
                      (Get10(a, i0) + Get10(a, i1) + Get10(b, i0) + Get10(b, i1)) >> 2);
            }
    }
    return 0;
}

int Uyvy10_Scale4_Ref(const PxCnvInOut& io)
{
    // Same scheme as in Uyvy10_Scale2_Ref for 16 symbols: four Cb, four Cr, and the luma of pixels
    // 0 to 3 and of pixels 4 to 7.
    static const int kTaps[4][4] = {{0, 4, 8, 12}, {1, 3, 5, 7}, {2, 6, 10, 14}, {9, 11, 13, 15}};
    const KyFractionInt dense = {10, 10};
    SymbolPtrImpl<unsigned short, 10> lines[4];
    for (int k = 0; k < InPlanes(io); ++k)
    {
        const int n = InCount(io, k);
        // The line readers are set up again for each plane, because both the pointers and the
        // symbol count change.
        for (int l = 0; l < 4; ++l)
            lines[l].Init(io.m_InPlanes[k].m_Lines[l], n, dense);
        for (int g = 0; g < n / 16; ++g)
            for (int s = 0; s < 4; ++s)
            {
                unsigned sum = 0;
                for (int l = 0; l < 4; ++l)
                    for (int t = 0; t < 4; ++t)
                        sum += lines[l][16 * g + kTaps[s][t]];
                // Sixteen samples, four positions on four lines, are averaged by the shift, which
                // rounds down; the sum is at most 16 * 1023 = 16368.
                Set10(Out(io, k), 4 * g + s, sum >> 4);
            }
    }
    return 0;
}

} // namespace PixelConversions
