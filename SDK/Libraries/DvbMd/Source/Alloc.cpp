// Kit memory: 32-byte aligned so that vector code may use it. Every block
// is tracked, so that leaks and double frees show.
#include "dvbmd.h"
#include "dvbmd_demod.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

namespace {
constexpr size_t kAlign = 32;

struct Tracker
{
    std::mutex lock;
    std::unordered_set<void*> live;
    long long badFrees = 0;
};

Tracker& Track()
{
    static Tracker* t = new Tracker;   // outlives every static user
    return *t;
}

// Aligned blocks on plain malloc (not every C library has aligned_alloc):
// the block from malloc is kept in the word before the aligned one.
void* AllocAligned(size_t bytes)
{
    if (bytes > SIZE_MAX - kAlign - sizeof(void*))
        return nullptr;
    void* raw = std::malloc(bytes + kAlign + sizeof(void*));
    if (raw == nullptr)
        return nullptr;
    const uintptr_t first = reinterpret_cast<uintptr_t>(raw) + sizeof(void*);
    void** aligned = reinterpret_cast<void**>((first + kAlign - 1) / kAlign * kAlign);
    aligned[-1] = raw;
    return aligned;
}

void FreeAligned(void* p)
{
    std::free(static_cast<void**>(p)[-1]);
}
}

extern "C" void* dvbmd_malloc(size_t bytes)
{
    if (bytes == 0)
        bytes = 1;
    if (bytes > SIZE_MAX - kAlign)
        return nullptr;
    size_t rounded = (bytes + kAlign - 1) / kAlign * kAlign;
    void* p = AllocAligned(rounded);
    if (p != nullptr)
    {
        Tracker& t = Track();
        std::lock_guard<std::mutex> g(t.lock);
        t.live.insert(p);
    }
    return p;
}

extern "C" void* dvbmd_mallocz(size_t bytes)
{
    void* p = dvbmd_malloc(bytes);
    if (p != nullptr)
        std::memset(p, 0, bytes == 0 ? 1 : bytes);
    return p;
}

extern "C" void dvbmd_free(void* p)
{
    if (p == nullptr)
        return;
    Tracker& t = Track();
    {
        std::lock_guard<std::mutex> g(t.lock);
        if (t.live.erase(p) == 0)
        {
            ++t.badFrees;
            return;
        }
    }
    FreeAligned(p);
}

extern "C" long long dvbmd_live_allocations(void)
{
    Tracker& t = Track();
    std::lock_guard<std::mutex> g(t.lock);
    return static_cast<long long>(t.live.size());
}

extern "C" long long dvbmd_bad_frees(void)
{
    Tracker& t = Track();
    std::lock_guard<std::mutex> g(t.lock);
    return t.badFrees;
}
