// The implementations behind the public AV input status: one per attached
// input port.
#ifndef NURVO_AVIP_AVINPUTSTATUS_H
#define NURVO_AVIP_AVINPUTSTATUS_H

#include "Nurvo.h"

class IDevice;
class KyAf;

class AvInputStatus
{
public:
    explicit AvInputStatus(int port) : m_Port(port) {}
    virtual ~AvInputStatus();
    AvInputStatus(const AvInputStatus&) = delete;
    AvInputStatus& operator=(const AvInputStatus&) = delete;

    // Takes the port's capabilities and a clone of the device.
    virtual NURVO_RESULT Init(IDevice* device);
    virtual NURVO_RESULT DetectVidStd(KyDetVidStd& detected, bool downscale) = 0;
    // The port's I/O configuration; NURVO_E_NOT_ATTACHED without a device.
    NURVO_RESULT GetIoConfig(int group, int& value, int& subValue);

protected:
    bool HasCap(int capIndex) const { return (m_Caps & KyCaps(capIndex)) != 0; }

    KyCaps m_Caps;
    int m_Port;                         // 0-based
    IDevice* m_pDevice = nullptr;       // the clone
};

// A port of a block-based device: detection through the port's SDI receiver.
class AvInputStatusProxy : public AvInputStatus
{
public:
    explicit AvInputStatusProxy(int port) : AvInputStatus(port) {}
    ~AvInputStatusProxy() override;

    NURVO_RESULT Init(IDevice* device) override;
    NURVO_RESULT DetectVidStd(KyDetVidStd& detected, bool downscale) override;

private:
    KyAf* m_pAf = nullptr;
};

#endif // NURVO_AVIP_AVINPUTSTATUS_H
