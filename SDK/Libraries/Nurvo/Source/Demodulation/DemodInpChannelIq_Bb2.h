// Block-based demodulator channel of I/Q ports. With I/Q parameters the
// service delivers raw samples, which a worker copies from the DMA ring
// into a 64 MiB host FIFO. With DVB-S parameters on the wide-band I/Q model
// the service delivers 80 MHz of I/Q at a rate derived from the symbol rate
// and the host demodulates them: while the adaptor reports host
// demodulation, data, statistics and stream selection are the adaptor's.
#ifndef NURVO_DEMODULATION_DEMODINPCHANNELIQ_BB2_H
#define NURVO_DEMODULATION_DEMODINPCHANNELIQ_BB2_H

#include "Demodulation/DemodInpChannel_Bb2.h"
#include "Util/KyCircBuf.h"

#include <memory>

class BasicSwDemod;

class DemodInpChannelIq_Bb2 : public DemodInpChannel_Bb2
{
public:
    static constexpr int FIFO_SIZE = 67108864;
    static constexpr int DMA_SIZE = 41943040;

    explicit DemodInpChannelIq_Bb2(int port);
    ~DemodInpChannelIq_Bb2() override;

    // The sample rate the host demodulator needs for a DVB-S symbol rate, or
    // NURVO_E_INVALID_SYMRATE.
    static NURVO_RESULT SampleRateForSymbolRate(int symbolRate, int& sampleRate);
    bool SwDemodActive() const;

    using DemodInpChannel_Bb2::GetStreamSelection;
    using DemodInpChannel_Bb2::SetStreamSelection;
    NURVO_RESULT SetDemodControl(KyDemodPars* pars) override;
    NURVO_RESULT SetDemodControl(int modType, int parXtra0, int parXtra1, int parXtra2) override;
    NURVO_RESULT Tune(long long freqHz, KyDemodPars* pars) override;
    NURVO_RESULT Tune(long long freqHz, int modType, int parXtra0, int parXtra1, int parXtra2) override;
    NURVO_RESULT SetTunerFrequency(long long freqHz, int tunerId) override;
    NURVO_RESULT GetDemodControl(KyDemodPars* pars) override;
    NURVO_RESULT GetDemodControl(int& modType, int& parXtra0, int& parXtra1, int& parXtra2) override;
    NURVO_RESULT GetPars(int count, KyPar* pars) override;
    NURVO_RESULT SetPars(int count, KyPar* pars) override;
    NURVO_RESULT GetSupportedPars(int& count, KyPar* pars) override;
    NURVO_RESULT GetStatus(int& packetSize, int& numInv, int& clkDet, int& asiLock, int& rateOk,
                           int& asiInv) override;
    NURVO_RESULT GetStatistics(int count, KyStatistic* stats) override;
    NURVO_RESULT GetSupportedStatistics(int& count, KyStatistic* stats) override;
    NURVO_RESULT BlindScan(int numEntries, int& numFound, KyTransmitter* transmitters, long long freqStepHz,
                           long long startFreqHz, long long endFreqHz) override;
    NURVO_RESULT BlindScan(KyBsProgressCallback callback, void* opaque, const KyDemodPars& pars,
                           long long freqStepHz, long long startFreqHz, long long endFreqHz) override;
    NURVO_RESULT CancelBlindScan() override;
    NURVO_RESULT GetConstellationPoints(int numPoints, KyConstelPoint* points, int streamId) override;
    NURVO_RESULT SetTuningMode(int mode) override;
    NURVO_RESULT StatisticsPollingEnable(bool enable) override;
    NURVO_RESULT SetErrorStatsMode(int mode1, int mode2) override;
    NURVO_RESULT GetStreamSelection(KyAtsc3StreamSelPars& pars) override;
    NURVO_RESULT GetStreamSelection(KyDvbC2StreamSelPars& pars) override;
    NURVO_RESULT GetStreamSelection(KyDvbT2StreamSelPars& pars) override;
    NURVO_RESULT GetStreamSelection(KyIsdbtStreamSelPars& pars) override;
    NURVO_RESULT SetStreamSelection(KyAtsc3StreamSelPars& pars) override;
    NURVO_RESULT SetStreamSelection(KyDvbC2StreamSelPars& pars) override;
    NURVO_RESULT SetStreamSelection(KyDvbT2StreamSelPars& pars) override;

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

    // The raw receive control: start (1) or stop.
    NURVO_RESULT RawRxControl(int control);

private:
    NURVO_RESULT GetProxies();
    NURVO_RESULT InitResources();
    // One worker pass: DMA ring to host FIFO.
    NURVO_RESULT ReceiveIqSamples();
    NURVO_RESULT WorkerPass() override { return ReceiveIqSamples(); }
    NURVO_RESULT RawStop();
    // Gate I and parameters given; then leaves host demodulation when the
    // new parameters need it.
    NURVO_RESULT LeaveSwDemod(const KyDemodPars* pars);
    NURVO_RESULT SetSwDemodPars(long long freqHz, KyDemodPars* pars);
    // The adaptor's sample source: the DMA ring.
    static void ReadDmaSamples(void* channel, unsigned char* buffer, int maxBytes, int& written);

    KyAf* m_pAf = nullptr;
    KyPalCDMAC_Rx* m_pDma = nullptr;
    KyPalBURSTFIFO_Rx* m_pBurstFifo = nullptr;
    std::unique_ptr<BasicSwDemod> m_pSwDemod;
    std::unique_ptr<KyCircBuf> m_pFifo;
    IXpCritSec* m_pIqLock = nullptr;
    long long m_LastTunerFreq = -1;
    bool m_AfExclusive = false;
};

#endif // NURVO_DEMODULATION_DEMODINPCHANNELIQ_BB2_H
