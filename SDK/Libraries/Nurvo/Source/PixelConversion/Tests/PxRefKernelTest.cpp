// Small fixtures of the reference kernels, and of the fast kernels where
// their results are defined by a formula of their own.
#include "PixelConversion/PxCnvMetadata.h"

#include "PxSymbols.h"

#include "Util/CpuInfo.h"

#include <gtest/gtest.h>

namespace {

using namespace PixelConversions;
using namespace PxTest;

// Pins the bit layout and rounding of the width conversions with hand-computed values. The buffers
// hold just the bytes the symbols need, for example two 10-bit symbols in 3 bytes.
TEST(PxRefKernels, BitWidths)
{
    // 0x1A8C has bits set above the tenth. The 16 to 10 conversion drops them and does not clamp:
    // 0x1A8C & 0x3FF is 0x28C.
    Bytes w = Words16({0x1A8C, 1023}), p(3, 0);
    Call().In({&w}, 2).Out({&p}, 2)(Cnv16_10_Ref);
    EXPECT_EQ(Unpack10(p, 2), (std::vector<unsigned>{0x28C, 1023}));
    Bytes in = Pack10({1023, 3, 512}), b8(3, 0);
    Call().In({&in}, 3).Out({&b8}, 3)(Cnv10_8_Ref);
    // The low two bits are cut off without rounding, so 3 becomes 0 and not 1.
    EXPECT_EQ(b8, (Bytes{255, 0, 128}));
    Bytes from8 = {255, 1}, to10(3, 0);
    Call().In({&from8}, 2).Out({&to10}, 2)(Cnv8_10_Ref);
    // Widening is a plain shift by two: 255 gives 1020, not full scale 1023.
    EXPECT_EQ(Unpack10(to10, 2), (std::vector<unsigned>{1020, 4}));

    // Three planes, each with its own count; no plane writes nothing.
    Bytes a = Pack10(Iota(1, 4)), b = Pack10(Iota(10, 2)), c = Pack10(Iota(20, 3));
    // The 0xEE fill shows how far each plane is written: a word past the plane's count must still
    // read 0xEEEE.
    Bytes oa(8, 0xEE), ob(8, 0xEE), oc(8, 0xEE);
    Call().In({&a}, 4).In({&b}, 2).In({&c}, 3).Out({&oa}, 4).Out({&ob}, 2).Out({&oc}, 3)(Cnv10_16_Ref);
    EXPECT_EQ(Read16(oa), (std::vector<unsigned>{1, 2, 3, 4}));
    EXPECT_EQ(Read16(ob), (std::vector<unsigned>{10, 11, 0xEEEE, 0xEEEE}));
    EXPECT_EQ(Read16(oc), (std::vector<unsigned>{20, 21, 22, 0xEEEE}));
    Call none;
    Bytes untouched(8, 0xEE);
    // The plane is filled in by hand instead of through Out(), which leaves the plane counts of
    // the descriptor as constructed. The kernel must go by those counts and ignore a valid-looking
    // plane beyond them.
    none.io.m_OutPlanes[0] = {1, {untouched.data()}, 4};
    none(Cnv10_16_Ref);
    EXPECT_EQ(untouched, Bytes(8, 0xEE));
}

// A blank pair is chroma 512 and luma 64. The phase is the symbol position within a 4-symbol,
// 5-byte group and sets the start at bit 2 * phase of the first byte. The return value is the
// phase after the symbols written, modulo 4, so a caller can continue the line.
TEST(PxRefKernels, BlankingPerPhase)
{
    // Without SSSE3 the portable kernel takes the third place, because running the SSSE3 one would
    // fault on such a processor.
    const PxCnvKernel kernels[] = {Blank_Uyvy10_Ref, Blank_Uyvy10_OptC, CpuInfo().m_Ssse3 ? Blank_Uyvy10_Ssse3 : Blank_Uyvy10_OptC};
    for (PxCnvKernel k : kernels)
    {
        Bytes out(15, 0);
        EXPECT_EQ(Call().Out({&out}, 12).Phase(0)(k), 0);
        // Symbols 512, 64, 512, 64 packed: bit 9 of the first lands in byte 1 as 0x02, bit 6 of
        // the second is bit 16 of the line, 0x01 in byte 2.
        const Bytes group = {0x00, 0x02, 0x01, 0x20, 0x10};
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(Bytes(out.begin() + 5 * i, out.begin() + 5 * i + 5), group);
        Bytes one(4, 0);
        // At phase 1 the low two bits of the first byte belong to the symbol before and must
        // survive. The chroma starts at bit 2, so its bit 9 is bit 11 of the line, 0x08 in byte 1.
        one[0] = 0x03;
        EXPECT_EQ(Call().Out({&one}, 2).Phase(1)(k), 3);
        EXPECT_EQ(one, (Bytes{0x03, 0x08, 0x04, 0x00}));
        Bytes none(4, 0x55);
        // Blanking goes by whole pairs: a single symbol writes nothing and leaves the phase at 2.
        EXPECT_EQ(Call().Out({&none}, 1).Phase(2)(k), 2);
        // A phase outside 0 to 3 writes nothing and comes back unchanged.
        EXPECT_EQ(Call().Out({&none}, 8).Phase(5)(k), 5);
        EXPECT_EQ(none, Bytes(4, 0x55));
        // From phase 1: pairs alternate 08 04 and 80 40 00.
        Bytes run(6, 0);
        // Four symbols are one full group, so the phase returns to 1.
        EXPECT_EQ(Call().Out({&run}, 4).Phase(1)(k), 1);
        EXPECT_EQ(run, (Bytes{0x00, 0x08, 0x04, 0x80, 0x40, 0x00}));
    }
}

// A V210 word holds three 10-bit symbols in bits 0 to 29. For Pack and Unpack the phase is the
// slot within such a word, and the return value is the next slot, modulo 3.
TEST(PxRefKernels, V210)
{
    // The 0xFF fill proves that the two spare bits of a word and the unused slots of the last word
    // are written as zero.
    Bytes in = Pack10({1, 2, 3, 4}), out(8, 0xFF);
    Call().In({&in}, 4).Out({&out}, 4)(Uyvy10_V210_Ref);
    EXPECT_EQ(out, (Bytes{0x01, 0x08, 0x30, 0x00, 0x04, 0x00, 0x00, 0x00}));
    // The 0xC0 sets the two spare bits of the word, which the conversion must ignore.
    Bytes words = {0x01, 0x08, 0x30, 0xC0}, back(5, 0);
    Call().In({&words}, 3).Out({&back}, 3)(V210_Uyvy10_Ref);
    EXPECT_EQ(Unpack10(back, 3), (std::vector<unsigned>{1, 2, 3}));

    // Pack from phase 1: slot 0 of the first word kept, c alone after.
    Bytes src = {0x0A, 0x2C, 0xC0, 0x00}, dst = {0x07, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    src = Bytes{0, 0, 0, 0};
    // Three packed 10-bit symbols have the same bit layout as one V210 word, so the source can be
    // built as a 32-bit value and stored low byte first.
    const uint32_t abc = 11u | 22u << 10 | 33u << 20;
    for (int i = 0; i < 4; ++i)
        src[static_cast<size_t>(i)] = static_cast<uint8_t>(abc >> (8 * i));
    for (PxCnvKernel k : {Pack_V210_Ref, Pack_V210_OptC})
    {
        Bytes d = dst;
        // 11 and 22 fill slots 1 and 2 beside the kept 7, and 33 opens the next word, whose other
        // bits are cleared. The next slot is (1 + 3) % 3 = 1.
        EXPECT_EQ(Call().In({&src}, 3).Out({&d}, 3).Phase(1)(k), 1);
        const uint32_t w0 = d[0] | d[1] << 8 | d[2] << 16 | static_cast<uint32_t>(d[3]) << 24;
        const uint32_t w1 = d[4] | d[5] << 8 | d[6] << 16 | static_cast<uint32_t>(d[7]) << 24;
        EXPECT_EQ(w0, 7u | 11u << 10 | 22u << 20);
        EXPECT_EQ(w1, 33u);
    }
    // Unpack from phase 2: slot 2 of word 0, slot 0 of word 1.
    Bytes two = {0, 0, 0, 0, 0, 0, 0, 0}, one(4, 0xFF);
    // The 9 in slot 1 of the second word lies past the count of two and must not reach the output.
    const uint32_t w0 = 5u << 20, w1 = 6u | 9u << 10;
    for (int i = 0; i < 4; ++i)
    {
        two[static_cast<size_t>(i)] = static_cast<uint8_t>(w0 >> (8 * i));
        two[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(w1 >> (8 * i));
    }
    for (PxCnvKernel k : {Unpack_V210_Ref, Unpack_V210_OptC})
    {
        Bytes o = one;
        // The next slot is (2 + 2) % 3 = 1. The symbols 5 and 6 pack to 0x1805, and the rest of
        // the 4 output bytes is cleared despite the 0xFF fill.
        EXPECT_EQ(Call().In({&two}, 2).Out({&o}, 2).Phase(2)(k), 1);
        EXPECT_EQ(o, (Bytes{0x05, 0x18, 0x00, 0x00}));
    }
}

TEST(PxRefKernels, LumaPlanarAndYuyv)
{
    Bytes y = Pack10({100, 200}), u(5, 0);
    Call().In({&y}, 2).Out({&u}, 4)(Y10_Uyvy10_Ref);
    // A luma-only line has no colour, so the neutral chroma 512 goes in front of each luma.
    EXPECT_EQ(Unpack10(u, 4), (std::vector<unsigned>{512, 100, 512, 200}));

    // Two lines of one input plane share a chroma line. Each chroma is the mean of the two lines,
    // rounded down: (1000 + 3) / 2 = 501 and (600 + 601) / 2 = 600, while luma is copied line by
    // line.
    Bytes a = Pack10({1000, 10, 600, 11}), b = Pack10({3, 20, 601, 21}), ya(3, 0), yb(3, 0), c(3, 0);
    Call().In({&a, &b}, 4).Out({&ya, &yb}, 2).Out({&c}, 2)(Uyvy10_Yuv420P2_10_Ref);
    EXPECT_EQ(Unpack10(c, 2), (std::vector<unsigned>{501, 600}));
    EXPECT_EQ(Unpack10(ya, 2), (std::vector<unsigned>{10, 11}));
    EXPECT_EQ(Unpack10(yb, 2), (std::vector<unsigned>{20, 21}));

    // The YUYV exchange of an odd count leaves the last symbol alone.
    Bytes in = Pack10({1, 2, 3}), out = Pack10({7, 7, 7});
    Call().In({&in}, 3).Out({&out}, 3)(Yuyv10_Uyvy10_Ref);
    EXPECT_EQ(Unpack10(out, 3), (std::vector<unsigned>{2, 1, 7}));
}

TEST(PxRefKernels, MultiplexInterleaveAndScale)
{
    // Numbering the symbols from 1 makes each expected list show the source positions directly.
    Bytes in = Pack10(Iota(1, 32)), l0(10, 0), l1(10, 0), l2(10, 0), l3(10, 0);
    Call().In({&in}, 32).Out({&l0, &l1, &l2, &l3}, 8)(Demux4k_Uyvy10_Ref);
    EXPECT_EQ(Unpack10(l0, 8), (std::vector<unsigned>{4, 8, 12, 16, 20, 24, 28, 32}));
    EXPECT_EQ(Unpack10(l1, 8), (std::vector<unsigned>{2, 6, 10, 14, 18, 22, 26, 30}));
    EXPECT_EQ(Unpack10(l2, 8), (std::vector<unsigned>{3, 7, 11, 15, 19, 23, 27, 31}));
    EXPECT_EQ(Unpack10(l3, 8), (std::vector<unsigned>{1, 5, 9, 13, 17, 21, 25, 29}));
    Bytes muxed(40, 0);
    Call().In({&l0, &l1, &l2, &l3}, 8).Out({&muxed}, 32)(Mux4k_Uyvy10_Ref);
    EXPECT_EQ(Unpack10(muxed, 32), Iota(1, 32));

    Bytes s0(20, 0), s1(20, 0);
    Call().In({&in}, 32).Out({&s0, &s1}, 16)(Demux4k2si_Uyvy10_Ref);
    EXPECT_EQ(Unpack10(s0, 16), (std::vector<unsigned>{4, 8, 12, 16, 2, 6, 10, 14, 20, 24, 28, 32, 18, 22, 26, 30}));
    EXPECT_EQ(Unpack10(s1, 16), (std::vector<unsigned>{3, 7, 11, 15, 1, 5, 9, 13, 19, 23, 27, 31, 17, 21, 25, 29}));
    Bytes back(40, 0);
    Call().In({&s0, &s1}, 16).Out({&back}, 32)(Mux4k2si_Uyvy10_Ref);
    EXPECT_EQ(Unpack10(back, 32), Iota(1, 32));

    Bytes q(40, 0), full(40, 0);
    // The left and right halves of the line are interleaved in runs of four symbols, so 17 to 20
    // follow 1 to 4. The inverse must restore the line exactly.
    Call().In({&in}, 32).Out({&q}, 32)(CnvFull_Q2si_Ref);
    EXPECT_EQ(Unpack10(q, 32), (std::vector<unsigned>{1, 2, 3, 4, 17, 18, 19, 20, 5, 6, 7, 8, 21, 22, 23, 24,
                                                      9, 10, 11, 12, 25, 26, 27, 28, 13, 14, 15, 16, 29, 30, 31, 32}));
    Call().In({&q}, 32).Out({&full}, 32)(CnvQ2si_Full_Ref);
    EXPECT_EQ(Unpack10(full, 32), Iota(1, 32));

    // Twelve symbols: one group of 8; the last symbol of each line stays.
    Bytes twelve = Pack10(Iota(1, 12)), m0 = Pack10({9, 9, 9}), m1 = m0, m2 = m0, m3 = m0;
    Call().In({&twelve}, 12).Out({&m0, &m1, &m2, &m3}, 3)(Demux4k_Uyvy10_Ref);
    EXPECT_EQ(Unpack10(m0, 3), (std::vector<unsigned>{4, 8, 9}));

    // 2:1: luma 1, 2 over 3, 3 gives 2.
    Bytes la = Pack10({0, 1, 0, 2, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0});
    // The mean is 9 / 4, cut to 2. Averaging in two stages that each round up would give 3, so a
    // vector kernel must not do that.
    Bytes lb = Pack10({0, 3, 0, 3, 0, 3, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0});
    for (PxCnvKernel k : {Uyvy10_Scale2_Ref, Uyvy10_Scale2_OptC, CpuInfo().m_Ssse3 ? Uyvy10_Scale2_Ssse3 : Uyvy10_Scale2_OptC})
    {
        Bytes o(10, 0);
        Call().In({&la, &lb}, 16).Out({&o}, 8)(k);
        EXPECT_EQ(Unpack10(o, 8), (std::vector<unsigned>{0, 2, 0, 2, 0, 0, 0, 0}));
    }
    // 4:1 of 24 symbols writes one group of 4 symbols.
    Bytes f0 = Pack10(std::vector<unsigned>(24, 16)), f1 = f0, f2 = f0, f3 = f0, o4(10, 0xEE);
    Call().In({&f0, &f1, &f2, &f3}, 24).Out({&o4}, 6)(Uyvy10_Scale4_Ref);
    EXPECT_EQ(Unpack10(o4, 4), (std::vector<unsigned>{16, 16, 16, 16}));
    // Four symbols take 5 bytes, so byte 5 must be untouched although the descriptor asks for 6
    // symbols.
    EXPECT_EQ(o4[5], 0xEE);
    // A luma of 1000 at pixel 0 or 4 of line 0 falls to output pixel 0 or 1.
    for (PxCnvKernel k : {Uyvy10_Scale4_Ref, Uyvy10_Scale4_OptC, CpuInfo().m_Ssse3 ? Uyvy10_Scale4_Ssse3 : Uyvy10_Scale4_OptC})
        for (int pixel : {0, 4})
        {
            std::vector<unsigned> line(64, 0);
            // Luma sits at the odd symbols, so pixel 4 is symbol 9. One pixel of a 4 by 4 block
            // contributes 1000 / 16 = 62.5, which is cut to 62.
            line[static_cast<size_t>(2 * pixel + 1)] = 1000;
            Bytes z0 = Pack10(line), z = Pack10(std::vector<unsigned>(64, 0)), o(20, 0);
            Call().In({&z0, &z, &z, &z}, 64).Out({&o}, 16)(k);
            const auto v = Unpack10(o, 4);
            EXPECT_EQ(v[1], pixel == 0 ? 62u : 0u);
            EXPECT_EQ(v[3], pixel == 0 ? 0u : 62u);
        }
}

// One pixel pair to BGR through a kernel.
std::vector<unsigned> RefToRgb(PxCnvKernel k, unsigned cb, unsigned y, unsigned cr, int pairs = 1)
{
    std::vector<unsigned> uyvy;
    for (int i = 0; i < pairs; ++i)
        uyvy.insert(uyvy.end(), {cb, y, cr, y});
    // A pair becomes six symbols, or 7.5 bytes. The added 2 covers the half byte lost in the
    // division for an odd number of pairs.
    Bytes in = Pack10(uyvy), out(static_cast<size_t>(15 * pairs / 2 + 2), 0);
    Call().In({&in}, 4 * pairs).Out({&out}, 6 * pairs)(k);
    return Unpack10(out, static_cast<size_t>(6 * pairs));
}

// The kernel families round differently, so each has expected values of its own. For 300, 751, 526
// green is 831 in the reference, 830 in OptC and 829 in the fixed-point kernels; sharing one
// expectation would fail.
TEST(PxRefKernels, Colour)
{
    const CpuInfo cpu;
    EXPECT_EQ(RefToRgb(Uyvy10_Rgb10_Ref, 512, 940, 512), (std::vector<unsigned>{1020, 1020, 1020, 1020, 1020, 1020}));
    EXPECT_EQ(RefToRgb(Uyvy10_Rgb10_Ref, 512, 64, 512), std::vector<unsigned>(6, 0));
    // Luma above white is clamped at 1023 rather than wrapping.
    EXPECT_EQ(RefToRgb(Uyvy10_Rgb10_Ref, 512, 1023, 512), std::vector<unsigned>(6, 1023));
    EXPECT_EQ(RefToRgb(Uyvy10_Rgb10_Ref, 300, 751, 526)[1], 831u);
    EXPECT_EQ(RefToRgb(Uyvy10_Rgb10_OptC, 300, 751, 526), (std::vector<unsigned>{345, 830, 823, 345, 830, 823}));
    EXPECT_EQ(RefToRgb(Uyvy10_Rgb10_OptC, 512, 940, 512)[0], 1020u);
    EXPECT_EQ(RefToRgb(Uyvy10_Rgb10_OptC, 512, 940, 512)[1], 1019u);
    EXPECT_EQ(RefToRgb(Uyvy10_Rgb10_OptC, 0, 0, 0), (std::vector<unsigned>{0, 354, 0, 0, 354, 0}));
    // The scalar version must match the vector ones bit for bit, so they share the expectations
    // below. A vector kernel joins the list when the processor supports it.
    std::vector<PxCnvKernel> fix = {Uyvy10_Rgb10_FixScalar};
    if (cpu.m_Ssse3)
        fix.push_back(Uyvy10_Rgb10_Ssse3);
    if (cpu.m_Avx2)
        fix.push_back(Uyvy10_Rgb10_Avx2);
    for (PxCnvKernel k : fix)
        for (int pairs : {1, 20})
        {
            const auto v = RefToRgb(k, 300, 751, 526, pairs);
            // The first and the last pixel must agree for 1 and for 20 pairs, so the result may
            // not depend on the line length or on the position in the line.
            EXPECT_EQ(std::vector<unsigned>(v.end() - 3, v.end()), (std::vector<unsigned>{346, 829, 823}));
            EXPECT_EQ(std::vector<unsigned>(v.begin(), v.begin() + 3), (std::vector<unsigned>{346, 829, 823}));
            EXPECT_EQ(RefToRgb(k, 612, 486, 572, pairs)[0], 705u);
            EXPECT_EQ(RefToRgb(k, 612, 486, 572, pairs)[1], 432u);
            EXPECT_EQ(RefToRgb(k, 512, 940, 512, pairs)[2], 1020u);
            EXPECT_EQ(RefToRgb(k, 512, 64, 512, pairs)[2], 0u);
        }

    // BGR to YCbCr: white; the chroma of a pair is its first pixel's.
    auto toYuv = [](PxCnvKernel k, std::vector<unsigned> bgr) {
        Bytes in = Pack10(bgr), out(bgr.size() * 10 / 6 / 8 * 4 + 8, 0);
        Call().In({&in}, static_cast<int>(bgr.size())).Out({&out}, static_cast<int>(bgr.size() / 6 * 4))(k);
        return Unpack10(out, bgr.size() / 6 * 4);
    };
    EXPECT_EQ(toYuv(Rgb10_Uyvy10_Ref, {1020, 1020, 1020, 1020, 1020, 1020}), (std::vector<unsigned>{512, 940, 512, 940}));
    // A blue pixel followed by a red one. The chroma must equal that of two blue pixels, while the
    // two lumas differ.
    const auto mixed = toYuv(Rgb10_Uyvy10_Ref, {1020, 0, 0, 0, 0, 1020});
    EXPECT_EQ(mixed[0], toYuv(Rgb10_Uyvy10_Ref, {1020, 0, 0, 1020, 0, 0})[0]);
    EXPECT_NE(mixed[3], mixed[1]);
    const std::vector<unsigned> px = {331, 359, 663};
    std::vector<unsigned> pair8, pair16;
    for (int i = 0; i < 16; ++i)
        (i < 8 ? pair8 : pair16).insert((i < 8 ? pair8 : pair16).end(), px.begin(), px.end());
    // All 16 pixels have the same colour, so a difference within the output can come only from the
    // code path that converted them.
    pair16.insert(pair16.begin(), pair8.begin(), pair8.end());
    EXPECT_EQ(toYuv(Rgb10_Uyvy10_Ref, pair8)[0], 462u);
    const auto o8 = toYuv(Rgb10_Uyvy10_OptC, pair8);
    EXPECT_EQ(std::vector<unsigned>(o8.begin(), o8.begin() + 4), (std::vector<unsigned>{463, 439, 647, 439}));
    EXPECT_EQ(toYuv(Rgb10_Uyvy10_OptC, {1020, 1020, 1020, 1020, 1020, 1020}), (std::vector<unsigned>{512, 940, 512, 940}));
    if (cpu.m_Ssse3)
    {
        // 8 pixels: all in the remainder; 16: the first 8 in a vector step.
        const auto r8 = toYuv(Rgb10_Uyvy10_Ssse3, pair8);
        EXPECT_EQ(std::vector<unsigned>(r8.begin(), r8.begin() + 4), (std::vector<unsigned>{463, 439, 647, 439}));
        const auto r16 = toYuv(Rgb10_Uyvy10_Ssse3, pair16);
        // The vector step rounds differently from the remainder: 462 and 440 here, against 463 and
        // 439 for the last pixels, which match OptC.
        EXPECT_EQ(std::vector<unsigned>(r16.begin(), r16.begin() + 4), (std::vector<unsigned>{462, 440, 647, 440}));
        EXPECT_EQ(std::vector<unsigned>(r16.end() - 4, r16.end()), (std::vector<unsigned>{463, 439, 647, 439}));
        // Black must come out as 512 and 64 in both the vector step and the remainder.
        EXPECT_EQ(toYuv(Rgb10_Uyvy10_Ssse3, std::vector<unsigned>(48, 0)), (std::vector<unsigned>{512, 64, 512, 64, 512, 64, 512, 64,
                                                                                                    512, 64, 512, 64, 512, 64, 512, 64,
                                                                                                    512, 64, 512, 64, 512, 64, 512, 64,
                                                                                                    512, 64, 512, 64, 512, 64, 512, 64}));
    }
}

TEST(PxRefKernels, SimdOnlyEntries)
{
    if (!CpuInfo().m_Ssse3)
        GTEST_SKIP() << "the processor has no SSSE3; the plain kernels are checked by the harness";
    // Two UYVY groups with values near both ends and the middle of the range. The 8-bit outputs
    // cut off the low two bits (3 to 0, 514 to 128), and the 16-bit outputs keep the value
    // unscaled.
    Bytes in = Pack10({0, 1, 2, 3, 1023, 1022, 513, 514});
    Bytes y(4, 0), cb(2, 0), cr(2, 0);
    Call().In({&in}, 8).Out({&y}, 4).Out({&cb}, 2).Out({&cr}, 2)(Uyvy10_Yuv422P8_Ssse3);
    EXPECT_EQ(y, (Bytes{0, 0, 255, 128}));
    EXPECT_EQ(cb, (Bytes{0, 255}));
    EXPECT_EQ(cr, (Bytes{0, 128}));
    Bytes y16(8, 0), cb16(4, 0), cr16(4, 0);
    Call().In({&in}, 8).Out({&y16}, 4).Out({&cb16}, 2).Out({&cr16}, 2)(Uyvy10_Yuv422P16_Ssse3);
    EXPECT_EQ(Read16(y16), (std::vector<unsigned>{1, 3, 1022, 514}));
    EXPECT_EQ(Read16(cb16), (std::vector<unsigned>{0, 1023}));
    EXPECT_EQ(Read16(cr16), (std::vector<unsigned>{2, 513}));
    Bytes y2(4, 0), c2(4, 0), yuyv(8, 0);
    Call().In({&in}, 8).Out({&y2}, 4).Out({&c2}, 4)(Uyvy10_Yuv422P2_8_Ssse3);
    EXPECT_EQ(c2, (Bytes{0, 0, 255, 128}));
    Call().In({&in}, 8).Out({&yuyv}, 8)(Uyvy10_Yuyv8_Ssse3);
    EXPECT_EQ(Bytes(yuyv.begin(), yuyv.begin() + 8), (Bytes{0, 0, 0, 0, 255, 255, 128, 128}));
    Bytes py = {0, 1}, pcb = {3}, pcr = {64}, out(5, 0);
    Call().In({&py}, 2).In({&pcb}, 1).In({&pcr}, 1).Out({&out}, 4)(Yuv422P8_Uyvy10_Ssse3);
    // The 8-bit samples are shifted up by two and put in the order Cb, Y, Cr, Y: 3 gives 12 and 64
    // gives 256.
    EXPECT_EQ(Unpack10(out, 4), (std::vector<unsigned>{12, 0, 256, 4}));
}

} // namespace
