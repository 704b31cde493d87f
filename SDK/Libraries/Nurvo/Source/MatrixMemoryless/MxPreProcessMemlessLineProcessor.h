// The memoryless input stage's line processor: turns the coded lines of a
// received frame into the contents of a matrix frame. Lines are batched
// into conversion tasks that run on the stage's worker pool; finished tasks
// are collected in the order they were scheduled, and the lines whose
// processing is over are reported so that the stage can give them back to
// the DMA ring. Everything but the tasks' work runs on the stage's thread.
#ifndef NURVO_MATRIXMEMORYLESS_MXPREPROCESSMEMLESSLINEPROCESSOR_H
#define NURVO_MATRIXMEMORYLESS_MXPREPROCESSMEMLESSLINEPROCESSOR_H

#include "MatrixData/MxAncParser.h"
#include "MatrixMemoryless/MxChannelMemless.h"
#include "MatrixMemoryless/MxCodedLineTraits.h"
#include "MatrixMemoryless/MxLineTaskList.h"
#include "MatrixMemoryless/MxPreProcessMemless.h"
#include "MatrixMemoryless/MxPreProcessMemlessPxCnvTask.h"
#include "MatrixMemoryless/MxThreadPool.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class MxPreProcessMemless::LineProcessor
{
public:
    using RunReport = PixelConversions::PxCnvScript::RunReport;
    using TaskResult = std::pair<RunReport, PixelConversions::PxCnvScriptTask*>;

    // The tasks of one kind (of one link for HANC and VANC).
    template <class T>
    using TaskList = MxLineTaskList<T>;

    // Lines per task.
    static const int kMaxLinesPerTask = 32;
    static const int kNumHancTasks = 8;
    static const int kNumVancTasks = 2;
    static const int kNumRawTasks = 8;
    static const int kNumVideoTasks = 8;
    // How long a collection waits for the oldest task.
    static const int kCollectLimitSec = 600;
    // How long an idle worker of the pool polls for the next task before it
    // sleeps: lines that are already in the ring fill a task every few
    // microseconds, and each frame's tasks start on workers left idle by
    // the last frame's.
    static const int kWorkerPollUs = 50;

    LineProcessor();
    LineProcessor(const LineProcessor&) = delete;
    LineProcessor& operator=(const LineProcessor&) = delete;
    ~LineProcessor();

    // Set-up for a standard and a row; the frame is a template frame of the
    // row (its video buffer layout).
    NURVO_RESULT Init(MxThreadPool& pool, const MxVidStdPropsSdi& props, const MxRowConfig& config,
                      MxFrame& frame);
    // Takes coded line `line` (1-based); the coded and output lines done so
    // far. A line without a bound frame is ignored.
    std::pair<int, int> ProcessLine(int line, const MxChannelMemless::CodedLineDesc& desc);
    NURVO_RESULT OnNewFrame(MxFrame* frame);
    NURVO_RESULT FinalizeFrame();
    NURVO_RESULT CancelAllTasks();
    // Collects finished tasks in scheduling order; see the source.
    NURVO_RESULT WaitOnTask(PxCnvTask::Type kind, bool flag);

    // The frame's channel status, sample format and audio services from
    // its parsed HANC (the group records of m_HancContexts); nothing for a
    // frame without audio channels.
    NURVO_RESULT PostProcessAudio(IMxFrame& frame);

    const std::vector<MxCodedLineTraits>& LineTraits() const { return m_LineTraits; }

    MxFrame* m_pFrame = nullptr;
    std::vector<MxCodedLineTraits> m_LineTraits;
    int m_NumLinesDone = 0;
    int m_NumOutLinesDone = 0;
    std::vector<RunReport> m_HancProgress;
    std::vector<RunReport> m_VancProgress;
    RunReport m_VideoProgress{0, 0};
    MxThreadPool* m_pPool = nullptr;
    // A scheduled task and the future of its run, oldest first. A video
    // task that finished behind an older one still running may go back to
    // its free queue at once (`m_Done`): its entry keeps its report, and
    // whether it threw, until it is the oldest, so that lines are still
    // counted in scheduling order.
    struct Pending
    {
        std::future<TaskResult> m_Future;
        PxCnvTask* m_pTask;
        bool m_Done = false;
        bool m_Threw = false;
        RunReport m_Report{0, 0};
        int64_t m_SeqNum = -1;
    };
    std::deque<Pending> m_Pending;
    std::vector<std::unique_ptr<TaskList<PxCnvTaskHanc>>> m_HancLists;
    // The frame the parsers describe; they keep a pointer to it.
    MxFramePropsSdi m_ParserProps;
    // One parser and parse context per logical link.
    std::vector<std::unique_ptr<MxAncParser>> m_HancParsers;
    std::vector<MxAncParser::MxParseContext> m_HancContexts;
    TaskList<PxCnvTaskRaw> m_RawPool;
    std::vector<std::unique_ptr<TaskList<PxCnvTaskVanc>>> m_VancLists;
    std::vector<std::unique_ptr<MxAncParser>> m_VancParsers;
    std::vector<MxAncParser::MxParseContext> m_VancContexts;
    TaskList<PxCnvTaskVideo> m_VideoPool;
    bool m_SquareDivision = false;
    bool m_HancOn = false;
    bool m_VancOn = false;
    bool m_VideoOn = false;
    int m_NextLevelBField = 2;
    // A task or its scheduling failed for the current frame.
    bool m_Failed = false;

private:
    void Init_LineTraits(const MxVidStdPropsSdi& props, const MxRowConfig& config);
    NURVO_RESULT Init_HancTasks(const MxVidStdPropsSdi& props, const MxRowConfig& config);
    NURVO_RESULT Init_VancTasks(const MxVidStdPropsSdi& props, const MxRowConfig& config);
    NURVO_RESULT Init_RawTasks(const MxVidStdPropsSdi& props, const MxRowConfig& config);
    NURVO_RESULT Init_VideoTasks(const MxVidStdPropsSdi& props, const MxRowConfig& config, MxFrame& frame);
    NURVO_RESULT EnqueueLineHanc(const MxCodedLineTraits& t, const MxChannelMemless::CodedLineDesc& desc);
    NURVO_RESULT EnqueueLineVanc(const MxCodedLineTraits& t, const MxChannelMemless::CodedLineDesc& desc);
    NURVO_RESULT EnqueueLineRaw(const MxCodedLineTraits& t, const MxChannelMemless::CodedLineDesc& desc);
    NURVO_RESULT EnqueueLineVideo(const MxCodedLineTraits& t, const MxChannelMemless::CodedLineDesc& desc);
    // The list's current task; waits for one to come back when none is free.
    template <class T>
    T* TakeTask(TaskList<T>& list, PxCnvTask::Type kind, NURVO_RESULT& result);
    template <class T>
    NURVO_RESULT Schedule(TaskList<T>& list);
    // Queues a scheduled task on the pool (`busy`: it counts as busy
    // already); one that cannot be queued goes back to the free queue.
    template <class T>
    NURVO_RESULT Start(TaskList<T>& list, T* task, bool busy);
    NURVO_RESULT ScheduleTaskToRun(PxCnvTask* task);
    template <class T>
    void Recycle(TaskList<T>& list, PxCnvTask* task);
    void ComputeLinesDone();
    // Collects the oldest pending task (ready or about to be); its kind. A
    // task that failed fails the frame and sets `result`.
    PxCnvTask::Type CollectOldest(NURVO_RESULT& result);
    PxCnvTask::Type CollectAt(size_t index, NURVO_RESULT& result);
    // Collects the pending tasks that are done, oldest first, without waiting.
    NURVO_RESULT CollectReady();
    // Whether the oldest pending task has finished.
    bool OldestReady() const;
    // Polls the oldest pending task for a while, collecting the finished
    // HANC and VANC chains behind it and, when `kind` is video, giving the
    // finished video tasks behind it back to their free queue; whether a
    // task of `kind` came back.
    bool PollOldest(PxCnvTask::Type kind, NURVO_RESULT& result);
    // Gives the finished video tasks behind the oldest back to their free
    // queue (see Pending); whether there was one.
    bool FreeVideoDone();
    // Waits up to `limit` for the oldest pending task to finish; whether it
    // did. Waiting for a video task, it also ends early, without the oldest,
    // once a video task behind it is free again.
    bool WaitOnOldest(PxCnvTask::Type kind, std::chrono::seconds limit);
    // A failure inside a task: the frame is not delivered as valid.
    void FailFrame();
    // Empties the tasks that take lines now (not yet scheduled).
    void DropUnscheduledLines();
};

#endif // NURVO_MATRIXMEMORYLESS_MXPREPROCESSMEMLESSLINEPROCESSOR_H
