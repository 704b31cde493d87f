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

    // Receive registers and loop-back data; not supported unless the
    // implementation offers them.
    virtual NURVO_RESULT RxRegRead(unsigned int, unsigned int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT RxRegReadMasked(unsigned int, unsigned int, unsigned int, unsigned int&)
    {
        return NURVO_E_NOT_SUPPORTED;
    }
    virtual NURVO_RESULT RxRegWrite(unsigned int, unsigned int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT RxRegWriteMasked(unsigned int, unsigned int, unsigned int, unsigned int)
    {
        return NURVO_E_NOT_SUPPORTED;
    }
    virtual NURVO_RESULT SetLoopBackMode(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT WriteLoopBackData(char*, int) { return NURVO_E_NOT_SUPPORTED; }
};

#endif // NURVO_CHANNELS_INPCHANNEL_H
