// Block-based demodulator channel of transparent-packet ports: the
// receive-format block wraps every transport packet of the demodulator into
// a 216-byte record, the DMA channel writes the records into a host ring,
// and a worker converts them into TS packets for the 8 MiB host FIFO or the
// data callbacks. With ATSC 3.0 parameters the TS packets carry link-layer
// (ALP) packets on PID 0x2D, which are reassembled and delivered instead.
#ifndef NURVO_DEMODULATION_DEMODINPCHANNELTRP_BB2_H
#define NURVO_DEMODULATION_DEMODINPCHANNELTRP_BB2_H

#include "Channels/TrpFmtConverter.h"
#include "Demodulation/DemodInpChannelFifo_Bb2.h"
#include "Demodulation/TsToAlp.h"

class KyProxyTSRXFMT;

class DemodInpChannelTrp_Bb2 : public DemodInpChannelFifo_Bb2<TrpFmtConverter>
{
public:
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

protected:
    NURVO_RESULT InitInpChannel_Specific(IDevice* device, bool exclusive) override;
    NURVO_RESULT Cleanup_Specific() override;
    NURVO_RESULT InitFront() override;
    NURVO_RESULT ConfigureFront(int mode) override;
    NURVO_RESULT RunFront(bool run) override;
    bool HasFront() const override { return m_pRxFmt != nullptr; }

private:
    NURVO_RESULT GetProxies();

    int PacketFree() const;
    void PacketWrite(KyTimeOfDay const& time, int streamId, unsigned char const* data, int length);
    bool Atsc3() const { return DemodPars().IsAtsc3(); }

    TrpHandler m_PacketOutput;
    // Whole ALP packets go to the host output.
    TsToAlp m_Extractor;
    KyAf* m_pAf = nullptr;
    KyProxyTSRXFMT* m_pRxFmt = nullptr;
    bool m_AfExclusive = false;
};

#endif // NURVO_DEMODULATION_DEMODINPCHANNELTRP_BB2_H
