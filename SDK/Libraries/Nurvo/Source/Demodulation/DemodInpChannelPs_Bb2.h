// Block-based demodulator channel of packet-stream ports: the demodulator-
// interface block writes every packet the demodulator delivers as a PS
// record (12-byte header and payload), the DMA channel writes the records
// into a host ring, and a worker converts them into TS packets shaped by the
// receive mode for the 8 MiB host FIFO or the data callbacks. DVB-S2 stream
// selection goes to the demodulation service.
#ifndef NURVO_DEMODULATION_DEMODINPCHANNELPS_BB2_H
#define NURVO_DEMODULATION_DEMODINPCHANNELPS_BB2_H

#include "Demodulation/DemodInpChannel_Bb2.h"
#include "Demodulation/PsFmtConverter.h"
#include "Util/KyCircBuf.h"

#include <memory>

class IXpEvent;
class IXpThread;
class KyAf;
class KyProxySI2166ITF;

class DemodInpChannelPs_Bb2 : public DemodInpChannel_Bb2
{
public:
    static constexpr int FIFO_SIZE = 8388608;
    static constexpr int DMA_SIZE = 1048576;

    explicit DemodInpChannelPs_Bb2(int port);
    ~DemodInpChannelPs_Bb2() override;

    // The converter's sink: TS packets with their prefixes and trailers.
    class PsHandler : public IConverterOutput
    {
    public:
        explicit PsHandler(DemodInpChannelPs_Bb2& channel) : m_Channel(channel) {}
        int Free() const override { return m_Channel.PacketFree(); }
        void Write(KyTimeOfDay const& time, int streamId, unsigned char const* data, int length) override
        {
            m_Channel.PacketWrite(time, streamId, data, length);
        }

    private:
        DemodInpChannelPs_Bb2& m_Channel;
    };

    using DemodInpChannel_Bb2::GetStreamSelection;
    using DemodInpChannel_Bb2::SetStreamSelection;
    NURVO_RESULT GetStreamSelection(KyDvbS2StreamSelPars& pars) override;
    // The input-stream identifier: 0 to 255, or -2.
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
    NURVO_RESULT GetProxies();
    NURVO_RESULT InitResources();
    NURVO_RESULT ConfigureInterface();
    // One worker pass: the ring's records through the converter.
    NURVO_RESULT ProcessPsPackets();
    static void WorkerEntry(void* channel);
    void StopWorker();
    NURVO_RESULT StopSequence();
    // Empties the host FIFO under the reader's discipline.
    void ResetFifo();

    int PacketFree() const;
    void PacketWrite(KyTimeOfDay const& time, int streamId, unsigned char const* data, int length);

    PsHandler m_PsOutput;
    KyAf* m_pItfAf = nullptr;
    KyProxySI2166ITF* m_pItf = nullptr;
    KyAf* m_pDmaAf = nullptr;
    KyPalCDMAC_Rx* m_pDma = nullptr;
    KyPalBURSTFIFO_Rx* m_pBurstFifo = nullptr;
    IXpThread* m_pThread = nullptr;
    IXpEvent* m_pStopEvent = nullptr;
    IXpCritSec* m_pDataLock = nullptr;
    std::unique_ptr<KyCircBuf> m_pFifo;
    std::unique_ptr<PsFmtConverter> m_pConverter;
    bool m_ItfExclusive = false;
    bool m_DmaExclusive = false;
};

#endif // NURVO_DEMODULATION_DEMODINPCHANNELPS_BB2_H
