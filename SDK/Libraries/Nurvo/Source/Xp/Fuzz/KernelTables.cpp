// Replies of the kernel's neighbour table and lines of its route, address
// resolution and VLAN tables: any bytes are walked without reading past them.
#include "Xp/XpNetworkLinux.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly the input's size, so reads beyond it are caught.
    const std::vector<unsigned char> dump(data, data + size);
    static const unsigned char wanted[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xB};
    unsigned char mac[6];
    bool done = false;
    for (unsigned ifIndex : {0u, 7u})
        XpNetworkLinux::FindNeighbour(dump.data(), dump.size(), ifIndex, wanted, mac, done);

    const std::string line(reinterpret_cast<const char*>(data), size);
    XpNetworkLinux::RouteEntry route;
    std::vector<XpNetworkLinux::RouteEntry> routes;
    if (XpNetworkLinux::ParseRouteLine(line.c_str(), route))
        routes.push_back(route);
    if (XpNetworkLinux::ParseIpV6RouteLine(line.c_str(), route))
        routes.push_back(route);
    for (const XpNetworkLinux::RouteEntry& r : routes)
    {
        XpNetworkLinux::SelectBestRoute(routes, r.Device, false, wanted);
        XpNetworkLinux::SelectBestRoute(routes, r.Device, true, wanted);
    }
    unsigned char ip[4];
    unsigned flags = 0;
    XpNetworkLinux::ParseArpLine(line.c_str(), ip, flags, mac);
    XpNetworkLinux::VlanEntry vlan;
    XpNetworkLinux::ParseVlanLine(line.c_str(), vlan);
    return 0;
}
