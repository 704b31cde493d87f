// The conversion tasks of one kind that a memoryless line processor keeps
// (of one link for HANC and VANC): the free ones in order, the one taking
// lines, and the sequence number of the last one collected, which a thread
// can wait for.
#ifndef NURVO_MATRIXMEMORYLESS_MXLINETASKLIST_H
#define NURVO_MATRIXMEMORYLESS_MXLINETASKLIST_H

#include "PixelConversion/PxCnvScript.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

// A hint to the processor that this thread waits in a loop.
inline void MxCpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Polls `ready` for up to `us` microseconds; whether it became true. A line
// task is usually done a few microseconds after it is waited for: polling
// first spares the waiter a sleep and wake-up, and the finishing thread the
// system call that wakes it.
template <class Pred>
bool MxSpinUntil(Pred ready, int us)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
    for (int i = 0;; i++)
    {
        if (ready())
            return true;
        if ((i & 15) == 15 && std::chrono::steady_clock::now() >= end)
            return false;
        MxCpuRelax();
    }
}

// Whether a line task runs in turn with the others of its kind and link
// (HANC and VANC tasks, which build or parse one context line by line).
template <class Task>
bool MxRunsInTurn(const Task& task)
{
    return task.m_Kind == Task::TYPE_HANC || task.m_Kind == Task::TYPE_VANC;
}

// Queues a line task on its pool: one that runs in turn goes ahead of the
// tasks waiting there, since the next of its link waits for it.
template <class Pool, class Task>
auto MxQueueLineTask(Pool& pool, Task* task)
{
    using Script = PixelConversions::PxCnvScriptTask;
    Script* script = static_cast<Script*>(task);
    return MxRunsInTurn(*task) ? pool.EnqueueFirst(&Script::Run, script) : pool.Enqueue(&Script::Run, script);
}

// How long the line processors poll the oldest task's future, and a task
// its predecessor's collection, before they block.
const int kMxLineTaskSpinUs = 50;
const int kMxSeqSpinUs = 10;

// Collects through `collect(index)`, which returns the task's kind, the
// finished HANC and VANC tasks behind the oldest of a line processor's
// pending tasks: a link's lines of those kinds are done in order whatever
// else is still out, and the link's next task waits for them. Whether one
// of them was of `kind`.
template <class Pending, class Kind, class Collect>
bool MxCollectChainsDone(std::deque<Pending>& pending, Kind kind, Collect collect)
{
    bool got = false;
    for (size_t i = 1; i < pending.size();)
    {
        if (MxRunsInTurn(*pending[i].m_pTask) &&
            pending[i].m_Future.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            got = collect(i) == kind || got;
        else
            i++;
    }
    return got;
}

// Polls the oldest pending task for a while, collecting the chains behind
// it meanwhile; whether a task of `kind` came back.
template <class Pending, class Kind, class Collect>
bool MxPollOldest(std::deque<Pending>& pending, Kind kind, Collect collect)
{
    bool got = false;
    MxSpinUntil(
        [&] {
            got = MxCollectChainsDone(pending, kind, collect) || got;
            return pending.front().m_Future.wait_for(std::chrono::seconds(0)) != std::future_status::timeout;
        },
        kMxLineTaskSpinUs);
    return got;
}

template <class T>
struct MxLineTaskList
{
    std::vector<std::unique_ptr<T>> m_Tasks;
    std::deque<T*> m_Free;      // the front one takes lines
    // Scheduled tasks that wait for their predecessor to be collected before
    // they are queued on the pool, in order: a queued task would only block
    // a worker until then.
    std::deque<T*> m_Held;
    int m_NumBusy = 0;
    T* m_pCur = nullptr;
    int64_t m_NextSeq = 0;
    std::atomic<int64_t> m_LastDoneSeq{-2}; // -2 reset, -1 none yet; written under the lock
    std::mutex m_Mutex;
    std::condition_variable m_Cond;

    // Until the task of that number is collected (or the list is reset).
    void WaitOnSeqNum(int64_t seq)
    {
        if (MxSpinUntil(
                [&] {
                    const int64_t done = m_LastDoneSeq.load(std::memory_order_acquire);
                    return done >= seq || done == -2;
                },
                kMxSeqSpinUs))
            return;
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Cond.wait(lock, [&] { return m_LastDoneSeq >= seq || m_LastDoneSeq == -2; });
    }
    // Holds a scheduled task that runs in turn while its predecessor is
    // still out (it is queued once that one is collected); whether it did.
    bool Hold(T* task)
    {
        const int64_t done = m_LastDoneSeq.load(std::memory_order_acquire);
        if (!MxRunsInTurn(*task) || done == -2 || done >= task->m_SeqNum - 1)
            return false;
        m_Held.push_back(task);
        return true;
    }
    // The held task that may be queued once the task of that number is
    // collected, or null.
    T* TakeHeldAfter(int64_t seq)
    {
        if (m_Held.empty() || m_Held.front()->m_SeqNum != seq + 1)
            return nullptr;
        T* next = m_Held.front();
        m_Held.pop_front();
        return next;
    }
    void SetLastDone(int64_t seq)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_LastDoneSeq = seq;
        }
        m_Cond.notify_all();
    }
    // Deletes the tasks and releases every waiter.
    void Reset()
    {
        SetLastDone(-2);
        m_Tasks.clear();
        m_Free.clear();
        m_Held.clear();
        m_NumBusy = 0;
        m_pCur = nullptr;
        m_NextSeq = 0;
        SetLastDone(-1);
    }
    void Add(T* task)
    {
        m_Tasks.emplace_back(task);
        m_Free.push_back(task);
    }
};

#endif // NURVO_MATRIXMEMORYLESS_MXLINETASKLIST_H
