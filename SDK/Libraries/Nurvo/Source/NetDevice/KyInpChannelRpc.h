// Proxy of a network-attached device's input-channel port (TCP 8000): the
// channel attach (also as a probe) and detach.
#ifndef NURVO_NETDEVICE_KYINPCHANNELRPC_H
#define NURVO_NETDEVICE_KYINPCHANNELRPC_H

#include "NetDevice/ZepRpc.h"

class KyInpChannelRpc : public ZepRpc
{
public:
    KyInpChannelRpc();

    // portNumber counted from 1; probeOnly asks the device to check the port
    // without keeping it attached.
    virtual int Attach(int portNumber, bool probeOnly, uint32_t& result, uint32_t& channelId);
    virtual int Detach(uint32_t channelId, uint32_t& result);
};

#endif // NURVO_NETDEVICE_KYINPCHANNELRPC_H
