// PCM audio over RTP (packets of a fixed number of samples, incomplete
// packets carried to the next block) and SDI ancillary data over RTP (one
// packet per frame or field).
#ifndef NURVO_AVIP_AVST2110AUDIOANC_H
#define NURVO_AVIP_AVST2110AUDIOANC_H

#include "AvIp/AvFifoData.h"

namespace AvFifo {
namespace St2110 {

class AudioTx : public TxDataInterface
{
public:
    static constexpr int MaxPayload = MaxIpPayload - 20;

    explicit AudioTx(const TxConfigAudio& config);

    void GetPreferredPipeType(KyPalPipe_Nw::PipeType& first, KyPalPipe_Nw::PipeType& fallback) const override;
    void Init() override;
    bool TransferFrame(const Frame& frame) override;

    int PayloadSize() const { return m_Payload; }
    int HeldBytes() const { return m_Held; }

private:
    int m_Format;
    int m_SampleRate;
    int m_FrameBytes = 0;           // bytes of one sample of every channel
    int m_Payload = 0;
    int m_HeaderSize = 0;
    unsigned char m_HeldData[MaxPayload] = {};
    int m_Held = 0;
    KyTimeOfDay m_HeldTod;
    uint32_t m_HeldRtp = 0;
};

class AudioRx : public RxDataInterface
{
public:
    explicit AudioRx(const RxConfigAudio& config);
    Frame ParseData(const unsigned char* record, int length) override;
    void GetPreferredPipeType(KyPalPipe_Nw::PipeType& first, KyPalPipe_Nw::PipeType& fallback) const override;

private:
    RxConfigAudio m_Config;
};

class AncTx : public TxDataInterface
{
public:
    static constexpr int MaxFrame = MaxIpPayload - 28;

    explicit AncTx(const TxConfigAnc& config);

    void GetPreferredPipeType(KyPalPipe_Nw::PipeType& first, KyPalPipe_Nw::PipeType& fallback) const override;
    void Init() override;
    bool TransferFrame(const Frame& frame) override;
    // The ANC packets in length bytes of the ST 2110-40 layout.
    static int CalcNumberOfAncPackets(const unsigned char* bytes, int length);

private:
    bool m_Interlaced;
    int m_HeaderSize = 0;
};

// Received frames hold the ANC packets (from the first one), as the
// transmitter's frames do.
class AncRx : public RxDataInterface
{
public:
    explicit AncRx(const RxConfigAnc& config);
    Frame ParseData(const unsigned char* record, int length) override;
    void GetPreferredPipeType(KyPalPipe_Nw::PipeType& first, KyPalPipe_Nw::PipeType& fallback) const override;
};

} // namespace St2110
} // namespace AvFifo

#endif // NURVO_AVIP_AVST2110AUDIOANC_H
