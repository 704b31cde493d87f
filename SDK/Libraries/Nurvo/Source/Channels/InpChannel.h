// Internal base of every input-channel implementation.
//
// Only what the public input channel relies on is declared so far; the
// channel implementations and the rest of the base come with the channels.
#ifndef NURVO_CHANNELS_INPCHANNEL_H
#define NURVO_CHANNELS_INPCHANNEL_H

#include "Device/IDevice.h"

class InpChannel
{
public:
    virtual ~InpChannel() = default;

    // Binds the implementation to the device; exclusive asks for exclusive
    // access to the port.
    virtual NURVO_RESULT InitInpChannel(IDevice* device, bool exclusive) = 0;
    virtual bool Exclusive() = 0;
    // An error once a power or removal event of the device was seen.
    virtual NURVO_RESULT IsChannelOperational() = 0;
    virtual NURVO_RESULT LedControl(int state) = 0;
    virtual NURVO_RESULT Reset(int mode) = 0;
    // 0 idle, 1 receive.
    virtual NURVO_RESULT SetRxControl(int control) = 0;
};

#endif // NURVO_CHANNELS_INPCHANNEL_H
