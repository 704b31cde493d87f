// Dolby metadata from ST 2020 packets: records packed by the test's own bit
// writer come back field by field, through the card's 10-bit word format;
// faulty segments, subframes and packets are handled as the format says.
#include "AvIp/AvInputStatus.h"
#include "AvIp/Rdd6Parser.h"
#include "Rdd6TestData.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace Rdd6Test;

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
    const std::vector<uint8_t> stream = SampleStream(expected);

    Rdd6Parser parser;
    auto packets = Packets(3, stream);
    // Ignored: SDID 0 and 10.
    packets.push_back({0x00, 0xFF, 0xFF, 0x45, 0, 3, 1, 2, 3, 0});
    packets.push_back({0x00, 0xFF, 0xFF, 0x45, 10, 3, 1, 2, 3, 0});
    const std::vector<uint8_t> words = CardWords(packets);
    parser.AddSmpte2020Words(words.data(), static_cast<int>(words.size()), static_cast<int>(words.size()));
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

    // A byte count from the card beyond the buffer, or not in whole words,
    // is read only as far as the buffer's whole words go (the buffer has
    // exactly its size here).
    KyRdd6Data sample;
    std::vector<std::vector<uint8_t>> samplePackets = Packets(5, SampleStream(sample));
    const std::vector<uint8_t> cardWords = CardWords(samplePackets);
    for (int reported : {static_cast<int>(cardWords.size()) + 4096, static_cast<int>(cardWords.size()) + 3, -8})
    {
        Rdd6Parser bounded;
        bounded.AddSmpte2020Words(cardWords.data(), reported, static_cast<int>(cardWords.size()));
        std::vector<KyRdd6Data> found;
        ASSERT_EQ(NURVO_OK, bounded.Parse(found));
        EXPECT_EQ(reported < 0 ? 0u : 1u, found.size()) << reported;
    }
    Rdd6Parser partial;
    partial.AddSmpte2020Words(cardWords.data(), static_cast<int>(cardWords.size()) - 1,
                              static_cast<int>(cardWords.size()));
    std::vector<KyRdd6Data> cut;
    ASSERT_EQ(NURVO_OK, partial.Parse(cut));
    EXPECT_TRUE(cut.empty());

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
