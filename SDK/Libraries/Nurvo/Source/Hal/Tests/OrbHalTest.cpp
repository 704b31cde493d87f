// The PCIe card layer: opening, initialisation, properties, tables, port
// maps, device information and driver versions.
#include "HostClock.h"
#include "OrbHalFixture.h"

#include "Xp/XpRegIo.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

namespace {

using PropertyRead = std::pair<std::string, int>;   // name, port

// Lists the integer property requests in the order they were sent, with the name taken from offset
// 24 and the port from offset 20. String properties use another request code and do not appear
// here.
std::vector<PropertyRead> PropertyReads(const OrbRequestLog& log)
{
    std::vector<PropertyRead> reads;
    for (const OrbLoggedRequest& request : log.Of(ORB_IOCTL_GET_PROPERTY))
        reads.emplace_back(request.Text(24, ORB_IOCTL_PROPERTY_NAME_SIZE), request.Word<int32_t>(20));
    return reads;
}

// Both the name and the port have to match. A property read with port -1 is a different entry from
// the same property read for port 0.
bool Contains(const std::vector<PropertyRead>& reads, const std::string& name, int port)
{
    return std::find(reads.begin(), reads.end(), PropertyRead(name, port)) != reads.end();
}

// Answers one property request with a driver status instead of the card.
OrbRequestLog::Answer FailProperty(const std::string& name, int status)
{
    // The status is given as a positive number and negated here, so 65549 reaches the layer as
    // -65549. The port is not compared: each read of the named property fails, whichever port it
    // asks for.
    return [name, status](const OrbLoggedRequest& request, void*, int& result) {
        if (request.m_Code != ORB_IOCTL_GET_PROPERTY || request.Text(24, 50) != name)
            return false;
        result = -status;
        return true;
    };
}

class OrbHalTest : public OrbHalFixture
{};

//-----------------------------------------------------------------------------
// Opening and initialisation

TEST_F(OrbHalTest, OpenNeedsTheDeviceFile)
{
    OrbHal hal;
    EXPECT_EQ(NURVO_E_NOT_FOUND, hal.Open(40, -1, false));
    EXPECT_EQ(NURVO_E_NOT_FOUND, hal.Open(-1, -1, false));
    int version[4] = {0, 0, 0, 0};
    EXPECT_EQ(NURVO_E_NOT_FOUND, OrbHal::GetDeviceDriverVersion(40, version[0], version[1], version[2], version[3]));

    ASSERT_EQ(NURVO_OK, OrbHal::GetDeviceDriverVersion(1, version[0], version[1], version[2], version[3]));
    EXPECT_EQ(4, version[0]);
    EXPECT_EQ(28, version[1]);
    EXPECT_EQ(0, version[2]);
    EXPECT_EQ(170, version[3]);
    EXPECT_EQ(50, OrbHal::MaxDevicesSupported());

    // A second Open of the same object starts from a closed layer.
    ASSERT_EQ(NURVO_OK, hal.Open(0, -1, false));
    ASSERT_EQ(NURVO_OK, hal.Open(1, 0, false));
    // The old entry shows that GetDevicePath replaces the list and does not append to it. Finding
    // /dev/Orb1 alone also shows that nothing of the first Open is left.
    std::vector<std::string> paths{"stale"};
    EXPECT_EQ(NURVO_OK, hal.GetDevicePath(paths));
    EXPECT_EQ(std::vector<std::string>{"/dev/Orb1"}, paths);
    EXPECT_EQ(2178, hal.TypeNumber());
    EXPECT_EQ(1, hal.NumSubDevices());
    EXPECT_TRUE(hal.AllSubdvcsPresent());
}

TEST_F(OrbHalTest, InitReadsThePortPropertiesOnlyForAPort)
{
    // The log has to exist before the layer is opened, because the requests of interest are sent
    // during Open.
    OrbRequestLog log;
    std::unique_ptr<OrbHal> device = OpenHal(0, -1);
    ASSERT_NE(nullptr, device);
    std::vector<PropertyRead> reads = PropertyReads(log);
    for (const char* name : {"REGISTERS_TX", "REGISTERS_RX", "DMA_MEM_ALIGNMENT", "DMA_READ_UP_TO_LAST_BYTE",
                             "CAP_IFADC", "CAP_DVBRAW10B", "HARDWARE_SUPPORTS_TXNULL"})
        for (const PropertyRead& read : reads)
            EXPECT_NE(name, read.first) << "a device-level layer reads no port property";
    EXPECT_TRUE(Contains(reads, "PORT_COUNT", -1));
    // CAP_MATRIX is the exception among the port capabilities: even a layer without a port reads
    // it for each of the four ports, to count the matrix ports of the device.
    for (int port = 0; port < 4; ++port)
        EXPECT_TRUE(Contains(reads, "CAP_MATRIX", port)) << port;
    for (const char* name : {"FAN_COUNT", "FAN_TYPE", "FAN_I2C_ADDR", "FAN_ADDR", "HARDWARE_HAS_EXT_CLK_FREQ",
                             "TEMP_SENS_COUNT", "TEMP_SENS_TYPE", "TEMP_SENS_I2C_ADDR"})
        EXPECT_TRUE(Contains(reads, name, -1)) << name;

    log.Clear();
    std::unique_ptr<OrbHal> port = OpenHal(0, 2);
    ASSERT_NE(nullptr, port);
    reads = PropertyReads(log);
    for (const char* name : {"REGISTERS_TX", "REGISTERS_RX", "REGISTERS_DMA", "REGISTERS_SPI", "REGISTERS_MOD",
                             "REGISTERS_RF", "REGISTERS_ADC", "REGISTERS_IQD", "REGISTERS_SRC", "REGISTERS_RPM",
                             "REGISTERS_RXLED", "DMA_MEM_ALIGNMENT", "CAP_IFADC", "CAP_MATRIX", "CAP_DVBRAW10B",
                             "CAP_TIMESTAMP64", "CAP_SDITIME", "CAP_TXONTIME", "HARDWARE_SUPPORTS_TXNULL"})
        EXPECT_TRUE(Contains(reads, name, 2)) << name;
    // This flag is read with port -1 although only a layer opened on a port asks for it; the first
    // half of the test checks that the device-level layer does not.
    EXPECT_TRUE(Contains(reads, "DMA_READ_UP_TO_LAST_BYTE", -1));
    EXPECT_EQ(4, port->DmaAlignment()) << "32 bits";
    EXPECT_EQ(2144, port->TypeNumber());
    EXPECT_EQ(0, port->SubDvcIndex());
    EXPECT_EQ(6, port->FirmwareVersion());
    EXPECT_EQ(0, port->FirmwareVariant());
}

TEST_F(OrbHalTest, ThePortFlagsAndThePortCountEndTheInitialisationWhenTheyFail)
{
    // A failure ends Open for the port flags and the port count and is tolerated for the other
    // properties. CAP_MATRIX appears twice because its role differs: for a layer with a port it is
    // one of that port's flags and ends Open, while without a port it serves the count alone and
    // its failure is ignored.
    const struct
    {
        const char* m_Name;
        int m_Port;
        bool m_Ends;
    } cases[] = {
        {"DMA_READ_UP_TO_LAST_BYTE", 0, true},
        {"CAP_IFADC", 0, true},
        {"CAP_MATRIX", 0, true},
        {"PORT_COUNT", -1, true},
        {"REGISTERS_TX", 0, false},
        {"DMA_MEM_ALIGNMENT", 0, false},
        {"FAN_COUNT", -1, false},
        {"TEMP_SENS_TYPE", -1, false},
        {"CAP_MATRIX", -1, false},     // the matrix-port count only counts
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        OrbRequestLog log;
        log.SetAnswer(FailProperty(c.m_Name, 65549));
        // Open is called directly because the test needs its result code, which OpenHal does not
        // return.
        OrbHal hal;
        const NURVO_RESULT result = hal.Open(0, c.m_Port, false);
        EXPECT_EQ(c.m_Ends ? NURVO_E_DEV_DRIVER : NURVO_OK, result);
    }
}

TEST_F(OrbHalTest, MatrixPortsAreCountedOverTheWholeDevice)
{
    // Ports 2 and 4 have the capability, so the count is 2 whichever port the layer is opened on.
    // The alignment property is in bits: 256 / 8 gives 32 bytes.
    WriteCards(Card("property = DMA_MEM_ALIGNMENT 256",
                    AsiPort(1) + "[port 2]\ncaps = MATRIX SDI\n" + AsiPort(3) + "[port 4]\ncaps = MATRIX\n"));
    for (int port = -1; port < 4; ++port)
    {
        std::unique_ptr<OrbHal> hal = OpenHal(0, port);
        ASSERT_NE(nullptr, hal);
        EXPECT_EQ(2, hal->NumMatrixPorts()) << port;
        if (port >= 0)
        {
            EXPECT_EQ(32, hal->DmaAlignment()) << "256 bits";
        }
    }

    // Without the property the alignment is 4 bytes.
    TearDown();
    SetUp();
    WriteCards(Card("", AsiPort(1)));
    std::unique_ptr<OrbHal> hal = OpenHal(0, 0);
    ASSERT_NE(nullptr, hal);
    EXPECT_EQ(4, hal->DmaAlignment());
    EXPECT_EQ(0, hal->NumMatrixPorts());
}

TEST_F(OrbHalTest, TheGpsModelFindsItsRegisterBlockOnPortOne)
{
    // Both cards differ in their type number alone and both have the GPS register property on port
    // 2. The refusal for 2100 shows that the model decides whether the block is used, not the
    // presence of the property.
    for (int type : {OrbHal::m_GpsModel, 2100})
    {
        SCOPED_TRACE(type);
        TearDown();
        SetUp();
        WriteCards("[card]\nname = gps\nfamily = orb\ntype-number = " + std::to_string(type) +
                   "\nserial = 5\nproperty = DMA_READ_UP_TO_LAST_BYTE 1\n" + AsiPort(1) + AsiPort(2, "property = REGISTERS_GPS 0x2000\n"));
        std::unique_ptr<OrbHal> hal = OpenHal(0, 0);
        ASSERT_NE(nullptr, hal);
        // The block starts at 0x2000, so this sets the register at offset 4 that the status is
        // then read from. The layer is open on port index 0 while the property belongs to index 1,
        // so the block is found across ports.
        ASSERT_EQ(NURVO_OK, hal->RegWrite(0x2000 + 0x04, 0x1));
        int status = -1;
        if (type == OrbHal::m_GpsModel)
        {
            EXPECT_EQ(NURVO_OK, hal->Gps1ppsStatusGet(status));
            EXPECT_EQ(1, status);
        }
        else
            EXPECT_EQ(NURVO_E_NOT_SUPPORTED, hal->Gps1ppsStatusGet(status));
    }
}

// The GPS time register holds the nanosecond within the second of the
// GPS-locked clock (the host's UTC clock on the emulated card), its guard
// word the second: a read with the guard lies between the host's times
// before and after it.
TEST_F(OrbHalTest, GpsTimeIsTheNanosecondWithinTheHostsSecond)
{
    WriteCards("[card]\nname = gps\nfamily = orb\ntype-number = " + std::to_string(OrbHal::m_GpsModel) +
               "\nserial = 5\nproperty = DMA_READ_UP_TO_LAST_BYTE 1\n" + AsiPort(1) + AsiPort(2, "property = REGISTERS_GPS 0x2000\n"));
    std::unique_ptr<OrbHal> hal = OpenHal(0, 0);
    ASSERT_NE(nullptr, hal);
    for (int i = 0; i < 20; ++i)
    {
        // The host clock is read directly before and after the register, so the comparison needs
        // no tolerance. Repeating the read gives the loop a chance to meet a change of second,
        // where a nanosecond paired with the wrong second would fall outside the two times.
        const long long before = HostUtcNanoseconds();
        int ns = -1, guard = -1;
        ASSERT_EQ(NURVO_OK, hal->GpsTimeGet(ns, guard));
        const long long after = HostUtcNanoseconds();
        // The guard is a 32-bit second held in an int. Going through uint32_t keeps values above
        // 0x7FFFFFFF positive, and widening before the multiplication avoids overflow: guard 5
        // with ns 7 gives 5000000007.
        const long long read = static_cast<long long>(static_cast<uint32_t>(guard)) * 1000000000 + ns;
        ASSERT_GE(ns, 0);
        ASSERT_LT(ns, 1000000000);
        EXPECT_LE(before, read);
        EXPECT_LE(read, after);
        int plain = -1;
        ASSERT_EQ(NURVO_OK, hal->GpsTimeGet(plain));
        EXPECT_GE(plain, 0);
        EXPECT_LT(plain, 1000000000);
    }
}

TEST_F(OrbHalTest, ACloneSharesTheFileAndOutlivesItsOrigin)
{
    std::unique_ptr<OrbHal> hal = OpenHal(0, -1);
    ASSERT_NE(nullptr, hal);
    IKyHal* made = nullptr;
    ASSERT_EQ(NURVO_OK, hal->Clone(made, 3, false));
    // Clone hands over a raw pointer that the caller must delete, so it is put under a unique_ptr
    // at once, before any check can leave the test. The clone is destroyed independently of its
    // origin.
    std::unique_ptr<IKyHal> clone(made);
    OrbHal& port = static_cast<OrbHal&>(*clone);
    EXPECT_EQ(3, port.PortIndex());
    std::vector<std::string> paths;
    EXPECT_EQ(NURVO_OK, port.GetDevicePath(paths));
    EXPECT_EQ(std::vector<std::string>{"/dev/Orb0"}, paths);

    // The port's receive block (0x1C00 on this card) is reached through the
    // clone's own window, which stays mapped after the origin closed.
    ASSERT_EQ(NURVO_OK, port.RxRegWrite(0x10, 0x5A5A));
    // The origin is closed between the write and the reads. The value is then read by its full
    // address, 0x1C00 + 0x10, and by its offset in the receive block, and both must reach the same
    // register.
    EXPECT_EQ(NURVO_OK, hal->Close());
    uint32_t value = 0;
    EXPECT_EQ(NURVO_OK, port.RegRead(0x1C10, value));
    EXPECT_EQ(0x5A5Au, value);
    EXPECT_EQ(NURVO_OK, port.RxRegRead(0x10, value));
    EXPECT_EQ(0x5A5Au, value);
}

//-----------------------------------------------------------------------------
// Property store

TEST_F(OrbHalTest, APropertyRequestCarriesTheScopeTheNameAndTheLibraryVersion)
{
    std::unique_ptr<OrbHal> hal = OpenHal(0);
    ASSERT_NE(nullptr, hal);
    // The log starts after the layer is open, so the requests of the initialisation are not
    // counted.
    OrbRequestLog log;
    uint64_t value = 0;
    ASSERT_EQ(NURVO_OK, hal->PropertyGet("PORT_COUNT", KyPropScope(2), PROPERTY_VALUE_TYPE_INT, value));
    EXPECT_EQ(4u, value);
    std::vector<OrbLoggedRequest> requests = log.Of(ORB_IOCTL_GET_PROPERTY);
    ASSERT_EQ(1u, requests.size());
    const OrbLoggedRequest& request = requests[0];
    ASSERT_EQ(88u, request.m_In.size());
    // These are the six words in front of the name: the type number first, the sub-device second
    // and the port last. A scope that gives a port alone leaves the type at -1 and the sub-device
    // at 0. The name field at 24 is 50 bytes long, and the three version words follow at 76.
    const int32_t words[6] = {-1, 0, 0, 0, -1, 2};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(words[i], request.Word<int32_t>(4 * static_cast<size_t>(i))) << "word " << i;
    EXPECT_EQ("PORT_COUNT", request.Text(24, 50));
    EXPECT_EQ(5, request.Word<int32_t>(76));
    EXPECT_EQ(51, request.Word<int32_t>(80));
    EXPECT_EQ(0, request.Word<int32_t>(84));

    // A property the driver does not have leaves the value alone.
    value = 77;
    EXPECT_EQ(NURVO_E_NOT_FOUND, hal->PropertyGet("NO_SUCH", KyPropScope(), PROPERTY_VALUE_TYPE_INT, value));
    EXPECT_EQ(77u, value);
}

TEST_F(OrbHalTest, TheSubDeviceWordComesFromTheScopeOrThePortMap)
{
    // On the second instance of the two-instance card.
    std::unique_ptr<OrbHal> hal = OpenHal(2);
    ASSERT_NE(nullptr, hal);
    // Without a type number the word is 0, even though the first scope gives sub-device 1. With
    // one, a given sub-device is used as it is, and -1 has it looked up in the port map: port
    // index 3 belongs to sub-device 1. A port of -1 or one beyond the map falls back to 0.
    const struct
    {
        KyPropScope m_Scope;
        int m_SubDvc;
    } cases[] = {
        {KyPropScope(1, -1, 1), 0},           // the device itself: 0
        {KyPropScope(1, 2178, 1), 1},         // given
        {KyPropScope(3, 2178, -1), 1},        // public port 4 lives on sub-device 1
        {KyPropScope(0, 2178, -1), 0},
        {KyPropScope(-1, 2178, -1), 0},
        {KyPropScope(9, 2178, -1), 0},        // beyond the map
    };
    for (const auto& c : cases)
    {
        OrbRequestLog log;
        uint64_t value = 0;
        // The result is ignored on purpose, since some of these scopes name no existing port. The
        // check is about the sub-device word that was sent, whatever the answer.
        hal->PropertyGet("CAP_MATRIX", c.m_Scope, PROPERTY_VALUE_TYPE_BOOL, value);
        std::vector<OrbLoggedRequest> requests = log.Of(ORB_IOCTL_GET_PROPERTY);
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(c.m_SubDvc, requests.back().Word<int32_t>(4)) << "port " << c.m_Scope.m_Port << " type "
                                                                << c.m_Scope.m_TypeNumber;
    }
}

TEST_F(OrbHalTest, NamesLongerThanTheFieldAreRefusedBeforeTheDriver)
{
    std::unique_ptr<OrbHal> hal = OpenHal(0);
    ASSERT_NE(nullptr, hal);
    // The name field is 50 bytes including the terminator, so 49 characters is the longest name
    // that fits and 50 the first that does not.
    const std::string fits(49, 'N');
    const std::string tooLong(50, 'N');
    OrbRequestLog log;
    uint64_t value = 0;
    EXPECT_EQ(NURVO_E_NOT_FOUND, hal->PropertyGet(fits.c_str(), KyPropScope(), PROPERTY_VALUE_TYPE_INT, value));
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, hal->PropertyGet(tooLong.c_str(), KyPropScope(), PROPERTY_VALUE_TYPE_INT, value));
    char text[8];
    int length = sizeof(text);
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, hal->PropertyGet(tooLong.c_str(), KyPropScope(), text, length));
    EXPECT_EQ(0, length);
    _KyTableEntry entries[2];
    uint32_t count = 5;
    EXPECT_EQ(NURVO_E_NOT_FOUND, hal->GetTable(KyPropScope(), fits.c_str(), 2, entries, count));
    // The two kinds of request refuse the same name with different codes: too long for a table,
    // buffer too small for a property. Both refusals clear their output, the count here and the
    // text length above.
    EXPECT_EQ(NURVO_E_TOO_LONG, hal->GetTable(KyPropScope(), tooLong.c_str(), 2, entries, count));
    EXPECT_EQ(0u, count);
    // Just the 49-character names were sent, once as a property and once as a table.
    EXPECT_EQ(1u, log.Of(ORB_IOCTL_GET_PROPERTY).size());
    EXPECT_EQ(1u, log.Of(ORB_IOCTL_GET_TABLE).size());
}

TEST_F(OrbHalTest, StringPropertiesFitTheBufferOrTellTheirLength)
{
    WriteCards(Card("property = TEXT_20 abcdefghijklmnopqrst", AsiPort(1)));
    std::unique_ptr<OrbHal> hal = OpenHal(0);
    ASSERT_NE(nullptr, hal);
    // The text has 20 characters and needs 21 bytes with its terminator, so a buffer of 20 is
    // refused although the characters alone would fit. The length comes back as 20 in either case,
    // so a caller has to add one when it sizes its buffer.
    const struct
    {
        int m_Size;
        NURVO_RESULT m_Result;
    } cases[] = {{10, NURVO_E_BUF_TOO_SMALL}, {20, NURVO_E_BUF_TOO_SMALL}, {21, NURVO_OK}, {99, NURVO_OK}};
    for (const auto& c : cases)
    {
        char buffer[100];
        std::memset(buffer, '#', sizeof(buffer));
        int length = c.m_Size;
        EXPECT_EQ(c.m_Result, hal->PropertyGet("TEXT_20", KyPropScope(), buffer, length)) << c.m_Size;
        EXPECT_EQ(20, length);
        if (c.m_Result == NURVO_OK)
            EXPECT_STREQ("abcdefghijklmnopqrst", buffer);
        else
            EXPECT_EQ('#', buffer[0]) << "nothing copied";
    }

    // A reply without its terminator ends at the end of the reply.
    OrbRequestLog log;
    log.SetAnswer([](const OrbLoggedRequest& request, void* argument, int& result) {
        if (request.m_Code != ORB_IOCTL_GET_STR_PROPERTY)
            return false;
        std::memset(argument, 'x', ORB_STR_PROPERTY_OUTPUT_SIZE);
        result = 0;
        return true;
    });
    char buffer[200];
    int length = sizeof(buffer);
    ASSERT_EQ(NURVO_OK, hal->PropertyGet("TEXT_20", KyPropScope(), buffer, length));
    // The whole reply is filled with x, so nothing but its size can stop the copy. The layer has
    // to add the terminator itself, which the comparison below relies on.
    EXPECT_EQ(96, length);
    EXPECT_EQ(std::string(96, 'x'), std::string(buffer));
}

TEST_F(OrbHalTest, TablesDeliverTheirEntriesOrTheirFullCount)
{
    WriteCards(Card("table = LIST 1:10 2:20 3:30", AsiPort(1)));
    std::unique_ptr<OrbHal> hal = OpenHal(0);
    ASSERT_NE(nullptr, hal);
    OrbRequestLog log;
    _KyTableEntry entries[16] = {};
    uint32_t count = 0;
    ASSERT_EQ(NURVO_OK, hal->GetTable(KyPropScope(), "LIST", 16, entries, count));
    ASSERT_EQ(3u, count);
    EXPECT_EQ(2, entries[1].m_Key);
    EXPECT_EQ(30, entries[2].m_Value);
    std::vector<OrbLoggedRequest> requests = log.Of(ORB_IOCTL_GET_TABLE);
    ASSERT_EQ(1u, requests.size());
    // The reply is an 8-byte header followed by 16 bytes for each entry the caller has room for.
    EXPECT_EQ(264u, requests[0].m_OutSize) << "8 + 16 x 16";
    EXPECT_EQ(92u, requests[0].m_In.size());
    EXPECT_EQ(16u, requests[0].Word<uint32_t>(76));

    // The entry is marked to show that a table of 3 is not partly copied into room for 2. The
    // count still reports 3, which tells the caller how many entries to provide.
    entries[0] = {-5, -5};
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, hal->GetTable(KyPropScope(), "LIST", 2, entries, count));
    EXPECT_EQ(3u, count);
    EXPECT_EQ(-5, entries[0].m_Key) << "nothing copied";
}

//-----------------------------------------------------------------------------
// Port maps

TEST_F(OrbHalTest, ThePortMapOfACardOfTwoInstances)
{
    std::unique_ptr<OrbHal> hal = OpenHal(1);
    ASSERT_NE(nullptr, hal);
    std::vector<KyPortMap> map;
    ASSERT_EQ(NURVO_OK, hal->PortMapGet(map));
    ASSERT_EQ(4u, map.size());
    // Each row gives the public port, the port on its sub-device and the sub-device. Ports 0 and 1
    // are on the first instance; ports 2 and 3 start again from 0 on the second.
    const int expected[4][3] = {{0, 0, 0}, {1, 1, 0}, {2, 0, 1}, {3, 1, 1}};
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(expected[i][0], map[i].m_Port);
        EXPECT_EQ(expected[i][1], map[i].m_DvcPort);
        EXPECT_EQ(expected[i][2], map[i].m_SubDvc);
    }
    // One sub-device's part.
    map.clear();
    // Asking for one sub-device keeps the public port as the index, so the places of ports on the
    // other sub-device are filled with -1 and the size is still 4.
    ASSERT_EQ(NURVO_OK, hal->PortMapGet(2178, 1, map));
    ASSERT_EQ(4u, map.size());
    EXPECT_EQ(-1, map[0].m_Port);
    EXPECT_EQ(3, map[3].m_Port);
    EXPECT_EQ(1, hal->ToSubDvc(2178, 2));
    EXPECT_EQ(0, hal->ToSubDvc(2178, -1));

    // A card of one instance has no map.
    std::unique_ptr<OrbHal> single = OpenHal(0);
    ASSERT_NE(nullptr, single);
    // The map still holds the four entries from above, so finding it empty shows that the call
    // clears it even when there is nothing to report.
    EXPECT_EQ(NURVO_OK, single->PortMapGet(map));
    EXPECT_TRUE(map.empty());
}

TEST_F(OrbHalTest, PortMapEntriesFillTheirPlaces)
{
    std::unique_ptr<OrbHal> hal = OpenHal(0);
    ASSERT_NE(nullptr, hal);
    OrbRequestLog log;
    std::vector<std::pair<uint64_t, uint64_t>> table;
    // The table is captured by reference, so the cases below change the driver's answer by
    // assigning to it. It must be declared before use and stay alive as long as the log answers
    // requests.
    log.SetAnswer([&table](const OrbLoggedRequest& request, void* argument, int& result) {
        if (request.m_Code != ORB_IOCTL_GET_TABLE)
            return false;
        uint8_t* reply = static_cast<uint8_t*>(argument);
        const uint32_t count = static_cast<uint32_t>(table.size());
        std::memcpy(reply, &count, 4);
        for (size_t i = 0; i < table.size(); ++i)
        {
            std::memcpy(reply + 8 + 16 * i, &table[i].first, 8);
            std::memcpy(reply + 16 + 16 * i, &table[i].second, 8);
        }
        result = 0;
        return true;
    });

    // Keys are public ports and values device ports, both counted from 1. {3, 1} fills index 2
    // with device port 0 and {1, 2} fills index 0 with device port 1. No entry names port 2, so
    // index 1 stays at -1. The order of the entries in the table does not matter.
    table = {{3, 1}, {1, 2}};
    std::vector<KyPortMap> map;
    ASSERT_EQ(NURVO_OK, hal->PortMapGet(2144, 1, map));
    ASSERT_EQ(3u, map.size());
    EXPECT_EQ(0, map[0].m_Port);
    EXPECT_EQ(1, map[0].m_DvcPort);
    EXPECT_EQ(1, map[0].m_SubDvc);
    EXPECT_EQ(-1, map[1].m_Port);
    EXPECT_EQ(-1, map[1].m_DvcPort);
    EXPECT_EQ(-1, map[1].m_SubDvc);
    EXPECT_EQ(2, map[2].m_Port);
    EXPECT_EQ(0, map[2].m_DvcPort);
    EXPECT_EQ(1, map[2].m_SubDvc);
    std::vector<OrbLoggedRequest> requests = log.Of(ORB_IOCTL_GET_TABLE);
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("SUBDVC_PORT_MAP", requests[0].Text(24, 50));
    EXPECT_EQ(2144, requests[0].Word<int32_t>(0));
    EXPECT_EQ(1, requests[0].Word<int32_t>(4));
    EXPECT_EQ(-1, requests[0].Word<int32_t>(20));
    EXPECT_EQ(16u, requests[0].Word<uint32_t>(76));

    // Entries that name no port of a card are the driver's fault.
    for (const auto& bad : std::vector<std::pair<uint64_t, uint64_t>>{{0, 1}, {1, 0}, {100000, 1}, {~0ull, 1}})
    {
        table = {bad};
        map.clear();
        EXPECT_EQ(NURVO_E_DEV_DRIVER, hal->PortMapGet(2144, 0, map)) << bad.first << ":" << bad.second;
        EXPECT_TRUE(map.empty());
    }

    // A driver that knows every sub-device number: the search ends with the
    // last driver instance there can be.
    table.clear();
    log.Clear();
    EXPECT_EQ(NURVO_OK, hal->PortMapGet(2144, map));
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(50u, log.Of(ORB_IOCTL_GET_TABLE).size());
}

//-----------------------------------------------------------------------------
// Device information, sub-type, versions

TEST_F(OrbHalTest, DeviceInformationFallsBackToTheOlderForms)
{
    // Form 4 delivers everything. Form 3 has no word 36, which becomes -1, and the third of the
    // four words repeats the first, 11 instead of 13. Form 2 leaves all four words at 0. Form 1
    // has no sub-device index either, so even the second instance reports 0.
    const struct
    {
        int m_Form;
        uint32_t m_SubDvc;
        int32_t m_Word36;
        uint32_t m_Words48[4];
    } cases[] = {
        {4, 1, 7, {11, 12, 13, 14}},
        {3, 1, -1, {11, 12, 11, 14}},
        {2, 1, -1, {0, 0, 0, 0}},
        {1, 0, -1, {0, 0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Form);
        TearDown();
        SetUp();
        WriteCards("[card]\nname = old\nfamily = orb\ntype-number = 2111\nserial = 77\nfirmware-version = 5\n"
                   "firmware-variant = 2\ninstances = 2\nidentity-word = 0x4242\ninfo-word-36 = 7\n"
                   "info-words = 11 12 13 14\nproperty = DMA_READ_UP_TO_LAST_BYTE 1\npci-ids = 0xD1 0x1A0E 0x1A0F 0x99\npci-location = 6 9\n"
                   "dev-info-form = " +
                   std::to_string(c.m_Form) + "\n" + AsiPort(1) + "[port 2]\nsub-device = 1\ncaps = ASI\n");
        // The second instance is opened because its sub-device index is 1. On the first instance
        // the index would be 0 for each form and the difference in form 1 could not be seen.
        std::unique_ptr<OrbHal> hal = OpenHal(1);
        ASSERT_NE(nullptr, hal);
        _OrbIoctlGetDevInfoOutput4 info;
        // The record is filled with 0x55 so that a field the layer forgets to set for an older
        // form shows up as a wrong value instead of a lucky 0.
        std::memset(&info, 0x55, sizeof(info));
        ASSERT_EQ(NURVO_OK, hal->GetDeviceInfo(info));
        EXPECT_EQ(0xD1, info.m_DeviceId);
        EXPECT_EQ(0x1A0E, info.m_VendorId);
        EXPECT_EQ(0x1A0F, info.m_SubVendorId);
        EXPECT_EQ(0x99, info.m_SubSystemId);
        EXPECT_EQ(6u, info.m_PciBusNumber);
        EXPECT_EQ(9u, info.m_SlotNumber);
        EXPECT_EQ(2111u, info.m_TypeNumber);
        EXPECT_EQ(c.m_SubDvc, info.m_SubDvcIndex);
        EXPECT_EQ(0x4242u, info.m_IdentityWord);
        EXPECT_EQ(5u, info.m_FirmwareVersion);
        EXPECT_EQ(2u, info.m_FirmwareVariant);
        EXPECT_EQ(c.m_Word36, info.m_Word36);
        EXPECT_EQ(77u, info.m_Serial);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(c.m_Words48[i], info.m_Words48[i]) << i;
        EXPECT_EQ(static_cast<int>(c.m_SubDvc), hal->SubDvcIndex());
    }
}

TEST_F(OrbHalTest, AFailedDeviceInformationClearsTheRecord)
{
    std::unique_ptr<OrbHal> hal = OpenHal(0);
    ASSERT_NE(nullptr, hal);
    OrbRequestLog log;
    log.SetAnswer([](const OrbLoggedRequest& request, void*, int& result) {
        if (request.m_Code != ORB_IOCTL_GET_DEV_INFO4 && request.m_Code != ORB_IOCTL_GET_DEV_SUBTYPE)
            return false;
        // This status is a driver error and not the not-supported answer, so the layer has to stop
        // after the first request. The same handler also refuses the sub-type request further
        // down.
        result = -65549;
        return true;
    });
    _OrbIoctlGetDevInfoOutput4 info;
    std::memset(&info, 0x55, sizeof(info));
    EXPECT_EQ(NURVO_E_DEV_DRIVER, hal->GetDeviceInfo(info));
    const _OrbIoctlGetDevInfoOutput4 zero = {};
    // The comparison covers every byte of the record, so a partly cleared one would still show its
    // 0x55.
    EXPECT_EQ(0, std::memcmp(&zero, &info, sizeof(info)));
    EXPECT_EQ(1u, log.All().size()) << "only the not-supported answer tries the older forms";

    _OrbIoctlGetDevSubTypeOutput subType = {9};
    EXPECT_EQ(NURVO_E_DEV_DRIVER, hal->GetDeviceSubType(subType));
    EXPECT_EQ(0, subType.m_SubType);
}

TEST_F(OrbHalTest, DriverVersionsAndSubType)
{
    // Two cards are written: device 0 has a network driver version and device 1 has none.
    WriteCards(Card("sub-type = 3\ndriver-version = 4.20.1\nnw-driver-version = 1.2.3.4", AsiPort(1)) +
               "[card]\nname = plain\nfamily = orb\ntype-number = 2100\nserial = 9\n"
               "property = DMA_READ_UP_TO_LAST_BYTE 1\n" + AsiPort(1));
    std::unique_ptr<OrbHal> hal = OpenHal(0);
    ASSERT_NE(nullptr, hal);
    int v[4] = {};
    ASSERT_EQ(NURVO_OK, hal->GetDeviceDriverVersion(v[0], v[1], v[2], v[3]));
    EXPECT_EQ(4, v[0]);
    EXPECT_EQ(20, v[1]);
    EXPECT_EQ(1, v[2]);
    ASSERT_EQ(NURVO_OK, hal->GetNwDeviceDriverVersion(v[0], v[1], v[2], v[3]));
    EXPECT_EQ(1, v[0]);
    EXPECT_EQ(4, v[3]);
    _OrbIoctlGetDevSubTypeOutput subType = {};
    ASSERT_EQ(NURVO_OK, hal->GetDeviceSubType(subType));
    EXPECT_EQ(3, subType.m_SubType);

    // Without the network part every version word is -1.
    std::unique_ptr<OrbHal> plain = OpenHal(1);
    ASSERT_NE(nullptr, plain);
    // The array still holds the version of the first card, so the -1 values can only have been
    // written by this failing call.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, plain->GetNwDeviceDriverVersion(v[0], v[1], v[2], v[3]));
    for (int word : v)
        EXPECT_EQ(-1, word);
}

TEST_F(OrbHalTest, OperationsTheCardLayerDoesNotOffer)
{
    std::unique_ptr<OrbHal> hal = OpenHal(0, 0);
    ASSERT_NE(nullptr, hal);
    // The pair and its count of 1 are ordinary arguments and the layer is open on a port, so the
    // refusals concern the operations themselves and not how they are called.
    KyAddrDataPair pair = {0x10, 1};
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, hal->LoadPldFirmwareVariant(1));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, hal->PowerCtrl(true, 0));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, hal->RegBulkWrite(&pair, 1));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, hal->EepromProtect());
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, hal->EepromProtectClear());
}

} // namespace
