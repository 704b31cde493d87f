// The memoryless engine through disturbances, long: two 1080p50 loops of one
// process through /dev/KyPcie4 (raw 7 -> 3 and V210 8 -> 4) for ten minutes,
// a disturbance every 30 s in turn: a callback stalled 8 frames, an output
// stage stalled 3 and 6 frames (the longer one underflows its ring), an
// input stage stalled 6, the whole process stopped 8 frames. Reported:
// the callback cycles per second, the disturbances and the fast recoveries
// the process entered, the input frames handed over as received that were
// not (stale), and per disturbance the frames the callbacks lost beyond its
// own until they ran steady again (their largest and mean; each kind's
// largest). Goals: no stale frame, and every disturbance recovered within
// the end-to-end delay D + 2 frames beyond its own.
//
// The card's clock is real time unless NURVO_SOAK_CLOCK gives a factor
// (0.5: half real time); NURVO_SOAK_SECONDS and NURVO_SOAK_INTERVAL change
// the ten minutes and the 30 s. The smoke pass (NURVO_BENCHMARK_SMOKE) runs
// a few seconds on a quarter of real time, with one disturbance.
#include "BenchEmulationDir.h"
#include "MemlessBenchSupport.h"
#include "MatrixMemoryless/Tests/MxDisturbanceRig.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

double EnvNumber(const char* name, double fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr && std::atof(text) > 0 ? std::atof(text) : fallback;
}

void BM_MemlessDisturbanceSoak(benchmark::State& state)
{
    const bool smoke = std::getenv("NURVO_BENCHMARK_SMOKE") != nullptr;
    const double clock = smoke ? 0.25 : EnvNumber("NURVO_SOAK_CLOCK", 1.0);
    const double seconds = smoke ? 0 : EnvNumber("NURVO_SOAK_SECONDS", 600);
    const double interval = smoke ? 0 : EnvNumber("NURVO_SOAK_INTERVAL", 30);
    const struct
    {
        MxDisturbance m_Kind;
        int m_Frames;
    } kinds[] = {
        {MxDisturbance::CallbackStall, 8}, {MxDisturbance::OutputStall, 3}, {MxDisturbance::InputStall, 6},
        {MxDisturbance::OutputStall, 6},   {MxDisturbance::ProcessStop, 8},
    };
    constexpr size_t NumKinds = sizeof(kinds) / sizeof(kinds[0]);

    BenchEmulationDir dir(ClockCards(clock == 1.0 ? std::string("real") : std::to_string(clock)));
    KyDevice device;
    if (device.AttachToSerial(KyPcie4Serial) != NURVO_OK)
    {
        state.SkipWithError("no /dev/KyPcie4");
        return;
    }
    for (auto _ : state)
    {
        MxDisturbedLoop loop(device, NURVO_VIDSTD_1080P50, clock);
        std::string error;
        if (!loop.SetUp(error) || loop.Start() != NURVO_OK)
        {
            state.SkipWithError(("the loops do not start: " + error).c_str());
            return;
        }
        const int d = loop.Process().EndToEndDelay();
        if (!loop.WaitCycles(smoke ? 15 : 50, 120))
        {
            loop.Stop();
            state.SkipWithError("no callbacks");
            return;
        }
        const auto t0 = std::chrono::steady_clock::now();
        const size_t cycles0 = loop.NumCycles();
        const auto at = [&](double s) {
            return t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
        };
        // A disturbance every interval, the last one's recovery before the
        // end (the smoke pass: one, and its recovery).
        for (size_t next = 0; smoke ? next < 1 : interval * static_cast<double>(next + 1) < seconds; next++)
        {
            std::this_thread::sleep_until(at(interval * static_cast<double>(next + 1)));
            loop.Disturb(kinds[next % NumKinds].m_Kind, kinds[next % NumKinds].m_Frames);
        }
        if (smoke)
            loop.WaitCycles(30, 60);
        else
            std::this_thread::sleep_until(at(seconds));
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const size_t cycles = loop.NumCycles() - cycles0;
        loop.Stop();

        const std::vector<MxDisturbedLoop::Judged> judged = loop.Judge();
        int64_t most = 0, sum = 0;
        int recovered = 0, withinGoal = 0;
        std::vector<int64_t> kindMost(NumKinds, 0);
        for (size_t i = 0; i < judged.size(); ++i)
        {
            const MxDisturbedLoop::Judged& j = judged[i];
            if (j.m_Lost < 0)
                continue;
            recovered++;
            withinGoal += j.m_Beyond <= d + 2 ? 1 : 0;
            most = std::max(most, j.m_Beyond);
            sum += j.m_Beyond;
            kindMost[i % NumKinds] = std::max(kindMost[i % NumKinds], j.m_Beyond);
        }
        const int stale = loop.StaleFrames();
        const int disturbances = static_cast<int>(judged.size());
        state.counters["callbacks_per_s"] = elapsed > 0 ? static_cast<double>(cycles) / elapsed : 0;
        state.counters["disturbances"] = disturbances;
        state.counters["fast_recoveries"] = loop.Process().FastRecoveries();
        state.counters["stale_frames"] = stale;
        state.counters["recovered"] = recovered;
        state.counters["beyond_max"] = static_cast<double>(most);
        state.counters["beyond_mean"] = recovered > 0 ? static_cast<double>(sum) / recovered : 0;
        state.counters["within_d_plus_2"] = withinGoal;
        state.counters["goal_met"] = stale == 0 && withinGoal == disturbances;
        std::ostringstream label;
        label << "1080p50 raw 7->3 and V210 8->4, clock " << clock << ", D " << d << ", " << elapsed << " s;";
        for (size_t k = 0; k < NumKinds && k < judged.size(); ++k)
        {
            label << " " << MxDisturbanceName(kinds[k].m_Kind) << " of " << kinds[k].m_Frames << ": "
                  << kindMost[k] << " beyond;";
            state.counters["beyond_max_" + std::to_string(k)] = static_cast<double>(kindMost[k]);
        }
        label << " goal (0 stale, all within D + 2): " << (stale == 0 && withinGoal == disturbances ? "met" : "NOT met");
        state.SetLabel(label.str());
    }
    device.Detach();
}

BENCHMARK(BM_MemlessDisturbanceSoak)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
