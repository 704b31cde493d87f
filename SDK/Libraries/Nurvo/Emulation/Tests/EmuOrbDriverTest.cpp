/*
 * Exercises the emulated Orb driver from the caller's side: a test opens an emulated device, sends
 * I/O control requests through IXpDriver and compares result codes and replies. The cards come
 * from a description text in the emulation directory, either the default one made at first use or
 * one put there by WriteCards, which therefore runs before the device is opened. VPD contents and
 * I/O configuration outlive the handle, so closing it and calling Reload stands for a second
 * process. Locks, event queues, FIFOs and registers carry state from request to request, so the
 * order of steps inside a test matters.
 */
#include "EmulationFixture.h"
#include "OrbTestRequests.h"

#include "Core/EmuHost.h"
#include "Orb/EmuOrbCard.h"
#include "Xp/XpDevIo.h"
#include "Xp/XpDriverLinux.h"
#include "Xp/XpRegIo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>

namespace {

// Adds two helpers to the emulation fixture. Open is for tests that expect the device to exist; a
// test that expects a failure calls OpenOrb directly and looks at the null pointer or the result
// code itself.
class EmuOrbDriverTest : public EmulationFixture
{
protected:
    // The card of the default set: /dev/Orb0 serves orb2144 (four ports),
    // /dev/Orb1 and /dev/Orb2 the two instances of orb2178.
    std::unique_ptr<IXpDriver> Open(unsigned index)
    {
        // EXPECT is used because an ASSERT needs a function returning void. A failed open is thus
        // recorded here, but the null pointer still goes back to the caller, which must assert on
        // it if it wants to stop before the first dereference.
        NURVO_RESULT result = NURVO_OK;
        std::unique_ptr<IXpDriver> driver = OpenOrb(index, &result);
        EXPECT_EQ(NURVO_OK, result) << "/dev/Orb" << index;
        return driver;
    }

    // A card with the given extra lines in its [card] section and ports.
    static std::string Card(const std::string& extra, const std::string& ports = "[port 1]\ncaps = INPUT ASI\n")
    {
        // The line break added after the extra lines lets a caller leave out the last one. The
        // fixed values reappear in expectations: type number 2100 and serial 1234 are what the
        // device information must report for such a card.
        return "[card]\nname = test\nfamily = orb\ntype-number = 2100\nserial = 1234\n" + extra + "\n" + ports;
    }
};

//-----------------------------------------------------------------------------
// The emulation directory

TEST_F(EmuOrbDriverTest, FirstUseCreatesTheDirectoryWithTheDefaultCards)
{
    // The check comes before the first open because that open is what creates the directory.
    // Without it, a directory left over from elsewhere could make the later checks pass.
    struct stat info;
    ASSERT_NE(0, ::stat(Dir().c_str(), &info));
    std::unique_ptr<IXpDriver> driver = Open(0);
    ASSERT_NE(nullptr, driver);
    // The description is compared as a whole, so the file on disk must be the default text
    // character for character, not merely one that parses to the same cards.
    std::ifstream description(PathOf(EmuControl::DescriptionFile));
    std::stringstream text;
    text << description.rdbuf();
    EXPECT_EQ(EmuControl::DefaultDescription(), text.str());
    EXPECT_EQ(0, ::stat(PathOf("orb2144.vpd").c_str(), &info));
    EXPECT_EQ(512, info.st_size);
    EXPECT_EQ(0, ::stat(PathOf("orb2178.vpd").c_str(), &info));

    NURVO_RESULT result = NURVO_OK;
    // Together with index 0 above, the default description yields eight devices, 0 to 7, which
    // makes 8 the first index that is not found. The result code is looked at after that last
    // call, as each call reuses the same variable.
    for (unsigned index : {1u, 2u, 3u, 4u, 5u, 6u, 7u})
        EXPECT_NE(nullptr, OpenOrb(index, &result)) << index;
    EXPECT_EQ(nullptr, OpenOrb(8, &result));
    EXPECT_EQ(NURVO_E_NOT_FOUND, result);
}

// A description with one bad entry must fail as a whole: no device opens, even though the card
// lines before the bad entry are well formed, and EmuControl::Load returns an error text for the
// same input.
TEST_F(EmuOrbDriverTest, ABrokenDescriptionOpensNothing)
{
    // In order: an unknown key, an unknown family, a missing type number, a port 2 without a port
    // 1, an unknown section, a name that would lead out of the directory (the name becomes the VPD
    // file name, as in orb2144.vpd), an unknown request name, an odd number of hex digits, a
    // non-hex digit, and an empty hex item. The last three set vpd-size to 1024 because a
    // seven-letter keyword needs the extended area; at 512 bytes they could fail for that reason
    // instead.
    const char* descriptions[] = {
        "[card]\nfamily = orb\ntype-number = 1\nserial = 1\ncolour = blue\n",
        "[card]\nfamily = nonesuch\ntype-number = 1\nserial = 1\n",
        "[card]\nfamily = orb\nserial = 1\n",
        "[card]\nfamily = orb\ntype-number = 1\nserial = 1\n[port 2]\n",
        "[card]\nfamily = orb\ntype-number = 1\nserial = 1\n[widget]\n",
        "[card]\nfamily = orb\ntype-number = 1\nserial = 1\nname = ../up\n",
        "[card]\nfamily = orb\ntype-number = 1\nserial = 1\n[fault]\nrequest = ORB_IOCTL_NOPE\nstatus = 1\n",
        "[card]\nfamily = orb\ntype-number = 1\nserial = 1\nvpd-size = 1024\nvpd-hex = CALDATA 0A1\n",
        "[card]\nfamily = orb\ntype-number = 1\nserial = 1\nvpd-size = 1024\nvpd-hex = CALDATA 0G\n",
        "[card]\nfamily = orb\ntype-number = 1\nserial = 1\nvpd-size = 1024\nvpd-hex =\n",
    };
    for (const char* description : descriptions)
    {
        SCOPED_TRACE(description);
        // The fixture is taken down and set up again by hand, since gtest does this once per test
        // and not per loop turn. Otherwise files of the previous description would still be there
        // for the next one.
        TearDown();
        SetUp();
        WriteCards(description);
        // A successful call need not touch errno, so it is cleared first; the EIO seen afterwards
        // then belongs to this open and not to an earlier turn of the loop.
        errno = 0;
        EXPECT_EQ(-1, XpDevIo::Open("/dev/Orb0", O_RDWR));
        EXPECT_EQ(EIO, errno);
        std::string error;
        EXPECT_FALSE(EmuControl::Load(error));
        EXPECT_FALSE(error.empty());
    }
}

// Pins down the three-way result of EmuOpenDeviceFile: 0 means opened by the emulation, 1 means
// the path is not the emulation's business, and -1 means it is, but opening failed with errno set.
// A name has to match in full, so both a missing index and trailing characters after the index
// give 1.
TEST_F(EmuOrbDriverTest, OnlyTheEmulatedNamespacesAreClaimed)
{
    std::shared_ptr<IXpEmuFile> file;
    EXPECT_EQ(0, EmuOpenDeviceFile("/dev/Orb0", O_RDWR, file));
    EXPECT_EQ(1, EmuOpenDeviceFile("/dev/OrbPlus0", O_RDWR, file));
    EXPECT_EQ(1, EmuOpenDeviceFile("/dev/Orb", O_RDWR, file));
    EXPECT_EQ(1, EmuOpenDeviceFile("/dev/Orb0x", O_RDWR, file));
    EXPECT_EQ(1, EmuOpenDeviceFile("/tmp/Orb0", O_RDWR, file));
    errno = 0;
    // The legacy name pattern is claimed although the default cards contain no legacy card, which
    // is why the answer is -1 with ENOENT and not 1.
    EXPECT_EQ(-1, EmuOpenDeviceFile("/dev/Orb1xx0", O_RDWR, file));
    EXPECT_EQ(ENOENT, errno) << "in the legacy namespace, but no such card";

    ::unsetenv(EmuControl::EnvVar);
    // This step comes last because with the variable gone even the path that opened at the top of
    // the test is declined.
    EXPECT_EQ(1, EmuOpenDeviceFile("/dev/Orb0", O_RDWR, file)) << "emulation is off without the variable";
}

TEST_F(EmuOrbDriverTest, ExplicitDeviceIndexesAndLegacyDriverFiles)
{
    // The first card asks for index 5, so nothing is left at index 0. The second uses the legacy
    // driver files and therefore appears under /dev/Orb1xx0, without taking an index among the
    // current names.
    WriteCards(Card("device-index = 5\n") +
               "[card]\nname = old\nfamily = orb\ntype-number = 110\nserial = 7\ndriver-files = legacy\n"
               "driver-version = 4.10.0.3\n");
    EXPECT_EQ(nullptr, OpenOrb(0));
    std::unique_ptr<IXpDriver> current = Open(5);
    ASSERT_NE(nullptr, current);

    // The legacy device is opened by its path through OpenSerial, because OpenOrb takes an index
    // and not a path.
    std::unique_ptr<IXpDriver> legacy(Xp::Instance()->NewDriver(&_XpDriverIf::Orb));
    ASSERT_EQ(NURVO_OK, legacy->OpenSerial("/dev/Orb1xx0"));
    _OrbIoctlGetDriverVersionOutput version = {};
    EXPECT_EQ(NURVO_OK, OrbGet(*legacy, ORB_IOCTL_GET_DRIVER_VERSION_OLD, version));
    EXPECT_EQ(4, version.m_Major);
    EXPECT_EQ(10, version.m_Minor);
    EXPECT_EQ(3, version.m_Build);
    unsigned osError = 0;
    _OrbIoctlGetDevInfoOutput4 info;
    unsigned size = sizeof(info);
    // The operating system error has to be checked as well: NURVO_E_COMMUNICATION is also what
    // other failed calls give, such as reading an empty event queue, and ENOTTY is what tells an
    // unknown request apart.
    EXPECT_EQ(NURVO_E_COMMUNICATION, legacy->IoCtl(ORB_IOCTL_GET_DEV_INFO4, nullptr, 0, &info, &size, &osError));
    EXPECT_EQ(static_cast<unsigned>(ENOTTY), osError) << "the old driver knows no newer request";
}

//-----------------------------------------------------------------------------
// Identity

TEST_F(EmuOrbDriverTest, DeviceInformationOfEachInstance)
{
    struct Case
    {
        unsigned m_Index;
        uint32_t m_Type;
        uint32_t m_Sub;
        uint64_t m_Serial;
    };
    // Devices 1 and 2 report the same type and serial number because they are two driver instances
    // of one card; the sub-device index, 0 or 1, is what distinguishes them.
    const Case cases[] = {{0, 2144, 0, 4702144000017}, {1, 2178, 0, 4702178000025}, {2, 2178, 1, 4702178000025}};
    for (const Case& c : cases)
    {
        std::unique_ptr<IXpDriver> driver = Open(c.m_Index);
        _OrbIoctlGetDevInfoOutput4 info = {};
        ASSERT_EQ(NURVO_OK, OrbGet(*driver, ORB_IOCTL_GET_DEV_INFO4, info));
        EXPECT_EQ(c.m_Type, info.m_TypeNumber);
        EXPECT_EQ(c.m_Sub, info.m_SubDvcIndex);
        EXPECT_EQ(c.m_Serial, info.m_Serial);
        EXPECT_EQ(0x1A0Eu, info.m_VendorId);
    }
    std::unique_ptr<IXpDriver> driver = Open(0);
    _OrbIoctlGetDevInfoOutput4 info = {};
    OrbGet(*driver, ORB_IOCTL_GET_DEV_INFO4, info);
    EXPECT_EQ(0xD860u, info.m_DeviceId);
    EXPECT_EQ(3u, info.m_PciBusNumber);
    EXPECT_EQ(6u, info.m_FirmwareVersion);
    _OrbIoctlGetDriverVersionOutput version = {};
    EXPECT_EQ(NURVO_OK, OrbGet(*driver, ORB_IOCTL_GET_DRIVER_VERSION, version));
    EXPECT_EQ(28, version.m_Minor);
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, OrbGet(*driver, ORB_IOCTL_GET_NW_DRIVER_VERSION, version));
    // The field starts at -5 so that the expected 0 can come from the driver's reply and not from
    // a zeroed structure.
    _OrbIoctlGetDevSubTypeOutput subType = {-5};
    EXPECT_EQ(NURVO_OK, OrbGet(*driver, ORB_IOCTL_GET_DEV_SUBTYPE, subType));
    EXPECT_EQ(0, subType.m_SubType);
}

TEST_F(EmuOrbDriverTest, AnOlderDriverAnswersOnlyTheOlderDeviceInformation)
{
    // With dev-info-form 1 the driver answers the first device information request and refuses
    // forms 2, 3 and 4, so a caller has to fall back from the newest to the oldest. The identity
    // word and firmware version given here must come through in that oldest form.
    WriteCards(Card("dev-info-form = 1\nidentity-word = 9\nfirmware-version = 4\n"));
    std::unique_ptr<IXpDriver> driver = Open(0);
    _OrbIoctlGetDevInfoOutput4 info4;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, OrbGet(*driver, ORB_IOCTL_GET_DEV_INFO4, info4));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, OrbGet(*driver, ORB_IOCTL_GET_DEV_INFO3, info4));
    unsigned char info2[ORB_DEV_INFO2_SIZE];
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, OrbGet(*driver, ORB_IOCTL_GET_DEV_INFO2, info2));
    _OrbIoctlGetDevInfoOutput info = {};
    ASSERT_EQ(NURVO_OK, OrbGet(*driver, ORB_IOCTL_GET_DEV_INFO, info));
    EXPECT_EQ(2100u, info.m_TypeNumber);
    EXPECT_EQ(9u, info.m_IdentityWord);
    EXPECT_EQ(4u, info.m_FirmwareVersion);
    EXPECT_EQ(1234u, info.m_Serial);
}

//-----------------------------------------------------------------------------
// Property store

TEST_F(EmuOrbDriverTest, PropertiesAreScopedByTypeSubDeviceAndPort)
{
    std::unique_ptr<IXpDriver> single = Open(0);
    std::unique_ptr<IXpDriver> first = Open(1);
    std::unique_ptr<IXpDriver> second = Open(2);
    struct Case
    {
        IXpDriver* m_pDriver;
        const char* m_Name;
        int m_Port;
        int m_Type;
        int m_Sub;
        NURVO_RESULT m_Result;
        uint64_t m_Value;
    };
    // Port -1 asks for a property of the card and type -1 for the card behind the handle. A port
    // property is not found without a port, as REGISTERS_TX shows, while a card property is also
    // answered when a port is given, as DMA_READ_UP_TO_LAST_BYTE on port 2 shows. Ports count from
    // 0, so on the four-port card port 4 is already out of range. With type -1 the sub-device word
    // has no effect: the first instance asked for sub-device 1 still answers with its own value 0.
    const Case cases[] = {
        {single.get(), "PORT_COUNT", -1, -1, 0, NURVO_OK, 4},
        {first.get(), "PORT_COUNT", -1, -1, 0, NURVO_OK, 2},
        {second.get(), "PORT_COUNT", -1, -1, 0, NURVO_OK, 2},
        {single.get(), "REF_CLK_FREQ", -1, -1, 0, NURVO_OK, 54000000},
        {single.get(), "CAP_ASI", 0, -1, 0, NURVO_OK, 1},
        {single.get(), "CAP_MATRIX", 0, -1, 0, NURVO_OK, 0},
        {single.get(), "CAP_FAILSAFE", 3, -1, 0, NURVO_OK, 1},
        {single.get(), "CAP_ASI", 4, -1, 0, NURVO_E_NOT_FOUND, 0},
        {single.get(), "REGISTERS_TX", 1, -1, 0, NURVO_OK, 0x1500},
        {single.get(), "REGISTERS_TX", -1, -1, 0, NURVO_E_NOT_FOUND, 0},
        {single.get(), "DMA_READ_UP_TO_LAST_BYTE", -1, -1, 0, NURVO_OK, 1},
        {single.get(), "DMA_READ_UP_TO_LAST_BYTE", 2, -1, 0, NURVO_OK, 1},
        {single.get(), "PCI_VENDOR_ID", -1, -1, 0, NURVO_OK, 0x1A0E},
        {single.get(), "VPD_SIZE", -1, -1, 0, NURVO_OK, 512},
        {single.get(), "NO_SUCH_PROPERTY", -1, -1, 0, NURVO_E_NOT_FOUND, 0},
        {single.get(), "VPD_ID", -1, -1, 0, NURVO_E_INVALID_ARG, 0},
        // With a type number, the sub-device word selects the instance.
        {first.get(), "CAP_GENREFSLAVE", 0, 2178, 1, NURVO_OK, 1},
        {first.get(), "CAP_GENREFSLAVE", 0, 2178, 0, NURVO_OK, 0},
        {first.get(), "CAP_GENREFSLAVE", 0, -1, 1, NURVO_OK, 0},
        {first.get(), "PORT_COUNT", -1, 2178, 5, NURVO_E_NOT_FOUND, 0},
        // Another type number is answered for the card of that type.
        {single.get(), "PORT_COUNT", -1, 2178, 1, NURVO_OK, 2},
        {single.get(), "GENLOCK_ARCH", -1, 2178, 0, NURVO_OK, 2},
        {single.get(), "PORT_COUNT", -1, 3000, 0, NURVO_E_NOT_FOUND, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.m_Name) + " port " + std::to_string(c.m_Port) + " type " +
                     std::to_string(c.m_Type) + " sub " + std::to_string(c.m_Sub));
        // The start value matches none of the expected ones, so a request that reports success
        // without writing a value fails the comparison. On a failing request the value is not
        // checked.
        uint64_t value = 0xDEAD;
        EXPECT_EQ(c.m_Result, OrbProperty(*c.m_pDriver, c.m_Name, c.m_Port, value, c.m_Type, c.m_Sub));
        if (c.m_Result == NURVO_OK)
        {
            EXPECT_EQ(c.m_Value, value);
        }
    }
}

TEST_F(EmuOrbDriverTest, StringPropertiesAndNames)
{
    std::unique_ptr<IXpDriver> driver = Open(0);
    std::string text;
    EXPECT_EQ(NURVO_OK, OrbStrProperty(*driver, "VPD_ID", -1, text));
    EXPECT_EQ("Orb-2144 quad ASI/SDI input/output", text);
    // A numeric property may be read as text and comes back in decimal. The reverse does not hold:
    // VPD_ID asked as a number is an invalid argument in the table of the test above.
    EXPECT_EQ(NURVO_OK, OrbStrProperty(*driver, "PORT_COUNT", -1, text));
    EXPECT_EQ("4", text);

    // A name without its terminator inside the 50-byte field is refused.
    _OrbIoctlGetPropertyInput input = PropertyInput("PORT_COUNT", -1);
    // Filling the whole field overwrites the terminator that PropertyInput left. The driver must
    // notice this itself and not read on into the members behind the name.
    std::memset(input.m_Name, 'A', sizeof(input.m_Name));
    _OrbIoctlGetPropertyOutput output;
    EXPECT_EQ(NURVO_E_INVALID_ARG, OrbRequest(*driver, ORB_IOCTL_GET_PROPERTY, input, output));
}

TEST_F(EmuOrbDriverTest, TablesReportTheirFullCountAndSendWhatFits)
{
    // The table belongs to port 1, which requests address as port index 0. Ports 2 and 3 are
    // declared without one, so index 1 serves below as an existing port that has no such table.
    WriteCards(Card("", "[port 1]\ncaps = SDI\ntable = SUB_PORT_MAP 0:2 0:3\n[port 2]\n[port 3]\n"));
    std::unique_ptr<IXpDriver> driver = Open(0);
    uint32_t count = 0;
    OrbTable entries;
    ASSERT_EQ(NURVO_OK, OrbGetTable(*driver, "SUB_PORT_MAP", 0, -1, 0, 16, count, entries));
    EXPECT_EQ(2u, count);
    EXPECT_EQ((OrbTable{{0, 2}, {0, 3}}), entries);
    // With room for one entry the count is still 2 and one entry arrives. A caller can therefore
    // ask with a small buffer, learn the full count and ask again with enough room.
    ASSERT_EQ(NURVO_OK, OrbGetTable(*driver, "SUB_PORT_MAP", 0, -1, 0, 1, count, entries));
    EXPECT_EQ(2u, count);
    EXPECT_EQ((OrbTable{{0, 2}}), entries);
    EXPECT_EQ(NURVO_E_NOT_FOUND, OrbGetTable(*driver, "SUB_PORT_MAP", 1, -1, 0, 16, count, entries));
    EXPECT_EQ(NURVO_E_NOT_FOUND, OrbGetTable(*driver, "SUBDVC_PORT_MAP", -1, 2100, 0, 16, count, entries))
        << "a card of one driver instance has no port map";
}

TEST_F(EmuOrbDriverTest, TheCardOfTwoInstancesHasAPortMapPerSubDevice)
{
    std::unique_ptr<IXpDriver> driver = Open(1);
    uint32_t count = 0;
    OrbTable entries;
    // An entry pairs a port number of the whole card with the port number inside the instance,
    // both counted from 1. The first instance has ports 1 and 2 of the card; for the second, the
    // pair {3, 1} says that port 3 of the card is its port 1.
    ASSERT_EQ(NURVO_OK, OrbGetTable(*driver, "SUBDVC_PORT_MAP", -1, 2178, 0, 16, count, entries));
    EXPECT_EQ((OrbTable{{1, 1}, {2, 2}}), entries);
    ASSERT_EQ(NURVO_OK, OrbGetTable(*driver, "SUBDVC_PORT_MAP", -1, 2178, 1, 16, count, entries));
    EXPECT_EQ((OrbTable{{3, 1}, {4, 2}}), entries);
    EXPECT_EQ(NURVO_E_NOT_FOUND, OrbGetTable(*driver, "SUBDVC_PORT_MAP", -1, 2178, 2, 16, count, entries));
}

//-----------------------------------------------------------------------------
// VPD

NURVO_RESULT VpdRead(IXpDriver& driver, uint32_t section, const char* keyword, uint32_t length, uint32_t& itemLength,
                     std::string& data)
{
    // Reads one item and reports two lengths: itemLength is the full size of the stored item, data
    // holds what fitted. On failure both keep their former contents, so a caller must look at the
    // result first. An empty keyword goes out with length 0, which is how the identification
    // string of section 1 is asked for.
    _OrbIoctlVpdItemInput input = {};
    input.m_Cmd = ORB_VPD_CMD_READ_ITEM;
    input.m_SectionType = section;
    input.m_KeywordLen = static_cast<uint32_t>(std::strlen(keyword));
    std::memcpy(input.m_Keyword, keyword, input.m_KeywordLen);
    input.m_Length = length;
    // The reply is a four-byte item length followed by the data, hence the four bytes on top of
    // the requested length.
    std::vector<unsigned char> output(length + 4, 0);
    unsigned size = static_cast<unsigned>(output.size());
    NURVO_RESULT result = driver.IoCtl(ORB_IOCTL_VPD_CMD, &input, sizeof(input), output.data(), &size, nullptr);
    if (result == NURVO_OK)
    {
        std::memcpy(&itemLength, output.data(), 4);
        // The smaller of the two lengths is taken because the reported one may exceed the buffer:
        // for the eight characters of ORB-2144 read with length 3, itemLength is 8 and data
        // becomes ORB.
        data.assign(reinterpret_cast<const char*>(&output[4]), std::min(itemLength, length));
    }
    return result;
}

// Sends header and data as one contiguous input, the data directly behind the header. No output
// buffer is passed, so the result code is the sole answer and tests read the item back to see the
// effect.
NURVO_RESULT VpdWrite(IXpDriver& driver, uint32_t section, const char* keyword, const std::string& data)
{
    std::vector<unsigned char> input(sizeof(_OrbIoctlVpdItemInput) + data.size(), 0);
    _OrbIoctlVpdItemInput header = {};
    header.m_Cmd = ORB_VPD_CMD_WRITE_ITEM;
    header.m_SectionType = section;
    header.m_KeywordLen = static_cast<uint32_t>(std::strlen(keyword));
    std::memcpy(header.m_Keyword, keyword, header.m_KeywordLen);
    header.m_Flags = 2;
    header.m_Length = static_cast<uint32_t>(data.size());
    std::memcpy(input.data(), &header, sizeof(header));
    std::memcpy(&input[sizeof(header)], data.data(), data.size());
    return driver.IoCtl(ORB_IOCTL_VPD_CMD, input.data(), static_cast<unsigned>(input.size()), nullptr, nullptr,
                        nullptr);
}

// Uses the same structure as a read, but passes just the leading ORB_VPD_DELETE_INPUT_SIZE bytes
// of it, since a delete needs no more than the command, section and keyword.
NURVO_RESULT VpdDelete(IXpDriver& driver, uint32_t section, const char* keyword)
{
    _OrbIoctlVpdItemInput input = {};
    input.m_Cmd = ORB_VPD_CMD_DELETE_ITEM;
    input.m_SectionType = section;
    input.m_KeywordLen = static_cast<uint32_t>(std::strlen(keyword));
    std::memcpy(input.m_Keyword, keyword, input.m_KeywordLen);
    return driver.IoCtl(ORB_IOCTL_VPD_CMD, &input, ORB_VPD_DELETE_INPUT_SIZE, nullptr, nullptr, nullptr);
}

// Reads bytes of the image by position, without regard to items. The returned vector has the
// requested length whatever the outcome, so the result parameter must be checked before the bytes
// mean anything. The four-byte prefix of the reply is cut off.
std::vector<unsigned char> VpdRaw(IXpDriver& driver, uint32_t start, uint32_t length, NURVO_RESULT& result)
{
    _OrbIoctlVpdRawInput input = {ORB_VPD_CMD_READ_RAW, start, length};
    std::vector<unsigned char> output(length + 4, 0);
    unsigned size = static_cast<unsigned>(output.size());
    result = driver.IoCtl(ORB_IOCTL_VPD_CMD, &input, sizeof(input), output.data(), &size, nullptr);
    return std::vector<unsigned char>(output.begin() + 4, output.end());
}

TEST_F(EmuOrbDriverTest, VpdItemsOfTheImage)
{
    std::unique_ptr<IXpDriver> driver = Open(0);
    uint32_t length = 0;
    std::string data;
    // The section is a set of bits: 1 is the identification string, 2 the read-only part and 4 the
    // read-write part. A read may combine them, so 6 = 2 + 4 searches both parts, while a write
    // has to name exactly one.
    ASSERT_EQ(NURVO_OK, VpdRead(*driver, 1, "", 63, length, data));
    EXPECT_EQ("Orb-2144 quad ASI/SDI input/output", data);
    ASSERT_EQ(NURVO_OK, VpdRead(*driver, 6, "PN", 63, length, data));
    EXPECT_EQ("ORB-2144", data);
    EXPECT_EQ(NURVO_OK, VpdRead(*driver, 2, "SN", 63, length, data));
    EXPECT_EQ("4702144000017", data);
    EXPECT_EQ(NURVO_E_NOT_FOUND, VpdRead(*driver, 4, "PN", 63, length, data)) << "PN is read-only";
    EXPECT_EQ(NURVO_E_NOT_FOUND, VpdRead(*driver, 6, "ZZ", 63, length, data));

    // A short buffer gets the start of the item and its full length.
    ASSERT_EQ(NURVO_OK, VpdRead(*driver, 6, "PN", 3, length, data));
    EXPECT_EQ(8u, length);
    EXPECT_EQ("ORB", data);

    ASSERT_EQ(NURVO_OK, VpdWrite(*driver, 4, "V1", "hello"));
    ASSERT_EQ(NURVO_OK, VpdWrite(*driver, 2, "PN", "ORB-2144B"));
    // A 512-byte image takes items of limited length: 64 characters are refused here, and the
    // reads in this test ask for 63. The extended area of a larger image accepts much longer
    // items.
    EXPECT_EQ(NURVO_E_TOO_LONG, VpdWrite(*driver, 4, "V2", std::string(64, 'x')));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, VpdWrite(*driver, 4, "LONGKEY", "x")) << "no extended area in 512 bytes";
    EXPECT_EQ(NURVO_E_INVALID_ARG, VpdWrite(*driver, 6, "V3", "x")) << "a write names one section";
    // Keywords are case-sensitive: V1 was accepted above, the same letters in lower case are an
    // invalid argument.
    EXPECT_EQ(NURVO_E_INVALID_ARG, VpdWrite(*driver, 4, "v1", "x"));

    // Another process sees what this one wrote.
    driver.reset();
    // The handle is closed before the reload, so the values read afterwards cannot come from the
    // open device and must have been stored in the VPD file.
    Reload();
    driver = Open(0);
    EXPECT_EQ(NURVO_OK, VpdRead(*driver, 6, "V1", 63, length, data));
    EXPECT_EQ("hello", data);
    EXPECT_EQ(NURVO_OK, VpdRead(*driver, 2, "PN", 63, length, data));
    EXPECT_EQ("ORB-2144B", data);
    EXPECT_EQ(NURVO_OK, VpdDelete(*driver, 4, "V1"));
    EXPECT_EQ(NURVO_E_NOT_FOUND, VpdRead(*driver, 6, "V1", 63, length, data));
    // A second delete reports that the item is missing, which shows that the first one removed it
    // and did not just empty it.
    EXPECT_EQ(NURVO_E_NOT_FOUND, VpdDelete(*driver, 4, "V1"));
}

TEST_F(EmuOrbDriverTest, VpdImageFollowsThePciLayout)
{
    std::unique_ptr<IXpDriver> driver = Open(0);
    // An added item moves the ones behind it and changes the checksum, so the layout checks below
    // run on an image that the driver has rebuilt and not merely created.
    ASSERT_EQ(NURVO_OK, VpdWrite(*driver, 2, "EC", "Rev 4"));
    NURVO_RESULT result;
    std::vector<unsigned char> image = VpdRaw(*driver, 0, 512, result);
    ASSERT_EQ(NURVO_OK, result);
    // The resources start at byte 88; the bytes before it are in the erased state.
    EXPECT_EQ(std::vector<unsigned char>(88, 0xFF), std::vector<unsigned char>(image.begin(), image.begin() + 88));
    ASSERT_EQ(0x82, image[88]);
    size_t idLength = image[89] | (image[90] << 8);
    // A large resource has a tag byte and a two-byte little-endian length, so the next tag follows
    // after 3 bytes plus the length. The identification string has 34 characters, which puts the
    // read-only tag at 88 + 3 + 34 = 125.
    size_t ro = 91 + idLength;
    ASSERT_EQ(0x90, image[ro]);
    // With the tag at 125 the data starts at 128, so the length stored in the header must be 128
    // for the part to end at 256. The read-write tag is then found at that fixed place whatever
    // the identification string's length.
    EXPECT_EQ(256u, ro + 3 + (image[ro + 1] | (image[ro + 2] << 8))) << "the read-only part ends at byte 256";
    // Walk the items to the checksum: bytes 88 up to its first byte add to 0.
    size_t pos = ro + 3;
    while (!(image[pos] == 'R' && image[pos + 1] == 'V'))
    {
        // Bounds the walk: if the checksum item were missing, the loop would otherwise run on
        // through bytes that are not item headers.
        ASSERT_LT(pos, 250u);
        // An item is a two-character keyword, one length byte and the data, so an item with five
        // data bytes such as Rev 4 takes 8 bytes.
        pos += 3 + image[pos + 2];
    }
    unsigned sum = 0;
    // The range ends at pos + 3, the first data byte of the RV item, because that byte is the
    // checksum itself: it is chosen so that the sum including it is 0 modulo 256. Bytes behind it
    // do not take part.
    for (size_t i = 88; i <= pos + 3; ++i)
        sum += image[i];
    EXPECT_EQ(0u, sum % 256);
    EXPECT_EQ(0x91, image[256]);
    EXPECT_EQ(0x78, image[511]);

    // Raw writes go where they are put; out of range is refused.
    std::vector<unsigned char> write(12 + 2);
    // The raw request consists of three 32-bit words, 12 bytes, with the two data bytes behind
    // them. Position 10 lies in the unused bytes before the first resource, so the items stay
    // intact.
    _OrbIoctlVpdRawInput raw = {ORB_VPD_CMD_WRITE_RAW, 10, 2};
    std::memcpy(write.data(), &raw, sizeof(raw));
    write[12] = 0x12;
    write[13] = 0x34;
    ASSERT_EQ(NURVO_OK, driver->IoCtl(ORB_IOCTL_VPD_CMD, write.data(), 14, nullptr, nullptr, nullptr));
    EXPECT_EQ((std::vector<unsigned char>{0x12, 0x34}), VpdRaw(*driver, 10, 2, result));
    // Byte 511 exists but 512 does not. The range has to fit as a whole, so a read that starts
    // inside the image and ends one byte past it is refused and not shortened.
    VpdRaw(*driver, 511, 2, result);
    EXPECT_EQ(NURVO_E_INVALID_ARG, result);
}

TEST_F(EmuOrbDriverTest, ExtendedVpdHoldsLongKeywords)
{
    // An image of more than 512 bytes has an extended area from byte 512 on, and that area takes
    // keywords longer than two characters. Blanks between the hex digits are allowed, and upper
    // and lower case may be mixed: the four bytes are 00, FF, 0A and 20.
    WriteCards(Card("vpd-size = 1536\nvpd-rw = CALDATA 0123\nvpd-hex = RFCAL 00FF 0a 20\n"));
    std::unique_ptr<IXpDriver> driver = Open(0);
    uint32_t length = 0;
    std::string data;
    ASSERT_EQ(NURVO_OK, VpdRead(*driver, 6, "CALDATA", 63, length, data));
    EXPECT_EQ("0123", data);
    ASSERT_EQ(NURVO_OK, VpdRead(*driver, 6, "RFCAL", 63, length, data));
    // The length 4 is passed explicitly because the first byte is zero; built from the literal
    // alone, the expected string would be empty.
    EXPECT_EQ(std::string("\x00\xFF\x0A\x20", 4), data) << "the bytes of a hexadecimal item";
    ASSERT_EQ(NURVO_OK, VpdWrite(*driver, 4, "SERVICELOG", std::string(300, 'L')));
    // The item is longer than the 63 bytes other reads ask for, so the read offers a far larger
    // buffer and the returned length shows that nothing was cut.
    ASSERT_EQ(NURVO_OK, VpdRead(*driver, 4, "SERVICELOG", 0xFFFF, length, data));
    EXPECT_EQ(300u, length);
    NURVO_RESULT result;
    std::vector<unsigned char> tail = VpdRaw(*driver, 512, 10, result);
    EXPECT_EQ(0x76, tail[0]);
    EXPECT_EQ("Valmor", std::string(tail.begin() + 1, tail.begin() + 7));
    uint64_t size = 0;
    EXPECT_EQ(NURVO_OK, OrbProperty(*driver, "VPD_SIZE", -1, size));
    EXPECT_EQ(1536u, size);
}

//-----------------------------------------------------------------------------
// I/O configuration

NURVO_RESULT IoConfigGet(IXpDriver& driver, int port, const char* group, _OrbIoctlGetIoConfigReplyItem& reply)
{
    // The request is a count followed by that many items. This helper sends one item, so the reply
    // is a single item too and needs no list handling.
    struct
    {
        uint32_t m_Count;
        _OrbIoctlGetIoConfigItem m_Item;
    } request = {};
    request.m_Count = 1;
    request.m_Item.m_PortIndex = port;
    // Copying one character less than the field holds, into a zeroed structure, leaves the
    // terminator in place even for a group name that fills the field.
    std::strncpy(request.m_Item.m_Group, group, sizeof(request.m_Item.m_Group) - 1);
    return OrbRequest(driver, ORB_IOCTL_GET_IOCONFIG, request, reply);
}

// Builds one configuration record as raw bytes, ready to be placed behind the header by
// IoConfigSet. The names are copied without a length check, so they must fit their fields, as the
// short literals of the callers do.
std::vector<unsigned char> IoConfigRecord(int port, const char* group, const char* value, const char* subValue,
                                          int64_t par0 = -1)
{
    _KyIoctlIoConfig record = {};
    record.m_PortIndex = port;
    std::strcpy(record.m_Group, group);
    std::strcpy(record.m_Value, value);
    std::strcpy(record.m_SubValue, subValue);
    record.m_ParXtra[0] = par0;
    // Parameters that are not given are -1, the value an untouched configuration also reports. The
    // zero from the initializer would instead count as a parameter with the value 0.
    record.m_ParXtra[1] = record.m_ParXtra[2] = record.m_ParXtra[3] = -1;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&record);
    return std::vector<unsigned char>(bytes, bytes + sizeof(record));
}

// Puts the records one after the other behind a header whose first word is the count and whose
// rest is zero. They travel in a single request because the driver accepts or refuses the set as a
// unit; one request per record would lose that.
NURVO_RESULT IoConfigSet(IXpDriver& driver, const std::vector<std::vector<unsigned char>>& records)
{
    std::vector<unsigned char> input(ORB_SET_IOCONFIG_HDR_SIZE, 0);
    uint32_t count = static_cast<uint32_t>(records.size());
    std::memcpy(input.data(), &count, 4);
    for (const auto& record : records)
        input.insert(input.end(), record.begin(), record.end());
    return driver.IoCtl(ORB_IOCTL_SET_IOCONFIG, input.data(), static_cast<unsigned>(input.size()), nullptr, nullptr,
                        nullptr);
}

// Covers three properties of the configuration: a request is applied completely or not at all, the
// outcome is visible after a reload, and the two instances of a card do not share port settings.
TEST_F(EmuOrbDriverTest, IoConfigurationIsSharedAndAllOrNothing)
{
    std::unique_ptr<IXpDriver> driver = Open(0);
    _OrbIoctlGetIoConfigReplyItem reply = {};
    ASSERT_EQ(NURVO_OK, IoConfigGet(*driver, 0, "IODIR", reply));
    EXPECT_STREQ("INPUT", reply.m_Value);
    EXPECT_STREQ("INPUT", reply.m_SubValue);
    EXPECT_EQ(-1, reply.m_ParXtra[0]);
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, IoConfigGet(*driver, 0, "FAILSAFE", reply));
    EXPECT_EQ(NURVO_E_INVALID_ARG, IoConfigGet(*driver, 4, "IODIR", reply));

    ASSERT_EQ(NURVO_OK, IoConfigSet(*driver, {IoConfigRecord(0, "IODIR", "OUTPUT", "DBLBUF", 1)}));
    // The order of the two records matters: the valid one comes first, so a driver that applied
    // records while checking them would have changed port 1 before reaching the unsupported
    // FAILSAFE. The check after the reload looks for exactly that.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED,
              IoConfigSet(*driver, {IoConfigRecord(1, "IODIR", "OUTPUT", ""), IoConfigRecord(1, "FAILSAFE", "TRUE", "")}));
    EXPECT_EQ(NURVO_E_INVALID_ARG, IoConfigSet(*driver, {IoConfigRecord(9, "IODIR", "OUTPUT", "")}));

    // Another process and another handle see the same configuration.
    driver.reset();
    Reload();
    driver = Open(0);
    ASSERT_EQ(NURVO_OK, IoConfigGet(*driver, 0, "IODIR", reply));
    EXPECT_STREQ("OUTPUT", reply.m_Value);
    EXPECT_STREQ("DBLBUF", reply.m_SubValue);
    EXPECT_EQ(1, reply.m_ParXtra[0]);
    ASSERT_EQ(NURVO_OK, IoConfigGet(*driver, 1, "IODIR", reply));
    EXPECT_STREQ("INPUT", reply.m_Value) << "the refused request changed nothing";

    // The instances of one card keep their ports apart.
    std::unique_ptr<IXpDriver> second = Open(2);
    ASSERT_EQ(NURVO_OK, IoConfigGet(*second, 0, "GENREF", reply));
    EXPECT_STREQ("FALSE", reply.m_Value);
    // Both instances address their first port as index 0. After setting it on the second one, the
    // first must still read FALSE, so the stored state has to be keyed by instance as well as by
    // port.
    ASSERT_EQ(NURVO_OK, IoConfigSet(*second, {IoConfigRecord(0, "GENREF", "TRUE", "")}));
    std::unique_ptr<IXpDriver> first = Open(1);
    ASSERT_EQ(NURVO_OK, IoConfigGet(*first, 0, "GENREF", reply));
    EXPECT_STREQ("FALSE", reply.m_Value);
}

//-----------------------------------------------------------------------------
// Exclusive access, I2C

TEST_F(EmuOrbDriverTest, ExclusiveAccessBelongsToTheOpenFile)
{
    // Two handles on the same device in the same process: ownership therefore has to be tied to
    // the open file, since the process could not tell them apart.
    std::unique_ptr<IXpDriver> a = Open(0);
    std::unique_ptr<IXpDriver> b = Open(0);
    // The second turn works although b still holds port 1 from the first, because the two request
    // families keep separate locks.
    for (unsigned code : {ORB_IOCTL_GEN_CMD, ORB_IOCTL_ENDEC_CMD})
    {
        SCOPED_TRACE(code);
        EXPECT_EQ(NURVO_OK, OrbExclusive(*a, code, 1, ORB_EXCL_ACQUIRE));
        EXPECT_EQ(NURVO_OK, OrbExclusive(*a, code, 1, ORB_EXCL_ACQUIRE)) << "taking it again";
        EXPECT_EQ(NURVO_E_IN_USE, OrbExclusive(*b, code, 1, ORB_EXCL_ACQUIRE));
        EXPECT_EQ(NURVO_E_IN_USE, OrbExclusive(*b, code, 1, ORB_EXCL_PROBE));
        EXPECT_EQ(NURVO_OK, OrbExclusive(*a, code, 1, ORB_EXCL_PROBE));
        EXPECT_EQ(NURVO_OK, OrbExclusive(*b, code, 2, ORB_EXCL_ACQUIRE)) << "another port is free";
        // A release by a handle that holds nothing succeeds, but must not free the lock of the
        // other handle. The failing acquire in the next line proves that a still has it.
        EXPECT_EQ(NURVO_OK, OrbExclusive(*b, code, 1, ORB_EXCL_RELEASE)) << "releasing what b does not hold";
        EXPECT_EQ(NURVO_E_IN_USE, OrbExclusive(*b, code, 1, ORB_EXCL_ACQUIRE));
        EXPECT_EQ(NURVO_OK, OrbExclusive(*a, code, 1, ORB_EXCL_RELEASE));
        EXPECT_EQ(NURVO_OK, OrbExclusive(*b, code, 1, ORB_EXCL_ACQUIRE));
        EXPECT_EQ(NURVO_E_NOT_SUPPORTED, OrbExclusive(*b, code, 1, 4));
        EXPECT_EQ(NURVO_E_INVALID_ARG, OrbExclusive(*b, code, 7, ORB_EXCL_ACQUIRE));
    }
    // At this point b holds port 1 in both families. Destroying the driver closes its file, which
    // has to drop the locks without an explicit release; a process that ends would otherwise block
    // the port for others.
    b.reset();
    EXPECT_EQ(NURVO_OK, OrbExclusive(*a, ORB_IOCTL_GEN_CMD, 1, ORB_EXCL_ACQUIRE)) << "closing released it";
}

// For this request the number after the code selects a programming interface and not a port. The
// check command has three answers: access required when nobody holds the interface, success for
// the holder, and in use for another handle. A probe, by contrast, also succeeds when the lock is
// free.
TEST_F(EmuOrbDriverTest, ProgrammingInterfaceCheckTellsWhoHoldsIt)
{
    std::unique_ptr<IXpDriver> a = Open(0);
    std::unique_ptr<IXpDriver> b = Open(0);
    EXPECT_EQ(NURVO_E_EXCL_ACCESS_REQD, OrbExclusive(*a, ORB_IOCTL_PROGITF_CMD, 0, ORB_EXCL_CHECK));
    ASSERT_EQ(NURVO_OK, OrbExclusive(*a, ORB_IOCTL_PROGITF_CMD, 0, ORB_EXCL_ACQUIRE));
    EXPECT_EQ(NURVO_OK, OrbExclusive(*a, ORB_IOCTL_PROGITF_CMD, 0, ORB_EXCL_CHECK));
    EXPECT_EQ(NURVO_E_IN_USE, OrbExclusive(*b, ORB_IOCTL_PROGITF_CMD, 0, ORB_EXCL_CHECK));
    EXPECT_EQ(NURVO_E_IN_USE, OrbExclusive(*b, ORB_IOCTL_PROGITF_CMD, 0, ORB_EXCL_ACQUIRE));
    EXPECT_EQ(NURVO_OK, OrbExclusive(*b, ORB_IOCTL_PROGITF_CMD, 1, ORB_EXCL_ACQUIRE)) << "another interface";
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, OrbExclusive(*b, ORB_IOCTL_PROGITF_CMD, 0, 5));
}

TEST_F(EmuOrbDriverTest, I2cLockWaitsForItsHolder)
{
    WriteCards(Card("", "[port 1]\ncaps = INPUT ASI\n[i2c 0xA0]\nsize = 16\n"));
    std::unique_ptr<IXpDriver> a = Open(0);
    std::unique_ptr<IXpDriver> b = Open(0);
    // The port index -1 addresses the bus of the card itself, while 0 and up address the bus of a
    // port. The 10 limits the wait, so that b gets a timeout here and does not hang while a holds
    // the lock.
    _OrbIoctlI2cLockInput lock = {{ORB_I2C_CMD_LOCK, -1}, 10};
    _OrbIoctlI2cLockInput unlock = {{ORB_I2C_CMD_UNLOCK, -1}, 0};
    ASSERT_EQ(NURVO_OK, OrbSend(*a, ORB_IOCTL_I2C_CMD, lock));
    EXPECT_EQ(NURVO_E_TIMEOUT, OrbSend(*b, ORB_IOCTL_I2C_CMD, lock));
    lock.m_Hdr.m_PortIndex = 0;
    EXPECT_EQ(NURVO_OK, OrbSend(*b, ORB_IOCTL_I2C_CMD, lock)) << "each port has its own bus";
    lock.m_Hdr.m_PortIndex = -1;
    ASSERT_EQ(NURVO_OK, OrbSend(*a, ORB_IOCTL_I2C_CMD, unlock));
    // The lock now belongs to b, yet the transfers below go out on a and succeed: the lock is a
    // matter between those who ask for it and is not checked by a transfer.
    EXPECT_EQ(NURVO_OK, OrbSend(*b, ORB_IOCTL_I2C_CMD, lock));

    // The memory device at 0xA0: write sets the pointer, read continues.
    struct
    {
        _OrbIoctlI2cTransferInput m_Hdr;
        unsigned char m_Data[3];
    } write = {{{ORB_I2C_CMD_WRITE, -1}, 0xA0, 3}, {4, 0x11, 0x22}};
    // The first data byte, 4, is the memory address; 0x11 goes to address 4 and 0x22 to address 5.
    // The length 3 counts the address byte as well.
    ASSERT_EQ(NURVO_OK, OrbSend(*a, ORB_IOCTL_I2C_CMD, write));
    struct
    {
        _OrbIoctlI2cWriteReadInput m_Hdr;
        unsigned char m_Data[1];
    } writeRead = {{{ORB_I2C_CMD_WRITE_READ, -1}, 0xA0, 0xA1, 1, 2}, {4}};
    unsigned char reply[ORB_I2C_REPLY_SIZE] = {};
    // Writes one byte, the address 4, and then reads two bytes in the same transaction. The read
    // address 0xA1 is the write address 0xA0 with the lowest bit set. In the reply the data starts
    // at byte 4.
    ASSERT_EQ(NURVO_OK, OrbRequest(*a, ORB_IOCTL_I2C_CMD, writeRead, reply));
    EXPECT_EQ(0x11, reply[4]);
    EXPECT_EQ(0x22, reply[5]);
    _OrbIoctlI2cTransferInput read = {{ORB_I2C_CMD_READ, -1}, 0xA1, 1};
    // A plain read carries no memory address and goes on where the last one stopped. After reading
    // 4 and 5 that is address 6, which was not written and gives 0xFF.
    ASSERT_EQ(NURVO_OK, OrbRequest(*a, ORB_IOCTL_I2C_CMD, read, reply));
    EXPECT_EQ(0xFF, reply[4]) << "the pointer moved on to an erased byte";
    read.m_Address = 0x51;
    EXPECT_EQ(NURVO_E_DEV_DRIVER, OrbRequest(*a, ORB_IOCTL_I2C_CMD, read, reply)) << "nobody answers 0x50";
    // The address still belongs to no device, yet the result changes to an invalid argument: the
    // length is checked before the bus is used.
    read.m_Length = 513;
    EXPECT_EQ(NURVO_E_INVALID_ARG, OrbRequest(*a, ORB_IOCTL_I2C_CMD, read, reply));
}

//-----------------------------------------------------------------------------
// Events

TEST_F(EmuOrbDriverTest, AQueuedEventMakesTheFileReadable)
{
    std::unique_ptr<IXpDriver> driver(Xp::Instance()->NewDriver(&_XpDriverIf::Orb));
    ASSERT_EQ(NURVO_OK, driver->OpenSerial("/dev/Orb0"));
    // A second handle that does not register. The counts of 1 below show that an event goes to
    // registered files and not to every file open on the device.
    std::unique_ptr<IXpDriver> other = Open(0);
    // InjectEvent returns how many open files queued the event, or -1 when there is no such
    // device. Its arguments after the path are the event type and the two values that the reply
    // carries.
    EXPECT_EQ(0, EmuControl::InjectEvent("/dev/Orb0", 1, 1, 0)) << "nobody registered";
    uint32_t mask = ORB_EVENT_TYPE_1 | ORB_EVENT_TYPE_4;
    ASSERT_EQ(NURVO_OK, OrbSend(*driver, ORB_IOCTL_REGISTER_EVENTS, mask));

    EXPECT_EQ(0, EmuControl::InjectEvent("/dev/Orb0", 2, 1, 0)) << "type 2 is not registered";
    EXPECT_EQ(1, EmuControl::InjectEvent("/dev/Orb0", 1, 2, 0));
    EXPECT_EQ(1, EmuControl::InjectEvent("/dev/Orb0", 4, 0, 7));
    EXPECT_EQ(-1, EmuControl::InjectEvent("/dev/Orb9", 4, 0, 7));

    // The open file's descriptor, as the driver access polls it.
    std::unique_ptr<IXpAsyncIoCtl> request(Xp::Instance()->NewAsyncIoCtl());
    request->m_IoCtlCode = ORB_IOCTL_GET_EVENT;
    request->SetOutputSize(12);
    // Starting the asynchronous request serves to learn the file descriptor. It does not take an
    // event out of the queue: the reads below still return both events, in the order in which they
    // were injected.
    ASSERT_EQ(NURVO_OK, driver->IoCtlAsync(request.get()));
    // The cast relies on the Linux implementation, whose request object keeps the descriptor it
    // was started on.
    int fd = static_cast<XpAsyncIoCtlLinux*>(request.get())->m_Fd;
    struct pollfd readable = {fd, POLLIN, 0};
    // With a timeout of 0 the poll reports the present state and does not wait, so neither this
    // check nor the ones for an empty queue can stall the test.
    EXPECT_EQ(1, XpDevIo::Poll(&readable, 1, 0));

    _KyIoctlEventCmdGetEventOutput event = {};
    ASSERT_EQ(NURVO_OK, OrbGet(*driver, ORB_IOCTL_GET_EVENT, event));
    EXPECT_EQ(1u, event.m_EventType);
    EXPECT_EQ(2, event.m_Value);
    ASSERT_EQ(NURVO_OK, OrbGet(*driver, ORB_IOCTL_GET_EVENT, event));
    EXPECT_EQ(4u, event.m_EventType);
    EXPECT_EQ(7u, event.m_Value2);
    readable.revents = 0;
    EXPECT_EQ(0, XpDevIo::Poll(&readable, 1, 0)) << "the queue is empty";
    unsigned osError = 0;
    unsigned size = sizeof(event);
    // Reading from an empty queue does not block: it fails with EAGAIN, which tells a caller to
    // poll and try again and not to treat the device as lost.
    EXPECT_EQ(NURVO_E_COMMUNICATION, driver->IoCtl(ORB_IOCTL_GET_EVENT, nullptr, 0, &event, &size, &osError));
    EXPECT_EQ(static_cast<unsigned>(EAGAIN), osError);

    // An event is queued again so that unregistering has something to drop; with an empty queue
    // the following poll would return 0 in either case.
    EXPECT_EQ(1, EmuControl::InjectEvent("/dev/Orb0", 4, 0, 7));
    ASSERT_EQ(NURVO_OK, driver->IoCtl(ORB_IOCTL_UNREGISTER_EVENTS, nullptr, 0, nullptr, nullptr, nullptr));
    EXPECT_EQ(0, XpDevIo::Poll(&readable, 1, 0)) << "unregistering drops the queue";
}

//-----------------------------------------------------------------------------
// Register window

struct MappedWindow
{
    // Gives tests access to the registers for as long as the object lives. It keeps a plain
    // pointer to the driver and uses it in its destructor, so the window must be declared after
    // the driver to be destroyed before it. A null base means that nothing was mapped and makes
    // the destructor do nothing.
    IXpDriver* m_pDriver = nullptr;
    volatile unsigned char* m_pBase = nullptr;
    unsigned m_Size = 0;

    bool Map(IXpDriver& driver)
    {
        m_pDriver = &driver;
        // Mapping takes two requests. The first goes out with address 0 and learns the size of the
        // window, MapMemory then provides address space of that size, and the second request hands
        // this address to the driver.
        _OrbIoctlAddressRegsInput input = {0, 1, 0};
        _OrbIoctlAddressRegsOutput reply = {};
        if (OrbRequest(driver, ORB_IOCTL_GET_ADDRESS_REGS, input, reply) != NURVO_OK)
            return false;
        void* address = nullptr;
        if (driver.MapMemory(reply.m_Size, &address, 0) != NURVO_OK)
            return false;
        // The request went out on its input, which now holds the reply.
        input = {0, 1, reinterpret_cast<uint64_t>(address)};
        if (OrbRequest(driver, ORB_IOCTL_GET_ADDRESS_REGS, input, reply) != NURVO_OK)
            return false;
        m_pBase = reinterpret_cast<volatile unsigned char*>(reply.m_Address);
        m_Size = reply.m_Size;
        // The driver has to use the address it was given. If it reports another one, Map returns
        // false, but the base is set, so the destructor still releases the window.
        return m_pBase == address;
    }
    ~MappedWindow()
    {
        if (m_pBase == nullptr)
            return;
        // The release goes before the unmapping because its reply tells the size and address to
        // unmap. The request is the first 8 bytes of the structure, without the address.
        _OrbIoctlAddressRegsInput input = {0, 1, 0};
        _OrbIoctlAddressRegsOutput reply = {};
        unsigned size = sizeof(reply);
        m_pDriver->IoCtl(ORB_IOCTL_RELEASE_ADDRESS_REGS, &input, 8, &reply, &size, nullptr);
        m_pDriver->UnMapMemory(reply.m_Size, reinterpret_cast<void*>(reply.m_Address));
    }
    // Offsets count bytes and not 32-bit words, because the base is a byte pointer; the register
    // numbers in the tests can be used as they stand.
    uint32_t Read(uint32_t offset) const { return XpRegRead32(m_pBase + offset); }
    void Write(uint32_t offset, uint32_t value) const { XpRegWrite32(m_pBase + offset, value); }
};

TEST_F(EmuOrbDriverTest, TheRegisterModelGivesWhatTheLayersPoll)
{
    // The ports without their loops: null packets come in.
    std::string cards = EmuControl::DefaultDescription();
    // Removes the feeds lines one by one. The search includes the line break before the word, so
    // it matches at the start of a line; the erase begins one character later and runs through the
    // line's own break, which keeps the neighbouring lines separate.
    for (size_t at; (at = cards.find("\nfeeds = ")) != std::string::npos;)
        cards.erase(at + 1, cards.find('\n', at + 1) - at);
    WriteCards(cards);
    std::unique_ptr<IXpDriver> driver = Open(0);
    MappedWindow window;
    ASSERT_TRUE(window.Map(*driver));
    EXPECT_EQ(0x10000u, window.m_Size);
    const uint32_t rx = 0x1000;
    const uint32_t tx = 0x1100;

    // The reference clock counts.
    uint32_t before = window.Read(0x0C);
    uint32_t after = before;
    // The clock runs on its own, so two reads in a row may see the same value. The loop ends at
    // the first change and gives up after a million reads, which turns a stopped clock into a
    // failed check and not an endless loop.
    for (int i = 0; i < 1000000 && after == before; ++i)
        after = window.Read(0x0C);
    EXPECT_NE(before, after);
    EXPECT_EQ(0u, window.Read(0x18) & ~0x3FFFFFu);

    // Ready bits stay set, reset bits clear themselves, other bits stay.
    window.Write(tx + 0x54, 0);
    EXPECT_EQ(1u, window.Read(tx + 0x54) & 1);
    // Three bits are written and one remains: bits 22 and 23 are reset commands that clear
    // themselves, 0x10 is an ordinary bit that must survive being written together with them.
    window.Write(rx + 0x04, (1u << 23) | (1u << 22) | 0x10);
    EXPECT_EQ(0x10u, window.Read(rx + 0x04));
    // The genlock repeat counter of the genlock card is cleared by writing
    // 0xFFFF (on this card, the register controls the JTAG chain).
    {
        std::unique_ptr<IXpDriver> genlock = Open(1);
        MappedWindow genlockWindow;
        ASSERT_TRUE(genlockWindow.Map(*genlock));
        genlockWindow.Write(0x08, 0x00050000);
        EXPECT_EQ(0u, genlockWindow.Read(0x08));
    }

    // The receive FIFO holds data; its data register delivers null packets.
    EXPECT_GE(window.Read(rx + 0x18), 0x100000u);
    // A null packet starts with the bytes 47 1F FF 10, which read as one little-endian word give
    // 0x10FF1F47. The second read of the same register must deliver the next four bytes, payload
    // of FF, so a read has the side effect of moving on in the FIFO.
    EXPECT_EQ(0x10FF1F47u, window.Read(rx + 0x40));
    EXPECT_EQ(0xFFFFFFFFu, window.Read(rx + 0x40));

    // Loop-back data written on the receive side comes back on the transmit side.
    window.Write(rx + 0x20, 0xCAFE0001);
    // Two different words are written before the first is read, so the check covers their order as
    // well as their values.
    window.Write(rx + 0x20, 0xCAFE0002);
    EXPECT_EQ(0xCAFE0001u, window.Read(tx + 0x20));
    EXPECT_EQ(0xCAFE0002u, window.Read(tx + 0x20));

    // The GS29xx serializer answers at once with the register written.
    window.Write(rx + 0x80, 0x50000000u | (0x12u << 16) | 0xBEEF);
    EXPECT_NE(0u, window.Read(rx + 0x80) & 0x80000000u);
    window.Write(rx + 0x80, 0x70000000u | (0x12u << 16));
    EXPECT_EQ(0xBEEFu, window.Read(rx + 0x80) & 0xFFFF);

    // Outside the window or unaligned: nobody answers.
    EXPECT_EQ(0xFFFFFFFFu, window.Read(0x10002));
    EXPECT_EQ(0xFFFFFFFFu, window.Read(0x10000));

    // A firmware reboot returns the registers to their power-on state.
    window.Write(0x100, 5);
    // The window stays mapped across the reboot; the register is read through the same base as
    // before, so the model must reset its contents without invalidating the mapping.
    _OrbIoctlRebootFirmwareInput reboot = {0, 0};
    ASSERT_EQ(NURVO_OK, OrbSend(*driver, ORB_IOCTL_REBOOT_FIRMWARE, reboot));
    EXPECT_EQ(0u, window.Read(0x100));
}

TEST_F(EmuOrbDriverTest, ModulatorAndDacSerialModels)
{
    // The blocks are placed by explicit properties, which is why the test can use the fixed
    // offsets 0x2000, 0x3000 and 0x4000. They lie inside the mapped window.
    WriteCards(Card("", "[port 1]\ncaps = OUTPUT MOD\nproperty = REGISTERS_MOD 0x2000\n"
                        "property = REGISTERS_RF 0x3000\nproperty = REGISTERS_SPI 0x4000\n"));
    std::unique_ptr<IXpDriver> driver = Open(0);
    MappedWindow window;
    ASSERT_TRUE(window.Map(*driver));
    const uint32_t mod = 0x2000;
    const uint32_t rf = 0x3000;

    // Filter coefficients of set 3: written last element first, read back
    // in the same order.
    uint32_t set = 3 * 16;
    window.Write(mod + 0x4C, set + 4);
    for (uint32_t value : {30u, 20u, 10u})
        window.Write(mod + 0x50, value);
    window.Write(mod + 0x4C, set + 2);
    window.Write(mod + 0x4C, set + 4);
    window.Write(mod + 0x4C, set + 10);
    // Bit 0 reports that the read data is ready. As with the other polled bits of the model, it is
    // there immediately, and the data register then delivers one coefficient per read.
    EXPECT_EQ(1u, window.Read(mod + 0x4C) & 1);
    EXPECT_EQ(30u, window.Read(mod + 0x50));
    EXPECT_EQ(20u, window.Read(mod + 0x50));
    EXPECT_EQ(10u, window.Read(mod + 0x50));

    // I/Q mapping points.
    window.Write(mod + 0x48, 0x00050003);
    window.Write(mod + 0x44, 7 * 16 + 2);
    // Clearing the data register between storing and fetching makes the check meaningful: without
    // it, the last value written to the register could be mistaken for the stored point. Point 7
    // is stored with 7 * 16 + 2 = 114 and fetched with 7 * 16 + 10 = 122.
    window.Write(mod + 0x48, 0);
    window.Write(mod + 0x44, 7 * 16 + 10);
    EXPECT_EQ(0x00050003u, window.Read(mod + 0x48));

    // AD9129: write register 0x21, read it back.
    EXPECT_NE(0u, window.Read(rf + 0x34) & (1u << 18));
    // Register number in bits 8 and up, data in the low byte, and 0x8000 added for a read: the two
    // words are 0x1215A and 0x1A100. The result is then taken from the low byte of the same
    // register.
    window.Write(rf + 0x34, (0x21u << 8) | 0x5A | 0x10000);
    window.Write(rf + 0x34, (0x21u << 8) | 0x18000);
    EXPECT_EQ(0x5Au, window.Read(rf + 0x34) & 0xFF);
    // DAC IF reset detection: write 1 to clear.
    window.Write(rf + 0x30, 0x3);
    EXPECT_EQ(0x3u, window.Read(rf + 0x30));
    // SPI block never busy.
    window.Write(0x4000 + 0x04, 1);
    EXPECT_EQ(0u, window.Read(0x4000 + 0x04) & 1);
}

TEST_F(EmuOrbDriverTest, DmaDeliversTheReceiveStreamAndCountsIt)
{
    // Port 2 without its loop: an endless run of null packets.
    std::string cards = EmuControl::DefaultDescription();
    // The 10 is the length of the line including its break. If the default description no longer
    // had this line, find would return npos and erase would throw, so the test fails at this point
    // and not with a puzzling stream content later.
    cards.erase(cards.find("feeds = 2\n"), 10);
    WriteCards(cards);
    std::unique_ptr<IXpDriver> driver = Open(0);
    MappedWindow window;
    ASSERT_TRUE(window.Map(*driver));
    // The buffer is twice as long as the transfer of two 188-byte packets, so that a driver
    // writing past the requested length is caught by the byte at 376.
    std::vector<unsigned char> data(376 * 2, 0);
    _OrbIoctlDmaInput dma = {1, 0, reinterpret_cast<uint64_t>(data.data()), 376, 0};
    uint32_t count = 0;
    ASSERT_EQ(NURVO_OK, OrbRequest(*driver, ORB_IOCTL_DMA_READ, dma, count));
    EXPECT_EQ(376u, count);
    EXPECT_EQ(0x47, data[0]);
    EXPECT_EQ(0x1F, data[1]);
    EXPECT_EQ(0x47, data[188]);
    EXPECT_EQ(0, data[376]) << "nothing beyond the length";
    // The port index 1 of the transfer leads to the block at 0x1600. Its counter and the
    // statistics request below must agree on 376 bytes, as both describe the same transfer.
    EXPECT_EQ(376u, window.Read(0x1600 + 0x34)) << "the port's DMA block counts the transfer";

    _OrbIoctlDmaStatsOutput stats = {};
    _OrbIoctlCmdHdr statsRequest = {ORB_GEN_CMD_LAST_DMA_STATS, 1};
    ASSERT_EQ(NURVO_OK, OrbRequest(*driver, ORB_IOCTL_GEN_CMD, statsRequest, stats));
    EXPECT_EQ(376u, stats.m_Stats[0]);
    EXPECT_EQ(1u, stats.m_Stats[1]);

    dma.m_PortIndex = 4;
    EXPECT_EQ(NURVO_E_INVALID_ARG, OrbRequest(*driver, ORB_IOCTL_DMA_READ, dma, count));
    dma.m_PortIndex = 0;
    // The port is put back to a valid one first, so that the refusal of the write is caused by the
    // null buffer address and not by the port index left from the check above.
    dma.m_BufferAddress = 0;
    EXPECT_EQ(NURVO_E_INVALID_ARG, OrbSend(*driver, ORB_IOCTL_DMA_WRITE, dma));
}

TEST_F(EmuOrbDriverTest, ALoopCarriesWhatTheOutputSendsInOrder)
{
    std::unique_ptr<IXpDriver> driver = Open(0);
    MappedWindow window;
    ASSERT_TRUE(window.Map(*driver));
    const uint32_t rx1 = 0x1000;
    // The transmit block of port index 2. The blocks repeat every 0x400 bytes: 0x1100 for index 0,
    // 0x1500 for index 1, as the property test confirms, and 0x1900 for index 2.
    const uint32_t tx3 = 0x1900;
    window.Write(rx1 + 0x04, 1u << 5);          // input 1 receives
    window.Write(tx3 + 0x0C, 1u << 29);         // 27 Mb/s
    std::vector<unsigned char> data(188 * 4);
    // With a step of 7 the pattern repeats after 256 bytes and not after 188, so the four packets
    // differ: they begin with 0, 36, 72 and 108. A lost or swapped packet therefore shows up when
    // the buffers are compared.
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<unsigned char>(i * 7);
    _OrbIoctlDmaInput write = {2, 0, reinterpret_cast<uint64_t>(data.data()),
                               static_cast<int32_t>(data.size()), 0};
    ASSERT_EQ(NURVO_OK, OrbSend(*driver, ORB_IOCTL_DMA_WRITE, write));
    // The data is written while the output is idle, and the FIFO load register must show all 752
    // bytes. The input was enabled earlier, so sending is the last step and the first byte is not
    // missed.
    EXPECT_EQ(data.size(), window.Read(tx3 + 0x18)) << "held until the output sends";
    EXPECT_EQ(0u, window.Read(rx1 + 0x08) & 0xC003) << "no carrier from an idle output";

    window.Write(tx3 + 0x04, 3u << 5);          // send
    std::vector<unsigned char> back(data.size());
    // The read uses port index 0, whereas the write went to index 2; the data can arrive there
    // just through the loop that the default description sets up.
    _OrbIoctlDmaInput read = {0, 0, reinterpret_cast<uint64_t>(back.data()),
                              static_cast<int32_t>(back.size()), 0};
    uint32_t count = 0;
    ASSERT_EQ(NURVO_OK, OrbRequest(*driver, ORB_IOCTL_DMA_READ, read, count));
    EXPECT_EQ(data, back);
    EXPECT_EQ(0xC002u, window.Read(rx1 + 0x08) & 0xC003) << "clock, lock, 188-byte packets";

    _OrbIoctlPortCmdInput rate = {{ORB_RX_CMD_TS_RATE_GET, 0}, {0, 0}};
    int32_t bps = 0;
    ASSERT_EQ(NURVO_OK, OrbRequest(*driver, ORB_IOCTL_RX_CMD, rate, bps));
    // The rate measured at the input has to match the 27 Mb/s selected at the output, so the loop
    // carries the rate along with the data.
    EXPECT_EQ(27000000, bps);
}

//-----------------------------------------------------------------------------
// Port command families

TEST_F(EmuOrbDriverTest, TransmitFailsafeAndFlags)
{
    std::unique_ptr<IXpDriver> driver = Open(0);
    // The two values are the enable flag and the timeout. Port index 3 is used because it is the
    // port of the default card that has the failsafe capability.
    _OrbIoctlPortCmdInput config = {{ORB_TX_CMD_FAILSAFE_CONFIG, 3}, {1, 60000}};
    ASSERT_EQ(NURVO_OK, OrbSend(*driver, ORB_IOCTL_TX_CMD, config));
    _OrbIoctlCmdHdr info = {ORB_TX_CMD_FAILSAFE_INFO, 3};
    _OrbIoctlFailsafeInfoOutput output = {};
    ASSERT_EQ(NURVO_OK, OrbRequest(*driver, ORB_IOCTL_TX_CMD, info, output));
    EXPECT_EQ(1, output.m_Enable);
    EXPECT_EQ(60000, output.m_Timeout);
    EXPECT_EQ(1, output.m_Alive);
    _OrbIoctlCmdHdr flags = {ORB_TX_CMD_FLAGS_GET, 3};
    // Both fields start at 5, so the latched value of 0 must have been written by the driver.
    _OrbIoctlFlagsOutput flagsOut = {5, 5};
    ASSERT_EQ(NURVO_OK, OrbRequest(*driver, ORB_IOCTL_TX_CMD, flags, flagsOut));
    EXPECT_EQ(0, flagsOut.m_Latched);
    flags.m_PortIndex = 9;
    EXPECT_EQ(NURVO_E_INVALID_ARG, OrbRequest(*driver, ORB_IOCTL_TX_CMD, flags, flagsOut));
}

TEST_F(EmuOrbDriverTest, NetworkRequestsNeedAnIpPort)
{
    // One port without and one with the IP capability, so that the same request can be tried on
    // both: it works on index 1 and is not supported on index 0, although both ports exist.
    WriteCards(Card("nw-driver-version = 1.2.3.4\n",
                    "[port 1]\ncaps = INPUT ASI\n[port 2]\ncaps = INPUT OUTPUT IP\nmac = 00:14:f4:01:02:03\n"));
    std::unique_ptr<IXpDriver> driver = Open(0);
    _OrbIoctlGetDriverVersionOutput version = {};
    EXPECT_EQ(NURVO_OK, OrbGet(*driver, ORB_IOCTL_GET_NW_DRIVER_VERSION, version));
    EXPECT_EQ(3, version.m_BugFix);

    _OrbIoctlCmdHdr mac = {ORB_NW_CMD_MAC_ADDRESS, 1};
    unsigned char address[6] = {};
    ASSERT_EQ(NURVO_OK, OrbRequest(*driver, ORB_IOCTL_NW_CMD, mac, address));
    EXPECT_EQ(0xF4, address[2]);
    mac.m_PortIndex = 0;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, OrbRequest(*driver, ORB_IOCTL_NW_CMD, mac, address));

    _OrbIoctlPortCmdInput speed = {{ORB_NW_CMD_SPEED_SET, 1}, {3, 1}};
    ASSERT_EQ(NURVO_OK, OrbSend(*driver, ORB_IOCTL_NW_CMD, speed));
    _OrbIoctlCmdHdr speedGet = {ORB_NW_CMD_SPEED_GET, 1};
    int32_t speedOut[2] = {};
    // The reply returns the two values in the order in which they were set, which the differing
    // numbers 3 and 1 make visible.
    ASSERT_EQ(NURVO_OK, OrbRequest(*driver, ORB_IOCTL_NW_CMD, speedGet, speedOut));
    EXPECT_EQ(3, speedOut[0]);
    EXPECT_EQ(1, speedOut[1]);

    // Receive channels: attach, parameters, read-back, detach.
    _OrbIoctlCmdHdr attach = {ORB_NWRX_CMD_ATTACH, 1};
    unsigned char reply[ORB_NWRX_OUTPUT_SIZE] = {};
    ASSERT_EQ(NURVO_OK, OrbRequest(*driver, ORB_IOCTL_NWRX_CMD, attach, reply));
    int32_t channel;
    // The attach reply begins with the number of the new channel. It is kept because the requests
    // that follow must name the channel along with the port. The memcpy avoids reading an integer
    // through a byte buffer's pointer.
    std::memcpy(&channel, reply, 4);
    _OrbIoctlNwRxIpParsInput pars = {};
    pars.m_Hdr = {ORB_NWRX_CMD_IP_PARS_SET, 1};
    pars.m_Channel = channel;
    pars.m_Protocol = 1;
    pars.m_VidStd = 0x014C;
    ASSERT_EQ(NURVO_OK, OrbRequest(*driver, ORB_IOCTL_NWRX_CMD, pars, reply));
    _OrbIoctlNwChanInput get = {{ORB_NWRX_CMD_IP_PARS_GET, 1}, channel, 0};
    ASSERT_EQ(NURVO_OK, OrbRequest(*driver, ORB_IOCTL_NWRX_CMD, get, reply));
    _OrbIoctlNwRxIpParsOutput parsOut;
    std::memcpy(&parsOut, reply, sizeof(parsOut));
    EXPECT_EQ(1, parsOut.m_Protocol);
    EXPECT_EQ(0x014C, parsOut.m_VidStd);
    _OrbIoctlNwChanInput detach = {{ORB_NWRX_CMD_DETACH, 1}, channel, 0};
    ASSERT_EQ(NURVO_OK, OrbRequest(*driver, ORB_IOCTL_NWRX_CMD, detach, reply));
    // The channel number is no longer valid after the first detach, so repeating the request
    // reports that the channel is not found.
    EXPECT_EQ(NURVO_E_NOT_FOUND, OrbRequest(*driver, ORB_IOCTL_NWRX_CMD, detach, reply));
}

TEST_F(EmuOrbDriverTest, UnknownRequestsAndMissingBoards)
{
    std::unique_ptr<IXpDriver> driver = Open(0);
    uint32_t word = 0;
    unsigned osError = 0;
    unsigned size = sizeof(word);
    // In a Linux request code, bits 8 to 15 hold the type. 0xC004BB99 has the driver's own type
    // 0xBB with an unknown number, and the driver answers that it is not supported; 0xC004AA01 has
    // a foreign type, 0xAA, and fails in the operating system's way with ENOTTY.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, driver->IoCtl(0xC004BB99, &word, 4, &word, &size, &osError));
    EXPECT_EQ(NURVO_E_COMMUNICATION, driver->IoCtl(0xC004AA01, &word, 4, &word, &size, &osError));
    EXPECT_EQ(static_cast<unsigned>(ENOTTY), osError);
    _OrbIoctlVexorSendInput vexor = {{ORB_VEXOR_CMD_STATUS, 0}, 0, 0, 0};
    // These requests are known but the card lacks the part they address. The answers differ: a
    // missing flash device is reported as not found, the other two as not supported.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, OrbSend(*driver, ORB_IOCTL_VEXOR_CMD, vexor));
    _OrbIoctlSpiMfInput flash = {{ORB_SPIMF_CMD_PROPERTIES, 0}, 0, 0};
    _OrbIoctlSpiMfPropertiesOutput properties;
    EXPECT_EQ(NURVO_E_NOT_FOUND, OrbRequest(*driver, ORB_IOCTL_SPIMF_CMD, flash, properties));
    _OrbIoctlCmdHdr hdmi = {ORB_HDMI_CMD_STATUS, 0};
    _OrbIoctlHdmiTxCmdGetHdmiStatusOutput status;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, OrbRequest(*driver, ORB_IOCTL_HDMI_TX_CMD, hdmi, status));
}

//-----------------------------------------------------------------------------
// Faults

TEST_F(EmuOrbDriverTest, ARequestFaultFailsTheChosenRequests)
{
    // The first fault lets one matching request pass and then fails two, after which it is used
    // up. It is limited to command 1 of the request family. The second names its request by
    // number, sets an errno instead of a status and has no count.
    WriteCards(Card("", "[port 1]\ncaps = INPUT ASI\n[fault]\nrequest = ORB_IOCTL_GEN_CMD\ncommand = 1\n"
                        "status = 65546\nafter = 1\ncount = 2\n"
                        "[fault]\nrequest = 0x8004BB6C\nerrno = 5\n"));
    std::unique_ptr<IXpDriver> driver = Open(0);
    // The four identical probes trace the settings: after = 1 gives the first success, count = 2
    // the two failures, and the fourth succeeds again. The status 65546 from the description is
    // the number of NURVO_E_IN_USE.
    const NURVO_RESULT expected[] = {NURVO_OK, NURVO_E_IN_USE, NURVO_E_IN_USE, NURVO_OK};
    for (NURVO_RESULT result : expected)
        EXPECT_EQ(result, OrbExclusive(*driver, ORB_IOCTL_GEN_CMD, 0, ORB_EXCL_PROBE));
    _OrbIoctlCmdHdr targetId = {ORB_GEN_CMD_TARGET_ID, 0};
    _OrbIoctlTargetIdOutput target;
    EXPECT_EQ(NURVO_OK, OrbRequest(*driver, ORB_IOCTL_GEN_CMD, targetId, target)) << "another command";
    _OrbIoctlGetDevSubTypeOutput subType;
    unsigned osError = 0;
    unsigned size = sizeof(subType);
    // The code 0x8004BB6C of the second fault is this request. A fault given by errno surfaces as
    // a communication error, with the number 5 passed on unchanged as the operating system error.
    EXPECT_EQ(NURVO_E_COMMUNICATION, driver->IoCtl(ORB_IOCTL_GET_DEV_SUBTYPE, nullptr, 0, &subType, &size, &osError));
    EXPECT_EQ(5u, osError);
}

} // namespace

namespace {

//-----------------------------------------------------------------------------
// Every request of the table

// A port with every feature the requests need.
const char* const FullPort =
    "[port 1]\ncaps = INPUT OUTPUT ASI SDI MATRIX IP HDMI MOD RS422\nio-config = IODIR INPUT\n"
    "property = REGISTERS_RX 0x1000\nproperty = REGISTERS_TX 0x1100\nproperty = REGISTERS_DMA 0x1200\n";

// Builds a request from 32-bit words in the byte order of the machine. A larger size than the
// words need leaves zero bytes behind them; a smaller one has no effect, so words are not cut off.
std::vector<unsigned char> Words(std::initializer_list<int32_t> words, size_t size = 0)
{
    std::vector<unsigned char> bytes(std::max(size, words.size() * 4), 0);
    size_t i = 0;
    for (int32_t word : words)
        std::memcpy(&bytes[4 * i++], &word, 4);
    return bytes;
}

// Takes the bytes of a structure exactly as they lie in memory, padding included. T must therefore
// be a plain structure without owning members or pointers to follow.
template <class T>
std::vector<unsigned char> Bytes(const T& value)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&value);
    return std::vector<unsigned char>(bytes, bytes + sizeof(T));
}

// Sends one request of each kind to a card whose port has the features they need, so that a result
// other than success is one the table expects. The cases run in order on one handle, and some
// depend on that: the event queue is read before events are registered, and the register window is
// requested before it is released.
TEST_F(EmuOrbDriverTest, EveryRequestOfTheTableIsAnswered)
{
    WriteCards("[card]\nname = full\nfamily = orb\ntype-number = 2100\nserial = 1\nnw-driver-version = 1.0.0.0\n"
               "[i2c 0xA0]\n" + std::string(FullPort));
    std::unique_ptr<IXpDriver> driver = Open(0);
    std::vector<unsigned char> dmaBuffer(188, 0);
    uint64_t dmaAddress = reinterpret_cast<uint64_t>(dmaBuffer.data());
    _OrbIoctlGetIoConfigItem ioItem = {0, "IODIR", {}};
    std::vector<unsigned char> getIoConfig = Words({1});
    std::vector<unsigned char> item = Bytes(ioItem);
    getIoConfig.insert(getIoConfig.end(), item.begin(), item.end());
    _KyIoctlIoConfig record = {};
    std::strcpy(record.m_Group, "IODIR");
    std::strcpy(record.m_Value, "OUTPUT");
    // The set request has a header of two words, the count 1 and a zero, while the get request
    // above has the count alone in front of its item.
    std::vector<unsigned char> setIoConfig = Words({1, 0});
    item = Bytes(record);
    setIoConfig.insert(setIoConfig.end(), item.begin(), item.end());
    _OrbIoctlGetTableInput table = {};
    std::strcpy(table.m_Name, "SUBDVC_PORT_MAP");
    table.m_TypeNumber = -1;
    table.m_MaxNumEntries = 4;
    // The same transfer description serves the DMA read and the write after it: the read fills the
    // buffer and the write sends those bytes out again, so the buffer keeps the received packet
    // until the check at the end.
    _OrbIoctlDmaInput dma = {0, 0, dmaAddress, 188, 0};
    _OrbIoctlSharedBufInput sharedBuf = {{ORB_SHBUF_CMD_ALLOC, 0}, 0, 0, 0, 0, 1, 0, dmaAddress, 188, 0};
    _OrbIoctlMatrixWaitFrameInput wait = {{ORB_MATRIX_CMD_WAIT_FRAME, 0}, -1, 1000, 0};
    _OrbIoctlRs422WriteInput rs422 = {{ORB_RS422_CMD_WRITE, 0}, {}, 4, 0};
    _OrbIoctlHdmiEdidWriteInput edid = {{ORB_HDMI_CMD_EDID_WRITE, 0}, 0, 0, {1, 2, 3}};
    _OrbIoctlMultiModInput multiMod = {{0, 0}, {1, 2, 3, 4, 5, 6}, {}};

    struct Case
    {
        unsigned m_Code;
        std::vector<unsigned char> m_In;
        unsigned m_OutSize;
        NURVO_RESULT m_Result;
    };
    const Case cases[] = {
        {ORB_IOCTL_GET_DEV_INFO, {}, 40, NURVO_OK},
        {ORB_IOCTL_VPD_CMD, Words({ORB_VPD_CMD_READ_RAW, 0, 16}), 20, NURVO_OK},
        {ORB_IOCTL_GET_DRIVER_VERSION, {}, 16, NURVO_OK},
        {ORB_IOCTL_GET_DRIVER_VERSION_OLD, {}, 16, NURVO_OK},
        {ORB_IOCTL_I2C_CMD, Words({ORB_I2C_CMD_READ, -1, 0xA1, 8}), ORB_I2C_REPLY_SIZE, NURVO_OK},
        {ORB_IOCTL_GET_ADDRESS_REGS, Words({0, 1, 0, 0}), 16, NURVO_OK},
        {ORB_IOCTL_RELEASE_ADDRESS_REGS, Words({0, 1}), 16, NURVO_OK},
        {ORB_IOCTL_GET_EVENT, {}, 12, NURVO_E_COMMUNICATION},
        {ORB_IOCTL_REGISTER_EVENTS, Words({-1}), 0, NURVO_OK},
        {ORB_IOCTL_UNREGISTER_EVENTS, {}, 0, NURVO_OK},
        {ORB_IOCTL_DMA_READ, Bytes(dma), 4, NURVO_OK},
        {ORB_IOCTL_DMA_WRITE, Bytes(dma), 0, NURVO_OK},
        {ORB_IOCTL_SHARED_BUF_CMD, Bytes(sharedBuf), 0, NURVO_OK},
        {ORB_IOCTL_GET_IOCONFIG, getIoConfig, 136, NURVO_OK},
        {ORB_IOCTL_SET_IOCONFIG, setIoConfig, 0, NURVO_OK},
        {ORB_IOCTL_GEN_CMD, Words({ORB_GEN_CMD_AUDIO_CHAN_STATUS, 0}), 1412, NURVO_OK},
        {ORB_IOCTL_TX_CMD, Words({ORB_TX_CMD_FAILSAFE_INFO, 0}), 12, NURVO_OK},
        {ORB_IOCTL_RX_CMD, Words({ORB_RX_CMD_TS_RATE_GET, 0}), 4, NURVO_OK},
        {ORB_IOCTL_NW_CMD, Words({ORB_NW_CMD_ADMIN_STATUS_GET, 0}), 4, NURVO_OK},
        {ORB_IOCTL_NWTX_CMD, Words({ORB_NWTX_CMD_ATTACH, 0}), 4, NURVO_OK},
        {ORB_IOCTL_NWRX_CMD, Words({ORB_NWRX_CMD_ATTACH, 0}), ORB_NWRX_OUTPUT_SIZE, NURVO_OK},
        {ORB_IOCTL_REBOOT_FIRMWARE, Words({0, 0}), 0, NURVO_OK},
        {ORB_IOCTL_GET_NW_DRIVER_VERSION, {}, 16, NURVO_OK},
        {ORB_IOCTL_MATRIX_CMD, Bytes(wait), 8, NURVO_OK},
        {ORB_IOCTL_GET_DEV_SUBTYPE, {}, 4, NURVO_OK},
        {ORB_IOCTL_SET_MEMTEST_MODE, Words({1}), 0, NURVO_OK},
        {ORB_IOCTL_GET_GENLOCK_STATE, {}, 8, NURVO_OK},
        {ORB_IOCTL_GET_DEV_INFO2, {}, 48, NURVO_OK},
        {ORB_IOCTL_RS422_CMD, Bytes(rs422), 0, NURVO_OK},
        {ORB_IOCTL_GET_DEV_INFO3, {}, 64, NURVO_OK},
        {ORB_IOCTL_VCXO_CMD, Words({0, 100}), 0, NURVO_OK},
        {ORB_IOCTL_SDIAV_CMD, Words({ORB_SDIAV_CMD_EXTRACT_MODES_GET, 0}), 68, NURVO_OK},
        {ORB_IOCTL_ENDEC_CMD, Words({ORB_ENDEC_CMD_VIDSTD_GET, 0}), 4, NURVO_OK},
        {ORB_IOCTL_VEXOR_CMD, Words({ORB_VEXOR_CMD_STATUS, 0}), 16, NURVO_E_NOT_SUPPORTED},
        {ORB_IOCTL_SPIMF_CMD, Words({ORB_SPIMF_CMD_PROPERTIES, 0}), 20, NURVO_E_NOT_FOUND},
        {ORB_IOCTL_GET_DEV_INFO4, {}, 64, NURVO_OK},
        {ORB_IOCTL_PROGITF_CMD, Words({0, 0, ORB_EXCL_PROBE}), 0, NURVO_OK},
        {ORB_IOCTL_MULTIMOD_CMD, Bytes(multiMod), 0, NURVO_OK},
        {ORB_IOCTL_GET_PROPERTY, Bytes(PropertyInput("PORT_COUNT", -1)), 16, NURVO_OK},
        {ORB_IOCTL_GET_STR_PROPERTY, Bytes(PropertyInput("PORT_COUNT", -1)), 100, NURVO_OK},
        {ORB_IOCTL_GET_TABLE, Bytes(table), 8 + 16 * 4, NURVO_E_NOT_FOUND},
        {ORB_IOCTL_HDMI_TX_CMD, Bytes(edid), 0, NURVO_OK},
    };
    std::set<unsigned> answered;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(OrbIoctlName(c.m_Code));
        std::vector<unsigned char> in = c.m_In;
        std::vector<unsigned char> out(c.m_OutSize, 0);
        unsigned outSize = c.m_OutSize;
        // Empty vectors are passed as null pointers, with a null size pointer for an absent
        // output, which is how a request without input or output is made.
        EXPECT_EQ(c.m_Result, driver->IoCtl(c.m_Code, in.empty() ? nullptr : in.data(), static_cast<unsigned>(in.size()),
                                            out.empty() ? nullptr : out.data(), out.empty() ? nullptr : &outSize,
                                            nullptr));
        answered.insert(c.m_Code);
    }
    // Makes the case list complete by force: a request added to ORB_IOCTL_TABLE without a case
    // here changes the table's length and fails this check. The set counts a code once, so two
    // cases for one request cannot hide a missing one.
    EXPECT_EQ(sizeof(ORB_IOCTL_TABLE) / sizeof(ORB_IOCTL_TABLE[0]), answered.size());
    // Shows that the DMA read wrote through the address in the request, as the buffer started as
    // zeros and 0x47 is the first byte of a packet.
    EXPECT_EQ(0x47, dmaBuffer[0]);
}

TEST_F(EmuOrbDriverTest, SettingsReadBackAsTheyWereSet)
{
    WriteCards("[card]\nname = full\nfamily = orb\ntype-number = 2100\nserial = 1\n" + std::string(FullPort));
    std::unique_ptr<IXpDriver> driver = Open(0);

    // Genlock reference properties.
    _OrbIoctlGenRefProps props = {0, 2, 0x014C, -1, 5, 6};
    struct
    {
        _OrbIoctlCmdHdr m_Hdr;
        _OrbIoctlGenRefProps m_Props;
    } notify = {{ORB_GEN_CMD_GENREF_PROPS_NOTIFY, 0}, props};
    ASSERT_EQ(NURVO_OK, OrbSend(*driver, ORB_IOCTL_GEN_CMD, notify));
    _OrbIoctlCmdHdr get = {ORB_GEN_CMD_GENREF_PROPS_GET, 0};
    _OrbIoctlGenRefProps read = {};
    ASSERT_EQ(NURVO_OK, OrbRequest(*driver, ORB_IOCTL_GEN_CMD, get, read));
    EXPECT_EQ(0, std::memcmp(&props, &read, sizeof(props)));
    // The same request with just the state changed is refused, so the refusal concerns that value
    // and not the layout or the port.
    notify.m_Props.m_State = 3;
    EXPECT_EQ(NURVO_E_INVALID_ARG, OrbSend(*driver, ORB_IOCTL_GEN_CMD, notify));

    // Audio extraction modes.
    _OrbIoctlExtractModesSetInput modes = {{ORB_SDIAV_CMD_EXTRACT_MODES_SET, 0}, 2, {0, 1}, {1, 2}};
    ASSERT_EQ(NURVO_OK, OrbSend(*driver, ORB_IOCTL_SDIAV_CMD, modes));
    _OrbIoctlCmdHdr modesGet = {ORB_SDIAV_CMD_EXTRACT_MODES_GET, 0};
    _OrbIoctlExtractModesOutput modesOut = {};
    ASSERT_EQ(NURVO_OK, OrbRequest(*driver, ORB_IOCTL_SDIAV_CMD, modesGet, modesOut));
    EXPECT_EQ(2, modesOut.m_Count);
    EXPECT_EQ(2, modesOut.m_Modes[1]);
    modes.m_Count = 9;
    EXPECT_EQ(NURVO_E_INVALID_ARG, OrbSend(*driver, ORB_IOCTL_SDIAV_CMD, modes));

    // Encoder/decoder source port.
    _OrbIoctlPortCmdInput source = {{ORB_ENDEC_CMD_SOURCE_PORT_SET, 0}, {3, 0}};
    struct
    {
        _OrbIoctlCmdHdr m_Hdr;
        // This request takes the header and a single value, so it is built as its own structure
        // that reuses the header of the longer command input.
        int32_t m_Value;
    } sourceSet = {source.m_Hdr, 3};
    ASSERT_EQ(NURVO_OK, OrbSend(*driver, ORB_IOCTL_ENDEC_CMD, sourceSet));
    _OrbIoctlCmdHdr sourceGet = {ORB_ENDEC_CMD_SOURCE_PORT_GET, 0};
    int32_t port = -1;
    ASSERT_EQ(NURVO_OK, OrbRequest(*driver, ORB_IOCTL_ENDEC_CMD, sourceGet, port));
    EXPECT_EQ(3, port);

    // HDMI: EDID blocks and the video mode.
    _OrbIoctlHdmiEdidWriteInput edid = {{ORB_HDMI_CMD_EDID_WRITE, 0}, 1, 0, {0x00, 0xFF, 0xFF}};
    ASSERT_EQ(NURVO_OK, OrbSend(*driver, ORB_IOCTL_HDMI_TX_CMD, edid));
    _OrbIoctlPortCmdInput edidRead = {{ORB_HDMI_CMD_EDID_READ, 0}, {1, 0}};
    unsigned char block[ORB_HDMI_EDID_BLOCK_SIZE] = {};
    struct
    {
        _OrbIoctlCmdHdr m_Hdr;
        int32_t m_Block;
    } edidGet = {edidRead.m_Hdr, 1};
    ASSERT_EQ(NURVO_OK, OrbRequest(*driver, ORB_IOCTL_HDMI_TX_CMD, edidGet, block));
    EXPECT_EQ(0xFF, block[1]);
    edid.m_Mode = 2;
    EXPECT_EQ(NURVO_E_INVALID_ARG, OrbSend(*driver, ORB_IOCTL_HDMI_TX_CMD, edid));

    // Shared buffers: allocated, read through, freed once.
    std::vector<unsigned char> shared(376, 0);
    // The words 2, 1, 0, 0 behind the header identify the buffer; allocating the same one twice
    // gives in use, and the free request below repeats these four words to name it.
    _OrbIoctlSharedBufInput alloc = {{ORB_SHBUF_CMD_ALLOC, 0}, 2, 1, 0, 0, 7, 0,
                                     reinterpret_cast<uint64_t>(shared.data()), 376, 0};
    ASSERT_EQ(NURVO_OK, OrbSend(*driver, ORB_IOCTL_SHARED_BUF_CMD, alloc));
    EXPECT_EQ(NURVO_E_IN_USE, OrbSend(*driver, ORB_IOCTL_SHARED_BUF_CMD, alloc));
    struct
    {
        _OrbIoctlCmdHdr m_Hdr;
        int32_t m_Words[6];
    } sharedRead = {{ORB_SHBUF_CMD_READ, 0}, {-1, 0, 0, 0, 188, 188}};
    ASSERT_EQ(NURVO_OK, OrbSend(*driver, ORB_IOCTL_SHARED_BUF_CMD, sharedRead));
    EXPECT_EQ(0, shared[0]);
    EXPECT_EQ(0x47, shared[188]);
    // 188 + 189 = 377 is one byte more than the buffer has, the smallest excess, so the check
    // covers the exact limit.
    sharedRead.m_Words[5] = 189;
    EXPECT_EQ(NURVO_E_INVALID_ARG, OrbSend(*driver, ORB_IOCTL_SHARED_BUF_CMD, sharedRead));
    struct
    {
        _OrbIoctlCmdHdr m_Hdr;
        int32_t m_Words[4];
    } free = {{ORB_SHBUF_CMD_FREE, 0}, {2, 1, 0, 0}};
    ASSERT_EQ(NURVO_OK, OrbSend(*driver, ORB_IOCTL_SHARED_BUF_CMD, free));
    EXPECT_EQ(NURVO_E_NOT_FOUND, OrbSend(*driver, ORB_IOCTL_SHARED_BUF_CMD, free));

    // The matrix frame clock runs; a frame wait gives a later frame.
    _OrbIoctlCmdHdr current = {ORB_MATRIX_CMD_CURR_FRAME, 0};
    int64_t now = -1;
    ASSERT_EQ(NURVO_OK, OrbRequest(*driver, ORB_IOCTL_MATRIX_CMD, current, now));
    // The frame number -1 asks for the next frame and not a particular one. The result must be
    // later than the frame read just before, and the limit of 1000 ms keeps a stopped clock from
    // hanging the test.
    _OrbIoctlMatrixWaitFrameInput wait = {{ORB_MATRIX_CMD_WAIT_FRAME, 0}, -1, 1000, 0};
    int64_t next = -1;
    ASSERT_EQ(NURVO_OK, OrbRequest(*driver, ORB_IOCTL_MATRIX_CMD, wait, next));
    EXPECT_GT(next, now);
    // With no time to wait, the next frame cannot have come yet, so the request times out at once.
    wait.m_TimeoutMs = 0;
    EXPECT_EQ(NURVO_E_TIMEOUT, OrbRequest(*driver, ORB_IOCTL_MATRIX_CMD, wait, next));
}

TEST_F(EmuOrbDriverTest, AStringPropertyLongerThanTheReplyIsRefused)
{
    // Marks the limit from both sides: 95 characters and their terminator take 96 bytes and fit,
    // 96 characters would need 97. The longer text is refused and not cut, so a caller cannot
    // mistake a part for the whole.
    WriteCards(Card("property = LONG_TEXT " + std::string(96, 'x') + "\nproperty = FITS " + std::string(95, 'y')));
    std::unique_ptr<IXpDriver> driver = Open(0);
    std::string text;
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, OrbStrProperty(*driver, "LONG_TEXT", -1, text));
    EXPECT_EQ(NURVO_OK, OrbStrProperty(*driver, "FITS", -1, text));
    EXPECT_EQ(95u, text.size());
}

} // namespace
