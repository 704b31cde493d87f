// The records of the receive pipe of a block-based IP input: a 16-byte or
// longer record (sync 0xEEEE, length in units of 8 bytes, the datagram's
// length and start, its arrival time) around each datagram the card
// received, and what the datagram carries (TS packets, plain or in RTP, or
// SDI video in RTP with a media payload header).
#ifndef NURVO_CHANNELS_IPPIPERECORD_H
#define NURVO_CHANNELS_IPPIPERECORD_H

#include <cstdint>

struct IpPipeRecord
{
    enum Kind
    {
        Incomplete,     // the pipe holds only part of the record: wait
        OutOfSync,      // no record starts here: drop what the pipe holds
        Skip,           // the datagram does not lie within its record
        Ts,             // TS packets at m_pData
        Sdi,            // SDI video at m_pData, RTP header and media header
        BadSize,        // header lengths run past the datagram
        Unsupported,    // another payload
    };
    Kind m_Kind = Incomplete;
    int m_Length = 0;                       // bytes of the record
    const uint8_t* m_pRtp = nullptr;        // the datagram (Sdi)
    const uint8_t* m_pMedia = nullptr;      // its media payload header (Sdi)
    const uint8_t* m_pData = nullptr;
    int m_DataLength = 0;
    uint32_t m_Time = 0;                    // arrival, 54 MHz ticks (low 32 bits)
    uint64_t m_Ticks = 0;
};

// The longest record its length byte allows.
constexpr int IpPipeMaxRecord = 2040;

// Reads the record at the pipe's read position: load bytes wait there,
// contiguous of them before the end of the pipe, whose first byte is at base.
// A record that wraps at the end is copied into scratch (IpPipeMaxRecord
// bytes), and the pointers of the result point into it.
IpPipeRecord ReadIpPipeRecord(const uint8_t* record, int load, int contiguous, const uint8_t* base,
                              uint8_t* scratch);

#endif // NURVO_CHANNELS_IPPIPERECORD_H
