// SDI over RTP: the 10-bit words of whole SDI frames in media payloads of
// 1376 bytes behind an 8-byte media payload header.
#ifndef NURVO_AVIP_AVST2022_H
#define NURVO_AVIP_AVST2022_H

#include "AvIp/AvFifoData.h"

namespace AvFifo {
namespace St2022 {

constexpr int MediaPayload = 1376;

// The header codes of a video standard: false for a standard not carried.
bool StandardCodes(int vidStd, int& frame, int& frateCode, Ratio& rate);
// The standard of header codes: -1 for none; false for an unknown FRAME.
bool StandardOfCodes(int frame, int frateCode, int map, int& vidStd);

class St2022Tx : public TxDataInterface
{
public:
    explicit St2022Tx(const TxConfig& config);

    void GetPreferredPipeType(KyPalPipe_Nw::PipeType& first, KyPalPipe_Nw::PipeType& fallback) const override;
    void Init() override;
    bool TransferFrame(const Frame& frame) override;

    int FrameBytes() const { return m_FrameBytes; }
    int PacketsPerFrame() const { return m_Packets; }
    int64_t TxOffsetNs() const { return m_TxOffsetNs; }
    uint64_t TrsPs() const { return m_TrsPs; }

private:
    void CalcTrs();

    int m_FrameBytes = 0;
    int m_Packets = 0;
    Ratio m_Rate;
    int m_Frame = 0;
    int m_Frate = 0;
    bool m_Fec = false;
    int64_t m_TxOffsetNs = 0;
    uint64_t m_TrsPs = 0;
    uint8_t m_FrCount = 0;
    int m_HeaderSize = 0;
};

class St2022Rx : public RxDataInterface
{
public:
    explicit St2022Rx(const RxConfig& config);

    Frame ParseData(const unsigned char* record, int length) override;
    void GetPreferredPipeType(KyPalPipe_Nw::PipeType& first, KyPalPipe_Nw::PipeType& fallback) const override;
    int DetectedStandard() const { return m_VidStd; }

private:
    Frame ProcessSdiPayLoad(const unsigned char* payload, int length, uint8_t frCount, bool marker,
                            const KyTimeOfDay& arrival);
    // A frame of the detected standard begins (throws when its size is not
    // known).
    void StartFrame(uint8_t frCount);

    int m_VidStd = -1;
    uint8_t m_Expected = 0;
    int64_t m_Written = -1;         // -1: no frame started
    int m_FrameBytes = 0;
    unsigned char m_Carry[4] = {};
    int m_Carried = 0;
};

} // namespace St2022
} // namespace AvFifo

#endif // NURVO_AVIP_AVST2022_H
