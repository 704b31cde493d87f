/*
 * Each call reads the host clock anew, so separate calls can straddle a second.
 */
#include "Core/EmuClock.h"

#include <ctime>

namespace EmuClock {

int64_t UtcNanoseconds()
{
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Widened before multiplying, as a 32-bit time_t would overflow.
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t UtcSeconds()
{
    return UtcNanoseconds() / 1000000000;
}

int32_t NanosecondsInSecond()
{
    return static_cast<int32_t>(UtcNanoseconds() % 1000000000);
}

} // namespace EmuClock
