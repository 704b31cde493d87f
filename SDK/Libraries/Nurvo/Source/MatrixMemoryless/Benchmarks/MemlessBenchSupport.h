// What the memoryless engine's benchmarks share: the card set with
// /dev/KyPcie4 on the `ideal` video clock, the process's CPU time, the
// processors it may use and their busy and stolen time.
#ifndef NURVO_MATRIXMEMORYLESS_BENCHMARKS_MEMLESSBENCHSUPPORT_H
#define NURVO_MATRIXMEMORYLESS_BENCHMARKS_MEMLESSBENCHSUPPORT_H

#include "Core/EmuControl.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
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

// Seconds the given processors have been busy (user, nice, system,
// interrupts) and stolen by the host since boot, from /proc/stat; zero where
// it cannot be read.
struct ProcessorTimes
{
    double m_Busy = 0;
    double m_Steal = 0;
};
inline ProcessorTimes ReadProcessorTimes(const std::vector<int>& cpus)
{
    ProcessorTimes t;
    std::ifstream stat("/proc/stat");
    const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::string line;
    while (hz > 0 && std::getline(stat, line))
    {
        if (line.size() < 4 || line.compare(0, 3, "cpu") != 0 || !std::isdigit(static_cast<unsigned char>(line[3])))
            continue;
        int cpu = -1;
        unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
        if (std::sscanf(line.c_str(), "cpu%d %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &user, &nice, &system,
                        &idle, &iowait, &irq, &softirq, &steal) != 9 ||
            std::find(cpus.begin(), cpus.end(), cpu) == cpus.end())
            continue;
        t.m_Busy += static_cast<double>(user + nice + system + irq + softirq) / hz;
        t.m_Steal += static_cast<double>(steal) / hz;
    }
    return t;
}

#endif // NURVO_MATRIXMEMORYLESS_BENCHMARKS_MEMLESSBENCHSUPPORT_H
