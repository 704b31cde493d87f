// The memoryless output stage's line processor: fills the coded lines of a
// frame in the transmit ring. Lines are batched into conversion tasks of
// their kinds that run on the stage's worker pool; finished tasks are
// collected in the order they were scheduled, and the number of leading
// lines whose every task is done is reported, so that the stage can commit
// them to the device. Everything but the tasks' work runs on the stage's
// thread.
#ifndef NURVO_MATRIXMEMORYLESS_MXPOSTPROCESSMEMLESSLINEPROCESSOR_H
#define NURVO_MATRIXMEMORYLESS_MXPOSTPROCESSMEMLESSLINEPROCESSOR_H

#include "MatrixData/MxAncBuilder.h"
#include "MatrixMemoryless/MxChannelMemless.h"
#include "MatrixMemoryless/MxCodedLineTraits.h"
#include "MatrixMemoryless/MxLineTaskList.h"
#include "MatrixMemoryless/MxPostProcessMemless.h"
#include "MatrixMemoryless/MxPostProcessMemlessPxCnvTask.h"
#include "MatrixMemoryless/MxThreadPool.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class MxPostProcessMemless::LineProcessor
{
public:
    using RunReport = PixelConversions::PxCnvScript::RunReport;
    using TaskResult = std::pair<RunReport, PixelConversions::PxCnvScriptTask*>;

    // The tasks of one kind (of one link for HANC and VANC).
    template <class T>
    using TaskList = MxLineTaskList<T>;

    static const int kMaxLinesPerTask = 32;
    static const int kNumHancTasks = 8;     // per link
    static const int kNumVancTasks = 2;     // per link
    static const int kNumRawTasks = 8;
    static const int kNumVideoTasks = 8;
    // How long a collection waits for the oldest task.
    static const int kCollectLimitSec = 60;
    // A collection that still waits after its poll sleeps this long at a
    // time for up to kDozeLimitMs, then blocks on the task.
    static constexpr int kDozeUs = 20;
    static constexpr int kDozeLimitMs = 5;

    LineProcessor();
    LineProcessor(const LineProcessor&) = delete;
    LineProcessor& operator=(const LineProcessor&) = delete;
    ~LineProcessor();

    // Set-up for a standard and a row; the frame is a template frame of the
    // row (its video buffer layout).
    NURVO_RESULT Init(MxThreadPool& pool, const MxVidStdPropsSdi& props, const MxRowConfig& config,
                      const MxFrame& frame);
    NURVO_RESULT OnNewFrame(MxFrame* frame);
    // Takes coded line `line` (1-based); the lines taken and the leading
    // lines done so far. A line without a bound frame is ignored.
    std::pair<int, int> ProcessLine(int line, const MxChannelMemless::CodedLineDesc& desc);
    NURVO_RESULT CancelAllTasks();
    // Collects finished tasks in scheduling order; see the source.
    NURVO_RESULT WaitOnTask(PxCnvTask::Type kind, bool flag);

    const std::vector<MxCodedLineTraits>& LineTraits() const { return m_LineTraits; }
    int NumLinesIn() const { return m_NumLinesIn; }
    int NumLinesDone() const { return m_NumLinesDone; }
    bool HasPending() const { return !m_Pending.empty(); }

private:
    // A scheduled task and the future of its run, oldest first.
    struct Pending
    {
        std::future<TaskResult> m_Future;
        PxCnvTask* m_pTask;
    };

    // The run order of one link's HANC (or VANC) tasks, which build the
    // link's context line by line. A task scheduled while its predecessor
    // has not yet run waits here, and the worker that ran the predecessor
    // runs it next: no hand-off through the stage's thread and the pool
    // between two tasks of a link. Results are given in scheduling order,
    // so that the link's lines done stay a prefix.
    struct Chain
    {
        using Promise = std::shared_ptr<std::promise<TaskResult>>;
        struct Held
        {
            PxCnvTaskAnc* m_pTask;
            Promise m_Promise;
        };
        struct Result
        {
            Promise m_Promise;
            TaskResult m_Value;
            std::exception_ptr m_Error;
        };
        std::mutex m_Mutex;
        std::condition_variable m_Cond;
        int64_t m_RanSeq = -1;        // the last task that ran (or never will)
        int64_t m_GivenSeq = -1;      // the last task whose result was given
        std::deque<Held> m_Held;
        std::map<int64_t, Result> m_Results;   // done, waiting for earlier ones

        // Until the task of that number has run.
        void WaitRan(int64_t seq);
        // Marks the task of that number as run; the held task that may run
        // now, if any.
        bool MarkRan(int64_t seq, Held& next);
        // Gives the result of task `seq` (a null promise: the task gives
        // none) once every earlier one is given.
        void Give(int64_t seq, Result result);
    };
    using ChainPtr = std::shared_ptr<Chain>;

    NURVO_RESULT Init_LineTraits(const MxVidStdPropsSdi& props, const MxRowConfig& config);
    NURVO_RESULT Init_HancTasks(const MxVidStdPropsSdi& props, const MxRowConfig& config);
    NURVO_RESULT Init_RawTasks(const MxVidStdPropsSdi& props, const MxRowConfig& config);
    NURVO_RESULT Init_VancTasks(const MxVidStdPropsSdi& props, const MxRowConfig& config);
    NURVO_RESULT Init_VideoTasks(const MxVidStdPropsSdi& props, const MxRowConfig& config, const MxFrame& frame);
    template <class T>
    NURVO_RESULT Init_AncTasks(std::vector<std::unique_ptr<TaskList<T>>>& lists, int count, PxCnvTask::Type kind,
                               const MxVidStdPropsSdi& props, const MxRowConfig& config);
    void ResetPools();
    void WriteCodedLineHeader(const MxCodedLineTraits& t, const MxChannelMemless::CodedLineDesc& desc);
    void EnqueueLineHanc(const MxCodedLineTraits& t, const MxChannelMemless::CodedLineDesc& desc);
    void EnqueueLineVanc(const MxCodedLineTraits& t, const MxChannelMemless::CodedLineDesc& desc);
    void EnqueueLineRaw(const MxCodedLineTraits& t, const MxChannelMemless::CodedLineDesc& desc);
    void EnqueueLineVideo(const MxCodedLineTraits& t, const MxChannelMemless::CodedLineDesc& desc);
    // The list's current task; waits for one to come back when none is free,
    // null when none can come back.
    template <class T>
    T* TakeTask(TaskList<T>& list, PxCnvTask::Type kind);
    template <class T>
    void Schedule(TaskList<T>& list);
    // Queues a scheduled task on the pool; one that cannot be queued is
    // recycled at once.
    template <class T>
    void Start(TaskList<T>& list, T* task);
    bool ScheduleTaskToRun(PxCnvTask* task);
    // Schedules a HANC or VANC task: it runs at once or after its
    // predecessor, on that one's worker; whether it was scheduled.
    bool ScheduleChained(const ChainPtr& chain, PxCnvTaskAnc* task);
    // Queues a chain's task on the pool; whether it could be queued.
    bool LaunchChain(const ChainPtr& chain, const Chain::Held& first);
    // Runs a chain's task and then, in turn, those held behind it. With
    // `apart`, of a HANC task only the build runs in turn; while the next
    // build waits, its lines are packed by another queued run.
    static void RunChain(MxThreadPool& pool, const ChainPtr& chain, Chain::Held held, bool apart);
    const ChainPtr& ChainOf(const PxCnvTask& task);
    // After a chain task is collected: the held task that can no longer
    // expect its predecessor's worker is queued (or failed).
    void ResumeChain(const ChainPtr& chain, int64_t seq);
    void ReleaseChains();
    template <class T>
    void Recycle(TaskList<T>& list, PxCnvTask* task);
    // Collects the oldest pending task (it is ready or about to be); its kind.
    PxCnvTask::Type CollectOldest();
    PxCnvTask::Type CollectAt(size_t index);
    // Collects the pending tasks that are done, oldest first, without waiting.
    void CollectReady();
    // Until the oldest pending task is done (true) or `limit` has passed, in
    // short sleeps; a finished chain task of `kind` ends it early (false).
    // A thread blocked on a task's future is woken by the worker that
    // finishes it: a system call that costs a virtual machine's worker tens
    // of microseconds for every task. A sleeping thread wakes on its own.
    bool DozeOnOldest(PxCnvTask::Type kind, std::chrono::seconds limit);
    // Lines done of a kind's links: link 0's, or twice the slowest of four.
    static int LinkLines(const std::vector<int>& done);
    void ComputeLinesDone();
    // A part of a line that no task writes counts as done at once.
    void CountDone(PxCnvTask::Type kind, int link);

    MxFrame* m_pFrame = nullptr;
    std::vector<MxCodedLineTraits> m_LineTraits;
    int m_NumLinesIn = 0;
    int m_NumLinesDone = 0;
    std::vector<int> m_HancDone;
    std::vector<int> m_VancDone;
    int m_VideoDone = 0;
    MxThreadPool* m_pPool = nullptr;
    std::deque<Pending> m_Pending;
    std::vector<std::unique_ptr<TaskList<PxCnvTaskHanc>>> m_HancLists;
    std::vector<ChainPtr> m_HancChains;
    std::vector<ChainPtr> m_VancChains;
    std::vector<std::unique_ptr<MxAncBuilder>> m_HancBuilders;
    std::vector<MxAncBuilder::MxBuildContext> m_HancContexts;
    TaskList<PxCnvTaskRaw> m_RawPool;
    std::vector<std::unique_ptr<TaskList<PxCnvTaskVanc>>> m_VancLists;
    std::vector<std::unique_ptr<MxAncBuilder>> m_VancBuilders;
    std::vector<MxAncBuilder::MxBuildContext> m_VancContexts;
    TaskList<PxCnvTaskVideo> m_VideoPool;
    bool m_SquareDivision = false;
    // Which kinds the set-up built.
    bool m_HancOn = false;
    bool m_RawOn = false;
    bool m_VancOn = false;
    bool m_VideoOn = false;
    // The active part of a line of a row without video: black.
    std::vector<uint8_t> m_BlackActive;
};

#endif // NURVO_MATRIXMEMORYLESS_MXPOSTPROCESSMEMLESSLINEPROCESSOR_H
