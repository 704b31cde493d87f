// Demodulator input channel of block-based devices: port attributes and the
// access probe. Only the static queries are here so far; until the channel is
// built they know no attribute and cannot tell whether the demodulator is
// free.
#ifndef NURVO_DEMODULATION_DEMODINPCHANNEL_BB2_H
#define NURVO_DEMODULATION_DEMODINPCHANNEL_BB2_H

#include "Device/IDevice.h"

class DemodInpChannel_Bb2
{
public:
    static NURVO_RESULT GetAttribute(IDevice* /*device*/, int /*port*/, int /*attribute*/,
                                     int& /*value*/)
    {
        return NURVO_E_NOT_SUPPORTED;
    }
    // 0 when the demodulator of the port can be attached now.
    static NURVO_RESULT ProbeAccess(IDevice* /*device*/, int /*port*/)
    {
        return NURVO_E_NOT_SUPPORTED;
    }
};

#endif // NURVO_DEMODULATION_DEMODINPCHANNEL_BB2_H
