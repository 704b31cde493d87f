/*
 * Turns the USB HD stream into filled frame slots. The parser runs as a state machine over
 * incoming blocks: at each header it asks its sink for a prepared slot, then copies plain payload
 * or video bytes straight into that slot's buffer and passes ancillary symbols to the sink one
 * line at a time. The size helpers give the payload length in the stream and the capacity a slot
 * needs, and the two must agree for a header to be accepted. The line helpers place video and
 * blanking lines within a frame. StoreSdPackets files a line's packets under the layout that
 * KyFrameBuf::Prepare allocates.
 */
#include "Matrix/HdUsbStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Holds for values of 0 and above: RoundUp(5, 4) is (5 + 3) / 4 * 4 = 8, while 0 stays 0.
int64_t RoundUp(int64_t value, int64_t unit) { return (value + unit - 1) / unit * unit; }

template <class T>
void Release(T*& buffer)
{
    std::free(buffer);
    buffer = nullptr;
}

// Grows, frees or keeps one buffer of elements.
template <class T, class C>
bool Reserve(T*& buffer, C& capacity, int64_t wanted)
{
    // Zero frees the buffer, so a slot moved from an ancillary mode to a plain one gives back its
    // HANC and VANC memory.
    if (wanted == 0)
    {
        Release(buffer);
        capacity = 0;
        return true;
    }
    // A kept buffer may be larger than wanted and still holds its old contents; a new one starts
    // zeroed by calloc.
    if (wanted <= static_cast<int64_t>(capacity))
        return true;
    // The old buffer goes before the new one is requested, so contents do not survive growth, and
    // a failed allocation leaves a null pointer with capacity 0.
    Release(buffer);
    capacity = 0;
    buffer = static_cast<T*>(std::calloc(static_cast<size_t>(wanted), sizeof(T)));
    if (buffer == nullptr)
        return false;
    capacity = static_cast<C>(wanted);
    return true;
}

} // namespace

//-----------------------------------------------------------------------------
// Modes and geometry

namespace HdUsb {

// Each valid mode is either plain or ancillary, never both. ParseHeader relies on this when it
// treats every valid mode that is not plain as ancillary.
bool IsValidMode(int mode) { return (mode >= 1 && mode <= 10) || mode == 15; }

bool IsPlainMode(int mode) { return mode == 2 || (mode >= 7 && mode <= 10) || mode == 15; }

bool IsAncMode(int mode) { return mode == 1 || (mode >= 3 && mode <= 6); }

int VideoDivisor(int mode)
{
    switch (mode)
    {
    case 3:
    case 4: return 1;
    case 5: return 2;
    case 6: return 4;
    default: return 0;
    }
}

int VideoBits(int mode) { return mode == 3 ? 10 : 8; }

int64_t PlainPayloadBytes(const MxFramePropsSdi& props, int mode)
{
    const int64_t a = props.LineNumSymbolsVideo();
    const int64_t v = props.NumLinesVideo(3);
    const int64_t f = props.FrameNumSymbols();
    int64_t bytes = 0;
    switch (mode)
    {
    case 2: bytes = (f * 10 + 7) / 8; break;
    case 7: bytes = v * a * 10 / 8; break;
    case 8: bytes = v * a; break;
    case 9: bytes = (v / 2) * (a / 2); break;
    case 10: bytes = (v / 4) * (a / 4); break;
    case 15: bytes = f; break;
    default: return 0;
    }
    // The parser reads 32-bit words, so the padding is part of the payload. In mode 2, 5 symbols
    // give (50 + 7) / 8 = 7 bytes, which become 8.
    return RoundUp(bytes, 4);
}

// Works in bits and rounds to 32-byte units, so 1000 bits become 1024, or 128 bytes. The result is
// at least PlainPayloadBytes for each plain mode, which the capacity check in ParseHeader needs.
// Mode 1 has no payload and yields 0.
int64_t SlotPayloadBytes(const MxFramePropsSdi& props, int mode)
{
    const int64_t a = props.LineNumSymbolsVideo();
    const int64_t v = props.NumLinesVideo(3);
    const int64_t f = props.FrameNumSymbols();
    int64_t bits = 0;
    switch (mode)
    {
    case 2: bits = f * 10; break;
    case 3:
    case 7: bits = v * a * 10; break;
    case 4:
    case 8: bits = v * a * 8; break;
    case 5:
    case 9: bits = (a / 2) * (v / 2) * 8; break;
    case 6:
    case 10: bits = (a / 4) * (v / 4) * 8; break;
    case 15: bits = f * 8; break;
    default: return 0;
    }
    return RoundUp(bits, 256) / 8;
}

bool IsSelectedLine(const MxFramePropsSdi& props, int line, int divisor)
{
    if (divisor <= 0 || !props.IsVideoLine(line))
        return false;
    const int field = props.Line2Field(line);
    // Picks the last line of each group, counted from the start of its own field: divisor 4
    // selects offsets 3, 7, 11 and so on, and divisor 1 selects every video line.
    return (line - props.FieldVideoStartLine(field)) % divisor == divisor - 1;
}

int ActiveLinePosition(const MxFramePropsSdi& props, int line)
{
    const int field = props.Line2Field(line);
    int position = line - props.FieldVideoStartLine(field);
    // Field 2 lines follow all of field 1, so with 540 video lines in field 1 the first video line
    // of field 2 gets position 540.
    if (field == 2)
        position += props.NumLinesVideo(1);
    return position;
}

int VancLineOffset(const MxFramePropsSdi& props, int line)
{
    int offset = line - 1;
    if (line > props.FieldVideoEndLine(1))
        offset -= props.NumLinesVideo(1);
    if (props.IsInterlaced() && line > props.FieldVideoEndLine(2))
        offset -= props.NumLinesVideo(2);
    return offset;
}

} // namespace HdUsb

NURVO_RESULT NurvoRxMode2KyRxMode(int rxMode, int& driverMode)
{
    const int mode = rxMode - 0x10000;
    // The mask pins everything above the low four bits: 0x1000F passes as mode 15, while 0x1000B
    // passes the mask but is refused as mode 11. On refusal driverMode is left untouched.
    if ((rxMode & ~0xF) != 0x10000 || !HdUsb::IsValidMode(mode))
        return NURVO_E_INVALID_ARG;
    driverMode = mode;
    return NURVO_OK;
}

int KyRxMode2NurvoRxMode(int driverMode) { return HdUsb::IsValidMode(driverMode) ? 0x10000 + driverMode : -1; }

//-----------------------------------------------------------------------------
// Frame slot

KyFrameBuf::KyFrameBuf(const MxFramePropsSdi& props) : m_AncCache(props)
{
    // The line counts have no initial values of their own, so they are cleared here; the buffers
    // stay null until Init.
    std::memset(m_Lines, 0, sizeof(m_Lines));
}

KyFrameBuf::~KyFrameBuf()
{
    Release(m_pPayload);
    Release(m_pHanc);
    Release(m_pVanc);
}

bool KyFrameBuf::Init(int64_t payloadBytes, int hancSymbols, int vancSymbols)
{
    const bool ok = Reserve(m_pPayload, m_PayloadCapacity, payloadBytes) &&
                    Reserve(m_pHanc, m_HancCapacity, hancSymbols) && Reserve(m_pVanc, m_VancCapacity, vancSymbols);
    // The midpoints come from the capacity, not from the requested size, so they depend on whether
    // a larger buffer was kept.
    m_pHancMid = m_pHanc != nullptr ? m_pHanc + m_HancCapacity / 2 : nullptr;
    m_pVancMid = m_pVanc != nullptr ? m_pVanc + m_VancCapacity / 2 : nullptr;
    std::memset(m_Lines, 0, sizeof(m_Lines));
    m_AncCache.Reset();
    // The cache works on the slot's own buffers, and Reserve may have freed or moved them, so
    // pointers and sizes are handed over again on each Init.
    m_AncCache.m_pHanc = m_pHanc;
    m_AncCache.m_pVanc = m_pVanc;
    m_AncCache.m_NumHanc = m_HancCapacity;
    m_AncCache.m_NumVanc = m_VancCapacity;
    return ok;
}

bool KyFrameBuf::Prepare(const MxFramePropsSdi& props, int mode)
{
    const bool anc = HdUsb::IsAncMode(mode);
    // One row of H symbols per HANC line and one row of A symbols per VANC line, the same rows
    // StoreSdPackets addresses. Zero for plain modes makes Init free both buffers.
    const int hanc = anc ? props.LineNumSymbolsHanc(false) * props.NumLinesHanc() : 0;
    const int vanc = anc ? props.NumLinesVanc(3) * props.LineNumSymbolsVideo() : 0;
    return Init(HdUsb::SlotPayloadBytes(props, mode), hanc, vanc);
}

//-----------------------------------------------------------------------------
// SD packets of a line

void HdUsb::StoreSdPackets(const MxFramePropsSdi& props, KyFrameBuf& slot, int line, bool vanc,
                           const uint16_t* symbols, int count)
{
    // A segment that opens with its terminator is empty. Lines count from 1 and index m_Lines
    // below, hence the upper bound.
    if (count < 2 || symbols[0] == SEGMENT_END || line < 1 || line > MAX_LINES)
        return;
    const int room = vanc ? props.LineNumSymbolsVideo() : props.LineNumSymbolsHanc(false);
    const int64_t start = static_cast<int64_t>(vanc ? VancLineOffset(props, line) : line - 1) * room;
    uint16_t* buffer = vanc ? slot.m_pVanc : slot.m_pHanc;
    const int capacity = vanc ? slot.m_VancCapacity : slot.m_HancCapacity;
    if (buffer == nullptr || start < 0 || start + room > capacity)
        return;
    // A reference into the slot's line table: a second call for the same line continues behind the
    // packets already stored.
    int32_t& stored = vanc ? slot.m_Lines[line - 1].m_Vanc[0] : slot.m_Lines[line - 1].m_Hanc[0];
    int at = 0;
    // Seven symbols make the shortest packet: three of data flag, then DID, SDID or DBN, data
    // count and checksum.
    while (at + 7 <= count)
    {
        if (symbols[at] != 0x000 || symbols[at + 1] != 0x3FF || symbols[at + 2] != 0x3FF)
            break;
        // The count is in the low 8 bits, with parity above it: 0x104 means 4 data words, so 11
        // symbols in all.
        const int length = (symbols[at + 5] & 0xFF) + 7;
        // A packet must lie within the line's symbols and fit its room.
        if (at + length > count || stored + length > room)
            break;
        uint16_t* dest = buffer + start + stored;
        std::memcpy(dest, symbols + at, static_cast<size_t>(length) * sizeof(uint16_t));
        AncPktInfo info;
        info.m_pBuf = buffer;
        info.m_BufLen = capacity;
        // Counted from the start of the whole buffer, not from the start of the line.
        info.m_Position = static_cast<int>(start + stored);
        info.m_Did = symbols[at + 3] & 0xFF;
        info.m_SdidOrDbn = symbols[at + 4] & 0xFF;
        info.m_Length = length;
        info.m_Line = line;
        info.m_Stream = AncCode::STREAM_SD;
        info.m_Space = vanc ? AncCode::SPACE_VANC : AncCode::SPACE_HANC;
        // The count has not moved yet, so the symbols just copied for a refused record do not
        // count as stored.
        if (NurvoFailed(slot.m_AncCache.m_Toc.AddPacket(info)))
            break;
        stored += length;
        at += length;
    }
}

//-----------------------------------------------------------------------------
// Parser

HdUsbStreamParser::HdUsbStreamParser(const MxFramePropsSdi& props, IHdUsbParserSink& sink)
    : m_Props(props), m_Sink(sink)
{}

// The line number, payload offset and terminator count are not touched, because ParseHeader sets
// them before they are used again.
void HdUsbStreamParser::Reset()
{
    m_State = State::Search;
    m_Bits = 0;
    m_NumBits = 0;
    m_LineCount = 0;
}

int HdUsbStreamParser::LineBufferSymbols(int mode) const
{
    if (!HdUsb::IsAncMode(mode))
        return 0;
    // One buffer serves HANC and VANC in turn, so the longer decides: H = 280 and A = 1440 give
    // 1443.
    return std::max(m_Props.LineNumSymbolsHanc(false), m_Props.LineNumSymbolsVideo()) + 3;
}

bool HdUsbStreamParser::Parse(const uint8_t* data, int bytes)
{
    int at = 0;
    // Up to three bytes at the end of a block are not kept for the next call, so blocks should be
    // whole words long.
    while (at + 4 <= bytes)
    {
        if (m_State == State::CopyPayload || m_State == State::VideoBytes)
        {
            // Copying resumes across blocks: with 100 bytes wanted and 60 left in the block, 60
            // are copied now and 40 from the next one. The room was checked when the copy was set
            // up.
            const int64_t want = m_Expected - m_Copied;
            const int take = static_cast<int>(std::min<int64_t>(want, bytes - at));
            std::memcpy(m_pPayload + m_PayloadOffset + m_Copied, data + at, static_cast<size_t>(take));
            m_Copied += take;
            at += take;
            if (m_Copied < m_Expected)
                continue;
            if (m_State == State::CopyPayload)
                m_State = State::ExpectSync;
            else
            {
                // The next selected line is appended directly behind this one; ParseSymbol resets
                // m_Copied when it starts that line.
                m_PayloadOffset += m_Expected;
                if (!NextLine())
                    return false;
            }
            continue;
        }
        uint32_t word;
        // Copied rather than cast, since the block need not be aligned. The bytes are taken in
        // host order, which suits a little-endian host.
        std::memcpy(&word, data + at, sizeof(word));
        at += 4;
        if (!ParseWord(word))
            return false;
    }
    return true;
}

bool HdUsbStreamParser::ParseWord(uint32_t word)
{
    switch (m_State)
    {
    case State::Search:
        if (word == HdUsb::SYNC_WORD)
            m_State = State::AfterSync;
        return true;
    case State::AfterSync:
        // A repeated synchronisation word stays in this state, so SYNC, SYNC, MARKER still finds
        // the header. Anything else resumes the search without an error.
        m_State = word == HdUsb::MARKER_WORD ? State::Header
                : word == HdUsb::SYNC_WORD   ? State::AfterSync : State::Search;
        return true;
    case State::ExpectMarker:
        // Once a frame has been parsed the next must follow directly, so a mismatch is an error
        // here and not a new search.
        if (word != HdUsb::MARKER_WORD)
            return false;
        m_State = State::Header;
        return true;
    case State::Header:
        return ParseHeader(word);
    case State::ExpectSync:
        if (word != HdUsb::SYNC_WORD)
            return false;
        // A frame is reported when the synchronisation word of its successor arrives, so the last
        // frame of a stream stays unreported until then.
        m_Sink.OnFrameComplete();
        m_State = State::ExpectMarker;
        return true;
    case State::AncLines:
        // The new word goes above the leftover bits. At most 9 are left, so 41 bits fit. From
        // empty, a word gives 3 symbols and leaves 2 bits; the next makes 34, giving 3 more and
        // leaving 4.
        m_Bits |= static_cast<uint64_t>(word) << m_NumBits;
        m_NumBits += 32;
        // The state is tested each round because a symbol can end the ancillary part and switch to
        // video bytes or to the next frame.
        while (m_State == State::AncLines && m_NumBits >= 10)
        {
            const uint16_t symbol = static_cast<uint16_t>(m_Bits & 0x3FF);
            m_Bits >>= 10;
            m_NumBits -= 10;
            if (!ParseSymbol(symbol))
                return false;
        }
        return true;
    default:
        return false;
    }
}

bool HdUsbStreamParser::ParseHeader(uint32_t word)
{
    // For example, 0x0325 is sequence 0x25 in mode 3.
    const int mode = static_cast<int>((word >> 8) & 0xF);
    if (!HdUsb::IsValidMode(mode) || !m_Sink.OnHeader(static_cast<int>(word & 0xFF), mode))
        return false;
    m_Mode = mode;
    // Asked for after OnHeader, which prepares the slot and may replace its buffer.
    m_pPayload = m_Sink.Payload(m_PayloadCapacity);
    m_PayloadOffset = 0;
    m_Copied = 0;
    m_Bits = 0;
    m_NumBits = 0;
    if (HdUsb::IsPlainMode(mode))
    {
        m_Expected = HdUsb::PlainPayloadBytes(m_Props, mode);
        if (m_Expected > m_PayloadCapacity || (m_Expected > 0 && m_pPayload == nullptr))
            return false;
        m_State = m_Expected > 0 ? State::CopyPayload : State::ExpectSync;
        return true;
    }
    m_LineCapacity = LineBufferSymbols(mode);
    if (static_cast<int>(m_LineBuf.size()) < m_LineCapacity)
        m_LineBuf.resize(static_cast<size_t>(m_LineCapacity));
    m_LineCount = 0;
    m_EndsSeen = 0;
    m_Line = 1;
    m_AncState = Anc::Hanc;
    m_State = State::AncLines;
    return true;
}

bool HdUsbStreamParser::ParseSymbol(uint16_t symbol)
{
    if (m_AncState == Anc::LineInfo)
    {
        const bool field2 = (symbol & 0x100) != 0;
        const bool vanc = (symbol & 0x080) != 0;
        // The symbol is checked against the parser's own line count; a mismatch means the two have
        // drifted apart and ends parsing.
        if (field2 != (m_Props.Line2Field(m_Line) == 2) || vanc != m_Props.IsVancLine(m_Line))
            return false;
        m_Bits = 0;
        m_NumBits = 0;
        if (vanc)
        {
            m_AncState = Anc::Vanc;
            return true;
        }
        const int divisor = HdUsb::VideoDivisor(m_Mode);
        if (divisor > 0 && HdUsb::IsSelectedLine(m_Props, m_Line, divisor))
        {
            // With A = 1440, mode 3 takes 1440 * 10 / 8 = 1800 bytes and mode 5 takes 720.
            m_Expected = static_cast<int64_t>(m_Props.LineNumSymbolsVideo() / divisor) * HdUsb::VideoBits(m_Mode) / 8;
            m_Copied = 0;
            if (m_pPayload == nullptr || m_PayloadOffset + m_Expected > m_PayloadCapacity)
                return false;
            m_State = State::VideoBytes;
            return true;
        }
        // An active line without video in this mode ends with its information symbol.
        return NextLine();
    }
    // Checked before the write, so a segment whose terminator never comes fails instead of running
    // past the buffer.
    if (m_LineCount >= m_LineCapacity)
        return false;
    m_LineBuf[static_cast<size_t>(m_LineCount++)] = symbol;
    if (symbol != HdUsb::SEGMENT_END)
        return true;
    // SD has one segment per line part, other standards two. The terminators are stored and
    // counted too.
    if (++m_EndsSeen < (m_Props.IsSd() ? 1 : 2))
        return true;
    return EndSegments(m_AncState == Anc::Vanc);
}

bool HdUsbStreamParser::EndSegments(bool vanc)
{
    const bool stored = m_Sink.OnAncSegments(m_Line, vanc, m_LineBuf.data(), m_LineCount);
    m_LineCount = 0;
    m_EndsSeen = 0;
    if (!stored)
        return false;
    if (!vanc)
    {
        // The leftover bits are kept here, because the information symbol follows the HANC in the
        // same packed run.
        m_AncState = Anc::LineInfo;
        return true;
    }
    m_Bits = 0;
    m_NumBits = 0;
    return NextLine();
}

// Also brings the parser back from VideoBytes to symbols. Lines run from 1 to NumLines, after
// which a synchronisation word must follow.
bool HdUsbStreamParser::NextLine()
{
    m_Line++;
    m_AncState = Anc::Hanc;
    m_Bits = 0;
    m_NumBits = 0;
    if (m_Line > m_Props.NumLines())
    {
        m_State = State::ExpectSync;
        return true;
    }
    m_State = State::AncLines;
    return true;
}
