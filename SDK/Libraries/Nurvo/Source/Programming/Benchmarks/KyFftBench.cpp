// The FFT wrapper against FFTW called directly with a plan of the same kind:
// the wrapper should add nothing measurable.
#include "Programming/KyFft.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstring>

namespace {

// Writes 2 * size floats, since a complex sample is a real and an imaginary float side by side.
// The values lie in [0, 1): i = 1 gives 7919 % 1000 = 919, so 0.919. At size 65536 the largest
// product, 131071 * 7919, still fits an int.
void Fill(float* samples, int size)
{
    for (int i = 0; i < 2 * size; ++i)
        samples[i] = static_cast<float>((i * 7919) % 1000) / 1000.0f;
}

void BM_KyFftDoFft(benchmark::State& state)
{
    const int size = static_cast<int>(state.range(0));
    KyFft fft;
    if (fft.Init(size, false) != NURVO_OK)
    {
        state.SkipWithError("Init failed");
        return;
    }
    Fill(fft.InputBuffer(), size);
    for (auto _ : state)
    {
        fft.DoFft();
        // Makes the output count as used, so that the optimizer cannot drop the transform.
        benchmark::DoNotOptimize(fft.OutputBuffer()[0]);
    }
    state.SetItemsProcessed(state.iterations() * size);
}

void BM_FftwDirect(benchmark::State& state)
{
    const int size = static_cast<int>(state.range(0));
    fftwf_complex* in = fftwf_alloc_complex(static_cast<size_t>(size));
    fftwf_complex* out = fftwf_alloc_complex(static_cast<size_t>(size));
    fftwf_plan plan = fftwf_plan_dft_1d(size, in, out, FFTW_FORWARD, FFTW_ESTIMATE);
    // Filled after planning, because FFTW planners other than FFTW_ESTIMATE overwrite the arrays.
    Fill(&in[0][0], size);
    for (auto _ : state)
    {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out[0][0]);
    }
    state.SetItemsProcessed(state.iterations() * size);
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}

} // namespace

BENCHMARK(BM_KyFftDoFft)->RangeMultiplier(2)->Range(1 << 10, 1 << 16);
BENCHMARK(BM_FftwDirect)->RangeMultiplier(2)->Range(1 << 10, 1 << 16);
