// What the video benchmarks report of their processor time: per frame the
// process's whole CPU, the emulated cards' share (EmuCpuAccount: the work a
// real card's hardware would do) and the host's (the difference: what the
// library costs beside a real card), with the memcpy of the frame's copies
// measured in the same run; and goals as ratios of the same run, printed
// with their bound and PASS or MISS.
#ifndef NURVO_TESTSUPPORT_BENCHCPUFIGURES_H
#define NURVO_TESTSUPPORT_BENCHCPUFIGURES_H

#include "Core/EmuCpuAccount.h"
#include "ThreadCpu.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// The process's and the emulated cards' processor time at one moment.
struct BenchCpuMark
{
    int64_t m_ProcessNs = 0;
    int64_t m_CardNs = 0;

    static BenchCpuMark Now()
    {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        BenchCpuMark m;
        m.m_ProcessNs = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
        m.m_CardNs = EmuCpuAccount::CardNs();
        return m;
    }
};

// The calling thread's processor time in seconds.
inline double BenchThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Seconds of the monotonic clock.
inline double BenchNowSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The median of the values (0 for none).
inline double BenchMedian(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Nanoseconds each live thread of this process has waited, runnable, for a
// processor (the scheduler's statistics; none where the system does not
// keep them): on a machine whose processors are all busy a thread that
// could run waits there.
inline std::map<std::string, unsigned long long> BenchRunnableWaits()
{
    std::map<std::string, unsigned long long> waits;
    for (const auto& t : ThreadCpuById())
        waits[t.first] = static_cast<unsigned long long>(t.second.m_WaitNs);
    return waits;
}

// Seconds the threads alive at both reads waited between them.
inline double BenchRunnableWaitSeconds(const std::map<std::string, unsigned long long>& from,
                                       const std::map<std::string, unsigned long long>& to)
{
    double seconds = 0;
    for (const auto& t : to)
    {
        const auto f = from.find(t.first);
        if (f != from.end() && t.second >= f->second)
            seconds += static_cast<double>(t.second - f->second) / 1e9;
    }
    return seconds;
}

// Milliseconds per frame of the three figures between two marks.
struct BenchFrameCpu
{
    double m_TotalMs = 0;
    double m_CardMs = 0;
    double m_HostMs = 0;

    BenchFrameCpu() = default;
    BenchFrameCpu(const BenchCpuMark& from, const BenchCpuMark& to, int frames)
    {
        if (frames <= 0)
            return;
        m_TotalMs = static_cast<double>(to.m_ProcessNs - from.m_ProcessNs) / 1e6 / frames;
        m_CardMs = static_cast<double>(to.m_CardNs - from.m_CardNs) / 1e6 / frames;
        m_HostMs = m_TotalMs - m_CardMs;
    }
};

// Seconds of `copies` memcpy calls of a frame of `bytes`, each between
// frames of a pool larger than the processor's last-level cache (as the
// engine's frames are: a frame is copied long after it was last touched),
// the median of some rounds.
inline double BenchFrameCopiesSeconds(size_t bytes, int copies)
{
    constexpr size_t PoolBytes = size_t(96) << 20;
    const size_t frames = std::max<size_t>(4, PoolBytes / std::max<size_t>(bytes, 1));
    std::vector<std::vector<unsigned char>> pool(frames, std::vector<unsigned char>(bytes, 1));
    std::vector<double> rounds;
    size_t next = 0;
    for (int round = 0; round < 9; round++)
    {
        const double t0 = BenchNowSeconds();
        for (int c = 0; c < copies; c++)
        {
            unsigned char* to = pool[next % frames].data();
            const unsigned char* from = pool[(next + 1) % frames].data();
            next += 2;
            std::memcpy(to, from, bytes);
            benchmark::DoNotOptimize(to);
            benchmark::ClobberMemory();
        }
        rounds.push_back(BenchNowSeconds() - t0);
    }
    return BenchMedian(rounds);
}

// Sets the per-frame counters (cpu_ms, card_ms, host_ms, memcpy_ms).
inline void BenchReportFrameCpu(benchmark::State& state, const BenchFrameCpu& cpu, double memcpyMs,
                                const std::string& prefix = std::string())
{
    state.counters[prefix + "cpu_ms"] = cpu.m_TotalMs;
    state.counters[prefix + "card_ms"] = cpu.m_CardMs;
    state.counters[prefix + "host_ms"] = cpu.m_HostMs;
    if (memcpyMs > 0)
        state.counters[prefix + "memcpy_ms"] = memcpyMs;
}

// A goal on a ratio of the same run: "name 0.83 (goal <= 1.25) PASS". The
// counter `name` holds the ratio, `name_pass` 1 when met.
inline std::string BenchGoal(benchmark::State& state, const std::string& name, double value, double bound, bool atMost)
{
    const bool pass = atMost ? value <= bound : value >= bound;
    state.counters[name] = value;
    state.counters[name + "_pass"] = pass ? 1 : 0;
    char text[160];
    std::snprintf(text, sizeof(text), "%s %.3g (goal %s %.3g) %s", name.c_str(), value, atMost ? "<=" : ">=", bound,
                  pass ? "PASS" : "MISS");
    return text;
}

// The label of several goals, one after the other.
inline std::string BenchJoin(const std::vector<std::string>& parts)
{
    std::string s;
    for (const std::string& p : parts)
        s += (s.empty() ? "" : "; ") + p;
    return s;
}

// Whether this is CI's single short pass.
inline bool BenchSmoke() { return std::getenv("NURVO_BENCHMARK_SMOKE") != nullptr; }

#endif // NURVO_TESTSUPPORT_BENCHCPUFIGURES_H
