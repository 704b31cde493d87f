/*
 * Checks the locks and events made by the factory. Critical section and mutex run through the same
 * typed tests: calls before Init fail, a lock is recursive, and only its owner can release it. The
 * event tests cover automatic and manual reset, timeouts and waking other threads. Threads are
 * brought into step by events and join rather than by sleeping, and the 30 s limits only keep a
 * failure from hanging the run.
 */
#include "Xp/Xp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Both lock kinds share one contract.
template <class Lock>
class XpLockLinuxTest : public testing::Test
{
protected:
    // Each lock type has its own specialisation below, as the factory has a separate method for
    // each; another type in LockTypes needs one too.
    static Lock* Make();
};

template <>
IXpCritSec* XpLockLinuxTest<IXpCritSec>::Make() { return TheXpInstance.NewCritSec(); }
template <>
IXpMutex* XpLockLinuxTest<IXpMutex>::Make() { return TheXpInstance.NewMutex(); }

using LockTypes = testing::Types<IXpCritSec, IXpMutex>;
TYPED_TEST_SUITE(XpLockLinuxTest, LockTypes);

TYPED_TEST(XpLockLinuxTest, UseBeforeInitAndSecondInit)
{
    std::unique_ptr<TypeParam> lock(this->Make());
    ASSERT_NE(nullptr, lock);
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, lock->Lock());
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, lock->Unlock());
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, lock->Close());
    ASSERT_EQ(NURVO_OK, lock->Init());
    // A second Init is refused while the lock is live; Close has to come first.
    EXPECT_EQ(NURVO_E_IN_USE, lock->Init());
    EXPECT_EQ(NURVO_OK, lock->Close());
    EXPECT_EQ(NURVO_OK, lock->Init());      // may be made again after Close
}

TYPED_TEST(XpLockLinuxTest, RecursiveOwnerMustUnlockAsOftenAsItLocked)
{
    std::unique_ptr<TypeParam> lock(this->Make());
    ASSERT_EQ(NURVO_OK, lock->Init());
    ASSERT_EQ(NURVO_OK, lock->Lock());
    ASSERT_EQ(NURVO_OK, lock->Lock());

    std::atomic<bool> gotIt{false};
    std::unique_ptr<IXpEvent> tried(TheXpInstance.NewEvent());
    // Automatic reset, not signalled: the wait below ends only after the other thread has called
    // Set.
    ASSERT_EQ(NURVO_OK, tried->Init(false));
    std::thread other([&] {
        // Not the owner: cannot unlock it.
        EXPECT_EQ(NURVO_E_NOT_LOCKED, lock->Unlock());
        // Signalled after the refused Unlock and before the blocking Lock, so the refusal is
        // tested while the main thread still holds both levels.
        tried->Set();
        EXPECT_EQ(NURVO_OK, lock->Lock());
        gotIt = true;
        EXPECT_EQ(NURVO_OK, lock->Unlock());
    });
    ASSERT_EQ(NURVO_OK, tried->WaitTimeout(30000));
    // Depth 2 to 1; had the other thread's Unlock taken a level, this call would already free the
    // lock.
    EXPECT_EQ(NURVO_OK, lock->Unlock());
    // Still held once by this thread: the other thread cannot have it.
    EXPECT_FALSE(gotIt.load());
    // Depth 1 to 0: only now can the other thread's Lock return.
    EXPECT_EQ(NURVO_OK, lock->Unlock());
    other.join();
    EXPECT_TRUE(gotIt.load());
    // The other thread released its level before it ended, so nobody holds the lock here.
    EXPECT_EQ(NURVO_E_NOT_LOCKED, lock->Unlock());
}

TYPED_TEST(XpLockLinuxTest, SerialisesIncrementsOfSeveralThreads)
{
    std::unique_ptr<TypeParam> lock(this->Make());
    ASSERT_EQ(NURVO_OK, lock->Init());
    // A plain long: the lock alone keeps the threads' updates apart.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i)
            {
                lock->Lock();
                // A read and a write: without exclusion two threads could read the same value and
                // one increment would be lost.
                counter = counter + 1;
                lock->Unlock();
            }
        });
    for (std::thread& t : threads)
        t.join();
    // 4 threads times 20000 rounds, read after the joins.
    EXPECT_EQ(80000, counter);
}

TEST(XpEventLinuxTest, UseBeforeInitAndSecondInit)
{
    std::unique_ptr<IXpEvent> event(TheXpInstance.NewEvent());
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, event->Set());
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, event->Reset());
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, event->Wait());
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, event->WaitTimeout(0));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, event->Close());
    ASSERT_EQ(NURVO_OK, event->Init(false));
    // Refused although the reset mode differs; the event keeps its first mode.
    EXPECT_EQ(NURVO_E_IN_USE, event->Init(true));
}

TEST(XpEventLinuxTest, AutomaticResetIsConsumedByOneWait)
{
    std::unique_ptr<IXpEvent> event(TheXpInstance.NewEvent());
    ASSERT_EQ(NURVO_OK, event->Init(false));
    // A timeout of 0 asks for the state without blocking.
    EXPECT_EQ(NURVO_E_TIMEOUT, event->WaitTimeout(0));     // starts not signalled
    ASSERT_EQ(NURVO_OK, event->Set());
    EXPECT_EQ(NURVO_OK, event->WaitTimeout(0));
    EXPECT_EQ(NURVO_E_TIMEOUT, event->WaitTimeout(0));
    ASSERT_EQ(NURVO_OK, event->Set());
    EXPECT_EQ(NURVO_OK, event->Wait());
    EXPECT_EQ(NURVO_E_TIMEOUT, event->WaitTimeout(10));
    // Reset takes back a signal that no wait has consumed.
    ASSERT_EQ(NURVO_OK, event->Set());
    ASSERT_EQ(NURVO_OK, event->Reset());
    EXPECT_EQ(NURVO_E_TIMEOUT, event->WaitTimeout(0));
}

TEST(XpEventLinuxTest, ManualResetStaysSignalledUntilReset)
{
    std::unique_ptr<IXpEvent> event(TheXpInstance.NewEvent());
    ASSERT_EQ(NURVO_OK, event->Init(true));
    ASSERT_EQ(NURVO_OK, event->Set());
    // Neither form of wait consumes the signal, so all three succeed after a single Set.
    EXPECT_EQ(NURVO_OK, event->WaitTimeout(0));
    EXPECT_EQ(NURVO_OK, event->Wait());
    EXPECT_EQ(NURVO_OK, event->WaitTimeout(0));
    ASSERT_EQ(NURVO_OK, event->Reset());
    EXPECT_EQ(NURVO_E_TIMEOUT, event->WaitTimeout(0));
}

TEST(XpEventLinuxTest, TimedWaitEndsAtTheDeadlineNotBefore)
{
    std::unique_ptr<IXpEvent> event(TheXpInstance.NewEvent());
    ASSERT_EQ(NURVO_OK, event->Init(false));
    // Taken before the wait, from a clock that is never set back, so the measured time cannot be
    // shorter than the wait. There is no upper bound, as a busy host may wake the thread late.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(NURVO_E_TIMEOUT, event->WaitTimeout(50));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST(XpEventLinuxTest, SetWakesAWaiterOfAnotherThread)
{
    std::unique_ptr<IXpEvent> event(TheXpInstance.NewEvent());
    std::unique_ptr<IXpEvent> ready(TheXpInstance.NewEvent());
    ASSERT_EQ(NURVO_OK, event->Init(false));
    ASSERT_EQ(NURVO_OK, ready->Init(false));
    // Neither success nor timeout, so a result that was never written is noticed.
    NURVO_RESULT result = NURVO_E_INTERNAL;
    std::thread waiter([&] {
        // Tells only that the thread is about to wait. If Set comes first, the event stays
        // signalled until the wait consumes it, so both orders pass.
        ready->Set();
        result = event->WaitTimeout(30000);
    });
    ASSERT_EQ(NURVO_OK, ready->WaitTimeout(30000));
    ASSERT_EQ(NURVO_OK, event->Set());
    waiter.join();
    EXPECT_EQ(NURVO_OK, result);
}

TEST(XpEventLinuxTest, AutomaticResetSignalReachesOneOfTwoWaiters)
{
    std::unique_ptr<IXpEvent> event(TheXpInstance.NewEvent());
    ASSERT_EQ(NURVO_OK, event->Init(false));
    std::atomic<int> woken{0};
    auto wait = [&] {
        // The waiter that gets no signal ends by its timeout, which lets both joins return.
        if (event->WaitTimeout(300) == NURVO_OK)
            woken++;
    };
    std::thread a(wait), b(wait);
    ASSERT_EQ(NURVO_OK, event->Set());
    a.join();
    b.join();
    EXPECT_EQ(1, woken.load());
}

} // namespace
