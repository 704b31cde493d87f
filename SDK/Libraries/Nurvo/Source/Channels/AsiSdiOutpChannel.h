// ASI/SDI output channel of classic devices: the hardware-layer output with
// transmit modes checked against the port's I/O standard and capabilities,
// the fail-safe operations and the fail-safe answer of its attach.
#ifndef NURVO_CHANNELS_ASISDIOUTPCHANNEL_H
#define NURVO_CHANNELS_ASISDIOUTPCHANNEL_H

#include "Channels/NonIpOutpChannel.h"

class AsiSdiOutpChannel : public NonIpOutpChannel
{
public:
    explicit AsiSdiOutpChannel(int port) : NonIpOutpChannel(port) {}

    // NURVO_OK_FAILSAFE when the port has fail-safe on.
    NURVO_RESULT InitOutpChannel(IDevice* device) override;
    NURVO_RESULT SetTxMode(int txMode, int stuffMode) override;
    NURVO_RESULT GetFailsafeAlive(bool& alive) override;
    NURVO_RESULT GetFailsafeConfig(bool& enable, int& timeOut) override;
    NURVO_RESULT SetFailsafeAlive() override;
    NURVO_RESULT SetFailsafeConfig(bool enable, int timeOut) override;

protected:
    bool HasTxMode() const override { return true; }
};

#endif // NURVO_CHANNELS_ASISDIOUTPCHANNEL_H
