// DMA, ancillary decode and audio post-processing actions on a frame.
#include "Matrix/MxDataBufAnc.h"
#include "Matrix/MxDataBufAudio.h"
#include "MatrixClassic/MxActionAnc.h"
#include "MatrixClassic/MxActionDma.h"
#include "MatrixClassic/MxFrameCommonData.h"
#include "MxFakeHdChannel.h"
#include "MxFrameTestRig.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Zod1_0;
using MxFrameTest::FakeHdChannel;
using MxFrameTest::Rig;

namespace {

// Runs the DMA, ancillary and audio actions by hand on frames built by a test rig, with
// FakeHdChannel in place of a device. Data passes from action to action through a shared
// MxDataBufAnc: a DMA or an encode sets its symbol count, and a decode then reads it into the
// frame. Results show in three places that the tests keep apart: the answer of Execute, the stored
// Result, and the validity flags of the frame. Actions and ancillary buffers are reference
// counted, so the tests create them with new and end with Release.
KyMxRowConfig ActionsTestRow()
{
    KyMxRowConfig c;
    c.m_Enable = true;
    c.m_AudioEnable = true;
    c.m_AudioDefault.m_Enable = true;
    // Mode 0 shifts PCM samples left by four bits; the audio services test relies on it when it
    // expects 0x10 to come out as 0x100.
    c.m_AudioDefault.m_Mode = 0;
    c.m_AuxDataEnable = true;
    c.m_AuxData.m_AllDefaults = true;
    return c;
}

// Holds one initialized input frame. The rig is declared before the collection built from it, so
// it is destroyed after it; m_pFrame points into the collection and must not be used beyond it.
struct ActionsRig
{
    explicit ActionsRig(int vidStd = NURVO_VIDSTD_1080I50) : m_Rig(true, false)
    {
        m_pColl = m_Rig.Build(ActionsTestRow(), vidStd, MX_FRAMEBUF_INPUT);
        // Puts the frame into its state for a new frame time. The failure test finds the audio and
        // auxiliary flags set and the status OK because of this call.
        m_pColl->Init(0, KY_FRMSTATUS_OK);
        m_pFrame = m_pColl->Frames()[0];
    }
    // A VANC buffer of the frame with memory.
    MxDataBufAnc* NewVanc()
    {
        const auto areas = m_pFrame->m_VidStdProps.VancProps(KY_PXFMT_UYVY422_16B);
        auto* buf = new MxDataBufAnc();
        // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function that returns
        // void. The caller owns the returned buffer and has to release it.
        EXPECT_EQ(buf->InitDesc(areas[0], 0), NURVO_OK);
        EXPECT_EQ(buf->AllocMinSize(m_pFrame), NURVO_OK);
        return buf;
    }
    Rig m_Rig;
    std::unique_ptr<MxFrameCollection> m_pColl;
    MxFrameImpl* m_pFrame;
};

} // namespace

TEST(MxFrameActions, DmaOfAnAudioBufferFailsWithoutTouchingTheChannel)
{
    ActionsRig rig;
    FakeHdChannel channel(false);
    auto* dma = new MxActionDma();
    dma->AttachData(rig.m_pFrame->Common()->m_AudioBufs[0]);
    dma->AttachTrPars(KyFrameBufTrParsRaw(0, -1));
    EXPECT_EQ(dma->DataType(), 3);
    // The last argument says whether the input of the action is valid. Here it is, so the refusal
    // comes from the kind of data attached.
    EXPECT_EQ(dma->Execute(0, &channel, true), NURVO_E_NOT_SUPPORTED);
    EXPECT_EQ(channel.m_Calls, 0);
    // A failed action is done all the same. The failed-read test below needs this kind of
    // behaviour, as its decode runs after a DMA that failed.
    EXPECT_TRUE(dma->IsDone());
    // Invalid input: a failure, and still done.
    dma->Clear();
    // The same audio buffer now gives another code: invalid input takes precedence over the
    // unsupported data type.
    EXPECT_EQ(dma->Execute(0, &channel, false), NURVO_E_INTERNAL);
    EXPECT_TRUE(dma->IsDone());
    // The frame loop leaves DMA actions alone.
    EXPECT_EQ(dma->Execute(rig.m_pFrame, true), NURVO_E_NOT_IMPLEMENTED);
    dma->Release();
}

TEST(MxFrameActions, AncReadSetsTheSymbolCountFromTheSizeAndDataFormat)
{
    ActionsRig rig;
    struct Case { int dataFormat; NURVO_RESULT answer; int symbols; };
    // The byte count is the sum of both sizes the channel reports, 1000 + 200 = 1200. Formats 64
    // and 256 pack ten bits per symbol, 1200 * 8 / 10 = 960; format 128 takes two bytes per
    // symbol, giving 600; format 32 takes one, giving 1200.
    const Case cases[] = {
        {64, NURVO_OK, 960},      // 10-bit: 1200 bytes hold 960 symbols
        {256, NURVO_OK, 960},
        {128, NURVO_OK, 600},
        {32, NURVO_OK, 1200},
        {64, NURVO_E_DEVICE, 0},  // a failed read leaves nothing
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.dataFormat);
        FakeHdChannel channel(false);
        channel.m_Answer = k.answer;
        channel.m_AncBufSize = 1000;
        channel.m_AncExtraSize = 200;
        MxDataBufAnc* buf = rig.NewVanc();
        // A count left over from before. The failing case must bring it down to 0, which would
        // prove nothing if the count started there.
        buf->SetNumSymbols(100);
        auto* dma = new MxActionDma();
        dma->AttachData(buf);
        KyFrameBufTrParsAnc2 pars(4, 0, false);
        pars.m_DataFormat = k.dataFormat;
        dma->AttachTrPars(pars);
        // Init writes the frame number into the attached parameters, and SetDmaFrame can still
        // change it afterwards, up to the transfer.
        ASSERT_EQ(dma->Init(12), NURVO_OK);
        EXPECT_EQ(dma->TrPars()->m_Frame, 12);
        dma->SetDmaFrame(13);
        EXPECT_EQ(dma->TrPars()->m_Frame, 13);
        EXPECT_EQ(dma->Execute(0, &channel, true), k.answer);
        EXPECT_EQ(buf->GetNumSymbols(), k.symbols);
        dma->Release();
        // Releasing the action does not use up the test's own reference to the buffer, so both are
        // released.
        buf->Release();
    }
    // Without memory the parameters cannot be set up.
    auto* bare = new MxDataBufAnc();
    auto* dma = new MxActionDma();
    dma->AttachData(bare);
    EXPECT_EQ(dma->Init(0), NURVO_E_INVALID_BUF);
    dma->Release();
    bare->Release();
}

TEST(MxFrameActions, FailedAncReadMarksAudioAndAuxInvalidAndTheFrameGoesOn)
{
    ActionsRig rig;
    FakeHdChannel channel(false);
    channel.m_Answer = NURVO_E_DEVICE;
    MxDataBufAnc* buf = rig.NewVanc();
    auto* dma = new MxActionDma();
    dma->AttachData(buf);
    KyFrameBufTrParsAnc2 pars(4, 0, false);
    pars.m_DataFormat = 128;
    dma->AttachTrPars(pars);
    auto* dec = new MxActionAncDec(rig.m_pFrame);
    dec->AttachData(buf);
    // The prerequisites chain the DMA, the decode and the post-processing, which lets the failure
    // of the first reach the others.
    dec->AddPrerequisite(dma);
    auto* post = new MxActionAudioPostProc();
    post->AddPrerequisite(dec);
    // The DMA stays out of the list, because the frame loop does not execute DMA actions. It is
    // run separately below, before the list.
    MxActionList list{dec, post};
    EXPECT_TRUE(rig.m_pFrame->m_AudioValid);
    EXPECT_TRUE(rig.m_pFrame->m_AuxDataValid);
    EXPECT_EQ(dma->Execute(0, &channel, true), NURVO_E_DEVICE);
    EXPECT_EQ(buf->GetNumSymbols(), 0);
    // The decode answers success: the frame is still delivered.
    EXPECT_EQ(MxRunActionList(rig.m_pFrame, list), NURVO_OK);
    // Result keeps the failure that the answer of the list hides. Code that wants to know whether
    // the decode worked has to look here or at the flags of the frame.
    EXPECT_EQ(dec->Result(), NURVO_E_INVALID_BUF);
    EXPECT_FALSE(rig.m_pFrame->m_AudioValid);
    EXPECT_FALSE(rig.m_pFrame->m_AuxDataValid);
    EXPECT_EQ(rig.m_pFrame->m_Status, KY_FRMSTATUS_OK);
    // The post-processing finishes although its prerequisite failed, so nothing is left waiting.
    EXPECT_TRUE(post->IsDone());
    // The buffer registered a read of all its lines.
    ASSERT_FALSE(buf->Requests().empty());
    EXPECT_EQ(buf->Requests()[0].m_Mode, MX_ACCESS_READ);
    EXPECT_EQ(buf->Requests()[0].m_NumLines, -1);
    // The list holds plain pointers and releases nothing itself.
    for (MxAction* a : list)
        a->Release();
    dma->Release();
    buf->Release();
}

TEST(MxFrameActions, AncDecodeOfAnEmptyAreaSucceeds)
{
    ActionsRig rig;
    MxDataBufAnc* buf = rig.NewVanc();
    // The same count as after a failed read, but without a failed prerequisite: an area with no
    // symbols is a valid empty input, not an error.
    buf->SetNumSymbols(0);
    auto* dec = new MxActionAncDec(rig.m_pFrame);
    dec->AttachData(buf);
    EXPECT_EQ(dec->Execute(rig.m_pFrame, true), NURVO_OK);
    EXPECT_TRUE(dec->IsDone());
    dec->Release();
    buf->Release();
}

// Mode 0 takes PCM and drops the rest, mode 2 does the reverse, and mode 1 passes samples through
// unchanged. Taking a sample shifts it left by four bits, so 0x0FFFFFF0 becomes 0xFFFFFF00 and the
// top four bits of 0xF0000000 fall out, leaving 0. Dropping sets the sample count to 0 and leaves
// the memory as it was.
TEST(MxFrameActions, AudioModesConvertOrDropTheSamples)
{
    struct Case { int mode; bool nonPcm; uint32_t in; uint32_t out; int count; };
    const Case cases[] = {
        {0, false, 0xF0000000u, 0u, 1},
        {0, false, 0x10u, 0x100u, 1},
        {0, false, 0x0FFFFFF0u, 0xFFFFFF00u, 1},
        {0, true, 0x10u, 0x10u, 0},
        {1, true, 0x1234567Fu, 0x1234567Fu, 1},
        {2, false, 0x10u, 0x10u, 0},
        {2, true, 0x10u, 0x100u, 1},
    };
    for (const Case& k : cases)
    {
        // Samples are stored as signed int; the cases are written unsigned and compared after a
        // cast back, so that the top bit causes no trouble.
        int sample = static_cast<int>(k.in);
        KyMxAudioChannel ch;
        ch.m_pSamples = &sample;
        ch.m_MaxNumSamples = ch.m_NumSamples = 1;
        ch.m_Status.m_Valid = k.nonPcm;
        ch.m_Status.SetPcmAudio(!k.nonPcm);
        MxActionAudioPostProc::ApplyMode(ch, k.mode);
        EXPECT_EQ(ch.m_NumSamples, k.count) << k.mode << " " << k.nonPcm;
        EXPECT_EQ(static_cast<uint32_t>(sample), k.out) << k.mode << " " << k.nonPcm;
    }
}

// The 192 bits start at sample 5, so the last one sits in sample 196 and the frame needs at least
// 197 samples. The first size, 196, misses by one; 197 just fits; 300 leaves samples over.
TEST(MxFrameActions, ChannelStatusCompletesOnlyWith192BitsInTheFrame)
{
    // A block start at sample 5; bit n of the block carried in sample 5 + n.
    for (int samples : {5 + 191, 5 + 192, 300})
    {
        SCOPED_TRACE(samples);
        std::vector<int> words(size_t(samples), 0);
        // Bit 0x8 marks the sample where a block starts, and bit 0x40000000 carries one channel
        // status bit per sample.
        words[5] |= 0x8;
        for (int n = 0; n < 192 && 5 + n < samples; n++)
            if (n % 3 == 0)
                words[size_t(5 + n)] |= 0x40000000;
        KyMxAudioChannel ch;
        ch.m_pSamples = words.data();
        ch.m_MaxNumSamples = ch.m_NumSamples = samples;
        // Starts at -1 so that a 5 afterwards shows the call found the block start. It is reported
        // even when the block is cut off by the end of the frame.
        int s = -1;
        MxActionAudioPostProc::CollectChannelStatus(ch, false, s);
        EXPECT_EQ(ch.m_Status.m_Valid, samples >= 5 + 192);
        EXPECT_EQ(s, 5);
        if (ch.m_Status.m_Valid)
        {
            // The first bit of the block lands in the top bit of its byte: bits 0, 3 and 6 give
            // 0x80 + 0x10 + 0x02 = 0x92, while the opposite order would give 0x49.
            EXPECT_EQ(ch.m_Status.m_Data[0], 0x92);    // bits 0, 3, 6
            EXPECT_EQ(ch.m_Status.m_Data[1], 0x49);    // bits 9, 12, 15
        }
        // HD: the partner channel of a pair starts where this one did.
        std::vector<int> partner(size_t(samples), 0);
        KyMxAudioChannel ch2;
        ch2.m_pSamples = partner.data();
        ch2.m_MaxNumSamples = ch2.m_NumSamples = samples;
        MxActionAudioPostProc::CollectChannelStatus(ch2, true, s);
        EXPECT_EQ(ch2.m_Status.m_Valid, samples >= 5 + 192);
    }
}

TEST(MxFrameActions, AudioServicesGroupTheChannelsThatReceivedSamples)
{
    ActionsRig rig;
    MxFrameImpl* f = rig.m_pFrame;
    std::vector<MxDataBufAudio*>& bufs = f->Common()->m_AudioBufs;
    ASSERT_EQ(bufs.size(), 16u);
    // Channels 0-3 received samples, 4 and 5 did not, 6 and 7 did.
    for (size_t i = 0; i < 8; i++)
    {
        KyMxAudioChannel& ch = *bufs[i]->m_pChannel;
        ASSERT_NE(ch.m_pSamples, nullptr);
        ch.m_Valid = i < 4 || i >= 6;
        // 48000 samples a second over 25 frames a second make 1920 per frame.
        ch.m_NumSamples = ch.m_Valid ? 1920 : 0;
        for (int s = 0; s < ch.m_NumSamples; s++)
            ch.m_pSamples[s] = 0x10;
    }
    auto* post = new MxActionAudioPostProc();
    EXPECT_EQ(post->Execute(f, true), NURVO_OK);
    const auto& svc = f->m_Audio.m_Services;
    // No status, no control packet: PCM pairs of 24 bits at 48 kHz.
    EXPECT_TRUE(svc[0].m_Valid);
    EXPECT_EQ(svc[0].m_Channels, (std::vector<int>{0, 1}));
    // Counts the samples of both channels, 2 * 1920 = 3840.
    EXPECT_EQ(svc[0].m_NumSamples, 3840);
    EXPECT_EQ(svc[0].m_Type, 2);
    EXPECT_EQ(svc[0].m_PcmNumBits, 24);
    EXPECT_EQ(svc[0].m_SampleRate, 48000);
    EXPECT_EQ(svc[1].m_Channels, (std::vector<int>{2, 3}));
    EXPECT_EQ(bufs[4]->m_pChannel->m_ServiceIndex, -1);
    EXPECT_EQ(bufs[5]->m_pChannel->m_ServiceIndex, -1);
    // Services are not numbered without gaps: the pairs before this one took 0 and 1, yet channels
    // 6 and 7 land in service 4.
    EXPECT_EQ(svc[4].m_Channels, (std::vector<int>{6, 7}));
    EXPECT_EQ(bufs[7]->m_pChannel->m_ServiceIndex, 4);
    // Mode 0 left-aligned the samples.
    EXPECT_EQ(bufs[0]->m_pChannel->m_pSamples[0], 0x100);

    // Invalid input: audio marked invalid, success answered.
    post->Clear();
    EXPECT_EQ(post->Execute(f, false), NURVO_OK);
    EXPECT_EQ(post->Result(), NURVO_E_INVALID_BUF);
    EXPECT_FALSE(f->m_AudioValid);
    post->Release();
}

TEST(MxFrameActions, APacketAddedToAnOutputFrameIsEncodedAndDecodedIntoAnInputFrame)
{
    KyMxRowConfig c = ActionsTestRow();
    c.m_AuxData.m_Sdi.m_AncPackets.m_Enable = true;
    // AncAddPacket needs this mode; a row set to copy its packets answers NURVO_E_CONFIG.
    c.m_AuxData.m_Sdi.m_AncPackets.m_OutputMode = KY_MXOUTMODE_ENCODE;
    struct Case { int vidStd; KyMxPixelFormat format; int stream; };
    const Case cases[] = {
        {NURVO_VIDSTD_1080I50, KY_PXFMT_YUV422P2_16B, 2},
        {NURVO_VIDSTD_625I50, KY_PXFMT_UYVY422_16B, -1},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.vidStd);
        // Declared before the collections, so both rigs outlive the frames built from them.
        Rig outRig(false, true), inRig(true, false);
        auto outColl = outRig.Build(c, k.vidStd, MX_FRAMEBUF_OUTPUT);
        auto inColl = inRig.Build(c, k.vidStd, MX_FRAMEBUF_INPUT);
        outColl->Init(3, KY_FRMSTATUS_OK);
        inColl->Init(3, KY_FRMSTATUS_OK);
        MxFrameImpl* of = outColl->Frames()[0];
        MxFrameImpl* inf = inColl->Frames()[0];

        const auto areas = of->m_VidStdProps.VancProps(k.format);
        ASSERT_FALSE(areas.empty());
        auto* buf = new MxDataBufAnc();
        ASSERT_EQ(buf->InitDesc(areas[0], 0), NURVO_OK);
        ASSERT_EQ(buf->AllocMinSize(of), NURVO_OK);
        uint16_t udw[3] = {0x111, 0x122, 0x133};
        KyMxAncPacket p;
        p.m_Did = 0x51;
        p.m_SdidOrDbn = 0x05;
        p.m_Dc = 3;
        p.m_pUdw = udw;
        // The line has to lie within the area the buffer covers, or the packet would not be part
        // of what this buffer carries.
        p.m_Line = buf->m_Buf.m_StartLine + 2;
        ASSERT_EQ(of->AncAddPacket(p, 4, k.stream, 0), NURVO_OK);

        auto* enc = new MxActionAncEnc(of);
        enc->AttachData(buf);
        EXPECT_EQ(enc->Execute(of, true), NURVO_OK);
        EXPECT_GT(buf->GetNumSymbols(), 0);
        auto* dec = new MxActionAncDec(inf);
        // The buffer the encoder filled goes straight to the decoder, in place of a cable and two
        // DMA transfers. The decoder relies on the symbol count the encoder left in it.
        dec->AttachData(buf);
        EXPECT_EQ(dec->Execute(inf, true), NURVO_OK);
        EXPECT_EQ(dec->Result(), NURVO_OK);
        KyMxAncPacket found[2];
        // Goes in as the room in found and comes back as the number of packets found.
        int num = 2;
        ASSERT_EQ(inf->AncGetPacket(0x51, 0x05, found, num, 4, -1, 0, -1, -1), NURVO_OK);
        ASSERT_EQ(num, 1);
        EXPECT_EQ(found[0].m_Line, p.m_Line);
        ASSERT_EQ(found[0].m_Dc, 3);
        // Only the low eight bits are compared, since the upper two of a ten-bit ancillary word
        // carry parity.
        EXPECT_EQ(found[0].m_pUdw[2] & 0xFF, 0x33);
        // Invalid input to the encoder: a failure kept, success answered.
        enc->Clear();
        EXPECT_EQ(enc->Execute(of, false), NURVO_OK);
        EXPECT_EQ(enc->Result(), NURVO_E_INTERNAL);
        enc->Release();
        dec->Release();
        buf->Release();
    }
}
