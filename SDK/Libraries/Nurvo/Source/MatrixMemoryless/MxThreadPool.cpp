#include "MatrixMemoryless/MxThreadPool.h"

#include "MatrixMemoryless/MxLineTaskList.h"

#include <chrono>
#include <thread>

MxThreadPool::MxThreadPool(const std::string& workerName, size_t numWorkers)
{
    m_Workers.reserve(numWorkers);
    m_Idle.reserve(numWorkers);
    for (size_t i = 0; i < numWorkers; ++i)
        m_Workers.emplace_back(new WorkerThread(workerName, this));
}

MxThreadPool::~MxThreadPool()
{
    Stop();
    // Destroyed unrun, a task's packaged task breaks its promise.
    std::deque<std::function<void()>> unrun;
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        unrun.swap(m_Tasks);
    }
    unrun.clear();
    m_Workers.clear();
}

void MxThreadPool::Start(const KyMxSchedulingArgs& args)
{
    const size_t cpus =
        args.m_CpuAffinity.empty() ? std::thread::hardware_concurrency() : args.m_CpuAffinity.size();
    m_PollFits = cpus > m_Workers.size();
    m_Stopping = false;
    for (const std::unique_ptr<WorkerThread>& worker : m_Workers)
        if (worker->Start(args) >= 4096)
            break;
}

void MxThreadPool::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        m_Stopping = true;
        m_Idle.clear();
    }
    for (const std::unique_ptr<WorkerThread>& worker : m_Workers)
        worker->m_Wake.notify_one();
    for (const std::unique_ptr<WorkerThread>& worker : m_Workers)
        worker->Stop();
}

MxThreadPool::WorkerThread::~WorkerThread()
{
    MxThread2::Stop();
}

namespace {

using Clock = std::chrono::steady_clock;

int MicrosecondsSince(Clock::time_point t)
{
    return static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t).count());
}

} // namespace

void MxThreadPool::WorkerThread::Run()
{
    MxThreadPool& pool = *m_pPool;
    unsigned pollMs = 0;
    // Idle spells in a row that outlasted the poll: after two the worker
    // sleeps at once when the queue runs dry, until a spell is short again.
    int misses = 0;
    for (;;)
    {
        if (m_pStopEvent->WaitTimeout(pollMs) != NURVO_E_TIMEOUT)
            return;
        // A stopping pool's worker takes no task; it only waits for its stop.
        if (pool.m_Stopping)
        {
            pollMs = 10;
            continue;
        }
        pollMs = 0;
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(pool.m_QueueMutex);
            const int pollUs = pool.IdlePollUs();
            bool poll = pollUs > 0 && misses < 2;
            Clock::time_point idleSince;
            Clock::time_point pollSince;
            bool idle = false;
            while (!pool.m_Stopping && pool.m_Tasks.empty())
            {
                if (!idle)
                {
                    idle = true;
                    if (pollUs > 0)
                        idleSince = pollSince = Clock::now();
                }
                const int left = poll ? pollUs - MicrosecondsSince(pollSince) : 0;
                if (left > 0)
                {
                    // Poll the queue for the rest of the poll time; a task
                    // queued meanwhile leaves the sleeping workers asleep,
                    // and one taken by another worker first only means
                    // polling on.
                    pool.m_NumPolling++;
                    lock.unlock();
                    MxSpinUntil(
                        [&pool] {
                            return pool.m_NumQueued.load(std::memory_order_relaxed) != 0 ||
                                   pool.m_Stopping.load(std::memory_order_relaxed);
                        },
                        left);
                    lock.lock();
                    pool.m_NumPolling--;
                    continue;
                }
                // Idle until a queued task picks this worker.
                m_Picked = false;
                pool.m_Idle.push_back(this);
                m_Wake.wait(lock, [this, &pool] { return m_Picked || pool.m_Stopping; });
                if (m_Coming)
                {
                    m_Coming = false;
                    pool.m_NumWaking--;
                }
                if (m_Picked)
                {
                    // A picked worker that finds its task taken by a worker
                    // that finished first polls for the next one: tasks are
                    // coming.
                    if (pollUs > 0)
                    {
                        poll = true;
                        pollSince = Clock::now();
                    }
                }
            }
            if (pool.m_Tasks.empty())
                return;
            task = std::move(pool.m_Tasks.front());
            pool.m_Tasks.pop_front();
            pool.m_NumQueued.store(pool.m_Tasks.size(), std::memory_order_relaxed);
            if (idle && pollUs > 0)
                misses = MicrosecondsSince(idleSince) <= pollUs ? 0 : misses + 1;
        }
        task();
    }
}
