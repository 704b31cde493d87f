/*
 * Gives the description text of the built-in two-port IP card. The text is a string literal, so
 * the returned pointer stays valid for the whole run and the caller must not free it.
 */
#include "Core/EmuDefaultCards.h"

const char* EmuDefaultKyNwCard()
{
    // The literal is raw: its line breaks and the lines that begin with # belong to the text. A
    // block's name stands both in the blocks key of its function and in its own [block] heading,
    // so a rename has to change both.
    return R"(
# The block-based card with two IP ports: device file /dev/KyPcie2. Each
# port's network block works over the host interface that carries its MAC
# address: its link follows that interface, its transmit pipe sends the
# records' frames on it at their times of day, its receive pipe takes the
# datagrams that pass the pipe's IP filter.
[card]
name = kypcie2162
family = kypcie
type-number = 2162
sub-type = 0
serial = 4702162000017
firmware-version = 1
firmware-variant = 1
firmware-status = 0
firmware-build-date = 2024-06-03 08:00
driver-version = 2.1.0.400
nw-driver-version = 2.1.0.400
pci-ids = 0xE862 0x1A0E 0x1A0E 0x0862
pci-location = 8 0
identity = 1 0 1
vpd-size = 512
vpd-id = KyPcie-2162 dual IP card
vpd = PN KYPCIE-2162
vpd = SN 4702162000017
vpd = EC Rev 1
property = VPD_ID KyPcie-2162 dual IP card
property = FIRMWARE_LAST_VER 1

[port 1]
caps = INPUT OUTPUT IP IPPAIR TRPMODE
io-config = IODIR INPUT

[port 2]
caps = INPUT OUTPUT IP
io-config = IODIR OUTPUT

[function AF_NW]
port = 1
blocks = DF_NW_1

[block DF_NW_1]
code = 46
mac = 02:4e:56:00:02:01
wire = host

[function AF_NW]
port = 2
blocks = DF_NW_2

[block DF_NW_2]
code = 46
mac = 02:4e:56:00:02:02
wire = host
)";
}
