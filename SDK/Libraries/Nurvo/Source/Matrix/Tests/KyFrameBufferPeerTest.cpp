// FFmpeg pictures through the emulated SDI matrix card /dev/Orb7: testsrc2
// frames written with WriteVideo to output 5, both fields, come back from
// input 1 through ReadVideo byte for byte, a hundred frames in a row, in
// the 16-bit, packed 10-bit and 8-bit formats, in four standards; the
// captured pictures give FFmpeg the frame hashes of its own. MSB-first
// 10-bit frames (ports 5 and 1) are read by GStreamer as UYVP into the
// source picture.
#include "DefaultCards.h"
#include "EmulationFixture.h"
#include "HdChannelLoop.h"
#include "Matrix/FrameBufImpl.h"
#include "PeerCheck.h"
#include "PeerProgram.h"
#include "SanitizedBuild.h"
#include "StoppingThread.h"
#include "Util/MxFramePropsSdi.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The card clock runs slow enough for a loaded machine to write and read
// every frame: a frame period is about ten times the processor time the
// writer, the reader and the card spend on a frame, and the seven frames of
// an input's ring that may be read span at least 2.3 s (1.5 s was too
// little for a two-processor machine running four tests). A sanitized
// (unoptimised) build spends some ten times as long on a frame: it checks a
// few frames of the smaller pictures at a clock slower still.
constexpr int FbpFrames = NurvoSanitizedBuild ? 6 : 100;
constexpr int FbpSources = 4;       // testsrc2 frames, in turn
constexpr int FbpFracMode = 14, FbpTrue = 18, FbpFalse = 19;

// Data formats and their index in the tables below.
constexpr int FbpFormats[4] = {128, 64, 32, 256};

struct FbpCase
{
    const char* m_Name;
    int m_Value, m_SubValue;        // I/O standard codes of both ports
    int m_VidStd;
    int m_Width, m_Height;
    const char* m_Rate;             // of testsrc2
    bool m_Fractional;
    double m_Clock;                 // card clock
    double m_SanitizedClock;        // of a sanitized build; 0: not run there
    std::vector<int> m_Formats;     // indices into FbpFormats, frame by frame
};

const FbpCase FbpCases[] = {
    {"Hd1080i50", 40, 67, NURVO_VIDSTD_1080I50, 1920, 1080, "25", false, 0.1, 0, {0, 1, 2}},
    {"Sd625i50", 47, 89, NURVO_VIDSTD_625I50, 720, 576, "25", false, 0.12, 0.1, {0, 1, 2}},
    {"Hd720p5994", 40, 86, NURVO_VIDSTD_720P59_94, 1280, 720, "60000/1001", true, 0.04, 0.01, {0, 1, 2}},
    {"G1080p50", 32, 56, NURVO_VIDSTD_1080P50, 1920, 1080, "50", false, 0.05, 0, {0, 1, 2}},
    {"Msb1080i50", 40, 67, NURVO_VIDSTD_1080I50, 1920, 1080, "25", false, 0.1, 0, {3}},
};

void PrintTo(const FbpCase& c, std::ostream* out) { *out << c.m_Name; }

// Bytes at a 32-byte aligned address.
class FbpBytes
{
public:
    explicit FbpBytes(size_t size = 0) { Resize(size); }
    void Resize(size_t size)
    {
        m_Store.assign(size + 32, 0);
        m_Size = size;
    }
    uint8_t* Data() { return m_Store.data() + (32 - reinterpret_cast<uintptr_t>(m_Store.data()) % 32) % 32; }
    const uint8_t* Data() const { return const_cast<FbpBytes*>(this)->Data(); }
    size_t Size() const { return m_Size; }

private:
    std::vector<uint8_t> m_Store;
    size_t m_Size = 0;
};

// 10-bit symbols packed least (MSB: most) significant bit first.
std::vector<uint8_t> FbpPack10(const std::vector<uint16_t>& symbols, bool msbFirst)
{
    std::vector<uint8_t> out((symbols.size() * 10 + 7) / 8, 0);
    uint32_t bits = 0;
    int count = 0;
    size_t at = 0;
    for (uint16_t symbol : symbols)
    {
        const uint32_t value = symbol & 0x3FFu;
        bits = msbFirst ? (bits << 10) | value : bits | value << count;
        for (count += 10; count >= 8; count -= 8)
        {
            out[at++] = static_cast<uint8_t>(msbFirst ? bits >> (count - 8) : bits);
            bits = msbFirst ? bits & ((1u << (count - 8)) - 1) : bits >> 8;
        }
    }
    if (count > 0)
        out[at] = static_cast<uint8_t>(msbFirst ? bits << (8 - count) : bits);
    return out;
}

uint16_t FbpUnpack10(const uint8_t* data, size_t index)
{
    const size_t bit = 10 * index;
    return static_cast<uint16_t>(((data[bit / 8] | data[bit / 8 + 1] << 8) >> (bit % 8)) & 0x3FF);
}

class KyFrameBufferPeerTest : public EmulationFixture, public ::testing::WithParamInterface<FbpCase>
{
protected:
    void TearDown() override
    {
        m_Input.Start(false);
        m_Output.Start(false);
        m_Input.Detach();
        m_Output.Detach();
        m_Device.Detach();
        EmulationFixture::TearDown();
    }

    // The rows of the picture by field: in an interlaced frame field 1
    // holds the even rows, field 2 the odd ones.
    int Fields() const { return m_Props.IsInterlaced() ? 2 : 1; }
    int Row(int field, int i) const { return m_Props.IsInterlaced() ? 2 * i + field - 1 : i; }
    int FieldRows(int field) const
    {
        return m_Props.FieldVideoEndLine(field) - m_Props.FieldVideoStartLine(field) + 1;
    }

    // testsrc2 in yuv422p10le and in uyvy422, and every field of them in
    // each data format as WriteVideo takes it.
    void MakeSources(const FbpCase& c)
    {
        KyVideoStandard vidStd;
        vidStd.m_VidStd = c.m_VidStd;
        ASSERT_TRUE(m_Props.Init(vidStd));
        ASSERT_EQ(2 * c.m_Width, m_Props.LineNumSymbolsVideo());
        ASSERT_EQ(c.m_Height, FieldRows(1) + (Fields() == 2 ? FieldRows(2) : 0));
        m_Width = c.m_Width;
        m_Height = c.m_Height;
        m_Size = std::to_string(c.m_Width) + "x" + std::to_string(c.m_Height);
        const std::string source = "ffmpeg -v error -f lavfi -i testsrc2=size=" + m_Size + ":rate=" + c.m_Rate +
                                   " -frames:v " + std::to_string(FbpSources);
        m_Command[0] = source + " -pix_fmt yuv422p10le";
        m_Command[1] = source + " -pix_fmt uyvy422";
        const std::vector<uint8_t> planar = CommandOutput(m_Command[0] + " -f rawvideo -");
        const std::vector<uint8_t> uyvy = CommandOutput(m_Command[1] + " -f rawvideo -");
        const size_t pixels = static_cast<size_t>(m_Width) * m_Height;
        ASSERT_EQ(4 * pixels * FbpSources, planar.size()) << "ffmpeg gave no testsrc2 pictures";
        ASSERT_EQ(2 * pixels * FbpSources, uyvy.size()) << "ffmpeg gave no testsrc2 pictures";
        const int a = m_Props.LineNumSymbolsVideo();
        for (int s = 0; s < FbpSources; s++)
        {
            m_Planar[s].assign(planar.begin() + static_cast<long>(4 * pixels * s),
                               planar.begin() + static_cast<long>(4 * pixels * (s + 1)));
            m_Uyvy[s].assign(uyvy.begin() + static_cast<long>(2 * pixels * s),
                             uyvy.begin() + static_cast<long>(2 * pixels * (s + 1)));
            const uint8_t* p = m_Planar[s].data();
            auto sample = [p](size_t index) { return static_cast<uint16_t>(p[2 * index] | p[2 * index + 1] << 8); };
            for (int field = 1; field <= Fields(); field++)
            {
                std::vector<uint16_t> symbols;
                std::vector<uint8_t> bytes8;
                for (int i = 0; i < FieldRows(field); i++)
                {
                    const size_t r = static_cast<size_t>(Row(field, i));
                    for (int x = 0; x < m_Width / 2; x++)
                    {
                        const size_t chroma = r * (m_Width / 2) + x, luma = r * m_Width + 2 * x;
                        symbols.push_back(sample(pixels + chroma));
                        symbols.push_back(sample(luma));
                        symbols.push_back(sample(pixels + pixels / 2 + chroma));
                        symbols.push_back(sample(luma + 1));
                    }
                    const uint8_t* row = m_Uyvy[s].data() + r * 2 * m_Width;
                    bytes8.insert(bytes8.end(), row, row + a);
                }
                std::vector<uint8_t> forms[4];
                forms[0].resize(2 * symbols.size());
                std::memcpy(forms[0].data(), symbols.data(), forms[0].size());
                forms[1] = FbpPack10(symbols, false);
                forms[2] = bytes8;
                forms[3] = FbpPack10(symbols, true);
                for (int k = 0; k < 4; k++)
                {
                    FbpBytes& field_ = m_Fields[s][field - 1][k];
                    field_.Resize(forms[k].size());
                    std::memcpy(field_.Data(), forms[k].data(), forms[k].size());
                }
            }
        }
    }

    // The card with both ports in the standard, its clock slowed.
    void UseCard(const FbpCase& c)
    {
        std::string cards = EmuControl::DefaultDescription();
        const std::string clock = std::to_string(NurvoSanitizedBuild ? c.m_SanitizedClock : c.m_Clock);
        ASSERT_TRUE(ReplaceFirst(cards, "[sdi-matrix]\n", "[sdi-matrix]\nvideo-clock = " + clock + "\n"));
        RewriteCards(cards);
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Orb7Serial));
        ASSERT_EQ(NURVO_OK, m_Output.AttachToOutput(&m_Device, 5, 0));
        ASSERT_EQ(NURVO_OK, m_Input.AttachToInput(&m_Device, 1));
        ASSERT_EQ(NURVO_OK, m_Output.SetIoConfig(IOSTD, c.m_Value, c.m_SubValue, -1, -1));
        ASSERT_EQ(NURVO_OK, m_Input.SetIoConfig(IOSTD, c.m_Value, c.m_SubValue, -1, -1));
        ASSERT_EQ(NURVO_OK, m_Output.SetIoConfig(FbpFracMode, c.m_Fractional ? FbpTrue : FbpFalse, -1, -1, -1));
    }

    // Output frame m holds source m modulo the sources, in the format of m
    // modulo the case's formats.
    int SourceOf(long long m) const { return static_cast<int>(m % FbpSources); }
    int FormatOf(const FbpCase& c, long long m) const
    {
        return c.m_Formats[static_cast<size_t>(m % static_cast<long long>(c.m_Formats.size()))];
    }

    // Writes every frame of the output ahead of the one playing, from the
    // frames furthest ahead on; counts the frames it came too late for.
    void Writer(const FbpCase& c)
    {
        long long next = -1;
        while (!m_Stop.load())
        {
            long long first = 0, last = 0;
            NURVO_RESULT result = m_Output.WaitFrame(first, last);
            if (result != NURVO_OK)
            {
                m_WriteFailure = result;
                return;
            }
            long long from = next < 0 ? last - 2 : next;
            if (from < first)
            {
                m_Missed += first - from;
                from = first;
            }
            for (long long m = from; m <= last; m++)
                for (int field = 1; field <= Fields(); field++)
                {
                    FbpBytes& bytes = m_Fields[SourceOf(m)][field - 1][FormatOf(c, m)];
                    int size = static_cast<int>(bytes.Size()), lines = -1;
                    result = m_Output.WriteVideo(m, bytes.Data(), size, field, FbpFormats[FormatOf(c, m)], 1, lines);
                    if (result != NURVO_OK || lines != FieldRows(field))
                    {
                        m_WriteFailure = result != NURVO_OK ? result : NURVO_E_INTERNAL;
                        return;
                    }
                }
            if (m_FirstWritten.load() < 0)
                m_FirstWritten = from;
            next = last + 1;
        }
    }

    // The picture of one frame from its fields as read in a format: FFmpeg's
    // yuv422p10le (formats 128 and 64), uyvy422 (32) or GStreamer's UYVP
    // (256).
    std::vector<uint8_t> Picture(int k, const std::vector<uint8_t> (&fields)[2]) const
    {
        const int a = m_Props.LineNumSymbolsVideo();
        const size_t pixels = static_cast<size_t>(m_Width) * m_Height;
        std::vector<uint8_t> out(k == 0 || k == 1 ? 4 * pixels : k == 2 ? 2 * pixels : pixels * 20 / 8);
        for (int field = 1; field <= Fields(); field++)
            for (int i = 0; i < FieldRows(field); i++)
            {
                const size_t r = static_cast<size_t>(Row(field, i));
                const uint8_t* data = fields[field - 1].data();
                if (k == 2 || k == 3)
                {
                    const size_t bytes = k == 2 ? static_cast<size_t>(a) : static_cast<size_t>(a) * 10 / 8;
                    std::memcpy(out.data() + r * bytes, data + i * bytes, bytes);
                    continue;
                }
                auto put = [&](size_t index, uint16_t value) {
                    out[2 * index] = static_cast<uint8_t>(value);
                    out[2 * index + 1] = static_cast<uint8_t>(value >> 8);
                };
                for (int x = 0; x < a; x++)
                {
                    const size_t at = static_cast<size_t>(i) * a + x;
                    const uint16_t v = k == 0 ? static_cast<uint16_t>(data[2 * at] | data[2 * at + 1] << 8)
                                              : FbpUnpack10(data, at);
                    const size_t pair = r * (m_Width / 2) + x / 4;
                    switch (x % 4)
                    {
                    case 0: put(pixels + pair, v); break;
                    case 1: put(r * m_Width + 2 * (x / 4), v); break;
                    case 2: put(pixels + pixels / 2 + pair, v); break;
                    default: put(r * m_Width + 2 * (x / 4) + 1, v); break;
                    }
                }
            }
        return out;
    }

    KyDevice m_Device;
    FrameBufImpl m_Output, m_Input;
    MxFramePropsSdi m_Props;
    int m_Width = 0, m_Height = 0;
    std::string m_Size;
    std::string m_Command[2];
    std::vector<uint8_t> m_Planar[FbpSources], m_Uyvy[FbpSources];
    FbpBytes m_Fields[FbpSources][2][4];
    std::atomic<bool> m_Stop{false};
    std::atomic<long long> m_FirstWritten{-1};
    std::atomic<long long> m_Missed{0};
    std::atomic<NURVO_RESULT> m_WriteFailure{NURVO_OK};
};

// testsrc2 frames written to output 5 come back from input 1: a hundred
// frames in a row, byte for byte in the format each was written in, status
// 0, a frame period apart; the last picture of each format, written out,
// is FFmpeg's (GStreamer's for UYVP) by its hashes.
TEST_P(KyFrameBufferPeerTest, TestPicturesComeBackByteForByte)
{
    const FbpCase& c = GetParam();
    NURVO_REQUIRE_PEER_PARTS(MissingFfmpegPart({"filter=testsrc2", "muxer=framemd5"}));
    const bool nbo = c.m_Formats[0] == 3;
    if (nbo)
    {
        NURVO_REQUIRE_PEER_PARTS(MissingGstElement({"filesrc", "rawvideoparse", "videoconvert", "filesink"}));
    }
    if (NurvoSanitizedBuild && c.m_SanitizedClock == 0)
        GTEST_SKIP() << "a sanitized build writes and reads the large pictures too slowly";
    ASSERT_NO_FATAL_FAILURE(MakeSources(c));
    ASSERT_NO_FATAL_FAILURE(UseCard(c));
    ASSERT_EQ(NURVO_OK, m_Output.Start(true));
    ASSERT_EQ(NURVO_OK, m_Input.Start(true));
    StoppingThread writer(m_Stop, [&] { Writer(c); });

    // The input frame that received the first frame written: the output's
    // frame m arrives as input frame m + shift.
    for (int waits = 0; waits < 3000 && m_FirstWritten.load() < 0 && m_WriteFailure.load() == NURVO_OK; waits++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(m_FirstWritten.load(), 0) << "the writer wrote nothing: " << m_WriteFailure.load();
    const long long received = ReceivedAs(*m_Output.FirstOutputChannel(), *m_Input.InputChannel(), m_FirstWritten);
    ASSERT_GE(received, 0) << "the first frame written did not arrive";
    const long long shift = received - m_FirstWritten;
    const KyFractionInt& fps = m_Props.m_Fps;
    const long long period = 54000000LL * fps.m_Den / fps.m_Num;

    FbpBytes buffer(static_cast<size_t>(2 * m_Props.LineNumSymbolsVideo()) * FieldRows(1) + 64);
    std::vector<uint8_t> captured[4][2];
    int capturedSource[4] = {-1, -1, -1, -1};
    long long next = received, stamp = -1;
    int checked = 0;
    while (checked < FbpFrames && !HasFailure())
    {
        long long first = 0, last = 0;
        ASSERT_EQ(NURVO_OK, m_Input.WaitFrame(first, last));
        ASSERT_GE(next, first) << "the reader fell behind the input's ring";
        for (long long n = next; n <= last && checked < FbpFrames; n++, next = n)
        {
            SCOPED_TRACE(::testing::Message() << "input frame " << n);
            const long long m = n - shift;
            const int source = SourceOf(m), k = FormatOf(c, m);
            for (int field = 1; field <= Fields(); field++)
            {
                const FbpBytes& want = m_Fields[source][field - 1][k];
                int size = static_cast<int>(buffer.Size()), lines = -1;
                ASSERT_EQ(NURVO_OK, m_Input.ReadVideo(n, buffer.Data(), size, field, 1, FbpFormats[k], 1, lines));
                ASSERT_EQ(FieldRows(field), lines);
                ASSERT_EQ(static_cast<int>((want.Size() + 31) / 32 * 32), size);
                ASSERT_EQ(0, std::memcmp(want.Data(), buffer.Data(), want.Size()))
                    << "field " << field << " format " << FbpFormats[k] << " is not source " << source;
                captured[k][field - 1].assign(buffer.Data(), buffer.Data() + want.Size());
            }
            capturedSource[k] = source;
            KyFrameInfo info;
            ASSERT_EQ(NURVO_OK, m_Input.GetFrameInfo(n, info));
            EXPECT_EQ(0, info.m_FrameStatus);
            EXPECT_EQ(n, info.m_Frame);
            if (stamp >= 0)
            {
                EXPECT_EQ(stamp + period, info.m_Timestamp);
            }
            stamp = info.m_Timestamp;
            checked++;
        }
    }
    ASSERT_EQ(FbpFrames, checked);
    m_Stop = true;
    EXPECT_EQ(0, m_Missed.load()) << "frames the writer came too late for";
    EXPECT_EQ(NURVO_OK, m_WriteFailure.load());

    // The peers' view of the last picture of each format.
    std::vector<std::string> want[2];
    for (int form = 0; form < 2; form++)
    {
        want[form] = FrameMd5s(CommandOutput(m_Command[form] + " -f framemd5 -"));
        ASSERT_EQ(static_cast<size_t>(FbpSources), want[form].size());
    }
    for (int k : c.m_Formats)
    {
        SCOPED_TRACE(FbpFormats[k]);
        if (capturedSource[k] < 0)
            continue;
        const std::vector<uint8_t> picture = Picture(k, captured[k]);
        const std::string path = PathOf("captured.raw");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(picture.data()),
                                                    static_cast<long>(picture.size()));
        if (k == 3)
        {
            const std::string planar = PathOf("planar.raw");
            const std::string command = "gst-launch-1.0 -q filesrc location=" + path +
                                        " ! rawvideoparse format=uyvp width=" + std::to_string(m_Width) +
                                        " height=" + std::to_string(m_Height) +
                                        " framerate=25/1 ! videoconvert chroma-mode=none dither=none "
                                        "matrix-mode=none ! video/x-raw,format=I422_10LE ! filesink location=" +
                                        planar;
            ASSERT_EQ(0, std::system(command.c_str())) << command;
            const std::vector<uint8_t> read = ReadBytes(planar);
            EXPECT_TRUE(read == m_Planar[capturedSource[k]]) << "GStreamer's picture is not the source";
            std::remove(planar.c_str());
        }
        else
        {
            const char* pixFmt = k == 2 ? "uyvy422" : "yuv422p10le";
            const std::vector<std::string> got = FrameMd5s(CommandOutput(
                std::string("ffmpeg -v error -f rawvideo -pix_fmt ") + pixFmt + " -s " + m_Size + " -i " + path +
                " -f framemd5 -"));
            ASSERT_EQ(1u, got.size());
            EXPECT_EQ(want[k == 2 ? 1 : 0][static_cast<size_t>(capturedSource[k])], got[0]);
        }
        std::remove(path.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Standards, KyFrameBufferPeerTest, ::testing::ValuesIn(FbpCases),
                         [](const ::testing::TestParamInfo<FbpCase>& info) { return std::string(info.param.m_Name); });

} // namespace
