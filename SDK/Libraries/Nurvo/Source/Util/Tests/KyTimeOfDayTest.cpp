/*
 * Checks a time value kept as 32-bit seconds and 32-bit nanoseconds: how it is built from a signed
 * or unsigned nanosecond count or from two parts, converted back, compared, added to and
 * subtracted from. The expected values fix its limits: a result below zero becomes 0 s 0 ns, and
 * one past the top becomes MaxSeconds with MaxNs. The tests share no state and check stored times
 * through ExpectTime.
 */
#include "Nurvo.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>

namespace {

constexpr unsigned int MaxSeconds = 0xFFFFFFFFu;
constexpr unsigned int MaxNs = 999999999u;

// Reads the two fields directly, so 7 s with 1500000000 ns is told apart from 8 s with 500000000
// ns, although both have the same count.
void ExpectTime(const KyTimeOfDay& t, unsigned int seconds, unsigned int ns)
{
    EXPECT_EQ(seconds, t.m_Seconds);
    EXPECT_EQ(ns, t.m_Nanoseconds);
}

TEST(KyTimeOfDayTest, Construction)
{
    ExpectTime(KyTimeOfDay(), 0, 0);
    ExpectTime(KyTimeOfDay(1999999999LL), 1, 999999999);
    ExpectTime(KyTimeOfDay(1999999999ULL), 1, 999999999);
    ExpectTime(KyTimeOfDay(7u, 1500000000u), 7, 1500000000);  // kept as given
    // counts outside the range saturate instead of wrapping
    ExpectTime(KyTimeOfDay(-1LL), 0, 0);
    ExpectTime(KyTimeOfDay(LLONG_MIN), 0, 0);
    ExpectTime(KyTimeOfDay(ULLONG_MAX), MaxSeconds, MaxNs);
    // This count is exactly one nanosecond past the largest time, MaxSeconds with MaxNs.
    ExpectTime(KyTimeOfDay(static_cast<unsigned long long>(MaxSeconds) * 1000000000ULL + 1000000000ULL),
               MaxSeconds, MaxNs);
    KyTimeOfDay t;
    t = 3000000001LL;
    ExpectTime(t, 3, 1);
}

TEST(KyTimeOfDayTest, Conversions)
{
    KyTimeOfDay t(12u, 345u);
    EXPECT_EQ(12000000345ULL, static_cast<unsigned long long>(t));
    timespec ts = t;
    EXPECT_EQ(12, ts.tv_sec);
    EXPECT_EQ(345, ts.tv_nsec);
    EXPECT_EQ(4294967295999999999ULL, static_cast<unsigned long long>(KyTimeOfDay(MaxSeconds, MaxNs)));
    // comparison goes through the count
    EXPECT_TRUE(KyTimeOfDay(1u, 999999999u) < KyTimeOfDay(2u, 0u));
    EXPECT_TRUE(KyTimeOfDay(2u, 0u) == KyTimeOfDay(2000000000LL));
}

TEST(KyTimeOfDayTest, AdditionAndSubtraction)
{
    struct Case
    {
        unsigned int Seconds;
        unsigned int Ns;
        long long Add;  // added with +; the same subtracted with - gives Minus*
        unsigned int PlusSeconds;
        unsigned int PlusNs;
        unsigned int MinusSeconds;
        unsigned int MinusNs;
    };
    // LLONG_MIN has no positive counterpart in long long, so subtracting it cannot be done by
    // negating it and adding; its row expects the top of the range.
    const Case cases[] = {
        {1, 999999999, 1, 2, 0, 1, 999999998},
        {0, 3, 5, 0, 8, 0, 0},                           // below zero saturates
        {0, 3, -5, 0, 0, 0, 8},                          // a negative count subtracts
        {5, 0, 3000000000LL, 8, 0, 2, 0},
        {MaxSeconds, MaxNs, 1, MaxSeconds, MaxNs, MaxSeconds, MaxNs - 1},
        {MaxSeconds, 0, 2000000000LL, MaxSeconds, MaxNs, MaxSeconds - 2, 0},
        {10, 0, LLONG_MAX, MaxSeconds, MaxNs, 0, 0},
        {10, 0, LLONG_MIN, 0, 0, MaxSeconds, MaxNs},
        {0, 5, 5, 0, 10, 0, 0},                          // exactly to zero
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Seconds << " s " << c.Ns << " ns, " << c.Add);
        const KyTimeOfDay t(c.Seconds, c.Ns);
        ExpectTime(t + c.Add, c.PlusSeconds, c.PlusNs);
        ExpectTime(t - c.Add, c.MinusSeconds, c.MinusNs);
        KyTimeOfDay a = t;
        a += c.Add;
        ExpectTime(a, c.PlusSeconds, c.PlusNs);
        KyTimeOfDay s = t;
        s -= c.Add;
        ExpectTime(s, c.MinusSeconds, c.MinusNs);
        // The int operators are tried only with counts that fit; the cast would change 3000000000.
        if (c.Add >= INT_MIN && c.Add <= INT_MAX) {
            ExpectTime(t + static_cast<int>(c.Add), c.PlusSeconds, c.PlusNs);
            ExpectTime(t - static_cast<int>(c.Add), c.MinusSeconds, c.MinusNs);
        }
    }
}

TEST(KyTimeOfDayTest, DifferenceIsSigned)
{
    const KyTimeOfDay a(10u, 500u);
    const KyTimeOfDay b(12u, 100u);
    // 12 s 100 ns less 10 s 500 ns is 2000000000 - 400 = 1999999600.
    EXPECT_EQ(1999999600LL, b - a);
    EXPECT_EQ(-1999999600LL, a - b);
    // Even the widest difference fits a signed 64-bit count, so differences need no saturation.
    EXPECT_EQ(4294967295999999999LL, KyTimeOfDay(MaxSeconds, MaxNs) - KyTimeOfDay());
    EXPECT_EQ(-4294967295999999999LL, KyTimeOfDay() - KyTimeOfDay(MaxSeconds, MaxNs));
}

TEST(KyTimeOfDayTest, Layout)
{
    static_assert(sizeof(KyTimeOfDay) == 8, "seconds and nanoseconds, 32 bits each");
    static_assert(offsetof(KyTimeOfDay, m_Seconds) == 0, "seconds first");
}

} // namespace
