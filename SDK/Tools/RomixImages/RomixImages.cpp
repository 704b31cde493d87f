// RomixImages: writes the programming files of a demonstration run of the
// Romix tool on the emulated default cards.
//
//   RomixImages DIR CFI-BACKUP
//
// DIR receives
//   Orb2144-demo.rbf  the CFI flash of the ORB-2144 as read back into
//                     CFI-BACKUP (its boot blocks and the image of variant
//                     0), with a new image for firmware variant 1 at 0x200000
//   Orb2178-demo.rpd  a full image of the ORB-2178's 2 MiB EPCS EEPROM
//   Orb2144-demo.jbc  a Jam program for the ORB-2144's JTAG chain that checks
//                     its IDCODE and erases, programs and verifies its
//                     configuration memory
#include "JamAssembler.h"
#include "JamDesignProgram.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr size_t CfiVariant1 = 0x200000;
constexpr size_t CfiImageEnd = 0x280000;    // the end of variant 1's image
constexpr size_t EpcsSize = 2 * 1024 * 1024;

// A firmware image: a readable header, then bytes of a simple generator.
std::vector<uint8_t> FirmwareImage(size_t size, const std::string& name, uint32_t seed)
{
    std::vector<uint8_t> image(size);
    uint32_t state = seed;
    for (uint8_t& byte : image)
    {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 16);
    }
    const std::string header = "Valmor firmware " + name + "\n";
    std::copy(header.begin(), header.end(), image.begin());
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

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: RomixImages DIR CFI-BACKUP\n");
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
        const std::vector<uint8_t> variant1 =
            FirmwareImage(CfiImageEnd - CfiVariant1, "ORB-2144 variant 1 v7", 2144);
        std::copy(variant1.begin(), variant1.end(), cfi.begin() + CfiVariant1);
        Write(dir + "/Orb2144-demo.rbf", cfi);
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
