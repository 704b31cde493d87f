// Pass-through rows through the public matrix process on /dev/Orb7: an
// output-only row writes FFmpeg's test pictures on port 5 (feeding input
// 1); a row with input port 1 and output port 6 (feeding input 2) passes
// them on without its callback changing them; input 2 is read raw.
#include "Core/EmuControl.h"
#include "MxProcessOrb7Rig.h"
#include "Starvation.h"

#include <algorithm>
#include <map>
#include <string_view>

namespace MxPassThroughTests {

using namespace MxOrb7;

// A number of pictures prime to the engine's delay L (8 frame times at
// 720p50): with a multiple of it, frames L apart would look the same as
// frames 0 or 2L apart.
constexpr int Width = 1280, Height = 720, Sources = 7;

// The hash of a raw capture (its bytes), 0 when there is none. A frame
// time whose input frame came late carries a repetition of a frame the
// input received (KY_FRMSTATUS_DUPLICATE); a received frame dropped in
// front of the callbacks is linked to the next one (KY_FRMSTATUS_SKIPPED).
size_t RawHash(const KyMxFrame& frame)
{
    const bool data = frame.m_Status == KY_FRMSTATUS_OK || frame.m_Status == KY_FRMSTATUS_DUPLICATE ||
                      frame.m_Status == KY_FRMSTATUS_SKIPPED;
    if (!data || !frame.m_RawDataValid || frame.m_RawData.m_pBuf == nullptr)
        return 0;
    return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(frame.m_RawData.m_pBuf),
                                                          static_cast<size_t>(frame.m_RawData.m_BufSize)));
}

// The raw captures of the skipped frames linked to a frame.
std::vector<size_t> LinkedHashes(const KyMxFrame& frame)
{
    std::vector<size_t> hashes;
    for (const KyMxFrame* f = frame.m_LinkedFrame; f != nullptr; f = f->m_LinkedFrame)
        hashes.push_back(RawHash(*f));
    return hashes;
}

// Whether picture p follows the one whose hash is last.
bool NextPicture(const std::map<size_t, int>& pictureOf, size_t last, int p)
{
    const auto it = pictureOf.find(last);
    return it != pictureOf.end() && (it->second + 1) % Sources == p;
}

KyMxRowConfig RawRow()
{
    KyMxRowConfig config;
    config.m_Enable = true;
    config.m_RawDataEnable = true;
    config.m_RawData.m_Sdi.m_Format = KY_PXFMT_UYVY422_10B;
    return config;
}

// What each callback saw: the raw captures of the pass-through row (input
// 1, when it reads raw) and of input 2, whether both were received in time
// (status OK), whether input 2's is a repetition and the skipped frames
// linked to it.
struct Captures
{
    std::vector<int64_t> m_FrameNo;
    std::vector<int> m_Skipped;
    std::vector<size_t> m_In1;
    std::vector<size_t> m_In2;
    std::vector<bool> m_Received;
    std::vector<bool> m_Repeat2;
    std::vector<std::vector<size_t>> m_Linked2;
    int m_Delay = 0;
};

class MxProcessPassThrough : public Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        NURVO_REQUIRE_PEER_PARTS(MissingFfmpegPart({"filter=testsrc"}));
        // A sanitized build runs the card at a fifth of the rate (TestClock):
        // the two runs' 104 callbacks then take about 50 s.
        if (NurvoSanitizedBuild)
            GTEST_SKIP() << "a sanitized build takes about 50 s for this test; the optimised build runs it";
        m_Pictures = FfmpegPictures("testsrc=size=1280x720:rate=25", "-pix_fmt uyvy422", Sources,
                                    FrameBytes(KY_PXFMT_UYVY422_8B, Width, Height));
        ASSERT_EQ(m_Pictures.m_Frames.size(), size_t(Sources));
        // Two loops at once: a card at a quarter of its speed.
        SetUpCard("0.25");
    }

    // Runs `delays` end-to-end delays and `extra` callbacks of a process
    // whose row 1 passes input 1 on to port 6 with that configuration;
    // `during(k)` runs at the k-th callback. After the start (while the
    // frame caches fill, frame times may be lost) every frame time has a
    // callback when the host keeps up: judged on a run whose threads did not
    // wait long for a processor, a starved run repeated; the captures are
    // the last run's.
    void RunProcess(const KyMxRowConfig& passThrough, int delays, int extra, Captures& run,
                    std::function<void(int)> during = {})
    {
        // The card's frame period at its clock (720p50 at a quarter speed);
        // starved: a quarter of it waited within some period.
        const int64_t periodNs = 80000000;
        EXPECT_TRUE(MeetsTimingUnlessStarved(3, periodNs / 4, [&](TimingRun& timing) {
            run = Captures();
            Run(passThrough, delays, extra, run, during, timing);
        }, periodNs));
    }

    void Run(const KyMxRowConfig& passThrough, int delays, int extra, Captures& run,
             const std::function<void(int)>& during, TimingRun& timing)
    {
        KyMxProcess process;
        ASSERT_EQ(NURVO_OK, process.AttachRowToOutput(0, Port(5, NURVO_VIDSTD_720P50), 0));
        ASSERT_EQ(NURVO_OK, process.AttachRowToInput(1, Port(1, NURVO_VIDSTD_720P50)));
        ASSERT_EQ(NURVO_OK, process.AttachRowToOutput(1, Port(6, NURVO_VIDSTD_720P50), 0));
        ASSERT_EQ(NURVO_OK, process.AttachRowToInput(2, Port(2, NURVO_VIDSTD_720P50)));
        ASSERT_EQ(NURVO_OK, process.SetRowConfig(0, VideoRow(KY_PXFMT_UYVY422_8B)));
        ASSERT_EQ(NURVO_OK, process.SetRowConfig(1, passThrough));
        ASSERT_EQ(NURVO_OK, process.SetRowConfig(2, RawRow()));
        double ms = 0;
        ASSERT_EQ(NURVO_OK, process.GetDefEndToEndDelay(run.m_Delay, ms));
        std::mutex lock;
        Callbacks cb([&](KyMxData& data) {
            std::lock_guard<std::mutex> guard(lock);
            const int64_t m = data.m_FrameNo;
            FieldLines(data.m_Rows[0].m_CurFrame->m_Video[0], m_Pictures.m_Frames[static_cast<size_t>(m % Sources)],
                       KY_PXFMT_UYVY422_8B, Width, Height, 1, false, true);
            run.m_FrameNo.push_back(m);
            run.m_Skipped.push_back(data.m_NumSkipped);
            const KyMxFrame& in1 = *data.m_Rows[1].m_CurFrame;
            const KyMxFrame& in2 = *data.m_Rows[2].m_CurFrame;
            run.m_In1.push_back(RawHash(in1));
            run.m_In2.push_back(RawHash(in2));
            run.m_Received.push_back(in1.m_Status == KY_FRMSTATUS_OK && in2.m_Status == KY_FRMSTATUS_OK);
            run.m_Repeat2.push_back(in2.m_Status == KY_FRMSTATUS_DUPLICATE);
            run.m_Linked2.push_back(LinkedHashes(in2));
            if (during)
                during(static_cast<int>(run.m_FrameNo.size()) - 1);
        });
        ASSERT_EQ(NURVO_OK, cb.AddTo(process));
        ASSERT_EQ(NURVO_OK, process.Start());
        // Bounded by callbacks: the wall bound only guards against a hang.
        const int calls = delays * run.m_Delay + extra;
        const bool ran = cb.WaitUntil([&] { return cb.Calls() >= calls; }, calls);
        timing.End();
        ASSERT_EQ(NURVO_OK, process.Stop());
        ASSERT_TRUE(ran) << cb.Calls() << " of " << calls << " callbacks; " << timing.Describe();
        std::lock_guard<std::mutex> guard(lock);
        int lost = 0;
        std::string first;
        for (size_t i = static_cast<size_t>(2 * run.m_Delay) + 1; i < run.m_FrameNo.size(); i++)
            if (run.m_FrameNo[i] != run.m_FrameNo[i - 1] + 1)
            {
                lost += static_cast<int>(run.m_FrameNo[i] - run.m_FrameNo[i - 1] - 1);
                if (first.empty())
                    first = "callback " + std::to_string(i) + ": frame " + std::to_string(run.m_FrameNo[i]) +
                            " after " + std::to_string(run.m_FrameNo[i - 1]);
            }
        timing.m_Met = first.empty();
        timing.m_Figure = std::to_string(lost) + " frame times lost after the start" +
                          (first.empty() ? "" : ", the first at " + first);
    }

    Pictures m_Pictures;
};

TEST_F(MxProcessPassThrough, InputsAreIdenticalFrameForFrameAndAMissingInputFrameGoesOutRepeated)
{
    // A raw pass-through row: its frames are input 1's raw capture. (An
    // input that has just started or come back may deliver its frames as
    // repetitions for a while, which the comparisons leave out; the run is
    // long enough that a full cycle of pictures remains.)
    Captures raw;
    ASSERT_NO_FATAL_FAILURE(RunProcess(RawRow(), 3, 4 * Sources, raw));
    const int delay = raw.m_Delay;
    ASSERT_NE(delay % Sources, 0) << "the pictures repeat with the delay";
    // Picture p leaves port 5 at callbacks m = p (mod Sources) and arrives at
    // input 1 `delay` callbacks later: the raw frame of each picture.
    // (Callbacks near lost frame times may carry repetitions.)
    const std::vector<bool> unsettled = Unsettled(raw.m_FrameNo, raw.m_Skipped, raw.m_Received, delay);
    std::map<int, size_t> pictures;
    const int64_t m0 = raw.m_FrameNo[0];
    for (size_t i = 0; i < raw.m_FrameNo.size(); i++)
    {
        const int64_t m = raw.m_FrameNo[i];
        if (m < m0 + delay + Sources || unsettled[i])
            continue;       // (black, then pictures from the first multiple of Sources)
        const int p = static_cast<int>((m - delay) % Sources);
        ASSERT_NE(raw.m_In1[i], 0u) << "callback " << i;
        auto [it, added] = pictures.emplace(p, raw.m_In1[i]);
        EXPECT_EQ(it->second, raw.m_In1[i]) << "callback " << i << ": picture " << p;
    }
    ASSERT_EQ(pictures.size(), size_t(Sources));
    // Input 2 equals input 1 frame for frame, L = delay frame times later.
    std::map<int64_t, size_t> callbackOf;
    for (size_t i = 0; i < raw.m_FrameNo.size(); i++)
        callbackOf[raw.m_FrameNo[i]] = i;
    int compared = 0;
    for (size_t i = 0; i < raw.m_FrameNo.size(); i++)
    {
        const auto earlier = callbackOf.find(raw.m_FrameNo[i] - delay);
        if (raw.m_FrameNo[i] < m0 + 2 * delay + Sources || earlier == callbackOf.end() || unsettled[i] ||
            unsettled[earlier->second])
            continue;
        EXPECT_EQ(raw.m_In2[i], raw.m_In1[earlier->second]) << "callback " << i;
        compared++;
    }
    EXPECT_GE(compared, Sources);

    // A video pass-through row configuring lines 101-300 only: the other
    // lines come from the input, so input 2 again carries input 1's raw
    // frames. Loop 5 -> 1 is cut for three callbacks: the first input frame
    // missing goes out as a repetition, the placeholders after it as black
    // frames; none is a mixture.
    KyMxRowConfig video = VideoRow(KY_PXFMT_UYVY422_10B);
    video.m_Video.m_StartLine1 = 101;
    video.m_Video.m_NumLines1 = 200;
    Captures pass;
    // (The run goes on for 21 callbacks after the cut: the pictures come
    // back at input 2 in its last few.)
    const int cutAt = 2 * delay + Sources + 4;
    ASSERT_NO_FATAL_FAILURE(RunProcess(video, 0, cutAt + 21, pass, [&](int k) {
        if (k == cutAt)
            EmuControl::SetSdiLoopConnected("/dev/Orb7", 5, false);
        if (k == cutAt + 3)
            EmuControl::SetSdiLoopConnected("/dev/Orb7", 5, true);
    }));
    std::map<size_t, int> pictureOf;
    for (const auto& [p, hash] : pictures)
        pictureOf[hash] = p;
    // Port 6 plays the black frame before its first frame.
    size_t black = 0;
    for (size_t h : pass.m_In2)
        if (black == 0)
            black = h;
    ASSERT_NE(black, 0u);
    ASSERT_EQ(pictureOf.count(black), 0u);
    // What input 2 shows of port 6: black, then each picture in order, or
    // again the frame before (port 6 repeated it, or input 2's own
    // repetition of a frame it received, shown or skipped, when its frame
    // came late), or the picture after it a frame time late (port 6
    // repeated a frame input 1 received but skipped; once, not a lasting
    // lag); frame times in which input 2 itself had no frame say
    // nothing of port 6. A frame period the engine lost (m_FrameNo steps
    // by more than one, allowed while the process starts) delays the
    // pictures then on their way round the two loops by that period.
    std::vector<int64_t> late(pass.m_FrameNo.size(), 0);
    for (size_t i = 1; i < pass.m_FrameNo.size(); i++)
        for (size_t k = i; k < late.size() && k <= i + static_cast<size_t>(2 * delay) + 2; k++)
            late[k] += pass.m_FrameNo[i] - pass.m_FrameNo[i - 1] - 1;
    int inOrder = 0, repeated = 0, blackAfter = 0, other = 0, inOrderAfter = 0;
    bool locked = false;
    bool lagged = false;
    size_t last = black;
    for (size_t i = 1; i < pass.m_FrameNo.size(); i++)
    {
        const size_t h = pass.m_In2[i];
        const auto it = pictureOf.find(h);
        if (!locked)
        {
            // Black until the first picture arrives.
            locked = it != pictureOf.end();
            if (!locked)
            {
                EXPECT_TRUE(h == 0 || h == black) << "callback " << i;
                continue;
            }
        }
        if (h == 0)
            continue;
        const std::vector<size_t>& linked = pass.m_Linked2[i];
        const bool ofSkipped =
            pass.m_Repeat2[i] && std::find(linked.begin(), linked.end(), h) != linked.end();
        bool onTime = false;
        for (int64_t j = 0; j <= late[i] && it != pictureOf.end(); j++)
            onTime = onTime || it->second == static_cast<int>((pass.m_FrameNo[i] - 2 * delay - j) % Sources);
        const bool lag = !onTime && it != pictureOf.end() && h != last && !ofSkipped && !lagged &&
                         NextPicture(pictureOf, last, it->second);
        lagged = lag;
        if (onTime)
        {
            inOrder++;
            inOrderAfter += blackAfter > 0 ? 1 : 0;
        }
        else if (it != pictureOf.end() && (h == last || ofSkipped || lag))
            repeated++;
        else if (h == black)
            blackAfter++;
        else
        {
            ADD_FAILURE() << "callback " << i << ": a mixed frame or one out of order";
            other++;
        }
        last = h;
    }
    EXPECT_TRUE(locked);
    EXPECT_EQ(other, 0);
    EXPECT_GE(repeated, 1);
    EXPECT_GE(blackAfter, 1);
    EXPECT_GE(inOrder, 2 * Sources);
    EXPECT_GE(inOrderAfter, Sources / 2);
}

} // namespace MxPassThroughTests
