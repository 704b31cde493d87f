// The public DMA rate test on the emulated block-based card of the default
// set: the test channels of its input and output port and the analyzer.
#include "Core/EmuControl.h"
#include "EmulationFixture.h"
#include "TestChild.h"

#include "Device/IDevice.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

constexpr long long Serial = 4702180000031;     // the default block-based card
constexpr int GroupDmaTestMode = 12;
// A port's test mode reads as this value while a channel is attached to it for running a test, and
// as ValueFalse otherwise.
constexpr int ValueTrue = 18;
constexpr int ValueFalse = 19;

class KyDmaRateTestTest : public EmulationFixture
{
protected:
    void SetUp() override
    {
        // The emulated cards must exist before the device can attach to one, and TearDown goes in
        // the reverse order.
        EmulationFixture::SetUp();
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Serial));
    }
    void TearDown() override
    {
        m_Device.Detach();
        EmulationFixture::TearDown();
    }
    int DmaTestMode(int port)
    {
        int value = -1;
        // value starts as -1, which is neither ValueTrue nor ValueFalse, so a failed read cannot
        // look like a mode. The check is an EXPECT because gtest's ASSERT macros cannot be used in
        // a function that returns a value.
        EXPECT_EQ(NURVO_OK, m_Device.GetIoConfig(port, GroupDmaTestMode, value));
        return value;
    }

    KyDevice m_Device;
};

NURVO_TEST_CHILD_ROLE(HoldDmaTest)
{
    KyDevice device;
    KyDmaRateTestChannel channel;
    if (device.AttachToSerial(Serial) != NURVO_OK ||
        channel.AttachToPort(&device, 1, KyDmaRateTestChannel::DMA_TEST_RUN, true) != NURVO_OK)
        return 2;
    // The report is sent after the attach has succeeded, so a parent that waits for it finds the
    // port already in test mode.
    TestChildReport("holding");
    // pause returns after a handled signal, hence the loop. The process holds the port until the
    // parent kills it.
    for (;;)
        ::pause();
}

TEST_F(KyDmaRateTestTest, BothPortsKeepUpAndTheAnalyzerCounts)
{
    KyDmaRateTestChannel rx;
    KyDmaRateTestChannel tx;
    ASSERT_EQ(NURVO_OK, rx.AttachToPort(&m_Device, 1, KyDmaRateTestChannel::DMA_TEST_RUN, true));
    ASSERT_EQ(NURVO_OK, tx.AttachToPort(&m_Device, 2, KyDmaRateTestChannel::DMA_TEST_RUN, true));
    EXPECT_EQ(ValueTrue, DmaTestMode(1));
    EXPECT_EQ(ValueTrue, DmaTestMode(2));
    unsigned long long a = 0, b = 0, c = 0, d = 0;
    // Before the test is started there is nothing to profile, and the call reports that the
    // channel is idle.
    EXPECT_EQ(NURVO_E_IDLE, rx.GetProfilingInfo(a, b, c, d));

    KyDmaRateAnalyzer analyzer;
    ASSERT_EQ(NURVO_OK, analyzer.Attach(&m_Device));
    ASSERT_EQ(NURVO_OK, analyzer.SelectPort(1));
    ASSERT_EQ(NURVO_OK, analyzer.SetAccuPeriod(20000000));
    for (KyDmaRateTestChannel* channel : {&rx, &tx})
    {
        ASSERT_EQ(NURVO_OK, channel->SetDataRate(50000000));
        // The interval is in microseconds, so 100000 is a tenth of a second. It can be set while
        // the channel is idle; once the test runs, a change is refused as busy.
        ASSERT_EQ(NURVO_OK, channel->SetTestInterval(100000));
        ASSERT_EQ(NURVO_OK, channel->StartDmaRateTest());
        EXPECT_EQ(NURVO_E_BUSY, channel->SetTestInterval(50000));
    }
    // The measurement is restarted after both channels are running, so that it covers the
    // transfers under test.
    ASSERT_EQ(NURVO_OK, analyzer.RestartMeasurement());
    ASSERT_EQ(NURVO_OK, rx.WaitTestInterval());
    ASSERT_EQ(NURVO_OK, tx.WaitTestInterval());
    for (KyDmaRateTestChannel* channel : {&rx, &tx})
    {
        ASSERT_EQ(NURVO_OK, channel->GetProfilingInfo(a, b, c, d));
        EXPECT_GT(a, 0u);
        EXPECT_GT(b, 0u);
        EXPECT_GT(c, 0u);
        // The starting value 99 shows that the expected 0 was written by the call.
        unsigned flows = 99;
        ASSERT_EQ(NURVO_OK, channel->GetUnderOverflowCnt(flows));
        EXPECT_EQ(0u, flows);
        int size = 0;
        ASSERT_EQ(NURVO_OK, channel->GetBurstFifoSize(size));
        EXPECT_EQ(65536, size);
    }
    std::vector<int> measurements;
    ASSERT_EQ(NURVO_OK, analyzer.ReadMeasurements(measurements, 64));
    // Without this check an empty list would pass the loop below unnoticed.
    ASSERT_FALSE(measurements.empty());
    for (int measurement : measurements)
        EXPECT_GT(measurement, 0);

    ASSERT_EQ(NURVO_OK, rx.StopDmaRateTest());
    ASSERT_EQ(NURVO_OK, tx.StopDmaRateTest());
    EXPECT_EQ(NURVO_E_IDLE, rx.StopDmaRateTest());
    ASSERT_EQ(NURVO_OK, rx.Detach());
    ASSERT_EQ(NURVO_OK, tx.Detach());
    // Detaching, not just stopping, is followed by the check that both ports have left test mode.
    EXPECT_EQ(ValueFalse, DmaTestMode(1));
    EXPECT_EQ(ValueFalse, DmaTestMode(2));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, rx.StartDmaRateTest());
}

TEST_F(KyDmaRateTestTest, AttachChecksAndObserveOnly)
{
    KyDmaRateTestChannel channel;
    // Running a test needs exclusive access, so DMA_TEST_RUN with false is an invalid combination.
    // Observing works without it.
    EXPECT_EQ(NURVO_E_INVALID_ARG, channel.AttachToPort(&m_Device, 1, KyDmaRateTestChannel::DMA_TEST_RUN, false));
    // The card's ports are numbered 1 and 2, so 0 and 3 test both sides of the range.
    EXPECT_EQ(NURVO_E_NO_SUCH_PORT, channel.AttachToPort(&m_Device, 0, KyDmaRateTestChannel::DMA_TEST_OBSERVE, false));
    EXPECT_EQ(NURVO_E_NO_SUCH_PORT, channel.AttachToPort(&m_Device, 3, KyDmaRateTestChannel::DMA_TEST_OBSERVE, false));
    KyDevice unattached;
    EXPECT_EQ(NURVO_E_DEVICE, channel.AttachToPort(&unattached, 1, KyDmaRateTestChannel::DMA_TEST_OBSERVE, false));
    // None of the refused attaches above may leave the channel attached.
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, channel.Detach());

    ASSERT_EQ(NURVO_OK, channel.AttachToPort(&m_Device, 1, KyDmaRateTestChannel::DMA_TEST_OBSERVE, false));
    EXPECT_EQ(ValueFalse, DmaTestMode(1));
    // An observer can read the data rate, but setting it, clearing the maximum and starting a test
    // all demand exclusive access.
    EXPECT_EQ(NURVO_E_EXCL_ACCESS_REQD, channel.SetDataRate(1000));
    long long rate = 0;
    EXPECT_EQ(NURVO_OK, channel.GetDataRate(rate));
    EXPECT_EQ(NURVO_E_EXCL_ACCESS_REQD, channel.ClearBurstFifoMax());
    EXPECT_EQ(NURVO_E_EXCL_ACCESS_REQD, channel.StartDmaRateTest());
    EXPECT_EQ(NURVO_E_ATTACHED, channel.AttachToPort(&m_Device, 1, KyDmaRateTestChannel::DMA_TEST_OBSERVE, false));

    // Another process's test: its mode stays while this observer comes and
    // goes, and a second test attach is refused.
    TestChild child;
    ASSERT_EQ(NURVO_OK, channel.Detach());
    ASSERT_TRUE(child.Start("HoldDmaTest"));
    std::string line;
    // The parent must wait for the report, since the child may not have attached yet when Start
    // returns.
    ASSERT_TRUE(child.WaitReport(line));
    EXPECT_EQ(ValueTrue, DmaTestMode(1));
    KyDmaRateTestChannel second;
    EXPECT_EQ(NURVO_E_IN_USE, second.AttachToPort(&m_Device, 1, KyDmaRateTestChannel::DMA_TEST_RUN, true));
    ASSERT_EQ(NURVO_OK, channel.AttachToPort(&m_Device, 1, KyDmaRateTestChannel::DMA_TEST_OBSERVE, false));
    ASSERT_EQ(NURVO_OK, channel.Detach());
    EXPECT_EQ(ValueTrue, DmaTestMode(1));
    // The child never ends by itself, so it is killed and then waited for.
    child.Kill(SIGKILL);
    child.Wait();
}

TEST_F(KyDmaRateTestTest, DetachWaitsForACallInProgress)
{
    KyDmaRateTestChannel channel;
    ASSERT_EQ(NURVO_OK, channel.AttachToPort(&m_Device, 2, KyDmaRateTestChannel::DMA_TEST_RUN, true));
    // The interval (2 s) runs twenty times beyond the detach's patience.
    ASSERT_EQ(NURVO_OK, channel.SetTestInterval(2000000));
    ASSERT_EQ(NURVO_OK, channel.StartDmaRateTest());
    // The waiter is inside the call once a request of its thread reaches
    // the card.
    std::atomic<std::thread::id> waiterId{};
    std::atomic<int> requests{0};
    // The tap counts just the waiter's requests, as the main thread may send some too. It returns
    // false, and the calls made under it still complete normally.
    EmuControl::SetRequestTap([&](const EmuControl::Request&, int&) {
        if (std::this_thread::get_id() == waiterId.load())
            ++requests;
        return false;
    });
    // The tap refers to local variables, so it has to be removed on every way out of the test.
    // untap is declared after the counters and is therefore destroyed before them.
    struct Untap
    {
        ~Untap() { EmuControl::SetRequestTap(nullptr); }
    } untap;
    NURVO_RESULT waited = NURVO_E_INTERNAL;
    std::thread waiter([&] {
        // The id is stored before the wait begins; otherwise the first requests of this thread
        // would not be counted.
        waiterId = std::this_thread::get_id();
        waited = channel.WaitTestInterval();
    });
    // The loop gives the waiter up to 1000 times 10 ms, or 10 s, to get into the call.
    for (int waits = 0; waits < 1000 && requests.load() == 0; ++waits)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The timed-out detach leaves the channel attached and the test running: the waiter finishes
    // with NURVO_OK, and stop and detach then succeed.
    EXPECT_EQ(NURVO_E_TIMEOUT, channel.Detach());
    waiter.join();
    EXPECT_EQ(NURVO_OK, waited);
    EXPECT_EQ(NURVO_OK, channel.StopDmaRateTest());
    EXPECT_EQ(NURVO_OK, channel.Detach());
}

TEST_F(KyDmaRateTestTest, AnalyzerWithoutSwitchCountsPortOne)
{
    std::string cards = EmuControl::DefaultDescription();
    const std::string sw = "[block BC_SWITCH_0]\ncode = 25\nrole = DMA_ACCU_SWITCH\n";
    const size_t at = cards.find(sw);
    ASSERT_NE(std::string::npos, at);
    // The switch has to go from both places, its own block and the card's block list, so that the
    // list does not name a block that is no longer described.
    cards.erase(at, sw.size());
    const std::string list = "blocks = BC_ACCUFIFO_0 BC_SWITCH_0";
    cards.replace(cards.find(list), list.size(), "blocks = BC_ACCUFIFO_0");
    // The device is detached before the card set is replaced and attached again to the new one.
    m_Device.Detach();
    RewriteCards(cards);
    ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Serial));
    KyDmaRateAnalyzer analyzer;
    ASSERT_EQ(NURVO_OK, analyzer.Attach(&m_Device));
    EXPECT_EQ(NURVO_OK, analyzer.SelectPort(1));
    // Without the switch the analyzer is tied to port 1: selecting that port still succeeds, and
    // port 2 cannot be reached.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, analyzer.SelectPort(2));
    int count = 0;
    ASSERT_EQ(NURVO_OK, analyzer.GetMaxNumMeasurements(count));
    EXPECT_GT(count, 0);
}

} // namespace
