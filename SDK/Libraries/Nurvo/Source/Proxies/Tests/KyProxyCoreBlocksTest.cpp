// The six core proxies against the emulated block-based card.
#include "ProxyFixture.h"

#include <thread>

namespace {

// Tests of this fixture start with an open core proxy and reach the block proxies through its
// m_pProxy... members, so the references they take are valid only while m_Core lives.
class KyProxyCoreBlocksTest : public ProxyFixture
{
protected:
    // The base fixture has to be set up before the core is opened. A failed assertion here makes
    // googletest skip the test body, so the tests may use m_Core without checking it for null.
    void SetUp() override
    {
        ProxyFixture::SetUp();
        m_Core = OpenCore();
        ASSERT_NE(nullptr, m_Core);
    }
    // Reverse order of SetUp: the core goes first, while what the base fixture set up still
    // exists. The reset also works on a null pointer, which matters because TearDown runs after a
    // failed SetUp too.
    void TearDown() override
    {
        m_Core.reset();
        ProxyFixture::TearDown();
    }

    std::unique_ptr<KyPcieProxyCORE> m_Core;
};

TEST_F(KyProxyCoreBlocksTest, PropertiesOfTheStore)
{
    KyProxyCORE_PROPS& props = *m_Core->m_pProxyProps;
    uint64_t value = 0;
    EXPECT_EQ(NURVO_OK, props.GetProperty("PORT_COUNT", KyPropertyFilter(), PROPERTY_VALUE_TYPE_INT, value));
    EXPECT_EQ(2u, value);
    EXPECT_EQ(NURVO_E_NOT_FOUND, props.GetProperty("NO_SUCH_THING", KyPropertyFilter(), PROPERTY_VALUE_TYPE_INT, value));
    std::string text;
    EXPECT_EQ(NURVO_OK, props.GetProperty("AF_SPIMF#1", KyPropertyFilter(), text));
    EXPECT_EQ("FPGA_FIRMWARE", text);
    // The same name is found under filter 1 and not under filter 0, so the filter takes part in
    // the lookup along with the name.
    EXPECT_EQ(NURVO_OK, props.GetProperty("AF_KEEPALIVE#1", KyPropertyFilter(1), text));
    EXPECT_EQ("", text);
    EXPECT_EQ(NURVO_E_NOT_FOUND, props.GetProperty("AF_KEEPALIVE#1", KyPropertyFilter(0), text));

    // Names of 49 characters are sent, of 50 refused before sending.
    Tap();
    std::string name49(49, 'A');
    std::string name50(50, 'A');
    EXPECT_EQ(NURVO_E_NOT_FOUND, props.GetProperty(name49.c_str(), KyPropertyFilter(), text));
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, props.GetProperty(name50.c_str(), KyPropertyFilter(), text));
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL,
              props.GetProperty(name50.c_str(), KyPropertyFilter(), PROPERTY_VALUE_TYPE_INT, value));
    // Three calls, one request: only the 49-character lookup reached the driver. The 50-character
    // name is stopped by the proxy in both overloads, string and integer.
    EXPECT_EQ(1u, Seen().size());
}

TEST_F(KyProxyCoreBlocksTest, AStringReplyWithoutTerminatorGivesItsNinetySixBytes)
{
    // The reply is 100 bytes without a zero byte, yet only 96 characters are expected. The
    // conversion must end at the limit of the text and not run on in search of a terminator.
    std::vector<uint8_t> reply(100, 'x');
    Tap(ReplyTo(0xC070CD6E, reply));
    std::string text;
    EXPECT_EQ(NURVO_OK, m_Core->m_pProxyProps->GetProperty("VPD_ID", KyPropertyFilter(), text));
    EXPECT_EQ(std::string(96, 'x'), text);
}

// This fixture opens no core in SetUp, because its test first has to write its own card
// description and open the core afterwards.
class KyProxyTableTest : public ProxyFixture
{
};

TEST_F(KyProxyTableTest, TablesReportTheirSizeSoThatCallersCanRetry)
{
    WriteCards(Card("table = BIG 1:10 2:20 3:30 4:40 5:50 6:60\n", ""));
    std::unique_ptr<KyPcieProxyCORE> core = OpenCore();
    ASSERT_NE(nullptr, core);
    KyProxyCORE_PROPS& props = *core->m_pProxyProps;
    // The 7/7 entry is a marker: it must still be there after the refused call, which shows that a
    // table too large for the caller leaves the vector alone.
    std::vector<_KyTableEntry> entries(1, _KyTableEntry{7, 7});
    int count = 0;
    // Room for 4 entries is offered and the table has 6, so the call fails but reports 6 in count.
    // The second call passes that 6 as its limit and the vector grows from one entry to six.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, props.GetTable("BIG", KyPropertyFilter(), 4, entries, count));
    EXPECT_EQ(6, count);
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(7, entries[0].m_Key);
    EXPECT_EQ(NURVO_OK, props.GetTable("BIG", KyPropertyFilter(), count, entries, count));
    ASSERT_EQ(6u, entries.size());
    EXPECT_EQ(6, entries[5].m_Key);
    EXPECT_EQ(60, entries[5].m_Value);
    EXPECT_EQ(NURVO_E_NOT_FOUND, props.GetTable("SMALL", KyPropertyFilter(), 4, entries, count));

    // A reply that begins with -1 is refused as a driver error instead of being taken for a number
    // of entries.
    Tap(ReplyTo(0xC070CD6E, Words({-1, 0})));
    EXPECT_EQ(NURVO_E_DEV_DRIVER, props.GetTable("BIG", KyPropertyFilter(), 4, entries, count));
}

TEST_F(KyProxyCoreBlocksTest, RegistersReadBackWhatWasWritten)
{
    KyProxyCORE_DEBUG& debug = *m_Core->m_pProxyDebug;
    ASSERT_EQ(NURVO_OK, debug.WriteRegisters({{0x100, 0xAABBCCDD}, {0x104, 7}, {0x200, 9}}));
    std::vector<KyAddrDataPair> pairs;
    // The addresses are asked for out of ascending order, and the pairs must come back in the
    // order of the request. Address 0x300 was not written by this test and reads as 0.
    ASSERT_EQ(NURVO_OK, debug.ReadRegisters({0x200, 0x100, 0x300}, pairs));
    ASSERT_EQ(3u, pairs.size());
    EXPECT_EQ(0x200u, pairs[0].m_Address);
    EXPECT_EQ(9u, pairs[0].m_Data);
    EXPECT_EQ(0xAABBCCDDu, pairs[1].m_Data);
    EXPECT_EQ(0u, pairs[2].m_Data);
    // The vector starts with one word and must end with two, so BulkRead sizes it itself. Two
    // words from 0x100 are the registers 0x100 and 0x104, four bytes apart.
    std::vector<uint32_t> words(1, 5);
    ASSERT_EQ(NURVO_OK, debug.BulkRead(0x100, 2, words));
    // The outer parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((std::vector<uint32_t>{0xAABBCCDD, 7}), words);
    // A negative count is refused and the two words of the earlier read stay in place.
    EXPECT_EQ(NURVO_E_INVALID_ARG, debug.BulkRead(0x100, -1, words));
    EXPECT_EQ(2u, words.size());
}

TEST_F(KyProxyCoreBlocksTest, IoConfigurationRoundTrip)
{
    KyProxyCORE_IOCONFIG& io = *m_Core->m_pProxyIoConfig;
    // Port and group are the caller's question; Get fills in m_Value and m_SubValue of the same
    // entry.
    std::vector<KyIoConfig> configs(2);
    configs[0].m_Port = 1;
    configs[0].m_Group = 0;     // IODIR
    configs[1].m_Port = 2;
    configs[1].m_Group = 13;    // FAILSAFE
    ASSERT_EQ(NURVO_OK, io.Get(configs));
    EXPECT_EQ(21, configs[0].m_Value);   // INPUT
    EXPECT_EQ(21, configs[0].m_SubValue); // INPUT, as the card reports it
    EXPECT_EQ(19, configs[1].m_Value);   // FALSE

    std::vector<KyIoConfig> changes(1);
    changes[0].m_Port = 2;
    changes[0].m_Group = 13;
    changes[0].m_Value = 18;             // TRUE
    ASSERT_EQ(NURVO_OK, io.Set(changes));
    // The same vector is read again, so the old 19 has to be overwritten by the 18 just set.
    ASSERT_EQ(NURVO_OK, io.Get(configs));
    EXPECT_EQ(18, configs[1].m_Value);

    // A code without name: nothing sent.
    Tap();
    changes[0].m_Value = 9999;
    EXPECT_NE(NURVO_OK, io.Set(changes));
    // The second entry is still a valid one, so a single unknown group is enough to refuse the
    // entire list.
    configs[0].m_Group = 9999;
    EXPECT_NE(NURVO_OK, io.Get(configs));
    EXPECT_TRUE(Seen().empty());
    // An empty list is still asked for.
    std::vector<KyIoConfig> none;
    EXPECT_EQ(NURVO_OK, io.Get(none));
    EXPECT_EQ(1u, Seen().size());
}

TEST_F(KyProxyCoreBlocksTest, EventMasksConvertToDriverBits)
{
    KyProxyCORE_EVENT& events = *m_Core->m_pProxyEvent;
    Tap();
    const std::pair<int, int32_t> masks[] = {{4 | 16, 5}, {4, 1}, {16, 4}, {-1, -1}, {0, 0}};
    for (const auto& mask : masks)
    {
        // Cleared in each round so that the count of 1 below covers this call alone.
        ClearSeen();
        EXPECT_EQ(NURVO_OK, events.Register(mask.first));
        ASSERT_EQ(1u, Seen().size());
        // Unframed: the tap saw the header only.
        EXPECT_EQ(1, Seen()[0].Command());
    }
    ClearSeen();
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, events.Register(8));
    // Bit 4 is accepted by itself, but together with the unsupported bit 1 the whole mask is
    // refused instead of being cut down to its known part.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, events.Register(4 | 1));
    EXPECT_TRUE(Seen().empty());
}

TEST_F(KyProxyCoreBlocksTest, DriverEventsConvertToLibraryEvents)
{
    KyProxyCORE_EVENT& events = *m_Core->m_pProxyEvent;
    // Each case pairs a driver record of three words with the expected type and two values. Driver
    // type 1 becomes 4 and swaps its values 1 and 2; type 2 becomes 8 and keeps them; an unlisted
    // value such as 3 or 7 gives 0. Only type 4, which becomes 16, passes the third word on. The
    // unknown type 3 succeeds with three zeros.
    const struct
    {
        int32_t m_Record[3];
        int m_Expected[3];
    } cases[] = {
        {{1, 2, 9}, {4, 1, 0}}, {{1, 1, 0}, {4, 2, 0}}, {{1, 3, 0}, {4, 0, 0}}, {{2, 1, 5}, {8, 1, 0}},
        {{2, 2, 0}, {8, 2, 0}}, {{2, 7, 0}, {8, 0, 0}}, {{4, 0, 7}, {16, 1, 7}}, {{3, 1, 1}, {0, 0, 0}},
    };
    // This request is never handed to the driver. The test writes the output buffer itself, so
    // preparing and decoding are checked without any waiting.
    std::unique_ptr<IXpAsyncIoCtl> request(Xp::Instance()->NewAsyncIoCtl());
    ASSERT_EQ(NURVO_OK, events.GetEventPrepIoCtl(request.get()));
    EXPECT_EQ(0xC020CC68u, request->m_IoCtlCode);
    unsigned size = 0;
    request->GetInputBuf(size);
    EXPECT_EQ(16u, size);
    for (const auto& test : cases)
    {
        // Twelve bytes are one complete record of three 32-bit words.
        request->SetOutputSize(12);
        std::memcpy(request->GetOutputBuf(size), test.m_Record, 12);
        // Starting at -1 tells a zero that was written from a variable that was left alone.
        int type = -1, value1 = -1, value2 = -1;
        ASSERT_EQ(NURVO_OK, events.GetEventGetResult(request.get(), type, value1, value2));
        EXPECT_EQ(test.m_Expected[0], type) << test.m_Record[0];
        EXPECT_EQ(test.m_Expected[1], value1) << test.m_Record[0];
        EXPECT_EQ(test.m_Expected[2], value2) << test.m_Record[0];
    }
    // One byte less than a record must be refused, or the third word would be read from bytes the
    // driver did not deliver.
    request->SetOutputSize(11);
    int type = 0, value1 = 0, value2 = 0;
    EXPECT_EQ(NURVO_E_DEV_DRIVER, events.GetEventGetResult(request.get(), type, value1, value2));
}

TEST_F(KyProxyCoreBlocksTest, AnEventRaisedOnTheCardEndsTheAsynchronousWait)
{
    KyProxyCORE_EVENT& events = *m_Core->m_pProxyEvent;
    ASSERT_EQ(NURVO_OK, events.Register(4 | 16));
    std::unique_ptr<IXpAsyncIoCtl> request(Xp::Instance()->NewAsyncIoCtl());
    ASSERT_EQ(NURVO_OK, events.GetEventPrepIoCtl(request.get()));
    // The wait is started before the raising thread exists, so the request is already issued when
    // the event comes.
    ASSERT_EQ(NURVO_OK, m_Core->IoCtlAsync(request.get()));

    // Another open file of the card raises the event.
    std::unique_ptr<KyPcieProxyCORE> other = OpenCore();
    ASSERT_NE(nullptr, other);
    // The lambda holds a reference to other, which therefore has to outlive the thread; the join
    // below ensures that.
    std::thread raiser([&other] { other->m_pProxyEvent->SetEvent(4, 1, 33, false); });
    NURVO_RESULT waited = m_Core->WaitIoCtl(request.get());
    // Joined before any assertion: a fatal assertion returns from the test, and destroying a
    // thread that is still joinable ends the whole program.
    raiser.join();
    ASSERT_EQ(NURVO_OK, waited);
    int type = 0, value1 = 0, value2 = 0;
    ASSERT_EQ(NURVO_OK, events.GetEventGetResult(request.get(), type, value1, value2));
    // The event raised as 4, 1, 33 arrives as 16, 2, 33: the type is converted, the middle value
    // goes up by one and the last is passed through.
    EXPECT_EQ(16, type);
    EXPECT_EQ(2, value1);
    EXPECT_EQ(33, value2);
    EXPECT_EQ(NURVO_OK, events.Unregister());
}

TEST_F(KyProxyCoreBlocksTest, TimeOfDayAndReferenceClock)
{
    KyProxyCORE_TOD& tod = *m_Core->m_pProxyTod;
    ASSERT_EQ(NURVO_OK, tod.SetTime(KyTimeOfDay(1000u, 0u)));
    KyTimeOfDay time;
    ASSERT_EQ(NURVO_OK, tod.GetTime(time));
    // The clock may run on between setting and reading, so the test accepts a range of 100 seconds
    // rather than one exact value.
    EXPECT_GE(time.m_Seconds, 1000u);
    EXPECT_LT(time.m_Seconds, 1100u);
    // The adjustment is in nanoseconds and relative: one hour is added to the 1000 seconds set
    // above, which gives at least 4600. The LL suffix is needed because the product does not fit
    // in 32 bits.
    ASSERT_EQ(NURVO_OK, tod.AdjustTime(3600LL * 1000000000));
    ASSERT_EQ(NURVO_OK, tod.GetTime(time));
    EXPECT_GE(time.m_Seconds, 4600u);

    ASSERT_EQ(NURVO_OK, tod.SetPhaseIncrement(KyFraction(6, 1LL << 58)));
    KyFraction increment;
    ASSERT_EQ(NURVO_OK, tod.GetPhaseIncrement(increment));
    // The fraction comes back in lowest terms: 6 / 2^58 is 3 / 2^57.
    EXPECT_EQ(3, increment.m_Num);
    EXPECT_EQ(1LL << 57, increment.m_Den);

    // The count is the time multiplied by 54 million per second: 2.5 s gives 135000000, and 19 ns
    // gives 1.026, which becomes 1.
    const struct
    {
        uint32_t m_Seconds;
        uint32_t m_Nanoseconds;
        uint64_t m_Count;
    } counts[] = {{2, 500000000, 135000000}, {0, 19, 1}, {0, 0, 0}};
    for (const auto& test : counts)
    {
        Tap(ReplyTo(0xC018CD7B, Words({static_cast<int32_t>(test.m_Seconds),
                                       static_cast<int32_t>(test.m_Nanoseconds), 0})));
        uint64_t count = 99;
        EXPECT_EQ(NURVO_OK, tod.GetRefClkCnt(count));
        EXPECT_EQ(test.m_Count, count);
    }
    Tap(FailWith(0xC018CD7B, -65549));
    uint64_t count = 99;
    uint32_t narrow = 99;
    EXPECT_EQ(NURVO_E_DEV_DRIVER, tod.GetRefClkCnt(count));
    // On failure both overloads, 64-bit and 32-bit, set the count to 0 instead of leaving the 99.
    EXPECT_EQ(0u, count);
    EXPECT_EQ(NURVO_E_DEV_DRIVER, tod.GetRefClkCnt(narrow));
    EXPECT_EQ(0u, narrow);
}

TEST_F(KyProxyCoreBlocksTest, VpdItemsAndRawBytes)
{
    KyProxyCORE_VPD& vpd = *m_Core->m_pProxyVpd;
    KyVpdProperties properties;
    ASSERT_EQ(NURVO_OK, vpd.GetProperties(properties));
    EXPECT_EQ(512, properties.m_VpdSize);
    char buffer[64] = {};
    // The length works both ways: capacity of the buffer going in, bytes read coming out. The test
    // builds its string from that length and does not count on a terminator.
    int length = sizeof(buffer);
    ASSERT_EQ(NURVO_OK, vpd.ReadItem(2, "PN", buffer, length, -1));
    EXPECT_EQ("KYPCIE-2180", std::string(buffer, static_cast<size_t>(length)));
    // A null buffer with length 0 asks for the size only, here the 11 characters of the part
    // number.
    length = 0;
    ASSERT_EQ(NURVO_OK, vpd.ReadItem(2, "PN", nullptr, length, -1));
    EXPECT_EQ(11, length);
    // A buffer that is too short is reported as a read error, not as NURVO_E_BUF_TOO_SMALL.
    length = 4;
    EXPECT_EQ(NURVO_E_EEPROM_READ, vpd.ReadItem(2, "PN", buffer, length, -1));
    length = sizeof(buffer);
    EXPECT_EQ(NURVO_E_NOT_FOUND, vpd.ReadItem(2, "ZZ", buffer, length, -1));

    ASSERT_EQ(NURVO_OK, vpd.WriteItem(4, "YA", "hello", 5, 0, -1));
    length = sizeof(buffer);
    // Written to section 4 and read with 6, which is 2 | 4: the read finds the item because its
    // mask includes that section.
    ASSERT_EQ(NURVO_OK, vpd.ReadItem(6, "YA", buffer, length, -1));
    EXPECT_EQ("hello", std::string(buffer, static_cast<size_t>(length)));
    ASSERT_EQ(NURVO_OK, vpd.DeleteItem(4, "YA", 0, -1));
    EXPECT_EQ(NURVO_E_NOT_FOUND, vpd.ReadItem(6, "YA", buffer, length, -1));

    // Argument checks, before anything is sent.
    Tap();
    // Each call breaks one rule: a section value of 8, a last argument of 0, a 16-character
    // keyword, a raw access with first argument 1, a null buffer, and a raw write whose last
    // argument is 3.
    EXPECT_EQ(NURVO_E_INVALID_ARG, vpd.ReadItem(8, "PN", buffer, length, -1));
    EXPECT_EQ(NURVO_E_INVALID_ARG, vpd.ReadItem(2, "PN", buffer, length, 0));
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, vpd.WriteItem(2, "SIXTEENCHARSLONG", "x", 1, 0, -1));
    EXPECT_EQ(NURVO_E_INVALID_ARG, vpd.ReadRaw(1, buffer, 0, 4, -1));
    EXPECT_EQ(NURVO_E_INVALID_BUF, vpd.ReadRaw(0, nullptr, 0, 4, -1));
    EXPECT_EQ(NURVO_E_INVALID_ARG, vpd.WriteRaw(0, buffer, 0, 4, 3));
    EXPECT_TRUE(Seen().empty());
    // A driver failure of an item read other than "not found" is a read error.
    Tap(FailWith(0xC030CD7D, -65549));
    EXPECT_EQ(NURVO_E_EEPROM_READ, vpd.ReadItem(2, "PN", buffer, length, -1));
    // A raw read that comes back short is a read error.
    Tap(ReplyTo(0xC030CD7D, Words({3, 0})));
    EXPECT_EQ(NURVO_E_EEPROM_READ, vpd.ReadRaw(0, buffer, 0, 4, -1));
    // Removes the crafted reply, so that the raw write and read below reach the emulated card
    // again.
    Tap();

    // Bytes 500 to 502 lie inside the 512 bytes reported at the start.
    ASSERT_EQ(NURVO_OK, vpd.WriteRaw(0, "\x01\x02\x03", 500, 3, -1));
    std::memset(buffer, 0, sizeof(buffer));
    ASSERT_EQ(NURVO_OK, vpd.ReadRaw(0, buffer, 500, 3, -1));
    EXPECT_EQ(0, std::memcmp(buffer, "\x01\x02\x03", 3));

    // Formatting empties the sections and keeps the identifier.
    ASSERT_EQ(NURVO_OK, vpd.Format(6, 3));
    // The length is set again because the read takes it as capacity and earlier calls may have
    // changed it.
    length = sizeof(buffer);
    EXPECT_EQ(NURVO_E_NOT_FOUND, vpd.ReadItem(2, "PN", buffer, length, -1));
    length = sizeof(buffer);
    ASSERT_EQ(NURVO_OK, vpd.ReadItem(1, "", buffer, length, -1));
    EXPECT_EQ("KyPcie-2180 dual ASI/SDI card", std::string(buffer, static_cast<size_t>(length)));
}

// The proxies get a null driver, and the arguments are otherwise acceptable, so the driver error
// must come from the missing driver and not from an argument check.
TEST_F(KyProxyCoreBlocksTest, CoreProxiesWithoutDriverSendNothing)
{
    KyProxyCORE_PROPS props(nullptr, "", -1, 0);
    KyProxyCORE_EVENT events(nullptr, "", -1, 0);
    KyProxyCORE_VPD vpd(nullptr, "", -1, 0);
    KyProxyCORE_IOCONFIG io(nullptr, "", -1, 0);
    std::string text;
    int length = 4;
    char buffer[4];
    // An empty list serves here because Get sends a request even for no entries.
    std::vector<KyIoConfig> configs;
    std::unique_ptr<IXpAsyncIoCtl> request(Xp::Instance()->NewAsyncIoCtl());
    EXPECT_EQ(NURVO_E_DEV_DRIVER, props.GetProperty("X", KyPropertyFilter(), text));
    EXPECT_EQ(NURVO_E_DEV_DRIVER, events.Register(4));
    EXPECT_EQ(NURVO_E_DEV_DRIVER, events.GetEventPrepIoCtl(request.get()));
    EXPECT_EQ(NURVO_E_DEV_DRIVER, vpd.ReadItem(2, "PN", buffer, length, -1));
    EXPECT_EQ(NURVO_E_DEV_DRIVER, io.Get(configs));
}

} // namespace
