#include "EmuDefaultCards.h"

const char* EmuDefaultOrbModCards()
{
    return R"(
# Two classic PCIe modulator cards of one driver instance each, from
# /dev/Orb5 on: the card with an RF DAC (AD9129 behind the RF block, three
# step attenuators, sample-rate converter) and the card with its own
# fractional-N synthesiser, rate DDS and two step attenuators. Each
# modulator's transmit FIFO drains into its capture file.
[card]
name = orb112
family = orb
device-index = 5
type-number = 112
sub-type = 0
serial = 4700112000051
firmware-version = 4
firmware-variant = 0
driver-version = 4.28.0.170
pci-ids = 0xD8A4 0x1A0E 0x1A0E 0x08A4
pci-location = 6 0
ref-clock = 54000000
vpd-size = 512
vpd-id = Orb-112 RF DAC modulator
vpd = PN ORB-112
vpd = SN 4700112000051
vpd = EC Rev 1
property = REF_CLK_SUPPORTS_CNT 1
property = REF_CLK_WIDTH 54
property = DMA_READ_UP_TO_LAST_BYTE 1
property = DMA_MEM_ALIGNMENT 32
property = PCB_LAST_REV 100
property = VPD_ID Orb-112 RF DAC modulator

[port 1]
caps = OUTPUT MOD ADJLVL ROLLOFF MUTE CW SNR TX_SFN RFCLKEXT TX_DVBS TX_DVBS2 TX_QAMA TX_QAMB TX_QAMC TX_IQ
io-config = IODIR OUTPUT OUTPUT
io-config = IOSTD MOD
io-config = TSRATESEL INTTSRATE
io-config = RFCLKSEL RFCLKINT
capture = orb112-port1.ts
property = REGISTERS_TX 0x1000
property = REGISTERS_DMA 0x1100
property = REGISTERS_MOD 0x1200
property = REGISTERS_RF 0x1300
property = MOD_LEVEL_MAX 0
property = MOD_LEVEL_RANGE 315
property = MOD_LEVEL_STEP_SIZE 5
property = MOD_FREQ_ABSMAX 2150
property = MOD_FREQ_ABSMIN 47
property = MOD_FREQ_MAX 2150
property = MOD_FREQ_MIN 47
property = MOD_SAMPRATE_HW_ABSMAX 80000000
property = MOD_SAMPRATE_HW_ABSMIN 250000
property = MOD_SAMPRATE_HW_MAX 75000000
property = MOD_SAMPRATE_HW_MIN 500000
property = MOD_SAMPRATE_SRC_ABSMAX 80000000
property = MOD_SAMPRATE_SRC_ABSMIN 250000
property = MOD_SAMPRATE_SRC_MAX 75000000
property = MOD_SAMPRATE_SRC_MIN 500000
property = MOD_HW_HAS_AD9789 0
property = MOD_HW_HAS_SEL_INTPOL 0
property = MOD_HW_HAS_PROG_INTPOL 0
property = MOD_HW_HAS_SYMIQ_MAPPING 1
property = MOD_HW_RFPLL 112
property = MOD_HW_SYM_SAMP_GEN 112
property = MOD_HW_SAMP_PACKING 0
property = MOD_LEVEL_HAS_VGA 0
property = MOD_LEVEL_NUM_ATTN 3
table = MOD_ROLLOFF_NONE 0:16383
table = MOD_ROLLOFF_12PCT 0:-90 1:1800 2:16383 3:1800 4:-90
table = MOD_ROLLOFF_13PCT 0:-100 1:1900 2:16383 3:1900 4:-100
table = MOD_ROLLOFF_15PCT 0:-110 1:2000 2:16383 3:2000 4:-110
table = MOD_ROLLOFF_18PCT 0:-115 1:2200 2:16383 3:2200 4:-115
table = MOD_ROLLOFF_20PCT 0:-120 1:2400 2:16383 3:2400 4:-120
table = MOD_ROLLOFF_25PCT 0:-150 1:2700 2:16383 3:2700 4:-150
table = MOD_ROLLOFF_35PCT 0:-200 1:3000 2:16383 3:3000 4:-200
table = MOD_LOWPASS_0_754 0:-80 1:3700 2:16383 3:3700 4:-80
table = MOD_FREQ_COMP 47:0 1000:-30 2150:-90

[card]
name = orb111
family = orb
type-number = 111
sub-type = 0
serial = 4700111000068
firmware-version = 3
firmware-variant = 0
driver-version = 4.28.0.170
pci-ids = 0xD8A3 0x1A0E 0x1A0E 0x08A3
pci-location = 7 0
ref-clock = 54000000
vpd-size = 512
vpd-id = Orb-111 synthesiser modulator
vpd = PN ORB-111
vpd = SN 4700111000068
vpd = EC Rev 1
property = REF_CLK_SUPPORTS_CNT 1
property = REF_CLK_WIDTH 54
property = DMA_READ_UP_TO_LAST_BYTE 1
property = DMA_MEM_ALIGNMENT 32
property = PCB_LAST_REV 100
property = VPD_ID Orb-111 synthesiser modulator

[port 1]
caps = OUTPUT MOD ADJLVL MUTE TX_DVBS TX_QAMA TX_QAMB TX_QAMC
io-config = IODIR OUTPUT OUTPUT
io-config = IOSTD MOD
io-config = TSRATESEL INTTSRATE
capture = orb111-port1.ts
property = REGISTERS_TX 0x1000
property = REGISTERS_DMA 0x1100
property = REGISTERS_MOD 0x1200
property = REGISTERS_RF 0x1300
property = MOD_LEVEL_MAX 0
property = MOD_LEVEL_RANGE 390
property = MOD_LEVEL_STEP_SIZE 10
property = MOD_FREQ_ABSMAX 1000
property = MOD_FREQ_ABSMIN 47
property = MOD_FREQ_MAX 862
property = MOD_FREQ_MIN 47
property = MOD_SAMPRATE_HW_ABSMAX 40000000
property = MOD_SAMPRATE_HW_ABSMIN 100000
property = MOD_SAMPRATE_HW_MAX 35000000
property = MOD_SAMPRATE_HW_MIN 200000
property = MOD_SAMPRATE_SRC_ABSMAX 0
property = MOD_SAMPRATE_SRC_ABSMIN 0
property = MOD_SAMPRATE_SRC_MAX 0
property = MOD_SAMPRATE_SRC_MIN 0
property = MOD_HW_HAS_AD9789 0
property = MOD_HW_HAS_SEL_INTPOL 0
property = MOD_HW_HAS_PROG_INTPOL 0
property = MOD_HW_HAS_SYMIQ_MAPPING 0
property = MOD_HW_RFPLL 111
property = MOD_HW_SYM_SAMP_GEN 111
property = MOD_HW_SAMP_PACKING 0
property = MOD_LEVEL_HAS_VGA 0
property = MOD_LEVEL_NUM_ATTN 2
)";
}
