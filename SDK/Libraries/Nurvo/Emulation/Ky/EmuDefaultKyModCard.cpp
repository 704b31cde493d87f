/*
 * Supplies the built-in description of the I/Q modulator card as one constant text. All functions
 * belong to port 1, and each lists the blocks it is made of, whose sections follow it. Where a
 * function or block kind occurs twice, a "role" line tells the two apart: the SPI masters are
 * "DAC_CTRL" and "RF_POWER_CTRL", the two blocks of code 51 "IQ_DATA_PATH" and "TIME_STAMP".
 */
#include "Core/EmuDefaultCards.h"

// The returned literal has static lifetime; callers only read it.
const char* EmuDefaultKyModCard()
{
    // Table lines hold index:value pairs. The five-entry filter tables read the same from both
    // ends, for example -200, 1950, 16383, 1950, -200, so an edit to one side needs the same edit
    // on the other to keep the symmetry. The "slave" key picks the device behind each SPI master,
    // and only the power meter has a "reading". The firmware version 2 is repeated in
    // "FIRMWARE_LAST_VER", and the serial number in the "SN" entry.
    return R"(
# The block-based I/Q modulator (the Kestrel model): device file
# /dev/KyPcie1. Port 1 takes I/Q samples by DMA through the I/Q chain into an
# AD9163 RF DAC behind the "DAC_CTRL" SPI master, with three step
# attenuators, a power meter behind "RF_POWER_CTRL" and the RF switch of the
# board I/O block. The DMA channel takes the host ring at the up-sampler's
# sample rate, four bytes per sample, into the capture file.
[card]
name = kypcie2116
family = kypcie
type-number = 2116
sub-type = 0
serial = 4702116000013
firmware-version = 2
firmware-variant = 1
firmware-status = 0
firmware-build-date = 2024-05-06 09:00
driver-version = 2.1.0.400
pci-ids = 0xE874 0x1A0E 0x1A0E 0x0874
pci-location = 7 0
identity = 1 0 1
vpd-size = 32768
vpd-id = KyPcie-2116 I/Q modulator
vpd = PN KYPCIE-2116
vpd = SN 4702116000013
vpd = EC Rev 1
property = VPD_ID KyPcie-2116 I/Q modulator
property = FIRMWARE_LAST_VER 2

[port 1]
caps = OUTPUT MOD TX_IQ ADJLVL ROLLOFF CM TX_ATSC TX_ATSC3 TX_DTMB TX_DVBC2 TX_DVBT TX_DVBT2 TX_ISDBT INTTSRATE
io-config = IODIR OUTPUT
io-config = IOSTD MOD
io-config = TSRATESEL INTTSRATE
table = MOD_ROLLOFF_NONE 0:16383
table = MOD_ROLLOFF_11_5PCT 0:-200 1:1950 2:16383 3:1950 4:-200
table = MOD_ROLLOFF_5PCT 0:-120 1:2048 2:16383 3:2048 4:-120
table = MOD_ROLLOFF_20PCT 0:-310 1:1870 2:16383 3:1870 4:-310
table = MOD_LOWPASS_0_833 0:-96 1:3900 2:16383 3:3900 4:-96
table = MOD_LOWPASS_0_850 0:-80 1:3950 2:16383 3:3950 4:-80
table = ATTN_FREQ_COMP_TABLES 0:-200 1:-400
table = ATTN_FREQ_COMP00 47:12 447:4 847:-8
table = ATTN_FREQ_COMP01 47:15 447:6 847:-14

[function AF_IQMODCHAN]
port = 1
blocks = BC_IQFIR_1 BC_IQJESD_1 BC_IQMISC_1 BC_IQNOISE_1 BC_DATACDC_IQ_1 BC_IQUNPCK_1 BC_IQUP_1

[block BC_IQFIR_1]
code = 56
config = 64 18

[block BC_IQJESD_1]
code = 61

[block BC_IQMISC_1]
code = 58

[block BC_IQNOISE_1]
code = 57

[block BC_DATACDC_IQ_1]
code = 51
role = IQ_DATA_PATH

[block BC_IQUNPCK_1]
code = 55

[block BC_IQUP_1]
code = 60

# The SFN synchronisation block: running (status 2) with its three counters.
[function AF_SFNCTRL]
port = 1
blocks = BC_IQSYNC_1 BC_DATACDC_TS_1

[block BC_IQSYNC_1]
code = 59
status = 2 0 0 0

[block BC_DATACDC_TS_1]
code = 51
role = TIME_STAMP

[function AF_ATTNCTRL]
port = 1
blocks = BC_ATTNCTRL_1

[block BC_ATTNCTRL_1]
code = 1060

[function AF_IO]
port = 1
blocks = BC_IO_1

[block BC_IO_1]
code = 1059

[function AF_SPIM]
port = 1
role = DAC_CTRL
blocks = BC_SPIM_DAC_1

[block BC_SPIM_DAC_1]
code = 22
spi-properties = 0 8 10000000 0 0
slave = ad9163

[function AF_SPIM]
port = 1
role = RF_POWER_CTRL
blocks = BC_SPIM_PWR_1

[block BC_SPIM_PWR_1]
code = 22
spi-properties = 0 8 1000000 0 0
slave = power-meter
reading = 30000

[function AF_DMA]
port = 1
blocks = BC_CDMAC_1 BC_BURSTFIFO_1 BC_DDRFIFO_1

[block BC_CDMAC_1]
code = 4
granularity = 1
reserve = 32768
reorder-size = 16384
capture = kypcie2116-port1.iq

[block BC_BURSTFIFO_1]
code = 32
size = 65536

[block BC_DDRFIFO_1]
code = 52
)";
}
