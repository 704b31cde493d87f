// Dolby metadata carried in ST 2020 ancillary packets: the packets' user
// bytes are collected per stream (SDID 1 to 9) and parsed into KyRdd6Data
// records, one per stream.
#ifndef NURVO_AVIP_RDD6PARSER_H
#define NURVO_AVIP_RDD6PARSER_H

#include "Nurvo.h"

#include <cstdint>
#include <vector>

// Reads bits most significant first from a byte range; -1 (all bits set)
// for what lies beyond its end.
class BitPtr
{
public:
    BitPtr(const uint8_t* begin, const uint8_t* end) : m_pByte(begin), m_pEnd(end) {}
    int GetBits(int n);

private:
    const uint8_t* m_pByte;
    const uint8_t* m_pEnd;
    int m_Left = 8;                 // unread bits of the current byte
};

class Rdd6Parser
{
public:
    // One ancillary packet: 00 FF FF, DID, SDID, DC, the DC user bytes.
    void AddAncPacket(const std::vector<uint8_t>& packet);
    // The words that a card's receiver returns: 32-bit little-endian words
    // of three 10-bit words each; whole packets go to AddAncPacket. The
    // byte count is the card's, read only as far as the buffer (capacity
    // bytes) goes and in whole words.
    void AddSmpte2020Words(const uint8_t* bytes, int size, int capacity);
    // One record per stream that parsed; always NURVO_OK.
    NURVO_RESULT Parse(std::vector<KyRdd6Data>& records);
    NURVO_RESULT ParseStream(const std::vector<uint8_t>& bytes, KyRdd6Data& record);
    NURVO_RESULT ParseSubframe(const uint8_t*& cursor, const uint8_t* end, KyRdd6Data& record);

private:
    std::vector<uint8_t> m_Streams[9];
};

#endif // NURVO_AVIP_RDD6PARSER_H
