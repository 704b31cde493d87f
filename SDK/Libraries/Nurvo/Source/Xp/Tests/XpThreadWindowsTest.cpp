// Threads, critical sections, mutexes and events of the Windows layer.
#include "Xp/Xp.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <memory>

namespace {

// Runs until released; records its priority and affinity as it sees them.
struct WinWorker
{
    std::unique_ptr<IXpEvent> m_pRelease{TheXpInstance.NewEvent()};
    std::atomic<int> m_Runs{0};
    // Written by the thread after its release and read by the test after Close has waited for the
    // thread, so it needs no atomic.
    int m_Priority = 0;

    // Manual reset, so the event stays set and the second thread started on the same WinWorker
    // runs straight through.
    WinWorker() { m_pRelease->Init(true); }

    static void Run(void* self)
    {
        WinWorker* w = static_cast<WinWorker*>(self);
        w->m_Runs++;
        w->m_pRelease->Wait();
        // Asked from inside the thread and after the wait, so it shows the priority in force once
        // the test has finished changing it.
        w->m_Priority = GetThreadPriority(GetCurrentThread());
    }
};

TEST(XpThreadWindowsTest, CreateTwiceIsInUseUntilClose)
{
    std::unique_ptr<IXpThread> thread(TheXpInstance.NewThread());
    ASSERT_NE(nullptr, thread);
    WinWorker worker;
    // A null entry is refused before anything is started, so the object is still free for the
    // Create that follows.
    EXPECT_EQ(NURVO_E_INVALID_ARG, thread->Create(nullptr, &worker));
    ASSERT_EQ(NURVO_OK, thread->Create(WinWorker::Run, &worker));
    EXPECT_EQ(NURVO_E_IN_USE, thread->Create(WinWorker::Run, &worker));
    worker.m_pRelease->Set();
    EXPECT_EQ(NURVO_OK, thread->WaitFinished());
    EXPECT_EQ(NURVO_OK, thread->WaitFinished());    // already waited for
    // Finished, yet the handle is kept until Close.
    EXPECT_EQ(NURVO_E_IN_USE, thread->Create(WinWorker::Run, &worker));
    // Close is what frees the object for reuse; waiting alone does not. The second run brings
    // m_Runs to 2, which also shows that the refused Create calls started nothing.
    EXPECT_EQ(NURVO_OK, thread->Close());
    ASSERT_EQ(NURVO_OK, thread->Create(WinWorker::Run, &worker));
    EXPECT_EQ(NURVO_OK, thread->Close());
    EXPECT_EQ(2, worker.m_Runs.load());
}

TEST(XpThreadWindowsTest, EveryOperationOnANeverCreatedThread)
{
    std::unique_ptr<IXpThread> thread(TheXpInstance.NewThread());
    // Here a name needs a running thread, so SetName fails like the other calls before Create.
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, thread->SetName("x"));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, thread->SetPriority(THREAD_PRIO_NORMAL));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, thread->SetPriority(0, THREAD_PRIORITY_NORMAL));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, thread->WaitFinished());
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, thread->Close());
}

TEST(XpThreadWindowsTest, NameAffinityAndPriority)
{
    std::unique_ptr<IXpThread> thread(TheXpInstance.NewThread());
    WinWorker worker;
    ASSERT_EQ(NURVO_OK, thread->Create(WinWorker::Run, &worker));
    // Without a debugger the naming exception must not end the process.
    EXPECT_EQ(NURVO_OK, thread->SetName("nurvo-worker"));
    EXPECT_EQ(NURVO_OK, thread->SetName("nurvo-worker-again"));

    // Processor numbers 0 to 31 are accepted. One number outside that range refuses the whole
    // list: {0, 32} fails although 0 alone is fine.
    struct AffinityCase { std::vector<int> cpus; NURVO_RESULT result; };
    const AffinityCase cases[] = {
        {{0}, NURVO_OK},
        {{31}, NURVO_OK},           // a processor the machine may lack: still 0
        {{0, 32}, NURVO_E_INVALID_ARG},
        {{-1}, NURVO_E_INVALID_ARG},
    };
    // The last processor number is printed on failure, which is enough to tell the four cases
    // apart.
    for (const AffinityCase& c : cases)
        EXPECT_EQ(c.result, thread->SetAffinity(c.cpus)) << c.cpus.back();

    EXPECT_EQ(NURVO_E_INVALID_ARG, thread->SetPriority(static_cast<ThreadPrioLevel>(6)));
    EXPECT_EQ(NURVO_E_INVALID_ARG, thread->SetPriority(static_cast<ThreadPrioLevel>(-1)));
    // Must come before Set, because the worker reads its priority right after being released. The
    // two refused levels above leave no trace in the value read back.
    EXPECT_EQ(NURVO_OK, thread->SetPriority(THREAD_PRIO_TIME_CRITICAL));
    worker.m_pRelease->Set();
    EXPECT_EQ(NURVO_OK, thread->Close());
    EXPECT_EQ(THREAD_PRIORITY_TIME_CRITICAL, worker.m_Priority);
}

TEST(XpThreadWindowsTest, LocksAreRecursiveAndCheckTheirState)
{
    std::unique_ptr<IXpCritSec> critSec(TheXpInstance.NewCritSec());
    std::unique_ptr<IXpMutex> mutex(TheXpInstance.NewMutex());
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, critSec->Lock());
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, mutex->Lock());
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, mutex->Unlock());
    EXPECT_EQ(NURVO_OK, critSec->Init());
    EXPECT_EQ(NURVO_OK, critSec->Init());           // a second Init does nothing
    EXPECT_EQ(NURVO_OK, mutex->Init());
    EXPECT_EQ(NURVO_E_IN_USE, mutex->Init());
    // Both locks are taken twice by the same thread, which would hang here if they were not
    // recursive. Each Lock needs its own Unlock, so the third mutex Unlock finds nothing held and
    // reports NURVO_E_NOT_LOCKED.
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(NURVO_OK, critSec->Lock());
        EXPECT_EQ(NURVO_OK, mutex->Lock());
    }
    EXPECT_EQ(NURVO_OK, mutex->Unlock());
    EXPECT_EQ(NURVO_OK, mutex->Unlock());
    EXPECT_EQ(NURVO_E_NOT_LOCKED, mutex->Unlock());
    EXPECT_EQ(NURVO_OK, critSec->Unlock());
    EXPECT_EQ(NURVO_OK, critSec->Unlock());
}

// A thread that ends holding the mutex: the next Lock reports it once, and
// the mutex is free again afterwards (not owned for ever by that caller).
TEST(XpThreadWindowsTest, AbandonedMutexIsReportedAndReleased)
{
    std::unique_ptr<IXpMutex> mutex(TheXpInstance.NewMutex());
    ASSERT_EQ(NURVO_OK, mutex->Init());
    std::unique_ptr<IXpThread> owner(TheXpInstance.NewThread());
    ASSERT_EQ(NURVO_OK, owner->Create([](void* m) { static_cast<IXpMutex*>(m)->Lock(); },
                                      mutex.get()));
    // Close waits for the thread to end, so the mutex is surely abandoned before the next Lock
    // tries it.
    ASSERT_EQ(NURVO_OK, owner->Close());
    EXPECT_EQ(NURVO_E_NO_PERMISSION, mutex->Lock());

    // Another thread must get it now, within a bounded wait.
    struct Probe { IXpMutex* m_pMutex; std::atomic<int> m_Result{-1}; } probe{mutex.get()};
    // The probe has to be a different thread: the mutex is recursive, so a second Lock from this
    // one would succeed even if this thread still owned it.
    std::unique_ptr<IXpThread> other(TheXpInstance.NewThread());
    ASSERT_EQ(NURVO_OK, other->Create([](void* p) {
        Probe* probe = static_cast<Probe*>(p);
        probe->m_Result = probe->m_pMutex->Lock();
        probe->m_pMutex->Unlock();
    }, &probe));
    // Polls up to 1000 times with 10 ms between, about ten seconds, so a mutex that is still held
    // shows up as a failed check on m_Result, whose starting value is -1.
    for (int i = 0; i < 1000 && probe.m_Result < 0; ++i)
        Sleep(10);
    EXPECT_EQ(NURVO_OK, probe.m_Result.load());
    EXPECT_EQ(NURVO_OK, other->Close());
}

TEST(XpThreadWindowsTest, EventsResetAutomaticallyOrByHand)
{
    std::unique_ptr<IXpEvent> none(TheXpInstance.NewEvent());
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, none->Set());
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, none->Reset());
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, none->Wait());
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, none->WaitTimeout(0));

    std::unique_ptr<IXpEvent> automatic(TheXpInstance.NewEvent());
    ASSERT_EQ(NURVO_OK, automatic->Init(false));
    EXPECT_EQ(NURVO_E_IN_USE, automatic->Init(false));
    const DWORD before = GetTickCount();
    EXPECT_EQ(NURVO_E_TIMEOUT, automatic->WaitTimeout(0));
    // Unsigned subtraction gives the right difference even if the tick count wraps between the two
    // reads.
    EXPECT_LT(GetTickCount() - before, 1000u);      // at once, not after a wait
    EXPECT_EQ(NURVO_OK, automatic->Set());
    // The first wait consumes the signal of an automatic event, so the same wait one line later
    // times out.
    EXPECT_EQ(NURVO_OK, automatic->WaitTimeout(0));
    EXPECT_EQ(NURVO_E_TIMEOUT, automatic->WaitTimeout(0));

    std::unique_ptr<IXpEvent> manual(TheXpInstance.NewEvent());
    ASSERT_EQ(NURVO_OK, manual->Init(true));
    EXPECT_EQ(NURVO_OK, manual->Set());
    // A manual event stays set through both waits and times out only after Reset.
    EXPECT_EQ(NURVO_OK, manual->Wait());
    EXPECT_EQ(NURVO_OK, manual->WaitTimeout(0));
    EXPECT_EQ(NURVO_OK, manual->Reset());
    EXPECT_EQ(NURVO_E_TIMEOUT, manual->WaitTimeout(1));
    EXPECT_EQ(NURVO_OK, manual->Close());
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, manual->Set());
}

} // namespace
