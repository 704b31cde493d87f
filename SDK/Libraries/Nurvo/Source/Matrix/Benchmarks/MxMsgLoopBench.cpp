// Message throughput from four producers to one handler: the matrix message
// loop against a plain std::mutex + std::condition_variable queue serving the
// same messages with the same handler (goal: at least as many messages per
// second). Both take ownership of heap messages and delete them after the
// handler.
#include "Matrix/MxThread2.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The work is fixed at 4 x 25000 = 100000 messages per run. Counter waits for exactly that many,
// so a message that never reached the handler would leave WaitAll blocked.
constexpr int PRODUCERS = 4;
constexpr int EACH = 25000;
constexpr int TOTAL = PRODUCERS * EACH;

// Shared by the thread that handles messages and the benchmark thread that waits for the last one.
// It has to outlive the handling thread, which may still be inside Handle when WaitAll returns.
struct Counter
{
    std::atomic<int> m_Handled{0};
    std::atomic<long long> m_Sum{0};
    std::mutex m_Mutex;
    std::condition_variable m_Done;

    void Handle(const MxThreadWithMsgLoop::ThreadMessage& msg)
    {
        m_Sum.fetch_add(msg.m_MsgType, std::memory_order_relaxed);
        // fetch_add returns the count before this call, so adding 1 gives this message's own
        // number. Exactly one call sees 100000 and notifies.
        if (m_Handled.fetch_add(1, std::memory_order_acq_rel) + 1 == TOTAL)
        {
            // Without the lock the notification could fall between the waiter's test of the count
            // and its going to sleep, and be lost.
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Done.notify_all();
        }
    }
    void WaitAll()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // The predicate also covers the case where everything was handled before the wait began.
        m_Done.wait(lock, [&] { return m_Handled.load() == TOTAL; });
    }
};

// Calls post from four threads at once, so post must allow concurrent calls.
template <typename Post>
void Produce(Post post)
{
    std::vector<std::thread> producers;
    for (int p = 0; p < PRODUCERS; p++)
        producers.emplace_back([&post] {
            for (int i = 0; i < EACH; i++)
                post(new MxThreadWithMsgLoop::ThreadMessage(1, i & 0xFF));
        });
    // The threads hold a reference to the local post, so they must be joined before it goes out of
    // scope.
    for (std::thread& t : producers)
        t.join();
}

void RunMsgLoop()
{
    // Declared before the loop so that it is destroyed after it; the handler refers to it.
    Counter counter;
    // Room for every message: nothing is dropped.
    MxThreadWithMsgLoop loop("MX Bench", [&](MxThreadWithMsgLoop::ThreadMessage& msg) { counter.Handle(msg); },
                             TOTAL);
    loop.Start(KyMxSchedulingArgs());
    Produce([&](MxThreadWithMsgLoop::ThreadMessage* msg) { loop.PostMsg(msg); });
    // Waiting before Stop means the result does not depend on what Stop does with messages still
    // queued.
    counter.WaitAll();
    loop.Stop();
}

void BM_MxThreadWithMsgLoop(benchmark::State& state)
{
    for (auto _ : state)
        RunMsgLoop();
    state.SetItemsProcessed(state.iterations() * TOTAL);
}

// One message at a time from a locked deque.
class PlainQueue
{
public:
    // The thread enters Run at once, which is why m_Thread is the last member: the mutex,
    // condition, deque and stop flag are initialised before it.
    explicit PlainQueue(Counter& counter) : m_Counter(counter), m_Thread([this] { Run(); }) {}
    ~PlainQueue()
    {
        {
            // The flag changes under the mutex, or Run could test it, miss the notification and
            // sleep forever.
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Stop = true;
        }
        m_Wake.notify_one();
        m_Thread.join();
    }
    void Post(MxThreadWithMsgLoop::ThreadMessage* msg)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Queue.push_back(msg);
        }
        m_Wake.notify_one();
    }

private:
    void Run()
    {
        for (;;)
        {
            MxThreadWithMsgLoop::ThreadMessage* msg = nullptr;
            {
                std::unique_lock<std::mutex> lock(m_Mutex);
                m_Wake.wait(lock, [&] { return m_Stop || !m_Queue.empty(); });
                // An empty queue after the wait means that m_Stop is set. Messages still queued at
                // the stop are therefore handled before the thread ends.
                if (m_Queue.empty())
                    return;
                msg = m_Queue.front();
                m_Queue.pop_front();
            }
            // Handled outside the lock, so producers can post meanwhile.
            m_Counter.Handle(*msg);
            delete msg;
        }
    }

    Counter& m_Counter;
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::deque<MxThreadWithMsgLoop::ThreadMessage*> m_Queue;
    bool m_Stop = false;
    std::thread m_Thread;
};

void RunPlainQueue()
{
    Counter counter;
    PlainQueue queue(counter);
    Produce([&](MxThreadWithMsgLoop::ThreadMessage* msg) { queue.Post(msg); });
    counter.WaitAll();
}

void BM_MutexConditionQueue(benchmark::State& state)
{
    for (auto _ : state)
        RunPlainQueue();
    state.SetItemsProcessed(state.iterations() * TOTAL);
}

// Both in turn; "ratio" is the loop's throughput over the plain queue's.
void BM_MsgLoopOverPlainQueue(benchmark::State& state)
{
    double loopSeconds = 0.0;
    double plainSeconds = 0.0;
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        RunMsgLoop();
        auto t1 = std::chrono::steady_clock::now();
        RunPlainQueue();
        auto t2 = std::chrono::steady_clock::now();
        loopSeconds += std::chrono::duration<double>(t1 - t0).count();
        plainSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    // Both sides handle the same number of messages, so the inverse ratio of the times is the
    // ratio of throughputs: 20 ms plain against 10 ms in the loop gives 2.
    state.counters["ratio"] = loopSeconds > 0.0 ? plainSeconds / loopSeconds : 0.0;
    state.counters["loop_msgs_per_s"] = loopSeconds > 0.0 ? state.iterations() * TOTAL / loopSeconds : 0.0;
    state.counters["plain_msgs_per_s"] = plainSeconds > 0.0 ? state.iterations() * TOTAL / plainSeconds : 0.0;
}

// The work is done on other threads, so wall-clock time is the measure; the benchmark thread's CPU
// time would miss it.
BENCHMARK(BM_MxThreadWithMsgLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MutexConditionQueue)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MsgLoopOverPlainQueue)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
