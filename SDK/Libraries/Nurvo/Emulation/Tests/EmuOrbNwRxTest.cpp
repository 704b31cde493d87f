// The classic network receive channel's reordering and FEC recovery, fed
// datagrams directly.
#include "EmuNwRxRig.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

std::vector<uint16_t> SeqRange(uint16_t first, uint16_t count)
{
    std::vector<uint16_t> seqs(count);
    std::iota(seqs.begin(), seqs.end(), first);
    return seqs;
}

struct NwRxCounts
{
    uint64_t m_Received = 0;
    uint64_t m_Recovered = 0;
    uint64_t m_Lost = 0;
};

NwRxCounts CountsOf(EmuOrbNwRx& rx)
{
    NwRxCounts c;
    rx.Counters(c.m_Received, c.m_Recovered, c.m_Lost);
    return c;
}

} // namespace

TEST(EmuOrbNwRx, ReordersAndRebuildsALossFromFec)
{
    // 100 media datagrams, 100 to 199, of which 137 is lost; the FEC packet
    // that covers it arrives after its last protected packet.
    struct Case
    {
        const char* m_Name;
        EmuOrbNwRx::Stream m_Stream;
        uint16_t m_Base;
        uint8_t m_Offset;
        uint8_t m_Count;
    };
    const Case cases[] = {
        {"column, L 10 x D 10", EmuOrbNwRx::ColumnStream, 107, 10, 10},
        {"column, L 20 x D 5", EmuOrbNwRx::ColumnStream, 117, 20, 5},
        {"column, L 5 x D 20", EmuOrbNwRx::ColumnStream, 102, 5, 20},
        {"row of 20", EmuOrbNwRx::RowStream, 120, 1, 20},
        {"row of 4", EmuOrbNwRx::RowStream, 136, 1, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        EmuNwRxRig rig;
        const uint16_t last = static_cast<uint16_t>(c.m_Base + (c.m_Count - 1) * c.m_Offset);
        for (uint16_t seq = 100; seq < 200; ++seq)
        {
            // Two packets swapped on the way, too.
            const uint16_t sent = seq == 150 ? 151 : seq == 151 ? 150 : seq;
            if (sent != 137)
                rig.Media(sent);
            if (sent == last)
                rig.Feed(c.m_Stream, RtpFec::Fec(c.m_Base, c.m_Offset, c.m_Count));
        }
        EXPECT_EQ(SeqRange(100, 100), rig.Take());
        const NwRxCounts counts = CountsOf(rig.Rx());
        EXPECT_EQ(99u, counts.m_Received);
        EXPECT_EQ(1u, counts.m_Recovered);
        EXPECT_EQ(0u, counts.m_Lost);
    }
}

TEST(EmuOrbNwRx, AFecPacketOutsideTheStandardsMatricesHoldsNothingBack)
{
    // One loss plus one FEC packet for it with a matrix no sender may use:
    // the packets behind the loss still reach the ring once the normal
    // window of 256 datagrams has passed, and keep coming after that.
    struct Case
    {
        const char* m_Name;
        uint8_t m_Offset;
        uint8_t m_Count;
        uint32_t m_Datagrams;
    };
    const Case cases[] = {
        {"255 x 255", 255, 255, 40000}, {"L 21", 21, 2, 4000}, {"D 21", 1, 21, 4000},
        {"L x D 110", 11, 10, 4000},    {"NA 0", 5, 0, 4000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        EmuNwRxRig rig;
        for (uint16_t seq = 100; seq < 110; ++seq)
            rig.Media(seq);
        // 110 is lost; the FEC packet names it and packets that never come.
        rig.Feed(EmuOrbNwRx::ColumnStream, RtpFec::Fec(110, c.m_Offset, c.m_Count));
        std::vector<uint16_t> delivered = rig.Take();
        for (uint16_t seq = 111; seq < 111 + 256; ++seq)
            rig.Media(seq);
        std::vector<uint16_t> more = rig.Take();
        EXPECT_TRUE(more.empty()) << more.size() << " delivered within the window";
        for (uint32_t seq = 111 + 256; seq < c.m_Datagrams; ++seq)
        {
            rig.Media(static_cast<uint16_t>(seq));
            if (seq % 1000 == 0)
            {
                more = rig.Take();
                delivered.insert(delivered.end(), more.begin(), more.end());
            }
        }
        more = rig.Take();
        delivered.insert(delivered.end(), more.begin(), more.end());
        // All but the lost one.
        std::vector<uint16_t> expected = SeqRange(100, 10);
        const std::vector<uint16_t> after = SeqRange(111, static_cast<uint16_t>(c.m_Datagrams - 111));
        expected.insert(expected.end(), after.begin(), after.end());
        EXPECT_EQ(expected, delivered);
        const NwRxCounts counts = CountsOf(rig.Rx());
        EXPECT_EQ(0u, counts.m_Recovered);
        EXPECT_EQ(1u, counts.m_Lost);
    }
}

TEST(EmuOrbNwRx, FecPacketsThatNeverCompleteAreBoundedAndHoldNothingBack)
{
    EmuNwRxRig rig;
    for (uint16_t seq = 100; seq < 110; ++seq)
        rig.Media(seq);
    // 110 is lost. Thousands of well-formed FEC packets that cannot complete:
    // each protects a packet from before the stream, and many protect 110.
    for (unsigned i = 0; i < 4096; ++i)
    {
        const uint8_t offset = static_cast<uint8_t>(11 + (i / 20) % 10);
        const uint8_t count = static_cast<uint8_t>(100 / offset);
        const uint16_t base = static_cast<uint16_t>(80 + i % 20);
        rig.Feed(i % 2 == 0 ? EmuOrbNwRx::ColumnStream : EmuOrbNwRx::RowStream, RtpFec::Fec(base, offset, count));
    }
    // Held within the window (at most 264 datagrams for these matrices) ...
    for (uint16_t seq = 111; seq < 311; ++seq)
        rig.Media(seq);
    EXPECT_EQ(SeqRange(100, 10), rig.Take());
    // ... and given up after it.
    for (uint16_t seq = 311; seq < 500; ++seq)
        rig.Media(seq);
    EXPECT_EQ(SeqRange(111, 500 - 111), rig.Take());
    EXPECT_EQ(1u, CountsOf(rig.Rx()).m_Lost);

    // The receiver still rebuilds a loss of the same stream afterwards.
    for (uint16_t seq = 500; seq < 1000; ++seq)
        if (seq != 900)
            rig.Media(seq);
    rig.Feed(EmuOrbNwRx::RowStream, RtpFec::Fec(896, 1, 8));
    EXPECT_EQ(SeqRange(500, 500), rig.Take());
    EXPECT_EQ(1u, CountsOf(rig.Rx()).m_Recovered);
}
