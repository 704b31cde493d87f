// The devices a host can reach, as the network scan asks for them.
#include "NetDevice/ZepEnum.h"
#include "NetDevice/ZepHal.h"

NURVO_RESULT ZepHal::EnumerateDevices(NurvoService::ZepListEntry* entries, int& count,
                                      bool forceDiscovery)
{
    ZepEnum enumeration;
    return enumeration.ZepEnumerateDevices(entries, count, forceDiscovery) ? NURVO_OK
                                                                           : NURVO_E_NOT_FOUND;
}
