// Tests of the block-based PCIe device family on the emulated block-based
// driver: the scan, identity, failsafe, clocks, the firmware flash's boot
// code and package description, VPD formatting.
#include "Device/PcieDevice.h"
#include "Core/EmuControl.h"
#include "Ky/EmuKyPcieCard.h"
#include "Flash/EmuSpiFlash.h"
#include "EmulationFixture.h"
#include "Proxies/KyProxyBoardBlocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "DefaultCards.h"

namespace {

// Serial number of the first block-based card in the default set; most lookups below use it to
// find that card.
constexpr long long DefaultSerial = 4702180000031LL;

// A block-based card with one port and no blocks.
std::string PlainCard(long long serial, int typeNumber, const std::string& extra = "")
{
    // The extra text is put before "[port 1]" and so belongs to the card section; TargetedScans
    // uses this to add a pci-location line.
    return "[card]\nname = k" + std::to_string(serial) + "\nfamily = kypcie\ntype-number = "
           + std::to_string(typeNumber) + "\nserial = " + std::to_string(serial)
           + "\ndriver-version = 2.1.0.400\n" + extra + "[port 1]\ncaps = INPUT ASI\n"
           + "io-config = IODIR INPUT\n";
}

// The default block-based card with one text replaced.
std::string DefaultBbWith(const std::string& from, const std::string& to)
{
    std::string description = EmuKyPcieCard::DefaultDescription();
    const size_t at = description.find(from);
    // Reports a text that is not in the description, since a test running on the unchanged card
    // could pass for the wrong reason. EXPECT is used because ASSERT cannot leave a function that
    // returns a value.
    EXPECT_NE(std::string::npos, at) << from;
    if (at != std::string::npos)
        description.replace(at, from.size(), to);
    return description;
}

// The device with its blocks in reach of the test.
class TestPcieDevice : public PcieDevice
{
public:
    using PcieDevice::PcieDevice;
    KyProxyGENLOCKCTRL* Genlock() { return m_pProxyGenlockCtrl; }
};

class PcieDeviceTest : public EmulationFixture
{
protected:
    void TearDown() override
    {
        // The tap set by CountFlashRequests() captures this fixture, so it has to go before the
        // fixture does. The device is then released while the emulated driver is still there.
        EmuControl::SetRequestTap(nullptr);
        if (m_pDevice != nullptr)
            m_pDevice->Release();
        EmulationFixture::TearDown();
    }

    NURVO_RESULT List(int room, int& found, std::vector<KyDeviceDesc>& descs,
                      bool skipDriverCheck = false)
    {
        // There is at least one element even for a room of 0, so data() points to a real
        // description. The elements are reset, which keeps results of an earlier scan from being
        // taken for new ones.
        descs.assign(static_cast<size_t>(room > 0 ? room : 1), KyDeviceDesc());
        int typeCount = -1;
        return PcieDevice::DeviceScan(Utility::SCAN_ALL, 0, room, found, descs.data(), nullptr,
                                      -1, -1, -1, -1, typeCount, -1, skipDriverCheck);
    }
    // Asks DeviceScan for one device instead of a list: no room, no array, but a place for the
    // device pointer. A device that is found replaces m_pDevice without a release, so a test that
    // searches repeatedly must release and clear it in between. A failed search leaves m_pDevice
    // as it was.
    NURVO_RESULT Find(Utility::EScanType type, int bus, int slot, int typeNumber, int index,
                      long long serial, bool skipDriverCheck = false)
    {
        int found = -1;
        m_TypeCount = -1;
        IDevice* device = nullptr;
        const NURVO_RESULT result =
            PcieDevice::DeviceScan(type, 0, 0, found, nullptr, &device, bus, slot, typeNumber,
                                   index, m_TypeCount, serial, skipDriverCheck);
        if (device != nullptr)
        {
            // The scan hands out an IDevice; the tests need the methods of PcieDevice.
            m_pDevice = dynamic_cast<PcieDevice*>(device);
            EXPECT_NE(nullptr, m_pDevice);
        }
        return result;
    }
    // The default card opened directly, its blocks reachable.
    void Open()
    {
        KyPcieProxyCORE* core = new KyPcieProxyCORE;
        ASSERT_EQ(NURVO_OK, core->Open(0, true));
        // Built directly because a scan would create a plain PcieDevice, whose genlock block the
        // test could not reach. It is stored before Init(), so TearDown() releases it even when
        // Init() fails.
        m_pTest = new TestPcieDevice(core);
        m_pDevice = m_pTest;
        ASSERT_EQ(NURVO_OK, m_pDevice->Init());
    }
    // Requests of the firmware flash, counted from now.
    void CountFlashRequests()
    {
        m_FlashRequests = 0;
        EmuControl::SetRequestTap([this](const EmuControl::Request& request, int&) {
            if (request.m_Code == KY_IOCTL_SPIMF)
                m_FlashRequests++;
            // With false the request still reaches the emulated driver, so flash reads keep giving
            // their data while they are counted.
            return false;
        });
    }

    PcieDevice* m_pDevice = nullptr;
    // Set by Open() to the same object as m_pDevice. It holds no reference of its own and must not
    // be released separately.
    TestPcieDevice* m_pTest = nullptr;
    int m_TypeCount = -1;
    int m_FlashRequests = 0;
};

//-----------------------------------------------------------------------------
// Scan and identity

TEST_F(PcieDeviceTest, ListingDescribesTheCard)
{
    int found = -1;
    std::vector<KyDeviceDesc> descs;
    ASSERT_EQ(NURVO_OK, List(16, found, descs));
    // The default set's block-based cards, the ASI/SDI card first.
    ASSERT_GE(found, 1);
    const KyDeviceDesc& desc = descs[0];
    EXPECT_EQ(0, desc.m_Category);
    EXPECT_EQ(DefaultSerial, desc.m_Serial);
    EXPECT_EQ(2180, desc.m_TypeNumber);
    EXPECT_EQ(6, desc.m_PciBusNumber);
    EXPECT_EQ(0, desc.m_SlotNumber);
    // pci-ids = 0xE884 0x1A0E 0x1A0E 0x0884: the last two trade places.
    EXPECT_EQ(0xE884, desc.m_DeviceId);
    EXPECT_EQ(0x1A0E, desc.m_VendorId);
    EXPECT_EQ(0x0884, desc.m_SubVendorId);
    EXPECT_EQ(0x1A0E, desc.m_SubSystemId);
    EXPECT_EQ(2, desc.m_HwRevision);
    EXPECT_EQ(3, desc.m_FirmwareVersion);
    EXPECT_EQ(1, desc.m_FirmwareVariant);
    EXPECT_EQ(0, desc.m_FwStatus);
    EXPECT_EQ(2024, desc.m_FwBuildYear);
    EXPECT_EQ(3, desc.m_FwBuildMonth);
    EXPECT_EQ(12, desc.m_FwBuildDay);
    EXPECT_EQ(10, desc.m_FwBuildHour);
    EXPECT_EQ(30, desc.m_FwBuildMinute);
    EXPECT_EQ(2, desc.m_NumPorts);
    EXPECT_EQ(1, desc.m_NumInputs);
    EXPECT_EQ(1, desc.m_NumOutputs);
}

TEST_F(PcieDeviceTest, ListingCountsWhatDoesNotFit)
{
    WriteCards(PlainCard(11, 2180) + PlainCard(22, 2190) + PlainCard(33, 2180));
    int found = -1;
    std::vector<KyDeviceDesc> descs;
    // With three cards and room for two, the first two are filled in and found gives the full
    // count, so a caller can tell how much room a second try needs.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, List(2, found, descs));
    EXPECT_EQ(3, found);
    EXPECT_EQ(11, descs[0].m_Serial);
    EXPECT_EQ(22, descs[1].m_Serial);
}

TEST_F(PcieDeviceTest, TargetedScans)
{
    // Cards 11 and 33 share type 2180 with a card of type 2190 between them. The type index counts
    // matching cards from 0, so index 1 skips card 22 and gives 33, and index 2 finds nothing.
    WriteCards(PlainCard(11, 2180, "pci-location = 7 1\n") + PlainCard(22, 2190)
               + PlainCard(33, 2180, "pci-location = 9 2\n"));
    struct Case
    {
        const char* m_Name;
        Utility::EScanType m_Type;
        int m_Bus, m_Slot, m_TypeNumber, m_Index;
        long long m_Serial;
        NURVO_RESULT m_Result;
        long long m_Found;
    };
    // Selectors that a scan type does not use are -1. The IP address case passes the serial number
    // of an existing card to show that this family ignores such a scan altogether.
    const Case cases[] = {
        {"serial", Utility::SCAN_SERIAL, -1, -1, -1, -1, 22, NURVO_OK, 22},
        {"unknown serial", Utility::SCAN_SERIAL, -1, -1, -1, -1, 44, NURVO_E_NO_SUCH_DEVICE, -1},
        {"bus and slot", Utility::SCAN_SLOT, 9, 2, -1, -1, -1, NURVO_OK, 33},
        {"type index 1", Utility::SCAN_TYPE_INDEX, -1, -1, 2180, 1, -1, NURVO_OK, 33},
        {"type index 2", Utility::SCAN_TYPE_INDEX, -1, -1, 2180, 2, -1, NURVO_E_NO_SUCH_DEVICE,
         -1},
        {"IP address", Utility::SCAN_IPV4, -1, -1, -1, -1, 11, NURVO_E_NO_SUCH_DEVICE, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        EXPECT_EQ(c.m_Result,
                  Find(c.m_Type, c.m_Bus, c.m_Slot, c.m_TypeNumber, c.m_Index, c.m_Serial));
        EXPECT_EQ(c.m_Found, m_pDevice == nullptr ? -1LL : m_pDevice->Serial());
        // Each case must start without a device, or a failed search would be compared with the
        // serial number of the case before.
        if (m_pDevice != nullptr)
            m_pDevice->Release();
        m_pDevice = nullptr;
    }
}

TEST_F(PcieDeviceTest, DriverVersions)
{
    struct Case
    {
        KyVersion m_Version;
        NURVO_RESULT m_Result;
    };
    const Case cases[] = {
        {KyVersion(1, 3, 1, 0), NURVO_OK},           {KyVersion(1, 3, 0, 99), NURVO_E_DRIVER_INCOMP},
        {KyVersion(1, 4, 0, 0), NURVO_OK},           {KyVersion(2, 0, 0, 0), NURVO_OK},
        {KyVersion(0, 9, 9, 9), NURVO_E_DRIVER_INCOMP}, {KyVersion(1, 3, 1, -1), NURVO_E_DRIVER_INCOMP},
        {KyVersion(1, 2, 9, 9), NURVO_E_DRIVER_INCOMP},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.m_Result, PcieDevice::CheckDrvVersion(c.m_Version))
            << c.m_Version.m_Major << "." << c.m_Version.m_Minor << "." << c.m_Version.m_Micro
            << "." << c.m_Version.m_Build;

    KyVersion version;
    ASSERT_EQ(NURVO_OK, PcieDevice::GetDrvVersion(version));
    EXPECT_TRUE(version == KyVersion(2, 1, 0, 400));
    ASSERT_EQ(NURVO_OK, PcieDevice::GetNwDrvVersion(version));
    EXPECT_EQ(50, PcieDevice::MaxDevicesSupported());
}

TEST_F(PcieDeviceTest, AnOldDriverIsRefusedUnlessTheCheckIsSkipped)
{
    std::string card = PlainCard(11, 2180);
    card.replace(card.find("2.1.0.400"), 9, "1.3.0.99");
    WriteCards(card);
    int found = -1;
    std::vector<KyDeviceDesc> descs;
    EXPECT_EQ(NURVO_E_DRIVER_INCOMP, List(2, found, descs));
    EXPECT_EQ(NURVO_E_DRIVER_INCOMP, Find(Utility::SCAN_SERIAL, -1, -1, -1, -1, 11));
    // The refused search must not hand out a device; the search with the check skipped then finds
    // the same card.
    EXPECT_EQ(nullptr, m_pDevice);
    EXPECT_EQ(NURVO_OK, List(2, found, descs, true));
    EXPECT_EQ(1, found);
    EXPECT_EQ(NURVO_OK, Find(Utility::SCAN_SERIAL, -1, -1, -1, -1, 11, true));
}

TEST_F(PcieDeviceTest, WithoutTheDriverNothingIsFound)
{
    // The one card is of another family, so the driver of the block-based cards is absent. A
    // listing and the version query then answer NURVO_E_NO_DEVICE, while a search for a certain
    // card answers NURVO_E_NO_SUCH_DEVICE.
    WriteCards("[card]\nname = o\nfamily = orb\ntype-number = 2100\nserial = 5\n"
               "[port 1]\ncaps = INPUT ASI\n");
    int found = -1;
    std::vector<KyDeviceDesc> descs;
    EXPECT_EQ(NURVO_E_NO_DEVICE, List(2, found, descs));
    EXPECT_EQ(NURVO_E_NO_SUCH_DEVICE, Find(Utility::SCAN_SERIAL, -1, -1, -1, -1, 5));
    KyVersion version;
    EXPECT_EQ(NURVO_E_NO_DEVICE, PcieDevice::GetDrvVersion(version));
}

TEST_F(PcieDeviceTest, CloneIsTheSameCard)
{
    ASSERT_EQ(NURVO_OK, Find(Utility::SCAN_SERIAL, -1, -1, -1, -1, DefaultSerial));
    ASSERT_NE(nullptr, m_pDevice);
    EXPECT_TRUE(m_pDevice->IsBb20());
    EXPECT_EQ(1, m_pDevice->NumSubDevices());
    EXPECT_EQ(54000000u, m_pDevice->RefClkFreqHz());
    IDevice* clone = nullptr;
    ASSERT_EQ(NURVO_OK, m_pDevice->Clone(clone, false));
    ASSERT_NE(nullptr, clone);
    // The clone has a core proxy of its own, so releasing it must leave the first device working;
    // the calls below still use that one.
    EXPECT_NE(m_pDevice->GetProxyCore(), clone->GetProxyCore());
    EXPECT_EQ(DefaultSerial, clone->Serial());
    EXPECT_EQ(2, clone->NumPorts());
    clone->Release();

    // The PCI location and the network and VCXO state are the classic cards'.
    OrbDeviceLocationInfo location;
    bool enable = false, lock = false;
    int value = 0;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pDevice->GetOrbDeviceLocationInfo(location));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pDevice->GetNwSpeed(0, enable, value));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pDevice->SetNwSpeed(0, true, 1));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pDevice->GetVcxoState(enable, lock, value));
}

//-----------------------------------------------------------------------------
// Failsafe and clocks

TEST_F(PcieDeviceTest, FailsafeThroughTheKeepAliveBlock)
{
    ASSERT_EQ(NURVO_OK, Find(Utility::SCAN_SERIAL, -1, -1, -1, -1, DefaultSerial));
    ASSERT_NE(nullptr, m_pDevice);
    bool enable = false, alive = false;
    int timeout = 0;
    // Index 0 is port 1, which has no failsafe at all, hence "not supported". Port 2 has it but
    // switched off, which is a configuration error and can be cured with SetIoConfig.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pDevice->GetFailsafeConfig(0, enable, timeout));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pDevice->SetFailsafeAlive(0));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pDevice->GetFailsafeAlive(0, alive));
    // Port 2 has failsafe, configured off.
    EXPECT_EQ(NURVO_E_CONFIG, m_pDevice->GetFailsafeConfig(1, enable, timeout));
    EXPECT_EQ(NURVO_E_CONFIG, m_pDevice->SetFailsafeConfig(1, true, 30));

    KyIoConfig config;
    // Ports in an I/O configuration count from 1, port indexes of the failsafe calls from 0: port
    // 2 here is index 1 there.
    config.m_Port = 2;
    config.m_Group = GROUP_FAILSAFE;
    config.m_Value = TRUE_VALUE;
    // The port has to be configured first: the same SetFailsafeConfig call failed with
    // NURVO_E_CONFIG above.
    ASSERT_EQ(NURVO_OK, m_pDevice->SetIoConfig(&config, 1));
    ASSERT_EQ(NURVO_OK, m_pDevice->SetFailsafeConfig(1, true, 30));
    ASSERT_EQ(NURVO_OK, m_pDevice->GetFailsafeConfig(1, enable, timeout));
    EXPECT_TRUE(enable);
    EXPECT_EQ(30, timeout);
    EXPECT_EQ(NURVO_OK, m_pDevice->SetFailsafeAlive(1));
    EXPECT_EQ(NURVO_OK, m_pDevice->GetFailsafeAlive(1, alive));
}

TEST_F(PcieDeviceTest, FailsafeWithoutTheBlock)
{
    WriteCards(DefaultBbWith("[function AF_KEEPALIVE]\nport = 2\nblocks = BC_KA_0\n\n[block BC_KA_0]\n"
                           "code = 10\n",
                           ""));
    ASSERT_EQ(NURVO_OK, Find(Utility::SCAN_SERIAL, -1, -1, -1, -1, DefaultSerial));
    ASSERT_NE(nullptr, m_pDevice);
    bool enable = false;
    int timeout = 0;
    // The missing block is reported ahead of the configuration: with the block in place, this call
    // on the unconfigured port gives NURVO_E_CONFIG.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pDevice->GetFailsafeConfig(1, enable, timeout));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pDevice->SetFailsafeAlive(1));
}

TEST_F(PcieDeviceTest, VcxoOffsetFromItsControlValue)
{
    Open();
    struct Case
    {
        bool m_Enable;
        int m_Value;
        NURVO_RESULT m_Result;
        int m_Offset;       // millionths of a ppm sent for the VCXO
    };
    // The values 0 to 1023 map to (value - 511) * 50000000 / 512, cut toward zero. So 512 gives
    // 97656.25, sent as 97656, and 0 gives -49902343.75, sent as -49902343. The middle value 511
    // gives 0, and a disabled VCXO gives 0 whatever the value.
    const Case cases[] = {
        {true, 511, NURVO_OK, 0},           {true, 1023, NURVO_OK, 50000000},
        {true, 0, NURVO_OK, -49902343},     {true, 512, NURVO_OK, 97656},
        {false, 1023, NURVO_OK, 0},         {true, 1024, NURVO_E_INVALID_ARG, 0},
        {true, -1, NURVO_E_INVALID_ARG, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.m_Enable) + " " + std::to_string(c.m_Value));
        // Sets a known offset that is no result of the table, so a refused call can be seen to
        // leave it alone and a result of 0 to be really written.
        ASSERT_EQ(NURVO_OK, m_pTest->Genlock()->SetDcoFreqOffset(-1, 77));
        EXPECT_EQ(c.m_Result, m_pDevice->SetVcxoState(c.m_Enable, c.m_Value));
        int offset = 0;
        long long value = 0;
        ASSERT_EQ(NURVO_OK, m_pTest->Genlock()->GetDcoFreqOffset(-1, offset, value));
        EXPECT_EQ(c.m_Result == NURVO_OK ? c.m_Offset : 77, offset);
    }
}

TEST_F(PcieDeviceTest, TransmitClockOffsetsInPpm)
{
    Open();
    struct Case
    {
        int m_Clock;
        double m_Ppm;
        NURVO_RESULT m_Result;
        int m_Sent;
    };
    // The offset travels as an int in millionths of a ppm, which sets the limits: 2147.48 gives
    // 2147480000 and fits below 2147483647, while 2147.5 gives 2147500000 and -2148.0 gives
    // -2148000000, both out of range. The -999999 for -1.0 matches adding a half and cutting
    // toward zero: -1000000 + 0.5 = -999999.5.
    const Case cases[] = {
        {0, 1.0, NURVO_OK, 1000000},          {1, -1.0, NURVO_OK, -999999},
        {0, 2147.48, NURVO_OK, 2147480000},   {0, 2147.5, NURVO_E_INVALID_ARG, 0},
        {0, -2148.0, NURVO_E_INVALID_ARG, 0}, {-1, 1.0, NURVO_E_INVALID_ARG, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.m_Clock) + " " + std::to_string(c.m_Ppm));
        EXPECT_EQ(c.m_Result, m_pDevice->SetTxClockOffset(c.m_Clock, c.m_Ppm));
        // A refused offset has no value to compare, and clock -1 could not be read back either.
        if (c.m_Result != NURVO_OK)
            continue;
        double ppm = 0;
        ASSERT_EQ(NURVO_OK, m_pDevice->GetTxClockOffset(c.m_Clock, ppm));
        // Reading back divides the integer that was sent, so -1.0 returns as -0.999999.
        EXPECT_DOUBLE_EQ(c.m_Sent / 1000000.0, ppm);
    }
    double ppm = 0;
    EXPECT_EQ(NURVO_E_INVALID_ARG, m_pDevice->GetTxClockOffset(-1, ppm));

    std::vector<KyTxClockProperties> clocks;
    ASSERT_EQ(NURVO_OK, m_pDevice->GetTxClockProperties(clocks));
    ASSERT_EQ(2u, clocks.size());
    EXPECT_EQ(1, clocks[1].m_ClockValue);
    EXPECT_DOUBLE_EQ(148500000.0, clocks[1].m_Frequency);
    EXPECT_DOUBLE_EQ(100.0, clocks[1].m_RangeD);
    EXPECT_DOUBLE_EQ(-100.0, clocks[1].m_RangeC);
    // Both ports are ASI/SDI outputs.
    EXPECT_EQ((std::vector<int>{1, 2}), clocks[0].m_Ports);

    KyGenlockState genlock;
    EXPECT_EQ(NURVO_OK, m_pDevice->GetGenlockState(genlock));
    KyTimeOfDayState todState;
    EXPECT_EQ(NURVO_OK, m_pDevice->GetTimeOfDayState(todState));
    KyTimeOfDay time;
    EXPECT_EQ(NURVO_OK, m_pDevice->GetTimeOfDay(time));
}

TEST_F(PcieDeviceTest, ClocksWithoutTheirBlocks)
{
    // The plain card has a port but no blocks and no firmware flash, so every call that needs one
    // of them must say so instead of failing later.
    WriteCards(PlainCard(11, 2180));
    ASSERT_EQ(NURVO_OK, Find(Utility::SCAN_SERIAL, -1, -1, -1, -1, 11));
    ASSERT_NE(nullptr, m_pDevice);
    KyGenlockState genlock;
    KyTimeOfDayState todState;
    std::vector<KyTxClockProperties> clocks;
    double ppm = 0;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pDevice->GetGenlockState(genlock));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pDevice->GetTimeOfDayState(todState));
    // The value 5000 is outside 0 to 1023, yet the answer is not NURVO_E_INVALID_ARG: the missing
    // block is noticed before the value is checked.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pDevice->SetVcxoState(true, 5000));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pDevice->SetTxClockOffset(0, 1.0));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pDevice->GetTxClockOffset(0, ppm));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pDevice->GetTxClockProperties(clocks));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pDevice->RebootFirmware(0));
    std::vector<uint8_t> code;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pDevice->ReadFwBootCode(code, 16));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pDevice->WriteFwBootCode(code));
    KyFirmwarePackageDescInt desc;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pDevice->ReadFwPackageDesc(desc, false));
    // These two getters return the number itself and have no result code, so -1 stands for
    // "unknown".
    EXPECT_EQ(-1, m_pDevice->FwPackageVersion());
    EXPECT_EQ(-1, m_pDevice->FwPackageStatus());
}

//-----------------------------------------------------------------------------
// Firmware flash

TEST_F(PcieDeviceTest, BootCodeSelectsTheVariantThatBoots)
{
    ASSERT_EQ(NURVO_OK, Find(Utility::SCAN_SERIAL, -1, -1, -1, -1, DefaultSerial));
    ASSERT_NE(nullptr, m_pDevice);
    std::vector<uint8_t> code;
    ASSERT_EQ(NURVO_OK, m_pDevice->ReadFwBootCode(code, 32));
    // Comparing vectors compares their sizes too, so the emulated boot code is exactly the 32
    // bytes that were read.
    EXPECT_EQ(EmuFwPackage::BootCode(1, 0x100000), code);

    std::vector<uint8_t> sectorBefore;
    // 0x10000 bytes are the whole boot sector. Flash is erased by sectors, so writing a short boot
    // code must put back the bytes behind it; the copy taken here makes a loss visible.
    ASSERT_EQ(NURVO_OK, m_pDevice->ReadFwBootCode(sectorBefore, 0x10000));
    const std::vector<uint8_t> second = EmuFwPackage::BootCode(2, 0x200000);
    ASSERT_EQ(NURVO_OK, m_pDevice->WriteFwBootCode(second));
    std::vector<uint8_t> sectorAfter;
    ASSERT_EQ(NURVO_OK, m_pDevice->ReadFwBootCode(sectorAfter, 0x10000));
    // The old sector with just its beginning replaced by the new boot code.
    std::vector<uint8_t> expected = sectorBefore;
    std::copy(second.begin(), second.end(), expected.begin());
    EXPECT_EQ(expected, sectorAfter);

    // A boot code longer than the sector is refused and changes nothing.
    EXPECT_EQ(NURVO_E_INVALID_SIZE, m_pDevice->WriteFwBootCode(std::vector<uint8_t>(0x10001, 1)));
    ASSERT_EQ(NURVO_OK, m_pDevice->ReadFwBootCode(sectorAfter, 0x10000));
    EXPECT_EQ(expected, sectorAfter);

    // After a reboot the card runs the variant the boot code names.
    ASSERT_EQ(NURVO_OK, m_pDevice->RebootFirmware(0));
    IDevice* rebooted = nullptr;
    // A clone opens the card anew and so reads the variant that runs after the reboot.
    ASSERT_EQ(NURVO_OK, m_pDevice->Clone(rebooted, false));
    EXPECT_EQ(2, rebooted->FirmwareVariant());
    rebooted->Release();
}

TEST_F(PcieDeviceTest, PackageDescriptionFromTheFirmwareFlash)
{
    ASSERT_EQ(NURVO_OK, Find(Utility::SCAN_SERIAL, -1, -1, -1, -1, DefaultSerial));
    ASSERT_NE(nullptr, m_pDevice);
    KyFirmwarePackageDescInt desc;
    ASSERT_EQ(NURVO_OK, m_pDevice->ReadFwPackageDesc(desc, false));
    EXPECT_EQ(L"KYPCIE2180", desc.m_Mnemonic);
    EXPECT_EQ(5, desc.m_Version);
    EXPECT_EQ(2024, desc.m_BuildDate.m_Year);
    EXPECT_EQ(30, desc.m_BuildDate.m_Minute);
    // The variants are looked up by variant number, not by position: at(1) and at(2) are the two
    // entries.
    ASSERT_EQ(2u, desc.m_Variants.size());
    const KyFirmwareVariantDescInt& first = desc.m_Variants.at(1);
    EXPECT_EQ(L"ASISDI_1", first.m_Mnemonic);
    EXPECT_EQ(1, first.m_Variant);
    EXPECT_EQ(3, first.m_Version);
    EXPECT_EQ(12, first.m_BuildDate.m_Day);
    EXPECT_EQ(0x100000, first.m_ImageAddress);
    EXPECT_EQ(0x80000, first.m_ImageSize);
    EXPECT_FALSE(first.m_Compressed);
    EXPECT_EQ(34u, first.m_Md5Hash.size());
    // Each variant brings the boot code that makes the card start it; for variant 1 it is the one
    // BootCodeSelectsTheVariantThatBoots finds in the flash at first.
    EXPECT_EQ(EmuFwPackage::BootCode(1, 0x100000), first.m_BootCode);
    EXPECT_EQ(L"Firmware variant 1", first.m_Name);
    EXPECT_EQ(L"Emulated firmware image of variant 1", first.m_Description);
    EXPECT_EQ(0x200000, desc.m_Variants.at(2).m_ImageAddress);

    EXPECT_EQ(5, m_pDevice->FwPackageVersion());
    EXPECT_EQ(0, m_pDevice->FwPackageStatus());
}

TEST_F(PcieDeviceTest, PackageDescriptionIsReadOnceUntilRefreshed)
{
    ASSERT_EQ(NURVO_OK, Find(Utility::SCAN_SERIAL, -1, -1, -1, -1, DefaultSerial));
    ASSERT_NE(nullptr, m_pDevice);
    // Starts after the search, so requests made while finding and opening the card are not
    // counted.
    CountFlashRequests();
    EXPECT_EQ(5, m_pDevice->FwPackageVersion());
    // The cost of reading the description once. Later calls for the version and the status must
    // not add to it.
    const int first = m_FlashRequests;
    EXPECT_GT(first, 0);
    EXPECT_EQ(5, m_pDevice->FwPackageVersion());
    EXPECT_EQ(0, m_pDevice->FwPackageStatus());
    EXPECT_EQ(first, m_FlashRequests);
    KyFirmwarePackageDescInt desc;
    ASSERT_EQ(NURVO_OK, m_pDevice->ReadFwPackageDesc(desc, true));
    // A refresh reads the flash again with as many requests as the first time, so the total is
    // exactly double.
    EXPECT_EQ(2 * first, m_FlashRequests);
}

TEST_F(PcieDeviceTest, AnErasedDescriptionIsCachedAsNotFound)
{
    WriteCards(DefaultBbWith("contents = package", "contents = erased"));
    ASSERT_EQ(NURVO_OK, Find(Utility::SCAN_SERIAL, -1, -1, -1, -1, DefaultSerial));
    ASSERT_NE(nullptr, m_pDevice);
    CountFlashRequests();
    KyFirmwarePackageDescInt desc;
    // The failure is remembered like a description: the second call gives the same result without
    // another flash request.
    EXPECT_EQ(NURVO_E_NOT_FOUND, m_pDevice->ReadFwPackageDesc(desc, false));
    const int first = m_FlashRequests;
    EXPECT_EQ(NURVO_E_NOT_FOUND, m_pDevice->ReadFwPackageDesc(desc, false));
    EXPECT_EQ(first, m_FlashRequests);
    EXPECT_EQ(-1, m_pDevice->FwPackageVersion());
    EXPECT_EQ(-1, m_pDevice->FwPackageStatus());
}

TEST_F(PcieDeviceTest, PackageStatusFromTheReleaseProperties)
{
    // The release properties as they stand in the default description. They must match it
    // character by character, line ends included, or DefaultBbWith() finds nothing to replace. The
    // number at the end of a property name is the firmware version it describes.
    const std::string release = "property = FIRMWARE_LAST_VER 3\n"
                                "property = FIRMWARE_DESCR ASI/SDI input and output\n"
                                "property = FIRMWARE_RELEASE_BUILD_DATE_3 2024-03-12 10:30\n";
    struct Case
    {
        const char* m_Name;
        std::string m_Release;          // replaces the release properties
        std::string m_From, m_To;       // a further change of the card
        // One status for the whole package, put together from its variants. In the last case the
        // variants have versions 4, 3 and 2 against a last release of 3, which by the cases before
        // means newer (3), no release date (1) and older (2). The package gives 2, so the highest
        // number does not simply win.
        int m_Status;
    };
    // The default variant 1 has version 3, built 2024-03-12 10:30. It is compared with the last
    // released version first: a last version 2 gives 3, a last version 4 gives 2. With equal
    // versions the release date decides: none gives 1, a different one gives 4. An obsolete mark
    // gives 5 even when version and date agree.
    const Case cases[] = {
        {"released", release, "", "", 0},
        {"no last version", "property = FIRMWARE_RELEASE_BUILD_DATE_3 2024-03-12 10:30\n", "", "",
         -1},
        {"newer than released", "property = FIRMWARE_LAST_VER 2\n", "", "", 3},
        {"older release",
         "property = FIRMWARE_LAST_VER 4\nproperty = FIRMWARE_RELEASE_BUILD_DATE_3 2024-03-12 "
         "10:30\n",
         "", "", 2},
        {"no release date", "property = FIRMWARE_LAST_VER 3\n", "", "", 1},
        {"other build date",
         "property = FIRMWARE_LAST_VER 3\nproperty = FIRMWARE_RELEASE_BUILD_DATE_3 "
         "2024-03-13 10:30\n",
         "", "", 4},
        {"obsolete", release + "property = FIRMWARE_RELEASE_OBSOLETE_3 1\n", "", "", 5},
        {"one variant tainted", release, "variant = 2 ASIMON_2 3", "variant = 2 ASIMON_2 2", 4},
        {"one variant new, one old",
         "property = FIRMWARE_LAST_VER 3\nproperty = FIRMWARE_RELEASE_BUILD_DATE_2 2024-03-12 "
         "10:30\n",
         "variant = 1 ASISDI_1 3 2024-03-12 10:30 0x100000 0x80000",
         "variant = 1 ASISDI_1 4 2024-03-12 10:30 0x100000 0x80000\n"
         "variant = 3 OTHER_3 2 2024-03-12 10:30 0x300000 0x80000",
         2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        std::string description = DefaultBbWith(release, c.m_Release);
        // The text to change has to occur in the description, as replace() throws for a position
        // past the end.
        if (!c.m_From.empty())
            description.replace(description.find(c.m_From), c.m_From.size(), c.m_To);
        RewriteCards(description);
        // Every case needs a new device, because a device keeps the description it has read.
        ASSERT_EQ(NURVO_OK, Find(Utility::SCAN_SERIAL, -1, -1, -1, -1, DefaultSerial));
        ASSERT_NE(nullptr, m_pDevice);
        EXPECT_EQ(c.m_Status, m_pDevice->FwPackageStatus());
        m_pDevice->Release();
        m_pDevice = nullptr;
    }
}

//-----------------------------------------------------------------------------
// VPD formatting

TEST_F(PcieDeviceTest, FormattingLeavesOnlyTheIdentificationString)
{
    ASSERT_EQ(NURVO_OK, Find(Utility::SCAN_SERIAL, -1, -1, -1, -1, DefaultSerial));
    ASSERT_NE(nullptr, m_pDevice);
    char text[64];
    ASSERT_EQ(NURVO_OK, m_pDevice->VpdRead("PN", text));
    EXPECT_STREQ("KYPCIE-2180", text);

    EXPECT_EQ(NURVO_E_INVALID_ARG, m_pDevice->VpdFormat(-1, false, 0));
    // 2181 is not this card's type number; the call with 2180 and otherwise the same arguments
    // succeeds below.
    EXPECT_EQ(NURVO_E_INVALID_ARG, m_pDevice->VpdFormat(2181, false, -1));
    // The part number can still be read, so the refused calls erased nothing.
    ASSERT_EQ(NURVO_OK, m_pDevice->VpdRead("PN", text));

    ASSERT_EQ(NURVO_OK, m_pDevice->VpdFormat(2180, false, -1));
    int length = 64;
    // Any failure will do here: the point is that the part number is gone, while the
    // identification string below is still there.
    EXPECT_TRUE(NurvoFailed(m_pDevice->VpdRead("PN", text, length)));
    ASSERT_EQ(NURVO_OK, m_pDevice->VpdRead("VPDID", text));
    EXPECT_STREQ("KyPcie-2180 dual ASI/SDI card", text);
    char part[] = "NEW-PART";
    // The emptied read-only section must still take new items, otherwise a formatted card could
    // not be given its data again.
    ASSERT_EQ(NURVO_OK, m_pDevice->VpdWriteInRoSection("PN", part, false, -1));
    ASSERT_EQ(NURVO_OK, m_pDevice->VpdRead("PN", text));
    EXPECT_STREQ("NEW-PART", text);
}

} // namespace
