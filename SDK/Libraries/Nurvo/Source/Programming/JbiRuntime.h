// Run-time services of the Jam player: the installed hooks, the limits of
// one run with their counters, accounted working storage and bit helpers.
#ifndef NURVO_PROGRAMMING_JBIRUNTIME_H
#define NURVO_PROGRAMMING_JBIRUNTIME_H

#include "Programming/JbiPlayer.h"

#include <cstddef>
#include <cstdint>

// The hooks installed with jbi_set_hooks.
const JbiHooks& JbiInstalledHooks();

// One TCK cycle through the installed hooks (TDO 0 without a hook).
int JbiClock(int tms, int tdi, bool readTdo);

class JbiRuntime;

// A block of working storage, owned, released with its owner.
class JbiBlock
{
public:
    JbiBlock() = default;
    ~JbiBlock() { Reset(); }
    JbiBlock(const JbiBlock&) = delete;
    JbiBlock& operator=(const JbiBlock&) = delete;

    uint8_t* Data() const { return m_Data; }
    uint64_t Size() const { return m_Size; }
    void Reset();

private:
    friend class JbiRuntime;
    JbiRuntime* m_Owner = nullptr;
    uint8_t* m_Data = nullptr;
    uint64_t m_Size = 0;
};

// The limits and counters of one run.
class JbiRuntime
{
public:
    JbiRuntime();

    // Replaces the block's storage by size zeroed bytes (JBI_OUT_OF_MEMORY
    // when the limit is reached or the hook fails; the block is then empty).
    int Allocate(JbiBlock& block, uint64_t size);
    // Grows the block to at least size bytes; the contents are not kept.
    int Reserve(JbiBlock& block, uint64_t size);

    // Counts steps; false when the step limit is passed.
    bool ChargeSteps(uint64_t steps);
    // Counts the steps of bulk work on the given number of bytes.
    bool ChargeBytes(uint64_t bytes) { return ChargeSteps(bytes / 4); }
    // Counts TCK cycles; false when the cycle limit is passed.
    bool ChargeTck(uint64_t cycles);
    // Counts waiting time; false when the delay limit is passed.
    bool ChargeDelay(uint64_t microseconds);

    // One counted TCK cycle (JBI_USER_ABORT past the limit, nothing clocked).
    int Clock(int tms, int tdi, bool readTdo, int& tdo);

private:
    friend class JbiBlock;
    void Release(JbiBlock& block);

    JbiLimits m_Limits;
    uint64_t m_MemoryInUse = 0;
    uint64_t m_Steps = 0;
    uint64_t m_Tck = 0;
    uint64_t m_Delay = 0;
};

// Bit arrays: bit i in byte i / 8 at position i % 8.
inline bool JbiGetBit(const uint8_t* bits, uint64_t i)
{
    return ((bits[i >> 3] >> (i & 7)) & 1) != 0;
}

inline void JbiSetBit(uint8_t* bits, uint64_t i, bool value)
{
    const uint8_t mask = static_cast<uint8_t>(1u << (i & 7));
    if (value)
        bits[i >> 3] |= mask;
    else
        bits[i >> 3] &= static_cast<uint8_t>(~mask);
}

// Copies n bits; source and destination must not overlap.
void JbiCopyBits(uint8_t* dst, uint64_t dstStart, const uint8_t* src, uint64_t srcStart, uint64_t n);

// Bytes that hold n bits.
inline uint64_t JbiBitBytes(uint64_t n) { return (n + 7) / 8; }

#endif // NURVO_PROGRAMMING_JBIRUNTIME_H
