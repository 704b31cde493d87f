// Input rows of the memoryless matrix process on the inputs of the emulated
// /dev/KyPcie4: pictures, packets and time stamps of looped files in every
// pixel format and as raw lines, 4K on four links and on one, the statuses
// of frames that could not be received and the recovery after them, the
// ring of zero-copy rows, and the format-event thread's waits.
#include "MatrixMemoryless/MxPreProcessMemless.h"

#include "MxMemlessRowRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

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
    // The receive block of the port counted no drop, loss or line error.
    void ExpectCleanInput(int port)
    {
        EmuControl::KySdiRxCounters counters;
        ASSERT_TRUE(EmuControl::GetKySdiRxCounters(KyPcie4Path, port, counters));
        EXPECT_GT(counters.m_Frames, 0u);
        EXPECT_EQ(0u, counters.m_Dropped);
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
    // Frames delivered one after the other: consecutive numbers, the file's
    // frames in order, time stamps a period apart, every one good.
    static void ExpectConsecutive(const std::vector<MemlessSeen>& frames, size_t from, size_t to, int fileFrames,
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
            EXPECT_EQ(frames[i - 1].m_FrameNo + 1, f.m_FrameNo);
            if (packets)
            {
                EXPECT_EQ((frames[i - 1].m_Index + 1) % fileFrames, f.m_Index);
            }
            EXPECT_EQ(Period50, f.m_Time - frames[i - 1].m_Time);
        }
    }

    KyMxProcess m_Public;
    std::unique_ptr<MemlessRecordingProcess> m_Process;
};

// Through the public process: the row's frames reach the callbacks in
// order with the file's pictures and packets and the time stamps of their
// numbers (a callback too late for a frame sees it skipped).
TEST_F(MxPreProcessMemlessTest, TheInputRowOfThePublicProcess)
{
    UseCard("ideal");
    const MxVidStdPropsSdi props = MemlessProps(NURVO_VIDSTD_1080P50);
    const std::vector<Yuv422p10Picture> pictures = Pictures(props, 8);
    WriteInput("in.sdi", props, pictures, MemlessTestPackets);
    auto expected = std::make_shared<std::vector<std::vector<uint8_t>>>();
    for (const Yuv422p10Picture& p : pictures)
        expected->push_back(MemlessV210(p));
    SetInput(1, "in.sdi", "3GSDI 1080P50");

    MemlessCollector seen(1);
    seen.SetCheck(0, V210Check(expected));
    KyMxPort port(&m_Device, 1);
    ASSERT_EQ(NURVO_OK, port.SetVideoStandard(KyVideoStandard{NURVO_VIDSTD_1080P50, 0}, -1));
    ASSERT_EQ(NURVO_OK, m_Public.AttachRowToInput(0, port));
    ASSERT_EQ(NURVO_OK, m_Public.SetRowConfig(0, MemlessVideoRow(KY_PXFMT_V210)));
    ASSERT_EQ(NURVO_OK, m_Public.AddMatrixCbFunc(MemlessCollector::Callback, &seen));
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

// What the stage delivers: every frame of the looped file, at each stream
// alignment; after a stop the row starts again.
class MxPreProcessMemlessAligned : public MxPreProcessMemlessTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(MxPreProcessMemlessAligned, EveryFrameOfALoopedFile)
{
    UseCard("ideal", GetParam());
    const MxVidStdPropsSdi props = MemlessProps(NURVO_VIDSTD_1080P50);
    const std::vector<Yuv422p10Picture> pictures = Pictures(props, 8);
    WriteInput("in.sdi", props, pictures, MemlessTestPackets);
    auto expected = std::make_shared<std::vector<std::vector<uint8_t>>>();
    for (const Yuv422p10Picture& p : pictures)
        expected->push_back(MemlessV210(p));
    SetInput(1, "in.sdi", "3GSDI 1080P50");

    MemlessRecordingProcess& process = Process(1);
    process.SetCheck(0, V210Check(expected));
    Row(0, {1}, NURVO_VIDSTD_1080P50, -1, MemlessVideoRow(KY_PXFMT_V210));
    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE("run " + std::to_string(run));
        const size_t before = process.NumDelivered(0);
        ASSERT_EQ(NURVO_OK, process.Start());
        ASSERT_TRUE(process.WaitFor(0, before + 25));
        ASSERT_EQ(NURVO_OK, process.Stop());
        const std::vector<MemlessSeen> frames = process.Delivered(0);
        EXPECT_EQ(0, frames[before].m_FrameNo);
        ExpectConsecutive(frames, before, frames.size(), 8);
    }
    ExpectCleanInput(1);
}

INSTANTIATE_TEST_SUITE_P(Alignments, MxPreProcessMemlessAligned, ::testing::Values(128, 256, 32));

} // namespace
