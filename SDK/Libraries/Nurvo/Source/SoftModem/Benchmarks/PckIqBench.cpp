// Packing throughput per code, in pairs per second (the goal: 160 MS/s).
#include "SoftModem/SoftModulation.h"

#include <benchmark/benchmark.h>

#include <vector>

// Converts 64 frames of I/Q pairs per iteration for one packing code, with the rounding table
// prepared beforehand and the frame sizes taken from the code's PckIqFormat.
static void BM_ConvertToPckIqFrame(benchmark::State& state)
{
    const int code = static_cast<int>(state.range(0));
    const PckIqFormat* f = PckIqFormat::Get(code);
    SoftModulation engine;
    engine.InitPckRoundingTable(code);
    const int frames = 64;
    // Two shorts per pair, so the input offset of frame k below is k x pairs x 2, while the output
    // offset counts bytes.
    std::vector<short> in(static_cast<size_t>(f->m_PairsPerFrame) * 2 * frames);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<short>(i * 2654435761u >> 16);
    std::vector<uint8_t> out(static_cast<size_t>(f->m_FrameBytes) * frames);
    for (auto _ : state)
    {
        for (int k = 0; k < frames; ++k)
            engine.ConvertToPckIqFrame(&in[static_cast<size_t>(k) * f->m_PairsPerFrame * 2],
                                       &out[static_cast<size_t>(k) * f->m_FrameBytes], f->m_PairsPerFrame,
                                       code, true, k);
        // Makes the output count as used, so the optimiser cannot drop the conversion.
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["pairs/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * f->m_PairsPerFrame * frames, benchmark::Counter::kIsRate);
    state.counters["goal/s"] = 160e6;
}
// DenseRange includes both ends: codes 1 to 12 each get their own run.
BENCHMARK(BM_ConvertToPckIqFrame)->DenseRange(1, 12);
