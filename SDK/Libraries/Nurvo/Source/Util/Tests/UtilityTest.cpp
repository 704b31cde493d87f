#include "Util/Utility.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace {

//-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// Aligned memory

uintptr_t StoredBase(void* block)
{
    void* base;
    std::memcpy(&base, static_cast<char*>(block) - sizeof(void*), sizeof(void*));
    return reinterpret_cast<uintptr_t>(base);
}

TEST(UtilityAlignedTest, BlocksAreAlignedAndKeepTheirBase)
{
    struct Case
    {
        int Alignment;
        int Size;
    };
    const Case cases[] = {{1, 1}, {2, 3}, {8, 8}, {16, 100}, {32, 32768}, {64, 100}, {4096, 5000},
                          {64, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Alignment << " / " << c.Size);
        void* block = Utility::MallocAligned(c.Alignment, c.Size);
        ASSERT_NE(nullptr, block);
        uintptr_t address = reinterpret_cast<uintptr_t>(block);
        EXPECT_EQ(0u, address % static_cast<uintptr_t>(c.Alignment));
        // the base lies at least 8 bytes before and at most alignment + 7
        uintptr_t base = StoredBase(block);
        EXPECT_GE(address - base, 8u);
        EXPECT_LE(address - base, static_cast<uintptr_t>(c.Alignment) + 7u);
        // the whole size is usable (the sanitizer build checks the bounds)
        std::memset(block, 0x5A, static_cast<size_t>(c.Size));
        Utility::FreeAligned(block);
    }
}

TEST(UtilityAlignedTest, InvalidArgumentsGiveNull)
{
    struct Case
    {
        int Alignment;
        int Size;
    };
    // not a power of two, not positive, negative size
    const Case cases[] = {{0, 16}, {-64, 16}, {3, 16}, {48, 16}, {INT_MIN, 16}, {64, -1}, {64, INT_MIN}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Alignment << " / " << c.Size);
        EXPECT_EQ(nullptr, Utility::MallocAligned(c.Alignment, c.Size));
    }
}

TEST(UtilityAlignedTest, FreeOfNullDoesNothing)
{
    Utility::FreeAligned(nullptr);
}

//-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// Detach lock

// A facade's counter: created detached, deleted at the end.
class DetachLockTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NE(nullptr, count); }
    void TearDown() override { delete count; }
    void Attach() { Utility::EnableDetachLockCount(count); }

    int64_t* count = Utility::CreateDetachLockCount();
};

// The pause of the detach, replaced so that a test sees every failed try.
struct PauseProbe
{
    int Pauses = 0;
    std::function<void()> OnPause;
};
PauseProbe* g_Probe = nullptr;

void ProbePause(int ms)
{
    EXPECT_EQ(10, ms);
    g_Probe->Pauses++;
    if (g_Probe->OnPause)
        g_Probe->OnPause();
}

struct ProbeScope
{
    explicit ProbeScope(PauseProbe& p) { g_Probe = &p; }
    ~ProbeScope() { g_Probe = nullptr; }
};

TEST_F(DetachLockTest, LifeCycle)
{
    EXPECT_EQ(-1, *count);
    // calls before an attach are refused and change nothing
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, Utility::DetachLock(count));
    EXPECT_EQ(-1, *count);

    Attach();
    EXPECT_EQ(0, *count);
    EXPECT_EQ(NURVO_OK, Utility::DetachLock(count));
    EXPECT_EQ(NURVO_OK, Utility::DetachLock(count));
    EXPECT_EQ(2, *count);
    EXPECT_EQ(NURVO_OK, Utility::DetachUnlock(count));
    EXPECT_EQ(NURVO_OK, Utility::DetachUnlock(count));
    EXPECT_EQ(0, *count);

    PauseProbe probe;
    ProbeScope scope(probe);
    // idle: detached on the first try, without a pause
    EXPECT_EQ(NURVO_OK, Utility::DetachLockWaitAndDisable(count, &ProbePause));
    EXPECT_EQ(0, probe.Pauses);
    EXPECT_EQ(-1, *count);
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, Utility::DetachLock(count));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, Utility::DetachLockWaitAndDisable(count, &ProbePause));
    EXPECT_EQ(0, probe.Pauses);

    // attach again after a detach
    Attach();
    EXPECT_EQ(NURVO_OK, Utility::DetachLock(count));
    // the unconditional detach does not wait for the call
    Utility::DisableDetachLockCount(count);
    EXPECT_EQ(-1, *count);
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, Utility::DetachLock(count));
}

TEST(DetachLockNullTest, NullCounter)
{
    EXPECT_EQ(NURVO_E_OUT_OF_MEM, Utility::DetachLock(nullptr));
    EXPECT_EQ(NURVO_E_OUT_OF_MEM, Utility::DetachUnlock(nullptr));
    EXPECT_EQ(NURVO_E_OUT_OF_MEM, Utility::DetachLockWaitAndDisable(nullptr));
    Utility::EnableDetachLockCount(nullptr);
    Utility::DisableDetachLockCount(nullptr);
}

TEST_F(DetachLockTest, DetachTimesOutAfterTenTriesAndStaysAttached)
{
    Attach();
    ASSERT_EQ(NURVO_OK, Utility::DetachLock(count));

    PauseProbe probe;
    ProbeScope scope(probe);
    EXPECT_EQ(NURVO_E_TIMEOUT, Utility::DetachLockWaitAndDisable(count, &ProbePause));
    EXPECT_EQ(10, probe.Pauses);
    // still attached and usable
    EXPECT_EQ(1, *count);
    EXPECT_EQ(NURVO_OK, Utility::DetachLock(count));
    EXPECT_EQ(NURVO_OK, Utility::DetachUnlock(count));
    EXPECT_EQ(NURVO_OK, Utility::DetachUnlock(count));
    EXPECT_EQ(NURVO_OK, Utility::DetachLockWaitAndDisable(count, &ProbePause));
    EXPECT_EQ(10, probe.Pauses);
}

// A facade call running on its own thread until it is told to return.
class BlockedCall
{
public:
    explicit BlockedCall(long* count)
        : m_Thread([this, count] {
              m_LockResult = Utility::DetachLock(count);
              m_Entered.set_value();
              m_Release.get_future().wait();
              if (m_LockResult == NURVO_OK)
                  Utility::DetachUnlock(count);
          })
    {
        m_Entered.get_future().wait();
    }
    ~BlockedCall() { Finish(); }

    NURVO_RESULT LockResult() const { return m_LockResult; }
    // lets the call return and waits until it has left
    void Finish()
    {
        if (!m_Thread.joinable())
            return;
        m_Release.set_value();
        m_Thread.join();
    }

private:
    NURVO_RESULT m_LockResult = NURVO_E_INTERNAL;
    std::promise<void> m_Entered;
    std::promise<void> m_Release;
    std::thread m_Thread;
};

TEST_F(DetachLockTest, DetachWaitsForACallInProgress)
{
    Attach();
    BlockedCall call(count);
    ASSERT_EQ(NURVO_OK, call.LockResult());

    // the call returns while the detach pauses after its first failed try
    PauseProbe probe;
    probe.OnPause = [&call] { call.Finish(); };
    ProbeScope scope(probe);
    EXPECT_EQ(NURVO_OK, Utility::DetachLockWaitAndDisable(count, &ProbePause));
    EXPECT_EQ(1, probe.Pauses);
    EXPECT_EQ(-1, *count);
}

TEST_F(DetachLockTest, DetachGivesTimeoutWhileACallRunsTooLong)
{
    Attach();
    {
        BlockedCall call(count);
        ASSERT_EQ(NURVO_OK, call.LockResult());
        // the real pauses: about 100 ms in all
        EXPECT_EQ(NURVO_E_TIMEOUT, Utility::DetachLockWaitAndDisable(count));
        EXPECT_EQ(1, *count);
        // a call entering meanwhile is still served
        EXPECT_EQ(NURVO_OK, Utility::DetachLock(count));
        EXPECT_EQ(NURVO_OK, Utility::DetachUnlock(count));
    }
    // the call has returned: the detach succeeds at once
    EXPECT_EQ(NURVO_OK, Utility::DetachLockWaitAndDisable(count));
    EXPECT_EQ(-1, *count);
    BlockedCall late(count);
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, late.LockResult());
}

TEST_F(DetachLockTest, ConcurrentCallsLoseNoCount)
{
    Attach();
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([this, &failures] {
            for (int i = 0; i < 20000; i++) {
                if (Utility::DetachLock(count) != NURVO_OK)
                    failures++;
                Utility::DetachUnlock(count);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0, *count);
}

TEST_F(DetachLockTest, NoCallRunsAfterADetach)
{
    // Callers hammer the lock while the facade detaches; the implementation
    // must never be torn down under a call that got in.
    Attach();
    std::atomic<bool> implementationAlive{true};
    std::atomic<int> callsInsideAfterTeardown{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50000; i++) {
                if (Utility::DetachLock(count) != NURVO_OK)
                    return;
                if (!implementationAlive.load())
                    callsInsideAfterTeardown++;
                Utility::DetachUnlock(count);
            }
        });
    }
    PauseProbe probe;
    probe.OnPause = [] { std::this_thread::yield(); };
    ProbeScope scope(probe);
    NURVO_RESULT result;
    while ((result = Utility::DetachLockWaitAndDisable(count, &ProbePause)) == NURVO_E_TIMEOUT) {
    }
    EXPECT_EQ(NURVO_OK, result);
    implementationAlive = false;
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(0, callsInsideAfterTeardown.load());
    EXPECT_EQ(-1, *count);
}

} // namespace
