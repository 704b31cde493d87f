// FFmpeg pictures and sound through the emulated USB HD-SDI device
// /dev/usb/Valmor/Yul2. testsrc2 frames, with the timing words added here,
// go out of SDI output 2 through the ordinary output channel and are read
// back from input 1 through a frame buffer: the active video of both fields
// in every format, whole lines and the 8-bit frame. Sine audio embedded in
// 625i50 frames comes back sample for sample.
#include "Core/EmuDefaultCards.h"
#include "DefaultCards.h"
#include "EmulationFixture.h"
#include "Matrix/AncBuilder.h"
#include "Matrix/AncCache.h"
#include "Nurvo.h"
#include "PeerCheck.h"
#include "PeerProgram.h"
#include "SanitizedBuild.h"
#include "SdiTestPicture.h"
#include "Signals/EmuSdiFrame.h"
#include "Util/MxFramePropsSdi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int64_t PeerYul2Serial = 4700352000056;
constexpr int PeerSources = 4;      // testsrc2 frames, looped by the writer
// The card's frames run slower than real time so that a loaded machine
// carries every frame from the writer through the device into the slot ring
// and reads them: a frame period is some seven times the processor time the
// writer, the device and the reader spend on a frame (60 ms of 1080i50),
// and the eight frames queued at the output span 1.6 s or more. A sanitized
// (Debug) build reads too slowly for HD frames at any useful rate: it runs
// the SD standard only, with fewer frames at a slower clock still.
constexpr int PeerFrames = NurvoSanitizedBuild ? 8 : 100;

struct PeerStandard
{
    const char* m_Name;
    const char* m_IoStd;        // io-config value of the card's ports
    int m_VidStd;
    int m_Width, m_Height, m_Rate;
    const char* m_Clock;        // of the device in the loop
};

const PeerStandard PeerStandards[] = {
    {"Hd1080i50", "HDSDI 1080I50", NURVO_VIDSTD_1080I50, 1920, 1080, 25, "0.1"},
    {"Sd625i50", "SDI 625I50", NURVO_VIDSTD_625I50, 720, 576, 25, NurvoSanitizedBuild ? "0.1" : "0.25"},
    {"Hd720p50", "HDSDI 720P50", NURVO_VIDSTD_720P50, 1280, 720, 50, "0.1"},
};

// Packs symbols as 10-bit values, least significant bit first, in whole
// 32-bit words.
std::vector<uint8_t> PeerPack10(const uint16_t* symbols, size_t count)
{
    std::vector<uint8_t> out((count * 10 + 31) / 32 * 4 + 4, 0);
    for (size_t i = 0; i < count; i++)
    {
        const size_t bit = 10 * i;
        const uint32_t v = static_cast<uint32_t>(symbols[i] & 0x3FF) << (bit % 8);
        out[bit / 8] |= static_cast<uint8_t>(v);
        out[bit / 8 + 1] |= static_cast<uint8_t>(v >> 8);
        out[bit / 8 + 2] |= static_cast<uint8_t>(v >> 16);
    }
    out.resize((count * 10 + 31) / 32 * 4);
    return out;
}

uint16_t PeerUnpack10(const uint8_t* data, int64_t index)
{
    const int64_t bit = 10 * index;
    const uint8_t* at = data + bit / 8;
    return static_cast<uint16_t>(((at[0] | at[1] << 8) >> (bit % 8)) & 0x3FF);
}

// One source frame: FFmpeg's yuv422p10le picture and the SDI frame made of
// it (black blanking, timing words and line CRCs).
struct PeerSource
{
    std::vector<uint8_t> m_Planar;
    std::vector<uint16_t> m_Symbols;
    std::vector<uint8_t> m_Packed;
    // Per field the active video as ReadVideo gives it in formats 128, 64
    // and 32.
    std::vector<uint8_t> m_Field[2][3];
};

PeerSource PeerBuild(const MxFramePropsSdi& props, const std::vector<int>& rowLines, int width,
                     const uint8_t* planar)
{
    const int height = static_cast<int>(rowLines.size());
    PeerSource source;
    source.m_Planar.assign(planar, planar + static_cast<size_t>(width) * height * 4);
    EmuSdiFrame frame(props);
    SdiPictureFrame(frame, rowLines, width, planar);
    source.m_Symbols.assign(frame.Line(1), frame.Line(1) + props.FrameNumSymbols());
    source.m_Packed = PeerPack10(source.m_Symbols.data(), source.m_Symbols.size());
    const int ls = props.LineNumSymbols(), a = props.LineNumSymbolsVideo();
    for (int field = 1; field <= (props.IsInterlaced() ? 2 : 1); field++)
    {
        const int first = props.FieldVideoStartLine(field), lines = props.FieldVideoEndLine(field) - first + 1;
        std::vector<uint16_t> active;
        for (int i = 0; i < lines; i++)
        {
            const uint16_t* line = &source.m_Symbols[static_cast<size_t>(first + i - 1) * ls + (ls - a)];
            active.insert(active.end(), line, line + a);
        }
        std::vector<uint8_t>* out = source.m_Field[field - 1];
        out[0].resize(2 * active.size());
        std::memcpy(out[0].data(), active.data(), out[0].size());
        out[1] = PeerPack10(active.data(), active.size());
        for (uint16_t symbol : active)
            out[2].push_back(static_cast<uint8_t>(symbol >> 2));
    }
    return source;
}

// A 32-byte aligned buffer.
struct PeerBuffer
{
    explicit PeerBuffer(size_t size) : m_Bytes(size + 32), m_Size(size) {}
    uint8_t* Data()
    {
        const uintptr_t at = reinterpret_cast<uintptr_t>(m_Bytes.data());
        return m_Bytes.data() + ((32 - at % 32) % 32);
    }
    int Size() const { return static_cast<int>(m_Size); }
    std::vector<uint8_t> m_Bytes;
    size_t m_Size;
};

void PrintTo(const PeerStandard& standard, std::ostream* out)
{
    *out << standard.m_Name;
}

class HdChannelUsbPeerTest : public EmulationFixture
{
protected:
    void TearDown() override
    {
        StopWriter();
        m_Buffer.Detach();
        m_Output.Detach(0);
        m_Device.Detach();
        EmulationFixture::TearDown();
    }

    // The device with both ports in the standard; more keys of its input
    // and the frames of its file.
    void UseDevice(const PeerStandard& standard, const std::string& keys, const std::string& input = "")
    {
        std::string card = EmuDefaultYulHdCard();
        for (int port = 0; port < 2; port++)
            ASSERT_TRUE(ReplaceFirst(card, "io-config = IOSTD HDSDI 1080I50",
                                     std::string("io-config = IOSTD ") + standard.m_IoStd));
        card += "sdi-input-std = " + std::to_string(standard.m_VidStd) + "\n" + keys;
        WriteCards(card);
        if (!input.empty())
            std::ofstream(PathOf("input.raw"), std::ios::binary).write(input.data(), static_cast<long>(input.size()));
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(PeerYul2Serial));
    }

    // The source frames from FFmpeg's testsrc2.
    void MakeSources(const PeerStandard& standard)
    {
        KyVideoStandard vs;
        vs.m_VidStd = standard.m_VidStd;
        m_Props = MxFramePropsSdi(vs);
        const std::vector<int> rowLines = SdiPictureRowLines(m_Props);
        ASSERT_EQ(standard.m_Height, static_cast<int>(rowLines.size()));
        ASSERT_EQ(2 * standard.m_Width, m_Props.LineNumSymbolsVideo());
        const std::string size = std::to_string(standard.m_Width) + "x" + std::to_string(standard.m_Height);
        m_SourceCommand = "ffmpeg -v error -f lavfi -i testsrc2=size=" + size + ":rate=" +
                          std::to_string(standard.m_Rate) + " -frames:v " + std::to_string(PeerSources) +
                          " -pix_fmt yuv422p10le";
        const std::vector<uint8_t> planar = CommandOutput(m_SourceCommand + " -f rawvideo -");
        const size_t frameBytes = static_cast<size_t>(standard.m_Width) * standard.m_Height * 4;
        ASSERT_EQ(frameBytes * PeerSources, planar.size()) << "ffmpeg gave no testsrc2 pictures";
        m_Sources.clear();
        for (int i = 0; i < PeerSources; i++)
            m_Sources.push_back(PeerBuild(m_Props, rowLines, standard.m_Width, planar.data() + i * frameBytes));
        m_Width = standard.m_Width;
        m_RowLines = rowLines;
    }

    // Output 2 sends the sources in turn, looped, until stopped.
    void StartWriter()
    {
        ASSERT_EQ(NURVO_OK, m_Output.AttachToPort(&m_Device, 2));
        // Whole frames of 10-bit symbols; the channel's SDI transmit modes
        // are those of SD (an HD port sends what it is given).
        if (m_Props.IsSd())
        {
            ASSERT_EQ(NURVO_OK, m_Output.SetTxMode(0x5100, 0));
        }
        ASSERT_EQ(NURVO_OK, m_Output.SetTxControl(TxHold));
        for (int i = 0; i < 4; i++)
            ASSERT_EQ(NURVO_OK, WriteSource(i));
        ASSERT_EQ(NURVO_OK, m_Output.SetTxControl(TxSend));
        m_Writer = std::thread([this]() {
            for (int i = 4; !m_StopWriter.load(); i++)
            {
                if (WriteSource(i % PeerSources) != NURVO_OK)
                {
                    m_WriteFailed = true;
                    return;
                }
                m_Written++;
            }
        });
    }

    NURVO_RESULT WriteSource(int index)
    {
        std::vector<uint8_t>& packed = m_Sources[static_cast<size_t>(index)].m_Packed;
        return m_Output.Write(reinterpret_cast<char*>(packed.data()), static_cast<int>(packed.size()));
    }

    void StopWriter()
    {
        m_StopWriter = true;
        if (m_Writer.joinable())
            m_Writer.join();
    }

    // Waits until the frame counter passes the frame; the last frame
    // received.
    long long WaitPast(long long frame)
    {
        long long counter = -1, first = -1, last = -1;
        if (m_Buffer.GetCurFrame(counter) == NURVO_OK && counter - 1 >= frame)
            return counter - 1;
        for (int tries = 0; tries < 600 && last < frame; tries++)
            m_Buffer.WaitFrame(first, last);
        return last;
    }

    // The source of a whole-frame read of 16-bit symbols; -1 for none.
    int SourceOfLines(const uint8_t* data)
    {
        for (int i = 0; i < PeerSources; i++)
        {
            const std::vector<uint16_t>& s = m_Sources[static_cast<size_t>(i)].m_Symbols;
            if (std::memcmp(data, s.data(), 2 * s.size()) == 0)
                return i;
        }
        return -1;
    }

    // The frame's picture in FFmpeg's yuv422p10le layout from the 16-bit
    // reads of both fields.
    std::vector<uint8_t> Planar(const std::vector<std::vector<uint8_t>>& fields)
    {
        const int height = static_cast<int>(m_RowLines.size()), a = m_Props.LineNumSymbolsVideo();
        const size_t ySize = static_cast<size_t>(m_Width) * height, cSize = ySize / 2;
        std::vector<uint8_t> out(4 * ySize);
        auto put = [&](size_t index, const uint8_t* from) {
            out[2 * index] = from[0];
            out[2 * index + 1] = from[1];
        };
        const bool interlaced = m_Props.IsInterlaced();
        for (int r = 0; r < height; r++)
        {
            const std::vector<uint8_t>& field = fields[interlaced ? static_cast<size_t>(r % 2) : 0];
            const uint8_t* line = field.data() + static_cast<size_t>(interlaced ? r / 2 : r) * a * 2;
            for (int p = 0; p < m_Width / 2; p++)
            {
                const size_t c = static_cast<size_t>(r) * (m_Width / 2) + p;
                const size_t y = static_cast<size_t>(r) * m_Width + 2 * p;
                put(ySize + c, line + 8 * p);
                put(y, line + 8 * p + 2);
                put(ySize + cSize + c, line + 8 * p + 4);
                put(y + 1, line + 8 * p + 6);
            }
        }
        return out;
    }

    KyDevice m_Device;
    KyOutpChannel m_Output;
    KyFrameBuffer m_Buffer;
    MxFramePropsSdi m_Props;
    std::vector<PeerSource> m_Sources;
    std::vector<int> m_RowLines;
    int m_Width = 0;
    std::string m_SourceCommand;
    std::thread m_Writer;
    std::atomic<bool> m_StopWriter{false};
    std::atomic<bool> m_WriteFailed{false};
    std::atomic<int> m_Written{0};
};

class HdChannelUsbPeerLoop : public HdChannelUsbPeerTest, public ::testing::WithParamInterface<PeerStandard>
{
};

// testsrc2 through output 2 and input 1: in mode 3 a hundred frames in a row
// give the source picture in formats 128, 64 and 32 (FFmpeg's framemd5 of the
// picture read equals that of the source) without stream errors; in mode 2
// whole lines come back symbol for symbol, also from an odd line; in mode 15
// the 8-bit frame is the upper 8 bits of the written one.
TEST_P(HdChannelUsbPeerLoop, TestPicturesComeBackInEveryForm)
{
    NURVO_REQUIRE_PEER_PARTS(MissingFfmpegPart({"filter=testsrc2", "muxer=framemd5"}));
    const PeerStandard& standard = GetParam();
    if (NurvoSanitizedBuild && standard.m_VidStd != NURVO_VIDSTD_625I50)
        GTEST_SKIP() << "HD frames are read too slowly at frame rate in a sanitized build";
    ASSERT_NO_FATAL_FAILURE(MakeSources(standard));
    for (int i = 1; i < PeerSources; i++)
        ASSERT_TRUE(m_Sources[0].m_Symbols != m_Sources[static_cast<size_t>(i)].m_Symbols) << "testsrc2 frame " << i;
    ASSERT_NO_FATAL_FAILURE(UseDevice(standard, std::string("video-clock = ") + standard.m_Clock + "\n"));
    ASSERT_EQ(NURVO_OK, m_Buffer.AttachToInput(&m_Device, 1));
    long long modeFrame = 0;
    ASSERT_EQ(NURVO_OK, m_Buffer.SetRxMode(0x10003, modeFrame));
    ASSERT_EQ(NURVO_OK, m_Buffer.Start(true));
    ASSERT_NO_FATAL_FAILURE(StartWriter());

    const int fields = m_Props.IsInterlaced() ? 2 : 1;
    int fieldLines[2] = {};
    for (int f = 0; f < fields; f++)
        fieldLines[f] = m_Props.FieldVideoEndLine(f + 1) - m_Props.FieldVideoStartLine(f + 1) + 1;
    PeerBuffer buffer(static_cast<size_t>(2 * m_Props.FrameNumSymbols()));
    // The output's queue fills first (its frames before are black or come
    // with gaps while the writer starts up).
    for (int waits = 0; waits < 3000 && m_Written.load() < 12 && !m_WriteFailed.load(); waits++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(m_Written.load(), 12) << "the output took no frames";
    // From the first source frame on, frame n is the source n frames after
    // it. Every frame read is checked in every format; a machine too busy to
    // read at the card's rate skips to the newest frame, and a frame whose
    // slot was refilled while it was read is left out.
    const long long start = WaitPast(0) + 1;
    long long first = -1;
    int firstSource = -1, checked = 0;
    std::vector<uint8_t> reads[2][3];
    std::vector<std::vector<uint8_t>> wide[2];   // the last two frames checked
    int wideSources[2] = {-1, -1};
    const int formats[3] = {128, 64, 32};
    for (long long frame = start; !HasFailure() && (first < 0 ? frame < start + 200 : frame < first + PeerFrames);)
    {
        SCOPED_TRACE(::testing::Message() << "frame " << frame);
        const long long last = WaitPast(frame);
        ASSERT_GE(last, frame) << "no frame came";
        if (frame < last - 5)
            frame = last;
        KyFrameInfo info;
        ASSERT_EQ(NURVO_OK, m_Buffer.GetFrameInfo(frame, info));
        ASSERT_EQ(0, info.m_FrameStatus);
        ASSERT_EQ(0x10003, info.m_RxMode);
        bool whole = true;
        for (int f = 0; f < fields && whole; f++)
            for (int k = 0; k < 3 && whole; k++)
            {
                int size = buffer.Size(), count = fieldLines[f];
                const NURVO_RESULT result =
                    m_Buffer.ReadVideo(frame, buffer.Data(), size, f + 1, 1, formats[k], 1, count);
                whole = result != NURVO_E_INVALID_FRAME;
                ASSERT_TRUE(!whole || result == NURVO_OK) << result;
                ASSERT_TRUE(!whole || count == fieldLines[f]) << count;
                const size_t bytes = m_Sources[0].m_Field[f][k].size();
                reads[f][k].assign(buffer.Data(), buffer.Data() + bytes);
            }
        long long counter = -1;
        ASSERT_EQ(NURVO_OK, m_Buffer.GetCurFrame(counter));
        if (!whole || counter > frame + 7)
        {
            frame++;
            continue;
        }
        int source = -1;
        for (int i = 0; i < PeerSources && source < 0; i++)
            source = reads[0][0] == m_Sources[static_cast<size_t>(i)].m_Field[0][0] ? i : -1;
        if (first < 0)
        {
            if (source >= 0)
            {
                first = frame;
                firstSource = source;
            }
            frame++;
            if (source < 0)
                continue;
        }
        else
            frame++;
        const int due = static_cast<int>((firstSource + (frame - 1 - first)) % PeerSources);
        ASSERT_EQ(due, source) << "a frame other than the one written";
        for (int f = 0; f < fields; f++)
            for (int k = 0; k < 3; k++)
                ASSERT_TRUE(reads[f][k] == m_Sources[static_cast<size_t>(due)].m_Field[f][k])
                    << "field " << f + 1 << " format " << formats[k];
        wide[0] = std::move(wide[1]);
        wideSources[0] = wideSources[1];
        wide[1] = {reads[0][0], reads[1][0]};
        wideSources[1] = due;
        checked++;
    }
    ASSERT_GE(first, 0) << "no frame of the output came";
    EXPECT_GE(checked, PeerFrames / 4) << "too few frames read";
    ASSERT_GE(checked, 2);
    std::string received;    // the last two pictures checked, for FFmpeg's framemd5
    std::vector<int> receivedSources;
    for (int i = 0; i < 2; i++)
    {
        const std::vector<uint8_t> picture = Planar(wide[i]);
        received.append(picture.begin(), picture.end());
        receivedSources.push_back(wideSources[i]);
    }
    ASSERT_FALSE(m_WriteFailed.load());
    KyStatistic stats[2] = {KyStatistic(276), KyStatistic(277)};
    ASSERT_EQ(NURVO_OK, m_Buffer.GetStatistics(2, stats));
    EXPECT_EQ(0, stats[0].m_ValueInt);
    EXPECT_EQ(0, stats[1].m_ValueInt);

    // The last pictures read are FFmpeg's, byte for byte and by FFmpeg's
    // own frame hashes.
    ASSERT_EQ(2u, receivedSources.size());
    for (size_t i = 0; i < receivedSources.size(); i++)
    {
        const std::vector<uint8_t>& planar = m_Sources[static_cast<size_t>(receivedSources[i])].m_Planar;
        EXPECT_EQ(0, std::memcmp(planar.data(), received.data() + i * planar.size(), planar.size())) << i;
    }
    {
        std::ofstream(PathOf("received.yuv"), std::ios::binary).write(received.data(), static_cast<long>(received.size()));
        const std::string size = std::to_string(m_Width) + "x" + std::to_string(m_RowLines.size());
        const std::vector<std::string> got = FrameMd5s(CommandOutput(
            "ffmpeg -v error -f rawvideo -pix_fmt yuv422p10le -s " + size + " -i " + PathOf("received.yuv") +
            " -f framemd5 -"));
        const std::vector<std::string> want = FrameMd5s(CommandOutput(m_SourceCommand + " -f framemd5 -"));
        ASSERT_EQ(receivedSources.size(), got.size());
        ASSERT_EQ(static_cast<size_t>(PeerSources), want.size());
        for (size_t i = 0; i < got.size(); i++)
            EXPECT_EQ(want[static_cast<size_t>(receivedSources[i])], got[i]) << i;
        std::remove(PathOf("received.yuv").c_str());
    }

    // Mode 2: whole frames and a range of lines from line 2, symbol for
    // symbol (720p lines start inside a 32-bit word).
    const int lines = m_Props.NumLines(), ls = m_Props.LineNumSymbols();
    ASSERT_EQ(NURVO_OK, m_Buffer.SetRxMode(0x10002, modeFrame));
    ASSERT_GE(WaitPast(modeFrame), modeFrame);
    KyFrameInfo info;
    ASSERT_EQ(NURVO_OK, m_Buffer.GetFrameInfo(modeFrame, info));
    EXPECT_EQ(0x10002, info.m_RxMode);
    int size = buffer.Size(), count = lines;
    ASSERT_EQ(NURVO_OK, m_Buffer.ReadSdiLines(modeFrame, buffer.Data(), size, 128, 1, count));
    ASSERT_EQ(lines, count);
    const int source = SourceOfLines(buffer.Data());
    ASSERT_GE(source, 0) << "the whole frame is none of the written ones";
    const std::vector<uint16_t>& symbols = m_Sources[static_cast<size_t>(source)].m_Symbols;
    size = buffer.Size();
    count = lines;
    ASSERT_EQ(NURVO_OK, m_Buffer.ReadSdiLines(modeFrame, buffer.Data(), size, 64, 1, count));
    const std::vector<uint8_t>& packed = m_Sources[static_cast<size_t>(source)].m_Packed;
    EXPECT_EQ(0, std::memcmp(packed.data(), buffer.Data(), packed.size()));
    for (int format : {128, 64})
    {
        size = buffer.Size();
        count = 3;
        ASSERT_EQ(NURVO_OK, m_Buffer.ReadSdiLines(modeFrame, buffer.Data(), size, format, 2, count));
        ASSERT_EQ(3, count);
        for (int s = 0; s < 3 * ls; s++)
        {
            const uint16_t got = format == 128 ? static_cast<uint16_t>(buffer.Data()[2 * s] | buffer.Data()[2 * s + 1] << 8)
                                               : PeerUnpack10(buffer.Data(), s);
            ASSERT_EQ(symbols[static_cast<size_t>(ls + s)], got) << "format " << format << " symbol " << s;
        }
    }

    // Mode 15: the 8-bit frame.
    ASSERT_EQ(NURVO_OK, m_Buffer.SetRxMode(0x1000F, modeFrame));
    ASSERT_GE(WaitPast(modeFrame), modeFrame);
    size = buffer.Size();
    count = lines;
    ASSERT_EQ(NURVO_OK, m_Buffer.ReadSdiLines(modeFrame, buffer.Data(), size, 32, 1, count));
    ASSERT_EQ(lines, count);
    bool any = false;
    for (const PeerSource& s : m_Sources)
    {
        bool same = true;
        for (size_t i = 0; i < s.m_Symbols.size() && same; i++)
            same = buffer.Data()[i] == (s.m_Symbols[i] >> 2);
        any = any || same;
    }
    EXPECT_TRUE(any) << "the 8-bit frame is none of the written ones";
    StopWriter();
    ASSERT_FALSE(m_WriteFailed.load());
    ASSERT_EQ(NURVO_OK, m_Buffer.Start(false));
}

INSTANTIATE_TEST_SUITE_P(Standards, HdChannelUsbPeerLoop, ::testing::ValuesIn(PeerStandards),
                         [](const ::testing::TestParamInfo<PeerStandard>& info) { return std::string(info.param.m_Name); });

// 625i50 frames with FFmpeg's sine (440 Hz left, 1 kHz right) embedded in
// audio group 1, 1,920 samples a frame, played from the input's file: the
// frame buffer gives back each frame's samples bit for bit.
TEST_F(HdChannelUsbPeerTest, EmbeddedSineComesBackBitForBit)
{
    NURVO_REQUIRE_PEER_PARTS(MissingFfmpegPart({"filter=sine", "filter=amerge"}));
    constexpr int Frames = 4, Samples = 1920;
    const std::vector<uint8_t> pcm = CommandOutput(
        "ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=48000 -f lavfi -i "
        "sine=frequency=1000:sample_rate=48000 -filter_complex amerge=inputs=2 -t 0.2 -f s16le -");
    ASSERT_GE(pcm.size(), static_cast<size_t>(Frames * Samples * 4)) << "ffmpeg gave no sine";
    KyVideoStandard vs;
    vs.m_VidStd = NURVO_VIDSTD_625I50;
    const MxFramePropsSdi props(vs);
    const int ls = props.LineNumSymbols(), hanc = props.LineNumSymbolsHanc(true);

    // The frames: black, the audio packets of the builder in the HANC.
    SdAncBuilder builder(props, 2);
    ASSERT_EQ(NURVO_OK, builder.Init(0x80));
    std::string file;
    for (int f = 0; f < Frames; f++)
    {
        AncCachePcie cache(props);
        cache.SetFrame(f);
        ASSERT_EQ(NURVO_OK, cache.AddAudio(AncCode::GROUP1, 0x3, pcm.data() + static_cast<size_t>(f) * Samples * 4,
                                           Samples, 0));
        ASSERT_EQ(NURVO_OK, builder.Build(cache, false, 0, KyVideoStandard(), 0));
        uint16_t* built = nullptr;
        int builtSize = 0;
        ASSERT_EQ(NURVO_OK, builder.GetBuf(built, builtSize, 32));
        ASSERT_GE(builtSize / 2, props.NumLines() * hanc);
        EmuSdiFrame frame(props);
        frame.MakeBlack();
        for (int line = 1; line <= props.NumLines(); line++)
            std::memcpy(frame.Line(line) + frame.HancStart(),
                        built + static_cast<size_t>(line - 1) * hanc + frame.HancStart(),
                        2 * static_cast<size_t>(props.m_NumSymbolsHanc));
        frame.FixTimingAndChecksums();
        file.append(reinterpret_cast<const char*>(frame.Line(1)), 2 * static_cast<size_t>(ls) * props.NumLines());
    }
    ASSERT_NO_FATAL_FAILURE(UseDevice(PeerStandards[1], "video-clock = 0.25\nsdi-input = input.raw\n", file));
    ASSERT_EQ(NURVO_OK, m_Buffer.AttachToInput(&m_Device, 1));
    ASSERT_EQ(NURVO_OK, m_Buffer.Start(true));
    const long long last = WaitPast(Frames + 1);
    ASSERT_GE(last, Frames + 1);
    std::vector<int> seen;
    for (long long frame = last - Frames + 1; frame <= last; frame++)
    {
        SCOPED_TRACE(frame);
        std::vector<uint8_t> audio(static_cast<size_t>(Samples) * 4 + 64);
        int size = static_cast<int>(audio.size()), mask = 3;
        ASSERT_EQ(NURVO_OK, m_Buffer.AncGetAudio(frame, audio.data(), size, 0, mask, AncCode::GROUP1));
        EXPECT_EQ(3, mask);
        ASSERT_EQ(Samples * 4, size);
        int match = -1;
        for (int f = 0; f < Frames; f++)
            if (std::memcmp(audio.data(), pcm.data() + static_cast<size_t>(f) * Samples * 4, size_t(size)) == 0)
                match = f;
        EXPECT_GE(match, 0) << "the samples are none of the embedded ones";
        seen.push_back(match);
    }
    // The file's frames in turn.
    for (size_t i = 1; i < seen.size(); i++)
        EXPECT_EQ((seen[i - 1] + 1) % Frames, seen[i]);
    ASSERT_EQ(NURVO_OK, m_Buffer.Start(false));
}

} // namespace
