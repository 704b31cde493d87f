// The internal input channel: the public input channel and the receive
// register and loop-back operations of its implementation. The forwards
// call the implementation directly, without the detach lock: callers do not
// detach while they use them. NURVO_E_NOT_ATTACHED while detached,
// NURVO_E_NOT_SUPPORTED from an implementation without the operation.
#ifndef NURVO_PROGRAMMING_KYINPCHANNELINT_H
#define NURVO_PROGRAMMING_KYINPCHANNELINT_H

#include "Nurvo.h"

class KyInpChannelInt : public KyInpChannel
{
public:
    NURVO_RESULT RxRegRead(unsigned int address, unsigned int& value);
    NURVO_RESULT RxRegReadMasked(unsigned int address, unsigned int mask, unsigned int shift, unsigned int& value);
    NURVO_RESULT RxRegWrite(unsigned int address, unsigned int value);
    NURVO_RESULT RxRegWriteMasked(unsigned int address, unsigned int mask, unsigned int shift, unsigned int value);
    NURVO_RESULT SetLoopBackMode(int mode);
    NURVO_RESULT WriteLoopBackData(char* data, int length);
};

#endif // NURVO_PROGRAMMING_KYINPCHANNELINT_H
