// The channel side's code tables and demodulator figures of the
// network-device layer.
#include "NetDevice/ZepHal.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Each pair is checked in both directions, so a change to one table without the other fails here.
TEST(ZepHalChannelCodes, ReceiveModesMapBothWays)
{
    // The flag 0x1000000 adds 8 to the code: 17 is 0 and with the flag 8, 25 is 7 and with the
    // flag 15.
    const struct
    {
        int m_Mode;
        int m_Code;
    } cases[] = {{17, 0}, {18, 1}, {19, 2}, {20, 3}, {23, 5}, {25, 7}, {17 | 0x1000000, 8},
                 {25 | 0x1000000, 15}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Mode);
        // Neither a mode nor a code in the table is -1, so an output left unwritten does not pass.
        int code = -1, mode = -1;
        ASSERT_EQ(NURVO_OK, ZepHal::KyToZepRxMode(c.m_Mode, code));
        EXPECT_EQ(c.m_Code, code);
        ASSERT_EQ(NURVO_OK, ZepHal::ZepToKyRxMode(c.m_Code, mode));
        EXPECT_EQ(c.m_Mode, mode);
    }
    int out = 0;
    for (int mode : {0, 16, 21, 22, 24, 26})
        EXPECT_EQ(NURVO_E_DEV_DRIVER, ZepHal::KyToZepRxMode(mode, out)) << mode;
    // 4 and 6 are gaps in the plain codes; 12 and 14 are the same gaps with the flag's 8 added.
    for (int code : {4, 6, 12, 14})
        EXPECT_EQ(NURVO_E_DEV_DRIVER, ZepHal::ZepToKyRxMode(code, out)) << code;
}

TEST(ZepHalChannelCodes, TransmitModesAndControlsMapBothWays)
{
    // The transmit codes have their own order: mode 18 is 4 here but 1 when receiving. Flag 0x20
    // becomes 0x10 and flag 0x40 becomes 0x400, each added to the mode's code, so 23 with both
    // gives 3 + 0x10 + 0x400 = 0x413.
    const struct
    {
        int m_Mode;
        int m_Code;
    } modes[] = {{17, 0}, {18, 4}, {19, 1}, {20, 2}, {21, 6}, {23, 3}, {17 | 0x20, 0x10},
                 {18 | 0x40, 0x404}, {23 | 0x20 | 0x40, 0x413}};
    for (const auto& c : modes)
    {
        SCOPED_TRACE(c.m_Mode);
        int code = -1, mode = -1;
        ASSERT_EQ(NURVO_OK, ZepHal::KyToZepTxMode(c.m_Mode, code));
        EXPECT_EQ(c.m_Code, code);
        ASSERT_EQ(NURVO_OK, ZepHal::ZepToKyTxMode(c.m_Code, mode));
        EXPECT_EQ(c.m_Mode, mode);
    }
    int out = 0;
    for (int mode : {16, 22, 24, 25})
        EXPECT_EQ(NURVO_E_DEV_DRIVER, ZepHal::KyToZepTxMode(mode, out)) << mode;
    for (int code : {5, 7, 8, 15})
        EXPECT_EQ(NURVO_E_DEV_DRIVER, ZepHal::ZepToKyTxMode(code, out)) << code;

    // Library value first, device value second. The device values skip 2, which is why 2 is
    // refused on the way back.
    const int controls[][2] = {{1, 0}, {2, 1}, {3, 3}};
    for (const auto& c : controls)
    {
        int code = -1, control = -1;
        ASSERT_EQ(NURVO_OK, ZepHal::KyToZepTxControl(c[0], code));
        EXPECT_EQ(c[1], code);
        ASSERT_EQ(NURVO_OK, ZepHal::ZepToKyTxControl(c[1], control));
        EXPECT_EQ(c[0], control);
    }
    EXPECT_EQ(NURVO_E_DEV_DRIVER, ZepHal::KyToZepTxControl(0, out));
    EXPECT_EQ(NURVO_E_DEV_DRIVER, ZepHal::KyToZepTxControl(4, out));
    EXPECT_EQ(NURVO_E_DEV_DRIVER, ZepHal::ZepToKyTxControl(2, out));
}

TEST(ZepHalChannelCodes, StatisticIdentifiersFollowTheModelsSet)
{
    // A 0 means that the set has no number for the statistic. The basic set can't be inverted:
    // BER_PRERS shares 257 with BER_POSTVIT, and CNR shares 258 with SNR. The way back therefore
    // follows the extended numbers.
    const struct
    {
        int m_Id;
        int m_Extended;
        int m_Basic;
    } cases[] = {
        {NURVO_STAT_AGC1, 3, 3},           {NURVO_STAT_AGC2, 4, 4},
        {NURVO_STAT_BADPCKCNT, 2, 0},      {NURVO_STAT_RFLVL_CHAN, 5, 0},
        {NURVO_STAT_RFLVL_NARROW, 0, 0},   {NURVO_STAT_RS, 8, 0},
        {NURVO_STAT_BER_POSTBCH, 262, 0},  {NURVO_STAT_BER_POSTVIT, 257, 257},
        {NURVO_STAT_BER_PRERS, 260, 257},  {NURVO_STAT_BER_PREVIT, 256, 256},
        {NURVO_STAT_CNR, 261, 258},        {NURVO_STAT_MER, 259, 259},
        {NURVO_STAT_SNR, 258, 258},        {NURVO_STAT_BER_PREBCH, 269, 0},
        {NURVO_STAT_ROLLOFF, 275, 0},      {NURVO_STAT_LOCK, 512, 0},
        {NURVO_STAT_CARRIER_LOCK, 0, 0},   {NURVO_STAT_SPECTRUM_INV, 517, 0},
        {NURVO_STAT_PER, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Id);
        EXPECT_EQ(c.m_Extended, ZepHal::KyToZepStatisticType(c.m_Id, true));
        EXPECT_EQ(c.m_Basic, ZepHal::KyToZepStatisticType(c.m_Id, false));
        // The extended set maps back to where it came from.
        if (c.m_Extended != 0)
        {
            EXPECT_EQ(c.m_Id, ZepHal::ZepToKyStatisticType(c.m_Extended));
        }
    }
    // Device numbers without a counterpart give 0 instead of an error code.
    EXPECT_EQ(0, ZepHal::ZepToKyStatisticType(6));
    EXPECT_EQ(0, ZepHal::ZepToKyStatisticType(1));
    EXPECT_EQ(NURVO_STAT_SNR, ZepHal::ZepToKyStatisticType(258)) << "also on a basic model";

    // Both conditions must hold: the right model, and firmware 12 or later. A higher firmware on
    // another model does not help.
    EXPECT_TRUE(ZepHal::HasExtendedStatistics(ZepHal::ExtendedStatisticsModel, 12));
    EXPECT_FALSE(ZepHal::HasExtendedStatistics(ZepHal::ExtendedStatisticsModel, 11));
    EXPECT_FALSE(ZepHal::HasExtendedStatistics(ZepHal::NoTxFlag40Model, 20));
}

TEST(ZepHalChannelCodes, TheExtendedModelsSecondDemodulationParameterIsRewritten)
{
    const int model = ZepHal::ExtendedStatisticsModel;
    // In the firmware 12 rows 0x04 and 0x08 both come out as 0x08, while a full 0x03 or 0x30 comes
    // out as 0. So 0x1D, which is 0x10 + 0x0C + 0x01, gives 0x10 + 0x08 + 0x01 = 0x19. The
    // firmware 11 rows differ: 0x10 is set when 0x04 is absent, and 0x03 gives 0x09, hence 0x19
    // for 0x03 and 0x09 for 0x07.
    const struct
    {
        int m_Firmware;
        int m_Value;
        int m_Converted;
    } cases[] = {
        {12, 0x01, 0x01}, {12, 0x03, 0x00}, {12, 0x04, 0x08}, {12, 0x08, 0x08},
        {12, 0x10, 0x10}, {12, 0x30, 0x00}, {12, 0x1D, 0x19}, {11, 0x04, 0x00},
        {11, 0x00, 0x10}, {11, 0x03, 0x19}, {11, 0x07, 0x09},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.m_Converted, ZepHal::ConvertDemodParXtra1(model, c.m_Firmware, c.m_Value))
            << c.m_Firmware << " " << c.m_Value;
    EXPECT_EQ(0x37, ZepHal::ConvertDemodParXtra1(model + 1, 12, 0x37)) << "other models";
}

TEST(ZepHalChannelCodes, LinkMarginAndEbN0FollowTheModulation)
{
    double margin = 0;
    // The margin is the measured ratio less a limit looked up by modulation and code rate. The
    // limit can be negative: for 32 with rate 7 it is -2.35, so 0 dB still leaves a margin of
    // 2.35.
    ASSERT_EQ(NURVO_OK, ZepHal::LinkMargin(33, 1, 10.0, margin));
    EXPECT_NEAR(10.0 - 6.62, margin, 1e-9);
    ASSERT_EQ(NURVO_OK, ZepHal::LinkMargin(32, 7, 0.0, margin));
    EXPECT_NEAR(2.35, margin, 1e-9);
    // A code rate of 0 or a modulation without limits has no margin, reported as not locked.
    EXPECT_EQ(NURVO_E_NOT_LOCKED, ZepHal::LinkMargin(33, 0, 10.0, margin));
    EXPECT_EQ(NURVO_E_NOT_LOCKED, ZepHal::LinkMargin(1, 0, 10.0, margin));

    // dB values: the bits per symbol are taken off as 10 log10 of their
    // number, not divided into the dB figure.
    const struct
    {
        int m_ModType;
        int m_Bits;
    } cases[] = {{0, 2}, {32, 2}, {33, 3}, {34, 4}, {35, 5}};
    // For 33, with 3 bits per symbol, 12 dB becomes 12 - 4.77 = 7.23 dB.
    for (const auto& c : cases)
    {
        double ebN0 = 0;
        ASSERT_EQ(NURVO_OK, ZepHal::EbN0(c.m_ModType, 12.0, ebN0)) << c.m_ModType;
        EXPECT_NEAR(12.0 - 10.0 * std::log10(c.m_Bits), ebN0, 1e-9) << c.m_ModType;
    }
    double ebN0 = 0;
    // Two different refusals: 37 is an invalid modulation type for this figure, while 36 is
    // reported as not locked.
    EXPECT_EQ(NURVO_E_INVALID_MODTYPE, ZepHal::EbN0(37, 12.0, ebN0));
    EXPECT_EQ(NURVO_E_NOT_LOCKED, ZepHal::EbN0(36, 12.0, ebN0));
}

} // namespace
