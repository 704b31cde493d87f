// Video through the public matrix process on /dev/Orb7: output-only rows
// write FFmpeg's test pictures, the input rows their outputs feed read them
// back in other pixel formats, compared with FFmpeg's own conversions.
#include "Core/EmuControl.h"
#include "MxProcessOrb7Rig.h"

namespace MxVideoLoopTests {

using namespace MxOrb7;

// One loop: an output-only row on `out` writing `written`, and an input row
// on `in` (the port `out` feeds) whose frames must equal `expected`.
struct Loop
{
    int m_Out;
    int m_In;
    KyMxPixelFormat m_OutFormat;
    const char* m_OutFfmpeg;        // FFmpeg's name of the format written
    KyMxPixelFormat m_InFormat;
    const char* m_InFfmpeg;         // FFmpeg's conversion into the format read
};

struct LoopState
{
    Pictures m_Written;
    Pictures m_Expected;
    int64_t m_Locked = -1;              // the first callback whose input was a written picture
    int m_Compared = 0;
    int m_Differences = 0;
    std::vector<KyMxFrameStatus> m_Status;
    std::vector<int64_t> m_Time;
};

class MxProcessVideoLoop : public Fixture
{
};

TEST_F(MxProcessVideoLoop, InputFramesEqualTheFramesWrittenLFramesEarlier)
{
    NURVO_REQUIRE_PEER_PARTS(MissingFfmpegPart({"filter=testsrc", "encoder=v210", "decoder=v210"}));
    if (NurvoSanitizedBuild)
        GTEST_SKIP() << SanitizedSkip;
    // Three loops of 1080 lines at once: 6.25 frames a second of card time
    // keep a loaded machine in step.
    SetUpCard("0.25");
    const Loop loops[] = {
        {5, 1, KY_PXFMT_UYVY422_8B, "uyvy422", KY_PXFMT_YUYV422_8B, "-pix_fmt yuyv422"},
        {6, 2, KY_PXFMT_UYVY422_8B, "uyvy422", KY_PXFMT_YUV422P_8B, "-pix_fmt yuv422p"},
        {7, 3, KY_PXFMT_YUV422P_16B, "yuv422p10le", KY_PXFMT_V210, "-c:v v210"},
    };
    // A number of pictures prime to the engine's delay L: with a multiple of
    // it, frames L apart would look the same as frames 0 or 2L apart.
    constexpr int Width = 1920, Height = 1080, Sources = 7;
    const std::string source = "testsrc=size=1920x1080:rate=25";
    for (int vidStd : {NURVO_VIDSTD_1080I50, NURVO_VIDSTD_1080P50})
    {
        SCOPED_TRACE(NurvoVidStd2Str(KyVideoStandard{vidStd, 0}));
        const bool interlaced = vidStd == NURVO_VIDSTD_1080I50;
        ASSERT_TRUE(EmuControl::SetVideoClock("/dev/Orb7", interlaced ? "0.25" : "0.125"));
        std::vector<LoopState> states(3);
        for (size_t k = 0; k < 3; k++)
        {
            const Loop& l = loops[k];
            states[k].m_Written = FfmpegPictures(source, std::string("-pix_fmt ") + l.m_OutFfmpeg, Sources,
                                                 FrameBytes(l.m_OutFormat, Width, Height));
            states[k].m_Written.m_Width = Width;
            states[k].m_Written.m_Height = Height;
            // FFmpeg's conversion of the very frames written.
            states[k].m_Expected = FfmpegConvert(states[k].m_Written, l.m_OutFfmpeg, l.m_InFfmpeg,
                                                 FrameBytes(l.m_InFormat, Width, Height), PathOf("written.raw"));
            ASSERT_FALSE(states[k].m_Written.m_Frames.empty());
            ASSERT_FALSE(states[k].m_Expected.m_Frames.empty());
        }
        KyMxProcess process;
        for (int k = 0; k < 3; k++)
        {
            const Loop& l = loops[k];
            ASSERT_EQ(NURVO_OK, process.AttachRowToOutput(2 * k, Port(l.m_Out, vidStd), 0));
            ASSERT_EQ(NURVO_OK, process.AttachRowToInput(2 * k + 1, Port(l.m_In, vidStd)));
            ASSERT_EQ(NURVO_OK, process.SetRowConfig(2 * k, VideoRow(l.m_OutFormat)));
            ASSERT_EQ(NURVO_OK, process.SetRowConfig(2 * k + 1, VideoRow(l.m_InFormat)));
        }
        int delay = 0;
        double ms = 0;
        ASSERT_EQ(NURVO_OK, process.GetDefEndToEndDelay(delay, ms));
        ASSERT_NE(delay % Sources, 0) << "the pictures repeat with the delay";
        std::vector<int64_t> frameNo;
        std::vector<int> skipped;
        std::mutex lock;
        Callbacks cb([&](KyMxData& data) {
            const int64_t m = data.m_FrameNo;
            std::lock_guard<std::mutex> guard(lock);
            frameNo.push_back(m);
            skipped.push_back(data.m_NumSkipped);
            for (size_t k = 0; k < 3; k++)
            {
                const Loop& l = loops[k];
                LoopState& s = states[k];
                KyMxFrame* out = data.m_Rows[2 * k].m_CurFrame;
                KyMxFrame* in = data.m_Rows[2 * k + 1].m_CurFrame;
                const std::vector<uint8_t>& picture = s.m_Written.m_Frames[static_cast<size_t>(m % Sources)];
                // Picture m % Sources goes out at callback m; L callbacks later
                // it arrives.
                for (int f = 1; f <= (interlaced ? 2 : 1); f++)
                    FieldLines(out->m_Video[f - 1], picture, l.m_OutFormat, Width, Height, f, interlaced, true);
                s.m_Status.push_back(in->m_Status);
                s.m_Time.push_back(in->m_InpTimeValid ? in->m_InpTime : -1);
                if (in->m_Status != KY_FRMSTATUS_OK)
                    continue;
                // Callback m reads what callback m - delay wrote (before the
                // first frame arrives the input carries black).
                const size_t expected = static_cast<size_t>(((m - delay) % Sources + Sources) % Sources);
                bool same = true;
                for (int f = 1; f <= (interlaced ? 2 : 1) && same; f++)
                    same = FieldLines(in->m_Video[f - 1], s.m_Expected.m_Frames[expected], l.m_InFormat, Width,
                                      Height, f, interlaced, false);
                if (s.m_Locked < 0)
                {
                    if (same)
                        s.m_Locked = static_cast<int64_t>(frameNo.size()) - 1;
                    continue;
                }
                s.m_Compared++;
                s.m_Differences += same ? 0 : 1;
            }
        });
        ASSERT_EQ(NURVO_OK, cb.AddTo(process));
        ASSERT_EQ(NURVO_OK, process.Start());
        const int total = 2 * delay + 3 * Sources;
        const bool ran = cb.WaitFor(total);
        ASSERT_EQ(NURVO_OK, process.Stop());
        ASSERT_TRUE(ran);
        std::lock_guard<std::mutex> guard(lock);
        const int64_t period = MxUtility::VidStd2FrameRate(KyVideoStandard{vidStd, 0}) > 0
                                   ? 5400000000LL / MxUtility::VidStd2FrameRate(KyVideoStandard{vidStd, 0}) : 0;
        for (size_t k = 0; k < 3; k++)
        {
            const LoopState& s = states[k];
            SCOPED_TRACE(loops[k].m_In);
            ASSERT_GE(s.m_Locked, 0) << "no written picture arrived";
            EXPECT_GE(s.m_Compared, 2 * Sources);
            EXPECT_EQ(s.m_Differences, 0);
            // From the first picture on: every frame time, one frame per
            // frame period of the card, status OK.
            const size_t from = static_cast<size_t>(s.m_Locked);
            for (size_t i = from; i < s.m_Status.size(); i++)
            {
                EXPECT_EQ(s.m_Status[i], KY_FRMSTATUS_OK) << "callback " << i;
                if (i > from)
                {
                    EXPECT_EQ(frameNo[i], frameNo[i - 1] + 1) << "callback " << i;
                    EXPECT_EQ(skipped[i], 0) << "callback " << i;
                    EXPECT_EQ(s.m_Time[i] - s.m_Time[i - 1], period) << "callback " << i;
                }
            }
        }
    }
}

} // namespace MxVideoLoopTests
