// The channel factories.
#include "Channels/ChannelFactory.h"

#include "Channels/AsiSdiInpChannel.h"
#include "Channels/AsiSdiInpChannel_Bb2.h"
#include "Channels/AsiSdiOutpChannel.h"
#include "Channels/AsiSdiOutpChannel_Bb2.h"
#include "Channels/FrmBufInpChannel.h"
#include "Channels/FrmBufOutpChannel.h"
#include "Channels/IpInpChannel.h"
#include "Channels/IpInpChannel_Bb2.h"
#include "Channels/IpOutpChannel.h"
#include "Channels/IpOutpChannel_Bb2.h"
#include "Channels/KyStProbeChannel_Bb2.h"
#include "Channels/NicInpChannel.h"
#include "Channels/NicOutpChannel.h"
#include "Channels/MemlessTsInpChannel.h"
#include "Demodulation/DemodInpChannel.h"
#include "Channels/PhaseNoiseChannel.h"
#include "Channels/SpiInpChannel.h"
#include "Channels/SpiOutpChannel.h"
#include "Demodulation/DemodInpChannel_Bb2.h"
#include "Device/DeviceCodes.h"
#include "Modulation/ModOutpChannel.h"

using namespace DeviceCodes;

// Fills the outputs in stages: internal is set before the firmware and port checks, so it can be
// non-null although the call fails. index and caps are written only on the way to NURVO_OK.
NURVO_RESULT CheckChannelAttach(bool attached, KyDevice* device, int port, IDevice*& internal,
                                int& index, KyCaps& caps)
{
    if (attached)
        return NURVO_E_ATTACHED;
    // The order matters: the null test guards IsAttached, and both come before m_pDevice is used.
    if (device == nullptr || !device->IsAttached() || device->m_pDevice == nullptr)
        return NURVO_E_DEVICE;
    internal = device->m_pDevice;
    const NURVO_RESULT result = internal->CheckFirmwareStatus();
    // Results from 4096 up end the attach. A lower non-zero code passes here and is not reported,
    // as the function then returns NURVO_OK.
    if (result >= 4096)
        return result;
    // With four ports, 1 to 4 pass and become index 0 to 3; 0 and 5 are refused.
    if (port < 1 || port > internal->NumPorts())
        return NURVO_E_NO_SUCH_PORT;
    index = port - 1;
    caps = internal->PortCaps(index);
    return NURVO_OK;
}

// The caller supplies the code for a wrong direction, so input and output attaches can each report
// their own error.
NURVO_RESULT ProbeChannelPort(IDevice* device, int index, const KyCaps& caps, int direction,
                              NURVO_RESULT wrongDirection)
{
    // A one-way port has no direction to compare and goes straight to the access probe.
    if (HasCap(caps, CAP_INPUT) && HasCap(caps, CAP_OUTPUT))
    {
        int value = -1;
        const NURVO_RESULT result = device->GetIoConfig(index, GROUP_IODIR, value);
        if (result >= 4096)
            return result;
        if (value != direction)
            return wrongDirection;
    }
    return device->ProbeChannelAccess(index);
}

// The first matching test wins, so the order of the tests is part of the result. A classic port
// with both CAP_ASI and CAP_IP becomes AsiSdi, and its IP capability is never looked at.
InpChannelKind SelectInpChannel(const KyCaps& caps, bool blockBased, int category)
{
    // The matrix test comes first, so a matrix port that also has CAP_ASI gets the frame-buffer
    // channel in either generation.
    if (HasCap(caps, CAP_MATRIX))
        return InpChannelKind::FrmBuf;
    if (HasCap(caps, CAP_ASI))
        return blockBased ? InpChannelKind::AsiSdi_Bb2 : InpChannelKind::AsiSdi;
    // The stream probe exists on block-based devices only; a classic port
    // with the capability falls through.
    if (HasCap(caps, CAP_VALMORST) && blockBased)
        return InpChannelKind::StProbe_Bb2;
    if (HasCap(caps, CAP_SPI))
        return InpChannelKind::Spi;
    if (HasCap(caps, CAP_IP))
    {
        // The category is tested before the generation: a network card gets Nic even when
        // blockBased is true.
        if (category == KY_CATEGORY_NIC)
            return InpChannelKind::Nic;
        return blockBased ? InpChannelKind::Ip_Bb2 : InpChannelKind::Ip;
    }
    if (HasCap(caps, CAP_DEMOD))
        return blockBased ? InpChannelKind::Demod_Bb2 : InpChannelKind::Demod;
    // Reached only without CAP_DEMOD. There is no block-based variant here, so such a port gets
    // the Demod kind in both generations.
    if (HasCap(caps, CAP_IFADC))
        return InpChannelKind::Demod;
    if (HasCap(caps, CAP_AVENC))
        return InpChannelKind::MemlessTs;
    return InpChannelKind::None;
}

// First match wins, as in SelectInpChannel. FrmBuf, Spi, Nic, Mod and PhaseNoise ignore
// blockBased; only the ASI and IP rows split by generation.
OutpChannelKind SelectOutpChannel(const KyCaps& caps, bool blockBased, int category)
{
    if (HasCap(caps, CAP_MATRIX))
        return OutpChannelKind::FrmBuf;
    if (HasCap(caps, CAP_ASI))
        return blockBased ? OutpChannelKind::AsiSdi_Bb2 : OutpChannelKind::AsiSdi;
    if (HasCap(caps, CAP_SPI))
        return OutpChannelKind::Spi;
    if (HasCap(caps, CAP_IP))
    {
        if (category == KY_CATEGORY_NIC)
            return OutpChannelKind::Nic;
        return blockBased ? OutpChannelKind::Ip_Bb2 : OutpChannelKind::Ip;
    }
    if (HasCap(caps, CAP_MOD))
        return OutpChannelKind::Mod;
    if (HasCap(caps, CAP_PHASENOISE))
        return OutpChannelKind::PhaseNoise;
    return OutpChannelKind::None;
}

// The kinds whose channels are not built yet give none, so that such an
// attach fails with NURVO_E_NOT_SUPPORTED.
InpChannel* MakeInpChannel(InpChannelKind kind, IDevice* device, int port, const bool* detaching)
{
    // The object comes back constructed but not initialised; the caller initialises it and passes
    // the result to BindChannel, which deletes the object on failure. Only AsiSdi_Bb2 and
    // MemlessTs receive the detaching flag, so for the other kinds it may stay at its null
    // default.
    switch (kind)
    {
    case InpChannelKind::AsiSdi: return new AsiSdiInpChannel(port);
    case InpChannelKind::FrmBuf: return new FrmBufInpChannel(port);
    case InpChannelKind::AsiSdi_Bb2: return new AsiSdiInpChannel_Bb2(port, detaching);
    case InpChannelKind::Ip: return new IpInpChannel(port);
    case InpChannelKind::Ip_Bb2: return new IpInpChannel_Bb2(port);
    case InpChannelKind::StProbe_Bb2: return new KyStProbeChannel_Bb2(port);
    case InpChannelKind::Spi: return new SpiInpChannel(port);
    case InpChannelKind::Nic: return new NicInpChannel(port);
    case InpChannelKind::MemlessTs: return new MemlessTsInpChannel(port, detaching);
    case InpChannelKind::Demod: return new DemodInpChannel(port);
    // The one case that needs the device: the object comes from the class's own Make instead of a
    // plain new.
    case InpChannelKind::Demod_Bb2: return DemodInpChannel_Bb2::Make(device, port);
    // None lands here too, so a caller has to test for null before it initialises the channel.
    default: return nullptr;
    }
}

// The device is unnamed because no case uses it. The detaching flag goes to the two IP kinds, and
// as a pointer to non-const, unlike on the input side.
OutpChannel* MakeOutpChannel(OutpChannelKind kind, IDevice*, int port, bool* detaching)
{
    switch (kind)
    {
    case OutpChannelKind::AsiSdi: return new AsiSdiOutpChannel(port);
    case OutpChannelKind::FrmBuf: return new FrmBufOutpChannel(port);
    case OutpChannelKind::Ip: return new IpOutpChannel(port, detaching);
    case OutpChannelKind::Ip_Bb2: return new IpOutpChannel_Bb2(port, detaching);
    case OutpChannelKind::AsiSdi_Bb2: return new AsiSdiOutpChannel_Bb2(port);
    case OutpChannelKind::Spi: return new SpiOutpChannel(port);
    case OutpChannelKind::Mod: return new ModOutpChannel(port);
    case OutpChannelKind::Nic: return new NicOutpChannel(port);
    case OutpChannelKind::PhaseNoise: return new PhaseNoiseChannel(port);
    default: return nullptr;
    }
}
