#include "Core/EmuDefaultCards.h"

#include <string>

namespace {

// The I/O standards of every port: SD, HD and 3G (levels A and B).
const char* const SdiStandards = " SDI 525I59_94 625I50";
const char* const HdStandards =
    " HDSDI 1080I50 1080I59_94 1080I60 1080P23_98 1080P24 1080P25 1080P29_97 1080P30 1080PSF23_98 1080PSF24"
    " 1080PSF25 1080PSF29_97 1080PSF30 720P23_98 720P24 720P25 720P29_97 720P30 720P50 720P59_94 720P60";
const char* const Sdi3gStandards = " 3GSDI 1080P50 1080P50B 1080P59_94 1080P59_94B 1080P60 1080P60B";
// Those of 4K on one 6G or 12G link or as a quad link, on ports 1 and 5.
const char* const Standards4k =
    " QUADLINK 6GSDI 2160P23_98 2160P24 2160P25 2160P29_97 2160P30"
    " 12GSDI 2160P50 2160P50B 2160P59_94 2160P59_94B 2160P60 2160P60B";

// Those of 4K on one 6G or 12G link alone, carried by the sub-ports.
const char* const Standards4kSingleLink =
    " 6GSDI 2160P23_98 2160P24 2160P25 2160P29_97 2160P30"
    " 12GSDI 2160P50 2160P50B 2160P59_94 2160P59_94B 2160P60 2160P60B";

// The public ports: 1-4 in, 5-8 out; ports 1 and 5 split a single 6G or 12G
// link into the sub-ports 9-11 and 12-14.
std::string Port(int number)
{
    const bool input = number <= 4;
    std::string text = "[port " + std::to_string(number) + "]\ncaps = " + (input ? "INPUT" : "OUTPUT") +
                       " MATRIX2" + SdiStandards + HdStandards + Sdi3gStandards +
                       (number == 1 || number == 5 ? Standards4k : "") + "\n" +
                       (input ? "io-config = IODIR INPUT INPUT\n" : "io-config = IODIR OUTPUT OUTPUT\n") +
                       "io-config = IOSTD HDSDI 1080I50\n";
    if (number == 1)
        text += "table = SUB_PORT_MAP 0:9 0:10 0:11\n";
    else if (number == 5)
        text += "table = SUB_PORT_MAP 0:12 0:13 0:14\n";
    return text + "\n";
}

// A sub-port: internal, of its public port's direction, 4K on one link only.
std::string SubPort(int number)
{
    const bool input = number <= 11;
    return "[port " + std::to_string(number) + "]\ncaps = " + (input ? "INTINPUT" : "INTOUTPUT") + " MATRIX2" +
           Standards4kSingleLink + "\n" +
           (input ? "io-config = IODIR INTINPUT INTINPUT\n" : "io-config = IODIR INTOUTPUT INTOUTPUT\n") +
           "io-config = IOSTD 12GSDI 2160P50\n\n";
}

// An input: the channel receiver with its DMA ring and the receiver of the
// physical layer alone (what a quad link's slave ports use).
std::string Input(int number)
{
    const std::string n = std::to_string(number);
    return "[function AF_ASISDIRX]\nport = " + n + "\nblocks = DF_CHSDIRX_" + n + " DF_CHSDIRXPHYONLY_" + n +
           "\n\n[block DF_CHSDIRX_" + n + "]\ncode = 55\n\n[block DF_CHSDIRXPHYONLY_" + n + "]\ncode = 56\n\n";
}

// An output: framer, protocol and physical layer, the switch that takes the
// quad-link master's stream and, on port 5, the 12G demultiplexer between
// its two switches; the transmit DMA ring with its burst FIFO, whose frames
// reach input number - 4.
std::string Output(int number)
{
    const std::string n = std::to_string(number);
    const bool quad = number == 5;
    std::string text = "[function AF_ASISDITX]\nport = " + n + "\nblocks = BC_SDITXF_" + n + " BC_SDITXP_" + n +
                       " DF_SDITXPHY_" + n + " BC_SWITCH_QL_" + n;
    if (quad)
        text += " BC_SWITCH_DMXIN_" + n + " BC_SDIDMX12G_" + n + " BC_SWITCH_DMXOUT_" + n;
    text += "\n\n[block BC_SDITXF_" + n + "]\ncode = 17\n\n[block BC_SDITXP_" + n + "]\ncode = 18\n\n" +
            "[block DF_SDITXPHY_" + n + "]\ncode = 20\n\n[block BC_SWITCH_QL_" + n +
            "]\ncode = 25\nrole = FROM_QUAD_LINK_MASTER\n\n";
    if (quad)
        text += "[block BC_SWITCH_DMXIN_" + n + "]\ncode = 25\nrole = SDI_DEMUX_IN\n\n[block BC_SDIDMX12G_" + n +
                "]\ncode = 35\n\n[block BC_SWITCH_DMXOUT_" + n + "]\ncode = 25\nrole = SDI_DEMUX_OUT\n\n";
    text += "[function AF_DMA]\nport = " + n + "\nblocks = BC_CDMAC_" + n + " BC_BURSTFIFO_" + n + "\n\n[block BC_CDMAC_" +
            n + "]\ncode = 4\ngranularity = 1\nreserve = 32768\nreorder-size = 16384\nsdi-frames = true\nsdi-feeds = " +
            std::to_string(number - 4) + "\n\n[block BC_BURSTFIFO_" + n +
            "]\ncode = 32\nsize = 65536\n\n";
    return text;
}

} // namespace

const char* EmuDefaultKySdiCard()
{
    static const std::string text = [] {
        std::string card = R"(
# The block-based memoryless SDI card: device file /dev/KyPcie4. Eight SDI
# ports up to 12G: inputs 1-4 (a channel receiver that writes frame headers
# and coded lines into its DMA ring, and a receiver of the physical layer
# alone), outputs 5-8 (framer, protocol and physical layer, the quad-link
# master's switch, a transmit DMA ring with its burst FIFO); 6G, 12G and
# quad-link 4K on ports 1 (with 2-4) and 5 (with 6-8); a single 6G or 12G
# link on port 1 is split into the internal sub-ports 9-11, on port 5 into
# 12-14 (not public: the card has 8 main ports). The blocks keep what the host sets and answer it;
# the SDI blocks report the card's stream alignment; the frame clock is the
# card's video clock. An input plays the coded frames of its sdi-input file
# (EmuKySdiLine.h) until an output feeds its line; the outputs send the
# frames of their transmit rings (EmuKySdiTx.h) on the lines to input 1
# (from output 5) ... 4 (from 8), 5-8 as a quad link into 1-4; `capture =
# FILE` in an output's port section also writes them to a file.
[card]
name = kypcie2174
family = kypcie
device-index = 4
type-number = 2174
sub-type = 0
serial = 4702174000015
firmware-version = 1
firmware-variant = 1
firmware-status = 0
firmware-build-date = 2025-06-02 09:00
driver-version = 2.1.0.400
pci-ids = 0xE874 0x1A0E 0x1A0E 0x0874
pci-location = 11 0
identity = 1 0 1
stream-alignment = 128
video-clock = real
vpd-size = 512
vpd-id = KyPcie-2174 8-port 12G-SDI card
vpd = PN KYPCIE-2174
vpd = SN 4702174000015
vpd = EC Rev 1
property = VPD_ID KyPcie-2174 8-port 12G-SDI card
property = FIRMWARE_LAST_VER 1
property = MAIN_PORT_COUNT 8

)";
        for (int number = 1; number <= 8; ++number)
            card += Port(number);
        for (int number = 9; number <= 14; ++number)
            card += SubPort(number);
        for (int number = 1; number <= 4; ++number)
            card += Input(number);
        for (int number = 5; number <= 8; ++number)
            card += Output(number);
        return card;
    }();
    return text.c_str();
}
