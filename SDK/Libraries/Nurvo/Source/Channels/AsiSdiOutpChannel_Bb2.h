// ASI/SDI output channel of block-based devices: the access probe of a port.
// Only the static probe is here so far; until the channel is built it cannot
// tell whether the transmit function is free and says so.
#ifndef NURVO_CHANNELS_ASISDIOUTPCHANNEL_BB2_H
#define NURVO_CHANNELS_ASISDIOUTPCHANNEL_BB2_H

#include "Device/IDevice.h"

class AsiSdiOutpChannel_Bb2
{
public:
    // 0 when the transmit function of the port can be attached now.
    static NURVO_RESULT ProbeAccess(IDevice* /*device*/, int /*port*/)
    {
        return NURVO_E_NOT_SUPPORTED;
    }
};

#endif // NURVO_CHANNELS_ASISDIOUTPCHANNEL_BB2_H
