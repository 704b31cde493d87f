// The I/Q processing blocks: unpacker and mapper, channel filter, noise
// generator, I/Q scaler and test-pattern generator.
#include "BlockTestHal.h"

#include "Hal/ChannelFilter.h"
#include "Hal/IqScaler.h"
#include "Hal/IqUnpacker.h"
#include "Hal/NoiseGenerator.h"
#include "Hal/TestPatternControl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// The position in the table is the register code: types[3] is 12, so setting 12 must put 3 in the
// low four bits of 0x304, and reading must turn 3 back into 12. Code 0 stands for -1.
TEST(IqUnpacker, ModulationTypesBothWays)
{
    BlockTestHal hal;
    IqUnpacker unpacker(0x300, &hal);
    const int types[] = {-1, 10, 11, 12, 15, 16, 17};
    for (uint32_t field = 0; field < 7; ++field)
    {
        ASSERT_EQ(NURVO_OK, unpacker.SetModType(types[field]));
        EXPECT_EQ(field, hal.Reg(0x304) & 0xF);
        int type = 99;
        ASSERT_EQ(NURVO_OK, unpacker.GetModType(type));
        EXPECT_EQ(types[field], type);
    }
    // Clearing the log first makes the empty check cover just the refused call. 13 is missing from
    // the table and must fail before any register is touched.
    hal.ClearLog();
    EXPECT_EQ(NURVO_E_INTERNAL, unpacker.SetModType(13));
    EXPECT_TRUE(hal.Log().empty());
    // Code 7 is one past the last entry of the table, so the read has to fail instead of giving a
    // type.
    hal.SetReg(0x304, 7);
    int type = 99;
    EXPECT_EQ(NURVO_E_INTERNAL, unpacker.GetModType(type));
}

TEST(IqUnpacker, MapPointsAreSixteenBitPairs)
{
    BlockTestHal hal;
    IqUnpacker unpacker(0x300, &hal);
    KyIqData points[2] = {{-1, 2}, {0x7FFF, -0x8000}};
    ASSERT_EQ(NURVO_OK, unpacker.SetIqMap(points, 2));
    std::vector<BlockTestHal::Access> bulk = hal.LogOf(BlockTestHal::BULK_WRITE);
    // A point takes two entries, first the data at 0x30C and then the command at 0x308. The
    // command is the index shifted left by one with bit 0 clear, so index 1 gives 2.
    ASSERT_EQ(4u, bulk.size());
    EXPECT_EQ(0x30Cu, bulk[0].m_Address);
    EXPECT_EQ(0x0002FFFFu, bulk[0].m_Value);
    EXPECT_EQ(0x308u, bulk[1].m_Address);
    EXPECT_EQ(0u, bulk[1].m_Value);
    EXPECT_EQ(0x80007FFFu, bulk[2].m_Value);
    EXPECT_EQ(2u, bulk[3].m_Value) << "index 1, no read request";

    hal.ClearLog();
    // Halves are sign-extended on the way back: 0x00058000 has 0x8000 in its low half, giving I =
    // -32768, and 5 in its high half for Q.
    hal.ScriptReads(0x310, {0xFFFF0001, 0x00058000});
    KyIqData read[2] = {};
    ASSERT_EQ(NURVO_OK, unpacker.GetIqMap(read, 2));
    EXPECT_EQ(1, read[0].m_I);
    EXPECT_EQ(-1, read[0].m_Q);
    EXPECT_EQ(-0x8000, read[1].m_I);
    EXPECT_EQ(5, read[1].m_Q);
    std::vector<BlockTestHal::Access> requests = hal.LogOf(BlockTestHal::WRITE);
    ASSERT_EQ(2u, requests.size());
    // Reading sets bit 0 of the command as the read request, so index 0 is sent as 1 and index 1
    // as 3.
    EXPECT_EQ(1u, requests[0].m_Value);
    EXPECT_EQ(3u, requests[1].m_Value);

    // A count of zero succeeds without touching the hardware, in both directions.
    hal.ClearLog();
    EXPECT_EQ(NURVO_OK, unpacker.GetIqMap(read, 0));
    EXPECT_EQ(NURVO_OK, unpacker.SetIqMap(points, 0));
    EXPECT_TRUE(hal.Log().empty());
}

TEST(ChannelFilter, LoadAndReadOutThroughTheDataRegister)
{
    BlockTestHal hal;
    ChannelFilter filter(0x330, &hal);
    hal.SetReg(0x334, 1);       // ready
    // The index members start at 7 to show that loading ignores them. Values are cut to 16 bits:
    // -2 is sent as 0xFFFE and 0x12345 as 0x2345.
    FiltCoeff taps[3] = {{7, 100}, {8, -2}, {9, 0x12345}};
    ASSERT_EQ(NURVO_OK, filter.SetCoeffs(0, taps, 3));
    std::vector<BlockTestHal::Access> bulk = hal.LogOf(BlockTestHal::BULK_WRITE);
    ASSERT_EQ(3u, bulk.size());
    EXPECT_EQ(0x338u, bulk[0].m_Address);
    EXPECT_EQ(100u, bulk[0].m_Value);
    EXPECT_EQ(0xFFFEu, bulk[1].m_Value);
    EXPECT_EQ(0x2345u, bulk[2].m_Value) << "16-bit taps, sent in array order";
    // Pointer reset, then direction 0 and start, each a masked write.
    std::vector<BlockTestHal::Access> controls = hal.LogOf(BlockTestHal::MASKED_WRITE);
    ASSERT_EQ(3u, controls.size());
    EXPECT_EQ(0x4u, controls[0].m_Mask);
    EXPECT_EQ(0x8u, controls[1].m_Mask);
    EXPECT_EQ(0u, controls[1].m_Value);
    EXPECT_EQ(0x2u, controls[2].m_Mask);

    hal.ClearLog();
    // Reading sign-extends the 16-bit taps, so 0xFFFE is -2 again, and numbers them from 0 by
    // position.
    hal.ScriptReads(0x338, {100, 0xFFFE});
    FiltCoeff read[2] = {};
    ASSERT_EQ(NURVO_OK, filter.GetCoeffs(0, read, 2));
    EXPECT_EQ(0, read[0].m_Index);
    EXPECT_EQ(100, read[0].m_Value);
    EXPECT_EQ(1, read[1].m_Index);
    EXPECT_EQ(-2, read[1].m_Value);
    controls = hal.LogOf(BlockTestHal::MASKED_WRITE);
    ASSERT_EQ(3u, controls.size());
    EXPECT_EQ(1u, controls[1].m_Value) << "direction: read out";

    hal.ClearLog();
    // Arguments are checked before the ready poll, so a refused call leaves the log empty.
    EXPECT_EQ(NURVO_E_INVALID_ARG, filter.SetCoeffs(1, taps, 3));
    EXPECT_EQ(NURVO_E_INVALID_ARG, filter.GetCoeffs(0, nullptr, 3));
    EXPECT_EQ(NURVO_E_INVALID_ARG, filter.SetCoeffs(0, taps, -1));
    EXPECT_TRUE(hal.Log().empty());

    // A filter that never becomes ready.
    hal.SetReg(0x334, 0);
    // Since the log was empty, its size is the number of polls. The call gives up after ReadyPolls
    // reads, without having sent a tap.
    EXPECT_EQ(NURVO_E_TIMEOUT, filter.SetCoeffs(0, taps, 3));
    EXPECT_EQ(static_cast<size_t>(ChannelFilter::ReadyPolls), hal.Log().size());
    EXPECT_TRUE(hal.LogOf(BlockTestHal::BULK_WRITE).empty());
    hal.ClearLog();
    hal.SetReg(0x334, 1);
    // The two scripted zeros are served before the register's own value, so the third poll sees
    // the ready bit.
    hal.ScriptReads(0x334, {0, 0});
    EXPECT_EQ(NURVO_OK, filter.SetCoeffs(0, taps, 1)) << "ready on the third read";
}

TEST(NoiseGenerator, LevelAndShiftFromTheSignalToNoiseRatio)
{
    BlockTestHal hal;
    NoiseGenerator noise(0x340, &hal);
    const struct
    {
        // With shift s and level n, n is exp((69.5 - 6s - d) / 8.6) rounded down and kept within 1
        // to 255. For a ratio of 10, d is 10.6 and s is 2, so exp(46.9 / 8.6) gives 233.
        int m_Mode;
        double m_Snr;
        double m_Reference;
        NURVO_RESULT m_Result;
        uint32_t m_Shift;
        uint32_t m_Level;
    } cases[] = {
        {1, 30.0, 0.0, NURVO_OK, 1, 45},        // d = 30.6: shift 1, exp(32.9 / 8.6)
        {1, 10.0, 0.0, NURVO_OK, 2, 233},       // s = 2.88: shift 2
        {1, -20.0, 0.0, NURVO_OK, 6, 255},      // s >= 6, level limited
        {1, 90.0, 0.0, NURVO_OK, 1, 1},         // level below 1
        {0, 30.0, 0.0, NURVO_OK, 0, 255},       // off
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Snr);
        ASSERT_EQ(c.m_Result, noise.SetSnr(c.m_Mode, c.m_Snr, c.m_Reference));
        // The shift sits in bits 8 to 10 and the level in the low byte of the same register.
        EXPECT_EQ(c.m_Shift, (hal.Reg(0x344) >> 8) & 7);
        EXPECT_EQ(c.m_Level, hal.Reg(0x344) & 0xFF);
    }
    int mode = -1;
    double snr = -1;
    // The last case left shift 0 with level 255. Shift 0 reads as mode 0 with a ratio of 0.0,
    // whatever the level.
    ASSERT_EQ(NURVO_OK, noise.GetSnr(mode, snr));
    EXPECT_EQ(0, mode);
    EXPECT_EQ(0.0, snr);
    // This checks the inverse formula with values no setter produced: shift 2 and level 160 give
    // about 13.85.
    hal.SetReg(0x344, (2u << 8) | 160);
    ASSERT_EQ(NURVO_OK, noise.GetSnr(mode, snr));
    EXPECT_EQ(1, mode);
    EXPECT_NEAR(69.5 - 12.0 - 8.6 * std::log(160.0), snr, 1e-9);
    // Level 0 has no logarithm, so the getter must answer 0.0 without computing one.
    hal.SetReg(0x344, 2u << 8);
    ASSERT_EQ(NURVO_OK, noise.GetSnr(mode, snr));
    EXPECT_EQ(0.0, snr) << "no level";

    hal.ClearLog();
    EXPECT_EQ(NURVO_E_INVALID_MODE, noise.SetSnr(2, 30.0, 0.0));
    EXPECT_TRUE(hal.Log().empty());
}

TEST(IqScaler, GainOffsetMuteAndInversion)
{
    BlockTestHal hal;
    IqScaler scaler(0x360, &hal);
    const struct
    {
        // The field is 32768 * 10^(dB / 20), rounded down and limited to 65535. 6.0 dB gives
        // 65380, while 6.1 dB would need about 66137 and is limited.
        double m_Db;
        uint32_t m_Field;
    } gains[] = {{0.0, 32768}, {-6.0206, 16383}, {6.0, 65380}, {6.1, 65535}, {20.0, 65535}, {-200.0, 0}};
    for (const auto& c : gains)
    {
        ASSERT_EQ(NURVO_OK, scaler.SetOutputGain(c.m_Db)) << c.m_Db;
        EXPECT_EQ(c.m_Field, hal.Reg(0x36C)) << c.m_Db;
    }
    // NaN compares false with either limit, so it needs a check of its own before the conversion
    // to an integer.
    EXPECT_EQ(NURVO_E_INVALID_ARG, scaler.SetOutputGain(std::numeric_limits<double>::quiet_NaN()));
    hal.SetReg(0x36C, 16384);
    double dB = 0;
    ASSERT_EQ(NURVO_OK, scaler.GetOutputGain(dB));
    EXPECT_NEAR(-6.0206, dB, 1e-4);

    // The offset is an 18-bit two's complement number: 0x3FFFF is -1, 0x1FFFF is the largest
    // positive value, and -2 is stored as 0x3FFFE.
    hal.SetReg(0x368, 0x3FFFF);
    int offset = 0;
    ASSERT_EQ(NURVO_OK, scaler.GetOutputLevelOffset(offset));
    EXPECT_EQ(-1, offset);
    hal.SetReg(0x368, 0x1FFFF);
    ASSERT_EQ(NURVO_OK, scaler.GetOutputLevelOffset(offset));
    EXPECT_EQ(0x1FFFF, offset);
    ASSERT_EQ(NURVO_OK, scaler.SetOutputLevelOffset(-2));
    EXPECT_EQ(0x3FFFEu, hal.Reg(0x368));

    ASSERT_EQ(NURVO_OK, scaler.SetMute(false, true));
    EXPECT_EQ(0x4u, hal.Reg(0x364));
    // Mute and inversion share register 0x364. Setting inversion (bit 0) must keep the second mute
    // (bit 2), so 0x4 becomes 0x5.
    ASSERT_EQ(NURVO_OK, scaler.SetSpectrumInv(true));
    EXPECT_EQ(0x5u, hal.Reg(0x364));
    // The starting values are the opposite of the expected ones, so a getter that left either
    // output alone would be noticed.
    bool first = true;
    bool second = false;
    ASSERT_EQ(NURVO_OK, scaler.GetMute(first, second));
    EXPECT_FALSE(first);
    EXPECT_TRUE(second);
    bool inverted = false;
    ASSERT_EQ(NURVO_OK, scaler.GetSpectrumInv(inverted));
    EXPECT_TRUE(inverted);
}

TEST(TestPatternControl, ModesZeroToFive)
{
    BlockTestHal hal;
    TestPatternControl pattern(0x320, &hal);
    ASSERT_EQ(NURVO_OK, pattern.SetMode(5));
    EXPECT_EQ(5u, hal.Reg(0x324));
    int mode = -1;
    ASSERT_EQ(NURVO_OK, pattern.GetMode(mode));
    EXPECT_EQ(5, mode);
    hal.ClearLog();
    EXPECT_EQ(NURVO_E_INTERNAL, pattern.SetMode(6));
    EXPECT_EQ(NURVO_E_INTERNAL, pattern.SetMode(-1));
    EXPECT_TRUE(hal.Log().empty());
    // 9 is no known mode. The read fails and the output keeps the 5 from the earlier successful
    // read.
    hal.SetReg(0x324, 9);
    EXPECT_EQ(NURVO_E_INTERNAL, pattern.GetMode(mode));
    EXPECT_EQ(5, mode);
}

} // namespace
