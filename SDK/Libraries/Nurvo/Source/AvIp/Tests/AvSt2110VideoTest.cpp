// ST 2110-20 video on a ring in memory: the packets of a frame (count,
// markers, sequence numbers, SRD headers, pacing, network-order data), the
// configuration checks, and the receiver reassembling what the transmitter
// sent.
#include "AvIp/AvSt2110Video.h"
#include "AvRamRing.h"
#include "AvVideoSamples.h"
#include "GuardedBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

namespace {

using namespace AvFifo;
using AvTestData::MakeSamples;
using AvTestData::VideoSamples;

unsigned Be16(const unsigned char* p)
{
    return static_cast<unsigned>(p[0] << 8 | p[1]);
}

// Used for the RTP time stamp, which is in network order, unlike the times in the record header
// that RecordTime copies in the machine's order.
uint32_t Be32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

// The result is in nanoseconds, so two records can be subtracted directly to measure the spacing
// of their packets.
uint64_t RecordTime(const std::vector<unsigned char>& r)
{
    uint32_t ns = 0, s = 0;
    std::memcpy(&ns, &r[8], 4);
    std::memcpy(&s, &r[12], 4);
    return static_cast<uint64_t>(s) * 1000000000ULL + ns;
}

std::string ThrownText(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const Exception& e)
    {
        return e.what();
    }
    return "";
}

// A transmitter started on a ring of its own.
struct TxRig
{
    // Takes ownership of tx. The value 96 given to Start is the payload type expected later in the
    // low seven bits of the second RTP byte.
    TxRig(St2110::VideoTx* tx, int ringSize) : m_Tx(tx), m_Ring(ringSize, false)
    {
        m_Tx->SetMaxSize(8);
        m_Tx->Start(&m_Ring, AvRamRing::Builder(), 96, nullptr);
    }
    // Sends one frame (or field) of the bytes.
    std::vector<std::vector<unsigned char>> Send(const std::vector<unsigned char>& bytes, const KyTimeOfDay& tod,
                                                 uint32_t rtp, int field = 0)
    {
        // The frame comes from the transmitter's own pool and goes back through TransferFrame, so
        // the caller keeps just its vector, which can be sent again.
        Frame frame = m_Tx->GetEmptyFrame(static_cast<int>(bytes.size()));
        std::memcpy(frame.Data, bytes.data(), bytes.size());
        frame.Size = static_cast<int>(bytes.size());
        frame.Tod = tod;
        frame.RtpTimestamp = rtp;
        frame.Field = field;
        // TransferFrame returns false when the ring lacks room at the moment, so a rig needs a
        // ring that holds a whole frame with its headers.
        EXPECT_TRUE(m_Tx->TransferFrame(frame));
        return m_Ring.Take();
    }
    std::unique_ptr<St2110::VideoTx> m_Tx;
    AvRamRing m_Ring;
};

// For interlaced video (scanType 1) the rate counts fields, so 50/1 means 25 frames a second.
St2110::TxConfigVideo Config1080(int num, int den, int scanType = 0)
{
    St2110::TxConfigVideo config;
    config.FrameFormat = 1;
    config.Width = 1920;
    config.Height = 1080;
    config.Rate.Num = num;
    config.Rate.Den = den;
    config.ScanType = scanType;
    return config;
}

// The SRDs of a packet at the RTP header, with their data appended to data.
struct SrdSeen
{
    // Length is in bytes while m_Offset is in pixels. Converting between them goes through the
    // 5-byte group of two pixels.
    unsigned m_Length;
    bool m_Field;
    unsigned m_Row;
    unsigned m_Offset;
    bool m_Continue;
};

// An SRD is a 6-byte header: length, then row with the field flag as top bit, then offset with the
// continuation flag as top bit. The headers of a packet stand together before any of the data, so
// one loop collects them and a second walks the data.
std::vector<SrdSeen> ReadSrds(const unsigned char* rtp, std::vector<unsigned char>* data)
{
    std::vector<SrdSeen> srds;
    // 12 bytes of RTP header and 2 of extended sequence number come before the first SRD.
    const unsigned char* h = rtp + 14;
    for (;;)
    {
        SrdSeen s{Be16(h), (h[2] & 0x80) != 0, Be16(h + 2) & 0x7FFF, Be16(h + 4) & 0x7FFF, (h[4] & 0x80) != 0};
        srds.push_back(s);
        h += 6;
        // Stopping at four keeps a continuation bit that is never cleared from running the loop
        // past the packet.
        if (!s.m_Continue || srds.size() == 4)
            break;
    }
    // After the first loop h stands just behind the last header, where the data of the first SRD
    // begins.
    for (const SrdSeen& s : srds)
    {
        if (data != nullptr)
            data->insert(data->end(), h, h + s.m_Length);
        h += s.m_Length;
    }
    return srds;
}

// Both instruction sets convert every group count the same way as the
// test's own sample model, reading and writing only the buffers' bytes (each
// buffer has exactly its size).
TEST(AvSt2110Samples, ConversionsOnEachInstructionSet)
{
    for (SampleIsa isa : {SampleIsa::SCALAR, SampleIsa::AVX2})
    {
        // A machine without AVX2 skips that pass and does not fail.
        if (!SampleIsaAvailable(isa))
            continue;
        // The counts include zero, values just around small powers and multiples, and longer runs
        // with a remainder, so a vector loop and the code finishing its tail are both exercised.
        for (int groups : {0, 1, 2, 5, 6, 7, 9, 10, 11, 64, 275, 1001})
        {
            const VideoSamples v = MakeSamples(static_cast<size_t>(groups), static_cast<unsigned>(groups));
            // The outputs have exactly the size of the packed samples, as both layouts use 5 bytes
            // for a group.
            std::vector<unsigned char> network(v.m_Packed.size()), packed(v.m_Packed.size());
            PackedToNetwork(v.m_Packed.data(), network.data(), groups, isa);
            NetworkToPacked(v.m_Network.data(), packed.data(), groups, isa);
            EXPECT_TRUE(network == v.m_Network) << groups;
            EXPECT_TRUE(packed == v.m_Packed) << groups;
        }
    }
}

// Each instruction set's reordering, both ways, gives the scalar code's bytes
// on random input for every group count across the vector steps and their
// remainders and on line widths, at every phase of a 32-byte vector, with
// input and output between guard pages at both ends (a read or write
// outside them faults) and the input left as it was.
TEST(AvSt2110Samples, ReorderingMatchesScalarBetweenGuardPages)
{
    // All counts up to 40 groups, or 200 bytes, run through several 32-byte vector steps with
    // differing remainders. The later counts include 960 and 1920 groups, the line widths of 1920
    // and 3840 pixels.
    std::vector<int> counts;
    for (int groups = 0; groups <= 40; ++groups)
        counts.push_back(groups);
    for (int groups : {275, 960, 1001, 1920})
        counts.push_back(groups);
    // The fixed seed gives the same bytes on each run, so a failing case can be repeated.
    std::mt19937 random(7);
    int cases = 0;
    for (SampleIsa isa : {SampleIsa::SCALAR, SampleIsa::AVX2})
    {
        if (!SampleIsaAvailable(isa))
            continue;
        for (bool toNetwork : {true, false})
            for (int groups : counts)
                for (size_t phase : {size_t{0}, size_t{1}, size_t{5}, size_t{13}, size_t{31}})
                    for (auto placement : {GuardedBuffer::AT_END, GuardedBuffer::AT_START})
                    {
                        // Two pixels of 10-bit 4:2:2 take 40 bits, hence 5 bytes a group.
                        const size_t bytes = static_cast<size_t>(groups) * 5;
                        // At the end the phase moves the buffers' start; at
                        // the start it is the bytes left before them.
                        const size_t lead = placement == GuardedBuffer::AT_START ? phase : 0;
                        GuardedBuffer in(bytes + lead, placement), out(bytes + lead, placement);
                        std::vector<unsigned char> input(bytes), expected(bytes);
                        for (unsigned char& b : input)
                            b = static_cast<unsigned char>(random());
                        // The expected bytes come from the scalar code working on ordinary
                        // vectors, apart from the guarded buffers. The scalar pass of the outer
                        // loop therefore checks just its bounds and its independence from
                        // alignment.
                        if (toNetwork)
                            PackedToNetwork(input.data(), expected.data(), groups, SampleIsa::SCALAR);
                        else
                            NetworkToPacked(input.data(), expected.data(), groups, SampleIsa::SCALAR);
                        unsigned char* const from = in.Data() + lead;
                        unsigned char* const to = out.Data() + lead;
                        // With zero groups the vector's data pointer may be null, so the copy is
                        // left out; the comparisons below are guarded likewise.
                        if (bytes > 0)
                            std::memcpy(from, input.data(), bytes);
                        // The whole output is filled, including the lead bytes. A stray write into
                        // the lead would not reach the guard page and so would not fault; it shows
                        // up as a changed 0xA5 in the last loop.
                        std::memset(out.Data(), 0xA5, out.Size());
                        if (toNetwork)
                            PackedToNetwork(from, to, groups, isa);
                        else
                            NetworkToPacked(from, to, groups, isa);
                        const std::string what = std::string(isa == SampleIsa::AVX2 ? "AVX2" : "scalar") +
                                                 (toNetwork ? " to network, " : " from network, ") +
                                                 std::to_string(groups) + " groups, phase " + std::to_string(phase) +
                                                 (placement == GuardedBuffer::AT_END ? " at end" : " at start");
                        ++cases;
                        ASSERT_TRUE(bytes == 0 || std::memcmp(to, expected.data(), bytes) == 0) << what;
                        // Comparing the source again catches a conversion that writes through its
                        // input.
                        ASSERT_TRUE(bytes == 0 || std::memcmp(from, input.data(), bytes) == 0) << what;
                        for (size_t i = 0; i < lead; ++i)
                            ASSERT_EQ(0xA5, out.Data()[i]) << what << ", byte " << i << " before the output";
                    }
    }
    // Fails if no instruction set was available, which would otherwise let the test pass without
    // checking anything.
    EXPECT_GT(cases, 0);
}

// A frame is 1920 / 2 * 1080 groups of 5 bytes, or 5184000 bytes. At 1420 bytes a packet, 3650
// packets carry 5183000 and one more carries the last 1000, hence 3651.
TEST(AvSt2110VideoTx, ProgressiveFramesCutPacedAndConverted)
{
    const VideoSamples samples = MakeSamples(1920 / 2 * 1080, 1);
    TxRig rig(new St2110::VideoTx(Config1080(60000, 1001)), 8 << 20);
    EXPECT_EQ(1420, rig.m_Tx->PayloadSize());
    EXPECT_EQ(3651, rig.m_Tx->PacketsPerFrame());
    const uint64_t trs = rig.m_Tx->TrsPs();
    // Declared outside the frame loop because the sequence number runs on from one frame to the
    // next.
    uint32_t expectedSeq = 0;
    uint32_t previousRtp = 0;
    Ratio rate;
    rate.Num = 60000;
    rate.Den = 1001;
    // The start time is put on the grid of the frame rate first, so that the time stamps and the
    // due times below refer to the same frame instant.
    KyTimeOfDay tod = Tod2Grid_Video(KyTimeOfDay(1800000000u, 0u), rate);
    for (int f = 0; f < 3; ++f)
    {
        const uint32_t rtp = St2110::Tod2Rtp_Video(tod);
        const auto records = rig.Send(samples.m_Packed, tod, rtp);
        ASSERT_EQ(3651u, records.size());
        std::vector<unsigned char> data;
        // The position where the next SRD must begin, in rows and pixels. Checking each SRD
        // against it shows that the frame is covered in order, with no gap and no overlap.
        unsigned row = 0, offset = 0;
        for (size_t k = 0; k < records.size(); ++k)
        {
            const unsigned char* p = records[k].data() + AvRamRing::HeaderSize;
            ASSERT_EQ(0x80, p[0]);
            // The marker bit must be set on the last packet of the frame and clear on the others.
            ASSERT_EQ(k + 1 == records.size(), (p[1] & 0x80) != 0) << k;
            ASSERT_EQ(96, p[1] & 0x7F);
            // The 32-bit sequence number is split: the low half sits in the RTP header at byte 2,
            // the high half behind the header at byte 12.
            ASSERT_EQ(expectedSeq, Be16(p + 12) << 16 | Be16(p + 2));
            ++expectedSeq;
            ASSERT_EQ(rtp, Be32(p + 4));
            ASSERT_EQ(0x44, p[8]);
            for (const SrdSeen& s : ReadSrds(p, &data))
            {
                ASSERT_EQ(0u, s.m_Length % 5);
                ASSERT_EQ(row, s.m_Row);
                ASSERT_EQ(offset, s.m_Offset);
                ASSERT_FALSE(s.m_Field);
                // Bytes become pixels through the group. A full packet inside one row holds 1420 /
                // 5 * 2 = 568 pixels.
                offset += s.m_Length / 5 * 2;
                // An SRD never crosses a row, so the offset meets 1920 exactly; had it gone past,
                // the next comparison would fail.
                if (offset == 1920)
                {
                    ++row;
                    offset = 0;
                }
            }
            // The headers are read a second time without collecting data, to check the packet as a
            // whole: at most three SRDs, and no continuation bit on the last.
            const auto srds = ReadSrds(p, nullptr);
            ASSERT_LE(srds.size(), 3u);
            ASSERT_FALSE(srds.back().m_Continue);
            // Due at the frame's time + the offset - the latency + k Trs.
            const uint64_t due = static_cast<unsigned long long>(tod) + rig.m_Tx->TrOffsetNs() - 14800 + k * trs / 1000;
            ASSERT_EQ(due, RecordTime(records[k])) << k;
            if (k > 0)
            {
                // Record times are whole nanoseconds, so neighbouring steps may differ slightly;
                // 10 % either way is allowed.
                const uint64_t step = RecordTime(records[k]) - RecordTime(records[k - 1]);
                ASSERT_GE(step * 1000, trs * 9 / 10);
                ASSERT_LE(step * 1000, trs * 11 / 10);
            }
        }
        // All 1080 rows were completed, so the last SRD ended exactly at the end of a row.
        EXPECT_EQ(1080u, row);
        EXPECT_TRUE(data == samples.m_Network);
        if (f > 0)
        {
            // A frame lasts 90000 * 1001 / 60000 = 1501.5 ticks of the 90 kHz clock, so whole
            // stamps differ by 1501 or 1502.
            EXPECT_TRUE(rtp - previousRtp == 1501 || rtp - previousRtp == 1502) << rtp - previousRtp;
        }
        previousRtp = rtp;
        // The division truncates 16683333.33 ns to 16683333. Aligning the sum to the grid again on
        // the next line removes the error before it can build up.
        tod = tod + static_cast<long long>(1001000000000LL / 60000);
        tod = Tod2Grid_Video(tod, rate);
    }
    EXPECT_EQ(3, rig.m_Tx->GetStatistics().NumFramesSent);
    // Commits every 101 packets and at the end.
    EXPECT_EQ(3 * (3651 / 101 + 1), rig.m_Ring.Commits());
}

// Block packing works in units of 180 bytes, so the payload drops from 1420 to 1260 = 7 * 180. The
// frame then needs 5184000 / 1260 = 4114.3, thus 4115 packets.
TEST(AvSt2110VideoTx, BlockPackingAndInterlacedFields)
{
    const VideoSamples samples = MakeSamples(1920 / 2 * 1080, 2);
    St2110::TxConfigVideo config = Config1080(60, 1);
    config.PackingMode = 1;
    TxRig blocks(new St2110::VideoTx(config), 8 << 20);
    EXPECT_EQ(1260, blocks.m_Tx->PayloadSize());
    const auto records = blocks.Send(samples.m_Packed, KyTimeOfDay(100u, 0u), 0);
    ASSERT_EQ(4115u, records.size());
    // The last packet is left out because it carries just what remains of the frame, 360 bytes
    // after 4114 full packets.
    for (size_t k = 0; k + 1 < records.size(); ++k)
    {
        unsigned payload = 0;
        // A packet may span a row end and have several SRDs; the rule of 180 applies to their sum,
        // not to each length.
        for (const SrdSeen& s : ReadSrds(records[k].data() + AvRamRing::HeaderSize, nullptr))
            payload += s.m_Length;
        ASSERT_EQ(0u, payload % 180) << k;
    }

    // 1080i50: 25 frames a second, 22 line periods of 1125 as offset; 540
    // rows a field, F on the second.
    TxRig fields(new St2110::VideoTx(Config1080(50, 1, 1)), 8 << 20);
    // Two fields of 1/50 s make a 40 ms frame of 1125 line periods. 22 of them last 782222 ns
    // after truncation.
    EXPECT_EQ(2LL * 22000000000LL / (50 * 1125), fields.m_Tx->TrOffsetNs());
    // The first 540 rows serve as the picture of both fields, as this part looks at field flags,
    // rows and size, not at the picture.
    const std::vector<unsigned char> half(samples.m_Packed.begin(), samples.m_Packed.begin() + 540 * 4800);
    for (int field = 0; field < 2; ++field)
    {
        std::vector<unsigned char> data;
        unsigned lastRow = 0;
        for (const auto& r : fields.Send(half, KyTimeOfDay(100u, 0u), 0, field))
            for (const SrdSeen& s : ReadSrds(r.data() + AvRamRing::HeaderSize, &data))
            {
                ASSERT_EQ(field == 1, s.m_Field);
                lastRow = s.m_Row;
            }
        // Rows are numbered within the field, so the last is 539 for both fields.
        EXPECT_EQ(539u, lastRow);
        EXPECT_EQ(540u * 4800, data.size());
    }
}

TEST(AvSt2110VideoTx, ConfigurationsAndFramesThatAreRefused)
{
    // Every case spoils one member of a valid configuration, so the text can come from that member
    // alone. Width 1919 is refused like 0 because an odd width leaves half a two-pixel group.
    struct ConfigCase
    {
        const char* text;
        std::function<void(St2110::TxConfigVideo&)> change;
    } videoCases[] = {
        {"Invalid frame format", [](St2110::TxConfigVideo& c) { c.FrameFormat = 2; }},
        {"Invalid Width", [](St2110::TxConfigVideo& c) { c.Width = 0; }},
        {"Invalid Width", [](St2110::TxConfigVideo& c) { c.Width = 1919; }},
        {"Invalid Height", [](St2110::TxConfigVideo& c) { c.Height = 0; }},
        {"Invalid rate", [](St2110::TxConfigVideo& c) { c.Rate.Num = 0; }},
        {"Invalid rate", [](St2110::TxConfigVideo& c) { c.Rate.Den = -1; }},
    };
    for (const ConfigCase& c : videoCases)
    {
        St2110::TxConfigVideo config = Config1080(50, 1);
        c.change(config);
        // The constructor throws, so no ring or Start is needed here.
        EXPECT_EQ(c.text, ThrownText([&] { St2110::VideoTx tx(config); }));
    }
    // RowSize 7 is not a multiple of the 5-byte group. RowSize 0 is one arithmetically and so
    // needs a check and a text of its own. GappedMode is switched on while RActive keeps its
    // default, which is then refused.
    struct RawCase
    {
        const char* text;
        std::function<void(St2110::TxConfigRawVideo&)> change;
    } rawCases[] = {
        {"Invalid PGroup.NumBytes", [](St2110::TxConfigRawVideo& c) { c.PGroup.NumBytes = 0; }},
        {"Invalid PGroup.NumPixels", [](St2110::TxConfigRawVideo& c) { c.PGroup.NumPixels = 0; }},
        {"Invalid RowSize. Must be multiple of PGroup.NumBytes", [](St2110::TxConfigRawVideo& c) { c.RowSize = 7; }},
        {"Invalid RowSize", [](St2110::TxConfigRawVideo& c) { c.RowSize = 0; }},
        {"Invalid NumRows", [](St2110::TxConfigRawVideo& c) { c.NumRows = 0; }},
        {"Invalid rate", [](St2110::TxConfigRawVideo& c) { c.Rate.Den = 0; }},
        {"Invalid RActive", [](St2110::TxConfigRawVideo& c) { c.GappedMode = 1; }},
    };
    for (const RawCase& c : rawCases)
    {
        St2110::TxConfigRawVideo config;
        config.PGroup.NumBytes = 5;
        config.PGroup.NumPixels = 2;
        config.RowSize = 4800;
        config.NumRows = 1080;
        config.Rate.Num = 25;
        config.Rate.Den = 1;
        // Applied after the valid values are set, otherwise they would overwrite the spoiled one.
        c.change(config);
        EXPECT_EQ(c.text, ThrownText([&] { St2110::VideoTx tx(config); })) << c.text;
    }
    // 1425 is a multiple of 5, so it fails on size alone. 1201 leaves 1 byte over, 0 is refused
    // with the same text, and 1200 is a multiple of 5 but leaves 120 when divided by 180.
    struct PayloadCase
    {
        int payload;
        int packing;
        const char* text;
    } payloadCases[] = {
        {1425, 0, "Invalid PayloadSize. Payloadsize too large"},
        {1201, 0, "Invalid PayloadSize. Must be multiple of PGroupSizeInBytes"},
        {0, 0, "Invalid PayloadSize. Must be multiple of PGroupSizeInBytes"},
        {1200, 1, "Invalid PayloadSize. Not multiple of 180 bytes."},
    };
    for (const PayloadCase& c : payloadCases)
    {
        St2110::TxConfigVideo config = Config1080(50, 1);
        config.PayloadSize = c.payload;
        config.PackingMode = c.packing;
        // Constructing with a bad payload size succeeds; the refusal comes from Start. That is why
        // the transmitter is built outside the checked call.
        St2110::VideoTx tx(config);
        AvRamRing ring(1 << 20, true);
        EXPECT_EQ(c.text, ThrownText([&] { tx.Start(&ring, AvRamRing::Builder(), 96, nullptr); }));
    }

    // A frame of the wrong size, and one the ring can never hold, go back to
    // the pool; a full ring makes the write thread wait.
    TxRig small(new St2110::VideoTx(Config1080(50, 1)), 4000000);
    // 100 bytes against the 5184000 of a frame.
    Frame wrong = small.m_Tx->GetEmptyFrame(100);
    EXPECT_EQ("Incorrect frame size", ThrownText([&] { small.m_Tx->TransferFrame(wrong); }));
    // The size is right this time, but the ring has 4000000 bytes in all. Waiting could never make
    // room, so the answer is an exception and not false.
    Frame big = small.m_Tx->GetEmptyFrame(1080 * 4800);
    EXPECT_EQ("Frame too large for the DMA buffer", ThrownText([&] { small.m_Tx->TransferFrame(big); }));
    EXPECT_EQ(2, small.m_Tx->GetStatistics().NumFrameSizeErrors);
    // All 8 buffers are free again, which shows that both refused frames went back although
    // TransferFrame threw.
    EXPECT_EQ(8, small.m_Tx->GetEmptyFramesCount());
    TxRig full(new St2110::VideoTx(Config1080(50, 1)), 8 << 20);
    // 4 MiB of the 8 MiB ring are taken, leaving 4194304 bytes for a frame of 5184000. The frame
    // would fit once the ring drains, so TransferFrame returns false and does not throw.
    full.m_Ring.SetUsed(4 << 20);
    Frame waiting = full.m_Tx->GetEmptyFrame(1080 * 4800);
    EXPECT_FALSE(full.m_Tx->TransferFrame(waiting));
}

//-----------------------------------------------------------------------------
// Receive

class AvSt2110VideoRxTest : public ::testing::Test
{
protected:
    // Records of frames of the samples, as a receive ring holds them.
    std::vector<std::vector<unsigned char>> Stream(int frames, int scanType = 0)
    {
        // One transmitter sends all the frames, so sequence numbers run on across them as in a
        // real stream.
        TxRig rig(new St2110::VideoTx(Config1080(50, 1, scanType)), 8 << 20);
        // An interlaced stream sends fields of 540 rows, half the samples.
        const std::vector<unsigned char> bytes =
            scanType == 0 ? m_Samples.m_Packed
                          : std::vector<unsigned char>(m_Samples.m_Packed.begin(),
                                                       m_Samples.m_Packed.begin() + 540 * 4800);
        std::vector<std::vector<unsigned char>> all;
        // The frame's index serves as its RTP time stamp, which lets the tests tell which frames
        // came out. Interlaced streams alternate fields 0 and 1.
        for (int f = 0; f < frames; ++f)
            for (const auto& r : rig.Send(bytes, KyTimeOfDay(200u, 0u), static_cast<uint32_t>(f),
                                          scanType == 0 ? 0 : f % 2))
                all.push_back(AvRamRing::AsReceived(r, 200, static_cast<uint32_t>(f)));
        return all;
    }
    // Parses the records; the frames delivered.
    static std::vector<Frame> Feed(St2110::VideoRx& rx, const std::vector<std::vector<unsigned char>>& records,
                                   size_t from = 0, size_t skip = SIZE_MAX)
    {
        // The frames returned have already gone back to the receiver's pool. Callers may read
        // members such as Size, Field or RtpTimestamp, but must not read through Data.
        std::vector<Frame> frames;
        for (size_t i = from; i < records.size(); ++i)
        {
            // The default of SIZE_MAX matches no index, so nothing is skipped; another value acts
            // as a datagram lost on the way.
            if (i == skip)
                continue;
            try
            {
                const Frame f = rx.ParseData(records[i].data(), static_cast<int>(records[i].size()));
                if (f.Data != nullptr)
                {
                    frames.push_back(f);
                    rx.ReturnToMemPool(f);
                }
            }
            catch (const Exception&)
            {
            }
        }
        return frames;
    }
    VideoSamples m_Samples = MakeSamples(1920 / 2 * 1080, 3);
};

TEST_F(AvSt2110VideoRxTest, FramesLearnedAndConvertedInEachFormat)
{
    const auto records = Stream(4);
    // Output format 0 keeps the network order, 2 gives the packed samples and 3 the eight-bit
    // ones, each compared with the matching vector of the sample model.
    struct Case
    {
        int format;
        const std::vector<unsigned char>* expected;
    } cases[] = {{0, &m_Samples.m_Network}, {2, &m_Samples.m_Packed}, {3, &m_Samples.m_Eight}};
    for (const Case& c : cases)
    {
        St2110::RxConfigVideo config;
        config.OutputFormat = c.format;
        St2110::VideoRx rx(config);
        // Started mid-frame: the first frame delivered follows the first
        // marker.
        std::vector<Frame> frames;
        // Record 1000 lies inside frame 0, which has 3651. The rest of that frame is not
        // delivered, so frames 1, 2 and 3 come out.
        size_t i = 1000;
        for (; i < records.size(); ++i)
        {
            const Frame f = rx.ParseData(records[i].data(), static_cast<int>(records[i].size()));
            if (f.Data != nullptr)
            {
                EXPECT_EQ(c.expected->size(), static_cast<size_t>(f.Size)) << c.format;
                // Compared while the test still holds the buffer; after ReturnToMemPool the
                // receiver may fill it again.
                EXPECT_EQ(0, std::memcmp(f.Data, c.expected->data(), c.expected->size())) << c.format;
                EXPECT_EQ(1080, f.RowCount);
                EXPECT_EQ(static_cast<uint32_t>(frames.size() + 1), f.RtpTimestamp);
                frames.push_back(f);
                rx.ReturnToMemPool(f);
            }
        }
        EXPECT_EQ(3u, frames.size()) << c.format;
        // The same value is expected for all three formats, as this is the size on the network,
        // not that of the converted output.
        EXPECT_EQ(5184000, rx.FrameSize());
        EXPECT_EQ(3, rx.GetStatistics().NumFrames);
        // Joining in the middle of a frame must not count as packets missing.
        EXPECT_EQ(0, rx.GetStatistics().NumMissingPackets);
    }
}

TEST_F(AvSt2110VideoRxTest, LostDatagramLosesItsFrameOnly)
{
    const auto records = Stream(4);
    St2110::RxConfigVideo config;
    config.OutputFormat = 2;
    St2110::VideoRx rx(config);
    // The skipped record is packet 100 of frame 2. Frame 0 passes before the receiver has seen a
    // marker and is not delivered, so frames 1 and 3 remain.
    const auto frames = Feed(rx, records, 0, 3651 * 2 + 100);
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(1u, frames[0].RtpTimestamp);
    EXPECT_EQ(3u, frames[1].RtpTimestamp);
    EXPECT_EQ(1, rx.GetStatistics().NumMissingPackets);
}

TEST_F(AvSt2110VideoRxTest, InterlacedFieldSizeAndStreamFaults)
{
    St2110::VideoRx fields(St2110::RxConfigVideo{});
    // The four fields alternate 0, 1, 0, 1. The first goes into learning the stream, so the
    // delivered ones begin with field 1.
    const auto frames = Feed(fields, Stream(4, 1));
    // The learned size is one row more than the 540 of a field, while Size of a delivered frame
    // gives the 540 rows that arrived.
    EXPECT_EQ(541 * 4800, fields.FrameSize());
    ASSERT_EQ(3u, frames.size());
    EXPECT_EQ(1, frames[0].Field);
    EXPECT_EQ(0, frames[1].Field);
    EXPECT_EQ(540 * 4800, frames[0].Size);

    // Records whose lengths point outside them are invalid, never read.
    const auto records = Stream(1);
    // The frame length takes 11 bits, byte 3 and the low three bits of byte 4, so the first case
    // makes it 2047. A spoil function changes a copy of a good record.
    struct Case
    {
        const char* name;
        std::function<void(std::vector<unsigned char>&)> spoil;
    } cases[] = {
        {"frame length beyond the record", [](std::vector<unsigned char>& r) { r[3] = 0xFF; r[4] |= 7; }},
        {"UDP header beyond the frame", [](std::vector<unsigned char>& r) { r[5] = 0xFF; }},
        {"SRD length beyond the payload",
         [](std::vector<unsigned char>& r) { r[AvRamRing::HeaderSize + 14] = 0xFF; }},
        {"four SRDs",
         [](std::vector<unsigned char>& r) {
             // Three headers with the continuation bit announce a fourth. Their lengths are kept
             // at 10 bytes so that the number of SRDs is at fault and not the size of the data.
             for (int i = 0; i < 3; ++i)
             {
                 unsigned char* h = &r[AvRamRing::HeaderSize + 14 + 6 * static_cast<size_t>(i)];
                 h[0] = 0;
                 h[1] = 10;
                 h[4] |= 0x80;
             }
         }},
        {"header cut short", [](std::vector<unsigned char>& r) {
             // The sum is 54, which fits in the low byte, so the three high bits in byte 4 are
             // cleared. The frame then ends inside the RTP header.
             const int frame = 60 - 18 + 8 + 4;
             r[3] = static_cast<unsigned char>(frame);
             r[4] = static_cast<unsigned char>(r[4] & 0xF8);
         }},
    };
    for (const Case& c : cases)
    {
        St2110::VideoRx rx(St2110::RxConfigVideo{});
        // A fresh copy for each case keeps one fault from carrying over into the next.
        std::vector<unsigned char> r = records[5];
        c.spoil(r);
        Feed(rx, {r});
        // Feed swallows an exception and ignores an empty result alike, so the counter is what
        // proves that the record was refused.
        EXPECT_EQ(1, rx.GetStatistics().NumInvalidPackets) << c.name;
    }
}

// A received record of one packet with the given SRDs (lengths, rows,
// offsets) and zero data.
std::vector<unsigned char> CraftedRecord(uint32_t sequence, bool marker, const std::vector<SrdSeen>& srds)
{
    std::vector<unsigned char> rtp(14 + 6 * srds.size(), 0);
    rtp[0] = 0x80;
    rtp[1] = static_cast<unsigned char>((marker ? 0x80 : 0) | 96);
    // The low 16 bits go into the RTP header and the high 16 into bytes 12 and 13. 70000 is
    // 0x11170, stored as 0x1170 and 0x0001.
    rtp[2] = static_cast<unsigned char>(sequence >> 8);
    rtp[3] = static_cast<unsigned char>(sequence);
    rtp[12] = static_cast<unsigned char>(sequence >> 24);
    rtp[13] = static_cast<unsigned char>(sequence >> 16);
    size_t data = 0;
    for (size_t i = 0; i < srds.size(); ++i)
    {
        unsigned char* h = &rtp[14 + 6 * i];
        h[0] = static_cast<unsigned char>(srds[i].m_Length >> 8);
        h[1] = static_cast<unsigned char>(srds[i].m_Length);
        h[2] = static_cast<unsigned char>((srds[i].m_Field ? 0x80 : 0) | srds[i].m_Row >> 8);
        h[3] = static_cast<unsigned char>(srds[i].m_Row);
        // The continuation bit follows from the position in the list; m_Continue of the argument
        // is not read. A test that wants a wrong bit has to set it in the finished record.
        h[4] = static_cast<unsigned char>((i + 1 < srds.size() ? 0x80 : 0) | srds[i].m_Offset >> 8);
        h[5] = static_cast<unsigned char>(srds[i].m_Offset);
        data += srds[i].m_Length;
    }
    // The data behind the headers is as long as the SRD lengths say, so the record is consistent
    // unless a test spoils it.
    rtp.resize(rtp.size() + data, 0);
    std::vector<unsigned char> record(AvRamRing::HeaderSize + rtp.size(), 0);
    int headerSize = 0;
    // Writes the headers in front of the RTP packet for its length; the packet itself is copied
    // behind them next.
    AvRamRing::Builder()(headerSize, record.data(), static_cast<int>(rtp.size()), 0);
    std::copy(rtp.begin(), rtp.end(), record.begin() + AvRamRing::HeaderSize);
    return AvRamRing::AsReceived(record);
}

// A stream whose rows add up to more than any frame buffer (32,768 rows of
// 35,000 bytes learned from the packets): a frame error, no buffer taken;
// and a stream that was waiting after a faulty packet starts its next frame
// from nothing.
TEST_F(AvSt2110VideoRxTest, LearnedSizesAndRestartsStayInBounds)
{
    St2110::VideoRx huge(St2110::RxConfigVideo{});
    uint32_t sequence = 70000;
    std::vector<std::vector<unsigned char>> records;
    // Each packet adds 1400 bytes or 560 pixels to row 32767, the highest that the 15-bit row
    // number can express. The receiver learns rows and row length from these values alone.
    for (int p = 0; p < 25; ++p)
        records.push_back(CraftedRecord(sequence++, false, {{1400, false, 32767, static_cast<unsigned>(p * 560), false}}));
    records.push_back(CraftedRecord(sequence++, true, {{1400, false, 32767, 25 * 560, false}}));
    // The first packet after the marker is where a buffer of the learned size would be needed, so
    // the frame error arises here.
    records.push_back(CraftedRecord(sequence++, false, {{1400, false, 0, 0, false}}));
    EXPECT_TRUE(Feed(huge, records).empty());
    EXPECT_EQ(1, huge.GetStatistics().NumFrameErrors);
    // -1 shows that no frame size is in force after the error.
    EXPECT_EQ(-1, huge.FrameSize());

    // Two rows of 100 bytes a frame; a packet with a continuation bit on its
    // third SRD makes the receiver wait for the next frame, which then comes
    // back alone.
    St2110::VideoRx rx(St2110::RxConfigVideo{});
    records.clear();
    sequence = 5;
    // Adds one frame of two rows to records. The faulty kind puts a bad packet between them, and
    // the numbering stays without gaps, so the loss cannot come from a missing packet.
    auto frame = [&](bool faulty) {
        records.push_back(CraftedRecord(sequence++, false, {{100, false, 0, 0, false}}));
        if (faulty)
        {
            std::vector<unsigned char> bad =
                CraftedRecord(sequence++, false, {{10, false, 1, 0, false}, {10, false, 1, 4, false},
                                                  {10, false, 1, 8, false}});
            // 14 bytes lead to the SRD headers, 12 skip two of them, and 4 reach the byte holding
            // the continuation bit of the third.
            bad[AvRamRing::HeaderSize + 14 + 12 + 4] |= 0x80;
            records.push_back(bad);
        }
        records.push_back(CraftedRecord(sequence++, true, {{100, false, 1, 0, false}}));
    };
    frame(false);   // teaches the size
    frame(false);
    frame(true);
    frame(false);
    // Of the four frames the first teaches the size and the third is lost to its bad packet, which
    // leaves two.
    const std::vector<Frame> frames = Feed(rx, records);
    EXPECT_EQ(200, rx.FrameSize());
    ASSERT_EQ(2u, frames.size());
    // 200 bytes each: nothing of the faulty frame's first row is carried into the frame after it.
    for (const Frame& f : frames)
        EXPECT_EQ(200, f.Size);
    EXPECT_EQ(1, rx.GetStatistics().NumInvalidPackets);
}

// Fields of two rows of 100 bytes into a pool of one buffer that the reader
// still holds when the third field begins: that field loses its first packet
// for want of a buffer and is dropped whole, counted as an overflow, even
// though the buffer is back before its second packet; the next field comes
// whole.
TEST_F(AvSt2110VideoRxTest, AFieldThatOverflowedIsNeverHandedOutPartly)
{
    St2110::VideoRx rx(St2110::RxConfigVideo{});
    // With a single buffer, holding one delivered frame is enough to leave the receiver without
    // any.
    rx.SetMaxSize(1);
    uint32_t sequence = 9;
    // Elements of a braced list are evaluated from left to right, so the two packets get their
    // sequence numbers in order. The second carries the marker that ends the field.
    auto field = [&](bool second) {
        return std::vector<std::vector<unsigned char>>{
            CraftedRecord(sequence++, false, {{100, second, 0, 0, false}}),
            CraftedRecord(sequence++, true, {{100, second, 1, 0, false}})};
    };
    // An exception becomes a default Frame, so a throw and an empty result look the same to the
    // checks.
    auto parse = [&rx](const std::vector<unsigned char>& r) {
        try
        {
            return rx.ParseData(r.data(), static_cast<int>(r.size()));
        }
        catch (const Exception&)
        {
            return Frame();
        }
    };
    for (const auto& r : field(false))
        EXPECT_EQ(nullptr, parse(r).Data) << "the first field teaches the size";
    const auto second = field(true);
    EXPECT_EQ(nullptr, parse(second[0]).Data);
    // The marker completes the field, and the pool's one buffer is now with the test.
    const Frame held = parse(second[1]);
    ASSERT_NE(nullptr, held.Data);
    EXPECT_EQ(200, held.Size);
    const auto third = field(false);
    EXPECT_EQ(nullptr, parse(third[0]).Data);
    EXPECT_EQ(1, rx.GetStatistics().NumFifoOverflows);
    // Returned between the two packets of the third field: its second packet could now get a
    // buffer, but the field has already lost its first row.
    rx.ReturnToMemPool(held);
    const Frame partial = parse(third[1]);
    EXPECT_EQ(nullptr, partial.Data) << "a field of " << partial.Size << " bytes came out";
    if (partial.Data != nullptr)
        rx.ReturnToMemPool(partial);
    std::vector<Frame> after;
    for (const auto& r : field(true))
        if (Frame f = parse(r); f.Data != nullptr)
            after.push_back(f);
    // The field after the dropped one is delivered whole, so the receiver recovers at the next
    // field start.
    ASSERT_EQ(1u, after.size());
    EXPECT_EQ(200, after[0].Size);
    EXPECT_EQ(1, after[0].Field);
    // Still 1: the dropped field counts once, not once for each of its packets.
    EXPECT_EQ(1, rx.GetStatistics().NumFifoOverflows);
    // The second and the fourth field; the learning one and the dropped one are not counted.
    EXPECT_EQ(2, rx.GetStatistics().NumFrames);
}

// A sender that leaves the extended sequence number at 0 (GStreamer's
// payloader does) wraps its 16-bit sequence number inside a frame: the
// frame is whole and comes back; a real gap at the same place loses it.
TEST_F(AvSt2110VideoRxTest, SixteenBitSequenceWrapWithoutExtendedNumberKeepsTheFrame)
{
    // The wrap goes to 0 when the high half stays at 0, to 0x10000 when it advances, and to 1 when
    // the packet numbered 0 is lost.
    struct Case
    {
        const char* name;
        uint32_t wrapTo;        // the sequence after 0xFFFF
        int frames;
        int missing;
    } cases[] = {
        {"extended number kept at 0", 0x00000000u, 2, 0},
        {"extended number advanced", 0x00010000u, 2, 0},
        {"a packet lost at the wrap", 0x00000001u, 1, 1},
    };
    for (const Case& c : cases)
    {
        St2110::VideoRx rx(St2110::RxConfigVideo{});
        std::vector<std::vector<unsigned char>> records;
        // Nine packets start at 0xFFF8, so 0xFFFF is the second packet of the third frame and the
        // wrap falls between it and the marker packet.
        uint32_t sequence = 0xFFF8;
        // Returns the current number and prepares the next, replacing the step after 0xFFFF by the
        // case's own value.
        auto next = [&]() {
            const uint32_t s = sequence;
            sequence = s == 0xFFFF ? c.wrapTo : s + 1;
            return s;
        };
        for (int f = 0; f < 3; ++f)
        {
            records.push_back(CraftedRecord(next(), false, {{100, false, 0, 0, false}}));
            records.push_back(CraftedRecord(next(), false, {{100, false, 1, 0, false}}));
            records.push_back(CraftedRecord(next(), true, {{100, false, 2, 0, false}}));
        }
        const std::vector<Frame> frames = Feed(rx, records);
        // The first frame teaches the size, so two is the full yield; a loss at the wrap costs the
        // third frame and leaves one.
        EXPECT_EQ(static_cast<size_t>(c.frames), frames.size()) << c.name;
        for (const Frame& f : frames)
            EXPECT_EQ(300, f.Size) << c.name;
        EXPECT_EQ(c.missing, rx.GetStatistics().NumMissingPackets) << c.name;
    }
}

} // namespace
