// The network-device family of a Windows build without network-attached
// devices (no gSOAP runtime): its scan finds nothing and says why.
#include "NetDevice/ZepDevice.h"

NURVO_RESULT ZepDevice::DeviceScan(int, int, int, int& numFound, KyDeviceDesc*, IDevice** device, int,
                                   int, int& numPassed, long long, const unsigned char*, bool)
{
    numFound = 0;
    numPassed = 0;
    if (device != nullptr)
        *device = nullptr;
    return NURVO_E_NOT_SUPPORTED;
}
