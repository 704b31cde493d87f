// The core of the memoryless matrix engine: up to 16 rows with their input
// and output stages and frame caches, one user-callback stage, and the
// "MX Proc" loop that keeps the reference frame, queues the rows' frames
// for the callbacks, deals them to the phases and hands them on, and
// recovers quickly when the callbacks fall behind the outputs.
#ifndef NURVO_MATRIXMEMORYLESS_MXPROCESSCORE_H
#define NURVO_MATRIXMEMORYLESS_MXPROCESSCORE_H

#include "Matrix/IMxProcess.h"
#include "Matrix/MxPortImpl.h"
#include "Matrix/MxThread2.h"
#include "Matrix/MxUtility.h"
#include "MatrixMemoryless/MxFrameCollCache.h"
#include "MatrixMemoryless/MxUserProcess.h"

#include <climits>
#include <deque>

class MxPreProcess;
class MxPostProcess;

class MxProcess : public IMxProcess, public MxThreadWithMsgLoop
{
public:
    static constexpr int MAX_ROWS = 16;
    static constexpr int MAX_PHASES = 8;

    struct RowInfo
    {
        MxRowConfig* m_pConfig = nullptr;   // one reference
        int m_InpIndex = -1;
        int m_OutpIndex = -1;
        // The port by which an input row joined another row's input stage
        // (which Start refuses); 0 for a stage of its own.
        int m_SharedPort = 0;
        MxFrameCollCache m_Cache;
    };

    struct MxUserProcData
    {
        int m_NextPhase = 0;
        int64_t m_LastCbFrame = -1;
        bool m_Busy[MAX_PHASES] = {};
        int64_t m_FrameInFlight[MAX_PHASES] = {};
        KyMxData m_CbData[MAX_PHASES];
        std::deque<MxFrame*> m_CbQueues[MAX_ROWS];     // oldest first; one reference each
        std::deque<MxFrame*> m_Histories[MAX_ROWS];    // newest first; one reference each
        MxProfile m_CbProfiles[MAX_PHASES];
        int64_t m_LastCbTime[MAX_PHASES] = {};
    };

    // The message of the process loop; a frame in it holds one reference.
    class ProcMsg : public ThreadMessage
    {
    public:
        enum Type
        {
            CB_DONE = 1,
            POSTPROC_DONE = 2,
            POSTPROC_UNDERFLOW = 3,
            PREPROC_DONE = 4,
            ZOD_CLOCK = 5,
            POSTPROC_MOVED_ON = 6,
        };
        explicit ProcMsg(int type) : ThreadMessage(1, type) {}
        ~ProcMsg() override;
        // A clock event makes an earlier one needless.
        bool Replaces(const ThreadMessage& queued) const override;

        int m_Row = 0;
        MxFrame* m_pFrame = nullptr;
        int64_t m_FrameNo = -1;
        int m_Phase = 0;
        int64_t m_RefFrame = INT64_MIN;
        KyTimeOfDay m_TimeOfDay;
        int64_t m_ToFrameNo = -1;       // POSTPROC_MOVED_ON: the row's new last frame
    };

    MxProcess();
    ~MxProcess() override;

    // IMxProcess
    NURVO_RESULT AddMatrixCbFunc(KyMxCallback callback, void* context) override;
    NURVO_RESULT Reset() override;
    NURVO_RESULT AttachRowToInput(int row, const MxPortImpl& port) override;
    NURVO_RESULT AttachRowToOutput(int row, const MxPortImpl& port, int delay) override;
    bool IsStarted() override { return m_State == 2; }
    NURVO_RESULT SetClockControl(KyMxClockMode, KyDevice*, int) override { return NURVO_E_NOT_IMPLEMENTED; }
    NURVO_RESULT NewClockSample(int64_t, int) override { return NURVO_E_NOT_IMPLEMENTED; }
    NURVO_RESULT SetNumPhases(int numPhases) override;
    NURVO_RESULT SetRowConfig(int row, const KyMxRowConfig& config) override;
    NURVO_RESULT SetVidStd(int row, const KyVideoStandard& vidStd) override;
    NURVO_RESULT SetVidBufFreeCb(KyMxVidBufFreeCallback) override { return NURVO_E_NOT_IMPLEMENTED; }
    NURVO_RESULT GetMinEndToEndDelay(int& frames, double& value) override;
    NURVO_RESULT GetDefEndToEndDelay(int& frames, double& value) override;
    NURVO_RESULT SetEndToEndDelay(int frames) override;
    NURVO_RESULT Start() override;
    // Also what stopping the loop thread through its base does.
    NURVO_RESULT Stop() override;
    NURVO_RESULT SetThreadScheduling(const KyMxThreadScheduling& scheduling) override;

    // From any thread: post to the loop. A frame passed in hands over the
    // caller's reference and must not be null.
    virtual void EvCbDone(int phase);
    virtual void EvZodClock(int64_t frame, const KyTimeOfDay& time);
    virtual void EvPostProcDone(int row, MxFrame* frame);
    virtual void EvPostProcUnderflow(int row, int64_t frame);
    // An output row that does not clock the process moved its numbers on
    // with the clock's jump: its last committed frame from to to, the
    // frames between skipped.
    virtual void EvPostProcMovedOn(int row, int64_t from, int64_t to);
    virtual void EvPreProcDone(int row, MxFrame* frame);

    // A free frame of the row's cache for that frame number (the caller owns
    // its collection's reference); null for an unknown row or none free.
    virtual MxFrame* GetFrameFromCache(int row, int64_t frame, MxFrameType type);
    virtual int NumPostProcess() const { return m_NumOutp; }
    virtual int NumPreProcess() const { return m_NumInp; }
    virtual MxPostProcess* PostProcess(int row);
    virtual MxPreProcess* PreProcess(int row);
    virtual RowInfo* Row(int row);
    virtual MxUserProcess* UserProcess() { return &m_UserProcess; }

    int State() const { return m_State; }
    int NumRows() const { return m_NumRows; }
    int NumPhases() const { return m_NumPhases; }
    int EndToEndDelay() const { return m_EndToEndDelay; }
    int CbLatency() const { return m_CbLatency; }
    int FastRecoveryState() const { return m_FastRecovery; }
    int64_t RefFrame() const { return m_RefFrame; }
    int OutpClockSource() const { return m_OutpClockSource; }
    int InpClockSource() const { return m_InpClockSource; }
    const KyMxThreadScheduling& ThreadScheduling() const { return m_Scheduling; }
    const MxUserProcData& UserData() const { return m_UserData; }

protected:
    // The loop thread's own start, beside the process's Start().
    using MxThreadWithMsgLoop::Start;

    virtual void AddFrameToCbQueue(MxFrame* frame);
    virtual void CleanCbFrameQueue(int64_t limit);
    virtual void EnterFastRecovery(int64_t frame);
    virtual void TryExitFastRecovery(int64_t frame);
    virtual NURVO_RESULT Start_Init();
    virtual NURVO_RESULT Start_Threads();
    virtual NURVO_RESULT Stop_Threads();
    virtual NURVO_RESULT Stop_Cleanup();
    virtual MxPostProcess* NewPostProcess() = 0;
    virtual MxPreProcess* NewPreProcess() = 0;
    virtual void OnCbDone(int phase);
    virtual void OnZodClock(int64_t frame, const KyTimeOfDay& time);
    virtual void OnPostProcDone(int row, MxFrame* frame);
    virtual void OnPostProcUnderflow(int row, int64_t frame);
    virtual void OnPostProcMovedOn(int row, int64_t from, int64_t to);
    virtual void OnPreProcDone(int row, MxFrame* frame);
    virtual NURVO_RESULT PickZodClockSource();
    virtual NURVO_RESULT ValidatePort(const MxPortImpl& port, bool input);

    void MaybeCallUserCallbacks(bool force);
    void OnMsg(ProcMsg& msg);
    // Enabled log level of the process's lines; none by default.
    LogLevel m_LogLevel = LogLevel(0);

    int m_State = 0;
    int m_NumRows = 0;
    RowInfo m_Rows[MAX_ROWS];
    int m_NumInp = 0;
    MxPreProcess* m_InpStages[MAX_ROWS] = {};
    MxUserProcess m_UserProcess;
    MxUserProcData m_UserData;
    int m_NumOutp = 0;
    MxPostProcess* m_OutpStages[MAX_ROWS] = {};
    int m_FastRecovery = 0;
    int64_t m_MinStayEnd = 0;
    int64_t m_ExitFrame = INT64_MAX;
    int64_t m_RefFrame = 0;
    int m_NumPhases = 1;
    int m_EndToEndDelay = -1;
    int m_CbLatency = 2;
    KyMxThreadScheduling m_Scheduling;
    int m_OutpClockSource = -1;
    int m_InpClockSource = -1;

private:
    // The frame numbers the output reports have given a row so far, so that
    // several output rows reporting one frame give each row one frame of a
    // number. Numbers more than 64 below the highest count as given.
    struct GivenFrames
    {
        bool m_Any = false;
        int64_t m_Last = 0;         // highest number given
        uint64_t m_Bits = 0;        // bit i: number m_Last - i given
        bool Has(int64_t n) const;
        void Add(int64_t n);
    };
    // A frame n of that kind from the row's cache unless the row was given
    // one already (null then, or when none is free; logged in that case).
    MxFrame* GiveFrame(int row, int64_t n, MxFrameType type);
    // A row whose frames for the callbacks come from the process, after its
    // output's reports: an output row without an input stage. A row with
    // an input stage reaches the callbacks with the frames it received only.
    bool FedByOutput(int row) const;
    // Fast recovery's exit, scheduled on the report of the row that started
    // it, whose frame n would go to the callbacks first.
    void ScheduleFastRecoveryExit(int row, int64_t n);

    NURVO_RESULT AttachRow(int row, const MxPortImpl& port, bool input);
    // Releases the frames held by the phases, queues and histories.
    void DropFrames(bool clearProfiles);
    static void ReleaseAll(std::deque<MxFrame*>& frames);

    GivenFrames m_Given[MAX_ROWS];
    // The last frame each output row reported sent (INT64_MIN: none since
    // the start or its restart), the row of the report being handled, and
    // the row whose report started fast recovery.
    int64_t m_LastReport[MAX_ROWS];
    // Reports an output row may still make, after the clock's restart and
    // after it moved its numbers on, before it counts as following it (0:
    // it does).
    int m_FollowingClock[MAX_ROWS] = {};
    int m_ReportRow = -1;
    int m_FastRecoveryRow = -1;
    // The reference frame at each output row's last report: a row whose
    // report came since the last clock event reported in this frame time.
    int64_t m_ReportRef[MAX_ROWS];
    // Once fast recovery's exit is scheduled: each output row's first frame
    // for the callbacks again, of one frame time for all rows.
    int64_t m_RegularFrom[MAX_ROWS];
};

#endif // NURVO_MATRIXMEMORYLESS_MXPROCESSCORE_H
