// The internal device API: operations of network-attached devices, through
// the device's IZepDeviceInt interface.
#include "NetDevice/ZepDevice.h"
#include "Programming/KyDeviceInt.h"

// Body of the forwarding methods below: checks that a device is attached, casts it to
// IZepDeviceInt and returns the result of the call. The call is pasted in after the cast, so it
// can use the local name zep. Each path returns, which is why the methods have no return of their
// own. A detached device gives NURVO_E_NOT_ATTACHED, one of another kind NURVO_E_NOT_SUPPORTED.
#define KY_FORWARD_ZEP_DEVICE_INT(call)                                                           \
    do                                                                                            \
    {                                                                                             \
        if (!IsAttached())                                                                        \
            return NURVO_E_NOT_ATTACHED;                                                          \
        IZepDeviceInt* zep = dynamic_cast<IZepDeviceInt*>(m_pDevice);                             \
        if (zep == nullptr)                                                                       \
            return NURVO_E_NOT_SUPPORTED;                                                         \
        return (call);                                                                            \
    } while (0)

NURVO_RESULT KyDeviceInt::ExecuteTest(uint32_t test, uint32_t par1, uint32_t par2, uint32_t& result)
{
    KY_FORWARD_ZEP_DEVICE_INT(zep->ExecuteTest(test, par1, par2, result));
}

NURVO_RESULT KyDeviceInt::GetApplication(uint32_t& application)
{
    KY_FORWARD_ZEP_DEVICE_INT(zep->GetApplication(application));
}

NURVO_RESULT KyDeviceInt::SetApplication(uint32_t application, uint32_t flags)
{
    KY_FORWARD_ZEP_DEVICE_INT(zep->SetApplication(application, flags));
}

NURVO_RESULT KyDeviceInt::UploadFirmware(unsigned char* data, int size, int& value)
{
    // The third argument is derived from the size: 1 for an upload of 0 bytes, 0 for any other
    // size.
    KY_FORWARD_ZEP_DEVICE_INT(zep->UploadFirmware(data, size, size == 0 ? 1 : 0, value));
}
