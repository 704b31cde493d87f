// Network-information back-end on Windows: the IP helper interface, WMI and
// the registry, and the network access-point driver.
#ifndef NURVO_XP_XPNETWORKWINDOWS_H
#define NURVO_XP_XPNETWORKWINDOWS_H

#include "Xp/Xp.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

// Implements IXpNetwork with the Windows IP helper types. Queries pick an adapter by hardware
// address and VLAN number or by interface index, and hand their answers back through pointers and
// references, with a NURVO_RESULT as return value; the capability checks return a plain bool. The
// object also carries a module handle and two function pointers, typed to fit ResolveIpNetEntry2
// and GetBestRoute2 of the IP helper library. Copying is disabled, so the handle and the pointers
// stay with one object.
class XpNetworkWindows : public IXpNetwork
{
public:
    XpNetworkWindows();
    ~XpNetworkWindows() override;
    XpNetworkWindows(const XpNetworkWindows&) = delete;
    XpNetworkWindows& operator=(const XpNetworkWindows&) = delete;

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

    // Four decimal numbers of 0 to 255 separated by dots, nothing else.
    static bool ParseIpV4(const char* text, unsigned char* ip);

private:
    // The row and address structures are passed as void*, so the compiler cannot check them: the
    // caller has to supply the layouts Windows expects. WINAPI must stay, because a wrong calling
    // convention unbalances the stack in 32-bit builds.
    typedef DWORD(WINAPI* ResolveIpNetEntry2Fn)(void* row, const void* source);
    typedef DWORD(WINAPI* GetBestRoute2Fn)(void* luid, DWORD index, const void* source,
                                          const void* destination, ULONG options, void* route,
                                          void* bestSource);

    // The row of the Ethernet interface with that hardware address; false
    // with the result code when there is none.
    NURVO_RESULT FindIfRow(const unsigned char* mac, const unsigned* ifIndex, MIB_IFROW& row);
    NURVO_RESULT AdapterAddressPath(const unsigned char* mac, KyAddressType type,
                                    unsigned char* ip, unsigned* ifIndex);
    NURVO_RESULT WmiPath(const unsigned char* mac, int vlanId, KyAddressType type,
                         unsigned char* ip, unsigned char* mask, unsigned char* gateway,
                         unsigned* ifIndex);

    // Function pointers taken from a loaded module are valid only while that module stays loaded,
    // so they must not be called after the handle is released.
    HMODULE m_IpHelper;
    ResolveIpNetEntry2Fn m_pResolveIpNetEntry2;
    GetBestRoute2Fn m_pGetBestRoute2;
};

#endif // NURVO_XP_XPNETWORKWINDOWS_H
