// Tests of the USB device family on the emulated USB driver: the scan,
// driver versions, identity, the family requests, detection and VPD
// formatting behind the controller's boot header.
#include "Device/YulDevice.h"
#include "Core/EmuControl.h"
#include "EmulationFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The listing test expects these two serials first and second, and the formatting tests use them
// to pick a device. UsbSerial belongs to a type 245 device and ModulatorSerial to a type 315
// device.
constexpr long long UsbSerial = 4700245000031LL;
constexpr long long ModulatorSerial = 4700315000042LL;

// A USB device with the given extra [card] lines and port lines.
std::string UsbCard(long long serial, int typeNumber, const std::string& extra = "",
                    const std::string& port = "caps = INPUT ASI\nio-config = IODIR INPUT\n")
{
    // The extra lines go in before "[port 1]", so they belong to the card section. The port text
    // comes last, so it can also open sections of its own, such as "[port 2]" or "[fault]". The
    // name is built from the serial, so cards with different serials get different names.
    return "[card]\nname = u" + std::to_string(serial) + "\nfamily = yul\ntype-number = "
           + std::to_string(typeNumber) + "\nserial = " + std::to_string(serial)
           + "\ndriver-version = 4.12.0.46\nusb-ids = 0x0101 0x1A0E\n" + extra + "[port 1]\n"
           + port;
}

// Swaps the first occurrence of a text in the default description. A text that is not there fails
// the test, and the description comes back unchanged.
std::string DefaultWith(const std::string& from, const std::string& to)
{
    std::string description = EmuControl::DefaultDescription();
    const size_t at = description.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    // Calling replace at npos would throw, so the failure recorded above stays the one that is
    // reported.
    if (at != std::string::npos)
        description.replace(at, from.size(), to);
    return description;
}

// Holds at most one open device for a test. Find stores the device in m_pDevice, and Drop or
// TearDown releases it. Find overwrites the pointer without releasing what it held, so a test that
// already has a device calls Drop before the next Find.
class YulDeviceTest : public EmulationFixture
{
protected:
    void TearDown() override
    {
        // The device goes first, while what the base fixture set up is still in place.
        if (m_pDevice != nullptr)
            m_pDevice->Release();
        EmulationFixture::TearDown();
    }

    NURVO_RESULT List(int room, int& found, std::vector<KyDeviceDesc>& descs)
    {
        // One element is kept even for a room of 0, so data() points at a real descriptor. The
        // scan is still told the room the caller asked for.
        descs.assign(static_cast<size_t>(room > 0 ? room : 1), KyDeviceDesc());
        int typeCount = -1;
        return YulDevice::DeviceScan(Utility::SCAN_ALL, 0, room, found, descs.data(), nullptr, -1,
                                     -1, typeCount, -1, false);
    }
    NURVO_RESULT Find(Utility::EScanType type, int typeNumber, int index, long long serial,
                      bool skipDriverCheck = false)
    {
        // Starts from -1, as m_TypeCount does, so a value left over from an earlier scan cannot
        // pass for a result of this one.
        int found = -1;
        m_TypeCount = -1;
        IDevice* device = nullptr;
        const NURVO_RESULT result = YulDevice::DeviceScan(
            type, 0, 0, found, nullptr, &device, typeNumber, index, m_TypeCount, serial,
            skipDriverCheck);
        if (device != nullptr)
        {
            // The scan hands out the general interface, while the tests call methods of the
            // family, so the device must really be a YulDevice.
            m_pDevice = dynamic_cast<YulDevice*>(device);
            EXPECT_NE(nullptr, m_pDevice);
        }
        return result;
    }
    void Drop()
    {
        if (m_pDevice != nullptr)
            m_pDevice->Release();
        // Cleared so that TearDown does not release the same device a second time.
        m_pDevice = nullptr;
    }
    std::vector<uint8_t> ReadVpdImage(int size)
    {
        // 0xAA differs from the 0xFF and 0x00 that formatting uses as filler, so bytes the read
        // did not deliver stand out in a comparison.
        std::vector<uint8_t> image(static_cast<size_t>(size), 0xAA);
        int read = size;
        EXPECT_EQ(NURVO_OK, m_pDevice->VpdReadRaw(0, image.data(), 0, read, -1));
        return image;
    }

    YulDevice* m_pDevice = nullptr;
    int m_TypeCount = -1;
};

//-----------------------------------------------------------------------------
// Scan

TEST_F(YulDeviceTest, ListingFindsTheUsbDevices)
{
    int found = -1;
    std::vector<KyDeviceDesc> descs;
    ASSERT_EQ(NURVO_OK, List(4, found, descs));
    ASSERT_EQ(3, found);
    const KyDeviceDesc& usb = descs[0];
    EXPECT_EQ(1, usb.m_Category);
    EXPECT_EQ(UsbSerial, usb.m_Serial);
    EXPECT_EQ(245, usb.m_TypeNumber);
    EXPECT_EQ(5, usb.m_UsbAddress);
    // 0x00F5 is 245, the same number as the type.
    EXPECT_EQ(0x00F5, usb.m_DeviceId);
    EXPECT_EQ(0x1A0E, usb.m_VendorId);
    EXPECT_EQ(200, usb.m_HwRevision);
    EXPECT_EQ(4, usb.m_FirmwareVersion);
    EXPECT_EQ(-1, usb.m_PciBusNumber);
    EXPECT_EQ(2, usb.m_NumPorts);
    EXPECT_EQ(1, usb.m_NumInputs);
    EXPECT_EQ(1, usb.m_NumOutputs);
    EXPECT_EQ(ModulatorSerial, descs[1].m_Serial);
    EXPECT_EQ(7, descs[1].m_UsbAddress);

    // The USB HD-SDI device: an SDI input and an SDI output.
    EXPECT_EQ(352, descs[2].m_TypeNumber);
    EXPECT_EQ(1, descs[2].m_NumInputs);
    EXPECT_EQ(1, descs[2].m_NumOutputs);

    // With room for one descriptor the scan fails but still reports all three devices, so a caller
    // can learn the size it needs and ask again.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, List(1, found, descs));
    EXPECT_EQ(3, found);
}

TEST_F(YulDeviceTest, ADeviceThatFailsDoesNotHideTheNext)
{
    // The first device cannot tell its sub-type.
    WriteCards(UsbCard(11, 245, "", "caps = INPUT ASI\n[fault]\nrequest = YUL_IOCTL_GET_DEV_SUBTYPE\n"
                                    "errno = 5\n")
               + UsbCard(22, 245));
    // The listing lists the next device, and says that it missed one.
    int found = -1;
    std::vector<KyDeviceDesc> descs;
    const NURVO_RESULT listed = List(4, found, descs);
    // The failure must not be "no device", because the scan did find one; it tells the caller that
    // the list is incomplete.
    EXPECT_TRUE(NurvoFailed(listed));
    EXPECT_NE(NURVO_E_NO_DEVICE, listed);
    ASSERT_EQ(1, found);
    EXPECT_EQ(22, descs[0].m_Serial);

    // A targeted scan that meets the failing device ends with its failure.
    const NURVO_RESULT result = Find(Utility::SCAN_SERIAL, -1, -1, 11);
    EXPECT_TRUE(NurvoFailed(result));
    // A caller can tell a device that is present but failing from one that is absent.
    EXPECT_NE(NURVO_E_NO_SUCH_DEVICE, result);
    EXPECT_EQ(nullptr, m_pDevice);
    // Device 11 does not match serial 22, so the scan closes it before its sub-type is needed, and
    // its fault does not matter here.
    EXPECT_EQ(NURVO_OK, Find(Utility::SCAN_SERIAL, -1, -1, 22));
}

TEST_F(YulDeviceTest, TargetedScans)
{
    // Two cards of type 245 with a 246 between them show that the type index counts matching types
    // and not positions: index 0 is serial 11, index 1 is serial 33, and index 2 does not exist.
    WriteCards(UsbCard(11, 245) + UsbCard(22, 246) + UsbCard(33, 245));
    struct Case
    {
        const char* m_Name;
        Utility::EScanType m_Type;
        int m_TypeNumber, m_Index;
        long long m_Serial;
        NURVO_RESULT m_Result;
        // Serial of the device the scan must return, or -1 when it must return none.
        long long m_Found;
    };
    // The IP address case passes the serial of a card that is present, so its refusal comes from
    // the kind of scan and not from an unknown serial.
    const Case cases[] = {
        {"serial", Utility::SCAN_SERIAL, -1, -1, 22, NURVO_OK, 22},
        {"unknown serial", Utility::SCAN_SERIAL, -1, -1, 44, NURVO_E_NO_SUCH_DEVICE, -1},
        {"type index 1", Utility::SCAN_TYPE_INDEX, 245, 1, -1, NURVO_OK, 33},
        {"type index 2", Utility::SCAN_TYPE_INDEX, 245, 2, -1, NURVO_E_NO_SUCH_DEVICE, -1},
        {"bus and slot", Utility::SCAN_SLOT, -1, -1, -1, NURVO_E_NO_SUCH_DEVICE, -1},
        {"IP address", Utility::SCAN_IPV4, -1, -1, 11, NURVO_E_NO_SUCH_DEVICE, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        EXPECT_EQ(c.m_Result, Find(c.m_Type, c.m_TypeNumber, c.m_Index, c.m_Serial));
        EXPECT_EQ(c.m_Found, m_pDevice == nullptr ? -1LL : m_pDevice->Serial());
        Drop();
    }
}

TEST_F(YulDeviceTest, DriverVersions)
{
    struct Case
    {
        int m_Major, m_Minor, m_Micro;
        NURVO_RESULT m_Result;
    };
    // The limit is 4.8.0. 4.7.9 fails on its minor number although the micro is high, 4.8 with a
    // micro of -1 fails on the micro, and 5.0.0 passes because a higher major settles it.
    const Case cases[] = {
        {3, 99, 0, NURVO_E_DRIVER_INCOMP}, {4, 7, 9, NURVO_E_DRIVER_INCOMP},
        {4, 8, -1, NURVO_E_DRIVER_INCOMP}, {4, 8, 0, NURVO_OK},
        {4, 12, 0, NURVO_OK},              {5, 0, 0, NURVO_OK},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.m_Result, YulDevice::CheckDrvVersion(c.m_Major, c.m_Minor, c.m_Micro, 0))
            << c.m_Major << "." << c.m_Minor << "." << c.m_Micro;
    int major = -1, minor = -1, micro = -1, build = -1;
    // Needs no device from the test: the method opens the devices itself, one after the other,
    // until one answers.
    ASSERT_EQ(NURVO_OK, YulDevice::GetDrvVersion(major, minor, micro, build));
    EXPECT_EQ(4, major);
    EXPECT_EQ(12, minor);
    EXPECT_EQ(46, build);
    EXPECT_EQ(50, YulDevice::MaxDevicesSupported());
}

TEST_F(YulDeviceTest, OnlyTargetedScansCheckTheDriver)
{
    std::string card = UsbCard(11, 245);
    card.replace(card.find("4.12.0.46"), 9, "4.7.9.0");
    WriteCards(card);
    int found = -1;
    std::vector<KyDeviceDesc> descs;
    EXPECT_EQ(NURVO_OK, List(2, found, descs));
    EXPECT_EQ(1, found);
    EXPECT_EQ(NURVO_E_DRIVER_INCOMP, Find(Utility::SCAN_SERIAL, -1, -1, 11));
    EXPECT_EQ(nullptr, m_pDevice);
    // The last argument skips the driver check, so the device refused two lines above now opens.
    EXPECT_EQ(NURVO_OK, Find(Utility::SCAN_SERIAL, -1, -1, 11, true));
}

TEST_F(YulDeviceTest, TheLegacyDriverOnlyTellsItsVersion)
{
    WriteCards(UsbCard(11, 245, "driver-files = legacy\n"));
    int major = -1, minor = -1, micro = -1, build = -1;
    // The scans below find no device with these driver files, so this version comes from the
    // legacy path that GetDrvVersion takes when no device answers.
    ASSERT_EQ(NURVO_OK, YulDevice::GetDrvVersion(major, minor, micro, build));
    EXPECT_EQ(4, major);
    EXPECT_EQ(12, minor);
    int found = -1;
    std::vector<KyDeviceDesc> descs;
    EXPECT_EQ(NURVO_E_NO_DEVICE, List(2, found, descs));
    EXPECT_EQ(NURVO_E_NO_SUCH_DEVICE, Find(Utility::SCAN_SERIAL, -1, -1, 11));
}

//-----------------------------------------------------------------------------
// Identity and family requests

TEST_F(YulDeviceTest, SpeedStateFlagsAndClone)
{
    // Speed, sub-type and the flags of the two ports all have different values, so a mix-up
    // between them would fail the test.
    WriteCards(UsbCard(11, 245, "usb-speed = 3\nsub-type = 2\n",
                       "caps = INPUT ASI\nstate-flags = 5\n[port 2]\ncaps = OUTPUT ASI\n"
                       "state-flags = 9\n"));
    ASSERT_EQ(NURVO_OK, Find(Utility::SCAN_SERIAL, -1, -1, 11));
    ASSERT_NE(nullptr, m_pDevice);
    EXPECT_EQ(2, m_pDevice->SubType());
    int speed = 0;
    ASSERT_EQ(NURVO_OK, m_pDevice->GetUsbSpeed(speed));
    EXPECT_EQ(3, speed);
    // Public port numbers: port 1 is the driver's port 0.
    int flags = 0;
    ASSERT_EQ(NURVO_OK, m_pDevice->GetStateFlags(1, flags));
    EXPECT_EQ(5, flags);
    ASSERT_EQ(NURVO_OK, m_pDevice->GetStateFlags(2, flags));
    EXPECT_EQ(9, flags);

    IDevice* clone = nullptr;
    ASSERT_EQ(NURVO_OK, m_pDevice->Clone(clone, false));
    ASSERT_NE(nullptr, clone);
    EXPECT_EQ(11, clone->Serial());
    EXPECT_EQ(1, clone->Category());
    // The clone is a device object of its own. TearDown releases just m_pDevice, so the clone is
    // released here.
    clone->Release();
}

TEST_F(YulDeviceTest, DetectionNeedsAMatrixPort)
{
    // Port 1 has neither matrix capability and port 2 has both. The detection methods count ports
    // from 0, so port 0 below is "[port 1]" and port 1 is "[port 2]".
    WriteCards(UsbCard(11, 245, "", "caps = INPUT SDI\n[port 2]\ncaps = INPUT SDI MATRIX MATRIX2\n"
                                    "detected-vidstd = -1\n"));
    ASSERT_EQ(NURVO_OK, Find(Utility::SCAN_SERIAL, -1, -1, 11));
    ASSERT_NE(nullptr, m_pDevice);
    KyDetVidStd detected;
    int value = 0, subValue = 0;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pDevice->DetectVidStd(0, detected));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pDevice->DetectIoStd(0, value, subValue));
    // Stale values, set to show that DetectVidStd resets the fields before it asks the driver.
    detected.m_Vpid = 3;
    detected.m_LinkNr = 2;
    const NURVO_RESULT result = m_pDevice->DetectVidStd(1, detected);
    EXPECT_NE(NURVO_E_NOT_SUPPORTED, result);
    EXPECT_EQ(0, detected.m_Vpid);
    EXPECT_EQ(-1, detected.m_LinkNr);
}

//-----------------------------------------------------------------------------
// VPD formatting

// The boot header and empty VPD of an image, byte by byte.
std::vector<uint8_t> UsbImage(std::vector<uint8_t> header, size_t start, size_t size,
                              size_t roSize, size_t rwSize)
{
    // Bytes between the end of the header and the start of the VPD keep 0xFF; from the start on,
    // whatever is not set below is 0.
    std::vector<uint8_t> image(size, 0xFF);
    std::copy(header.begin(), header.end(), image.begin());
    std::fill(image.begin() + static_cast<std::ptrdiff_t>(start), image.end(), 0);
    // The six bytes are the empty identifier string and the read-only header, three each. With a
    // start of 32 and a read-only size of 300 the length is 262, or 0x0106, stored as 06 01.
    const size_t roLength = roSize - start - 6;
    const size_t rwLength = rwSize - 3;
    const std::vector<uint8_t> resources = {0x82, 0, 0, 0x90, static_cast<uint8_t>(roLength),
                                            static_cast<uint8_t>(roLength >> 8)};
    std::copy(resources.begin(), resources.end(), image.begin() + static_cast<std::ptrdiff_t>(start));
    image[roSize] = 0x91;
    image[roSize + 1] = static_cast<uint8_t>(rwLength);
    image[roSize + 2] = static_cast<uint8_t>(rwLength >> 8);
    // The end tag follows the read-write area directly: with sizes 300 and 500 it is byte 800.
    image[roSize + rwSize] = 0x78;
    return image;
}

TEST(YulDeviceVpd, BootHeadersOfEachController)
{
    const YulDevice::VpdHeaderSettings saved = YulDevice::s_VpdHeaderSettings;
    // The settings are static and shared by all devices, so the test sets its own and puts the old
    // ones back at the end. Here 210 to 213 get release 5, 212 can take its release from the
    // revision, and 220 uses the C2 format.
    YulDevice::s_VpdHeaderSettings = {{210, 211, 212, 213}, 212, 220};
    const std::vector<uint8_t> c2Record = {0x00, 0x07, 0x00, 0x00, 0x90, 0xE6, 0x80, 0xE4,
                                           0xF0, 0x80, 0xFE, 0x80, 0x01, 0xE6, 0x00, 0x00};
    std::vector<uint8_t> c2Header = {0xC2, 0x0E, 0x1A, 0x34, 0x12, 0x00, 0x00, 0x04};
    c2Header.insert(c2Header.end(), c2Record.begin(), c2Record.end());
    struct Case
    {
        const char* m_Name;
        int m_TypeNumber;
        int m_HwRevision;
        std::vector<uint8_t> m_Header;
        size_t m_Start;
    };
    // Vendor 0x1A0E and device 0x1234 appear low byte first, with the device leading on USB 3 and
    // the vendor on USB 2. Revision 700 gives type 212 release 7 (700 / 100), while 599 leaves it
    // at 5. Type 211 keeps 5 even at revision 700, because just one model follows its revision.
    const Case cases[] = {
        {"USB 3", 315, 100, {0x43, 0x59, 0x04, 0xB2, 0x34, 0x12, 0x0E, 0x1A}, 32},
        {"USB 2", 250, 100, {0xC0, 0x0E, 0x1A, 0x34, 0x12, 0x00, 0x00, 0x04}, 88},
        {"USB 2, release 5", 211, 700, {0xC0, 0x0E, 0x1A, 0x34, 0x12, 0x05, 0x00, 0x04}, 88},
        {"release from the revision", 212, 700, {0xC0, 0x0E, 0x1A, 0x34, 0x12, 0x07, 0x00, 0x04},
         88},
        {"revision below 600", 212, 599, {0xC0, 0x0E, 0x1A, 0x34, 0x12, 0x05, 0x00, 0x04}, 88},
        {"C2 format", 220, 700, c2Header, 88},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        YulDevice::VpdImageFacts facts;
        facts.m_TypeNumber = c.m_TypeNumber;
        facts.m_HwRevision = c.m_HwRevision;
        facts.m_Size = 1024;
        facts.m_RoSize = 300;
        facts.m_RwSize = 500;
        facts.m_VendorId = 0x1A0E;
        facts.m_DeviceId = 0x1234;
        std::vector<uint8_t> image;
        ASSERT_EQ(NURVO_OK, YulDevice::BuildVpdImage(facts, image));
        EXPECT_EQ(UsbImage(c.m_Header, c.m_Start, 1024, 300, 500), image);
    }
    YulDevice::s_VpdHeaderSettings = saved;
}

TEST(YulDeviceVpd, SizesOutsideTheImageAreRefused)
{
    const YulDevice::VpdHeaderSettings saved = YulDevice::s_VpdHeaderSettings;
    YulDevice::s_VpdHeaderSettings = {{210, 211, 212, 213}, 212, 220};
    struct Case
    {
        int m_TypeNumber;
        unsigned m_Size, m_RoSize, m_RwSize;
        NURVO_RESULT m_Result;
    };
    // The first two rows lie on either side of the end-tag limit: 256 + 255 = 511 is the last byte
    // of 512, and 256 + 256 = 512 is one past it. Type 315 needs a read-only size of 32 + 6 = 38,
    // type 250 needs 88 + 6 = 94. The C2 rows are too small for the 24 bytes of header and boot
    // record, and that check runs before the one on the areas.
    const Case cases[] = {
        {315, 512, 256, 255, NURVO_OK},
        {315, 512, 256, 256, NURVO_E_EEPROM_FORMAT},     // end tag past the image
        {315, 512, 4000, 10, NURVO_E_EEPROM_FORMAT},
        {315, 512, 37, 100, NURVO_E_EEPROM_FORMAT},      // read-only area before its header
        {315, 512, 38, 100, NURVO_OK},
        {250, 512, 93, 100, NURVO_E_EEPROM_FORMAT},
        {315, 512, 256, 2, NURVO_E_EEPROM_FORMAT},
        {315, 0x20000, 0x10100, 100, NURVO_E_EEPROM_FORMAT}, // length beyond 16 bits
        {315, 0, 0, 0, NURVO_E_EEPROM_FORMAT},
        {220, 23, 10, 5, NURVO_E_BUF_TOO_SMALL},
        {220, 4, 1, 1, NURVO_E_BUF_TOO_SMALL},
    };
    for (const Case& c : cases)
    {
        YulDevice::VpdImageFacts facts;
        facts.m_TypeNumber = c.m_TypeNumber;
        facts.m_Size = c.m_Size;
        facts.m_RoSize = c.m_RoSize;
        facts.m_RwSize = c.m_RwSize;
        std::vector<uint8_t> image;
        EXPECT_EQ(c.m_Result, YulDevice::BuildVpdImage(facts, image))
            << c.m_TypeNumber << " " << c.m_Size << " " << c.m_RoSize << " " << c.m_RwSize;
    }
    YulDevice::s_VpdHeaderSettings = saved;
}

TEST_F(YulDeviceTest, FormattedImagesReadBackItemByItem)
{
    struct Case
    {
        long long m_Serial;
        std::vector<uint8_t> m_Header;
        size_t m_Start;
        const char* m_Id;
    };
    // The device ids are the type numbers: 0x013B is 315 and 0x00F5 is 245. Under the default
    // settings type 245 has release 5 and would follow its revision, but the device's revision of
    // 200 is below 600, so the 5 stays.
    const Case cases[] = {
        {ModulatorSerial, {0x43, 0x59, 0x04, 0xB2, 0x3B, 0x01, 0x0E, 0x1A}, 32,
         "Yul-315 USB modulator"},
        {UsbSerial, {0xC0, 0x0E, 0x1A, 0xF5, 0x00, 0x05, 0x00, 0x04}, 88,
         "Yul-245 ASI input and output"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Id);
        ASSERT_EQ(NURVO_OK, Find(Utility::SCAN_SERIAL, -1, -1, c.m_Serial));
        ASSERT_NE(nullptr, m_pDevice);
        char text[64];
        // The part number must be readable before formatting; otherwise its absence afterwards
        // would prove nothing.
        ASSERT_EQ(NURVO_OK, m_pDevice->VpdRead("PN", text));
        ASSERT_EQ(NURVO_OK, m_pDevice->VpdFormat(-1, false, 0));

        // The header and the bytes up to the identifier string are exact.
        const std::vector<uint8_t> image = ReadVpdImage(512);
        const std::vector<uint8_t> expected = UsbImage(c.m_Header, c.m_Start, 512, 256, 255);
        // Compares up to and including the identifier's tag. The bytes behind it differ from the
        // empty image, because VpdFormat writes the identifier string there.
        EXPECT_EQ(std::vector<uint8_t>(expected.begin(), expected.begin() + c.m_Start + 1),
                  std::vector<uint8_t>(image.begin(), image.begin() + c.m_Start + 1));
        EXPECT_EQ(0x78, image[511]);

        ASSERT_EQ(NURVO_OK, m_pDevice->VpdRead("VPDID", text));
        EXPECT_STREQ(c.m_Id, text);
        int length = 64;
        EXPECT_TRUE(NurvoFailed(m_pDevice->VpdRead("PN", text, length)));
        char part[] = "PART-1";
        // Writing new items and reading them back shows that the emptied areas are laid out well
        // enough to take data again.
        ASSERT_EQ(NURVO_OK, m_pDevice->VpdWriteInRoSection("PN", part, false, -1));
        char note[] = "note";
        ASSERT_EQ(NURVO_OK, m_pDevice->VpdWrite("YA", note));
        ASSERT_EQ(NURVO_OK, m_pDevice->VpdRead("PN", text));
        EXPECT_STREQ("PART-1", text);
        ASSERT_EQ(NURVO_OK, m_pDevice->VpdRead("YA", text));
        EXPECT_STREQ("note", text);
        Drop();
    }
}

TEST_F(YulDeviceTest, FormattingChecksTheTypeNumber)
{
    ASSERT_EQ(NURVO_OK, Find(Utility::SCAN_SERIAL, -1, -1, UsbSerial));
    ASSERT_NE(nullptr, m_pDevice);
    const std::vector<uint8_t> before = ReadVpdImage(512);
    // 150 and 400 lie outside the USB types 200 to 399. The comparison with the earlier image
    // shows that the refusal comes before any write.
    EXPECT_EQ(NURVO_E_INVALID_TYPE, m_pDevice->VpdFormat(150, false, 0));
    EXPECT_EQ(NURVO_E_INVALID_TYPE, m_pDevice->VpdFormat(400, false, 0));
    EXPECT_EQ(before, ReadVpdImage(512));
}

TEST_F(YulDeviceTest, FormattingRefusesAVpdLargerThanTheEeprom)
{
    // Adds a read-only size of 400 behind the identifier property. With a read-write size of 255
    // the end tag would be at byte 655, beyond the 512 bytes of the EEPROM.
    WriteCards(DefaultWith("property = VPD_ID Yul-245 ASI input and output\n",
                           "property = VPD_ID Yul-245 ASI input and output\n"
                           "property = VPD_RO_SIZE 400\n"));
    ASSERT_EQ(NURVO_OK, Find(Utility::SCAN_SERIAL, -1, -1, UsbSerial));
    ASSERT_NE(nullptr, m_pDevice);
    unsigned roSize = 0;
    ASSERT_EQ(NURVO_OK, m_pDevice->PropertyGetUInt("VPD_RO_SIZE", -1, roSize));
    // Confirms that the added property is in effect, so the error below comes from this size.
    ASSERT_EQ(400u, roSize);
    const std::vector<uint8_t> before = ReadVpdImage(512);
    EXPECT_EQ(NURVO_E_EEPROM_FORMAT, m_pDevice->VpdFormat(-1, false, 0));
    EXPECT_EQ(before, ReadVpdImage(512));
}

} // namespace
