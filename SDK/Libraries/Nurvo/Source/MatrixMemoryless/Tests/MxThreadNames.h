// The threads of this process as /proc/self/task lists them. A thread that
// was joined can still be listed for a moment while the system ends it, and
// one that ends while the list is read shows an empty name: tests that
// compare the list wait until it settles.
#ifndef NURVO_MATRIXMEMORYLESS_TESTS_MXTHREADNAMES_H
#define NURVO_MATRIXMEMORYLESS_TESTS_MXTHREADNAMES_H

#include "ThreadCpu.h"

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Task id and name of every thread.
inline std::vector<std::pair<int, std::string>> MxThreads()
{
    std::vector<std::pair<int, std::string>> threads;
    for (const auto& t : ThreadCpuById())
        threads.emplace_back(std::atoi(t.first.c_str()), t.second.m_Name);
    return threads;
}

// The names of the threads whose names begin with prefix.
inline std::multiset<std::string> MxThreadNames(const std::string& prefix = "")
{
    std::multiset<std::string> names;
    for (const auto& t : MxThreads())
        if (t.second.compare(0, prefix.size(), prefix) == 0)
            names.insert(t.second);
    return names;
}

// The names (with that prefix) once pred holds of them; as they are when it
// still does not after 30 s.
template <typename Pred>
std::multiset<std::string> MxThreadNamesOnce(Pred pred, const std::string& prefix = "")
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::multiset<std::string> names = MxThreadNames(prefix);
    while (!pred(names) && std::chrono::steady_clock::now() < end)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        names = MxThreadNames(prefix);
    }
    return names;
}

// The names once no matrix thread of an earlier test is left.
inline std::multiset<std::string> MxThreadNamesSettled()
{
    return MxThreadNamesOnce([](const std::multiset<std::string>& names) {
        for (const std::string& n : names)
            if (n.empty() || n.compare(0, 3, "MX ") == 0 || n.compare(0, 2, "Mx") == 0)
                return false;
        return true;
    });
}

// The names once they equal want.
inline std::multiset<std::string> MxThreadNamesBecome(const std::multiset<std::string>& want,
                                                      const std::string& prefix = "")
{
    return MxThreadNamesOnce([&](const std::multiset<std::string>& names) { return names == want; }, prefix);
}

#endif // NURVO_MATRIXMEMORYLESS_TESTS_MXTHREADNAMES_H
