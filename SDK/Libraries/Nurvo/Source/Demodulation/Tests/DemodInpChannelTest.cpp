// The classic demodulator channel on the emulated demodulator card
// /dev/Orb4 (ORB-2126) with the stand-in demodulation service: the I/Q
// port's front end and host demodulation of the DVB-T signal it plays, the
// IF-ADC port and the DVB-S2 port demodulated in hardware. What the channel
// programs is read back from the card's register journal and the service's
// transcript.
#include "DemodWideHex.h"
#include "Demodulation/DemodInpChannel.h"
#include "SoftModem/BasicSwDemod.h"

#include "DefaultCards.h"
#include "DemodClassicInp.h"
#include "Core/EmuControl.h"
#include "EmulationFixture.h"
#include "PipeFixtures.h"
#include "SanitizedBuild.h"
#include "TestStreamCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Base offsets of the three register blocks the tests look at. An expectation adds a register's
// own offset, so DemodAdc + 0x30 picks the journal entries for 0x1230.
constexpr uint32_t DemodAdc = 0x1200;
constexpr uint32_t DemodIqd = 0x1300;
constexpr uint32_t DemodSrc = 0x1400;
constexpr int64_t DemodTuneHz = 474000000;
// A 4-byte stamp and a 188-byte packet. Tests that receive without stamps pass 188 to ReadRecords
// instead.
constexpr int DemodRecordBytes = 192;
constexpr std::chrono::seconds DemodPatience(60);
// Until the channel's FIFO of 8 MiB fills with the stream that is not read:
// 25 s at 4,000,000 bytes/s, 100 s at 1,000,000.
constexpr std::chrono::seconds DemodFillPatience(NurvoSanitizedBuild ? 500 : 125);
// The I/Q port's rate in bytes a second: a sanitized build takes a third of
// a processor to demodulate a quarter of it.
constexpr int DemodTestSampleRate = NurvoSanitizedBuild ? 1000000 : 4000000;


// Keeps the order and the repeats of the writes, so comparing the result with a list checks how
// often, in what order and with what values one register was written. An empty result means it was
// not written at all.
std::vector<uint32_t> DemodWritesTo(const std::vector<std::pair<uint32_t, uint32_t>>& journal, uint32_t offset)
{
    std::vector<uint32_t> words;
    for (const auto& write : journal)
        if (write.first == offset)
            words.push_back(write.second);
    return words;
}

// Each test attaches m_Channel itself, because the port and the access mode differ from test to
// test. The fixture provides the card, the running service and the attached device.
class DemodInpChannelTest : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        // The I/Q port plays its signal at a ninth of the air's rate (a
        // sanitized build: a 36th), so that a loaded host demodulates every
        // sample.
        const std::string cards = Orb4CardsPlayingAt(DemodTestSampleRate);
        ASSERT_FALSE(cards.empty());
        WriteCards(cards);
        ASSERT_TRUE(m_Service.Start());
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Orb4Serial));
    }
    // This runs after a failed assertion too, possibly before the test attached its channel, hence
    // the check of Impl(). The channel goes before the device whose port it uses.
    void TearDown() override
    {
        if (m_Channel.Impl() != nullptr)
            m_Channel.Detach(0);
        m_Device.Detach();
        EmulationFixture::TearDown();
    }
    // The codes stay in the order of the transcript, so a test can check what came first or search
    // onwards from one code. Requests on other pipes are left out.
    std::vector<std::string> ServiceCodes() const
    {
        std::vector<std::string> codes;
        for (const TranscriptEntry& e : m_Service.Transcript())
            if (e.m_Pipe == "DemodRecvPipe")
                codes.push_back(e.m_Cmd);
        return codes;
    }
    // Gives the whole entries where ServiceCodes gives only the codes, for tests that look into
    // the XML of a request.
    std::vector<TranscriptEntry> ServiceRequests(const std::string& code) const
    {
        std::vector<TranscriptEntry> found;
        for (const TranscriptEntry& e : m_Service.Transcript())
            if (e.m_Pipe == "DemodRecvPipe" && e.m_Cmd == code)
                found.push_back(e);
        return found;
    }
    // Waits until the FIFO holds count bytes and reads them.
    std::vector<unsigned char> ReadRecords(int count, int recordBytes = DemodRecordBytes)
    {
        std::vector<unsigned char> bytes(static_cast<size_t>(count) * recordBytes);
        const auto deadline = std::chrono::steady_clock::now() + DemodPatience;
        int load = 0;
        // Polls every 20 ms until the whole request is waiting: 2,000 records of 192 bytes need a
        // load of 384,000. A request larger than the 8 MiB FIFO could not be met and would end at
        // the deadline.
        while (load < static_cast<int>(bytes.size()) && std::chrono::steady_clock::now() < deadline)
        {
            EXPECT_EQ(NURVO_OK, m_Channel.GetFifoLoad(load));
            if (load < static_cast<int>(bytes.size()))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_GE(load, static_cast<int>(bytes.size()));
        // The expectation above only records the failure, so a short load has to leave here,
        // before Read is asked for bytes that are not there. Callers recognise the timeout by the
        // empty result.
        if (load < static_cast<int>(bytes.size()))
            return {};
        EXPECT_EQ(NURVO_OK, m_Channel.Read(reinterpret_cast<char*>(bytes.data()), static_cast<int>(bytes.size())));
        return bytes;
    }
    // Records of 4-byte stamps and packets of the played test stream: stamps
    // rise, packet numbers (payload byte and continuity counter) count.
    static void ExpectCountingRecords(const std::vector<unsigned char>& bytes, bool stamped = true)
    {
        // Without this an empty result of ReadRecords would pass, as the loop below would have
        // nothing to check.
        ASSERT_FALSE(bytes.empty());
        const size_t size = stamped ? DemodRecordBytes : 188;
        uint32_t lastStamp = 0;
        int lastNumber = -1;
        for (size_t at = 0; at + size <= bytes.size(); at += size)
        {
            const unsigned char* r = &bytes[at];
            // The stamp is little-endian: bytes 01 02 00 00 give 513. The top byte is widened to
            // unsigned before the shift, since a value from 128 up shifted by 24 does not fit a
            // signed int. Without stamps the value stays 0 and the comparison below holds
            // trivially.
            const uint32_t stamp = stamped ? r[0] | r[1] << 8 | r[2] << 16 | static_cast<uint32_t>(r[3]) << 24 : 0;
            // Taken before the packet check, which is handed lastNumber. The first record has no
            // predecessor, so its stamp must not be compared with the initial 0.
            const bool first = lastNumber < 0;
            ASSERT_EQ("", TestStreamPacketFault(stamped ? r + 4 : r, lastNumber)) << "record at " << at;
            if (!first)
            {
                // The signed difference lets the 32-bit counter wrap: 0x10 after 0xFFFFFFF0 is a
                // step of 32, not a step back. At 54 MHz it wraps about every 80 seconds. Equal
                // stamps are allowed.
                ASSERT_GE(static_cast<int32_t>(stamp - lastStamp), 0) << "record at " << at;
            }
            lastStamp = stamp;
        }
        if (stamped)
        {
            // Equal stamps pass the loop, so this catches a counter that stands still. It compares
            // the low 16 bits of the first and last stamps, so a single stamped record cannot
            // pass.
            EXPECT_NE(static_cast<uint32_t>(bytes[0] | bytes[1] << 8), lastStamp & 0xFFFF);
        }
    }

    // The order of the members matters: m_Service is built from m_PipeDir, and destruction runs in
    // reverse, so the channel goes before the device, and the service before its directory.
    TempPipeDir m_PipeDir;
    ServiceStandIn m_Service{m_PipeDir};
    KyDevice m_Device;
    DemodClassicInp m_Channel;
};

TEST_F(DemodInpChannelTest, InitialisationProgramsTheFrontEndInOrder)
{
    // The journal is switched on before the attach, because the writes under test are made during
    // it.
    ASSERT_TRUE(EmuControl::JournalRegisterWrites(Orb4Path, true));
    ASSERT_EQ(NURVO_OK, RetryWhileServiceUnreachable([&] { return m_Channel.AttachToPort(&m_Device, 1, true); }));
    std::vector<std::pair<uint32_t, uint32_t>> journal;
    ASSERT_TRUE(EmuControl::TakeRegisterJournal(Orb4Path, journal));
    // ADC serial writes (address, data): reset on and off, then register 104.
    EXPECT_EQ((std::vector<uint32_t>{110, 110, 104}), DemodWritesTo(journal, DemodAdc + 0x30));
    // Address and data go to two registers, so the two lists are read in pairs by position: 110
    // gets 1, 110 gets 0, 104 gets 14.
    EXPECT_EQ((std::vector<uint32_t>{1, 0, 14}), DemodWritesTo(journal, DemodAdc + 0x34));
    EXPECT_EQ((std::vector<uint32_t>{22000}), DemodWritesTo(journal, DemodAdc + 0x18));
    EXPECT_EQ((std::vector<uint32_t>{32767}), DemodWritesTo(journal, DemodAdc + 0x14));
    EXPECT_EQ((std::vector<uint32_t>{400000}), DemodWritesTo(journal, DemodAdc + 0x10));
    EXPECT_EQ((std::vector<uint32_t>{25}), DemodWritesTo(journal, DemodAdc + 0x20));
    EXPECT_EQ((std::vector<uint32_t>{28}), DemodWritesTo(journal, DemodAdc + 0x28));
    uint32_t adcControl = 0;
    ASSERT_TRUE(EmuControl::PeekRegister(Orb4Path, DemodAdc, adcControl));
    // The mask looks at bits 0, 4, 8 and 12 alone. Bit 8 must be clear and the other three set;
    // the remaining bits of the register are not checked.
    EXPECT_EQ(0x1011u, adcControl & 0x1111u);      // capture, gain and offset control on, test mode off
    // The converter runs at the IF ADC's rate; the I/Q demodulator is not bypassed.
    EXPECT_EQ((std::vector<uint32_t>{2216961079u}), DemodWritesTo(journal, DemodSrc + 0x10));
    uint32_t word = 0;
    ASSERT_TRUE(EmuControl::PeekRegister(Orb4Path, DemodSrc, word));
    EXPECT_EQ(1u, word & 1);
    ASSERT_TRUE(EmuControl::PeekRegister(Orb4Path, DemodIqd, word));
    EXPECT_EQ(0u, word & 1);
    // The service: attach, initialise, event pipe, version.
    const std::vector<std::string> codes = ServiceCodes();
    // Only the first two codes are fixed, and more may follow. The assertion also keeps the
    // indexing below within the vector.
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ("1", codes[0]);
    EXPECT_EQ("3", codes[1]);

    int value = 0;
    DemodInpChannel& impl = *m_Channel.Impl();
    EXPECT_EQ(NURVO_OK, impl.GetAttribute(4, value));
    EXPECT_EQ(860, value);
    EXPECT_EQ(NURVO_OK, impl.GetAttribute(7, value));
    EXPECT_EQ(50, value);
    // A value that no attribute returns here: finding it unchanged after both refusals shows that
    // a refused attribute does not write its output.
    value = 77;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, impl.GetAttribute(3, value));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, impl.GetAttribute(8, value));
    EXPECT_EQ(77, value);
}

TEST_F(DemodInpChannelTest, FrontEndFixedPoints)
{
    ASSERT_EQ(NURVO_OK, RetryWhileServiceUnreachable([&] { return m_Channel.AttachToPort(&m_Device, 1, true); }));
    DemodInpChannel& impl = *m_Channel.Impl();
    // Switched on only after the attach, so the writes of the initialisation do not mix with those
    // of the cases.
    ASSERT_TRUE(EmuControl::JournalRegisterWrites(Orb4Path, true));
    struct Case
    {
        int m_If;
        NURVO_RESULT m_Result;
        // The expected values equal the frequency times 2^18 / 40,000,000, rounded to nearest. 36
        // MHz gives 235,929.6 and so 235930; 77 Hz gives 0.505 and so 1, while 1 Hz rounds to 0
        // and is refused. 40 MHz would give the full 2^18 and is refused as well.
        uint32_t m_Increment;
    } ifCases[] = {{36000000, NURVO_OK, 235930}, {0, NURVO_E_INVALID_RATE, 0}, {-1, NURVO_E_INVALID_RATE, 0},
                   {1, NURVO_E_INVALID_RATE, 0}, {77, NURVO_OK, 1}, {40000000, NURVO_E_INVALID_RATE, 0}};
    for (const Case& c : ifCases)
    {
        SCOPED_TRACE(c.m_If);
        std::vector<std::pair<uint32_t, uint32_t>> journal;
        // Empties the journal, so that the second take holds the writes of this case alone.
        ASSERT_TRUE(EmuControl::TakeRegisterJournal(Orb4Path, journal));
        EXPECT_EQ(c.m_Result, impl.SetDemodIfFrequency(c.m_If));
        ASSERT_TRUE(EmuControl::TakeRegisterJournal(Orb4Path, journal));
        const std::vector<uint32_t> expected =
            c.m_Result == NURVO_OK ? std::vector<uint32_t>{c.m_Increment} : std::vector<uint32_t>{};
        EXPECT_EQ(expected, DemodWritesTo(journal, DemodIqd + 0x04));
    }
    struct RateCase
    {
        int m_Rate;
        NURVO_RESULT m_Result;
        // The rate as a 32-bit fraction of 40 MHz, rounded: 20647059 / 40000000 * 2^32 gives
        // 2216961079. At exactly 40 MHz the fraction would be 2^32, which does not fit; the word
        // is then 0 and bit 0 of the control register is off.
        uint32_t m_Fraction;
        uint32_t m_On;
    } rateCases[] = {{20647059, NURVO_OK, 2216961079u, 1}, {40000000, NURVO_OK, 0, 0},
                     {0, NURVO_E_INVALID_RATE, 0, 0}, {40000001, NURVO_E_INVALID_RATE, 0, 0}};
    for (const RateCase& c : rateCases)
    {
        SCOPED_TRACE(c.m_Rate);
        std::vector<std::pair<uint32_t, uint32_t>> journal;
        ASSERT_TRUE(EmuControl::TakeRegisterJournal(Orb4Path, journal));
        EXPECT_EQ(c.m_Result, impl.SetDemodSampleRate(c.m_Rate));
        ASSERT_TRUE(EmuControl::TakeRegisterJournal(Orb4Path, journal));
        if (c.m_Result != NURVO_OK)
        {
            // Stricter than the check of the IF cases: a refused rate may not write any register,
            // not just leave the fraction alone.
            EXPECT_TRUE(journal.empty());
            continue;
        }
        EXPECT_EQ((std::vector<uint32_t>{c.m_Fraction}), DemodWritesTo(journal, DemodSrc + 0x10));
        uint32_t control = 0;
        ASSERT_TRUE(EmuControl::PeekRegister(Orb4Path, DemodSrc, control));
        EXPECT_EQ(c.m_On, control & 1);
    }
    // Filters of the port's tables; others are refused.
    EXPECT_EQ(NURVO_OK, impl.SetAntiAliasingFilter(6000000));
    EXPECT_EQ(NURVO_E_INVALID_BANDWIDTH, impl.SetAntiAliasingFilter(6500000));
}

TEST_F(DemodInpChannelTest, RefusalsOfTheChannel)
{
    ASSERT_EQ(NURVO_OK, RetryWhileServiceUnreachable([&] { return m_Channel.AttachToPort(&m_Device, 1, true); }));
    DemodInpChannel& impl = *m_Channel.Impl();
    KyDvbT2StreamSelPars t2{-1, -1};
    KyDvbT2StreamSelPars t2Passing{-2, -1};
    KyDvbC2StreamSelPars c2{256, 0, -2};
    // Both the data slice 256 and the PLP 300 are out of range, so the error returned tells which
    // is checked first. The set above has a valid PLP and reaches the data slice check.
    KyDvbC2StreamSelPars c2BadPlp{256, 300, -2};
    KyAtsc3StreamSelPars a3{64};
    // Packet identifiers have 13 bits, so 8191 is the largest and 8192 the first value outside.
    KyT2MiStreamSelPars t2mi{8192, -1};
    KyT2MiStreamSelPars t2miRate{0x100, 0};
    KyIsdbtStreamSelPars isdbt{};
    KyPar par;
    struct Case
    {
        const char* m_What;
        // The calls are deferred and run in table order on one channel, so a case sees the state
        // the earlier ones left. The lambdas refer to the parameter sets above, which must outlive
        // the loop.
        std::function<NURVO_RESULT()> m_Call;
        NURVO_RESULT m_Result;
    } cases[] = {
        {"receive before any tune", [&] { return impl.SetRxControl(1); }, NURVO_E_INVALID_MODTYPE},
        {"reset mode 2", [&] { return impl.Reset(2); }, NURVO_E_INVALID_MODE},
        {"tuning mode 2", [&] { return impl.SetTuningMode(2); }, NURVO_E_INVALID_MODE},
        {"DVB-T2 PLP -1", [&] { return impl.SetStreamSelection(t2); }, NURVO_E_PLP_ID},
        {"DVB-T2 PLP -2 goes on to the hardware", [&] { return impl.SetStreamSelection(t2Passing); }, NURVO_OK},
        {"DVB-C2 PLP checked first", [&] { return impl.SetStreamSelection(c2BadPlp); }, NURVO_E_PLP_ID},
        {"DVB-C2 data slice 256", [&] { return impl.SetStreamSelection(c2); }, NURVO_E_DSLICE_ID},
        {"ATSC 3.0 PLP 64", [&] { return impl.SetStreamSelection(a3); }, NURVO_E_PLP_ID},
        {"T2-MI PID 8192", [&] { return impl.SetStreamSelection(t2mi); }, NURVO_E_INVALID_ARG},
        {"T2-MI rate 0", [&] { return impl.SetStreamSelection(t2miRate); }, NURVO_E_INVALID_ARG},
        {"ISDB-T without ISDB-T", [&] { return impl.GetStreamSelection(isdbt); }, NURVO_E_INVALID_MODE},
        {"parameters without host demodulation", [&] { return impl.SetPars(1, &par); }, NURVO_E_NOT_SUPPORTED},
        {"polarity", [&] { return impl.PolarityControl(1); }, NURVO_E_NOT_SUPPORTED},
        {"filter of no table", [&] { return impl.SetAntiAliasingFilter(7500000); }, NURVO_E_INVALID_BANDWIDTH},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_What);
        EXPECT_EQ(c.m_Result, c.m_Call());
    }
    // Supported statistics while demodulating on the host: the adaptor's
    // list, then the channel RF level; no room for it gives 4097.
    KyDemodPars dvbt = DemodClassicDvbT8();
    // Host demodulation starts only after the table, since two of its cases depend on no
    // demodulation having been set: receiving before any tune, and setting parameters.
    ASSERT_EQ(NURVO_OK, impl.SetDemodControl(&dvbt));
    std::vector<KyStatistic> stats(64);
    // The count goes in as the room in the array and comes back as the number of entries filled.
    int count = static_cast<int>(stats.size());
    ASSERT_EQ(NURVO_OK, impl.GetSupportedStatistics(count, stats.data()));
    ASSERT_GE(count, 2);
    EXPECT_EQ(5, stats[static_cast<size_t>(count - 1)].m_StatisticId);
    // One entry less than needed. The call must fail and leave this count as it was, so it does
    // not report the size required.
    int exact = count - 1;
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, impl.GetSupportedStatistics(exact, stats.data()));
    EXPECT_EQ(count - 1, exact);
}

TEST_F(DemodInpChannelTest, TuneLimitsAndQamBandwidths)
{
    ASSERT_EQ(NURVO_OK, RetryWhileServiceUnreachable([&] { return m_Channel.AttachToPort(&m_Device, 1, true); }));
    KyDemodPars dvbt = DemodClassicDvbT8();
    // One hertz outside either end of the range 50 to 860 MHz, the same limits that the port gives
    // as attributes 7 and 4.
    EXPECT_EQ(NURVO_E_INVALID_FREQ, m_Channel.Tune(860000001, &dvbt));
    EXPECT_EQ(NURVO_E_INVALID_FREQ, m_Channel.Tune(49999999, &dvbt));
    // The frequency used with this set is within the limits, so the refusal comes from the
    // modulation.
    KyDemodPars dvbs2;
    dvbs2.SetModType(NURVO_MOD_DVBS2_QPSK);
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_Channel.Tune(DemodTuneHz, &dvbs2));

    KyDemodPars qam;
    qam.SetModType(NURVO_MOD_QAM64);
    qam.Qam()->m_Annex = 2;
    qam.Qam()->m_SymRate = 9000000;
    EXPECT_EQ(NURVO_E_INVALID_MODPARS, m_Channel.Tune(DemodTuneHz, &qam));
    qam.Qam()->m_SymRate = 6900000;
    ASSERT_EQ(NURVO_OK, m_Channel.Tune(DemodTuneHz, &qam));
    BasicSwDemod* sw = m_Channel.Impl()->SwDemod();
    ASSERT_NE(nullptr, sw);
    // This is 64,000,000 / 6. The engine keeps the fractional part, while the service is sent the
    // whole number 10666666, as checked below.
    EXPECT_NEAR(10666666.67, sw->Engine()->SampleRate(), 0.01);
    const std::vector<TranscriptEntry> tunes = ServiceRequests("37");
    ASSERT_FALSE(tunes.empty());
    // The local I/Q set: 8 MHz channel, the sample rate truncated.
    const std::wstring xml = tunes.back().Xml();
    EXPECT_NE(std::wstring::npos, xml.find(DemodWideHex(L"bw=\"8000000\"")));
    EXPECT_NE(std::wstring::npos, xml.find(DemodWideHex(L"samp=\"10666666\"")));
}

TEST_F(DemodInpChannelTest, DvbTOnTheIqPortIsDemodulatedOnTheHost)
{
    ASSERT_EQ(NURVO_OK, RetryWhileServiceUnreachable([&] { return m_Channel.AttachToPort(&m_Device, 1, true); }));
    ASSERT_TRUE(EmuControl::JournalRegisterWrites(Orb4Path, true));
    KyDemodPars dvbt = DemodClassicDvbT8();
    ASSERT_EQ(NURVO_OK, m_Channel.Tune(DemodTuneHz, &dvbt));

    // The hardware-layer trace: tune with the local I/Q set, tuner settings,
    // NCO increment of the returned 36 MHz IF, converter fraction and the
    // 8 MHz low-pass filter.
    const std::vector<std::string> codes = ServiceCodes();
    // The search for code 12 starts at the tune request, so a code 12 sent before it does not
    // count.
    const auto tune = std::find(codes.begin(), codes.end(), "37");
    ASSERT_NE(codes.end(), tune);
    EXPECT_NE(codes.end(), std::find(tune, codes.end(), "12"));
    std::vector<std::pair<uint32_t, uint32_t>> journal;
    ASSERT_TRUE(EmuControl::TakeRegisterJournal(Orb4Path, journal));
    EXPECT_EQ((std::vector<uint32_t>{235930}), DemodWritesTo(journal, DemodIqd + 0x04));
    // Truncated to 9142857, unlike the engine's rate. Dividing by 20 MHz instead of 40 MHz leaves
    // twice the fraction, so adding one and halving rounds to nearest: 1963413590 becomes
    // 981706795. The shift needs the 64-bit type.
    const uint64_t rate = 64000000 / 7;
    EXPECT_EQ((std::vector<uint32_t>{static_cast<uint32_t>(((rate << 32) / 20000000 + 1) / 2)}),
              DemodWritesTo(journal, DemodSrc + 0x10));
    // Only the number of writes to this register is checked, not the values written.
    EXPECT_EQ(11u, DemodWritesTo(journal, DemodIqd + 0x14).size());
    BasicSwDemod* sw = m_Channel.Impl()->SwDemod();
    ASSERT_NE(nullptr, sw);
    EXPECT_DOUBLE_EQ(64000000.0 / 7.0, sw->Engine()->SampleRate());
    ASSERT_TRUE(EmuControl::JournalRegisterWrites(Orb4Path, false));

    // The mode is 17, as in the tests without stamps, with bit 24 added, which puts the 4-byte
    // stamp before each packet.
    ASSERT_EQ(NURVO_OK, m_Channel.SetRxMode(0x1000011));
    ASSERT_EQ(NURVO_OK, m_Channel.SetRxControl(1));
    const std::vector<unsigned char> records = ReadRecords(2000);
    ExpectCountingRecords(records);
    // The stamps count 54 MHz periods of the stream's time at its rate
    // (packets of one delivery share a stamp).
    int tsRate = 0;
    ASSERT_EQ(NURVO_OK, m_Channel.GetTsRateBps(tsRate));
    ASSERT_GT(tsRate, 0);
    // A fatal failure inside ExpectCountingRecords leaves only that function. Without this check a
    // timed-out read would go on to index an empty vector.
    ASSERT_EQ(2000u * DemodRecordBytes, records.size());
    const unsigned char* last = &records[records.size() - DemodRecordBytes];
    const uint32_t first = records[0] | records[1] << 8 | records[2] << 16 | static_cast<uint32_t>(records[3]) << 24;
    const uint32_t end = last[0] | last[1] << 8 | last[2] << 16 | static_cast<uint32_t>(last[3]) << 24;
    // 2,000 packets have 1,999 intervals between their starts. At 24,000,000 bit/s these 3,006,496
    // bits would take 0.125 s, or 6,764,616 periods. The tenth of tolerance below covers stamps
    // shared within a delivery.
    const double expected = 1999.0 * 188 * 8 / tsRate * 54e6;
    EXPECT_NEAR(expected, static_cast<double>(end - first), expected * 0.1);

    KyStatistic stats[2] = {KyStatistic(512), KyStatistic(262)};
    ASSERT_EQ(NURVO_OK, m_Channel.GetStatistics(2, stats));
    EXPECT_EQ(NURVO_OK, stats[0].m_NurvoResult);
    EXPECT_TRUE(stats[0].m_ValueBool);
    EXPECT_EQ(NURVO_OK, stats[1].m_NurvoResult);
    EXPECT_GT(stats[1].m_ValueInt, 0);

    // Not reading: the FIFO overflows (flag 2), then reception goes on.
    int status = 0;
    int latched = 0;
    const auto deadline = std::chrono::steady_clock::now() + DemodFillPatience;
    // Nothing is read here, so the FIFO has to fill. The latched flags are watched because they
    // still show an overflow that the current status may no longer show.
    while ((latched & 2) == 0 && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(NURVO_OK, m_Channel.GetFlags(status, latched));
    }
    ASSERT_EQ(2, latched & 2);
    // What was kept is read, then the packets go on counting.
    int load = 0;
    ASSERT_EQ(NURVO_OK, m_Channel.GetFifoLoad(load));
    ASSERT_EQ(0, load % DemodRecordBytes);
    std::vector<char> kept(static_cast<size_t>(load));
    ASSERT_EQ(NURVO_OK, m_Channel.Read(kept.data(), load));
    // Cleared after the kept data is read and there is room again; with a full FIFO the next
    // packets could latch the flag at once.
    ASSERT_EQ(NURVO_OK, m_Channel.ClearFlags(2));
    // A new call starts counting afresh, so the packets lost in the overflow do not count as a
    // fault.
    ExpectCountingRecords(ReadRecords(500));
    ASSERT_EQ(NURVO_OK, m_Channel.GetFlags(status, latched));
    EXPECT_EQ(0, latched & 2);
    ASSERT_EQ(NURVO_OK, m_Channel.SetRxControl(0));
}

TEST_F(DemodInpChannelTest, TheIqPortsSignalLoopsWithoutLosingAPacket)
{
    // The played file holds the test stream's 8,192 packets once: a run of
    // more packets that count without a break crosses its join.
    ASSERT_EQ(NURVO_OK, RetryWhileServiceUnreachable([&] { return m_Channel.AttachToPort(&m_Device, 1, true); }));
    KyDemodPars dvbt = DemodClassicDvbT8();
    ASSERT_EQ(NURVO_OK, m_Channel.Tune(DemodTuneHz, &dvbt));
    ASSERT_EQ(NURVO_OK, m_Channel.SetRxMode(17));
    ASSERT_EQ(NURVO_OK, m_Channel.SetRxControl(1));
    std::vector<unsigned char> packets;
    // The target is 8,704 packets, reached in nine reads of 1,024. HasFailure ends the loop when a
    // read times out, since an empty result would never bring it closer.
    while (packets.size() < (EmuSignalFiles::TestPackets + 512u) * 188 && !HasFailure())
    {
        const std::vector<unsigned char> more = ReadRecords(1024, 188);
        packets.insert(packets.end(), more.begin(), more.end());
    }
    // The reads are checked as one run, so a packet lost between two of them shows up as well.
    ExpectCountingRecords(packets, false);
    int status = 0;
    int latched = 0;
    ASSERT_EQ(NURVO_OK, m_Channel.GetFlags(status, latched));
    EXPECT_EQ(0, latched & 2);
    ASSERT_EQ(NURVO_OK, m_Channel.SetRxControl(0));
}

TEST_F(DemodInpChannelTest, IfAdcPortNeedsExclusiveAccessAndRunsTheEngineInIfMode)
{
    EXPECT_EQ(NURVO_E_EXCL_MANDATORY, m_Channel.AttachToPort(&m_Device, 2, false));
    // The refusal must come before the service is contacted: no request has reached its pipe.
    EXPECT_TRUE(ServiceCodes().empty());

    ASSERT_EQ(NURVO_OK, RetryWhileServiceUnreachable([&] { return m_Channel.AttachToPort(&m_Device, 2, true); }));
    KyDemodPars dvbt = DemodClassicDvbT8();
    ASSERT_EQ(NURVO_OK, m_Channel.Tune(DemodTuneHz, &dvbt));
    // The old-style DVB-T set: everything detected, bandwidth code 4 (8 MHz).
    const std::vector<TranscriptEntry> control = ServiceRequests("15");
    ASSERT_EQ(1u, control.size());
    EXPECT_NE(std::wstring::npos, control[0].Xml().find(L"090000000f000000f4ff0f00ffffffff"));
    BasicSwDemod* sw = m_Channel.Impl()->SwDemod();
    ASSERT_NE(nullptr, sw);
    // The rate the converter is given when port 1 is initialised, here used by the engine itself.
    EXPECT_DOUBLE_EQ(20647059.0, sw->Engine()->SampleRate());
    EXPECT_TRUE(sw->Engine()->IfMode());
    // A 10 MHz channel has no bandwidth code on this path.
    KyDemodPars t2;
    t2.SetModType(NURVO_MOD_DVBT2);
    t2.DvbT2()->m_Bandwidth = 5;
    EXPECT_EQ(NURVO_E_INVALID_BANDWIDTH, m_Channel.Tune(DemodTuneHz, &t2));
}

TEST_F(DemodInpChannelTest, DvbS2PortTunesThroughTheServiceAndReadsItsStream)
{
    ASSERT_EQ(NURVO_OK, RetryWhileServiceUnreachable([&] { return m_Channel.AttachToPort(&m_Device, 3, true); }));
    // This port has no software demodulator even after the attach, so callers of SwDemod() must
    // expect null.
    EXPECT_EQ(nullptr, m_Channel.Impl()->SwDemod());
    KyDemodPars dvbs2;
    dvbs2.SetModType(NURVO_MOD_DVBS2_QPSK);
    dvbs2.DvbS2()->m_CodeRate = 15;
    dvbs2.DvbS2()->m_Pilots = 3;
    dvbs2.DvbS2()->m_SpecInv = 0x30;
    dvbs2.DvbS2()->m_FecFrame = 12;
    dvbs2.DvbS2()->m_SymRate = 27500000;
    // The frequency that the I/Q port accepts is outside this port's range; 1,200 MHz is inside.
    EXPECT_EQ(NURVO_E_INVALID_FREQ, m_Channel.Tune(DemodTuneHz, &dvbs2));
    ASSERT_EQ(NURVO_OK, m_Channel.Tune(1200000000, &dvbs2));
    EXPECT_FALSE(ServiceRequests("37").empty());

    ASSERT_EQ(NURVO_OK, m_Channel.SetRxMode(17));
    ASSERT_EQ(NURVO_OK, m_Channel.SetRxControl(1));
    ExpectCountingRecords(ReadRecords(1000, 188), false);
    ASSERT_EQ(NURVO_OK, m_Channel.SetRxControl(0));
}

} // namespace
