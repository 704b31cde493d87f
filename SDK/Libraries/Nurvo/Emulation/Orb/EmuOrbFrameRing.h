// The ring of frames of one SDI matrix port in card memory, its frame clock
// and its DMA: what a classic SDI card keeps per port.
//
// - Frames are numbered by the port: Start names the frame of the first
//   period after the request (an input fills it, an output plays it); with
//   auto-advance each boundary steps to the next frame, without it the port
//   stays on its frame until SetNextFrame arms another for the next
//   boundary. A repeat keeps the current frame for one more period (an
//   output plays it again, an input drops the frame in progress and fills
//   its number again).
// - Frame n lives in slot n modulo the ring size. An input's frames from
//   the current one less (ring size - 1) up to the one before the current
//   one may be read; an output's frames after the current one up to the
//   current one plus (ring size - 1) may be written; any frame of an output
//   that is not started may be written (the frames it plays once it starts).
//   Without auto-advance the frames are the ring's buffers (the engine arms
//   buffer indices): any frame but the one the port is receiving or playing
//   may be read or written.
//   Other frames, and any frame of an input that is not started, fail with
//   "invalid argument".
// - Time stamps are counts of the 54 MHz reference clock on card time.
// - DMA transfer types (driver codes): 1 HANC, 2 active area (video or
//   VANC), 4 horizontal blanking with timing words (EAV, HANC, SAV), 7 whole
//   lines. Streams (driver codes) 0 both, 2 chroma, 1 luma of HD. Video
//   modes 0 as stored (UYVY), 3 pairs swapped (YUYV), 1 and 4 luminance
//   only. Scalings on reads of a whole field's active video: 2 keeps every
//   second line and every second pixel pair, 3 every fourth line and pixel
//   pair. A stride of -1 packs lines (10-bit lines that do not fill whole
//   32-bit words run on into the next line's, and the transfer ends on a
//   whole word); another is the bytes from line to line (at least a line,
//   each starting on a word). A request moves at most 16 MiB.
// - Ancillary areas with their timing references (the library's HANC with
//   stream 1, driver code 2, and its active-area lines with stream 3, driver
//   code 6): HANC moves each line's horizontal blanking from EAV to the end
//   of SAV, the active-area transfer SAV and the active area, both streams.
//   A HANC write of this kind takes lines of any length, each EAV (with
//   the HD line-number and CRC words), ancillary words, SAV, and may be
//   shorter than the area; the HANC the host left out is blanking.
// - Writes of the active area or of HANC leave the timing words; an output
//   writes the HD line CRCs and ancillary checksums of every frame it
//   plays that the host wrote, over what the host put there.
// - An output started with a first payload identifier other than 0 writes
//   it as a packet (DID 41h, SDID 01h, byte 1 the identifier's bits 0-7)
//   at the start of the HANC of the luma stream (SD: the only stream) of
//   the identifier's lines (525: 13 and 276, 625: 9 and 322, 1080i: 10 and
//   572, 1080p and 720p: 10) into every frame it plays.
#ifndef NURVO_EMULATION_EMUORBFRAMERING_H
#define NURVO_EMULATION_EMUORBFRAMERING_H

#include "Signals/EmuSdiFrame.h"

#include <cstdint>
#include <memory>
#include <vector>

// A transfer checked against the ring's state under the card's lock: the
// frame it reads from, or the frame it writes into (the slot's own); its
// data then move without the lock.
struct EmuSdiTransfer
{
    int64_t m_Frame = 0;
    std::shared_ptr<const EmuSdiFrame> m_Read;
    EmuSdiFrame* m_Write = nullptr;
    // A write to a frame the slot shares (with the input it was sent to):
    // copied first, without the lock, and adopted.
    std::shared_ptr<EmuSdiFrame> m_Shared;
    unsigned m_Vpid = 0;            // inserted into a written frame
};

// One DMA as the driver's request names it.
struct EmuSdiDma
{
    int64_t m_Frame = 0;
    int m_StartLine = 0;
    int m_NumLines = 0;
    int m_TrType = 0;           // driver code
    int m_Format = 0;           // 32, 64, 128 or 256
    int m_Mode = 0;             // 0 to 4
    int m_Scaling = 1;          // 1 to 3
    int m_Stream = 0;           // driver code
    int m_Stride = -1;
};

class EmuOrbFrameRing
{
public:
    static constexpr int MaxDmaBytes = 0x1000000;

    // A ring of the standard's frames, all the given black frame; reserved:
    // the memory of its frames' copies (EmuSdiFrame::Reserve), kept with it.
    EmuOrbFrameRing(std::shared_ptr<EmuSdiFrame> black, int vidStd, int numFrames, bool output,
                    std::shared_ptr<void> reserved = nullptr);

    const MxFramePropsSdi& Props() const { return m_Props; }
    int VidStd() const { return m_VidStd; }
    int NumFrames() const { return static_cast<int>(m_Slots.size()); }
    bool IsOutput() const { return m_Output; }
    bool Started() const { return m_Started; }
    bool AutoAdvance() const { return m_AutoAdvance; }
    unsigned Vpid(int i) const { return m_Vpid[i]; }

    // Card-time periods of the standard.
    int64_t PeriodAt(int64_t ns) const;
    int64_t PeriodStartNs(int64_t period) const;
    int64_t PeriodCounts(int64_t period) const;

    void Start(int64_t frame, bool autoAdvance, int64_t nowPeriod, unsigned vpid1, unsigned vpid2);
    void Stop() { m_Started = false; }
    void SetNextFrame(int64_t frame, int64_t nowPeriod);
    void Repeat(int64_t nowPeriod);
    // The frame of a period; -1 before the start or while stopped.
    int64_t FrameOf(int64_t period) const;
    // The period in which the port handled a frame last (-1: none yet).
    int64_t PeriodOf(int64_t frame, int64_t nowPeriod) const;
    int64_t StartPeriod() const { return m_StartPeriod; }

    // Required bytes of a DMA, or a negative driver status.
    int64_t RequiredBytes(const EmuSdiDma& dma) const;
    // 0 or a driver status; the frame must lie in the window.
    int Read(const EmuSdiDma& dma, uint8_t* buffer, int64_t length, int64_t nowPeriod);
    int Write(const EmuSdiDma& dma, const uint8_t* buffer, int64_t length, int64_t nowPeriod);
    // The steps of each: the checks and the frame (under the card's lock);
    // for a write to a shared frame, its copy adopted (under the lock; false
    // when the slot changed meanwhile); the data, written with their
    // checksums, CRCs and payload identifier (without the lock, the ring's
    // geometry only); then the written frame noted (under the lock).
    int Prepare(const EmuSdiDma& dma, int64_t length, int64_t nowPeriod, bool read, EmuSdiTransfer& transfer);
    bool Adopt(EmuSdiTransfer& transfer, std::shared_ptr<EmuSdiFrame> copy);
    int Move(const EmuSdiDma& dma, const EmuSdiTransfer& transfer, uint8_t* buffer, int64_t length) const;
    void Written(const EmuSdiTransfer& transfer);

    // The frame a slot holds, made ready to be sent (checksums and CRCs
    // written when the host changed it); the loop hands it on.
    std::shared_ptr<const EmuSdiFrame> Played(int64_t frame);
    // The symbols a slot holds for a frame (null outside the ring's range).
    const EmuSdiFrame* Symbols(int64_t frame) { return frame < 0 ? nullptr : SlotOf(frame).m_Frame.get(); }
    // An input receives a whole frame.
    void Receive(int64_t frame, std::shared_ptr<const EmuSdiFrame> symbols);

private:
    struct Slot
    {
        std::shared_ptr<EmuSdiFrame> m_Frame;   // shared with the loop's input until changed
        unsigned m_Vpid = 0;                    // the payload identifier its frame carries
        std::shared_ptr<const EmuSdiFrame> m_Sent;   // with the payload identifier
        unsigned m_SentVpid = 0;
    };
    bool InWindow(int64_t frame, int64_t nowPeriod) const;
    Slot& SlotOf(int64_t frame);
    // Symbols of one line a transfer moves: their offset in the line, how
    // many of the line's symbols the area spans, and the step between them.
    bool LinePart(const EmuSdiDma& dma, int& first, int& count, int& step) const;
    // The two ancillary areas with their timing references.
    static bool HancWithTiming(const EmuSdiDma& dma) { return dma.m_TrType == 1 && dma.m_Stream == 2; }
    static bool ActiveWithSav(const EmuSdiDma& dma) { return dma.m_TrType == 2 && dma.m_Stream == 6; }
    int WriteHancLines(EmuSdiFrame& frame, const EmuSdiDma& dma, const uint8_t* buffer, int64_t length) const;
    void ReadLines(const EmuSdiFrame& frame, const EmuSdiDma& dma, uint8_t* buffer) const;
    void WriteLines(EmuSdiFrame& frame, const EmuSdiDma& dma, const uint8_t* buffer) const;
    std::vector<int> VpidLines() const;
    // Writes the payload identifier's packets into the frame, with their
    // lines' checksums.
    void InsertVpid(EmuSdiFrame& frame, unsigned vpid) const;

    MxFramePropsSdi m_Props;
    int m_VidStd;
    bool m_Output;
    std::vector<Slot> m_Slots;
    std::shared_ptr<EmuSdiFrame> m_Black;
    std::shared_ptr<void> m_Reserved;
    // From a period on, the port's frame and its step per period.
    struct Segment
    {
        int64_t m_Period;
        int64_t m_Frame;
        int m_Step;
    };
    void AddSegment(int64_t period, int64_t frame, int step);
    int LinesMoved(const EmuSdiDma& dma) const;
    int64_t LineStride(const EmuSdiDma& dma) const;

    bool m_Started = false;
    bool m_AutoAdvance = true;
    int64_t m_StartPeriod = -1;
    std::vector<Segment> m_Segments;
    unsigned m_Vpid[2] = {};
};

#endif // NURVO_EMULATION_EMUORBFRAMERING_H
