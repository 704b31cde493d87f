/*
 * Packs interleaved 16-bit I/Q samples into 188-byte transport stream packets, cutting each sample
 * to 12 bits with dither. Init must come first: it selects the packet layout and fills the lookup
 * table. CreateTsp is then called repeatedly; it stages pairs until a packet is full and then
 * writes the header and payload. Staged pairs, the dither accumulator and the distance to the last
 * frame start carry over between calls, so input may be split anywhere between pairs.
 */
#include "Modulation/IqTsPacketizer.h"

#include <cstring>

namespace
{
// Non-negative samples plus dither index the first 32,769 entries, negative
// ones (unsigned value + sign bit + dither) the next 32,769.
constexpr int kHalf = 32769;

int FloorDiv16(int v)
{
    return v >= 0 ? v / 16 : -((-v + 15) / 16);
}

uint16_t TableValue(int index)
{
    if (index < kHalf)
    {
        // Adding 7 before the division lets the dither bit settle ties: sample 24, or 1.5 steps,
        // gives 31 / 16 = 1 without dither and 32 / 16 = 2 with it. The top samples would reach
        // 2048 and are held at 2047.
        const int q = FloorDiv16(index + 7);
        return static_cast<uint16_t>(q > 2047 ? 2047 : q);
    }
    const int v = index - 65537; // s + d of a negative sample
    int q = FloorDiv16(v + 7);
    // Negative samples never round up to zero: -1 becomes -1, stored as 0xFFF in 12-bit two's
    // complement.
    if (q > -1)
        q = -1;
    return static_cast<uint16_t>(q & 0xFFF);
}
} // namespace

IqTsPacketizer::IqTsPacketizer()
    : m_Packet{}, m_Pid(0), m_ContCount(0), m_Staged{}, m_NumStaged(0), m_Format(FORMAT_0), m_PairsPerPacket(61),
      m_FrameLength(0), m_SinceFrameStart(0), m_DitherAcc(0)
{
}

int IqTsPacketizer::Quantize(int16_t s, int d)
{
    const int index = s >= 0 ? s + d : static_cast<uint16_t>(s) + 1 + d;
    return TableValue(index);
}

NURVO_RESULT IqTsPacketizer::Init(SampleFormatType format, int frameLength, int pid)
{
    m_Format = format;
    m_FrameLength = frameLength;
    m_Pid = pid;
    m_ContCount = 0;
    m_DitherAcc = 0;
    m_NumStaged = 0;
    // Starting a full frame length along makes the first packet carry a frame marker at pair 0.
    m_SinceFrameStart = frameLength;
    std::memset(m_Packet, 0, sizeof(m_Packet));
    m_Packet[0] = 0x47;
    if (format == FORMAT_0)
    {
        m_Packet[2] = m_Packet[3] = m_Packet[4] = 0xFF;
        m_PairsPerPacket = 61;
    }
    else if (format == FORMAT_1)
    {
        m_Packet[2] = static_cast<uint8_t>(pid & 0xFF);
        m_Packet[5] = 0xFF;
        m_Packet[6] = 0xFC;
        m_Packet[7] = 0x3C;
        m_PairsPerPacket = 60;
    }
    else
        return NURVO_E_NOT_SUPPORTED;
    if (m_QuantTable.empty())
    {
        m_QuantTable.resize(2 * kHalf);
        for (int i = 0; i < 2 * kHalf; ++i)
            m_QuantTable[i] = TableValue(i);
    }
    return NURVO_OK;
}

int IqTsPacketizer::GetProducedSize(int numPairs) const
{
    // Counts whole packets only: with 30 pairs staged, 100 more at 61 per packet complete 2
    // packets, or 376 bytes.
    return m_PairsPerPacket > 0 ? ((m_NumStaged + numPairs) / m_PairsPerPacket) * 188 : 0;
}

// Takes at most the pairs that still fit, so the caller must go on with the rest after consumed. A
// null packet means more input is needed. The returned pointer refers to the member buffer, which
// the next full packet overwrites.
NURVO_RESULT IqTsPacketizer::CreateTsp(const uint16_t* samples, int numPairs, int& consumed, uint8_t*& packet)
{
    packet = nullptr;
    consumed = 0;
    if (m_Format != FORMAT_0 && m_Format != FORMAT_1)
        return NURVO_E_NOT_SUPPORTED;
    if (m_QuantTable.empty())
        return NURVO_E_NOT_INITIALIZED;
    if (samples == nullptr || numPairs <= 0)
        return NURVO_OK;
    const int room = m_PairsPerPacket - m_NumStaged;
    consumed = numPairs < room ? numPairs : room;
    uint16_t* staged = m_Staged + 2 * m_NumStaged;
    const uint16_t* table = m_QuantTable.data();
    for (int k = 0; k < 2 * consumed; ++k)
    {
        const uint16_t s = samples[k];
        const int d = (m_DitherAcc >> 16) & 1;
        // The carry out of the low 16 bits is the next dither bit; from zero the bits run 0, 0, 1,
        // 0, 1.
        m_DitherAcc = (m_DitherAcc & 0xFFFF) + 0x8237;
        staged[k] = table[s + (s >> 15) + d];
    }
    m_NumStaged += consumed;
    if (m_NumStaged < m_PairsPerPacket)
        return NURVO_OK;
    m_NumStaged = 0;
    packet = m_Packet;

    const int c = m_SinceFrameStart, p = m_PairsPerPacket, f = m_FrameLength;
    bool marker = false;
    int h = 0;
    // A frame starts inside this packet, and h is the pair where it does. With f = 100 and p = 61,
    // the second packet has c = 61, so h = 39 and 22 pairs of the new frame are counted.
    if (f < c + p)
    {
        marker = true;
        h = ((f - c) % p + p) % p;
        m_SinceFrameStart = p - h;
    }
    else
        m_SinceFrameStart = c + p;

    if (m_Format == FORMAT_0)
    {
        m_Packet[1] = marker ? static_cast<uint8_t>(0x40 | (h & 0x3F)) : 0x00;
        uint8_t* out = m_Packet + 5;
        for (int k = 0; k < 61; ++k, out += 3)
        {
            const unsigned i = m_Staged[2 * k], q = m_Staged[2 * k + 1];
            out[0] = static_cast<uint8_t>(i >> 4);
            out[1] = static_cast<uint8_t>(((i & 0xF) << 4) | (q >> 8));
            out[2] = static_cast<uint8_t>(q & 0xFF);
        }
        return NURVO_OK;
    }
    m_Packet[1] = static_cast<uint8_t>(((m_Pid >> 8) & 0x1F) | (marker ? 0x40 : 0));
    m_Packet[3] = static_cast<uint8_t>(0x10 | (m_ContCount & 0x0F));
    // The continuity counter has four bits and wraps from 15 to 0.
    m_ContCount = (m_ContCount + 1) & 0x0F;
    m_Packet[4] = marker ? static_cast<uint8_t>(h) : 0;
    uint8_t* out = m_Packet + 8;
    for (int g = 0; g < 15; ++g, out += 12)
    {
        const uint16_t* s = m_Staged + 8 * g;
        // Q0 I0 Q1 I1 Q2 I2 Q3 I3 from the top bit of word 1 on.
        const uint64_t hi = (static_cast<uint64_t>(s[1]) << 52) | (static_cast<uint64_t>(s[0]) << 40)
                            | (static_cast<uint64_t>(s[3]) << 28) | (static_cast<uint64_t>(s[2]) << 16)
                            | (static_cast<uint64_t>(s[5]) << 4) | (s[4] >> 8);
        const uint32_t w1 = static_cast<uint32_t>(hi >> 32);
        const uint32_t w2 = static_cast<uint32_t>(hi);
        const uint32_t w3 = (static_cast<uint32_t>(s[4] & 0xFF) << 24) | (static_cast<uint32_t>(s[7]) << 12) | s[6];
        const uint32_t words[3] = {w1, w2, w3};
        // Each word goes out lowest byte first: Q0 = 0xABC, I0 = 0xDEF and Q1 = 0x123 make word 1
        // 0xABCDEF12, sent as 12 EF CD AB.
        for (int w = 0; w < 3; ++w)
            for (int b = 0; b < 4; ++b)
                out[4 * w + b] = static_cast<uint8_t>(words[w] >> (8 * b));
    }
    return NURVO_OK;
}
