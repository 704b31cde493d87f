// Video-standard detection on block-based PCIe devices: a public device on
// this device object and the AV input status of the port.
#include "Device/PcieDevice.h"

NURVO_RESULT PcieDevice::DetectVidStd(int port, KyDetVidStd& detected)
{
    KyDevice device;
    AddRef();
    device.m_pDevice = this;
    GetDescriptor(device.m_DvcDesc);
    NURVO_RESULT result;
    {
        KyAvInputStatus status;
        result = status.AttachToPort(&device, port + 1);
        if (!NurvoFailed(result))
            result = status.DetectVidStd(detected);
    }
    // The public device hands its reference back here, not on destruction.
    device.m_pDevice = nullptr;
    Release();
    return result;
}

NURVO_RESULT PcieDevice::DetectIoStd(int port, int& value, int& subValue)
{
    return DetectIoStdFromVidStd(port, value, subValue);
}
