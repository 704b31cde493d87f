/*
 * Checks register access through RegBlock and the field helpers RegFieldSet, RegFieldGet and
 * RegFieldFit against plain arrays that stand in for mapped registers. A table of words, masks and
 * values runs through both the pure helper and the block, so the two must agree. Further tests
 * cover whole registers at byte offsets and shifts beyond the word.
 */
#include "Hal/RegBlock.h"

#include <gtest/gtest.h>

#include <array>

namespace {

struct FieldCase
{
    uint32_t m_Word;
    uint32_t m_Mask;
    uint32_t m_Shift;
    uint32_t m_Value;
    uint32_t m_Written;  // the word after the masked write
};

// A value wider than its field must not spill into the neighbouring bits.
const FieldCase FIELD_CASES[] = {
    {0x00000000, 0x00000003, 0, 5, 0x00000001},
    {0xFFFFFFFF, 0x00000003, 0, 0, 0xFFFFFFFC},
    {0x00000000, 0x000000F0, 4, 0x1F, 0x000000F0},
    {0xA5A5A5A5, 0x0000FF00, 8, 0x12, 0xA5A512A5},
    {0x12345678, 0x000F0000, 16, 0xFFFFFFFF, 0x123F5678},
    {0x00000000, 0xF0000000, 28, 0xF, 0xF0000000},
    {0x0FFFFFFF, 0xF0000000, 28, 0x1, 0x1FFFFFFF},
    {0xDEADBEEF, 0xFFFFFFFF, 0, 0x01234567, 0x01234567},
    {0x00000000, 0x00000040, 6, 3, 0x00000040},
};

} // namespace

TEST(RegBlock, MaskedWriteChangesOnlyTheBitsOfItsField)
{
    for (const FieldCase& c : FIELD_CASES)
    {
        SCOPED_TRACE(::testing::Message() << std::hex << "word 0x" << c.m_Word << " mask 0x"
                                          << c.m_Mask << " value 0x" << c.m_Value);
        EXPECT_EQ(c.m_Written, RegFieldSet(c.m_Word, c.m_Mask, c.m_Shift, c.m_Value));

        // Byte offset 4 is element 1; its neighbours are zero to expose a write that strays.
        std::array<uint32_t, 4> memory = {0, c.m_Word, 0, 0};
        RegBlock block(reinterpret_cast<volatile unsigned char*>(memory.data()));
        block.WriteMasked(4, c.m_Mask, c.m_Shift, c.m_Value);
        EXPECT_EQ(c.m_Written, memory[1]);
        EXPECT_EQ(0u, memory[0]);
        EXPECT_EQ(0u, memory[2]);
        // What comes back is the value cut to its field: 5 in a two-bit field reads as 1.
        EXPECT_EQ(RegFieldFit(c.m_Mask, c.m_Shift, c.m_Value),
                  block.ReadMasked(4, c.m_Mask, c.m_Shift));
    }
}

TEST(RegBlock, ReadsAndWritesWholeRegistersAtByteOffsets)
{
    std::array<uint32_t, 3> memory = {1, 2, 3};
    RegBlock block(reinterpret_cast<volatile unsigned char*>(memory.data()));
    EXPECT_TRUE(block.IsMapped());
    EXPECT_FALSE(RegBlock().IsMapped());
    EXPECT_EQ(3u, block.Read(8));
    block.Write(4, 0xCAFEF00D);
    EXPECT_EQ(0xCAFEF00Du, memory[1]);
    EXPECT_EQ(0xFEu, block.ReadMasked(4, 0x00FF0000, 16));
}

TEST(RegBlock, ShiftOutsideTheWordSelectsNoBits)
{
    // C++ leaves a shift of a 32-bit word by 32 or more undefined, so the helpers must handle it
    // themselves.
    EXPECT_EQ(0u, RegFieldGet(0xFFFFFFFF, 0xFFFFFFFF, 32));
    EXPECT_EQ(0x12345678u, RegFieldSet(0x12345678, 0, 40, 0xFFFFFFFF));
}
