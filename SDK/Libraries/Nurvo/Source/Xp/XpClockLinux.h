// Deadlines on the monotonic clock for the waits of the Linux classes.
#ifndef NURVO_XP_XPCLOCKLINUX_H
#define NURVO_XP_XPCLOCKLINUX_H

#include <cstdint>
#include <ctime>

// The monotonic clock now plus ms milliseconds.
inline timespec XpDeadlineAfterMs(uint64_t ms)
{
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L)
    {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

// The time left until a deadline, 0 when it has passed.
inline timespec XpTimeLeft(const timespec& deadline)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
    if (left.tv_nsec < 0)
    {
        left.tv_sec -= 1;
        left.tv_nsec += 1000000000L;
    }
    if (left.tv_sec < 0)
        left = timespec{0, 0};
    return left;
}

// The time left in whole milliseconds, rounded up.
inline int XpMsLeft(const timespec& deadline)
{
    const timespec left = XpTimeLeft(deadline);
    const int64_t ms = static_cast<int64_t>(left.tv_sec) * 1000 + (left.tv_nsec + 999999) / 1000000;
    return ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
}

#endif // NURVO_XP_XPCLOCKLINUX_H
