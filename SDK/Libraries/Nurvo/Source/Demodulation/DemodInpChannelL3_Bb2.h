// Block-based demodulator channel of L3 ports: the DMA channel carries
// DVB-S2 baseband frames, and an exclusive channel hands all data handling,
// including the input-stream selection, to a block-based L3 input channel
// over its DMA channel and burst FIFO.
#ifndef NURVO_DEMODULATION_DEMODINPCHANNELL3_BB2_H
#define NURVO_DEMODULATION_DEMODINPCHANNELL3_BB2_H

#include "Demodulation/DemodInpChannel_Bb2.h"

#include <memory>

class KyAf;
class L3InpChannel_Bb2;

class DemodInpChannelL3_Bb2 : public DemodInpChannel_Bb2
{
public:
    static constexpr int DMA_SIZE = 4194304;

    explicit DemodInpChannelL3_Bb2(int port);
    ~DemodInpChannelL3_Bb2() override;

    using DemodInpChannel_Bb2::GetStreamSelection;
    using DemodInpChannel_Bb2::SetStreamSelection;
    NURVO_RESULT GetStreamSelection(KyDvbS2StreamSelPars& pars) override;
    NURVO_RESULT SetStreamSelection(KyDvbS2StreamSelPars& pars) override;

protected:
    NURVO_RESULT InitInpChannel_Specific(IDevice* device, bool exclusive) override;
    NURVO_RESULT Cleanup_Specific() override;
    NURVO_RESULT ClearFlags_Specific(int flags) override;
    NURVO_RESULT GetFifoLoad_Specific(int& load) override;
    NURVO_RESULT GetFlags_Specific(int& flags, int& latched) override;
    NURVO_RESULT GetMaxFifoSize_Specific(int& size) override;
    NURVO_RESULT GetTsRateBps_Specific(int& rate) override;
    NURVO_RESULT Read_Specific(char* buffer, int length) override;
    NURVO_RESULT Reset_Specific(int mode) override;
    NURVO_RESULT SetRxControl_Specific(int control) override;
    NURVO_RESULT SetRxMode_Specific(int mode) override;
    NURVO_RESULT SetSpectrumInversion_Specific(bool inversion) override;

private:
    NURVO_RESULT InitResources(bool enable);
    // Gates I and X.
    NURVO_RESULT StreamSelectionGate() const;

    std::unique_ptr<L3InpChannel_Bb2> m_pL3;
    KyAf* m_pAf = nullptr;
    KyPalCDMAC_Rx* m_pDma = nullptr;
    KyPalBURSTFIFO_Rx* m_pBurstFifo = nullptr;
    bool m_AfExclusive = false;
};

#endif // NURVO_DEMODULATION_DEMODINPCHANNELL3_BB2_H
