#include "Channels/SlavePortConfig.h"

#include "Channels/ChannelCodes.h"

namespace SlavePortConfig {

NURVO_RESULT Apply(IDevice* device, const std::vector<int>& ports, const KyIoConfig& config, const Adapt& adapt)
{
    if (ports.empty())
        return NURVO_OK;
    std::vector<KyIoConfig> records;
    records.reserve(ports.size());
    for (int port : ports)
    {
        KyIoConfig record = config;
        record.m_Port = port;
        adapt(config, device->PortCaps(port - 1), record);
        records.push_back(record);
    }
    return device->SetIoConfig(records.data(), static_cast<int>(records.size()));
}

NURVO_RESULT ReadIoDir(IDevice* device, int port, KyIoConfig& config)
{
    config = KyIoConfig{port, ChannelCodes::GROUP_IODIR, -1, -1, {-1, -1}};
    int64_t par0 = -1;
    int64_t par1 = -1;
    const NURVO_RESULT result =
        device->GetIoConfig(port - 1, ChannelCodes::GROUP_IODIR, config.m_Value, config.m_SubValue, par0, par1);
    config.m_ParXtra[0] = par0;
    config.m_ParXtra[1] = par1;
    return result;
}

NURVO_RESULT ApplyAndReadBack(IDevice* device, const std::vector<int>& ports, const KyIoConfig& config,
                              const Adapt& adapt, const std::function<void(const KyIoConfig& read)>& keep)
{
    NURVO_RESULT result = Apply(device, ports, config, adapt);
    if (result >= 4096 || config.m_Group != ChannelCodes::GROUP_IODIR)
        return result;
    for (int port : ports)
    {
        KyIoConfig read;
        result = ReadIoDir(device, port, read);
        if (result >= 4096)
            return result;
        keep(read);
    }
    return NURVO_OK;
}

} // namespace SlavePortConfig
