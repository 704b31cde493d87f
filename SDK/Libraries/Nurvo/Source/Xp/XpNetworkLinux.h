// Network-information back-end on Linux.
#ifndef NURVO_XP_XPNETWORKLINUX_H
#define NURVO_XP_XPNETWORKLINUX_H

#include "Xp/Xp.h"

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
};

#endif // NURVO_XP_XPNETWORKLINUX_H
