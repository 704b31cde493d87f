// The request transport of the proxies and the device core, against the
// emulated block-based driver: request codes, headers, sizes and payloads
// byte by byte, the driver-status mapping, exclusive access and the device
// core's identity reads.
#include "ProxyFixture.h"

#include "Proxies/KyProxyBoardBlocks.h"
#include "Proxies/KyProxyBusBlocks.h"
#include "Proxies/KyProxyDataPath.h"

#include <cerrno>

namespace {

// Holds no state of its own; each test opens the core or cores it needs.
class KyProxyTransportTest : public ProxyFixture
{
};

// One operation and the request it has to send. An input size of 16 is the header alone, which
// carries the four values from m_Uuid to m_Qualifier; payload offsets therefore start at 16. An
// output size of 0 means that no reply data is expected. Payload bytes that no word in m_Words
// covers are not compared.
struct ByteCase
{
    const char* m_Name;
    // Returns nothing, so the result code of the operation is dropped and a refused request can
    // still match its row.
    std::function<void()> m_Operation;
    unsigned m_Code;
    uint32_t m_InSize;
    uint32_t m_OutSize;
    int32_t m_Uuid;
    int32_t m_Port;
    int32_t m_Command;
    int32_t m_Qualifier;
    std::vector<std::pair<size_t, int32_t>> m_Words;   // payload words at request offsets
};

TEST_F(KyProxyTransportTest, EveryOperationSendsExactlyItsRequest)
{
    std::unique_ptr<KyPcieProxyCORE> core = OpenCore();
    ASSERT_NE(nullptr, core);
    // Belongs to the core. The proxies below only borrow it, so the core is declared before them
    // and is destroyed after them.
    IXpDriver* driver = core->m_pDriver;
    // Block proxies with an identity the card does not have: the driver
    // refuses them, but the request is what counts here.
    KyProxySPIMF flash(driver, "", 1, 7);
    // The last two arguments are the port and the uuid. They come back as m_Port 1 and m_Uuid 7 in
    // the rows of these proxies, while the core's own proxies send -1 and 0.
    KyProxySPIM spi(driver, "", 1, 7);
    KyProxyI2CM i2c(driver, "", 1, 7);
    KyProxyDISEQC diseqc(driver, "", 1, 7);
    KyProxySI2166ITF si2166(driver, "", 1, 7);
    KyProxyGENLOCKCTRL genlock(driver, "", 1, 7);
    KyProxyGPSTIME gps(driver, "", 1, 7);
    KyProxyTODCLKCTRL tod(driver, "", 1, 7);
    KyProxyKA keepAlive(driver, "", 1, 7);
    KyProxyLEDB leds(driver, "", 1, 7);
    KyProxyREBOOT reboot(driver, "", 1, 7);
    KyProxySENSTEMP sensor(driver, "", 1, 7);
    KyProxyTEMPFANMGR fans(driver, "", 1, 7);
    KyProxyLMH1981 lmh(driver, "", 1, 7);
    KyProxyDDRFRONT ddr(driver, "", 1, 7);
    KyProxyNw nw(driver, "", 1, 7);
    KyProxySPIPROM prom(driver, "", 1, 7);

    KyVersion version;
    KyPcieDeviceInfo info;
    uint64_t number = 0;
    std::string text;
    std::vector<_KyTableEntry> table;
    int count = 0;
    std::vector<uint32_t> words;
    std::vector<KyAddrDataPair> pairs;
    KyTimeOfDay time;
    // The flash write row sends the first five bytes: the first four read as the little-endian
    // word 0x04030201, and the fifth makes the request 16 + 8 + 5 = 29 bytes long, without
    // padding.
    unsigned char bytes[64] = {1, 2, 3, 4, 5};
    char chars[64] = {};
    // Goes in as the room for the answer: the VPD item read sends this 10 and expects a reply of 4
    // + 10 = 14 bytes. The DiSEqC row sets it to 4 right before its call, so that it does not
    // depend on what earlier rows left here.
    int length = 10;
    int read = 0;
    KyProxySPIMF::FlashProperties flashProperties;
    std::vector<KyProxyGENLOCKCTRL::DcoClockProperties> clocks;
    KyGenlockState genlockState;
    KyTimeOfDayState todState;
    bool flag = false;
    int value = 0;
    KyTempSensProperties sensorProperties;
    KyProxyLMH1981::LmhInpStatus lmhStatus;
    std::vector<KyIoConfig> configs(1);
    configs[0].m_Port = 2;
    configs[0].m_Group = 0;      // IODIR
    configs[0].m_Value = 21;     // INPUT
    // Each field has a value of its own so that a swap shows in the integer property row. The
    // subtype 3 is the upper half of the word at byte 20, 0x0003FFFF, whose lower half is 0xFFFF
    // and not the 99 of m_Spare. The property name starts at byte 40, where "PORT" reads as
    // 0x54524F50.
    KyPropertyFilter filter(1);
    filter.m_TypeNumber = 2180;
    filter.m_SubType = 3;
    filter.m_Spare = 99;
    filter.m_IdentityWord2 = 4;
    filter.m_FwSelector1 = 5;
    filter.m_FwSelector2 = 6;

    // The operations capture the locals by reference and run in the order of the rows. Some rows
    // check a conversion instead of a copy. Phase increments are sent in units of 1/2^58 with the
    // rest cut off, so 3/2^59, which is 1.5 units, sends 1 just like 1/2^58. The last argument of
    // the VPD format goes out with its two low bits swapped: 1 becomes 2, 2 becomes 1 and 3 stays
    // 3. The 8 in the first argument is dropped, so 6 | 8 sends 6.
    const ByteCase cases[] = {
        {"driver version", [&] { core->GetDeviceDriverVersion(version); }, 0xC010CD60, 16, 16, 0, -1, -1, -1, {}},
        {"device information", [&] { core->GetDeviceInfo(info); }, 0xC060CD61, 16, 96, 0, -1, -1, -1, {}},
        {"network driver version", [&] { core->GetDeviceNwDriverVersion(version); }, 0xC010CD9C, 16, 16, 0, -1, -1,
         -1, {}},
        {"core exclusive access", [&] { core->ExclusiveAccess(KY_EXCL_ACCESS_ACQUIRE, 1); }, 0xC010CD69, 16, 0, 0,
         1, 0, -1, {}},
        {"proxy exclusive access check", [&] { flash.ExclusiveAccess(KY_EXCL_ACCESS_CHECK); }, 0xC010CD69, 16, 0, 7,
         1, 3, -1, {}},
        {"integer property", [&] { core->m_pProxyProps->GetProperty("PORT_COUNT", filter, PROPERTY_VALUE_TYPE_INT, number); },
         0xC070CD6E, 104, 16, 0, -1, 0, -1,
         {{16, 2180}, {20, static_cast<int32_t>(0x0003FFFF)}, {24, 4}, {28, 5}, {32, 6}, {36, 1},
          {40, 0x54524F50}, {92, 5}, {96, 51}, {100, 0}}},
        {"string property", [&] { core->m_pProxyProps->GetProperty("VPD_ID", filter, text); }, 0xC070CD6E, 104, 100,
         0, -1, 1, -1, {{36, 1}}},
        {"table", [&] { core->m_pProxyProps->GetTable("DVC_FW_VARIANTS", filter, 4, table, count); }, 0xC070CD6E,
         108, 72, 0, -1, 2, -1, {{104, 4}}},
        {"bulk read", [&] { core->m_pProxyDebug->BulkRead(0x100, 3, words); }, 0xC018CD67, 24, 28, 0, -1, 0, -1,
         {{16, 0x100}, {20, 3}}},
        {"read registers", [&] { core->m_pProxyDebug->ReadRegisters({0x10, 0x20}, pairs); }, 0xC018CD67, 28, 20, 0,
         -1, 1, -1, {{16, 2}, {20, 0x10}, {24, 0x20}}},
        {"write registers", [&] { core->m_pProxyDebug->WriteRegisters({{0x10, 1}, {0x20, 2}}); }, 0xC018CD67, 36, 0,
         0, -1, 2, -1, {{16, 2}, {20, 0x10}, {24, 1}, {28, 0x20}, {32, 2}}},
        {"get I/O configuration", [&] { core->m_pProxyIoConfig->Get(configs); }, 0xC018CD6B, 76, 144, 0, -1, 0, -1,
         {{16, 1}, {20, 1}, {24, 0x49444F49}}},
        {"set I/O configuration", [&] { core->m_pProxyIoConfig->Set(configs); }, 0xC018CD6B, 224, 0, 0, -1, 1, -1,
         {{16, 1}, {20, 0}, {24, 1}}},
        {"time", [&] { core->m_pProxyTod->GetTime(time); }, 0xC018CD7B, 16, 12, 0, -1, 3, -1, {}},
        {"adjust time", [&] { core->m_pProxyTod->AdjustTime(-5); }, 0xC018CD7B, 24, 0, 0, -1, 0, -1,
         {{16, -5}, {20, -1}}},
        {"phase increment 3/2^59", [&] { core->m_pProxyTod->SetPhaseIncrement(KyFraction(3, 1LL << 59)); },
         0xC018CD7B, 20, 0, 0, -1, 4, -1, {{16, 1}}},
        {"phase increment 1/2^58", [&] { core->m_pProxyTod->SetPhaseIncrement(KyFraction(1, 1LL << 58)); },
         0xC018CD7B, 20, 0, 0, -1, 4, -1, {{16, 1}}},
        {"set time", [&] { core->m_pProxyTod->SetTime(KyTimeOfDay(7u, 8u)); }, 0xC018CD7B, 24, 0, 0, -1, 5, -1,
         {{16, 7}, {20, 8}}},
        {"VPD format flags 1", [&] { core->m_pProxyVpd->Format(6 | 8, 1); }, 0xC030CD7D, 24, 0, 0, -1, 0, -1,
         {{16, 6}, {20, 2}}},
        {"VPD format flags 2", [&] { core->m_pProxyVpd->Format(6, 2); }, 0xC030CD7D, 24, 0, 0, -1, 0, -1,
         {{20, 1}}},
        {"VPD format flags 3", [&] { core->m_pProxyVpd->Format(6, 3); }, 0xC030CD7D, 24, 0, 0, -1, 0, -1,
         {{20, 3}}},
        {"VPD read item", [&] { core->m_pProxyVpd->ReadItem(2, "PN", chars, length, -1); }, 0xC030CD7D, 48, 14, 0,
         -1, 2, -1, {{16, 2}, {20, 2}, {24, 0x4E50}, {40, 0}, {44, 10}}},
        {"VPD write item", [&] { core->m_pProxyVpd->WriteItem(4, "XY", "abc", 3, 1, -1); }, 0xC030CD7D, 51, 0, 0,
         -1, 3, -1, {{16, 4}, {20, 2}, {40, 2}, {44, 3}}},
        {"VPD delete item", [&] { core->m_pProxyVpd->DeleteItem(4, "XY", 2, -1); }, 0xC030CD7D, 44, 0, 0, -1, 4,
         -1, {{40, 1}}},
        {"VPD read raw", [&] { core->m_pProxyVpd->ReadRaw(0, chars, 8, 4, -1); }, 0xC030CD7D, 24, 8, 0, -1, 5, -1,
         {{16, 8}, {20, 4}}},
        {"flash lock", [&] { flash.DeviceLock(true); }, 0xC018CD78, 16, 0, 7, 1, 0, 0, {}},
        {"flash unlock", [&] { flash.DeviceLock(false); }, 0xC018CD78, 16, 0, 7, 1, 0, 1, {}},
        {"flash properties", [&] { flash.GetProperties(flashProperties); }, 0xC018CD78, 16, 20, 7, 1, 1, -1, {}},
        {"flash erase", [&] { flash.Erase(0x10000, 0x20000); }, 0xC018CD78, 24, 0, 7, 1, 2, -1,
         {{16, 0x10000}, {20, 0x20000}}},
        {"flash read", [&] { flash.Read(bytes, 0x10, 8, read); }, 0xC018CD78, 24, 12, 7, 1, 3, -1,
         {{16, 0x10}, {20, 8}}},
        {"flash read of nothing", [&] { flash.Read(bytes, 0x10, 0, read); }, 0xC018CD78, 24, 4, 7, 1, 3, -1,
         {{20, 0}}},
        {"flash write", [&] { flash.Write(bytes, 0x20, 5); }, 0xC018CD78, 29, 0, 7, 1, 4, -1,
         {{16, 0x20}, {20, 5}, {24, 0x04030201}}},
        {"PROM read", [&] { prom.Read(bytes, 4, 2, read); }, 0xC018CD79, 24, 6, 7, 1, 2, -1, {{16, 4}, {20, 2}}},
        {"SPI write-read", [&] { spi.WriteRead(2, bytes, 1, bytes + 8, read); }, 0xC018CD77, 26, 5, 7, 1, 3, -1,
         {{16, 1}, {20, 2}}},
        {"SPI read", [&] { spi.Read(3, bytes, read); }, 0xC018CD77, 20, 7, 7, 1, 1, -1, {{16, 3}}},
        {"I2C write-read", [&] { i2c.WriteRead(0x50, 1, bytes, 2, bytes + 8, read); }, 0xC01CCD6A, 29, 6, 7, 1, 2,
         -1, {{16, 0x50}, {20, 2}, {24, 1}}},
        {"I2C write", [&] { i2c.Write(0x50, 3, bytes); }, 0xC01CCD6A, 27, 0, 7, 1, 1, -1, {{16, 0x50}, {20, 3}}},
        {"DiSEqC message with reply", [&] { length = 4; diseqc.SendDiseqcMessage(bytes, 3, bytes + 8, length); },
         0xC018CD9F, 27, 8, 7, 1, 2, -1, {{16, 3}, {20, 4}}},
        {"Si2166 run", [&] { si2166.SetOperationalMode(KY_OPMODE_RUN); }, 0xC018CD95, 20, 0, 7, 1, 1, -1, {{16, 2}}},
        {"DCO clock list", [&] { count = 4; genlock.GetDcoClockProperties(clocks, count); }, 0xC028CD90, 20, 112, 7,
         1, 4, -1, {{16, 4}}},
        {"VCXO offset", [&] { genlock.SetDcoFreqOffset(-1, 5); }, 0xC028CD90, 24, 0, 7, 1, 6, -1, {{16, -1}, {20, 5}}},
        {"genlock state", [&] { genlock.GetState(genlockState); }, 0xC028CD90, 16, 40, 7, 1, 7, -1, {}},
        {"GPS status", [&] { int a, b, c; gps.GetStatus(a, flag, b, c); }, 0xC014CDA0, 16, 16, 7, 1, 0, -1, {}},
        {"time-of-day state", [&] { tod.GetState(todState); }, 0xC020CD96, 16, 32, 7, 1, 0, -1, {}},
        {"fail-safe config", [&] { keepAlive.SetFailSafeConfig(true, 300); }, 0xC018CD6C, 24, 0, 7, 1, 2, -1,
         {{16, 1}, {20, 300}}},
        {"LED control 4", [&] { leds.SetLedControl(4); }, 0xC020CD6D, 32, 0, 7, 1, 1, -1,
         {{16, 1}, {20, 0}, {24, 0}, {28, 1}}},
        {"reboot", [&] { reboot.Reboot(10); }, 0xC014CD6F, 20, 0, 7, 1, 0, -1, {{16, 10}}},
        {"sensor properties", [&] { sensor.GetProperties(sensorProperties); }, 0xC068CD89, 16, 104, 7, 1, 0, -1, {}},
        {"sensor temperature", [&] { fans.GetTemperature(1, value); }, 0xC068CD8A, 20, 4, 7, 1, 4, -1, {{16, 1}}},
        {"sync separator", [&] { lmh.GetInputStatus(lmhStatus); }, 0xC018CD8F, 16, 24, 7, 1, 0, -1, {}},
        {"memory read", [&] { ddr.ReadAddress(0x40, 4, words); }, 0xC018CD9D, 24, 20, 7, 1, 0, -1,
         {{16, 0x40}, {20, 4}}},
        {"MAC address", [&] { nw.GetMacAddress(bytes); }, 0xC020CD97, 16, 6, 7, 1, 4, -1, {}},
    };

    Tap();
    for (const ByteCase& test : cases)
    {
        SCOPED_TRACE(test.m_Name);
        // Emptied before each operation, so that the count below covers this operation alone; an
        // additional query or a repeated request fails the row.
        ClearSeen();
        test.m_Operation();
        std::vector<SeenRequest> seen = Seen();
        // Fatal, because seen[0] is read next.
        ASSERT_EQ(1u, seen.size());
        const SeenRequest& request = seen[0];
        EXPECT_EQ(test.m_Code, request.m_Code) << std::hex << request.m_Code;
        EXPECT_TRUE(request.m_Framed);
        // Counts header and payload. Writing two registers takes 16 + 4 for the number of pairs +
        // 2 * 8 = 36 bytes.
        EXPECT_EQ(test.m_InSize, request.m_InSize);
        // Flash reads have a count word in front of the data: 4 + 8 = 12 bytes for a read of 8,
        // and still 4 for a read of nothing.
        EXPECT_EQ(test.m_OutSize, request.m_OutSize);
        EXPECT_EQ(test.m_Uuid, request.Uuid());
        EXPECT_EQ(test.m_Port, request.Port());
        EXPECT_EQ(test.m_Command, request.Command());
        // Stays -1 where an operation has no use for it. Locking and unlocking the flash are both
        // command 0 and differ only here, with 0 for lock and 1 for unlock.
        EXPECT_EQ(test.m_Qualifier, request.Qualifier());
        // Offsets count from the start of the request. A 64-bit value takes two words, the lower
        // one first: adjusting the time by -5 gives -5 at byte 16 and the sign, -1, at byte 20.
        for (const auto& word : test.m_Words)
            EXPECT_EQ(word.second, request.At<int32_t>(word.first)) << "at byte " << word.first;
    }
}

TEST_F(KyProxyTransportTest, TheEventRequestGoesUnframed)
{
    std::unique_ptr<KyPcieProxyCORE> core = OpenCore();
    ASSERT_NE(nullptr, core);
    Tap();
    // Not framed, unlike the rows of the test above, yet the header values can be read the same
    // way and show the core's usual uuid 0 and port -1.
    EXPECT_EQ(NURVO_OK, core->m_pProxyEvent->Register(4 | 16));
    std::vector<SeenRequest> seen = Seen();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(0xC020CC68u, seen[0].m_Code);
    EXPECT_FALSE(seen[0].m_Framed);
    EXPECT_EQ(0, seen[0].Uuid());
    EXPECT_EQ(-1, seen[0].Port());
    EXPECT_EQ(1, seen[0].Command());
    EXPECT_EQ(-1, seen[0].Qualifier());
}

TEST_F(KyProxyTransportTest, DriverStatusesMapAsTheTableSays)
{
    // Driver status on the left, result code on the right. The mapping cannot be reversed, since
    // several statuses share a result: 65541 and 65552 both give 4119. The last four rows lie
    // outside the range 65538 to 65567 and get the general 4098.
    const std::pair<int, NURVO_RESULT> table[] = {
        {65538, 4127}, {65539, 4121}, {65540, 4140}, {65541, 4119}, {65542, 4118}, {65543, 4157},
        {65544, 4223}, {65545, 4156}, {65546, 4104}, {65547, 4227}, {65548, 4230}, {65549, 4098},
        {65550, 4098}, {65551, 4312}, {65552, 4119}, {65553, 4244}, {65554, 4227}, {65555, 4125},
        {65556, 4097}, {65557, 4255}, {65558, 4098}, {65559, 4318}, {65560, 4266}, {65561, 4147},
        {65562, 4250}, {65563, 4250}, {65564, 4108}, {65565, 4098}, {65566, 4108}, {65567, 4118},
        {65537, 4098}, {65568, 4098}, {2, 4098}, {200000, 4098},
    };
    std::unique_ptr<KyPcieProxyCORE> core = OpenCore();
    ASSERT_NE(nullptr, core);
    // No exclusive access is acquired for the erases below: the tap answers them, so the emulated
    // driver's own checks play no part.
    KyProxySPIMF flash(core->m_pDriver, "", -1, 16);
    for (const auto& entry : table)
    {
        SCOPED_TRACE(entry.first);
        // The driver returns its status negated, so 65538 arrives as -65538. Each status goes
        // through a block proxy and then through the core, to show that both map it alike.
        Tap(FailWith(0xC018CD78, -entry.first));
        EXPECT_EQ(entry.second, flash.Erase(0, 0x10000));
        Tap(FailWith(0xC010CD60, -entry.first));
        // Starts with a valid version, so that the -1 in all four fields is proved to be set by
        // the failing call.
        KyVersion version(1, 2, 3, 4);
        EXPECT_EQ(entry.second, core->GetDeviceDriverVersion(version));
        EXPECT_EQ(KyVersion(-1, -1, -1, -1), version);
    }
    // A failing system call: the communication error.
    Tap([](const SeenRequest&, int& result, std::vector<uint8_t>&) {
        // A result of -1 is the failed system call itself and must not be looked up as driver
        // status 1.
        errno = EIO;
        result = -1;
        return true;
    });
    EXPECT_EQ(NURVO_E_COMMUNICATION, flash.Erase(0, 0x10000));
}

TEST_F(KyProxyTransportTest, ExclusiveAccessIsHeldPerOpenFile)
{
    std::unique_ptr<KyPcieProxyCORE> first = OpenCore();
    std::unique_ptr<KyPcieProxyCORE> second = OpenCore();
    ASSERT_TRUE(first && second);
    // A check succeeds only for the holder. While nobody holds the port the answer is that access
    // is required; once another file holds it, the same check answers in use, as the second core
    // sees below.
    EXPECT_EQ(NURVO_E_EXCL_ACCESS_REQD, first->ExclusiveAccess(KY_EXCL_ACCESS_CHECK, 0));
    EXPECT_EQ(NURVO_OK, first->ExclusiveAccess(KY_EXCL_ACCESS_ACQUIRE, 0));
    EXPECT_EQ(NURVO_OK, first->ExclusiveAccess(KY_EXCL_ACCESS_CHECK, 0));
    // For the holder a probe succeeds like a check; any other file gets in use while the port is
    // held.
    EXPECT_EQ(NURVO_OK, first->ExclusiveAccess(KY_EXCL_ACCESS_PROBE, 0));
    EXPECT_EQ(NURVO_E_IN_USE, second->ExclusiveAccess(KY_EXCL_ACCESS_ACQUIRE, 0));
    EXPECT_EQ(NURVO_E_IN_USE, second->ExclusiveAccess(KY_EXCL_ACCESS_PROBE, 0));
    EXPECT_EQ(NURVO_E_IN_USE, second->ExclusiveAccess(KY_EXCL_ACCESS_CHECK, 0));
    // Access is kept per port: the second core gets port 1 while the first still holds port 0.
    EXPECT_EQ(NURVO_OK, second->ExclusiveAccess(KY_EXCL_ACCESS_ACQUIRE, 1));
    // Releasing what the file does not hold changes nothing.
    EXPECT_EQ(NURVO_OK, second->ExclusiveAccess(KY_EXCL_ACCESS_RELEASE, 0));
    // Shows that the release above, although it returned success, left the first core's hold in
    // place.
    EXPECT_EQ(NURVO_E_IN_USE, second->ExclusiveAccess(KY_EXCL_ACCESS_ACQUIRE, 0));
    // Closing the holder's file ends its access.
    first->Close();
    // No release came before this; closing the file was enough.
    EXPECT_EQ(NURVO_OK, second->ExclusiveAccess(KY_EXCL_ACCESS_ACQUIRE, 0));

    // Commands outside 1-4 send nothing; neither does a proxy without driver.
    Tap();
    KyProxySPIMF flash(second->m_pDriver, "", -1, 16);
    // 5 and, in the next line, 0 are the values just outside the accepted range at either end.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, flash.ExclusiveAccess(static_cast<KyExclAccessCmd>(5)));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, second->ExclusiveAccess(static_cast<KyExclAccessCmd>(0), 0));
    // Without a driver the result is a device driver error for both the access command and an
    // ordinary operation, and nothing is sent.
    KyProxySPIMF orphan(nullptr, "", -1, 16);
    EXPECT_EQ(NURVO_E_DEV_DRIVER, orphan.ExclusiveAccess(KY_EXCL_ACCESS_ACQUIRE));
    EXPECT_EQ(NURVO_E_DEV_DRIVER, orphan.Erase(0, 0x10000));
    EXPECT_TRUE(Seen().empty());
    // A block that does not take part in exclusive access says so.
    KyProxyLEDB leds(second->m_pDriver, "", -1, 18);
    // The same code as for a command outside the range, although this command is valid, so the
    // result alone does not tell the two cases apart.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, leds.ExclusiveAccess(KY_EXCL_ACCESS_ACQUIRE));
}

TEST_F(KyProxyTransportTest, DeviceInformationOfTheCard)
{
    std::unique_ptr<KyPcieProxyCORE> core = OpenCore();
    ASSERT_NE(nullptr, core);
    KyPcieDeviceInfo info;
    ASSERT_EQ(NURVO_OK, core->GetDeviceInfo(info));
    EXPECT_EQ(2180, info.m_TypeNumber);
    EXPECT_EQ(0, info.m_SubType);
    // Does not fit into 32 bits, so a serial number that is cut anywhere on its way shows up here.
    EXPECT_EQ(4702180000031LL, info.m_Serial);
    EXPECT_EQ(3, info.m_FirmwareVersion);
    EXPECT_EQ(1, info.m_FirmwareVariant);
    EXPECT_EQ(0, info.m_FirmwareStatus);
    EXPECT_EQ(2, info.m_IdentityWord1);
    EXPECT_EQ(0, info.m_IdentityWord2);
    EXPECT_EQ(5, info.m_IdentityWord3);
    EXPECT_EQ(2024, info.m_IdentityHalfWord);
    EXPECT_EQ(3, info.m_IdentityBytes[0]);
    EXPECT_EQ(12, info.m_IdentityBytes[1]);
    EXPECT_EQ(10, info.m_IdentityBytes[2]);
    EXPECT_EQ(30, info.m_IdentityBytes[3]);
    EXPECT_EQ(0xE884, info.m_DeviceId);
    EXPECT_EQ(0x1A0E, info.m_PciId1);
    EXPECT_EQ(0x0884, info.m_PciId3);
    EXPECT_EQ(6, info.m_BusNumber);
    EXPECT_EQ(0, info.m_SlotNumber);
    std::string path;
    EXPECT_EQ(NURVO_OK, core->GetDevicePath(path));
    EXPECT_EQ("/dev/KyPcie0", path);
    KyVersion version;
    EXPECT_EQ(NURVO_OK, core->GetDeviceDriverVersion(version));
    EXPECT_EQ(KyVersion(2, 1, 0, 400), version);
}

TEST_F(KyProxyTransportTest, DeviceInformationFieldsAreCopiedAndChecked)
{
    std::unique_ptr<KyPcieProxyCORE> core = OpenCore();
    ASSERT_NE(nullptr, core);
    // The full reply size of the device information request, 96 bytes. Fields that are not set
    // below stay zero.
    std::vector<uint8_t> reply(96, 0);
    // Copies bytes, so the offset needs no alignment. It works on the one shared reply, which lets
    // the loop change the status and keep everything else.
    auto put32 = [&reply](size_t offset, int32_t value) { std::memcpy(&reply[offset], &value, 4); };
    put32(0, 2199);
    put32(60, 9);
    put32(64, 4);
    // Start of the six location words: m_Location[0] is at 68 and m_Location[5] at 68 + 5 * 4 =
    // 88, the next line.
    put32(68, 11);
    put32(88, 16);
    // Above 0x7F on purpose of the comparison below: the byte has to arrive as 254 and not
    // sign-extended as -2.
    reply[46] = 0xFE;
    // Pairs of the status in the reply and the status expected in the record. 0 and 5 are passed
    // on, while 6 and -3 become -1. An unknown status does not make the call fail.
    for (const std::pair<int32_t, int>& status : {std::make_pair(5, 5), std::make_pair(6, -1),
                                                 std::make_pair(-3, -1), std::make_pair(0, 0)})
    {
        SCOPED_TRACE(status.first);
        put32(40, status.first);
        Tap(ReplyTo(0xC060CD61, reply));
        KyPcieDeviceInfo info;
        ASSERT_EQ(NURVO_OK, core->GetDeviceInfo(info));
        EXPECT_EQ(status.second, info.m_FirmwareStatus);
        EXPECT_EQ(2199, info.m_TypeNumber);
        EXPECT_EQ(0xFE, info.m_IdentityBytes[0]);
        EXPECT_EQ(9, info.m_BusNumber);
        EXPECT_EQ(4, info.m_SlotNumber);
        EXPECT_EQ(11, info.m_Location[0]);
        EXPECT_EQ(16, info.m_Location[5]);
    }
    // The PCIe core needs the PCIe record; the common fields are filled first.
    KyDeviceInfoBase base;
    EXPECT_EQ(NURVO_E_INVALID_ARG, core->GetDeviceInfo(base));
    // The tap is still in place, so this is the 2199 of the prepared reply and not the card's own
    // 2180. It is filled in even though the call returns an error.
    EXPECT_EQ(2199, base.m_TypeNumber);
    // The cast gives the null pointer the type of the base record, which selects the pointer form
    // of the call.
    EXPECT_EQ(NURVO_E_INVALID_ARG, core->GetDeviceInfo(static_cast<KyDeviceInfoBase*>(nullptr)));
}

TEST_F(KyProxyTransportTest, CoreLifeCycle)
{
    // Constructed but not opened. Calls that need the driver return a device driver error instead
    // of using a null pointer.
    KyPcieProxyCORE closed;
    KyPcieDeviceInfo info;
    KyVersion version(1, 1, 1, 1);
    std::string path;
    EXPECT_EQ(NURVO_E_DEV_DRIVER, closed.GetDeviceInfo(info));
    EXPECT_EQ(NURVO_E_DEV_DRIVER, closed.GetDeviceDriverVersion(version));
    EXPECT_EQ(KyVersion(-1, -1, -1, -1), version);
    EXPECT_EQ(NURVO_E_DEV_DRIVER, closed.GetDevicePath(path));
    EXPECT_EQ(NURVO_E_DEV_DRIVER, closed.ExclusiveAccess(KY_EXCL_ACCESS_ACQUIRE, -1));
    // Deliberately not null and never dereferenced: it lets the test see that a failed Clone sets
    // the caller's pointer to null.
    KyProxyCORE* copy = reinterpret_cast<KyProxyCORE*>(&closed);
    EXPECT_EQ(NURVO_E_OUT_OF_RESOURCES, closed.Clone(copy, false));
    EXPECT_EQ(nullptr, copy);

    // A missing device file: the open failure, and the core stays closed.
    EXPECT_EQ(NURVO_E_NOT_FOUND, closed.Open(7, true));
    EXPECT_FALSE(closed.IsOpen());
    // A failed open leaves none of this core's property proxy behind, so callers have to check the
    // result before they use it.
    EXPECT_EQ(nullptr, closed.m_pProxyProps);
    EXPECT_EQ(NURVO_E_NOT_FOUND, closed.Open(-1, true));

    std::unique_ptr<KyPcieProxyCORE> core = OpenCore();
    ASSERT_NE(nullptr, core);
    ASSERT_NE(nullptr, core->m_pProxyVpd);
    EXPECT_EQ(KY_PROXY_CORE_VPD, core->m_pProxyVpd->Type());
    EXPECT_EQ(-1, core->m_pProxyVpd->PortIndex());
    ASSERT_EQ(NURVO_OK, core->Clone(copy, false));
    // Takes ownership of the clone, which lives on after the original is closed.
    std::unique_ptr<KyProxyCORE> clone(copy);
    ASSERT_NE(nullptr, clone->m_pProxyProps);
    // The clone has a driver object of its own. This is why closing the original below does not
    // disturb it.
    EXPECT_NE(core->m_pDriver, clone->m_pDriver);
    EXPECT_EQ(NURVO_OK, clone->GetDevicePath(path));
    EXPECT_EQ("/dev/KyPcie0", path);
    core->Close();
    EXPECT_EQ(NURVO_OK, clone->GetDeviceInfo(info));
    EXPECT_EQ(2180, info.m_TypeNumber);

    // Versions through a temporary core per index.
    KyVersion untouched(9, 9, 9, 9);
    EXPECT_EQ(NURVO_E_NOT_FOUND, KyPcieProxyCORE::GetDeviceIndexDriverVersion(6, untouched));
    EXPECT_EQ(KyVersion(9, 9, 9, 9), untouched);
    EXPECT_EQ(NURVO_OK, KyPcieProxyCORE::GetDeviceIndexDriverVersion(0, version));
    EXPECT_EQ(KyVersion(2, 1, 0, 400), version);
    EXPECT_EQ(NURVO_OK, KyPcieProxyCORE::GetDeviceIndexNwDriverVersion(0, version));
    EXPECT_EQ(50, KyPcieProxyCORE::MaxDevicesSupported());
}

// Plain TEST without the fixture, since comparing versions needs no card.
TEST(KyProxyVersionTest, VersionsCompareFieldByField)
{
    const struct
    {
        KyVersion m_A;
        KyVersion m_B;
        int m_Order;
    } cases[] = {
        {{1, 99, 0, 0}, {1, 11, 8, 270}, 1},
        {{2, 0, 0, 313}, {2, 0, 0, 314}, -1},
        {{3, 0, 0, 0}, {2, 0, 2, 328}, 1},
        {{1, 3, 1, 0}, {1, 3, 1, 0}, 0},
        {{1, 3, 0, 99}, {1, 3, 1, 0}, -1},
    };
    for (const auto& test : cases)
    {
        EXPECT_EQ(test.m_Order, test.m_A.Compare(test.m_B));
        // Swapping the operands has to turn the sign around, and equal versions stay 0.
        EXPECT_EQ(-test.m_Order, test.m_B.Compare(test.m_A));
    }
}

TEST(KyProxyIdTest, IdsOrderByTypeThenRoleBytes)
{
    // The type decides first, so the larger role "zz" does not matter.
    EXPECT_TRUE(KyProxyId(KY_PROXY_I2CM, "zz") < KyProxyId(KY_PROXY_SPIMF, "aa"));
    // Roles compare byte by byte and not by length: 'a' < 'b' settles it although "ab" is longer.
    EXPECT_TRUE(KyProxyId(KY_PROXY_SPIMF, "ab") < KyProxyId(KY_PROXY_SPIMF, "b"));
    EXPECT_TRUE(KyProxyId(KY_PROXY_SPIMF, "ab") < KyProxyId(KY_PROXY_SPIMF, "abc"));
    EXPECT_FALSE(KyProxyId(KY_PROXY_SPIMF, "abc") < KyProxyId(KY_PROXY_SPIMF, "ab"));
    // An id is not less than itself, as ordered containers require of their keys.
    EXPECT_FALSE(KyProxyId(KY_PROXY_SPIMF, "") < KyProxyId(KY_PROXY_SPIMF, ""));
    // The explicit length keeps the zero byte inside the role. The second byte decides, 0 against
    // 'b', so the longer role comes first.
    EXPECT_TRUE(KyProxyId(KY_PROXY_SPIMF, std::string("a\0b", 3)) < KyProxyId(KY_PROXY_SPIMF, "ab"));
}

} // namespace
