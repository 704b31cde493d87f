// AV input status of one port.
#include "AvIp/AvInputStatus.h"
#include "Device/DeviceCodes.h"
#include "Device/IDevice.h"
#include "Proxies/KyAf.h"
#include "Proxies/KyProxySdiRx.h"

using namespace DeviceCodes;

AvInputStatus::~AvInputStatus()
{
    if (m_pDevice != nullptr)
        m_pDevice->Release();
}

NURVO_RESULT AvInputStatus::Init(IDevice* device)
{
    if (device == nullptr)
        return NURVO_E_NOT_ATTACHED;
    m_Caps = device->PortCaps(m_Port);
    IDevice* clone = nullptr;
    const NURVO_RESULT result = device->Clone(clone, false);
    if (NurvoFailed(result))
        return result;
    m_pDevice = clone;
    return NURVO_OK;
}

NURVO_RESULT AvInputStatus::GetIoConfig(int group, int& value, int& subValue)
{
    if (m_pDevice == nullptr)
        return NURVO_E_NOT_ATTACHED;
    int64_t parXtra0 = -1;
    int64_t parXtra1 = -1;
    return m_pDevice->GetIoConfig(m_Port, group, value, subValue, parXtra0, parXtra1);
}

//-----------------------------------------------------------------------------
// AvInputStatusProxy

AvInputStatusProxy::~AvInputStatusProxy()
{
    delete m_pAf;
}

NURVO_RESULT AvInputStatusProxy::Init(IDevice* device)
{
    NURVO_RESULT result = AvInputStatus::Init(device);
    if (NurvoFailed(result))
        return result;
    if (!HasCap(CAP_MATRIX2))
        return NURVO_E_NOT_SUPPORTED;
    KyAf* af = new KyAf;
    result = af->Init(KY_AF_ASISDIRX, m_pDevice->GetProxyCore(), m_Port);
    if (NurvoFailed(result))
    {
        delete af;
        return result;
    }
    m_pAf = af;
    return result;
}

NURVO_RESULT AvInputStatusProxy::DetectVidStd(KyDetVidStd& detected, bool downscale)
{
    if (!HasCap(CAP_MATRIX2))
        return NURVO_E_NOT_SUPPORTED;
    if (m_pAf == nullptr)
        return NURVO_E_NOT_ATTACHED;
    KyPalSDIRX* receiver = nullptr;
    const NURVO_RESULT result = m_pAf->GetPal(receiver);
    if (result != NURVO_OK)
        return result;
    return receiver->DetectVidStd(detected, downscale);
}
