/*
 * Checks that the built-in patterns are painted correctly into picture buffers and into raw SDI
 * frames, and that refused calls write nothing. PaintedPicture supplies plane memory prefilled
 * with 0xA5, so a byte that was skipped or overrun shows up. Small pictures are compared with
 * literal bytes and large ones with pictures made by FFmpeg or read through GStreamer, after
 * helper functions bring both sides into the same sample order. Raw frames are unpacked into
 * symbols and checked line by line against SmpteXyz, a separate model of the timing words. The
 * peer comparisons exchange pictures through files in a temporary directory.
 */
#include "Nurvo.h"

#include "Matrix/HdSdiUtil.h"
#include "Matrix/MxUtility.h"
#include "PeerCheck.h"
#include "PeerProgram.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A picture in one memory block: planes back to back, each with its own
// stride and line count, and guard bytes after the last.
struct PaintedPicture
{
    // The planes are sized first, because the block can be allocated only once the total is known;
    // the pointers are set after that. They point into m_Memory, so resizing that vector later
    // would leave them dangling.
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
            // Of the formats used here only the 4:2:0 one has fewer chroma lines: a height of 4
            // gives plane 1 two lines.
            plane.m_NumLines = (fmt == KY_PXFMT_YUV420P2_8B && p == 1) ? height / 2 : height;
            plane.m_BufSize = plane.m_Stride * plane.m_NumLines;
            offsets.push_back(total);
            total += static_cast<size_t>(plane.m_BufSize);
        }
        // 0xA5 fills the planes as well as the guard, so line padding and unpainted bytes can be
        // recognised too.
        m_Memory.assign(total + guard, 0xA5);
        for (int p = 0; p < m_Buf.m_NumPlanes; p++)
            m_Buf.m_Planes[p].m_pBuf = m_Memory.data() + offsets[p];
        m_Total = total;
    }
    // Looks only past the last plane; a write that strays from one plane into the next has to be
    // caught by comparing plane contents.
    bool GuardIntact() const
    {
        for (size_t i = m_Total; i < m_Memory.size(); i++)
            if (m_Memory[i] != 0xA5)
                return false;
        return true;
    }
    // Copies the whole plane, including any padding at the end of its lines.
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
    // The 10-bit rows show the two packings. White is Cb 512, Y 940, Cr 512, Y 940: from the
    // lowest bits up this gives 00 B2 0E 20 EB, and in network order, highest bits first, 80 3A C8
    // 03 AC. The V210 row packs three symbols into each little-endian 32-bit word, so black starts
    // with 512 | 64 << 10 | 512 << 20 = 0x20010200.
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
        // Six pixels are one whole V210 group of 16 bytes, and an even count suits the formats
        // that work in pixel pairs.
        PaintedPicture pic(c.fmt, 6, 3);
        ASSERT_EQ(NURVO_OK, pic.m_Buf.InitBuf(c.pattern)) << c.fmt;
        const std::vector<unsigned char> plane = pic.Plane(0);
        // Uses the same arguments as the PaintedPicture constructor, so it equals the stride the
        // lines were laid out with.
        const int lineBytes = MxUtility::ToStride(c.fmt, 0, 6, -1);
        for (int line = 0; line < 3; line++)
            for (size_t i = 0; i < c.first.size(); i++)
                EXPECT_EQ(c.first[i], plane[line * lineBytes + i]) << "format " << c.fmt << " line " << line << " byte " << i;
        EXPECT_TRUE(pic.GuardIntact()) << c.fmt;
    }
    // Chroma planes of the planar and semi-planar formats.
    PaintedPicture nv(KY_PXFMT_YUV420P2_8B, 6, 4);
    ASSERT_EQ(NURVO_OK, nv.m_Buf.InitBuf(KY_MXPATTERN_RED));
    // Eight-bit samples are the 10-bit codes without their two lowest bits: red has luma 325 >> 2
    // = 81, Cb 359 >> 2 = 89 and Cr 960 >> 2 = 240.
    EXPECT_EQ(std::vector<unsigned char>(6 * 4, 325 >> 2), nv.Plane(0));
    std::vector<unsigned char> uv;
    for (int i = 0; i < 6; i++)
        uv.push_back(static_cast<unsigned char>(i % 2 == 0 ? 359 >> 2 : 960 >> 2));
    const std::vector<unsigned char> chroma = nv.Plane(1);
    // Two chroma lines of six bytes, each holding three Cb/Cr pairs for the six pixels.
    ASSERT_EQ(12u, chroma.size());
    EXPECT_EQ(uv, std::vector<unsigned char>(chroma.begin(), chroma.begin() + 6));
    EXPECT_EQ(uv, std::vector<unsigned char>(chroma.begin() + 6, chroma.end()));
    EXPECT_TRUE(nv.GuardIntact());
    PaintedPicture p3(KY_PXFMT_YUV422P_8B, 6, 2);
    ASSERT_EQ(NURVO_OK, p3.m_Buf.InitBuf(KY_MXPATTERN_BLUE));
    // Each chroma plane has 3 samples x 2 lines = 6 bytes. Plane 1 is Cb and plane 2 is Cr.
    EXPECT_EQ(std::vector<unsigned char>(6, 960 >> 2), p3.Plane(1));
    EXPECT_EQ(std::vector<unsigned char>(6, 440 >> 2), p3.Plane(2));
}

TEST(KyMxVideoBuf, RefusalsWriteNothing)
{
    // The pattern is a plain int so that values outside the enumeration can be listed; spoil, when
    // present, damages the buffer after it has been built correctly.
    struct Case
    {
        KyMxPixelFormat fmt;
        int pattern;
        void (*spoil)(KyMxVideoBuf&);
        NURVO_RESULT expected;
    };
    // The Y_16B row has a bad pattern as well as a format that cannot be painted and must report
    // the format, so the format is judged first. Several rows damage only a later plane: all
    // planes have to be checked before the first is painted, or plane 0 would already be written
    // when the refusal comes.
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
        // Covers the planes and the guard, since a refused call may not touch a single byte.
        for (unsigned char b : pic.m_Memory)
            ASSERT_EQ(0xA5, b) << "format " << c.fmt << " written on refusal";
    }
}

TEST(KyMxVideoBuf, V210PaintsTheLastPartialGroup)
{
    // 1280 pixels: 213 whole groups and two pixels, 3,416 bytes of a
    // 3,456-byte line.
    PaintedPicture pic(KY_PXFMT_V210, 1280, 2, 128);
    // The two extra pixels need four symbols, hence two words: 213 x 16 + 8 = 3,416 bytes. Rounded
    // up to a multiple of 128 that is 27 x 128 = 3,456.
    ASSERT_EQ(3456, pic.m_Buf.m_Planes[0].m_Stride);
    ASSERT_EQ(NURVO_OK, pic.m_Buf.InitBuf(KY_MXPATTERN_WHITE));
    const std::vector<unsigned char> plane = pic.Plane(0);
    for (int line = 0; line < 2; line++)
    {
        const unsigned char* l = plane.data() + line * 3456;
        // A flat colour repeats every 16 bytes, so the first group predicts the rest of the line.
        // The final eight bytes must match the first two words in full, including the symbols of
        // the second word that lie beyond the last pixel.
        for (int b = 0; b < 3416; b++)
            ASSERT_EQ(l[b % 16], l[b]) << "line " << line << " byte " << b;
        // The alignment padding keeps its fill value: painting stops at the last word that holds a
        // pixel.
        for (int b = 3416; b < 3456; b++)
            ASSERT_EQ(0xA5, l[b]) << "line " << line << " padding byte " << b;
    }
}

// FFmpeg's colour source in one of its pixel formats, as planes of samples:
// 8-bit bytes or 10-bit little-endian words, luma then Cb then Cr (or the
// packed bytes of a packed format, and the encoded lines of v210).
std::vector<char> FfmpegColour(const std::string& path, const char* colour, int width, int height, const char* format,
                               const char* codec, bool rgb)
{
    // Renders a single frame. The scale step fixes the matrix, range and rounding, so the samples
    // don't depend on FFmpeg's defaults.
    const std::string cmd = std::string("ffmpeg -v error -y -f lavfi -i color=") + colour + ":size="
                            + std::to_string(width) + "x" + std::to_string(height) + ":rate=25 -frames:v 1 -vf "
                            // RGB takes full-scale bytes: no studio-range conversion.
                            + (rgb ? std::string() : "scale=out_color_matrix=bt601:out_range=tv:flags=accurate_rnd+bitexact,")
                            + "format=" + format + " -c:v " + codec + " -f rawvideo " + path;
    // An empty result means that FFmpeg failed; callers must check for it before they index the
    // bytes.
    if (std::system(cmd.c_str()) != 0)
        return std::vector<char>();
    std::vector<char> bytes = ReadFile(path);
    // Removed once read, so a caller can use the same path for its next picture and its directory
    // is empty at the end.
    std::remove(path.c_str());
    return bytes;
}

// FFmpeg's planar 4:2:2 samples laid out as one of the formats it has no
// writer for: the packed 10-bit and 16-bit forms and the semi-planar ones.
// Written here from the byte layouts of the formats.
std::vector<char> RepackPlanar422(const std::vector<char>& planar, KyMxPixelFormat fmt, int width, int height)
{
    // The sample width follows from the size: 4:2:2 has two samples per pixel, so 4 bytes per
    // pixel means 16-bit words and 2 means bytes. Other sizes are taken as 8-bit, so the caller
    // must pass a complete picture.
    const bool wide = planar.size() == static_cast<size_t>(width) * height * 4;
    auto sample = [&](size_t i) {
        return wide ? static_cast<unsigned char>(planar[2 * i]) | static_cast<unsigned char>(planar[2 * i + 1]) << 8
                    : static_cast<unsigned char>(planar[i]);
    };
    // A chroma plane has half the samples of the luma plane. Cb therefore starts at sample luma
    // and Cr at luma + chroma.
    const size_t luma = static_cast<size_t>(width) * height, chroma = luma / 2;
    std::vector<char> out;
    out.reserve(luma * 4);
    auto put8 = [&out](int v) { out.push_back(static_cast<char>(v)); };
    auto put16 = [&out](int v) {
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>(v >> 8));
    };
    // Packed 10-bit: four symbols, the first in the lowest bits, in the 40
    // bits of five little-endian bytes.
    auto put10 = [&out](int s0, int s1, int s2, int s3) {
        // With 512, 940, 512, 940 the five bytes come out as 00 B2 0E 20 EB, the same as the white
        // UYVY row in PixelPairLayouts. The widening to 64 bits is needed because the fourth
        // symbol ends at bit 39.
        const uint64_t v = static_cast<uint64_t>(s0) | static_cast<uint64_t>(s1) << 10
                           | static_cast<uint64_t>(s2) << 20 | static_cast<uint64_t>(s3) << 30;
        for (int b = 0; b < 5; b++)
            out.push_back(static_cast<char>(v >> (8 * b)));
    };
    for (int r = 0; r < height; r++)
    {
        // One pass handles two pixels, which share a single Cb and Cr; the width must be even.
        for (int g = 0; g < width / 2; g++)
        {
            const int y0 = sample(static_cast<size_t>(r) * width + 2 * g), y1 = sample(static_cast<size_t>(r) * width + 2 * g + 1);
            const int cb = sample(luma + static_cast<size_t>(r) * (width / 2) + g);
            const int cr = sample(luma + chroma + static_cast<size_t>(r) * (width / 2) + g);
            switch (fmt)
            {
            case KY_PXFMT_UYVY422_10B:
                put10(cb, y0, cr, y1);
                break;
            case KY_PXFMT_YUYV422_10B:
                put10(y0, cb, y1, cr);
                break;
            case KY_PXFMT_UYVY422_16B:
                put16(cb), put16(y0), put16(cr), put16(y1);
                break;
            case KY_PXFMT_YUYV422_16B:
                put16(y0), put16(cb), put16(y1), put16(cr);
                break;
            // The semi-planar formats write nothing in this loop, because their chroma can follow
            // only after all the luma. They are laid out below.
            default:
                break;
            }
        }
    }
    if (fmt == KY_PXFMT_YUV422P2_8B || fmt == KY_PXFMT_YUV422P2_16B)
    {
        for (size_t i = 0; i < luma; i++)
            wide ? put16(sample(i)) : put8(sample(i));
        // Takes one Cb and then the Cr of the same position, which turns the two chroma planes
        // into one interleaved plane.
        for (size_t i = 0; i < chroma; i++)
            for (size_t c : {luma + i, luma + chroma + i})
                wide ? put16(sample(c)) : put8(sample(c));
    }
    return out;
}

// The 10-bit samples of a V210 line of `width` pixels: Y, then Cb and Cr
// interleaved (Cb Cr Cb Cr ...); only the samples of the line's pixels.
void V210Samples(const unsigned char* line, int width, std::vector<int>& y, std::vector<int>& c)
{
    y.clear();
    c.clear();
    // Stops after two symbols per pixel. At 1280 pixels the last is symbol 2,559 in word 853, so
    // the read ends exactly at byte 3,416 and never enters padding.
    for (int k = 0; static_cast<int>(y.size() + c.size()) < 2 * width; k++)
    {
        // Symbol k lies in word k / 3 at bit 10 * (k % 3): symbol 4 is bits 10 to 19 of the second
        // word. The top byte is widened to unsigned before the shift so that it cannot run into a
        // sign bit.
        const uint32_t word = line[4 * (k / 3)] | line[4 * (k / 3) + 1] << 8 | line[4 * (k / 3) + 2] << 16
                              | static_cast<uint32_t>(line[4 * (k / 3) + 3]) << 24;
        const int s = static_cast<int>((word >> (10 * (k % 3))) & 0x3FF);
        // Symbols in stream order: Cb Y Cr Y ...
        (k % 2 == 0 ? c : y).push_back(s);
    }
}

// Black and white in every format that paints, at 1920x1080, 1280x720 and
// 720x576: the bytes of FFmpeg's colour source in the matching format (the
// packed and semi-planar forms FFmpeg does not write laid out from its
// planar samples; V210 through its encoder at 1920 wide, where lines need no
// padding).
TEST(KyMxVideoBuf, EveryFormatPaintsAsFfmpeg)
{
    NURVO_REQUIRE_PEER_PARTS(MissingFfmpegPart({"filter=color", "filter=format", "encoder=v210", "encoder=rawvideo"}));
    struct Case
    {
        KyMxPixelFormat fmt;
        const char* ffmpeg;
        const char* codec;
        bool repack;        // from FFmpeg's planar samples
        KyMxVidPattern pattern;
        int width, height;
    };
    // Rows marked for repacking ask FFmpeg for planar 4:2:2, which RepackPlanar422 rearranges. The
    // 10-bit and 16-bit layouts both start from yuv422p10le, since their sample values are the
    // same and only the packing differs.
    const Case cases[] = {
        {KY_PXFMT_UYVY422_8B, "uyvy422", "rawvideo", false, KY_MXPATTERN_WHITE, 1920, 1080},
        {KY_PXFMT_YUYV422_8B, "yuyv422", "rawvideo", false, KY_MXPATTERN_BLACK, 1280, 720},
        {KY_PXFMT_UYVY422_10B, "yuv422p10le", "rawvideo", true, KY_MXPATTERN_WHITE, 720, 576},
        {KY_PXFMT_YUYV422_10B, "yuv422p10le", "rawvideo", true, KY_MXPATTERN_BLACK, 1920, 1080},
        {KY_PXFMT_UYVY422_16B, "yuv422p10le", "rawvideo", true, KY_MXPATTERN_WHITE, 1280, 720},
        {KY_PXFMT_YUYV422_16B, "yuv422p10le", "rawvideo", true, KY_MXPATTERN_BLACK, 720, 576},
        {KY_PXFMT_YUV422P_8B, "yuv422p", "rawvideo", false, KY_MXPATTERN_WHITE, 720, 576},
        {KY_PXFMT_YUV422P_16B, "yuv422p10le", "rawvideo", false, KY_MXPATTERN_BLACK, 1920, 1080},
        // swscale writes no nv16: its yuv422p with the chroma interleaved.
        {KY_PXFMT_YUV422P2_8B, "yuv422p", "rawvideo", true, KY_MXPATTERN_BLACK, 1920, 1080},
        {KY_PXFMT_YUV422P2_16B, "yuv422p10le", "rawvideo", true, KY_MXPATTERN_WHITE, 1280, 720},
        {KY_PXFMT_YUV420P2_8B, "nv12", "rawvideo", false, KY_MXPATTERN_WHITE, 1280, 720},
        {KY_PXFMT_BGR_8B, "bgr24", "rawvideo", false, KY_MXPATTERN_WHITE, 720, 576},
        {KY_PXFMT_V210, "yuv422p10le", "v210", false, KY_MXPATTERN_WHITE, 1920, 1080},
    };
    char dir[] = "/tmp/nurvo-mxvideo-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string path = std::string(dir) + "/picture.raw";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << KyMxPixelFormatProps::ToName(c.fmt) << " " << c.width << "x" << c.height);
        std::vector<char> want = FfmpegColour(path, c.pattern == KY_MXPATTERN_WHITE ? "white" : "black", c.width,
                                              c.height, c.ffmpeg, c.codec, c.fmt == KY_PXFMT_BGR_8B);
        // Must come before the repacking, which would read past the end of an empty picture.
        ASSERT_FALSE(want.empty()) << "ffmpeg made no picture";
        if (c.repack)
            want = RepackPlanar422(want, c.fmt, c.width, c.height);
        PaintedPicture pic(c.fmt, c.width, c.height);
        ASSERT_EQ(NURVO_OK, pic.m_Buf.InitBuf(c.pattern));
        std::vector<char> got;
        // Joins the planes in order and leaves the guard out. The comparison is byte for byte, so
        // it holds only where the library's lines have no padding that FFmpeg lacks.
        for (int p = 0; p < pic.m_Buf.m_NumPlanes; p++)
        {
            const std::vector<unsigned char> plane = pic.Plane(p);
            got.insert(got.end(), plane.begin(), plane.end());
        }
        EXPECT_TRUE(want == got) << want.size() << " and " << got.size() << " bytes";
    }
    rmdir(dir);
}

// V210 at 1280 wide (213 whole groups and two pixels a line): every line is
// painted to its last pixel, its samples those of FFmpeg's v210 line.
TEST(KyMxVideoBuf, V210At1280PaintsEveryLineAsFfmpeg)
{
    NURVO_REQUIRE_PEER_PARTS(MissingFfmpegPart({"filter=color", "encoder=v210"}));
    char dir[] = "/tmp/nurvo-mxv210-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string path = std::string(dir) + "/picture.raw";
    for (KyMxVidPattern pattern : {KY_MXPATTERN_BLACK, KY_MXPATTERN_WHITE})
    {
        const std::vector<char> ref = FfmpegColour(path, pattern == KY_MXPATTERN_WHITE ? "white" : "black", 1280, 720,
                                                   "yuv422p10le", "v210", false);
        // FFmpeg's lines are whole 48-pixel blocks: 3,456 bytes.
        ASSERT_EQ(size_t(3456) * 720, ref.size());
        PaintedPicture pic(KY_PXFMT_V210, 1280, 720);
        // Without an alignment the line ends after the last word in use, 40 bytes short of
        // FFmpeg's line.
        ASSERT_EQ(3416, pic.m_Buf.m_Planes[0].m_Stride);
        ASSERT_EQ(NURVO_OK, pic.m_Buf.InitBuf(pattern));
        std::vector<int> wy, wc, gy, gc;
        for (int line = 0; line < 720; line++)
        {
            // The two pictures have different strides, so each line is located by its own and
            // samples are compared instead of bytes. That also ignores the unused bits in the last
            // word of a line.
            V210Samples(reinterpret_cast<const unsigned char*>(ref.data()) + size_t(line) * 3456, 1280, wy, wc);
            V210Samples(pic.m_Buf.m_Planes[0].m_pBuf + size_t(line) * 3416, 1280, gy, gc);
            ASSERT_EQ(1280u, gy.size());
            ASSERT_TRUE(wy == gy && wc == gc) << "line " << line;
        }
        EXPECT_TRUE(pic.GuardIntact());
    }
    rmdir(dir);
}

// Red, green and blue lie within 4 codes (10-bit) and 1 code (8-bit) of
// FFmpeg's BT.601 studio-range conversion of the same colours.
TEST(KyMxVideoBuf, ColoursAreCloseToFfmpegBt601)
{
    NURVO_REQUIRE_PEER_PARTS(MissingFfmpegPart({"filter=color", "filter=format", "encoder=rawvideo"}));
    struct Colour
    {
        KyMxVidPattern pattern;
        const char* name;
    };
    // Green is given as a number because FFmpeg's colour name "green" stands for the half-bright
    // 0x008000.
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
            // 16 x 2 pixels make 32 luma, 16 Cb and 16 Cr samples: 64 bytes, or 128 with two bytes
            // per sample.
            ASSERT_EQ(tenBit ? 128u : 64u, raw.size());
            auto sample = [&](size_t i) {
                return tenBit ? (static_cast<unsigned char>(raw[2 * i]) | static_cast<unsigned char>(raw[2 * i + 1]) << 8)
                              : static_cast<unsigned char>(raw[i]);
            };
            // The planes follow each other, so Cb starts at sample 32 and Cr at 32 + 16 = 48. One
            // pixel is enough because the picture is a flat colour.
            const int want[3] = {sample(0), sample(32), sample(48)};   // Y, Cb, Cr of pixel 0
            PaintedPicture pic(tenBit ? KY_PXFMT_YUV422P_16B : KY_PXFMT_YUV422P_8B, 16, 2);
            ASSERT_EQ(NURVO_OK, pic.m_Buf.InitBuf(c.pattern));
            // The 16-bit planes hold their samples low byte first, so two bytes are joined for
            // each component.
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
    NURVO_REQUIRE_PEER_PARTS(MissingGstElement({"filesrc", "rawvideoparse", "videoconvert", "filesink"}));
    NURVO_REQUIRE_PEER_PARTS(MissingFfmpegPart({"filter=color", "filter=scale", "filter=format", "muxer=rawvideo"}));
    char dir[] = "/tmp/nurvo-mxuyvp-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string ours = std::string(dir) + "/ours.uyvp", back = std::string(dir) + "/back.raw",
                      want = std::string(dir) + "/want.raw";
    PaintedPicture pic(KY_PXFMT_UYVY422_10B_NBO, 64, 8);
    ASSERT_EQ(NURVO_OK, pic.m_Buf.InitBuf(KY_MXPATTERN_WHITE));
    {
        FILE* f = std::fopen(ours.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        // Writes m_Total bytes, which leaves out the guard; GStreamer would otherwise see data
        // after the picture.
        std::fwrite(pic.m_Memory.data(), 1, pic.m_Total, f);
        std::fclose(f);
    }
    // Dithering is switched off because it could alter the samples while videoconvert unpacks
    // them.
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
    // Two samples per pixel at two bytes each. Checking the size as well keeps two empty files
    // from passing as equal pictures.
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
    // Each call clears the reason for the previous refusal and meets the next one: no buffer, a
    // pattern other than black, an 8-bit format, a video standard that is refused, and last the
    // size. The 16-byte buffer is too small throughout, so the 8-bit format and the standard are
    // shown to be judged before the size.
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
    // None of the refused calls may have written to the buffer.
    for (unsigned char b : mem)
        EXPECT_EQ(0xA5, b);
}

// The timing reference word of a line, from the field and vertical
// blanking intervals of SMPTE ST 125 (525 and 625 lines), ST 274 (1080
// lines) and ST 296 (720 lines). 525-line frames are numbered from SMPTE
// line 4: line l here is SMPTE line (l + 2) mod 525 + 1.
int SmpteXyz(int code, int line, bool eav)
{
    // f marks the second field and v vertical blanking. The progressive standards leave f at 0.
    int f = 0, v = 0;
    switch (code)
    {
    case NURVO_VIDSTD_525I59_94:
    {
        const int s = (line + 2) % 525 + 1;
        f = (s >= 4 && s <= 265) ? 0 : 1;
        v = ((s >= 20 && s <= 263) || s >= 283) ? 0 : 1;
        break;
    }
    case NURVO_VIDSTD_625I50:
        f = line >= 313 ? 1 : 0;
        v = (line <= 22 || (line >= 311 && line <= 335) || line >= 624) ? 1 : 0;
        break;
    case NURVO_VIDSTD_1080I50:
        f = line >= 564 ? 1 : 0;
        v = (line <= 20 || (line >= 561 && line <= 583) || line >= 1124) ? 1 : 0;
        break;
    case NURVO_VIDSTD_1080P50:
        v = (line <= 41 || line >= 1122) ? 1 : 0;
        break;
    case NURVO_VIDSTD_720P50:
    case NURVO_VIDSTD_720P23_98:
        v = (line <= 25 || line >= 746) ? 1 : 0;
        break;
    default:
        // Records a failure but does not stop, so the word returned for an unknown standard is the
        // one for f = 0 and v = 0.
        ADD_FAILURE() << "no model of standard " << code;
    }
    const int h = eav ? 1 : 0;
    return 0x200 | f << 8 | v << 7 | h << 6 | (v ^ h) << 5 | (f ^ h) << 4 | (f ^ v) << 3 | (f ^ v ^ h) << 2;
}

// Black frames: every EAV and SAV equals the timing reference of the
// standards, HD lines carry their numbers, the blanking is blank, the
// picture de-interleaved is FFmpeg's black, and the frame passes the
// frame-sync check.
TEST(KyMxRawDataSdi, BlackFramesOfEveryRaster)
{
    // Without FFmpeg only the comparison of the picture is left out; the timing, blanking and
    // frame-sync checks still run.
    const bool ffmpeg = OptionalPeer(MissingFfmpegPart({"filter=color"}).empty(), "ffmpeg's color source for the black picture");
    char dir[] = "/tmp/nurvo-mxraw-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string path = std::string(dir) + "/black.raw";
    // 720p23.98: lines of 8,250 symbols, every other one starting inside a
    // byte in the packed form.
    const int standards[] = {NURVO_VIDSTD_625I50, NURVO_VIDSTD_525I59_94, NURVO_VIDSTD_720P50, NURVO_VIDSTD_1080I50,
                             NURVO_VIDSTD_1080P50, NURVO_VIDSTD_720P23_98};
    for (int code : standards)
    {
        const KyVideoStandard std{code, 0};
        KyVidStdInfo info;
        ASSERT_EQ(NURVO_OK, NurvoGetVidStdInfo(std, -1, info));
        // A pixel takes two symbols, one luma and one chroma.
        const int width = info.m_VideoNumSymbols / 2;
        // The end line is inclusive, hence the + 1. For interlaced standards the lines of both
        // fields are added.
        int height = info.m_Field1VideoEnd - info.m_Field1VideoStart + 1;
        if (info.m_IsInterlaced)
            height += info.m_Field2VideoEnd - info.m_Field2VideoStart + 1;
        std::vector<char> black;
        if (ffmpeg)
        {
            // FFmpeg's pictures have an even height: its first lines.
            const int even = height + height % 2;
            const std::vector<char> made = FfmpegColour(path, "black", width, even, "yuv422p10le", "rawvideo", false);
            ASSERT_EQ(static_cast<size_t>(width) * even * 4, made.size()) << code;
            // Bytes per line: two per luma sample, and half of that for each chroma plane.
            const size_t luma = static_cast<size_t>(width) * 2, chroma = luma / 2;
            black.assign(made.begin(), made.begin() + static_cast<long>(luma * height));
            for (int p = 0; p < 2; p++)
            {
                // The planes in FFmpeg's picture are even lines tall, so the offsets use even
                // while only height lines are copied. Using height for the offsets would start the
                // chroma planes one line early when the height is odd.
                const auto at = made.begin() + static_cast<long>(luma * even + chroma * even * p);
                black.insert(black.end(), at, at + static_cast<long>(chroma * height));
            }
        }
        for (KyMxPixelFormat fmt : {KY_PXFMT_UYVY422_10B, KY_PXFMT_UYVY422_16B})
        {
            SCOPED_TRACE(::testing::Message() << "standard " << code << " format " << fmt);
            const int bits = fmt == KY_PXFMT_UYVY422_10B ? 10 : 16;
            const size_t bytes = static_cast<size_t>(info.m_FrameNumSymbols) * bits / 8;
            // The 32 extra bytes are hidden from the library, which is told only the frame size,
            // and must keep their fill value.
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
            // The frame's symbols, read once: 16-bit words, or four symbols
            // from the lowest bits of five little-endian bytes.
            std::vector<int> sym(static_cast<size_t>(info.m_FrameNumSymbols));
            // Four symbols start on a byte boundary in both formats (5 or 8 bytes), whereas a line
            // may start inside a byte. The frame is therefore unpacked as a whole and cut into
            // lines afterwards.
            for (size_t i = 0; i + 3 < sym.size(); i += 4)
            {
                uint64_t v = 0;
                for (int b = 0; b < (bits == 10 ? 5 : 8); b++)
                    v |= static_cast<uint64_t>(mem[i * bits / 8 + b]) << (8 * b);
                for (int k = 0; k < 4; k++)
                    sym[i + k] = static_cast<int>((v >> (bits * k)) & (bits == 10 ? 0x3FF : 0xFFFF));
            }
            const int ls = info.m_LineNumSymbols;
            // Positions are symbol offsets within a line, in the order EAV, horizontal blanking,
            // SAV, video.
            const int savAt = info.m_EavNumSymbols + info.m_HancNumSymbols;
            const int videoAt = savAt + info.m_SavNumSymbols;
            // The picture in frame order, as 10-bit little-endian planes.
            std::vector<char> picture(static_cast<size_t>(width) * height * 4);
            auto put = [&picture](size_t sample, int value) {
                picture[2 * sample] = static_cast<char>(value & 0xFF);
                picture[2 * sample + 1] = static_cast<char>(value >> 8);
            };
            for (int line = 1; line <= info.m_NumLines; line++)
            {
                // Lines are numbered from 1, while the symbols start at index 0.
                const int* in = sym.data() + static_cast<size_t>(line - 1) * ls;
                auto at = [in](int i) { return in[i]; };
                const int eav = SmpteXyz(code, line, true);
                const int sav = SmpteXyz(code, line, false);
                if (info.m_IsHd)
                {
                    // In HD the chroma and luma streams alternate and each carries its own timing
                    // reference, so every word appears twice.
                    const int timing[8] = {0x3FF, 0x3FF, 0, 0, 0, 0, eav, eav};
                    for (int i = 0; i < 8; i++)
                        ASSERT_EQ(timing[i], at(i)) << "line " << line << " EAV " << i;
                    const int timing2[8] = {0x3FF, 0x3FF, 0, 0, 0, 0, sav, sav};
                    for (int i = 0; i < 8; i++)
                        ASSERT_EQ(timing2[i], at(savAt + i)) << "line " << line << " SAV " << i;
                    // ST 292 line numbers: bits 0-6, then 7-10, bit 9 not bit 8.
                    const int ln0 = (line & 0x7F) << 2 | ((line >> 6 & 1) ^ 1) << 9;
                    const int ln1 = ((line >> 7) & 0xF) << 2 | 0x200;
                    const int words[8] = {ln0, ln0, ln1, ln1, 0, 0, 0, 0};
                    for (int i = 0; i < 8; i++)
                        ASSERT_EQ(words[i], at(8 + i)) << "line " << line << " word " << 8 + i;
                    if (line == 70)
                    {
                        EXPECT_EQ(0x118, at(8));
                        EXPECT_EQ(0x200, at(10));
                    }
                }
                else
                {
                    // SD has one multiplexed stream, so the four timing words appear once and no
                    // line number follows.
                    const int timing[4] = {0x3FF, 0, 0, eav};
                    const int timing2[4] = {0x3FF, 0, 0, sav};
                    for (int i = 0; i < 4; i++)
                    {
                        ASSERT_EQ(timing[i], at(i)) << "line " << line << " EAV " << i;
                        ASSERT_EQ(timing2[i], at(savAt + i)) << "line " << line << " SAV " << i;
                    }
                }
                if (code == NURVO_VIDSTD_625I50 && line == 1)
                {
                    // A literal value that anchors SmpteXyz, so a mistake shared by the model and
                    // the library would still show on this line.
                    EXPECT_EQ(0x2D8, at(3));
                }
                // Blanking: Cb/Cr 200, Y 040.
                for (int i = info.m_EavNumSymbols; i < savAt; i += 2)
                {
                    ASSERT_EQ(0x200, at(i)) << "line " << line << " HANC " << i;
                    ASSERT_EQ(0x040, at(i + 1)) << "line " << line << " HANC " << i;
                }
                // The line's place in the picture, when it is active.
                int row = -1;
                if (line >= info.m_Field1VideoStart && line <= info.m_Field1VideoEnd)
                    row = (line - info.m_Field1VideoStart) * (info.m_IsInterlaced ? 2 : 1);
                else if (info.m_IsInterlaced && line >= info.m_Field2VideoStart && line <= info.m_Field2VideoEnd)
                    row = 2 * (line - info.m_Field2VideoStart) + 1;
                // Skips blanking lines, and the upper bound keeps put inside the picture if one
                // field has more lines than interleaving allows.
                if (row < 0 || row >= height)
                    continue;
                const size_t luma = static_cast<size_t>(width) * height, chroma = luma / 2;
                for (int x = 0; x < width / 2; x++)
                {
                    // y counts luma samples and c chroma samples from the start of their planes; a
                    // row has width of the first and width / 2 of the second.
                    const size_t y = static_cast<size_t>(row) * width + 2 * x;
                    const size_t c = static_cast<size_t>(row) * (width / 2) + x;
                    // The four symbols of a pixel pair arrive as Cb, Y, Cr, Y and go to the three
                    // planes, the same layout as the reference in black.
                    put(luma + c, at(videoAt + 4 * x));
                    put(y, at(videoAt + 4 * x + 1));
                    put(luma + chroma + c, at(videoAt + 4 * x + 2));
                    put(y + 1, at(videoAt + 4 * x + 3));
                }
            }
            if (ffmpeg)
            {
                EXPECT_TRUE(black == picture) << "the picture is not FFmpeg's black";
            }
        }
    }
    rmdir(dir);
}

} // namespace
