// The RF and clock blocks: RF synthesiser, RF DAC, attenuator and
// sample-rate converter.
#include "BlockTestHal.h"

#include "Hal/Dat31R5Atten.h"
#include "Hal/Hmc839RfPllControl.h"
#include "Hal/Max5868Control.h"
#include "Hal/VsrcControl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace {

// The register at base + 4 holds the frequency divided by 100 MHz, rounded down: 4.25 GHz gives
// 42. The largest value taken is 255; 25.6 GHz would need 256 and is refused, as is a negative
// frequency.
TEST(Hmc839RfPllControl, FrequencyInStepsOf100MHz)
{
    BlockTestHal hal;
    Hmc839RfPllControl pll(0x410, &hal);
    const struct
    {
        int64_t m_Hz;
        NURVO_RESULT m_Result;
        uint32_t m_Field;
    } cases[] = {{4250000000LL, NURVO_OK, 42},
                 {4600000000LL, NURVO_OK, 46},
                 {25500000000LL, NURVO_OK, 255},
                 {25600000000LL, NURVO_E_INVALID_ARG, 0},
                 {-100000000LL, NURVO_E_INVALID_ARG, 0}};
    for (const auto& c : cases)
    {
        // Zero is also the expected field of the refused rows, so a stray write would show in the
        // register as well as in the log.
        hal.SetReg(0x414, 0);
        hal.ClearLog();
        EXPECT_EQ(c.m_Result, pll.SetFrequency(c.m_Hz)) << c.m_Hz;
        EXPECT_EQ(c.m_Field, hal.Reg(0x414)) << c.m_Hz;
        if (c.m_Result != NURVO_OK)
        {
            EXPECT_TRUE(hal.Log().empty()) << "a frequency the field cannot hold is not written";
        }
    }
    hal.SetReg(0x414, 42);
    int64_t hz = 0;
    ASSERT_EQ(NURVO_OK, pll.GetFrequency(hz));
    EXPECT_EQ(4200000000LL, hz);
    // Starts as true so that the expected false must come from GetLock; the lock is read from base
    // + 8.
    bool locked = true;
    ASSERT_EQ(NURVO_OK, pll.GetLock(locked));
    EXPECT_FALSE(locked);
    hal.SetReg(0x418, 1);
    ASSERT_EQ(NURVO_OK, pll.GetLock(locked));
    EXPECT_TRUE(locked);
}

// The register counts half decibels, rounded to the nearest step: 0.74 dB is 1.48 steps and gives
// 1, 0.75 dB is 1.5 and gives 2. Larger requests stop at 63 steps, 31.5 dB. Negative values and
// NaN are refused, and the register keeps the 9 set before each row.
TEST(Dat31R5Atten, HalfDecibelStepsThatNeverWrap)
{
    BlockTestHal hal;
    Dat31R5Atten attenuator(0x400, &hal);
    const struct
    {
        double m_Db;
        NURVO_RESULT m_Result;
        uint32_t m_Steps;
    } cases[] = {
        {0.0, NURVO_OK, 0},   {0.74, NURVO_OK, 1},  {0.75, NURVO_OK, 2},  {31.5, NURVO_OK, 63},
        {31.76, NURVO_OK, 63}, {32.0, NURVO_OK, 63}, {200.0, NURVO_OK, 63},
        {-0.1, NURVO_E_INVALID_ARG, 9}, {std::numeric_limits<double>::quiet_NaN(), NURVO_E_INVALID_ARG, 9},
    };
    for (const auto& c : cases)
    {
        hal.SetReg(0x404, 9);
        EXPECT_EQ(c.m_Result, attenuator.SetAttenuation(c.m_Db)) << c.m_Db;
        EXPECT_EQ(c.m_Steps, hal.Reg(0x404)) << c.m_Db;
    }
    hal.SetReg(0x404, 21);
    double dB = 0;
    ASSERT_EQ(NURVO_OK, attenuator.GetAttenuation(dB));
    EXPECT_DOUBLE_EQ(10.5, dB);
}

// The ratio is 2^32 divided by the register and comes back in lowest terms: 0x40000000 gives 4/1,
// while 3 does not divide 2^32 and gives 4294967296/3. A zero register has no ratio and is
// reported as not initialized.
TEST(VsrcControl, RatioAsTwoToThe32OverTheRegister)
{
    BlockTestHal hal;
    VsrcControl converter(0x350, &hal);
    hal.SetReg(0x354, 0x40000000);
    KyFraction ratio;
    ASSERT_EQ(NURVO_OK, converter.GetSampleRate(ratio));
    EXPECT_EQ(4, ratio.m_Num);
    EXPECT_EQ(1, ratio.m_Den);
    hal.SetReg(0x354, 3);
    ASSERT_EQ(NURVO_OK, converter.GetSampleRate(ratio));
    EXPECT_EQ(4294967296LL, ratio.m_Num);
    EXPECT_EQ(3, ratio.m_Den);
    hal.SetReg(0x354, 0);
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, converter.GetSampleRate(ratio));

    ASSERT_EQ(NURVO_OK, converter.SetSampleRate(KyFraction(4)));
    EXPECT_EQ(0x40000000u, hal.Reg(0x354));
    ASSERT_EQ(NURVO_OK, converter.SetSampleRate(KyFraction(23, 2)));
    // 2^32 / 11.5 is about 373475417.04; the fraction is dropped.
    EXPECT_EQ(static_cast<uint32_t>(4294967296.0 / 11.5), hal.Reg(0x354));
    hal.ClearLog();
    // A ratio of 1 would need the value 2^32, one more than the register can hold, and 1/2 would
    // need 2^33. Zero, negative ratios and a zero denominator are refused as well, before anything
    // is written.
    for (const KyFraction& bad : {KyFraction(1), KyFraction(0), KyFraction(1, 2), KyFraction(-3), KyFraction(5, 0)})
        EXPECT_EQ(NURVO_E_INVALID_RATE, converter.SetSampleRate(bad)) << bad.m_Num << "/" << bad.m_Den;
    EXPECT_TRUE(hal.Log().empty());
}

// The DAC's byte registers are reached through the window at 0x3000000, so subtracting that base
// from a logged address gives the register number. The reset bit lies elsewhere, at 0x420 + 4.
TEST(Max5868Control, InitialisationSequenceAndNco)
{
    BlockTestHal hal;
    Max5868Control dac(0x420, 0x3000000, &hal);
    ASSERT_EQ(NURVO_OK, dac.Init());
    // The order matters as much as the values, since registers 0x00 and 0x01 are written several
    // times. Registers 0x02 to 0x05 take the NCO word, lowest byte first: 0x62, 0x1D, 0xC2, 0x34
    // make 0x34C21D62.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {0x00, 0x0C}, {0x00, 0x04}, {0x01, 0xFC}, {0x01, 0xF4}, {0x01, 0xF0}, {0x02, 0x62}, {0x03, 0x1D},
        {0x04, 0xC2}, {0x05, 0x34}, {0x01, 0xF1}, {0x06, 0x01}, {0x07, 0x00}, {0x50, 0x00}, {0x51, 0x01},
        {0x00, 0x00}, {0x01, 0xFD}, {0x01, 0xF1}, {0x01, 0xF1}, {0x56, 0x00}};
    std::vector<std::pair<uint32_t, uint32_t>> written;
    for (const BlockTestHal::Access& access : hal.LogOf(BlockTestHal::WRITE))
        written.emplace_back(access.m_Address - 0x3000000, access.m_Value);
    EXPECT_EQ(expected, written);
    EXPECT_EQ(0x34C21D62u, dac.NcoWord());

    // A quarter of the sample rate is the word 2^31.
    const double fs = 4.6e9;
    hal.ClearLog();
    ASSERT_EQ(NURVO_OK, dac.SetNcoFrequency(fs, fs / 4));
    EXPECT_EQ(0x80000000u, dac.NcoWord());
    written.clear();
    // This time the whole log is compared and not just its writes, so a read during the change
    // would fail the test too.
    for (const BlockTestHal::Access& access : hal.Log())
        written.emplace_back(access.m_Address - 0x3000000, access.m_Value);
    const std::vector<std::pair<uint32_t, uint32_t>> nco = {{0x02, 0}, {0x03, 0}, {0x04, 0}, {0x05, 0x80}, {0x01, 0xF1}, {0x01, 0xF1}};
    EXPECT_EQ(nco, written);
    double f = 0;
    ASSERT_EQ(NURVO_OK, dac.GetNcoFrequency(fs, f));
    EXPECT_DOUBLE_EQ(fs / 4, f);

    // A failed byte ends the change and keeps the old word.
    hal.FailAccess(1, NURVO_E_DEV_DRIVER);
    EXPECT_EQ(NURVO_E_DEV_DRIVER, dac.SetNcoFrequency(fs, fs / 8));
    EXPECT_EQ(0x80000000u, dac.NcoWord());
    EXPECT_EQ(NURVO_E_INVALID_ARG, dac.SetNcoFrequency(0.0, 1e6));

    hal.ClearLog();
    ASSERT_EQ(NURVO_OK, dac.Reset(true));
    EXPECT_EQ(1u, hal.Reg(0x424));
    ASSERT_EQ(NURVO_OK, dac.Reset(false));
    EXPECT_EQ(0u, hal.Reg(0x424));
    hal.FailAccess(0, NURVO_E_DEV_DRIVER);
    EXPECT_EQ(NURVO_E_DEV_DRIVER, dac.Reset(true));
    hal.ClearLog();
    // Access 3 is the fourth, and the log includes the failed one, hence 4 entries.
    hal.FailAccess(3, NURVO_E_DEV_DRIVER);
    EXPECT_EQ(NURVO_E_DEV_DRIVER, dac.Init());
    EXPECT_EQ(4u, hal.Log().size()) << "the first failure ends the sequence";
}

} // namespace
