// Memory for video frames, committed before real-time use: each block is
// zeroed with every page mapped for writing (a page only read would map the
// shared zero page, whose replacement at the first write costs a flush of
// every processor's TLB), so that the frame path takes no page faults. On
// Linux a block of about a huge page or more is mapped on its own, starting
// on a huge-page boundary and advised for transparent huge pages (where the
// system allows them, a frame-sized block then costs a few faults and TLB
// entries rather than thousands), its pages populated in one call.
#ifndef NURVO_XP_XPFRAMEMEMORY_H
#define NURVO_XP_XPFRAMEMEMORY_H

#include <cstddef>
#include <vector>

class XpFrameMemory
{
public:
    // A zeroed block of size bytes aligned to alignment (a power of two);
    // null for a size or alignment of 0, an alignment that is not a power of
    // two, or when memory is exhausted.
    static void* Alloc(size_t size, size_t alignment);
    // Frees a block of Alloc given the same size and alignment; null does
    // nothing.
    static void Free(void* block, size_t size, size_t alignment);

    static constexpr size_t HugePageBytes = size_t(2) << 20;

private:
    static bool IsLarge(size_t size, size_t alignment);
    static void* AllocLarge(size_t size);
    static void FreeLarge(void* block, size_t size);
    // A zero written into each page of a zeroed block maps it for writing.
    static void WritePages(unsigned char* block, size_t size, size_t page);
};

// The frame memory of one owner (a frame collection): its blocks, freed with
// it.
class XpFrameBlocks
{
public:
    XpFrameBlocks() = default;
    XpFrameBlocks(const XpFrameBlocks&) = delete;
    XpFrameBlocks& operator=(const XpFrameBlocks&) = delete;
    ~XpFrameBlocks();

    // A block of XpFrameMemory::Alloc, kept until the owner goes; null as
    // there and for a negative size or alignment (nothing kept).
    void* Alloc(int size, int alignment);
    size_t Count() const { return m_Blocks.size(); }
    size_t Size(size_t i) const { return m_Blocks[i].m_Size; }

private:
    struct Block
    {
        void* m_Block;
        size_t m_Size;
        size_t m_Alignment;
    };
    std::vector<Block> m_Blocks;
};

#endif // NURVO_XP_XPFRAMEMEMORY_H
