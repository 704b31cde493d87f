// The device scan over all families and the public listings built on it.
#include "Device/IDevice.h"
#include "Device/NicDevice.h"
#include "Device/OrbDevice.h"
#include "Device/PcieDevice.h"
#include "Device/YulDevice.h"
#include "NetDevice/ZepDevice.h"
#include "Programming/KyDeviceInt.h"
#include "Api/ScanDriver.h"
#include "Util/Utility.h"

#include "Nurvo.h"

#include <algorithm>
#include <vector>

using ScanDriver::Family;
using ScanDriver::Filter;
using ScanDriver::ScanBit;

namespace {

NURVO_RESULT ScanOrb(const Filter& f, int index, int room, int& found, KyDeviceDesc* descs,
                     IDevice** device, int& passed)
{
    // A fixed 0 stands where ScanZep passes m_Internal, and the filter's IP address is not used
    // for these cards.
    return OrbDevice::DeviceScan(f.m_Type, 0, room, found, descs, device, f.m_PciBus, f.m_Slot,
                                 f.m_TypeNumber, index, passed, f.m_Serial, f.m_SkipDriverCheck);
}

NURVO_RESULT ScanYul(const Filter& f, int index, int room, int& found, KyDeviceDesc* descs,
                     IDevice** device, int& passed)
{
    // Bus and slot are not handed on, which matches the family's table entry: it does not take
    // part in slot scans.
    return YulDevice::DeviceScan(f.m_Type, 0, room, found, descs, device, f.m_TypeNumber, index,
                                 passed, f.m_Serial, f.m_SkipDriverCheck);
}

NURVO_RESULT ScanPcie(const Filter& f, int index, int room, int& found, KyDeviceDesc* descs,
                      IDevice** device, int& passed)
{
    return PcieDevice::DeviceScan(f.m_Type, 0, room, found, descs, device, f.m_PciBus, f.m_Slot,
                                  f.m_TypeNumber, index, passed, f.m_Serial,
                                  f.m_SkipDriverCheck);
}

NURVO_RESULT ScanNic(const Filter& f, int index, int room, int& found, KyDeviceDesc* descs,
                     IDevice** device, int& passed)
{
    // The network card scan reports no passed count. Zero leaves the index unchanged for the next
    // family in a type-index scan.
    passed = 0;
    return NicDevice::DeviceScan(f.m_Type, room, found, descs, device, f.m_TypeNumber, index,
                                 f.m_Serial, f.m_pIp);
}

NURVO_RESULT ScanZep(const Filter& f, int index, int room, int& found, KyDeviceDesc* descs,
                     IDevice** device, int& passed)
{
    // Among these adapters this one alone hands on m_Internal and m_ForceDiscovery.
    return ZepDevice::DeviceScan(f.m_Type, f.m_Internal, room, found, descs, device,
                                 f.m_TypeNumber, index, passed, f.m_Serial, f.m_pIp,
                                 f.m_ForceDiscovery);
}

// One bit per scan type. Run skips a family whose mask lacks the requested type, so an adapter is
// not called for a search its family cannot answer.
constexpr unsigned CommonScans = ScanBit(Utility::SCAN_ALL) | ScanBit(Utility::SCAN_SERIAL)
                               | ScanBit(Utility::SCAN_TYPE_INDEX);

// The families in scan order: classic PCIe cards, USB devices, block-based
// PCIe devices, host network cards, network-attached devices.
constexpr unsigned PciScans = CommonScans | ScanBit(Utility::SCAN_SLOT);

// The order is visible to callers: an unsorted listing follows it, and a type-index search counts
// devices through it. The last field tells Asked which caller flag, if any, switches the family
// on.
const Family Families[] = {
    {&ScanOrb, PciScans, Family::ALWAYS},
    {&ScanYul, CommonScans, Family::ALWAYS},
    {&ScanPcie, PciScans, Family::ALWAYS},
    {&ScanNic, CommonScans | ScanBit(Utility::SCAN_IPV4) | ScanBit(Utility::SCAN_IPV6),
     Family::HOST_NICS},
    {&ScanZep, CommonScans | ScanBit(Utility::SCAN_IPV4), Family::NETWORK_DEVICES},
};

// Answers of a family that belong to a normal listing.
bool ListingAnswer(NURVO_RESULT result)
{
    // An absent family or a full buffer does not make a listing fail; other results are kept by
    // Run as the family failure.
    return result == NURVO_OK || result == NURVO_E_BUF_TOO_SMALL || result == NURVO_E_NO_DEVICE;
}

bool Asked(const Family& family, bool withNetworkDevices, bool withHostNics)
{
    switch (family.m_Kind)
    {
    case Family::HOST_NICS:
        return withHostNics;
    case Family::NETWORK_DEVICES:
        return withNetworkDevices;
    default:
        return true;
    }
}

} // namespace

// Serves two kinds of scan. SCAN_ALL visits each admitted family and gathers the descriptors one
// after another in descs; other types are searches that end at the first family with a match or a
// real error.
NURVO_RESULT ScanDriver::Run(const Family* families, size_t numFamilies, const Filter& filter,
                             int numEntries, int& numFound, KyDeviceDesc* descs,
                             IDevice** device, int index, bool withNetworkDevices,
                             bool withHostNics)
{
    numFound = 0;
    // Cleared before the first family runs, so a search that no family answers leaves the caller
    // with a null device.
    if (device != nullptr)
        *device = nullptr;
    // Without an array there is no room, whatever numEntries says; a negative count is treated as
    // zero.
    int room = descs != nullptr ? std::max(numEntries, 0) : 0;
    NURVO_RESULT familyFailure = NURVO_OK;
    bool tooSmall = false;

    for (size_t i = 0; i < numFamilies; i++)
    {
        const Family& family = families[i];
        if (!Asked(family, withNetworkDevices, withHostNics)
            || (family.m_ScanTypes & ScanBit(filter.m_Type)) == 0)
            continue;
        int found = 0;
        int passed = 0;
        // Once room is used up, families get a null array and the scan goes on just to count.
        const NURVO_RESULT result = family.m_Scan(filter, index, room, found,
                                                  room > 0 ? descs : nullptr, device, passed);
        // Counts what the families report, including devices that found no room, so numFound can
        // exceed numEntries and tell the caller the size needed.
        numFound += found;
        if (filter.m_Type == Utility::SCAN_ALL)
        {
            // A family that fails is reported once the others are listed.
            tooSmall = tooSmall || result == NURVO_E_BUF_TOO_SMALL;
            // The first failure is kept; later ones do not replace it.
            if (!ListingAnswer(result) && familyFailure == NURVO_OK)
                familyFailure = result;
            // With room for 5 and 2 found, descs moves on by 2 and room drops to 3. If the next
            // family reports 4, room becomes 0 and descs stays put, as it is not passed on again.
            if (found < room)
            {
                descs += found;
                room -= found;
            }
            else
                room = 0;
            continue;
        }
        // NURVO_E_NO_SUCH_DEVICE, or success without a device, sends the search to the next
        // family. Another error ends it, even though a later family might have matched.
        if ((result != NURVO_OK && result != NURVO_E_NO_SUCH_DEVICE) || found > 0)
            return result;
        // The index counts across families. Searching for index 3 when this family passed 2
        // devices, the next family is asked for index 1.
        if (filter.m_Type == Utility::SCAN_TYPE_INDEX)
            index -= passed;
    }
    // A short buffer outranks a family failure, so the caller learns first that the listing is
    // incomplete.
    if (filter.m_Type == Utility::SCAN_ALL)
        return tooSmall ? NURVO_E_BUF_TOO_SMALL : familyFailure;
    // A search with a match has already returned inside the loop, so reaching this point means
    // that no family had the device.
    return numFound != 0 ? NURVO_OK : NURVO_E_NO_SUCH_DEVICE;
}

void ScanDriver::SortBySerial(KyDeviceDesc* descs, int count)
{
    // The stable sort keeps equal serial numbers in scan order. count must not exceed the number
    // of entries actually stored.
    std::stable_sort(descs, descs + count, [](const KyDeviceDesc& a, const KyDeviceDesc& b) {
        return a.m_Serial < b.m_Serial;
    });
}

NURVO_RESULT Utility::DeviceScan(EScanType scanType, int internal, int numEntries,
                                 int& numFound, KyDeviceDesc* descs, IDevice** device,
                                 int pciBus, int slot, int typeNumber, int index,
                                 long long serial, const unsigned char* ip, bool skipDriverCheck,
                                 bool withNetworkDevices, bool withHostNics, bool forceDiscovery)
{
    // The search criteria travel in the filter, while the index goes separately because Run lowers
    // it from family to family. The two with flags choose families and are not seen by the
    // adapters.
    Filter filter;
    filter.m_Type = scanType;
    filter.m_Internal = internal;
    filter.m_PciBus = pciBus;
    filter.m_Slot = slot;
    filter.m_TypeNumber = typeNumber;
    filter.m_Serial = serial;
    filter.m_pIp = ip;
    filter.m_SkipDriverCheck = skipDriverCheck;
    filter.m_ForceDiscovery = forceDiscovery;
    return ScanDriver::Run(Families, sizeof(Families) / sizeof(Families[0]), filter, numEntries,
                           numFound, descs, device, index, withNetworkDevices, withHostNics);
}

NURVO_RESULT NurvoDeviceScan(int numEntries, int& numFound, KyDeviceDesc* descs,
                             bool withNetworkDevices, bool withHostNics, bool skipDriverCheck,
                             int sortOrder)
{
    // A null array is accepted with zero entries, which lets a caller ask for the number of
    // devices first.
    if (numEntries < 0 || (descs == nullptr && numEntries != 0))
        return NURVO_E_INVALID_BUF;
    // The -1 values and the null address fill criteria that a full listing does not search by.
    const NURVO_RESULT result = Utility::DeviceScan(
        Utility::SCAN_ALL, 0, numEntries, numFound, descs, nullptr, -1, -1, -1, -1, -1, nullptr,
        skipDriverCheck, withNetworkDevices, withHostNics, false);
    // Results from 0x1000 up return before the sort, leaving stored entries in scan order. Any
    // sortOrder other than 1 also keeps scan order.
    if (result >= 0x1000 || sortOrder != 1)
        return result;
    ScanDriver::SortBySerial(descs, numFound);
    return result;
}

NURVO_RESULT NurvoDeviceScan(int numEntries, int& numFound, KyDeviceDesc* descs,
                             bool withNetworkDevices, bool withHostNics, int sortOrder)
{
    return NurvoDeviceScan(numEntries, numFound, descs, withNetworkDevices, withHostNics, false,
                           sortOrder);
}

NURVO_RESULT NurvoDeviceScan(int numEntries, int& numFound, KyDeviceDesc* descs,
                             bool withNetworkDevices, int sortOrder)
{
    // This form leaves out host network cards and keeps the driver check on.
    return NurvoDeviceScan(numEntries, numFound, descs, withNetworkDevices, false, false,
                           sortOrder);
}

NURVO_RESULT NurvoHwFuncScan(int numEntries, int& numFound, KyHwFuncDesc* funcs,
                             bool withNetworkDevices, bool withHostNics, int sortOrder)
{
    if (numEntries < 0 || (funcs == nullptr && numEntries != 0))
        return NURVO_E_INVALID_BUF;

    // Room for the largest family and one more.
    int maxDevices = OrbDevice::MaxDevicesSupported();
    for (int max : {YulDevice::MaxDevicesSupported(), ZepDevice::MaxDevicesSupported(),
                    NicDevice::MaxDevicesSupported()})
        if (max > maxDevices)
            maxDevices = max + 1;
    std::vector<KyDeviceDesc> descs(static_cast<size_t>(maxDevices));

    int numDevices = 0;
    NURVO_RESULT result = Utility::DeviceScan(
        Utility::SCAN_ALL, 0, maxDevices, numDevices, descs.data(), nullptr, -1, -1, -1, -1, -1,
        nullptr, false, withNetworkDevices, withHostNics, false);
    // The list that overflowed is the internal one, so the caller gets a different error: a larger
    // funcs array would not help.
    if (result == NURVO_E_BUF_TOO_SMALL)
        return NURVO_E_DEVICE;
    // A family failure does not stop the port listing. It is returned at the end, after the ports
    // of the devices that were found.
    NURVO_RESULT remembered = result;
    // Sorting the devices sorts the ports by device; within one device they keep the order
    // HwFuncScan gives.
    if (sortOrder == 1)
        ScanDriver::SortBySerial(descs.data(), numDevices);

    // Set this late, so the early returns above leave numFound untouched.
    numFound = 0;
    int room = numEntries;
    for (int i = 0; i < numDevices; i++)
    {
        KyDeviceInt device;
        const NURVO_RESULT attached =
            device.AttachToSerial(descs[static_cast<size_t>(i)].m_Serial, false);
        // A device that cannot be attached is left out of the listing. Only an incompatible driver
        // is remembered, and it replaces an earlier result.
        if (attached >= 0x1000)
        {
            if (attached == NURVO_E_DRIVER_INCOMP)
                remembered = NURVO_E_DRIVER_INCOMP;
            continue;
        }
        int count = 0;
        result = device.HwFuncScan(room, count, room > 0 ? funcs : nullptr);
        // Other failures drop the device's ports without affecting the returned result.
        if (result != NURVO_OK && result != NURVO_E_BUF_TOO_SMALL)
            continue;
        numFound += count;
        // count may exceed room: with room 3 and count 4, numFound grows by 4 but funcs advances
        // by 3, and later devices are only counted.
        const int filled = std::min(count, room);
        funcs += filled;
        room -= filled;
        // Does not replace an earlier failure, though a later incompatible driver can still
        // replace this one.
        if (result == NURVO_E_BUF_TOO_SMALL && remembered == NURVO_OK)
            remembered = NURVO_E_BUF_TOO_SMALL;
    }
    return remembered;
}

NURVO_RESULT NurvoHwFuncScan(int numEntries, int& numFound, KyHwFuncDesc* funcs,
                             bool withNetworkDevices, int sortOrder)
{
    return NurvoHwFuncScan(numEntries, numFound, funcs, withNetworkDevices, false, sortOrder);
}
