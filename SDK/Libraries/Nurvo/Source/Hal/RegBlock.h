// Register fields and blocks of memory-mapped register windows.
#ifndef NURVO_HAL_REGBLOCK_H
#define NURVO_HAL_REGBLOCK_H

#include "Xp/XpRegIo.h"

#include <cstdint>

// The mask of bit n, and of bits high down to low.
constexpr uint32_t RegBit(unsigned n) { return 1u << n; }
constexpr uint32_t RegBits(unsigned high, unsigned low)
{
    return static_cast<uint32_t>(((uint64_t(1) << (high - low + 1)) - 1) << low);
}

// The field under mask of a register word, shifted down to bit 0.
inline uint32_t RegFieldGet(uint32_t word, uint32_t mask, uint32_t shift)
{
    return shift < 32 ? (word & mask) >> shift : 0;
}

// The register word with the field under mask replaced by value shifted up
// by shift. Bits of value that do not fit the field are dropped, so the bits
// outside the mask always keep their value.
inline uint32_t RegFieldSet(uint32_t word, uint32_t mask, uint32_t shift, uint32_t value)
{
    const uint32_t field = shift < 32 ? (value << shift) & mask : 0;
    return (word & ~mask) | field;
}

// The part of value that fits the field under mask at shift.
inline uint32_t RegFieldFit(uint32_t mask, uint32_t shift, uint32_t value)
{
    return RegFieldGet(RegFieldSet(0, mask, shift, value), mask, shift);
}

// One block of 32-bit registers at an address inside a mapped register
// window; offsets are byte offsets from the block's start. Every access goes
// through the platform's register accessors, so blocks of emulated cards
// reach the card's register model. The block does not own the memory.
class RegBlock
{
public:
    RegBlock() = default;
    explicit RegBlock(volatile unsigned char* base) : m_pBase(base) {}

    volatile unsigned char* Base() const { return m_pBase; }
    bool IsMapped() const { return m_pBase != nullptr; }

    uint32_t Read(uint32_t offset) const { return XpRegRead32(m_pBase + offset); }
    void Write(uint32_t offset, uint32_t value) const { XpRegWrite32(m_pBase + offset, value); }
    uint32_t ReadMasked(uint32_t offset, uint32_t mask, uint32_t shift) const
    {
        return RegFieldGet(Read(offset), mask, shift);
    }
    // Read-modify-write that changes only the bits under mask.
    void WriteMasked(uint32_t offset, uint32_t mask, uint32_t shift, uint32_t value) const
    {
        Write(offset, RegFieldSet(Read(offset), mask, shift, value));
    }

private:
    volatile unsigned char* m_pBase = nullptr;
};

#endif // NURVO_HAL_REGBLOCK_H
