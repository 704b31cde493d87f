// Trimming the TS rate of a T2-MI port to what it consumes: start, restart
// beyond a sixteenth of the nominal rate, the +-10 ppm limits and the clock.
#include "SoftModem/T2MiTsSync.h"

#include <gtest/gtest.h>

#include <chrono>

namespace
{
constexpr int kSyncNominal = 10000000;

// A synchroniser that has started at t = 0 with the port's FIFO at load.
T2MiTsSync StartedSync(int load)
{
    T2MiTsSync s;
    s.Init(kSyncNominal);
    s.m_Enabled = true;
    int rate = 0;
    EXPECT_TRUE(s.Sync(load, 0, rate));
    EXPECT_EQ(kSyncNominal, rate);
    return s;
}
} // namespace

TEST(T2MiTsSync, DisabledNeverChangesTheRateNorCountsBytes)
{
    T2MiTsSync s;
    s.Init(kSyncNominal);
    s.AddNumWritten(1000);
    EXPECT_EQ(0, s.m_WrittenSinceSync);
    int rate = 0;
    EXPECT_FALSE(s.Sync(0, 100, rate));
    EXPECT_EQ(kSyncNominal, rate);
    EXPECT_FALSE(s.m_Started);
}

TEST(T2MiTsSync, PortConsumingTheNominalRateKeepsIt)
{
    T2MiTsSync s = StartedSync(50000);
    // Every 100 ms exactly 100 ms worth of bytes goes in and out.
    for (int64_t t = 100; t <= 5000; t += 100)
    {
        s.AddNumWritten(kSyncNominal / 8 / 10);
        int rate = 0;
        EXPECT_FALSE(s.Sync(50000, t, rate)) << t;
        EXPECT_EQ(kSyncNominal, rate);
    }
    EXPECT_EQ(0, s.m_PrevErr);
}

TEST(T2MiTsSync, ErrorBeyondASixteenthRestarts)
{
    struct
    {
        const char* name;
        int loadChange;     // port FIFO load change after 500 ms without writes
        bool restarts;
    } cases[] = {
        // 500 ms at 10 Mbit/s: the port is 625,000 bytes behind ...
        {"exactly a sixteenth", 0, false},
        // ... and one byte more when its load grew by one.
        {"one byte beyond", 1, true},
        // It consumed 2,000,000 bytes: 1,375,000 ahead.
        {"far ahead", -2000000, true},
    };
    for (const auto& c : cases)
    {
        T2MiTsSync s = StartedSync(3000000);
        int rate = 0;
        const bool changed = s.Sync(3000000 + c.loadChange, 500, rate);
        EXPECT_EQ(c.restarts, changed) << c.name;
        EXPECT_EQ(kSyncNominal, rate) << c.name;
        if (c.restarts)
        {
            // The loop starts again from the nominal rate and empty sums.
            EXPECT_EQ(0, s.m_ExpectedScaled) << c.name;
            EXPECT_EQ(0, s.m_ConsumedScaled) << c.name;
            EXPECT_EQ(0, s.m_PrevErr) << c.name;
            EXPECT_EQ(500, s.m_LastTimeMs) << c.name;
            EXPECT_EQ(3000000 + c.loadChange, s.m_LastLoad) << c.name;
            EXPECT_DOUBLE_EQ(kSyncNominal, s.m_CurRate) << c.name;
        }
        else
        {
            EXPECT_EQ(625000, s.m_PrevErr) << c.name;
        }
    }
}

TEST(T2MiTsSync, RateStaysWithinTenPpm)
{
    struct
    {
        const char* name;
        int firstWritten;   // bytes written before the first step
        int firstStepMs;
        int expectedErr;    // held from then on
        int expectedLimit;
    } cases[] = {
        {"port consumes too little", 0, 480, 600000, 10000100},
        {"port consumes too much", 600000, 1, -598750, 9999900},
    };
    for (const auto& c : cases)
    {
        T2MiTsSync s = StartedSync(0);
        int rate = kSyncNominal;
        s.AddNumWritten(c.firstWritten);
        int64_t t = c.firstStepMs;
        s.Sync(0, t, rate);
        ASSERT_EQ(c.expectedErr, s.m_PrevErr) << c.name;
        // From here the port takes exactly the nominal rate, so the error
        // stays and the rate keeps moving until it meets its limit.
        for (int step = 0; step < 3000; ++step)
        {
            t += 100;
            s.AddNumWritten(kSyncNominal / 80);
            s.Sync(0, t, rate);
            ASSERT_GE(rate, 9999900) << c.name << " step " << step;
            ASSERT_LE(rate, 10000100) << c.name << " step " << step;
            ASSERT_GE(s.m_CurRate, 0.99999 * kSyncNominal) << c.name;
            ASSERT_LE(s.m_CurRate, 1.00001 * kSyncNominal) << c.name;
        }
        EXPECT_EQ(c.expectedErr, s.m_PrevErr) << c.name;
        EXPECT_EQ(c.expectedLimit, rate) << c.name;
    }
}

TEST(T2MiTsSync, SmallErrorTrimsTheRateGradually)
{
    T2MiTsSync s = StartedSync(0);
    // 1,000 bytes behind after the first 100 ms: +1e-4 bit/s per byte.
    s.AddNumWritten(kSyncNominal / 80 - 1000);
    int rate = 0;
    s.Sync(0, 100, rate);
    EXPECT_EQ(1000, s.m_PrevErr);
    EXPECT_NEAR(kSyncNominal + 1000 * 1e-7 + 0.001 * 1.0, s.m_CurRate, 1e-6);
    EXPECT_EQ(kSyncNominal, rate);
}

TEST(T2MiTsSync, ClockIsInjectableAndCountsGoingBack)
{
    T2MiTsSync s;
    s.Init(kSyncNominal);
    int64_t now = 100000;
    s.SetClock([&now] { return now; });
    EXPECT_EQ(100000, s.GetNumMs());
    now = 100500;
    EXPECT_EQ(100500, s.GetNumMs());
    // Back by less than 30 s: taken as it is.
    now = 80000;
    EXPECT_EQ(80000, s.GetNumMs());
    // Back by more than 30 s: counted as a wrap of 60 s.
    now = 40000;
    EXPECT_EQ(100000, s.GetNumMs());
    EXPECT_EQ(1, s.m_ClockWraps);
}

TEST(T2MiTsSync, DefaultClockIsMonotonic)
{
    T2MiTsSync s;
    s.Init(kSyncNominal);
    using namespace std::chrono;
    const int64_t before = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    const int64_t a = s.GetNumMs();
    const int64_t b = s.GetNumMs();
    const int64_t after = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    EXPECT_GE(a, before);
    EXPECT_LE(b, after);
    EXPECT_LE(a, b);
    EXPECT_EQ(0, s.m_ClockWraps);
}
