// The channel SDI receive block of the memoryless SDI card: an owner, a
// configuration, and a DMA ring that the library maps from the device file
// at (port index + 1) x 2^28. While the block runs, its device thread
// writes what the port's SDI line carries (EmuKySdiLine.h) into the ring,
// one frame period after the other on the card's video clock:
//   - a frame that arrives: its 16-byte header (sync marker 0xFFEFFBFE,
//     coded line format in bits 4-7 of byte 4, the block's own 16-bit
//     sequence number, which counts every frame period, and the card's time
//     of day of the frame's first line), zeros up to the header area (16
//     bytes rounded up to the stream alignment), then the frame's coded
//     lines in eight bursts at the line rate;
//   - format events: type 2 at the start of every frame period, type 0
//     after each header, type 1 as each quarter of the lines is written;
//     each with the frame's sequence number and the valid flag (the line
//     carries the configured format);
//   - no frame is written past the host's read offset: a frame without
//     room for all of it is dropped whole and counted;
//   - without a signal, or with another format on the line, nothing is
//     written and the type-0 events go on at the configured frame period
//     with valid false;
//   - while an output feeds the line, each period takes the next frame it
//     sent, waiting up to a period for it (the periods then start as the
//     frames come; meanwhile the last frame's type-1 event comes again at
//     least every 40 ms of real time); none in that time is a period
//     without signal. The
//     frame's lines are checked as they come (timing references, line
//     numbers, CRCs: the counters).
// With the `ideal` video clock a frame does not wait for its period: it
// moves whole as soon as the ring has room for it and the host has read all
// but one frame and taken the format events of all but one (it is never
// dropped; while it waits, the last frame's
// type-1 event comes again each period of real time; when the line's
// signal changes meanwhile, it does not come and its period is one without
// signal), or, on a fed line, as
// soon as the output's next frame is on the line; so a host that reads at
// once runs faster than real time. Time stamps and sequence numbers still
// step one frame period a period, so the stamps of such frames run ahead
// of the card's time of day. The periods without signal (no file, another
// format, a fed line before the output's first frame) keep to real time, a
// period each. A fed line waits for each next frame once the first came
// (its last type-1 event comes again each period of real time meanwhile)
// while the output feeds it: once the output stops, the wait ends as a
// period without signal and the line goes on as an unfed one.
// The SDI status follows the line: the locked standard (of one link), or no
// signal.
//
// Keys of its [block] section:
//   sdi-status = twelve words of the status reply without a signal
//                (default: no signal)
#ifndef NURVO_EMULATION_EMUKYSDIRXCHANNEL_H
#define NURVO_EMULATION_EMUKYSDIRXCHANNEL_H

#include "Core/EmuControl.h"
#include "Core/EmuVideoClock.h"
#include "Ky/EmuKyBlocks.h"
#include "Ky/EmuKySdiLine.h"
#include "Signals/EmuSdiPackedCrc.h"

#include <array>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class EmuKySdiRxChannel : public EmuKyBlock
{
public:
    ~EmuKySdiRxChannel() override;

    bool Load(const EmuSection& section, std::string& error) override;
    bool LocksItself() const override { return true; }
    bool TakesExclusiveAccess() const override { return true; }
    void Reboot() override;
    int Handle(EmuKyRequest& request) override;
    int MapMemory(size_t size, off_t offset, std::shared_ptr<IXpEmuWindow>& window) override;

    EmuControl::KySdiRxCounters Counters();

private:
    class Buffer;
    // What the host configured.
    struct Config
    {
        int m_NumPorts = 0;
        std::vector<int32_t> m_Ports;   // driver ports
        int32_t m_PeriodUnits = 0;      // 4 us
        int32_t m_HancSymbols = 0;
        int32_t m_VideoSymbols = 0;
        int32_t m_NumLines = 0;
        int32_t m_SdiRate = 0;
        bool m_Interlaced = false;
    };
    struct Event
    {
        int32_t m_FrameId;
        int32_t m_Type;
        bool m_Valid;
    };

    void Stop(std::unique_lock<std::mutex>& lock);
    void Run();
    // Whether the line's signal is of the configured format.
    bool Locked(const EmuKySdiLine::Signal& signal) const;
    void PostEvent(int type, bool valid);
    void PostEvent(int type, bool valid, uint16_t seqNum);
    // Bytes the host has not read, and the room for more.
    uint32_t Used() const;
    uint32_t Room() const;
    // Writes bytes at the device offset, across the ring end.
    void Put(const uint8_t* data, uint32_t size);
    // Waits until card time ns or a stop (false on a stop); with beat, a type-1
    // event of the frame each heartbeat of real time meanwhile.
    bool WaitUntil(std::unique_lock<std::mutex>& lock, const EmuVideoClock& clock, int64_t ns, bool beat = false);
    // The checks of a fed frame's lines (the counters).
    class FedCheck;
    // Writes one frame of the signal (ofFile: the line's own, not a fed
    // frame, whose check is given), its lines from card time start on and
    // its time stamp of card time stamp; false on a stop.
    bool SendFrame(std::unique_lock<std::mutex>& lock, const EmuVideoClock& clock, const EmuKySdiLine::Signal& signal,
                   bool ofFile, int64_t start, int64_t stamp, int64_t period, FedCheck* check);
    // The next frame of the output that feeds the line (fed), as a signal of
    // that one frame: it waits until card time until, the end of the period
    // (ideal clock: see above), and gives null when none came, or it is no
    // frame of the fed standard; a frame that came late moves until on to
    // a period after it came. seen tells whether one came in this run.
    std::shared_ptr<const EmuKySdiLine::Signal> FedFrame(std::unique_lock<std::mutex>& lock,
                                                         const EmuVideoClock& clock,
                                                         const EmuKySdiLine::Signal& fed, int64_t& until, bool& seen);
    std::array<int32_t, 12> Status();

    std::mutex m_Mutex;
    std::array<int32_t, 12> m_Status = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const EmuOpenFile* m_pOwner = nullptr;
    std::shared_ptr<Buffer> m_Buffer;
    Config m_Config;
    int32_t m_Mode = 0;
    uint32_t m_Device = 0;
    uint32_t m_Host = 0;
    // The sequence number runs on over the runs; it starts close to its
    // wrap so that the hosts meet the wrap soon.
    uint16_t m_SeqNum = 0xFFF0;
    uint64_t m_FramesSent = 0;          // of the file, for the loop
    int64_t m_TodBase = 0;              // time of day less card time
    std::deque<Event> m_Events;
    bool m_LastValid = false;           // of the last event posted
    EmuControl::KySdiRxCounters m_Counters;
    std::thread m_Thread;
    std::condition_variable m_Wake;     // a stop, room in the ring, a frame on the line
    std::condition_variable m_EventCv;
    bool m_Stopping = false;
    // The HD checks of the link frame of the fed frames last checked, kept
    // while the link stays (the device thread's).
    std::unique_ptr<EmuSdiPackedLineCheck> m_LineCheck;
};

#endif // NURVO_EMULATION_EMUKYSDIRXCHANNEL_H
