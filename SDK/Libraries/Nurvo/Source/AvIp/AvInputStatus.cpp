// AV input status of one port.
#include "AvIp/AvInputStatus.h"
#include "AvIp/Rdd6Parser.h"
#include "Device/DeviceCodes.h"
#include "Device/IDevice.h"
#include "Hal/OrbHal.h"
#include "Proxies/KyAf.h"
#include "Proxies/KyProxySdiRx.h"

#include <algorithm>

using namespace DeviceCodes;

// Derived destructors run before this one, so the hardware layer clone or the KyAf is gone by the
// time the device clone it came from is released. m_pDevice is still null when Init failed.
AvInputStatus::~AvInputStatus()
{
    if (m_pDevice != nullptr)
        m_pDevice->Release();
}

// Common first step of both derived Init methods, which read m_pDevice and m_Caps straight
// afterwards. The capabilities are stored before the clone is tried, while m_pDevice is set after
// it succeeds, so a failed Init leaves it null.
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
    // The call needs two more output arguments; their values are dropped here.
    int64_t parXtra0 = -1;
    int64_t parXtra1 = -1;
    return m_pDevice->GetIoConfig(m_Port, group, value, subValue, parXtra0, parXtra1);
}

// Rewrites the detected standard in place, working from the code and payload identifier read at
// the start. For example, 1080P50 with VPID 0x40000097 becomes 2160P50 on link 2 with m_LinkStd 0.
// A standard that fits no branch is left as it came.
void AvInputStatus::QuadLinkStandard(KyDetVidStd& detected)
{
    const int code = detected.m_VidStd.m_VidStd;
    const int payload = detected.m_Vpid & 0xFF;
    // The top two bits of the VPID word hold the link, counted from 0: 0x80000097 gives 2, hence
    // link 3.
    const int linkNumber = ((static_cast<unsigned>(detected.m_Vpid) >> 30) & 3) + 1;
    // The callers pass the first 2160-line code plus the offset of the detected code within its
    // 1080-line family. The codes of both families must therefore keep the same order and spacing,
    // or the rate would change with the mapping.
    auto quad = [&](int standard) {
        detected.m_VidStd.m_VidStd = standard;
        detected.m_VidStd.m_Variant = 0;
        detected.m_LinkStd = 0;
        detected.m_LinkNr = linkNumber;
    };
    // The receiver already reports a 2160-line picture here, so the standard stays and the link
    // number is 1; the rate decides between link standards 3 and 2.
    if (code == NURVO_VIDSTD_2160P50 || code == NURVO_VIDSTD_2160P59_94 || code == NURVO_VIDSTD_2160P60)
    {
        detected.m_LinkStd = 3;
        detected.m_LinkNr = 1;
    }
    else if (code >= NURVO_VIDSTD_2160P23_98 && code <= NURVO_VIDSTD_2160P30)
    {
        detected.m_LinkStd = 2;
        detected.m_LinkNr = 1;
    }
    else if (payload == 0x97 && (code == NURVO_VIDSTD_1080P50 || code == NURVO_VIDSTD_1080P59_94 ||
                                 code == NURVO_VIDSTD_1080P60))
        quad(NURVO_VIDSTD_2160P50 + (code - NURVO_VIDSTD_1080P50));
    else if (payload == 0x98 && (code == NURVO_VIDSTD_1080P50B || code == NURVO_VIDSTD_1080P59_94B ||
                                 code == NURVO_VIDSTD_1080P60B))
        quad(NURVO_VIDSTD_2160P50B + (code - NURVO_VIDSTD_1080P50B));
    else if (payload == 0x97 && code >= NURVO_VIDSTD_1080P23_98 && code <= NURVO_VIDSTD_1080P30)
        quad(NURVO_VIDSTD_2160P23_98 + (code - NURVO_VIDSTD_1080P23_98));
}

//-----------------------------------------------------------------------------
// AvInputStatusHal

AvInputStatusHal::~AvInputStatusHal()
{
    delete m_pHal;
}

NURVO_RESULT AvInputStatusHal::Init(IDevice* device)
{
    NURVO_RESULT result = AvInputStatus::Init(device);
    if (NurvoFailed(result))
        return result;
    IKyHal* hal = m_pDevice->GetKyHal();
    if (hal == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    IKyHal* clone = nullptr;
    result = hal->Clone(clone, m_Port, false);
    if (NurvoFailed(result))
    {
        // Clone may have set the pointer before it failed; deleting a null pointer does nothing.
        delete clone;
        return result;
    }
    m_pHal = clone;
    return result;
}

// Needs a matrix, SDI or HDMI port and a hardware layer that is an IOrbHal. With another layer the
// result stays NURVO_E_NOT_SUPPORTED and m_LinkStd becomes -1. The downscale argument has no
// effect here.
NURVO_RESULT AvInputStatusHal::DetectVidStd(KyDetVidStd& detected, bool)
{
    if (!HasCap(CAP_MATRIX2) && !HasCap(CAP_SDIRX) && !HasCap(CAP_HDMI))
        return NURVO_E_NOT_SUPPORTED;
    // Resets every field, so that nothing from an earlier detection survives a failure.
    detected = KyDetVidStd();
    IOrbHal* pcie = dynamic_cast<IOrbHal*>(m_pHal);
    NURVO_RESULT result = NURVO_E_NOT_SUPPORTED;
    if (pcie != nullptr)
    {
        unsigned vpid1 = 0;
        unsigned vpid2 = 0;
        result = pcie->DetectedVidStd(m_Port, detected.m_VidStd, vpid1, vpid2, detected.m_AspectRatio);
        detected.m_Vpid = NurvoFailed(result) ? 0 : static_cast<int>(vpid1);
        detected.m_Vpid2 = NurvoFailed(result) ? 0 : static_cast<int>(vpid2);
        if (NurvoFailed(result))
            return result;
        // Must follow the storing of m_Vpid, from which it takes the payload identifier and the
        // link number.
        QuadLinkStandard(detected);
    }
    else
        detected.m_LinkStd = -1;
    // Copied after the quad-link step, so the full fields hold the 2160-line standard too.
    detected.m_VidStdFull = detected.m_VidStd;
    detected.m_LinkStdFull = detected.m_LinkStd;
    return result;
}

NURVO_RESULT AvInputStatusHal::GetAudChanStatus(std::vector<KyAudChanStatus>& status)
{
    // Cleared before the capability check, so an unsupported port yields an empty list;
    // GetDolbyMetadata clears after its check and leaves the caller's list alone in that case.
    status.clear();
    if (!HasCap(CAP_HDMI) && !HasCap(CAP_SDIRX))
        return NURVO_E_NOT_SUPPORTED;
    IOrbHal* pcie = dynamic_cast<IOrbHal*>(m_pHal);
    return pcie != nullptr ? pcie->GetAudChanStatus(m_Port, status) : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT AvInputStatusHal::GetDolbyMetadata(std::vector<KyRdd6Data>& metadata)
{
    if (!HasCap(CAP_SDIRX))
        return NURVO_E_NOT_SUPPORTED;
    metadata.clear();
    IOrbHal* pcie = dynamic_cast<IOrbHal*>(m_pHal);
    if (pcie == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    std::vector<unsigned char> buffer(4096);
    int length = 0;
    const NURVO_RESULT result = pcie->SdiAvRxGetSmpte2020(m_Port, buffer.data(), static_cast<int>(buffer.size()),
                                                          length);
    if (NurvoFailed(result))
        return result;
    Rdd6Parser parser;
    // The parser gets both the length that was filled and the capacity of the buffer.
    parser.AddSmpte2020Words(buffer.data(), length, static_cast<int>(buffer.size()));
    return parser.Parse(metadata);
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
    // Can be tested only after the base Init, which fills m_Caps.
    if (!HasCap(CAP_MATRIX2))
        return NURVO_E_NOT_SUPPORTED;
    KyAf* af = new KyAf;
    result = af->Init(KY_AF_ASISDIRX, m_pDevice->GetProxyCore(), m_Port);
    if (NurvoFailed(result))
    {
        delete af;
        return result;
    }
    // Stored once its Init has succeeded; until then DetectVidStd answers NURVO_E_NOT_ATTACHED.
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
    // Any code other than NURVO_OK ends the call here, before the receiver pointer is used.
    if (result != NURVO_OK)
        return result;
    return receiver->DetectVidStd(detected, downscale);
}
