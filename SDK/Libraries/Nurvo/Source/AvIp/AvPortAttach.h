// The steps that the AV facades (input status, HDMI output) share when they
// attach to a port and detach from it.
#ifndef NURVO_AVIP_AVPORTATTACH_H
#define NURVO_AVIP_AVPORTATTACH_H

#include "Device/IDevice.h"
#include "Util/Utility.h"

// NURVO_E_ATTACHED when attached; NURVO_E_DEVICE without an attached
// device; the device's firmware-status failure; NURVO_E_NO_SUCH_PORT for a
// port outside 1 to the number of ports. On success the internal device and
// the capabilities of the (1-based) port.
NURVO_RESULT CheckAvAttach(bool attached, int64_t* detachLockCount, KyDevice* device, int port,
                           IDevice*& internal, KyCaps& caps);

// The end of a successful attach: the port's descriptor, and calls may
// enter.
void BindAvPort(KyHwFuncDesc& desc, int64_t* detachLockCount, KyDevice* device, int port, const KyCaps& caps);

// Waits for the calls in progress and deletes the implementation.
template <class Impl>
NURVO_RESULT DetachAvPort(Impl*& impl, int64_t* detachLockCount)
{
    if (impl == nullptr)
        return NURVO_E_NOT_ATTACHED;
    const NURVO_RESULT result = Utility::DetachLockWaitAndDisable(detachLockCount);
    if (result != NURVO_OK)
        return result;
    delete impl;
    impl = nullptr;
    return NURVO_OK;
}

#endif // NURVO_AVIP_AVPORTATTACH_H
