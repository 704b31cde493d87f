// Dolby metadata from ST 2020 packets: records packed by the test's own bit
// writer come back field by field, through the card's 10-bit word format;
// faulty segments, subframes and packets are handled as the format says.
#include "AvIp/AvInputStatus.h"
#include "AvIp/Rdd6Parser.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class BitWriter
{
public:
    void Put(int value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i)
        {
            if (m_Used % 8 == 0)
                m_Bytes.push_back(0);
            if (i < 31 && ((value >> i) & 1) != 0)
                m_Bytes.back() = static_cast<uint8_t>(m_Bytes.back() | (0x80 >> (m_Used % 8)));
            ++m_Used;
        }
    }
    std::vector<uint8_t> m_Bytes;
    int m_Used = 0;
};

// A segment: ID, length, payload, checksum (a wrong one when asked).
void AddSegment(std::vector<uint8_t>& out, int id, const std::vector<uint8_t>& payload, bool badChecksum = false)
{
    out.push_back(static_cast<uint8_t>(id));
    out.push_back(static_cast<uint8_t>(payload.size()));
    unsigned sum = static_cast<unsigned>(payload.size());
    for (uint8_t b : payload)
    {
        out.push_back(b);
        sum += b;
    }
    out.push_back(static_cast<uint8_t>((256 - sum % 256) % 256 + (badChecksum ? 1 : 0)));
}

std::vector<uint8_t> Subframe(uint8_t first, uint8_t second, const std::vector<uint8_t>& segments, uint8_t byte2 = 0)
{
    std::vector<uint8_t> out = {first, second, byte2, 0, 0, 0, 0, 0, 0};
    out.insert(out.end(), segments.begin(), segments.end());
    out.push_back(0);
    return out;
}

// The user bytes of one stream: two subframes and the closing pair.
std::vector<uint8_t> Stream(const std::vector<uint8_t>& segments1, const std::vector<uint8_t>& segments2)
{
    std::vector<uint8_t> s = Subframe(0xCF, 0xFC, segments1);
    const std::vector<uint8_t> s2 = Subframe(0x3F, 0xF3, segments2);
    s.insert(s.end(), s2.begin(), s2.end());
    s.push_back(0x0A);
    s.push_back(0x0A);
    return s;
}

// ST 2020 packets of SDID sdid carrying the bytes, at most 255 a packet.
std::vector<std::vector<uint8_t>> Packets(int sdid, const std::vector<uint8_t>& bytes)
{
    std::vector<std::vector<uint8_t>> packets;
    for (size_t at = 0; at < bytes.size(); at += 200)
    {
        const size_t n = std::min<size_t>(200, bytes.size() - at);
        std::vector<uint8_t> p = {0x00, 0xFF, 0xFF, 0x45, static_cast<uint8_t>(sdid), static_cast<uint8_t>(n)};
        p.insert(p.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                 bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
        p.push_back(0x5A);      // checksum word, not read
        packets.push_back(p);
    }
    return packets;
}

// The packets as the card's receiver returns them: three 10-bit words in
// each 32-bit little-endian word.
std::vector<uint8_t> CardWords(const std::vector<std::vector<uint8_t>>& packets)
{
    std::vector<int> words;
    for (const auto& p : packets)
    {
        words.push_back(0x000);
        words.push_back(0x3FF);
        words.push_back(0x3FF);
        for (size_t i = 3; i < p.size(); ++i)
            words.push_back(p[i]);
        while (words.size() % 3 != 0)
            words.push_back(0x200);
    }
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < words.size(); i += 3)
    {
        const uint32_t w = static_cast<uint32_t>(words[i]) | static_cast<uint32_t>(words[i + 1]) << 10 |
                           static_cast<uint32_t>(words[i + 2]) << 20;
        for (int b = 0; b < 4; ++b)
            bytes.push_back(static_cast<uint8_t>(w >> (8 * b)));
    }
    return bytes;
}

TEST(Rdd6ParserTest, RecordsComeBackFieldByField)
{
    KyRdd6Data expected;
    expected.m_ChannelPair = 2;      // stream 3
    // Dolby E complete, program configuration 11: one program.
    BitWriter ec;
    ec.Put(11, 6);
    ec.Put(9, 4);
    ec.Put(0xABC, 12);
    for (int i = 0; i < 8; ++i)
        ec.Put(10 + i, 8);
    ec.Put(77, 8);
    ec.Put(3, 2);
    expected.m_HasDolbyEComplete = true;
    expected.m_DolbyEComplete.m_ProgramConfig = 11;
    expected.m_DolbyEComplete.m_FrameRateCode = 9;
    expected.m_DolbyEComplete.m_Value12 = 0xABC;
    for (int i = 0; i < 8; ++i)
        expected.m_DolbyEComplete.m_Values[i] = static_cast<unsigned char>(10 + i);
    expected.m_DolbyEComplete.m_Programs = {77};
    // Dolby Digital essential: 13 fields.
    BitWriter de;
    const int widths[13] = {5, 5, 3, 3, 1, 5, 1, 8, 1, 8, 8, 8, 8};
    const int values[13] = {17, 6, 5, 7, 1, 27, 0, 200, 1, 11, 22, 33, 44};
    for (int i = 0; i < 13; ++i)
        de.Put(values[i], widths[i]);
    expected.m_HasDolbyDigitalEssential = true;
    KyDolbyDigitalEssentialMetadata& e = expected.m_DolbyDigitalEssential;
    e.m_ProgramId = 17, e.m_DataRate = 6, e.m_BsMod = 5, e.m_AcMod = 7, e.m_LfeOn = true, e.m_DialNorm = 27;
    e.m_CompPreOn = false, e.m_CompR1 = 200, e.m_DynRngPreOn = true;
    e.m_DynRng1 = 11, e.m_DynRng2 = 22, e.m_DynRng3 = 33, e.m_DynRng4 = 44;
    // Dolby Digital complete: 125 bits with 9 skipped, all fields 1.
    BitWriter dc;
    const int completeWidths[] = {5, 5, 3, 3, 2, 2, 2, 1, 5, 1, 8, 1, 5, 2, 1, 1, 1, 2, 3, 3, 3, 3, 1, 2, 2, 1};
    for (int w : completeWidths)
        dc.Put(1, w);
    dc.Put(0x1FF, 9);
    for (int i = 0; i < 7; ++i)
        dc.Put(1, 1);
    for (int w : {8, 1, 8, 8, 8, 8})
        dc.Put(1, w);
    expected.m_HasDolbyDigitalComplete = true;
    KyDolbyDigitalCompleteMetadata& c = expected.m_DolbyDigitalComplete;
    for (int* field : {&c.m_ProgramId, &c.m_DataRate, &c.m_BsMod, &c.m_AcMod, &c.m_CMixLev, &c.m_SurMixLev,
                       &c.m_DSurMod, &c.m_DialNorm, &c.m_LangCode, &c.m_MixLevel, &c.m_RoomType, &c.m_DMixMod,
                       &c.m_LtRtCMixLev, &c.m_LtRtSurMixLev, &c.m_LoRoCMixLev, &c.m_LoRoSurMixLev, &c.m_DSurExMod,
                       &c.m_DHeadphonMod, &c.m_AdConvTyp, &c.m_CompR1, &c.m_DynRng1, &c.m_DynRng2, &c.m_DynRng3,
                       &c.m_DynRng4})
        *field = 1;
    for (bool* flag : {&c.m_LfeOn, &c.m_LangCodeOn, &c.m_AudProdInfoOn, &c.m_Copyright, &c.m_OrigBs, &c.m_XBsi1On,
                       &c.m_XBsi2On, &c.m_HpfOn, &c.m_BwLpfOn, &c.m_LfeLpfOn, &c.m_Sur90On, &c.m_SurAttOn,
                       &c.m_RfPremphOn, &c.m_CompPreOn, &c.m_DynRngPreOn})
        *flag = true;

    std::vector<uint8_t> first, second;
    AddSegment(first, 1, ec.m_Bytes);
    AddSegment(first, 9, {1, 2, 3});                      // unknown: skipped
    AddSegment(first, 4, {0xFF, 0xFF}, true);             // bad checksum: skipped
    AddSegment(first, 4, de.m_Bytes);
    AddSegment(second, 3, dc.m_Bytes);
    std::vector<uint8_t> stream = Stream(first, second);

    Rdd6Parser parser;
    auto packets = Packets(3, stream);
    // Ignored: SDID 0 and 10.
    packets.push_back({0x00, 0xFF, 0xFF, 0x45, 0, 3, 1, 2, 3, 0});
    packets.push_back({0x00, 0xFF, 0xFF, 0x45, 10, 3, 1, 2, 3, 0});
    const std::vector<uint8_t> words = CardWords(packets);
    parser.AddSmpte2020Words(words.data(), static_cast<int>(words.size()));
    std::vector<KyRdd6Data> records;
    ASSERT_EQ(NURVO_OK, parser.Parse(records));
    ASSERT_EQ(1u, records.size());
    EXPECT_TRUE(records[0].m_DolbyEComplete == expected.m_DolbyEComplete);
    EXPECT_TRUE(records[0].m_DolbyDigitalEssential == expected.m_DolbyDigitalEssential);
    EXPECT_TRUE(records[0].m_DolbyDigitalComplete == expected.m_DolbyDigitalComplete);
    EXPECT_TRUE(records[0] == expected);
    EXPECT_FALSE(records[0].m_HasDolbyEEssential);
}

TEST(Rdd6ParserTest, FaultsAndEdges)
{
    // A missing ID 0 makes the stream fail; a header byte 2 of 0x10 parses
    // as an empty subframe.
    std::vector<uint8_t> open = Subframe(0xCF, 0xFC, {});
    open.pop_back();
    KyRdd6Data record;
    Rdd6Parser parser;
    EXPECT_EQ(NURVO_E_OUT_OF_SYNC, parser.ParseStream(open, record));
    std::vector<uint8_t> skipped = Subframe(0xCF, 0xFC, {}, 0x10);
    skipped.pop_back();
    const uint8_t* cursor = skipped.data();
    EXPECT_EQ(NURVO_OK, parser.ParseSubframe(cursor, skipped.data() + skipped.size(), record));
    EXPECT_EQ(skipped.data(), cursor);

    // Dolby E complete with program configuration 30: no programs.
    BitWriter ec;
    ec.Put(30, 6);
    ec.Put(0, 4 + 12 + 64);
    std::vector<uint8_t> segments;
    AddSegment(segments, 1, ec.m_Bytes);
    Rdd6Parser streams;
    for (const auto& p : Packets(1, Stream(segments, {})))
        streams.AddAncPacket(p);
    // A first user byte other than 0x00 and 0xCF is dropped.
    std::vector<uint8_t> withLead = Stream(segments, {});
    withLead.insert(withLead.begin(), 0x01);
    for (const auto& p : Packets(2, withLead))
        streams.AddAncPacket(p);
    // A packet shorter than its data count is not read.
    streams.AddAncPacket({0x00, 0xFF, 0xFF, 0x45, 4, 200, 0xCF});
    std::vector<KyRdd6Data> records;
    ASSERT_EQ(NURVO_OK, streams.Parse(records));
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(-1, records[0].m_ChannelPair);
    EXPECT_EQ(0, records[1].m_ChannelPair);
    EXPECT_EQ(30, records[0].m_DolbyEComplete.m_ProgramConfig);
    EXPECT_TRUE(records[0].m_DolbyEComplete.m_Programs.empty());

    // Bits read across bytes, and -1 beyond the end.
    const uint8_t bytes[2] = {0xA5, 0x3C};
    BitPtr bits(bytes, bytes + 2);
    EXPECT_EQ(0x5, bits.GetBits(3));
    EXPECT_EQ(0x53, bits.GetBits(9));
    EXPECT_EQ(-1, bits.GetBits(5));
}

TEST(Rdd6ParserTest, QuadLinkLinksAreReportedAsTheirPicture)
{
    struct Case
    {
        int code;
        unsigned vpid;
        int standard;
        int linkStd;
        int linkNr;
    } cases[] = {
        {NURVO_VIDSTD_1080P50, 0x80000097u, NURVO_VIDSTD_2160P50, 0, 3},
        {NURVO_VIDSTD_1080P59_94B, 0x00000098u, NURVO_VIDSTD_2160P59_94B, 0, 1},
        {NURVO_VIDSTD_1080P25, 0xC0000097u, NURVO_VIDSTD_2160P25, 0, 4},
        {NURVO_VIDSTD_1080P50, 0x80000089u, NURVO_VIDSTD_1080P50, -1, -1},
        {NURVO_VIDSTD_1080P50B, 0x80000097u, NURVO_VIDSTD_1080P50B, -1, -1},
        {NURVO_VIDSTD_2160P60, 0, NURVO_VIDSTD_2160P60, 3, 1},
        {NURVO_VIDSTD_2160P24, 0, NURVO_VIDSTD_2160P24, 2, 1},
    };
    for (const Case& c : cases)
    {
        KyDetVidStd detected;
        detected.m_VidStd = KyVideoStandard{c.code, 1};
        detected.m_Vpid = static_cast<int>(c.vpid);
        AvInputStatus::QuadLinkStandard(detected);
        EXPECT_EQ(c.standard, detected.m_VidStd.m_VidStd) << c.code;
        EXPECT_EQ(c.linkStd, detected.m_LinkStd) << c.code;
        EXPECT_EQ(c.linkNr, detected.m_LinkNr) << c.code;
    }
}

} // namespace
