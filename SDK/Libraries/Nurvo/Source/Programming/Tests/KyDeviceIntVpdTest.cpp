/*
 * Exercises the VPD methods of KyDeviceInt against a device held in memory. The stub device
 * answers property queries from tables and raw reads from one byte image per section, and logs
 * section reads and writes as text. A test fills the tables and images, calls the API and compares
 * both the returned items and the log. The image builder lays out the bytes that the parser has to
 * take apart, and a helper turns parsed lists into plain pairs for comparison. The fixture sets
 * the API's device pointer directly, so it must clear that pointer before it releases the device.
 */
#include "Programming/KyDeviceInt.h"

#include "StubDevice.h"
#include "StubDeviceInt.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Items = std::vector<std::pair<std::string, std::string>>;

// A device whose VPD sections are byte images and whose driver properties
// come from a table; it records the calls that reach its service side.
class VpdDevice : public StubDevice, public StubDeviceInt
{
public:
    using StubDevice::VpdRead;
    using StubDeviceInt::VpdRead;
    using StubDeviceInt::VpdWriteInRoSection;

    // Category 0 refuses the internal section, while the network device test sets 3 to reach it.
    int m_Category = 0;
    int m_TypeNumber = 2180;
    std::map<int, Bytes> m_Sections;            // by section code
    std::map<std::string, unsigned> m_UInts;
    std::map<std::string, std::string> m_Strings;
    std::vector<std::string> m_Calls;
    // Both property getters store the type number they were given, even when the name is not
    // found, so a test can see which number the API passed on.
    int m_LastTypeNumber = 0;

    int Category() override { return m_Category; }
    int TypeNumber() override { return m_TypeNumber; }

    NURVO_RESULT PropertyGetUInt(const char* name, int, unsigned int& value, int typeNumber, int,
                                 int, int, int) override
    {
        m_LastTypeNumber = typeNumber;
        auto it = m_UInts.find(name);
        if (it == m_UInts.end())
            return NURVO_E_NOT_FOUND;
        value = it->second;
        return NURVO_OK;
    }
    NURVO_RESULT PropertyGetString(const char* name, int, char* buffer, int& length,
                                   int typeNumber, int, int, int, int) override
    {
        m_LastTypeNumber = typeNumber;
        auto it = m_Strings.find(name);
        if (it == m_Strings.end())
            return NURVO_E_NOT_FOUND;
        // length comes in as the buffer's capacity and goes out as the text length without the
        // terminator. The comparison keeps one byte for the terminator: with a capacity of 80, 79
        // characters fit and 80 do not.
        if (static_cast<int>(it->second.size()) >= length)
            return NURVO_E_BUF_TOO_SMALL;
        std::memcpy(buffer, it->second.c_str(), it->second.size() + 1);
        length = static_cast<int>(it->second.size());
        return NURVO_OK;
    }

    NURVO_RESULT VpdReadRaw(int section, uint8_t* buffer, int offset, int& size,
                            int port) override
    {
        // The call is logged with the size asked for, before size is cut down to the bytes
        // delivered.
        m_Calls.push_back("ReadRaw " + std::to_string(section) + " " + std::to_string(offset)
                          + " " + std::to_string(size) + " " + std::to_string(port));
        // Indexing the map creates an empty image for an unknown section, so such a read succeeds
        // with size 0 instead of failing.
        const Bytes& image = m_Sections[section];
        int n = 0;
        // Copying stops at the end of the image, and the shorter count is returned with NURVO_OK.
        // A request for 131072 bytes from a 28-byte image gives 28.
        for (; n < size && offset + n < static_cast<int>(image.size()); n++)
            buffer[n] = image[static_cast<size_t>(offset + n)];
        size = n;
        return NURVO_OK;
    }
    NURVO_RESULT VpdWriteRaw(int section, const uint8_t*, int offset, int size, int port) override
    {
        m_Calls.push_back("WriteRaw " + std::to_string(section) + " " + std::to_string(offset)
                          + " " + std::to_string(size) + " " + std::to_string(port));
        return NURVO_OK;
    }
    NURVO_RESULT VpdDeleteInRoSection(const char* keyword, int port) override
    {
        m_Calls.push_back(std::string("DeleteInRo ") + keyword + " " + std::to_string(port));
        return NURVO_OK;
    }
    NURVO_RESULT VpdWriteIdString(const char* text, bool flag, int port) override
    {
        m_Calls.push_back(std::string("WriteId ") + text + " " + std::to_string(flag) + " "
                          + std::to_string(port));
        return NURVO_OK;
    }
    NURVO_RESULT VpdWriteInRoSection(const char* keyword, const char* text, bool flag,
                                     int port) override
    {
        m_Calls.push_back(std::string("WriteInRo ") + keyword + " " + text + " "
                          + std::to_string(flag) + " " + std::to_string(port));
        return NURVO_OK;
    }
    NURVO_RESULT VpdRead(int section, const char* keyword, char*, int& length) override
    {
        m_Calls.push_back("Read " + std::to_string(section) + " " + keyword + " "
                          + std::to_string(length));
        return NURVO_OK;
    }
};

void Append(Bytes& image, const std::string& text)
{
    image.insert(image.end(), text.begin(), text.end());
}

// The read-only and read-write areas of a classic card's EEPROM, the VPD
// starting at start.
Bytes PciImage(size_t start, const Items& ro, const Items& rw)
{
    // The bytes before start are filler, so a parser that begins at the wrong offset finds 0xFF
    // instead of a tag.
    Bytes image(start, 0xFF);
    const std::string id = "Valmor card";
    // 0x82 is the PCI tag of the identifier string. Its length follows as two bytes, low byte
    // first: 11 and 0 for "Valmor card".
    image.push_back(0x82);
    image.push_back(static_cast<uint8_t>(id.size()));
    image.push_back(0);
    Append(image, id);
    // 0x90 opens the read-only area, whose length is fixed at 0x40, or 64 bytes, whatever the
    // items take. The items and the closing RV entry must fit in it; PN and SN from the test take
    // 11 + 10 bytes and RV another 4.
    image.push_back(0x90);
    image.push_back(0x40);
    image.push_back(0);
    for (const auto& item : ro)
    {
        // An item is a two-character keyword, one length byte and the data. PN with "ORB-2180"
        // becomes 'P', 'N', 8 and eight characters. An empty text gives length 0 and no data.
        Append(image, item.first);
        image.push_back(static_cast<uint8_t>(item.second.size()));
        Append(image, item.second);
    }
    Append(image, "RV");
    image.push_back(1);
    image.push_back(0);
    // Zeros fill up to byte 256, where the read-write area must begin to agree with the
    // VPD_RO_SIZE of the fixture. More than 256 bytes before this point would be cut off.
    image.resize(256, 0);
    // 0x91 opens the read-write area with length 0xFC, or 252. With the 3 tag bytes that makes 255
    // of the 256 bytes left.
    image.push_back(0x91);
    image.push_back(0xFC);
    image.push_back(0);
    for (const auto& item : rw)
    {
        Append(image, item.first);
        image.push_back(static_cast<uint8_t>(item.second.size()));
        Append(image, item.second);
    }
    image.resize(512, 0);
    return image;
}

Items Listed(const VpdItemList& list)
{
    Items items;
    // The text is built from pointer and length, so it needs no terminator and keeps zero bytes.
    // The copies stay valid after the list is cleared.
    for (const VpdItem& item : list)
        items.emplace_back(item.m_Keyword, std::string(item.m_Data, item.m_Length));
    return items;
}

class KyDeviceIntVpdTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pDevice = new VpdDevice();
        // The two areas of 256 bytes add up to the whole size of 512, matching the images that
        // PciImage builds.
        m_pDevice->m_UInts = {{"VPD_RO_SIZE", 256}, {"VPD_RW_SIZE", 256}, {"VPD_SIZE", 512}};
        m_Api.m_pDevice = m_pDevice;
    }
    void TearDown() override
    {
        // m_Api is destroyed after TearDown, so it must not still point to the device that is
        // released next.
        m_Api.m_pDevice = nullptr;
        m_pDevice->Release();
    }

    VpdDevice* m_pDevice = nullptr;
    KyDeviceInt m_Api;
};

TEST_F(KyDeviceIntVpdTest, EveryOperationNeedsAnAttachedDevice)
{
    // A local object without a device is used, since m_Api of the fixture already has one.
    KyDeviceInt api;
    KyVpdProperties properties;
    VpdItemList items;
    wchar_t text[80];
    char buffer[8];
    int length = 8;
    const uint8_t raw[1] = {0};
    // The calls are wrapped in lambdas so that one loop can check them all, and the label names
    // the failing one. The lambdas refer to the locals above, which must therefore outlive the
    // table.
    const std::vector<std::pair<const char*, std::function<NURVO_RESULT()>>> calls = {
        {"properties", [&] { return api.VpdGetProperties(properties); }},
        {"read-only", [&] { return api.VpdReadAllRo(items); }},
        {"read-write", [&] { return api.VpdReadAllRw(items); }},
        {"internal", [&] { return api.VpdReadAllInt(items); }},
        {"default", [&] { return api.VpdGetDefaultValue(L"EC", text, -1); }},
        {"delete", [&] { return api.VpdDeleteInRoSection(L"V1", -1); }},
        {"format", [&] { return api.VpdFormat(2180, false, -1); }},
        {"write raw", [&] { return api.VpdWriteRaw(raw, 0, 1, 0, -1); }},
        {"read section", [&] { return api.VpdReadSection(2, "PN", buffer, length); }},
        {"write id", [&] { return api.VpdWriteIdString(L"id", false, -1); }},
        {"write in ro", [&] { return api.VpdWriteInRoSection(L"PN", L"x", false, -1); }},
    };
    for (const auto& call : calls)
        EXPECT_EQ(NURVO_E_NOT_ATTACHED, call.second()) << call.first;
    // These two are static and work without a device. An unknown manufacturer number such as 9
    // gives a fixed text, not a null pointer.
    EXPECT_STREQ(L"Valmor", KyDeviceInt::VpdDeriveManufacturer(1));
    EXPECT_STREQ(L"UNKNOWN", KyDeviceInt::VpdDeriveManufacturer(9));
}

TEST_F(KyDeviceIntVpdTest, ClassicCardSectionsInThePciLayout)
{
    const Items ro = {{"PN", "ORB-2180"}, {"SN", "4000123"}};
    const Items rw = {{"V1", "one"}, {"V2", ""}};
    // The type number decides where the parser looks for the VPD: at byte 88 for 2180 and at byte
    // 32 for 300.
    for (int typeNumber : {2180, 300})
    {
        SCOPED_TRACE(typeNumber);
        m_pDevice->m_TypeNumber = typeNumber;
        m_pDevice->m_Sections[0] = PciImage(typeNumber == 300 ? 32 : 88, ro, rw);
        // The log is emptied in each round, so that the comparison below sees just the reads of
        // this type number.
        m_pDevice->m_Calls.clear();

        KyVpdProperties properties;
        ASSERT_EQ(NURVO_OK, m_Api.VpdGetProperties(properties));
        // The property table has no start entries, yet the call succeeds and reports -1 for them.
        // A missing size is an error, as the end of the test shows.
        EXPECT_EQ(-1, properties.m_RoStart);
        EXPECT_EQ(256, properties.m_RoSize);
        EXPECT_EQ(-1, properties.m_RwStart);
        EXPECT_EQ(512, properties.m_VpdSize);

        VpdItemList items;
        ASSERT_EQ(NURVO_OK, m_Api.VpdReadAllRo(items));
        EXPECT_EQ(ro, Listed(items));
        items.clear();
        ASSERT_EQ(NURVO_OK, m_Api.VpdReadAllRw(items));
        EXPECT_EQ(rw, Listed(items));
        // One read per area is expected: the read-write one starts at 256, right behind the
        // read-only size. Getting the properties reads no section.
        EXPECT_EQ((std::vector<std::string>{"ReadRaw 0 0 256 -1", "ReadRaw 0 256 256 -1"}),
                  m_pDevice->m_Calls);
        EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_Api.VpdReadAllInt(items));
    }

    // A broken identifier string, and a missing size property.
    m_pDevice->m_Sections[0][88] = 0;
    // The last round left the image for type 300, whose VPD starts at 32. Read as 2180, the parser
    // looks at byte 88 and finds 0 instead of the tag 0x82.
    m_pDevice->m_TypeNumber = 2180;
    VpdItemList items;
    EXPECT_EQ(NURVO_E_EEPROM_FORMAT, m_Api.VpdReadAllRo(items));
    m_pDevice->m_UInts.erase("VPD_SIZE");
    EXPECT_EQ(NURVO_E_NOT_FOUND, m_Api.VpdReadAllRw(items));
}

TEST_F(KyDeviceIntVpdTest, NetworkDeviceInternalSection)
{
    m_pDevice->m_Category = 3;
    Bytes area;
    for (const auto& item : Items{{"MACADDR", "\x02\x11\x22\x33\x44\x55"}, {"CAL", "xyz"}})
    {
        // The tag byte holds the keyword length in its high half and 0xE in its low half: 0x7E for
        // MACADDR and 0x3E for CAL. The data length gets a byte of its own after the keyword.
        area.push_back(static_cast<uint8_t>((item.first.size() << 4) | 0xE));
        Append(area, item.first);
        area.push_back(static_cast<uint8_t>(item.second.size()));
        Append(area, item.second);
        area.push_back(0);
        area.push_back(0);
    }
    Bytes broken = area;
    // 0xFF marks the end of the list. The broken copy has 0x2A there, whose low half is not 0xE,
    // followed by zeros so that the data does not simply stop at the bad tag.
    area.push_back(0xFF);
    broken.push_back(0x2A);
    broken.resize(broken.size() + 8, 0);

    m_pDevice->m_Sections[8] = area;
    VpdItemList items;
    ASSERT_EQ(NURVO_OK, m_Api.VpdReadAllInt(items));
    EXPECT_EQ((Items{{"MACADDR", "\x02\x11\x22\x33\x44\x55"}, {"CAL", "xyz"}}), Listed(items));
    // The API asks for 128 KiB at once and has to work with the much shorter size it gets back.
    EXPECT_EQ("ReadRaw 8 0 131072 -1", m_pDevice->m_Calls.back());

    m_pDevice->m_Sections[8] = broken;
    items.clear();
    EXPECT_EQ(NURVO_E_EEPROM_FORMAT, m_Api.VpdReadAllInt(items));
    // The two items before the bad tag stay in the list although the call reports a format error.
    EXPECT_EQ(2u, items.size());
}

TEST_F(KyDeviceIntVpdTest, DefaultValues)
{
    struct Case
    {
        const wchar_t* Keyword;
        unsigned Revision;
        unsigned Manufacturer;
        NURVO_RESULT Expected;
        const wchar_t* Text;
    };
    // The revision is split by 100: 305 gives 3 and 5, so "Rev 3.5", while 300 leaves no remainder
    // and the dot is dropped. The manufacturer is padded to two digits. PN has no default, and its
    // buffer must stay as it was.
    const Case cases[] = {
        {L"EC", 305, 0, NURVO_OK, L"Rev 3.5"},
        {L"EC", 300, 0, NURVO_OK, L"Rev 3"},
        {L"MN", 0, 2, NURVO_OK, L"00"},
        {L"MN", 0, 5, NURVO_OK, L"05"},
        {L"VPDID", 0, 0, NURVO_OK, L"ORB-2180 card"},
        {L"PN", 0, 0, NURVO_E_NOT_FOUND, L"unchanged"},
    };
    m_pDevice->m_Strings["VPD_ID"] = "ORB-2180 card";
    for (const Case& c : cases)
    {
        m_pDevice->m_UInts["PCB_LAST_REV"] = c.Revision;
        m_pDevice->m_UInts["PCB_MANUF"] = c.Manufacturer;
        // The buffer is filled anew for each case, so a text left by the case before cannot pass
        // for a result.
        wchar_t text[80] = L"unchanged";
        EXPECT_EQ(c.Expected, m_Api.VpdGetDefaultValue(c.Keyword, text, -1)) << c.Keyword;
        EXPECT_STREQ(c.Text, text);
    }
    // The type number -1 stands for the device's own; another is passed on.
    wchar_t text[80];
    ASSERT_EQ(NURVO_OK, m_Api.VpdGetDefaultValue(L"EC", text, -1));
    EXPECT_EQ(2180, m_pDevice->m_LastTypeNumber);
    ASSERT_EQ(NURVO_OK, m_Api.VpdGetDefaultValue(L"EC", text, 2144));
    EXPECT_EQ(2144, m_pDevice->m_LastTypeNumber);
    // A property failure is returned.
    m_pDevice->m_UInts.erase("PCB_MANUF");
    EXPECT_EQ(NURVO_E_NOT_FOUND, m_Api.VpdGetDefaultValue(L"MN", text, -1));
}

TEST_F(KyDeviceIntVpdTest, Forwarders)
{
    const uint8_t raw[4] = {1, 2, 3, 4};
    char buffer[16];
    int length = 16;
    EXPECT_EQ(NURVO_OK, m_Api.VpdWriteRaw(raw, 10, 4, 2, 1));
    EXPECT_EQ(NURVO_OK, m_Api.VpdDeleteInRoSection(L"V1", 0));
    EXPECT_EQ(NURVO_OK, m_Api.VpdWriteIdString(L"Valmor card", true, -1));
    EXPECT_EQ(NURVO_OK, m_Api.VpdWriteInRoSection(L"PN", L"ORB-2180", false, -1));
    EXPECT_EQ(NURVO_OK, m_Api.VpdReadSection(6, "SN", buffer, length));
    // The log puts the section first, although VpdWriteRaw takes it after offset and size: 10, 4,
    // 2, 1 is logged as "2 10 4 1". The wide texts arrive as narrow ones, and flags print as 1 or
    // 0.
    EXPECT_EQ((std::vector<std::string>{"WriteRaw 2 10 4 1", "DeleteInRo V1 0",
                                        "WriteId Valmor card 1 -1", "WriteInRo PN ORB-2180 0 -1",
                                        "Read 6 SN 16"}),
              m_pDevice->m_Calls);
    // Texts of more than 63 characters do not fit the narrow copies.
    const std::wstring tooLong(64, L'x');
    EXPECT_NE(NURVO_OK, m_Api.VpdWriteIdString(tooLong.c_str(), false, -1));
    // The count is still five, so the overlong text was refused before any call reached the
    // device.
    EXPECT_EQ(5u, m_pDevice->m_Calls.size());
}

TEST(KyDeviceIntVpdOther, ADeviceWithoutAServiceSide)
{
    // This device derives from StubDevice alone and lacks the StubDeviceInt side, so the service
    // calls must report that they are not supported.
    StubDevice* device = new StubDevice();
    KyDeviceInt api;
    api.m_pDevice = device;
    const uint8_t raw[1] = {0};
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, api.VpdWriteRaw(raw, 0, 1, 0, -1));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, api.VpdDeleteInRoSection("V1", -1));
    // The pointer is cleared first because api is destroyed later than the device, at the end of
    // the scope.
    api.m_pDevice = nullptr;
    device->Release();
}

} // namespace
