// Whole pictures through generated scripts: every buffer format, both
// directions, full, half and quarter size, against the script of reference
// kernels; round trips; FFmpeg's v210 encoder and decoder byte for byte.
#include "PxFrames.h"

#include "PeerCheck.h"
#include "PeerProgram.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace PixelConversions;
using namespace PxTest;

// A picture of FFmpeg's test sources as yuv422p10le (YUV422P_16B), read
// into a picture with lines of `align` bytes; false without FFmpeg.
bool FfmpegPicture(const std::string& source, int width, int height, Picture& pic, const char* codec = nullptr,
                   std::vector<uint8_t>* raw = nullptr, const std::string& v210File = std::string())
{
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    std::string cmd = "ffmpeg -nostdin -loglevel error ";
    // A lavfi source carries its size in the filter argument, as in testsrc2=s=1920x1080. A raw
    // v210 file has no header, so there the size must be given ahead of the input.
    cmd += v210File.empty() ? "-f lavfi -i " + source + "=s=" + size : "-f v210 -s " + size + " -i " + v210File;
    cmd += " -frames 1 ";
    cmd += "-pix_fmt yuv422p10le";
    // The pixel format above is what the encoder is fed, so with v210 the pipe delivers encoded
    // words instead of planar samples.
    if (codec != nullptr)
        cmd += std::string(" -c:v ") + codec;
    // Error output is dropped, so a missing or failing ffmpeg shows up below only as empty or
    // short data.
    cmd += " -f rawvideo - 2>/dev/null";
    FILE* pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr)
        return false;
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t got;
    while ((got = fread(buf, 1, sizeof(buf), pipe)) > 0)
        bytes.insert(bytes.end(), buf, buf + got);
    pclose(pipe);
    if (raw != nullptr)
    {
        *raw = bytes;
        // With `raw` the picture is left untouched and any non-empty output counts as success;
        // width and height then only shape the command.
        return !bytes.empty();
    }
    // yuv422p10le: the Y plane, then Cb, then Cr, no padding.
    size_t at = 0;
    for (size_t k = 0; k < 3; ++k)
    {
        // Two bytes a sample: at width 1920 the pipe holds 3840 bytes for each Y line and 1920 for
        // each Cb or Cr line. Copying line by line lets the picture keep its own line spacing.
        const size_t line = 2 * static_cast<size_t>(pic.m_Piece.m_Planes[k].m_NumSymbols);
        for (int y = 0; y < height; ++y, at += line)
        {
            // Short output ends the copy with false, and the lines copied until then stay in the
            // picture.
            if (at + line > bytes.size())
                return false;
            std::copy(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + line), pic.Line(k, y));
        }
    }
    return true;
}

// The symbol values of one line of a plane, whatever its storage.
std::vector<int> LineSymbols(Picture& pic, size_t plane, int line)
{
    const KyMxPixelFormatProps fmt(pic.m_Piece.Fmt());
    const int n = pic.m_Piece.m_Planes[plane].m_NumSymbols;
    const uint8_t* p = pic.Line(plane, line);
    std::vector<int> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
    {
        if (fmt.IsV210())
        {
            // Three symbols sit in each little-endian 32-bit word and the top two bits are spare.
            // Symbol 5 is in the word at byte 4, shifted down by 20. The top byte is widened to
            // unsigned first, because shifting it by 24 as an int could reach the sign bit.
            const uint8_t* w = p + 4 * (i / 3);
            v[static_cast<size_t>(i)] = static_cast<int>(((w[0] | w[1] << 8 | w[2] << 16 | static_cast<uint32_t>(w[3]) << 24) >> (10 * (i % 3))) & 0x3FF);
        }
        else if (fmt.Is8Bit())
            v[static_cast<size_t>(i)] = p[i];
        else if (fmt.Is16Bit())
            v[static_cast<size_t>(i)] = p[2 * i] | p[2 * i + 1] << 8;
        else
        {
            // Dense symbols ignore byte borders: symbol 3 starts at bit 30, which is bit 6 of byte
            // 3, and ends with byte 4. The start within a byte is 0, 2, 4 or 6, so two bytes
            // always cover the ten bits.
            const int bit = 10 * i;
            v[static_cast<size_t>(i)] = ((p[bit / 8] | p[bit / 8 + 1] << 8) >> (bit % 8)) & 0x3FF;
        }
    }
    return v;
}

// The largest difference of two pictures of one format, symbol by symbol.
int MaxDifference(Picture& a, Picture& b)
{
    int worst = 0;
    for (size_t k = 0; k < a.m_Planes.size(); ++k)
        for (int y = 0; y < a.m_Piece.m_NumLines; y += a.m_Ratio[k])
        {
            const auto x = LineSymbols(a, k, y), z = LineSymbols(b, k, y);
            for (size_t i = 0; i < x.size(); ++i)
                worst = std::max(worst, std::abs(x[i] - z[i]));
        }
    return worst;
}

// The tests that loop over this table cover a new format as soon as it is added here. The RGB
// entries are compared with a tolerance, and the round trip leaves out those that cannot give the
// 4:2:2 samples back.
const KyMxPixelFormat kBufferFormats[] = {
    KY_PXFMT_UYVY422_8B, KY_PXFMT_UYVY422_10B, KY_PXFMT_UYVY422_16B, KY_PXFMT_YUYV422_8B, KY_PXFMT_YUYV422_10B,
    KY_PXFMT_YUYV422_16B, KY_PXFMT_Y_8B, KY_PXFMT_Y_10B, KY_PXFMT_Y_16B, KY_PXFMT_YUV422P_8B, KY_PXFMT_YUV422P_10B,
    KY_PXFMT_YUV422P_16B, KY_PXFMT_YUV422P2_8B, KY_PXFMT_YUV422P2_10B, KY_PXFMT_YUV422P2_16B, KY_PXFMT_YUV420P2_8B,
    KY_PXFMT_YUV420P2_10B, KY_PXFMT_YUV420P2_16B, KY_PXFMT_BGR_8B, KY_PXFMT_BGR_10B, KY_PXFMT_BGR_16B, KY_PXFMT_V210};

// Gives each test a fresh UYVY422_10B picture of colour bars to convert from. If a fatal assertion
// fails in SetUp, GoogleTest does not run the test body, so the tests can use m_Bars without a
// null check.
class PxCnvFrame : public testing::Test
{
protected:
    void SetUp() override
    {
        NURVO_REQUIRE_PEER_PARTS(MissingFfmpegPart({"filter=smptehdbars"}));
        // smptehdbars as yuv422p10le, to UYVY422_10B by the reference kernels.
        Picture p16(KY_PXFMT_YUV422P_16B, kWidth, kHeight);
        ASSERT_TRUE(FfmpegPicture("smptehdbars", kWidth, kHeight, p16)) << "ffmpeg made no picture";
        m_Bars.reset(new Picture(KY_PXFMT_UYVY422_10B, kWidth, kHeight));
        // The source is made with the reference script, so an error in the generated scripts under
        // test cannot leak into their own input.
        PxCnvScriptGen gen;
        PxCnvScript ref;
        ASSERT_EQ(RefScript(gen, p16.m_Piece, m_Bars->m_Piece, ref), NURVO_OK);
        ASSERT_TRUE(RunScript(ref, p16, *m_Bars));
    }

    // FrameCompare divides both dimensions by up to 4, so they should stay multiples of 4:
    // 1920x1080 becomes 480x270, and 120 lines become 30.
    static constexpr int kWidth = 1920;
#ifdef PXCNV_SANITIZED
    // The reference kernels under the sanitizers take minutes for 1080
    // lines; 120 lines still run every chain and every step.
    static constexpr int kHeight = 120;
#else
    static constexpr int kHeight = 1080;
#endif
    // The tests use this picture only as conversion input; in the threaded test four threads read
    // it at once.
    std::unique_ptr<Picture> m_Bars;
};

// The buffer format made from the bars (reference kernels), or the bars.
void FrameSource(Picture& bars, KyMxPixelFormat f, std::unique_ptr<Picture>& src)
{
    // The result goes out through a parameter because the ASSERT macros need a function that
    // returns void.
    src.reset(new Picture(f, bars.m_Piece.m_Width, bars.m_Piece.m_NumLines));
    PxCnvScriptGen gen;
    PxCnvScript to;
    ASSERT_EQ(RefScript(gen, bars.m_Piece, src->m_Piece, to), NURVO_OK);
    ASSERT_TRUE(RunScript(to, bars, *src));
}

// One conversion at full, half and quarter size by the generated script and
// by the reference script: equal, the colour conversions within 2.
void FrameCompare(Picture& src, KyMxPixelFormat outFmt, bool rgb)
{
    for (int scale : {1, 2, 4})
    {
        const std::string what = std::string(KyMxPixelFormatProps::ToName(src.m_Piece.Fmt())) + " -> " +
                                 KyMxPixelFormatProps::ToName(outFmt) + " at 1/" + std::to_string(scale);
        // No scale is handed to the generator. It gets only the two picture descriptions, and the
        // smaller output size, such as 480x270 for a 1920x1080 source, is what asks for the
        // reduction.
        const int w = src.m_Piece.m_Width / scale, h = src.m_Piece.m_NumLines / scale;
        Picture fast(outFmt, w, h), ref(outFmt, w, h);
        PxCnvScriptGen gen;
        PxCnvScript script, refScript;
        ASSERT_EQ(gen.Generate(src.m_Piece, fast.m_Piece, script), NURVO_OK) << what;
        ASSERT_TRUE(RunScript(script, src, fast)) << what;
        ASSERT_EQ(RefScript(gen, src.m_Piece, ref.m_Piece, refScript), NURVO_OK) << what;
        ASSERT_TRUE(RunScript(refScript, src, ref)) << what;
        // The limit is in symbol values of the output format, so 0 means that each symbol is
        // identical.
        EXPECT_LE(MaxDifference(fast, ref), rgb ? 2 : 0) << what;
    }
}

TEST_F(PxCnvFrame, ToEveryFormatAndSizeEqualsTheReferenceScript)
{
    for (KyMxPixelFormat f : kBufferFormats)
        FrameCompare(*m_Bars, f, KyMxPixelFormatProps(f).IsRgb());
}

TEST_F(PxCnvFrame, FromEveryFormatAndSizeEqualsTheReferenceScript)
{
    for (KyMxPixelFormat f : kBufferFormats)
    {
        // The intermediate picture is made at full size by the reference script, and both compared
        // scripts then start from it. Its own rounding therefore cancels out, and only the second
        // conversion is judged.
        std::unique_ptr<Picture> src;
        FrameSource(*m_Bars, f, src);
        ASSERT_TRUE(src);
        FrameCompare(*src, KY_PXFMT_UYVY422_10B, KyMxPixelFormatProps(f).IsRgb());
    }
}

TEST_F(PxCnvFrame, RoundTripsThroughTheFourTwoTwoFormats)
{
    for (KyMxPixelFormat f : kBufferFormats)
    {
        const KyMxPixelFormatProps props(f);
        // These formats lose samples for good: Y has no chroma, 4:2:0 has half the chroma lines,
        // and RGB rounds in the colour conversion.
        if (props.IsRgb() || props.IsY() || props.IsYuv420P2())
            continue;
        Picture mid(f, kWidth, kHeight), back(KY_PXFMT_UYVY422_10B, kWidth, kHeight);
        PxCnvScriptGen gen;
        PxCnvScript to, from;
        ASSERT_EQ(gen.Generate(m_Bars->m_Piece, mid.m_Piece, to), NURVO_OK);
        ASSERT_TRUE(RunScript(to, *m_Bars, mid));
        ASSERT_EQ(gen.Generate(mid.m_Piece, back.m_Piece, from), NURVO_OK);
        ASSERT_TRUE(RunScript(from, mid, back));
        // Eight-bit storage keeps only the upper eight of ten bits, so 0x2AB comes back as 0x2A8.
        // The wider formats must return all the bits.
        const unsigned mask = props.Is8Bit() ? ~3u : ~0u;
        for (int y = 0; y < kHeight; ++y)
        {
            const auto a = LineSymbols(*m_Bars, 0, y), b = LineSymbols(back, 0, y);
            for (size_t i = 0; i < a.size(); ++i)
                ASSERT_EQ(static_cast<unsigned>(b[i]), static_cast<unsigned>(a[i]) & mask)
                    << props.ToName() << " line " << y << " symbol " << i;
        }
    }
}

// 34 tasks of up to 32 lines, each with a script of its own, on four
// threads at once: the same picture as one thread's.
TEST_F(PxCnvFrame, TasksOnFourThreadsEqualOneThread)
{
    const KyMxPixelFormat f = KY_PXFMT_YUV420P2_8B;
    Picture one(f, kWidth, kHeight), four(f, kWidth, kHeight);
    auto runTask = [&](Picture& out, int task) {
        // Generator, script and descriptor are local to the task, so threads share only the source
        // picture, which they read, and the output picture, in which each task has its own lines.
        PxCnvScriptGen gen;
        PxCnvScript script;
        if (gen.Generate(m_Bars->m_Piece, out.m_Piece, script) != NURVO_OK)
            return false;
        // The step is the number of lines the script takes in one run. Tasks stay on separate
        // output lines as long as that number divides 32. The same line number serves both
        // pictures because their heights are equal.
        for (int line = 32 * task; line < std::min(kHeight, 32 * task + 32); line += script.m_NumLinesIn)
        {
            PxCnvInOut io;
            m_Bars->Bind(io.m_InPlanes, io.m_NumInPlanes, line, script.m_NumLinesIn);
            out.Bind(io.m_OutPlanes, io.m_NumOutPlanes, line, script.m_NumLinesOut);
            if (script.Run(io).m_NumLinesOut != script.m_NumLinesOut)
                return false;
        }
        return true;
    };
    // Rounded up: 1080 lines make 33 full tasks and one of 24 lines, and 120 lines make 3 full
    // ones and one of 24.
    const int tasks = (kHeight + 31) / 32;
    for (int t = 0; t < tasks; ++t)
        ASSERT_TRUE(runTask(one, t));
    std::vector<std::thread> workers;
    // Each worker writes only its own int, so no lock is needed. A vector<bool> would pack the
    // flags into shared storage and make these writes a data race.
    std::vector<int> ok(4, 1);
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&, w] {
            // Worker 1 takes tasks 1, 5, 9 and so on, so neighbouring stripes of the picture are
            // written by different threads.
            for (int t = w; t < tasks; t += 4)
                ok[static_cast<size_t>(w)] &= runTask(four, t) ? 1 : 0;
        });
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(ok, std::vector<int>(4, 1));
    // This compares the stored bytes of the planes, not just their symbol values.
    EXPECT_EQ(one.m_Planes, four.m_Planes);
}

// Returns the index of the first differing byte, or the shorter length if one vector begins with
// the other: {1, 2, 3} against {1, 9, 3} gives 1, against {1, 2} it gives 2. A result equal to one
// size proves equality only when both sizes match.
size_t FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    return i;
}

// FFmpeg's v210 encoder output (which clips the samples to 4..1019)
// decoded by scripts equals FFmpeg's v210 decoder output; that picture
// encoded by scripts into zeroed 128-byte lines equals the encoder's output,
// padding included.
TEST(PxCnvFfmpeg, V210MatchesFfmpegsEncoderAndDecoder)
{
    NURVO_REQUIRE_PEER_PARTS(MissingFfmpegPart({"filter=testsrc2", "encoder=v210", "demuxer=v210"}));
    // Width 1280 is the uneven case: its 2560 symbols fill 853 words and leave one symbol over.
    // That makes 3416 bytes, padded to 3456 by the 128-byte line rule.
    const int sizes[][2] = {{1920, 1080}, {1280, 720}, {720, 576}, {3840, 2160}};
    // The process id keeps test processes that run at the same time from using each other's file.
    const std::string file = testing::TempDir() + "pxcnv_" + std::to_string(getpid()) + ".v210";
    for (const auto& s : sizes)
    {
        const int w = s[0], h = s[1];
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        std::vector<uint8_t> encoded;
        // Only the raw bytes are wanted from this call, so a tiny picture is enough to fill the
        // parameter.
        Picture unused(KY_PXFMT_YUV422P_16B, 2, 2);
        ASSERT_TRUE(FfmpegPicture("testsrc2", w, h, unused, "v210", &encoded));
        FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(encoded.data(), 1, encoded.size(), f), encoded.size());
        std::fclose(f);
        Picture decoded(KY_PXFMT_YUV422P_16B, w, h);
        const bool haveDecoded = FfmpegPicture("", w, h, decoded, nullptr, nullptr, file);
        // Removed before the assertion, which would otherwise leave the file behind when it fails.
        std::remove(file.c_str());
        ASSERT_TRUE(haveDecoded) << "ffmpeg did not decode its v210 picture";

        // Decode: V210 -> UYVY422_10B -> YUV422P_16B.
        PxCnvScriptGen gen;
        Picture in(KY_PXFMT_V210, w, h, 128), u10(KY_PXFMT_UYVY422_10B, w, h), out(KY_PXFMT_YUV422P_16B, w, h);
        // The encoder's bytes are about to be read with this picture's line layout, so the total
        // size has to agree first.
        ASSERT_EQ(encoded.size(), in.m_Planes[0].size());
        in.m_Planes[0] = encoded;
        PxCnvScript a, b;
        ASSERT_EQ(gen.Generate(in.m_Piece, u10.m_Piece, a), NURVO_OK);
        ASSERT_TRUE(RunScript(a, in, u10));
        ASSERT_EQ(gen.Generate(u10.m_Piece, out.m_Piece, b), NURVO_OK);
        ASSERT_TRUE(RunScript(b, u10, out));
        for (size_t k = 0; k < 3; ++k)
            EXPECT_EQ(FirstDifference(out.m_Planes[k], decoded.m_Planes[k]), out.m_Planes[k].size())
                << "plane " << k << " of the decoded picture differs from FFmpeg's";

        // Encode: YUV422P_16B -> UYVY422_10B -> V210 into zeroed lines.
        Picture back(KY_PXFMT_UYVY422_10B, w, h), v210(KY_PXFMT_V210, w, h, 128, 0);
        PxCnvScript c, d;
        // The input is the decoded picture, not the test source: its samples have already been
        // through the encoder's clipping, so the scripts need not clip to reach the same words.
        ASSERT_EQ(gen.Generate(decoded.m_Piece, back.m_Piece, c), NURVO_OK);
        ASSERT_TRUE(RunScript(c, decoded, back));
        ASSERT_EQ(gen.Generate(back.m_Piece, v210.m_Piece, d), NURVO_OK);
        ASSERT_TRUE(RunScript(d, back, v210));
        EXPECT_EQ(FirstDifference(v210.m_Planes[0], encoded), encoded.size())
            << "the V210 picture differs from FFmpeg's encoder output";
    }
}

} // namespace
