// Tests of the classic PCIe device family on the emulated classic driver:
// the scan with its grouping of driver instances, driver versions, identity,
// failsafe, clocks, the memory test, detection and VPD formatting.
#include "Device/OrbDevice.h"
#include "Core/EmuControl.h"
#include "EmulationFixture.h"
#include "Hal/OrbHal.h"
#include "Hal/OrbMultiHal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>
#include "DefaultCards.h"

namespace {

// Group number that the two-instance test hands to GetIoConfig.
constexpr int GROUP_IODIR = 0;

// The default card set with one text replaced.
std::string DefaultWith(const std::string& from, const std::string& to)
{
    std::string description = EmuControl::DefaultDescription();
    // Only the first occurrence is replaced. If the text is missing, the check fails and the
    // description comes back unchanged; it is an EXPECT because the function returns a value.
    const size_t at = description.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    if (at != std::string::npos)
        description.replace(at, from.size(), to);
    return description;
}

// A classic card of one driver instance with the given extra [card] lines.
std::string OneCard(const std::string& extra, int typeNumber = 2100, long long serial = 1000)
{
    // The extra lines are inserted ahead of "[port 1]" so that they still belong to the card, and
    // they must end with a newline or they would run into that heading. REF_CLK_SUPPORTS_CNT 0 is
    // added unless extra names the property, which keeps it from appearing twice. The text ends
    // inside the section of port 1, so a caller can append further ports or cards.
    return "[card]\nname = c" + std::to_string(serial) + "\nfamily = orb\ntype-number = "
           + std::to_string(typeNumber) + "\nserial = " + std::to_string(serial)
           + "\ndriver-version = 4.28.0.1\n"
           + (extra.find("REF_CLK_SUPPORTS_CNT") == std::string::npos
                  ? "property = REF_CLK_SUPPORTS_CNT 0\n"
                  : "")
           + extra + "[port 1]\ncaps = INPUT OUTPUT ASI\nio-config = IODIR INPUT\n";
}

// The layer of one driver instance, with the operations that the emulated
// card does not model recorded.
class RecordingOrbHal : public OrbHal
{
public:
    // Records a call as {1 or 0, range, architecture}. Tests compare the whole list, so a call
    // that should not have happened fails as well.
    NURVO_RESULT VcxoStateSet(bool enable, int range, int architecture) override
    {
        m_VcxoCalls.push_back({enable ? 1 : 0, range, architecture});
        return NURVO_OK;
    }
    // Returns the preset result without waiting. The tests therefore judge the timing by the
    // logged timeouts and not by a clock.
    NURVO_RESULT MemTestWaitReady(int timeoutMs) override
    {
        m_Log.push_back("wait " + std::to_string(timeoutMs));
        return m_WaitResult;
    }
    NURVO_RESULT MemTestStop() override
    {
        m_Log.push_back("stop");
        return NURVO_OK;
    }
    // Reports the fixed pair 3 and 40, which the genlock test expects to find in the device's
    // state.
    NURVO_RESULT GetGenlockState(int& lockState, int& vidStd) override
    {
        lockState = 3;
        vidStd = 40;
        return NURVO_OK;
    }
    NURVO_RESULT TxFailsafeConfigSet(int port, bool enable, int timeout) override
    {
        // std::to_string turns the bool into a number, so enabling port index 3 with 40 is logged
        // as "failsafe 3 1 40".
        m_Log.push_back("failsafe " + std::to_string(port) + " " + std::to_string(enable) + " "
                        + std::to_string(timeout));
        return NURVO_OK;
    }
    // The answer is fixed and does not depend on what TxFailsafeConfigSet was given. The failsafe
    // test sets the same values, true and 40.
    NURVO_RESULT TxFailsafeInfoGet(int port, bool& enable, int& timeout, bool& alive) override
    {
        m_Log.push_back("info " + std::to_string(port));
        enable = true;
        timeout = 40;
        alive = true;
        return NURVO_OK;
    }
    NURVO_RESULT TxFailsafeAliveSet(int port) override
    {
        m_Log.push_back("alive " + std::to_string(port));
        return NURVO_OK;
    }
    NURVO_RESULT DetectedVidStd(int port, KyVideoStandard& vidStd, unsigned& payload,
                                unsigned& payload2, KyAspectRatio& aspectRatio) override
    {
        // Logged before the result is decided, so a failing detection counts as a request too. On
        // failure the out-parameters are left untouched.
        m_Log.push_back("detect " + std::to_string(port));
        if (m_Detected.m_VidStd.m_VidStd == -1)
            return NURVO_E_NOT_SUPPORTED;
        vidStd = m_Detected.m_VidStd;
        payload = static_cast<unsigned>(m_Detected.m_Vpid);
        payload2 = static_cast<unsigned>(m_Detected.m_Vpid2);
        aspectRatio = m_Detected.m_AspectRatio;
        return NURVO_OK;
    }
    NURVO_RESULT MemTestStart() override
    {
        m_Log.push_back("start");
        return NURVO_OK;
    }

    std::vector<std::vector<int>> m_VcxoCalls;
    std::vector<std::string> m_Log;
    // Timing out is the preset, so that MemTestStop runs through all the tries its timeout allows.
    NURVO_RESULT m_WaitResult = NURVO_E_TIMEOUT;
    KyDetVidStd m_Detected;     // what the card detects; standard -1: the request fails
};

// Holds one device at a time in m_pDevice. A test that releases it early must set the pointer back
// to null, or TearDown would release it a second time. Find and OpenRecording overwrite the
// pointer without releasing what it held, so loops release at the end of a round.
class OrbDeviceTest : public EmulationFixture
{
protected:
    void TearDown() override
    {
        // The device goes before the base fixture is torn down, while the emulation it was opened
        // on is still set up.
        if (m_pDevice != nullptr)
            m_pDevice->Release();
        EmulationFixture::TearDown();
    }

    // A listing of the classic cards into room descriptors.
    NURVO_RESULT List(int room, int& found, std::vector<KyDeviceDesc>& descs,
                      bool skipDriverCheck = false)
    {
        // At least one descriptor is allocated, so descs[0] exists even for room 0. The scan is
        // still told the real room.
        descs.assign(static_cast<size_t>(room > 0 ? room : 1), KyDeviceDesc());
        int typeCount = -1;
        return OrbDevice::DeviceScan(Utility::SCAN_ALL, 0, room, found, descs.data(), nullptr,
                                     -1, -1, -1, -1, typeCount, -1, skipDriverCheck);
    }
    // A targeted scan; the device found is kept for the test.
    NURVO_RESULT Find(Utility::EScanType type, int bus, int slot, int typeNumber, int index,
                      long long serial, bool skipDriverCheck = false)
    {
        int found = -1;
        // Reset before the scan, so that a value read afterwards belongs to this scan and not to
        // an earlier one.
        m_TypeCount = -1;
        IDevice* device = nullptr;
        const NURVO_RESULT result =
            OrbDevice::DeviceScan(type, 0, 0, found, nullptr, &device, bus, slot, typeNumber,
                                  index, m_TypeCount, serial, skipDriverCheck);
        // A device may come only with a result that is not a failure. Without a device m_pDevice
        // keeps its old value, which is why callers clear it between scans.
        if (device != nullptr)
        {
            EXPECT_FALSE(NurvoFailed(result));
            m_pDevice = dynamic_cast<OrbDevice*>(device);
            EXPECT_NE(nullptr, m_pDevice);
        }
        return result;
    }
    // A device over its own recording layer on driver instance 0.
    void OpenRecording()
    {
        // m_pHal stays as a second pointer to the layer the device works on, so that tests can
        // preset results and read the log. It is used only while that device is held, and no test
        // deletes it.
        m_pHal = new RecordingOrbHal;
        ASSERT_EQ(NURVO_OK, m_pHal->Open(0, -1, false));
        m_pDevice = new OrbDevice(m_pHal);
        ASSERT_EQ(NURVO_OK, m_pDevice->Init());
    }
    // The VPD image as it stands in the EEPROM.
    std::vector<uint8_t> ReadVpdImage(int size)
    {
        // Filled with 0xAA so that bytes the read leaves out do not pass for zeros or erased 0xFF
        // bytes.
        std::vector<uint8_t> image(static_cast<size_t>(size), 0xAA);
        // Goes in as the number of bytes wanted and comes back as the number read, which must be
        // the whole size.
        int read = size;
        EXPECT_EQ(NURVO_OK, m_pDevice->VpdReadRaw(0, image.data(), 0, read, -1));
        EXPECT_EQ(size, read);
        return image;
    }

    OrbDevice* m_pDevice = nullptr;
    RecordingOrbHal* m_pHal = nullptr;
    int m_TypeCount = -1;
};

//-----------------------------------------------------------------------------
// Scan

TEST_F(OrbDeviceTest, ListingReportsEveryCardOnce)
{
    int found = -1;
    std::vector<KyDeviceDesc> descs;
    // Room for eight is one more than the seven cards, so the listing succeeds instead of
    // reporting a short buffer.
    ASSERT_EQ(NURVO_OK, List(8, found, descs));
    // /dev/Orb0 is one card, /dev/Orb1 and /dev/Orb2 together the second,
    // /dev/Orb3 the third, /dev/Orb4 the demodulator card, then the two
    // modulator cards and the SDI matrix card.
    ASSERT_EQ(7, found);

    const KyDeviceDesc& single = descs[0];
    EXPECT_EQ(0, single.m_Category);
    EXPECT_EQ(4702144000017LL, single.m_Serial);
    EXPECT_EQ(2144, single.m_TypeNumber);
    EXPECT_EQ(3, single.m_PciBusNumber);
    EXPECT_EQ(0, single.m_SlotNumber);
    EXPECT_EQ(0xD860, single.m_DeviceId);
    EXPECT_EQ(0x1A0E, single.m_VendorId);
    EXPECT_EQ(0x1A0E, single.m_SubVendorId);
    EXPECT_EQ(0x0860, single.m_SubSystemId);
    EXPECT_EQ(6, single.m_FirmwareVersion);
    EXPECT_EQ(4, single.m_NumPorts);
    EXPECT_EQ(4, single.m_NumPorts2);
    // Every port can do both: their IODIR decides (two inputs, two outputs).
    EXPECT_EQ(2, single.m_NumInputs);
    EXPECT_EQ(2, single.m_NumOutputs);

    // Two driver instances give one entry, and its port count covers the whole card.
    const KyDeviceDesc& multi = descs[1];
    EXPECT_EQ(4702178000025LL, multi.m_Serial);
    EXPECT_EQ(2178, multi.m_TypeNumber);
    EXPECT_EQ(4, multi.m_PciBusNumber);
    EXPECT_EQ(4, multi.m_NumPorts);
    EXPECT_EQ(3, multi.m_FirmwareVersion);
    EXPECT_EQ(1, multi.m_FirmwareVariant);

    const KyDeviceDesc& io = descs[2];
    EXPECT_EQ(4702195000039LL, io.m_Serial);
    EXPECT_EQ(2195, io.m_TypeNumber);
    EXPECT_EQ(5, io.m_PciBusNumber);
    EXPECT_EQ(9, io.m_NumPorts);
    EXPECT_EQ(2126, descs[3].m_TypeNumber);
    EXPECT_EQ(3, descs[3].m_NumInputs);
    EXPECT_EQ(112, descs[4].m_TypeNumber);
    EXPECT_EQ(111, descs[5].m_TypeNumber);
}

TEST_F(OrbDeviceTest, ListingCountsWhatDoesNotFit)
{
    int found = -1;
    std::vector<KyDeviceDesc> descs;
    // The array has room for one of seven cards: the first is filled in, and found still gives the
    // total.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, List(1, found, descs));
    EXPECT_EQ(7, found);
    EXPECT_EQ(4702144000017LL, descs[0].m_Serial);

    // Without an array the devices are only counted.
    int typeCount = -1;
    // Counting with room 0 and no array ends in NURVO_E_BUF_TOO_SMALL too, so the error has to be
    // expected by a caller who only wants the number.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL,
              OrbDevice::DeviceScan(Utility::SCAN_ALL, 0, 0, found, nullptr, nullptr, -1, -1, -1,
                                    -1, typeCount, -1, false));
    EXPECT_EQ(7, found);
}

TEST_F(OrbDeviceTest, TheTwoInstanceCardIsOneDeviceOverBothInstances)
{
    ASSERT_EQ(NURVO_OK, Find(Utility::SCAN_SERIAL, -1, -1, -1, -1, 4702178000025LL));
    ASSERT_NE(nullptr, m_pDevice);
    EXPECT_EQ(2, m_pDevice->NumSubDevices());
    EXPECT_NE(nullptr, dynamic_cast<OrbMultiHal*>(m_pDevice->GetKyHal()));
    EXPECT_EQ(4, m_pDevice->NumPorts());
    // Port 4 lives on the second instance.
    int value = -1;
    // Port arguments are zero-based, so index 3 is port 4. The call goes to the device as a whole,
    // which has to route it to the right instance.
    EXPECT_EQ(NURVO_OK, m_pDevice->GetIoConfig(3, GROUP_IODIR, value));
    EXPECT_EQ(25, value);
}

TEST_F(OrbDeviceTest, TargetedScansFindOneCard)
{
    struct Case
    {
        const char* m_Name;
        Utility::EScanType m_Type;
        int m_Bus, m_Slot, m_TypeNumber, m_Index;
        long long m_Serial;
        NURVO_RESULT m_Result;
        long long m_Found;   // serial of the card handed out, -1 none
    };
    // Each row sets the criteria of its scan type and leaves the rest at -1. The card on bus 4 is
    // the one made of two instances, and it is found by bus and slot like a plain one. An IP
    // address scan is no bad argument for this family; it just matches nothing.
    const Case cases[] = {
        {"serial", Utility::SCAN_SERIAL, -1, -1, -1, -1, 4702144000017LL, NURVO_OK,
         4702144000017LL},
        {"unknown serial", Utility::SCAN_SERIAL, -1, -1, -1, -1, 42, NURVO_E_NO_SUCH_DEVICE, -1},
        {"bus and slot", Utility::SCAN_SLOT, 4, 0, -1, -1, -1, NURVO_OK, 4702178000025LL},
        {"other slot", Utility::SCAN_SLOT, 4, 1, -1, -1, -1, NURVO_E_NO_SUCH_DEVICE, -1},
        {"type", Utility::SCAN_TYPE_INDEX, -1, -1, 2178, 0, -1, NURVO_OK, 4702178000025LL},
        {"type, index past the cards", Utility::SCAN_TYPE_INDEX, -1, -1, 2178, 1, -1,
         NURVO_E_NO_SUCH_DEVICE, -1},
        {"IP address", Utility::SCAN_IPV4, -1, -1, -1, -1, -1, NURVO_E_NO_SUCH_DEVICE, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        EXPECT_EQ(c.m_Result,
                  Find(c.m_Type, c.m_Bus, c.m_Slot, c.m_TypeNumber, c.m_Index, c.m_Serial));
        // Reading the serial through m_pDevice also covers the failing rows, where the pointer
        // must have stayed null and -1 is compared.
        EXPECT_EQ(c.m_Found, m_pDevice == nullptr ? -1LL : m_pDevice->Serial());
        if (m_pDevice != nullptr)
            m_pDevice->Release();
        // Cleared so that the next row does not take this released device for its own result.
        m_pDevice = nullptr;
    }
}

TEST_F(OrbDeviceTest, TypeIndexCountsTheCardsOfTheTypeInInstanceOrder)
{
    // Serials 11 and 33 share type 2100, with a 2200 card between them. Index 1 skips the other
    // type and gives 33, and the type count is 2, not 3.
    WriteCards(OneCard("", 2100, 11) + OneCard("", 2200, 22) + OneCard("", 2100, 33));
    EXPECT_EQ(NURVO_OK, Find(Utility::SCAN_TYPE_INDEX, -1, -1, 2100, 1, -1));
    ASSERT_NE(nullptr, m_pDevice);
    EXPECT_EQ(33, m_pDevice->Serial());
    EXPECT_EQ(2, m_TypeCount);
}

TEST_F(OrbDeviceTest, DriverVersions)
{
    struct Case
    {
        int m_Major, m_Minor, m_Micro;
        NURVO_RESULT m_Result;
    };
    // The oldest version accepted is 4.20.1, and the parts are compared from the left. So 4.19.9
    // is refused although its micro is larger, and 5.0.0 passes although its minor is smaller than
    // 20.
    const Case cases[] = {
        {3, 99, 99, NURVO_E_DRIVER_INCOMP}, {4, 19, 9, NURVO_E_DRIVER_INCOMP},
        {4, 20, 0, NURVO_E_DRIVER_INCOMP},  {4, 20, 1, NURVO_OK},
        {4, 21, 0, NURVO_OK},               {5, 0, 0, NURVO_OK},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.m_Result, OrbDevice::CheckDrvVersion(c.m_Major, c.m_Minor, c.m_Micro, 0))
            << c.m_Major << "." << c.m_Minor << "." << c.m_Micro;

    int major = -1, minor = -1, micro = -1, build = -1;
    // This version comes from the driver of the default card set; OneCard describes a driver with
    // build 1 instead.
    ASSERT_EQ(NURVO_OK, OrbDevice::GetDrvVersion(major, minor, micro, build));
    EXPECT_EQ(4, major);
    EXPECT_EQ(28, minor);
    EXPECT_EQ(0, micro);
    EXPECT_EQ(170, build);
    EXPECT_EQ(50, OrbDevice::MaxDevicesSupported());
}

TEST_F(OrbDeviceTest, AnOldDriverIsRefusedUnlessTheCheckIsSkipped)
{
    // Swaps the eight characters of the version text for one of the same length. 4.20.0 lies just
    // below the accepted 4.20.1, and the build number 9 does not help it.
    WriteCards(OneCard("").replace(OneCard("").find("4.28.0.1"), 8, "4.20.0.9"));
    int found = -1;
    std::vector<KyDeviceDesc> descs;
    EXPECT_EQ(NURVO_E_DRIVER_INCOMP, List(2, found, descs));
    EXPECT_EQ(NURVO_E_DRIVER_INCOMP, Find(Utility::SCAN_SERIAL, -1, -1, -1, -1, 1000));
    // With the check skipped, the same card is listed and found, so the refusals above were due to
    // the version alone.
    EXPECT_EQ(NURVO_OK, List(2, found, descs, true));
    EXPECT_EQ(1, found);
    EXPECT_EQ(NURVO_OK, Find(Utility::SCAN_SERIAL, -1, -1, -1, -1, 1000, true));
}

TEST_F(OrbDeviceTest, TheLegacyDriverOnlyTellsItsVersion)
{
    // The version can still be read from such a driver, but the listing behaves as if there were
    // no card.
    WriteCards(OneCard("driver-files = legacy\n"));
    int major = -1, minor = -1, micro = -1, build = -1;
    ASSERT_EQ(NURVO_OK, OrbDevice::GetDrvVersion(major, minor, micro, build));
    EXPECT_EQ(4, major);
    EXPECT_EQ(28, minor);
    int found = -1;
    std::vector<KyDeviceDesc> descs;
    EXPECT_EQ(NURVO_E_NO_DEVICE, List(2, found, descs));
    EXPECT_EQ(0, found);
}

TEST_F(OrbDeviceTest, WithoutTheDriverNothingIsFound)
{
    // The only card belongs to another family, so no classic driver is present. Its serial 5 is
    // still searched for below, to show that the classic scan does not pick up other families.
    WriteCards("[card]\nname = u\nfamily = yul\ntype-number = 245\nserial = 5\n"
               "usb-ids = 1 2\n[port 1]\ncaps = INPUT ASI\n");
    int found = -1;
    std::vector<KyDeviceDesc> descs;
    // A listing answers NURVO_E_NO_DEVICE while the search for a serial answers
    // NURVO_E_NO_SUCH_DEVICE, so callers can tell the two apart.
    EXPECT_EQ(NURVO_E_NO_DEVICE, List(2, found, descs));
    EXPECT_EQ(NURVO_E_NO_SUCH_DEVICE, Find(Utility::SCAN_SERIAL, -1, -1, -1, -1, 5));
    int major = -1, minor = -1, micro = -1, build = -1;
    EXPECT_EQ(NURVO_E_NO_DEVICE, OrbDevice::GetDrvVersion(major, minor, micro, build));
    EXPECT_EQ(NURVO_E_NO_DEVICE, OrbDevice::GetNwDrvVersion(major, minor, micro, build));
}

TEST_F(OrbDeviceTest, AMissingInstanceMakesAPartialDevice)
{
    // Removes the second instance of the two-instance card. The card must still be listed under
    // its serial, and the total stays seven.
    WriteCards(DefaultWith("instances = 2\n", "instances = 2\nabsent-instances = 1\n"));
    int found = -1;
    std::vector<KyDeviceDesc> descs;
    ASSERT_EQ(NURVO_OK, List(8, found, descs));
    ASSERT_EQ(7, found);
    EXPECT_EQ(4702178000025LL, descs[1].m_Serial);

    ASSERT_EQ(NURVO_OK, Find(Utility::SCAN_SERIAL, -1, -1, -1, -1, 4702178000025LL));
    ASSERT_NE(nullptr, m_pDevice);
    // The scan itself returns plain NURVO_OK; that an instance is absent shows in the result of
    // Init. NURVO_OK_PARTIAL_DEV is not NURVO_OK, so comparing with NURVO_OK alone would take this
    // usable device for a failure.
    EXPECT_EQ(NURVO_OK_PARTIAL_DEV, m_pDevice->Init());
    IDevice* clone = nullptr;
    // Cloning reports the partial state as well and still hands out a clone, which has to be
    // released.
    EXPECT_EQ(NURVO_OK_PARTIAL_DEV, m_pDevice->Clone(clone, false));
    ASSERT_NE(nullptr, clone);
    EXPECT_EQ(m_pDevice->Serial(), clone->Serial());
    clone->Release();
}

//-----------------------------------------------------------------------------
// Identity, clocks

TEST_F(OrbDeviceTest, IdentityAndLocation)
{
    // These lines feed the checks below: info-word-36 comes back as the firmware package version,
    // identity-word as the hardware revision, and info-words as the PCIe link values.
    WriteCards(OneCard("firmware-version = 7\nfirmware-variant = 2\nsub-type = 3\n"
                       "pci-ids = 0xD870 0x1A0E 0x1B00 0x0870\npci-location = 9 4\n"
                       "identity-word = 300\ninfo-word-36 = 12\ninfo-words = 1 2 3 4\n"));
    ASSERT_EQ(NURVO_OK, Find(Utility::SCAN_SERIAL, -1, -1, -1, -1, 1000));
    ASSERT_NE(nullptr, m_pDevice);
    EXPECT_EQ(0, m_pDevice->Category());
    EXPECT_EQ(0xD870, m_pDevice->DeviceId());
    EXPECT_EQ(7, m_pDevice->FirmwareVersion());
    EXPECT_EQ(2, m_pDevice->FirmwareVariant());
    EXPECT_EQ(3, m_pDevice->SubType());
    EXPECT_EQ(12, m_pDevice->FwPackageVersion());
    EXPECT_EQ(1, m_pDevice->NumSubDevices());

    OrbDeviceLocationInfo location;
    ASSERT_EQ(NURVO_OK, m_pDevice->GetOrbDeviceLocationInfo(location));
    EXPECT_EQ(0xD870, location.m_DeviceId);
    EXPECT_EQ(0x1A0E, location.m_VendorId);
    EXPECT_EQ(0x1B00, location.m_SubVendorId);
    EXPECT_EQ(0x0870, location.m_SubSystemId);
    EXPECT_EQ(9, location.m_BusNumber);
    EXPECT_EQ(4, location.m_SlotNumber);

    KyDeviceDesc desc;
    ASSERT_EQ(NURVO_OK, m_pDevice->GetDescriptor(desc));
    EXPECT_EQ(300, desc.m_HwRevision);
    EXPECT_EQ(3, desc.m_SubType);
    // The card gives four info words, so the last two link values must be 0.
    const int link[6] = {1, 2, 3, 4, 0, 0};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(link[i], desc.m_PcieLink[i]) << i;
    // Port 1 is capable of input and output, but its IODIR is INPUT. It therefore counts as one
    // input and no output.
    EXPECT_EQ(1, desc.m_NumInputs);
    EXPECT_EQ(0, desc.m_NumOutputs);
}

TEST_F(OrbDeviceTest, ReferenceClockCounterFollowsItsProperties)
{
    struct Case
    {
        const char* m_Properties;
        NURVO_RESULT m_Result32;
        NURVO_RESULT m_Result64;
    };
    // The second and third columns are the expected results of the 32-bit and the 64-bit counter.
    // The 64-bit one needs a stated width from 33 to 64: 32 and 65 are refused, and so is a card
    // that names no width.
    const Case cases[] = {
        {"", NURVO_E_NOT_SUPPORTED, NURVO_E_NOT_SUPPORTED},
        {"property = REF_CLK_SUPPORTS_CNT 1\n", NURVO_OK, NURVO_E_NOT_SUPPORTED},
        {"property = REF_CLK_SUPPORTS_CNT 1\nproperty = REF_CLK_WIDTH 32\n", NURVO_OK,
         NURVO_E_NOT_SUPPORTED},
        {"property = REF_CLK_SUPPORTS_CNT 1\nproperty = REF_CLK_WIDTH 33\n", NURVO_OK, NURVO_OK},
        {"property = REF_CLK_SUPPORTS_CNT 1\nproperty = REF_CLK_WIDTH 64\n", NURVO_OK, NURVO_OK},
        {"property = REF_CLK_SUPPORTS_CNT 1\nproperty = REF_CLK_WIDTH 65\n", NURVO_OK,
         NURVO_E_NOT_SUPPORTED},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Properties);
        RewriteCards(OneCard(c.m_Properties));
        ASSERT_EQ(NURVO_OK, Find(Utility::SCAN_SERIAL, -1, -1, -1, -1, 1000));
        ASSERT_NE(nullptr, m_pDevice);
        int count32 = 0;
        unsigned long long count64 = 0;
        const NURVO_RESULT result32 = m_pDevice->GetRefClkCnt(count32);
        // A success code other than NURVO_OK is replaced by 0 before the comparison, while
        // failures are compared as they are.
        EXPECT_EQ(c.m_Result32, result32 == NURVO_OK || NurvoFailed(result32) ? result32 : 0);
        // Where there is no counter, the address of its register must be refused too.
        if (c.m_Result32 != NURVO_OK)
        {
            char* address = nullptr;
            EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pDevice->GetRefClkReg(address));
        }
        const NURVO_RESULT result64 = m_pDevice->GetRefClkCnt(count64);
        // Only whether the call is supported is compared here; the exact result of a supported
        // 64-bit read is left open.
        EXPECT_EQ(c.m_Result64 == NURVO_E_NOT_SUPPORTED, result64 == NURVO_E_NOT_SUPPORTED);
        m_pDevice->Release();
        m_pDevice = nullptr;
    }
}

TEST_F(OrbDeviceTest, GenlockStateAndTheClocksOfOtherCards)
{
    OpenRecording();
    KyGenlockState state;
    // These fields are preset because the layer delivers just the lock state and the standard. The
    // device must reset the others, to -1 for the second standard and to 0 for the value and the
    // time, instead of leaving stale numbers.
    state.m_VidStd2 = 7;
    state.m_Value = 9;
    state.m_TimeOfDay.m_Seconds = 5;
    ASSERT_EQ(NURVO_OK, m_pDevice->GetGenlockState(state));
    EXPECT_EQ(3, state.m_LockState);
    EXPECT_EQ(40, state.m_VidStd);
    EXPECT_EQ(-1, state.m_VidStd2);
    EXPECT_EQ(0, state.m_Value);
    EXPECT_EQ(0u, state.m_TimeOfDay.m_Seconds);

    // Time of day and transmit clocks belong to the block-based cards.
    KyTimeOfDay time;
    KyTimeOfDayState todState;
    double offset = 0;
    std::vector<KyTxClockProperties> clocks;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pDevice->GetTimeOfDay(time));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pDevice->GetTimeOfDayState(todState));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pDevice->GetTxClockOffset(0, offset));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pDevice->SetTxClockOffset(0, 1.0));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pDevice->GetTxClockProperties(clocks));
}

TEST_F(OrbDeviceTest, VcxoRangeIsLimitedByTheGenlockArchitecture)
{
    struct Case
    {
        int m_Architecture;
        int m_Range;
        NURVO_RESULT m_Result;
    };
    // Architecture 1 allows up to 1000, architecture 2 up to 4093 and architecture 4 up to 1023;
    // the rows test each limit and the value after it. Architecture 3 takes even 100000, but a
    // negative range is still refused.
    const Case cases[] = {
        {1, 1000, NURVO_OK}, {1, 1001, NURVO_E_INVALID_ARG}, {2, 4093, NURVO_OK},
        {2, 4094, NURVO_E_INVALID_ARG}, {4, 1023, NURVO_OK}, {4, 1024, NURVO_E_INVALID_ARG},
        {3, 1001, NURVO_OK}, {3, 100000, NURVO_OK}, {3, -1, NURVO_E_INVALID_ARG},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.m_Architecture) + " " + std::to_string(c.m_Range));
        RewriteCards(OneCard("property = GENLOCK_ARCH " + std::to_string(c.m_Architecture) + "\n"));
        OpenRecording();
        EXPECT_EQ(c.m_Result, m_pDevice->SetVcxoState(true, c.m_Range));
        // An accepted range must reach the layer exactly once, together with the architecture read
        // from the card's property. A refused one must not reach it at all, so the expected list
        // stays empty.
        std::vector<std::vector<int>> calls;
        if (c.m_Result == NURVO_OK)
            calls.push_back({1, c.m_Range, c.m_Architecture});
        EXPECT_EQ(calls, m_pHal->m_VcxoCalls);
        m_pDevice->Release();
        m_pDevice = nullptr;
    }

    // Without the architecture nothing is set.
    RewriteCards(OneCard(""));
    OpenRecording();
    // A card without GENLOCK_ARCH gives NURVO_E_NOT_FOUND, since the limit for the range cannot be
    // chosen.
    EXPECT_EQ(NURVO_E_NOT_FOUND, m_pDevice->SetVcxoState(true, 5));
    EXPECT_TRUE(m_pHal->m_VcxoCalls.empty());
}

//-----------------------------------------------------------------------------
// Memory test

TEST_F(OrbDeviceTest, MemoryTestStopTriesOncePerHundredMilliseconds)
{
    struct Case
    {
        int m_Timeout;
        std::vector<std::string> m_Log;
    };
    const std::vector<std::string> once = {"wait 100", "stop"};
    const std::vector<std::string> twice = {"wait 100", "stop", "wait 100", "stop"};
    // The number of tries is the timeout divided by 100 and rounded down, but at least one: 199
    // gives one, 250 and 299 give two, and 0 and -1 still give one. A try waits for 100 and then
    // requests the stop.
    const Case cases[] = {{-1, once}, {0, once}, {199, once}, {250, twice}, {299, twice}};
    OpenRecording();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Timeout);
        m_pHal->m_Log.clear();
        EXPECT_EQ(NURVO_E_TIMEOUT, m_pDevice->MemTestStop(c.m_Timeout));
        EXPECT_EQ(c.m_Log, m_pHal->m_Log);
    }
    m_pHal->m_Log.clear();
    // -1 is accepted above, but anything lower is refused before the layer is touched.
    EXPECT_EQ(NURVO_E_INVALID_ARG, m_pDevice->MemTestStop(-2));
    EXPECT_TRUE(m_pHal->m_Log.empty());

    // A test that is done ends the stop at once.
    m_pHal->m_WaitResult = NURVO_OK;
    // 1000 would allow ten tries, yet the first wait already succeeds, so no stop is sent and no
    // second wait follows.
    EXPECT_EQ(NURVO_OK, m_pDevice->MemTestStop(1000));
    EXPECT_EQ((std::vector<std::string>{"wait 100"}), m_pHal->m_Log);

    m_pHal->m_Log.clear();
    // Executing starts the test and then waits once with the full timeout, without cutting it into
    // steps of 100.
    EXPECT_EQ(NURVO_OK, m_pDevice->MemTestExecute(300));
    EXPECT_EQ((std::vector<std::string>{"start", "wait 300"}), m_pHal->m_Log);
}

//-----------------------------------------------------------------------------
// Failsafe

TEST_F(OrbDeviceTest, FailsafeNeedsTheCapabilityAndItsConfiguration)
{
    // /dev/Orb0: port 4 (index 3) has failsafe, configured off.
    OpenRecording();
    bool enable = false;
    int timeout = -1;
    bool alive = false;
    // Port index 0 lacks the capability, so all four calls are refused as not supported, whatever
    // the configuration says.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pDevice->GetFailsafeConfig(0, enable, timeout));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pDevice->SetFailsafeConfig(0, true, 10));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pDevice->SetFailsafeAlive(0));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pDevice->GetFailsafeAlive(0, alive));
    // Port index 3 has the capability but is configured off, which is a different error. Callers
    // can thus tell a port that lacks failsafe from one where it merely has to be switched on.
    EXPECT_EQ(NURVO_E_CONFIG, m_pDevice->GetFailsafeConfig(3, enable, timeout));
    EXPECT_EQ(NURVO_E_CONFIG, m_pDevice->SetFailsafeConfig(3, true, 10));
    EXPECT_TRUE(m_pHal->m_Log.empty());
    // Alive does not need the configuration.
    EXPECT_EQ(NURVO_OK, m_pDevice->SetFailsafeAlive(3));
    EXPECT_EQ(NURVO_OK, m_pDevice->GetFailsafeAlive(3, alive));
    EXPECT_TRUE(alive);

    KyIoConfig config;
    // The configuration counts ports from 1, while the device's methods take an index from 0: port
    // 4 here is index 3 in the calls below.
    config.m_Port = 4;
    config.m_Group = GROUP_FAILSAFE;
    config.m_Value = TRUE_VALUE;
    ASSERT_EQ(NURVO_OK, m_pDevice->SetIoConfig(&config, 1));
    EXPECT_EQ(NURVO_OK, m_pDevice->SetFailsafeConfig(3, true, 40));
    EXPECT_EQ(NURVO_OK, m_pDevice->GetFailsafeConfig(3, enable, timeout));
    EXPECT_TRUE(enable);
    EXPECT_EQ(40, timeout);
    // The log covers the whole test. "info 3" appears twice because GetFailsafeAlive and
    // GetFailsafeConfig both use the same layer request, and the refused calls from before have
    // left no trace.
    EXPECT_EQ((std::vector<std::string>{"alive 3", "info 3", "failsafe 3 1 40", "info 3"}),
              m_pHal->m_Log);
}

//-----------------------------------------------------------------------------
// Video-standard detection

TEST(OrbDeviceDetection, FourKPicturesFromOneLink)
{
    struct Case
    {
        int m_VidStd;
        unsigned m_Payload;
        int m_Picture, m_LinkStd, m_LinkNr;
    };
    // The last three columns are the picture standard, the link standard and the link number; -1
    // for the link means the entry stays as detected. For a quad link the two top bits of the
    // payload plus one give the link: 0xC0000097 has 3 there, so it is link 4. The picture
    // standard is then six below the detected one, as in 56 to 50, and 74 becomes 66 on the 6G
    // link.
    const Case cases[] = {
        {50, 0, 50, 3, 1},                  // 2160p50 over 12G
        {54, 0x1234, 54, 3, 1},
        {56, 0x00000097, 50, 0, 1},         // 1080p50 level A, link 1 of a quad link
        {56, 0xC0000097, 50, 0, 4},         // the fourth link
        {58, 0x40000097, 52, 0, 2},
        {60, 0x80000097, 54, 0, 3},
        {57, 0x00000098, 51, 0, 1},         // level B
        {61, 0x40000098, 55, 0, 2},
        {56, 0x00000098, 56, -1, -1},       // payload of the other level: unchanged
        {57, 0x00000097, 57, -1, -1},
        {62, 0, 62, 2, 1},                  // 2160p23.98 over 6G
        {66, 0, 66, 2, 1},
        {74, 0x000000C0, 66, 2, 1},         // 1080p30 on a 6G link: 2160p30
        {74, 0x00000097, 74, -1, -1},
        {40, 0, 40, -1, -1},
        {-1, 0, -1, -1, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.m_VidStd) + " " + std::to_string(c.m_Payload));
        KyDetVidStd detected;
        detected.m_VidStd.m_VidStd = c.m_VidStd;
        // Where the standard is to be replaced, the variant starts at 1. The check below for 0
        // then proves that the adjustment cleared it.
        detected.m_VidStd.m_Variant = c.m_Picture == c.m_VidStd ? 0 : 1;
        detected.m_Vpid = static_cast<int>(c.m_Payload);
        OrbDevice::AdjustDetected4k(detected);
        EXPECT_EQ(c.m_Picture, detected.m_VidStd.m_VidStd);
        EXPECT_EQ(c.m_LinkStd, detected.m_LinkStd);
        EXPECT_EQ(c.m_LinkNr, detected.m_LinkNr);
        if (c.m_LinkStd != -1)
        {
            EXPECT_EQ(0, detected.m_VidStd.m_Variant);
        }
    }
}

TEST(OrbDeviceDetection, LinkStandardOfADetectedStandard)
{
    struct Case
    {
        int m_VidStd;
        unsigned m_Payload;
        int m_LinkStd;
    };
    // A payload other than 0 decides by its low byte: 0x97 gives 0, 0x98 gives 1, 0xC0 gives 2 and
    // 0xCE gives 3, whatever the higher bytes hold. With payload 0 the standard decides, as in 50
    // giving 3 and 62 giving 2.
    const Case cases[] = {
        {56, 0x4098, 1}, {56, 0xC098, 1}, {56, 0x0F0C098, 1}, {56, 0xC097, 0}, {56, 0xC0C0, 2},
        {56, 0xC0CE, 3}, {56, 0x1234, -1}, {50, 0, 3}, {52, 0, 3}, {54, 0, 3}, {62, 0, 2},
        {66, 0, 2},      {67, 0, -1},     {50, 0x1234, -1},
    };
    // An unknown payload gives -1 even for standard 50, which would give 3 with payload 0.
    // AdjustDetected4k differs there: its table expects link standard 3 for 54 with payload
    // 0x1234.
    for (const Case& c : cases)
        EXPECT_EQ(c.m_LinkStd, OrbDevice::DetectedLinkStd(c.m_VidStd, c.m_Payload))
            << c.m_VidStd << " " << std::hex << c.m_Payload;
}

TEST_F(OrbDeviceTest, DetectionNeedsAMatrixOrReceiverPort)
{
    // OneCard ends with port 1, which has no SDI capability, so the appended sections become
    // indexes 1 to 3 with SDIRX, MATRIX and MATRIX2.
    RewriteCards(OneCard("") + "[port 2]\ncaps = INPUT SDI SDIRX\n[port 3]\ncaps = INPUT SDI MATRIX\n"
                 + "[port 4]\ncaps = INPUT SDI MATRIX2\n");
    OpenRecording();
    KyDetVidStd detected;
    int value = 0, subValue = 0;
    struct Case
    {
        int m_Port;
        bool m_VidStd;      // DetectVidStd serves the port
        bool m_IoStd;       // DetectIoStd serves the port
    };
    // The receiver port serves only DetectVidStd and the MATRIX port only DetectIoStd, while the
    // MATRIX2 port serves both.
    const Case cases[] = {{0, false, false}, {1, true, false}, {2, false, true}, {3, true, true}};
    m_pHal->m_Detected.m_VidStd.m_VidStd = 56;
    // The low byte 0x97 marks standard 56 as part of a quad link, and the top bits 01 make it link
    // 2. The cast is needed because m_Vpid is an int.
    m_pHal->m_Detected.m_Vpid = static_cast<int>(0x4000C097u);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Port);
        m_pHal->m_Log.clear();
        const NURVO_RESULT vidResult = m_pDevice->DetectVidStd(c.m_Port, detected);
        EXPECT_EQ(c.m_VidStd ? NURVO_OK : NURVO_E_NOT_SUPPORTED, vidResult);
        if (c.m_VidStd)
        {
            // Link 2 of a quad link carrying 2160p50.
            EXPECT_EQ(50, detected.m_VidStd.m_VidStd);
            EXPECT_EQ(0, detected.m_LinkStd);
            EXPECT_EQ(2, detected.m_LinkNr);
            // The payload is passed on unchanged, although the standard derived from it has been
            // replaced.
            EXPECT_EQ(static_cast<int>(0x4000C097u), detected.m_Vpid);
        }
        const NURVO_RESULT ioResult = m_pDevice->DetectIoStd(c.m_Port, value, subValue);
        if (c.m_IoStd)
        {
            KyVideoStandard standard;
            // The expected pair is converted from 56 as the layer reports it, not from the 50 that
            // DetectVidStd makes of it.
            standard.m_VidStd = 56;
            int expectedValue = -1, expectedSubValue = -1;
            EXPECT_EQ(NurvoVidStd2IoStd(standard, 0, expectedValue, expectedSubValue), ioResult);
            EXPECT_EQ(expectedValue, value);
            EXPECT_EQ(expectedSubValue, subValue);
        }
        else
            EXPECT_EQ(NURVO_E_NOT_SUPPORTED, ioResult);
        // The two flags add up to the number of layer requests expected: 0 for index 0, 2 for
        // index 3. A refused call must therefore be turned down before it reaches the card.
        EXPECT_EQ(static_cast<size_t>(c.m_VidStd) + static_cast<size_t>(c.m_IoStd),
                  m_pHal->m_Log.size());
    }

    // A detection that fails: nothing detected for DetectVidStd, the failure
    // for DetectIoStd.
    m_pHal->m_Detected.m_VidStd.m_VidStd = -1;
    // Preset to show that a failed detection clears the old payloads to 0 instead of leaving them
    // beside a standard of -1.
    detected.m_Vpid = 5;
    detected.m_Vpid2 = 6;
    // The layer's failure is not passed on here: the call succeeds, and the standard of -1 says
    // that nothing was detected. DetectIoStd below returns the failure itself.
    EXPECT_EQ(NURVO_OK, m_pDevice->DetectVidStd(3, detected));
    EXPECT_EQ(-1, detected.m_VidStd.m_VidStd);
    EXPECT_EQ(-1, detected.m_LinkStd);
    EXPECT_EQ(-1, detected.m_LinkNr);
    EXPECT_EQ(0, detected.m_Vpid);
    EXPECT_EQ(0, detected.m_Vpid2);
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pDevice->DetectIoStd(3, value, subValue));
}

//-----------------------------------------------------------------------------
// VPD formatting

// The image that formatting writes for a card behind the bridge maker's
// bridge, byte by byte as the bridge reads it.
std::vector<uint8_t> BridgeImage(uint16_t deviceId, uint8_t dmaPrioByte, size_t size)
{
    // Starts as zeros, so the bytes that no put call covers are expected to be 0 in the formatted
    // image.
    std::vector<uint8_t> image(size, 0);
    // Copies without a bounds check, so offset plus length must stay within the image; the fixed
    // part needs at least 512 bytes.
    auto put = [&image](size_t at, std::vector<uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
    };
    // The ids are written high byte first: device 0x9054 gives 0x90 0x54, followed by the vendor
    // id 0x10B5.
    put(0, {static_cast<uint8_t>(deviceId >> 8), static_cast<uint8_t>(deviceId), 0x10, 0xB5});
    put(4, {0x04, 0x80, 0x00, 0x00, 0x1A, 0x10, 0x01, 0x00});
    // 0x0FFF is the PLX_REGS_ADDR_MASK that BridgeCard sets. Inverted over 32 bits it is
    // 0xFFFFF000, written high byte first.
    put(20, {0xFF, 0xFF, 0xF0, 0x00});      // NOT 0x0FFF masked with 0xFFF0
    put(26, {0x00, 0x01, 0x02, dmaPrioByte});
    put(33, {0x7F, 0x05, 0x00});
    put(44, {0x43, 0x43, 0x01, 0x43});
    put(68, {0x08, 0x60, 0x1A, 0x0E});      // subsystem id, subsystem vendor id
    put(80, {0x03, 0x43, 0x00, 0x00});
    put(86, {0x4C, 0x06});
    size_t start = 88;
    // This bridge has a longer block, so the resources begin at 99 instead of 88.
    if (deviceId == 0x9056)
    {
        put(93, {0x02, 0x48, 0x01});
        start = 99;
    }
    // An empty identifier string (0x82) and the read-only resource (0x90), each with a three-byte
    // header whose length is stored low byte first. The length 250 - start makes the resource end
    // right before 256: for 88 it is 162, and 88 + 6 + 162 = 256.
    put(start, {0x82, 0x00, 0x00, 0x90, static_cast<uint8_t>(250 - start), 0x00});
    // The read-write resource has length 0x00FC, which is 252. From 256 its header and data reach
    // 510, so the end tag falls on byte 511.
    put(256, {0x91, 0xFC, 0x00});
    image[511] = 0x78;
    if (size > 512)
    {
        // The second area opens with a small resource of six letters, followed by another
        // read-only resource. Its data starts at 522, and the length size - 523 leaves the last
        // byte for the end tag: for 1536 it is 1013, ending at 1534.
        put(512, {0x76, 'V', 'a', 'l', 'm', 'o', 'r', 0x90,
                  static_cast<uint8_t>((size - 523) & 0xFF), static_cast<uint8_t>((size - 523) >> 8)});
        image[size - 1] = 0x78;
    }
    return image;
}

// Describes a card whose store already holds PN and YA items, so that a test can see formatting
// remove them. The ids, the address mask and the DMA priority given here are the values
// BridgeImage expects in the block, and VPD_ID is the text that formatting puts into the
// identifier string.
std::string BridgeCard(uint16_t deviceId, int dmaPrio, int vpdSize)
{
    char ids[64];
    std::snprintf(ids, sizeof(ids), "pci-ids = 0x%04X 0x10B5 0x1A0E 0x0860\n", deviceId);
    return OneCard(std::string(ids) + "vpd-size = " + std::to_string(vpdSize)
                   + "\nvpd = PN OLD-PART\nvpd-rw = YA old text\n"
                   + "property = VPD_ID Bridge card\nproperty = PLX_REGS_ADDR_MASK 0x0FFF\n"
                   + "property = PLX_DMA_PRIO " + std::to_string(dmaPrio) + "\n");
}

TEST_F(OrbDeviceTest, FormattedImagesOfBridgeCardsAreByteExact)
{
    struct Case
    {
        uint16_t m_DeviceId;
        int m_DmaPrio;
        uint8_t m_DmaPrioByte;
        int m_VpdSize;
        bool m_Extended;
    };
    // Priority 0, 1 and 2 give the bytes 0x00, 0x08 and 0x10. The row with 7 shows that a value
    // outside these falls back to the byte of priority 1.
    const Case cases[] = {
        {0x9054, 0, 0x00, 512, false}, {0x9054, 1, 0x08, 512, false},
        {0x9054, 2, 0x10, 512, false}, {0x9054, 7, 0x08, 512, false},
        {0x9056, 1, 0x08, 512, false}, {0x9054, 1, 0x08, 1536, true},
        // Without the extended flag only the first 512 bytes are formatted.
        {0x9054, 1, 0x08, 1536, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.m_DeviceId) + " " + std::to_string(c.m_DmaPrio) + " "
                     + std::to_string(c.m_VpdSize));
        RewriteCards(BridgeCard(c.m_DeviceId, c.m_DmaPrio, c.m_VpdSize));
        ASSERT_EQ(NURVO_OK, Find(Utility::SCAN_SERIAL, -1, -1, -1, -1, 1000));
        ASSERT_NE(nullptr, m_pDevice);
        // Taken before formatting, as the reference for the part behind byte 511 that a format
        // without the extended flag must leave alone.
        std::vector<uint8_t> before = ReadVpdImage(c.m_VpdSize);
        ASSERT_EQ(NURVO_OK, m_pDevice->VpdFormat(-1, c.m_Extended, -1));

        std::vector<uint8_t> image = ReadVpdImage(c.m_VpdSize);
        const size_t formatted = c.m_Extended ? static_cast<size_t>(c.m_VpdSize) : 512;
        std::vector<uint8_t> expected = BridgeImage(c.m_DeviceId, c.m_DmaPrioByte, formatted);
        // The identification string went in last and moved the resources
        // behind it; the bridge block in front of them stays exact.
        const std::ptrdiff_t start = c.m_DeviceId == 0x9056 ? 99 : 88;
        EXPECT_EQ(std::vector<uint8_t>(expected.begin(), expected.begin() + start),
                  std::vector<uint8_t>(image.begin(), image.begin() + start));
        // Without the extended flag the area behind byte 511 stays as it was.
        const std::vector<uint8_t>& tail = c.m_Extended ? expected : before;
        // For a store of 512 bytes both ranges are empty. For an extended one this also shows that
        // inserting the identification string moves nothing in the second area.
        EXPECT_EQ(std::vector<uint8_t>(tail.begin() + 512, tail.end()),
                  std::vector<uint8_t>(image.begin() + 512, image.end()));
        char text[64];
        ASSERT_EQ(NURVO_OK, m_pDevice->VpdRead("VPDID", text));
        EXPECT_STREQ("Bridge card", text);
        // Formatting removed the old items; new ones read back one by one.
        int length = 64;
        EXPECT_TRUE(NurvoFailed(m_pDevice->VpdRead("PN", text, length)));
        length = 64;
        EXPECT_TRUE(NurvoFailed(m_pDevice->VpdRead("YA", text, length)));
        char part[] = "NEW-PART";
        // Writing new items proves that the formatted layout can be used, not just that its bytes
        // look right.
        ASSERT_EQ(NURVO_OK, m_pDevice->VpdWriteInRoSection("PN", part, false, -1));
        char note[] = "read-write text";
        ASSERT_EQ(NURVO_OK, m_pDevice->VpdWrite("YB", note));
        ASSERT_EQ(NURVO_OK, m_pDevice->VpdRead("PN", text));
        EXPECT_STREQ("NEW-PART", text);
        ASSERT_EQ(NURVO_OK, m_pDevice->VpdRead("YB", text));
        EXPECT_STREQ("read-write text", text);
        m_pDevice->Release();
        m_pDevice = nullptr;
    }
}

TEST_F(OrbDeviceTest, FormattedImageBeforeTheIdentificationString)
{
    // The raw image as formatting writes it, seen before the identification
    // string goes in.
    WriteCards(BridgeCard(0x9056, 2, 512));
    ASSERT_EQ(NURVO_OK, Find(Utility::SCAN_SERIAL, -1, -1, -1, -1, 1000));
    ASSERT_NE(nullptr, m_pDevice);
    // Collects the data of the first raw write, which carries the complete image before the
    // identification string is inserted.
    std::vector<uint8_t> written;
    // Installed after the scan, so it sees the requests of the format and not those that opened
    // the device. It just looks at them and returns false.
    EmuControl::SetRequestTap([&written](const EmuControl::Request& request, int&) {
        // Once an image is stored, later writes are skipped; otherwise the one with the
        // identification string could replace it.
        if (request.m_Code == ORB_IOCTL_VPD_CMD && written.empty())
        {
            // size header, command, start, length, data
            const uint8_t* in = static_cast<const uint8_t*>(request.m_pArgument);
            uint32_t command = 0, length = 0;
            // The fields are copied out because the argument is a plain byte buffer. After 8 bytes
            // of header come the command at 8, the start at 12 and the length at 16, so the data
            // begins at 20.
            std::memcpy(&command, in + 8, 4);
            std::memcpy(&length, in + 16, 4);
            if (command == ORB_VPD_CMD_WRITE_RAW)
                written.assign(in + 20, in + 20 + length);
        }
        return false;
    });
    const NURVO_RESULT result = m_pDevice->VpdFormat(-1, false, -1);
    // The tap refers to the local vector, so it is removed before the result is asserted. A
    // failing ASSERT leaves the function and would otherwise leave a tap that points to a dead
    // variable.
    EmuControl::SetRequestTap(nullptr);
    ASSERT_EQ(NURVO_OK, result);
    EXPECT_EQ(BridgeImage(0x9056, 0x10, 512), written);
}

TEST_F(OrbDeviceTest, FormattingChecksTypeAndSize)
{
    struct Case
    {
        int m_VpdSize;
        int m_TypeNumber;
        bool m_Extended;
        NURVO_RESULT m_Result;
    };
    // The card is of type 2100, so 2199 is refused, while -1 stands for no particular type. The
    // extended format needs 1536 bytes: 1535 and 1280 are refused as a format error.
    const Case cases[] = {
        {1536, 2199, false, NURVO_E_INVALID_ARG}, {1280, -1, true, NURVO_E_EEPROM_FORMAT},
        {1535, 2100, true, NURVO_E_EEPROM_FORMAT}, {1536, 2100, true, NURVO_OK},
        {512, 2100, false, NURVO_OK},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_VpdSize);
        RewriteCards(BridgeCard(0x9054, 1, c.m_VpdSize));
        ASSERT_EQ(NURVO_OK, Find(Utility::SCAN_SERIAL, -1, -1, -1, -1, 1000));
        ASSERT_NE(nullptr, m_pDevice);
        std::vector<uint8_t> before = ReadVpdImage(c.m_VpdSize);
        EXPECT_EQ(c.m_Result, m_pDevice->VpdFormat(c.m_TypeNumber, c.m_Extended, -1));
        if (c.m_Result != NURVO_OK)
        {
            // A refused format must leave the store as it was, so the checks have to come before
            // the first write.
            EXPECT_EQ(before, ReadVpdImage(c.m_VpdSize));
        }
        m_pDevice->Release();
        m_pDevice = nullptr;
    }
}

TEST_F(OrbDeviceTest, FormattingACardOfAnotherMakerKeepsTheBlockErased)
{
    // Unlike BridgeCard, this description gives no PCI ids, so no bridge block is to be written.
    WriteCards(OneCard("property = VPD_ID Plain card\n"));
    ASSERT_EQ(NURVO_OK, Find(Utility::SCAN_SERIAL, -1, -1, -1, -1, 1000));
    ASSERT_NE(nullptr, m_pDevice);
    ASSERT_EQ(NURVO_OK, m_pDevice->VpdFormat(-1, false, -1));
    std::vector<uint8_t> image = ReadVpdImage(512);
    // The 88 bytes are still reserved: they stay 0xFF, and the resources begin at the same offset
    // as behind a 0x9054 bridge.
    EXPECT_EQ(std::vector<uint8_t>(88, 0xFF), std::vector<uint8_t>(image.begin(), image.begin() + 88));
    EXPECT_EQ(0x82, image[88]);
    EXPECT_EQ(0x78, image[511]);
    char text[64];
    ASSERT_EQ(NURVO_OK, m_pDevice->VpdRead("VPDID", text));
    EXPECT_STREQ("Plain card", text);
}

TEST_F(OrbDeviceTest, VpdWhoseLengthsRunPastTheAreaGivesAnError)
{
    WriteCards(OneCard("property = VPD_ID Plain card\n"));
    ASSERT_EQ(NURVO_OK, Find(Utility::SCAN_SERIAL, -1, -1, -1, -1, 1000));
    ASSERT_NE(nullptr, m_pDevice);
    ASSERT_EQ(NURVO_OK, m_pDevice->VpdFormat(-1, false, -1));
    struct Case
    {
        const char* m_Name;
        size_t m_At;
        std::vector<uint8_t> m_Bytes;
        bool m_Broken;      // the resources themselves do not fit
    };
    // The identifier string starts at 88, so its length is at 89 and its ten characters at 91. The
    // read-only resource follows at 101, with its length at 102 and its first item at 104. Lengths
    // are stored low byte first: 0xF0 0x7F is 32752, far beyond the 512 bytes. The last row claims
    // 255 bytes for an item whose data starts at 107.
    const Case cases[] = {
        {"identifier string past the end", 89, {0xFF, 0xFF}, true},
        {"read-only resource past the end", 91 + 10 + 1, {0xF0, 0x7F}, true},
        // An item that runs past its resource ends the items.
        {"item past its resource", 91 + 10 + 3, {'P', 'N', 0xFF}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // Every round formats again, so the damage of the row before is gone and the offsets above
        // hold.
        ASSERT_EQ(NURVO_OK, m_pDevice->VpdFormat(-1, false, -1));
        std::vector<uint8_t> image = ReadVpdImage(512);
        std::copy(c.m_Bytes.begin(), c.m_Bytes.end(),
                  image.begin() + static_cast<std::ptrdiff_t>(c.m_At));
        // A raw write puts the bytes in as they are, which is how the wrong lengths get into the
        // store.
        ASSERT_EQ(NURVO_OK, m_pDevice->VpdWriteRaw(0, image.data(), 0, 512, -1));
        char text[64] = {};
        int length = 64;
        EXPECT_TRUE(NurvoFailed(m_pDevice->VpdRead("PN", text, length)));
        // A failed read must leave the length alone, so a caller can still rely on it as the size
        // of the buffer.
        EXPECT_EQ(64, length);
        // Where just an item is wrong, the resources themselves still fit, so a write is not
        // expected to fail and is not tried.
        if (c.m_Broken)
        {
            // Nothing is written into a store whose layout cannot be read.
            char data[] = "x";
            EXPECT_TRUE(NurvoFailed(m_pDevice->VpdWrite("YA", data)));
            EXPECT_EQ(image, ReadVpdImage(512));
        }
    }
}

} // namespace
