// Tests of the matrix threads and their message loops. No test measures
// time: waits are bounded and only end a test that would otherwise hang.
#include "Matrix/MxThread2.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace {

constexpr auto THREAD_WAIT = std::chrono::seconds(60);

// Records which messages were destroyed, by number.
struct MsgLog
{
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<std::pair<int, int>> m_Handled;     // (producer, sequence)
    std::set<int> m_Destroyed;

    bool WaitHandled(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, THREAD_WAIT, [&] { return m_Handled.size() >= count; });
    }
};

class NumberedMsg : public MxThreadWithMsgLoop::ThreadMessage
{
public:
    NumberedMsg(MsgLog& log, int producer, int sequence)
        : ThreadMessage(7, 1), m_Log(log), m_Producer(producer), m_Sequence(sequence)
    {}
    ~NumberedMsg() override
    {
        std::lock_guard<std::mutex> lock(m_Log.m_Mutex);
        m_Log.m_Destroyed.insert(m_Producer * 100000 + m_Sequence);
    }

    MsgLog& m_Log;
    int m_Producer;
    int m_Sequence;
};

MxThreadWithMsgLoop::Handler Recorder(MsgLog& log)
{
    return [&log](MxThreadWithMsgLoop::ThreadMessage& msg) {
        NumberedMsg& numbered = static_cast<NumberedMsg&>(msg);
        std::lock_guard<std::mutex> lock(log.m_Mutex);
        log.m_Handled.emplace_back(numbered.m_Producer, numbered.m_Sequence);
        log.m_Changed.notify_all();
    };
}

// A loop that tells when its thread has ended.
class EndingLoop : public MxThreadWithMsgLoop
{
public:
    EndingLoop(MsgLog& log, size_t maxSize) : MxThreadWithMsgLoop("MX Test", Recorder(log), maxSize) {}
    ~EndingLoop() override { MxThreadWithMsgLoop::Stop(); }
    void RunEnd() override
    {
        if (m_Runs++ == 0)
            m_Ended.set_value();
    }

    std::promise<void> m_Ended;     // the end of the first run
    std::atomic<int> m_Runs{0};
};

NURVO_RESULT StopWithin(MxThread2& thread)
{
    std::future<NURVO_RESULT> stop = std::async(std::launch::async, [&] { return thread.Stop(); });
    if (stop.wait_for(THREAD_WAIT) != std::future_status::ready)
    {
        ADD_FAILURE() << "Stop did not return";
        stop.wait();
    }
    return stop.get();
}

TEST(MxThreadWithMsgLoop, ProducersReachTheHandlerInTheirOrder)
{
    MsgLog log;
    constexpr int PRODUCERS = 4;
    constexpr int EACH = 10000;
    MxThreadWithMsgLoop loop("MX Proc", Recorder(log), PRODUCERS * EACH);
    ASSERT_EQ(NURVO_OK, loop.Start(KyMxSchedulingArgs()));
    std::vector<std::thread> producers;
    for (int p = 0; p < PRODUCERS; p++)
        producers.emplace_back([&, p] {
            for (int i = 0; i < EACH; i++)
                loop.PostMsg(new NumberedMsg(log, p, i));
        });
    for (std::thread& t : producers)
        t.join();
    ASSERT_TRUE(log.WaitHandled(PRODUCERS * EACH));
    EXPECT_EQ(NURVO_OK, StopWithin(loop));

    std::lock_guard<std::mutex> lock(log.m_Mutex);
    ASSERT_EQ(static_cast<size_t>(PRODUCERS * EACH), log.m_Handled.size());
    std::vector<int> next(PRODUCERS, 0);
    for (const auto& handled : log.m_Handled)
        ASSERT_EQ(next[handled.first]++, handled.second) << "producer " << handled.first;
    // Every message was destroyed after its dispatch.
    EXPECT_EQ(static_cast<size_t>(PRODUCERS * EACH), log.m_Destroyed.size());
}

// A clock message: a later one makes an earlier one needless.
class ClockMsg : public NumberedMsg
{
public:
    using NumberedMsg::NumberedMsg;
    bool Replaces(const ThreadMessage& queued) const override
    {
        return dynamic_cast<const ClockMsg*>(&queued) != nullptr;
    }
};

TEST(MxThreadWithMsgLoop, AQueueAtItsSizeLosesNoMessage)
{
    constexpr int MAX = 200;
    {
        // Idle loop: 205 messages all wait and all reach the handler, in
        // their order.
        MsgLog log;
        MxThreadWithMsgLoop loop("MX Proc", Recorder(log), MAX);
        for (int i = 0; i < MAX + 5; i++)
            loop.PostMsg(new NumberedMsg(log, 0, i));
        EXPECT_EQ(static_cast<size_t>(MAX + 5), loop.NumQueued());
        EXPECT_TRUE(log.m_Destroyed.empty());
        ASSERT_EQ(NURVO_OK, loop.Start(KyMxSchedulingArgs()));
        ASSERT_TRUE(log.WaitHandled(MAX + 5));
        EXPECT_EQ(NURVO_OK, StopWithin(loop));
        std::lock_guard<std::mutex> lock(log.m_Mutex);
        ASSERT_EQ(static_cast<size_t>(MAX + 5), log.m_Handled.size());
        for (int i = 0; i < MAX + 5; i++)
            ASSERT_EQ(i, log.m_Handled[static_cast<size_t>(i)].second);
    }
    {
        // At the size a later clock takes the place of the latest queued
        // one; below it every clock waits, and other messages always.
        MsgLog log;
        MxThreadWithMsgLoop loop("MX Proc", Recorder(log), MAX);
        loop.PostMsg(new ClockMsg(log, 1, 0));
        loop.PostMsg(new ClockMsg(log, 1, 1));
        for (int i = 0; i < MAX; i++)
            loop.PostMsg(new NumberedMsg(log, 0, i));
        for (int i = 2; i < 12; i++)
            loop.PostMsg(new ClockMsg(log, 1, i));
        loop.PostMsg(new NumberedMsg(log, 0, MAX));
        EXPECT_EQ(static_cast<size_t>(MAX + 3), loop.NumQueued());
        // Clocks 1 to 10 went, each for the one after it.
        std::set<int> gone;
        for (int i = 1; i < 11; i++)
            gone.insert(100000 + i);
        EXPECT_EQ(gone, log.m_Destroyed);
        ASSERT_EQ(NURVO_OK, loop.Start(KyMxSchedulingArgs()));
        ASSERT_TRUE(log.WaitHandled(MAX + 3));
        EXPECT_EQ(NURVO_OK, StopWithin(loop));
        std::lock_guard<std::mutex> lock(log.m_Mutex);
        ASSERT_EQ(static_cast<size_t>(MAX + 3), log.m_Handled.size());
        EXPECT_EQ(std::make_pair(1, 0), log.m_Handled[0]);
        for (int i = 0; i < MAX; i++)
            EXPECT_EQ(std::make_pair(0, i), log.m_Handled[static_cast<size_t>(1 + i)]);
        EXPECT_EQ(std::make_pair(1, 11), log.m_Handled[static_cast<size_t>(MAX + 1)]);
        EXPECT_EQ(std::make_pair(0, MAX), log.m_Handled[static_cast<size_t>(MAX + 2)]);
    }
    {
        // A queued stop message stands first and is never replaced.
        MsgLog log;
        EndingLoop loop(log, MAX);
        EXPECT_EQ(NURVO_OK, loop.Stop());      // never ran: the stop stays queued
        EXPECT_EQ(1u, loop.NumQueued());
        for (int i = 0; i < MAX + 10; i++)
            loop.PostMsg(new ClockMsg(log, 0, i));
        EXPECT_EQ(static_cast<size_t>(MAX), loop.NumQueued());
        EXPECT_EQ(11u, log.m_Destroyed.size());
        // The next run ends at its first pass without handing anything out.
        std::future<void> ended = loop.m_Ended.get_future();
        ASSERT_EQ(NURVO_OK, loop.Start(KyMxSchedulingArgs()));
        ASSERT_EQ(std::future_status::ready, ended.wait_for(THREAD_WAIT));
        EXPECT_TRUE(log.m_Handled.empty());
        EXPECT_EQ(static_cast<size_t>(MAX + 10), log.m_Destroyed.size());
        EXPECT_EQ(0u, loop.NumQueued());
    }
}

TEST(MxThreadWithMsgLoop, StopMessagesAndFlushing)
{
    MsgLog log;
    {
        // A stop message posted behind ordinary ones goes first.
        EndingLoop loop(log, 200);
        for (int i = 0; i < 5; i++)
            loop.PostMsg(new NumberedMsg(log, 0, i));
        loop.PostMsg(new MxThreadWithMsgLoop::ThreadMessage(0, -1));
        std::future<void> ended = loop.m_Ended.get_future();
        ASSERT_EQ(NURVO_OK, loop.Start(KyMxSchedulingArgs()));
        ASSERT_EQ(std::future_status::ready, ended.wait_for(THREAD_WAIT));
        EXPECT_TRUE(log.m_Handled.empty());
        EXPECT_EQ(5u, log.m_Destroyed.size());
        EXPECT_EQ(NURVO_OK, StopWithin(loop));
    }
    {
        // Flushing before the run takes the queued stop message away; a
        // running loop then ends within one pass of Stop.
        EndingLoop loop(log, 200);
        std::future<void> ended = loop.m_Ended.get_future();
        loop.Stop();
        loop.PostMsg(new NumberedMsg(log, 1, 0));
        loop.FlushMessages();
        EXPECT_EQ(0u, loop.NumQueued());
        ASSERT_EQ(NURVO_OK, loop.Start(KyMxSchedulingArgs()));
        loop.PostMsg(new NumberedMsg(log, 1, 1));
        ASSERT_TRUE(log.WaitHandled(1));
        EXPECT_EQ(1, log.m_Handled[0].second);
        EXPECT_EQ(NURVO_OK, StopWithin(loop));
        EXPECT_FALSE(loop.IsRunning());
        EXPECT_EQ(std::future_status::ready, ended.wait_for(std::chrono::seconds(0)));
        // Restartable; a stop message the last run left queued is flushed first.
        loop.FlushMessages();
        ASSERT_EQ(NURVO_OK, loop.Start(KyMxSchedulingArgs()));
        loop.PostMsg(new NumberedMsg(log, 1, 2));
        ASSERT_TRUE(log.WaitHandled(2));
        EXPECT_EQ(NURVO_OK, StopWithin(loop));
        EXPECT_EQ(2, loop.m_Runs);
    }
    // Messages queued at destruction are destroyed with the loop.
    {
        MxThreadWithMsgLoop loop("MX Proc", Recorder(log), 200);
        loop.PostMsg(new NumberedMsg(log, 2, 0));
        loop.PostMsg(nullptr);
        EXPECT_EQ(1u, loop.NumQueued());
    }
    EXPECT_EQ(1u, log.m_Destroyed.count(200000));
}

// A thread counting its hook calls.
class HookThread : public MxThread2
{
public:
    HookThread() : MxThread2("MX Hooks") {}
    ~HookThread() override { MxThread2::Stop(); }
    NURVO_RESULT StartBegin() override
    {
        m_StartBegin++;
        return m_StartResult;
    }
    NURVO_RESULT StopEnd() override
    {
        m_StopEnd++;
        return NURVO_OK;
    }
    void RunBegin() override { m_RunBegin++; }
    void RunDoProc() override
    {
        m_Steps++;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void RunEnd() override { m_RunEnd++; }

    NURVO_RESULT m_StartResult = NURVO_OK;
    std::atomic<int> m_StartBegin{0}, m_StopEnd{0}, m_RunBegin{0}, m_Steps{0}, m_RunEnd{0};
};

TEST(MxThread2, HooksStartStopAndRestart)
{
    HookThread thread;
    EXPECT_EQ(NURVO_OK, thread.Stop());     // not running: no StopEnd
    EXPECT_EQ(0, thread.m_StopEnd);

    thread.m_StartResult = NURVO_E_INVALID_ARG;
    EXPECT_EQ(NURVO_E_INVALID_ARG, thread.Start(KyMxSchedulingArgs()));
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(0, thread.m_RunBegin);

    thread.m_StartResult = NURVO_OK;
    KyMxSchedulingArgs args;
    args.m_Policy = 0;
    args.m_Priority = 5;
    for (int run = 1; run <= 2; run++)
    {
        ASSERT_EQ(NURVO_OK, thread.Start(args));
        EXPECT_TRUE(thread.IsRunning());
        EXPECT_EQ(NURVO_E_IN_USE, thread.Start(args));
        for (int i = 0; i < 60000 && thread.m_Steps < 3 * run; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(NURVO_OK, StopWithin(thread));
        EXPECT_FALSE(thread.IsRunning());
        EXPECT_EQ(run, thread.m_RunBegin);
        EXPECT_EQ(run, thread.m_RunEnd);
        EXPECT_EQ(run, thread.m_StopEnd);
        EXPECT_GE(thread.m_Steps, 3 * run);
    }
    // A refused policy does not keep the thread from running.
    args.m_Policy = 7;
    EXPECT_EQ(NURVO_OK, thread.Start(args));
    EXPECT_EQ(NURVO_OK, StopWithin(thread));
}

} // namespace
