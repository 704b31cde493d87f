// Block-based demodulator channels whose worker converts the records of a
// DMA ring into TS packets for an 8 MiB host FIFO or the data callbacks.
// This layer owns the DMA channel and burst FIFO layers, the converter (with
// its rate meter), the host FIFO, the data lock, the worker and the receive
// sequence; a variant adds its API functions and the block in front of the
// DMA channel.
#ifndef NURVO_DEMODULATION_DEMODINPCHANNELFIFO_BB2_H
#define NURVO_DEMODULATION_DEMODINPCHANNELFIFO_BB2_H

#include "Channels/TrpFmtConverter.h"
#include "Demodulation/DemodInpChannel_Bb2.h"
#include "Util/KyCircBuf.h"

#include <memory>

// Built for the PS and the transparent-packet converters only.
template <class Converter>
class DemodInpChannelFifo_Bb2 : public DemodInpChannel_Bb2
{
public:
    static constexpr int FIFO_SIZE = 8388608;
    static constexpr int DMA_SIZE = 1048576;

    ~DemodInpChannelFifo_Bb2() override;

protected:
    explicit DemodInpChannelFifo_Bb2(int port);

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

    // The block in front of the DMA channel, under the data lock: made ready
    // at initialisation, set up for a receive mode while reception is idle,
    // run or stopped with reception. HasFront: its layer is taken.
    virtual NURVO_RESULT InitFront() = 0;
    virtual NURVO_RESULT ConfigureFront(int mode) = 0;
    virtual NURVO_RESULT RunFront(bool run) = 0;
    virtual bool HasFront() const = 0;

    // With the layers taken: the DMA ring, the front, the converter writing
    // to `output`, the host FIFO and the worker.
    NURVO_RESULT InitResources(IConverterOutput& output);
    // Cleanup_Specific's part before the API functions go back: the worker
    // and reception stopped, converter and host FIFO gone, layers forgotten.
    NURVO_RESULT StopDataPath();
    // The converted data's destination: the data callbacks, else the host
    // FIFO.
    int HostFree() const;
    void HostWrite(KyTimeOfDay const& time, int streamId, unsigned char const* data, int length);

    // A converter's sink for HostFree and HostWrite.
    class HostOutput : public IConverterOutput
    {
    public:
        explicit HostOutput(DemodInpChannelFifo_Bb2& channel) : m_Channel(channel) {}
        int Free() const override { return m_Channel.HostFree(); }
        void Write(KyTimeOfDay const& time, int streamId, unsigned char const* data, int length) override
        {
            m_Channel.HostWrite(time, streamId, data, length);
        }

    private:
        DemodInpChannelFifo_Bb2& m_Channel;
    };

    HostOutput m_HostOutput;
    KyPalCDMAC_Rx* m_pDma = nullptr;
    KyPalBURSTFIFO_Rx* m_pBurstFifo = nullptr;
    IXpCritSec* m_pDataLock = nullptr;

private:
    // One worker pass: the ring's records through the converter.
    NURVO_RESULT ProcessPackets();
    NURVO_RESULT WorkerPass() override { return ProcessPackets(); }
    NURVO_RESULT StopSequence();

    std::unique_ptr<Converter> m_pConverter;
    std::unique_ptr<KyCircBuf> m_pFifo;
};

#endif // NURVO_DEMODULATION_DEMODINPCHANNELFIFO_BB2_H
