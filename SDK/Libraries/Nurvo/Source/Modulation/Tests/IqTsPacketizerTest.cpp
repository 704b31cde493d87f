// I/Q samples packed as 12-bit pairs in transport-stream packets.
#include "Modulation/IqTsPacketizer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Hands CreateTsp the rest of the input until it has taken all pairs. One call may take fewer
// pairs than offered, and packet stays null until 188 bytes are ready, so both outputs are checked
// on each round.
void Feed(IqTsPacketizer& p, const std::vector<uint16_t>& samples, std::vector<std::vector<uint8_t>>& out)
{
    int offset = 0;
    const int pairs = static_cast<int>(samples.size() / 2);
    while (offset < pairs)
    {
        int consumed = 0;
        uint8_t* packet = nullptr;
        // offset counts I/Q pairs while the vector holds single values, hence the factor of two.
        EXPECT_EQ(NURVO_OK, p.CreateTsp(samples.data() + 2 * offset, pairs - offset, consumed, packet));
        EXPECT_GT(consumed, 0);
        offset += consumed;
        if (packet != nullptr)
            out.emplace_back(packet, packet + 188);
    }
}

} // namespace

TEST(IqTsPacketizer, Conversion)
{
    struct Case
    {
        int s, d, q;
    };
    // Dither moves the rounding point: 8 gives 0 without it and 1 with it. Small negative values
    // stay at -1 (0xFFF) instead of becoming 0, and 32767 is held at 0x7FF because rounding it up
    // would give 2048, which does not fit 12 signed bits.
    const Case cases[] = {{8, 0, 0},        {9, 0, 1},        {32767, 0, 0x7FF}, {32767, 1, 0x7FF},
                          {-1, 0, 0xFFF},   {-1, 1, 0xFFF},   {-32768, 0, 0x800}, {8, 1, 1},
                          {-8, 0, 0xFFF},   {-9, 0, 0xFFF},   {-24, 0, 0xFFE},   {0, 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(c.q, IqTsPacketizer::Quantize(static_cast<int16_t>(c.s), c.d)) << c.s << " d " << c.d;
}

TEST(IqTsPacketizer, FrameMarkersAndSizes)
{
    IqTsPacketizer p;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, p.Init(static_cast<IqTsPacketizer::SampleFormatType>(2), 1000, 0));
    ASSERT_EQ(NURVO_OK, p.Init(IqTsPacketizer::FORMAT_0, 1000, 0));
    // A FORMAT_0 packet has 5 header bytes and 61 pairs of 3 bytes, 5 + 183 = 188, so 60 pairs
    // produce nothing yet.
    EXPECT_EQ(0, p.GetProducedSize(60));
    EXPECT_EQ(188, p.GetProducedSize(61));
    EXPECT_EQ(376, p.GetProducedSize(122));

    std::vector<std::vector<uint8_t>> out;
    Feed(p, std::vector<uint16_t>(2 * 61 * 18, 0x0100), out);
    ASSERT_EQ(18u, out.size());
    EXPECT_EQ(0x40, out[0][1]);
    for (int k = 1; k < 16; ++k)
        EXPECT_EQ(0x00, out[k][1]) << "packet " << k + 1;
    // Sixteen packets hold 976 pairs, so the second frame of 1000 starts 24 pairs into the 17th:
    // 0x40 | 24 = 0x58.
    EXPECT_EQ(0x58, out[16][1]) << "a frame begins at pair 24";
    EXPECT_EQ(0x00, out[17][1]);
    for (const auto& packet : out)
    {
        EXPECT_EQ(0x47, packet[0]);
        EXPECT_EQ(0xFF, packet[2]);
        EXPECT_EQ(0xFF, packet[4]);
    }
    // 0x0100 = 256 -> 16 (0x010) without dither, 16 with (263/16).
    EXPECT_EQ(0x01, out[0][5]);
    // Two fields of 0x010 sit side by side as 01 00 10; the middle byte joins the low nibble of
    // one to the high nibble of the other.
    EXPECT_EQ(0x00, out[0][6]);
    EXPECT_EQ(0x10, out[0][7]);

    // 50 staged, 100 offered: 11 taken and a packet.
    ASSERT_EQ(NURVO_OK, p.Init(IqTsPacketizer::FORMAT_0, 1000, 0));
    std::vector<uint16_t> s(200, 0);
    int consumed = 0;
    uint8_t* packet = nullptr;
    ASSERT_EQ(NURVO_OK, p.CreateTsp(s.data(), 50, consumed, packet));
    EXPECT_EQ(50, consumed);
    EXPECT_EQ(nullptr, packet);
    ASSERT_EQ(NURVO_OK, p.CreateTsp(s.data(), 100, consumed, packet));
    EXPECT_EQ(11, consumed);
    EXPECT_NE(nullptr, packet);
    // With nothing staged, one call stops at a full packet and leaves 28 of the 89 pairs to the
    // caller.
    ASSERT_EQ(NURVO_OK, p.CreateTsp(s.data(), 89, consumed, packet));
    EXPECT_EQ(61, consumed);
}

TEST(IqTsPacketizer, Format1HeaderAndBitOrder)
{
    IqTsPacketizer p;
    // The last argument is the PID: 1000 is 0x3E8, seen below as 0x43 (marker 0x40 plus 3) and
    // 0xE8.
    ASSERT_EQ(NURVO_OK, p.Init(IqTsPacketizer::FORMAT_1, 100000, 1000));
    // Pairs of distinct 12-bit values: sample k = (k + 1) << 4 (exact, no dither effect below 16).
    std::vector<uint16_t> samples;
    for (int k = 0; k < 2 * 60 * 17; ++k)
        samples.push_back(static_cast<uint16_t>(((k % 120) + 1) << 4));
    std::vector<std::vector<uint8_t>> out;
    Feed(p, samples, out);
    ASSERT_EQ(17u, out.size());
    EXPECT_EQ(0x43, out[0][1]) << "marker in the first packet";
    EXPECT_EQ(0, out[0][4]);
    EXPECT_EQ(0x03, out[1][1]);
    for (size_t k = 0; k < out.size(); ++k)
    {
        EXPECT_EQ(0xE8, out[k][2]);
        // Seventeen packets are enough to see the 4-bit counter wrap from 15 to 0.
        EXPECT_EQ(0x10 | (k & 0xF), out[k][3]) << k;
        EXPECT_EQ(0xFF, out[k][5]);
        EXPECT_EQ(0xFC, out[k][6]);
        EXPECT_EQ(0x3C, out[k][7]);
    }
    // Unpack the first group of the first packet: Q0 I0 Q1 I1 Q2 I2 Q3 I3.
    const uint8_t* g = out[0].data() + 8;
    uint32_t w[3];
    for (int i = 0; i < 3; ++i)
        w[i] = g[4 * i] | (g[4 * i + 1] << 8) | (g[4 * i + 2] << 16) | (static_cast<uint32_t>(g[4 * i + 3]) << 24);
    std::vector<int> fields;
    // Fields run from the top bit of each little-endian word and may cross words: field 2 covers
    // bits 24 to 35.
    for (int f = 0; f < 8; ++f)
    {
        int v = 0;
        for (int b = 0; b < 12; ++b)
        {
            const int bit = f * 12 + b;
            v = (v << 1) | ((w[bit / 32] >> (31 - bit % 32)) & 1);
        }
        fields.push_back(v);
    }
    // Sample k carries the value k + 1 (dither adds at most 1/16).
    const std::vector<int> expected = {2, 1, 4, 3, 6, 5, 8, 7};
    EXPECT_EQ(expected, fields);
}
