// UDP payloads of an RTP transport stream and of its SMPTE 2022-1 FEC, for
// feeding a receiver: media datagrams of one TS packet that carries its own
// sequence number, and FEC packets over any set of them.
#ifndef NURVO_TESTSUPPORT_RTPFECPACKETS_H
#define NURVO_TESTSUPPORT_RTPFECPACKETS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace RtpFec {

constexpr size_t RtpHeaderSize = 12;
constexpr size_t TsPacketSize = 188;

inline void PutRtpHeader(std::vector<uint8_t>& d, uint8_t payloadType, uint16_t seq)
{
    d.insert(d.end(), {0x80, payloadType, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0, 0, 0,
                       0, 0, 0, 0, 1});
}

// The TS packet of media datagram seq: sync byte, then seq in bytes 1-2, then
// a pattern of seq.
inline std::vector<uint8_t> TsPacket(uint16_t seq)
{
    std::vector<uint8_t> ts(TsPacketSize);
    ts[0] = 0x47;
    ts[1] = static_cast<uint8_t>(seq >> 8);
    ts[2] = static_cast<uint8_t>(seq);
    for (size_t i = 3; i < ts.size(); ++i)
        ts[i] = static_cast<uint8_t>(seq * 7 + i);
    return ts;
}

// The sequence number a delivered TS packet carries.
inline uint16_t SeqOf(const uint8_t* ts)
{
    return static_cast<uint16_t>((ts[1] << 8) | ts[2]);
}

inline std::vector<uint8_t> Media(uint16_t seq)
{
    std::vector<uint8_t> d;
    PutRtpHeader(d, 33, seq);
    const std::vector<uint8_t> ts = TsPacket(seq);
    d.insert(d.end(), ts.begin(), ts.end());
    return d;
}

// A FEC packet with SN base `base`, `offset` and NA `count`, protecting the
// media datagrams base + k * offset. With `parity` false the payload is left
// zero: a packet that recovers nothing right.
inline std::vector<uint8_t> Fec(uint16_t base, uint8_t offset, uint8_t count, bool parity = true)
{
    std::vector<uint8_t> payload(TsPacketSize, 0);
    uint16_t length = 0;
    for (unsigned k = 0; parity && k < count; ++k)
    {
        const std::vector<uint8_t> ts = TsPacket(static_cast<uint16_t>(base + k * offset));
        for (size_t i = 0; i < ts.size(); ++i)
            payload[i] ^= ts[i];
        length ^= static_cast<uint16_t>(ts.size());
    }
    std::vector<uint8_t> d;
    PutRtpHeader(d, 96, 0);
    const uint8_t header[16] = {static_cast<uint8_t>(base >> 8), static_cast<uint8_t>(base),
                                static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
                                0x80 | 33, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(offset == 1 ? 0x40 : 0x00),
                                offset, count, 0};
    d.insert(d.end(), header, header + 16);
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
}

} // namespace RtpFec

#endif // NURVO_TESTSUPPORT_RTPFECPACKETS_H
