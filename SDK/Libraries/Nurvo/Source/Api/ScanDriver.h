// The device scan over a list of device families: the merging of a listing
// and the search of a targeted scan that Utility::DeviceScan runs over the
// library's families.
#ifndef NURVO_API_SCANDRIVER_H
#define NURVO_API_SCANDRIVER_H

#include "Util/Utility.h"

#include "Nurvo.h"

#include <cstddef>

class IDevice;

namespace ScanDriver {

// What a scan looks for; each family takes the parts it serves.
struct Filter
{
    Utility::EScanType m_Type = Utility::SCAN_ALL;
    int m_Internal = 0;
    int m_PciBus = -1;
    int m_Slot = -1;
    int m_TypeNumber = -1;
    long long m_Serial = -1;
    const unsigned char* m_pIp = nullptr;
    bool m_SkipDriverCheck = false;
    bool m_ForceDiscovery = false;
};

// One family's part of a scan: room descriptors at descs (null when room is
// 0), found out, the matching device out, and for SCAN_TYPE_INDEX the number
// of devices of the type it passed over.
typedef NURVO_RESULT (*FamilyScanFn)(const Filter& filter, int index, int room, int& found,
                                     KyDeviceDesc* descs, IDevice** device, int& passed);

constexpr unsigned ScanBit(Utility::EScanType type)
{
    return 1u << static_cast<unsigned>(type);
}

struct Family
{
    enum Kind
    {
        ALWAYS,             // asked by every scan
        HOST_NICS,          // asked when host network cards are asked for
        NETWORK_DEVICES,    // asked when network-attached devices are asked for
    };

    FamilyScanFn m_Scan;
    unsigned m_ScanTypes;   // the scan types it serves (ScanBit); others find nothing
    Kind m_Kind;
};

// Runs a scan over the families in the order given; the arguments are those
// of Utility::DeviceScan.
NURVO_RESULT Run(const Family* families, size_t numFamilies, const Filter& filter,
                 int numEntries, int& numFound, KyDeviceDesc* descs, IDevice** device,
                 int index, bool withNetworkDevices, bool withHostNics);

// Sorts descriptors ascending by serial number.
void SortBySerial(KyDeviceDesc* descs, int count);

} // namespace ScanDriver

#endif // NURVO_API_SCANDRIVER_H
