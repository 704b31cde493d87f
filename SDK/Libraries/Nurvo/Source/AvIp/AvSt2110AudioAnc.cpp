/*
 * Sends and receives PCM audio and SDI ancillary data as RTP packets. A transmitter's constructor
 * takes in the configuration, Init asks for the size of the network headers, and TransferFrame,
 * which needs that size, fills ring records, stamps their send times and commits them. AudioTx
 * cuts a run of bytes into equal packets and holds the remainder with its time for the next frame,
 * while AncTx puts one frame into one packet. The receivers turn one valid record into one Frame
 * and keep no stream position. The Configure methods at the end tell the FIFOs how to create these
 * objects.
 */
#include "AvIp/AvSt2110AudioAnc.h"

#include "AvIp/AvFifoImpl.h"

#include <algorithm>
#include <cstring>

namespace AvFifo {
namespace St2110 {

AudioTx::AudioTx(const TxConfigAudio& config)
    : TxDataInterface(4000000), m_Format(config.AudioFormat), m_SampleRate(config.SampleRate)
{
    if (config.NumSamplesPerIpPacket < 1)
        throw Exception("Invalid NumSamplesPerIpPacket");
    if (config.NumChannels < 1)
        throw Exception("Invalid NumChannels");
    if (config.SampleRate < 1)
        throw Exception("Invalid SampleRate");
    if (config.AudioFormat < 0 || config.AudioFormat > 2)
        throw Exception("Invalid AudioFormat");
    // Format 2 has no samples to count: m_FrameBytes and m_Payload stay 0, and TransferFrame takes
    // the size of each frame as its payload.
    if (m_Format != 2)
    {
        const int64_t frameBytes = (m_Format == 0 ? 2 : 3) * static_cast<int64_t>(config.NumChannels);
        // Dividing the limit cannot overflow. If one sample of all channels exceeds MaxPayload,
        // the quotient is 0 and any count is refused. Two channels in format 0 give 4 bytes, so 48
        // samples make a payload of 192.
        if (config.NumSamplesPerIpPacket > MaxPayload / frameBytes)
            throw Exception("NumSamplesPerIpPacket too big for the number of channels");
        const int64_t payload = frameBytes * config.NumSamplesPerIpPacket;
        m_FrameBytes = static_cast<int>(frameBytes);
        m_Payload = static_cast<int>(payload);
    }
}

void AudioTx::GetPreferredPipeType(KyPalPipe_Nw::PipeType& first, KyPalPipe_Nw::PipeType& fallback) const
{
    first = KyPalPipe_Nw::PIPE_TX_3;
    fallback = KyPalPipe_Nw::PIPE_NONE;
}

void AudioTx::Init()
{
    m_BuildHeaders(m_HeaderSize, nullptr, 0, 0);
    // Samples held from an earlier run are dropped, so they do not lead the first new packet.
    m_Held = 0;
}

// Treats the held bytes and the frame as one run and sends the full packets it contains. A lack of
// room returns false before the held data or the sequence counter change, so the same frame can be
// offered again.
bool AudioTx::TransferFrame(const Frame& frame)
{
    const int size = frame.Size;
    int payload = m_Payload;
    int64_t packets;
    if (m_Format == 2)
    {
        if (size > MaxPayload || size < 0 || (size > 0 && frame.Data == nullptr))
            RefuseFrame(frame);
        payload = size;
        packets = 1;
    }
    else
    {
        // Only whole samples of all channels are taken, so m_Held stays a multiple of m_FrameBytes
        // and the channels keep their places.
        if (size < 0 || size % m_FrameBytes != 0 || (size > 0 && frame.Data == nullptr))
            RefuseFrame(frame);
        // With a payload of 192, 100 held bytes and a frame of 400 give 500 / 192 = 2 packets and
        // leave 116 bytes.
        packets = (m_Held + size) / payload;
    }
    RingWriter ring(*this, 0);
    const int64_t needed = packets * (payload + m_HeaderSize + 20);
    if (!RoomFor(frame, static_cast<int>(std::min<int64_t>(needed, 0x7FFFFFFF)), ring.Free()))
        return false;
    // The first packet begins with the held samples, if there are any, so its time and RTP
    // timestamp are theirs and not those of this frame.
    const KyTimeOfDay base = m_Held > 0 ? m_HeldTod : frame.Tod;
    const uint32_t baseRtp = m_Held > 0 ? m_HeldRtp : frame.RtpTimestamp;
    // Format 2 must not reach the division, because its m_FrameBytes is 0.
    const int samplesPerPacket = m_Format == 2 ? 0 : payload / m_FrameBytes;
    uint64_t elapsedPs = 0;
    uint32_t samples = 0;
    int used = 0;                   // frame bytes taken
    for (int64_t k = 0; k < packets; ++k)
    {
        unsigned char* record = ring.Record();
        unsigned char* rtp = record + m_HeaderSize;
        PutRtpHeader(rtp, false, m_PayloadType, baseRtp + samples);
        ++m_SeqCounter;
        unsigned char* out = rtp + 12;
        int fill = 0;
        if (k == 0 && m_Held > 0)
        {
            std::memcpy(out, m_HeldData, static_cast<size_t>(m_Held));
            fill = m_Held;
        }
        // An empty frame in format 2 still sends one packet without data; this test keeps its
        // possibly null pointer away from memcpy.
        if (payload > fill)
            std::memcpy(out + fill, frame.Data + used, static_cast<size_t>(payload - fill));
        used += payload - fill;
        int headerSize = 0;
        m_BuildHeaders(headerSize, record, payload + 12, 0);
        SetTxTime(record, base + static_cast<long long>(static_cast<int64_t>(elapsedPs / 1000) - m_LatencyNs));
        ring.Put(record, headerSize + payload + 12);
        // Counting in picoseconds keeps the rounding loss below 1 ps per packet: 48 samples at
        // 48000 Hz add 1,000,000,000 ps, or 1 ms.
        elapsedPs += static_cast<uint64_t>(samplesPerPacket) * 1000000000000ULL / static_cast<uint64_t>(m_SampleRate);
        samples += static_cast<uint32_t>(samplesPerPacket);
    }
    ring.Commit();
    if (m_Format == 2)
        m_Held = 0;
    else
    {
        // What was not sent waits for the next frame: the held bytes first.
        unsigned char rest[MaxPayload];
        int restLength = 0;
        // Held bytes are still waiting only if no packet went out, and then they stay ahead of the
        // new ones. Either way the rest is shorter than one payload, so it fits both buffers.
        if (packets == 0 && m_Held > 0)
        {
            std::memcpy(rest, m_HeldData, static_cast<size_t>(m_Held));
            restLength = m_Held;
        }
        std::memcpy(rest + restLength, frame.Data + used, static_cast<size_t>(size - used));
        restLength += size - used;
        std::memcpy(m_HeldData, rest, static_cast<size_t>(restLength));
        m_Held = restLength;
        // This is the time of the first byte still held. If nothing is left, m_Held is 0 and the
        // next frame brings its own time.
        m_HeldTod = base + static_cast<long long>(elapsedPs / 1000);
        m_HeldRtp = baseRtp + samples;
    }
    FrameSent(frame);
    return true;
}

//-----------------------------------------------------------------------------

AudioRx::AudioRx(const RxConfigAudio& config) : RxDataInterface(4000000), m_Config(config) {}

void AudioRx::GetPreferredPipeType(KyPalPipe_Nw::PipeType& first, KyPalPipe_Nw::PipeType& fallback) const
{
    first = KyPalPipe_Nw::PIPE_RX_1;
    fallback = KyPalPipe_Nw::PIPE_NONE;
}

Frame AudioRx::ParseData(const unsigned char* record, int length)
{
    RxPacket packet;
    if (!Packet(record, length, packet))
        return Frame();
    // A UDP length below the two headers gives no payload to copy; what is
    // copied lies behind the RTP header inside the record.
    const int payload = packet.m_UdpLength - 20;
    // A UDP length of 212 means 192 payload bytes. Received bytes beyond that are ignored.
    if (payload <= 0 || packet.m_PayloadLength - 12 < payload)
    {
        ++m_Stats[INVALID];
        return Frame();
    }
    Frame frame = GetEmptyFrame(payload);
    std::memcpy(frame.Data, packet.m_pPayload + 12, static_cast<size_t>(payload));
    frame.Size = payload;
    frame.RtpTimestamp = Get32(packet.m_pPayload + 4);
    frame.Tod = packet.m_Arrival;
    ++m_Stats[FRAMES];
    return frame;
}

//-----------------------------------------------------------------------------

AncTx::AncTx(const TxConfigAnc& config) : TxDataInterface(4000000), m_Interlaced(config.Interlaced != 0) {}

void AncTx::GetPreferredPipeType(KyPalPipe_Nw::PipeType& first, KyPalPipe_Nw::PipeType& fallback) const
{
    first = KyPalPipe_Nw::PIPE_TX_3;
    fallback = KyPalPipe_Nw::PIPE_NONE;
}

void AncTx::Init()
{
    m_BuildHeaders(m_HeaderSize, nullptr, 0, 0);
}

int AncTx::CalcNumberOfAncPackets(const unsigned char* bytes, int length)
{
    int count = 0;
    int at = 0;
    // The fields read below need 8 bytes, so a shorter tail is not counted.
    while (length - at > 7)
    {
        // Data_Count: bits 52..61 of the packet (after the 32-bit header,
        // DID and SDID), its low 8 bits.
        uint64_t head = 0;
        for (int i = 0; i < 8; ++i)
            head = head << 8 | bytes[at + i];
        const int dataCount = static_cast<int>((head >> 2) & 0xFF);
        // The 72 bits are the 32-bit header and four 10-bit words: DID, SDID, Data_Count and
        // checksum. A Data_Count of 8 gives 152 bits, rounded up to 5 words or 20 bytes. The step
        // is at least 12 bytes, so the loop ends for any input.
        at += (72 + 10 * dataCount + 31) / 32 * 4;
        ++count;
    }
    return count;
}

bool AncTx::TransferFrame(const Frame& frame)
{
    const int size = frame.Size;
    if (size > MaxFrame || size < 0 || (size > 0 && frame.Data == nullptr))
        RefuseFrame(frame);
    RingWriter ring(*this, 0);
    if (!RoomFor(frame, MaxRecord, ring.Free()))
        return false;
    // An empty frame sends no packet and uses no sequence number, yet it is reported as sent.
    if (size > 0)
    {
        unsigned char* record = ring.Record();
        unsigned char* rtp = record + m_HeaderSize;
        PutRtpHeader(rtp, true, m_PayloadType, frame.RtpTimestamp);
        Put16(rtp + 12, m_SeqCounter >> 16);
        ++m_SeqCounter;
        Put16(rtp + 14, static_cast<unsigned>(size));
        rtp[16] = static_cast<unsigned char>(CalcNumberOfAncPackets(frame.Data, size));
        // The top two bits tell the field: 00 for progressive, 10 for the first field and 11 for
        // the second.
        rtp[17] = static_cast<unsigned char>(m_Interlaced ? (frame.Field == 0 ? 0x80 : 0xC0) : 0);
        rtp[18] = rtp[19] = 0;
        std::memcpy(rtp + 20, frame.Data, static_cast<size_t>(size));
        int headerSize = 0;
        m_BuildHeaders(headerSize, record, size + 20, 0);
        SetTxTime(record, frame.Tod - static_cast<long long>(m_LatencyNs));
        ring.Put(record, headerSize + size + 20);
        ring.Commit();
    }
    FrameSent(frame);
    return true;
}

//-----------------------------------------------------------------------------

AncRx::AncRx(const RxConfigAnc&) : RxDataInterface(2000000) {}

void AncRx::GetPreferredPipeType(KyPalPipe_Nw::PipeType& first, KyPalPipe_Nw::PipeType& fallback) const
{
    first = KyPalPipe_Nw::PIPE_RX_1;
    fallback = KyPalPipe_Nw::PIPE_NONE;
}

Frame AncRx::ParseData(const unsigned char* record, int length)
{
    RxPacket packet;
    if (!Packet(record, length, packet))
        return Frame();
    // Length counts the ANC packets behind the 20-byte headers: that is what
    // is checked and copied.
    if (packet.m_PayloadLength < 20)
    {
        ++m_Stats[INVALID];
        return Frame();
    }
    const int size = static_cast<int>(Get16(packet.m_pPayload + 14));
    // A Length of 0 yields no frame, in line with AncTx, which sends nothing for an empty one.
    if (size == 0 || packet.m_PayloadLength - 20 < size)
    {
        ++m_Stats[INVALID];
        return Frame();
    }
    Frame frame = GetEmptyFrame(size);
    std::memcpy(frame.Data, packet.m_pPayload + 20, static_cast<size_t>(size));
    frame.Size = size;
    frame.RtpTimestamp = Get32(packet.m_pPayload + 4);
    frame.Tod = packet.m_Arrival;
    frame.Field = (packet.m_pPayload[17] & 0xC0) == 0xC0 ? 1 : 0;
    ++m_Stats[FRAMES];
    return frame;
}

} // namespace St2110

//-----------------------------------------------------------------------------
// Configuration of the FIFOs

void TxFifo::Configure(const St2110::TxConfigAudio& config)
{
    // The lambda holds config by reference, so it has to run before this call returns. An invalid
    // configuration throws from the constructor at that moment.
    m_pImpl->Configure([&config]() -> TxDataInterface* { return new St2110::AudioTx(config); });
}

void TxFifo::Configure(const St2110::TxConfigAnc& config)
{
    m_pImpl->Configure([&config]() -> TxDataInterface* { return new St2110::AncTx(config); });
}

void RxFifo::Configure(const St2110::RxConfigAudio& config)
{
    m_pImpl->Configure([&config]() -> RxDataInterface* { return new St2110::AudioRx(config); });
}

void RxFifo::Configure(const St2110::RxConfigAnc& config)
{
    m_pImpl->Configure([&config]() -> RxDataInterface* { return new St2110::AncRx(config); });
}

} // namespace AvFifo
