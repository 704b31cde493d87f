#include "Xp/XpFrameMemory.h"

#include <windows.h>

namespace {

const SYSTEM_INFO& Info()
{
    static const SYSTEM_INFO info = [] {
        SYSTEM_INFO i;
        GetSystemInfo(&i);
        return i;
    }();
    return info;
}

} // namespace

// VirtualAlloc's blocks start on its allocation granularity.
bool XpFrameMemory::IsLarge(size_t size, size_t alignment)
{
    return size >= HugePageBytes && alignment <= Info().dwAllocationGranularity;
}

void* XpFrameMemory::AllocLarge(size_t size)
{
    // Committed pages are zero; a written byte in each maps it.
    auto* block = static_cast<unsigned char*>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (block == nullptr)
        return nullptr;
    WritePages(block, size, Info().dwPageSize);
    return block;
}

void XpFrameMemory::FreeLarge(void* block, size_t)
{
    VirtualFree(block, 0, MEM_RELEASE);
}
