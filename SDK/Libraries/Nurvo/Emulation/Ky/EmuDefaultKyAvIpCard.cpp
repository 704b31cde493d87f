/*
 * Supplies the built-in description of the AV-over-IP card as one constant text. Each port has a
 * function section, whose "blocks" line names the block section that holds the settings.
 */
#include "Core/EmuDefaultCards.h"

// The text is a string literal with static lifetime, so callers must not free or change it.
const char* EmuDefaultKyAvIpCard()
{
    // Everything up to the closing delimiter is part of the returned text, including the lines
    // starting with "#". Some facts stand twice and should change together: the device index and
    // the path in the heading, the serial number and its "SN" entry, and the 1 ms in the heading
    // and the two tolerances of 1000.
    return R"(
# The block-based AV-over-IP card: device file /dev/KyPcie5. Ports 1 and 2
# are network ports whose blocks work over the host interfaces that carry
# their MACs: a transmit pipe sends each 0xEEEE record's frame at the
# record's time of day (a record committed later than 1 ms after its time
# stalls the pipe with error flag bit 8 until it is set idle), a receive
# pipe stores the whole Ethernet frames that pass its IP filter with their
# arrival time and signals its driver event. The time of day runs on the
# card's video clock (EmuControl::SetVideoClock slows it for the tests). Port
# 3 is an SDI input fed 1080i50 (its "sdi-input-std";
# EmuControl::SetSdiInputStandard changes it).
[card]
name = kypcie2175
family = kypcie
device-index = 5
type-number = 2175
sub-type = 0
serial = 4702175000013
firmware-version = 1
firmware-variant = 1
firmware-status = 0
firmware-build-date = 2025-02-03 08:00
driver-version = 2.1.0.400
nw-driver-version = 2.1.0.400
video-clock = real
pci-ids = 0xE875 0x1A0E 0x1A0E 0x0875
pci-location = 10 0
identity = 1 0 1
vpd-size = 512
vpd-id = KyPcie-2175 AV over IP card
vpd = PN KYPCIE-2175
vpd = SN 4702175000013
vpd = EC Rev 1
property = VPD_ID KyPcie-2175 AV over IP card
property = FIRMWARE_LAST_VER 1

[port 1]
caps = INPUT OUTPUT IP
io-config = IODIR INPUT

[port 2]
caps = INPUT OUTPUT IP
io-config = IODIR INPUT

[port 3]
caps = INPUT SDI MATRIX2 SDIRX
io-config = IODIR INPUT

[function AF_NW]
port = 1
blocks = DF_NW_1

[block DF_NW_1]
code = 46
mac = 02:4e:56:00:05:01
wire = host
rx-records = frames
late-tolerance-us = 1000

[function AF_NW]
port = 2
blocks = DF_NW_2

[block DF_NW_2]
code = 46
mac = 02:4e:56:00:05:02
wire = host
rx-records = frames
late-tolerance-us = 1000

[function AF_ASISDIRX]
port = 3
blocks = DF_SDIRX_3

[block DF_SDIRX_3]
code = 19
sdi-input-std = 67
)";
}
