// The phase-noise output on the emulated classic I/O card's port 9: its
// sample-rate range, the sample-rate converter at the DAC clock and the
// generator switched with the transmit state.
#include "Channels/ChannelBinding.h"
#include "Channels/PhaseNoiseChannel.h"
#include "EmulationFixture.h"

#include <gtest/gtest.h>

#include <vector>
#include "DefaultCards.h"

namespace {

// One-based, as AttachToPort and GetAttribute take it; CloneChannelAccess is given the port less
// one.
constexpr int PhaseNoisePort = 9;

// The expected words equal rate x 2^32 / (DAC clock / 8), split into a whole part and a reduced
// fraction. 9,000,000 at 2400 MHz gives 0.03 x 2^32 = 128849018.88, hence 128849018 and 22/25;
// 75,000,000 at 2400 MHz is exactly a quarter of 2^32, which leaves 0/1.
TEST(PhaseNoiseConverter, WordsForRateAndDacClock)
{
    struct Case
    {
        long long m_Rate;
        int m_Mhz;
        uint32_t m_Integer;
        long long m_Num;
        long long m_Den;
    } const cases[] = {
        {9000000, 2400, 128849018, 22, 25},
        {9000000, 1600, 193273528, 8, 25},
        {1000000, 1600, 21474836, 12, 25},
        {75000000, 2400, 1073741824, 0, 1},
    };
    for (const Case& c : cases)
    {
        uint32_t integer = 0;
        KyFraction fraction;
        PhaseNoiseChannel::ConverterWords(KyFraction(c.m_Rate), c.m_Mhz, integer, fraction);
        EXPECT_EQ(c.m_Integer, integer) << c.m_Rate << " at " << c.m_Mhz;
        EXPECT_EQ(c.m_Num, fraction.m_Num) << c.m_Rate << " at " << c.m_Mhz;
        EXPECT_EQ(c.m_Den, fraction.m_Den) << c.m_Rate << " at " << c.m_Mhz;
    }
}

// Reaches the same port in two ways: m_Outp is the channel under test, while m_pHal reads back
// what that channel programmed and can change the clock without going through it.
class PhaseNoiseTest : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Orb3Serial));
        KyProxyCORE* core = nullptr;
        ASSERT_EQ(NURVO_OK, CloneChannelAccess(m_Device.m_pDevice, PhaseNoisePort - 1, m_pHal, core));
        // The words 128849018, 22 and 25 expected in the tests hold for this clock only.
        ASSERT_EQ(NURVO_OK, m_pHal->ModRfClkFreqSelSet(2400));
        ASSERT_EQ(NURVO_OK, m_Outp.AttachToPort(&m_Device, PhaseNoisePort));
    }
    void TearDown() override
    {
        // The channel and the cloned access go before the device they were opened on is detached.
        m_Outp.Detach(0);
        delete m_pHal;
        m_Device.Detach();
        EmulationFixture::TearDown();
    }
    bool GeneratorOn()
    {
        bool on = false;
        EXPECT_EQ(NURVO_OK, m_pHal->ModPhaseNoiseControlGet(on));
        return on;
    }
    std::vector<uint32_t> Converter()
    {
        // In the order the tests compare: a word that stays 0 here, then the integer, numerator
        // and denominator as ConverterWords gives them.
        uint32_t c[4] = {};
        EXPECT_EQ(NURVO_OK, m_pHal->ModSrcCtrGet(c[0], c[1], c[2], c[3]));
        return {c[0], c[1], c[2], c[3]};
    }
    int TxControl()
    {
        int control = -1;
        EXPECT_EQ(NURVO_OK, m_Outp.GetTxControl(control));
        return control;
    }
    static KyPhaseNoisePars Rate(int num, int den)
    {
        KyPhaseNoisePars pars;
        pars.m_SampleRate = {num, den};
        return pars;
    }

    KyDevice m_Device;
    KyOutpChannel m_Outp;
    IKyHal* m_pHal = nullptr;
};

TEST_F(PhaseNoiseTest, AttributesAreTheSampleRateProperties)
{
    struct Case
    {
        int m_Code;
        NURVO_RESULT m_Result;
        int m_Value;
    } const cases[] = {
        {8, NURVO_OK, 250000000}, {9, NURVO_OK, 100000},       {10, NURVO_E_NOT_SUPPORTED, -7},
        {11, NURVO_OK, 200000000}, {12, NURVO_OK, 500000},     {13, NURVO_OK, 100000000},
        {14, NURVO_OK, 100000},    {15, NURVO_OK, 80000000},   {16, NURVO_OK, 1000000},
        {17, NURVO_E_NOT_SUPPORTED, -7},
    };
    for (const Case& c : cases)
    {
        // The -7 is a marker: an unsupported code must leave it untouched, a supported one must
        // overwrite it. It is set again before the device query so that the channel's answer
        // cannot pass for the device's.
        int value = -7;
        EXPECT_EQ(c.m_Result, m_Outp.GetAttribute(c.m_Code, value)) << c.m_Code;
        EXPECT_EQ(c.m_Value, value) << c.m_Code;
        value = -7;
        EXPECT_EQ(c.m_Result, m_Device.GetAttribute(PhaseNoisePort, c.m_Code, value)) << c.m_Code;
        EXPECT_EQ(c.m_Value, value) << c.m_Code;
    }
}

TEST_F(PhaseNoiseTest, SendProgramsTheConverterAndRunsTheGenerator)
{
    EXPECT_FALSE(GeneratorOn());
    KyPhaseNoisePars pars = Rate(9000000, 1);
    ASSERT_EQ(NURVO_OK, m_Outp.SetPhaseNoiseControl(pars));
    // Goes from idle (1) straight to 3 without a separate call for hold (2).
    ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(3));
    EXPECT_EQ(3, TxControl());
    EXPECT_EQ((std::vector<uint32_t>{0, 128849018, 22, 25}), Converter());
    EXPECT_TRUE(GeneratorOn());
    // Hold and idle switch the generator off.
    ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(2));
    EXPECT_FALSE(GeneratorOn());
    ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(3));
    EXPECT_TRUE(GeneratorOn());
    ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(1));
    EXPECT_FALSE(GeneratorOn());
}

TEST_F(PhaseNoiseTest, RatesOutsideTheRangeKeepTheChannelIdle)
{
    // No rate yet: the move to hold fails and nothing is switched on.
    EXPECT_EQ(NURVO_E_INVALID_SAMPRATE, m_Outp.SetTxControl(2));
    EXPECT_EQ(1, TxControl());
    EXPECT_EQ(NURVO_E_INVALID_SAMPRATE, m_Outp.SetTxControl(3));
    EXPECT_EQ(1, TxControl());
    EXPECT_FALSE(GeneratorOn());

    // The first two lie one below 1000000 and one above 80000000, the values of attributes 16 and
    // 15. 160000001/2 is 80000000.5, so the range check must not round or truncate the fraction
    // first.
    struct Case
    {
        int m_Num;
        int m_Den;
    } const bad[] = {{999999, 1}, {80000001, 1}, {9000000, 0}, {-9000000, 1}, {160000001, 2}};
    for (const Case& c : bad)
    {
        // Stored while idle, refused on the way to hold.
        KyPhaseNoisePars pars = Rate(c.m_Num, c.m_Den);
        EXPECT_EQ(NURVO_OK, m_Outp.SetPhaseNoiseControl(pars)) << c.m_Num << "/" << c.m_Den;
        EXPECT_EQ(NURVO_E_INVALID_SAMPRATE, m_Outp.SetTxControl(2)) << c.m_Num << "/" << c.m_Den;
        EXPECT_EQ(1, TxControl());
    }
    // In hold a bad rate is refused at once; the converter keeps the good one.
    KyPhaseNoisePars good = Rate(9000000, 1);
    ASSERT_EQ(NURVO_OK, m_Outp.SetPhaseNoiseControl(good));
    ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(2));
    // Above the 80000000 limit. Unlike in idle, the setter itself has to report it, and the words
    // read back must still be those of 9,000,000.
    KyPhaseNoisePars high = Rate(90000000, 1);
    EXPECT_EQ(NURVO_E_INVALID_SAMPRATE, m_Outp.SetPhaseNoiseControl(high));
    EXPECT_EQ((std::vector<uint32_t>{0, 128849018, 22, 25}), Converter());
}

TEST_F(PhaseNoiseTest, DacClockChangeIsFollowedBeforeTheNextWrite)
{
    KyPhaseNoisePars pars = Rate(9000000, 1);
    ASSERT_EQ(NURVO_OK, m_Outp.SetPhaseNoiseControl(pars));
    ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(3));
    // Changed through the HAL, so the channel is not told. The write has to notice it and
    // reprogram: 0.045 x 2^32 = 193273528.32, hence 193273528 and 8/25.
    ASSERT_EQ(NURVO_OK, m_pHal->ModRfClkFreqSelSet(1600));
    std::vector<char> samples(4096, 0x11);
    ASSERT_EQ(NURVO_OK, m_Outp.Write(samples.data(), static_cast<int>(samples.size())));
    EXPECT_EQ((std::vector<uint32_t>{0, 193273528, 8, 25}), Converter());
}

TEST_F(PhaseNoiseTest, RateOperationsAreNotOffered)
{
    int value = 0;
    int other = 0;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_Outp.SetTsRateBps(1000000));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_Outp.GetTxMode(value, other));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_Outp.SetTxPolarity(1));
}

} // namespace
