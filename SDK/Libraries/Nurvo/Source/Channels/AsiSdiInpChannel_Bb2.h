// ASI/SDI input channel of block-based devices: the access probe of a port.
// Only the static probe is here so far; until the channel is built it cannot
// tell whether the receive function is free and says so.
#ifndef NURVO_CHANNELS_ASISDIINPCHANNEL_BB2_H
#define NURVO_CHANNELS_ASISDIINPCHANNEL_BB2_H

#include "Device/IDevice.h"

class AsiSdiInpChannel_Bb2
{
public:
    // 0 when the receive function of the port can be attached now.
    static NURVO_RESULT ProbeAccess(IDevice* /*device*/, int /*port*/)
    {
        return NURVO_E_NOT_SUPPORTED;
    }
};

#endif // NURVO_CHANNELS_ASISDIINPCHANNEL_BB2_H
