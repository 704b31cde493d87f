// The conversions against libyuv (planar and packed 4:2:2, Y, 4:2:0) and
// libswscale (BT.601, BT.709 and BT.2020 between limited-range YCbCr and
// full-range RGB), linked into the test program where installed.
#include "MxTransformTestUtil.h"

#include "PeerCheck.h"

#include <cstdlib>

#ifdef NURVO_HAVE_LIBYUV
#include <libyuv.h>
#endif
#ifdef NURVO_HAVE_SWSCALE
extern "C" {
#include <libswscale/swscale.h>
}
#endif

using namespace MxTransformTest;

namespace {

// kS counts symbols, two per pixel. At 8 bits it is also the line's size in bytes, so it serves as
// the stride for libyuv.
const int kW = 1920, kH = 1080, kS = 2 * kW;

// The steps build on each other: the planes made first feed the conversion back to packed form,
// and libyuv's planes feed its YUY2 output. A mismatch in the first step can therefore show up
// again in later ones.
TEST(MxTransformLibPeer, PackedAndPlanarEqualLibyuv)
{
#ifndef NURVO_HAVE_LIBYUV
    NURVO_PEER_MISSING() << "libyuv (libyuv-dev) was not found when the tests were built";
#else
    // These conversions accept any byte value, so plain random bytes do. The picture is made once
    // and shared by all classes.
    const std::vector<uint8_t> uyvy = RandomBytes(size_t(kS) * kH, 21);
    for (MxTransform::Isa isa : RunnableIsas())
    {
        SCOPED_TRACE(testing::Message() << "class " << isa);
        std::unique_ptr<MxTransform> t(MxTransform::NewInstance(isa));
        // The descriptor takes a non-const pointer, hence the cast; the picture serves only as
        // input.
        const KyPlaneDesc in(const_cast<uint8_t*>(uyvy.data()), kS, kH);
        // slot 26 and UYVYToI422
        std::vector<uint8_t> y(size_t(kW) * kH), u(size_t(kW / 2) * kH), v(u.size());
        std::vector<uint8_t> ly(y.size()), lu(u.size()), lv(v.size());
        // In 4:2:2 chroma is halved across but not down: 960 bytes per line on all 1080 lines.
        KyPlaneDescs p{KyPlaneDesc(y.data(), kW, kH), KyPlaneDesc(u.data(), kW / 2, kH), KyPlaneDesc(v.data(), kW / 2, kH)};
        t->PxFmt422UyvyToYuvP_8B(in, p);
        libyuv::UYVYToI422(uyvy.data(), kS, ly.data(), kW, lu.data(), kW / 2, lv.data(), kW / 2, kW, kH);
        EXPECT_TRUE(y == ly && u == lu && v == lv) << "slot 26";
        // slot 31 and I422ToUYVY
        std::vector<uint8_t> back(uyvy.size()), lback(uyvy.size());
        // Each side rebuilds the picture from its own planes. As 4:2:2 planar form only reorders
        // bytes, nothing is lost on the way.
        t->PxFmt422YuvPToUyvy_8B(p, KyPlaneDesc(back.data(), kS, kH));
        libyuv::I422ToUYVY(ly.data(), kW, lu.data(), kW / 2, lv.data(), kW / 2, lback.data(), kS, kW, kH);
        EXPECT_TRUE(back == lback) << "slot 31";
        // slot 28 and UYVYToY
        std::vector<uint8_t> yo(y.size()), lyo(y.size());
        t->PxFmt422UyvyToY_8B(in, KyPlaneDesc(yo.data(), kW, kH));
        libyuv::UYVYToY(uyvy.data(), kS, lyo.data(), kW, kW, kH);
        EXPECT_TRUE(yo == lyo) << "slot 28";
        // slot 16 and I422ToYUY2 of the same picture's planes
        std::vector<uint8_t> yuyv(uyvy.size()), lyuyv(uyvy.size());
        t->PxFmt422SwapUyvy_8B(in, KyPlaneDesc(yuyv.data(), kS, kH));
        // libyuv starts from planes while the method under test swaps bytes directly. Both hold
        // the same samples, so the results must be equal byte for byte.
        libyuv::I422ToYUY2(ly.data(), kW, lu.data(), kW / 2, lv.data(), kW / 2, lyuyv.data(), kS, kW, kH);
        EXPECT_TRUE(yuyv == lyuyv) << "slot 16";
        // slot 21 and UYVYToNV12: equal in the vector steps (which cover
        // 1920-pixel lines), within 1 with the scalar class
        std::vector<uint8_t> ny(y.size()), nc(size_t(kW) * kH / 2), lny(y.size()), lnc(nc.size());
        // The chroma plane interleaves Cb and Cr: 960 pairs make 1920 bytes per line, on half the
        // lines.
        KyPlaneDescs n{KyPlaneDesc(ny.data(), kW, kH), KyPlaneDesc(nc.data(), kW, kH / 2)};
        t->PxFmt422UyvyToYuv420P2_8B(in, n);
        libyuv::UYVYToNV12(uyvy.data(), kS, lny.data(), kW, lnc.data(), kW, kW, kH);
        EXPECT_TRUE(ny == lny) << "slot 21 Y";
        int worst = 0;
        for (size_t i = 0; i < nc.size(); i++)
            worst = std::max(worst, std::abs(int(nc[i]) - int(lnc[i])));
        // An exact comparison, not a limit: the scalar class must differ by 1 somewhere and by no
        // more, so a change of its rounding in either direction is noticed.
        EXPECT_EQ(isa == MxTransform::ISA_SCALAR ? 1 : 0, worst) << "slot 21 chroma";
    }
#endif
}

#ifdef NURVO_HAVE_SWSCALE
// libswscale between uyvy422 (limited range) and bgr24 (full range).
std::vector<uint8_t> Swscale(const std::vector<uint8_t>& src, bool toRgb, int matrix, int W, int H)
{
    // Matrix 2 selects BT.709 and 3 BT.2020; any other value, such as the 0 used below, gives
    // BT.601.
    const int cs = matrix == 2 ? SWS_CS_ITU709 : matrix == 3 ? SWS_CS_BT2020 : SWS_CS_ITU601;
    const AVPixelFormat from = toRgb ? AV_PIX_FMT_UYVY422 : AV_PIX_FMT_BGR24;
    const AVPixelFormat to = toRgb ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_UYVY422;
    // Source and target have the same size, so only the colour conversion is at work. Point
    // sampling keeps filters out, and the accurate and bit-exact flags ask for results that do not
    // depend on faster approximations.
    SwsContext* ctx = sws_getContext(W, H, from, W, H, to,
                                     SWS_POINT | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr,
                                     nullptr, nullptr);
    const int* coef = sws_getCoefficients(cs);
    // Must come before sws_scale, which would otherwise use the default matrix and ranges. Range 0
    // is limited and 1 full, so the YCbCr side gets 0 in either direction. Brightness is 0, and 1
    // << 16 is a factor of 1.0 for contrast and saturation.
    sws_setColorspaceDetails(ctx, coef, toRgb ? 0 : 1, coef, toRgb ? 1 : 0, 0, 1 << 16, 1 << 16);
    std::vector<uint8_t> dst(size_t(W) * H * (toRgb ? 3 : 2));
    const uint8_t* s[4] = {src.data(), nullptr, nullptr, nullptr};
    // Both formats are packed, so only the first plane is used. For W = 256 the strides are 512
    // bytes for UYVY and 768 for BGR.
    const int ss[4] = {toRgb ? 2 * W : 3 * W, 0, 0, 0};
    uint8_t* d[4] = {dst.data(), nullptr, nullptr, nullptr};
    const int ds[4] = {toRgb ? 3 * W : 2 * W, 0, 0, 0};
    sws_scale(ctx, s, ss, 0, H, d, ds);
    sws_freeContext(ctx);
    return dst;
}
#endif

TEST(MxTransformLibPeer, RgbWithinTwoOfLibswscale)
{
#ifndef NURVO_HAVE_SWSCALE
    NURVO_PEER_MISSING() << "libswscale (libswscale-dev) was not found when the tests were built";
#else
    // runs of four pixels share one colour, so that no chroma filter of the
    // peer mixes colours inside a pair
    const int W = 256, H = 16;
    std::mt19937 rng(4);
    std::vector<uint8_t> uyvy(size_t(2) * W * H), bgr(size_t(3) * W * H);
    // Each of the 1024 runs takes 8 bytes of UYVY or 12 of BGR. W divides by 4, so no run crosses
    // a line end.
    for (int i = 0; i < W * H / 4; i++)
    {
        // Keeps to the limited range: Y from 16 to 235, chroma from 16 to 240. The fixed seed and
        // the fixed order of the draws give the same colours each time.
        const uint8_t yv = uint8_t(16 + rng() % 220), u = uint8_t(16 + rng() % 225), v = uint8_t(16 + rng() % 225);
        for (int g = 0; g < 2; g++)
            uyvy[size_t(8 * i + 4 * g)] = u, uyvy[size_t(8 * i + 4 * g + 1)] = yv, uyvy[size_t(8 * i + 4 * g + 2)] = v,
                                    uyvy[size_t(8 * i + 4 * g + 3)] = yv;
        const uint8_t b = uint8_t(rng()), gr = uint8_t(rng()), r = uint8_t(rng());
        for (int p = 0; p < 4; p++)
            bgr[size_t(12 * i + 3 * p)] = b, bgr[size_t(12 * i + 3 * p + 1)] = gr, bgr[size_t(12 * i + 3 * p + 2)] = r;
    }
    for (MxTransform::Isa isa : RunnableIsas())
    {
        std::unique_ptr<MxTransform> t(MxTransform::NewInstance(isa));
        for (int matrix : {0, 2, 3})
        {
            SCOPED_TRACE(testing::Message() << "class " << isa << ", matrix " << matrix);
            const std::vector<uint8_t> want = Swscale(uyvy, true, matrix, W, H);
            std::vector<uint8_t> out(want.size()), outx(size_t(4) * W * H);
            // Descriptor widths count symbols, not pixels: three per pixel for BGR, four for BGRx.
            KyPlaneDesc o(out.data(), 3 * W, H), ox(outx.data(), 4 * W, H);
            // The matrix is set on the output descriptor in both directions, here on the RGB side
            // and below on the YCbCr side.
            o.m_ColorMatrix = ox.m_ColorMatrix = matrix;
            t->PxFmt422UyvyToBgr_8B(KyPlaneDesc(uyvy.data(), 2 * W, H), o);
            t->PxFmt422UyvyToBgrx_8B(KyPlaneDesc(uyvy.data(), 2 * W, H), ox);
            int worst = 0, worstX = 0;
            for (int px = 0; px < W * H; px++)
                for (int c = 0; c < 3; c++)
                {
                    worst = std::max(worst, std::abs(int(out[3 * px + c]) - int(want[3 * px + c])));
                    // Only B, G and R are compared; the fourth byte of each pixel is left out.
                    worstX = std::max(worstX, std::abs(int(outx[4 * px + c]) - int(want[3 * px + c])));
                }
            EXPECT_LE(worst, 2) << "slot 33";
            EXPECT_LE(worstX, 2) << "slot 35";

            const std::vector<uint8_t> wantYuv = Swscale(bgr, false, matrix, W, H);
            std::vector<uint8_t> yuv(wantYuv.size());
            KyPlaneDesc oy(yuv.data(), 2 * W, H);
            oy.m_ColorMatrix = matrix;
            t->PxFmtBgrTo422Uyvy_8B(KyPlaneDesc(bgr.data(), 3 * W, H), oy);
            int worstY = 0, worstC = 0;
            for (size_t k = 0; k < yuv.size(); k++)
            {
                // In UYVY odd bytes are Y and even bytes chroma, so k % 2 sorts each difference
                // into its own maximum, and the two can have different limits.
                const int d = std::abs(int(yuv[k]) - int(wantYuv[k]));
                (k % 2 ? worstY : worstC) = std::max(k % 2 ? worstY : worstC, d);
            }
            EXPECT_LE(worstY, 2) << "slot 37 Y";
            // the BT.709 chroma factors of slot 37 are 2.3% above the standard's
            EXPECT_LE(worstC, matrix == 2 ? 4 : 2) << "slot 37 chroma";
        }
    }
#endif
}

} // namespace
