// The host's UTC clock in nanoseconds since 1970, for tests that compare
// device times with it.
#ifndef NURVO_TESTSUPPORT_HOSTCLOCK_H
#define NURVO_TESTSUPPORT_HOSTCLOCK_H

#include <ctime>

inline long long HostUtcNanoseconds()
{
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

#endif // NURVO_TESTSUPPORT_HOSTCLOCK_H
