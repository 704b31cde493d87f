// The data transforms per frame on one core, side by side with what they are
// measured against in the same run: the scalar class, libyuv and libswscale
// (where installed) for the 1080p pixel-format conversions, the scalar class
// and a memcpy of the same bytes for the 2160p two-sample-interleave merge
// (slot 47) and the raw SDI split (slot 77). Goals: slots 26, 21 and 33 at
// least as fast as libyuv and libswscale; slots 47 and 77 at least 3 times
// the scalar slot and half a memcpy.
#include "MatrixData/MxTransform.h"
#include "Util/CpuInfo.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#ifdef NURVO_HAVE_LIBYUV
#include <libyuv.h>
#endif
#ifdef NURVO_HAVE_SWSCALE
extern "C" {
#include <libswscale/swscale.h>
}
#endif

using Zod1_0::KyPlaneDescs;
using Zod1_0::MxTransform;

namespace {

// S is the length of a UYVY line in symbols, two for each pixel: 3840. At 8 bits that is also its
// length in bytes.
const int W = 1920, H = 1080, S = 2 * W;

// The fixed seed makes every run and every call yield the same bytes, so all contenders work on
// identical input.
std::vector<uint8_t> Random(size_t n)
{
    std::mt19937 rng(1);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = uint8_t(rng());
    return v;
}

// One shared 4,147,200-byte frame, made on the first call and read by all the 1080p conversions.
// None of them may write to it.
const std::vector<uint8_t>& Uyvy1080()
{
    static const std::vector<uint8_t> f = Random(size_t(S) * H);
    return f;
}

// Argument 0: the scalar class; 1: the working instance.
std::unique_ptr<MxTransform> Instance(int best)
{
    // The caller owns the instance. Where BestIsa picks the scalar class, both arguments time the
    // same code.
    return std::unique_ptr<MxTransform>(
        MxTransform::NewInstance(best ? MxTransform::BestIsa(CpuInfo()) : MxTransform::ISA_SCALAR));
}

// `bytes` is the amount credited to one iteration. The 1080p conversions all pass the size of the
// UYVY input, whatever they write, so their byte rates compare directly.
void Frames(benchmark::State& state, size_t bytes)
{
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_Slot26_UyvyToYuv422P(benchmark::State& state)
{
    auto t = Instance(int(state.range(0)));
    std::vector<uint8_t> y(size_t(W) * H), u(size_t(W / 2) * H), v(size_t(W / 2) * H);
    // Plane descriptors take symbols per line and the number of lines; 4:2:2 halves the chroma
    // width (960) but keeps all 1080 lines.
    KyPlaneDescs out{KyPlaneDesc(y.data(), W, H), KyPlaneDesc(u.data(), W / 2, H), KyPlaneDesc(v.data(), W / 2, H)};
    // The descriptor takes a non-const pointer, hence the cast; the shared frame serves only as
    // the source.
    const KyPlaneDesc in(const_cast<uint8_t*>(Uyvy1080().data()), S, H);
    for (auto _ : state)
        t->PxFmt422UyvyToYuvP_8B(in, out);
    Frames(state, Uyvy1080().size());
}
BENCHMARK(BM_Slot26_UyvyToYuv422P)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Slot21_UyvyToYuv420P2(benchmark::State& state)
{
    auto t = Instance(int(state.range(0)));
    // 4:2:0 with two planes: U and V share one plane as wide as the luma, with half the lines
    // (540).
    std::vector<uint8_t> y(size_t(W) * H), c(size_t(W) * H / 2);
    KyPlaneDescs out{KyPlaneDesc(y.data(), W, H), KyPlaneDesc(c.data(), W, H / 2)};
    const KyPlaneDesc in(const_cast<uint8_t*>(Uyvy1080().data()), S, H);
    for (auto _ : state)
        t->PxFmt422UyvyToYuv420P2_8B(in, out);
    Frames(state, Uyvy1080().size());
}
BENCHMARK(BM_Slot21_UyvyToYuv420P2)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Slot33_UyvyToBgr(benchmark::State& state)
{
    auto t = Instance(int(state.range(0)));
    std::vector<uint8_t> bgr(size_t(3) * W * H);
    const KyPlaneDesc in(const_cast<uint8_t*>(Uyvy1080().data()), S, H);
    const KyPlaneDesc out(bgr.data(), 3 * W, H);
    for (auto _ : state)
        t->PxFmt422UyvyToBgr_8B(in, out);
    Frames(state, Uyvy1080().size());
}
BENCHMARK(BM_Slot33_UyvyToBgr)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

#ifdef NURVO_HAVE_LIBYUV
// Counterpart of slot 26, with the same input and the same three output planes.
void BM_Libyuv_UYVYToI422(benchmark::State& state)
{
    std::vector<uint8_t> y(size_t(W) * H), u(size_t(W / 2) * H), v(size_t(W / 2) * H);
    for (auto _ : state)
        libyuv::UYVYToI422(Uyvy1080().data(), S, y.data(), W, u.data(), W / 2, v.data(), W / 2, W, H);
    Frames(state, Uyvy1080().size());
}
BENCHMARK(BM_Libyuv_UYVYToI422)->Unit(benchmark::kMicrosecond);

// Counterpart of slot 21: NV12 is the same layout of a luma plane and one interleaved chroma
// plane.
void BM_Libyuv_UYVYToNV12(benchmark::State& state)
{
    std::vector<uint8_t> y(size_t(W) * H), c(size_t(W) * H / 2);
    for (auto _ : state)
        libyuv::UYVYToNV12(Uyvy1080().data(), S, y.data(), W, c.data(), W, W, H);
    Frames(state, Uyvy1080().size());
}
BENCHMARK(BM_Libyuv_UYVYToNV12)->Unit(benchmark::kMicrosecond);

// Stands beside slot 33, but ARGB takes 4 bytes a pixel where BGR takes 3: 8,294,400 bytes written
// a frame against 6,220,800.
void BM_Libyuv_UYVYToARGB(benchmark::State& state)
{
    std::vector<uint8_t> argb(size_t(4) * W * H);
    for (auto _ : state)
        libyuv::UYVYToARGB(Uyvy1080().data(), S, argb.data(), 4 * W, W, H);
    Frames(state, Uyvy1080().size());
}
BENCHMARK(BM_Libyuv_UYVYToARGB)->Unit(benchmark::kMicrosecond);
#endif

#ifdef NURVO_HAVE_SWSCALE
// libswscale from uyvy422: 0 yuv422p, 1 nv12, 2 bgr24.
void BM_Swscale_FromUyvy(benchmark::State& state)
{
    // The order must match the benchmark's argument and the stride choices below.
    const AVPixelFormat fmt[] = {AV_PIX_FMT_YUV422P, AV_PIX_FMT_NV12, AV_PIX_FMT_BGR24};
    const int which = int(state.range(0));
    // Source and destination have the same size, so only the pixel format changes.
    SwsContext* ctx = sws_getContext(W, H, AV_PIX_FMT_UYVY422, W, H, fmt[which], SWS_POINT, nullptr, nullptr, nullptr);
    // Sized for the largest need among the three formats: `a` for packed BGR, `b` for the
    // interleaved chroma of NV12. Planes a format lacks are ignored.
    std::vector<uint8_t> a(size_t(3) * W * H), b(size_t(W) * H), c(size_t(W) * H);
    uint8_t* dst[4] = {a.data(), b.data(), c.data(), nullptr};
    int dstStride[4] = {which == 2 ? 3 * W : W, which == 1 ? W : W / 2, W / 2, 0};
    const uint8_t* src[4] = {Uyvy1080().data(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {S, 0, 0, 0};
    for (auto _ : state)
        sws_scale(ctx, src, srcStride, 0, H, dst, dstStride);
    sws_freeContext(ctx);
    Frames(state, Uyvy1080().size());
}
BENCHMARK(BM_Swscale_FromUyvy)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
#endif

// Four 1080-line 10-bit links and the 2160-line frame they make.
struct Links4k
{
    Links4k()
    {
        for (int l = 0; l < 4; l++)
        {
            // A link's bytes stay where they are when `links` grows, because its vectors are moved
            // and keep their storage. The pointers already in `descs` therefore remain valid.
            links.push_back(Random(size_t(linkBytes) * 1080));
            descs.push_back(KyPlaneDesc(links.back().data(), S, 1080));
        }
        frame.resize(size_t(frameLine) * 2160);
    }
    // Bytes a line at 10 bits a symbol: 3840 symbols take 4800 bytes, 7680 take 9600. Four links
    // of 1080 lines and one frame of 2160 lines both come to 20,736,000 bytes.
    static const int linkBytes = S * 10 / 8, frameLine = 2 * S * 10 / 8;
    std::vector<std::vector<uint8_t>> links;
    KyPlaneDescs descs;
    std::vector<uint8_t> frame;
};

void BM_Slot47_Merge2Si10(benchmark::State& state)
{
    auto t = Instance(int(state.range(0)));
    Links4k l;
    // Descriptors count 10-bit symbols, not bytes, so the frame's line is 2 * S = 7680.
    for (auto _ : state)
        t->S425Merge_422Uyvy_10B(l.descs, KyPlaneDesc(l.frame.data(), 2 * S, 2160));
    Frames(state, l.frame.size());
}
BENCHMARK(BM_Slot47_Merge2Si10)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Slot77_SplitSdi10(benchmark::State& state)
{
    auto t = Instance(int(state.range(0)));
    Links4k l;
    // The constructor leaves the frame zeroed; here it is the input and gets random bytes.
    l.frame = Random(l.frame.size());
    // Changes the links' shape from 3840 symbols by 1080 lines to 1920 by 2160. The bytes stay the
    // same: 2400 * 2160 = 4800 * 1080 = 5,184,000.
    for (auto& d : l.descs)
        d.m_NumSymbols = S / 2, d.m_NumLines = 2160;
    for (auto& v : l.links)
        v.resize(size_t(S / 2 * 10 / 8) * 2160);
    // Set again after the resize, which could have moved the storage.
    for (int k = 0; k < 4; k++)
        l.descs[k].m_pBuf = l.links[k].data();
    for (auto _ : state)
        t->S425SplitSdi_422Uyvy_10B(KyPlaneDesc(l.frame.data(), 2 * S, 2160), l.descs);
    Frames(state, l.frame.size());
}
BENCHMARK(BM_Slot77_SplitSdi10)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A memcpy of the bytes of one 2160-line 10-bit frame.
void BM_Memcpy4kFrame10(benchmark::State& state)
{
    Links4k l;
    const std::vector<uint8_t> src = Random(l.frame.size());
    for (auto _ : state)
    {
        std::memcpy(l.frame.data(), src.data(), src.size());
        // Makes the compiler treat the copied bytes as read, so the copy cannot be dropped.
        benchmark::ClobberMemory();
    }
    // The same byte count as slots 47 and 77, so their rates can be set directly against this one.
    Frames(state, l.frame.size());
}
BENCHMARK(BM_Memcpy4kFrame10)->Unit(benchmark::kMicrosecond);

} // namespace
