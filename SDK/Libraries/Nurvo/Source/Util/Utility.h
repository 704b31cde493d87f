// Static helpers of the library shared by every area.
#ifndef NURVO_UTIL_UTILITY_H
#define NURVO_UTIL_UTILITY_H

#include "Nurvo.h"

class Utility
{
public:
    // What a device scan looks for: every device (a listing), or the one
    // device of a serial number, a PCI bus and slot, a type number and index
    // among the devices of that type, or an IP address.
    enum EScanType
    {
        SCAN_ALL = 0,
        SCAN_SERIAL = 1,
        SCAN_SLOT = 2,
        SCAN_TYPE_INDEX = 3,
        SCAN_IPV4 = 4,
        SCAN_IPV6 = 5,      // host network cards only
    };

    //.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
    // Detach lock of the public facades: a counter that is -1 while detached
    // and otherwise counts the calls in progress.

    // A new counter, detached (-1); null when out of memory. The facade
    // deletes it.
    static long* CreateDetachLockCount();
    // Attached and idle (0): the last step of a successful attach.
    static void EnableDetachLockCount(long* count);
    // Detached (-1) at once, whatever calls are in progress.
    static void DisableDetachLockCount(long* count);
    // Enters a call: NURVO_E_NOT_ATTACHED while detached, NURVO_E_OUT_OF_MEM
    // for a null counter.
    static NURVO_RESULT DetachLock(long* count);
    // Leaves a call: NURVO_E_OUT_OF_MEM for a null counter.
    static NURVO_RESULT DetachUnlock(long* count);
    // The detach of a facade: waits up to 10 rounds of 10 ms for the calls in
    // progress to leave, then turns the idle counter to detached. Gives
    // NURVO_E_TIMEOUT, and leaves the counter attached, while calls still
    // run; NURVO_E_NOT_ATTACHED when already detached; NURVO_E_OUT_OF_MEM for
    // a null counter.
    static NURVO_RESULT DetachLockWaitAndDisable(long* count);
    // The same with another pause between the tries.
    static NURVO_RESULT DetachLockWaitAndDisable(long* count, void (*pause)(int ms));

    //.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
    // Aligned memory

    // size bytes at an address that is a multiple of alignment (a power of
    // two); null when the allocator fails or the arguments are invalid
    // (alignment not a positive power of two, negative size).
    static void* MallocAligned(int alignment, int size);
    // Releases a block of MallocAligned; a null pointer does nothing.
    static void FreeAligned(void* block);
};

#endif
