// Pass-through through the public matrix process on the emulated classic
// matrix card /dev/Orb7: one row with input port 1 and output port 5 (which
// feeds input 1), 1080p50 or 2160p50 (quad link, square division), 1,000
// frame times at card-clock factors 1 to 4. Counters: the highest factor
// at which every frame time after the first received frame came as a
// received frame (no skipped, late or repeated one) against real time
// (factor 1), goals 3 at 1080p50 and 1.25 at 2160p50; and the process CPU
// time per frame at factor 1 over the memcpy of the frame's bytes as many
// times as its road copies them (input DMA, output DMA, the loop; 4K also
// combine and split), measured in the same run: goal at most 2. A run
// above factor 1 ends at its first lost frame (its counter then tells the
// frames lost by the time it stopped), as does one that receives no frame
// in its first 25 callbacks, whose first callback takes more than 5 s, or
// whose callbacks stop for 25 frame periods; factors after one that is not
// clean are not run.
#include "BenchEmulationDir.h"
#include "Core/EmuControl.h"
#include "DefaultCards.h"
#include "Nurvo.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

struct PassThroughRun
{
    bool m_Ok = false;
    int m_Frames = 0;       // callbacks from the first received frame on (fewer: the run's time ran out)
    int m_Lost = 0;         // skipped frame times and frames that were not received
    double m_CpuSeconds = 0;
};

struct Counts
{
    std::atomic<int> m_Calls{0};
    std::atomic<bool> m_Receiving{false};
    std::atomic<int> m_Frames{0};
    std::atomic<int> m_Lost{0};
};

void Count(KyMxData* data, void* context)
{
    auto* c = static_cast<Counts*>(context);
    const KyMxFrame* in = data->m_Rows[0].m_CurFrame;
    const bool received = in != nullptr && in->m_Status == KY_FRMSTATUS_OK;
    if (!c->m_Receiving.load() && received)
        c->m_Receiving = true;
    if (c->m_Receiving.load())
    {
        c->m_Frames++;
        c->m_Lost += data->m_NumSkipped + (received ? 0 : 1);
    }
    c->m_Calls++;
}

PassThroughRun Run(int vidStd, int linkStd, int factor, int frames, bool endAtLoss)
{
    PassThroughRun run;
    std::string cards = EmuControl::DefaultDescription();
    const std::string section = "[sdi-matrix]\n";
    cards.insert(cards.find(section) + section.size(), "video-clock = " + std::to_string(factor) + "\n");
    BenchEmulationDir dir(cards);
    KyDevice device;
    if (device.AttachToSerial(Orb7Serial) != NURVO_OK)
        return run;
    {
        KyMxPort input(&device, 1), output(&device, 5);
        KyMxRowConfig config;
        config.m_Enable = true;
        config.m_VideoEnable = true;
        config.m_Video.m_PixelFormat = KY_PXFMT_UYVY422_8B;
        Counts counts;
        KyMxProcess process;
        bool ok = input.SetVideoStandard(KyVideoStandard{vidStd, 0}, linkStd) == NURVO_OK &&
                  output.SetVideoStandard(KyVideoStandard{vidStd, 0}, linkStd) == NURVO_OK &&
                  process.AttachRowToInput(0, input) == NURVO_OK && process.AttachRowToOutput(0, output, 0) == NURVO_OK &&
                  process.SetRowConfig(0, config) == NURVO_OK && process.AddMatrixCbFunc(&Count, &counts) == NURVO_OK &&
                  process.Start() == NURVO_OK;
        if (ok)
        {
            const std::clock_t cpu0 = std::clock();
            // Bounded far above the run's card time (20 ms a frame at factor 1).
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1 + frames / 10);
            // A lost frame, a start that receives nothing for far longer
            // than the engine's delay, or callbacks that stop for 25 frame
            // periods end the run: the factor is not clean. The engine's
            // start up to its first callback (its frame cache filled) takes
            // wall time whatever the factor: until then the bound is that
            // of a start, not of frame periods.
            constexpr int StallPeriods = 25;
            const auto stall = std::chrono::milliseconds(20 * StallPeriods / factor);
            const auto startBound = std::chrono::seconds(5);
            int calls = 0;
            auto lastCall = std::chrono::steady_clock::now();
            auto lost = [&] {
                const auto now = std::chrono::steady_clock::now();
                if (counts.m_Calls.load() != calls)
                {
                    calls = counts.m_Calls.load();
                    lastCall = now;
                }
                return counts.m_Lost.load() != 0 || (!counts.m_Receiving.load() && calls > StallPeriods) ||
                       now - lastCall > (calls == 0 ? startBound : stall);
            };
            while (counts.m_Frames.load() < frames && !(endAtLoss && lost()) &&
                   std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const std::clock_t cpu1 = std::clock();
            ok = process.Stop() == NURVO_OK;
            run.m_CpuSeconds = static_cast<double>(cpu1 - cpu0) / CLOCKS_PER_SEC;
        }
        run.m_Ok = ok;
        run.m_Frames = counts.m_Frames.load();
        run.m_Lost = counts.m_Lost.load();
    }
    device.Detach();
    return run;
}

// Seconds of one memcpy of bytes, the median of some.
double MemcpySeconds(size_t bytes)
{
    std::vector<unsigned char> a(bytes, 1), b(bytes);
    std::vector<double> t;
    for (int i = 0; i < 21; i++)
    {
        a[static_cast<size_t>(i)] = static_cast<unsigned char>(i);
        const auto t0 = std::chrono::steady_clock::now();
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
        t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

void BM_ClassicPassThrough(benchmark::State& state)
{
    const bool uhd = state.range(0) != 0;
    const int vidStd = uhd ? NURVO_VIDSTD_2160P50 : NURVO_VIDSTD_1080P50;
    const int linkStd = uhd ? NURVO_VIDLNK_4K_SMPTE425B : -1;
    const size_t frameBytes = uhd ? size_t(3840) * 2160 * 2 : size_t(1920) * 1080 * 2;
    const int copies = uhd ? 5 : 3;
    // The CI's single pass runs a few frame times at the first factor only.
    const bool smoke = std::getenv("NURVO_BENCHMARK_SMOKE") != nullptr;
    const int Frames = smoke ? 20 : 1000;
    const int lastFactor = smoke ? 1 : 4;
    for (auto _ : state)
    {
        int highest = 0;
        double cpuPerFrame = 0;
        for (int factor = 1; factor <= lastFactor; factor++)
        {
            // Factor 1 runs whole for its CPU time per frame.
            const PassThroughRun run = Run(vidStd, linkStd, factor, Frames, factor > 1);
            if (!run.m_Ok)
            {
                state.SkipWithError("the pass-through process did not run");
                return;
            }
            if (factor == 1)
                cpuPerFrame = run.m_Frames > 0 ? run.m_CpuSeconds / run.m_Frames : 0;
            state.counters["lost_at_" + std::to_string(factor)] = run.m_Lost;
            // Fewer than the run's frames: it ended early (or its time ran out).
            if (run.m_Frames < Frames)
                state.counters["frames_at_" + std::to_string(factor)] = run.m_Frames;
            if (run.m_Lost == 0 && run.m_Frames >= Frames && highest == factor - 1)
                highest = factor;
            // A faster card cannot raise the highest clean factor.
            if (highest != factor)
                break;
        }
        const double reference = copies * MemcpySeconds(frameBytes);
        state.counters["highest_clean_factor"] = highest;
        state.counters["cpu_per_frame_over_memcpy"] = reference > 0 ? cpuPerFrame / reference : 0;
        state.counters["cpu_ms_per_frame"] = cpuPerFrame * 1000;
    }
}

} // namespace

BENCHMARK(BM_ClassicPassThrough)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
