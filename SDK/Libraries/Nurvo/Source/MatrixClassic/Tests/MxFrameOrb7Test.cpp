// Frame graphs on the emulated classic matrix card /dev/Orb7, with their DMA
// actions built by hand: output 5 feeds input 1.
#include "DefaultCards.h"
#include "EmulationFixture.h"
#include "HdChannelLoop.h"
#include "Matrix/HdChannelPcie.h"
#include "Matrix/MxDataBufAnc.h"
#include "Matrix/MxDataBufRawSdi.h"
#include "MatrixClassic/MxActionAnc.h"
#include "MatrixClassic/MxActionDma.h"
#include "MatrixClassic/MxActionInit.h"
#include "MatrixClassic/MxFrameDecData.h"
#include "MatrixClassic/MxFrameDmaData.h"
#include "MatrixClassic/MxFrameEncData.h"
#include "MxFrameTestRig.h"

#include <gtest/gtest.h>

#include <cstring>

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

TEST_F(MxFrameOrb7Test, BlankingFrameOfAnUnfedOutputArrivesAtTheLoopedInput)
{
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
