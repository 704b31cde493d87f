// The process core with stage doubles at full speed: one input row, one
// output row and one empty callback with 1, 4 and 8 phases, each frame
// period a clock event, a finished input frame and a sent output frame.
// Frames per second against the real-time 50 (goal: at least 100 times real
// time) and the process's CPU time per frame.
#include "MatrixMemoryless/Tests/MxProcessCoreRig.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

namespace {

void BmCoreNoop(KyMxData*, void*) {}

double CpuSeconds()
{
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

void BmCoreFramesPerSecond(benchmark::State& state)
{
    const int phases = static_cast<int>(state.range(0));
    PcProcess p;
    if (p.AttachRowToInput(0, PcPort()) >= 4096 || p.AttachRowToOutput(1, PcPort(), 0) >= 4096 ||
        p.SetRowConfig(0, PcRowConfig()) >= 4096 || p.SetRowConfig(1, PcRowConfig()) >= 4096 ||
        p.AddMatrixCbFunc(BmCoreNoop, nullptr) >= 4096 || p.SetNumPhases(phases) >= 4096 || p.Start() >= 4096)
    {
        state.SkipWithError("the process does not start");
        return;
    }
    const int64_t d = p.EndToEndDelay();
    int64_t k = 0;
    int64_t frames = 0;
    const double cpu0 = CpuSeconds();
    for (auto _ : state)
    {
        // The output sends frames `phases` periods ahead of the clock, so
        // that they come back in time for the callbacks.
        p.EvZodClock(k, KyTimeOfDay());
        if (k >= phases)
        {
            const size_t want = static_cast<size_t>(k - phases + 1);
            if (!p.m_Record.WaitFor([&] { return p.m_Record.m_Sent.size() >= want; }))
            {
                state.SkipWithError("no frame came through the callbacks");
                break;
            }
            frames++;
        }
        p.Input(0, k + phases + d);
        p.Output(1, k + phases);
        k++;
    }
    const double cpu = CpuSeconds() - cpu0;
    if (p.FastRecoveryState() != 0)
        state.SkipWithError("the process fell into fast recovery");
    p.Stop();
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(frames) / 50.0, benchmark::Counter::kIsRate);
    state.counters["cpu_us_per_frame"] = frames > 0 ? cpu * 1e6 / static_cast<double>(frames) : 0.0;
}
BENCHMARK(BmCoreFramesPerSecond)->Arg(1)->Arg(4)->Arg(8)->UseRealTime();

} // namespace
