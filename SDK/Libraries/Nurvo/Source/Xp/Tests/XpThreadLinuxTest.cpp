/*
 * Checks the Linux thread object by running real threads through it. A worker thread starts at
 * once but then blocks on an event, which gives the test a window in which the thread surely
 * exists and can be renamed, pinned and reprioritised. Once the event is set, the worker records
 * its own name, CPU mask and nice value, and Close joins it before the test reads them. One test
 * instead closes the thread object from inside its own thread.
 */
#include "Xp/Xp.h"
#include "ThreadCpu.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Runs until released; records what it saw of itself.
struct Worker
{
    std::unique_ptr<IXpEvent> m_pRelease{TheXpInstance.NewEvent()};
    std::atomic<int> m_Runs{0};
    pid_t m_Tid = 0;
    int m_Nice = 0;
    char m_Name[16] = {};
    cpu_set_t m_Cpus;

    // Manual reset: once a test has set the event, a second run on the same Worker passes the wait
    // without another Set.
    Worker() { m_pRelease->Init(true); }

    static void Run(void* self)
    {
        Worker* w = static_cast<Worker*>(self);
        w->m_Runs++;
        w->m_pRelease->Wait();
        // These reads come after the wait, so they see the settings a test made before Set. On
        // Linux the nice value belongs to the single thread, hence the thread id rather than the
        // process id.
        w->m_Tid = static_cast<pid_t>(syscall(SYS_gettid));
        w->m_Nice = getpriority(PRIO_PROCESS, static_cast<id_t>(w->m_Tid));
        pthread_getname_np(pthread_self(), w->m_Name, sizeof(w->m_Name));
        sched_getaffinity(0, sizeof(w->m_Cpus), &w->m_Cpus);
    }
};

TEST(XpThreadLinuxTest, CreateRunsTheEntryAndCloseAllowsASecondThread)
{
    std::unique_ptr<IXpThread> thread(TheXpInstance.NewThread());
    ASSERT_NE(nullptr, thread);
    Worker worker;
    EXPECT_EQ(NURVO_E_INVALID_ARG, thread->Create(nullptr, &worker));
    ASSERT_EQ(NURVO_OK, thread->Create(Worker::Run, &worker));
    EXPECT_EQ(NURVO_E_IN_USE, thread->Create(Worker::Run, &worker));
    worker.m_pRelease->Set();
    EXPECT_EQ(NURVO_OK, thread->Close());
    EXPECT_EQ(1, worker.m_Runs.load());

    ASSERT_EQ(NURVO_OK, thread->Create(Worker::Run, &worker));
    EXPECT_EQ(NURVO_OK, thread->WaitFinished());
    EXPECT_EQ(NURVO_OK, thread->WaitFinished());    // already joined
    EXPECT_EQ(2, worker.m_Runs.load());
}

TEST(XpThreadLinuxTest, EveryOperationBeforeCreate)
{
    std::unique_ptr<IXpThread> thread(TheXpInstance.NewThread());
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, thread->WaitFinished());
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, thread->Close());
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, thread->SetPriority(THREAD_PRIO_NORMAL));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, thread->SetPriority(0, 0));
    // Name and affinity are accepted without a thread, unlike priority, waiting and closing.
    EXPECT_EQ(NURVO_OK, thread->SetName("unused"));
    EXPECT_EQ(NURVO_OK, thread->SetAffinity({0}));
}

TEST(XpThreadLinuxTest, NameAffinityAndPriorityApplyToTheCreatedThread)
{
    const int cpu = FirstAllowedCpu();
    std::unique_ptr<IXpThread> thread(TheXpInstance.NewThread());
    Worker worker;
    ASSERT_EQ(NURVO_OK, thread->Create(Worker::Run, &worker));

    EXPECT_EQ(NURVO_OK, thread->SetName("a-long-thread-name-here"));
    // Of the three entries just cpu is left, which is why the mask read back holds exactly one
    // processor.
    EXPECT_EQ(NURVO_OK, thread->SetAffinity({-1, cpu, 5000}));     // out-of-range numbers skipped
    EXPECT_EQ(NURVO_E_INVALID_ARG, thread->SetPriority(static_cast<ThreadPrioLevel>(6)));
    EXPECT_EQ(NURVO_E_INVALID_ARG, thread->SetPriority(static_cast<ThreadPrioLevel>(-1)));
    EXPECT_EQ(NURVO_E_INVALID_ARG, thread->SetPriority(3, 0));
    // Lowering the priority needs no privilege.
    EXPECT_EQ(NURVO_OK, thread->SetPriority(THREAD_PRIO_BELOW_NORMAL));
    worker.m_pRelease->Set();
    EXPECT_EQ(NURVO_OK, thread->Close());

    // Linux keeps 16 bytes for a thread name including the terminator, so 15 characters survive.
    EXPECT_STREQ("a-long-thread-n", worker.m_Name);
    EXPECT_EQ(1, CPU_COUNT(&worker.m_Cpus));
    EXPECT_TRUE(CPU_ISSET(cpu, &worker.m_Cpus)) << cpu;
    EXPECT_EQ(10, worker.m_Nice);
}

// Closes (and so joins) its own thread object from within the thread.
struct SelfCloser
{
    IXpThread* m_pThread = nullptr;
    std::unique_ptr<IXpEvent> m_pDone{TheXpInstance.NewEvent()};
    NURVO_RESULT m_Result = NURVO_E_INTERNAL;
    static void Run(void* self)
    {
        SelfCloser* s = static_cast<SelfCloser*>(self);
        // The result must be stored before m_pDone is set, since the test reads it as soon as its
        // wait returns.
        s->m_Result = s->m_pThread->Close();
        s->m_pDone->Set();
    }
};

TEST(XpThreadLinuxTest, AThreadMayCloseItsOwnObject)
{
    std::unique_ptr<IXpThread> thread(TheXpInstance.NewThread());
    SelfCloser closer;
    closer.m_pThread = thread.get();
    ASSERT_EQ(NURVO_OK, closer.m_pDone->Init(true));
    ASSERT_EQ(NURVO_OK, thread->Create(SelfCloser::Run, &closer));
    ASSERT_EQ(NURVO_OK, closer.m_pDone->WaitTimeout(30000));
    EXPECT_EQ(NURVO_OK, closer.m_Result);
}

} // namespace
