/*
 * Holds the process-wide hooks, limits and stop flag, and the accounting that one run of the
 * player works against. A JbiRuntime copies the limits when it is constructed, so limits set later
 * do not touch it, while the hooks and the stop flag are read afresh at each use. Storage, steps,
 * cycles and delays are charged before the work they pay for, and a refused charge leaves its
 * counter as it was.
 */
#include "Programming/JbiRuntime.h"

#include <cstdlib>
#include <cstring>

namespace {

JbiHooks g_Hooks = {};

constexpr uint64_t MaxBlockBytes = 0xFFFFFFFFull; // the allocation hook takes 32 bits

JbiLimits DefaultLimits()
{
    JbiLimits limits;
    limits.MaxMemoryBytes = 256ull << 20;
    limits.MaxSteps = 1ull << 32;
    limits.MaxTckCycles = 1ull << 32;
    limits.MaxDelayMicroseconds = 300ull * 1000 * 1000;
    return limits;
}

JbiLimits g_Limits = DefaultLimits();
const volatile std::sig_atomic_t* g_pStopFlag = nullptr;

bool Stopped()
{
    return g_pStopFlag != nullptr && *g_pStopFlag != 0;
}

} // namespace

void jbi_set_stop_flag(const volatile std::sig_atomic_t* flag)
{
    g_pStopFlag = flag;
}

JbiLimits jbi_default_limits()
{
    return DefaultLimits();
}

void jbi_set_limits(const JbiLimits* limits)
{
    g_Limits = limits != nullptr ? *limits : DefaultLimits();
}

void jbi_set_hooks(const JbiHooks* hooks)
{
    g_Hooks = hooks != nullptr ? *hooks : JbiHooks{};
}

const JbiHooks& JbiInstalledHooks()
{
    return g_Hooks;
}

int JbiClock(int tms, int tdi, bool readTdo)
{
    if (g_Hooks.jbi_jtag_io == nullptr)
        return 0;
    const int tdo = g_Hooks.jbi_jtag_io(tms, tdi, readTdo ? 1 : 0);
    // Any non-zero value from the hook becomes 1, so callers may use the result as a bit.
    return readTdo && tdo != 0 ? 1 : 0;
}

void JbiBlock::Reset()
{
    if (m_Owner != nullptr)
        m_Owner->Release(*this);
}

JbiRuntime::JbiRuntime()
    : m_Limits(g_Limits)
{
}

int JbiRuntime::Allocate(JbiBlock& block, uint64_t size)
{
    // The old storage goes back to the budget before the new size is tested, so a growing block is
    // not counted twice.
    block.Reset();
    // An empty request still gets one byte, which gives the block an owner and a non-null pointer.
    const uint64_t bytes = size == 0 ? 1 : size;
    // Testing bytes against the limit first keeps the subtraction after it from wrapping below
    // zero.
    if (bytes > MaxBlockBytes || bytes > m_Limits.MaxMemoryBytes
        || m_MemoryInUse > m_Limits.MaxMemoryBytes - bytes)
        return JBI_OUT_OF_MEMORY;
    void* p = g_Hooks.jbi_malloc != nullptr ? g_Hooks.jbi_malloc(static_cast<unsigned int>(bytes))
                                            : std::malloc(static_cast<size_t>(bytes));
    if (p == nullptr)
        return JBI_OUT_OF_MEMORY;
    std::memset(p, 0, static_cast<size_t>(bytes));
    m_MemoryInUse += bytes;
    block.m_Owner = this;
    block.m_Data = static_cast<uint8_t*>(p);
    block.m_Size = bytes;
    return JBI_SUCCESS;
}

int JbiRuntime::Reserve(JbiBlock& block, uint64_t size)
{
    // A block that is large enough is kept as it is and not zeroed; only a fresh allocation starts
    // at zero.
    if (block.m_Owner != nullptr && block.m_Size >= size)
        return JBI_SUCCESS;
    return Allocate(block, size);
}

void JbiRuntime::Release(JbiBlock& block)
{
    std::free(block.m_Data);
    m_MemoryInUse -= block.m_Size;
    block.m_Owner = nullptr;
    block.m_Data = nullptr;
    block.m_Size = 0;
}

bool JbiRuntime::ChargeSteps(uint64_t steps)
{
    // The counter stays at or below the limit, so the difference cannot wrap, whereas adding first
    // could overflow.
    if (steps > m_Limits.MaxSteps - m_Steps || Stopped())
        return false;
    m_Steps += steps;
    return true;
}

bool JbiRuntime::ChargeTck(uint64_t cycles)
{
    if (cycles > m_Limits.MaxTckCycles - m_Tck)
        return false;
    m_Tck += cycles;
    return true;
}

bool JbiRuntime::ChargeDelay(uint64_t microseconds)
{
    if (microseconds > m_Limits.MaxDelayMicroseconds - m_Delay || Stopped())
        return false;
    m_Delay += microseconds;
    return true;
}

int JbiRuntime::Clock(int tms, int tdi, bool readTdo, int& tdo)
{
    if (!ChargeTck(1))
        return JBI_USER_ABORT;
    tdo = JbiClock(tms, tdi, readTdo);
    return JBI_SUCCESS;
}

void JbiCopyBits(uint8_t* dst, uint64_t dstStart, const uint8_t* src, uint64_t srcStart, uint64_t n)
{
    // Single bits until the destination is byte aligned.
    while (n > 0 && (dstStart & 7) != 0)
    {
        JbiSetBit(dst, dstStart++, JbiGetBit(src, srcStart++));
        --n;
    }
    const uint64_t whole = n / 8;
    uint8_t* d = dst + dstStart / 8;
    const uint8_t* s = src + srcStart / 8;
    // The destination is aligned now, the source may not be. With srcStart at bit 3, d[0] takes
    // the upper five bits of s[0] and the lower three of s[1].
    const unsigned shift = static_cast<unsigned>(srcStart & 7);
    if (shift == 0)
    {
        std::memcpy(d, s, static_cast<size_t>(whole));
    }
    else
    {
        // Each destination byte takes bits from two source bytes, both of
        // which hold bits of the copy.
        for (uint64_t i = 0; i < whole; ++i)
            d[i] = static_cast<uint8_t>((s[i] >> shift) | (s[i + 1] << (8 - shift)));
    }
    dstStart += whole * 8;
    srcStart += whole * 8;
    // The last 0 to 7 bits go singly, so destination bits after the copy keep their values.
    for (n -= whole * 8; n > 0; --n)
        JbiSetBit(dst, dstStart++, JbiGetBit(src, srcStart++));
}
