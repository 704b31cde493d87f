// Encoder control on the emulated encoder board of /dev/Orb3 (port 8): boot,
// discovery, parameters, the stop/hold/run choice that the board itself
// enforces, statistics and the board's faults.
#include "EncTestPars.h"
#include "Encoder/VexorEncControl.h"
#include "DefaultCards.h"
#include "EmulationFixture.h"
#include "TestChild.h"
#include "PeerCheck.h"
#include "PeerProgram.h"
#include "TsScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace {

constexpr int EncPort = 8;
constexpr int BuildMar15_2019 = 2019 * 65536 + 3 * 256 + 15;
// A wait for the board's boot and discovery: it ends when they do; long,
// since a busy machine slows the many commands of the discovery.
constexpr int InitWaitMs = 30000;

NURVO_TEST_CHILD_ROLE(AttachEncoderPort)
{
    KyDevice device;
    if (device.AttachToSerial(Orb3Serial) != NURVO_OK)
        return 1;
    KyEncControl probe, enc;
    TestChildReport(std::to_string(probe.AttachToPort(&device, EncPort, true)) + " " +
                    std::to_string(enc.AttachToPort(&device, EncPort)));
    return 0;
}

NURVO_TEST_CHILD_ROLE(HoldEncoderPort)
{
    KyDevice device;
    KyEncControl enc;
    if (device.AttachToSerial(Orb3Serial) != NURVO_OK || enc.AttachToPort(&device, EncPort) != NURVO_OK)
        return 1;
    TestChildReport("held");
    for (;;)
        pause();
}

class EncControlTest : public EmulationFixture
{
protected:
    void TearDown() override
    {
        m_Enc.Detach();
        m_Device.Detach();
        EmulationFixture::TearDown();
    }
    // The default cards with keys added to the encoder board.
    void UseBoard(const std::string& keys)
    {
        std::string cards = EmuControl::DefaultDescription();
        ASSERT_TRUE(ReplaceFirst(cards, "[encoder-board]\n", "[encoder-board]\n" + keys + "\n"));
        WriteCards(cards);
    }
    void Attach(NURVO_RESULT ready = NURVO_OK)
    {
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Orb3Serial));
        ASSERT_EQ(NURVO_OK, m_Enc.AttachToPort(&m_Device, EncPort));
        ASSERT_EQ(ready, m_Enc.WaitForInitialized(InitWaitMs));
    }
    int State()
    {
        KyEncControl::OpState s;
        EXPECT_EQ(NURVO_OK, m_Enc.GetOperationalState(s));
        return s.m_State;
    }
    void Run()
    {
        KyEncControl::OpState s;
        s.m_State = 3;
        ASSERT_EQ(NURVO_OK, m_Enc.SetOperationalState(s));
    }
    // The board's journal lines since the last call.
    std::vector<std::string> Journal()
    {
        std::ifstream in(PathOf("encoder-board-orb2195.journal"));
        std::vector<std::string> lines;
        std::string line;
        for (size_t n = 0; std::getline(in, line); ++n)
            if (n >= m_JournalSeen)
                lines.push_back(line);
        m_JournalSeen += lines.size();
        return lines;
    }
    static std::string Commands(const std::vector<std::string>& lines)
    {
        std::string text;
        for (const std::string& l : lines)
            if (l.compare(0, 8, "command ") == 0)
                text += l.substr(8);
        return text;
    }

    KyDevice m_Device;
    KyEncControl m_Enc;
    size_t m_JournalSeen = 0;
};

TEST_F(EncControlTest, AttachBootAndVersions)
{
    Attach();
    EXPECT_EQ(2, State());
    int major = 0, minor = 0, bugfix = 0, build = 0;
    ASSERT_EQ(NURVO_OK, m_Enc.GetEncVersion(major, minor, bugfix, build));
    EXPECT_EQ(10, major);
    EXPECT_EQ(2, minor);
    EXPECT_EQ(150, bugfix);
    EXPECT_EQ(BuildMar15_2019, build);
    std::wstring version;
    EXPECT_EQ(NURVO_OK, m_Enc.GetCodecVersion(KY_AUDENCSTD_AC3, version));
    EXPECT_EQ(L"7.5.2", version);
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_Enc.GetCodecVersion(KY_VIDENCSTD_H264, version));
    EXPECT_EQ(NURVO_E_ATTACHED, m_Enc.AttachToPort(&m_Device, EncPort));
    KyHwFuncDesc desc;
    EXPECT_EQ(NURVO_OK, m_Enc.GetDescriptor(desc));
    int value = -1;
    EXPECT_EQ(NURVO_OK, m_Enc.GetIoConfig(IODIR, value));
    EXPECT_NE(OUTPUT, value);
    // The port lacks what an output needs: that is found before the
    // direction is refused.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_Enc.SetIoConfig(IODIR, OUTPUT, OUTPUT));

    KyEncControl other;
    EXPECT_EQ(NURVO_E_NO_ENCODER, other.AttachToPort(&m_Device, 1));
    EXPECT_EQ(NURVO_E_NO_SUCH_PORT, other.AttachToPort(&m_Device, 0));
    EXPECT_EQ(NURVO_E_NO_SUCH_PORT, other.AttachToPort(&m_Device, 10));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, other.GetEncVersion(major, minor, bugfix, build));
    KyEncControl::OpState bad;
    bad.m_State = 4;
    EXPECT_EQ(NURVO_E_INVALID_ARG, other.SetOperationalState(bad));

    // Another process finds the encoder taken, also with a probe.
    const std::string expected =
        std::to_string(NURVO_E_IN_USE) + " " + std::to_string(NURVO_E_IN_USE);
    EXPECT_EQ(expected, TestChild::ReportOf("AttachEncoderPort"));
    m_Enc.Detach();
    EXPECT_EQ(std::to_string(NURVO_OK) + " " + std::to_string(NURVO_OK),
              TestChild::ReportOf("AttachEncoderPort"));
}

// An attach that fails after the binding undoes it once: the device keeps
// the references it had.
TEST_F(EncControlTest, FailedAttachReleasesTheDeviceOnce)
{
    ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Orb3Serial));
    TestChild holder;
    ASSERT_TRUE(holder.Start("HoldEncoderPort"));
    std::string line;
    ASSERT_TRUE(holder.WaitReport(line));
    ASSERT_EQ("held", line);
    const int64_t before = m_Device.m_pDevice->AddRef();
    m_Device.m_pDevice->Release();
    EXPECT_EQ(NURVO_E_IN_USE, m_Enc.AttachToPort(&m_Device, EncPort));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, m_Enc.Detach());
    const int64_t after = m_Device.m_pDevice->AddRef();
    m_Device.m_pDevice->Release();
    EXPECT_EQ(before, after);
    holder.Kill(SIGKILL);
    holder.Wait();
    // The port is free again once the holder is gone.
    EXPECT_EQ(NURVO_OK, m_Enc.AttachToPort(&m_Device, EncPort));
}

TEST(EncBuildStamp, DatesOfTheBoardDirectory)
{
    const struct
    {
        const char* m_Text;
        int m_Stamp;
    } cases[] = {
        {"Mar 15 2019", BuildMar15_2019},
        {"Jun 01 2020", 2020 * 65536 + 6 * 256 + 1},
        {"Jan 2 2017", 2017 * 65536 + 1 * 256 + 2},
        {"Apr 30 2018", 2018 * 65536 + 4 * 256 + 30},
        {"Dec 31 1999", 1999 * 65536 + 12 * 256 + 31},
        {"", 0},
        {"Mar 15", 0},
        {"Mar 15 202019", 0},       // a stamp that does not fit 32 bits
        {"Mar -1 2019", 0},
    };
    for (const auto& c : cases)
    {
        // As the directory holds it: 16 bytes, zero-filled.
        char field[16] = {};
        std::memcpy(field, c.m_Text, std::strlen(c.m_Text));
        EXPECT_EQ(c.m_Stamp, VexorEncControl::BuildStamp(field, 16)) << c.m_Text;
    }
    const char full[16] = {'S', 'e', 'p', ' ', '9', ' ', '2', '0', '2', '1', 'x', 'x', 'x', 'x', 'x', 'x'};
    // Sixteen bytes without a zero: only they are read.
    EXPECT_EQ(2021 * 65536 + 9 * 256 + 9, VexorEncControl::BuildStamp(full, 16));
}

class EncControlProbe : public KyEncControl
{
public:
    EncControl* Impl() { return m_pEnc; }
};

TEST_F(EncControlTest, EventsOfTheCardEndEveryCallButDetach)
{
    struct Case
    {
        bool m_Removal;
        NURVO_RESULT m_Result;
    } cases[] = {{false, NURVO_E_EVENT_POWER}, {true, NURVO_E_EVENT_REMOVAL}};
    ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Orb3Serial));
    for (const Case& c : cases)
    {
        EncControlProbe enc;
        ASSERT_EQ(NURVO_OK, enc.AttachToPort(&m_Device, EncPort));
        ASSERT_EQ(NURVO_OK, enc.WaitForInitialized(InitWaitMs));
        KyEncControl::OpState s;
        if (c.m_Removal)
        {
            KyEventArgs other = {0, Orb3Serial + 1, 0, 0, enc.Impl()};
            EncControl::EventCallback(2, &other);
            EXPECT_EQ(NURVO_OK, enc.GetOperationalState(s)) << "another card's event";
            KyEventArgs args = {0, Orb3Serial, 0, 0, enc.Impl()};
            EncControl::EventCallback(2, &args);
        }
        else
        {
            // The device's event watcher registers on its own thread.
            while (EmuControl::InjectEvent("/dev/Orb3", 1, 1, 0) < 1)
                std::this_thread::yield();
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (enc.GetOperationalState(s) == NURVO_OK && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(c.m_Result, enc.GetOperationalState(s));
        EXPECT_EQ(c.m_Result, enc.SetEncPars(H264Record()));
        EXPECT_EQ(NURVO_OK, enc.Detach());
    }
}

TEST_F(EncControlTest, EveryWaiterSeesTheBoot)
{
    // Long enough that the attach surely ends before the boot.
    UseBoard("boot-ms = 2000");
    ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Orb3Serial));
    ASSERT_EQ(NURVO_OK, m_Enc.AttachToPort(&m_Device, EncPort));
    EXPECT_EQ(NURVO_E_TIMEOUT, m_Enc.WaitForInitialized(0));
    NURVO_RESULT results[3] = {1, 1, 1};
    std::vector<std::thread> waiters;
    for (NURVO_RESULT& r : results)
        waiters.emplace_back([this, &r] { r = m_Enc.WaitForInitialized(InitWaitMs); });
    for (std::thread& t : waiters)
        t.join();
    for (NURVO_RESULT r : results)
        EXPECT_EQ(NURVO_OK, r);
    EXPECT_EQ(NURVO_OK, m_Enc.WaitForInitialized(0));
}

// One parameter change while encoding: the level the board sees by the
// commands it gets.
struct ChangeCase
{
    const char* m_What;
    void (*m_Change)(KyEncPars&);
    bool m_Seamless;
    const char* m_Commands;     // state commands the board gets, in order
};

TEST_F(EncControlTest, ChangeLevelsWhileEncoding)
{
    Attach();
    KyEncPars base = H264Record();
    base.m_VidPars.H264()->m_Bitrate = 6000000;
    // Applied while idle: written, no state command.
    ASSERT_EQ(NURVO_OK, m_Enc.SetEncPars(base));
    std::vector<std::string> lines = Journal();
    EXPECT_EQ("", Commands(lines));
    EXPECT_FALSE(lines.empty());
    EXPECT_EQ(2, State());
    Run();
    EXPECT_EQ("2", Commands(Journal()));
    EXPECT_EQ(3, State());

    const ChangeCase cases[] = {
        {"video 6 to 12 Mb/s and TS 30", [](KyEncPars& p) {
             p.m_VidPars.H264()->m_Bitrate = 12000000;
             p.m_MuxPars.m_Bitrate = 30000000;
         }, true, ""},
        {"video 6 to 18 Mb/s", [](KyEncPars& p) { p.m_VidPars.H264()->m_Bitrate = 18000000; }, false, "32"},
        {"no B pictures", [](KyEncPars& p) { p.m_VidPars.H264()->m_GopNumBPictures = 0; }, false, "32"},
        {"audio 192,000 to 256,000", [](KyEncPars& p) { p.m_AudPars[0].m_Bitrate = 256000; }, false, "362"},
        {"to MPEG-2", [](KyEncPars& p) {
             p.SetVidEncDefaultPars(KY_VIDENCSTD_MP2V, NURVO_VIDSTD_1080I50);
         }, false, "362"},
        {"source port 2", [](KyEncPars& p) { p.m_SourcePort = 2; }, true, ""},
    };
    for (const ChangeCase& c : cases)
    {
        SCOPED_TRACE(c.m_What);
        // Each change starts from the base record.
        ASSERT_EQ(NURVO_OK, m_Enc.SetEncPars(base));
        Journal();
        KyEncPars next = base;
        c.m_Change(next);
        bool seamless = !c.m_Seamless;
        ASSERT_EQ(NURVO_OK, m_Enc.IsSeamless(next, seamless));
        EXPECT_EQ(c.m_Seamless, seamless);
        ASSERT_EQ(NURVO_OK, m_Enc.SetEncPars(next));
        lines = Journal();
        EXPECT_EQ(c.m_Commands, Commands(lines));
        for (const std::string& l : lines)
            EXPECT_EQ(std::string::npos, l.find("refused")) << l;
        EXPECT_EQ(3, State());
        KyEncPars now;
        ASSERT_EQ(NURVO_OK, m_Enc.GetEncPars(now));
        EXPECT_TRUE(now == next);
        if (c.m_Commands[0] == '\0' && std::string(c.m_What).find("TS 30") != std::string::npos)
        {
            // A rising multiplexer rate is written before everything else.
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ("write TMX(0)", lines[0]);
        }
        if (std::string(c.m_What) == "source port 2")
        {
            EXPECT_TRUE(lines.empty());
            int port = 0;
            EXPECT_EQ(NURVO_OK, m_Enc.GetSourcePort(port));
            EXPECT_EQ(2, port);
        }
    }
}

TEST_F(EncControlTest, FirstParametersWhileEncodingStopTheEncoder)
{
    Attach();
    Run();
    Journal();
    ASSERT_EQ(NURVO_OK, m_Enc.SetEncPars(H264Record()));
    EXPECT_EQ("362", Commands(Journal()));
    EXPECT_EQ(3, State());
    // Detach while encoding stops the encoder and frees the port.
    ASSERT_EQ(NURVO_OK, m_Enc.Detach());
    EXPECT_EQ("36", Commands(Journal()));
    ASSERT_EQ(NURVO_OK, m_Enc.AttachToPort(&m_Device, EncPort));
    EXPECT_EQ(NURVO_OK, m_Enc.WaitForInitialized(InitWaitMs));
}

// The board takes quantization tables 0 to 4, the parameters allow 5: the
// board refuses the structure, the control writes the parameters in force
// again, the encoder runs on with them.
TEST_F(EncControlTest, ARefusedChangeRestoresTheParametersInForce)
{
    Attach();
    const KyEncPars base = H264Record();
    ASSERT_EQ(NURVO_OK, m_Enc.SetEncPars(base));
    Run();
    Journal();
    KyEncPars next = base;
    next.m_VidPars.H264()->m_QuantizationTable = 5;
    ASSERT_EQ(KY_ENC_OK, next.CheckValidity(false));
    EXPECT_EQ(NURVO_E_INVALID_PARS, m_Enc.SetEncPars(next));
    const std::vector<std::string> lines = Journal();
    bool refused = false;
    for (const std::string& l : lines)
        refused = refused || l.find("refused VEN(0): QUANTIZATION_TABLE") == 0;
    EXPECT_TRUE(refused);
    EXPECT_EQ("32", Commands(lines));
    EXPECT_EQ(3, State());
    KyEncPars now;
    ASSERT_EQ(NURVO_OK, m_Enc.GetEncPars(now));
    EXPECT_TRUE(now == base);
}

TEST_F(EncControlTest, RebootStartsOver)
{
    Attach();
    ASSERT_EQ(NURVO_OK, m_Enc.SetEncPars(H264Record()));
    Run();
    Journal();
    ASSERT_EQ(NURVO_OK, m_Enc.Reboot());
    EXPECT_EQ(NURVO_OK, m_Enc.WaitForInitialized(InitWaitMs));
    EXPECT_EQ(2, State());
    const std::vector<std::string> lines = Journal();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("reboot", lines[0]);
    KyEncPars p;
    ASSERT_EQ(NURVO_OK, m_Enc.GetEncPars(p));
    bool seamless = true;
    EXPECT_EQ(NURVO_OK, m_Enc.IsSeamless(H264Record(), seamless));
    EXPECT_FALSE(seamless);         // no parameters in force after a reboot
    // The first parameters after it are written again, without a state change.
    ASSERT_EQ(NURVO_OK, m_Enc.SetEncPars(H264Record()));
    EXPECT_EQ("", Commands(Journal()));
}

TEST_F(EncControlTest, TheBoardEnforcesTheChangeClasses)
{
    ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Orb3Serial));
    VexorEncControl enc(EncPort - 1);
    ASSERT_EQ(NURVO_OK, enc.InitChannel(m_Device.m_pDevice));
    ASSERT_EQ(NURVO_OK, enc.WaitForInitialized(InitWaitMs));
    ASSERT_EQ(NURVO_OK, enc.SetEncPars(H264Record()));
    KyEncControl::OpState run;
    run.m_State = 3;
    ASSERT_EQ(NURVO_OK, enc.SetOperationalState(run));
    EXPECT_EQ(NURVO_OK, enc.VerifySettings());
    VexorStructure tmx(enc.BoardConfig().GetStructAt(0));
    for (int n = 0; n < enc.BoardConfig().NumStructs(); ++n)
        if (enc.BoardConfig().GetStructAt(n).Id() == VexorStructId("TMX"))
            tmx = enc.BoardConfig().GetStructAt(n);
    ASSERT_EQ(VexorStructId("TMX"), tmx.Id());
    // TS_ID is of class 1: refused while the encoder runs.
    ASSERT_TRUE(tmx.SetValue(5, 7u));
    EXPECT_EQ(NURVO_E_DEVICE, enc.VexorWriteConfig(tmx));
    std::vector<std::string> errors;
    ASSERT_EQ(NURVO_OK, enc.VexorReadErrors(errors));
    ASSERT_EQ(1u, errors.size());
    EXPECT_NE(std::string::npos, errors[0].find("TS_ID"));
    // The bit rate is of class 3: taken while running.
    ASSERT_TRUE(tmx.SetValue(5, 0u));
    ASSERT_TRUE(tmx.SetValue(3, 25000000u));
    EXPECT_EQ(NURVO_OK, enc.VexorWriteConfig(tmx));
    // A value outside its field's range is refused.
    tmx.SetValueWithoutCheck(4, 500);
    EXPECT_EQ(NURVO_E_DEVICE, enc.VexorWriteConfig(tmx));
    // The board now holds a rate its configuration copy does not know.
    EXPECT_EQ(NURVO_E_INVALID, enc.VerifySettings());
    unsigned word = 0;
    ASSERT_EQ(NURVO_OK, enc.VexorDmaReadUInt32(12, word));
    EXPECT_NE(0u, word);
    unsigned char big[8];
    EXPECT_EQ(NURVO_E_INVALID_ARG, enc.VexorDmaRead(12, big, -1));
}

TEST_F(EncControlTest, Statistics)
{
    Attach();
    int count = 7;
    KyStatistic stats[8];
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, m_Enc.GetSupportedStatistics(count, stats));
    EXPECT_EQ(0, stats[0].m_StatisticId);
    count = 8;
    ASSERT_EQ(NURVO_OK, m_Enc.GetSupportedStatistics(count, stats));
    EXPECT_EQ(29, stats[0].m_StatisticId);
    EXPECT_EQ(26, stats[7].m_StatisticId);
    stats[0].m_IdXtra[0] = 0;       // audio encoder 0
    stats[1].m_IdXtra[0] = 7;
    ASSERT_EQ(NURVO_OK, m_Enc.GetStatistics(8, stats));
    for (const KyStatistic& s : stats)
        EXPECT_EQ(NURVO_OK, s.m_NurvoResult) << s.m_StatisticId;
    EXPECT_EQ(45, stats[3].m_ValueInt);                    // TempEncoder
    stats[0].m_IdXtra[0] = 8;
    ASSERT_EQ(NURVO_OK, m_Enc.GetStatistics(1, stats));
    EXPECT_EQ(NURVO_E_INVALID_ARG, stats[0].m_NurvoResult);
    EXPECT_EQ(-1, stats[0].m_ValueInt);
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, m_Enc.GetStatistics(-1, stats));
    EXPECT_EQ(NURVO_E_INVALID_BUF, m_Enc.GetStatistics(1, nullptr));

    double temperature = 0.0;
    EXPECT_EQ(NURVO_OK, m_Enc.GetStatistic(23, temperature));
    EXPECT_EQ(45.0, temperature);
    int frames = -7;
    EXPECT_EQ(NURVO_OK, m_Enc.GetStatistic(26, frames));
    EXPECT_EQ(0, frames);
    // A single statistic names no audio encoder: the board's answer for it
    // is the failure, not a value.
    frames = -7;
    EXPECT_EQ(NURVO_E_INVALID_ARG, m_Enc.GetStatistic(29, frames));
    EXPECT_EQ(-7, frames);
    bool flag = false;
    EXPECT_EQ(NURVO_E_INVALID_ARG, m_Enc.GetStatistic(23, flag));
    EXPECT_EQ(NURVO_E_INVALID_ARG, m_Enc.GetStatistic(99999, temperature));
}

// A board fault and the operational state it leaves.
struct FaultCase
{
    const char* m_What;
    const char* m_Keys;
    NURVO_RESULT m_Wait;
    int m_State;
};

TEST_F(EncControlTest, BoardFaults)
{
    const FaultCase cases[] = {
        {"power failure at boot", "boot-status = 2", NURVO_E_NO_POWER, 6},
        {"fan failure at boot", "boot-status = 3", NURVO_E_FAN_FAIL, 5},
        {"boot error", "boot-status = 1", NURVO_E_IN_ERROR_STATE, 4},
        // A size word without room for the header is rejected at discovery.
        {"channel structure of 8 bytes", "shrink = CNL 8", NURVO_E_IN_ERROR_STATE, 4},
        {"old firmware", "firmware = 9.1.1\ndate = Jun 01 2016", NURVO_OK, 2},
        {"a tag listed twice", "duplicate = AEN", NURVO_OK, 2},
        {"not a directory", "magic = DIX", NURVO_E_IN_ERROR_STATE, 4},
        {"no command area", "omit = CFG", NURVO_E_IN_ERROR_STATE, 4},
        {"no channel structure", "omit = CNL", NURVO_E_IN_ERROR_STATE, 4},
        {"no hardware structure", "omit = HW0", NURVO_E_IN_ERROR_STATE, 4},
        {"twelve audio encoders listed", "instances = AEN 12", NURVO_OK, 2},
        {"three capture units listed", "instances = ACP 3", NURVO_OK, 2},
    };
    for (const FaultCase& c : cases)
    {
        SCOPED_TRACE(c.m_What);
        std::string cards = EmuControl::DefaultDescription();
        ASSERT_TRUE(ReplaceFirst(cards, "[encoder-board]\n", std::string("[encoder-board]\n") + c.m_Keys + "\n"));
        RewriteCards(cards);
        KyDevice device;
        ASSERT_EQ(NURVO_OK, device.AttachToSerial(Orb3Serial));
        VexorEncControl enc(EncPort - 1);
        ASSERT_EQ(NURVO_OK, enc.InitChannel(device.m_pDevice));
        EXPECT_EQ(c.m_Wait, enc.WaitForInitialized(InitWaitMs));
        KyEncControl::OpState s;
        enc.GetOperationalState(s);
        EXPECT_EQ(c.m_State, s.m_State);
        if (c.m_State == 6)
        {
            KyEncPars p;
            EXPECT_EQ(NURVO_E_NO_POWER, enc.GetEncPars(p));
            EXPECT_EQ(NURVO_E_NO_POWER, enc.SetEncPars(H264Record()));
        }
        if (c.m_State == 2)
        {
            // Every stored structure once: AEN 0 to 7 and ACP 0 and 1 among them.
            int aen = 0, acp = 0;
            for (int n = 0; n < enc.BoardConfig().NumStructs(); ++n)
            {
                const unsigned word = enc.BoardConfig().GetStructAt(n).Id().IdWord();
                aen += word == VexorStructId("AEN").IdWord();
                acp += word == VexorStructId("ACP").IdWord();
            }
            EXPECT_EQ(8, aen);
            EXPECT_EQ(2, acp);
            EXPECT_EQ(VexorEncArgs::NumStructs, enc.BoardConfig().NumStructs());  // "TPD" not taken
            int major = 0, minor = 0, bugfix = 0, build = 0;
            enc.GetEncVersion(major, minor, bugfix, build);
            if (major == 9)
            {
                EXPECT_EQ(2016 * 65536 + 6 * 256 + 1, build);
                // 512,000 b/s needs the newer firmware.
                KyEncPars p = H264Record();
                p.m_AudPars[0].m_Bitrate = 512000;
                EXPECT_EQ(NURVO_E_INVALID_RATE, enc.SetEncPars(p));
            }
        }
    }
}

TEST_F(EncControlTest, PowerFailureWhileIdle)
{
    // The counters change well after the control took their values at the
    // end of the boot (its poll of the boot runs every 100 ms; a busy
    // machine delays it by seconds).
    UseBoard("power-fail-after-ms = 5000");
    Attach();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (State() != 6 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(6, State());
    int major = 0, minor = 0, bugfix = 0, build = 0;
    EXPECT_EQ(NURVO_E_NO_POWER, m_Enc.GetEncVersion(major, minor, bugfix, build));
}

// A board that never answers a command: the failed first apply leaves the
// channel usable, since there were no parameters to write again.
TEST_F(EncControlTest, UnansweredCommandsKeepTheChannelUsable)
{
    UseBoard("no-answer = true");
    Attach();
    EXPECT_EQ(NURVO_E_INVALID_PARS, m_Enc.SetEncPars(H264Record()));
    EXPECT_EQ(2, State());
    KyEncPars p;
    EXPECT_EQ(NURVO_OK, m_Enc.GetEncPars(p));
    EXPECT_EQ(-1, p.m_EncType);
}

TEST_F(EncControlTest, BoardThatNeverBoots)
{
    UseBoard("boot-ms = 100000");
    ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Orb3Serial));
    ASSERT_EQ(NURVO_OK, m_Enc.AttachToPort(&m_Device, EncPort));
    EXPECT_EQ(NURVO_E_IN_ERROR_STATE, m_Enc.WaitForInitialized(30000));
    EXPECT_EQ(4, State());
}

// Reads port 8 through the memoryless TS input into a scan; pmt gets the
// first PMT packet on pmtPid.
class EncStreamReader
{
public:
    explicit EncStreamReader(KyDevice& device)
    {
        EXPECT_EQ(NURVO_OK, m_Inp.AttachToPort(&device, EncPort, true));
        EXPECT_EQ(NURVO_OK, m_Inp.SetRxMode(17));
        EXPECT_EQ(NURVO_OK, m_Inp.SetRxControl(1));
    }
    ~EncStreamReader() { m_Inp.Detach(0); }
    // Reads the bytes (whole packets) into the scan. The board's stream
    // waits for a starting encoder, which takes seconds on a busy machine:
    // each read may wait long, and ends as soon as its packets are there.
    NURVO_RESULT Read(size_t bytes, int timeOutMs = 60000)
    {
        std::vector<unsigned char> data;
        for (size_t done = 0; done < bytes; done += data.size())
        {
            data.resize(std::min<size_t>(188 * 500, (bytes - done + 187) / 188 * 188));
            if (NURVO_RESULT r = m_Inp.Read(reinterpret_cast<char*>(data.data()), static_cast<int>(data.size()),
                                            timeOutMs))
                return r;
            for (size_t at = 0; at < data.size(); at += 188)
            {
                if (m_Pmt.empty() && TsScan::PidOf(&data[at]) == m_PmtPid)
                    m_Pmt.assign(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at) + 188);
                m_Scan.Take(&data[at]);
            }
            if (m_Out.is_open())
                m_Out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        }
        return NURVO_OK;
    }

    KyInpChannel m_Inp;
    std::ofstream m_Out;                // a capture, when open
    TsScan::Scan m_Scan;
    int m_PmtPid = 80;
    std::vector<unsigned char> m_Pmt;
};

// ffprobe's view of a capture: "section.key=value" lines of the entries.
std::map<std::string, std::string> EncProbe(const std::string& capture, const std::string& entries,
                                            const std::string& text)
{
    std::map<std::string, std::string> values;
    if (std::system(("ffprobe -v error -show_entries " + entries + " -of flat '" + capture + "' > '" + text + "'")
                        .c_str()) != 0)
        return values;
    std::ifstream in(text);
    std::string line;
    while (std::getline(in, line))
    {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"')
            value = value.substr(1, value.size() - 2);
        values[line.substr(0, eq)] = value;
    }
    return values;
}

// The frequency of each channel of audio stream n of a capture, from its
// upward zero crossings after the first 0.2 s; empty when it cannot decode.
std::vector<double> EncTones(const std::string& capture, int n, int channels)
{
    const std::string pcm = capture + ".pcm";
    const std::string command = "ffmpeg -v error -y -i '" + capture + "' -map 0:a:" + std::to_string(n) +
                                " -f s16le -ac " + std::to_string(channels) + " -ar 48000 '" + pcm + "'";
    if (std::system(command.c_str()) != 0)
        return {};
    std::ifstream in(pcm, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(pcm.c_str());
    const size_t frames = bytes.size() / (2u * static_cast<size_t>(channels));
    const size_t skip = 48000 / 5;
    if (frames <= skip + 4800)
        return {};
    std::vector<double> tones;
    for (int c = 0; c < channels; ++c)
    {
        auto sample = [&](size_t f) {
            int16_t v = 0;
            std::memcpy(&v, bytes.data() + (f * static_cast<size_t>(channels) + static_cast<size_t>(c)) * 2, 2);
            return v;
        };
        int crossings = 0;
        for (size_t f = skip + 1; f < frames; ++f)
            crossings += sample(f - 1) < 0 && sample(f) >= 0 ? 1 : 0;
        tones.push_back(crossings * 48000.0 / static_cast<double>(frames - skip - 1));
    }
    return tones;
}

TEST_F(EncControlTest, TheBoardEncodesWhatItWasTold)
{
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0 || std::system("ffprobe -version >/dev/null 2>&1") != 0)
        NURVO_PEER_MISSING() << "ffmpeg and ffprobe are needed";
    Attach();
    ASSERT_EQ(NURVO_OK, m_Enc.SetEncPars(H264Record()));
    Run();
    const std::string capture = PathOf("encoded.ts");
    KyStatistic stats[4] = {KyStatistic(26), KyStatistic(29), KyStatistic(30), KyStatistic(23)};
    uint64_t delivered = 0;
    {
        EncStreamReader reader(m_Device);
        reader.m_Out.open(capture, std::ios::binary);
        // Three seconds at 20 Mb/s, then a stop and what the FIFO still holds.
        ASSERT_EQ(NURVO_OK, reader.Read(7500000));
        KyEncControl::OpState idle;
        idle.m_State = 2;
        ASSERT_EQ(NURVO_OK, m_Enc.SetOperationalState(idle));
        int load = 0;
        ASSERT_EQ(NURVO_OK, reader.m_Inp.GetFifoLoad(load));
        ASSERT_EQ(NURVO_OK, reader.Read(static_cast<size_t>(load) / 188 * 188));
        const TsScan::Scan& scan = reader.m_Scan;
        EXPECT_EQ(0, scan.m_CcErrors);
        EXPECT_GT(scan.m_Count.at(0x100), 100);
        EXPECT_GT(scan.m_Count.at(0x200), 10);
        // PAT and PCR gaps at 20 Mb/s, the rate the PCRs give, the video PID's
        // rate while it carries video.
        const double msPerPacket = 1504.0 / 20000.0;
        EXPECT_LE(static_cast<double>(scan.m_MaxGap.at(0)) * msPerPacket, 50.0);
        EXPECT_LE(scan.MaxPcrGapMs(), 35.0);
        ASSERT_GT(scan.m_Pcrs.size(), 50u);
        EXPECT_NEAR(20000000, scan.PcrRate(0, scan.m_Pcrs.size() - 1), 20000);
        const auto video = scan.m_Payload.at(0x100);
        const double seconds = static_cast<double>(video.second - video.first) * 1504 / 20e6;
        // Over a few seconds the encoder may also empty its rate buffer (one
        // second of the rate) into the stream.
        EXPECT_NEAR(7e6, scan.m_Count.at(0x100) * 1504.0 / seconds, 7e6 * 0.15 + 7e6 / seconds);
        delivered = reader.m_Scan.m_Index * 188;
        stats[1].m_IdXtra[0] = 0;
        ASSERT_EQ(NURVO_OK, m_Enc.GetStatistics(4, stats));
    }
    std::map<std::string, std::string> frames =
        EncProbe(capture, "stream=nb_read_frames -count_frames", PathOf("frames.txt"));
    std::map<std::string, std::string> p = EncProbe(
        capture,
        "stream=codec_name,profile,level,width,height,field_order,r_frame_rate,channels,sample_rate,bit_rate,id:"
        "program=pmt_pid,pcr_pid",
        PathOf("probe.txt"));
    const std::vector<double> tones = EncTones(capture, 0, 2);
    if (OptionalPeer(std::system("tshark -v >/dev/null 2>&1") == 0, "tshark is needed for the PES checks"))
    {
        const std::string ids = PathOf("ids.txt");
        ASSERT_EQ(0, std::system(("tshark -r '" + capture + "' -T fields -e mpeg-pes.stream 2>/dev/null | sort -u > '" +
                                  ids + "'").c_str()));
        const std::string text = ReadText(ids);
        EXPECT_NE(std::string::npos, text.find("0xe0")) << text;
        EXPECT_NE(std::string::npos, text.find("0xbd")) << text;
        ASSERT_EQ(0, std::system(("tshark -r '" + capture + "' -Y mp2t.cc.drop 2>/dev/null > '" + ids + "'").c_str()));
        EXPECT_EQ("", ReadText(ids));
    }
    std::remove(capture.c_str());
    ASSERT_EQ(2u, tones.size());
    EXPECT_NEAR(750, tones[0], 15);                 // input channel 2
    EXPECT_NEAR(1000, tones[1], 15);                // input channel 3
    for (const KyStatistic& s : stats)
        EXPECT_EQ(NURVO_OK, s.m_NurvoResult) << s.m_StatisticId;
    EXPECT_NEAR(std::atoi(frames["streams.stream.0.nb_read_frames"].c_str()), stats[0].m_ValueInt, 2);
    EXPECT_NEAR(std::atoi(frames["streams.stream.1.nb_read_frames"].c_str()), stats[1].m_ValueInt, 2);
    EXPECT_GT(stats[0].m_ValueInt, 10);
    EXPECT_NEAR(static_cast<double>(delivered), static_cast<double>(stats[2].m_ValueInt), 188.0 * 500);
    EXPECT_EQ(45, stats[3].m_ValueInt);
    EXPECT_EQ("h264", p["streams.stream.0.codec_name"]);
    EXPECT_EQ("High", p["streams.stream.0.profile"]);
    EXPECT_EQ("40", p["streams.stream.0.level"]);
    EXPECT_EQ("1920", p["streams.stream.0.width"]);
    EXPECT_EQ("1080", p["streams.stream.0.height"]);
    EXPECT_EQ("tt", p["streams.stream.0.field_order"]);
    EXPECT_EQ("25/1", p["streams.stream.0.r_frame_rate"]);
    EXPECT_EQ("0x100", p["streams.stream.0.id"]);
    EXPECT_EQ("ac3", p["streams.stream.1.codec_name"]);
    EXPECT_EQ("2", p["streams.stream.1.channels"]);
    EXPECT_EQ("48000", p["streams.stream.1.sample_rate"]);
    EXPECT_EQ("192000", p["streams.stream.1.bit_rate"]);
    EXPECT_EQ("0x200", p["streams.stream.1.id"]);
    EXPECT_EQ("80", p["programs.program.0.pmt_pid"]);
    EXPECT_EQ("256", p["programs.program.0.pcr_pid"]);
}

TEST_F(EncControlTest, AStopChangeRestartsTheStreamWithTheNewCoding)
{
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0 || std::system("ffprobe -version >/dev/null 2>&1") != 0)
        NURVO_PEER_MISSING() << "ffmpeg and ffprobe are needed";
    Attach();
    KyEncPars pars = H264Record();
    ASSERT_EQ(NURVO_OK, m_Enc.SetEncPars(pars));
    Run();
    const std::string capture = PathOf("after.ts");
    {
        EncStreamReader reader(m_Device);
        ASSERT_EQ(NURVO_OK, reader.Read(1250000));
        Journal();
        pars.SetVidEncDefaultPars(KY_VIDENCSTD_MP2V, NURVO_VIDSTD_1080I50);
        ASSERT_EQ(NURVO_OK, m_Enc.SetEncPars(pars));
        EXPECT_EQ("362", Commands(Journal()));
        // What the FIFO held from before the change, then the new stream.
        int load = 0;
        ASSERT_EQ(NURVO_OK, reader.m_Inp.GetFifoLoad(load));
        ASSERT_EQ(NURVO_OK, reader.Read(static_cast<size_t>(load) / 188 * 188));
        reader.m_Out.open(capture, std::ios::binary);
        reader.m_Pmt.clear();
        ASSERT_EQ(NURVO_OK, reader.Read(3750000));
        ASSERT_EQ(188u, reader.m_Pmt.size());
        EXPECT_EQ(0x02, reader.m_Pmt[17]);                          // MPEG-2 video
    }
    std::map<std::string, std::string> p = EncProbe(capture, "stream=codec_name", PathOf("probe.txt"));
    std::remove(capture.c_str());
    EXPECT_EQ("mpeg2video", p["streams.stream.0.codec_name"]);
    EXPECT_EQ("ac3", p["streams.stream.1.codec_name"]);
}

// The last value of each signalstats key over the video of a capture (the
// mean of the last four frames).
std::map<std::string, double> EncSignalStats(const std::string& capture, const std::string& text)
{
    std::map<std::string, double> last;
    const std::string command = "ffmpeg -v error -i '" + capture + "' -map 0:v:0 -vf signalstats,metadata=print:file='" +
                                text + "' -f null - 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return last;
    std::ifstream in(text);
    std::map<std::string, std::vector<double>> values;
    std::string line;
    while (std::getline(in, line))
    {
        const size_t key = line.find("signalstats.");
        const size_t eq = line.find('=');
        if (key != std::string::npos && eq != std::string::npos)
            values[line.substr(key + 12, eq - key - 12)].push_back(std::atof(line.c_str() + eq + 1));
    }
    for (const auto& v : values)
    {
        const size_t n = std::min<size_t>(4, v.second.size());
        double sum = 0;
        for (size_t i = v.second.size() - n; i < v.second.size(); ++i)
            sum += v.second[i];
        last[v.first] = n > 0 ? sum / static_cast<double>(n) : 0;
    }
    return last;
}

TEST_F(EncControlTest, SourcePortTwoHasNoSignal)
{
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0)
        NURVO_PEER_MISSING() << "ffmpeg is needed";
    Attach();
    KyEncPars pars = H264Record();
    ASSERT_EQ(NURVO_OK, m_Enc.SetEncPars(pars));
    Run();
    const std::string capture = PathOf("source2.ts");
    {
        EncStreamReader reader(m_Device);
        ASSERT_EQ(NURVO_OK, reader.Read(1250000));
        Journal();
        pars.m_SourcePort = 2;
        ASSERT_EQ(NURVO_OK, m_Enc.SetEncPars(pars));
        EXPECT_TRUE(Journal().empty());
        int load = 0;
        ASSERT_EQ(NURVO_OK, reader.m_Inp.GetFifoLoad(load));
        ASSERT_EQ(NURVO_OK, reader.Read(static_cast<size_t>(load) / 188 * 188));
        reader.m_Out.open(capture, std::ios::binary);
        ASSERT_EQ(NURVO_OK, reader.Read(5000000));
    }
    std::map<std::string, double> stats = EncSignalStats(capture, PathOf("stats.txt"));
    const std::vector<double> tones = EncTones(capture, 0, 2);
    std::remove(capture.c_str());
    // Colour bars: still and saturated (the test pattern moves).
    ASSERT_EQ(1u, stats.count("YDIF"));
    EXPECT_LT(stats["YDIF"], 1.0);
    EXPECT_GT(stats["SATAVG"], 20.0);
    // Silence.
    ASSERT_EQ(2u, tones.size());
    EXPECT_EQ(0.0, tones[0] + tones[1]);
}

TEST_F(EncControlTest, PortEightCarriesTheBoardsMultiplex)
{
    Attach();
    KyEncPars base = H264Record();
    base.m_VidPars.H264()->m_Bitrate = 6000000;
    ASSERT_EQ(NURVO_OK, m_Enc.SetEncPars(base));
    Run();
    EncStreamReader reader(m_Device);
    // Half a second at 20 Mb/s: PSI and PCR of the written structures.
    ASSERT_EQ(NURVO_OK, reader.Read(1250000));
    TsScan::Scan& scan = reader.m_Scan;
    EXPECT_GE(scan.m_Count[0], 9);
    EXPECT_GE(scan.m_Count[80], 9);
    ASSERT_EQ(188u, reader.m_Pmt.size());
    const std::vector<unsigned char>& pmt = reader.m_Pmt;
    EXPECT_EQ(0x100, ((pmt[13] & 0x1F) << 8) | pmt[14]);          // PCR PID
    EXPECT_EQ(0x1B, pmt[17]);                                       // H.264
    EXPECT_EQ(0x100, ((pmt[18] & 0x1F) << 8) | pmt[19]);
    EXPECT_EQ(0x81, pmt[22]);                                       // AC-3
    EXPECT_EQ(0x200, ((pmt[23] & 0x1F) << 8) | pmt[24]);
    ASSERT_GE(scan.m_Pcrs.size(), 10u);
    EXPECT_NEAR(20000000, scan.PcrRate(0, scan.m_Pcrs.size() - 1), 20000);
    int rate = 0;
    EXPECT_EQ(NURVO_OK, reader.m_Inp.GetTsRateBps(rate));
    EXPECT_EQ(20000000, rate);

    // A seamless change to 30 Mb/s, then a hold for a class-2 change: the
    // counters and the PCR run on.
    const size_t before = scan.m_Pcrs.size();
    KyEncPars next = base;
    next.m_VidPars.H264()->m_Bitrate = 12000000;
    next.m_MuxPars.m_Bitrate = 30000000;
    ASSERT_EQ(NURVO_OK, m_Enc.SetEncPars(next));
    ASSERT_EQ(NURVO_OK, reader.Read(1875000));
    EXPECT_NEAR(30000000, scan.PcrRate(before + 2, scan.m_Pcrs.size() - 1), 30000);
    Journal();
    next.m_VidPars.H264()->m_GopNumBPictures = 0;
    ASSERT_EQ(NURVO_OK, m_Enc.SetEncPars(next));
    EXPECT_EQ("32", Commands(Journal()));
    const std::string capture = PathOf("nob.ts");
    reader.m_Out.open(capture, std::ios::binary);
    ASSERT_EQ(NURVO_OK, reader.Read(3750000));
    reader.m_Out.close();
    if (OptionalPeer(std::system("ffprobe -version >/dev/null 2>&1") == 0, "ffprobe is needed for the B-picture check"))
    {
        // After the change the encoder makes no B pictures (the first
        // packets may still end the old stream).
        const std::string types = PathOf("types.txt");
        ASSERT_EQ(0, std::system(("ffprobe -v error -select_streams v:0 -show_entries frame=pict_type -of csv=p=0 '" +
                                  capture + "' > '" + types + "'").c_str()));
        const std::string text = ReadText(types);
        const size_t b = text.rfind('B');
        EXPECT_GT(std::count(text.begin() + static_cast<long>(b == std::string::npos ? 0 : b), text.end(), 'P'), 5)
            << text;
    }
    std::remove(capture.c_str());
    EXPECT_EQ(0, scan.m_SyncErrors);
    EXPECT_EQ(0, scan.m_CcErrors);
    EXPECT_LE(scan.MaxPcrGapMs(), 35.5);
    for (size_t i = 1; i < scan.m_Pcrs.size(); ++i)
        ASSERT_GT(scan.m_Pcrs[i].second, scan.m_Pcrs[i - 1].second) << i;

    // Stopped: no records.
    KyEncControl::OpState idle;
    idle.m_State = 2;
    ASSERT_EQ(NURVO_OK, m_Enc.SetOperationalState(idle));
    int load = 0;
    ASSERT_EQ(NURVO_OK, reader.m_Inp.GetFifoLoad(load));
    std::vector<char> rest(static_cast<size_t>(load) / 188 * 188 + 188 * 2000);
    if (load >= 188)
    {
        ASSERT_EQ(NURVO_OK, reader.m_Inp.Read(rest.data(), load / 188 * 188, 1000));
    }
    EXPECT_NE(NURVO_OK, reader.m_Inp.Read(rest.data(), static_cast<int>(rest.size()), 300));
}

} // namespace
