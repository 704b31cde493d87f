// Static helpers of the library shared by every area.
#ifndef NURVO_UTIL_UTILITY_H
#define NURVO_UTIL_UTILITY_H

#include "Nurvo.h"

class IDevice;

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
    // Device scan

    // Asks the device families in a fixed order: classic PCIe cards, USB
    // devices, block-based PCIe devices, then host network cards and
    // network-attached devices when asked.
    //
    // A listing (SCAN_ALL) writes up to numEntries descriptors and counts
    // every device in numFound, also those that did not fit
    // (NURVO_E_BUF_TOO_SMALL). A family that fails is still reported: after
    // the others were listed, its failure is the result unless the array was
    // too small.
    //
    // A targeted scan finds one device and hands its internal object out
    // through device (the caller owns that reference); it stops at the first
    // match or the first real failure of a family and gives
    // NURVO_E_NO_SUCH_DEVICE when no family holds the device. For
    // SCAN_TYPE_INDEX the index counts the devices of the type across the
    // families in scan order. ip is 4 bytes for SCAN_IPV4 and 16 for SCAN_IPV6.
    //
    // internal is 1 for the internal device API (network-attached devices
    // in any operation mode), 0 for public calls; skipDriverCheck accepts
    // drivers older than a family's minimum; forceDiscovery asks the network
    // family for a fresh discovery.
    static NURVO_RESULT DeviceScan(EScanType scanType, int internal, int numEntries,
                                   int& numFound, KyDeviceDesc* descs, IDevice** device,
                                   int pciBus, int slot, int typeNumber, int index,
                                   long long serial, const unsigned char* ip,
                                   bool skipDriverCheck, bool withNetworkDevices,
                                   bool withHostNics, bool forceDiscovery);

    //.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
    // Detach lock of the public facades: a counter that is -1 while detached
    // and otherwise counts the calls in progress.

    // A new counter, detached (-1); null when out of memory. The facade
    // deletes it. 64-bit on every platform, so that -1 is -1 for the 64-bit
    // atomics.
    static int64_t* CreateDetachLockCount();
    // Attached and idle (0): the last step of a successful attach.
    static void EnableDetachLockCount(int64_t* count);
    // Detached (-1) at once, whatever calls are in progress.
    static void DisableDetachLockCount(int64_t* count);
    // Enters a call: NURVO_E_NOT_ATTACHED while detached, NURVO_E_OUT_OF_MEM
    // for a null counter.
    static NURVO_RESULT DetachLock(int64_t* count);
    // Leaves a call: NURVO_E_OUT_OF_MEM for a null counter.
    static NURVO_RESULT DetachUnlock(int64_t* count);
    // The detach of a facade: waits up to 10 rounds of 10 ms for the calls in
    // progress to leave, then turns the idle counter to detached. Gives
    // NURVO_E_TIMEOUT, and leaves the counter attached, while calls still
    // run; NURVO_E_NOT_ATTACHED when already detached; NURVO_E_OUT_OF_MEM for
    // a null counter.
    static NURVO_RESULT DetachLockWaitAndDisable(int64_t* count);
    // The same with another pause between the tries.
    static NURVO_RESULT DetachLockWaitAndDisable(int64_t* count, void (*pause)(int ms));
    // The detaching flag beside the counter, which Detach sets while waiting
    // reads and writes of other threads poll it: false for a null flag.
    static bool IsDetaching(const bool* flag) { return flag != nullptr && __atomic_load_n(flag, __ATOMIC_ACQUIRE); }
    static void SetDetaching(bool* flag, bool detaching) { __atomic_store_n(flag, detaching, __ATOMIC_RELEASE); }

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
