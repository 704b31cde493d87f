// ASI/SDI input channel of block-based devices.
//
// Only the access probe of a port is built so far; the channel itself comes
// with the channels.
#ifndef NURVO_CHANNELS_ASISDIINPCHANNEL_BB2_H
#define NURVO_CHANNELS_ASISDIINPCHANNEL_BB2_H

#include "Device/IDevice.h"

class AsiSdiInpChannel_Bb2
{
public:
    // NURVO_OK when the receive function blocks of the zero-based port (the
    // ASI/SDI receiver and its DMA) could be taken exclusively now; else the
    // refusal, NURVO_E_IN_USE when another process holds one of them.
    static NURVO_RESULT ProbeAccess(IDevice* device, int port);
};

#endif // NURVO_CHANNELS_ASISDIINPCHANNEL_BB2_H
