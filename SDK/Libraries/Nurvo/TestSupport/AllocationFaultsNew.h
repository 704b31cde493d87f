// The operator new and delete of a test program that fails allocations on
// demand (AllocationFaults.h): exactly one source file of the program
// includes this header.
#ifndef NURVO_TESTSUPPORT_ALLOCATIONFAULTSNEW_H
#define NURVO_TESTSUPPORT_ALLOCATIONFAULTSNEW_H

#include "AllocationFaults.h"

// Routes the program's new expressions through AllocationFaults, where the calling thread's state
// decides whether a request is counted, fails or simply gets memory. The throwing forms turn a
// null into std::bad_alloc, the nothrow forms hand it back, and the deletes return memory with
// free without touching the counts. Direct malloc calls bypass all this. The definitions are not
// inline, so including them in two source files would define the operators twice at link time.
void* operator new(size_t size) { return AllocationFaults::AllocateOrThrow(size, 0); }
void* operator new[](size_t size) { return AllocationFaults::AllocateOrThrow(size, 0); }
// Chosen by the compiler for over-aligned types; an alignment such as 64 leads Allocate to
// posix_memalign.
void* operator new(size_t size, std::align_val_t a)
{
    return AllocationFaults::AllocateOrThrow(size, static_cast<size_t>(a));
}
void* operator new[](size_t size, std::align_val_t a)
{
    return AllocationFaults::AllocateOrThrow(size, static_cast<size_t>(a));
}
// Calls Allocate, not AllocateOrThrow: an exception leaving a noexcept function would end the
// program.
void* operator new(size_t size, const std::nothrow_t&) noexcept { return AllocationFaults::Allocate(size, 0); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return AllocationFaults::Allocate(size, 0); }
void* operator new(size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return AllocationFaults::Allocate(size, static_cast<size_t>(a));
}
void* operator new[](size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return AllocationFaults::Allocate(size, static_cast<size_t>(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
// Aligned memory needs no release of its own, since free also takes what posix_memalign returned.
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

#endif // NURVO_TESTSUPPORT_ALLOCATIONFAULTSNEW_H
