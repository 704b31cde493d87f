// The classic demodulator channel's RF power meter, calibrated RF level,
// error rates and parameters read back, on the emulated demodulator card
// /dev/Orb4 (ORB-2126) with the stand-in demodulation service, whose
// statistic answers the tests set through its statistics file. Port 1 has an
// RF power meter and the calibration record P1_RFCAL_V1 in the card's VPD:
// 40 degrees, 0.1 per degree, 16 frequencies from 100 MHz in 50 MHz steps,
// tables at -700 (offsets 10 to 25) and -300 (offsets 20 to 50 by 2).
#include "Demodulation/DemodInpChannel.h"
#include "SoftModem/BasicSwDemod.h"
#include "SoftModem/SoftDemodulation.h"
#include "dvbmd_demod.h"

#include "DefaultCards.h"
#include "DemodClassicInp.h"
#include "Core/EmuControl.h"
#include "EmulationFixture.h"
#include "MemoryHal.h"
#include "PipeFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t RfLvlRpm = 0x1500;
constexpr int64_t RfLvlTuneHz = 474000000;
constexpr int RfLvlStatChan = 5;
constexpr int RfLvlStatUncalib = 7;
constexpr int RfLvlStatTemp = 9;
constexpr int RfLvlStatBerPreVit = 260;
constexpr int RfLvlStatLock = 512;
constexpr std::chrono::seconds RfLvlPatience(60);

class DemodRfLevelTest : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        // The I/Q port plays its signal slower than the air would, so that
        // a loaded host demodulates every sample.
        const std::string cards = Orb4CardsPlayingAt(8000000);
        ASSERT_FALSE(cards.empty());
        WriteCards(cards);
        m_StatsPath = m_PipeDir.Base() + "/statistics";
        ASSERT_TRUE(m_Service.Start({"--demod-stats", m_StatsPath}));
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Orb4Serial));
    }
    void TearDown() override
    {
        if (m_Channel.Impl() != nullptr)
            m_Channel.Detach(0);
        m_Device.Detach();
        EmulationFixture::TearDown();
    }
    // The service's answers from now on, replaced whole.
    void SetServiceStatistics(const std::string& lines)
    {
        const std::string temporary = m_StatsPath + ".new";
        {
            std::ofstream file(temporary, std::ios::trunc);
            file << lines;
        }
        ASSERT_EQ(0, std::rename(temporary.c_str(), m_StatsPath.c_str()));
    }
    KyStatistic RfLevel()
    {
        KyStatistic stat(RfLvlStatChan);
        stat.m_ValueInt = -12345;
        EXPECT_EQ(NURVO_OK, m_Channel.GetStatistics(1, &stat));
        EXPECT_EQ(RfLvlStatChan, stat.m_StatisticId);
        return stat;
    }
    SoftDemodulation* Engine() const
    {
        BasicSwDemod* sw = m_Channel.Impl()->SwDemod();
        return sw != nullptr ? sw->Engine() : nullptr;
    }
    // Reads the pre-Viterbi bit-error rate (asked for stream 3) with the lock
    // until `accept` takes it or the patience ends.
    KyStatistic WaitBer(const std::function<bool(const KyStatistic&)>& accept)
    {
        KyStatistic stats[2] = {KyStatistic(RfLvlStatLock), KyStatistic(RfLvlStatBerPreVit)};
        const auto deadline = std::chrono::steady_clock::now() + RfLvlPatience;
        while (std::chrono::steady_clock::now() < deadline)
        {
            stats[1] = KyStatistic(RfLvlStatBerPreVit);
            stats[1].m_IdXtra[0] = 3;
            EXPECT_EQ(NURVO_OK, m_Channel.GetStatistics(2, stats));
            if (accept(stats[1]))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return stats[1];
    }

    TempPipeDir m_PipeDir;
    ServiceStandIn m_Service{m_PipeDir};
    std::string m_StatsPath;
    KyDevice m_Device;
    DemodClassicInp m_Channel;
};

TEST_F(DemodRfLevelTest, InitialisationConfiguresAndStopsTheMeter)
{
    ASSERT_EQ(NURVO_OK, RetryWhileServiceUnreachable([&] { return m_Channel.AttachToPort(&m_Device, 1, true); }));
    // K value 6, update window 4, idle window 7, measurement off.
    uint32_t control = 0;
    ASSERT_TRUE(EmuControl::PeekRegister(Orb4Path, RfLvlRpm, control));
    EXPECT_EQ(0x07460000u, control);
    // The RF level is always offered, also by the hardware demodulator.
    std::vector<KyStatistic> list(16);
    int count = static_cast<int>(list.size());
    ASSERT_EQ(NURVO_OK, m_Channel.GetSupportedStatistics(count, list.data()));
    ASSERT_GE(count, 1);
    EXPECT_EQ(RfLvlStatChan, list[static_cast<size_t>(count - 1)].m_StatisticId);
    // The meter's own port without exclusive access cannot be opened.
    m_Channel.Detach(0);
    EXPECT_EQ(NURVO_E_EXCL_MANDATORY, m_Channel.AttachToPort(&m_Device, 1, false));
}

// RfLvlChan = RfCalCorrection(L, whole MHz, temperature) + 488, where L is the
// uncalibrated level less 488, or less 523 between 144.9 and 146.0 MHz.
TEST_F(DemodRfLevelTest, CalibratedLevelWhileDemodulatingOnTheHost)
{
    ASSERT_EQ(NURVO_OK, RetryWhileServiceUnreachable([&] { return m_Channel.AttachToPort(&m_Device, 1, true); }));
    KyDemodPars dvbt = DemodClassicDvbT8();
    ASSERT_EQ(NURVO_OK, m_Channel.Tune(RfLvlTuneHz, &dvbt));
    ASSERT_NE(nullptr, Engine());
    struct Case
    {
        long long m_FrequencyHz;
        int m_Uncalibrated;
        int m_Temperature;
        int m_Level;
    } cases[] = {
        {474000000, 88, 40, 119},   // between grid points and tables
        {474000000, 88, 45, 124},   // 5 degrees above the reference add 5
        {600000000, 88, 38, 121},   // on a grid point
        {860000000, 88, 40, 132},   // beyond the last grid point
        {60000000, 88, 40, 106},    // below the grid
        {474000000, 400, 40, 435},  // above every table: the upper alone
        {474000000, -300, 40, -283}, // below every table: the lower alone
        {145500000, 100, 40, 83},   // the 145 MHz band takes 523
        {145000000, 100, 40, 83},
        {146000000, 100, 40, 119},  // its edges take 488
        {144900000, 100, 40, 119},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_FrequencyHz);
        SCOPED_TRACE(c.m_Uncalibrated);
        ASSERT_EQ(NURVO_OK, m_Channel.SetTunerFrequency(c.m_FrequencyHz, -1));
        SetServiceStatistics(std::to_string(RfLvlStatUncalib) + " " + std::to_string(c.m_Uncalibrated) + "\n" +
                             std::to_string(RfLvlStatTemp) + " " + std::to_string(c.m_Temperature) + "\n");
        const KyStatistic level = RfLevel();
        EXPECT_EQ(NURVO_OK, level.m_NurvoResult);
        EXPECT_EQ(c.m_Level, level.m_ValueInt);
    }
}

TEST_F(DemodRfLevelTest, CalibratedLevelFromTheHardwareDemodulator)
{
    ASSERT_EQ(NURVO_OK, RetryWhileServiceUnreachable([&] { return m_Channel.AttachToPort(&m_Device, 1, true); }));
    ASSERT_EQ(NURVO_OK, m_Channel.SetTunerFrequency(145500000, -1));
    SetServiceStatistics("7 100\n9 40\n5 -77\n");
    // The service's own RfLvlChan is replaced by the calibrated level.
    const KyStatistic level = RfLevel();
    EXPECT_EQ(NURVO_OK, level.m_NurvoResult);
    EXPECT_EQ(83, level.m_ValueInt);
}

// A failing part of the read fails the entry alone; the request succeeds.
TEST_F(DemodRfLevelTest, FailingPartsFailTheEntry)
{
    ASSERT_EQ(NURVO_OK, RetryWhileServiceUnreachable([&] { return m_Channel.AttachToPort(&m_Device, 1, true); }));
    KyDemodPars dvbt = DemodClassicDvbT8();
    ASSERT_EQ(NURVO_OK, m_Channel.Tune(RfLvlTuneHz, &dvbt));
    struct Case
    {
        const char* m_Answers;
        NURVO_RESULT m_Result;
    } cases[] = {
        {"7 result 4224\n9 40\n", NURVO_E_NOT_LOCKED},
        {"7 88\n9 result 4119\n", NURVO_E_NOT_SUPPORTED},
        {"7 result 4223\n9 result 4119\n", NURVO_E_NOT_INITIALIZED},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Answers);
        SetServiceStatistics(c.m_Answers);
        KyStatistic stats[2] = {KyStatistic(RfLvlStatLock), KyStatistic(RfLvlStatChan)};
        stats[1].m_ValueInt = -12345;
        ASSERT_EQ(NURVO_OK, m_Channel.GetStatistics(2, stats));
        EXPECT_EQ(NURVO_OK, stats[0].m_NurvoResult);
        EXPECT_EQ(c.m_Result, stats[1].m_NurvoResult);
        EXPECT_EQ(0, stats[1].m_ValueInt) << "the entry is set up anew";
    }
}

// The error rate reads 1.0 while the history since lock holds no decoded
// bits, then the rate of the frames between its oldest and newest sample.
TEST_F(DemodRfLevelTest, BitErrorRateStartsAtOneAfterLockThenComesFromHistory)
{
    ASSERT_EQ(NURVO_OK, RetryWhileServiceUnreachable([&] { return m_Channel.AttachToPort(&m_Device, 1, true); }));
    KyDemodPars dvbt = DemodClassicDvbT8();
    ASSERT_EQ(NURVO_OK, m_Channel.Tune(RfLvlTuneHz, &dvbt));
    ASSERT_NE(nullptr, Engine());
    RvDemodState* kit = Engine()->KitState();
    ASSERT_NE(nullptr, kit);
    // Unlocked, and the kit takes the samples without decoding frames.
    ASSERT_EQ(0, dvbmd_demod_test_set(kit, "lock", 0));
    ASSERT_EQ(0, dvbmd_demod_test_set(kit, "bypass", 1));
    ASSERT_EQ(0, dvbmd_demod_test_set(kit, "vit_errors", 12));
    ASSERT_EQ(NURVO_OK, m_Channel.SetRxMode(0x1000011));
    ASSERT_EQ(NURVO_OK, m_Channel.SetRxControl(1));

    KyStatistic ber(RfLvlStatBerPreVit);
    ASSERT_EQ(NURVO_OK, m_Channel.GetStatistics(1, &ber));
    EXPECT_EQ(NURVO_E_NOT_LOCKED, ber.m_NurvoResult);

    ASSERT_EQ(0, dvbmd_demod_test_set(kit, "lock", 1));
    ber = WaitBer([](const KyStatistic& s) { return s.m_NurvoResult != NURVO_E_NOT_FOUND; });
    ASSERT_EQ(NURVO_OK, ber.m_NurvoResult);
    EXPECT_DOUBLE_EQ(1.0, ber.m_ValueDouble);
    EXPECT_EQ(0, ber.m_IdXtra[0]) << "DVB-T has one stream";

    // Frames of 1,515 bytes, each with 12 bit errors.
    ASSERT_EQ(0, dvbmd_demod_test_set(kit, "bypass", 0));
    ber = WaitBer([](const KyStatistic& s) { return s.m_NurvoResult != NURVO_OK || s.m_ValueDouble != 1.0; });
    ASSERT_EQ(NURVO_OK, ber.m_NurvoResult);
    EXPECT_DOUBLE_EQ(12.0 / (8 * 1515), ber.m_ValueDouble);

    ASSERT_EQ(0, dvbmd_demod_test_set(kit, "lock", 0));
    ASSERT_EQ(NURVO_OK, m_Channel.GetStatistics(1, &ber));
    EXPECT_EQ(NURVO_E_NOT_LOCKED, ber.m_NurvoResult);
    ASSERT_EQ(NURVO_OK, m_Channel.SetRxControl(0));
}

// While the host demodulates, the parameters read back are the standard's
// with the values the demodulator detected; the old-style form has no
// answer on a port with an I/Q demodulator.
TEST_F(DemodRfLevelTest, ParametersReadBackWhileDemodulatingOnTheHost)
{
    ASSERT_EQ(NURVO_OK, RetryWhileServiceUnreachable([&] { return m_Channel.AttachToPort(&m_Device, 1, true); }));
    KyDemodPars dvbt = DemodClassicDvbT8();
    ASSERT_EQ(NURVO_OK, m_Channel.Tune(RfLvlTuneHz, &dvbt));
    ASSERT_EQ(NURVO_OK, m_Channel.SetRxMode(0x1000011));
    ASSERT_EQ(NURVO_OK, m_Channel.SetRxControl(1));
    KyStatistic lock(RfLvlStatLock);
    const auto deadline = std::chrono::steady_clock::now() + RfLvlPatience;
    while (!lock.m_ValueBool && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(NURVO_OK, m_Channel.GetStatistics(1, &lock));
    }
    ASSERT_TRUE(lock.m_ValueBool);

    KyDemodPars read;
    ASSERT_EQ(NURVO_OK, m_Channel.GetDemodControl(&read));
    ASSERT_EQ(NURVO_MOD_DVBT, read.GetModType());
    const KyDemodParsDvbT& t = *read.DvbT();
    // The card's signal: 8 MHz, 2/3, guard 1/32, native interleaver, 8K.
    EXPECT_EQ(4, t.m_Bandwidth);
    EXPECT_EQ(1, t.m_CodeRate);
    EXPECT_EQ(0x100, t.m_Guard);
    EXPECT_EQ(0x2000, t.m_Interleaving);
    EXPECT_EQ(0x20000, t.m_TransmissionMode);
    int modType = 7, x0 = 7, x1 = 7, x2 = 7;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_Channel.GetDemodControl(modType, x0, x1, x2));
    EXPECT_EQ(7, modType);
    ASSERT_EQ(NURVO_OK, m_Channel.SetRxControl(0));
}

// The advanced demodulator on the same port fills the RF level from the
// meter too, also where its engine's list has no such entry.
TEST_F(DemodRfLevelTest, AdvancedDemodulatorReadsTheCalibratedLevel)
{
    KyAdvDemod adv;
    ASSERT_EQ(NURVO_OK, adv.AttachToPort(&m_Device, 1, true));
    KyDemodPars dvbt = DemodClassicDvbT8();
    ASSERT_EQ(NURVO_OK, adv.Tune(RfLvlTuneHz, &dvbt));
    ASSERT_EQ(NURVO_OK, adv.SetTunerFrequency(145500000));
    SetServiceStatistics("7 100\n9 40\n");
    int level = -12345;
    EXPECT_EQ(NURVO_OK, adv.GetStatistic(RfLvlStatChan, level));
    EXPECT_EQ(83, level);
    ASSERT_EQ(NURVO_OK, adv.SetTunerFrequency(RfLvlTuneHz));
    SetServiceStatistics("7 88\n9 45\n");
    EXPECT_EQ(NURVO_OK, adv.GetStatistic(RfLvlStatChan, level));
    EXPECT_EQ(124, level);
    // A failing part fails the entry: its code, and no value.
    SetServiceStatistics("7 result 4224\n9 40\n");
    level = -12345;
    EXPECT_EQ(NURVO_E_NOT_LOCKED, adv.GetStatistic(RfLvlStatChan, level));
    EXPECT_EQ(-12345, level);
    EXPECT_EQ(NURVO_OK, adv.Detach(1));
}

} // namespace

//-----------------------------------------------------------------------------
// The meter's start-up sequence on a hardware layer whose steps can fail.

namespace {

class RfLvlMeterHal : public MemoryHal
{
public:
    using MemoryHal::I2cLock;
    using MemoryHal::I2cUnlock;

    NURVO_RESULT DemodRpmKvalSet(int value) override { return Step("kval " + std::to_string(value)); }
    NURVO_RESULT DemodRpmUpdateWinSet(int window) override { return Step("update " + std::to_string(window)); }
    NURVO_RESULT DemodRpmIdleWinSet(int window) override { return Step("idle " + std::to_string(window)); }
    NURVO_RESULT DemodRpmMeasEnableSet(bool on) override { return Step(on ? "meas on" : "meas off"); }
    NURVO_RESULT I2cLock(int timeout) override { return Step("lock " + std::to_string(timeout)); }
    NURVO_RESULT I2cUnlock() override { return Step("unlock"); }

    std::string m_Failing;
    NURVO_RESULT m_Failure = NURVO_E_DEV_DRIVER;
    std::vector<std::string> m_Steps;

private:
    NURVO_RESULT Step(const std::string& step)
    {
        m_Steps.push_back(step);
        return step == m_Failing ? m_Failure : NURVO_OK;
    }
};

class RfLvlMeterChannel : public DemodInpChannel
{
public:
    // The channel owns the layer.
    explicit RfLvlMeterChannel(IKyHal* hal)
        : DemodInpChannel(0)
    {
        m_pHal = hal;
        m_Exclusive = true;
    }
    NURVO_RESULT StartMeter() { return InitRpm(false); }
};

} // namespace

TEST(DemodRfLevelMeter, TheI2cBusIsReleasedWhateverTheMeasurementSwitchGives)
{
    const std::vector<std::string> all = {"kval 6", "update 4", "idle 7", "lock 10", "meas off", "unlock"};
    struct Case
    {
        const char* m_Failing;
        size_t m_Steps;
    } cases[] = {
        {"", 6}, {"kval 6", 1}, {"idle 7", 3}, {"lock 10", 4}, {"meas off", 6}, {"unlock", 6},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Failing);
        RfLvlMeterHal* hal = new RfLvlMeterHal;
        hal->m_Failing = c.m_Failing;
        RfLvlMeterChannel channel(hal);
        EXPECT_EQ(*c.m_Failing != 0 ? hal->m_Failure : NURVO_OK, channel.StartMeter());
        EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + static_cast<long>(c.m_Steps)), hal->m_Steps);
    }
}
