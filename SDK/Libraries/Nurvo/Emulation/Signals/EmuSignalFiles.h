// Built-in signals that an emulated receiver port plays from a file of the
// emulation directory (the port keys sample-file and sample-make):
//   "dvbt"   DVB-T I/Q samples (16-bit I and Q, little-endian) of the kit's
//            modulator: 8 MHz, 8K, 64-QAM, code rate 2/3, guard 1/32,
//            64,000,000/7 samples per second, carrying the test stream:
//            exactly the samples of its frames, so that the file loops
//            without a hole
//   "ts"     the test stream itself, 188-byte packets
//   "silence" 1 MiB of zero samples
// The test stream: 8,192 packets on PID 0x0100 whose payload bytes are all
// the packet number's low byte, the continuity counter counting.
#ifndef NURVO_EMULATION_EMUSIGNALFILES_H
#define NURVO_EMULATION_EMUSIGNALFILES_H

#include <cstdint>
#include <string>
#include <vector>

namespace EmuSignalFiles
{
constexpr int TestPackets = 8192;
constexpr int TestPid = 0x0100;

// The packets of the test stream, from packet number first on.
std::vector<uint8_t> TestStream(int count, int first = 0);

// True for a kind listed above.
bool Known(const std::string& kind);

// Writes the signal of the kind to path unless a file is there already. The
// modulated signal is made once per process.
bool WriteIfMissing(const std::string& kind, const std::string& path, std::string& error);
} // namespace EmuSignalFiles

#endif // NURVO_EMULATION_EMUSIGNALFILES_H
