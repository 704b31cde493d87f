// The output line processor on one V210 frame (1080p50 and 2160p50) with 16
// audio channels into coded lines in memory, with 1, 2, 4 and 8 workers:
// frames per second and the multiple of real time (50 frames/s). Beside it
// in the same run FFmpeg's v210 encoder (one thread) encodes the same 1080p
// picture. Goals: one worker at least half the encoder's frames/s; 4
// workers at least 2.5 times one worker where 4 processors are free.
#include "MatrixMemoryless/MxPostProcessMemlessLineProcessor.h"
#include "MatrixMemoryless/Tests/MxTxFrameRig.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#ifdef NURVO_HAVE_AVCODEC
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}
#endif

namespace {

KyMxRowConfig BenchRow()
{
    KyMxRowConfig c;
    c.m_Enable = true;
    c.m_VideoEnable = true;
    c.m_Video.m_PixelFormat = KY_PXFMT_V210;
    c.m_AudioEnable = true;
    c.m_AudioDefault.m_Enable = true;
    c.m_AudioDefault.m_OutputMode = KY_MXOUTMODE_ENCODE;
    return c;
}

// A picture and 16 channels of samples in the frame's output buffers.
void FillFrame(MxFrame& frame)
{
    std::mt19937 rng(7);
    KyMxVideoLine line;
    for (int f = 0; f < 2; f++)
        for (int l = 0; frame.Enc()->m_VideoBuf[f] != nullptr && frame.Enc()->GetVideoLine(f, l, line) == NURVO_OK;
             l++)
            for (int i = 0; i < line.m_Planes[0].m_NumSymbols && i < 16384; i++)
                line.m_Planes[0].m_pData[i] = static_cast<uint8_t>(rng());
    frame.m_VideoValid = true;
    for (size_t ch = 0; ch < frame.m_Audio.m_Channels.size(); ch++)
    {
        KyMxAudioChannel& c = frame.m_Audio.m_Channels[ch];
        for (int i = 0; i < c.m_MaxNumSamples && i < 1920; i++)
            c.m_pSamples[i] = static_cast<int32_t>(rng() & 0xFFFFFF00u);
        c.m_NumSamples = std::min(1920, c.m_MaxNumSamples);
        c.m_Valid = true;
    }
    for (size_t s = 0; s < 8 && s < frame.m_Audio.m_Services.size(); s++)
    {
        frame.m_Audio.m_Services[s].m_Valid = true;
        frame.m_Audio.m_Services[s].m_Channels = {static_cast<int>(2 * s), static_cast<int>(2 * s + 1)};
    }
    frame.m_AudioValid = true;
}

void BmOutputLines(benchmark::State& state)
{
    const bool uhd = state.range(0) != 0;
    const size_t workers = static_cast<size_t>(state.range(1));
    TxCodedFrame coded(uhd ? NURVO_VIDSTD_2160P50 : NURVO_VIDSTD_1080P50, uhd ? NURVO_VIDLNK_4K_SMPTE425 : -1);
    TxRig rig(BenchRow(), coded, workers);
    MxFrame* frame = rig.Frame();
    if (frame == nullptr || rig.Init() != NURVO_OK)
    {
        state.SkipWithError("no line processor");
        return;
    }
    FillFrame(*frame);
    std::vector<MxChannelMemless::CodedLineDesc> descs;
    for (int t = 0; t < coded.m_NumLines; t++)
        descs.push_back(coded.Desc(t));
    int64_t n = 0;
    for (auto _ : state)
    {
        frame->m_FrameNo = n++;
        rig.m_Lp->OnNewFrame(frame);
        for (int t = 0; t < coded.m_NumLines; t++)
            rig.m_Lp->ProcessLine(t + 1, descs[static_cast<size_t>(t)]);
        benchmark::ClobberMemory();
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["x realtime"] = benchmark::Counter(frames / 50.0, benchmark::Counter::kIsRate);
    state.SetLabel(uhd ? "2160p50 V210, 16 channels" : "1080p50 V210, 16 channels");
}
BENCHMARK(BmOutputLines)
    ->ArgsProduct({{0, 1}, {1, 2, 4, 8}})
    ->ArgNames({"4k", "workers"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

#ifdef NURVO_HAVE_AVCODEC
// FFmpeg's v210 encoder on a 1080p picture, one thread.
void BmFfmpegV210Encode(benchmark::State& state)
{
    const int w = 1920, h = 1080;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_V210);
    AVCodecContext* ctx = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    if (ctx == nullptr)
    {
        state.SkipWithError("no v210 encoder");
        return;
    }
    ctx->width = w;
    ctx->height = h;
    ctx->pix_fmt = AV_PIX_FMT_YUV422P10LE;
    ctx->time_base = AVRational{1, 50};
    ctx->thread_count = 1;
    AVFrame* frame = av_frame_alloc();
    frame->format = ctx->pix_fmt;
    frame->width = w;
    frame->height = h;
    AVPacket* pkt = av_packet_alloc();
    bool ok = avcodec_open2(ctx, codec, nullptr) == 0 && av_frame_get_buffer(frame, 0) == 0;
    std::mt19937 rng(3);
    for (int p = 0; ok && p < 3; p++)
        for (int y = 0; y < h; y++)
        {
            uint16_t* line = reinterpret_cast<uint16_t*>(frame->data[p] + y * frame->linesize[p]);
            for (int x = 0; x < (p == 0 ? w : w / 2); x++)
                line[x] = static_cast<uint16_t>(64 + rng() % 876);
        }
    int64_t pts = 0;
    for (auto _ : state)
    {
        if (!ok)
            break;
        frame->pts = pts++;
        ok = avcodec_send_frame(ctx, frame) == 0 && avcodec_receive_packet(ctx, pkt) == 0;
        av_packet_unref(pkt);
    }
    if (!ok)
        state.SkipWithError("the v210 encoder failed");
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel("FFmpeg v210 encoder, 1080p, one thread");
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
}
BENCHMARK(BmFfmpegV210Encode)->UseRealTime()->Unit(benchmark::kMillisecond);
#endif

} // namespace
