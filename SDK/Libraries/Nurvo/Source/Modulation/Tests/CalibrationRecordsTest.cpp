// The RF-level calibration table and the output-power calibration data:
// grids, interpolation, records and their VPD round trip on the emulated
// I/Q modulator card.
#include "Modulation/KyRfCalV1.h"
#include "Modulation/ModPowerCalibrationData.h"

#include "EmulationFixture.h"
#include "Programming/KyDeviceInt.h"

#include <gtest/gtest.h>

#include <cstring>
#include "DefaultCards.h"

namespace {


// Exercises two kinds of calibration data: KyRfCalV1, which adds interpolated offsets to a level,
// and ModPowerCalibrationData, which holds measured values on a grid of frequencies and
// attenuations. Small helper tables keep the expected numbers easy to work out by hand. Both kinds
// are first checked in memory for lookups, record bytes and refusals, and then written to the VPD
// of an emulated card and read back. A power table must be configured before values can be added,
// and needs measurements before it can be written.
typedef ModPowerCalibrationData Cal;

// The grid is the start, then seqStart and its multiples of step, then the stop. Start and stop
// may lie off the regular sequence: 47, 862, 50 and 10 give 47, 50, 60 and so on to 860, then 862.
Cal::FrequencyParams Frequencies(short start, short stop, short seqStart, short step)
{
    Cal::FrequencyParams p;
    p.m_Start = start;
    p.m_Stop = stop;
    p.m_SeqStart = seqStart;
    p.m_Step = step;
    return p;
}

Cal::AttenuationParams Attenuations(short start, short stop, short step)
{
    Cal::AttenuationParams p;
    p.m_Start = start;
    p.m_Stop = stop;
    p.m_Step = step;
    return p;
}

// A table of two frequencies (50, 60) whose values are given per
// attenuation 0, 50, 100.
Cal TwoPointTable(short at50, short at60)
{
    Cal cal;
    // EXPECT and not ASSERT, since a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_EQ(NURVO_OK, cal.SetCalibrationConfig(Frequencies(50, 60, 50, 10), Attenuations(0, 100, 50), 100, 1));
    for (short a : {0, 50, 100})
    {
        // Each value is the base plus the attenuation: with at50 = 100 the row for 50 reads 100,
        // 150, 200.
        EXPECT_EQ(NURVO_OK, cal.AddMeasuredAttn(50, a, static_cast<short>(at50 + a), 0));
        EXPECT_EQ(NURVO_OK, cal.AddMeasuredAttn(60, a, static_cast<short>(at60 + a), 0));
    }
    return cal;
}

//-----------------------------------------------------------------------------
// KyRfCalV1

// Two tables at powers -100 and 100 over start 50, step 10, five points.
KyRfCalV1 TwoTables()
{
    KyRfCalV1 cal;
    cal.m_StartFrequency = 50;
    cal.m_FrequencyStep = 10;
    // The counts are set before the values, since the accessors give 0 for an index outside the
    // current size.
    cal.RfCalNFrequency(5);
    cal.RfCalNTables(2);
    cal.RfCalPower(0, -100);
    cal.RfCalPower(1, 100);
    for (unsigned short i = 0; i < 5; ++i)
    {
        // The tables mirror each other, 0 to 40 against 0 to -40, so a level halfway between their
        // powers gets no offset at all.
        cal.RfCalOffset(0, i, static_cast<signed char>(10 * i));
        cal.RfCalOffset(1, i, static_cast<signed char>(-10 * i));
    }
    return cal;
}

TEST(KyRfCalV1, RecordIsLittleEndianAndSizedByItsHeader)
{
    KyRfCalV1 cal = TwoTables();
    cal.m_RefTemperature = 25;
    cal.m_TempCoefficient = 0.25f;
    cal.m_Reserved1 = -2;
    // Cutting five points to three keeps the leading offsets, so the first table is written with
    // 0, 10, 20.
    cal.RfCalNFrequency(3);
    const std::vector<uint8_t> record = cal.Serialize();
    // 15 header bytes, then for each of the two tables a power of 2 bytes and 3 offsets of 1 byte:
    // 15 + 2 * (2 + 3) = 25.
    ASSERT_EQ(25u, record.size());
    EXPECT_EQ(25, record[0]);
    // 0.25f has the bit pattern 0x3E800000, stored low byte first.
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0x00, 0x80, 0x3E}), std::vector<uint8_t>(record.begin() + 1, record.begin() + 5));
    EXPECT_EQ(2, record[5]);
    EXPECT_EQ(50, record[6]);
    EXPECT_EQ(0, record[7]);
    EXPECT_EQ(10, record[8]);
    EXPECT_EQ(3, record[9]);
    EXPECT_EQ(0xFE, record[11]);
    EXPECT_EQ(0xFF, record[12]);
    EXPECT_EQ(0x9C, record[15]);    // -100
    EXPECT_EQ(0xFF, record[16]);
    EXPECT_EQ(20, record[19]);

    KyRfCalV1 back;
    ASSERT_EQ(NURVO_OK, back.DeSerialize(record));
    EXPECT_EQ(record, back.Serialize());
    std::vector<uint8_t> shorter(record.begin(), record.end() - 1);
    EXPECT_EQ(NURVO_E_EEPROM_FORMAT, back.DeSerialize(shorter));
    // A failed read does not leave the object as it was: the table count is 2, but the power is 0
    // and no longer the -100 read before.
    EXPECT_EQ(2, back.RfCalNTables());
    EXPECT_EQ(0, back.RfCalPower(0));
    // One byte less than the header.
    EXPECT_EQ(NURVO_E_EEPROM_FORMAT, back.DeSerialize(std::vector<uint8_t>(14, 0)));
}

TEST(KyRfCalV1, RecordWithFrequencyStepZeroIsRefused)
{
    KyRfCalV1 cal = TwoTables();
    cal.m_FrequencyStep = 0;
    KyRfCalV1 back;
    // Serialize writes the zero step as it is; the refusal comes from DeSerialize.
    EXPECT_EQ(NURVO_E_EEPROM_FORMAT, back.DeSerialize(cal.Serialize()));
    // Without frequencies the step is never used.
    cal.RfCalNFrequency(0);
    EXPECT_EQ(NURVO_OK, back.DeSerialize(cal.Serialize()));
}

TEST(KyRfCalV1, KeywordNameAndAccessors)
{
    KyRfCalV1 cal;
    char keyword[16];
    ASSERT_EQ(NURVO_OK, cal.RfCalKeyword(1, keyword, sizeof(keyword)));
    EXPECT_STREQ("P1_RFCAL_V1", keyword);
    // The keyword takes 11 characters and a terminating zero, which do not fit into 8 bytes.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, cal.RfCalKeyword(1, keyword, 8));
    EXPECT_EQ(NURVO_E_INVALID_ARG, cal.RfCalKeyword(1, nullptr, 16));
    // Nine characters are too long for a name. An accepted name, such as LEVEL below, takes the
    // place of RFCAL in the keyword.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, cal.RfCalName("NINECHARS"));
    EXPECT_EQ(NURVO_E_INVALID_ARG, cal.RfCalName(nullptr));
    ASSERT_EQ(NURVO_OK, cal.RfCalName("LEVEL"));
    ASSERT_EQ(NURVO_OK, cal.RfCalKeyword(2, keyword, sizeof(keyword)));
    EXPECT_STREQ("P2_LEVEL_V1", keyword);

    KyRfCalV1 tables = TwoTables();
    EXPECT_EQ(0, tables.RfCalPower(5));
    // Setting a power outside the tables gives 0 and adds no table, as the count checked below
    // shows.
    EXPECT_EQ(0, tables.RfCalPower(5, 7));
    EXPECT_EQ(0, tables.RfCalOffset(0, 9, 3));
    // With an argument the call sets the count and returns it. Dropping all frequencies leaves the
    // two tables and their powers in place.
    EXPECT_EQ(0, tables.RfCalNFrequency(0));
    EXPECT_EQ(2, tables.RfCalNTables());
    EXPECT_EQ(100, tables.RfCalPower(1));
    EXPECT_EQ(0, tables.RfCalOffset(0, 0));
}

TEST(KyRfCalV1, CorrectionCases)
{
    // The level picks one table or the two to blend, and the frequency picks the offsets within
    // them. At level -100 and frequency 75 the offset lies midway between 20 and 30, which gives
    // -100 + 25 = -75.
    KyRfCalV1 cal = TwoTables();
    const struct
    {
        int m_Level;
        unsigned m_Frequency;
        int m_Expected;
    } cases[] = {
        {-100, 45, -100 + 0},      // below the grid: index 0
        {-100, 200, -100 + 40},    // above: the last offsets
        {-100, 70, -100 + 20},     // on a grid point
        {-100, 75, -100 + 25},     // between two points
        {100, 70, 100 - 20},       // exactly a table's power: that table alone
        {300, 70, 300 - 20},       // above every power: the highest table
        {-300, 70, -300 + 20},     // below every power: the lowest
        {0, 70, 0},                // halfway between the tables: 20 and -20
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.m_Expected, cal.RfCalCorrection(c.m_Level, c.m_Frequency, 0)) << c.m_Level << " " << c.m_Frequency;

    KyRfCalV1 temperature;
    temperature.m_RefTemperature = 30;
    temperature.m_TempCoefficient = 0.25f;
    EXPECT_EQ(7, temperature.RfCalCorrection(7, 100, 30));
    // 2 above the reference times 0.25 is 0.5, which counts as 5 because the level's unit is ten
    // times finer. Without tables nothing else is added: 7 + 5 = 12.
    EXPECT_EQ(12, temperature.RfCalCorrection(7, 100, 32));
}

//-----------------------------------------------------------------------------
// ModPowerCalibrationData

TEST(ModPowerCalibrationData, FrequencyAndAttenuationGrids)
{
    const Cal::FrequencyParams p = Frequencies(47, 862, 50, 10);
    // (862 - 50) / 10 + 1 = 82, with the last sequence point at 860. The ends 47 and 862 lie
    // outside the sequence and add one point each.
    EXPECT_EQ(82, p.NumSequenceItems());
    EXPECT_EQ(84, p.NumFrequencies());
    EXPECT_EQ(50, p.IndexToFreq(1));
    EXPECT_EQ(862, p.IndexToFreq(83));
    // A frequency between two points is not rounded to a neighbour.
    EXPECT_EQ(-1, p.FreqToIndex(55));
    EXPECT_EQ(83, p.FreqToIndex(862));
    EXPECT_EQ(2, p.FreqToIndex(60));
    std::vector<short> list;
    p.GetFrequencies(list);
    EXPECT_EQ(84u, list.size());

    // Here both ends coincide with points of the sequence and are not counted twice.
    const Cal::FrequencyParams same = Frequencies(50, 860, 50, 10);
    EXPECT_EQ(82, same.NumFrequencies());
    EXPECT_EQ(120, same.IndexToFreq(7));
    list.clear();
    same.GetFrequencies(list);
    ASSERT_EQ(82u, list.size());
    EXPECT_EQ(60, list[1]);

    EXPECT_EQ(64, Attenuations(0, 3150, 50).NumAttn());
    // 63 steps of 50 reach 3150, and the stop of 3175 is appended as the 65th point, at index 64.
    EXPECT_EQ(65, Attenuations(0, 3175, 50).NumAttn());
    EXPECT_EQ(3175, Attenuations(0, 3175, 50).IndexToAttn(64));
    EXPECT_EQ(1, Attenuations(100, 100, 0).NumAttn());
    EXPECT_EQ(3, Attenuations(0, 3175, 50).AttnToIndex(150));
    EXPECT_EQ(-1, Attenuations(0, 3175, 50).AttnToIndex(160));
}

TEST(ModPowerCalibrationData, ConfigurationChecks)
{
    Cal cal;
    // The refused rows show the rules: the sequence must begin between start and stop, the
    // frequency step must be positive, and the attenuation stop must not lie below its start. An
    // attenuation step of 0 goes only with equal ends, and equal ends only with a step of 0.
    const struct
    {
        Cal::FrequencyParams m_F;
        Cal::AttenuationParams m_A;
        NURVO_RESULT m_Result;
    } cases[] = {
        {Frequencies(47, 862, 50, 10), Attenuations(0, 3150, 50), NURVO_OK},
        {Frequencies(50, 862, 47, 10), Attenuations(0, 3150, 50), NURVO_E_INVALID_PARS},
        {Frequencies(47, 862, 50, 0), Attenuations(0, 3150, 50), NURVO_E_INVALID_PARS},
        {Frequencies(47, 862, 900, 10), Attenuations(0, 3150, 50), NURVO_E_INVALID_PARS},
        {Frequencies(47, 862, 50, -10), Attenuations(0, 3150, 50), NURVO_E_INVALID_PARS},
        {Frequencies(47, 862, 50, 10), Attenuations(100, 50, 50), NURVO_E_INVALID_PARS},
        {Frequencies(47, 862, 50, 10), Attenuations(100, 100, 50), NURVO_E_INVALID_PARS},
        {Frequencies(47, 862, 50, 10), Attenuations(0, 3150, 0), NURVO_E_INVALID_PARS},
        {Frequencies(47, 862, 50, 10), Attenuations(100, 100, 0), NURVO_OK},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.m_Result, cal.SetCalibrationConfig(c.m_F, c.m_A, 3150, 1))
            << c.m_F.m_Start << " " << c.m_F.m_SeqStart << " " << c.m_A.m_Start << " " << c.m_A.m_Step;
}

TEST(ModPowerCalibrationData, MeasurementsInterpolationAndSearch)
{
    Cal cal;
    short value = 0;
    EXPECT_EQ(NURVO_E_INIT_ERROR, cal.AddMeasuredAttn(50, 0, 1, 0));
    EXPECT_EQ(NURVO_E_INIT_ERROR, cal.GetInterpolAttn(50, 0, value));
    cal = TwoPointTable(100, 111);
    EXPECT_EQ(NURVO_E_INVALID_FREQ, cal.AddMeasuredAttn(55, 0, 1, 0));
    // An attenuation off the grid shares the code of a table without configuration, while a
    // frequency off the grid has its own.
    EXPECT_EQ(NURVO_E_INIT_ERROR, cal.AddMeasuredAttn(50, 25, 1, 0));
    EXPECT_EQ(NURVO_E_INTERNAL, cal.GetMeasuredAttn(55, 0, value));
    ASSERT_EQ(NURVO_OK, cal.GetInterpolAttn(55, 0, value));
    // Midway between 100 and 111 is 105.5, and the fraction is dropped.
    EXPECT_EQ(105, value);
    ASSERT_EQ(NURVO_OK, cal.GetInterpolAttn(40, 50, value));
    // Outside the grid the nearest row is used unchanged: 40 takes the row for 50, 100 + 50, and
    // 70 takes the row for 60, 111 + 50 = 161.
    EXPECT_EQ(150, value);
    ASSERT_EQ(NURVO_OK, cal.GetInterpolAttn(70, 50, value));
    EXPECT_EQ(161, value);

    // The closest setting from below, up to the first one at the limit.
    short attenuation = -1;
    // The row for 50 holds 100, 150 and 200, so the closest value not above 160 is 150, at
    // attenuation 50.
    ASSERT_EQ(NURVO_OK, cal.FindAttnIdLessOrEqual(50, 160, 100, attenuation));
    EXPECT_EQ(50, attenuation);
    // All values are below 500, so the limit of 50 decides.
    ASSERT_EQ(NURVO_OK, cal.FindAttnIdLessOrEqual(50, 500, 50, attenuation));
    EXPECT_EQ(50, attenuation);
    // No value is as low as 90, yet the call succeeds and gives the first attenuation.
    ASSERT_EQ(NURVO_OK, cal.FindAttnIdLessOrEqual(50, 90, 100, attenuation));
    EXPECT_EQ(0, attenuation);

    // No value: counted as measured, skipped by interpolation.
    ASSERT_EQ(NURVO_OK, cal.AddMeasuredAttn(60, 0, Cal::NoValue, 0));
    ASSERT_EQ(NURVO_OK, cal.GetInterpolAttn(55, 0, value));
    EXPECT_EQ(100, value);
    ASSERT_EQ(NURVO_OK, cal.AddMeasuredAttn(50, 0, Cal::NoValue, 0));
    ASSERT_EQ(NURVO_OK, cal.GetInterpolAttn(55, 0, value));
    // With neither neighbour usable the call still returns NURVO_OK, and the value is 0.
    EXPECT_EQ(0, value);
}

TEST(ModPowerCalibrationData, RecordIsBigEndianAndExactlySized)
{
    Cal cal;
    ASSERT_EQ(NURVO_OK, cal.SetCalibrationConfig(Frequencies(47, 862, 50, 10), Attenuations(0, 3150, 50), 3150, 2));
    const Cal::FrequencyParams f = cal.GetFrequencyParams();
    // Attenuation plus frequency index makes values recognisable by their place. The cast is there
    // because a + 50 is computed as int.
    for (short a = 0; a <= 3150; a = static_cast<short>(a + 50))
        for (int i = 0; i < f.NumFrequencies(); ++i)
            ASSERT_EQ(NURVO_OK, cal.AddMeasuredAttn(static_cast<short>(f.IndexToFreq(i)), a, static_cast<short>(a + i), 3));
    std::vector<unsigned char> record;
    ASSERT_EQ(NURVO_OK, cal.Serialize(record));
    // 20 header bytes plus 64 attenuations times 84 frequencies times 2 bytes: 20 + 10752.
    ASSERT_EQ(10772u, record.size());
    // Byte 0 holds the last argument of SetCalibrationConfig, byte 1 the last argument of
    // AddMeasuredAttn.
    EXPECT_EQ(2, record[0]);
    EXPECT_EQ(3, record[1]);
    EXPECT_EQ(0x0C, record[2]);     // 3150
    EXPECT_EQ(0x4E, record[3]);
    EXPECT_EQ(0x6D, record[4]);     // 28000
    EXPECT_EQ(0x60, record[5]);
    EXPECT_EQ(0x00, record[6]);
    EXPECT_EQ(47, record[7]);
    // The values begin at byte 20 and run through the frequencies of attenuation 0 first, so these
    // two bytes are index 1, the value 0 + 1.
    EXPECT_EQ(0x00, record[22]);    // the value of 3150 at index 1 is far on
    EXPECT_EQ(0x01, record[23]);

    Cal back;
    ASSERT_EQ(NURVO_OK, back.DeSerialize(record));
    std::vector<unsigned char> again;
    back.Serialize(again);
    EXPECT_EQ(record, again);
    for (int delta : {-1, 1})
    {
        std::vector<unsigned char> wrong = record;
        wrong.resize(record.size() + delta, 0);
        EXPECT_EQ(NURVO_E_EEPROM_FORMAT, back.DeSerialize(wrong)) << delta;
    }
    // An attenuation grid with distinct ends and no step.
    std::vector<unsigned char> noStep = record;
    // Bytes 18 and 19 hold the attenuation step. With ends of 0 and 3150 a step of 0 breaks the
    // same rule that SetCalibrationConfig checks.
    noStep[18] = noStep[19] = 0;
    EXPECT_EQ(NURVO_E_EEPROM_FORMAT, back.DeSerialize(noStep));
    EXPECT_EQ(NURVO_E_EEPROM_FORMAT, back.DeSerialize(std::vector<unsigned char>(19, 0)));
}

//-----------------------------------------------------------------------------
// Through the VPD of the emulated card

class CalibrationVpdTest : public EmulationFixture
{
protected:
    void SetUp() override
    {
        // The emulation must be running before the device attaches. If the attach fails,
        // GoogleTest skips the test body but still calls TearDown.
        EmulationFixture::SetUp();
        ASSERT_EQ(NURVO_OK, m_Device.AttachToType(KestrelType, 0, false));
    }
    void TearDown() override
    {
        // The reverse order of SetUp, so the device detaches while the emulation still exists.
        m_Device.Detach();
        EmulationFixture::TearDown();
    }

    KyDeviceInt m_Device;
};

TEST_F(CalibrationVpdTest, PowerCalibrationRoundTrip)
{
    Cal cal;
    ASSERT_EQ(NURVO_OK, cal.SetCalibrationConfig(Frequencies(47, 862, 50, 10), Attenuations(0, 3150, 50), 3150, 1));
    // The grid is configured but nothing has been measured yet, so there is nothing to write.
    EXPECT_EQ(NURVO_E_INIT_ERROR, cal.WriteToVpd(m_Device, 1, "RFCAL_ATTN"));
    const Cal::FrequencyParams f = cal.GetFrequencyParams();
    for (short a = 0; a <= 3150; a = static_cast<short>(a + 50))
        for (int i = 0; i < f.NumFrequencies(); ++i)
            cal.AddMeasuredAttn(static_cast<short>(f.IndexToFreq(i)), a, static_cast<short>(a + i), 0);
    ASSERT_EQ(NURVO_OK, cal.WriteToVpd(m_Device, 1, "RFCAL_ATTN"));
    int length = 0;
    // The null buffer is used to ask for the length alone. The stored keyword is the given name
    // with _P1 added.
    ASSERT_EQ(NURVO_OK, m_Device.VpdRead("RFCAL_ATTN_P1", nullptr, length));
    EXPECT_EQ(10772, length);

    Cal back;
    ASSERT_EQ(NURVO_OK, back.ReadFromVpd(*m_Device.m_pDevice, 1, "RFCAL_ATTN"));
    short value = 0;
    ASSERT_EQ(NURVO_OK, back.GetMeasuredAttn(60, 100, value));
    // 60 has index 2, after 47 and 50, so the value is 100 + 2.
    EXPECT_EQ(102, value);
    EXPECT_NE(NURVO_OK, back.ReadFromVpd(*m_Device.m_pDevice, 2, "RFCAL_ATTN"));
}

TEST_F(CalibrationVpdTest, RfCalibrationRoundTripAndDelete)
{
    KyRfCalV1 cal = TwoTables();
    cal.m_RefTemperature = 40;
    ASSERT_EQ(NURVO_OK, cal.RfCalWriteVpd(&m_Device, 1));
    KyRfCalV1 back;
    ASSERT_EQ(NURVO_OK, back.RfCalReadVpd(m_Device.m_pDevice, 1));
    EXPECT_EQ(cal.Serialize(), back.Serialize());
    ASSERT_EQ(NURVO_OK, back.RfCalDeleteVpd(m_Device.m_pDevice, 1));
    EXPECT_NE(NURVO_OK, back.RfCalReadVpd(m_Device.m_pDevice, 1));
    // back held two tables before; after the delete and the failed read it is empty.
    EXPECT_EQ(0, back.RfCalNTables());
}

} // namespace
