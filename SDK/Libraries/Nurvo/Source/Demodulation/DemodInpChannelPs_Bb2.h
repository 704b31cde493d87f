// Block-based demodulator channel of packet-stream ports: the demodulator-
// interface block writes every packet the demodulator delivers as a PS
// record (12-byte header and payload), the DMA channel writes the records
// into a host ring, and a worker converts them into TS packets shaped by the
// receive mode for the 8 MiB host FIFO or the data callbacks. DVB-S2 stream
// selection goes to the demodulation service.
#ifndef NURVO_DEMODULATION_DEMODINPCHANNELPS_BB2_H
#define NURVO_DEMODULATION_DEMODINPCHANNELPS_BB2_H

#include "Demodulation/DemodInpChannelFifo_Bb2.h"
#include "Demodulation/PsFmtConverter.h"

class KyAf;
class KyProxySI2166ITF;

class DemodInpChannelPs_Bb2 : public DemodInpChannelFifo_Bb2<PsFmtConverter>
{
public:
    explicit DemodInpChannelPs_Bb2(int port);
    ~DemodInpChannelPs_Bb2() override;

    using DemodInpChannel_Bb2::GetStreamSelection;
    using DemodInpChannel_Bb2::SetStreamSelection;
    NURVO_RESULT GetStreamSelection(KyDvbS2StreamSelPars& pars) override;
    // The input-stream identifier: 0 to 255, or -2.
    NURVO_RESULT SetStreamSelection(KyDvbS2StreamSelPars& pars) override;

protected:
    NURVO_RESULT InitInpChannel_Specific(IDevice* device, bool exclusive) override;
    NURVO_RESULT Cleanup_Specific() override;
    NURVO_RESULT InitFront() override { return ConfigureInterface(); }
    // The interface block's set-up does not depend on the receive mode.
    NURVO_RESULT ConfigureFront(int) override { return ConfigureInterface(); }
    NURVO_RESULT RunFront(bool run) override;
    bool HasFront() const override { return m_pItf != nullptr; }

private:
    NURVO_RESULT GetProxies();
    NURVO_RESULT ConfigureInterface();

    KyAf* m_pItfAf = nullptr;
    KyProxySI2166ITF* m_pItf = nullptr;
    KyAf* m_pDmaAf = nullptr;
    bool m_ItfExclusive = false;
    bool m_DmaExclusive = false;
};

#endif // NURVO_DEMODULATION_DEMODINPCHANNELPS_BB2_H
