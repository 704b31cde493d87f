// Host-side sockets of IP channels: bound datagram sockets, the interface
// address that suits a stream, and multicast group membership.
#include "Xp/NwUtility.h"

#include <cstring>

namespace {

// One step of the search for an IPv6 interface address: the address type and
// what the address buffer holds as the hint of type 4.
enum class HintKind { Keep, Destination, Cleared };
// FindIpV6Address runs exactly four steps over a table of these, so each table below has to keep
// four entries.
struct AddressStep
{
    KyAddressType Type;
    // Keep leaves in the buffer whatever the caller or an earlier step put there; it does not mean
    // that the buffer is empty.
    HintKind Hint;
};

// The same-range step comes last with a cleared buffer, so nothing left over from the earlier
// steps can act as its hint.
const AddressStep LinkLocalFirst[] = {{KY_ADDR_IPV6_LINK_LOCAL, HintKind::Keep},
                                      {KY_ADDR_IPV6_SITE_LOCAL, HintKind::Keep},
                                      {KY_ADDR_IPV6_GLOBAL, HintKind::Keep},
                                      {KY_ADDR_IPV6_SAME_RANGE, HintKind::Cleared}};
const AddressStep SiteLocalFirst[] = {{KY_ADDR_IPV6_SITE_LOCAL, HintKind::Keep},
                                      {KY_ADDR_IPV6_LINK_LOCAL, HintKind::Keep},
                                      {KY_ADDR_IPV6_GLOBAL, HintKind::Keep},
                                      {KY_ADDR_IPV6_SAME_RANGE, HintKind::Cleared}};
const AddressStep GlobalFirst[] = {{KY_ADDR_IPV6_GLOBAL, HintKind::Keep},
                                   {KY_ADDR_IPV6_SITE_LOCAL, HintKind::Keep},
                                   {KY_ADDR_IPV6_LINK_LOCAL, HintKind::Keep},
                                   {KY_ADDR_IPV6_SAME_RANGE, HintKind::Cleared}};
// Only this order looks for an address in the destination's own range first. The three steps after
// it are plain fallbacks that ignore the range.
const AddressStep SameRangeFirst[] = {{KY_ADDR_IPV6_SAME_RANGE, HintKind::Destination},
                                      {KY_ADDR_IPV6_GLOBAL, HintKind::Keep},
                                      {KY_ADDR_IPV6_SITE_LOCAL, HintKind::Keep},
                                      {KY_ADDR_IPV6_LINK_LOCAL, HintKind::Keep}};

// Tries the steps in order; the first success wins, else the last failure.
NURVO_RESULT FindIpV6Address(const AddressStep* steps, const unsigned char* mac, int vlanId,
                             const unsigned char* dstIp, unsigned char* ip, unsigned char* mask,
                             unsigned char* gateway, unsigned& ifIndex)
{
    NURVO_RESULT result = NURVO_E_NOT_FOUND;
    // steps arrives as a pointer, so the table length can't be taken from it and the 4 is fixed
    // here.
    for (int i = 0; i < 4; i++)
    {
        // ip carries the hint in and the address out, so the hint has to be written right before
        // its own look-up, not once ahead of the loop.
        if (steps[i].Hint == HintKind::Destination)
            std::memcpy(ip, dstIp, 16);
        else if (steps[i].Hint == HintKind::Cleared)
            std::memset(ip, 0, 16);
        result = NwUtility::GetIpAddress(mac, vlanId, steps[i].Type, ip, mask, gateway, &ifIndex);
        // Every code below 0x1000 counts as success here, not just NURVO_OK; the rest of this code
        // tests results the same way.
        if (result < 0x1000)
            return result;
    }
    // After four failures ip may still hold a hint, so callers must check the result before they
    // use the buffer.
    return result;
}

// The order in which a source for dstIp is sought.
const AddressStep* OutputAddressOrder(const unsigned char* dstIp)
{
    // A unicast destination is judged by its own class: fe80::b starts with link-local, while
    // 2001:db8:99::1, neither link-local nor site-local, starts with the same-range look-up and
    // falls back to global.
    if (!NwUtility::IsMulticastAddressV6(dstIp))
    {
        if (NwUtility::IsLinkLocalAddressV6(dstIp))
            return LinkLocalFirst;
        if (NwUtility::IsSiteLocalAddressV6(dstIp))
            return SiteLocalFirst;
        return SameRangeFirst;
    }
    // The low four bits of the second byte are the scope of an IPv6 group and the high four are
    // flags. ff02::1 gives 2, and ff3e::1 gives 14 because the flag value 3 is masked off.
    switch (dstIp[1] & 0x0F)
    {
    case 1:
    case 2:
        return LinkLocalFirst;
    // Scope 14 shares this order with the site scopes, so ff0e::1 gets a site-local source if
    // there is one and a global source only after site-local and link-local have failed.
    case 3:
    case 4:
    case 5:
    case 8:
    case 14:
        return SiteLocalFirst;
    // Scopes 0, 6, 7, 9 to 13 and 15 end up here; ff06::1 is one example.
    default:
        return GlobalFirst;
    }
}

// Takes the pointer by reference so that the caller's variable is null afterwards and can't lead
// to a second delete. A null pointer is accepted.
void DeleteSocket(IXpSocket*& socket)
{
    delete socket;
    socket = nullptr;
}

// Any-source membership of group, joined or left.
NURVO_RESULT AnySource(bool join, bool ipv6, unsigned ifIndex, IXpSocket* socket,
                       const unsigned char* localIp, const unsigned char* group)
{
    if (ipv6)
    {
        ipv6_mreq request;
        std::memset(&request, 0, sizeof(request));
        NwUtility::Ip2In6Addr(group, request.ipv6mr_multiaddr);
        // IPv6 names the interface by index, so localIp plays no part on this branch.
        request.ipv6mr_interface = ifIndex;
        // Join and leave send the same request and differ only in the option name, so a leave
        // matches its join when group and interface are the same.
        return socket->SetOpt(IPPROTO_IPV6, join ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP, &request,
                              sizeof(request));
    }
    ip_mreq request;
    std::memset(&request, 0, sizeof(request));
    NwUtility::Ip2InAddr(group, request.imr_multiaddr);
    // IPv4 names the interface by its address and ignores ifIndex. Without localIp the field stays
    // zero, which leaves the choice of interface to the system.
    if (localIp != nullptr)
        NwUtility::Ip2InAddr(localIp, request.imr_interface);
    return socket->SetOpt(IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &request,
                          sizeof(request));
}

// Source-specific membership of group for one source, joined or left.
NURVO_RESULT SourceSpecific(bool join, bool ipv6, unsigned ifIndex, IXpSocket* socket,
                            const unsigned char* localIp, const unsigned char* group,
                            const unsigned char* source)
{
    if (ipv6)
    {
        // This request holds whole socket addresses, so group and source go through FillSockAddr,
        // with port and scope 0 because the interface is given by gsr_interface.
        group_source_req request;
        std::memset(&request, 0, sizeof(request));
        request.gsr_interface = ifIndex;
        NwUtility::FillSockAddr(group, 0, true, 0, request.gsr_group);
        NwUtility::FillSockAddr(source, 0, true, 0, request.gsr_source);
        return socket->SetOpt(IPPROTO_IPV6,
                              join ? MCAST_JOIN_SOURCE_GROUP : MCAST_LEAVE_SOURCE_GROUP, &request,
                              sizeof(request));
    }
    ip_mreq_source request;
    std::memset(&request, 0, sizeof(request));
    NwUtility::Ip2InAddr(group, request.imr_multiaddr);
    if (localIp != nullptr)
        NwUtility::Ip2InAddr(localIp, request.imr_interface);
    NwUtility::Ip2InAddr(source, request.imr_sourceaddr);
    return socket->SetOpt(IPPROTO_IP,
                          join ? IP_ADD_SOURCE_MEMBERSHIP : IP_DROP_SOURCE_MEMBERSHIP, &request,
                          sizeof(request));
}

} // namespace

// Fills address for either family and returns the length that belongs to it. A null ip yields the
// wildcard address, since the cleared bytes are left as they are.
socklen_t NwUtility::FillSockAddr(const unsigned char* ip, unsigned port, bool ipv6,
                                  unsigned scopeId, sockaddr_storage& address)
{
    std::memset(&address, 0, sizeof(address));
    if (ipv6)
    {
        sockaddr_in6& a = reinterpret_cast<sockaddr_in6&>(address);
        a.sin6_family = AF_INET6;
        // The port is given in host order and only its low 16 bits are kept: 65616 would become
        // 80.
        a.sin6_port = htons(static_cast<uint16_t>(port));
        a.sin6_flowinfo = 0;
        a.sin6_scope_id = scopeId;
        if (ip != nullptr)
            Ip2In6Addr(ip, a.sin6_addr);
        return sizeof(sockaddr_in6);
    }
    sockaddr_in& a = reinterpret_cast<sockaddr_in&>(address);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (ip != nullptr)
        Ip2InAddr(ip, a.sin_addr);
    return sizeof(sockaddr_in);
}

// Each step runs only if the one before it succeeded, so the caller gets either a bound socket,
// which it then owns, or null and the first error. The old value of socket is overwritten without
// a delete, so callers release it beforehand.
NURVO_RESULT NwUtility::CreateBoundSocket(const unsigned char* ip, unsigned port, bool ipv6,
                                          IXpSocket*& socket, unsigned scopeId, int protocol)
{
    socket = Xp::Instance()->NewSocket();
    if (socket == nullptr)
        return NURVO_E_OUT_OF_MEM;
    NURVO_RESULT result = socket->Init(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, protocol);
    if (result < 0x1000)
    {
        const int reuse = 1;
        // The option only affects a later bind, so it has to come first. It lets several datagram
        // sockets share one group and port.
        result = socket->SetOpt(SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
    }
    if (result < 0x1000)
    {
        sockaddr_storage address;
        const socklen_t length = FillSockAddr(ip, port, ipv6, scopeId, address);
        result = socket->Bind(reinterpret_cast<const sockaddr*>(&address),
                              static_cast<int>(length));
    }
    if (result >= 0x1000)
        DeleteSocket(socket);
    return result;
}

// Finds the local address for a stream to receive and, for a multicast group only, a socket bound
// to it. A unicast stream returns NURVO_OK with socket still null, and joining the group is left
// to AddMultiCastMemberShip.
NURVO_RESULT NwUtility::PrepareInputChannel(bool ipv6, const unsigned char* mac, int vlanId,
                                            unsigned char* localIp, unsigned char* mask,
                                            const unsigned char* dstIp, unsigned short port,
                                            IXpSocket*& socket, unsigned& ifIndex)
{
    // This comes ahead of the argument check, so socket is null after every failure, a null dstIp
    // included.
    if (socket != nullptr)
        DeleteSocket(socket);
    if (dstIp == nullptr)
        return NURVO_E_INVALID_ARG;

    // The local address is sought in a buffer of our own: for the
    // same-range look-up it also carries the hint.
    unsigned char ip[16] = {0};
    NURVO_RESULT result;
    bool multicast;
    if (!ipv6)
    {
        result = GetIpAddress(mac, vlanId, KY_ADDR_IPV4, ip, mask, nullptr, &ifIndex);
        multicast = IsMulticastAddressV4(dstIp);
    }
    else
    {
        multicast = IsMulticastAddressV6(dstIp);
        // An empty destination names no address to look for, so it takes the link-local-first
        // search together with the groups.
        if (!multicast && !IsIpAddressEmpty(true, dstIp))
        {
            KyAddressType type = KY_ADDR_IPV6_SAME_RANGE;
            if (IsLinkLocalAddressV6(dstIp))
                type = KY_ADDR_IPV6_LINK_LOCAL;
            else if (IsSiteLocalAddressV6(dstIp))
                type = KY_ADDR_IPV6_SITE_LOCAL;
            // The destination serves as the hint of the same-range look-up. The call is still
            // needed although ip is overwritten afterwards: it proves that the interface has a
            // suitable address and delivers mask and ifIndex.
            std::memcpy(ip, dstIp, 16);
            result = GetIpAddress(mac, vlanId, type, ip, mask, nullptr, &ifIndex);
            // A unicast stream is received on its own destination address.
            std::memcpy(ip, dstIp, 16);
        }
        else
        {
            result = FindIpV6Address(LinkLocalFirst, mac, vlanId, dstIp, ip, mask, nullptr,
                                     ifIndex);
        }
    }
    if (result >= 0x1000)
        return result;
    // For IPv4 only four bytes are written; the rest of a longer caller buffer keeps its content.
    if (localIp != nullptr)
        std::memcpy(localIp, ip, ipv6 ? 16 : 4);
    if (!multicast)
        return NURVO_OK;

    // A socket bound to a unicast address does not see datagrams sent to a
    // group, so the receive socket is bound to the group itself.
    if (CreateBoundSocket(dstIp, port, ipv6, socket, ipv6 ? ifIndex : 0, 0) >= 0x1000)
        return NURVO_E_BIND;
    return NURVO_OK;
}

// Finds the source address for a destination and learns a free source port by binding a socket to
// it. The socket is handed to the caller if a place for it was given.
NURVO_RESULT NwUtility::PrepareOutputChannel(bool ipv6, const unsigned char* mac, int vlanId,
                                             unsigned char* srcIp, unsigned char* mask,
                                             unsigned char* gateway, const unsigned char* dstIp,
                                             unsigned short* srcPort, IXpSocket** socket,
                                             unsigned& ifIndex)
{
    if (socket != nullptr && *socket != nullptr)
        DeleteSocket(*socket);
    if (dstIp == nullptr)
        return NURVO_E_INVALID_ARG;

    unsigned char ip[16] = {0};
    NURVO_RESULT result;
    if (!ipv6)
        result = GetIpAddress(mac, vlanId, KY_ADDR_IPV4, ip, mask, gateway, &ifIndex);
    else
        result = FindIpV6Address(OutputAddressOrder(dstIp), mac, vlanId, dstIp, ip, mask,
                                 gateway, ifIndex);
    if (result >= 0x1000)
        return result;
    // The address is copied before srcPort is checked, so a caller without srcPort still gets its
    // addresses, along with NURVO_E_INTERNAL.
    if (srcIp != nullptr)
        std::memcpy(srcIp, ip, ipv6 ? 16 : 4);
    if (srcPort == nullptr)
        return NURVO_E_INTERNAL;

    *srcPort = 0;
    IXpSocket* bound = nullptr;
    // Port 0 lets the system pick a free port. ifIndex serves as the scope id, which a link-local
    // source needs for the bind; FillSockAddr ignores it for IPv4.
    result = CreateBoundSocket(ip, 0, ipv6, bound, ifIndex, 0);
    if (result >= 0x1000)
        return result;
    sockaddr_storage name;
    int length = sizeof(name);
    // Only the bound socket knows the port the system picked. If the query fails, srcPort stays 0
    // and the call still succeeds.
    if (bound->GetName(reinterpret_cast<sockaddr*>(&name), length) < 0x1000)
    {
        *srcPort = ntohs(ipv6 ? reinterpret_cast<const sockaddr_in6&>(name).sin6_port
                              : reinterpret_cast<const sockaddr_in&>(name).sin_port);
    }
    // Without a place for the socket it is deleted here, so the reported port is no longer held
    // when the function returns.
    if (socket != nullptr)
        *socket = bound;
    else
        delete bound;
    return NURVO_OK;
}

// Joins the group once per distinct filter address, or for any source if there are no filters. It
// stops at the first failure, and memberships joined up to then stay on the socket.
NURVO_RESULT NwUtility::AddMultiCastMemberShip(bool ipv6, unsigned ifIndex, IXpSocket* socket,
                                               const unsigned char* localIp,
                                               const unsigned char* group,
                                               const std::vector<_KyIpSrcFlt>& filters)
{
    if (socket == nullptr || group == nullptr)
        return NURVO_E_INTERNAL;
    if (filters.empty())
    {
        if (AnySource(true, ipv6, ifIndex, socket, localIp, group) >= 0x1000)
            return NURVO_E_MULTICASTJOIN;
        return NURVO_OK;
    }
    const size_t length = ipv6 ? 16 : 4;
    for (size_t i = 0; i < filters.size(); i++)
    {
        const unsigned char* source = filters[i].m_Ip;
        bool seen = false;
        // The system refuses a second join of the same membership on one socket, so repeats are
        // skipped. With A, A, B the second A matches entry 0, while B matches neither and is
        // joined.
        for (size_t j = 0; j < i && !seen; j++)
            seen = std::memcmp(filters[j].m_Ip, source, length) == 0;
        if (seen)
            continue;
        if (IsIpAddressEmpty(ipv6, source))
        {
            if (AnySource(true, ipv6, ifIndex, socket, localIp, group) >= 0x1000)
                return NURVO_E_MULTICASTJOIN;
            continue;
        }
        // Asked only once a real source turns up, so a list of empty addresses works without
        // source-specific support.
        if (!SSMSupported(ipv6))
            return NURVO_E_NOT_SUPPORTED;
        const NURVO_RESULT result =
            SourceSpecific(true, ipv6, ifIndex, socket, localIp, group, source);
        // The option's own code is passed on here, whereas a failed any-source join becomes
        // NURVO_E_MULTICASTJOIN.
        if (result >= 0x1000)
            return result;
    }
    return NURVO_OK;
}

// Undoes AddMultiCastMemberShip and needs the same interface, addresses and filters to match its
// joins. Repeats are not skipped and results are ignored, so one failed leave doesn't keep the
// others from being tried.
void NwUtility::DropMultiCastMemberShip(bool ipv6, unsigned ifIndex, IXpSocket* socket,
                                        const unsigned char* localIp, const unsigned char* group,
                                        const std::vector<_KyIpSrcFlt>& filters)
{
    if (socket == nullptr || group == nullptr)
        return;
    if (filters.empty())
    {
        AnySource(false, ipv6, ifIndex, socket, localIp, group);
        return;
    }
    for (const _KyIpSrcFlt& filter : filters)
    {
        if (IsIpAddressEmpty(ipv6, filter.m_Ip))
            AnySource(false, ipv6, ifIndex, socket, localIp, group);
        else
            SourceSpecific(false, ipv6, ifIndex, socket, localIp, group, filter.m_Ip);
    }
}
