/*
 * Computes Internet checksums in two stages: Sum accumulates 16-bit words into a 32-bit running
 * value, and Finish folds and complements it. Ipv4Header and Udp chain several Sum calls so that
 * they can step over the checksum field itself. FillFrame finds the headers in an Ethernet frame
 * and stores the results in network byte order.
 */
#include "Channels/IpChecksum.h"

namespace IpChecksum {

// For the bytes 01 02 03 the result is 0x0102 + 0x0300 = 0x0402. When calls are chained, each part
// except the last must have an even length, since an odd last byte is padded.
uint32_t Sum(const uint8_t* data, size_t length, uint32_t sum)
{
    uint64_t total = sum;
    size_t i = 0;
    for (; i + 1 < length; i += 2)
        total += static_cast<uint32_t>((data[i] << 8) | data[i + 1]);
    if (i < length)
        total += static_cast<uint32_t>(data[i] << 8);
    // Carries above 32 bits are added back in at the bottom, which one's-complement addition
    // allows without changing the final checksum.
    while (total >> 32)
        total = (total & 0xFFFFFFFFu) + (total >> 32);
    return static_cast<uint32_t>(total);
}

// The second fold takes in the carry of the first: 0xFFFFFFFF gives 0x1FFFE, then 0xFFFF.
uint16_t Finish(uint32_t sum)
{
    sum = (sum & 0xFFFF) + (sum >> 16);
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

uint16_t Ipv4Header(const uint8_t* header)
{
    uint32_t sum = Sum(header, 10);
    // Bytes 10 and 11 hold the checksum and are skipped, which equals counting them as zero.
    sum = Sum(header + 12, 8, sum);
    return Finish(sum);
}

uint16_t Udp(bool ipv6, const uint8_t* src, const uint8_t* dst, const uint8_t* udp, size_t length)
{
    const size_t addressSize = ipv6 ? 16 : 4;
    uint32_t sum = Sum(src, addressSize);
    sum = Sum(dst, addressSize, sum);
    // Protocol number 17 and the UDP length complete the pseudo header.
    sum += 17;
    sum += static_cast<uint32_t>(length & 0xFFFF) + static_cast<uint32_t>(length >> 16);
    sum = Sum(udp, 6, sum);
    if (length > 8)
        sum = Sum(udp + 8, length - 8, sum);
    const uint16_t result = Finish(sum);
    // In UDP a transmitted 0 means "no checksum", so a computed 0 is sent as its one's-complement
    // equal.
    return result == 0 ? 0xFFFF : result;
}

bool FillFrame(uint8_t* frame, size_t length)
{
    size_t offset = 12;
    if (length < 14)
        return false;
    // A VLAN tag puts four bytes before the real type field, moving it from offset 12 to 16.
    if (frame[12] == 0x81 && frame[13] == 0x00)
        offset = 16;
    if (length < offset + 2)
        return false;
    const unsigned type = static_cast<unsigned>((frame[offset] << 8) | frame[offset + 1]);
    uint8_t* ip = frame + offset + 2;
    const size_t ipRoom = length - offset - 2;
    if (type == 0x0800)
    {
        // Headers with options and protocols other than UDP are left alone; for them only the
        // minimum of 20 bytes decides the result.
        if (ipRoom < 28 || ip[0] != 0x45 || ip[9] != 17)
            return ipRoom >= 20;
        ip[10] = ip[11] = 0;
        const uint16_t header = Ipv4Header(ip);
        ip[10] = static_cast<uint8_t>(header >> 8);
        ip[11] = static_cast<uint8_t>(header);
        const size_t udpLength = static_cast<size_t>((ip[24] << 8) | ip[25]);
        // The UDP length comes from the frame itself, so it is bounded by the bytes present before
        // Udp reads that far.
        if (udpLength < 8 || udpLength > ipRoom - 20)
            return false;
        uint8_t* udp = ip + 20;
        const uint16_t checksum = Udp(false, ip + 12, ip + 16, udp, udpLength);
        udp[6] = static_cast<uint8_t>(checksum >> 8);
        udp[7] = static_cast<uint8_t>(checksum);
        return true;
    }
    if (type == 0x86DD)
    {
        if (ipRoom < 48)
            return false;
        // Only UDP directly after the fixed 40-byte header is handled; with an extension header in
        // between the frame stays unchanged.
        if (ip[6] != 17)
            return true;
        const size_t udpLength = static_cast<size_t>((ip[44] << 8) | ip[45]);
        if (udpLength < 8 || udpLength > ipRoom - 40)
            return false;
        uint8_t* udp = ip + 40;
        const uint16_t checksum = Udp(true, ip + 8, ip + 24, udp, udpLength);
        udp[6] = static_cast<uint8_t>(checksum >> 8);
        udp[7] = static_cast<uint8_t>(checksum);
        return true;
    }
    return true;
}

} // namespace IpChecksum
