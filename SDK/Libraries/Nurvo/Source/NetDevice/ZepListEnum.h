// Reader of the background service's shared list of network-attached
// devices: a block of shared memory that the service writes under a named
// cross-process mutex, opened read-only through the platform layer with the
// keys the service hands out.
//
// Block (little-endian, ListSize bytes): 0 layout version (only 1 is read),
// 8 number of valid entries (0-512), 16 64-bit change counter, 24 the
// entries of 40 bytes each.
#ifndef NURVO_NETDEVICE_ZEPLISTENUM_H
#define NURVO_NETDEVICE_ZEPLISTENUM_H

#include "Xp/Xp.h"

#include <cstdint>
#include <memory>

class ZepSvcClient;

namespace NurvoService {

// One network-attached device, as listed by the service or found by a probe.
struct ZepListEntry
{
    int64_t m_Serial;
    uint32_t m_TypeNumber;
    uint32_t m_FirmwareVersion;
    uint32_t m_FirmwareVariant;
    uint8_t m_Ip[4];            // first number first
    uint8_t m_Mac[6];           // first byte first
    uint8_t m_Padding[2];
    uint32_t m_OperationMode;
    uint32_t m_Port;            // of the device's service endpoint
};
static_assert(sizeof(ZepListEntry) == 40, "the shared list's entry");

class ZepListEnum
{
public:
    static constexpr unsigned ListSize = 20504;
    static constexpr int MaxEntries = 512;
    static constexpr int LockTimeoutMs = 10000;

    ZepListEnum();
    virtual ~ZepListEnum();
    ZepListEnum(const ZepListEnum&) = delete;
    ZepListEnum& operator=(const ZepListEnum&) = delete;

    // Opens the list, first asking the service to discover when
    // `forceDiscovery` is set. False, with everything closed, when there is
    // no service, the service refuses, or the list cannot be opened or has
    // another layout; false without change when open already.
    bool Init(bool forceDiscovery);
    void Uninit();
    // The next Next returns the first entry.
    void Reset();
    // The entry after the last one returned; false at the end, when not open
    // or when the lock cannot be taken.
    bool Next(ZepListEntry& entry);
    // Whether the list's change counter is greater than `counter`.
    bool Changed(int64_t counter);
    // The list's named mutex (not recursive: no Next or Changed meanwhile).
    bool Lock();
    bool Unlock();

private:
    // The header's 32-bit word at `offset`.
    uint32_t HeaderWord(size_t offset) const;

    std::unique_ptr<ZepSvcClient> m_pClient;
    std::unique_ptr<IXpSharedMem> m_pSharedMem;
    const unsigned char* m_pList = nullptr;
    std::unique_ptr<IXpNamedMutex> m_pMutex;
    int m_Cursor = -1;
    bool m_Initialized = false;
};

} // namespace NurvoService

#endif // NURVO_NETDEVICE_ZEPLISTENUM_H
