// The transfer-rate gauge: its bookkeeping on crafted batches, its choice of
// accumulation period, and the public gauge on the emulated block-based
// card, whose input port's test source runs at 154,320,986 bytes/s.
#include "EmulationFixture.h"

#include "Channels/TransferRateData.h"
#include "Channels/TransferRateGaugerImpl.h"
#include "Device/IDevice.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <thread>
#include <vector>
#include "DefaultCards.h"

namespace {

constexpr long long BbSerial = 4702180000031;   // the default block-based card
constexpr int Period = 10000;                    // ns
constexpr int Fifo = 65536;

// The bytes one period carries at a rate in bit/s.
int BytesAt(long long rate)
{
    return static_cast<int>(static_cast<double>(rate) * Period * 1e-9 / 8.0);
}

// The highest rate, on a 1 Mbit/s grid, that a batch sustains from a full FIFO.
long long BestSustained(const TransferRateData& data, const std::vector<int>& batch)
{
    long long best = 0;
    for (long long rate = 0; rate <= 4000000000LL; rate += 1000000)
    {
        int level = Fifo;
        if (data.CanSustain(batch, rate, Fifo, level))
            best = rate;
    }
    return best;
}

TEST(TransferRateData, InitAndRateBeforeTheFirstBatch)
{
    TransferRateData data;
    long long rate = 0;
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, data.GetTransferRate(rate));
    EXPECT_EQ(NURVO_E_INVALID_ARG, data.Init(999, Fifo));
    EXPECT_EQ(NURVO_E_INVALID_ARG, data.Init(1000001, Fifo));
    ASSERT_EQ(NURVO_OK, data.Init(Period, Fifo));
    EXPECT_EQ(NURVO_E_IN_USE, data.Init(Period, Fifo));
    EXPECT_EQ(NURVO_E_INITIALIZING, data.GetTransferRate(rate));
    EXPECT_EQ(-1, rate);
    // An empty batch neither divides by zero nor makes an estimate.
    data.ProcessNewMeasurements({});
    EXPECT_EQ(NURVO_E_INITIALIZING, data.GetTransferRate(rate));
    EXPECT_EQ(-1, data.DetermineBitrate({}));
}

TEST(TransferRateData, FirstBatchSetsTheEstimateInSteps)
{
    struct Case
    {
        long long m_Rate;
        long long m_Reported;
    } const cases[] = {{1234567890, 1200000000}, {800000000, 800000000}, {49999999, 0}, {2999990000, 2950000000}};
    for (const Case& c : cases)
    {
        TransferRateData data;
        ASSERT_EQ(NURVO_OK, data.Init(1000000, Fifo));
        // 1 ms periods carry rate / 8000 bytes exactly for these rates.
        const int bytes = static_cast<int>(c.m_Rate / 8000);
        data.ProcessNewMeasurements(std::vector<int>(64, bytes));
        long long rate = -1;
        ASSERT_EQ(NURVO_OK, data.GetTransferRate(rate)) << c.m_Rate;
        EXPECT_EQ(c.m_Reported, rate) << c.m_Rate;
    }
}

TEST(TransferRateData, MeasuredRateRoundsDownToItsStep)
{
    // 1,000 periods of 1 ms: the port's test source at 154,320,986 bytes/s
    // moves 154,320 or 154,321 bytes a period, 1,234,567,888 b/s in all.
    struct Case
    {
        int m_Base;             // bytes in every period
        int m_Extra;            // periods with one byte more
        long long m_Measured;
        long long m_Reported;
    } const cases[] = {
        {154320, 986, 1234567888, 1200000000},
        {156250, 0, 1250000000, 1250000000},
        {156249, 999, 1249999992, 1200000000},
        {6249, 1000, 50000000, 50000000},
    };
    for (const Case& c : cases)
    {
        std::vector<int> batch(1000, c.m_Base);
        for (int i = 0; i < c.m_Extra; ++i)
            batch[static_cast<size_t>(i * 1000 / std::max(c.m_Extra, 1))] += 1;
        TransferRateData data;
        ASSERT_EQ(NURVO_OK, data.Init(1000000, Fifo));
        EXPECT_EQ(c.m_Measured, data.DetermineBitrate(batch)) << c.m_Measured;
        data.ProcessNewMeasurements(batch);
        long long rate = -1;
        ASSERT_EQ(NURVO_OK, data.GetTransferRate(rate)) << c.m_Measured;
        EXPECT_EQ(c.m_Reported, rate) << c.m_Measured;
    }
}

TEST(TransferRateData, ADryBatchLowersToTheHighestRateThatHeld)
{
    TransferRateData data;
    ASSERT_EQ(NURVO_OK, data.Init(Period, Fifo));
    const std::vector<int> fast(256, BytesAt(1200000000));
    data.ProcessNewMeasurements(fast);
    long long rate = 0;
    ASSERT_EQ(NURVO_OK, data.GetTransferRate(rate));
    EXPECT_EQ(1200000000, rate);
    // A batch that exactly matches the drain keeps the estimate.
    data.ProcessNewMeasurements(fast);
    ASSERT_EQ(NURVO_OK, data.GetTransferRate(rate));
    EXPECT_EQ(1200000000, rate);

    // Bursts with gaps: the FIFO runs dry at the old estimate.
    std::vector<int> bursty;
    for (int i = 0; i < 256; ++i)
        bursty.push_back(i % 4 == 0 ? 4 * BytesAt(700000000) : 0);
    data.ProcessNewMeasurements(bursty);
    ASSERT_EQ(NURVO_OK, data.GetTransferRate(rate));
    EXPECT_LT(rate, 1200000000);
    EXPECT_EQ(0, rate % TransferRateData::RateStep);
    // A rate the batch sustains, not merely the last one the search tried,
    // and not far below the best.
    int level = Fifo;
    EXPECT_TRUE(data.CanSustain(bursty, rate, Fifo, level));
    const long long best = BestSustained(data, bursty);
    EXPECT_LE(rate, best);
    EXPECT_GE(rate, best - 4 * TransferRateData::RateStep);
    // The estimate never rises again.
    const long long lowered = rate;
    data.ProcessNewMeasurements(fast);
    ASSERT_EQ(NURVO_OK, data.GetTransferRate(rate));
    EXPECT_EQ(lowered, rate);
}

TEST(TransferRateData, CanSustainReplaysTheFifo)
{
    TransferRateData data;
    ASSERT_EQ(NURVO_OK, data.Init(Period, Fifo));
    const int drain = BytesAt(800000000);       // 1000 bytes per period
    ASSERT_EQ(1000, drain);
    int level = 500;
    EXPECT_TRUE(data.CanSustain({1000, 1500, 500}, 800000000, Fifo, level));
    EXPECT_NEAR(500, level, 1);
    level = 500;
    EXPECT_FALSE(data.CanSustain({1000, 499, 5000}, 800000000, Fifo, level));
    EXPECT_EQ(500, level);
    level = Fifo - 10;
    EXPECT_TRUE(data.CanSustain({1100}, 800000000, Fifo, level));
    EXPECT_EQ(Fifo, level);
}

TEST(TransferRateGaugerImpl, AccuPeriodFollowsFifoAndRate)
{
    struct Case
    {
        int m_Fifo;
        long long m_Rate;
        int m_Period;
    } const cases[] = {{16384, 3000000000LL, 1365}, {65536, 750000000LL, 21845}, {1024, 12000000000LL, 1000},
                       {1 << 30, 750000000LL, 1000000}};
    for (const Case& c : cases)
        EXPECT_EQ(c.m_Period, TransferRateGaugerImpl::AccuPeriodFor(c.m_Fifo, c.m_Rate)) << c.m_Fifo;
    EXPECT_EQ(3000000000LL, TransferRateGaugerImpl::NominalRate(KyCaps(84) | KyCaps(92) | KyCaps(99)));
    EXPECT_EQ(-1, TransferRateGaugerImpl::NominalRate(KyCaps(86)));
}

class KyTransferRateGaugerTest : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(BbSerial));
    }
    void TearDown() override
    {
        m_Device.Detach();
        EmulationFixture::TearDown();
    }
    // Polls the estimate until it satisfies done (at most 10 s).
    long long WaitRate(KyTransferRateGauger& gauger, bool (*done)(long long))
    {
        long long rate = -1;
        for (int i = 0; i < 1000; ++i)
        {
            if (gauger.GetTransferRate(rate) == NURVO_OK && done(rate))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return rate;
    }

    KyDevice m_Device;
};

TEST_F(KyTransferRateGaugerTest, MeasuresTheInputPortAndFollowsASlowerPath)
{
    KyTransferRateGauger gauger;
    long long rate = 0;
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, gauger.GetTransferRate(rate));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, gauger.Start());
    ASSERT_EQ(NURVO_OK, gauger.Init(m_Device, 1));
    EXPECT_EQ(NURVO_E_NOT_STARTED, gauger.GetTransferRate(rate));
    EXPECT_EQ(NURVO_OK, gauger.Stop());
    ASSERT_EQ(NURVO_OK, gauger.Start());
    // Before the first cycle (about 6 ms; a loaded host may be slower to ask).
    rate = 0;
    const NURVO_RESULT first = gauger.GetTransferRate(rate);
    if (first == NURVO_E_INITIALIZING)
        EXPECT_EQ(-1, rate);
    else
        EXPECT_EQ(NURVO_OK, first);
    EXPECT_EQ(NURVO_E_NOT_IDLE, gauger.Start());

    // 154,320,986 bytes/s are 1,234,567,888 bit/s: 1,200,000,000 when the
    // host keeps up; a host too loaded to feed the emulated path (a sanitizer
    // build beside other tests) stalls batches, and the estimate only falls.
    // The first batch sets the estimate: one that found the path stalled
    // from the start gives 0, so the gauger is started again (bounded; a
    // run's bookkeeping serves one run, so each starts from a new Init).
    rate = WaitRate(gauger, [](long long r) { return r >= 0; });
    for (int attempt = 0; attempt < 5 && rate == 0; ++attempt)
    {
        ASSERT_EQ(NURVO_OK, gauger.Stop());
        ASSERT_EQ(NURVO_OK, gauger.Init(m_Device, 1));
        ASSERT_EQ(NURVO_OK, gauger.Start());
        rate = WaitRate(gauger, [](long long r) { return r >= 0; });
    }
    EXPECT_GT(rate, 0);
    EXPECT_LE(rate, 1200000000);
    EXPECT_EQ(0, rate % 50000000);

    // The path slows to 100,000,000 bytes/s (800 Mbit/s).
    ASSERT_TRUE(EmuControl::SetTestTopRate("/dev/KyPcie0", 1, 100000000));
    // The estimate falls in 50 Mbit/s steps to what the path sustains (on a
    // loaded host a stalled batch may take it lower).
    rate = WaitRate(gauger, [](long long r) { return r <= 800000000; });
    EXPECT_LE(rate, 800000000);
    EXPECT_EQ(0, rate % 50000000);

    ASSERT_EQ(NURVO_OK, gauger.Stop());
    EXPECT_EQ(NURVO_OK, gauger.Stop());
    EXPECT_EQ(NURVO_E_NOT_STARTED, gauger.GetTransferRate(rate));
    // The bookkeeping serves one run; a new Init makes a new one.
    EXPECT_EQ(NURVO_E_IN_USE, gauger.Start());
    ASSERT_EQ(NURVO_OK, gauger.Init(m_Device, 1));
    EXPECT_EQ(NURVO_OK, gauger.Start());
    gauger.Cleanup();
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, gauger.GetTransferRate(rate));
}

TEST_F(KyTransferRateGaugerTest, InitRefusesWhatItCannotMeasure)
{
    KyTransferRateGauger gauger;
    KyDevice unattached;
    EXPECT_EQ(NURVO_E_DEVICE, gauger.Init(unattached, 1));
    EXPECT_EQ(NURVO_E_NO_SUCH_PORT, gauger.Init(m_Device, 0));
    EXPECT_EQ(NURVO_E_NO_SUCH_PORT, gauger.Init(m_Device, 3));
    KyDevice classic;
    ASSERT_EQ(NURVO_OK, classic.AttachToSerial(Orb0Serial));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, gauger.Init(classic, 1));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, gauger.Start());
    // Cleanup gives the port's DMA test back.
    ASSERT_EQ(NURVO_OK, gauger.Init(m_Device, 1));
    gauger.Cleanup();
    KyTransferRateGauger second;
    EXPECT_EQ(NURVO_OK, second.Init(m_Device, 1));
}

} // namespace
