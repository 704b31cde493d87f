// SFN timing on a test clock: block times, the start reference, errors and
// the timed start of the device.
#include "Hal/IModControl.h"
#include "Modulation/ModPars.h"
#include "SoftModulationTestAccess.h"
#include "StubDevice.h"
#include "Xp/XpUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace
{
// Nanoseconds since 1970 behind both the device's GPS time and the host's
// UTC clock.
std::atomic<long long> g_ClockNs{0};
constexpr long long NS = 1000000000LL;
// The quarter second makes a fraction counted from the whole second differ from one counted from
// the current instant.
constexpr long long T0 = 1700000000LL * NS + 250000000LL;   // x.25 s

KyFraction TestUtc()
{
    return KyFraction(g_ClockNs.load(), NS);
}

class ClockDevice : public StubDevice
{
public:
    NURVO_RESULT GetGpsTime(int& ns) override
    {
        // Only the position within the second is reported, which stays below 1,000,000,000 and
        // fits an int.
        ns = static_cast<int>(g_ClockNs.load() % NS);
        return NURVO_OK;
    }
};

// Kind 2 metadata for an absolute time in ns since 1970.
RvMetaData Absolute(long long ns)
{
    RvMetaData m{};
    m.kind = 2;
    m.offset = 0xFFFF;
    // 946,684,800 is the Unix time of 2000-01-01 00:00:00 UTC, from which kind 2 counts. An offset
    // of 0xFFFF leaves the time unchanged, unlike the 18 used in a later test.
    m.num = ns - 946684800LL * NS;
    m.den = NS;
    return m;
}

RvMetaData Relative(long long ns)
{
    RvMetaData m{};
    m.kind = 1;
    m.offset = 0xFFFF;
    m.num = ns;
    m.den = NS;
    return m;
}

int Errors(SoftModulation& e)
{
    int status, errors;
    e.GetSfnStatus(status, errors);
    return errors;
}

double RefSeconds(const SoftModulation::SfnTime& t)
{
    // The whole seconds are subtracted as integers first. A double near 1.7e9 resolves only about
    // 2.4e-7 s, too coarse for the 1e-9 tolerance used below.
    return static_cast<double>(t.sec - 1700000000LL) + static_cast<double>(t.frac);
}
} // namespace

TEST(SfnTiming, FirstBlockFixesTheStartReference)
{
    struct Case
    {
        const char* what;
        RvMetaData meta;
        int errors;
        double ref;     // seconds after 1,700,000,000, or below -1e8 for "fraction only"
        double frac;
    } cases[] = {
        {"0.5 s in the past", Absolute(T0 - NS / 2), 32, -1e9, 0.75},
        {"1.5 s in the past", Absolute(T0 - 3 * NS / 2), 4, -1e9, 0.75},
        {"exactly 100 s ahead", Absolute(T0 + 100 * NS), 0, 100.25, 0.25},
        {"100.5 s ahead", Absolute(T0 + 100 * NS + NS / 2), 4, -1e9, 0.75},
        {"0.4 s ahead", Absolute(T0 + 4 * NS / 10), 0, 0.65, 0.65},
        {"relative 0.75 s", Relative(3 * NS / 4), 0, -1e9, 0.75},
        {"relative 1.5 s: the next second", Relative(3 * NS / 2), 0, 1.5, 0.5},
        {"relative 2.5 s", Relative(5 * NS / 2), 32, -1e9, 0.5},
    };
    // At x.25 s, a block 0.5 s in the past keeps only its fraction 0.75 and sets error 32. Exactly
    // 100 s ahead is still accepted, while 100.5 s sets error 4. A relative 1.5 s gives a
    // reference of 1.5 and not 1.75, so it counts from the whole second.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The clock is set before the block arrives because the block's time is judged against it.
        g_ClockNs = T0;
        ClockDevice* device = new ClockDevice;
        SoftModulation engine;
        SoftModulationTestAccess a(engine);
        a.SetSfnMetadata(device, &TestUtc, 1000, 0, 0);
        KyFraction frac;
        ASSERT_TRUE(a.Block(&c.meta, 1000, frac));
        EXPECT_TRUE(a.Established());
        EXPECT_EQ(Errors(engine), c.errors);
        // The case fractions have at most three decimals, so thousandths express them exactly and
        // the rational values can be compared without tolerance.
        EXPECT_TRUE(frac == KyFraction(static_cast<long long>(c.frac * 1000), 1000)) << static_cast<double>(frac);
        const SoftModulation::SfnTime ref = a.StartRef();
        if (c.ref < -1e8)
        {
            EXPECT_EQ(ref.sec, 0);
            EXPECT_NEAR(static_cast<double>(ref.frac), c.frac, 1e-12);
        }
        else
            EXPECT_NEAR(RefSeconds(ref), c.ref, 1e-9);
        device->Release();
    }
}

TEST(SfnTiming, MetadataOfKind2CountsFrom2000)
{
    SoftModulation engine;
    SoftModulationTestAccess a(engine);
    // The last two arguments shift the block time: 300 ms is added and 100 ms subtracted, which
    // gives the 1/5 s expected below.
    a.SetSfnMetadata(nullptr, &TestUtc, 1000, 300000000, 100000000);
    RvMetaData m{};
    m.kind = 2;
    m.offset = 0xFFFF;
    m.num = 0;
    m.den = 1;
    SoftModulation::SfnTime t;
    bool relative = true;
    ASSERT_TRUE(a.BlockTime(&m, t, relative));
    EXPECT_FALSE(relative);
    EXPECT_EQ(t.sec, 946684800);
    EXPECT_TRUE(t.frac == KyFraction(1, 5));
    m.offset = 18;   // seconds subtracted
    ASSERT_TRUE(a.BlockTime(&m, t, relative));
    EXPECT_EQ(t.sec, 946684800 - 18);
}

TEST(SfnTiming, BlocksWithoutTimeAndLaterBlocks)
{
    g_ClockNs = T0;
    ClockDevice* device = new ClockDevice;
    SoftModulation engine;
    SoftModulationTestAccess a(engine);
    ASSERT_EQ(a.Setup(3), NURVO_OK);
    ASSERT_EQ(a.Allocate(), NURVO_OK);
    a.SetSfnMetadata(device, &TestUtc, 1000, 0, 0);
    // Three seconds of blocks without a time before the start: error 16 and
    // no frames.
    std::vector<uint8_t> block(2720 * 4 * 10, 0);
    // Each block holds 27,200 pairs of four bytes. At 1,000 pairs per millisecond, 111 blocks last
    // about 3.02 s, just past the three-second limit.
    for (int i = 0; i < 111; ++i)
        engine.SwmWriteSyms(block.data(), static_cast<int>(block.size()), nullptr);
    EXPECT_EQ(Errors(engine), 16);
    EXPECT_EQ(a.OFifo().GetLoad(), 0);
    EXPECT_FALSE(a.Established());
    // Cleared so that the next check sees only errors raised from here on.
    engine.ClearSfnErrors();

    // The start: a block 0.4 s ahead of 1,000 pairs (1 ms).
    KyFraction frac;
    RvMetaData m = Absolute(T0 + 4 * NS / 10);
    ASSERT_TRUE(a.Block(&m, 1000, frac));
    EXPECT_EQ(Errors(engine), 0);
    // Expected plus half the allowed difference: nothing.
    m = Absolute(T0 + 4 * NS / 10 + NS / 1000 + 500);
    // The first block lasts 1 ms, so this one is expected at 0.401 s after T0. It comes 500 ns
    // later, within the allowed 1000 ns.
    ASSERT_TRUE(a.Block(&m, 1000, frac));
    EXPECT_EQ(Errors(engine), 0);
    // The next expected follows the expected time, not the block's: twice
    // the allowed difference away sets error 8 and resynchronises.
    m = Absolute(T0 + 4 * NS / 10 + 2 * NS / 1000 + 2000);
    // Expected at 0.402 s after T0, without the 500 ns of the previous block, so the difference is
    // the full 2000 ns.
    ASSERT_TRUE(a.Block(&m, 1000, frac));
    EXPECT_EQ(Errors(engine), 8);
    engine.ClearSfnErrors();
    // One millisecond after the block that caused the error, including its 2000 ns, so this
    // matches only if the expected time moved to that block.
    m = Absolute(T0 + 4 * NS / 10 + 3 * NS / 1000 + 2000);
    ASSERT_TRUE(a.Block(&m, 1000, frac));
    EXPECT_EQ(Errors(engine), 0) << "resynchronised";
    // After the start a block without a time is packed and sets error 8.
    ASSERT_TRUE(a.Block(nullptr, 1000, frac));
    EXPECT_EQ(Errors(engine), 8);
    EXPECT_TRUE(frac == KyFraction(0, 1));
    device->Release();
}

namespace
{
// Stands in for the modulator hardware and records what the engine asks of it. The engine's calls
// and the test's polling may overlap, so the lists are guarded by the mutex and the counters are
// atomic.
class SfnControl : public IModControl
{
public:
    NURVO_RESULT Write(char*, int length, int*) override
    {
        m_Written += length;
        return NURVO_OK;
    }
    NURVO_RESULT SetTxControl(int state, int) override
    {
        std::lock_guard<std::mutex> l(m_Lock);
        m_States.push_back(state);
        // Pushed under the same lock as the state, so both lists keep matching indexes.
        m_AtNs.push_back(g_ClockNs.load());
        return NURVO_OK;
    }
    NURVO_RESULT GetTxFifoLoad(int& load) override
    {
        // Nothing drains this FIFO: the load grows with the written bytes and then stays at
        // 1,048,576.
        load = static_cast<int>(m_Written.load() > (1 << 20) ? (1 << 20) : m_Written.load());
        return NURVO_OK;
    }
    NURVO_RESULT SfnApplyDelay(int ns) override
    {
        m_Delay = ns;
        return NURVO_OK;
    }
    uint64_t OverriddenOps() const override
    {
        // Lists the operations this class overrides, so it has to change along with the overrides.
        return ModControlOps({ModControlOp::Write, ModControlOp::SetTxControl, ModControlOp::GetTxFifoLoad,
                              ModControlOp::SfnApplyDelay});
    }
    int LastState()
    {
        std::lock_guard<std::mutex> l(m_Lock);
        return m_States.empty() ? 0 : m_States.back();
    }
    long long LastAt()
    {
        std::lock_guard<std::mutex> l(m_Lock);
        // Needs at least one recorded state; the test waits for state 3 before calling it.
        return m_AtNs.back();
    }
    std::mutex m_Lock;
    std::vector<int> m_States;
    std::vector<long long> m_AtNs;
    std::atomic<long long> m_Written{0};
    // -1 means that no delay has been applied yet, so the 0 expected later proves a call.
    std::atomic<int> m_Delay{-1};
};

template <typename F> bool WaitFor(F cond)
{
    // Polls for at least 10 s (2000 times 5 ms) before giving up; the condition is evaluated once
    // more for the result.
    for (int i = 0; i < 2000 && !cond(); ++i)
        XpUtil::Sleep(5);
    return cond();
}

std::vector<uint8_t> Ts(int packets)
{
    std::vector<uint8_t> ts(static_cast<size_t>(packets) * 188, 0x11);
    for (size_t i = 0; i < ts.size(); i += 188)
        ts[i] = 0x47;
    return ts;
}
} // namespace

// Mode 1 at x.6 s with offset 0: the first frame is timed at the next whole
// second; send comes within 400 ms to 1 ms before it, else late with error 32.
TEST(SfnTiming, TimedStartOnTheTestClock)
{
    struct Case
    {
        const char* what;
        long long advanceNs;    // where the clock goes after the send request
        bool late;
    } cases[] = {{"in time", 0, false}, {"late", 1200 * 1000000LL, true}};
    // Both runs ask for a start at the next whole second from x.6 s. Advancing by 1200 ms puts the
    // clock at x+1.8 s, already 0.8 s past that start.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const long long start = 1700000000LL * NS + 600000000LL;
        g_ClockNs = start;
        ModPars m;
        KyDvbTPars t;
        ASSERT_EQ(NURVO_OK, m.SetModControl(9, -1, -1, -1, &t));
        ASSERT_EQ(NURVO_OK, m.SetSfnControl(1, 0));
        m.m_SuppIqPacking = 0x20;
        RvModulatorPars* block = m.pRvPars();
        ASSERT_NE(block, nullptr);
        static_cast<RvCommonPars*>(block->params)->output_format = RV_OUT_IQ16;
        ClockDevice* device = new ClockDevice;
        // Declared before the engine, so it is destroyed after it and outlives the engine's use of
        // its pointer.
        SfnControl control;
        SoftModulation engine;
        SoftModulationTestAccess a(engine);
        a.SetUtcClock(&TestUtc);
        ASSERT_EQ(engine.SwmInit(device, nullptr, &control, &m, false, 8 << 20, 4 << 20), NURVO_OK);
        int delay = 0;
        engine.GetSfnModDelay(delay);
        EXPECT_GT(delay, 30);
        std::vector<uint8_t> ts = Ts(8 * 200);
        // Input is queued before the hold state so that there are packets to modulate while it
        // fills the device.
        ASSERT_EQ(engine.SwmWriteToPreMod(ts.data(), static_cast<int>(ts.size()), 0), NURVO_OK);
        ASSERT_EQ(engine.SwmTxIdle2Hold(), NURVO_OK);
        ASSERT_TRUE(WaitFor([&] { return control.m_Written.load() > 0; }));
        EXPECT_EQ(control.m_Delay.load(), 0) << "the start lies on the 4 ns grid";
        // The clock moves before the send request, so the late case is already late when the
        // request is made.
        g_ClockNs = start + c.advanceNs;
        ASSERT_EQ(engine.SwmTxHold2Send(), NURVO_OK);
        if (!c.late)
        {
            // 400 ms before the start: not yet.
            XpUtil::Sleep(50);
            // The clock stands still at exactly 400 ms before the start, which does not yet allow
            // sending. State 2 must therefore persist through the sleep until the clock is moved.
            EXPECT_EQ(control.LastState(), 2);
            g_ClockNs = start + 10000000LL;   // 390 ms before
        }
        ASSERT_TRUE(WaitFor([&] { return control.LastState() == 3; }));
        // In the timely case the clock stands at x.61 s, so this comes to 390,000,000 ns.
        const long long before = 1700000001LL * NS - control.LastAt();
        if (c.late)
            EXPECT_EQ(Errors(engine), 32);
        else
        {
            EXPECT_GE(before, 1000000);
            EXPECT_LE(before, 400000000);
            EXPECT_EQ(Errors(engine), 0);
        }
        engine.SwmTxHold2Idle();
        device->Release();
    }
}
