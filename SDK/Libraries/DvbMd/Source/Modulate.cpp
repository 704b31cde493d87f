// The kit's modulators: the loop-back waveform (dvbmd.h) with the channel
// simulator.
#include "DrmInfo.h"
#include "Faults.h"
#include "LoopWaveform.h"
#include "StreamMod.h"

#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <stdexcept>
#include <vector>

using namespace dvbmd;

// State of one modulator instance, in one of four shapes: a single loop-back modulator, a
// container whose carriers are such instances, a DRM reader (drm set), or a multi-stream modulator
// (multi set). dvbmd_modulate_init picks the shape and the other calls test for it before touching
// the loop-back fields. Input flows through ModulateSingle, EmitFrame, PutSample and Flush to the
// write_symbols callback.
struct RvState
{
    // A shallow copy: the modulator descriptor it points to must outlive the state, since later
    // calls read its kind.
    RvModulatorPars pars{};
    int path = 0;
    LoopWaveform wf;
    RvPair outputRate{0, 0};
    int inputFormat = RV_IN_TS188;
    int packetSize = 0;             // 188, 204 or 0 (no synchronisation)
    // Position in the current packet; 0 means that the next byte must be the sync byte.
    int packetPhase = 0;
    std::vector<uint8_t> pending;   // input not yet framed
    // Frames emitted so far, which is both the sequence number of the next frame and its index for
    // FrameStart.
    long long frames = 0;
    long long samples = 0;          // produced, delivered or not
    long long delivered = 0;        // pairs handed to write_symbols
    // Bytes dropped while looking for a sync byte.
    long long skipped = 0;
    std::vector<int16_t> out;       // pairs waiting for a whole block
    // Filled only for a multi-carrier modulator, and owned here.
    std::vector<std::unique_ptr<RvState>> carriers;

    // Channel simulator.
    bool noiseOn = false;
    float snr = 100.0f;
    std::vector<RvSimPath> simPaths;
    std::vector<std::complex<float>> history;   // input samples, newest last
    // The fixed seed makes the simulated noise repeatable from run to run.
    std::mt19937 rng{12345};

    // A DRM instance that only reads its input (output format RV_OUT_NONE).
    std::unique_ptr<DrmStreamReader> drm;

    // Metadata of the blocks (test hook).
    int metaKind = 0;
    RvPair metaStart{0, 1};
    unsigned short metaOffset = 0xFFFF;

    // A multi-stream modulator (placeholder output at the exact rates).
    std::unique_ptr<StreamMod> multi;
    // ATSC 3.0 time information.
    int atsc3Seconds = 0;
    int atsc3Nanoseconds = 0;
};

namespace
{

constexpr double Pi = 3.14159265358979323846;
// An injected fault of a call: true for a negative answer; throws for an
// exception.
bool CallFaulted(const char* call)
{
    int answer = 0;
    switch (Fault(call, answer))
    {
    case FAULT_NEGATIVE:
        return true;
    case FAULT_EXCEPTION:
        throw std::runtime_error(call);
    default:
        return false;
    }
}
} // namespace

namespace
{
int FormatBits(int format)
{
    switch (format)
    {
    case RV_IN_IQ: return 32;           // also RV_OUT_IQ16
    case RV_OUT_IQFLOAT: return 64;
    case RV_OUT_SYM_QAM: return 8;
    case RV_IN_NATIVE: return 8;
    case RV_IN_TS188: return 8;
    case RV_IN_TS204: return 8;
    default: return -1;
    }
}

// Prepares a single instance or one carrier. The parameter block is read as RvCommonPars, so it
// must begin with that layout. On false the caller has to discard the state, which may be half
// filled.
bool InitSingle(RvState& s, const RvModulator* modulator, void* params)
{
    // The loop-back waveform is 16-bit I/Q only.
    if (params == nullptr || static_cast<RvCommonPars*>(params)->output_format != RV_OUT_IQ16
        || !s.wf.Setup(modulator, params))
        return false;
    // Setup has already read this same rate successfully, so the answer isn't tested again.
    dvbmd_get_output_rate(modulator, s.outputRate, params);
    s.inputFormat = static_cast<RvCommonPars*>(params)->input_format;
    // Size 0 turns off packet synchronisation, and bytes of other formats are framed as they come.
    s.packetSize = s.inputFormat == RV_IN_TS188 ? 188 : (s.inputFormat == RV_IN_TS204 ? 204 : 0);
    // The simulator sums over the paths, so an empty list would output silence until
    // dvbmd_modulate_set_paths is called.
    s.simPaths.push_back(RvSimPath{0, 0, 1.0f, 0.0f, 0.0f, 0.0f});
    return true;
}

// Sends one sample through the optional channel simulator and appends it to out as a clipped
// 16-bit pair. With channel_sim 0, both the paths and the noise are left out.
void PutSample(RvState& s, std::complex<float> x)
{
    std::complex<float> y = x;
    if (s.pars.channel_sim != 0)
    {
        int maxDelay = 0;
        for (const RvSimPath& p : s.simPaths)
            maxDelay = p.delay > maxDelay ? p.delay : maxDelay;
        s.history.push_back(x);
        // Trims only when the history has about doubled, so the cost of erasing is spread over
        // many samples. For a longest delay of 10 it grows to 87 entries and is cut back to the 11
        // that can still be needed.
        if (static_cast<int>(s.history.size()) > 2 * (maxDelay + 1) + 64)
            s.history.erase(s.history.begin(), s.history.end() - (maxDelay + 1));
        y = 0;
        const double n = static_cast<double>(s.samples);
        for (const RvSimPath& p : s.simPaths)
        {
            // The newest sample is last, so the delay counts back from the end. Near the start a
            // delayed path has nothing to add yet and is skipped.
            const int idx = static_cast<int>(s.history.size()) - 1 - p.delay;
            if (idx < 0)
                continue;
            const double f = p.kind == 1 ? p.doppler : (p.kind == 2 || p.kind == 3 ? p.frequency : 0.0);
            // n counts samples, so f is in cycles per sample and the phase in radians. Using the
            // running count keeps the rotation continuous across frames and calls.
            const double ph = p.phase + 2.0 * Pi * f * n;
            y += s.history[static_cast<size_t>(idx)] * std::polar(p.gain, static_cast<float>(ph));
        }
        if (s.noiseOn)
        {
            const double sigma = std::sqrt(s.wf.MeanSymbolPower() / std::pow(10.0, s.snr / 10.0) / 2.0);
            std::normal_distribution<float> g(0.0f, static_cast<float>(sigma));
            y += std::complex<float>(g(s.rng), g(s.rng));
        }
    }
    // Saturates, because paths and noise can push a value beyond 16 bits and a plain cast would
    // flip its sign.
    auto clip = [](float v) {
        const long r = std::lround(v);
        return static_cast<int16_t>(r > 32767 ? 32767 : (r < -32768 ? -32768 : r));
    };
    s.out.push_back(clip(y.real()));
    s.out.push_back(clip(y.imag()));
    ++s.samples;
}

// Hands out whole blocks of 4096 pairs, 16384 bytes each; a shorter rest waits in out for later
// frames. Data and metadata pointers are valid only during the callback.
void Flush(RvState& s)
{
    while (s.out.size() >= 2u * LOOP_BLOCK_PAIRS)
    {
        RvMetaData meta{};
        const RvMetaData* mp = nullptr;
        if (s.metaKind != 0 && s.outputRate.a > 0 && s.outputRate.b > 0 && s.metaStart.b > 0)
        {
            // start + delivered / rate, as a fraction over rate.a * start.b
            meta.kind = s.metaKind;
            meta.offset = s.metaOffset;
            meta.den = s.outputRate.a * s.metaStart.b;
            // Starting at 5/1 with 8000000/1 samples per second, the second block has delivered
            // 4096, so num is 40004096 over 8000000, or 5.000512 seconds.
            meta.num = s.metaStart.a * s.outputRate.a + s.delivered * s.outputRate.b * s.metaStart.b;
            mp = &meta;
        }
        if (s.pars.write_symbols != nullptr)
            s.pars.write_symbols(s.pars.write_context, reinterpret_cast<const unsigned char*>(s.out.data()),
                                 LOOP_BLOCK_PAIRS * 4, mp);
        // Counted even without a callback, so the block times keep pace with the samples produced.
        s.delivered += LOOP_BLOCK_PAIRS;
        s.out.erase(s.out.begin(), s.out.begin() + 2 * LOOP_BLOCK_PAIRS);
    }
}

// Writes preamble, data symbols and zero fill in the layout DecodeFrame expects. The payload must
// hold LOOP_PAYLOAD bytes.
void EmitFrame(RvState& s, const uint8_t* payload)
{
    const LoopWaveform& w = s.wf;
    // Taking the difference of two rounded starts makes some frames one sample longer, which holds
    // the average output rate exactly.
    const long long total = w.FrameStart(s.frames + 1) - w.FrameStart(s.frames);
    for (int sign : LoopPreamble())
        PutSample(s, std::complex<float>(static_cast<float>(sign * LOOP_PREAMBLE_LEVEL),
                                         static_cast<float>(sign * LOOP_PREAMBLE_LEVEL)));
    std::vector<uint8_t> bytes(LOOP_HEADER + LOOP_PAYLOAD + 4);
    bytes[0] = static_cast<uint8_t>(s.path);
    // Sequence number and length go low byte first, the CRC high byte first; DecodeFrame relies on
    // both orders. The sequence number wraps after 32 bits.
    const uint32_t seq = static_cast<uint32_t>(s.frames);
    for (int k = 0; k < 4; ++k)
        bytes[static_cast<size_t>(1 + k)] = static_cast<uint8_t>(seq >> (8 * k));
    bytes[5] = static_cast<uint8_t>(LOOP_PAYLOAD & 0xFF);
    bytes[6] = static_cast<uint8_t>(LOOP_PAYLOAD >> 8);
    std::memcpy(&bytes[LOOP_HEADER], payload, LOOP_PAYLOAD);
    const uint32_t crc = LoopCrc32(bytes.data(), LOOP_HEADER + LOOP_PAYLOAD);
    for (int k = 0; k < 4; ++k)
        bytes[static_cast<size_t>(LOOP_HEADER + LOOP_PAYLOAD + k)] = static_cast<uint8_t>(crc >> (24 - 8 * k));
    const int half = w.bitsPerSymbol / 2;
    size_t bit = 0;
    const size_t bits = bytes.size() * 8;
    // Takes the next n bits, highest first, and supplies zeros beyond the end so that the last
    // symbol is always complete.
    auto take = [&](int n) {
        int v = 0;
        for (int i = 0; i < n; ++i, ++bit)
            v = (v << 1) | (bit < bits ? (bytes[bit / 8] >> (7 - bit % 8)) & 1 : 0);
        return v;
    };
    for (int sym = 0; sym < w.DataSymbols(); ++sym)
    {
        const int iBits = take(half);
        const int qBits = take(half);
        // The bits are read as a Gray code, so neighbouring levels differ in one bit and a slip to
        // the next level costs a single bit error.
        PutSample(s, std::complex<float>(static_cast<float>(w.Level(GrayDecode(iBits))),
                                         static_cast<float>(w.Level(GrayDecode(qBits)))));
    }
    // A frame of 1718 samples at 8 bits per symbol has 64 + 1515 used and 139 zeros here. They
    // pass through PutSample too, so echoes and noise continue in the gap.
    for (long long n = LOOP_PREAMBLE + w.DataSymbols(); n < total; ++n)
        PutSample(s, 0);
    ++s.frames;
    Flush(s);
}

// Keeps its place in packetPhase and pending, so the input may be cut at any byte. The full length
// is returned, with skipped bytes included.
int ModulateSingle(RvState& s, const unsigned char* input, int length)
{
    for (int i = 0; i < length; ++i)
    {
        const uint8_t b = input[i];
        if (s.packetSize > 0)
        {
            // Only the first byte of each packet is checked. A 0x47 inside a packet can be taken
            // for the start at first, but a mismatch one packet later begins a new search.
            if (s.packetPhase == 0 && b != 0x47)
            {
                ++s.skipped;
                continue;
            }
            s.packetPhase = (s.packetPhase + 1) % s.packetSize;
        }
        s.pending.push_back(b);
        // 1504 bytes are eight packets of 188, so with that format each frame starts on a packet
        // boundary.
        if (static_cast<int>(s.pending.size()) == LOOP_PAYLOAD)
        {
            EmitFrame(s, s.pending.data());
            s.pending.clear();
        }
    }
    return length;
}
} // namespace

// Chooses the instance's shape in a fixed order: multi-stream, multi-carrier, DRM reader, then
// single. Null means failure; the unique_ptr frees whatever was built up to then, and release
// passes ownership to the caller.
extern "C" RvState* dvbmd_modulate_init(const RvModulator* modulator, const RvModulatorPars* pars)
{
    CountCall("modulate_init");
    if (modulator == nullptr || pars == nullptr || pars->params == nullptr || CallFaulted("modulate_init"))
        return nullptr;
    std::unique_ptr<RvState> s(new (std::nothrow) RvState);
    if (!s)
        return nullptr;
    s->pars = *pars;
    // The modulator argument wins over the one named in the block, and later kind checks go by it.
    s->pars.modulator = modulator;
    if (StreamMod::Applies(modulator, pars->params))
    {
        s->multi.reset(new (std::nothrow) StreamMod);
        if (!s->multi || !s->multi->Init(modulator, *pars))
            return nullptr;
        return s.release();
    }
    if (modulator->kind == RV_MOD_MULTIMOD)
    {
        auto* m = static_cast<RvMultimodPars*>(pars->params);
        if (m->num_carriers < 1 || m->num_carriers > 4 || m->carriers == nullptr)
            return nullptr;
        for (int i = 0; i < m->num_carriers; ++i)
        {
            std::unique_ptr<RvState> c(new (std::nothrow) RvState);
            if (!c)
                return nullptr;
            c->pars = m->carriers[i];
            // All carriers report to the callback of the outer block. It gets no path argument;
            // only byte 0 of each loop-back frame names the carrier.
            c->pars.write_symbols = pars->write_symbols;
            c->pars.write_context = pars->write_context;
            c->pars.channel_sim = m->carriers[i].channel_sim;
            c->path = i;
            // One carrier that can't be set up fails the whole call.
            if (!InitSingle(*c, m->carriers[i].modulator, m->carriers[i].params))
                return nullptr;
            s->carriers.push_back(std::move(c));
        }
        return s.release();
    }
    // A DRM instance without output needs no waveform, so InitSingle, which insists on 16-bit I/Q,
    // is bypassed.
    if (modulator->kind == RV_MOD_DRM && static_cast<RvCommonPars*>(pars->params)->output_format == RV_OUT_NONE)
    {
        s->drm.reset(new (std::nothrow) DrmStreamReader);
        return s->drm ? s.release() : nullptr;
    }
    if (!InitSingle(*s, modulator, pars->params))
        return nullptr;
    return s.release();
}

namespace
{
// Pull mode: fetches packets through read_packet and feeds them to path 0 until the callback
// returns 0 or less. The result is the sum of the sizes it reported, 0 when nothing was ready, or
// -1 without a callback.
int PullPackets(RvState& s)
{
    RvState* p = dvbmd_multimod_get_mod(&s, 0);
    if (p == nullptr || s.pars.read_packet == nullptr)
        return -1;
    std::vector<unsigned char> buf(65535);
    int total = 0;
    // A bounded number per call, so that the caller stays responsive.
    for (int i = 0; i < 64; ++i)
    {
        RvFrac now{0, 1};
        if (p->outputRate.a > 0 && p->outputRate.b > 0)
        {
            // Time in seconds as an exact fraction, samples produced divided by the output rate.
            // It moves on only when a whole frame has been emitted.
            now.num = p->samples * p->outputRate.b;
            now.den = p->outputRate.a;
        }
        const int n = s.pars.read_packet(s.pars.read_context, 0, buf.data(), static_cast<int>(buf.size()), now);
        if (n <= 0)
            break;
        // A size above the buffer is cut to 65535, so no bytes beyond it are read.
        ModulateSingle(*p, buf.data(), n > static_cast<int>(buf.size()) ? static_cast<int>(buf.size()) : n);
        total += n;
    }
    return total;
}
} // namespace

// Returns the bytes accepted or a negative value. Input needn't be aligned to packets or frames.
extern "C" int dvbmd_modulate(RvState* state, int path, const unsigned char* input, int length)
{
    CountCall("modulate");
    if (CallFaulted("modulate"))
        return -1;
    if (state != nullptr && state->multi)
        return state->multi->Modulate(path, input, length);
    // Path -1 with no input asks for pull mode. This test has to come before
    // dvbmd_multimod_get_mod, which rejects negative paths.
    if (state != nullptr && path == -1 && input == nullptr && length == 0)
        return PullPackets(*state);
    RvState* s = dvbmd_multimod_get_mod(state, path);
    if (s == nullptr || (input == nullptr && length > 0) || length < 0)
        return -1;
    if (s->drm)
        return s->drm->Feed(input, static_cast<size_t>(length)) < 0 ? -1 : length;
    return ModulateSingle(*s, input, length);
}

// Answers only for a DRM instance created with output format RV_OUT_NONE; for others it returns -1
// and leaves info alone.
extern "C" int drm_get_info(RvState* state, unsigned char info[])
{
    if (state == nullptr || !state->drm || info == nullptr)
        return -1;
    state->drm->Info(info);
    return 0;
}

// Also frees carriers, so a pointer from dvbmd_multimod_get_mod must neither be used afterwards
// nor be passed here itself.
extern "C" void dvbmd_modulate_end(RvState* state)
{
    CountCall("modulate_end");
    delete state;
}

// Takes effect from the next sample, and for the loop-back waveform only with channel_sim on. It
// changes just the given instance; to reach a carrier, pass the state from dvbmd_multimod_get_mod.
// Only scale 1 is accepted.
extern "C" int dvbmd_modulate_set_snr(RvState* state, int reserved, int noiseOn, int scale, float snr)
{
    CountCall("set_snr");
    if (state == nullptr || scale != 1 || CallFaulted("set_snr"))
        return -1;
    if (state->multi)
        return state->multi->SetSnr(reserved, noiseOn, snr);
    if (reserved != 0)
        return -1;
    state->noiseOn = noiseOn != 0;
    state->snr = snr;
    return 0;
}

extern "C" int dvbmd_modulate_set_paths(RvState* state, int reserved, const RvSimPath* paths, int count)
{
    CountCall("set_paths");
    if (state == nullptr || CallFaulted("set_paths"))
        return -1;
    if (state->multi)
        return state->multi->SetPaths(reserved, paths, count);
    if (reserved != 0 || paths == nullptr || count < 1 || count > 32)
        return -1;
    // All delays are checked before anything is stored, so a rejected call leaves the old paths in
    // force. The limit of 1048576 samples also bounds the history kept by PutSample.
    for (int i = 0; i < count; ++i)
        if (paths[i].delay < 0 || paths[i].delay > 1 << 20)
            return -1;
    state->simPaths.assign(paths, paths + count);
    return 0;
}

// Returns a borrowed pointer that stays owned by state. An instance without carriers counts as its
// own path 0.
extern "C" RvState* dvbmd_multimod_get_mod(RvState* state, int path)
{
    if (state == nullptr || path < 0)
        return nullptr;
    if (state->carriers.empty())
        return path == 0 ? state : nullptr;
    return path < static_cast<int>(state->carriers.size()) ? state->carriers[static_cast<size_t>(path)].get()
                                                           : nullptr;
}

// Needs no running instance, as the ratio comes from the parameter block alone.
extern "C" int dvbmd_get_output_ratio(const RvModulator* modulator, int path, const RvModulatorPars* pars,
                                      RvFrac* out)
{
    const RvModulator* m = nullptr;
    void* params = nullptr;
    if (out == nullptr || modulator == nullptr || !LoopPathPars(pars, path, m, params))
        return -1;
    RvPair r{0, 0};
    if (!SamplesPerByte(m, params, r))
        return -1;
    out->num = r.a;
    out->den = r.b;
    return 0;
}

extern "C" int dvbmd_get_bits_per_sample(int format)
{
    return FormatBits(format);
}

extern "C" long long dvbmd_get_skipped_bytes(RvState* state, int path, double)
{
    RvState* s = dvbmd_multimod_get_mod(state, path);
    return s != nullptr ? s->skipped : -1;
}

// Flush divides by start.b, hence the check for a positive value. Kind 0 switches the block
// metadata off again.
extern "C" int dvbmd_modulate_set_time(RvState* state, int kind, RvPair start, unsigned short offset)
{
    if (state == nullptr || start.b <= 0)
        return -1;
    state->metaKind = kind;
    state->metaStart = start;
    state->metaOffset = offset;
    return 0;
}

// Output 1 exists only for a multi-stream instance. The result is the full number of paths even
// when capacity is smaller, so a first call without an array tells the size needed; each pointer
// may be null.
extern "C" int dvbmd_get_sim(RvState* state, int output, int* noiseOn, float* snr, RvSimPath* paths, int capacity)
{
    if (state == nullptr || output < 0 || output > 1 || (!state->multi && output != 0))
        return -1;
    const bool on = state->multi ? state->multi->noiseOn[output] : state->noiseOn;
    const float value = state->multi ? state->multi->snr[output] : state->snr;
    const std::vector<RvSimPath>& list = state->multi ? state->multi->paths[output] : state->simPaths;
    if (noiseOn != nullptr)
        *noiseOn = on ? 1 : 0;
    if (snr != nullptr)
        *snr = value;
    for (int i = 0; i < capacity && paths != nullptr && i < static_cast<int>(list.size()); ++i)
        paths[i] = list[static_cast<size_t>(i)];
    return static_cast<int>(list.size());
}

namespace
{
// Frames, bytes taken, padding and items of a multi-stream instance, or the
// loop-back figures of a single one.
void Figures(RvState& s, long long value[4])
{
    if (s.multi)
    {
        value[0] = s.multi->frames;
        value[1] = s.multi->taken;
        value[2] = s.multi->padding;
        value[3] = s.multi->items;
        return;
    }
    value[0] = s.frames;
    // Bytes waiting for a full frame count as taken, skipped ones don't: 2 frames and 100 waiting
    // bytes give 3108.
    value[1] = s.frames * LOOP_PAYLOAD + static_cast<long long>(s.pending.size());
    value[2] = 0;
    value[3] = s.samples;
}

// Shared entry of the info calls: counts the call, applies an injected fault, and returns the
// modulator kind for the caller to compare, or -1. A null state returns before it is counted.
int InfoKind(RvState* state)
{
    if (state == nullptr)
        return -1;
    CountCall("get_info");
    if (CallFaulted("get_info"))
        return -1;
    return state->pars.modulator != nullptr ? state->pars.modulator->kind : -1;
}
} // namespace

// The figures describe the whole instance, whichever of the two components is asked for.
extern "C" int dvbt2_get_info(RvState* state, int component, RvDvbt2ModInfo* info)
{
    if (InfoKind(state) != RV_MOD_DVBT2 || info == nullptr || component < 0 || component > 1)
        return -1;
    Figures(*state, info->value);
    info->fill = state->multi ? state->multi->Fill() : 0.0f;
    return 0;
}

// Both results receive the same figures.
extern "C" int dvbt2_get_info2(RvState* state, RvDvbt2ModInfo* info, RvDvbt2ModInfo* info2)
{
    if (InfoKind(state) != RV_MOD_DVBT2 || info == nullptr || info2 == nullptr)
        return -1;
    Figures(*state, info->value);
    info->fill = state->multi ? state->multi->Fill() : 0.0f;
    *info2 = *info;
    return 0;
}

namespace
{
// Frames and bytes taken of an instance of the given kind.
int FramesAndBytes(RvState* state, int kind, long long out[2])
{
    if (InfoKind(state) != kind || out == nullptr)
        return -1;
    long long value[4];
    Figures(*state, value);
    out[0] = value[0];
    out[1] = value[1];
    return 0;
}
} // namespace

extern "C" int dvbc2_get_info(RvState* state, RvDvbc2ModInfo* info)
{
    // A null info is passed on as a null array, so the call is still counted before it is refused.
    return FramesAndBytes(state, RV_MOD_DVBC2, info != nullptr ? info->value : nullptr);
}

extern "C" int dvbs2_mux_get_info(RvState* state, RvDvbs2MuxModInfo* info)
{
    return FramesAndBytes(state, RV_MOD_DVBS2_MUX, info != nullptr ? info->value : nullptr);
}

extern "C" int atsc3_set_time_info(RvState* state, int seconds, int nanoseconds)
{
    CountCall("set_time_info");
    if (state == nullptr || state->pars.modulator == nullptr || state->pars.modulator->kind != RV_MOD_ATSC3
        || seconds < 0 || nanoseconds < 0 || nanoseconds > 999999999)
        return -1;
    // The time is kept where the active modulator looks for it, and atsc3_get_time_info makes the
    // same choice when reading it back.
    if (state->multi)
    {
        state->multi->timeSeconds = seconds;
        state->multi->timeNanoseconds = nanoseconds;
    }
    else
    {
        state->atsc3Seconds = seconds;
        state->atsc3Nanoseconds = nanoseconds;
    }
    return 0;
}

// Either pointer may be null when only the other half is wanted; before the first set call, a
// state without multi answers zero for both.
extern "C" int atsc3_get_time_info(RvState* state, int* seconds, int* nanoseconds)
{
    if (state == nullptr || state->pars.modulator == nullptr || state->pars.modulator->kind != RV_MOD_ATSC3)
        return -1;
    if (seconds != nullptr)
        *seconds = state->multi ? state->multi->timeSeconds : state->atsc3Seconds;
    if (nanoseconds != nullptr)
        *nanoseconds = state->multi ? state->multi->timeNanoseconds : state->atsc3Nanoseconds;
    return 0;
}
