// The host end of one SDI port of a block-based device without frame memory:
// the device streams every coded line of every frame through a DMA ring in
// host memory (receive) or takes them from one (transmit). This is what both
// directions share: the idle/standby/run state machine, the I/O
// configuration of the port's physical ports, the 64-bit frame counter of
// the format events, the ring's size, and the ring format itself.
//
// Ring format (what the devices write and read). A ring carries frames back
// to back, each a frame-header area and then the frame's coded lines; any
// item may wrap at the ring end. A is the stream alignment in bytes; every
// section and the header area are whole multiples of A. A coded line is:
//   prefix          transmit side, 4K only: 4 bytes rounded up to A; the
//                   first byte is 1 on a VANC line, else 0
//   HANC section 1  then section 2 (4K only): 10-bit symbols packed back to
//                   back, least significant bit first, rounded up to A
//   active part     the same; VANC section 1 starts with it, section 2
//                   (4K only) right after section 1
// A 4K frame travels as twice the lines of one 1080-line link: links 0 and 1
// on even coded lines, 2 and 3 on odd ones, sections in link order.
//
// Receive header (16 bytes, little-endian, area 16 rounded up to A):
//   0 sync marker 0xFFEFFBFE, 4 coded line format in bits 4-7, 6 frame
//   sequence number (16 bits), 8 time of day (seconds, nanoseconds)
// Transmit header (20 bytes, zeros up to its area, 20 rounded up to A):
//   0 sync marker, 4 coded line format in bits 4-7, 8 frame number (16 bits),
//   10 coded lines per frame, 12 bytes of HANC section 1 / A, 14 its symbols,
//   16 bytes of the active part / A, 18 its symbols
#ifndef NURVO_MATRIXMEMORYLESS_MXCHANNELMEMLESS_H
#define NURVO_MATRIXMEMORYLESS_MXCHANNELMEMLESS_H

#include "Matrix/MxPortImpl.h"
#include "MatrixMemoryless/MxCodedFramePropsSdi.h"
#include "Proxies/KyProxy.h"
#include "Util/MxVidStdPropsSdi.h"

#include <atomic>
#include <cstdint>

// The size of one section of a coded line.
struct CodedSectionProps
{
    int32_t m_NumSymbols = 0;
    int32_t m_NumBytes = 0;
};

// The geometry of one coded line in a DMA ring.
struct CodedLineProps
{
    int32_t m_PrefixSize = 0;
    int32_t m_NumHancSections = 1;
    CodedSectionProps m_HancSections[2];
    int32_t m_NumVancSections = 1;
    CodedSectionProps m_VancSections[2];
    CodedSectionProps m_VideoSection;
    int32_t m_LineSize = 0;     // stride from line to line
};

// One section of a coded line in memory.
struct CodedSection
{
    int32_t m_NumSymbols = 0;
    uint8_t* m_Data = nullptr;
};

class MxChannelMemless
{
public:
    // One coded line handed out by a channel. The VANC sections are the
    // active part seen as ancillary space: m_Video and m_Vanc[0] start at
    // the same byte.
    struct CodedLineDesc
    {
        uint8_t* m_Prefix = nullptr;
        int32_t m_NumHancSections = 1;
        CodedSection m_Hanc[2];
        int32_t m_NumVancSections = 1;
        CodedSection m_Vanc[2];
        CodedSection m_Video;
        bool m_InDmaBuf = true;
        int32_t m_NumContiguous = 0;
    };

    // What a format event carries; the frame count is the channel's.
    struct FormatEventStatus
    {
        int32_t m_FrameId = 0;      // low 16 bits significant
        int32_t m_EventType = 0;
        bool m_IsValid = false;
        int64_t m_FrameCount = 0;
    };

    static constexpr uint32_t SYNC_MARKER = 0xFFEFFBFEu;
    static constexpr int RX_HEADER_SIZE = 16;
    static constexpr int TX_HEADER_SIZE = 20;
    // Ring sizes: at least 8 MiB, at most 256 MiB.
    static constexpr int MIN_DMA_BUF_SIZE = 8 << 20;
    static constexpr int MAX_DMA_BUF_SIZE = 256 << 20;

    // The receive frame header.
    struct RxFrameHeader
    {
        uint32_t m_SyncMarker = 0;
        int m_CodedLineFormat = 0;
        uint16_t m_SeqNum = 0;
        KyTimeOfDay m_Time;

        void Decode(const uint8_t* bytes);
        // The 16 bytes; bits 0-3 of byte 4 and byte 5 zero.
        void Encode(uint8_t* bytes) const;
    };

    // The transmit frame header.
    struct TxFrameHeader
    {
        uint32_t m_SyncMarker = SYNC_MARKER;
        int m_CodedLineFormat = 0;
        uint16_t m_FrameNumber = 0;
        uint16_t m_NumLines = 0;
        uint16_t m_HancUnits = 0;       // bytes of HANC section 1 / A
        uint16_t m_HancSymbols = 0;
        uint16_t m_VideoUnits = 0;      // bytes of the active part / A
        uint16_t m_VideoSymbols = 0;

        // From a line geometry; false when a field does not fit 16 bits.
        bool Init(int codedLineFormat, int numLines, const CodedLineProps& props, int alignment);
        void Decode(const uint8_t* bytes);
        // The 20 bytes, reserved bits and bytes zero.
        void Encode(uint8_t* bytes) const;
    };

    MxChannelMemless();
    virtual ~MxChannelMemless() = default;
    MxChannelMemless(const MxChannelMemless&) = delete;
    MxChannelMemless& operator=(const MxChannelMemless&) = delete;

    virtual NURVO_RESULT Attach(const MxPortImpl& port) = 0;
    virtual NURVO_RESULT Detach() = 0;
    virtual const CodedLineProps& GetLineProps() const = 0;
    virtual NURVO_RESULT GetLines(int maxLines, CodedLineDesc* descs, int& numLines) const = 0;
    // NURVO_E_NOT_IMPLEMENTED: only the transmit side hands out lines this way.
    virtual NURVO_RESULT GetLines(int maxLines, CodedLineDesc* descs) const;
    virtual bool IsAttached() const = 0;
    virtual int NumCodedLinesPerFrame() const = 0;
    // Applies the configuration to the port's physical ports: port -1 the
    // first one (the record then carries its number), another number those
    // of that number.
    virtual NURVO_RESULT SetIoConfig(KyIoConfig& config);
    // Idle only; the ring holds numFrames frames.
    virtual NURVO_RESULT SetVidStd(const MxVidStdPropsSdi& props, int numFrames) = 0;
    // To run or standby; the first after construction or Stop re-bases the
    // frame counter on the start frame.
    virtual NURVO_RESULT Start(int64_t startFrame);
    virtual NURVO_RESULT Pause(int64_t startFrame);
    virtual NURVO_RESULT Stop();

    // The ring size for numFrames frames of frameSize bytes: a power of two
    // from 8 MiB to 256 MiB.
    int NumFramesToDmaBufferSize(int numFrames, int frameSize) const;

    int OpMode() const { return m_OpMode; }
    const MxCodedFramePropsSdi& CodedFrameProps() const { return m_CodedFrameProps; }
    const MxPortImpl& Port() const { return m_Port; }
    int64_t FrameCount() const { return m_FrameCount; }
    uint16_t LastFrameId() const { return m_LastFrameId; }
    bool LastFrameIdValid() const { return m_LastFrameIdValid; }

    // The coded line geometry of a standard at a stream alignment in bits
    // (the Init of both directions' ring geometry): section sizes and line
    // size, lines per frame and the alignment in bytes. A prefix of 4 bytes
    // rounded up to A goes before each 4K line when withPrefix. Fails with
    // NURVO_E_INVALID_VIDSTD without a standard and with NURVO_E_NOT_SUPPORTED
    // for an alignment below 8 bits or not a power of two in bytes, and for
    // a line longer than maxLineSize (the bounce buffer).
    static NURVO_RESULT InitCodedLineGeometry(const MxVidStdPropsSdi& props, int alignmentBits, bool withPrefix,
                                              int maxLineSize, CodedLineProps& lineProps, int& numLines,
                                              int& alignment);
    // n rounded up to a multiple of the alignment.
    static int RoundUpToAlignment(int n, int alignment) { return (n + alignment - 1) / alignment * alignment; }
    // The descriptor of a line that starts at line (its prefix first).
    static void DescribeLine(uint8_t* line, const CodedLineProps& props, CodedLineDesc& desc);
    // Describes numLines lines of ring space from at, of which contig bytes
    // lie before the ring end (start): the lines before the end in place, a
    // line across it in the bounce buffer (its bytes copied in when copyIn),
    // the rest from the ring start on. The caller makes sure the ring holds
    // them. m_NumContiguous counts down over each in-place run.
    static void DescribeRingLines(uint8_t* at, int64_t contig, uint8_t* start, int numLines,
                                  const CodedLineProps& props, uint8_t* bounce, bool copyIn, CodedLineDesc* descs);

    // The port set a channel attaches to: every physical port on one PCIe
    // device of good firmware and numbered within it, and a master port
    // with the SDI function of the direction (NURVO_E_NOT_SUPPORTED without).
    static NURVO_RESULT CheckPortSet(const MxPortImpl& port, bool input, const PhysPort*& master,
                                     int& masterNumber);
    // Whether the port of a block-based device has what the channels of the
    // direction drive: the SDI receive channel's block (input), the SDI
    // transmit framer (output). The engine is chosen by this too.
    static bool HasSdiFunction(const PhysPort& port, bool input);
    // Whether the physical port has the named capability.
    static bool PortHasCap(const PhysPort& port, const char* name);

protected:
    virtual NURVO_RESULT DoIdleToStandyImpl() = 0;
    virtual NURVO_RESULT DoStandbyToIdleImpl() = 0;
    virtual NURVO_RESULT DoStandbyToRunImpl() = 0;
    virtual NURVO_RESULT DoRunToStandbyImpl() = 0;
    virtual NURVO_RESULT InitChannel() = 0;
    virtual NURVO_RESULT InitSlavePorts() = 0;
    virtual NURVO_RESULT GetProxies() = 0;
    // Walks the state machine to the mode; the first failing step ends it.
    virtual NURVO_RESULT SetOperationMode(KyOperationalMode mode);
    virtual NURVO_RESULT DoIdleToStandy();
    virtual NURVO_RESULT DoStandbyToIdle();
    virtual NURVO_RESULT DoStandbyToRun();
    virtual NURVO_RESULT DoRunToStandby();

    // Extends the event's 16-bit frame id into the 64-bit frame count.
    void ExtendFrameId(FormatEventStatus& status);

    MxPortImpl m_Port;
    bool m_ExclAccess = false;
    // -1 not set, 0 idle, 1 standby, 2 run; the transmit side's
    // format-event thread reads it too.
    std::atomic<int32_t> m_OpMode{-1};
    MxCodedFramePropsSdi m_CodedFrameProps;
    bool m_ResetFrameCount = true;
    int64_t m_FrameCount = 0;
    uint16_t m_LastFrameId = 0;
    bool m_LastFrameIdValid = false;

private:
    NURVO_RESULT StartOrPause(int64_t startFrame, KyOperationalMode mode);
    NURVO_RESULT Transition(NURVO_RESULT (MxChannelMemless::*step)(), int32_t target);
};

#endif // NURVO_MATRIXMEMORYLESS_MXCHANNELMEMLESS_H
