// The transmit direction of the memoryless SDI channel: the matrix port of
// an output row with exclusive access to its SDI transmit and DMA API
// functions, the transmit blocks (DMA channel, burst FIFO, framer, protocol
// block, physical layer, the quad-link master's switch) and the port's
// slave ports. The output stage writes frames straight into the transmit
// ring: a frame header, then the frame's coded lines, handed out as
// descriptors of free ring space and committed when written. Ports that
// carry 4K over four links get a quad-link extension (two switches and the
// 12G demultiplexer between them).
#ifndef NURVO_MATRIXMEMORYLESS_MXCHANNELMEMLESSTX_H
#define NURVO_MATRIXMEMORYLESS_MXCHANNELMEMLESSTX_H

#include "MatrixMemoryless/MxChannelMemless.h"

class AsiSdiTxSlavePorts_Bb2;
class KyAf;
class KyPalCDMAC_Tx;
class KyPalBURSTFIFO_Tx;
class KyProxySDITXF;
class KyProxySDITXP;
class KyProxySDITXPHY;
class KyProxySDIDMX12G;
class KyProxySWITCH;

class MxChannelMemlessTx : public MxChannelMemless
{
public:
    // Room for the header area and for a line that straddles the ring end.
    static constexpr int HEADER_STAGING_SIZE = 83;
    static constexpr int BOUNCE_BUF_SIZE = 16384;
    // The ring until a standard is set.
    static constexpr int INITIAL_RING_SIZE = 8 << 20;

    struct SdiTxSimpleProps
    {
        int32_t m_FrameHeaderSize = 0;      // 20 rounded up to A
        int32_t m_StreamAlignment = 0;      // A in bytes
        int32_t m_NumCodedLinesPerFrame = 0;
        CodedLineProps m_LineProps;

        // The ring geometry of a standard at the block's alignment (bits).
        NURVO_RESULT Init(const MxVidStdPropsSdi& props, int alignmentBits);
    };

    // Two switches and the 12G demultiplexer of a quad-link port.
    struct QuadlinkExtension
    {
        KyProxySWITCH* m_pDemuxIn = nullptr;
        KyProxySDIDMX12G* m_pDmx12G = nullptr;
        KyProxySWITCH* m_pDemuxOut = nullptr;
        int32_t m_QuadLinkMode = 0;         // 1: four physical links

        NURVO_RESULT Configure(const MxVidStdPropsSdi& props);
        NURVO_RESULT StandbyToRun();
        NURVO_RESULT RunToStandby();
        NURVO_RESULT StandbyToIdle();
    };

    MxChannelMemlessTx();
    ~MxChannelMemlessTx() override;

    NURVO_RESULT Attach(const MxPortImpl& port) override;
    NURVO_RESULT Detach() override;
    const CodedLineProps& GetLineProps() const override { return m_SimpleProps.m_LineProps; }
    // Descriptors of up to maxLines lines of free ring space from the write
    // offset.
    NURVO_RESULT GetLines(int maxLines, CodedLineDesc* descs, int& numLines) const override;
    // The same within the maximum load, the number not reported.
    NURVO_RESULT GetLines(int maxLines, CodedLineDesc* descs) const override;
    // Descriptors of up to maxLines lines of ring space from an offset.
    NURVO_RESULT GetLinesAt(unsigned offset, int maxLines, CodedLineDesc* descs, int& numLines,
                            bool useMaxLoad) const;
    // The first lines of the frame that lies frames frames after the frame
    // whose header starts at the offset.
    NURVO_RESULT GetLinesAt(unsigned frameOffset, int64_t frames, int maxLines, CodedLineDesc* descs) const;
    // Hands count written lines (the descriptors of one GetLines, in order)
    // to the device.
    NURVO_RESULT CommitLines(int count, const CodedLineDesc* descs);
    bool IsAttached() const override { return m_pAfSdi != nullptr; }
    int NumCodedLinesPerFrame() const override { return m_SimpleProps.m_NumCodedLinesPerFrame; }
    NURVO_RESULT SetIoConfig(KyIoConfig& config) override;
    NURVO_RESULT SetVidStd(const MxVidStdPropsSdi& props, int numFrames) override;

    // Free line slots; the loaded lines too.
    int GetNumLinesAvail() const;
    int GetNumLinesAvail(int& loaded) const;
    // The physical layer's underflow flag while running; false otherwise.
    bool HasUnderflowed() const;
    NURVO_RESULT WaitFormatEvent(FormatEventStatus& status, int timeoutMs);
    // Appends the header of a frame; with the offset, where it starts.
    NURVO_RESULT WriteFrameHeader(int frameNumber);
    NURVO_RESULT WriteFrameHeader(int frameNumber, unsigned& offset);

    const SdiTxSimpleProps& SimpleProps() const { return m_SimpleProps; }
    bool HasQuadLinkExtension() const { return m_pQuadlink != nullptr; }
    const QuadlinkExtension* QuadLink() const { return m_pQuadlink; }
    const AsiSdiTxSlavePorts_Bb2* SlavePorts() const { return m_pSlavePorts; }

protected:
    NURVO_RESULT DoIdleToStandyImpl() override;
    NURVO_RESULT DoStandbyToIdleImpl() override;
    NURVO_RESULT DoStandbyToRunImpl() override;
    NURVO_RESULT DoRunToStandbyImpl() override;
    NURVO_RESULT InitChannel() override;
    NURVO_RESULT InitSlavePorts() override;
    NURVO_RESULT GetProxies() override;

private:
    // The sending blocks to run, from the burst FIFO to the protocol block.
    NURVO_RESULT RunStreamBlocks();
    NURVO_RESULT PrefillWait();
    NURVO_RESULT SetPixelOffsets(const MxCodedFramePropsSdi& coded);

    KyAf* m_pAfSdi = nullptr;
    KyAf* m_pAfDma = nullptr;
    KyPalCDMAC_Tx* m_pPalCdmac = nullptr;
    KyPalBURSTFIFO_Tx* m_pPalBurstFifo = nullptr;
    KyProxySDITXF* m_pSdiTxf = nullptr;
    KyProxySWITCH* m_pQuadLinkSwitch = nullptr;
    KyProxySDITXP* m_pSdiTxp = nullptr;
    KyProxySDITXPHY* m_pSdiTxPhy = nullptr;
    QuadlinkExtension* m_pQuadlink = nullptr;
    AsiSdiTxSlavePorts_Bb2* m_pSlavePorts = nullptr;
    SdiTxSimpleProps m_SimpleProps;
    uint8_t* m_pFrameHeader = nullptr;
    uint8_t* m_pBounceBuf = nullptr;
};

#endif // NURVO_MATRIXMEMORYLESS_MXCHANNELMEMLESSTX_H
