#include "Nurvo.h"

#include "Matrix/HdSdiUtil.h"
#include "Matrix/KySdiSymbolPtr.h"
#include "Matrix/MxUtility.h"
#include "PeerCheck.h"
#include "PeerProgram.h"
#include "Util/MxFramePropsSdi.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A picture in one memory block: planes back to back, each with its own
// stride and line count, and guard bytes after the last.
struct PaintedPicture
{
    PaintedPicture(KyMxPixelFormat fmt, int width, int height, int alignment = -1, int guard = 64)
    {
        m_Buf.m_PixelFormat = fmt;
        m_Buf.m_Width = width;
        m_Buf.m_Height = height;
        m_Buf.m_NumPlanes = MxUtility::PixelFmt2NumPlanes(fmt);
        size_t total = 0;
        std::vector<size_t> offsets;
        for (int p = 0; p < m_Buf.m_NumPlanes; p++)
        {
            KyMxVideoPlaneBuf& plane = m_Buf.m_Planes[p];
            plane.m_Stride = MxUtility::ToStride(fmt, p, width, alignment);
            plane.m_NumLines = (fmt == KY_PXFMT_YUV420P2_8B && p == 1) ? height / 2 : height;
            plane.m_BufSize = plane.m_Stride * plane.m_NumLines;
            offsets.push_back(total);
            total += static_cast<size_t>(plane.m_BufSize);
        }
        m_Memory.assign(total + guard, 0xA5);
        for (int p = 0; p < m_Buf.m_NumPlanes; p++)
            m_Buf.m_Planes[p].m_pBuf = m_Memory.data() + offsets[p];
        m_Total = total;
    }
    bool GuardIntact() const
    {
        for (size_t i = m_Total; i < m_Memory.size(); i++)
            if (m_Memory[i] != 0xA5)
                return false;
        return true;
    }
    std::vector<unsigned char> Plane(int p) const
    {
        const KyMxVideoPlaneBuf& plane = m_Buf.m_Planes[p];
        return std::vector<unsigned char>(plane.m_pBuf, plane.m_pBuf + plane.m_BufSize);
    }

    KyMxVideoBuf m_Buf;
    std::vector<unsigned char> m_Memory;
    size_t m_Total = 0;
};

TEST(KyMxVideoBuf, PixelPairLayouts)
{
    struct Case
    {
        KyMxPixelFormat fmt;
        KyMxVidPattern pattern;
        std::vector<unsigned char> first;   // the first bytes of plane 0
    };
    const Case cases[] = {
        {KY_PXFMT_UYVY422_8B, KY_MXPATTERN_WHITE, {0x80, 0xEB, 0x80, 0xEB}},
        {KY_PXFMT_YUYV422_8B, KY_MXPATTERN_BLACK, {0x10, 0x80, 0x10, 0x80}},
        {KY_PXFMT_UYVY422_10B, KY_MXPATTERN_WHITE, {0x00, 0xB2, 0x0E, 0x20, 0xEB, 0x00, 0xB2}},
        {KY_PXFMT_UYVY422_10B_NBO, KY_MXPATTERN_WHITE, {0x80, 0x3A, 0xC8, 0x03, 0xAC}},
        {KY_PXFMT_YUYV422_10B, KY_MXPATTERN_BLACK, {0x40, 0x00, 0x08, 0x04, 0x80}},
        {KY_PXFMT_UYVY422_16B, KY_MXPATTERN_RED, {0x67, 0x01, 0x45, 0x01, 0xC0, 0x03, 0x45, 0x01}},
        {KY_PXFMT_YUYV422_16B, KY_MXPATTERN_GREEN, {0x40, 0x02, 0xD7, 0x00, 0x40, 0x02, 0x8A, 0x00}},
        {KY_PXFMT_BGR_8B, KY_MXPATTERN_BLUE, {0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00}},
        {KY_PXFMT_V210, KY_MXPATTERN_BLACK,
         {0x00, 0x02, 0x01, 0x20, 0x40, 0x00, 0x08, 0x04, 0x00, 0x02, 0x01, 0x20, 0x40, 0x00, 0x08, 0x04}},
        {KY_PXFMT_YUV422P_16B, KY_MXPATTERN_WHITE, {0xAC, 0x03, 0xAC, 0x03}},
    };
    for (const Case& c : cases)
    {
        PaintedPicture pic(c.fmt, 6, 3);
        ASSERT_EQ(NURVO_OK, pic.m_Buf.InitBuf(c.pattern)) << c.fmt;
        const std::vector<unsigned char> plane = pic.Plane(0);
        const int lineBytes = MxUtility::ToStride(c.fmt, 0, 6, -1);
        for (int line = 0; line < 3; line++)
            for (size_t i = 0; i < c.first.size(); i++)
                EXPECT_EQ(c.first[i], plane[line * lineBytes + i]) << "format " << c.fmt << " line " << line << " byte " << i;
        EXPECT_TRUE(pic.GuardIntact()) << c.fmt;
    }
    // Chroma planes of the planar and semi-planar formats.
    PaintedPicture nv(KY_PXFMT_YUV420P2_8B, 6, 4);
    ASSERT_EQ(NURVO_OK, nv.m_Buf.InitBuf(KY_MXPATTERN_RED));
    EXPECT_EQ(std::vector<unsigned char>(6 * 4, 325 >> 2), nv.Plane(0));
    std::vector<unsigned char> uv;
    for (int i = 0; i < 6; i++)
        uv.push_back(static_cast<unsigned char>(i % 2 == 0 ? 359 >> 2 : 960 >> 2));
    const std::vector<unsigned char> chroma = nv.Plane(1);
    ASSERT_EQ(12u, chroma.size());
    EXPECT_EQ(uv, std::vector<unsigned char>(chroma.begin(), chroma.begin() + 6));
    EXPECT_EQ(uv, std::vector<unsigned char>(chroma.begin() + 6, chroma.end()));
    EXPECT_TRUE(nv.GuardIntact());
    PaintedPicture p3(KY_PXFMT_YUV422P_8B, 6, 2);
    ASSERT_EQ(NURVO_OK, p3.m_Buf.InitBuf(KY_MXPATTERN_BLUE));
    EXPECT_EQ(std::vector<unsigned char>(6, 960 >> 2), p3.Plane(1));
    EXPECT_EQ(std::vector<unsigned char>(6, 440 >> 2), p3.Plane(2));
}

TEST(KyMxVideoBuf, RefusalsWriteNothing)
{
    struct Case
    {
        KyMxPixelFormat fmt;
        int pattern;
        void (*spoil)(KyMxVideoBuf&);
        NURVO_RESULT expected;
    };
    const Case cases[] = {
        {KY_PXFMT_UYVY422_8B, 5, nullptr, NURVO_E_INVALID_ARG},
        {KY_PXFMT_UYVY422_8B, -1, nullptr, NURVO_E_INVALID_ARG},
        {KY_PXFMT_Y_8B, 0, nullptr, NURVO_E_NOT_SUPPORTED},
        {KY_PXFMT_Y_16B, 5, nullptr, NURVO_E_NOT_SUPPORTED},
        {KY_PXFMT_BGRX_8B, 0, nullptr, NURVO_E_NOT_INITIALIZED},
        {KY_PXFMT_UYVY422_8B, 0, [](KyMxVideoBuf& b) { b.m_NumPlanes = 0; }, NURVO_E_INVALID_BUF},
        {KY_PXFMT_UYVY422_8B, 0, [](KyMxVideoBuf& b) { b.m_Planes[0].m_pBuf = nullptr; }, NURVO_E_INVALID_BUF},
        // A plane smaller than its lines take, and a stride below a line.
        {KY_PXFMT_UYVY422_10B, 0, [](KyMxVideoBuf& b) { b.m_Planes[0].m_BufSize -= 1; }, NURVO_E_BUF_TOO_SMALL},
        {KY_PXFMT_YUV422P_8B, 0, [](KyMxVideoBuf& b) { b.m_Planes[2].m_BufSize /= 2; }, NURVO_E_BUF_TOO_SMALL},
        {KY_PXFMT_V210, 0, [](KyMxVideoBuf& b) { b.m_Planes[0].m_Stride = 16; }, NURVO_E_BUF_TOO_SMALL},
        {KY_PXFMT_YUV422P2_8B, 0, [](KyMxVideoBuf& b) { b.m_Planes[1].m_pBuf = nullptr; }, NURVO_E_INVALID_BUF},
    };
    for (const Case& c : cases)
    {
        PaintedPicture pic(c.fmt, 64, 4, -1, 16);
        if (c.spoil != nullptr)
            c.spoil(pic.m_Buf);
        EXPECT_EQ(c.expected, pic.m_Buf.InitBuf(static_cast<KyMxVidPattern>(c.pattern))) << c.fmt;
        for (unsigned char b : pic.m_Memory)
            ASSERT_EQ(0xA5, b) << "format " << c.fmt << " written on refusal";
    }
}

TEST(KyMxVideoBuf, V210PaintsTheLastPartialGroup)
{
    // 1280 pixels: 213 whole groups and two pixels, 3,416 bytes of a
    // 3,456-byte line.
    PaintedPicture pic(KY_PXFMT_V210, 1280, 2, 128);
    ASSERT_EQ(3456, pic.m_Buf.m_Planes[0].m_Stride);
    ASSERT_EQ(NURVO_OK, pic.m_Buf.InitBuf(KY_MXPATTERN_WHITE));
    const std::vector<unsigned char> plane = pic.Plane(0);
    for (int line = 0; line < 2; line++)
    {
        const unsigned char* l = plane.data() + line * 3456;
        for (int b = 0; b < 3416; b++)
            ASSERT_EQ(l[b % 16], l[b]) << "line " << line << " byte " << b;
        for (int b = 3416; b < 3456; b++)
            ASSERT_EQ(0xA5, l[b]) << "line " << line << " padding byte " << b;
    }
}

// FFmpeg's colour source converted to the matching format: the same bytes.
TEST(KyMxVideoBuf, EveryFormatPaintsAsFfmpeg)
{
    if (!HaveProgram("ffmpeg"))
        NURVO_PEER_MISSING() << "ffmpeg is not installed";
    struct Case
    {
        KyMxPixelFormat fmt;
        const char* ffmpeg;
        const char* codec;
        KyMxVidPattern pattern;
        int width, height;
    };
    const Case cases[] = {
        {KY_PXFMT_UYVY422_8B, "uyvy422", "rawvideo", KY_MXPATTERN_WHITE, 1920, 1080},
        {KY_PXFMT_YUYV422_8B, "yuyv422", "rawvideo", KY_MXPATTERN_BLACK, 1280, 720},
        {KY_PXFMT_YUV422P_8B, "yuv422p", "rawvideo", KY_MXPATTERN_WHITE, 720, 576},
        {KY_PXFMT_YUV422P_16B, "yuv422p10le", "rawvideo", KY_MXPATTERN_WHITE, 1920, 1080},
        // swscale writes no nv16: its yuv422p with the chroma interleaved.
        {KY_PXFMT_YUV422P2_8B, "yuv422p", "rawvideo", KY_MXPATTERN_BLACK, 1920, 1080},
        {KY_PXFMT_YUV420P2_8B, "nv12", "rawvideo", KY_MXPATTERN_WHITE, 1280, 720},
        {KY_PXFMT_BGR_8B, "bgr24", "rawvideo", KY_MXPATTERN_WHITE, 720, 576},
        {KY_PXFMT_V210, "yuv422p10le", "v210", KY_MXPATTERN_WHITE, 1920, 1080},
    };
    char dir[] = "/tmp/nurvo-mxvideo-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string path = std::string(dir) + "/picture.raw";
    for (const Case& c : cases)
    {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        const std::string cmd =
            std::string("ffmpeg -v error -y -f lavfi -i color=") + (c.pattern == KY_MXPATTERN_WHITE ? "white" : "black")
            + ":size=" + size + ":rate=25 -frames:v 1 -vf "
            // RGB takes full-scale bytes: no studio-range conversion.
            + (c.fmt == KY_PXFMT_BGR_8B ? std::string()
                                        : "scale=out_color_matrix=bt601:out_range=tv:flags=accurate_rnd+bitexact,")
            + "format=" + c.ffmpeg + " -c:v " + c.codec + " -f rawvideo " + path;
        ASSERT_EQ(0, std::system(cmd.c_str())) << cmd;
        std::vector<char> want = ReadFile(path);
        std::remove(path.c_str());
        if (c.fmt == KY_PXFMT_YUV422P2_8B && want.size() == static_cast<size_t>(c.width) * c.height * 2)
        {
            const size_t luma = static_cast<size_t>(c.width) * c.height, chroma = luma / 2;
            std::vector<char> nv16(want.begin(), want.begin() + luma);
            for (size_t i = 0; i < chroma; i++)
            {
                nv16.push_back(want[luma + i]);
                nv16.push_back(want[luma + chroma + i]);
            }
            want = nv16;
        }
        PaintedPicture pic(c.fmt, c.width, c.height);
        ASSERT_EQ(NURVO_OK, pic.m_Buf.InitBuf(c.pattern));
        std::vector<char> got;
        for (int p = 0; p < pic.m_Buf.m_NumPlanes; p++)
        {
            const std::vector<unsigned char> plane = pic.Plane(p);
            got.insert(got.end(), plane.begin(), plane.end());
        }
        EXPECT_TRUE(want == got) << "format " << c.ffmpeg << ": " << want.size() << " and " << got.size() << " bytes";
    }
    rmdir(dir);
}

// Red, green and blue lie within 4 codes (10-bit) and 1 code (8-bit) of
// FFmpeg's BT.601 studio-range conversion of the same colours.
TEST(KyMxVideoBuf, ColoursAreCloseToFfmpegBt601)
{
    if (!HaveProgram("ffmpeg"))
        NURVO_PEER_MISSING() << "ffmpeg is not installed";
    struct Colour
    {
        KyMxVidPattern pattern;
        const char* name;
    };
    const Colour colours[] = {{KY_MXPATTERN_RED, "red"}, {KY_MXPATTERN_GREEN, "0x00FF00"}, {KY_MXPATTERN_BLUE, "blue"}};
    char dir[] = "/tmp/nurvo-mxcolour-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string path = std::string(dir) + "/picture.raw";
    for (const Colour& c : colours)
        for (bool tenBit : {true, false})
        {
            const std::string cmd = std::string("ffmpeg -v error -y -f lavfi -i color=") + c.name
                                    + ":size=16x2:rate=25 -frames:v 1 -vf scale=out_color_matrix=bt601:out_range=tv:"
                                      "flags=accurate_rnd+bitexact,format="
                                    + (tenBit ? "yuv422p10le" : "yuv422p") + " -f rawvideo " + path;
            ASSERT_EQ(0, std::system(cmd.c_str())) << cmd;
            const std::vector<char> raw = ReadFile(path);
            std::remove(path.c_str());
            ASSERT_EQ(tenBit ? 128u : 64u, raw.size());
            auto sample = [&](size_t i) {
                return tenBit ? (static_cast<unsigned char>(raw[2 * i]) | static_cast<unsigned char>(raw[2 * i + 1]) << 8)
                              : static_cast<unsigned char>(raw[i]);
            };
            const int want[3] = {sample(0), sample(32), sample(48)};   // Y, Cb, Cr of pixel 0
            PaintedPicture pic(tenBit ? KY_PXFMT_YUV422P_16B : KY_PXFMT_YUV422P_8B, 16, 2);
            ASSERT_EQ(NURVO_OK, pic.m_Buf.InitBuf(c.pattern));
            const int got[3] = {tenBit ? pic.Plane(0)[0] | pic.Plane(0)[1] << 8 : pic.Plane(0)[0],
                                tenBit ? pic.Plane(1)[0] | pic.Plane(1)[1] << 8 : pic.Plane(1)[0],
                                tenBit ? pic.Plane(2)[0] | pic.Plane(2)[1] << 8 : pic.Plane(2)[0]};
            for (int k = 0; k < 3; k++)
                EXPECT_LE(std::abs(want[k] - got[k]), tenBit ? 4 : 1)
                    << c.name << (tenBit ? " 10-bit" : " 8-bit") << " component " << k << ": FFmpeg " << want[k]
                    << ", ours " << got[k];
        }
    rmdir(dir);
}

// A picture in network bit order reads in GStreamer as UYVP to the same
// 10-bit picture as FFmpeg's.
TEST(KyMxVideoBuf, NetworkBitOrderReadsInGStreamerAsUyvp)
{
    if (!HaveProgram("gst-launch-1.0") || !HaveProgram("ffmpeg"))
        NURVO_PEER_MISSING() << "gst-launch-1.0 or ffmpeg is not installed";
    char dir[] = "/tmp/nurvo-mxuyvp-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string ours = std::string(dir) + "/ours.uyvp", back = std::string(dir) + "/back.raw",
                      want = std::string(dir) + "/want.raw";
    PaintedPicture pic(KY_PXFMT_UYVY422_10B_NBO, 64, 8);
    ASSERT_EQ(NURVO_OK, pic.m_Buf.InitBuf(KY_MXPATTERN_WHITE));
    {
        FILE* f = std::fopen(ours.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        std::fwrite(pic.m_Memory.data(), 1, pic.m_Total, f);
        std::fclose(f);
    }
    const std::string gst = "gst-launch-1.0 -q filesrc location=" + ours
                            + " ! rawvideoparse format=uyvp width=64 height=8 framerate=25/1 ! videoconvert dither=none"
                              " ! video/x-raw,format=I422_10LE ! filesink location="
                            + back + " >/dev/null 2>&1";
    ASSERT_EQ(0, std::system(gst.c_str())) << gst;
    const std::string ff = "ffmpeg -v error -y -f lavfi -i color=white:size=64x8:rate=25 -frames:v 1 -vf "
                           "scale=out_color_matrix=bt601:out_range=tv:flags=accurate_rnd+bitexact,format=yuv422p10le "
                           "-f rawvideo "
                           + want;
    ASSERT_EQ(0, std::system(ff.c_str())) << ff;
    EXPECT_TRUE(ReadFile(want) == ReadFile(back));
    EXPECT_EQ(64u * 8 * 4, ReadFile(back).size());
    for (const std::string& f : {ours, back, want})
        std::remove(f.c_str());
    rmdir(dir);
}

TEST(KyMxRawDataSdi, RefusalsAndSizes)
{
    std::vector<unsigned char> mem(16, 0xA5);
    KyMxRawDataSdi raw;
    const KyVideoStandard s625{NURVO_VIDSTD_625I50, 0};
    EXPECT_EQ(NURVO_E_INVALID_BUF, raw.InitBuf(KY_MXPATTERN_BLACK, s625, -1));
    raw.m_pBuf = mem.data();
    raw.m_BufSize = 16;
    EXPECT_EQ(NURVO_E_NOT_IMPLEMENTED, raw.InitBuf(KY_MXPATTERN_WHITE, s625, -1));
    raw.m_Format = KY_PXFMT_UYVY422_8B;
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, raw.InitBuf(KY_MXPATTERN_BLACK, s625, -1));
    raw.m_Format = KY_PXFMT_UYVY422_16B;
    EXPECT_EQ(NURVO_E_INVALID_LINKSTD, raw.InitBuf(KY_MXPATTERN_BLACK, KyVideoStandard{NURVO_VIDSTD_2160P50, 0}, -1));
    // A buffer that holds a line range only is not overrun by the frame.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, raw.InitBuf(KY_MXPATTERN_BLACK, s625, -1));
    for (unsigned char b : mem)
        EXPECT_EQ(0xA5, b);
}

// Black frames: every EAV and SAV equals the status word the frame
// properties compute, HD lines carry their numbers, the picture is black,
// and the frame passes the frame-sync check.
TEST(KyMxRawDataSdi, BlackFramesOfEveryRaster)
{
    const int standards[] = {NURVO_VIDSTD_625I50, NURVO_VIDSTD_525I59_94, NURVO_VIDSTD_720P50, NURVO_VIDSTD_1080I50,
                             NURVO_VIDSTD_1080P50};
    for (int code : standards)
        for (KyMxPixelFormat fmt : {KY_PXFMT_UYVY422_10B, KY_PXFMT_UYVY422_16B})
        {
            SCOPED_TRACE(::testing::Message() << "standard " << code << " format " << fmt);
            const KyVideoStandard std{code, 0};
            KyVidStdInfo info;
            ASSERT_EQ(NURVO_OK, NurvoGetVidStdInfo(std, -1, info));
            const int bits = fmt == KY_PXFMT_UYVY422_10B ? 10 : 16;
            const size_t bytes = static_cast<size_t>(info.m_FrameNumSymbols) * bits / 8;
            std::vector<unsigned char> mem(bytes + 32, 0xA5);
            KyMxRawDataSdi raw;
            raw.m_pBuf = mem.data();
            raw.m_BufSize = static_cast<int>(bytes);
            raw.m_Format = fmt;
            ASSERT_EQ(NURVO_OK, raw.InitBuf(KY_MXPATTERN_BLACK, std, -1));
            for (size_t i = bytes; i < mem.size(); i++)
                ASSERT_EQ(0xA5, mem[i]);
            ASSERT_EQ(NURVO_OK, HdSdiUtil::CheckFrameSync(mem.data(), static_cast<int>(bytes), std,
                                                        fmt == KY_PXFMT_UYVY422_10B ? HdSdiUtil::FMT_10B
                                                                                    : HdSdiUtil::FMT_16B));
            MxFramePropsSdi props(std);
            KySdiSymbolPtr in(mem.data(), info.m_FrameNumSymbols, bits);
            const int ls = info.m_LineNumSymbols;
            const int savAt = info.m_EavNumSymbols + info.m_HancNumSymbols;
            for (int line = 1; line <= info.m_NumLines; line++)
            {
                in.SetIndex((line - 1) * ls);
                const int eav = props.ComputeStatusWord(line, true);
                const int sav = props.ComputeStatusWord(line, false);
                if (info.m_IsHd)
                {
                    ASSERT_EQ(eav, in.Get16bSymbol(6)) << line;
                    ASSERT_EQ(eav, in.Get16bSymbol(7)) << line;
                    ASSERT_EQ(sav, in.Get16bSymbol(savAt + 6)) << line;
                    const int ln0 = in.Get16bSymbol(8), ln1 = in.Get16bSymbol(10);
                    ASSERT_EQ(line, ((ln0 >> 2) & 0x7F) | ((ln1 >> 2) & 0xF) << 7) << line;
                    ASSERT_EQ(((ln0 >> 8) & 1) ^ 1, (ln0 >> 9) & 1) << line;
                    if (line == 70)
                    {
                        EXPECT_EQ(0x118, ln0);
                        EXPECT_EQ(0x200, ln1);
                    }
                }
                else
                {
                    ASSERT_EQ(0x3FF, in.Get16bSymbol(0));
                    ASSERT_EQ(eav, in.Get16bSymbol(3)) << line;
                    ASSERT_EQ(sav, in.Get16bSymbol(savAt + 3)) << line;
                }
                // Black picture: Cb/Cr 200, Y 040.
                for (int i = savAt + info.m_SavNumSymbols; i < ls; i += 2)
                {
                    ASSERT_EQ(0x200, in.Get16bSymbol(i));
                    ASSERT_EQ(0x040, in.Get16bSymbol(i + 1));
                }
            }
            if (code == NURVO_VIDSTD_625I50)
            {
                in.SetIndex(0);
                EXPECT_EQ(0x2D8, in.Get16bSymbol(3));
            }
        }
}

} // namespace
