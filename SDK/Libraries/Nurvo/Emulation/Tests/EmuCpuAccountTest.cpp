// The emulated cards' processor-time account: scopes on host threads and
// card threads of their own, judged on the threads' own processor clocks.
#include "Core/EmuCpuAccount.h"

#include <gtest/gtest.h>

#include <time.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

constexpr int64_t Ms = 1000000;

int64_t ThreadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Spends ns of this thread's processor time.
void Burn(int64_t ns)
{
    const int64_t end = ThreadCpuNs() + ns;
    volatile unsigned x = 1;
    while (ThreadCpuNs() < end)
        for (int i = 0; i < 1000; i++)
            x = x * 1664525u + 1013904223u;
}

TEST(EmuCpuAccount, AScopeCountsItsThreadsTimeWithinItOnceWhenNested)
{
    const int64_t before = EmuCpuAccount::CardNs();
    {
        const EmuCpuAccount::Scope outer;
        Burn(50 * Ms);
        {
            const EmuCpuAccount::Scope inner;
            Burn(50 * Ms);
        }
    }
    // Outside every scope: the host's own time.
    Burn(100 * Ms);
    const int64_t counted = EmuCpuAccount::CardNs() - before;
    EXPECT_GE(counted, 100 * Ms);
    // Counting the inner scope again would give 150 ms, the host's time 200.
    EXPECT_LT(counted, 140 * Ms);
}

TEST(EmuCpuAccount, ACardThreadCountsWholeWhileItRunsAndAfterItEnds)
{
    const int64_t before = EmuCpuAccount::CardNs();
    std::mutex mutex;
    std::condition_variable cv;
    int phase = 0;
    std::thread card([&] {
        const EmuCpuAccount::CardThread account;
        Burn(50 * Ms);
        {
            // A scope on a card thread adds nothing to the whole.
            const EmuCpuAccount::Scope scope;
            Burn(30 * Ms);
        }
        std::unique_lock<std::mutex> lock(mutex);
        phase = 1;
        cv.notify_all();
        cv.wait(lock, [&] { return phase == 2; });
        lock.unlock();
        Burn(20 * Ms);
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return phase == 1; });
        const int64_t running = EmuCpuAccount::CardNs() - before;
        EXPECT_GE(running, 80 * Ms);
        EXPECT_LT(running, 105 * Ms);
        phase = 2;
        cv.notify_all();
    }
    card.join();
    const int64_t ended = EmuCpuAccount::CardNs() - before;
    EXPECT_GE(ended, 100 * Ms);
    EXPECT_LT(ended, 125 * Ms);
    // A thread that has ended counts no further.
    Burn(30 * Ms);
    EXPECT_EQ(ended, EmuCpuAccount::CardNs() - before);
}

} // namespace
