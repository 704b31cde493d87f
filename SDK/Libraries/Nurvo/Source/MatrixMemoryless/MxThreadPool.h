// A fixed set of named matrix worker threads taking tasks from one
// first-in-first-out queue; whoever queues a task gets a future for its
// result.
#ifndef NURVO_MATRIXMEMORYLESS_MXTHREADPOOL_H
#define NURVO_MATRIXMEMORYLESS_MXTHREADPOOL_H

#include "Matrix/MxThread2.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

class MxThreadPool
{
public:
    // Builds the workers; none runs until Start. Tasks may be queued before.
    MxThreadPool(const std::string& workerName, size_t numWorkers);
    MxThreadPool(const MxThreadPool&) = delete;
    MxThreadPool& operator=(const MxThreadPool&) = delete;
    // Stops the workers, then destroys the tasks still queued unrun: their
    // futures report a broken promise.
    virtual ~MxThreadPool();

    // Accepts tasks again and starts the workers in order; a worker that
    // fails to start leaves it and the workers after it idle.
    void Start(const KyMxSchedulingArgs& args);
    // Refuses new tasks, wakes the idle workers and waits until every worker
    // has ended (a running task first finishes). Queued tasks stay queued
    // for the next Start. Never called from a worker.
    void Stop();

    // Queues the callable with its arguments. Throws std::runtime_error
    // "enqueue on stopped ThreadPool" while the pool is stopped. The future
    // delivers the result or rethrows what the callable threw.
    template <class F, class... Args>
    std::future<std::invoke_result_t<F, Args...>> Enqueue(F&& function, Args&&... args);

    // The same, the task queued before those waiting: for tasks that others
    // wait on in turn.
    template <class F, class... Args>
    std::future<std::invoke_result_t<F, Args...>> EnqueueFirst(F&& function, Args&&... args);

    size_t NumWorkers() const { return m_Workers.size(); }

    // Lets a worker whose queue ran dry poll it for up to `us` microseconds
    // before it sleeps (0, the default: it sleeps at once), unless its last
    // two idle spells were longer; a woken worker that finds its task taken
    // polls too. For owners that queue bursts of short tasks a few
    // microseconds apart, where a sleeping worker's wake-up costs more than
    // a task. Only where the workers were started on more processors than
    // there are workers: a polling worker must not keep the thread that
    // queues the tasks, or another worker, off a processor.
    void SetIdlePollUs(int us) { m_IdlePollUs = us; }

private:
    template <class F, class... Args>
    std::future<std::invoke_result_t<F, Args...>> Push(bool first, F&& function, Args&&... args);
    // The poll time in use: none where processors are too few.
    int IdlePollUs() const { return m_PollFits ? m_IdlePollUs.load(std::memory_order_relaxed) : 0; }

    class WorkerThread : public MxThread2
    {
    public:
        WorkerThread(const std::string& name, MxThreadPool* pool) : MxThread2(name), m_pPool(pool) {}
        ~WorkerThread() override;

        void Run() override;
        void RunDoProc() override {}

    private:
        friend class MxThreadPool;
        MxThreadPool* m_pPool;
        std::condition_variable m_Wake;
        bool m_Picked = false; // taken off the idle list to run a task; under the queue mutex
        bool m_Coming = false; // picked and counted in m_NumWaking; under the queue mutex
    };

    std::vector<std::unique_ptr<WorkerThread>> m_Workers;
    std::deque<std::function<void()>> m_Tasks;
    std::mutex m_QueueMutex;
    // The idle workers, the last to idle at the back; each sleeps on its own
    // condition until a queued task picks it (or the pool stops). With one
    // sleeper per condition a wake never waits for a worker woken earlier
    // to leave the condition, as waking one of several sleepers on a
    // shared condition may, so a burst of tasks wakes the workers at once.
    std::vector<WorkerThread*> m_Idle;
    std::atomic<bool> m_Stopping{false};
    std::atomic<int> m_IdlePollUs{0};
    std::atomic<bool> m_PollFits{false}; // more processors than workers; set by Start
    // The queue's length, for polling workers to read without the mutex;
    // written under it.
    std::atomic<size_t> m_NumQueued{0};
    // Workers polling the queue, and workers picked and not yet awake;
    // under the queue mutex.
    size_t m_NumPolling = 0;
    size_t m_NumWaking = 0;
};

template <class F, class... Args>
std::future<std::invoke_result_t<F, Args...>> MxThreadPool::Enqueue(F&& function, Args&&... args)
{
    return Push(false, std::forward<F>(function), std::forward<Args>(args)...);
}

template <class F, class... Args>
std::future<std::invoke_result_t<F, Args...>> MxThreadPool::EnqueueFirst(F&& function, Args&&... args)
{
    return Push(true, std::forward<F>(function), std::forward<Args>(args)...);
}

template <class F, class... Args>
std::future<std::invoke_result_t<F, Args...>> MxThreadPool::Push(bool first, F&& function, Args&&... args)
{
    using Result = std::invoke_result_t<F, Args...>;
    auto task = std::make_shared<std::packaged_task<Result()>>(
        std::bind(std::forward<F>(function), std::forward<Args>(args)...));
    std::future<Result> future = task->get_future();
    WorkerThread* idle = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        if (m_Stopping)
            throw std::runtime_error("enqueue on stopped ThreadPool");
        if (first)
            m_Tasks.emplace_front([task]() { (*task)(); });
        else
            m_Tasks.emplace_back([task]() { (*task)(); });
        m_NumQueued.store(m_Tasks.size(), std::memory_order_relaxed);
        // In a pool that polls, each polling or waking worker takes one
        // queued task (a woken worker that finds its task taken polls on):
        // a wake only for a task beyond those.
        if (m_Tasks.size() > m_NumPolling + m_NumWaking && !m_Idle.empty())
        {
            idle = m_Idle.back();
            m_Idle.pop_back();
            idle->m_Picked = true;
            idle->m_Coming = IdlePollUs() > 0;
            m_NumWaking += idle->m_Coming ? 1 : 0;
        }
    }
    // One wake per queued task that no polling or waking worker takes.
    if (idle != nullptr)
        idle->m_Wake.notify_one();
    return future;
}

#endif // NURVO_MATRIXMEMORYLESS_MXTHREADPOOL_H
