// The transform action: what planning finds for pairs of buffer descriptions
// (transform bits, chains, sharing), windows shared through the input's
// memory, copies that keep to each plane's window, and the restoring of
// compressed ancillary lines.
#include "Matrix/KySdiSymbolPtr.h"
#include "Matrix/MxDataBufAnc.h"
#include "Matrix/MxDataBufRawSdi.h"
#include "Matrix/MxDataBufVideo.h"
#include "Matrix/MxUtility.h"
#include "Matrix/Tests/MxDataBufTestFrame.h"
#include "MatrixData/MxActionTf.h"
#include "MatrixData/Tests/MxTransformTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using Zod1_0::MxActionTf;

namespace {

// Releases a reference-counted object at the end of a scope.
template <class T>
struct TfRef
{
    // Takes over the reference the caller already holds and adds none, so an object fresh from new
    // can be wrapped directly and is released once, at the end of the scope.
    explicit TfRef(T* p) : ptr(p) {}
    ~TfRef()
    {
        if (ptr != nullptr)
            ptr->Release();
    }
    // Copying is disabled because two wrappers around one pointer would each call Release for a
    // single reference.
    TfRef(const TfRef&) = delete;
    TfRef& operator=(const TfRef&) = delete;
    T* operator->() const { return ptr; }
    T* get() const { return ptr; }
    T* ptr;
};

// A video buffer of its own: format, size, window start, scaling; stride 0
// keeps the laid-out one.
MxDataBufVideo* TfVideo(KyMxPixelFormat f, int w, int h, int start = 1, int scaling = 1, int stride = 0)
{
    MxDataBufVideo* b = new MxDataBufVideo(1);
    KyMxVideoBuf& v = *b->m_pVideo;
    v.m_PixelFormat = f;
    v.m_Width = w;
    v.m_Height = h;
    v.m_Scaling = scaling;
    // Format, sizes and scaling have to be in place before this call, and the overrides have to
    // follow it: the loop relies on m_NumPlanes and replaces the start line and, if one is given,
    // the stride. A stride of -1 counts as given and is stored as it stands.
    b->InitDesc();
    for (int p = 0; p < v.m_NumPlanes; p++)
    {
        // Every plane gets the same start line, counted in lines of the full picture. Line counts
        // are left as laid out, so the 4:2:0 tests halve those of the chroma plane themselves.
        v.m_Planes[p].m_StartLine = start;
        if (stride != 0)
            v.m_Planes[p].m_Stride = stride;
    }
    return b;
}

MxDataBufRawSdi* TfRaw(KyMxPixelFormat f, int pairs, int start, int lines, int stride)
{
    MxDataBufRawSdi* b = new MxDataBufRawSdi();
    KyMxRawDataSdi& r = *b->m_pRaw;
    r.m_Format = f;
    // The width is in pairs of symbols: 721 pairs are 1442 symbols, or 14420 bits in a packed
    // 10-bit line. No memory is attached here; a test that needs some sets m_pBuf itself.
    r.m_LineWidth = pairs;
    r.m_StartLine = start;
    r.m_NumLines = lines;
    r.m_Height = lines;
    r.m_Stride = stride;
    return b;
}

MxDataBufAnc* TfAnc(KyMxPixelFormat f, int lines, int symbolsPerLine, bool compact)
{
    MxDataBufAnc* b = new MxDataBufAnc();
    b->m_Buf.m_PixelFormat = f;
    // Of the formats used here only the two-plane 16-bit one needs a second plane. The buffer has
    // no memory yet, which is enough for planning.
    b->m_Buf.m_NumPlanes = f == KY_PXFMT_YUV422P2_16B ? 2 : 1;
    b->m_Buf.m_StartLine = 1;
    b->m_Buf.m_NumLines = lines;
    b->m_Buf.m_AncType = MxDataBufAnc::ANC_HANC;
    b->m_SymbolsPerLine = symbolsPerLine;
    b->m_Compact = compact;
    return b;
}

// Memory for a video buffer's planes from a block, at an offset.
void TfPlaceVideo(MxDataBufVideo* b, uint8_t* block, int offset)
{
    KyMxVideoBuf& v = *b->m_pVideo;
    size_t at = size_t(offset);
    for (int p = 0; p < v.m_NumPlanes; p++)
    {
        // A stride of 0 or below stands for the natural one, which has to be worked out here;
        // multiplying -1 by the line count would give a negative plane size.
        const int stride = v.m_Planes[p].m_Stride > 0 ? v.m_Planes[p].m_Stride
                                                      : MxUtility::ToStride(v.m_PixelFormat, p, v.m_Width, -1);
        v.m_Planes[p].m_pBuf = block + at;
        v.m_Planes[p].m_BufSize = stride * v.m_Planes[p].m_NumLines;
        at += size_t(v.m_Planes[p].m_BufSize);
        // Moves the next plane up to a multiple of 64, for example from 100 to (100 + 63) / 64 *
        // 64 = 128. The first plane stays exactly at the given offset, which is how a case puts it
        // off alignment.
        at = (at + 63) / 64 * 64;
    }
    // The memory belongs to the caller's block, so that block has to outlive the use of the
    // buffer.
    b->SetBufExternal();
}

// One row of the planning table. The expected values are compared for equality, so an extra
// transform bit fails a case just as a lacking one does.
struct TfPlanCase
{
    const char* name;
    // Sets the input and output through the two references; the last argument is the 64-byte
    // aligned block. Both objects must carry a reference the test may release.
    std::function<void(MxDataBuf*&, MxDataBuf*&, uint8_t*)> make;
    uint32_t bits;
    // Expected size of m_Chain. It is 0 both when no format changes and when a conversion is done
    // directly.
    size_t chain;
    bool share;
};

// Planning of each pair: the transform bits, the chain length, whether the
// output can share the input's memory.
TEST(MxActionTf, PlanningOfPairs)
{
    typedef MxActionTf T;
    // Places only the input in memory. The output stays a bare description, since the question is
    // whether it could be laid over the input's memory.
    auto aligned = [](MxDataBuf*& i, MxDataBuf*& o, uint8_t* m, MxDataBufVideo* in, MxDataBufVideo* out,
                      int offset) {
        TfPlaceVideo(in, m, offset);
        i = in;
        o = out;
    };
    const TfPlanCase cases[] = {
        {"identical", [&](MxDataBuf*& i, MxDataBuf*& o, uint8_t* m) {
             aligned(i, o, m, TfVideo(KY_PXFMT_UYVY422_8B, 64, 20), TfVideo(KY_PXFMT_UYVY422_8B, 64, 20), 0); },
         0, 0, true},
        {"window 10 lines in", [&](MxDataBuf*& i, MxDataBuf*& o, uint8_t* m) {
             aligned(i, o, m, TfVideo(KY_PXFMT_UYVY422_8B, 64, 20), TfVideo(KY_PXFMT_UYVY422_8B, 64, 10, 11), 0); },
         T::MX_TF_AREA, 0, true},
        {"window off alignment", [&](MxDataBuf*& i, MxDataBuf*& o, uint8_t* m) {
             // The same window, but with the input 16 bytes into the block: it now begins at byte
             // 1296, which is 16 past a multiple of 64, and a copy is expected.
             aligned(i, o, m, TfVideo(KY_PXFMT_UYVY422_8B, 64, 20), TfVideo(KY_PXFMT_UYVY422_8B, 64, 10, 11), 16); },
         T::MX_TF_AREA | T::MX_TF_COPY, 0, false},
        {"natural stride stored two ways", [&](MxDataBuf*& i, MxDataBuf*& o, uint8_t* m) {
             // A line of 64 pixels at two bytes each takes 128 bytes, so -1 and 128 describe the
             // same layout and no transform may be found.
             aligned(i, o, m, TfVideo(KY_PXFMT_UYVY422_8B, 64, 20, 1, 1, -1), TfVideo(KY_PXFMT_UYVY422_8B, 64, 20, 1, 1, 128), 0); },
         0, 0, true},
        {"other stride", [&](MxDataBuf*& i, MxDataBuf*& o, uint8_t* m) {
             aligned(i, o, m, TfVideo(KY_PXFMT_UYVY422_8B, 64, 20, 1, 1, 160), TfVideo(KY_PXFMT_UYVY422_8B, 64, 20, 1, 1, 128), 0); },
         T::MX_TF_STRIDE | T::MX_TF_COPY, 0, false},
        {"stride and window", [&](MxDataBuf*& i, MxDataBuf*& o, uint8_t* m) {
             aligned(i, o, m, TfVideo(KY_PXFMT_UYVY422_8B, 64, 20, 1, 1, 160), TfVideo(KY_PXFMT_UYVY422_8B, 64, 10, 5, 1, 128), 0); },
         0x3000200, 0, false},
        {"10-bit to BGR", [&](MxDataBuf*& i, MxDataBuf*& o, uint8_t* m) {
             // Needs a chain of two, unlike the conversion to V210 further down, which starts from
             // the same format and needs none.
             aligned(i, o, m, TfVideo(KY_PXFMT_UYVY422_10B, 48, 8), TfVideo(KY_PXFMT_BGR_8B, 48, 8), 0); },
         T::MX_TF_PXFMT | T::MX_TF_STRIDE, 2, false},
        {"16-bit YUYV to Y", [&](MxDataBuf*& i, MxDataBuf*& o, uint8_t* m) {
             aligned(i, o, m, TfVideo(KY_PXFMT_YUYV422_16B, 48, 8), TfVideo(KY_PXFMT_Y_8B, 48, 8), 0); },
         T::MX_TF_PXFMT | T::MX_TF_STRIDE, 2, false},
        {"format and scale", [&](MxDataBuf*& i, MxDataBuf*& o, uint8_t* m) {
             // The output is 32 by 8 with scaling 2, half of 64 by 16 in both directions, so
             // scaling joins the format change in one plan.
             aligned(i, o, m, TfVideo(KY_PXFMT_UYVY422_16B, 64, 16), TfVideo(KY_PXFMT_UYVY422_8B, 32, 8, 1, 2), 0); },
         T::MX_TF_PXFMT | T::MX_TF_STRIDE | T::MX_TF_SCALE, 2, false},
        {"10-bit to planar 8-bit", [&](MxDataBuf*& i, MxDataBuf*& o, uint8_t* m) {
             aligned(i, o, m, TfVideo(KY_PXFMT_UYVY422_10B, 48, 8), TfVideo(KY_PXFMT_YUV422P_8B, 48, 8), 0); },
         T::MX_TF_PXFMT | T::MX_TF_STRIDE, 1, false},
        {"direct 10-bit to V210", [&](MxDataBuf*& i, MxDataBuf*& o, uint8_t* m) {
             // The format bit is set although the chain is empty: an empty chain does not mean
             // that there is nothing to convert.
             aligned(i, o, m, TfVideo(KY_PXFMT_UYVY422_10B, 96, 8), TfVideo(KY_PXFMT_V210, 96, 8), 0); },
         T::MX_TF_PXFMT | T::MX_TF_STRIDE, 0, false},
        {"identical ancillary data", [&](MxDataBuf*& i, MxDataBuf*& o, uint8_t*) {
             // Unlike identical video buffers, which need no transform at all, identical ancillary
             // buffers are expected to be copied. Neither has memory, so the block is not used.
             i = TfAnc(KY_PXFMT_UYVY422_16B, 4, 100, false);
             o = TfAnc(KY_PXFMT_UYVY422_16B, 4, 100, false); },
         T::MX_TF_COPY, 0, false},
        {"compressed ancillary data", [&](MxDataBuf*& i, MxDataBuf*& o, uint8_t*) {
             // The descriptions differ only in the compact flag of the input, and that alone has
             // to replace the copy bit by the uncompress bit.
             i = TfAnc(KY_PXFMT_UYVY422_16B, 4, 100, true);
             o = TfAnc(KY_PXFMT_UYVY422_16B, 4, 100, false); },
         T::MX_TF_UNCOMPRESS, 0, false},
        {"raw window in mid-byte", [&](MxDataBuf*& i, MxDataBuf*& o, uint8_t* m) {
             MxDataBufRawSdi* in = TfRaw(KY_PXFMT_UYVY422_10B, 721, 1, 10, -1);
             in->m_pRaw->m_pBuf = m;
             i = in;
             o = TfRaw(KY_PXFMT_UYVY422_10B, 721, 2, 9, -1); },
         T::MX_TF_AREA | T::MX_TF_COPY, 0, false},
        {"raw window shared", [&](MxDataBuf*& i, MxDataBuf*& o, uint8_t* m) {
             MxDataBufRawSdi* in = TfRaw(KY_PXFMT_UYVY422_10B, 1920, 1, 10, -1);
             in->m_pRaw->m_pBuf = m;
             i = in;
             o = TfRaw(KY_PXFMT_UYVY422_10B, 1920, 4, 7, -1); },
         T::MX_TF_AREA, 0, true},
    };
    for (const TfPlanCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        DataBufTestFrame frame;
        std::vector<uint8_t> memory(1 << 16);
        // Skips up to 63 bytes to reach a multiple of 64. The largest input described above, ten
        // raw lines of 4800 bytes, still fits in what remains of the 65536.
        uint8_t* m = memory.data() + (64 - reinterpret_cast<uintptr_t>(memory.data()) % 64) % 64;
        MxDataBuf* in = nullptr;
        MxDataBuf* out = nullptr;
        c.make(in, out, m);
        // Declared before the action and after the memory, so that at the end of the pass the
        // action goes first, then the buffers, then the block they point into.
        TfRef<MxDataBuf> inRef(in), outRef(out);
        TfRef<MxActionTf> tf(new MxActionTf());
        tf->AttachInData(in);
        tf->AttachData(out);
        ASSERT_EQ(NURVO_OK, tf->ComputeTransforms(&frame));
        EXPECT_EQ(c.bits, tf->m_Transforms) << std::hex << tf->m_Transforms;
        EXPECT_EQ(c.chain, tf->m_Chain.size());
        EXPECT_EQ(c.share, tf->CanTfThroughPointerMagic());
    }
}

// An output window shared through the input's memory reads the input's lines
// of that window, plane by plane (4:2:0 chroma at half the lines).
TEST(MxActionTf, SharedWindowReadsTheRightLines)
{
    for (KyMxPixelFormat f : {KY_PXFMT_UYVY422_8B, KY_PXFMT_YUV422P_8B, KY_PXFMT_YUV420P2_8B})
    {
        SCOPED_TRACE(f);
        DataBufTestFrame frame;
        TfRef<MxDataBufVideo> in(TfVideo(f, 64, 40));
        TfRef<MxDataBufVideo> out(TfVideo(f, 64, 10, 21));
        KyMxVideoBuf& iv = *in->m_pVideo;
        if (f == KY_PXFMT_YUV420P2_8B)
            iv.m_Planes[1].m_NumLines = 20, out->m_pVideo->m_Planes[1].m_NumLines = 5;
        // Comes after the chroma line counts are set, so the allocation sees the halved plane.
        ASSERT_EQ(NURVO_OK, in->AllocMinSize(&frame));
        // Every byte of a line holds its plane line number.
        for (int p = 0; p < iv.m_NumPlanes; p++)
            for (int l = 0; l < iv.m_Planes[p].m_NumLines; l++)
                std::memset(iv.m_Planes[p].m_pBuf + l * iv.m_Planes[p].m_Stride, 100 * p + l, size_t(iv.m_Planes[p].m_Stride));
        TfRef<MxActionTf> tf(new MxActionTf());
        tf->AttachInData(in.get());
        tf->AttachData(out.get());
        ASSERT_EQ(NURVO_OK, tf->ComputeTransforms(&frame));
        // The exact comparison matters: a copy bit beside the area bit would mean that the window
        // is not shared, and the pointer checks below would make no sense.
        ASSERT_EQ(uint32_t(MxActionTf::MX_TF_AREA), tf->m_Transforms);
        ASSERT_TRUE(tf->RequestInAccess(MX_ACCESS_READ));
        // Set by hand because the test goes through the sharing steps itself: read access to the
        // input first, then this flag, then the call that gives the output its pointers.
        tf->m_PointerMagic = true;
        ASSERT_EQ(NURVO_OK, tf->SetOutputBufFromInput());
        const KyMxVideoBuf& ov = *out->m_pVideo;
        for (int p = 0; p < ov.m_NumPlanes; p++)
        {
            const int first = p > 0 && f == KY_PXFMT_YUV420P2_8B ? 10 : 20;
            EXPECT_EQ(iv.m_Planes[p].m_pBuf + first * iv.m_Planes[p].m_Stride, ov.m_Planes[p].m_pBuf) << p;
            EXPECT_EQ(100 * p + first, ov.m_Planes[p].m_pBuf[0]) << p;
        }
        // A snapshot of the whole first plane, not just the window: input and output are the same
        // memory now, so running the action must not change a byte of it.
        const std::vector<uint8_t> before(iv.m_Planes[0].m_pBuf, iv.m_Planes[0].m_pBuf + 40 * iv.m_Planes[0].m_Stride);
        EXPECT_EQ(NURVO_OK, tf->Run(&frame, true));
        EXPECT_TRUE(before == std::vector<uint8_t>(iv.m_Planes[0].m_pBuf, iv.m_Planes[0].m_pBuf + 40 * iv.m_Planes[0].m_Stride));
        // With false as second argument the run reports an error, yet the action has to count as
        // done afterwards.
        EXPECT_EQ(NURVO_E_INTERNAL, tf->Run(&frame, false));
        EXPECT_TRUE(tf->IsDone());
    }
}

// A 4:2:0 copy with equal strides writes each plane's own lines: the chroma
// plane has half as many, and nothing is written past either plane (each
// plane ends at an inaccessible page).
TEST(MxActionTf, Yuv420CopyStaysInsideEachPlane)
{
    using MxTransformTest::GuardedBytes;
    const int W = 64, H = 16, start = 5;
    DataBufTestFrame frame;
    TfRef<MxDataBufVideo> in(TfVideo(KY_PXFMT_YUV420P2_8B, W, H + start - 1));
    TfRef<MxDataBufVideo> out(TfVideo(KY_PXFMT_YUV420P2_8B, W, H, start));
    KyMxVideoBuf& iv = *in->m_pVideo;
    KyMxVideoBuf& ov = *out->m_pVideo;
    iv.m_Planes[1].m_NumLines = (H + start - 1) / 2;
    ov.m_Planes[1].m_NumLines = H / 2;
    // Equal strides are what this test is about, so it stops here if the layouts ever differ.
    ASSERT_EQ(iv.m_Planes[0].m_Stride, ov.m_Planes[0].m_Stride);
    std::vector<std::unique_ptr<GuardedBytes>> mem;
    std::mt19937 rng(9);
    for (KyMxVideoBuf* v : {&iv, &ov})
        for (int p = 0; p < 2; p++)
        {
            // Exactly the plane's size, without slack, so that the first byte past its last line
            // already lies in the inaccessible page.
            const size_t bytes = size_t(v->m_Planes[p].m_Stride) * size_t(v->m_Planes[p].m_NumLines);
            mem.emplace_back(new GuardedBytes(bytes, -1));
            // Input and output are filled from one running generator, so they differ beforehand
            // and a match at the end has to come from the copy.
            mem.back()->Fill(rng);
            v->m_Planes[p].m_pBuf = mem.back()->Data();
            v->m_Planes[p].m_BufSize = int(bytes);
        }
    in->SetBufExternal();
    out->SetBufExternal();
    TfRef<MxActionTf> tf(new MxActionTf());
    tf->AttachInData(in.get());
    tf->AttachData(out.get());
    ASSERT_EQ(NURVO_OK, tf->ComputeTransforms(&frame));
    // Added after planning, because planning is what fills m_Transforms.
    tf->m_Transforms |= MxActionTf::MX_TF_COPY;  // own memory: the data is copied
    ASSERT_EQ(NURVO_OK, tf->Run(&frame, true));
    for (int p = 0; p < 2; p++)
    {
        // Four luma lines are skipped but only two chroma lines, (5 - 1) / 2.
        const int skip = (start - 1) / (p ? 2 : 1);
        const size_t n = size_t(ov.m_Planes[p].m_Stride) * size_t(ov.m_Planes[p].m_NumLines);
        EXPECT_EQ(0, std::memcmp(ov.m_Planes[p].m_pBuf, iv.m_Planes[p].m_pBuf + skip * iv.m_Planes[p].m_Stride, n)) << p;
    }
}

// A raw window that cannot share the input's memory is copied, line by
// line: packed 10-bit lines that start inside a byte (both orders of the
// bits), and 16-bit lines into an output with a stride of its own, whose
// padding and the bytes after the buffer stay untouched.
TEST(MxActionTf, RawWindowsThatCannotBeSharedAreCopied)
{
    struct Case
    {
        KyMxPixelFormat fmt;
        int pairs, start, lines;        // the input window is lines 1..lines
        // The offset moves the input off its 64-byte alignment; an output stride of -1 means lines
        // packed without a gap.
        int inOffset, outStride;
    };
    // In both 10-bit cases the window starts at an odd multiple of 14420 bits, hence in mid-byte.
    // The 16-bit case has lines of 256 bytes in a stride of 320, which leaves 64 bytes of padding.
    const Case cases[] = {
        {KY_PXFMT_UYVY422_10B, 721, 2, 9, 0, -1},
        {KY_PXFMT_UYVY422_10B_NBO, 721, 4, 6, 0, -1},
        {KY_PXFMT_UYVY422_16B, 64, 3, 5, 16, 320},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fmt);
        const int bits = c.fmt == KY_PXFMT_UYVY422_16B ? 16 : 10;
        const int64_t lineBits = int64_t(2) * c.pairs * bits;
        const int inLines = c.start + c.lines - 1;
        // The extra 64 bytes make room for the alignment below, and the offset is added on top, so
        // the last input line stays inside the vector.
        std::vector<uint8_t> inMem(size_t((lineBits * inLines + 7) / 8) + 64 + c.inOffset);
        std::mt19937 rng(3);
        for (uint8_t& b : inMem)
            b = uint8_t(rng());
        uint8_t* inBuf = inMem.data() + (64 - reinterpret_cast<uintptr_t>(inMem.data()) % 64) % 64 + c.inOffset;
        DataBufTestFrame frame;
        TfRef<MxDataBufRawSdi> in(TfRaw(c.fmt, c.pairs, 1, inLines, -1));
        in->m_pRaw->m_pBuf = inBuf;
        in->m_pRaw->m_BufSize = int((lineBits * inLines + 7) / 8);
        TfRef<MxDataBufRawSdi> out(TfRaw(c.fmt, c.pairs, c.start, c.lines, c.outStride));
        TfRef<MxActionTf> tf(new MxActionTf());
        tf->AttachInData(in.get());
        tf->AttachData(out.get());
        ASSERT_EQ(NURVO_OK, tf->ComputeTransforms(&frame));
        ASSERT_NE(0u, tf->m_Transforms & MxActionTf::MX_TF_COPY) << std::hex << tf->m_Transforms;
        ASSERT_FALSE(tf->CanTfThroughPointerMagic());
        // Nine packed lines are 129780 bits, or 16222.5 bytes, rounded up to 16223; with a stride
        // it is 5 * 320 = 1600.
        const int outBytes = c.outStride > 0 ? c.outStride * c.lines : int((lineBits * c.lines + 7) / 8);
        // The 32 bytes beyond the described buffer and the padding keep the marker 0xEE unless the
        // copy strays into them.
        std::vector<uint8_t> outMem(size_t(outBytes) + 32, 0xEE);
        out->m_pRaw->m_pBuf = outMem.data();
        out->m_pRaw->m_BufSize = outBytes;
        out->SetBufExternal();
        ASSERT_EQ(NURVO_OK, tf->Run(&frame, true));
        const int flags = c.fmt == KY_PXFMT_UYVY422_10B_NBO ? KySdiSymbolPtr::MsbFirst : 0;
        const int symbols = 2 * c.pairs;
        for (int l = 0; l < c.lines; l++)
        {
            const int64_t from = lineBits * (c.start - 1 + l);
            const int64_t to = c.outStride > 0 ? int64_t(8) * c.outStride * l : lineBits * l;
            const KySdiSymbolPtr want(inBuf + from / 8, symbols, bits, flags, int(from % 8));
            const KySdiSymbolPtr got(outMem.data() + to / 8, symbols, bits, flags, int(to % 8));
            for (int k = 0; k < symbols; k++)
                ASSERT_EQ(want.Get16bSymbol(k), got.Get16bSymbol(k)) << "line " << l << " symbol " << k;
            if (c.outStride > 0)
            {
                // Begins behind the last symbol, at byte 128 * 16 / 8 = 256 of the line, and runs
                // to byte 319.
                for (int b = symbols * bits / 8; b < c.outStride; b++)
                    ASSERT_EQ(0xEE, outMem[size_t(l) * size_t(c.outStride) + size_t(b)]) << "padding of line " << l;
            }
        }
        for (size_t b = size_t(outBytes); b < outMem.size(); b++)
            ASSERT_EQ(0xEE, outMem[b]) << "byte " << b << " after the buffer";
    }
}

// Compressed HD ancillary lines (timing references and packets back to
// back) become whole lines of L words; from a line whose number is wrong on,
// every line is blank, and no word past the delivered count is read.
TEST(MxActionTf, UncompressRestoresLinesUntilTheFirstWrongNumber)
{
    DataBufTestFrame frame;
    frame.m_VidStdProps = MxVidStdPropsSdi(KyVideoStandard{NURVO_VIDSTD_1080I50, 0}, -1);
    const MxFramePropsSdi& props = frame.m_VidStdProps.m_FrameProps;
    ASSERT_TRUE(props.IsValid());
    const int E = props.m_NumSymbolsEav, H = props.m_NumSymbolsHanc, V = props.m_NumSymbolsSav;
    const int L = props.LineNumSymbolsHanc(true), N = props.NumLines();
    ASSERT_EQ(E + H + V, L);
    std::mt19937 rng(4);
    // The expected output starts out as zeros, so the blank lines and the unused end of the packet
    // area need no further work below.
    std::vector<uint16_t> packed, expect(size_t(L) * N, 0);
    for (int n = 1; n <= N; n++)
    {
        // The lines after 3 carry their right numbers again and are still expected blank, because
        // restoring must not resume after a mismatch.
        const int number = n == 3 ? 4 : n;  // line 3 carries the wrong number
        std::vector<uint16_t> eav = {0x3FF, 0x3FF, 0, 0, 0, 0, 0x2D8, 0x2D8,
                                     uint16_t((number & 0x7F) << 2), uint16_t((number & 0x7F) << 2),
                                     uint16_t(0x200 | (((number >> 7) & 0xF) << 2)),
                                     uint16_t(0x200 | (((number >> 7) & 0xF) << 2))};
        eav.resize(size_t(E), 0x123);
        std::vector<uint16_t> packets(size_t(2 * (n % 7)));
        // Values stay below 0x3F0, so packet words cannot be mistaken for the 0x3FF that opens a
        // timing reference.
        for (uint16_t& w : packets)
            w = uint16_t(rng() % 0x3F0);
        std::vector<uint16_t> sav = {0x3FF, 0x3FF, 0, 0, 0, 0, 0x280, 0x280};
        sav.resize(size_t(V), 0x200);
        for (const auto* part : {&eav, &packets, &sav})
            packed.insert(packed.end(), part->begin(), part->end());
        if (n < 3)
        {
            // The closing reference goes to its fixed place at E + H, however short the packets
            // are; the gap between stays zero.
            uint16_t* line = &expect[size_t(n - 1) * L];
            std::copy(eav.begin(), eav.end(), line);
            std::copy(packets.begin(), packets.end(), line + E);
            std::copy(sav.begin(), sav.end(), line + E + H);
        }
    }
    TfRef<MxDataBufAnc> in(TfAnc(KY_PXFMT_UYVY422_16B, N, L, true));
    TfRef<MxDataBufAnc> out(TfAnc(KY_PXFMT_UYVY422_16B, N, L, false));
    // The delivered words end at an inaccessible page.
    MxTransformTest::GuardedBytes inMem(packed.size() * 2, -1);
    std::memcpy(inMem.Data(), packed.data(), packed.size() * 2);
    in->m_Buf.m_Planes[0].m_pBuf = inMem.Data();
    in->m_Buf.m_Planes[0].m_BufSize = int(packed.size() * 2);
    in->m_Buf.m_Planes[0].m_NumSymbols = int(packed.size());
    // The marker differs from the blank value, so blank lines pass only if they are really
    // written.
    std::vector<uint16_t> outMem(size_t(L) * N, 0xEEEE);
    out->m_Buf.m_Planes[0].m_pBuf = reinterpret_cast<unsigned char*>(outMem.data());
    out->m_Buf.m_Planes[0].m_BufSize = int(outMem.size() * 2);
    TfRef<MxActionTf> tf(new MxActionTf());
    tf->AttachInData(in.get());
    tf->AttachData(out.get());
    ASSERT_EQ(NURVO_OK, tf->ComputeTransforms(&frame));
    ASSERT_EQ(uint32_t(MxActionTf::MX_TF_UNCOMPRESS), tf->m_Transforms);
    ASSERT_EQ(NURVO_OK, tf->Run(&frame, true));
    EXPECT_EQ(L * N, out->GetNumSymbols());
    for (size_t k = 0; k < expect.size(); k++)
        ASSERT_EQ(expect[k], outMem[k]) << "line " << k / size_t(L) + 1 << " word " << k % size_t(L);

    // A read that delivered fewer words, ending inside line 2's timing
    // reference: the lines from there on come out blank.
    in->m_Buf.m_Planes[0].m_NumSymbols = E + 2 + V + 6;
    std::fill(outMem.begin(), outMem.end(), 0xEEEE);
    ASSERT_EQ(NURVO_OK, tf->Run(&frame, true));
    for (size_t k = size_t(L); k < expect.size(); k++)
        ASSERT_EQ(0, outMem[k]) << k;

    // Another format on either side is refused.
    out->m_Buf.m_PixelFormat = KY_PXFMT_YUV422P2_16B;
    // The format changes after planning, so the check has to happen in the run itself.
    EXPECT_EQ(NURVO_E_INTERNAL, tf->Run(&frame, true));
}

// Planning needs both buffers and both of one kind: with none or only the input attached it
// reports an invalid buffer, with video against ancillary data an invalid type. After these
// refusals no transform bit may remain set.
TEST(MxActionTf, PlanningRefusesMissingOrMixedBuffers)
{
    DataBufTestFrame frame;
    TfRef<MxActionTf> tf(new MxActionTf());
    EXPECT_EQ(NURVO_E_INVALID_BUF, tf->ComputeTransforms(&frame));
    TfRef<MxDataBufVideo> v(TfVideo(KY_PXFMT_UYVY422_8B, 16, 4));
    TfRef<MxDataBufAnc> a(TfAnc(KY_PXFMT_UYVY422_16B, 4, 100, false));
    tf->AttachInData(v.get());
    EXPECT_EQ(NURVO_E_INVALID_BUF, tf->ComputeTransforms(&frame));
    tf->AttachData(a.get());
    EXPECT_EQ(NURVO_E_INVALID_TYPE, tf->ComputeTransforms(&frame));
    EXPECT_EQ(0u, tf->m_Transforms);
}

// The static dispatch: an unlisted pair, V210 copies.
TEST(MxActionTf, DispatchTable)
{
    std::vector<uint8_t> a(1024, 7), b(1024, 0);
    Zod1_0::KyPlaneDescs in{KyPlaneDesc(a.data(), 12, 4)}, out{KyPlaneDesc(b.data(), 12, 4)};
    // Equal formats do not make a pair acceptable in themselves: Y to Y is refused, while V210 to
    // V210 is carried out.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, MxActionTf::DoPxFmtTransform(in, KY_PXFMT_Y_8B, out, KY_PXFMT_Y_8B));
    EXPECT_EQ(NURVO_OK, MxActionTf::DoPxFmtTransform(in, KY_PXFMT_V210, out, KY_PXFMT_V210));
    const int stride = MxUtility::ToStride(KY_PXFMT_V210, 0, 6, -1);
    // Six V210 pixels occupy 16 bytes, so only those are compared in each line. The source holds
    // sevens and the target zeros, so equality shows that the copy took place.
    for (int l = 0; l < 4; l++)
        EXPECT_EQ(0, std::memcmp(a.data() + l * stride, b.data() + l * stride, 16)) << l;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, MxActionTf::Deinterlace(in, KY_PXFMT_UYVY422_16B, out, KY_DEINTERLACE_WEAVE));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED,
              MxActionTf::Deinterlace(in, KY_PXFMT_UYVY422_8B, out, static_cast<KyMxDeinterlaceMethod>(3)));
}

} // namespace
