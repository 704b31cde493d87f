// Demodulation of the loop-back waveform (dvbmd.h).
#include "LoopWaveform.h"
#include "dvbmd_demod.h"

#include <cmath>
#include <complex>
#include <new>
#include <vector>

using namespace dvbmd;

// Recovers payload frames from raw I/Q samples. Samples pile up in buf; Run first finds a preamble
// through Acquire or, while the frame length is unknown, AcquireBlind, then decodes one frame
// after another and erases what it has used. The positions next, scanPos and peaks are indices
// into buf, so code that erases its front must shift or reset them. The object belongs to the
// caller from either init function until dvbmd_loop_demod_end.
struct RvLoopDemod
{
    LoopWaveform wf;
    RvLoopPayload callback = nullptr;
    void* context = nullptr;
    std::vector<std::complex<float>> buf;   // samples not yet consumed
    bool locked = false;
    long long next = 0;                     // expected preamble start in buf
    long long ok = 0;
    long long bad = 0;
    double sigPower = 0;
    double errPower = 0;
    // Blind: the frame length is measured from the preamble spacing.
    bool blind = false;
    // Kept between writes so that the blind search resumes where the samples ran out instead of
    // starting again.
    size_t scanPos = 0;
    std::vector<size_t> peaks;
    // Equalised data symbols of the last frame (constellation), scaled so
    // that the grid step is 2.
    std::vector<std::complex<float>> symbols;
};

namespace
{
// Correlation of the preamble at pos: the channel estimate and how well the
// samples fit it (1 = exactly a scaled preamble).
std::complex<float> Correlate(const std::vector<std::complex<float>>& b, size_t pos, double& quality)
{
    std::complex<double> acc = 0;
    double energy = 0;
    const std::vector<int>& pre = LoopPreamble();
    for (size_t i = 0; i < pre.size(); ++i)
    {
        const std::complex<double> r = b[pos + i];
        // A preamble sample is sign * 8192 * (1 + j), so multiplying by sign * (1 - j) turns each
        // term into 2 * 8192 * h and the 64 terms add in phase.
        acc += r * static_cast<double>(pre[i]) * std::complex<double>(1, -1);
        energy += std::norm(r);
    }
    const double refEnergy = 2.0 * static_cast<double>(pre.size()) * LOOP_PREAMBLE_LEVEL * LOOP_PREAMBLE_LEVEL;
    const std::complex<double> h = acc * static_cast<double>(LOOP_PREAMBLE_LEVEL) / refEnergy;
    // The gain cancels out, so one threshold serves strong and weak signals alike; silence gives 0
    // instead of a division by zero.
    quality = energy > 0 ? std::norm(acc) / (energy * 2.0 * static_cast<double>(pre.size())) : 0;
    return std::complex<float>(static_cast<float>(h.real()), static_cast<float>(h.imag()));
}

// Tests one frame length plus two start positions, enough to meet a preamble because frames last
// minFrameSamples or one sample more. False asks for more samples; true means that a lock was set
// or samples were dropped, and Run goes round again.
bool Acquire(RvLoopDemod& d)
{
    const size_t span = static_cast<size_t>(d.wf.minFrameSamples) + 2;
    if (d.buf.size() < span + LOOP_PREAMBLE)
        return false;
    double best = 0;
    size_t bestPos = 0;
    for (size_t pos = 0; pos < span; ++pos)
    {
        double q;
        Correlate(d.buf, pos, q);
        if (q > best)
        {
            best = q;
            bestPos = pos;
        }
    }
    // Without a match the tested positions are dropped, but the samples behind them stay, so a
    // preamble that starts there is still found whole.
    if (best > 0.5)
    {
        d.locked = true;
        d.next = static_cast<long long>(bestPos);
    }
    else
        d.buf.erase(d.buf.begin(), d.buf.begin() + static_cast<long>(span));
    return true;
}

// Data symbols kept for the constellation display; even at 12 bits per symbol a frame has 1010, so
// each decoded frame fills them all.
constexpr int kSymbolTap = 256;

// Longest frame a blind demodulator looks for, in samples.
constexpr size_t kBlindMaxFrame = size_t(1) << 22;

// Finds three preambles in a row; their spacing gives the frame length.
bool AcquireBlind(RvLoopDemod& d)
{
    // The shortest frame: 1515 bytes are 12120 bits, or 1010 symbols of 12 bits, and the 64
    // preamble samples make it 1074. Skipping this far after a peak passes over data that could
    // mimic a preamble and keeps each spacing long enough for SetupFromFrame.
    const size_t minGap = LOOP_PREAMBLE + (8 * (LOOP_HEADER + LOOP_PAYLOAD + 4) + 11) / 12;
    // The two spare samples let the refinement below test scanPos + 1 and scanPos + 2 without
    // reading past the buffer.
    while (d.scanPos + LOOP_PREAMBLE + 2 <= d.buf.size())
    {
        double q;
        Correlate(d.buf, d.scanPos, q);
        if (q > 0.5)
        {
            size_t best = d.scanPos;
            double bestQ = q;
            // The threshold can be crossed slightly before the true start, so the best of three
            // neighbours counts as the peak.
            for (size_t pos = d.scanPos + 1; pos < d.scanPos + 3; ++pos)
            {
                double q2;
                Correlate(d.buf, pos, q2);
                if (q2 > bestQ)
                {
                    bestQ = q2;
                    best = pos;
                }
            }
            d.peaks.push_back(best);
            d.scanPos = best + minGap;
            if (d.peaks.size() == 3)
            {
                const size_t a = d.peaks[1] - d.peaks[0];
                const size_t b = d.peaks[2] - d.peaks[1];
                const size_t lo = a < b ? a : b;
                const size_t hi = a < b ? b : a;
                // The modulator rounds frame starts down to whole samples, so true spacings can
                // differ by one, such as 1718 and 1719. A larger difference means that a peak was
                // false or missed.
                if (hi - lo <= 1 && d.wf.SetupFromFrame(static_cast<int>(lo)))
                {
                    d.locked = true;
                    d.next = static_cast<long long>(d.peaks[0]);
                    d.peaks.clear();
                    d.scanPos = 0;
                    return true;
                }
                // Only the oldest peak goes, so the other two can still form a run with the next
                // one found.
                d.peaks.erase(d.peaks.begin());
            }
            continue;
        }
        ++d.scanPos;
        // Giving up old peaks also bounds the buffer, since samples are kept from the first
        // remembered peak on.
        if (!d.peaks.empty() && d.scanPos - d.peaks.back() > kBlindMaxFrame)
            d.peaks.clear();
    }
    // Keep only what a later preamble search still needs.
    const size_t keep = d.peaks.empty() ? d.scanPos : d.peaks.front();
    if (keep > 0)
    {
        d.buf.erase(d.buf.begin(), d.buf.begin() + static_cast<long>(keep));
        d.scanPos -= keep;
        for (size_t& p : d.peaks)
            p -= keep;
    }
    return false;
}

// Decodes the frame whose preamble starts at pos.
void DecodeFrame(RvLoopDemod& d, size_t pos, std::complex<float> h)
{
    const LoopWaveform& w = d.wf;
    const int half = w.bitsPerSymbol / 2;
    const size_t nBytes = LOOP_HEADER + LOOP_PAYLOAD + 4;
    std::vector<uint8_t> bytes(nBytes, 0);
    size_t bit = 0;
    // Packs n bits, highest first, mirroring take in EmitFrame. The bytes start at zero, so only
    // ones are written, and padding bits beyond the last byte are ignored.
    auto put = [&](int v, int n) {
        for (int i = n - 1; i >= 0; --i, ++bit)
            if (bit < nBytes * 8 && ((v >> i) & 1) != 0)
                bytes[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
    };
    const std::complex<float> inv = std::abs(h) > 0 ? 1.0f / h : 0;
    d.symbols.resize(kSymbolTap);
    for (int sym = 0; sym < w.DataSymbols(); ++sym)
    {
        const std::complex<float> z = d.buf[pos + LOOP_PREAMBLE + static_cast<size_t>(sym)] * inv;
        if (sym < kSymbolTap)
            d.symbols[static_cast<size_t>(sym)] = z / static_cast<float>(w.unit);
        const int iIdx = w.Index(z.real());
        const int qIdx = w.Index(z.imag());
        const std::complex<float> ideal(static_cast<float>(w.Level(iIdx)), static_cast<float>(w.Level(qIdx)));
        // The error is taken against the nearest grid point and before the CRC test, so frames
        // later counted as bad contribute as well.
        d.sigPower += std::norm(ideal);
        d.errPower += std::norm(z - ideal);
        put(GrayEncode(iIdx), half);
        put(GrayEncode(qIdx), half);
    }
    const uint32_t crc = LoopCrc32(bytes.data(), LOOP_HEADER + LOOP_PAYLOAD);
    const uint32_t got = (static_cast<uint32_t>(bytes[nBytes - 4]) << 24) | (bytes[nBytes - 3] << 16)
                         | (bytes[nBytes - 2] << 8) | bytes[nBytes - 1];
    // The length is stored low byte first, unlike the CRC: 1504 arrives as 0xE0, 0x05.
    const int length = bytes[5] | (bytes[6] << 8);
    if (crc != got || length != LOOP_PAYLOAD)
    {
        ++d.bad;
        return;
    }
    ++d.ok;
    const unsigned seq = bytes[1] | (bytes[2] << 8) | (bytes[3] << 16) | (static_cast<unsigned>(bytes[4]) << 24);
    // The payload pointer refers to the local buffer, so the callback must copy what it wants to
    // keep.
    if (d.callback != nullptr)
        d.callback(d.context, bytes[0], seq, &bytes[LOOP_HEADER], LOOP_PAYLOAD);
}

// Works until the buffer is too short for the next step. A blind instance measures the frame
// length once; after a later loss of lock it searches with Acquire like the others.
void Run(RvLoopDemod& d)
{
    for (;;)
    {
        const size_t frame = static_cast<size_t>(d.wf.minFrameSamples);
        if (!d.locked)
        {
            if (d.blind && d.wf.minFrameSamples == 0)
            {
                if (!AcquireBlind(d))
                    return;
                continue;
            }
            if (!Acquire(d))
                return;
            continue;
        }
        // The next preamble lies at next or one sample later; look two
        // samples either side.
        const long long from = d.next - 2 < 0 ? 0 : d.next - 2;
        // Covers a whole frame from the last of the five candidate positions, so DecodeFrame can't
        // run off the end.
        const size_t need = static_cast<size_t>(from) + 5 + frame + 2;
        if (d.buf.size() < need)
            return;
        double best = 0;
        size_t bestPos = static_cast<size_t>(from);
        std::complex<float> bestH = 0;
        for (size_t pos = static_cast<size_t>(from); pos < static_cast<size_t>(from) + 5; ++pos)
        {
            double q;
            std::complex<float> h = Correlate(d.buf, pos, q);
            if (q > best)
            {
                best = q;
                bestPos = pos;
                bestH = h;
            }
        }
        // Lower than the 0.5 needed to lock, so a weak preamble doesn't drop the lock at once, and
        // a position Acquire has just accepted passes here too.
        if (best < 0.3)
        {
            d.locked = false;
            d.buf.erase(d.buf.begin(), d.buf.begin() + from);
            continue;
        }
        DecodeFrame(d, bestPos, bestH);
        // The minimum length is removed; when the frame was one sample longer, the next preamble
        // starts at 1 instead of 0, within the search range.
        d.buf.erase(d.buf.begin(), d.buf.begin() + static_cast<long>(bestPos + frame));
        d.next = 0;
    }
}
} // namespace

// For a multi-carrier block this follows path 0. The waveform comes from pars; modulator itself is
// only checked for null.
extern "C" RvLoopDemod* dvbmd_loop_demod_init(const RvModulator* modulator, const RvModulatorPars* pars,
                                              RvLoopPayload callback, void* context)
{
    const RvModulator* m = nullptr;
    void* params = nullptr;
    if (modulator == nullptr || !LoopPathPars(pars, 0, m, params))
        return nullptr;
    RvLoopDemod* d = new (std::nothrow) RvLoopDemod;
    if (d == nullptr)
        return nullptr;
    if (!d->wf.Setup(m, params))
    {
        delete d;
        return nullptr;
    }
    d->callback = callback;
    d->context = context;
    return d;
}

extern "C" int dvbmd_loop_demod_write(RvLoopDemod* d, const short* iq, int pairs)
{
    if (d == nullptr || pairs < 0 || (iq == nullptr && pairs > 0))
        return -1;
    // In pieces, so that the buffer stays about a frame long.
    const int piece = 16384;
    for (int at = 0; at < pairs; at += piece)
    {
        const int n = pairs - at < piece ? pairs - at : piece;
        for (int i = at; i < at + n; ++i)
            d->buf.emplace_back(static_cast<float>(iq[2 * i]), static_cast<float>(iq[2 * i + 1]));
        Run(*d);
    }
    return 0;
}

extern "C" void dvbmd_loop_demod_stats(RvLoopDemod* d, RvLoopStats* stats)
{
    if (d == nullptr || stats == nullptr)
        return;
    stats->frames_ok = d->ok;
    stats->frames_bad = d->bad;
    // 100 dB stands for "no error measured", which is also the answer before the first frame.
    stats->mer_db = d->errPower > 0 ? 10.0 * std::log10(d->sigPower / d->errPower) : 100.0;
}

extern "C" void dvbmd_loop_demod_end(RvLoopDemod* d)
{
    delete d;
}

extern "C" RvLoopDemod* dvbmd_loop_demod_init_blind(RvLoopPayload callback, void* context)
{
    RvLoopDemod* d = new (std::nothrow) RvLoopDemod;
    if (d == nullptr)
        return nullptr;
    d->blind = true;
    d->callback = callback;
    d->context = context;
    return d;
}

// Falls back to 0 whenever the lock is lost, so a blind caller can poll it to learn when the
// length is known.
extern "C" int dvbmd_loop_demod_frame_samples(RvLoopDemod* d)
{
    return d == nullptr || !d->locked ? 0 : d->wf.minFrameSamples;
}

extern "C" int dvbmd_loop_demod_bits_per_symbol(RvLoopDemod* d)
{
    return d == nullptr || !d->locked ? 0 : d->wf.bitsPerSymbol;
}

// Writes up to max points as I/Q pairs, so out needs room for 2 * max floats; returns the points
// written.
extern "C" int dvbmd_loop_demod_symbols(RvLoopDemod* d, float* out, int max)
{
    if (d == nullptr || out == nullptr || max <= 0)
        return 0;
    const int n = static_cast<int>(d->symbols.size()) < max ? static_cast<int>(d->symbols.size()) : max;
    for (int i = 0; i < n; ++i)
    {
        out[2 * i] = d->symbols[static_cast<size_t>(i)].real();
        out[2 * i + 1] = d->symbols[static_cast<size_t>(i)].imag();
    }
    return n;
}
