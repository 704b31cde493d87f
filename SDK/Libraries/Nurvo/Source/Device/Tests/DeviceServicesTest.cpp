// Tests of the device base class's service operations on a memory-backed
// hardware layer: VPD items, registers, LED, GPS and the DVB carrier-ID GUID.
#include "Device/Device.h"
#include "DeviceTestHal.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Runs the service calls of Device through a TestDevice and checks both the result and what
// reached the DeviceTestHal beneath it. Each fixture test starts from an initialised two-port
// device, fills the layer's containers or fields, calls the device, and then reads the outputs and
// the layer's logs. Settings that Init may take over have to be in place before Init runs, so one
// test calls Init a second time. The carrier-ID test stands outside the fixture, because it builds
// a device per case and changes settings that are static in Device.
class DeviceServicesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pHal = NewTestHal(2);
        m_pDevice = new TestDevice(m_pHal);
        // A fatal failure here makes gtest skip the test body but still run TearDown, which is why
        // m_pDevice is assigned before this check.
        ASSERT_EQ(NURVO_OK, m_pDevice->Init());
    }
    // The fixture holds the one reference from construction, so this call deletes the device.
    void TearDown() override { m_pDevice->Release(); }

    // Kept beside the device so that tests can fill the layer and read its logs; TearDown releases
    // the device alone.
    DeviceTestHal* m_pHal;
    TestDevice* m_pDevice;
};

// Keywords of 2 and 15 characters pass the length check and 1 and 16 do not; a null keyword is
// refused with the same code.
TEST_F(DeviceServicesTest, VpdKeywordsHaveTwoToFifteenCharacters)
{
    const struct
    {
        const char* m_Keyword;
        NURVO_RESULT m_Result;
    } cases[] = {{"P", NURVO_E_KEYWORD},
                 {"PN", NURVO_E_NOT_FOUND},
                 {"ABCDEFGHIJKLMNO", NURVO_E_NOT_FOUND},
                 {"ABCDEFGHIJKLMNOP", NURVO_E_KEYWORD},
                 {nullptr, NURVO_E_KEYWORD}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Keyword ? c.m_Keyword : "(null)");
        // The known text shows whether a failing read has written to the caller's buffer.
        char buffer[16] = "untouched";
        int length = sizeof(buffer);
        EXPECT_EQ(c.m_Result, m_pDevice->VpdRead(c.m_Keyword, buffer, length));
        EXPECT_STREQ("untouched", buffer);
        // Delete has to run before the write below: the item must still be absent for a valid
        // keyword to give NURVO_E_NOT_FOUND.
        EXPECT_EQ(c.m_Result == NURVO_E_KEYWORD ? NURVO_E_KEYWORD : NURVO_E_NOT_FOUND,
                  m_pDevice->VpdDelete(c.m_Keyword));
        char data[] = "x";
        EXPECT_EQ(c.m_Result == NURVO_E_KEYWORD ? NURVO_E_KEYWORD : NURVO_OK,
                  m_pDevice->VpdWrite(c.m_Keyword, data, 1));
    }
    // Keyword tests come first; no call reached the layer for a bad keyword.
    for (const DeviceTestHal::VpdCall& call : m_pHal->m_VpdCalls)
        EXPECT_TRUE(call.m_Keyword == "PN" || call.m_Keyword == "ABCDEFGHIJKLMNO");

    char buffer[4];
    // The loop has stored PN by now, so the error comes from the negative length and not from a
    // missing item.
    int length = -1;
    EXPECT_EQ(NURVO_E_INVALID_SIZE, m_pDevice->VpdRead("PN", buffer, length));
}

// Makes one call per row of the expected table, in the same order, and compares the layer's log
// with it. Adding or moving a call means changing the table too.
TEST_F(DeviceServicesTest, VpdSectionsOfTheLayer)
{
    m_pHal->m_VpdItems["(null)"] = "Identification";
    m_pHal->m_VpdItems["PN"] = "2178";
    char buffer[64];
    int length = sizeof(buffer);
    // The ID string is read with a null keyword, logged as "(null)", whereas VpdWriteIdString
    // passes the name VPDID. Both go to section 1.
    ASSERT_EQ(NURVO_OK, m_pDevice->VpdRead("VPDID", buffer, length));
    EXPECT_EQ(14, length);
    length = sizeof(buffer);
    ASSERT_EQ(NURVO_OK, m_pDevice->VpdRead(L"PN", buffer, length));
    EXPECT_EQ(4, length);
    char data[] = "value";
    ASSERT_EQ(NURVO_OK, m_pDevice->VpdWrite("MYITEM", data, 5));
    ASSERT_EQ(NURVO_OK, m_pDevice->VpdDelete("MYITEM"));
    // The flag argument ends up in bit 0 of the layer's flags: true is logged as 3 and false as 2.
    ASSERT_EQ(NURVO_OK, m_pDevice->VpdWriteInRoSection("XX", "ro", true, -1));
    ASSERT_EQ(NURVO_OK, m_pDevice->VpdWriteInRoSection("XY", "ro", false, -1));
    ASSERT_EQ(NURVO_OK, m_pDevice->VpdDeleteInRoSection("XX", -1));
    ASSERT_EQ(NURVO_OK, m_pDevice->VpdWriteIdString("Card", false, -1));

    const struct
    {
        const char* m_Op;
        int m_Section;
        const char* m_Keyword;
        int m_Flags;
    } expected[] = {{"read", 1, "(null)", 0},  {"read", 6, "PN", 0},
                    {"write", 4, "MYITEM", 1}, {"delete", 4, "MYITEM", 0},
                    {"write", 2, "XX", 3},     {"write", 2, "XY", 2},
                    {"delete", 2, "XX", 0},    {"write", 1, "VPDID", 2}};
    // Must be fatal, because the loop indexes expected by the size of the log.
    ASSERT_EQ(sizeof(expected) / sizeof(expected[0]), m_pHal->m_VpdCalls.size());
    for (size_t i = 0; i < m_pHal->m_VpdCalls.size(); i++)
    {
        SCOPED_TRACE(i);
        const DeviceTestHal::VpdCall& call = m_pHal->m_VpdCalls[i];
        EXPECT_EQ(expected[i].m_Op, call.m_Op);
        EXPECT_EQ(expected[i].m_Section, call.m_Section);
        EXPECT_EQ(expected[i].m_Keyword, call.m_Keyword);
        EXPECT_EQ(expected[i].m_Flags, call.m_Flags);
        EXPECT_EQ(-1, call.m_Port);
    }
}

// The layer copies characters without a terminator, so the array forms have to add it. An item of
// 64 characters fits the layer's check for a 64-byte array, and the terminator then takes the last
// place, leaving 63. At 65 characters the layer itself refuses.
TEST_F(DeviceServicesTest, VpdTextFormsEndTheText)
{
    m_pHal->m_VpdItems["PN"] = std::string(64, 'a');
    char text[64];
    ASSERT_EQ(NURVO_OK, m_pDevice->VpdRead("PN", text));
    EXPECT_EQ(63u, std::strlen(text));
    m_pHal->m_VpdItems["PN"] = std::string(65, 'a');
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, m_pDevice->VpdRead("PN", text));
    // The array still holds the earlier run of 'a', so a missing terminator after the fifth
    // character would show in the comparison.
    m_pHal->m_VpdItems["PN"] = "short";
    ASSERT_EQ(NURVO_OK, m_pDevice->VpdRead("PN", text));
    EXPECT_STREQ("short", text);

    char written[] = "typed";
    // No length is passed; the stored item has the five characters without the terminator.
    ASSERT_EQ(NURVO_OK, m_pDevice->VpdWrite("LONGKEY", written));
    EXPECT_EQ("typed", m_pHal->m_VpdItems["LONGKEY"]);
}

// The maximum is exclusive for wide texts: with 10 for the read-write section, 10 characters are
// refused and 9 are written.
TEST_F(DeviceServicesTest, WideVpdTextsStayBelowTheSectionMaximum)
{
    m_pHal->m_VpdMaxRo = 8;
    m_pHal->m_VpdMaxRw = 10;
    // Init runs again because SetUp called it while the layer still had its default maxima.
    ASSERT_EQ(NURVO_OK, m_pDevice->Init());

    wchar_t tooLong[] = L"0123456789";  // as long as the read-write maximum
    EXPECT_EQ(NURVO_E_KEYWORD, m_pDevice->VpdWrite(L"SERIAL", tooLong));
    wchar_t fits[] = L"012345678";
    ASSERT_EQ(NURVO_OK, m_pDevice->VpdWrite(L"SERIAL", fits));
    EXPECT_EQ("012345678", m_pHal->m_VpdItems["SERIAL"]);

    wchar_t text[16];
    ASSERT_EQ(NURVO_OK, m_pDevice->VpdRead(L"SERIAL", text));
    EXPECT_STREQ(L"012345678", text);
    // The array has room for 16 characters, so the refusal of these 8 comes from the read-only
    // maximum of 8.
    m_pHal->m_VpdItems["SN"] = "01234567";  // as long as the read-only maximum
    EXPECT_EQ(NURVO_E_EEPROM_FORMAT, m_pDevice->VpdRead(L"SN", text));
    EXPECT_EQ(NURVO_E_KEYWORD, m_pDevice->VpdRead(L"S", text));
}

TEST_F(DeviceServicesTest, RegistersWithASubDeviceGoThroughTheLayer)
{
    m_pHal->SetReg(MemoryHal::GENERAL, 0x10, 1);
    m_pHal->SetReg(MemoryHal::GENERAL, 0x14, 2);
    m_pHal->SetReg(MemoryHal::GENERAL, 0x18, 3);
    std::vector<uint32_t> words;
    ASSERT_EQ(NURVO_OK, m_pDevice->RegBulkRead(0x10, 3, words, -1));
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), words);

    std::vector<KyAddrDataPair> pairs;
    m_pHal->FailAccess(1, NURVO_E_DEV_DRIVER);
    // The failing access comes after the first one. The result still has a pair per requested
    // address, and the word read before the failure is kept.
    EXPECT_EQ(NURVO_E_DEV_DRIVER, m_pDevice->RegRead({0x10, 0x14, 0x18}, pairs, -1));
    ASSERT_EQ(3u, pairs.size());
    EXPECT_EQ(0x10u, pairs[0].m_Address);
    EXPECT_EQ(1u, pairs[0].m_Data);

    ASSERT_EQ(NURVO_OK, m_pDevice->RegWrite({{0x20, 7}, {0x24, 8}}, -1));
    EXPECT_EQ(8u, m_pHal->Reg(MemoryHal::GENERAL, 0x24));
    // Register 0x20 holds 7. Shifting 0x12 left by 8 gives 0x1200, which fits the mask, and the
    // bits outside the mask stay, so the register becomes 0x1207.
    ASSERT_EQ(NURVO_OK, m_pDevice->RegWriteMasked(0x20, 0xFF00, 8, 0x12));
    uint32_t value = 0;
    ASSERT_EQ(NURVO_OK, m_pDevice->RegReadMasked(0x20, 0xFF00, 8, value));
    EXPECT_EQ(0x12u, value);
    ASSERT_EQ(NURVO_OK, m_pDevice->RegRead(0x20, value));
    EXPECT_EQ(0x1207u, value);
}

// The test layer accepts and logs every state, so a log holding just 3 shows that the device
// turned 4 away before calling it.
TEST_F(DeviceServicesTest, LedStateFourIsRefusedByTheLayerPath)
{
    EXPECT_EQ(NURVO_E_INVALID_MODE, m_pDevice->LedControl(4));
    EXPECT_EQ(NURVO_OK, m_pDevice->LedControl(3));
    EXPECT_EQ((std::vector<int>{3}), m_pHal->m_LedStates);
}

// The external clock may be off by 1000 Hz, limits included: 10001000 and 9999000 pass, 10001001
// does not. Within the range the status joins the clock status with the 1PPS status, so 2 and 1
// give 3. Outside it the status is 0 and the error bits tell a wrong frequency (2) from no clock
// (4).
TEST_F(DeviceServicesTest, GpsStatusFromTheExternalClock)
{
    const struct
    {
        int m_Hz;
        int m_Errors1pps;
        int m_Clock;
        int m_Pps;
        int m_Status;
        int m_ErrorBits;
    } cases[] = {
        {10001000, 0, 2, 1, 3, 0},  // 10 MHz, locked, 1PPS synchronised
        {9999000, 0, 1, 1, 1, 0},   // no bit 1: the 1PPS status is not asked
        {10001001, 0, 2, 1, 0, 2},  // a frequency beside 10 MHz
        {0, 0, 2, 1, 0, 4},         // no clock
        {10000000, 5, 2, 0, 2, 1},  // 1PPS errors counted
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Hz);
        m_pHal->m_ExtClkHz = c.m_Hz;
        m_pHal->m_GpsPpsErrors = c.m_Errors1pps;
        m_pHal->m_Gps10MHzStatus = c.m_Clock;
        m_pHal->m_Gps1ppsStatus = c.m_Pps;
        // Neither -1 is an expected value, so both outputs must be written in each case.
        int status = -1;
        int errors = -1;
        ASSERT_EQ(NURVO_OK, m_pDevice->GetGpsStatus(status, errors));
        EXPECT_EQ(c.m_Status, status);
        EXPECT_EQ(c.m_ErrorBits, errors);
    }
}

// The last row lacks both the clock and the synchronisation and expects the clock error, which
// therefore takes precedence. On either failure the output keeps its 0.
TEST_F(DeviceServicesTest, GpsTimeNeedsClockAndSynchronisation)
{
    m_pHal->m_GpsTime = 1234;
    const struct
    {
        int m_Hz;
        int m_Clock;
        int m_Pps;
        NURVO_RESULT m_Result;
    } cases[] = {{10000000, 2, 1, NURVO_OK},
                 {10000000, 2, 0, NURVO_E_NO_GPSSYNC},
                 {0, 0, 0, NURVO_E_NO_GPSCLKREF}};
    for (const auto& c : cases)
    {
        m_pHal->m_ExtClkHz = c.m_Hz;
        m_pHal->m_Gps10MHzStatus = c.m_Clock;
        m_pHal->m_Gps1ppsStatus = c.m_Pps;
        int seconds = 0;
        EXPECT_EQ(c.m_Result, m_pDevice->GetGpsTime(seconds)) << c.m_Hz;
        EXPECT_EQ(c.m_Result == NURVO_OK ? 1234 : 0, seconds);
    }
}

TEST(DeviceDvbCid, GuidCarriesSerialModelAndVendor)
{
    // The settings are static and shared by all devices in the process, so they are put back at
    // the end for later tests.
    const Device::DvbCidSettings saved = Device::s_DvbCidSettings;
    Device::s_DvbCidSettings = {0xABCD, 2111, 2112};
    const struct
    {
        int m_TypeNumber;
        uint64_t m_Model;
    } cases[] = {{2111, 0xE}, {2112, 0xF}, {2178, 0xD}};
    for (const auto& c : cases)
    {
        DeviceTestHal* hal = NewTestHal(2);
        // The capability belongs to port 1 alone; port 0 of the same device must be refused.
        hal->SetPortProperty("CAP_DVBCID", 1, 1);
        TestDevice device(hal);
        device.m_InfoTypeNumber = c.m_TypeNumber;
        device.m_InfoSerial = 0x7654321;
        ASSERT_EQ(NURVO_OK, device.Init());
        uint64_t guid = 0;
        EXPECT_EQ(NURVO_E_NOT_SUPPORTED, device.CreateDvbCidGuid(0, guid));
        ASSERT_EQ(NURVO_OK, device.CreateDvbCidGuid(1, guid));
        // The serial's low 14 bits are used: 0x4321 has bit 14 set, and masking leaves 0x0321.
        // Comparing 15 bits of the GUID also checks that bit 14 is clear.
        EXPECT_EQ(0x4321u & 0x3FFF, guid & 0x7FFF);
        // The model sits in bits 15 to 18, below five zero bits. For type 2111 the whole GUID is
        // 0x00ABCDFFFE070321, since 0xE shifted left by 15 is 0x70000.
        EXPECT_EQ(c.m_Model, (guid >> 15) & 0xF);
        EXPECT_EQ(0u, (guid >> 19) & 0x1F);
        EXPECT_EQ(0xFFFEu, (guid >> 24) & 0xFFFF);
        EXPECT_EQ(0xABCDu, (guid >> 40) & 0xFFFF);
        EXPECT_EQ(0u, guid >> 56);
    }
    Device::s_DvbCidSettings = saved;
}

} // namespace
