// The hardware-layer base's demodulator operations through its own
// demodulation-service client, against the stand-in service process.
#include "MemoryHal.h"
#include "PipeFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int64_t Serial = 4702144000017;

// Reduces the transcript to the command codes seen on DemodRecvPipe, in transcript order, so that
// tests can compare whole sequences. Entries of other pipes are dropped.
std::vector<std::string> Codes(const ServiceStandIn& service)
{
    std::vector<std::string> codes;
    for (const TranscriptEntry& e : service.Transcript())
    {
        if (e.m_Pipe == "DemodRecvPipe")
            codes.push_back(e.m_Cmd);
    }
    return codes;
}

TEST(KyHalDemodService, InitChecksTheServiceVersion)
{
    struct Case
    {
        const char* m_Version;
        NURVO_RESULT m_Result;
    } cases[] = {{"3.2.0.0", NURVO_OK}, {"3.1.9.0", NURVO_E_SERVICE_INCOMP},
                 {"4.0.0.1", NURVO_OK}, {"2.9.9.9", NURVO_E_SERVICE_INCOMP}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Version);
        TempPipeDir dir;
        ServiceStandIn service(dir);
        ASSERT_TRUE(service.Start({"--demod-version", c.m_Version}));
        MemoryHal hal;
        EXPECT_EQ(c.m_Result, hal.DemodInit(Serial, 0, 2139));
        // Attach, initialise, event pipe, version.
        EXPECT_EQ((std::vector<std::string>{"1", "3", "26", "0"}), Codes(service));
    }
}

TEST(KyHalDemodService, InitWithoutAServiceFails)
{
    TempPipeDir dir;
    MemoryHal hal;
    EXPECT_EQ(NURVO_E_CONNECT_TO_SERVICE, hal.DemodInit(Serial, 0, 2139));
    EXPECT_TRUE(dir.PipeFiles().empty());
}

TEST(KyHalDemodService, OperationsReachTheServiceAndTheirRepliesComeBack)
{
    TempPipeDir dir;
    ServiceStandIn service(dir);
    ASSERT_TRUE(service.Start());
    MemoryHal hal;
    ASSERT_EQ(NURVO_OK, hal.DemodInit(Serial, 2, 2139));
    // DemodInit has already sent commands, so the count at the end is taken relative to this.
    const size_t before = Codes(service).size();

    KyTunePars tune{1, 8, -1, 0, 0, 0, 0, 0, 0};
    KyStatistic snr(NURVO_STAT_BER_POSTVIT);
    int control[4] = {};
    int major = 0, minor = 0, patch = 0, build = 0;
    int64_t tuner = 0;
    // The order of the rows matters: DemodControlGet and DemodTunerFrequencyGet read back what
    // DemodTune set in the first row. The lambdas write to the locals above, which are checked
    // after the loop.
    struct Case
    {
        const char* m_Name;
        std::function<NURVO_RESULT()> m_Call;
        const char* m_Code;
    } cases[] = {
        {"DemodTune", [&] { return hal.DemodTune(474000000, 11, 1, 2, 3); }, "27"},
        {"DemodControlGet", [&] { return hal.DemodControlGet(control[0], control[1], control[2], control[3]); }, "6"},
        {"DemodTuneParsSet", [&] { return hal.DemodTuneParsSet(&tune); }, "12"},
        {"DemodGetStatistics", [&] { return hal.DemodGetStatistics(1, &snr); }, "38"},
        {"DemodTunerFrequencyGet", [&] { return hal.DemodTunerFrequencyGet(tuner, 0); }, "45"},
        {"DemodLnbEnable", [&] { return hal.DemodLnbEnable(true); }, "16"},
        {"DemodErrorStatsModeSet", [&] { return hal.DemodErrorStatsModeSet(1, 2); }, "32"},
        {"DemodServiceVersion", [&] { return hal.DemodServiceVersion(major, minor, patch, build); }, "0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        EXPECT_EQ(NURVO_OK, c.m_Call());
        const std::vector<std::string> codes = Codes(service);
        ASSERT_FALSE(codes.empty());
        EXPECT_EQ(c.m_Code, codes.back());
    }
    // Together with the check of the last code in the loop, this shows that a call sends one
    // command and no extras.
    EXPECT_EQ(before + sizeof(cases) / sizeof(cases[0]), Codes(service).size());
    EXPECT_EQ(11, control[0]);
    EXPECT_EQ(3, control[3]);
    // The member was passed in as -1, so this value must come from the reply.
    EXPECT_EQ(36000000, tune.m_IfFreq);
    double value = 0;
    // Just the presence of a value is checked, not the number itself.
    EXPECT_EQ(NURVO_OK, snr.GetValue(value));
    EXPECT_EQ(474000000, tuner);
    EXPECT_EQ(3, major);
    EXPECT_EQ(2, minor);
}

} // namespace
