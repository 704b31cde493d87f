/*
 * Adds the serial input block of a port's CID function to the I/Q demodulator channel.
 * Initialisation takes the I/Q part first, then the CID function and its proxy; receive control
 * switches both, and clean-up gives both back. Receive control needs the proxy, so it is refused
 * before initialisation and after clean-up.
 */
#include "Demodulation/DemodInpChannelCid_Bb2.h"

#include "Proxies/KyAf.h"
#include "Proxies/KyProxyTsBlocks.h"

DemodInpChannelCid_Bb2::DemodInpChannelCid_Bb2(int port) : DemodInpChannelIq_Bb2(port) {}

DemodInpChannelCid_Bb2::~DemodInpChannelCid_Bb2()
{
    // The I/Q part's destructor no longer reaches this variant's clean-up.
    Cleanup();
}

NURVO_RESULT DemodInpChannelCid_Bb2::InitInpChannel_Specific(IDevice* device, bool exclusive)
{
    NURVO_RESULT result = DemodInpChannelIq_Bb2::InitInpChannel_Specific(device, exclusive);
    if (result >= 4096)
        return result;
    result = AcquireFunction(m_pCidAf, KY_AF_CIDCHANNEL, m_CidExclusive);
    if (result >= 4096)
        return result;
    return m_pCidAf->GetProxy(m_pSerIn);
}

NURVO_RESULT DemodInpChannelCid_Bb2::Cleanup_Specific()
{
    NURVO_RESULT result = DemodInpChannelIq_Bb2::Cleanup_Specific();
    // Taken at initialisation whether the channel is exclusive or not.
    result = ReleaseFunction(m_pCidAf, m_CidExclusive, result);
    m_pSerIn = nullptr;
    return result;
}

NURVO_RESULT DemodInpChannelCid_Bb2::SetRxControl_Specific(int control)
{
    if (m_pSerIn == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    if (control == 1)
    {
        NURVO_RESULT result = DemodInpChannelIq_Bb2::SetRxControl_Specific(1);
        if (result >= 4096)
            return result;
        result = m_pSerIn->SetOperationalMode(KY_OPMODE_RUN);
        // Undoes the I/Q start through the stop path below; the caller still gets the start error.
        if (result >= 4096)
            SetRxControl_Specific(0);
        return result;
    }
    const NURVO_RESULT result = DemodInpChannelIq_Bb2::SetRxControl_Specific(control);
    // The serial input is idled even when the I/Q part failed, whose error takes precedence.
    const NURVO_RESULT stopped = m_pSerIn->SetOperationalMode(KY_OPMODE_IDLE);
    return result >= 4096 ? result : stopped;
}
