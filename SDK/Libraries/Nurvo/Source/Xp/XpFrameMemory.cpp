/*
 * Hands out zeroed memory, choosing by size and alignment between the platform's large mappings
 * and aligned operator new. The choice is not recorded: Free repeats the IsLarge test, so it needs
 * the same size and alignment as Alloc. XpFrameBlocks keeps both with each block for that reason.
 */
#include "Xp/XpFrameMemory.h"

#include <cstring>
#include <new>

void* XpFrameMemory::Alloc(size_t size, size_t alignment)
{
    // A power of two shares no bit with its predecessor: 64 & 63 is 0, while 48 & 47 is 32 and is
    // refused.
    if (size == 0 || alignment == 0 || (alignment & (alignment - 1)) != 0)
        return nullptr;
    if (IsLarge(size, alignment))
        return AllocLarge(size);
    void* block = ::operator new(size, std::align_val_t(alignment), std::nothrow);
    if (block != nullptr)
        std::memset(block, 0, size);
    return block;
}

void XpFrameMemory::Free(void* block, size_t size, size_t alignment)
{
    if (block == nullptr)
        return;
    if (IsLarge(size, alignment))
        FreeLarge(block, size);
    else
        ::operator delete(block, std::align_val_t(alignment));
}

void XpFrameMemory::WritePages(unsigned char* block, size_t size, size_t page)
{
    // Volatile keeps the compiler from dropping these stores as redundant.
    volatile unsigned char* bytes = block;
    for (size_t at = 0; at < size; at += page)
        bytes[at] = 0;
}

XpFrameBlocks::~XpFrameBlocks()
{
    for (const Block& b : m_Blocks)
        XpFrameMemory::Free(b.m_Block, b.m_Size, b.m_Alignment);
}

void* XpFrameBlocks::Alloc(int size, int alignment)
{
    if (size <= 0 || alignment <= 0)
        return nullptr;
    // The record first, so that no block is ever left without one.
    m_Blocks.push_back(Block{nullptr, static_cast<size_t>(size), static_cast<size_t>(alignment)});
    Block& b = m_Blocks.back();
    b.m_Block = XpFrameMemory::Alloc(b.m_Size, b.m_Alignment);
    void* block = b.m_Block;
    if (block == nullptr)
        m_Blocks.pop_back();
    return block;
}
