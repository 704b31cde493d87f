// What the memoryless engine's benchmarks share: the card set with
// /dev/KyPcie4 on the `ideal` video clock, the process's CPU time and the
// processors it may use.
#ifndef NURVO_MATRIXMEMORYLESS_BENCHMARKS_MEMLESSBENCHSUPPORT_H
#define NURVO_MATRIXMEMORYLESS_BENCHMARKS_MEMLESSBENCHSUPPORT_H

#include "Core/EmuControl.h"

#include <sched.h>
#include <sys/resource.h>

#include <string>
#include <vector>

// The default card set, /dev/KyPcie4 on the `ideal` clock (a frame goes out
// as soon as it is committed and the fed input has room).
inline std::string IdealClockCards()
{
    std::string cards = EmuControl::DefaultDescription();
    const size_t card = cards.find("kypcie2174");
    cards.replace(cards.find("video-clock = real", card), 18, "video-clock = ideal");
    return cards;
}

// Seconds of user and system time of the whole process (getrusage).
inline double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The processors this process may use, in order.
inline std::vector<int> UsableCpus()
{
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set))
                cpus.push_back(c);
    return cpus;
}

#endif // NURVO_MATRIXMEMORYLESS_BENCHMARKS_MEMLESSBENCHSUPPORT_H
