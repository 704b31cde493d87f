// Frame data buffers described by frame-buffer transfer records, and the
// records filled from the buffers' memory.
#include "Matrix/MxDataBufAnc.h"
#include "Matrix/MxDataBufAudio.h"
#include "Matrix/MxDataBufRawSdi.h"
#include "Matrix/MxDataBufVideo.h"
#include "MxDataBufTestFrame.h"

#include <gtest/gtest.h>

namespace {

// Each record describes a field 2 buffer, whose layout is checked before the buffer gets memory
// and fills the same record in return. The order matters: filling a record before AllocMinSize is
// refused.
TEST(MxDataBufTransfer, VideoFromATransferRecord)
{
    const MxVidStdPropsSdi props(KyVideoStandard{NURVO_VIDSTD_1080I50, 0}, -1);
    const int firstActive2 = props.m_FrameProps.FieldVideoStartLine(2);
    struct Case
    {
        int mode, dataFormat, scaling;
        KyMxPixelFormat format;
        int width, height, symbols;
    };
    // Scaling codes 1, 2 and 3 divide both width and height by 1, 2 and 4, so 1920 by 540 becomes
    // 480 by 135 for code 3. A 4:2:2 line has two symbols per pixel (480 pixels give 960), a
    // luma-only line has one.
    const Case cases[] = {
        {0, 64, 1, KY_PXFMT_UYVY422_10B, 1920, 540, 3840},
        {0, 32, 2, KY_PXFMT_UYVY422_8B, 960, 270, 1920},
        {3, 128, 3, KY_PXFMT_YUYV422_16B, 480, 135, 960},
        {4, 32, 1, KY_PXFMT_Y_8B, 1920, 540, 1920},
    };
    for (const Case& c : cases)
    {
        // The frame's heap owns the memory, so the buffer is released before the frame ends with
        // the loop body.
        DataBufTestFrame frame;
        MxDataBufVideo* buf = new MxDataBufVideo(2);
        KyFrameBufTrParsVideo pars(2, c.scaling, -1, c.mode);
        pars.m_DataFormat = c.dataFormat;
        // The record counts lines in the whole frame, the buffer from the field's first active
        // line. That is why the plane's start line is expected to be 1 below.
        pars.m_StartLine = firstActive2;
        pars.m_NumLines = 540;
        ASSERT_EQ(NURVO_OK, buf->InitDesc(pars, props)) << c.format;
        const KyMxVideoBuf& v = *buf->m_pVideo;
        EXPECT_EQ(c.format, v.m_PixelFormat);
        EXPECT_EQ(c.width, v.m_Width);
        EXPECT_EQ(c.height, v.m_Height);
        EXPECT_EQ(1, v.m_Planes[0].m_StartLine);
        EXPECT_EQ(c.symbols, v.m_Planes[0].m_SymbolsPerLine);
        EXPECT_EQ(2, buf->m_ResClass);
        // The record of another kind, and a buffer without memory.
        KyFrameBufTrParsRaw raw(0, -1);
        EXPECT_EQ(NURVO_E_NOT_INITIALIZED, buf->InitTrParsBufAndSize(pars, false));
        ASSERT_EQ(NURVO_OK, buf->AllocMinSize(&frame));
        // The buffer has memory by now, so this refusal comes from the kind of record alone.
        EXPECT_EQ(NURVO_E_INVALID_TYPE, buf->InitTrParsBufAndSize(raw, false));
        ASSERT_EQ(NURVO_OK, buf->InitTrParsBufAndSize(pars, false));
        EXPECT_EQ(v.m_Planes[0].m_pBuf, pars.m_pBuf);
        EXPECT_EQ(buf->ComputeSize(v, 0), pars.m_BufSize);
        buf->Release();
    }
    // A size given by the record is the minimum size; a described buffer
    // is not described again.
    MxDataBufVideo* sized = new MxDataBufVideo(1);
    KyFrameBufTrParsVideo pars(1, 1, -1, 0);
    pars.m_StartLine = props.m_FrameProps.FieldVideoStartLine(1);
    pars.m_NumLines = 10;
    pars.m_BufSize = 123456;
    ASSERT_EQ(NURVO_OK, sized->InitDesc(pars, props));
    EXPECT_EQ(123456, sized->GetMinAllocSize());
    EXPECT_EQ(NURVO_E_INIT_ERROR, sized->InitDesc(pars, props));
    sized->Release();
    // This is a field 2 buffer with a progressive standard, while the record was made for field 1.
    MxDataBufVideo* second = new MxDataBufVideo(2);
    EXPECT_EQ(NURVO_E_INVALID_FIELD,
              second->InitDesc(pars, MxVidStdPropsSdi(KyVideoStandard{NURVO_VIDSTD_1080P50, 0}, -1)));
    second->Release();
}

TEST(MxDataBufTransfer, AncFromATransferRecord)
{
    const MxFramePropsSdi props(KyVideoStandard{NURVO_VIDSTD_1080I50, 0});
    DataBufTestFrame frame;
    // Two planes of 16-bit symbols: the whole HANC of the frame.
    MxDataBufAnc* hanc = new MxDataBufAnc();
    // The third argument sets m_AltFormat: true gives two planes here, while the record with false
    // further down gives one.
    KyFrameBufTrParsAnc2 pars(2, 0, true);
    pars.m_DataFormat = 128;
    pars.m_StartLine = 1;
    pars.m_NumLines = props.NumLines();
    ASSERT_EQ(NURVO_OK, hanc->InitDesc(pars, props, 1));
    EXPECT_EQ(KY_PXFMT_YUV422P2_16B, hanc->m_Buf.m_PixelFormat);
    EXPECT_EQ(2, hanc->m_Buf.m_NumPlanes);
    EXPECT_EQ(props.LineNumSymbolsHanc(true), hanc->m_SymbolsPerLine);
    EXPECT_EQ(1, hanc->m_LinkIndex);
    ASSERT_EQ(NURVO_OK, hanc->AllocMinSize(&frame));
    // The flag starts as false, so the true expected below must have been written by the call.
    KyFrameBufTrParsAnc2 out(2, 0, false);
    out.m_DataFormat = 128;
    ASSERT_EQ(NURVO_OK, hanc->InitTrParsBufAndSize(out, false));
    EXPECT_TRUE(out.m_AltFormat);
    EXPECT_EQ(hanc->m_Buf.m_Planes[0].m_pBuf, out.m_pBuf);
    EXPECT_EQ(hanc->m_Buf.m_Planes[1].m_pBuf, out.m_pAux);
    EXPECT_EQ(hanc->m_Buf.m_Planes[0].m_BufSize, out.m_BufSize);
    // A record has one main and one auxiliary buffer: the second plane's address goes to m_pAux
    // and its size to m_ExtraSize.
    EXPECT_EQ(hanc->m_Buf.m_Planes[1].m_BufSize, out.m_ExtraSize);
    // Only the symbols in use: 100 16-bit symbols, rounded to 32 bytes.
    hanc->m_Buf.m_Planes[0].m_NumSymbols = 100;
    // The 100 symbols take 200 bytes, which round up to seven units of 32, or 224.
    ASSERT_EQ(NURVO_OK, hanc->InitTrParsBufAndSize(out, true));
    EXPECT_EQ(224, out.m_BufSize);
    hanc->Release();

    // One plane of 10-bit symbols of a VANC area with a stream: the SAV too;
    // a record's size and extra size make the minimum.
    MxDataBufAnc* vanc = new MxDataBufAnc();
    KyFrameBufTrParsAnc2 v(4, 1, false);
    v.m_DataFormat = 64;
    v.m_StartLine = 8;
    v.m_NumLines = 10;
    // Both sizes count towards the minimum: 48000 + 512 = 48512.
    v.m_BufSize = 48000;
    v.m_ExtraSize = 512;
    ASSERT_EQ(NURVO_OK, vanc->InitDesc(v, props, -1));
    EXPECT_EQ(KY_PXFMT_UYVY422_10B, vanc->m_Buf.m_PixelFormat);
    EXPECT_EQ(1, vanc->m_Buf.m_NumPlanes);
    EXPECT_EQ(props.LineNumSymbolsVanc() + props.m_NumSymbolsSav, vanc->m_SymbolsPerLine);
    EXPECT_EQ(48512, vanc->GetMinAllocSize());
    KyFrameBufTrParsVideo wrong(1, 1, -1, 0);
    ASSERT_EQ(NURVO_OK, vanc->AllocMinSize(&frame));
    EXPECT_EQ(NURVO_E_INVALID_TYPE, vanc->InitTrParsBufAndSize(wrong, false));
    // Stream 0 and a true flag both differ from what the buffer was described with, so the checks
    // below show that filling overwrites them.
    KyFrameBufTrParsAnc2 back(4, 0, true);
    back.m_DataFormat = 64;
    // Nine 10-bit symbols are 90 bits, or 12 whole bytes, which round up to 32.
    vanc->m_Buf.m_Planes[0].m_NumSymbols = 9;
    ASSERT_EQ(NURVO_OK, vanc->InitTrParsBufAndSize(back, true));
    EXPECT_FALSE(back.m_AltFormat);
    EXPECT_EQ(nullptr, back.m_pAux);
    EXPECT_EQ(1, back.m_Stream);
    EXPECT_EQ(32, back.m_BufSize);
    vanc->Release();

    // A record whose size is below the area's planes (as a transfer with a
    // selected stream, which moves fewer symbols than the planes hold):
    // the buffer takes the planes' size.
    MxDataBufAnc* small = new MxDataBufAnc();
    // The same record is used again with 4096 + 64 = 4160 bytes, too few for its ten lines.
    v.m_BufSize = 4096;
    v.m_ExtraSize = 64;
    ASSERT_EQ(NURVO_OK, small->InitDesc(v, props, -1));
    EXPECT_EQ(small->ComputeSize(small->m_Buf), small->GetMinAllocSize());
    EXPECT_EQ(NURVO_OK, small->AllocMinSize(&frame));
    small->Release();
}

TEST(MxDataBufTransfer, RawAndAudio)
{
    const MxFramePropsSdi props(KyVideoStandard{NURVO_VIDSTD_625I50, 0});
    // One frame serves all the cases, and its heap keeps their blocks until the test ends.
    DataBufTestFrame frame;
    struct Case
    {
        int mode, dataFormat;
        KyMxPixelFormat format;
    };
    // The data format selects the symbol size and packing, the mode the component order: 0 gives
    // UYVY and 3 gives YUYV.
    const Case cases[] = {
        {0, 32, KY_PXFMT_UYVY422_8B},  {0, 64, KY_PXFMT_UYVY422_10B},  {0, 128, KY_PXFMT_UYVY422_16B},
        {0, 256, KY_PXFMT_UYVY422_10B_NBO}, {3, 32, KY_PXFMT_YUYV422_8B}, {3, 64, KY_PXFMT_YUYV422_10B},
        {3, 128, KY_PXFMT_YUYV422_16B},
    };
    for (const Case& c : cases)
    {
        MxDataBufRawSdi* raw = new MxDataBufRawSdi();
        KyFrameBufTrParsRaw pars(c.mode, -1);
        pars.m_DataFormat = c.dataFormat;
        pars.m_StartLine = 10;
        pars.m_NumLines = 20;
        ASSERT_EQ(NURVO_OK, raw->InitDesc(pars, props, 1)) << c.format;
        EXPECT_EQ(c.format, raw->m_pRaw->m_Format);
        // Unlike the video buffer, the raw buffer keeps the record's start line as it is.
        EXPECT_EQ(10, raw->m_pRaw->m_StartLine);
        EXPECT_EQ(20, raw->m_pRaw->m_Height);
        // The width is in pixels, and each pixel has two symbols.
        EXPECT_EQ(props.LineNumSymbols() / 2, raw->m_pRaw->m_LineWidth);
        ASSERT_EQ(NURVO_OK, raw->AllocMinSize(&frame));
        // This record has mode 0 in every case, also where the buffer was described with mode 3,
        // and is filled all the same.
        KyFrameBufTrParsRaw out(0, -1);
        ASSERT_EQ(NURVO_OK, raw->InitTrParsBufAndSize(out, false));
        EXPECT_EQ(raw->m_pRaw->m_pBuf, out.m_pBuf);
        EXPECT_EQ(raw->m_pRaw->m_BufSize, out.m_BufSize);
        raw->Release();
    }
    MxDataBufAudio* audio = new MxDataBufAudio();
    KyFrameBufTrParsRaw any(0, -1);
    // The audio buffer has neither a description nor memory here, yet the answer is that the call
    // is not supported, not that the buffer is not initialized.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, audio->InitTrParsBufAndSize(any, false));
    audio->Release();
}

} // namespace
