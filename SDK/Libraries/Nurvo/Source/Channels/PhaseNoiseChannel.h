// Phase-noise channel: its port attributes. Only the static attribute query
// is here so far; until the channel is built it knows no attribute.
#ifndef NURVO_CHANNELS_PHASENOISECHANNEL_H
#define NURVO_CHANNELS_PHASENOISECHANNEL_H

#include "Hal/IKyHal.h"

class PhaseNoiseChannel
{
public:
    static NURVO_RESULT GetAttribute(IKyHal* /*hal*/, int /*port*/, int /*attribute*/,
                                     int& /*value*/)
    {
        return NURVO_E_NOT_SUPPORTED;
    }
};

#endif // NURVO_CHANNELS_PHASENOISECHANNEL_H
