// The output stage of the memoryless engine for one output row on a
// block-based port. It owns the row's transmit channel and keeps the frames
// the process hands it in a queue ordered by frame number; as the device
// frees ring space it writes each frame's header, takes the frame's line
// slots from the channel, has its line processor fill them on a pool of
// four workers and commits lines as soon as their work is done. The pace
// comes from the channel's format events, which a companion thread waits
// for. A missing frame goes out black when the ring runs low; an underflow
// moves the frame timeline on by the end-to-end delay and restarts the
// output.
#ifndef NURVO_MATRIXMEMORYLESS_MXPOSTPROCESSMEMLESS_H
#define NURVO_MATRIXMEMORYLESS_MXPOSTPROCESSMEMLESS_H

#include "MatrixMemoryless/MxChannelMemlessTx.h"
#include "MatrixMemoryless/MxPostProcess.h"
#include "MatrixMemoryless/MxThreadPool.h"

#include <deque>
#include <memory>
#include <vector>

class MxPostProcessMemless : public MxPostProcess
{
public:
    // Fills the coded lines of a frame (MxPostProcessMemlessLineProcessor.h).
    class LineProcessor;
    // Its conversion tasks (MxPostProcessMemlessPxCnvTask.h).
    class PxCnvTask;
    class PxCnvTaskAnc;
    class PxCnvTaskHanc;
    class PxCnvTaskVanc;
    class PxCnvTaskRaw;
    class PxCnvTaskVideo;
    class PxCnvTaskVideo_ZeroCopy;

    // A format event (message class 5, type 4).
    class PostProcMsgEx : public PostProcMsg
    {
    public:
        static constexpr int MSG_FORMAT_EVENT = 4;
    static constexpr int MSG_CLOCK_RESTART = 5;    // the base's frame number: the clock's new start
        struct FormatEvent
        {
            bool m_TimedOut = false;
            int m_FrameId = 0;
            int m_EventType = 0;        // after time-outs: their count, 0 for a synthetic tick
            bool m_Underflow = false;
            int64_t m_FrameCount = 0;
            int m_Run = 0;              // the format-event thread's run that posted it
        };
        explicit PostProcMsgEx(const FormatEvent& event) : PostProcMsg(MSG_FORMAT_EVENT), m_Event(event)
        {
            m_MsgClass = 5;
        }
        FormatEvent m_Event;
    };

    // Waits for the channel's format events and posts them to the stage.
    class FmtEvThread : public MxThread2
    {
    public:
        FmtEvThread(MxPostProcessMemless* stage, MxChannelMemlessTx& tx);
        void RunDoProc() override;

        static constexpr int WAIT_MS = 40;
        static constexpr int MAX_EVENTS_BEFORE_POLL = 50;
        // Each start of the thread is a new run.
        int m_Run = 0;

    private:
        MxPostProcessMemless* m_pStage;
        MxChannelMemlessTx& m_Tx;
        MxChannelMemlessTx::FormatEventStatus m_Last;  // its event type counts time-outs
        bool m_LastUnderflow = false;
        int m_TimeOuts = 0;         // in a row
        int m_NumEvents = 0;
    };

    explicit MxPostProcessMemless(MxProcess* process);
    ~MxPostProcessMemless() override;

    NURVO_RESULT Attach(MxProcess* process, int row, const MxPortImpl& port) override;
    NURVO_RESULT Init() override;
    NURVO_RESULT Reset() override;
    NURVO_RESULT Start_Init(int a, int delay) override;
    NURVO_RESULT Start_Threads(const KyMxSchedulingArgs& args) override;
    NURVO_RESULT Stop_Cleanup() override;
    NURVO_RESULT Stop_Threads() override;
    NURVO_RESULT ApplyVideoStandard() override;
    // On the process's thread, before the callbacks fill a frame of a
    // zero-copy row: points its video lines into the ring where the frame
    // will lie, or back at its own memory when that place is not known.
    NURVO_RESULT PrepFrameForZeroCopy(MxFrame* frame) override;
    // On a row that does not clock the process: once the reference shows
    // the clock's new timeline, this row's numbers move on by as much as
    // the reference jumped past its own frame count.
    void EvClockRestart(int64_t start) override;
    // From the format-event thread.
    NURVO_RESULT EvFmtEvent(bool timedOut, int frameId, int kind, bool underflow, int64_t frameCount,
                            int run = 0);

    MxProcess* GetProcess() const { return m_pProcess; }
    MxChannelMemlessTx& Channel() { return m_Tx; }
    int64_t LastCommitted() const { return m_LastCommitted; }
    bool RestartPending() const { return m_RestartPending; }

    // 8-bit raw SDI cannot carry the low bits of the timing references:
    // restores the 0x3FF words of a HANC section of n symbols.
    static void RepairHancEavSav(uint8_t* line, int n, bool sd);

protected:
    void RunBegin() override;
    void RunEnd() override;
    void OnMsgEx(PostProcMsg& msg) override;
    void OnNewFrame(MxFrame* frame) override;
    virtual void OnFmtEvent(const PostProcMsgEx::FormatEvent& event);

private:
    bool TryPrepNextFrame();
    MxFrame* PrepFrame(MxFrame* frame);
    void FinalizeFrame();
    // After an underflow: the channel stopped, the frames dropped, the
    // numbers moved on by the end-to-end delay, the channel waiting for the
    // first of them.
    void Restart(int64_t eventFrame);
    // Queues the restart's first D frames, pre-initialised ones where the
    // queue has none of that number; false while the cache lacks one.
    bool FillRestart();
    // Measures how far the reference runs ahead of the frame this row
    // sends (a real event's count), and the jump once the clock restarted.
    void TrackClock(const PostProcMsgEx::FormatEvent& event);
    // Applies a measured jump between frames: the numbers up to the last
    // committed one plus the jump are skipped.
    void FollowClockJump();
    void ReleaseFrames();
    // The frame's video lines back at its own memory.
    void UnmapZeroCopy(MxFrame& frame) const;
    // The frame's video lines point at the lines being written.
    bool MappedAt(MxFrame& frame) const;
    // Enabled log level of the stage's lines; none by default.
    LogLevel m_LogLevel = LogLevel(0);

    MxChannelMemlessTx m_Tx;
    bool m_RestartPending = false;     // the restart waits for its first frames
    int64_t m_LastCommitted = INT64_MIN;
    int64_t m_StartFrame = INT64_MIN;
    int m_CurLine = 1;
    int m_NumCommitted = 0;
    int m_NumPending = 0;
    int m_NextLevelBField = 2;
    bool m_HeaderWritten = false;
    IXpCritSec* m_pHeaderLock = nullptr;
    int64_t m_HeaderFrame = 0;
    unsigned m_HeaderOffset = 0;
    std::unique_ptr<LineProcessor> m_LineProc;
    MxThreadPool m_Workers;
    std::vector<MxChannelMemless::CodedLineDesc> m_LineDescs;
    std::vector<MxChannelMemless::CodedLineDesc> m_ZeroCopyDescs;
    MxFrame* m_pFrame = nullptr;
    std::deque<MxFrame*> m_Queue;
    // Reference minus the frame count of this row's last real event.
    int64_t m_ClockLead = INT64_MIN;
    // After a restart of the clock: its first frame and the lead before.
    int64_t m_ClockRestartFrom = INT64_MIN;
    int64_t m_LeadBeforeRestart = INT64_MIN;
    int64_t m_PendingJump = 0;
    FmtEvThread m_FmtEvThread;
};

#endif // NURVO_MATRIXMEMORYLESS_MXPOSTPROCESSMEMLESS_H
