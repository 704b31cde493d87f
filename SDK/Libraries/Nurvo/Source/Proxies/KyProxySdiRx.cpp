// The SDI receiver block and its detection layer.
#include "Proxies/KyProxySdiRx.h"
#include "MatrixMemoryless/KyMxSmpte352.h"
#include "MatrixMemoryless/MxVidStdPropsSdi.h"

namespace {

enum SdiRxCommand : int
{
    CMD_GET_MAX_SDI_RATE = 0,
    CMD_GET_OP_MODE = 1,
    CMD_GET_RX_MODE = 2,
    CMD_GET_SDI_RATE = 3,
    CMD_SET_OP_MODE = 5,
    CMD_SET_RX_MODE = 6,
    CMD_SET_SDI_RATE = 7,
    CMD_GET_SDI_STATUS = 8,
};

bool IsRate(int value)
{
    return value >= KY_SDIRATE_SD && value <= KY_SDIRATE_12G;
}

} // namespace

NURVO_RESULT KyProxySDIRX::GetRate(int command, KySdiRate& rate)
{
    int32_t value = 0;
    NURVO_RESULT result = GetWord(KY_IOCTL_SDIRX, command, value);
    if (result != NURVO_OK)
        return result;
    if (!IsRate(value))
        return NURVO_E_DEV_DRIVER;
    rate = static_cast<KySdiRate>(value);
    return NURVO_OK;
}

NURVO_RESULT KyProxySDIRX::GetMaxSdiRate(KySdiRate& rate)
{
    return GetRate(CMD_GET_MAX_SDI_RATE, rate);
}

NURVO_RESULT KyProxySDIRX::GetSdiRate(KySdiRate& rate)
{
    return GetRate(CMD_GET_SDI_RATE, rate);
}

NURVO_RESULT KyProxySDIRX::GetOperationalMode(KyOperationalMode& mode)
{
    return GetOpMode(KY_IOCTL_SDIRX, CMD_GET_OP_MODE, mode, false);
}

NURVO_RESULT KyProxySDIRX::SetOperationalMode(KyOperationalMode mode)
{
    return SetOpMode(KY_IOCTL_SDIRX, CMD_SET_OP_MODE, mode, false);
}

NURVO_RESULT KyProxySDIRX::GetRxMode(RxMode& mode)
{
    int32_t value = 0;
    NURVO_RESULT result = GetWord(KY_IOCTL_SDIRX, CMD_GET_RX_MODE, value);
    if (result != NURVO_OK)
        return result;
    if (value != RXMODE_0 && value != RXMODE_1)
        return NURVO_E_DEV_DRIVER;
    mode = static_cast<RxMode>(value);
    return NURVO_OK;
}

NURVO_RESULT KyProxySDIRX::SetRxMode(RxMode mode)
{
    if (mode != RXMODE_0 && mode != RXMODE_1)
        return NURVO_E_INVALID_ARG;
    return SetWord(KY_IOCTL_SDIRX, CMD_SET_RX_MODE, mode);
}

NURVO_RESULT KyProxySDIRX::SetSdiRate(KySdiRate rate)
{
    if (!IsRate(rate))
        return NURVO_E_INVALID_ARG;
    return SetWord(KY_IOCTL_SDIRX, CMD_SET_SDI_RATE, rate);
}

NURVO_RESULT KyProxySDIRX::GetSdiStatus(SdiStatus& status)
{
    KyProxyBuffer reply(48);
    NURVO_RESULT result = Query(KY_IOCTL_SDIRX, CMD_GET_SDI_STATUS, nullptr, 0, reply);
    if (result != NURVO_OK)
        return result;
    status.m_ClockDetect = reply.Get<int32_t>(0) != 0;
    status.m_Flag1 = reply.Get<int32_t>(4) != 0;
    status.m_Flag2 = reply.Get<int32_t>(8) != 0;
    status.m_Flag3 = reply.Get<int32_t>(12) != 0;
    status.m_HancSymbols = reply.Get<int32_t>(16);
    status.m_ActiveSymbols = reply.Get<int32_t>(20);
    status.m_Field1Lines = reply.Get<int32_t>(24);
    status.m_Field2Lines = reply.Get<int32_t>(28);
    status.m_LevelB = reply.Get<int32_t>(32) != 0;
    status.m_Vpid = reply.Get<int32_t>(36);
    const int32_t periodNs = reply.Get<int32_t>(40);
    status.m_FrameRate = periodNs > 0 ? 1e9 / periodNs : 0.0;
    const int32_t rate = reply.Get<int32_t>(44);
    status.m_SdiRate = IsRate(rate) ? static_cast<KySdiRate>(rate) : KY_SDIRATE_UNKNOWN;
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// KyPalSDIRX

NURVO_RESULT KyPalSDIRX::DetectVidStd(KyDetVidStd& detected, bool singleLink)
{
    SdiStatus status;
    NURVO_RESULT result = GetSdiStatus(status);
    if (result != NURVO_OK)
        return result;
    detected.m_VidStd = KyVideoStandard{-1, 0};
    detected.m_LinkStd = -1;
    detected.m_LinkNr = -1;
    detected.m_Vpid = 0;
    detected.m_Vpid2 = 0;
    detected.m_AspectRatio = KY_AR_UNKNOWN;
    if (!status.m_Flag1 || !status.m_Flag3)
        return NURVO_OK;
    const MxVidStdPropsSdi props = MxVidStdPropsSdi::Deduce(
        status.m_Field1Lines, status.m_Field2Lines, status.m_HancSymbols, status.m_ActiveSymbols,
        status.m_FrameRate, status.m_LevelB, status.m_Vpid, 0, status.m_SdiRate);
    if (!props.IsValid())
        return NURVO_OK;
    detected.m_VidStd = props.m_VidStd;
    detected.m_VidStdFull = props.m_VidStd;
    detected.m_LinkStd = props.m_LinkStd;
    detected.m_LinkStdFull = props.m_LinkStd;
    detected.m_Vpid = status.m_Vpid;
    if (status.m_Vpid != 0)
    {
        const KyMxSmpte352 id(status.m_Vpid);
        detected.m_LinkNr = id.GetLinkNumber() + 1;
        detected.m_AspectRatio = static_cast<KyAspectRatio>(id.GetAspectRatio());
    }
    if (singleLink && props.Is4k() && props.NumPhysicalLinks() == 1)
    {
        detected.m_VidStd = props.m_FrameProps.m_VidStd;
        detected.m_LinkStd = -1;
    }
    return NURVO_OK;
}
