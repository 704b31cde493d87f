// The internal device API: operations of network-attached devices.
//
// Placeholder: these operations answer NURVO_E_NOT_SUPPORTED until the
// network-device family is built.
#include "Programming/KyDeviceInt.h"

NURVO_RESULT KyDeviceInt::ExecuteTest(uint32_t test, uint32_t par1, uint32_t par2,
                                      uint32_t& result)
{
    (void)test;
    (void)par1;
    (void)par2;
    (void)result;
    return IsAttached() ? NURVO_E_NOT_SUPPORTED : NURVO_E_NOT_ATTACHED;
}

NURVO_RESULT KyDeviceInt::GetApplication(uint32_t& application)
{
    (void)application;
    return IsAttached() ? NURVO_E_NOT_SUPPORTED : NURVO_E_NOT_ATTACHED;
}

NURVO_RESULT KyDeviceInt::SetApplication(uint32_t application, uint32_t flags)
{
    (void)application;
    (void)flags;
    return IsAttached() ? NURVO_E_NOT_SUPPORTED : NURVO_E_NOT_ATTACHED;
}

NURVO_RESULT KyDeviceInt::UploadFirmware(unsigned char* data, int size, int& value)
{
    (void)data;
    (void)size;
    (void)value;
    return IsAttached() ? NURVO_E_NOT_SUPPORTED : NURVO_E_NOT_ATTACHED;
}
