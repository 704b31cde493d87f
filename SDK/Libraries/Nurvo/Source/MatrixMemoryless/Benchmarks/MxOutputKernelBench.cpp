// The output line processor's pixel kernel alone: one V210 frame (1080p50
// and 2160p50) into 10-bit packed UYVY lines through the script its video
// tasks run, line by line on one core. Beside it, on the same picture in the
// same iteration, each timed in turn so that a busy machine weighs on all
// alike: FFmpeg's v210 encoder (yuv422p10le into v210) and decoder (v210
// into yuv422p10le), one thread each, and a memcpy of the frame's V210
// bytes. The kernel and the memcpy read the same V210 frame and write, as
// the line processor writes into the transmit ring, into a ring of frames
// larger than the processor's cache (each iteration the next one); the
// same two into one frame that stays in the cache are reported beside them
// (hot_*). Medians over the iterations; goals (same run): the kernel at
// least as fast as the encoder and the decoder (ffmpeg_*_over_kernel >= 1),
// and within 1.3 times the memcpy (kernel_over_memcpy <= 1.3).
#include "BenchCpuFigures.h"
#include "FfmpegVideo.h"
#include "MemlessBenchSupport.h"
#include "PixelConversion/PxCnvScriptGen.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>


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
        const size_t frame = std::max(m_OutStride, m_InStride) * static_cast<size_t>(height);
        m_Ring.assign(std::max<size_t>(4, (size_t(96) << 20) / frame + 1), std::vector<uint8_t>(frame, 0));
        PxCnvScriptGen gen;
        m_Ok = gen.Generate(m_In, m_Out, m_Script) == NURVO_OK && m_Script.m_NumLinesIn > 0;
    }
    // As the video tasks call it: one call a line (their operations keep
    // their line tables from call to call).
    void Run(uint8_t* to)
    {
        const int step = m_Script.m_NumLinesIn;
        PxCnvInOut& io = m_Io;
        io.m_NumInPlanes = io.m_NumOutPlanes = 1;
        io.m_InPlanes[0].m_NumLines = step;
        io.m_InPlanes[0].m_NumSymbols = m_In.m_Planes[0].m_NumSymbols;
        io.m_OutPlanes[0].m_NumLines = m_Script.m_NumLinesOut;
        io.m_OutPlanes[0].m_NumSymbols = m_Out.m_Planes[0].m_NumSymbols;
        for (int l = 0; l + step <= m_Height; l += step)
        {
            for (int j = 0; j < step; j++)
                io.m_InPlanes[0].m_Lines[j] = m_V210.data() + m_InStride * static_cast<size_t>(l + j);
            for (int j = 0; j < m_Script.m_NumLinesOut; j++)
                io.m_OutPlanes[0].m_Lines[j] = to + m_OutStride * static_cast<size_t>(l + j);
            m_Script.Run(io);
        }
    }
    KyMxFramePieceProps m_In, m_Out;
    int m_Height;
    size_t m_InStride = 0, m_OutStride = 0;
    std::vector<uint8_t> m_V210;
    std::vector<std::vector<uint8_t>> m_Ring;     // the frames written
    PxCnvScript m_Script;
    PxCnvInOut m_Io;
    bool m_Ok = false;
};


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
    std::vector<std::vector<uint8_t>>& ring = kernel.m_Ring;
    const size_t bytes = std::min(ring[0].size(), kernel.m_V210.size());
    size_t next = 0;
#ifdef NURVO_HAVE_AVCODEC
    FfmpegV210 encoder(true, picture, v210), decoder(false, picture, v210);
    if (!encoder.Ok() || !decoder.Ok())
    {
        state.SkipWithError("FFmpeg's v210 codecs cannot be opened");
        return;
    }
#endif
    std::vector<double> tKernel, tMemcpy, tHotKernel, tHotMemcpy, tEnc, tDec;
    for (auto _ : state)
    {
        double t0 = BenchNowSeconds();
        kernel.Run(ring[next++ % ring.size()].data());
        benchmark::ClobberMemory();
        double t1 = BenchNowSeconds();
        tKernel.push_back(t1 - t0);
        std::memcpy(ring[next++ % ring.size()].data(), kernel.m_V210.data(), bytes);
        benchmark::ClobberMemory();
        t0 = BenchNowSeconds();
        tMemcpy.push_back(t0 - t1);
        kernel.Run(ring[0].data());
        benchmark::ClobberMemory();
        t1 = BenchNowSeconds();
        tHotKernel.push_back(t1 - t0);
        std::memcpy(ring[0].data(), kernel.m_V210.data(), bytes);
        benchmark::ClobberMemory();
        t0 = BenchNowSeconds();
        tHotMemcpy.push_back(t0 - t1);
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
    const double hk = BenchMedian(tHotKernel) * 1000, hm = BenchMedian(tHotMemcpy) * 1000;
    state.counters["hot_kernel_ms"] = hk;
    state.counters["hot_memcpy_ms"] = hm;
    state.counters["hot_kernel_over_memcpy"] = hm > 0 ? hk / hm : 0;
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
