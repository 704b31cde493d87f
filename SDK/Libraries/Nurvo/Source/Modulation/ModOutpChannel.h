// Modulator output channel: its port attributes and access probe. Only the
// static queries are here so far; until the channel is built they know no
// attribute and cannot tell whether the modulator is free.
#ifndef NURVO_MODULATION_MODOUTPCHANNEL_H
#define NURVO_MODULATION_MODOUTPCHANNEL_H

#include "Device/IDevice.h"

class ModOutpChannel
{
public:
    // hal is null for block-based devices.
    static NURVO_RESULT GetAttribute(IKyHal* /*hal*/, int /*port*/, int /*attribute*/,
                                     int& /*value*/, const KyCaps& /*caps*/)
    {
        return NURVO_E_NOT_SUPPORTED;
    }
    static NURVO_RESULT GetAttribute(IKyHal* /*hal*/, int /*port*/, int /*attribute*/,
                                     KyModPars& /*modPars*/, int& /*value*/,
                                     const KyCaps& /*caps*/)
    {
        return NURVO_E_NOT_SUPPORTED;
    }
    // 0 when the modulator output of the port can be attached now.
    static NURVO_RESULT ProbeAccess(IDevice* /*device*/, int /*port*/)
    {
        return NURVO_E_NOT_SUPPORTED;
    }
};

#endif // NURVO_MODULATION_MODOUTPCHANNEL_H
