// Engine throughput in samples per second against the sample rate of DVB-T2
// at 8 MHz (64/7 MS/s): the kit's modulation of a transport stream, and the
// I/Q-direct bypass (input samples straight into packed frames).
#include "Modulation/ModPars.h"
#include "SoftModem/SoftModulation.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
constexpr double DVBT2_8MHZ_SPS = 64e6 / 7;

void DropSamples(void*, const unsigned char*, int, const RvMetaData*) {}
} // namespace

static void BM_KitModulateTs(benchmark::State& state)
{
    ModPars m;
    KyDvbTPars t;
    m.SetModControl(9, -1, -1, -1, &t);
    RvModulatorPars* block = m.pRvPars();
    // The output format and the write callback are filled in before dvbmd_modulate_init receives
    // the block.
    static_cast<RvCommonPars*>(block->params)->output_format = RV_OUT_IQ16;
    block->write_symbols = &DropSamples;
    RvState* kit = dvbmd_modulate_init(block->modulator, block);
    RvFrac ratio{};
    dvbmd_get_output_ratio(block->modulator, 0, block, &ratio);
    std::vector<unsigned char> ts(188 * 87);
    // Starts each 188-byte packet with the sync byte 0x47 and fills the rest with a repeatable
    // pattern, so runs are comparable.
    for (size_t i = 0; i < ts.size(); ++i)
        ts[i] = i % 188 == 0 ? 0x47 : static_cast<unsigned char>(i * 31);
    for (auto _ : state)
        dvbmd_modulate(kit, 0, ts.data(), static_cast<int>(ts.size()));
    dvbmd_modulate_end(kit);
    // The leading cast keeps the whole product in floating point; ratio.num / ratio.den on its own
    // could be an integer division and lose the fraction. Each iteration accounts for 16,356 input
    // bytes.
    const double samples = static_cast<double>(state.iterations()) * ts.size() * ratio.num / ratio.den;
    state.counters["samples/s"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
    state.counters["goal/s"] = DVBT2_8MHZ_SPS;
}
BENCHMARK(BM_KitModulateTs);

class SoftModulationTestAccess
{
public:
    static void Setup(SoftModulation& e, int code)
    {
        e.SetupPacking(code);
        e.AllocateOutput();
    }
    static ModFifo& OFifo(SoftModulation& e) { return e.m_OFifo; }
};

static void BM_WriteSymsBypass(benchmark::State& state)
{
    SoftModulation engine;
    SoftModulationTestAccess::Setup(engine, 1);
    std::vector<short> iq(16384 * 2);
    for (size_t i = 0; i < iq.size(); ++i)
        iq[i] = static_cast<short>(i * 977);
    ModFifo& fifo = SoftModulationTestAccess::OFifo(engine);
    for (auto _ : state)
    {
        // The length is in bytes: 32,768 shorts make 65,536 bytes, or 16,384 I/Q pairs, the figure
        // used for the rate below.
        engine.SwmWriteSyms(reinterpret_cast<const uint8_t*>(iq.data()), static_cast<int>(iq.size() * 2), nullptr);
        uint8_t* p;
        int n;
        // Empties the FIFO on each pass so that output cannot pile up over the iterations; the
        // draining is part of the measured time.
        while (fifo.GetReadPtr(p, n, 1, 0) == NURVO_OK)
            fifo.ReleaseReadPtr(n);
    }
    state.counters["samples/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 16384, benchmark::Counter::kIsRate);
    state.counters["goal/s"] = DVBT2_8MHZ_SPS;
}
BENCHMARK(BM_WriteSymsBypass);
