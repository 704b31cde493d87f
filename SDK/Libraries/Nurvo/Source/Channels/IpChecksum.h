// Internet checksums of the headers the IP channels build: the IPv4 header
// checksum and the UDP checksum over its pseudo header.
#ifndef NURVO_CHANNELS_IPCHECKSUM_H
#define NURVO_CHANNELS_IPCHECKSUM_H

#include <cstddef>
#include <cstdint>

namespace IpChecksum {

// The one's-complement sum of the bytes taken as big-endian 16-bit words (an
// odd last byte padded with zero), added to sum, not folded.
uint32_t Sum(const uint8_t* data, size_t length, uint32_t sum = 0);
// The sum folded twice and complemented.
uint16_t Finish(uint32_t sum);

// The checksum of a 20-byte IPv4 header (its checksum field taken as zero).
uint16_t Ipv4Header(const uint8_t* header);
// The UDP checksum of the datagram at udp (header and payload, length bytes)
// between the addresses (4 or 16 bytes); 0x0000 comes out as 0xFFFF.
uint16_t Udp(bool ipv6, const uint8_t* src, const uint8_t* dst, const uint8_t* udp, size_t length);

// Fills both checksums of an Ethernet frame carrying IPv4 or IPv6 and UDP
// (with or without a VLAN tag); other frames are left alone. False when the
// frame is too short for the headers it announces.
bool FillFrame(uint8_t* frame, size_t length);

} // namespace IpChecksum

#endif // NURVO_CHANNELS_IPCHECKSUM_H
