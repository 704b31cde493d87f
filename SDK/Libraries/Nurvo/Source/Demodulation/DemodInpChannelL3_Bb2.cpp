/*
 * Hands the data calls to an L3InpChannel_Bb2 that works on the DMA channel and burst FIFO of one
 * API function. Set-up fetches both layers, prepares the DMA and creates that channel last, and
 * cleanup stops and destroys it before the function is released. A null m_pL3 therefore means that
 * there is no data path, and the forwarding methods and the stream-selection gate test for it
 * before each use.
 */
#include "Demodulation/DemodInpChannelL3_Bb2.h"

#include "Channels/L3InpChannel_Bb2.h"
#include "Proxies/KyAf.h"

DemodInpChannelL3_Bb2::DemodInpChannelL3_Bb2(int port) : DemodInpChannel_Bb2(port) {}

DemodInpChannelL3_Bb2::~DemodInpChannelL3_Bb2()
{
    // The call stands in this destructor because a virtual call made from the base destructor
    // would no longer reach this class's overrides.
    Cleanup();
}

NURVO_RESULT DemodInpChannelL3_Bb2::InitInpChannel_Specific(IDevice* device, bool exclusive)
{
    // The L3 channel needs no lock of this variant.
    return InitWithFunction(device, exclusive, true, m_pAf, KY_AF_DMA, m_AfExclusive, [this] {
        NURVO_RESULT result = m_pAf->GetPal(m_pDma);
        // Results from 4096 up are failures here. The burst FIFO is fetched only after the DMA
        // layer succeeded, and the test below catches a failure of either before InitResources
        // uses the two pointers.
        if (result < 4096)
            result = m_pAf->GetPal(m_pBurstFifo);
        return result >= 4096 ? result : InitResources(true);
    });
}

NURVO_RESULT DemodInpChannelL3_Bb2::InitResources(bool enable)
{
    const NURVO_RESULT result = InitDma(m_pDma, m_pBurstFifo, DMA_SIZE);
    if (result >= 4096)
        return result;
    // Created only once the DMA is set up, so a failed InitDma leaves m_pL3 as it was.
    m_pL3.reset(new L3InpChannel_Bb2(m_pDma, m_pBurstFifo, m_pDevice, m_Port, m_Caps, enable));
    return NURVO_OK;
}

NURVO_RESULT DemodInpChannelL3_Bb2::Cleanup_Specific()
{
    NURVO_RESULT result = NURVO_OK;
    // The L3 channel uses the API function's layers: it stops and goes first.
    if (m_pL3 != nullptr)
    {
        // A failed stop does not end the cleanup: its result is handed on to ReleaseFunction, so
        // the function is still released.
        result = m_pL3->SetRxControl(0);
        m_pL3.reset();
    }
    result = ReleaseFunction(m_pAf, m_AfExclusive, result);
    // Both pointers were obtained from the function released above and must not outlive it.
    m_pDma = nullptr;
    m_pBurstFifo = nullptr;
    return result;
}

// Returns from the enclosing method on both paths, so nothing placed after it in a method body
// would run. The do-while form makes it a single statement that takes a semicolon.
#define NURVO_DEMOD_L3_BB2(call)                                                                                       \
    do                                                                                                                 \
    {                                                                                                                  \
        if (m_pL3 == nullptr)                                                                                          \
            return NURVO_E_NOT_INITIALIZED;                                                                            \
        return m_pL3->call;                                                                                            \
    } while (false)

NURVO_RESULT DemodInpChannelL3_Bb2::ClearFlags_Specific(int flags)
{
    NURVO_DEMOD_L3_BB2(ClearFlags(flags));
}

NURVO_RESULT DemodInpChannelL3_Bb2::GetFifoLoad_Specific(int& load)
{
    NURVO_DEMOD_L3_BB2(GetFifoLoad(load));
}

NURVO_RESULT DemodInpChannelL3_Bb2::GetFlags_Specific(int& flags, int& latched)
{
    NURVO_DEMOD_L3_BB2(GetFlags(flags, latched));
}

NURVO_RESULT DemodInpChannelL3_Bb2::GetMaxFifoSize_Specific(int& size)
{
    NURVO_DEMOD_L3_BB2(GetMaxFifoSize(size));
}

NURVO_RESULT DemodInpChannelL3_Bb2::GetTsRateBps_Specific(int& rate)
{
    NURVO_DEMOD_L3_BB2(GetTsRateBps(rate));
}

NURVO_RESULT DemodInpChannelL3_Bb2::Read_Specific(char* buffer, int length)
{
    NURVO_DEMOD_L3_BB2(Read(buffer, length));
}

NURVO_RESULT DemodInpChannelL3_Bb2::Reset_Specific(int mode)
{
    NURVO_DEMOD_L3_BB2(Reset(mode));
}

NURVO_RESULT DemodInpChannelL3_Bb2::SetRxControl_Specific(int control)
{
    NURVO_DEMOD_L3_BB2(SetRxControl(control));
}

NURVO_RESULT DemodInpChannelL3_Bb2::SetRxMode_Specific(int mode)
{
    NURVO_DEMOD_L3_BB2(SetRxMode(mode));
}

#undef NURVO_DEMOD_L3_BB2

NURVO_RESULT DemodInpChannelL3_Bb2::SetSpectrumInversion_Specific(bool)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT DemodInpChannelL3_Bb2::StreamSelectionGate() const
{
    if (!IsInitialized())
        return NURVO_E_NOT_INITIALIZED;
    // An initialized channel can still lack the L3 channel, and this is reported as missing
    // exclusive access.
    return m_pL3 != nullptr ? NURVO_OK : NURVO_E_EXCL_ACCESS_REQD;
}

NURVO_RESULT DemodInpChannelL3_Bb2::GetStreamSelection(KyDvbS2StreamSelPars& pars)
{
    const NURVO_RESULT result = StreamSelectionGate();
    return result >= 4096 ? result : m_pL3->GetStreamSelection(pars);
}

NURVO_RESULT DemodInpChannelL3_Bb2::SetStreamSelection(KyDvbS2StreamSelPars& pars)
{
    const NURVO_RESULT result = StreamSelectionGate();
    if (result >= 4096)
        return result;
    // Accepts -1 to 255, so -2 and 256 are refused before the L3 channel sees them. The
    // packet-stream variant has a different rule: it takes -2 and refuses -1.
    if (pars.m_Isi < -1 || pars.m_Isi > 255)
        return NURVO_E_PLP_ID;
    return m_pL3->SetStreamSelection(pars);
}
