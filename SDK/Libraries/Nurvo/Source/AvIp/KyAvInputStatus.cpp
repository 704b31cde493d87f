// The public AV input status.
#include "AvIp/AvInputStatus.h"
#include "AvIp/AvPortAttach.h"
#include "Device/DeviceCodes.h"
#include "Device/IDevice.h"
#include "Util/Utility.h"

using namespace DeviceCodes;

namespace {

constexpr int CAP_INTINPUT = 53;
constexpr int CAP_SCALE_12GTO3G = 144;
constexpr int GROUP_IODOWNSCALE = 2;
constexpr int VALUE_SCALE_12GTO3G = 92;

// KyCaps(capIndex) turns the index into a capability set of its own, so the test is a non-empty
// intersection with the port's set.
bool Has(const KyCaps& caps, int capIndex)
{
    return (caps & KyCaps(capIndex)) != 0;
}

} // namespace

KyAvInputStatus::KyAvInputStatus()
    : m_pDetachLockCount(Utility::CreateDetachLockCount()), m_pImpl(nullptr)
{}

KyAvInputStatus::~KyAvInputStatus()
{
    // A call still inside a DetachLock section keeps the counter and the
    // implementation alive until it leaves.
    while (Detach() == NURVO_E_TIMEOUT)
    {
    }
    // The counter may go only once Detach has stopped timing out, because DetachLock and
    // DetachUnlock work on it.
    delete m_pDetachLockCount;
}

NURVO_RESULT KyAvInputStatus::AttachToPort(KyDevice* device, int port)
{
    IDevice* internal = nullptr;
    KyCaps caps;
    NURVO_RESULT result = CheckAvAttach(m_pImpl != nullptr, m_pDetachLockCount, device, port, internal, caps);
    if (result != NURVO_OK)
        return result;
    // The port needs one of the two input capabilities and also one of matrix, SDI receive or
    // HDMI. A port with CAP_INPUT but none of those three is refused before anything is allocated.
    if ((!Has(caps, CAP_INPUT) && !Has(caps, CAP_INTINPUT))
        || (!Has(caps, CAP_MATRIX2) && !Has(caps, CAP_SDIRX) && !Has(caps, CAP_HDMI)))
        return NURVO_E_NOT_SUPPORTED;
    // Both implementations take a zero-based port, so public port 1 becomes 0.
    AvInputStatus* impl;
    if (internal->IsBb20())
        impl = new AvInputStatusProxy(port - 1);
    else
        impl = new AvInputStatusHal(port - 1);
    result = impl->Init(internal);
    if (NurvoFailed(result))
    {
        delete impl;
        return result;
    }
    // The member is set only after Init has not failed, so a failed attempt deletes its own object
    // and leaves this one unattached.
    m_pImpl = impl;
    BindAvPort(m_HwFuncDesc, m_pDetachLockCount, device, port, caps);
    return result;
}

NURVO_RESULT KyAvInputStatus::Detach()
{
    return DetachAvPort(m_pImpl, m_pDetachLockCount);
}

NURVO_RESULT KyAvInputStatus::DetachLock()
{
    return Utility::DetachLock(m_pDetachLockCount);
}

NURVO_RESULT KyAvInputStatus::DetachUnlock()
{
    return Utility::DetachUnlock(m_pDetachLockCount);
}

NURVO_RESULT KyAvInputStatus::DetectVidStd(KyDetVidStd& detected)
{
    // The call holds the detach lock itself, so a Detach from another thread
    // waits for it instead of deleting the implementation under it.
    NURVO_RESULT result = DetachLock();
    if (result != NURVO_OK)
        return NURVO_E_NOT_ATTACHED;
    // The result is reset before any hardware query, so a caller whose detection fails sees -1
    // standards and an unknown aspect ratio, not values from an earlier call.
    detected = KyDetVidStd();
    detected.m_VidStd = KyVideoStandard{-1, 0};
    detected.m_Vpid = 0;
    detected.m_Vpid2 = 0;
    detected.m_AspectRatio = KY_AR_UNKNOWN;
    detected.m_VidStdFull = KyVideoStandard{-1, 0};
    detected.m_LinkStdFull = -1;
    bool downscale = false;
    // Only ports with the 12G to 3G scaler are asked for its setting. If that query fails, its
    // error stays in result, the detection below is skipped and the caller receives the error.
    if (Has(m_HwFuncDesc.m_Flags, CAP_SCALE_12GTO3G))
    {
        int value = -1;
        int subValue = -1;
        result = m_pImpl->GetIoConfig(GROUP_IODOWNSCALE, value, subValue);
        downscale = value == VALUE_SCALE_12GTO3G;
    }
    if (result == NURVO_OK)
        result = m_pImpl->DetectVidStd(detected, downscale);
    // Every path after a successful DetachLock must come through here, or a later Detach would
    // keep waiting for this call.
    DetachUnlock();
    return result;
}

NURVO_RESULT KyAvInputStatus::GetAudChanStatus(std::vector<KyAudChanStatus>& status)
{
    if (DetachLock() != NURVO_OK)
        return NURVO_E_NOT_ATTACHED;
    const NURVO_RESULT result = m_pImpl->GetAudChanStatus(status);
    DetachUnlock();
    return result;
}

NURVO_RESULT KyAvInputStatus::GetDolbyMetadata(std::vector<KyRdd6Data>& metadata)
{
    if (DetachLock() != NURVO_OK)
        return NURVO_E_NOT_ATTACHED;
    const NURVO_RESULT result = m_pImpl->GetDolbyMetadata(metadata);
    DetachUnlock();
    return result;
}
