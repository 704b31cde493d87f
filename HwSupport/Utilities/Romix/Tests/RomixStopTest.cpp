// An interrupt during a long operation ends the tool's run at the next safe
// point, inside the operation too: between the sectors of an EEPROM or CFI
// flash and between the instructions of a Jam program. The run then ends as
// any other: the flash given back, the firmware variant restored.
#include "EmulationFixture.h"
#include "JamAssembler.h"
#include "PeerProgram.h"
#include "Programming/KyDeviceInt.h"
#include "RomixProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int ExitFailed = 255;
constexpr long long Orb2178Serial = 4702178000025;
constexpr uint32_t Variant1Image = 0x100000;    // the ORB-2178's variants
constexpr uint32_t Variant2Image = 0x200000;
constexpr int Orb2178Sector = 0x10000;              // its largest erase block

class RomixStop : public EmulationFixture
{
protected:
    // The default cards with the keys added to the first section of a kind.
    void WriteCardsWith(const std::string& section, const std::string& keys)
    {
        std::string cards = EmuControl::DefaultDescription();
        ASSERT_TRUE(AddToCardSection(cards, "orb2178", section, keys)) << section;
        WriteCards(cards);
    }
    std::string Write(const std::string& name, const std::vector<uint8_t>& data) const
    {
        WriteBytes(PathOf(name), data);
        return PathOf(name);
    }
    std::vector<uint8_t> Read(const std::string& name) const { return ReadBytes(PathOf(name)); }
    std::string Index(const std::string& typeName)
    {
        const int index = CardIndex(RunRomix({"-d", "0"}).m_Output, typeName);
        EXPECT_NE(index, 0) << typeName;
        return std::to_string(index);
    }
};

TEST_F(RomixStop, AnEepromRunStopsBetweenSectors)
{
    WriteCardsWith("[spimf]", "erase-time = 500\n");
    const std::string card = Index("ORB-2178");
    std::vector<uint8_t> image(0x400000);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 7 + i / 0x10000);
    const std::string file = Write("Orb2178-spi.rpd", image);
    const RomixOutcome outcome =
        RunRomixAndSignal({"-d", card, "-i", "1", "-ps", file}, "ERASE sector 1\n", SIGINT);
    EXPECT_EQ(outcome.m_ExitCode, ExitFailed);
    EXPECT_NE(outcome.m_Output.find("Programming stopped\n"), std::string::npos) << outcome.m_Output;
    EXPECT_EQ(outcome.m_Output.find("ERASE sector 3"), std::string::npos) << outcome.m_Output;
    EXPECT_TRUE(EndsWith(outcome.m_Output, "Quitting...\n")) << outcome.m_Output;

    // The flash was given back: the next run reads it, the later sectors
    // untouched.
    const RomixOutcome read = RunRomix({"-d", card, "-i", "1", "-rs", PathOf("read.rpd")});
    ASSERT_EQ(read.m_ExitCode, 0) << read.m_Output;
    const std::vector<uint8_t> flash = Read("read.rpd");
    ASSERT_EQ(flash.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 0x10000, flash.begin()));
    EXPECT_EQ(std::vector<uint8_t>(flash.end() - 0x10000, flash.end()), std::vector<uint8_t>(0x10000, 0xFF));
}

TEST_F(RomixStop, AJamProgramThatWaitsForEverStops)
{
    const std::string card = Index("ORB-2144");
    const JamImage program = JamAssemble(
        "action PROGRAM : P\nprocedure P required\n"
        "P: PSTR \"erasing\"\nPRNT\n"
        "L: PSHL 0\nPSHL 0\nPSHL 100000\nPSHL 0\nWAIT IDLE, IDLE\nJMP L\n");
    const std::string file = Write("Orb2144-wait.jbc", program.Bytes);
    const RomixOutcome outcome =
        RunRomixAndSignal({"-d", card, "-pj", file}, "Erasing previous firmware...\n", SIGTERM);
    EXPECT_EQ(outcome.m_ExitCode, ExitFailed);
    EXPECT_NE(outcome.m_Output.find("Programming stopped\n"), std::string::npos) << outcome.m_Output;
    EXPECT_NE(outcome.m_Output.find("JTAG Programming error, error = NURVO_E_CANCELLED"), std::string::npos)
        << outcome.m_Output;
}

TEST_F(RomixStop, AnInterruptedProgrammingRestoresTheVariant)
{
    WriteCardsWith("[cfi]", "erase-time = 100\n");
    const std::string card = Index("ORB-2178");
    // Four sectors: the card's boot blocks, but booting the other variant.
    std::vector<uint8_t> image(4 * Orb2178Sector, 0xFF);
    {
        KyDeviceInt device;
        ASSERT_LT(device.AttachToSerial(Orb2178Serial, false), 4096u);
        ASSERT_EQ(device.EepromExclAccess(true), NURVO_OK);
        ASSERT_EQ(device.EepromReadFastCfiFrom(image.data(), 0, Orb2178Sector, nullptr, nullptr, nullptr, 0, 100),
                  NURVO_OK);
        device.EepromExclAccess(false);
    }
    ASSERT_EQ(image[0] | image[1] << 8 | image[2] << 16 | image[3] << 24, static_cast<int>(Variant1Image));
    for (int i = 0; i < 4; ++i)
        image[static_cast<size_t>(i)] = static_cast<uint8_t>(Variant2Image >> (8 * i));
    const std::string file = Write("Orb2178-other.rbf", image);

    const RomixOutcome outcome =
        RunRomixAndSignal({"-d", card, "-pc", file}, "Erasing sector 3 of", SIGINT);
    EXPECT_EQ(outcome.m_ExitCode, ExitFailed);
    EXPECT_NE(outcome.m_Output.find("NURVO_E_CANCELLED"), std::string::npos) << outcome.m_Output;
    EXPECT_EQ(outcome.m_Output.find("Cannot restore"), std::string::npos) << outcome.m_Output;

    KyDeviceInt device;
    ASSERT_LT(device.AttachToSerial(Orb2178Serial, false), 4096u);
    KyBootBlockInfo boot;
    ASSERT_EQ(device.ReadFlashBootInfo(0, boot), NURVO_OK);
    EXPECT_EQ(boot.m_BootAddress, Variant1Image);
}

} // namespace
