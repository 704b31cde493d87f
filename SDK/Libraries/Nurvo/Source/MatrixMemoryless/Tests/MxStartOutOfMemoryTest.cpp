// A start of the memoryless process that runs out of memory: each of the
// allocations the start makes on its caller's thread fails in turn, and the
// start answers NURVO_E_OUT_OF_MEM, no exception leaves it, and the process
// is as it was (idle, nothing of the start kept, the next start whole).
//
// The test program's operator new counts and fails the allocations of the
// thread that asks for it; other threads' allocations, and this thread's
// while it does not ask, go to malloc as ever.
#include "MxProcessCoreRig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace {

struct AllocFaults
{
    bool m_Counting = false;
    long m_Count = 0;       // allocations since counting began
    long m_FailAt = -1;     // the one that fails; -1 none
    bool m_Failed = false;
};
thread_local AllocFaults t_Faults;

// Counts the calling thread's allocations from now on; the one numbered
// failAt (0: the next) fails, none with -1.
void CountAllocations(long failAt)
{
    t_Faults = AllocFaults{true, 0, failAt, false};
}
// Stops counting: the allocations that were counted, and whether one failed.
long StopCounting(bool& failed)
{
    failed = t_Faults.m_Failed;
    t_Faults.m_Counting = false;
    return t_Faults.m_Count;
}

void* Allocate(size_t size, size_t alignment)
{
    AllocFaults& f = t_Faults;
    if (f.m_Counting && f.m_Count++ == f.m_FailAt)
    {
        f.m_Failed = true;
        return nullptr;
    }
    if (size == 0)
        size = 1;
    if (alignment <= alignof(std::max_align_t))
        return std::malloc(size);
    void* p = nullptr;
    return ::posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

void* AllocateOrThrow(size_t size, size_t alignment)
{
    void* p = Allocate(size, alignment);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

} // namespace

void* operator new(size_t size) { return AllocateOrThrow(size, 0); }
void* operator new[](size_t size) { return AllocateOrThrow(size, 0); }
void* operator new(size_t size, std::align_val_t a) { return AllocateOrThrow(size, static_cast<size_t>(a)); }
void* operator new[](size_t size, std::align_val_t a) { return AllocateOrThrow(size, static_cast<size_t>(a)); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new(size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return Allocate(size, static_cast<size_t>(a));
}
void* operator new[](size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return Allocate(size, static_cast<size_t>(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

void OomNoop(KyMxData*, void*) {}

TEST(MxStartOutOfMemory, EachAllocationOfAStartMayFail)
{
    // An input row and an output row with audio, two phases and a history:
    // frames with data objects and buffers of their own.
    PcProcess p;
    ASSERT_EQ(p.AttachRowToInput(0, PcPort()), NURVO_OK);
    ASSERT_EQ(p.AttachRowToOutput(1, PcPort(), 0), NURVO_OK);
    KyMxRowConfig row = PcRowConfig(3);
    row.m_AudioEnable = true;
    row.m_AudioDefault.m_Enable = true;
    ASSERT_EQ(p.SetRowConfig(0, row), NURVO_OK);
    ASSERT_EQ(p.SetRowConfig(1, row), NURVO_OK);
    ASSERT_EQ(p.AddMatrixCbFunc(OomNoop, nullptr), NURVO_OK);
    ASSERT_EQ(p.SetNumPhases(2), NURVO_OK);

    bool failed = false;
    CountAllocations(-1);
    ASSERT_EQ(p.Start(), NURVO_OK);
    const long count = StopCounting(failed);
    ASSERT_GT(count, 100);
    const int made = p.Row(1)->m_Cache.NumCollections();
    ASSERT_EQ(p.Stop(), NURVO_OK);

    // Some hundred starts, their failures spread over all the allocations.
    const long step = count / 100 + 1;
    for (long at = 0; at < count; at += step)
    {
        SCOPED_TRACE("allocation " + std::to_string(at) + " of " + std::to_string(count));
        NURVO_RESULT result = NURVO_E_INTERNAL;
        CountAllocations(at);
        try
        {
            result = p.Start();
        }
        catch (...)
        {
            StopCounting(failed);
            FAIL() << "an exception left Start";
        }
        StopCounting(failed);
        if (!failed)
        {
            // This start took another road, with fewer allocations.
            EXPECT_EQ(result, NURVO_OK);
            ASSERT_EQ(p.Stop(), NURVO_OK);
            continue;
        }
        EXPECT_EQ(result, NURVO_E_OUT_OF_MEM);
        EXPECT_FALSE(p.IsStarted());
        EXPECT_EQ(p.State(), 0);
        EXPECT_EQ(p.m_Record.m_StageThreads, 0);
        for (int r = 0; r < 2; r++)
            EXPECT_EQ(p.Row(r) == nullptr ? 0 : p.Row(r)->m_Cache.NumCollections(), 0) << "row " << r;
    }
    // The process is whole: the next start makes everything anew.
    ASSERT_EQ(p.Start(), NURVO_OK);
    EXPECT_EQ(p.Row(1)->m_Cache.NumCollections(), made);
    ASSERT_EQ(p.Stop(), NURVO_OK);
}

} // namespace
