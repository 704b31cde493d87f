// Tests of the ancillary packets, the table of contents and the caches: packet
// copies, look-ups by line and identity, audio added for embedding, packets
// marked deleted or removed, frame selection, reading a frame's areas once
// through a channel, and audio extracted from received packets.
#include "Matrix/AncCache.h"
#include "Matrix/AncParser.h"
#include "Matrix/Tests/AncTestData.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace AncTest;

// Checks the ancillary table of contents and the caches by filling them directly or by reading
// hand-made word areas through an in-memory channel, then looking at their public fields. The
// table tests add records and query them by identity, line and total count. For received data the
// path is SetFrame, then Cache with a channel and a parser, then look-ups in m_Toc or GetAudio,
// which turns the listed packets into samples. Data to embed goes the other way, through
// AddPacket, AddAudio and AddAudioStatusWord into m_NewPackets and m_Audio. The tests share
// nothing but the constant frame properties, so they can run in any order.
const MxFramePropsSdi& Props625()
{
    // The static is built on the first call and lives until the program ends, so a cache may hold
    // on to the reference without outliving it.
    static const MxFramePropsSdi p(KyVideoStandard{NURVO_VIDSTD_625I50, 0});
    return p;
}

const MxFramePropsSdi& Props1080i50()
{
    static const MxFramePropsSdi p(KyVideoStandard{NURVO_VIDSTD_1080I50, 0});
    return p;
}

// Fills a table record without any buffer behind it, which is enough for look-ups. The length 7 is
// that of a packet without user words: three header words, DID, SDID or DBN, data count and
// checksum.
AncPktInfo CacheRec(int did, int sdid, int line, int space, int stream)
{
    AncPktInfo r;
    r.m_Did = did;
    r.m_SdidOrDbn = sdid;
    r.m_Line = line;
    r.m_Space = space;
    r.m_Stream = stream;
    r.m_Length = 7;
    return r;
}

TEST(AncPacketTest, CreateCopyAndAssignKeepTheirOwnWords)
{
    AncPacket a;
    EXPECT_EQ(a.m_Did, -1);
    EXPECT_EQ(a.m_Line, -1);
    // The values use bits above the low eight, so a copy that kept just the data byte would show
    // up: 0x203 would come back as 0x03.
    const uint16_t words[3] = {0x101, 0x102, 0x203};
    ASSERT_EQ(a.Create(words, 3), NURVO_OK);
    a.m_Did = 0x61;
    a.m_Line = 9;
    AncPacket b(a);
    EXPECT_EQ(b.m_Did, 0x61);
    EXPECT_EQ(b.m_Line, 9);
    ASSERT_EQ(b.m_NumUserWords, 3);
    // Different pointers mean the copy has its own array. Sharing one would let two packets
    // release it or see each other's changes.
    EXPECT_NE(b.m_pUserWords, a.m_pUserWords);
    EXPECT_EQ(b.m_pUserWords[2], 0x203);
    AncPacket c;
    c = a;
    // The source is changed after the assignment. If c shared the array it would now read 0
    // instead of 0x101.
    a.m_pUserWords[0] = 0;
    EXPECT_EQ(c.m_pUserWords[0], 0x101);

    // Create keeps a large enough array and resets the identity.
    uint16_t* before = a.m_pUserWords;
    // The array already holds 3 words, so a request for 2 reuses it. This form of Create makes
    // room and leaves the count at 0; the caller fills in the words and sets m_NumUserWords.
    ASSERT_EQ(a.Create(2), NURVO_OK);
    EXPECT_EQ(a.m_pUserWords, before);
    EXPECT_EQ(a.m_NumUserWords, 0);
    EXPECT_EQ(a.m_Did, -1);
    EXPECT_EQ(a.Create(-1), NURVO_E_INVALID_SIZE);

    AncPacket empty;
    // Assigning from a packet without words must drop the old array and its capacity together. A
    // capacity left beside a null pointer would make a later Create believe it had room.
    c = empty;
    EXPECT_EQ(c.m_pUserWords, nullptr);
    EXPECT_EQ(c.m_Capacity, 0);
    EXPECT_EQ(c.m_NumUserWords, 0);
}

TEST(AncCacheTocTest, IdentityAndLineLookups)
{
    AncCacheToc toc;
    // Type 1 (DID 0x80 and up) by DID whatever its DBN; type 2 needs its SDID.
    ASSERT_EQ(toc.AddPacket(CacheRec(0xE7, 17, 8, 2, 1)), NURVO_OK);
    // Same DID, space and stream as the record before, but another DBN and line: one identity
    // look-up has to return both, while each line look-up returns its own.
    ASSERT_EQ(toc.AddPacket(CacheRec(0xE7, 18, 9, 2, 1)), NURVO_OK);
    ASSERT_EQ(toc.AddPacket(CacheRec(0x41, 0x01, 10, 2, 2)), NURVO_OK);
    ASSERT_EQ(toc.AddPacket(CacheRec(0x61, 0x01, 10, 4, 2)), NURVO_OK);
    ASSERT_EQ(toc.AddPacket(CacheRec(0x61, 0x01, 11, 1, 2)), NURVO_OK);   // another space: by line only

    // For a type 1 DID the second argument plays no part in the match, so 255 and 0 both find DBN
    // 17 and 18.
    EXPECT_EQ(toc.GetPackets(0xE7, 255, 2, 1).size(), 2u);
    EXPECT_EQ(toc.GetPackets(0xE7, 0, 2, 1).size(), 2u);
    // The stream is part of the key: the same DID asked for in stream 2 finds nothing.
    EXPECT_EQ(toc.GetPackets(0xE7, 255, 2, 2).size(), 0u);
    EXPECT_EQ(toc.GetPackets(0x41, 0x01, 2, 2).size(), 1u);
    EXPECT_EQ(toc.GetPackets(0x41, 0x02, 2, 2).size(), 0u);
    EXPECT_EQ(toc.GetPackets(0x61, 0x01, 4, 2).size(), 1u);
    EXPECT_EQ(toc.GetPackets(0x61, 0x01, 2, 2).size(), 0u);
    EXPECT_EQ(toc.GetLine(10, 2, 2).size(), 1u);
    EXPECT_EQ(toc.GetLine(10, 4, 2).size(), 1u);
    EXPECT_EQ(toc.GetLine(11, 1, 2).size(), 1u);
    EXPECT_EQ(toc.GetLine(10, 2, 1).size(), 0u);
    // The total also counts the record in space 1, which was added for its line look-up.
    int n = 0;
    toc.GetAllPackets(n);
    EXPECT_EQ(n, 5);
    // Clear has to empty the record array and both indexes. An index entry left behind would point
    // at a record that the next frame overwrites.
    toc.Clear();
    toc.GetAllPackets(n);
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(toc.GetLine(10, 2, 2).empty());
    EXPECT_TRUE(toc.GetPackets(0xE7, 255, 2, 1).empty());
    // The next frame's records only.
    ASSERT_EQ(toc.AddPacket(CacheRec(0xE7, 3, 8, 2, 1)), NURVO_OK);
    // One packet and not three: the two 0xE7 records from before the Clear must not come back when
    // their key is used again.
    EXPECT_EQ(toc.GetPackets(0xE7, 255, 2, 1).size(), 1u);
    EXPECT_EQ(toc.GetLine(8, 2, 1).size(), 1u);
    EXPECT_TRUE(toc.GetLine(9, 2, 1).empty());
    // A table that noise filled with keys is cleared as well.
    toc.Clear();
    for (int i = 0; i < 3 * static_cast<int>(AncCacheToc::KEPT_KEYS); i++)
        ASSERT_EQ(toc.AddPacket(CacheRec(0x40 + i % 0x40, i / 0x40, 1 + i % 1125, 4, 2)), NURVO_OK);
    toc.Clear();
    EXPECT_TRUE(toc.GetPackets(0x41, 1, 4, 2).empty());
    EXPECT_TRUE(toc.GetLine(2, 4, 2).empty());
}

TEST(AncCacheTocTest, RecordBeyondTheCapacityIsRefusedAndNotListed)
{
    AncCacheToc toc;
    for (int i = 0; i < AncCacheToc::CAPACITY; i++)
        ASSERT_EQ(toc.AddPacket(CacheRec(0x61, 0x01, 1 + i % 600, 4, 2)), NURVO_OK);
    // The refused record has an identity that no other record has. An index entry made before the
    // capacity check would therefore be visible in the look-up below.
    EXPECT_EQ(toc.AddPacket(CacheRec(0x62, 0x02, 5, 4, 2)), NURVO_E_INTERNAL);
    int n = 0;
    toc.GetAllPackets(n);
    EXPECT_EQ(n, AncCacheToc::CAPACITY);
    EXPECT_TRUE(toc.GetPackets(0x62, 0x02, 4, 2).empty());
}

// Samples of one channel: 24-bit values tagged by channel and index.
std::vector<uint8_t> Samples24(int channel, int n)
{
    // Each value is the channel number in the top four bits and the sample index below, written
    // low byte first. Channel 1, index 3 is 0x100003 and becomes the bytes 03 00 10.
    std::vector<uint8_t> out;
    for (int i = 0; i < n; i++)
        for (int b = 0; b < 3; b++)
            out.push_back(static_cast<uint8_t>(((channel << 20) | i) >> (8 * b)));
    return out;
}

std::vector<uint8_t> Interleave2(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int bytes)
{
    // Takes one sample of the given size from a, then one from b, until a is used up. b must be at
    // least as long as a, and the length of a a multiple of bytes, or the iterators run past the
    // end.
    std::vector<uint8_t> out;
    for (size_t i = 0; i < a.size(); i += bytes)
    {
        out.insert(out.end(), a.begin() + i, a.begin() + i + bytes);
        out.insert(out.end(), b.begin() + i, b.begin() + i + bytes);
    }
    return out;
}

TEST(AncCachePcieTest, AddAudioInterleavesChannelsAddedInTurn)
{
    AncCachePcie cache(Props1080i50());
    // Five sample periods of two channels at 3 bytes each, so each call below passes 30 bytes
    // while its count argument is 5, the samples per channel.
    const std::vector<uint8_t> ch12 = Interleave2(Samples24(1, 5), Samples24(2, 5), 3);
    const std::vector<uint8_t> ch34 = Interleave2(Samples24(3, 5), Samples24(4, 5), 3);
    ASSERT_EQ(cache.AddAudio(AncCode::GROUP2, 0x3, ch12.data(), 5, 1), NURVO_OK);
    // Mask 0xC is channels 3 and 4. They have to go between the samples already stored: each
    // period grows from two samples to four.
    ASSERT_EQ(cache.AddAudio(AncCode::GROUP2, 0xC, ch34.data(), 5, 1), NURVO_OK);
    const IAncCache::AudioCache& a = cache.m_Audio[1];
    // m_NumSamples counts over all channels, 4 x 5 = 20, not per channel.
    EXPECT_EQ(a.m_NumSamples, 20);
    EXPECT_EQ(a.m_ChannelMask, 0xF);
    for (int period = 0; period < 5; period++)
        for (int c = 0; c < 4; c++)
        {
            // Period 2 of channel 3 (c = 2) starts at byte (2 * 4 + 2) * 3 = 30 and must hold
            // 0x300002.
            const uint8_t* s = &a.m_pSamples[(period * 4 + c) * 3];
            EXPECT_EQ(s[0] | (s[1] << 8) | (s[2] << 16), ((c + 1) << 20) | period);
        }
    // The CRC table is the x^8 + x^4 + x^3 + x^2 + 1 table.
    EXPECT_EQ(a.m_CrcTable[1], 0x1D);
    // Entry 2 is entry 1 shifted left by one, 0x1D to 0x3A. The top bit of 0x1D is clear, so the
    // polynomial is not applied again.
    EXPECT_EQ(a.m_CrcTable[2], 0x3A);
}

TEST(AncCachePcieTest, AddAudioRefusesWithoutChangingAnything)
{
    // Long enough for the largest count in the table below, so a row that is refused late still
    // reads inside the data.
    const std::vector<uint8_t> one = Samples24(1, 8192);
    struct Case
    {
        const char* m_What;
        // m_N is the count per channel and m_Format the sample format, where 1 is 24 bits and 0 is
        // 16 bits.
        int m_Group, m_Mask, m_N, m_Format;
        bool m_NullData;
        NURVO_RESULT m_Expect;
    };
    // The group already holds channel 2 with 4 samples of 24 bits.
    const Case cases[] = {
        {"channel added twice", AncCode::GROUP1, 0x2, 4, 1, false, NURVO_E_CHAN_ALREADY_ADDED},
        {"other sample count", AncCode::GROUP1, 0x1, 5, 1, false, NURVO_E_INVALID_SIZE},
        {"other format", AncCode::GROUP1, 0x1, 4, 0, false, NURVO_E_INVALID_FORMAT},
        {"unknown format", AncCode::GROUP1, 0x1, 4, 3, false, NURVO_E_INVALID_FORMAT},
        {"more than 8192 samples", AncCode::GROUP1, 0x1, 8189, 1, false, NURVO_E_INVALID_SIZE},
        {"unknown group", 508, 0x1, 4, 1, false, NURVO_E_INVALID_GROUP},
        {"negative count", AncCode::GROUP1, 0x1, -4, 1, false, NURVO_E_INVALID_SIZE},
        {"null data", AncCode::GROUP1, 0x1, 4, 1, true, NURVO_E_INVALID_ARG},
        {"mask beyond 4 channels", AncCode::GROUP1, 0x11, 4, 1, false, NURVO_E_INVALID_ARG},
    };
    for (const Case& c : cases)
    {
        // A new cache for each row, so that what one refused call might leave behind cannot affect
        // the next row.
        AncCachePcie cache(Props1080i50());
        ASSERT_EQ(cache.AddAudio(AncCode::GROUP1, 0x2, one.data(), 4, 1), NURVO_OK);
        EXPECT_EQ(cache.AddAudio(c.m_Group, c.m_Mask, c.m_NullData ? nullptr : one.data(), c.m_N, c.m_Format),
                  c.m_Expect)
            << c.m_What;
        // Count, mask, format and bytes must all be as the first call left them. A call that
        // updated one of them before its last check would fail here.
        EXPECT_EQ(cache.m_Audio[0].m_NumSamples, 4) << c.m_What;
        EXPECT_EQ(cache.m_Audio[0].m_ChannelMask, 0x2) << c.m_What;
        EXPECT_EQ(cache.m_Audio[0].m_Format, 1) << c.m_What;
        // 4 samples of 3 bytes: with a single channel in the group they lie packed, just as they
        // were passed in.
        EXPECT_EQ(std::memcmp(cache.m_Audio[0].m_pSamples.get(), one.data(), 12), 0) << c.m_What;
    }
    // A zero count succeeds and stores nothing, not even its channels.
    AncCachePcie cache(Props1080i50());
    // Null data is accepted here because nothing is to be read, while the table above shows it
    // refused with a count of 4.
    EXPECT_EQ(cache.AddAudio(AncCode::GROUP3, 0x1, nullptr, 0, 1), NURVO_OK);
    EXPECT_EQ(cache.m_Audio[2].m_ChannelMask, 0);
    // 8192 in all is accepted.
    EXPECT_EQ(cache.AddAudio(AncCode::GROUP3, 0x3, one.data(), 4096, 0), NURVO_OK);
    // The limit is on the samples of all channels together: 2 x 4096 = 8192. The format is now 0
    // although the empty call named 1, so that call did not fix the group's format either.
    EXPECT_EQ(cache.m_Audio[2].m_NumSamples, 8192);
}

TEST(AncCachePcieTest, StatusWordsGoToTheSelectedChannels)
{
    AncCachePcie cache(Props625());
    uint8_t block[24];
    // The bytes run from 1 to 24, so none is 0 and a channel that was written can be told from one
    // that was not.
    for (int i = 0; i < 24; i++)
        block[i] = static_cast<uint8_t>(i + 1);
    // Mask 0x5 has bits 0 and 2 set, so the block goes to the first and third channel and the
    // other two stay zero.
    ASSERT_EQ(cache.AddAudioStatusWord(AncCode::GROUP3, 0x5, block), NURVO_OK);
    EXPECT_EQ(std::memcmp(cache.m_Audio[2].m_ChanStatus[0], block, 24), 0);
    EXPECT_EQ(std::memcmp(cache.m_Audio[2].m_ChanStatus[2], block, 24), 0);
    EXPECT_EQ(cache.m_Audio[2].m_ChanStatus[1][0], 0);
    EXPECT_EQ(cache.m_Audio[2].m_ChanStatus[3][23], 0);
    // Any unknown group code is group 2.
    ASSERT_EQ(cache.AddAudioStatusWord(1234, 0x1, block), NURVO_OK);
    // Byte 5 of the block is 6. Unlike AddAudio, which answers an unknown group with an error,
    // this call succeeds and stores the block under index 1.
    EXPECT_EQ(cache.m_Audio[1].m_ChanStatus[0][5], 6);
}

TEST(AncCachePcieTest, DelPacketAndClearMarkReceivedPacketsOnly)
{
    AncCachePcie cache(Props1080i50());
    ASSERT_EQ(cache.SetFrame(3), NURVO_OK);
    for (int line : {9, 10, 11})
        ASSERT_EQ(cache.m_Toc.AddPacket(CacheRec(0xE7, line, line, 2, 1)), NURVO_OK);
    ASSERT_EQ(cache.m_Toc.AddPacket(CacheRec(0x61, 0x01, 12, 4, 2)), NURVO_OK);
    AncPacket added;
    added.Create(1);
    added.m_Did = 0x61;
    added.m_SdidOrDbn = 0x01;
    added.m_Line = 12;
    ASSERT_EQ(cache.AddPacket(added, 4, 2), NURVO_OK);

    int n = 0;
    // The pointer looks straight into the table, so the flags that the calls below set can be read
    // through it. No record is added after this point.
    AncPktInfo* recs = cache.m_Toc.GetAllPackets(n);
    // Type 1 by DID whatever the SDID given, lines 10-11 only.
    ASSERT_EQ(cache.DelPacket(0xE7, 0x55, 2, 1, 10, 11, 1), NURVO_OK);
    EXPECT_FALSE(recs[0].m_Deleted);
    EXPECT_TRUE(recs[1].m_Deleted && !recs[1].m_Removed);
    EXPECT_TRUE(recs[2].m_Deleted);
    // Space 6 is the bits 2 and 4 together, so packets in either space match. The last argument 2
    // sets the removed mark and takes back the deleted one; 1 set the deleted mark.
    ASSERT_EQ(cache.DelPacket(0xE7, 0, 6, 1, 1, 1125, 2), NURVO_OK);
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(recs[i].m_Removed && !recs[i].m_Deleted);
    // A type-2 packet needs its SDID; the space bits select VANC.
    ASSERT_EQ(cache.DelPacket(0x61, 0x02, 4, 2, 1, 1125, 1), NURVO_OK);
    EXPECT_FALSE(recs[3].m_Deleted);
    ASSERT_EQ(cache.DelPacket(0x61, 0x01, 2, 2, 1, 1125, 1), NURVO_OK);
    EXPECT_FALSE(recs[3].m_Deleted);
    ASSERT_EQ(cache.DelPacket(0x61, 0x01, 4, 2, 1, 1125, 1), NURVO_OK);
    EXPECT_TRUE(recs[3].m_Deleted);
    // The added packet is still queued although its DID, SDID and line matched the deletion above.
    EXPECT_EQ(cache.m_NewPackets.size(), 1u);

    // Space 3 and stream 0 are refused with different errors, so a caller can tell which argument
    // was wrong.
    EXPECT_EQ(cache.Clear(3, 2), NURVO_E_INVALID_ANC);
    EXPECT_EQ(cache.Clear(4, 0), NURVO_E_INVALID_STREAM);
    ASSERT_EQ(cache.Clear(4, 2), NURVO_OK);
    // Clear turns a deleted mark into a removed one, so a record never carries both after it.
    EXPECT_TRUE(recs[3].m_Removed && !recs[3].m_Deleted);
    // The mark is taken back by hand so that the Clear without arguments has something to set.
    // This record is in space 2 and stream 1, which the Clear(4, 2) above did not cover.
    recs[0].m_Removed = false;
    ASSERT_EQ(cache.Clear(), NURVO_OK);
    EXPECT_TRUE(recs[0].m_Removed);
}

TEST(AncCachePcieTest, SetFrameResetsOnlyForAnotherFrame)
{
    AncCachePcie cache(Props1080i50());
    const std::vector<uint8_t> s = Samples24(1, 4);
    AncPacket p;
    p.Create(0);
    p.m_Line = 10;
    ASSERT_EQ(cache.SetFrame(7), NURVO_OK);
    ASSERT_EQ(cache.AddPacket(p, 2, 2), NURVO_OK);
    ASSERT_EQ(cache.AddAudio(AncCode::GROUP1, 0x1, s.data(), 4, 1), NURVO_OK);
    // Selecting the held frame again must keep the packet and the audio, or a caller that selects
    // the frame before each addition would lose the earlier ones.
    ASSERT_EQ(cache.SetFrame(7), NURVO_OK);
    EXPECT_EQ(cache.m_NewPackets.size(), 1u);
    EXPECT_EQ(cache.m_Audio[0].m_NumSamples, 4);
    // Another frame drops both, so data meant for frame 7 cannot be embedded in frame 8.
    ASSERT_EQ(cache.SetFrame(8), NURVO_OK);
    EXPECT_EQ(cache.m_Frame, 8);
    EXPECT_TRUE(cache.m_NewPackets.empty());
    EXPECT_EQ(cache.m_Audio[0].m_NumSamples, 0);
    EXPECT_EQ(cache.m_Audio[0].m_ChannelMask, 0);

    // Packets whose length could not be sent are refused.
    AncPacket big;
    big.Create(256);
    // Create leaves the count at 0, so it is set by hand. The data count word carries eight bits,
    // which makes 255 the largest count that can be sent.
    big.m_NumUserWords = 256;
    EXPECT_EQ(cache.AddPacket(big, 2, 2), NURVO_E_INVALID_SIZE);
    EXPECT_TRUE(cache.m_NewPackets.empty());
}

// An SD 625 frame: HANC with one packet on lines 1 and 2, VANC blocks with
// one packet on line 2 and one on line 314.
MemChannel Sd625Channel()
{
    MemChannel ch;
    ch.m_Hanc = SdHanc({Packet(0x60, 0x60, {Par(1), Par(2)}), Packet(0x80, 3, {})});
    Words block1 = Trs(0x2AC);
    Append(block1, {0x200, 0x040, 0x200});
    Append(block1, Trs(0x2AC));
    Append(block1, Packet(0x61, 0x01, {Par(9)}));
    ch.m_Vanc[1] = block1;
    Words block3 = Trs(0x3EC);
    Append(block3, Trs(0x3EC));
    Append(block3, Packet(0x41, 0x01, {Par(1), Par(2), Par(3), Par(4)}));
    ch.m_Vanc[313] = block3;
    return ch;
}

TEST(AncCachePcieTest, CacheReadsTheHeldFrameOnce)
{
    AncCachePcie cache(Props625());
    SdAncParser parser;
    MemChannel ch = Sd625Channel();
    // Without a selected frame there is nothing to ask the channel for, so SetFrame has to come
    // first.
    EXPECT_EQ(cache.Cache(&ch, &parser), NURVO_E_NO_FRAME);
    ASSERT_EQ(cache.SetFrame(42), NURVO_OK);
    EXPECT_EQ(cache.Cache(nullptr, &parser), NURVO_E_INTERNAL);
    EXPECT_EQ(cache.Cache(&ch, nullptr), NURVO_E_INTERNAL);
    ASSERT_EQ(cache.Cache(&ch, &parser), NURVO_OK);
    EXPECT_TRUE(cache.IsCached(42));
    // The channel notes the frame of each read. All must name 42, or areas of different frames
    // would be mixed in one table.
    for (int64_t f : ch.m_Frames)
        EXPECT_EQ(f, 42);

    EXPECT_EQ(cache.m_NumHanc, static_cast<int>(ch.m_Hanc.size()));
    // SD data has a single stream, recorded as -1, so look-ups must pass -1 as the stream.
    ASSERT_EQ(cache.m_Toc.GetLine(1, 2, -1).size(), 1u);
    EXPECT_EQ(cache.m_Toc.GetLine(1, 2, -1)[0]->m_Did, 0x60);
    ASSERT_EQ(cache.m_Toc.GetLine(2, 2, -1).size(), 1u);
    EXPECT_EQ(cache.m_Toc.GetLine(2, 2, -1)[0]->m_Did, 0x80);
    ASSERT_EQ(cache.m_Toc.GetLine(2, 4, -1).size(), 1u);
    EXPECT_EQ(cache.m_Toc.GetLine(2, 4, -1)[0]->m_Did, 0x61);
    const AncCacheToc::PktList& vpid = cache.m_Toc.GetPackets(0x41, 0x01, 4, -1);
    ASSERT_EQ(vpid.size(), 1u);
    EXPECT_EQ(vpid[0]->m_Line, 314);
    // The VANC blocks lie one behind the other in one area and positions count from its start.
    // Block 1 has 4 + 3 + 4 + 8 = 19 words, then two timing references of 4 words follow, which
    // gives 27.
    EXPECT_EQ(vpid[0]->m_Position, static_cast<int>(ch.m_Vanc[1].size()) + 8);

    const int reads = ch.m_Reads;
    ASSERT_EQ(cache.Cache(&ch, &parser), NURVO_OK);
    // An unchanged read count shows that the second call was answered from the cache.
    EXPECT_EQ(ch.m_Reads, reads);

    // A failing read leaves the table cleared and the frame not cached.
    ASSERT_EQ(cache.SetFrame(43), NURVO_OK);
    ch.m_Fail = NURVO_E_DEVICE;
    EXPECT_EQ(cache.Cache(&ch, &parser), NURVO_E_DEVICE);
    EXPECT_FALSE(cache.IsCached(43));
    // Starts at -1 so that the 0 checked below must have been written by GetAllPackets.
    int n = -1;
    cache.m_Toc.GetAllPackets(n);
    EXPECT_EQ(n, 0);
}

TEST(AncCacheUsbTest, CacheAsksTheChannelForTheFrame)
{
    AncCacheUsb usb(Props1080i50());
    MemChannel ch;
    ch.m_HasFrame = 5;
    usb.SetFrame(5);
    EXPECT_EQ(usb.Cache(&ch, nullptr), NURVO_OK);
    // The channel holds frame 5, so frame 6 gives the no-data answer. A null channel gives the
    // same one, and the parser may be null throughout.
    usb.SetFrame(6);
    EXPECT_EQ(usb.Cache(&ch, nullptr), NURVO_E_NO_ANC_DATA);
    EXPECT_EQ(usb.Cache(nullptr, nullptr), NURVO_E_NO_ANC_DATA);
    EXPECT_EQ(usb.AddPacket(AncPacket(), 2, 1), NURVO_E_NOT_SUPPORTED);

    AncCacheEmpty empty(Props1080i50());
    // Arbitrary values that must come back unchanged: the empty cache reports success without
    // touching size or mask, even with a null parser and buffer.
    int size = 5, mask = 7;
    EXPECT_EQ(empty.GetAudio(nullptr, nullptr, size, 1, mask, AncCode::GROUP1), NURVO_OK);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(mask, 7);
    EXPECT_EQ(empty.Cache(&ch, nullptr), NURVO_E_NOT_SUPPORTED);
}

TEST(AncCachePcieTest, SdAudioComesOutInTheRequestedSize)
{
    AncCachePcie cache(Props625());
    SdAncParser parser;
    Words user;
    // Two periods of four channels. The last argument of SdTriplet is set for the fourth channel
    // alone, and its samples are then left out of the output.
    for (int p = 0; p < 2; p++)
        for (int c = 0; c < 4; c++)
            Append(user, SdTriplet(c, (static_cast<uint32_t>(c + 1) << 20) | (p << 4) | 0xF, c == 3));
    MemChannel ch;
    ch.m_Hanc = SdHanc({Packet(0xFD, 1, user), Packet(0xFD, 2, SdTriplet(0, 0xABCDE0))});
    ASSERT_EQ(cache.SetFrame(0), NURVO_OK);
    ASSERT_EQ(cache.Cache(&ch, &parser), NURVO_OK);

    uint8_t buf[64] = {};
    // Both are in and out: size goes in as the room in bytes and comes back as the bytes written,
    // mask goes in as the wanted channels and comes back as those found. They are therefore set
    // again before later calls.
    int size = sizeof(buf), mask = 0xF;
    ASSERT_EQ(cache.GetAudio(&parser, buf, size, 1, mask, AncCode::GROUP2), NURVO_OK);
    // Three channels in two periods give 6 samples, and the packet on the next line adds one: 7
    // samples of 3 bytes.
    EXPECT_EQ(size, 7 * 3);
    EXPECT_EQ(mask, 0x7);
    // The low four bits are not carried: 20 bits of each 24-bit sample.
    EXPECT_EQ(buf[0] | (buf[1] << 8) | (buf[2] << 16), 0x100000);
    // Sample 4 is channel 2 of the second period. It went in as 0x20001F and loses its low four
    // bits.
    EXPECT_EQ(buf[3 * 4] | (buf[3 * 4 + 1] << 8) | (buf[3 * 4 + 2] << 16), 0x200010);
    EXPECT_EQ(buf[18] | (buf[19] << 8) | (buf[20] << 16), 0xABCDE0);

    // Room for 6 samples where 7 are to come, the closest size that must be refused.
    int small = 3 * 6;
    mask = 0xF;
    EXPECT_EQ(cache.GetAudio(&parser, buf, small, 1, mask, AncCode::GROUP2), NURVO_E_BUF_TOO_SMALL);
    size = sizeof(buf);
    mask = 0xF;
    EXPECT_EQ(cache.GetAudio(&parser, buf, size, 7, mask, AncCode::GROUP2), NURVO_E_INVALID_FORMAT);
    mask = 0xF;
    EXPECT_EQ(cache.GetAudio(&parser, buf, size, 1, mask, 12), NURVO_E_INVALID_GROUP);
    // A group without packets delivers nothing.
    size = sizeof(buf);
    mask = 0xF;
    ASSERT_EQ(cache.GetAudio(&parser, buf, size, 1, mask, AncCode::GROUP4), NURVO_OK);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(mask, 0);
}

TEST(AncCachePcieTest, SdAudioReadsWholeTripletsOfTheUserWordsOnly)
{
    // DC 7: two triplets and one word; the third triplet would take the
    // checksum and run past the buffer.
    AncCachePcie cache(Props625());
    SdAncParser parser;
    Words user = SdTriplet(0, 0x111110);
    Append(user, SdTriplet(1, 0x222220));
    user.push_back(Par(0x10));
    MemChannel ch;
    Words line = Packet(0xFF, 1, user);
    ch.m_Hanc = Trs(0x2D8);
    Append(ch.m_Hanc, line);    // the buffer ends with the packet
    ASSERT_EQ(cache.SetFrame(0), NURVO_OK);
    ASSERT_EQ(cache.Cache(&ch, &parser), NURVO_OK);
    uint8_t buf[32] = {};
    int size = sizeof(buf), mask = 0xF;
    ASSERT_EQ(cache.GetAudio(&parser, buf, size, 0, mask, AncCode::GROUP1), NURVO_OK);
    // Two samples of 2 bytes, as format 0 is 16 bits. A third triplet made from the leftover word
    // would give 6.
    EXPECT_EQ(size, 4);
    EXPECT_EQ(mask, 0x3);
}

TEST(AncCachePcieTest, HdAudioSkipsBadPacketsAndChecksTheSizeFirst)
{
    AncCachePcie cache(Props1080i50());
    HdAncParser parser;
    Words c = HdEav(9);
    const uint32_t v1[4] = {0x123456, 0x654321, 0, 0};
    const uint32_t v2[4] = {0xABCDEF, 0x0F0F0F, 0, 0};
    Append(c, HdAudioPacket(0xE6, v1, 0x3));
    Words bad = HdAudioPacket(0xE6, v2, 0x3);
    bad[5] = Par(23);     // not 24 user words: skipped
    Append(c, bad);
    Append(c, HdAudioPacket(0xE6, v2, 0x3));
    Append(c, Trs(0x2AC));
    Words y = HdEav(9);
    // The luma stream is padded to the length of the chroma stream without its timing reference,
    // so that both SAVs lie side by side once interleaved.
    y.resize(c.size() - 4, 0x040);
    Append(y, Trs(0x2AC));
    MemChannel ch;
    ch.m_Hanc = Interleave(c, y);
    ASSERT_EQ(cache.SetFrame(0), NURVO_OK);
    ASSERT_EQ(cache.Cache(&ch, &parser), NURVO_OK);
    // The packet with the wrong count is listed as well. It is GetAudio that leaves it out, not
    // the parser.
    ASSERT_EQ(cache.m_Toc.GetPackets(0xE6, 0, 2, 1).size(), 3u);

    uint8_t buf[32];
    // The fill value shows whether a refused call has written to the buffer.
    std::memset(buf, 0xEE, sizeof(buf));
    // Two usable packets with two channels of 3 bytes need 12 bytes, and 11 is one too few.
    int size = 2 * 2 * 3 - 1, mask = 0xF;
    EXPECT_EQ(cache.GetAudio(&parser, buf, size, 1, mask, AncCode::GROUP2), NURVO_E_BUF_TOO_SMALL);
    EXPECT_EQ(size, 11);
    EXPECT_EQ(buf[0], 0xEE);
    size = sizeof(buf);
    mask = 0xF;
    ASSERT_EQ(cache.GetAudio(&parser, buf, size, 1, mask, AncCode::GROUP2), NURVO_OK);
    EXPECT_EQ(size, 12);
    EXPECT_EQ(mask, 0x3);
    const uint32_t expect[4] = {0x123456, 0x654321, 0xABCDEF, 0x0F0F0F};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(static_cast<uint32_t>(buf[3 * i] | (buf[3 * i + 1] << 8) | (buf[3 * i + 2] << 16)), expect[i]);
    // 16-bit samples are the upper 16 bits; only channel 2 when asked.
    size = sizeof(buf);
    mask = 0x2;
    ASSERT_EQ(cache.GetAudio(&parser, buf, size, 0, mask, AncCode::GROUP2), NURVO_OK);
    // One sample of 2 bytes from each of the two good packets. The first is 0x654321, whose upper
    // 16 bits are 0x6543.
    EXPECT_EQ(size, 4);
    EXPECT_EQ(buf[0] | (buf[1] << 8), 0x6543);
}

TEST(AncCachePcieTest, HdAudioTakesTheChannelsFromTheFirstWholePacket)
{
    const uint32_t v1[4] = {0x123456, 0x654321, 0, 0};
    const uint32_t v2[4] = {0xABCDEF, 0x0F0F0F, 0, 0};
    struct Case
    {
        const char* m_Name;
        // The bad packets come first because the channel mask is taken from a packet before
        // samples are copied. A reader that looked at the very first packet alone would fail the
        // whole group.
        int m_NumBadFirst; // packets cut to 23 user words before the good ones
        int m_NumGood;
        NURVO_RESULT m_Result;
        int m_Size;
    };
    const Case cases[] = {
        {"a bad first packet is skipped", 1, 2, NURVO_OK, 12},
        {"two bad first packets are skipped", 2, 1, NURVO_OK, 6},
        {"no whole packet: the group fails", 2, 0, NURVO_E_INTERNAL, -1},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.m_Name);
        AncCachePcie cache(Props1080i50());
        HdAncParser parser;
        Words c = HdEav(9);
        for (int i = 0; i < k.m_NumBadFirst; i++)
        {
            Words bad = HdAudioPacket(0xE6, v2, 0x3);
            bad[5] = Par(23);
            Append(c, bad);
        }
        // The first good packet carries v1 and later ones v2, so the output must start with v1
        // however many bad packets precede it.
        for (int i = 0; i < k.m_NumGood; i++)
            Append(c, HdAudioPacket(0xE6, i == 0 ? v1 : v2, 0x3));
        Append(c, Trs(0x2AC));
        Words y = HdEav(9);
        y.resize(c.size() - 4, 0x040);
        Append(y, Trs(0x2AC));
        MemChannel ch;
        ch.m_Hanc = Interleave(c, y);
        ASSERT_EQ(cache.SetFrame(0), NURVO_OK);
        ASSERT_EQ(cache.Cache(&ch, &parser), NURVO_OK);

        uint8_t buf[32] = {};
        int size = sizeof(buf), mask = 0xF;
        EXPECT_EQ(cache.GetAudio(&parser, buf, size, 1, mask, AncCode::GROUP2), k.m_Result);
        // After a failure size and mask are not checked, which is why that row has -1 as its size.
        if (k.m_Result != NURVO_OK)
            continue;
        EXPECT_EQ(size, k.m_Size);
        EXPECT_EQ(mask, 0x3);
        for (int i = 0; i < 2; i++)
            EXPECT_EQ(static_cast<uint32_t>(buf[3 * i] | (buf[3 * i + 1] << 8) | (buf[3 * i + 2] << 16)), v1[i]);
    }
}

} // namespace
