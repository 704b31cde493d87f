// RTP time stamps against the three-step figure on unsigned __int128.
#include "Nurvo.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using Native = unsigned __int128;
constexpr Native TimeBillion = 1000000000;
// Both constants are 128 bits wide so that the products stay exact: a time of almost 2^32 seconds
// is about 4.3e18 ns, and multiplied by 27000000 it no longer fits 64 bits.
constexpr Native TimeWrap = static_cast<Native>(1) << 32;

// Counts the whole 2^32-tick wraps, takes the start of the current wrap in ns, rounded down, and
// converts only the rest to ticks. The rounding can lift the result by one: at 90000 a wrap lasts
// 47721858844444.44 ns, so 47721858944444 ns lies 100000 ns after the rounded start and gives 9,
// while direct conversion gives 8.
uint32_t NativeTimestamp(uint64_t ns, unsigned rate)
{
    const Native wraps = static_cast<Native>(ns) * rate / (TimeBillion * TimeWrap);
    const Native start = wraps * TimeWrap * TimeBillion / rate;
    return static_cast<uint32_t>((ns - start) * rate / TimeBillion);
}

// Takes a plain function pointer, so the lambdas passed in must not capture anything. Exceptions
// of other types pass through to the test framework.
std::string ThrownBy(void (*call)())
{
    try
    {
        call();
    }
    catch (const AvFifo::Exception& e)
    {
        return e.what();
    }
    return "";
}

TEST(AvTimeConverterTest, RandomTimesOverTheWholeSecondsRange)
{
    // The fixed seed keeps a failure repeatable.
    std::mt19937_64 random(1812);
    const unsigned rates[3] = {90000, 48000, 27000000};
    for (int i = 0; i < 1000000; ++i)
    {
        const unsigned rate = rates[i % 3];
        const KyTimeOfDay tod(static_cast<unsigned>(random()), static_cast<unsigned>(random() % 1000000000));
        const uint64_t ns = static_cast<unsigned long long>(tod);
        const uint32_t stamp = AvFifo::TimeConverter::CalculateRtpTimestamp(static_cast<int>(rate), tod);
        ASSERT_EQ(stamp, NativeTimestamp(ns, rate)) << ns;
        const uint32_t simple = static_cast<uint32_t>(static_cast<Native>(ns) * rate / TimeBillion);
        // The unsigned difference also holds across a wrap: stamp 0 against simple 0xFFFFFFFF
        // gives 1. More than 1 cannot occur, as the rounded start loses less than 1 ns, at most
        // 0.027 tick at these rates.
        ASSERT_TRUE(stamp - simple == 0 || stamp - simple == 1) << ns << " " << rate;
        // Back with the time itself as reference: the time rounded down to
        // its tick within the wrap.
        const Native wraps = static_cast<Native>(ns) * rate / (TimeBillion * TimeWrap);
        const uint64_t start = static_cast<uint64_t>(wraps * TimeWrap * TimeBillion / rate);
        const uint64_t back = static_cast<unsigned long long>(
            AvFifo::TimeConverter::CalculateTodFromRtpTimestamp(static_cast<int>(rate), stamp, tod));
        // The product stays below 2^32 * 10^9, so 64 bits are enough here.
        ASSERT_EQ(back, start + static_cast<uint64_t>(stamp) * 1000000000ULL / rate) << ns;
        ASSERT_LE(back, ns);
        // Rounding down to a tick loses less than one tick, plus the cut to whole ns: at 90000 the
        // difference may reach 11111.
        ASSERT_LT(ns - back, 1000000000ULL / rate + 1);
    }
}

TEST(AvTimeConverterTest, NamedCases)
{
    EXPECT_EQ(AvFifo::St2110::Tod2Rtp_Video(KyTimeOfDay(0u, 0u)), 0u);
    EXPECT_EQ(AvFifo::St2110::Tod2Rtp_Video(KyTimeOfDay(1u, 0u)), 90000u);
    // 47,722 s of 90 kHz pass 2^32 once.
    const KyTimeOfDay pastWrap(50000u, 0u);
    EXPECT_EQ(AvFifo::St2110::Tod2Rtp_Video(pastWrap), static_cast<uint32_t>(50000ULL * 90000 - (1ULL << 32)));
    // A reference just after a wrap and a stamp from just before it.
    const uint64_t wrapNs = static_cast<uint64_t>(TimeWrap * TimeBillion / 90000);
    const KyTimeOfDay after(static_cast<unsigned long long>(wrapNs + 1000000));
    // 0xFFFFFF00 is 256 ticks, about 2.8 ms, before the wrap. The result must fall in the wrap
    // before the reference, not some 47,721 s later.
    const KyTimeOfDay before = AvFifo::St2110::Rtp2Tod_Video(0xFFFFFF00u, after);
    EXPECT_LT(static_cast<unsigned long long>(before), wrapNs);
    EXPECT_GT(static_cast<unsigned long long>(before), wrapNs - 10000000);
    // The three steps are binding: somewhere the stamp is one above the
    // simple figure.
    bool above = false;
    std::mt19937 random(7);
    for (int i = 0; i < 100000 && !above; ++i)
    {
        const KyTimeOfDay tod(static_cast<unsigned>(random()), static_cast<unsigned>(random() % 1000000000));
        above = AvFifo::St2022::Tod2Rtp(tod) !=
                static_cast<uint32_t>(static_cast<Native>(static_cast<unsigned long long>(tod)) * 27000000 / TimeBillion);
    }
    EXPECT_TRUE(above);

    AvFifo::Ratio rate25;
    rate25.Num = 25;
    rate25.Den = 1;
    // The grid step is 40 ms and the nearest point wins: exactly half, 20 ms, goes up, and one ns
    // less goes down to 0.
    EXPECT_EQ(static_cast<unsigned long long>(AvFifo::Tod2Grid_Video(KyTimeOfDay(0u, 20000000u), rate25)), 40000000u);
    EXPECT_EQ(static_cast<unsigned long long>(AvFifo::Tod2Grid_Video(KyTimeOfDay(0u, 19999999u), rate25)), 0u);
    uint64_t previous = static_cast<unsigned long long>(AvFifo::Tod2Grid_Audio(KyTimeOfDay(1000u, 0u), 48000));
    for (int i = 1; i < 200; ++i)
    {
        const uint64_t next = static_cast<unsigned long long>(
            AvFifo::Tod2Grid_Audio(KyTimeOfDay(static_cast<unsigned long long>(previous + 20834)), 48000));
        // A sample lasts 20833.33 ns, so neighbouring grid points in whole ns are 20833 or 20834
        // apart. A repeated or skipped point would break this.
        EXPECT_TRUE(next - previous == 20833 || next - previous == 20834) << next - previous;
        previous = next;
    }
}

TEST(AvTimeConverterTest, RatesOfZeroOrBelowAreRefused)
{
    EXPECT_EQ(ThrownBy([] { AvFifo::St2110::Tod2Rtp_Audio(KyTimeOfDay(1u, 0u), 0); }), "Invalid rate");
    EXPECT_EQ(ThrownBy([] { AvFifo::St2110::Rtp2Tod_Audio(5, KyTimeOfDay(1u, 0u), -48000); }), "Invalid rate");
    EXPECT_EQ(ThrownBy([] { AvFifo::Tod2Grid_Audio(KyTimeOfDay(1u, 0u), 0); }), "Invalid rate");
    // The numerator is positive here, so the refusal has to come from the denominator's sign.
    EXPECT_EQ(ThrownBy([] {
                  AvFifo::Ratio bad;
                  bad.Num = 25;
                  bad.Den = -1;
                  AvFifo::Tod2Grid_Video(KyTimeOfDay(1u, 0u), bad);
              }),
              "Invalid rate");
}

} // namespace
