// Demodulator input channel of classic devices: the port attributes of
// demodulator and IF-ADC ports. Only the static attribute query is here so
// far; until the channel is built it knows no attribute.
#ifndef NURVO_DEMODULATION_DEMODINPCHANNEL_H
#define NURVO_DEMODULATION_DEMODINPCHANNEL_H

#include "Hal/IKyHal.h"

class DemodInpChannel
{
public:
    static NURVO_RESULT GetAttribute(IKyHal* /*hal*/, int /*port*/, int /*attribute*/,
                                     int& /*value*/)
    {
        return NURVO_E_NOT_SUPPORTED;
    }
};

#endif // NURVO_DEMODULATION_DEMODINPCHANNEL_H
