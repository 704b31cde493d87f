// The process core driven by stage doubles: input stages that post frames
// of their row's cache as finished, output stages that collect the frames
// handed to them and report them sent, and callbacks that record what they
// see and can be held in their phase.
#ifndef NURVO_MATRIXMEMORYLESS_TESTS_MXPROCESSCORERIG_H
#define NURVO_MATRIXMEMORYLESS_TESTS_MXPROCESSCORERIG_H

#include "MatrixMemoryless/MxPostProcess.h"
#include "MatrixMemoryless/MxPreProcess.h"
#include "MatrixMemoryless/MxProcessCore.h"
#include "WaitUntilSteady.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iterator>
#include <mutex>
#include <vector>

// What the doubles and callbacks saw, under one lock; the test waits on it.
class PcRecord
{
public:
    struct Callback
    {
        int m_Phase;
        int64_t m_FrameNo;
        std::vector<int64_t> m_Rows;            // current frame number per row
        std::vector<int64_t> m_Hist;            // earlier frames of row 0, newest first
    };

    template <typename Pred>
    bool WaitFor(Pred pred)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::seconds(30), [&] { return pred(); });
    }
    // Waits until no callback has come for 10 ms (2 s at most): a test
    // that steps its clock faster than real time lets the callbacks' thread
    // catch up, as the real frame period would; starved, its callbacks
    // would be skipped as busy.
    void SettleCallbacks()
    {
        WaitUntilSteady([&] {
            std::lock_guard<std::mutex> guard(m_Mutex);
            return m_Callbacks.size();
        });
    }
    template <typename F>
    void Change(F f)
    {
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            f();
        }
        m_Changed.notify_all();
    }

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<Callback> m_Callbacks;
    std::vector<int64_t> m_RefFrames;           // seen by the first input or output double
    std::deque<MxFrame*> m_NewFrames;           // kept by output doubles, one reference each
    int64_t m_LastOutput[MxProcess::MAX_ROWS];  // the last frame each row reported sent
    std::vector<std::pair<int64_t, int>> m_Sent; // (frame number, type) handed to output doubles
    std::vector<int> m_SentRow;                 // the row of each of those
    std::vector<std::pair<int, int64_t>> m_ClockRestarts;  // (row, start) told to output doubles
    bool m_Hold[MxProcess::MAX_PHASES] = {};
    int m_StageThreads = 0;                     // started minus stopped stage "threads"
    bool m_HoldLoop = false;                    // the loop waits in its next clock event
    bool m_LoopHeld = false;                    // ... and waits there now

    PcRecord() { std::fill(std::begin(m_LastOutput), std::end(m_LastOutput), INT64_MIN); }
};

// The time stamp the input doubles give the frame they deliver as number n:
// a frame in a callback carries it only when an input double delivered it.
inline KyTimeOfDay PcReceivedAt(int64_t n)
{
    return KyTimeOfDay(static_cast<unsigned>(100000 + n), 0u);
}

// What both stage doubles do: attach to any port, accept every row,
// record the reference frames, run their (idle) loop while started.
template <typename Base>
class PcStage : public Base
{
public:
    PcStage(MxProcess* process, PcRecord& record) : Base(process), m_Record(record)
    {
        this->m_VidStdProps = MxVidStdPropsSdi(KyVideoStandard{NURVO_VIDSTD_1080P50, 0}, -1);
    }
    ~PcStage() override { MxThreadWithMsgLoop::Stop(); }

    NURVO_RESULT Attach(MxProcess* process, int row, const MxPortImpl& port) override
    {
        this->m_pProcess = process;
        this->m_Row = row;
        this->m_Port = port;
        return m_AttachResult;
    }
    NURVO_RESULT Init() override { return NURVO_OK; }
    void EvRefFrame(int64_t frame, const KyTimeOfDay&) override
    {
        m_Record.Change([&] { m_Record.m_RefFrames.push_back(frame); });
    }
    NURVO_RESULT Reset() override { return NURVO_OK; }
    NURVO_RESULT Start_Init(int, int b) override
    {
        m_StartArg = b;
        return NURVO_OK;
    }
    NURVO_RESULT Start_Threads(const KyMxSchedulingArgs& args) override
    {
        m_Record.Change([&] { m_Record.m_StageThreads++; });
        return MxThreadWithMsgLoop::Start(args);
    }
    NURVO_RESULT Stop_Cleanup() override { return NURVO_OK; }
    NURVO_RESULT Stop_Threads() override
    {
        m_Record.Change([&] { m_Record.m_StageThreads--; });
        return MxThreadWithMsgLoop::Stop();
    }
    NURVO_RESULT ValidateRowConfig(const MxRowConfig&) override { return m_ValidateResult; }
    NURVO_RESULT ApplyVideoStandard() override { return NURVO_OK; }

    PcRecord& m_Record;
    NURVO_RESULT m_AttachResult = NURVO_OK;
    NURVO_RESULT m_ValidateResult = NURVO_OK;
    int m_StartArg = 0;         // the second argument of Start_Init (the delay of an output)
};

class PcInStage : public PcStage<MxPreProcess>
{
public:
    using PcStage::PcStage;

protected:
    void OnMsgEx(PreProcMsg&) override {}
};

// Records the frames handed to it and keeps those an output stage would,
// for the test to report them sent: as the real stage, it drops a frame
// whose number went out already and one of a number it holds a frame of.
class PcOutStage : public PcStage<MxPostProcess>
{
public:
    using PcStage::PcStage;
    using MxPostProcess::SetVideoStandard;

    void EvNewFrame(MxFrame* frame) override
    {
        bool keep = true;
        m_Record.Change([&] {
            const int64_t n = frame->m_FrameNo;
            const int row = frame->m_Row;
            m_Record.m_Sent.emplace_back(n, static_cast<int>(frame->m_FrameType));
            m_Record.m_SentRow.push_back(row);
            keep = row < 0 || row >= MxProcess::MAX_ROWS || n > m_Record.m_LastOutput[row];
            for (const MxFrame* f : m_Record.m_NewFrames)
                keep = keep && !(f->m_Row == row && f->m_FrameNo == n);
            if (keep)
                m_Record.m_NewFrames.push_back(frame);
        });
        if (!keep)
            frame->Release();
    }
    void EvClockRestart(int64_t start) override
    {
        m_Record.Change([&] { m_Record.m_ClockRestarts.emplace_back(m_Row, start); });
    }
    NURVO_RESULT SetVideoStandard(const KyVideoStandard& vidStd, int linkStd) override
    {
        m_VidStdProps = MxVidStdPropsSdi(vidStd, linkStd);
        return NURVO_OK;
    }

protected:
    void OnMsgEx(PostProcMsg&) override {}
    void OnNewFrame(MxFrame*) override {}
};

class PcProcess : public MxProcess
{
public:
    ~PcProcess() override
    {
        Stop();
        Reset();
        std::lock_guard<std::mutex> guard(m_Record.m_Mutex);
        for (MxFrame* f : m_Record.m_NewFrames)
            f->Release();
        m_Record.m_NewFrames.clear();
    }
    NURVO_RESULT PrintProfilingInfo() override { return NURVO_OK; }
    MxPostProcess* NewPostProcess() override { return new PcOutStage(this, m_Record); }
    MxPreProcess* NewPreProcess() override { return new PcInStage(this, m_Record); }
    // The doubles' ports have no devices to check.
    NURVO_RESULT ValidatePort(const MxPortImpl& port, bool input) override
    {
        return m_CheckPorts ? MxProcess::ValidatePort(port, input) : NURVO_OK;
    }

    using MxProcess::AddFrameToCbQueue;
    using MxProcess::ValidatePort;
    void SetLogLevel(int level) { m_LogLevel = LogLevel(level); }

    // Waits until the loop handled everything posted before: two clock
    // events at the current reference frame, the second seen by a stage.
    bool Barrier()
    {
        const size_t stages = static_cast<size_t>(NumPreProcess() + NumPostProcess());
        size_t seen = 0;
        {
            std::lock_guard<std::mutex> guard(m_Record.m_Mutex);
            seen = m_Record.m_RefFrames.size();
        }
        const int64_t ref = RefFrameForBarrier();
        EvZodClock(ref, KyTimeOfDay());
        EvZodClock(ref, KyTimeOfDay());
        const bool answered = m_Record.WaitFor([&] { return m_Record.m_RefFrames.size() > seen + stages; });
        m_Record.SettleCallbacks();
        return answered;
    }
    int64_t RefFrameForBarrier()
    {
        std::lock_guard<std::mutex> guard(m_Record.m_Mutex);
        return m_Record.m_RefFrames.empty() ? 0 : m_Record.m_RefFrames.back();
    }
    // A clock event, seen by the stages.
    bool Clock(int64_t ref)
    {
        const size_t stages = static_cast<size_t>(NumPreProcess() + NumPostProcess());
        size_t seen = 0;
        {
            std::lock_guard<std::mutex> guard(m_Record.m_Mutex);
            seen = m_Record.m_RefFrames.size();
        }
        EvZodClock(ref, KyTimeOfDay());
        return m_Record.WaitFor([&] { return m_Record.m_RefFrames.size() >= seen + stages; });
    }
    // A finished input frame of the row from its cache, stamped as received.
    bool Input(int row, int64_t frameNo)
    {
        MxFrame* f = GetFrameFromCache(row, frameNo, MX_FRAMETYPE_REGULAR);
        if (f == nullptr)
            return false;
        f->SetTimestamp(PcReceivedAt(frameNo));
        EvPreProcDone(row, f);
        return true;
    }
    // Holds the loop in its next clock event (true once it waits there), or
    // lets it go on.
    bool HoldLoop()
    {
        m_Record.Change([&] { m_Record.m_HoldLoop = true; });
        EvZodClock(RefFrameForBarrier(), KyTimeOfDay());
        return m_Record.WaitFor([&] { return m_Record.m_LoopHeld; });
    }
    void ReleaseLoop()
    {
        m_Record.Change([&] { m_Record.m_HoldLoop = false; });
    }
    // The output double sent frame frameNo of the row: the one it kept,
    // else (at start-up, or when none came in time) a fresh one; black when
    // asked. Frames it kept of earlier numbers never went out.
    bool Output(int row, int64_t frameNo, bool black = false)
    {
        MxFrame* f = nullptr;
        std::vector<MxFrame*> late;
        {
            std::lock_guard<std::mutex> guard(m_Record.m_Mutex);
            for (auto it = m_Record.m_NewFrames.begin(); it != m_Record.m_NewFrames.end();)
                if ((*it)->m_Row == row && (*it)->m_FrameNo <= frameNo)
                {
                    if ((*it)->m_FrameNo == frameNo)
                        f = *it;
                    else
                        late.push_back(*it);
                    it = m_Record.m_NewFrames.erase(it);
                }
                else
                    ++it;
            if (row >= 0 && row < MxProcess::MAX_ROWS)
                m_Record.m_LastOutput[row] = std::max(m_Record.m_LastOutput[row], frameNo);
        }
        for (MxFrame* l : late)
            l->Release();
        if (f == nullptr)
            f = GetFrameFromCache(row, frameNo, MX_FRAMETYPE_REGULAR);
        if (f == nullptr)
            return false;
        f->m_BlackFrame = black;
        EvPostProcDone(row, f);
        return true;
    }

    PcRecord m_Record;
    bool m_CheckPorts = false;

protected:
    void OnZodClock(int64_t frame, const KyTimeOfDay& time) override
    {
        {
            std::unique_lock<std::mutex> lock(m_Record.m_Mutex);
            if (m_Record.m_HoldLoop)
            {
                m_Record.m_LoopHeld = true;
                m_Record.m_Changed.notify_all();
                m_Record.m_Changed.wait(lock, [&] { return !m_Record.m_HoldLoop; });
                m_Record.m_LoopHeld = false;
            }
        }
        MxProcess::OnZodClock(frame, time);
    }
};

// A port set of one port without a device.
inline MxPortImpl PcPort(int param = 0)
{
    MxPortImpl port;
    port.AddPort(nullptr, 1, false, param, 0);
    return port;
}

inline KyMxRowConfig PcRowConfig(int history = 1)
{
    KyMxRowConfig c;
    c.m_Enable = true;
    c.m_RowParam = history;
    return c;
}

#endif // NURVO_MATRIXMEMORYLESS_TESTS_MXPROCESSCORERIG_H
