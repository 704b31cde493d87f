// Uncompressed video over RTP: packets of one to three sample-row data (SRD)
// headers, paced over the frame period; the receiver learns the frame size
// from the stream and converts the samples into the requested format.
#ifndef NURVO_AVIP_AVST2110VIDEO_H
#define NURVO_AVIP_AVST2110VIDEO_H

#include "AvIp/AvFifoData.h"

namespace AvFifo {

// 10-bit 4:2:2 sample groups: four samples in 5 bytes, packed in memory as a
// 40-bit little-endian number (first sample in bits 9..0) or in network
// order (a 40-bit big-endian string, first sample first).
// The best instruction set the processor offers is chosen once (in an
// optimised build).
void PackedToNetwork(const unsigned char* in, unsigned char* out, int groups);
void NetworkToPacked(const unsigned char* in, unsigned char* out, int groups);
// The same on one instruction set (tests and benchmarks); false when the
// processor lacks it.
enum class SampleIsa
{
    SCALAR,
    AVX2,
};
bool SampleIsaAvailable(SampleIsa isa);
void PackedToNetwork(const unsigned char* in, unsigned char* out, int groups, SampleIsa isa);
void NetworkToPacked(const unsigned char* in, unsigned char* out, int groups, SampleIsa isa);
// Each sample's 8 most significant bits: 4 bytes per group.
void NetworkTo8Bit(const unsigned char* in, unsigned char* out, int groups);

namespace St2110 {

// One sample-row data header.
struct Srd
{
    int m_Length = 0;
    bool m_Field = false;
    int m_Row = 0;
    int m_Offset = 0;               // pixels
};

class VideoTx : public TxDataInterface
{
public:
    explicit VideoTx(const TxConfigVideo& config);
    explicit VideoTx(const TxConfigRawVideo& config);

    void GetPreferredPipeType(KyPalPipe_Nw::PipeType& first, KyPalPipe_Nw::PipeType& fallback) const override;
    void Init() override;
    bool TransferFrame(const Frame& frame) override;

    int PayloadSize() const { return m_Payload; }
    int64_t PacketsPerFrame() const { return m_PacketsPerFrame; }
    uint64_t TrsPs() const { return m_TrsPs; }
    int64_t TrOffsetNs() const { return m_TrOffsetNs; }

    // Packets of one frame of the configuration.
    void CalcNumberOfIpPacketsPerFrame();
    // The spacing of the packets in picoseconds.
    void CalcTrs();

private:
    void Common(const Ratio& rate, int scanType);
    void CopyVideoData(const unsigned char* from, unsigned char* to, int length) const;

    bool m_Convert = false;         // 10-bit memory format to network order
    bool m_OneRowPerPacket = false;
    int m_PackingMode = 0;
    int m_Payload = -1;
    int m_PgBytes = 0;
    int m_PgPixels = 0;
    int m_RowBytes = 0;             // bytes of a row, for packing and the size check
    int m_Rows = 0;
    bool m_RowStep2 = false;
    Ratio m_Rate;                   // frames per second
    Ratio m_RActive;
    bool m_Gapped = false;
    int m_ScanType = 0;
    int64_t m_TrOffsetNs = 0;
    int m_HeaderSize = 0;
    int64_t m_PacketsPerFrame = 0;
    uint64_t m_TrsPs = 0;
    uint32_t m_SegmentTimestamp = 0;
};

class VideoRx : public RxDataInterface
{
public:
    explicit VideoRx(const RxConfigVideo& config);

    Frame ParseData(const unsigned char* record, int length) override;
    void GetPreferredPipeType(KyPalPipe_Nw::PipeType& first, KyPalPipe_Nw::PipeType& fallback) const override;

    // The SRD headers of a payload (throws on the faults of the stream).
    int ParsePayloadHeader(const unsigned char* payload, int length, Srd* srds);
    void CountFrameSize(const Srd* srds, int count, uint32_t sequence);
    void CalculateFrameSize();
    void ResetFrameSizeCalculations();
    int64_t FrameSize() const { return m_FrameSize; }

private:
    // Appends an SRD's data to the frame under construction.
    void ConvertVideo(const unsigned char* data, int length);
    // Whether the packet of that sequence comes right after the last one.
    bool Follows(uint32_t sequence) const;

    int m_OutputFormat;
    int64_t m_FrameSize = -1;
    int64_t m_Written = 0;
    int m_RowCount = -1;
    int64_t m_RowLength = -1;
    uint32_t m_LastSeq = 0;
    bool m_Waiting = true;
    int64_t m_Measured = -1;
    int m_MeasuredRows = -1;
    int m_PrevRowCount = -1;
    bool m_Interlaced = false;
    bool m_Step2 = false;
};

} // namespace St2110
} // namespace AvFifo

#endif // NURVO_AVIP_AVST2110VIDEO_H
