// DID look-up, table of contents and channel-status fields.
#include "MatrixData/MxAncParser.h"
#include "MatrixData/MxAncTables.h"
#include "MatrixData/Tests/MxAncRefusedPackets.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Bits 0 to 7 hold the value, bit 8 makes their number of ones even, and bit 9 is the inverse of
// bit 8. So 1 becomes 0x101, while 3, with two ones, becomes 0x203.
TEST(MxAncTables, ParityWords)
{
    EXPECT_EQ(0x200, PARITY_TABLE256[0]);
    EXPECT_EQ(0x101, PARITY_TABLE256[1]);
    EXPECT_EQ(0x203, PARITY_TABLE256[3]);
    for (int v = 0; v < 256; v++)
    {
        const int w = PARITY_TABLE256[v];
        EXPECT_EQ(v, w & 0xFF);
        EXPECT_EQ(__builtin_popcount(v) & 1, (w >> 8) & 1) << v;
        EXPECT_NE((w >> 8) & 1, (w >> 9) & 1) << v;
    }
}

TEST(MxAncTables, DidLookUp)
{
    struct Case
    {
        int did, type, group, first, last;
    };
    // A group of -1 marks a DID without an audio group, for which the group fields are not
    // checked. Otherwise a group spans four channels from four times its number: group 4 has 16 to
    // 19.
    const Case cases[] = {
        {0x80, 1, -1, -1, -1}, {0xE7, 4, 0, 0, 3}, {0xFF, 3, 0, 0, 3}, {0xA3, 7, 4, 16, 19},
        {0x41, 0, -1, -1, -1}, {0xF9, 3, 3, 12, 15}, {0xA4, 4, 7, 28, 31}, {0xEC, 6, 3, 12, 15},
    };
    for (const Case& c : cases)
    {
        // Taken by reference, because a copy would cut the entry down to its base type and the
        // dynamic_cast below would then fail.
        const MxAncDidInfo& info = MxAncParser::DID_LOOKUP[c.did];
        EXPECT_EQ(c.did, info.m_Did);
        EXPECT_EQ(c.type, info.m_Type) << std::hex << c.did;
        if (c.group >= 0)
        {
            const auto* g = dynamic_cast<const MxAncDidInfoGroupBase*>(&info);
            ASSERT_NE(nullptr, g) << std::hex << c.did;
            EXPECT_EQ(c.group, g->m_Group);
            EXPECT_EQ(c.first, g->m_FirstChannel);
            EXPECT_EQ(c.last, g->m_LastChannel);
        }
    }
    MxAncDidInfoAudioGroup sd;
    // 0xE7 has an audio entry in the full table above, yet with false as the last argument it is
    // not found, and the result's DID is -1.
    EXPECT_FALSE(MxAncDidInfoAudioGroup::FindByDid(sd, 0xE7, false));
    EXPECT_EQ(-1, sd.m_Did);
    EXPECT_TRUE(MxAncDidInfoAudioGroup::FindByDid(sd, 0xFB, false));
    EXPECT_EQ(2, sd.m_Group);
    EXPECT_EQ(4u, MxAncDidInfoAudioControl::SD_LOOKUP.size());
    EXPECT_EQ(8u, MxAncDidInfoAudioControl::HD_LOOKUP.size());
}

struct TocRig
{
    // common points into this vector, so resizing it or copying the rig would leave those pointers
    // on the wrong memory.
    std::vector<uint16_t> store = std::vector<uint16_t>(64);
    MxCommonData common;
    MxAncToc toc;
    TocRig()
    {
        common.m_pAncWords = store.data();
        common.m_AncWordsSize = static_cast<int>(store.size());
        common.m_pAncWrite = store.data();
    }
    // Lists a packet through the table. The words are a parameter that dies on return, so later
    // reads must come from the copy in the store. Kind 2 lands in m_Hanc.
    NURVO_RESULT Add(int did, int sdid, int line, std::vector<uint16_t> udw, int kind = 2,
                     int stream = 2)
    {
        KyMxAncPacket p;
        p.m_Did = did;
        p.m_SdidOrDbn = sdid;
        p.m_Dc = static_cast<int>(udw.size());
        p.m_pUdw = udw.data();
        p.m_Line = line;
        return toc.AddPacket(p, kind, stream, common);
    }
};

TEST(MxAncTables, TocAddAndGet)
{
    TocRig rig;
    ASSERT_EQ(NURVO_OK, rig.Add(0x41, 0x01, 10, {0x101, 0x102}));
    // A packet takes seven words besides its user words: three for the header, then DID, SDID and
    // count, and one at the end. DID, SDID and count carry parity, so 0x41 is stored as 0x241.
    const std::vector<uint16_t> first(rig.store.begin(), rig.store.begin() + 9);
    EXPECT_EQ((std::vector<uint16_t>{0x000, 0x3FF, 0x3FF, 0x241, 0x101, 0x102, 0x101, 0x102, 0x0CC}),
              first);
    ASSERT_EQ(NURVO_OK, rig.Add(0x85, 0x07, 12, {0x200}));
    ASSERT_EQ(NURVO_OK, rig.Add(0x61, 0x02, 12, {}, 4));

    // A DID with bit 7 matches whatever its second word; a null array counts.
    int count = 0;
    EXPECT_EQ(NURVO_OK, rig.toc.GetPackets(0x85, 0x33, nullptr, count, 2, -1, -1, -1));
    EXPECT_EQ(1, count);
    KyMxAncPacket out[1];
    count = 1;
    // The count goes in as the room in the array and comes back as the number of matches. With
    // room for one of two, the first is still delivered along with the error.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, rig.toc.GetPackets(-1, -1, out, count, 2, -1, -1, -1));
    EXPECT_EQ(2, count);
    EXPECT_EQ(0x41, out[0].m_Did);
    EXPECT_EQ(2, out[0].m_Dc);
    EXPECT_EQ(0x0CC, out[0].m_Cs);
    EXPECT_EQ(0x102, out[0].m_pUdw[1]);
    EXPECT_EQ(-1, out[0].m_Position);
    count = 1;
    EXPECT_EQ(NURVO_OK, rig.toc.GetPackets(-1, -1, out, count, 2, 0x1, -1, -1));
    EXPECT_EQ(0, count);   // stream mask without the Y stream
    count = 1;
    EXPECT_EQ(NURVO_OK, rig.toc.GetPackets(-1, -1, out, count, 4, -1, 12, 12));
    EXPECT_EQ(1, count);
    EXPECT_EQ(0x61, out[0].m_Did);

    // The store is full: nothing written, nothing listed.
    uint16_t* const cursor = rig.common.m_pAncWrite;
    // The three packets took 9 + 8 + 7 = 24 of the 64 words. This one needs 47 and only 40 are
    // left.
    EXPECT_EQ(NURVO_E_BUF_TOO_LARGE, rig.Add(0x50, 0x01, 13, std::vector<uint16_t>(40)));
    EXPECT_EQ(cursor, rig.common.m_pAncWrite);
    EXPECT_EQ(2u, rig.toc.m_Hanc.size());
}

// A packet the table refuses answers what is wrong with it and leaves the
// store and both lists as they were.
TEST(MxAncTables, TocRefusesPacketsWithTheirReason)
{
    std::vector<MxAncRefusedPacket> cases = MxAncRefusedPackets();
    // The first packet takes 9 of the 64 words, which leaves 55, while 50 user words need 57.
    cases.push_back({"more than the store holds", 50, true, NURVO_E_BUF_TOO_LARGE});
    cases.push_back({"no words and none needed", 0, false, NURVO_OK});
    std::vector<uint16_t> words(256, 0x200);
    for (const MxAncRefusedPacket& c : cases)
    {
        for (int kind : {2, 4})
        {
            TocRig rig;
            ASSERT_EQ(NURVO_OK, rig.Add(0x41, 0x01, 10, {0x101, 0x102}));
            const std::vector<uint16_t> store = rig.store;
            uint16_t* const cursor = rig.common.m_pAncWrite;
            KyMxAncPacket p = MxAncPacketOf(c, words.data(), 11);
            EXPECT_EQ(c.m_Result, rig.toc.AddPacket(p, kind, 2, rig.common)) << c.m_What;
            if (c.m_Result == NURVO_OK)
                continue;
            EXPECT_EQ(cursor, rig.common.m_pAncWrite) << c.m_What;
            EXPECT_EQ(store, rig.store) << c.m_What;
            // The two lists are added up so that one check serves both kinds: only the first
            // packet may be listed.
            EXPECT_EQ(1u, rig.toc.m_Hanc.size() + rig.toc.m_Vanc.size()) << c.m_What;
        }
    }
}

TEST(MxAncTables, TocDeleteAndSort)
{
    TocRig rig;
    ASSERT_EQ(NURVO_OK, rig.Add(0x50, 1, 20, {}));   // A
    ASSERT_EQ(NURVO_OK, rig.Add(0x51, 1, 10, {}));
    ASSERT_EQ(NURVO_OK, rig.Add(0x52, 1, 20, {}));   // B
    ASSERT_EQ(NURVO_OK, rig.Add(0x53, 1, 5, {}));
    rig.toc.SortEntries();
    std::vector<int> dids;
    for (const auto& e : rig.toc.m_Hanc)
        dids.push_back(e.m_Did);
    EXPECT_EQ((std::vector<int>{0x53, 0x51, 0x50, 0x52}), dids);

    // With a last argument of 1 the entry is only marked, and with 0 it is removed. Either way it
    // stays in the list, so the indices remain valid.
    rig.toc.DelPackets(0x50, 1, 15, -1, 2, -1, 1);
    rig.toc.DelPackets(0x52, 2, 15, -1, 2, -1, 0);   // other SDID: untouched
    rig.toc.DelPackets(0x51, 1, 1, 9, 2, -1, 0);     // other line: untouched
    EXPECT_TRUE(rig.toc.m_Hanc[2].m_MarkDeleted);
    EXPECT_FALSE(rig.toc.m_Hanc[2].m_Removed);
    EXPECT_FALSE(rig.toc.m_Hanc[3].m_Removed);
    EXPECT_FALSE(rig.toc.m_Hanc[1].m_Removed);
    // This call and the next differ only in the SDID, and only the one that matches removes the
    // entry.
    rig.toc.DelPackets(0x51, 9, 1, -1, 2, 2, 0);
    EXPECT_FALSE(rig.toc.m_Hanc[1].m_Removed);
    rig.toc.DelPackets(0x51, 1, 1, -1, 2, 2, 0);
    EXPECT_TRUE(rig.toc.m_Hanc[1].m_Removed);
}

// The AES3 CRC computed bit by bit in transmission order: AES3 bit 0 of each
// byte first, which is the stored byte's most significant bit.
unsigned char BitSerialAes3Crc(const unsigned char* block)
{
    // The register starts with all ones and takes in bytes 0 to 22. The last byte of the 24-byte
    // block is left out, as it is where AES3 keeps the CRC itself.
    unsigned crc = 0xFF;
    for (int i = 0; i < 23; i++)
        for (int b = 7; b >= 0; b--)
        {
            const unsigned in = ((block[i] >> b) & 1) ^ ((crc >> 7) & 1);
            crc = (crc << 1) & 0xFF;
            if (in)
                crc ^= 0x1D;
        }
    return static_cast<unsigned char>(crc);
}

TEST(MxAncTables, ChannelStatusCrc)
{
    std::mt19937 rng(7);
    KyMxAudioChannelStatus status;
    // The parser works on the status it is given, so bytes changed later are seen without making a
    // new parser.
    MxAudioStatusWordParser parser(status);
    for (int n = 0; n < 10000; n++)
    {
        for (unsigned char& b : status.m_Data)
            b = static_cast<unsigned char>(rng());
        ASSERT_EQ(BitSerialAes3Crc(status.m_Data), parser.ComputeCrc8()) << n;
    }
}

TEST(MxAncTables, SamplingFrequency)
{
    KyMxAudioChannelStatus status;
    MxAudioStatusWordParser parser(status);
    EXPECT_EQ(48000, parser.GetSamplingFreqHz());
    EXPECT_EQ(48000, parser.GetEncodedSamplingFreqHz());
    for (int hz : {22050, 24000, 88200, 96000, 176400, 192000, -1})
    {
        // The frequency sits in bits 1 to 4 of byte 4. Starting from all ones shows both that old
        // bits are cleared and that the others, mask 0xE1, survive.
        status.m_Data[4] = 0xFF;
        parser.SetSamplingFreqHz(hz);
        EXPECT_EQ(hz, parser.GetSamplingFreqHz());
        EXPECT_EQ(0xE1, status.m_Data[4] & 0xE1);   // other bits kept
    }
    parser.SetSamplingFreqHz(12345);
    // A rate without a code clears the four bits, which then read as the default of 48000.
    EXPECT_EQ(0xE1, status.m_Data[4]);
    EXPECT_EQ(48000, parser.GetSamplingFreqHz());
    for (int hz : {32000, 44100, 48000, 96000, 192000, 22050})
    {
        // The two low bits of byte 0 start set, so a rate that leaves them uncleared would be read
        // back wrongly. Bit 7 must survive.
        status.m_Data[0] = 0x83;
        parser.SetEncodedSamplingFreqHz(hz);
        EXPECT_EQ(hz, parser.GetEncodedSamplingFreqHz()) << hz;
        EXPECT_EQ(0x80, status.m_Data[0] & 0xFC);
    }
    parser.SetEncodedSamplingFreqHz(96000);
    // 96000 has no code in the two bits of byte 0, so they are zero and the rate is held in byte 4
    // as code 4.
    EXPECT_EQ(0, status.m_Data[0] & 3);
    EXPECT_EQ(4, (status.m_Data[4] >> 1) & 15);
}

} // namespace
