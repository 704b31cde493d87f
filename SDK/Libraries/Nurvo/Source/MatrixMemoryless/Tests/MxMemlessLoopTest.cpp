// Loops through the emulated /dev/KyPcie4: an output row of a memoryless
// process sends what its callback writes (picture, audio, packets), output
// 5 feeds input 1 (6 -> 2, ...), and an input row of the same process takes
// it back.
#include "MatrixMemoryless/MxPostProcessMemless.h"

#include "MxCodedFrameRig.h"
#include "MxLoopSources.h"
#include "MxMemlessRowRig.h"
#include "MatrixMemoryless/MxFrame.h"

#include "ThreadCpu.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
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

// Which picture k an input row's frames showed, by frame number (-1: none);
// for rows matched by their pictures (raw rows carry no index packet).
class LoopKinds
{
public:
    void Set(int64_t frameNo, int k)
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Of[frameNo] = k;
    }
    int Of(int64_t frameNo)
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        const auto it = m_Of.find(frameNo);
        return it != m_Of.end() ? it->second : -1;
    }

private:
    std::mutex m_Mutex;
    std::map<int64_t, int> m_Of;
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

// The samples of a report's entry whose spans are those of FrameSpans; -1
// otherwise.
long long ReportFrameCount(const std::string& report, const std::string& label, const std::string& name)
{
    const std::vector<std::string> spans = ReportFrameSpans(report, label, name);
    const size_t dots = spans.empty() ? std::string::npos : spans.back().find("..");
    if (dots == std::string::npos)
        return -1;
    const long long n = std::atoll(spans.back().c_str() + dots + 2);
    return FrameSpans(n) == spans ? n : -1;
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
    // The pictures of a standard, as V210 frames (or packed 10-bit UYVY),
    // for a source (the test's by default) and the input rows' checks.
    void MakePictures(int code, int linkStd = -1, int count = 8, LoopSource* source = nullptr, bool uyvy10 = false)
    {
        LoopSource& s = source != nullptr ? *source : m_Source;
        const MxVidStdPropsSdi props = MemlessProps(code, linkStd);
        s.m_Pictures.clear();
        for (const Yuv422p10Picture& p : Pictures(props, count))
            s.m_Pictures.push_back(uyvy10 ? Uyvy10Of(p) : MemlessV210(p));
        int width = 0;
        MemlessPictureSize(props, width, s.m_Lines);
        s.m_Sd = props.m_FrameProps.IsSd();
        s.m_LineBytes = s.m_Pictures[0].size() / static_cast<size_t>(s.m_Lines);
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
                if (!c.m_Valid || c.m_NumSamples != LoopSamplesPerFrame)
                    return false;
                bool pcm = false;
                int rate = 0, bits = 0, aux = 0;
                if (c.m_Status.GetPcmAudio(pcm) != NURVO_OK || !pcm || c.m_Status.GetSampleRate(rate) != NURVO_OK ||
                    rate != 48000 || c.m_Status.GetPcmNumBits(bits, aux) != NURVO_OK || bits != 24 || aux != 0)
                    return false;
                for (int i = 0; i < LoopSamplesPerFrame; ++i)
                    if (c.m_pSamples[i] != LoopSample(index, ch, i))
                        return false;
            }
            return true;
        };
    }
    // The check of an input row by its picture: which picture k of
    // the source its frame shows (in the format, but for at most spare
    // lines), with the WSS (records 1) or line-21 (2) records of k; kept
    // in kinds.
    static MemlessCheck KindCheck(const LoopSource* source, KyMxPixelFormat format, int spare, int records,
                                  LoopKinds* kinds)
    {
        return [source, format, spare, records, kinds](KyMxFrame& frame, int) {
            // The picture's lines: those of field 1, then those of field 2.
            const KyMxVideoBuf* fields = frame.m_Video;
            const int first = fields[0].m_Height;
            const bool fit = fields[0].m_PixelFormat == format && first + std::max(fields[1].m_Height, 0) == source->m_Lines &&
                             (first == source->m_Lines || fields[1].m_PixelFormat == format);
            int k = -1;
            for (int c = 0; c < 8 && k < 0 && fit; c++)
            {
                const std::vector<uint8_t>& want = source->m_Pictures[static_cast<size_t>(c)];
                int differ = 0;
                for (int y = 0; y < source->m_Lines && differ <= spare; ++y)
                    if (std::memcmp(y < first ? MemlessLine(fields[0], 0, y) : MemlessLine(fields[1], 0, y - first),
                                    want.data() + source->m_LineBytes * static_cast<size_t>(y),
                                    source->m_LineBytes) != 0)
                        ++differ;
                if (differ <= spare)
                    k = c;
            }
            for (int f = 0; f < 2 && k >= 0 && records != 0; f++)
            {
                const KyMxSdWss& w = frame.m_Wss[f];
                const KyMxLine21& l21 = frame.m_Line21[f];
                const bool ok = records == 1 ? w.m_Type == 1 && w.m_NumBits == 14 && w.m_Data == LoopSource::LoopWss(k, f)
                                             : l21.m_Valid && l21.m_Byte1 == LoopSource::LoopCaption(k, f, 0) &&
                                                   l21.m_Byte2 == LoopSource::LoopCaption(k, f, 1);
                if (!frame.m_AuxDataValid || !ok)
                    k = -1;
            }
            kinds->Set(static_cast<IMxFrame&>(frame).m_FrameNo, k);
            return k >= 0;
        };
    }
    // Whether frame i is whole and follows a whole frame i - 1 in order
    // (consecutive frame numbers and pictures).
    static bool InOrder(const std::vector<MemlessSeen>& frames, const std::vector<int>& ks, size_t i)
    {
        return i > 0 && ks[i - 1] >= 0 && ks[i] >= 0 && (ks[i - 1] + 1) % 8 == ks[i] &&
               frames[i - 1].m_FrameNo + 1 == frames[i].m_FrameNo;
    }
    // The pictures k of a row's frames (-1 not whole), and the longest run
    // of them in order.
    static size_t KindRun(const std::vector<MemlessSeen>& frames, LoopKinds& kinds, std::vector<int>& ks,
                          std::string& pattern)
    {
        ks.clear();
        pattern.clear();
        size_t best = 0, run = 0;
        for (size_t i = 0; i < frames.size(); ++i)
        {
            const int k = frames[i].m_Status == KY_FRMSTATUS_OK && frames[i].m_PictureOk ? kinds.Of(frames[i].m_FrameNo) : -1;
            ks.push_back(k);
            const bool follows = run > 0 && InOrder(frames, ks, i);
            run = k >= 0 ? (follows ? run + 1 : 1) : 0;
            best = std::max(best, run);
            pattern += k < 0 ? (frames[i].m_Status != KY_FRMSTATUS_OK ? 's' : 'p') : (run > 1 && !follows ? '!' : '.');
        }
        return best;
    }
    // After place from, at most stretches stretches of frames that are not
    // whole, of at most most frames in all, then whole frames in order to
    // the end (but for those without signal once the stop took the loop's
    // output away), at least run. With jumps, a whole frame that does not
    // follow the whole frame before it is a stretch of its own (of no bad
    // frame), and the loop need not lose a frame. With settled, frames after
    // the first run of that many whole frames in order that follows a bad
    // frame or a jump are not judged: a loaded machine's later recovery is
    // not the stretch's.
    static size_t JudgedEnd(const std::vector<MemlessSeen>& frames, const std::vector<int>& ks, size_t from,
                            size_t settled)
    {
        size_t end = ks.size();
        while (end > from && frames[end - 1].m_Status != KY_FRMSTATUS_OK)
            --end;
        bool disturbed = false;
        for (size_t i = from, inRow = 0; settled > 0 && i < end; ++i)
        {
            const bool follows = i > from && InOrder(frames, ks, i);
            disturbed = disturbed || ks[i] < 0 || (i > from && ks[i - 1] >= 0 && !follows);
            inRow = ks[i] < 0 ? 0 : (follows ? inRow + 1 : 1);
            if (disturbed && inRow >= settled)
                return i + 1;
        }
        return end;
    }
    static void ExpectOneStretch(const std::vector<MemlessSeen>& frames, const std::vector<int>& ks, size_t from,
                                 size_t most, const std::string& pattern, size_t stretches = 1, size_t run = 20,
                                 bool jumps = false, size_t settled = 0)
    {
        const size_t end = JudgedEnd(frames, ks, from, settled);
        size_t bad = 0, seen = 0, back = from;
        for (size_t i = from; i < end; ++i)
        {
            if (ks[i] >= 0)
            {
                const bool follows = i > from && InOrder(frames, ks, i);
                if (jumps && i > from && ks[i - 1] >= 0 && !follows)
                {
                    seen++;
                    back = i;
                }
                continue;
            }
            bad++;
            if (i == from || ks[i - 1] >= 0)
                seen++;
            back = i + 1;
        }
        if (!jumps)
        {
            ASSERT_GT(bad, 0u) << "no frame went black: " << pattern;
        }
        ASSERT_LT(back, end) << pattern;
        EXPECT_LE(seen, stretches) << pattern;
        EXPECT_LE(bad, most) << pattern;
        EXPECT_GE(end - back, run) << pattern;
        for (size_t i = back + 1; i < end; ++i)
        {
            EXPECT_EQ((ks[i - 1] + 1) % 8, ks[i]) << "frame " << i << ": " << pattern;
            EXPECT_EQ(frames[i - 1].m_FrameNo + 1, frames[i].m_FrameNo) << "frame " << i;
        }
    }
    LoopProcess& Process(int rows)
    {
        m_Process.reset(new LoopProcess(rows));
        EXPECT_EQ(NURVO_OK, m_Process->AddMatrixCbFunc(LoopSource::Fill, &m_Source));
        return *m_Process;
    }
    // A row of the process (the test's first by default), written by the
    // rows' source (the test's by default).
    void OutputRow(int row, const std::vector<int>& ports, int code, int linkStd, const KyMxRowConfig& config,
                   MemlessRecordingProcess* process = nullptr, std::vector<int>* sourceRows = nullptr)
    {
        process = process != nullptr ? process : m_Process.get();
        ASSERT_EQ(NURVO_OK, process->AttachRowToOutput(row, PortOf(ports, code, linkStd), 0));
        ASSERT_EQ(NURVO_OK, process->SetRowConfig(row, config));
        (sourceRows != nullptr ? sourceRows : &m_Source.m_OutRows)->push_back(row);
    }
    void InputRow(int row, const std::vector<int>& ports, int code, int linkStd, const KyMxRowConfig& config,
                  MemlessCheck check, MemlessRecordingProcess* process = nullptr)
    {
        process = process != nullptr ? process : m_Process.get();
        ASSERT_EQ(NURVO_OK, process->AttachRowToInput(row, PortOf(ports, code, linkStd)));
        ASSERT_EQ(NURVO_OK, process->SetRowConfig(row, config));
        process->SetCheck(row, std::move(check));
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
    // Every whole frame of an SD row (its picture k) carries the packets
    // written into frame n, n % 8 = k.
    static void ExpectSdPackets(const std::vector<MemlessSeen>& frames, const std::vector<int>& ks)
    {
        for (size_t i = 0; i < frames.size() && i < ks.size(); ++i)
        {
            if (ks[i] < 0)
                continue;
            ExpectPackets(frames[i]);
            EXPECT_EQ(ks[i], frames[i].m_Index % 8) << "frame " << i;
        }
    }
    // The output that ran dry sent a black frame; the input it feeds found
    // every line's timing references and numbers right all the same.
    static void ExpectRunDryOnce(int output, int input, const EmuControl::KySdiTxCounters& sinceTx = {},
                                 const EmuControl::KySdiRxCounters& sinceRx = {})
    {
        EmuControl::KySdiTxCounters tx;
        ASSERT_TRUE(EmuControl::GetKySdiTxCounters(KyPcie4Path, output, tx));
        EXPECT_GE(tx.m_BlackFrames, sinceTx.m_BlackFrames + 1u);
        EmuControl::KySdiRxCounters rx;
        ASSERT_TRUE(EmuControl::GetKySdiRxCounters(KyPcie4Path, input, rx));
        EXPECT_EQ(sinceRx.m_TimingErrors, rx.m_TimingErrors);
        EXPECT_EQ(sinceRx.m_LineNumberErrors, rx.m_LineNumberErrors);
        EXPECT_EQ(sinceRx.m_CrcErrors, rx.m_CrcErrors);
    }
    // The receive block of the port counted no drop, loss or line error
    // (since the counters of since, when given).
    static void ExpectCleanInput(int port, const EmuControl::KySdiRxCounters& since = {})
    {
        EmuControl::KySdiRxCounters counters;
        ASSERT_TRUE(EmuControl::GetKySdiRxCounters(KyPcie4Path, port, counters));
        EXPECT_GT(counters.m_Frames, since.m_Frames);
        EXPECT_EQ(since.m_Dropped, counters.m_Dropped);
        EXPECT_EQ(since.m_TimingErrors, counters.m_TimingErrors);
        EXPECT_EQ(since.m_LineNumberErrors, counters.m_LineNumberErrors);
        EXPECT_EQ(since.m_CrcErrors, counters.m_CrcErrors);
    }
    // The verdict on a run of loops: the runnable wait of the process's
    // threads in all, in milliseconds per frame, and the run's checks.
    using LoopVerdict = std::function<void(double waitMs, const std::function<void()>& judge)>;
    // Runs of loops that convert every line on the host: run sets up and
    // runs the loops once and ends with its verdict. A run whose wait is
    // above starvedMsPerFrame is starved: one that passes its checks is a
    // pass, one that fails them is run again, up to three runs. The last
    // run, or the first that was not starved, is judged, with its wait in
    // every message.
    static void JudgeUnlessStarved(double starvedMsPerFrame, const std::function<void(const LoopVerdict&)>& run)
    {
        constexpr int Runs = 3;
        for (int n = 1; n <= Runs; ++n)
        {
            bool again = false;
            run([&](double waitMs, const std::function<void()>& judge) {
                std::ostringstream wait;
                wait << "run " << n << " of at most " << Runs << ": the process's threads waited " << waitMs
                     << " ms per frame for a processor (starved above " << starvedMsPerFrame << ")";
                SCOPED_TRACE(wait.str());
                if (waitMs > starvedMsPerFrame && n < Runs)
                {
                    testing::TestPartResultArray failures;
                    {
                        testing::ScopedFakeTestPartResultReporter quiet(
                            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
                        judge();
                    }
                    if (failures.size() == 0)
                        return;
                    std::printf("%s: %d failed checks, the first: %s\nrun again\n", wait.str().c_str(),
                                failures.size(), failures.GetTestPartResult(0).message());
                    again = true;
                    return;
                }
                judge();
            });
            if (!again)
                return;
        }
    }

    LoopSource m_Source;
    std::unique_ptr<LoopProcess> m_Process;
};

// 1080p50 from output 5 into input 1 in one process: after the warm-up the
// frames come back in order with their pictures, 16 channels of samples
// with their channel status in 8 services of two, and the packets. The
// profiling report after the stop counts the frames of both stages and the
// callback cycles of the phase. A run whose threads waited for a processor
// long enough to send black frames on their own is starved and runs again,
// up to three runs, with its wait in every message.
TEST_F(MxMemlessLoopTest, OutputFiveIntoInputOne)
{
    UseCard(MemlessClock(0.05));
    MakePictures(NURVO_VIDSTD_1080P50);
    // The runnable wait of the process's threads, in all, per frame, above
    // which a run is starved: half a frame period of the slowed clock (a
    // starved host sends black frames on its own, which break the run of
    // whole frames).
    const double starvedMsPerFrame = 1000.0 / 50 / std::stod(MemlessClock(0.05)) / 2;
    JudgeUnlessStarved(starvedMsPerFrame, [&](const LoopVerdict& verdict) {
        m_Source.m_OutRows.clear();
        LoopProcess& process = Process(2);
        OutputRow(0, {5}, NURVO_VIDSTD_1080P50, -1, LoopRow(true, true));
        InputRow(1, {1}, NURVO_VIDSTD_1080P50, -1, LoopRow(false, true), PictureAndAudioCheck(16));
        EmuControl::KySdiRxCounters since;
        ASSERT_TRUE(EmuControl::GetKySdiRxCounters(KyPcie4Path, 1, since));
        const std::map<std::string, ThreadCpu> before = ThreadCpuById();
        ASSERT_EQ(NURVO_OK, process.Start());
        ASSERT_TRUE(process.WaitFor(1, HdLoopFrames, 300));
        const double waitMs = static_cast<double>(ThreadWaitNsSince(before)) / 1e6 / HdLoopFrames;
        ASSERT_EQ(NURVO_OK, process.Stop());
        const std::vector<MemlessSeen> frames = process.Delivered(1);
        size_t first = 0;
        const size_t run = LongestRun(frames, first);
        verdict(waitMs, [&] {
            EXPECT_GE(run, HdLoopRun) << Pattern(frames);
            ExpectCleanInput(1, since);
        });
        ASSERT_GT(run, 0u);
        for (size_t i = first; i < first + run; ++i)
            ExpectPackets(frames[i]);

        testing::internal::CaptureStdout();
        EXPECT_EQ(NURVO_OK, process.PrintProfilingInfo());
        const std::string report = testing::internal::GetCapturedStdout();
        SCOPED_TRACE(report);
        EXPECT_NE(std::string::npos, report.find("\n== Configuration: #rows=2, #phases=1, delay=4\n"));
        EXPECT_EQ(FrameSpans(process.OutputDone(0)), ReportFrameSpans(report, "1", "POSTPROC"));
        // The input stage stops after the output and callback stages: the
        // frame periods it then runs without a frame from the cache, which
        // nothing frees any more, count in its report, not among the frames
        // delivered.
        const long long preproc = ReportFrameCount(report, "2", "PREPROC");
        EXPECT_GE(preproc, static_cast<long long>(frames.size()));
        EXPECT_LE(preproc, static_cast<long long>(frames.size()) + 10);
        EXPECT_EQ(FrameSpans(process.CallbacksDone()), ReportFrameSpans(report, "-", "PHASE-0"));
        EXPECT_TRUE(ReportFrameSpans(report, "1", "PREPROC").empty());
        EXPECT_TRUE(ReportFrameSpans(report, "2", "POSTPROC").empty());
        EXPECT_TRUE(ReportFrameSpans(report, "-", "PHASE-1").empty());
        // Every frame that came back whole was written by a callback and sent.
        EXPECT_GE(process.OutputDone(0), static_cast<long long>(run));
        EXPECT_GE(process.CallbacksDone(), static_cast<long long>(run));
    });
}

// The SD loops at once in two processes on one card: 625i50 raw rows of
// 10-bit lines 5 -> 1, WSS over a V210 row 6 -> 2 whose output runs dry
// once, and a zero-copy row 7 -> 3 (delay 6: a ring of 7 frames); and
// 525i59.94 line-21 captions over a V210 row 8 -> 4 whose callback stalls
// six frame periods once. The raw lines come back unchanged, the records
// and the packets as written, the pictures byte-exact but for the two lines
// that carry WSS or line 21; the underflow restarts the output once and the stall costs
// only black frames: each a single stretch of frames that are not whole,
// then the written frames in order. A run whose threads waited for a
// processor long enough to send black frames on their own is starved and
// runs again, up to three runs, with its wait in every message.
TEST_F(MxMemlessLoopTest, SdRowsOfEachFormThroughAnUnderflowAndAStall)
{
#ifdef NURVO_LOOP_SANITIZED
    GTEST_SKIP() << "four SD loops take minutes on the sanitized build's slower clock";
#endif
    UseCard("0.1");
    const int pal = NURVO_VIDSTD_625I50;
    const int ntsc = NURVO_VIDSTD_525I59_94;
    // The runnable wait of the process's threads, in all, per frame, above
    // which a run is starved: half a 625-line frame period of the slowed
    // clock (a starved host sends black frames and calls the callbacks late
    // on its own).
    constexpr double StarvedMsPerFrame = 1000.0 / 25 / 0.1 / 2;
    JudgeUnlessStarved(StarvedMsPerFrame, [&](const LoopVerdict& verdict) {
        m_Source.m_OutRows.clear();
        RawLoopSource raw;
        ASSERT_TRUE(raw.Make(pal));
        MakePictures(pal);
        m_Source.m_Audio = false;
        m_Source.m_Wss = true;
        LoopSource uyvy;
        MakePictures(pal, -1, 8, &uyvy, true);
        uyvy.m_Audio = false;
        LoopSource captions;
        MakePictures(ntsc, -1, 8, &captions);
        captions.m_Audio = false;
        captions.m_Line21 = true;
        LoopKinds rawKinds, wssKinds, uyvyKinds, captionKinds;

        std::unique_ptr<MemlessRecordingProcess> pa(new MemlessRecordingProcess(6));
        std::unique_ptr<MemlessRecordingProcess> pb(new MemlessRecordingProcess(2));
        MemlessRecordingProcess& a = *pa;
        MemlessRecordingProcess& b = *pb;
        ASSERT_EQ(NURVO_OK, a.AddMatrixCbFunc(LoopSource::Fill, &m_Source));
        ASSERT_EQ(NURVO_OK, a.AddMatrixCbFunc(LoopSource::Fill, &uyvy));
        ASSERT_EQ(NURVO_OK, a.AddMatrixCbFunc(RawLoopSource::Fill, &raw));
        ASSERT_EQ(NURVO_OK, a.SetEndToEndDelay(6));
        ASSERT_EQ(NURVO_OK, b.AddMatrixCbFunc(LoopSource::Fill, &captions));

        OutputRow(0, {5}, pal, -1, MemlessRawRow(1, raw.m_Lines), &a, &raw.m_OutRows);
        const RawLoopSource* rawSource = &raw;
        InputRow(1, {1}, pal, -1, MemlessRawRow(1, raw.m_Lines),
                 [rawSource, &rawKinds](KyMxFrame& frame, int) {
                     const int k = rawSource->Which(frame);
                     rawKinds.Set(static_cast<IMxFrame&>(frame).m_FrameNo, k);
                     return k >= 0;
                 },
                 &a);
        KyMxRowConfig wssOut = LoopRow(true, false);
        wssOut.m_AuxData.m_Sdi.m_Wss.m_OutputMode = KY_MXOUTMODE_ENCODE;
        KyMxRowConfig wssIn = LoopRow(false, false);
        wssIn.m_AuxData.m_Sdi.m_Wss.m_Enable = true;
        OutputRow(2, {6}, pal, -1, wssOut, &a);
        InputRow(3, {2}, pal, -1, wssIn, KindCheck(&m_Source, KY_PXFMT_V210, 2, 1, &wssKinds), &a);
        KyMxRowConfig zeroCopy = LoopRow(true, false);
        zeroCopy.m_Video.m_PixelFormat = KY_PXFMT_UYVY422_10B;
        zeroCopy.m_Video.m_ZeroCopy = true;
        KyMxRowConfig uyvyIn = LoopRow(false, false);
        uyvyIn.m_Video.m_PixelFormat = KY_PXFMT_UYVY422_10B;
        OutputRow(4, {7}, pal, -1, zeroCopy, &a, &uyvy.m_OutRows);
        InputRow(5, {3}, pal, -1, uyvyIn, KindCheck(&uyvy, KY_PXFMT_UYVY422_10B, 0, 0, &uyvyKinds), &a);

        KyMxRowConfig ccOut = LoopRow(true, false);
        ccOut.m_AuxData.m_Sdi.m_Line21.m_OutputMode = KY_MXOUTMODE_ENCODE;
        KyMxRowConfig ccIn = LoopRow(false, false);
        ccIn.m_AuxData.m_Sdi.m_Line21.m_Enable = true;
        OutputRow(0, {8}, ntsc, -1, ccOut, &b, &captions.m_OutRows);
        InputRow(1, {4}, ntsc, -1, ccIn, KindCheck(&captions, KY_PXFMT_V210, 2, 2, &captionKinds), &b);

        const int inputs[] = {1, 2, 3, 4};
        EmuControl::KySdiRxCounters sinceRx[4];
        for (int k = 0; k < 4; ++k)
            ASSERT_TRUE(EmuControl::GetKySdiRxCounters(KyPcie4Path, inputs[k], sinceRx[k]));
        EmuControl::KySdiTxCounters sinceTx;
        ASSERT_TRUE(EmuControl::GetKySdiTxCounters(KyPcie4Path, 6, sinceTx));
        const std::map<std::string, ThreadCpu> before = ThreadCpuById();
        ASSERT_EQ(NURVO_OK, a.Start());
        ASSERT_EQ(NURVO_OK, b.Start());
        // Once the WSS loop brought back a whole frame, its output runs dry for
        // a frame.
        ASSERT_GE(a.WaitUntil(3, [](const MemlessSeen& f) { return f.m_PictureOk; }, 0, 60), 0)
            << "WSS: " << Pattern(a.Delivered(3)) << " raw: " << Pattern(a.Delivered(1))
            << " zero copy: " << Pattern(a.Delivered(5)) << " line 21: " << Pattern(b.Delivered(1));
        const size_t injectedAt = a.NumDelivered(3);
        ASSERT_TRUE(EmuControl::InjectKyUnderflow(KyPcie4Path, 6));
        // The captions' callback stalls six frame periods once.
        ASSERT_GE(b.WaitUntil(1, [](const MemlessSeen& f) { return f.m_PictureOk; }, 0, 60), 0)
            << "line 21: " << Pattern(b.Delivered(1));
        const size_t stalledAt = b.NumDelivered(1);
        captions.m_StallMs = 6 * 1001 * 10 / 30;
        for (int row : {1, 5})
            ASSERT_TRUE(a.WaitFor(row, HdLoopFrames, 300)) << "row " << row;
        ASSERT_TRUE(a.WaitFor(3, injectedAt + 30, 300));
        ASSERT_TRUE(b.WaitFor(1, stalledAt + 30, 300));
        const double waitMs = static_cast<double>(ThreadWaitNsSince(before)) / 1e6 /
                              static_cast<double>(std::max<size_t>(a.NumDelivered(3), 1));
        ASSERT_EQ(NURVO_OK, a.Stop());
        ASSERT_EQ(NURVO_OK, b.Stop());
        const int delay = a.EndToEndDelay();
        ASSERT_EQ(6, delay);
        verdict(waitMs, [&] {
            const struct
            {
                const char* m_Name;
                MemlessRecordingProcess* m_Process;
                int m_Row;
                LoopKinds* m_Kinds;
                int m_Input;
                bool m_Packets;
            } loops[] = {
                {"raw rows 5 -> 1", &a, 1, &rawKinds, 1, false},
                {"zero copy 7 -> 3", &a, 5, &uyvyKinds, 3, true},
            };
            std::vector<int> ks;
            std::string pattern;
            for (const auto& loop : loops)
            {
                SCOPED_TRACE(loop.m_Name);
                const std::vector<MemlessSeen> frames = loop.m_Process->Delivered(loop.m_Row);
                EXPECT_GE(KindRun(frames, *loop.m_Kinds, ks, pattern), HdLoopRun) << pattern;
                if (loop.m_Packets)
                    ExpectSdPackets(frames, ks);
                ExpectCleanInput(loop.m_Input, sinceRx[loop.m_Input - 1]);
            }

            {
                // One injection, one restart.
                SCOPED_TRACE("WSS and an underflow 6 -> 2");
                const std::vector<MemlessSeen> frames = a.Delivered(3);
                KindRun(frames, wssKinds, ks, pattern);
                ExpectOneStretch(frames, ks, injectedAt, static_cast<size_t>(3 * delay + 3), pattern);
                ExpectSdPackets(frames, ks);
            }
            {
                // Fast recovery entered and left: black frames only while the
                // callbacks are behind.
                SCOPED_TRACE("line 21 and a stalled callback 8 -> 4");
                const std::vector<MemlessSeen> frames = b.Delivered(1);
                KindRun(frames, captionKinds, ks, pattern);
                ExpectOneStretch(frames, ks, stalledAt, static_cast<size_t>(6 + 2 * b.EndToEndDelay()), pattern);
                ExpectSdPackets(frames, ks);
                ExpectCleanInput(4, sinceRx[3]);
            }
            ExpectRunDryOnce(6, 2, sinceTx, sinceRx[1]);
        });
    });
}
// An underflow on the output that clocks the process, 525i59.94 8 -> 4,
// beside a second loop 7 -> 3 of the same process: the restart moves the
// process's frame clock ahead, the inputs' numbers follow, so their frames
// reach the callbacks again, and the other output moves its numbers on by
// the jump. The clocking loop sends the frame the card emptied and, once the
// restart came, the D frames it queued black; the other loop skips the
// numbers of the jump, at most with one stretch of bad frames; then both
// bring back the written frames in order, with no second restart and no
// cycle of fast recovery. The loops convert every line on the host: a run
// whose threads waited for a processor long enough to send black frames or
// call the callbacks late on their own is starved, and is run again, up to
// three runs; the last run, or the first that was not starved, is judged,
// with its wait in every message.
TEST_F(MxMemlessLoopTest, UnderflowOnTheClockingOutputRestartsOnce)
{
#ifdef NURVO_LOOP_SANITIZED
    GTEST_SKIP() << "the loops need about 45 frames, some 25 s at the sanitized build's slower clock";
#endif
    UseCard(MemlessClock(0.5));
    const int ntsc = NURVO_VIDSTD_525I59_94;
    MakePictures(ntsc);
    m_Source.m_Audio = false;
    m_Source.m_Line21 = true;
    // The runnable wait of the process's threads, in all, per frame of the
    // judged ones, above which a run is starved: half a frame period of the
    // slowed clock. (Two idle processors make it some 15 ms, one busy loop
    // at the lowest priority beside them some 30.)
    constexpr double StarvedMsPerFrame = 1001.0 / 30 / 0.5 / 2;
    JudgeUnlessStarved(StarvedMsPerFrame, [&](const LoopVerdict& verdict) {
        m_Source.m_OutRows.clear();
        LoopKinds clocking, other;
        LoopProcess& process = Process(4);
        KyMxRowConfig out = LoopRow(true, false);
        out.m_AuxData.m_Sdi.m_Line21.m_OutputMode = KY_MXOUTMODE_ENCODE;
        KyMxRowConfig in = LoopRow(false, false);
        in.m_AuxData.m_Sdi.m_Line21.m_Enable = true;
        // The output attached first clocks the process.
        OutputRow(0, {8}, ntsc, -1, out);
        InputRow(1, {4}, ntsc, -1, in, KindCheck(&m_Source, KY_PXFMT_V210, 2, 2, &clocking));
        OutputRow(2, {7}, ntsc, -1, LoopRow(true, false));
        InputRow(3, {3}, ntsc, -1, LoopRow(false, false), KindCheck(&m_Source, KY_PXFMT_V210, 0, 0, &other));
        ASSERT_EQ(NURVO_OK, process.Start());
        for (int row : {1, 3})
            ASSERT_GE(process.WaitUntil(row, [](const MemlessSeen& f) { return f.m_PictureOk; }, 0, 60), 0)
                << "row " << row << ": " << Pattern(process.Delivered(row));
        const size_t injectedAt = process.NumDelivered(1);
        const size_t otherAt = process.NumDelivered(3);
        const std::map<std::string, ThreadCpu> before = ThreadCpuById();
        ASSERT_TRUE(EmuControl::InjectKyUnderflow(KyPcie4Path, 8));
        // The stage sees the flag within 50 format events (about 12 frames).
        // A restart cycle never brought back more than 13 whole frames in a
        // row; once Settled have come the loop is back, whatever a loaded
        // machine does later.
        constexpr size_t Settled = 16;
        constexpr size_t Judged = 40;
        ASSERT_TRUE(process.WaitFor(1, injectedAt + Judged, 300));
        ASSERT_TRUE(process.WaitFor(3, otherAt + Judged, 300));
        const double waitMs = static_cast<double>(ThreadWaitNsSince(before)) / 1e6 / Judged;
        ASSERT_EQ(NURVO_OK, process.Stop());
        const int d = process.EndToEndDelay();
        const struct
        {
            const char* m_Name;
            int m_Row;
            size_t m_From;
            LoopKinds* m_Kinds;
            size_t m_Stretches;
            bool m_Jumps;
        } loops[] = {
            {"clocking loop 8 -> 4", 1, injectedAt, &clocking, 2, false},
            {"other loop 7 -> 3", 3, otherAt, &other, 2, true},
        };
        const auto judge = [&] {
            for (const auto& loop : loops)
            {
                SCOPED_TRACE(loop.m_Name);
                const std::vector<MemlessSeen> frames = process.Delivered(loop.m_Row);
                std::vector<int> ks;
                std::string pattern;
                KindRun(frames, *loop.m_Kinds, ks, pattern);
                ExpectOneStretch(frames, ks, loop.m_From, static_cast<size_t>(2 * d + 2), pattern, loop.m_Stretches,
                                 12, loop.m_Jumps, Settled);
                ExpectSdPackets(frames, ks);
                // The input's numbers moved on once, with the clock.
                int moves = 0;
                std::string numbers;
                const size_t end = JudgedEnd(frames, ks, loop.m_From, Settled);
                for (size_t i = std::max<size_t>(loop.m_From, 1); i < end; ++i)
                {
                    EXPECT_LT(frames[i - 1].m_FrameNo, frames[i].m_FrameNo) << "frame " << i;
                    moves += frames[i].m_FrameNo > frames[i - 1].m_FrameNo + 1 ? 1 : 0;
                    numbers += std::to_string(frames[i].m_FrameNo) + " ";
                }
                EXPECT_EQ(1, moves) << pattern << "\nnumbers from frame " << loop.m_From << ": " << numbers;
            }
            ExpectRunDryOnce(8, 4);
        };
        verdict(waitMs, judge);
    });
}
// Four loops at once, 5 -> 1, 6 -> 2, 7 -> 3 and 8 -> 4: each input row
// takes back the pictures and packets of its output row. An output whose
// frame the host had not converted in time sends a black one, without the
// packets; a run whose threads waited for a processor long enough for that
// is starved, and is run again, up to three runs.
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
    // The runnable wait of the process's threads, in all, per frame, above
    // which a run is starved: half a frame period of the slowed clock.
    constexpr double StarvedMsPerFrame = 1000.0 / 50 / 0.0125 / 2;
    JudgeUnlessStarved(StarvedMsPerFrame, [&](const LoopVerdict& verdict) {
        m_Source.m_OutRows.clear();
        LoopProcess& process = Process(8);
        for (int k = 0; k < 4; ++k)
        {
            OutputRow(k, {5 + k}, NURVO_VIDSTD_1080P50, -1, LoopRow(true, false));
            InputRow(4 + k, {1 + k}, NURVO_VIDSTD_1080P50, -1, LoopRow(false, false), PictureCheck());
        }
        EmuControl::KySdiRxCounters since[4];
        for (int k = 0; k < 4; ++k)
            ASSERT_TRUE(EmuControl::GetKySdiRxCounters(KyPcie4Path, 1 + k, since[k]));
        const std::map<std::string, ThreadCpu> before = ThreadCpuById();
        ASSERT_EQ(NURVO_OK, process.Start());
        for (int k = 0; k < 4; ++k)
            ASSERT_TRUE(process.WaitFor(4 + k, HdLoopFrames, 300));
        const double waitMs = static_cast<double>(ThreadWaitNsSince(before)) / 1e6 / HdLoopFrames;
        ASSERT_EQ(NURVO_OK, process.Stop());
        verdict(waitMs, [&] {
            for (int k = 0; k < 4; ++k)
            {
                SCOPED_TRACE("input " + std::to_string(1 + k));
                const std::vector<MemlessSeen> frames = process.Delivered(4 + k);
                size_t first = 0;
                const size_t run = LongestRun(frames, first);
                EXPECT_GE(run, HdLoopRun) << Pattern(frames);
                for (size_t i = first; i < first + run; ++i)
                    ExpectPackets(frames[i]);
                ExpectCleanInput(1 + k, since[k]);
            }
        });
    });
}

// 2160p50 on a quad link, 5-8 into 1-4 (both link standards), and on one
// 12G link, 5 into 1: the V210 pictures, 16 channels of samples with their
// channel status and the packets come back, and the inputs find every
// line's CRCs right.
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
    m_Source.m_Audio = true;
    for (const Case& c : cases)
    {
        SCOPED_TRACE("link standard " + std::to_string(c.m_LinkStd));
        MakePictures(NURVO_VIDSTD_2160P50, c.m_LinkStd, 2);
        m_Source.m_OutRows.clear();
        LoopProcess& process = Process(2);
        OutputRow(0, c.m_Out, NURVO_VIDSTD_2160P50, c.m_LinkStd, LoopRow(true, true));
        InputRow(1, c.m_In, NURVO_VIDSTD_2160P50, c.m_LinkStd, LoopRow(false, true), PictureAndAudioCheck(16));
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
