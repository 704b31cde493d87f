// The matrix worker pool: queue order, a task queued first, worker count,
// stop and restart, tasks destroyed unrun, exceptions through the futures,
// worker names, and pixel-conversion script tasks run on the pool. Waits are bounded only to
// end a test that would otherwise hang; nothing asserts on the wall clock.
#include "MatrixMemoryless/MxThreadPool.h"

#include "PixelConversion/Tests/PxFrames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr auto PoolHang = std::chrono::seconds(60);

// Ordinary scheduling: the tests must not need real-time rights.
KyMxSchedulingArgs PoolArgs()
{
    return KyMxSchedulingArgs{{}, 0, 0};
}

// What the tasks did, in the order they did it.
struct PoolEvents
{
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<std::string> m_Events;
    int m_Running = 0;
    int m_MostRunning = 0;

    void Add(const std::string& event, int runningDelta)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Events.push_back(event);
        m_Running += runningDelta;
        m_MostRunning = std::max(m_MostRunning, m_Running);
        m_Changed.notify_all();
    }
    bool WaitFor(const std::string& event)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, PoolHang, [&] {
            return std::find(m_Events.begin(), m_Events.end(), event) != m_Events.end();
        });
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Events;
    }
    size_t IndexOf(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return static_cast<size_t>(std::find(m_Events.begin(), m_Events.end(), event) - m_Events.begin());
    }
};

// Long tasks: each runs until the test lets it end, so that a worker slow
// to take its task cannot change the order.
TEST(MxThreadPool, FifthTaskWaitsForAFreeWorker)
{
    MxThreadPool pool("MxPool Test", 4);
    pool.Start(PoolArgs());
    PoolEvents log;
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool mayEnd[5] = {};
    std::vector<std::future<int>> futures;
    for (int i = 0; i < 5; ++i)
        futures.push_back(pool.Enqueue(
            [&](int n) {
                log.Add("start " + std::to_string(n), 1);
                {
                    std::unique_lock<std::mutex> lock(gateMutex);
                    gateChanged.wait_for(lock, PoolHang, [&] { return mayEnd[n]; });
                }
                log.Add("end " + std::to_string(n), -1);
                return n * 10;
            },
            i));
    auto letEnd = [&](int n) {
        {
            std::lock_guard<std::mutex> lock(gateMutex);
            mayEnd[n] = true;
        }
        gateChanged.notify_all();
    };
    // The first four run at once; the fifth waits while they all run.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(log.WaitFor("start " + std::to_string(i))) << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(4u, log.Events().size()) << "the fifth task started beside four";
    letEnd(2);
    ASSERT_TRUE(log.WaitFor("start 4"));
    EXPECT_LT(log.IndexOf("end 2"), log.IndexOf("start 4"));
    for (int i = 0; i < 5; ++i)
        letEnd(i);
    for (int i = 0; i < 5; ++i)
    {
        ASSERT_EQ(std::future_status::ready, futures[static_cast<size_t>(i)].wait_for(PoolHang));
        EXPECT_EQ(i * 10, futures[static_cast<size_t>(i)].get());
    }
    pool.Stop();
    EXPECT_LE(log.m_MostRunning, 4);
    EXPECT_EQ(10u, log.m_Events.size());
}

TEST(MxThreadPool, EnqueueOnAStoppedPoolThrowsUntilTheNextStart)
{
    MxThreadPool pool("MxPool Test", 2);
    pool.Start(PoolArgs());
    EXPECT_EQ(3, pool.Enqueue([] { return 3; }).get());
    pool.Stop();
    try
    {
        pool.Enqueue([] { return 4; });
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ("enqueue on stopped ThreadPool", error.what());
    }
    pool.Start(PoolArgs());
    std::future<int> again = pool.Enqueue([] { return 5; });
    ASSERT_EQ(std::future_status::ready, again.wait_for(PoolHang));
    EXPECT_EQ(5, again.get());
}

TEST(MxThreadPool, TasksQueuedBeforeTheStartRunOnceItStarts)
{
    MxThreadPool pool("MxPool Test", 2);
    std::atomic<int> ran{0};
    std::vector<std::future<void>> futures;
    for (int i = 0; i < 6; ++i)
        futures.push_back(pool.Enqueue([&ran] { ++ran; }));
    EXPECT_EQ(0, ran.load());
    pool.Start(PoolArgs());
    for (std::future<void>& f : futures)
        ASSERT_EQ(std::future_status::ready, f.wait_for(PoolHang));
    EXPECT_EQ(6, ran.load());
}

// A task queued first runs before those already waiting; the others keep
// their order.
// Bursts of one to eight short tasks, queued while the workers sleep or
// while some of them are still busy or just woken (a woken worker may find
// its task taken by a busy one): every task runs, and afterwards all four
// workers are still there to be woken, four tasks running at once.
// Without and with idle workers polling the queue: for less than a task,
// on a list of five processors so that the workers poll on any machine, and
// for longer than the pauses between bursts, where this machine has
// processors enough.
TEST(MxThreadPool, BurstsOnSleepingAndBusyWorkersAllRun)
{
    for (const int pollUs : {0, 5, 500})
    {
        SCOPED_TRACE(testing::Message() << "poll " << pollUs << " us");
        MxThreadPool pool("MxPool Test", 4);
        pool.SetIdlePollUs(pollUs);
        KyMxSchedulingArgs args = PoolArgs();
        if (pollUs == 5)
            args.m_CpuAffinity = {0, 1, 2, 3, 4};
        pool.Start(args);
        std::mt19937 random(55);
        std::atomic<int> ran{0};
        int queued = 0;
        for (int round = 0; round < 1500; ++round)
        {
            const int burst = 1 + static_cast<int>(random() % 8);
            if (round % 3 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            std::vector<std::future<int>> futures;
            for (int i = 0; i < burst; ++i)
                futures.push_back(pool.Enqueue(
                    [&ran](int spin) {
                        for (volatile int k = 0; k < spin; k = k + 1)
                        {
                        }
                        return ++ran;
                    },
                    static_cast<int>(random() % 2000)));
            queued += burst;
            // Every other round leaves its tasks running into the next burst.
            if (round % 2 == 1)
                for (std::future<int>& f : futures)
                    ASSERT_EQ(std::future_status::ready, f.wait_for(PoolHang)) << "round " << round;
            else
                futures.clear(); // (destroying a future does not wait for its task)
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::mutex meetMutex;
        std::condition_variable meetChanged;
        int met = 0;
        std::vector<std::future<bool>> meeting;
        for (int i = 0; i < 4; ++i)
            meeting.push_back(pool.Enqueue([&] {
                std::unique_lock<std::mutex> lock(meetMutex);
                ++met;
                meetChanged.notify_all();
                return meetChanged.wait_for(lock, PoolHang, [&] { return met == 4; });
            }));
        for (std::future<bool>& f : meeting)
        {
            ASSERT_EQ(std::future_status::ready, f.wait_for(PoolHang + PoolHang));
            EXPECT_TRUE(f.get()) << "fewer than four workers ran at once";
        }
        pool.Stop();
        EXPECT_EQ(queued, ran.load());
    }
}

TEST(MxThreadPool, ATaskQueuedFirstRunsBeforeTheWaitingOnes)
{
    MxThreadPool pool("MxPool Test", 1);
    std::mutex mutex;
    std::vector<int> order;
    auto task = [&](int n) {
        return [&, n] {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(n);
        };
    };
    std::vector<std::future<void>> futures;
    futures.push_back(pool.Enqueue(task(1)));
    futures.push_back(pool.Enqueue(task(2)));
    futures.push_back(pool.EnqueueFirst(task(3)));
    futures.push_back(pool.Enqueue(task(4)));
    pool.Start(PoolArgs());
    for (std::future<void>& f : futures)
        ASSERT_EQ(std::future_status::ready, f.wait_for(PoolHang));
    EXPECT_EQ((std::vector<int>{3, 1, 2, 4}), order);
}

TEST(MxThreadPool, DestroyedWithQueuedTasksRunsNoneAndBreaksTheirPromises)
{
    std::atomic<int> ran{0};
    std::vector<std::future<int>> futures;
    {
        MxThreadPool pool("MxPool Test", 4);
        for (int i = 0; i < 3; ++i)
            futures.push_back(pool.Enqueue([&ran] { return ++ran; }));
        // Never started: the destructor stops the idle workers.
    }
    EXPECT_EQ(0, ran.load());
    for (std::future<int>& f : futures)
    {
        try
        {
            f.get();
            ADD_FAILURE() << "a result";
        }
        catch (const std::future_error& error)
        {
            EXPECT_EQ(std::future_errc::broken_promise, error.code());
        }
    }
}

TEST(MxThreadPool, AThrowingTaskReachesItsFutureAndTheWorkerGoesOn)
{
    MxThreadPool pool("MxPool Test", 1);
    pool.Start(PoolArgs());
    std::future<int> bad = pool.Enqueue([]() -> int { throw std::logic_error("line task failed"); });
    std::future<int> good = pool.Enqueue([] { return 7; });
    ASSERT_EQ(std::future_status::ready, bad.wait_for(PoolHang));
    try
    {
        bad.get();
        ADD_FAILURE() << "no exception";
    }
    catch (const std::logic_error& error)
    {
        EXPECT_STREQ("line task failed", error.what());
    }
    ASSERT_EQ(std::future_status::ready, good.wait_for(PoolHang));
    EXPECT_EQ(7, good.get());
}

TEST(MxThreadPool, StopWaitsForTheRunningTaskAndWorkersCarryTheName)
{
    MxThreadPool pool("MxPostProc Worker", 4);
    pool.Start(PoolArgs());
    PoolEvents log;
    std::string name;
    std::future<void> task = pool.Enqueue([&] {
        std::ifstream comm("/proc/thread-self/comm");
        std::getline(comm, name);
        log.Add("started", 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        log.Add("finished", -1);
    });
    ASSERT_TRUE(log.WaitFor("started"));
    pool.Stop();
    EXPECT_EQ(2u, log.m_Events.size());
    EXPECT_EQ(std::future_status::ready, task.wait_for(std::chrono::seconds(0)));
    // The system keeps 15 characters of a thread's name.
    EXPECT_EQ(std::string("MxPostProc Worker").substr(0, 15), name);
}

//-----------------------------------------------------------------------------
// Pixel-conversion script tasks on the pool

using namespace PxTest;

// One task of the line processors: up to 32 lines of a frame through a
// script of its own.
class PoolLineTask : public PixelConversions::PxCnvScriptTask
{
public:
    PoolLineTask(PixelConversions::PxCnvScript* script, Picture& in, Picture& out, int first, int count)
        : PxCnvScriptTask(script), m_In(in), m_Out(out), m_First(first), m_Count(count)
    {}
    void Clear() override {}
    std::pair<PixelConversions::PxCnvScript::RunReport, PxCnvScriptTask*> Run() override
    {
        PixelConversions::PxCnvScript::RunReport total{0, 0};
        const int step = m_Script->m_NumLinesIn;
        for (int line = m_First; step > 0 && line < m_First + m_Count; line += step)
        {
            PixelConversions::PxCnvInOut io;
            m_In.Bind(io.m_InPlanes, io.m_NumInPlanes, line, step);
            m_Out.Bind(io.m_OutPlanes, io.m_NumOutPlanes, line, m_Script->m_NumLinesOut);
            const PixelConversions::PxCnvScript::RunReport r = m_Script->Run(io);
            total.m_NumLinesIn += r.m_NumLinesIn;
            total.m_NumLinesOut += r.m_NumLinesOut;
        }
        return {total, this};
    }

private:
    Picture& m_In;
    Picture& m_Out;
    int m_First;
    int m_Count;
};

TEST(MxThreadPoolScripts, FrameAsLineTasksOnFourWorkersEqualsOneThread)
{
    constexpr int Width = 1920;
    constexpr int Height = 1080;    // 34 tasks
    constexpr int LinesPerTask = 32;
    // Any 10-bit symbols: random bytes of a packed line.
    Picture in(KY_PXFMT_UYVY422_10B, Width, Height);
    std::mt19937 random(1080);
    for (std::vector<uint8_t>& plane : in.m_Planes)
        for (uint8_t& b : plane)
            b = static_cast<uint8_t>(random());

    for (KyMxPixelFormat format : {KY_PXFMT_YUV420P2_8B, KY_PXFMT_BGR_10B, KY_PXFMT_V210})
    {
        SCOPED_TRACE(KyMxPixelFormatProps::ToName(format));
        Picture one(format, Width, Height), pooled(format, Width, Height);
        const int tasks = (Height + LinesPerTask - 1) / LinesPerTask;
        std::vector<std::unique_ptr<PoolLineTask>> serial, parallel;
        for (int t = 0; t < tasks; ++t)
        {
            const int first = t * LinesPerTask;
            const int count = std::min(LinesPerTask, Height - first);
            for (auto* list : {&serial, &parallel})
            {
                std::unique_ptr<PixelConversions::PxCnvScript> script(new PixelConversions::PxCnvScript);
                PixelConversions::PxCnvScriptGen gen;
                ASSERT_EQ(NURVO_OK, gen.Generate(in.m_Piece, one.m_Piece, *script));
                list->emplace_back(new PoolLineTask(script.release(), in, list == &serial ? one : pooled, first,
                                                    count));
            }
        }
        int serialLines = 0;
        for (const auto& task : serial)
            serialLines += task->Run().first.m_NumLinesOut;
        EXPECT_EQ(Height, serialLines);

        MxThreadPool pool("MxPreProc Worker", 4);
        pool.Start(PoolArgs());
        std::vector<std::future<std::pair<PixelConversions::PxCnvScript::RunReport,
                                          PixelConversions::PxCnvScriptTask*>>>
            futures;
        for (const auto& task : parallel)
            futures.push_back(pool.Enqueue(&PixelConversions::PxCnvScriptTask::Run, task.get()));
        int pooledLines = 0;
        for (size_t t = 0; t < futures.size(); ++t)
        {
            ASSERT_EQ(std::future_status::ready, futures[t].wait_for(PoolHang));
            const auto done = futures[t].get();
            EXPECT_EQ(parallel[t].get(), done.second);
            pooledLines += done.first.m_NumLinesOut;
        }
        pool.Stop();
        EXPECT_EQ(Height, pooledLines);
        EXPECT_TRUE(one.m_Planes == pooled.m_Planes);
    }
}

} // namespace
