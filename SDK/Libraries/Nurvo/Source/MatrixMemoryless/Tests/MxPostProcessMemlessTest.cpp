// The memoryless output stage in the memoryless process on the emulated
// /dev/KyPcie4: what an output row sends (its capture), black frames, the
// restart after an underflow, and the stage's own rules.
#include "MatrixMemoryless/MxPostProcessMemless.h"

#include "DefaultCards.h"
#include "EmulationFixture.h"
#include "Matrix/MxPortImpl.h"
#include "MatrixMemoryless/MxFrame.h"
#include "MatrixMemoryless/MxProcessMemless.h"
#include "MatrixMemoryless/Tests/MxCodedFrameRig.h"
#include "MatrixMemoryless/Tests/MxLoopSources.h"
#include "Signals/EmuSdiFrame.h"
#include "Starvation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define NURVO_POSTPROC_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NURVO_POSTPROC_SANITIZED 1
#endif
#endif

namespace {

constexpr const char* PostCardPath = "/dev/KyPcie4";
// The sanitized build converts several times slower: its card runs slower
// and its restart tests use SD.
#ifdef NURVO_POSTPROC_SANITIZED
constexpr const char* HdClock = "0.02";
constexpr uint64_t HdFrames = 12;
constexpr int RestartStd = NURVO_VIDSTD_625I50;
constexpr const char* RestartClock = "0.1";
constexpr int RestartPeriodMs = 400;
// Frames that miss their time beyond the six of the stall: the slow
// conversions of the sanitized build on a loaded machine.
constexpr int ExtraBlack = 8;
#else
constexpr const char* HdClock = "0.1";
constexpr uint64_t HdFrames = 30;
constexpr int RestartStd = NURVO_VIDSTD_1080P50;
constexpr const char* RestartClock = "0.1";
constexpr int RestartPeriodMs = 200;
constexpr int ExtraBlack = 0;
#endif

// The V210 word w of video line l (of the frame) of frame n.
uint32_t PictureWord(int64_t n, int l, int w)
{
    uint32_t x = static_cast<uint32_t>(n * 2654435761u) ^ static_cast<uint32_t>(l * 40503u + w * 97u);
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    // Legal words only, 4 to 1019.
    uint32_t out = 0;
    for (int k = 0; k < 3; k++)
        out |= (4u + ((x >> (10 * k)) & 0x3FF) % 1016u) << (10 * k);
    return out;
}

// The pictures the callbacks send: frame n sends picture n % 8.
const std::vector<uint32_t>& Pictures()
{
    static const std::vector<uint32_t> pictures = [] {
        std::vector<uint32_t> words(8 * 1080 * 1280);
        for (int n = 0; n < 8; n++)
            for (int l = 0; l < 1080; l++)
                for (int w = 0; w < 1280; w++)
                    words[(static_cast<size_t>(n) * 1080 + l) * 1280 + w] = PictureWord(n, l, w);
        return words;
    }();
    return pictures;
}

const uint32_t* PictureLine(int64_t n, int l)
{
    return Pictures().data() + (static_cast<size_t>(n % 8) * 1080 + static_cast<size_t>(l)) * 1280;
}

struct OutRow
{
    std::atomic<int> m_Calls{0};
    std::mutex m_Mutex;
    std::set<int64_t> m_Filled;         // frames the callbacks filled
    std::atomic<int> m_StallAt{-1};     // frame whose callback stalls
    int m_StallMs = 0;
    bool m_Packets = true;
};

void FillOutputFrame(KyMxData* data, void* context)
{
    OutRow& row = *static_cast<OutRow*>(context);
    row.m_Calls++;
    if (data->m_Rows.empty() || data->m_Rows[0].m_CurFrame == nullptr)
        return;
    MxFrame& frame = *static_cast<MxFrame*>(data->m_Rows[0].m_CurFrame);
    const int64_t n = frame.m_FrameNo;
    if (n == row.m_StallAt)
        std::this_thread::sleep_for(std::chrono::milliseconds(row.m_StallMs));
    MxEncData* enc = frame.Enc();
    KyMxVideoLine line;
    // Six pixels in 16 bytes.
    const size_t bytes = std::min<size_t>(static_cast<size_t>((frame.m_Video[0].m_Width + 5) / 6 * 16), 1280 * 4);
    for (int l = 0; enc != nullptr && l < 1080 && enc->GetVideoLine(0, l, line) == NURVO_OK; l++)
        std::memcpy(line.m_Planes[0].m_pData, PictureLine(n, l), bytes);
    {
        std::lock_guard<std::mutex> guard(row.m_Mutex);
        row.m_Filled.insert(n);
    }
    frame.m_VideoValid = true;
    // 1920 samples of a 1 kHz sine on 16 channels, in 8 services of two.
    LoopAudio(frame, n, 1920);
    frame.m_AudioValid = true;
    if (row.m_Packets)
    {
        LoopPackets(frame, n, false);
        frame.m_AuxDataValid = true;
    }
}

KyMxRowConfig FullOutputRow()
{
    KyMxRowConfig c;
    c.m_Enable = true;
    c.m_VideoEnable = true;
    c.m_Video.m_PixelFormat = KY_PXFMT_V210;
    c.m_AudioEnable = true;
    c.m_AudioDefault.m_Enable = true;
    c.m_AudioDefault.m_OutputMode = KY_MXOUTMODE_ENCODE;
    c.m_AuxDataEnable = true;
    c.m_AuxData.m_Sdi.m_AncPackets.m_Enable = true;
    c.m_AuxData.m_Sdi.m_AncPackets.m_OutputMode = KY_MXOUTMODE_ENCODE;
    return c;
}

// The memoryless process that counts the underflows its output stages
// report, with the last committed frame of each.
class UnderflowCountingProcess : public MxProcessMemless
{
public:
    void EvPostProcUnderflow(int row, int64_t frame) override
    {
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            m_Reports.push_back(frame);
        }
        MxProcessMemless::EvPostProcUnderflow(row, frame);
    }
    std::vector<int64_t> Reports()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Reports;
    }

private:
    std::mutex m_Mutex;
    std::vector<int64_t> m_Reports;
};

// The frames of a capture file: header and lines.
struct CapturedFrame
{
    MxChannelMemless::TxFrameHeader m_Header;
    std::vector<uint8_t> m_Bytes;   // the lines
};

std::vector<CapturedFrame> ReadCapture(const std::string& path, size_t header, size_t lines)
{
    std::vector<CapturedFrame> frames;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> h(header);
    while (in.read(reinterpret_cast<char*>(h.data()), static_cast<std::streamsize>(header)).good())
    {
        CapturedFrame f;
        f.m_Header.Decode(h.data());
        f.m_Bytes.resize(lines);
        if (!in.read(reinterpret_cast<char*>(f.m_Bytes.data()), static_cast<std::streamsize>(lines)))
            break;
        frames.push_back(std::move(f));
    }
    return frames;
}

} // namespace

class MxPostProcessMemlessTest : public EmulationFixture
{
protected:
    void TearDown() override
    {
        EndProcess();
        EmulationFixture::TearDown();
    }
    // The process stopped and gone, the card detached: a run can start over.
    void EndProcess()
    {
        if (m_Proc)
        {
            m_Proc->Stop();
            m_Proc->Reset();
        }
        m_Proc.reset();
        m_Device.Detach();
    }
    void UseCard(const std::string& clock, int captureFrames)
    {
        std::string cards = EmuControl::DefaultDescription();
        const size_t card = cards.find("kypcie2174");
        ASSERT_TRUE(ReplaceFirst(cards, "video-clock = real", "video-clock = " + clock, card));
        ASSERT_TRUE(ReplaceFirst(cards, "[port 5]\n",
                                 "[port 5]\ncapture = out5.sdi\ncapture-frames = " + std::to_string(captureFrames) +
                                     "\n",
                                 card));
        // A second use starts over with fresh cards and an empty capture.
        if (m_CardsWritten)
            RewriteCards(cards);
        else
            WriteCards(cards);
        m_CardsWritten = true;
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(KyPcie4Serial));
    }
    // The output row on port 5 of the process (a new memoryless process by
    // default), started.
    void StartOutput(int code, const KyMxRowConfig& config, OutRow& row, int delay = -1,
                     MxProcessMemless* process = nullptr)
    {
        KyMxPort port(&m_Device, 5);
        ASSERT_EQ(NURVO_OK, port.SetVideoStandard(KyVideoStandard{code, 0}, -1));
        m_Proc.reset(process != nullptr ? process : new MxProcessMemless());
        ASSERT_EQ(NURVO_OK, m_Proc->AttachRowToOutput(0, *port.m_pImpl, 0));
        ASSERT_EQ(NURVO_OK, m_Proc->SetRowConfig(0, config));
        ASSERT_EQ(NURVO_OK, m_Proc->AddMatrixCbFunc(FillOutputFrame, &row));
        if (delay > 0)
        {
            ASSERT_EQ(NURVO_OK, m_Proc->SetEndToEndDelay(delay));
        }
        ASSERT_EQ(NURVO_OK, m_Proc->Start());
    }
    EmuControl::KySdiTxCounters Counters()
    {
        EmuControl::KySdiTxCounters c;
        EXPECT_TRUE(EmuControl::GetKySdiTxCounters(PostCardPath, 5, c));
        return c;
    }
    bool WaitFrames(uint64_t frames, int seconds = 60)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (Counters().m_Frames < frames)
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    std::vector<CapturedFrame> Capture(size_t header, size_t lines)
    {
        std::vector<CapturedFrame> frames = ReadCapture(PathOf("out5.sdi.1"), header, lines);
        for (CapturedFrame& f : ReadCapture(PathOf("out5.sdi"), header, lines))
            frames.push_back(std::move(f));
        return frames;
    }
    // The output of the restart tests, without packets, started with the
    // delay (in the process given, a new one by default).
    void StartRestartOutput(OutRow& row, int delay, MxProcessMemless* process = nullptr)
    {
        UseCard(RestartClock, 0);
        row.m_Packets = false;
        Pictures();
        StartOutput(RestartStd, FullOutputRow(), row, delay, process);
    }
    // The frames sent in the restart tests' standard.
    std::vector<CapturedFrame> RestartCapture(const MxFramePropsSdi& fp)
    {
        const size_t lineSize = static_cast<size_t>(RoundUp((fp.LineNumSymbolsHanc(true) * 10 + 7) / 8, 16) +
                                                    RoundUp((fp.m_NumSymbolsVideo * 10 + 7) / 8, 16));
        return Capture(32, static_cast<size_t>(fp.NumLines()) * lineSize);
    }
    static std::set<int64_t> Filled(OutRow& row)
    {
        std::lock_guard<std::mutex> guard(row.m_Mutex);
        return row.m_Filled;
    }
    // The places where the frame numbers jump (a frame the card sent black
    // for want of one repeats the number), each by at most 2D + 1.
    static std::vector<size_t> Jumps(const std::vector<CapturedFrame>& frames, int d)
    {
        std::vector<size_t> jumps;
        for (size_t i = 1; i < frames.size(); i++)
        {
            const int step =
                static_cast<uint16_t>(frames[i].m_Header.m_FrameNumber - frames[i - 1].m_Header.m_FrameNumber);
            if (step <= 1)
                continue;
            jumps.push_back(i);
            EXPECT_LE(step, 2 * d + 1) << "the numbers jumped from " << frames[i - 1].m_Header.m_FrameNumber
                                       << " to " << frames[i].m_Header.m_FrameNumber;
        }
        return jumps;
    }

    KyDevice m_Device;
    std::unique_ptr<MxProcessMemless> m_Proc;
    bool m_CardsWritten = false;
};

TEST_F(MxPostProcessMemlessTest, OutputRowSendsItsFramesAsCodedLines)
{
    // Every frame goes out as coded lines with its packets, and a frame the
    // callbacks filled with its picture, on every run. That the numbers run
    // on without a jump (an underflow's restart) and that pictures go out at
    // all needs a host that converts each frame within the delay, at least
    // two frame periods: a run whose threads waited more than a quarter of
    // that for a processor within any stretch of that length is starved and
    // is run again, twice at most.
    const int64_t leadNs = static_cast<int64_t>(2 * 20e6 / std::atof(HdClock));
    const ::testing::AssertionResult timing = MeetsTimingUnlessStarved(3, leadNs / 4, [&](TimingRun& run) {
        EndProcess();
        UseCard(HdClock, 6);
        OutRow row;
        Pictures();
        StartOutput(NURVO_VIDSTD_1080P50, FullOutputRow(), row);
        ASSERT_TRUE(WaitFrames(HdFrames));
        run.End();
        ASSERT_EQ(NURVO_OK, m_Proc->Stop());
        const EmuControl::KySdiTxCounters counters = Counters();
        EXPECT_EQ(0u, counters.m_BadHeaders);

        const MxFramePropsSdi fp(KyVideoStandard{NURVO_VIDSTD_1080P50, 0});
        const size_t lineSize = 6608;
        const std::vector<CapturedFrame> frames = Capture(32, 1125 * lineSize);
        ASSERT_GE(frames.size(), 6u);
        EmuSdiFrame black(fp);
        black.MakeBlack();
        std::vector<uint16_t> words(static_cast<size_t>(fp.LineNumSymbols()));
        int checkedPictures = 0;
        std::string jumps;
        for (size_t i = 0; i < frames.size(); i++)
        {
            const CapturedFrame& f = frames[i];
            SCOPED_TRACE(testing::Message() << "frame " << f.m_Header.m_FrameNumber);
            if (i > 0)
            {
                const int step = static_cast<uint16_t>(f.m_Header.m_FrameNumber - frames[i - 1].m_Header.m_FrameNumber);
                EXPECT_LT(step, 0x8000) << "the numbers stepped back";
                if (step > 1)
                    jumps += " " + std::to_string(frames[i - 1].m_Header.m_FrameNumber) + "->" +
                             std::to_string(f.m_Header.m_FrameNumber);
            }
            EXPECT_EQ(1125, f.m_Header.m_NumLines);
            EXPECT_EQ(113, f.m_Header.m_HancUnits);
            EXPECT_EQ(1440, f.m_Header.m_HancSymbols);
            EXPECT_EQ(300, f.m_Header.m_VideoUnits);
            EXPECT_EQ(3840, f.m_Header.m_VideoSymbols);
            // Frames the callbacks filled and that went out in time; the
            // others went out black (a late frame is dropped).
            const int64_t n = f.m_Header.m_FrameNumber;
            const uint8_t* firstActive = f.m_Bytes.data() + static_cast<size_t>(fp.FieldVideoStartLine(1) - 1) * lineSize + 1808;
            const bool user = row.m_Filled.count(n) != 0 &&
                              !(LpGet10(firstActive, 0) == 0x200 && LpGet10(firstActive, 1) == 0x040 &&
                                LpGet10(firstActive, 2) == 0x200 && LpGet10(firstActive, 3) == 0x040);
            int hancPackets = 0, audio = 0, control = 0, vanc = 0;
            for (int t = 0; t < 1125; t++)
            {
                const int line = t + 1;
                const uint8_t* l = f.m_Bytes.data() + static_cast<size_t>(t) * lineSize;
                for (int s = 0; s < 1440; s++)
                    words[static_cast<size_t>(s)] = static_cast<uint16_t>(LpGet10(l, s));
                for (int s = 0; s < 3840; s++)
                    words[static_cast<size_t>(1440 + s)] = static_cast<uint16_t>(LpGet10(l + 1808, s));
                // Timing references and line numbers as a black frame has them.
                for (int s : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 1432, 1433, 1434, 1435, 1436, 1437, 1438, 1439})
                {
                    ASSERT_EQ(black.Line(line)[s], words[static_cast<size_t>(s)]) << "line " << line << " symbol " << s;
                }
                // CRCs and checksums: what the protocol block computes.
                std::vector<uint16_t> fixed(words);
                EmuSdiFrame::FixLine(fp, line, fixed.data());
                ASSERT_EQ(fixed, words) << "line " << line;
                // Packets: ancillary flags per stream in HANC, Y in VANC.
                for (int s = 16; s + 6 < 1432; s++)
                    if (words[static_cast<size_t>(s)] == 0 && words[static_cast<size_t>(s) + 2] == 0x3FF &&
                        words[static_cast<size_t>(s) + 4] == 0x3FF)
                    {
                        const int did = words[static_cast<size_t>(s) + 6] & 0xFF;
                        audio += (did >= 0xE4 && did <= 0xE7) ? 1 : 0;
                        control += (did >= 0xE0 && did <= 0xE3) ? 1 : 0;
                        hancPackets += (did == 0x52 && line == 20) ? 1 : 0;
                    }
                if (fp.IsVancLine(line))
                    for (int s = 1440; s + 6 < 1440 + 3840; s++)
                        if (words[static_cast<size_t>(s)] == 0 && words[static_cast<size_t>(s) + 2] == 0x3FF &&
                            words[static_cast<size_t>(s) + 4] == 0x3FF && (words[static_cast<size_t>(s) + 6] & 0xFF) == 0x50)
                        {
                            EXPECT_EQ(12, line);
                            EXPECT_EQ(n & 0xFF, words[static_cast<size_t>(s) + 12] & 0xFF);
                            vanc++;
                        }
                if (fp.IsVideoLine(line) && user)
                {
                    const int l = line - fp.FieldVideoStartLine(1);
                    for (int w = 0; w < 1280; w++)
                    {
                        const uint32_t want = PictureLine(n, l)[w];
                        for (int k = 0; k < 3; k++)
                            ASSERT_EQ((want >> (10 * k)) & 0x3FF, words[static_cast<size_t>(1440 + 3 * w + k)])
                                << "line " << line << " word " << w;
                    }
                }
                else if (fp.IsVideoLine(line))
                {
                    for (int s = 1440; s < 1440 + 3840; s++)
                        ASSERT_EQ((s & 1) ? 0x040 : 0x200, words[static_cast<size_t>(s)]) << "line " << line;
                }
            }
            if (user)
            {
                checkedPictures++;
                EXPECT_EQ(2, vanc);
                EXPECT_EQ(1, hancPackets);
                // Audio groups 1-4 in every line that carries samples, and the
                // control packets of the four groups.
                EXPECT_GE(audio, 4 * 900);
                EXPECT_EQ(4, control);
            }
        }
        testing::internal::CaptureStdout();
        m_Proc->PrintProfilingInfo();
        const std::string report = testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos, report.find("POSTPROC")) << report;
        const int calls = row.m_Calls.load();
        run.m_Met = jumps.empty() && checkedPictures >= 3 && calls >= static_cast<int>(HdFrames) / 3;
        run.m_Figure = "frame numbers jumped at" + (jumps.empty() ? std::string(" none") : jumps) + ", " +
                       std::to_string(checkedPictures) + " pictures went out (at least 3), " + std::to_string(calls) +
                       " callbacks (at least " + std::to_string(HdFrames / 3) + ")";
    }, leadNs);
    EXPECT_TRUE(timing);
}

namespace {

// What a captured progressive frame's first and last video lines show:
// the picture of a frame the callbacks filled, black, or something else.
enum class Shows
{
    Written,
    Black,
    Other,
};

Shows WhatItShows(const CapturedFrame& f, const MxFramePropsSdi& fp, const std::set<int64_t>& filled)
{
    const int hanc = fp.LineNumSymbolsHanc(true);
    const int hancBytes = RoundUp((hanc * 10 + 7) / 8, 16);
    const int video = fp.m_NumSymbolsVideo;
    const size_t lineSize = static_cast<size_t>(hancBytes + RoundUp((video * 10 + 7) / 8, 16));
    const int first = fp.FieldVideoStartLine(1);
    const int last = fp.FieldVideoEndLine(1);
    bool black = true, written = filled.count(f.m_Header.m_FrameNumber) != 0;
    for (int line : {first, last})
    {
        const uint8_t* active = f.m_Bytes.data() + static_cast<size_t>(line - 1) * lineSize + hancBytes;
        const uint32_t* want = PictureLine(f.m_Header.m_FrameNumber, line - first);
        for (int i = 0; i < video; i++)
        {
            const unsigned got = LpGet10(active, i);
            black = black && got == ((i & 1) ? 0x040u : 0x200u);
            written = written && got == ((want[i / 3] >> (10 * (i % 3))) & 0x3FF);
        }
    }
    return written ? Shows::Written : (black ? Shows::Black : Shows::Other);
}

// Every frame from the place on shows what the callbacks wrote: their count.
int ExpectWrittenFrom(const std::vector<CapturedFrame>& frames, size_t from, const MxFramePropsSdi& fp,
                      const std::set<int64_t>& filled)
{
    int written = 0;
    for (size_t i = from; i < frames.size(); i++)
    {
        EXPECT_EQ(Shows::Written, WhatItShows(frames[i], fp, filled)) << "frame " << frames[i].m_Header.m_FrameNumber;
        written++;
    }
    return written;
}

} // namespace

TEST_F(MxPostProcessMemlessTest, OneUnderflowGivesOneRestart)
{
    // The card empties its FIFO for one frame: the stage restarts once, the
    // frame numbers jump once, the first frames after the jump are black
    // and then the written frames go out again.
    OutRow row;
    const int d = 3;
    StartRestartOutput(row, d);
    ASSERT_TRUE(WaitFrames(12));
    ASSERT_TRUE(EmuControl::InjectKyUnderflow(PostCardPath, 5));
    ASSERT_TRUE(WaitFrames(40));
    ASSERT_EQ(NURVO_OK, m_Proc->Stop());
    const MxFramePropsSdi fp(KyVideoStandard{RestartStd, 0});
    const std::vector<CapturedFrame> frames = RestartCapture(fp);
    ASSERT_GE(frames.size(), 38u);
    const std::set<int64_t> filled = Filled(row);
    const std::vector<size_t> jumps = Jumps(frames, d);
    ASSERT_EQ(1u, jumps.size());
    const size_t after = jumps[0];
    // The D frames after the jump are the black ones the restart queued.
    for (size_t i = after; i < after + d && i < frames.size(); i++)
        EXPECT_EQ(Shows::Black, WhatItShows(frames[i], fp, filled)) << "frame " << frames[i].m_Header.m_FrameNumber;
    // Then the written frames, whole.
    EXPECT_GE(ExpectWrittenFrom(frames, after + d + 2, fp, filled), 3);
    EXPECT_GE(Counters().m_BlackFrames, 1u);
}

TEST_F(MxPostProcessMemlessTest, AnUnderflowWithoutBlackFramesAtHandMovesTheTimelineOnce)
{
    // While the card empties its FIFO, every pre-initialised frame of the
    // row is held elsewhere (in messages not yet handled, for instance): the
    // restart waits for the D frames it starts with, and once they are
    // back it moves the frame numbers on once, by the end-to-end delay,
    // with one underflow reported.
    OutRow row;
    const int d = 3;
    UnderflowCountingProcess* process = new UnderflowCountingProcess();
    StartRestartOutput(row, d, process);
    ASSERT_TRUE(WaitFrames(12));
    std::vector<MxFrame*> held;
    while (MxFrame* f = process->GetFrameFromCache(0, 0, MX_FRAMETYPE_PREINIT))
        held.push_back(f);
    ASSERT_EQ(static_cast<size_t>(d + 2), held.size());
    ASSERT_TRUE(EmuControl::InjectKyUnderflow(PostCardPath, 5));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (process->Reports().empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(process->Reports().empty()) << "no underflow reported";
    const uint64_t sentAtRestart = Counters().m_Frames;
    // Eight frame periods (some forty of the stage's event waits) without a
    // black frame at hand.
    std::this_thread::sleep_for(std::chrono::milliseconds(8 * RestartPeriodMs));
    for (MxFrame* f : held)
        f->Release();
    ASSERT_TRUE(WaitFrames(sentAtRestart + 20));
    ASSERT_EQ(NURVO_OK, m_Proc->Stop());
    EXPECT_EQ(1u, process->Reports().size()) << "one underflow, reported " << process->Reports().size() << " times";
    const MxFramePropsSdi fp(KyVideoStandard{RestartStd, 0});
    const std::vector<CapturedFrame> frames = RestartCapture(fp);
    const std::set<int64_t> filled = Filled(row);
    const std::vector<size_t> jumps = Jumps(frames, d);
    ASSERT_EQ(1u, jumps.size());
    const size_t after = jumps[0];
    // Then the black frames of the restart (at least the D it queued; the
    // clock moved on while it waited) and the written frames, to the end.
    size_t black = 0;
    while (after + black < frames.size() && WhatItShows(frames[after + black], fp, filled) == Shows::Black)
        black++;
    EXPECT_GE(black, static_cast<size_t>(d));
    EXPECT_GE(ExpectWrittenFrom(frames, after + black, fp, filled), 3);
}

TEST_F(MxPostProcessMemlessTest, ACallbackThatStallsOnceCostsOnlyBlackFrames)
{
    // The callback of one frame takes six frame periods: the frames that
    // miss their time go out black, the numbers never step back, and the
    // written frames go out whole again afterwards.
    const int d = 3;
    // Numbers, and pictures that are either the frame's or black, hold on
    // every run. That the stall costs no more than its own frames and the
    // delay's, and that the frames after it go out written, needs a host
    // that converts each frame before its time: a frame has the D periods
    // of the delay (600 ms of real time at the tenth-speed clock). A run
    // whose threads waited more than a quarter of that for a processor
    // within any stretch of that length is starved and is run again, twice
    // at most.
    const int64_t leadNs = static_cast<int64_t>(d) * RestartPeriodMs * 1000000;
    const ::testing::AssertionResult timing = MeetsTimingUnlessStarved(3, leadNs / 4, [&](TimingRun& run) {
        EndProcess();
        OutRow row;
        row.m_StallAt = 12;
        row.m_StallMs = 6 * RestartPeriodMs;
        StartRestartOutput(row, d);
        ASSERT_TRUE(WaitFrames(45));
        run.End();
        ASSERT_EQ(NURVO_OK, m_Proc->Stop());
        const MxFramePropsSdi fp(KyVideoStandard{RestartStd, 0});
        const std::vector<CapturedFrame> frames = RestartCapture(fp);
        ASSERT_GE(frames.size(), 40u);
        const std::set<int64_t> filled = Filled(row);
        int black = 0;
        size_t lastBlack = 0;
        std::string shown;
        for (size_t i = 0; i < frames.size(); i++)
        {
            const int64_t n = frames[i].m_Header.m_FrameNumber;
            if (i > 0)
            {
                EXPECT_LE(static_cast<int16_t>(frames[i - 1].m_Header.m_FrameNumber - n), 0) << "frame " << n;
            }
            // The first D frames are the black ones the run starts with.
            if (n >= 0x8000)
                continue;
            const Shows shows = WhatItShows(frames[i], fp, filled);
            EXPECT_NE(Shows::Other, shows) << "frame " << n;
            shown += shows == Shows::Black ? 'B' : shows == Shows::Written ? 'W' : '?';
            // The black frames the stall costs (a start may cost some of its own).
            if (shows == Shows::Black && n >= row.m_StallAt)
            {
                black++;
                lastBlack = i;
            }
        }
        EXPECT_GE(black, 1) << shown;
        int written = 0;
        for (size_t i = lastBlack + 1; i < frames.size(); i++)
            written += WhatItShows(frames[i], fp, filled) == Shows::Written ? 1 : 0;
        run.m_Met = black <= 6 + 2 * d + ExtraBlack && written >= 10;
        run.m_Figure = std::to_string(black) + " black frames from the stall on (bound " +
                       std::to_string(6 + 2 * d + ExtraBlack) + "), " + std::to_string(written) +
                       " written after the last (at least 10): " + shown;
    }, leadNs);
    EXPECT_TRUE(timing);
}
