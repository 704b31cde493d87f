// Loops through the emulated /dev/KyPcie4: an output row of a memoryless
// process sends what its callback writes (picture, audio, packets), output
// 5 feeds input 1 (6 -> 2, ...), and an input row of the same process takes
// it back.
#include "MatrixMemoryless/MxPostProcessMemless.h"

#include "MxMemlessRowRig.h"
#include "MatrixMemoryless/MxFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define NURVO_LOOP_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NURVO_LOOP_SANITIZED 1
#endif
#endif

namespace {

// The frames a loop of HD waits for at the input, and the fewest of them
// that must come back whole in a row (the first are the warm-up's); the
// sanitized build runs its card eight times slower and waits for fewer.
#ifdef NURVO_LOOP_SANITIZED
constexpr size_t HdLoopFrames = 30;
constexpr size_t HdLoopRun = 5;
#else
constexpr size_t HdLoopFrames = 40;
constexpr size_t HdLoopRun = 20;
#endif

// Samples of a channel in a frame of 50 Hz at 48 kHz.
constexpr int SamplesPerFrame = 960;

// The sample i of channel ch of frame n: a 1 kHz sine at 48 kHz, each
// channel at its own level, in the 24 upper bits.
int32_t LoopSample(int64_t n, int ch, int i)
{
    const double t = static_cast<double>(n * SamplesPerFrame + i) / 48000.0;
    const double level = 0x3FFFFF * (1.0 - ch / 32.0);
    return static_cast<int32_t>(std::lround(std::sin(2 * 3.14159265358979 * 1000 * t) * level)) * 256;
}

// What the output rows' callback writes: into each output row, frame n
// carries picture n of the looped pictures, 960 samples per channel, and
// two packets of DID 0x50 on line 12 with n (and one in the HANC of line
// 20).
struct LoopSource
{
    std::vector<int> m_OutRows;
    std::vector<std::vector<uint8_t>> m_Pictures;   // V210 frames
    size_t m_LineBytes = 0;
    int m_Lines = 0;
    bool m_Audio = true;

    static void Fill(KyMxData* data, void* context)
    {
        const LoopSource& source = *static_cast<LoopSource*>(context);
        for (int r : source.m_OutRows)
            if (static_cast<size_t>(r) < data->m_Rows.size() && data->m_Rows[r].m_CurFrame != nullptr)
                source.FillFrame(*static_cast<MxFrame*>(data->m_Rows[r].m_CurFrame));
    }

    void FillFrame(MxFrame& frame) const
    {
        const int64_t n = frame.m_FrameNo;
        const std::vector<uint8_t>& picture = m_Pictures[static_cast<size_t>(n) % m_Pictures.size()];
        MxEncData* enc = frame.Enc();
        KyMxVideoLine line;
        for (int l = 0; enc != nullptr && l < m_Lines && enc->GetVideoLine(0, l, line) == NURVO_OK; l++)
            std::memcpy(line.m_Planes[0].m_pData, picture.data() + m_LineBytes * static_cast<size_t>(l), m_LineBytes);
        frame.m_VideoValid = true;
        if (m_Audio)
        {
            for (size_t ch = 0; ch < frame.m_Audio.m_Channels.size(); ch++)
            {
                KyMxAudioChannel& c = frame.m_Audio.m_Channels[ch];
                const int count = std::min(SamplesPerFrame, c.m_MaxNumSamples);
                for (int i = 0; i < count; i++)
                    c.m_pSamples[i] = LoopSample(n, static_cast<int>(ch), i);
                c.m_NumSamples = count;
                c.m_Valid = true;
            }
            for (size_t s = 0; s < 8 && s < frame.m_Audio.m_Services.size(); s++)
            {
                KyMxAudioService& service = frame.m_Audio.m_Services[s];
                service.m_Valid = true;
                service.m_Channels = {static_cast<int>(2 * s), static_cast<int>(2 * s + 1)};
            }
            // PCM of 24 bits at 48 kHz.
            frame.m_Audio.InitChannelStatus();
            for (size_t ch = 0; ch < frame.m_Audio.m_Channels.size(); ch++)
                frame.m_Audio.m_Channels[ch].m_Status.SetPcmNumBits(24, 0);
            frame.m_AudioValid = true;
        }
        uint16_t index[2] = {static_cast<uint16_t>(n & 0xFF), static_cast<uint16_t>((n >> 8) & 0xFF)};
        uint16_t hanc[4] = {0x11, 0x22, 0x33, 0x44};
        KyMxAncPacket p;
        p.m_Did = 0x50;
        p.m_SdidOrDbn = 0x01;
        p.m_Dc = 2;
        p.m_pUdw = index;
        p.m_Line = 12;
        frame.AncAddPacket(p, 4, 1, 0);
        frame.AncAddPacket(p, 4, 1, 0);
        KyMxAncPacket h;
        h.m_Did = 0x52;
        h.m_SdidOrDbn = 0x03;
        h.m_Dc = 4;
        h.m_pUdw = hanc;
        h.m_Line = 20;
        frame.AncAddPacket(h, 2, 2, 0);
        frame.m_AuxDataValid = true;
    }
};

// The recording process that also counts the frames its output stages
// completed and the callback cycles that ended, which the profiling report
// counts too.
class LoopProcess : public MemlessRecordingProcess
{
public:
    explicit LoopProcess(int numRows) : MemlessRecordingProcess(numRows), m_OutputDone(static_cast<size_t>(numRows)) {}

    void EvPostProcDone(int row, MxFrame* frame) override
    {
        if (row >= 0 && static_cast<size_t>(row) < m_OutputDone.size())
            m_OutputDone[static_cast<size_t>(row)]++;
        MemlessRecordingProcess::EvPostProcDone(row, frame);
    }
    long long OutputDone(int row) const { return m_OutputDone[static_cast<size_t>(row)].load(); }
    long long CallbacksDone() const { return m_CallbacksDone.load(); }

protected:
    void OnCbDone(int phase) override
    {
        if (phase == 0)
            m_CallbacksDone++;
        MemlessRecordingProcess::OnCbDone(phase);
    }

private:
    std::vector<std::atomic<long long>> m_OutputDone;
    std::atomic<long long> m_CallbacksDone{0};
};

// The #frames fields of a report's entry (its label and name): the warm-up
// line's, then the steady line's when there is one.
std::vector<std::string> ReportFrameSpans(const std::string& report, const std::string& label,
                                          const std::string& name)
{
    std::vector<std::string> lines;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    const auto words = [](const std::string& line) {
        std::istringstream w(line);
        std::vector<std::string> out;
        for (std::string word; w >> word;)
            out.push_back(word);
        return out;
    };
    std::vector<std::string> spans;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        const std::vector<std::string> w = words(lines[i]);
        if (w.size() < 4 || w[0] != label || w[1] != name)
            continue;
        spans.push_back(w[w.size() - 2]);
        // The steady line leaves the row and phase fields empty.
        if (i + 1 < lines.size() && lines[i + 1].size() > 15 && lines[i + 1].compare(0, 15, std::string(15, ' ')) == 0)
        {
            const std::vector<std::string> next = words(lines[i + 1]);
            if (next.size() >= 2)
                spans.push_back(next[next.size() - 2]);
        }
    }
    return spans;
}

// What the report counts for a profile of n samples: the first 100 are the
// warm-up's, the rest the steady line's.
std::vector<std::string> FrameSpans(long long n)
{
    if (n <= 100)
        return {"1.." + std::to_string(n)};
    return {"1..100", "101.." + std::to_string(n)};
}

// An output row of V210 video, 16 channels of audio and ANC packets; the
// input row of the same.
KyMxRowConfig LoopRow(bool output, bool audio)
{
    KyMxRowConfig c;
    c.m_Enable = true;
    c.m_VideoEnable = true;
    c.m_Video.m_PixelFormat = KY_PXFMT_V210;
    c.m_AudioEnable = audio;
    c.m_AudioDefault.m_Enable = audio;
    c.m_AuxDataEnable = true;
    c.m_AuxData.m_Sdi.m_AncPackets.m_Enable = true;
    if (output)
    {
        c.m_AudioDefault.m_OutputMode = KY_MXOUTMODE_ENCODE;
        c.m_AuxData.m_Sdi.m_AncPackets.m_OutputMode = KY_MXOUTMODE_ENCODE;
    }
    return c;
}


class MxMemlessLoopTest : public MemlessInputFixture
{
protected:
    void TearDown() override
    {
        if (m_Process)
        {
            m_Process->Stop();
            m_Process->Reset();
        }
        m_Process.reset();
        MemlessInputFixture::TearDown();
    }

    MxPortImpl PortOf(const std::vector<int>& ports, int code, int linkStd)
    {
        KyMxPort port(&m_Device, ports[0]);
        for (size_t i = 1; i < ports.size(); ++i)
            EXPECT_EQ(NURVO_OK, port.AddPhysicalPort(&m_Device, ports[i], 0, 0));
        EXPECT_EQ(NURVO_OK, port.SetVideoStandard(KyVideoStandard{code, 0}, linkStd));
        return *port.m_pImpl;
    }
    // The pictures of a standard, as V210 frames, for the source and the
    // input rows' checks.
    void MakePictures(int code, int linkStd = -1, int count = 8)
    {
        const MxVidStdPropsSdi props = MemlessProps(code, linkStd);
        m_Source.m_Pictures.clear();
        for (const Yuv422p10Picture& p : Pictures(props, count))
            m_Source.m_Pictures.push_back(MemlessV210(p));
        int width = 0;
        MemlessPictureSize(props, width, m_Source.m_Lines);
        m_Source.m_LineBytes = m_Source.m_Pictures[0].size() / static_cast<size_t>(m_Source.m_Lines);
    }
    // The check of an input row: the picture of the frame index.
    MemlessCheck PictureCheck()
    {
        const LoopSource* source = &m_Source;
        return [source](KyMxFrame& frame, int index) {
            if (index < 0)
                return false;
            const KyMxVideoBuf& video = frame.m_Video[0];
            if (video.m_PixelFormat != KY_PXFMT_V210 || video.m_Height != source->m_Lines)
                return false;
            const std::vector<uint8_t>& want =
                source->m_Pictures[static_cast<size_t>(index) % source->m_Pictures.size()];
            for (int y = 0; y < video.m_Height; ++y)
                if (std::memcmp(MemlessLine(video, 0, y), want.data() + source->m_LineBytes * static_cast<size_t>(y),
                                source->m_LineBytes) != 0)
                    return false;
            return true;
        };
    }
    // The same, and the audio of the frame: the channels' samples as
    // written, with the channel status of 48 kHz 24-bit PCM, in services of
    // two channels.
    MemlessCheck PictureAndAudioCheck(int numChannels)
    {
        MemlessCheck picture = PictureCheck();
        return [picture, numChannels](KyMxFrame& frame, int index) {
            if (!picture(frame, index) || !frame.m_AudioValid ||
                frame.m_Audio.m_Channels.size() < static_cast<size_t>(numChannels))
                return false;
            int services = 0;
            for (const KyMxAudioService& service : frame.m_Audio.m_Services)
                if (service.m_Valid && service.m_Channels.size() == 2 && !service.m_NonPcm)
                    ++services;
            if (services != numChannels / 2)
                return false;
            for (int ch = 0; ch < numChannels; ++ch)
            {
                const KyMxAudioChannel& c = frame.m_Audio.m_Channels[static_cast<size_t>(ch)];
                if (!c.m_Valid || c.m_NumSamples != SamplesPerFrame)
                    return false;
                bool pcm = false;
                int rate = 0, bits = 0, aux = 0;
                if (c.m_Status.GetPcmAudio(pcm) != NURVO_OK || !pcm || c.m_Status.GetSampleRate(rate) != NURVO_OK ||
                    rate != 48000 || c.m_Status.GetPcmNumBits(bits, aux) != NURVO_OK || bits != 24 || aux != 0)
                    return false;
                for (int i = 0; i < SamplesPerFrame; ++i)
                    if (c.m_pSamples[i] != LoopSample(index, ch, i))
                        return false;
            }
            return true;
        };
    }
    LoopProcess& Process(int rows)
    {
        m_Process.reset(new LoopProcess(rows));
        EXPECT_EQ(NURVO_OK, m_Process->AddMatrixCbFunc(LoopSource::Fill, &m_Source));
        return *m_Process;
    }
    void OutputRow(int row, const std::vector<int>& ports, int code, int linkStd, const KyMxRowConfig& config)
    {
        ASSERT_EQ(NURVO_OK, m_Process->AttachRowToOutput(row, PortOf(ports, code, linkStd), 0));
        ASSERT_EQ(NURVO_OK, m_Process->SetRowConfig(row, config));
        m_Source.m_OutRows.push_back(row);
    }
    void InputRow(int row, const std::vector<int>& ports, int code, int linkStd, const KyMxRowConfig& config,
                  MemlessCheck check)
    {
        ASSERT_EQ(NURVO_OK, m_Process->AttachRowToInput(row, PortOf(ports, code, linkStd)));
        ASSERT_EQ(NURVO_OK, m_Process->SetRowConfig(row, config));
        m_Process->SetCheck(row, std::move(check));
    }
    // The longest run of frames of the row that came back whole in order
    // (good picture, consecutive indices and frame numbers).
    static size_t LongestRun(const std::vector<MemlessSeen>& frames, size_t& first)
    {
        size_t best = 0, run = 0;
        for (size_t i = 0; i < frames.size(); ++i)
        {
            const MemlessSeen& f = frames[i];
            const bool good = f.m_Status == KY_FRMSTATUS_OK && f.m_PictureOk;
            const bool follows = i > 0 && run > 0 && frames[i - 1].m_Index + 1 == f.m_Index &&
                                 frames[i - 1].m_FrameNo + 1 == f.m_FrameNo;
            run = good ? (follows ? run + 1 : 1) : 0;
            if (run > best)
            {
                best = run;
                first = i + 1 - run;
            }
        }
        return best;
    }
    // The frames as letters, for the messages: '.' whole, 'p' another
    // picture, 's' a status other than OK.
    static std::string Pattern(const std::vector<MemlessSeen>& frames)
    {
        std::string out;
        for (const MemlessSeen& f : frames)
            out += f.m_Status != KY_FRMSTATUS_OK ? 's' : f.m_PictureOk ? '.' : 'p';
        return out;
    }
    // The packets as written: two of DID 0x50 on line 12 and one of 0x52.
    static void ExpectPackets(const MemlessSeen& f)
    {
        SCOPED_TRACE("index " + std::to_string(f.m_Index));
        int vanc = 0, hanc = 0;
        for (const SdiAncPacket& p : f.m_Packets)
        {
            if (p.m_Did == 0x50 && p.m_Sdid == 0x01 && p.m_Line == 12 && p.m_Words.size() == 2)
                ++vanc;
            if (p.m_Did == 0x52 && p.m_Sdid == 0x03 && p.m_Words.size() == 4 &&
                (p.m_Words[0] & 0xFF) == 0x11 && (p.m_Words[3] & 0xFF) == 0x44)
                ++hanc;
        }
        EXPECT_EQ(2, vanc);
        EXPECT_EQ(1, hanc);
        // The output's own (the payload identifier) come beside them.
        for (const SdiAncPacket& p : f.m_Packets)
            EXPECT_TRUE(p.m_Did == 0x50 || p.m_Did == 0x52 || p.m_Did == 0x41) << std::hex << p.m_Did;
    }
    // The receive block of the port counted no drop, loss or line error.
    static void ExpectCleanInput(int port)
    {
        EmuControl::KySdiRxCounters counters;
        ASSERT_TRUE(EmuControl::GetKySdiRxCounters(KyPcie4Path, port, counters));
        EXPECT_GT(counters.m_Frames, 0u);
        EXPECT_EQ(0u, counters.m_Dropped);
        EXPECT_EQ(0u, counters.m_TimingErrors);
        EXPECT_EQ(0u, counters.m_LineNumberErrors);
        EXPECT_EQ(0u, counters.m_CrcErrors);
    }

    LoopSource m_Source;
    std::unique_ptr<LoopProcess> m_Process;
};

// 1080p50 from output 5 into input 1 in one process: after the warm-up the
// frames come back in order with their pictures, 16 channels of samples
// with their channel status in 8 services of two, and the packets. The
// profiling report after the stop counts the frames of both stages and the
// callback cycles of the phase.
TEST_F(MxMemlessLoopTest, OutputFiveIntoInputOne)
{
    UseCard(MemlessClock(0.05));
    MakePictures(NURVO_VIDSTD_1080P50);
    LoopProcess& process = Process(2);
    OutputRow(0, {5}, NURVO_VIDSTD_1080P50, -1, LoopRow(true, true));
    InputRow(1, {1}, NURVO_VIDSTD_1080P50, -1, LoopRow(false, true), PictureAndAudioCheck(16));
    ASSERT_EQ(NURVO_OK, process.Start());
    ASSERT_TRUE(process.WaitFor(1, HdLoopFrames, 300));
    ASSERT_EQ(NURVO_OK, process.Stop());
    const std::vector<MemlessSeen> frames = process.Delivered(1);
    size_t first = 0;
    const size_t run = LongestRun(frames, first);
    EXPECT_GE(run, HdLoopRun) << Pattern(frames);
    ASSERT_GT(run, 0u);
    for (size_t i = first; i < first + run; ++i)
        ExpectPackets(frames[i]);
    ExpectCleanInput(1);

    testing::internal::CaptureStdout();
    EXPECT_EQ(NURVO_OK, process.PrintProfilingInfo());
    const std::string report = testing::internal::GetCapturedStdout();
    SCOPED_TRACE(report);
    EXPECT_NE(std::string::npos, report.find("\n== Configuration: #rows=2, #phases=1, delay=4\n"));
    EXPECT_EQ(FrameSpans(process.OutputDone(0)), ReportFrameSpans(report, "1", "POSTPROC"));
    EXPECT_EQ(FrameSpans(static_cast<long long>(frames.size())), ReportFrameSpans(report, "2", "PREPROC"));
    EXPECT_EQ(FrameSpans(process.CallbacksDone()), ReportFrameSpans(report, "-", "PHASE-0"));
    EXPECT_TRUE(ReportFrameSpans(report, "1", "PREPROC").empty());
    EXPECT_TRUE(ReportFrameSpans(report, "2", "POSTPROC").empty());
    EXPECT_TRUE(ReportFrameSpans(report, "-", "PHASE-1").empty());
    // Every frame that came back whole was written by a callback and sent.
    EXPECT_GE(process.OutputDone(0), static_cast<long long>(run));
    EXPECT_GE(process.CallbacksDone(), static_cast<long long>(run));
}

// Four loops at once, 5 -> 1, 6 -> 2, 7 -> 3 and 8 -> 4: each input row
// takes back the pictures and packets of its output row.
TEST_F(MxMemlessLoopTest, FourLoopsAtOnce)
{
#ifdef NURVO_LOOP_SANITIZED
    GTEST_SKIP() << "four loops convert too slowly in the sanitized build (the unoptimised one runs them)";
#endif
    // Eight rows of one process on a loaded machine: an eightieth of real
    // time (at a fortieth, a host engine that got about half a processor
    // fell behind and dropped late input frames).
    UseCard("0.0125");
    MakePictures(NURVO_VIDSTD_1080P50);
    m_Source.m_Audio = false;
    LoopProcess& process = Process(8);
    for (int k = 0; k < 4; ++k)
    {
        OutputRow(k, {5 + k}, NURVO_VIDSTD_1080P50, -1, LoopRow(true, false));
        InputRow(4 + k, {1 + k}, NURVO_VIDSTD_1080P50, -1, LoopRow(false, false), PictureCheck());
    }
    ASSERT_EQ(NURVO_OK, process.Start());
    for (int k = 0; k < 4; ++k)
        ASSERT_TRUE(process.WaitFor(4 + k, HdLoopFrames, 300));
    ASSERT_EQ(NURVO_OK, process.Stop());
    for (int k = 0; k < 4; ++k)
    {
        SCOPED_TRACE("input " + std::to_string(1 + k));
        const std::vector<MemlessSeen> frames = process.Delivered(4 + k);
        size_t first = 0;
        const size_t run = LongestRun(frames, first);
        EXPECT_GE(run, HdLoopRun) << Pattern(frames);
        for (size_t i = first; i < first + run; ++i)
            ExpectPackets(frames[i]);
        ExpectCleanInput(1 + k);
    }
}

// 2160p50 on a quad link, 5-8 into 1-4 (both link standards), and on one
// 12G link, 5 into 1: the V210 pictures and the packets come back, and the
// inputs find every line's CRCs right.
TEST_F(MxMemlessLoopTest, FourKOnAQuadLinkAndOnOneLink)
{
#ifdef NURVO_LOOP_SANITIZED
    GTEST_SKIP() << "4K loops convert too slowly in the sanitized build (the unoptimised one runs them)";
#endif
    // A loop of 4K takes about a second of processor time a frame (both
    // rows' conversions, the checks, the card's lines).
    UseCard("0.01");
    struct Case
    {
        std::vector<int> m_Out, m_In;
        int m_LinkStd;
    };
    const Case cases[] = {
        {{5, 6, 7, 8}, {1, 2, 3, 4}, NURVO_VIDLNK_4K_SMPTE425},
        {{5, 6, 7, 8}, {1, 2, 3, 4}, NURVO_VIDLNK_4K_SMPTE425B},
        {{5}, {1}, NURVO_VIDLNK_4K_SMPTE2082},
    };
    m_Source.m_Audio = false;
    for (const Case& c : cases)
    {
        SCOPED_TRACE("link standard " + std::to_string(c.m_LinkStd));
        MakePictures(NURVO_VIDSTD_2160P50, c.m_LinkStd, 2);
        m_Source.m_OutRows.clear();
        LoopProcess& process = Process(2);
        OutputRow(0, c.m_Out, NURVO_VIDSTD_2160P50, c.m_LinkStd, LoopRow(true, false));
        InputRow(1, c.m_In, NURVO_VIDSTD_2160P50, c.m_LinkStd, LoopRow(false, false), PictureCheck());
        ASSERT_EQ(NURVO_OK, process.Start());
        ASSERT_TRUE(process.WaitFor(1, 20, 200));
        ASSERT_EQ(NURVO_OK, process.Stop());
        const std::vector<MemlessSeen> frames = process.Delivered(1);
        size_t first = 0;
        const size_t run = LongestRun(frames, first);
        EXPECT_GE(run, 4u) << Pattern(frames);
        for (size_t i = first; i < first + run; ++i)
            ExpectPackets(frames[i]);
        ExpectCleanInput(1);
        m_Process.reset();
    }
}

} // namespace
