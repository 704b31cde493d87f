// The modulator output channel on the emulated classic modulator cards: the
// RF DAC model (type 112, /dev/Orb5) and the synthesiser model (type 111,
// /dev/Orb6). What the channel programs is read back from the cards'
// register windows (the journal keeps every write in order), and the
// transport stream written to a hardware-modulating port is read back from
// its capture file.
#include "Modulation/ModOutpChannel.h"

#include "Hal/ModelTypes.h"
#include "Util/Int128.h"
#include "Core/EmuControl.h"
#include "Orb/EmuOrbModCardSpec.h"
#include "EmulationFixture.h"
#include "ModOutpChannelFixture.h"
#include "PeerProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr int RfDacType = 112;
constexpr int SynthType = 111;
constexpr const char* RfDacPath = "/dev/Orb5";
constexpr const char* SynthPath = "/dev/Orb6";

// Register blocks of both cards' modulator port.
constexpr uint32_t TxBlock = 0x1000;
constexpr uint32_t ModBlock = 0x1200;
constexpr uint32_t RfBlock = 0x1300;
constexpr uint32_t TxControl = TxBlock + 0x04;
constexpr uint32_t ModMultiplier = ModBlock + 0x28;
constexpr uint32_t ModTypeAndLevel = ModBlock + 0x2C;
constexpr uint32_t ModNcoLow = ModBlock + 0x58;
constexpr uint32_t ModNcoHigh = ModBlock + 0x5C;
constexpr uint32_t RfPll = RfBlock + 0x38;
constexpr uint32_t RfAttn = RfBlock + 0x3C;
constexpr uint32_t RfCtrl = RfBlock + 0x40;
constexpr uint32_t RfDacStatus = RfBlock + 0x30;
constexpr uint32_t ModSfn = ModBlock + 0x60;

uint32_t Field(uint32_t word, int high, int low)
{
    return (word >> low) & ((high - low == 31) ? ~0u : ((1u << (high - low + 1)) - 1));
}

class ModOutpChannelClassicTest : public EmulationFixture
{
protected:
    void TearDown() override
    {
        TearDownChannels();
        EmulationFixture::TearDown();
    }
    void TearDownChannels()
    {
        for (auto& channel : m_Channels)
            channel->Detach(0);
        m_Channels.clear();
        for (auto& device : m_Devices)
            device->Detach();
        m_Devices.clear();
    }

    KyOutpChannel& Attached(int type)
    {
        m_Devices.emplace_back(new KyDevice);
        EXPECT_EQ(NURVO_OK, m_Devices.back()->AttachToType(type));
        m_Channels.emplace_back(new TestOutp);
        EXPECT_EQ(NURVO_OK, m_Channels.back()->AttachToPort(m_Devices.back().get(), 1));
        return *m_Channels.back();
    }
    static ModOutpChannel* Impl(KyOutpChannel& channel)
    {
        return dynamic_cast<ModOutpChannel*>(static_cast<TestOutp&>(channel).Impl());
    }
    static uint32_t Reg(const char* path, uint32_t offset)
    {
        uint32_t value = 0;
        EXPECT_TRUE(EmuControl::PeekRegister(path, offset, value));
        return value;
    }
    static std::vector<std::pair<uint32_t, uint32_t>> Journal(const char* path)
    {
        std::vector<std::pair<uint32_t, uint32_t>> writes;
        EXPECT_TRUE(EmuControl::TakeRegisterJournal(path, writes));
        return writes;
    }
    // The position of the first write to the register from 'from' on that
    // satisfies the test; the journal's size when there is none.
    template <typename Test>
    static size_t First(const std::vector<std::pair<uint32_t, uint32_t>>& writes, uint32_t offset, Test test,
                        size_t from = 0)
    {
        for (size_t i = from; i < writes.size(); ++i)
            if (writes[i].first == offset && test(writes[i].second))
                return i;
        return writes.size();
    }
    static bool Any(uint32_t) { return true; }
    // Whether the armed channel modulates on the host.
    static bool UsesSoftwareModulation(KyOutpChannel& channel)
    {
        bool swm = true;
        int a = 0, b = 0, c = 0;
        EXPECT_EQ(NURVO_OK, Impl(channel)->GetModBufLoads(swm, a, b, c));
        return swm;
    }

    // A DVB-S QPSK 3/4 stream at the TS rate.
    static void DvbS(KyOutpChannel& channel, int tsRate)
    {
        ASSERT_EQ(NURVO_OK, channel.SetModControl(NURVO_MOD_DVBS_QPSK, 2, 0, -1));
        ASSERT_EQ(NURVO_OK, channel.SetTsRateBps(tsRate));
    }

    std::vector<std::unique_ptr<TestOutp>> m_Channels;
    std::vector<std::unique_ptr<KyDevice>> m_Devices;
};

//-----------------------------------------------------------------------------
// Attach

TEST_F(ModOutpChannelClassicTest, AttachClearsTheDacInterfaceResetAndStartsTheDac)
{
    KyDevice probe;
    ASSERT_EQ(NURVO_OK, probe.AttachToType(RfDacType));
    // The DAC interface came out of reset at power-up.
    EXPECT_EQ(1u, Field(Reg(RfDacPath, RfDacStatus), 5, 5));
    probe.Detach();
    KyOutpChannel& channel = Attached(RfDacType);
    ASSERT_NE(nullptr, Impl(channel));
    EXPECT_EQ(0u, Field(Reg(RfDacPath, RfDacStatus), 5, 5));
    // Initialised at the lowest frequency: DAC mode 0 (2400 MHz clock).
    EXPECT_EQ(0u, Field(Reg(RfDacPath, RfCtrl), 3, 2));
    EXPECT_EQ(1u, Field(Reg(RfDacPath, RfCtrl), 1, 1));
}

//-----------------------------------------------------------------------------
// Arming

TEST_F(ModOutpChannelClassicTest, ArmProgramsTheCardInOrder)
{
    KyOutpChannel& channel = Attached(SynthType);
    DvbS(channel, 38014706);
    ASSERT_EQ(NURVO_OK, channel.SetRfControl(474000000.0));
    ASSERT_EQ(NURVO_OK, channel.SetTxMode(19, 0));
    ASSERT_TRUE(EmuControl::JournalRegisterWrites(SynthPath, true));
    ASSERT_EQ(NURVO_OK, channel.SetTxControl(2));
    const auto writes = Journal(SynthPath);
    ASSERT_TRUE(EmuControl::JournalRegisterWrites(SynthPath, false));

    // Transmitter reset, idle, then the modulation type (bits 7:4 of the
    // modulator's control), the synthesiser, the rate DDS and multiplier,
    // the attenuators, and last the transmit mode before the port holds.
    const size_t reset = First(writes, TxControl, [](uint32_t w) { return (w & (1u << 22)) != 0; });
    const size_t idle = First(writes, TxControl, [](uint32_t w) { return Field(w, 6, 5) == 0; }, reset + 1);
    const size_t modType = First(writes, ModMultiplier, Any, idle);
    const size_t rf = First(writes, RfPll, Any, modType);
    const size_t rate = First(writes, ModNcoLow, Any, rf);
    const size_t multiplier = First(writes, ModMultiplier, Any, rf);
    const size_t level = First(writes, RfAttn, Any, std::max(rate, multiplier));
    const size_t txMode = First(writes, TxControl, [](uint32_t w) { return Field(w, 6, 5) == 0 && (w & 3) != 0; },
                                level);
    const size_t hold = First(writes, TxControl, [](uint32_t w) { return Field(w, 6, 5) == 1; }, txMode);
    for (size_t step : {reset, idle, modType, rf, rate, multiplier, level, txMode, hold})
        EXPECT_LT(step, writes.size());
    EXPECT_EQ(0u, Field(Reg(SynthPath, ModMultiplier), 7, 4));
    EXPECT_EQ(0u, Field(Reg(SynthPath, ModMultiplier), 3, 0));
    int state = 0;
    ASSERT_EQ(NURVO_OK, channel.GetTxControl(state));
    EXPECT_EQ(2, state);
    EXPECT_EQ(1u, Field(Reg(SynthPath, TxControl), 6, 5));
}

TEST_F(ModOutpChannelClassicTest, AFailedArmLeavesTheChannelIdle)
{
    KyOutpChannel& channel = Attached(SynthType);
    EXPECT_EQ(NURVO_E_MODPARS_NOT_SET, channel.SetTxControl(3));
    EXPECT_EQ(NURVO_E_INVALID_MODE, channel.SetTxMode(18, 0));
    // DVB-T is not among the port's capabilities.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, channel.SetModControl(NURVO_MOD_DVBT, -1, -1, -1));
    int state = 0;
    ASSERT_EQ(NURVO_OK, channel.GetTxControl(state));
    EXPECT_EQ(1, state);
    EXPECT_EQ(0u, Field(Reg(SynthPath, TxControl), 6, 5));
}

//-----------------------------------------------------------------------------
// RF synthesisers

TEST_F(ModOutpChannelClassicTest, SynthesiserTakesTheFractionalNSearch)
{
    KyOutpChannel& channel = Attached(SynthType);
    for (double hz : {474000000.0, 123456789.0, 858000000.0})
    {
        ASSERT_EQ(NURVO_OK, channel.SetRfControl(hz)) << hz;
        const double f = hz / 1e6;
        const int i = static_cast<int>(f / 10.0);
        int j = 0, m = 0;
        ModOutpChannel::FracNPll(f, i, 10.0, 0.0, j, m);
        const uint32_t pll = Reg(SynthPath, RfPll);
        EXPECT_EQ(static_cast<uint32_t>(i), Field(pll, 31, 24)) << hz;
        EXPECT_EQ(static_cast<uint32_t>(j), Field(pll, 23, 12)) << hz;
        EXPECT_EQ(static_cast<uint32_t>(m), Field(pll, 11, 0)) << hz;
    }
}

TEST_F(ModOutpChannelClassicTest, DacNcoWordAndADacModeChangeThatMutesAndRestores)
{
    KyOutpChannel& channel = Attached(RfDacType);
    ASSERT_EQ(NURVO_OK, channel.SetRfControl(474000000.0));
    uint64_t word = (uint64_t(Reg(RfDacPath, ModNcoHigh)) << 32) | Reg(RfDacPath, ModNcoLow);
    EXPECT_EQ(ModOutpChannel::MerlinNcoWord(474.0, 2400.0), word);

    // A frequency of another DAC mode mutes the amplifier and attenuators
    // while the DAC changes and restores them after.
    ASSERT_TRUE(EmuControl::JournalRegisterWrites(RfDacPath, true));
    const uint32_t before = Reg(RfDacPath, RfAttn) & 0x3FFFF;
    const bool ampBefore = Field(Reg(RfDacPath, RfCtrl), 4, 4) != 0;
    ASSERT_EQ(NURVO_OK, channel.SetRfControl(1200000000.0));
    const auto writes = Journal(RfDacPath);
    ASSERT_TRUE(EmuControl::JournalRegisterWrites(RfDacPath, false));
    EXPECT_EQ(1u, Field(Reg(RfDacPath, RfCtrl), 3, 2));
    EXPECT_EQ(0u, Field(Reg(RfDacPath, RfCtrl), 1, 1));
    word = (uint64_t(Reg(RfDacPath, ModNcoHigh)) << 32) | Reg(RfDacPath, ModNcoLow);
    EXPECT_EQ(ModOutpChannel::MerlinNcoWord(1200.0, 1600.0), word);
    // Muted: all three attenuators at 63 before the DAC clock changed ...
    const size_t muted = First(writes, RfAttn, [](uint32_t w) { return (w & 0x3FFFF) == 0x3FFFF; });
    const size_t ampOff = First(writes, RfCtrl, [](uint32_t w) { return Field(w, 4, 4) == 0; });
    const size_t clock = First(writes, RfCtrl, [](uint32_t w) { return Field(w, 1, 1) == 0; });
    ASSERT_LT(muted, writes.size());
    ASSERT_LT(clock, writes.size());
    EXPECT_LT(muted, clock);
    EXPECT_LE(ampOff, muted);
    // ... and restored after.
    EXPECT_EQ(before, Reg(RfDacPath, RfAttn) & 0x3FFFF);
    EXPECT_EQ(ampBefore, Field(Reg(RfDacPath, RfCtrl), 4, 4) != 0);
    EXPECT_NE(0x3FFFFu, before);
    // The same mode again changes nothing but the word.
    ASSERT_TRUE(EmuControl::JournalRegisterWrites(RfDacPath, true));
    ASSERT_EQ(NURVO_OK, channel.SetRfControl(1300000000.0));
    const auto same = Journal(RfDacPath);
    ASSERT_TRUE(EmuControl::JournalRegisterWrites(RfDacPath, false));
    EXPECT_EQ(same.size(), First(same, RfAttn, Any));
}

//-----------------------------------------------------------------------------
// Rates

TEST_F(ModOutpChannelClassicTest, SynthesiserRateMultiplierFollowsTheSymbolRate)
{
    KyOutpChannel& channel = Attached(SynthType);
    ASSERT_EQ(NURVO_OK, channel.SetRfControl(474000000.0));
    // DVB-S QPSK 3/4 TS rates: the symbol rates they give fall on either
    // side of the multiplier's bounds (inclusive upper bounds).
    const struct
    {
        int m_TsRate;
        uint32_t m_Multiplier;
    } cases[] = {{38014706, 0}, {31104000, 0}, {31102000, 1}, {3888000, 3},
                 {3887000, 4},  {243000, 7},   {242990, 8}};
    for (const auto& c : cases)
    {
        DvbS(channel, c.m_TsRate);
        ASSERT_EQ(NURVO_OK, channel.SetTxControl(2)) << c.m_TsRate;
        const long long symbols = Impl(channel)->ProgrammedRate().Round();
        EXPECT_EQ(static_cast<uint32_t>(ModOutpChannel::RateMultiplier(symbols)), Field(Reg(SynthPath, ModMultiplier), 3, 0))
            << c.m_TsRate << " " << symbols;
        EXPECT_EQ(c.m_Multiplier, Field(Reg(SynthPath, ModMultiplier), 3, 0)) << c.m_TsRate << " " << symbols;
        ASSERT_EQ(NURVO_OK, channel.SetTxControl(1));
    }
}

//-----------------------------------------------------------------------------
// Level

TEST_F(ModOutpChannelClassicTest, DualAttenuatorSplitsTheSteps)
{
    KyOutpChannel& channel = Attached(SynthType);
    DvbS(channel, 38014706);
    ASSERT_EQ(NURVO_OK, channel.SetRfControl(474000000.0));
    ASSERT_EQ(NURVO_OK, channel.SetTxControl(2));
    // Level range 39.0 dB in 0.5 dB steps: 78 steps at the lowest level.
    const struct
    {
        int m_Level;
        uint32_t m_First;
        uint32_t m_Second;
    } cases[] = {{0, 0, 0}, {-45, 9, 0}, {-50, 9, 1}, {-315, 9, 54}, {-320, 9, 55}, {-390, 15, 63}};
    for (const auto& c : cases)
    {
        ASSERT_EQ(NURVO_OK, channel.SetOutputLevel(c.m_Level)) << c.m_Level;
        const uint32_t attn = Reg(SynthPath, RfAttn);
        EXPECT_EQ(c.m_First, Field(attn, 22, 19)) << c.m_Level;
        EXPECT_EQ(c.m_Second, Field(attn, 17, 12)) << c.m_Level;
    }
    EXPECT_EQ(NURVO_E_INVALID_LEVEL, channel.SetOutputLevel(-395));
}

TEST_F(ModOutpChannelClassicTest, RfDacLevelUsesTheThreeAttenuators)
{
    KyOutpChannel& channel = Attached(RfDacType);
    DvbS(channel, 38014706);
    ASSERT_EQ(NURVO_OK, channel.SetRfControl(474000000.0));
    ASSERT_EQ(NURVO_OK, channel.SetTxControl(2));
    int total = -1;
    for (int level : {0, -100, -200, -300})
    {
        ASSERT_EQ(NURVO_OK, channel.SetOutputLevel(level)) << level;
        const uint32_t attn = Reg(RfDacPath, RfAttn);
        const int sum = static_cast<int>(Field(attn, 5, 0) + Field(attn, 11, 6) + Field(attn, 17, 12));
        // A lower level never attenuates less.
        EXPECT_GT(sum, total) << level;
        total = sum;
    }
}

// While the card modulates, a TS rate whose samples only the host's
// sample-rate converter can make (software modulation) is refused and the
// rate stays; a rate the card makes itself is taken at once. In idle the
// same low rate is taken, for the next arm to choose the path.
TEST_F(ModOutpChannelClassicTest, TransmittingRefusesARateThatNeedsSoftwareModulation)
{
    // The RF DAC card makes samples from 1 MHz on; the converter from 500 kHz.
    std::string cards = EmuControl::DefaultDescription();
    const size_t card = cards.find("name = orb112\n");
    ASSERT_NE(std::string::npos, card);
    for (const char* limit : {"HW_ABSMIN 250000", "HW_MIN 500000"})
    {
        const std::string line = std::string("property = MOD_SAMPRATE_") + limit + "\n";
        const std::string name = line.substr(0, line.rfind(' ') + 1);
        ASSERT_TRUE(ReplaceFirst(cards, line, name + "1000000\n", card)) << limit;
    }
    WriteCards(cards);
    KyOutpChannel& channel = Attached(RfDacType);
    ASSERT_EQ(NURVO_OK, channel.SetModControl(NURVO_MOD_QAM64, 2, 0, -1));
    ASSERT_EQ(NURVO_OK, channel.SetRfControl(474000000.0));
    ASSERT_EQ(NURVO_OK, channel.SetTsRateBps(38000000));
    ASSERT_EQ(NURVO_OK, channel.SetTxControl(2));
    ASSERT_FALSE(UsesSoftwareModulation(channel));
    int before = 0, rate = 0;
    ASSERT_EQ(NURVO_OK, channel.GetTsRateBps(before));
    // 400 ksym/s of 64-QAM annex A: 800 kHz of samples.
    EXPECT_EQ(NURVO_E_INVALID_RATE, channel.SetTsRateBps(2211765));
    ASSERT_EQ(NURVO_OK, channel.GetTsRateBps(rate));
    EXPECT_EQ(before, rate);
    // 1 Msym/s: 2 MHz, the card's own.
    EXPECT_EQ(NURVO_OK, channel.SetTsRateBps(5529412));
    ASSERT_EQ(NURVO_OK, channel.GetTsRateBps(rate));
    EXPECT_NEAR(5529412, rate, 1);
    ASSERT_EQ(NURVO_OK, channel.SetTxControl(1));
    EXPECT_EQ(NURVO_OK, channel.SetTsRateBps(2211765));
    ASSERT_EQ(NURVO_OK, channel.GetTsRateBps(rate));
    EXPECT_NEAR(2211765, rate, 1);
}

//-----------------------------------------------------------------------------
// SFN

TEST_F(ModOutpChannelClassicTest, SfnTriggerModeArmsWithTheDacsUpConversionDelay)
{
    KyOutpChannel& channel = Attached(RfDacType);
    ASSERT_EQ(NURVO_OK, channel.SetModControl(NURVO_MOD_QAM64, 2, 0, -1));
    ASSERT_EQ(NURVO_OK, channel.SetRfControl(474000000.0));
    // 8 Msym/s of 64-QAM annex A.
    ASSERT_EQ(NURVO_OK, channel.SetTsRateBps(44235294));
    ASSERT_EQ(NURVO_OK, channel.SetSfnControl(5, 0));
    ASSERT_EQ(NURVO_OK, channel.SetTxControl(2));
    // The up-conversion delay of the DAC at its clock (2400 MHz below
    // 1000 MHz) and 8 Msym/s.
    EXPECT_EQ(ModOutpChannel::MerlinUpConvDelay(2400, KyFraction(8000000)), Impl(channel)->Model().m_SfnUpConvDelay);
    EXPECT_EQ(15702, Impl(channel)->Model().m_SfnUpConvDelay);
    EXPECT_EQ(1u, Field(Reg(RfDacPath, ModSfn), 0, 0));
}

TEST_F(ModOutpChannelClassicTest, SfnWithoutTheExternalReferenceIsRefused)
{
    KyOutpChannel& channel = Attached(RfDacType);
    ASSERT_EQ(NURVO_OK, channel.SetModControl(NURVO_MOD_QAM64, 2, 0, -1));
    ASSERT_EQ(NURVO_OK, channel.SetTsRateBps(38000000));
    ASSERT_EQ(NURVO_OK, channel.SetSfnControl(1, 0));
    EXPECT_EQ(NURVO_E_NO_GPSCLKREF, channel.SetTxControl(2));
    int state = 0;
    ASSERT_EQ(NURVO_OK, channel.GetTxControl(state));
    EXPECT_EQ(1, state);
    EXPECT_EQ(0u, Field(Reg(RfDacPath, ModSfn), 0, 0));
}

// A modulator card with a GPS receiver (the type that carries one) and the
// external reference selected; its RF stage is of the kind that can run SFN
// (the other kinds refuse it at arming). The GPS status register reads as the
// test says; the external clock counter reads 10 MHz.
EmuOrbModCardSpec GpsCardSpec(const std::string& gpsStatus)
{
    EmuOrbModCardSpec spec = EmuOrbModCardSpec::Synthesiser();
    spec.m_Name = "orb2115";
    spec.m_TypeNumber = ModelTypes::AD9789_BOARD;
    spec.m_Serial = "4702115000014";
    spec.m_FirmwareVersion = 2;
    spec.m_PciIds = "0xD863 0x1A0E 0x1A0E 0x0863";
    spec.m_PciLocation = "8 0";
    spec.m_VpdId.clear();
    spec.m_CardLines = "property = HARDWARE_HAS_EXT_CLK_FREQ 1\n";
    spec.m_Caps = "TX_SFN RFCLKEXT TX_QAMA";
    spec.m_RfClkSel = "RFCLKEXT";
    spec.m_Capture.clear();
    spec.m_LevelRange = 300;
    spec.m_RfPll = ModelTypes::MERLIN;
    spec.m_After = "\n[port 2]\ncaps = OUTPUT MOD\nproperty = REGISTERS_GPS 0x1400\n"
                   "\n[register 0x64]\nreads = 9999997\n"
                   "\n[register 0x1404]\nreads = " + gpsStatus + "\n";
    return spec;
}

std::string GpsCard(const std::string& gpsStatus) { return GpsCardSpec(gpsStatus).Text(); }

TEST_F(ModOutpChannelClassicTest, SfnNeedsTheGpsSynchronisationOutsideTriggerMode)
{
    // GPS status word: 10 MHz lock in bit 1, 1PPS in bit 0. Without both the
    // arm is refused before SFN is switched on; with both the start-up runs
    // to the end (SFN on; this card has no RF DAC for the rest of the arm).
    const struct
    {
        const char* m_Status;
        bool m_Synchronised;
    } cases[] = {{"0x0", false}, {"0x1", false}, {"0x2", false}, {"0x3", true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Status);
        RewriteCards(GpsCard(c.m_Status));
        KyOutpChannel& channel = Attached(2115);
        ASSERT_EQ(NURVO_OK, channel.SetModControl(NURVO_MOD_QAM64, 2, 0, -1));
        ASSERT_EQ(NURVO_OK, channel.SetTsRateBps(38000000));
        ASSERT_EQ(NURVO_OK, channel.SetSfnControl(1, 0));
        const NURVO_RESULT arm = channel.SetTxControl(2);
        EXPECT_EQ(!c.m_Synchronised, arm == NURVO_E_NO_GPSSYNC) << arm;
        EXPECT_EQ(c.m_Synchronised ? 1u : 0u, Field(Reg("/dev/Orb0", ModSfn), 0, 0));
        int state = 0;
        ASSERT_EQ(NURVO_OK, channel.GetTxControl(state));
        EXPECT_EQ(arm == NURVO_OK ? 2 : 1, state);
        TearDownChannels();
    }
}

TEST_F(ModOutpChannelClassicTest, GpsSynchronisedSfnArmRunsToTheEnd)
{
    constexpr uint32_t SfnStatus = ModBlock + 0x64;
    constexpr uint32_t FullReset = 1u << 23;
    // SFN mode 1 on the external reference with both GPS bits, and trigger
    // mode on the internal clock without GPS: both arm to holding. Only the
    // first programs the allowed time difference.
    const struct
    {
        int m_Mode;
        const char* m_ClockSel;
        const char* m_GpsStatus;
        bool m_TimeDiff;
    } cases[] = {{1, "RFCLKEXT", "0x3", true}, {5, "RFCLKINT", "0x0", false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Mode);
        // The GPS model drives its RF output with the AD9789.
        EmuOrbModCardSpec spec = GpsCardSpec(c.m_GpsStatus);
        spec.m_RfClkSel = c.m_ClockSel;
        spec.m_HasAd9789 = true;
        RewriteCards(spec.Text());
        KyOutpChannel& channel = Attached(ModelTypes::AD9789_BOARD);
        ASSERT_EQ(NURVO_OK, channel.SetModControl(NURVO_MOD_QAM64, 2, 0, -1));
        ASSERT_EQ(NURVO_OK, channel.SetTsRateBps(38000000));
        ASSERT_EQ(NURVO_OK, channel.SetSfnControl(c.m_Mode, 0));
        ASSERT_EQ(NURVO_OK, channel.SetSfnAllowedTimeDiff(12345));
        ASSERT_TRUE(EmuControl::JournalRegisterWrites("/dev/Orb0", true));
        ASSERT_EQ(NURVO_OK, channel.SetTxControl(2));
        const auto writes = Journal("/dev/Orb0");
        ASSERT_TRUE(EmuControl::JournalRegisterWrites("/dev/Orb0", false));

        // The transmit path gets the reset of an SFN transmission; SFN goes
        // off and its four error counters are cleared before anything else
        // of SFN; then the allowed time difference, SFN on and last the hold.
        const size_t reset = First(writes, TxControl, [](uint32_t w) { return (w & FullReset) != 0; });
        EXPECT_EQ(writes.size(), First(writes, TxControl, [](uint32_t w) { return (w & (1u << 22)) != 0; }));
        const size_t off = First(writes, ModSfn, [](uint32_t w) { return (w & 1) == 0; }, reset);
        size_t cleared = off;
        for (int shift : {4, 8, 12, 16})
        {
            cleared = First(writes, SfnStatus, [shift](uint32_t w) { return Field(w, shift + 3, shift) == 0xF; },
                            off);
            EXPECT_LT(cleared, writes.size()) << shift;
        }
        const size_t diff = First(writes, ModSfn, [](uint32_t w) { return Field(w, 23, 4) == 12345; }, off);
        const size_t on = First(writes, ModSfn, [](uint32_t w) { return (w & 1) != 0; }, off);
        const size_t hold = First(writes, TxControl, [](uint32_t w) { return Field(w, 6, 5) == 1; }, on);
        ASSERT_LT(reset, writes.size());
        ASSERT_LT(off, writes.size());
        ASSERT_LT(on, writes.size());
        EXPECT_LT(hold, writes.size());
        EXPECT_LT(cleared, on);
        if (c.m_TimeDiff)
        {
            EXPECT_LT(diff, on);
            EXPECT_EQ(12345u, Field(Reg("/dev/Orb0", ModSfn), 23, 4));
        }
        else
            EXPECT_EQ(writes.size(), diff);
        EXPECT_EQ(1u, Field(Reg("/dev/Orb0", ModSfn), 0, 0));
        int state = 0;
        ASSERT_EQ(NURVO_OK, channel.GetTxControl(state));
        EXPECT_EQ(2, state);
        // Without the AD9129 there is no up-conversion delay; the delay
        // reported is that of the modulation in use.
        EXPECT_EQ(0, Impl(channel)->Model().m_SfnUpConvDelay);
        int delay = -1;
        ASSERT_EQ(NURVO_OK, channel.GetSfnModDelay(delay));
        EXPECT_GE(delay, 0);

        // Sending keeps SFN on; back to idle, the next arm without SFN
        // turns it off.
        ASSERT_EQ(NURVO_OK, channel.SetTxControl(3));
        EXPECT_EQ(1u, Field(Reg("/dev/Orb0", ModSfn), 0, 0));
        ASSERT_EQ(NURVO_OK, channel.SetTxControl(1));
        ASSERT_EQ(NURVO_OK, channel.SetSfnControl(0, 0));
        ASSERT_EQ(NURVO_OK, channel.SetTxControl(2));
        EXPECT_EQ(0u, Field(Reg("/dev/Orb0", ModSfn), 0, 0));
        TearDownChannels();
    }
}

//-----------------------------------------------------------------------------
// The older classic generations: a card of each model with its own
// synthesiser and sample generator.

EmuOrbModCardSpec RoleCardSpec(int type)
{
    EmuOrbModCardSpec spec = EmuOrbModCardSpec::Synthesiser();
    spec.m_Name = "orb" + std::to_string(type);
    spec.m_TypeNumber = type;
    spec.m_Serial = "4700" + std::to_string(type) + "000017";
    spec.m_VpdId = "Orb-" + std::to_string(type) + " modulator";
    spec.m_Capture.clear();
    spec.m_FreqAbsMax = spec.m_FreqMax = 2150;
    spec.m_RfPll = spec.m_SymSampGen = type;
    return spec;
}

TEST_F(ModOutpChannelClassicTest, OlderSynthesisersGetTheirCounters)
{
    // Expected counters worked out by hand from each synthesiser's grid.
    // Egret: RF = 16 x N / R MHz (R searched from 80 alternately down and
    // up). Plover: RF = (I + j / m) x 16 - 1220 MHz. Wren: N = RF / 200 kHz
    // split by the prescaler of 32.
    const struct
    {
        int m_Type;
        double m_Hz;
        int m_A;        // Egret N, Plover I, Wren N
        int m_B;        // Egret R, Plover j
        int m_C;        // Plover m
    } cases[] = {
        {ModelTypes::EGRET, 474000000.0, 2370, 80, 0},   // on the grid at once
        {ModelTypes::EGRET, 555555500.0, 2500, 72, 0},   // found below 80
        {ModelTypes::EGRET, 50010000.0, 522, 167, 0},    // below 61 done, upward on
        {ModelTypes::EGRET, 1200033300.0, 6000, 80, 0},  // every R as close: the first
        {ModelTypes::EGRET, 1625300000.0, 8025, 79, 0},  // R up to 79 only: 80 and 79
        {ModelTypes::PLOVER, 492000000.0, 107, 0, 2},
        {ModelTypes::PLOVER, 474000000.0, 105, 7, 8},
        {ModelTypes::PLOVER, 123456789.0, 83, 313, 324},
        {ModelTypes::PLOVER, 1100300000.0, 145, 3, 160},
        {ModelTypes::WREN, 474000000.0, 2370, 0, 0},
        {ModelTypes::WREN, 474100000.0, 2371, 0, 0},
    };
    int loaded = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.m_Type) + " " + std::to_string(c.m_Hz));
        if (c.m_Type != loaded)
        {
            TearDownChannels();
            RewriteCards(RoleCardSpec(c.m_Type).Text());
            Attached(c.m_Type);
            loaded = c.m_Type;
        }
        KyOutpChannel& channel = *m_Channels.back();
        ASSERT_TRUE(EmuControl::JournalRegisterWrites("/dev/Orb0", true));
        ASSERT_EQ(NURVO_OK, channel.SetRfControl(c.m_Hz));
        const auto writes = Journal("/dev/Orb0");
        ASSERT_TRUE(EmuControl::JournalRegisterWrites("/dev/Orb0", false));
        EXPECT_LT(First(writes, RfPll, Any), writes.size());
        const uint32_t pll = Reg("/dev/Orb0", RfPll);
        // A in bits 4:0, B in bits 13:5 with its bit 9 in bit 18, R in bits
        // 31:19; the fractional-N integer, numerator and modulus in bits
        // 31:24, 23:12 and 11:0.
        const uint32_t a = Field(pll, 4, 0);
        const uint32_t b = Field(pll, 13, 5) | (Field(pll, 18, 18) << 9);
        if (c.m_Type == ModelTypes::EGRET)
        {
            EXPECT_EQ(static_cast<uint32_t>(c.m_A % 8), a);
            EXPECT_EQ(static_cast<uint32_t>(c.m_A / 8), b);
            EXPECT_EQ(static_cast<uint32_t>(c.m_B), Field(pll, 31, 19));
        }
        else if (c.m_Type == ModelTypes::PLOVER)
        {
            EXPECT_EQ(static_cast<uint32_t>(c.m_A), Field(pll, 31, 24));
            EXPECT_EQ(static_cast<uint32_t>(c.m_B), Field(pll, 23, 12));
            EXPECT_EQ(static_cast<uint32_t>(c.m_C), Field(pll, 11, 0));
        }
        else
        {
            EXPECT_EQ(static_cast<uint32_t>(c.m_A % 32), a);
            EXPECT_EQ(static_cast<uint32_t>(c.m_A / 32), b);
        }
    }
}

TEST_F(ModOutpChannelClassicTest, WrenRateMultiplierBoundsAreInclusive)
{
    RewriteCards(RoleCardSpec(ModelTypes::WREN).Text());
    KyOutpChannel& channel = Attached(ModelTypes::WREN);
    ASSERT_EQ(NURVO_OK, channel.SetRfControl(474000000.0));
    constexpr uint32_t TxNco = TxBlock + 0x0C;
    // DVB-S QPSK 3/4 TS rates whose symbol rates (x 34 / 47) round to each
    // bound and to one above it; QAM programs twice its symbol rate, so
    // 6 Msym/s of 64-QAM counts as 12,000,000.
    const struct
    {
        int m_ModType;
        int m_TsRate;
        long long m_Rate;
        uint32_t m_Multiplier;
    } cases[] = {
        {NURVO_MOD_DVBS_QPSK, 242994, 175783, 8},      {NURVO_MOD_DVBS_QPSK, 242995, 175784, 7},
        {NURVO_MOD_DVBS_QPSK, 485988, 351566, 7},      {NURVO_MOD_DVBS_QPSK, 485989, 351567, 6},
        {NURVO_MOD_DVBS_QPSK, 971978, 703133, 6},      {NURVO_MOD_DVBS_QPSK, 971979, 703134, 5},
        {NURVO_MOD_DVBS_QPSK, 1943934, 1406250, 5},    {NURVO_MOD_DVBS_QPSK, 1943935, 1406251, 4},
        {NURVO_MOD_DVBS_QPSK, 3887867, 2812500, 4},    {NURVO_MOD_DVBS_QPSK, 3887869, 2812501, 3},
        {NURVO_MOD_DVBS_QPSK, 7775735, 5625000, 3},    {NURVO_MOD_DVBS_QPSK, 7775736, 5625001, 2},
        {NURVO_MOD_DVBS_QPSK, 15551470, 11250000, 2},  {NURVO_MOD_DVBS_QPSK, 15551472, 11250001, 1},
        {NURVO_MOD_DVBS_QPSK, 31102941, 22500000, 1},  {NURVO_MOD_DVBS_QPSK, 31102942, 22500001, 0},
        {NURVO_MOD_QAM64, 33176471, 12000000, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_TsRate);
        ASSERT_EQ(NURVO_OK, channel.SetModControl(c.m_ModType, 2, 0, -1));
        ASSERT_EQ(NURVO_OK, channel.SetTsRateBps(c.m_TsRate));
        ASSERT_TRUE(EmuControl::JournalRegisterWrites("/dev/Orb0", true));
        ASSERT_EQ(NURVO_OK, channel.SetTxControl(2));
        const auto writes = Journal("/dev/Orb0");
        ASSERT_TRUE(EmuControl::JournalRegisterWrites("/dev/Orb0", false));
        // The multiplier goes in before the increment it scales.
        const size_t multiplier = First(writes, ModMultiplier, Any);
        EXPECT_LT(multiplier, First(writes, TxNco, Any));
        EXPECT_EQ(c.m_Multiplier, Field(Reg("/dev/Orb0", ModMultiplier), 3, 0));
        const uint64_t increment =
            static_cast<uint64_t>((static_cast<Uint128>(c.m_Rate) << (c.m_Multiplier + 23)) / 390625);
        EXPECT_EQ(static_cast<uint32_t>(increment), Reg("/dev/Orb0", TxNco));
        const uint32_t offset = c.m_Multiplier == 0 ? 1 : c.m_Multiplier == 1 ? 2 : 3;
        EXPECT_EQ(offset, Field(Reg("/dev/Orb0", ModTypeAndLevel), 3, 0));
        ASSERT_EQ(NURVO_OK, channel.SetTxControl(1));
    }
}

//-----------------------------------------------------------------------------
// Data path

std::vector<char> TsPackets(int count)
{
    std::vector<char> data(static_cast<size_t>(count) * 188);
    for (int p = 0; p < count; ++p)
    {
        char* packet = data.data() + static_cast<size_t>(p) * 188;
        packet[0] = 0x47;
        packet[1] = static_cast<char>((p >> 8) & 0x1F);
        packet[2] = static_cast<char>(p & 0xFF);
        packet[3] = static_cast<char>(0x10 | (p & 0xF));
        for (int i = 4; i < 188; ++i)
            packet[i] = static_cast<char>(p * 7 + i);
    }
    return data;
}

class ModOutpChannelCaptureTest : public ModOutpChannelClassicTest,
                                  public ::testing::WithParamInterface<std::pair<int, int>>
{
};

TEST_P(ModOutpChannelCaptureTest, TransportStreamArrivesInTheCaptureFile)
{
    const int type = GetParam().first;
    const int modType = GetParam().second;
    KyOutpChannel& channel = Attached(type);
    if (modType == NURVO_MOD_DVBS_QPSK)
        DvbS(channel, 38014706);
    else
    {
        ASSERT_EQ(NURVO_OK, channel.SetModControl(modType, 2, 0, -1));
        ASSERT_EQ(NURVO_OK, channel.SetTsRateBps(50686275));
    }
    ASSERT_EQ(NURVO_OK, channel.SetRfControl(474000000.0));
    ASSERT_EQ(NURVO_OK, channel.SetTxControl(3));
    ASSERT_FALSE(UsesSoftwareModulation(channel));
    const std::vector<char> data = TsPackets(5000);
    for (size_t done = 0; done < data.size();)
    {
        const int chunk = static_cast<int>(std::min<size_t>(188 * 100, data.size() - done));
        ASSERT_EQ(NURVO_OK, channel.Write(const_cast<char*>(data.data()) + done, chunk));
        done += static_cast<size_t>(chunk);
    }
    int load = 1;
    for (int i = 0; i < 5000 && load > 0; ++i)
    {
        ASSERT_EQ(NURVO_OK, channel.GetFifoLoad(load));
        if (load > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(0, load);
    ASSERT_EQ(NURVO_OK, channel.SetTxControl(1));
    const std::string name = type == RfDacType ? "orb112-port1.ts" : "orb111-port1.ts";
    const std::vector<char> captured = ReadFile(PathOf(name));
    ASSERT_EQ(data.size(), captured.size());
    EXPECT_TRUE(captured == data);
}

INSTANTIATE_TEST_SUITE_P(Classic, ModOutpChannelCaptureTest,
                         ::testing::Values(std::make_pair(SynthType, NURVO_MOD_DVBS_QPSK),
                                           std::make_pair(SynthType, NURVO_MOD_QAM256),
                                           std::make_pair(RfDacType, NURVO_MOD_QAM256)));

} // namespace
