// The encoder board's transport-stream multiplexer, packet by packet: PSI,
// PCR timing, PES packetization, continuity through rate changes and holds.
#include "Board/EmuEncoderMux.h"
#include "TsScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The scan of the packets the multiplexer makes.
struct EncMuxScan : TsScan::Scan
{
    void Run(EmuEncoderMux& mux, int packets)
    {
        for (int i = 0; i < packets; ++i)
        {
            TsScan::Packet p;
            mux.Packet(p.data());
            Take(p);
        }
    }
};

EmuEncoderMux::Config EncMuxConfig(int64_t rate)
{
    EmuEncoderMux::Config c;
    c.m_Rate = rate;
    c.m_TsId = 0x1234;
    c.m_PatItvMs = 40;
    c.m_PmtPid = 80;
    c.m_PmtItvMs = 40;
    c.m_PcrPid = 0x100;
    c.m_PcrItvMs = 30;
    c.m_Streams = {{0x100, 0x1B, {}}, {0x200, 0x81, {}}};
    return c;
}

TEST(EmuEncoderMux, PsiAndPcrAtTheirIntervals)
{
    EmuEncoderMux mux;
    mux.Configure(EncMuxConfig(20000000), EmuEncoderMux::RUNNING);
    // The first packets: a PCR, PAT, PMT.
    TsScan::Packet pat, pmt, pcr;
    mux.Packet(pcr.data());
    mux.Packet(pat.data());
    mux.Packet(pmt.data());
    EXPECT_EQ(0, TsScan::PidOf(pat));
    EXPECT_EQ(0x12, pat[8]);
    EXPECT_EQ(0x34, pat[9]);
    EXPECT_EQ(80, ((pat[15] & 0x1F) << 8) | pat[16]);
    EXPECT_EQ(80, TsScan::PidOf(pmt));
    EXPECT_EQ(0x02, pmt[5]);
    EXPECT_EQ(0x100, ((pmt[13] & 0x1F) << 8) | pmt[14]);          // PCR PID
    EXPECT_EQ(0x1B, pmt[17]);
    EXPECT_EQ(0x100, ((pmt[18] & 0x1F) << 8) | pmt[19]);
    EXPECT_EQ(0x81, pmt[22]);
    EXPECT_EQ(0x200, ((pmt[23] & 0x1F) << 8) | pmt[24]);
    // Section CRC over the whole section gives 0.
    const size_t sectionLength = static_cast<size_t>(((pmt[6] & 0x0F) << 8) | pmt[7]);
    EXPECT_EQ(0u, EmuOrbMemless::Crc32(pmt.data() + 5, sectionLength + 3));
    uint64_t value = 0;
    ASSERT_TRUE(TsScan::PcrOf(pcr, value));
    EXPECT_EQ(0x100, TsScan::PidOf(pcr));
    EXPECT_EQ(0, pcr[3] & 0x10);                                    // no payload

    // A second of stream: 25 PATs, PCRs 30 ms apart, the rate they give.
    EncMuxScan scan;
    const int second = 20000000 / 1504;
    scan.Run(mux, second);
    EXPECT_NEAR(25, scan.m_Count[0], 1);
    EXPECT_NEAR(25, scan.m_Count[80], 1);
    EXPECT_NEAR(33, static_cast<int>(scan.m_Pcrs.size()), 1);
    EXPECT_LE(scan.MaxPcrGapMs(), 30.2);
    EXPECT_NEAR(20000000, scan.PcrRate(0, scan.m_Pcrs.size() - 1), 20000);
    EXPECT_EQ(0, scan.m_CcErrors);
    EXPECT_GT(scan.m_Count[0x1FFF], second * 9 / 10);
    EXPECT_EQ(static_cast<uint64_t>(second + 3) * 188, mux.Bytes());
}

TEST(EmuEncoderMux, PesPacketsCarryTheQueueInOrder)
{
    EmuEncoderMux mux;
    mux.Configure(EncMuxConfig(20000000), EmuEncoderMux::RUNNING);
    std::vector<uint8_t> pes(400);
    for (size_t i = 0; i < pes.size(); ++i)
        pes[i] = static_cast<uint8_t>(i * 7);
    mux.QueuePes(0x100, pes.data(), pes.size());
    mux.QueuePes(0x200, pes.data(), 10);
    EXPECT_EQ(4u, mux.Queued());
    std::vector<uint8_t> video, audio;
    EncMuxScan scan;
    for (int i = 0; i < 20; ++i)
    {
        TsScan::Packet p;
        mux.Packet(p.data());
        scan.Take(p);
        if ((p[3] & 0x10) == 0 || (TsScan::PidOf(p) != 0x100 && TsScan::PidOf(p) != 0x200))
            continue;
        const size_t start = (p[3] & 0x20) != 0 ? 5u + p[4] : 4u;
        std::vector<uint8_t>& out = TsScan::PidOf(p) == 0x100 ? video : audio;
        if (out.empty())
        {
            EXPECT_NE(0, p[1] & 0x40);                              // unit start
        }
        out.insert(out.end(), p.begin() + static_cast<long>(start), p.end());
    }
    EXPECT_EQ(pes, video);
    EXPECT_EQ(std::vector<uint8_t>(pes.begin(), pes.begin() + 10), audio);
    EXPECT_EQ(0, scan.m_CcErrors);
    EXPECT_EQ(0u, mux.Queued());
}

TEST(EmuEncoderMux, ClockAndCountersRunOnThroughChangesAndHolds)
{
    EmuEncoderMux mux;
    EncMuxScan scan;
    mux.Configure(EncMuxConfig(20000000), EmuEncoderMux::RUNNING);
    std::vector<uint8_t> pes(1000, 0xAB);
    mux.QueuePes(0x100, pes.data(), pes.size());
    scan.Run(mux, 5000);
    const size_t before = scan.m_Pcrs.size();
    // A rate change while running keeps everything.
    mux.Configure(EncMuxConfig(30000000), EmuEncoderMux::RUNNING);
    mux.QueuePes(0x100, pes.data(), pes.size());
    scan.Run(mux, 7500);
    EXPECT_NEAR(30000000, scan.PcrRate(before, scan.m_Pcrs.size() - 1), 30000);
    // Holding: PSI and PCR go on, queued PES drains, new PES is not taken.
    mux.QueuePes(0x100, pes.data(), pes.size());
    mux.Configure(EncMuxConfig(30000000), EmuEncoderMux::HOLDING);
    mux.QueuePes(0x100, pes.data(), pes.size());
    const int videoBefore = scan.m_Count[0x100];
    const int patBefore = scan.m_Count[0];
    scan.Run(mux, 30000000 / 1504);
    EXPECT_EQ(0u, mux.Queued());
    EXPECT_NEAR(6 + 33, scan.m_Count[0x100] - videoBefore, 2);     // the drained PES and PCRs
    EXPECT_NEAR(25, scan.m_Count[0] - patBefore, 1);
    mux.Configure(EncMuxConfig(30000000), EmuEncoderMux::RUNNING);
    mux.QueuePes(0x100, pes.data(), pes.size());
    scan.Run(mux, 1000);
    EXPECT_EQ(0, scan.m_CcErrors);
    EXPECT_LE(scan.MaxPcrGapMs(), 30.2);
    // PCRs rise steadily throughout.
    for (size_t i = 1; i < scan.m_Pcrs.size(); ++i)
        ASSERT_GT(scan.m_Pcrs[i].second, scan.m_Pcrs[i - 1].second) << i;

    // Stopped: no rate, nothing queued.
    mux.Configure(EncMuxConfig(30000000), EmuEncoderMux::OFF);
    EXPECT_EQ(0, mux.Rate());
    mux.QueuePes(0x100, pes.data(), pes.size());
    EXPECT_EQ(0u, mux.Queued());
}

// A PES packet of 400 bytes whose header carries a PTS (in 90 kHz units).
std::vector<uint8_t> EncMuxPes(uint64_t pts)
{
    std::vector<uint8_t> pes(400, 0xAB);
    const uint8_t header[] = {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5};
    std::copy(header, header + 9, pes.begin());
    pes[9] = static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E));
    pes[10] = static_cast<uint8_t>(pts >> 22);
    pes[11] = static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1);
    pes[12] = static_cast<uint8_t>(pts >> 7);
    pes[13] = static_cast<uint8_t>(((pts << 1) & 0xFE) | 1);
    return pes;
}

// An encoder that falls behind the multiplexer's clock pauses the stream
// once nothing is queued; its next packet lets it run on. Without an
// encoder, or once it ended, nothing pauses.
TEST(EmuEncoderMux, AnEncoderBehindTheClockPausesTheStream)
{
    EmuEncoderMux mux;
    EncMuxScan scan;
    mux.Configure(EncMuxConfig(20000000), EmuEncoderMux::RUNNING);
    scan.Run(mux, 100);
    EXPECT_FALSE(mux.Paused());                 // no encoder
    mux.AwaitEncoder(10000);
    EXPECT_EQ(0, mux.Rate());
    EXPECT_FALSE(mux.Paused());
    // The first packet sets the encoder's time against the clock; 90 kHz
    // stamps from near the end of their 33-bit range wrap.
    const uint64_t first = (uint64_t(1) << 33) - 4500;
    std::vector<uint8_t> pes = EncMuxPes(first);
    mux.QueuePes(0x100, pes.data(), pes.size());
    EXPECT_EQ(20000000, mux.Rate());
    // 100 ms of slack at 20 Mb/s: about 1,330 packets, then the pause.
    int sent = 0;
    while (!mux.Paused() && sent < 5000)
    {
        TsScan::Packet p;
        mux.Packet(p.data());
        scan.Take(p);
        ++sent;
    }
    EXPECT_NEAR(20000000 / 10 / 1504, sent, 3);
    // The encoder reaches 60 ms past its first stamp (wrapped): 60 ms more.
    pes = EncMuxPes((first + 5400) & ((uint64_t(1) << 33) - 1));
    mux.QueuePes(0x100, pes.data(), pes.size());
    EXPECT_FALSE(mux.Paused());
    sent = 0;
    while (!mux.Paused() && sent < 5000)
    {
        TsScan::Packet p;
        mux.Packet(p.data());
        scan.Take(p);
        ++sent;
    }
    EXPECT_NEAR(20000000 * 6 / 100 / 1504, sent, 3);
    // A stamp before the first (another stream's) is no progress.
    pes = EncMuxPes(first - 900);
    mux.QueuePes(0x200, pes.data(), pes.size());
    EXPECT_FALSE(mux.Paused());                 // while it is queued
    while (mux.Queued() > 0)
    {
        TsScan::Packet p;
        mux.Packet(p.data());
        scan.Take(p);
    }
    EXPECT_TRUE(mux.Paused());
    mux.EncoderEnded();
    EXPECT_FALSE(mux.Paused());
    // A hold pauses nothing either.
    mux.AwaitEncoder(10000);
    pes = EncMuxPes(first);
    mux.QueuePes(0x100, pes.data(), pes.size());
    scan.Run(mux, 2000);
    EXPECT_TRUE(mux.Paused());
    mux.Configure(EncMuxConfig(20000000), EmuEncoderMux::HOLDING);
    EXPECT_FALSE(mux.Paused());
    EXPECT_EQ(0, scan.m_CcErrors);
}

// An encoder that runs ahead of the clock (catching up): its packets wait
// for their time stamps instead of going out in a burst.
TEST(EmuEncoderMux, APacketAheadOfTheClockWaitsForItsTime)
{
    EmuEncoderMux mux;
    mux.Configure(EncMuxConfig(20000000), EmuEncoderMux::RUNNING);
    mux.AwaitEncoder(10000);
    const uint64_t first = 900000;
    for (uint64_t ms : {0, 100, 200})
    {
        const std::vector<uint8_t> pes = EncMuxPes(first + 90 * ms);
        mux.QueuePes(0x100, pes.data(), pes.size());
    }
    // The unit starts of the video PID: at 0, 100 and 200 ms of clock.
    std::vector<int> starts;
    for (int i = 0; i < 4000; ++i)
    {
        TsScan::Packet p;
        mux.Packet(p.data());
        if (TsScan::PidOf(p) == 0x100 && (p[1] & 0x40) != 0)
            starts.push_back(i);
        EXPECT_FALSE(mux.Paused() && mux.Queued() > 0);
    }
    ASSERT_EQ(3u, starts.size());
    EXPECT_NEAR(0, starts[0], 3);
    EXPECT_NEAR(20000000 / 10 / 1504, starts[1], 3);
    EXPECT_NEAR(20000000 / 5 / 1504, starts[2], 3);
    EXPECT_EQ(0u, mux.Queued());

    // A new encoder: of the last one's queue only the rest of the PES begun
    // goes out (here its last two packets).
    for (uint64_t ms : {300, 400})
    {
        const std::vector<uint8_t> pes = EncMuxPes(first + 90 * ms);
        mux.QueuePes(0x100, pes.data(), pes.size());
    }
    TsScan::Packet p;
    do
        mux.Packet(p.data());
    while (TsScan::PidOf(p) != 0x100 || (p[1] & 0x40) == 0);
    mux.AwaitEncoder(10000);
    EXPECT_EQ(2u, mux.Queued());
}

// A feed that pauses once it gave `m_Limit` packets.
class EncMuxLimitedFeed : public EmuOrbMemless::Feed
{
public:
    int64_t Rate() override { return 20000000; }
    void Packet(uint8_t* packet) override
    {
        std::fill(packet, packet + EmuEncoderMux::PacketSize, 0xFF);
        packet[0] = 0x47;
        ++m_Given;
    }
    bool Paused() override { return m_Given >= m_Limit; }
    int64_t m_Given = 0;
    int64_t m_Limit = 0;
};

// The receiver takes a feed's packets until it pauses, and does not owe
// the time of the pause afterwards.
TEST(EmuEncoderMux, TheReceiverStandsStillWhileItsFeedPauses)
{
    EmuOrbMemless::Config config;
    EmuOrbMemless receiver(config, ".", nullptr, 0);
    auto feed = std::make_shared<EncMuxLimitedFeed>();
    feed->m_Limit = 100;
    receiver.SetFeed(feed);
    std::vector<uint8_t> buffer(EmuOrbMemless::RecordSize * 20000);
    receiver.Start(buffer.data(), static_cast<int32_t>(buffer.size()));
    const auto records = [&receiver]() { return receiver.TransferCount(true) / EmuOrbMemless::RecordSize; };
    records();
    // Two seconds at 20 Mb/s are 26,595 packets: the pause keeps to 100.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(100u, records());
    EXPECT_EQ(100, feed->m_Given);
    feed->m_Limit = 150;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(150u, records());
    // Running on, the two seconds of the pause are not owed: what comes is
    // the time since (under a second's worth even on a busy machine).
    feed->m_Limit = 1000000;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const uint32_t after = records();
    EXPECT_GT(after, 150u);
    EXPECT_LT(after, 150u + 13298);
    for (uint32_t r = 0; r < after; ++r)
        EXPECT_EQ(0x58, buffer[r * EmuOrbMemless::RecordSize + 208]) << r;
    receiver.Stop();
}

} // namespace
