/*
 * Checks downscaling, weaving, bobbing, unweaving and blending of interleaved 4:2:2 pictures
 * against plain models written out sample by sample. Pictures are built as one 16-bit value per
 * symbol, packed into the container under test, run through MxTransform, and then unpacked or
 * compared as bytes. Downscaling runs on each instruction set class the machine offers, the field
 * operations on the scalar class. Small hand-computed cases follow the random ones, so that
 * rounding and clamping are pinned to known numbers as well as to the models.
 */
#include "MxTransformTestUtil.h"

#include "MatrixData/MxTransformLines.h"

#include <algorithm>

using namespace MxTransformTest;

namespace {

// One inner vector per line, one element per symbol in UYVY order: even indices are chroma, odd
// ones Y. All lines must have the same length, since the helpers take it from the first.
typedef std::vector<std::vector<uint16_t>> Pic;

// Pictures in a container: 0 bytes, 1 packed 10 bits, 2 16-bit words.
std::vector<uint8_t> Store(const Pic& p, int c)
{
    const int S = int(p[0].size());
    const int64_t lb = Zod1_0::MxLines::LineBytes(c, S);
    std::vector<uint8_t> b(size_t(lb * int64_t(p.size())));
    for (size_t i = 0; i < p.size(); i++)
        Zod1_0::MxLines::WriteLine(c, &b[i * lb], p[i].data(), S);
    return b;
}

// Undoes Store. The bytes carry no dimensions, so N lines of S symbols must match what was stored,
// without padding between lines.
Pic Load(const std::vector<uint8_t>& b, int c, int N, int S)
{
    const int64_t lb = Zod1_0::MxLines::LineBytes(c, S);
    Pic p = Pic(size_t(N), std::vector<uint16_t>(size_t(S)));
    for (int i = 0; i < N; i++)
        Zod1_0::MxLines::ReadLine(c, &b[i * lb], p[i].data(), S);
    return p;
}

// Downscaling as defined: chroma of the first group of the last input line,
// each Y the truncated mean of the Y samples of its input pixels.
Pic ScaleModel(const Pic& in, int f)
{
    // Both dimensions should divide by f, and the output width by 4, as the loops work in whole
    // groups of Cb, Y, Cr, Y.
    const int No = int(in.size()) / f, So = int(in[0].size()) / f;
    Pic o = Pic(size_t(No), std::vector<uint16_t>(size_t(So)));
    for (int j = 0; j < No; j++)
        for (int g = 0; g < So / 4; g++)
        {
            const auto& last = in[size_t(f * j + f - 1)];
            // One output group spans f input groups, or 4 * f symbols. With f = 2 and g = 1,
            // output symbol 4 comes from input symbol 8; the groups between are dropped for
            // chroma.
            o[j][4 * g] = last[4 * f * g];
            o[j][4 * g + 2] = last[4 * f * g + 2];
            for (int h = 0; h < 2; h++)
            {
                unsigned sum = 0;
                // Y sits at odd symbols, hence 2 * px + 1, and h selects the left or right half of
                // the span. With f = 2, g = 0 and h = 1 the symbols are 5 and 7 on each of two
                // lines.
                for (int r = 0; r < f; r++)
                    for (int px = 0; px < f; px++)
                        sum += in[size_t(f * j + r)][4 * f * g + 2 * f * h + 2 * px + 1];
                o[j][4 * g + 1 + 2 * h] = uint16_t(sum / (f * f));
            }
        }
    return o;
}

TEST(MxTransformField, DownscalingByTwoAndFour)
{
    typedef void (MxTransform::*ScaleOp)(const KyPlaneDesc&, const KyPlaneDesc&) const;
    // The container number selects the packing in Store and ReadLine, so it must fit the bit depth
    // of the method beside it.
    const struct
    {
        ScaleOp op;
        int factor, container;
    } ops[] = {
        {&MxTransform::Scale2X422Uyvy_8B, 2, 0},  {&MxTransform::Scale4X422Uyvy_8B, 4, 0},
        {&MxTransform::Scale2X422Uyvy_10B, 2, 1}, {&MxTransform::Scale4X422Uyvy_10B, 4, 1},
        {&MxTransform::Scale2X422Uyvy_16B, 2, 2}, {&MxTransform::Scale4X422Uyvy_16B, 4, 2},
    };
    for (MxTransform::Isa isa : RunnableIsas())
    {
        std::unique_ptr<MxTransform> t(MxTransform::NewInstance(isa));
        // Width 1928 divides by 8 but not by 16, which leaves a remainder for steps that take 16
        // pixels at a time. At factor 4 it still gives 241 whole output groups.
        for (const auto& o : ops)
            for (int W : {16, 1920, 1928})
                for (int kind : {STRIDE_CONTINUE, STRIDE_PADDED})
                {
                    SCOPED_TRACE(testing::Message() << "class " << isa << ", factor " << o.factor << ", container "
                                                    << o.container << ", width " << W << ", stride kind " << kind);
                    // Four output lines for either factor, so the stride between lines matters.
                    const int S = 2 * W, N = 4 * o.factor;
                    // The seed depends on width and factor only, so every class and both stride
                    // kinds get the same picture.
                    const Pic in = RandomLines(N, S, o.container ? 1023 : 255, uint32_t(W + o.factor));
                    const Pic want = ScaleModel(in, o.factor);
                    const std::vector<uint8_t> ib = Store(in, o.container);
                    const int So = S / o.factor, No = N / o.factor;
                    const int64_t ob = Zod1_0::MxLines::LineBytes(o.container, So);
                    // A stride of -1 stands for lines without a gap, which is why the size and the
                    // read-back below replace it by ob.
                    const int os = kind == STRIDE_PADDED ? int(ob) + 11 : -1;
                    // The last line gets no padding. For 16 output bytes per line and stride 27
                    // the size is 3 * 27 + 16 = 97, so padding written after the last line would
                    // fall outside.
                    GuardedBytes out(size_t((No - 1) * (os == -1 ? ob : os) + ob), -1);
                    GuardedBytes src(ib.size(), 3);
                    std::memcpy(src.Data(), ib.data(), ib.size());
                    ((*t).*o.op)(KyPlaneDesc(src.Data(), S, N), KyPlaneDesc(out.Data(), So, No, os));
                    for (int j = 0; j < No; j++)
                    {
                        std::vector<uint16_t> got = std::vector<uint16_t>(size_t(So));
                        Zod1_0::MxLines::ReadLine(o.container, out.Data() + j * (os == -1 ? ob : os), got.data(), So);
                        ASSERT_EQ(want[j], got) << "line " << j;
                    }
                }
    }
    // the figures: Y 10, 11 and 20, 21 give 15 with Cb from the second line;
    // 16 samples (16-bit) summing to 4095 give 255
    std::unique_ptr<MxTransform> t(MxTransform::NewInstance(MxTransform::ISA_SCALAR));
    // The four Y values sum to 62, and 62 / 4 = 15.5 is cut to 15; a rounding mean would give 16.
    // The second pixel pair is zero, so the last output Y is 0.
    std::vector<uint8_t> two{1, 10, 2, 11, 0, 0, 0, 0, 7, 20, 8, 21, 0, 0, 0, 0}, half(4);
    t->Scale2X422Uyvy_8B(KyPlaneDesc(two.data(), 8, 2), KyPlaneDesc(half.data(), 4, 1));
    EXPECT_EQ((std::vector<uint8_t>{7, 15, 8, 0}), half);
    std::vector<uint16_t> four(16 * 4, 0);
    // Sets the Y symbols 1, 3, 5 and 7 of all four lines, the 16 samples behind the first output
    // Y. The other half of each line stays 0 and feeds q[3].
    for (int i = 0; i < 4; i++)
        for (int k = 1; k < 8; k += 2)
            four[i * 16 + k] = 256;
    // 4095 / 16 is just under 256, so only truncation of the full sum gives 255.
    four[1] = 255;  // 15 samples of 256 and one of 255: 4095
    std::vector<uint16_t> q(4);
    t->Scale4X422Uyvy_16B(KyPlaneDesc(four.data(), 16, 4), KyPlaneDesc(q.data(), 4, 1));
    EXPECT_EQ(255, q[1]);
    EXPECT_EQ(0, q[3]);
}

TEST(MxTransformField, WeaveBobAndUnweave)
{
    std::unique_ptr<MxTransform> t(MxTransform::NewInstance(MxTransform::ISA_SCALAR));
    const int W = 1920, S = 2 * W, N = 1080;
    for (int tenBit : {0, 1})
    {
        // Ten-bit symbols are packed without gaps: 3840 symbols take 4800 bytes.
        const int lb = tenBit ? S * 10 / 8 : S;
        // Weaving moves whole lines, so arbitrary bytes will do. Different seeds make swapped
        // fields show up.
        std::vector<uint8_t> f0 = RandomBytes(size_t(lb) * N / 2, 1), f1 = RandomBytes(size_t(lb) * N / 2, 2);
        KyPlaneDescs fields{KyPlaneDesc(f0.data(), S, N / 2), KyPlaneDesc(f1.data(), S, N / 2)};
        std::vector<uint8_t> frame(size_t(lb) * N);
        if (tenBit)
            t->Weave_422Uyvy_10B(fields, KyPlaneDesc(frame.data(), S, N));
        else
            t->Weave_422Uyvy_8B(fields, KyPlaneDesc(frame.data(), S, N));
        for (int i = 0; i < N; i++)
            ASSERT_EQ(0, std::memcmp(&frame[size_t(i) * lb], (i % 2 ? f1 : f0).data() + size_t(i / 2) * lb, size_t(lb))) << i;
        // unweave with the same strides gives the fields back
        std::vector<uint8_t> g0(f0.size()), g1(f1.size());
        KyPlaneDescs back{KyPlaneDesc(g0.data(), S, N / 2), KyPlaneDesc(g1.data(), S, N / 2)};
        t->UnWeave_2SymPerPixel(KyPlaneDesc(frame.data(), S, N), tenBit ? KY_PXFMT_UYVY422_10B : KY_PXFMT_UYVY422_8B, back);
        EXPECT_TRUE(g0 == f0 && g1 == f1);
        // bob: every field-0 line twice, field 1 unread
        std::vector<uint8_t> bob(frame.size());
        // The null pointer makes a read of field 1 fail at once instead of passing unnoticed.
        KyPlaneDescs only0{fields[0], KyPlaneDesc(nullptr, S, N / 2)};
        if (tenBit)
            t->Bob_422Uyvy_10B(only0, KyPlaneDesc(bob.data(), S, N));
        else
            t->Bob_422Uyvy_8B(only0, KyPlaneDesc(bob.data(), S, N));
        for (int i = 0; i < N; i++)
            ASSERT_EQ(0, std::memcmp(&bob[size_t(i) * lb], f0.data() + size_t(i / 2) * lb, size_t(lb))) << i;
    }
    // V210 unweave, with a padded frame stride: the smaller stride's bytes
    const int vb = ((S + 2) / 3) * 4;
    // V210 holds three symbols in four bytes, so 3840 symbols take 5120 bytes. The frame's stride
    // is 5184 and the fields' 5120, so copying by the frame's stride would overrun the fields.
    std::vector<uint8_t> v = RandomBytes(size_t(vb + 64) * 4, 3), a(size_t(vb) * 2), b(size_t(vb) * 2);
    KyPlaneDescs fv{KyPlaneDesc(a.data(), S, 2), KyPlaneDesc(b.data(), S, 2)};
    t->UnWeave_V210(KyPlaneDesc(v.data(), S, 4, vb + 64), fv);
    EXPECT_EQ(0, std::memcmp(a.data() + vb, v.data() + 2 * (vb + 64), size_t(vb)));
    EXPECT_EQ(0, std::memcmp(b.data(), v.data() + (vb + 64), size_t(vb)));
    std::vector<uint8_t> u8 = RandomBytes(size_t(S) * 4, 4), c(size_t(S) * 2), d(size_t(S) * 2);
    KyPlaneDescs f8{KyPlaneDesc(c.data(), S, 2), KyPlaneDesc(d.data(), S, 2)};
    t->UnWeave_422Uyvy_8B(KyPlaneDesc(u8.data(), S, 4), f8);
    EXPECT_EQ(0, std::memcmp(d.data() + S, u8.data() + 3 * S, size_t(S)));
}

// Blend: even frame lines copy field 0, odd lines take field 1's chroma and a
// five-tap Y filter over both fields, edge lines repeated at the borders.
Pic BlendModel(const Pic& A, const Pic& B, int N, int maxV)
{
    // The fields are addressed by k = i / 2. For odd i, lines k and k + 1 of A are the frame lines
    // above and below, and B's lines k - 1, k and k + 1 are frame lines i - 2, i and i + 2.
    const int S = int(A[0].size()), na = int(A.size()), nb = int(B.size());
    Pic o = Pic(size_t(N), std::vector<uint16_t>(size_t(S)));
    for (int i = 0; i < N; i++)
    {
        const int k = i / 2;
        if (i % 2 == 0)
        {
            o[i] = A[k];
            continue;
        }
        for (int s = 0; s < S; s++)
        {
            if (s % 2 == 0)
            {
                o[i][s] = B[k][s];
                continue;
            }
            // The weights 4, 4, 2, -1 and -1 add up to 8, so a flat area keeps its value: for 77,
            // (616 + 4) / 8 is 77 after truncation.
            const int v = 4 * A[k][s] + 4 * A[std::min(k + 1, na - 1)][s] + 2 * B[k][s] - B[std::max(k - 1, 0)][s] -
                          B[std::min(k + 1, nb - 1)][s];
            // Negative sums are caught before the cast; v = -12 would otherwise become -1 and wrap
            // to 65535.
            o[i][s] = uint16_t(v < 0 ? 0 : std::min((v + 4) / 8, maxV));
        }
    }
    return o;
}

TEST(MxTransformField, BlendFiltersTheOddLines)
{
    std::unique_ptr<MxTransform> t(MxTransform::NewInstance(MxTransform::ISA_SCALAR));
    const int S = 64, N = 10;
    for (int tenBit : {0, 1})
    {
        const int c = tenBit ? 1 : 0, maxV = tenBit ? 1023 : 255;
        // random fields, a flat field, and the clamping case: own lines at the
        // maximum and field 1's neighbours at 0
        Pic A = RandomLines(N / 2, S, unsigned(maxV), 5), B = RandomLines(N / 2, S, unsigned(maxV), 6);
        Pic flatA = Pic(N / 2, std::vector<uint16_t>(S, uint16_t(tenBit ? 300 : 77))), flatB = flatA;
        Pic hiA = Pic(N / 2, std::vector<uint16_t>(S, uint16_t(maxV))), hiB = Pic(N / 2, std::vector<uint16_t>(S, 0));
        hiB[2] = hiA[0];
        for (auto* pair : {&A, &flatA, &hiA})
        {
            const Pic& a = *pair;
            // The loop walks only the first fields, and the address of each selects its partner.
            const Pic& b = pair == &A ? B : pair == &flatA ? flatB : hiB;
            std::vector<uint8_t> ab = Store(a, c), bb = Store(b, c), out(size_t(Zod1_0::MxLines::LineBytes(c, S)) * N);
            KyPlaneDescs fields{KyPlaneDesc(ab.data(), S, N / 2), KyPlaneDesc(bb.data(), S, N / 2)};
            if (tenBit)
                t->Blend_422Uyvy_10B(fields, KyPlaneDesc(out.data(), S, N));
            else
                t->Blend_422Uyvy_8B(fields, KyPlaneDesc(out.data(), S, N));
            const Pic got = Load(out, c, N, S), want = BlendModel(a, b, N, maxV);
            EXPECT_EQ(want, got) << tenBit;
            if (pair == &flatA)
            {
                EXPECT_EQ(flatA[0][1], got[5][1]);
            }
            if (pair == &hiA)
            {
                EXPECT_EQ(maxV, got[5][1]) << "the sum would give " << (tenBit ? 1279 : 319);
            }
        }
    }
}

} // namespace
