#include "NetDevice/ZepDevice.h"

NURVO_RESULT ZepDevice::DeviceScan(int scanType, int, int, int& numFound, KyDeviceDesc*,
                                   IDevice**, int, int, int& numPassed, long long,
                                   const unsigned char*, bool)
{
    numFound = 0;
    numPassed = 0;
    return scanType == 0 ? NURVO_E_NO_DEVICE : NURVO_E_NO_SUCH_DEVICE;
}
