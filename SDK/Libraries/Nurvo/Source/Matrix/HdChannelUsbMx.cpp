/*
 * Fills USB frame slots with ancillary symbols while a frame arrives, and reads complete slots
 * back as video, packed lines or raw ancillary words. OnHeader flags gaps in the stream,
 * EndTimeStamp uses that flag to stamp the frame, and OnAncSegments hands each line's symbols to
 * StoreStreams, which appends them per stream and records end indices in the slot's line table.
 * AncRead subtracts neighbouring rows of that table to find a line's symbols and rebuilds the line
 * around them. The table therefore needs a frame's lines in ascending order, with HANC stored
 * before VANC on each line. The video and line reads leave argument checks and slot lookup to the
 * base class and then narrow the frame modes.
 */
#include "Matrix/HdChannelUsbMx.h"

#include "Matrix/HdUsbConvert.h"
#include "Matrix/HdUsbReadOut.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Ten-bit blanking levels, chroma 512 and luma 64, used where a line has fewer stored symbols than
// its place in the output.
constexpr uint16_t FILL_C = 0x200;
constexpr uint16_t FILL_Y = 0x040;

// Grows, frees or keeps one buffer.
template <class T>
bool Reserve(T*& buffer, int64_t& capacity, int64_t wanted)
{
    // A size of zero is a request to free, so a slot can drop buffers that its new mode does not
    // use.
    if (wanted == 0)
    {
        std::free(buffer);
        buffer = nullptr;
        capacity = 0;
        return true;
    }
    // A kept buffer still holds its old contents; only a newly allocated one is zeroed.
    if (wanted <= capacity)
        return true;
    // The old block is freed before the new one is requested, so contents are not carried over. If
    // calloc fails, the buffer is null and the capacity 0, and the next call tries again.
    std::free(buffer);
    buffer = static_cast<T*>(std::calloc(static_cast<size_t>(wanted), sizeof(T)));
    capacity = buffer != nullptr ? wanted : 0;
    return buffer != nullptr;
}

// The raw layout's symbol writer: 16-bit words, counting what it wrote.
struct RawOut
{
    // Put does not check for room. AncRead works out the whole output size and compares it with
    // the buffers before the first word is written.
    uint8_t* m_pBuf;
    int64_t m_Words = 0;
    void Put(uint16_t w)
    {
        // Writing byte by byte gives little-endian words on any host and needs no alignment of the
        // caller's buffer.
        m_pBuf[2 * m_Words] = static_cast<uint8_t>(w);
        m_pBuf[2 * m_Words + 1] = static_cast<uint8_t>(w >> 8);
        m_Words++;
    }
};

} // namespace

//-----------------------------------------------------------------------------
// Slot

MxUsbFrameBuf::MxUsbFrameBuf() { std::memset(m_Lines, 0, sizeof(m_Lines)); }

MxUsbFrameBuf::~MxUsbFrameBuf()
{
    std::free(m_pPayload);
    for (uint16_t* symbols : m_pSymbols)
        std::free(symbols);
}

bool MxUsbFrameBuf::Init(int64_t payloadBytes, int hancSymbols, int vancSymbols)
{
    bool ok = Reserve(m_pPayload, m_PayloadCapacity, payloadBytes);
    // Streams A and B share one capacity member, so each of the four buffers gets its own copy for
    // Reserve to update.
    int64_t capacities[4] = {m_HancCapacity, m_HancCapacity, m_VancCapacity, m_VancCapacity};
    for (int kind = 0; kind < 4; kind++)
    {
        int64_t capacity = capacities[kind];
        // Reserve stands before "&& ok" so that it runs for the remaining buffers even after one
        // has failed.
        ok = Reserve(m_pSymbols[kind], capacity, kind < VANC_A ? hancSymbols : vancSymbols) && ok;
        capacities[kind] = capacity;
    }
    // The smaller capacity of the pair counts. If A was allocated but B failed, the result is 0,
    // so StoreStreams writes to neither and the next Init with a size above zero reallocates both.
    m_HancCapacity = static_cast<int>(std::min(capacities[HANC_A], capacities[HANC_B]));
    m_VancCapacity = static_cast<int>(std::min(capacities[VANC_A], capacities[VANC_B]));
    std::memset(m_Lines, 0, sizeof(m_Lines));
    return ok;
}

bool MxUsbFrameBuf::Prepare(const MxFramePropsSdi& props, int mode)
{
    // In modes without ancillary data both counts are 0, which makes Init free the symbol buffers.
    // That is why AncRead must check the mode before it touches them.
    const bool anc = HdUsb::IsAncMode(mode);
    const int hanc = anc ? props.LineNumSymbolsHanc(false) * props.NumLinesHanc() + 4 : 0;
    const int vanc = anc ? props.NumLinesVanc(3) * props.LineNumSymbolsVideo() + 4 : 0;
    return Init(HdUsb::SlotPayloadBytes(props, mode), hanc, vanc);
}

//-----------------------------------------------------------------------------
// Channel

HdChannelUsbMx::HdChannelUsbMx(const MxFramePropsSdi& props) : HdChannelUsb(props) {}

// Stops while this class's overrides and members still exist; after this body, virtual calls
// resolve to the base class.
HdChannelUsbMx::~HdChannelUsbMx() { Stop(); }

// OnAncSegments and AncRead cast slots back to MxUsbFrameBuf, so this channel must create that
// type.
HdUsbSlot* HdChannelUsbMx::NewSlot() { return new MxUsbFrameBuf(); }

NURVO_RESULT HdChannelUsbMx::Start(int64_t startFrame, bool autoAdvance, bool multiLink, int pixelOffset,
                                   unsigned vpid1, unsigned vpid2, bool flag3)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    if (autoAdvance || multiLink)
        return NURVO_E_NOT_SUPPORTED;
    // Checked before the fields below are reset, so a second Start cannot disturb the timing state
    // of a running stream.
    if (IsStarted())
        return NURVO_E_STARTED;
    const KyFractionInt& fps = Props().m_Fps;
    if (fps.m_Num <= 0 || fps.m_Den <= 0)
        return NURVO_E_NO_VIDSTD;
    // Frame length in reference clock ticks: 25/1 gives 2,160,000 and 30000/1001 gives 1,801,800.
    // The check above keeps the divisor from being zero.
    m_FramePeriod = REF_CLOCK_HZ * fps.m_Den / fps.m_Num;
    m_LastEnd = 0;
    // Set before the base class starts, so the first frame is stamped as one after a gap.
    m_Discontinuity = true;
    m_BackOff = 1;
    return HdChannelUsb::Start(startFrame, false, false, pixelOffset, vpid1, vpid2, flag3);
}

NURVO_RESULT HdChannelUsbMx::RepeatFrame() { return NURVO_E_NOT_IMPLEMENTED; }

NURVO_RESULT HdChannelUsbMx::WaitFrame(int64_t&, int64_t&) { return NURVO_E_NOT_IMPLEMENTED; }

NURVO_RESULT HdChannelUsbMx::SetBitstreamCallback(BitstreamCallback, void*) { return NURVO_E_NOT_SUPPORTED; }

int HdChannelUsbMx::BackOffRounds()
{
    // Returns 1, 2, 3 and so on up to 50 on successive calls, until OnPass sets the count back to
    // 1.
    const int rounds = m_BackOff;
    m_BackOff = std::min(m_BackOff + 1, 50);
    return rounds;
}

bool HdChannelUsbMx::OnHeader(int sequence, int mode)
{
    // Read before the base class gets the header, so the comparison uses the number known up to
    // now. Sequence numbers wrap at 8 bits: after 255 the expected number is 0. A repeated number
    // counts as a gap too, as does having no earlier number (negative).
    const int last = LastSequence();
    m_Discontinuity = last < 0 || sequence != ((last + 1) & 0xFF);
    return HdChannelUsb::OnHeader(sequence, mode);
}

int64_t HdChannelUsbMx::EndTimeStamp(const HdUsbSlot& slot, int64_t now)
{
    // P x 1.00002 in 64 bits: 2.16e12 at 25 Hz before the division.
    const int64_t end = m_Discontinuity ? now - GAP_STAMP_TICKS
                                        : std::min(now, slot.m_StartTime + m_FramePeriod * 1000020 / 1000000);
    // Without a gap the stamp is the slot's start plus slightly more than one period, 2,160,043
    // ticks at 25 Hz, but not later than the clock.
    m_LastEnd = end;
    return end;
}

bool HdChannelUsbMx::OnAncSegments(int line, bool vanc, const uint16_t* symbols, int count)
{
    // The cast also yields null when there is no current slot, so both cases return false.
    MxUsbFrameBuf* slot = dynamic_cast<MxUsbFrameBuf*>(CurrentSlot());
    return slot != nullptr && HdUsb::StoreStreams(Props(), *slot, line, vanc, symbols, count);
}

bool HdUsb::StoreStreams(const MxFramePropsSdi& props, MxUsbFrameBuf& slot, int line, bool vanc,
                         const uint16_t* symbols, int count)
{
    if (line < 1 || line >= MxUsbFrameBuf::NUM_LINE_ENTRIES)
        return false;
    const bool hd = !props.IsSd();
    // A HANC call first copies the previous row, so all four end indices carry forward and a line
    // without VANC gets an empty range. A HANC call after the VANC call of the same line would
    // wipe the VANC index.
    int32_t* entry = slot.m_Lines[line];
    if (!vanc)
        std::memcpy(entry, slot.m_Lines[line - 1], sizeof(slot.m_Lines[0]));
    const int a = vanc ? MxUsbFrameBuf::VANC_A : MxUsbFrameBuf::HANC_A;
    const int b = a + 1;
    // In HD the two streams share the line's symbols equally, so each may take half.
    const int perLine = vanc ? (hd ? props.LineNumSymbolsVideo() / 2 : props.LineNumSymbolsVideo())
                             : (hd ? props.LineNumSymbolsHanc(false) / 2 : props.LineNumSymbolsHanc(false));
    const int32_t* previous = slot.m_Lines[line - 1];
    // Two limits apply: the line's share, counted from the previous row's end, and the buffer's
    // capacity. Symbols stored before a failure stay counted in the row.
    auto store = [&](int kind, uint16_t symbol) {
        if (entry[kind] - previous[kind] >= perLine || entry[kind] >= slot.Capacity(kind))
            return false;
        slot.Symbols(kind)[entry[kind]++] = symbol;
        return true;
    };
    // The rest of one stream up to its end word.
    auto rest = [&](int kind, int from) {
        for (int i = from; i < count && symbols[i] != HdUsb::SEGMENT_END; i++)
            if (!store(kind, symbols[i]))
                return false;
        return true;
    };
    if (!hd)
        return rest(a, 0);
    // Pairs run until one stream ends, then the other continues unpaired. C0 Y0 C1 Y1 END Y2 Y3
    // END puts C0 C1 in B and Y0 to Y3 in A.
    for (int i = 0; i < count; i += 2)
    {
        if (symbols[i] == HdUsb::SEGMENT_END)
            return rest(a, i + 1);      // chroma ended: luma alone
        // An odd count leaves one last symbol, which stands in a chroma position.
        if (i + 1 >= count)
            return store(b, symbols[i]);
        // Luma ended first: this pair's chroma symbol is still valid, and all that follows up to
        // the end word is chroma.
        if (symbols[i + 1] == HdUsb::SEGMENT_END)
            return store(b, symbols[i]) && rest(b, i + 2);
        if (!store(b, symbols[i]) || !store(a, symbols[i + 1]))
            return false;
    }
    return true;
}

//-----------------------------------------------------------------------------
// Reads

NURVO_RESULT HdChannelUsbMx::GetReqDmaSize(KyFrameBufTrParsVideo& pars, int& size)
{
    return HdChannelUsb::GetReqDmaSize(pars, size);
}

NURVO_RESULT HdChannelUsbMx::GetReqDmaSize(KyFrameBufTrParsRaw& pars, int& size)
{
    return HdChannelUsb::GetReqDmaSize(pars, size);
}

NURVO_RESULT HdChannelUsbMx::GetReqDmaSize(KyFrameBufTrParsAnc2& pars, int& size, int& extra)
{
    const MxFramePropsSdi& props = Props();
    const int perLine = pars.m_AncType == 2 ? props.LineNumSymbols() - props.LineNumSymbolsVideo()
                                            : props.LineNumSymbolsVideo();
    // A negative line count is treated as zero lines.
    int64_t n = static_cast<int64_t>(std::max(pars.m_NumLines, 0)) * perLine;
    // Room for the four closing words that AncRead writes after HANC, once for SD and once for
    // each of the two HD buffers.
    if (pars.m_Stream != 0)
        n += pars.m_AltFormat ? 8 : 4;
    if (pars.m_AltFormat)
    {
        // HD output is split evenly over two buffers. One HANC line of 1,440 symbols gives (1440 +
        // 8) / 2 = 724 symbols for each.
        n /= 2;
        size = extra = HdUsbTransferBytes(n, pars.m_DataFormat);
        return NURVO_OK;
    }
    size = HdUsbTransferBytes(n, pars.m_DataFormat);
    extra = 0;
    return NURVO_OK;
}

NURVO_RESULT HdChannelUsbMx::ReadVideo(KyFrameBufTrParsVideo& pars, int)
{
    int required = 0;
    const HdUsbSlot* slot = nullptr;
    NURVO_RESULT result = PrepareVideoRead(pars, required, slot);
    if (NurvoFailed(result))
        return result;
    // Narrower than the base class, which passes any mode on to the reader.
    if (slot->m_FrameMode < 3 || slot->m_FrameMode > 10)
        return NURVO_E_UNSUP_FORMAT;
    result = HdUsbReadOut::ReadVideo(Props(), {slot->m_pPayload, slot->m_PayloadCapacity, slot->m_FrameMode}, pars,
                                     required);
    if (NurvoFailed(result))
        return result;
    pars.m_BufSize = required;
    return NURVO_OK;
}

NURVO_RESULT HdChannelUsbMx::ReadSdiLines(KyFrameBufTrParsRaw& pars, int)
{
    int required = 0;
    const HdUsbSlot* slot = nullptr;
    NURVO_RESULT result = PrepareLinesRead(pars, required, slot);
    if (NurvoFailed(result))
        return result;
    // Only whole-line slots in mode 2 are served here; the base class also takes 15 and rebuilds
    // lines for 3 and 4.
    if (slot->m_FrameMode != 2)
        return NURVO_E_UNSUP_FORMAT;
    if (pars.m_DataFormat != 64)
        return NURVO_E_INVALID_ARG;
    result = HdUsbReadOut::ReadCompleteLines(Props(), {slot->m_pPayload, slot->m_PayloadCapacity, 2}, pars,
                                             required);
    if (NurvoFailed(result))
        return result;
    pars.m_BufSize = required;
    return NURVO_OK;
}

NURVO_RESULT HdChannelUsbMx::AncRead(KyFrameBufTrParsAnc2& pars, int)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    if (pars.m_pBuf == nullptr)
        return NURVO_E_INVALID_BUF;
    if (pars.m_AltFormat)
    {
        if (pars.m_pAux == nullptr)
            return NURVO_E_INVALID_BUF;
        if (pars.m_ExtraSize != pars.m_BufSize)
            return NURVO_E_INTERNAL;
    }
    const MxUsbFrameBuf* slot = dynamic_cast<const MxUsbFrameBuf*>(CompleteSlot(pars.m_Frame));
    if (slot == nullptr)
        return NURVO_E_INVALID_FRAME;
    const MxFramePropsSdi& props = Props();
    const bool hd = !props.IsSd();
    // HD needs the two-buffer form and SD the single one, because HD streams are written
    // separately: luma to m_pBuf, chroma to m_pAux.
    if (pars.m_AltFormat != hd)
        return NURVO_E_INVALID_BUF;
    const bool hanc = pars.m_AncType == 2;
    if ((hanc && pars.m_Stream != 1) || (!hanc && pars.m_Stream != 0))
        return NURVO_E_NOT_SUPPORTED;
    // The line table has entries for lines 1 to 1,125 of the frame.
    const int first = pars.m_StartLine, lines = pars.m_NumLines;
    if (first < 1 || lines < 0 || first + lines - 1 > props.NumLines() ||
        first + lines - 1 >= MxUsbFrameBuf::NUM_LINE_ENTRIES)
        return NURVO_E_INVALID_ARG;
    if (!HdUsb::IsAncMode(slot->m_FrameMode))
        return NURVO_E_UNSUP_FORMAT;
    const int a = props.LineNumSymbolsVideo();
    // Symbols of one kind on a line: its end index minus that of the line before.
    auto count = [slot](int line, int kind) { return slot->m_Lines[line][kind] - slot->m_Lines[line - 1][kind]; };
    // Words of the layout per buffer.
    int64_t words = 0;
    // An HD HANC line takes 12 fixed words (EAV 4, line number 2, constants 2, SAV 4) plus the
    // longer stream. With 20 luma and 6 chroma symbols each buffer gets 32 words, and chroma is
    // padded by 14.
    for (int line = first; line < first + lines; line++)
    {
        if (hanc)
            words += hd ? 12 + std::max(count(line, MxUsbFrameBuf::HANC_A), count(line, MxUsbFrameBuf::HANC_B))
                        : 8 + count(line, MxUsbFrameBuf::HANC_A);
        else
            words += hd ? a / 2 : a;
    }
    if (hanc)
        words += 4;
    const int64_t bytes = 2 * words;
    if (bytes > pars.m_BufSize || (hd && bytes > pars.m_ExtraSize))
        return NURVO_E_BUF_TOO_SMALL;

    // For SD the second writer may hold a null pointer; buffers is then 1, so it is not used.
    RawOut outs[2] = {{pars.m_pBuf}, {static_cast<uint8_t*>(pars.m_pAux)}};
    const int buffers = hd ? 2 : 1;
    for (int line = first; line < first + lines; line++)
    {
        if (hanc)
        {
            const uint16_t eav = static_cast<uint16_t>(props.ComputeStatusWord(line, true));
            const uint16_t sav = static_cast<uint16_t>(props.ComputeStatusWord(line, false));
            const int nA = count(line, MxUsbFrameBuf::HANC_A);
            const int nB = count(line, MxUsbFrameBuf::HANC_B);
            const int longer = hd ? std::max(nA, nB) : nA;
            for (int k = 0; k < buffers; k++)
            {
                RawOut& out = outs[k];
                const int kind = k == 0 ? MxUsbFrameBuf::HANC_A : MxUsbFrameBuf::HANC_B;
                const int n = k == 0 ? nA : nB;
                const uint16_t* symbols = slot->Symbols(kind) + slot->m_Lines[line - 1][kind];
                out.Put(0x3FF), out.Put(0), out.Put(0), out.Put(eav);
                if (hd)
                {
                    out.Put(HdUsbReadOut::LineNumberWord0(line));
                    out.Put(HdUsbReadOut::LineNumberWord1(line));
                    // HD-SDI places the line CRC here; two fixed words are written instead and no
                    // CRC is computed.
                    out.Put(0x100), out.Put(0x100);
                }
                for (int i = 0; i < n; i++)
                    out.Put(symbols[i]);
                for (int i = n; i < longer; i++)
                    out.Put(k == 0 ? FILL_Y : FILL_C);
                out.Put(0x3FF), out.Put(0), out.Put(0), out.Put(sav);
            }
        }
        else
        {
            for (int k = 0; k < buffers; k++)
            {
                RawOut& out = outs[k];
                const int kind = k == 0 ? MxUsbFrameBuf::VANC_A : MxUsbFrameBuf::VANC_B;
                const int n = count(line, kind);
                const uint16_t* symbols = slot->Symbols(kind) + slot->m_Lines[line - 1][kind];
                const int total = hd ? a / 2 : a;
                // StoreStreams caps a line at this same total, so no stored symbol is cut off.
                // Missing symbols become blanking; in SD's single stream, even positions are
                // chroma and odd ones luma.
                for (int i = 0; i < total; i++)
                {
                    if (i < n)
                        out.Put(symbols[i]);
                    else if (hd)
                        out.Put(k == 0 ? FILL_Y : FILL_C);
                    else
                        out.Put((i & 1) == 0 ? FILL_C : FILL_Y);
                }
            }
        }
    }
    if (hanc)
        for (int k = 0; k < buffers; k++)
            for (int i = 0; i < 4; i++)
                outs[k].Put(0x3FF);
    pars.m_BufSize = static_cast<int>(bytes);
    if (hd)
        pars.m_ExtraSize = static_cast<int>(bytes);
    return NURVO_OK;
}
