// How much a timing measurement was held up by a busy machine, so that a
// timing check tells a starved run from slow code.
//
// A thread that is runnable but waits for a processor is the only way a busy
// machine delays this process's own work; the scheduler counts that wait per
// thread. No single delay of a thread can be longer than the sum of the
// waits of all threads over the same span, so a run whose threads waited
// less in all than a check's slack missed its bound through the code alone.
#ifndef NURVO_TESTSUPPORT_STARVATION_H
#define NURVO_TESTSUPPORT_STARVATION_H

#include "ThreadCpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <utility>
#include <mutex>
#include <string>
#include <thread>

// The run-queue wait of this process's threads from its construction on:
// for a thread alive then, what it waited since; for a thread started since,
// all it waited. Threads that ended in between are not counted, so read it
// while the threads of the measurement still run.
class StarvationProbe
{
public:
    StarvationProbe() : m_Start(ThreadCpuById()), m_Wall(std::chrono::steady_clock::now()) {}

    int64_t WaitedNs() const { return ThreadWaitNsSince(m_Start); }

    int64_t WallNs() const
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - m_Wall)
            .count();
    }

    // "threads waited 12.3 ms for a processor in 1.50 s"
    std::string Describe() const { return Describe(WaitedNs(), WallNs()); }
    static std::string Describe(int64_t waitedNs, int64_t wallNs)
    {
        char text[96];
        std::snprintf(text, sizeof text, "threads waited %.1f ms for a processor in %.2f s", waitedNs / 1e6,
                      wallNs / 1e9);
        return text;
    }

private:
    std::map<std::string, ThreadCpu> m_Start;
    std::chrono::steady_clock::time_point m_Wall;
};

// The most the process's threads (or those a filter keeps) waited for a
// processor, in all, within any stretch of `windowNs` while it runs: for a check whose bound a long
// measurement's many short waits would exceed in sum although no stretch
// of the check's own length was held up. Readings every eighth of the
// window; each figure spans from the newest back to the last reading at
// least a window and a step before it, so a delay of one thread no longer
// than the window lies wholly in one while the readings keep their pace.
class StarvationPeak
{
public:
    explicit StarvationPeak(int64_t windowNs, ThreadFilter keep = nullptr)
        : m_WindowNs(windowNs), m_Keep(std::move(keep)), m_Sampler([this] { Sample(); })
    {
    }
    ~StarvationPeak() { Stop(); }

    // Stops the readings; the most waited in a stretch.
    int64_t Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Stop = true;
        }
        m_Wake.notify_all();
        if (m_Sampler.joinable())
            m_Sampler.join();
        return m_PeakNs;
    }
    int64_t WindowNs() const { return m_WindowNs; }

private:
    void Sample()
    {
        using Clock = std::chrono::steady_clock;
        const auto step = std::chrono::nanoseconds(std::max<int64_t>(m_WindowNs / 8, 1000000));
        const auto stretch = std::chrono::nanoseconds(m_WindowNs) + step;
        std::deque<std::pair<Clock::time_point, std::map<std::string, ThreadCpu>>> readings;
        readings.emplace_back(Clock::now(), ThreadCpuWhere(m_Keep));
        std::unique_lock<std::mutex> lock(m_Mutex);
        for (;;)
        {
            const bool stop = m_Wake.wait_for(lock, step, [this] { return m_Stop; });
            readings.emplace_back(Clock::now(), ThreadCpuWhere(m_Keep));
            // From the last reading a window and a step before the newest.
            while (readings.size() > 2 && readings.back().first - readings[1].first >= stretch)
                readings.pop_front();
            m_PeakNs = std::max(m_PeakNs, ThreadWaitNsBetween(readings.front().second, readings.back().second));
            if (stop)
                return;
        }
    }

    const int64_t m_WindowNs;
    const ThreadFilter m_Keep;
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    bool m_Stop = false;
    int64_t m_PeakNs = 0;
    std::thread m_Sampler;
};

// One run of a timing measurement: whether it met its bound, what it
// measured (for the failure message), and how long its threads waited.
struct TimingRun
{
    bool m_Met = false;
    std::string m_Figure;
    int64_t m_WaitedNs = 0;
    int64_t m_WallNs = 0;
    bool m_Ended = false;

    // Takes the waiting figures: the measurement calls it once it has
    // measured and before its threads end (else they are taken after it).
    void End()
    {
        m_WaitedNs = m_Probe->WaitedNs();
        m_WallNs = m_Probe->WallNs();
        if (m_Peak != nullptr)
            m_PeakNs = m_Peak->Stop();
        m_Ended = true;
    }

    // The figure judged: all the waiting, or the most in a stretch.
    int64_t StarvedNs() const { return m_Peak != nullptr ? m_PeakNs : m_WaitedNs; }
    std::string Describe() const
    {
        std::string text = StarvationProbe::Describe(m_WaitedNs, m_WallNs);
        if (m_Peak != nullptr)
        {
            char peak[64];
            std::snprintf(peak, sizeof peak, ", at most %.1f ms in any %.2f s", m_PeakNs / 1e6,
                          m_Peak->WindowNs() / 1e9);
            text += peak;
        }
        return text;
    }

    const StarvationProbe* m_Probe = nullptr;
    StarvationPeak* m_Peak = nullptr;
    int64_t m_PeakNs = 0;
};

// Runs `measure` (a callable filling a TimingRun's m_Met and m_Figure, and
// calling its End() while the measured threads still run) up to
// `tries` times: a run that missed its bound while its threads waited more
// than `starvedNs` for a processor is repeated. The result is a failure when
// a run missed its bound without being starved; when every run was starved,
// the bound is not judged and the result says so (data checks inside
// `measure` are judged on every run). Each run's figures are in the message.
// With a `windowNs`, a run is starved when its threads waited more than
// `starvedNs` within any stretch of that length (StarvationPeak), counting
// the threads `keep` keeps when given.
template <typename Measure>
::testing::AssertionResult MeetsTimingUnlessStarved(int tries, int64_t starvedNs, Measure measure,
                                                    int64_t windowNs = 0, ThreadFilter keep = nullptr)
{
    std::string runs;
    for (int i = 0; i < tries; ++i)
    {
        TimingRun run;
        const StarvationProbe probe;
        std::unique_ptr<StarvationPeak> peak(windowNs > 0 ? new StarvationPeak(windowNs, keep) : nullptr);
        run.m_Probe = &probe;
        run.m_Peak = peak.get();
        measure(run);
        if (!run.m_Ended)
            run.End();
        const bool starved = run.StarvedNs() > starvedNs;
        runs += "\n  run " + std::to_string(i + 1) + ": " + (run.m_Met ? "met" : "missed") + ", " + run.m_Figure +
                "; " + run.Describe() + (starved ? " (starved)" : "");
        if (run.m_Met)
            return ::testing::AssertionSuccess() << "met" << runs;
        if (!starved)
            return ::testing::AssertionFailure()
                   << "missed its bound although its threads waited at most " << starvedNs / 1e6
                   << " ms for a processor" << (windowNs > 0 ? " in any stretch" : "") << runs;
        if (::testing::Test::HasFatalFailure())
            return ::testing::AssertionFailure() << "a fatal failure ended the measurement" << runs;
    }
    std::printf("timing not judged: every run was starved (more than %.1f ms of waiting)%s\n", starvedNs / 1e6,
                runs.c_str());
    ::testing::Test::RecordProperty("timing", "not judged: starved");
    return ::testing::AssertionSuccess() << "not judged, starved" << runs;
}

#endif // NURVO_TESTSUPPORT_STARVATION_H
