// The devices a host can reach, as the network scan asks for them.
#include "NetDevice/ZepHal.h"

// The entry of the device enumeration: the background service's shared list.
NURVO_RESULT ZepHal::EnumerateDevices(NurvoService::ZepListEntry* entries, int& count,
                                      bool forceDiscovery)
{
    const int capacity = count;
    count = 0;
    NurvoService::ZepListEnum list;
    if (!list.Init(forceDiscovery))
        return NURVO_E_NOT_FOUND;
    NurvoService::ZepListEntry entry;
    while (count < capacity && list.Next(entry))
        entries[count++] = entry;
    list.Uninit();
    return NURVO_OK;
}
