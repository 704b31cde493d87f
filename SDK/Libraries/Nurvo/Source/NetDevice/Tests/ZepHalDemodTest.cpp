// The demodulator operations of the network-device layer against the device
// stand-in: what reaches the input-channel port, the statistics read one by
// one or as a set by the model's numbering, the figures computed from the
// signal-to-noise ratio, and the device's refusals and broken exchanges.
#include "ZepChannelFixture.h"

#include <cmath>

namespace {

using namespace ZepChannelTests;

// Used for a device without the extended statistics: its statistics are read one at a time, its
// parameter words come unchanged, and the extended operations are refused.
constexpr int BasicModel = 3120;

// The device is not started in a SetUp here, because the model and firmware differ between tests
// and decide which path the layer takes. Each test calls Open, or Start when it wants no attached
// channel.
class ZepHalDemodTest : public ZepChannelFixture
{
protected:
    // The device of the model, the input port's channel attached.
    void Open(int typeNumber, int firmwareVersion)
    {
        // A fatal failure inside a helper ends the helper and not its caller. Without this check
        // Open would carry on with a device that did not start; the tests wrap Open for the same
        // reason, as they would otherwise use a null m_Inp.
        ASSERT_NO_FATAL_FAILURE(Start(typeNumber, firmwareVersion));
        m_Inp = Channel(0);
        ASSERT_TRUE(m_Inp);
    }
    long long Setting(const std::string& key) { return Settings(1, false)[key]; }

    // Being a member of the derived class, the channel is destroyed before the members of the base
    // fixture.
    std::unique_ptr<ZepHal> m_Inp;
};

// One operation that the layer hands straight to the device: its SOAP name, the call that triggers
// it, and the settings the device must hold afterwards.
struct PassThrough
{
    const char* m_Op;
    std::function<NURVO_RESULT(ZepHal&)> m_Call;
    std::vector<std::pair<const char*, long long>> m_Kept;
};

// The steps share one device and build on each other: the frequency and parameters read back after
// the loop are those the table has set.
TEST_F(ZepHalDemodTest, OperationsReachTheInputChannelPortAndItsRefusalsComeBack)
{
    ASSERT_NO_FATAL_FAILURE(Open(BasicModel, 12));
    const std::vector<PassThrough> cases = {
        {"KyInp:SetTunerFrequency", [](ZepHal& h) { return h.DemodTunerFrequencySet(11725000000LL, 0); },
         {{"FreqHz", 11725000000LL}}},
        {"KyInp:SetDemodControl", [](ZepHal& h) { return h.DemodControlSet(33, 4, 0x12, 7); },
         {{"ModType", 33}, {"ParXtra0", 4}, {"ParXtra1", 0x12}, {"ParXtra2", 7}}},
        {"KyInp:LnbEnable", [](ZepHal& h) { return h.DemodLnbEnable(true); }, {{"LnbEnable", 1}}},
        {"KyInp:LnbEnableTone", [](ZepHal& h) { return h.DemodLnbToneEnable(true); }, {{"LnbTone", 1}}},
        {"KyInp:LnbSetVoltage", [](ZepHal& h) { return h.DemodLnbVoltageSet(18); }, {{"LnbVoltage", 18}}},
        {"KyInp:LnbSendBurst", [](ZepHal& h) { return h.DemodLnbBurstSend(1); }, {{"LnbBurst", 1}}},
        {"KyInp:SetAntPower", [](ZepHal& h) { return h.DemodAntPowerSet(1); }, {{"AntPower", 1}}},
    };
    for (const PassThrough& c : cases)
    {
        SCOPED_TRACE(c.m_Op);
        const size_t before = Count(c.m_Op);
        ASSERT_EQ(NURVO_OK, c.m_Call(*m_Inp));
        EXPECT_EQ(before + 1, Count(c.m_Op));
        // Checked before the failures are provoked, while the last exchange is still the good one.
        for (const auto& kept : c.m_Kept)
            EXPECT_EQ(kept.second, Setting(kept.first)) << kept.first;

        // The device's refusal, a SOAP fault and a dropped connection.
        ASSERT_EQ("OK", m_Peer.Control(std::string("result ") + c.m_Op + " 4098"));
        // A refusal is an answer from the device and comes back as a driver error. A fault or a
        // dropped connection leaves no usable answer and is a communication error.
        EXPECT_EQ(NURVO_E_DEV_DRIVER, c.m_Call(*m_Inp));
        ASSERT_EQ("OK", m_Peer.Control(std::string("fault ") + c.m_Op));
        EXPECT_EQ(NURVO_E_COMMUNICATION, c.m_Call(*m_Inp));
        // A hook stays in force until it is cleared; left in place it would also hit later calls
        // of the same operation.
        ASSERT_EQ("OK", m_Peer.Control("clear"));
        ASSERT_EQ("OK", m_Peer.Control(std::string("drop ") + c.m_Op));
        EXPECT_EQ(NURVO_E_COMMUNICATION, c.m_Call(*m_Inp));
        ASSERT_EQ("OK", m_Peer.Control("clear"));
    }

    // 11725000000 does not fit in 32 bits; cut to them it would read 3135065408.
    int64_t frequency = 0;
    ASSERT_EQ(NURVO_OK, m_Inp->DemodTunerFrequencyGet(frequency, 0));
    EXPECT_EQ(11725000000LL, frequency) << "64 bits both ways";
    int modType = 0, p0 = 0, p1 = 0, p2 = 0;
    ASSERT_EQ(NURVO_OK, m_Inp->DemodControlGet(modType, p0, p1, p2));
    EXPECT_EQ(33, modType);
    EXPECT_EQ(4, p0);
    EXPECT_EQ(0x12, p1) << "a basic model's parameters come unchanged";
    EXPECT_EQ(7, p2);

    // DiSEqC: a framing byte that asks for a reply gets one.
    const uint8_t message[] = {0xE2, 0x10, 0x38, 0xF0};
    uint8_t reply[4] = {};
    // The length works both ways: room in the buffer on the way in, bytes received on the way out.
    // Here 4 goes in and 1 comes back; with no room the call reports a buffer that is too small.
    int replyLength = sizeof(reply);
    ASSERT_EQ(NURVO_OK, m_Inp->DemodLnbDiseqcMessageSend(message, sizeof(message), reply, replyLength));
    ASSERT_EQ(1, replyLength);
    EXPECT_EQ(0xE4, reply[0]);
    replyLength = 0;
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL,
              m_Inp->DemodLnbDiseqcMessageSend(message, sizeof(message), reply, replyLength));

    KyConstelPoint points[6] = {};
    ASSERT_EQ(NURVO_OK, m_Inp->DemodConstellationPointsGet(6, points, 0));
    EXPECT_EQ(64, points[0].m_X);
    EXPECT_EQ(-64, points[3].m_Y);

    // Tuning: the frequency, then the parameters.
    const size_t from = m_Peer.Requests().size();
    ASSERT_EQ(NURVO_OK, m_Inp->DemodTune(474000000, 32, 2, 0, 0));
    const std::vector<std::string> tune = {"KyInp:SetTunerFrequency", "KyInp:SetDemodControl"};
    EXPECT_EQ(tune, ChannelOps(from));
    EXPECT_EQ(474000000, Setting("FreqHz"));
    EXPECT_EQ(32, Setting("ModType"));
    // A device warning is success; a failed frequency stops the tuning.
    ASSERT_EQ("OK", m_Peer.Control("result KyInp:SetDemodControl 1"));
    EXPECT_EQ(NURVO_OK, m_Inp->DemodTune(474000000, 32, 2, 0, 0));
    ASSERT_EQ("OK", m_Peer.Control("clear"));
    ASSERT_EQ("OK", m_Peer.Control("result KyInp:SetTunerFrequency 4098"));
    // The count must not move during the failed tuning: parameters sent after a refused frequency
    // would be applied to whatever channel was tuned before.
    const size_t controls = Count("KyInp:SetDemodControl");
    EXPECT_EQ(NURVO_E_DEV_DRIVER, m_Inp->DemodTune(610000000, 33, 1, 0, 0));
    EXPECT_EQ(controls, Count("KyInp:SetDemodControl"));

    // Operations the channel ports do not offer send nothing.
    const size_t sent = m_Peer.Requests().size();
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_Inp->DemodBlindScanCancel());
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_Inp->DemodSpectrumScanCancel());
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_Inp->DemodTuningModeSet(1));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_Inp->DemodEqualise(1));
    EXPECT_EQ(NURVO_OK, m_Inp->DemodInit(Serial, 0, BasicModel));
    EXPECT_EQ(sent, m_Peer.Requests().size());
}

// m_Device is the layer itself, not one cloned for a port. Reading, tuning and statistics are
// refused locally for lack of an attached input.
TEST_F(ZepHalDemodTest, WithoutAnAttachedInputNothingIsSent)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    const size_t sent = m_Peer.Requests().size();
    int modType = 0, p0 = 0, p1 = 0, p2 = 0;
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, m_Device.DemodControlGet(modType, p0, p1, p2));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, m_Device.DemodTune(474000000, 32, 2, 0, 0));
    KyStatistic snr(NURVO_STAT_SNR);
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, m_Device.DemodGetStatistics(1, &snr));
    EXPECT_EQ(sent, m_Peer.Requests().size());
}

// The stand-in answers a double statistic with its device number / 4 (the
// basic model's SNR is 258: 64.5 dB), an integer one with its number, the
// channel's RF level with 450 (380 narrow), and locks once tuned.
TEST_F(ZepHalDemodTest, StatisticsOfABasicModelAreReadOneByOne)
{
    ASSERT_NO_FATAL_FAILURE(Open(BasicModel, 12));
    ASSERT_EQ(NURVO_OK, m_Inp->DemodControlSet(32, 2, 0x10, 0));

    std::vector<KyStatistic> stats;
    for (int id : {NURVO_STAT_LOCK, NURVO_STAT_FEC_LOCK})
        stats.emplace_back(id);
    ASSERT_EQ(NURVO_OK, m_Inp->DemodGetStatistics(static_cast<int>(stats.size()), stats.data()));
    // Starts as true, so that a GetValue that writes nothing fails the check for false.
    bool lock = true;
    EXPECT_EQ(NURVO_OK, stats[0].GetValue(lock));
    EXPECT_FALSE(lock) << "not tuned";
    EXPECT_EQ(1u, Count("KyInp:GetDemodStatus")) << "read once for both";

    ASSERT_EQ(NURVO_OK, m_Inp->DemodTunerFrequencySet(474000000, 0));
    struct Expected
    {
        int m_Id;
        NURVO_RESULT m_Result;
        double m_Value;     // by the statistic's kind
    };
    // Ratios come in tenths of a dB, cut and not rounded: 258 / 4 = 64.5 gives 645, 64.5 - 4.03 =
    // 60.47 gives 604, and 64.5 - 3.01 = 61.49 gives 614. MER also gives 645, so it is taken from
    // number 258; its own number 259 would give 64.75 and so 647. The error rates stay doubles and
    // the AGC values plain integers.
    const std::vector<Expected> expected = {
        {NURVO_STAT_SNR, NURVO_OK, 645},
        {NURVO_STAT_CNR, NURVO_OK, 645},
        {NURVO_STAT_MER, NURVO_OK, 645},
        {NURVO_STAT_ESN0, NURVO_OK, 645},
        {NURVO_STAT_LINK_MARGIN, NURVO_OK, 604},    // 64.5 - 4.03
        {NURVO_STAT_EBN0, NURVO_OK, 614},           // 64.5 - 10 log10 2
        {NURVO_STAT_AGC1, NURVO_OK, 3},
        {NURVO_STAT_AGC2, NURVO_OK, 4},
        {NURVO_STAT_BER_POSTVIT, NURVO_OK, 257 / 4.0},
        {NURVO_STAT_BER_PREVIT, NURVO_OK, 256 / 4.0},
        {NURVO_STAT_RFLVL_CHAN, NURVO_OK, 450},
        {NURVO_STAT_RFLVL_NARROW, NURVO_OK, 380},
        {NURVO_STAT_LOCK, NURVO_OK, 1},
        {NURVO_STAT_FEC_LOCK, NURVO_OK, 1},
        {NURVO_STAT_SPECTRUM_INV, NURVO_OK, 1},
        {NURVO_STAT_RS, NURVO_E_NOT_SUPPORTED, 0},
        {NURVO_STAT_LOCK_PERC, NURVO_E_NOT_SUPPORTED, 0},
    };
    stats.clear();
    for (const Expected& e : expected)
        stats.emplace_back(e.m_Id);
    // The call as a whole succeeds although two entries are not supported. That is recorded in the
    // entry, so a caller has to look at each m_NurvoResult.
    ASSERT_EQ(NURVO_OK, m_Inp->DemodGetStatistics(static_cast<int>(stats.size()), stats.data()));
    for (size_t i = 0; i < expected.size(); i++)
    {
        const KyStatistic& st = stats[i];
        SCOPED_TRACE(st.m_StatisticId);
        EXPECT_EQ(expected[i].m_Id, st.m_StatisticId);
        EXPECT_EQ(expected[i].m_Result, st.m_NurvoResult);
        // An entry that failed carries no value worth comparing.
        if (expected[i].m_Result != NURVO_OK)
            continue;
        // The statistic's own type decides which field holds the value. The table keeps one double
        // for all kinds, so it is converted here, and for a boolean anything but 0 means true.
        switch (st.m_ValueType)
        {
        case STAT_VT_INT: EXPECT_EQ(static_cast<int>(expected[i].m_Value), st.m_ValueInt); break;
        case STAT_VT_DOUBLE: EXPECT_DOUBLE_EQ(expected[i].m_Value, st.m_ValueDouble); break;
        default: EXPECT_EQ(expected[i].m_Value != 0, st.m_ValueBool); break;
        }
    }
}

// Margin and Eb/N0 are given the ratio but not the mode: the layer asks the device for the mode on
// each row, after DemodControlSet has changed it.
TEST_F(ZepHalDemodTest, LinkMarginAndEbN0FollowTheTunedMode)
{
    ASSERT_NO_FATAL_FAILURE(Open(BasicModel, 12));
    struct Case
    {
        int m_ModType, m_CodeRate;
        NURVO_RESULT m_MarginResult;
        double m_Margin;
        NURVO_RESULT m_EbN0Result;
        double m_EbN0;
    };
    const double snr = 12.0;
    // The two figures can fail separately. With 33 and code rate 0 there is no margin, yet Eb/N0
    // needs only the modulation and is valid. A negative margin is a result and not an error: 35
    // with rate 12 gives 12 - 16.05 = -4.05.
    const Case cases[] = {
        {32, 2, NURVO_OK, 12.0 - 4.03, NURVO_OK, 12.0 - 10 * std::log10(2.0)},
        {33, 0, NURVO_E_NOT_LOCKED, 0, NURVO_OK, 12.0 - 10 * std::log10(3.0)},
        {35, 12, NURVO_OK, 12.0 - 16.05, NURVO_OK, 12.0 - 10 * std::log10(5.0)},
        {37, 0, NURVO_E_NOT_LOCKED, 0, NURVO_E_INVALID_MODTYPE, 0},
        {1, 0, NURVO_E_NOT_LOCKED, 0, NURVO_E_NOT_LOCKED, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_ModType);
        ASSERT_EQ(NURVO_OK, m_Inp->DemodControlSet(c.m_ModType, c.m_CodeRate, 0, 0));
        // Both start at -1, which no valid row expects, so an output that is not written shows up.
        double margin = -1, ebN0 = -1;
        EXPECT_EQ(c.m_MarginResult, m_Inp->DemodGetLinkMargin(snr, margin));
        if (c.m_MarginResult == NURVO_OK)
        {
            EXPECT_NEAR(c.m_Margin, margin, 1e-9);
        }
        EXPECT_EQ(c.m_EbN0Result, m_Inp->DemodGetEbN0(snr, ebN0));
        if (c.m_EbN0Result == NURVO_OK)
        {
            EXPECT_NEAR(c.m_EbN0, ebN0, 1e-9);
        }
    }
    // The tuned mode cannot be read: its failure comes back.
    ASSERT_EQ("OK", m_Peer.Control("fault KyInp:GetDemodControl"));
    double margin = 0;
    EXPECT_EQ(NURVO_E_COMMUNICATION, m_Inp->DemodGetLinkMargin(snr, margin));
}

// Two kinds of failure are kept apart. A refusal belongs to one statistic and the rest are still
// read; a broken exchange ends the whole call.
TEST_F(ZepHalDemodTest, BrokenExchangesEndTheStatisticsAndRefusalsStayWithTheirStatistic)
{
    ASSERT_NO_FATAL_FAILURE(Open(BasicModel, 12));
    ASSERT_EQ(NURVO_OK, m_Inp->DemodTune(474000000, 32, 2, 0, 0));

    // A refused lock status is that statistic's result, asked again for the next.
    ASSERT_EQ("OK", m_Peer.Control("result KyInp:GetDemodStatus 4098"));
    // AGC1 stands between the two lock statistics to show that reading goes on after the first
    // refusal.
    std::vector<KyStatistic> stats = {KyStatistic(NURVO_STAT_LOCK), KyStatistic(NURVO_STAT_AGC1),
                                      KyStatistic(NURVO_STAT_FEC_LOCK)};
    ASSERT_EQ(NURVO_OK, m_Inp->DemodGetStatistics(3, stats.data()));
    EXPECT_EQ(NURVO_E_DEV_DRIVER, stats[0].m_NurvoResult);
    EXPECT_EQ(NURVO_OK, stats[1].m_NurvoResult);
    EXPECT_EQ(NURVO_E_DEV_DRIVER, stats[2].m_NurvoResult);
    // A refused status is not kept, so the second lock statistic asks again; a good answer is read
    // once and shared.
    EXPECT_EQ(2u, Count("KyInp:GetDemodStatus"));
    ASSERT_EQ("OK", m_Peer.Control("clear"));

    // A hook and a statistic whose reading runs into it. Between them the rows cover the different
    // requests that a basic model's statistics use, among them the demodulator control behind the
    // inversion and the margin.
    struct Broken
    {
        const char* m_Hook;
        int m_Id;
    };
    const Broken cases[] = {
        {"fault KyInp:GetStatisticsD", NURVO_STAT_SNR},
        {"drop KyInp:GetStatisticsI", NURVO_STAT_AGC2},
        {"fault KyInp:GetRfLevel", NURVO_STAT_RFLVL_CHAN},
        {"drop KyInp:GetDemodStatus", NURVO_STAT_LOCK},
        {"fault KyInp:GetDemodControl", NURVO_STAT_SPECTRUM_INV},
        {"fault KyInp:GetDemodControl", NURVO_STAT_LINK_MARGIN},
    };
    for (const Broken& c : cases)
    {
        SCOPED_TRACE(c.m_Hook);
        ASSERT_EQ("OK", m_Peer.Control(c.m_Hook));
        // BER_PREVIT is a statistic this model does answer. NOT_SUPPORTED in its entry therefore
        // means that it was not reached, not that the device lacks it.
        std::vector<KyStatistic> broken = {KyStatistic(c.m_Id), KyStatistic(NURVO_STAT_BER_PREVIT)};
        // The failure comes back twice, as the result of the call and in the entry that caused it.
        EXPECT_EQ(NURVO_E_COMMUNICATION, m_Inp->DemodGetStatistics(2, broken.data()));
        EXPECT_EQ(NURVO_E_COMMUNICATION, broken[0].m_NurvoResult);
        EXPECT_EQ(NURVO_E_NOT_SUPPORTED, broken[1].m_NurvoResult) << "not asked after the failure";
        ASSERT_EQ("OK", m_Peer.Control("clear"));
    }
    // An empty set is a success, and no array is needed for it.
    EXPECT_EQ(NURVO_OK, m_Inp->DemodGetStatistics(0, nullptr));
}

// On this model the whole set travels in one request. The layer translates the caller's numbers to
// the device's for the exchange and back afterwards.
TEST_F(ZepHalDemodTest, TheExtendedModelAnswersTheSetInItsOwnNumbering)
{
    ASSERT_NO_FATAL_FAILURE(Open(ZepHal::ExtendedStatisticsModel, 12));
    // The stand-in answers by the device's number: a double with number / 4,
    // an integer with number * 10, a boolean with its lowest bit.
    std::vector<KyStatistic> stats = {
        KyStatistic(NURVO_STAT_AGC1),        // device 3
        KyStatistic(NURVO_STAT_BER_POSTVIT), // device 257
        KyStatistic(NURVO_STAT_SNR),         // device 258
        KyStatistic(NURVO_STAT_MER),         // device 259
        KyStatistic(NURVO_STAT_LOCK),
        KyStatistic(NURVO_STAT_RFLVL_NARROW), // none on the device
    };
    ASSERT_EQ(NURVO_OK, m_Inp->DemodGetStatistics(static_cast<int>(stats.size()), stats.data()));
    // Six statistics make a single request, and the calls for single values are not used.
    EXPECT_EQ(1u, Count("KyInp:GetStatistics"));
    EXPECT_EQ(0u, Count("KyInp:GetStatisticsD") + Count("KyInp:GetStatisticsI"));
    // The integers are taken as the device sends them, without the scaling to tenths that a basic
    // model's doubles need: 3 * 10 = 30 and 258 * 10 = 2580. The lock is device number 512, whose
    // lowest bit is 0, hence false.
    EXPECT_EQ(30, stats[0].m_ValueInt);
    EXPECT_DOUBLE_EQ(257 / 4.0, stats[1].m_ValueDouble);
    EXPECT_EQ(2580, stats[2].m_ValueInt);
    EXPECT_EQ(2590, stats[3].m_ValueInt);
    EXPECT_FALSE(stats[4].m_ValueBool);
    // The caller's array must keep its own numbers, or passing it again, as the calls below do,
    // would ask for other statistics.
    const int ids[] = {NURVO_STAT_AGC1, NURVO_STAT_BER_POSTVIT, NURVO_STAT_SNR,
                       NURVO_STAT_MER,  NURVO_STAT_LOCK,        NURVO_STAT_RFLVL_NARROW};
    for (size_t i = 0; i < stats.size(); i++)
        EXPECT_EQ(ids[i], stats[i].m_StatisticId) << "the caller's numbers come back";

    // The device's own result; a broken exchange still gives the numbers back.
    ASSERT_EQ("OK", m_Peer.Control("result KyInp:GetStatistics 4200"));
    // The device's result code reaches the caller unchanged.
    EXPECT_EQ(4200u, m_Inp->DemodGetStatistics(static_cast<int>(stats.size()), stats.data()));
    ASSERT_EQ("OK", m_Peer.Control("clear"));
    ASSERT_EQ("OK", m_Peer.Control("fault KyInp:GetStatistics"));
    EXPECT_EQ(NURVO_E_COMMUNICATION,
              m_Inp->DemodGetStatistics(static_cast<int>(stats.size()), stats.data()));
    // The numbers are restored on the failure path too. SNR would show a mistake, since its device
    // number 258 has to turn back into the library's.
    EXPECT_EQ(NURVO_STAT_SNR, stats[2].m_StatisticId);
    ASSERT_EQ("OK", m_Peer.Control("clear"));

    // The supported ones, back in the library's numbers.
    std::vector<KyStatistic> supported(8);
    // Holds the room on the way in and the number of statistics found on the way out: 8 becomes 6.
    int count = 8;
    ASSERT_EQ(NURVO_OK, m_Inp->DemodGetSupportedStatistics(count, supported.data()));
    ASSERT_EQ(6, count);
    const int supportedIds[] = {NURVO_STAT_BADPCKCNT, NURVO_STAT_AGC1, NURVO_STAT_BER_POSTVIT,
                                NURVO_STAT_SNR,       NURVO_STAT_LOCK, NURVO_STAT_FEC_LOCK};
    for (int i = 0; i < count; i++)
        EXPECT_EQ(supportedIds[i], supported[static_cast<size_t>(i)].m_StatisticId);

    ASSERT_EQ(NURVO_OK, m_Inp->DemodErrorStatsModeSet(2, 1));
    EXPECT_EQ(2, Setting("ErrorStatModType"));
    EXPECT_EQ(1, Setting("ErrorStatMode"));

    // A parameter word of the extended model comes in the library's bits.
    ASSERT_EQ(NURVO_OK, m_Inp->DemodControlSet(32, 2, 0x15, 0));
    int modType = 0, p0 = 0, p1 = 0, p2 = 0;
    ASSERT_EQ(NURVO_OK, m_Inp->DemodControlGet(modType, p0, p1, p2));
    // 0x15 is 0x10 + 0x04 + 0x01. The 0x04 becomes 0x08, giving 0x19, while a basic model returns
    // the word as it was set.
    EXPECT_EQ(0x19, p1);
}

// The scan is a repeated request: with "scan 3" the device needs three more rounds, so BlindScan
// is sent four times before the call returns.
TEST_F(ZepHalDemodTest, ABlindScanAsksUntilTheDeviceIsDone)
{
    ASSERT_NO_FATAL_FAILURE(Open(ZepHal::ExtendedStatisticsModel, 12));
    ASSERT_EQ("OK", m_Peer.Control("scan 3"));
    KyTransmitter found[3] = {};
    int count = 0;
    // From 950 to 990 MHz in steps of 10 MHz, both ends included, there are five transmitters.
    // With room for three, the first three are filled in, up to 970 MHz, and count still reports
    // 5, so a caller knows how much room to bring.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL,
              m_Inp->DemodBlindScan(3, count, found, 10000000, 950000000, 990000000));
    EXPECT_EQ(4u, Count("KyInp:BlindScan"));
    EXPECT_EQ(5, count);
    EXPECT_EQ(950000000, found[0].m_FreqHz);
    EXPECT_EQ(970000000, found[2].m_FreqHz);

    ASSERT_EQ("OK", m_Peer.Control("scan 0"));
    // With more room than needed the call succeeds, and count tells how many of the eight entries
    // are filled. The fifth lies on the upper limit of 990 MHz.
    KyTransmitter room[8] = {};
    ASSERT_EQ(NURVO_OK, m_Inp->DemodBlindScan(8, count, room, 10000000, 950000000, 990000000));
    EXPECT_EQ(5, count);
    EXPECT_EQ(990000000, room[4].m_FreqHz);
    EXPECT_EQ(32, room[4].m_ModType);
}

// A device that lacks the extended operations, either because of its model or because its firmware
// is too old.
struct OlderFirmware
{
    int m_TypeNumber;
    int m_FirmwareVersion;
};

// Inherits Open and the attached channel from the demodulator fixture and adds the device to test
// as a parameter.
class ZepHalDemodModelTest : public ZepHalDemodTest,
                             public ::testing::WithParamInterface<OlderFirmware>
{
};

// What only the extended model from firmware 12 does is refused elsewhere
// before anything is sent; the extended model before 12 lists its built-in
// statistics.
TEST_P(ZepHalDemodModelTest, ExtendedOperationsNeedTheModelAndItsFirmware)
{
    const OlderFirmware model = GetParam();
    ASSERT_NO_FATAL_FAILURE(Open(model.m_TypeNumber, model.m_FirmwareVersion));
    // Taken after Open, so that the requests for starting and attaching don't count; what follows
    // must leave the total unchanged.
    const size_t sent = m_Peer.Requests().size();
    KyTransmitter found[4] = {};
    int count = 0;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_Inp->DemodBlindScan(4, count, found, 1, 1, 2));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_Inp->DemodErrorStatsModeSet(2, 1));
    // Room for the full built-in list of 15. The first call below is told of only 14 entries, to
    // provoke the refusal for one entry too few.
    std::vector<KyStatistic> supported(15);
    count = 14;
    // The basic model has no list to offer, so its test ends here once the total shows that
    // nothing was sent.
    if (model.m_TypeNumber != ZepHal::ExtendedStatisticsModel)
    {
        EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_Inp->DemodGetSupportedStatistics(count, supported.data()));
        EXPECT_EQ(sent, m_Peer.Requests().size());
        return;
    }
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, m_Inp->DemodGetSupportedStatistics(count, supported.data()));
    count = 15;
    ASSERT_EQ(NURVO_OK, m_Inp->DemodGetSupportedStatistics(count, supported.data()));
    // Neither the refused nor the successful listing asked the device: before firmware 12 the list
    // comes from the layer itself.
    EXPECT_EQ(sent, m_Peer.Requests().size());
    ASSERT_EQ(15, count);
    // Samples from the start, the later part and the end, which fix the order of the list without
    // repeating it whole.
    EXPECT_EQ(NURVO_STAT_LOCK, supported[0].m_StatisticId);
    EXPECT_EQ(NURVO_STAT_SPECTRUM_INV, supported[11].m_StatisticId);
    EXPECT_EQ(NURVO_STAT_EBN0, supported[14].m_StatisticId);
    EXPECT_EQ(STAT_VT_INT, supported[14].m_ValueType);

    // Statistics one by one; the channel's RF level in dBmV.
    ASSERT_EQ(NURVO_OK, m_Inp->DemodTunerFrequencySet(474000000, 0));
    KyStatistic level(NURVO_STAT_RFLVL_CHAN);
    ASSERT_EQ(NURVO_OK, m_Inp->DemodGetStatistics(1, &level));
    int voltage = 0;
    ASSERT_EQ(NURVO_OK, NurvoPower2Voltage(450, voltage, false));
    EXPECT_EQ(voltage, level.m_ValueInt);
    // Firmware 11 doesn't have the request for a whole set, so the extended model also reads its
    // statistics singly here.
    EXPECT_EQ(0u, Count("KyInp:GetStatistics"));
}

// One device fails on the model although its firmware is 12, the other on the firmware, 11 being
// the last before the limit. Together they show that neither condition is enough by itself.
INSTANTIATE_TEST_SUITE_P(Models, ZepHalDemodModelTest,
                         ::testing::Values(OlderFirmware{BasicModel, 12},
                                           OlderFirmware{ZepHal::ExtendedStatisticsModel, 11}));

} // namespace
