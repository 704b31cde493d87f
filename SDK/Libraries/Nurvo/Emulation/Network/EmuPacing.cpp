#include "Network/EmuPacing.h"

#include <sys/prctl.h>

#include <chrono>

EmuPacing::EmuPacing()
{
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

void EmuPacing::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, int64_t cardNs,
                          double factor) const
{
    if (cardNs <= 0)
        return;
    const int64_t realNs = factor > 0 ? static_cast<int64_t>(static_cast<double>(cardNs) / factor) : cardNs;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(realNs);
    if (realNs > SpinNs)
    {
        wake.wait_until(lock, deadline - std::chrono::nanoseconds(SpinNs));
        return;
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
