// The SDI matrix of a classic card: per matrix port a ring of frames in card
// memory (EmuOrbFrameRing.h) on the card's video clock (EmuVideoClock.h), the
// port's matrix requests, its detected standard and DMA statistics, and the
// SDI loops from outputs to inputs.
//
//   [sdi-matrix]   video-clock = real|ideal|FACTOR (default real)
//                  frames = N (frames of each ring, default 8)
//                  loop = OUT IN (public ports: output OUT feeds input IN;
//                  one key a loop)
//
// A port is a matrix port when it has the MATRIX or MATRIX2 capability. Its
// standard is its IOSTD configuration at Start (power-on from its section);
// its direction its IODIR. At each boundary of an output the frame it
// played arrives, symbol for symbol, in the frame its input is receiving
// when both run the same standard; an input whose output is stopped
// receives nothing and detects no standard. A frame wait returns the frame
// completed at the next boundary of the port's standard, or times out after
// the request's time-out (card time); its extended form also gives the
// port's frame counter (the frame with auto-advance, else the boundaries
// since its start). The card's
// reference-clock counter (registers 0x0C and 0x18) counts card time of
// the matrix's clock, so time stamps and counter agree at any clock factor.
// Test hooks: a loop can be cut as by a pulled cable (the input receives
// nothing, detects no standard, and its frame waits time out until it is
// joined again), and a port's time stamps moved by a number of ticks; what
// an output that feeds an input played, period by period (the last 4096).
// A write to register 0x04 of the
// port's receive block ("REGISTERS_RX") that clears bit 0 repeats a frame
// (the bit reads 1). The ST 2020 read of an input gives the DID 0x45 packets
// of the frame it received last (luma stream of the vertical-blanking lines
// in HD), whole from their ancillary data flag to their checksum, three
// 10-bit words to a little-endian 32-bit word, each packet starting a word.
// A port whose IOSTD is ASI carries a transport stream instead
// (EmuOrbSdiAsi.h), from an output to the input its loop feeds.
#ifndef NURVO_EMULATION_EMUORBSDIMATRIX_H
#define NURVO_EMULATION_EMUORBSDIMATRIX_H

#include "Core/EmuCard.h"
#include "Core/EmuFeature.h"
#include "Core/EmuVideoClock.h"
#include "Core/EmuWire.h"
#include "Orb/EmuOrbFrameRing.h"
#include "Orb/EmuOrbSdiAsi.h"

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class EmuOrbSdiMatrix : public EmuFeature
{
public:
    bool Load(EmuCard& card, const EmuSection& section, std::string& error) override;
    void AddRegisters(EmuRegisterWindow& window, int subDvc) override;
    bool Request(EmuOpenFile& file, unsigned long code, void* argument, int& result) override;

    bool SetVideoClock(const std::string& text);
    // The loop that output port `output` feeds: cut or joined again; false
    // when the port feeds no input.
    bool SetLoopConnected(int output, bool connected);
    // Time stamps of a matrix port moved by ticks; false for another port.
    bool SetStampSkew(int port, int64_t ticks);
    // What an output that feeds an input played in each period its input
    // received: the reference-clock count at the period's start and the
    // frame (the buffer index without auto-advance), oldest first; false
    // for a port that is no output feeding an input.
    bool PlayedFrames(int output, std::vector<std::pair<int64_t, int64_t>>& played);

private:
    struct Port
    {
        const EmuPort* m_pPort = nullptr;
        std::shared_ptr<EmuOrbFrameRing> m_Ring;  // shared with transfers running
        int m_FedBy = -1;                   // public port of the output that feeds it
        int64_t m_LastLooped = -1;          // the last period handed on
        bool m_Cut = false;                 // an input whose loop is cut
        int64_t m_Skew = 0;                 // ticks added to its time stamps
        uint64_t m_DmaStats[3] = {};        // microseconds of the last transfer, transfers, bytes
        // An output feeding an input: period and frame it played, as handed on.
        std::deque<std::pair<int64_t, int64_t>> m_Played;
    };

    Port* PortOf(int subDvc, int driverPort);
    int NumberOf(const Port& port) const;
    // A new ring for the port (with the card's lock, let go meanwhile).
    void MakeRing(Port& port, int vidStd, const MxFramePropsSdi& props, bool output,
                  std::unique_lock<std::mutex>& lock);
    bool IsAsi(const Port& port) const;
    // The requests of a port's ASI data plane; false for others.
    bool AsiRequest(EmuRequest& req, Port& port, unsigned long code, int& result);
    // The standard the port is configured for: its library code and
    // geometry; false when it runs none (ASI, or an unknown standard).
    bool Standard(const Port& port, int& vidStd, MxFramePropsSdi& props) const;
    // Hands every frame the outputs finished playing to their inputs.
    void Advance();
    // With the card's lock held (a transfer lets it go while its data move).
    int MatrixRequest(EmuRequest& req, Port& port, uint32_t command, std::unique_lock<std::mutex>& lock);
    int WaitFrame(EmuRequest& req, Port& port, uint32_t command);
    int Transfer(EmuRequest& req, Port& port, bool read, std::unique_lock<std::mutex>& lock);
    // The ST 2020 packets of the frame an input received last, as the
    // driver delivers them; the bytes written.
    int Smpte2020(Port& port, uint8_t* out, int room);
    int64_t NowPeriod(const EmuOrbFrameRing& ring) const { return ring.PeriodAt(m_Clock.NowNs()); }
    // The reference-clock count of card time now.
    uint64_t RefClockTicks();
    // The black frame of a standard, made once (a port starts within a
    // frame period, as the rows of a matrix start together).
    std::shared_ptr<EmuSdiFrame> Black(int vidStd, const MxFramePropsSdi& props);
    // The black frames of the standards the ports are configured for, made
    // at the first request to a matrix port that runs video (its channel's
    // attach, before any start), not when the card loads: most programs
    // that load the emulation never use its matrix.
    void MakeBlackFrames(const Port& port);

    EmuCard* m_pCard = nullptr;
    EmuVideoClock m_Clock;
    int m_NumFrames = 8;
    std::map<int, Port> m_Ports;            // by public port
    std::map<int, std::shared_ptr<EmuSdiFrame>> m_Black;    // by standard
    std::atomic<bool> m_BlackFramesMade{false};
    EmuOrbSdiAsi m_Asi;
    std::mutex m_Mutex;
};

#endif // NURVO_EMULATION_EMUORBSDIMATRIX_H
