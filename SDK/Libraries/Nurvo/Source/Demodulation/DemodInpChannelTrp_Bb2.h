// Block-based demodulator channel of transparent-packet ports: the
// receive-format block wraps every transport packet of the demodulator into
// a 216-byte record, the DMA channel writes the records into a host ring,
// and a worker converts them into TS packets for the 8 MiB host FIFO or the
// data callbacks. With ATSC 3.0 parameters the TS packets carry link-layer
// (ALP) packets on PID 0x2D, which are reassembled and delivered instead.
#ifndef NURVO_DEMODULATION_DEMODINPCHANNELTRP_BB2_H
#define NURVO_DEMODULATION_DEMODINPCHANNELTRP_BB2_H

#include "Channels/TrpFmtConverter.h"
#include "Demodulation/DemodInpChannel_Bb2.h"
#include "Demodulation/TsToAlp.h"
#include "Util/KyCircBuf.h"

#include <memory>

class KyProxyTSRXFMT;

class DemodInpChannelTrp_Bb2 : public DemodInpChannel_Bb2
{
public:
    static constexpr int FIFO_SIZE = 8388608;
    static constexpr int DMA_SIZE = 1048576;

    explicit DemodInpChannelTrp_Bb2(int port);
    ~DemodInpChannelTrp_Bb2() override;

    // The converter's sink: TS packets.
    class TrpHandler : public IConverterOutput
    {
    public:
        explicit TrpHandler(DemodInpChannelTrp_Bb2& channel) : m_Channel(channel) {}
        int Free() const override { return m_Channel.PacketFree(); }
        void Write(KyTimeOfDay const& time, int streamId, unsigned char const* data, int length) override
        {
            m_Channel.PacketWrite(time, streamId, data, length);
        }

    private:
        DemodInpChannelTrp_Bb2& m_Channel;
    };
    // The extractor's sink: whole ALP packets.
    class AlpHandler : public IConverterOutput
    {
    public:
        explicit AlpHandler(DemodInpChannelTrp_Bb2& channel) : m_Channel(channel) {}
        int Free() const override { return m_Channel.AlpFree(); }
        void Write(KyTimeOfDay const& time, int streamId, unsigned char const* data, int length) override
        {
            m_Channel.AlpWrite(time, streamId, data, length);
        }

    private:
        DemodInpChannelTrp_Bb2& m_Channel;
    };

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
    // One worker pass: the ring's records through the converter.
    NURVO_RESULT ProcessTransparentPackets();
    NURVO_RESULT WorkerPass() override { return ProcessTransparentPackets(); }
    NURVO_RESULT StopSequence();
    // Empties the host FIFO under the reader's discipline.
    void ResetFifo();

    int PacketFree() const;
    void PacketWrite(KyTimeOfDay const& time, int streamId, unsigned char const* data, int length);
    int AlpFree() const;
    void AlpWrite(KyTimeOfDay const& time, int streamId, unsigned char const* data, int length);
    bool Atsc3() const { return DemodPars().IsAtsc3(); }

    TrpHandler m_PacketOutput;
    AlpHandler m_AlpOutput;
    TsToAlp m_Extractor;
    KyAf* m_pAf = nullptr;
    KyPalCDMAC_Rx* m_pDma = nullptr;
    KyPalBURSTFIFO_Rx* m_pBurstFifo = nullptr;
    KyProxyTSRXFMT* m_pRxFmt = nullptr;
    std::unique_ptr<TrpFmtConverter> m_pConverter;
    IXpCritSec* m_pDataLock = nullptr;
    std::unique_ptr<KyCircBuf> m_pFifo;
    bool m_AfExclusive = false;
};

#endif // NURVO_DEMODULATION_DEMODINPCHANNELTRP_BB2_H
