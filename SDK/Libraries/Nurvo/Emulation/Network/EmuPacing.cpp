/*
 * Turns a wait in card time into a sleep on the condition variable followed by a busy loop with
 * the lock released. The lateness seen when a sleep times out sets the spin length for the next
 * due time.
 */
#include "Network/EmuPacing.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

#include <algorithm>
#include <chrono>

EmuPiMutex::EmuPiMutex()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(&m_Mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

EmuPacing::EmuPacing()
{
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    sched_param param = {};
    param.sched_priority = 1;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

void EmuPacing::WaitUntil(std::unique_lock<EmuPiMutex>& lock, std::condition_variable_any& wake, int64_t dueNs,
                          int64_t nowNs, double factor)
{
    if (dueNs <= nowNs)
        return;
    const int64_t cardNs = dueNs - nowNs;
    // With factor 2, a record due in 1,000,000 ns of card time is 500,000 ns away; a factor of
    // zero or less takes card time as real time.
    const int64_t realNs = factor > 0 ? static_cast<int64_t>(static_cast<double>(cardNs) / factor) : cardNs;
    if (dueNs != m_DueNs)
    {
        m_DueNs = dueNs;
        // For an 80,000 ns wait and a lateness of 20,000 ns the candidates are 100,000, 60,000 and
        // 30,000, so the last 30,000 ns are spun.
        m_SpinNs = std::min({SpinNs, realNs / 4 * 3, m_LateNs + MarginNs});
    }
    const int64_t spin = std::min(m_SpinNs, realNs);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(realNs);
    if (spin < realNs)
    {
        const auto wakeAt = deadline - std::chrono::nanoseconds(spin);
        if (wake.wait_until(lock, wakeAt) == std::cv_status::no_timeout)
            return;
        const int64_t late =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - wakeAt).count();
        m_LateNs = std::max(late, m_LateNs - m_LateNs / 4096);
    }
    lock.unlock();
    while (std::chrono::steady_clock::now() < deadline)
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    lock.lock();
}
