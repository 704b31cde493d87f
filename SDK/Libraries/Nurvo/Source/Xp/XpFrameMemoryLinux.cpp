#include "Xp/XpFrameMemory.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace {

size_t PageBytes()
{
    static const size_t bytes = [] {
        const long page = sysconf(_SC_PAGESIZE);
        return page > 0 ? static_cast<size_t>(page) : size_t(4096);
    }();
    return bytes;
}

size_t RoundUp(size_t size, size_t unit)
{
    return size > SIZE_MAX - unit ? 0 : (size + unit - 1) / unit * unit;
}

// Whole huge pages where they add at most a third to the block (a last
// part in small pages takes a TLB entry a page), else whole small pages.
size_t MappedBytes(size_t size)
{
    const size_t huge = RoundUp(size, XpFrameMemory::HugePageBytes);
    return huge != 0 && huge - size <= size / 3 ? huge : RoundUp(size, PageBytes());
}

} // namespace

bool XpFrameMemory::IsLarge(size_t size, size_t alignment)
{
    return size >= HugePageBytes / 8 * 7 && alignment <= HugePageBytes;
}

void* XpFrameMemory::AllocLarge(size_t size)
{
    const size_t length = MappedBytes(size);
    if (length == 0 || length > SIZE_MAX - HugePageBytes)
        return nullptr;
    // A huge page more than the block, whose ends are then given back, so
    // that the block starts on a huge-page boundary.
    void* map = mmap(nullptr, length + HugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        return nullptr;
    const uintptr_t base = reinterpret_cast<uintptr_t>(map);
    const uintptr_t start = (base + HugePageBytes - 1) & ~static_cast<uintptr_t>(HugePageBytes - 1);
    const size_t head = static_cast<size_t>(start - base);
    if (head != 0)
        munmap(map, head);
    munmap(reinterpret_cast<void*>(start + length), HugePageBytes - head);
    auto* block = reinterpret_cast<unsigned char*>(start);
    // Without huge pages (the system's choice) the block keeps small ones.
    madvise(block, length, MADV_HUGEPAGE);
    // Anonymous pages are zero; populating maps them writable at once. A
    // kernel without it gets a written byte in every page.
    if (madvise(block, length, MADV_POPULATE_WRITE) != 0)
        WritePages(block, length, PageBytes());
    return block;
}

void XpFrameMemory::FreeLarge(void* block, size_t size)
{
    munmap(block, MappedBytes(size));
}
