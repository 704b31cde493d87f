/*
 * Checks the translation of I/O configurations and video standards between the library's numeric
 * codes and the driver's form. An outgoing configuration gets its port made zero-based and its
 * codes turned into names in a fixed-size record; the way back undoes both. In combinations that
 * name a source port, the first extra parameter moves by one as well. Tables cover chosen cases in
 * each direction, one test compares the record's raw bytes, and a round trip runs through the
 * configurations that KyConfigDefs accepts.
 */
#include "Hal/DriverUtils.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Written as plain numbers, so a renumbering in the library makes the tables below fail. The V in
// V1080I50 is there because an identifier cannot begin with a digit; the name the driver gets is
// 1080I50.
enum Code
{
    IODIR = 0, IOSTD = 1, FAILSAFE = 13, TRUE_ = 18, INPUT = 21, INTINPUT = 22, INTOUTPUT = 23,
    MONITOR = 24, OUTPUT = 25, SHAREDANT = 26, DBLBUF = 27, LOOPS2L3 = 28, LOOPS2TS = 29,
    LOOPTHR = 30, HDSDI = 40, V1080I50 = 67,
};

// Fills only the first two extra parameters. The record is still expected to carry -1 in the other
// two.
KyIoConfig Config(int port, int group, int value, int subValue, long long par0, long long par1)
{
    KyIoConfig config;
    config.m_Port = port;
    config.m_Group = group;
    config.m_Value = value;
    config.m_SubValue = subValue;
    config.m_ParXtra[0] = par0;
    config.m_ParXtra[1] = par1;
    return config;
}

// Library and driver video-standard codes.
struct VidStdRow
{
    int Driver;
    int Library;
};
// Each row is checked in both directions, so a code may appear only once in its column. The first
// row pairs the driver's -1 with the library's 0, which makes 0 a known library code.
const VidStdRow VidStdRows[] = {
    {-1, 0},
    {0x0001, 75},
    {0x0002, 76},
    {0x0003, 77},
    {0x0004, 78},
    {0x0005, 79},
    {0x0006, 1000},
    {0x0007, 1001},
    {0x0008, 1002},
    {0x0100, 87},
    {0x0102, 84},
    {0x0104, 85},
    {0x0106, 82},
    {0x0108, 81},
    {0x010A, 60},
    {0x010B, 74},
    {0x010C, 56},
    {0x010D, 72},
    {0x0110, 71},
    {0x014A, 69},
    {0x014C, 67},
    {0x0158, 89},
    {0x0180, 86},
    {0x0182, 83},
    {0x0188, 80},
    {0x018A, 58},
    {0x018B, 73},
    {0x0190, 70},
    {0x01CA, 68},
    {0x01D6, 88},
    {0x030A, 61},
    {0x030C, 57},
    {0x038A, 59},
    {0x1001, 62},
    {0x1002, 63},
    {0x1003, 64},
    {0x1004, 65},
    {0x1005, 66},
    {0x1006, 50},
    {0x1007, 52},
    {0x1008, 54},
};

} // namespace

TEST(DriverUtils, IoConfigToDriverRecord)
{
    struct Case
    {
        KyIoConfig Config;
        NURVO_RESULT Result;
        const char* Names[3];
        long long Par0;  // as the driver gets it
    };
    const Case cases[] = {
        // Source ports of loops and double buffering count from 0 at the driver.
        {Config(2, IODIR, OUTPUT, LOOPS2TS, 3, 255), NURVO_OK, {"IODIR", "OUTPUT", "LOOPS2TS"}, 2},
        {Config(2, IODIR, OUTPUT, DBLBUF, 1, 7), NURVO_OK, {"IODIR", "OUTPUT", "DBLBUF"}, 0},
        {Config(2, IODIR, OUTPUT, LOOPS2L3, 4, 7), NURVO_OK, {"IODIR", "OUTPUT", "LOOPS2L3"}, 3},
        {Config(2, IODIR, OUTPUT, LOOPTHR, 4, 7), NURVO_OK, {"IODIR", "OUTPUT", "LOOPTHR"}, 3},
        {Config(2, IODIR, INTOUTPUT, LOOPTHR, 4, 7), NURVO_OK, {"IODIR", "INTOUTPUT", "LOOPTHR"}, 3},
        {Config(2, IODIR, INPUT, SHAREDANT, 2, 7), NURVO_OK, {"IODIR", "INPUT", "SHAREDANT"}, 1},
        {Config(2, IODIR, MONITOR, MONITOR, 2, 7), NURVO_OK, {"IODIR", "MONITOR", "MONITOR"}, 1},
        {Config(2, IODIR, MONITOR, -1, 2, 7), NURVO_OK, {"IODIR", "MONITOR", ""}, 1},
        // Everything else passes through.
        {Config(2, IODIR, INPUT, -1, 2, 7), NURVO_OK, {"IODIR", "INPUT", ""}, 2},
        {Config(2, IODIR, INPUT, INPUT, 2, 7), NURVO_OK, {"IODIR", "INPUT", "INPUT"}, 2},
        {Config(2, IODIR, OUTPUT, OUTPUT, 2, 300), NURVO_OK, {"IODIR", "OUTPUT", "OUTPUT"}, 2},
        {Config(2, IODIR, INTINPUT, INTINPUT, 2, 7), NURVO_OK, {"IODIR", "INTINPUT", "INTINPUT"}, 2},
        {Config(2, IOSTD, HDSDI, V1080I50, 2, 7), NURVO_OK, {"IOSTD", "HDSDI", "1080I50"}, 2},
        {Config(2, IOSTD, OUTPUT, LOOPTHR, 2, 7), NURVO_OK, {"IOSTD", "OUTPUT", "LOOPTHR"}, 2},
        {Config(2, FAILSAFE, TRUE_, -1, 2, 7), NURVO_OK, {"FAILSAFE", "TRUE", ""}, 2},
        {Config(2, IODIR, -1, -1, -1, -1), NURVO_OK, {"IODIR", "", ""}, -1},
        // Loop to TS carries an 8-bit stream id, compared unsigned.
        {Config(2, IODIR, OUTPUT, LOOPS2TS, 3, 256), NURVO_E_INVALID_ISI, {"IODIR", "OUTPUT", "LOOPS2TS"}, 2},
        {Config(2, IODIR, OUTPUT, LOOPS2TS, 3, -1), NURVO_E_INVALID_ISI, {"IODIR", "OUTPUT", "LOOPS2TS"}, 2},
        {Config(2, IODIR, INTOUTPUT, LOOPS2TS, 3, 1000), NURVO_E_INVALID_ISI, {"IODIR", "INTOUTPUT", "LOOPS2TS"}, 2},
        // A parameter at the edge of its range wraps instead of overflowing.
        {Config(2, IODIR, MONITOR, MONITOR, LLONG_MIN, 0), NURVO_OK, {"IODIR", "MONITOR", "MONITOR"}, LLONG_MAX},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.Names[0] << "/" << c.Names[1] << "/" << c.Names[2] << " ("
                                          << c.Config.m_ParXtra[0] << ", " << c.Config.m_ParXtra[1] << ")");
        _KyIoctlIoConfig record;
        // A field the call forgets to fill keeps 0xAA bytes and fails a comparison below.
        std::memset(&record, 0xAA, sizeof(record));
        EXPECT_EQ(c.Result, DriverUtils::PrepIoConfigForDriver(c.Config, record));
        EXPECT_EQ(1, record.m_PortIndex);
        EXPECT_STREQ(c.Names[0], record.m_Group);
        EXPECT_STREQ(c.Names[1], record.m_Value);
        EXPECT_STREQ(c.Names[2], record.m_SubValue);
        // Holds for the refused stream ids too: names and the first two parameters are in place,
        // with the source port already reduced. For LLONG_MIN the step of -1 must wrap to
        // LLONG_MAX, while plain signed subtraction would be undefined.
        EXPECT_EQ(c.Par0, record.m_ParXtra[0]);
        EXPECT_EQ(c.Config.m_ParXtra[1], record.m_ParXtra[1]);
        // The error rows say nothing about the last two parameters, so callers should not rely on
        // them after a failure.
        if (c.Result == NURVO_OK)
        {
            EXPECT_EQ(-1, record.m_ParXtra[2]);
            EXPECT_EQ(-1, record.m_ParXtra[3]);
        }
        EXPECT_EQ(0, record.m_OwnPort);
    }
}

// The record is the driver's wire image: check it byte by byte.
TEST(DriverUtils, DriverRecordBytes)
{
    _KyIoctlIoConfig record;
    std::memset(&record, 0xAA, sizeof(record));  // stale contents must not leak
    ASSERT_EQ(NURVO_OK, DriverUtils::PrepIoConfigForDriver(Config(4, IODIR, OUTPUT, LOOPTHR, 2, 0x0102030405060708LL), record));
    unsigned char bytes[200];
    std::memcpy(bytes, &record, sizeof(bytes));

    // Bytes not set below must be zero. That covers the rest of each name after its text, the gap
    // from 154 to 159 and the tail from 192 to 199, so stale contents have to be cleared there
    // too.
    std::vector<unsigned char> expected(200, 0);
    expected[0] = 3;  // port 4, zero-based, little-endian
    // The names start 50 bytes apart, at 4, 54 and 104, and the four parameters of eight bytes
    // each start at 160.
    std::memcpy(&expected[4], "IODIR", 5);
    std::memcpy(&expected[54], "OUTPUT", 6);
    std::memcpy(&expected[104], "LOOPTHR", 7);
    expected[160] = 1;  // source port 2 counted from 0
    // 0x0102030405060708 with its lowest byte first. It is far above 255 and still accepted, since
    // the stream id limit applies to LOOPS2TS and not to LOOPTHR.
    const unsigned char par1[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    std::memcpy(&expected[168], par1, 8);
    std::memset(&expected[176], 0xFF, 16);  // parameters 2 and 3 are -1
    EXPECT_EQ(expected, std::vector<unsigned char>(bytes, bytes + 200));
}

TEST(DriverUtils, IoConfigToDriverStopsAtFirstBadCode)
{
    struct Case
    {
        KyIoConfig Config;
        const char* Group;  // what was filled before the failure
        const char* Value;
    };
    // Codes are converted in the order group, value, sub-value. A bad value of 200 leaves the
    // group name filled and the value empty; -7 fails in the sub-value, where -1 would give an
    // empty name.
    const Case cases[] = {
        {Config(1, 113, OUTPUT, -1, 0, 0), "", ""},
        {Config(1, -2, OUTPUT, -1, 0, 0), "", ""},
        {Config(1, IODIR, 200, -1, 0, 0), "IODIR", ""},
        {Config(1, IODIR, OUTPUT, -7, 0, 0), "IODIR", "OUTPUT"},
    };
    for (const Case& c : cases)
    {
        // Not preset here, so the empty strings expected below must come from the call itself.
        _KyIoctlIoConfig record;
        EXPECT_EQ(NURVO_E_INVALID_ARG, DriverUtils::PrepIoConfigForDriver(c.Config, record));
        EXPECT_STREQ(c.Group, record.m_Group);
        EXPECT_STREQ(c.Value, record.m_Value);
        EXPECT_STREQ("", record.m_SubValue);
    }
}

TEST(DriverUtils, DriverNamesToIoConfig)
{
    struct Case
    {
        const char* Names[3];
        int64_t Extra[2];
        NURVO_RESULT Result;
        int Codes[3];
        long long Par0;  // as the library gets it
    };
    const Case cases[] = {
        {{"IODIR", "OUTPUT", "LOOPS2TS"}, {2, 999}, NURVO_OK, {IODIR, OUTPUT, LOOPS2TS}, 3},  // no range test
        {{"IODIR", "INTOUTPUT", "DBLBUF"}, {0, 5}, NURVO_OK, {IODIR, INTOUTPUT, DBLBUF}, 1},
        {{"IODIR", "INPUT", "SHAREDANT"}, {1, 5}, NURVO_OK, {IODIR, INPUT, SHAREDANT}, 2},
        {{"IODIR", "MONITOR", ""}, {1, 5}, NURVO_OK, {IODIR, MONITOR, -1}, 2},
        {{"IODIR", "INPUT", ""}, {1, 5}, NURVO_OK, {IODIR, INPUT, -1}, 1},
        {{"IODIR", "OUTPUT", "OUTPUT"}, {-1, -1}, NURVO_OK, {IODIR, OUTPUT, OUTPUT}, -1},
        {{"IOSTD", "HDSDI", "1080I50"}, {1, 5}, NURVO_OK, {IOSTD, HDSDI, V1080I50}, 1},
        {{"IODIR", "MONITOR", "MONITOR"}, {INT64_MAX, 5}, NURVO_OK, {IODIR, MONITOR, MONITOR}, LLONG_MIN},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.Names[0] << "/" << c.Names[1] << "/" << c.Names[2]);
        KyIoConfig config;
        EXPECT_EQ(c.Result, DriverUtils::PrepIoConfigForNurvo(0, c.Names[0], c.Names[1], c.Names[2], c.Extra, config));
        EXPECT_EQ(1, config.m_Port);
        EXPECT_EQ(c.Codes[0], config.m_Group);
        EXPECT_EQ(c.Codes[1], config.m_Value);
        EXPECT_EQ(c.Codes[2], config.m_SubValue);
        // The source port goes up by one where the combination has one: 2 becomes 3 for LOOPS2TS,
        // while 1 stays 1 for HDSDI. INT64_MAX wraps to LLONG_MIN.
        EXPECT_EQ(c.Par0, config.m_ParXtra[0]);
        EXPECT_EQ(c.Extra[1], config.m_ParXtra[1]);
    }
}

TEST(DriverUtils, DriverNamesToIoConfigFailures)
{
    const int64_t extra[2] = {1, 2};
    struct Case
    {
        const char* Names[3];
        const int64_t* Extra;
    };
    // Names must match exactly: other case, a trailing space or a mere prefix is refused. A null
    // name or null parameter array gives the same error code.
    const Case cases[] = {
        {{"iodir", "OUTPUT", ""}, extra},
        {{"IODIR", "OUTPUT ", ""}, extra},
        {{"IODIR", "OUTPUT", "LOOP"}, extra},
        {{nullptr, "OUTPUT", ""}, extra},
        {{"IODIR", nullptr, ""}, extra},
        {{"IODIR", "OUTPUT", nullptr}, extra},
        {{"IODIR", "OUTPUT", ""}, nullptr},
    };
    for (const Case& c : cases)
    {
        KyIoConfig config;
        EXPECT_EQ(NURVO_E_INVALID_ARG,
                  DriverUtils::PrepIoConfigForNurvo(3, c.Names[0], c.Names[1], c.Names[2], c.Extra, config));
    }
}

// Every valid configuration survives the way to the driver and back.
TEST(DriverUtils, ValidConfigurationsRoundTrip)
{
    KyConfigDefs* defs = KyConfigDefs::Instance();
    int checked = 0;
    // Tries each combination of codes. Sub-values start at -1, which stands for none and travels
    // as an empty name.
    for (int group = 0; group < KyConfigDefs::m_ConfigCodeCount; group++)
        for (int value = 0; value < KyConfigDefs::m_ConfigCodeCount; value++)
            for (int subValue = -1; subValue < KyConfigDefs::m_ConfigCodeCount; subValue++)
            {
                if (defs->IsValidConfig(group, value, subValue) != NURVO_OK)
                    continue;
                SCOPED_TRACE(::testing::Message() << group << ", " << value << ", " << subValue);
                // 17 fits the eight-bit stream id, so LOOPS2TS is not refused. Parameter 5 travels
                // as 4 where it is a source port and must return as 5.
                const KyIoConfig config = Config(3, group, value, subValue, 5, 17);
                _KyIoctlIoConfig record;
                ASSERT_EQ(NURVO_OK, DriverUtils::PrepIoConfigForDriver(config, record));
                KyIoConfig back;
                ASSERT_EQ(NURVO_OK, DriverUtils::PrepIoConfigForNurvo(record.m_PortIndex, record.m_Group, record.m_Value,
                                                                      record.m_SubValue, record.m_ParXtra, back));
                EXPECT_EQ(config.m_Port, back.m_Port);
                EXPECT_EQ(config.m_Group, back.m_Group);
                EXPECT_EQ(config.m_Value, back.m_Value);
                EXPECT_EQ(config.m_SubValue, back.m_SubValue);
                EXPECT_EQ(config.m_ParXtra[0], back.m_ParXtra[0]);
                EXPECT_EQ(config.m_ParXtra[1], back.m_ParXtra[1]);
                checked++;
            }
    // Without this the test would pass if IsValidConfig refused everything and the loops compared
    // nothing.
    EXPECT_GT(checked, 0);
}

TEST(DriverUtils, VideoStandardsBothWays)
{
    for (const VidStdRow& row : VidStdRows)
    {
        SCOPED_TRACE(::testing::Message() << std::hex << row.Driver << " <-> " << std::dec << row.Library);
        EXPECT_EQ(row.Library, DriverUtils::KyVidStd2NurvoVidStd(row.Driver));
        EXPECT_EQ(row.Driver, DriverUtils::NurvoVidStd2KyVidStd(row.Library));
    }
    // Codes the other side does not know.
    const int unknownDriver[] = {0, 0x0009, 0x0101, 0x1000, 0x1009, -2, INT_MIN, INT_MAX};
    for (int code : unknownDriver)
        EXPECT_EQ(-1, DriverUtils::KyVidStd2NurvoVidStd(code)) << code;
    // The answer for an unknown code differs by direction: -1 as library code, 0 as driver code.
    const int unknownLibrary[] = {-1, 1, 49, 51, 53, 55, 90, 999, 1003, INT_MIN, INT_MAX};
    for (int code : unknownLibrary)
        EXPECT_EQ(0, DriverUtils::NurvoVidStd2KyVidStd(code)) << code;
    // Library 0 is in the table, so -1 here is its driver code and not an error.
    EXPECT_EQ(-1, DriverUtils::NurvoVidStd2KyVidStd(0));
    // Ties the numbers of the table to the library's named constants, 75 and 54.
    EXPECT_EQ(NURVO_VIDSTD_1080PSF23_98, DriverUtils::KyVidStd2NurvoVidStd(0x0001));
    EXPECT_EQ(0x1008, DriverUtils::NurvoVidStd2KyVidStd(NURVO_VIDSTD_2160P60));
}
