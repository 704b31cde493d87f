// Set helpers shared by the tests of the definition tables.
#ifndef NURVO_DEVICE_TESTS_SETMEMBERS_H
#define NURVO_DEVICE_TESTS_SETMEMBERS_H

#include "Nurvo.h"

#include <set>

// The indices a KyCaps or KyConfs holds.
template <class Set>
std::set<int> Members(const Set& set)
{
    std::set<int> members;
    for (int i = 0; i < 256; i++)
        if ((set & Set(i)) != 0)
            members.insert(i);
    return members;
}

// first to last, both included.
inline std::set<int> Range(int first, int last)
{
    std::set<int> set;
    for (int i = first; i <= last; i++)
        set.insert(i);
    return set;
}

#endif // NURVO_DEVICE_TESTS_SETMEMBERS_H
