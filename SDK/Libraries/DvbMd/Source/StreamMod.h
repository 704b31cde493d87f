// The kit's multi-stream modulators: placeholder output at the exact rates
// of the parameters (dvbmd.h, multi-stream modulation).
#ifndef DVBMD_STREAMMOD_H
#define DVBMD_STREAMMOD_H

#include "dvbmd.h"

#include <cstdint>
#include <vector>

namespace dvbmd {

class StreamMod
{
public:
    // True when a parameter block is modulated by this class rather than
    // with the loop-back waveform.
    static bool Applies(const RvModulator* modulator, void* params);

    // False when a rate cannot be had.
    bool Init(const RvModulator* modulator, const RvModulatorPars& pars);
    int Modulate(int stream, const unsigned char* input, int length);
    int SetSnr(int output, int noiseOn, float snr);
    int SetPaths(int output, const RvSimPath* paths, int count);

    int kind = 0;
    long long frames = 0;
    long long items = 0;
    long long taken = 0;
    long long padding = 0;
    int timeSeconds = 0;
    int timeNanoseconds = 0;
    float Fill() const;
    // Channel simulation per output (recorded only).
    bool noiseOn[2] = {false, false};
    float snr[2] = {0.0f, 0.0f};
    std::vector<RvSimPath> paths[2];

private:
    struct Stream
    {
        long long rateNum = 0;      // bytes per second, 0 without a rate
        long long rateDen = 1;
        bool native = false;        // packets pulled through read_packet
        long long held = 0;         // taken and not yet framed
    };
    long long Share(const Stream& s, long long frame) const;
    bool Gates(const Stream& s) const { return !s.native && s.rateNum > 0; }
    int EmitFrame();

    RvModulatorPars m_Pars{};
    int m_OutFormat = RV_OUT_IQ16;
    int m_ItemBytes = 4;
    int m_FrameItems = RV_STREAM_FRAME_ITEMS;
    long long m_OutNum = 0;         // items per second
    long long m_OutDen = 1;
    int m_SimOutputs = 1;
    std::vector<Stream> m_Streams;
    std::vector<unsigned char> m_Out;
    std::vector<unsigned char> m_Packet;
};

// Counts a call by name (dvbmd_call_count).
void CountCall(const char* call);

} // namespace dvbmd

#endif
