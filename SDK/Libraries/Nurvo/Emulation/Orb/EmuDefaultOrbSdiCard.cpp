/*
 * Generates the description of an eight-port SDI card instead of spelling it out, because the
 * ports differ only in direction, 4K capability and register offsets. A fixed card section comes
 * first, Port() then adds one section for each number from 1 to 8, and the matrix and genlock
 * sections close the text. The result is built once and kept in a static string.
 */
#include "Core/EmuDefaultCards.h"

#include <cstdio>
#include <string>

namespace {

// The I/O standards every port carries: SD, HD and 3G (levels A and B).
const char* const Standards =
    " 525I59_94 625I50 1080I50 1080I59_94 1080I60 1080P23_98 1080P24 1080P25 1080P29_97 1080P30"
    " 1080PSF23_98 1080PSF24 1080PSF25 1080PSF29_97 1080PSF30 720P23_98 720P24 720P25 720P29_97 720P30"
    " 720P50 720P59_94 720P60 1080P50 1080P50B 1080P59_94 1080P59_94B 1080P60 1080P60B";
// Those of quad-link 4K, on ports 1 and 5.
const char* const Standards4k =
    " QUADLINK SDI10BNBO 2160P50 2160P50B 2160P59_94 2160P59_94B 2160P60 2160P60B 2160P23_98"
    " 2160P24 2160P25 2160P29_97 2160P30";

// Ports 1 to 4 are inputs and the rest outputs; the loop lines at the end of the card text rely on
// this split.
std::string Port(int number)
{
    const bool input = number <= 4;
    // Ports are 0x400 apart: port 5 gets its receive block at 0x1000 + 4 x 0x400 = 0x2000,
    // transmit at 0x2100 and DMA at 0x2200.
    const unsigned rx = 0x1000 + static_cast<unsigned>(number - 1) * 0x400;
    // The three lines take 94 characters with four-digit offsets, so the buffer leaves room for
    // longer ones.
    char registers[160];
    std::snprintf(registers, sizeof(registers),
                  "property = REGISTERS_RX 0x%X\nproperty = REGISTERS_TX 0x%X\nproperty = REGISTERS_DMA 0x%X\n", rx,
                  rx + 0x100, rx + 0x200);
    return "[port " + std::to_string(number) + "]\nsub-device = 0\ncaps = " +
           (input ? "INPUT MATRIX MATRIX2 SDIRX" : "OUTPUT MATRIX MATRIX2 FRACMODE GENLOCKED") + " ASI SDI HDSDI 3GSDI" +
           (number == 1 || number == 5 ? Standards4k : "") + Standards + "\n" +
           (input ? "io-config = IODIR INPUT INPUT\n" : "io-config = IODIR OUTPUT OUTPUT\n") +
           "io-config = IOSTD HDSDI 1080I50\n" +
           (input ? "" : "io-config = FRACMODE FALSE\nio-config = GENLOCKED FALSE\nio-config = TSRATESEL INTTSRATE\n") + registers + "\n";
}

} // namespace

const char* EmuDefaultOrbSdiCard()
{
    // Built on the first call only; the pointer returned below stays valid because this string is
    // never changed afterwards.
    static const std::string text = [] {
        std::string card = R"(
# A classic PCIe SDI card of one driver instance, /dev/Orb7: eight 3G-SDI
# matrix ports, inputs 1-4 and outputs 5-8 (output 5 feeds input 1 ... 8
# feeds 4), a ring of eight frames per port in card memory on the video
# clock, quad-link 4K and MSB-first 10-bit buffers on ports 1 and 5, ASI on
# every port and a 1080i50 genlock reference.
[card]
name = orb2188
family = orb
type-number = 2188
sub-type = 0
serial = 4702188000019
firmware-version = 2
firmware-variant = 0
device-index = 7
driver-version = 4.28.0.170
pci-ids = 0xD88C 0x1A0E 0x1A0E 0x088C
pci-location = 8 0
ref-clock = 54000000
vpd-size = 512
vpd-id = Orb-2188 3G-SDI matrix card
vpd = PN ORB-2188
vpd = SN 4702188000019
vpd = EC Rev 1
vpd = MN 01
property = REF_CLK_SUPPORTS_CNT 1
property = REF_CLK_WIDTH 54
property = DMA_READ_UP_TO_LAST_BYTE 1
property = DMA_MEM_ALIGNMENT 32
property = GENLOCK_ARCH 2
property = PCB_LAST_REV 100
property = PCB_MANUF 1
property = VPD_ID Orb-2188 3G-SDI matrix card

)";
        for (int number = 1; number <= 8; ++number)
            card += Port(number);
        return card + R"([sdi-matrix]
frames = 8
loop = 5 1
loop = 6 2
loop = 7 3
loop = 8 4

[genlock]
state = 2
vidstd = 0x014C
)";
    }();
    return text.c_str();
}
