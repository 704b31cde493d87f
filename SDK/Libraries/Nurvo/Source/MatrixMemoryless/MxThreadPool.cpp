#include "MatrixMemoryless/MxThreadPool.h"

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

void MxThreadPool::WorkerThread::Run()
{
    MxThreadPool& pool = *m_pPool;
    unsigned pollMs = 0;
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
            while (!pool.m_Stopping && pool.m_Tasks.empty())
            {
                // Idle until a queued task picks this worker; a picked one
                // that finds the task taken by another idles again.
                m_Picked = false;
                pool.m_Idle.push_back(this);
                m_Wake.wait(lock, [this, &pool] { return m_Picked || pool.m_Stopping; });
            }
            if (pool.m_Tasks.empty())
                return;
            task = std::move(pool.m_Tasks.front());
            pool.m_Tasks.pop_front();
        }
        task();
    }
}
