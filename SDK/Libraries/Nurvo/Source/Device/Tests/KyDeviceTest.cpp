/*
 * Runs the public device class and the global scan functions against emulated cards. An unattached
 * KyDevice comes first and must refuse its operations. The tests after that describe one card of
 * each of three families as text, write the descriptions through the fixture, and only then scan
 * or attach, because the cards exist just as far as they have been written. They follow a device
 * from listing through attaching, port records, I/O configuration and event subscriptions to
 * detaching, and also cover drivers that are too old or absent. Expected values such as serials,
 * slots and versions come from those descriptions.
 */
#include "Ky/EmuKyPcieCard.h"
#include "EmulationFixture.h"

#include "Nurvo.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <string>
#include <vector>

namespace {

//-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// An unattached device

TEST(KyDeviceUnattachedTest, EveryOperationAsksForAnAttachedDevice)
{
    KyDevice device;
    EXPECT_FALSE(device.IsAttached());
    // These getters have no result code, so -1 is how they say that no device is attached.
    EXPECT_EQ(-1, device.Category());
    EXPECT_EQ(-1, device.FirmwareVersion());
    EXPECT_EQ(-1, device.FwPackageVersion());
    EXPECT_EQ(-1, device.FwPackageStatus());
    EXPECT_EQ(-1, device.TypeNumber());
    EXPECT_EQ(-1, device.ChanType(1));
    EXPECT_FALSE(device.HasCaps(1, KyCaps()));

    // Targets shared by the calls below. Only the result codes matter, so it does no harm that
    // several calls use the same variable.
    int value = 0;
    int value2 = 0;
    bool flag = false;
    bool flag2 = false;
    long long wide = 0;
    long long wide2 = 0;
    unsigned long long count = 0;
    double offset = 0;
    char text[32] = {};
    wchar_t wtext[32] = {};
    KyDeviceDesc desc;
    KyIoConfig config;
    KyFirmwarePackageDesc package;
    KyTimeOfDay time;
    KyHwFuncDesc funcs[2];
    void* handle = nullptr;
    // Each call is wrapped with a name, so the loop can run them alike and a failure tells which
    // one it was. Overloads have entries of their own, because each of them has to make the attach
    // check. The lambdas capture by reference and run while the locals still exist.
    const std::vector<std::pair<const char*, std::function<NURVO_RESULT()>>> calls = {
        {"Detach", [&] { return device.Detach(); }},
        {"ClearGpsErrors", [&] { return device.ClearGpsErrors(); }},
        {"DetectIoStd", [&] { return device.DetectIoStd(1, value, value2); }},
        {"FlashDisplay", [&] { return device.FlashDisplay(1, 2, 3); }},
        {"GetAttribute", [&] { return device.GetAttribute(1, value); }},
        {"GetAttribute port", [&] { return device.GetAttribute(1, 1, value); }},
        {"GetDescriptor", [&] { return device.GetDescriptor(desc); }},
        {"GetDeviceDriverVersion",
         [&] { return device.GetDeviceDriverVersion(value, value, value, value); }},
        {"GetDisplayName", [&] { return device.GetDisplayName(text); }},
        {"GetDisplayName wide", [&] { return device.GetDisplayName(wtext); }},
        {"GetFailsafeAlive", [&] { return device.GetFailsafeAlive(1, flag); }},
        {"GetFailsafeConfig", [&] { return device.GetFailsafeConfig(1, flag, value); }},
        {"GetFanSpeed", [&] { return device.GetFanSpeed(1, value); }},
        {"GetFirmwareVariant", [&] { return device.GetFirmwareVariant(value); }},
        {"GetFirmwarePackageDesc", [&] { return device.GetFirmwarePackageDesc(package); }},
        {"GetFirmwareVersion", [&] { return device.GetFirmwareVersion(value); }},
        {"GetFwPackageVersion", [&] { return device.GetFwPackageVersion(value); }},
        {"GetTemperature", [&] { return device.GetTemperature(1, value); }},
        {"GetGenlockState", [&] { return device.GetGenlockState(value); }},
        {"GetGpsStatus", [&] { return device.GetGpsStatus(value, value2); }},
        {"GetGpsTime", [&] { return device.GetGpsTime(value); }},
        {"GetIoConfig", [&] { return device.GetIoConfig(config); }},
        {"GetIoConfig 4", [&] { return device.GetIoConfig(1, 0, value, value2, wide, wide2); }},
        {"GetNwSpeed", [&] { return device.GetNwSpeed(1, flag, value); }},
        {"GetPowerStatus", [&] { return device.GetPowerStatus(value); }},
        {"GetRefClkCnt", [&] { return device.GetRefClkCnt(value); }},
        {"GetRefClkCnt 64", [&] { return device.GetRefClkCnt(count); }},
        {"GetRefClkCnt freq", [&] { return device.GetRefClkCnt(count, value); }},
        {"GetRefClkFreq", [&] { return device.GetRefClkFreq(value); }},
        {"GetStateFlags", [&] { return device.GetStateFlags(1, value); }},
        {"GetTimeOfDay", [&] { return device.GetTimeOfDay(time); }},
        {"GetTxClockOffset", [&] { return device.GetTxClockOffset(1, offset); }},
        {"GetUsbSpeed", [&] { return device.GetUsbSpeed(value); }},
        {"GetVcxoState", [&] { return device.GetVcxoState(flag, flag2, value); }},
        {"HwFuncScan", [&] { return device.HwFuncScan(2, value, funcs); }},
        {"LedControl", [&] { return device.LedControl(1); }},
        {"RegisterCallback", [&] { return device.RegisterCallback(nullptr, nullptr, -1, &handle); }},
        {"SetDisplayName", [&] { return device.SetDisplayName(text); }},
        {"SetFailsafeAlive", [&] { return device.SetFailsafeAlive(1); }},
        {"SetFailsafeConfig", [&] { return device.SetFailsafeConfig(1, true, 10); }},
        {"SetIoConfig", [&] { return device.SetIoConfig(1, 0, 21); }},
        {"SetNwSpeed", [&] { return device.SetNwSpeed(1, true, 1); }},
        {"SetTxClockOffset", [&] { return device.SetTxClockOffset(1, 0.5); }},
        {"SetVcxoState", [&] { return device.SetVcxoState(true, 1); }},
        {"UnregisterCallback", [&] { return device.UnregisterCallback(&value); }},
        {"VpdDelete", [&] { return device.VpdDelete("XY"); }},
        {"VpdDelete wide", [&] { return device.VpdDelete(L"XY"); }},
        {"VpdRead", [&] { return device.VpdRead("XY", text); }},
        {"VpdWrite", [&] { return device.VpdWrite("XY", text); }},
        {"LoadDeviceData", [&] { return device.LoadDeviceData(); }},
    };
    for (const auto& call : calls)
    {
        SCOPED_TRACE(call.first);
        EXPECT_EQ(NURVO_E_NOT_ATTACHED, call.second());
    }
    // A refused registration must not hand out a handle.
    EXPECT_EQ(nullptr, handle);
}

TEST(KyDeviceUnattachedTest, ArgumentChecksThatComeBeforeTheAttachCheck)
{
    KyDevice device;
    // A wide keyword longer than 15 characters.
    EXPECT_EQ(NURVO_E_KEYWORD, device.VpdDelete(L"ABCDEFGHIJKLMNOP"));
    // The typed pointer selects the wchar_t overload; a bare nullptr would fit the char version
    // just as well.
    wchar_t* none = nullptr;
    EXPECT_EQ(NURVO_E_INVALID_BUF, device.GetDisplayName(none));
    EXPECT_EQ(NURVO_E_INVALID_BUF, device.SetDisplayName(none));
}

//-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// Attached devices on the emulated cards

// One device of each family; the classic card and the block-based card have
// the same type number.
constexpr long long OrbSerial = 4702180000099LL;
constexpr long long YulSerial = 4700245000031LL;
// Must equal the serial in EmuKyPcieCard::DefaultDescription(), because PcieCard() does not set
// it.
constexpr long long PcieSerial = 4702180000031LL;

// Three ports with different roles: port 1 can do both directions and is set to input, port 2 is a
// double-buffered output, and port 3 is an input with failsafe. The channel type, port listing and
// failsafe tests depend on exactly this layout. The driver version is a parameter so that a test
// can make this family too old.
std::string OrbCard(const std::string& driverVersion = "4.28.0.170")
{
    return "[card]\nname = orb\nfamily = orb\ntype-number = 2180\nserial = "
           + std::to_string(OrbSerial) + "\nfirmware-version = 6\ndriver-version = "
           + driverVersion + "\npci-location = 3 0\nproperty = REF_CLK_SUPPORTS_CNT 0\n"
           "[port 1]\ncaps = INPUT OUTPUT ASI SDI\nio-config = IODIR INPUT\n"
           "io-config = IOSTD ASI\n"
           "[port 2]\ncaps = OUTPUT ASI DBLBUF\nio-config = IODIR OUTPUT DBLBUF\n"
           "io-config = IOSTD ASI\n"
           "[port 3]\ncaps = INPUT ASI FAILSAFE\nio-config = IODIR INPUT\n"
           "io-config = IOSTD ASI\nio-config = FAILSAFE FALSE\n";
}

// A USB card with a single input port. The usb-speed of 2 is what GetUsbSpeed has to return later,
// and the 12 in the version is checked as the minor number.
std::string YulCard(const std::string& driverVersion = "4.12.0.46")
{
    return "[card]\nname = yul\nfamily = yul\ntype-number = 245\nserial = "
           + std::to_string(YulSerial) + "\nfirmware-version = 4\ndriver-version = "
           + driverVersion + "\nusb-address = 5\nusb-speed = 2\n"
           "[port 1]\ncaps = INPUT ASI\nio-config = IODIR INPUT\nio-config = IOSTD ASI\n";
}

// Takes the emulator's default card and changes only its firmware status; "0" leaves the text as
// it was.
std::string PcieCard(const std::string& status = "0")
{
    std::string description = EmuKyPcieCard::DefaultDescription();
    const std::string from = "firmware-status = 0";
    // The text searched for has to be in the default description. Otherwise find returns npos and
    // replace throws std::out_of_range.
    description.replace(description.find(from), from.size(), "firmware-status = " + status);
    return description;
}

class KyDeviceAttachTest : public EmulationFixture
{
protected:
    void Cards(const std::string& orb = OrbCard(), const std::string& yul = YulCard(),
               const std::string& pcie = PcieCard())
    {
        WriteCards(orb + yul + pcie);
    }

    // Entries that a scan did not fill show up as -1, the serial of a fresh descriptor, so the
    // tests can see how far a scan wrote.
    static std::vector<long long> Serials(const std::vector<KyDeviceDesc>& descs)
    {
        std::vector<long long> serials;
        for (const KyDeviceDesc& desc : descs)
            serials.push_back(desc.m_Serial);
        return serials;
    }

    // The I/O configuration of a port's group as value and sub-value.
    static std::pair<int, int> Config(KyDevice& device, int port, int group)
    {
        // A failed read is recorded as a test failure but still returns, and the -1 makes the
        // comparison in the caller fail as well.
        int value = -1;
        int subValue = -1;
        EXPECT_EQ(NURVO_OK, device.GetIoConfig(port, group, value, subValue));
        return {value, subValue};
    }
};

TEST_F(KyDeviceAttachTest, ListingCountsEveryFamilyInOrderAndSortsWhenAsked)
{
    Cards();
    struct Case
    {
        // Number of descriptors offered to the scan, which is also the size of the vector.
        int m_Room;
        int m_SortOrder;
        NURVO_RESULT m_Result;
        std::vector<long long> m_Listed;
    };
    // Sort order 1 is ascending by serial here: 4700245000031, 4702180000031, 4702180000099. With
    // room for four, the unused entry stays behind the sorted ones and is not sorted to the front
    // by its -1.
    const Case cases[] = {
        {3, 0, NURVO_OK, {OrbSerial, YulSerial, PcieSerial}},
        {3, 1, NURVO_OK, {YulSerial, PcieSerial, OrbSerial}},
        {4, 1, NURVO_OK, {YulSerial, PcieSerial, OrbSerial, -1}},
        // Too small: counted in full, listed in scan order, not sorted.
        {2, 1, NURVO_E_BUF_TOO_SMALL, {OrbSerial, YulSerial}},
        {0, 0, NURVO_E_BUF_TOO_SMALL, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.m_Room) + " " + std::to_string(c.m_SortOrder));
        std::vector<KyDeviceDesc> descs(static_cast<size_t>(c.m_Room));
        int found = -1;
        // With no room a null pointer is passed, which is accepted because nothing is written.
        EXPECT_EQ(c.m_Result, NurvoDeviceScan(c.m_Room, found, c.m_Room > 0 ? descs.data() : nullptr,
                                              false, c.m_SortOrder));
        // The count is the full number even when the room is too small, so a caller can ask with
        // zero room, allocate and scan again.
        EXPECT_EQ(3, found);
        EXPECT_EQ(c.m_Listed, Serials(descs));
    }
}

TEST_F(KyDeviceAttachTest, HostNetworkCardsComeAfterThePcieFamiliesWhenAsked)
{
    Cards();
    // The baseline without network cards: the three emulated cards and nothing from the host.
    int withoutNics = -1;
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, NurvoDeviceScan(0, withoutNics, nullptr, false, false, 0));
    EXPECT_EQ(3, withoutNics);
    int found = -1;
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, NurvoDeviceScan(0, found, nullptr, false, true, 0));
    // Has to hold before the descriptors are used, since the checks below look at entry 2 and at
    // those from 3 on. The exact number depends on the host.
    ASSERT_GT(found, 3);    // at least the card for any local interface
    std::vector<KyDeviceDesc> descs(static_cast<size_t>(found));
    ASSERT_EQ(NURVO_OK, NurvoDeviceScan(found, found, descs.data(), false, true, 0));
    // The last emulated card is still at index 2, so the network cards start at index 3.
    EXPECT_EQ(PcieSerial, descs[2].m_Serial);
    bool anyLocal = false;
    for (size_t i = 3; i < descs.size(); i++)
    {
        EXPECT_EQ(4, descs[i].m_Category);
        anyLocal = anyLocal || descs[i].m_SubType == 2;
    }
    EXPECT_TRUE(anyLocal);

    // Their ports are listed through the internal device API; the public
    // device does not attach them by serial number.
    std::vector<KyHwFuncDesc> funcs(static_cast<size_t>(found) + 6);
    int numFuncs = -1;
    EXPECT_EQ(NURVO_OK, NurvoHwFuncScan(static_cast<int>(funcs.size()), numFuncs, funcs.data(),
                                        false, true, 0));
    // The cards have six ports (three, one and two), and each network card adds one. With five
    // devices found this makes 6 + 5 - 3 = 8.
    EXPECT_EQ(6 + found - 3, numFuncs);
    EXPECT_EQ(4, funcs[static_cast<size_t>(numFuncs) - 1].m_DvcDesc.m_Category);
    KyDevice device;
    EXPECT_EQ(NURVO_E_NO_SUCH_DEVICE, device.AttachToSerial(descs.back().m_Serial));
}

TEST_F(KyDeviceAttachTest, AFamilyWithADriverTooOldIsReportedNotDropped)
{
    Cards(OrbCard("4.20.0.9"));
    std::vector<KyDeviceDesc> descs(3);
    int found = -1;
    // The scan reports the incompatible driver and still fills in the other two cards, so on this
    // result the list is usable but not complete.
    EXPECT_EQ(NURVO_E_DRIVER_INCOMP, NurvoDeviceScan(3, found, descs.data(), false, 1));
    EXPECT_EQ(2, found);
    EXPECT_EQ((std::vector<long long>{YulSerial, PcieSerial, -1}), Serials(descs));
    // Skipping the driver check lists it.
    EXPECT_EQ(NURVO_OK, NurvoDeviceScan(3, found, descs.data(), false, false, true, 0));
    EXPECT_EQ(3, found);

    // The too-old family is asked first: every attach ends there.
    KyDevice device;
    // The card asked for belongs to another family with a good driver, yet the attach fails.
    EXPECT_EQ(NURVO_E_DRIVER_INCOMP, device.AttachToSerial(PcieSerial));
    EXPECT_FALSE(device.IsAttached());

    // The argument is a category: 0 includes the old driver, while 1 is the USB family and passes.
    // Without an argument one old driver is enough to fail.
    EXPECT_EQ(NURVO_E_DRIVER_INCOMP, NurvoCheckDeviceDriverVersion(0));
    EXPECT_EQ(NURVO_OK, NurvoCheckDeviceDriverVersion(1));
    EXPECT_EQ(NURVO_E_DRIVER_INCOMP, NurvoCheckDeviceDriverVersion());

    // The port listing lists what it can and tells the rest.
    std::vector<KyHwFuncDesc> funcs(4);
    EXPECT_EQ(NURVO_E_DRIVER_INCOMP, NurvoHwFuncScan(4, found, funcs.data(), false, 0));
    // No port is counted here, although the device scan above counted the two other cards.
    EXPECT_EQ(0, found);
}

TEST_F(KyDeviceAttachTest, AttachBySerialSlotAndTypeAcrossFamilies)
{
    Cards();
    struct Case
    {
        const char* m_Name;
        // Takes the device as a parameter, so each case can be run on a fresh object.
        std::function<NURVO_RESULT(KyDevice&)> m_Attach;
        NURVO_RESULT m_Result;
        // -1 marks a case that must fail, and the loop then expects an unattached device.
        long long m_Serial;
        int m_Category;
    };
    // Two cards share type 2180, so the second argument of AttachToType picks between them: 0 is
    // the classic card, 1 the block-based one, and 2 finds nothing. Slot 3, 0 is the pci-location
    // written by OrbCard.
    const Case cases[] = {
        {"orb serial", [](KyDevice& d) { return d.AttachToSerial(OrbSerial); }, NURVO_OK,
         OrbSerial, 0},
        {"usb serial", [](KyDevice& d) { return d.AttachToSerial(YulSerial); }, NURVO_OK,
         YulSerial, 1},
        {"block-based serial", [](KyDevice& d) { return d.AttachToSerial(PcieSerial); },
         NURVO_OK, PcieSerial, 0},
        {"orb slot", [](KyDevice& d) { return d.AttachToSlot(3, 0); }, NURVO_OK, OrbSerial, 0},
        {"block-based slot", [](KyDevice& d) { return d.AttachToSlot(6, 0); }, NURVO_OK,
         PcieSerial, 0},
        {"empty slot", [](KyDevice& d) { return d.AttachToSlot(9, 1); },
         NURVO_E_NO_SUCH_DEVICE, -1, -1},
        {"type 2180 first", [](KyDevice& d) { return d.AttachToType(2180, 0); }, NURVO_OK,
         OrbSerial, 0},
        {"type 2180 second", [](KyDevice& d) { return d.AttachToType(2180, 1); }, NURVO_OK,
         PcieSerial, 0},
        {"type 2180 third", [](KyDevice& d) { return d.AttachToType(2180, 2); },
         NURVO_E_NO_SUCH_DEVICE, -1, -1},
        {"usb type", [](KyDevice& d) { return d.AttachToType(245, 0); }, NURVO_OK, YulSerial, 1},
        {"unknown serial", [](KyDevice& d) { return d.AttachToSerial(12345); },
         NURVO_E_NO_SUCH_DEVICE, -1, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // A new object for each case, since an attached one refuses a second attach.
        KyDevice device;
        EXPECT_EQ(c.m_Result, c.m_Attach(device));
        EXPECT_EQ(c.m_Serial != -1, device.IsAttached());
        EXPECT_EQ(c.m_Category, device.Category());
        if (!device.IsAttached())
            continue;
        EXPECT_EQ(c.m_Serial, device.m_DvcDesc.m_Serial);
        // Attaching also loads the port records.
        EXPECT_NE(nullptr, device.m_pHwFuncDesc);
        KyDeviceDesc desc;
        EXPECT_EQ(NURVO_OK, device.GetDescriptor(desc));
        EXPECT_EQ(c.m_Serial, desc.m_Serial);
    }
}

TEST_F(KyDeviceAttachTest, AttachOnlyWhenUnattachedAndDetachOnlyWhenAttached)
{
    Cards();
    KyDevice device;
    ASSERT_EQ(NURVO_OK, device.AttachToSerial(OrbSerial));
    // A refused attach must leave the present one alone, so serial and type number are still those
    // of the first card.
    EXPECT_EQ(NURVO_E_ATTACHED, device.AttachToSerial(YulSerial));
    EXPECT_EQ(NURVO_E_ATTACHED, device.AttachToType(245, 0));
    EXPECT_EQ(OrbSerial, device.m_DvcDesc.m_Serial);
    EXPECT_EQ(2180, device.TypeNumber());

    EXPECT_EQ(NURVO_OK, device.Detach());
    EXPECT_FALSE(device.IsAttached());
    // The port records go with the attachment. After that the object is free for a card of another
    // family.
    EXPECT_EQ(nullptr, device.m_pHwFuncDesc);
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, device.Detach());
    EXPECT_EQ(NURVO_OK, device.AttachToSerial(YulSerial));
    EXPECT_EQ(1, device.Category());
}

TEST_F(KyDeviceAttachTest, FirmwareThatMayNotBeUsedIsToldAtAttachAndRefusedByPortOperations)
{
    struct Case
    {
        const char* m_Status;
        NURVO_RESULT m_Attach;
        NURVO_RESULT m_PortOperation;
    };
    // With status 4 or 5 the attach works but returns a different OK code, so a caller that
    // compares with NURVO_OK takes it for a failure. Port operations then return the matching
    // error.
    const Case cases[] = {
        {"0", NURVO_OK, NURVO_OK},
        {"4", NURVO_OK_TAINTED_FW, NURVO_E_TAINTED_FW},
        {"5", NURVO_OK_OBSOLETE_FW, NURVO_E_OBSOLETE_FW},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Status);
        // Only this card is present in each pass. The device is destroyed at the end of the pass,
        // before the next rewrite.
        RewriteCards(PcieCard(c.m_Status));
        KyDevice device;
        EXPECT_EQ(c.m_Attach, device.AttachToSerial(PcieSerial));
        int value = -1;
        EXPECT_EQ(c.m_PortOperation, device.GetIoConfig(1, 0, value));
    }
}

TEST_F(KyDeviceAttachTest, ChannelTypesFollowCapabilitiesAndTheCurrentDirection)
{
    Cards();
    KyDevice device;
    ASSERT_EQ(NURVO_OK, device.AttachToSerial(OrbSerial));
    // Ports are numbered from 1 and this card has three, so 0 and 4 lie just outside; both give
    // -1, as an unattached device does.
    EXPECT_EQ(-1, device.ChanType(0));
    EXPECT_EQ(1, device.ChanType(1));   // input and output, configured as input
    EXPECT_EQ(4, device.ChanType(2));   // output, configured double-buffered
    EXPECT_EQ(1, device.ChanType(3));   // input only
    EXPECT_EQ(-1, device.ChanType(4));
}

TEST_F(KyDeviceAttachTest, PortListingCountsEveryPortAndNumbersInputsAndOutputs)
{
    Cards();
    KyDevice device;
    ASSERT_EQ(NURVO_OK, device.AttachToSerial(OrbSerial));
    int found = -1;
    // Asks only for the count, so no buffer is needed and the result says that the room was too
    // small.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, device.HwFuncScan(0, found, nullptr));
    EXPECT_EQ(3, found);

    // One entry more than there are ports, to see that the listing stops after the last port.
    KyHwFuncDesc funcs[4];
    EXPECT_EQ(NURVO_OK, device.HwFuncScan(4, found, funcs));
    EXPECT_EQ(3, found);
    const int chanTypes[] = {1, 4, 1};
    // Ports of the same direction are counted from 0: port 1 is the first input and port 3 the
    // second. Port 2 in between does not use up a number.
    const int indices[] = {0, -1, 1};   // a double-buffered output has no index
    for (int i = 0; i < 3; i++)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(i + 1, funcs[i].m_Port);
        EXPECT_EQ(OrbSerial, funcs[i].m_DvcDesc.m_Serial);
        EXPECT_EQ(chanTypes[i], funcs[i].m_ChanType);
        EXPECT_EQ(indices[i], funcs[i].m_IndexOnDvc);
        // The flags listed for a port must agree with what the device itself says about that port.
        EXPECT_TRUE(device.HasCaps(i + 1, funcs[i].m_Flags));
    }
    EXPECT_EQ(-1, funcs[3].m_Port);     // untouched

    // The listing of every device's ports.
    std::vector<KyHwFuncDesc> all(6);
    // Sorted by serial like the device scan, with the ports of a card kept together: one, then
    // two, then three.
    EXPECT_EQ(NURVO_OK, NurvoHwFuncScan(6, found, all.data(), false, 1));
    EXPECT_EQ(6, found);
    const long long bySerial[] = {YulSerial, PcieSerial, PcieSerial, OrbSerial, OrbSerial,
                                  OrbSerial};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(bySerial[i], all[static_cast<size_t>(i)].m_DvcDesc.m_Serial) << i;
    // The count is again the full six, not the two that fit.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, NurvoHwFuncScan(2, found, all.data(), false, 0));
    EXPECT_EQ(6, found);
}

TEST_F(KyDeviceAttachTest, SetIoConfigAppliesAllRecordsOrNone)
{
    Cards();
    KyDevice device;
    ASSERT_EQ(NURVO_OK, device.AttachToSerial(OrbSerial));
    const int IODIR = 0;
    const int INPUT = 21;
    const int OUTPUT = 25;
    KyIoConfig configs[2];
    configs[0].m_Port = 1;
    configs[0].m_Group = IODIR;
    configs[0].m_Value = OUTPUT;
    configs[0].m_SubValue = OUTPUT;
    // The second record starts as a copy of a valid one and is then spoiled in one field, so a
    // failure can only come from that field.
    configs[1] = configs[0];
    configs[1].m_Port = 9;                  // no such port
    EXPECT_EQ(NURVO_E_NO_SUCH_PORT, device.SetIoConfig(configs, 2));
    // The port is put right again, so that now only the value is wrong.
    configs[1].m_Port = 1;
    configs[1].m_Value = 12345;             // no such value
    EXPECT_NE(NURVO_OK, device.SetIoConfig(configs, 2));
    // Shows the "none" half: the valid first record asked for OUTPUT, but port 1 is still an
    // input.
    EXPECT_EQ(INPUT, Config(device, 1, IODIR).first);

    // The same setting alone is accepted, so it was the second record that held it back. OUTPUT is
    // repeated because it needs a sub-value and plain output is its own.
    EXPECT_EQ(NURVO_OK, device.SetIoConfig(1, IODIR, OUTPUT, OUTPUT));
    EXPECT_EQ(OUTPUT, Config(device, 1, IODIR).first);
    // The channel type follows the direction at once, from 1 for input to 2 for output.
    EXPECT_EQ(2, device.ChanType(1));
    // The cached port records follow.
    EXPECT_EQ(2, device.m_pHwFuncDesc[0].m_ChanType);
}

TEST_F(KyDeviceAttachTest, ArgumentChecksOfAnAttachedDevice)
{
    Cards();
    KyDevice device;
    ASSERT_EQ(NURVO_OK, device.AttachToSerial(OrbSerial));
    int value = 0;
    bool flag = false;
    // The failsafe calls answer a bad port with NO_SUCH_PORT, the fan and temperature calls with
    // INVALID_PORT; callers have to expect both.
    EXPECT_EQ(NURVO_E_NO_SUCH_PORT, device.GetFailsafeConfig(0, flag, value));
    EXPECT_EQ(NURVO_E_NO_SUCH_PORT, device.GetFailsafeAlive(4, flag));
    EXPECT_EQ(NURVO_E_INVALID_PORT, device.GetFanSpeed(0, value));
    EXPECT_EQ(NURVO_E_INVALID_PORT, device.GetTemperature(-1, value));
    EXPECT_EQ(NURVO_E_INVALID_MODE, device.LedControl(6));
    // Port 1 exists, but it has no IP capability, so the network speed calls refuse it with a code
    // of their own and not with a port error.
    EXPECT_EQ(NURVO_E_INVALID_TSTYPE, device.SetNwSpeed(1, true, 7));
    EXPECT_EQ(NURVO_E_INVALID_TSTYPE, device.GetNwSpeed(1, flag, value));
    // A group the port has no capability of.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, device.GetIoConfig(1, 13, value));
    // The same group on the port that has it reaches the device's port 3.
    EXPECT_EQ(NURVO_OK, device.GetIoConfig(3, 13, value));
    EXPECT_EQ(19, value);   // FALSE
}

TEST_F(KyDeviceAttachTest, FamilyOperationsOnlyOnTheirFamily)
{
    Cards();
    // Three objects are attached at the same time, each to its own card.
    KyDevice orb;
    KyDevice usb;
    KyDevice pcie;
    ASSERT_EQ(NURVO_OK, orb.AttachToSerial(OrbSerial));
    ASSERT_EQ(NURVO_OK, usb.AttachToSerial(YulSerial));
    ASSERT_EQ(NURVO_OK, pcie.AttachToSerial(PcieSerial));
    int speed = -1;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, orb.GetUsbSpeed(speed));
    EXPECT_EQ(NURVO_OK, usb.GetUsbSpeed(speed));
    EXPECT_EQ(2, speed);
    char name[16];
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, usb.GetDisplayName(name));
    int lockState = -1;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, usb.GetGenlockState(lockState));

    KyFirmwarePackageDesc package;
    // The classic card has the category and type number of the block-based one but no firmware
    // package, so neither of these tells whether the call will work.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, orb.GetFirmwarePackageDesc(package));
    ASSERT_EQ(NURVO_OK, pcie.GetFirmwarePackageDesc(package));
    EXPECT_EQ(5, package.m_FwPackageVersion);
    ASSERT_EQ(2u, package.m_Variants.size());
    // The variants are looked up by their number and not by position: there are two of them, and
    // [2] is the one whose m_FwVariant is 2.
    EXPECT_EQ(2, package.m_Variants[2].m_FwVariant);
    EXPECT_EQ(3, package.m_Variants[2].m_FwVersion);
    EXPECT_EQ(2024, package.m_Variants[2].m_BuildDateTime.m_Year);
}

// A callback that does nothing; the test looks only at subscribing and unsubscribing.
void Count(int, const KyEventArgs*) {}

TEST_F(KyDeviceAttachTest, EventSubscriptionsEndAtDetach)
{
    Cards();
    KyDevice device;
    ASSERT_EQ(NURVO_OK, device.AttachToSerial(YulSerial));
    void* handle = nullptr;
    // Without a place for the handle the subscription could never be ended, so it is refused.
    EXPECT_EQ(NURVO_E_INVALID_ARG, device.RegisterCallback(&Count, nullptr, -1, nullptr));
    // The third argument selects event types: 0 selects nothing and 0x20 is not accepted, while -1
    // and 0x10 are accepted below.
    EXPECT_EQ(NURVO_E_INVALID_TYPE, device.RegisterCallback(&Count, nullptr, 0, &handle));
    EXPECT_EQ(NURVO_E_INVALID_TYPE, device.RegisterCallback(&Count, nullptr, 0x20, &handle));
    EXPECT_EQ(nullptr, handle);

    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(NURVO_OK, device.RegisterCallback(&Count, nullptr, -1, &first));
    ASSERT_EQ(NURVO_OK, device.RegisterCallback(&Count, nullptr, 0x10, &second));
    EXPECT_NE(nullptr, first);
    EXPECT_EQ(NURVO_E_INVALID_ARG, device.UnregisterCallback(nullptr));
    EXPECT_EQ(NURVO_OK, device.UnregisterCallback(first));
    // A handle this object does not hold (any more).
    EXPECT_EQ(NURVO_E_NOT_FOUND, device.UnregisterCallback(first));
    // The second subscription is still open here on purpose; Detach has to succeed all the same
    // and end it.
    EXPECT_EQ(NURVO_OK, device.Detach());
    // The attach check comes first, so the answer is NOT_ATTACHED and not NOT_FOUND. The handle is
    // of no use after Detach.
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, device.UnregisterCallback(second));
}

TEST_F(KyDeviceAttachTest, DriverVersionsOfTheInstalledDrivers)
{
    Cards();
    std::vector<KyDriverVersionInfo> versions;
    // -1 asks for the drivers of all categories.
    EXPECT_EQ(NURVO_OK, NurvoGetDeviceDriverVersion(-1, versions));
    std::vector<std::wstring> names;
    for (const KyDriverVersionInfo& info : versions)
        names.push_back(info.m_Name);
    // The order belongs to the library and not to the cards, which were written with the USB card
    // before the block-based one.
    EXPECT_EQ((std::vector<std::wstring>{L"Orb", L"KyPcie", L"Yul", L"KyPcieNw"}), names);
    EXPECT_EQ(1, versions[0].m_DrvType == 0 ? 1 : 0);
    EXPECT_EQ(4, versions[0].m_Major);
    EXPECT_EQ(28, versions[0].m_Minor);
    EXPECT_EQ(2, versions[1].m_Major);

    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, NurvoGetDeviceDriverVersion(3, versions));
    // The vector still held four entries from the call above, so a failing call has to empty it.
    EXPECT_TRUE(versions.empty());
    int major = 0;
    int minor = 0;
    int micro = 0;
    int build = 0;
    EXPECT_EQ(NURVO_OK, NurvoGetDeviceDriverVersion(1, major, minor, micro, build));
    EXPECT_EQ(12, minor);
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, NurvoGetDeviceDriverVersion(3, major, minor, micro, build));
    EXPECT_EQ(NURVO_OK, NurvoCheckDeviceDriverVersion());
    // Category 2 is not a valid argument at all, unlike category 3 above, which is known but not
    // supported here.
    EXPECT_EQ(NURVO_E_INVALID_ARG, NurvoCheckDeviceDriverVersion(2));
}

TEST_F(KyDeviceAttachTest, NoDriverAtAll)
{
    // An empty description leaves no card, and with it no driver.
    WriteCards("");
    std::vector<KyDriverVersionInfo> versions;
    // Asking for one category reports the missing device, while asking for all of them below ends
    // with the result of the last driver asked.
    EXPECT_EQ(NURVO_E_NO_DEVICE, NurvoGetDeviceDriverVersion(0, versions));
    // The access-point driver is last and is not there on this system.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, NurvoGetDeviceDriverVersion(-1, versions));
    EXPECT_TRUE(versions.empty());
    // With no driver installed none can be too old, so the check passes.
    EXPECT_EQ(NURVO_OK, NurvoCheckDeviceDriverVersion());
    int found = -1;
    // Zero room is enough when there is nothing to list; with cards present the same room gives
    // BUF_TOO_SMALL.
    EXPECT_EQ(NURVO_OK, NurvoDeviceScan(0, found, nullptr, true, false, 1));
    EXPECT_EQ(0, found);
}

TEST_F(KyDeviceAttachTest, ADeviceThatIsNotThereIsNoSuchDevice)
{
    Cards();
    KyDevice device;
    unsigned char ip[4] = {10, 1, 2, 3};
    // All the attaches use the same object, which works only because a failed attach leaves it
    // unattached; otherwise the next one would answer NURVO_E_ATTACHED.
    const std::vector<std::pair<const char*, std::function<NURVO_RESULT()>>> attaches = {
        {"serial", [&] { return device.AttachToSerial(999999999); }},
        {"network serial", [&] { return device.AttachToSerial(3150000000LL); }},
        {"type", [&] { return device.AttachToType(9999, 0); }},
        {"slot", [&] { return device.AttachToSlot(250, 31); }},
        {"ip", [&] { return device.AttachToIpAddr(ip); }},
    };
    for (const auto& attach : attaches)
    {
        SCOPED_TRACE(attach.first);
        EXPECT_EQ(NURVO_E_NO_SUCH_DEVICE, attach.second());
        EXPECT_FALSE(device.IsAttached());
        // A failed attach may leave neither a device nor port records behind, so nothing half
        // attached remains for the next try.
        EXPECT_EQ(nullptr, device.m_pDevice);
        EXPECT_EQ(nullptr, device.m_pHwFuncDesc);
    }
}

} // namespace
