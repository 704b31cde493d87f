/*
 * Runs ScanDriver::Run and SortBySerial against four fake families instead of real devices. Each
 * fake scan function works from its own record in g_Fakes, which a test fills with serial numbers
 * or a failure and reads afterwards for the calls, room and index that Run passed on. List wraps a
 * listing and Find a targeted scan, both over the same family table. The records are global, so
 * the fixture resets them before each test, and tests that loop over cases clear the call counts
 * themselves.
 */
#include "Api/ScanDriver.h"

#include "Nurvo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using ScanDriver::Family;
using ScanDriver::Filter;
using ScanDriver::ScanBit;

namespace {

// Families made of serial numbers. A family answers as a real one does: a
// listing copies what fits and counts everything; a targeted scan by serial
// finds its device, a scan by type and index (the type is the serial's
// thousands) counts the devices of the type it passes over. A family can be
// told to fail instead, and records what it was asked.
struct FakeFamily
{
    std::vector<long long> m_Serials;
    NURVO_RESULT m_Failure = NURVO_OK;
    int m_Calls = 0;
    int m_RoomSeen = -1;
    bool m_DescsSeen = false;
    int m_IndexSeen = -1;
};

// A FamilyScanFn carries no context pointer, so the records are global and each FakeScan instance
// finds its own through the template argument.
FakeFamily g_Fakes[4];

// A device handed out by a targeted scan: the address of its family's
// record stands in for the device object.
IDevice* DeviceOf(int family)
{
    // The pointer may only be compared, never dereferenced, because no IDevice lives there.
    return reinterpret_cast<IDevice*>(&g_Fakes[family]);
}

template <int N>
NURVO_RESULT FakeScan(const Filter& filter, int index, int room, int& found, KyDeviceDesc* descs,
                      IDevice** device, int& passed)
{
    FakeFamily& fake = g_Fakes[N];
    // The arguments are recorded before a failure can return, so a failing family's call counts
    // too.
    fake.m_Calls++;
    fake.m_RoomSeen = room;
    fake.m_DescsSeen = descs != nullptr;
    fake.m_IndexSeen = index;
    // Both counts are cleared first, so a failing family adds nothing to the listing.
    found = 0;
    passed = 0;
    if (fake.m_Failure != NURVO_OK)
        return fake.m_Failure;
    if (filter.m_Type == Utility::SCAN_ALL)
    {
        for (long long serial : fake.m_Serials)
        {
            // Entries beyond the room are counted but not copied; with room 0 the null array is
            // never touched.
            if (found < room)
                descs[found].m_Serial = serial;
            found++;
        }
        // An empty family answers NURVO_E_NO_DEVICE, which Run must not take for a failure of the
        // listing.
        return found == 0 ? NURVO_E_NO_DEVICE : found > room ? NURVO_E_BUF_TOO_SMALL : NURVO_OK;
    }
    for (long long serial : fake.m_Serials)
    {
        // The count goes up only for devices of the wanted type, because && skips the increment
        // for the others. With serials 2000, 1000, 2001, type 2 and index 1, 2000 raises it to 1,
        // 1000 is skipped and 2001 matches. With index 2 nothing matches and the family reports 2
        // devices passed over.
        const bool match =
            filter.m_Type == Utility::SCAN_SERIAL
                ? serial == filter.m_Serial
                : serial / 1000 == filter.m_TypeNumber && passed++ == index;
        if (match)
        {
            found = 1;
            if (device != nullptr)
                *device = DeviceOf(N);
            return NURVO_OK;
        }
    }
    return NURVO_E_NO_SUCH_DEVICE;
}

// The six lowest bits, thus the scan types with values 0 to 5.
constexpr unsigned AllScans = 0x3F;

// The order matters: listings are merged in it and searches follow it. Family 1 leaves out the
// scan by type and index, and families 2 and 3 each depend on one of the two switches of Run.
const Family Families[] = {
    {&FakeScan<0>, AllScans, Family::ALWAYS},
    {&FakeScan<1>, ScanBit(Utility::SCAN_ALL) | ScanBit(Utility::SCAN_SERIAL), Family::ALWAYS},
    {&FakeScan<2>, AllScans, Family::HOST_NICS},
    {&FakeScan<3>, AllScans, Family::NETWORK_DEVICES},
};

class ScanDriverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (FakeFamily& fake : g_Fakes)
            fake = FakeFamily();
    }

    // Lists into an array of exactly the given room. Entries that no family fills keep the default
    // serial number, which the expected lists show as -1.
    NURVO_RESULT List(int room, std::vector<KyDeviceDesc>& descs, int& found,
                      bool withNetwork = true, bool withNics = true)
    {
        descs.assign(static_cast<size_t>(room), KyDeviceDesc());
        Filter filter;
        // Room 0 goes with a null array, as a caller does who only wants the count.
        return ScanDriver::Run(Families, 4, filter, room, found,
                               room > 0 ? descs.data() : nullptr, nullptr, -1, withNetwork,
                               withNics);
    }

    // Searches with both switches on and no room for descriptors, so that only a family's scan
    // types can keep it from being asked.
    NURVO_RESULT Find(Filter filter, int index, IDevice*& device, int& found)
    {
        return ScanDriver::Run(Families, 4, filter, 0, found, nullptr, &device, index, true,
                               true);
    }

    static std::vector<long long> Serials(const std::vector<KyDeviceDesc>& descs)
    {
        std::vector<long long> serials;
        for (const KyDeviceDesc& desc : descs)
            serials.push_back(desc.m_Serial);
        return serials;
    }
};

TEST_F(ScanDriverTest, ListingMergesTheFamiliesInOrderAndCountsWhatDidNotFit)
{
    g_Fakes[0].m_Serials = {30, 10};
    g_Fakes[1].m_Serials = {20};
    g_Fakes[3].m_Serials = {5, 6};
    struct Case
    {
        int m_Room;
        NURVO_RESULT m_Result;
        std::vector<long long> m_Listed;
    };
    // The number found is 5 in each case, whatever the room. With room 4, three entries come from
    // families 0 and 1, so family 3 has room for 5 and merely counts 6.
    const Case cases[] = {
        {0, NURVO_E_BUF_TOO_SMALL, {}},
        {2, NURVO_E_BUF_TOO_SMALL, {30, 10}},   // the first family fills it exactly
        {4, NURVO_E_BUF_TOO_SMALL, {30, 10, 20, 5}},
        {5, NURVO_OK, {30, 10, 20, 5, 6}},
        {7, NURVO_OK, {30, 10, 20, 5, 6, -1, -1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Room);
        for (FakeFamily& fake : g_Fakes)
            fake.m_Calls = 0;
        std::vector<KyDeviceDesc> descs;
        int found = -1;
        EXPECT_EQ(c.m_Result, List(c.m_Room, descs, found));
        EXPECT_EQ(5, found);
        EXPECT_EQ(c.m_Listed, Serials(descs));
        // Every family was asked, also after the room was used up.
        for (const FakeFamily& fake : g_Fakes)
            EXPECT_EQ(1, fake.m_Calls);
    }
}

TEST_F(ScanDriverTest, FamiliesAfterAFullArrayOnlyCountWithoutAnArray)
{
    g_Fakes[0].m_Serials = {1, 2};
    g_Fakes[1].m_Serials = {3};
    std::vector<KyDeviceDesc> descs;
    int found = 0;
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, List(2, descs, found));
    // Family 0 uses up both places, so family 1 is asked with room 0 and a null array instead of a
    // pointer past the end.
    EXPECT_EQ(2, g_Fakes[0].m_RoomSeen);
    EXPECT_EQ(0, g_Fakes[1].m_RoomSeen);
    EXPECT_FALSE(g_Fakes[1].m_DescsSeen);
}

// Each family answers NURVO_E_NO_DEVICE here, yet the whole listing succeeds with a count of 0.
TEST_F(ScanDriverTest, ListingWithoutDevicesIsEmptyAndSucceeds)
{
    std::vector<KyDeviceDesc> descs;
    int found = -1;
    EXPECT_EQ(NURVO_OK, List(0, descs, found));
    EXPECT_EQ(0, found);
}

TEST_F(ScanDriverTest, HostNicsAndNetworkDevicesAreAskedOnlyWhenWanted)
{
    g_Fakes[2].m_Serials = {7};
    g_Fakes[3].m_Serials = {8};
    struct Case
    {
        bool m_Network;
        bool m_Nics;
        std::vector<long long> m_Listed;
    };
    const Case cases[] = {
        {false, false, {-1, -1}},
        {false, true, {7, -1}},
        {true, false, {8, -1}},
        {true, true, {7, 8}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.m_Network) + std::to_string(c.m_Nics));
        // The reset clears the call counts of the previous case but also the serial numbers, which
        // must therefore be set again.
        SetUp();
        g_Fakes[2].m_Serials = {7};
        g_Fakes[3].m_Serials = {8};
        std::vector<KyDeviceDesc> descs;
        int found = 0;
        EXPECT_EQ(NURVO_OK, List(2, descs, found, c.m_Network, c.m_Nics));
        EXPECT_EQ(c.m_Listed, Serials(descs));
        // The call counts show that an unwanted family is not asked at all, rather than asked and
        // its devices dropped.
        EXPECT_EQ(c.m_Nics ? 1 : 0, g_Fakes[2].m_Calls);
        EXPECT_EQ(c.m_Network ? 1 : 0, g_Fakes[3].m_Calls);
    }
}

// A failure does not end a listing: family 2 is still listed after family 1 has failed, and the
// failure becomes the result only at the end.
TEST_F(ScanDriverTest, AFailingFamilyIsReportedAfterTheOthersAreListed)
{
    g_Fakes[0].m_Serials = {1};
    g_Fakes[1].m_Failure = NURVO_E_DRIVER_INCOMP;
    g_Fakes[2].m_Serials = {3};
    std::vector<KyDeviceDesc> descs;
    int found = 0;
    EXPECT_EQ(NURVO_E_DRIVER_INCOMP, List(2, descs, found));
    EXPECT_EQ(2, found);
    EXPECT_EQ((std::vector<long long>{1, 3}), Serials(descs));

    // An array that is too small is the first thing to report.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, List(1, descs, found));
    EXPECT_EQ(2, found);
}

TEST_F(ScanDriverTest, TargetedScanFindsTheFirstMatchAndStops)
{
    g_Fakes[0].m_Serials = {1000, 1001};
    g_Fakes[1].m_Serials = {2000};
    g_Fakes[2].m_Serials = {2001};
    g_Fakes[3].m_Serials = {2002};
    Filter filter;
    filter.m_Type = Utility::SCAN_SERIAL;
    filter.m_Serial = 2000;
    IDevice* device = nullptr;
    int found = 0;
    EXPECT_EQ(NURVO_OK, Find(filter, -1, device, found));
    EXPECT_EQ(1, found);
    EXPECT_EQ(DeviceOf(1), device);
    // The match in family 1 ends the search before family 2 is reached.
    EXPECT_EQ(0, g_Fakes[2].m_Calls);

    filter.m_Serial = 4242;
    // Starting from a non-null pointer shows that a search without a match sets the device to
    // null.
    device = DeviceOf(0);
    EXPECT_EQ(NURVO_E_NO_SUCH_DEVICE, Find(filter, -1, device, found));
    EXPECT_EQ(0, found);
    EXPECT_EQ(nullptr, device);
}

TEST_F(ScanDriverTest, TypeIndexCountsTheDevicesOfTheTypeAcrossFamilies)
{
    // Type 2: two devices in family 0, none in family 1 (which does not
    // serve the scan), one in family 2, two in family 3.
    g_Fakes[0].m_Serials = {2000, 1000, 2001};
    g_Fakes[1].m_Serials = {2005};
    g_Fakes[2].m_Serials = {2002};
    g_Fakes[3].m_Serials = {2003, 2004};
    struct Case
    {
        int m_Index;
        NURVO_RESULT m_Result;
        int m_Family;       // -1 none
        int m_IndexInFamily;
    };
    // Run lowers the index by the devices each family passed over. For index 4, family 0 passes
    // over two and family 2 one, which leaves index 1 for family 3 and so its second device. Index
    // 5 runs past the five devices that are counted.
    const Case cases[] = {
        {0, NURVO_OK, 0, 0},
        {1, NURVO_OK, 0, 1},
        {2, NURVO_OK, 2, 0},
        {4, NURVO_OK, 3, 1},
        {5, NURVO_E_NO_SUCH_DEVICE, -1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Index);
        for (FakeFamily& fake : g_Fakes)
            fake.m_Calls = 0;
        Filter filter;
        filter.m_Type = Utility::SCAN_TYPE_INDEX;
        filter.m_TypeNumber = 2;
        IDevice* device = nullptr;
        int found = 0;
        EXPECT_EQ(c.m_Result, Find(filter, c.m_Index, device, found));
        // Family 1 holds 2005, a serial of the wanted type, but its scan types exclude this scan,
        // so it must be neither asked nor counted.
        EXPECT_EQ(0, g_Fakes[1].m_Calls);
        if (c.m_Family < 0)
        {
            EXPECT_EQ(nullptr, device);
            continue;
        }
        EXPECT_EQ(DeviceOf(c.m_Family), device);
        EXPECT_EQ(c.m_IndexInFamily, g_Fakes[c.m_Family].m_IndexSeen);
    }
}

// Unlike a listing, a targeted scan stops at a failure, even though family 1 holds the wanted
// device. NURVO_E_NO_SUCH_DEVICE is no such failure; the search goes on after it.
TEST_F(ScanDriverTest, TheFirstRealFailureEndsATargetedScan)
{
    g_Fakes[0].m_Failure = NURVO_E_DRIVER_INCOMP;
    g_Fakes[1].m_Serials = {5};
    Filter filter;
    filter.m_Type = Utility::SCAN_SERIAL;
    filter.m_Serial = 5;
    IDevice* device = nullptr;
    int found = 0;
    EXPECT_EQ(NURVO_E_DRIVER_INCOMP, Find(filter, -1, device, found));
    EXPECT_EQ(nullptr, device);
    EXPECT_EQ(0, g_Fakes[1].m_Calls);
}

TEST_F(ScanDriverTest, SortBySerialIsAscending)
{
    std::vector<KyDeviceDesc> descs(4);
    // 3100000000 does not fit in 32 bits, so a comparison that narrowed the serial numbers would
    // misplace it.
    const long long serials[] = {42, -1, 3100000000LL, 7};
    for (size_t i = 0; i < descs.size(); i++)
        descs[i].m_Serial = serials[i];
    // With a count of 3 the 7 stays last, although a sort of all four would put it second.
    ScanDriver::SortBySerial(descs.data(), 3);   // the last one is not part of it
    EXPECT_EQ((std::vector<long long>{-1, 42, 3100000000LL, 7}), Serials(descs));
}

//-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// Public listings

TEST(NurvoDeviceScanTest, NullArrayWithRoomIsRefused)
{
    // A null array is accepted only together with room 0; here each call claims room for entries
    // it does not supply.
    int found = -1;
    EXPECT_EQ(NURVO_E_INVALID_BUF, NurvoDeviceScan(1, found, nullptr, false, 1));
    KyHwFuncDesc* funcs = nullptr;
    EXPECT_EQ(NURVO_E_INVALID_BUF, NurvoHwFuncScan(3, found, funcs, false, 1));
}

} // namespace
