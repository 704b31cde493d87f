/*
 * Works out which frame a port is on in a given clock period and moves lines between ring slots
 * and host buffers. Start, SetNextFrame and Repeat only edit a list of segments; FrameOf and
 * PeriodOf read it in both directions, and InWindow uses them to decide which frames a transfer
 * may touch. A transfer runs Prepare, then Adopt when the slot's frame is shared, then Move, then
 * Written for a write. The reference count of a slot's frame decides whether it may be changed in
 * place, so whoever holds a frame keeps its contents stable. Nothing here takes a lock: callers
 * must serialise everything but Move.
 */
#include "Orb/EmuOrbFrameRing.h"

#include "Core/EmuStatus.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int64_t NsPerSecond = 1000000000;
constexpr int64_t RefClockHz = 54000000;

// Computes a * b / c rounded down, also for negative products; c must be positive.
int64_t MulDiv(int64_t a, int64_t b, int64_t c)
{
    // The product needs 128 bits: an hour in nanoseconds times a rate numerator of 60000 is about
    // 2.2e17, and a few days already pass the range of int64_t.
    const __int128 product = static_cast<__int128>(a) * b;
    __int128 quotient = product / c;
    if (product % c != 0 && product < 0)
        --quotient;     // floor
    return static_cast<int64_t>(quotient);
}

// Unlike the % operator, gives a result from 0 to size - 1 for negative values too: -1 in a ring
// of 8 is 7.
int64_t Modulo(int64_t value, int64_t size)
{
    const int64_t r = value % size;
    return r < 0 ? r + size : r;
}

} // namespace

// m_Props is read from black before black is moved away, which holds because m_Props is declared
// before m_Black. numFrames must be at least 1, since SlotOf divides by the ring size.
EmuOrbFrameRing::EmuOrbFrameRing(std::shared_ptr<EmuSdiFrame> black, int vidStd, int numFrames, bool output,
                                 std::shared_ptr<void> reserved)
    : m_Props(black->Props()), m_VidStd(vidStd), m_Output(output), m_Slots(static_cast<size_t>(numFrames)),
      m_Black(std::move(black)), m_Reserved(std::move(reserved))
{
    // The slots share one black frame. As m_Black holds a reference too, such a slot's use count
    // is above 1, so Prepare asks for a copy and the black frame itself is not written.
    for (Slot& slot : m_Slots)
        slot.m_Frame = m_Black;
}

//-----------------------------------------------------------------------------
// Clock

int64_t EmuOrbFrameRing::PeriodAt(int64_t ns) const
{
    // Periods are counted from card time 0, not added up, so fractional rates do not drift. At
    // 30000/1001, 33366666 ns is still period 0 and 33366667 ns is period 1.
    return MulDiv(ns, m_Props.m_Fps.m_Num, static_cast<int64_t>(m_Props.m_Fps.m_Den) * NsPerSecond);
}

int64_t EmuOrbFrameRing::PeriodStartNs(int64_t period) const
{
    // The first nanosecond that lies in the period.
    const int64_t den = static_cast<int64_t>(m_Props.m_Fps.m_Den) * NsPerSecond;
    // Rounding down can land just before the boundary. At 30000/1001 period 1 gives 33366666,
    // which PeriodAt still puts in period 0, so the loop steps once to 33366667.
    int64_t ns = MulDiv(period, den, m_Props.m_Fps.m_Num);
    while (PeriodAt(ns) < period)
        ++ns;
    return ns;
}

int64_t EmuOrbFrameRing::PeriodCounts(int64_t period) const
{
    // At 30000/1001 one period is 54000000 * 1001 / 30000 = 1801800 counts.
    return MulDiv(period, RefClockHz * m_Props.m_Fps.m_Den, m_Props.m_Fps.m_Num);
}

//-----------------------------------------------------------------------------
// Frame numbers

void EmuOrbFrameRing::AddSegment(int64_t period, int64_t frame, int step)
{
    // Segments stay in strictly rising order of period: a new one replaces those that begin at its
    // period or later, so the latest request for a boundary wins.
    while (!m_Segments.empty() && m_Segments.back().m_Period >= period)
        m_Segments.pop_back();
    m_Segments.push_back({period, frame, step});
    // Bounds the history. Periods before the oldest segment left are then unknown, and FrameOf
    // answers -1 for them.
    if (m_Segments.size() > 64)
        m_Segments.erase(m_Segments.begin());
}

// Takes effect at the next boundary, so the period in progress belongs to no frame. The history of
// an earlier run is dropped, while the slots keep their frames, which lets an output play what was
// written while it was stopped.
void EmuOrbFrameRing::Start(int64_t frame, bool autoAdvance, int64_t nowPeriod, unsigned vpid1, unsigned vpid2)
{
    m_Started = true;
    m_AutoAdvance = autoAdvance;
    m_StartPeriod = nowPeriod + 1;
    m_Segments.clear();
    AddSegment(m_StartPeriod, frame, autoAdvance ? 1 : 0);
    m_Vpid[0] = vpid1;
    m_Vpid[1] = vpid2;
}

void EmuOrbFrameRing::SetNextFrame(int64_t frame, int64_t nowPeriod)
{
    // Before the first period this replaces the start segment: after a start in period 10, both
    // begin at period 11 and AddSegment keeps the newer one. While stopped the call has no effect.
    if (m_Started)
        AddSegment(std::max(nowPeriod + 1, m_StartPeriod), frame, m_AutoAdvance ? 1 : 0);
}

void EmuOrbFrameRing::Repeat(int64_t nowPeriod)
{
    if (!m_Started || nowPeriod < m_StartPeriod || !m_AutoAdvance)
        return;
    // A repeat while one is pending holds the frame one period longer.
    if (m_Segments.size() >= 2 && m_Segments.back().m_Period > nowPeriod + 1 && m_Segments.back().m_Step == 1)
    {
        // Moving the resume segment back lengthens the hold segment before it. With frame 5 in
        // period 10, a first repeat gives 5 in period 11 and 6 in period 12; a second one in the
        // same period gives 5 in 11 and 12, and 6 in 13.
        m_Segments.back().m_Period += 1;
        return;
    }
    // The frame must be read before the segments change. One segment then holds it for a period,
    // and the next resumes counting from the frame after it.
    const int64_t current = FrameOf(nowPeriod);
    AddSegment(nowPeriod + 1, current, 0);
    AddSegment(nowPeriod + 2, current + 1, 1);
}

int64_t EmuOrbFrameRing::FrameOf(int64_t period) const
{
    if (!m_Started || period < m_StartPeriod)
        return -1;
    // The newest segment that has begun decides. A segment {7, 5, 1} gives frame 8 in period 10,
    // and step 0 gives its frame in every period it covers.
    for (auto it = m_Segments.rbegin(); it != m_Segments.rend(); ++it)
        if (it->m_Period <= period)
            return it->m_Frame + it->m_Step * (period - it->m_Period);
    return -1;
}

// The inverse of FrameOf. It searches from the newest segment back, because a repeat or
// SetNextFrame can make the same frame number occur in several periods.
int64_t EmuOrbFrameRing::PeriodOf(int64_t frame, int64_t nowPeriod) const
{
    for (size_t i = m_Segments.size(); i-- > 0;)
    {
        const Segment& seg = m_Segments[i];
        // A segment ends one period before the next one begins; the last one is cut at nowPeriod.
        // One that has not begun by then has an empty range and is passed over.
        const int64_t end = i + 1 < m_Segments.size() ? m_Segments[i + 1].m_Period - 1 : nowPeriod;
        if (end < seg.m_Period)
            continue;
        if (seg.m_Step == 0)
        {
            // A held frame was last handled in the final period of the hold. If frame 4 plays in
            // period 5 and is repeated in period 6, the segments {6, 4, 0} and {7, 5, 1} give 6.
            if (frame == seg.m_Frame)
                return end;
            continue;
        }
        // With step 1 the frame's distance from the segment's first frame is also its distance in
        // periods; the range check rejects frames the segment does not reach.
        const int64_t period = seg.m_Period + (frame - seg.m_Frame);
        if (period >= seg.m_Period && period <= end)
            return period;
    }
    return -1;
}

bool EmuOrbFrameRing::InWindow(int64_t frame, int64_t nowPeriod) const
{
    // A stopped output's memory holds the frames it will play.
    if (!m_Started)
        return m_Output && frame >= 0;
    const int64_t ring = NumFrames();
    if (!m_AutoAdvance)
    {
        // The frames are the ring's buffers: any but the one the port is on.
        const int64_t current = nowPeriod < m_StartPeriod ? m_Segments.front().m_Frame : FrameOf(nowPeriod);
        // Both sides are reduced to slots, since different numbers can name the same buffer: in a
        // ring of 4, frame 6 is refused while the port is on frame 2.
        return frame >= 0 && Modulo(frame, ring) != Modulo(current, ring);
    }
    if (m_Output)
    {
        // Before the first period the start frame is the next one to play.
        const int64_t current = nowPeriod < m_StartPeriod ? m_Segments.front().m_Frame - 1 : FrameOf(nowPeriod);
        // With 8 slots and frame 20 playing, 21 to 27 may be written. Frame 28 would land in the
        // slot of frame 20.
        return frame > current && frame < current + ring;
    }
    const int64_t current = FrameOf(nowPeriod);
    // With 8 slots and frame 20 being received, 13 to 19 pass. Frame 12 is out because frame 20 is
    // overwriting its slot. A negative current means the first period has not begun.
    if (current < 0 || frame >= current || frame <= current - ring)
        return false;
    // The number range alone is not enough soon after a start: a port started at frame 10 and now
    // on 12 has not received frame 9. The search stops at the period before this one, so only
    // finished frames count.
    const int64_t period = PeriodOf(frame, nowPeriod - 1);
    return period >= m_StartPeriod && period < nowPeriod;
}

EmuOrbFrameRing::Slot& EmuOrbFrameRing::SlotOf(int64_t frame)
{
    return m_Slots[static_cast<size_t>(Modulo(frame, NumFrames()))];
}

namespace {

// A 10-bit ancillary word of a byte: bit 8 the even parity of bits 0-7,
// bit 9 its inverse.
uint16_t AncWord(unsigned byte)
{
    // 0x41 has two bits set, so its parity is 0 and the word is 0x241; 0x01 has one and becomes
    // 0x101.
    unsigned parity = 0;
    for (unsigned b = byte & 0xFF; b != 0; b >>= 1)
        parity ^= b & 1;
    return static_cast<uint16_t>((byte & 0xFF) | (parity << 8) | ((parity ^ 1) << 9));
}

} // namespace

std::vector<int> EmuOrbFrameRing::VpidLines() const
{
    switch (m_Props.NumLines())
    {
    case 525: return {13, 276};
    case 625: return {9, 322};
    case 1125: return m_Props.IsInterlaced() ? std::vector<int>{10, 572} : std::vector<int>{10};
    case 750: return {10};
    // With no lines listed, InsertVpid leaves the frame as it is.
    default: return {};
    }
}

void EmuOrbFrameRing::InsertVpid(EmuSdiFrame& frame, unsigned vpid) const
{
    // Three header words, the two identifiers, a data count of 4 and then the four data bytes,
    // lowest byte of vpid first. The last word stays 0 here and is the place of the checksum.
    uint16_t packet[11] = {0x000, 0x3FF, 0x3FF, AncWord(0x41), AncWord(0x01), AncWord(4)};
    for (int i = 0; i < 4; ++i)
        packet[6 + i] = AncWord(vpid >> (8 * i));
    // The luma stream of HD, the only stream of SD; the checksum follows.
    const int step = frame.IsHd() ? 2 : 1;
    // Chroma and luma alternate in an HD line, so luma starts one word later and its packet fills
    // every second word.
    const int at = frame.HancStart() + (frame.IsHd() ? 1 : 0);
    for (int line : VpidLines())
    {
        uint16_t* words = frame.Line(line) + at;
        for (int i = 0; i < 11; ++i)
            words[i * step] = packet[i];
        frame.Written(line, line);
    }
}

std::shared_ptr<const EmuSdiFrame> EmuOrbFrameRing::Played(int64_t frame)
{
    // A slot's m_Vpid tells whether the frame already carries the identifier. If so, or if none is
    // needed, the slot's own frame is handed out without a copy, and the receiver's reference
    // makes a later write copy it first.
    Slot& slot = SlotOf(frame);
    // A frame the host wrote carries the identifier the port started with.
    if (!m_Output || m_Vpid[0] == 0 || slot.m_Vpid == m_Vpid[0])
        return slot.m_Frame;
    // Another frame (the card's black, or one written before the start)
    // gets it in a copy; the slot keeps what it holds.
    if (!slot.m_Sent || slot.m_SentVpid != m_Vpid[0])
    {
        // The copy is cached, so a frame played many times is copied once. Prepare and Receive
        // drop it when the slot's contents change, and a start with another identifier makes a new
        // one.
        auto sent = EmuSdiFrame::Copy(slot.m_Frame);
        InsertVpid(*sent, m_Vpid[0]);
        slot.m_Sent = sent;
        slot.m_SentVpid = m_Vpid[0];
    }
    return slot.m_Sent;
}

void EmuOrbFrameRing::Receive(int64_t frame, std::shared_ptr<const EmuSdiFrame> symbols)
{
    Slot& slot = SlotOf(frame);
    // The slot takes a reference, not a copy. Casting const away does not open the frame to
    // writes: Prepare refuses writes on an input, and otherwise gives a write pointer only to a
    // frame the slot alone holds.
    slot.m_Frame = std::const_pointer_cast<EmuSdiFrame>(symbols);
    slot.m_Vpid = 0;
    slot.m_Sent.reset();
}

//-----------------------------------------------------------------------------
// DMA

bool EmuOrbFrameRing::LinePart(const EmuSdiDma& dma, int& first, int& count, int& step) const
{
    // Only the line layout is needed, and the black frame has the same one as the ring's other
    // frames. Without touching the slots, Move can call this outside the lock.
    const EmuSdiFrame& frame = *m_Black;
    step = 1;
    // The two combined areas are tested first; the switch below would take their stream codes for
    // a single chroma or luma stream.
    if (HancWithTiming(dma))
    {
        first = 0;
        count = frame.ActiveStart();
        return true;
    }
    if (ActiveWithSav(dma))
    {
        first = frame.SavStart();
        count = frame.LineSymbols() - first;
        return true;
    }
    switch (dma.m_TrType)
    {
    case 1: first = frame.HancStart(); count = m_Props.m_NumSymbolsHanc; break;
    case 2: first = frame.ActiveStart(); count = m_Props.m_NumSymbolsVideo; break;
    case 4: first = 0; count = frame.ActiveStart(); return dma.m_Stream == 0;
    case 7: first = 0; count = frame.LineSymbols(); return dma.m_Stream == 0;
    default: return false;
    }
    if (dma.m_Stream == 0 || !frame.IsHd())
        return true;
    // Chroma (2, 5) or luma (1, 6) of the two interleaved streams.
    if (dma.m_Stream != 1 && dma.m_Stream != 2 && dma.m_Stream != 5 && dma.m_Stream != 6)
        return false;
    if (dma.m_Stream == 1 || dma.m_Stream == 6)
        first += 1;
    // If the area spans 3840 symbols, a luma transfer moves 1920 of them, every second one from
    // first + 1.
    count /= 2;
    step = 2;
    return true;
}

int EmuOrbFrameRing::LinesMoved(const EmuSdiDma& dma) const
{
    // Rounds up because the first line of each group is the one moved: 243 lines at scaling 2 give
    // 122. This must match the line loop in ReadLines, or the required size would be wrong.
    const int factor = dma.m_TrType == 2 && dma.m_Scaling > 1 ? (dma.m_Scaling == 2 ? 2 : 4) : 1;
    return (dma.m_NumLines + factor - 1) / factor;
}

namespace {

int ScaleFactor(const EmuSdiDma& dma) { return dma.m_TrType == 2 && dma.m_Scaling > 1 ? (dma.m_Scaling == 2 ? 2 : 4) : 1; }

bool LumaOnly(const EmuSdiDma& dma) { return dma.m_TrType == 2 && (dma.m_Mode == 1 || dma.m_Mode == 4); }

// How many symbols of a line one line of the transfer moves.
int IndexCount(const EmuSdiDma& dma, int count, int step)
{
    // The result must equal the number of indices LineIndices makes, since buffer sizes and
    // strides come from here and the packing from there. For 3840 active symbols at scaling 2, 960
    // groups become 480, which is 1920 symbols, or 960 with luma only.
    const int factor = ScaleFactor(dma);
    if (step == 1 && dma.m_TrType == 2)
        return (count / 4 + factor - 1) / factor * (LumaOnly(dma) ? 2 : 4);
    return (count + factor - 1) / factor;
}

// The indices into a line that one line of the transfer moves, in order.
void LineIndices(const EmuSdiDma& dma, int first, int count, int step, std::vector<int>& indices)
{
    indices.clear();
    indices.reserve(static_cast<size_t>(IndexCount(dma, count, step)));
    const int factor = ScaleFactor(dma);
    if (step == 1 && dma.m_TrType == 2)
    {
        // Pixel pairs (four symbols) of the active area.
        for (int group = 0; group < count / 4; group += factor)
            for (int k = 0; k < 4; ++k)
            {
                // Each group is U Y V Y. Luma sits at odd k, and flipping the lowest bit of the
                // index swaps neighbours, so 0 1 2 3 becomes 1 0 3 2; this relies on first being
                // even.
                const int index = first + group * 4 + k;
                if (LumaOnly(dma))
                {
                    if ((k & 1) != 0)
                        indices.push_back(index);
                }
                else if (dma.m_Mode == 3)
                    indices.push_back(index ^ 1);
                else
                    indices.push_back(index);
            }
        return;
    }
    // Other areas and single streams are taken symbol by symbol, and m_Mode has no effect on them.
    for (int i = 0; i < count; i += factor)
        indices.push_back(first + i * step);
}

// Whether packed lines of that many symbols run on from line to line within
// 32-bit words (10-bit lines that do not fill whole words).
bool RunAcrossLines(const EmuSdiDma& dma, size_t symbols)
{
    // 1440 symbols are 14400 bits, exactly 450 words, so each line stands alone. 268 symbols are
    // 2680 bits, 83 words and 24 bits, so the next line begins inside a word.
    return dma.m_Stride == -1 && (dma.m_Format == 64 || dma.m_Format == 256) && symbols * 10 % 32 != 0;
}

// Whether the indices are one run of neighbours (moved without a gather).
bool Contiguous(const std::vector<int>& indices)
{
    // The span test rejects gaps and swapped pairs: 1 0 3 2 spans only 2 for 4 entries. The sort
    // test rejects a changed order between matching ends.
    return !indices.empty() && indices.back() - indices.front() + 1 == static_cast<int>(indices.size()) &&
           std::is_sorted(indices.begin(), indices.end());
}

// Whether each line moves its whole active area, unscaled, in format 32.
bool WholeActive8(const EmuSdiFrame& frame, const EmuSdiDma& dma, const std::vector<int>& indices)
{
    // A transfer that begins at the SAV fails the test of the first index, so it does not take the
    // 8-bit path.
    return dma.m_Format == 32 && ScaleFactor(dma) == 1 && Contiguous(indices) &&
           indices.front() == frame.ActiveStart() && static_cast<int>(indices.size()) == frame.LineSymbols() - frame.ActiveStart();
}

} // namespace

int64_t EmuOrbFrameRing::LineStride(const EmuSdiDma& dma) const
{
    int first = 0, count = 0, step = 1;
    if (!LinePart(dma, first, count, step))
        return -1;
    // The least distance between lines. A stride given by the caller must cover it and be a
    // multiple of 16 bytes; -1 as the result means the request is not valid.
    const int bytes = EmuSdiFrame::LineBytes(IndexCount(dma, count, step), dma.m_Format);
    if (dma.m_Stride == -1)
        return bytes;
    return dma.m_Stride >= bytes && dma.m_Stride % 16 == 0 ? dma.m_Stride : -1;
}

int64_t EmuOrbFrameRing::RequiredBytes(const EmuSdiDma& dma) const
{
    if (dma.m_Format != 32 && dma.m_Format != 64 && dma.m_Format != 128 && dma.m_Format != 256)
        return -EMU_ST_INVALID_ARG;
    if (dma.m_Mode < 0 || dma.m_Mode > 4 || dma.m_Mode == 2 || dma.m_Scaling < 1 || dma.m_Scaling > 3)
        return -EMU_ST_NOT_SUPPORTED;
    // The sum is formed in 64 bits so that large values from the request cannot overflow before
    // the comparison.
    if (dma.m_StartLine < 1 || dma.m_NumLines < 1 ||
        static_cast<int64_t>(dma.m_StartLine) + dma.m_NumLines - 1 > m_Props.NumLines())
        return -EMU_ST_INVALID_ARG;
    // Called for packed lines too, because it also rejects area and stream combinations that
    // LinePart does not know.
    const int64_t stride = LineStride(dma);
    if (stride < 0)
        return -EMU_ST_INVALID_ARG;
    if (dma.m_Stride == -1)
    {
        // Packed lines: one run of symbols, whole 32-bit words at its end.
        int first = 0, count = 0, step = 1;
        LinePart(dma, first, count, step);
        // The whole run is rounded up once, not each line. Four lines of 268 10-bit symbols are
        // 10720 bits, or 335 words, where lines rounded one by one would take 336.
        return EmuSdiFrame::RunBytes(static_cast<int64_t>(IndexCount(dma, count, step)) * LinesMoved(dma),
                                     dma.m_Format);
    }
    return stride * LinesMoved(dma);
}

// Returns 0 or a positive status, and fills transfer with all that Move needs from the slots, so
// that the data can move without the lock.
int EmuOrbFrameRing::Prepare(const EmuSdiDma& dma, int64_t length, int64_t nowPeriod, bool read,
                             EmuSdiTransfer& transfer)
{
    const int64_t required = RequiredBytes(dma);
    if (required < 0)
        return static_cast<int>(-required);
    if (read)
    {
        if (length < required || length > MaxDmaBytes)
            return EMU_ST_INVALID_ARG;
        if (m_Output || !InWindow(dma.m_Frame, nowPeriod))
            return EMU_ST_INVALID_ARG;
        // The reference keeps the frame alive and unchanged during the move, even if Receive puts
        // another frame into the slot meanwhile.
        transfer.m_Read = SlotOf(dma.m_Frame).m_Frame;
        return 0;
    }
    if (dma.m_Scaling != 1)
        return EMU_ST_NOT_SUPPORTED;
    // Ancillary lines with timing words may be shorter than the area, so their length is checked
    // by WriteHancLines as it parses them.
    if ((length < required && !HancWithTiming(dma)) || length > MaxDmaBytes)
        return EMU_ST_INVALID_ARG;
    if (!m_Output || !InWindow(dma.m_Frame, nowPeriod))
        return EMU_ST_INVALID_ARG;
    Slot& slot = SlotOf(dma.m_Frame);
    transfer.m_Frame = dma.m_Frame;
    transfer.m_Vpid = m_Started ? m_Vpid[0] : 0;
    // Another holder may be the receiving input, a read in progress or the ring's black frame. The
    // caller must then copy m_Shared and pass the copy to Adopt, because Move fails while m_Write
    // is null.
    if (slot.m_Frame.use_count() > 1)
        transfer.m_Shared = slot.m_Frame;
    else
        transfer.m_Write = slot.m_Frame.get();
    // From here the contents are in flux: the identifier counts as absent until Written confirms
    // it, and the cached copy shows the old contents.
    slot.m_Vpid = 0;
    slot.m_Sent.reset();
    return 0;
}

bool EmuOrbFrameRing::Adopt(EmuSdiTransfer& transfer, std::shared_ptr<EmuSdiFrame> copy)
{
    Slot& slot = SlotOf(transfer.m_Frame);
    // The copy was made without the lock. If the slot has taken another frame since, the copy is
    // out of date and the transfer is left as it was.
    if (slot.m_Frame != transfer.m_Shared)
        return false;
    slot.m_Frame = std::move(copy);
    transfer.m_Write = slot.m_Frame.get();
    transfer.m_Shared.reset();
    return true;
}

void EmuOrbFrameRing::Written(const EmuSdiTransfer& transfer)
{
    Slot& slot = SlotOf(transfer.m_Frame);
    // If the slot's frame was replaced during the move, the identifier went into a frame the slot
    // no longer holds and must not be noted for the new one.
    if (slot.m_Frame.get() == transfer.m_Write)
        slot.m_Vpid = transfer.m_Vpid;
}

int EmuOrbFrameRing::Move(const EmuSdiDma& dma, const EmuSdiTransfer& transfer, uint8_t* buffer,
                          int64_t length) const
{
    if (transfer.m_Read)
    {
        ReadLines(*transfer.m_Read, dma, buffer);
        return 0;
    }
    if (transfer.m_Write == nullptr)
        return EMU_ST_INVALID_ARG;
    EmuSdiFrame& frame = *transfer.m_Write;
    // A failing ancillary write may already have changed earlier lines, so the steps below run in
    // either case and the status is returned at the end.
    const int status = HancWithTiming(dma) ? WriteHancLines(frame, dma, buffer, length) : 0;
    if (!HancWithTiming(dma))
        WriteLines(frame, dma, buffer);
    // What the output sends of the frame: its checksums and CRCs over what
    // the host wrote, and the identifier it started with.
    frame.Written(dma.m_StartLine, dma.m_StartLine + dma.m_NumLines - 1);
    // Comes after the host's data, which may cover the start of the HANC. The packet goes on all
    // its lines, even those outside this transfer.
    if (transfer.m_Vpid != 0)
        InsertVpid(frame, transfer.m_Vpid);
    return status;
}

int EmuOrbFrameRing::Read(const EmuSdiDma& dma, uint8_t* buffer, int64_t length, int64_t nowPeriod)
{
    EmuSdiTransfer transfer;
    const int status = Prepare(dma, length, nowPeriod, true, transfer);
    return status != 0 ? status : Move(dma, transfer, buffer, length);
}

int EmuOrbFrameRing::Write(const EmuSdiDma& dma, const uint8_t* buffer, int64_t length, int64_t nowPeriod)
{
    EmuSdiTransfer transfer;
    const int status = Prepare(dma, length, nowPeriod, false, transfer);
    return status != 0 ? status : Move(dma, transfer, const_cast<uint8_t*>(buffer), length);
}

void EmuOrbFrameRing::ReadLines(const EmuSdiFrame& frame, const EmuSdiDma& dma, uint8_t* buffer) const
{
    int first = 0, count = 0, step = 1;
    LinePart(dma, first, count, step);
    // What the read covers as the card sent it (an active area holds no
    // CRC, and ancillary data only on the vertical-blanking lines; the CRC
    // words follow the EAV), a few lines at a time just before they are
    // moved (while they stay in the cache, with few takings of the lock).
    const bool activeArea = dma.m_TrType == 2;
    const bool crcs = first < frame.HancStart();
    const int end = dma.m_StartLine + dma.m_NumLines - 1;
    auto settle = [&](int line) {
        constexpr int Lines = 8;
        if (ScaleFactor(dma) != 1)
            frame.Settle(line, line, activeArea, crcs);
        else if ((line - dma.m_StartLine) % Lines == 0)
            frame.Settle(line, std::min(end, line + Lines - 1), activeArea, crcs);
    };
    std::vector<int> indices;
    // The indices hold for every line, so they are built once. They count from the start of the
    // line, also where only part of its words is asked for.
    LineIndices(dma, first, count, step, indices);
    std::vector<uint16_t> symbols(indices.size());
    const int64_t stride = LineStride(dma);
    const int factor = ScaleFactor(dma);
    int64_t at = 0;
    const bool contiguous = Contiguous(indices);
    // The words the read covers (the others of a line may not be made).
    const int from = indices.empty() ? 0 : *std::min_element(indices.begin(), indices.end());
    const int to = indices.empty() ? 0 : *std::max_element(indices.begin(), indices.end()) + 1;
    if (RunAcrossLines(dma, indices.size()))
    {
        std::vector<uint16_t> run;
        run.reserve(indices.size() * static_cast<size_t>(LinesMoved(dma)));
        for (int line = dma.m_StartLine; line < dma.m_StartLine + dma.m_NumLines; line += factor)
        {
            settle(line);
            const uint16_t* words = frame.Line(line, from, to);
            if (contiguous)
            {
                run.insert(run.end(), words + indices.front(), words + indices.back() + 1);
                continue;
            }
            for (int index : indices)
                run.push_back(words[index]);
        }
        // Packing all lines in one call lets the bits of one line continue in the word where the
        // line before ended.
        EmuSdiFrame::Pack(run.data(), static_cast<int>(run.size()), dma.m_Format, buffer);
        return;
    }
    // A whole active area in format 32 may be kept as the host wrote it.
    const bool active8 = WholeActive8(frame, dma, indices);
    // at grows by one stride per line moved, so a scaled read leaves no gaps in the buffer for the
    // lines it skips.
    for (int line = dma.m_StartLine; line < dma.m_StartLine + dma.m_NumLines; line += factor, at += stride)
    {
        settle(line);
        // When this returns false, the line goes through its 10-bit words instead.
        if (active8 && frame.ReadActive8(line, buffer + at))
            continue;
        const uint16_t* words = frame.Line(line, from, to);
        if (contiguous)
        {
            EmuSdiFrame::Pack(words + indices.front(), static_cast<int>(indices.size()), dma.m_Format, buffer + at);
            continue;
        }
        for (size_t i = 0; i < indices.size(); ++i)
            symbols[i] = words[indices[i]];
        EmuSdiFrame::Pack(symbols.data(), static_cast<int>(symbols.size()), dma.m_Format, buffer + at);
    }
}

void EmuOrbFrameRing::WriteLines(EmuSdiFrame& frame, const EmuSdiDma& dma, const uint8_t* buffer) const
{
    int first = 0, count = 0, step = 1;
    LinePart(dma, first, count, step);
    std::vector<int> indices;
    LineIndices(dma, first, count, step, indices);
    std::vector<uint16_t> symbols(indices.size());
    const int64_t stride = LineStride(dma);
    int64_t at = 0;
    // The SAV before the active area stays the card's.
    const int keepBefore = ActiveWithSav(dma) ? frame.ActiveStart() : 0;
    // With a SAV to keep, the indices are neighbours but the first of them must not be stored.
    // Such a transfer takes the gather paths below, which skip indices under keepBefore.
    const bool contiguous = Contiguous(indices) && keepBefore == 0;
    // A run of neighbours replaces its words whole (not copied first when
    // the frame is a copy, and compared with what it copied); a gather
    // changes the line.
    const bool whole = Contiguous(indices);
    // The announced range leaves out the kept SAV, so only words that really get replaced are
    // declared as such.
    const int wholeFrom = whole ? std::max(indices.front(), keepBefore) : 0;
    const int wholeTo = whole ? indices.back() + 1 : 0;
    auto lineWords = [&](int line) { return whole ? frame.LineForWrite(line, wholeFrom, wholeTo) : frame.Line(line); };
    auto wrote = [&](int line) {
        if (whole)
            frame.Wrote(line, wholeFrom, wholeTo);
    };
    if (whole)
        frame.LinesForWrite(dma.m_StartLine, dma.m_StartLine + dma.m_NumLines - 1, wholeFrom, wholeTo);
    // A whole active area in format 32 is kept as written.
    if (contiguous && WholeActive8(frame, dma, indices))
    {
        for (int line = dma.m_StartLine; line < dma.m_StartLine + dma.m_NumLines; ++line, at += stride)
            frame.WriteActive8(line, buffer + at);
        return;
    }
    // Runs of whole groups of four 10-bit symbols end on whole bytes: each
    // line starts on one and is unpacked in place.
    if (RunAcrossLines(dma, indices.size()) && contiguous && indices.size() % 4 == 0)
    {
        // Four 10-bit symbols fill 5 bytes, so a line of 268 takes 335 bytes and the next begins
        // at byte 335, with no temporary buffer needed.
        const size_t lineBytes = indices.size() * 10 / 8;
        const uint8_t* from = buffer;
        for (int line = dma.m_StartLine; line < dma.m_StartLine + dma.m_NumLines; ++line, from += lineBytes)
        {
            uint16_t* words = lineWords(line);
            EmuSdiFrame::Unpack(from, static_cast<int>(indices.size()), dma.m_Format, words + indices.front());
            wrote(line);
        }
        return;
    }
    if (RunAcrossLines(dma, indices.size()))
    {
        // Here a line can begin inside a byte: 270 symbols take 337.5 bytes. The whole run is
        // therefore unpacked first and then dealt out to the lines.
        std::vector<uint16_t> run(indices.size() * static_cast<size_t>(dma.m_NumLines));
        EmuSdiFrame::Unpack(buffer, static_cast<int>(run.size()), dma.m_Format, run.data());
        const uint16_t* from = run.data();
        for (int line = dma.m_StartLine; line < dma.m_StartLine + dma.m_NumLines; ++line, from += indices.size())
        {
            uint16_t* words = lineWords(line);
            if (contiguous)
                std::memcpy(words + indices.front(), from, indices.size() * sizeof(uint16_t));
            else
                for (size_t i = 0; i < indices.size(); ++i)
                    if (indices[i] >= keepBefore)
                        words[indices[i]] = from[i];
            wrote(line);
        }
        return;
    }
    for (int line = dma.m_StartLine; line < dma.m_StartLine + dma.m_NumLines; ++line, at += stride)
    {
        uint16_t* words = lineWords(line);
        if (contiguous)
            EmuSdiFrame::Unpack(buffer + at, static_cast<int>(indices.size()), dma.m_Format, words + indices.front());
        else
        {
            // The SAV is unpacked with the rest to keep positions in step with the indices, and is
            // dropped only when storing.
            EmuSdiFrame::Unpack(buffer + at, static_cast<int>(symbols.size()), dma.m_Format, symbols.data());
            for (size_t i = 0; i < indices.size(); ++i)
                if (indices[i] >= keepBefore)
                    words[indices[i]] = symbols[i];
        }
        wrote(line);
    }
}

namespace {

// Whether symbols[at..] hold a timing reference (3FF 000 000 in every
// stream) in the given number of interleaved streams.
bool IsTimingRef(const std::vector<uint16_t>& symbols, size_t at, int streams)
{
    // All four words of the reference must be present in each stream, although only the first
    // three are compared; callers step over the fourth.
    if (at + 4 * static_cast<size_t>(streams) > symbols.size())
        return false;
    // The mask ignores the two lowest bits, so references from 8-bit data match as well: FF
    // becomes 3FC.
    for (int s = 0; s < streams; ++s)
        if ((symbols[at + s] & 0x3FC) != 0x3FC || (symbols[at + streams + s] & 0x3FC) != 0 ||
            (symbols[at + 2 * streams + s] & 0x3FC) != 0)
            return false;
    return true;
}

} // namespace

int EmuOrbFrameRing::WriteHancLines(EmuSdiFrame& frame, const EmuSdiDma& dma, const uint8_t* buffer,
                                    int64_t length) const
{
    // The symbol count comes from the buffer length, not from the area, as lines may have any
    // length: 335 bytes of 10-bit data hold 268 symbols.
    const int64_t count = dma.m_Format == 32 ? length : dma.m_Format == 128 ? length / 2 : length * 8 / 10;
    std::vector<uint16_t> symbols(static_cast<size_t>(count));
    EmuSdiFrame::Unpack(buffer, static_cast<int>(count), dma.m_Format, symbols.data());
    const int streams = frame.IsHd() ? 2 : 1;
    const size_t timing = static_cast<size_t>(frame.HancStart());    // EAV with LN and CRC
    const size_t hanc = static_cast<size_t>(m_Props.m_NumSymbolsHanc);
    size_t at = 0;
    for (int line = dma.m_StartLine; line < dma.m_StartLine + dma.m_NumLines && at < symbols.size(); ++line)
    {
        // Padding behind the last line ends the lines.
        if (!IsTimingRef(symbols, at, streams))
        {
            // Without a reference at the very start nothing can be parsed. On a later line the
            // loop just ends, and the lines not reached keep their HANC.
            if (line == dma.m_StartLine)
                return EMU_ST_INVALID_ARG;
            break;
        }
        // Skips the EAV and, in HD, the line-number and CRC words, which stay the frame's own. The
        // search for the SAV then moves by whole sets of streams to stay aligned.
        const size_t from = at + timing;
        size_t end = from;
        while (end < symbols.size() && !IsTimingRef(symbols, end, streams))
            end += static_cast<size_t>(streams);
        // Either no SAV follows or the ancillary data is longer than the HANC. Lines before this
        // one have already been written.
        if (end >= symbols.size() || end - from > hanc)
            return EMU_ST_INVALID_ARG;
        uint16_t* words = frame.LineForWrite(line, frame.HancStart(), frame.SavStart()) + frame.HancStart();
        // If the host sent 100 of 268 symbols, the other 168 become blanking: 200h at even
        // (chroma) places and 040h at odd (luma) ones, so nothing of the old HANC remains.
        for (size_t i = 0; i < hanc; ++i)
            words[i] = i < end - from ? symbols[from + i] : ((i % 2) == 0 ? 0x200 : 0x040);
        frame.Wrote(line, frame.HancStart(), frame.SavStart());
        // Steps over the four SAV words of each stream to where the next line's EAV must be.
        at = end + 4 * static_cast<size_t>(streams);
    }
    return 0;
}
