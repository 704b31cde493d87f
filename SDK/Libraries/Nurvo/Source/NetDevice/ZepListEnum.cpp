/*
 * Walks the device list that the background service keeps in shared memory. Init gets the names of
 * the mutex and the memory from the service, opens both and checks the layout; Next and Changed
 * then take the mutex for each short read. Next hands out copies, so an entry stays valid after
 * the lock is released or the list is closed. The lock covers one entry at a time, so the list may
 * change between two calls of Next.
 */
#include "NetDevice/ZepListEnum.h"

#include "NetDevice/ZepSvcClient.h"

#include <cstring>

namespace NurvoService {

namespace {

constexpr size_t VersionOffset = 0;
constexpr size_t CountOffset = 8;
constexpr size_t CounterOffset = 16;
constexpr size_t EntriesOffset = 24;
constexpr uint32_t LayoutVersion = 1;

} // namespace

ZepListEnum::ZepListEnum() = default;

ZepListEnum::~ZepListEnum()
{
    Uninit();
}

uint32_t ZepListEnum::HeaderWord(size_t offset) const
{
    // Built byte by byte, so the result does not depend on the host's byte order: 01 02 00 00
    // gives 513.
    uint32_t value = 0;
    for (size_t i = 0; i < 4; i++)
        value |= static_cast<uint32_t>(m_pList[offset + i]) << (8 * i);
    return value;
}

bool ZepListEnum::Init(bool forceDiscovery)
{
    if (m_Initialized)
        return false;
    m_pClient.reset(new ZepSvcClient());
    if (m_pClient->InitClient() != NURVO_OK)
    {
        m_pClient.reset();
        return false;
    }
    // The list is read only once discovery has been answered.
    if (forceDiscovery && m_pClient->ForceDiscovery() != NURVO_OK)
    {
        Uninit();
        return false;
    }
    // One byte longer than the longest key and zeroed, which leaves room for the terminator.
    char mutexKey[ZepSvcClient::MaxKeyLength + 1] = {};
    char sharedMemKey[ZepSvcClient::MaxKeyLength + 1] = {};
    if (m_pClient->GetDeviceListKeys(mutexKey, sharedMemKey) != NURVO_OK)
    {
        Uninit();
        return false;
    }
    m_pMutex.reset(Xp::Instance()->NewNamedMutex());
    if (!m_pMutex || m_pMutex->OpenExisting(mutexKey) != NURVO_OK)
    {
        Uninit();
        return false;
    }
    m_pSharedMem.reset(Xp::Instance()->NewShMem());
    void* memory = nullptr;
    if (!m_pSharedMem || m_pSharedMem->OpenExisting(sharedMemKey, ListSize, memory, true) != NURVO_OK
        || memory == nullptr)
    {
        Uninit();
        return false;
    }
    // Has to be set before HeaderWord, which reads through it.
    m_pList = static_cast<const unsigned char*>(memory);
    if (HeaderWord(VersionOffset) != LayoutVersion)
    {
        Uninit();
        return false;
    }
    m_Cursor = -1;
    m_Initialized = true;
    return true;
}

void ZepListEnum::Uninit()
{
    // Also cleans up after an Init that stopped halfway, so each object is tested before it is
    // closed.
    if (m_pSharedMem)
        m_pSharedMem->Close();
    m_pSharedMem.reset();
    m_pList = nullptr;
    if (m_pMutex)
        m_pMutex->Close();
    m_pMutex.reset();
    m_pClient.reset();
    m_Initialized = false;
}

void ZepListEnum::Reset()
{
    m_Cursor = -1;
}

bool ZepListEnum::Next(ZepListEntry& entry)
{
    if (!m_Initialized || !Lock())
        return false;
    // The cursor moves only when an entry is returned. After the end, a later Next tries the same
    // index again and finds an entry added meanwhile.
    const int candidate = m_Cursor + 1;
    const int count = static_cast<int>(HeaderWord(CountOffset));
    bool found = false;
    // The second limit keeps the copy inside the block whatever count it holds: 24 + 512 * 40 is
    // exactly the 20504 bytes of ListSize.
    if (candidate < count && candidate < MaxEntries)
    {
        memcpy(&entry, m_pList + EntriesOffset + static_cast<size_t>(candidate) * sizeof(entry),
               sizeof(entry));
        m_Cursor = candidate;
        found = true;
    }
    Unlock();
    return found;
}

bool ZepListEnum::Changed(int64_t counter)
{
    if (!m_Initialized || !Lock())
        return false;
    // Both halves are read under one lock, so they belong to the same update of the counter.
    const uint64_t raw = static_cast<uint64_t>(HeaderWord(CounterOffset))
        | (static_cast<uint64_t>(HeaderWord(CounterOffset + 4)) << 32);
    Unlock();
    return static_cast<int64_t>(raw) > counter;
}

bool ZepListEnum::Lock()
{
    if (!m_Initialized || !m_pMutex)
        return false;
    // Waits up to 10 seconds. A timeout makes Next and Changed return false, which looks the same
    // as the end of the list or no change.
    return m_pMutex->Lock(LockTimeoutMs) == NURVO_OK;
}

bool ZepListEnum::Unlock()
{
    if (!m_Initialized || !m_pMutex)
        return false;
    return m_pMutex->Unlock() == NURVO_OK;
}

} // namespace NurvoService
