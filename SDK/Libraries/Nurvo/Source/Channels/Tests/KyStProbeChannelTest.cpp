// The stream probe and inject on the emulated block-based card: the inject
// of port 2 feeds the probe of port 1.
#include "DefaultCards.h"
#include "EmulationFixture.h"
#include "TestChild.h"

#include "Channels/KyStInjectChannel_Bb2.h"
#include "Channels/KyStProbeChannel_Bb2.h"
#include "Device/IDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {


// Attaches a probe to port 1 in this process and reports the result.
NURVO_TEST_CHILD_ROLE(AttachProbe)
{
    KyDevice device;
    if (device.AttachToSerial(KyPcie0Serial) != NURVO_OK)
        return 2;
    KyStProbeChannel_Bb2 probe(0);
    TestChildReport(std::to_string(probe.InitInpChannel(device.m_pDevice, true)));
    return 0;
}

class KyStProbeChannelTest : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(KyPcie0Serial));
    }
    void TearDown() override
    {
        m_Device.Detach();
        EmulationFixture::TearDown();
    }
    std::string ChildAttach() { return TestChild::ReportOf("AttachProbe"); }

    KyDevice m_Device;
};

TEST_F(KyStProbeChannelTest, InjectedBytesComeOutOfTheProbeInOrder)
{
    KyStProbeChannel_Bb2 probe(0);
    ASSERT_EQ(NURVO_OK, probe.InitInpChannel(m_Device.m_pDevice, true));
    KyStInjectChannel_Bb2 inject(1);
    ASSERT_EQ(NURVO_OK, inject.InitOutpChannel(m_Device.m_pDevice));
    ASSERT_EQ(NURVO_OK, probe.SetRxControl(1));
    ASSERT_EQ(NURVO_OK, inject.SetTxControl(3));

    constexpr int Total = 20000000;
    constexpr int Chunk = 1 << 20;
    std::vector<uint32_t> sent(Total / 4);
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<uint32_t>(i * 2654435761u);
    std::atomic<NURVO_RESULT> written{NURVO_OK};
    std::thread writer([&] {
        const char* from = reinterpret_cast<const char*>(sent.data());
        for (int done = 0; done < Total;)
        {
            const int piece = std::min(Chunk, Total - done);
            const NURVO_RESULT result = inject.Write(const_cast<char*>(from + done), piece);
            if (result == NURVO_E_INVALID_SIZE)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if (result != NURVO_OK)
            {
                written = result;
                return;
            }
            done += piece;
        }
    });
    std::vector<uint32_t> received(Total / 4);
    // A read larger than what has arrived waits for the rest.
    EXPECT_EQ(NURVO_OK, probe.Read(reinterpret_cast<char*>(received.data()), 3 * Chunk));
    EXPECT_EQ(NURVO_OK, probe.Read(reinterpret_cast<char*>(received.data()) + 3 * Chunk, Total - 3 * Chunk));
    writer.join();
    EXPECT_EQ(NURVO_OK, written.load());
    EXPECT_TRUE(sent == received);

    int load = -1;
    EXPECT_EQ(NURVO_OK, probe.GetFifoLoad(load));
    EXPECT_EQ(0, load);
    // Reset stops and flushes; a read of more than the channel holds then
    // answers at once.
    EXPECT_EQ(NURVO_OK, probe.Reset(0));
    int control = -1;
    EXPECT_EQ(NURVO_OK, probe.GetRxControl(control));
    EXPECT_EQ(0, control);
    EXPECT_EQ(NURVO_E_IDLE, probe.Read(reinterpret_cast<char*>(received.data()), 4096));
    EXPECT_EQ(NURVO_OK, inject.Reset(0));
    EXPECT_EQ(NURVO_OK, inject.GetTxControl(control));
    EXPECT_EQ(1, control);
    EXPECT_EQ(NURVO_OK, inject.GetFifoLoad(load));
    EXPECT_EQ(0, load);
}

TEST_F(KyStProbeChannelTest, ArgumentsAndWhatThePipesDoNotHave)
{
    KyStProbeChannel_Bb2 probe(0);
    int value = 0;
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, probe.SetRxControl(1));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, probe.GetFifoLoad(value));
    ASSERT_EQ(NURVO_OK, probe.InitInpChannel(m_Device.m_pDevice, true));
    EXPECT_EQ(NURVO_E_ATTACHED, probe.InitInpChannel(m_Device.m_pDevice, true));
    EXPECT_EQ(NURVO_E_INVALID_ARG, probe.SetRxControl(2));
    char buffer[16] = {};
    EXPECT_EQ(NURVO_E_INVALID_SIZE, probe.CheckReadParameters(buffer, 6));
    EXPECT_EQ(NURVO_E_INVALID_SIZE, probe.CheckReadParameters(buffer, -4));
    int dummy = 0, a = 0, b = 0, c = 0, d = 0, e = 0;
    const std::vector<std::pair<const char*, std::function<NURVO_RESULT()>>> unsupported = {
        {"GetStatus", [&] { return probe.GetStatus(a, b, c, d, e, dummy); }},
        {"GetFlags", [&] { return probe.GetFlags(a, b); }},
        {"SetRxMode", [&] { return probe.SetRxMode(17); }},
        {"GetMaxFifoSize", [&] { return probe.GetMaxFifoSize(a); }},
        {"GetTsRateBps", [&] { return probe.GetTsRateBps(a); }},
        {"DetectIoStd", [&] { return probe.DetectIoStd(a, b); }},
        {"GetIoConfig", [&] {
             long long x = 0, y = 0;
             return probe.GetIoConfig(0, a, b, x, y);
         }},
        {"SetIoConfig", [&] { return probe.SetIoConfig(0, 21, -1, -1, -1); }},
        {"RxRegRead", [&] {
             unsigned int word = 0;
             return probe.RxRegRead(0, word);
         }},
        {"SetLoopBackMode", [&] { return probe.SetLoopBackMode(1); }},
    };
    for (const auto& call : unsupported)
        EXPECT_EQ(NURVO_E_NOT_SUPPORTED, call.second()) << call.first;
    unsigned int words[4];
    bool flag = false;
    EXPECT_EQ(NURVO_E_NOT_SDI_MODE, probe.GetFrame(words, a, flag));

    KyStInjectChannel_Bb2 inject(1);
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, inject.SetTxControl(3));
    ASSERT_EQ(NURVO_OK, inject.InitOutpChannel(m_Device.m_pDevice));
    EXPECT_EQ(NURVO_E_INVALID_ARG, inject.SetTxControl(0));
    EXPECT_EQ(NURVO_E_INVALID_ARG, inject.SetTxControl(4));
    EXPECT_EQ(NURVO_OK, inject.SetTxControl(2));
    EXPECT_EQ(NURVO_OK, inject.GetTxControl(value));
    EXPECT_EQ(2, value);
}

TEST_F(KyStProbeChannelTest, ExclusiveAccessIsMandatoryAndReleased)
{
    {
        KyStProbeChannel_Bb2 shared(0);
        EXPECT_EQ(NURVO_E_EXCL_MANDATORY, shared.InitInpChannel(m_Device.m_pDevice, false));
        int load = 0;
        EXPECT_EQ(NURVO_E_NOT_ATTACHED, shared.GetFifoLoad(load));
    }
    // The refused attach held nothing.
    EXPECT_EQ(std::to_string(NURVO_OK), ChildAttach());
    {
        KyStProbeChannel_Bb2 probe(0);
        ASSERT_EQ(NURVO_OK, probe.InitInpChannel(m_Device.m_pDevice, true));
        EXPECT_EQ(std::to_string(NURVO_E_IN_USE), ChildAttach());
    }
    EXPECT_EQ(std::to_string(NURVO_OK), ChildAttach());
    {
        KyStInjectChannel_Bb2 inject(0);
        ASSERT_EQ(NURVO_OK, inject.InitOutpChannel(m_Device.m_pDevice));
        EXPECT_EQ(std::to_string(NURVO_E_IN_USE), ChildAttach());
    }
    EXPECT_EQ(std::to_string(NURVO_OK), ChildAttach());
}

} // namespace
