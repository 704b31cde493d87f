// Register accessors: every memory-mapped register access of the library goes
// through XpRegRead32 and XpRegWrite32.
//
// On real hardware they are single aligned 32-bit volatile loads and stores.
// Register windows of emulated devices are handed out at addresses in the
// upper part of the address space, which the system never maps into a
// process; an access there is forwarded to the card's register model (so a
// read can have side effects and a write can start an operation). The real
// path pays one compare with a constant and a well-predicted branch, and a
// direct access to an emulated window faults, so no access can bypass the
// model unnoticed.
#ifndef NURVO_XP_XPREGIO_H
#define NURVO_XP_XPREGIO_H

#include <cstdint>

#if UINTPTR_MAX > 0xFFFFFFFFu
// Start of the emulated window range. User addresses stay below 2^57 on every
// 64-bit system the library runs on.
constexpr uintptr_t XpEmuRegBase = uintptr_t(1) << 62;

inline bool XpRegIsEmulated(const volatile void* address)
{
    return reinterpret_cast<uintptr_t>(address) >= XpEmuRegBase;
}
#else
// A 32-bit process has no addresses to spare: its emulated range is one it
// reserves without access when it maps its first emulated window (empty
// before, so that nothing is emulated), and which nothing else is then given.
extern uintptr_t XpEmuRegRangeBase;
extern uintptr_t XpEmuRegRangeSize;

inline bool XpRegIsEmulated(const volatile void* address)
{
    return reinterpret_cast<uintptr_t>(address) - XpEmuRegRangeBase < XpEmuRegRangeSize;
}
#endif

// Accesses of the emulated range: the card's register model (on Linux through
// the device-file seam, on Windows through the emulation bridge).
uint32_t XpEmuRegRead32(const volatile void* address);
void XpEmuRegWrite32(volatile void* address, uint32_t value);

inline uint32_t XpRegRead32(const volatile void* address)
{
    if (__builtin_expect(XpRegIsEmulated(address), 0))
        return XpEmuRegRead32(address);
    return *static_cast<const volatile uint32_t*>(address);
}

inline void XpRegWrite32(volatile void* address, uint32_t value)
{
    if (__builtin_expect(XpRegIsEmulated(address), 0))
        XpEmuRegWrite32(address, value);
    else
        *static_cast<volatile uint32_t*>(address) = value;
}

#endif // NURVO_XP_XPREGIO_H
