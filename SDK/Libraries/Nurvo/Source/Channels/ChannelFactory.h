// The channel factories: which implementation a port gets when a public
// channel attaches to it, chosen by the port's capabilities, the device's
// generation (block-based or classic) and its category.
#ifndef NURVO_CHANNELS_CHANNELFACTORY_H
#define NURVO_CHANNELS_CHANNELFACTORY_H

#include "Channels/InpChannel.h"
#include "Channels/OutpChannel.h"
#include "Util/Utility.h"

enum class InpChannelKind
{
    None,               // no implementation fits: NURVO_E_NOT_SUPPORTED
    FrmBuf,             // FrmBufInpChannel
    AsiSdi,             // AsiSdiInpChannel
    AsiSdi_Bb2,         // AsiSdiInpChannel_Bb2
    StProbe_Bb2,        // KyStProbeChannel_Bb2
    Spi,                // SpiInpChannel
    Nic,                // NicInpChannel
    Ip,                 // IpInpChannel
    Ip_Bb2,             // IpInpChannel_Bb2
    Demod,              // DemodInpChannel
    Demod_Bb2,          // DemodInpChannel_Bb2::Make
    MemlessTs,          // MemlessTsInpChannel
};

enum class OutpChannelKind
{
    None,
    FrmBuf,             // FrmBufOutpChannel
    AsiSdi,             // AsiSdiOutpChannel
    AsiSdi_Bb2,         // AsiSdiOutpChannel_Bb2
    Spi,                // SpiOutpChannel
    Nic,                // NicOutpChannel
    Ip_Bb2,             // IpOutpChannel_Bb2
    Ip,                 // IpOutpChannel
    Mod,                // ModOutpChannel
    PhaseNoise,         // PhaseNoiseChannel
};

// The first row of the factory table that the port matches; the category
// tells host network cards (4) from the rest.
InpChannelKind SelectInpChannel(const KyCaps& caps, bool blockBased, int category);
OutpChannelKind SelectOutpChannel(const KyCaps& caps, bool blockBased, int category);

// Whether the set holds the capability.
inline bool HasCap(const KyCaps& caps, int cap)
{
    return (caps & KyCaps(cap)) != 0;
}

// The checks that both public channels make before they attach to a 1-based
// port: not attached yet, the device attached, its firmware usable, the port
// there. Gives the internal device, the zero-based port and its
// capabilities.
NURVO_RESULT CheckChannelAttach(bool attached, KyDevice* device, int port, IDevice*& internal,
                                int& index, KyCaps& caps);

// The probe-only end of an attach: a port that can go both ways must be
// configured in the direction (INPUT or OUTPUT value of IODIR), else
// wrongDirection; then the device's channel-access probe of the port.
NURVO_RESULT ProbeChannelPort(IDevice* device, int index, const KyCaps& caps, int direction,
                              NURVO_RESULT wrongDirection);

// Enters a call of a public channel: the detach lock, then the
// implementation's operational check (the lock is left again on its error).
// The implementation pointer is read only under the lock, as a detach on
// another thread clears it.
template <class Channel>
NURVO_RESULT EnterChannelCall(int64_t* detachLockCount, Channel* const& channel);

// The end of an attach that built an implementation: a failed
// initialisation deletes it; otherwise the port's descriptor is copied, the
// detaching flag cleared and calls may enter. Returns init.
template <class Channel>
NURVO_RESULT BindChannel(Channel*& channel, NURVO_RESULT init, KyDevice* device, int index,
                         KyHwFuncDesc& desc, bool& detaching, int64_t* detachLockCount);

// A new implementation of that kind for the zero-based port, or null when
// none is built for it.
InpChannel* MakeInpChannel(InpChannelKind kind, IDevice* device, int port,
                           const bool* detaching = nullptr);
OutpChannel* MakeOutpChannel(OutpChannelKind kind, IDevice* device, int port,
                             bool* detaching);

template <class Channel>
NURVO_RESULT EnterChannelCall(int64_t* detachLockCount, Channel* const& channel)
{
    const NURVO_RESULT result = Utility::DetachLock(detachLockCount);
    if (result != NURVO_OK)
        return result;
    const NURVO_RESULT operational = channel->IsChannelOperational();
    if (operational >= 4096)
    {
        Utility::DetachUnlock(detachLockCount);
        return operational;
    }
    return NURVO_OK;
}

template <class Channel>
NURVO_RESULT BindChannel(Channel*& channel, NURVO_RESULT init, KyDevice* device, int index,
                         KyHwFuncDesc& desc, bool& detaching, int64_t* detachLockCount)
{
    if (init >= 4096)
    {
        delete channel;
        channel = nullptr;
        return init;
    }
    if (device->m_pHwFuncDesc != nullptr)
        desc = device->m_pHwFuncDesc[index];
    Utility::SetDetaching(&detaching, false);
    Utility::EnableDetachLockCount(detachLockCount);
    return init;
}

#endif // NURVO_CHANNELS_CHANNELFACTORY_H
