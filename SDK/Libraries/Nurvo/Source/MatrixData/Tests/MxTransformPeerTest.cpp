// The conversions against FFmpeg (v210 encoder and decoder, separatefields
// and weave) and GStreamer (the UYVP packing), run as programs on files.
#include "MxTransformTestUtil.h"

#include "MatrixData/MxTransformLines.h"
#include "PeerCheck.h"
#include "PeerProgram.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace MxTransformTest;

namespace {

// Runs a shell command line of the test (fixed programs and file names in
// the test's temporary folder), bounded in time.
int Shell(const std::string& cmd)
{
    // The time limit and the redirection are wrapped around the one program that cmd starts. A run
    // that takes longer than 120 seconds ends with a status other than zero, so the callers'
    // comparison with 0 covers hangs as well as failures.
    return std::system(("timeout 120 " + cmd + " 2>/dev/null").c_str());
}

// Hands out file names and removes the files when it goes out of scope, which also happens when a
// failed ASSERT leaves the test early.
struct TempFiles
{
    std::string Name(const std::string& leaf)
    {
        // The process id in the name keeps test processes that run at the same time from writing
        // each other's files.
        m_Names.push_back(testing::TempDir() + "mxtransform-peer-" + std::to_string(getpid()) + "-" + leaf);
        return m_Names.back();
    }
    ~TempFiles()
    {
        // A name whose file was never written is harmless here: remove fails and the result is
        // ignored.
        for (const auto& n : m_Names)
            std::remove(n.c_str());
    }
    std::vector<std::string> m_Names;
};

// The 10-bit symbols of a yuv422p10le picture as UYVY lines.
std::vector<uint16_t> UyvyOfPlanar(const std::vector<uint8_t>& p, int W, int H)
{
    // Two symbols for each pixel. The planes lie in p as Y, Cb, Cr without gaps, and W has to be
    // even because each chroma plane holds W / 2 samples a line.
    std::vector<uint16_t> s(size_t(2) * W * H);
    auto at = [&p](size_t i) {
        // The bytes are copied rather than read through a cast pointer, which keeps clear of
        // alignment and aliasing rules.
        uint16_t v;
        std::memcpy(&v, &p[2 * i], 2);
        return v;
    };
    const size_t ySize = size_t(W) * H, cSize = size_t(W / 2) * H;
    for (int i = 0; i < H; i++)
        for (int x = 0; x < W; x += 2)
        {
            uint16_t* g = &s[size_t(i) * 2 * W + 2 * x];
            g[0] = at(ySize + size_t(i) * (W / 2) + x / 2);
            g[1] = at(size_t(i) * W + x);
            g[2] = at(ySize + cSize + size_t(i) * (W / 2) + x / 2);
            g[3] = at(size_t(i) * W + x + 1);
        }
    return s;
}

TEST(MxTransformPeer, V210EqualsFfmpeg)
{
    NURVO_REQUIRE_PEER_PARTS(MissingFfmpegPart({"filter=testsrc2", "encoder=v210", "demuxer=v210"}));
    std::unique_ptr<MxTransform> t(MxTransform::NewInstance(MxTransform::BestIsa(CpuInfo())));
    for (auto size : {std::pair<int, int>{1920, 1080}, {1280, 720}, {720, 576}})
    {
        const int W = size.first, H = size.second, S = 2 * W;
        SCOPED_TRACE(testing::Message() << W << "x" << H);
        const std::string dim = std::to_string(W) + "x" + std::to_string(H);
        TempFiles tmp;
        const std::string v210 = tmp.Name("a.v210"), dec = tmp.Name("dec.yuv");
        // testsrc2 through FFmpeg's v210 encoder, and that decoded: the
        // decoded picture holds only values the encoder keeps as they are, so
        // encoding it again gives the same words
        ASSERT_EQ(0, Shell("ffmpeg -v error -y -f lavfi -i testsrc2=size=" + dim +
                           ":rate=25 -frames:v 1 -pix_fmt yuv422p10le -c:v v210 -f rawvideo " + v210));
        ASSERT_EQ(0, Shell("ffmpeg -v error -y -f v210 -s " + dim + " -i " + v210 +
                           " -pix_fmt yuv422p10le -f rawvideo " + dec));
        const std::vector<uint8_t> ff = ReadBytes(v210), planar = ReadBytes(dec);
        // Lines are rounded up to 48 pixels, which take 128 bytes. At 1280 pixels this gives 27 *
        // 128 = 3456 bytes, while the 2560 symbols need 854 words or 3416 bytes, so 40 bytes of
        // padding remain; 1920 and 720 divide evenly.
        const int stride = ((W + 47) / 48) * 128;
        ASSERT_EQ(size_t(stride) * H, ff.size());

        // encoder: UYVY 10-bit to V210 with 128-byte aligned lines
        const std::vector<uint16_t> sym = UyvyOfPlanar(planar, W, H);
        std::vector<uint8_t> packed(size_t(S) * H * 10 / 8);
        Zod1_0::MxLines::Pack10(packed.data(), 0, sym.data(), int(sym.size()));
        // The comparison below includes the padding at the end of each line, so the buffer has to
        // start as zeros.
        std::vector<uint8_t> ours(ff.size(), 0);
        t->PxFmt422UyvyToV210(KyPlaneDesc(packed.data(), S, H), KyPlaneDesc(ours.data(), S, H, stride));
        EXPECT_TRUE(ours == ff);

        // decoder: V210 to UYVY 10-bit gives the decoder's picture
        std::vector<uint8_t> back(packed.size(), 0);
        // The descriptor is built from a mutable pointer, hence the cast on FFmpeg's data.
        t->PxFmtV210To422Uyvy(KyPlaneDesc(const_cast<uint8_t*>(ff.data()), S, H, stride), KyPlaneDesc(back.data(), S, H));
        std::vector<uint16_t> got(sym.size());
        Zod1_0::MxLines::Unpack10(back.data(), 0, got.data(), int(got.size()));
        EXPECT_TRUE(got == sym);
    }
}

TEST(MxTransformPeer, UnweaveAndWeaveEqualFfmpeg)
{
    NURVO_REQUIRE_PEER_PARTS(MissingFfmpegPart({"filter=testsrc2", "filter=setfield", "filter=separatefields"}));
    std::unique_ptr<MxTransform> t(MxTransform::NewInstance(MxTransform::BestIsa(CpuInfo())));
    const int W = 1920, H = 1080, S = 2 * W;
    TempFiles tmp;
    const std::string frame = tmp.Name("frame.uyvy"), fields = tmp.Name("fields.uyvy"), woven = tmp.Name("woven.uyvy");
    ASSERT_EQ(0, Shell("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 1 -pix_fmt uyvy422 "
                       "-f rawvideo " + frame));
    ASSERT_EQ(0, Shell("ffmpeg -v error -y -f rawvideo -pix_fmt uyvy422 -s 1920x1080 -i " + frame +
                       " -vf setfield=tff,separatefields -f rawvideo " + fields));
    const std::vector<uint8_t> f = ReadBytes(frame), ffFields = ReadBytes(fields);
    ASSERT_EQ(size_t(S) * H, f.size());
    ASSERT_EQ(f.size(), ffFields.size());

    std::vector<uint8_t> both(f.size());
    // The two fields lie one after the other in a single buffer, the order in which separatefields
    // writes its two 540-line pictures, so one comparison covers both.
    KyPlaneDescs fd{KyPlaneDesc(both.data(), S, H / 2), KyPlaneDesc(both.data() + both.size() / 2, S, H / 2)};
    t->UnWeave_422Uyvy_8B(KyPlaneDesc(const_cast<uint8_t*>(f.data()), S, H), fd);
    EXPECT_TRUE(both == ffFields) << "top field first";

    ASSERT_EQ(0, Shell("ffmpeg -v error -y -f rawvideo -pix_fmt uyvy422 -s 1920x540 -i " + fields +
                       " -vf weave=first_field=top -f rawvideo " + woven));
    const std::vector<uint8_t> ffWoven = ReadBytes(woven);
    std::vector<uint8_t> ours(f.size());
    // The input is the pair of fields our own split left in the buffer, so this closes the round
    // trip as well as matching FFmpeg.
    t->Weave_422Uyvy_8B(fd, KyPlaneDesc(ours.data(), S, H));
    EXPECT_TRUE(ours == ffWoven);
    EXPECT_TRUE(ours == f);
}

// The network-byte-order packing is the most-significant-bit-first stream of
// GStreamer's UYVP (RFC 4175).
TEST(MxTransformPeer, NetworkByteOrderEqualsGstreamerUyvp)
{
    NURVO_REQUIRE_PEER_PARTS(MissingGstElement({"videotestsrc", "filesink"}));
    std::unique_ptr<MxTransform> t(MxTransform::NewInstance(MxTransform::BestIsa(CpuInfo())));
    const int W = 1920, H = 1080, S = 2 * W;
    TempFiles tmp;
    const std::string v210 = tmp.Name("gst.v210"), uyvp = tmp.Name("gst.uyvp");
    // The same still pattern is written once in each format. The test relies on both files
    // carrying the same 10-bit values.
    for (const auto& f : {std::pair<std::string, std::string>{"v210", v210}, {"UYVP", uyvp}})
        ASSERT_EQ(0, Shell("gst-launch-1.0 -q videotestsrc num-buffers=1 pattern=smpte ! video/x-raw,format=" +
                           f.first + ",width=1920,height=1080 ! filesink location=" + f.second));
    const std::vector<uint8_t> v = ReadBytes(v210), gst = ReadBytes(uyvp);
    // 3840 symbols of 10 bits take 4800 bytes a line, against 5120 for V210.
    const int vStride = ((W + 47) / 48) * 128, pBytes = S * 10 / 8;
    ASSERT_EQ(size_t(vStride) * H, v.size());
    ASSERT_EQ(size_t(pBytes) * H, gst.size());
    std::vector<uint8_t> packed(size_t(pBytes) * H), nbo(packed.size());
    // The V210 picture is first brought to the little-endian packing, since the conversion under
    // test starts from that.
    t->PxFmtV210To422Uyvy(KyPlaneDesc(const_cast<uint8_t*>(v.data()), S, H, vStride), KyPlaneDesc(packed.data(), S, H));
    t->DataFmt10BTo10BNbo(KyPlaneDesc(packed.data(), S, H), KyPlaneDesc(nbo.data(), S, H));
    EXPECT_TRUE(nbo == gst);
}

} // namespace
