// The kit's demodulators over the blind loop-back demodulation core
// (dvbmd_demod.h).
#include "DemodState.h"

#include <atomic>
#include <cmath>
#include <complex>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Runs the demodulators as one engine whose behaviour depends on the kind in the descriptor. A
// write converts the samples to 16-bit pairs and feeds the loop-back core, which hands good frames
// to OnPayload; from there data goes to the caller's callbacks, directly for single-stream
// standards and through open handles for the others. Injected test data, plots and signalling
// follow at the end of the same write. The get-info calls build their records from the counters
// left by the writes, with forced test values taking precedence. hookLock is not recursive, so it
// has to be released before a callback or a helper that takes it again.
#define DVBMD_DEMODULATOR(name, kind) \
    extern "C" const RvDemodulator name = {RV_DEMOD_PARAMS_SIZE, kind, #name}

// The extern in the macro matters: a const object at namespace scope would otherwise be local to
// this source file.
DVBMD_DEMODULATOR(atsc_demodulator, RV_DEMOD_ATSC);
DVBMD_DEMODULATOR(atsc3_demodulator, RV_DEMOD_ATSC3);
DVBMD_DEMODULATOR(dab_demodulator, RV_DEMOD_DAB);
DVBMD_DEMODULATOR(dvbc_demodulator, RV_DEMOD_DVBC);
DVBMD_DEMODULATOR(qamb_demodulator, RV_DEMOD_QAMB);
DVBMD_DEMODULATOR(dvbc2_demodulator, RV_DEMOD_DVBC2);
DVBMD_DEMODULATOR(dvbt2_demodulator, RV_DEMOD_DVBT2);
DVBMD_DEMODULATOR(dvbs_demodulator, RV_DEMOD_DVBS);
DVBMD_DEMODULATOR(dvbt_demodulator, RV_DEMOD_DVBT);
DVBMD_DEMODULATOR(isdbt_demodulator, RV_DEMOD_ISDBT);

using namespace dvbmd_demod;

namespace {

constexpr double Pi = 3.14159265358979323846;

// Copies the bytes out, because a cast pointer into the block could break alignment and aliasing
// rules. The caller has to keep offset plus the size of T within the block.
template <typename T>
T Field(const unsigned char* block, int offset)
{
    T v;
    std::memcpy(&v, block + offset, sizeof v);
    return v;
}

// Bitwise CRC-16, highest bit first, with polynomial 0x1021, start value 0xFFFF and an inverted
// result. DeliverFibs compares it with the two bytes that end a FIB.
uint16_t FibCrc(const unsigned char* data, int length)
{
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < length; ++i)
    {
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return static_cast<uint16_t>(~crc);
}

bool IsPlpStandard(int kind)
{
    return kind == RV_DEMOD_DVBT2 || kind == RV_DEMOD_DVBC2 || kind == RV_DEMOD_ATSC3;
}

bool IsSingleTs(int kind)
{
    return kind == RV_DEMOD_ATSC || kind == RV_DEMOD_DVBC || kind == RV_DEMOD_QAMB || kind == RV_DEMOD_DVBS;
}

} // namespace

namespace dvbmd_demod {

std::atomic<long long> g_ThreadViolations{0};

// A forced value wins. Otherwise the core must have found a frame length and at least one good
// frame must have arrived, so a new state starts unlocked.
bool Locked(RvDemodState& s)
{
    std::lock_guard<std::mutex> g(s.hookLock);
    if (s.forceLock >= 0)
        return s.forceLock == 1;
    return dvbmd_loop_demod_frame_samples(s.loop) > 0 && s.framesOk > 0;
}

// 1504 per frame times the frames per second. At 2,000,000 samples per second and 100,000 samples
// per frame that is 20 frames, hence 30,080. It is 0 until the core knows the frame length.
double OutputRate(RvDemodState& s)
{
    const int frame = dvbmd_loop_demod_frame_samples(s.loop);
    return frame > 0 ? 1504.0 * s.sampleRate / frame : 0.0;
}

// Calls back just when the rate differs from the one in reported, which the caller keeps per
// output. An unknown rate of 0 is held back.
void ReportRate(RvDemodState& s, long long id, double& reported)
{
    const double rate = OutputRate(s);
    if (rate > 0 && rate != reported && s.setTsRate != nullptr)
    {
        // Stored before the callback, so that it already counts as reported if the callback leads
        // back here.
        reported = rate;
        s.setTsRate(s.context, id, rate);
    }
}

void Deliver(RvDemodState& s, long long id, const unsigned char* data, int length)
{
    if (s.writeData != nullptr)
        s.writeData(s.context, id, data, length, 0, nullptr);
}

// Expects count blocks of 32 bytes: 30 of data, then the CRC with its high byte first. A block
// with a wrong CRC is dropped and takes no number.
void DeliverFibs(RvDemodState& s, const unsigned char* fibs, int count)
{
    for (int i = 0; i < count; ++i)
    {
        const unsigned char* fib = fibs + 32 * i;
        const uint16_t crc = static_cast<uint16_t>((fib[30] << 8) | fib[31]);
        if (FibCrc(fib, 30) != crc)
            continue;
        // Good FIBs are numbered in threes from 0: the eighth has n = 7 and is reported as group
        // 2, index 1. The count moves on even when there is no callback.
        const long long n = s.fibCount++;
        if (s.writeFib != nullptr)
            s.writeFib(s.context, fib, static_cast<int>(n / 3), static_cast<int>(n % 3));
    }
}

// Called by the core for a good frame, with the state as context. It updates the counters first
// and delivers afterwards, so a callback that asks for status sees this frame included.
void OnPayload(void* context, int path, unsigned, const unsigned char* data, int length)
{
    RvDemodState& s = *static_cast<RvDemodState*>(context);
    ++s.framesOk;
    {
        // The inner scope frees hookLock early; the PLP branch below locks it again, and the
        // callbacks may make get-info calls that need it.
        std::lock_guard<std::mutex> g(s.hookLock);
        s.corrBits += s.addCorrBits;
        s.vitErrors += s.addVitErrors;
        s.uncorrPackets += s.addUncorr;
    }
    const int kind = s.demod->kind;
    if (IsPlpStandard(kind))
    {
        // The first frame on a path creates its entry, which is how a PLP gets into the list that
        // PlpIds reports.
        PlpCounters& c = s.plps[path];
        ++c.frames;
        ++c.blocksSinceReset;
        std::lock_guard<std::mutex> g(s.hookLock);
        c.fec.blocks += 1;
        c.fec.iter_blocks += 1;
        // Each block counts as 10 iterations, so the average, minimum and maximum all come out as
        // 10.
        c.fec.iter_sum += 10;
        c.fec.iter_min = 10;
        c.fec.iter_max = 10;
        c.fec.ldpc_bits += 8LL * length;
        c.fec.ldpc_errors += s.addLdpcErrors;
        c.fec.bch_failed += s.addBchFailed;
        c.fec.bch_blocks += 1;
    }
    if (IsSingleTs(kind))
    {
        // Single-stream standards need no handle: their data goes out under id 0, and handles
        // opened on them receive nothing.
        ReportRate(s, 0, s.reportedSingleRate);
        Deliver(s, 0, data, length);
        return;
    }
    if (kind == RV_DEMOD_DAB)
        DeliverFibs(s, data, length / 32);
    for (auto& h : s.handles)
    {
        bool take = false;
        switch (h->kind)
        {
        // A PLP handle filters by path just for the standards that have PLPs; for the rest it
        // takes each frame. DAB sub-channel handles fall to the default, as their data comes from
        // InjectedData alone.
        case Handle::Plp: take = !IsPlpStandard(kind) || h->plp == path; break;
        case Handle::T2Mi: take = true; break;
        case Handle::DabEti: take = true; break;
        default: break;
        }
        if (!take)
            continue;
        ReportRate(s, h->id, h->reportedRate);
        ++h->frames;
        Deliver(s, h->id, data, length);
    }
}

void RunPlots(RvDemodState& s)
{
    if (s.plot == nullptr)
        return;
    for (auto& h : s.handles)
    {
        if (h->kind != Handle::Plot)
            continue;
        // Room for 256 points of two floats. The buffer lives on the stack, so the plot callback
        // must use or copy the points before it returns.
        float pts[512];
        RvPlotData pd{h->plotKind, 0, h->id, pts};
        if (h->plotKind == 5)
            pd.num_points = dvbmd_loop_demod_symbols(s.loop, pts, 256);
        else
        {
            // The other kind that can be opened, 4, is a single point holding the current MER.
            RvLoopStats st{};
            dvbmd_loop_demod_stats(s.loop, &st);
            pts[0] = static_cast<float>(st.mer_db);
            pd.num_points = 1;
        }
        if (pd.num_points > 0)
            s.plot(s.context, h->id, &pd);
    }
}

void InjectedData(RvDemodState& s)
{
    std::vector<std::vector<unsigned char>> fibs;
    std::vector<std::pair<int, std::vector<unsigned char>>> frames;
    {
        std::lock_guard<std::mutex> g(s.hookLock);
        // Swapping empties the queues in one short lock. The callbacks then run unlocked, and
        // whatever a test queues meanwhile waits for the next write.
        fibs.swap(s.fibs);
        frames.swap(s.subFrames);
    }
    // Injected FIBs take the normal path, so they need a correct CRC and use up FIB numbers.
    for (auto& f : fibs)
        DeliverFibs(s, f.data(), 1);
    // A frame goes to every sub-channel handle with its start address; with no such handle it is
    // discarded.
    for (auto& f : frames)
        for (auto& h : s.handles)
            if (h->kind == Handle::DabSub && h->dab.start_address == f.first)
            {
                ++h->frames;
                Deliver(s, h->id, f.second.data(), static_cast<int>(f.second.size()));
            }
}

// A forced MER is valid even when measurement is switched off. The measured one is valid if merOn
// is set and the core has had a good frame; the figure is returned either way.
float MerOf(RvDemodState& s, int& valid)
{
    std::lock_guard<std::mutex> g(s.hookLock);
    if (!std::isnan(s.mer))
    {
        valid = 1;
        return static_cast<float>(s.mer);
    }
    RvLoopStats st{};
    dvbmd_loop_demod_stats(s.loop, &st);
    valid = s.merOn && st.frames_ok > 0 ? 1 : 0;
    return static_cast<float>(st.mer_db);
}

float SnrOf(RvDemodState& s, int& valid)
{
    {
        // This scope must end before MerOf is called, since MerOf takes the same mutex and would
        // deadlock. With no forced SNR, the MER stands in for it.
        std::lock_guard<std::mutex> g(s.hookLock);
        if (!std::isnan(s.snr))
        {
            valid = 1;
            return static_cast<float>(s.snr);
        }
    }
    return MerOf(s, valid);
}

// A frame counts as 8 packets, and a bad frame makes all 8 uncorrectable: 10 good and 2 bad frames
// give 96 packets with 16 uncorrectable, plus those added by tests.
void FillRs(RvDemodState& s, RvRsCounters& rs)
{
    std::lock_guard<std::mutex> g(s.hookLock);
    rs.unsync_bytes = 0;
    rs.packets = 8 * (s.framesOk + s.framesBad);
    rs.uncorr_packets = 8 * s.framesBad + s.uncorrPackets;
    rs.corr_bits = s.corrBits;
    // Rounded up to whole bytes, so 9 corrected bits count as 2.
    rs.corr_bytes = (s.corrBits + 7) / 8;
}

void Offsets(RvDemodState& s, float& shift, float& sro)
{
    std::lock_guard<std::mutex> g(s.hookLock);
    shift = static_cast<float>(s.freqShift);
    sro = static_cast<float>(s.sampleRateOffset);
}

// The PLP identifiers reported: the test's list, else those seen.
std::vector<int> PlpIds(RvDemodState& s)
{
    // Once a test has set the list it replaces the measured one, even when empty. Both sources are
    // sorted and free of duplicates, so the identifiers come out ascending.
    std::lock_guard<std::mutex> g(s.hookLock);
    std::vector<int> ids;
    if (s.plpListSet)
        ids.assign(s.plpList.begin(), s.plpList.end());
    else
        for (auto& p : s.plps)
            ids.push_back(p.first);
    return ids;
}

// Includes the null check, so callers can pass their state unchecked.
bool Is(RvDemodState* s, int kind)
{
    return s != nullptr && s->demod->kind == kind;
}

} // namespace

extern "C" int dvbmd_demod_get_params_size(const RvDemodulator* demodulator)
{
    return demodulator == nullptr ? -1 : demodulator->params_size;
}

// Writes the defaults at the byte offsets that dvbmd_demod_init reads. The sample rate stays 0,
// which init refuses, so the caller has to fill it in.
extern "C" void dvbmd_demod_set_default_params(const RvDemodulator* demodulator, void* params)
{
    if (demodulator == nullptr || params == nullptr)
        return;
    auto* b = static_cast<unsigned char*>(params);
    std::memset(b, 0, RV_DEMOD_PARAMS_SIZE);
    const int threads = 1, mode = 1, mer = 1;
    const float rate = 0;
    std::memcpy(b + 0, &threads, 4);
    std::memcpy(b + 4, &rate, 4);
    std::memcpy(b + 8, &mode, 4);
    std::memcpy(b + 16, &mer, 4);
}

extern "C" RvDemodState* dvbmd_demod_init(const RvDemodulator* demodulator, void* params)
{
    if (demodulator == nullptr || params == nullptr)
        return nullptr;
    const auto* b = static_cast<const unsigned char*>(params);
    const int threads = Field<int>(b, 0);
    const float rate = Field<float>(b, 4);
    const int mode = Field<int>(b, 8);
    // Written as a negated comparison so that a NaN rate is refused too. Mode 10 selects IF input,
    // mode 1 takes the pairs as they are.
    if (threads < 1 || !(rate > 0) || (mode != 1 && mode != 10))
        return nullptr;
    std::unique_ptr<RvDemodState> s(new (std::nothrow) RvDemodState);
    if (!s)
        return nullptr;
    s->demod = demodulator;
    // The state keeps its own copy, from which dvbmd_demod_get_field answers later.
    std::memcpy(s->block, b, RV_DEMOD_PARAMS_SIZE);
    s->sampleRate = rate;
    s->ifMode = mode == 10;
    s->ifFreq = Field<float>(b, 12);
    s->merOn = Field<int>(b, 16) != 0;
    s->context = Field<void*>(b, 24);
    s->writeData = Field<RvDemodWriteData>(b, 32);
    s->setTsRate = Field<RvDemodSetTsRate>(b, 40);
    s->plot = Field<RvDemodPlot>(b, 48);
    if (demodulator->kind == RV_DEMOD_DAB)
        s->writeFib = Field<RvDemodWriteFib>(b, 56);
    // The core keeps the address of the state as its callback context, so the state must stay in
    // place until the core is ended.
    s->loop = dvbmd_loop_demod_init_blind(&OnPayload, s.get());
    if (s->loop == nullptr)
        return nullptr;
    s->signalling.reset(NewSignalling());
    if (!s->signalling)
    {
        // loop is a plain pointer that the state's destructor does not release, so it has to be
        // ended by hand here.
        dvbmd_loop_demod_end(s->loop);
        return nullptr;
    }
    // Ownership passes to the caller, who gives it back through dvbmd_demod_end.
    return s.release();
}

extern "C" int dvbmd_demod_write(RvDemodState* s, const unsigned char* samples, int length)
{
    if (s == nullptr || length < 0 || (samples == nullptr && length > 0))
        return -1;
    CallGuard guard(s);
    // Bypass swallows the input whole: no frames, callbacks or plots, and injected data stays
    // queued.
    if (s->bypass)
        return length;
    // Leftover bytes are not carried over: a length of 10 gives 2 samples and drops 2 bytes, yet
    // 10 is returned.
    const int n = length / 4;
    s->pairs.resize(2 * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
    {
        short iv, qv;
        // Copied bytewise because the sample buffer need not be aligned for short.
        std::memcpy(&iv, samples + 4 * i, 2);
        std::memcpy(&qv, samples + 4 * i + 2, 2);
        if (s->ifMode)
        {
            // NCO at -IF.
            const std::complex<double> z =
                std::complex<double>(iv, qv) * std::polar(1.0, -s->ncoPhase);
            // The phase advances by one sample of the IF: at a quarter of the sample rate it grows
            // by Pi/2 and is back at the start after 4 samples.
            s->ncoPhase += 2 * Pi * s->ifFreq / s->sampleRate;
            if (s->ncoPhase > 2 * Pi)
                s->ncoPhase -= 2 * Pi;
            iv = static_cast<short>(std::lround(std::max(-32768.0, std::min(32767.0, z.real()))));
            qv = static_cast<short>(std::lround(std::max(-32768.0, std::min(32767.0, z.imag()))));
        }
        s->pairs[2 * static_cast<size_t>(i)] = iv;
        s->pairs[2 * static_cast<size_t>(i) + 1] = qv;
    }
    RvLoopStats before{};
    dvbmd_loop_demod_stats(s->loop, &before);
    dvbmd_loop_demod_write(s->loop, s->pairs.data(), n);
    RvLoopStats after{};
    dvbmd_loop_demod_stats(s->loop, &after);
    // The core's counter is cumulative, so the difference over this write is added. Good frames
    // have no such step, because OnPayload counts them as they arrive.
    s->framesBad += after.frames_bad - before.frames_bad;
    InjectedData(*s);
    RunPlots(*s);
    SignallingOnWrite(*s);
    return length;
}

extern "C" void dvbmd_demod_end(RvDemodState* s)
{
    if (s == nullptr)
        return;
    // The core goes first, as it still holds the state as its context; deleting the state then
    // frees the handles and signalling.
    dvbmd_loop_demod_end(s->loop);
    delete s;
}

namespace {
// The vector holds pointers, so a handle keeps its address when the vector grows. That address is
// what the caller receives, while the state stays the owner.
Handle* AddHandle(RvDemodState* s, Handle::Kind kind, long long id)
{
    std::unique_ptr<Handle> h(new (std::nothrow) Handle);
    if (!h)
        return nullptr;
    h->kind = kind;
    h->id = id;
    s->handles.push_back(std::move(h));
    return s->handles.back().get();
}
} // namespace

extern "C" void* dvbmd_demod_plp_open(RvDemodState* s, long long id, int plp, int mode)
{
    if (s == nullptr || plp < 0 || plp > 255 || mode < 0 || mode > 5)
        return nullptr;
    CallGuard guard(s);
    // Modes are compared without their lowest bit, so 0/1, 2/3 and 4/5 form pairs. With PLP 7 open
    // in mode 2, mode 3 is refused and mode 4 is accepted.
    for (auto& h : s->handles)
        if (h->kind == Handle::Plp && h->plp == plp && (h->mode & ~1) == (mode & ~1))
            return nullptr;
    Handle* h = AddHandle(s, Handle::Plp, id);
    if (h != nullptr)
    {
        h->plp = plp;
        h->mode = mode;
    }
    return h;
}

extern "C" void* dvbt2_demod_t2mi_open(RvDemodState* s, long long id, const RvT2MiOpenPars* pars)
{
    // The PID is checked for range but not stored; a T2-MI handle receives every path.
    if (!Is(s, RV_DEMOD_DVBT2) || pars == nullptr || pars->pid < 0 || pars->pid > 0x1FFE)
        return nullptr;
    CallGuard guard(s);
    return AddHandle(s, Handle::T2Mi, id);
}

extern "C" void* dab_demod_plp_open(RvDemodState* s, long long id, const RvDabSubchPars* pars)
{
    if (!Is(s, RV_DEMOD_DAB) || pars == nullptr || pars->start_address < 0 || pars->start_address > 863)
        return nullptr;
    CallGuard guard(s);
    Handle* h = AddHandle(s, Handle::DabSub, id);
    // A copy, so the caller's record may go away. Its start address later selects the injected
    // frames and its bit rate scales the Viterbi count.
    if (h != nullptr)
        h->dab = *pars;
    return h;
}

extern "C" void* dab_demod_eti_open(RvDemodState* s, long long id)
{
    if (!Is(s, RV_DEMOD_DAB))
        return nullptr;
    CallGuard guard(s);
    return AddHandle(s, Handle::DabEti, id);
}

namespace {
// Finds the handle by address alone, whatever its kind, which is why plots can close through the
// same call. Null or an unknown pointer changes nothing.
void CloseHandle(RvDemodState* s, void* handle)
{
    for (auto it = s->handles.begin(); it != s->handles.end(); ++it)
        if (it->get() == handle)
        {
            s->handles.erase(it);
            // Erasing invalidates the iterator, so the loop must not go on.
            return;
        }
}
} // namespace

extern "C" void dvbmd_demod_plp_close(RvDemodState* s, void* handle)
{
    if (s == nullptr)
        return;
    CallGuard guard(s);
    CloseHandle(s, handle);
}

extern "C" void* dvbmd_demod_plot_open(RvDemodState* s, const RvPlotParameters* pars, int enable)
{
    if (s == nullptr || pars == nullptr || enable == 0 || (pars->kind != 4 && pars->kind != 5))
        return nullptr;
    CallGuard guard(s);
    Handle* h = AddHandle(s, Handle::Plot, pars->id);
    if (h != nullptr)
        h->plotKind = pars->kind;
    return h;
}

extern "C" void dvbmd_demod_plot_close(RvDemodState* s, void* handle)
{
    dvbmd_demod_plp_close(s, handle);
}

extern "C" int dab_demod_tii_set(RvDemodState* s, int enable, int, float threshold)
{
    if (!Is(s, RV_DEMOD_DAB))
        return -1;
    CallGuard guard(s);
    s->tiiEnable = enable;
    s->tiiThreshold = threshold;
    return 0;
}

// ---- Status ----------------------------------------------------------------------

namespace {
// The frame of one get-info call: checks the state's standard, keeps one
// thread in the kit, starts from a zeroed record with the lock flag.
template <typename Info, typename Fill>
int GetInfo(RvDemodState* s, int kind, Info* info, Fill fill)
{
    // On a wrong standard or a null record the call fails before anything is written.
    if (!Is(s, kind) || info == nullptr)
        return -1;
    CallGuard guard(s);
    *info = Info{};
    // Locked has released hookLock by the time fill runs, so the fill helpers can take it
    // themselves.
    fill(*info, Locked(*s) ? 1 : 0);
    return 0;
}

// Viterbi counters: every frame counts its 1,515 bytes.
void FillVit(RvDemodState& s, long long& bits, long long& errors)
{
    std::lock_guard<std::mutex> g(s.hookLock);
    bits = 8LL * 1515 * (s.framesOk + s.framesBad);
    errors = s.vitErrors;
}

// The hierarchical layers; the first validLayers carry the signal.
template <size_t N>
void FillLayers(RvDemodState& s, RvLayerStats (&layers)[N], size_t validLayers, int lock)
{
    // Layers beyond validLayers are marked invalid but get the same counters, since the counts are
    // kept for the whole signal and not per layer.
    for (size_t k = 0; k < N; ++k)
    {
        RvLayerStats& l = layers[k];
        l.valid = k < validLayers ? lock : 0;
        l.rs_lock = l.valid;
        FillRs(s, l.rs);
        FillVit(s, l.vit_bits, l.vit_errors);
    }
}

template <typename T>
void CommonInfo(RvDemodState* s, T* info)
{
    info->mer = MerOf(*s, info->mer_valid);
    Offsets(*s, info->freq_shift, info->sample_rate_offset);
}

// QAM annex A/C and ATSC share one record.
int QamAcInfo(RvDemodState* s, int kind, RvQamACDemodInfo* info)
{
    return GetInfo(s, kind, info, [s](RvQamACDemodInfo& i, int lock) {
        i.lock = lock;
        FillRs(*s, i.rs);
        CommonInfo(s, &i);
    });
}
} // namespace

extern "C" int dvbs_demod_get_info(RvDemodState* s, RvDvbSDemodInfo* info)
{
    return GetInfo(s, RV_DEMOD_DVBS, info, [s](RvDvbSDemodInfo& i, int lock) {
        i.lock = lock;
        FillRs(*s, i.rs);
        FillVit(*s, i.vit_bits, i.vit_errors);
    });
}

extern "C" int dvbc_demod_get_info(RvDemodState* s, RvQamACDemodInfo* info)
{
    return QamAcInfo(s, RV_DEMOD_DVBC, info);
}

extern "C" int atsc_demod_get_info(RvDemodState* s, RvAtscDemodInfo* info)
{
    return QamAcInfo(s, RV_DEMOD_ATSC, info);
}

extern "C" int qamb_demod_get_info(RvDemodState* s, RvQamBDemodInfo* info)
{
    return GetInfo(s, RV_DEMOD_QAMB, info, [s](RvQamBDemodInfo& i, int lock) {
        i.lock = lock;
        CommonInfo(s, &i);
        // Goes through a temporary record because this standard names the counters differently;
        // code words and packets get the same figures.
        RvRsCounters rs{};
        FillRs(*s, rs);
        i.code_words = rs.packets;
        i.uncorr_code_words = rs.uncorr_packets;
        i.corr_bits = rs.corr_bits;
        i.corr_bytes = rs.corr_bytes;
        i.packets = rs.packets;
        i.packet_errors = rs.uncorr_packets;
        // Reads the caller's parameter block at offset 64: zero there is reported as 1, any other
        // value as 0.
        i.interleaver_mode = static_cast<unsigned char>(dvbmd_demod_get_field(s, 64) == 0 ? 1 : 0);
    });
}

extern "C" int dvbt_demod_get_info(RvDemodState* s, RvDvbTDemodInfo* info)
{
    return GetInfo(s, RV_DEMOD_DVBT, info, [s](RvDvbTDemodInfo& i, int lock) {
        i.lock = lock;
        // The frame's symbol size tells the constellation; the loop-back
        // frame carries no code rate, guard or mode: those are the most
        // common ones.
        SignallingFillTps(*s, i);
        i.snr = SnrOf(*s, i.snr_valid);
        CommonInfo(s, &i);
        FillLayers(*s, i.layers, 2, lock);
    });
}

extern "C" int isdbt_demod_get_info(RvDemodState* s, RvIsdbtDemodInfo* info)
{
    return GetInfo(s, RV_DEMOD_ISDBT, info, [s](RvIsdbtDemodInfo& i, int lock) {
        i.lock = lock;
        i.snr = SnrOf(*s, i.snr_valid);
        CommonInfo(s, &i);
        FillLayers(*s, i.layers, 1, lock);
    });
}

extern "C" int dab_demod_get_info(RvDemodState* s, RvDabDemodInfo* info)
{
    return GetInfo(s, RV_DEMOD_DAB, info, [s](RvDabDemodInfo& i, int lock) {
        i.lock = lock;
        i.mode = 1;
        i.snr = SnrOf(*s, i.snr_valid);
        i.mer = MerOf(*s, i.mer_valid);
        float sro;
        // The DAB record receives just the frequency shift, so the sample rate offset ends in a
        // local.
        Offsets(*s, i.freq_shift, sro);
        FillVit(*s, i.vit_bits, i.vit_errors);
    });
}

namespace {
// Builds the array of PLP records for a get-info call. It comes from dvbmd_mallocz, so whoever
// receives the info record has to release it with dvbmd_free. Null always goes with a count of 0,
// which lets callers loop over the count without testing the pointer.
template <typename P>
P* PlpArray(RvDemodState* s, int& count)
{
    const std::vector<int> ids = PlpIds(*s);
    count = static_cast<int>(ids.size());
    if (ids.empty())
        return nullptr;
    auto* a = static_cast<P*>(dvbmd_mallocz(sizeof(P) * ids.size()));
    if (a == nullptr)
    {
        count = 0;
        return nullptr;
    }
    int merValid = 0;
    const float mer = MerOf(*s, merValid);
    for (size_t i = 0; i < ids.size(); ++i)
    {
        a[i].plp_id = ids[i];
        a[i].mer_valid = merValid;
        a[i].mer = mer;
        auto it = s->plps.find(ids[i]);
        // A PLP from the test's list may never have carried a frame; its counters then stay zero
        // from the allocation.
        if (it != s->plps.end())
            a[i].fec = it->second.fec;
    }
    return a;
}
} // namespace

namespace {
// Signal figures and counters shared by the PLP standards' records.
template <typename Info>
void PlpStandardInfo(RvDemodState* s, Info* info, long long& errors)
{
    info->snr = SnrOf(*s, info->snr_valid);
    Offsets(*s, info->freq_shift, info->sample_rate_offset);
    // Locked just now because SnrOf and Offsets take the same mutex. The error count goes out by
    // reference, as each standard's record has its own name for it.
    std::lock_guard<std::mutex> g(s->hookLock);
    info->resyncs = s->resyncs;
    errors = s->l1Errors;
}
} // namespace

extern "C" int dvbt2_demod_get_info(RvDemodState* s, RvDvbT2DemodInfo* info)
{
    return GetInfo(s, RV_DEMOD_DVBT2, info, [s](RvDvbT2DemodInfo& i, int lock) {
        i.p1_lock = i.l1pre_lock = i.l1post_lock = lock;
        PlpStandardInfo(s, &i, i.l1pre_errors);
        i.l1post_errors = i.l1pre_errors;
        i.plps = PlpArray<RvDvbT2DemodPlpInfo>(s, i.num_plps);
        for (int k = 0; k < i.num_plps; ++k)
        {
            auto it = s->plps.find(i.plps[k].plp_id);
            const int blocks = it == s->plps.end() ? 0 : static_cast<int>(it->second.blocksSinceReset);
            // One count serves as current, minimum and maximum; flag 16 of the reset call sets it
            // back to 0.
            i.plps[k].blocks_cur = i.plps[k].blocks_min = i.plps[k].blocks_max = blocks;
            SignallingFillPlp(*s, i.plps[k]);
        }
    });
}

extern "C" int dvbc2_demod_get_info(RvDemodState* s, RvDvbC2DemodInfo* info)
{
    return GetInfo(s, RV_DEMOD_DVBC2, info, [s](RvDvbC2DemodInfo& i, int lock) {
        i.lock = lock;
        PlpStandardInfo(s, &i, i.l1hdr_errors);
        i.l1p2_errors = i.l1hdr_errors;
        i.plps = PlpArray<RvDvbC2DemodPlpInfo>(s, i.num_plps);
        for (int k = 0; k < i.num_plps; ++k)
            SignallingFillPlp(*s, i.plps[k]);
    });
}

extern "C" int atsc3_demod_get_info(RvDemodState* s, RvAtsc3DemodInfo* info)
{
    return GetInfo(s, RV_DEMOD_ATSC3, info, [s](RvAtsc3DemodInfo& i, int lock) {
        i.lock = lock;
        PlpStandardInfo(s, &i, i.l1b_errors);
        i.l1d_errors = i.l1b_errors;
        i.plps = PlpArray<RvAtsc3DemodPlpInfo>(s, i.num_plps);
    });
}

namespace {
// The flags are bits: 4 clears the FEC statistics, 16 the block count, and 20 both. Other bits are
// ignored with success, but a PLP that has had no frame gives -1, even if a test has listed it.
int ResetPlp(RvDemodState* s, int flags, int plp)
{
    CallGuard guard(s);
    auto it = s->plps.find(plp);
    if (it == s->plps.end())
        return -1;
    if ((flags & 4) != 0)
        it->second.fec = RvFecStats{};
    if ((flags & 16) != 0)
        it->second.blocksSinceReset = 0;
    return 0;
}
} // namespace

extern "C" int dvbt2_demod_reset_info(RvDemodState* s, int flags, int plp)
{
    return Is(s, RV_DEMOD_DVBT2) ? ResetPlp(s, flags, plp) : -1;
}

extern "C" int dvbc2_demod_reset_info(RvDemodState* s, int flags, int plp)
{
    return Is(s, RV_DEMOD_DVBC2) ? ResetPlp(s, flags, plp) : -1;
}

extern "C" int atsc3_demod_reset_info(RvDemodState* s, int flags, int plp)
{
    return Is(s, RV_DEMOD_ATSC3) ? ResetPlp(s, flags, plp) : -1;
}

extern "C" int dab_demod_plp_get_info(RvDemodState* s, void* handle, RvDabSubchInfo* info)
{
    if (!Is(s, RV_DEMOD_DAB) || info == nullptr)
        return -1;
    CallGuard guard(s);
    for (auto& h : s->handles)
        if (h.get() == handle && h->kind == Handle::DabSub)
        {
            *info = RvDabSubchInfo{};
            // Becomes valid with the first frame delivered to this handle, independent of the lock
            // of the signal.
            info->valid = h->frames > 0 ? 1 : 0;
            info->rs_lock = info->valid;
            // The 8s cancel out, leaving 24 times the bit rate per frame: a bit rate of 128 and 10
            // frames give 30,720.
            info->vit_bits = 8LL * 24 * h->dab.bit_rate * h->frames / 8;
            info->rs.packets = h->frames;
            return 0;
        }
    return -1;
}

extern "C" int dvbmd_demod_get_field(RvDemodState* s, int offset)
{
    // The upper limit leaves room for a 4-byte read. A bad offset gives 0, which the caller cannot
    // tell from a stored 0.
    if (s == nullptr || offset < 0 || offset > RV_DEMOD_PARAMS_SIZE - 4)
        return 0;
    return Field<int>(s->block, offset);
}

// ---- Test hooks --------------------------------------------------------------------

extern "C" int dvbmd_demod_test_set(RvDemodState* s, const char* name, double value)
{
    if (s == nullptr || name == nullptr)
        return -1;
    // No CallGuard here, so a test thread can set values during a write without being counted as a
    // violation.
    std::lock_guard<std::mutex> g(s->hookLock);
    const std::string n(name);
    const long long v = static_cast<long long>(value);
    if (n == "lock")
        s->forceLock = static_cast<int>(v);
    else if (n == "mer")
        s->mer = value;
    else if (n == "snr")
        s->snr = value;
    else if (n == "freq_shift")
        s->freqShift = value;
    else if (n == "sample_rate_offset")
        s->sampleRateOffset = value;
    else if (n == "plp_add")
    {
        // The first use switches from the PLPs seen to a list that starts empty, so just the added
        // ones are reported. None of the names switches back.
        s->plpListSet = true;
        s->plpList.insert(static_cast<int>(v));
    }
    else if (n == "plp_remove")
    {
        s->plpListSet = true;
        s->plpList.erase(static_cast<int>(v));
    }
    else if (n == "plp_clear")
    {
        s->plpListSet = true;
        s->plpList.clear();
    }
    else if (n == "corr_bits")
        s->addCorrBits = v;
    else if (n == "vit_errors")
        s->addVitErrors = v;
    else if (n == "ldpc_errors")
        s->addLdpcErrors = v;
    else if (n == "bch_failed")
        s->addBchFailed = v;
    else if (n == "uncorr_packets")
        s->addUncorr = v;
    else if (n == "bypass")
        s->bypass = v != 0;
    else if (n == "resyncs")
        s->resyncs = v;
    else if (n == "l1_errors")
        s->l1Errors = v;
    else
        return -1;
    return 0;
}

extern "C" int dab_demod_test_inject_fib(RvDemodState* s, const unsigned char* fib)
{
    if (!Is(s, RV_DEMOD_DAB) || fib == nullptr)
        return -1;
    std::lock_guard<std::mutex> g(s->hookLock);
    // Copies 32 bytes, CRC included; they are delivered by the next write that is not bypassed.
    s->fibs.emplace_back(fib, fib + 32);
    return 0;
}

extern "C" int dab_demod_test_inject_subch(RvDemodState* s, int startAddress, const unsigned char* data, int length)
{
    if (!Is(s, RV_DEMOD_DAB) || data == nullptr || length <= 0)
        return -1;
    std::lock_guard<std::mutex> g(s->hookLock);
    s->subFrames.emplace_back(startAddress, std::vector<unsigned char>(data, data + length));
    return 0;
}

extern "C" long long dvbmd_demod_thread_violations(void)
{
    // One total for all states, never reset here.
    return g_ThreadViolations.load();
}
