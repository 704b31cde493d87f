// Two loops of one memoryless process through the emulated /dev/KyPcie4,
// output 7 into input 3 as raw lines and output 8 into input 4 as V210 (rows
// 0 to 3 in that order), and the disturbances a running process meets: a
// callback, an output stage or an input stage that stalls for some frame
// periods, the whole process stopped for a while (its threads and the
// card's with it, while the card's clock runs on). The rig keeps what every callback cycle saw and
// judges each disturbance: the frames the callbacks lost beyond the
// disturbance's own, whether they came back to a steady run, the fast
// recoveries, and input frames handed over as received that were not.
#ifndef NURVO_MATRIXMEMORYLESS_TESTS_MXDISTURBANCERIG_H
#define NURVO_MATRIXMEMORYLESS_TESTS_MXDISTURBANCERIG_H

#include "MxLoopSources.h"
#include "MxMemlessRowRig.h"
#include "Core/EmuControl.h"
#include "MatrixMemoryless/MxPostProcessMemless.h"
#include "MatrixMemoryless/MxPreProcessMemless.h"
#include "MatrixMemoryless/MxProcessMemless.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Makes the next pass of whoever asks sleep that long, once.
class MxStallGate
{
public:
    void Arm(int ms) { m_Ms.store(ms); }
    bool Armed() const { return m_Ms.load() != 0; }
    void PassThrough()
    {
        if (const int ms = m_Ms.exchange(0))
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }

private:
    std::atomic<int> m_Ms{0};
};

// A stage of the disturbed process (the memoryless input or output stage,
// Stage, whose loop handles its own messages, Msg): the loop thread of the
// first stage to meet the armed gate stalls at that message.
template <typename Stage, typename Msg>
class MxStallingStage : public Stage
{
public:
    MxStallingStage(MxProcess* process, MxStallGate& gate) : Stage(process), m_Gate(gate) {}

protected:
    void OnMsgEx(Msg& msg) override
    {
        m_Gate.PassThrough();
        Stage::OnMsgEx(msg);
    }

private:
    MxStallGate& m_Gate;
};

// The memoryless process with stages that can stall, counting the fast
// recoveries it enters.
class MxDisturbedProcess : public MxProcessMemless
{
public:
    MxDisturbedProcess() { SetThreadScheduling(MemlessTestScheduling()); }
    ~MxDisturbedProcess() override
    {
        Stop();
        Reset();
    }
    int FastRecoveries() const { return m_FastRecoveries.load(); }

    MxStallGate m_InputGate;
    MxStallGate m_OutputGate;

protected:
    MxPreProcess* NewPreProcess() override
    {
        return new MxStallingStage<MxPreProcessMemless, MxPreProcess::PreProcMsg>(this, m_InputGate);
    }
    MxPostProcess* NewPostProcess() override
    {
        return new MxStallingStage<MxPostProcessMemless, MxPostProcess::PostProcMsg>(this, m_OutputGate);
    }
    void EnterFastRecovery(int64_t frame) override
    {
        if (FastRecoveryState() == 0)
            m_FastRecoveries++;
        MxProcessMemless::EnterFastRecovery(frame);
    }

private:
    std::atomic<int> m_FastRecoveries{0};
};

enum class MxDisturbance
{
    CallbackStall,  // the callback of one cycle takes that many frame periods
    OutputStall,    // an output stage's loop stalls that long
    InputStall,     // an input stage's loop stalls that long
    ProcessStop,    // the whole process is stopped that long
};

inline const char* MxDisturbanceName(MxDisturbance kind)
{
    switch (kind)
    {
    case MxDisturbance::CallbackStall: return "a stalled callback";
    case MxDisturbance::OutputStall: return "a stalled output stage";
    case MxDisturbance::InputStall: return "a stalled input stage";
    case MxDisturbance::ProcessStop: return "a stopped process";
    }
    return "";
}

// Stops this process for ms and lets it go on again (a helper process does
// it: a stopped process cannot wake itself).
inline bool MxStopThisProcess(int ms)
{
    const pid_t self = ::getpid();
    const pid_t helper = ::fork();
    if (helper < 0)
        return false;
    if (helper == 0)
    {
        ::kill(self, SIGSTOP);
        const timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
        ::nanosleep(&pause, nullptr);
        ::kill(self, SIGCONT);
        ::_exit(0);
    }
    int status = 0;
    return ::waitpid(helper, &status, 0) == helper && WIFEXITED(status);
}

class MxDisturbedLoop
{
public:
    // What a callback cycle saw of an input row's frame.
    struct Input
    {
        int64_t m_FrameNo = -1;
        KyMxFrameStatus m_Status = KY_FRMSTATUS_OK;
        uint64_t m_Time = 0;        // its time stamp, in ns
        bool m_Whole = false;       // the picture an output wrote
    };
    struct Cycle
    {
        int64_t m_FrameNo = 0;
        std::chrono::steady_clock::time_point m_At;
        Input m_Inputs[2];          // rows 1 and 3
    };
    // One disturbance and what it cost.
    struct Judged
    {
        MxDisturbance m_Kind = MxDisturbance::CallbackStall;
        int m_Frames = 0;           // its length in frame periods of the card
        int64_t m_Lost = -1;        // frame times the callbacks missed, -1: they never came back
        int64_t m_Beyond = -1;      // ... beyond the disturbance's own
    };

    // The card's video clock: a factor of real time, for the frame periods
    // of the disturbances in real time and the clock's restart.
    MxDisturbedLoop(KyDevice& device, int vidStd, double clockFactor)
        : m_Device(device), m_VidStd(vidStd), m_Clock(clockFactor)
    {
        const MxVidStdPropsSdi props(KyVideoStandard{vidStd, 0}, -1);
        m_PeriodMs = static_cast<double>(props.m_FrameProps.m_FramePeriodNs) / 1e6 / clockFactor;
    }
    ~MxDisturbedLoop() { m_Process.reset(); }

    // The pictures the outputs write, the rows, the callback; false with
    // the reason when one of them cannot be had.
    bool SetUp(std::string& error)
    {
        if (!m_Raw.Make(m_VidStd))
        {
            error = "no raw frames of the standard";
            return false;
        }
        const MxVidStdPropsSdi props(KyVideoStandard{m_VidStd, 0}, -1);
        int width = 0;
        MemlessPictureSize(props, width, m_Video.m_Lines);
        for (int k = 0; k < 8; ++k)
            m_Video.m_Pictures.push_back(V210Of(TestPicture(width, m_Video.m_Lines, k)));
        m_Video.m_LineBytes = m_Video.m_Pictures[0].size() / static_cast<size_t>(m_Video.m_Lines);
        m_Video.m_Sd = props.m_FrameProps.IsSd();
        m_Video.m_Audio = false;
        m_Raw.m_OutRows = {0};
        m_Video.m_OutRows = {2};
        m_Process.reset(new MxDisturbedProcess());
        KyMxRowConfig video = MemlessVideoRow(KY_PXFMT_V210);
        KyMxRowConfig videoOut = video;
        videoOut.m_AuxData.m_Sdi.m_AncPackets.m_OutputMode = KY_MXOUTMODE_ENCODE;
        const struct
        {
            bool m_Input;
            int m_Port;
            KyMxRowConfig m_Config;
        } rows[] = {
            {false, 7, MemlessRawRow(1, m_Raw.m_Lines)},
            {true, 3, MemlessRawRow(1, m_Raw.m_Lines)},
            {false, 8, videoOut},
            {true, 4, video},
        };
        for (int r = 0; r < 4; ++r)
        {
            KyMxPort port(&m_Device, rows[r].m_Port);
            NURVO_RESULT result = port.SetVideoStandard(KyVideoStandard{m_VidStd, 0}, -1);
            if (result < 4096)
                result = rows[r].m_Input ? m_Process->AttachRowToInput(r, *port.m_pImpl)
                                         : m_Process->AttachRowToOutput(r, *port.m_pImpl, 0);
            if (result < 4096)
                result = m_Process->SetRowConfig(r, rows[r].m_Config);
            if (result >= 4096)
            {
                error = "row " + std::to_string(r) + ": " + std::to_string(result);
                return false;
            }
        }
        if (m_Process->AddMatrixCbFunc(&MxDisturbedLoop::Callback, this) >= 4096)
        {
            error = "no callback";
            return false;
        }
        return true;
    }
    NURVO_RESULT Start() { return m_Process->Start(); }
    NURVO_RESULT Stop() { return m_Process->Stop(); }
    MxDisturbedProcess& Process() { return *m_Process; }
    double PeriodMs() const { return m_PeriodMs; }

    // Until count cycles more came than now; false after seconds of the wall
    // clock (a bound far above the frames').
    bool WaitCycles(size_t count, int seconds)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        const size_t until = m_Cycles.size() + count;
        return m_Changed.wait_for(lock, std::chrono::seconds(seconds), [&] { return m_Cycles.size() >= until; });
    }
    size_t NumCycles()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Cycles.size();
    }

    // Disturbs the running process for that many frame periods (of the
    // card's clock) and returns once it is over.
    void Disturb(MxDisturbance kind, int frames)
    {
        const int ms = static_cast<int>(frames * m_PeriodMs);
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            m_Disturbances.push_back(Disturbance{kind, frames, m_Cycles.size(), 0});
        }
        switch (kind)
        {
        case MxDisturbance::CallbackStall:
        case MxDisturbance::OutputStall:
        case MxDisturbance::InputStall:
        {
            // Over once the gate was passed and its stall slept.
            MxStallGate& gate = kind == MxDisturbance::CallbackStall ? m_CallbackGate
                                : kind == MxDisturbance::OutputStall ? m_Process->m_OutputGate
                                                                     : m_Process->m_InputGate;
            gate.Arm(ms);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (gate.Armed() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (kind == MxDisturbance::CallbackStall)
                WaitCycles(1, 60);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            break;
        }
        case MxDisturbance::ProcessStop: MxStopThisProcess(ms); break;
        }
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Disturbances.back().m_EndCycle = m_Cycles.size();
    }

    // What each disturbance cost, in frame periods of the card: from the
    // last cycle before it to the first of a run of steady cycles
    // (consecutive frame numbers) after it, by the time stamps of the raw
    // input's frames, less one, and less the disturbance's own frames. (The
    // frame numbers may jump further: an output's restart skips the end-to-
    // end delay's numbers.) A disturbance after which the cycles never ran
    // steady again has lost -1.
    std::vector<Judged> Judge(size_t steady = 10)
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        std::vector<Judged> out;
        const double periodNs = m_PeriodMs * 1e6 * m_Clock;
        for (size_t i = 0; i < m_Disturbances.size(); ++i)
        {
            const Disturbance& d = m_Disturbances[i];
            Judged j;
            j.m_Kind = d.m_Kind;
            j.m_Frames = d.m_Frames;
            const size_t limit = i + 1 < m_Disturbances.size() ? m_Disturbances[i + 1].m_StartCycle : m_Cycles.size();
            for (size_t c = d.m_EndCycle; d.m_StartCycle > 0 && c + steady <= limit; ++c)
            {
                bool run = true;
                for (size_t k = c + 1; k < c + steady && run; ++k)
                    run = m_Cycles[k].m_FrameNo == m_Cycles[k - 1].m_FrameNo + 1;
                if (!run)
                    continue;
                const double span =
                    static_cast<double>(m_Cycles[c].m_Inputs[0].m_Time) -
                    static_cast<double>(m_Cycles[d.m_StartCycle - 1].m_Inputs[0].m_Time);
                j.m_Lost = std::max<int64_t>(0, static_cast<int64_t>(span / periodNs + 0.5) - 1);
                j.m_Beyond = std::max<int64_t>(0, j.m_Lost - j.m_Frames);
                break;
            }
            out.push_back(j);
        }
        return out;
    }
    // Input frames handed over as received that were not: each row's frames
    // of status OK must carry time stamps and numbers that grow from cycle
    // to cycle (a frame that was never received carries the stamp an
    // earlier frame of its buffers had, or none).
    int StaleFrames()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        int stale = 0;
        for (int r = 0; r < 2; ++r)
        {
            uint64_t time = 0;
            int64_t number = INT64_MIN;
            for (const Cycle& c : m_Cycles)
            {
                const Input& f = c.m_Inputs[r];
                if (f.m_Status != KY_FRMSTATUS_OK)
                    continue;
                if (f.m_Time <= time || f.m_FrameNo <= number)
                    stale++;
                time = std::max(time, f.m_Time);
                number = std::max(number, f.m_FrameNo);
            }
        }
        return stale;
    }
    // Of the cycles, those whose input frames both came whole.
    size_t WholeCycles()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        size_t whole = 0;
        for (const Cycle& c : m_Cycles)
            whole += c.m_Inputs[0].m_Whole && c.m_Inputs[1].m_Whole ? 1 : 0;
        return whole;
    }
    // The frame numbers of the cycles, for the messages.
    std::string Numbers()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        std::string out;
        for (size_t i = 0; i < m_Cycles.size(); ++i)
        {
            for (const Disturbance& d : m_Disturbances)
                if (d.m_StartCycle == i)
                    out += "[" + std::string(MxDisturbanceName(d.m_Kind)) + "] ";
            out += std::to_string(m_Cycles[i].m_FrameNo) + " ";
        }
        return out;
    }

private:
    struct Disturbance
    {
        MxDisturbance m_Kind;
        int m_Frames;
        size_t m_StartCycle;    // cycles before it
        size_t m_EndCycle;      // cycles when it was over
    };

    static void Callback(KyMxData* data, void* context)
    {
        MxDisturbedLoop& loop = *static_cast<MxDisturbedLoop*>(context);
        loop.m_CallbackGate.PassThrough();
        RawLoopSource::Fill(data, &loop.m_Raw);
        LoopSource::Fill(data, &loop.m_Video);
        Cycle cycle;
        cycle.m_FrameNo = data->m_FrameNo;
        cycle.m_At = std::chrono::steady_clock::now();
        for (int r = 0; r < 2; ++r)
        {
            const size_t row = r == 0 ? 1 : 3;
            if (row >= data->m_Rows.size() || data->m_Rows[row].m_CurFrame == nullptr)
                continue;
            KyMxFrame& frame = *data->m_Rows[row].m_CurFrame;
            Input& in = cycle.m_Inputs[r];
            in.m_FrameNo = static_cast<IMxFrame&>(frame).m_FrameNo;
            in.m_Status = frame.m_Status;
            in.m_Time = static_cast<unsigned long long>(frame.m_TimeOfDay);
            in.m_Whole = in.m_Status == KY_FRMSTATUS_OK && (r == 0 ? loop.m_Raw.Which(frame) >= 0 : loop.ShowsPicture(frame));
        }
        {
            std::lock_guard<std::mutex> guard(loop.m_Mutex);
            loop.m_Cycles.push_back(cycle);
        }
        loop.m_Changed.notify_all();
    }
    // The V210 row's frame shows the picture its index packet names (an
    // interlaced one: field 1's lines, then field 2's).
    bool ShowsPicture(KyMxFrame& frame) const
    {
        const MemlessSeen seen = MemlessLookAt(&frame, nullptr);
        const KyMxVideoBuf* fields = frame.m_Video;
        const int first = fields[0].m_Height;
        if (seen.m_Index < 0 || fields[0].m_PixelFormat != KY_PXFMT_V210 ||
            first + std::max(fields[1].m_Height, 0) != m_Video.m_Lines)
            return false;
        const std::vector<uint8_t>& want = m_Video.m_Pictures[static_cast<size_t>(seen.m_Index) % 8];
        for (int y = 0; y < m_Video.m_Lines; ++y)
            if (std::memcmp(y < first ? MemlessLine(fields[0], 0, y) : MemlessLine(fields[1], 0, y - first),
                            want.data() + m_Video.m_LineBytes * static_cast<size_t>(y), m_Video.m_LineBytes) != 0)
                return false;
        return true;
    }

    KyDevice& m_Device;
    int m_VidStd;
    double m_Clock;
    double m_PeriodMs = 20;
    RawLoopSource m_Raw;
    LoopSource m_Video;
    MxStallGate m_CallbackGate;
    std::unique_ptr<MxDisturbedProcess> m_Process;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<Cycle> m_Cycles;
    std::vector<Disturbance> m_Disturbances;
};

#endif // NURVO_MATRIXMEMORYLESS_TESTS_MXDISTURBANCERIG_H
