/*
 * Checks the network queries on two levels. The first tests pass literal table lines and
 * hand-built netlink messages to static parsers and to the route selection, and need no
 * interfaces. The fixture tests then query a veth pair with known addresses and routes, running in
 * the host namespace because the tables a thread sees depend on its namespace. For the lookup of a
 * destination's MAC address, a listener in the peer namespace gathers the probe datagrams, so that
 * their number and text can be checked as well as the result.
 */
#include "NetNamespace.h"
#include "Xp/KyDjb2.h"
#include "Xp/XpNetworkLinux.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;

// The bytes of a number as it lies in memory, which is how the route table
// prints addresses.
Bytes MemoryBytes(unsigned value)
{
    // On a little-endian machine 0x00004D0A gives the bytes 0A 4D 00 00, which is 10.77.0.0. Going
    // through memory keeps the expectation right for either byte order, because the kernel prints
    // the same native number.
    Bytes bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

//-----------------------------------------------------------------------------
// Lines of the kernel's tables

TEST(XpNetworkLinuxTables, RouteLines)
{
    XpNetworkLinux::RouteEntry route;
    // The heading has as many columns as a route, so it has to be refused for its contents, not
    // for its length.
    EXPECT_FALSE(XpNetworkLinux::ParseRouteLine(
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT",
        route));
    // The mask column becomes a prefix length: 00FFFFFF has 24 bits set, hence 24. The metric is
    // decimal in this table.
    ASSERT_TRUE(XpNetworkLinux::ParseRouteLine(
        "va\t00004D0A\t02014D0A\t0003\t0\t0\t100\t00FFFFFF\t0\t0\t0\n", route));
    EXPECT_EQ("va", route.Device);
    EXPECT_EQ(MemoryBytes(0x00004D0A), Bytes(route.Destination, route.Destination + 4));
    EXPECT_EQ(MemoryBytes(0x02014D0A), Bytes(route.Gateway, route.Gateway + 4));
    EXPECT_EQ(24, route.PrefixLength);
    EXPECT_EQ(3u, route.Flags);
    EXPECT_EQ(100u, route.Metric);

    // Here the numbers are hexadecimal without a prefix: 40 is a prefix length of 64 and 00000400
    // a metric of 1024. The addresses stand in network order, so they are compared with IpBytes
    // and not with MemoryBytes.
    ASSERT_TRUE(XpNetworkLinux::ParseIpV6RouteLine(
        "20010db8009900000000000000000000 40 00000000000000000000000000000000 00 "
        "fe80000000000000000000000000000c 00000400 00000001 00000000 00000003       va\n",
        route));
    EXPECT_EQ("va", route.Device);
    EXPECT_EQ(IpBytes("2001:db8:99::"), Bytes(route.Destination, route.Destination + 16));
    EXPECT_EQ(IpBytes("fe80::c"), Bytes(route.Gateway, route.Gateway + 16));
    EXPECT_EQ(64, route.PrefixLength);
    EXPECT_EQ(0x400u, route.Metric);
    EXPECT_EQ(3u, route.Flags);
    // Addresses of another length and prefix lengths beyond 128 are refused.
    EXPECT_FALSE(XpNetworkLinux::ParseIpV6RouteLine(
        "20010db8 40 00000000000000000000000000000000 00 "
        "fe80000000000000000000000000000c 00000400 00000001 00000000 00000003 va",
        route));
    // 81 is hexadecimal for 129, the first value past the longest possible IPv6 prefix.
    EXPECT_FALSE(XpNetworkLinux::ParseIpV6RouteLine(
        "20010db8000000990000000000000000 81 00000000000000000000000000000000 00 "
        "fe80000000000000000000000000000c 00000400 00000001 00000000 00000003 va",
        route));
}

XpNetworkLinux::RouteEntry Route(const char* device, const char* destination, int prefix,
                                 const char* gateway, unsigned flags, unsigned metric)
{
    XpNetworkLinux::RouteEntry route;
    // An IPv4 address fills just the first 4 of the 16 bytes, so the rest is cleared first. The
    // copies below take their length from IpBytes, which lets one helper serve both families.
    std::memset(route.Destination, 0, 16);
    std::memset(route.Gateway, 0, 16);
    const Bytes d = IpBytes(destination);
    const Bytes g = IpBytes(gateway);
    std::memcpy(route.Destination, d.data(), d.size());
    std::memcpy(route.Gateway, g.data(), g.size());
    route.Device = device;
    route.PrefixLength = prefix;
    route.Flags = flags;
    route.Metric = metric;
    return route;
}

TEST(XpNetworkLinuxTables, BestRouteCoversTheDestination)
{
    // SelectBestRoute answers with a position in this vector, so the numbers in the comments are
    // the expected results below and the order must not change. Flags 3 means up (1) plus gateway
    // (2); entries 6 and 7 lack one of the two and are passed over even where their range fits.
    const std::vector<XpNetworkLinux::RouteEntry> routes = {
        Route("va", "0.0.0.0", 0, "10.0.9.1", 3, 0),          // 0 default
        Route("va", "192.168.5.0", 24, "10.0.9.2", 3, 0),     // 1
        Route("va", "10.0.0.0", 8, "10.0.9.3", 3, 0),         // 2
        Route("va", "10.0.0.0", 24, "10.0.9.4", 3, 5),        // 3
        Route("va", "10.0.0.0", 24, "10.0.9.5", 3, 1),        // 4 lower metric
        Route("vb", "10.0.0.0", 24, "10.0.9.6", 3, 0),        // 5 other device
        Route("va", "10.1.0.0", 16, "10.0.9.7", 1, 0),        // 6 no gateway flag
        Route("va", "172.16.0.0", 12, "10.0.9.8", 2, 0),      // 7 not up
    };
    struct Case
    {
        const char* Device;
        const char* Destination;
        int Expected;
    } cases[] = {
        // A route whose range does not hold the destination is no candidate,
        // however many leading bits it shares with it.
        {"va", "192.168.6.1", 0},
        {"va", "192.168.5.9", 1},
        // The longest prefix wins, then the lower metric.
        {"va", "10.0.0.5", 4},
        {"va", "10.0.1.5", 2},
        {"va", "10.1.2.3", 2},
        {"va", "172.16.0.1", 0},
        {"vb", "10.0.0.5", 5},
        {"vb", "10.0.1.5", -1},
        {"vx", "10.0.0.5", -1},
    };
    for (const Case& c : cases)
    {
        const Bytes dst = IpBytes(c.Destination);
        EXPECT_EQ(c.Expected, XpNetworkLinux::SelectBestRoute(routes, c.Device, false, dst.data()))
            << c.Device << " " << c.Destination;
    }

    // The /64 route has the worse metric, 1024 against 1, and still wins for an address inside it:
    // the metric counts just between equal prefix lengths. 2001:db8:99:1::42 is outside the /64
    // but inside the /48, and 2001:db8:aa::42 is left to the default route.
    const std::vector<XpNetworkLinux::RouteEntry> routes6 = {
        Route("va", "::", 0, "fe80::1", 3, 1024),
        Route("va", "2001:db8:99::", 64, "fe80::2", 3, 1024),
        Route("va", "2001:db8:99::", 48, "fe80::3", 3, 1),
    };
    const Bytes inside = IpBytes("2001:db8:99::42");
    const Bytes beside = IpBytes("2001:db8:99:1::42");
    const Bytes away = IpBytes("2001:db8:aa::42");
    EXPECT_EQ(1, XpNetworkLinux::SelectBestRoute(routes6, "va", true, inside.data()));
    EXPECT_EQ(2, XpNetworkLinux::SelectBestRoute(routes6, "va", true, beside.data()));
    EXPECT_EQ(0, XpNetworkLinux::SelectBestRoute(routes6, "va", true, away.data()));
}

TEST(XpNetworkLinuxTables, ArpAndVlanLines)
{
    unsigned char ip[4];
    unsigned char mac[6];
    unsigned flags = 0;
    EXPECT_FALSE(XpNetworkLinux::ParseArpLine(
        "IP address       HW type     Flags       HW address            Mask     Device", ip,
        flags, mac));
    ASSERT_TRUE(XpNetworkLinux::ParseArpLine(
        "10.77.1.2        0x1         0x2         02:00:00:00:0b:01     *        va", ip, flags,
        mac));
    EXPECT_EQ(IpBytes("10.77.1.2"), Bytes(ip, ip + 4));
    EXPECT_EQ(2u, flags);
    EXPECT_EQ((Bytes{0x02, 0, 0, 0, 0x0b, 0x01}), Bytes(mac, mac + 6));
    // The same line as before except for 300, which does not fit into one byte of an address.
    EXPECT_FALSE(XpNetworkLinux::ParseArpLine(
        "10.77.1.300      0x1         0x2         02:00:00:00:0b:01     *        va", ip, flags,
        mac));

    XpNetworkLinux::VlanEntry entry;
    // The table opens with two heading lines of different shape, and the parser has to turn down
    // both.
    EXPECT_FALSE(XpNetworkLinux::ParseVlanLine("VLAN Dev name    | VLAN ID", entry));
    EXPECT_FALSE(
        XpNetworkLinux::ParseVlanLine("Name-Type: VLAN_NAME_TYPE_RAW_PLUS_VID_NO_PAD", entry));
    // The fields are separated by bars and padded with blanks. Neither the padding nor the newline
    // may end up in the names, as these are compared with interface names.
    ASSERT_TRUE(XpNetworkLinux::ParseVlanLine("eth0.100       | 100  | eth0\n", entry));
    EXPECT_EQ("eth0.100", entry.Device);
    EXPECT_EQ(100, entry.Id);
    EXPECT_EQ("eth0", entry.Base);
}

// A netlink message of the neighbour table.
void AppendNeighbour(Bytes& buffer, uint16_t type, int ifIndex, uint16_t state, const Bytes& dst,
                     const Bytes& mac)
{
    // The body is put together first, ndmsg and then the attributes, because the netlink header in
    // front of it has to state the total length.
    Bytes body(NLMSG_ALIGN(sizeof(ndmsg)), 0);
    ndmsg message;
    std::memset(&message, 0, sizeof(message));
    message.ndm_family = AF_INET6;
    message.ndm_ifindex = ifIndex;
    message.ndm_state = state;
    std::memcpy(body.data(), &message, sizeof(message));
    auto attribute = [&body](uint16_t attrType, const Bytes& payload) {
        rtattr header;
        // rta_len covers header and payload but not the padding, while the buffer grows by the
        // padded size. For a MAC address that is 4 + 6 = 10 bytes stated and 12 bytes used;
        // without the padding the next header would start at the wrong place.
        header.rta_len = static_cast<unsigned short>(RTA_LENGTH(payload.size()));
        header.rta_type = attrType;
        const size_t at = body.size();
        body.resize(at + RTA_ALIGN(header.rta_len), 0);
        // The structures are copied in with memcpy, since a byte vector gives no typed object to
        // write through.
        std::memcpy(body.data() + at, &header, sizeof(header));
        std::memcpy(body.data() + at + RTA_LENGTH(0), payload.data(), payload.size());
    };
    attribute(NDA_DST, dst);
    attribute(NDA_LLADDR, mac);
    nlmsghdr header;
    std::memset(&header, 0, sizeof(header));
    // With a 16-byte address this is 16 for the header, 12 for ndmsg, 20 for the address attribute
    // and 12 for the padded MAC attribute: 60 bytes. This is a multiple of 4, so messages can be
    // appended one after the other.
    header.nlmsg_len = static_cast<uint32_t>(NLMSG_HDRLEN + body.size());
    header.nlmsg_type = type;
    const size_t at = buffer.size();
    buffer.resize(at + NLMSG_HDRLEN, 0);
    std::memcpy(buffer.data() + at, &header, sizeof(header));
    buffer.insert(buffer.end(), body.begin(), body.end());
}

void AppendDone(Bytes& buffer)
{
    nlmsghdr header;
    std::memset(&header, 0, sizeof(header));
    // The end message has a 4-byte payload, left at zero here, which makes it 20 bytes long.
    header.nlmsg_len = NLMSG_HDRLEN + 4;
    header.nlmsg_type = NLMSG_DONE;
    const size_t at = buffer.size();
    buffer.resize(at + header.nlmsg_len, 0);
    std::memcpy(buffer.data() + at, &header, sizeof(header));
}

TEST(XpNetworkLinuxTables, NeighbourDump)
{
    const Bytes wanted = IpBytes("fe80::b");
    const Bytes other = IpBytes("fe80::c");
    const Bytes mac = {2, 0, 0, 0, 0xb, 1};
    const Bytes oldMac = {2, 0, 0, 0, 0xb, 9};

    Bytes dump;
    // The first three messages each miss in one respect: address, interface or state. They carry
    // oldMac, so taking one of them by mistake shows in the comparison of the MAC address.
    AppendNeighbour(dump, RTM_NEWNEIGH, 7, NUD_REACHABLE, other, oldMac);
    AppendNeighbour(dump, RTM_NEWNEIGH, 8, NUD_REACHABLE, wanted, oldMac);   // other interface
    AppendNeighbour(dump, RTM_NEWNEIGH, 7, NUD_FAILED, wanted, oldMac);      // no valid address
    AppendNeighbour(dump, RTM_NEWNEIGH, 7, NUD_STALE, wanted, mac);
    unsigned char found[6] = {0};
    // Starts as true so that the check below sees FindNeighbour clear it. The buffer holds no end
    // message, which means that more of the dump may follow.
    bool done = true;
    ASSERT_TRUE(XpNetworkLinux::FindNeighbour(dump.data(), dump.size(), 7, wanted.data(), found,
                                              done));
    EXPECT_EQ(mac, Bytes(found, found + 6));
    EXPECT_FALSE(done);

    // The states that hold a valid address count; the end of the dump says so.
    for (uint16_t state : {NUD_REACHABLE, NUD_STALE, NUD_DELAY, NUD_PROBE, NUD_PERMANENT})
    {
        Bytes one;
        AppendNeighbour(one, RTM_NEWNEIGH, 7, state, wanted, mac);
        EXPECT_TRUE(XpNetworkLinux::FindNeighbour(one.data(), one.size(), 7, wanted.data(), found,
                                                  done))
            << state;
    }
    Bytes none;
    // An incomplete entry is still being resolved, so its MAC address must not be used even if the
    // message has one. The end message after it is reached and sets done.
    AppendNeighbour(none, RTM_NEWNEIGH, 7, NUD_INCOMPLETE, wanted, mac);
    AppendDone(none);
    EXPECT_FALSE(XpNetworkLinux::FindNeighbour(none.data(), none.size(), 7, wanted.data(), found,
                                               done));
    EXPECT_TRUE(done);

    // A message that claims more bytes than arrived ends the walk.
    Bytes cut;
    AppendNeighbour(cut, RTM_NEWNEIGH, 7, NUD_REACHABLE, wanted, mac);
    // The header still says 60 bytes but 56 are left, and the cut goes through the MAC address, of
    // which 4 bytes remain. The length has to be checked before the attributes are read, or the
    // search would run past the buffer.
    cut.resize(cut.size() - 4);
    EXPECT_FALSE(XpNetworkLinux::FindNeighbour(cut.data(), cut.size(), 7, wanted.data(), found,
                                               done));
    EXPECT_TRUE(done);
}

TEST(XpNetworkLinuxTables, FixedAnswers)
{
    XpNetworkLinux network;
    EXPECT_TRUE(network.SSMSupported(false));
    EXPECT_TRUE(network.SSMSupported(true));
    int a, b, c, d;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, network.GetOrbNwApDriverVersion(a, b, c, d));
}

//-----------------------------------------------------------------------------
// Against real interfaces: namespace "host" has va (and, where a test adds
// it, vav), namespace "peer" the other ends.

const unsigned char SecondMac[6] = {0x02, 0, 0, 0, 0x0c, 0x01};
const unsigned char UnknownMac[6] = {0x02, 0, 0, 0, 0x0e, 0x0e};

class XpNetworkLinuxTest : public AddressedVethPairTest
{
protected:
    void SetUp() override
    {
        AddressedVethPairTest::SetUp();
        // A skip or fatal failure in the base SetUp returns from that function alone, so it is
        // checked here before m_Host is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Both routes are more specific than the default routes and use another gateway, .3
        // instead of .2 and fe80::c instead of fe80::b. The gateway in a result therefore tells
        // which route was taken.
        ASSERT_TRUE(IpCommands(*m_Host, {"route add 192.168.5.0/24 via 10.77.1.3",
                                         "-6 route add 2001:db8:99::/64 via fe80::c dev va"}));
    }

    // A second interface in the host (its peer vd in the peer namespace),
    // whose name holds that of the first.
    void AddSecondInterface()
    {
        // The pair gets its MAC addresses here but no IPv4 address; tests that need addresses on
        // vav add them. The name begins with "va", so a lookup that compares just the beginning of
        // a name would mix up the two.
        ASSERT_TRUE(NetNamespace::AddVethPair(*m_Host, "vav", "02:00:00:00:0c:01", *m_Peer, "vd",
                                              "02:00:00:00:0d:01"))
            << m_Host->Error() << m_Peer->Error();
    }

    XpNetworkLinux m_Network;
};

TEST_F(XpNetworkLinuxTest, AddressesOfTheInterface)
{
    struct Case
    {
        KyAddressType Type;
        // For KY_ADDR_IPV6_SAME_RANGE the address passed in selects the network: fd77::99 leads to
        // fd77::a. The unspecified address "::" leads to the global one. The other types have no
        // hint and start from zeros.
        const char* Hint;
        const char* Address;
        const char* Mask;
        const char* Gateway;
    } cases[] = {
        {KY_ADDR_IPV4, nullptr, "10.77.1.1", "255.255.255.0", "10.77.1.2"},
        {KY_ADDR_IPV6_LINK_LOCAL, nullptr, "fe80::a", "ffff:ffff:ffff:ffff::", "fe80::b"},
        {KY_ADDR_IPV6_SITE_LOCAL, nullptr, "fd77::a", "ffff:ffff:ffff:ffff::", "fe80::b"},
        {KY_ADDR_IPV6_GLOBAL, nullptr, "2001:db8:77::a", "ffff:ffff:ffff:ffff::", "fe80::b"},
        {KY_ADDR_IPV6_SAME_RANGE, "2001:db8:77::1234", "2001:db8:77::a", "ffff:ffff:ffff:ffff::",
         "fe80::b"},
        {KY_ADDR_IPV6_SAME_RANGE, "fd77::99", "fd77::a", "ffff:ffff:ffff:ffff::", "fe80::b"},
        {KY_ADDR_IPV6_SAME_RANGE, "::", "2001:db8:77::a", "ffff:ffff:ffff:ffff::", "fe80::b"},
    };
    m_Host->Run([&] {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.Address) + " as type " + std::to_string(c.Type));
            const size_t length = c.Type == KY_ADDR_IPV4 ? 4 : 16;
            unsigned char ip[16] = {0}, mask[16], gateway[16];
            // The filler shows bytes that were not written: the zero half of an IPv6 mask has to
            // come from the call, not from the buffer.
            std::memset(mask, 0xEE, 16);
            std::memset(gateway, 0xEE, 16);
            if (c.Hint != nullptr)
                std::memcpy(ip, IpBytes(c.Hint).data(), 16);
            unsigned ifIndex = 0;
            // ip is both input and output, so it is filled anew for each case. The gateway
            // expected is that of the default route, not of the narrower routes from SetUp.
            ASSERT_EQ(NURVO_OK, m_Network.GetIpAddress(HostMac, 0, c.Type, ip, mask, gateway,
                                                       &ifIndex));
            EXPECT_EQ(IpBytes(c.Address), Bytes(ip, ip + length));
            EXPECT_EQ(IpBytes(c.Mask), Bytes(mask, mask + length));
            EXPECT_EQ(IpBytes(c.Gateway), Bytes(gateway, gateway + length));
            EXPECT_EQ(m_HostIndex, ifIndex);
        }

        // Every output may be left out.
        EXPECT_EQ(NURVO_OK, m_Network.GetIpAddress(HostMac, 0, KY_ADDR_IPV4, nullptr, nullptr,
                                                   nullptr, nullptr));
        // Any other type takes some IPv6 address of the interface.
        unsigned char ip[16] = {0};
        // 9 stands for a type without a case of its own. Which address comes back depends on the
        // order in which the kernel lists them, so the three addresses of va are all accepted.
        ASSERT_EQ(NURVO_OK, m_Network.GetIpAddress(HostMac, 0, static_cast<KyAddressType>(9), ip,
                                                   nullptr, nullptr, nullptr));
        const Bytes any(ip, ip + 16);
        EXPECT_TRUE(any == IpBytes("fe80::a") || any == IpBytes("fd77::a") || any == IpBytes("2001:db8:77::a"));
        // No address of that range.
        std::memcpy(ip, IpBytes("2001:db8:99::1").data(), 16);
        // SetUp adds a route to 2001:db8:99::/64, but va has no address in it. A route alone does
        // not make a range match.
        EXPECT_EQ(NURVO_E_NO_ADAPTER_IP_ADDR,
                  m_Network.GetIpAddress(HostMac, 0, KY_ADDR_IPV6_SAME_RANGE, ip, nullptr,
                                         nullptr, nullptr));
    });
}

TEST_F(XpNetworkLinuxTest, InterfaceNotFoundAndVlans)
{
    AddSecondInterface();
    // nodad skips duplicate address detection, during which the new address would be tentative and
    // not yet usable.
    ASSERT_TRUE(m_Host->Ip("-6 addr add fd78::c/64 dev vav nodad")) << m_Host->Error();
    m_Host->Run([&] {
        unsigned char ip[16];
        EXPECT_EQ(NURVO_E_NW_DRIVER, m_Network.GetIpAddress(UnknownMac, 0, KY_ADDR_IPV4, ip,
                                                            nullptr, nullptr, nullptr));
        // Without a VLAN device over va the name used is "va.100", which has
        // no address.
        EXPECT_EQ(NURVO_E_VLAN_NOT_FOUND,
                  m_Network.GetIpAddress(HostMac, 100, KY_ADDR_IPV4, ip, nullptr, nullptr,
                                         nullptr));
        std::string name;
        // The name is composed from the base name and the VLAN number, and the call succeeds
        // although there is no such device. A true result is thus no proof that the interface
        // exists; VLAN 0 gives the plain name.
        ASSERT_TRUE(XpNetworkLinux::GetInterfaceName(HostMac, 100, name));
        EXPECT_EQ("va.100", name);
        ASSERT_TRUE(XpNetworkLinux::GetInterfaceName(HostMac, 0, name));
        EXPECT_EQ("va", name);
        ASSERT_TRUE(XpNetworkLinux::GetInterfaceName(m_HostIndex, name));
        EXPECT_EQ("va", name);
        EXPECT_FALSE(XpNetworkLinux::GetInterfaceName(99999u, name));
        EXPECT_FALSE(XpNetworkLinux::IsVlanInterfaceName("va"));

        // An interface without an IPv4 address.
        EXPECT_EQ(NURVO_E_NO_ADAPTER_IP_ADDR,
                  m_Network.GetIpAddress(SecondMac, 0, KY_ADDR_IPV4, ip, nullptr, nullptr,
                                         nullptr));
        EXPECT_EQ(NURVO_OK, m_Network.GetIpAddress(SecondMac, 0, KY_ADDR_IPV6_SITE_LOCAL, ip,
                                                   nullptr, nullptr, nullptr));
        EXPECT_EQ(IpBytes("fd78::c"), Bytes(ip, ip + 16));
        // A gateway route of va is not one of vav.
        unsigned char gateway[16];
        // The buffer is not initialised, so the zeros expected below must be written by the call.
        // A missing gateway is no error: the result stays NURVO_OK and the address is all zeros.
        EXPECT_EQ(NURVO_OK, m_Network.GetIpAddress(SecondMac, 0, KY_ADDR_IPV6_SITE_LOCAL, ip,
                                                   nullptr, gateway, nullptr));
        EXPECT_EQ(Bytes(16, 0), Bytes(gateway, gateway + 16));
    });
}

TEST_F(XpNetworkLinuxTest, TablesAreReadAsTheCallingThreadSeesThem)
{
    unsigned char ip[4];
    // Outside the namespace nobody has the MAC address.
    EXPECT_EQ(NURVO_E_NW_DRIVER,
              m_Network.GetIpAddress(HostMac, 0, KY_ADDR_IPV4, ip, nullptr, nullptr, nullptr));
    // The same object that found nothing outside now finds the address, so answers must not be
    // kept from one call to the next.
    m_Host->Run([&] {
        EXPECT_EQ(NURVO_OK,
                  m_Network.GetIpAddress(HostMac, 0, KY_ADDR_IPV4, ip, nullptr, nullptr, nullptr));
        EXPECT_TRUE(m_Network.IpV6Supported());
    });
}

TEST_F(XpNetworkLinuxTest, OwnAddresses)
{
    m_Host->Run([&] {
        EXPECT_EQ(NURVO_OK, m_Network.IsOwnIpAddressValid(false, HostMac, 0, IpBytes("10.77.1.1").data()));
        EXPECT_EQ(NURVO_E_INVALID_IP_ADDR,
                  m_Network.IsOwnIpAddressValid(false, HostMac, 0, IpBytes("10.77.1.2").data()));
        EXPECT_EQ(NURVO_OK, m_Network.IsOwnIpAddressValid(true, HostMac, 0, IpBytes("fd77::a").data()));
        EXPECT_EQ(NURVO_E_INVALID_IP_ADDR,
                  m_Network.IsOwnIpAddressValid(true, HostMac, 0, IpBytes("fd77::b").data()));
        // An address of no interface with that MAC is not judged.
        EXPECT_EQ(NURVO_OK,
                  m_Network.IsOwnIpAddressValid(false, UnknownMac, 0, IpBytes("10.77.1.2").data()));
    });
}

TEST_F(XpNetworkLinuxTest, InterfaceList)
{
    AddSecondInterface();
    ASSERT_TRUE(m_Host->Ip("addr add 10.78.1.1/24 dev vav")) << m_Host->Error();
    const unsigned secondIndex = m_Host->IfIndex("vav");
    m_Host->Run([&] {
        _IpItfInfo list[4];
        // The filler makes sure that fields expected to be zero are really cleared by
        // GetInterfaces.
        std::memset(list, 0xEE, sizeof(list));
        int count = -1;
        ASSERT_EQ(NURVO_OK, m_Network.GetInterfaces(4, count, list));
        // The loop-back interface cannot carry multicast and is not listed.
        ASSERT_EQ(2, count);
        // The order of the list is not part of the contract, so it is sorted by index. va was
        // created before vav and has the lower index, which matches the order of expected.
        std::sort(list, list + 2, [](const _IpItfInfo& a, const _IpItfInfo& b) {
            return a.m_ItfIndex < b.m_ItfIndex;
        });
        const struct
        {
            const unsigned char* Mac;
            const char* Ip;
            const char* Name;
            unsigned Index;
        } expected[] = {{HostMac, "10.77.1.1", "va", m_HostIndex},
                        {SecondMac, "10.78.1.1", "vav", secondIndex}};
        for (int i = 0; i < 2; i++)
        {
            SCOPED_TRACE(expected[i].Name);
            EXPECT_EQ(Bytes(expected[i].Mac, expected[i].Mac + 6),
                      Bytes(list[i].m_MacAddr, list[i].m_MacAddr + 6));
            EXPECT_EQ(6, list[i].m_ItfType);
            EXPECT_EQ(IpBytes(expected[i].Ip), Bytes(list[i].m_IpV4, list[i].m_IpV4 + 4));
            EXPECT_EQ(static_cast<int>(expected[i].Index), list[i].m_ItfIndex);
            EXPECT_EQ(KyDjb2(expected[i].Name), list[i].m_NameHash);
            // These 48 bytes are room for three IPv6 addresses. They stay zero even for va, which
            // has IPv6 addresses: this list reports IPv4 alone.
            EXPECT_EQ(Bytes(48, 0), Bytes(&list[i].m_IpV6[0][0], &list[i].m_IpV6[0][0] + 48));
        }

        // Room for one: the first comes back with NURVO_E_BUF_TOO_SMALL.
        _IpItfInfo one;
        EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, m_Network.GetInterfaces(1, count, &one));
        // count is the number of entries written, not the number found. Two interfaces qualify
        // here, so a caller cannot learn from it how large the list should be.
        EXPECT_EQ(1, count);
        EXPECT_EQ(6, one.m_ItfType);
    });
}

TEST_F(XpNetworkLinuxTest, BestRoute)
{
    m_Host->Run([&] {
        struct Case
        {
            bool IpV6;
            const char* Destination;
            const char* Gateway;
        } cases[] = {
            {false, "192.168.5.7", "10.77.1.3"},
            {false, "192.168.6.7", "10.77.1.2"},
            {true, "2001:db8:99::1", "fe80::c"},
            {true, "2001:db8:aa::1", "fe80::b"},
        };
        for (const Case& c : cases)
        {
            unsigned char gateway[16] = {0};
            ASSERT_EQ(NURVO_OK, m_Network.GetBestRoute(m_HostIndex, c.IpV6, nullptr, nullptr,
                                                       IpBytes(c.Destination).data(), gateway))
                << c.Destination;
            EXPECT_EQ(IpBytes(c.Gateway), Bytes(gateway, gateway + (c.IpV6 ? 16 : 4))) << c.Destination;
        }
        unsigned char gateway[16];
        EXPECT_EQ(NURVO_E_NOT_FOUND, m_Network.GetBestRoute(99999u, false, nullptr, nullptr,
                                                            IpBytes("192.168.5.7").data(), gateway));
    });
    // An interface without gateway routes.
    AddSecondInterface();
    const unsigned secondIndex = m_Host->IfIndex("vav");
    m_Host->Run([&] {
        unsigned char gateway[16];
        // The host does have a route to this destination, but over va. Asking for vav must not
        // return it.
        EXPECT_EQ(NURVO_E_NOT_FOUND, m_Network.GetBestRoute(secondIndex, false, nullptr, nullptr,
                                                            IpBytes("192.168.5.7").data(), gateway));
    });
}

TEST_F(XpNetworkLinuxTest, AdministrativeAndLinkState)
{
    NURVO_RESULT result = NURVO_OK;
    std::unique_ptr<IXpSocket> socket;
    m_Host->Run([&] {
        // The socket keeps the namespace it is created in, and the state queries go through it, so
        // it has to be made inside the host namespace.
        socket.reset(Xp::Instance()->NewSocket());
        result = socket->Init(AF_INET, SOCK_DGRAM, 0);
    });
    ASSERT_EQ(NURVO_OK, result);
    // Reads both states in one visit to the namespace. The results are carried out in local
    // variables and checked afterwards, so the helper can be called repeatedly while polling.
    auto state = [&](bool& adminUp, bool& linkUp) {
        NURVO_RESULT admin = NURVO_OK, link = NURVO_OK;
        m_Host->Run([&] {
            admin = m_Network.GetAdminStatus(HostMac, 0, socket.get(), adminUp, nullptr);
            link = m_Network.GetLinkStatus(HostMac, 0, socket.get(), linkUp);
        });
        EXPECT_EQ(NURVO_OK, admin);
        EXPECT_EQ(NURVO_OK, link);
    };
    bool adminUp = false, linkUp = false;
    state(adminUp, linkUp);
    EXPECT_TRUE(adminUp);
    EXPECT_TRUE(linkUp);

    // The peer's end down: administratively up, but no link (the kernel
    // takes the carrier away in the background).
    ASSERT_TRUE(m_Peer->Ip("link set vb down"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The loop reads at least once and stops as soon as the link is gone. If the deadline passes
    // first, the last reading still says up and the check below fails.
    do
    {
        state(adminUp, linkUp);
        if (!linkUp)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    EXPECT_TRUE(adminUp);
    EXPECT_FALSE(linkUp);

    ASSERT_TRUE(m_Host->Ip("link set va down"));
    // No polling is needed this time: the administrative state changes with the command, and the
    // link was already down.
    state(adminUp, linkUp);
    EXPECT_FALSE(adminUp);
    EXPECT_FALSE(linkUp);

    m_Host->Run([&] {
        bool up = true;
        // An unknown MAC address gives NURVO_E_INTERNAL here, whereas GetIpAddress answers
        // NURVO_E_NW_DRIVER for it.
        EXPECT_EQ(NURVO_E_INTERNAL, m_Network.GetAdminStatus(UnknownMac, 0, socket.get(), up, nullptr));
        EXPECT_EQ(NURVO_E_INTERNAL, m_Network.GetLinkStatus(UnknownMac, 0, socket.get(), up));
        EXPECT_EQ(NURVO_E_INVALID_ARG, m_Network.GetLinkStatus(HostMac, 0, nullptr, up));
    });
}

// A UDP socket of the peer on port 4 of address, collecting probes.
class ProbeListener
{
public:
    // Opens the socket on a thread inside the peer namespace. Afterwards it can be read from any
    // thread, as it keeps its namespace. Create the listener before the lookup under test, because
    // datagrams sent to a port without a socket are lost.
    ProbeListener(NetNamespace& peer, const char* address) : m_Fd(-1)
    {
        const Bytes ip = IpBytes(address);
        peer.Run([&] {
            sockaddr_storage local;
            std::memset(&local, 0, sizeof(local));
            socklen_t length;
            if (ip.size() == 16)
            {
                sockaddr_in6& a = reinterpret_cast<sockaddr_in6&>(local);
                a.sin6_family = AF_INET6;
                a.sin6_port = htons(4);
                std::memcpy(&a.sin6_addr, ip.data(), 16);
                // A link-local address such as fe80::b is ambiguous without an interface, and bind
                // refuses it then. The index is looked up within Run because vb exists in the peer
                // namespace.
                a.sin6_scope_id = if_nametoindex("vb");
                length = sizeof(a);
            }
            else
            {
                sockaddr_in& a = reinterpret_cast<sockaddr_in&>(local);
                a.sin_family = AF_INET;
                a.sin_port = htons(4);
                std::memcpy(&a.sin_addr, ip.data(), 4);
                length = sizeof(a);
            }
            m_Fd = socket(local.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            EXPECT_EQ(0, bind(m_Fd, reinterpret_cast<sockaddr*>(&local), length))
                << std::strerror(errno);
        });
    }
    ~ProbeListener()
    {
        if (m_Fd >= 0)
            close(m_Fd);
    }

    // Collects datagrams until count arrived (or 10 s passed), then checks
    // that no further one is waiting.
    std::vector<std::string> Collect(size_t count)
    {
        std::vector<std::string> probes;
        // The limit applies to each recv, so it bounds the gap between two datagrams rather than
        // the whole collection.
        timeval timeout = {10, 0};
        setsockopt(m_Fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        char buffer[64];
        while (probes.size() < count)
        {
            const ssize_t n = recv(m_Fd, buffer, sizeof(buffer), 0);
            if (n < 0)
                break;
            // Built from pointer and length, since the probe contains a zero byte that must be
            // kept for the comparison.
            probes.emplace_back(buffer, static_cast<size_t>(n));
        }
        // A surplus datagram is added to the result, so comparing with exactly count texts fails.
        // With a count of 0 the loop is skipped and this read alone shows whether something has
        // arrived; it does not wait.
        const ssize_t extra = recv(m_Fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (extra >= 0)
            probes.emplace_back(buffer, static_cast<size_t>(extra));
        return probes;
    }

private:
    int m_Fd;
};

// Nine letters and a zero byte that belongs to the datagram. Without the explicit length of 10 the
// string would end before it.
const std::string ProbeText("ValmorArp\0", 10);

TEST_F(XpNetworkLinuxTest, DestinationMacIpV4)
{
    ProbeListener listener(*m_Peer, "10.77.1.2");
    unsigned char mac[6] = {0};
    NURVO_RESULT result = NURVO_E_INTERNAL;
    m_Host->Run([&] {
        // Source, destination and interface index are all passed in. The call comes back when the
        // MAC address is known, so the probe it sent is already on its way when Collect runs.
        result = m_Network.GetDstMacAddress(IpBytes("10.77.1.1").data(), IpBytes("10.77.1.2").data(), false,
                                            m_HostIndex, mac);
    });
    ASSERT_EQ(NURVO_OK, result);
    EXPECT_EQ(Bytes(PeerMac, PeerMac + 6), Bytes(mac, mac + 6));
    // Nothing was known, so one probe made the kernel ask; then the answer
    // was in its table.
    EXPECT_EQ(std::vector<std::string>{ProbeText}, listener.Collect(1));

    // Known now: no further probe.
    m_Host->Run([&] {
        result = m_Network.GetDstMacAddress(IpBytes("10.77.1.1").data(), IpBytes("10.77.1.2").data(), false,
                                            m_HostIndex, mac);
    });
    EXPECT_EQ(NURVO_OK, result);
    // The first Collect has emptied the socket, so anything found here would come from the second
    // lookup.
    EXPECT_TRUE(listener.Collect(0).empty());
}

TEST_F(XpNetworkLinuxTest, DestinationMacIpV6)
{
    ProbeListener listener(*m_Peer, "fe80::b");
    unsigned char mac[6] = {0};
    NURVO_RESULT result = NURVO_E_INTERNAL;
    m_Host->Run([&] {
        // Both addresses are link-local and do not tell the interface by themselves; the index
        // does.
        result = m_Network.GetDstMacAddress(IpBytes("fe80::a").data(), IpBytes("fe80::b").data(), true,
                                            m_HostIndex, mac);
    });
    ASSERT_EQ(NURVO_OK, result);
    EXPECT_EQ(Bytes(PeerMac, PeerMac + 6), Bytes(mac, mac + 6));
    EXPECT_EQ(std::vector<std::string>{ProbeText}, listener.Collect(1));
}

TEST_F(XpNetworkLinuxTest, SilentDestinationTimesOutAfterTenProbes)
{
    // The peer takes datagrams for these addresses but, sitting behind the
    // gateway, they never enter the host's neighbour tables.
    ASSERT_TRUE(m_Peer->Ip("addr add 10.79.0.99/32 dev lo")) << m_Peer->Error();
    ASSERT_TRUE(m_Peer->Ip("-6 addr add 2001:db8:79::99/128 dev lo")) << m_Peer->Error();
    ASSERT_TRUE(m_Peer->Sysctl("ipv4/conf/all/rp_filter", "0"));
    ASSERT_TRUE(m_Host->Ip("-6 route add 2001:db8:79::/64 via fe80::b dev va")) << m_Host->Error();
    struct Case
    {
        bool IpV6;
        const char* Source;
        const char* Silent;
    } cases[] = {{false, "10.77.1.1", "10.79.0.99"}, {true, "2001:db8:77::a", "2001:db8:79::99"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Silent);
        // Each case has its own listener, closed at the end of the pass, so the probes of one
        // family cannot be counted for the other.
        ProbeListener listener(*m_Peer, c.Silent);
        unsigned char mac[6] = {1, 2, 3, 4, 5, 6};
        NURVO_RESULT result = NURVO_OK;
        m_Host->Run([&] {
            result = m_Network.GetDstMacAddress(IpBytes(c.Source).data(), IpBytes(c.Silent).data(), c.IpV6,
                                                m_HostIndex, mac);
        });
        EXPECT_EQ(NURVO_E_DST_MAC_ADDR, result);
        // By now the lookup has given up and its probes wait in the socket. Collect(10) would
        // return an eleventh as well, so this fixes the number at exactly ten.
        EXPECT_EQ(std::vector<std::string>(10, ProbeText), listener.Collect(10));
    }
}

TEST_F(XpNetworkLinuxTest, DestinationMacFailures)
{
    m_Host->Run([&] {
        unsigned char mac[6];
        // A source address the host does not have cannot be bound.
        EXPECT_EQ(NURVO_E_INTERNAL,
                  m_Network.GetDstMacAddress(IpBytes("10.99.1.1").data(), IpBytes("10.77.1.2").data(),
                                             false, m_HostIndex, mac));
        // An index without an interface gives the same error as an unknown MAC address in
        // GetIpAddress. The source address is valid here, which keeps this failure apart from the
        // one above.
        EXPECT_EQ(NURVO_E_NW_DRIVER,
                  m_Network.GetDstMacAddress(IpBytes("10.77.1.1").data(), IpBytes("10.77.1.2").data(),
                                             false, 99999u, mac));
    });
}

} // namespace
