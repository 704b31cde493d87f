// The memoryless transport-stream receiver of an AV-encoder port on the
// emulated classic card. It has no FIFO of its own: once the driver starts
// the shared buffer's cyclic transfer, the receiver writes one 212-byte
// record per 188-byte packet of its stream into the host buffer, at the
// stream's rate from the buffer's start, and counts the bytes in the DMA
// block's 32-bit transfer count, which runs on across starts and wraps.
//
// Record: bytes 0-3 the reference-clock time of the packet (little-endian),
// 4-191 the packet, 192-207 zero, 208 flags (0x58: valid and in sync), 209
// the length (188), 210-211 zero.
//
// The records are written when the transfer count is read, as many as the
// time since the previous read at the stream's rate makes (the hardware
// would have written them meanwhile); of a run longer than the buffer only
// the last buffer's worth is written, the rest is overwritten as on the card.
// Records accrue only while the receive block's enable bit is set.
//
// A feed (the encoder board's multiplexer) replaces the stream while it is
// set: the records then come from it at its rate, none while its rate is 0
// or while it is paused (the time of a pause does not count).
//
// Keys of [port N] (a port with capability AVENC) read here:
//   input = FILE (a transport stream, looped; relative to the emulation
//   directory; absent: a built-in stream of PAT, PMT and one PES stream with
//   PCR), rate = bits per second (default 20000000), transfer-count-start =
//   N (the count when the card is loaded, to test its wrap), bad-record = N (the N-th
//   record, from 0, of the first transfer gets the invalid flags 0x48)
#ifndef NURVO_EMULATION_EMUORBMEMLESS_H
#define NURVO_EMULATION_EMUORBMEMLESS_H

#include "Core/EmuDescription.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class EmuOrbMemless
{
public:
    static constexpr int RecordSize = 212;

    struct Config
    {
        std::string m_Input;
        int64_t m_Rate = 20000000;
        int64_t m_CountStart = 0;
        int64_t m_BadRecord = -1;
    };
    static bool Load(const EmuSection& section, Config& config, std::string& error);

    class Feed
    {
    public:
        virtual ~Feed() {}
        // Bits per second now; 0: no packets.
        virtual int64_t Rate() = 0;
        // The stream's next packet.
        virtual void Packet(uint8_t* packet) = 0;
        // True while the stream waits for its source: no packet is due and
        // its time stands still (the rate stays what it is).
        virtual bool Paused() { return false; }
    };
    // Null: the receiver's own stream again.
    void SetFeed(std::shared_ptr<Feed> feed);

    // dir: the emulation directory; ticks: the card's reference clock.
    EmuOrbMemless(const Config& config, const std::string& dir, std::function<uint64_t()> ticks,
                  int64_t refClockHz);

    // The driver starts (SharedBufRead) and ends (SharedBufFree) the transfer.
    void Start(uint8_t* buffer, int32_t size);
    void Stop();
    // The transfer count register; enabled: the receive block's enable bit.
    uint32_t TransferCount(bool enabled);
    // Measured rate in b/s: the stream's while the transfer runs, else 0.
    int32_t Rate() const;

    // The built-in stream's packet k (PAT, PMT, PES with PCR) at the rate.
    static void BuiltInPacket(uint64_t k, int64_t rate, uint8_t* packet);
    // The CRC of MPEG-2 sections.
    static uint32_t Crc32(const uint8_t* data, size_t size);

private:
    void Source(uint64_t index, uint8_t* packet);
    void WriteRecord(uint64_t index);
    int64_t CurrentRate();

    const Config m_Config;
    const std::string m_Dir;
    const std::function<uint64_t()> m_Ticks;
    const int64_t m_RefClockHz;
    mutable std::mutex m_Mutex;
    std::vector<uint8_t> m_File;        // the input's whole packets
    bool m_FileRead = false;
    bool m_Running = false;
    uint8_t* m_pBuffer = nullptr;
    int32_t m_Size = 0;
    int m_Starts = 0;
    uint32_t m_CountBase = 0;           // the count at the start
    uint64_t m_Written = 0;             // records since the start
    int64_t m_ActiveNs = 0;             // enabled time since the start
    std::chrono::steady_clock::time_point m_Last;
    uint64_t m_StartTicks = 0;
    std::shared_ptr<Feed> m_Feed;
    int64_t m_Rate = 0;                 // the rate since the records below
    uint64_t m_RateRecords = 0;         // records written when it took effect
    uint64_t m_RateTicks = 0;           // the time of that record
};

#endif // NURVO_EMULATION_EMUORBMEMLESS_H
