/*
 * Tests how NwUtility prepares channels and handles group membership, in two ways. The membership
 * tests pass in a socket that records its options instead of calling the system, so the request
 * bytes, their order and the reaction to a failing option can be compared exactly. The channel
 * tests work on a real interface pair: a channel is prepared on the host side, and for multicast
 * the group is joined on the socket it returned and datagrams sent from the peer show whether bind
 * and source filter work. Sockets handed out by the prepare functions belong to the test, which
 * has to delete them.
 */
#include "NetNamespace.h"
#include "Xp/NwUtility.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A vector compares by content in EXPECT_EQ, where plain arrays would compare as pointers.
typedef std::vector<unsigned char> Bytes;

_KyIpSrcFlt SocketFilter(const char* text, unsigned short port)
{
    _KyIpSrcFlt filter;
    std::memset(&filter, 0, sizeof(filter));
    const Bytes ip = IpBytes(text);
    std::memcpy(filter.m_Ip, ip.data(), ip.size());
    filter.m_Port = port;
    return filter;
}

//-----------------------------------------------------------------------------
// Membership requests, seen through a socket that records its options.

struct Option
{
    int Level;
    int Name;
    // A copy, because the request passed to SetOpt is a local of the calling function and gone by
    // the time a test looks at it.
    Bytes Value;
};

// Only SetOpt does real work. Apart from Close, the other calls answer NURVO_E_NOT_SUPPORTED, as
// the membership functions need nothing but options.
class RecordingSocket : public IXpSocket
{
public:
    std::vector<Option> Options;
    // -1 matches none of the option names used here, so by default each option succeeds.
    int FailingName = -1;           // this option fails ...
    NURVO_RESULT Failure = NURVO_E_INVALID_ARG;     // ... with this code

    NURVO_RESULT SetOpt(int level, int option, const void* value, int length) override
    {
        const unsigned char* bytes = static_cast<const unsigned char*>(value);
        // The option is recorded before the failure is decided, so a refused option counts as
        // well; the Failures test relies on this.
        Options.push_back({level, option, Bytes(bytes, bytes + length)});
        return option == FailingName ? Failure : NURVO_OK;
    }

    NURVO_RESULT Init(int, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT Init(int, int, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT Close() override { return NURVO_OK; }
    NURVO_RESULT Bind(const sockaddr*, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT Listen(int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT Accept(IXpSocket*&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT Connect(const sockaddr*, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetName(sockaddr*, int&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetOpt(int, int, void*, int&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT IoCtl(unsigned, void*) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT Receive(char*, int&, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT Receive(char*, int&, int, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT ReceiveTxTime(char*, int&, int, int, int&, uint64_t&, uint64_t&) override
    {
        return NURVO_E_NOT_SUPPORTED;
    }
    NURVO_RESULT ReceiveFrom(char*, int&, int, sockaddr*, int&) override
    {
        return NURVO_E_NOT_SUPPORTED;
    }
    NURVO_RESULT ReceiveFrom(char*, int&, int, sockaddr*, int&, int) override
    {
        return NURVO_E_NOT_SUPPORTED;
    }
    NURVO_RESULT Send(const char*, int, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT Send(const char*, int, int, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT SendTo(const char*, int, int, const sockaddr*, int) override
    {
        return NURVO_E_NOT_SUPPORTED;
    }
    NURVO_RESULT SendTo(const char*, int, int, const sockaddr*, int, int) override
    {
        return NURVO_E_NOT_SUPPORTED;
    }
    NURVO_RESULT SetBlocking(bool) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT ShutdownReceive() override { return NURVO_E_NOT_SUPPORTED; }
};

// The address each IPv4 request names, in order: group, interface, source.
std::vector<Bytes> V4Request(const Option& option)
{
    std::vector<Bytes> parts;
    // The request is cut into groups of four bytes, which relies on its fields being laid out as
    // group, interface, source. An ip_mreq of 8 bytes gives two parts and an ip_mreq_source of 12
    // gives three.
    for (size_t at = 0; at + 4 <= option.Value.size(); at += 4)
        parts.push_back(Bytes(option.Value.begin() + at, option.Value.begin() + at + 4));
    return parts;
}

const unsigned char LocalIp[4] = {10, 0, 0, 1};

TEST(NwUtilityMembership, AnySourceWithoutFilters)
{
    RecordingSocket socket;
    const Bytes group = IpBytes("239.1.2.3");
    // The interface index 7 appears nowhere in the recorded request, because IPv4 names the
    // interface by LocalIp.
    EXPECT_EQ(NURVO_OK, NwUtility::AddMultiCastMemberShip(false, 7, &socket, LocalIp,
                                                          group.data(), {}));
    ASSERT_EQ(1u, socket.Options.size());
    EXPECT_EQ(IPPROTO_IP, socket.Options[0].Level);
    EXPECT_EQ(IP_ADD_MEMBERSHIP, socket.Options[0].Name);
    // Comparing the whole list also checks that there is no third part, that is, no source.
    EXPECT_EQ((std::vector<Bytes>{group, Bytes(LocalIp, LocalIp + 4)}), V4Request(socket.Options[0]));

    // Cleared so that entry 0 is the leave and not the earlier join.
    socket.Options.clear();
    NwUtility::DropMultiCastMemberShip(false, 7, &socket, LocalIp, group.data(), {});
    ASSERT_EQ(1u, socket.Options.size());
    EXPECT_EQ(IP_DROP_MEMBERSHIP, socket.Options[0].Name);
}

// Joining skips an address it has already seen while leaving does not, so the two expected lists
// can differ in length: A, A, B gives two joins but three leaves.
TEST(NwUtilityMembership, OneJoinPerDistinctSource)
{
    struct Case
    {
        const char* Name;
        std::vector<_KyIpSrcFlt> Filters;
        std::vector<int> Joins;         // option names in order
        // Can be shorter than Joins, since an any-source join names no source.
        std::vector<const char*> Sources;   // of the source-specific joins
        std::vector<int> Leaves;
    } cases[] = {
        {"A, A, B",
         {SocketFilter("10.0.0.5", 0), SocketFilter("10.0.0.5", 0), SocketFilter("10.0.0.6", 0)},
         {IP_ADD_SOURCE_MEMBERSHIP, IP_ADD_SOURCE_MEMBERSHIP},
         {"10.0.0.5", "10.0.0.6"},
         {IP_DROP_SOURCE_MEMBERSHIP, IP_DROP_SOURCE_MEMBERSHIP, IP_DROP_SOURCE_MEMBERSHIP}},
        {"same address, other ports",
         {SocketFilter("10.0.0.5", 1000), SocketFilter("10.0.0.5", 2000)},
         {IP_ADD_SOURCE_MEMBERSHIP},
         {"10.0.0.5"},
         {IP_DROP_SOURCE_MEMBERSHIP, IP_DROP_SOURCE_MEMBERSHIP}},
        {"any source and one source",
         {SocketFilter("0.0.0.0", 1000), SocketFilter("10.0.0.6", 0)},
         {IP_ADD_MEMBERSHIP, IP_ADD_SOURCE_MEMBERSHIP},
         {"10.0.0.6"},
         {IP_DROP_MEMBERSHIP, IP_DROP_SOURCE_MEMBERSHIP}},
    };
    const Bytes group = IpBytes("232.1.1.1");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        RecordingSocket socket;
        // The source-specific cases need a system for which SSMSupported(false) holds; otherwise
        // the call returns NURVO_E_NOT_SUPPORTED before it sets the option.
        EXPECT_EQ(NURVO_OK, NwUtility::AddMultiCastMemberShip(false, 7, &socket, LocalIp,
                                                              group.data(), c.Filters));
        std::vector<int> names;
        std::vector<Bytes> sources;
        for (const Option& option : socket.Options)
        {
            EXPECT_EQ(IPPROTO_IP, option.Level);
            names.push_back(option.Name);
            const std::vector<Bytes> parts = V4Request(option);
            EXPECT_EQ(group, parts[0]);
            EXPECT_EQ(Bytes(LocalIp, LocalIp + 4), parts[1]);
            // Only these requests have a third part; reading parts[2] of an any-source request
            // would run past the end of the vector.
            if (option.Name == IP_ADD_SOURCE_MEMBERSHIP)
                sources.push_back(parts[2]);
        }
        EXPECT_EQ(c.Joins, names);
        std::vector<Bytes> expectedSources;
        for (const char* source : c.Sources)
            expectedSources.push_back(IpBytes(source));
        EXPECT_EQ(expectedSources, sources);

        // Leaving walks every entry, duplicates included.
        socket.Options.clear();
        NwUtility::DropMultiCastMemberShip(false, 7, &socket, LocalIp, group.data(), c.Filters);
        names.clear();
        for (const Option& option : socket.Options)
            names.push_back(option.Name);
        EXPECT_EQ(c.Leaves, names);
    }
}

// IPv6 requests carry the interface index, here 9, so a null local address is enough.
TEST(NwUtilityMembership, IpV6Requests)
{
    const Bytes group = IpBytes("ff3e::8000:1");
    const Bytes source = IpBytes("2001:db8::5");
    RecordingSocket socket;
    EXPECT_EQ(NURVO_OK, NwUtility::AddMultiCastMemberShip(true, 9, &socket, nullptr,
                                                          group.data(), {}));
    // Uses the same socket without clearing it, so entry 0 is the any-source join and entry 1 the
    // source-specific one.
    EXPECT_EQ(NURVO_OK, NwUtility::AddMultiCastMemberShip(true, 9, &socket, nullptr, group.data(),
                                                          {SocketFilter("2001:db8::5", 0)}));
    ASSERT_EQ(2u, socket.Options.size());

    EXPECT_EQ(IPPROTO_IPV6, socket.Options[0].Level);
    EXPECT_EQ(IPV6_JOIN_GROUP, socket.Options[0].Name);
    ipv6_mreq any;
    ASSERT_EQ(sizeof(any), socket.Options[0].Value.size());
    // Copied into a real struct because the recorded bytes need not be aligned for one.
    std::memcpy(&any, socket.Options[0].Value.data(), sizeof(any));
    EXPECT_EQ(0, std::memcmp(group.data(), &any.ipv6mr_multiaddr, 16));
    EXPECT_EQ(9u, any.ipv6mr_interface);

    EXPECT_EQ(IPPROTO_IPV6, socket.Options[1].Level);
    EXPECT_EQ(MCAST_JOIN_SOURCE_GROUP, socket.Options[1].Name);
    group_source_req specific;
    ASSERT_EQ(sizeof(specific), socket.Options[1].Value.size());
    std::memcpy(&specific, socket.Options[1].Value.data(), sizeof(specific));
    EXPECT_EQ(9u, specific.gsr_interface);
    // The request stores group and source as sockaddr_storage, so they are viewed as IPv6
    // addresses here. The family is checked too, because the system reads it to interpret the
    // rest.
    const sockaddr_in6& g = reinterpret_cast<const sockaddr_in6&>(specific.gsr_group);
    const sockaddr_in6& s = reinterpret_cast<const sockaddr_in6&>(specific.gsr_source);
    EXPECT_EQ(AF_INET6, g.sin6_family);
    EXPECT_EQ(0, std::memcmp(group.data(), &g.sin6_addr, 16));
    EXPECT_EQ(AF_INET6, s.sin6_family);
    EXPECT_EQ(0, std::memcmp(source.data(), &s.sin6_addr, 16));

    socket.Options.clear();
    // "::" is an empty address and becomes an any-source leave. The options follow the order of
    // the filters.
    NwUtility::DropMultiCastMemberShip(true, 9, &socket, nullptr, group.data(),
                                       {SocketFilter("::", 0), SocketFilter("2001:db8::5", 0)});
    ASSERT_EQ(2u, socket.Options.size());
    EXPECT_EQ(IPV6_LEAVE_GROUP, socket.Options[0].Name);
    EXPECT_EQ(MCAST_LEAVE_SOURCE_GROUP, socket.Options[1].Name);
}

// Each block has its own socket, so recorded options and the chosen failure don't carry over.
TEST(NwUtilityMembership, Failures)
{
    const Bytes group = IpBytes("232.1.1.1");
    {
        RecordingSocket socket;
        socket.FailingName = IP_ADD_MEMBERSHIP;
        // Failure keeps its default NURVO_E_INVALID_ARG, so this result shows that the option's
        // code was replaced. The second call gets there through an empty filter address instead of
        // an empty list, and its port 5 makes no difference.
        EXPECT_EQ(NURVO_E_MULTICASTJOIN,
                  NwUtility::AddMultiCastMemberShip(false, 7, &socket, LocalIp, group.data(), {}));
        EXPECT_EQ(NURVO_E_MULTICASTJOIN,
                  NwUtility::AddMultiCastMemberShip(false, 7, &socket, LocalIp, group.data(),
                                                    {SocketFilter("0.0.0.0", 5)}));
    }
    {
        // A failed source-specific join passes the option's code on and
        // stops there.
        RecordingSocket socket;
        socket.FailingName = IP_ADD_SOURCE_MEMBERSHIP;
        socket.Failure = NURVO_E_NOT_SUPPORTED;
        EXPECT_EQ(NURVO_E_NOT_SUPPORTED,
                  NwUtility::AddMultiCastMemberShip(false, 7, &socket, LocalIp, group.data(),
                                                    {SocketFilter("10.0.0.5", 0), SocketFilter("10.0.0.6", 0)}));
        // Missing source-specific support would return the same code but record nothing. A count
        // of 1 shows that the first source was tried and the second was not.
        EXPECT_EQ(1u, socket.Options.size());
    }
    {
        // Leaving ignores failures and goes on.
        RecordingSocket socket;
        socket.FailingName = IP_DROP_SOURCE_MEMBERSHIP;
        NwUtility::DropMultiCastMemberShip(false, 7, &socket, LocalIp, group.data(),
                                           {SocketFilter("10.0.0.5", 0), SocketFilter("10.0.0.6", 0)});
        EXPECT_EQ(2u, socket.Options.size());
    }
    // A null socket is refused before anything else is looked at.
    EXPECT_EQ(NURVO_E_INTERNAL,
              NwUtility::AddMultiCastMemberShip(false, 7, nullptr, LocalIp, group.data(), {}));
}

//-----------------------------------------------------------------------------
// Channel preparation against real interfaces: namespace "host" carries the
// channel's interface va, namespace "peer" the other end vb.

const unsigned char UnknownMac[6] = {0x02, 0, 0, 0, 0x0e, 0x0e};

class NwUtilityChannelTest : public AddressedVethPairTest
{
protected:
    // The next datagram on the socket (empty after 10 s without one).
    static std::string Receive(IXpSocket* socket)
    {
        char buffer[256];
        int length = sizeof(buffer);
        // length goes in as the buffer size and comes back as the datagram's size, which the
        // string needs because the data has no terminator. EXPECT is used because an ASSERT can't
        // stand in a function that returns a value.
        EXPECT_EQ(NURVO_OK, socket->Receive(buffer, length, 0, 10000));
        return std::string(buffer, static_cast<size_t>(length));
    }

};

// Unicast preparation only looks up the interface, so socket has to stay null in each successful
// call.
TEST_F(NwUtilityChannelTest, UnicastInputGetsAddressButNoSocket)
{
    // The look-ups have to run in the host namespace, as the interface with HostMac exists only
    // there.
    m_Host->Run([&] {
        unsigned char local[16] = {0}, mask[16] = {0};
        const Bytes dst = IpBytes("10.77.1.1");
        IXpSocket* socket = nullptr;
        unsigned ifIndex = 0;
        EXPECT_EQ(NURVO_OK, NwUtility::PrepareInputChannel(false, HostMac, 0, local, mask,
                                                           dst.data(), 5000, socket, ifIndex));
        EXPECT_EQ(nullptr, socket);
        EXPECT_EQ(IpBytes("10.77.1.1"), Bytes(local, local + 4));
        EXPECT_EQ(IpBytes("255.255.255.0"), Bytes(mask, mask + 4));
        EXPECT_EQ(m_HostIndex, ifIndex);

        // IPv6 unicast: the destination is the local address.
        const Bytes dst6 = IpBytes("2001:db8:77::a");
        // The same-range look-up gets 2001:db8:77::a as its hint. The mask comes from the
        // interface, the address from the destination itself.
        EXPECT_EQ(NURVO_OK, NwUtility::PrepareInputChannel(true, HostMac, 0, local, mask,
                                                           dst6.data(), 5000, socket, ifIndex));
        EXPECT_EQ(nullptr, socket);
        EXPECT_EQ(dst6, Bytes(local, local + 16));
        EXPECT_EQ(IpBytes("ffff:ffff:ffff:ffff::"), Bytes(mask, mask + 16));

        // An address of another range is not found on the interface.
        const Bytes elsewhere = IpBytes("2001:db8:99::1");
        // 2001:db8:99::1 lies outside the interface's 2001:db8:77::/64. Input has no fallback to
        // another address type, unlike output, so the look-up's error is returned.
        EXPECT_EQ(NURVO_E_NO_ADAPTER_IP_ADDR,
                  NwUtility::PrepareInputChannel(true, HostMac, 0, local, mask, elsewhere.data(),
                                                 5000, socket, ifIndex));
        // With a MAC that no interface has, the look-up fails with a different code, which is
        // passed on unchanged.
        EXPECT_EQ(NURVO_E_NW_DRIVER,
                  NwUtility::PrepareInputChannel(false, UnknownMac, 0, local, mask, dst.data(),
                                                 5000, socket, ifIndex));
    });
}

// Joins group on the host and returns the prepared socket.
struct Joined
{
    // Stays null until the preparation succeeds, which also satisfies PrepareInputChannel: it
    // deletes any socket it finds here.
    IXpSocket* Socket = nullptr;
    unsigned IfIndex = 0;
    unsigned char Local[16] = {0};
    // Frees the socket even when an ASSERT leaves the test early. A copy of this struct would
    // delete the same socket twice.
    ~Joined() { delete Socket; }
};

// Each case prepares and joins on the host, sends from the peer and reads a single datagram. The
// source to be filtered out sends first, so reading "wanted" first shows that the filter works
// without waiting for a timeout.
TEST_F(NwUtilityChannelTest, MulticastJoinReceivesFromPeer)
{
    struct Case
    {
        const char* Name;
        bool IpV6;
        const char* Group;
        std::vector<_KyIpSrcFlt> Filters;
        const char* OtherSource;    // sends first, filtered out
        const char* Source;
    } cases[] = {
        {"IPv4 any source", false, "239.77.0.1", {}, nullptr, "10.77.1.2"},
        {"IPv4 one source", false, "232.77.0.1", {SocketFilter("10.77.1.2", 0)}, "10.77.1.3",
         "10.77.1.2"},
        {"IPv6 any source", true, "ff15::77", {}, nullptr, "fd77::b"},
        {"IPv6 one source", true, "ff3e::8000:77", {SocketFilter("2001:db8:77::b", 0)}, "fd77::b",
         "2001:db8:77::b"},
    };
    unsigned short port = 5100;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // A port of its own for each case, 5101 to 5104, keeps late datagrams of one case out of
        // the next.
        port++;
        Joined joined;
        const Bytes group = IpBytes(c.Group);
        // A socket belongs to the namespace it was created in, so it has to be made in here but
        // can be read outside later.
        m_Host->Run([&] {
            unsigned char mask[16];
            ASSERT_EQ(NURVO_OK,
                      NwUtility::PrepareInputChannel(c.IpV6, HostMac, 0, joined.Local, mask,
                                                     group.data(), port, joined.Socket,
                                                     joined.IfIndex));
            ASSERT_NE(nullptr, joined.Socket);
            EXPECT_EQ(m_HostIndex, joined.IfIndex);
            // The join uses the interface index and local address that the preparation delivered:
            // IPv6 needs the former, IPv4 the latter.
            ASSERT_EQ(NURVO_OK,
                      NwUtility::AddMultiCastMemberShip(c.IpV6, joined.IfIndex, joined.Socket,
                                                        joined.Local, group.data(), c.Filters));
        });
        // A failed ASSERT inside the lambda only leaves the lambda, so the socket has to be
        // checked again before it is used here.
        ASSERT_NE(nullptr, joined.Socket);
        if (c.OtherSource != nullptr)
            PeerSend(c.OtherSource, c.Group, port, "filtered");
        PeerSend(c.Source, c.Group, port, "wanted");
        EXPECT_EQ("wanted", Receive(joined.Socket));
        // Takes the same arguments as the join and has to run before joined deletes the socket at
        // the end of the pass.
        NwUtility::DropMultiCastMemberShip(c.IpV6, joined.IfIndex, joined.Socket, joined.Local,
                                           group.data(), c.Filters);
    }
}

TEST_F(NwUtilityChannelTest, OutputChannelIpV4)
{
    m_Host->Run([&] {
        unsigned char src[16] = {0}, mask[16] = {0}, gateway[16] = {0};
        const Bytes dst = IpBytes("192.0.2.10");
        unsigned short port = 0;
        IXpSocket* socket = nullptr;
        unsigned ifIndex = 0;
        ASSERT_EQ(NURVO_OK, NwUtility::PrepareOutputChannel(false, HostMac, 0, src, mask, gateway,
                                                            dst.data(), &port, &socket, ifIndex));
        // Deletes the socket even if an ASSERT below returns early. From here on, owned and socket
        // have to be kept in step by hand.
        std::unique_ptr<IXpSocket> owned(socket);
        EXPECT_EQ(IpBytes("10.77.1.1"), Bytes(src, src + 4));
        EXPECT_EQ(IpBytes("255.255.255.0"), Bytes(mask, mask + 4));
        EXPECT_EQ(IpBytes("10.77.1.2"), Bytes(gateway, gateway + 4));
        EXPECT_EQ(m_HostIndex, ifIndex);
        ASSERT_NE(nullptr, socket);
        // The socket is bound to port 0, so this is the port the system picked.
        EXPECT_NE(0, port);
        sockaddr_in name;
        int length = sizeof(name);
        ASSERT_EQ(NURVO_OK, socket->GetName(reinterpret_cast<sockaddr*>(&name), length));
        // PrepareOutputChannel returns the port in host order, so the name's port is converted
        // before the comparison.
        EXPECT_EQ(port, ntohs(name.sin_port));
        EXPECT_EQ(IpBytes("10.77.1.1"), Bytes(reinterpret_cast<unsigned char*>(&name.sin_addr),
                                         reinterpret_cast<unsigned char*>(&name.sin_addr) + 4));

        // A second preparation replaces the socket passed in.
        ASSERT_EQ(NURVO_OK, NwUtility::PrepareOutputChannel(false, HostMac, 0, src, mask, gateway,
                                                            dst.data(), &port, &socket, ifIndex));
        // The call has already deleted the old socket. owned must let go of that pointer without
        // deleting it before it takes over the new one.
        owned.release();
        owned.reset(socket);

        // Without a socket to hand out the port is still learnt.
        port = 0;
        // With a null socket pointer the function still binds a socket to learn the port and then
        // deletes it.
        EXPECT_EQ(NURVO_OK, NwUtility::PrepareOutputChannel(false, HostMac, 0, src, mask, gateway,
                                                            dst.data(), &port, nullptr, ifIndex));
        EXPECT_NE(0, port);

        // Without a source port: addresses filled, then NURVO_E_INTERNAL.
        std::memset(src, 0, sizeof(src));
        // srcPort is checked after the addresses are copied but before a socket is bound. The
        // socket passed in is gone by then, which is why it is null below.
        EXPECT_EQ(NURVO_E_INTERNAL,
                  NwUtility::PrepareOutputChannel(false, HostMac, 0, src, mask, gateway,
                                                  dst.data(), nullptr, &socket, ifIndex));
        // The failed call also deleted the socket that owned still points to, so it is released
        // here to avoid a second delete.
        owned.release();
        EXPECT_EQ(nullptr, socket);
        EXPECT_EQ(IpBytes("10.77.1.1"), Bytes(src, src + 4));
    });
}

// Runs destinations of each kind through the search order of PrepareOutputChannel. The host has a
// link-local, a site-local and a global address, so the first step able to succeed decides the
// source.
TEST_F(NwUtilityChannelTest, OutputSourceFollowsTheDestination)
{
    struct Case
    {
        const char* Destination;
        // 2001:db8:77::a is reached in different ways: 2001:db8:77::b finds it by range at once,
        // 2001:db8:99::1 only in the global step after the range look-up has failed, and ff06::1
        // in its first step.
        const char* Source;
    } cases[] = {
        {"fe80::b", "fe80::a"},
        {"fd77::b", "fd77::a"},
        {"2001:db8:77::b", "2001:db8:77::a"},  // same range
        {"2001:db8:99::1", "2001:db8:77::a"},  // beyond the gateway: the global address
        {"ff02::1", "fe80::a"},                // link scope
        {"ff05::1", "fd77::a"},                // site scope
        {"ff0e::1", "fd77::a"},                // global scope starts with site-local
        {"ff06::1", "2001:db8:77::a"},         // other scopes start with global
    };
    m_Host->Run([&] {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Destination);
            unsigned char src[16] = {0}, mask[16] = {0}, gateway[16] = {0};
            const Bytes dst = IpBytes(c.Destination);
            unsigned short port = 0;
            IXpSocket* socket = nullptr;
            unsigned ifIndex = 0;
            // EXPECT rather than ASSERT, so that one failing destination doesn't keep the others
            // from being checked.
            EXPECT_EQ(NURVO_OK, NwUtility::PrepareOutputChannel(true, HostMac, 0, src, mask,
                                                                gateway, dst.data(), &port,
                                                                &socket, ifIndex));
            // The port has been read by now, so the socket isn't needed; if the preparation
            // failed, this deletes null, which does nothing.
            delete socket;
            EXPECT_EQ(IpBytes(c.Source), Bytes(src, src + 16));
            // The gateway is the same for each row, whichever kind of source address was chosen.
            EXPECT_EQ(IpBytes("fe80::b"), Bytes(gateway, gateway + 16));
            EXPECT_NE(0, port);
        }
    });
}

} // namespace
