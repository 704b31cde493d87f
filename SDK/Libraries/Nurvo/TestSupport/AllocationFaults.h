// Allocations that fail on demand, for tests of what a library call does
// when memory runs out: the calling thread counts its allocations, and the
// one numbered in CountAllocations fails (operator new throws
// std::bad_alloc, its nothrow forms answer null); the bytes they ask for
// are added up. Other threads'
// allocations, and this thread's while it does not count, go to malloc as
// ever. AllocationFaultsNew.h puts them in the program's operator new.
#ifndef NURVO_TESTSUPPORT_ALLOCATIONFAULTS_H
#define NURVO_TESTSUPPORT_ALLOCATIONFAULTS_H

#include "Nurvo.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

namespace AllocationFaults {

struct State
{
    bool m_Counting = false;
    long m_Count = 0;       // allocations since counting began
    long m_FailAt = -1;     // the one that fails; -1 none
    bool m_Failed = false;
    unsigned long long m_Bytes = 0;  // the bytes they asked for
};
inline thread_local State t_State;

// Counts the calling thread's allocations from now on; the one numbered
// failAt (0: the next) fails, none with -1.
inline void CountAllocations(long failAt)
{
    t_State = State{true, 0, failAt, false, 0};
}
// Stops counting: the allocations that were counted, and whether one failed.
inline long StopCounting(bool& failed)
{
    failed = t_State.m_Failed;
    t_State.m_Counting = false;
    return t_State.m_Count;
}
// The bytes the allocations counted last asked for, the failed one too.
inline unsigned long long CountedBytes() { return t_State.m_Bytes; }

inline void* Allocate(size_t size, size_t alignment)
{
    State& s = t_State;
    if (s.m_Counting)
        s.m_Bytes += size;
    if (s.m_Counting && s.m_Count++ == s.m_FailAt)
    {
        s.m_Failed = true;
        return nullptr;
    }
    if (size == 0)
        size = 1;
    if (alignment <= alignof(std::max_align_t))
        return std::malloc(size);
    void* p = nullptr;
    return ::posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

inline void* AllocateOrThrow(size_t size, size_t alignment)
{
    void* p = Allocate(size, alignment);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

// The allocations start makes on this thread, start succeeding.
template <class Start>
long CountedAllocations(Start start)
{
    bool failed = false;
    CountAllocations(-1);
    const NURVO_RESULT result = start();
    const long count = StopCounting(failed);
    EXPECT_EQ(result, NURVO_OK);
    return count;
}

// Some `starts` calls of start, each with one of its count allocations
// failing, spread over them all: each answers NURVO_E_OUT_OF_MEM and lets
// no exception out, and then check() looks at what it left. A start that
// took another road, with fewer allocations, succeeds and is stopped.
template <class Start, class Stop, class Check>
void EachAllocationFails(long count, long starts, Start start, Stop stop, Check check)
{
    const long step = count / starts + 1;
    for (long at = 0; at < count; at += step)
    {
        SCOPED_TRACE("allocation " + std::to_string(at) + " of " + std::to_string(count));
        NURVO_RESULT result = NURVO_E_INTERNAL;
        bool failed = false;
        CountAllocations(at);
        try
        {
            result = start();
        }
        catch (...)
        {
            StopCounting(failed);
            FAIL() << "an exception left Start";
        }
        StopCounting(failed);
        if (!failed)
        {
            EXPECT_EQ(result, NURVO_OK);
            ASSERT_EQ(stop(), NURVO_OK);
            continue;
        }
        EXPECT_EQ(result, NURVO_E_OUT_OF_MEM);
        check();
    }
}

} // namespace AllocationFaults

#endif // NURVO_TESTSUPPORT_ALLOCATIONFAULTS_H
