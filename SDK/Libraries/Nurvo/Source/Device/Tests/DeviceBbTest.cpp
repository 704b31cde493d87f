// Tests of the device base class over the block-based core and its function
// blocks, on the emulated block-based PCIe card.
#include "Device/Device.h"
#include "Ky/EmuKyPcieCard.h"
#include "EmulationFixture.h"
#include "HostClock.h"
#include "Proxies/KyProxyCORE.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The base over a core, with the device information of the core.
class BbDevice : public Device
{
public:
    // Passes a core and no hardware layer, which makes the base class take its block-based paths.
    explicit BbDevice(KyProxyCORE* core) : Device(0, nullptr, core) {}

    // The base class leaves the source of the device information to the derived class. Here
    // serial, type number and firmware version come from the core, and a failure to read them is
    // handed on unchanged.
    NURVO_RESULT InitDeviceInfo() override
    {
        KyPcieDeviceInfo info;
        const NURVO_RESULT result = m_pCore->GetDeviceInfo(info);
        if (result != NURVO_OK)
            return result;
        m_Serial = info.m_Serial;
        m_TypeNumber = info.m_TypeNumber;
        m_FirmwareVersion = info.m_FirmwareVersion;
        return NURVO_OK;
    }
    // Overrides that the tests below do not call, answered as not supported.
    NURVO_RESULT Clone(IDevice*&, bool) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT RebootFirmware(int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT VpdFormat(int, bool, int) override { return NURVO_E_NOT_SUPPORTED; }

    // Makes the base class's protected keep-alive proxy visible to the tests.
    bool HasKeepAlive() const { return m_pProxyKeepAlive != nullptr; }
};

// Writes an emulated card, opens a core on it and wraps that in a BbDevice. A test that wants
// another card calls UseCard before Open, since Open reads the card that is there at that moment;
// without UseCard the default card is used.
class DeviceBbTest : public EmulationFixture
{
protected:
    // The default card, with the description changed by one replacement.
    void UseCard(const std::string& from, const std::string& to)
    {
        std::string description = EmuKyPcieCard::DefaultDescription();
        const size_t at = description.find(from);
        // Stops the helper when the default description no longer contains the text, instead of
        // writing a card without the change the test depends on.
        ASSERT_NE(std::string::npos, at) << from;
        description.replace(at, from.size(), to);
        WriteCards(description);
    }
    void Open()
    {
        KyPcieProxyCORE* core = new KyPcieProxyCORE;
        ASSERT_EQ(NURVO_OK, core->Open(0, true));
        m_pDevice = new BbDevice(core);
        ASSERT_EQ(NURVO_OK, m_pDevice->Init());
    }
    void TearDown() override
    {
        // Still null when opening the core failed. The device goes before the base class's
        // TearDown, while the emulation it uses is still there.
        if (m_pDevice != nullptr)
            m_pDevice->Release();
        EmulationFixture::TearDown();
    }

    BbDevice* m_pDevice = nullptr;
};

TEST_F(DeviceBbTest, InitReadsPortsCapabilitiesAndBlocks)
{
    Open();
    EXPECT_TRUE(m_pDevice->IsBb20());
    // The device was built without a hardware layer, so there is none to hand out.
    EXPECT_EQ(nullptr, m_pDevice->GetKyHal());
    EXPECT_EQ(4702180000031LL, m_pDevice->Serial());
    EXPECT_EQ(2180, m_pDevice->TypeNumber());
    EXPECT_EQ(2, m_pDevice->NumPorts());
    EXPECT_EQ(54000000u, m_pDevice->RefClkFreqHz());
    int input = -1;
    int asi = -1;
    int failsafe = -1;
    // Capability indices are looked up by name and turned into masks with KyCaps, so the test does
    // not depend on their numeric order.
    ASSERT_EQ(NURVO_OK, KyCapDefs::Instance()->GetCapIdx("INPUT", input));
    ASSERT_EQ(NURVO_OK, KyCapDefs::Instance()->GetCapIdx("ASI", asi));
    ASSERT_EQ(NURVO_OK, KyCapDefs::Instance()->GetCapIdx("FAILSAFE", failsafe));
    EXPECT_TRUE((m_pDevice->PortCaps(0) & KyCaps(input)) != 0);
    EXPECT_TRUE((m_pDevice->PortCaps(0) & KyCaps(asi)) != 0);
    // The two ports differ in FAILSAFE, which shows that capabilities are kept per port.
    EXPECT_TRUE((m_pDevice->PortCaps(0) & KyCaps(failsafe)) == 0);
    EXPECT_TRUE((m_pDevice->PortCaps(1) & KyCaps(failsafe)) != 0);
    EXPECT_TRUE(m_pDevice->HasKeepAlive());

    // Blocks are found by type and name together: the flash answers to FPGA_FIRMWARE and the
    // reboot block to the empty name, and swapping the names finds nothing.
    EXPECT_NE(nullptr, m_pDevice->GetProxySpiMf("FPGA_FIRMWARE"));
    EXPECT_EQ(nullptr, m_pDevice->GetProxySpiMf("OTHER"));
    EXPECT_NE(nullptr, m_pDevice->GetProxyReboot(""));
    EXPECT_EQ(nullptr, m_pDevice->GetProxyReboot("FPGA_FIRMWARE"));

    KyDeviceDesc desc;
    ASSERT_EQ(NURVO_OK, m_pDevice->GetDescriptor(desc));
    EXPECT_EQ(2, desc.m_NumPorts);
    EXPECT_EQ(1, desc.m_NumInputs);   // by the ports' IODIR configurations
    EXPECT_EQ(1, desc.m_NumOutputs);
}

TEST_F(DeviceBbTest, IoConfigurationRoundTrip)
{
    Open();
    KyIoConfig config;
    // Configurations carry port numbers from 1, while GetIoConfig takes an index from 0, so port 1
    // is read back as 0 below.
    config.m_Port = 1;
    config.m_Group = 0;   // IODIR
    config.m_Value = 25;  // OUTPUT
    ASSERT_EQ(NURVO_OK, m_pDevice->SetIoConfig(&config, 1));
    int value = -1;
    ASSERT_EQ(NURVO_OK, m_pDevice->GetIoConfig(0, 0, value));
    EXPECT_EQ(25, value);
    KyDeviceDesc desc;
    // Fetched anew, as the counts follow the current configuration: the default card has one input
    // and one output, and turning port 1 into an output makes it none and two.
    ASSERT_EQ(NURVO_OK, m_pDevice->GetDescriptor(desc));
    EXPECT_EQ(0, desc.m_NumInputs);
    EXPECT_EQ(2, desc.m_NumOutputs);
    // The genlock reference is a classic card's: nothing to do here.
    EXPECT_EQ(NURVO_OK, m_pDevice->UpdateGenRefSlaves());
    EXPECT_EQ(NURVO_OK, m_pDevice->NotifyOfGenRefProps(-1));
}

TEST_F(DeviceBbTest, PropertiesAndTablesThroughTheCore)
{
    Open();
    char text[64];
    // In: the size of the buffer. Out: the length of the text without its terminator, 29 here.
    int length = sizeof(text);
    ASSERT_EQ(NURVO_OK, m_pDevice->PropertyGetString("VPD_ID", -1, text, length));
    EXPECT_STREQ("KyPcie-2180 dual ASI/SDI card", text);
    EXPECT_EQ(29, length);
    length = 29;  // room for the text but not its terminator
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, m_pDevice->PropertyGetString("VPD_ID", -1, text, length));
    EXPECT_EQ(29, length);
    int version = 0;
    ASSERT_EQ(NURVO_OK, m_pDevice->PropertyGetInt("FIRMWARE_LAST_VER", -1, version));
    EXPECT_EQ(3, version);
    EXPECT_EQ(NURVO_E_NOT_FOUND, m_pDevice->PropertyGetInt("NO_SUCH_PROPERTY", -1, version));
    // A property that is not found sets the value to 0, so the 3 read before does not survive.
    EXPECT_EQ(0, version);

    _KyTableEntry entries[2];
    int count = 0;
    ASSERT_EQ(NURVO_OK, m_pDevice->GetTable(-1, "DVC_FW_VARIANTS", 2, entries, count));
    ASSERT_EQ(2, count);
    EXPECT_EQ(2, entries[1].m_Value);
    // With too little room the count still tells how many entries the table has, so a caller can
    // size its array and ask again.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, m_pDevice->GetTable(-1, "DVC_FW_VARIANTS", 1, entries, count));
    EXPECT_EQ(2, count);
}

TEST_F(DeviceBbTest, VpdItemsThroughTheCore)
{
    Open();
    char text[64];
    ASSERT_EQ(NURVO_OK, m_pDevice->VpdRead("PN", text));
    EXPECT_STREQ("KYPCIE-2180", text);
    char data[] = "written";
    // Seven characters, without the terminator; reading the item back gives a terminated string.
    ASSERT_EQ(NURVO_OK, m_pDevice->VpdWrite("ZQ", data, 7));
    ASSERT_EQ(NURVO_OK, m_pDevice->VpdRead("ZQ", text));
    EXPECT_STREQ("written", text);
    ASSERT_EQ(NURVO_OK, m_pDevice->VpdDelete("ZQ"));
    EXPECT_EQ(NURVO_E_NOT_FOUND, m_pDevice->VpdRead("ZQ", text));
    // "VPDID" goes to the driver as an item of both sections, which answers
    // it with the identification string.
    ASSERT_EQ(NURVO_OK, m_pDevice->VpdRead("VPDID", text));
    EXPECT_STREQ("KyPcie-2180 dual ASI/SDI card", text);
}

TEST_F(DeviceBbTest, MaskedWriteKeepsTheOtherBits)
{
    Open();
    ASSERT_EQ(NURVO_OK, m_pDevice->RegWrite(0x100, 0xA5A5A5A5));
    // The value is shifted into the field and the rest kept: 0xA5A5A5A5 without 0xFF00 is
    // 0xA5A500A5, and 0x12 shifted by 8 adds 0x1200, giving 0xA5A512A5.
    ASSERT_EQ(NURVO_OK, m_pDevice->RegWriteMasked(0x100, 0xFF00, 8, 0x12));
    uint32_t value = 0;
    ASSERT_EQ(NURVO_OK, m_pDevice->RegRead(0x100, value));
    EXPECT_EQ(0xA5A512A5u, value);
    // A value wider than the field changes only the field.
    ASSERT_EQ(NURVO_OK, m_pDevice->RegWriteMasked(0x100, 0xFF00, 8, 0x1FF));
    ASSERT_EQ(NURVO_OK, m_pDevice->RegRead(0x100, value));
    EXPECT_EQ(0xA5A5FFA5u, value);
    // The masked read shifts the field back down, from 0xFF00 to 0xFF.
    ASSERT_EQ(NURVO_OK, m_pDevice->RegReadMasked(0x100, 0xFF00, 8, value));
    EXPECT_EQ(0xFFu, value);

    std::vector<uint32_t> words;
    // Three words from 0xFC are the registers 0xFC, 0x100 and 0x104; the written one has to come
    // out in the middle, between two untouched zeros.
    ASSERT_EQ(NURVO_OK, m_pDevice->RegBulkRead(0xFC, 3, words, -1));
    EXPECT_EQ((std::vector<uint32_t>{0, 0xA5A5FFA5u, 0}), words);
    // The last argument is refused when it is 0, while -1 or leaving it out reads the register.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pDevice->RegRead(0x100, value, 0));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pDevice->RegBulkRead(0x100, 1, words, 0));
}

TEST_F(DeviceBbTest, BoardMonitoringThroughItsBlocks)
{
    Open();
    int value = 0;
    // Attribute 17 counts the fans and 20 the temperature sensors; the emulated card has one and
    // two.
    ASSERT_EQ(NURVO_OK, m_pDevice->GetAttribute(17, value));
    EXPECT_EQ(1, value);
    ASSERT_EQ(NURVO_OK, m_pDevice->GetAttribute(20, value));
    EXPECT_EQ(2, value);
    // The readings themselves are not compared, just that the blocks answer.
    EXPECT_EQ(NURVO_OK, m_pDevice->GetTemperature(1, value));
    EXPECT_EQ(NURVO_OK, m_pDevice->GetFanSpeed(1, value));
    EXPECT_EQ(NURVO_OK, m_pDevice->LedControl(4));  // the LED block takes state 4
    int major = -1;
    int minor = -1;
    int micro = -1;
    int build = -1;
    ASSERT_EQ(NURVO_OK, m_pDevice->GetDeviceDriverVersion(major, minor, micro, build));
    EXPECT_EQ(2, major);
    EXPECT_EQ(400, build);
    unsigned long long count = 0;
    EXPECT_EQ(NURVO_OK, m_pDevice->GetRefClkCnt(count));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pDevice->I2cLock(-1, 100));
}

TEST_F(DeviceBbTest, GpsNeedsTheExternalClockReference)
{
    // Gives port 1 the external clock capability but starts it on the internal reference, so the
    // first GPS calls have to fail.
    UseCard("[port 1]\ncaps = INPUT OUTPUT ASI SDI DMATESTMODE VALMORST TRPMODE SDI10BNBO 525I59_94 625I50 HDSDI 1080I50\n",
            "[port 1]\ncaps = INPUT OUTPUT ASI SDI DMATESTMODE VALMORST TRPMODE SDI10BNBO 525I59_94 625I50 HDSDI 1080I50 RFCLKEXT\nio-config = RFCLKSEL RFCLKINT\n");
    Open();
    int status = -1;
    int errors = -1;
    EXPECT_EQ(NURVO_E_NO_GPSCLKREF, m_pDevice->GetGpsStatus(status, errors));
    int seconds = 0;
    EXPECT_EQ(NURVO_E_NO_GPSCLKREF, m_pDevice->GetGpsTime(seconds));

    KyIoConfig config;
    config.m_Port = 1;
    config.m_Group = 4;   // RFCLKSEL
    config.m_Value = 96;  // RFCLKEXT
    // Switching the reference at run time is enough; the device is not opened again.
    ASSERT_EQ(NURVO_OK, m_pDevice->SetIoConfig(&config, 1));
    ASSERT_EQ(NURVO_OK, m_pDevice->GetGpsStatus(status, errors));
    EXPECT_EQ(3, status);  // 10 MHz and 1PPS synchronised
    EXPECT_EQ(0, errors);
    EXPECT_EQ(NURVO_OK, m_pDevice->GetGpsTime(seconds));
}

// The GPS time is the nanosecond within the second of the GPS-locked clock,
// which the emulated card takes from the host's UTC clock: the value read
// lies between the host's sub-second before and after the read, and the
// host time aligned to it is the host's time.
TEST_F(DeviceBbTest, GpsTimeIsTheNanosecondWithinTheHostsSecond)
{
    UseCard("[port 1]\ncaps = INPUT OUTPUT ASI SDI DMATESTMODE VALMORST TRPMODE SDI10BNBO 525I59_94 625I50 HDSDI 1080I50\n",
            "[port 1]\ncaps = INPUT OUTPUT ASI SDI DMATESTMODE VALMORST TRPMODE SDI10BNBO 525I59_94 625I50 HDSDI 1080I50 RFCLKEXT\nio-config = RFCLKSEL RFCLKEXT\n");
    Open();
    // Repeated, as the result depends on where in the host's second the read falls.
    for (int i = 0; i < 20; ++i)
    {
        const long long before = HostUtcNanoseconds();
        int ns = -1;
        ASSERT_EQ(NURVO_OK, m_pDevice->GetGpsTime(ns));
        const long long after = HostUtcNanoseconds();
        ASSERT_GE(ns, 0);
        ASSERT_LT(ns, 1000000000);
        // The sub-second read, placed in the second of the read.
        long long read = before / 1000000000 * 1000000000 + ns;
        // The second rolled over between the two: with before at 5.999999900 s and ns 100, the sum
        // is 5.000000100 s, and one second more gives the true 6.000000100 s.
        if (read < before)
            read += 1000000000;
        EXPECT_LE(read, after) << before << ' ' << ns << ' ' << after;

        KyDateTime now;
        // Runs after the read, when the host may already be in the next second; it must still find
        // the second that ns belongs to.
        ASSERT_EQ(NURVO_OK, now.FromUtcNowAndGpsTime(ns));
        // Whole seconds plus nanoseconds as a fraction, so the comparison is exact and needs no
        // tolerance.
        const KyFraction expected = KyFraction(read / 1000000000) + KyFraction(read % 1000000000, 1000000000);
        EXPECT_TRUE(now.m_Time == expected) << before << ' ' << ns;
    }
}

TEST_F(DeviceBbTest, ProbeOfAPortWithoutDirection)
{
    Open();
    // Neither input nor output configured: no channel can tell.
    KyIoConfig config;
    config.m_Port = 1;
    config.m_Group = 0;
    config.m_Value = 20;
    // A card may refuse this value; the probe is then not tested.
    if (m_pDevice->SetIoConfig(&config, 1) == NURVO_OK)
    {
        EXPECT_EQ(NURVO_E_NOT_IMPLEMENTED, m_pDevice->ProbeChannelAccess(0));
    }
    int value = 0;
    // Ports count from 0 here, so 2 is the first index past the two ports.
    EXPECT_EQ(NURVO_E_NO_SUCH_PORT, m_pDevice->GetAttribute(2, 1, value));
}

} // namespace
