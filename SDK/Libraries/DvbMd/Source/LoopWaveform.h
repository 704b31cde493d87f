// The loop-back waveform shared by the kit's modulators and its loop-back
// demodulator (layout in dvbmd.h).
#ifndef DVBMD_LOOPWAVEFORM_H
#define DVBMD_LOOPWAVEFORM_H

#include "dvbmd.h"

#include <cstdint>
#include <vector>

namespace dvbmd {

constexpr int LOOP_PAYLOAD = 1504;
constexpr int LOOP_HEADER = 7;
constexpr int LOOP_PREAMBLE = 64;
constexpr int LOOP_BLOCK_PAIRS = 4096;
constexpr int LOOP_PREAMBLE_LEVEL = 8192;

struct LoopWaveform
{
    long long ratioNum = 0;     // samples per input byte
    long long ratioDen = 0;
    int bitsPerSymbol = 0;      // 2, 4, ... 12
    int levels = 0;             // per axis
    int unit = 0;               // grid step
    int minFrameSamples = 0;

    // From the samples per byte of a (single) modulator's parameter block;
    // false when it cannot be had or no QAM carries the frame.
    bool Setup(const RvModulator* modulator, void* params);
    // From a measured frame length in samples (no rate known); false when
    // no QAM carries the frame in it.
    bool SetupFromFrame(int frameSamples);
    // Samples before frame k.
    long long FrameStart(long long k) const;
    // Symbols of header, payload and CRC.
    int DataSymbols() const;
    // Level of axis index i (0 .. levels-1) and back.
    int Level(int i) const { return (2 * i - (levels - 1)) * unit; }
    int Index(float v) const;
    double MeanSymbolPower() const;
};

// Output samples per input byte of a (single) modulator: its output rate
// over its input rate, reduced; false when either cannot be had.
bool SamplesPerByte(const RvModulator* modulator, void* params, RvPair& ratio);

// The preamble's signs.
const std::vector<int>& LoopPreamble();
uint32_t LoopCrc32(const uint8_t* data, int length);
inline int GrayEncode(int v) { return v ^ (v >> 1); }
int GrayDecode(int g);

// The single modulator and parameter area of a path of a block, or false.
bool LoopPathPars(const RvModulatorPars* pars, int path, const RvModulator*& modulator, void*& params);

} // namespace dvbmd

#endif
