// Late callbacks through the public matrix process on /dev/Orb7: a callback
// that sleeps two and a half frame periods on every 20th frame time, and
// once longer than the end-to-end delay allows. The engine goes on,
// accounts for every frame time, hands on whole frames only and runs in
// order again once the callback keeps up.
#include "MxProcessOrb7Rig.h"

namespace MxLateCallbackTests {

using namespace MxOrb7;

constexpr int Width = 1280, Height = 720, Sources = 8;

struct Seen
{
    int64_t m_FrameNo;
    int m_NumSkipped;
    KyMxFrameStatus m_Status;
    int m_Picture;                  // the picture input 1 carried, -1 none
    int64_t m_Time;                 // its time stamp, -1 none
    std::vector<KyMxFrameStatus> m_Linked;
};

class MxProcessLateCallback : public Fixture
{
};

TEST_F(MxProcessLateCallback, TheEngineAccountsForEveryFrameTimeAndRecovers)
{
    if (NurvoSanitizedBuild)
        GTEST_SKIP() << SanitizedSkip;
    NURVO_REQUIRE_PEER_PARTS(MissingFfmpegPart({"filter=testsrc"}));
    const Pictures pictures = FfmpegPictures("testsrc=size=1280x720:rate=25", "-pix_fmt uyvy422", Sources,
                                             FrameBytes(KY_PXFMT_UYVY422_8B, Width, Height));
    ASSERT_EQ(pictures.m_Frames.size(), size_t(Sources));
    const double clock = 0.25;
    SetUpCard("0.25");
    KyMxProcess process;
    ASSERT_EQ(NURVO_OK, process.AttachRowToOutput(0, Port(5, NURVO_VIDSTD_720P50), 0));
    ASSERT_EQ(NURVO_OK, process.AttachRowToInput(1, Port(1, NURVO_VIDSTD_720P50)));
    ASSERT_EQ(NURVO_OK, process.SetRowConfig(0, VideoRow(KY_PXFMT_UYVY422_8B)));
    ASSERT_EQ(NURVO_OK, process.SetRowConfig(1, VideoRow(KY_PXFMT_UYVY422_8B)));
    int delay = 0;
    double ms = 0;
    ASSERT_EQ(NURVO_OK, process.GetDefEndToEndDelay(delay, ms));
    // Slow callbacks from the start to callback 60, then 40 in time.
    constexpr int SlowUntil = 60, Total = 100;
    const auto period = std::chrono::microseconds(static_cast<int64_t>(20000 / clock));
    std::mutex lock;
    std::vector<Seen> seen;
    Callbacks cb([&](KyMxData& data) {
        const int k = static_cast<int>(seen.size());
        const int64_t m = data.m_FrameNo;
        FieldLines(data.m_Rows[0].m_CurFrame->m_Video[0], pictures.m_Frames[static_cast<size_t>(m % Sources)],
                   KY_PXFMT_UYVY422_8B, Width, Height, 1, false, true);
        KyMxFrame& in = *data.m_Rows[1].m_CurFrame;
        Seen s{m, data.m_NumSkipped, in.m_Status, -1, in.m_InpTimeValid ? in.m_InpTime : -1, {}};
        for (KyMxFrame* l = in.m_LinkedFrame; l != nullptr; l = l->m_LinkedFrame)
            s.m_Linked.push_back(l->m_Status);
        if (in.m_Status == KY_FRMSTATUS_OK)
            for (int p = 0; p < Sources && s.m_Picture < 0; p++)
                if (FieldLines(in.m_Video[0], pictures.m_Frames[static_cast<size_t>(p)], KY_PXFMT_UYVY422_8B, Width,
                               Height, 1, false, false))
                    s.m_Picture = p;
        {
            std::lock_guard<std::mutex> guard(lock);
            seen.push_back(s);
        }
        // Two and a half periods on every 20th frame time; the last time
        // eight, more than the delay leaves the callbacks.
        if (k < SlowUntil && k % 20 == 19)
            std::this_thread::sleep_for(k + 1 == SlowUntil ? period * 8 : period * 5 / 2);
    });
    ASSERT_EQ(NURVO_OK, cb.AddTo(process));
    ASSERT_EQ(NURVO_OK, process.Start());
    const bool ran = cb.WaitFor(Total);
    ASSERT_EQ(NURVO_OK, process.Stop());
    ASSERT_TRUE(ran) << "the engine stopped handing on frames";
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_GE(seen.size(), size_t(Total));

    // Every frame time is a callback or counted as skipped.
    int64_t skipped = 0;
    for (size_t i = 1; i < seen.size(); i++)
    {
        EXPECT_EQ(seen[i].m_FrameNo - seen[i - 1].m_FrameNo, 1 + seen[i].m_NumSkipped) << "callback " << i;
        skipped += seen[i].m_NumSkipped;
    }
    EXPECT_GT(skipped, 0) << "the slow callbacks cost no frame time";
    // The frame times are the card's: between two received frames as many
    // frame numbers as frame periods of their time stamps.
    const int64_t ticks = 1080000;      // a 720p50 period of the 54 MHz clock
    size_t first = seen.size(), last = 0;
    for (size_t i = 0; i < seen.size(); i++)
        if (seen[i].m_Status == KY_FRMSTATUS_OK && seen[i].m_Time >= 0 && seen[i].m_Picture >= 0)
        {
            first = std::min(first, i);
            last = i;
        }
    ASSERT_LT(first, last);
    EXPECT_EQ(seen[last].m_FrameNo - seen[first].m_FrameNo,
              (seen[last].m_Time - seen[first].m_Time + ticks / 2) / ticks);
    // What the input hands on: whole written pictures, placeholders of
    // late frames, and dropped frames linked as skipped.
    int late = 0, linked = 0;
    for (size_t i = 0; i < seen.size(); i++)
    {
        const Seen& s = seen[i];
        if (s.m_Status == KY_FRMSTATUS_OK && i >= static_cast<size_t>(2 * delay))
        {
            EXPECT_GE(s.m_Picture, 0) << "callback " << i << ": not a picture written";
        }
        else if (s.m_Status != KY_FRMSTATUS_OK)
        {
            EXPECT_TRUE(s.m_Status == KY_FRMSTATUS_LATE || s.m_Status == KY_FRMSTATUS_DUPLICATE)
                << "callback " << i << ": " << NurvoMxFrameStatus2Str(s.m_Status);
        }
        late += s.m_Status == KY_FRMSTATUS_LATE ? 1 : 0;
        for (KyMxFrameStatus l : s.m_Linked)
        {
            EXPECT_EQ(l, KY_FRMSTATUS_SKIPPED) << "callback " << i;
            linked++;
        }
    }
    RecordProperty("late", late);
    RecordProperty("linked", linked);
    // Once the callbacks keep up: in order, every frame time, status OK.
    const size_t settled = seen.size() - 30;
    for (size_t i = settled; i < seen.size(); i++)
    {
        const Seen& s = seen[i];
        EXPECT_EQ(s.m_Status, KY_FRMSTATUS_OK) << "callback " << i;
        EXPECT_EQ(s.m_NumSkipped, 0) << "callback " << i;
        if (i > settled)
        {
            EXPECT_EQ(s.m_Picture, (seen[i - 1].m_Picture + 1) % Sources) << "callback " << i;
        }
    }
}

} // namespace MxLateCallbackTests
