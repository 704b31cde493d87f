// Input rows of the public matrix process on the inputs of /dev/KyPcie4; an
// iteration is one frame reaching the callback.
// - BM_InputRowIdealClock: a 1080p50 file of 8 frames on input 1, the card's
//   `ideal` clock, one V210 row: frames per second (the card moves a frame
//   as soon as the input stage has read the one before, so the frames the
//   callback does not take in time are skipped, counted) and per frame the
//   process's processor time, the emulated card's share (its receiver: the
//   copy into the ring and the line checks) and the host's, beside the 20 ms
//   frame period.
// - BM_InputRowRealTime: FFmpeg's testsrc2 (synthetic pictures without
//   FFmpeg), 50 frames with two VANC packets carrying the frame index and
//   one HANC packet, looping on input 1 at real time, a V210 row with ANC:
//   the frames with a skip, a status not OK, a picture not FFmpeg's v210 of
//   the frame its packet names, packets not back, time stamps not a period
//   apart; and the seconds 500 frames take. --benchmark_min_time=10 makes it
//   the run of 500 frames (a pass shorter than 50 frames plays 8 of them).
// - BM_InputRow4kQuarterSpeed: 2160p50 files of 2 frames, a quad link on
//   ports 1-4 (link standards 0 and 1) and one 12G link on port 1 (3), on a
//   quarter-speed clock: frames lost or not byte-exact V210.
//   --benchmark_min_time=16 makes it the run of 200 frames.
// The process's threads take the ordinary policy (but its I/O threads): the
// real-time ones would take the processors from the emulated card. Real-time
// multiples are reported, not goals.
#include "BenchCpuFigures.h"
#include "BenchEmulationDir.h"
#include "FfmpegVideo.h"
#include "MemlessBenchSupport.h"
#include "SdiCodedFiles.h"
#include "MatrixMemoryless/Tests/MxMemlessRowRig.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int64_t Period50Ns = 20000000;

// A hash of a V210 picture of the bytes of its lines.
uint64_t HashLines(const uint8_t* const* lines, int count, size_t bytes)
{
    uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < count; ++y)
    {
        const uint8_t* p = lines[y];
        size_t i = 0;
        for (; i + 8 <= bytes; i += 8)
        {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            h = (h ^ w) * 1099511628211ull;
        }
        for (; i < bytes; ++i)
            h = (h ^ p[i]) * 1099511628211ull;
    }
    return h;
}

uint64_t HashV210(const std::vector<uint8_t>& v210, int height)
{
    const size_t line = v210.size() / static_cast<size_t>(height);
    std::vector<const uint8_t*> lines;
    for (int y = 0; y < height; ++y)
        lines.push_back(v210.data() + line * static_cast<size_t>(y));
    return HashLines(lines.data(), height, line);
}

// The files of the benchmarks in an emulation directory of their own, made
// once.
class InputFiles
{
public:
    static InputFiles& Instance()
    {
        static InputFiles files;
        return files;
    }
    const std::string& Dir() const { return m_Dir; }

    // The hashes of the pictures of a file made of the pictures of count
    // frames of the standard; false when it cannot be written.
    bool Make(const std::string& name, const MxVidStdPropsSdi& props, int count, bool ffmpeg,
              std::vector<uint64_t>& hashes, std::string& error)
    {
        const auto made = m_Hashes.find(name);
        if (made != m_Hashes.end())
        {
            hashes = made->second;
            return true;
        }
        int width = 0, height = 0;
        MemlessPictureSize(props, width, height);
        std::vector<Yuv422p10Picture> pictures;
        if (!ffmpeg || !FfmpegSourcePictures("testsrc2", width, height, "50", count, pictures, error))
        {
            pictures.clear();
            for (int i = 0; i < count; ++i)
                pictures.push_back(TestPicture(width, height, i));
        }
        for (Yuv422p10Picture& picture : pictures)
            SdiLegalPicture(picture);
        if (!WriteSdiCodedFile(m_Dir + "/" + name, props, 16, pictures, MemlessTestPackets))
        {
            error = "cannot write " + name;
            return false;
        }
        hashes.clear();
        for (const Yuv422p10Picture& picture : pictures)
            hashes.push_back(HashV210(V210Of(picture), height));
        m_Hashes[name] = hashes;
        return true;
    }

private:
    InputFiles() : m_Emulation(EmuControl::DefaultDescription()) { m_Dir = m_Emulation.Dir(); }

    BenchEmulationDir m_Emulation;
    std::string m_Dir;
    std::map<std::string, std::vector<uint64_t>> m_Hashes;
};

// What the callbacks saw of row 0.
class Tally
{
public:
    Tally(const std::vector<uint64_t>& hashes, int width, int height, bool packets)
        : m_Hashes(hashes), m_Width(width), m_Height(height), m_Packets(packets)
    {
    }
    static void Callback(KyMxData* data, void* context) { static_cast<Tally*>(context)->OnData(*data); }
    bool WaitFor(int64_t frames, int seconds = 30)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Cond.wait_for(lock, std::chrono::seconds(seconds), [&] { return m_Frames >= frames; });
    }
    int64_t Frames()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Frames;
    }
    // Forgets what came before.
    void Restart()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Skipped = m_NotOk = m_BadPicture = m_BadPackets = m_BadStamps = 0;
        m_Counted = m_Frames;
    }
    void Report(benchmark::State& state)
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        state.counters["frames"] = static_cast<double>(m_Frames - m_Counted);
        state.counters["skipped"] = static_cast<double>(m_Skipped);
        state.counters["not_ok"] = static_cast<double>(m_NotOk);
        state.counters["bad_picture"] = static_cast<double>(m_BadPicture);
        if (m_Packets)
            state.counters["bad_packets"] = static_cast<double>(m_BadPackets);
        state.counters["bad_stamps"] = static_cast<double>(m_BadStamps);
    }

private:
    void OnData(KyMxData& data)
    {
        KyMxFrame* frame = data.m_Rows.size() > 0 ? data.m_Rows[0].m_CurFrame : nullptr;
        const MemlessSeen seen = MemlessLookAt(frame, [this](KyMxFrame& f, int index) {
            const KyMxVideoBuf& video = f.m_Video[0];
            if (video.m_Width != m_Width || video.m_Height != m_Height || m_Hashes.empty())
                return false;
            std::vector<const uint8_t*> lines;
            for (int y = 0; y < video.m_Height; ++y)
                lines.push_back(MemlessLine(video, 0, y));
            const size_t bytes = static_cast<size_t>((m_Width + 5) / 6 * 16);
            const size_t at = index >= 0 ? static_cast<size_t>(index) % m_Hashes.size() : 0;
            return HashLines(lines.data(), m_Height, bytes) == m_Hashes[at];
        });
        bool packetsOk = seen.m_Packets.size() == 3;
        if (packetsOk)
        {
            const std::vector<SdiAncPacket> want = MemlessTestPackets(seen.m_Index);
            for (const SdiAncPacket& p : seen.m_Packets)
            {
                const SdiAncPacket& w = p.m_Did == 0x51 ? want[2] : want[p.m_Words[2] == want[0].m_Words[2] ? 0 : 1];
                packetsOk = packetsOk && p.m_Line == w.m_Line && p.m_Did == w.m_Did && p.m_Sdid == w.m_Sdid &&
                            p.m_Words == w.m_Words;
            }
        }
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            m_Skipped += data.m_NumSkipped;
            m_NotOk += seen.m_Status != KY_FRMSTATUS_OK;
            m_BadPicture += !seen.m_PictureOk;
            m_BadPackets += m_Packets && !packetsOk;
            if (m_LastNo >= 0)
            {
                const int64_t step = seen.m_FrameNo - m_LastNo;
                const int64_t off = static_cast<int64_t>(seen.m_Time - m_LastTime) - step * Period50Ns;
                m_BadStamps += step < 1 || off > 1000000 || off < -1000000;
            }
            m_LastNo = seen.m_FrameNo;
            m_LastTime = seen.m_Time;
            ++m_Frames;
        }
        m_Cond.notify_all();
    }

    const std::vector<uint64_t> m_Hashes;
    const int m_Width, m_Height;
    const bool m_Packets;
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    int64_t m_Frames = 0, m_Counted = 0;
    int64_t m_Skipped = 0, m_NotOk = 0, m_BadPicture = 0, m_BadPackets = 0, m_BadStamps = 0;
    int64_t m_LastNo = -1;
    KyTimeOfDay m_LastTime;
};

// One V210 row on the ports, the file on input 1, the card's clock; runs
// the iterations, a frame each, and reports. cpu: the CPU time per frame.
void RunRow(benchmark::State& state, const std::vector<int>& ports, int linkStd, const char* ioStd,
            const std::string& file, int fileFrames, bool ffmpeg, const std::string& clock, bool cpu)
{
    const int code = linkStd >= 0 ? NURVO_VIDSTD_2160P50 : NURVO_VIDSTD_1080P50;
    const MxVidStdPropsSdi props = MemlessProps(code, linkStd);
    InputFiles& files = InputFiles::Instance();
    std::vector<uint64_t> hashes;
    std::string error;
    if (!files.Make(file, props, fileFrames, ffmpeg, hashes, error))
    {
        state.SkipWithError(error.c_str());
        return;
    }
    KyDevice device;
    if (device.AttachToSerial(KyPcie4Serial) != NURVO_OK || !EmuControl::SetVideoClock(KyPcie4Path, clock) ||
        !EmuControl::SetKySdiInput(KyPcie4Path, 1, file, ioStd, error))
    {
        state.SkipWithError(("no input: " + error).c_str());
        return;
    }
    int width = 0, height = 0;
    MemlessPictureSize(props, width, height);
    Tally tally(hashes, width, height, true);
    KyMxPort port(&device, ports[0]);
    for (size_t i = 1; i < ports.size(); ++i)
        port.AddPhysicalPort(&device, ports[i], 0, 0);
    KyMxProcess process;
    if (port.SetVideoStandard(KyVideoStandard{code, 0}, linkStd) != NURVO_OK ||
        process.AttachRowToInput(0, port) != NURVO_OK ||
        process.SetRowConfig(0, MemlessVideoRow(KY_PXFMT_V210)) != NURVO_OK ||
        process.AddMatrixCbFunc(Tally::Callback, &tally) != NURVO_OK ||
        process.SetThreadScheduling(MemlessTestScheduling()) != NURVO_OK || process.Start() != NURVO_OK)
    {
        state.SkipWithError("the process does not start");
        return;
    }
    // The first frames come when the ring and the end-to-end delay filled.
    if (!tally.WaitFor(2, 60))
    {
        process.Stop();
        state.SkipWithError("no frame");
        return;
    }
    tally.Restart();
    int64_t want = tally.Frames();
    const BenchCpuMark cpuBefore = BenchCpuMark::Now();
    const auto begun = std::chrono::steady_clock::now();
    for (auto _ : state)
        if (!tally.WaitFor(++want))
        {
            state.SkipWithError("frames stopped");
            break;
        }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    const BenchCpuMark cpuAfter = BenchCpuMark::Now();
    process.Stop();
    process.Reset();
    EmuControl::SetKySdiInput(KyPcie4Path, 1, "", "", error);
    device.Detach();

    tally.Report(state);
    const double frames = static_cast<double>(state.iterations());
    const double periodSeconds = static_cast<double>(Period50Ns) / 1e9 / (clock == "0.25" ? 0.25 : 1.0);
    state.SetItemsProcessed(state.iterations());
    if (seconds > 0)
        state.counters["x_real_time"] = frames * periodSeconds / seconds;
    if (frames > 0)
    {
        state.counters["s_per_500"] = seconds / frames * 500;
        if (cpu)
        {
            const BenchFrameCpu perFrame(cpuBefore, cpuAfter, static_cast<int>(frames));
            BenchReportFrameCpu(state, perFrame, 0);
            state.counters["cpu_vs_period"] = perFrame.m_TotalMs / 1e3 / periodSeconds;
        }
    }
}

void BM_InputRowIdealClock(benchmark::State& state)
{
    RunRow(state, {1}, -1, "3GSDI 1080P50", "ideal8.sdi", 8, false, "ideal", true);
}

void BM_InputRowRealTime(benchmark::State& state)
{
    // A run shorter than the file's 50 frames (a short pass) plays 8.
    const int frames = state.max_iterations >= 50 ? 50 : 8;
    RunRow(state, {1}, -1, "3GSDI 1080P50", "testsrc2_" + std::to_string(frames) + ".sdi", frames, true, "real",
           true);
}

void BM_InputRow4kQuarterSpeed(benchmark::State& state)
{
    const int linkStd = static_cast<int>(state.range(0));
    const bool quad = linkStd != NURVO_VIDLNK_4K_SMPTE2082;
    RunRow(state, quad ? std::vector<int>{1, 2, 3, 4} : std::vector<int>{1}, linkStd,
           quad ? "3GSDI 1080P50" : "12GSDI 2160P50", "uhd" + std::to_string(linkStd) + ".sdi", 2, false, "0.25",
           false);
}

} // namespace

BENCHMARK(BM_InputRowIdealClock)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InputRowRealTime)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InputRow4kQuarterSpeed)
    ->Arg(NURVO_VIDLNK_4K_SMPTE425)
    ->Arg(NURVO_VIDLNK_4K_SMPTE425B)
    ->Arg(NURVO_VIDLNK_4K_SMPTE2082)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
