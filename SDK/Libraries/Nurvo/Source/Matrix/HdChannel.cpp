/*
 * Ties a frame channel to one port of a device and releases it again, and holds the checks of an
 * I/O configuration that channels share. AttachPort takes a device reference, then a private clone
 * of the hardware layer, then exclusive access to the port; Detach gives them back in reverse
 * order. A non-null m_pHal is what counts as attached, so both methods test it first.
 */
#include "Matrix/HdChannel.h"

#include "Device/IDevice.h"
#include "Device/DeviceCodes.h"
#include "Hal/IKyHal.h"

HdChannel::HdChannel(bool isOutput) : m_IsOutput(isOutput) {}

HdChannel::~HdChannel() {}

NURVO_RESULT HdChannel::Detach()
{
    if (m_pHal == nullptr)
        return NURVO_E_NOT_ATTACHED;
    // Code 2 gives back what code 1 took in AttachPort. It has to go through m_pHal before that is
    // deleted. The hardware layer counts ports from 0, m_Port from 1.
    if (m_ExclAccess)
        m_pHal->ExclusiveAccess(2, m_Port - 1);
    m_ExclAccess = false;
    delete m_pHal;
    m_pHal = nullptr;
    if (m_pDevice != nullptr)
        m_pDevice->Release();
    m_pDevice = nullptr;
    return NURVO_OK;
}

NURVO_RESULT HdChannel::AttachPort(IDevice* device, int category, int port, int row, int delay, bool skipExclAccess,
                                   bool cloneFlag, NURVO_RESULT precheck)
{
    if (IsAttached())
        return NURVO_E_ATTACHED;
    if (device == nullptr || device->Category() != category)
        return NURVO_E_DEVICE;
    NURVO_RESULT result = device->CheckFirmwareStatus();
    if (NurvoFailed(result))
        return result;
    if (port < 1 || port > device->NumPorts())
        return NURVO_E_NO_SUCH_PORT;
    if (NurvoFailed(precheck))
        return precheck;
    m_Port = port;
    m_Row = row;
    m_Delay = m_IsOutput ? delay : -1;
    device->AddRef();
    m_pDevice = device;
    IKyHal* hal = device->GetKyHal();
    IKyHal* clone = nullptr;
    result = hal == nullptr ? NURVO_E_DEVICE : hal->Clone(clone, port - 1, cloneFlag);
    // A call that succeeds without delivering a clone counts as a device error. The reference
    // taken above is dropped, so the channel is detached again and can be attached anew.
    if (NurvoFailed(result) || clone == nullptr)
    {
        delete clone;
        m_pDevice->Release();
        m_pDevice = nullptr;
        return NurvoFailed(result) ? result : NURVO_E_DEVICE;
    }
    m_pHal = clone;
    m_ExclAccess = false;
    if (!skipExclAccess)
    {
        result = m_pHal->ExclusiveAccess(1, port - 1);
        // m_pHal stays set while m_ExclAccess is false, so a later Detach frees the clone and the
        // device without releasing access that was not granted.
        if (NurvoFailed(result))
            return result;
        m_ExclAccess = true;
    }
    m_PortCaps = device->PortCaps(port - 1);
    m_Category = device->Category();
    m_FwVersion = device->FirmwareVersion();
    m_TypeNumber = device->TypeNumber();
    return NURVO_OK;
}

NURVO_RESULT HdChannel::CheckIoConfig(const KyIoConfig& config, const KyCaps& portCaps)
{
    if (config.m_Group == DeviceCodes::GROUP_IODIR)
        return NURVO_E_NOT_SUPPORTED;
    const KyConfigDefs* defs = KyConfigDefs::Instance();
    NURVO_RESULT result = defs->IsValidConfig(config.m_Group, config.m_Value, config.m_SubValue);
    if (NurvoFailed(result))
        return result;
    KyCaps needed;
    result = defs->GetReqCaps(config.m_Group, config.m_Value, config.m_SubValue, needed);
    if (NurvoFailed(result))
        return result;
    // Every needed capability must be among the port's: needing A and C on a port with A and B
    // leaves only A, which differs from what is needed.
    if ((needed & portCaps) != needed)
        return NURVO_E_NOT_SUPPORTED;
    return NURVO_OK;
}

NURVO_RESULT HdChannel::SetPortIoConfig(KyIoConfig& config)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    const NURVO_RESULT result = CheckIoConfig(config, m_PortCaps);
    if (NurvoFailed(result))
        return result;
    config.m_Port = m_Port;
    return m_pHal->IoConfigSet(&config, 1);
}

NURVO_RESULT HdChannel::AncRead(int64_t frame, unsigned char* buffer, int& size, int dataFormat, int startLine,
                                int numLines, int ancType, int stream)
{
    KyFrameBufTrParsAnc2 pars(ancType, stream, false);
    pars.SetCommon(frame, buffer, size, dataFormat, startLine, numLines);
    const NURVO_RESULT result = AncRead(pars, -1);
    // Copied back on failure too, so that a caller with too small a buffer can learn the size.
    size = pars.m_BufSize;
    return result;
}
