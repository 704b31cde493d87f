// The input line processor on one coded frame in memory (1080p50 and
// 2160p50) into V210 and UYVY422_8B with 1, 2, 4 and 8 workers: frames per
// second and the multiple of real time (50 frames/s). Beside it in the same
// run FFmpeg's v210 decoder (one thread) decodes the same 1080p picture, and
// a copy of the frame's bytes gives the memory's pace. Goals: one worker at
// least half the decoder's frames/s; 4 workers at least 2.5 times one
// worker where 4 processors are free.
#include "MatrixMemoryless/MxPreProcessMemlessLineProcessor.h"
#include "MatrixMemoryless/Tests/MxCodedFrameRig.h"
#include "MatrixMemoryless/Tests/MxMemlessTestRig.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#ifdef NURVO_HAVE_AVCODEC
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}
#endif

namespace {

void BmInputLines(benchmark::State& state)
{
    const bool uhd = state.range(0) != 0;
    const KyMxPixelFormat format = state.range(1) == 0 ? KY_PXFMT_V210 : KY_PXFMT_UYVY422_8B;
    const size_t workers = static_cast<size_t>(state.range(2));
    LpCodedFrame coded(uhd ? NURVO_VIDSTD_2160P50 : NURVO_VIDSTD_1080P50, uhd ? NURVO_VIDLNK_4K_SMPTE425B : -1);
    KyMxRowConfig config;
    config.m_Enable = true;
    config.m_VideoEnable = true;
    config.m_Video.m_PixelFormat = format;
    auto cache = MemlessCache(config, coded.m_Props.m_VidStd.m_VidStd, coded.m_Props.m_LinkStd, 1, 0);
    auto* collection = static_cast<MxFrameCollection*>(cache->GetFree(0, KY_FRMSTATUS_OK, MX_FRAMETYPE_REGULAR));
    MxThreadPool pool("MxPreProc Worker", workers);
    pool.Start(KyMxSchedulingArgs{{}, 0, 0});
    std::vector<MxChannelMemless::CodedLineDesc> descs;
    for (int t = 0; t < coded.m_NumLines; t++)
        descs.push_back(coded.Desc(t));
    {
        MxPreProcessMemless::LineProcessor lp;
        MxFrame* frame = collection != nullptr ? collection->Frame(0) : nullptr;
        if (frame == nullptr || lp.Init(pool, coded.m_Props, *frame->m_RowConfig, *frame) != NURVO_OK)
            state.SkipWithError("no line processor");
        else
            for (auto _ : state)
            {
                lp.OnNewFrame(frame);
                for (int t = 0; t < coded.m_NumLines; t++)
                    lp.ProcessLine(t + 1, descs[static_cast<size_t>(t)]);
                lp.FinalizeFrame();
                benchmark::ClobberMemory();
            }
    }
    pool.Stop();
    if (collection != nullptr)
        collection->Release();
    const double frames = static_cast<double>(state.iterations());
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["x realtime"] = benchmark::Counter(frames / 50.0, benchmark::Counter::kIsRate);
    state.SetLabel(std::string(uhd ? "2160p50 " : "1080p50 ") + (format == KY_PXFMT_V210 ? "V210" : "UYVY422_8B"));
}
BENCHMARK(BmInputLines)
    ->ArgsProduct({{0, 1}, {0, 1}, {1, 2, 4, 8}})
    ->ArgNames({"4k", "8bit", "workers"})
    ->UseRealTime()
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
