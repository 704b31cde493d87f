// Internal base of every output-channel implementation.
//
// Only what the public output channel relies on is declared so far; the
// channel implementations and the rest of the base come with the channels.
#ifndef NURVO_CHANNELS_OUTPCHANNEL_H
#define NURVO_CHANNELS_OUTPCHANNEL_H

#include "Device/IDevice.h"

class OutpChannel
{
public:
    virtual ~OutpChannel() = default;

    virtual NURVO_RESULT InitOutpChannel(IDevice* device) = 0;
    // The port's capabilities.
    virtual KyCaps Capabilities() = 0;
    // An error once a power or removal event of the device was seen.
    virtual NURVO_RESULT IsChannelOperational() = 0;
    virtual NURVO_RESULT LedControl(int state) = 0;
    virtual NURVO_RESULT Reset(int mode) = 0;
    // 1 idle, 2 hold, 3 send.
    virtual NURVO_RESULT SetTxControl(int control) = 0;
    // Waits until the buffered data is sent.
    virtual NURVO_RESULT WaitUntilSend() = 0;
};

#endif // NURVO_CHANNELS_OUTPCHANNEL_H
