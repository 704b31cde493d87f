// Built-in receive streams of the emulated block-based demodulator ports, as
// their receive DMA channels carry them (key "builtin" of EmuKyDmaChannel.h):
//   trp   216-byte transparent-packet records (time of day, packet, status
//         0x58, length 188, sequence) of the built-in transport stream
//   ps    packet-stream records: 0x48, type, time of day (seconds and
//         nanoseconds, little-endian), flags, payload length - 1, payload;
//         type-2 records carry the transport stream's packets (flags bit 7),
//         every 50th with the sync-error bit (0x40); every 25th record is a
//         type-1 record of 16 bytes
//   iq    16-bit little-endian I/Q pairs of a tone (a period of 64 samples)
// The transport stream: every 8th packet is one of the memoryless card's
// built-in stream (PAT, PMT, PES with PCR); the others carry ATSC 3.0 link-
// layer packets on PID 0x2D, one group a start packet with pointer 0 and
// continuation packets: an empty marker packet (0x08 0x00 0x05 0xF1 with a
// one-byte extension, the PLP id times 4) and one IPv4 packet, the rest of
// the group padded with 0xFF.
// Times of day run from the channel's start at the channel's byte rate.
#ifndef NURVO_EMULATION_EMUKYDEMODSTREAMS_H
#define NURVO_EMULATION_EMUKYDEMODSTREAMS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class EmuKyBuiltIn
{
    None,
    Trp,
    Ps,
    Iq,
};

// The kind a "builtin" key names; false for an unknown name.
bool EmuKyBuiltInKind(const std::string& name, EmuKyBuiltIn& kind);

// Packet k of the built-in transport stream.
void EmuKyDemodTsPacket(uint64_t k, uint8_t* packet);

// The ALP packets (marker excluded) the stream's packets carry, in order, up
// to TS packet `packets` (exclusive): each with its PLP id.
struct EmuKyAlpPacket
{
    int m_PlpId;
    std::vector<uint8_t> m_Bytes;
};
std::vector<EmuKyAlpPacket> EmuKyDemodAlpPackets(uint64_t packets);

// One built-in stream from its start.
class EmuKyBuiltInSource
{
public:
    // byteRate: bytes per second of the channel (0: a nominal 10,000,000).
    EmuKyBuiltInSource(EmuKyBuiltIn kind, int64_t originNs, int64_t byteRate);

    // The next bytes of the stream.
    void Take(uint8_t* to, size_t size);
    // The demodulator loses synchronisation: the next bytes are junk
    // (zeros), so that the receiver loses its alignment, and the
    // BadRecordsAfterJunk records after them are marked bad (a
    // transparent-packet record's status 0x50, a PS record's sync-error
    // bit). A receiver that discards the end of a piece while it searches
    // for alignment still meets some of them.
    void InjectJunk(uint64_t bytes);
    // Bytes the receiver lost: the stream goes on after them.
    void Skip(uint64_t bytes) { m_Pos += bytes; }

private:
    // Record (or sample pair) r's bytes.
    void Record(uint64_t r, std::vector<uint8_t>& bytes) const;
    // The first byte position of record r and its size.
    uint64_t RecordStart(uint64_t r) const;
    uint64_t RecordAt(uint64_t pos) const;
    int64_t TimeNs(uint64_t pos) const;
    bool Bad(uint64_t r) const { return r >= m_BadRecord && r - m_BadRecord < BadRecordsAfterJunk; }
    static constexpr uint64_t BadRecordsAfterJunk = 8;

    EmuKyBuiltIn m_Kind;
    int64_t m_OriginNs;
    int64_t m_ByteRate;
    uint64_t m_Pos = 0;             // bytes of the stream made
    uint64_t m_Junk = 0;
    uint64_t m_BadRecord = UINT64_MAX;  // the first of the bad records
    uint64_t m_Cached = UINT64_MAX; // the record in m_Record
    std::vector<uint8_t> m_Record;
};

#endif // NURVO_EMULATION_EMUKYDEMODSTREAMS_H
