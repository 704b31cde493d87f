// The classic engine end to end through the public matrix process on the
// emulated classic matrix card /dev/Orb7, 8-bit UYVY rows, 1080p50 or
// 2160p50 (quad link, square division):
// - BM_ClassicPassThrough: one row with input port 1 and output port 5
//   (which feeds input 1);
// - BM_ClassicVideoLoop: an output row on port 5 whose callback copies a
//   prepared picture into its frame, and an input row on port 1 that takes
//   it back.
// Each runs 1,000 frame times at card-clock factor 1 for its processor time
// per frame (counted from the 10th received frame on): the process's whole
// CPU (cpu_ms), the emulated card's share (card_ms: its transfers, copies,
// SDI symbols, HANC, CRCs and checksums, which a real card's hardware does)
// and the host's, the difference (host_ms: what the library costs beside a
// real card). Beside them in the same run the memcpy of the frame's bytes
// as many times as its road copies them (memcpy_ms; pass-through: input
// DMA, output DMA, the loop, 4K also combine and split; video loop: the
// callback's copy, output DMA, the loop, input DMA, 4K also split and
// combine), each copy between frames of a pool larger than the cache, as
// the engine's are. Goal: host_over_memcpy at most 1.25.
// Reported, not a goal: the highest card-clock factor (1 to 4; the card's
// transfers take no modelled time at any factor) at which every frame time
// after the first received frame came as a received frame, with no skipped,
// late or repeated one. A run above factor 1 ends at its first lost frame,
// as does one that receives no frame in its first 25 callbacks, whose first
// callback takes more than 5 s, or whose callbacks stop for 25 frame
// periods; factors after one that is not clean are not run.
#include "BenchCpuFigures.h"
#include "BenchEmulationDir.h"
#include "Core/EmuControl.h"
#include "DefaultCards.h"
#include "Nurvo.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct RunResult
{
    bool m_Ok = false;
    int m_Frames = 0;       // callbacks from the first received frame on (fewer: the run's time ran out)
    int m_Lost = 0;         // skipped frame times and frames that were not received
    BenchFrameCpu m_Cpu;
};

// Frames received before the processor time is counted: the start's.
constexpr int WarmFrames = 10;

struct Counts
{
    bool m_Loop = false;
    const std::vector<uint8_t>* m_pPicture = nullptr;
    int m_Measured = 0;     // frames between the two marks
    std::atomic<int> m_Calls{0};
    std::atomic<bool> m_Receiving{false};
    std::atomic<int> m_Frames{0};
    std::atomic<int> m_Lost{0};
    std::mutex m_Mutex;
    BenchCpuMark m_From, m_To;
    bool m_Marked = false;
};

// The picture into every line of the frame's single UYVY plane.
void CopyPicture(KyMxFrame& frame, const std::vector<uint8_t>& picture)
{
    KyMxVideoPlaneBuf& plane = frame.m_Video[0].m_Planes[0];
    if (plane.m_pBuf == nullptr || plane.m_NumLines <= 0)
        return;
    const size_t line = picture.size() / static_cast<size_t>(plane.m_NumLines);
    const size_t stride = plane.m_Stride > 0 ? static_cast<size_t>(plane.m_Stride) : line;
    if (stride == line)
        std::memcpy(plane.m_pBuf, picture.data(), picture.size());
    else
        for (int l = 0; l < plane.m_NumLines; l++)
            std::memcpy(plane.m_pBuf + stride * static_cast<size_t>(l), picture.data() + line * static_cast<size_t>(l),
                        line);
}

void Count(KyMxData* data, void* context)
{
    auto* c = static_cast<Counts*>(context);
    if (c->m_Loop)
        CopyPicture(*data->m_Rows[0].m_CurFrame, *c->m_pPicture);
    const KyMxFrame* in = data->m_Rows[c->m_Loop ? 1 : 0].m_CurFrame;
    const bool received = in != nullptr && in->m_Status == KY_FRMSTATUS_OK;
    if (!c->m_Receiving.load() && received)
        c->m_Receiving = true;
    if (c->m_Receiving.load())
    {
        const int n = ++c->m_Frames;
        c->m_Lost += data->m_NumSkipped + (received ? 0 : 1);
        if (n == WarmFrames || n == WarmFrames + c->m_Measured)
        {
            const BenchCpuMark mark = BenchCpuMark::Now();
            std::lock_guard<std::mutex> guard(c->m_Mutex);
            (n == WarmFrames ? c->m_From : c->m_To) = mark;
            c->m_Marked = n != WarmFrames;
        }
    }
    c->m_Calls++;
}

RunResult Run(bool loop, int vidStd, int linkStd, int factor, int frames, bool endAtLoss,
              const std::vector<uint8_t>& picture)
{
    RunResult run;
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
        counts.m_Loop = loop;
        counts.m_pPicture = &picture;
        counts.m_Measured = frames - WarmFrames;
        KyMxProcess process;
        bool ok = input.SetVideoStandard(KyVideoStandard{vidStd, 0}, linkStd) == NURVO_OK &&
                  output.SetVideoStandard(KyVideoStandard{vidStd, 0}, linkStd) == NURVO_OK;
        if (loop)
            ok = ok && process.AttachRowToOutput(0, output, 0) == NURVO_OK && process.AttachRowToInput(1, input) == NURVO_OK &&
                 process.SetRowConfig(0, config) == NURVO_OK && process.SetRowConfig(1, config) == NURVO_OK;
        else
            ok = ok && process.AttachRowToInput(0, input) == NURVO_OK && process.AttachRowToOutput(0, output, 0) == NURVO_OK &&
                 process.SetRowConfig(0, config) == NURVO_OK;
        ok = ok && process.AddMatrixCbFunc(&Count, &counts) == NURVO_OK && process.Start() == NURVO_OK;
        if (ok)
        {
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
            ok = process.Stop() == NURVO_OK;
            std::lock_guard<std::mutex> guard(counts.m_Mutex);
            if (counts.m_Marked)
                run.m_Cpu = BenchFrameCpu(counts.m_From, counts.m_To, counts.m_Measured);
        }
        run.m_Ok = ok;
        run.m_Frames = counts.m_Frames.load();
        run.m_Lost = counts.m_Lost.load();
    }
    device.Detach();
    return run;
}

void Classic(benchmark::State& state, bool loop)
{
    const bool uhd = state.range(0) != 0;
    const int vidStd = uhd ? NURVO_VIDSTD_2160P50 : NURVO_VIDSTD_1080P50;
    const int linkStd = uhd ? NURVO_VIDLNK_4K_SMPTE425B : -1;
    const size_t frameBytes = uhd ? size_t(3840) * 2160 * 2 : size_t(1920) * 1080 * 2;
    const int copies = (loop ? 4 : 3) + (uhd ? 2 : 0);
    // The CI's single pass runs a few frame times at the first factor only.
    const bool smoke = BenchSmoke();
    const int Frames = smoke ? WarmFrames + 10 : 1000;
    const int lastFactor = smoke ? 1 : 4;
    std::vector<uint8_t> picture(frameBytes);
    for (size_t i = 0; i < picture.size(); i++)
        picture[i] = static_cast<uint8_t>(16 + (i * 7 + i / 3840) % 220);
    for (auto _ : state)
    {
        int highest = 0;
        BenchFrameCpu cpu;
        double memcpyMs = 0;
        for (int factor = 1; factor <= lastFactor; factor++)
        {
            // Factor 1 runs whole for its processor time per frame.
            const RunResult run = Run(loop, vidStd, linkStd, factor, Frames, factor > 1, picture);
            if (!run.m_Ok)
            {
                state.SkipWithError("the matrix process did not run");
                return;
            }
            if (factor == 1)
            {
                cpu = run.m_Cpu;
                memcpyMs = BenchFrameCopiesSeconds(frameBytes, copies) * 1000;
            }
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
        state.counters["highest_clean_factor"] = highest;
        BenchReportFrameCpu(state, cpu, memcpyMs);
        state.counters["card_share"] = cpu.m_TotalMs > 0 ? cpu.m_CardMs / cpu.m_TotalMs : 0;
        state.SetLabel(BenchGoal(state, "host_over_memcpy", memcpyMs > 0 ? cpu.m_HostMs / memcpyMs : 0, 1.25, true));
    }
}

void BM_ClassicPassThrough(benchmark::State& state) { Classic(state, false); }
void BM_ClassicVideoLoop(benchmark::State& state) { Classic(state, true); }

} // namespace

BENCHMARK(BM_ClassicPassThrough)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ClassicVideoLoop)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
