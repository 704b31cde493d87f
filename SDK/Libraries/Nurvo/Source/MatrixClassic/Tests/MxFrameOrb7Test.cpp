// Frame graphs on the emulated classic matrix card /dev/Orb7, with their DMA
// actions built by hand: output 5 feeds input 1.
#include "DefaultCards.h"
#include "EmulationFixture.h"
#include "HdChannelLoop.h"
#include "Matrix/HdChannelPcie.h"
#include "Matrix/MxDataBufAnc.h"
#include "Matrix/MxDataBufRawSdi.h"
#include "Matrix/MxDataBufVideo.h"
#include "MatrixClassic/MxActionAnc.h"
#include "MatrixClassic/MxActionDma.h"
#include "MatrixClassic/MxActionInit.h"
#include "MatrixClassic/MxActionLine21.h"
#include "MatrixClassic/MxActionWss.h"
#include "MatrixClassic/MxFrameDecData.h"
#include "MatrixClassic/MxFrameDmaData.h"
#include "MatrixClassic/MxFrameEncData.h"
#include "MatrixData/MxActionTf.h"
#include "MxFrameTestRig.h"
#include "PeerCheck.h"
#include "SdLineZvbi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace Zod1_0;
using MxFrameTest::Rig;

namespace {

class MxFrameOrb7Test : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        std::string cards = EmuControl::DefaultDescription();
        ASSERT_TRUE(ReplaceFirst(cards, "[sdi-matrix]\n", "[sdi-matrix]\nvideo-clock = 0.25\n"));
        WriteCards(cards);
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Orb7Serial));
        ASSERT_EQ(NURVO_OK, m_Input.Attach(m_Device.m_pDevice, 1, 0, -1, false));
        ASSERT_EQ(NURVO_OK, m_Output.Attach(m_Device.m_pDevice, 5, 4, 0, false));
    }
    // Both ports on a standard (IOSTD value and sub-value; the power-on
    // standard when value is -1), then running.
    void StartPorts(int value = -1, int subValue = -1, bool fractional = false)
    {
        constexpr int IOSTD = 1, FRACMODE = 14, TRUE_CODE = 18, FALSE_CODE = 19;
        if (value != -1)
        {
            for (HdChannelPcie* c : {&m_Output, &m_Input})
            {
                KyIoConfig std;
                std.m_Group = IOSTD;
                std.m_Value = value;
                std.m_SubValue = subValue;
                ASSERT_EQ(NURVO_OK, c->SetIoConfig(std));
            }
            KyIoConfig frac;
            frac.m_Group = FRACMODE;
            frac.m_Value = fractional ? TRUE_CODE : FALSE_CODE;
            ASSERT_EQ(NURVO_OK, m_Output.SetIoConfig(frac));
        }
        ASSERT_EQ(NURVO_OK, m_Output.Start(0, true, false, 0, 0, 0, false));
        ASSERT_EQ(NURVO_OK, m_Input.Start(0, true, false, 0, 0, 0, false));
    }
    void TearDown() override
    {
        m_Input.Stop();
        m_Output.Stop();
        m_Input.Detach();
        m_Output.Detach();
        EmulationFixture::TearDown();
    }

    KyDevice m_Device;
    HdChannelPcie m_Input{false};
    HdChannelPcie m_Output{true};
};

// A DMA action over raw lines 1 to 1125 of 1080i50 in 16-bit symbols.
MxActionDma* Orb7RawDma(MxFrameImpl* frame)
{
    auto* buf = new MxDataBufRawSdi();
    KyMxRawConfigSdi config;
    config.m_Format = KY_PXFMT_UYVY422_16B;
    config.m_NumLines = 1125;
    EXPECT_EQ(buf->InitDesc(config, frame->m_VidStdProps.m_FrameProps, 1), NURVO_OK);
    auto* dma = new MxActionDma();
    dma->AttachData(buf);
    buf->Release();
    KyFrameBufTrParsRaw pars(0, -1);
    pars.SetCommon(0, nullptr, 0, 128, 1, 1125);
    dma->AttachTrPars(pars);
    dma->m_LinkIndex = 0;
    return dma;
}

// A video DMA action over one active line of a field in 8-bit symbols,
// marked as the WSS or the Line 21 line.
MxActionDma* Orb7LineDma(MxFrameImpl* f, int field, int activeLine, bool wss)
{
    KyFrameBufTrParsVideo pars(field, 1, -1, 0);
    const int frameLine = f->m_VidStdProps.m_FrameProps.FieldVideoStartLine(field) + activeLine - 1;
    pars.SetCommon(0, nullptr, 0, 32, frameLine, 1);
    auto* buf = new MxDataBufVideo(field);
    EXPECT_EQ(buf->InitDesc(pars, f->m_VidStdProps), NURVO_OK);
    buf->m_LinkIndex = 0;
    buf->m_Wss = wss;
    buf->m_Line21 = !wss;
    auto* dma = new MxActionDma();
    dma->AttachData(buf);
    buf->Release();
    dma->AttachTrPars(pars);
    dma->m_LinkIndex = 0;
    return dma;
}

// A raw DMA action over one frame line in 16-bit symbols.
MxActionDma* Orb7RawLineDma(MxFrameImpl* f, int frameLine)
{
    auto* buf = new MxDataBufRawSdi();
    KyMxRawConfigSdi config;
    config.m_Format = KY_PXFMT_UYVY422_16B;
    config.m_StartLine = frameLine;
    config.m_NumLines = 1;
    EXPECT_EQ(buf->InitDesc(config, f->m_VidStdProps.m_FrameProps, 1), NURVO_OK);
    auto* dma = new MxActionDma();
    dma->AttachData(buf);
    buf->Release();
    KyFrameBufTrParsRaw pars(0, -1);
    pars.SetCommon(0, nullptr, 0, 128, frameLine, 1);
    dma->AttachTrPars(pars);
    dma->m_LinkIndex = 0;
    return dma;
}

// The 720 luma samples of the active area of a raw 16-bit line, upper 8 bits.
std::vector<uint8_t> ActiveLuma(const MxFramePropsSdi& props, const KyMxRawDataSdi& raw)
{
    const auto* symbols = reinterpret_cast<const uint16_t*>(raw.m_pBuf);
    const int active = props.LineNumSymbols() - props.LineNumSymbolsVideo();
    std::vector<uint8_t> luma(size_t(props.LineNumSymbolsVideo() / 2));
    for (size_t i = 0; i < luma.size(); i++)
        luma[i] = static_cast<uint8_t>(symbols[size_t(active) + 2 * i + 1] >> 2);
    return luma;
}

// WSS at 625i50 and Line 21 at 525i59.94: an output-only frame's graph
// encodes each field's record into its DMA line for port 5; port 1 reads the
// lines back raw (checked by libzvbi) and as video, whose decode graph fills
// the input frame's records.
TEST_F(MxFrameOrb7Test, WssAndLine21OfEachFieldCrossTheLoopedPorts)
{
    struct Case
    {
        const char* m_Name;
        int m_VidStd;
        bool m_Fractional;
        bool m_Wss;
        int m_ActiveLine;   // of each field
        // The libzvbi decoder: scanning, line, offset, service.
        int m_Scanning;
        int m_ZvbiLine;
        int m_Offset;
        unsigned m_Service;
        // Per frame, per field: 14-bit WSS words (bit 13 clear), or byte
        // pairs first | second << 8 with odd parity.
        int m_Words[3][2];
    };
    constexpr int SDSDI = 47;
#if defined(NURVO_HAVE_ZVBI)
    constexpr unsigned WssService = VBI_SLICED_WSS_625, CaptionService = VBI_SLICED_CAPTION_525;
#else
    constexpr unsigned WssService = 0, CaptionService = 0;
#endif
    const Case cases[] = {
        {"WSS 625i50", NURVO_VIDSTD_625I50, false, true, 1, 625, 23, 132, WssService,
         {{0x0008, 0x1FFF}, {0x1A5C, 0x0001}, {0x0000, 0x1555}}},
        {"Line 21 525i59.94", NURVO_VIDSTD_525I59_94, true, false, 2, 525, 21, 122, CaptionService,
         {{0x2C14, 0xC2C1}, {0x8080, 0x2C14}, {0x4F15, 0x80C1}}},
    };
    const bool zvbi = OptionalPeer(HaveZvbi(), "libzvbi (libzvbi-dev) to decode the lines the card carried");
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.m_Name);
        m_Input.Stop();
        m_Output.Stop();
        ASSERT_NO_FATAL_FAILURE(StartPorts(SDSDI, k.m_VidStd, k.m_Fractional));

        KyMxRowConfig c;
        c.m_Enable = true;
        c.m_AuxDataEnable = true;
        KyMxAuxObjConfig& item = k.m_Wss ? c.m_AuxData.m_Sdi.m_Wss : c.m_AuxData.m_Sdi.m_Line21;
        item.m_Enable = true;
        item.m_OutputMode = KY_MXOUTMODE_ENCODE;
        const bool wss = k.m_Wss;
        const int activeLine = k.m_ActiveLine;

        Rig out(false, true, 1, 2);
        out.m_pOutDma->m_DmaPlan = [wss, activeLine](MxFrameImpl* f, std::vector<MxActionDma*>& actions) {
            for (int field = 1; field <= 2; field++)
                actions.push_back(Orb7LineDma(f, field, activeLine, wss));
        };
        auto outColl = out.Build(c, k.m_VidStd, MX_FRAMEBUF_OUTPUT);
        MxFrameImpl* of = outColl->Frames()[0];
        ASSERT_NE(of->Enc(), nullptr);
        ASSERT_EQ(of->m_OutpDmaData.size(), 1u);
        const std::vector<MxActionDma*>& writes = of->m_OutpDmaData[0]->m_Actions;
        ASSERT_EQ(writes.size(), 2u);

        // Input: the two lines as video for the decode graph (actions 0
        // and 1), and raw (actions 2 and 3).
        Rig in(true, false, 1);
        in.m_pPre->m_DmaPlan = [wss, activeLine](MxFrameImpl* f, std::vector<MxActionDma*>& actions) {
            for (int field = 1; field <= 2; field++)
                actions.push_back(Orb7LineDma(f, field, activeLine, wss));
            for (int field = 1; field <= 2; field++)
                actions.push_back(Orb7RawLineDma(
                    f, f->m_VidStdProps.m_FrameProps.FieldVideoStartLine(field) + activeLine - 1));
        };
        in.m_pPre->m_DecodePlan = [wss](MxFrameImpl* f, std::vector<MxActionList>& lists) {
            for (int field = 0; field < 2; field++)
            {
                MxActionDma* dma = f->m_pInpDmaData->m_Actions[size_t(field)];
                MxDataBufVideo* line = wss ? f->Dec()->m_WssBufs[field] : f->Dec()->m_Line21Bufs[field];
                auto* tf = new MxActionTf();
                tf->AttachInData(dma->Data());
                tf->AttachData(line);
                tf->ComputeTransforms(f);
                tf->AddPrerequisite(dma);
                MxAction* dec = wss ? static_cast<MxAction*>(new MxActionWssDec(f->m_Wss[field]))
                                    : new MxActionLine21Dec(f->m_Line21[field]);
                dec->AttachData(line);
                dec->AddPrerequisite(tf);
                lists.back().push_back(tf);
                lists.back().push_back(dec);
            }
        };
        auto inColl = in.Build(c, k.m_VidStd, MX_FRAMEBUF_INPUT);
        MxFrameImpl* inf = inColl->Frames()[0];
        ASSERT_NE(inf->m_pInpDmaData, nullptr);
        const std::vector<MxActionDma*>& reads = inf->m_pInpDmaData->m_Actions;
        ASSERT_EQ(reads.size(), 4u);

#if defined(NURVO_HAVE_ZVBI)
        SdZvbi peer(k.m_Scanning, k.m_ZvbiLine, k.m_Offset, k.m_Service);
        ASSERT_NE(0u, peer.services);
#endif
        for (int frame = 0; frame < 3; frame++)
        {
            SCOPED_TRACE(frame);
            const int* words = k.m_Words[frame];
            outColl->Init(frame, KY_FRMSTATUS_OK);
            for (int field = 0; field < 2; field++)
            {
                if (wss)
                {
                    of->m_Wss[field].m_Type = 1;
                    of->m_Wss[field].m_Data = words[field];
                    of->m_Wss[field].m_NumBits = 14;
                }
                else
                {
                    of->m_Line21[field].m_Byte1 = words[field] & 0xFF;
                    of->m_Line21[field].m_Byte2 = words[field] >> 8;
                    of->m_Line21[field].m_Valid = true;
                }
            }
            for (const MxActionList& l : of->Enc()->m_EncodeLists)
                ASSERT_EQ(MxRunActionList(of, l), NURVO_OK);

            int64_t first = 0, last = 0;
            ASSERT_EQ(NURVO_OK, m_Output.WaitFrame(first, last));
            const int64_t written = first + 2;
            of->m_OutpDmaData[0]->SetDmaFrame(static_cast<int>(written));
            for (MxActionDma* w : writes)
            {
                ASSERT_TRUE(w->WaitPrerequisites());
                ASSERT_EQ(w->Execute(0, &m_Output, true), NURVO_OK);
            }

            const int64_t received = ReceivedAs(m_Output, m_Input, written);
            ASSERT_GE(received, 0);
            inColl->Init(frame, KY_FRMSTATUS_OK);
            inf->m_pInpDmaData->SetDmaFrame(static_cast<int>(received));
            for (MxActionDma* r : reads)
                ASSERT_EQ(r->Execute(0, &m_Input, true), NURVO_OK);
            for (const MxActionList& l : inf->Dec()->m_DecodeLists)
                ASSERT_EQ(MxRunActionList(inf, l), NURVO_OK);

            for (int field = 0; field < 2; field++)
            {
                SCOPED_TRACE(field);
                if (wss)
                {
                    EXPECT_EQ(inf->m_Wss[field].m_Type, 1);
                    EXPECT_EQ(inf->m_Wss[field].m_NumBits, 14);
                    EXPECT_EQ(inf->m_Wss[field].m_Data, words[field]);
                }
                else
                {
                    EXPECT_TRUE(inf->m_Line21[field].m_Valid);
                    EXPECT_EQ(inf->m_Line21[field].m_Byte1, words[field] & 0xFF);
                    EXPECT_EQ(inf->m_Line21[field].m_Byte2, words[field] >> 8);
                }
                const auto* raw = static_cast<MxDataBufRawSdi*>(reads[2 + size_t(field)]->Data());
                const std::vector<uint8_t> luma = ActiveLuma(inf->m_VidStdProps.m_FrameProps, *raw->m_pRaw);
                ASSERT_EQ(luma.size(), 720u);
                if (zvbi)
                {
#if defined(NURVO_HAVE_ZVBI)
                    // One decoder for both fields: the line's samples are
                    // what it slices.
                    uint8_t b[2];
                    ASSERT_TRUE(peer.Decode(luma, b));
                    const int got = wss ? b[0] | ((b[1] & 0x3F) << 8) : b[0] | (b[1] << 8);
                    EXPECT_EQ(got, words[field]);
#endif
                }
            }
            for (MxFrameImpl* x : outColl->Frames())
                x->Release();
            for (MxFrameImpl* x : inColl->Frames())
                x->Release();
        }
    }
}

TEST_F(MxFrameOrb7Test, BlankingFrameOfAnUnfedOutputArrivesAtTheLoopedInput)
{
    StartPorts();
    KyMxRowConfig row;
    row.m_Enable = true;
    // Output side: a frame whose raw DMA buffer nothing feeds.
    Rig out(false, true);
    out.m_pOutDma->m_DmaPlan = [](MxFrameImpl* f, std::vector<MxActionDma*>& actions) {
        actions.push_back(Orb7RawDma(f));
    };
    auto outColl = out.Build(row, NURVO_VIDSTD_1080I50, MX_FRAMEBUF_OUTPUT);
    MxFrameImpl* of = outColl->Frames()[0];
    ASSERT_EQ(of->m_OutpDmaData.size(), 1u);
    ASSERT_EQ(of->m_OutpDmaData[0]->m_Actions.size(), 1u);
    MxActionDma* write = of->m_OutpDmaData[0]->m_Actions[0];
    ASSERT_EQ(write->Data()->GetState(), MxDataBuf::STATE_MEMORY);
    MxActionList& encode = of->Enc()->m_EncodeLists[0];
    if (encode.empty())
    {
        auto* init = new MxActionInit();
        init->AttachData(write->Data());
        write->AddPrerequisite(init);
        encode.push_back(init);
    }
    ASSERT_EQ(encode.size(), 1u);
    EXPECT_EQ(encode[0]->Type(), MX_ACTION_INIT);

    // Input side: a frame reading the same lines.
    Rig in(true, false);
    in.m_pPre->m_DmaPlan = [](MxFrameImpl* f, std::vector<MxActionDma*>& actions) {
        actions.push_back(Orb7RawDma(f));
    };
    auto inColl = in.Build(row, NURVO_VIDSTD_1080I50, MX_FRAMEBUF_INPUT);
    MxFrameImpl* inf = inColl->Frames()[0];
    ASSERT_NE(inf->m_pInpDmaData, nullptr);
    MxActionDma* read = inf->m_pInpDmaData->m_Actions[0];

    int64_t first = 0, last = 0;
    for (int frame = 0; frame < 2; frame++)
    {
        outColl->Init(frame, KY_FRMSTATUS_OK);
        EXPECT_EQ(MxRunActionList(of, encode), NURVO_OK);
        ASSERT_EQ(NURVO_OK, m_Output.WaitFrame(first, last));
        const int64_t written = first + 2;
        of->m_OutpDmaData[0]->SetDmaFrame(static_cast<int>(written));
        ASSERT_TRUE(write->WaitPrerequisites());
        ASSERT_EQ(write->Execute(0, &m_Output, true), NURVO_OK);

        const int64_t received = ReceivedAs(m_Output, m_Input, written);
        ASSERT_GE(received, 0);
        inColl->Init(frame, KY_FRMSTATUS_OK);
        inf->m_pInpDmaData->SetDmaFrame(static_cast<int>(received));
        ASSERT_EQ(read->Execute(0, &m_Input, true), NURVO_OK);

        // Every symbol but the line CRCs, which the output computes.
        const KyMxRawDataSdi& sent = *static_cast<MxDataBufRawSdi*>(write->Data())->m_pRaw;
        const KyMxRawDataSdi& got = *static_cast<MxDataBufRawSdi*>(read->Data())->m_pRaw;
        const size_t stride = 5280 * 2;
        for (int l = 0; l < 1125; l++)
        {
            const unsigned char* a = sent.m_pBuf + l * stride;
            const unsigned char* b = got.m_pBuf + l * stride;
            ASSERT_EQ(std::memcmp(a, b, 24), 0) << "line " << l + 1;
            ASSERT_EQ(std::memcmp(a + 32, b + 32, stride - 32), 0) << "line " << l + 1;
        }
    }
}

TEST_F(MxFrameOrb7Test, AFailedAncReadLeavesAudioAndAuxInvalidAndTheFrameDelivered)
{
    StartPorts();
    KyMxRowConfig row;
    row.m_Enable = true;
    row.m_AudioEnable = true;
    row.m_AudioDefault.m_Enable = true;
    row.m_AuxDataEnable = true;
    row.m_AuxData.m_AllDefaults = true;
    Rig in(true, false);
    in.m_pPre->m_DmaPlan = [](MxFrameImpl* f, std::vector<MxActionDma*>& actions) {
        const auto areas = f->m_VidStdProps.VancProps(KY_PXFMT_UYVY422_16B);
        auto* buf = new MxDataBufAnc();
        EXPECT_EQ(buf->InitDesc(areas[0], 0), NURVO_OK);
        auto* dma = new MxActionDma();
        dma->AttachData(buf);
        buf->Release();
        KyFrameBufTrParsAnc2 pars(4, 0, false);
        pars.SetCommon(0, nullptr, 0, 128, buf->m_Buf.m_StartLine, buf->m_Buf.m_NumLines);
        dma->AttachTrPars(pars);
        dma->m_LinkIndex = 0;
        actions.push_back(dma);
    };
    in.m_pPre->m_DecodePlan = [](MxFrameImpl* f, std::vector<MxActionList>& lists) {
        MxActionDma* dma = f->m_pInpDmaData->m_Actions[0];
        auto* dec = new MxActionAncDec(f);
        dec->AttachData(dma->Data());
        dec->AddPrerequisite(dma);
        auto* post = new MxActionAudioPostProc();
        post->AddPrerequisite(dec);
        lists[0].push_back(dec);
        lists[0].push_back(post);
    };
    auto coll = in.Build(row, NURVO_VIDSTD_1080I50, MX_FRAMEBUF_INPUT);
    MxFrameImpl* f = coll->Frames()[0];
    ASSERT_NE(f->Dec(), nullptr);
    ASSERT_EQ(f->Dec()->m_DecodeLists[0].size(), 2u);
    MxActionDma* dma = f->m_pInpDmaData->m_Actions[0];

    coll->Init(5, KY_FRMSTATUS_OK);
    // The frame the input is filling now is outside the readable window.
    int64_t current = 0;
    ASSERT_EQ(NURVO_OK, m_Input.GetCurFrame(current));
    f->m_pInpDmaData->SetDmaFrame(static_cast<int>(current));
    EXPECT_GE(dma->Execute(0, &m_Input, true), 4096);
    EXPECT_EQ(static_cast<MxDataBufAnc*>(dma->Data())->GetNumSymbols(), 0);
    EXPECT_EQ(MxRunActionList(f, f->Dec()->m_DecodeLists[0]), NURVO_OK);
    EXPECT_FALSE(f->m_AudioValid);
    EXPECT_FALSE(f->m_AuxDataValid);
    EXPECT_EQ(f->m_Status, KY_FRMSTATUS_OK);
    EXPECT_EQ(f->m_FrameNo, 5);
}

} // namespace
