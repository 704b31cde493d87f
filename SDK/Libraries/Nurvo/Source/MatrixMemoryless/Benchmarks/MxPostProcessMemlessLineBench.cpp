// The output line processor on one V210 frame (1080p50 and 2160p50) with 16
// audio channels into coded lines in memory (no card: card_ms is 0), the
// benchmark's thread as the stage's loop thread. Every set-up below runs
// its frames in turn with the others, round after round, so that a busy
// machine weighs on all alike; each figure is the median of its rounds.
// Set-ups: the whole row (video and audio) on 1, 2, 4 and 8 workers; the
// row without video (what is left is the HANC and VANC chains, which run
// each link's tasks in order, and the stage's own work) on 1, 2, 4 and 8;
// the row without audio and the row without either on one worker.
// - BmOutputWorker: one worker per frame: the process's processor time, its
//   wall time and the memcpy of the V210 frame once; the worker's own
//   processor time (the process's less the stage thread's) beside the sum
//   of its parts, each part's share: video (without audio less without
//   either), audio (without video less without either) and what neither
//   takes (the ANC framing of every line and the blanking: without either).
// - BmOutputScaling: the serial share s = the shortest frame time of the
//   row without video (its ordered work with workers for every chain), less
//   the black active lines such a row copies, over the one-worker frame
//   time of the whole row; the speed-up of n = 2, 4 and
//   8 workers against the bound 1 / (s + (1 - s) / n), goal at least 80 %
//   of it each; and the workers' processor time per frame (the process's
//   less the stage thread's), whole and per worker, where cache traffic
//   between cores shows as a growth with n; and the time its threads waited,
//   runnable, for a processor per frame (a machine whose processors others
//   keep busy holds the workers back there).
#include "BenchCpuFigures.h"
#include "MatrixMemoryless/MxPostProcessMemlessLineProcessor.h"
#include "MatrixMemoryless/Tests/MxTxFrameRig.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

KyMxRowConfig BenchRow(bool video = true, bool audio = true)
{
    KyMxRowConfig c;
    c.m_Enable = true;
    c.m_VideoEnable = video;
    c.m_Video.m_PixelFormat = KY_PXFMT_V210;
    c.m_AudioEnable = audio;
    c.m_AudioDefault.m_Enable = audio;
    c.m_AudioDefault.m_OutputMode = KY_MXOUTMODE_ENCODE;
    return c;
}

// A picture and 16 channels of samples in the frame's output buffers.
void FillFrame(MxFrame& frame)
{
    std::mt19937 rng(7);
    KyMxVideoLine line;
    for (int f = 0; f < 2; f++)
        for (int l = 0; frame.Enc()->m_VideoBuf[f] != nullptr && frame.Enc()->GetVideoLine(f, l, line) == NURVO_OK;
             l++)
            for (int i = 0; i < line.m_Planes[0].m_NumSymbols && i < 16384; i++)
                line.m_Planes[0].m_pData[i] = static_cast<uint8_t>(rng());
    frame.m_VideoValid = true;
    for (size_t ch = 0; ch < frame.m_Audio.m_Channels.size(); ch++)
    {
        KyMxAudioChannel& c = frame.m_Audio.m_Channels[ch];
        for (int i = 0; i < c.m_MaxNumSamples && i < 1920; i++)
            c.m_pSamples[i] = static_cast<int32_t>(rng() & 0xFFFFFF00u);
        c.m_NumSamples = std::min(1920, c.m_MaxNumSamples);
        c.m_Valid = true;
    }
    for (size_t s = 0; s < 8 && s < frame.m_Audio.m_Services.size(); s++)
    {
        frame.m_Audio.m_Services[s].m_Valid = true;
        frame.m_Audio.m_Services[s].m_Channels = {static_cast<int>(2 * s), static_cast<int>(2 * s + 1)};
    }
    frame.m_AudioValid = true;
}




// One set-up: a row, its frame and a line processor on n workers; per round
// the wall time, the process's and the stage thread's processor time of
// each frame.
struct SetUp
{
    SetUp(TxCodedFrame& coded, bool video, bool audio, size_t workers)
        : m_Coded(coded), m_Rig(BenchRow(video, audio), coded, workers), m_Workers(workers)
    {
        MxFrame* frame = m_Rig.Frame();
        m_Ok = frame != nullptr && m_Rig.Init() == NURVO_OK;
        if (!m_Ok)
            return;
        FillFrame(*frame);
        for (int t = 0; t < coded.m_NumLines; t++)
            m_Descs.push_back(coded.Desc(t));
    }
    void Round(int frames)
    {
        MxFrame* frame = m_Rig.Frame();
        const BenchCpuMark cpu0 = BenchCpuMark::Now();
        const double stage0 = BenchThreadCpuSeconds();
        const auto wait0 = BenchRunnableWaits();
        const double t0 = BenchNowSeconds();
        for (int i = 0; i < frames; i++)
        {
            frame->m_FrameNo = m_Next++;
            m_Rig.m_Lp->OnNewFrame(frame);
            for (int t = 0; t < m_Coded.m_NumLines; t++)
                m_Rig.m_Lp->ProcessLine(t + 1, m_Descs[static_cast<size_t>(t)]);
            benchmark::ClobberMemory();
        }
        const double wall = BenchNowSeconds() - t0;
        const double stage = BenchThreadCpuSeconds() - stage0;
        m_WaitMs.push_back(BenchRunnableWaitSeconds(wait0, BenchRunnableWaits()) * 1000 / frames);
        const BenchFrameCpu cpu(cpu0, BenchCpuMark::Now(), frames);
        m_WallMs.push_back(wall * 1000 / frames);
        m_CpuMs.push_back(cpu.m_TotalMs);
        m_CardMs.push_back(cpu.m_CardMs);
        m_StageMs.push_back(stage * 1000 / frames);
    }
    double WallMs() const { return BenchMedian(m_WallMs); }
    double CpuMs() const { return BenchMedian(m_CpuMs); }
    double CardMs() const { return BenchMedian(m_CardMs); }
    double StageMs() const { return BenchMedian(m_StageMs); }
    double WaitMs() const { return BenchMedian(m_WaitMs); }
    // The workers' processor time per frame: the process's less the stage's.
    double WorkersMs() const
    {
        std::vector<double> w;
        for (size_t i = 0; i < m_CpuMs.size(); i++)
            w.push_back(m_CpuMs[i] - m_CardMs[i] - m_StageMs[i]);
        return BenchMedian(w);
    }

    TxCodedFrame& m_Coded;
    TxRig m_Rig;
    size_t m_Workers;
    bool m_Ok = false;
    std::vector<MxChannelMemless::CodedLineDesc> m_Descs;
    int64_t m_Next = 0;
    std::vector<double> m_WallMs, m_CpuMs, m_CardMs, m_StageMs, m_WaitMs;
};

constexpr size_t WorkerCounts[] = {1, 2, 4, 8};

// Every set-up of a standard, run round after round.
struct SetUps
{
    explicit SetUps(bool uhd)
        : m_Coded(uhd ? NURVO_VIDSTD_2160P50 : NURVO_VIDSTD_1080P50, uhd ? NURVO_VIDLNK_4K_SMPTE425 : -1)
    {
        for (size_t n : WorkerCounts)
        {
            m_Whole.emplace_back(new SetUp(m_Coded, true, true, n));
            m_NoVideo.emplace_back(new SetUp(m_Coded, false, true, n));
        }
        m_NoAudio.reset(new SetUp(m_Coded, true, false, 1));
        m_Neither.reset(new SetUp(m_Coded, false, false, 1));
    }
    std::vector<SetUp*> All()
    {
        std::vector<SetUp*> all;
        for (size_t i = 0; i < m_Whole.size(); i++)
        {
            all.push_back(m_Whole[i].get());
            all.push_back(m_NoVideo[i].get());
        }
        all.push_back(m_NoAudio.get());
        all.push_back(m_Neither.get());
        return all;
    }
    bool Ok()
    {
        for (SetUp* s : All())
            if (!s->m_Ok)
                return false;
        return true;
    }
    void Run(int rounds, int frames)
    {
        for (SetUp* s : All())
            s->Round(1);        // the first frame of each warms its memory
        for (int r = 0; r < rounds; r++)
        {
            for (SetUp* s : All())
                s->Round(frames);
            BlackRound(frames);
        }
    }
    // What a row without video does that the whole row does not: the stage
    // thread copies a black active part into every video line.
    void BlackRound(int frames)
    {
        const size_t bytes = static_cast<size_t>((m_Coded.m_ActiveSymbols * 10 + 7) / 8);
        std::vector<uint8_t> black(bytes, 0x40);
        const double t0 = BenchNowSeconds();
        for (int i = 0; i < frames; i++)
        {
            for (int t = 0; t < m_Coded.m_NumLines; t++)
                if (m_Coded.m_Coded.IsVideoLine(t + 1))
                    std::memcpy(m_Coded.Active(t), black.data(), bytes);
            benchmark::ClobberMemory();
        }
        m_BlackMs.push_back((BenchNowSeconds() - t0) * 1000 / frames);
    }
    double BlackMs() const { return BenchMedian(m_BlackMs); }

    TxCodedFrame m_Coded;
    std::vector<std::unique_ptr<SetUp>> m_Whole, m_NoVideo;
    std::unique_ptr<SetUp> m_NoAudio, m_Neither;
    std::vector<double> m_BlackMs;
};

// Rounds and frames a round (CI's single pass: one short round).
int Rounds() { return BenchSmoke() ? 1 : 15; }
int FramesPerRound() { return BenchSmoke() ? 2 : 10; }

const char* StdLabel(bool uhd) { return uhd ? "2160p50 V210, 16 channels" : "1080p50 V210, 16 channels"; }

void BmOutputWorker(benchmark::State& state)
{
    const bool uhd = state.range(0) != 0;
    SetUps setUps(uhd);
    if (!setUps.Ok())
    {
        state.SkipWithError("no line processor");
        return;
    }
    for (auto _ : state)
        setUps.Run(Rounds(), FramesPerRound());
    SetUp& whole = *setUps.m_Whole[0];
    // The worker's own processor time: the stage thread's (its waits for
    // the tasks poll and doze, more the less the worker has to do) is not
    // the worker's, nor are the black active lines that rows without video
    // copy on it.
    const double neither = setUps.m_Neither->WorkersMs();
    const double video = std::max(0.0, setUps.m_NoAudio->WorkersMs() - neither);
    const double audio = std::max(0.0, setUps.m_NoVideo[0]->WorkersMs() - neither);
    const double sum = video + audio + neither;
    BenchFrameCpu cpu;
    cpu.m_TotalMs = whole.CpuMs();
    cpu.m_CardMs = whole.CardMs();
    cpu.m_HostMs = cpu.m_TotalMs - cpu.m_CardMs;
    // The frame's one copy: its V210 picture, coded once.
    const size_t v210Bytes = uhd ? size_t(10240) * 2160 : size_t(5120) * 1080;
    const double memcpyMs = BenchFrameCopiesSeconds(v210Bytes, 1) * 1000;
    BenchReportFrameCpu(state, cpu, memcpyMs);
    state.counters["host_over_memcpy"] = memcpyMs > 0 ? cpu.m_HostMs / memcpyMs : 0;
    state.counters["wall_ms"] = whole.WallMs();
    state.counters["worker_cpu_ms"] = whole.WorkersMs();
    state.counters["stage_cpu_ms"] = whole.StageMs();
    state.counters["parts_sum_ms"] = sum;
    state.counters["video_ms"] = video;
    state.counters["audio_ms"] = audio;
    state.counters["framing_blanking_ms"] = neither;
    state.counters["video_share"] = sum > 0 ? video / sum : 0;
    state.counters["audio_share"] = sum > 0 ? audio / sum : 0;
    state.counters["framing_blanking_share"] = sum > 0 ? neither / sum : 0;
    state.counters["whole_over_parts"] = sum > 0 ? whole.WorkersMs() / sum : 0;
    state.SetLabel(StdLabel(uhd));
}
BENCHMARK(BmOutputWorker)->Arg(0)->Arg(1)->ArgName("4k")->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BmOutputScaling(benchmark::State& state)
{
    const bool uhd = state.range(0) != 0;
    SetUps setUps(uhd);
    if (!setUps.Ok())
    {
        state.SkipWithError("no line processor");
        return;
    }
    for (auto _ : state)
        setUps.Run(Rounds(), FramesPerRound());
    const double t1 = setUps.m_Whole[0]->WallMs();
    double serial = 0;
    for (size_t i = 0; i < setUps.m_NoVideo.size(); i++)
    {
        const double t = setUps.m_NoVideo[i]->WallMs();
        serial = i == 0 ? t : std::min(serial, t);
        state.counters["no_video_ms_" + std::to_string(setUps.m_NoVideo[i]->m_Workers)] = t;
    }
    // The row without video writes black active lines on the stage thread.
    const double black = setUps.BlackMs();
    serial = std::max(0.0, serial - black);
    const double s = t1 > 0 ? std::min(1.0, serial / t1) : 0;
    state.counters["black_fill_ms"] = black;
    state.counters["one_worker_ms"] = t1;
    state.counters["serial_ms"] = serial;
    state.counters["serial_share"] = s;
    std::vector<std::string> goals;
    for (size_t i = 0; i < setUps.m_Whole.size(); i++)
    {
        SetUp& set = *setUps.m_Whole[i];
        const std::string n = std::to_string(set.m_Workers);
        const double workers = set.WorkersMs();
        state.counters["workers_cpu_ms_" + n] = workers;
        state.counters["per_worker_cpu_ms_" + n] = workers / static_cast<double>(set.m_Workers);
        state.counters["stage_cpu_ms_" + n] = set.StageMs();
        state.counters["runnable_wait_ms_" + n] = set.WaitMs();
        if (set.m_Workers == 1)
            continue;
        const double speedUp = set.WallMs() > 0 ? t1 / set.WallMs() : 0;
        const double bound = 1.0 / (s + (1.0 - s) / static_cast<double>(set.m_Workers));
        state.counters["speed_up_" + n] = speedUp;
        state.counters["wall_ms_" + n] = set.WallMs();
        state.counters["bound_" + n] = bound;
        goals.push_back(BenchGoal(state, "of_bound_" + n, speedUp / bound, 0.8, false));
    }
    state.SetLabel(std::string(StdLabel(uhd)) + "; " + BenchJoin(goals));
}
BENCHMARK(BmOutputScaling)->Arg(0)->Arg(1)->ArgName("4k")->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace
