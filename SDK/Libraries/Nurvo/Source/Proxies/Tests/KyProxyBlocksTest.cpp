// The clock, time, board-management and serial-bus block proxies: reply
// conversions and argument checks, and their effect on the emulated card.
#include "ProxyFixture.h"

#include "Proxies/KyProxyBoardBlocks.h"
#include "Proxies/KyProxyBusBlocks.h"
#include "Proxies/KyProxyDataPath.h"

namespace {

// Compares what block proxies make of driver replies with fixed expectations. A test either lets
// requests reach the emulated card, to see settings read back, or installs a tap that answers a
// request code with made-up words, to reach values the card would not give. Where an argument must
// be refused, several tests also check that no request was recorded. Proxies come from API
// functions the fixture keeps, or are built straight on the core's driver when only made-up
// replies or argument checks are needed.
class KyProxyBlocksTest : public ProxyFixture
{
protected:
    // The base fixture has to be set up before the core is opened. A fatal failure here keeps the
    // test body from running, so tests can use the core without checking it.
    void SetUp() override
    {
        ProxyFixture::SetUp();
        m_Core = OpenCore();
        ASSERT_NE(nullptr, m_Core);
    }
    void TearDown() override
    {
        // The API functions point at the core and therefore go before it.
        m_Afs.clear();
        m_Core.reset();
        ProxyFixture::TearDown();
    }
    // The proxy of class P of an API function of the default card.
    template <class P>
    P* Proxy(KyAfType type, int port = -1, const std::string& role = std::string())
    {
        // Kept in the fixture so that the API function outlives this call, as the test goes on
        // using the proxy obtained from it.
        m_Afs.emplace_back(new KyAf);
        P* proxy = nullptr;
        EXPECT_EQ(NURVO_OK, m_Afs.back()->Init(type, role, m_Core.get(), port));
        EXPECT_EQ(NURVO_OK, m_Afs.back()->GetProxy(proxy));
        return proxy;
    }
    // The 40-byte words of a reply.
    static std::vector<uint8_t> Reply(std::initializer_list<std::pair<size_t, int32_t>> words, size_t size)
    {
        // Each pair is a byte offset and a 32-bit value; whatever is not listed stays zero. An
        // offset must leave room for four bytes within the size, as nothing here checks it.
        std::vector<uint8_t> reply(size, 0);
        for (const auto& word : words)
            std::memcpy(&reply[word.first], &word.second, 4);
        return reply;
    }

    std::unique_ptr<KyPcieProxyCORE> m_Core;
    std::vector<std::unique_ptr<KyAf>> m_Afs;
};

TEST_F(KyProxyBlocksTest, GenlockStateAndDcoClocks)
{
    KyProxyGENLOCKCTRL* genlock = Proxy<KyProxyGENLOCKCTRL>(KY_AF_GENLOCKCTRL);
    ASSERT_NE(nullptr, genlock);
    // The card's two clocks, asked for with room for four.
    std::vector<KyProxyGENLOCKCTRL::DcoClockProperties> clocks;
    ASSERT_EQ(NURVO_OK, genlock->GetDcoClockProperties(clocks));
    ASSERT_EQ(2u, clocks.size());
    EXPECT_EQ(1, clocks[1].m_ClockValueA);
    EXPECT_EQ(1, clocks[1].m_Available);
    ASSERT_EQ(NURVO_OK, genlock->SetDcoFreqOffset(-1, 12345));
    int offset = 0;
    long long value = 0;
    ASSERT_EQ(NURVO_OK, genlock->GetDcoFreqOffset(-1, offset, value));
    EXPECT_EQ(12345, offset);

    // Lock states map 0-4 as the block defines them; others mean no lock.
    const std::pair<int32_t, int> states[] = {{0, 1}, {1, 4}, {2, 2}, {3, 3}, {4, 3}, {9, 1}, {-1, 1}};
    // Replies 3 and 4 both come out as 3, while 9 and -1 fall back to 1, the same result as for 0.
    for (const auto& state : states)
    {
        // 12345 stands in both standard words as a code with no match, which has to come out as
        // -1. The words at 28 and 32 become seconds and nanoseconds, and the one at 36 the plain
        // value.
        Tap(ReplyTo(0xC028CD90, Reply({{0, state.first}, {4, 12345}, {8, 12345}, {16, 77}, {24, 2}, {28, 5},
                                       {32, 6}, {36, 8}},
                                      40)));
        KyGenlockState result;
        ASSERT_EQ(NURVO_OK, genlock->GetState(result));
        EXPECT_EQ(state.second, result.m_LockState) << state.first;
        EXPECT_EQ(-1, result.m_VidStd);
        EXPECT_EQ(77, result.m_Value64);
        EXPECT_TRUE(result.m_Flag);
        EXPECT_EQ(5u, result.m_TimeOfDay.m_Seconds);
        EXPECT_EQ(6u, result.m_TimeOfDay.m_Nanoseconds);
        EXPECT_EQ(8, result.m_Value);
    }

    // Six clocks: the first request asks for four and learns the count.
    std::vector<uint8_t> six = Reply({{0, 6}}, 16 + 6 * 24);
    for (int i = 0; i < 6; ++i)
        std::memcpy(&six[16 + 24 * static_cast<size_t>(i)], &i, 4);
    ClearSeen();
    // Plays a driver that refuses a request with too little room but still reports the count.
    // Returning false leaves requests with other codes to be handled as usual.
    Tap([&six](const SeenRequest& request, int& result, std::vector<uint8_t>& reply) {
        if (request.m_Code != 0xC028CD90)
            return false;
        reply = request.At<int32_t>(16) < 6 ? Reply({{0, 6}}, 16) : six;
        result = request.At<int32_t>(16) < 6 ? -65556 : 0;
        return true;
    });
    ASSERT_EQ(NURVO_OK, genlock->GetDcoClockProperties(clocks));
    ASSERT_EQ(6u, clocks.size());
    EXPECT_EQ(5, clocks[5].m_ClockValueA);
    std::vector<SeenRequest> seen = Seen();
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(4, seen[0].At<int32_t>(16));
    EXPECT_EQ(6, seen[1].At<int32_t>(16));
    EXPECT_EQ(160u, seen[1].m_OutSize);

    // Flag words: 0 available, 1 not, anything else a driver fault after all
    // entries were read; more clocks than room asked for: 4155.
    Tap(ReplyTo(0xC028CD90, Reply({{0, 2}, {20, 1}, {44, 2}}, 112)));
    int count = 4;
    EXPECT_EQ(NURVO_E_DEV_DRIVER, genlock->GetDcoClockProperties(clocks, count));
    ASSERT_EQ(2u, clocks.size());
    EXPECT_EQ(0, clocks[0].m_Available);
    Tap(ReplyTo(0xC028CD90, Reply({{0, 5}}, 112)));
    // Five clocks against room for four: the call fails but sets the count to 5, so a caller knows
    // how much to ask for.
    count = 4;
    EXPECT_EQ(NURVO_E_OUTBUF_TOO_SMALL, genlock->GetDcoClockProperties(clocks, count));
    EXPECT_EQ(5, count);
}

TEST_F(KyProxyBlocksTest, TimeOfDayClockAndGps)
{
    KyProxyTODCLKCTRL* tod = Proxy<KyProxyTODCLKCTRL>(KY_AF_TODCLKCTRL);
    ASSERT_NE(nullptr, tod);
    KyTimeOfDayState state;
    ASSERT_EQ(NURVO_OK, tod->GetState(state));
    EXPECT_EQ(2, state.m_State);
    EXPECT_EQ(111, state.m_ClockRef);
    int reference = 0;
    EXPECT_EQ(NURVO_E_NOT_IMPLEMENTED, tod->SetClockReference(reference));

    // State 7 is unknown and gives 1. Only reference 1 gives 112; both 0 and 5 give 111.
    const struct
    {
        int32_t m_State;
        int32_t m_Reference;
        int m_ExpectedState;
        int m_ExpectedReference;
    } cases[] = {{0, 1, 4, 112}, {1, 0, 2, 111}, {2, 5, 3, 111}, {7, 1, 1, 112}};
    for (const auto& test : cases)
    {
        std::vector<uint8_t> reply = Reply({{0, test.m_State}, {4, 9}, {8, test.m_Reference}}, 32);
        // A 64-bit count of nanoseconds at byte 16: 1,500,000,000 splits into 1 second and
        // 500,000,000 nanoseconds.
        int64_t time = 1500000000;
        std::memcpy(&reply[16], &time, 8);
        Tap(ReplyTo(0xC020CD96, reply));
        ASSERT_EQ(NURVO_OK, tod->GetState(state));
        EXPECT_EQ(test.m_ExpectedState, state.m_State);
        EXPECT_EQ(test.m_ExpectedReference, state.m_ClockRef);
        EXPECT_EQ(9, state.m_Value);
        EXPECT_EQ(1u, state.m_Time.m_Seconds);
        EXPECT_EQ(500000000u, state.m_Time.m_Nanoseconds);
    }
    // Ends the made-up replies, so the GPS calls below are answered by the card again.
    Tap();

    KyProxyGPSTIME* gps = Proxy<KyProxyGPSTIME>(KY_AF_GPSTIME);
    ASSERT_NE(nullptr, gps);
    int errors = -1, third = -1, frequency = -1;
    bool valid = false;
    ASSERT_EQ(NURVO_OK, gps->GetStatus(errors, valid, third, frequency));
    EXPECT_TRUE(valid);
    EXPECT_EQ(10000, frequency);
    ASSERT_EQ(NURVO_OK, gps->SetHoldOff(true));
    bool holdOff = false;
    ASSERT_EQ(NURVO_OK, gps->GetHoldOff(holdOff));
    EXPECT_TRUE(holdOff);
    Tap(ReplyTo(0xC014CDA0, Words({3, 2, 0, 9990})));
    ASSERT_EQ(NURVO_OK, gps->GetStatus(errors, valid, third, frequency));
    EXPECT_FALSE(valid);
    EXPECT_EQ(3, errors);
}

TEST_F(KyProxyBlocksTest, LedControlValues)
{
    KyProxyLEDB* leds = Proxy<KyProxyLEDB>(KY_AF_LEDBOARD);
    ASSERT_NE(nullptr, leds);
    // Writes and reads back each permitted value, 0 to 5; the values on either side, -1 and 6, are
    // refused further down without a request.
    for (int value = 0; value <= 5; ++value)
    {
        ASSERT_EQ(NURVO_OK, leds->SetLedControl(value));
        int back = -1;
        ASSERT_EQ(NURVO_OK, leds->GetLedControl(back));
        EXPECT_EQ(value, back);
    }
    Tap();
    EXPECT_EQ(NURVO_E_INVALID_ARG, leds->SetLedControl(6));
    EXPECT_EQ(NURVO_E_INVALID_ARG, leds->SetLedControl(-1));
    EXPECT_TRUE(Seen().empty());
    // Four flag words from the driver and the value they must give. With the first word 0 the
    // others do not matter and the value is 5. Otherwise two colours at once are invalid and leave
    // the value at -1. The row with 3 and 7 shows that any nonzero word counts as set.
    const struct
    {
        int32_t m_Flags[4];
        NURVO_RESULT m_Result;
        int m_Value;
    } cases[] = {
        {{1, 0, 0, 1}, NURVO_OK, 4},
        {{1, 1, 0, 1}, NURVO_E_INVALID, -1},
        {{1, 0, 1, 1}, NURVO_E_INVALID, -1},
        {{0, 1, 1, 1}, NURVO_OK, 5},
        {{3, 7, 0, 0}, NURVO_OK, 1},
    };
    for (const auto& test : cases)
    {
        Tap(ReplyTo(0xC020CD6D, Words({test.m_Flags[0], test.m_Flags[1], test.m_Flags[2], test.m_Flags[3]})));
        int value = -1;
        EXPECT_EQ(test.m_Result, leds->GetLedControl(value));
        EXPECT_EQ(test.m_Value, value);
    }
}

TEST_F(KyProxyBlocksTest, KeepAliveFansAndSensors)
{
    KyProxyKA* keepAlive = Proxy<KyProxyKA>(KY_AF_KEEPALIVE, 1);
    ASSERT_NE(nullptr, keepAlive);
    ASSERT_EQ(NURVO_OK, keepAlive->SetFailSafeConfig(true, 60000));
    // The pulse comes before the query because the alive flag is expected to be set there.
    ASSERT_EQ(NURVO_OK, keepAlive->Pulse());
    bool enable = false, alive = false;
    int timeout = 0;
    ASSERT_EQ(NURVO_OK, keepAlive->GetFailSafeInfo(enable, timeout, alive));
    EXPECT_TRUE(enable);
    EXPECT_EQ(60000, timeout);
    EXPECT_TRUE(alive);

    KyProxyTEMPFANMGR* manager = Proxy<KyProxyTEMPFANMGR>(KY_AF_TEMPFANMGR);
    ASSERT_NE(nullptr, manager);
    int fans = 0, sensors = 0, temperature = 0;
    ASSERT_EQ(NURVO_OK, manager->GetNumFans(fans));
    ASSERT_EQ(NURVO_OK, manager->GetNumTempSensors(sensors));
    EXPECT_EQ(1, fans);
    EXPECT_EQ(2, sensors);
    KyProxyTEMPFANMGR::FanStatus fan;
    ASSERT_EQ(NURVO_OK, manager->GetFanStatus(0, fan));
    EXPECT_EQ(3000, fan.m_FanSpeed);
    // The card has one fan, so index 1 is the first one out of range.
    EXPECT_EQ(NURVO_E_INVALID_ARG, manager->GetFanStatus(1, fan));
    ASSERT_EQ(NURVO_OK, manager->GetTemperature(1, temperature));
    EXPECT_EQ(46, temperature);
    KyTempSensProperties properties;
    ASSERT_EQ(NURVO_OK, manager->GetTempProperties(0, properties));
    EXPECT_EQ("FPGA", properties.m_Name);

    // Sensor names end at their zero byte, at most 96 bytes.
    std::vector<uint8_t> reply(104, 'n');
    reply[8 + 95] = 0;
    Tap(ReplyTo(0xC068CD8A, reply));
    ASSERT_EQ(NURVO_OK, manager->GetTempProperties(0, properties));
    EXPECT_EQ(std::string(95, 'n'), properties.m_Name);
    reply[8 + 95] = 'n';
    Tap(ReplyTo(0xC068CD8A, reply));
    ASSERT_EQ(NURVO_OK, manager->GetTempProperties(0, properties));
    EXPECT_EQ(std::string(96, 'n'), properties.m_Name);

    // The sync separator's timing values are in millionths; formats 0-10.
    KyProxyLMH1981 lmh(m_Core->m_pDriver, "", -1, 99);
    KyProxyLMH1981::LmhInpStatus status;
    // 15,625,000 millionths are 15.625. Format 10 is the highest accepted, and the reply with 11
    // below is refused.
    Tap(ReplyTo(0xC018CD8F, Words({1, 15625000, 2000000, 3, 4, 10})));
    ASSERT_EQ(NURVO_OK, lmh.GetInputStatus(status));
    EXPECT_TRUE(status.m_InputFlag);
    EXPECT_DOUBLE_EQ(15.625, status.m_Timing1);
    EXPECT_EQ(10, status.m_Format);
    Tap(ReplyTo(0xC018CD8F, Words({1, 0, 0, 0, 0, 11})));
    // Set to a known value, to show that a refused reply leaves the caller's status as it was.
    status.m_Format = 3;
    EXPECT_EQ(NURVO_E_DEV_DRIVER, lmh.GetInputStatus(status));
    EXPECT_EQ(3, status.m_Format);
}

TEST_F(KyProxyBlocksTest, BusTransfersReachTheSlaves)
{
    // The I2C master's EEPROM: the first byte written sets the address.
    KyProxyI2CM* i2c = Proxy<KyProxyI2CM>(KY_AF_I2CM);
    ASSERT_NE(nullptr, i2c);
    // 0x10 is the address and the three letters are the data. The read back sends only that first
    // byte, which sets the address again, and then fetches three bytes.
    const unsigned char write[4] = {0x10, 'a', 'b', 'c'};
    ASSERT_EQ(NURVO_OK, i2c->Write(0x50, 4, write));
    unsigned char read[8] = {};
    int count = -1;
    ASSERT_EQ(NURVO_OK, i2c->WriteRead(0x50, 1, write, 3, read, count));
    EXPECT_EQ(3, count);
    EXPECT_EQ(0, std::memcmp(read, "abc", 3));
    // Nothing answers at 0x51, which only the transfer can find out, whereas a negative size is
    // refused as an argument.
    EXPECT_EQ(NURVO_E_DEV_DRIVER, i2c->Read(0x51, 1, read, count));
    EXPECT_EQ(NURVO_E_INVALID_ARG, i2c->Read(0x50, -1, read, count));

    // The SPI master's register file: a command word, then data.
    KyProxySPIM* spi = Proxy<KyProxySPIM>(KY_AF_SPIM);
    ASSERT_NE(nullptr, spi);
    // 0x00 0x20 writes register 0x20; the same word with the top bit set, 0x80 0x20, reads it
    // back.
    const unsigned char registerWrite[3] = {0x00, 0x20, 0x5A};
    ASSERT_EQ(NURVO_OK, spi->Write(3, registerWrite));
    const unsigned char registerRead[2] = {0x80, 0x20};
    ASSERT_EQ(NURVO_OK, spi->WriteRead(2, registerRead, 1, read, count));
    EXPECT_EQ(1, count);
    EXPECT_EQ(0x5A, read[0]);
    KyProxySPIM::SpiProperties properties;
    ASSERT_EQ(NURVO_OK, spi->GetProperties(properties));
    EXPECT_EQ(4, properties.m_DeviceKind);
    EXPECT_EQ(8, properties.m_Value1);

    // Device-kind codes and the mode flag of the properties reply.
    const std::pair<int32_t, int> kinds[] = {{0, 4},  {1, 3},  {2, 2},  {3, 1},  {4, 0},  {6, 5},  {9, 6},
                                             {10, 7}, {11, 8}, {12, 9}, {13, 10}, {14, 11}, {5, -1}, {7, -1},
                                             {8, -1}, {15, -1}, {-1, -1}};
    for (const auto& kind : kinds)
    {
        Tap(ReplyTo(0xC018CD77, Words({kind.first, 1, 2, 1, 3})));
        // Preset to -1, so one comparison covers both outcomes: a refused code has to leave the
        // value alone.
        properties.m_DeviceKind = -1;
        EXPECT_EQ(kind.second < 0 ? NURVO_E_DEV_DRIVER : NURVO_OK, spi->GetProperties(properties)) << kind.first;
        EXPECT_EQ(kind.second, properties.m_DeviceKind) << kind.first;
    }
    // Differs from the accepted replies above in the fourth word, 2 where they had 1, and that
    // alone makes it a fault.
    Tap(ReplyTo(0xC018CD77, Words({0, 1, 2, 2, 3})));
    EXPECT_EQ(NURVO_E_DEV_DRIVER, spi->GetProperties(properties));
    // A count above what was asked for: nothing copied.
    Tap(ReplyTo(0xC018CD77, Words({2, 0x7777})));
    read[0] = 1;
    count = -1;
    EXPECT_EQ(NURVO_E_OUTBUF_TOO_SMALL, spi->Read(1, read, count));
    EXPECT_EQ(1, read[0]);
    EXPECT_EQ(-1, count);
}

TEST_F(KyProxyBlocksTest, FrontEndArgumentChecks)
{
    KyProxyDISEQC diseqc(m_Core->m_pDriver, "", -1, 99);
    KyProxySI2166ITF si2166(m_Core->m_pDriver, "", -1, 99);
    // Recording starts before the bad calls, so the empty list after them proves that each was
    // refused before reaching the driver.
    Tap();
    unsigned char message[3] = {0xE0, 0x10, 0x38};
    unsigned char reply[4];
    int length = 4;
    EXPECT_EQ(NURVO_E_INVALID_ARG, diseqc.SendBurst(2));
    // A null message is reported as a bad buffer even with length 0, so the pointer is checked
    // ahead of the length; a real pointer with length 0 is a bad argument.
    EXPECT_EQ(NURVO_E_INVALID_BUF, diseqc.SendDiseqcMessage(nullptr, 0));
    EXPECT_EQ(NURVO_E_INVALID_ARG, diseqc.SendDiseqcMessage(message, 0));
    EXPECT_EQ(NURVO_E_INVALID_BUF, diseqc.SendDiseqcMessage(message, 3, nullptr, length));
    length = 0;
    EXPECT_EQ(NURVO_E_INVALID_ARG, diseqc.SendDiseqcMessage(message, 3, reply, length));
    // Standby cannot be set, though the block may report it, as the replies below show.
    EXPECT_EQ(NURVO_E_INVALID_ARG, si2166.SetOperationalMode(KY_OPMODE_STANDBY));
    EXPECT_EQ(NURVO_E_INVALID_ARG, si2166.SetOperationalMode(static_cast<KyOperationalMode>(3)));
    KyProxySI2166ITF::Configuration configuration;
    configuration.m_Selector = 2;
    EXPECT_EQ(NURVO_E_INVALID_ARG, si2166.SetConfiguration(configuration));
    EXPECT_TRUE(Seen().empty());

    // Replies: standby is a mode the block may report; 7 is not.
    const std::pair<int32_t, NURVO_RESULT> modes[] = {
        {0, NURVO_OK}, {1, NURVO_OK}, {2, NURVO_OK}, {7, NURVO_E_DEV_DRIVER}, {-1, NURVO_E_DEV_DRIVER}};
    for (const auto& mode : modes)
    {
        Tap(ReplyTo(0xC018CD95, Words({mode.first})));
        // Starts as run, so that a refused reply can be seen to leave the result unchanged.
        KyOperationalMode result = KY_OPMODE_RUN;
        EXPECT_EQ(mode.second, si2166.GetOperationalMode(result)) << mode.first;
        EXPECT_EQ(mode.second == NURVO_OK ? mode.first : KY_OPMODE_RUN, result);
    }
    Tap(ReplyTo(0xC018CD95, Words({2, 5})));
    EXPECT_EQ(NURVO_E_DEV_DRIVER, si2166.GetConfiguration(configuration));
    // The reply's first word is its length and the message bytes follow, so one byte, 0xE4,
    // arrives and the length drops from 4 to 1.
    Tap(ReplyTo(0xC018CD9F, Words({1, 0xE4})));
    length = 4;
    ASSERT_EQ(NURVO_OK, diseqc.SendDiseqcMessage(message, 3, reply, length));
    EXPECT_EQ(1, length);
    EXPECT_EQ(0xE4, reply[0]);
    Tap(ReplyTo(0xC018CD9F, Words({5, 0})));
    // Five bytes do not fit into four. Unlike the clock count in the genlock test, the length
    // keeps the caller's value and does not report the size needed.
    length = 4;
    EXPECT_EQ(NURVO_E_OUTBUF_TOO_SMALL, diseqc.SendDiseqcMessage(message, 3, reply, length));
    EXPECT_EQ(4, length);

    // Memory words and the MAC address come from their reply words.
    KyProxyDDRFRONT ddr(m_Core->m_pDriver, "", -1, 99);
    // The data begins at the second word of the reply; the -1 in front must not show up among the
    // four words returned.
    Tap(ReplyTo(0xC018CD9D, Words({-1, 10, 20, 30, 40})));
    std::vector<uint32_t> words;
    ASSERT_EQ(NURVO_OK, ddr.ReadAddress(0x40, 4, words));
    EXPECT_EQ((std::vector<uint32_t>{10, 20, 30, 40}), words);
    KyProxyNw nw(m_Core->m_pDriver, "", 0, 99);
    unsigned char mac[6] = {9, 9, 9, 9, 9, 9};
    // The driver's -65542 has to arrive as NURVO_E_NOT_FOUND, with the caller's six bytes of 9
    // untouched.
    Tap(FailWith(0xC020CD97, -65542));
    EXPECT_EQ(NURVO_E_NOT_FOUND, nw.GetMacAddress(mac));
    EXPECT_EQ(9, mac[0]);
    Tap(ReplyTo(0xC020CD97, {1, 2, 3, 4, 5, 6, 0, 0}));
    ASSERT_EQ(NURVO_OK, nw.GetMacAddress(mac));
    EXPECT_EQ(6, mac[5]);
}

} // namespace
