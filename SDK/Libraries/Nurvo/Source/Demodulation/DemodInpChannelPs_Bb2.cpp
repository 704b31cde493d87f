/*
 * Acquires and controls the two API functions behind a packet-stream port: one for the demodulator
 * interface block, one for the DMA channel and its burst FIFO. The inherited FIFO channel does the
 * data handling and reaches the interface block through the front methods, which configure it and
 * switch it between idle and run. Both functions are needed before the resources can be built, and
 * the data path must stop before either is released.
 */
#include "Demodulation/DemodInpChannelPs_Bb2.h"

#include "Proxies/KyAf.h"
#include "Proxies/KyPalCDMAC.h"
#include "Proxies/KyPalFifo.h"
#include "Proxies/KyProxyBusBlocks.h"

DemodInpChannelPs_Bb2::DemodInpChannelPs_Bb2(int port) : DemodInpChannelFifo_Bb2(port) {}

DemodInpChannelPs_Bb2::~DemodInpChannelPs_Bb2()
{
    Cleanup();
}

NURVO_RESULT DemodInpChannelPs_Bb2::InitInpChannel_Specific(IDevice* device, bool exclusive)
{
    // The interface function, then the DMA function (with the ring).
    return InitWithFunction(device, exclusive, m_pDataLock != nullptr, m_pItfAf, KY_AF_DEMODCHANNEL, m_ItfExclusive,
                            [this] {
                                NURVO_RESULT result = AcquireFunction(m_pDmaAf, KY_AF_DMA, m_DmaExclusive);
                                // Both functions must be held by now, since GetProxies reads from
                                // each of them.
                                if (result < 4096)
                                    result = GetProxies();
                                return result >= 4096 ? result : InitResources(m_HostOutput);
                            });
}

NURVO_RESULT DemodInpChannelPs_Bb2::GetProxies()
{
    NURVO_RESULT result = m_pItfAf->GetProxy(m_pItf);
    if (result < 4096)
        result = m_pDmaAf->GetPal(m_pDma);
    if (result < 4096)
        result = m_pDmaAf->GetPal(m_pBurstFifo);
    return result;
}

NURVO_RESULT DemodInpChannelPs_Bb2::ConfigureInterface()
{
    KyProxySI2166ITF::Configuration configuration;
    configuration.m_Selector = 0;
    configuration.m_Value = 2;
    // The block is idled before its configuration is written and stays idle afterwards. Both front
    // set-up methods end here, so packets flow only after RunFront(true).
    const NURVO_RESULT result = m_pItf->SetOperationalMode(KY_OPMODE_IDLE);
    return result >= 4096 ? result : m_pItf->SetConfiguration(configuration);
}

NURVO_RESULT DemodInpChannelPs_Bb2::Cleanup_Specific()
{
    NURVO_RESULT result = StopDataPath();
    // The interface function first, then the DMA function (with the ring).
    result = ReleaseFunction(m_pItfAf, m_ItfExclusive, result);
    // The result is threaded through both releases, so an earlier failure does not keep the DMA
    // function held.
    result = ReleaseFunction(m_pDmaAf, m_DmaExclusive, result);
    // HasFront tests this pointer, so clearing it reports the front as gone.
    m_pItf = nullptr;
    return result;
}

NURVO_RESULT DemodInpChannelPs_Bb2::RunFront(bool run)
{
    return m_pItf->SetOperationalMode(run ? KY_OPMODE_RUN : KY_OPMODE_IDLE);
}

NURVO_RESULT DemodInpChannelPs_Bb2::GetStreamSelection(KyDvbS2StreamSelPars& pars)
{
    return ServiceStreamSelGet(pars);
}

NURVO_RESULT DemodInpChannelPs_Bb2::SetStreamSelection(KyDvbS2StreamSelPars& pars)
{
    if (!IsInitialized())
        return NURVO_E_NOT_INITIALIZED;
    if (!((pars.m_Isi >= 0 && pars.m_Isi <= 255) || pars.m_Isi == -2))
        return NURVO_E_PLP_ID;
    return ServiceStreamSelSet(pars);
}
