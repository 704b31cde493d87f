/*
 * Derives the loop-back waveform from a modulator's rates and supplies the preamble, CRC and Gray
 * mapping that sender and receiver must share. Setup turns the rates into samples per byte and
 * hands the resulting frame length to SetupFromFrame, which picks the constellation; a blind
 * receiver calls SetupFromFrame directly. One of the two must succeed before the other
 * LoopWaveform methods are used, because they divide by the fields set there.
 */
#include "LoopWaveform.h"

#include "Util/Int128.h"

#include <cmath>

namespace dvbmd {

bool SamplesPerByte(const RvModulator* modulator, void* params, RvPair& ratio)
{
    RvPair out{0, 0}, in{0, 0};
    if (modulator == nullptr || params == nullptr || dvbmd_get_output_rate(modulator, out, params) < 0
        || dvbmd_get_input_rate(modulator, in, 0, params) < 0 || out.a <= 0 || out.b <= 0 || in.a <= 0
        || in.b <= 0)
        return false;
    // (out.a / out.b) / (in.a / in.b), reduced.
    Int128 num = static_cast<Int128>(out.a) * in.b;
    Int128 den = static_cast<Int128>(out.b) * in.a;
    Int128 x = num, y = den;
    while (y != 0)
    {
        const Int128 t = x % y;
        x = y;
        y = t;
    }
    num /= x;
    den /= x;
    if (num > (static_cast<Int128>(1) << 62) || den > (static_cast<Int128>(1) << 62))
        return false;
    ratio.a = static_cast<long long>(num);
    ratio.b = static_cast<long long>(den);
    return true;
}

bool LoopWaveform::Setup(const RvModulator* modulator, void* params)
{
    RvPair r{0, 0};
    if (!SamplesPerByte(modulator, params, r))
        return false;
    ratioNum = r.a;
    ratioDen = r.b;
    // Rounded down: at 8/7 samples per byte, 1504 bytes give 1718 samples.
    return SetupFromFrame(static_cast<int>(static_cast<Int128>(LOOP_PAYLOAD) * r.a / r.b));
}

bool LoopWaveform::SetupFromFrame(int frameSamples)
{
    minFrameSamples = frameSamples;
    // Without known rates, the measured length becomes the ratio, so FrameStart(k) is exactly k *
    // frameSamples.
    if (ratioDen == 0)
    {
        ratioNum = frameSamples;
        ratioDen = LOOP_PAYLOAD;
    }
    const long long bits = 8LL * (LOOP_HEADER + LOOP_PAYLOAD + 4);
    const long long room = minFrameSamples - LOOP_PREAMBLE;
    // Takes the smallest constellation that fits, as it has the widest spacing. A frame of 1718
    // samples leaves 1654 after the preamble: 6 bits need 2020 symbols, 8 bits need 1515, so 8 is
    // chosen, with 16 levels and unit 512.
    for (int m = 2; m <= 12; m += 2)
    {
        if (room > 0 && (bits + m - 1) / m <= room)
        {
            bitsPerSymbol = m;
            levels = 1 << (m / 2);
            // Odd multiples of unit on each axis, unit a multiple of 256.
            const int step = (LOOP_PREAMBLE_LEVEL / (levels - 1)) / 256 * 256;
            unit = step < 256 ? 256 : step;
            return true;
        }
    }
    return false;
}

// Rounds the total, not each frame, so errors never add up: at 8/7 the starts are 0, 1718, 3437.
long long LoopWaveform::FrameStart(long long k) const
{
    return static_cast<long long>(static_cast<Int128>(k) * LOOP_PAYLOAD * ratioNum / ratioDen);
}

int LoopWaveform::DataSymbols() const
{
    const int bits = 8 * (LOOP_HEADER + LOOP_PAYLOAD + 4);
    return (bits + bitsPerSymbol - 1) / bitsPerSymbol;
}

int LoopWaveform::Index(float v) const
{
    // Inverts Level, then clamps outliers to the edge. With 16 levels and unit 512, 1500 gives
    // 8.96, hence index 9, whose level is 1536.
    int i = static_cast<int>(std::lround((v / unit + (levels - 1)) / 2));
    return i < 0 ? 0 : (i >= levels ? levels - 1 : i);
}

double LoopWaveform::MeanSymbolPower() const
{
    // Square QAM with odd multiples of unit on each axis.
    return 2.0 * unit * unit * (static_cast<double>(levels) * levels - 1) / 3.0;
}

const std::vector<int>& LoopPreamble()
{
    // A 7-bit shift register with a nonzero seed; the signs begin +1, +1, -1. Changing seed or
    // taps changes both ends of the link together.
    static const std::vector<int> seq = [] {
        std::vector<int> s;
        unsigned lfsr = 0x5A;
        for (int i = 0; i < LOOP_PREAMBLE; ++i)
        {
            const unsigned bit = ((lfsr >> 6) ^ (lfsr >> 5)) & 1;
            lfsr = ((lfsr << 1) | bit) & 0x7F;
            s.push_back(bit != 0 ? 1 : -1);
        }
        return s;
    }();
    return seq;
}

// Highest bit first, starting from all ones and without a final inversion, as in MPEG-2 sections.
uint32_t LoopCrc32(const uint8_t* data, int length)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < length; ++i)
    {
        crc ^= static_cast<uint32_t>(data[i]) << 24;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// Undoes GrayEncode for up to 16 bits: 6 becomes 5, then 4, and GrayEncode(4) is 6.
int GrayDecode(int g)
{
    int v = g;
    for (int s = 1; s < 16; s <<= 1)
        v ^= v >> s;
    return v;
}

// Multi-carrier blocks are indexed by path; others accept path 0 only. The results point into the
// caller's block and mean nothing after false.
bool LoopPathPars(const RvModulatorPars* pars, int path, const RvModulator*& modulator, void*& params)
{
    if (pars == nullptr || pars->modulator == nullptr || pars->params == nullptr || path < 0)
        return false;
    if (pars->modulator->kind == RV_MOD_MULTIMOD)
    {
        auto* m = static_cast<RvMultimodPars*>(pars->params);
        if (path >= m->num_carriers || m->carriers == nullptr)
            return false;
        modulator = m->carriers[path].modulator;
        params = m->carriers[path].params;
        return modulator != nullptr && params != nullptr;
    }
    if (path != 0)
        return false;
    modulator = pars->modulator;
    params = pars->params;
    return true;
}

} // namespace dvbmd
