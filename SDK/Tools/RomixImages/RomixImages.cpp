// RomixImages: writes the programming files of a demonstration run of the
// Romix tool on the emulated default cards.
//
//   RomixImages DIR CFI-BACKUP
//
// DIR receives
//   Orb2144-demo.rbf  the CFI flash of the ORB-2144 as read back into
//                     CFI-BACKUP (its boot blocks and the image of variant
//                     0), with a new image of firmware version 7 for variant
//                     1 at 0x200000 (its identity, EmuFirmwareImage.h, says
//                     so to the card that boots it)
//   Orb2178-demo.rpd  a full image of the ORB-2178's 2 MiB EPCS EEPROM
//   Orb2144-demo.jbc  a Jam program for the ORB-2144's JTAG chain that checks
//                     its IDCODE and erases, programs and verifies its
//                     configuration memory
//
//   RomixImages --bench DIR SPI-SIZE JTAG-WORDS
//
// writes the files of the flash benchmark (scripts/bench-flash.sh):
//   Orb2178-bench.rpd  SPI-SIZE bytes for the ORB-2178's port flash
//   Orb2144-bench.rbf  a full 4 MiB image for the ORB-2144's CFI flash
//   Orb2144-bench.jbc  a Jam program of a JTAG-WORDS-word design
// and prints the TCK cycles the Jam program clocks as the tool plays it
// ("tck N").
#include "JamAssembler.h"
#include "JamCycleCounter.h"
#include "JamDesignProgram.h"
#include "Flash/EmuFirmwareImage.h"
#include "Programming/JtagProgramming.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr size_t CfiVariant1 = 0x200000;
constexpr size_t CfiImageEnd = 0x280000;    // the end of variant 1's image
constexpr size_t EpcsSize = 2 * 1024 * 1024;
constexpr int Variant1Version = 7;

// A firmware image: a readable header at textAt, then bytes of a simple
// generator.
std::vector<uint8_t> FirmwareImage(size_t size, const std::string& name, uint32_t seed, size_t textAt = 0)
{
    std::vector<uint8_t> image(size);
    uint32_t state = seed;
    for (uint8_t& byte : image)
    {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 16);
    }
    const std::string header = "Valmor firmware " + name + "\n";
    std::copy(header.begin(), header.end(), image.begin() + static_cast<long>(textAt));
    return image;
}

void Write(const std::string& path, const std::vector<uint8_t>& data)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
    std::printf("RomixImages: %s (%zu bytes)\n", path.c_str(), data.size());
}

// The design the JTAG image programs into the configuration memory.
const std::vector<uint32_t> JtagDesign = {0x21440607, 0x0BADF00D, 0x55AA55AA, 0x00000001};

// The TCK cycles of a design program as the tool plays it. The count does
// not depend on the data: a design of zeros and an IDCODE of 0 pass every
// check against a chain that always answers 0.
uint64_t JamCycles(size_t words)
{
    const JamImage image = JamAssemble(JamDesignProgram(std::vector<uint32_t>(words, 0), 0));
    std::vector<std::string> init = JtagInitList(true, false, 2144);
    std::vector<const char*> initList;
    for (const std::string& entry : init)
        initList.push_back(entry.c_str());
    initList.push_back(nullptr);
    const JbiHooks hooks = JamCountingHooks();
    jbi_set_hooks(&hooks);
    JamResetCountedCycles();
    long errorAddress = 0;
    int exitCode = 0;
    int format = 0;
    const int rc = jbi_execute(image.Data(), image.Size(), nullptr, 0, "PROGRAM", initList.data(), 1,
                               &errorAddress, &exitCode, &format);
    jbi_set_hooks(nullptr);
    if (rc != JBI_SUCCESS || exitCode != 0)
        throw std::runtime_error("the Jam program does not run");
    return JamCountedCycles();
}

int Bench(const std::string& dir, const char* spiText, const char* wordsText)
{
    char* end = nullptr;
    const unsigned long spiSize = std::strtoul(spiText, &end, 0);
    if (*end != '\0' || spiSize == 0 || spiSize > 0x8000000)
        throw std::runtime_error(std::string("not an SPI flash size: ") + spiText);
    const unsigned long words = std::strtoul(wordsText, &end, 0);
    if (*end != '\0' || words == 0 || words > 0x10000)
        throw std::runtime_error(std::string("not a number of 1 to 65536 words: ") + wordsText);
    Write(dir + "/Orb2178-bench.rpd", FirmwareImage(spiSize, "ORB-2178 bench", 2179));
    Write(dir + "/Orb2144-bench.rbf", FirmwareImage(4 * 1024 * 1024, "ORB-2144 bench", 2145));
    std::vector<uint32_t> design(words);
    uint32_t state = 2144;
    for (uint32_t& word : design)
        word = state = state * 1664525u + 1013904223u;
    Write(dir + "/Orb2144-bench.jbc", JamAssemble(JamDesignProgram(design)).Bytes);
    std::printf("tck %llu\n", static_cast<unsigned long long>(JamCycles(words)));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::string(argv[1]) == "--bench")
    {
        try
        {
            return Bench(argv[2], argv[3], argv[4]);
        }
        catch (const std::exception& e)
        {
            std::fprintf(stderr, "RomixImages: %s\n", e.what());
            return 1;
        }
    }
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: RomixImages DIR CFI-BACKUP | --bench DIR SPI-SIZE JTAG-WORDS\n");
        return 2;
    }
    const std::string dir = argv[1];
    try
    {
        std::ifstream in(argv[2], std::ios::binary);
        std::vector<uint8_t> cfi((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
        if (cfi.size() < CfiImageEnd)
            throw std::runtime_error(std::string("too short a CFI image: ") + argv[2]);
        cfi.resize(CfiImageEnd);
        std::vector<uint8_t> variant1 =
            FirmwareImage(CfiImageEnd - CfiVariant1, "ORB-2144 variant 1 v" + std::to_string(Variant1Version),
                          2144, EmuFirmwareIdentitySize);
        EmuPutFirmwareIdentity(variant1.data(), Variant1Version);
        std::copy(variant1.begin(), variant1.end(), cfi.begin() + CfiVariant1);
        Write(dir + "/Orb2144-demo.rbf", cfi);
        std::printf("RomixImages: variant 1 of Orb2144-demo.rbf (at 0x%zX) is firmware version %d\n",
                    CfiVariant1, Variant1Version);
        Write(dir + "/Orb2178-demo.rpd", FirmwareImage(EpcsSize, "ORB-2178 v4", 2178));
        Write(dir + "/Orb2144-demo.jbc", JamAssemble(JamDesignProgram(JtagDesign)).Bytes);
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "RomixImages: %s\n", e.what());
        return 1;
    }
    return 0;
}
