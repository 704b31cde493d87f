// The tool on the emulated default card set, run as a user runs it: the
// device list, selection, the file checks, programming, reading back and
// checking the CFI flash, the SPI EEPROM and the JTAG chain, variants and
// reboot, with the exact output and exit code.
#include "EmulationFixture.h"
#include "Flash/EmuFirmwareImage.h"
#include "Hal/OrbIoctl.h"
#include "JamAssembler.h"
#include "Device/IDevice.h"
#include "Proxies/KyAf.h"
#include "JamDesignProgram.h"
#include "PeerProgram.h"
#include "RomixProcess.h"
#include "TestChild.h"
#include "Xp/Xp.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int Failed = 255;
constexpr size_t CfiSector = 0x10000;      // the ORB-2144's largest erase block
constexpr size_t CfiSize = 0x400000;
constexpr size_t EpcsSize = 0x200000;       // the ORB-2178's EPCS EEPROM

// The firmware variant and version in the ORB-2144's row of a device list;
// false when the row is not there.
bool Orb2144Row(const std::string& list, int& variant, int& version)
{
    std::smatch m;
    static const std::regex row(R"( +[0-9]+: ORB-2144  4702144000017 [-v0-9]+ +([0-9]+) +v([0-9]+) )");
    if (!std::regex_search(list, m, row))
        return false;
    variant = std::stoi(m[1]);
    version = std::stoi(m[2]);
    return true;
}

// Another application: holds exclusive access to port 1 of the ORB-2144
// (driver port 0 of /dev/Orb0), as an attached channel does, until killed.
NURVO_TEST_CHILD_ROLE(HoldOrb2144Port1)
{
    std::unique_ptr<IXpDriver> driver(Xp::Instance()->NewDriver(&_XpDriverIf::Orb));
    if (driver->Open(0, false, true, nullptr, nullptr) != NURVO_OK)
        return 2;
    _OrbIoctlExclAccessInput input = {{ORB_GEN_CMD_EXCL_ACCESS, 0}, ORB_EXCL_ACQUIRE};
    if (driver->IoCtl(ORB_IOCTL_GEN_CMD, &input, sizeof(input), nullptr, nullptr, nullptr) != NURVO_OK)
        return 3;
    TestChildReport("holding");
    for (;;)
        ::pause();
}

// Another application receives on port 1 of the block-based card.
NURVO_TEST_CHILD_ROLE(HoldKyPcie2180Port1)
{
    KyDevice device;
    if (device.AttachToSerial(4702180000031) != NURVO_OK)
        return 2;
    KyAf receiver;
    if (receiver.Init(KY_AF_ASISDIRX, device.m_pDevice->GetProxyCore(), 0) != NURVO_OK ||
        receiver.ExclAccess(KY_EXCL_ACCESS_ACQUIRE) != NURVO_OK)
        return 3;
    TestChildReport("holding");
    for (;;)
        ::pause();
}

// Another application has port 1 of the block-based card open as an input,
// or port 2 as an output.
NURVO_TEST_CHILD_ROLE(ReceiveOnKyPcie2180Port1)
{
    KyDevice device;
    KyInpChannel input;
    if (device.AttachToSerial(4702180000031) != NURVO_OK || input.AttachToPort(&device, 1, true) != NURVO_OK)
        return 2;
    TestChildReport("holding");
    for (;;)
        ::pause();
}

NURVO_TEST_CHILD_ROLE(TransmitOnKyPcie2180Port2)
{
    KyDevice device;
    KyOutpChannel output;
    if (device.AttachToSerial(4702180000031) != NURVO_OK || output.AttachToPort(&device, 2) != NURVO_OK)
        return 2;
    TestChildReport("holding");
    for (;;)
        ::pause();
}

class RomixCards : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        m_Files = fs::temp_directory_path() / ("romix-cards-" + std::to_string(getpid()) + "-"
                                               + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_Files);
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(m_Files, ignored);
        EmulationFixture::TearDown();
    }

    std::string File(const std::string& name) const { return (m_Files / name).string(); }
    std::string Write(const std::string& name, const std::vector<uint8_t>& data) const
    {
        std::ofstream out(File(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()),
                  static_cast<std::streamsize>(data.size()));
        return File(name);
    }
    std::vector<uint8_t> Read(const std::string& name) const { return ReadBytes(File(name)); }
    // The 1-based index of a card in the tool's own list, as text.
    std::string Index(const std::string& typeName)
    {
        const int index = CardIndex(RunRomix({"-d", "0"}).m_Output, typeName);
        EXPECT_NE(index, 0) << typeName;
        return std::to_string(index);
    }

    fs::path m_Files;
};

TEST_F(RomixCards, ListsTheCards)
{
    const RomixOutcome outcome = RunRomix({"-d", "0"});
    EXPECT_EQ(outcome.m_ExitCode, 0);
    EXPECT_NE(outcome.m_Output.find("Valmor devices found:\n  DevIdx: P/N       S/N        "
                                    "package              variant firmware             status\n"),
              std::string::npos);
    // The classic card runs variant 0 of firmware version 6.
    int variant = -1;
    int version = -1;
    ASSERT_TRUE(Orb2144Row(outcome.m_Output, variant, version)) << outcome.m_Output;
    EXPECT_EQ(variant, 0);
    EXPECT_EQ(version, 6);
    EXPECT_NE(CardIndex(outcome.m_Output, "ORB-2178"), 0);
    // The block-based memoryless SDI card.
    EXPECT_NE(CardIndex(outcome.m_Output, "ORB-2174"), 0);
    EXPECT_NE(outcome.m_Output.find(": ORB-2174  4702174000015 "), std::string::npos) << outcome.m_Output;
}

TEST_F(RomixCards, SelectionFailures)
{
    struct Case
    {
        std::vector<std::string> m_Args;
        std::string m_Tail;
    };
    const Case cases[] = {
        {{"-b"}, "No device selected\nQuitting...\n"},
        {{"-d", "99", "-b"}, "Non-existing device selected\nQuitting...\n"},
        {{"-d", "-4", "-b"}, "Non-existing device selected\nQuitting...\n"},
    };
    for (const Case& c : cases)
    {
        const RomixOutcome outcome = RunRomix(c.m_Args);
        EXPECT_EQ(outcome.m_ExitCode, Failed) << c.m_Args[0];
        EXPECT_TRUE(EndsWith(outcome.m_Output, c.m_Tail)) << outcome.m_Output;
        // The list comes first.
        EXPECT_NE(outcome.m_Output.find("Valmor devices found:"), std::string::npos);
    }

    // Only PCIe cards are programmed.
    const std::string list = RunRomix({"-d", "0"}).m_Output;
    const size_t usb = list.find(": YUL-");
    ASSERT_NE(usb, std::string::npos) << list;
    const std::string name = list.substr(usb + 2, list.find(' ', usb + 2) - usb - 2);
    const RomixOutcome outcome = RunRomix({"-d", std::to_string(CardIndex(list, name)), "-b"});
    EXPECT_EQ(outcome.m_ExitCode, Failed);
    EXPECT_NE(outcome.m_Output.find(name + " not supported\nQuitting...\n"), std::string::npos)
        << outcome.m_Output;
}

TEST_F(RomixCards, FileChecksComeBeforeTheCardIsTouched)
{
    const std::string card = Index("ORB-2144");
    const std::string other = Write("Orb2145-x.rbf", RomixPattern(100, 1));
    const std::string missing = File("Orb2144-missing.rbf");
    struct Case
    {
        std::vector<std::string> m_Args;
        std::string m_Tail;
    };
    const Case cases[] = {
        {{"-d", card, "-pc", other},
         "Programming file ('" + other + "') is not intended for a ORB-2144\n Quitting...\n"},
        {{"-d", card, "-pc", missing, "-nochecks"},
         "File ('" + missing + "') does not exist.\n Quitting...\n"},
        {{"-d", card, "-pc", ""}, "Illegal program file name.\n Quitting...\n"},
    };
    for (const Case& c : cases)
    {
        const RomixOutcome outcome = RunRomix(c.m_Args);
        EXPECT_EQ(outcome.m_ExitCode, Failed);
        EXPECT_EQ(outcome.m_Output, "Romix V2.13.1 (c) Valmor B.V.\n\n" + c.m_Tail);
    }
}

TEST_F(RomixCards, CfiImageIsProgrammedInWholeSectorsAndReadBack)
{
    const std::string card = Index("ORB-2144");
    // One and a half sectors: the second half of the last sector holds 0xFF.
    const std::vector<uint8_t> image = RomixPattern(CfiSector + CfiSector / 2, 7);
    const std::string file = Write("Orb2144-test.rbf", image);
    RomixOutcome outcome = RunRomix({"-d", card, "-pc", file});
    EXPECT_EQ(outcome.m_ExitCode, 0) << outcome.m_Output;

    outcome = RunRomix({"-d", card, "-rc", File("readback.bin")});
    EXPECT_EQ(outcome.m_ExitCode, 0) << outcome.m_Output;
    const std::vector<uint8_t> flash = Read("readback.bin");
    ASSERT_EQ(flash.size(), CfiSize);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    EXPECT_TRUE(std::all_of(flash.begin() + static_cast<long>(image.size()),
                            flash.begin() + 2 * CfiSector, [](uint8_t b) { return b == 0xFF; }));
}

TEST_F(RomixCards, APortHeldByAnotherProcessStopsProgramming)
{
    const std::string card = Index("ORB-2144");
    const std::string file = Write("Orb2144-test.rbf", RomixPattern(CfiSector, 11));
    const std::vector<uint8_t> before = ReadBytes(PathOf("orb2144.cfi"));
    ASSERT_EQ(before.size(), CfiSize);

    TestChild child;
    ASSERT_TRUE(child.Start("HoldOrb2144Port1"));
    std::string line;
    ASSERT_TRUE(child.WaitReport(line));
    ASSERT_EQ(line, "holding");
    RomixOutcome outcome = RunRomix({"-d", card, "-pc", file});
    EXPECT_EQ(outcome.m_ExitCode, Failed);
    EXPECT_TRUE(EndsWith(outcome.m_Output, "Device is in use, please close the applications.\nQuitting...\n"))
        << outcome.m_Output;
    EXPECT_EQ(ReadBytes(PathOf("orb2144.cfi")), before) << "the flash was touched";

    // Once the other application is gone the same run programs the flash.
    child.Kill(SIGKILL);
    child.Wait();
    outcome = RunRomix({"-d", card, "-pc", file});
    EXPECT_EQ(outcome.m_ExitCode, 0) << outcome.m_Output;
    const std::vector<uint8_t> after = ReadBytes(PathOf("orb2144.cfi"));
    ASSERT_EQ(after.size(), CfiSize);
    EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.begin() + CfiSector), RomixPattern(CfiSector, 11));
}

TEST_F(RomixCards, CfiFailures)
{
    const std::string card = Index("ORB-2144");
    const std::string big = Write("Orb2144-big.rbf", RomixPattern(CfiSize + 1, 3));
    const std::string empty = Write("Orb2144-empty.rbf", {});
    struct Case
    {
        std::vector<std::string> m_Args;
        std::string m_Tail;
    };
    const Case cases[] = {
        {{"-d", card, "-pc", big},
         "Data file \"" + big + "\" (4096 KB) is bigger than EEPROM (4096 KB) \nQuitting...\n"},
        {{"-d", card, "-pc", empty},
         "Error while reading from '" + empty + "'\nQuitting...\nQuitting...\n"},
        // The card has no SPI EEPROM.
        {{"-d", card, "-rs", File("x")}, "ORB-2144 does not support SPI based programming.\nQuitting...\n"},
    };
    for (const Case& c : cases)
    {
        const RomixOutcome outcome = RunRomix(c.m_Args);
        EXPECT_EQ(outcome.m_ExitCode, Failed);
        EXPECT_TRUE(EndsWith(outcome.m_Output, c.m_Tail)) << outcome.m_Output;
    }
}

TEST_F(RomixCards, CfiCheckShowsTheFirstMismatch)
{
    const std::string card = Index("ORB-2144");
    std::vector<uint8_t> image = RomixPattern(1000, 9);
    ASSERT_EQ(RunRomix({"-d", card, "-pc", Write("Orb2144-a.rbf", image)}).m_ExitCode, 0);
    // The file differs from the flash in its last byte only.
    image.back() ^= 0x5A;
    const RomixOutcome outcome = RunRomix({"-d", card, "-cc", Write("Orb2144-b.rbf", image)});
    EXPECT_EQ(outcome.m_ExitCode, Failed);
    char expected[200];
    std::snprintf(expected, sizeof expected,
                  "Found data mismatch!\nByte offset = 0x000003E7. 16 bytes from this address "
                  "(expected/read):\n 0x%02X\t0x%02X\nQuitting...\n",
                  image.back(), static_cast<uint8_t>(image.back() ^ 0x5A));
    EXPECT_NE(outcome.m_Output.find(expected), std::string::npos) << outcome.m_Output;
}

TEST_F(RomixCards, CfiCheckShowsBytesOfTheNextSectorAfterAMismatch)
{
    const std::string card = Index("ORB-2144");
    std::vector<uint8_t> image = RomixPattern(CfiSector + 100, 13);
    ASSERT_EQ(RunRomix({"-d", card, "-pc", Write("Orb2144-a.rbf", image)}).m_ExitCode, 0);
    // The first difference is five bytes before the first sector ends; the
    // sixteen bytes shown reach into the second.
    image[CfiSector - 5] ^= 0x01;
    image[CfiSector + 2] ^= 0x02;
    const RomixOutcome outcome = RunRomix({"-d", card, "-cc", Write("Orb2144-b.rbf", image)});
    EXPECT_EQ(outcome.m_ExitCode, Failed);
    std::string expected = "Found data mismatch!\nByte offset = 0x0000FFFB. 16 bytes from this address "
                           "(expected/read):\n";
    for (size_t i = CfiSector - 5; i < CfiSector + 11; i++)
    {
        const uint8_t flipped = i == CfiSector - 5 ? 0x01 : i == CfiSector + 2 ? 0x02 : 0;
        char pair[32];
        std::snprintf(pair, sizeof pair, " 0x%02X\t0x%02X\n", image[i], static_cast<uint8_t>(image[i] ^ flipped));
        expected += pair;
    }
    EXPECT_NE(outcome.m_Output.find(expected + "Quitting...\n"), std::string::npos) << outcome.m_Output;
}

// What a CFI check prints for the first difference between the file and
// the flash at the offset: the pairs from there, at most 16 and none beyond
// the file, then the tool's last line.
std::string CfiMismatchReport(const std::vector<uint8_t>& file, const std::vector<uint8_t>& flash, size_t at)
{
    char head[128];
    std::snprintf(head, sizeof head,
                  "Found data mismatch!\nByte offset = 0x%08X. 16 bytes from this address (expected/read):\n",
                  static_cast<unsigned>(at));
    std::string text = head;
    for (size_t i = at; i < file.size() && i < at + 16; i++)
    {
        char pair[32];
        std::snprintf(pair, sizeof pair, " 0x%02X\t0x%02X\n", file[i], flash[i]);
        text += pair;
    }
    return text + "Quitting...\n";
}

TEST_F(RomixCards, CfiCheckShowsAMismatchWhereverItLies)
{
    struct Case
    {
        const char* m_What;
        size_t m_Size;
        std::vector<size_t> m_Differs;      // the file's bytes that the flash does not hold
    };
    const Case cases[] = {
        {"in the second sector only", 2 * CfiSector, {0x18000}},
        {"the pairs reach from the second sector into the third", 3 * CfiSector,
         {2 * CfiSector - 7, 2 * CfiSector + 3}},
        {"at the last byte of a file that ends in the second sector", CfiSector + 100, {CfiSector + 99}},
    };
    const std::string card = Index("ORB-2144");
    uint32_t seed = 30;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_What);
        const std::vector<uint8_t> flash = RomixPattern(c.m_Size, seed++);
        ASSERT_EQ(RunRomix({"-d", card, "-pc", Write("Orb2144-flash.rbf", flash)}).m_ExitCode, 0);
        std::vector<uint8_t> file = flash;
        for (size_t at : c.m_Differs)
            file[at] ^= 0x3C;
        const RomixOutcome outcome = RunRomix({"-d", card, "-cc", Write("Orb2144-file.rbf", file)});
        EXPECT_EQ(outcome.m_ExitCode, Failed);
        EXPECT_EQ(CountOf(outcome.m_Output, "Found data mismatch!"), 1) << outcome.m_Output;
        EXPECT_TRUE(EndsWith(outcome.m_Output, CfiMismatchReport(file, flash, c.m_Differs[0])))
            << outcome.m_Output;
    }
}

TEST_F(RomixCards, CfiCheckOfAnEqualFlashRunsUntilStopped)
{
    const std::string card = Index("ORB-2144");
    const std::vector<uint8_t> image = RomixPattern(2 * CfiSector, 17);
    const std::string file = Write("Orb2144-same.rbf", image);
    ASSERT_EQ(RunRomix({"-d", card, "-pc", file}).m_ExitCode, 0);

    // Pass after pass, each with its progress, until the interrupt; then
    // the tool ends as the interrupt asks, with nothing reported wrong.
    const RomixOutcome outcome = RunRomixAndSignal({"-d", card, "-cc", file}, "Done!", SIGINT, 3);
    EXPECT_EQ(outcome.m_Output.find("mismatch"), std::string::npos) << outcome.m_Output;
    EXPECT_GE(CountOf(outcome.m_Output, "Reading sectors 1 - 2 of 64"), 3) << outcome.m_Output;
    EXPECT_EQ(outcome.m_Output.find("Quitting..."), std::string::npos) << outcome.m_Output;
    EXPECT_EQ(outcome.m_Signal, SIGINT);
    EXPECT_EQ(outcome.m_ExitCode, -1000);

    // The flash is free for the next run.
    const RomixOutcome read = RunRomix({"-d", card, "-rc", File("readback.bin")});
    EXPECT_EQ(read.m_ExitCode, 0) << read.m_Output;
    const std::vector<uint8_t> flash = Read("readback.bin");
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
}

// A programmed byte that does not read back is found in whatever sector it
// lies, and fails the run.
TEST_F(RomixCards, ProgrammingFindsAByteThatDoesNotReadBackInALaterSector)
{
    struct Case
    {
        const char* m_Card;
        const char* m_TypeName;
        const char* m_Section;
        const char* m_Option;
        const char* m_File;
        size_t m_Size;
        size_t m_Stuck;         // its bit 4 stays set
        const char* m_Tail;
    };
    const Case cases[] = {
        {"orb2144", "ORB-2144", "[cfi]", "-pc", "Orb2144-stuck.rbf", 3 * CfiSector, 2 * CfiSector + 0x0F,
         "EEPROM write error. NURVO_E_EEPROM_READ\nQuitting...\n"},
        {"orb2178", "ORB-2178", "[epcs]", "-ps", "Orb2178-stuck.rpd", EpcsSize, EpcsSize - 0x0FFD,
         "EEPROM write error: NURVO_E_EEPROM_READ\nQuitting...\n"},
    };
    std::string cards = EmuControl::DefaultDescription();
    for (const Case& c : cases)
    {
        char stuck[64];
        std::snprintf(stuck, sizeof stuck, "stuck = 0x%zX 0x10\n", c.m_Stuck);
        ASSERT_TRUE(AddToCardSection(cards, c.m_Card, c.m_Section, stuck)) << c.m_Card;
    }
    WriteCards(cards);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Option);
        std::vector<uint8_t> image = RomixPattern(c.m_Size, 23);
        image[c.m_Stuck] = 0x00;
        const RomixOutcome outcome = RunRomix({"-d", Index(c.m_TypeName), c.m_Option, Write(c.m_File, image)});
        EXPECT_EQ(outcome.m_ExitCode, Failed);
        char failed[64];
        std::snprintf(failed, sizeof failed, "Verification failed from address 0x%08zX...", c.m_Stuck);
        EXPECT_NE(outcome.m_Output.find(failed), std::string::npos) << outcome.m_Output;
        EXPECT_EQ(CountOf(outcome.m_Output, "Verification failed"), 1) << outcome.m_Output;
        EXPECT_TRUE(EndsWith(outcome.m_Output, c.m_Tail)) << outcome.m_Output;
    }
}

// A JTAG run verifies what it programmed: a bit of the design's second word
// that does not program fails the run.
TEST_F(RomixCards, JtagProgrammingFindsAWordThatDoesNotVerify)
{
    std::string cards = EmuControl::DefaultDescription();
    ASSERT_TRUE(AddToCardSection(cards, "orb2144", "[jtag]", "stuck = 4 0x02\n"));
    WriteCards(cards);
    const std::string file =
        Write("Orb2144-design.jbc", JamAssemble(JamDesignProgram({0x12345678, 0x9ABCDEF0})).Bytes);
    const RomixOutcome outcome = RunRomix({"-d", Index("ORB-2144"), "-pj", file});
    EXPECT_EQ(outcome.m_ExitCode, Failed);
    EXPECT_NE(outcome.m_Output.find("Device verify failure"), std::string::npos) << outcome.m_Output;
    EXPECT_TRUE(EndsWith(outcome.m_Output, "\nQuitting...\n")) << outcome.m_Output;
    EXPECT_EQ(outcome.m_Output.find("updated successfully"), std::string::npos) << outcome.m_Output;
}

// The messages of the flash operations end their lines as every other line
// of the tool does (the C runtime makes a CR LF of it where that is the
// custom).
TEST_F(RomixCards, FlashMessagesEndInALineFeed)
{
    const std::string card = Index("ORB-2144");
    const RomixOutcome outcome =
        RunRomix({"-d", card, "-pc", Write("Orb2144-small.rbf", RomixPattern(CfiSector, 3))});
    EXPECT_EQ(outcome.m_ExitCode, 0) << outcome.m_Output;
    EXPECT_TRUE(EndsWith(outcome.m_Output, "\nDone!\n")) << outcome.m_Output;
    EXPECT_EQ(outcome.m_Output.find('\r'), std::string::npos) << outcome.m_Output;
}

TEST_F(RomixCards, SpiImageMustFitTheEepromExactly)
{
    const std::string card = Index("ORB-2178");
    for (size_t size : {EpcsSize - 1, EpcsSize + 1})
    {
        const std::string file = Write("Orb2178-bad.rpd", RomixPattern(size, 5));
        const RomixOutcome outcome = RunRomix({"-d", card, "-ps", file});
        EXPECT_EQ(outcome.m_ExitCode, Failed);
        char expected[512];
        std::snprintf(expected, sizeof expected,
                      "Data file \"%s\" (%u KB)  and EEPROM (2048 KB)  have different sizes\n"
                      "Quitting...\n",
                      file.c_str(), static_cast<unsigned>(size / 1024));
        EXPECT_NE(outcome.m_Output.find(expected), std::string::npos) << outcome.m_Output;
    }

    const std::vector<uint8_t> image = RomixPattern(EpcsSize, 11);
    RomixOutcome outcome = RunRomix({"-d", card, "-ps", Write("Orb2178-good.rpd", image)});
    EXPECT_EQ(outcome.m_ExitCode, 0) << outcome.m_Output;
    outcome = RunRomix({"-d", card, "-rs", File("readback.rpd")});
    EXPECT_EQ(outcome.m_ExitCode, 0) << outcome.m_Output;
    EXPECT_EQ(Read("readback.rpd"), image);
}

// A check that found nothing wrong ends as the interrupt or the
// termination request asks, not as a failure.
TEST_F(RomixCards, ContinuousSpiCheckEndsOnInterrupt)
{
    const std::string card = Index("ORB-2178");
    struct Case
    {
        int m_Signal;
        int m_Passes;       // before the signal
    };
    for (const Case c : {Case{SIGINT, 2}, Case{SIGTERM, 1}})
    {
        SCOPED_TRACE(c.m_Signal);
        const RomixOutcome outcome =
            RunRomixAndSignal({"-d", card, "-cs"}, "#Itteration errors: 0\n", c.m_Signal, c.m_Passes);
        for (int pass = 1; pass <= c.m_Passes; pass++)
        {
            char line[80];
            std::snprintf(line, sizeof line, "[%4d] #Errors this time: 0  #Itteration errors: 0\n", pass);
            EXPECT_NE(outcome.m_Output.find(line), std::string::npos) << outcome.m_Output;
        }
        EXPECT_EQ(outcome.m_Output.find("Quitting..."), std::string::npos) << outcome.m_Output;
        EXPECT_EQ(outcome.m_Signal, c.m_Signal);
    }
}

TEST_F(RomixCards, JtagChainIsProgrammedFromAJamProgram)
{
    const std::string card = Index("ORB-2144");
    const std::string good =
        Write("Orb2144-design.jbc", JamAssemble(JamDesignProgram({0x12345678, 0x9ABCDEF0})).Bytes);
    RomixOutcome outcome = RunRomix({"-d", card, "-pj", good});
    EXPECT_EQ(outcome.m_ExitCode, 0) << outcome.m_Output;
    // The run's messages reach the console as they come.
    EXPECT_TRUE(EndsWith(outcome.m_Output, "Firmware has been updated successfully\n"))
        << outcome.m_Output;

    // A program for another device fails the run.
    const std::string other = Write("Orb2144-other.jbc",
                                    JamAssemble(JamDesignProgram({1}, 0x01234567)).Bytes);
    outcome = RunRomix({"-d", card, "-pj", other});
    EXPECT_EQ(outcome.m_ExitCode, Failed);
    EXPECT_NE(outcome.m_Output.find("JTAG Programming error, error = NURVO_E_"), std::string::npos)
        << outcome.m_Output;
    EXPECT_TRUE(EndsWith(outcome.m_Output, "\nQuitting...\nQuitting...\n")) << outcome.m_Output;
}

TEST_F(RomixCards, RebootIsReportedAsSuccess)
{
    const RomixOutcome outcome = RunRomix({"-d", Index("ORB-2144"), "-b"});
    EXPECT_EQ(outcome.m_ExitCode, 0) << outcome.m_Output;
    EXPECT_NE(outcome.m_Output.find("Firmware rebooted\n"), std::string::npos) << outcome.m_Output;
}

TEST_F(RomixCards, VariantSelectionRebootsIntoTheVariant)
{
    const std::string card = Index("ORB-2144");
    const RomixOutcome outcome = RunRomix({"-d", card, "-fv", "1", "-b"});
    EXPECT_EQ(outcome.m_ExitCode, 0) << outcome.m_Output;
    const std::string tail = "Firmware variant 1 is selected and active\nFirmware rebooted\n";
    EXPECT_TRUE(EndsWith(outcome.m_Output, tail)) << outcome.m_Output;
    EXPECT_EQ(outcome.m_Output.find("reboot is required"), std::string::npos);
    // The card now runs variant 1.
    int variant = -1;
    int version = -1;
    ASSERT_TRUE(Orb2144Row(RunRomix({"-d", "0"}).m_Output, variant, version));
    EXPECT_EQ(variant, 1);

    // Selecting the variant it runs changes nothing and needs no reboot.
    const RomixOutcome again = RunRomix({"-d", card, "-fv", "1"});
    EXPECT_EQ(again.m_ExitCode, 0);
    EXPECT_NE(again.m_Output.find("Firmware variant 1 is selected and active\n"), std::string::npos);
    EXPECT_EQ(again.m_Output.find("Firmware rebooted"), std::string::npos);
}

// What a user does to update one variant: read the flash, put a new image
// into the variant's place, program it, select the variant. The card then
// runs the new image's firmware version.
TEST_F(RomixCards, AVariantProgrammedWithANewImageRunsItsVersion)
{
    const std::string card = Index("ORB-2144");
    RomixOutcome outcome = RunRomix({"-d", card, "-rc", File("backup.rbf")});
    ASSERT_EQ(outcome.m_ExitCode, 0) << outcome.m_Output;
    std::vector<uint8_t> image = Read("backup.rbf");
    ASSERT_EQ(image.size(), CfiSize);
    constexpr size_t Variant1 = 0x200000;     // the image of variant 1
    image.resize(Variant1 + CfiSector);
    const std::vector<uint8_t> design = RomixPattern(CfiSector, 7);
    std::copy(design.begin(), design.end(), image.begin() + static_cast<long>(Variant1));
    EmuPutFirmwareIdentity(&image[Variant1], 7);
    outcome = RunRomix({"-d", card, "-pc", Write("Orb2144-update.rbf", image)});
    ASSERT_EQ(outcome.m_ExitCode, 0) << outcome.m_Output;

    int variant = -1;
    int version = -1;
    ASSERT_TRUE(Orb2144Row(RunRomix({"-d", "0"}).m_Output, variant, version));
    EXPECT_EQ(variant, 0);
    EXPECT_EQ(version, 6) << "the new image runs only once the card boots it";

    outcome = RunRomix({"-d", card, "-fv", "1"});
    ASSERT_EQ(outcome.m_ExitCode, 0) << outcome.m_Output;
    ASSERT_TRUE(Orb2144Row(RunRomix({"-d", "0"}).m_Output, variant, version));
    EXPECT_EQ(variant, 1);
    EXPECT_EQ(version, 7);
    // A reboot comes back in the same variant and version.
    outcome = RunRomix({"-d", card, "-b"});
    ASSERT_EQ(outcome.m_ExitCode, 0) << outcome.m_Output;
    ASSERT_TRUE(Orb2144Row(RunRomix({"-d", "0"}).m_Output, variant, version));
    EXPECT_EQ(variant, 1);
    EXPECT_EQ(version, 7);
}

TEST_F(RomixCards, BlockBasedCardSelectsAVariantAndReboots)
{
    const std::string card = Index("ORB-2180");
    // The firmware flash starts with the boot code of the running variant.
    auto bootCode = [this]() {
        std::ifstream in(PathOf("kypcie2180.BC_SPIMF_0.flash"), std::ios::binary);
        std::vector<uint8_t> code(256);
        in.read(reinterpret_cast<char*>(code.data()), static_cast<std::streamsize>(code.size()));
        return in ? code : std::vector<uint8_t>();
    };
    const std::vector<uint8_t> before = bootCode();
    ASSERT_FALSE(before.empty());
    const RomixOutcome outcome = RunRomix({"-d", card, "-fv", "2", "-b"});
    EXPECT_EQ(outcome.m_ExitCode, 0) << outcome.m_Output;
    EXPECT_TRUE(EndsWith(outcome.m_Output, "Firmware variant 2 is selected and active\nFirmware rebooted\n"))
        << outcome.m_Output;
    const std::vector<uint8_t> after = bootCode();
    ASSERT_FALSE(after.empty());
    EXPECT_NE(before, after);
    // The card now boots and reports variant 2.
    std::smatch m;
    const std::string list = RunRomix({"-d", "0"}).m_Output;
    static const std::regex row(R"( +[0-9]+: ORB-2180  4702180000031 [-v0-9]+ +[0-9.T:]+ +([0-9]+) +v)");
    ASSERT_TRUE(std::regex_search(list, m, row)) << list;
    EXPECT_EQ(std::stoi(m[1]), 2);

    // Back to variant 1 by reboot alone once selected.
    const RomixOutcome back = RunRomix({"-d", card, "-fv", "1", "-b"});
    EXPECT_EQ(back.m_ExitCode, 0) << back.m_Output;
    EXPECT_EQ(bootCode(), before);
}

TEST_F(RomixCards, ABlockBasedPortHeldByAnotherProcessStopsTheRun)
{
    const std::string card = Index("ORB-2180");
    const std::string flash = PathOf("kypcie2180.BC_SPIMF_0.flash");
    const std::vector<uint8_t> before = ReadBytes(flash);
    ASSERT_FALSE(before.empty());
    // The port's receiver block, or either port through the public channel.
    for (const char* role : {"HoldKyPcie2180Port1", "ReceiveOnKyPcie2180Port1", "TransmitOnKyPcie2180Port2"})
    {
        SCOPED_TRACE(role);
        TestChild child;
        ASSERT_TRUE(child.Start(role));
        std::string line;
        ASSERT_TRUE(child.WaitReport(line));
        ASSERT_EQ(line, "holding");
        const RomixOutcome outcome = RunRomix({"-d", card, "-fv", "2", "-b"});
        EXPECT_EQ(outcome.m_ExitCode, Failed);
        EXPECT_TRUE(EndsWith(outcome.m_Output, "Device is in use, please close the applications.\nQuitting...\n"))
            << outcome.m_Output;
        EXPECT_EQ(ReadBytes(flash), before) << "the boot code was touched";
        child.Kill(SIGKILL);
        child.Wait();
    }
}

} // namespace
