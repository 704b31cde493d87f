// A memoryless process of two loops through the emulated /dev/KyPcie4 (raw
// 7 -> 3 and V210 8 -> 4) met by one disturbance after another: a stalled
// callback, a stalled output stage, a stalled input stage, the whole process
// stopped (its threads and the card's, while the card's clock runs on).
// After each the callbacks come back to a steady run within a few frames
// beyond those the disturbance took, and no input frame reaches them as
// received that was not.
#include "MxDisturbanceRig.h"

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
    for (const auto& disturbance : disturbances)
    {
        loop.Disturb(disturbance.m_Kind, disturbance.m_Frames);
        loop.WaitCycles(30, 20);
    }
    ASSERT_EQ(NURVO_OK, loop.Stop());
    const std::string numbers = loop.Numbers();
    const std::vector<MxDisturbedLoop::Judged> judged = loop.Judge();
    ASSERT_EQ(judged.size(), sizeof(disturbances) / sizeof(disturbances[0]));
    for (size_t i = 0; i < judged.size(); ++i)
    {
        const MxDisturbedLoop::Judged& j = judged[i];
        SCOPED_TRACE(MxDisturbanceName(j.m_Kind) + std::string(" of ") + std::to_string(j.m_Frames) + " frames");
        std::printf("%s of %d frames: %lld frames lost, %lld beyond its own\n", MxDisturbanceName(j.m_Kind), j.m_Frames,
                    static_cast<long long>(j.m_Lost), static_cast<long long>(j.m_Beyond));
        EXPECT_GE(j.m_Lost, 0) << "the callbacks did not come back: " << numbers;
        EXPECT_LE(j.m_Beyond, disturbances[i].m_Beyond) << numbers;
    }
    EXPECT_EQ(0, loop.StaleFrames()) << numbers;
    EXPECT_GE(loop.WholeCycles(), 50u) << numbers;
}

} // namespace
