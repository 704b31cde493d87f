/*
 * Checks the methods that split a 4K frame into four links, or merge the links again, against a
 * model that moves one symbol at a time. A picture is held as lines of plain symbols; LinkOf works
 * out what each link should carry, and Encode and Decode carry pictures into and out of real
 * buffers, with Locate giving the position of each symbol. The case table ties each method to its
 * mapping, direction and formats, and one test runs all of it. The remaining tests cover a
 * full-size round trip, the order of the caller's link descriptors, a split into two links and a
 * very short line.
 */
#include "MxTransformTestUtil.h"

#include "MatrixData/MxTransformLines.h"

#include <functional>

using namespace MxTransformTest;

namespace {

// A model of a 4K frame and its four links, written from the mappings: the
// frame as lines of UYVY symbols; two-sample interleave link 2p + q takes
// group 2j + q of frame line 2k + p as group j of its line k; square division
// takes the quadrants (0 top left, 1 top right, 2 bottom left, 3 bottom
// right); the raw SDI interleave gives frame symbol 4k + p of a line to
// symbol k of the same line of link (3, 1, 2, 0)[p].
typedef std::vector<std::vector<uint16_t>> Lines;

// The three ways of sharing a frame among the links. They also decide the link size: half the
// lines and half the symbols for TWO_SI and SQUARE, all lines and a quarter of the symbols for
// SDI.
enum Mapping { TWO_SI, SQUARE, SDI };

// Returns the lines that link l, from 0 to 3, should carry for the frame f. The frame needs at
// least one line, as the line length is read from the first, and the callers pass even line counts
// and whole groups.
Lines LinkOf(const Lines& f, Mapping m, int l)
{
    const int N = int(f.size()), S = int(f[0].size());
    Lines r;
    if (m == TWO_SI)
    {
        const int p = l / 2, q = l % 2;
        for (int k = 0; 2 * k + p < N; k++)
        {
            std::vector<uint16_t> line;
            // Whole groups of four symbols are moved, which keeps the two pixels that share chroma
            // together.
            for (int j = 0; 4 * (2 * j + q) < S; j++)
                for (int s = 0; s < 4; s++)
                    line.push_back(f[2 * k + p][4 * (2 * j + q) + s]);
            r.push_back(line);
        }
    }
    else if (m == SQUARE)
    {
        // For link 2 of an 8-line frame i runs from 4 to 7, and the left half of each line is
        // taken.
        for (int i = (l / 2) * N / 2; i < (l / 2 + 1) * N / 2; i++)
            r.push_back(std::vector<uint16_t>(f[i].begin() + (l % 2) * S / 2, f[i].begin() + (l % 2 + 1) * S / 2));
    }
    else
    {
        // Indexed by the position in the group and giving the link. The loop below searches it the
        // other way round, and ends because each link from 0 to 3 occurs once.
        static const int kLinkOf[4] = {3, 1, 2, 0};
        int p = 0;
        while (kLinkOf[p] != l)
            p++;
        for (int i = 0; i < N; i++)
        {
            std::vector<uint16_t> line;
            // Link 0 is found at p = 3 and so collects the symbols 3, 7, 11 and so on.
            for (int k = 0; 4 * k + p < S; k += 1)
                line.push_back(f[i][4 * k + p]);
            r.push_back(line);
        }
    }
    return r;
}

// U8, U10 and U16 are interleaved symbols in bytes, packed 10 bits and 16-bit words. P8 and P16
// are three planes, V210 has three symbols in a 32-bit word, and P420 has a luma plane and an
// interleaved chroma plane with half the lines.
enum Fmt { U8, U10, U16, P8, P16, V210, P420 };

// Tells which formats cannot hold values above 255; the main test limits its random symbols by it.
bool Is8(Fmt f) { return f == U8 || f == P8 || f == P420; }

// Buffers of one plane set in a format, lines following without gaps.
struct Buffers
{
    // Owns the memory that descs points into. Moving a Buffers keeps these pointers good, but the
    // descriptors of a copy would still point at the memory of the original.
    std::vector<std::vector<uint8_t>> planes;
    KyPlaneDescs descs;
};

// Bytes that one line of S interleaved symbols takes in the given plane. For 3840 pixels S is
// 7680, which gives 9600 bytes in U10 and 10240 in V210; in P8 it gives 3840 for luma and 1920 for
// each chroma plane.
int64_t LineBytesOf(Fmt f, int plane, int S)
{
    const int w = S / 2;
    switch (f)
    {
    case U8: return S;
    case U10: return (int64_t(S) * 10 + 7) / 8;
    case U16: return 2 * S;
    case P8: return plane == 0 ? w : w / 2;
    case P16: return plane == 0 ? 2 * w : w;
    case V210: return ((S + 2) / 3) * 4;
    default: return w;
    }
}

// The number of planes, which is also the number of descriptors that Empty builds.
int PlanesOf(Fmt f) { return f == P8 || f == P16 ? 3 : f == P420 ? 2 : 1; }

Buffers Empty(Fmt f, int N, int S)
{
    Buffers b;
    for (int p = 0; p < PlanesOf(f); p++)
    {
        // The chroma plane of 4:2:0 has one line for each pair of frame lines.
        const int lines = f == P420 && p == 1 ? N / 2 : N;
        // The fill is not zero, so symbols that a conversion fails to write are unlikely to pass
        // for correct ones.
        b.planes.emplace_back(size_t(LineBytesOf(f, p, S) * lines), 0xA5);
        const int syms = f == P8 || f == P16 ? (p == 0 ? S / 2 : S / 4) : f == P420 ? S / 2 : S;
        // The descriptor gets the width in symbols of its own plane and no stride, so the lines
        // follow each other directly.
        b.descs.push_back(KyPlaneDesc(b.planes.back().data(), syms, lines));
    }
    return b;
}

// Stores symbol k counted from the start of the plane, not of the line. In U10 it starts at bit 10
// * k, which is right across lines only when each line ends on a whole byte. V210 does not come
// through here.
void Put(uint8_t* p, Fmt f, int64_t k, uint16_t v)
{
    if (f == U16 || f == P16)
        std::memcpy(p + 2 * k, &v, 2);
    else if (f == U10)
        Zod1_0::MxLines::Write10(p, k * 10, v);
    else
        p[k] = uint8_t(v);
}

// The counterpart of Put, with the same way of counting symbols.
uint16_t Get(const uint8_t* p, Fmt f, int64_t k)
{
    if (f == U16 || f == P16)
    {
        uint16_t v;
        std::memcpy(&v, p + 2 * k, 2);
        return v;
    }
    if (f == U10)
        return Zod1_0::MxLines::Read10(p, k * 10);
    return p[k];
}

// Where symbol k of line i of a UYVY-ordered picture lives in a format.
void Locate(Fmt f, int S, int i, int k, int& plane, int64_t& byte, Fmt& cont, int& shift)
{
    // The defaults suit the interleaved formats: one plane, no shift, and symbols stored in the
    // format itself.
    shift = 0;
    cont = f;
    plane = 0;
    if (f == P8 || f == P16)
    {
        const int pos = k % 4, g = k / 4;
        // In a U Y V Y group position 0 goes to plane 1, position 2 to plane 2, and the two others
        // to the luma plane.
        plane = pos == 0 ? 1 : pos == 2 ? 2 : 0;
        // Luma has two samples in each group. For k = 7 the group is 1 and the position 3, so it
        // is luma sample 3 of the line.
        const int64_t idx = plane == 0 ? 2 * g + (pos == 3) : g;
        byte = i * LineBytesOf(f, plane, S) + idx * (f == P16 ? 2 : 1);
        cont = f == P16 ? U16 : U8;
        // Put and Get count samples rather than bytes, so the byte offset of a 16-bit plane is
        // turned back into a sample index, despite the name of the variable.
        byte /= (f == P16 ? 2 : 1);
        return;
    }
    if (f == V210)
    {
        // For V210 this really is a byte offset, that of the 32-bit word, and shift selects the
        // third inside it.
        byte = i * LineBytesOf(f, 0, S) + (k / 3) * 4;
        shift = 10 * (k % 3);
        return;
    }
    byte = int64_t(i) * S + k;  // symbol index: the tests keep whole groups
}

// Writes a model picture into fresh buffers of format f. P420 never comes this way: it occurs in
// the table as a merge result only, and its planes are compared directly.
Buffers Encode(Fmt f, const Lines& pic)
{
    const int N = int(pic.size()), S = int(pic[0].size());
    Buffers b = Empty(f, N, S);
    for (int i = 0; i < N; i++)
        for (int k = 0; k < S; k++)
        {
            int plane, shift;
            int64_t at;
            Fmt c;
            Locate(f, S, i, k, plane, at, c, shift);
            if (f == V210)
            {
                uint32_t w;
                std::memcpy(&w, &b.planes[0][size_t(at)], 4);
                // The first symbol of a word clears the fill pattern, and the next two are then
                // added with OR. This depends on k rising, and it leaves unused thirds of the last
                // word at zero.
                if (k % 3 == 0)
                    w = 0;
                w |= uint32_t(pic[i][k]) << shift;
                std::memcpy(&b.planes[0][size_t(at)], &w, 4);
            }
            else
                Put(b.planes[size_t(plane)].data(), c, at, pic[i][k]);
        }
    return b;
}

// Reads a picture back through the same positions that Encode uses. The size has to be passed in
// because the model does not read it from the descriptors.
Lines Decode(Fmt f, const Buffers& b, int N, int S)
{
    Lines pic = Lines(size_t(N), std::vector<uint16_t>(size_t(S)));
    for (int i = 0; i < N; i++)
        for (int k = 0; k < S; k++)
        {
            int plane, shift;
            int64_t at;
            Fmt c;
            Locate(f, S, i, k, plane, at, c, shift);
            if (f == V210)
            {
                uint32_t w;
                std::memcpy(&w, &b.planes[0][size_t(at)], 4);
                pic[i][k] = uint16_t((w >> shift) & 0x3FF);
            }
            else
                pic[i][k] = Get(b.planes[size_t(plane)].data(), c, at);
        }
    return pic;
}

// The common shape of all the operations: frame first, then links, whichever way the data flows.
// The links are not const because the methods take the caller's vector by reference and may
// reorder it.
typedef std::function<void(const MxTransform&, KyPlaneDescs& frame, KyPlaneDescs& links)> Op;

struct S425Case
{
    // A number that labels the case in failure messages and also seeds its random picture.
    int slot;
    const char* name;
    Mapping mapping;
    // True when the frame is the input, false when the links are.
    bool split;
    Fmt frame, link;
    Op op;
};

// These four adapt the methods to Op. Splits take the frame first and merges the links first; the
// forms ending in 1 pass the single plane of an interleaved frame, those ending in V the whole
// plane set.
#define SPLIT1(fn) [](const MxTransform& t, KyPlaneDescs& f, KyPlaneDescs& l) { t.fn(f[0], l); }
#define SPLITV(fn) [](const MxTransform& t, KyPlaneDescs& f, KyPlaneDescs& l) { t.fn(f, l); }
#define MERGE1(fn) [](const MxTransform& t, KyPlaneDescs& f, KyPlaneDescs& l) { t.fn(l, f[0]); }
#define MERGEV(fn) [](const MxTransform& t, KyPlaneDescs& f, KyPlaneDescs& l) { t.fn(l, f); }

// The mapping, direction and formats in a row are what the model is built from, so they have to
// match the method named beside them.
const S425Case kCases[] = {
    {46, "S425Merge_422Uyvy_8B", TWO_SI, false, U8, U8, MERGE1(S425Merge_422Uyvy_8B)},
    {47, "S425Merge_422Uyvy_10B", TWO_SI, false, U10, U10, MERGE1(S425Merge_422Uyvy_10B)},
    {48, "S425Merge_422Uyvy_10BTo16B", TWO_SI, false, U16, U10, MERGE1(S425Merge_422Uyvy_10BTo16B)},
    {49, "S425Merge_422Uyvy_16B", TWO_SI, false, U16, U16, MERGE1(S425Merge_422Uyvy_16B)},
    {50, "S425Merge_422UyvyToYuvP_8B", TWO_SI, false, P8, U8, MERGEV(S425Merge_422UyvyToYuvP_8B)},
    {51, "S425Merge_422UyvyToYuvP_10BTo16B", TWO_SI, false, P16, U10, MERGEV(S425Merge_422UyvyToYuvP_10BTo16B)},
    {52, "S425Merge_422UyvyToYuvP_16B", TWO_SI, false, P16, U16, MERGEV(S425Merge_422UyvyToYuvP_16B)},
    {53, "S425Merge_422UyvyToV210", TWO_SI, false, V210, U10, MERGE1(S425Merge_422UyvyToV210)},
    {54, "S425BMerge_422Uyvy_8B", SQUARE, false, U8, U8, MERGE1(S425BMerge_422Uyvy_8B)},
    {55, "S425BMerge_422Uyvy_10B", SQUARE, false, U10, U10, MERGE1(S425BMerge_422Uyvy_10B)},
    {56, "S425BMerge_422Uyvy_16B", SQUARE, false, U16, U16, MERGE1(S425BMerge_422Uyvy_16B)},
    {57, "S425BMerge_422UyvyToV210", SQUARE, false, V210, U10, MERGE1(S425BMerge_422UyvyToV210)},
    {58, "S425BMerge_422UyvyToYuv420P2_8B", SQUARE, false, P420, U8, MERGEV(S425BMerge_422UyvyToYuv420P2_8B)},
    {59, "S425BMerge_422UyvyToYuvP_10BTo16B", SQUARE, false, P16, U10, MERGEV(S425BMerge_422UyvyToYuvP_10BTo16B)},
    {60, "S425MergeToSdi_422Uyvy_10B", SDI, false, U10, U10, MERGE1(S425MergeToSdi_422Uyvy_10B)},
    {61, "S425MergeToSdi_422Uyvy_16B", SDI, false, U16, U16, MERGE1(S425MergeToSdi_422Uyvy_16B)},
    {62, "S425BSplit_422Uyvy_8B", SQUARE, true, U8, U8, SPLIT1(S425BSplit_422Uyvy_8B)},
    {63, "S425BSplit_422Uyvy_10B", SQUARE, true, U10, U10, SPLIT1(S425BSplit_422Uyvy_10B)},
    {64, "S425BSplit_422Uyvy_16B", SQUARE, true, U16, U16, SPLIT1(S425BSplit_422Uyvy_16B)},
    {65, "S425BSplit_422Uyvy_16BTo10B", SQUARE, true, U16, U10, SPLIT1(S425BSplit_422Uyvy_16BTo10B)},
    {66, "S425BSplit_422YuvPToUyvy_8B", SQUARE, true, P8, U8, SPLITV(S425BSplit_422YuvPToUyvy_8B)},
    {67, "S425BSplit_422YuvPToUyvy_16B", SQUARE, true, P16, U16, SPLITV(S425BSplit_422YuvPToUyvy_16B)},
    {68, "S425BSplit_422YuvPToUyvy_16BTo10B", SQUARE, true, P16, U10, SPLITV(S425BSplit_422YuvPToUyvy_16BTo10B)},
    {69, "S425BSplit_V210ToUyvy", SQUARE, true, V210, U10, SPLIT1(S425BSplit_V210ToUyvy)},
    {70, "S425Split_422Uyvy_8B", TWO_SI, true, U8, U8, SPLIT1(S425Split_422Uyvy_8B)},
    {71, "S425Split_422Uyvy_10B", TWO_SI, true, U10, U10, SPLIT1(S425Split_422Uyvy_10B)},
    {72, "S425Split_422Uyvy_16B", TWO_SI, true, U16, U16, SPLIT1(S425Split_422Uyvy_16B)},
    {73, "S425Split_422YuvPToUyvy_8B", TWO_SI, true, P8, U8, SPLITV(S425Split_422YuvPToUyvy_8B)},
    {74, "S425Split_422YuvPToUyvy_16B", TWO_SI, true, P16, U16, SPLITV(S425Split_422YuvPToUyvy_16B)},
    {75, "S425Split_422YuvPToUyvy_16BTo10B", TWO_SI, true, P16, U10, SPLITV(S425Split_422YuvPToUyvy_16BTo10B)},
    {76, "S425Split_V210ToUyvy", TWO_SI, true, V210, U10, SPLIT1(S425Split_V210ToUyvy)},
    {77, "S425SplitSdi_422Uyvy_10B", SDI, true, U10, U10, SPLIT1(S425SplitSdi_422Uyvy_10B)},
    {78, "S425SplitSdi_422Uyvy_16B", SDI, true, U16, U16, SPLIT1(S425SplitSdi_422Uyvy_16B)},
};

// Every split and merge of every class against the model on 3840- and
// 4096-pixel frames (the square-division planar splits convert as many pixels
// as the links hold), and the caller's link vector in its order after an even
// line count.
TEST(MxTransformS425, SplitsAndMergesFollowTheModel)
{
    // An even count, so that splits which exchange the link descriptors after each line end in the
    // order they began with.
    const int N = 8;
    for (int W : {3840, 4096})
    for (MxTransform::Isa isa : RunnableIsas())
    {
        const int S = 2 * W;
        std::unique_ptr<MxTransform> t(MxTransform::NewInstance(isa));
        // The V210 cases of square division run at 3840 pixels only: half a line is then 3840
        // symbols or 1280 whole words, while the 4096 symbols at the larger width leave one over.
        for (const S425Case& c : kCases)
        {
            // square division starts each half of a V210 line on a word: the
            // model's layout when a half holds whole words only
            if (c.mapping == SQUARE && c.frame == V210 && (S / 2) % 3 != 0)
                continue;
            SCOPED_TRACE(testing::Message() << c.slot << " " << c.name << ", class " << isa << ", width " << W);
            // If either side has 8 bits the symbols stay below 256, so nothing is lost on the way
            // and exact comparison is possible.
            const bool eight = Is8(c.frame) || Is8(c.link);
            const Lines pic = RandomLines(N, S, eight ? 255 : 1023, uint32_t(c.slot));
            Lines want[4];
            for (int l = 0; l < 4; l++)
                want[l] = LinkOf(pic, c.mapping, l);
            // For 3840 pixels the links are 4 lines of 3840 symbols, or 8 lines of 1920 in the raw
            // SDI mapping.
            const int ln = int(want[0].size()), ls = int(want[0][0].size());
            if (c.split)
            {
                Buffers f = Encode(c.frame, pic);
                Buffers links[4] = {Empty(c.link, ln, ls), Empty(c.link, ln, ls), Empty(c.link, ln, ls),
                                    Empty(c.link, ln, ls)};
                KyPlaneDescs ld;
                // The vector gets copies of the descriptors. Whatever order a method leaves them
                // in, links[l] still names the memory that was handed over as link l.
                for (auto& b : links)
                    ld.push_back(b.descs[0]);
                const KyPlaneDescs before = ld;
                c.op(*t, f.descs, ld);
                // Read from the original buffers, not through ld, so this checks the place of the
                // data separately from the order of the vector.
                for (int l = 0; l < 4; l++)
                    ASSERT_EQ(want[l], Decode(c.link, links[l], ln, ls)) << "link " << l;
                for (int l = 0; l < 4; l++)
                    EXPECT_EQ(before[l].m_pBuf, ld[l].m_pBuf);
            }
            else
            {
                Buffers links[4] = {Encode(c.link, want[0]), Encode(c.link, want[1]), Encode(c.link, want[2]),
                                    Encode(c.link, want[3])};
                KyPlaneDescs ld;
                for (auto& b : links)
                    ld.push_back(b.descs[0]);
                const KyPlaneDescs before = ld;
                Buffers f = Empty(c.frame, N, S);
                c.op(*t, f.descs, ld);
                for (int l = 0; l < 4; l++)
                    EXPECT_EQ(before[l].m_pBuf, ld[l].m_pBuf);
                // Every other merge result can be decoded to the exact picture; 4:2:0 has averaged
                // its chroma and needs a check of its own.
                if (c.frame != P420)
                {
                    ASSERT_EQ(pic, Decode(c.frame, f, N, S));
                    continue;
                }
                // 4:2:0: Y of every line; chroma the mean of the line pair,
                // rounded down (the vector steps of the SIMD classes round up)
                for (int i = 0; i < N; i++)
                    for (int k = 0; k < W; k++)
                        ASSERT_EQ(pic[i][2 * k + 1], f.planes[0][i * W + k]) << i << "," << k;
                for (int j = 0; j < N / 2; j++)
                    for (int k = 0; k < W; k++)
                    {
                        // Even symbols of a line are the chroma ones, U and V in turn, which is
                        // also their order in the second plane.
                        const int sum = pic[2 * j][2 * k] + pic[2 * j + 1][2 * k];
                        const int got = f.planes[1][j * W + k];
                        // For a sum of 23 the scalar class has to give 11, while the others may
                        // give 11 or 12, since parts of a line may go through either kind of step.
                        ASSERT_TRUE(got == sum / 2 || (isa != MxTransform::ISA_SCALAR && got == (sum + 1) / 2))
                            << j << "," << k << ": " << got << " for sum " << sum;
                    }
            }
        }
    }
}

// Split then merge returns a whole 2160-line frame.
TEST(MxTransformS425, SplitThenMergeGivesTheFrameBack)
{
    const int W = 3840, S = 2 * W, N = 2160;
    std::unique_ptr<MxTransform> t(MxTransform::NewInstance(MxTransform::BestIsa(CpuInfo())));
    const std::vector<uint8_t> frame = RandomBytes(size_t(S) * N * 10 / 8, 77);
    // Bytes in half a frame line: 3840 symbols of 10 bits are 4800 bytes.
    const int ls = S / 2 * 10 / 8;
    struct Pair
    {
        // A split and the merge that undoes it, with the size of the links between them. The two
        // take their arguments in opposite order.
        void (MxTransform::*split)(const KyPlaneDesc&, KyPlaneDescs&) const;
        void (MxTransform::*merge)(KyPlaneDescs&, const KyPlaneDesc&) const;
        int linkLines, linkSymbols;
    } pairs[] = {
        {&MxTransform::S425Split_422Uyvy_10B, &MxTransform::S425Merge_422Uyvy_10B, N / 2, S / 2},
        {&MxTransform::S425BSplit_422Uyvy_10B, &MxTransform::S425BMerge_422Uyvy_10B, N / 2, S / 2},
        {&MxTransform::S425SplitSdi_422Uyvy_10B, &MxTransform::S425MergeToSdi_422Uyvy_10B, N, S / 4},
    };
    for (const Pair& p : pairs)
    {
        // Sized at 4800 bytes for all 2160 lines, twice what the mappings need: they use either
        // 1080 lines of 4800 bytes or 2160 lines of 2400.
        std::vector<std::vector<uint8_t>> links(4, std::vector<uint8_t>(size_t(ls) * N));
        KyPlaneDescs ld;
        for (auto& l : links)
            ld.push_back(KyPlaneDesc(l.data(), p.linkSymbols, p.linkLines));
        ((*t).*p.split)(KyPlaneDesc(const_cast<uint8_t*>(frame.data()), S, N), ld);
        std::vector<uint8_t> back(frame.size());
        ((*t).*p.merge)(ld, KyPlaneDesc(back.data(), S, N));
        // A round trip alone would not notice if both directions confused the links in the same
        // way; the model test above covers that.
        EXPECT_TRUE(back == frame);
    }
}

// The splits that go line by line exchange links 0, 2 and 1, 3 of the
// caller's vector after every frame line; an even count restores the order.
TEST(MxTransformS425, LineByLineSplitsExchangeTheLinkPairs)
{
    std::unique_ptr<MxTransform> t(MxTransform::NewInstance(MxTransform::ISA_SCALAR));
    // 32 symbols are eight groups, four for each link that receives the line.
    const int S = 32;
    // One odd and one even count, to see both final orders.
    for (int N : {3, 4})
    {
        std::vector<uint8_t> f = RandomBytes(size_t(S) * N, 1);
        std::vector<std::vector<uint8_t>> links(4, std::vector<uint8_t>(S * N));
        KyPlaneDescs ld;
        // With three frame lines links 0 and 1 receive two lines and links 2 and 3 one, so the
        // room is rounded up.
        for (auto& l : links)
            ld.push_back(KyPlaneDesc(l.data(), S / 2, (N + 1) / 2));
        const KyPlaneDescs before = ld;
        t->S425Split_422Uyvy_8B(KyPlaneDesc(f.data(), S, N), ld);
        // Compares buffer pointers, so it tells whether the descriptors themselves have changed
        // places.
        const bool exchanged = ld[0].m_pBuf == before[2].m_pBuf && ld[1].m_pBuf == before[3].m_pBuf &&
                               ld[2].m_pBuf == before[0].m_pBuf && ld[3].m_pBuf == before[1].m_pBuf;
        // Three lines mean three exchanges, which leaves the pairs swapped; after the fourth they
        // are back. A caller that uses the vector again after an odd count has to allow for this.
        EXPECT_EQ(N % 2 == 1, exchanged) << N;
        // the data went where the model puts it all the same
        EXPECT_EQ(0, std::memcmp(links[0].data(), f.data(), 4));
        EXPECT_EQ(0, std::memcmp(links[1].data(), f.data() + 4, 4));
        EXPECT_EQ(0, std::memcmp(links[2].data(), f.data() + S, 4));
    }
}

// Square-division split with two links fills the top half only.
TEST(MxTransformS425, SquareSplitWithTwoLinks)
{
    std::unique_ptr<MxTransform> t(MxTransform::NewInstance(MxTransform::ISA_SCALAR));
    const int S = 64, N = 8;
    // the frame's lower half is not readable: two links read nothing there
    GuardedBytes f(size_t(S) * N / 2, -1);
    std::mt19937 rng(2);
    // Random contents make a half taken from the wrong place or line show up.
    f.Fill(rng);
    std::vector<uint8_t> a(S / 2 * N / 2), b(S / 2 * N / 2);
    // The number of descriptors tells the split how many links to serve, while the frame is still
    // declared with all 8 lines.
    KyPlaneDescs ld{KyPlaneDesc(a.data(), S / 2, N / 2), KyPlaneDesc(b.data(), S / 2, N / 2)};
    t->S425BSplit_422Uyvy_8B(KyPlaneDesc(f.Data(), S, N), ld);
    for (int i = 0; i < N / 2; i++)
    {
        EXPECT_EQ(0, std::memcmp(&a[i * S / 2], f.Data() + i * S, S / 2));
        EXPECT_EQ(0, std::memcmp(&b[i * S / 2], f.Data() + i * S + S / 2, S / 2));
    }
}

// Raw SDI split of the symbols 0 to 7.
TEST(MxTransformS425, RawSdiSplitOfAShortLine)
{
    // Run for every class that this machine supports, as each may treat such a short line in its
    // own way.
    for (MxTransform::Isa isa : RunnableIsas())
    {
        std::unique_ptr<MxTransform> t(MxTransform::NewInstance(isa));
        std::vector<uint16_t> s{0, 1, 2, 3, 4, 5, 6, 7};
        std::vector<uint8_t> in(16), back(16);
        std::memcpy(in.data(), s.data(), 16);
        std::vector<std::vector<uint16_t>> l(4, std::vector<uint16_t>(2));
        KyPlaneDescs ld;
        for (auto& x : l)
            ld.push_back(KyPlaneDesc(x.data(), 2, 1));
        t->S425SplitSdi_422Uyvy_16B(KyPlaneDesc(in.data(), 8, 1), ld);
        // Link 0 carries the last symbol of each group and link 3 the first, so the outer two are
        // exchanged while links 1 and 2 keep their positions.
        EXPECT_EQ((std::vector<uint16_t>{3, 7}), l[0]);
        EXPECT_EQ((std::vector<uint16_t>{1, 5}), l[1]);
        EXPECT_EQ((std::vector<uint16_t>{2, 6}), l[2]);
        EXPECT_EQ((std::vector<uint16_t>{0, 4}), l[3]);
        // The merge gets the same vector and has to restore the original order of the symbols.
        t->S425MergeToSdi_422Uyvy_16B(ld, KyPlaneDesc(back.data(), 8, 1));
        EXPECT_EQ(in, back);
    }
}

} // namespace
