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

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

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
        m_Ended = true;
    }

    const StarvationProbe* m_Probe = nullptr;
};

// Runs `measure` (a callable filling a TimingRun's m_Met and m_Figure, and
// calling its End() while the measured threads still run) up to
// `tries` times: a run that missed its bound while its threads waited more
// than `starvedNs` for a processor is repeated. The result is a failure when
// a run missed its bound without being starved; when every run was starved,
// the bound is not judged and the result says so (data checks inside
// `measure` are judged on every run). Each run's figures are in the message.
template <typename Measure>
::testing::AssertionResult MeetsTimingUnlessStarved(int tries, int64_t starvedNs, Measure measure)
{
    std::string runs;
    for (int i = 0; i < tries; ++i)
    {
        TimingRun run;
        const StarvationProbe probe;
        run.m_Probe = &probe;
        measure(run);
        if (!run.m_Ended)
            run.End();
        const bool starved = run.m_WaitedNs > starvedNs;
        runs += "\n  run " + std::to_string(i + 1) + ": " + (run.m_Met ? "met" : "missed") + ", " + run.m_Figure +
                "; " + StarvationProbe::Describe(run.m_WaitedNs, run.m_WallNs) + (starved ? " (starved)" : "");
        if (run.m_Met)
            return ::testing::AssertionSuccess() << "met" << runs;
        if (!starved)
            return ::testing::AssertionFailure()
                   << "missed its bound although its threads waited at most " << starvedNs / 1e6
                   << " ms for a processor" << runs;
        if (::testing::Test::HasFatalFailure())
            break;
    }
    std::printf("timing not judged: every run was starved (more than %.1f ms of waiting)%s\n", starvedNs / 1e6,
                runs.c_str());
    ::testing::Test::RecordProperty("timing", "not judged: starved");
    return ::testing::AssertionSuccess() << "not judged, starved" << runs;
}

#endif // NURVO_TESTSUPPORT_STARVATION_H
