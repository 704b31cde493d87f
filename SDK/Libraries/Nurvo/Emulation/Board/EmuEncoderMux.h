// The transport-stream multiplexer of the emulated encoder board. It feeds
// the memoryless receiver of the encoder port one 188-byte packet at a time,
// constant bit rate, timed by the packets themselves: packet k starts at the
// multiplexer's clock, which advances 1504 bits at the configured rate per
// packet and runs on through rate changes and holds.
//
// Per packet, the first that is due wins: a PCR-only packet (adaptation
// field, no payload) on the PCR PID every PCR interval, PAT (TS id, program
// 1) every PAT interval, PMT every PMT interval, the next queued PES packet
// (running, or holding while queued packets drain), else a null packet.
// PSI and PCR go out up to three packets ahead of their deadline, so that no
// gap exceeds its interval.
// Continuity counters are kept per PID from the first run until the board
// stops the encoder; a reconfiguration while running or holding keeps them,
// the clock and the queue.
//
// The encoder is a program on the host and may fall behind real time on a
// busy machine, where the board's encoder never would. While it runs, its
// time stamps (the DTS, else the PTS, of the PES packets queued) are held
// against the multiplexer's clock from its first packet on: once the clock
// is more than EncoderSlackMs past the encoder's latest time and nothing is
// queued, the multiplexer pauses (no packet is due, its clock stands still)
// until the encoder catches up, so that the stream carries what it would
// on the board. An encoder that ended or sent nothing for
// EncoderSilenceMs pauses nothing. The other way round, a PES packet of an
// encoder that runs ahead (catching up after it fell behind) waits until
// the clock reaches its time stamp, so that it does not go out in a burst.
#ifndef NURVO_EMULATION_EMUENCODERMUX_H
#define NURVO_EMULATION_EMUENCODERMUX_H

#include "Orb/EmuOrbMemless.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

class EmuEncoderMux : public EmuOrbMemless::Feed
{
public:
    static constexpr int PacketSize = 188;

    struct Stream
    {
        int m_Pid = 0;
        int m_StreamType = 0;
        std::vector<uint8_t> m_Descriptors;     // the PMT's ES descriptors
    };
    struct Config
    {
        int64_t m_Rate = 20000000;
        int m_TsId = 1;
        int m_PatItvMs = 100;
        int m_PmtPid = 0x30;
        int m_PmtItvMs = 100;
        int m_PcrPid = 0x100;
        int m_PcrItvMs = 30;
        std::vector<Stream> m_Streams;
    };
    enum Mode { OFF, RUNNING, HOLDING };

    // Running and holding keep counters, clock and queue; OFF clears them.
    void Configure(const Config& config, Mode mode);
    Mode GetMode() const;
    // Running, the multiplexer sends nothing (rate 0) until the next PES
    // packet is queued or the time is out: the board waits for a starting
    // encoder rather than filling its stream with nulls. What the last
    // encoder queued is dropped but for the rest of a PES packet begun.
    void AwaitEncoder(int timeOutMs);
    // The encoder's output ended: no more waiting for it.
    void EncoderEnded();
    // Splits one PES packet into transport packets of the PID, queued in
    // arrival order behind those of every PID; samples is what it carries
    // of each audio channel. Ignored unless running.
    void QueuePes(int pid, const uint8_t* pes, size_t size, uint64_t samples = 0);
    size_t Queued() const;
    // Bytes multiplexed, and PES packets of a PID sent (their first
    // transport packet) with the samples they carry, since the multiplexer
    // was made or reset.
    uint64_t Bytes() const;
    uint64_t PesSent(int pid) const;
    uint64_t SamplesSent(int pid) const;
    void ResetCounts();

    int64_t Rate() override;
    void Packet(uint8_t* packet) override;
    bool Paused() override;

    static constexpr int EncoderSlackMs = 100;
    static constexpr int EncoderSilenceMs = 10000;

private:
    using TsPacket = std::array<uint8_t, PacketSize>;
    void Section(uint8_t* packet, int pid, const std::vector<uint8_t>& body);
    uint8_t NextCc(int pid);

    mutable std::mutex m_Mutex;
    Config m_Config;
    Mode m_Mode = OFF;
    uint64_t m_Time27 = 0;              // 27 MHz clock of the next packet
    uint64_t m_Remainder = 0;           // of the clock, in 1/rate units
    uint64_t m_NextPat = 0, m_NextPmt = 0, m_NextPcr = 0;
    uint64_t m_Bytes = 0;
    bool m_Awaiting = false;
    std::chrono::steady_clock::time_point m_AwaitEnd;
    // The running encoder's time against the clock.
    bool m_Tracking = false;            // an encoder runs
    bool m_HaveBase = false;            // its first time stamp came
    uint64_t m_BaseTime27 = 0;          // the clock then
    uint64_t m_FirstStamp = 0;          // that time stamp (90 kHz)
    uint64_t m_EncoderTime27 = 0;       // its latest time since then
    std::chrono::steady_clock::time_point m_LastPes;
    uint8_t m_Version = 0;              // PMT version, bumped by a change of the program
    std::map<int, uint8_t> m_Cc;
    std::map<int, uint64_t> m_PesSent;
    std::map<int, uint64_t> m_SamplesSent;
    struct QueuedPacket
    {
        int m_Pid;
        uint64_t m_Due;         // the clock at which it may go out
        uint64_t m_Samples;     // of the PES packet it begins
        TsPacket m_Packet;
    };
    std::deque<QueuedPacket> m_Queue;
};

#endif // NURVO_EMULATION_EMUENCODERMUX_H
