// Sustained throughput of the host demodulation's sample ring (read
// callback -> 16 MiB ring -> 1 MiB blocks into the kit) in MB/s, with the
// kit bypassed and with the kit's demodulator on a DVB-T waveform, against
// the byte rates of DVB-T2 at 8 MHz (36.6 MB/s) and of 160 MS/s (640 MB/s).
#include "SoftModem/SoftDemodulation.h"

#include <dvbmd_demod.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
// Runs a complete SoftDemodulation engine against an in-memory source and times how fast it takes
// samples. Run prepares the source bytes, either zeros or a DVB-T waveform modulated here, then
// starts reception and polls the sample count until a byte target is reached. The engine pulls its
// input through Loop::Read while the benchmark thread only sleeps and watches. Demodulated output
// goes to Drop, which discards it.
constexpr double kDvbtRate = 64e6 / 7;

// Endless sample source that repeats one buffer. The buffer must not be empty, since the position
// wraps modulo its size.
struct Loop
{
    std::vector<unsigned char> bytes;
    size_t at = 0;
    static void Read(void* ctx, unsigned char* buf, int max, int& written)
    {
        Loop& l = *static_cast<Loop*>(ctx);
        int done = 0;
        while (done < max)
        {
            // Copies up to the buffer's end, then carries on from its start. With 1,048,576 bytes,
            // at = 1,048,476 and max = 300, the first pass copies 100 and the second 200, leaving
            // at = 200.
            const size_t n = std::min(static_cast<size_t>(max - done), l.bytes.size() - l.at);
            std::memcpy(buf + done, &l.bytes[l.at], n);
            done += static_cast<int>(n);
            l.at = (l.at + n) % l.bytes.size();
        }
        // The request is met in full on each call, so the source never reports a short read.
        written = max;
    }
};

void Drop(void*, KyStreamSelPars&, const unsigned char*, int, KyFractionInt64) {}

std::vector<unsigned char> DvbtWaveform()
{
    alignas(8) unsigned char area[RV_PARAMS_MAX_SIZE] = {};
    dvbmd_set_default_params(&dvbt_modulator, area);
    auto* p = reinterpret_cast<RvDvbtPars*>(area);
    p->c.input_format = RV_IN_TS188;
    p->mode = 1;
    p->constellation = 2;
    p->rate_hp = 1;
    p->bandwidth = 8;
    std::vector<unsigned char> out;
    RvModulatorPars pars{};
    pars.modulator = &dvbt_modulator;
    pars.params = area;
    // A lambda without captures converts to the plain function pointer the kit wants; the output
    // vector therefore travels through write_context.
    pars.write_symbols = [](void* ctx, const unsigned char* b, int n, const RvMetaData*) {
        auto* o = static_cast<std::vector<unsigned char>*>(ctx);
        o->insert(o->end(), b, b + n);
    };
    pars.write_context = &out;
    RvState* s = dvbmd_modulate_init(&dvbt_modulator, &pars);
    std::vector<unsigned char> ts(188 * 8 * 600, 0);
    for (size_t i = 0; i < ts.size(); i += 188)
        ts[i] = 0x47;
    dvbmd_modulate(s, 0, ts.data(), static_cast<int>(ts.size()));
    // Ends the modulator while out is still in place, because the kit writes to it through a raw
    // pointer.
    dvbmd_modulate_end(s);
    return out;
}

void Run(benchmark::State& state, bool bypass)
{
    Loop src;
    src.bytes = bypass ? std::vector<unsigned char>(1 << 20, 0) : DvbtWaveform();
    // The full demodulator gets a smaller target than the bypass: 64 MiB, or 16,777,216 samples at
    // 4 bytes each, against 512 MiB.
    const int64_t target = bypass ? 512LL << 20 : 64LL << 20;
    double bytes = 0, seconds = 0;
    int overflows = 0;
    for (auto _ : state)
    {
        // A new engine per iteration keeps counts and latched flags from carrying over. It is
        // destroyed at the end of the body, before src, which it reads from.
        SoftDemodulation eng(-1, &Loop::Read, &src, &Drop, nullptr, nullptr, nullptr, nullptr, nullptr);
        KyDemodPars p;
        p.SetModType(NURVO_MOD_DVBT);
        eng.SetDemodControl(&p, false, 0, kDvbtRate);
        // Set before reception starts, so the timed stretch runs entirely in one mode.
        dvbmd_demod_test_set(eng.KitState(), "bypass", bypass ? 1 : 0);
        KyStreamSelPars sel{};
        sel.m_Id = 1;
        sel.m_StreamType = STREAM_DVBT;
        eng.OpenStream(sel);
        const auto t0 = std::chrono::steady_clock::now();
        eng.SetRxControl(1);
        while (eng.NumSamples() * 4 < target)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto t1 = std::chrono::steady_clock::now();
        int status = 0, latched = 0;
        eng.GetFlags(status, latched);
        // Bit 1 of the latched flags is tested once per run, so the counter gives runs with an
        // overflow, not the number of overflows.
        overflows += (latched & 2) != 0 ? 1 : 0;
        eng.SetRxControl(0);
        bytes += static_cast<double>(eng.NumSamples()) * 4;
        seconds += std::chrono::duration<double>(t1 - t0).count();
    }
    // Divides by the separately timed seconds instead of using kIsRate, because each iteration
    // also builds and configures an engine.
    state.counters["MB/s"] = bytes / seconds / 1e6;
    state.counters["goal DVB-T2 MB/s"] = 36.6;
    state.counters["goal 160MS/s MB/s"] = 640;
    state.counters["overflows"] = overflows;
}
} // namespace

static void BM_SampleRingKitBypassed(benchmark::State& state)
{
    Run(state, true);
}
// Wall-clock time is used because the sampling work runs while this thread sleeps, and its CPU
// time would show almost nothing.
BENCHMARK(BM_SampleRingKitBypassed)->Iterations(2)->UseRealTime();

static void BM_SampleRingStandInDvbt(benchmark::State& state)
{
    Run(state, false);
}
BENCHMARK(BM_SampleRingStandInDvbt)->Iterations(1)->UseRealTime();
