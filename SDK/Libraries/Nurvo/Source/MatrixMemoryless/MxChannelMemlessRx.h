// The receive direction of the memoryless SDI channel: drives the port's
// channel SDI receive block and its slave ports, waits for the block's
// format events, finds and checks frame headers in the receive ring and
// hands out the received coded lines in place (only a line across the ring
// end is copied, into a bounce buffer).
#ifndef NURVO_MATRIXMEMORYLESS_MXCHANNELMEMLESSRX_H
#define NURVO_MATRIXMEMORYLESS_MXCHANNELMEMLESSRX_H

#include "MatrixMemoryless/MxChannelMemless.h"
#include "Proxies/KyProxySdiRx.h"

class AsiSdiRxSlavePorts_Bb2;
class KyAf;
class KyPalCHSDIRX;

class MxChannelMemlessRx : public MxChannelMemless
{
public:
    static constexpr int BOUNCE_BUF_SIZE = 32768;

    // The receive ring's geometry.
    struct SdiRxSimpleProps
    {
        using FrameHeader = MxChannelMemless::RxFrameHeader;

        int32_t m_StreamAlignment = 0;      // A, bytes
        int32_t m_FrameHeaderSize = 0;      // 16 rounded up to A
        int32_t m_NumCodedLinesPerFrame = 0;
        CodedLineProps m_LineProps;
        int32_t m_CodedLineFormat = 0;

        // From the standard and the block's alignment in bits; the fields
        // stay as they were on a failure.
        NURVO_RESULT Init(const MxVidStdPropsSdi& props, int alignmentBits);
    };
    using FrameHeader = SdiRxSimpleProps::FrameHeader;

    MxChannelMemlessRx();
    ~MxChannelMemlessRx() override;

    NURVO_RESULT Attach(const MxPortImpl& port) override;
    NURVO_RESULT Detach() override;
    const CodedLineProps& GetLineProps() const override { return m_SimpleProps.m_LineProps; }
    using MxChannelMemless::GetLines;
    NURVO_RESULT GetLines(int maxLines, CodedLineDesc* descs, int& numLines) const override;
    // Descriptors of up to maxLines received lines after the first skipLines
    // whole lines; nothing is consumed. descs holds maxLines entries.
    NURVO_RESULT GetLines(int maxLines, CodedLineDesc* descs, int skipLines, int& numLines) const;
    bool IsAttached() const override { return m_pAf != nullptr; }
    int NumCodedLinesPerFrame() const override { return m_SimpleProps.m_NumCodedLinesPerFrame; }
    NURVO_RESULT SetIoConfig(KyIoConfig& config) override;
    NURVO_RESULT SetVidStd(const MxVidStdPropsSdi& props, int numFrames) override;

    // Whole lines received and not yet given back; 0 when not attached.
    int GetNumLinesAvail() const;
    // The check of one header: the sync marker (NURVO_E_OUT_OF_SYNC), the
    // sequence number against seqNum unless that is -1 (NURVO_E_INVALID), the
    // coded line format (NURVO_E_INVALID_FORMAT). seqNum and time receive the
    // header's once the marker matched.
    NURVO_RESULT CheckFrameHeader(const FrameHeader& header, int& seqNum, KyTimeOfDay& time) const
    {
        return CheckFrameHeader(m_SimpleProps, header, seqNum, time);
    }
    static NURVO_RESULT CheckFrameHeader(const SdiRxSimpleProps& ring, const FrameHeader& header, int& seqNum,
                                         KyTimeOfDay& time);
    // The check of the header at the read position; without peek the whole
    // header area is consumed.
    NURVO_RESULT CheckFrameHeader(int& seqNum, KyTimeOfDay& time, bool peek);
    // Searches at most maxBytes (-1 all) of the received data for a header
    // that passes the check against seqNum and moves the read position to it
    // (NURVO_E_NOT_FOUND past the searched data). seqNum and time receive the
    // header's only when one is found.
    NURVO_RESULT FindFrameHeader(int& seqNum, KyTimeOfDay& time, int maxBytes);
    // The in-place part of the search: the first of the candidates at data
    // and every A bytes, below (contig / H) x H and with 16 bytes before
    // contig, whose header passes the check against seqNum; its offset, or
    // -1. scanned receives the offset where the scan ended; seqNum and time
    // the header's only when one passed.
    int ScanFrameHeaders(const uint8_t* data, int contig, int& seqNum, KyTimeOfDay& time, int& scanned) const
    {
        return ScanFrameHeaders(m_SimpleProps, data, contig, seqNum, time, scanned);
    }
    static int ScanFrameHeaders(const SdiRxSimpleProps& ring, const uint8_t* data, int contig, int& seqNum,
                                KyTimeOfDay& time, int& scanned);
    // Gives numLines lines back to the device; -1 drops everything received.
    NURVO_RESULT MarkAsProcessed(int numLines);
    NURVO_RESULT WaitFormatEvent(FormatEventStatus& status, int timeoutMs);
    NURVO_RESULT DetectVidStd(KyDetVidStd& detected) const;

    const SdiRxSimpleProps& SimpleProps() const { return m_SimpleProps; }
    bool Downscale12gTo3g() const { return m_Downscale12gTo3g; }

protected:
    NURVO_RESULT DoIdleToStandyImpl() override;
    NURVO_RESULT DoStandbyToIdleImpl() override;
    NURVO_RESULT DoStandbyToRunImpl() override;
    NURVO_RESULT DoRunToStandbyImpl() override;
    NURVO_RESULT InitChannel() override;
    NURVO_RESULT InitSlavePorts() override;
    NURVO_RESULT GetProxies() override;

private:
    // The slave ports of a quad link to run, then the receive control.
    NURVO_RESULT SlavesRunAndRx(int control);
    // The received bytes and the part of them before the ring end; the read
    // pointer, null while the block is not receiving.
    const unsigned char* ReadPointer(int& avail, int& contig) const;

    KyAf* m_pAf = nullptr;
    KyPalCHSDIRX* m_pPalChSdiRx = nullptr;
    AsiSdiRxSlavePorts_Bb2* m_pSlavePorts = nullptr;
    SdiRxSimpleProps m_SimpleProps;
    uint8_t* m_pBounceBuf = nullptr;
    bool m_Downscale12gTo3g = false;
};

#endif // NURVO_MATRIXMEMORYLESS_MXCHANNELMEMLESSRX_H
