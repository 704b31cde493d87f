/*
 * Supplies the built-in description of the demodulator card as one constant text. Ports 1 to 6
 * each have a DMA function that pairs a "BC_CDMAC" block with a "BC_BURSTFIFO" block; on port 3
 * that pair sits in the "AF_TSTRPRX" function together with a format block. Ports 2 and 4 have a
 * second function beside it. The block names carry the port number as a suffix, which keeps them
 * distinct within the card.
 */
#include "Core/EmuDefaultCards.h"

// Returns a pointer to a string literal, which lives as long as the program and is not the
// caller's to free.
const char* EmuDefaultKyDemodCard()
{
    // The stream source is chosen per DMA block: ports 1 to 4 name a "builtin" stream, while ports
    // 5 and 6 set "bb-frames" instead. Port 7 has no function or block section, in keeping with
    // its being fed by the application. When a port is added, its functions, the names in their
    // "blocks" lines and the matching block sections belong together. The serial number, the VPD
    // identification and the firmware version each appear a second time among the "vpd" and
    // "property" lines.
    return R"(
# The block-based demodulator card (the wide-band I/Q model): device file
# /dev/KyPcie3. Each receive DMA channel fills its host ring at its rate
# with a built-in stream (EmuKyDemodStreams.h), or with its "input" file of
# the emulation directory when one is named: I/Q pairs (ports 1 and 2),
# transparent-packet records of a TS that carries ATSC 3.0 link-layer
# packets (port 3), PS records of the demodulator interface (port 4),
# DVB-S2 baseband frames (ports 5 and 6). Port 6 names no data type: its
# capabilities tell. Port 7 is virtual: the application feeds it.
[card]
name = kypcie2192
family = kypcie
type-number = 2192
sub-type = 0
serial = 4702192000015
firmware-version = 1
firmware-variant = 1
firmware-status = 0
firmware-build-date = 2024-07-01 08:00
driver-version = 2.0.0.314
pci-ids = 0xE892 0x1A0E 0x1A0E 0x0892
pci-location = 9 0
identity = 1 0 1
vpd-size = 512
vpd-id = KyPcie-2192 wide-band demodulator
vpd = PN KYPCIE-2192
vpd = SN 4702192000015
vpd = EC Rev 1
property = VPD_ID KyPcie-2192 wide-band demodulator
property = FIRMWARE_LAST_VER 1

[port 1]
caps = INPUT DEMOD RX_IQ
io-config = IODIR INPUT
property = PORT_DATATYPE#0 1

[port 2]
caps = INPUT DEMOD RX_IQ RX_CID
io-config = IODIR INPUT
property = PORT_DATATYPE#0 1

[port 3]
caps = INPUT DEMOD RX_ATSC3 RX_DVBT TRPMODE
io-config = IODIR INPUT
property = PORT_DATATYPE#0 6

[port 4]
caps = INPUT DEMOD RX_DVBS RX_DVBS2
io-config = IODIR INPUT
property = PORT_DATATYPE#0 3

[port 5]
caps = INPUT DEMOD RX_DVBS2 L3MODE
io-config = IODIR INPUT
property = PORT_DATATYPE#0 2

[port 6]
caps = INPUT DEMOD RX_DVBS2 RX_IQ L3MODE
io-config = IODIR INPUT

[port 7]
caps = INPUT DEMOD VIRTUAL RX_IQ RX_DVBT RX_DVBT2 RX_ATSC3
io-config = IODIR INPUT
property = PORT_DATATYPE#0 1

[function AF_DMA]
port = 1
blocks = BC_CDMAC_1 BC_BURSTFIFO_1

[block BC_CDMAC_1]
code = 4
reserve = 32768
rate = 40000000
builtin = iq

[block BC_BURSTFIFO_1]
code = 32
size = 65536

[function AF_DMA]
port = 2
blocks = BC_CDMAC_2 BC_BURSTFIFO_2

[block BC_CDMAC_2]
code = 4
reserve = 32768
rate = 40000000
builtin = iq

[block BC_BURSTFIFO_2]
code = 32
size = 65536

[function AF_CIDCHANNEL]
port = 2
blocks = BC_IOSERIN_2

[block BC_IOSERIN_2]
code = 39

[function AF_TSTRPRX]
port = 3
blocks = BC_CDMAC_3 BC_BURSTFIFO_3 BC_TSRXFMT_3

[block BC_CDMAC_3]
code = 4
reserve = 32768
rate = 2700000
builtin = trp

[block BC_BURSTFIFO_3]
code = 32
size = 65536

[block BC_TSRXFMT_3]
code = 27

[function AF_DEMODCHANNEL]
port = 4
blocks = BC_SI2166ITF_4

[block BC_SI2166ITF_4]
code = 40

[function AF_DMA]
port = 4
blocks = BC_CDMAC_4 BC_BURSTFIFO_4

[block BC_CDMAC_4]
code = 4
reserve = 32768
rate = 2414000
builtin = ps

[block BC_BURSTFIFO_4]
code = 32
size = 65536

[function AF_DMA]
port = 5
blocks = BC_CDMAC_5 BC_BURSTFIFO_5

[block BC_CDMAC_5]
code = 4
reserve = 32768
rate = 2000000
bb-frames = true

[block BC_BURSTFIFO_5]
code = 32
size = 65536

[function AF_DMA]
port = 6
blocks = BC_CDMAC_6 BC_BURSTFIFO_6

[block BC_CDMAC_6]
code = 4
reserve = 32768
rate = 2000000
bb-frames = true

[block BC_BURSTFIFO_6]
code = 32
size = 65536
)";
}
