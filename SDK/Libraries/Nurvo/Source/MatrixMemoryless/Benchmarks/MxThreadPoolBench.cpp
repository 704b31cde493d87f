// Round trip of an empty task: queued on the 4-worker matrix pool and its
// future taken, against std::async(std::launch::async) of the same task in
// the same run (goal: at least 3 times as many round trips per second).
#include "MatrixMemoryless/MxThreadPool.h"

#include <benchmark/benchmark.h>

#include <future>

namespace {

void EmptyTask() {}

void BmPoolRoundTrip(benchmark::State& state)
{
    MxThreadPool pool("MxBench Worker", 4);
    pool.Start(KyMxSchedulingArgs{{}, 0, 0});
    for (auto _ : state)
        pool.Enqueue(&EmptyTask).get();
    pool.Stop();
    state.counters["trips/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BmPoolRoundTrip)->UseRealTime();

void BmAsyncRoundTrip(benchmark::State& state)
{
    for (auto _ : state)
        std::async(std::launch::async, &EmptyTask).get();
    state.counters["trips/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BmAsyncRoundTrip)->UseRealTime();

} // namespace
