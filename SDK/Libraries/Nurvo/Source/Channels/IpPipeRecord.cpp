/*
 * Parses one record at a pipe's read position and classifies the datagram inside it.
 * ReadIpPipeRecord first checks sync and length, then whether the whole record has arrived, and
 * only then looks at the payload, with RtpHeaderLength finding where the RTP header ends. It keeps
 * no state and does not move the read position; the caller does that using m_Length.
 */
#include "Channels/IpPipeRecord.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint16_t RecordSync = 0xEEEE;

uint32_t Le32(const uint8_t* p)
{
    // The top byte is widened to unsigned first, since shifting it as an int could run into the
    // sign bit.
    return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) | (static_cast<uint32_t>(p[3]) << 24);
}

// The RTP header length of a UDP payload, 0 when it is no RTP of the payload
// types the channel knows, -1 when its header lengths run past the payload.
int RtpHeaderLength(const uint8_t* payload, int length, int& payloadType)
{
    payloadType = -1;
    // RTP has version 2 in its top two bits. A TS packet starts with 0x47, whose top bits are 01,
    // so plain TS returns 0 here.
    if (length < 12 || (payload[0] & 0xC0) != 0x80)
        return 0;
    const int type = payload[1] & 0x7F;
    if (type != 33 && type != 96 && type != 98 && type != 99)
        return 0;
    payloadType = type;
    // Each contributing source adds 4 bytes. A first byte of 0x92 means two sources and an
    // extension: 12 + 8 = 20, and an extension of 3 words makes 20 + 4 + 12 = 36.
    int header = 12 + 4 * (payload[0] & 0x0F);
    if ((payload[0] & 0x10) != 0)
    {
        if (header + 4 > length)
            return -1;
        header += 4 + 4 * ((payload[header + 2] << 8) | payload[header + 3]);
    }
    return header > length ? -1 : header;
}

} // namespace

IpPipeRecord ReadIpPipeRecord(const uint8_t* record, int load, int contiguous, const uint8_t* base,
                              uint8_t* scratch)
{
    IpPipeRecord result;
    auto copyWrapped = [&](int bytes) {
        const int first = std::min(bytes, contiguous);
        std::memcpy(scratch, record, static_cast<size_t>(first));
        std::memcpy(scratch + first, base, static_cast<size_t>(bytes - first));
        return static_cast<const uint8_t*>(scratch);
    };
    // Eight bytes must be waiting on entry, because sync and length are read before load is
    // compared.
    const uint8_t* head = contiguous >= 8 ? record : copyWrapped(8);
    const int length = head[2] * 8;
    if ((head[0] | (head[1] << 8)) != RecordSync || length < 16)
    {
        result.m_Kind = IpPipeRecord::OutOfSync;
        return result;
    }
    result.m_Length = length;
    // The kind is still Incomplete, but m_Length already tells the caller how much to wait for.
    if (load < length)
        return result;
    const uint8_t* r = contiguous >= length ? record : copyWrapped(length);
    const int l = r[3] | ((r[4] & 0x07) << 8);
    const int start = 8 + 4 * r[5];
    // With l = 1362 and r[5] = 13, start is 60 and the payload is 1362 + 14 - 60 = 1316 bytes, or
    // seven TS packets.
    const int payloadLength = l + 14 - start;
    const uint64_t ns = static_cast<uint64_t>(Le32(r + 12)) * 1000000000ull + Le32(r + 8);
    result.m_Time = static_cast<uint32_t>(ns * 54 / 1000);
    result.m_Ticks = ns * 54 / 1000;
    if (payloadLength < 0 || start + payloadLength > length)
    {
        result.m_Kind = IpPipeRecord::Skip;
        return result;
    }
    const uint8_t* payload = r + start;
    int payloadType = -1;
    const int header = RtpHeaderLength(payload, payloadLength, payloadType);
    if (header < 0)
        result.m_Kind = IpPipeRecord::BadSize;
    else if (payloadType == 33 || header == 0)
    {
        result.m_Kind = IpPipeRecord::Ts;
        result.m_pData = payload + header;
        result.m_DataLength = payloadLength - header;
    }
    else if (payloadType == 98 && header + 8 <= payloadLength && (payload[header] & 0x08) != 0)
    {
        // The media payload header: 8 bytes, 4 more with a clock frequency
        // (CF), then Ext words of extension.
        const uint8_t* media = payload + header;
        const int cf = ((media[2] & 0x01) << 3) | (media[3] >> 5);
        // For a 12-byte RTP header, a nonzero cf and one extension word, the video starts at 12 +
        // 8 + 4 + 4 = 28.
        const int data = header + 8 + (cf != 0 ? 4 : 0) + 4 * (media[0] >> 4);
        if (data > payloadLength)
            result.m_Kind = IpPipeRecord::BadSize;
        else
        {
            result.m_Kind = IpPipeRecord::Sdi;
            result.m_pRtp = payload;
            result.m_pMedia = media;
            result.m_pData = payload + data;
            result.m_DataLength = payloadLength - data;
        }
    }
    else
        result.m_Kind = IpPipeRecord::Unsupported;
    return result;
}
