// Proxy of a network-attached device's debug port (TCP 8001): register reads
// and writes, and register command lists (the JTAG road of the device). Its
// calls are bounded by the same time-outs as the other ports.
#ifndef NURVO_NETDEVICE_KYDEBUGRPC_H
#define NURVO_NETDEVICE_KYDEBUGRPC_H

#include "NetDevice/ZepRpc.h"

class KyDebugRpc : public ZepRpc
{
public:
    KyDebugRpc();

    virtual int ReadRegister(uint32_t type, uint32_t offset, uint32_t& result, uint32_t& value);
    virtual int WriteRegister(uint32_t type, uint32_t offset, uint32_t value, uint32_t& result);
    // replyLength: in the reply buffer's capacity, out the reply's size (0
    // unless the device answered 0 or 1 with bytes). A reply longer than the
    // capacity gives 4097 with nothing copied.
    virtual int RegisterCmd(uint32_t type, const uint8_t* command, uint32_t length,
                            uint32_t& result, uint8_t* reply, uint32_t& replyLength);
};

#endif // NURVO_NETDEVICE_KYDEBUGRPC_H
