// Firmware blocks of the emulated block-based I/Q modulators and of the two
// models with blocks of their own (RF modulator, DVB-S2 satellite receiver).
//
// Each block keeps its settings in named fields: a set stores what a get of
// the same field returns, so sets and gets go round through the driver. A
// [block NAME] section crafts the replies by giving a field its words (bytes
// for the fields marked so), e.g. "status = 2 0 0 0":
//   IQUNPCK       mode, packet-mode
//   IQFIR         mode, config (2), coefficients (any number)
//   IQUP          mode, nco-offset, nco-ratio (3); sample-pacing = 0 (the
//                 NCO ratio does not pace the port's DMA channel)
//   IQMISC        mode, iq-mute (2), noise-level, offset, output-level,
//                 spectrum-inversion, test-pattern
//   IQNOISE       mode, bit-depth (1 byte, default 14)
//   IQJESD        mode, sysref-always-on
//   IQSYNC        mode, sample-counters (3), status (4), sync-mode,
//                 time-tolerance, trigger-time-offset
//   IO (RF)       clock-select, calibration-switch (2), clock-gen-status
//                 (default 1), dac-tx-enable, one-pps-termination
//   ATTNCTRL (RF) attenuators (3 bytes: third, second, first)
//   AD5320        mode, gain-control (2), gain-ctrl-pars (5), gain-status (2)
//   ADS4246       mode
//   DATASTMUX     selection
//   IQFIR (sat.)  config (2), coefficients
//   IQCGRAB       points (x y pairs; replies repeat them as needed)
//   IQPWR         est-power, est-window
//   IQSRCOSPREY   division (2: enabled, code)
//   S2STATS       mode, statistics-status (3), frame (one key per frame:
//                 six numbers, the record fields)
//   S2CRDEMOD     mode, roll-off, snr (2: S, N), spectrum-inversion (as
//                 sent), status (4), symbol-rate (4: decimation, two words,
//                 rate ratio), counters (5), freq-offset (3: raw, word,
//                 divisor), pl (2: value, mode)
// Where the block layouts leave an effect open, the emulated blocks behave
// as follows:
// - Operational modes are checked as the block knows them (idle and run
//   only on the AD5320, ADS4246, S2STATS and S2CRDEMOD blocks); other
//   enumerations are stored as sent.
// - Commands without data (resets, calibrations, clock-generator start)
//   succeed and change nothing.
// - A coefficient read replies the set's size in its first word and the
//   first coefficients of the set, zeros beyond its end.
// - A statistics read replies the frames collected, at most as many as
//   asked for, and drops them; clearing drops all frames and zeroes the
//   statistics status.
// - The demodulator core reports the decimation and rate ratio last set
//   (the inverse ratio in the third word).
// - A firmware reboot returns every field to the description's value.
#ifndef NURVO_EMULATION_EMUKYIQBLOCKS_H
#define NURVO_EMULATION_EMUKYIQBLOCKS_H

#include "Ky/EmuKyBlocks.h"

// A block of the I/Q chain or model kinds; null for any other kind.
std::unique_ptr<EmuKyBlock> EmuNewKyIqBlock(KyProxyType type);

// The bytes of a field of an I/Q or model block as its get replies them;
// false for another block or field. A replacement keeps the field's size.
// The caller holds the card's block lock.
bool EmuKyIqField(const EmuKyBlock& block, const std::string& field, std::vector<uint8_t>& bytes);
bool EmuKySetIqField(EmuKyBlock& block, const std::string& field, const std::vector<uint8_t>& bytes);

#endif // NURVO_EMULATION_EMUKYIQBLOCKS_H
