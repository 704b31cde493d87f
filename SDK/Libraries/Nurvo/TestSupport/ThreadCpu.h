// The processor time of this process's threads of one name, from the
// scheduler's statistics (/proc/self/task/*/schedstat): nanoseconds, 0 where
// the system keeps none or no thread has the name.
#ifndef NURVO_TESTSUPPORT_THREADCPU_H
#define NURVO_TESTSUPPORT_THREADCPU_H

#include <dirent.h>

#include <cstdint>
#include <fstream>
#include <string>

inline int64_t ThreadCpuNsByName(const std::string& name)
{
    int64_t ns = 0;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr)
        return 0;
    while (dirent* e = readdir(dir))
    {
        if (e->d_name[0] == '.')
            continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        std::string comm;
        std::getline(std::ifstream(base + "/comm"), comm);
        if (comm != name)
            continue;
        std::ifstream stat(base + "/schedstat");
        long long run = 0;
        if (stat >> run)
            ns += run;
    }
    closedir(dir);
    return ns;
}

#endif // NURVO_TESTSUPPORT_THREADCPU_H
