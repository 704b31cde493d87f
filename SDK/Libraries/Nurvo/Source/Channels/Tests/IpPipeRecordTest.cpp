// Records of the block-based IP input's receive pipe: what a record holds,
// read where it lies and through the scratch buffer when it wraps at the
// pipe's end.
#include "Channels/IpPipeRecord.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using PipeBytes = std::vector<uint8_t>;

// A record around the datagram: the datagram starts at byte 16 (two words
// after the 8-byte header), arrival 1 s + 500 ns; length overrides the
// record length (units of 8 bytes).
PipeBytes PipeRecordOf(const PipeBytes& datagram, int units = -1)
{
    const int total = units >= 0 ? units * 8 : static_cast<int>((16 + datagram.size() + 7) / 8 * 8);
    const int l = static_cast<int>(datagram.size()) + 2;
    PipeBytes r = {0xEE, 0xEE, static_cast<uint8_t>(total / 8), static_cast<uint8_t>(l), static_cast<uint8_t>(l >> 8),
                   2, 0, 0, 0xF4, 0x01, 0, 0, 1, 0, 0, 0};
    r.insert(r.end(), datagram.begin(), datagram.end());
    r.resize(static_cast<size_t>(std::max(total, 16)), 0);
    return r;
}

PipeBytes RtpOf(int type, const PipeBytes& payload, uint8_t first = 0x80)
{
    PipeBytes d = {first, static_cast<uint8_t>(type), 0, 1, 0, 0, 0, 0, 0, 0, 0x12, 0x34};
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
}

struct PipeCase
{
    const char* name;
    PipeBytes record;
    int load;                   // -1: the record's size
    IpPipeRecord::Kind kind;
    int dataAt;                 // offset of the data in the record, -1: none
    int dataLength;
};

std::vector<PipeCase> PipeCases()
{
    const PipeBytes ts(3 * 188, 0x47);
    const PipeBytes media = {0x08, 0x05, 0x10, 0x00, 0, 0, 0, 0};
    PipeBytes sdi = media;
    sdi.resize(8 + 100, 0x3C);
    PipeBytes sdiClock = {0x08, 0x05, 0x01, 0x00, 0, 0, 0, 0, 9, 9, 9, 9};
    sdiClock.resize(12 + 40, 0x3C);
    return {
        {"plain UDP TS", PipeRecordOf(ts), -1, IpPipeRecord::Ts, 16, 3 * 188},
        {"RTP TS", PipeRecordOf(RtpOf(33, ts)), -1, IpPipeRecord::Ts, 28, 3 * 188},
        {"RTP of a type not read here", PipeRecordOf(RtpOf(96, ts)), -1,
         IpPipeRecord::Unsupported, -1, 0},
        {"SDI", PipeRecordOf(RtpOf(98, sdi)), -1, IpPipeRecord::Sdi, 16 + 12 + 8, 100},
        {"SDI with a clock frequency", PipeRecordOf(RtpOf(98, sdiClock)), -1, IpPipeRecord::Sdi, 16 + 12 + 12, 40},
        {"SDI headers past the datagram", PipeRecordOf(RtpOf(98, {0x38, 0, 0, 0, 0, 0, 0, 0})), -1,
         IpPipeRecord::BadSize, -1, 0},
        {"RTP extension past the datagram", PipeRecordOf(RtpOf(33, {0, 0, 0, 9}, 0x90)), -1, IpPipeRecord::BadSize, -1,
         0},
        {"no sync", PipeBytes(32, 0x11), -1, IpPipeRecord::OutOfSync, -1, 0},
        {"shorter than a header", PipeRecordOf(ts, 1), -1, IpPipeRecord::OutOfSync, -1, 0},
        {"only part in the pipe", PipeRecordOf(ts), 100, IpPipeRecord::Incomplete, -1, 0},
        {"datagram longer than its record", PipeRecordOf(ts, 20), -1, IpPipeRecord::Skip, -1, 0},
    };
}

TEST(IpPipeRecord, KindsInPlaceAndWrapped)
{
    std::vector<uint8_t> scratch(IpPipeMaxRecord, 0);
    for (const PipeCase& c : PipeCases())
    {
        SCOPED_TRACE(c.name);
        const int size = static_cast<int>(c.record.size());
        const int load = c.load < 0 ? size : c.load;
        const IpPipeRecord r = ReadIpPipeRecord(c.record.data(), load, load, c.record.data(), scratch.data());
        EXPECT_EQ(c.kind, r.m_Kind);
        if (c.kind != IpPipeRecord::OutOfSync)
        {
            EXPECT_EQ(size, r.m_Length);
        }
        if (c.dataAt >= 0)
        {
            EXPECT_EQ(c.record.data() + c.dataAt, r.m_pData);
            EXPECT_EQ(c.dataLength, r.m_DataLength);
            EXPECT_EQ(1000000500ull * 54 / 1000, r.m_Ticks);
        }

        // The same record wrapped at every point of a pipe: its first bytes
        // at the pipe's end, the rest at its start.
        for (int split = 1; split < std::min(load, 40); split += 3)
        {
            std::vector<uint8_t> pipe(static_cast<size_t>(load) + 64, 0);
            const size_t end = pipe.size() - static_cast<size_t>(split);
            std::memcpy(pipe.data() + end, c.record.data(), static_cast<size_t>(split));
            std::memcpy(pipe.data(), c.record.data() + split, static_cast<size_t>(load - split));
            const IpPipeRecord w = ReadIpPipeRecord(pipe.data() + end, load, split, pipe.data(), scratch.data());
            EXPECT_EQ(c.kind, w.m_Kind) << "split at " << split;
            if (c.dataAt >= 0)
            {
                EXPECT_EQ(scratch.data() + c.dataAt, w.m_pData) << "split at " << split;
                EXPECT_EQ(0, std::memcmp(w.m_pData, r.m_pData, static_cast<size_t>(c.dataLength)));
            }
        }
    }
}

} // namespace
