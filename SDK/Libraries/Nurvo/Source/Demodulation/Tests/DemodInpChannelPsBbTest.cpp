// The packet-stream port of the emulated block-based demodulator card
// (/dev/KyPcie3 port 4) through KyInpChannel: the built-in PS records, with
// their error bits and type-1 records, across ring wraps and a sync loss,
// shaped by the receive modes and prefixes; the bit rate; the input-stream
// identifier through the stand-in service.
#include "Demodulation/DemodInpChannelPs_Bb2.h"
#include "Demodulation/DemodInpChannel_Bb2.h"
#include "DefaultCards.h"
#include "Ky/EmuKyDemodStreams.h"
#include "EmulationFixture.h"
#include "Nurvo.h"
#include "PipeFixtures.h"
#include "Proxies/KyAf.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int DemodBbPsPort = 4;
// Port 4 plays 603,500 bytes a second here: 125 cycles of 24 TS records
// (200 bytes) and one type-1 record (28 bytes). Slow enough that the ring
// holds well over a second, for a sanitized build on a busy host.
constexpr int64_t DemodBbPsByteRate = 603500;
constexpr uint64_t DemodBbPsCycleBytes = 24 * 200 + 28;
// Every record counts 188 bytes for the meter, type-1 records too.
constexpr int DemodBbPsTsRate = 125 * 25 * 188 * 8;
constexpr int DemodBbPsStamp54 = 1 << 24;
constexpr int DemodBbPsRawTime = 1 << 26;

// Packet k of the built-in stream: its record's index and its position.
uint64_t DemodBbPsRecordOf(uint64_t k)
{
    return (k / 24) * 25 + k % 24;
}

uint64_t DemodBbPsPosOf(uint64_t k)
{
    return (k / 24) * DemodBbPsCycleBytes + (k % 24) * 200;
}

// The packets written: those without the sync-error bit (every 50th has it).
bool DemodBbPsWritten(uint64_t k)
{
    return k % 50 != 49;
}

uint32_t DemodBbPsLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

class DemodBbPs : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        std::string cards = EmuControl::DefaultDescription();
        const std::string ps = "rate = 2414000\nbuiltin = ps\n";
        ASSERT_NE(std::string::npos, cards.find(ps));
        cards.replace(cards.find(ps), ps.size(), "rate = " + std::to_string(DemodBbPsByteRate) + "\nbuiltin = ps\n");
        WriteCards(cards);
        m_pPipes.reset(new TempPipeDir);
        m_pService.reset(new ServiceStandIn(*m_pPipes));
        ASSERT_TRUE(m_pService->Start());
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(KyPcie3Serial));
        ASSERT_EQ(NURVO_OK, RetryWhileServiceUnreachable([&] { return m_Inp.AttachToPort(&m_Device, DemodBbPsPort, true); }));
        KyDemodPars pars;
        pars.SetModType(0);
        *pars.DvbS() = {1, 0, 27500000};
        ASSERT_EQ(NURVO_OK, m_Inp.Tune(474000000, &pars));
    }
    void TearDown() override
    {
        m_Inp.Detach(0);
        m_Device.Detach();
        m_pService.reset();
        m_pPipes.reset();
        EmulationFixture::TearDown();
    }
    // The channel itself, tuned and started, in place of the attached one.
    std::unique_ptr<DemodInpChannel_Bb2> Direct()
    {
        EXPECT_EQ(NURVO_OK, m_Inp.Detach(0));
        std::unique_ptr<DemodInpChannel_Bb2> channel(DemodInpChannel_Bb2::Make(m_Device.m_pDevice, DemodBbPsPort - 1));
        EXPECT_NE(nullptr, channel);
        if (channel == nullptr)
            return channel;
        EXPECT_EQ(NURVO_OK, channel->InitInpChannel(m_Device.m_pDevice, true));
        KyDemodPars pars;
        pars.SetModType(0);
        *pars.DvbS() = {1, 0, 27500000};
        EXPECT_EQ(NURVO_OK, channel->Tune(474000000, &pars));
        return channel;
    }
    template <class C>
    static void Start(C& channel, int mode)
    {
        ASSERT_EQ(NURVO_OK, channel.SetRxControl(0));
        ASSERT_EQ(NURVO_OK, channel.SetRxMode(mode));
        ASSERT_EQ(NURVO_OK, channel.SetRxControl(1));
    }
    void Start(int mode) { Start(m_Inp, mode); }
    template <class C>
    static std::vector<uint8_t> ReadBytes(C& channel, size_t size)
    {
        std::vector<uint8_t> data(size);
        EXPECT_EQ(NURVO_OK, channel.Read(reinterpret_cast<char*>(data.data()), static_cast<int>(size)));
        return data;
    }
    std::vector<uint8_t> ReadBytes(size_t size) { return ReadBytes(m_Inp, size); }
    // The index of the first of 16 written packets from k = `from` on that
    // all match the bytes (188-byte packets), or -1.
    static int64_t IndexOf(const uint8_t* packets, uint64_t from, uint64_t span)
    {
        uint8_t expected[188];
        for (uint64_t k = from; k < from + span; k++)
        {
            if (!DemodBbPsWritten(k))
                continue;
            bool match = true;
            uint64_t j = k;
            for (uint64_t i = 0; i < 16 && match; i++, j++)
            {
                while (!DemodBbPsWritten(j))
                    j++;
                EmuKyDemodTsPacket(j, expected);
                match = std::memcmp(expected, packets + i * 188, 188) == 0;
            }
            if (match)
                return static_cast<int64_t>(k);
        }
        return -1;
    }
    // Waits until the meter has measured; the FIFO is kept drained so that
    // the records it sees are recent.
    template <class C>
    static int MeasuredRate(C& channel, int unit)
    {
        int rate = 0;
        for (int i = 0; i < 500 && rate == 0; i++)
        {
            int load = 0;
            EXPECT_EQ(NURVO_OK, channel.GetFifoLoad(load));
            if (load >= unit)
                ReadBytes(channel, static_cast<size_t>(load / unit * unit));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(NURVO_OK, channel.GetTsRateBps(rate));
        }
        return rate;
    }
    struct ModeCase
    {
        int m_Mode;
        int m_Prefix;
        int m_Fill;
        int m_Trailer;
    };
    template <class C>
    static void CheckMode(C& channel, const ModeCase& c);

    std::unique_ptr<TempPipeDir> m_pPipes;
    std::unique_ptr<ServiceStandIn> m_pService;
    KyDevice m_Device;
    KyInpChannel m_Inp;
};

TEST_F(DemodBbPs, MakeGivesThePacketStreamVariant)
{
    std::unique_ptr<DemodInpChannel_Bb2> channel(DemodInpChannel_Bb2::Make(m_Device.m_pDevice, DemodBbPsPort - 1));
    EXPECT_NE(nullptr, dynamic_cast<DemodInpChannelPs_Bb2*>(channel.get()));
    int size = 0;
    ASSERT_EQ(NURVO_OK, m_Inp.GetMaxFifoSize(size));
    EXPECT_EQ(DemodInpChannelPs_Bb2::FIFO_SIZE, size);
}

template <class C>
void DemodBbPs::CheckMode(C& channel, const ModeCase& c)
{
    Start(channel, c.m_Mode);
    if (::testing::Test::HasFatalFailure())
        return;
    const int unit = c.m_Prefix + 188 + c.m_Fill + c.m_Trailer;
    // About 1.2 MB of records: the 1 MiB ring wraps at least once.
    constexpr int Packets = 6000;
    const std::vector<uint8_t> data = ReadBytes(channel, static_cast<size_t>(Packets) * unit);
    uint64_t k = 0;
    uint64_t firstPos = 0;
    uint32_t firstStamp = 0;
    uint64_t firstNs = 0;
    uint32_t firstCounter = 0;
    for (int i = 0; i < Packets; i++, k++)
    {
        while (!DemodBbPsWritten(k))
            k++;
        const uint8_t* at = &data[static_cast<size_t>(i) * unit];
        uint8_t expected[188];
        EmuKyDemodTsPacket(k, expected);
        ASSERT_EQ(0, std::memcmp(expected, at + c.m_Prefix, 188)) << "packet " << i;
        for (int z = 0; z < c.m_Fill; z++)
            ASSERT_EQ(0, at[c.m_Prefix + 188 + z]) << "packet " << i;
        const uint64_t pos = DemodBbPsPosOf(k);
        if (i == 0)
            firstPos = pos;
        // The time prefixes against the records' positions at the rate.
        if (c.m_Prefix == 4)
        {
            const uint32_t stamp = DemodBbPsLe32(at);
            if (i == 0)
                firstStamp = stamp;
            const double ticks = double(pos - firstPos) * 54e6 / double(DemodBbPsByteRate);
            ASSERT_NEAR(ticks, double(uint32_t(stamp - firstStamp)), 2.0) << "packet " << i;
        }
        else if (c.m_Prefix == 8)
        {
            const uint64_t ns = uint64_t(DemodBbPsLe32(at)) * 1000000000u + DemodBbPsLe32(at + 4);
            ASSERT_LT(DemodBbPsLe32(at + 4), 1000000000u);
            if (i == 0)
                firstNs = ns;
            const double expectedNs = double(pos - firstPos) * 1e9 / double(DemodBbPsByteRate);
            ASSERT_NEAR(expectedNs, double(ns - firstNs), 2.0) << "packet " << i;
        }
        if (c.m_Trailer != 0)
        {
            const uint8_t* tail = at + c.m_Prefix + 188 + c.m_Fill;
            ASSERT_EQ(0x58, tail[0]);
            ASSERT_EQ(188 & 0xFF, tail[1]);
            const uint32_t counter = uint32_t(tail[2]) | uint32_t(tail[3]) << 8;
            if (i == 0)
                firstCounter = counter;
            // Every record counts, the ones left out too.
            const uint64_t records = DemodBbPsRecordOf(k) - DemodBbPsRecordOf(0);
            ASSERT_EQ((firstCounter + records) & 0xFFFF, counter) << "packet " << i;
        }
    }
    int flags = 0;
    int latched = 0;
    ASSERT_EQ(NURVO_OK, channel.GetFlags(flags, latched));
    EXPECT_EQ(4, latched & 4);
    EXPECT_EQ(0, latched & 2);
    // The meter's short window sees the emulated ring's delivery jitter on a
    // busy host: 1.5 %.
    EXPECT_NEAR(DemodBbPsTsRate, MeasuredRate(channel, unit), DemodBbPsTsRate * 0.015);
}

// Every mode: the packets in order across more than a ring of records, the
// records with the error bit and the type-1 records left out, each packet
// shaped as the mode says, the sync-error flag latched and the rate.
TEST_F(DemodBbPs, ModesShapeThePacketsOfTheBuiltInStream)
{
    const ModeCase cases[] = {
        {17, 0, 0, 0},
        {18, 0, 16, 0},
        {17 | DemodBbPsStamp54, 4, 0, 0},
        {17 | DemodBbPsRawTime, 8, 0, 0},
        {18 | DemodBbPsRawTime | DemodBbPsStamp54, 4, 16, 0},  // bit 24 wins
    };
    for (const ModeCase& c : cases)
    {
        SCOPED_TRACE(c.m_Mode);
        CheckMode(m_Inp, c);
    }
}

// Mode 25 is the trailer mode of transparent-packet ports: the port lacks
// the capability, so only the channel itself takes it.
TEST_F(DemodBbPs, TrailerModeCountsEveryRecord)
{
    EXPECT_EQ(NURVO_E_INVALID_MODE, m_Inp.SetRxMode(25));
    std::unique_ptr<DemodInpChannel_Bb2> channel = Direct();
    ASSERT_NE(nullptr, channel);
    const ModeCase cases[] = {{25, 0, 16, 4}, {25 | DemodBbPsStamp54, 4, 16, 4}, {25 | DemodBbPsRawTime, 8, 16, 4}};
    for (const ModeCase& c : cases)
    {
        SCOPED_TRACE(c.m_Mode);
        CheckMode(*channel, c);
    }
}

TEST_F(DemodBbPs, SyncLossRaisesTheFlagAndTheStreamResumes)
{
    Start(17);
    const std::vector<uint8_t> before = ReadBytes(500 * 188);
    ASSERT_EQ(0, IndexOf(before.data(), 0, 1));
    ASSERT_TRUE(EmuControl::InjectKySyncLoss("/dev/KyPcie3", DemodBbPsPort, 100));
    constexpr size_t After = 6000;
    const std::vector<uint8_t> after = ReadBytes(After * 188);
    // The written packets after the first 500.
    std::vector<uint64_t> ks;
    for (uint64_t k = 0; ks.size() < 500 + After + 1000; k++)
        if (DemodBbPsWritten(k))
            ks.push_back(k);
    auto matches = [&](uint64_t k, size_t i) {
        uint8_t expected[188];
        EmuKyDemodTsPacket(k, expected);
        return std::memcmp(expected, &after[i * 188], 188) == 0;
    };
    // In order up to the loss; the record the junk fell into may come out
    // broken; the records after the junk are marked bad and left out; then
    // the stream goes on in order.
    size_t lost = 0;
    while (lost < After && matches(ks[500 + lost], lost))
        lost++;
    ASSERT_LT(lost, After - 100);
    size_t from = lost;
    int64_t resumed = IndexOf(&after[from * 188], ks[500 + lost], 100);
    if (resumed < 0)
        resumed = IndexOf(&after[++from * 188], ks[500 + lost], 100);
    ASSERT_GT(resumed, static_cast<int64_t>(ks[500 + from]));
    size_t j = 0;
    while (ks[j] != static_cast<uint64_t>(resumed))
        j++;
    for (size_t i = from; i < After; i++, j++)
        ASSERT_TRUE(matches(ks[j], i)) << "packet " << i;
    int flags = 0;
    int latched = 0;
    ASSERT_EQ(NURVO_OK, m_Inp.GetFlags(flags, latched));
    EXPECT_EQ(4, latched & 4);
}

TEST_F(DemodBbPs, InputStreamIdentifierReachesTheService)
{
    struct Case
    {
        int m_Isi;
        NURVO_RESULT m_Result;
        int m_Held;  // what the service holds afterwards
    } cases[] = {
        {255, NURVO_OK, 255}, {-1, NURVO_E_PLP_ID, 255}, {-2, NURVO_OK, -2},
        {256, NURVO_E_PLP_ID, -2}, {0, NURVO_OK, 0},     {-3, NURVO_E_PLP_ID, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Isi);
        KyDvbS2StreamSelPars pars{c.m_Isi};
        EXPECT_EQ(c.m_Result, m_Inp.SetStreamSelection(pars));
        KyDvbS2StreamSelPars held{12345};
        ASSERT_EQ(NURVO_OK, m_Inp.GetStreamSelection(held));
        EXPECT_EQ(c.m_Held, held.m_Isi);
    }
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_Inp.SetSpectrumInversion(true));
}

TEST_F(DemodBbPs, ResetEmptiesTheFifoAndEndsIdle)
{
    Start(17);
    ReadBytes(100 * 188);
    EXPECT_EQ(NURVO_E_INVALID_MODE, m_Inp.Reset(2));
    ASSERT_EQ(NURVO_OK, m_Inp.Reset(0));
    int control = -1;
    ASSERT_EQ(NURVO_OK, m_Inp.GetRxControl(control));
    EXPECT_EQ(0, control);
    int load = -1;
    ASSERT_EQ(NURVO_OK, m_Inp.GetFifoLoad(load));
    EXPECT_EQ(0, load);
    int flags = -1;
    int latched = -1;
    ASSERT_EQ(NURVO_OK, m_Inp.GetFlags(flags, latched));
    EXPECT_EQ(0, latched & 6);
    // Started again, the stream plays from its start.
    ASSERT_EQ(NURVO_OK, m_Inp.SetRxControl(1));
    const std::vector<uint8_t> data = ReadBytes(16 * 188);
    EXPECT_EQ(0, IndexOf(data.data(), 0, 16));
}

// A reader that waits for more than the FIFO holds while another thread
// stops and resets the channel: the read ends with NURVO_E_IDLE and never
// hands back a short copy as data.
TEST_F(DemodBbPs, ReadRacingResetEndsIdle)
{
    std::unique_ptr<DemodInpChannel_Bb2> channel = Direct();
    ASSERT_NE(nullptr, channel);
    for (int round = 0; round < 20; round++)
    {
        SCOPED_TRACE(round);
        Start(*channel, 17);
        std::vector<uint8_t> data(4 * 1024 * 1024);
        NURVO_RESULT result = NURVO_OK;
        std::thread reader(
            [&] { result = channel->Read(reinterpret_cast<char*>(data.data()), static_cast<int>(data.size())); });
        // Varies the moment of the reset; the join is the synchronisation.
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
        EXPECT_EQ(NURVO_OK, channel->Reset(0));
        reader.join();
        EXPECT_EQ(NURVO_E_IDLE, result);
    }
}
