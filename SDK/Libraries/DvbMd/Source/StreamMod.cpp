/*
 * Models the data rates of multi-stream modulators without modulating: input bytes are counted,
 * their contents are ignored, and output frames carry placeholder data. Init turns the parameters
 * into exact fractions for each stream's input rate and for the output rate, and must succeed
 * before Modulate is used. Modulate credits bytes to a stream and calls EmitFrame once every
 * gating stream holds enough for the next frame. EmitFrame pulls packets for native streams, pads
 * what is lacking, deducts the frame's share and writes the frame out. Separate process-wide
 * counters record calls by name.
 */
#include "StreamMod.h"

#include "Faults.h"
#include "Util/Int128.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>

using namespace dvbmd;

namespace {

const char* const kCallNames[] = {"modulate_init", "modulate", "modulate_end", "set_snr", "set_paths",
                                  "get_info", "set_time_info", "read_packet"};
constexpr int kNumCalls = sizeof(kCallNames) / sizeof(kCallNames[0]);

// Entry i belongs to kCallNames[i]. Being static, the counters start at zero, and as atomics they
// can be raised from several threads.
std::atomic<long long>* Counts()
{
    static std::atomic<long long> counts[kNumCalls];
    return counts;
}

int CallIndex(const char* call)
{
    if (call == nullptr)
        return -1;
    for (int i = 0; i < kNumCalls; ++i)
        if (std::strcmp(kCallNames[i], call) == 0)
            return i;
    return -1;
}

// Euclid's method: 12 and 18 give 18 and 12, then 12 and 6, then 6 and 0, so 6. The result is 0
// only if both arguments are 0, which callers must rule out before dividing.
long long Gcd(long long a, long long b)
{
    while (b != 0)
    {
        const long long t = a % b;
        a = b;
        b = t;
    }
    return a < 0 ? -a : a;
}

// Per-PLP input types where the standard has them: 2 (GSE) and 3 (ALP)
// are packet inputs.
bool PlpIsNative(const RvModulator* m, void* params, int stream)
{
    // Read the same way for every kind, so each parameter block has to begin with the common
    // fields.
    if (static_cast<RvCommonPars*>(params)->input_format == RV_IN_NATIVE)
        return true;
    if (m->kind == RV_MOD_DVBT2)
    {
        auto& p = *static_cast<RvDvbt2Pars*>(params);
        // Stream numbers run on from the first component to the second. With 2 PLPs in the first,
        // stream 3 becomes index 1 of the second.
        for (int c = 0; c < (p.has_other ? 2 : 1); ++c)
        {
            if (p.comp[c].plps == nullptr)
                return false;
            if (stream < p.comp[c].num_plps)
                return p.comp[c].plps[stream].input_type >= 2;
            stream -= p.comp[c].num_plps;
        }
    }
    if (m->kind == RV_MOD_DVBC2)
    {
        auto& p = *static_cast<RvDvbc2Pars*>(params);
        for (int s = 0; s < p.num_dslices && p.dslices != nullptr; ++s)
        {
            if (stream < p.dslices[s].num_plps && p.dslices[s].plps != nullptr)
                return p.dslices[s].plps[stream].input_type >= 2;
            stream -= p.dslices[s].num_plps;
        }
    }
    return m->kind == RV_MOD_ATSC3 || m->kind == RV_MOD_ISDBS3;
}

} // namespace

void dvbmd::CountCall(const char* call)
{
    const int i = CallIndex(call);
    if (i >= 0)
        Counts()[i].fetch_add(1);
}

// The remaining cases need several layers or an output format other than 16-bit IQ. ISDB-S3 and a
// T2 block with MISO simulation qualify at once.
bool StreamMod::Applies(const RvModulator* modulator, void* params)
{
    if (modulator == nullptr || params == nullptr)
        return false;
    switch (modulator->kind)
    {
    case RV_MOD_ATSC3:
    case RV_MOD_DVBT2:
    case RV_MOD_DVBC2:
    case RV_MOD_DVBS2_MUX:
    case RV_MOD_DVBT:
    case RV_MOD_ISDBT:
    case RV_MOD_ISDBS3:
        break;
    default:
        return false;
    }
    if (modulator->kind == RV_MOD_ISDBS3)
        return true;
    if (modulator->kind == RV_MOD_DVBT2 && static_cast<RvDvbt2Pars*>(params)->miso_sim[0] != 0)
        return true;
    return dvbmd_get_nb_layers(modulator, params) != 1
           || static_cast<RvCommonPars*>(params)->output_format != RV_OUT_IQ16;
}

bool StreamMod::Init(const RvModulator* modulator, const RvModulatorPars& pars)
{
    // Works on a fresh object: streams are appended to m_Streams, which is not cleared first.
    m_Pars = pars;
    m_Pars.modulator = modulator;
    kind = modulator->kind;
    void* params = pars.params;
    m_OutFormat = static_cast<RvCommonPars*>(params)->output_format;
    const int bits = dvbmd_get_bits_per_sample(m_OutFormat);
    if (m_OutFormat == RV_OUT_TS188)
    {
        m_ItemBytes = 188;
        m_FrameItems = RV_STREAM_FRAME_PACKETS;
    }
    else
    {
        if (bits <= 0)
            return false;
        // Rounds up to whole bytes, so 12 bits take 2 bytes.
        m_ItemBytes = (bits + 7) / 8;
        m_FrameItems = RV_STREAM_FRAME_ITEMS;
    }
    int layers = dvbmd_get_nb_layers(modulator, params);
    if (layers < 1)
        layers = 1;
    long long sumNum = 0, sumDen = 1;
    for (int i = 0; i < layers; ++i)
    {
        Stream s;
        s.native = PlpIsNative(modulator, params, i);
        RvPair r{0, 0};
        // ISDB-S3 streams are never given a rate. Elsewhere a native stream may lack one, but any
        // other stream without a rate makes Init fail.
        if (kind != RV_MOD_ISDBS3 && dvbmd_get_input_rate(modulator, r, i, params) >= 0 && r.a > 0 && r.b > 0)
        {
            s.rateNum = r.a;
            s.rateDen = r.b;
            // The sum of the input rates, kept reduced.
            const long long num = sumNum * r.b + r.a * sumDen;
            // Adds two fractions over a common denominator: 1/2 and 1/3 give 5 over 6. Reducing
            // after each step keeps the terms small.
            const long long den = sumDen * r.b;
            const long long g = Gcd(num, den);
            sumNum = num / g;
            sumDen = den / g;
        }
        else if (kind != RV_MOD_ISDBS3 && !s.native)
            return false;
        m_Streams.push_back(s);
    }
    if (m_OutFormat == RV_OUT_TS188)
    {
        // T2-MI: packets at the T2-MI rate, or the input rates and the
        // T2-MI overhead (170 payload bytes a packet) without one.
        const int rate = kind == RV_MOD_DVBT2 ? static_cast<RvDvbt2Pars*>(params)->t2mi_rate : 0;
        if (rate > 0)
        {
            m_OutNum = rate;
            // 1504 is 188 bytes times 8 bits, so a rate of 1504000 bits per second gives 1000
            // packets per second.
            m_OutDen = 1504;
        }
        else
        {
            m_OutNum = sumNum;
            // An input of 17000 bytes per second gives 100 packets per second. If no stream has a
            // rate the sum is 0, and the check below makes Init fail.
            m_OutDen = sumDen * 170;
        }
    }
    else
    {
        RvPair out{0, 0};
        if (dvbmd_get_output_rate(modulator, out, params) < 0 || out.a <= 0 || out.b <= 0)
            return false;
        m_OutNum = out.a;
        m_OutDen = out.b;
    }
    if (m_OutNum <= 0 || m_OutDen <= 0)
        return false;
    const long long g = Gcd(m_OutNum, m_OutDen);
    m_OutNum /= g;
    m_OutDen /= g;
    m_SimOutputs = kind == RV_MOD_DVBT2 && static_cast<RvDvbt2Pars*>(params)->miso_sim[0] != 0 ? 2 : 1;
    m_Out.resize(static_cast<size_t>(m_FrameItems) * static_cast<size_t>(m_ItemBytes));
    m_Packet.resize(65536);
    return true;
}

// Bytes due from the start up to the given frame, rounded down. One frame needs the difference of
// two successive values, so rounding never builds up. With 1000 bytes and 300 items per second and
// 100 items a frame, the totals are 333, 666 and 1000, and the frames take 333, 333 and 334. The
// products are formed in 128 bits to avoid overflow.
long long StreamMod::Share(const Stream& s, long long frame) const
{
    if (s.rateNum <= 0)
        return 0;
    const Int128 num = static_cast<Int128>(frame) * m_FrameItems * s.rateNum * m_OutDen;
    const Int128 den = static_cast<Int128>(s.rateDen) * m_OutNum;
    return static_cast<long long>(num / den);
}

// The emptiest gating stream decides, as held bytes over the next frame's need. The limit of 2
// matches the two frames that Modulate lets a stream hold.
float StreamMod::Fill() const
{
    float fill = 2.0f;
    bool any = false;
    for (const Stream& s : m_Streams)
        if (Gates(s))
        {
            const long long share = Share(s, frames + 1) - Share(s, frames);
            if (share > 0)
            {
                fill = std::min(fill, static_cast<float>(s.held) / static_cast<float>(share));
                any = true;
            }
        }
    return any ? fill : 0.0f;
}

int StreamMod::EmitFrame()
{
    int pulled = 0;
    for (size_t i = 0; i < m_Streams.size(); ++i)
    {
        Stream& s = m_Streams[i];
        if (!s.native || s.rateNum <= 0)
            continue;
        const long long need = Share(s, frames + 1) - Share(s, frames);
        while (s.held < need && m_Pars.read_packet != nullptr)
        {
            // Output time in seconds as a fraction: items sent divided by items per second.
            RvFrac now{items * m_OutDen, m_OutNum};
            CountCall("read_packet");
            const int n = m_Pars.read_packet(m_Pars.read_context, static_cast<int>(i), m_Packet.data(),
                                             static_cast<int>(m_Packet.size()), now);
            if (n <= 0)
                break;
            // The last packet may bring more than the frame needs; the surplus stays in held for
            // the next one.
            s.held += n;
            taken += n;
            pulled += n;
        }
        if (s.held < need)
        {
            // The shortfall is counted as padding and credited, so the deduction below cannot take
            // held under zero.
            padding += need - s.held;
            s.held = need;
        }
    }
    // Must run before frames is raised, because both shares refer to the frame now being made.
    for (Stream& s : m_Streams)
        if (s.rateNum > 0)
            s.held -= Share(s, frames + 1) - Share(s, frames);
    if (m_OutFormat == RV_OUT_TS188)
    {
        for (int k = 0; k < m_FrameItems; ++k)
        {
            unsigned char* p = &m_Out[static_cast<size_t>(k) * 188];
            std::memset(p, 0xFF, 188);
            // Makes a transport stream null packet: sync byte 0x47, PID 0x1FFF, payload only. The
            // continuity counter follows items, so it runs on from frame to frame.
            p[0] = 0x47;
            p[1] = 0x1F;
            p[2] = 0xFF;
            p[3] = static_cast<unsigned char>(0x10 | ((items + k) & 0x0F));
        }
    }
    else
    {
        for (int k = 0; k < m_FrameItems; ++k)
            for (int j = 0; j < m_ItemBytes; ++j)
                m_Out[static_cast<size_t>(k) * static_cast<size_t>(m_ItemBytes) + static_cast<size_t>(j)] =
                    static_cast<unsigned char>((items + k + j) & 0xFF);
    }
    items += m_FrameItems;
    ++frames;
    if (m_Pars.write_symbols != nullptr)
        m_Pars.write_symbols(m_Pars.write_context, m_Out.data(), static_cast<int>(m_Out.size()), nullptr);
    return pulled;
}

int StreamMod::Modulate(int stream, const unsigned char* input, int length)
{
    // Also true when no stream gates, which is why anyGate is tested separately below.
    auto ready = [this]() {
        for (const Stream& s : m_Streams)
            if (Gates(s) && s.held < Share(s, frames + 1) - Share(s, frames))
                return false;
        return true;
    };
    const bool anyGate = std::any_of(m_Streams.begin(), m_Streams.end(), [this](const Stream& s) { return Gates(s); });
    // This argument combination brings no input. It forces one frame if nothing gates, and
    // otherwise emits only frames that are already covered, at most 16. It returns the bytes
    // pulled from native streams.
    if (stream == -1 && input == nullptr && length == 0)
    {
        if (!anyGate)
            return EmitFrame();
        int pulled = 0;
        for (int f = 0; f < 16 && ready(); ++f)
            pulled += EmitFrame();
        return pulled;
    }
    if (stream < 0 || stream >= static_cast<int>(m_Streams.size()) || length < 0
        || (input == nullptr && length > 0))
        return -1;
    Stream& s = m_Streams[static_cast<size_t>(stream)];
    int accept = length;
    if (Gates(s))
    {
        // A gating stream may hold two frames' worth. If two frames need 666 bytes and 200 are
        // held, 466 of 1000 offered bytes are taken; the caller must offer the rest again.
        const long long room = Share(s, frames + 2) - Share(s, frames) - s.held;
        accept = static_cast<int>(std::max(0LL, std::min(static_cast<long long>(length), room)));
    }
    s.held += accept;
    taken += accept;
    // With gating streams, frames follow the bytes held. Without any, each call that brings bytes
    // makes one frame.
    if (anyGate)
        for (int f = 0; f < 16 && ready(); ++f)
            EmitFrame();
    else if (accept > 0)
        EmitFrame();
    return accept;
}

// The setting is only stored. Output 1 exists only for T2 with MISO simulation.
int StreamMod::SetSnr(int output, int on, float value)
{
    if (output < 0 || output >= m_SimOutputs)
        return -1;
    noiseOn[output] = on != 0;
    snr[output] = value;
    return 0;
}

int StreamMod::SetPaths(int output, const RvSimPath* newPaths, int count)
{
    // Between 1 and 32 paths are accepted, so a list cannot be emptied through this call. The
    // paths are copied.
    if (output < 0 || output >= m_SimOutputs || newPaths == nullptr || count < 1 || count > 32)
        return -1;
    paths[output].assign(newPaths, newPaths + count);
    return 0;
}

// An unknown or null name gives -1, which sets it apart from a known call that was never made, 0.
extern "C" long long dvbmd_call_count(const char* call)
{
    const int i = CallIndex(call);
    return i >= 0 ? Counts()[i].load() : -1;
}

extern "C" void dvbmd_reset_call_counts()
{
    for (int i = 0; i < kNumCalls; ++i)
        Counts()[i].store(0);
}
