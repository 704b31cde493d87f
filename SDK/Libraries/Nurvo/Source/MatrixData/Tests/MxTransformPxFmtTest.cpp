/*
 * Checks the scalar pixel format conversions against expected values that the tests work out
 * themselves from the bit layouts. Most tests make symbols from a fixed seed, lay them out with
 * PackModel or Words, run a conversion through plane descriptors and compare the output with a
 * model, with hand-worked numbers or with the input after a round trip. The descriptors point into
 * vectors that the tests own, so those vectors have to outlive the call. Line lengths are given in
 * symbols, two for each 4:2:2 pixel, and in bytes for BGR. A stride of -1 stands for lines without
 * gaps.
 */
#include "MxTransformTestUtil.h"

#include "MatrixData/MxTransformLines.h"

using namespace MxTransformTest;

namespace {

// The scalar class is asked for by name because some expectations here are exact. The 4:2:0 means,
// for instance, are rounded down, where the SIMD classes may round up.
std::unique_ptr<MxTransform> Scalar() { return std::unique_ptr<MxTransform>(MxTransform::NewInstance(MxTransform::ISA_SCALAR)); }

// 10-bit packing written from the layout: symbol k of a group at bits 10k to
// 10k + 9 of the little-endian 40-bit group.
std::vector<uint8_t> PackModel(const std::vector<uint16_t>& s)
{
    // The size is rounded up to whole bytes: 6 symbols are 60 bits and take 8 bytes, with the 4
    // spare bits left zero. Setting one bit at a time is slow but shares no code with the
    // conversions. The symbols 1, 2, 3, 4 become the bytes 01 08 30 00 01 in hexadecimal, as
    // symbol 1 starts at bit 10 and its value 2 sets bit 11.
    std::vector<uint8_t> b((s.size() * 10 + 7) / 8, 0);
    for (size_t k = 0; k < s.size(); k++)
        for (int bit = 0; bit < 10; bit++)
            if (s[k] >> bit & 1)
                b[(k * 10 + bit) / 8] |= uint8_t(1u << ((k * 10 + bit) % 8));
    return b;
}

// Values run from 0 to max inclusive. The generator's sequence is fixed by the C++ standard, so a
// seed gives the same symbols on each run and a failure can be repeated.
std::vector<uint16_t> RandomSymbols(size_t n, uint32_t seed, unsigned max = 1023)
{
    std::mt19937 rng(seed);
    std::vector<uint16_t> v(n);
    for (auto& x : v)
        x = uint16_t(rng() % (max + 1));
    return v;
}

// Lays the symbols out as 16-bit words in the byte order of the host.
std::vector<uint8_t> Words(const std::vector<uint16_t>& w)
{
    std::vector<uint8_t> b(w.size() * 2);
    std::memcpy(b.data(), w.data(), b.size());
    return b;
}

TEST(MxTransformPxFmt, SymbolWidthEdgeValues)
{
    auto t = Scalar();
    std::vector<uint8_t> in = Words({1023, 512, 3, 4}), out(4);
    // The words hold 10-bit values and the two low bits are dropped without rounding: 1023 gives
    // 255, 3 gives 0 and 4 gives 1.
    t->DataFmt16BTo8B(KyPlaneDesc(in.data(), 4, 1), KyPlaneDesc(out.data(), 4, 1));
    EXPECT_EQ((std::vector<uint8_t>{255, 128, 0, 1}), out);

    // network byte order: one most-significant-bit-first stream of the symbols
    std::vector<uint8_t> packed = PackModel({1, 2, 3, 4}), nbo(5);
    // Written out, the stream is 0000000001 0000000010 0000000011 0000000100. Cut into bytes from
    // the left this is 00, 40, 20, 0C, 04.
    t->DataFmt10BTo10BNbo(KyPlaneDesc(packed.data(), 4, 1), KyPlaneDesc(nbo.data(), 4, 1));
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0x40, 0x20, 0x0C, 0x04}), nbo);

    // the swap to 16 bits unpacks every symbol of the group in full
    std::vector<uint8_t> g = PackModel({275, 129, 522, 241}), w(8);
    // Each pair of neighbours changes places. 275 and 522 do not fit in 8 bits, so a conversion
    // that lost the upper bits would show here.
    t->PxFmt422SwapUyvy_10BTo16B(KyPlaneDesc(g.data(), 4, 1), KyPlaneDesc(w.data(), 4, 1));
    EXPECT_EQ(Words({129, 275, 241, 522}), w);
}

// Each width conversion against the layouts, over lines of several lengths
// (ending inside a group too) and both stride kinds.
TEST(MxTransformPxFmt, SymbolWidthConversionsFollowTheLayouts)
{
    auto t = Scalar();
    // 4 symbols fill one 5-byte group, 6 and 22 stop in the middle of a group, and 1440 is a full
    // line of 720 pixels.
    for (int S : {4, 6, 22, 1440})
        for (int padded : {0, 1})
        {
            SCOPED_TRACE(testing::Message() << S << " symbols, padded " << padded);
            const int N = 3;
            std::vector<uint16_t> sym = RandomSymbols(size_t(S) * N, uint32_t(S));
            const int64_t b10 = (S * 10 + 7) / 8;
            // The gaps are 7, 6 and 3 bytes. The one for 16-bit words is even, which keeps each
            // line on a word boundary.
            const int s10 = padded ? int(b10) + 7 : -1, s16 = padded ? 2 * S + 6 : -1, s8 = padded ? S + 3 : -1;
            // The buffers are sized for the padded case and serve both. p10 starts as zeros
            // because the whole of it is compared later, gaps and spare bits included.
            std::vector<uint8_t> p10(size_t(b10 + 7) * N, 0), p16(size_t(2 * S + 6) * N), p8(size_t(S + 3) * N);
            std::vector<uint8_t> word(size_t(2 * S + 6) * N);
            for (int i = 0; i < N; i++)
            {
                std::vector<uint16_t> line(sym.begin() + i * S, sym.begin() + (i + 1) * S);
                std::vector<uint8_t> b = PackModel(line);
                // Each line is packed by itself, so a 10-bit line starts on a whole byte even when
                // the one before it ended inside a group.
                std::memcpy(&p10[i * (padded ? s10 : b10)], b.data(), b.size());
                std::memcpy(&word[i * 2 * S + (padded ? i * 6 : 0)], line.data(), 2 * S);
            }
            // The width passed is the number of symbols in every format; the bytes follow from the
            // conversion.
            const KyPlaneDesc d10(p10.data(), S, N, s10), d16(p16.data(), S, N, s16), d8(p8.data(), S, N, s8);
            const KyPlaneDesc w16(word.data(), S, N, s16);
            t->DataFmt10BTo16B(d10, d16);
            t->DataFmt10BTo8B(d10, d8);
            for (int i = 0; i < N; i++)
                for (int k = 0; k < S; k++)
                {
                    const uint16_t v = sym[i * S + k];
                    uint16_t got;
                    std::memcpy(&got, &p16[(i * (2 * S + (padded ? 6 : 0))) + 2 * k], 2);
                    ASSERT_EQ(v, got) << i << "," << k;
                    // The 8-bit value is the upper 8 of the 10 bits, truncated.
                    ASSERT_EQ(v >> 2, p8[i * (S + (padded ? 3 : 0)) + k]) << i << "," << k;
                }
            // back to 10 bits through the 16-bit words gives the packed lines
            std::vector<uint8_t> back(p10.size(), 0);
            t->DataFmt16BTo10B(w16, KyPlaneDesc(back.data(), S, N, s10));
            // Compares gaps and spare bits too. Both buffers began as zeros, so a write into the
            // gap between lines, or stray bits after the last symbol, would fail here.
            EXPECT_EQ(p10, back);
            // 16 to 8 bits matches 10 to 8 bits
            std::vector<uint8_t> e8(p8.size());
            t->DataFmt16BTo8B(w16, KyPlaneDesc(e8.data(), S, N, s8));
            // The gaps are left out of this comparison; only the S bytes of each line count.
            for (int i = 0; i < N; i++)
                EXPECT_EQ(0, std::memcmp(&e8[i * (S + (padded ? 3 : 0))], &p8[i * (S + (padded ? 3 : 0))], size_t(S)));
        }
}

TEST(MxTransformPxFmt, OrderSwapsAndYExtraction)
{
    auto t = Scalar();
    const int S = 1440;
    std::vector<uint8_t> uyvy = RandomBytes(S, 1), yuyv(S), back(S), y(S / 2);
    t->PxFmt422SwapUyvy_8B(KyPlaneDesc(uyvy.data(), S, 1), KyPlaneDesc(yuyv.data(), S, 1));
    for (int g = 0; g < S; g += 4)
    {
        // Each luma byte changes places with the chroma byte before it, so U Y V Y turns into Y U
        // Y V.
        ASSERT_EQ(uyvy[g + 1], yuyv[g]);
        ASSERT_EQ(uyvy[g], yuyv[g + 1]);
        ASSERT_EQ(uyvy[g + 3], yuyv[g + 2]);
        ASSERT_EQ(uyvy[g + 2], yuyv[g + 3]);
    }
    // The swap is its own inverse, so the same method leads back to UYVY.
    t->PxFmt422SwapUyvy_8B(KyPlaneDesc(yuyv.data(), S, 1), KyPlaneDesc(back.data(), S, 1));
    EXPECT_EQ(uyvy, back);
    // The output descriptor has half the symbols, one luma byte for each pixel.
    t->PxFmt422UyvyToY_8B(KyPlaneDesc(uyvy.data(), S, 1), KyPlaneDesc(y.data(), S / 2, 1));
    std::vector<uint8_t> y2(S / 2);
    for (int k = 0; k < S / 2; k++)
        ASSERT_EQ(uyvy[2 * k + 1], y[k]);

    // YUYV to Y reads the bytes at even offsets and nothing past the line,
    // which ends at an inaccessible page
    GuardedBytes line(S, -1);
    std::memcpy(line.Data(), yuyv.data(), S);
    // yuyv holds the swapped line, so its luma has to equal the luma taken from UYVY above.
    t->PxFmt422YuyvToY_8B(KyPlaneDesc(line.Data(), S, 1), KyPlaneDesc(y2.data(), S / 2, 1));
    EXPECT_EQ(y, y2);

    // 10-bit swap and 16-bit swap agree with the 8-bit one on the symbols
    std::vector<uint16_t> sym = RandomSymbols(S, 2);
    // 1440 symbols are 360 whole groups, so the packed line is exactly 1800 bytes and has no spare
    // bits.
    std::vector<uint8_t> p10 = PackModel(sym), s10(p10.size()), w = Words(sym), s16(w.size());
    t->PxFmt422SwapUyvy_10B(KyPlaneDesc(p10.data(), S, 1), KyPlaneDesc(s10.data(), S, 1));
    t->PxFmt422SwapUyvy_16B(KyPlaneDesc(w.data(), S, 1), KyPlaneDesc(s16.data(), S, 1));
    std::vector<uint16_t> swapped(S);
    for (int g = 0; g < S; g += 4)
        swapped[g] = sym[g + 1], swapped[g + 1] = sym[g], swapped[g + 2] = sym[g + 3], swapped[g + 3] = sym[g + 2];
    // The swap is done on plain symbols and packed afterwards, which gives an expected value that
    // does not depend on how the 10-bit swap handles its groups.
    EXPECT_EQ(PackModel(swapped), s10);
    EXPECT_EQ(Words(swapped), s16);
    std::vector<uint8_t> s8(S), y16(S), y8(S / 2);
    t->PxFmt422SwapUyvy_10BTo8B(KyPlaneDesc(p10.data(), S, 1), KyPlaneDesc(s8.data(), S, 1));
    t->PxFmt422UyvyToY_16BTo8B(KyPlaneDesc(w.data(), S, 1), KyPlaneDesc(y8.data(), S / 2, 1));
    // Here the swap and the loss of the two low bits happen in one step.
    for (int k = 0; k < S; k++)
        ASSERT_EQ(swapped[k] >> 2, s8[k]);
    for (int k = 0; k < S / 2; k++)
        ASSERT_EQ(sym[2 * k + 1] >> 2, y8[k]);
}

// Planar and semi-planar splits and joins give the planes of the layout and
// back the interleaved line; the 16-bit joins into 10 bits pack them.
TEST(MxTransformPxFmt, PlanarSplitsAndJoins)
{
    auto t = Scalar();
    const int W = 720, S = 2 * W, N = 2;
    std::vector<uint8_t> u8 = RandomBytes(S * N, 5);
    std::vector<uint8_t> y(W * N), u(W / 2 * N), v(W / 2 * N), uv(W * N), back(S * N);
    // The order of the planes is Y, U, V. The chroma planes have W / 2 samples a line but all N
    // lines, as 4:2:2 halves the chroma across the line only.
    KyPlaneDescs p{KyPlaneDesc(y.data(), W, N), KyPlaneDesc(u.data(), W / 2, N), KyPlaneDesc(v.data(), W / 2, N)};
    // Both plane sets share the Y buffer, so the semi-planar split writes over the Y plane of the
    // planar one.
    KyPlaneDescs p2{KyPlaneDesc(y.data(), W, N), KyPlaneDesc(uv.data(), W, N)};
    t->PxFmt422UyvyToYuvP_8B(KyPlaneDesc(u8.data(), S, N), p);
    // i counts groups across both lines. This works because the planes and the frame have no gaps
    // between lines.
    for (int i = 0; i < N * W / 2; i++)
    {
        ASSERT_EQ(u8[4 * i], u[i]);
        ASSERT_EQ(u8[4 * i + 2], v[i]);
        ASSERT_EQ(u8[4 * i + 1], y[2 * i]);
        ASSERT_EQ(u8[4 * i + 3], y[2 * i + 1]);
    }
    t->PxFmt422YuvPToUyvy_8B(p, KyPlaneDesc(back.data(), S, N));
    EXPECT_EQ(u8, back);
    t->PxFmt422UyvyToYuvP2_8B(KyPlaneDesc(u8.data(), S, N), p2);
    for (int i = 0; i < N * W / 2; i++)
    {
        ASSERT_EQ(u8[4 * i], uv[2 * i]);
        ASSERT_EQ(u8[4 * i + 2], uv[2 * i + 1]);
    }
    // Cleared so that the bytes left by the planar join cannot satisfy the comparison for the
    // semi-planar one.
    std::fill(back.begin(), back.end(), 0);
    t->PxFmt422YuvP2ToUyvy_8B(p2, KyPlaneDesc(back.data(), S, N));
    EXPECT_EQ(u8, back);

    // 16 bits: split, join, and join into packed 10 bits
    std::vector<uint16_t> sym = RandomSymbols(size_t(S) * N, 6);
    std::vector<uint8_t> w = Words(sym), y16(2 * W * N), u16(W * N), v16(W * N), uv16(2 * W * N), b16(w.size());
    // Widths stay in samples although each sample now takes two bytes, which is why the vectors
    // are twice as large as in the 8-bit case.
    KyPlaneDescs q{KyPlaneDesc(y16.data(), W, N), KyPlaneDesc(u16.data(), W / 2, N), KyPlaneDesc(v16.data(), W / 2, N)};
    KyPlaneDescs q2{KyPlaneDesc(y16.data(), W, N), KyPlaneDesc(uv16.data(), W, N)};
    t->PxFmt422UyvyToYuvP_16B(KyPlaneDesc(w.data(), S, N), q);
    t->PxFmt422YuvPToUyvy_16B(q, KyPlaneDesc(b16.data(), S, N));
    EXPECT_EQ(w, b16);
    std::vector<uint8_t> p10(size_t(S) * N * 10 / 8);
    t->PxFmt422YuvPToUyvy_16BTo10B(q, KyPlaneDesc(p10.data(), S, N));
    // The two lines can be modelled as one run of symbols because 1440 symbols end on a byte
    // boundary.
    EXPECT_EQ(PackModel(sym), p10);
    t->PxFmt422UyvyToYuvP2_16B(KyPlaneDesc(w.data(), S, N), q2);
    std::fill(b16.begin(), b16.end(), 0);
    t->PxFmt422YuvP2ToUyvy_16B(q2, KyPlaneDesc(b16.data(), S, N));
    EXPECT_EQ(w, b16);
    std::fill(p10.begin(), p10.end(), 0);
    t->PxFmt422YuvP2ToUyvy_16BTo10B(q2, KyPlaneDesc(p10.data(), S, N));
    EXPECT_EQ(PackModel(sym), p10);
}

TEST(MxTransformPxFmt, FourTwoZeroTakesLinePairs)
{
    auto t = Scalar();
    // N is odd on purpose, so that the last line has no partner for the chroma mean.
    const int W = 8, S = 16, N = 5;
    std::vector<uint8_t> in(S * N);
    // Luma differs for each line and position, from 101 up to 155. Chroma is 10 on even lines and
    // 13 on odd ones, whose mean of 11.5 tells rounding down from rounding up.
    for (int i = 0; i < N; i++)
        for (int k = 0; k < S; k++)
            in[i * S + k] = uint8_t((k & 1) ? 100 + 10 * i + k : (i % 2 ? 13 : 10));
    // The chroma buffer has room for a third line, filled with a marker, so that a write for the
    // unpaired line would be seen.
    std::vector<uint8_t> y(W * N, 0xEE), c(W * 3, 0xEE);
    KyPlaneDescs out{KyPlaneDesc(y.data(), W, N), KyPlaneDesc(c.data(), W, 3)};
    t->PxFmt422UyvyToYuv420P2_8B(KyPlaneDesc(in.data(), S, N), out);
    // Luma is taken from all five lines, the unpaired one included.
    for (int i = 0; i < N; i++)
        for (int k = 0; k < W; k++)
            ASSERT_EQ(in[i * S + 2 * k + 1], y[i * W + k]);
    // two chroma lines, (10 + 13) / 2 = 11; the odd fifth line gives none
    for (int k = 0; k < 2 * W; k++)
        ASSERT_EQ(11, c[k]);
    for (int k = 2 * W; k < 3 * W; k++)
        ASSERT_EQ(0xEE, c[k]);

    // 10 bits: the mean of the 10-bit values, as 8 bits
    std::vector<uint16_t> s10(S * 2);
    // The first line has luma 400 and chroma 41, the second luma 404 and chroma 52.
    for (int k = 0; k < S; k++)
        s10[k] = uint16_t(k & 1 ? 400 : 41), s10[S + k] = uint16_t(k & 1 ? 404 : 52);
    std::vector<uint8_t> p10 = PackModel(s10), y2(W * 2), c2(W);
    KyPlaneDescs out2{KyPlaneDesc(y2.data(), W, 2), KyPlaneDesc(c2.data(), W, 1)};
    t->PxFmt422UyvyToYuv420P2_10BTo8B(KyPlaneDesc(p10.data(), S, 2), out2);
    EXPECT_EQ(100, y2[0]);
    EXPECT_EQ(101, y2[W]);
    // One division by 8 covers the mean and the step from 10 to 8 bits: 93 / 8 = 11, where
    // rounding to nearest would give 12.
    EXPECT_EQ((41 + 52) / 8, c2[0]);

    // and back: each chroma line serves two output lines
    std::vector<uint8_t> yy = RandomBytes(W * 4, 9), cc = RandomBytes(W * 2, 10), o(S * 4);
    KyPlaneDescs in3{KyPlaneDesc(yy.data(), W, 4), KyPlaneDesc(cc.data(), W, 2)};
    t->PxFmt420YuvP2ToUyvy_8B(in3, KyPlaneDesc(o.data(), S, 4));
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < W; k++)
        {
            ASSERT_EQ(yy[i * W + k], o[i * S + 2 * k + 1]);
            ASSERT_EQ(cc[(i / 2) * W + k], o[i * S + 2 * k]);
        }
}

TEST(MxTransformPxFmt, RgbConversions)
{
    auto t = Scalar();
    // An input colour with its matrix, and the BGR bytes expected from it. With both chroma values
    // at 128 the result is a grey, so black and white come out the same whichever matrix is
    // chosen.
    struct Px
    {
        uint8_t u, y, v;
        int matrix;
        uint8_t b, g, r;
    } cases[] = {
        {128, 16, 128, 0, 0, 0, 0},     {128, 235, 128, 0, 255, 255, 255},
        {128, 235, 128, 2, 255, 255, 255}, {128, 235, 128, 3, 255, 255, 255},
    };
    for (const Px& c : cases)
    {
        std::vector<uint8_t> in{c.u, c.y, c.v, c.y}, out(6), outx(8);
        // BGR widths count bytes: two pixels are 6 in BGR and 8 in BGRX.
        KyPlaneDesc o(out.data(), 6, 1), ox(outx.data(), 8, 1);
        // The matrix is set on the output descriptor, also in this direction.
        o.m_ColorMatrix = ox.m_ColorMatrix = c.matrix;
        t->PxFmt422UyvyToBgr_8B(KyPlaneDesc(in.data(), 4, 1), o);
        t->PxFmt422UyvyToBgrx_8B(KyPlaneDesc(in.data(), 4, 1), ox);
        EXPECT_EQ((std::vector<uint8_t>{c.b, c.g, c.r, c.b, c.g, c.r}), out);
        // The fourth byte of each BGRX pixel is written as 255.
        EXPECT_EQ((std::vector<uint8_t>{c.b, c.g, c.r, 255, c.b, c.g, c.r, 255}), outx);
    }
    // the 10-bit forms: black and white
    std::vector<uint8_t> p = PackModel({512, 64, 512, 940}), out(6), outx(8);
    // 64, 940 and 512 are four times the 8-bit levels 16, 235 and 128, so the group is one black
    // and one white pixel with neutral chroma.
    t->PxFmt422UyvyToBgr_10BTo8B(KyPlaneDesc(p.data(), 4, 1), KyPlaneDesc(out.data(), 6, 1));
    t->PxFmt422UyvyToBgrx_10BTo8B(KyPlaneDesc(p.data(), 4, 1), KyPlaneDesc(outx.data(), 8, 1));
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 255, 255, 255}), out);
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 255, 255, 255, 255, 255}), outx);

    std::vector<uint8_t> black(6, 0), white(6, 255), u(4);
    t->PxFmtBgrTo422Uyvy_8B(KyPlaneDesc(black.data(), 6, 1), KyPlaneDesc(u.data(), 4, 1));
    EXPECT_EQ((std::vector<uint8_t>{128, 16, 128, 16}), u);
    t->PxFmtBgrTo422Uyvy_8B(KyPlaneDesc(white.data(), 6, 1), KyPlaneDesc(u.data(), 4, 1));
    // For white the two luma bytes are checked, at the upper end of the 16 to 235 range.
    EXPECT_EQ(235, u[1]);
    EXPECT_EQ(235, u[3]);

    // the colour matrix of the output selects the table: a saturated red
    // against formulas of the three standards (the BT.709 table's Cr factor
    // of R is 0.51142, not 0.5)
    const struct
    {
        int matrix;
        double kr, crr;
    } std3[] = {{0, 0.299, 0.5}, {1, 0.299, 0.5}, {2, 0.2126, 0.51142}, {3, 0.2627, 0.5}, {4, 0.299, 0.5}};
    // With the weights 0.299, 0.2126 and 0.2627, red should give a luma near 81.5, 62.6 and 73.5.
    // The gaps are far wider than the tolerance of 1.01, which leaves room for rounding either
    // way, so a wrong table is noticed.
    for (const auto& s : std3)
    {
        std::vector<uint8_t> red{0, 0, 255, 0, 0, 255};
        KyPlaneDesc o(u.data(), 4, 1);
        o.m_ColorMatrix = s.matrix;
        t->PxFmtBgrTo422Uyvy_8B(KyPlaneDesc(red.data(), 6, 1), o);
        EXPECT_NEAR(16 + 219 * s.kr, u[1], 1.01) << s.matrix;
        // u[2] is the second chroma byte of the group: 240 is expected for a factor of 0.5 and
        // about 242.6 for the matrix with 0.51142.
        EXPECT_NEAR(128 + 224 * s.crr, u[2], 1.01) << s.matrix;
        // and back to BGR: red comes back red within a few steps
        std::vector<uint8_t> bgr(6);
        KyPlaneDesc ob(bgr.data(), 6, 1);
        // The way back has to use the same matrix, and again it is the output descriptor that
        // carries it.
        ob.m_ColorMatrix = s.matrix;
        t->PxFmt422UyvyToBgr_8B(KyPlaneDesc(u.data(), 4, 1), ob);
        EXPECT_NEAR(255, bgr[2], 3) << s.matrix;
        EXPECT_NEAR(0, bgr[0], 4) << s.matrix;
    }
}

TEST(MxTransformPxFmt, RgbFlipsWhenLineOrdersDiffer)
{
    auto t = Scalar();
    const int N = 3;
    std::vector<uint8_t> in(4 * N), out(6 * N), bgr(6 * N), uy(4 * N);
    for (int i = 0; i < N; i++)
    {
        // The lines have the luma values 16, 116 and 216, so their order can be read from the
        // brightness.
        const uint8_t yv = uint8_t(16 + 100 * i);
        in[4 * i] = 128, in[4 * i + 1] = yv, in[4 * i + 2] = 128, in[4 * i + 3] = yv;
    }
    KyPlaneDesc src(in.data(), 4, N), dst(out.data(), 6, N);
    // Source and destination now differ in line order, which is what makes the conversion flip;
    // the memory is still addressed from its start.
    dst.m_TopDown = false;
    t->PxFmt422UyvyToBgr_8B(src, dst);
    EXPECT_EQ(0, out[6 * (N - 1)]);  // the black first input line is the last output line
    // The last input line has luma 216, which comes to about (216 - 16) * 255 / 219 = 233 in BGR.
    EXPECT_LT(200, out[0]);
    // back with both orders equal: no flip
    dst.m_TopDown = true;
    t->PxFmt422UyvyToBgr_8B(src, dst);
    EXPECT_EQ(0, out[0]);
    // BGR to UYVY flips the same way
    KyPlaneDesc b(out.data(), 6, N), u(uy.data(), 4, N);
    // out holds the unflipped picture from the step before. Declaring the same bytes bottom-up
    // makes its black first line the last line of the output.
    b.m_TopDown = false;
    t->PxFmtBgrTo422Uyvy_8B(b, u);
    EXPECT_EQ(16, uy[4 * (N - 1) + 1]);
}

// Reads n symbols back from V210 words, three to a word from the low bits up. Symbol 4 lies in
// word 1, at bit 10. The top two bits of a word are ignored, so the tests check them separately.
std::vector<uint16_t> V210Symbols(const std::vector<uint8_t>& words, size_t n)
{
    std::vector<uint16_t> s(n);
    for (size_t k = 0; k < n; k++)
    {
        uint32_t w;
        std::memcpy(&w, &words[(k / 3) * 4], 4);
        s[k] = uint16_t((w >> (10 * (k % 3))) & 0x3FF);
    }
    return s;
}

TEST(MxTransformPxFmt, V210StreamAndLines)
{
    auto t = Scalar();
    const int W = 1280, S = 2 * W, N = 3;
    std::vector<uint16_t> sym = RandomSymbols(size_t(S) * N, 12);
    std::vector<uint8_t> packed = PackModel(sym);
    // stride -1: the words run on across the lines
    std::vector<uint8_t> stream(size_t((S * N + 2) / 3) * 4, 0xFF);
    // 7680 symbols fill 2560 words exactly. A line of 2560 symbols ends after one third of a word,
    // and the next line goes on in that same word.
    t->PxFmt422UyvyToV210(KyPlaneDesc(packed.data(), S, N), KyPlaneDesc(stream.data(), S, N));
    EXPECT_EQ(sym, V210Symbols(stream, sym.size()));
    uint32_t last;
    std::memcpy(&last, &stream[stream.size() - 4], 4);
    // The buffer was filled with ones, so the two unused top bits read as zero only if the
    // conversion wrote them.
    EXPECT_EQ(0u, last & 0xC0000000u);
    // a positive stride: 854 words a line, the last holding one symbol
    const int ls = 854 * 4;
    std::vector<uint8_t> lines(size_t(ls + 8) * N, 0xFF);
    // The stride leaves 8 bytes after the words of each line. With a positive stride each line
    // starts on a new word: 2560 = 853 * 3 + 1.
    t->PxFmt422UyvyToV210(KyPlaneDesc(packed.data(), S, N), KyPlaneDesc(lines.data(), S, N, ls + 8));
    for (int i = 0; i < N; i++)
    {
        std::vector<uint8_t> l(lines.begin() + i * (ls + 8), lines.begin() + i * (ls + 8) + ls);
        std::vector<uint16_t> got = V210Symbols(l, S);
        ASSERT_TRUE(std::equal(got.begin(), got.end(), sym.begin() + i * S)) << i;
        uint32_t w;
        std::memcpy(&w, &l[ls - 4], 4);
        EXPECT_EQ(0u, w >> 10) << "the thirds without a symbol are zero";
        // The first byte after the line's words must keep its fill.
        EXPECT_EQ(0xFF, lines[i * (ls + 8) + ls]);
    }
    // back from V210 returns the packed frame, and V210 again the same words,
    // for widths that end inside a word and inside a group
    for (int w : {1280, 1281, 720, 3, 1})
        for (int positive : {0, 1})
        {
            SCOPED_TRACE(testing::Message() << w << " pixels, positive stride " << positive);
            // 1280 pixels end inside a word but on a group, 1281 end on a word but inside a group,
            // 720 end on both, and 3 and 1 are shorter than a vector step is likely to need.
            const int s = 2 * w;
            const int vBytes = ((s + 2) / 3) * 4, pBytes = (s * 10 + 7) / 8;
            const int vs = positive ? vBytes + 4 : -1, ps = positive ? pBytes + 3 : -1;
            std::vector<uint16_t> sy = RandomSymbols(size_t(s) * N, uint32_t(w));
            // Zeros in the gaps let the final comparison run over whole buffers.
            std::vector<uint8_t> v210((size_t(vBytes) + 4) * N, 0);
            // The packed vector is a temporary that lives until the end of this statement, which
            // is long enough for the call.
            t->PxFmt422UyvyToV210(KyPlaneDesc(PackModel(sy).data(), s, N, -1), KyPlaneDesc(v210.data(), s, N, vs));
            std::vector<uint8_t> p((size_t(pBytes) + 3) * N, 0), v2(v210.size(), 0);
            t->PxFmtV210To422Uyvy(KyPlaneDesc(v210.data(), s, N, vs), KyPlaneDesc(p.data(), s, N, ps));
            // The first V210 result serves as the reference, so this shows that the two directions
            // agree. The layout itself was checked above.
            t->PxFmt422UyvyToV210(KyPlaneDesc(p.data(), s, N, ps), KyPlaneDesc(v2.data(), s, N, vs));
            EXPECT_EQ(v210, v2);
        }
}

} // namespace
