// Scans, LNB and DiSEqC, I2C, antenna power and AGC of the classic
// demodulator channel on the emulated card /dev/Orb4, against the stand-in
// demodulation service playing scripted scan events.
#include "Demodulation/DemodInpChannel.h"

#include "DefaultCards.h"
#include "DemodClassicInp.h"
#include "Core/EmuControl.h"
#include "EmulationFixture.h"
#include "PipeFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int DemodScanIqPort = 1;   // has its own I2C controller
constexpr int DemodScanSatPort = 3;  // DVB-S2 with LNB, no I2C controller
constexpr int DemodScanPortBusAddr = 0x90;
constexpr int DemodScanDeviceBusAddr = 0x92;

// Old-style parameters of a DVB-S2 QPSK 3/4 transmitter at 27.5 Mbd and of
// a DVB-T2 one.
const char* const DemodScanS2Pars = " 32 5 0 27500000";
const char* const DemodScanT2Pars = " 11 0 0 0";

struct DemodScanProgressLog
{
    std::mutex m_Lock;
    std::vector<std::string> m_Lines;
};

void DemodScanOnSpectrum(KySpsProgress& p, void* opaque)
{
    auto* log = static_cast<DemodScanProgressLog*>(opaque);
    std::lock_guard<std::mutex> lock(log->m_Lock);
    log->m_Lines.push_back(std::to_string(p.m_FreqHz) + " " + std::to_string(p.m_Level) + " "
                           + std::to_string(p.m_Event));
}

// The log's lines once it holds at least `count` (or after a generous
// safety time-out).
std::vector<std::string> DemodScanWaitLines(DemodScanProgressLog& log, size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;)
    {
        {
            std::lock_guard<std::mutex> lock(log.m_Lock);
            if (log.m_Lines.size() >= count || std::chrono::steady_clock::now() >= deadline)
                return log.m_Lines;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

class DemodInpChannelScanTest : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        // Two temperature sensors: one on the I/Q port's bus, one on the
        // device's bus.
        std::string cards = EmuControl::DefaultDescription();
        const size_t port3 = cards.find("orb2126-port3.ts");
        ASSERT_NE(std::string::npos, port3);
        size_t next = cards.find("\n[card]", port3);
        if (next == std::string::npos)
            next = cards.size();
        cards.insert(next, "\n[temp-sensor 0x90]\nport = 0\ndegrees = 41 41 41 41 41 41 41 41\n"
                           "[temp-sensor 0x92]\ndegrees = 52 52 52 52 52 52 52 52\n");
        WriteCards(cards);
    }
    void TearDown() override
    {
        if (m_Channel.Impl() != nullptr)
            m_Channel.Detach(0);
        m_Device.Detach();
        EmulationFixture::TearDown();
    }
    // Starts the service with an event script and extra options, attaches
    // the port.
    void Start(const std::string& script, std::vector<std::string> options = {},
               int port = DemodScanSatPort)
    {
        if (!script.empty())
        {
            const std::string path = m_PipeDir.Base() + "/scan-events.txt";
            std::ofstream(path) << script;
            options.push_back("--demod-events");
            options.push_back(path);
        }
        ASSERT_TRUE(m_Service.Start(options));
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Orb4Serial));
        ASSERT_EQ(NURVO_OK, RetryWhileServiceUnreachable([&] {
                      return m_Channel.AttachToPort(&m_Device, port, true);
                  }));
        ASSERT_NE(nullptr, m_Channel.Impl());
    }
    // The demodulation requests' codes from the last one with this code on.
    std::vector<std::string> CodesFrom(const std::string& first) const
    {
        std::vector<std::string> codes;
        for (const TranscriptEntry& e : m_Service.Transcript())
        {
            if (e.m_Pipe != "DemodRecvPipe")
                continue;
            if (e.m_Cmd == first)
                codes.clear();
            if (e.m_Cmd == first || !codes.empty())
                codes.push_back(e.m_Cmd);
        }
        return codes;
    }
    // Requests with this code so far.
    size_t CountOf(const std::string& code) const
    {
        size_t n = 0;
        for (const TranscriptEntry& e : m_Service.Transcript())
            n += e.m_Pipe == "DemodRecvPipe" && e.m_Cmd == code;
        return n;
    }

    TempPipeDir m_PipeDir;
    ServiceStandIn m_Service{m_PipeDir};
    KyDevice m_Device;
    DemodClassicInp m_Channel;
};

TEST_F(DemodInpChannelScanTest, ArrayFormCollectsTransmittersAndStopsWhenFull)
{
    struct Case
    {
        const char* m_Name;
        std::string m_Script;
        std::vector<std::string> m_Options;
        int m_NumEntries;
        NURVO_RESULT m_Result;
        std::vector<KyTransmitter> m_Found;
        std::vector<std::string> m_Codes; // from the scan's start on
    };
    const std::string s2 = DemodScanS2Pars;
    const std::string t2 = DemodScanT2Pars;
    const Case cases[] = {
        {"no room: full at the first step, stopped by the cancel",
         "50 bs 1000000000 0 1 0" + s2 + "\n51 bs -1 1 0 0\n", {}, 0, NURVO_E_CANCELLED, {},
         {"50", "51"}},
        {"three transmitters, room for two; a step without a find stores nothing",
         "50 bs 1000000000 0 1 0" + s2 + "\n50 bs 1100000000 0 0 0\n50 bs 1200000000 0 1 0" + t2
             + "\n50 bs 1300000000 0 1 0" + s2 + "\n51 bs -1 1 0 0\n",
         {}, 2, NURVO_E_CANCELLED,
         {{1000000000, NURVO_MOD_DVBS2_QPSK, 27500000}, {1200000000, NURVO_MOD_DVBT2, -1}},
         {"50", "51"}},
        {"the scan ends by itself; the cancel finds it idle and no second wait follows",
         "50 bs 1000000000 0 1 0" + s2 + "\n50 bs -1 2 0 0\n", {"--demod-fault", "51:result=4129"},
         4, NURVO_OK, {{1000000000, NURVO_MOD_DVBS2_QPSK, 27500000}}, {"50", "51"}},
        {"the end event's result is returned",
         "50 bs 1000000000 0 1 0" + s2 + "\n50 bs -1 2 0 4110\n", {"--demod-fault", "51:result=4129"},
         4, 4110, {{1000000000, NURVO_MOD_DVBS2_QPSK, 27500000}}, {"50", "51"}},
        {"the service does not support the callback form: the hardware layer's array form",
         "", {"--demod-fault", "50:result=4119"}, 4, NURVO_E_NOT_SUPPORTED, {}, {"50"}},
        {"another start failure is returned",
         "", {"--demod-fault", "50:result=4126"}, 4, NURVO_E_INTERNAL, {}, {"50"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        Start(c.m_Script, c.m_Options);
        constexpr int Sentinel = -7;
        std::vector<KyTransmitter> array(static_cast<size_t>(c.m_NumEntries) + 1,
                                         KyTransmitter{Sentinel, Sentinel, Sentinel});
        int numFound = Sentinel;
        EXPECT_EQ(c.m_Result, m_Channel.BlindScan(c.m_NumEntries, numFound, array.data(), 1000000,
                                                  950000000, 2150000000));
        const bool started = c.m_Codes.size() > 1;
        EXPECT_EQ(started ? static_cast<int>(c.m_Found.size()) : Sentinel, numFound);
        for (size_t i = 0; i < array.size(); i++)
        {
            const KyTransmitter expected
                = i < c.m_Found.size() ? c.m_Found[i] : KyTransmitter{Sentinel, Sentinel, Sentinel};
            EXPECT_EQ(expected.m_FreqHz, array[i].m_FreqHz) << "entry " << i;
            EXPECT_EQ(expected.m_ModType, array[i].m_ModType) << "entry " << i;
            EXPECT_EQ(expected.m_SymbolRate, array[i].m_SymbolRate) << "entry " << i;
        }
        EXPECT_EQ(c.m_Codes, CodesFrom("50"));
        m_Channel.Detach(0);
        m_Device.Detach();
        m_Service.Stop();
    }
}

TEST_F(DemodInpChannelScanTest, ArrayFormWaitIsBounded)
{
    // The second step finds the array full; the cancel is answered but the
    // service never reports the stop.
    const std::string s2 = DemodScanS2Pars;
    Start("50 bs 1000000000 0 1 0" + s2 + "\n50 bs 1100000000 0 1 0" + s2 + "\n");
    m_Channel.Impl()->SetBlindScanLimit(100);
    KyTransmitter one[1] = {};
    int numFound = -1;
    EXPECT_EQ(NURVO_E_TIMEOUT, m_Channel.BlindScan(1, numFound, one, 1000000, 950000000, 2150000000));
    EXPECT_EQ(1, numFound);
    EXPECT_EQ(1000000000, one[0].m_FreqHz);
    EXPECT_EQ((std::vector<std::string>{"50", "51"}), CodesFrom("50"));
}

TEST_F(DemodInpChannelScanTest, ArrayFormCollectorIsGoneAfterTheCall)
{
    // The scan ends at once; later blind-scan events (sent with the LNB
    // request) must not reach the returned call's array.
    const std::string s2 = DemodScanS2Pars;
    Start("50 bs 1000000000 0 1 0" + s2 + "\n50 bs -1 2 0 0\n16 bs 1200000000 0 1 0" + s2
              + "\n16 bs -1 2 0 4110\n52 sps 100000000 -40 0 0\n",
          {"--demod-fault", "51:result=4129"});
    std::vector<KyTransmitter> array(4, KyTransmitter{-7, -7, -7});
    int numFound = -1;
    ASSERT_EQ(NURVO_OK, m_Channel.BlindScan(4, numFound, array.data(), 1000000, 950000000, 2150000000));
    ASSERT_EQ(1, numFound);
    ASSERT_EQ(NURVO_OK, m_Channel.LnbEnable(true));
    // Events are handled in order: once the spectrum-scan event arrived, the
    // blind-scan events before it have been handled too.
    DemodScanProgressLog log;
    ASSERT_EQ(NURVO_OK, m_Channel.SpectrumScan(DemodScanOnSpectrum, &log, 0, 1000000, 100000000,
                                               200000000));
    ASSERT_EQ(1u, DemodScanWaitLines(log, 1).size());
    EXPECT_EQ(1000000000, array[0].m_FreqHz);
    for (size_t i = 1; i < array.size(); i++)
        EXPECT_EQ(-7, array[i].m_FreqHz) << "entry " << i;
}

TEST_F(DemodInpChannelScanTest, ArrayFormCancelledFromAnotherThreadReturnsWhatItFound)
{
    // Two steps, one with a find; every cancel is answered with a stop
    // event. Blind-scan events sent later with the LNB request must not
    // reach the returned call's array.
    const std::string s2 = DemodScanS2Pars;
    Start("50 bs 1000000000 0 1 0" + s2 + "\n50 bs 1100000000 0 0 0\n51 bs -1 1 0 0\n16 bs 1200000000 0 1 0" + s2
          + "\n16 bs -1 2 0 4110\n52 sps 100000000 -40 0 0\n");
    std::vector<KyTransmitter> array(4, KyTransmitter{-7, -7, -7});
    std::atomic<int> numFound{-1};
    std::atomic<NURVO_RESULT> result{NURVO_E_INTERNAL};
    std::atomic<bool> returned{false};
    std::thread scan([&] {
        int found = -1;
        result = m_Channel.BlindScan(static_cast<int>(array.size()), found, array.data(), 1000000, 950000000,
                                     2150000000);
        numFound = found;
        returned = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (CountOf("50") == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(1u, CountOf("50"));
    EXPECT_EQ(NURVO_OK, m_Channel.CancelBlindScan());
    scan.join();
    ASSERT_TRUE(returned);
    // The stop of another thread's cancel is no failure.
    EXPECT_EQ(NURVO_OK, result.load());
    EXPECT_EQ(1, numFound.load());
    // The other thread's cancel, then the call's own.
    EXPECT_EQ((std::vector<std::string>{"50", "51", "51"}), CodesFrom("50"));

    ASSERT_EQ(NURVO_OK, m_Channel.LnbEnable(true));
    DemodScanProgressLog log;
    ASSERT_EQ(NURVO_OK, m_Channel.SpectrumScan(DemodScanOnSpectrum, &log, 0, 1000000, 100000000,
                                               200000000));
    ASSERT_EQ(1u, DemodScanWaitLines(log, 1).size());
    EXPECT_EQ(1000000000, array[0].m_FreqHz);
    EXPECT_EQ(NURVO_MOD_DVBS2_QPSK, array[0].m_ModType);
    EXPECT_EQ(27500000, array[0].m_SymbolRate);
    for (size_t i = 1; i < array.size(); i++)
        EXPECT_EQ(-7, array[i].m_FreqHz) << "entry " << i;
}

TEST_F(DemodInpChannelScanTest, SpectrumScanDeliversProgressToTheCallback)
{
    Start("52 sps 100000000 -40 0 0\n52 sps 101000000 -38 0 0\n53 sps -1 0 1 0\n");
    DemodScanProgressLog log;
    ASSERT_EQ(NURVO_OK, m_Channel.SpectrumScan(DemodScanOnSpectrum, &log, 0, 1000000, 100000000,
                                               200000000));
    ASSERT_EQ(NURVO_OK, m_Channel.CancelSpectrumScan());
    EXPECT_EQ((std::vector<std::string>{"100000000 -40 0", "101000000 -38 0", "-1 0 1"}),
              DemodScanWaitLines(log, 3));
    // A refused scan type comes back unchanged.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED,
              m_Channel.SpectrumScan(DemodScanOnSpectrum, &log, 7, 1000000, 100000000, 200000000));
}

// Progress events arrive while a refused scan registers and clears its
// callback: every event the callback gets carries that callback's own
// opaque pointer, never a cleared one, and once the refused call has
// returned its callback is not called any more.
namespace {

struct DemodScanTarget
{
    std::atomic<bool> m_Returned{false};
};

std::atomic<int> g_DemodScanNullOpaque{0};
std::atomic<int> g_DemodScanLateCalls{0};
std::atomic<int> g_DemodScanEvents{0};

void DemodScanCountOpaque(KySpsProgress&, void* opaque)
{
    g_DemodScanEvents++;
    if (opaque == nullptr)
        g_DemodScanNullOpaque++;
    else if (static_cast<DemodScanTarget*>(opaque)->m_Returned)
        g_DemodScanLateCalls++;
}

} // namespace

TEST_F(DemodInpChannelScanTest, RefusedScansLeaveNoCallbackBehind)
{
    std::string script;
    for (int i = 0; i < 40; i++)
        script += "52 sps " + std::to_string(100000000 + i * 1000000) + " -40 0 0\n";
    Start(script);
    g_DemodScanNullOpaque = 0;
    g_DemodScanLateCalls = 0;
    g_DemodScanEvents = 0;
    std::vector<std::unique_ptr<DemodScanTarget>> targets;
    for (int i = 0; i < 300; i++)
    {
        targets.emplace_back(new DemodScanTarget);
        ASSERT_EQ(NURVO_E_NOT_SUPPORTED, m_Channel.SpectrumScan(DemodScanCountOpaque, targets.back().get(), 7,
                                                                1000000, 100000000, 200000000));
        targets.back()->m_Returned = true;
    }
    // Events still on their way find no callback.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(0, g_DemodScanNullOpaque.load()) << "of " << g_DemodScanEvents.load() << " events";
    EXPECT_EQ(0, g_DemodScanLateCalls.load()) << "of " << g_DemodScanEvents.load() << " events";
}

TEST_F(DemodInpChannelScanTest, LnbAntennaAndAgcOperationsReachTheServiceAndCard)
{
    Start("");
    DemodInpChannel& c = *m_Channel.Impl();
    struct Case
    {
        const char* m_Code;
        std::function<NURVO_RESULT()> m_Call;
    };
    const Case cases[] = {
        {"16", [&] { return c.LnbEnable(true); }},
        {"17", [&] { return c.LnbSetVoltage(18); }},
        {"18", [&] { return c.LnbEnableTone(false); }},
        {"19", [&] { return c.LnbSendBurst(1); }},
        {"34", [&] { return c.ResetAgc(2); }},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.m_Code);
        EXPECT_EQ(NURVO_OK, k.m_Call());
        const std::vector<TranscriptEntry> all = m_Service.Transcript();
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(k.m_Code, all.back().m_Cmd);
    }

    // The antenna supply is the port's receive-control bit 6, on for 1 only.
    for (int mode : {1, 2, 1, 0})
    {
        ASSERT_EQ(NURVO_OK, c.SetAntPower(mode));
        uint32_t control = 0;
        ASSERT_TRUE(EmuControl::PeekRegister(Orb4Path, 0x3004, control));
        EXPECT_EQ(mode == 1, (control & 0x40) != 0) << "mode " << mode;
    }

    // DiSEqC: the reply comes back into the caller's buffer; the short form
    // sends the message offering no room for a reply.
    const unsigned char message[3] = {0xE0, 0x10, 0x38};
    unsigned char reply[8] = {};
    int replyLength = sizeof(reply);
    ASSERT_EQ(NURVO_OK, c.LnbSendDiseqcMessage(message, 3, reply, replyLength));
    ASSERT_EQ(3, replyLength);
    EXPECT_EQ(0x1F, reply[0]);
    EXPECT_EQ(0xC7, reply[2]);
    c.LnbSendDiseqcMessage(message, 3);
    ASSERT_EQ(2u, CountOf("20"));
    const std::vector<TranscriptEntry> all = m_Service.Transcript();
    ASSERT_FALSE(all.back().m_Fields.empty());
    EXPECT_EQ(L"140000000000000003000000e01038", all.back().m_Fields.back());
}

TEST_F(DemodInpChannelScanTest, I2cUsesThePortBusWhereThePortHasOne)
{
    struct Case
    {
        int m_Port;
        bool m_PortBusReads;   // I2CRead reaches the sensor on the port's bus
        bool m_DeviceBusReads; // I2CRead reaches the sensor on the device's bus
    };
    const Case cases[] = {{DemodScanIqPort, true, false}, {DemodScanSatPort, false, true}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE("port " + std::to_string(k.m_Port));
        Start("", {}, k.m_Port);
        DemodInpChannel& c = *m_Channel.Impl();
        ASSERT_EQ(NURVO_OK, c.I2CLock(100));
        char value = 0;
        EXPECT_EQ(k.m_PortBusReads, !NurvoFailed(c.I2CRead(DemodScanPortBusAddr, &value, 1)));
        if (k.m_PortBusReads)
        {
            EXPECT_EQ(41, value);
        }
        value = 0;
        EXPECT_EQ(k.m_DeviceBusReads, !NurvoFailed(c.I2CRead(DemodScanDeviceBusAddr, &value, 1)));
        if (k.m_DeviceBusReads)
        {
            EXPECT_EQ(52, value);
        }
        char reg = 0;
        EXPECT_EQ(k.m_PortBusReads, !NurvoFailed(c.I2CWrite(DemodScanPortBusAddr, &reg, 1)));
        // The write-read always goes to the device's bus.
        value = 0;
        EXPECT_EQ(NURVO_OK, c.I2CWriteRead(DemodScanDeviceBusAddr, &reg, 1, DemodScanDeviceBusAddr,
                                           &value, 1));
        EXPECT_EQ(52, value);
        EXPECT_TRUE(NurvoFailed(
            c.I2CWriteRead(DemodScanPortBusAddr, &reg, 1, DemodScanPortBusAddr, &value, 1)));
        EXPECT_EQ(NURVO_OK, c.I2CUnlock());
        m_Channel.Detach(0);
        m_Device.Detach();
        m_Service.Stop();
    }
}
