// The encoder board's transport-stream multiplexer, packet by packet: PSI,
// PCR timing, PES packetization, continuity through rate changes and holds.
#include "Board/EmuEncoderMux.h"
#include "TsScan.h"

#include <gtest/gtest.h>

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

} // namespace
