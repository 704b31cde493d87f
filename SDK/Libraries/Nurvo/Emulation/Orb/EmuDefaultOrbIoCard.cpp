/*
 * Supplies the built-in description of a nine-port I/O card as one block of text: the card's
 * identity, a section for each port, and further sections for what is attached to the ports. The
 * port capabilities decide which command families a port accepts, for example IP for network
 * requests and HDMI for monitor requests. The REGISTERS_ properties place each port's register
 * blocks in the card's window. Attached equipment is tied to its port only by the number in the
 * section heading.
 */
#include "Core/EmuDefaultCards.h"

// Returns a string literal: valid for the whole run, not to be freed or changed by the caller.
const char* EmuDefaultOrbIoCard()
{
    // Ports are referred to by number in several places: the two ethernet sections belong to the
    // IP ports 1 and 2, hdmi-monitor 4 and rs422 5 to ports 4 and 5, and "feeds = 7" in port 6
    // names the SPI input. Renumbering a port means changing these too. The nw-driver-version line
    // makes the network driver's version request answer; without it the card replies "not
    // supported". Port 8 needs both REGISTERS_RX and REGISTERS_DMA for its transfer counter to be
    // modelled.
    return R"(
# A classic PCIe I/O card of one driver instance, the next /dev/Orb after the
# cards above: two Ethernet ports (each backed by the host interface that
# carries its MAC address), a modulator port with its register blocks, an
# HDMI output with a monitor, an RS-422 port with a loop-back plug, an SPI
# output feeding an SPI input, an AV-encoder memoryless input, a phase-noise
# port and an encoder board.
[card]
name = orb2195
family = orb
type-number = 2195
sub-type = 0
serial = 4702195000039
firmware-version = 2
firmware-variant = 0
driver-version = 4.28.0.170
nw-driver-version = 4.28.0.170
pci-ids = 0xD893 0x1A0E 0x1A0E 0x0893
pci-location = 5 0
ref-clock = 54000000
vpd-size = 512
vpd-id = Orb-2195 IP, modulator and HDMI I/O card
vpd = PN ORB-2195
vpd = SN 4702195000039
vpd = EC Rev 1
vpd = MN 01
property = REF_CLK_SUPPORTS_CNT 1
property = REF_CLK_WIDTH 54
property = DMA_READ_UP_TO_LAST_BYTE 1
property = DMA_MEM_ALIGNMENT 32
property = PCB_LAST_REV 100
property = PCB_MANUF 1
property = VPD_ID Orb-2195 IP, modulator and HDMI I/O card
property = NETWORK_MAC_TYPE 0

[port 1]
caps = INPUT OUTPUT IP IPPAIR
io-config = IODIR INPUT
mac = 02:4e:56:00:01:01

[port 2]
caps = INPUT OUTPUT IP
io-config = IODIR OUTPUT
mac = 02:4e:56:00:01:02

[port 3]
caps = OUTPUT MOD
io-config = IODIR OUTPUT
property = REGISTERS_TX 0x1100
property = REGISTERS_DMA 0x1200
property = REGISTERS_MOD 0x1300
property = REGISTERS_RF 0x1400
property = REGISTERS_SPI 0x1500

[port 4]
caps = OUTPUT HDMI
io-config = IODIR OUTPUT
property = REGISTERS_TX 0x1900

[port 5]
caps = RS422

# An SPI output clocked by its DDS that feeds the SPI input.
[port 6]
caps = OUTPUT SPI SPICLKINT SPICLKEXT SPIFIXEDCLK SPIDVBMODE SPISER8B SPISER10B SPILVDS1 SPILVDS2 SPILVTTL
io-config = IODIR OUTPUT OUTPUT
io-config = IOSTD SPI
io-config = TSRATESEL INTTSRATE
io-config = SPIMODE SPIDVBMODE
io-config = SPISTD SPILVDS1
io-config = SPICLKSEL SPICLKINT
feeds = 7
property = HARDWARE_HAS_PQNCO 1
property = REGISTERS_TX 0x2100
property = REGISTERS_DMA 0x2200
property = REGISTERS_SPI 0x2300

[port 7]
caps = INPUT SPI SPIDVBMODE SPISER8B SPISER10B SPILVDS1 SPILVDS2 SPILVTTL
io-config = IODIR INPUT INPUT
io-config = IOSTD SPI
io-config = SPIMODE SPIDVBMODE
io-config = SPISTD SPILVDS1
property = REGISTERS_RX 0x2400
property = REGISTERS_DMA 0x2600

# An AV-encoder port whose memoryless receiver writes 212-byte records into
# the host buffer: the built-in transport stream at 20 Mb/s.
[port 8]
caps = INPUT AVENC
io-config = IODIR INPUT INPUT
io-config = IOSTD AVENC
property = REGISTERS_FWB 0x2A00
property = REGISTERS_RX 0x2800
property = REGISTERS_DMA 0x2900
rate = 20000000

# A phase-noise generator behind the RF DAC (sample-rate converter, DAC
# clock selection, generator switch).
[port 9]
caps = OUTPUT PHASENOISE
io-config = IODIR OUTPUT OUTPUT
io-config = IOSTD PHASENOISE
io-config = TSRATESEL INTTSRATE
property = REGISTERS_TX 0x3000
property = REGISTERS_DMA 0x3100
property = REGISTERS_MOD 0x3200
property = REGISTERS_RF 0x3300
property = MOD_HW_SYM_SAMP_GEN 112
property = MOD_SAMPRATE_HW_ABSMAX 250000000
property = MOD_SAMPRATE_HW_ABSMIN 100000
property = MOD_SAMPRATE_HW_MAX 200000000
property = MOD_SAMPRATE_HW_MIN 500000
property = MOD_SAMPRATE_SRC_ABSMAX 100000000
property = MOD_SAMPRATE_SRC_ABSMIN 100000
property = MOD_SAMPRATE_SRC_MAX 80000000
property = MOD_SAMPRATE_SRC_MIN 1000000

[ethernet 1]

[ethernet 2]

[hdmi-monitor 4]
name = Nurvo HD-1
standard = 0 0x014C 2                      # 1080i50 16:9
standard = 1 0x010C 2                      # 1080p50 16:9
standard = 5 0x0104 2                      # 720p50 16:9

[rs422 5]
plug = loopback

[encoder-board]
)";
}
