/*
 * Checks the zeroed, aligned memory for frames at two levels: single blocks, which the caller
 * frees with the size and alignment it asked for, and an owner object that records its blocks and
 * releases them when it is destroyed. Sizes and alignments lie on both sides of 2 MiB, and one
 * helper verifies the content of the blocks in both parts.
 */
#include "Xp/XpFrameMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#ifdef __linux__
#include <cerrno>
#include <sys/mman.h>
#endif

namespace {

constexpr size_t MiB = size_t(1) << 20;

// Every byte zero, then every byte writable and kept.
void CheckBlock(unsigned char* block, size_t size, const std::string& what)
{
    // Mismatches are counted and checked once, so a bad block of several MiB gives one failure and
    // not millions.
    size_t nonZero = 0;
    for (size_t i = 0; i < size; i++)
        nonZero += block[i] != 0;
    EXPECT_EQ(nonZero, 0u) << what;
    // The whole block is written before the first byte is read back. The pattern is cut to a byte:
    // index 36 gives 253, index 37 gives 260, stored as 4.
    for (size_t i = 0; i < size; i++)
        block[i] = static_cast<unsigned char>(i * 7 + 1);
    size_t wrong = 0;
    for (size_t i = 0; i < size; i++)
        wrong += block[i] != static_cast<unsigned char>(i * 7 + 1);
    EXPECT_EQ(wrong, 0u) << what;
}

TEST(XpFrameMemory, BlocksAreAlignedZeroedAndWholeOnEitherSideOfAHugePage)
{
    const size_t sizes[] = {1, 4095, 4096, 100000, 2 * MiB - 1, 2 * MiB, 2 * MiB + 1, 5 * MiB + 123};
    const size_t alignments[] = {1, 32, 4096, 2 * MiB, 4 * MiB};
    for (size_t size : sizes)
        for (size_t alignment : alignments)
        {
            const std::string what = std::to_string(size) + " bytes aligned to " + std::to_string(alignment);
            auto* block = static_cast<unsigned char*>(XpFrameMemory::Alloc(size, alignment));
            ASSERT_NE(block, nullptr) << what;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u) << what;
            CheckBlock(block, size, what);
            XpFrameMemory::Free(block, size, alignment);
        }
    // A freed block's memory given again is zeroed again.
    for (size_t size : {size_t(100000), 3 * MiB})
    {
        // The block is filled with 0xA5 before it is freed, so memory handed out again without
        // clearing would fail the check.
        auto* block = static_cast<unsigned char*>(XpFrameMemory::Alloc(size, 64));
        ASSERT_NE(block, nullptr);
        std::memset(block, 0xA5, size);
        XpFrameMemory::Free(block, size, 64);
        block = static_cast<unsigned char*>(XpFrameMemory::Alloc(size, 64));
        ASSERT_NE(block, nullptr);
        CheckBlock(block, size, "again " + std::to_string(size));
        XpFrameMemory::Free(block, size, 64);
    }
}

TEST(XpFrameMemory, BadArgumentsAndExhaustedMemoryGiveNull)
{
    EXPECT_EQ(XpFrameMemory::Alloc(0, 32), nullptr);
    EXPECT_EQ(XpFrameMemory::Alloc(64, 0), nullptr);
    // 48 and 3 are not powers of two; the second is tried with a size above 2 MiB, so large
    // requests must refuse it too.
    EXPECT_EQ(XpFrameMemory::Alloc(64, 48), nullptr);
    EXPECT_EQ(XpFrameMemory::Alloc(3 * MiB, 3), nullptr);
    // Sizes no mapping can hold (half the address space), and one whose
    // rounding would overflow.
    EXPECT_EQ(XpFrameMemory::Alloc((SIZE_MAX >> 1) + 1, 4096), nullptr);
    // Rounding this up to a multiple of 4096 would wrap round to 0.
    EXPECT_EQ(XpFrameMemory::Alloc(SIZE_MAX - 100, 4096), nullptr);
    XpFrameMemory::Free(nullptr, 3 * MiB, 32);
    XpFrameMemory::Free(nullptr, 100, 32);

    XpFrameBlocks blocks;
    // The owner takes signed values: a negative one must be refused, not turned into a huge
    // unsigned size.
    EXPECT_EQ(blocks.Alloc(0, 32), nullptr);
    EXPECT_EQ(blocks.Alloc(-1, 32), nullptr);
    EXPECT_EQ(blocks.Alloc(64, -32), nullptr);
    EXPECT_EQ(blocks.Alloc(64, 3), nullptr);
    // Failed requests must leave no entry behind.
    EXPECT_EQ(blocks.Count(), 0u);
}

TEST(XpFrameMemory, AnOwnersBlocksAreKeptUntilItGoes)
{
    // Declared outside the scope to keep the address after the owner is gone; it must not be
    // dereferenced then.
    unsigned char* large = nullptr;
    {
        XpFrameBlocks blocks;
        auto* small = static_cast<unsigned char*>(blocks.Alloc(1000, 32));
        large = static_cast<unsigned char*>(blocks.Alloc(3 << 20, 32));
        ASSERT_NE(small, nullptr);
        ASSERT_NE(large, nullptr);
        ASSERT_EQ(blocks.Count(), 2u);
        EXPECT_EQ(blocks.Size(0), 1000u);
        EXPECT_EQ(blocks.Size(1), 3 * MiB);
        CheckBlock(small, 1000, "small");
        CheckBlock(large, 3 * MiB, "large");
    }
#ifdef __linux__
    // The large block's pages went with the owner.
    unsigned char resident = 0;
    // mincore only asks about the page and does not touch it. It fails with ENOMEM for an unmapped
    // range, but with EINVAL for an address off a page boundary, so the block must also have
    // started on a page.
    EXPECT_EQ(mincore(large, 4096, &resident), -1);
    EXPECT_EQ(errno, ENOMEM);
#endif
}

} // namespace
