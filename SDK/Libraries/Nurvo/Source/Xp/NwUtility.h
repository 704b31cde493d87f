// Network helpers: classification and comparison of address byte arrays, the
// IPv6 text reader, socket-address copies, the preparation of the host-side
// sockets of IP channels (bound sockets, multicast joins) and forwarders to
// the network back-end of the operating-system layer.
#ifndef NURVO_XP_NWUTILITY_H
#define NURVO_XP_NWUTILITY_H

#include "Xp/Xp.h"
#include "Xp/XpSocketHeaders.h"

#include <vector>

class NwUtility
{
public:
    //-------------------------------------------------------------------------
    // Text

    // Reads an IPv6 address in one of the forms: hexadecimal groups separated
    // by colons (2 to 7 colons, at most one "::"); the same with the last two
    // groups written as four dotted numbers; sixteen dotted numbers. True and
    // the 16 bytes when the text is such an address.
    static bool ConvertIpV6StringToByte(const wchar_t* text, unsigned char* ip);
    // Positions of the colons in text: at most 7 are kept; an eighth colon
    // makes the count 0.
    static void GetDoubleColonIndexes(const wchar_t* text, int* indexes /* [7] */, int& count);
    // Positions of the dots in text: the first 15 are kept, all are counted.
    static void GetPointIndexes(const wchar_t* text, int* indexes /* [15] */, int& count);

    //-------------------------------------------------------------------------
    // Masks and comparisons

    // The first prefixLength bits set, the rest clear (4 or 16 bytes).
    static bool ConvertPrefixLengthToMask(bool ipv6, int prefixLength, unsigned char* mask);
    // The number of leading bits in which a and b agree (0 to 32 or 128).
    static int GetPrefixMatchCount(bool ipv6, const unsigned char* a, const unsigned char* b);

    static bool IsIpAddressEmpty(bool ipv6, const unsigned char* ip);
    static bool IsEqualAddressV4(const unsigned char* a, const unsigned char* b);
    static bool IsEqualAddressV6(const unsigned char* a, const unsigned char* b);
    static bool IsLocalAddressV4(const unsigned char* ip);           // 169.254.0.0/16
    static bool IsLocalBroadcastAddressV4(const unsigned char* ip);  // 169.254.255.255
    static bool IsLocalHostV4(const unsigned char* ip);              // 127.0.0.1
    static bool IsLocalHostV6(const unsigned char* ip);              // ::1
    static bool IsMulticastAddressV4(const unsigned char* ip);       // 224.0.0.0/4
    static bool IsSSMMulticastAddressV4(const unsigned char* ip);    // 232.0.0.0/8
    static bool IsMulticastAddressV6(const unsigned char* ip);       // ff00::/8
    static bool IsSSMMulticastAddressV6(const unsigned char* ip);    // ff3x::
    static bool IsLinkLocalAddressV6(const unsigned char* ip);       // fe80::/10
    static bool IsSiteLocalAddressV6(const unsigned char* ip);       // fc00::/7
    // A unicast address of none of the kinds above (nor empty nor ::1).
    static bool IsGlobalAddressV6(const unsigned char* ip);
    // Every host bit of the address (bit clear in the mask) is set.
    static bool IsNetworkBroadcastAddressV4(const unsigned char* ip, const unsigned char* mask);
    // b is a 169.254 address, or a and b agree in every bit set in the mask.
    static bool IsAddressRangeIdenticalV4(const unsigned char* a, const unsigned char* b,
                                          const unsigned char* mask);
    // An empty b accepts any global a; otherwise, without a mask, the first
    // two bytes agree; with one, a and b agree in every masked bit.
    static bool IsAddressRangeIdenticalV6(const unsigned char* a, const unsigned char* b,
                                          const unsigned char* mask);
    // FF:FF:FF:FF:FF:FF, the pseudo interface that stands for any local one.
    static bool IsAnyLocalNic(const unsigned char* mac);

    //-------------------------------------------------------------------------
    // Socket addresses

    static void Ip2InAddr(const unsigned char* ip, in_addr& address);
    static void InAddr2Ip(const in_addr& address, unsigned char* ip);
    static void Ip2In6Addr(const unsigned char* ip, in6_addr& address);
    static void In6Addr2Ip(const in6_addr& address, unsigned char* ip);
    // The address of an IPv6 socket address (16 bytes), else of an IPv4 one.
    static void SockAddr2Ip(const sockaddr* address, unsigned char* ip);
    // The socket address of ip (null: the any address) and port, of the IPv6
    // family with scopeId or of the IPv4 family; returns its length.
    static socklen_t FillSockAddr(const unsigned char* ip, unsigned port, bool ipv6,
                                  unsigned scopeId, sockaddr_storage& address);

    //-------------------------------------------------------------------------
    // Channel preparation

    // A datagram socket of the family with the given protocol, address reuse
    // on, bound to ip and port (IPv6 with scopeId). The caller owns it; on a
    // failure socket is null and the failing step's code is returned.
    static NURVO_RESULT CreateBoundSocket(const unsigned char* ip, unsigned port, bool ipv6,
                                          IXpSocket*& socket, unsigned scopeId, int protocol);
    // Finds the host interface of mac and vlanId and its address and mask for
    // receiving dstIp; for a multicast dstIp also a socket bound to the group
    // and port. A socket passed in is deleted first.
    static NURVO_RESULT PrepareInputChannel(bool ipv6, const unsigned char* mac, int vlanId,
                                            unsigned char* localIp, unsigned char* mask,
                                            const unsigned char* dstIp, unsigned short port,
                                            IXpSocket*& socket, unsigned& ifIndex);
    // Finds the host interface of mac and vlanId, the source address that
    // suits dstIp, its mask and gateway, and binds a socket to that address
    // and a port the system picks (returned in srcPort). socket may be null
    // (a socket is then made only to learn the port); a socket passed in is
    // deleted first. A null srcPort gives NURVO_E_INTERNAL after the
    // addresses were filled.
    static NURVO_RESULT PrepareOutputChannel(bool ipv6, const unsigned char* mac, int vlanId,
                                             unsigned char* srcIp, unsigned char* mask,
                                             unsigned char* gateway, const unsigned char* dstIp,
                                             unsigned short* srcPort, IXpSocket** socket,
                                             unsigned& ifIndex);
    // Joins group on the socket: for any source without filters, else once
    // per distinct filter address (an empty one for any source).
    static NURVO_RESULT AddMultiCastMemberShip(bool ipv6, unsigned ifIndex, IXpSocket* socket,
                                               const unsigned char* localIp,
                                               const unsigned char* group,
                                               const std::vector<_KyIpSrcFlt>& filters);
    // Leaves what AddMultiCastMemberShip joined; failures are ignored.
    static void DropMultiCastMemberShip(bool ipv6, unsigned ifIndex, IXpSocket* socket,
                                        const unsigned char* localIp, const unsigned char* group,
                                        const std::vector<_KyIpSrcFlt>& filters);

    //-------------------------------------------------------------------------
    // Host interfaces

    // A loop-back address is accepted when allowLoopback is set and refused
    // with NURVO_E_INVALID_IP_ADDR otherwise; other addresses are judged by
    // the network back-end.
    static NURVO_RESULT IsOwnIpAddressValid(bool ipv6, const unsigned char* mac, int vlanId,
                                            const unsigned char* ip, bool allowLoopback);

    // Forwarders to the network back-end.
    static NURVO_RESULT GetAdminStatus(const unsigned char* mac, int vlanId, IXpSocket* socket,
                                       bool& up, unsigned* ifIndex);
    static NURVO_RESULT GetLinkStatus(const unsigned char* mac, int vlanId, IXpSocket* socket,
                                      bool& up);
    static NURVO_RESULT GetBestRoute(unsigned ifIndex, bool ipv6, const unsigned char* srcIp,
                                     const unsigned char* srcMask, const unsigned char* dstIp,
                                     unsigned char* gateway);
    static NURVO_RESULT GetDstMacAddress(const unsigned char* srcIp, const unsigned char* dstIp,
                                         bool ipv6, unsigned ifIndex, unsigned char* mac);
    static NURVO_RESULT GetInterfaces(int max, int& count, _IpItfInfo* list);
    static NURVO_RESULT GetIpAddress(const unsigned char* mac, int vlanId, KyAddressType type,
                                     unsigned char* ip, unsigned char* mask,
                                     unsigned char* gateway, unsigned* ifIndex);
    static NURVO_RESULT GetOrbNwApDriverVersion(int& major, int& minor, int& bugFix,
                                                int& build);
    static bool IpV6Supported();
    static bool SSMSupported(bool ipv6);
};

#endif // NURVO_XP_NWUTILITY_H
