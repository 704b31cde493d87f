// Round trip of an empty task: queued on the 4-worker matrix pool and its
// future taken, against std::async(std::launch::async) of the same task in
// the same run (goal: at least 3 times as many round trips per second).
// Beside it, a burst of four tasks queued on the pool while its four
// workers sleep (as at the start of every frame of a line processor): how
// long the four Enqueue calls take the queueing thread, and how long until
// the last of the four tasks has started.
#include "MatrixMemoryless/MxThreadPool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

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

void BmPoolBurstOnSleepingWorkers(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    MxThreadPool pool("MxBench Worker", 4);
    pool.Start(KyMxSchedulingArgs{{}, 0, 0});
    std::array<Clock::time_point, 4> started;
    // A task notes its start and works a little, as a line task does, so
    // that one worker cannot take all four.
    auto task = [&started](size_t i) {
        started[i] = Clock::now();
        const auto end = started[i] + std::chrono::microseconds(50);
        while (Clock::now() < end)
        {
        }
    };
    std::vector<double> enqueueUs, lastStartUs;
    for (auto _ : state)
    {
        // The workers go to sleep once the queue is empty.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        std::array<std::future<void>, 4> done;
        const Clock::time_point t0 = Clock::now();
        for (size_t i = 0; i < done.size(); i++)
            done[i] = pool.Enqueue(task, i);
        const Clock::time_point queued = Clock::now();
        for (std::future<void>& f : done)
            f.get();
        const Clock::time_point last = *std::max_element(started.begin(), started.end());
        enqueueUs.push_back(std::chrono::duration<double, std::micro>(queued - t0).count());
        lastStartUs.push_back(std::chrono::duration<double, std::micro>(last - t0).count());
        state.SetIterationTime(std::chrono::duration<double>(last - t0).count());
    }
    pool.Stop();
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["enqueue_4_us"] = median(enqueueUs);
    state.counters["last_start_us"] = median(lastStartUs);
}
BENCHMARK(BmPoolBurstOnSleepingWorkers)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
