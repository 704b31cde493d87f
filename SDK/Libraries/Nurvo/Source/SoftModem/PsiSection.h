// Transport-stream packets and PSI sections: the MPEG-2 CRC-32 of sections,
// null packets and the payload of a packet.
#ifndef NURVO_SOFTMODEM_PSISECTION_H
#define NURVO_SOFTMODEM_PSISECTION_H

#include <array>
#include <cstdint>

constexpr int TS_PACKET_SIZE = 188;
constexpr int TS_NULL_PID = 0x1FFF;

// CRC-32 of sections: polynomial 0x04C11DB7, initial value all ones, no
// final inversion, most-significant bit first.
extern const std::array<uint32_t, 256> Crc32Table;
uint32_t PsiCrc32(const uint8_t* data, int length, uint32_t crc = 0xFFFFFFFFu);
inline uint32_t PsiCrc32Byte(uint32_t crc, uint8_t b)
{
    return (crc << 8) ^ Crc32Table[((crc >> 24) ^ b) & 0xFF];
}

// Overwrites size bytes (188 or 204) with a null packet: 0x47 0x1F 0xFF
// 0x10 and zero bytes.
void BlankTsPacket(uint8_t* packet, int size = TS_PACKET_SIZE);

inline int TsPid(const uint8_t* packet) { return ((packet[1] & 0x1F) << 8) | packet[2]; }
inline bool TsPusi(const uint8_t* packet) { return (packet[1] & 0x40) != 0; }
inline void TsSetCc(uint8_t* packet, int cc)
{
    packet[3] = static_cast<uint8_t>((packet[3] & 0xF0) | (cc & 0x0F));
}

// Offset of the first payload byte of a 188-byte packet, or -1 when it has
// none or its adaptation field runs past the packet.
int TsPayloadOffset(const uint8_t* packet);

// Offset of the section the pointer field of a packet with payload-unit-start
// points at, or -1 when there is none or it lies past the packet.
int TsSectionStart(const uint8_t* packet);

// Writes a 16-bit value big-endian.
inline void PutBe16(uint8_t* p, int v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void PutBe32(uint8_t* p, uint32_t v)
{
    PutBe16(p, static_cast<int>(v >> 16));
    PutBe16(p + 2, static_cast<int>(v & 0xFFFF));
}

#endif // NURVO_SOFTMODEM_PSISECTION_H
