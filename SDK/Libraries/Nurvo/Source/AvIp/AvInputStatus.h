// The implementations behind the public AV input status: one per attached
// input port.
#ifndef NURVO_AVIP_AVINPUTSTATUS_H
#define NURVO_AVIP_AVINPUTSTATUS_H

#include "Nurvo.h"

class IDevice;
class IKyHal;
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
    virtual NURVO_RESULT GetAudChanStatus(std::vector<KyAudChanStatus>& status) = 0;
    virtual NURVO_RESULT GetDolbyMetadata(std::vector<KyRdd6Data>& metadata) = 0;
    // The port's I/O configuration; NURVO_E_NOT_ATTACHED without a device.
    NURVO_RESULT GetIoConfig(int group, int& value, int& subValue);

    // A standard as a classic card reports it, with the first VPID word:
    // one link of a quad-link 2160-line picture (payload identifier 0x97 or
    // 0x98) becomes the 2160-line standard with its link number.
    static void QuadLinkStandard(KyDetVidStd& detected);

protected:
    bool HasCap(int capIndex) const { return (m_Caps & KyCaps(capIndex)) != 0; }

    KyCaps m_Caps;
    int m_Port;                         // 0-based
    IDevice* m_pDevice = nullptr;       // the clone
};

// A port of a classic device: requests through a clone of its hardware
// layer.
class AvInputStatusHal : public AvInputStatus
{
public:
    explicit AvInputStatusHal(int port) : AvInputStatus(port) {}
    ~AvInputStatusHal() override;

    NURVO_RESULT Init(IDevice* device) override;
    NURVO_RESULT DetectVidStd(KyDetVidStd& detected, bool downscale) override;
    NURVO_RESULT GetAudChanStatus(std::vector<KyAudChanStatus>& status) override;
    NURVO_RESULT GetDolbyMetadata(std::vector<KyRdd6Data>& metadata) override;

private:
    IKyHal* m_pHal = nullptr;
};

// A port of a block-based device: detection through the port's SDI receiver.
class AvInputStatusProxy : public AvInputStatus
{
public:
    explicit AvInputStatusProxy(int port) : AvInputStatus(port) {}
    ~AvInputStatusProxy() override;

    NURVO_RESULT Init(IDevice* device) override;
    NURVO_RESULT DetectVidStd(KyDetVidStd& detected, bool downscale) override;
    NURVO_RESULT GetAudChanStatus(std::vector<KyAudChanStatus>&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetDolbyMetadata(std::vector<KyRdd6Data>&) override { return NURVO_E_NOT_SUPPORTED; }

private:
    KyAf* m_pAf = nullptr;
};

#endif // NURVO_AVIP_AVINPUTSTATUS_H
