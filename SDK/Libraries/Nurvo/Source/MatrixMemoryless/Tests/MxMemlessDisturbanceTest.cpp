// A memoryless process of two loops through the emulated /dev/KyPcie4 (raw
// 7 -> 3 and V210 8 -> 4) met by one disturbance after another: a stalled
// callback, a stalled output stage, a stalled input stage, the whole process
// stopped (its threads and the card's, while the card's clock runs on).
// After each the callbacks come back to a steady run within a few frames
// beyond those the disturbance took, and no input frame reaches them as
// received that was not.
#include "MxDisturbanceRig.h"
#include "Starvation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define NURVO_DISTURBANCE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NURVO_DISTURBANCE_SANITIZED 1
#endif
#endif

class MxMemlessDisturbanceTest : public MemlessInputFixture
{
};

TEST_F(MxMemlessDisturbanceTest, CallbacksComeBackAfterEachDisturbance)
{
#ifdef NURVO_DISTURBANCE_SANITIZED
    GTEST_SKIP() << "the disturbances need some 200 frames, minutes at the sanitized build's slower clock";
#endif
    // SD on a clock of half real time.
    const double clock = 0.5;
    UseCard(std::to_string(clock));
    MxDisturbedLoop loop(m_Device, NURVO_VIDSTD_625I50, clock);
    std::string error;
    ASSERT_TRUE(loop.SetUp(error)) << error;
    ASSERT_EQ(NURVO_OK, loop.Start());
    const int d = loop.Process().EndToEndDelay();
    ASSERT_TRUE(loop.WaitCycles(15, 120)) << loop.Numbers();
    // A stalled output stage whose ring runs dry underflows (its ring holds
    // up to D frames), which the stage sees within its poll of the flag (a
    // format event is a quarter of a frame's lines) and restarts from,
    // skipping D numbers.
    const int underflowSeen = MxPostProcessMemless::FmtEvThread::MAX_EVENTS_BEFORE_POLL / 4 + 1;
    const struct
    {
        MxDisturbance m_Kind;
        int m_Frames;
        int m_Beyond;       // frames the callbacks may lose beyond the disturbance's own
    } disturbances[] = {
        {MxDisturbance::CallbackStall, 8, d + 2},
        {MxDisturbance::OutputStall, 3, d + 2 + underflowSeen},
        {MxDisturbance::InputStall, 6, d + 2},
        {MxDisturbance::OutputStall, 6, d + 2 + underflowSeen},
        {MxDisturbance::ProcessStop, 8, d + 2},
    };
    // How soon the callbacks come back is timing: a disturbance after which
    // the process's threads waited for a processor more than half a frame
    // period (a quarter of the two periods allowed beyond the restart's)
    // within any two frame periods is starved and is run again, twice at
    // most. (Their many short waits over the seconds of a run add up to
    // far more than that.)
    const int64_t starvedNs = static_cast<int64_t>(loop.PeriodMs() / 2 * 1e6);
    const int64_t windowNs = static_cast<int64_t>(loop.PeriodMs() * 2 * 1e6);
    for (const auto& disturbance : disturbances)
    {
        SCOPED_TRACE(MxDisturbanceName(disturbance.m_Kind) + std::string(" of ") +
                     std::to_string(disturbance.m_Frames) + " frames");
        const ::testing::AssertionResult cameBack = MeetsTimingUnlessStarved(3, starvedNs, [&](TimingRun& run) {
            loop.Disturb(disturbance.m_Kind, disturbance.m_Frames);
            loop.WaitCycles(30, 20);
            run.End();
            const MxDisturbedLoop::Judged j = loop.Judge().back();
            std::printf("%s of %d frames: %lld frames lost, %lld beyond its own\n", MxDisturbanceName(j.m_Kind),
                        j.m_Frames, static_cast<long long>(j.m_Lost), static_cast<long long>(j.m_Beyond));
            run.m_Met = j.m_Lost >= 0 && j.m_Beyond <= disturbance.m_Beyond;
            run.m_Figure = j.m_Lost < 0 ? std::string("the callbacks did not come back")
                                        : std::to_string(j.m_Beyond) + " frames lost beyond its own, bound " +
                                              std::to_string(disturbance.m_Beyond);
        }, windowNs);
        EXPECT_TRUE(cameBack) << loop.Numbers();
    }
    ASSERT_EQ(NURVO_OK, loop.Stop());
    const std::string numbers = loop.Numbers();
    EXPECT_EQ(0, loop.StaleFrames()) << numbers;
    EXPECT_GE(loop.WholeCycles(), 50u) << numbers;
}

} // namespace
