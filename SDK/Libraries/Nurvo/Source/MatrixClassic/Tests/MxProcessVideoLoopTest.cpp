// Video through the public matrix process on /dev/Orb7: output-only rows
// write FFmpeg's test pictures, the input rows their outputs feed read them
// back in other pixel formats, compared with FFmpeg's own conversions.
#include "Core/EmuControl.h"
#include "MxProcessOrb7Rig.h"
#include "Starvation.h"

#include <sstream>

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

// What a callback saw: per loop, its input's status and time and whether
// its picture was the one written delay callbacks earlier.
struct Seen
{
    int64_t m_FrameNo;
    int m_NumSkipped;
    KyMxFrameStatus m_Status[3];
    int64_t m_Time[3];
    bool m_Same[3];
};

// The exact comparison of loop k's input (Compare).
Comparison CompareLoop(const std::vector<Seen>& seen, size_t k, int delay)
{
    std::vector<int64_t> frameNos;
    std::vector<int> skipped;
    std::vector<bool> received, same;
    for (const Seen& s : seen)
    {
        frameNos.push_back(s.m_FrameNo);
        skipped.push_back(s.m_NumSkipped);
        received.push_back(s.m_Status[k] == KY_FRMSTATUS_OK);
        same.push_back(s.m_Same[k]);
    }
    return Compare(frameNos, skipped, received, same, delay);
}

std::string Text(const Comparison& c)
{
    std::ostringstream os;
    os << c;
    return os.str();
}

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
        const char* clock = interlaced ? "0.25" : "0.125";
        ASSERT_TRUE(EmuControl::SetVideoClock("/dev/Orb7", clock));
        Pictures written[3], expected[3];
        for (size_t k = 0; k < 3; k++)
        {
            const Loop& l = loops[k];
            written[k] = FfmpegPictures(source, std::string("-pix_fmt ") + l.m_OutFfmpeg, Sources,
                                        FrameBytes(l.m_OutFormat, Width, Height));
            written[k].m_Width = Width;
            written[k].m_Height = Height;
            // FFmpeg's conversion of the very frames written.
            expected[k] = FfmpegConvert(written[k], l.m_OutFfmpeg, l.m_InFfmpeg,
                                        FrameBytes(l.m_InFormat, Width, Height), PathOf("written.raw"));
            ASSERT_FALSE(written[k].m_Frames.empty());
            ASSERT_FALSE(expected[k].m_Frames.empty());
        }
        const int frameRate = MxUtility::VidStd2FrameRate(KyVideoStandard{vidStd, 0});
        ASSERT_GT(frameRate, 0);
        // The card's frame period in ticks, and in wall time at its clock.
        const int64_t period = 5400000000LL / frameRate;
        const int64_t periodNs = static_cast<int64_t>(1e11 / frameRate / std::atof(clock));
        // One run of the loops. The pictures are compared on every run, on
        // each callback outside the frame times a loaded machine lost; that
        // no frame time is lost from the first picture on (every frame OK,
        // one frame period apart) needs the host to keep up, and is judged
        // on a run whose threads did not wait long for a processor.
        const auto measure = [&](TimingRun& run) {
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
            std::vector<Seen> seen;
            std::mutex lock;
            Callbacks cb([&](KyMxData& data) {
                const int64_t m = data.m_FrameNo;
                Seen s{m, data.m_NumSkipped, {}, {}, {}};
                for (size_t k = 0; k < 3; k++)
                {
                    const Loop& l = loops[k];
                    KyMxFrame* out = data.m_Rows[2 * k].m_CurFrame;
                    KyMxFrame* in = data.m_Rows[2 * k + 1].m_CurFrame;
                    const std::vector<uint8_t>& picture = written[k].m_Frames[static_cast<size_t>(m % Sources)];
                    // Picture m % Sources goes out at callback m; L callbacks
                    // later it arrives.
                    for (int f = 1; f <= (interlaced ? 2 : 1); f++)
                        FieldLines(out->m_Video[f - 1], picture, l.m_OutFormat, Width, Height, f, interlaced, true);
                    s.m_Status[k] = in->m_Status;
                    s.m_Time[k] = in->m_InpTimeValid ? in->m_InpTime : -1;
                    s.m_Same[k] = false;
                    if (in->m_Status != KY_FRMSTATUS_OK)
                        continue;
                    // Callback m reads what callback m - delay wrote (before
                    // the first frame arrives the input carries black).
                    const size_t e = static_cast<size_t>(((m - delay) % Sources + Sources) % Sources);
                    bool same = true;
                    for (int f = 1; f <= (interlaced ? 2 : 1) && same; f++)
                        same = FieldLines(in->m_Video[f - 1], expected[k].m_Frames[e], l.m_InFormat, Width, Height,
                                          f, interlaced, false);
                    s.m_Same[k] = same;
                }
                std::lock_guard<std::mutex> guard(lock);
                seen.push_back(s);
            });
            const auto comparison = [&](size_t k) {
                std::lock_guard<std::mutex> guard(lock);
                return CompareLoop(seen, k, delay);
            };
            const auto compared = [&] {
                for (size_t k = 0; k < 3; k++)
                    if (comparison(k).m_Compared < 2 * Sources)
                        return false;
                return true;
            };
            // Until enough callbacks compared in every loop: frame times a
            // loaded machine loses leave those behind them out.
            const int total = 2 * delay + 3 * Sources;
            ASSERT_EQ(NURVO_OK, cb.AddTo(process));
            ASSERT_EQ(NURVO_OK, process.Start());
            cb.WaitUntil([&] { return cb.Calls() >= total && compared(); }, WithLosses(total, delay));
            run.End();
            ASSERT_EQ(NURVO_OK, process.Stop());
            std::lock_guard<std::mutex> guard(lock);
            EXPECT_GE(cb.Calls(), total) << "callbacks; " << run.Describe();
            std::string figure;
            bool met = true;
            for (size_t k = 0; k < 3; k++)
            {
                SCOPED_TRACE(loops[k].m_In);
                const Comparison c = CompareLoop(seen, k, delay);
                const std::string counts = Text(c);
                EXPECT_GE(c.m_Compared, 2 * Sources) << c << "; " << run.Describe();
                EXPECT_EQ(c.m_Differences, 0) << c << "; " << run.Describe();
                // From the first picture on: every frame time, one frame per
                // frame period of the card, status OK.
                size_t from = 0;
                while (from < seen.size() && !seen[from].m_Same[k])
                    from++;
                ASSERT_LT(from, seen.size()) << "no written picture arrived; " << c << "; " << run.Describe();
                std::string first;
                for (size_t i = from; i < seen.size() && first.empty(); i++)
                {
                    const Seen& s = seen[i];
                    if (s.m_Status[k] != KY_FRMSTATUS_OK)
                        first = "status " + std::to_string(static_cast<int>(s.m_Status[k]));
                    else if (i > from && s.m_FrameNo != seen[i - 1].m_FrameNo + 1)
                        first = "frame " + std::to_string(s.m_FrameNo) + " after " +
                                std::to_string(seen[i - 1].m_FrameNo);
                    else if (i > from && s.m_NumSkipped != 0)
                        first = std::to_string(s.m_NumSkipped) + " skipped";
                    else if (i > from && s.m_Time[k] - seen[i - 1].m_Time[k] != period)
                        first = "input time " + std::to_string(s.m_Time[k] - seen[i - 1].m_Time[k]) +
                                " ticks after the last";
                    if (!first.empty())
                        first = "input " + std::to_string(loops[k].m_In) + ", callback " + std::to_string(i) +
                                ": " + first;
                }
                if (!first.empty() && figure.empty())
                    figure = first;
                figure += (figure.empty() ? "" : "; ") + std::string("input ") + std::to_string(loops[k].m_In) +
                          ": " + counts;
                std::printf("input %d: %s\n", loops[k].m_In, counts.c_str());
                met = met && first.empty();
            }
            run.m_Figure = std::to_string(seen.size()) + " callbacks, " + figure;
            run.m_Met = met;
        };
        // Starved: the threads waited a quarter of a frame period within
        // some frame period.
        EXPECT_TRUE(MeetsTimingUnlessStarved(3, periodNs / 4, measure, periodNs));
    }
}

} // namespace MxVideoLoopTests
