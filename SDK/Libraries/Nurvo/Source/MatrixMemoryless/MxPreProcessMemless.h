// The input stage of the memoryless engine for one input row: it owns the
// row's receive channel, waits for the channel's format events on a
// companion thread, checks the frame headers in the receive ring, hands the
// received coded lines to its line processor (conversion tasks on four
// workers), gives processed lines back to the ring early, and completes
// one frame per frame period for the matrix process. Frames that cannot be
// received get a status that tells no signal, wrong standard, late and
// invalid apart. The row that is the clock source feeds the process's
// frame clock.
#ifndef NURVO_MATRIXMEMORYLESS_MXPREPROCESSMEMLESS_H
#define NURVO_MATRIXMEMORYLESS_MXPREPROCESSMEMLESS_H

#include "MatrixMemoryless/MxChannelMemlessRx.h"
#include "MatrixMemoryless/MxPreProcess.h"
#include "MatrixMemoryless/MxThreadPool.h"

#include <atomic>
#include <climits>
#include <memory>
#include <vector>

class MxFrame;

class MxPreProcessMemless : public MxPreProcess
{
public:
    // Converts the coded lines of a frame (MxPreProcessMemlessLineProcessor.h).
    class LineProcessor;
    // Its conversion tasks (MxPreProcessMemlessPxCnvTask.h).
    class PxCnvTask;
    class PxCnvTaskAnc;
    class PxCnvTaskHanc;
    class PxCnvTaskVanc;
    class PxCnvTaskRaw;
    class PxCnvTaskVideo;
    class PxCnvTaskVideo_ZeroCopy;

    static constexpr int NUM_WORKERS = 4;
    static constexpr int FMT_EVENT_WAIT_MS = 100;
    // A header at most this many frames after the expected one is taken
    // as its frame's, the ones between as lost.
    static constexpr int MAX_LOST_FRAMES = 64;

    // A format event for the stage's loop (class 3, type 3).
    class PreProcMsgEx : public PreProcMsg
    {
    public:
        static constexpr int MSG_CLASS_EX = 3;
        static constexpr int MSG_FMT_EVENT = 3;

        struct FormatEvent
        {
            bool m_TimedOut = false;    // no event came within the wait
            int m_FrameId = -1;
            int m_EventType = -1;
            bool m_IsValid = false;
            int64_t m_FrameCount = -1;
        };

        explicit PreProcMsgEx(const FormatEvent& event) : PreProcMsg(MSG_FMT_EVENT), m_Event(event)
        {
            m_MsgClass = MSG_CLASS_EX;
        }
        ~PreProcMsgEx() override {}

        FormatEvent m_Event;
    };

    // Waits for the channel's format events and posts them to the stage.
    class FmtEvThread : public MxThread2
    {
    public:
        FmtEvThread(MxPreProcessMemless* stage, MxChannelMemlessRx& rx);
        ~FmtEvThread() override;
        void RunDoProc() override;
        // The waits for an event so far.
        uint64_t NumWaits() const { return m_NumWaits.load(); }

    private:
        MxPreProcessMemless* m_pStage;
        MxChannelMemlessRx& m_Rx;
        std::atomic<uint64_t> m_NumWaits{0};
    };

    explicit MxPreProcessMemless(MxProcess* process);
    ~MxPreProcessMemless() override;

    NURVO_RESULT Attach(MxProcess* process, int row, const MxPortImpl& port) override;
    NURVO_RESULT Init() override;
    NURVO_RESULT Reset() override;
    NURVO_RESULT Start_Init(int a, int n) override;
    NURVO_RESULT Start_Threads(const KyMxSchedulingArgs& args) override;
    NURVO_RESULT Stop_Cleanup() override;
    NURVO_RESULT Stop_Threads() override;
    // The channel's ring for the standard: 5 frames, for a zero-copy video
    // row enough for the frames the callbacks may still see.
    NURVO_RESULT ApplyVideoStandard() override;
    // From the format-event thread: posts the event to the loop.
    virtual NURVO_RESULT EvFmtEvent(bool timedOut, int frameId, int eventType, bool valid, int64_t frameCount);

    MxProcess* GetProcess() const { return m_pProcess; }
    // The status of a frame the input could not deliver: no signal, another
    // standard on the line, else the one given.
    KyMxFrameStatus DeduceSignalStatus(KyMxFrameStatus status);

    const MxChannelMemlessRx& Channel() const { return m_Rx; }
    // The frames of the ring a standard gets (ApplyVideoStandard).
    int RingFrames() const { return m_RingFrames; }
    bool InSync() const { return m_InSync; }
    FmtEvThread& FormatEventThread() { return m_FmtEvThread; }
    int64_t FrameCounter() const { return m_FrameCounter; }
    // The number a frame of a stage that is not the clock source takes when
    // it would start as frame n against the reference frame ref, for the
    // process's end-to-end delay and callback latency: n, or a higher one
    // when frame n would reach the callbacks too late.
    static int64_t NumberAheadOfReference(int64_t n, int64_t ref, int delay, int cbLatency);

protected:
    NURVO_RESULT StopEnd() override;
    void RunBegin() override;
    void RunEnd() override;
    void OnMsgEx(PreProcMsg& msg) override;
    void OnFmtEvent(const PreProcMsgEx::FormatEvent& event);

private:
    void GetNewFrameAndInitialize();
    // A stage that is not the clock source moves its numbers on (never
    // back) when the next frame would reach the callbacks too late for the
    // reference frame: after the clock source's timeline jumped ahead (an
    // output's underflow restart), so that its frames are used again.
    void KeepAheadOfReference();
    // Completes the frame in progress; a status other than OK marks it
    // invalid with it.
    void FinalizeFrame(KyMxFrameStatus status = KY_FRMSTATUS_OK);
    // An event of type 0 while the input is not valid or out of sync: the
    // frame in progress is completed with the status, the next one started.
    void CompleteUnreceived(KyMxFrameStatus status);
    // The time stamp of a frame in progress that was not received: the one
    // expected, which moves on by a period.
    void StampUnreceived();
    void Resync(int64_t& r, const PreProcMsgEx::FormatEvent& event);
    // An event other than type 0 out of sync: what cannot be a frame goes.
    void DropUnsynced(int available);
    // The expected frame and those after it up to the header read were lost.
    void SkipLostFrames(int lost);
    void ReadLines(int available, int64_t r);
    // Completes the frames up to the unreceived frame r.
    void CompleteUnreceivedUpTo(int64_t r, KyMxFrameStatus status);
    // The number the next frame gets: after the frame in progress, or the
    // counter when none is.
    int64_t NextFrameNumber() const { return m_FrameActive ? m_CurFrameNo + 1 : m_FrameCounter; }

    MxChannelMemlessRx m_Rx;
    bool m_InSync = true;
    int m_CurLine = 1;
    bool m_HeaderChecked = false;
    int64_t m_FrameCountBase = INT64_MIN;
    int64_t m_FrameCounter = 0;
    KyTimeOfDay m_NextTimestamp;
    MxFrame* m_pFrame = nullptr;
    // A frame period is in progress (its frame may be null when the cache
    // had none) and its number.
    bool m_FrameActive = false;
    int64_t m_CurFrameNo = -1;
    std::unique_ptr<LineProcessor> m_LineProc;
    MxThreadPool m_Workers;
    std::vector<MxChannelMemless::CodedLineDesc> m_LineDescs;
    int m_NumReleased = 0;
    int m_NumHeld = 0;
    int m_RingFrames = 0;
    FmtEvThread m_FmtEvThread;
};

#endif // NURVO_MATRIXMEMORYLESS_MXPREPROCESSMEMLESS_H
