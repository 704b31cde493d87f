// Input rows of the memoryless matrix process on the inputs of the emulated
// /dev/KyPcie4: pictures, packets and time stamps of looped files in every
// pixel format and as raw lines, 4K on four links and on one, the statuses
// of frames that could not be received and the recovery after them, the
// ring of zero-copy rows, and the format-event thread's waits.
#include "MatrixMemoryless/MxPreProcessMemless.h"

#include "MxMemlessRowRig.h"
#include "PeerCheck.h"
#include "PeerProgram.h"
#include "Starvation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int64_t Period50 = 20000000;   // ns

class MxPreProcessMemlessTest : public MemlessInputFixture
{
protected:
    void TearDown() override
    {
        m_Public.Stop();
        m_Public.Reset();
        m_Process.reset();
        MemlessInputFixture::TearDown();
    }

    MxPortImpl PortOf(const std::vector<int>& ports, int code, int linkStd)
    {
        KyMxPort port(&m_Device, ports[0]);
        for (size_t i = 1; i < ports.size(); ++i)
            EXPECT_EQ(NURVO_OK, port.AddPhysicalPort(&m_Device, ports[i], 0, 0));
        EXPECT_EQ(NURVO_OK, port.SetVideoStandard(KyVideoStandard{code, 0}, linkStd));
        return *port.m_pImpl;
    }
    // A recording process of that many rows with a callback that does
    // nothing.
    MemlessRecordingProcess& Process(int rows)
    {
        m_Process.reset(new MemlessRecordingProcess(rows));
        EXPECT_EQ(NURVO_OK, m_Process->AddMatrixCbFunc([](KyMxData*, void*) {}, nullptr));
        return *m_Process;
    }
    void Row(int row, const std::vector<int>& ports, int code, int linkStd, const KyMxRowConfig& config)
    {
        ASSERT_EQ(NURVO_OK, m_Process->AttachRowToInput(row, PortOf(ports, code, linkStd)));
        ASSERT_EQ(NURVO_OK, m_Process->SetRowConfig(row, config));
    }
    // The receive block of the port counted no loss or line error. (A frame
    // it dropped for want of room shows as a gap in the row's numbers, which
    // the tests check; one dropped after the last frame the row took before
    // its stop is no fault of the row.)
    void ExpectCleanInput(int port)
    {
        EmuControl::KySdiRxCounters counters;
        ASSERT_TRUE(EmuControl::GetKySdiRxCounters(KyPcie4Path, port, counters));
        EXPECT_GT(counters.m_Frames, 0u);
        EXPECT_EQ(0u, counters.m_Lost);
        EXPECT_EQ(0u, counters.m_TimingErrors);
        EXPECT_EQ(0u, counters.m_LineNumberErrors);
        EXPECT_EQ(0u, counters.m_CrcErrors);
    }

    // V210 pictures against the file's frames.
    static MemlessCheck V210Check(std::shared_ptr<std::vector<std::vector<uint8_t>>> expected)
    {
        return [expected](KyMxFrame& frame, int index) {
            if (index < 0 || static_cast<size_t>(index) >= expected->size())
                return false;
            const std::vector<uint8_t>& want = (*expected)[static_cast<size_t>(index)];
            const KyMxVideoBuf& video = frame.m_Video[0];
            if (video.m_PixelFormat != KY_PXFMT_V210 || video.m_Height <= 0)
                return false;
            const size_t stride = want.size() / static_cast<size_t>(video.m_Height);
            if (static_cast<size_t>(video.m_Planes[0].m_Stride) < stride)
                return false;
            for (int y = 0; y < video.m_Height; ++y)
                if (std::memcmp(MemlessLine(video, 0, y), want.data() + stride * static_cast<size_t>(y), stride) != 0)
                    return false;
            return true;
        };
    }
    // The check of a 1080-line picture in the format against the expected
    // bytes of the frame index (UYVY422_8B: each byte within 1).
    static MemlessCheck FormatCheck(KyMxPixelFormat format,
                                    const std::shared_ptr<std::vector<std::vector<uint8_t>>>& expected)
    {
        return [expected, format](KyMxFrame& frame, int index) {
            if (index < 0 || static_cast<size_t>(index) >= expected->size())
                return false;
            const KyMxVideoBuf& video = frame.m_Video[0];
            if (video.m_PixelFormat != format || video.m_Width != 1920 || video.m_Height != 1080)
                return false;
            const uint8_t* want = (*expected)[static_cast<size_t>(index)].data();
            const int planes = format == KY_PXFMT_YUV422P_16B ? 3 : 1;
            for (int plane = 0; plane < planes; ++plane)
            {
                const size_t line = format == KY_PXFMT_V210          ? 5120
                                    : format == KY_PXFMT_YUV422P_16B ? (plane == 0 ? 3840 : 1920)
                                    : format == KY_PXFMT_UYVY422_10B ? 4800
                                                                     : 3840;
                for (int y = 0; y < video.m_Height; ++y, want += line)
                {
                    const uint8_t* got = MemlessLine(video, plane, y);
                    if (format == KY_PXFMT_UYVY422_8B ? !BytesWithin(got, want, line, 1)
                                                      : std::memcmp(got, want, line) != 0)
                        return false;
                }
            }
            return true;
        };
    }
    // One 1080p50 row a format on the ports from firstPort on, each playing
    // the file of fileFrames frames; every row's pictures are expected(format,
    // the frame's index), its frames one after the other, its input clean.
    void RunFormatRows(const std::string& file, int firstPort, const std::vector<KyMxPixelFormat>& formats,
                       int fileFrames, const std::function<std::vector<uint8_t>(KyMxPixelFormat, size_t)>& expected)
    {
        const int rows = static_cast<int>(formats.size());
        MemlessRecordingProcess& process = Process(rows);
        for (int row = 0; row < rows; ++row)
        {
            const KyMxPixelFormat format = formats[static_cast<size_t>(row)];
            auto pictures = std::make_shared<std::vector<std::vector<uint8_t>>>();
            for (int i = 0; i < fileFrames; ++i)
                pictures->push_back(expected(format, static_cast<size_t>(i)));
            SetInput(firstPort + row, file, "3GSDI 1080P50");
            process.SetCheck(row, FormatCheck(format, pictures));
            Row(row, {firstPort + row}, NURVO_VIDSTD_1080P50, -1, MemlessVideoRow(format));
        }
        ASSERT_EQ(NURVO_OK, process.Start());
        for (int row = 0; row < rows; ++row)
            ASSERT_TRUE(process.WaitFor(row, 8));
        ASSERT_EQ(NURVO_OK, process.Stop());
        for (int row = 0; row < rows; ++row)
        {
            SCOPED_TRACE("row " + std::to_string(row));
            const std::vector<MemlessSeen> frames = process.Delivered(row);
            ExpectConsecutive(frames, 0, frames.size(), fileFrames);
            ExpectCleanInput(firstPort + row);
        }
    }
    // Frames delivered one after the other: consecutive numbers, the file's
    // frames in order, time stamps a period apart, every one good.
    static void ExpectConsecutive(const std::vector<MemlessSeen>& frames, size_t from, size_t to, int fileFrames,
                                  bool packets = true)
    {
        ExpectInOrder(frames, from, to, fileFrames, packets);
        EXPECT_EQ("", FirstGap(frames, from, to));
    }
    // What holds however late the host was: every frame good, the numbers
    // growing, the file's frames following them.
    static void ExpectInOrder(const std::vector<MemlessSeen>& frames, size_t from, size_t to, int fileFrames,
                              bool packets = true)
    {
        for (size_t i = from; i < to && i < frames.size(); ++i)
        {
            SCOPED_TRACE("frame " + std::to_string(i));
            const MemlessSeen& f = frames[i];
            EXPECT_EQ(KY_FRMSTATUS_OK, f.m_Status);
            EXPECT_TRUE(f.m_PictureOk);
            if (i == from)
                continue;
            const int64_t step = f.m_FrameNo - frames[i - 1].m_FrameNo;
            EXPECT_GE(step, 1);
            if (packets && step >= 1)
            {
                EXPECT_EQ((frames[i - 1].m_Index + step) % fileFrames, f.m_Index);
            }
        }
    }
    // The first place where the numbers do not step by one or the time
    // stamps not by a period (a frame dropped while the host was late);
    // empty when there is none.
    static std::string FirstGap(const std::vector<MemlessSeen>& frames, size_t from, size_t to)
    {
        for (size_t i = from + 1; i < to && i < frames.size(); ++i)
        {
            const int64_t step = frames[i].m_FrameNo - frames[i - 1].m_FrameNo;
            const int64_t time = frames[i].m_Time - frames[i - 1].m_Time;
            if (step != 1 || time != Period50)
                return "frame " + std::to_string(i) + ": number +" + std::to_string(step) + ", time stamp +" +
                       std::to_string(time / 1000000) + " ms";
        }
        return "";
    }

    // A file of count synthetic pictures of the standard with the test
    // packets, playing on input 1; their V210 pictures.
    std::shared_ptr<std::vector<std::vector<uint8_t>>> V210Input(const std::string& name, const MxVidStdPropsSdi& props,
                                                                  int count, const std::string& ioStd)
    {
        const std::vector<Yuv422p10Picture> pictures = Pictures(props, count);
        WriteInput(name, props, pictures, MemlessTestPackets);
        auto expected = std::make_shared<std::vector<std::vector<uint8_t>>>();
        for (const Yuv422p10Picture& p : pictures)
            expected->push_back(MemlessV210(p));
        SetInput(1, name, ioStd);
        return expected;
    }
    // A collector of the callbacks' frames; it outlives the processes, which
    // TearDown stops also when an assertion ends the test.
    MemlessCollector& Callbacks(int rows)
    {
        m_Callbacks.reset(new MemlessCollector(rows));
        return *m_Callbacks;
    }

    std::unique_ptr<MemlessCollector> m_Callbacks;
    KyMxProcess m_Public;
    std::unique_ptr<MemlessRecordingProcess> m_Process;
};

// Through the public process on a quarter-speed clock and on the ideal one:
// the row's frames reach the callbacks in order with the file's pictures
// and packets and the time stamps of their numbers (a callback too late for
// a frame sees it skipped).
class MxPreProcessMemlessPublic : public MxPreProcessMemlessTest, public ::testing::WithParamInterface<double>
{
};

TEST_P(MxPreProcessMemlessPublic, TheInputRowOfThePublicProcess)
{
    UseCard(GetParam() > 0 ? MemlessClock(GetParam()) : "ideal");
    const MxVidStdPropsSdi props = MemlessProps(NURVO_VIDSTD_1080P50);
    const auto expected = V210Input("in.sdi", props, 8, "3GSDI 1080P50");

    MemlessCollector& seen = Callbacks(1);
    seen.SetCheck(0, V210Check(expected));
    KyMxPort port(&m_Device, 1);
    ASSERT_EQ(NURVO_OK, port.SetVideoStandard(KyVideoStandard{NURVO_VIDSTD_1080P50, 0}, -1));
    ASSERT_EQ(NURVO_OK, m_Public.AttachRowToInput(0, port));
    ASSERT_EQ(NURVO_OK, m_Public.SetRowConfig(0, MemlessVideoRow(KY_PXFMT_V210)));
    ASSERT_EQ(NURVO_OK, m_Public.AddMatrixCbFunc(MemlessCollector::Callback, &seen));
    ASSERT_EQ(NURVO_OK, m_Public.SetThreadScheduling(MemlessTestScheduling()));
    ASSERT_EQ(NURVO_OK, m_Public.Start());
    ASSERT_TRUE(seen.WaitFor(30));
    seen.Freeze();
    ASSERT_EQ(NURVO_OK, m_Public.Stop());

    const std::vector<MemlessSeen> frames = seen.Row(0);
    for (size_t i = 0; i < frames.size(); ++i)
    {
        SCOPED_TRACE("callback " + std::to_string(i));
        const MemlessSeen& f = frames[i];
        EXPECT_EQ(KY_FRMSTATUS_OK, f.m_Status);
        EXPECT_TRUE(f.m_PictureOk);
        EXPECT_EQ(f.m_CbFrame, f.m_FrameNo);
        ASSERT_EQ(3u, f.m_Packets.size());
        const std::vector<SdiAncPacket> want = MemlessTestPackets(f.m_Index);
        std::map<int, int> dids;
        for (const SdiAncPacket& p : f.m_Packets)
        {
            ++dids[p.m_Did];
            EXPECT_EQ(12, p.m_Line);
            const SdiAncPacket& w = p.m_Did == 0x51 ? want[2] : want[p.m_Words[2] == want[0].m_Words[2] ? 0 : 1];
            EXPECT_EQ(w.m_Sdid, p.m_Sdid);
            EXPECT_EQ(w.m_Words, p.m_Words);
        }
        EXPECT_EQ(2, dids[0x50]);
        EXPECT_EQ(1, dids[0x51]);
        if (i == 0)
            continue;
        const int64_t step = f.m_FrameNo - frames[i - 1].m_FrameNo;
        EXPECT_GE(step, 1);
        EXPECT_EQ(step - 1, f.m_NumSkipped);
        EXPECT_EQ((frames[i - 1].m_Index + step) % 8, f.m_Index);
        EXPECT_EQ(Period50 * step, f.m_Time - frames[i - 1].m_Time);
    }
    ExpectCleanInput(1);
}

INSTANTIATE_TEST_SUITE_P(Clocks, MxPreProcessMemlessPublic, ::testing::Values(0.25, 0.0));

// What the stage delivers on an eighth-speed clock: every frame of the
// looped file, at each stream alignment; after a stop the row starts again.
class MxPreProcessMemlessAligned : public MxPreProcessMemlessTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(MxPreProcessMemlessAligned, EveryFrameOfALoopedFile)
{
    UseCard(MemlessClock(0.125), GetParam());
    const MxVidStdPropsSdi props = MemlessProps(NURVO_VIDSTD_1080P50);
    const auto expected = V210Input("in.sdi", props, 8, "3GSDI 1080P50");

    MemlessRecordingProcess& process = Process(1);
    process.SetCheck(0, V210Check(expected));
    Row(0, {1}, NURVO_VIDSTD_1080P50, -1, MemlessVideoRow(KY_PXFMT_V210));
    for (int run = 0; run < (GetParam() == 128 ? 2 : 1); ++run)
    {
        SCOPED_TRACE("run " + std::to_string(run));
        const size_t before = process.NumDelivered(0);
        ASSERT_EQ(NURVO_OK, process.Start());
        ASSERT_TRUE(process.WaitFor(0, before + 12));
        ASSERT_EQ(NURVO_OK, process.Stop());
        const std::vector<MemlessSeen> frames = process.Delivered(0);
        EXPECT_EQ(0, frames[before].m_FrameNo);
        ExpectConsecutive(frames, before, frames.size(), 8);
    }
    ExpectCleanInput(1);
}

INSTANTIATE_TEST_SUITE_P(Alignments, MxPreProcessMemlessAligned, ::testing::Values(128, 256, 32));


// 4K from files of two frames: four 3G links into ports 1-4 (two-sample
// interleave and square division) and one 12G link into port 1; every
// frame, its 3840 x 2160 V210 picture the file's, on a tenth of the frame
// clock (200 frames at a quarter are a benchmark).
TEST_F(MxPreProcessMemlessTest, FourKOnFourLinksAndOnOne)
{
    UseCard(MemlessClock(0.1));
    struct Case
    {
        std::vector<int> m_Ports;
        int m_LinkStd;
        const char* m_IoStd;
    };
    const Case cases[] = {
        {{1, 2, 3, 4}, NURVO_VIDLNK_4K_SMPTE425, "3GSDI 1080P50"},
        {{1, 2, 3, 4}, NURVO_VIDLNK_4K_SMPTE425B, "3GSDI 1080P50"},
        {{1}, NURVO_VIDLNK_4K_SMPTE2082, "12GSDI 2160P50"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("link standard " + std::to_string(c.m_LinkStd));
        const MxVidStdPropsSdi props = MemlessProps(NURVO_VIDSTD_2160P50, c.m_LinkStd);
        const auto expected = V210Input("uhd" + std::to_string(c.m_LinkStd) + ".sdi", props, 2, c.m_IoStd);

        MemlessRecordingProcess& process = Process(1);
        process.SetCheck(0, V210Check(expected));
        Row(0, c.m_Ports, NURVO_VIDSTD_2160P50, c.m_LinkStd, MemlessVideoRow(KY_PXFMT_V210));
        ASSERT_EQ(NURVO_OK, process.Start());
        ASSERT_TRUE(process.WaitFor(0, 6));
        ASSERT_EQ(NURVO_OK, process.Stop());
        const std::vector<MemlessSeen> frames = process.Delivered(0);
        ExpectConsecutive(frames, 0, frames.size(), 2);
        EXPECT_EQ(268435456, process.Stage(0)->Channel().NumFramesToDmaBufferSize(
                                 5, 2250 * process.Stage(0)->Channel().GetLineProps().m_LineSize + 16));
        ExpectCleanInput(1);
        m_Process.reset();
    }
}

// The statuses of frames the row cannot receive: without a signal one
// frame a period says so; another standard on the line says that; with the
// right file again the frames are good within three periods.
TEST_F(MxPreProcessMemlessTest, NoSignalWrongStandardAndBack)
{
    UseCard(MemlessClock(0.25));
    const MxVidStdPropsSdi props = MemlessProps(NURVO_VIDSTD_1080P50);
    const MxVidStdPropsSdi interlaced = MemlessProps(NURVO_VIDSTD_1080I50);
    WriteInput("i50.sdi", interlaced, Pictures(interlaced, 1));
    const auto expected = V210Input("in.sdi", props, 4, "3GSDI 1080P50");
    const auto is = [](KyMxFrameStatus status) {
        return [status](const MemlessSeen& f) { return f.m_Status == status; };
    };
    // Statuses, pictures and order hold on every run. No gap in the numbers
    // and time stamps, one frame a period while there is no signal and the
    // recovery within three periods need a host that keeps up: the receive
    // block drops a frame for want of room once the stage is a ring behind
    // (five frames, 400 ms at the quarter-speed clock). A run whose threads
    // waited more than a quarter of that, 100 ms, for a processor within any
    // stretch of the ring's length is starved and is run again, twice at
    // most.
    constexpr int64_t RingNs = 5 * 4 * Period50;
    const ::testing::AssertionResult timing = MeetsTimingUnlessStarved(3, RingNs / 4, [&](TimingRun& run) {
        SetInput(1, "in.sdi", "3GSDI 1080P50");
        MemlessRecordingProcess& process = Process(1);
        process.SetCheck(0, V210Check(expected));
        Row(0, {1}, NURVO_VIDSTD_1080P50, -1, MemlessVideoRow(KY_PXFMT_V210));
        ASSERT_EQ(NURVO_OK, process.Start());
        ASSERT_GE(process.WaitUntil(0, is(KY_FRMSTATUS_OK)), 0);

        SetInput(1, "", "");
        const int lost = process.WaitUntil(0, is(KY_FRMSTATUS_NO_SIGNAL), process.NumDelivered(0));
        ASSERT_GE(lost, 0);
        ASSERT_TRUE(process.WaitFor(0, static_cast<size_t>(lost) + 55));
        SetInput(1, "i50.sdi", "HDSDI 1080I50");
        const int wrong = process.WaitUntil(0, is(KY_FRMSTATUS_WRONG_VIDSTD), process.NumDelivered(0));
        ASSERT_GE(wrong, 0);
        ASSERT_TRUE(process.WaitFor(0, static_cast<size_t>(wrong) + 5));
        SetInput(1, "in.sdi", "3GSDI 1080P50");
        const int back = process.WaitUntil(0, is(KY_FRMSTATUS_OK), static_cast<size_t>(wrong));
        ASSERT_GE(back, 0);
        ASSERT_TRUE(process.WaitFor(0, static_cast<size_t>(back) + 5));
        run.End();
        ASSERT_EQ(NURVO_OK, process.Stop());

        const std::vector<MemlessSeen> frames = process.Delivered(0);
        // Numbers and time stamps only grow.
        for (size_t i = 1; i < frames.size(); ++i)
        {
            SCOPED_TRACE("frame " + std::to_string(i));
            EXPECT_LT(frames[i - 1].m_FrameNo, frames[i].m_FrameNo);
            EXPECT_GT(frames[i].m_Time - frames[i - 1].m_Time, 0);
        }
        ExpectInOrder(frames, static_cast<size_t>(back), frames.size(), 4);

        // One frame a period while there is no signal: 50 in a second of
        // card time.
        int inSecond = 0;
        for (size_t i = static_cast<size_t>(lost); i < frames.size(); ++i)
            if (frames[i].m_Status == KY_FRMSTATUS_NO_SIGNAL &&
                frames[i].m_Time - frames[static_cast<size_t>(lost)].m_Time < 1000000000)
                ++inSecond;
        int lastWrong = back - 1;
        while (lastWrong > wrong && frames[static_cast<size_t>(lastWrong)].m_Status != KY_FRMSTATUS_WRONG_VIDSTD)
            --lastWrong;
        const int64_t recovery = frames[static_cast<size_t>(back)].m_Time - frames[static_cast<size_t>(lastWrong)].m_Time;
        // Numbers grow one by one throughout, the time stamps a period apart.
        const std::string gap = FirstGap(frames, 0, frames.size());
        run.m_Met = inSecond >= 49 && inSecond <= 51 && recovery <= 3 * Period50 && gap.empty();
        run.m_Figure = std::to_string(inSecond) + " frames without a signal in a second, good again " +
                       std::to_string(recovery / 1000000) + " ms after the last of the other standard, " +
                       (gap.empty() ? std::string("no gap") : "a gap at " + gap);
    }, RingNs);
    EXPECT_TRUE(timing);
}

// A corrupt header marker or half a frame spoils that frame only: sync is
// back at the next header and no later frame is lost. A lost frame shows
// in the callbacks' skipped count.
TEST_F(MxPreProcessMemlessTest, FaultsSpoilOnlyTheirFrame)
{
    UseCard(MemlessClock(0.125));
    const MxVidStdPropsSdi props = MemlessProps(NURVO_VIDSTD_1080P50);
    const auto expected = V210Input("in.sdi", props, 8, "3GSDI 1080P50");

    MemlessRecordingProcess& process = Process(1);
    MemlessCollector& callbacks = Callbacks(1);
    ASSERT_EQ(NURVO_OK, process.AddMatrixCbFunc(MemlessCollector::Callback, &callbacks));
    process.SetCheck(0, V210Check(expected));
    Row(0, {1}, NURVO_VIDSTD_1080P50, -1, MemlessVideoRow(KY_PXFMT_V210));
    ASSERT_EQ(NURVO_OK, process.Start());
    ASSERT_TRUE(process.WaitFor(0, 5));
    const auto bad = [](const MemlessSeen& f) { return f.m_Status != KY_FRMSTATUS_OK; };
    for (EmuControl::KySdiFault fault : {EmuControl::KySdiFault::CorruptMarker, EmuControl::KySdiFault::HalfFrame})
    {
        SCOPED_TRACE(static_cast<int>(fault));
        const size_t before = process.NumDelivered(0);
        ASSERT_TRUE(EmuControl::InjectKySdiFault(KyPcie4Path, 1, fault));
        const int spoilt = process.WaitUntil(0, bad, before);
        ASSERT_GE(spoilt, 1);
        ASSERT_TRUE(process.WaitFor(0, static_cast<size_t>(spoilt) + 6));
        const std::vector<MemlessSeen> frames = process.Delivered(0);
        const MemlessSeen& prior = frames[static_cast<size_t>(spoilt) - 1];
        const MemlessSeen& spoiltFrame = frames[static_cast<size_t>(spoilt)];
        EXPECT_EQ(prior.m_FrameNo + 1, spoiltFrame.m_FrameNo);
        // The next frame is the file's frame after the spoilt one.
        const MemlessSeen& next = frames[static_cast<size_t>(spoilt) + 1];
        EXPECT_EQ(spoiltFrame.m_FrameNo + 1, next.m_FrameNo);
        EXPECT_EQ((prior.m_Index + 2) % 8, next.m_Index);
        EXPECT_EQ(2 * Period50, next.m_Time - prior.m_Time);
        ExpectConsecutive(frames, static_cast<size_t>(spoilt) + 1, frames.size(), 8);
    }

    const size_t before = process.NumDelivered(0);
    ASSERT_TRUE(EmuControl::InjectKySdiFault(KyPcie4Path, 1, EmuControl::KySdiFault::LostFrame));
    ASSERT_TRUE(process.WaitFor(0, before + 8));
    ASSERT_TRUE(callbacks.WaitFor(callbacks.Row(0).size() + 4));
    ASSERT_EQ(NURVO_OK, process.Stop());
    int skipped = 0;
    for (const MemlessSeen& f : callbacks.Row(0))
        skipped += f.m_NumSkipped;
    EXPECT_GE(skipped, 1);
    const std::vector<MemlessSeen> frames = process.Delivered(0);
    ExpectConsecutive(frames, frames.size() - 4, frames.size(), 8);
    EmuControl::KySdiRxCounters counters;
    ASSERT_TRUE(EmuControl::GetKySdiRxCounters(KyPcie4Path, 1, counters));
    EXPECT_EQ(1u, counters.m_Lost);
}

// Inputs 2-4 in one run, one row each: the same file as YUV422P_16B and
// UYVY422_10B (the 10-bit samples) and UYVY422_8B (each within 1 of the
// sample's upper 8 bits).
TEST_F(MxPreProcessMemlessTest, PixelFormatsOnInputsTwoToFour)
{
    UseCard(MemlessClock(0.25));
    const MxVidStdPropsSdi props = MemlessProps(NURVO_VIDSTD_1080P50);
    const std::vector<Yuv422p10Picture> pictures = Pictures(props, 4);
    WriteInput("in.sdi", props, pictures, MemlessTestPackets);
    // Each plane's lines one after the other, as the row should hold them.
    RunFormatRows("in.sdi", 2, {KY_PXFMT_YUV422P_16B, KY_PXFMT_UYVY422_10B, KY_PXFMT_UYVY422_8B}, 4,
                  [&](KyMxPixelFormat format, size_t i) {
                      return format == KY_PXFMT_YUV422P_16B   ? Planes16Of(pictures[i])
                             : format == KY_PXFMT_UYVY422_10B ? Uyvy10Of(pictures[i])
                                                              : Uyvy8Of(pictures[i]);
                  });
}

// Raw rows: every line of the file bit-exact, and a row of lines 10 to 29
// exactly those (the sanitized build sees any write beyond its buffer).
TEST_F(MxPreProcessMemlessTest, RawRowsReturnTheFilesLines)
{
    UseCard(MemlessClock(0.25));
    const MxVidStdPropsSdi props = MemlessProps(NURVO_VIDSTD_1080P50);
    WriteInput("in.sdi", props, Pictures(props, 3), MemlessTestPackets);
    auto file = std::make_shared<EmuSdiCodedFile>();
    {
        std::FILE* f = std::fopen(PathOf("in.sdi").c_str(), "rb");
        ASSERT_NE(nullptr, f);
        std::vector<uint8_t> bytes;
        uint8_t chunk[1 << 16];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof(chunk), f)) > 0)
            bytes.insert(bytes.end(), chunk, chunk + got);
        std::fclose(f);
        std::string error;
        ASSERT_TRUE(file->Parse(bytes.data(), bytes.size(), m_AlignmentBytes, error)) << error;
    }
    for (int port = 2; port <= 3; ++port)
        SetInput(port, "in.sdi", "3GSDI 1080P50");
    MemlessRecordingProcess& process = Process(2);
    struct Range
    {
        int m_Start;
        int m_Count;
    };
    const Range ranges[2] = {{1, -1}, {10, 20}};
    auto seenFrame = std::make_shared<std::vector<int>>(2, -1);
    for (int row = 0; row < 2; ++row)
    {
        const Range range = ranges[row];
        process.SetCheck(row, [file, range](KyMxFrame& frame, int) {
            const KyMxRawDataSdi& raw = frame.m_RawData;
            const int lines = range.m_Count == -1 ? 1125 : range.m_Count;
            // Rows back to back without a stride: 5280 symbols, 6600 bytes.
            const size_t stride = raw.m_Stride > 0 ? static_cast<size_t>(raw.m_Stride) : 6600;
            if (!frame.m_RawDataValid || raw.m_StartLine != range.m_Start || raw.m_NumLines != lines ||
                raw.m_BufSize < static_cast<int>(stride) * lines)
                return false;
            // The frame of the file that the lines are.
            for (int f = 0; f < file->NumFrames(); ++f)
            {
                bool same = true;
                std::vector<uint16_t> want(5280), got(5280);
                for (int k = 0; k < lines && same; ++k)
                {
                    const uint8_t* coded = file->FrameLines(f) + static_cast<size_t>(range.m_Start - 1 + k) * file->LineSize();
                    EmuSdiFrame::Unpack(coded, 1440, 64, want.data());
                    EmuSdiFrame::Unpack(coded + file->HancBytes(), 3840, 64, want.data() + 1440);
                    EmuSdiFrame::Unpack(raw.m_pBuf + static_cast<size_t>(k) * stride, 5280, 64, got.data());
                    same = want == got;
                }
                if (same)
                    return true;
            }
            return false;
        });
        Row(row, {row + 2}, NURVO_VIDSTD_1080P50, -1, MemlessRawRow(range.m_Start, range.m_Count));
    }
    ASSERT_EQ(NURVO_OK, process.Start());
    for (int row = 0; row < 2; ++row)
        ASSERT_TRUE(process.WaitFor(row, 6));
    ASSERT_EQ(NURVO_OK, process.Stop());
    for (int row = 0; row < 2; ++row)
    {
        SCOPED_TRACE("row " + std::to_string(row));
        const std::vector<MemlessSeen> frames = process.Delivered(row);
        ExpectConsecutive(frames, 0, frames.size(), 3, false);
    }
}

// A zero-copy row's ring holds the frames the callbacks may still see:
// max(5, delay + history - 1 + 1); beyond 256 MiB the row is refused.
TEST_F(MxPreProcessMemlessTest, ZeroCopyRingHoldsWhatTheCallbacksSee)
{
    UseCard(MemlessClock(0.25));
    struct Case
    {
        int m_VidStd;
        std::vector<int> m_Ports;
        int m_LinkStd;
        bool m_ZeroCopy;
        int m_Delay;
        int m_History;
        int m_Frames;       // 0: refused
    };
    const Case cases[] = {
        {NURVO_VIDSTD_1080P50, {1}, -1, true, 6, 1, 7},
        {NURVO_VIDSTD_1080P50, {1}, -1, true, 3, 1, 5},
        {NURVO_VIDSTD_1080P50, {1}, -1, true, 6, 3, 9},
        {NURVO_VIDSTD_1080P50, {1}, -1, false, 8, 4, 5},
        {NURVO_VIDSTD_2160P50, {1, 2, 3, 4}, NURVO_VIDLNK_4K_SMPTE425, true, 8, 1, 9},
        {NURVO_VIDSTD_2160P50, {1, 2, 3, 4}, NURVO_VIDLNK_4K_SMPTE425, true, 8, 2, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("delay " + std::to_string(c.m_Delay) + " history " + std::to_string(c.m_History));
        MemlessRecordingProcess& process = Process(1);
        KyMxRowConfig config = MemlessVideoRow(c.m_ZeroCopy ? KY_PXFMT_UYVY422_10B : KY_PXFMT_V210, false);
        config.m_Video.m_ZeroCopy = c.m_ZeroCopy;
        config.m_RowParam = c.m_History;
        Row(0, c.m_Ports, c.m_VidStd, c.m_LinkStd, config);
        ASSERT_EQ(NURVO_OK, process.SetEndToEndDelay(c.m_Delay));
        const NURVO_RESULT result = process.Start();
        if (c.m_Frames == 0)
        {
            EXPECT_EQ(NURVO_E_CONFIG_VIDEO_ZEROCOPY, result);
            continue;
        }
        ASSERT_EQ(NURVO_OK, result);
        EXPECT_EQ(c.m_Frames, process.Stage(0)->RingFrames());
        ASSERT_EQ(NURVO_OK, process.Stop());
    }
}

// After a failure other than a time-out (a channel that does not receive
// answers at once) the format-event thread waits out its 100 ms.
// An input port has one receive block: a second input row on a port that
// another input row takes (alone, or as a link of its quad link) is
// refused at the start, with a message naming both rows and the port;
// rows on ports of their own start, and so does a row whose output is the
// port that feeds another row's input.
TEST_F(MxPreProcessMemlessTest, AnInputPortServesOneRow)
{
    UseCard("0.25");
    struct Row
    {
        bool m_Input;
        std::vector<int> m_Ports;
        int m_VidStd;
        int m_LinkStd;
    };
    const int hd = NURVO_VIDSTD_1080P50;
    const int uhd = NURVO_VIDSTD_2160P50;
    const struct
    {
        const char* m_What;
        std::vector<Row> m_Rows;
        NURVO_RESULT m_Expected;
        const char* m_Message;
    } cases[] = {
        {"two rows on input 1", {{true, {1}, hd, -1}, {true, {1}, hd, -1}}, NURVO_E_NOT_SUPPORTED,
         "rows 0 and 1 share input port 1"},
        {"a row on input 3, a link of row 0's quad link",
         {{true, {1, 2, 3, 4}, uhd, NURVO_VIDLNK_4K_SMPTE425}, {true, {3}, hd, -1}}, NURVO_E_NOT_SUPPORTED,
         "rows 0 and 1 share input port 3"},
        {"rows 0 and 2 on input 2", {{true, {2}, hd, -1}, {true, {1}, hd, -1}, {true, {2}, hd, -1}},
         NURVO_E_NOT_SUPPORTED, "rows 0 and 2 share input port 2"},
        {"rows on inputs 1 and 2", {{true, {1}, hd, -1}, {true, {2}, hd, -1}}, NURVO_OK, nullptr},
        {"output 5 and input 1", {{false, {5}, hd, -1}, {true, {1}, hd, -1}}, NURVO_OK, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_What);
        KyMxProcess process;
        for (size_t r = 0; r < c.m_Rows.size(); ++r)
        {
            const Row& row = c.m_Rows[r];
            KyMxPort port(&m_Device, row.m_Ports[0]);
            for (size_t i = 1; i < row.m_Ports.size(); ++i)
                ASSERT_EQ(NURVO_OK, port.AddPhysicalPort(&m_Device, row.m_Ports[i], 0, 0));
            ASSERT_EQ(NURVO_OK, port.SetVideoStandard(KyVideoStandard{row.m_VidStd, 0}, row.m_LinkStd));
            const int index = static_cast<int>(r);
            ASSERT_EQ(NURVO_OK, row.m_Input ? process.AttachRowToInput(index, port)
                                            : process.AttachRowToOutput(index, port, 0));
            ASSERT_EQ(NURVO_OK, process.SetRowConfig(index, MemlessVideoRow(KY_PXFMT_V210, false)));
        }
        ASSERT_EQ(NURVO_OK, process.AddMatrixCbFunc([](KyMxData*, void*) {}, nullptr));
        ASSERT_EQ(NURVO_OK, process.SetThreadScheduling(MemlessTestScheduling()));
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.m_Expected, process.Start());
        const std::string message = testing::internal::GetCapturedStderr();
        if (c.m_Message != nullptr)
        {
            EXPECT_NE(std::string::npos, message.find(c.m_Message)) << message;
            EXPECT_FALSE(process.IsStarted());
            // Refused as often as it is asked.
            testing::internal::CaptureStderr();
            EXPECT_EQ(c.m_Expected, process.Start());
            testing::internal::GetCapturedStderr();
            continue;
        }
        EXPECT_EQ("", message);
        EXPECT_EQ(NURVO_OK, process.Stop());
    }
}

TEST_F(MxPreProcessMemlessTest, TheFormatEventThreadDoesNotSpin)
{
    UseCard();
    MemlessRecordingProcess& process = Process(1);
    Row(0, {1}, NURVO_VIDSTD_1080P50, -1, MemlessVideoRow(KY_PXFMT_V210));
    MxPreProcessMemless* stage = process.Stage(0);
    ASSERT_NE(nullptr, stage);
    MxPreProcessMemless::FmtEvThread& thread = stage->FormatEventThread();
    ASSERT_EQ(NURVO_OK, thread.Start(KyMxSchedulingArgs{{}, 0, 0}));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    thread.Stop();
    // Five waits at 100 ms; a spinning thread makes thousands.
    EXPECT_GE(thread.NumWaits(), 1u);
    EXPECT_LE(thread.NumWaits(), 25u);
}

// The numbers of a stage that does not clock the process against the
// reference frame each of its frames starts with. Where the reference ticks
// while the stage starts a frame, which comes first is up to the threads:
// the frame that first meets a jump of the clock may start just before the
// next tick, as one started early by the event of a lost signal does, and
// the reference then moves two between it and the frame after it. A jump
// moves the numbers once, whichever way, and every frame leads the
// reference by the callback latency and two.
TEST(MxPreProcessMemlessNumbers, AJumpOfTheClockMovesTheNumbersOnce)
{
    const struct
    {
        const char* m_Name;
        int m_Delay;
        int m_CbLatency;
        int64_t m_First;
        std::vector<int64_t> m_Refs;    // at each frame's start
        int m_Moves;
    } cases[] = {
        {"jump met just before the next tick", 4, 2, 13, {8, 16, 18, 19, 20, 21}, 1},
        {"jump met after the tick", 4, 2, 13, {8, 9, 17, 18, 19, 20}, 1},
        {"jump met before the tick, stale reference after", 4, 2, 13, {8, 16, 17, 19, 20, 21}, 1},
        {"ticks a frame late and early, no jump", 4, 2, 13, {8, 9, 11, 11, 13, 14}, 0},
        {"time-out ticks of a slow clock", 4, 2, 5, {0, 0, 1, 1, 2, 2}, 0},
        {"a delay above the latency", 6, 2, 13, {6, 16, 18, 19, 20}, 1},
        {"two phases", 4, 3, 13, {7, 16, 18, 19, 20}, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        int64_t n = c.m_First;
        int moves = 0;
        std::string numbers;
        for (size_t i = 0; i < c.m_Refs.size(); ++i, ++n)
        {
            const int64_t ref = c.m_Refs[i];
            const int64_t next = MxPreProcessMemless::NumberAheadOfReference(n, ref, c.m_Delay, c.m_CbLatency);
            EXPECT_GE(next, n);
            EXPECT_GE(next, ref + c.m_CbLatency + 2) << "frame " << i;
            moves += next != n ? 1 : 0;
            n = next;
            numbers += std::to_string(n) + "@" + std::to_string(ref) + " ";
        }
        EXPECT_EQ(c.m_Moves, moves) << numbers;
    }
}

// FFmpeg's testsrc2 through inputs 1-4 in one run: V210 byte-identical to
// FFmpeg's v210 of the frame the packets name, YUV422P_16B and UYVY422_10B
// FFmpeg's yuv422p10le samples, UYVY422_8B within 1 of FFmpeg's uyvy422.
TEST_F(MxPreProcessMemlessTest, FfmpegPicturesOnEveryInput)
{
    NURVO_REQUIRE_PEER_PARTS(MissingFfmpegPart({"filter=testsrc2", "encoder=v210"}));
    std::vector<Yuv422p10Picture> pictures;
    std::string error;
    ASSERT_TRUE(FfmpegSourcePictures("testsrc2", 1920, 1080, "50", 4, pictures, error)) << error;
    for (Yuv422p10Picture& picture : pictures)
        SdiLegalPicture(picture);
    std::vector<std::vector<uint8_t>> v210, uyvy8;
    ASSERT_TRUE(FfmpegEncodePictures(pictures, "v210", v210, error)) << error;
    ASSERT_TRUE(FfmpegEncodePictures(pictures, "uyvy422", uyvy8, error)) << error;
    ASSERT_EQ(4u, v210.size());
    ASSERT_EQ(1920u * 1080 * 2, uyvy8[0].size());

    UseCard(MemlessClock(0.25));
    const MxVidStdPropsSdi props = MemlessProps(NURVO_VIDSTD_1080P50);
    WriteInput("testsrc2.sdi", props, pictures, MemlessTestPackets);
    RunFormatRows("testsrc2.sdi", 1, {KY_PXFMT_V210, KY_PXFMT_YUV422P_16B, KY_PXFMT_UYVY422_10B, KY_PXFMT_UYVY422_8B},
                  4, [&](KyMxPixelFormat format, size_t i) {
                      return format == KY_PXFMT_V210          ? v210[i]
                             : format == KY_PXFMT_YUV422P_16B ? Planes16Of(pictures[i])
                             : format == KY_PXFMT_UYVY422_10B ? Uyvy10Of(pictures[i])
                                                              : uyvy8[i];
                  });
}

} // namespace
