// The input line processor on one coded frame in memory (1080p50 and
// 2160p50) into V210 and UYVY422_8B with 1, 2, 4 and 8 workers: frames per
// second and the multiple of real time (50 frames/s). Beside it in the same
// run FFmpeg's v210 decoder (one thread) decodes the same 1080p picture, and
// a copy of the frame's bytes gives the memory's pace. Goals: one worker at
// least half the decoder's frames/s; 4 workers at least 2.5 times one
// worker where 4 processors are free (BmInputLinesScaling measures the two
// side by side and judges it).
#include "MatrixMemoryless/MxPreProcessMemlessLineProcessor.h"
#include "MatrixMemoryless/Tests/MxCodedFrameRig.h"
#include "MatrixMemoryless/Tests/MxMemlessTestRig.h"

#include "MemlessBenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#ifdef NURVO_HAVE_AVCODEC
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}
#endif

namespace {

// One coded frame in memory and the frame it fills, of one row (video only,
// in `format`).
struct LineBenchFrame
{
    LineBenchFrame(bool uhd, KyMxPixelFormat format)
        : m_Coded(uhd ? NURVO_VIDSTD_2160P50 : NURVO_VIDSTD_1080P50, uhd ? NURVO_VIDLNK_4K_SMPTE425B : -1)
    {
        KyMxRowConfig config;
        config.m_Enable = true;
        config.m_VideoEnable = true;
        config.m_Video.m_PixelFormat = format;
        m_Cache = MemlessCache(config, m_Coded.m_Props.m_VidStd.m_VidStd, m_Coded.m_Props.m_LinkStd, 1, 0);
        m_pCollection = static_cast<MxFrameCollection*>(m_Cache->GetFree(0, KY_FRMSTATUS_OK, MX_FRAMETYPE_REGULAR));
        m_pFrame = m_pCollection != nullptr ? m_pCollection->Frame(0) : nullptr;
        for (int t = 0; t < m_Coded.m_NumLines; t++)
            m_Descs.push_back(m_Coded.Desc(t));
    }
    ~LineBenchFrame()
    {
        if (m_pCollection != nullptr)
            m_pCollection->Release();
    }

    LpCodedFrame m_Coded;
    std::unique_ptr<MxFrameCollCache> m_Cache;
    MxFrameCollection* m_pCollection = nullptr;
    MxFrame* m_pFrame = nullptr;
    std::vector<MxChannelMemless::CodedLineDesc> m_Descs;
};

// A line processor on a pool of its own, set up for a frame.
struct LineBenchProcessor
{
    LineBenchProcessor(LineBenchFrame& frame, size_t workers) : m_Frame(frame), m_Pool("MxPreProc Worker", workers)
    {
        m_Pool.Start(KyMxSchedulingArgs{{}, 0, 0});
        m_Ok = frame.m_pFrame != nullptr &&
               m_Lp.Init(m_Pool, frame.m_Coded.m_Props, *frame.m_pFrame->m_RowConfig, *frame.m_pFrame) == NURVO_OK;
    }
    ~LineBenchProcessor()
    {
        m_Lp.CancelAllTasks();
        m_Pool.Stop();
    }
    // The stage's calls for one whole frame.
    void Frame()
    {
        m_Lp.OnNewFrame(m_Frame.m_pFrame);
        for (int t = 0; t < m_Frame.m_Coded.m_NumLines; t++)
            m_Lp.ProcessLine(t + 1, m_Frame.m_Descs[static_cast<size_t>(t)]);
        m_Lp.FinalizeFrame();
        benchmark::ClobberMemory();
    }

    LineBenchFrame& m_Frame;
    MxThreadPool m_Pool;
    MxPreProcessMemless::LineProcessor m_Lp;
    bool m_Ok = false;
};

std::string LineBenchLabel(bool uhd, KyMxPixelFormat format)
{
    return std::string(uhd ? "2160p50 " : "1080p50 ") + (format == KY_PXFMT_V210 ? "V210" : "UYVY422_8B");
}

void BmInputLines(benchmark::State& state)
{
    const bool uhd = state.range(0) != 0;
    const KyMxPixelFormat format = state.range(1) == 0 ? KY_PXFMT_V210 : KY_PXFMT_UYVY422_8B;
    LineBenchFrame frame(uhd, format);
    {
        LineBenchProcessor lp(frame, static_cast<size_t>(state.range(2)));
        if (!lp.m_Ok)
            state.SkipWithError("no line processor");
        else
            for (auto _ : state)
                lp.Frame();
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["x realtime"] = benchmark::Counter(frames / 50.0, benchmark::Counter::kIsRate);
    state.SetLabel(LineBenchLabel(uhd, format));
}
BENCHMARK(BmInputLines)
    ->ArgsProduct({{0, 1}, {0, 1}, {1, 2, 4, 8}})
    ->ArgNames({"4k", "8bit", "workers"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The value a fraction q of the way up the sorted values.
double Quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

// The scaling goal: a pool of one worker and a pool of four on the same frame
// in alternating rounds (1 then 4, then 4 then 1), so that both see the same
// load; set-up stays out of the timing. In each round either pool runs untimed
// frames for a warm-up time before its timed ones: the frames of a pool that
// has just taken over from the other took up to half as long again for their
// first 30-60 ms, so timing those measured the switch, not the pool. Reported:
// the medians of the frame times and of the rounds' ratios, and the ratios'
// quartiles as their spread. Beside them, how much of the usable processors
// others took while it ran: their busy time less this process's CPU time, and
// the time the host stole from them. The goal is judged only where the stage
// thread and four workers had processors of their own: 5 usable, of which
// others and the host took no more than half a processor.
void BmInputLinesScaling(benchmark::State& state)
{
    const bool uhd = state.range(0) != 0;
    const KyMxPixelFormat format = state.range(1) == 0 ? KY_PXFMT_V210 : KY_PXFMT_UYVY422_8B;
    const int perRound = uhd ? 3 : 20;
    const auto warmUp = std::chrono::milliseconds(80);
    LineBenchFrame frame(uhd, format);
    LineBenchProcessor one(frame, 1);
    LineBenchProcessor four(frame, 4);
    if (!one.m_Ok || !four.m_Ok)
    {
        state.SkipWithError("no line processor");
        return;
    }
    // Seconds a frame over the timed frames of one run of the round.
    auto run = [perRound, warmUp](LineBenchProcessor& lp) {
        const auto begin = std::chrono::steady_clock::now();
        do
            lp.Frame();
        while (std::chrono::steady_clock::now() - begin < warmUp);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < perRound; i++)
            lp.Frame();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / perRound;
    };
    const std::vector<int> usable = UsableCpus();
    const ProcessorTimes cpu0 = ReadProcessorTimes(usable);
    const double own0 = ProcessCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    std::vector<double> atOne, atFour, ratios;
    for (auto _ : state)
    {
        const bool oneFirst = atOne.size() % 2 == 0;
        const auto start = std::chrono::steady_clock::now();
        const double a = run(oneFirst ? one : four);
        const double b = run(oneFirst ? four : one);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        atOne.push_back(oneFirst ? a : b);
        atFour.push_back(oneFirst ? b : a);
        ratios.push_back(atOne.back() / atFour.back());
    }
    if (ratios.empty())
        return;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const ProcessorTimes cpu1 = ReadProcessorTimes(usable);
    const double others = std::max(0.0, (cpu1.m_Busy - cpu0.m_Busy - (ProcessCpuSeconds() - own0)) / wall);
    const double stolen = (cpu1.m_Steal - cpu0.m_Steal) / wall;
    const double scaling = Quantile(ratios, 0.5);
    const size_t cpus = usable.size();
    double load[1] = {0};
    getloadavg(load, 1);
    state.counters["ms_1_worker"] = Quantile(atOne, 0.5) * 1e3;
    state.counters["ms_4_workers"] = Quantile(atFour, 0.5) * 1e3;
    state.counters["scaling_4_vs_1"] = scaling;
    state.counters["scaling_q1"] = Quantile(ratios, 0.25);
    state.counters["scaling_q3"] = Quantile(ratios, 0.75);
    state.counters["rounds"] = static_cast<double>(ratios.size());
    state.counters["cpus"] = static_cast<double>(cpus);
    state.counters["others_cpus"] = others;
    state.counters["stolen_cpus"] = stolen;
    state.counters["load_1min"] = load[0];
    std::ostringstream label;
    label.precision(3);
    label << LineBenchLabel(uhd, format) << "; 4 workers " << scaling << "x one (goal >= 2.5x): ";
    if (cpus >= 5 && others + stolen <= 0.5)
    {
        state.counters["scaling_goal_met"] = scaling >= 2.5;
        label << (scaling >= 2.5 ? "met" : "NOT met");
    }
    else
        label << "not judged, 4 CPUs were not free";
    label << "; " << cpus << " CPUs usable, of them others took " << others << " and the host " << stolen
          << ", load " << load[0];
    state.SetLabel(label.str());
}
BENCHMARK(BmInputLinesScaling)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"4k", "8bit"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The coded frame's bytes copied once, for scale.
void BmCodedFrameCopy(benchmark::State& state)
{
    LpCodedFrame coded(NURVO_VIDSTD_1080P50, -1);
    std::vector<uint8_t> out(coded.m_Mem.size());
    for (auto _ : state)
    {
        std::memcpy(out.data(), coded.m_Mem.data(), coded.m_Mem.size());
        benchmark::ClobberMemory();
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel("memcpy of a 1080p50 coded frame");
}
BENCHMARK(BmCodedFrameCopy)->UseRealTime()->Unit(benchmark::kMillisecond);

#ifdef NURVO_HAVE_AVCODEC
// FFmpeg's v210 decoder on the same 1080p picture, one thread.
void BmFfmpegV210Decode(benchmark::State& state)
{
    const int w = 1920, h = 1080;
    LpCodedFrame coded(NURVO_VIDSTD_1080P50, -1);
    const int stride = (w + 47) / 48 * 128;
    std::vector<uint8_t> v210(static_cast<size_t>(stride * h) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    // The picture's active lines (coded lines 42 to 1121) as v210.
    for (int y = 0; y < h; y++)
    {
        uint8_t* line = v210.data() + static_cast<size_t>(y) * static_cast<size_t>(stride);
        const uint8_t* src = coded.Active(41 + y);
        for (int i = 0; i < 2 * w; i++)
        {
            const uint32_t s = LpGet10(src, i);
            uint8_t* word = line + 4 * (i / 3);
            uint32_t v = word[0] | word[1] << 8 | word[2] << 16 | static_cast<uint32_t>(word[3]) << 24;
            v |= s << (10 * (i % 3));
            std::memcpy(word, &v, 4);
        }
    }
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_V210);
    AVCodecContext* ctx = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    if (ctx == nullptr)
    {
        state.SkipWithError("no v210 decoder");
        return;
    }
    ctx->width = w;
    ctx->height = h;
    ctx->thread_count = 1;
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    bool ok = avcodec_open2(ctx, codec, nullptr) == 0;
    for (auto _ : state)
    {
        if (!ok)
            break;
        pkt->data = v210.data();
        pkt->size = stride * h;
        ok = avcodec_send_packet(ctx, pkt) == 0 && avcodec_receive_frame(ctx, frame) == 0;
    }
    if (!ok)
        state.SkipWithError("the v210 decoder failed");
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel("FFmpeg v210 decoder, 1080p, one thread");
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
}
BENCHMARK(BmFfmpegV210Decode)->UseRealTime()->Unit(benchmark::kMillisecond);
#endif

} // namespace
