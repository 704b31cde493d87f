#include "Xp/XpFrameMemory.h"

#include <windows.h>

namespace {

// VirtualAlloc's blocks start on its allocation granularity.
size_t Granularity()
{
    static const size_t bytes = [] {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return static_cast<size_t>(info.dwAllocationGranularity);
    }();
    return bytes;
}

size_t PageBytes()
{
    static const size_t bytes = [] {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return static_cast<size_t>(info.dwPageSize);
    }();
    return bytes;
}

} // namespace

bool XpFrameMemory::IsLarge(size_t size, size_t alignment)
{
    return size >= HugePageBytes && alignment <= Granularity();
}

void* XpFrameMemory::AllocLarge(size_t size)
{
    // Committed pages are zero; a written byte in each maps it.
    auto* block = static_cast<unsigned char*>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (block == nullptr)
        return nullptr;
    const size_t page = PageBytes();
    volatile unsigned char* bytes = block;
    for (size_t at = 0; at < size; at += page)
        bytes[at] = 0;
    return block;
}

void XpFrameMemory::FreeLarge(void* block, size_t)
{
    VirtualFree(block, 0, MEM_RELEASE);
}
