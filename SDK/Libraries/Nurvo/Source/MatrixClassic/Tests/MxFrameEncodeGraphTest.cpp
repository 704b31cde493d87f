// How the encode part builds the output side of a frame's action graph:
// where each output DMA buffer's data come from.
#include "Matrix/MxDataBufAnc.h"
#include "Matrix/MxDataBufRawSdi.h"
#include "Matrix/MxDataBufVideo.h"
#include "MatrixClassic/MxAction4k.h"
#include "MatrixClassic/MxActionAnc.h"
#include "MatrixClassic/MxActionDma.h"
#include "MatrixClassic/MxActionInit.h"
#include "MatrixClassic/MxActionLine21.h"
#include "MatrixClassic/MxActionWss.h"
#include "MatrixClassic/MxFrameDecData.h"
#include "MatrixClassic/MxFrameDmaData.h"
#include "MatrixClassic/MxFrameEncData.h"
#include "MatrixData/MxActionTf.h"
#include "MxFakeHdChannel.h"
#include "MxFrameTestRig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace Zod1_0;
using MxFrameTest::Rig;

namespace {

// A video DMA action of one field over active lines of the link's frame.
MxActionDma* EncGraphVideoDma(MxFrameImpl* f, int field, int startLine, int numLines, int link, bool wss = false,
                              bool line21 = false, int dataFormat = 32)
{
    KyFrameBufTrParsVideo pars(field, 1, -1, 0);
    const int frameLine = f->m_VidStdProps.m_FrameProps.FieldVideoStartLine(field) + startLine - 1;
    pars.SetCommon(0, nullptr, 0, dataFormat, frameLine, numLines);
    auto* buf = new MxDataBufVideo(field);
    EXPECT_EQ(buf->InitDesc(pars, f->m_VidStdProps), NURVO_OK);
    buf->m_LinkIndex = link;
    buf->m_Wss = wss;
    buf->m_Line21 = line21;
    auto* dma = new MxActionDma();
    dma->AttachData(buf);
    buf->Release();
    dma->AttachTrPars(pars);
    dma->m_LinkIndex = link;
    return dma;
}

// The action of a type in a list that is a prerequisite of `of`.
MxAction* PrerequisiteOfType(MxAction* of, MxActionType type)
{
    for (MxAction* p : of->Prerequisites())
        if (p->Type() == type)
            return p;
    return nullptr;
}

bool InList(const MxActionList& list, const MxAction* a)
{
    return std::find(list.begin(), list.end(), a) != list.end();
}

} // namespace

TEST(MxFrameEncodeGraph, WssBuffersGetAnEncoderBeforeTheirTransformOnlyInOutputMode0)
{
    for (KyMxOutputMode mode : {KY_MXOUTMODE_ENCODE, KY_MXOUTMODE_COPY})
    {
        SCOPED_TRACE(mode);
        Rig rig(false, true, 1, 2);
        rig.m_pOutDma->m_DmaPlan = [](MxFrameImpl* f, std::vector<MxActionDma*>& actions) {
            actions.push_back(EncGraphVideoDma(f, 1, 1, 1, 0, true));
            actions.push_back(EncGraphVideoDma(f, 2, 1, 1, 0, true));
        };
        KyMxRowConfig c;
        c.m_Enable = true;
        c.m_AuxDataEnable = true;
        c.m_AuxData.m_Sdi.m_Wss.m_Enable = true;
        c.m_AuxData.m_Sdi.m_Wss.m_OutputMode = mode;
        auto coll = rig.Build(c, NURVO_VIDSTD_625I50, MX_FRAMEBUF_OUTPUT);
        MxFrameImpl* f = coll->Frames()[0];
        EncData* enc = f->Enc();
        ASSERT_NE(enc, nullptr);
        const MxActionList& last = enc->m_EncodeLists.back();
        for (int field = 0; field < 2; field++)
        {
            MxActionDma* a = f->m_OutpDmaData[0]->m_Actions[size_t(field)];
            if (mode == KY_MXOUTMODE_ENCODE)
            {
                ASSERT_NE(enc->m_WssBufs[field], nullptr);
                MxAction* tf = PrerequisiteOfType(a, MX_ACTION_TF);
                ASSERT_NE(tf, nullptr);
                MxAction* coder = PrerequisiteOfType(tf, MX_ACTION_WSSENC);
                ASSERT_NE(coder, nullptr);
                EXPECT_EQ(coder->Data(), enc->m_WssBufs[field]);
                EXPECT_TRUE(InList(last, tf));
                EXPECT_TRUE(InList(last, coder));
            }
            else
            {
                // No source: the buffer is initialised.
                EXPECT_EQ(enc->m_WssBufs[field], nullptr);
                MxAction* init = PrerequisiteOfType(a, MX_ACTION_INIT);
                ASSERT_NE(init, nullptr);
                EXPECT_TRUE(InList(last, init));
            }
        }
    }
}

TEST(MxFrameEncodeGraph, FourKChunksSpreadOverTheEncodeThreadsAndNeverPastTheLists)
{
    struct Case { int threads; int numLines; int numLinks; std::vector<size_t> lists; size_t waitingLinks; };
    const Case cases[] = {
        {1, 2160, 4, {0}, 4},                  // one thread: every chunk in list 0
        {4, 2160, 4, {1, 2, 3}, 4},            // 720 lines each over threads 1 to 3
        {3, 17, 4, {1, 1, 2}, 4},              // chunks of 8: the third goes round to list 1 again
        {8, 5, 4, {1}, 4},                     // fewer lines than workers: one chunk of 8
        {3, 2160, 2, {1, 2}, 2},               // two links only: the outputs that exist
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(::testing::Message() << k.threads << " threads, " << k.numLines << " lines, " << k.numLinks
                                          << " links");
        Rig rig(false, true, 1, k.threads);
        const int links = k.numLinks;
        rig.m_pOutDma->m_DmaPlan = [links](MxFrameImpl* f, std::vector<MxActionDma*>& actions) {
            for (int l = 0; l < links; l++)
                actions.push_back(EncGraphVideoDma(f, 1, 1, 1080, l, false, false, 64));
        };
        KyMxRowConfig c;
        c.m_Enable = true;
        c.m_VideoEnable = true;
        c.m_Video.m_PixelFormat = KY_PXFMT_UYVY422_10B;
        c.m_Video.m_NumLines1 = k.numLines;
        auto coll = rig.Build(c, NURVO_VIDSTD_2160P50, MX_FRAMEBUF_OUTPUT, 0);
        MxFrameImpl* f = coll->Frames()[0];
        EncData* enc = f->Enc();
        ASSERT_NE(enc, nullptr);
        ASSERT_EQ(enc->m_EncodeLists.size(), size_t(k.threads));
        std::vector<size_t> seen;
        for (size_t l = 0; l < enc->m_EncodeLists.size(); l++)
            for (MxAction* a : enc->m_EncodeLists[l])
                if (a->Type() == MX_ACTION_SPLIT4K)
                    seen.push_back(l);
        EXPECT_EQ(seen, k.lists);
        // Chunks start on odd lines: every link buffer waits for them.
        size_t waiting = 0;
        for (MxActionDma* a : f->m_OutpDmaData[0]->m_Actions)
            waiting += PrerequisiteOfType(a, MX_ACTION_SPLIT4K) != nullptr ? 1 : 0;
        EXPECT_EQ(waiting, k.waitingLinks);
    }
}

TEST(MxFrameEncodeGraph, AncAndRawBuffersTakeTheirSourceByTheRow)
{
    // ANC without audio or aux: an init action and a pass-through
    // transform; with aux: an encoder. Raw of an output-only row: a
    // transform from the row's raw buffer; without raw: init.
    struct Case { bool aux; bool raw; MxActionType ancSource; MxActionType rawSource; };
    const Case cases[] = {
        {false, false, MX_ACTION_INIT, MX_ACTION_INIT},
        {true, true, MX_ACTION_ANCENC, MX_ACTION_TF},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.aux);
        Rig rig(false, true, 1, 2);
        rig.m_pOutDma->m_DmaPlan = [](MxFrameImpl* f, std::vector<MxActionDma*>& actions) {
            const auto areas = f->m_VidStdProps.VancProps(KY_PXFMT_UYVY422_16B);
            auto* anc = new MxDataBufAnc();
            EXPECT_EQ(anc->InitDesc(areas[0], 0), NURVO_OK);
            auto* a = new MxActionDma();
            a->AttachData(anc);
            anc->Release();
            KyFrameBufTrParsAnc2 pars(4, 0, false);
            pars.SetCommon(0, nullptr, 0, 128, anc->m_Buf.m_StartLine, anc->m_Buf.m_NumLines);
            a->AttachTrPars(pars);
            a->m_LinkIndex = 0;
            actions.push_back(a);
            auto* raw = new MxDataBufRawSdi();
            KyMxRawConfigSdi config;
            config.m_Format = KY_PXFMT_UYVY422_16B;
            config.m_NumLines = 1125;
            EXPECT_EQ(raw->InitDesc(config, f->m_VidStdProps.m_FrameProps, 1), NURVO_OK);
            auto* r = new MxActionDma();
            r->AttachData(raw);
            raw->Release();
            r->AttachTrPars(KyFrameBufTrParsRaw(0, -1));
            r->m_LinkIndex = 0;
            actions.push_back(r);
        };
        KyMxRowConfig c;
        c.m_Enable = true;
        c.m_AuxDataEnable = k.aux;
        c.m_AuxData.m_Sdi.m_AncPackets.m_OutputMode = KY_MXOUTMODE_ENCODE;
        c.m_RawDataEnable = k.raw;
        c.m_RawData.m_Sdi.m_Format = KY_PXFMT_UYVY422_16B;
        auto coll = rig.Build(c, NURVO_VIDSTD_1080I50, MX_FRAMEBUF_OUTPUT);
        MxFrameImpl* f = coll->Frames()[0];
        const MxActionList& first = f->Enc()->m_EncodeLists.front();
        MxActionDma* anc = f->m_OutpDmaData[0]->m_Actions[0];
        MxActionDma* raw = f->m_OutpDmaData[0]->m_Actions[1];
        MxAction* ancSource = PrerequisiteOfType(anc, k.ancSource);
        ASSERT_NE(ancSource, nullptr);
        EXPECT_TRUE(InList(first, ancSource));
        ASSERT_NE(PrerequisiteOfType(anc, MX_ACTION_TF), nullptr);
        MxAction* rawSource = PrerequisiteOfType(raw, k.rawSource);
        ASSERT_NE(rawSource, nullptr);
        EXPECT_TRUE(InList(first, rawSource));
        // A frame time runs the lists cleanly.
        coll->Init(1, KY_FRMSTATUS_OK);
        for (const MxActionList& l : f->Enc()->m_EncodeLists)
            EXPECT_EQ(MxRunActionList(f, l), NURVO_OK);
        EXPECT_GT(static_cast<MxDataBufAnc*>(anc->Data())->GetNumSymbols(), 0);
    }
}

// The WSS words an output frame's graph draws into its DMA lines come back
// through an input frame's decode graph over the same lines (the card's
// loop done by a copy).
TEST(MxFrameEncodeGraph, WssOfEachFieldSurvivesTheEncodeAndDecodeGraphs)
{
    auto dmaPlan = [](MxFrameImpl* f, std::vector<MxActionDma*>& actions) {
        actions.push_back(EncGraphVideoDma(f, 1, 1, 1, 0, true));
        actions.push_back(EncGraphVideoDma(f, 2, 1, 1, 0, true));
    };
    KyMxRowConfig c;
    c.m_Enable = true;
    c.m_AuxDataEnable = true;
    c.m_AuxData.m_Sdi.m_Wss.m_Enable = true;
    c.m_AuxData.m_Sdi.m_Wss.m_OutputMode = KY_MXOUTMODE_ENCODE;

    Rig out(false, true, 1, 2);
    out.m_pOutDma->m_DmaPlan = dmaPlan;
    auto outColl = out.Build(c, NURVO_VIDSTD_625I50, MX_FRAMEBUF_OUTPUT);
    MxFrameImpl* of = outColl->Frames()[0];

    Rig in(true, false, 1);
    in.m_pPre->m_DmaPlan = dmaPlan;
    // What the input stage's decode plan does for the WSS lines.
    in.m_pPre->m_DecodePlan = [](MxFrameImpl* f, std::vector<MxActionList>& lists) {
        for (int field = 0; field < 2; field++)
        {
            MxActionDma* dma = f->m_pInpDmaData->m_Actions[size_t(field)];
            auto* tf = new MxActionTf();
            tf->AttachInData(dma->Data());
            tf->AttachData(f->Dec()->m_WssBufs[field]);
            tf->ComputeTransforms(f);
            tf->AddPrerequisite(dma);
            auto* dec = new MxActionWssDec(f->m_Wss[field]);
            dec->AttachData(f->Dec()->m_WssBufs[field]);
            dec->AddPrerequisite(tf);
            lists.back().push_back(tf);
            lists.back().push_back(dec);
        }
    };
    auto inColl = in.Build(c, NURVO_VIDSTD_625I50, MX_FRAMEBUF_INPUT);
    MxFrameImpl* inf = inColl->Frames()[0];
    ASSERT_NE(inf->Dec()->m_WssBufs[0], nullptr);

    // Words with bit 13 clear (a set bit 13 reads back as 11 bits).
    const int words[][2] = {{0x0008, 0x1FFF}, {0x1A5C, 0x0001}, {0x0000, 0x1555}};
    for (const auto& w : words)
    {
        outColl->Init(1, KY_FRMSTATUS_OK);
        inColl->Init(1, KY_FRMSTATUS_OK);
        for (int field = 0; field < 2; field++)
        {
            of->m_Wss[field].m_Type = 1;
            of->m_Wss[field].m_Data = w[field];
            of->m_Wss[field].m_NumBits = 14;
        }
        for (const MxActionList& l : of->Enc()->m_EncodeLists)
            ASSERT_EQ(MxRunActionList(of, l), NURVO_OK);
        for (int field = 0; field < 2; field++)
        {
            const KyMxVideoBuf& from = *static_cast<MxDataBufVideo*>(of->m_OutpDmaData[0]->m_Actions[size_t(field)]->Data())->m_pVideo;
            const KyMxVideoBuf& to = *static_cast<MxDataBufVideo*>(inf->m_pInpDmaData->m_Actions[size_t(field)]->Data())->m_pVideo;
            ASSERT_EQ(from.m_Planes[0].m_BufSize, to.m_Planes[0].m_BufSize);
            std::memcpy(to.m_Planes[0].m_pBuf, from.m_Planes[0].m_pBuf, size_t(from.m_Planes[0].m_BufSize));
            // The DMA threads' part: the transfer is done.
            MxFrameTest::FakeHdChannel card(false);
            ASSERT_EQ(inf->m_pInpDmaData->m_Actions[size_t(field)]->Execute(0, &card, true), NURVO_OK);
        }
        for (const MxActionList& l : inf->Dec()->m_DecodeLists)
            MxRunActionList(inf, l);
        for (int field = 0; field < 2; field++)
        {
            EXPECT_EQ(inf->m_Wss[field].m_Type, 1) << field;
            EXPECT_EQ(inf->m_Wss[field].m_NumBits, 14) << field;
            EXPECT_EQ(inf->m_Wss[field].m_Data, w[field]) << field;
        }
        for (MxFrameImpl* x : outColl->Frames())
            x->Release();
        for (MxFrameImpl* x : inColl->Frames())
            x->Release();
    }
}

// The Line 21 bytes an output frame's graph draws into its DMA lines come back
// through an input frame's decode graph over the same lines (the card's
// loop done by a copy).
TEST(MxFrameEncodeGraph, Line21OfEachFieldSurvivesTheEncodeAndDecodeGraphs)
{
    auto dmaPlan = [](MxFrameImpl* f, std::vector<MxActionDma*>& actions) {
        actions.push_back(EncGraphVideoDma(f, 1, 2, 1, 0, false, true));
        actions.push_back(EncGraphVideoDma(f, 2, 2, 1, 0, false, true));
    };
    KyMxRowConfig c;
    c.m_Enable = true;
    c.m_AuxDataEnable = true;
    c.m_AuxData.m_Sdi.m_Line21.m_Enable = true;
    c.m_AuxData.m_Sdi.m_Line21.m_OutputMode = KY_MXOUTMODE_ENCODE;

    Rig out(false, true, 1, 2);
    out.m_pOutDma->m_DmaPlan = dmaPlan;
    auto outColl = out.Build(c, NURVO_VIDSTD_525I59_94, MX_FRAMEBUF_OUTPUT);
    MxFrameImpl* of = outColl->Frames()[0];

    Rig in(true, false, 1);
    in.m_pPre->m_DmaPlan = dmaPlan;
    // What the input stage's decode plan does for the WSS lines.
    in.m_pPre->m_DecodePlan = [](MxFrameImpl* f, std::vector<MxActionList>& lists) {
        for (int field = 0; field < 2; field++)
        {
            MxActionDma* dma = f->m_pInpDmaData->m_Actions[size_t(field)];
            auto* tf = new MxActionTf();
            tf->AttachInData(dma->Data());
            tf->AttachData(f->Dec()->m_Line21Bufs[field]);
            tf->ComputeTransforms(f);
            tf->AddPrerequisite(dma);
            auto* dec = new MxActionLine21Dec(f->m_Line21[field]);
            dec->AttachData(f->Dec()->m_Line21Bufs[field]);
            dec->AddPrerequisite(tf);
            lists.back().push_back(tf);
            lists.back().push_back(dec);
        }
    };
    auto inColl = in.Build(c, NURVO_VIDSTD_525I59_94, MX_FRAMEBUF_INPUT);
    MxFrameImpl* inf = inColl->Frames()[0];
    ASSERT_NE(inf->Dec()->m_Line21Bufs[0], nullptr);

    // Byte pairs of both fields, parity included.
    const int words[][2] = {{0x2C14, 0xC2C1}, {0x8080, 0x2C14}};
    for (const auto& w : words)
    {
        outColl->Init(1, KY_FRMSTATUS_OK);
        inColl->Init(1, KY_FRMSTATUS_OK);
        for (int field = 0; field < 2; field++)
        {
            of->m_Line21[field].m_Byte1 = w[field] & 0xFF;
            of->m_Line21[field].m_Byte2 = w[field] >> 8;
            of->m_Line21[field].m_Valid = true;
        }
        for (const MxActionList& l : of->Enc()->m_EncodeLists)
            ASSERT_EQ(MxRunActionList(of, l), NURVO_OK);
        for (int field = 0; field < 2; field++)
        {
            const KyMxVideoBuf& from = *static_cast<MxDataBufVideo*>(of->m_OutpDmaData[0]->m_Actions[size_t(field)]->Data())->m_pVideo;
            const KyMxVideoBuf& to = *static_cast<MxDataBufVideo*>(inf->m_pInpDmaData->m_Actions[size_t(field)]->Data())->m_pVideo;
            ASSERT_EQ(from.m_Planes[0].m_BufSize, to.m_Planes[0].m_BufSize);
            std::memcpy(to.m_Planes[0].m_pBuf, from.m_Planes[0].m_pBuf, size_t(from.m_Planes[0].m_BufSize));
            // The DMA threads' part: the transfer is done.
            MxFrameTest::FakeHdChannel card(false);
            ASSERT_EQ(inf->m_pInpDmaData->m_Actions[size_t(field)]->Execute(0, &card, true), NURVO_OK);
        }
        for (const MxActionList& l : inf->Dec()->m_DecodeLists)
            MxRunActionList(inf, l);
        for (int field = 0; field < 2; field++)
        {
            EXPECT_TRUE(inf->m_Line21[field].m_Valid) << field;
            EXPECT_EQ(inf->m_Line21[field].m_Byte1, w[field] & 0xFF) << field;
            EXPECT_EQ(inf->m_Line21[field].m_Byte2, w[field] >> 8) << field;
        }
        for (MxFrameImpl* x : outColl->Frames())
            x->Release();
        for (MxFrameImpl* x : inColl->Frames())
            x->Release();
    }
}

// Two-sample interleave: a chunk with an even first line, also a single
// line, gets links 2 and 3 (which carry the even picture lines) first.
TEST(MxFrameEncodeGraph, EvenFourKChunksTakeLinks2And3First)
{
    Rig rig(false, true, 1, 3);
    rig.m_pOutDma->m_DmaPlan = [](MxFrameImpl* f, std::vector<MxActionDma*>& actions) {
        for (int l = 0; l < 4; l++)
            actions.push_back(EncGraphVideoDma(f, 1, 2, 4, l, false, false, 32));
    };
    KyMxRowConfig c;
    c.m_Enable = true;
    c.m_VideoEnable = true;
    c.m_Video.m_PixelFormat = KY_PXFMT_UYVY422_8B;
    c.m_Video.m_StartLine1 = 2;
    c.m_Video.m_NumLines1 = 9;
    auto coll = rig.Build(c, NURVO_VIDSTD_2160P50, MX_FRAMEBUF_OUTPUT, 0);
    MxFrameImpl* f = coll->Frames()[0];
    std::vector<MxActionSplit4k*> splits;
    for (const MxActionList& l : f->Enc()->m_EncodeLists)
        for (MxAction* a : l)
            if (a->Type() == MX_ACTION_SPLIT4K)
                splits.push_back(static_cast<MxActionSplit4k*>(a));
    // Chunks of 8 over two workers: lines 2 to 9, and line 10 alone.
    ASSERT_EQ(splits.size(), 2u);
    for (MxActionSplit4k* s : splits)
    {
        SCOPED_TRACE(s->m_FirstLine);
        std::vector<int> links;
        for (MxDataBufVideo* b : s->m_Outputs)
            links.push_back(b->m_LinkIndex);
        EXPECT_EQ(links, (std::vector<int>{2, 3, 0, 1}));
    }
    EXPECT_EQ(splits[1]->m_FirstLine, 10);
    EXPECT_EQ(splits[1]->m_NumLines, 1);
}
