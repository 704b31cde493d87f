// The transmit data plane of a memoryless SDI output of the emulated
// block-based card: what its DMA channel, burst FIFO, framer (SDITXF),
// protocol block (SDITXP) and physical layer (SDITXPHY) do with the frames
// the host writes into the transmit ring.
//
// A CDMAC [block] with `sdi-frames = true` carries it; `sdi-feeds = N` names
// the input port (from 1) whose SDI line the output drives. The [port N]
// section of the output may hold `capture = FILE` (relative names lie in the
// emulation directory; every frame sent is appended) and `capture-frames =
// K` (the file holds at most the last K frames: when it has K, it becomes
// FILE.1, replacing an older one, and FILE starts anew).
//
// The ring carries frames back to back: a 20-byte header (marker
// 0xFFEFFBFE, coded line format in bits 4-7 of byte 4, frame number at 8,
// lines per frame at 10, HANC section bytes / A and symbols at 12 and 14,
// active bytes / A and symbols at 16 and 18) padded to the stream alignment
// A, then the coded lines (4K: a prefix of A x ceil(4 / A) bytes, two HANC
// sections, the active part of both links; else one HANC section and the
// active part), 10-bit symbols packed least significant bit first.
//
// How the card behaves where the block layouts leave it open:
// - While the channel sends, it moves committed ring bytes into the burst
//   FIFO, up to its size. The physical layer in run drains it one coded line
//   per line period of the port's I/O standard (N coded lines per frame
//   period; the card's video clock). A line that is due while the FIFO holds
//   none goes out black and latches the underflow flag (it stays until the
//   host clears it); the late line is dropped when it comes, so every frame
//   keeps its lines in place. A frame whose header has not come by its first
//   line goes out black under the number of the last one sent. On the
//   `ideal` clock the FIFO holds whole frames and a frame goes out as soon as
//   it is wholly committed and the fed input's line has room (while a
//   receiver takes from it): no underflow.
// - The framer checks each header against the geometry of the port's I/O
//   standard: a bad one (marker, format, lines or section sizes) loses its
//   frame, which goes out black, and is counted. It raises a format event
//   every `setting` lines sent (counted across frames) with the low 16 bits
//   of the number of the frame being sent, the line reached and the valid
//   flag; a wait answers the latest event not yet answered, or "time-out";
//   an event not answered when the framer goes idle or leaves idle is
//   dropped (a wait answers only events of the framer's current run).
// - With generation mode (true, true, true) the protocol block writes each
//   line's CRC words (HD and 3G, per link, EmuSdiFrame.h) and each
//   ancillary packet's checksum word; every other word goes out as the host
//   wrote it.
// - What the output sends reaches the fed input's SDI line (EmuKySdiLine.h)
//   as frames in the transmit-ring format, CRCs and checksums written; the
//   line carries the output's I/O standard while the output runs. A frame
//   the line has no room for is lost there (counted).
//   A quad link (each port's I/O standard the link's own, the
//   demultiplexer's switches at (0, 1) and (1, 0) when the channel starts)
//   sends the one coded 4K frame of its four links; it reaches the line of
//   the fed input (the master's) only while the physical layers of the next
//   three ports run. 12G goes there as it is.
// - EmuControl::InjectKyUnderflow empties the FIFO for one frame: the next
//   frame's lines are dropped as they come and it goes out black.
#ifndef NURVO_EMULATION_EMUKYSDITX_H
#define NURVO_EMULATION_EMUKYSDITX_H

#include "Core/EmuControl.h"
#include "Ky/EmuKyBlocks.h"
#include "Ky/EmuKyStream.h"
#include "Util/MxFramePropsSdi.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class EmuKySdiTx
{
public:
    EmuKySdiTx(EmuKyPcieCard& card, int port, int feeds);
    ~EmuKySdiTx();

    // The DMA channel's device thread, under the stream's lock.
    void Start();
    void Stop();
    void Flush();
    // Moves committed bytes from the ring (host: the host's write offset)
    // and sends what is due.
    void Tick(uint8_t* ring, uint32_t size, uint32_t& device, uint32_t host);

    // The blocks' requests.
    int WaitEvent(int timeoutMs, EmuKyRequest& request);
    // The event not yet answered, if any, goes unanswered.
    void DropEvent();
    void SetGenerationMode(bool crc, bool checksums, bool other);
    bool Underflow() const { return m_Underflow; }
    void ClearUnderflow() { m_Underflow = false; }
    void SetEventSetting(int lines) { m_EventSetting = lines; }
    void InjectUnderflow() { m_Inject = true; }
    EmuControl::KySdiTxCounters Counters();

    // Sets the block of the port by kind (null when the card has none).
    static EmuKySdiTx* Of(EmuKyPcieCard& card, int port);

private:
    // The coded frame of the port's I/O standard.
    struct Geometry
    {
        bool m_Valid = false;
        bool m_Is4k = false;
        bool m_QuadLink = false;
        int m_VidStd = -1;
        std::string m_IoStd;            // "VALUE SUBVALUE"
        MxFramePropsSdi m_Link;         // one link's frame
        int m_Align = 16;
        int m_HeaderArea = 0;
        int m_Prefix = 0;
        int m_Sections = 1;
        int m_HancSymbols = 0;          // of one section
        int m_HancBytes = 0;
        int m_ActiveSymbols = 0;        // of the whole active part
        int m_ActiveBytes = 0;
        int m_LineSize = 0;
        int m_NumLines = 0;             // coded lines per frame
        double m_PeriodNs = 0;
    };
    // The bytes between the DMA channel and the physical layer, in pages
    // that end where a frame's bytes end (frames counted from the start or
    // a flush), so that a page holds a whole frame or a part of one.
    class Fifo
    {
    public:
        size_t Count() const { return m_Count; }
        void Clear();
        // Clears, with pages of that size from now on.
        void SetPage(size_t bytes);
        void Put(const uint8_t* from, size_t size);
        void Peek(uint8_t* to, size_t size) const;
        void Pop(size_t size);
        // When the next bytes fill the first page whole: they go to page
        // (its old bytes become a spare page) and are popped; true.
        bool TakePage(std::vector<uint8_t>& page);

    private:
        void Recycle(std::vector<uint8_t>&& page);

        std::deque<std::vector<uint8_t>> m_Pages;
        std::vector<std::vector<uint8_t>> m_Spare;
        size_t m_Page = size_t(1) << 20;
        size_t m_Head = 0;              // into the first page
        size_t m_Count = 0;
        size_t m_Phase = 0;             // bytes put since a frame's start
        size_t m_BackEnd = 0;           // the size the last page ends at
    };

    void LoadGeometry();
    void MoveIn(uint8_t* ring, uint32_t size, uint32_t& device, uint32_t host, size_t capacity);
    void DropPending();
    // A frame starts: its header, or a black one.
    void BeginFrame(bool ideal);
    void SendLine(bool ideal);
    void EndFrame();
    bool HeaderGood(const uint8_t* header) const;
    void BlackHeader(uint8_t* header, int number) const;
    void BlackLine(uint8_t* line, int t);
    void FixLine(uint8_t* line, int t);
    // The same for a line whose active words carry no ancillary data: the
    // HANC sections unpacked, the CRCs from the packed active words, and
    // only the groups of four symbols that changed packed again.
    void FixVideoLine(uint8_t* line, int sdiLine);
    void RaiseEvent(int line);
    void Deliver();
    bool QuadLinkRouted() const;
    void OpenCapture();

    EmuKyPcieCard& m_Card;
    EmuKyStream& m_Stream;
    int m_Port;                         // driver port, from 0
    int m_Feeds;                        // input port from 1, 0 none
    std::string m_CaptureName;
    int m_CaptureFrames = 0;

    // Device thread state (the stream's lock).
    Geometry m_Geo;
    Fifo m_Fifo;
    std::vector<uint8_t> m_BlackFrame;  // the coded lines of a black frame
    std::vector<uint8_t> m_Out;         // the frame being sent
    std::vector<uint16_t> m_Words;
    std::vector<uint16_t> m_Came;       // a HANC section's words as they came
    MxFramePropsSdi m_HancOnly;         // the link frame without active words
    size_t m_Drop = 0;                  // bytes to drop as they come
    bool m_Running = false;
    int64_t m_RunStartNs = 0;
    int64_t m_SlotsSent = 0;
    int m_Slot = 0;                     // coded line of the frame being sent
    int m_DataLine = 0;                 // data lines of it taken
    bool m_HasData = false;
    bool m_Whole = false;               // the frame's lines came with its header
    bool m_Discard = false;
    int m_FrameNumber = -1;             // low 16 bits
    int m_LinesSinceEvent = 0;
    std::FILE* m_pCapture = nullptr;
    int m_CaptureCount = 0;

    std::atomic<bool> m_Underflow{false};
    std::atomic<bool> m_Inject{false};
    std::atomic<int> m_EventSetting{0};
    std::atomic<bool> m_Generate{false};

    std::mutex m_EventMutex;
    std::condition_variable m_EventCond;
    int64_t m_EventSeq = 0;
    int64_t m_Answered = 0;
    int32_t m_EventWords[3] = {0, 0, 0};
    EmuControl::KySdiTxCounters m_Counters;
};

// The framer, protocol block and physical layer of a memoryless SDI output:
// word-store blocks (EmuKyStoreBlocks.h) whose event wait, generation mode
// and underflow flag are the port's data plane when it has one.
std::unique_ptr<EmuKyBlock> EmuNewKySdiTxBlock(KyProxyType type);

#endif // NURVO_EMULATION_EMUKYSDITX_H
