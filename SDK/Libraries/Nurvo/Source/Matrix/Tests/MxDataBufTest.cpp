/*
 * Checks the audio, raw SDI and ANC data buffers against sizes, addresses and states worked out by
 * hand or with MxUtility::ToStride. A buffer is created with new, described by InitDesc, given
 * memory by Alloc, AllocMinSize or SetBuf, and given up with Release; much of the code checks that
 * steps out of this order are refused and leave the buffer as it was. Most tests run a table of
 * cases, each with a fresh buffer, then go on to single situations that fit no table. Memory comes
 * from a DataBufTestFrame, whose heap records the sizes asked for and can be told to fail, or from
 * a local vector.
 */
#include "Matrix/MxDataBufAnc.h"
#include "Matrix/MxDataBufAudio.h"
#include "Matrix/MxDataBufRawSdi.h"

#include "Matrix/MxUtility.h"
#include "MxDataBufTestFrame.h"
#include "Util/MxVidStdPropsSdi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Gives frame properties that InitDesc accepts. A default-constructed MxFramePropsSdi is the
// opposite case, which the tests use to provoke NURVO_E_NOT_INITIALIZED.
MxFramePropsSdi FramePropsOf(int vidStd)
{
    return MxFramePropsSdi(KyVideoStandard{vidStd, 0});
}

// The mode is fixed at 2 so that the audio size test can check that InitDesc carries it over to
// the buffer; the output mode and the enable flag are what the cases vary.
KyMxAudioConfig AudioConfig(KyMxOutputMode outputMode, bool enable)
{
    KyMxAudioConfig c;
    c.m_OutputMode = outputMode;
    c.m_Enable = enable;
    c.m_Mode = 2;
    return c;
}

// Rounds up to a multiple of alignment by integer division, so alignments that are no power of
// two, such as 48, work too. RoundTo(12816, 32) is 12847 / 32 = 401 blocks, so 12832. The byte
// count must not be negative and the result must fit an int.
int RoundTo(long long bytes, int alignment)
{
    return static_cast<int>(((bytes + alignment - 1) / alignment) * alignment);
}

} // namespace

// A buffer's life: no size before its layout, the layout's size after it,
// memory from the frame rounded to the alignment, attached once.
TEST(MxDataBuf, StatesSizesAndMemory)
{
    const MxFramePropsSdi props = FramePropsOf(NURVO_VIDSTD_1080I50);
    DataBufTestFrame frame;
    MxDataBufAudio* buf = new MxDataBufAudio();
    // -1 means not yet described. It differs from the 0 after InitDesc below, which says that this
    // configuration needs no samples.
    EXPECT_EQ(-1, buf->GetMinAllocSize());
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, buf->Alloc(&frame, 100, 32));
    // The refusal has to come before the frame is asked for memory, so the heap has seen no
    // request.
    EXPECT_TRUE(frame.m_Heap.m_Asked.empty());
    ASSERT_EQ(NURVO_OK, buf->InitDesc(3, AudioConfig(KY_MXOUTMODE_NONE, false), props));
    EXPECT_EQ(0, buf->GetMinAllocSize());
    // A buffer is described once; a second InitDesc fails even with the same arguments.
    EXPECT_EQ(NURVO_E_INIT_ERROR, buf->InitDesc(3, AudioConfig(KY_MXOUTMODE_NONE, false), props));
    // No memory: still described.
    EXPECT_EQ(NURVO_OK, buf->SetBuf(nullptr, 0));
    EXPECT_EQ(MxDataBuf::STATE_DESCRIBED, buf->GetState());
    // A failed allocation must leave the buffer described, so that the same Alloc can succeed once
    // the heap works again.
    frame.m_Heap.m_Fail = true;
    EXPECT_EQ(NURVO_E_OUT_OF_MEM, buf->Alloc(&frame, 100, 32));
    EXPECT_EQ(MxDataBuf::STATE_DESCRIBED, buf->GetState());
    frame.m_Heap.m_Fail = false;
    ASSERT_EQ(NURVO_OK, buf->Alloc(&frame, 100, 32));
    // Two requests, because the heap also records the one it failed. The assertion stops the test
    // here if the count is wrong, which keeps the index 1 below in range.
    ASSERT_EQ(2u, frame.m_Heap.m_Asked.size());
    // 100 bytes at an alignment of 32 become 128.
    EXPECT_EQ(128, frame.m_Heap.m_Asked[1]);
    EXPECT_EQ(MxDataBuf::STATE_MEMORY, buf->GetState());
    // The capacity follows the rounded size, not the requested one: 128 bytes at 4 bytes a sample
    // are 32 samples.
    EXPECT_EQ(32, buf->m_pChannel->m_MaxNumSamples);
    // Any non-null address serves here, since memory is already attached and the call has to be
    // refused.
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, buf->SetBuf(reinterpret_cast<unsigned char*>(&frame), 4));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, buf->Alloc(&frame, 100, 32));
    // Still two: the refused second Alloc did not reach the heap.
    EXPECT_EQ(2u, frame.m_Heap.m_Asked.size());
    buf->Release();

    MxDataBufRawSdi* raw = new MxDataBufRawSdi();
    // External memory needs no layout: the buffer goes to STATE_MEMORY without any InitDesc.
    EXPECT_EQ(NURVO_OK, raw->SetBufExternal());
    EXPECT_EQ(MxDataBuf::STATE_MEMORY, raw->GetState());
    raw->Release();
}

// The access rules of readers and the symbol counts of ANC buffers.
TEST(MxDataBuf, AccessRequestsAndSymbolCounts)
{
    // Selects which half of a Case counts. ACCESS cases use the requests and leave the symbol
    // fields 0; SYMBOLS cases do the reverse.
    enum Kind
    {
        ACCESS,
        SYMBOLS,
    };
    struct Case
    {
        Kind kind;
        const char* what;
        // Requests made beforehand, in this order; each of them has to be granted, or the case
        // itself is wrong.
        std::vector<MxAccessRequest> recorded;
        MxAccessRequest asked;
        bool granted;
        size_t numRecorded;     // after the request
        // Symbols: a 2-line area of 1,920 symbols a line in one or two planes.
        int numPlanes;
        // The total passed to SetNumSymbols, over all planes.
        int set;
        int perPlane;
        // What GetNumSymbols returns: the sum of the planes after rounding and bounding, so it can
        // be less than the number set. 3001 over two planes gives 1500 each and 3000 in total.
        int total;
    };
    const MxAccessMode R = MX_ACCESS_READ, W = MX_ACCESS_REUSE;
    // Taken together, the cases refuse a request when one side is a reuse and either side covers
    // all lines (-1). Two partial requests are granted even for the same lines, and reads do not
    // exclude each other. A refused request is not recorded, so the count stays at 1 there.
    const Case cases[] = {
        {ACCESS, "first request", {}, {1, -1, W}, true, 1, 0, 0, 0, 0},
        {ACCESS, "read of all lines after a reuse of some", {{1, 10, W}}, {1, -1, R}, false, 1, 0, 0, 0, 0},
        {ACCESS, "read of other lines after a reuse of some", {{1, 10, W}}, {20, 10, R}, true, 2, 0, 0, 0, 0},
        {ACCESS, "read of the same lines after a reuse of some", {{1, 10, W}}, {1, 10, R}, true, 2, 0, 0, 0, 0},
        {ACCESS, "read of some after a reuse of all", {{1, -1, W}}, {20, 10, R}, false, 1, 0, 0, 0, 0},
        {ACCESS, "read of all after a read of all", {{1, -1, R}}, {1, -1, R}, true, 2, 0, 0, 0, 0},
        {ACCESS, "reuse of some after a read of all", {{1, -1, R}}, {5, 10, W}, false, 1, 0, 0, 0, 0},
        {ACCESS, "reuse of all after a read of some", {{1, 10, R}}, {30, -1, W}, false, 1, 0, 0, 0, 0},
        {ACCESS, "reuse of some after reads of some", {{1, 10, R}, {11, 5, R}}, {1, 10, W}, true, 3, 0, 0, 0, 0},
        {ACCESS, "mode 0 is granted and not kept", {{1, -1, W}}, {1, -1, MX_ACCESS_NONE}, true, 1, 0, 0, 0, 0},
        {SYMBOLS, "two planes share the count", {}, {}, false, 0, 2, 3000, 1500, 3000},
        {SYMBOLS, "two planes, bounded by the area", {}, {}, false, 0, 2, 5000, 1920, 3840},
        {SYMBOLS, "two planes, an odd count", {}, {}, false, 0, 2, 3001, 1500, 3000},
        {SYMBOLS, "one plane", {}, {}, false, 0, 1, 3001, 3001, 3001},
        {SYMBOLS, "one plane, bounded by the area", {}, {}, false, 0, 1, 5000, 3840, 3840},
        {SYMBOLS, "a negative count", {}, {}, false, 0, 2, -8, 0, 0},
        {SYMBOLS, "no planes", {}, {}, false, 0, 0, 3000, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        MxDataBufAnc* buf = new MxDataBufAnc();
        if (c.kind == ACCESS)
        {
            for (const MxAccessRequest& r : c.recorded)
                ASSERT_TRUE(buf->RequestAccess(r.m_Mode, r.m_StartLine, r.m_NumLines));
            // Mode 0 is granted by the request itself, whatever a probe says.
            if (c.asked.m_Mode != MX_ACCESS_NONE)
            {
                // The probe must agree with the request that follows and must not record anything
                // itself; if it did, the count checked below would be one too high.
                EXPECT_EQ(c.granted, buf->ProbeAccess(c.asked.m_Mode, c.asked.m_StartLine, c.asked.m_NumLines));
            }
            EXPECT_EQ(c.granted, buf->RequestAccess(c.asked.m_Mode, c.asked.m_StartLine, c.asked.m_NumLines));
            EXPECT_EQ(c.numRecorded, buf->Requests().size());
        }
        else
        {
            // With no planes InitDesc is skipped, which tests SetNumSymbols on a buffer that has
            // no layout: the count stays 0.
            if (c.numPlanes > 0)
            {
                const KyMxPixelFormat fmt = c.numPlanes == 2 ? KY_PXFMT_YUV422P2_16B : KY_PXFMT_UYVY422_16B;
                ASSERT_EQ(NURVO_OK, buf->InitDesc(KyMxVancProps(fmt, 960, 2, 9), 0));
                ASSERT_EQ(c.numPlanes, buf->m_Buf.m_NumPlanes);
                ASSERT_EQ(1920, buf->m_SymbolsPerLine);
            }
            buf->SetNumSymbols(c.set);
            EXPECT_EQ(c.total, buf->GetNumSymbols());
            for (int i = 0; i < c.numPlanes; i++)
                EXPECT_EQ(c.perPlane, buf->m_Buf.m_Planes[i].m_NumSymbols) << "plane " << i;
        }
        buf->Release();
    }
}

// Memory is needed when the output mode is ENCODE or the channel is enabled; otherwise the minimum
// is 0. The size is the largest number of samples a frame can have times 8 bytes: 48,000 / 25 =
// 1,920 for 1080i50, so 15,360 bytes.
TEST(MxDataBufAudio, SizesFromTheCadenceAndTheConfiguration)
{
    struct Case
    {
        int vidStd;
        KyMxOutputMode outputMode;
        bool enable;
        int minSize;
    };
    const Case cases[] = {
        {NURVO_VIDSTD_1080I50, KY_MXOUTMODE_ENCODE, false, 1920 * 8},
        {NURVO_VIDSTD_1080I50, KY_MXOUTMODE_NONE, true, 1920 * 8},
        {NURVO_VIDSTD_1080I50, KY_MXOUTMODE_NONE, false, 0},
        {NURVO_VIDSTD_1080I50, KY_MXOUTMODE_COPY, false, 0},
        // 29.97 frames: 1,602 samples at most, 12,816 bytes, 32-byte blocks.
        {NURVO_VIDSTD_525I59_94, KY_MXOUTMODE_COPY, true, 12832},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.vidStd) + " " + std::to_string(c.outputMode) + " " + std::to_string(c.enable));
        // The channel belongs to the test and is handed to the buffer by address. Stale values are
        // put in first, to show that InitDesc resets them and writes its own index. It is declared
        // before the buffer and outlives it.
        KyMxAudioChannel channel;
        channel.m_Valid = true;
        channel.m_ServiceIndex = 2;
        channel.m_NumSamples = 5;
        MxDataBufAudio* buf = new MxDataBufAudio(&channel);
        ASSERT_EQ(NURVO_OK, buf->InitDesc(7, AudioConfig(c.outputMode, c.enable), FramePropsOf(c.vidStd)));
        EXPECT_EQ(c.minSize, buf->GetMinAllocSize());
        EXPECT_EQ(7, channel.m_Index);
        EXPECT_FALSE(channel.m_Valid);
        EXPECT_EQ(-1, channel.m_ServiceIndex);
        EXPECT_EQ(0, channel.m_NumSamples);
        EXPECT_EQ(2, buf->m_Mode);
        EXPECT_EQ(c.outputMode, buf->m_OutputMode);
        EXPECT_EQ(c.enable, buf->m_Enable);
        buf->Release();
    }

    MxDataBufAudio* buf = new MxDataBufAudio();
    // Frame properties without a standard give no cadence to size from. The refusal must leave the
    // buffer undescribed, or the next InitDesc would return NURVO_E_INIT_ERROR.
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, buf->InitDesc(0, AudioConfig(KY_MXOUTMODE_ENCODE, true), MxFramePropsSdi()));
    ASSERT_EQ(NURVO_OK, buf->InitDesc(0, AudioConfig(KY_MXOUTMODE_ENCODE, true), FramePropsOf(NURVO_VIDSTD_1080I50)));
    std::vector<unsigned char> memory(20000);
    // One byte short of the minimum is refused whole: the state stays described and no sample
    // pointer is set, so the buffer can still take the larger memory below.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, buf->SetBuf(memory.data(), 1920 * 8 - 1));
    EXPECT_EQ(MxDataBuf::STATE_DESCRIBED, buf->GetState());
    EXPECT_EQ(nullptr, buf->m_pChannel->m_pSamples);
    ASSERT_EQ(NURVO_OK, buf->SetBuf(memory.data(), 20000));
    EXPECT_EQ(reinterpret_cast<int*>(memory.data()), buf->m_pChannel->m_pSamples);
    // All of the memory given counts, not just the minimum: 20,000 / 4 = 5,000 samples.
    EXPECT_EQ(5000, buf->m_pChannel->m_MaxNumSamples);
    buf->Release();
}

// Raw SDI lines of every raw format and alignment: the sizes of
// MxUtility::ToStride over the links' whole lines.
TEST(MxDataBufRawSdi, LayoutsOfConfigurations)
{
    // One raw configuration and the layout expected from it.
    struct Case
    {
        int vidStd;
        int numLinks;
        KyMxPixelFormat fmt;
        // -1 packs the lines without padding; the layout then has no stride, shown as -1, and only
        // the buffer as a whole is rounded up.
        int lineAlignment;
        int startLine, numLines;
        int lineWidth;          // symbol pairs of a line over all links
        int stride;
        int minSize;
        // Alignment of the whole buffer: the line alignment, but at least 32. A line alignment of
        // 16 still gives 32, while 48 gives 48.
        int alignment;
    };
    // With a line alignment each line is padded before the lines are multiplied. 2,640 pairs of
    // 10-bit symbols take 6,600 bytes, which become 6,656 at an alignment of 64, times 1,125
    // lines. Over four links it is 10,560 pairs, 26,400 bytes, and 26,496 at an alignment of 128.
    const Case cases[] = {
        // 1,125 lines of 2,640 pairs, 10-bit packed: 7,425,000 bytes.
        {NURVO_VIDSTD_1080I50, 1, KY_PXFMT_UYVY422_10B, -1, 1, 1125, 2640, -1, 7425024, 32},
        {NURVO_VIDSTD_1080I50, 1, KY_PXFMT_UYVY422_10B, 64, 1, 1125, 2640, 6656, 6656 * 1125, 64},
        {NURVO_VIDSTD_1080I50, 1, KY_PXFMT_UYVY422_16B, 256, 1, 1125, 2640, 10752, 10752 * 1125, 256},
        {NURVO_VIDSTD_1080I50, 1, KY_PXFMT_UYVY422_8B, 16, 10, 20, 2640, 5280, 105600, 32},
        {NURVO_VIDSTD_625I50, 1, KY_PXFMT_UYVY422_10B_NBO, -1, 1, 625, 864, -1, 1350016, 32},
        {NURVO_VIDSTD_625I50, 1, KY_PXFMT_YUYV422_10B, 48, 1, 625, 864, 2160, 1350000, 48},
        {NURVO_VIDSTD_625I50, 1, KY_PXFMT_YUYV422_8B, -1, 23, 1, 864, -1, 1728, 32},
        {NURVO_VIDSTD_625I50, 1, KY_PXFMT_YUYV422_16B, -1, 1, 625, 864, -1, 864 * 4 * 625, 32},
        // Four links of 1080p50 side by side.
        {NURVO_VIDSTD_2160P50, 4, KY_PXFMT_UYVY422_10B, 128, 1, 1125, 10560, 26496, 26496 * 1125, 128},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(KyMxPixelFormatProps::ToName(c.fmt)) + " alignment " + std::to_string(c.lineAlignment));
        KyMxRawConfigSdi config;
        config.m_Format = c.fmt;
        config.m_LineAlignment = c.lineAlignment;
        config.m_StartLine = c.startLine;
        config.m_NumLines = c.numLines;
        MxDataBufRawSdi* buf = new MxDataBufRawSdi(nullptr, 0);
        ASSERT_EQ(NURVO_OK, buf->InitDesc(config, FramePropsOf(c.vidStd), c.numLinks));
        // A reference and not a copy, so the checks after AllocMinSize see the pointer and size it
        // has filled in.
        const KyMxRawDataSdi& raw = *buf->m_pRaw;
        EXPECT_EQ(c.fmt, raw.m_Format);
        EXPECT_EQ(c.lineWidth, raw.m_LineWidth);
        EXPECT_EQ(c.stride, raw.m_Stride);
        EXPECT_EQ(c.startLine, raw.m_StartLine);
        EXPECT_EQ(c.numLines, raw.m_NumLines);
        EXPECT_EQ(c.numLines, raw.m_Height);
        EXPECT_EQ(c.alignment, buf->Alignment());
        EXPECT_EQ(c.minSize, buf->GetMinAllocSize());
        // The helper's figures.
        const int line = MxUtility::ToStride(c.fmt, 0, c.lineWidth, c.lineAlignment);
        // Derives the table's own figure a second way. With a stride the padded line is multiplied
        // by the lines; without one the whole area is measured as a single long line, as 10-bit
        // lines are not rounded one by one: 2,640 * 1,125 pairs are 7,425,000 bytes, rounded to
        // 7,425,024.
        EXPECT_EQ(c.stride > 0 ? RoundTo(1LL * line * c.numLines, c.alignment)
                               : RoundTo(MxUtility::ToStride(c.fmt, 0, c.lineWidth * c.numLines, -1), c.alignment),
                  c.minSize);
        DataBufTestFrame frame;
        ASSERT_EQ(NURVO_OK, buf->AllocMinSize(&frame));
        EXPECT_NE(nullptr, raw.m_pBuf);
        EXPECT_EQ(c.minSize, raw.m_BufSize);
        EXPECT_EQ(NURVO_OK, buf->SetBufExternal());
        buf->Release();
    }
}

// Each refusal is followed by a valid call on the same buffer, which shows that a failed InitDesc
// or SetBuf leaves nothing behind.
TEST(MxDataBufRawSdi, RefusalsAndValidArea)
{
    KyMxRawConfigSdi config;
    config.m_NumLines = -1;
    MxDataBufRawSdi* buf = new MxDataBufRawSdi();
    // A configuration that is not normalised has no size.
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, buf->InitDesc(config, FramePropsOf(NURVO_VIDSTD_1080I50), 1));
    config.m_NumLines = 1125;
    config.m_LineAlignment = 256;
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, buf->InitDesc(config, MxFramePropsSdi(), 1));
    // The refused call asked for a line alignment of 256; the buffer still reports 32, so the
    // configuration was not taken over.
    EXPECT_EQ(32, buf->Alignment());
    ASSERT_EQ(NURVO_OK, buf->InitDesc(config, FramePropsOf(NURVO_VIDSTD_1080I50), 1));
    EXPECT_EQ(NURVO_E_INIT_ERROR, buf->InitDesc(config, FramePropsOf(NURVO_VIDSTD_1080I50), 1));
    std::vector<unsigned char> memory(static_cast<size_t>(buf->GetMinAllocSize()));
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, buf->SetBuf(memory.data(), buf->GetMinAllocSize() - 1));
    EXPECT_EQ(nullptr, buf->m_pRaw->m_pBuf);
    ASSERT_EQ(NURVO_OK, buf->SetBuf(memory.data(), buf->GetMinAllocSize()));

    // Makes a described buffer without memory, which is enough for comparing areas. The caller
    // must release it. The check is an EXPECT because gtest's ASSERT macros return without a value
    // and cannot be used in a function that returns one.
    auto part = [](int start, int lines) {
        MxDataBufRawSdi* b = new MxDataBufRawSdi();
        KyMxRawConfigSdi c;
        c.m_StartLine = start;
        c.m_NumLines = lines;
        EXPECT_EQ(NURVO_OK, b->InitDesc(c, FramePropsOf(NURVO_VIDSTD_1080I50), 1));
        return b;
    };
    MxDataBufRawSdi* inside = part(10, 20);
    MxDataBufRawSdi* over = part(1120, 10);
    EXPECT_TRUE(inside->IsWithinValidArea(*buf));
    EXPECT_FALSE(over->IsWithinValidArea(*buf));
    EXPECT_FALSE(buf->IsWithinValidArea(*inside));
    inside->Release();
    over->Release();
    buf->Release();
}

// ANC areas from the standard's pieces and from other ANC buffers, and the
// planes laid out over memory.
TEST(MxDataBufAnc, LayoutsOfAreas)
{
    const MxVidStdPropsSdi std1080(KyVideoStandard{NURVO_VIDSTD_1080I50, 0}, -1);
    MxDataBufAnc* hanc = new MxDataBufAnc();
    // Default HANC properties describe no area and are refused; the buffer can still be described
    // afterwards.
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, hanc->InitDesc(KyMxHancProps(), 0));
    ASSERT_EQ(NURVO_OK, hanc->InitDesc(std1080.HancProps(KY_PXFMT_UYVY422_16B), 1));
    EXPECT_EQ(NURVO_E_INIT_ERROR, hanc->InitDesc(std1080.HancProps(KY_PXFMT_UYVY422_16B), 1));
    // 720 pairs of HANC symbols (with EAV and SAV) on each of 1,125 lines.
    EXPECT_EQ(2, hanc->m_Buf.m_AncType);
    EXPECT_EQ(1, hanc->m_Buf.m_NumPlanes);
    EXPECT_EQ(1, hanc->m_Buf.m_StartLine);
    EXPECT_EQ(1125, hanc->m_Buf.m_NumLines);
    // 720 pairs are 1,440 symbols, and at 2 bytes each a stride of 2,880.
    EXPECT_EQ(1440, hanc->m_SymbolsPerLine);
    EXPECT_EQ(1, hanc->m_LinkIndex);
    EXPECT_EQ(2880, hanc->m_Buf.m_Planes[0].m_Stride);
    EXPECT_EQ(1440 * 1125, hanc->m_Buf.m_Planes[0].m_NumSymbols);
    EXPECT_EQ(2880 * 1125, hanc->GetMinAllocSize());

    // The same area in two 16-bit planes with a stream selected: sizes
    // from the pixel format, four pixels more.
    MxDataBufAnc* split = new MxDataBufAnc();
    MxDataBufAnc* empty = new MxDataBufAnc();
    // The source has to be described, and not every planar format is accepted. Both refusals must
    // leave split undescribed for the call after them to succeed.
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, split->InitDesc(*empty, KY_PXFMT_YUV422P2_16B, 1));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, split->InitDesc(*hanc, KY_PXFMT_YUV422P_16B, 1));
    ASSERT_EQ(NURVO_OK, split->InitDesc(*hanc, KY_PXFMT_YUV422P2_16B, 1));
    EXPECT_EQ(2, split->m_Buf.m_NumPlanes);
    EXPECT_EQ(2, split->m_Buf.m_AncType);
    EXPECT_EQ(1, split->m_LinkIndex);
    EXPECT_EQ(1440, split->m_SymbolsPerLine);
    // 720 * 1,125 + 4 = 810,004 pixels take 1,620,008 bytes a plane, rounded to 1,620,032. The
    // four extra pixels matter: without them the plane would be exactly 1,620,000 bytes, one block
    // of 32 less.
    const int plane = RoundTo(MxUtility::ToStride(KY_PXFMT_YUV422P2_16B, 0, 720 * 1125 + 4, -1), 32);
    EXPECT_EQ(2 * (720 * 1125 + 4), MxUtility::ToStride(KY_PXFMT_YUV422P2_16B, 1, 720 * 1125 + 4, -1));
    EXPECT_EQ(2 * plane, split->GetMinAllocSize());
    // The same area despite another format, number of planes and stream. The luma buffer below,
    // cut to 4 lines, is not equal.
    EXPECT_TRUE(split->EqualArea(*hanc));

    // Luma only of a few lines: half the symbols.
    MxDataBufAnc* luma = new MxDataBufAnc();
    ASSERT_EQ(NURVO_OK, luma->InitDesc(*hanc, KY_PXFMT_Y_8B, 0, 9, 4));
    EXPECT_EQ(720, luma->m_SymbolsPerLine);
    EXPECT_EQ(9, luma->m_Buf.m_StartLine);
    EXPECT_EQ(4, luma->m_Buf.m_NumLines);
    EXPECT_EQ(RoundTo(720 * 4, 32), luma->GetMinAllocSize());
    EXPECT_FALSE(luma->EqualArea(*hanc));

    const std::vector<KyMxVancProps> vancs = std1080.VancProps(KY_PXFMT_UYVY422_16B);
    ASSERT_FALSE(vancs.empty());
    MxDataBufAnc* vanc = new MxDataBufAnc();
    ASSERT_EQ(NURVO_OK, vanc->InitDesc(vancs[0], 0));
    EXPECT_EQ(4, vanc->m_Buf.m_AncType);
    EXPECT_EQ(vancs[0].m_NumLines, vanc->m_Buf.m_NumLines);
    EXPECT_EQ(3840, vanc->m_SymbolsPerLine);
    EXPECT_FALSE(vanc->EqualArea(*hanc));
    // Formats the stride helper counts no planes of keep their own.
    MxDataBufAnc* y10 = new MxDataBufAnc();
    ASSERT_EQ(NURVO_OK, y10->InitDesc(KyMxVancProps(KY_PXFMT_Y_10B, 1920, 2, 9), 0));
    EXPECT_EQ(KY_PXFMT_Y_10B, y10->m_Buf.m_PixelFormat);
    EXPECT_EQ(1, y10->m_Buf.m_NumPlanes);
    MxDataBufAnc* nbo = new MxDataBufAnc();
    ASSERT_EQ(NURVO_OK, nbo->InitDesc(*y10, KY_PXFMT_UYVY422_10B_NBO, 0));
    EXPECT_EQ(1, nbo->m_Buf.m_NumPlanes);
    // Here the size is the plain area of two lines, without the four pixels that the split buffer
    // with its selected stream gets.
    EXPECT_EQ(RoundTo(MxUtility::ToStride(KY_PXFMT_UYVY422_10B_NBO, 0, 1920 * 2, -1), 32), nbo->GetMinAllocSize());
    y10->Release();
    nbo->Release();
    MxDataBufRawSdi* raw = new MxDataBufRawSdi();
    EXPECT_FALSE(vanc->EqualArea(*raw));
    raw->Release();

    // Planes back to back; memory too small for both is refused whole.
    std::vector<unsigned char> memory(static_cast<size_t>(split->GetMinAllocSize()));
    // One byte short would still hold the first plane, so the null pointer below shows that the
    // total is checked before any plane is set.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, split->SetBuf(memory.data(), split->GetMinAllocSize() - 1));
    EXPECT_EQ(nullptr, split->m_Buf.m_Planes[0].m_pBuf);
    ASSERT_EQ(NURVO_OK, split->SetBuf(memory.data(), split->GetMinAllocSize()));
    EXPECT_EQ(memory.data(), split->m_Buf.m_Planes[0].m_pBuf);
    // The second plane starts at the rounded size of the first, which keeps it on a multiple of 32
    // bytes from the start of the memory.
    EXPECT_EQ(memory.data() + plane, split->m_Buf.m_Planes[1].m_pBuf);
    EXPECT_EQ(plane, split->m_Buf.m_Planes[1].m_BufSize);

    for (MxDataBufAnc* b : {hanc, split, empty, luma, vanc})
        b->Release();
}

// Raw VBI lines of a 16-bit VANC buffer: looked up by line number through
// the VANC areas that make the buffer's lines.
TEST(MxDataBufAnc, VbiLookupTable)
{
    // Areas and wanted lines for one lookup. The index of a line is its position when the areas
    // are run through in order, and wanted lines that no area holds get no entry.
    struct Case
    {
        const char* what;
        std::vector<std::pair<int, int>> areas;     // first line, lines
        std::vector<int> wanted;
        // line, index in the buffer (-1: no memory for it)
        std::vector<std::pair<int, int>> expected;
    };
    const Case cases[] = {
        {"two areas make the three lines", {{7, 2}, {9, 1}}, {9, 7, 30}, {{7, 0}, {9, 2}}},
        {"a line given twice keeps its later index", {{7, 3}, {8, 1}}, {8, 9}, {{8, -1}, {9, 2}}},
        {"areas of other lines", {{7, 2}}, {7}, {}},
        {"more lines than the buffer's", {{7, 4}}, {7}, {}},
    };
    MxDataBufAnc* vanc = new MxDataBufAnc();
    ASSERT_EQ(NURVO_OK, vanc->InitDesc(KyMxVancProps(KY_PXFMT_UYVY422_16B, 1920, 3, 7), 0));
    // 1,920 pairs of 16-bit symbols: 3,840 symbols, 7,680 bytes a line. Index 2 is therefore at
    // byte 15,360.
    EXPECT_EQ(7680, vanc->m_Buf.m_Planes[0].m_Stride);
    std::vector<unsigned char> memory(static_cast<size_t>(vanc->GetMinAllocSize()));
    ASSERT_EQ(NURVO_OK, vanc->SetBuf(memory.data(), vanc->GetMinAllocSize()));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<KyMxVancProps> areas;
        for (const auto& a : c.areas)
            areas.emplace_back(KY_PXFMT_UYVY422_16B, 1920, a.second, a.first);
        const std::map<int, MxRawVbiLine> table = vanc->ToVbiLookupTable(areas, c.wanted);
        // Comparing the sizes first catches surplus entries, which the loop over the expected ones
        // would not notice.
        ASSERT_EQ(c.expected.size(), table.size());
        for (const auto& e : c.expected)
        {
            const auto found = table.find(e.first);
            // Has to stop the test on a missing line, because the iterator is dereferenced next.
            ASSERT_NE(table.end(), found) << "line " << e.first;
            const MxRawVbiLine& l = found->second;
            EXPECT_EQ(e.second < 0 ? nullptr : memory.data() + 7680 * e.second, l.m_pBuf) << "line " << e.first;
            EXPECT_EQ(e.first, l.m_Line);
            EXPECT_EQ(KY_PXFMT_UYVY422_16B, l.m_Format);
            EXPECT_EQ(7680, l.m_Stride);
            EXPECT_EQ(3840, l.m_NumSymbols);
            EXPECT_EQ(0, l.m_Valid);
        }
    }
    // 10-bit symbols, and HANC with a stream: no table.
    const std::vector<KyMxVancProps> all = {KyMxVancProps(KY_PXFMT_UYVY422_16B, 1920, 3, 7)};
    // Has the same three lines as the areas, so only the 10-bit format can make the table empty.
    MxDataBufAnc* packed = new MxDataBufAnc();
    ASSERT_EQ(NURVO_OK, packed->InitDesc(KyMxVancProps(KY_PXFMT_UYVY422_10B, 1920, 3, 7), 0));
    EXPECT_TRUE(packed->ToVbiLookupTable(all, {7}).empty());
    MxDataBufAnc* stream = new MxDataBufAnc();
    MxDataBufAnc* hanc = new MxDataBufAnc();
    ASSERT_EQ(NURVO_OK, hanc->InitDesc(KyMxHancProps(KyVideoStandard{NURVO_VIDSTD_1080I50, 0}, KY_PXFMT_UYVY422_16B), 0));
    ASSERT_EQ(NURVO_OK, stream->InitDesc(*hanc, KY_PXFMT_UYVY422_16B, 2, 7, 3));
    EXPECT_TRUE(stream->ToVbiLookupTable(all, {7}).empty());
    // Without a stride the lines have no address.
    MxDataBufAnc* computed = new MxDataBufAnc();
    ASSERT_EQ(NURVO_OK, computed->InitDesc(*vanc, KY_PXFMT_UYVY422_16B, 0));
    const std::map<int, MxRawVbiLine> table = computed->ToVbiLookupTable(all, {8});
    // The line is found and has an entry, but no address. Users of the table must check m_pBuf and
    // not rely on the entry alone.
    ASSERT_EQ(1u, table.size());
    EXPECT_EQ(nullptr, table.at(8).m_pBuf);

    // Without memory the planes are cleared.
    EXPECT_EQ(3840 * 3, packed->GetNumSymbols());
    // Passing null with size 0 succeeds, unlike memory that is too small, and it takes the symbol
    // count from 11,520 down to 0.
    ASSERT_EQ(NURVO_OK, packed->SetBuf(nullptr, 0));
    EXPECT_EQ(0, packed->GetNumSymbols());
    for (MxDataBufAnc* b : {vanc, packed, stream, hanc, computed})
        b->Release();
}
