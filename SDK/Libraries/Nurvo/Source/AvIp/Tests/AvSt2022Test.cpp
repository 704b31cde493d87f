// ST 2022-6 on a ring in memory: media headers, payload cutting with the
// carried byte, pacing and offset, and the receiver rebuilding frames, also
// across a change of standard and after faults.
#include "AvIp/AvSt2022.h"
#include "AvRamRing.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace {

using namespace AvFifo;

// Gives the text of the Exception that the call throws, so that a refused configuration can be
// checked by its message in one line. An exception of another type is not caught here and reaches
// the test framework.
std::string SdiThrown(const std::function<void()>& call)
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

// The fixed seed gives the same bytes on every run, and frames of different seeds differ, so a
// frame can be recognised by its contents alone. The bytes hold no real SDI timing: a receiver
// that rebuilds them has to rely on packet headers and byte counts.
std::vector<unsigned char> SdiFrame(int bytes, unsigned seed)
{
    std::vector<unsigned char> frame(static_cast<size_t>(bytes));
    std::mt19937 random(seed);
    for (unsigned char& b : frame)
        b = static_cast<unsigned char>(random());
    return frame;
}

// A transmitter that writes to a ring in memory instead of a card's. The ring is a member with its
// own initialiser, so it exists by the time the constructor body starts the transmitter on it.
struct SdiRig
{
    explicit SdiRig(int vidStd, int txOffset = -1)
    {
        St2022::TxConfig config;
        config.VidStd = vidStd;
        config.TxOffset = txOffset;
        m_Tx.reset(new St2022::St2022Tx(config));
        m_Tx->SetMaxSize(4);
        m_Tx->Start(&m_Ring, AvRamRing::Builder(), 33, nullptr);
    }
    // Sends the bytes as one frame and returns its records in the form the receiver parses, one
    // vector a packet. The records are taken straight after TransferFrame, which must therefore
    // have written all of them when it returns. The time of day is fixed, and so is the RTP
    // timestamp unless the caller gives one: successive frames cannot be told apart by their
    // timestamps.
    std::vector<std::vector<unsigned char>> Send(const std::vector<unsigned char>& bytes, uint32_t rtp = 0)
    {
        Frame frame = m_Tx->GetEmptyFrame(static_cast<int>(bytes.size()));
        std::memcpy(frame.Data, bytes.data(), bytes.size());
        frame.Size = static_cast<int>(bytes.size());
        frame.Tod = KyTimeOfDay(10u, 0u);
        frame.RtpTimestamp = rtp;
        EXPECT_TRUE(m_Tx->TransferFrame(frame));
        std::vector<std::vector<unsigned char>> received;
        for (const auto& r : m_Ring.Take())
            received.push_back(AvRamRing::AsReceived(r));
        return received;
    }
    std::unique_ptr<St2022::St2022Tx> m_Tx;
    // Must hold a whole frame, as Send empties the ring only between frames: 5397 records of
    // 1080i50 with some 1,442 bytes each are about 7.8 MB, under half of these 16 MiB.
    AvRamRing m_Ring{16 << 20, false};
};

// Parses records one by one and collects the finished frames; a packet that completes none gives a
// Frame with null Data. Exceptions are swallowed so that a bad packet does not end the feed, and
// the callers judge faults by the receiver's statistics instead.
std::vector<Frame> FeedSdi(St2022::St2022Rx& rx, const std::vector<std::vector<unsigned char>>& records)
{
    std::vector<Frame> frames;
    for (const auto& r : records)
    {
        try
        {
            const Frame f = rx.ParseData(r.data(), static_cast<int>(r.size()));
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

TEST(AvSt2022Tx, HeadersPayloadsAndPacing)
{
    SdiRig rig(NURVO_VIDSTD_1080I50);
    // 7425000 bytes in payloads of 1376 make 5396 full packets and 104 bytes over, hence the
    // 5397th.
    EXPECT_EQ(7425000, rig.m_Tx->FrameBytes());
    EXPECT_EQ(5397, rig.m_Tx->PacketsPerFrame());
    // 25 frames a second.
    EXPECT_EQ(1000000000000ULL / (5397 * 25), rig.m_Tx->TrsPs());
    const std::vector<unsigned char> frame = SdiFrame(7425000, 1);
    for (int f = 0; f < 2; ++f)
    {
        const auto records = rig.Send(frame, 1000);
        ASSERT_EQ(5397u, records.size());
        for (size_t k = 0; k < records.size(); ++k)
        {
            const unsigned char* p = records[k].data() + AvRamRing::HeaderSize;
            ASSERT_EQ(0x80, p[0]);
            ASSERT_EQ(k + 1 == records.size() ? 0x80 + 98 : 98, p[1]);
            // The second byte is the frame counter, 0 for the first frame of a new transmitter and
            // then 1. The half-bytes of 02 01 21 00 read as MAP 0, FRAME 0x20, FRATE 0x12 and
            // SAMPLE 1.
            const unsigned char media[8] = {0x08, static_cast<unsigned char>(f), 0, 0, 0x02, 0x01, 0x21, 0};
            ASSERT_EQ(0, std::memcmp(p + 12, media, 8)) << k;
            // The record's length field has 11 bits, the low eight in byte 3 and the high three in
            // byte 4. It counts 46 bytes more than the UDP payload: 1442 - 46 = 1396, which is 12
            // of RTP, 8 of media header and 1376 of data.
            ASSERT_EQ(12u + 8 + 1376, static_cast<size_t>(((records[k][3] | (records[k][4] & 7) << 8) - 4 - 42)));
        }
        // The last packet: the rest of the data, then zeros.
        const size_t rest = 7425000 - 5396 * 1376;
        // Skips the 20 bytes of RTP and media header. With 104 bytes of data left, 1272 zeros must
        // follow. Only this padding is looked at here; the data themselves are compared in the
        // receiver tests.
        const unsigned char* last = records.back().data() + AvRamRing::HeaderSize + 20;
        EXPECT_EQ(std::vector<unsigned char>(1376 - rest, 0), std::vector<unsigned char>(last + rest, last + 1376));
    }
    // 4497 packets at 60000/1001: 9 packet periods of 3709 ns.
    SdiRig threeG(NURVO_VIDSTD_1080P59_94);
    EXPECT_EQ(6187500, threeG.m_Tx->FrameBytes());
    EXPECT_EQ(4497, threeG.m_Tx->PacketsPerFrame());
    // The packet period of 3709.88 ns is cut to whole nanoseconds before the multiplication: 9 *
    // 3709 = 33381, where rounding down afterwards would give 33388. The rig passes -1, so this
    // offset is the transmitter's own choice.
    EXPECT_EQ(33381, threeG.m_Tx->TxOffsetNs());

    St2022::TxConfig bad;
    bad.VidStd = NURVO_VIDSTD_625I50;
    bad.St2022_7Mode = 1;
    // Each refusal is tried with one wrong setting: here the standard is a supported one, and
    // below the mode is put back to 0 before the standard is spoilt.
    EXPECT_EQ("Invalid ST2022_7 mode", SdiThrown([&] { St2022::St2022Tx tx(bad); }));
    bad.St2022_7Mode = 0;
    bad.VidStd = NURVO_VIDSTD_625P50;
    EXPECT_EQ("Unsupported video standard", SdiThrown([&] { St2022::St2022Tx tx(bad); }));
    St2022::RxConfig badRx;
    badRx.St2022_7Mode = 2;
    EXPECT_EQ("Invalid ST2022_7 mode", SdiThrown([&] { St2022::St2022Rx rx(badRx); }));
}

TEST(AvSt2022Rx, FramesRebuiltAcrossStandardsAndFaults)
{
    SdiRig sd(NURVO_VIDSTD_625I50);
    SdiRig hd(NURVO_VIDSTD_1080I50);
    EXPECT_EQ(982, sd.m_Tx->PacketsPerFrame());
    const std::vector<unsigned char> sdFrame = SdiFrame(1350000, 2);
    const std::vector<unsigned char> hdFrame = SdiFrame(7425000, 3);
    St2022::St2022Rx rx(St2022::RxConfig{});
    // A change of standard: every frame of either comes back whole.
    for (int round = 0; round < 2; ++round)
    {
        // The second round makes the receiver go from 1080i50 back to 625i50 too, so both
        // directions of the change are covered by one receiver without a restart.
        auto frames = FeedSdi(rx, sd.Send(sdFrame));
        ASSERT_EQ(1u, frames.size());
        EXPECT_EQ(1350000, frames[0].Size);
        EXPECT_EQ(0, std::memcmp(frames[0].Data, sdFrame.data(), sdFrame.size()));
        EXPECT_EQ(NURVO_VIDSTD_625I50, rx.DetectedStandard());
        frames = FeedSdi(rx, hd.Send(hdFrame));
        ASSERT_EQ(1u, frames.size());
        EXPECT_EQ(0, std::memcmp(frames[0].Data, hdFrame.data(), hdFrame.size()));
    }
    // A change of standard must not be taken for a frame of the wrong length.
    EXPECT_EQ(0, rx.GetStatistics().NumFrameErrors);

    // A marker packet that leaves the frame short: one frame error, the next
    // frame whole.
    auto records = sd.Send(sdFrame);
    // Packet 100 goes, so the marker arrives with 1376 bytes too few collected. The receiver has
    // to drop them, or the next frame would start with the remains of this one.
    records.erase(records.begin() + 100);
    EXPECT_TRUE(FeedSdi(rx, records).empty());
    EXPECT_EQ(1, rx.GetStatistics().NumFrameErrors);
    EXPECT_EQ(1u, FeedSdi(rx, sd.Send(sdFrame)).size());

    // Without the F bit: no frame.
    records = sd.Send(sdFrame);
    for (auto& r : records)
        r[AvRamRing::HeaderSize + 12] = 0x00;
    // A new receiver, so that its count is of these 982 packets alone: each one is refused by
    // itself, not the frame as a whole.
    St2022::St2022Rx noF(St2022::RxConfig{});
    EXPECT_TRUE(FeedSdi(noF, records).empty());
    EXPECT_EQ(982, noF.GetStatistics().NumInvalidPackets);

    // CSRC counts and extensions that move the media header past the
    // datagram are invalid, never read.
    struct Case
    {
        const char* name;
        std::function<void(std::vector<unsigned char>&)> spoil;
    } cases[] = {
        {"15 CSRCs", [](std::vector<unsigned char>& r) { r[AvRamRing::HeaderSize] = 0x8F; }},
        {"extension of 0xFFFF words",
         [](std::vector<unsigned char>& r) {
             // Sets the extension bit and a length of 0xFFFF words, 262140 bytes, far beyond the
             // 1396-byte datagram.
             r[AvRamRing::HeaderSize] = 0x90;
             r[AvRamRing::HeaderSize + 14] = 0xFF;
             r[AvRamRing::HeaderSize + 15] = 0xFF;
         }},
        {"15 media extension words", [](std::vector<unsigned char>& r) {
             // Asks for 15 extension words while keeping the F bit. The length field is then cut
             // to 80, which leaves a datagram of 80 - 46 = 34 bytes, while the headers alone would
             // need 12 + 8 + 60 = 80.
             r[AvRamRing::HeaderSize + 12] = 0xF8;
             r[3] = 80;
             r[4] = static_cast<unsigned char>(r[4] & 0xF8);
         }},
        {"payload type 97", [](std::vector<unsigned char>& r) { r[AvRamRing::HeaderSize + 1] = 97; }},
    };
    for (const Case& c : cases)
    {
        St2022::St2022Rx one(St2022::RxConfig{});
        std::vector<unsigned char> r = records[3];
        // The loop above cleared this byte in all the records. Without the F bit back in place,
        // every case would be refused for its absence and would show nothing about its own fault.
        r[AvRamRing::HeaderSize + 12] = 0x08;
        c.spoil(r);
        FeedSdi(one, {r});
        EXPECT_EQ(1, one.GetStatistics().NumInvalidPackets) << c.name;
    }
}

// Packets lost from a stream of five 625-line frames: the receiver goes on
// with the next frame it sees from its start, every frame it hands out is
// one written, whole and in order, and only the frames that lost packets
// are missing. A loss inside a frame is counted; frames lost whole leave
// no trace in the counters (the next frame starts a new count).
TEST(AvSt2022Rx, GoesOnAfterLossesWithWholeFramesExact)
{
    SdiRig sd(NURVO_VIDSTD_625I50);
    const int Packets = sd.m_Tx->PacketsPerFrame();
    std::vector<std::vector<unsigned char>> sources;
    std::vector<std::vector<unsigned char>> stream;
    for (unsigned f = 0; f < 5; ++f)
    {
        sources.push_back(SdiFrame(1350000, 40 + f));
        for (auto& r : sd.Send(sources.back()))
            stream.push_back(std::move(r));
    }
    ASSERT_EQ(static_cast<size_t>(5 * Packets), stream.size());
    // Both ends are included, so a single lost packet has m_First equal to m_Last.
    struct Lost
    {
        int m_Frame;
        int m_First;        // packets of the frame, from m_First to m_Last
        int m_Last;
    };
    const int End = Packets - 1;
    // delivered lists the indices of the source frames expected, in order; counted tells whether
    // the loss must show in the missing packets or the frame errors.
    struct Case
    {
        const char* name;
        std::vector<Lost> lost;
        std::vector<int> delivered;
        bool counted;
    } cases[] = {
        {"nothing", {}, {0, 1, 2, 3, 4}, false},
        {"a packet inside frame 1", {{1, 400, 400}}, {0, 2, 3, 4}, true},
        {"frame 1's first packet", {{1, 0, 0}}, {0, 2, 3, 4}, true},
        {"frame 1's marker packet", {{1, End, End}}, {0, 2, 3, 4}, true},
        {"the second half of frame 1", {{1, Packets / 2, End}}, {0, 2, 3, 4}, true},
        {"the end of frame 1 and the start of frame 2", {{1, 900, End}, {2, 0, 100}}, {0, 3, 4}, true},
        {"frame 1's marker and frame 2's first packet", {{1, End, End}, {2, 0, 0}}, {0, 3, 4}, true},
        {"a packet in each of frames 1 and 3", {{1, 7, 7}, {3, 500, 500}}, {0, 2, 4}, true},
        {"all of frame 1", {{1, 0, End}}, {0, 2, 3, 4}, false},
        {"all of frames 1 to 3", {{1, 0, End}, {2, 0, End}, {3, 0, End}}, {0, 4}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        St2022::St2022Rx rx(St2022::RxConfig{});
        rx.SetMaxSize(2);
        std::vector<int> delivered;
        for (size_t k = 0; k < stream.size(); ++k)
        {
            // The stream holds 982 packets a frame without gaps, so the index gives both numbers:
            // k = 1382 is packet 400 of frame 1.
            const int frame = static_cast<int>(k) / Packets;
            const int packet = static_cast<int>(k) % Packets;
            bool dropped = false;
            for (const Lost& l : c.lost)
                dropped = dropped || (l.m_Frame == frame && packet >= l.m_First && packet <= l.m_Last);
            if (dropped)
                continue;
            Frame got;
            // A gap in the stream is no error to the caller, so here, unlike in FeedSdi, an
            // exception fails the test.
            ASSERT_NO_THROW(got = rx.ParseData(stream[k].data(), static_cast<int>(stream[k].size()))) << k;
            if (got.Data == nullptr)
                continue;
            // Finds the source by size and contents; -1 stands for a frame that matches none, such
            // as one joined from the parts of two.
            int which = -1;
            for (size_t s = 0; s < sources.size() && which < 0; ++s)
                if (got.Size == static_cast<int>(sources[s].size()) &&
                    std::memcmp(got.Data, sources[s].data(), sources[s].size()) == 0)
                    which = static_cast<int>(s);
            EXPECT_LE(0, which) << "a frame of " << got.Size << " bytes that was not written, at packet " << k;
            delivered.push_back(which);
            rx.ReturnToMemPool(got);
        }
        // Comparing the whole list also catches a frame delivered twice or out of order.
        EXPECT_EQ(c.delivered, delivered);
        const RxStatistics stats = rx.GetStatistics();
        // The two counters are added because the case fixes only whether a loss is noticed, not
        // which of them notices it.
        EXPECT_EQ(c.counted, stats.NumMissingPackets + stats.NumFrameErrors > 0)
            << stats.NumMissingPackets << " missing, " << stats.NumFrameErrors << " frame errors";
        EXPECT_EQ(0, stats.NumInvalidPackets);
        EXPECT_EQ(0, stats.NumFifoOverflows);
    }
}

} // namespace
