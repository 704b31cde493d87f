// Network-information back-end on Linux.
#include "Xp/XpNetworkLinux.h"

#include "Xp/KyDjb2.h"
#include "Xp/NwUtility.h"
#include "Xp/XpUtil.h"

#include <ifaddrs.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

IXpNetwork* Xp::NewNetwork()
{
    return new (std::nothrow) XpNetworkLinux();
}

namespace {

const unsigned RouteUpGateway = 0x3;        // route flags: up and via a gateway
const unsigned ArpComplete = 0x2;           // address-resolution entry: complete
const unsigned ArpSkip = 0x40;             // entries with this flag are not used
// Neighbour states that hold a valid link-layer address: reachable, stale,
// delay, probe and permanent.
const unsigned NeighbourValid = 0x02 | 0x04 | 0x08 | 0x10 | 0x80;
const int EthernetType = 6;                 // interface type of Ethernet
const int OtherType = 1;                    // interface type of anything else

// The probe that makes the kernel resolve a destination's MAC address.
const char Probe[10] = {'V', 'a', 'l', 'm', 'o', 'r', 'A', 'r', 'p', '\0'};
const unsigned ProbePort = 4;
const int ProbeRounds = 10;

typedef std::unique_ptr<IXpSocket> SocketPtr;

// A datagram socket of the family for interface requests; null on failure
// (result then tells why).
SocketPtr NewSocket(int family, int type, int protocol, NURVO_RESULT& result)
{
    SocketPtr socket(Xp::Instance()->NewSocket());
    if (!socket)
    {
        result = NURVO_E_OUT_OF_MEM;
        return socket;
    }
    result = socket->Init(family, type, protocol);
    // Results from 0x1000 up count as failures; a smaller one keeps the socket even if it is not
    // NURVO_OK.
    if (result >= 0x1000)
        socket.reset();
    return socket;
}

// Calls fn(line) for each line of the file after the first skip lines,
// until fn returns false. False when the file cannot be opened.
template <class Fn>
bool ForEachLine(const std::string& path, int skip, Fn fn)
{
    FILE* file = XpUtil::Fopen(path.c_str(), "r");
    if (file == nullptr)
        return false;
    // getline allocates this buffer, grows it as needed and reuses it for each line. fn must
    // therefore copy what it wants to keep, and one free after the loop is enough.
    char* line = nullptr;
    size_t capacity = 0;
    for (int index = 0; getline(&line, &capacity, file) >= 0; index++)
    {
        if (index >= skip && !fn(line))
            break;
    }
    std::free(line);
    std::fclose(file);
    return true;
}

// Prepares an interface request. The whole structure is cleared because the kernel's answer shares
// its space with other members of a union. The name must leave room for its terminator, so with
// the 16-byte field 15 characters are the longest that fit.
bool SetRequestName(ifreq& request, const std::string& name)
{
    std::memset(&request, 0, sizeof(request));
    if (name.size() >= sizeof(request.ifr_name))
        return false;
    std::memcpy(request.ifr_name, name.c_str(), name.size() + 1);
    return true;
}

// Needs exactly two digits for each byte, so 16 bytes take 32 characters: "fe80" at the start
// gives 0xfe, 0x80. Bytes ahead of a bad pair are already written when it returns false.
bool ReadHexBytes(const char* text, unsigned char* bytes, size_t count)
{
    if (std::strlen(text) != 2 * count)
        return false;
    for (size_t i = 0; i < count; i++)
    {
        char pair[3] = {text[2 * i], text[2 * i + 1], '\0'};
        char* end = nullptr;
        bytes[i] = static_cast<unsigned char>(std::strtoul(pair, &end, 16));
        // For a pair such as "0g" the conversion stops after one character, and end shows it.
        if (end != pair + 2)
            return false;
    }
    return true;
}

int CountMaskBits(const unsigned char* mask, size_t length)
{
    int bits = 0;
    for (size_t i = 0; i < length; i++)
        for (unsigned bit = 0x80; bit != 0; bit >>= 1)
            bits += (mask[i] & bit) != 0 ? 1 : 0;
    return bits;
}

// Whether an IPv6 route's destination is of the kind of address asked.
bool IsDestinationOfKind(const unsigned char* destination, KyAddressType type)
{
    // The all-zero destination belongs to a default route, which serves every kind of address.
    if (NwUtility::IsIpAddressEmpty(true, destination))
        return true;
    switch (type)
    {
    case KY_ADDR_IPV6_LINK_LOCAL: return NwUtility::IsLinkLocalAddressV6(destination);
    case KY_ADDR_IPV6_SITE_LOCAL: return NwUtility::IsSiteLocalAddressV6(destination);
    case KY_ADDR_IPV6_GLOBAL: return NwUtility::IsGlobalAddressV6(destination);
    default: return true;
    }
}

// Whether an IPv6 interface address is of the kind asked; hint is the
// reference of the same-range kind.
bool IsAddressOfKind(const unsigned char* address, const unsigned char* mask,
                     KyAddressType type, const unsigned char* hint)
{
    switch (type)
    {
    case KY_ADDR_IPV6_LINK_LOCAL: return NwUtility::IsLinkLocalAddressV6(address);
    case KY_ADDR_IPV6_SITE_LOCAL: return NwUtility::IsSiteLocalAddressV6(address);
    case KY_ADDR_IPV6_GLOBAL: return NwUtility::IsGlobalAddressV6(address);
    case KY_ADDR_IPV6_SAME_RANGE: return NwUtility::IsAddressRangeIdenticalV6(address, hint, mask);
    default: return true;
    }
}

// The result points into the given structure and lives no longer than it. Everything but AF_INET6
// is read as IPv4, so callers select the family first.
const unsigned char* AddressBytes(const sockaddr* address)
{
    if (address->sa_family == AF_INET6)
        return reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr;
    return reinterpret_cast<const unsigned char*>(
        &reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
}

// The host's interface addresses, freed at the end of the scope.
class InterfaceAddresses
{
public:
    // Members are initialised in the order of their declaration: m_List has to stay ahead of m_Ok,
    // or the null would overwrite the list that getifaddrs stored.
    InterfaceAddresses() : m_List(nullptr), m_Ok(getifaddrs(&m_List) == 0) {}
    ~InterfaceAddresses()
    {
        if (m_Ok)
            freeifaddrs(m_List);
    }
    InterfaceAddresses(const InterfaceAddresses&) = delete;
    InterfaceAddresses& operator=(const InterfaceAddresses&) = delete;

    bool Ok() const { return m_Ok; }
    // Calls fn(entry) for each entry of name in family until fn returns true;
    // returns that entry or null.
    template <class Fn>
    const ifaddrs* Find(const std::string& name, int family, Fn fn) const
    {
        for (const ifaddrs* entry = m_List; entry != nullptr; entry = entry->ifa_next)
        {
            // Interfaces without an address appear with a null ifa_addr, which must be tested
            // before the family. An interface with several addresses has one entry for each, and
            // fn chooses among them.
            if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != family
                || name != entry->ifa_name)
                continue;
            if (fn(entry))
                return entry;
        }
        return nullptr;
    }

private:
    ifaddrs* m_List;
    bool m_Ok;
};

// The gateway of the interface: that of its default route, or else of its
// first up gateway route (IPv6: whose destination is of the kind asked).
void FindGateway(const std::string& name, bool ipv6, KyAddressType type, unsigned char* gateway)
{
    // gateway is left as it was when no route fits, so the caller clears it beforehand.
    const size_t length = ipv6 ? 16 : 4;
    bool found = false;
    const std::string path = XpNetworkLinux::ProcNetPath(ipv6 ? "ipv6_route" : "route");
    // The IPv4 table starts with a heading line, the IPv6 table does not.
    ForEachLine(path, ipv6 ? 0 : 1, [&](const char* line) {
        XpNetworkLinux::RouteEntry route;
        const bool parsed = ipv6 ? XpNetworkLinux::ParseIpV6RouteLine(line, route)
                                 : XpNetworkLinux::ParseRouteLine(line, route);
        if (!parsed || route.Device != name || (route.Flags & RouteUpGateway) != RouteUpGateway)
            return true;
        if (ipv6 && !IsDestinationOfKind(route.Destination, type))
            return true;
        const bool isDefault =
            route.PrefixLength == 0 && NwUtility::IsIpAddressEmpty(ipv6, route.Destination);
        if (isDefault || !found)
            std::memcpy(gateway, route.Gateway, length);
        found = true;
        return !isDefault;
    });
}

// The MAC address of dst in the address-resolution cache file.
bool FindInArpFile(const unsigned char* dst, unsigned char* mac)
{
    bool found = false;
    ForEachLine(XpNetworkLinux::ProcNetPath("arp"), 1, [&](const char* line) {
        unsigned char ip[4];
        unsigned char entryMac[6];
        unsigned flags = 0;
        if (!XpNetworkLinux::ParseArpLine(line, ip, flags, entryMac))
            return true;
        // The entry is parsed into local copies, so mac is not touched by lines that are passed
        // over here.
        if ((flags & ArpComplete) == 0 || (flags & ArpSkip) != 0 || std::memcmp(ip, dst, 4) != 0)
            return true;
        std::memcpy(mac, entryMac, 6);
        found = true;
        return false;
    });
    return found;
}

// The MAC address of dst from the kernel's address-resolution table.
bool FindInArpTable(IXpSocket* socket, const std::string& name, const unsigned char* dst,
                    unsigned char* mac)
{
    arpreq request;
    std::memset(&request, 0, sizeof(request));
    sockaddr_in& address = reinterpret_cast<sockaddr_in&>(request.arp_pa);
    address.sin_family = AF_INET;
    NwUtility::Ip2InAddr(dst, address.sin_addr);
    if (name.size() >= sizeof(request.arp_dev))
        return false;
    // Names the interface on which the address is looked up; the same address may be known on
    // another one.
    std::memcpy(request.arp_dev, name.c_str(), name.size() + 1);
    if (socket->IoCtl(SIOCGARP, &request) >= 0x1000)
        return false;
    // An entry that is not complete may still hold an old address.
    const unsigned char* found = reinterpret_cast<const unsigned char*>(request.arp_ha.sa_data);
    static const unsigned char zero[6] = {0};
    if ((request.arp_flags & ATF_COM) == 0 || std::memcmp(found, zero, 6) == 0)
        return false;
    std::memcpy(mac, found, 6);
    return true;
}

// The MAC address of the IPv6 neighbour dst on ifIndex, from a dump of the
// kernel's neighbour table.
bool FindInNeighbourTable(unsigned ifIndex, const unsigned char* dst, unsigned char* mac)
{
    NURVO_RESULT result;
    SocketPtr socket = NewSocket(AF_NETLINK, SOCK_DGRAM, NETLINK_ROUTE, result);
    if (!socket)
        return false;
    const int sendBuffer = 32768;
    const int receiveBuffer = 1048576;
    // The results are not checked: the sizes only make room for a large dump, and the request
    // works without them.
    socket->SetOpt(SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer));
    socket->SetOpt(SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));

    struct
    {
        nlmsghdr Header;
        ndmsg Message;
    } request;
    std::memset(&request, 0, sizeof(request));
    // The header takes 16 bytes and the message 12, so 28 bytes are sent; the structure lays them
    // out without a gap, as the kernel expects.
    request.Header.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
    request.Header.nlmsg_type = RTM_GETNEIGH;
    // Asks for the whole table; FindNeighbour picks the interface and the address out of the
    // answer itself.
    request.Header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.Header.nlmsg_seq = 1;
    request.Message.ndm_family = AF_INET6;
    request.Message.ndm_ifindex = static_cast<int>(ifIndex);
    if (socket->Send(reinterpret_cast<const char*>(&request), request.Header.nlmsg_len, 0) >= 0x1000)
        return false;

    // The dump may come in several datagrams; each is peeked at first to
    // learn its size.
    const int replyTimeoutMs = 1000;
    // Bounds the loop in case the end mark of the dump never arrives.
    const int maxDatagrams = 256;
    std::vector<unsigned char> buffer(1000);
    for (int i = 0; i < maxDatagrams; i++)
    {
        // Peeking leaves the datagram in the queue, and MSG_TRUNC makes the kernel report its full
        // size even when the buffer is shorter.
        int length = static_cast<int>(buffer.size());
        if (socket->Receive(reinterpret_cast<char*>(buffer.data()), length, MSG_PEEK | MSG_TRUNC,
                            replyTimeoutMs) >= 0x1000 || length <= 0)
            return false;
        // A 3000-byte datagram makes the 1000-byte buffer grow to 3000. A size equal to the
        // buffer's cannot be told from one that was cut off there, so 100 bytes are added.
        if (static_cast<size_t>(length) > buffer.size())
            buffer.resize(static_cast<size_t>(length));
        else if (static_cast<size_t>(length) == buffer.size())
            buffer.resize(buffer.size() + 100);
        // length was overwritten by the peek and must state the buffer's size again. This second
        // call takes the datagram out of the queue.
        length = static_cast<int>(buffer.size());
        if (socket->Receive(reinterpret_cast<char*>(buffer.data()), length, 0) >= 0x1000)
            return false;
        bool done = false;
        if (XpNetworkLinux::FindNeighbour(buffer.data(), static_cast<size_t>(length), ifIndex,
                                          dst, mac, done))
            return true;
        // The dump has ended, or its data could not be followed further, so waiting for another
        // datagram is pointless.
        if (done)
            return false;
    }
    return false;
}

// Common part of GetAdminStatus and GetLinkStatus. The interface is looked up by its MAC address
// on each call, so a renamed interface is still found. The socket belongs to the caller and stays
// open; flags is written only on success.
NURVO_RESULT ReadInterfaceFlags(const unsigned char* mac, int vlanId, IXpSocket* socket,
                                unsigned& flags)
{
    if (mac == nullptr || socket == nullptr)
        return NURVO_E_INVALID_ARG;
    std::string name;
    if (!XpNetworkLinux::GetInterfaceName(mac, vlanId, name))
        return NURVO_E_INTERNAL;
    ifreq request;
    if (!SetRequestName(request, name))
        return NURVO_E_BUF_TOO_SMALL;
    const NURVO_RESULT result = socket->IoCtl(SIOCGIFFLAGS, &request);
    if (result >= 0x1000)
        return result;
    // ifr_flags is a signed short. Without the step through unsigned short a set top bit would
    // spread: 0x9043 would become 0xFFFF9043.
    flags = static_cast<unsigned short>(request.ifr_flags);
    return NURVO_OK;
}

} // namespace

//-----------------------------------------------------------------------------
// Look-ups

std::string XpNetworkLinux::ProcNetPath(const char* file)
{
    // A thread may have entered another network namespace than the rest of
    // the process; /proc/net shows the tables of the process's main thread.
    static const bool threadView = access("/proc/thread-self/net", F_OK) == 0;
    // The test runs once, as the answer depends on the kernel and not on the thread. The path
    // itself is resolved for the calling thread at each open.
    return std::string(threadView ? "/proc/thread-self/net/" : "/proc/net/") + file;
}

// Splits a line such as "eth0.5 | 5 | eth0" into device, VLAN id and base interface. Blanks in the
// format match any run of white space, and the width 63 leaves room for the terminator. entry is
// changed only when all three fields were read.
bool XpNetworkLinux::ParseVlanLine(const char* line, VlanEntry& entry)
{
    char device[64];
    char base[64];
    int id = 0;
    if (std::sscanf(line, "%63s | %i | %63s", device, &id, base) != 3)
        return false;
    entry.Device = device;
    entry.Id = id;
    entry.Base = base;
    return true;
}

bool XpNetworkLinux::IsVlanInterfaceName(const std::string& name)
{
    bool found = false;
    // The file has a second heading line, which names the naming scheme. It has no bar after its
    // first word, so ParseVlanLine turns it down. Without VLAN support the file is missing and the
    // answer is false.
    ForEachLine(ProcNetPath("vlan/config"), 1, [&](const char* line) {
        VlanEntry entry;
        found = ParseVlanLine(line, entry) && entry.Device == name;
        return !found;
    });
    return found;
}

// Finds a VLAN interface by base and id, since it may carry any name, for example "voice" instead
// of "eth0.5". name is written only on a match.
bool XpNetworkLinux::GetVlanInterfaceName(const std::string& baseName, int vlanId,
                                          std::string& name)
{
    bool found = false;
    ForEachLine(ProcNetPath("vlan/config"), 1, [&](const char* line) {
        VlanEntry entry;
        found = ParseVlanLine(line, entry) && entry.Base == baseName && entry.Id == vlanId;
        if (found)
            name = entry.Device;
        return !found;
    });
    return found;
}

// Finds the interface with this MAC address by asking the kernel for the address of each one
// listed in the device table; the first match wins. For a VLAN id other than 0 the result is then
// turned into the name of the VLAN interface on top of it.
bool XpNetworkLinux::GetInterfaceName(const unsigned char* mac, int vlanId, std::string& name)
{
    if (mac == nullptr)
        return false;
    NURVO_RESULT result;
    SocketPtr socket = NewSocket(AF_INET, SOCK_DGRAM, 0, result);
    if (!socket)
        return false;
    std::string found;
    ForEachLine(ProcNetPath("dev"), 2, [&](const char* line) {
        // Names are padded with blanks on the left and end at a colon: "  eth0: 1234" gives
        // "eth0". A line without a colon is passed over.
        const char* start = line + std::strspn(line, " \t");
        const char* colon = std::strchr(start, ':');
        if (colon == nullptr)
            return true;
        const std::string candidate(start, colon);
        // A VLAN interface normally has the MAC address of its base and would match as well, so
        // both the dotted names and the registered ones are left out.
        if (candidate.find('.') != std::string::npos || IsVlanInterfaceName(candidate))
            return true;
        ifreq request;
        // An interface that cannot be queried is passed over and does not end the search.
        if (!SetRequestName(request, candidate)
            || socket->IoCtl(SIOCGIFHWADDR, &request) >= 0x1000
            || std::memcmp(request.ifr_hwaddr.sa_data, mac, 6) != 0)
            return true;
        found = candidate;
        return false;
    });
    if (found.empty())
        return false;
    // Without an entry for the id the usual naming is assumed: base "eth0" and id 5 give "eth0.5".
    // Whether that interface exists is not checked here, so callers may still fail on the name.
    if (vlanId == 0)
        name = found;
    else if (!GetVlanInterfaceName(found, vlanId, name))
        name = found + "." + std::to_string(vlanId);
    return true;
}

// The reverse look-up: the kernel fills in the name for an interface index, and fails for an index
// it does not know.
bool XpNetworkLinux::GetInterfaceName(unsigned index, std::string& name)
{
    NURVO_RESULT result;
    SocketPtr socket = NewSocket(AF_INET, SOCK_DGRAM, 0, result);
    if (!socket)
        return false;
    ifreq request;
    std::memset(&request, 0, sizeof(request));
    request.ifr_ifindex = static_cast<int>(index);
    if (socket->IoCtl(SIOCGIFNAME, &request) >= 0x1000)
        return false;
    request.ifr_name[sizeof(request.ifr_name) - 1] = '\0';
    name = request.ifr_name;
    return true;
}

//-----------------------------------------------------------------------------
// Lines of the kernel's tables

bool XpNetworkLinux::ParseRouteLine(const char* line, RouteEntry& entry)
{
    char device[64];
    unsigned destination = 0;
    unsigned gateway = 0;
    unsigned flags = 0;
    unsigned metric = 0;
    unsigned mask = 0;
    // The fields marked with * are read over and not counted, hence 6 results. The line must
    // supply device, destination, gateway, flags, metric and mask.
    if (std::sscanf(line, "%63s %x %x %x %*d %*u %u %x", device, &destination, &gateway, &flags,
                    &metric, &mask) != 6)
        return false;
    // The table shows each address as the number whose bytes in memory are
    // the address in network order.
    std::memset(entry.Destination, 0, sizeof(entry.Destination));
    std::memset(entry.Gateway, 0, sizeof(entry.Gateway));
    std::memcpy(entry.Destination, &destination, 4);
    std::memcpy(entry.Gateway, &gateway, 4);
    unsigned char maskBytes[4];
    std::memcpy(maskBytes, &mask, 4);
    entry.Device = device;
    entry.PrefixLength = CountMaskBits(maskBytes, 4);
    entry.Flags = flags;
    entry.Metric = metric;
    return true;
}

bool XpNetworkLinux::ParseIpV6RouteLine(const char* line, RouteEntry& entry)
{
    char destination[40];
    char nextHop[40];
    char device[64];
    unsigned prefixLength = 0;
    unsigned metric = 0;
    unsigned flags = 0;
    // The numbers are hexadecimal, the prefix length too: "40" means 64. The source network, its
    // prefix length and two counters are read over.
    if (std::sscanf(line, "%39s %x %*s %*x %39s %x %*x %*x %x %63s", destination, &prefixLength,
                    nextHop, &metric, &flags, device) != 6)
        return false;
    // Both addresses need their full 32 digits. The limit on the prefix length keeps
    // SelectBestRoute from asking for a mask longer than an address.
    if (!ReadHexBytes(destination, entry.Destination, 16) || !ReadHexBytes(nextHop, entry.Gateway, 16)
        || prefixLength > 128)
        return false;
    entry.Device = device;
    entry.PrefixLength = static_cast<int>(prefixLength);
    entry.Flags = flags;
    entry.Metric = metric;
    return true;
}

// Chooses among the device's up gateway routes that cover dst: the longest prefix wins, then the
// lowest metric, then the earlier entry. It returns an index into routes, or -1 when none fits.
// Routes without a gateway are not considered, even when they cover dst more closely.
int XpNetworkLinux::SelectBestRoute(const std::vector<RouteEntry>& routes,
                                    const std::string& device, bool ipv6,
                                    const unsigned char* dst)
{
    const size_t length = ipv6 ? 16 : 4;
    int best = -1;
    for (size_t i = 0; i < routes.size(); i++)
    {
        const RouteEntry& route = routes[i];
        if (route.Device != device || (route.Flags & RouteUpGateway) != RouteUpGateway)
            continue;
        unsigned char mask[16];
        NwUtility::ConvertPrefixLengthToMask(ipv6, route.PrefixLength, mask);
        bool covers = true;
        for (size_t b = 0; b < length && covers; b++)
            covers = ((dst[b] ^ route.Destination[b]) & mask[b]) == 0;
        if (!covers)
            continue;
        if (best >= 0)
        {
            const RouteEntry& current = routes[static_cast<size_t>(best)];
            // A /16 replaces a /8 whatever their metrics are; between two /16 routes the later one
            // needs a strictly lower metric.
            if (route.PrefixLength < current.PrefixLength
                || (route.PrefixLength == current.PrefixLength && route.Metric >= current.Metric))
                continue;
        }
        best = static_cast<int>(i);
    }
    return best;
}

// Reads the IPv4 address, hardware type, flags and MAC address from the start of a line; the type
// is read only to get past it. All 12 numbers must be there, so the heading would fail as well.
// The outputs may be partly written when it returns false.
bool XpNetworkLinux::ParseArpLine(const char* line, unsigned char* ip, unsigned& flags,
                                  unsigned char* mac)
{
    unsigned a[4];
    unsigned type = 0;
    unsigned m[6];
    if (std::sscanf(line, "%u.%u.%u.%u %x %x %x:%x:%x:%x:%x:%x", &a[0], &a[1], &a[2], &a[3], &type,
                    &flags, &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) != 12)
        return false;
    for (int i = 0; i < 4; i++)
    {
        // %u accepts numbers that do not fit a byte, and the cast would silently turn 257 into 1.
        if (a[i] > 255)
            return false;
        ip[i] = static_cast<unsigned char>(a[i]);
    }
    for (int i = 0; i < 6; i++)
        mac[i] = static_cast<unsigned char>(m[i]);
    return true;
}

// Searches one datagram of the dump for the neighbour. True means that mac was filled in. On
// false, done tells whether to stop: it is set at the end mark, on an error message and on a
// length that does not fit the data; otherwise the next datagram may hold the entry.
bool XpNetworkLinux::FindNeighbour(const unsigned char* data, size_t length, unsigned ifIndex,
                                   const unsigned char* ip, unsigned char* mac, bool& done)
{
    done = false;
    size_t offset = 0;
    // offset stays at or below length at this point, which keeps the unsigned subtraction from
    // wrapping.
    while (length - offset >= sizeof(nlmsghdr))
    {
        nlmsghdr header;
        // Headers are copied out because the byte buffer promises no alignment for direct access.
        std::memcpy(&header, data + offset, sizeof(header));
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > length - offset
            || header.nlmsg_type == NLMSG_DONE || header.nlmsg_type == NLMSG_ERROR)
        {
            done = true;
            return false;
        }
        const size_t messageEnd = offset + header.nlmsg_len;
        const size_t body = offset + NLMSG_HDRLEN;
        ndmsg message;
        // The second condition keeps the copy of the message inside this netlink message.
        if ((header.nlmsg_type == RTM_NEWNEIGH || header.nlmsg_type == RTM_GETNEIGH)
            && messageEnd - body >= sizeof(message))
        {
            std::memcpy(&message, data + body, sizeof(message));
            if (message.ndm_family == AF_INET6 && message.ndm_ifindex == static_cast<int>(ifIndex)
                && (message.ndm_state & NeighbourValid) != 0)
            {
                // The attributes may come in any order, so the address match and the MAC address
                // are collected separately and judged after the walk.
                bool matches = false;
                const unsigned char* address = nullptr;
                size_t attribute = body + NLMSG_ALIGN(sizeof(ndmsg));
                while (attribute + sizeof(rtattr) <= messageEnd)
                {
                    rtattr header2;
                    std::memcpy(&header2, data + attribute, sizeof(header2));
                    // A length below the attribute header's 4 bytes could keep the walk in place;
                    // a larger one than the message has left would read past its end.
                    if (header2.rta_len < sizeof(rtattr) || attribute + header2.rta_len > messageEnd)
                        break;
                    const unsigned char* payload = data + attribute + RTA_LENGTH(0);
                    const size_t payloadLength = header2.rta_len - RTA_LENGTH(0);
                    if (header2.rta_type == NDA_DST && payloadLength == 16)
                        matches = std::memcmp(payload, ip, 16) == 0;
                    else if (header2.rta_type == NDA_LLADDR && payloadLength == 6)
                        address = payload;
                    // A MAC attribute is 4 + 6 = 10 bytes long and the next one starts after 12,
                    // on a 4-byte boundary.
                    attribute += RTA_ALIGN(header2.rta_len);
                }
                if (matches && address != nullptr)
                {
                    std::memcpy(mac, address, 6);
                    return true;
                }
            }
        }
        offset += NLMSG_ALIGN(header.nlmsg_len);
        // Leaves when the padding of the last message would lie beyond the data; the loop
        // condition would wrap otherwise.
        if (offset > length)
            break;
    }
    return false;
}

//-----------------------------------------------------------------------------
// Operations

NURVO_RESULT XpNetworkLinux::GetIpAddress(const unsigned char* mac, int vlanId,
                                          KyAddressType type, unsigned char* ip,
                                          unsigned char* mask, unsigned char* gateway,
                                          unsigned* ifIndex)
{
    // The outputs are optional and are written only after a fitting address was found, so an early
    // error leaves them unchanged.
    std::string name;
    if (!GetInterfaceName(mac, vlanId, name))
        return NURVO_E_NW_DRIVER;
    InterfaceAddresses addresses;
    if (!addresses.Ok())
        return NURVO_E_INIT_ERROR;

    // Every type other than KY_ADDR_IPV4 is looked up as IPv6, with 16-byte outputs.
    const bool ipv6 = type != KY_ADDR_IPV4;
    static const unsigned char noHint[16] = {0};
    // ip serves both ways: for KY_ADDR_IPV6_SAME_RANGE its content on entry is the address to
    // compare with, and it is overwritten with the result below.
    const unsigned char* hint = ip != nullptr ? ip : noHint;
    // For IPv4 the interface's first address is taken; for IPv6 the first one of the kind asked.
    const ifaddrs* entry = addresses.Find(name, ipv6 ? AF_INET6 : AF_INET, [&](const ifaddrs* e) {
        if (!ipv6)
            return true;
        const unsigned char* entryMask = e->ifa_netmask != nullptr ? AddressBytes(e->ifa_netmask)
                                                                   : nullptr;
        return IsAddressOfKind(AddressBytes(e->ifa_addr), entryMask, type, hint);
    });
    if (entry == nullptr)
        return vlanId == 0 ? NURVO_E_NO_ADAPTER_IP_ADDR : NURVO_E_VLAN_NOT_FOUND;

    const size_t length = ipv6 ? 16 : 4;
    if (ifIndex != nullptr)
        *ifIndex = if_nametoindex(name.c_str());
    if (ip != nullptr)
        std::memcpy(ip, AddressBytes(entry->ifa_addr), length);
    if (mask != nullptr)
    {
        if (entry->ifa_netmask != nullptr)
            std::memcpy(mask, AddressBytes(entry->ifa_netmask), length);
        else
            std::memset(mask, 0, length);
    }
    if (gateway != nullptr)
    {
        // An all-zero gateway tells the caller that none was found; that is not an error.
        std::memset(gateway, 0, length);
        FindGateway(name, ipv6, type, gateway);
    }
    return NURVO_OK;
}

// Reads the whole routing table and lets SelectBestRoute choose for the interface.
// NURVO_E_NOT_FOUND stands for an unknown index as well as for a destination that no gateway route
// covers, such as one on the local network without a default route.
NURVO_RESULT XpNetworkLinux::GetBestRoute(unsigned ifIndex, bool ipv6, const unsigned char*,
                                          const unsigned char*, const unsigned char* dstAddr,
                                          unsigned char* gateway)
{
    if (dstAddr == nullptr || gateway == nullptr)
        return NURVO_E_INVALID_ARG;
    std::string name;
    if (!GetInterfaceName(ifIndex, name))
        return NURVO_E_NOT_FOUND;
    std::vector<RouteEntry> routes;
    ForEachLine(ProcNetPath(ipv6 ? "ipv6_route" : "route"), ipv6 ? 0 : 1, [&](const char* line) {
        RouteEntry route;
        if (ipv6 ? ParseIpV6RouteLine(line, route) : ParseRouteLine(line, route))
            routes.push_back(route);
        return true;
    });
    const int best = SelectBestRoute(routes, name, ipv6, dstAddr);
    if (best < 0)
        return NURVO_E_NOT_FOUND;
    std::memcpy(gateway, routes[static_cast<size_t>(best)].Gateway, ipv6 ? 16 : 4);
    return NURVO_OK;
}

// Looks the address up in the kernel's tables and, while it is missing, sends a probe, waits and
// looks again. An address that is already known is returned at once without sending anything. mac
// is written only when the address was found.
NURVO_RESULT XpNetworkLinux::GetDstMacAddress(const unsigned char* srcAddr,
                                              const unsigned char* dstAddr, bool ipv6,
                                              unsigned ifIndex, unsigned char* mac)
{
    if (srcAddr == nullptr || dstAddr == nullptr || mac == nullptr)
        return NURVO_E_INVALID_ARG;
    IXpSocket* bound = nullptr;
    const NURVO_RESULT result = NwUtility::CreateBoundSocket(srcAddr, 0, ipv6, bound, ifIndex, 0);
    if (result >= 0x1000)
        return result;
    // Takes over the socket, so each return below releases it.
    const SocketPtr socket(bound);

    sockaddr_storage probeAddress;
    std::memset(&probeAddress, 0, sizeof(probeAddress));
    socklen_t probeLength;
    std::string name;
    if (ipv6)
    {
        sockaddr_in6& a = reinterpret_cast<sockaddr_in6&>(probeAddress);
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(ProbePort);
        // A link-local destination is ambiguous without the interface it belongs to.
        a.sin6_scope_id = ifIndex;
        NwUtility::Ip2In6Addr(dstAddr, a.sin6_addr);
        probeLength = sizeof(a);
    }
    else
    {
        // The request for the IPv4 table takes the interface by name, whereas the IPv6 search
        // compares the index.
        if (!GetInterfaceName(ifIndex, name))
            return NURVO_E_NW_DRIVER;
        sockaddr_in& a = reinterpret_cast<sockaddr_in&>(probeAddress);
        a.sin_family = AF_INET;
        a.sin_port = htons(ProbePort);
        NwUtility::Ip2InAddr(dstAddr, a.sin_addr);
        probeLength = sizeof(a);
    }

    for (int round = 0; round < ProbeRounds; round++)
    {
        // For IPv4 the cache file is read when the direct request brings no usable entry. Unlike
        // the request, that search does not look at the interface.
        const bool found = ipv6 ? FindInNeighbourTable(ifIndex, dstAddr, mac)
                                : FindInArpTable(socket.get(), name, dstAddr, mac)
                                      || FindInArpFile(dstAddr, mac);
        if (found)
            return NURVO_OK;
        // Sending anything makes the kernel resolve the address; whether the
        // datagram itself gets through does not matter.
        socket->SendTo(Probe, sizeof(Probe), 0, reinterpret_cast<const sockaddr*>(&probeAddress),
                       static_cast<int>(probeLength));
        XpUtil::Sleep(ipv6 ? 250 : 200);
    }
    return NURVO_E_DST_MAC_ADDR;
}

// Lists the multicast-capable interfaces that have an IPv4 address. count is the number of valid
// entries even on an error: with more interfaces than max the list is full and the result is
// NURVO_E_BUF_TOO_SMALL.
NURVO_RESULT XpNetworkLinux::GetInterfaces(int max, int& count, _IpItfInfo* list)
{
    count = 0;
    if (max > 0 && list == nullptr)
        return NURVO_E_INVALID_ARG;
    NURVO_RESULT result;
    SocketPtr socket = NewSocket(AF_INET, SOCK_DGRAM, 0, result);
    if (!socket)
        return result;

    ifreq entries[64];
    ifconf configuration;
    std::memset(entries, 0, sizeof(entries));
    // The length is in bytes both ways: the room offered, then the part the kernel filled. At most
    // 64 addresses are seen.
    configuration.ifc_len = sizeof(entries);
    configuration.ifc_req = entries;
    result = socket->IoCtl(SIOCGIFCONF, &configuration);
    if (result >= 0x1000)
        return result;
    const int entryCount = configuration.ifc_len / static_cast<int>(sizeof(ifreq));

    for (int i = 0; i < entryCount; i++)
    {
        // A name may fill its field without a terminator, so the length is bounded.
        const std::string name(entries[i].ifr_name,
                               strnlen(entries[i].ifr_name, sizeof(entries[i].ifr_name)));
        ifreq request;
        SetRequestName(request, name);
        result = socket->IoCtl(SIOCGIFFLAGS, &request);
        if (result >= 0x1000)
            return result;
        if ((request.ifr_flags & IFF_MULTICAST) == 0)
            continue;

        const unsigned char* ip = AddressBytes(&entries[i].ifr_addr);
        bool listed = false;
        // An address that occurs on several entries is listed once, for the first of them. This
        // comes before the check for room, so a repeated address does not make a full list fail.
        for (int j = 0; j < count && !listed; j++)
            listed = NwUtility::IsEqualAddressV4(list[j].m_IpV4, ip);
        if (listed)
            continue;
        if (count >= max)
            return NURVO_E_BUF_TOO_SMALL;

        _IpItfInfo& info = list[count];
        std::memset(&info, 0, sizeof(info));
        std::memcpy(info.m_IpV4, ip, 4);
        info.m_NameHash = KyDjb2(name.c_str());
        info.m_ItfType = OtherType;
        // The request is built anew before each call because the previous answer lies in the same
        // union. If one of these queries fails, the entry stays listed with index 0, or with
        // OtherType and a zero MAC address.
        SetRequestName(request, name);
        if (socket->IoCtl(SIOCGIFINDEX, &request) < 0x1000)
            info.m_ItfIndex = request.ifr_ifindex;
        SetRequestName(request, name);
        if (socket->IoCtl(SIOCGIFHWADDR, &request) < 0x1000
            && request.ifr_hwaddr.sa_family == ARPHRD_ETHER)
        {
            info.m_ItfType = EthernetType;
            std::memcpy(info.m_MacAddr, request.ifr_hwaddr.sa_data, 6);
        }
        count++;
    }
    return NURVO_OK;
}

// Tells whether the interface is switched on, regardless of a cable or carrier. On failure up
// keeps its value; the interface index is not filled in here.
NURVO_RESULT XpNetworkLinux::GetAdminStatus(const unsigned char* mac, int vlanId,
                                            IXpSocket* socket, bool& up, unsigned*)
{
    unsigned flags = 0;
    const NURVO_RESULT result = ReadInterfaceFlags(mac, vlanId, socket, flags);
    if (result >= 0x1000)
        return result;
    up = (flags & IFF_UP) != 0;
    return NURVO_OK;
}

NURVO_RESULT XpNetworkLinux::GetLinkStatus(const unsigned char* mac, int vlanId,
                                           IXpSocket* socket, bool& up)
{
    unsigned flags = 0;
    const NURVO_RESULT result = ReadInterfaceFlags(mac, vlanId, socket, flags);
    if (result >= 0x1000)
        return result;
    // Both bits are needed: an interface that is switched on but has no carrier shows IFF_UP
    // without IFF_RUNNING and counts as down.
    const unsigned upAndRunning = IFF_UP | IFF_RUNNING;
    up = (flags & upAndRunning) == upAndRunning;
    return NURVO_OK;
}

bool XpNetworkLinux::IpV6Supported()
{
    // The kernel provides this file only while its IPv6 support is loaded.
    return access(ProcNetPath("if_inet6").c_str(), F_OK) == 0;
}

// Checks that ip is still one of the addresses of the interface, comparing all 4 or 16 bytes with
// each of them.
NURVO_RESULT XpNetworkLinux::IsOwnIpAddressValid(bool ipv6, const unsigned char* mac, int vlanId,
                                                 const unsigned char* ip)
{
    if (ip == nullptr)
        return NURVO_E_INVALID_ARG;
    std::string name;
    // Without a matching interface there is nothing to compare with, and the address is not
    // rejected.
    if (!GetInterfaceName(mac, vlanId, name))
        return NURVO_OK;
    InterfaceAddresses addresses;
    if (!addresses.Ok())
        return NURVO_E_INIT_ERROR;
    const size_t length = ipv6 ? 16 : 4;
    const ifaddrs* entry = addresses.Find(name, ipv6 ? AF_INET6 : AF_INET, [&](const ifaddrs* e) {
        return std::memcmp(AddressBytes(e->ifa_addr), ip, length) == 0;
    });
    return entry != nullptr ? NURVO_OK : NURVO_E_INVALID_IP_ADDR;
}

bool XpNetworkLinux::SSMSupported(bool)
{
    return true;
}

// Answers NURVO_E_NOT_SUPPORTED and leaves the four version numbers unwritten, so callers must
// test the result before using them.
NURVO_RESULT XpNetworkLinux::GetOrbNwApDriverVersion(int&, int&, int&, int&)
{
    return NURVO_E_NOT_SUPPORTED;
}
