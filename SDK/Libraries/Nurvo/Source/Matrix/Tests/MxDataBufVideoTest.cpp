/*
 * Checks how a video data buffer lays out the planes and lines of a picture, both alone and as two
 * fields that share one block. A buffer is described from a configuration and matching properties,
 * or from a picture structure of the caller, then gets memory from a test frame, and only then has
 * line addresses to check. Expected values come from the stride helper, from worked numbers and,
 * in the last test, from pictures made by FFmpeg. Buffers are reference counted and released by
 * hand while the frame that owns their memory still exists.
 */
#include "Matrix/MxDataBufVideo.h"

#include "Matrix/MxUtility.h"
#include "MxDataBufTestFrame.h"
#include "PeerCheck.h"
#include "PeerProgram.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The format has to be the one in the configuration passed along with these properties, since
// InitDesc refuses a pair that disagrees.
KyMxVideoProps VideoPropsOf(int vidStd, KyMxPixelFormat format)
{
    return KyMxVideoProps(KyVideoStandard{vidStd, 0}, format);
}

// An alignment of -1 means that none is asked for: lines then have no padding, and planes fall
// back to multiples of 32 bytes. Scaling and start lines keep the defaults of KyMxVideoConfig
// unless a test sets them.
KyMxVideoConfig VideoConfig(KyMxPixelFormat format, int lines1, int lines2, int lineAlignment = -1,
                            int bufAlignment = -1)
{
    KyMxVideoConfig c;
    c.m_PixelFormat = format;
    c.m_NumLines1 = lines1;
    c.m_NumLines2 = lines2;
    c.m_LineAlignment = lineAlignment;
    c.m_BufAlignment = bufAlignment;
    return c;
}

// Takes a long long so that a product of stride and lines can be formed without int overflow.
// Division instead of a bit mask makes it work for 48 too. For example, 7 lines of 1008 bytes are
// 7056 bytes, which become 7072 for an alignment of 32.
int RoundUp(long long bytes, int alignment)
{
    return static_cast<int>(((bytes + alignment - 1) / alignment) * alignment);
}

// Whether a line of that many pixels ends on a whole byte with no bits of
// a packing group left over.
bool LineEndsOnByte(KyMxPixelFormat format, int width)
{
    // V210 packs three symbols in four bytes, and a line has two symbols per pixel. 1920 pixels
    // give 3840 symbols, which fill whole groups, while 1280 give 2560 and leave one over.
    if (format == KY_PXFMT_V210)
        return (2 * width) % 3 == 0;
    // A pixel takes 20 bits in these formats, so an even width always ends on a whole byte.
    if (format == KY_PXFMT_UYVY422_10B || format == KY_PXFMT_YUYV422_10B)
        return (20 * width) % 8 == 0;
    return true;
}

// Two field buffers of one picture, laid out for one frame.
struct FieldPair
{
    // Both fields get the same configuration, and each buffer uses the line count of its own
    // field. The results are kept for the test to check, because a fatal assertion cannot be used
    // in a constructor.
    FieldPair(int vidStd, const KyMxVideoConfig& config)
    {
        const KyMxVideoProps props = VideoPropsOf(vidStd, config.m_PixelFormat);
        m_Init1 = m_F1->InitDesc(config, props);
        m_Init2 = m_F2->InitDesc(config, props);
    }
    // Once paired, field 2 holds a reference to field 1, so field 1 goes away only after both
    // releases. The member m_Frame, which owns their memory, is destroyed after this body has run.
    ~FieldPair()
    {
        m_F2->Release();
        m_F1->Release();
    }
    // A copy would release the same two buffers a second time.
    FieldPair(const FieldPair&) = delete;
    FieldPair& operator=(const FieldPair&) = delete;

    DataBufTestFrame m_Frame;
    MxDataBufVideo* m_F1 = new MxDataBufVideo(1);
    MxDataBufVideo* m_F2 = new MxDataBufVideo(2);
    NURVO_RESULT m_Init1;
    NURVO_RESULT m_Init2;
};

// The bytes of a file in one read (empty when it cannot be read).
std::vector<char> DataBufReadFile(const std::string& path)
{
    std::vector<char> data;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return data;
    if (std::fseek(file, 0, SEEK_END) == 0)
    {
        const long size = std::ftell(file);
        // A failed ftell gives -1, which ends up here like an empty file and leaves the result
        // empty.
        if (size > 0 && std::fseek(file, 0, SEEK_SET) == 0)
        {
            data.resize(static_cast<size_t>(size));
            // The second resize cuts the vector to the bytes that were really read.
            data.resize(std::fread(data.data(), 1, data.size(), file));
        }
    }
    std::fclose(file);
    return data;
}

} // namespace

// Every pixel format the stride helper knows, at every standard size,
// scaling and alignment: the planes' strides and the minimum size are those
// of MxUtility::ToStride, and every line descriptor lies in its plane.
TEST(MxDataBufVideo, LayoutsHaveTheStrideHelpersSizes)
{
    const KyMxPixelFormat formats[] = {
        KY_PXFMT_UYVY422_8B, KY_PXFMT_UYVY422_10B, KY_PXFMT_UYVY422_16B, KY_PXFMT_YUYV422_8B,
        KY_PXFMT_YUYV422_10B, KY_PXFMT_YUYV422_16B, KY_PXFMT_Y_8B, KY_PXFMT_Y_16B,
        KY_PXFMT_YUV422P_8B, KY_PXFMT_YUV422P_16B, KY_PXFMT_YUV422P2_8B, KY_PXFMT_YUV422P2_16B,
        KY_PXFMT_YUV420P2_8B, KY_PXFMT_BGR_8B, KY_PXFMT_V210,
    };
    struct Standard
    {
        int code;
        int width;
        int lines1;     // active lines of field 1 (of the frame when progressive)
        int resClass;
    };
    const Standard standards[] = {
        {NURVO_VIDSTD_1080I50, 1920, 540, 2},
        {NURVO_VIDSTD_720P50, 1280, 720, 2},
        {NURVO_VIDSTD_625I50, 720, 288, 1},
        {NURVO_VIDSTD_2160P50, 3840, 2160, 3},
    };
    // -1 asks for no line alignment, and 48 covers a value that is not a power of two.
    const int lineAlignments[] = {-1, 16, 48, 64, 128};
    const int bufAlignments[] = {-1, 64, 4096};
    for (const Standard& s : standards)
        for (int scaling = 1; scaling <= 3; scaling++)
            for (KyMxPixelFormat fmt : formats)
                for (int lineAlign : lineAlignments)
                    for (int bufAlign : bufAlignments)
                    {
                        SCOPED_TRACE(std::string(KyMxPixelFormatProps::ToName(fmt)) + " standard "
                                     + std::to_string(s.code) + " scaling " + std::to_string(scaling)
                                     + " line alignment " + std::to_string(lineAlign) + " buffer alignment "
                                     + std::to_string(bufAlign));
                        // Scaling code 3 means a quarter, not a third.
                        const int divisor = scaling == 1 ? 1 : scaling == 2 ? 2 : 4;
                        const int width = s.width / divisor;
                        // The division drops the remainder. 540 lines at a quarter give 135, the
                        // odd height that matters for the 4:2:0 chroma plane below.
                        const int height = s.lines1 / divisor;
                        // The largest of the three values wins and 32 is the floor, so -1 never
                        // has an effect.
                        const int alignment = std::max({32, lineAlign, bufAlign});
                        MxDataBufVideo* buf = new MxDataBufVideo(1);
                        KyMxVideoConfig config = VideoConfig(fmt, s.lines1, s.lines1, lineAlign, bufAlign);
                        config.m_Scaling = scaling;
                        ASSERT_EQ(NURVO_OK, buf->InitDesc(config, VideoPropsOf(s.code, fmt)));
                        const KyMxVideoBuf& v = *buf->m_pVideo;
                        EXPECT_EQ(width, v.m_Width);
                        EXPECT_EQ(height, v.m_Height);
                        // The class follows the standard alone and stays the same at every
                        // scaling.
                        EXPECT_EQ(s.resClass, buf->m_ResClass);
                        EXPECT_EQ(alignment, buf->Alignment());
                        ASSERT_EQ(MxUtility::PixelFmt2NumPlanes(fmt), v.m_NumPlanes);
                        long long expected = 0;
                        for (int i = 0; i < v.m_NumPlanes; i++)
                        {
                            const KyMxVideoPlaneBuf& plane = v.m_Planes[i];
                            // An odd height keeps its last chroma line.
                            const int lines = (fmt == KY_PXFMT_YUV420P2_8B && i == 1) ? (height + 1) / 2 : height;
                            EXPECT_EQ(lines, plane.m_NumLines);
                            // A stride of -1 stands for lines packed back to back, without a whole
                            // number of bytes between their starts. Among these sizes that happens
                            // only for V210 at the 720p widths 1280, 640 and 320, and only when no
                            // line alignment is asked for.
                            int stride = -1;
                            if (lineAlign > 0)
                                stride = MxUtility::ToStride(fmt, i, width, lineAlign);
                            else if (LineEndsOnByte(fmt, width))
                                stride = MxUtility::ToStride(fmt, i, width, -1);
                            EXPECT_EQ(stride, plane.m_Stride) << "plane " << i;
                            // Each plane is rounded up by itself before it is added, so the next
                            // plane starts aligned. A plane without a stride is measured as one
                            // long line of width * lines pixels: V210 at 1280 by 720 has 1843200
                            // symbols, or 2457600 bytes.
                            expected += stride > 0 ? RoundUp(1LL * stride * lines, alignment)
                                                   : RoundUp(MxUtility::ToStride(fmt, i, width * lines, -1), alignment);
                        }
                        EXPECT_EQ(expected, buf->GetMinAllocSize());
                        // Memory is taken only for full and quarter size without a buffer
                        // alignment. The other combinations are checked by their layout alone.
                        if (bufAlign == -1 && scaling != 2)
                        {
                            DataBufTestFrame frame;
                            ASSERT_EQ(NURVO_OK, buf->AllocMinSize(&frame));
                            // There is one descriptor per picture line, also for 4:2:0, where the
                            // chroma plane has fewer lines than that.
                            ASSERT_EQ(static_cast<size_t>(height), v.m_Lines.size());
                            for (int i = 0; i < v.m_NumPlanes; i++)
                            {
                                const KyMxVideoPlaneBuf& plane = v.m_Planes[i];
                                const int lineBytes = MxUtility::ToStride(fmt, i, width, -1);
                                for (int k = 0; k < height; k++)
                                {
                                    const KyMxVideoLine::Plane& l = v.m_Lines[static_cast<size_t>(k)]->m_Planes[static_cast<size_t>(i)];
                                    ASSERT_GE(l.m_pData, plane.m_pBuf);
                                    // A line with a symbol offset starts inside a packing group,
                                    // so its byte length does not give its end. For such a line
                                    // only the start is checked against the plane.
                                    const long long end = (l.m_pData - plane.m_pBuf) + (l.m_SymbolOffset == 0 ? lineBytes : 0);
                                    ASSERT_LE(end, plane.m_BufSize) << "plane " << i << " line " << k;
                                }
                            }
                            // The release has to come before the frame of this block is destroyed,
                            // and the continue skips the release below, which would be one too
                            // many.
                            buf->Release();
                            continue;
                        }
                        buf->Release();
                    }

    // The buffer's own description of a picture in each format: lines of
    // 16-byte multiples.
    for (KyMxPixelFormat fmt : formats)
    {
        SCOPED_TRACE(KyMxPixelFormatProps::ToName(fmt));
        KyMxVideoBuf video;
        video.m_PixelFormat = fmt;
        video.m_Width = 1000;
        video.m_Height = 7;
        // The buffer works on the caller's structure, so the layout can be read from video
        // directly.
        MxDataBufVideo* buf = new MxDataBufVideo(1, &video);
        ASSERT_EQ(NURVO_OK, buf->InitDesc());
        ASSERT_EQ(MxUtility::PixelFmt2NumPlanes(fmt), video.m_NumPlanes);
        int expected = 0;
        for (int i = 0; i < video.m_NumPlanes; i++)
        {
            EXPECT_EQ(MxUtility::ToStride(fmt, i, 1000, 16), video.m_Planes[i].m_Stride);
            // Here all planes get the full height, also the chroma plane of KY_PXFMT_YUV420P2_8B,
            // which has only (height + 1) / 2 lines when the buffer is described by a
            // configuration.
            EXPECT_EQ(7, video.m_Planes[i].m_NumLines);
            expected += RoundUp(7LL * MxUtility::ToStride(fmt, i, 1000, 16), 32);
        }
        EXPECT_EQ(expected, buf->GetMinAllocSize());
        buf->Release();
    }
}

// Each block uses a new buffer, because a buffer accepts a description only once.
TEST(MxDataBufVideo, DescriptionRefusalsAndTheOwnLayout)
{
    const KyMxVideoProps p1080 = VideoPropsOf(NURVO_VIDSTD_1080I50, KY_PXFMT_UYVY422_8B);
    {
        MxDataBufVideo* buf = new MxDataBufVideo(1);
        EXPECT_EQ(-1, buf->GetMinAllocSize());
        // The buffer is for field 1, so the missing line count of field 1 is enough for a refusal,
        // though field 2 has one.
        EXPECT_EQ(NURVO_E_NOT_INITIALIZED, buf->InitDesc(VideoConfig(KY_PXFMT_UYVY422_8B, -1, 540), p1080));
        EXPECT_EQ(NURVO_E_NOT_INITIALIZED, buf->InitDesc(VideoConfig(KY_PXFMT_UYVY422_8B, 540, 540), KyMxVideoProps()));
        // Properties of another format than the configured one.
        EXPECT_EQ(NURVO_E_NOT_INITIALIZED, buf->InitDesc(VideoConfig(KY_PXFMT_V210, 540, 540), p1080));
        // The refusals left the buffer undescribed, which is why the next call on the same buffer
        // can succeed.
        EXPECT_EQ(-1, buf->GetMinAllocSize());
        ASSERT_EQ(NURVO_OK, buf->InitDesc(VideoConfig(KY_PXFMT_UYVY422_8B, 540, 540), p1080));
        // 1920 pixels take 3840 bytes, and 540 such lines are already a multiple of 32, so nothing
        // is added.
        EXPECT_EQ(3840 * 540, buf->GetMinAllocSize());
        EXPECT_EQ(NURVO_E_INIT_ERROR, buf->InitDesc(VideoConfig(KY_PXFMT_UYVY422_8B, 540, 540), p1080));
        // Neither form of InitDesc accepts a buffer that is already described.
        EXPECT_EQ(NURVO_E_INIT_ERROR, buf->InitDesc());
        buf->Release();
    }
    {
        // Field 2 of a progressive picture.
        MxDataBufVideo* buf = new MxDataBufVideo(2);
        EXPECT_EQ(NURVO_E_INVALID_FIELD, buf->InitDesc(VideoConfig(KY_PXFMT_UYVY422_8B, 720, 720),
                                                       VideoPropsOf(NURVO_VIDSTD_720P50, KY_PXFMT_UYVY422_8B)));
        EXPECT_EQ(MxDataBuf::STATE_EMPTY, buf->GetState());
        buf->Release();
    }
    {
        // The buffer's own description: lines of 16-byte multiples.
        KyMxVideoBuf video;
        video.m_PixelFormat = KY_PXFMT_YUV422P_8B;
        video.m_Width = 1000;
        video.m_Height = 10;
        MxDataBufVideo* buf = new MxDataBufVideo(1, &video);
        ASSERT_EQ(NURVO_OK, buf->InitDesc());
        ASSERT_EQ(3, video.m_NumPlanes);
        // 1000 luma bytes round up to 1008 and 500 chroma bytes to 512, both multiples of 16.
        EXPECT_EQ(1008, video.m_Planes[0].m_Stride);
        EXPECT_EQ(512, video.m_Planes[1].m_Stride);
        EXPECT_EQ(512, video.m_Planes[2].m_Stride);
        EXPECT_EQ(10, video.m_Planes[2].m_NumLines);
        EXPECT_EQ(10080 + 5120 + 5120, buf->GetMinAllocSize());
        DataBufTestFrame frame;
        ASSERT_EQ(NURVO_OK, buf->AllocMinSize(&frame));
        // The planes follow each other in one block without a gap, since 10080 and 5120 are
        // multiples of 32 already.
        EXPECT_EQ(video.m_Planes[0].m_pBuf + 10080, video.m_Planes[1].m_pBuf);
        EXPECT_EQ(video.m_Planes[1].m_pBuf + 5120, video.m_Planes[2].m_pBuf);
        ASSERT_EQ(10u, video.m_Lines.size());
        EXPECT_EQ(video.m_Planes[2].m_pBuf + 9 * 512, video.m_Lines[9]->m_Planes[2].m_pData);
        buf->Release();
        // The structure belongs to the caller: releasing the buffer neither destroys nor resets
        // it.
        EXPECT_EQ(10, video.m_Height);
    }
}

// Lines packed back to back (V210 at 1280 pixels: 2,560 symbols, three in
// four bytes): line k starts in the word of symbol 2560 k, at its offset.
TEST(MxDataBufVideo, PackedLinesStartInTheirPackingUnit)
{
    MxDataBufVideo* buf = new MxDataBufVideo(1);
    ASSERT_EQ(NURVO_OK, buf->InitDesc(VideoConfig(KY_PXFMT_V210, 720, 720),
                                      VideoPropsOf(NURVO_VIDSTD_720P50, KY_PXFMT_V210)));
    const KyMxVideoBuf& v = *buf->m_pVideo;
    EXPECT_EQ(-1, v.m_Planes[0].m_Stride);
    EXPECT_EQ(2560, v.m_Planes[0].m_SymbolsPerLine);
    // Adding 2 before the division by 3 rounds up to whole groups. The 1843200 symbols fill
    // exactly 614400 groups of four bytes.
    EXPECT_EQ(RoundUp((2LL * 1280 * 720 + 2) / 3 * 4, 32), buf->GetMinAllocSize());
    DataBufTestFrame frame;
    ASSERT_EQ(NURVO_OK, buf->AllocMinSize(&frame));
    for (int k : {0, 1, 2, 3, 719})
    {
        KyMxVideoLine line;
        ASSERT_EQ(NURVO_OK, buf->GetLine(k, line));
        ASSERT_EQ(1u, line.m_Planes.size());
        const long long symbol = 2560LL * k;
        EXPECT_EQ(v.m_Planes[0].m_pBuf + symbol / 3 * 4, line.m_Planes[0].m_pData) << "line " << k;
        EXPECT_EQ(static_cast<int>(symbol % 3), line.m_Planes[0].m_SymbolOffset) << "line " << k;
        EXPECT_EQ(2560, line.m_Planes[0].m_NumSymbols);
        EXPECT_EQ(KY_PXFMT_V210, line.m_Planes[0].m_Format);
    }
    KyMxVideoLine line;
    // Valid lines run from 0 to 719, so the line count itself is already out of range.
    EXPECT_EQ(NURVO_E_NOT_FOUND, buf->GetLine(720, line));
    EXPECT_EQ(NURVO_E_NOT_FOUND, buf->GetLine(-1, line));
    buf->Release();

    MxDataBufVideo* bare = new MxDataBufVideo(1);
    // A buffer without a description gives a different error than a line out of range.
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, bare->GetLine(0, line));
    bare->Release();
}

// Two 540-line fields woven into one block: the view has 1080 lines, its
// even lines are field 1's, and line k of the view lies at k half-strides.
TEST(MxDataBufVideo, WovenFieldsMakeOneInterlacedPicture)
{
    FieldPair pair(NURVO_VIDSTD_1080I50, VideoConfig(KY_PXFMT_YUV422P_16B, 540, 540, 64));
    ASSERT_EQ(NURVO_OK, pair.m_Init1);
    ASSERT_EQ(NURVO_OK, pair.m_Init2);
    // The size is read before the fields are paired, because weaving doubles the strides and with
    // them the minimum size.
    const int min = pair.m_F1->GetMinAllocSize();
    ASSERT_EQ(NURVO_OK, pair.m_F1->AllocMinSize(&pair.m_Frame, *pair.m_F2, true));
    // Both minimum sizes doubled and one line of every plane more.
    ASSERT_EQ(1u, pair.m_Frame.m_Heap.m_Asked.size());
    // The extra bytes are one line of each plane, 3840 + 1920 + 1920 = 7680, as field 2 lies one
    // line further into each plane than field 1.
    EXPECT_EQ(2 * min + 3840 + 1920 + 1920, pair.m_Frame.m_Heap.m_Asked[0]);
    EXPECT_EQ(2 * min, pair.m_F2->GetMinAllocSize());
    EXPECT_TRUE(pair.m_F1->m_Woven && pair.m_F2->m_Woven);
    EXPECT_EQ(pair.m_F1, pair.m_F2->m_pPartner);
    // One reference is the test's own, the other is held by field 2.
    EXPECT_EQ(2, pair.m_F1->RefCount());

    KyMxVideoBuf view = pair.m_F1->ToWeavedView(*pair.m_F2);
    ASSERT_EQ(1080, view.m_Height);
    ASSERT_EQ(1080u, view.m_Lines.size());
    for (int i = 0; i < 3; i++)
    {
        // The fields step over each other's lines, so their stride is twice that of the whole
        // picture.
        EXPECT_EQ(pair.m_F1->m_pVideo->m_Planes[i].m_Stride / 2, view.m_Planes[i].m_Stride);
        EXPECT_EQ(1080, view.m_Planes[i].m_NumLines);
        for (int k = 0; k < 1080; k++)
            ASSERT_EQ(view.m_Planes[i].m_pBuf + static_cast<long long>(k) * view.m_Planes[i].m_Stride,
                      view.m_Lines[static_cast<size_t>(k)]->m_Planes[static_cast<size_t>(i)].m_pData)
                << "plane " << i << " line " << k;
    }
    for (int k = 0; k < 540; k++)
    {
        // Pointers are compared here: the view lists the line descriptors of the fields
        // themselves, not copies of them.
        ASSERT_EQ(pair.m_F1->m_pVideo->m_Lines[static_cast<size_t>(k)], view.m_Lines[2 * static_cast<size_t>(k)]);
        ASSERT_EQ(pair.m_F2->m_pVideo->m_Lines[static_cast<size_t>(k)], view.m_Lines[2 * static_cast<size_t>(k) + 1]);
    }
    // Not the partner of field 2: no view.
    EXPECT_EQ(0, pair.m_F2->ToWeavedView(*pair.m_F1).m_Height);
}

// Field 2 with more lines than field 1 (field 1 starting at line 11): the
// view lists each field's lines once and no more, and in a planar format
// the lines of one field never share bytes with the other's.
TEST(MxDataBufVideo, UnevenWovenFieldsStayApart)
{
    struct Case
    {
        int vidStd;
        int lines1, lines2;
        KyMxPixelFormat fmt;
    };
    // The rows cover a longer field 2 in a planar and in a packed format, a longer field 1 with
    // 4:2:0 chroma, and the fields of a 525-line picture, which differ by one line.
    const Case cases[] = {
        {NURVO_VIDSTD_1080I50, 530, 540, KY_PXFMT_YUV422P_16B},
        {NURVO_VIDSTD_1080I50, 530, 540, KY_PXFMT_UYVY422_8B},
        {NURVO_VIDSTD_1080I50, 540, 530, KY_PXFMT_YUV420P2_8B},
        {NURVO_VIDSTD_525I59_94, 244, 243, KY_PXFMT_YUV422P2_8B},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(KyMxPixelFormatProps::ToName(c.fmt)) + " " + std::to_string(c.lines1) + "/"
                     + std::to_string(c.lines2));
        FieldPair pair(c.vidStd, VideoConfig(c.fmt, c.lines1, c.lines2));
        ASSERT_EQ(NURVO_OK, pair.m_Init1);
        ASSERT_EQ(NURVO_OK, pair.m_Init2);
        ASSERT_EQ(NURVO_OK, pair.m_F1->AllocMinSize(&pair.m_Frame, *pair.m_F2, true));
        KyMxVideoBuf view = pair.m_F1->ToWeavedView(*pair.m_F2);
        ASSERT_EQ(c.lines1 + c.lines2, view.m_Height);
        ASSERT_EQ(static_cast<size_t>(c.lines1 + c.lines2), view.m_Lines.size());
        const std::vector<KyMxVideoLine*>& l1 = pair.m_F1->m_pVideo->m_Lines;
        const std::vector<KyMxVideoLine*>& l2 = pair.m_F2->m_pVideo->m_Lines;
        std::vector<KyMxVideoLine*> want;
        // Lines alternate while both fields have some, then the rest of the longer field follows.
        // With 530 and 540 lines, the last ten entries are all from field 2.
        for (size_t k = 0; k < std::max(l1.size(), l2.size()); k++)
        {
            if (k < l1.size())
                want.push_back(l1[k]);
            if (k < l2.size())
                want.push_back(l2[k]);
        }
        EXPECT_TRUE(want == view.m_Lines);

        // Every line of both fields gets its own byte value, then all read
        // back unchanged.
        const int numPlanes = pair.m_F1->m_pVideo->m_NumPlanes;
        // One function both writes and checks, so the two passes visit the same bytes with the
        // same values. It returns false at the first byte that differs.
        auto paint = [&](MxDataBufVideo* f, int seed, bool check) {
            const KyMxVideoBuf& v = *f->m_pVideo;
            for (size_t k = 0; k < v.m_Lines.size(); k++)
                for (int i = 0; i < numPlanes; i++)
                {
                    // In 4:2:0 a chroma line serves two picture lines. Writing it for the odd line
                    // as well would replace the value of the even line before it.
                    if (i > 0 && KyMxPixelFormatProps::IsYuv420P2(c.fmt) && k % 2 == 1)
                        continue;
                    const int bytes = MxUtility::ToStride(c.fmt, i, v.m_Width, -1);
                    unsigned char* p = v.m_Lines[k]->m_Planes[static_cast<size_t>(i)].m_pData;
                    const unsigned char value = static_cast<unsigned char>(seed + 7 * k + 31 * i);
                    for (int b = 0; b < bytes; b++)
                    {
                        if (!check)
                            p[b] = value;
                        else if (p[b] != value)
                            return false;
                    }
                }
            return true;
        };
        // Both fields are written before either is checked, so a byte shared by the two would show
        // up as a changed value in field 1.
        paint(pair.m_F1, 1, false);
        paint(pair.m_F2, 101, false);
        EXPECT_TRUE(paint(pair.m_F1, 1, true));
        EXPECT_TRUE(paint(pair.m_F2, 101, true));
    }
}

// Field 2 after field 1 in one block: field 2 starts at field 1's minimum
// size, there is no woven view, and field 2 keeps field 1 alive.
TEST(MxDataBufVideo, PairedFieldsShareOneBlock)
{
    FieldPair pair(NURVO_VIDSTD_625I50, VideoConfig(KY_PXFMT_UYVY422_8B, 288, 288));
    // The last argument chooses between weaving the fields (true) and placing field 2 after field
    // 1 (false).
    ASSERT_EQ(NURVO_OK, pair.m_F1->AllocMinSize(&pair.m_Frame, *pair.m_F2, false));
    const int min = 1440 * 288;
    ASSERT_EQ(1u, pair.m_Frame.m_Heap.m_Asked.size());
    // Twice 414720 bytes, with no extra line as in the woven layout, because the fields do not
    // interleave.
    EXPECT_EQ(2 * min, pair.m_Frame.m_Heap.m_Asked[0]);
    EXPECT_EQ(pair.m_F1->m_pVideo->m_Planes[0].m_pBuf + min, pair.m_F2->m_pVideo->m_Planes[0].m_pBuf);
    // The stride stays at one line of 720 pixels, as only weaving doubles it.
    EXPECT_EQ(1440, pair.m_F2->m_pVideo->m_Planes[0].m_Stride);
    EXPECT_EQ(0, pair.m_F1->ToWeavedView(*pair.m_F2).m_Height);
    EXPECT_TRUE(pair.m_F1->ToWeavedView(*pair.m_F2).m_Lines.empty());
    EXPECT_EQ(2, pair.m_F1->RefCount());
    // The single call on field 1 gave memory to field 2 as well.
    EXPECT_EQ(MxDataBuf::STATE_MEMORY, pair.m_F2->GetState());
}

TEST(MxDataBufVideo, FieldPairRefusals)
{
    // Each value spoils one thing in a pair that would otherwise be accepted, so each result can
    // be traced to one cause.
    enum Fault
    {
        FIELD2_EMPTY,
        FIELDS_SWAPPED,
        FIELD2_PAIRED,
        OTHER_FORMAT,
        PACKED_LINES,
        OTHER_ALIGNMENT,
        NO_MEMORY,
    };
    struct Case
    {
        Fault fault;
        NURVO_RESULT result;
    };
    const Case cases[] = {
        {FIELD2_EMPTY, NURVO_E_NOT_INITIALIZED}, {FIELDS_SWAPPED, NURVO_E_INVALID_FIELD},
        {FIELD2_PAIRED, NURVO_E_IN_USE},         {OTHER_FORMAT, NURVO_E_INVALID_BUF},
        {PACKED_LINES, NURVO_E_INVALID_BUF},     {OTHER_ALIGNMENT, NURVO_E_INVALID_BUF},
        {NO_MEMORY, NURVO_E_OUT_OF_MEM},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.fault));
        DataBufTestFrame frame;
        const KyMxPixelFormat fmt = KY_PXFMT_UYVY422_8B;
        const KyMxVideoProps props = VideoPropsOf(NURVO_VIDSTD_1080I50, fmt);
        MxDataBufVideo* f1 = new MxDataBufVideo(1);
        // For FIELDS_SWAPPED the second buffer is simply another field 1 buffer.
        MxDataBufVideo* f2 = new MxDataBufVideo(c.fault == FIELDS_SWAPPED ? 1 : 2);
        MxDataBufVideo* other = new MxDataBufVideo(1);
        ASSERT_EQ(NURVO_OK, f1->InitDesc(VideoConfig(fmt, 540, 540), props));
        if (c.fault != FIELD2_EMPTY)
        {
            const KyMxPixelFormat fmt2 = c.fault == OTHER_FORMAT ? KY_PXFMT_YUYV422_8B : fmt;
            // Without a request the buffer alignment is 32, so 64 makes field 2 differ from field
            // 1 in nothing else.
            ASSERT_EQ(NURVO_OK, f2->InitDesc(VideoConfig(fmt2, 540, 540, -1, c.fault == OTHER_ALIGNMENT ? 64 : -1),
                                             VideoPropsOf(NURVO_VIDSTD_1080I50, fmt2)));
        }
        // The stride is set by hand, since this format at 1920 pixels gets a real stride from
        // InitDesc.
        if (c.fault == PACKED_LINES)
            f1->m_pVideo->m_Planes[0].m_Stride = f2->m_pVideo->m_Planes[0].m_Stride = -1;
        if (c.fault == FIELD2_PAIRED)
        {
            ASSERT_EQ(NURVO_OK, other->InitDesc(VideoConfig(fmt, 540, 540), props));
            // The pairing is made by hand, so the reference that field 2 holds on its partner has
            // to be added by hand too. It is dropped again when field 2 is released.
            f2->m_pPartner = other;
            other->AddRef();
        }
        // The heap then returns a null pointer for every request, which the pairing has to report
        // as lack of memory.
        frame.m_Heap.m_Fail = c.fault == NO_MEMORY;
        // The stride and size are read after the faults are put in, so for PACKED_LINES the value
        // that must survive is -1.
        const int stride = f1->m_pVideo->m_Planes[0].m_Stride;
        const int min = f1->GetMinAllocSize();
        EXPECT_EQ(c.result, f1->AllocMinSize(&frame, *f2, true));
        // Nothing changed.
        EXPECT_EQ(MxDataBuf::STATE_DESCRIBED, f1->GetState());
        EXPECT_EQ(stride, f1->m_pVideo->m_Planes[0].m_Stride);
        EXPECT_EQ(min, f1->GetMinAllocSize());
        EXPECT_FALSE(f1->m_Woven);
        // A refused pairing must not leave field 2's reference on field 1 behind, or field 1 would
        // never be freed.
        EXPECT_EQ(1, f1->RefCount());
        f2->Release();
        f1->Release();
        other->Release();
    }
}

TEST(MxDataBufVideo, ValidAreaIsTheFieldsLineRange)
{
    const KyMxVideoProps props = VideoPropsOf(NURVO_VIDSTD_1080I50, KY_PXFMT_UYVY422_8B);
    // The same line count and start line go to both fields, so only the field number tells which
    // ones are used. The lambda returns a value, so it cannot contain a fatal assertion.
    auto make = [&](int field, int start, int lines) {
        KyMxVideoConfig c = VideoConfig(KY_PXFMT_UYVY422_8B, lines, lines);
        c.m_StartLine1 = c.m_StartLine2 = start;
        MxDataBufVideo* buf = new MxDataBufVideo(field);
        EXPECT_EQ(NURVO_OK, buf->InitDesc(c, props));
        return buf;
    };
    MxDataBufVideo* whole = make(1, 1, 540);
    MxDataBufVideo* part = make(1, 11, 530);
    MxDataBufVideo* beyond = make(1, 12, 530);
    MxDataBufVideo* otherField = make(2, 11, 20);
    EXPECT_TRUE(part->IsWithinValidArea(*whole));
    EXPECT_FALSE(whole->IsWithinValidArea(*part));
    EXPECT_FALSE(beyond->IsWithinValidArea(*whole));
    EXPECT_FALSE(otherField->IsWithinValidArea(*whole));
    for (MxDataBufVideo* b : {whole, part, beyond, otherField})
        b->Release();
}

// FFmpeg's testsrc2 frame split into its two fields: the fields written
// into woven field buffers read back through the woven view, line by line,
// as FFmpeg's whole frame.
TEST(MxDataBufVideo, WovenFieldsReadBackAsFfmpegsFrame)
{
    NURVO_REQUIRE_PEER_PARTS(MissingFfmpegPart({"filter=testsrc2", "filter=format", "filter=setfield", "filter=separatefields", "encoder=v210", "encoder=rawvideo"}));
    struct Case
    {
        KyMxPixelFormat fmt;
        const char* ffmpeg;
        const char* codec;
    };
    // The 16-bit format is fed with 10-bit samples, which FFmpeg stores in 16-bit words, so the
    // bytes per line agree. V210 files pad lines to multiples of 128 bytes, and 1920 pixels take
    // 5120 bytes, which is 40 times 128 and needs no padding.
    const Case cases[] = {
        {KY_PXFMT_UYVY422_8B, "uyvy422", "rawvideo"},
        {KY_PXFMT_YUV422P_16B, "yuv422p10le", "rawvideo"},
        {KY_PXFMT_V210, "yuv422p10le", "v210"},
    };
    // mkdtemp writes the final name over the X characters, so this has to be an array that can be
    // changed.
    char dir[] = "/tmp/nurvo-mxweave-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string framePath = std::string(dir) + "/frame.raw";
    const std::string fieldsPath = std::string(dir) + "/fields.raw";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(KyMxPixelFormatProps::ToName(c.fmt));
        const std::string source = "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 ";
        const std::string tail = std::string(" -c:v ") + c.codec + " -f rawvideo ";
        const std::string frameCmd = source + "-frames:v 1 -vf format=" + c.ffmpeg + tail + framePath;
        // separatefields turns each field into a picture of its own, so two output frames are the
        // two fields of one frame. setfield=tff puts the top field first, which matches field 1
        // holding the even lines of the view.
        const std::string fieldsCmd =
            source + "-frames:v 2 -vf format=" + c.ffmpeg + ",setfield=tff,separatefields" + tail + fieldsPath;
        ASSERT_EQ(0, std::system(frameCmd.c_str())) << frameCmd;
        ASSERT_EQ(0, std::system(fieldsCmd.c_str())) << fieldsCmd;
        const std::vector<char> frame = DataBufReadFile(framePath);
        const std::vector<char> fields = DataBufReadFile(fieldsPath);
        // The files are deleted as soon as they are read, because rmdir at the end works only on
        // an empty directory.
        std::remove(framePath.c_str());
        std::remove(fieldsPath.c_str());
        ASSERT_EQ(frame.size(), fields.size());

        // No line alignment is needed even for V210: 3840 symbols fill whole groups, so the lines
        // get a real stride, and weaving refuses fields without one.
        FieldPair pair(NURVO_VIDSTD_1080I50, VideoConfig(c.fmt, 540, 540));
        ASSERT_EQ(NURVO_OK, pair.m_Init1);
        ASSERT_EQ(NURVO_OK, pair.m_Init2);
        ASSERT_EQ(NURVO_OK, pair.m_F1->AllocMinSize(&pair.m_Frame, *pair.m_F2, true));
        const int numPlanes = MxUtility::PixelFmt2NumPlanes(c.fmt);
        // FFmpeg's planes of one field, then of the other.
        const size_t fieldBytes = fields.size() / 2;
        for (int f = 0; f < 2; f++)
        {
            MxDataBufVideo* buf = f == 0 ? pair.m_F1 : pair.m_F2;
            // The offset runs on through the lines and planes of one field, since FFmpeg writes
            // them without gaps. For uyvy422 a field is 540 lines of 3840 bytes, so field 2 starts
            // at byte 2073600.
            size_t offset = fieldBytes * static_cast<size_t>(f);
            for (int i = 0; i < numPlanes; i++)
            {
                const size_t lineBytes = static_cast<size_t>(MxUtility::ToStride(c.fmt, i, 1920, -1));
                for (int k = 0; k < 540; k++, offset += lineBytes)
                {
                    KyMxVideoLine line;
                    // Lines are copied one at a time through their descriptors, because in memory
                    // the other field's lines lie between them.
                    ASSERT_EQ(NURVO_OK, buf->GetLine(k, line));
                    std::memcpy(line.m_Planes[static_cast<size_t>(i)].m_pData, &fields[offset], lineBytes);
                }
            }
        }
        const KyMxVideoBuf view = pair.m_F1->ToWeavedView(*pair.m_F2);
        ASSERT_EQ(1080u, view.m_Lines.size());
        std::vector<char> woven;
        // FFmpeg writes a whole plane before the next one, so the planes form the outer loop here
        // as well.
        for (int i = 0; i < numPlanes; i++)
        {
            const size_t lineBytes = static_cast<size_t>(MxUtility::ToStride(c.fmt, i, 1920, -1));
            for (const KyMxVideoLine* line : view.m_Lines)
            {
                const unsigned char* p = line->m_Planes[static_cast<size_t>(i)].m_pData;
                woven.insert(woven.end(), p, p + lineBytes);
            }
        }
        ASSERT_EQ(frame.size(), woven.size());
        EXPECT_TRUE(frame == woven) << "the woven view differs from FFmpeg's frame";
    }
    rmdir(dir);
}
