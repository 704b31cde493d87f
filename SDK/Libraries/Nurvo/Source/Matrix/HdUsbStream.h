// The USB HD stream of the USB HD-SDI devices: receive modes, the frame slot
// the stream is parsed into, and the stream parser.
//
// The stream is a run of 32-bit little-endian words. A frame starts with the
// synchronisation word 0x000FFFFF, the marker 0xF0000000 and a header word
// (bits 0-7 sequence byte, bits 8-11 frame mode). Plain-copy modes (2, 7-10,
// 15) carry the frame's bytes; ancillary modes (1, 3-6) carry each line's
// HANC segments (10-bit symbols, one segment per stream each ended by 0x3FE;
// HD as interleaved chroma/luma pairs), a line-information symbol (bit 8
// field 2, bit 7 vertical blanking; the rest of its word is skipped), the
// VANC segments of a blanking line (the rest of the word skipped), and the
// video bytes of a selected active line. After the last line, or the
// plain payload, the next word is the synchronisation word of the next frame.
#ifndef NURVO_MATRIX_HDUSBSTREAM_H
#define NURVO_MATRIX_HDUSBSTREAM_H

#include "Matrix/AncCache.h"
#include "Nurvo.h"
#include "Util/MxFramePropsSdi.h"

#include <atomic>
#include <cstdint>
#include <vector>

class KyFrameBuf;

namespace HdUsb {

constexpr uint32_t SYNC_WORD = 0x000FFFFFu;
constexpr uint32_t MARKER_WORD = 0xF0000000u;
constexpr uint16_t SEGMENT_END = 0x3FE;
constexpr int NUM_SLOTS = 8;
constexpr int MAX_LINES = 1125;

// Whether a frame mode is valid, carries its frame as plain bytes, carries
// ancillary lines, carries video.
bool IsValidMode(int mode);
bool IsPlainMode(int mode);
bool IsAncMode(int mode);
// Video line divisor of an ancillary mode (1 for 3 and 4, 2 for 5, 4 for 6;
// 0 without video) and bits of its video symbols.
int VideoDivisor(int mode);
int VideoBits(int mode);
// Bytes of the plain payload in the stream (a multiple of 4).
int64_t PlainPayloadBytes(const MxFramePropsSdi& props, int mode);
// The payload a slot holds: the mode's bits rounded up to 256, in bytes.
int64_t SlotPayloadBytes(const MxFramePropsSdi& props, int mode);
// Whether an active line is one whose video an ancillary mode sends.
bool IsSelectedLine(const MxFramePropsSdi& props, int line, int divisor);
// The line's position among the active lines of the frame (field 1 first).
int ActiveLinePosition(const MxFramePropsSdi& props, int line);
// Non-video lines before the line: the index of a VANC line's data.
int VancLineOffset(const MxFramePropsSdi& props, int line);

} // namespace HdUsb

namespace HdUsb {
// Stores the packets of one SD line's HANC or VANC segment in the slot: each
// 000 3FF 3FF packet (DC + 7 symbols) from the segment's start is copied to
// the line's place (HANC: (line - 1) x H, VANC: VancLineOffset x A) and
// entered in the slot's table of contents; the first word that starts no
// packet, a packet beyond the segment's symbols or beyond the line's room
// (H or A), or a refused record ends the line.
void StoreSdPackets(const MxFramePropsSdi& props, KyFrameBuf& slot, int line, bool vanc, const uint16_t* symbols,
                    int count);
} // namespace HdUsb

// Receive modes: API value (0x10001-0x1000A, 0x1000F) and driver value.
NURVO_RESULT NurvoRxMode2KyRxMode(int rxMode, int& driverMode);
int KyRxMode2NurvoRxMode(int driverMode);

// What every frame slot of a USB channel's ring holds.
class HdUsbSlot
{
public:
    virtual ~HdUsbSlot() {}
    // Prepares the buffers for a frame of the mode; false when memory runs
    // out.
    virtual bool Prepare(const MxFramePropsSdi& props, int mode) = 0;

    uint8_t* m_pPayload = nullptr;
    int64_t m_PayloadCapacity = 0;
    std::atomic<bool> m_Complete{false};
    uint8_t m_Sequence = 0;
    int m_FrameMode = 0;
    int64_t m_StartTime = 0;
    int64_t m_EndTime = 0;
    // The frame number the slot is addressed under; -1 before any.
    std::atomic<int64_t> m_FrameNumber{-1};
};

// One frame slot of the USB HD-SDI channel: payload, HANC and VANC symbols
// with the SD packets' table of contents and the per-line counts.
class KyFrameBuf : public HdUsbSlot
{
public:
    struct LineAnc
    {
        int32_t m_Hanc[2];      // symbols stored on the line, second stream
        int32_t m_Vanc[2];
    };

    explicit KyFrameBuf(const MxFramePropsSdi& props);
    ~KyFrameBuf() override;
    KyFrameBuf(const KyFrameBuf&) = delete;
    KyFrameBuf& operator=(const KyFrameBuf&) = delete;

    // Grows, frees or keeps each buffer; clears the line table and the cache.
    // False when memory runs out (the slot then holds no buffers).
    bool Init(int64_t payloadBytes, int hancSymbols, int vancSymbols);
    // Init with the sizes a frame of the mode needs.
    bool Prepare(const MxFramePropsSdi& props, int mode) override;

    uint16_t* m_pHanc = nullptr;
    uint16_t* m_pVanc = nullptr;
    int m_HancCapacity = 0;
    int m_VancCapacity = 0;
    uint16_t* m_pHancMid = nullptr;
    uint16_t* m_pVancMid = nullptr;
    AncCacheUsb m_AncCache;
    LineAnc m_Lines[HdUsb::MAX_LINES];
};

// What the parser hands to its channel.
class IHdUsbParserSink
{
public:
    virtual ~IHdUsbParserSink() {}
    // A valid header: the slot is prepared for the mode; false is a parse
    // error.
    virtual bool OnHeader(int sequence, int mode) = 0;
    // The current slot's payload buffer and its capacity.
    virtual uint8_t* Payload(int64_t& capacity) = 0;
    // One line's HANC or VANC segments as received (terminators included);
    // false is a parse error.
    virtual bool OnAncSegments(int line, bool vanc, const uint16_t* symbols, int count) = 0;
    virtual void OnFrameComplete() = 0;
};

// The stream parser: word by word within a block; its state survives
// between blocks.
class HdUsbStreamParser
{
public:
    HdUsbStreamParser(const MxFramePropsSdi& props, IHdUsbParserSink& sink);

    // Back to searching for a synchronisation word.
    void Reset();
    // Parses whole words of a block; false on a parse error (the parser then
    // needs a Reset).
    bool Parse(const uint8_t* data, int bytes);
    // The line buffer's capacity in symbols for a mode (0 without
    // ancillary lines).
    int LineBufferSymbols(int mode) const;

private:
    enum class State
    {
        Search,
        AfterSync,
        ExpectMarker,
        Header,
        CopyPayload,
        AncLines,
        VideoBytes,
        ExpectSync,
    };
    enum class Anc
    {
        Hanc,
        LineInfo,
        Vanc,
    };

    bool ParseWord(uint32_t word);
    bool ParseHeader(uint32_t word);
    bool ParseSymbol(uint16_t symbol);
    bool EndSegments(bool vanc);
    bool NextLine();

    const MxFramePropsSdi& m_Props;
    IHdUsbParserSink& m_Sink;
    State m_State = State::Search;
    int m_Mode = 0;
    int64_t m_Copied = 0;
    int64_t m_Expected = 0;
    int64_t m_PayloadOffset = 0;
    int m_Line = 1;
    Anc m_AncState = Anc::Hanc;
    int m_EndsSeen = 0;
    uint64_t m_Bits = 0;
    int m_NumBits = 0;
    std::vector<uint16_t> m_LineBuf;
    int m_LineCount = 0;
    int m_LineCapacity = 0;
    uint8_t* m_pPayload = nullptr;
    int64_t m_PayloadCapacity = 0;
};

#endif // NURVO_MATRIX_HDUSBSTREAM_H
