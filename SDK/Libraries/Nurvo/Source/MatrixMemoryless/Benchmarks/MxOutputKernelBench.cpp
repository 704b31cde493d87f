// The output line processor's pixel kernel alone: one V210 frame (1080p50
// and 2160p50) into 10-bit packed UYVY lines through the script its video
// tasks run, line by line on one core. Beside it, on the same picture in the
// same iteration, each timed in turn so that a busy machine weighs on all
// alike: FFmpeg's v210 encoder (yuv422p10le into v210) and decoder (v210
// into yuv422p10le), one thread each, and a memcpy of the frame's V210
// bytes between the same two buffers the kernel reads and writes. Medians
// over the iterations; goals (same run): the kernel at least as fast as the
// encoder and the decoder (ffmpeg_*_over_kernel >= 1), and within 1.3 times
// the memcpy (kernel_over_memcpy <= 1.3).
#include "BenchCpuFigures.h"
#include "FfmpegVideo.h"
#include "PixelConversion/PxCnvScriptGen.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#ifdef NURVO_HAVE_AVCODEC
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}
#endif

namespace {

using namespace PixelConversions;



// The kernel's frame: V210 lines in, packed 10-bit lines out.
struct KernelFrame
{
    KernelFrame(const std::vector<uint8_t>& v210, int width, int height)
        : m_In(KyMxFramePieceProps::PIECE_VIDEO, KY_PXFMT_V210, width, height, 0),
          m_Out(KyMxFramePieceProps::PIECE_VIDEO, KY_PXFMT_UYVY422_10B, width, height, 0), m_Height(height)
    {
        m_InStride = static_cast<size_t>(m_In.m_Planes[0].NumBytesPerLine(1));
        m_OutStride = static_cast<size_t>(m_Out.m_Planes[0].NumBytesPerLine(1));
        m_V210 = v210;
        m_V210.resize(m_InStride * static_cast<size_t>(height));
        m_Coded.assign(std::max(m_OutStride, m_InStride) * static_cast<size_t>(height), 0);
        PxCnvScriptGen gen;
        m_Ok = gen.Generate(m_In, m_Out, m_Script) == NURVO_OK && m_Script.m_NumLinesIn > 0;
    }
    void Run()
    {
        const int step = m_Script.m_NumLinesIn;
        for (int l = 0; l + step <= m_Height; l += step)
        {
            PxCnvInOut io;
            io.m_NumInPlanes = io.m_NumOutPlanes = 1;
            io.m_InPlanes[0].m_NumLines = step;
            io.m_InPlanes[0].m_NumSymbols = m_In.m_Planes[0].m_NumSymbols;
            io.m_OutPlanes[0].m_NumLines = m_Script.m_NumLinesOut;
            io.m_OutPlanes[0].m_NumSymbols = m_Out.m_Planes[0].m_NumSymbols;
            for (int j = 0; j < step; j++)
                io.m_InPlanes[0].m_Lines[j] = m_V210.data() + m_InStride * static_cast<size_t>(l + j);
            for (int j = 0; j < m_Script.m_NumLinesOut; j++)
                io.m_OutPlanes[0].m_Lines[j] = m_Coded.data() + m_OutStride * static_cast<size_t>(l + j);
            m_Script.Run(io);
        }
    }
    KyMxFramePieceProps m_In, m_Out;
    int m_Height;
    size_t m_InStride = 0, m_OutStride = 0;
    std::vector<uint8_t> m_V210, m_Coded;
    PxCnvScript m_Script;
    bool m_Ok = false;
};

#ifdef NURVO_HAVE_AVCODEC
// One of FFmpeg's v210 codecs on one thread, fed the same picture each call.
class FfmpegV210
{
public:
    FfmpegV210(bool encoder, const Yuv422p10Picture& picture, const std::vector<uint8_t>& v210) : m_Encoder(encoder)
    {
        const AVCodec* codec = encoder ? avcodec_find_encoder(AV_CODEC_ID_V210) : avcodec_find_decoder(AV_CODEC_ID_V210);
        m_Ctx = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
        if (m_Ctx == nullptr)
            return;
        m_Ctx->width = picture.m_Width;
        m_Ctx->height = picture.m_Height;
        m_Ctx->pix_fmt = AV_PIX_FMT_YUV422P10LE;
        m_Ctx->time_base = AVRational{1, 50};
        m_Ctx->thread_count = 1;
        m_Frame = av_frame_alloc();
        m_Packet = av_packet_alloc();
        if (avcodec_open2(m_Ctx, codec, nullptr) != 0)
            return;
        if (encoder)
        {
            m_Frame->format = m_Ctx->pix_fmt;
            m_Frame->width = picture.m_Width;
            m_Frame->height = picture.m_Height;
            if (av_frame_get_buffer(m_Frame, 0) != 0)
                return;
            const std::vector<uint16_t>* planes[3] = {&picture.m_Y, &picture.m_Cb, &picture.m_Cr};
            for (int p = 0; p < 3; p++)
            {
                const int w = p == 0 ? picture.m_Width : picture.m_Width / 2;
                for (int y = 0; y < picture.m_Height; y++)
                    std::memcpy(m_Frame->data[p] + y * m_Frame->linesize[p],
                                planes[p]->data() + static_cast<size_t>(y) * static_cast<size_t>(w), 2 * static_cast<size_t>(w));
            }
        }
        else
            m_Input = v210;
        m_Ok = true;
    }
    ~FfmpegV210()
    {
        av_packet_free(&m_Packet);
        av_frame_free(&m_Frame);
        avcodec_free_context(&m_Ctx);
    }
    bool Ok() const { return m_Ok; }
    bool Run()
    {
        if (!m_Ok)
            return false;
        if (m_Encoder)
        {
            m_Frame->pts = m_Pts++;
            m_Ok = avcodec_send_frame(m_Ctx, m_Frame) == 0 && avcodec_receive_packet(m_Ctx, m_Packet) == 0;
            av_packet_unref(m_Packet);
            return m_Ok;
        }
        m_Packet->data = m_Input.data();
        m_Packet->size = static_cast<int>(m_Input.size());
        m_Ok = avcodec_send_packet(m_Ctx, m_Packet) == 0 && avcodec_receive_frame(m_Ctx, m_Frame) == 0;
        av_frame_unref(m_Frame);
        return m_Ok;
    }

private:
    bool m_Encoder;
    AVCodecContext* m_Ctx = nullptr;
    AVFrame* m_Frame = nullptr;
    AVPacket* m_Packet = nullptr;
    std::vector<uint8_t> m_Input;
    int64_t m_Pts = 0;
    bool m_Ok = false;
};
#endif

void BmOutputKernel(benchmark::State& state)
{
    const bool uhd = state.range(0) != 0;
    const int w = uhd ? 3840 : 1920, h = uhd ? 2160 : 1080;
    const Yuv422p10Picture picture = TestPicture(w, h, 1);
    const std::vector<uint8_t> v210 = V210Of(picture);
    KernelFrame kernel(v210, w, h);
    if (!kernel.m_Ok)
    {
        state.SkipWithError("no V210 script");
        return;
    }
    std::vector<uint8_t>& to = kernel.m_Coded;
    const size_t bytes = std::min(to.size(), kernel.m_V210.size());
#ifdef NURVO_HAVE_AVCODEC
    FfmpegV210 encoder(true, picture, v210), decoder(false, picture, v210);
    if (!encoder.Ok() || !decoder.Ok())
    {
        state.SkipWithError("FFmpeg's v210 codecs cannot be opened");
        return;
    }
#endif
    std::vector<double> tKernel, tMemcpy, tEnc, tDec;
    for (auto _ : state)
    {
        double t0 = BenchNowSeconds();
        kernel.Run();
        benchmark::ClobberMemory();
        double t1 = BenchNowSeconds();
        tKernel.push_back(t1 - t0);
        std::memcpy(to.data(), kernel.m_V210.data(), bytes);
        benchmark::ClobberMemory();
        t0 = BenchNowSeconds();
        tMemcpy.push_back(t0 - t1);
#ifdef NURVO_HAVE_AVCODEC
        if (!encoder.Run())
            break;
        t1 = BenchNowSeconds();
        tEnc.push_back(t1 - t0);
        if (!decoder.Run())
            break;
        tDec.push_back(BenchNowSeconds() - t1);
#endif
    }
    const double k = BenchMedian(tKernel) * 1000, m = BenchMedian(tMemcpy) * 1000;
    state.counters["kernel_ms"] = k;
    state.counters["memcpy_ms"] = m;
    std::vector<std::string> goals;
    goals.push_back(BenchGoal(state, "kernel_over_memcpy", m > 0 ? k / m : 0, 1.3, true));
#ifdef NURVO_HAVE_AVCODEC
    if (tEnc.empty() || tDec.empty())
    {
        state.SkipWithError("FFmpeg's v210 codecs failed");
        return;
    }
    const double e = BenchMedian(tEnc) * 1000, d = BenchMedian(tDec) * 1000;
    state.counters["ffmpeg_enc_ms"] = e;
    state.counters["ffmpeg_dec_ms"] = d;
    goals.push_back(BenchGoal(state, "ffmpeg_enc_over_kernel", k > 0 ? e / k : 0, 1.0, false));
    goals.push_back(BenchGoal(state, "ffmpeg_dec_over_kernel", k > 0 ? d / k : 0, 1.0, false));
#else
    goals.push_back("FFmpeg's libavcodec not built in");
#endif
    state.SetLabel(std::string(uhd ? "2160p " : "1080p ") + BenchJoin(goals));
}
BENCHMARK(BmOutputKernel)->Arg(0)->Arg(1)->ArgName("4k")->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
