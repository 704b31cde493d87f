/*
 * Supplies a built-in card description as one string literal, which lives as long as the program
 * and must not be freed. The port and output numbers in its HD input section refer to the numbered
 * port sections above it, so they must be changed together.
 */
#include "Core/EmuDefaultCards.h"

const char* EmuDefaultYulHdCard()
{
    // All the text up to the closing delimiter is data, including the lines that start with a hash
    // sign. The two register windows, at 0x1000 and 0x1100, are 0x100 bytes each and so lie side
    // by side without overlap.
    return R"(
# The USB HD-SDI device, /dev/usb/Valmor/Yul2: SDI input 1 (matrix port, SD
# and HD standards) streams each received frame over USB in the receive mode
# the host chose; SDI output 2 (whole raw frames of 10-bit symbols) feeds it
# at the standard's frame rate.
[card]
name = yul352
family = yul
type-number = 352
sub-type = 0
serial = 4700352000056
firmware-version = 3
firmware-variant = 0
device-index = 2
driver-version = 4.12.0.46
usb-ids = 0x0160 0x1A0E
usb-address = 9
usb-speed = 3                              # super speed
hardware-revision = 100
data-buf-size = 262144                     # 88 receive blocks of 256 KiB
vpd-size = 512
vpd-id = Yul-352 USB HD-SDI input and output
vpd = PN YUL-352
vpd = SN 4700352000056
vpd = EC Rev 1
property = VPD_ID Yul-352 USB HD-SDI input and output
property = PCB_LAST_REV 100

[port 1]
caps = INPUT MATRIX MATRIX2 SDI HDSDI 525I59_94 625I50 1080I50 1080I59_94 1080I60 1080P23_98 1080P24 1080P25 1080P29_97 1080P30 720P50 720P59_94 720P60
io-config = IODIR INPUT INPUT
io-config = IOSTD HDSDI 1080I50
property = REGISTERS_RX 0x1000

[port 2]
caps = OUTPUT ASI SDI HDSDI 525I59_94 625I50 1080I50 1080I59_94 1080I60 720P50 720P59_94 720P60
io-config = IODIR OUTPUT OUTPUT
io-config = IOSTD HDSDI 1080I50
io-config = FRACMODE FALSE
io-config = GENLOCKED FALSE
io-config = TSRATESEL INTTSRATE
property = REGISTERS_TX 0x1100

[usb-hd-input]
port = 1
output = 2
sdi-input-std = 67                         # 1080I50
)";
}
