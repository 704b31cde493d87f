// The public HDMI output.
#include "AvIp/AvOutput.h"
#include "Device/DeviceCodes.h"
#include "Util/Utility.h"

using namespace DeviceCodes;

KyAvOutput::KyAvOutput() : m_pDetachLockCount(Utility::CreateDetachLockCount()), m_pImpl(nullptr) {}

KyAvOutput::~KyAvOutput()
{
    Detach();
    delete m_pDetachLockCount;
}

NURVO_RESULT KyAvOutput::AttachToPort(KyDevice* device, int port, bool exclusive)
{
    if (m_pImpl != nullptr)
        return NURVO_E_ATTACHED;
    if (m_pDetachLockCount == nullptr)
        return NURVO_E_OUT_OF_MEM;
    if (device == nullptr || !device->IsAttached() || device->m_pDevice == nullptr)
        return NURVO_E_DEVICE;
    IDevice* internal = device->m_pDevice;
    NURVO_RESULT result = internal->CheckFirmwareStatus();
    if (NurvoFailed(result))
        return result;
    if (port < 1 || port > internal->NumPorts())
        return NURVO_E_NO_SUCH_PORT;
    const KyCaps caps = internal->PortCaps(port - 1);
    if ((caps & KyCaps(CAP_HDMI)) == 0 ||
        ((caps & KyCaps(CAP_OUTPUT)) == 0 && (caps & KyCaps(CAP_MONITOR)) == 0))
        return NURVO_E_NOT_SUPPORTED;
    AvOutput* impl = new AvOutput(port - 1);
    result = impl->Init(internal, exclusive);
    if (NurvoFailed(result))
    {
        delete impl;
        return result;
    }
    m_HwFuncDesc = KyHwFuncDesc();
    m_HwFuncDesc.m_DvcDesc = device->m_DvcDesc;
    m_HwFuncDesc.m_Flags = caps;
    m_HwFuncDesc.m_Port = port;
    m_pImpl = impl;
    Utility::EnableDetachLockCount(m_pDetachLockCount);
    return result;
}

NURVO_RESULT KyAvOutput::Detach()
{
    if (m_pImpl == nullptr)
        return NURVO_E_NOT_ATTACHED;
    const NURVO_RESULT result = Utility::DetachLockWaitAndDisable(m_pDetachLockCount);
    if (result != NURVO_OK)
        return result;
    delete m_pImpl;
    m_pImpl = nullptr;
    return NURVO_OK;
}

NURVO_RESULT KyAvOutput::DetachLock()
{
    return Utility::DetachLock(m_pDetachLockCount);
}

NURVO_RESULT KyAvOutput::DetachUnlock()
{
    return Utility::DetachUnlock(m_pDetachLockCount);
}
