// Pixel conversions of 1080p frames: each fast conversion beside its
// reference kernels and a frame copy in one run (ratios in the counters),
// and a frame through scripts on a pool of four workers beside one.
#include "PixelConversion/PxCnvScriptGen.h"

#include "MatrixMemoryless/MxThreadPool.h"
#include "Util/CpuInfo.h"

#include <benchmark/benchmark.h>

#ifdef NURVO_HAVE_LIBYUV
#include <libyuv.h>
#endif
#ifdef NURVO_HAVE_AVCODEC
extern "C" {
#include <libavcodec/avcodec.h>
}
#endif
#ifdef NURVO_HAVE_SWSCALE
extern "C" {
#include <libswscale/swscale.h>
}
#endif

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace PixelConversions;

const int kW = 1920, kH = 1080;

// A picture that owns its pixels, one buffer for each plane. The vectors ratios, strides and
// planes run parallel to piece.m_Planes, so index k means the same plane in all four.
struct BenchPicture
{
    BenchPicture(KyMxPixelFormat f, int w, int h) : piece(KyMxFramePieceProps::PIECE_VIDEO, f, w, h, 0)
    {
        // The fixed seed gives pictures of the same format and size the same bytes, so the runs
        // that are compared convert equal input.
        std::mt19937 rng(1);
        for (const KyMxPlaneProps& p : piece.m_Planes)
        {
            // Picture lines for each line of this plane, 1 when the denominator is not positive.
            // The result is used as a divisor below and in Bind, so it must not come out as 0.
            const int ratio = p.m_VerRatio.m_Den > 0 ? p.m_VerRatio.m_Num / p.m_VerRatio.m_Den : 1;
            ratios.push_back(ratio);
            strides.push_back(static_cast<size_t>(p.NumBytesPerLine(16)));
            // A ratio of 2 gives 540 lines for a height of 1080. The height should be a multiple
            // of the ratio, because this division rounds down while Bind rounds its line count up.
            planes.emplace_back(strides.back() * static_cast<size_t>(h / ratio));
            for (auto& b : planes.back())
                b = static_cast<uint8_t>(rng());
        }
    }
    // Points p at the buffers for the picture lines from first on; nothing is copied, so the
    // picture must outlive the use of p. The caller provides an entry of p for each plane, and
    // first counts picture lines, not lines of the plane.
    void Bind(PxPlaneLines* p, int64_t& count, int first, int lines)
    {
        count = static_cast<int64_t>(planes.size());
        for (size_t k = 0; k < planes.size(); ++k)
        {
            // Rounds up so that a subsampled plane still gets a line when a single picture line is
            // bound: with ratio 2, 1 line gives (1 + 1) / 2 = 1, and 2 lines give 3 / 2 = 1 as
            // well.
            p[k].m_NumLines = (lines + ratios[k] - 1) / ratios[k];
            p[k].m_NumSymbols = piece.m_Planes[k].m_NumSymbols;
            for (int j = 0; j < p[k].m_NumLines; ++j)
                p[k].m_Lines[j] = planes[k].data() + strides[k] * static_cast<size_t>((first + j * ratios[k]) / ratios[k]);
        }
    }
    KyMxFramePieceProps piece;
    std::vector<int> ratios;
    std::vector<size_t> strides;
    std::vector<std::vector<uint8_t>> planes;
};

void RunFrame(PxCnvScript& s, BenchPicture& in, BenchPicture& out, int firstLine = 0, int lines = kH)
{
    for (int l = firstLine; l + s.m_NumLinesIn <= firstLine + lines; l += s.m_NumLinesIn)
    {
        PxCnvInOut io;
        in.Bind(io.m_InPlanes, io.m_NumInPlanes, l, s.m_NumLinesIn);
        out.Bind(io.m_OutPlanes, io.m_NumOutPlanes, l / s.m_NumLinesIn * s.m_NumLinesOut, s.m_NumLinesOut);
        s.Run(io);
    }
}

// A conversion of one frame by the generated script (arg 0) or by the
// script of reference kernels (arg 1).
void Convert(benchmark::State& state, KyMxPixelFormat from, KyMxPixelFormat to)
{
    BenchPicture in(from, kW, kH), out(to, kW, kH);
    PxCnvScriptGen gen;
    PxCnvScript script;
    // Needed for both arguments, since the reference branch goes on with the same generator.
    if (gen.Generate(in.piece, out.piece, script) != NURVO_OK)
    {
        state.SkipWithError("no script");
        return;
    }
    if (state.range(0) == 1)
    {
        // Rebuilds the plan with the kernel choice limited to REF, then initialises the script
        // again with it. BuildExecutionList takes no argument and works from the generator's
        // state, so ComputeGraph has to come first.
        const std::vector<PxCnvFuncEx> chain = gen.ComputeOptimized(gen.ComputePrimitives(), {REF});
        gen.ComputeGraph(gen.ComputeGraphNodeProps(chain));
        script.Init(gen.BuildExecutionList(), in.piece, out.piece);
    }
    for (auto _ : state)
    {
        RunFrame(script, in, out);
        // Makes the compiler assume that the output is read here, so the stores into it cannot be
        // dropped as unused.
        benchmark::ClobberMemory();
    }
    // kIsRate divides the value by the measured time. One iteration converts one frame, so the
    // counter reads as frames per second.
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(state.range(0) == 1 ? "reference kernels" : "best kernels");
}

// BENCHMARK takes a function with the state as its only parameter, so each wrapper fixes one pair
// of formats.
void BM_V210_Uyvy10(benchmark::State& s) { Convert(s, KY_PXFMT_V210, KY_PXFMT_UYVY422_10B); }
void BM_Uyvy10_V210(benchmark::State& s) { Convert(s, KY_PXFMT_UYVY422_10B, KY_PXFMT_V210); }
void BM_Uyvy10_Yuv422P8(benchmark::State& s) { Convert(s, KY_PXFMT_UYVY422_10B, KY_PXFMT_YUV422P_8B); }
void BM_Uyvy10_Yuyv8(benchmark::State& s) { Convert(s, KY_PXFMT_UYVY422_10B, KY_PXFMT_YUYV422_8B); }
void BM_Uyvy10_Bgr10(benchmark::State& s) { Convert(s, KY_PXFMT_UYVY422_10B, KY_PXFMT_BGR_10B); }
void BM_Uyvy10_Yuv422P16(benchmark::State& s) { Convert(s, KY_PXFMT_UYVY422_10B, KY_PXFMT_YUV422P_16B); }
BENCHMARK(BM_V210_Uyvy10)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Uyvy10_V210)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Uyvy10_Yuv422P8)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Uyvy10_Yuyv8)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Uyvy10_Bgr10)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Uyvy10_Yuv422P16)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The 4K multiplexers, which no script uses, called directly on a 2160-line
// frame of 7680-symbol multiplexed lines: arg 0 the kernel (demultiplexer
// to four lines, to two, multiplexer from four, from two), arg 1 its SSSE3
// kernel (0) or the reference (1).
void BM_Kernels4k(benchmark::State& state)
{
    // One multiplexer or demultiplexer: subLines is the number of lines on its split side, and
    // demux is true when the multiplexed line is the input.
    struct Kind
    {
        const PxCnvMetadata* entry;
        int subLines;
        bool demux;
    };
    // Indexed by the first benchmark argument, so the order must agree with the description above,
    // and the number of entries with the 0 to 3 in ArgsProduct.
    const Kind kinds[] = {{&Entries::Demux4k_Uyvy10, 4, true}, {&Entries::Demux4k2si_Uyvy10, 2, true}, {&Entries::Mux4k_Uyvy10, 4, false},
                          {&Entries::Mux4k2si_Uyvy10, 2, false}};
    const Kind& k = kinds[state.range(0)];
    const PxCnvKernel kernel = k.entry->FindPxCnvFunc(state.range(1) == 1 ? REF : SSSE3);
    // The SSSE3 kernel must not be called on a processor without these instructions, even though
    // the lookup found one. The reference needs no such check.
    if (kernel == nullptr || (state.range(1) == 0 && !CpuInfo().m_Ssse3))
    {
        state.SkipWithError("no kernel on this processor");
        return;
    }
    const int n = 7680, lines = 2160;
    // At 10 bits a symbol a multiplexed line has 7680 * 10 / 8 = 9600 bytes, which split into four
    // lines of 2400 or two of 4800. Both sides hold the same number of bytes, hence the equal
    // buffers.
    const size_t muxedBytes = n * 10 / 8, subBytes = muxedBytes / static_cast<size_t>(k.subLines);
    std::vector<uint8_t> muxed(muxedBytes * lines), sub(muxedBytes * lines);
    std::mt19937 rng(1);
    for (auto& b : muxed)
        b = static_cast<uint8_t>(rng());
    // The split side is the input of the multiplexers, so it is filled too; for the demultiplexers
    // it is simply overwritten.
    for (auto& b : sub)
        b = static_cast<uint8_t>(rng());
    for (auto _ : state)
    {
        for (int l = 0; l < lines; ++l)
        {
            PxCnvInOut io;
            // m is the multiplexed side and s the split side, whichever of them is the input. The
            // code below can then fill both the same way for either direction.
            PxPlaneLines& m = k.demux ? io.m_InPlanes[0] : io.m_OutPlanes[0];
            PxPlaneLines& s = k.demux ? io.m_OutPlanes[0] : io.m_InPlanes[0];
            io.m_NumInPlanes = io.m_NumOutPlanes = 1;
            m = {1, {muxed.data() + muxedBytes * static_cast<size_t>(l)}, n};
            s.m_NumLines = k.subLines;
            s.m_NumSymbols = n / k.subLines;
            // The split lines of one multiplexed line lie back to back. With four of them, l = 1
            // and j = 2 give offset 9600 + 2 * 2400 = 14400.
            for (int j = 0; j < k.subLines; ++j)
                s.m_Lines[j] = sub.data() + muxedBytes * static_cast<size_t>(l) + subBytes * static_cast<size_t>(j);
            kernel(io);
        }
        benchmark::ClobberMemory();
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(std::string(k.entry->m_Name.begin(), k.entry->m_Name.end()) + (state.range(1) == 1 ? " reference" : " SSSE3"));
}
BENCHMARK(BM_Kernels4k)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Unit(benchmark::kMillisecond);

// The peers on the same picture (YUV422P_16B, their I210 / yuv422p10le).
#ifdef NURVO_HAVE_LIBYUV
void BM_Libyuv(benchmark::State& state)
{
    BenchPicture in(KY_PXFMT_YUV422P_16B, kW, kH), i422(KY_PXFMT_YUV422P_8B, kW, kH), yuy2(KY_PXFMT_YUYV422_8B, kW, kH);
    // AR30 packs a pixel into 4 bytes, so its stride is 4 * 1920 = 7680 bytes.
    std::vector<uint8_t> ar30(static_cast<size_t>(4 * kW * kH));
    auto p16 = [&](size_t k) { return reinterpret_cast<const uint16_t*>(in.planes[k].data()); };
    // libyuv counts the strides of 16-bit planes in samples, so the byte stride is halved; those
    // of 8-bit planes stay in bytes.
    auto s16 = [&](size_t k) { return static_cast<int>(in.strides[k] / 2); };
    auto s8 = [&](BenchPicture& p, size_t k) { return static_cast<int>(p.strides[k]); };
    for (auto _ : state)
    {
        // Argument 1 needs this step as well: its I422 result is the input of the packing to YUY2
        // below, so that run times two passes.
        if (state.range(0) <= 1)
            libyuv::I210ToI422(p16(0), s16(0), p16(1), s16(1), p16(2), s16(2), i422.planes[0].data(), s8(i422, 0),
                               i422.planes[1].data(), s8(i422, 1), i422.planes[2].data(), s8(i422, 2), kW, kH);
        if (state.range(0) == 1)
            libyuv::I422ToYUY2(i422.planes[0].data(), s8(i422, 0), i422.planes[1].data(), s8(i422, 1), i422.planes[2].data(),
                               s8(i422, 2), yuy2.planes[0].data(), s8(yuy2, 0), kW, kH);
        if (state.range(0) == 2)
            libyuv::I210ToAR30Matrix(p16(0), s16(0), p16(1), s16(1), p16(2), s16(2), ar30.data(), 4 * kW,
                                     &libyuv::kYuv2020Constants, kW, kH);
        benchmark::ClobberMemory();
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    static const char* const labels[] = {"libyuv I210ToI422", "libyuv I210ToI422 + I422ToYUY2", "libyuv I210ToAR30Matrix BT.2020"};
    state.SetLabel(labels[state.range(0)]);
}
BENCHMARK(BM_Libyuv)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
#endif

#ifdef NURVO_HAVE_SWSCALE
void BM_Libswscale(benchmark::State& state)
{
    const bool rgb = state.range(0) == 1;
    BenchPicture in(KY_PXFMT_YUV422P_16B, kW, kH);
    BenchPicture out(rgb ? KY_PXFMT_YUV422P_16B : KY_PXFMT_YUV422P_8B, kW, kH);
    // Source and destination have the same size, so only the format is converted.
    SwsContext* sws = sws_getContext(kW, kH, AV_PIX_FMT_YUV422P10LE, kW, kH, rgb ? AV_PIX_FMT_GBRP10LE : AV_PIX_FMT_YUV422P,
                                     SWS_POINT, nullptr, nullptr, nullptr);
    // Limited-range BT.2020 input (0) to full-range output (1), with brightness 0 and with
    // contrast and saturation at 1.0, which is 1 << 16 in 16.16 fixed point.
    if (rgb)
        sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_BT2020), 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                                 1 << 16, 1 << 16);
    const uint8_t* src[3] = {in.planes[0].data(), in.planes[1].data(), in.planes[2].data()};
    const int srcStride[3] = {static_cast<int>(in.strides[0]), static_cast<int>(in.strides[1]), static_cast<int>(in.strides[2])};
    // gbrp10le: three full planes of 16-bit words, as YUV422P_16B's luma.
    std::vector<uint8_t> g(in.planes[0].size()), b(in.planes[0].size()), r(in.planes[0].size());
    // GBRP stores its planes in the order green, blue, red, and the pointers must follow it.
    uint8_t* dst[3] = {rgb ? g.data() : out.planes[0].data(), rgb ? b.data() : out.planes[1].data(),
                       rgb ? r.data() : out.planes[2].data()};
    // All three RGB planes have full width, so they take the luma stride and not the narrower
    // chroma strides.
    const int dstStride[3] = {rgb ? srcStride[0] : static_cast<int>(out.strides[0]),
                              rgb ? srcStride[0] : static_cast<int>(out.strides[1]),
                              rgb ? srcStride[0] : static_cast<int>(out.strides[2])};
    for (auto _ : state)
    {
        sws_scale(sws, src, srcStride, 0, kH, dst, dstStride);
        benchmark::ClobberMemory();
    }
    sws_freeContext(sws);
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(rgb ? "libswscale yuv422p10le to gbrp10le BT.2020" : "libswscale yuv422p10le to yuv422p SWS_POINT");
}
BENCHMARK(BM_Libswscale)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#endif

// FFmpeg's v210 decoder (to yuv422p10le) and encoder (from it), one thread.
#ifdef NURVO_HAVE_AVCODEC
void BM_FfmpegV210(benchmark::State& state)
{
    const bool decode = state.range(0) == 0;
    const AVCodec* codec = decode ? avcodec_find_decoder(AV_CODEC_ID_V210) : avcodec_find_encoder(AV_CODEC_ID_V210);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (ctx == nullptr)
    {
        state.SkipWithError("no v210 codec");
        return;
    }
    ctx->width = kW;
    ctx->height = kH;
    ctx->pix_fmt = AV_PIX_FMT_YUV422P10LE;
    ctx->time_base = AVRational{1, 25};
    ctx->thread_count = 1;
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    // Set-up failures are collected in ok instead of returning, so that the release calls at the
    // end are reached in every case from here on.
    bool ok = avcodec_open2(ctx, codec, nullptr) == 0;
    // av_frame_get_buffer works out the plane sizes from these three fields, so they must be set
    // before it.
    frame->format = AV_PIX_FMT_YUV422P10LE;
    frame->width = kW;
    frame->height = kH;
    ok = ok && av_frame_get_buffer(frame, 64) == 0;
    // A v210 picture: 128-byte aligned lines of 1920 pixels.
    const int stride = (kW + 47) / 48 * 128;
    // The stride is 40 groups of 128 bytes, 5120 in all, as (1920 + 47) / 48 = 40. libavcodec may
    // read beyond the end of a packet, so the buffer has the required padding, zeroed by the
    // vector.
    std::vector<uint8_t> v210(static_cast<size_t>(stride * kH) + AV_INPUT_BUFFER_PADDING_SIZE);
    for (size_t i = 0; i < v210.size(); i += 4)
        v210[i + 3] &= 0x3F;
    // Two bytes of 0x01 make each 16-bit sample 0x0101 = 257, within the 10-bit range. 4:2:2
    // chroma has full height, so all three planes have kH lines.
    for (int p = 0; ok && p < 3; ++p)
        for (int y = 0; y < kH; ++y)
            std::memset(frame->data[p] + y * frame->linesize[p], 0x01, static_cast<size_t>(frame->linesize[p]));
    for (auto _ : state)
    {
        if (!ok)
            break;
        if (decode)
        {
            // The packet only points into v210, which keeps ownership and must stay alive through
            // the loop.
            pkt->data = v210.data();
            pkt->size = stride * kH;
            ok = avcodec_send_packet(ctx, pkt) == 0 && avcodec_receive_frame(ctx, frame) == 0;
        }
        else
        {
            // One frame in must give one packet out at once; a receive that asks for more input
            // counts as a failure. The packet is released each time, before the next one is
            // received.
            ok = avcodec_send_frame(ctx, frame) == 0 && avcodec_receive_packet(ctx, pkt) == 0;
            av_packet_unref(pkt);
        }
    }
    // The library accepts a loop that was left early only if the run is marked as skipped, so this
    // must follow the break above.
    if (!ok)
        state.SkipWithError("the v210 codec failed");
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(decode ? "FFmpeg v210 decoder" : "FFmpeg v210 encoder");
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
}
BENCHMARK(BM_FfmpegV210)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#endif

// A frame copy of the same bytes, for scale.
void BM_FrameCopy(benchmark::State& state)
{
    BenchPicture in(KY_PXFMT_UYVY422_10B, kW, kH), out(KY_PXFMT_UYVY422_10B, kW, kH);
    for (auto _ : state)
    {
        // Both pictures have the same format and size, so the input's plane size holds for the
        // output too.
        std::memcpy(out.planes[0].data(), in.planes[0].data(), in.planes[0].size());
        benchmark::ClobberMemory();
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrameCopy)->Unit(benchmark::kMillisecond);

// A 1080p frame to BGR_10B as 34 line tasks of 32 lines, each with its own
// script, queued on the engine's worker pool of 1 or 4 workers; the frame is
// done when every task's future is ready (throughput: frames per second).
// With 0 workers the benchmark's own thread runs the tasks in turn.
class FrameTask : public PxCnvScriptTask
{
public:
    FrameTask(PxCnvScript* script, BenchPicture& in, BenchPicture& out, int first)
        : PxCnvScriptTask(script), m_In(in), m_Out(out), m_First(first)
    {
    }
    void Clear() override {}
    std::pair<PxCnvScript::RunReport, PxCnvScriptTask*> Run() override
    {
        // 33 tasks cover 33 * 32 = 1056 lines, so the last one starts there and min cuts it to the
        // remaining 24.
        RunFrame(*m_Script, m_In, m_Out, m_First, std::min(32, kH - m_First));
        return {PxCnvScript::RunReport{0, 0}, this};
    }

private:
    // The tasks share both pictures by reference, so these must outlive them. No two tasks write
    // the same output lines.
    BenchPicture& m_In;
    BenchPicture& m_Out;
    int m_First;
};

void BM_FrameTasks(benchmark::State& state)
{
    const size_t workers = static_cast<size_t>(state.range(0));
    BenchPicture in(KY_PXFMT_UYVY422_10B, kW, kH), out(KY_PXFMT_BGR_10B, kW, kH);
    std::vector<std::unique_ptr<FrameTask>> tasks;
    for (int first = 0; first < kH; first += 32)
    {
        // Tasks may run at the same time, so none shares a script. The script's m_NumLinesIn has
        // to divide 32, or RunFrame would leave out lines at the end of a task.
        PxCnvScriptGen gen;
        std::unique_ptr<PxCnvScript> script(new PxCnvScript);
        if (gen.Generate(in.piece, out.piece, *script) != NURVO_OK)
        {
            state.SkipWithError("no script");
            return;
        }
        // After release the unique_ptr no longer deletes the script, which the task goes on using
        // through m_Script.
        tasks.emplace_back(new FrameTask(script.release(), in, out, first));
    }
    // The pool gets one worker even for argument 0, where no task is queued on it. Starting and
    // stopping it stay outside the timed loop.
    MxThreadPool pool("PxCnv Bench", workers == 0 ? 1 : workers);
    pool.Start(KyMxSchedulingArgs{{}, 0, 0});
    std::vector<std::future<std::pair<PxCnvScript::RunReport, PxCnvScriptTask*>>> futures(tasks.size());
    for (auto _ : state)
    {
        if (workers == 0)
        {
            for (auto& t : tasks)
                t->Run();
            continue;
        }
        // The pointer is cast to the base class to match the member function's class; the call is
        // virtual and still reaches FrameTask::Run.
        for (size_t t = 0; t < tasks.size(); ++t)
            futures[t] = pool.Enqueue(&PxCnvScriptTask::Run, static_cast<PxCnvScriptTask*>(tasks[t].get()));
        // An iteration may not end before its tasks do: the next one queues the same tasks again,
        // which would then write the same lines at once.
        for (auto& f : futures)
            f.wait();
    }
    pool.Stop();
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(workers == 0 ? std::string("no pool, one thread")
                                : std::to_string(workers) + (workers == 1 ? " worker" : " workers"));
}
// The conversion runs on the pool's threads while this one waits, so its own CPU time would be far
// too small. UseRealTime bases the time and the frame rate on elapsed time.
BENCHMARK(BM_FrameTasks)->Arg(0)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
