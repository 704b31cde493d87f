/*
 * Counts the clock cycles that a Jam program requests: both hooks add to one atomic process-wide
 * total, which the last two functions read and clear, so runs that overlap share the count.
 */
#include "JamCycleCounter.h"

#include <atomic>

namespace {

std::atomic<uint64_t> g_Cycles{0};

int CountCycle(int, int, int)
{
    g_Cycles.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void CountShift(long count, const unsigned char*, unsigned char*)
{
    g_Cycles.fetch_add(static_cast<uint64_t>(count), std::memory_order_relaxed);
}

} // namespace

JbiHooks JamCountingHooks()
{
    JbiHooks hooks = {};
    hooks.jbi_jtag_io = &CountCycle;
    hooks.jbi_jtag_io_cnt = &CountShift;
    return hooks;
}

uint64_t JamCountedCycles()
{
    return g_Cycles.load(std::memory_order_relaxed);
}

void JamResetCountedCycles()
{
    g_Cycles.store(0, std::memory_order_relaxed);
}
