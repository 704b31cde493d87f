// The modulator output channel's arithmetic: synthesiser searches, rate
// multipliers, DAC words, SFN delay, attenuator split, compensation curves
// and the symbol-to-I/Q tables.
#include "Hal/ModelTypes.h"
#include "Hal/IModControl.h"
#include "Modulation/ModOutpChannel.h"

#include "MemoryHal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

TEST(ModOutpChannelMath, EgretSearchStopsOnTheGridAndKeepsTheEarliestBest)
{
    int n = 0, r = 0;
    // 474 MHz lies on the 16/80 MHz grid: R = 80 at once.
    ModOutpChannel::EgretPll(474.0, n, r);
    EXPECT_EQ(80, r);
    EXPECT_EQ(2370, n);
    // Off the grid: the best R of the searched set, within 2 kHz here.
    ModOutpChannel::EgretPll(474.123, n, r);
    EXPECT_LT(std::fabs(16.0 * n / r - 474.123), 0.002);
    EXPECT_GE(r, 60);
    EXPECT_LE(r, 200);
}

TEST(ModOutpChannelMath, FractionalNSearch)
{
    struct Case
    {
        double m_F;
        int m_Integer;
        double m_Step;
        double m_Offset;
        int m_J, m_M;
    } const cases[] = {
        {492.0, 107, 16.0, 1220.0, 0, 2},   // Plover, on the grid
        {470.0, 47, 10.0, 0.0, 0, 2},       // Falcon, on the grid
        {475.0, 47, 10.0, 0.0, 1, 2},       // Falcon, half a step
        {500.0, 107, 16.0, 1220.0, 1, 2},   // Plover, half a step
    };
    for (const Case& c : cases)
    {
        int j = -1, m = -1;
        ModOutpChannel::FracNPll(c.m_F, c.m_Integer, c.m_Step, c.m_Offset, j, m);
        EXPECT_EQ(c.m_J, j) << c.m_F;
        EXPECT_EQ(c.m_M, m) << c.m_F;
    }
    // A frequency between grid points comes within the fraction's reach.
    int j = 0, m = 0;
    ModOutpChannel::FracNPll(473.3, 47, 10.0, 0.0, j, m);
    EXPECT_NEAR(473.3, (47 + static_cast<double>(j) / m) * 10.0, 0.01);
}

TEST(ModOutpChannelMath, MerlinNcoWordAndSfnDelay)
{
    EXPECT_EQ(uint64_t(1) << 62, ModOutpChannel::MerlinNcoWord(500.0, 2000.0));
    // A third of the clock: the upper word holds the whole steps, the lower
    // one the rest of the step.
    const uint64_t third = ModOutpChannel::MerlinNcoWord(800.0, 2400.0);
    EXPECT_EQ(0x55555555u, third >> 32);
    EXPECT_NEAR(double(0x55555555u), double(third & 0xFFFFFFFFu), 4096.0);
    EXPECT_EQ(15747, ModOutpChannel::MerlinUpConvDelay(2000, KyFraction(8000000)));
}

TEST(ModOutpChannelMath, RateMultiplierBoundsAreInclusive)
{
    const long long bounds[] = {175783, 351566, 703133, 1406250, 2812500, 5625000, 11250000, 22500000};
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ(8 - i, ModOutpChannel::RateMultiplier(bounds[i])) << bounds[i];
        EXPECT_EQ(7 - i, ModOutpChannel::RateMultiplier(bounds[i] + 1)) << bounds[i];
    }
}

TEST(ModOutpChannelMath, DualAttenuatorSplit)
{
    const int cases[][3] = {{78, 15, 63}, {64, 9, 55}, {63, 9, 54}, {10, 9, 1}, {9, 9, 0}, {0, 0, 0}};
    for (const auto& c : cases)
    {
        int first = -1, second = -1;
        ModOutpChannel::DualAttnSplit(c[0], first, second);
        EXPECT_EQ(c[1], first) << c[0];
        EXPECT_EQ(c[2], second) << c[0];
    }
}

TEST(ModOutpChannelMath, LevelOffsetByModulationAndGenerator)
{
    // QAM as annex A (parameter word 0 = 2).
    struct Case
    {
        int m_Type;
        int m_Word0;
        int m_Generator;
        int m_Offset;
    } const cases[] = {
        {0, -1, ModelTypes::FALCON, 0},     {9, -1, ModelTypes::HERON, 0},       {9, -1, ModelTypes::FALCON, -80},
        {9, -1, ModelTypes::KESTREL, -30},  {4, 2, ModelTypes::WREN, -30},       {4, 2, ModelTypes::FALCON, -50},
        {4, 2, ModelTypes::MERLIN, 0},      {15, -1, ModelTypes::KESTREL, -30},  {10, -1, ModelTypes::MERLIN, 0},
    };
    for (const Case& c : cases)
    {
        ModPars model;
        ASSERT_EQ(NURVO_OK, model.SetModControl(c.m_Type, c.m_Word0, -1, -1, nullptr)) << c.m_Type;
        EXPECT_EQ(c.m_Offset, ModOutpChannel::OutputLevelOffset(&model, c.m_Generator)) << c.m_Type;
    }
}

//-----------------------------------------------------------------------------
// Compensation curves

FreqCompTable Curve(std::vector<std::pair<int, int>> points, int reference)
{
    FreqCompTable table;
    table.m_Points = std::move(points);
    table.m_RefLevel = reference;
    return table;
}

TEST(ModOutpChannelMath, OneCurveEndsWindowsAndBounds)
{
    const FreqCompTable line = Curve({{100, 100}, {200, 200}, {300, 300}, {400, 400}, {500, 500}}, 0);
    // Below the first point and at or above the last: the end values.
    EXPECT_DOUBLE_EQ(1.0, ModOutpChannel::ComputeFreqComp(50.0, &line, -1, -1));
    EXPECT_DOUBLE_EQ(5.0, ModOutpChannel::ComputeFreqComp(500.0, &line, -1, -1));
    EXPECT_DOUBLE_EQ(5.0, ModOutpChannel::ComputeFreqComp(900.0, &line, -1, -1));
    // Inside: the polynomial through the window (a line stays a line).
    EXPECT_DOUBLE_EQ(2.5, ModOutpChannel::ComputeFreqComp(250.0, &line, -1, -1));
    EXPECT_DOUBLE_EQ(0.0, ModOutpChannel::ComputeFreqComp(250.0, nullptr, -1, -1));

    // A parabola through three points; the band bounds choose which.
    const FreqCompTable bend = Curve({{100, 0}, {200, 100}, {300, 0}, {400, 100}}, 0);
    const double inner = ModOutpChannel::ComputeFreqComp(250.0, &bend, 200, -1);
    // With the lower bound at 200, the window is 200, 300, 400.
    EXPECT_DOUBLE_EQ(ModOutpChannel::LagrangeIntPol(3, std::vector<ModOutpChannel::Coordinate>{{200, 100}, {300, 0}, {400, 100}}.data(), 250.0) / 100.0,
                     inner);
    // An upper bound at a point's frequency drops that point.
    const double lower = ModOutpChannel::ComputeFreqComp(250.0, &bend, -1, 400);
    EXPECT_DOUBLE_EQ(ModOutpChannel::LagrangeIntPol(3, std::vector<ModOutpChannel::Coordinate>{{100, 0}, {200, 100}, {300, 0}}.data(), 250.0) / 100.0,
                     lower);
}

TEST(ModOutpChannelMath, CurveSetInterpolatesBetweenReferenceLevels)
{
    const std::vector<FreqCompTable> tables = {Curve({{100, 100}, {900, 100}}, -200), Curve({{100, 300}, {900, 300}}, -400)};
    EXPECT_DOUBLE_EQ(2.0, ModOutpChannel::ComputeFreqComp(500.0, tables.data(), 2, -1, -1, -300));
    EXPECT_DOUBLE_EQ(1.0, ModOutpChannel::ComputeFreqComp(500.0, tables.data(), 2, -1, -1, -200));
    // Outside the references: extrapolated along the same line.
    EXPECT_DOUBLE_EQ(-1.0, ModOutpChannel::ComputeFreqComp(500.0, tables.data(), 2, -1, -1, 0));
    EXPECT_DOUBLE_EQ(5.0, ModOutpChannel::ComputeFreqComp(500.0, tables.data(), 2, -1, -1, -600));
    EXPECT_DOUBLE_EQ(0.0, ModOutpChannel::ComputeFreqComp(500.0, tables.data(), 0, -1, -1, -600));
}

TEST(ModOutpChannelMath, CurvesThatWouldDivideByZeroAreRefused)
{
    EXPECT_TRUE(ModOutpChannel::IsUsableCurve(Curve({{100, 1}, {200, 2}}, 0)));
    EXPECT_TRUE(ModOutpChannel::IsUsableCurve(Curve({}, 0)));
    EXPECT_FALSE(ModOutpChannel::IsUsableCurve(Curve({{100, 1}, {100, 2}}, 0)));
    EXPECT_FALSE(ModOutpChannel::IsUsableCurve(Curve({{200, 1}, {100, 2}}, 0)));
    EXPECT_TRUE(ModOutpChannel::AreUsableCurves({Curve({{100, 1}}, -100), Curve({{100, 1}}, -200)}));
    EXPECT_FALSE(ModOutpChannel::AreUsableCurves({Curve({{100, 1}}, -100), Curve({{100, 1}}, -100)}));
    // Even handed such a pair, the set evaluation gives a number.
    const std::vector<FreqCompTable> same = {Curve({{100, 100}, {900, 100}}, -200), Curve({{100, 300}, {900, 300}}, -200)};
    EXPECT_FALSE(std::isnan(ModOutpChannel::ComputeFreqComp(500.0, same.data(), 2, -1, -1, -300)));
}

//-----------------------------------------------------------------------------
// Symbol-to-I/Q tables

TEST(SymbolIqMaps, TooLittleRoomWritesNothing)
{
    std::vector<KyIqData> table(280, KyIqData{7, 7});
    struct Case
    {
        int m_Capacity;
        NURVO_RESULT (*m_Generate)(KyIqData*, int&);
    } const cases[] = {
        {3, [](KyIqData* t, int& c) { return ModPars::GenerateDvbS_QpskSymTable(t, c, 1.0, false); }},
        {255, [](KyIqData* t, int& c) { return ModPars::GenerateSymbIqMap(0, t, c, 1.0, false); }},
        {279, [](KyIqData* t, int& c) { return ModPars::GenerateDvbS2_ApskSymTable(t, c, 1.0, false, false); }},
        {7, [](KyIqData* t, int& c) { return ModPars::GenerateDvbS2_8PskSymTable(t, c, 1.0, false); }},
        {15, [](KyIqData* t, int& c) { return ModPars::GenerateQamModIqMap(2, t, c, 1.0, false); }},
    };
    for (const Case& c : cases)
    {
        int capacity = c.m_Capacity;
        EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, c.m_Generate(table.data(), capacity)) << c.m_Capacity;
        EXPECT_EQ(c.m_Capacity, capacity);
        EXPECT_EQ(7, table[0].m_I);
        capacity = 280;
        EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, c.m_Generate(nullptr, capacity));
    }
}

TEST(SymbolIqMaps, QamQpskAndSymbolMaps)
{
    std::vector<KyIqData> table(280);
    int count = 280;
    ASSERT_EQ(NURVO_OK, ModPars::GenerateQamModIqMap(2, table.data(), count, 1.0, false));
    EXPECT_EQ(16, count);
    const int expected[][3] = {{0, 10922, 10922}, {1, 32767, 10922}, {4, 10922, -10922}, {15, -32767, -32767}};
    for (const auto& e : expected)
    {
        EXPECT_EQ(e[1], table[e[0]].m_I) << e[0];
        EXPECT_EQ(e[2], table[e[0]].m_Q) << e[0];
    }
    count = 280;
    ASSERT_EQ(NURVO_OK, ModPars::GenerateQamModIqMap(0, table.data(), count, 1.0, false));
    EXPECT_EQ(256, count);

    count = 280;
    ASSERT_EQ(NURVO_OK, ModPars::GenerateDvbS_QpskSymTable(table.data(), count, 1.0, true));
    EXPECT_EQ(4, count);
    EXPECT_EQ(-18147, table[1].m_I);
    EXPECT_EQ(18147, table[1].m_Q);

    count = 280;
    ASSERT_EQ(NURVO_OK, ModPars::GenerateSymbIqMap(0, table.data(), count, 1.0, false));
    EXPECT_EQ(-32767, table[0].m_I);
    EXPECT_EQ(-32767, table[0].m_Q);
    EXPECT_EQ(32767, table[255].m_I);
    EXPECT_EQ(32767, table[255].m_Q);
    // Eight levels: position 3 is empty, 4 holds -14 of 14.
    count = 280;
    ASSERT_EQ(NURVO_OK, ModPars::GenerateSymbIqMap(4, table.data(), count, 1.0, false));
    EXPECT_EQ(0, table[0x33].m_I);
    EXPECT_EQ(-32767, table[0x44].m_I);
}

TEST(SymbolIqMaps, SwapExchangesTheComponentsOnly)
{
    std::vector<KyIqData> plain(280), swapped(280);
    using Generate = NURVO_RESULT (*)(KyIqData*, int&, bool);
    const Generate generators[] = {
        [](KyIqData* t, int& c, bool s) { return ModPars::GenerateQamModIqMap(5, t, c, 0.7, s); },
        [](KyIqData* t, int& c, bool s) { return ModPars::GenerateSymbIqMap(3, t, c, 0.5, s); },
        [](KyIqData* t, int& c, bool s) { return ModPars::GenerateDvbS2_ApskSymTable(t, c, 0.9, s, true); },
        [](KyIqData* t, int& c, bool s) { return ModPars::GenerateDvbS2_8PskSymTable(t, c, 1.0, s); },
    };
    for (Generate generate : generators)
    {
        int a = 280, b = 280;
        ASSERT_EQ(NURVO_OK, generate(plain.data(), a, false));
        ASSERT_EQ(NURVO_OK, generate(swapped.data(), b, true));
        ASSERT_EQ(a, b);
        for (int i = 0; i < a; ++i)
        {
            EXPECT_EQ(plain[i].m_I, swapped[i].m_Q) << i;
            EXPECT_EQ(plain[i].m_Q, swapped[i].m_I) << i;
        }
    }
    // The largest APSK component maps to full scale.
    int count = 280;
    ASSERT_EQ(NURVO_OK, ModPars::GenerateDvbS2_ApskSymTable(plain.data(), count, 1.0, false, false));
    int largest = 0;
    for (int i = 0; i < count; ++i)
        largest = std::max({largest, std::abs(plain[i].m_I), std::abs(plain[i].m_Q)});
    EXPECT_EQ(32767, largest);
}

//-----------------------------------------------------------------------------
// A channel over a hardware layer of the test's own, not attached

// A layer whose tables answer as scripted: per call, the result and the
// count it reports.
class TableHal : public MemoryHal
{
public:
    NURVO_RESULT GetTable(KyPropScope, const char*, uint32_t maxEntries, _KyTableEntry* entries,
                          uint32_t& count) override
    {
        m_Capacities.push_back(maxEntries);
        const auto answer = m_Answers.at(m_Capacities.size() - 1);
        count = answer.second;
        if (answer.first == NURVO_OK)
            for (uint32_t i = 0; i < count && i < maxEntries; ++i)
                entries[i] = {static_cast<int64_t>(i), static_cast<int64_t>(10 * i)};
        return answer.first;
    }
    std::vector<std::pair<NURVO_RESULT, uint32_t>> m_Answers;
    std::vector<uint32_t> m_Capacities;
};

class ChannelOver : public ModOutpChannel
{
public:
    explicit ChannelOver(IKyHal* hal) : ModOutpChannel(0) { m_pHal = hal; }
    ~ChannelOver() override { m_pHal = nullptr; }
};

TEST(ModOutpChannelTables, ATableLargerThanTheArrayTakesExactlyTwoReads)
{
    TableHal hal;
    hal.m_Answers = {{NURVO_E_BUF_TOO_SMALL, 5}, {NURVO_OK, 5}};
    ChannelOver channel(&hal);
    _KyTableEntry* entries = nullptr;
    int capacity = 0, count = 0;
    ASSERT_EQ(NURVO_OK, channel.GetTable("MOD_FREQ_COMP", entries, capacity, count));
    std::unique_ptr<_KyTableEntry[]> owned(entries);
    EXPECT_EQ((std::vector<uint32_t>{1, 5}), hal.m_Capacities);
    EXPECT_EQ(5, capacity);
    EXPECT_EQ(5, count);
    EXPECT_EQ(40, entries[4].m_Value);
}

TEST(ModOutpChannelTables, ARetryCountBelowOneEndsWithTheDriversCode)
{
    TableHal hal;
    hal.m_Answers = {{NURVO_E_BUF_TOO_SMALL, 0}};
    ChannelOver channel(&hal);
    _KyTableEntry* entries = nullptr;
    int capacity = 0, count = -1;
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, channel.GetTable("MOD_FREQ_COMP", entries, capacity, count));
    std::unique_ptr<_KyTableEntry[]> owned(entries);
    EXPECT_EQ(1u, hal.m_Capacities.size());
    EXPECT_EQ(1, capacity);
    EXPECT_EQ(0, count);
}

TEST(ModOutpChannelRates, RatesThatComputeToZeroAreErrorsNotDivisions)
{
    TableHal hal;
    ChannelOver channel(&hal);
    ModPars& model = channel.Model();
    KyIqDirectPars iq;
    iq.m_SampRateNum = 10000000;
    ASSERT_EQ(NURVO_OK, model.SetModControl(15, -1, -1, -1, &iq));
    KyFraction rate;
    // The TS rate the kit block was built for: the sample rate as it is.
    ASSERT_EQ(NURVO_OK, channel.ComputeSymOrSampRate(rate));
    const long long sampleRate = rate.Round();
    EXPECT_GT(sampleRate, 0);

    // A cached TS rate of 0 cannot scale another TS rate.
    ASSERT_EQ(NURVO_OK, model.SetTsRate(KyFraction(10000000)));
    ASSERT_NE(nullptr, model.pRvPars());
    model.m_TsRateCache = KyFraction(0, 1);
    EXPECT_EQ(NURVO_E_INVALID_SAMPRATE, channel.ComputeSymOrSampRate(rate));
    // A TS rate that scales the sample rate down to 0 is no rate either,
    // with or without a lower limit.
    ASSERT_EQ(NURVO_OK, model.SetTsRate(KyFraction(1)));
    ASSERT_NE(nullptr, model.pRvPars());
    model.m_TsRateCache = KyFraction(100000000);
    model.m_SampRateHwAbsMin = 0;
    EXPECT_EQ(NURVO_E_INVALID_SAMPRATE, channel.ComputeSymOrSampRate(rate));
    EXPECT_EQ(0, rate.Round());
    // Twice the cached rate: twice the sample rate, in whole numbers.
    ASSERT_EQ(NURVO_OK, model.SetTsRate(KyFraction(200000000)));
    ASSERT_NE(nullptr, model.pRvPars());
    model.m_TsRateCache = KyFraction(100000000);
    ASSERT_EQ(NURVO_OK, channel.ComputeSymOrSampRate(rate));
    EXPECT_EQ(2 * sampleRate, rate.Round());
}

} // namespace
