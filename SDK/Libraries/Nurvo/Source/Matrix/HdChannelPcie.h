// The frame channel of an SDI port of a classic PCIe card: each operation is
// one matrix request of the card's hardware layer.
#ifndef NURVO_MATRIX_HDCHANNELPCIE_H
#define NURVO_MATRIX_HDCHANNELPCIE_H

#include "Matrix/HdChannel.h"

class IOrbHal;

class HdChannelPcie : public HdChannel
{
public:
    // The most one DMA request moves.
    static constexpr int MAX_DMA_SIZE = 0x1000000;

    explicit HdChannelPcie(bool isOutput);
    ~HdChannelPcie() override;

    using HdChannel::AncRead;
    NURVO_RESULT AncRead(KyFrameBufTrParsAnc2& pars, int driverArg) override;
    NURVO_RESULT AncWrite(KyFrameBufTrParsAnc2& pars, int driverArg) override;
    NURVO_RESULT Attach(IDevice* device, int port, int row, int delay, bool skipExclAccess) override;
    NURVO_RESULT ClearFlags(int latched) override;
    NURVO_RESULT Configure() override;
    NURVO_RESULT DetectedVidStd(KyVideoStandard& vidStd) override;
    int GetBufNumFrames() override;
    NURVO_RESULT GetCurFrame(int64_t& frame) override;
    NURVO_RESULT GetFlags(int& status, int& latched) override;
    NURVO_RESULT GetFrameStatus(int64_t frame, int& status, int& rxMode, int64_t& timestamp1,
                                int64_t& timestamp2) override;
    NURVO_RESULT GetLastDmaStats(KyDmaStats& stats) override;
    NURVO_RESULT GetReqDmaSize(KyFrameBufTrParsVideo& pars, int& size) override;
    NURVO_RESULT GetReqDmaSize(KyFrameBufTrParsAnc2& pars, int& size, int& extra) override;
    NURVO_RESULT GetReqDmaSize(KyFrameBufTrParsRaw& pars, int& size) override;
    NURVO_RESULT ReadSdiLines(KyFrameBufTrParsRaw& pars, int driverArg) override;
    NURVO_RESULT ReadSection(KyFrameBufTrParsSect& pars, int driverArg) override;
    NURVO_RESULT ReadVideo(KyFrameBufTrParsVideo& pars, int driverArg) override;
    NURVO_RESULT RepeatFrame() override;
    NURVO_RESULT ResetSdiFrontend() override;
    NURVO_RESULT SetIoConfig(KyIoConfig& config) override;
    NURVO_RESULT SetRxMode(int rxMode, int64_t& frame) override;
    NURVO_RESULT Start(int64_t startFrame, bool autoAdvance, bool multiLink, int pixelOffset,
                       unsigned vpid1, unsigned vpid2, bool flag3) override;
    NURVO_RESULT SetNextFrame(int64_t frame) override;
    NURVO_RESULT Stop() override;
    NURVO_RESULT WaitFrame(int64_t& firstFrame, int64_t& lastFrame) override;
    NURVO_RESULT WaitFrame(int64_t& bufIndex, int64_t& timestamp1, int64_t& timestamp2,
                           int64_t& frame, int& status) override;
    NURVO_RESULT WriteSection(KyFrameBufTrParsSect& pars, int driverArg) override;
    NURVO_RESULT WriteSdiLines(KyFrameBufTrParsRaw& pars, int driverArg) override;
    NURVO_RESULT WriteVideo(KyFrameBufTrParsVideo& pars, int driverArg) override;

private:
    IOrbHal* OrbHal() const;
    // One transfer of video, raw lines or a section: the setup is filled,
    // the size asked and the data moved.
    NURVO_RESULT Transfer(bool read, KyMatrixMemTrSetup& setup, unsigned char* buffer, int& bufSize,
                          bool storeSizeOnShort, bool splitByLines);
    NURVO_RESULT AncTransfer(bool read, KyFrameBufTrParsAnc2& pars, int driverArg);
    // Attached, the direction of the channel, a buffer where one is needed.
    NURVO_RESULT CheckedTransfer(bool read, const unsigned char* buffer, bool needBuffer) const;
    NURVO_RESULT VideoTransfer(bool read, KyFrameBufTrParsVideo& pars, int driverArg);
    NURVO_RESULT RawTransfer(bool read, KyFrameBufTrParsRaw& pars, int driverArg);
    NURVO_RESULT SectionTransfer(bool read, KyFrameBufTrParsSect& pars, int driverArg);
    // The size the driver asks for, rounded up to 32 bytes.
    NURVO_RESULT RequiredSize(const KyMatrixMemTrSetup& setup, int& size);

    int m_RxMode = 0x10003;
};

#endif // NURVO_MATRIX_HDCHANNELPCIE_H
