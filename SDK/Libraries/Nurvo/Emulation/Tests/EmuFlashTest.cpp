// The emulated flash parts of the classic card through the PCIe card layer:
// the EPCS EEPROM behind its command and data registers, the SPI master flash
// behind the driver requests, the CFI flash behind the fast CFI block driven
// by the CFI engine, the firmware variants booted from it, their faults and
// their persistence.
#include "EmulationFixture.h"
#include "FlashTestDrivers.h"
#include "Flash/EmuFirmwareImage.h"
#include "Programming/CfiProtocol.h"
#include "TestChild.h"

#include <sys/stat.h>

#include <sstream>
#include <thread>

namespace {

// Reproducible test data in which neighbouring bytes differ by 13 and stretches 512 bytes apart
// differ by 1, so data written to the wrong place is likely to be noticed. Seed 1 starts 0x01,
// 0x0E, 0x1B, 0x28.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 9));
    return data;
}

// Two digits a byte and no separators, so the text fits a child's one-line report. The shifts and
// masks promote each byte to int; streamed as it is, it would come out as a character.
std::string Hex(const std::vector<uint8_t>& data)
{
    std::ostringstream text;
    for (uint8_t byte : data)
        text << std::hex << (byte >> 4) << (byte & 0xF);
    return text.str();
}

// A card of the classic family with the given sections.
std::string Card(const std::string& sections, const std::string& lines = "")
{
    // The extra lines end up in the [card] section, the sections after [port 1]. The card's name
    // also names its files, such as flash.epcs.
    return "[card]\nname = flash\nfamily = orb\ntype-number = 2100\nserial = 1234\n"
           "property = DMA_READ_UP_TO_LAST_BYTE 1\n" + lines +
           "\n[port 1]\ncaps = INPUT ASI\n" + sections;
}

// Common helpers of the flash tests. Several tests run TearDown and SetUp themselves between the
// cases of one body, so that each case starts from new cards and new flash contents; they drop
// their handle before that.
class EmuFlashTest : public EmulationFixture
{
protected:
    // The expectation here does not stop the test, so callers assert the pointer again before they
    // use it.
    std::unique_ptr<OrbHal> Hal(int index)
    {
        std::unique_ptr<OrbHal> hal = OpenOrbHal(index);
        EXPECT_NE(nullptr, hal) << "/dev/Orb" << index;
        return hal;
    }
    // A missing file gives -1, which no expected size equals.
    off_t FileSize(const std::string& name) const
    {
        struct stat info;
        return ::stat(PathOf(name).c_str(), &info) == 0 ? info.st_size : -1;
    }
    // The firmware variant and version another process sees the first card
    // run ("VARIANT VERSION", role ReportRunningFirmware).
    static std::string RunningFirmwareElsewhere()
    {
        // Start, report and exit status are checked in that order. A failure at any of them gives
        // a text that cannot equal a "VARIANT VERSION" pair, so the caller's comparison fails with
        // a readable message.
        TestChild child;
        std::string line;
        if (!child.Start("ReportRunningFirmware") || !child.WaitReport(line) || child.Wait() != 0)
            return "no report";
        return line;
    }
};

//-----------------------------------------------------------------------------
// EPCS EEPROM

TEST_F(EmuFlashTest, EpcsPagesSectorsAndProtection)
{
    // The second card of the default set has a 2 MiB EEPROM (code 64).
    std::unique_ptr<OrbHal> hal = Hal(1);
    ASSERT_NE(nullptr, hal);
    EXPECT_EQ(0x200000, FileSize("orb2178.epcs"));
    EpcsDriver epcs(*hal);
    std::vector<uint8_t> page = Pattern(256, 1);

    // Locked at power-on: programming changes nothing.
    ASSERT_EQ(NURVO_OK, epcs.WritePage(0x10100, page.data()));
    // The locked write above returned NURVO_OK, so only reading back shows that it had no effect:
    // the page still holds the erased value 0xFF.
    std::vector<uint8_t> read(256);
    ASSERT_EQ(NURVO_OK, epcs.Read(0x10100, read.data(), 256));
    EXPECT_EQ(std::vector<uint8_t>(256, 0xFF), read);

    epcs.Unlock();
    ASSERT_EQ(NURVO_OK, epcs.WritePage(0x10100, page.data()));
    ASSERT_EQ(NURVO_OK, epcs.Read(0x10100, read.data(), 256));
    EXPECT_EQ(page, read);
    // The data register gives the first byte of each word in bits 24-31.
    ASSERT_EQ(NURVO_OK, epcs.Command(0x10100, 4, 110));
    // The page starts 0x01, 0x0E, 0x1B, 0x28, so register 0x14 must give 0x010E1B28.
    uint32_t word = 0;
    ASSERT_EQ(NURVO_OK, hal->RegRead(0x14, word));
    EXPECT_EQ((uint32_t(page[0]) << 24) | (uint32_t(page[1]) << 16) | (uint32_t(page[2]) << 8) | page[3], word);
    // An address above 1 MiB travels in bits 3-6.
    ASSERT_EQ(NURVO_OK, epcs.WritePage(0x1F0000, page.data()));
    ASSERT_EQ(NURVO_OK, epcs.Read(0x1F0000, read.data(), 256));
    EXPECT_EQ(page, read);

    // Programming only clears bits.
    std::vector<uint8_t> over(256, 0xF0);
    // The result is the AND of old and new: 0x1B programmed with 0xF0 reads 0x10.
    ASSERT_EQ(NURVO_OK, epcs.WritePage(0x10100, over.data()));
    ASSERT_EQ(NURVO_OK, epcs.Read(0x10100, read.data(), 256));
    for (size_t i = 0; i < 256; ++i)
        ASSERT_EQ(page[i] & 0xF0, read[i]) << i;

    // An erase sets the whole sector of the address to 0xFF, no more.
    ASSERT_EQ(NURVO_OK, epcs.WritePage(0x0FF00, page.data()));
    // 0x1ABCD lies in the 64 KiB sector from 0x10000 to 0x1FFFF. The page at 0x0FF00 ends exactly
    // where that sector begins, so it would be the first to suffer from an erase that reached too
    // low.
    ASSERT_EQ(NURVO_OK, epcs.Erase(0x1ABCD));
    ASSERT_EQ(NURVO_OK, epcs.Read(0x10100, read.data(), 256));
    EXPECT_EQ(std::vector<uint8_t>(256, 0xFF), read);
    ASSERT_EQ(NURVO_OK, epcs.Read(0x0FF00, read.data(), 256));
    EXPECT_EQ(page, read);

    // Locked again, an erase is ignored; the contents outlive the process.
    ASSERT_EQ(NURVO_OK, epcs.Protect(1));
    ASSERT_EQ(NURVO_OK, epcs.Erase(0x0FF00));
    // The first driver was built on this handle, so the read after the reload needs a new handle
    // and a new driver. Reading the page back then proves two things: the contents were kept, and
    // the locked erase did nothing although it returned NURVO_OK.
    hal.reset();
    Reload();
    hal = Hal(1);
    ASSERT_NE(nullptr, hal);
    EpcsDriver again(*hal);
    ASSERT_EQ(NURVO_OK, again.Read(0x0FF00, read.data(), 256));
    EXPECT_EQ(page, read);
}

TEST_F(EmuFlashTest, EpcsSizesFollowTheCode)
{
    struct Case
    {
        int m_Code;
        uint32_t m_Size;
        uint32_t m_Sector;
    };
    // Code 16 stands out with its 32 KiB sectors; the others have 64 KiB. A fixed sector size
    // would fail on one or the other.
    const Case cases[] = {{16, 0x20000, 0x8000}, {32, 0x80000, 0x10000}, {64, 0x200000, 0x10000},
                          {128, 0x800000, 0x10000}};
    for (const Case& each : cases)
    {
        SCOPED_TRACE(each.m_Code);
        WriteCards(Card("[epcs]\ncode = " + std::to_string(each.m_Code) + "\n"));
        std::unique_ptr<OrbHal> hal = Hal(0);
        ASSERT_NE(nullptr, hal);
        EXPECT_EQ(static_cast<off_t>(each.m_Size), FileSize("flash.epcs"));
        EpcsDriver epcs(*hal);
        epcs.Unlock();
        std::vector<uint8_t> page = Pattern(256, 7);
        // The last page of sector 0 and the first of sector 1; erasing
        // sector 1 keeps sector 0.
        ASSERT_EQ(NURVO_OK, epcs.WritePage(each.m_Sector - 256, page.data()));
        ASSERT_EQ(NURVO_OK, epcs.WritePage(each.m_Sector, page.data()));
        // The address is the last byte of sector 1, for code 16 it is 0x8000 + 0x8000 - 1 =
        // 0xFFFF; the part has to round it down to the start of the sector.
        ASSERT_EQ(NURVO_OK, epcs.Erase(each.m_Sector + each.m_Sector - 1));
        // One read of 512 bytes spans the sector boundary: its first half is the kept page, its
        // second half the erased one.
        std::vector<uint8_t> read(512);
        ASSERT_EQ(NURVO_OK, epcs.Read(each.m_Sector - 256, read.data(), 512));
        EXPECT_EQ(page, std::vector<uint8_t>(read.begin(), read.begin() + 256));
        EXPECT_EQ(std::vector<uint8_t>(256, 0xFF), std::vector<uint8_t>(read.begin() + 256, read.end()));
        // The last page of the EEPROM.
        ASSERT_EQ(NURVO_OK, epcs.WritePage(each.m_Size - 256, page.data()));
        ASSERT_EQ(NURVO_OK, epcs.Read(each.m_Size - 256, read.data(), 256));
        EXPECT_EQ(page, std::vector<uint8_t>(read.begin(), read.begin() + 256));
        // The handle goes first, then the fixture starts anew, so the next case's card gets an
        // EEPROM of its own size.
        hal.reset();
        TearDown();
        SetUp();
    }
}

TEST_F(EmuFlashTest, EpcsBusyBitAndFaults)
{
    struct Case
    {
        const char* m_Keys;
        // Whether the busy bit clears after the erase.
        bool m_EverIdle;
        // Whether the erase stops after the first half of the sector.
        bool m_HalfErased;
    };
    // Operations count from 0, so the value 2 lets the two page writes through and strikes the
    // erase that follows them.
    const Case cases[] = {
        {"erase-time = 40", true, false},
        {"hang-after = 2", false, false},
        {"cut-after = 2", false, true},
    };
    for (const Case& each : cases)
    {
        SCOPED_TRACE(each.m_Keys);
        WriteCards(Card("[epcs]\ncode = 16\n" + std::string(each.m_Keys) + "\n"));
        std::unique_ptr<OrbHal> hal = Hal(0);
        ASSERT_NE(nullptr, hal);
        EpcsDriver epcs(*hal);
        epcs.Unlock();
        std::vector<uint8_t> page(256, 0x00);
        // Writes at 0x8000 and 0xC000, one page in each half of the 32 KiB sector 1, so that a
        // half-done erase can be told from a full one and from none.
        for (uint32_t address = 0x8000; address < 0x10000; address += 0x4000)
            ASSERT_EQ(NURVO_OK, epcs.WritePage(address, page.data())) << "the first operations run";
        // Operation 2 is the erase of sector 1.
        ASSERT_EQ(NURVO_OK, hal->RegWrite(0x10, 1 | (0x8000u << 8)));
        uint32_t command = 0;
        // The erase was written straight to the command register, so the busy bit, 0x80, can be
        // read before anything waits for it.
        ASSERT_EQ(NURVO_OK, hal->RegRead(0x10, command));
        EXPECT_NE(0u, command & 0x80) << "busy right after the command";
        // The limit is generous where the erase must finish and short for the two faults that
        // never get idle, which would otherwise use up the whole wait.
        NURVO_RESULT idle = WaitRegister(*hal, 0x10, 0x80, 0, each.m_EverIdle ? 10000 : 100);
        EXPECT_EQ(each.m_EverIdle ? NURVO_OK : NURVO_E_TIMEOUT, idle);
        std::vector<uint8_t> first(256);
        std::vector<uint8_t> second(256);
        hal.reset();
        Reload();
        // In a new process the part works again; the data show what happened.
        hal = Hal(0);
        EpcsDriver after(*hal);
        ASSERT_EQ(NURVO_OK, after.Read(0x8000, first.data(), 256));
        ASSERT_EQ(NURVO_OK, after.Read(0xC000, second.data(), 256));
        if (each.m_HalfErased)
        {
            EXPECT_EQ(std::vector<uint8_t>(256, 0xFF), first) << "the cut erase got the first half";
            EXPECT_EQ(page, second) << "and not the second";
        }
        else
        {
            // The finished erase leaves 0xFF in both halves; the hanging one changed nothing, so
            // both pages still hold their zeros.
            EXPECT_EQ(each.m_EverIdle ? std::vector<uint8_t>(256, 0xFF) : page, first);
            EXPECT_EQ(each.m_EverIdle ? std::vector<uint8_t>(256, 0xFF) : page, second);
        }
        hal.reset();
        TearDown();
        SetUp();
    }
}

//-----------------------------------------------------------------------------
// SPI master flash

TEST_F(EmuFlashTest, SpiMasterFlashThroughTheDriverRequests)
{
    // The flash of port 1 of the second card: flash index 0 of /dev/Orb1.
    std::unique_ptr<OrbHal> hal = Hal(1);
    // A second handle to the same card, to compete for exclusive access.
    std::unique_ptr<OrbHal> other = Hal(1);
    ASSERT_TRUE(hal && other);
    int size = 0;
    int sector = 0;
    int page = 0;
    ASSERT_EQ(NURVO_OK, hal->SpiMfGetProperties(0, size, sector, page));
    EXPECT_EQ(0x400000, size);
    EXPECT_EQ(0x10000, sector);
    EXPECT_EQ(256, page);
    EXPECT_EQ(NURVO_E_NOT_FOUND, hal->SpiMfGetProperties(1, size, sector, page)) << "no flash of index 1";

    // Written to 0x10080 below, the 0x300 bytes begin in the middle of a 256-byte page and touch
    // four pages, so the request cannot be served as a single page.
    std::vector<uint8_t> data = Pattern(0x300, 3);
    EXPECT_EQ(KyResultToNurvoResult(65560), hal->SpiMfErase(0, 0, 0x10000)) << "exclusive access required";
    // 1 takes the exclusive access and 2, used further down, gives it back. While one handle holds
    // it, the other is refused even a read.
    ASSERT_EQ(NURVO_OK, hal->SpiMfExclusiveAccess(0, 1));
    EXPECT_EQ(NURVO_E_IN_USE, other->SpiMfExclusiveAccess(0, 1));
    EXPECT_EQ(NURVO_E_IN_USE, other->SpiMfRead(0, data.data(), 0, 4));
    // Exclusive access alone is not enough: the device lock is a second condition, and it is still
    // set at the start.
    EXPECT_EQ(NURVO_E_LOCKED, hal->SpiMfErase(0, 0x10000, 0x10000)) << "locked until unlocked";
    ASSERT_EQ(NURVO_OK, hal->SpiMfDeviceLock(0, false));
    ASSERT_EQ(NURVO_OK, hal->SpiMfErase(0, 0x10000, 0x10000));
    ASSERT_EQ(NURVO_OK, hal->SpiMfWrite(0, data.data(), 0x10080, 0x300));
    std::vector<uint8_t> read(0x300);
    ASSERT_EQ(NURVO_OK, hal->SpiMfRead(0, read.data(), 0x10080, 0x300));
    EXPECT_EQ(data, read);
    // Programming only clears bits; an erase covers whole sectors.
    std::vector<uint8_t> zeros(4, 0x0F);
    ASSERT_EQ(NURVO_OK, hal->SpiMfWrite(0, zeros.data(), 0x10080, 4));
    ASSERT_EQ(NURVO_OK, hal->SpiMfRead(0, read.data(), 0x10080, 4));
    EXPECT_EQ(data[0] & 0x0F, read[0]);
    // The flash ends at 0x400000, so two bytes from 0x3FFFFF run one byte past it.
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal->SpiMfRead(0, read.data(), 0x3FFFFF, 2));
    // One byte at 0x10100 erases the whole sector, and with it the data at 0x10080 below the given
    // address.
    ASSERT_EQ(NURVO_OK, hal->SpiMfErase(0, 0x10100, 1));
    ASSERT_EQ(NURVO_OK, hal->SpiMfRead(0, read.data(), 0x10080, 4));
    EXPECT_EQ(std::vector<uint8_t>(4, 0xFF), std::vector<uint8_t>(read.begin(), read.begin() + 4));

    // The protection is the driver's: another process sees it.
    ASSERT_EQ(NURVO_OK, hal->SpiMfDeviceLock(0, true));
    // The lock stays when its owner gives up the access: the other handle then gets the access,
    // yet its write is refused.
    ASSERT_EQ(NURVO_OK, hal->SpiMfExclusiveAccess(0, 2));
    ASSERT_EQ(NURVO_OK, other->SpiMfExclusiveAccess(0, 1));
    EXPECT_EQ(NURVO_E_LOCKED, other->SpiMfWrite(0, data.data(), 0, 4));
}

TEST_F(EmuFlashTest, SpiMasterFlashFaults)
{
    struct Case
    {
        const char* m_Keys;
        NURVO_RESULT m_Write;
    };
    // The erase is operation 0 and the write operation 1, so both "after = 1" faults strike the
    // write. The stuck cell keeps bit 0x01 of address 0x101 at 1.
    const Case cases[] = {
        {"stuck = 0x101 0x01", NURVO_OK},
        {"hang-after = 1", KyResultToNurvoResult(65543)},
        {"cut-after = 1", KyResultToNurvoResult(65549)},
    };
    for (const Case& each : cases)
    {
        SCOPED_TRACE(each.m_Keys);
        WriteCards(Card("[spimf]\nsize = 0x20000\n" + std::string(each.m_Keys) + "\n"));
        std::unique_ptr<OrbHal> hal = Hal(0);
        ASSERT_NE(nullptr, hal);
        // A flash from a [spimf] section is addressed with index -1, unlike the port's flash above
        // with index 0.
        ASSERT_EQ(NURVO_OK, hal->SpiMfExclusiveAccess(-1, 1));
        ASSERT_EQ(NURVO_OK, hal->SpiMfDeviceLock(-1, false));
        ASSERT_EQ(NURVO_OK, hal->SpiMfErase(-1, 0, 0x10000));
        // Zeros need every bit programmed, so any cell the write missed shows as a bit that is
        // still 1.
        std::vector<uint8_t> data(0x200, 0x00);
        EXPECT_EQ(each.m_Write, hal->SpiMfWrite(-1, data.data(), 0, 0x200));
        std::vector<uint8_t> read(0x200);
        ASSERT_EQ(NURVO_OK, hal->SpiMfRead(-1, read.data(), 0, 0x200));
        if (each.m_Write == NURVO_OK)
            EXPECT_EQ(1, read[0x101]) << "the stuck bit stays 1 and the write reports success";
        else if (std::string(each.m_Keys).find("cut") != std::string::npos)
        {
            // Half of 0x200 bytes is 0x100: 0xFF is the last offset written and 0x100 the first
            // one left erased.
            EXPECT_EQ(0, read[0xFF]) << "the cut write got the first half";
            EXPECT_EQ(0xFF, read[0x100]);
        }
        else
            EXPECT_EQ(0xFF, read[0]);
        hal.reset();
        TearDown();
        SetUp();
    }
}

TEST_F(EmuFlashTest, ARequestFaultComesBeforeThePartThatAnswers)
{
    // The fault's section follows the flash's, yet the read fails.
    WriteCards(Card("[spimf]\nsize = 0x20000\n[fault]\nrequest = ORB_IOCTL_SPIMF_CMD\ncommand = 5\n"
                    "status = 65549\nafter = 1\n"));
    std::unique_ptr<OrbHal> hal = Hal(0);
    ASSERT_NE(nullptr, hal);
    uint8_t data[4] = {};
    // With "after = 1" the first matching request passes and the second fails. Command 5 is the
    // read, so the properties request further down is untouched.
    EXPECT_EQ(NURVO_OK, hal->SpiMfRead(-1, data, 0, 4));
    EXPECT_EQ(KyResultToNurvoResult(65549), hal->SpiMfRead(-1, data, 0, 4));
    int values[3] = {};
    EXPECT_EQ(NURVO_OK, hal->SpiMfGetProperties(-1, values[0], values[1], values[2])) << "other commands pass";
}

//-----------------------------------------------------------------------------
// CFI flash behind the fast CFI block

struct CfiCard
{
    const char* m_Name;
    int m_Index;
    // The primary command set the chip reports in its CFI query: 2 for the AMD chip, 1 for the
    // Intel chip.
    int m_CommandSet;
};

class EmuCfiTest : public EmuFlashTest, public ::testing::WithParamInterface<CfiCard>
{
};

// The default set: the AMD chip on /dev/Orb0, the Intel chip on /dev/Orb1.
INSTANTIATE_TEST_SUITE_P(DefaultCards, EmuCfiTest,
                         ::testing::Values(CfiCard{"amd", 0, 2}, CfiCard{"intel", 1, 1}),
                         [](const ::testing::TestParamInfo<CfiCard>& info) { return info.param.m_Name; });

// Run in a child process by TheEngineProgramsThroughTheBlock. The card index comes from the
// environment, 0 if it is not set; the exit codes 2 and 3 tell a card that did not open from a
// block that did not unlock.
NURVO_TEST_CHILD_ROLE(ReadCfiAt10000)
{
    const char* index = std::getenv("FLASH_TEST_CARD");
    std::unique_ptr<OrbHal> hal = OpenOrbHal(index != nullptr ? std::atoi(index) : 0);
    if (!hal)
        return 2;
    FastCfiBus bus(*hal, 0x300);
    // The parent locks the block before it starts the child, so the child has to unlock it for
    // itself.
    if (bus.Unlock() != NURVO_OK)
        return 3;
    TestChildReport(Hex(bus.ReadBytes(0x10000, 32)));
    return 0;
}

TEST_P(EmuCfiTest, TheEngineProgramsThroughTheBlock)
{
    std::unique_ptr<OrbHal> hal = Hal(GetParam().m_Index);
    ASSERT_NE(nullptr, hal);
    uint64_t base = 0;
    // The default cards have the block at 0x300, while the cards made by Card() have it at 0x200,
    // so the address depends on the card.
    ASSERT_EQ(NURVO_OK, hal->PropertyGet("REGISTERS_CFI", KyPropScope(), PROPERTY_VALUE_TYPE_UINT16, base));
    EXPECT_EQ(0x300u, base);
    FastCfiBus bus(*hal, static_cast<uint32_t>(base));
    uint32_t version = 0;
    ASSERT_EQ(NURVO_OK, bus.Version(version));
    EXPECT_EQ(0x0102u, version);

    // Locked, the block drops every bus write: the chip never answers the query.
    CfiProtocol locked(2, &FastCfiBus::Read, &FastCfiBus::Write, &bus);
    CfiDevInfo info = {};
    EXPECT_EQ(NURVO_E_INTERNAL, locked.GetCfiDevInfo(&info));

    ASSERT_EQ(NURVO_OK, bus.Unlock());
    // A new engine is used after the unlock, so nothing of the failed query carries over.
    CfiProtocol engine(2, &FastCfiBus::Read, &FastCfiBus::Write, &bus);
    ASSERT_EQ(NURVO_OK, engine.GetCfiDevInfo(&info));
    EXPECT_EQ(0x400000u, info.DeviceSize);
    EXPECT_EQ(0x10000u, info.LargestBlockSize);
    EXPECT_EQ(0x2000u, info.SmallestBlockSize);
    EXPECT_EQ(GetParam().m_CommandSet, engine.QueryStruct()->PrimaryCmdSet);

    // The first two 8 KiB blocks, saved before programming so that the comparison below can show
    // they were left alone.
    std::vector<uint8_t> bootBlocks = bus.ReadBytes(0, 0x4000);
    // 0x18000 bytes from 0x10000 cover one 64 KiB block and half of the next, so the engine has to
    // move on across a block boundary.
    std::vector<uint8_t> data = Pattern(0x18000, 9);
    ASSERT_EQ(NURVO_OK, engine.ProgramFlashData(0x10000, data.data(), static_cast<uint32_t>(data.size())));
    EXPECT_EQ(data, bus.ReadBytes(0x10000, 0x18000));
    EXPECT_EQ(bootBlocks, bus.ReadBytes(0, 0x4000)) << "the boot blocks were not part of the range";
    ASSERT_EQ(NURVO_OK, bus.Lock());

    // Another process reads what this one programmed.
    ::setenv("FLASH_TEST_CARD", std::to_string(GetParam().m_Index).c_str(), 1);
    // The variable has to be set before the child starts, since that is when it gets its
    // environment; it is removed at the end so that it does not reach later children.
    TestChild child;
    ASSERT_TRUE(child.Start("ReadCfiAt10000"));
    std::string line;
    ASSERT_TRUE(child.WaitReport(line));
    EXPECT_EQ(Hex(std::vector<uint8_t>(data.begin(), data.begin() + 32)), line);
    EXPECT_EQ(0, child.Wait());
    ::unsetenv("FLASH_TEST_CARD");
}

TEST_P(EmuCfiTest, FaultsAreReportedAsFailures)
{
    const char* set = GetParam().m_CommandSet == 2 ? "amd" : "intel";
    struct Case
    {
        const char* m_Keys;
        NURVO_RESULT m_Result;
    };
    // The count 0 makes the very first operation fail. A stuck cell is not reported by the engine,
    // so this case expects success and looks at the data instead.
    const Case cases[] = {
        {"hang-after = 0", NURVO_E_TIMEOUT},
        {"cut-after = 0", NURVO_E_EEPROM_FORMAT},
        {"stuck = 0x20001 0x10", NURVO_OK},
    };
    for (const Case& each : cases)
    {
        SCOPED_TRACE(each.m_Keys);
        // Short maximum times keep the wait for a hanging chip short.
        WriteCards(Card(std::string("[cfi]\ncommand-set = ") + set + "\ntimes = 4 4 4 8 1 1 1 1\n" + each.m_Keys +
                        "\n"));
        std::unique_ptr<OrbHal> hal = Hal(0);
        ASSERT_NE(nullptr, hal);
        FastCfiBus bus(*hal, 0x200);
        ASSERT_EQ(NURVO_OK, bus.Unlock());
        CfiProtocol engine(2, &FastCfiBus::Read, &FastCfiBus::Write, &bus);
        // All zeros, so the stuck bit 0x10 is the only one that can be left standing, at offset 1
        // of the range.
        std::vector<uint8_t> data(0x100, 0x00);
        EXPECT_EQ(each.m_Result, engine.ProgramFlashData(0x20000, data.data(), 0x100));
        if (each.m_Result == NURVO_OK)
        {
            std::vector<uint8_t> read = bus.ReadBytes(0x20000, 0x100);
            EXPECT_EQ(0x10, read[1]) << "only a read-back finds the cell that did not program";
            // With the one known difference removed, the comparison shows that every other byte
            // was programmed.
            read[1] = 0;
            EXPECT_EQ(data, read);
        }
        hal.reset();
        TearDown();
        SetUp();
    }
}

//-----------------------------------------------------------------------------
// Firmware variants

// Another process: the firmware variant and version the first card runs.
NURVO_TEST_CHILD_ROLE(ReportRunningFirmware)
{
    // Reports the pair as one line, such as "1 6"; if the card cannot be opened or asked, the exit
    // code 2 makes RunningFirmwareElsewhere return its failure text.
    std::unique_ptr<OrbHal> hal = OpenOrbHal(0);
    _OrbIoctlGetDevInfoOutput4 info = {};
    if (!hal || hal->GetDeviceInfo(info) != NURVO_OK)
        return 2;
    TestChildReport(std::to_string(info.m_FirmwareVariant) + " " + std::to_string(info.m_FirmwareVersion));
    return 0;
}

TEST_F(EmuFlashTest, ARebootBootsTheVariantOfBootBlock0)
{
    std::unique_ptr<OrbHal> hal = Hal(0);
    ASSERT_NE(nullptr, hal);
    _OrbIoctlGetDevInfoOutput4 info = {};
    ASSERT_EQ(NURVO_OK, hal->GetDeviceInfo(info));
    EXPECT_EQ(0u, info.m_FirmwareVariant);

    // Boot blocks of 8 KiB: block 0 boots the first image, block 1 lists both.
    FastCfiBus bus(*hal, 0x300);
    ASSERT_EQ(NURVO_OK, bus.Unlock());
    std::vector<uint8_t> blocks = bus.ReadBytes(0, 0x4000);
    // Copies the four bytes instead of casting the pointer, so the offset needs no alignment.
    // Offsets from 0x2000 on lie in boot block 1, whose list of images ends with a 0 at 0x200C.
    auto word = [&](size_t offset) {
        uint32_t value = 0;
        std::memcpy(&value, &blocks[offset], 4);
        return value;
    };
    EXPECT_EQ(0x100000u, word(0));
    EXPECT_EQ(0x100000u, word(0x2004));
    EXPECT_EQ(0x200000u, word(0x2008));
    EXPECT_EQ(0u, word(0x200C));

    // Select the second image: nothing changes before the reboot.
    std::vector<uint8_t> block0(blocks.begin(), blocks.begin() + 0x2000);
    uint32_t second = 0x200000;
    std::memcpy(&block0[0], &second, 4);
    CfiProtocol engine(2, &FastCfiBus::Read, &FastCfiBus::Write, &bus);
    // Going from 0x100000 to 0x200000 sets a bit that was 0, which programming alone cannot do, so
    // the engine has to erase the block as well.
    ASSERT_EQ(NURVO_OK, engine.ProgramFlashData(0, block0.data(), 0x2000));
    ASSERT_EQ(NURVO_OK, hal->GetDeviceInfo(info));
    EXPECT_EQ(0u, info.m_FirmwareVariant);

    ASSERT_EQ(NURVO_OK, hal->RebootFirmware(10));
    ASSERT_EQ(NURVO_OK, hal->GetDeviceInfo(info));
    EXPECT_EQ(1u, info.m_FirmwareVariant);
    uint32_t protection = 0;
    // The block starts at 0x300, so 0x310 is its register at offset 0x10, which reads 0x10 while
    // the block is locked.
    ASSERT_EQ(NURVO_OK, hal->RegRead(0x310, protection));
    EXPECT_EQ(0x10u, protection) << "the block comes back locked";
    EXPECT_EQ("1 6", RunningFirmwareElsewhere()) << "every process sees the variant the card booted";
}

TEST_F(EmuFlashTest, ARebootRunsTheFirmwareVersionOfTheImageItBoots)
{
    std::unique_ptr<OrbHal> hal = Hal(0);
    ASSERT_NE(nullptr, hal);
    _OrbIoctlGetDevInfoOutput4 info = {};
    ASSERT_EQ(NURVO_OK, hal->GetDeviceInfo(info));
    EXPECT_EQ(6u, info.m_FirmwareVersion) << "the description's version before any reboot";

    FastCfiBus bus(*hal, 0x300);
    ASSERT_EQ(NURVO_OK, bus.Unlock());
    CfiProtocol engine(2, &FastCfiBus::Read, &FastCfiBus::Write, &bus);
    // A design of version 7 as the image of variant 1 (0x200000).
    std::vector<uint8_t> image = Pattern(0x10000, 7);
    // The identity goes into the image before it is programmed; it is what lets the card find
    // version 7 after booting it.
    EmuPutFirmwareIdentity(image.data(), 7);
    // 0x200000 is the second address in the list of boot block 1, hence variant 1.
    ASSERT_EQ(NURVO_OK, engine.ProgramFlashData(0x200000, image.data(), static_cast<uint32_t>(image.size())));
    std::vector<uint8_t> block0 = bus.ReadBytes(0, 0x2000);
    // Captures block0 by reference, so each call changes only the first word of the same copy and
    // writes the rest of the block back as it was.
    auto boot = [&](uint32_t address) {
        std::memcpy(&block0[0], &address, 4);
        return engine.ProgramFlashData(0, block0.data(), static_cast<uint32_t>(block0.size()));
    };

    // Programmed and selected, it runs only after the reboot.
    ASSERT_EQ(NURVO_OK, boot(0x200000));
    ASSERT_EQ(NURVO_OK, hal->GetDeviceInfo(info));
    EXPECT_EQ(6u, info.m_FirmwareVersion);
    ASSERT_EQ(NURVO_OK, hal->RebootFirmware(10));
    ASSERT_EQ(NURVO_OK, hal->GetDeviceInfo(info));
    EXPECT_EQ(1u, info.m_FirmwareVariant);
    EXPECT_EQ(7u, info.m_FirmwareVersion) << "the card runs the design it booted";
    // The version now comes from the booted image, where the test before, with no identity
    // programmed, saw "1 6".
    EXPECT_EQ("1 7", RunningFirmwareElsewhere()) << "every process sees the version the card booted";

    // Variant 0's image carries no identity: the description's version again.
    ASSERT_EQ(NURVO_OK, bus.Unlock());
    ASSERT_EQ(NURVO_OK, boot(0x100000));
    ASSERT_EQ(NURVO_OK, hal->RebootFirmware(10));
    ASSERT_EQ(NURVO_OK, hal->GetDeviceInfo(info));
    EXPECT_EQ(0u, info.m_FirmwareVariant);
    // The version goes back from 7 to 6, so what the last image brought does not stick to the
    // card.
    EXPECT_EQ(6u, info.m_FirmwareVersion);
}

} // namespace
