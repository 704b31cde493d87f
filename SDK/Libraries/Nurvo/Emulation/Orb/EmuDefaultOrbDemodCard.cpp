/*
 * Supplies the built-in description of a three-port demodulator card as one block of "key = value"
 * lines under section headings. The card section carries the identity that device-info, property
 * and VPD requests report. Each port section names the port's capabilities, the file it plays and
 * the offsets of its register blocks. EmuOrbCard looks those REGISTERS_ offsets up when it builds
 * the register window, and a block that is not named gets none of that block's handlers.
 */
#include "Core/EmuDefaultCards.h"

// The pointer refers to a string literal, so it stays valid for the whole run and the caller
// neither frees nor changes it.
const char* EmuDefaultOrbDemodCard()
{
    // Port 1 keeps its blocks from 0x1000, port 2 from 0x2000 and port 3 from 0x3000, at multiples
    // of 0x100. Handlers add small offsets to these bases (port 1's FIFO data is 0x1000 + 0x40),
    // so two blocks must not share a base. Each bandwidth in DEMOD_LPF_SCALEFACTOR has its own
    // DEMOD_LPF table with entries 0 to 10 that mirror around entry 5; a new bandwidth needs both.
    return R"(
# A classic PCIe demodulator card of one driver instance, /dev/Orb4: an I/Q
# receive port with the front-end blocks of a software-demodulated tuner
# (IF ADC, I/Q demodulator with its low-pass tables, sample-rate converter,
# RF power meter with its calibration record in the VPD, receive LED, I2C),
# which plays a DVB-T signal; an IF-ADC
# port; and a DVB-S2 port demodulated in hardware, which plays a transport
# stream. The played files are written at the first receive start when they
# are missing.
[card]
name = orb2126
family = orb
device-index = 4
type-number = 2126
sub-type = 0
serial = 4702126000041
firmware-version = 3
firmware-variant = 0
driver-version = 4.28.0.170
pci-ids = 0xD87E 0x1A0E 0x1A0E 0x087E
pci-location = 12 0
ref-clock = 54000000
vpd-size = 1024
vpd-id = Orb-2126 demodulator
vpd = PN ORB-2126
vpd = SN 4702126000041
vpd = EC Rev 1
# RF calibration of port 1: 40 degrees, 0.1 per degree, 16 frequencies from
# 100 MHz in 50 MHz steps, tables at -700 (offsets 10 to 25) and -300
# (offsets 20 to 50 in steps of 2).
vpd-hex = P1_RFCAL_V1 28CDCCCC3D 02 6400 32 1000 0000 0000 44FD 0A0B0C0D0E0F10111213141516171819 D4FE 1416181A1C1E20222426282A2C2E3032
property = REF_CLK_SUPPORTS_CNT 1
property = REF_CLK_WIDTH 54
property = DMA_READ_UP_TO_LAST_BYTE 1
property = DMA_MEM_ALIGNMENT 32
property = PCB_LAST_REV 100
property = VPD_ID Orb-2126 demodulator

[port 1]
caps = INPUT DEMOD RX_DVBT RX_DVBT2 RX_DAB RX_QAMA RX_QAMB RX_QAMC RX_ATSC RX_ATSC3 RX_ISDBT RX_DVBC2 RX_T2MI RX_IQ RX_ADV
io-config = IODIR INPUT INPUT
io-config = IOSTD DEMOD
sample-file = orb2126-port1.iq
sample-make = dvbt
sample-rate = 36571429
sample-unit = 4
property = REGISTERS_RX 0x1000
property = REGISTERS_DMA 0x1100
property = REGISTERS_ADC 0x1200
property = REGISTERS_IQD 0x1300
property = REGISTERS_SRC 0x1400
property = REGISTERS_RPM 0x1500
property = REGISTERS_RXLED 0x1600
property = REGISTERS_I2C 0x1700
property = MOD_FREQ_ABSMAX 860
property = MOD_FREQ_ABSMIN 50
property = MOD_FREQ_MAX 860
property = MOD_FREQ_MIN 50
table = DEMOD_LPF_SCALEFACTOR 1700000:30100 5000000:31200 6000000:31800 7000000:32300 8000000:32800 10000000:33500
table = DEMOD_LPF_1700000HZ 0:-120 1:0 2:2100 3:4800 4:7400 5:8400 6:7400 7:4800 8:2100 9:0 10:-120
table = DEMOD_LPF_5000000HZ 0:-200 1:-300 2:1900 3:5200 4:7900 5:9000 6:7900 7:5200 8:1900 9:-300 10:-200
table = DEMOD_LPF_6000000HZ 0:-180 1:-420 2:1600 3:5400 4:8200 5:9400 6:8200 7:5400 8:1600 9:-420 10:-180
table = DEMOD_LPF_7000000HZ 0:-150 1:-520 2:1300 3:5500 4:8500 5:9800 6:8500 7:5500 8:1300 9:-520 10:-150
table = DEMOD_LPF_8000000HZ 0:-110 1:-600 2:1000 3:5600 4:8800 5:10200 6:8800 7:5600 8:1000 9:-600 10:-110
table = DEMOD_LPF_10000000HZ 0:-60 1:-700 2:500 3:5700 4:9200 5:10800 6:9200 7:5700 8:500 9:-700 10:-60

[port 2]
caps = INPUT IFADC RX_DVBT RX_DVBT2 RX_DAB
io-config = IODIR INPUT INPUT
io-config = IOSTD IFADC
sample-file = orb2126-port2.if
sample-make = silence
sample-rate = 41294118
sample-unit = 2
property = REGISTERS_RX 0x2000
property = REGISTERS_DMA 0x2100
property = REGISTERS_ADC 0x2200
property = REGISTERS_RXLED 0x2600
property = MOD_FREQ_ABSMAX 860
property = MOD_FREQ_ABSMIN 50
property = MOD_FREQ_MAX 860
property = MOD_FREQ_MIN 50

[port 3]
caps = INPUT DEMOD RX_DVBS RX_DVBS2 LNB
io-config = IODIR INPUT INPUT
io-config = IOSTD DEMOD
sample-file = orb2126-port3.ts
sample-make = ts
sample-rate = 5000000
sample-unit = 188
property = REGISTERS_RX 0x3000
property = REGISTERS_DMA 0x3100
property = MOD_FREQ_ABSMAX 2150
property = MOD_FREQ_ABSMIN 950
property = MOD_FREQ_MAX 2150
property = MOD_FREQ_MIN 950
)";
}
