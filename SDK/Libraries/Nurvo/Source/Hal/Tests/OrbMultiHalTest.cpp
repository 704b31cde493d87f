// The layer over the driver instances of one card, on the emulated
// two-instance card (/dev/Orb1 and /dev/Orb2) and on cards made for a test.
#include "OrbHalFixture.h"

#include "Hal/OrbMultiHal.h"

#include <algorithm>
#include "DefaultCards.h"

namespace {

// Sub-value used in the KyIoConfig records. The request to the driver carries it as the text
// "DBLBUF", and reading the configuration back must give 27 again.
constexpr int DBLBUF = 27;

// A card of three driver instances (/dev/Orb0 to /dev/Orb2): sub-device 0
// serves public ports 1 and 2, sub-device 1 port 3, sub-device 2 ports 4 and
// 5. Port 3 of sub-device 0 is reported by no map.
const char* const ThreeInstances = "[card]\nname = three\nfamily = orb\ntype-number = 2190\nserial = 31\n"
                                   "firmware-version = 4\nfirmware-variant = 1\ninstances = 3\n"
                                   "identity-word = 77\nproperty = DMA_READ_UP_TO_LAST_BYTE 1\n"
                                   "[port 1]\nsub-device = 0\ndriver-port = 0\ncaps = ASI\nio-config = IODIR INPUT\n"
                                   "[port 2]\nsub-device = 0\ndriver-port = 1\ncaps = ASI GENREF\n"
                                   "io-config = IODIR INPUT\n"
                                   "[port 3]\nsub-device = 1\ndriver-port = 0\ncaps = ASI\nio-config = IODIR INPUT\n"
                                   "[port 4]\nsub-device = 2\ndriver-port = 0\ncaps = ASI\nio-config = IODIR INPUT\n"
                                   "property = REGISTERS_TX 0x1100\nproperty = HARDWARE_SUPPORTS_TXNULL 1\n"
                                   "[port 5]\nsub-device = 2\ndriver-port = 1\ncaps = ASI MATRIX\n"
                                   "io-config = IODIR INPUT\n";

// Helpers for opening a card and cloning it. Both return null on failure, so a test asserts on the
// pointer before using it. Port arguments of Clone, KyPropScope and the I2C and DMA calls count
// public ports from 0, while KyIoConfig and events count them from 1: public port 4 is 3 in the
// first group and 4 in the second.
class OrbMultiHalTest : public OrbHalFixture
{
protected:
    // The indices are the numbers in the device paths, so {1, 2} opens /dev/Orb1 and /dev/Orb2. A
    // failed open is recorded as a test failure here, with the result as text.
    std::unique_ptr<OrbMultiHal> OpenMulti(std::vector<int> indices)
    {
        std::unique_ptr<OrbMultiHal> multi(new OrbMultiHal);
        const NURVO_RESULT result = multi->Open(indices);
        EXPECT_EQ(NURVO_OK, result) << NurvoResult2Str(result);
        // The move has to be written out: multi is an operand of the conditional, not the whole
        // return expression, so it would otherwise be copied, which unique_ptr forbids.
        return result == NURVO_OK ? std::move(multi) : nullptr;
    }
    // Clones for one port, or for the whole card with port -1. A test that expects a failure
    // passes result and checks it itself, since nothing is asserted here.
    static std::unique_ptr<OrbMultiHal> CloneOf(OrbMultiHal& multi, int port, NURVO_RESULT* result = nullptr)
    {
        IKyHal* clone = nullptr;
        const NURVO_RESULT cloned = multi.Clone(clone, port, false);
        if (result != nullptr)
            *result = cloned;
        // The caller owns the clone. The cast is unchecked and relies on OrbMultiHal::Clone
        // creating another OrbMultiHal; a clone pointer left at null gives an empty unique_ptr.
        return std::unique_ptr<OrbMultiHal>(static_cast<OrbMultiHal*>(clone));
    }
};

//-----------------------------------------------------------------------------
// Opening

TEST_F(OrbMultiHalTest, TheInstancesAreOrderedBySubDevice)
{
    // Both orders of the list must give the same result. The position of an instance is therefore
    // its sub-device number, not its place in the list, and the other tests count on that when
    // they pass a sub-device.
    for (const std::vector<int>& indices : {std::vector<int>{1, 2}, std::vector<int>{2, 1}})
    {
        std::unique_ptr<OrbMultiHal> multi = OpenMulti(indices);
        ASSERT_NE(nullptr, multi);
        EXPECT_EQ(2, multi->NumSubDevices());
        EXPECT_TRUE(multi->AllSubdvcsPresent());
        std::vector<std::string> paths;
        ASSERT_EQ(NURVO_OK, multi->GetDevicePath(paths));
        EXPECT_EQ((std::vector<std::string>{"/dev/Orb1", "/dev/Orb2"}), paths);
    }
}

// One object goes through several failing opens in a row. After each kind of failure it has to be
// back in the closed state, or the next Open would start from leftovers.
TEST_F(OrbMultiHalTest, AFailingOpenLeavesNothingOpen)
{
    OrbMultiHal multi;
    EXPECT_EQ(NURVO_E_INVALID_ARG, multi.Open(std::vector<int>{}));
    // Index 1 exists and 40 does not, so one good instance in the list must not stay behind when
    // another fails.
    EXPECT_EQ(NURVO_E_NOT_FOUND, multi.Open(std::vector<int>{1, 40}));
    EXPECT_EQ(0, multi.NumSubDevices());
    uint64_t value = 0;
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, multi.PropertyGet("VPD_SIZE", KyPropScope(), PROPERTY_VALUE_TYPE_INT, value));
    // Opening by a single index is not offered by this layer; it takes a list of instances.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, multi.Open(1, -1, false));

    // A port map the first instance cannot read closes everything again.
    OrbRequestLog log;
    // The hook sees each request before the driver does. Returning true makes result the answer;
    // returning false lets the request through, so the opening of both instances goes on normally
    // up to the one request that is meant to fail.
    log.SetAnswer([](const OrbLoggedRequest& request, void*, int& result) {
        // The card's map as the first instance reads it: sub-device 1 asked
        // of /dev/Orb1 (each instance asks for its own part when it opens).
        if (request.m_Code != ORB_IOCTL_GET_TABLE || request.m_Path != "/dev/Orb1" ||
            request.Word<int32_t>(4) != 1)
            return false;
        result = -65549;
        return true;
    });
    EXPECT_EQ(NURVO_E_DEV_DRIVER, multi.Open(std::vector<int>{1, 2}));
    EXPECT_EQ(0, multi.NumSubDevices());
}

//-----------------------------------------------------------------------------
// Properties

TEST_F(OrbMultiHalTest, ThePortCountIsTheCombinedOne)
{
    std::unique_ptr<OrbMultiHal> multi = OpenMulti({1, 2});
    ASSERT_NE(nullptr, multi);
    OrbRequestLog log;
    // With no type number (-1) or with the card's own, 2178, the count comes from the combined
    // port map: two ports on each of the two instances make 4.
    for (const char* name : {"PORT_COUNT", "MAIN_PORT_COUNT"})
        for (int type : {-1, 2178})
        {
            uint64_t value = 0;
            ASSERT_EQ(NURVO_OK, multi->PropertyGet(name, KyPropScope(-1, type), PROPERTY_VALUE_TYPE_INT, value));
            EXPECT_EQ(4u, value) << name << " " << type;
        }
    EXPECT_TRUE(log.All().empty()) << "the driver is not asked";

    // A scope that names another type number goes to the driver.
    uint64_t value = 0;
    EXPECT_EQ(NURVO_OK, multi->PropertyGet("PORT_COUNT", KyPropScope(-1, 2144, 0), PROPERTY_VALUE_TYPE_INT, value));
    EXPECT_EQ(4u, value) << "the card of type 2144 has four ports";
    // Exactly one request, although four lookups went before it: the log has been recording since
    // the card was opened, and those four left no entry.
    ASSERT_EQ(1u, log.Of(ORB_IOCTL_GET_PROPERTY).size());
    EXPECT_EQ(2144, log.Of(ORB_IOCTL_GET_PROPERTY)[0].Word<int32_t>(0));
}

TEST_F(OrbMultiHalTest, APortPropertyReachesTheDriverWithTheInstancesScope)
{
    WriteCards(ThreeInstances);
    std::unique_ptr<OrbMultiHal> multi = OpenMulti({0, 1, 2});
    ASSERT_NE(nullptr, multi);
    OrbRequestLog log;
    // m_Port is the public port counted from 0, the other members are what must come out. Port 4,
    // for example, is public port 5: sub-device 2, driver port 1, and the one port of this card
    // with the MATRIX capability.
    const struct
    {
        int m_Port;
        uint64_t m_Matrix;
        int32_t m_DvcPort;
        int32_t m_SubDvc;
    } cases[] = {{0, 0, 0, 0}, {2, 0, 0, 1}, {4, 1, 1, 2}};
    for (const auto& c : cases)
    {
        log.Clear();
        // Starts at 7 so that an expected 0 proves the value was written and not just left alone.
        uint64_t value = 7;
        ASSERT_EQ(NURVO_OK, multi->PropertyGet("CAP_MATRIX", KyPropScope(c.m_Port), PROPERTY_VALUE_TYPE_BOOL, value));
        EXPECT_EQ(c.m_Matrix, value) << c.m_Port;
        std::vector<OrbLoggedRequest> requests = log.Of(ORB_IOCTL_GET_PROPERTY);
        ASSERT_EQ(1u, requests.size());
        const OrbLoggedRequest& request = requests[0];
        // Even a port of sub-device 2 is asked through /dev/Orb0; the sub-device travels in the
        // scope of the request and does not choose the instance.
        EXPECT_EQ("/dev/Orb0", request.m_Path) << "the first instance answers";
        // The scope fills the first six words: type number at 0, sub-device at 4, identity word at
        // 8, firmware version at 12, variant at 16 and driver port at 20. The values 2190, 77, 4
        // and 1 come from the [card] section of ThreeInstances.
        EXPECT_EQ(2190, request.Word<int32_t>(0));
        EXPECT_EQ(c.m_SubDvc, request.Word<int32_t>(4));
        EXPECT_EQ(77, request.Word<int32_t>(8));
        EXPECT_EQ(4, request.Word<int32_t>(12));
        EXPECT_EQ(1, request.Word<int32_t>(16));
        EXPECT_EQ(c.m_DvcPort, request.Word<int32_t>(20));
    }

    // The device itself, and a scope that names its own sub-device, pass
    // unchanged; so do the text form and tables.
    log.Clear();
    uint64_t value = 0;
    // With sub-device 0 named, port 1 is already a driver port. On this card that is public port
    // 2, the one with GENREF.
    EXPECT_EQ(NURVO_OK, multi->PropertyGet("CAP_GENREF", KyPropScope(1, 2190, 0), PROPERTY_VALUE_TYPE_BOOL, value));
    EXPECT_EQ(1u, value);
    char text[64];
    int length = sizeof(text);
    // Not found is the expected answer, as the card defines no such property; what counts is the
    // scope that was sent. Port 3 becomes sub-device 2, driver port 0, and port 4 in the table
    // request below becomes sub-device 2, driver port 1.
    EXPECT_EQ(NURVO_E_NOT_FOUND, multi->PropertyGet("NAME", KyPropScope(3), text, length));
    _KyTableEntry entries[4];
    uint32_t count = 0;
    EXPECT_EQ(NURVO_E_NOT_FOUND, multi->GetTable(KyPropScope(4), "LIST", 4, entries, count));
    std::vector<OrbLoggedRequest> all = log.All();
    ASSERT_EQ(3u, all.size());
    EXPECT_EQ(0, all[0].Word<int32_t>(8)) << "filter words unchanged";
    EXPECT_EQ(2, all[1].Word<int32_t>(4));
    EXPECT_EQ(0, all[1].Word<int32_t>(20));
    EXPECT_EQ(2, all[2].Word<int32_t>(4));
    EXPECT_EQ(1, all[2].Word<int32_t>(20));
    EXPECT_EQ(1, all[2].Word<int32_t>(16)) << "the table carries the variant";

    // A port the card does not have.
    EXPECT_EQ(NURVO_E_NO_SUCH_PORT, multi->PropertyGet("CAP_ASI", KyPropScope(9), PROPERTY_VALUE_TYPE_BOOL, value));
}

//-----------------------------------------------------------------------------
// Missing sub-devices

TEST_F(OrbMultiHalTest, AMissingSubDeviceLeavesAHole)
{
    WriteCards(ThreeInstances);
    std::unique_ptr<OrbMultiHal> multi = OpenMulti({2, 0});
    ASSERT_NE(nullptr, multi);
    // The hole counts: instances 0 and 2 are open, yet the number of sub-devices is 3, so that
    // sub-device 2 keeps its index.
    EXPECT_EQ(3, multi->NumSubDevices());
    EXPECT_FALSE(multi->AllSubdvcsPresent());
    uint64_t value = 0;
    ASSERT_EQ(NURVO_OK, multi->PropertyGet("PORT_COUNT", KyPropScope(), PROPERTY_VALUE_TYPE_INT, value));
    // Public port 3 belongs to the missing sub-device and is still part of the count.
    EXPECT_EQ(5u, value);

    // Properties of the missing sub-device: capabilities read absent.
    OrbRequestLog log;
    value = 7;
    // Port 2 is public port 3, on the missing sub-device 1. A boolean reads as 0 with success,
    // while an integer such as REGISTERS_RX has no neutral value to return and gives an error.
    EXPECT_EQ(NURVO_OK, multi->PropertyGet("CAP_ASI", KyPropScope(2), PROPERTY_VALUE_TYPE_BOOL, value));
    EXPECT_EQ(0u, value);
    EXPECT_EQ(NURVO_E_NOT_FOUND, multi->PropertyGet("REGISTERS_RX", KyPropScope(2), PROPERTY_VALUE_TYPE_INT, value));
    // Sub-device 3 lies outside the range 0 to 2, which is a different error from a sub-device
    // that is in range but not open.
    EXPECT_EQ(NURVO_E_INTERNAL, multi->PropertyGet("CAP_ASI", KyPropScope(-1, 2190, 3), PROPERTY_VALUE_TYPE_BOOL, value));
    EXPECT_TRUE(log.All().empty());

    // Operations routed to it.
    NURVO_RESULT result = NURVO_OK;
    // The result depends on how the target is named. Calls that take a port, such as Clone and
    // I2cRead, report a missing port; calls that take a sub-device, such as VpdReadItem and
    // RegRead, report a missing device.
    EXPECT_EQ(nullptr, CloneOf(*multi, 2, &result));
    EXPECT_EQ(NURVO_E_NO_SUCH_PORT, result);
    char buffer[64];
    int length = sizeof(buffer);
    EXPECT_EQ(NURVO_E_NO_SUCH_DEVICE, multi->VpdReadItem(2, "PN", buffer, length, 1));
    uint32_t word = 0;
    EXPECT_EQ(NURVO_E_NO_SUCH_DEVICE, multi->RegRead(0, word, 1));
    EXPECT_EQ(NURVO_E_NO_SUCH_PORT, multi->I2cRead(2, 0xA0, buffer, 1));
    KyIoConfig config;
    config.m_Port = 3;
    config.m_Group = IODIR;
    // IoConfigGet reports a missing device for public port 3 where IoConfigSet, below, reports a
    // missing port. The record must come back with its public port number even after the failure.
    EXPECT_EQ(NURVO_E_NO_SUCH_DEVICE, multi->IoConfigGet(&config, 1));
    EXPECT_EQ(3, config.m_Port);
    config.m_Value = OUTPUT;
    config.m_SubValue = OUTPUT;
    EXPECT_EQ(NURVO_E_NO_SUCH_PORT, multi->IoConfigSet(&config, 1));
    std::unique_ptr<IXpAsyncIoCtl> request(Xp::Instance()->NewAsyncIoCtl());
    // m_InstanceIdx chooses the sub-device that serves an asynchronous request. Index 1 is the
    // hole; 3 and -1 are out of range and count as internal errors.
    request->m_InstanceIdx = 1;
    EXPECT_EQ(NURVO_E_NO_SUCH_DEVICE, multi->PrepIoCtlEventsGetWait(request.get()));
    request->m_InstanceIdx = 3;
    EXPECT_EQ(NURVO_E_INTERNAL, multi->PrepIoCtlEventsGetWait(request.get()));
    request->m_InstanceIdx = -1;
    EXPECT_EQ(NURVO_E_INTERNAL, multi->IoCtlAsync(request.get()));
}

TEST_F(OrbMultiHalTest, SubDeviceArgumentsSelectTheInstance)
{
    std::unique_ptr<OrbMultiHal> multi = OpenMulti({1, 2});
    ASSERT_NE(nullptr, multi);
    OrbRequestLog log;
    char buffer[64];
    int length = 0;
    ASSERT_EQ(NURVO_OK, multi->VpdReadItem(2, "PN", buffer, length, -1)) << "-1 is the first";
    EXPECT_EQ("ORB-2178", std::string(buffer, static_cast<size_t>(length)));
    length = 0;
    ASSERT_EQ(NURVO_OK, multi->VpdReadItem(2, "PN", buffer, length, 1));
    EXPECT_EQ(NURVO_E_NO_SUCH_DEVICE, multi->VpdReadItem(2, "PN", buffer, length, 2));
    uint8_t raw[4];
    uint32_t rawLength = sizeof(raw);
    ASSERT_EQ(NURVO_OK, multi->VpdReadRaw(0, raw, 508, rawLength, 1));
    std::vector<OrbLoggedRequest> requests = log.Of(ORB_IOCTL_VPD_CMD);
    // Four reads were made but three requests arrived: sub-device 2 does not exist on this card,
    // and its read was refused before reaching a driver.
    ASSERT_EQ(3u, requests.size());
    EXPECT_EQ("/dev/Orb1", requests[0].m_Path);
    EXPECT_EQ("/dev/Orb2", requests[1].m_Path);
    EXPECT_EQ("/dev/Orb2", requests[2].m_Path);

    // Register operations with a sub-device name it; -1 names none.
    ASSERT_EQ(NURVO_OK, multi->RegWrite(0x200, 0x1234, 1));
    uint32_t value = 0;
    EXPECT_EQ(NURVO_OK, multi->RegRead(0x200, value, 0));
    EXPECT_EQ(0u, value);
    EXPECT_EQ(NURVO_OK, multi->RegReadMasked(0x200, 0xFF00, 8, value, 1));
    EXPECT_EQ(0x12u, value);
    ASSERT_EQ(NURVO_OK, multi->RegWriteMasked(0x200, 0xFF, 0, 0x56, 1));
    EXPECT_EQ(NURVO_OK, multi->RegRead(0x200, value, 1));
    EXPECT_EQ(0x1256u, value);
    for (int subDvc : {-1, 2, -7})
    {
        EXPECT_EQ(NURVO_E_NO_SUCH_DEVICE, multi->RegRead(0x200, value, subDvc)) << subDvc;
        EXPECT_EQ(NURVO_E_NO_SUCH_DEVICE, multi->RegWrite(0x200, 1, subDvc)) << subDvc;
    }
    // The forms without a sub-device act on the first instance.
    EXPECT_EQ(NURVO_OK, multi->RegRead(0x200, value));
    EXPECT_EQ(0u, value);
}

//-----------------------------------------------------------------------------
// I/O configuration

TEST_F(OrbMultiHalTest, AnIoConfigurationAcrossTwoSubDevicesSendsOneRequestToEach)
{
    std::unique_ptr<OrbMultiHal> multi = OpenMulti({2, 1});
    ASSERT_NE(nullptr, multi);
    OrbRequestLog log;
    // The records are mixed on purpose of the check: ports 4, 1 and 3 have to be sorted into one
    // record for sub-device 0 and two for sub-device 1, with 4 still ahead of 3.
    KyIoConfig configs[3] = {
        IoConfig(4, IODIR, OUTPUT, DBLBUF, 3),  // buddy: public port 3, same instance
        IoConfig(1, IODIR, OUTPUT, OUTPUT),
        IoConfig(3, IODIR, OUTPUT, OUTPUT),
    };
    ASSERT_EQ(NURVO_OK, multi->IoConfigSet(configs, 3));
    EXPECT_EQ(4, configs[0].m_Port) << "the caller's records stay as they were";
    EXPECT_EQ(3, configs[0].m_ParXtra[0]);
    std::vector<OrbLoggedRequest> sets = log.Of(ORB_IOCTL_SET_IOCONFIG);
    ASSERT_EQ(2u, sets.size());
    EXPECT_EQ("/dev/Orb1", sets[0].m_Path) << "sub-device order";
    // The word at 0 is the number of records, and the first record begins at 8 with its driver
    // port. Public port 1 is driver port 0 here, and public port 4 is driver port 1 of /dev/Orb2.
    ASSERT_EQ(1u, sets[0].Word<uint32_t>(0));
    EXPECT_EQ(0, sets[0].Word<int32_t>(8));
    EXPECT_EQ("/dev/Orb2", sets[1].m_Path);
    ASSERT_EQ(2u, sets[1].Word<uint32_t>(0));
    EXPECT_EQ(1, sets[1].Word<int32_t>(8));
    EXPECT_EQ("DBLBUF", sets[1].Text(8 + 104, 50));
    EXPECT_EQ(0, sets[1].Word<int64_t>(8 + 160)) << "the buddy as a driver port counted from 0";
    // Port of the second record, which starts 200 bytes after the first (8 + 200): public port 3
    // is driver port 0.
    EXPECT_EQ(0, sets[1].Word<int32_t>(208));

    // Reading it back gives the public buddy port.
    KyIoConfig back;
    back.m_Port = 4;
    back.m_Group = IODIR;
    ASSERT_EQ(NURVO_OK, multi->IoConfigGet(&back, 1));
    EXPECT_EQ(4, back.m_Port);
    EXPECT_EQ(OUTPUT, back.m_Value);
    EXPECT_EQ(DBLBUF, back.m_SubValue);
    // The driver holds buddy 0, a driver port; sub-device 1 starts at public port 3, so 3 has to
    // come back.
    EXPECT_EQ(3, back.m_ParXtra[0]);
    std::vector<OrbLoggedRequest> gets = log.Of(ORB_IOCTL_GET_IOCONFIG);
    ASSERT_EQ(1u, gets.size());
    EXPECT_EQ("/dev/Orb2", gets[0].m_Path);
    EXPECT_EQ(1, gets[0].Word<int32_t>(4));

    // A buddy on the other sub-device, or outside the card, sends nothing.
    log.Clear();
    // Buddy 1 is a real port but on the other sub-device; 0, 5 and -1 fall outside ports 1 to 4.
    // The other two records are valid, and still nothing is sent: the whole list is checked before
    // the first request, so a bad record cannot leave the card half configured.
    for (long long buddy : {1LL, 0LL, 5LL, -1LL})
    {
        configs[0].m_ParXtra[0] = buddy;
        EXPECT_EQ(NURVO_E_CONFIG, multi->IoConfigSet(configs, 3)) << buddy;
    }
    // The buddy is still -1 from the loop, so this also shows that the unknown port is what gets
    // reported.
    configs[0].m_Port = 9;
    EXPECT_EQ(NURVO_E_NO_SUCH_PORT, multi->IoConfigSet(configs, 3));
    EXPECT_TRUE(log.All().empty());
    // An empty list succeeds without looking at the records; the first one still names port 9.
    EXPECT_EQ(NURVO_OK, multi->IoConfigSet(configs, 0));
    EXPECT_EQ(NURVO_OK, multi->IoConfigGet(configs, 0));
}

//-----------------------------------------------------------------------------
// Events

TEST_F(OrbMultiHalTest, AnEventOfASubDeviceCarriesThePublicPort)
{
    std::unique_ptr<OrbMultiHal> multi = OpenMulti({1, 2});
    ASSERT_NE(nullptr, multi);
    OrbRequestLog log;
    ASSERT_EQ(NURVO_OK, multi->EventsRegister(16));
    std::vector<OrbLoggedRequest> registered = log.Of(ORB_IOCTL_REGISTER_EVENTS);
    ASSERT_EQ(2u, registered.size()) << "every instance";
    EXPECT_EQ("/dev/Orb2", registered[1].m_Path);

    // Driver ports count from 0 and the reported ports from 1. Driver port 0 of /dev/Orb2 becomes
    // 3, because sub-device 0 holds public ports 1 and 2. A driver port without a public one keeps
    // its own number counted from 1, so 5 gives 6.
    const struct
    {
        const char* m_Path;
        int m_Instance;
        int32_t m_DriverPort;
        int m_Public;
    } cases[] = {
        {"/dev/Orb2", 1, 0, 3},
        {"/dev/Orb2", 1, 1, 4},
        {"/dev/Orb1", 0, 1, 2},
        {"/dev/Orb2", 1, 5, 6},     // no such public port: unchanged
    };
    for (const auto& c : cases)
    {
        std::unique_ptr<IXpAsyncIoCtl> request(Xp::Instance()->NewAsyncIoCtl());
        // The instance has to be set before PrepIoCtlEventsGetWait, which uses it to pick the
        // driver. The same thread raises the event and waits for it, so the injection comes before
        // WaitIoCtl.
        request->m_InstanceIdx = c.m_Instance;
        ASSERT_EQ(NURVO_OK, multi->PrepIoCtlEventsGetWait(request.get()));
        ASSERT_EQ(NURVO_OK, multi->IoCtlAsync(request.get()));
        ASSERT_EQ(1, EmuControl::InjectEvent(c.m_Path, 4, c.m_DriverPort, 9));
        ASSERT_EQ(NURVO_OK, multi->WaitIoCtl(request.get()));
        int event = 0;
        int value1 = 0;
        int value2 = 0;
        ASSERT_EQ(NURVO_OK, multi->EventsGetWaitGetResult(request.get(), event, value1, value2));
        // Injected as event 4 and delivered as 16, that is 1 << 4, the same value that was
        // registered.
        EXPECT_EQ(16, event);
        EXPECT_EQ(c.m_Public, value1) << c.m_Path << " " << c.m_DriverPort;
        EXPECT_EQ(9, value2);
    }
    ASSERT_EQ(NURVO_OK, multi->EventsUnregister());
    EXPECT_EQ(2u, log.Of(ORB_IOCTL_UNREGISTER_EVENTS).size());
}

//-----------------------------------------------------------------------------
// Port clones and routing

TEST_F(OrbMultiHalTest, APortCloneRoutesChannelOperationsToItsInstance)
{
    std::unique_ptr<OrbMultiHal> multi = OpenMulti({1, 2});
    ASSERT_NE(nullptr, multi);
    // Public port 4: sub-device 1, driver port 1, receive block 0x1400.
    std::unique_ptr<OrbMultiHal> port = CloneOf(*multi, 3);
    ASSERT_NE(nullptr, port);
    EXPECT_EQ(2, port->NumSubDevices());
    // Offset 0x30 within the receive block at 0x1400 is register 0x1430 of sub-device 1. Reading
    // it through the parent, on both sub-devices, shows that the write reached the right instance
    // and no other.
    ASSERT_EQ(NURVO_OK, port->RxRegWrite(0x30, 0xABCD));
    uint32_t value = 0;
    ASSERT_EQ(NURVO_OK, multi->RegRead(0x1430, value, 1));
    EXPECT_EQ(0xABCDu, value);
    ASSERT_EQ(NURVO_OK, multi->RegRead(0x1430, value, 0));
    EXPECT_EQ(0u, value);

    OrbRequestLog log;
    // The clone passes port 0 here, yet the request goes to /dev/Orb2 with driver port 1: a port
    // clone acts on its own port.
    ASSERT_EQ(NURVO_OK, port->ExclusiveAccess(1, 0));
    ASSERT_EQ(NURVO_OK, multi->ExclusiveAccess(3, 3)) << "the clone shares the file that holds it";
    ASSERT_EQ(NURVO_OK, port->ExclusiveAccess(2, 0));
    std::vector<OrbLoggedRequest> gen = log.Of(ORB_IOCTL_GEN_CMD);
    ASSERT_EQ(3u, gen.size());
    EXPECT_EQ("/dev/Orb2", gen[0].m_Path);
    EXPECT_EQ(1, gen[0].Word<int32_t>(4)) << "the clone's driver port";
    EXPECT_EQ("/dev/Orb2", gen[1].m_Path);
    EXPECT_EQ(1, gen[1].Word<int32_t>(4)) << "the probed port's driver port";

    // Explicit ports name the owner; the first instance serves port -1.
    log.Clear();
    char buffer[4];
    // The I2C error is the answer of the driver, so the request did get there; the log below shows
    // where. Port -1 is passed on as -1.
    EXPECT_EQ(NURVO_E_I2C, multi->I2cRead(2, 0xA0, buffer, 1));
    EXPECT_EQ(NURVO_E_I2C, multi->I2cRead(-1, 0xA0, buffer, 1));
    KyDmaStats stats;
    EXPECT_EQ(NURVO_OK, multi->GetLastDmaStats(3, stats));
    // Ports run from 0 to 3, so 4 is refused without a request, and the log holds three entries
    // for four calls.
    EXPECT_EQ(NURVO_E_NO_SUCH_PORT, multi->GetLastDmaStats(4, stats));
    std::vector<OrbLoggedRequest> all = log.All();
    ASSERT_EQ(3u, all.size());
    EXPECT_EQ("/dev/Orb2", all[0].m_Path);
    EXPECT_EQ(0, all[0].Word<int32_t>(4));
    EXPECT_EQ("/dev/Orb1", all[1].m_Path);
    EXPECT_EQ(-1, all[1].Word<int32_t>(4));
    EXPECT_EQ("/dev/Orb2", all[2].m_Path);
    EXPECT_EQ(1, all[2].Word<int32_t>(4));

    // DMA through the clone reaches the port of its instance.
    log.Clear();
    alignas(16) char data[64];
    int count = 0;
    ASSERT_EQ(NURVO_OK, port->Read(data, 64, &count));
    EXPECT_EQ(64, count);
    std::vector<OrbLoggedRequest> dma = log.Of(ORB_IOCTL_DMA_READ);
    ASSERT_EQ(1u, dma.size());
    EXPECT_EQ("/dev/Orb2", dma[0].m_Path);
    EXPECT_EQ(1, dma[0].Word<int32_t>(0));

    // A clone of the whole card acts on the first instance.
    std::unique_ptr<OrbMultiHal> device = CloneOf(*multi, -1);
    ASSERT_NE(nullptr, device);
    ASSERT_EQ(NURVO_OK, device->RegWrite(0x204, 5));
    ASSERT_EQ(NURVO_OK, multi->RegRead(0x204, value, 0));
    EXPECT_EQ(5u, value);
    NURVO_RESULT result = NURVO_OK;
    EXPECT_EQ(nullptr, CloneOf(*multi, 4, &result));
    EXPECT_EQ(NURVO_E_NO_SUCH_PORT, result);
}

TEST_F(OrbMultiHalTest, APortCloneKnowsThePortsCapabilities)
{
    // Public port 4 supports transmitting null packets: control 1 (send)
    // then writes 2 into bits 5-6 of its transmit register 0x04.
    WriteCards(ThreeInstances);
    std::unique_ptr<OrbMultiHal> multi = OpenMulti({0, 1, 2});
    ASSERT_NE(nullptr, multi);
    std::unique_ptr<OrbMultiHal> port = CloneOf(*multi, 3);
    ASSERT_NE(nullptr, port);
    ASSERT_EQ(NURVO_OK, port->TxControlSet(1));
    uint32_t value = 0;
    // The card gives REGISTERS_TX 0x1100 for this port, so its register 0x04 is 0x1104 on
    // sub-device 2. The clone has to look up both that base and HARDWARE_SUPPORTS_TXNULL for its
    // own port.
    ASSERT_EQ(NURVO_OK, multi->RegRead(0x1104, value, 2));
    EXPECT_EQ(2u, (value >> 5) & 3);
}

TEST_F(OrbMultiHalTest, DeviceWideOperationsGoToTheFirstInstance)
{
    // The list names /dev/Orb2 first and the clone's port belongs to it as well. Requests that
    // still reach /dev/Orb1 show that "first" means sub-device 0, whatever the list order or the
    // port of the clone.
    std::unique_ptr<OrbMultiHal> multi = OpenMulti({2, 1});
    ASSERT_NE(nullptr, multi);
    std::unique_ptr<OrbMultiHal> port = CloneOf(*multi, 2);
    ASSERT_NE(nullptr, port);
    OrbRequestLog log;
    _OrbIoctlGetDevInfoOutput4 info;
    ASSERT_EQ(NURVO_OK, port->GetDeviceInfo(info));
    EXPECT_EQ(0u, info.m_SubDvcIndex);
    int v[4];
    ASSERT_EQ(NURVO_OK, port->GetDeviceDriverVersion(v[0], v[1], v[2], v[3]));
    EXPECT_EQ(63u, port->VpdMaxItemLength());
    std::vector<KyPortMap> map;
    ASSERT_EQ(NURVO_OK, port->PortMapGet(map));
    EXPECT_EQ(4u, map.size());
    uint64_t clock = 0;
    ASSERT_EQ(NURVO_OK, port->GetRefClkCnt(clock));
    for (const OrbLoggedRequest& request : log.All())
        EXPECT_EQ("/dev/Orb1", request.m_Path) << std::hex << request.m_Code;
    // The loop above would pass on an empty log, so this makes sure that requests were really
    // made.
    EXPECT_FALSE(log.All().empty());

    // Operations this layer does not offer.
    unsigned transferred = 0;
    int kind = 0;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, port->DmaTransferCountGet(transferred));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, port->TargetIdGet(kind, kind));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, port->MemTestStart());
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, port->GetNwDeviceDriverVersion(v[0], v[1], v[2], v[3]));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, port->ModIqMappingGet(kind));
}

} // namespace
