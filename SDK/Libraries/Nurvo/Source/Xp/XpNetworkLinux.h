// Network-information back-end on Linux: host interfaces by MAC address and
// VLAN, their addresses, gateways and states, the best route to a
// destination and the MAC address of a neighbour. Reads the kernel's tables
// under /proc/net as the calling thread sees them, issues interface requests
// on datagram sockets and queries the neighbour table over netlink.
#ifndef NURVO_XP_XPNETWORKLINUX_H
#define NURVO_XP_XPNETWORKLINUX_H

#include "Xp/Xp.h"

#include <string>
#include <vector>

class XpNetworkLinux : public IXpNetwork
{
public:
    NURVO_RESULT GetBestRoute(unsigned ifIndex, bool ipv6, const unsigned char* srcAddr,
                              const unsigned char* srcMask, const unsigned char* dstAddr,
                              unsigned char* gateway) override;
    NURVO_RESULT GetIpAddress(const unsigned char* mac, int vlanId, KyAddressType type,
                              unsigned char* ip, unsigned char* mask, unsigned char* gateway,
                              unsigned* ifIndex) override;
    NURVO_RESULT GetDstMacAddress(const unsigned char* srcAddr, const unsigned char* dstAddr,
                                  bool ipv6, unsigned ifIndex, unsigned char* mac) override;
    NURVO_RESULT GetInterfaces(int max, int& count, _IpItfInfo* list) override;
    NURVO_RESULT GetAdminStatus(const unsigned char* mac, int vlanId, IXpSocket* socket,
                                bool& up, unsigned* ifIndex) override;
    NURVO_RESULT GetLinkStatus(const unsigned char* mac, int vlanId, IXpSocket* socket,
                               bool& up) override;
    bool IpV6Supported() override;
    NURVO_RESULT IsOwnIpAddressValid(bool ipv6, const unsigned char* mac, int vlanId,
                                     const unsigned char* ip) override;
    bool SSMSupported(bool ipv6) override;
    NURVO_RESULT GetOrbNwApDriverVersion(int& major, int& minor, int& bugFix,
                                         int& build) override;

    //-------------------------------------------------------------------------
    // Look-ups shared by the operations

    // The interface whose hardware address is mac (VLAN devices and names
    // with a dot are not considered); with a vlanId, the VLAN device over it
    // with that id, or "<name>.<vlanId>" when the VLAN table has none.
    static bool GetInterfaceName(const unsigned char* mac, int vlanId, std::string& name);
    // The name of the interface with that index.
    static bool GetInterfaceName(unsigned index, std::string& name);
    static bool IsVlanInterfaceName(const std::string& name);
    static bool GetVlanInterfaceName(const std::string& baseName, int vlanId, std::string& name);
    // Path of a file of the kernel's network tables, as the calling thread
    // sees them (its network namespace).
    static std::string ProcNetPath(const char* file);

    //-------------------------------------------------------------------------
    // Lines of the kernel's tables

    // A line of the VLAN table: "device | id | base device".
    struct VlanEntry
    {
        std::string Device;
        int Id;
        std::string Base;
    };
    static bool ParseVlanLine(const char* line, VlanEntry& entry);

    // A line of the IPv4 or IPv6 route table; addresses in network order (4
    // or 16 bytes used).
    struct RouteEntry
    {
        std::string Device;
        unsigned char Destination[16];
        int PrefixLength;
        unsigned char Gateway[16];
        unsigned Flags;
        unsigned Metric;
    };
    static bool ParseRouteLine(const char* line, RouteEntry& entry);
    static bool ParseIpV6RouteLine(const char* line, RouteEntry& entry);
    // The route to dst among the entries: up gateway routes of device that
    // cover dst, the longest prefix first, then the lowest metric, then the
    // first listed. -1 when none qualifies.
    static int SelectBestRoute(const std::vector<RouteEntry>& routes, const std::string& device,
                               bool ipv6, const unsigned char* dst);

    // A line of the IPv4 address-resolution cache; false for other lines.
    static bool ParseArpLine(const char* line, unsigned char* ip, unsigned& flags,
                             unsigned char* mac);
    // The MAC address of ip in a netlink neighbour-table dump: messages of
    // IPv6 neighbours on ifIndex in a state with a valid link-layer address.
    static bool FindNeighbour(const unsigned char* data, size_t length, unsigned ifIndex,
                              const unsigned char* ip, unsigned char* mac, bool& done);
};

#endif // NURVO_XP_XPNETWORKLINUX_H
