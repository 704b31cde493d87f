/*
 * Checks that a facade may attach to a device port, and completes the attach by filling the port's
 * descriptor and letting calls in.
 */
#include "AvIp/AvPortAttach.h"

NURVO_RESULT CheckAvAttach(bool attached, int64_t* detachLockCount, KyDevice* device, int port,
                           IDevice*& internal, KyCaps& caps)
{
    if (attached)
        return NURVO_E_ATTACHED;
    if (detachLockCount == nullptr)
        return NURVO_E_OUT_OF_MEM;
    if (device == nullptr || !device->IsAttached() || device->m_pDevice == nullptr)
        return NURVO_E_DEVICE;
    internal = device->m_pDevice;
    const NURVO_RESULT result = internal->CheckFirmwareStatus();
    if (NurvoFailed(result))
        return result;
    if (port < 1 || port > internal->NumPorts())
        return NURVO_E_NO_SUCH_PORT;
    // PortCaps counts ports from 0, so port 1 asks for index 0.
    caps = internal->PortCaps(port - 1);
    return NURVO_OK;
}

void BindAvPort(KyHwFuncDesc& desc, int64_t* detachLockCount, KyDevice* device, int port, const KyCaps& caps)
{
    desc = KyHwFuncDesc();
    desc.m_DvcDesc = device->m_DvcDesc;
    desc.m_Flags = caps;
    desc.m_Port = port;
    // Comes last, so that no call enters before the descriptor is complete.
    Utility::EnableDetachLockCount(detachLockCount);
}
