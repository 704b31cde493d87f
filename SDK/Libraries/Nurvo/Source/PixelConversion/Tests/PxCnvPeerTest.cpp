// The scripts' 8-bit, BGR and 4:2:0 pictures beside libyuv's and
// libswscale's conversions of the same picture.
#include "PxFrames.h"

#include "PeerCheck.h"

#include <gtest/gtest.h>

#include <random>

#ifdef NURVO_HAVE_LIBYUV
#include <libyuv.h>
#endif
#ifdef NURVO_HAVE_SWSCALE
extern "C" {
#include <libswscale/swscale.h>
}
#endif

namespace {

using namespace PixelConversions;
using namespace PxTest;

// Both are even, as 4:2:2 needs of the width and 4:2:0 of the height as well.
const int kPeerW = 1920, kPeerH = 64;

// A UYVY422_10B picture of legal-range random samples, and the same as
// YUV422P_16B (I210 for the peers) by the reference kernels.
struct PeerPictures
{
    PeerPictures() : u10(KY_PXFMT_UYVY422_10B, kPeerW, kPeerH), p16(KY_PXFMT_YUV422P_16B, kPeerW, kPeerH)
    {
        // A fixed seed, so each run compares the same picture.
        std::mt19937 rng(42);
        // Two symbols a pixel: 3840 for a line of 1920.
        std::vector<unsigned> line(2 * kPeerW);
        for (int y = 0; y < kPeerH; ++y)
        {
            // Even symbols are chroma, from 64 to 64 + 896 = 960. Odd ones are luma, from 64 to 64
            // + 876 = 940.
            for (size_t i = 0; i < line.size(); ++i)
                line[i] = i % 2 ? 64 + rng() % 877 : 64 + rng() % 897;
            const Bytes packed = Pack10(line);
            std::copy(packed.begin(), packed.end(), u10.Line(0, y));
        }
        PxCnvScriptGen gen;
        PxCnvScript s;
        // The peers' input is made by the reference kernels, so a fault in a faster kernel cannot
        // reach both sides of a comparison.
        EXPECT_EQ(RefScript(gen, u10.m_Piece, p16.m_Piece, s), NURVO_OK);
        EXPECT_TRUE(RunScript(s, u10, p16));
    }
    // Takes the generator's own choice of kernels for this processor, unlike the constructor, and
    // always starts from the packed 10-bit picture.
    Picture Convert(KyMxPixelFormat f)
    {
        Picture out(f, kPeerW, kPeerH);
        PxCnvScriptGen gen;
        PxCnvScript s;
        EXPECT_EQ(gen.Generate(u10.m_Piece, out.m_Piece, s), NURVO_OK);
        EXPECT_TRUE(RunScript(s, u10, out));
        return out;
    }
    // The planes are stored as bytes, and this views them as 16-bit samples. The pointer is good
    // only while p16 lives.
    const uint16_t* P16(size_t plane) { return reinterpret_cast<const uint16_t*>(p16.m_Planes[plane].data()); }
    // Strides are held in bytes, while libyuv counts 16-bit planes in samples, hence the halving.
    // libswscale below takes the byte strides as they are.
    int Stride16(size_t plane) { return static_cast<int>(p16.m_Stride[plane] / 2); }

    Picture u10;
    Picture p16;
};

TEST(PxCnvPeers, EightBitFormatsEqualLibyuvByteForByte)
{
#ifndef NURVO_HAVE_LIBYUV
    NURVO_PEER_MISSING() << "libyuv is not installed (libyuv-dev)";
#else
    PeerPictures pics;
    Picture i422(KY_PXFMT_YUV422P_8B, kPeerW, kPeerH);
    // The 8-bit planar picture made here is the root of the other libyuv pictures in this test, so
    // it has to succeed before they mean anything.
    ASSERT_EQ(libyuv::I210ToI422(pics.P16(0), pics.Stride16(0), pics.P16(1), pics.Stride16(1), pics.P16(2), pics.Stride16(2),
                                 i422.m_Planes[0].data(), static_cast<int>(i422.m_Stride[0]), i422.m_Planes[1].data(),
                                 static_cast<int>(i422.m_Stride[1]), i422.m_Planes[2].data(), static_cast<int>(i422.m_Stride[2]),
                                 kPeerW, kPeerH),
              0);
    // Compares all three planes whole. Both pictures have the same format and size, so their
    // buffers have the same layout.
    EXPECT_TRUE(pics.Convert(KY_PXFMT_YUV422P_8B).m_Planes == i422.m_Planes);
    EXPECT_TRUE(pics.Convert(KY_PXFMT_Y_8B).m_Planes[0] == i422.m_Planes[0]);
    Picture uyvy(KY_PXFMT_UYVY422_8B, kPeerW, kPeerH), yuy2(KY_PXFMT_YUYV422_8B, kPeerW, kPeerH);
    libyuv::I422ToUYVY(i422.m_Planes[0].data(), static_cast<int>(i422.m_Stride[0]), i422.m_Planes[1].data(),
                       static_cast<int>(i422.m_Stride[1]), i422.m_Planes[2].data(), static_cast<int>(i422.m_Stride[2]),
                       uyvy.m_Planes[0].data(), static_cast<int>(uyvy.m_Stride[0]), kPeerW, kPeerH);
    libyuv::I422ToYUY2(i422.m_Planes[0].data(), static_cast<int>(i422.m_Stride[0]), i422.m_Planes[1].data(),
                       static_cast<int>(i422.m_Stride[1]), i422.m_Planes[2].data(), static_cast<int>(i422.m_Stride[2]),
                       yuy2.m_Planes[0].data(), static_cast<int>(yuy2.m_Stride[0]), kPeerW, kPeerH);
    EXPECT_TRUE(pics.Convert(KY_PXFMT_UYVY422_8B).m_Planes[0] == uyvy.m_Planes[0]);
    EXPECT_TRUE(pics.Convert(KY_PXFMT_YUYV422_8B).m_Planes[0] == yuy2.m_Planes[0]);

    // 4:2:0: luma exact, chroma within 1 (libyuv rounds the mean up).
    Picture nv12(KY_PXFMT_YUV420P2_8B, kPeerW, kPeerH);
    // Starts from the 8-bit UYVY picture, so the chroma is cut to 8 bits before two lines are
    // averaged.
    libyuv::UYVYToNV12(uyvy.m_Planes[0].data(), static_cast<int>(uyvy.m_Stride[0]), nv12.m_Planes[0].data(),
                       static_cast<int>(nv12.m_Stride[0]), nv12.m_Planes[1].data(), static_cast<int>(nv12.m_Stride[1]),
                       kPeerW, kPeerH);
    Picture ours = pics.Convert(KY_PXFMT_YUV420P2_8B);
    EXPECT_TRUE(ours.m_Planes[0] == nv12.m_Planes[0]);
    int worst = 0;
    // Plane 1 holds Cb and Cr interleaved, so one pass covers both. The bytes are promoted to int
    // before the subtraction, so a negative difference is kept for std::abs.
    for (size_t i = 0; i < ours.m_Planes[1].size(); ++i)
        worst = std::max(worst, std::abs(ours.m_Planes[1][i] - nv12.m_Planes[1][i]));
    EXPECT_LE(worst, 1);
#endif
}

// The largest difference of our BGR_8B picture from a peer's B, G, R bytes
// (`step` bytes a pixel), from component `first` on.
int BgrDifference(Picture& ours, const std::vector<uint8_t>& peer, int peerStride, int step, int first = 0)
{
    // Our picture has 3 bytes a pixel and the peer's has step. For x = 2, k = 1 and step 4 the
    // green bytes compared are 7 and 9. A fourth byte is never read, as k stops at 2.
    int worst = 0;
    for (int y = 0; y < kPeerH; ++y)
        for (int x = 0; x < kPeerW; ++x)
            for (int k = first; k < 3; ++k)
                worst = std::max(worst, std::abs(ours.Line(0, y)[3 * x + k] -
                                                 peer[static_cast<size_t>(y * peerStride + step * x + k)]));
    return worst;
}

TEST(PxCnvPeers, BgrWithinTwoOfLibyuvAndLibswscale)
{
#if !defined(NURVO_HAVE_LIBYUV) && !defined(NURVO_HAVE_SWSCALE)
    NURVO_PEER_MISSING() << "neither libyuv nor libswscale is installed (libyuv-dev, libswscale-dev)";
#else
    PeerPictures pics;
    Picture bgr = pics.Convert(KY_PXFMT_BGR_8B);
#ifdef NURVO_HAVE_LIBYUV
    // libyuv's ARGB lies in memory as B, G, R, A, the order BgrDifference expects with a step of
    // 4.
    std::vector<uint8_t> argb(static_cast<size_t>(4 * kPeerW * kPeerH));
    ASSERT_EQ(libyuv::U210ToARGB(pics.P16(0), pics.Stride16(0), pics.P16(1), pics.Stride16(1), pics.P16(2), pics.Stride16(2),
                                 argb.data(), 4 * kPeerW, kPeerW, kPeerH),
              0);
    // G and R only: libyuv holds its Cb-to-B gain at about 2 in its 8-bit
    // scale (BT.2020 asks 2.14), so its blue is off by up to 17 here.
    EXPECT_LE(BgrDifference(bgr, argb, 4 * kPeerW, 4, 1), 2) << "libyuv U210ToARGB";
#else
    // Reached only when libswscale is present, since the branch above deals with both being
    // absent. The test then goes on with the other peer.
    OptionalPeer(false, "libyuv");
#endif
#ifdef NURVO_HAVE_SWSCALE
    // Input and output sizes are equal, so nothing is resized. Only the chroma is spread from one
    // sample per two pixels to every pixel.
    SwsContext* sws = sws_getContext(kPeerW, kPeerH, AV_PIX_FMT_YUV422P10LE, kPeerW, kPeerH, AV_PIX_FMT_BGR24,
                                     SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    ASSERT_NE(sws, nullptr);
    // The source range is 0, limited, and the destination range 1, full. Brightness 0 with
    // contrast and saturation at 1 << 16, which is 1.0 in 16.16 fixed point, leaves the picture
    // unadjusted.
    sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_BT2020), 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                             1 << 16, 1 << 16);
    std::vector<uint8_t> out(static_cast<size_t>(3 * kPeerW * kPeerH));
    const uint8_t* src[3] = {pics.p16.m_Planes[0].data(), pics.p16.m_Planes[1].data(), pics.p16.m_Planes[2].data()};
    const int srcStride[3] = {static_cast<int>(pics.p16.m_Stride[0]), static_cast<int>(pics.p16.m_Stride[1]),
                              static_cast<int>(pics.p16.m_Stride[2])};
    uint8_t* dst[1] = {out.data()};
    const int dstStride[1] = {3 * kPeerW};
    sws_scale(sws, src, srcStride, 0, kPeerH, dst, dstStride);
    sws_freeContext(sws);
    // Starts from component 0, so blue is checked here, which the libyuv comparison leaves out.
    EXPECT_LE(BgrDifference(bgr, out, 3 * kPeerW, 3), 2) << "libswscale yuv422p10le to bgr24";
#else
    OptionalPeer(false, "libswscale");
#endif
#endif
}

} // namespace
