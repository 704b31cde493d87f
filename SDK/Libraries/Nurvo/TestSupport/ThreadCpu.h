// The processor time of this process's threads, and how long they waited
// for a processor, from the scheduler's statistics
// (/proc/self/task/*/schedstat): nanoseconds, 0 where the system keeps none.
#ifndef NURVO_TESTSUPPORT_THREADCPU_H
#define NURVO_TESTSUPPORT_THREADCPU_H

#include <dirent.h>
#include <sched.h>
#include <time.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <string>

// By thread id: the processor time, the time spent runnable but waiting for
// a processor, and the name of each live thread, of this process or of the
// one whose /proc entry is named (a peer program's pid).
struct ThreadCpu
{
    int64_t m_Ns = 0;
    int64_t m_WaitNs = 0;
    std::string m_Name;
};
inline std::map<std::string, ThreadCpu> ThreadCpuById(const std::string& process = "self")
{
    std::map<std::string, ThreadCpu> threads;
    const std::string tasks = "/proc/" + process + "/task/";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr)
        return threads;
    while (dirent* e = readdir(dir))
    {
        if (e->d_name[0] == '.')
            continue;
        const std::string base = tasks + e->d_name;
        ThreadCpu thread;
        std::getline(std::ifstream(base + "/comm"), thread.m_Name);
        std::ifstream stat(base + "/schedstat");
        long long run = 0;
        long long wait = 0;
        if (stat >> run >> wait)
        {
            thread.m_Ns = run;
            thread.m_WaitNs = wait;
        }
        threads[e->d_name] = thread;
    }
    closedir(dir);
    return threads;
}

// The calling thread's processor time in nanoseconds.
inline int64_t ThisThreadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The threads of one name.
inline int64_t ThreadCpuNsByName(const std::string& name)
{
    int64_t ns = 0;
    for (const auto& t : ThreadCpuById())
        if (t.second.m_Name == name)
            ns += t.second.m_Ns;
    return ns;
}

// The threads that were not alive at `before`.
inline int64_t ThreadCpuNsSince(const std::map<std::string, ThreadCpu>& before)
{
    int64_t ns = 0;
    for (const auto& t : ThreadCpuById())
        if (before.find(t.first) == before.end())
            ns += t.second.m_Ns;
    return ns;
}

// The lowest-numbered processor this process may run on: a test may be bound
// to a few processors that need not include 0.
inline int FirstAllowedCpu()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0)
        return 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            return cpu;
    return 0;
}

// Which threads a reading keeps, by id and figures; none given: all.
using ThreadFilter = std::function<bool(const std::string& id, const ThreadCpu& thread)>;

// The live threads that the filter keeps.
inline std::map<std::string, ThreadCpu> ThreadCpuWhere(const ThreadFilter& keep)
{
    std::map<std::string, ThreadCpu> threads = ThreadCpuById();
    if (keep)
        for (auto t = threads.begin(); t != threads.end();)
            t = keep(t->first, t->second) ? std::next(t) : threads.erase(t);
    return threads;
}

// The runnable wait of the threads of `after` since `before`: of those alive
// then the wait since, of those started in between all of theirs.
inline int64_t ThreadWaitNsBetween(const std::map<std::string, ThreadCpu>& before,
                                   const std::map<std::string, ThreadCpu>& after)
{
    int64_t ns = 0;
    for (const auto& t : after)
    {
        const auto b = before.find(t.first);
        const int64_t from = b != before.end() && b->second.m_WaitNs <= t.second.m_WaitNs ? b->second.m_WaitNs : 0;
        ns += t.second.m_WaitNs - from;
    }
    return ns;
}

// The same until now.
inline int64_t ThreadWaitNsSince(const std::map<std::string, ThreadCpu>& before)
{
    return ThreadWaitNsBetween(before, ThreadCpuById());
}

#endif // NURVO_TESTSUPPORT_THREADCPU_H
