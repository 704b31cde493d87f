// ASI/SDI input channel of classic devices: the hardware-layer input with
// the fail-safe answer of its attach, the genlock-reference lock as ASI lock
// and the TS rate of 204-byte packets as the rate of their 188-byte packets.
#ifndef NURVO_CHANNELS_ASISDIINPCHANNEL_H
#define NURVO_CHANNELS_ASISDIINPCHANNEL_H

#include "Channels/NonIpInpChannel.h"

class AsiSdiInpChannel : public NonIpInpChannel
{
public:
    explicit AsiSdiInpChannel(int port);
    ~AsiSdiInpChannel() override = default;

    NURVO_RESULT GetViolCount(int& count) override;
    // NURVO_OK_FAILSAFE when a port of the device has fail-safe on.
    NURVO_RESULT InitInpChannel(IDevice* device, bool exclusive) override;
    NURVO_RESULT InvalidateCachedSettings() override;
    NURVO_RESULT GetStatus(int& packetSize, int& numInv, int& clkDet, int& asiLock, int& rateOk,
                           int& asiInv) override;
    NURVO_RESULT GetTsRateBps(int& rate) override;
    NURVO_RESULT SetRxMode(int mode) override;

private:
    KyIoConfig m_GenRefConfig;
};

// NURVO_OK_FAILSAFE when a port of the device with the fail-safe capability
// has fail-safe on; else the result of the last read (NURVO_OK when no port
// has the capability). The first failing read is returned.
NURVO_RESULT ScanDeviceFailsafe(IDevice* device, int numPorts);

#endif // NURVO_CHANNELS_ASISDIINPCHANNEL_H
