#include "Channels/SpiInpChannel.h"

namespace {

constexpr int GroupSpiMode = 6;
constexpr int GroupSpiStd = 7;

} // namespace

NURVO_RESULT SpiInpChannel::InitInpChannel(IDevice* device, bool exclusive)
{
    NURVO_RESULT result = NonIpInpChannel::InitInpChannel(device, exclusive);
    if (result >= 4096 || (result = device->GetIoConfig(m_Port, GroupSpiMode, m_SpiMode)) >= 4096 ||
        (result = device->GetIoConfig(m_Port, GroupSpiStd, m_SpiStd)) >= 4096)
        return result;
    return NURVO_OK;
}

NURVO_RESULT SpiInpChannel::SetIoConfig(int group, int value, int subValue, long long parXtra0,
                                        long long parXtra1)
{
    const NURVO_RESULT result = NonIpInpChannel::SetIoConfig(group, value, subValue, parXtra0, parXtra1);
    if (result >= 4096)
        return result;
    if (group == GroupSpiMode)
        m_SpiMode = value;
    else if (group == GroupSpiStd)
        m_SpiStd = value;
    return NURVO_OK;
}

NURVO_RESULT SpiInpChannel::GetClkFreq(int& hz)
{
    return m_pHal->RxClkFrequencyGet(hz);
}

NURVO_RESULT SpiInpChannel::GetTargetId(int& present, int& targetId)
{
    return m_pHal->TargetIdGet(present, targetId);
}
