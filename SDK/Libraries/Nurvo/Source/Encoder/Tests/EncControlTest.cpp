// Encoder control on the emulated encoder board of /dev/Orb3 (port 8): boot,
// discovery, parameters, the stop/hold/run choice that the board itself
// enforces, statistics and the board's faults.
#include "EncBoardFixture.h"
#include "Encoder/EncArgs.h"
#include "Hal/Tests/OrbRequestLog.h"
#include "Hal/VexorAudioSelector.h"
#include "TestChild.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <unistd.h>

namespace {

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

TEST_F(EncControlTest, AttachBootAndVersions)
{
    // Boot (200 ms) and discovery end well within 5 s.
    Attach(NURVO_OK, 5000);
    EXPECT_EQ(2, State());
    ExpectTheBoardsVersions(m_Enc);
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
    int major = 0, minor = 0, bugfix = 0, build = 0;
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

// A directory as the board lays it out: the versions, the areas, and the
// structures discovery takes, in directory order, each tag up to its
// largest count; entries of other tags, "TPD" and a tag without its zero
// byte are not taken.
TEST(EncDirectory, EntriesDiscoveryTakes)
{
    std::vector<unsigned char> d(VexorEncControl::DirectorySize, 0);
    auto word = [&d](size_t at, unsigned v) {
        for (int i = 0; i < 4; ++i)
            d[at + static_cast<size_t>(i)] = static_cast<unsigned char>(v >> (24 - 8 * i));
    };
    std::memcpy(d.data(), "DIR", 4);
    word(72, 10);
    word(76, 2);
    word(80, 150);
    std::memcpy(&d[84], "Mar 15 2019", 11);
    const struct
    {
        const char m_Tag[4];
        unsigned m_Count;
    } entries[] = {{"CFG", 1}, {"AEN", 12}, {"ERR", 1}, {"CNL", 1}, {"TPD", 4},
                   {{'A', 'C', 'P', 'x'}, 2}, {"ACP", 3}, {"HW0", 1}, {"XYZ", 1}};
    for (size_t k = 0; k < sizeof(entries) / sizeof(entries[0]); ++k)
    {
        const size_t at = 116 + 168 * k;
        std::memcpy(&d[at], entries[k].m_Tag, 4);
        word(at + 4, entries[k].m_Count);
        for (unsigned i = 0; i < 40; ++i)
            word(at + 8 + 4 * i, 0x1000u * static_cast<unsigned>(k + 1) + 0x10u * i);
    }
    VexorEncControl::Directory dir;
    ASSERT_TRUE(VexorEncControl::ParseDirectory(d.data(), dir));
    EXPECT_EQ(10, dir.m_Version[0]);
    EXPECT_EQ(2, dir.m_Version[1]);
    EXPECT_EQ(150, dir.m_Version[2]);
    EXPECT_EQ(BuildMar15_2019, dir.m_Version[3]);
    EXPECT_EQ(0x1000u, dir.m_CommandArea);
    EXPECT_EQ(0x3000u + 16, dir.m_ErrorArea);
    std::vector<std::string> taken;
    for (const VexorEncControl::Directory::Entry& e : dir.m_Structs)
        taken.push_back(e.m_Id.IdAndIdxAsString() + "@" + std::to_string(e.m_Address) + "/" +
                        std::to_string(static_cast<int>(e.m_Role)));
    std::vector<std::string> expected;
    for (unsigned i = 0; i < 8; ++i)
        expected.push_back("AEN(" + std::to_string(i) + ")@" + std::to_string(0x2000 + 0x10 * i) + "/0");
    expected.push_back("CNL(0)@" + std::to_string(0x4000) + "/1");
    expected.push_back("ACP(0)@" + std::to_string(0x7000) + "/0");
    expected.push_back("ACP(1)@" + std::to_string(0x7010) + "/0");
    expected.push_back("HW0(0)@" + std::to_string(0x8000) + "/2");
    EXPECT_EQ(expected, taken);

    std::memcpy(d.data(), "DIX", 4);
    EXPECT_FALSE(VexorEncControl::ParseDirectory(d.data(), dir));
    EXPECT_TRUE(dir.m_Structs.empty());
}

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
    tmx.SetValueWithoutCheck(4, 50);

    // The video stream id is of class 2: refused while running, taken while
    // holding; TS_ID waits for the stop.
    VexorStructure ven(enc.BoardConfig().GetStructAt(0));
    for (int n = 0; n < enc.BoardConfig().NumStructs(); ++n)
        if (enc.BoardConfig().GetStructAt(n).Id() == VexorStructId("VEN"))
            ven = enc.BoardConfig().GetStructAt(n);
    ASSERT_EQ(VexorStructId("VEN"), ven.Id());
    ASSERT_TRUE(ven.SetValue(4, 225));
    EXPECT_EQ(NURVO_E_DEVICE, enc.VexorWriteConfig(ven));
    ASSERT_EQ(NURVO_OK, enc.VexorReadErrors(errors));
    ASSERT_EQ(1u, errors.size());
    EXPECT_NE(std::string::npos, errors[0].find("STREAM_ID cannot change while the encoder runs"));
    KyEncControl::OpState idle;
    idle.m_State = 2;
    ASSERT_EQ(NURVO_OK, enc.SetOperationalState(idle, EncControl::ES_HOLD));
    EXPECT_EQ(NURVO_OK, enc.VexorWriteConfig(ven));
    ASSERT_TRUE(tmx.SetValue(5, 7u));
    EXPECT_EQ(NURVO_E_DEVICE, enc.VexorWriteConfig(tmx));
    ASSERT_EQ(NURVO_OK, enc.SetOperationalState(idle));
    EXPECT_EQ(NURVO_OK, enc.VexorWriteConfig(tmx));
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

// The board's two temperature readings and what TempEncoder makes of them:
// readings that give no temperature are a failure of that entry alone.
TEST_F(EncControlTest, TemperatureOfTheReadings)
{
    const struct
    {
        const char* m_Readings;
        NURVO_RESULT m_Result;
        int m_Degrees;
    } cases[] = {
        {"54950 100000", NURVO_OK, 45},
        {"100000 100000", NURVO_OK, -286},
        {"0 100000", NURVO_OK, 400},            // 777.061 - 90.514 - 286.41
        {"1 0", NURVO_E_DEVICE, -1},            // no second reading
        {"10 1", NURVO_E_DEVICE, -1},           // far outside what an int holds
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Readings);
        std::string cards = EmuControl::DefaultDescription();
        ASSERT_TRUE(ReplaceFirst(cards, "[encoder-board]\n", std::string("[encoder-board]\ntemperatures = ") +
                                                                 c.m_Readings + "\n"));
        RewriteCards(cards);
        KyDevice device;
        ASSERT_EQ(NURVO_OK, device.AttachToSerial(Orb3Serial));
        VexorEncControl enc(EncPort - 1);
        ASSERT_EQ(NURVO_OK, enc.InitChannel(device.m_pDevice));
        ASSERT_EQ(NURVO_OK, enc.WaitForInitialized(InitWaitMs));
        KyStatistic stats[2] = {KyStatistic(23), KyStatistic(30)};
        ASSERT_EQ(NURVO_OK, enc.GetStatistics(2, stats));
        EXPECT_EQ(c.m_Result, stats[0].m_NurvoResult);
        EXPECT_EQ(c.m_Degrees, stats[0].m_ValueInt);
        EXPECT_EQ(NURVO_OK, stats[1].m_NurvoResult);
    }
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
        // A size word without room for the header, or of bytes that are not
        // whole words, is rejected at discovery.
        {"channel structure of 8 bytes", "shrink = CNL 8", NURVO_E_IN_ERROR_STATE, 4},
        {"video encoder of 210 bytes", "shrink = VEN 210", NURVO_E_IN_ERROR_STATE, 4},
        // A structure that lacks fields of its table is taken; parameters
        // that need them are not.
        {"program structure without its intervals", "shrink = TPG 28", NURVO_OK, 2},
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
            // Every call behind the gate.
            KyEncPars p;
            EXPECT_EQ(NURVO_E_NO_POWER, enc.GetEncPars(p));
            EXPECT_EQ(NURVO_E_NO_POWER, enc.SetEncPars(H264Record()));
            bool seamless = false;
            EXPECT_EQ(NURVO_E_NO_POWER, enc.IsSeamless(H264Record(), seamless));
            int major = 0, minor = 0, bugfix = 0, build = 0;
            EXPECT_EQ(NURVO_E_NO_POWER, enc.GetEncVersion(major, minor, bugfix, build));
            KyStatistic st(26);
            EXPECT_EQ(NURVO_E_NO_POWER, enc.GetStatistics(1, &st));
            EXPECT_EQ(NURVO_E_NO_POWER, enc.WaitForInitialized(0));
            EXPECT_FALSE(enc.IsIdle());
        }
        if (std::string(c.m_Keys).find("TPG") != std::string::npos)
        {
            EXPECT_EQ(NURVO_E_INVALID_PARS, enc.SetEncPars(H264Record()));
            KyEncPars p;
            EXPECT_EQ(NURVO_OK, enc.GetEncPars(p));
            EXPECT_EQ(-1, p.m_EncType);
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
    // A structure write polls the command status word 100 times.
    VexorEncControl* enc = dynamic_cast<VexorEncControl*>(m_Enc.Impl());
    ASSERT_NE(nullptr, enc);
    OrbRequestLog log;
    EXPECT_EQ(NURVO_E_TIMEOUT, enc->VexorWriteConfig(enc->BoardConfig().GetStructAt(0)));
    int polls = 0;
    for (const OrbLoggedRequest& r : log.Of(ORB_IOCTL_VEXOR_CMD))
        polls += r.Command() == ORB_VEXOR_CMD_SEND_COMMAND && r.Word<uint32_t>(20) == 0 ? 1 : 0;
    EXPECT_EQ(100, polls);
}

// The board's audio selector feeds each slot pair of the capture units from
// one input channel pair: the parameters that it can route are taken and
// routed as given, the others are refused before the board is touched.
TEST_F(EncControlTest, AudioChannelMapsAreRoutedAsGivenOrRefused)
{
    using A = KyEncAudPars;
    struct Case
    {
        const char* m_What;
        A::AudServiceType m_Type;
        std::vector<int> m_Chans;
        bool m_Taken;
    };
    const Case cases[] = {
        {"stereo on 0, 1", A::SVC_STEREO, {0, 1}, true},
        {"stereo on 14, 15", A::SVC_STEREO, {14, 15}, true},
        {"stereo on 1, 2", A::SVC_STEREO, {1, 2}, false},
        {"stereo on 3, 4", A::SVC_STEREO, {3, 4}, false},
        {"stereo on 0, 2", A::SVC_STEREO, {0, 2}, false},
        {"dual mono on 6, 7", A::SVC_DUAL_MONO, {6, 7}, true},
        {"dual mono on 5, 6", A::SVC_DUAL_MONO, {5, 6}, false},
        {"mono on 5", A::SVC_MONO, {5}, true},
        {"5.1 on 2 to 7", A::SVC_SURROUND_5_1, {2, 3, 4, 5, 6, 7}, true},
        {"5.1 on pairs out of order", A::SVC_SURROUND_5_1, {8, 9, 0, 1, 12, 13}, true},
        {"5.1 on 1 to 6", A::SVC_SURROUND_5_1, {1, 2, 3, 4, 5, 6}, false},
        {"passthrough on 8, 9", A::SVC_PASSTHROUGH, {8, 9}, true},
        {"passthrough on 9, 10", A::SVC_PASSTHROUGH, {9, 10}, false},
    };
    Attach();
    ASSERT_EQ(NURVO_OK, m_Enc.SetEncPars(H264Record()));
    VexorAudioSelector selector;
    selector.Init(m_Device.m_pDevice->GetKyHal(), EncPort - 1);
    auto routed = [&selector] {
        std::vector<int> pairs(VexorAudioSelector::NumSelections, -1);
        EXPECT_EQ(NURVO_OK, selector.GetAudioSelection(pairs));
        return pairs;
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_What);
        KyEncPars pars = H264Record();
        const int rate = c.m_Type == A::SVC_PASSTHROUGH ? 1000000
            : c.m_Type == A::SVC_SURROUND_5_1           ? 448000
            : c.m_Type == A::SVC_MONO                   ? 96000
                                                        : 192000;
        EnableService(pars, 0, KY_AUDENCSTD_AC3, c.m_Type, c.m_Chans, rate);
        EXPECT_EQ(c.m_Taken ? KY_ENC_OK : KY_ENC_E_INV_AUDCHANCONFIG, pars.CheckValidity(false));
        KyEncPars before;
        ASSERT_EQ(NURVO_OK, m_Enc.GetEncPars(before));
        const std::vector<int> pairsBefore = routed();
        Journal();
        const NURVO_RESULT result = m_Enc.SetEncPars(pars);
        EXPECT_EQ(c.m_Taken ? NURVO_OK : NURVO_E_INVALID_PARS, result);
        const std::vector<int> pairs = routed();
        if (result != NURVO_OK)
        {
            EXPECT_TRUE(Journal().empty());
            EXPECT_EQ(pairsBefore, pairs);
            KyEncPars now;
            ASSERT_EQ(NURVO_OK, m_Enc.GetEncPars(now));
            EXPECT_TRUE(now == before);
            continue;
        }
        // Every slot gets the input channel that the mapping gives it: the
        // service's channels in order from slot 0 (a mono service's whole
        // pair).
        EncArgs args(m_Device.m_pDevice->TypeNumber());
        ASSERT_EQ(NURVO_OK, args.Map(pars, -1, -1, -1, -1));
        const VexorEncArgs* block = dynamic_cast<const VexorEncArgs*>(args.Specific());
        ASSERT_NE(nullptr, block);
        for (int slot = 0; slot < 16; ++slot)
            EXPECT_EQ(block->SlotMap().at(slot), 2 * pairs[static_cast<size_t>(slot / 2)] + slot % 2)
                << "slot " << slot;
        const std::vector<int> given = c.m_Type == A::SVC_MONO
            ? std::vector<int>{c.m_Chans[0] & ~1, c.m_Chans[0] | 1}
            : c.m_Chans;
        for (size_t i = 0; i < given.size(); ++i)
            EXPECT_EQ(given[i], block->SlotMap().at(static_cast<int>(i))) << "slot " << i;
    }
}

// A board that stops answering while a call waits for it: a detach in the
// meantime gives up after its ten rounds and leaves the control attached and
// usable; once the call is over, the detach succeeds, the port can be
// attached again and nothing is left behind.
TEST_F(EncControlTest, ADetachWhileTheBoardDoesNotAnswer)
{
    UseBoard("no-answer = true");
    ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Orb3Serial));
    const int64_t references = m_Device.m_pDevice->AddRef() - 1;
    m_Device.m_pDevice->Release();
    ASSERT_EQ(NURVO_OK, m_Enc.AttachToPort(&m_Device, EncPort));
    ASSERT_EQ(NURVO_OK, m_Enc.WaitForInitialized(InitWaitMs));

    // The call writes its first structure and then polls the board's
    // answer a hundred times, 10 ms apart.
    std::atomic<bool> returned{false};
    NURVO_RESULT applied = NURVO_OK;
    std::thread caller([&] {
        applied = m_Enc.SetEncPars(H264Record());
        returned = true;
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Journal().empty() && !returned && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const NURVO_RESULT detached = m_Enc.Detach();
    const bool callWasWaiting = !returned;
    KyEncControl::OpState s;
    const NURVO_RESULT state = m_Enc.GetOperationalState(s);
    caller.join();
    ASSERT_TRUE(callWasWaiting) << "the call ended before the detach";
    EXPECT_EQ(NURVO_E_TIMEOUT, detached);
    EXPECT_EQ(NURVO_OK, state);
    EXPECT_EQ(NURVO_E_INVALID_PARS, applied);

    // Still attached and usable; the next detach succeeds.
    EXPECT_EQ(2, State());
    KyEncPars p;
    EXPECT_EQ(NURVO_OK, m_Enc.GetEncPars(p));
    EXPECT_EQ(-1, p.m_EncType);
    EXPECT_EQ(NURVO_OK, m_Enc.Detach());
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, m_Enc.GetEncPars(p));
    const int64_t after = m_Device.m_pDevice->AddRef() - 1;
    m_Device.m_pDevice->Release();
    EXPECT_EQ(references, after);

    // The port is free for the next attach.
    ASSERT_EQ(NURVO_OK, m_Enc.AttachToPort(&m_Device, EncPort));
    EXPECT_EQ(NURVO_OK, m_Enc.WaitForInitialized(InitWaitMs));
    EXPECT_EQ(2, State());
}

// One DMA request of a board exchange: read or write, address, bytes, the
// caller's time-out and reply room, the data of a write.
struct EncDma
{
    bool m_Write;
    unsigned m_Address, m_Bytes;
    int m_TimeOutMs, m_Room;
    std::vector<uint8_t> m_Data;
};

std::vector<EncDma> EncDmaRequests(const OrbRequestLog& log)
{
    std::vector<EncDma> out;
    for (const OrbLoggedRequest& r : log.Of(ORB_IOCTL_VEXOR_CMD))
    {
        if (r.Command() != ORB_VEXOR_CMD_SEND_COMMAND || r.Word<uint32_t>(24) != 0x1234)
            continue;
        EncDma d{r.Word<uint32_t>(20) == 1, r.Word<uint32_t>(28), r.Word<uint32_t>(32), r.Word<int32_t>(16),
                 r.Word<int32_t>(12), {}};
        if (d.m_Write && r.m_In.size() >= 56 + d.m_Bytes)
            d.m_Data.assign(r.m_In.begin() + 56, r.m_In.begin() + 56 + d.m_Bytes);
        out.push_back(d);
    }
    return out;
}

// A structure image of 200 bytes goes to the command area + 16 in a piece
// of 128 and one of 72 bytes (the status size cleared), then 1 to the
// command status word and 3 to the doorbell, both big-endian; the status
// word is read until the board answers. Writes wait 1 s, reads 2 s.
TEST_F(EncControlTest, AStructureImageGoesInPiecesOf128Bytes)
{
    UseBoard("shrink = VEN 200");
    ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Orb3Serial));
    VexorEncControl enc(EncPort - 1);
    ASSERT_EQ(NURVO_OK, enc.InitChannel(m_Device.m_pDevice));
    ASSERT_EQ(NURVO_OK, enc.WaitForInitialized(InitWaitMs));
    const VexorStructure* ven = nullptr;
    for (int n = 0; n < enc.BoardConfig().NumStructs(); ++n)
        if (enc.BoardConfig().GetStructAt(n).Id() == VexorStructId("VEN"))
            ven = &enc.BoardConfig().GetStructAt(n);
    ASSERT_NE(nullptr, ven);
    ASSERT_EQ(200, ven->NumConfigBytes());
    OrbRequestLog log;
    ASSERT_EQ(NURVO_OK, enc.VexorWriteConfig(*ven));
    const std::vector<EncDma> dma = EncDmaRequests(log);
    ASSERT_GE(dma.size(), 5u);
    const unsigned image = dma[0].m_Address;
    EXPECT_TRUE(dma[0].m_Write);
    EXPECT_EQ(128u, dma[0].m_Bytes);
    EXPECT_EQ(1000, dma[0].m_TimeOutMs);
    EXPECT_EQ(36, dma[0].m_Room);
    ASSERT_EQ(128u, dma[0].m_Data.size());
    EXPECT_EQ((std::vector<uint8_t>{'V', 'E', 'N', 0, 0, 0, 0, 0, 0, 0, 0, 200}),
              std::vector<uint8_t>(dma[0].m_Data.begin(), dma[0].m_Data.begin() + 12));
    EXPECT_TRUE(dma[1].m_Write);
    EXPECT_EQ(image + 128, dma[1].m_Address);
    EXPECT_EQ(72u, dma[1].m_Bytes);
    EXPECT_EQ(image - 4, dma[2].m_Address);
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 1}), dma[2].m_Data);
    EXPECT_EQ(VexorEncControl::Doorbell, dma[3].m_Address);
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 3}), dma[3].m_Data);
    for (size_t i = 4; i < dma.size(); ++i)
    {
        EXPECT_FALSE(dma[i].m_Write);
        EXPECT_EQ(image - 4, dma[i].m_Address);
        EXPECT_EQ(4u, dma[i].m_Bytes);
        EXPECT_EQ(2000, dma[i].m_TimeOutMs);
        EXPECT_EQ(40, dma[i].m_Room);
    }
}

// Encoder model A, on a card of its own: its parameters keep the rules of
// its source port 2 (the services take input channels 0, 1, ... in order).
TEST_F(EncControlTest, ModelAChecksItsSourcePortTwoRules)
{
    std::string cards = EmuControl::DefaultDescription();
    ASSERT_TRUE(ReplaceFirst(cards, "type-number = 2195", "type-number = " + std::to_string(EncModelA)));
    WriteCards(cards);
    Attach();
    KyEncPars pars = H264Record(EncModelA);
    pars.m_SourcePort = 2;
    ASSERT_EQ(KY_ENC_E_INV_AUDCHANIDX, pars.CheckValidity(false));
    EXPECT_EQ(NURVO_E_INVALID_PARS, m_Enc.SetEncPars(pars));
    EXPECT_TRUE(Journal().empty());
    pars.m_AudPars[0].m_AudChans = {0, 1};
    EXPECT_EQ(NURVO_OK, m_Enc.SetEncPars(pars));
    EXPECT_FALSE(Journal().empty());
    int port = 0;
    EXPECT_EQ(NURVO_OK, m_Enc.GetSourcePort(port));
    EXPECT_EQ(2, port);
    KyEncPars now;
    ASSERT_EQ(NURVO_OK, m_Enc.GetEncPars(now));
    EXPECT_TRUE(now == pars);
}

TEST_F(EncControlTest, BoardThatNeverBoots)
{
    UseBoard("boot-ms = 100000");
    ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Orb3Serial));
    ASSERT_EQ(NURVO_OK, m_Enc.AttachToPort(&m_Device, EncPort));
    EXPECT_EQ(NURVO_E_IN_ERROR_STATE, m_Enc.WaitForInitialized(30000));
    EXPECT_EQ(4, State());
}

} // namespace
