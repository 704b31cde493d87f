// The starvation helpers against waiting made on purpose: threads that
// share one processor wait for it in turn.
#include "Starvation.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// Three threads spinning for `ms` on the first processor this process may
// use: two of them wait at any time.
void ShareOneProcessor(int ms)
{
    const int cpu = FirstAllowedCpu();
    std::atomic<bool> stop{false};
    std::vector<std::thread> spinners;
    for (int i = 0; i < 3; ++i)
        spinners.emplace_back([&] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            pthread_setaffinity_np(pthread_self(), sizeof(one), &one);
            while (!stop.load())
            {
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    stop = true;
    for (auto& t : spinners)
        t.join();
}

// A busy machine only adds waiting, so these are lower bounds.
TEST(StarvationPeak, TakesTheWaitingWithinAStretch)
{
    const StarvationProbe probe;
    StarvationPeak peak(100000000);
    ShareOneProcessor(400);
    const int64_t most = peak.Stop();
    // Two of three threads wait throughout: some 200 ms of waiting in 100 ms.
    EXPECT_GE(most, 50000000) << probe.Describe();
}

TEST(MeetsTimingUnlessStarved, AMissInAStarvedStretchIsRunAgainAndAMissWithoutIsAFailure)
{
    int runs = 0;
    // Every run starved in a stretch: not judged, each run taken.
    EXPECT_TRUE(MeetsTimingUnlessStarved(
        3, 10000000,
        [&](TimingRun& run) {
            ++runs;
            ShareOneProcessor(300);
            run.m_Figure = "missed on purpose";
        },
        100000000));
    EXPECT_EQ(3, runs);
    // Without a stretch all the waiting counts: a miss below the bound is a
    // failure at once, its figures in the message.
    runs = 0;
    const ::testing::AssertionResult missed = MeetsTimingUnlessStarved(3, int64_t(1) << 50, [&](TimingRun& run) {
        ++runs;
        run.m_Figure = "missed on purpose";
    });
    EXPECT_FALSE(missed);
    EXPECT_EQ(1, runs);
    EXPECT_NE(std::string(missed.message()).find("missed on purpose; threads waited"), std::string::npos)
        << missed.message();
}

} // namespace
