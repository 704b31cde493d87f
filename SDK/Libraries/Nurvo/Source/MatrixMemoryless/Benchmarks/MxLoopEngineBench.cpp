// The memoryless engine whole, through the public matrix process, on loops
// of /dev/KyPcie4 with the `ideal` video clock (a frame goes out as soon as
// it is committed and the input has room; the input takes it as soon as it
// is on the line and the input stage has read the frame before, so nothing
// but the engine and the card's work sets the pace): an
// output row whose callback copies a prepared V210 picture, and an input
// row of the same process (V210) that takes it back.
// - 1080p50: output 5 into input 1;
// - 2160p50: the quad link 5-8 into 1-4 (two-sample interleave), and one 12G
//   link 5 into 1.
// Each loop runs with the second scheduling record's CPU list (the process
// loop, the stage loops and their pool workers) on 1, 2, 4 and 8 of the
// processors this process may use. Per count: frames per second (frames the
// input received from the output) and its multiple of real time; the
// process's CPU per such frame (getrusage over the run, the emulated card's
// threads included); the callback cycles per second, of
// them those whose input frame was not whole (not_whole) and of those the
// black ones the output stage sent for a frame the callback had not given
// in time (black); and the cycles without a callback (skipped). Beside it,
// in the same run, FFmpeg's v210 decode plus encode of the same picture
// (libavcodec, one thread). Per frame at each count the three processor
// figures: the process's (cpu_ms), the emulated card's share (card_ms: its
// transmitter and receiver threads, which stand for the card's hardware)
// and the host's (host_ms), beside the memcpy of the frame's copies in the
// same run (memcpy_ms: three passes over the V210 frame, the callback's
// copy, the output's coding into the ring and the input's decoding out of
// it). Reported, no goals here: the output line processor's are in its own
// benchmarks, which measure it without the card.
// The threads take the ordinary policy (but the format-event threads): the
// real-time ones would take the processors from the emulated card. The
// smoke pass (NURVO_BENCHMARK_SMOKE) runs a few frames on one CPU.
#include "BenchCpuFigures.h"
#include "BenchEmulationDir.h"
#include "FfmpegVideo.h"
#include "MemlessBenchSupport.h"
#include "SdiCodedFiles.h"
#include "MatrixMemoryless/Tests/MxMemlessRowRig.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>


namespace {

// The looped picture, and what the callbacks saw of the loop.
class LoopTally
{
public:
    LoopTally(std::vector<uint8_t> picture, int height)
        : m_Picture(std::move(picture)), m_Height(height), m_LineBytes(m_Picture.size() / static_cast<size_t>(height))
    {
    }

    static void Callback(KyMxData* data, void* context) { static_cast<LoopTally*>(context)->OnData(*data); }

    // Until count callback cycles came (seconds of the wall clock).
    bool WaitFor(int64_t count, int seconds)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Cond.wait_for(lock, std::chrono::seconds(seconds), [&] { return m_Cycles >= count; });
    }
    struct Counts
    {
        int64_t m_Cycles = 0, m_Arrived = 0, m_Good = 0, m_Black = 0, m_Skipped = 0;
    };
    Counts Now()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return Counts{m_Cycles, m_Arrived, m_Good, m_Black, m_Skipped};
    }

private:
    void OnData(KyMxData& data)
    {
        if (data.m_Rows.size() > 0 && data.m_Rows[0].m_CurFrame != nullptr)
            Fill(*data.m_Rows[0].m_CurFrame);
        KyMxFrame* in = data.m_Rows.size() > 1 ? data.m_Rows[1].m_CurFrame : nullptr;
        const bool good = in != nullptr && Whole(*in);
        const bool black = !good && in != nullptr && Black(*in);
        const bool arrived = in != nullptr && in->m_Status == KY_FRMSTATUS_OK;
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            ++m_Cycles;
            m_Good += good;
            m_Black += black;
            m_Arrived += arrived;
            m_Skipped += data.m_NumSkipped;
        }
        m_Cond.notify_all();
    }
    // The prepared picture into the output row's frame.
    void Fill(KyMxFrame& frame) const
    {
        const KyMxVideoPlaneBuf& plane = frame.m_Video[0].m_Planes[0];
        if (plane.m_pBuf == nullptr || frame.m_Video[0].m_Height != m_Height)
            return;
        for (int y = 0; y < m_Height; ++y)
            std::memcpy(plane.m_pBuf + static_cast<size_t>(y) * static_cast<size_t>(plane.m_Stride),
                        m_Picture.data() + m_LineBytes * static_cast<size_t>(y), m_LineBytes);
        frame.m_VideoValid = true;
    }
    // The input row's frame carries the picture (every 61st line and the
    // last compared).
    bool Whole(KyMxFrame& frame) const
    {
        const KyMxVideoBuf& video = frame.m_Video[0];
        if (frame.m_Status != KY_FRMSTATUS_OK || !frame.m_VideoValid || video.m_PixelFormat != KY_PXFMT_V210 ||
            video.m_Height != m_Height || video.m_Planes[0].m_pBuf == nullptr)
            return false;
        for (int y = 0; y < m_Height; y += 61)
            if (!SameLine(video, y))
                return false;
        return SameLine(video, m_Height - 1);
    }
    // A black frame of the output stage (its first line Y 0x040, C 0x200).
    static bool Black(KyMxFrame& frame)
    {
        const KyMxVideoBuf& video = frame.m_Video[0];
        if (frame.m_Status != KY_FRMSTATUS_OK || video.m_PixelFormat != KY_PXFMT_V210 || video.m_Planes[0].m_pBuf == nullptr)
            return false;
        // Cb Y Cr, Y Cb Y, Cr Y Cb, Y Cr Y of black.
        static const uint32_t words[4] = {0x200u | 0x040u << 10 | 0x200u << 20, 0x040u | 0x200u << 10 | 0x040u << 20,
                                          0x200u | 0x040u << 10 | 0x200u << 20, 0x040u | 0x200u << 10 | 0x040u << 20};
        const uint8_t* line = MemlessLine(video, 0, 0);
        for (int i = 0; i < video.m_Width / 6 * 4; ++i)
        {
            uint32_t w;
            std::memcpy(&w, line + 4 * i, 4);
            if (w != words[i % 4])
                return false;
        }
        return true;
    }
    bool SameLine(const KyMxVideoBuf& video, int y) const
    {
        return std::memcmp(MemlessLine(video, 0, y), m_Picture.data() + m_LineBytes * static_cast<size_t>(y),
                           m_LineBytes) == 0;
    }

    const std::vector<uint8_t> m_Picture;
    const int m_Height;
    const size_t m_LineBytes;
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    int64_t m_Cycles = 0, m_Arrived = 0, m_Good = 0, m_Black = 0, m_Skipped = 0;
};

struct LoopKind
{
    const char* m_Name;
    std::vector<int> m_Out, m_In;
    int m_Code;
    int m_LinkStd;
};

const LoopKind& Kind(int64_t index)
{
    static const LoopKind kinds[] = {
        {"1080p50 5->1", {5}, {1}, NURVO_VIDSTD_1080P50, -1},
        {"2160p50 quad link 5-8->1-4", {5, 6, 7, 8}, {1, 2, 3, 4}, NURVO_VIDSTD_2160P50, NURVO_VIDLNK_4K_SMPTE425B},
        {"2160p50 12G 5->1", {5}, {1}, NURVO_VIDSTD_2160P50, NURVO_VIDLNK_4K_SMPTE2082},
    };
    return kinds[index];
}

KyMxRowConfig LoopRowConfig()
{
    KyMxRowConfig c;
    c.m_Enable = true;
    c.m_VideoEnable = true;
    c.m_Video.m_PixelFormat = KY_PXFMT_V210;
    return c;
}

struct LoopRun
{
    bool m_Ok = false;
    std::string m_Error;
    double m_Fps = 0, m_CyclesPerSecond = 0;
    BenchFrameCpu m_Cpu;
    // Frames the input received from the output; callback cycles, and of
    // them those whose input frame was not whole, black.
    int64_t m_Looped = 0, m_Cycles = 0, m_NotWhole = 0, m_Black = 0, m_Skipped = 0;
};

// Frames the card's input port wrote into its ring.
uint64_t Received(int port)
{
    EmuControl::KySdiRxCounters counters;
    EmuControl::GetKySdiRxCounters(KyPcie4Path, port, counters);
    return counters.m_Frames;
}

// One run of the loop with the stage threads on cpus: warm-up, then frames
// callback cycles measured.
LoopRun RunLoop(KyDevice& device, const LoopKind& kind, LoopTally& tally, const std::vector<int>& cpus,
                int64_t frames)
{
    LoopRun run;
    auto port = [&](const std::vector<int>& ports) {
        KyMxPort p(&device, ports[0]);
        for (size_t i = 1; i < ports.size(); ++i)
            p.AddPhysicalPort(&device, ports[i], 0, 0);
        p.SetVideoStandard(KyVideoStandard{kind.m_Code, 0}, kind.m_LinkStd);
        return p;
    };
    const KyMxPort out = port(kind.m_Out), in = port(kind.m_In);
    KyMxThreadScheduling scheduling = MemlessTestScheduling();
    scheduling.m_ProcThreads.m_CpuAffinity = cpus;
    KyMxProcess process;
    if (process.AttachRowToOutput(0, out, 0) != NURVO_OK || process.AttachRowToInput(1, in) != NURVO_OK ||
        process.SetRowConfig(0, LoopRowConfig()) != NURVO_OK || process.SetRowConfig(1, LoopRowConfig()) != NURVO_OK ||
        process.AddMatrixCbFunc(LoopTally::Callback, &tally) != NURVO_OK ||
        process.SetThreadScheduling(scheduling) != NURVO_OK || process.Start() != NURVO_OK)
    {
        run.m_Error = "the loop does not start";
        return run;
    }
    // Past the start, until frames come back through the loop.
    const auto warm = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    LoopTally::Counts before = tally.Now();
    const int64_t arrivedAtStart = before.m_Arrived;
    while (before.m_Arrived < arrivedAtStart + 3 && std::chrono::steady_clock::now() < warm)
    {
        tally.WaitFor(before.m_Cycles + 1, 5);
        before = tally.Now();
    }
    if (before.m_Arrived < arrivedAtStart + 3)
    {
        process.Stop();
        run.m_Error = "no frame came back";
        return run;
    }
    const uint64_t received = Received(kind.m_In[0]);
    const BenchCpuMark cpu0 = BenchCpuMark::Now();
    const auto t0 = std::chrono::steady_clock::now();
    const bool came = tally.WaitFor(before.m_Cycles + frames, 120);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const BenchCpuMark cpu1 = BenchCpuMark::Now();
    const LoopTally::Counts after = tally.Now();
    run.m_Looped = static_cast<int64_t>(Received(kind.m_In[0]) - received);
    process.Stop();
    process.Reset();
    if (!came || run.m_Looped <= 0)
    {
        run.m_Error = "the frames stopped";
        return run;
    }
    run.m_Ok = true;
    run.m_Cycles = after.m_Cycles - before.m_Cycles;
    run.m_NotWhole = run.m_Cycles - (after.m_Good - before.m_Good);
    run.m_Skipped = after.m_Skipped - before.m_Skipped;
    run.m_Black = after.m_Black - before.m_Black;
    run.m_Fps = seconds > 0 ? static_cast<double>(run.m_Looped) / seconds : 0;
    run.m_CyclesPerSecond = seconds > 0 ? static_cast<double>(run.m_Cycles) / seconds : 0;
    run.m_Cpu = BenchFrameCpu(cpu0, cpu1, static_cast<int>(run.m_Looped));
    return run;
}

#ifdef NURVO_HAVE_AVCODEC
// Seconds of CPU (this thread's) of FFmpeg's v210 decode plus encode of the
// picture, one thread each, the median of some; 0 when the codec fails.
double FfmpegRoundTripSeconds(const Yuv422p10Picture& picture, const std::vector<uint8_t>& v210, int times)
{
    FfmpegV210 decoder(false, picture, v210), encoder(true, picture, v210);
    std::vector<double> took;
    for (int i = 0; i < times && decoder.Ok() && encoder.Ok(); ++i)
    {
        const double t0 = BenchThreadCpuSeconds();
        if (!decoder.Run() || !encoder.Run())
            return 0;
        took.push_back(BenchThreadCpuSeconds() - t0);
    }
    return BenchMedian(took);
}
#endif

void BM_MemlessLoop(benchmark::State& state)
{
    const LoopKind& kind = Kind(state.range(0));
    const bool uhd = kind.m_Code == NURVO_VIDSTD_2160P50;
    const bool smoke = BenchSmoke();
    const int64_t frames = smoke ? 3 : uhd ? 60 : 250;
    const std::vector<int> counts = smoke ? std::vector<int>{1} : std::vector<int>{1, 2, 4, 8};
    const std::vector<int> usable = UsableCpus();

    BenchEmulationDir dir(IdealClockCards());
    KyDevice device;
    if (device.AttachToSerial(KyPcie4Serial) != NURVO_OK)
    {
        state.SkipWithError("no /dev/KyPcie4");
        return;
    }
    const MxVidStdPropsSdi props = MemlessProps(kind.m_Code, kind.m_LinkStd);
    int width = 0, height = 0;
    MemlessPictureSize(props, width, height);
    Yuv422p10Picture picture = TestPicture(width, height, 0);
    SdiLegalPicture(picture);
    const std::vector<uint8_t> v210 = V210Of(picture);
    LoopTally tally(v210, height);

    for (auto _ : state)
    {
        std::ostringstream label;
        label << kind.m_Name << ", ideal clock, V210 both ends";
        std::vector<double> fps(9, 0.0);
        double cpuAtOne = 0;
        const double memcpyMs = BenchFrameCopiesSeconds(v210.size(), 3) * 1000;
        for (int count : counts)
        {
            if (static_cast<size_t>(count) > usable.size())
            {
                label << "; " << count << " CPUs: not here";
                continue;
            }
            const LoopRun run =
                RunLoop(device, kind, tally, std::vector<int>(usable.begin(), usable.begin() + count), frames);
            if (!run.m_Ok)
            {
                state.SkipWithError((std::to_string(count) + " CPUs: " + run.m_Error).c_str());
                return;
            }
            const std::string at = "_at_" + std::to_string(count);
            fps[static_cast<size_t>(count)] = run.m_Fps;
            state.counters["fps" + at] = run.m_Fps;
            state.counters["x_realtime" + at] = run.m_Fps / 50.0;
            state.counters["callbacks_per_s" + at] = run.m_CyclesPerSecond;
            BenchReportFrameCpu(state, run.m_Cpu, memcpyMs, at.substr(1) + "_");
            state.counters["host_over_memcpy" + at] = memcpyMs > 0 ? run.m_Cpu.m_HostMs / memcpyMs : 0;
            state.counters["not_whole" + at] = static_cast<double>(run.m_NotWhole);
            state.counters["black" + at] = static_cast<double>(run.m_Black);
            state.counters["skipped" + at] = static_cast<double>(run.m_Skipped);
            if (count == 1)
                cpuAtOne = run.m_Cpu.m_TotalMs / 1e3;
        }
#ifdef NURVO_HAVE_AVCODEC
        const double ffmpeg = FfmpegRoundTripSeconds(picture, v210, smoke ? 3 : 21);
        if (ffmpeg > 0 && cpuAtOne > 0)
        {
            state.counters["ffmpeg_v210_dec_enc_ms"] = ffmpeg * 1e3;
            state.counters["cpu_vs_ffmpeg"] = cpuAtOne / ffmpeg;
        }
#endif
        for (int count : {2, 4, 8})
            if (fps[1] > 0 && fps[static_cast<size_t>(count)] > 0)
                state.counters["scaling_" + std::to_string(count) + "_vs_1"] = fps[static_cast<size_t>(count)] / fps[1];
        state.SetLabel(label.str());
    }
    device.Detach();
}

} // namespace

BENCHMARK(BM_MemlessLoop)->DenseRange(0, 2)->ArgName("loop")->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
