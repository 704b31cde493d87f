// An input row of the classic matrix process on the emulated USB HD-SDI
// device /dev/usb/Valmor/Yul2: its output port 2, driven by the ordinary
// SDI output channel, sends FFmpeg's test pictures as whole 10-bit frames;
// input 1 streams them over USB into the engine, whose callbacks must see
// each picture byte for byte, in the order written.
#include "Core/EmuDefaultCards.h"
#include "MxProcessOrb7Rig.h"
#include "SdiTestPicture.h"
#include "Starvation.h"
#include "Util/MxFramePropsSdi.h"

#include <sstream>

namespace MxProcessUsbTests {

using namespace MxOrb7;

constexpr int64_t Yul2Serial = 4700352000056;
constexpr int Width = 1920, Height = 1080, Sources = 8;

// The SDI frame of a yuv422p10le picture as the output channel takes it:
// 10-bit symbols packed in whole words.
std::vector<uint8_t> SdiFrameOf(const MxFramePropsSdi& props, const std::vector<uint8_t>& planar)
{
    EmuSdiFrame frame(props);
    SdiPictureFrame(frame, SdiPictureRowLines(props), Width, planar.data());
    const int symbols = props.FrameNumSymbols();
    std::vector<uint8_t> packed(static_cast<size_t>(EmuSdiFrame::RunBytes(symbols, 64)));
    EmuSdiFrame::Pack(frame.Line(1), symbols, 64, packed.data());
    return packed;
}

// What one callback saw of the input row.
struct Seen
{
    int64_t m_FrameNo;
    int m_Skipped;
    KyMxFrameStatus m_Status;
    int64_t m_Time;         // the frame's input time stamp, -1 without one
    int m_Picture;          // the source picture it equals, -1 for none
};

class MxProcessUsb : public EmulationFixture
{
protected:
    void TearDown() override
    {
        StopWriter();
        m_Yul2.Detach();
        EmulationFixture::TearDown();
    }

    // Output 2 sends the frames in turn, looped, until stopped; the
    // device queues at most 8, so a write waits for room.
    void StartWriter()
    {
        ASSERT_EQ(NURVO_OK, m_Output.AttachToPort(&m_Yul2, 2));
        ASSERT_EQ(NURVO_OK, m_Output.SetTxControl(TxHold));
        for (int i = 0; i < 4; i++)
            ASSERT_EQ(NURVO_OK, Write(i));
        ASSERT_EQ(NURVO_OK, m_Output.SetTxControl(TxSend));
        m_Writer = std::thread([this]() {
            for (int i = 4; !m_Stop.load(); i++)
                if (Write(i % Sources) != NURVO_OK)
                {
                    m_WriteFailed = true;
                    return;
                }
        });
    }
    NURVO_RESULT Write(int index)
    {
        std::vector<uint8_t>& f = m_Frames[static_cast<size_t>(index)];
        return m_Output.Write(reinterpret_cast<char*>(f.data()), static_cast<int>(f.size()));
    }
    void StopWriter()
    {
        m_Stop = true;
        if (m_Writer.joinable())
            m_Writer.join();
        m_Output.Detach(0);
        m_Stop = false;
    }

    KyDevice m_Yul2;
    KyOutpChannel m_Output;
    std::vector<std::vector<uint8_t>> m_Frames;
    std::thread m_Writer;
    std::atomic<bool> m_Stop{false};
    std::atomic<bool> m_WriteFailed{false};
};

// 1080i50 at the device's frame rate (its clock follows the host's, as the
// USB device's time stamps do): from the first picture on, every frame time
// carries a received frame (status OK, nothing skipped) that equals byte for
// byte FFmpeg's yuv422p10le picture written after the one before, on every
// run. Its stamp one frame period after the one before, and the count of
// periods since the first picture numbering it, need a host whose threads
// take each frame in its time: a run whose threads waited for a processor
// more than a quarter of a frame period within any two is starved and runs
// again, twice at most.
TEST_F(MxProcessUsb, InputRowDeliversTheFramesOfOutputTwo)
{
    NURVO_REQUIRE_PEER_PARTS(MissingFfmpegPart({"filter=testsrc"}));
    if (NurvoSanitizedBuild)
        GTEST_SKIP() << "an unoptimised sanitized build cannot carry 1080i frames through the engine at the "
                        "device's rate, which cannot be slowed: the device's stamps come from the host clock";
    const Pictures pictures = FfmpegPictures("testsrc=size=1920x1080:rate=25", "-pix_fmt yuv422p10le", Sources,
                                             FrameBytes(KY_PXFMT_YUV422P_16B, Width, Height));
    ASSERT_EQ(pictures.m_Frames.size(), size_t(Sources));
    const KyVideoStandard standard{NURVO_VIDSTD_1080I50, 0};
    const MxFramePropsSdi props(standard);
    for (const std::vector<uint8_t>& p : pictures.m_Frames)
        m_Frames.push_back(SdiFrameOf(props, p));
    WriteCards(std::string(EmuDefaultYulHdCard()) + "video-clock = ideal\n");
    ASSERT_EQ(NURVO_OK, m_Yul2.AttachToSerial(Yul2Serial));
    const int64_t period = 54000000 / 25;
    const int64_t periodNs = 1000000000 / 25;
    const ::testing::AssertionResult timing = MeetsTimingUnlessStarved(3, periodNs / 4, [&](TimingRun& run) {
        ASSERT_NO_FATAL_FAILURE(StartWriter());

        KyMxProcess process;
        KyMxPort input(&m_Yul2, 1);
        ASSERT_EQ(NURVO_OK, input.SetVideoStandard(standard, -1));
        ASSERT_EQ(NURVO_OK, process.AttachRowToInput(0, input));
        ASSERT_EQ(NURVO_OK, process.SetRowConfig(0, VideoRow(KY_PXFMT_YUV422P_16B)));
        std::mutex lock;
        std::vector<Seen> seen;
        Callbacks cb([&](KyMxData& data) {
            KyMxFrame& in = *data.m_Rows[0].m_CurFrame;
            Seen s{data.m_FrameNo, data.m_NumSkipped, in.m_Status, in.m_InpTimeValid ? in.m_InpTime : -1, -1};
            const bool video = in.m_Status == KY_FRMSTATUS_OK || in.m_Status == KY_FRMSTATUS_DUPLICATE;
            for (int i = 0; i < Sources && s.m_Picture < 0 && video; i++)
            {
                bool same = true;
                for (int f = 1; f <= 2 && same; f++)
                    same = FieldLines(in.m_Video[f - 1], pictures.m_Frames[size_t(i)], KY_PXFMT_YUV422P_16B, Width,
                                      Height, f, true, false);
                s.m_Picture = same ? i : -1;
            }
            std::lock_guard<std::mutex> guard(lock);
            seen.push_back(s);
        });
        constexpr size_t Frames = 100;
        // The first callback of the first run of Frames callbacks that saw the
        // written pictures one after another, one frame time apart (or of the
        // run so far). The device runs on the host's clock and cannot be
        // slowed: on a loaded machine a frame can come late and be repeated, or
        // the writer can miss a frame; the run then starts again after it.
        auto firstPicture = [&seen]() {
            size_t first = 0;
            for (size_t i = 0; i < seen.size() && i < first + Frames; i++)
            {
                const Seen& s = seen[i];
                const bool picture = s.m_Status == KY_FRMSTATUS_OK && s.m_Picture >= 0;
                if (!picture || (i > first && (s.m_Skipped != 0 || s.m_FrameNo != seen[i - 1].m_FrameNo + 1 ||
                                               s.m_Picture != (seen[i - 1].m_Picture + 1) % Sources)))
                    first = picture ? i : i + 1;
            }
            return first;
        };
        ASSERT_EQ(NURVO_OK, cb.AddTo(process));
        ASSERT_EQ(NURVO_OK, process.Start());
        bool ran = false;
        // Bounded far above the 4 s of frames.
        for (int waits = 0; waits < 1200 && !ran; waits++)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::lock_guard<std::mutex> guard(lock);
            ran = seen.size() >= firstPicture() + Frames;
        }
        run.End();
        ASSERT_EQ(NURVO_OK, process.Stop());
        StopWriter();
        EXPECT_FALSE(m_WriteFailed.load());
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_TRUE(ran) << seen.size() << " callbacks, the first picture at " << firstPicture();
        const size_t first = firstPicture();
        std::ostringstream stamps;
        int offStamps = 0;
        for (size_t i = first; i < first + Frames; i++)
        {
            const Seen& s = seen[i];
            SCOPED_TRACE(::testing::Message() << "callback " << i << ", frame " << s.m_FrameNo);
            ASSERT_EQ(KY_FRMSTATUS_OK, s.m_Status);
            ASSERT_GE(s.m_Picture, 0) << "a received frame that is no picture written";
            if (i == first)
                continue;
            EXPECT_EQ(seen[i - 1].m_FrameNo + 1, s.m_FrameNo);
            EXPECT_EQ(0, s.m_Skipped);
            // The channel stamps a frame at most P x 1.00002 after the one
            // before, and the engine adds the offset between its clock reads
            // (taken anew every 100 frame times): one frame period of the
            // stamps, whose count since the first picture numbers the picture.
            const int64_t step = s.m_Time - seen[i - 1].m_Time;
            const int64_t periods = (s.m_Time - seen[first].m_Time + period / 2) / period;
            if ((step + period / 2) / period != 1 || (seen[first].m_Picture + periods) % Sources != s.m_Picture)
            {
                if (offStamps++ < 4)
                    stamps << " callback " << i << ": step " << step << " ticks, picture " << s.m_Picture << " at "
                           << periods << " periods;";
            }
        }
        run.m_Met = offStamps == 0;
        run.m_Figure = std::to_string(offStamps) + " of " + std::to_string(Frames - 1) +
                       " stamps not one period after the one before or not numbering the picture (period " +
                       std::to_string(period) + " ticks)" + (offStamps > 0 ? ":" + stamps.str().substr(0, stamps.str().size() - 1) : std::string());
    }, 2 * periodNs);
    EXPECT_TRUE(timing);
}

} // namespace MxProcessUsbTests
