// Placeholder: the host-interface look-ups are not implemented yet; every
// query answers NURVO_E_NOT_SUPPORTED and reports no IPv6 and no SSM.
#include "Xp/XpNetworkLinux.h"

NURVO_RESULT XpNetworkLinux::GetBestRoute(unsigned, bool, const unsigned char*,
                                          const unsigned char*, const unsigned char*,
                                          unsigned char*)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT XpNetworkLinux::GetIpAddress(const unsigned char*, int, KyAddressType,
                                          unsigned char*, unsigned char*, unsigned char*,
                                          unsigned*)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT XpNetworkLinux::GetDstMacAddress(const unsigned char*, const unsigned char*, bool,
                                              unsigned, unsigned char*)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT XpNetworkLinux::GetInterfaces(int, int& count, _IpItfInfo*)
{
    count = 0;
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT XpNetworkLinux::GetAdminStatus(const unsigned char*, int, IXpSocket*, bool&,
                                            unsigned*)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT XpNetworkLinux::GetLinkStatus(const unsigned char*, int, IXpSocket*, bool&)
{
    return NURVO_E_NOT_SUPPORTED;
}

bool XpNetworkLinux::IpV6Supported()
{
    return false;
}

NURVO_RESULT XpNetworkLinux::IsOwnIpAddressValid(bool, const unsigned char*, int,
                                                 const unsigned char*)
{
    return NURVO_E_NOT_SUPPORTED;
}

bool XpNetworkLinux::SSMSupported(bool)
{
    return false;
}

NURVO_RESULT XpNetworkLinux::GetOrbNwApDriverVersion(int&, int&, int&, int&)
{
    return NURVO_E_NOT_SUPPORTED;
}
