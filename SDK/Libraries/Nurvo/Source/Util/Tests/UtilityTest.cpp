#include "Util/Utility.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>

namespace {

//-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// Aligned memory

uintptr_t StoredBase(void* block)
{
    void* base;
    std::memcpy(&base, static_cast<char*>(block) - sizeof(void*), sizeof(void*));
    return reinterpret_cast<uintptr_t>(base);
}

TEST(UtilityAlignedTest, BlocksAreAlignedAndKeepTheirBase)
{
    struct Case
    {
        int Alignment;
        int Size;
    };
    const Case cases[] = {{1, 1}, {2, 3}, {8, 8}, {16, 100}, {32, 32768}, {64, 100}, {4096, 5000},
                          {64, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Alignment << " / " << c.Size);
        void* block = Utility::MallocAligned(c.Alignment, c.Size);
        ASSERT_NE(nullptr, block);
        uintptr_t address = reinterpret_cast<uintptr_t>(block);
        EXPECT_EQ(0u, address % static_cast<uintptr_t>(c.Alignment));
        // the base lies at least 8 bytes before and at most alignment + 7
        uintptr_t base = StoredBase(block);
        EXPECT_GE(address - base, 8u);
        EXPECT_LE(address - base, static_cast<uintptr_t>(c.Alignment) + 7u);
        // the whole size is usable (the sanitizer build checks the bounds)
        std::memset(block, 0x5A, static_cast<size_t>(c.Size));
        Utility::FreeAligned(block);
    }
}

TEST(UtilityAlignedTest, InvalidArgumentsGiveNull)
{
    struct Case
    {
        int Alignment;
        int Size;
    };
    // not a power of two, not positive, negative size
    const Case cases[] = {{0, 16}, {-64, 16}, {3, 16}, {48, 16}, {INT_MIN, 16}, {64, -1}, {64, INT_MIN}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Alignment << " / " << c.Size);
        EXPECT_EQ(nullptr, Utility::MallocAligned(c.Alignment, c.Size));
    }
}

TEST(UtilityAlignedTest, FreeOfNullDoesNothing)
{
    Utility::FreeAligned(nullptr);
}

} // namespace
