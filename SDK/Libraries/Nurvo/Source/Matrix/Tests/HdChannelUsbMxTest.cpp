// The USB matrix channel at channel level on the emulated USB HD-SDI device
// (its type lies in the USB matrix range): slots chosen by SetNextFrame,
// time stamps paced by the frame period, and the raw ancillary layout.
#include "Core/EmuDefaultCards.h"
#include "Device/IDevice.h"
#include "EmulationFixture.h"
#include "Hal/IKyHal.h"
#include "HdUsbTestFrame.h"
#include "Matrix/HdChannelUsbMx.h"
#include "Matrix/HdUsbConvert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace {
constexpr int64_t MxYul2Serial = 4700352000056;
} // namespace

class HdChannelUsbMxTest : public EmulationFixture
{
protected:
    void TearDown() override
    {
        m_Channel.reset();
        m_Device.Detach();
        EmulationFixture::TearDown();
    }

    void UseFrame(const char* ioStd, int vidStd, const std::vector<uint16_t>& frame, const char* clock = "ideal")
    {
        std::string card = EmuDefaultYulHdCard();
        ASSERT_TRUE(ReplaceFirst(card, "io-config = IOSTD HDSDI 1080I50", std::string("io-config = IOSTD ") + ioStd));
        card += "sdi-input-std = " + std::to_string(vidStd) + "\nvideo-clock = " + clock + "\nsdi-input = input.raw\n";
        WriteCards(card);
        std::ofstream(PathOf("input.raw"), std::ios::binary)
            .write(reinterpret_cast<const char*>(frame.data()), static_cast<long>(2 * frame.size()));
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(MxYul2Serial));
        KyVideoStandard standard;
        standard.m_VidStd = vidStd;
        m_Props = MxFramePropsSdi(standard);
        m_Channel.reset(new HdChannelUsbMx(m_Props));
        ASSERT_EQ(NURVO_OK, m_Channel->Attach(m_Device.m_pDevice, 1, 0, -1, false));
    }

    // Runs the engine's cycle until the frame counter reaches the frame:
    // the next slot set before each frame, the five-value wait.
    void RunTo(int64_t target, std::vector<int64_t>& ends, std::vector<int64_t>& starts,
               std::vector<int64_t>* frames = nullptr)
    {
        int64_t counter = 0;
        m_Channel->GetCurFrame(counter);
        for (int tries = 0; counter < target && tries < 400; tries++)
        {
            ASSERT_EQ(NURVO_OK, m_Channel->SetNextFrame(counter + 1));
            int64_t index = -1, start = 0, end = 0, frame = counter + 1;
            int status = 0;
            if (m_Channel->WaitFrame(index, start, end, frame, status) != NURVO_OK)
                continue;
            EXPECT_EQ(2, status);
            EXPECT_TRUE(index >= 0 && index < 8) << index;
            if (frame > counter)
            {
                starts.push_back(start);
                ends.push_back(end);
                if (frames != nullptr)
                    frames->push_back(frame);
            }
            counter = frame;
        }
    }

    KyDevice m_Device;
    MxFramePropsSdi m_Props;
    std::unique_ptr<HdChannelUsbMx> m_Channel;
};

// Start refuses auto-advance; each frame's end is no later than its start
// plus P x 1.00002 (P = 2,160,000 at 25 Hz), and the first frame of a pass
// is stamped 270,000 counts before the clock.
TEST_F(HdChannelUsbMxTest, TimeStampsPacedByTheFramePeriod)
{
    const MxFramePropsSdi props = HdUsbTestProps(NURVO_VIDSTD_1080I50);
    UseFrame("HDSDI 1080I50", NURVO_VIDSTD_1080I50, HdUsbTestFrame(props, 21));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_Channel->Start(0, true, false, 0, 0, 0, false));
    EXPECT_FALSE(m_Channel->IsStarted());
    int64_t first = 0, last = 0;
    EXPECT_EQ(NURVO_E_NOT_IMPLEMENTED, m_Channel->WaitFrame(first, last));
    EXPECT_EQ(NURVO_E_NOT_IMPLEMENTED, m_Channel->RepeatFrame());
    int64_t modeFrame = 0;
    ASSERT_EQ(NURVO_OK, m_Channel->SetRxMode(0x10003, modeFrame));
    ASSERT_EQ(NURVO_OK, m_Channel->Start(0, false, false, 0, 0, 0, false));
    EXPECT_EQ(2160000, m_Channel->FramePeriod());
    std::vector<int64_t> starts, ends;
    RunTo(1, ends, starts);
    ASSERT_EQ(1u, ends.size());
    uint64_t now = 0;
    ASSERT_EQ(NURVO_OK, m_Channel->Device()->GetKyHal()->GetRefClkCnt(now));
    EXPECT_GE(static_cast<int64_t>(now) - ends[0], HdChannelUsbMx::GAP_STAMP_TICKS);
    RunTo(5, ends, starts);
    ASSERT_GE(ends.size(), 4u);
    for (size_t i = 1; i < ends.size(); i++)
        EXPECT_LE(ends[i], starts[i] + 2160000LL * 1000020 / 1000000) << i;
    ASSERT_EQ(NURVO_OK, m_Channel->Stop());
}

// On a card clock at half speed the frames come every 2P of the reference
// clock: no end lies beyond its start plus P x 1.00002, and a frame starts
// where the one before it ended.
TEST_F(HdChannelUsbMxTest, SlowedCardClockClampsEveryFrameToThePeriod)
{
    const MxFramePropsSdi props = HdUsbTestProps(NURVO_VIDSTD_1080I50);
    UseFrame("HDSDI 1080I50", NURVO_VIDSTD_1080I50, HdUsbTestFrame(props, 24), "0.5");
    ASSERT_EQ(NURVO_OK, m_Channel->Start(0, false, false, 0, 0, 0, false));
    std::vector<int64_t> starts, ends;
    RunTo(1, ends, starts);
    ASSERT_EQ(1u, ends.size());
    uint64_t now = 0;
    ASSERT_EQ(NURVO_OK, m_Channel->Device()->GetKyHal()->GetRefClkCnt(now));
    EXPECT_GE(static_cast<int64_t>(now) - ends[0], HdChannelUsbMx::GAP_STAMP_TICKS);
    // One frame at a time; a frame that follows the one seen before starts
    // where that one ended.
    std::vector<int64_t> frames = {1};
    for (int64_t frame = 2; frame <= 6; frame++)
        RunTo(frame, ends, starts, &frames);
    ASSERT_GE(ends.size(), 4u);
    int followers = 0;
    // The reader's own pace decides where a pass starts, so an end is held
    // to its bound rather than to the bound exactly.
    for (size_t i = 1; i < ends.size(); i++)
    {
        EXPECT_LE(ends[i], starts[i] + 2160000LL * 1000020 / 1000000) << i;
        if (frames[i] == frames[i - 1] + 1)
        {
            EXPECT_EQ(ends[i - 1], starts[i]) << i;
            followers++;
        }
    }
    EXPECT_GT(followers, 0);
    ASSERT_EQ(NURVO_OK, m_Channel->Stop());
}

// The raw ancillary layout of HD HANC and VANC: per stream, C padded with
// 0x200 and Y with 0x040 up to the longer stream, four 0x3FF end words;
// wrong streams and formats are refused. The reads go to one frame: on a
// card clock at a tenth, the device's ring keeps it for ten times as long
// as at real time, so that a test kept from a processor for a while still
// finds it there.
TEST_F(HdChannelUsbMxTest, RawAncillaryLayout)
{
    const MxFramePropsSdi props = HdUsbTestProps(NURVO_VIDSTD_1080I50);
    const std::vector<uint16_t> frame = HdUsbTestFrame(props, 22);
    UseFrame("HDSDI 1080I50", NURVO_VIDSTD_1080I50, frame, "0.1");
    ASSERT_EQ(NURVO_OK, m_Channel->Start(0, false, false, 0, 0, 0, false));
    std::vector<int64_t> starts, ends;
    RunTo(2, ends, starts);
    int64_t counter = 0;
    m_Channel->GetCurFrame(counter);
    ASSERT_GE(counter, 2);
    const int64_t done = counter - 1;

    std::vector<uint8_t> c(1 << 16), y(1 << 16);
    KyFrameBufTrParsAnc2 hanc(2, 1, true);
    // The first buffer holds stream A (luma), the second stream B (chroma).
    hanc.SetCommon(done, y.data(), static_cast<int>(y.size()), 128, 21, 1);
    hanc.m_pAux = c.data();
    hanc.m_ExtraSize = static_cast<int>(c.size());
    ASSERT_EQ(NURVO_OK, m_Channel->AncRead(hanc, 200));
    // Line 21: chroma 3 + 21 % 5 + 7 = 11 words, luma 12.
    const int cWords = 11, yWords = 12;
    const int words = 8 + yWords + 4 + 4;
    EXPECT_EQ(2 * words, hanc.m_BufSize);
    auto word = [](const std::vector<uint8_t>& b, int i) { return b[2 * size_t(i)] | b[2 * size_t(i) + 1] << 8; };
    const int ls = props.LineNumSymbols();
    const uint16_t* line = &frame[static_cast<size_t>(20) * ls];
    const int hs = props.m_NumSymbolsEav;
    for (int i = 0; i < yWords; i++)
        EXPECT_EQ(line[hs + 1 + 2 * i], word(y, 8 + i)) << i;
    for (int i = 0; i < cWords; i++)
        EXPECT_EQ(line[hs + 2 * i], word(c, 8 + i)) << i;
    EXPECT_EQ(0x200, word(c, 8 + cWords));
    EXPECT_EQ(0x100, word(c, 6));
    EXPECT_EQ(0x3FF, word(c, 0));
    EXPECT_EQ(0x3FF, word(y, 8 + yWords));
    for (int i = words - 4; i < words; i++)
        EXPECT_EQ(0x3FF, word(c, i));

    KyFrameBufTrParsAnc2 vanc(4, 0, true);
    vanc.SetCommon(done, y.data(), static_cast<int>(y.size()), 128, 3, 1);
    vanc.m_pAux = c.data();
    vanc.m_ExtraSize = static_cast<int>(c.size());
    ASSERT_EQ(NURVO_OK, m_Channel->AncRead(vanc, 200));
    const int a = props.LineNumSymbolsVideo();
    EXPECT_EQ(a, vanc.m_BufSize);
    const uint16_t* vline = &frame[static_cast<size_t>(2) * ls + (ls - a)];
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(vline[2 * i], word(c, i)) << i;
    EXPECT_EQ(0x200, word(c, 16));
    EXPECT_EQ(0x040, word(y, 0));

    // Refusals: HD without the second buffer's format, HANC on stream 0,
    // a line range beyond the frame.
    KyFrameBufTrParsAnc2 plain(2, 1, false);
    plain.SetCommon(done, c.data(), static_cast<int>(c.size()), 128, 14, 1);
    EXPECT_EQ(NURVO_E_INVALID_BUF, m_Channel->AncRead(plain, 200));
    KyFrameBufTrParsAnc2 stream0(2, 0, true);
    stream0.SetCommon(done, c.data(), static_cast<int>(c.size()), 128, 14, 1);
    stream0.m_pAux = y.data();
    stream0.m_ExtraSize = static_cast<int>(c.size());
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_Channel->AncRead(stream0, 200));
    KyFrameBufTrParsAnc2 beyond(2, 1, true);
    beyond.SetCommon(done, c.data(), static_cast<int>(c.size()), 128, 1120, 10);
    beyond.m_pAux = y.data();
    beyond.m_ExtraSize = static_cast<int>(c.size());
    EXPECT_EQ(NURVO_E_INVALID_ARG, m_Channel->AncRead(beyond, 200));
    KyFrameBufTrParsAnc2 mismatch(2, 1, true);
    mismatch.SetCommon(done, c.data(), 4096, 128, 14, 1);
    mismatch.m_pAux = y.data();
    mismatch.m_ExtraSize = 2048;
    EXPECT_EQ(NURVO_E_INTERNAL, m_Channel->AncRead(mismatch, 200));

    // The sizes asked: both buffers with the alternative format.
    int size = 0, extra = 0;
    KyFrameBufTrParsAnc2 query(2, 1, true);
    query.SetCommon(done, nullptr, 0, 128, 1, 10);
    ASSERT_EQ(NURVO_OK, m_Channel->GetReqDmaSize(query, size, extra));
    EXPECT_EQ(HdUsbTransferBytes((10 * (ls - a) + 8) / 2, 128), size);
    EXPECT_EQ(size, extra);

    // Mode 2 frames are no video for the engine.
    int64_t modeFrame = 0;
    ASSERT_EQ(NURVO_OK, m_Channel->SetRxMode(0x10002, modeFrame));
    RunTo(modeFrame + 1, ends, starts);
    std::vector<uint8_t> video(1 << 23);
    KyFrameBufTrParsVideo read(1, 1, -1, 0);
    read.SetCommon(modeFrame, video.data(), static_cast<int>(video.size()), 64, 21, 10);
    EXPECT_EQ(NURVO_E_UNSUP_FORMAT, m_Channel->ReadVideo(read, 200));
    ASSERT_EQ(NURVO_OK, m_Channel->Stop());
}

// SD frames keep their HANC in stream A; SD HANC wants stream 1; a line
// range outside the frame is refused before the line table is read.
TEST_F(HdChannelUsbMxTest, SdHancOnStreamZeroIsRefused)
{
    const MxFramePropsSdi props = HdUsbTestProps(NURVO_VIDSTD_625I50);
    const std::vector<uint16_t> frame = HdUsbTestFrame(props, 23);
    UseFrame("SDI 625I50", NURVO_VIDSTD_625I50, frame);
    ASSERT_EQ(NURVO_OK, m_Channel->Start(0, false, false, 0, 0, 0, false));
    std::vector<int64_t> starts, ends;
    RunTo(2, ends, starts);
    int64_t counter = 0;
    m_Channel->GetCurFrame(counter);
    std::vector<uint8_t> buffer(1 << 16);
    KyFrameBufTrParsAnc2 hanc(2, 0, false);
    hanc.SetCommon(counter - 1, buffer.data(), static_cast<int>(buffer.size()), 128, 7, 1);
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_Channel->AncRead(hanc, 200));
    hanc.m_Stream = 1;
    ASSERT_EQ(NURVO_OK, m_Channel->AncRead(hanc, 200));
    // Line 7: EAV, the 12 words of its packet, SAV, the end words.
    EXPECT_EQ(2 * (4 + 12 + 4 + 4), hanc.m_BufSize);
    const uint16_t* line = &frame[static_cast<size_t>(6) * props.LineNumSymbols()];
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(line[4 + i], buffer[2 * size_t(4 + i)] | buffer[2 * size_t(4 + i) + 1] << 8) << i;
    const struct
    {
        int m_Start, m_Lines;
    } outside[] = {{0, 1}, {625, 2}, {626, 1}, {1, 1200}, {1, -2}};
    for (const auto& range : outside)
    {
        hanc.SetCommon(counter - 1, buffer.data(), static_cast<int>(buffer.size()), 128, range.m_Start, range.m_Lines);
        EXPECT_EQ(NURVO_E_INVALID_ARG, m_Channel->AncRead(hanc, 200)) << range.m_Start << " " << range.m_Lines;
    }
    ASSERT_EQ(NURVO_OK, m_Channel->Stop());
}
