/*
 * Emulates the transmit half of one SDI port. Tick moves bytes from the host's ring through a
 * paged FIFO into an output frame, line by line on the video clock or a whole frame at a time on
 * the ideal one, and puts black where data is missing or late. Finished frames go to an optional
 * capture file and to the receive line the port feeds. Start has to run first, since the page size
 * and all line arithmetic come from the geometry it loads. The block wrapper at the end passes
 * host requests to a store block and gives those about events, underflow and generation to the
 * transmitter.
 */
#include "Ky/EmuKySdiTx.h"

#include "Nurvo.h"

#include "Core/EmuHost.h"
#include "Core/EmuStatus.h"
#include "Ky/EmuKyAccuFifo.h"
#include "Ky/EmuKyPcieCard.h"
#include "Ky/EmuKyStoreBlocks.h"
#include "Signals/EmuSdiFrame.h"
#include "Signals/EmuSdiPackedCrc.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

constexpr uint32_t SyncMarker = 0xFFEFFBFEu;
// A stalled device thread does not make up more than this many frames.
constexpr int64_t MaxCatchUpFrames = 2;

// Needs a positive align, which LoadGeometry ensures by clamping the alignment to at least 1. For
// example, 20 at an alignment of 16 gives 35 / 16 * 16 = 32.
int RoundUp(int value, int align)
{
    return (value + align - 1) / align * align;
}

// Ten bits a symbol, rounded up to a whole byte: 4 symbols fill exactly 5 bytes, 5 symbols need 7.
int PackedBytes(int symbols)
{
    return (symbols * 10 + 7) / 8;
}

uint16_t Le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Only the low 16 bits are kept.
void PutLe16(uint8_t* p, int value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

// Whether a word from .. to - 1 is 3FF (blocks of 32 words without an
// early exit, which the compiler vectorises).
bool Holds3ff(const uint16_t* from, const uint16_t* to)
{
    unsigned any = 0;
    for (; from + 32 <= to && any == 0; from += 32)
        for (int k = 0; k < 32; ++k)
            any |= from[k] == 0x3FF ? 1u : 0u;
    // Takes the tail of fewer than 32 words; after a hit above it merely runs over the rest, and
    // the answer stays true.
    for (; from < to; ++from)
        any |= *from == 0x3FF ? 1u : 0u;
    return any != 0;
}

} // namespace

//-----------------------------------------------------------------------------
// Fifo

void EmuKySdiTx::Fifo::Clear()
{
    while (!m_Pages.empty())
    {
        Recycle(std::move(m_Pages.front()));
        m_Pages.pop_front();
    }
    // With the phase at zero the next byte put starts a new page, so frames put from here on line
    // up with pages.
    m_Head = m_Count = m_Phase = m_BackEnd = 0;
}

// The old pages are cleared first, while m_Page still has their size; spares of another size are
// then let go. A size of zero becomes 1, because Put takes a remainder by it.
void EmuKySdiTx::Fifo::SetPage(size_t bytes)
{
    Clear();
    if (bytes != m_Page)
        m_Spare.clear();
    m_Page = std::max<size_t>(bytes, 1);
}

void EmuKySdiTx::Fifo::Recycle(std::vector<uint8_t>&& page)
{
    // Pages go round between the FIFO and the frame being sent.
    page.clear();
    // At most two spares are kept, and only those large enough that the reserve in Put needs no
    // new allocation.
    if (m_Spare.size() < 2 && page.capacity() >= m_Page)
        m_Spare.push_back(std::move(page));
}

// m_Phase is the position in the byte stream modulo the page size, so a page started midway is cut
// short and the next begins on a multiple again. With pages of 100 bytes, putting 30 and popping
// them removes the page; the next one then ends after 70 bytes.
void EmuKySdiTx::Fifo::Put(const uint8_t* from, size_t size)
{
    m_Count += size;
    while (size > 0)
    {
        if (m_Pages.empty() || m_Pages.back().size() == m_BackEnd)
        {
            m_Pages.emplace_back();
            if (!m_Spare.empty())
            {
                m_Pages.back().swap(m_Spare.back());
                m_Spare.pop_back();
            }
            m_Pages.back().reserve(m_Page);
            m_BackEnd = m_Page - m_Phase;
        }
        std::vector<uint8_t>& page = m_Pages.back();
        const size_t piece = std::min(size, m_BackEnd - page.size());
        page.insert(page.end(), from, from + piece);
        from += piece;
        size -= piece;
        m_Phase = (m_Phase + piece) % m_Page;
    }
}

// Copies without consuming. Only the first page is read from m_Head, later ones from their start.
// A size above the count leaves the end of the destination unwritten.
void EmuKySdiTx::Fifo::Peek(uint8_t* to, size_t size) const
{
    size_t at = m_Head;
    for (auto page = m_Pages.begin(); size > 0 && page != m_Pages.end(); ++page, at = 0)
    {
        const size_t piece = std::min(size, page->size() - at);
        std::memcpy(to, page->data() + at, piece);
        to += piece;
        size -= piece;
    }
}

// Asking for more than is held empties the FIFO. A page is released once the head reaches its
// current end, even if it was only partly filled, which is why Put has to remember the phase.
void EmuKySdiTx::Fifo::Pop(size_t size)
{
    size = std::min(size, m_Count);
    m_Count -= size;
    while (size > 0)
    {
        const size_t piece = std::min(size, m_Pages.front().size() - m_Head);
        m_Head += piece;
        size -= piece;
        if (m_Head == m_Pages.front().size())
        {
            Recycle(std::move(m_Pages.front()));
            m_Pages.pop_front();
            m_Head = 0;
        }
    }
}

// Hands over a full page by swapping buffers instead of copying, and keeps the caller's old buffer
// as a possible spare. It fails unless the unread data starts exactly at a full page, and then
// nothing changes.
bool EmuKySdiTx::Fifo::TakePage(std::vector<uint8_t>& page)
{
    if (m_Head != 0 || m_Pages.empty() || m_Pages.front().size() != m_Page)
        return false;
    page.swap(m_Pages.front());
    Recycle(std::move(m_Pages.front()));
    m_Pages.pop_front();
    m_Count -= m_Page;
    return true;
}

//-----------------------------------------------------------------------------
// EmuKySdiTx

EmuKySdiTx::EmuKySdiTx(EmuKyPcieCard& card, int port, int feeds)
    : m_Card(card), m_Stream(card.Stream(port)), m_Port(port), m_Feeds(feeds)
{
    const EmuKyPcieCard::PortCapture capture = card.CaptureOf(port);
    m_CaptureName = capture.m_Name;
    m_CaptureFrames = capture.m_Frames;
    // From here on Of finds this object through the port's stream; the destructor takes the
    // pointer out again.
    m_Stream.m_pSdiTx = this;
}

EmuKySdiTx::~EmuKySdiTx()
{
    m_Stream.m_pSdiTx = nullptr;
    if (m_pCapture != nullptr)
        std::fclose(m_pCapture);
}

EmuKySdiTx* EmuKySdiTx::Of(EmuKyPcieCard& card, int port)
{
    return card.Stream(port).m_pSdiTx.load();
}

void EmuKySdiTx::LoadGeometry()
{
    // An early return below leaves this default geometry in place; the valid flag is worked out
    // only once every size is known.
    m_Geo = Geometry();
    EmuIoConfig ioStd;
    int code = -1;
    if (m_Card.PortIoConfig(m_Port, "IOSTD", ioStd) != 0 ||
        KyConfigDefs::Instance()->GetCode(ioStd.m_SubValue.c_str(), code) != NURVO_OK)
        return;
    KyVideoStandard std;
    std.m_VidStd = code;
    MxFramePropsSdi link;
    if (!link.Init(std) || link.m_Fps.m_Num <= 0)
        return;
    Geometry& g = m_Geo;
    g.m_VidStd = code;
    g.m_IoStd = ioStd.m_Value + " " + ioStd.m_SubValue;
    g.m_Link = link;
    // A quad link's ports each carry the link's own standard; the
    // demultiplexer's switches at (0, 1) and (1, 0) make the master take the
    // coded 4K frame of four such links.
    auto position = [this](const char* role, int a, int b) {
        auto* sw = dynamic_cast<EmuKySwitch*>(m_Card.BlockOfRole(KY_PROXY_SWITCH, m_Port, role));
        return sw != nullptr && sw->Position(0) == a && sw->Position(1) == b;
    };
    g.m_QuadLink = ioStd.m_Value == "QUADLINK" ||
                   (!link.Is4k() && position("SDI_DEMUX_IN", 0, 1) && position("SDI_DEMUX_OUT", 1, 0));
    g.m_Is4k = link.Is4k() || g.m_QuadLink;
    // Bits to bytes, at least 1 since the sizes are divided by it.
    g.m_Align = std::max(1, m_Card.StreamAlignmentBits() / 8);
    // The header fields end at byte 20; the lines start at the next aligned offset, 32 for an
    // alignment of 16 or 32.
    g.m_HeaderArea = RoundUp(20, g.m_Align);
    // A coded line is an optional prefix, one HANC area per section and one joint active area.
    // With two sections, 3840 video symbols per link give 7680 active symbols, which pack into
    // 9600 bytes before alignment.
    g.m_Sections = g.m_Is4k ? 2 : 1;
    g.m_Prefix = g.m_Is4k ? RoundUp(4, g.m_Align) : 0;
    g.m_HancSymbols = link.LineNumSymbolsHanc(true);
    g.m_HancBytes = RoundUp(PackedBytes(g.m_HancSymbols), g.m_Align);
    g.m_ActiveSymbols = link.m_NumSymbolsVideo * g.m_Sections;
    g.m_ActiveBytes = RoundUp(PackedBytes(g.m_ActiveSymbols), g.m_Align);
    g.m_LineSize = g.m_Prefix + g.m_HancBytes * g.m_Sections + g.m_ActiveBytes;
    g.m_NumLines = link.NumLines() * g.m_Sections;
    // Kept as a double so that fractional periods survive: 30000/1001 frames a second gives about
    // 33366666.67 ns.
    g.m_PeriodNs = 1e9 * static_cast<double>(link.m_Fps.m_Den) / static_cast<double>(link.m_Fps.m_Num);
    g.m_Valid = g.m_NumLines > 0 && g.m_LineSize > 0;
    m_Words.assign(static_cast<size_t>(link.LineNumSymbols()), 0);
    m_Came.assign(static_cast<size_t>(g.m_HancSymbols), 0);
    // EmuSdiFrame::FixLine on its words fixes the HANC packets' checksums
    // and writes CRCs of the EAV words alone (replaced then).
    m_HancOnly = link;
    m_HancOnly.m_NumSymbolsVideo = 0;
    // BlackLine builds the black frame anew for this geometry when it first needs it.
    m_BlackFrame.clear();
}

void EmuKySdiTx::Start()
{
    LoadGeometry();
    // A page holds exactly one coded frame, header area and lines, so that TakePage can hand over
    // a whole frame. This needs the geometry loaded above.
    m_Fifo.SetPage(static_cast<size_t>(m_Geo.m_HeaderArea) +
                   static_cast<size_t>(m_Geo.m_LineSize) * static_cast<size_t>(m_Geo.m_NumLines));
    m_Drop = 0;
    m_Running = false;
    m_Slot = 0;
    m_LinesSinceEvent = 0;
    // m_Feeds is the fed port's number counted from 1; 0 means that no line is fed.
    if (m_Feeds > 0 && m_Geo.m_Valid)
    {
        m_Card.Stream(m_Feeds - 1).m_SdiLineStd = m_Geo.m_VidStd;
        m_Card.SdiLine(m_Feeds - 1).Feed(m_Geo.m_IoStd, m_Geo.m_QuadLink);
    }
}

// A partly built frame is given up undelivered. The FIFO keeps its bytes until Flush or the next
// Start, and the capture file is flushed but stays open for later frames.
void EmuKySdiTx::Stop()
{
    if (m_Feeds > 0)
    {
        m_Card.Stream(m_Feeds - 1).m_SdiLineStd = -1;
        m_Card.SdiLine(m_Feeds - 1).Unfeed();
    }
    m_Running = false;
    m_Slot = 0;
    m_Stream.m_FifoLoad = 0;
    if (m_pCapture != nullptr)
        std::fflush(m_pCapture);
}

// Also forgets the debt of late bytes, which would otherwise eat the start of the next data.
// m_Running stays as it is, so the line clock goes on and the next slot begins a new frame.
void EmuKySdiTx::Flush()
{
    m_Fifo.Clear();
    m_Drop = 0;
    m_Slot = 0;
    m_Stream.m_FifoLoad = 0;
}

// Lines are corrected only when all three flags are set; with any of them off they go out as the
// host gave them.
void EmuKySdiTx::SetGenerationMode(bool crc, bool checksums, bool other)
{
    m_Generate = crc && checksums && other;
}

EmuControl::KySdiTxCounters EmuKySdiTx::Counters()
{
    // The event mutex guards the counters too, so the caller gets a consistent copy.
    std::lock_guard<std::mutex> guard(m_EventMutex);
    return m_Counters;
}

void EmuKySdiTx::MoveIn(uint8_t* ring, uint32_t size, uint32_t& device, uint32_t host, size_t capacity)
{
    // Equal offsets mean an empty ring. With a size of 1000, device at 900 and host at 100, 200
    // bytes are ready and move in two pieces of 100, split at the ring end.
    size_t avail = (size + host - device) % size;
    // Bytes of lines that came too late leave the ring unsent.
    while (avail > 0 && m_Drop > 0 && m_Fifo.Count() == 0)
    {
        // Done only with an empty FIFO, because bytes already in it are older and have to settle
        // the debt first, through DropPending.
        const size_t piece = std::min<size_t>({avail, m_Drop, size - device});
        device = static_cast<uint32_t>((device + piece) % size);
        avail -= piece;
        m_Drop -= piece;
    }
    // A FIFO at or above its capacity takes nothing, which also keeps the unsigned subtraction
    // from wrapping.
    size_t move = capacity > m_Fifo.Count() ? std::min(avail, capacity - m_Fifo.Count()) : 0;
    while (move > 0)
    {
        const size_t piece = std::min<size_t>(move, size - device);
        m_Fifo.Put(ring + device, piece);
        device = static_cast<uint32_t>((device + piece) % size);
        move -= piece;
        m_Stream.m_Bytes += piece;
    }
}

// m_Drop is the number of bytes still to be thrown away from the head of the stream. With 5000
// owed and 3000 in the FIFO, all 3000 go and 2000 stay owed for bytes yet to come.
void EmuKySdiTx::DropPending()
{
    const size_t piece = std::min(m_Drop, m_Fifo.Count());
    m_Fifo.Pop(piece);
    m_Drop -= piece;
}

void EmuKySdiTx::Tick(uint8_t* ring, uint32_t size, uint32_t& device, uint32_t host)
{
    if (!m_Geo.m_Valid || ring == nullptr || size == 0)
        return;
    const EmuVideoClock clock = m_Card.VideoClock();
    const bool ideal = clock.Ideal();
    const size_t frameBytes = static_cast<size_t>(m_Geo.m_HeaderArea) +
                              static_cast<size_t>(m_Geo.m_LineSize) * static_cast<size_t>(m_Geo.m_NumLines);
    // The ideal clock sends only frames that are complete in the FIFO, so the FIFO must hold at
    // least one whatever its nominal size; two frames leave room for the next.
    const size_t capacity = ideal ? std::max<size_t>(static_cast<size_t>(m_Stream.FifoCapacity()), 2 * frameBytes)
                                  : static_cast<size_t>(m_Stream.FifoCapacity());
    // Bytes move in before the PHY is checked, so the host can fill the FIFO ahead of the run.
    MoveIn(ring, size, device, host, capacity);
    const EmuKyBlock* phy = m_Card.BlockOfKind(KY_PROXY_SDITXPHY, m_Port);
    if (phy == nullptr || phy->OperationalMode() != 2)
    {
        // The next Tick with the PHY in mode 2 then takes a new start time instead of catching up
        // on the pause.
        m_Running = false;
        m_Stream.m_FifoLoad = static_cast<int64_t>(std::min<size_t>(m_Fifo.Count(), capacity));
        m_Stream.NoteFifo();
        return;
    }
    if (ideal)
    {
        // Whole frames, as soon as they are in and the line has room.
        for (int frames = 0; frames < 4; ++frames)
        {
            // Late bytes must go first, or the count below would take them for part of a whole
            // frame.
            DropPending();
            if (m_Fifo.Count() < frameBytes)
                break;
            // A full line holds the transmitter back only once it is being taken from; otherwise
            // frames go on and Deliver counts those the line refuses.
            if (m_Feeds > 0 && m_Card.SdiLine(m_Feeds - 1).Taken() && m_Card.SdiLine(m_Feeds - 1).Full())
                break;
            BeginFrame(true);
            // EndFrame sets the slot back to 0, so this sends exactly one frame.
            do
                SendLine(true);
            while (m_Slot != 0);
            MoveIn(ring, size, device, host, capacity);
        }
    }
    else
    {
        const int64_t now = clock.NowNs();
        if (!m_Running)
        {
            // The first Tick of a run only sets the time base: no time has passed, so no line is
            // due yet.
            m_Running = true;
            m_RunStartNs = now;
            m_SlotsSent = 0;
            m_Slot = 0;
        }
        const double linePeriod = m_Geo.m_PeriodNs / m_Geo.m_NumLines;
        // Counts from the start of the run, so that rounding does not add up from tick to tick.
        // With 1125 lines in 40 ms a line takes about 35556 ns, and 1 ms after the start 28 lines
        // are due.
        int64_t due = static_cast<int64_t>(static_cast<double>(now - m_RunStartNs) / linePeriod) - m_SlotsSent;
        const int64_t most = MaxCatchUpFrames * m_Geo.m_NumLines;
        if (due > most)
        {
            // The excess is booked as sent without being sent, so it is never made up later. At
            // 1125 lines the limit is 2250: of 5000 due lines, 2750 are written off.
            m_SlotsSent += due - most;
            due = most;
        }
        for (int64_t i = 0; i < due; ++i)
        {
            if (m_Slot == 0)
                BeginFrame(false);
            SendLine(false);
            ++m_SlotsSent;
            // Each line sent frees room in the FIFO; refilling at once lets a catch-up use more
            // data than the FIFO holds at a time.
            MoveIn(ring, size, device, host, capacity);
        }
    }
    m_Stream.m_FifoLoad = static_cast<int64_t>(std::min<size_t>(m_Fifo.Count(), capacity));
    m_Stream.NoteFifo();
}

// The header must match the port's geometry exactly, as the lines are cut by that geometry. Area
// sizes are in alignment units: 720 bytes at an alignment of 16 are given as 45. The frame number
// at byte 8 is not checked.
bool EmuKySdiTx::HeaderGood(const uint8_t* h) const
{
    uint32_t marker = 0;
    std::memcpy(&marker, h, 4);
    const Geometry& g = m_Geo;
    return marker == SyncMarker && (h[4] >> 4) == (g.m_Is4k ? 1 : 0) && Le16(h + 10) == g.m_NumLines &&
           Le16(h + 12) * g.m_Align == g.m_HancBytes && Le16(h + 14) == g.m_HancSymbols &&
           Le16(h + 16) * g.m_Align == g.m_ActiveBytes && Le16(h + 18) == g.m_ActiveSymbols;
}

// Fills the same fields that HeaderGood compares and zeroes the rest of the header area, so stale
// bytes of the reused buffer do not go out.
void EmuKySdiTx::BlackHeader(uint8_t* h, int number) const
{
    const Geometry& g = m_Geo;
    std::memset(h, 0, static_cast<size_t>(g.m_HeaderArea));
    std::memcpy(h, &SyncMarker, 4);
    h[4] = static_cast<uint8_t>((g.m_Is4k ? 1 : 0) << 4);
    PutLe16(h + 8, number);
    PutLe16(h + 10, g.m_NumLines);
    PutLe16(h + 12, g.m_HancBytes / g.m_Align);
    PutLe16(h + 14, g.m_HancSymbols);
    PutLe16(h + 16, g.m_ActiveBytes / g.m_Align);
    PutLe16(h + 18, g.m_ActiveSymbols);
}

void EmuKySdiTx::BeginFrame(bool ideal)
{
    const Geometry& g = m_Geo;
    const size_t lines = static_cast<size_t>(g.m_LineSize) * static_cast<size_t>(g.m_NumLines);
    // Brings the buffer back to full frame size whatever the last delivery left of it; old
    // contents do not matter, since header and lines are all overwritten.
    m_Out.resize(static_cast<size_t>(g.m_HeaderArea) + lines);
    DropPending();
    m_HasData = false;
    m_Whole = false;
    bool bad = false;
    // Without a header in time the frame goes out black but nothing is owed, so the host's late
    // frame is still sent whole in a later period. After a good header, each missing line is owed
    // and dropped on arrival.
    if (m_Fifo.Count() >= static_cast<size_t>(g.m_HeaderArea))
    {
        m_Fifo.Peek(m_Out.data(), static_cast<size_t>(g.m_HeaderArea));
        if (HeaderGood(m_Out.data()))
        {
            m_HasData = true;
            m_FrameNumber = Le16(m_Out.data() + 8);
            // Ideal clock: the whole frame is in the FIFO, its lines as they
            // came are those sent.
            m_Whole = ideal && m_Fifo.TakePage(m_Out);
            // TakePage has already removed the header together with the lines. Where it failed,
            // SendLine copies the lines one at a time.
            if (!m_Whole)
                m_Fifo.Pop(static_cast<size_t>(g.m_HeaderArea));
        }
        else
        {
            m_Fifo.Pop(static_cast<size_t>(g.m_HeaderArea));
            // Its lines are lost with it.
            bad = true;
            // The amount comes from the port's geometry, not from the rejected header. What is not
            // yet in the FIFO stays owed.
            m_Drop += lines;
            DropPending();
        }
    }
    else if (!ideal)
        m_Underflow = true;
    // A frame the host did not give in time repeats the last number: the
    // numbers never step back when the late frame follows.
    if (!m_HasData)
        BlackHeader(m_Out.data(), m_FrameNumber & 0xFFFF);
    // Reading and clearing in one step makes an injected underflow hit one frame: its data is
    // consumed as usual, but black lines go out.
    m_Discard = m_Inject.exchange(false);
    m_DataLine = 0;
    std::lock_guard<std::mutex> guard(m_EventMutex);
    if (bad)
        ++m_Counters.m_BadHeaders;
    // A frame with a good header and some late lines is not counted here; those lines count as
    // underflow lines.
    if (!m_HasData || m_Discard)
        ++m_Counters.m_BlackFrames;
}

void EmuKySdiTx::SendLine(bool ideal)
{
    const Geometry& g = m_Geo;
    const size_t size = static_cast<size_t>(g.m_LineSize);
    uint8_t* line = m_Out.data() + g.m_HeaderArea + size * static_cast<size_t>(m_Slot);
    bool black = true;
    // TakePage put the lines in their places in m_Out already, so there is nothing to copy.
    if (m_HasData && m_Whole)
    {
        black = m_Discard;
        ++m_DataLine;
    }
    else if (m_HasData)
    {
        DropPending();
        if (m_Drop == 0 && m_Fifo.Count() >= size)
        {
            m_Fifo.Peek(line, size);
            m_Fifo.Pop(size);
            black = m_Discard;
        }
        else
        {
            // The line comes too late: it is dropped when it comes.
            m_Drop += size;
            if (!ideal && !m_Discard)
            {
                m_Underflow = true;
                std::lock_guard<std::mutex> guard(m_EventMutex);
                ++m_Counters.m_UnderflowLines;
            }
        }
        ++m_DataLine;
    }
    if (m_Discard)
        m_Underflow = true;
    // Black wins over correction, since it overwrites the whole line.
    if (black)
        BlackLine(line, m_Slot);
    else if (m_Generate)
        FixLine(line, m_Slot);
    ++m_Slot;
    // Read once, so that the test and the comparison use the same value even if a request changes
    // the setting meanwhile.
    const int setting = m_EventSetting;
    if (setting > 0 && ++m_LinesSinceEvent >= setting)
    {
        m_LinesSinceEvent = 0;
        RaiseEvent(m_Slot);
    }
    if (m_Slot == g.m_NumLines)
        EndFrame();
}

void EmuKySdiTx::EndFrame()
{
    m_Slot = 0;
    // Delivered before it is counted, so a frame in the counters has already been offered to the
    // file and the line.
    Deliver();
    std::lock_guard<std::mutex> guard(m_EventMutex);
    ++m_Counters.m_Frames;
    m_Counters.m_LastFrameNumber = m_FrameNumber;
}

void EmuKySdiTx::BlackLine(uint8_t* line, int t)
{
    const Geometry& g = m_Geo;
    const size_t size = static_cast<size_t>(g.m_LineSize);
    // Built once and then copied from, as packing a line each time would cost far more than a
    // memcpy.
    if (m_BlackFrame.empty())
    {
        EmuSdiFrame frame(g.m_Link);
        frame.MakeBlack();
        m_BlackFrame.assign(size * static_cast<size_t>(g.m_NumLines), 0);
        for (int c = 0; c < g.m_NumLines; ++c)
        {
            uint8_t* to = m_BlackFrame.data() + size * static_cast<size_t>(c);
            const int sdiLine = c / g.m_Sections + 1;
            const uint16_t* words = frame.Line(sdiLine);
            if (g.m_Prefix > 0)
                to[0] = g.m_Link.IsVancLine(sdiLine) ? 1 : 0;
            std::vector<uint16_t> active(static_cast<size_t>(g.m_ActiveSymbols));
            for (int s = 0; s < g.m_Sections; ++s)
            {
                EmuSdiFrame::Pack10(words, g.m_HancSymbols, to + g.m_Prefix + g.m_HancBytes * s);
                std::copy(words + g.m_HancSymbols, words + g.m_HancSymbols + g.m_Link.m_NumSymbolsVideo,
                          active.begin() + g.m_Link.m_NumSymbolsVideo * s);
            }
            EmuSdiFrame::Pack10(active.data(), g.m_ActiveSymbols, to + g.m_Prefix + g.m_HancBytes * g.m_Sections);
        }
    }
    std::memcpy(line, m_BlackFrame.data() + size * static_cast<size_t>(t), size);
}

void EmuKySdiTx::FixLine(uint8_t* line, int t)
{
    const Geometry& g = m_Geo;
    const int sdiLine = t / g.m_Sections + 1;
    // The short way rewrites only packed groups of four symbols in five bytes, so it needs a video
    // width divisible by four and the CRC words in the fourth group of a 16-symbol EAV.
    if (g.m_Link.m_NumSymbolsEav == 16 && g.m_Link.m_NumSymbolsVideo % 4 == 0 && EmuSdiPackedCrc::Fast() &&
        g.m_Link.IsVideoLine(sdiLine))
    {
        FixVideoLine(line, sdiLine);
        return;
    }
    const int hanc = g.m_HancSymbols;
    const int video = g.m_Link.m_NumSymbolsVideo;
    uint8_t* active = line + g.m_Prefix + g.m_HancBytes * g.m_Sections;
    if (g.m_Sections == 1)
    {
        EmuSdiFrame::Unpack(line, hanc, 64, m_Words.data());
        EmuSdiFrame::Unpack(active, video, 64, m_Words.data() + hanc);
        EmuSdiFrame::FixLine(g.m_Link, sdiLine, m_Words.data());
        EmuSdiFrame::Pack10(m_Words.data(), hanc, line);
        // On other lines the packed active bytes stay as they came.
        if (g.m_Link.IsVancLine(sdiLine))
            EmuSdiFrame::Pack10(m_Words.data() + hanc, video, active);
        return;
    }
    // Two links: each its HANC section and its part of the active words (on
    // video lines pair p of the link is pair 2p + link of the line, on the
    // others its half).
    std::vector<uint16_t> both(static_cast<size_t>(g.m_ActiveSymbols));
    EmuSdiFrame::Unpack(active, g.m_ActiveSymbols, 64, both.data());
    const bool pairs = g.m_Link.IsVideoLine(sdiLine);
    for (int s = 0; s < 2; ++s)
    {
        uint8_t* section = line + g.m_Prefix + g.m_HancBytes * s;
        EmuSdiFrame::Unpack(section, hanc, 64, m_Words.data());
        if (pairs)
        {
            // Link 0 takes words 0-3, 8-11 and so on, link 1 words 4-7, 12-15 and so on.
            const uint16_t* from = both.data() + 4 * s;
            uint16_t* to = m_Words.data() + hanc;
            for (int p = 0; p < video / 4; ++p, from += 8, to += 4)
                std::memcpy(to, from, 4 * sizeof(uint16_t));
        }
        else
            std::copy(both.begin() + video * s, both.begin() + video * (s + 1), m_Words.begin() + hanc);
        EmuSdiFrame::FixLine(g.m_Link, sdiLine, m_Words.data());
        EmuSdiFrame::Pack10(m_Words.data(), hanc, section);
        if (!pairs)
            std::copy(m_Words.begin() + hanc, m_Words.begin() + hanc + video, both.begin() + video * s);
    }
    // Packed only after both links are done, because they share this one area.
    if (g.m_Link.IsVancLine(sdiLine))
        EmuSdiFrame::Pack10(both.data(), g.m_ActiveSymbols, active);
}

// The active bytes are read but never written: the CRCs are computed straight from the packed
// data, and only HANC groups that change are packed again.
void EmuKySdiTx::FixVideoLine(uint8_t* line, int sdiLine)
{
    const Geometry& g = m_Geo;
    const int hanc = g.m_HancSymbols;
    const int groups = g.m_Link.m_NumSymbolsVideo / 4;
    const uint8_t* active = line + g.m_Prefix + g.m_HancBytes * g.m_Sections;
    // Packets start 000 3FF 3FF within the HANC words.
    const uint16_t* hancFrom = m_Words.data() + g.m_Link.m_NumSymbolsEav;
    const uint16_t* hancTo = hancFrom + g.m_Link.m_NumSymbolsHanc;
    for (int s = 0; s < g.m_Sections; ++s)
    {
        uint8_t* section = line + g.m_Prefix + g.m_HancBytes * s;
        EmuSdiFrame::Unpack10(section, hanc, m_Words.data());
        // Two links: the link's groups of a video line alternate with the
        // other link's.
        const uint8_t* linkActive = g.m_Sections == 1 ? active : active + 5 * s;
        // One group of four symbols is five bytes, so with two links the second one's groups start
        // at bytes 5, 15, 25 of the active area.
        const int stride = g.m_Sections == 1 ? 5 : 10;
        if (!Holds3ff(hancFrom, hancTo))
        {
            // No packet: only the CRC words (the fourth group) change.
            EmuSdiPackedCrc::LineCrcs(linkActive, groups, stride, m_Words.data(), m_Words.data() + 12);
            // Words 12 to 15 lie at bit 120, which is byte 15 of the section.
            EmuSdiFrame::Pack10(m_Words.data() + 12, 4, section + 15);
            continue;
        }
        std::copy(m_Words.begin(), m_Words.begin() + hanc, m_Came.begin());
        EmuSdiFrame::FixLine(m_HancOnly, sdiLine, m_Words.data());
        // Has to follow FixLine, whose CRCs leave out the video words; these overwrite them.
        EmuSdiPackedCrc::LineCrcs(linkActive, groups, stride, m_Words.data(), m_Words.data() + 12);
        int at = 0;
        for (; at + 4 <= hanc; at += 4)
        {
            uint64_t now, came;
            std::memcpy(&now, m_Words.data() + at, sizeof(now));
            std::memcpy(&came, m_Came.data() + at, sizeof(came));
            // Four words are compared as one 64-bit value. A changed group goes back to its own
            // five bytes, so the one starting at word 20 lands at byte 25.
            if (now != came)
                EmuSdiFrame::Pack10(m_Words.data() + at, 4, section + at / 4 * 5);
        }
        // Covers the last one to three words when the HANC length is not a multiple of four.
        if (at < hanc && !std::equal(m_Words.begin() + at, m_Words.begin() + hanc, m_Came.begin() + at))
            EmuSdiFrame::Pack10(m_Words.data() + at, hanc - at, section + at / 4 * 5);
    }
}

// Only the newest event is kept: a later one overwrites the words, and the sequence number moving
// past m_Answered marks it as unanswered.
void EmuKySdiTx::RaiseEvent(int line)
{
    {
        std::lock_guard<std::mutex> guard(m_EventMutex);
        m_EventWords[0] = m_FrameNumber & 0xFFFF;
        m_EventWords[1] = line;
        m_EventWords[2] = 1;
        ++m_EventSeq;
    }
    m_EventCond.notify_all();
}

// Marks whatever was raised so far as answered, so the next wait needs a new event.
void EmuKySdiTx::DropEvent()
{
    std::lock_guard<std::mutex> guard(m_EventMutex);
    m_Answered = m_EventSeq;
}

int EmuKySdiTx::WaitEvent(int timeoutMs, EmuKyRequest& request)
{
    // An event raised before the call is answered at once, and several raised since the last
    // answer give one reply with the newest words. A negative timeout counts as zero and only
    // checks.
    std::unique_lock<std::mutex> lock(m_EventMutex);
    if (!m_EventCond.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                              [this] { return m_EventSeq != m_Answered; }))
        return EMU_ST_TIMEOUT;
    m_Answered = m_EventSeq;
    request.Out<int32_t>(0, m_EventWords[0]);
    request.Out<int32_t>(4, m_EventWords[1]);
    request.Out<int32_t>(8, m_EventWords[2]);
    request.Out<int32_t>(12, 0);
    // The card's time at the reply, not at the event, split into seconds and nanoseconds:
    // 2500000000 ns gives 2 and 500000000.
    const int64_t ns = m_Card.NowNs();
    request.Out<uint32_t>(16, static_cast<uint32_t>(ns / 1000000000));
    request.Out<uint32_t>(20, static_cast<uint32_t>(ns % 1000000000));
    return 0;
}

bool EmuKySdiTx::QuadLinkRouted() const
{
    // The switches made the geometry; the other three links must run.
    for (int p = m_Port + 1; p <= m_Port + 3; ++p)
    {
        // This port's own PHY was checked by Tick before the frame was sent. If one of the other
        // three is not in mode 2, the frame stays off the line and is not counted as lost.
        const EmuKyBlock* phy = m_Card.BlockOfKind(KY_PROXY_SDITXPHY, p);
        if (phy == nullptr || phy->OperationalMode() != 2)
            return false;
    }
    return true;
}

void EmuKySdiTx::Deliver()
{
    if (!m_CaptureName.empty())
    {
        // The capture comes first, because the line may take the bytes out of m_Out.
        OpenCapture();
        if (m_pCapture != nullptr)
        {
            std::fwrite(m_Out.data(), 1, m_Out.size(), m_pCapture);
            ++m_CaptureCount;
        }
    }
    // The line takes the bytes (every byte of the next frame is written
    // before it goes out).
    if (m_Feeds > 0 && (!m_Geo.m_QuadLink || QuadLinkRouted()))
    {
        if (!m_Card.SdiLine(m_Feeds - 1).PutFrame(m_Out))
        {
            std::lock_guard<std::mutex> guard(m_EventMutex);
            ++m_Counters.m_LostOnLine;
        }
    }
}

void EmuKySdiTx::OpenCapture()
{
    // The name must not be empty, which Deliver checks. A leading slash makes it absolute;
    // otherwise it lies in the card's directory.
    const std::string path = m_CaptureName[0] == '/' ? m_CaptureName : m_Card.Dir() + "/" + m_CaptureName;
    // With a limit of 100, the 101st frame renames the file to ".1", replacing an earlier one on
    // POSIX systems, and starts an empty file. A limit of 0 means no rotation.
    if (m_pCapture != nullptr && m_CaptureFrames > 0 && m_CaptureCount >= m_CaptureFrames)
    {
        std::fclose(m_pCapture);
        m_pCapture = nullptr;
        std::rename(path.c_str(), (path + ".1").c_str());
        m_pCapture = std::fopen(path.c_str(), "wb");
        m_CaptureCount = 0;
        return;
    }
    if (m_pCapture == nullptr)
    {
        // Appends to a file left by an earlier run. The count starts at 0 all the same, so those
        // older frames do not count towards the limit.
        m_pCapture = std::fopen(path.c_str(), "ab");
        m_CaptureCount = 0;
    }
}

//-----------------------------------------------------------------------------
// The blocks

namespace {

// Keeps the store block's behaviour and adds the transmitter's. Its own mutex guards the store,
// since LocksItself means that the card's lock is not held for it.
class SdiTxBlock : public EmuKyBlock
{
public:
    explicit SdiTxBlock(std::unique_ptr<EmuKyBlock> store) : m_pStore(std::move(store)) {}

    bool Load(const EmuSection& section, std::string& error) override
    {
        Share();
        return m_pStore->Load(section, error);
    }
    void Placed() override
    {
        // Copied again, as the identity fields may have changed since Load.
        Share();
        m_pStore->Placed();
    }
    void Reboot() override
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_pStore->Reboot();
    }
    int OperationalMode() const override { return m_pStore->OperationalMode(); }
    bool TakesExclusiveAccess() const override { return m_pStore->TakesExclusiveAccess(); }
    // The framer's event wait blocks without the card's lock.
    bool LocksItself() const override { return true; }
    int Handle(EmuKyRequest& request) override
    {
        // Null without a card or a transmitter on the port; every request then goes to the store
        // alone.
        EmuKySdiTx* tx = m_pCard != nullptr ? EmuKySdiTx::Of(*m_pCard, m_Port) : nullptr;
        if (tx != nullptr)
        {
            // Answered before the mutex is taken: a wait may last its whole timeout and would hold
            // up every other request to this block.
            if (m_Type == KY_PROXY_SDITXF && request.m_Command == 4)
                return tx->WaitEvent(request.In<int32_t>(0), request);
            if (m_Type == KY_PROXY_SDITXPHY && request.m_Command == 8)
            {
                request.Out<int32_t>(0, tx->Underflow() ? 1 : 0);
                return 0;
            }
            if (m_Type == KY_PROXY_SDITXPHY && request.m_Command == 7)
            {
                tx->ClearUnderflow();
                return 0;
            }
        }
        std::lock_guard<std::mutex> guard(m_Mutex);
        // Read before the store handles the request, so that a change of mode shows afterwards.
        const int mode = m_pStore->OperationalMode();
        const int status = m_pStore->Handle(request);
        // The transmitter follows only what the store accepted; a refused request leaves it
        // unchanged.
        if (tx != nullptr && status == 0)
        {
            // The framer's events belong to its run: one it raised before it
            // went idle is never answered after.
            if (m_Type == KY_PROXY_SDITXF && mode != m_pStore->OperationalMode())
                tx->DropEvent();
            if (m_Type == KY_PROXY_SDITXF && request.m_Command == 2)
                tx->SetEventSetting(request.In<int32_t>(0));
            if (m_Type == KY_PROXY_SDITXP && request.m_Command == 5)
                tx->SetGenerationMode(request.In<int32_t>(0) != 0, request.In<int32_t>(4) != 0,
                                      request.In<int32_t>(8) != 0);
        }
        return status;
    }

private:
    void Share()
    {
        m_pStore->m_Name = m_Name;
        m_pStore->m_Role = m_Role;
        m_pStore->m_HasCode = m_HasCode;
        m_pStore->m_Code = m_Code;
        m_pStore->m_Uuid = m_Uuid;
        m_pStore->m_Port = m_Port;
        m_pStore->m_Type = m_Type;
        m_pStore->m_RequestCode = m_RequestCode;
        m_pStore->m_pCard = m_pCard;
    }

    std::unique_ptr<EmuKyBlock> m_pStore;
    std::mutex m_Mutex;
};

} // namespace

// Gives null when there is no store block for the type.
std::unique_ptr<EmuKyBlock> EmuNewKySdiTxBlock(KyProxyType type)
{
    std::unique_ptr<EmuKyBlock> store = EmuNewKyStoreBlock(type);
    if (!store)
        return nullptr;
    return std::unique_ptr<EmuKyBlock>(new SdiTxBlock(std::move(store)));
}

//-----------------------------------------------------------------------------
// EmuControl

namespace {

// Ports count from 1 here and from 0 inside. The card goes back through the reference so that the
// caller shares its ownership while it uses the raw pointer.
EmuKySdiTx* SdiTxOf(const char* devicePath, int port, std::shared_ptr<EmuKyPcieCard>& card)
{
    card = std::dynamic_pointer_cast<EmuKyPcieCard>(EmuHost::Instance().CardOf(devicePath == nullptr ? "" : devicePath));
    if (!card || port < 1 || port > card->PortCount())
        return nullptr;
    return EmuKySdiTx::Of(*card, port - 1);
}

} // namespace

bool EmuControl::InjectKyUnderflow(const char* devicePath, int port)
{
    std::shared_ptr<EmuKyPcieCard> card;
    EmuKySdiTx* tx = SdiTxOf(devicePath, port, card);
    if (tx == nullptr)
        return false;
    // Takes effect when the next frame begins, not in the one being sent.
    tx->InjectUnderflow();
    return true;
}

// On false the caller's counters are left untouched.
bool EmuControl::GetKySdiTxCounters(const char* devicePath, int port, KySdiTxCounters& counters)
{
    std::shared_ptr<EmuKyPcieCard> card;
    EmuKySdiTx* tx = SdiTxOf(devicePath, port, card);
    if (tx == nullptr)
        return false;
    counters = tx->Counters();
    return true;
}
