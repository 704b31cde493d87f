// The walk of a receive ring: records in place, at the ring's end, wrapped
// through the scratch buffer (also a record whose first bytes wrap), one
// that is not complete yet, and a ring out of step.
#include "AvIp/AvFifoData.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace AvFifo;

// A record of length bytes (a multiple of 8): the marker, its length byte,
// and a running fill from the given byte on.
std::vector<unsigned char> RingRecord(int length, unsigned char fill)
{
    std::vector<unsigned char> record(static_cast<size_t>(length));
    for (size_t i = 0; i < record.size(); ++i)
        record[i] = static_cast<unsigned char>(fill + i);
    record[0] = record[1] = 0xEE;
    record[2] = static_cast<unsigned char>(length / 8);
    return record;
}

struct WalkCase
{
    const char* name;
    int size;
    int position;
    std::vector<int> lengths;       // records from the position on
    int extra;                      // bytes available beyond them
    std::vector<int> processed;     // lengths handed on, in order
    int committed;
    bool resync;
};

TEST(AvRxRing, WalksRecordsInPlaceAcrossTheEndAndStopsWhereItMust)
{
    const WalkCase cases[] = {
        {"in place", 512, 0, {64, 128, 16}, 0, {64, 128, 16}, 208, false},
        {"ending exactly at the end, then from the start", 256, 128, {128, 64}, 0, {128, 64}, 192, false},
        {"wrapping through the scratch buffer", 256, 200, {96, 32}, 0, {96, 32}, 128, false},
        {"first bytes wrapping", 250, 248, {40}, 0, {40}, 40, false},
        {"the longest record wrapping", 4096, 4000, {2040}, 0, {2040}, 2040, false},
        {"a record not complete yet", 512, 0, {64, 128}, -8, {64}, 64, false},
        {"fewer than 8 bytes left", 512, 0, {64}, 7, {64}, 64, false},
    };
    for (const WalkCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> ring(static_cast<size_t>(c.size), 0);
        std::vector<std::vector<unsigned char>> records;
        int at = c.position;
        int total = 0;
        for (size_t r = 0; r < c.lengths.size(); ++r)
        {
            records.push_back(RingRecord(c.lengths[r], static_cast<unsigned char>(16 * r)));
            for (unsigned char b : records.back())
            {
                ring[static_cast<size_t>(at)] = b;
                at = (at + 1) % c.size;
            }
            total += c.lengths[r];
        }
        std::vector<unsigned char> scratch(RxScratchSize);
        std::vector<std::vector<unsigned char>> seen;
        const RxRingWalk walk = WalkRxRing(ring.data(), c.size, ring.data() + c.position, total + c.extra,
                                           scratch.data(), [&](const unsigned char* record, int length) {
                                               seen.emplace_back(record, record + length);
                                           });
        EXPECT_EQ(c.resync, walk.m_Resync);
        EXPECT_EQ(c.committed, walk.m_Committed);
        ASSERT_EQ(c.processed.size(), seen.size());
        for (size_t r = 0; r < seen.size(); ++r)
            EXPECT_TRUE(seen[r] == records[r]) << "record " << r;
    }
}

TEST(AvRxRing, ARecordThatIsNoneResynchronises)
{
    struct Case
    {
        const char* name;
        unsigned char bytes[3];
    } cases[] = {
        {"length byte 1", {0xEE, 0xEE, 1}},
        {"length byte 0", {0xEE, 0xEE, 0}},
        {"no marker", {0xEE, 0xED, 4}},
    };
    for (const Case& c : cases)
    {
        std::vector<unsigned char> ring(256, 0);
        const std::vector<unsigned char> first = RingRecord(32, 0);
        std::copy(first.begin(), first.end(), ring.begin());
        std::copy(c.bytes, c.bytes + 3, ring.begin() + 32);
        std::vector<unsigned char> scratch(RxScratchSize);
        int processed = 0;
        const RxRingWalk walk = WalkRxRing(ring.data(), 256, ring.data(), 96, scratch.data(),
                                           [&](const unsigned char*, int) { ++processed; });
        EXPECT_TRUE(walk.m_Resync) << c.name;
        EXPECT_EQ(1, processed) << c.name;
    }
    // A record longer than the whole ring is none either, and a device that
    // claims more than the ring holds is taken for the ring's size.
    {
        std::vector<unsigned char> small(64, 0);
        small[0] = small[1] = 0xEE;
        small[2] = 16;
        std::vector<unsigned char> scratch(RxScratchSize);
        const RxRingWalk walk = WalkRxRing(small.data(), 64, small.data(), 4096, scratch.data(),
                                           [](const unsigned char*, int) { ADD_FAILURE(); });
        EXPECT_TRUE(walk.m_Resync);
    }
    // A position outside the ring walks nothing.
    std::vector<unsigned char> ring(64, 0);
    std::vector<unsigned char> scratch(RxScratchSize);
    const RxRingWalk walk = WalkRxRing(ring.data(), 64, ring.data() + 64, 64, scratch.data(),
                                       [](const unsigned char*, int) { ADD_FAILURE(); });
    EXPECT_EQ(0, walk.m_Committed);
}

} // namespace
