// Input channel of a parallel or serial SPI port: the non-IP input with the
// measured receive clock and the port's SPI configuration.
#ifndef NURVO_CHANNELS_SPIINPCHANNEL_H
#define NURVO_CHANNELS_SPIINPCHANNEL_H

#include "Channels/NonIpInpChannel.h"

class SpiInpChannel : public NonIpInpChannel
{
public:
    explicit SpiInpChannel(int port) : NonIpInpChannel(port) {}
    ~SpiInpChannel() override = default;

    NURVO_RESULT GetClkFreq(int& hz) override;
    NURVO_RESULT GetTargetId(int& present, int& targetId) override;
    NURVO_RESULT InitInpChannel(IDevice* device, bool exclusive) override;
    NURVO_RESULT SetIoConfig(int group, int value, int subValue, long long parXtra0,
                             long long parXtra1) override;
    using NonIpInpChannel::SetIoConfig;

private:
    int m_SpiMode = -1;
    int m_SpiStd = -1;
};

#endif // NURVO_CHANNELS_SPIINPCHANNEL_H
