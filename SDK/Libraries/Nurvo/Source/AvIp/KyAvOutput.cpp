// The public HDMI output.
#include "AvIp/AvOutput.h"
#include "AvIp/AvPortAttach.h"
#include "Device/DeviceCodes.h"

using namespace DeviceCodes;

KyAvOutput::KyAvOutput() : m_pDetachLockCount(Utility::CreateDetachLockCount()), m_pImpl(nullptr) {}

KyAvOutput::~KyAvOutput()
{
    Detach();
    delete m_pDetachLockCount;
}

NURVO_RESULT KyAvOutput::AttachToPort(KyDevice* device, int port, bool exclusive)
{
    IDevice* internal = nullptr;
    KyCaps caps;
    NURVO_RESULT result = CheckAvAttach(m_pImpl != nullptr, m_pDetachLockCount, device, port, internal, caps);
    if (result != NURVO_OK)
        return result;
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
    m_pImpl = impl;
    BindAvPort(m_HwFuncDesc, m_pDetachLockCount, device, port, caps);
    return result;
}

NURVO_RESULT KyAvOutput::Detach()
{
    return DetachAvPort(m_pImpl, m_pDetachLockCount);
}

NURVO_RESULT KyAvOutput::DetachLock()
{
    return Utility::DetachLock(m_pDetachLockCount);
}

NURVO_RESULT KyAvOutput::DetachUnlock()
{
    return Utility::DetachUnlock(m_pDetachLockCount);
}
