/*
 * Answers network questions on Windows about adapters identified by MAC address: their addresses
 * and states, the next hop to a destination and the MAC address of a neighbour. Most answers come
 * from IP Helper calls. An address request takes one of two paths: a plain one walks the adapter
 * list, while one that needs a mask, a gateway or a VLAN asks the ORBNWAP driver which adapter is
 * meant and reads its WMI configuration. The object keeps just the IP Helper module and two entry
 * points looked up at construction, so its operations can be called in any order.
 */
#include "Xp/XpNetworkWindows.h"

#include "Xp/KyDjb2.h"
#include "Xp/NwUtility.h"
#include "Xp/XpUtil.h"

#include <netioapi.h>
#include <objbase.h>
#include <wbemidl.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>
#include <vector>

// The caller owns the returned object. It is null when memory runs out, because the allocation is
// the non-throwing form.
IXpNetwork* Xp::NewNetwork()
{
    return new (std::nothrow) XpNetworkWindows();
}

namespace {

// Control codes sent to the network access-point driver by WmiPath and GetOrbNwApDriverVersion,
// and the Windows error by which the driver reports an unknown VLAN. They are a contract with the
// driver and cannot be changed on this side alone.
const unsigned NwApAdapterId = 0xB02C7070;
const unsigned NwApVersion = 0xB02C7074;
const DWORD VlanNotFound = 0xE0000006;
// Leaves unicast addresses as the address lists that are filled in. AdapterAddressPath adds
// prefixes and gateways to these flags, and IsOwnIpAddressValid uses them as they stand.
const ULONG AdapterFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST
                           | GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_FRIENDLY_NAME;

// Relies on the order of the enumeration: every kind from link-local to same-range must be IPv6,
// and no IPv4 kind may be placed between them. The answer decides whether callers copy 16 bytes or
// 4, so a misplaced value would overrun or truncate buffers.
bool IsV6Kind(KyAddressType type)
{
    return type >= KY_ADDR_IPV6_LINK_LOCAL && type <= KY_ADDR_IPV6_SAME_RANGE;
}

// Whether an IPv6 address is of the kind asked (kind 4: the range of the
// given address under mask, none: the whole address).
bool KindMatches(KyAddressType type, const unsigned char* candidate, const unsigned char* given,
                 const unsigned char* mask)
{
    switch (type)
    {
    case KY_ADDR_IPV6_LINK_LOCAL:
        return NwUtility::IsLinkLocalAddressV6(candidate);
    case KY_ADDR_IPV6_SITE_LOCAL:
        return NwUtility::IsSiteLocalAddressV6(candidate);
    case KY_ADDR_IPV6_GLOBAL:
        return NwUtility::IsGlobalAddressV6(candidate);
    case KY_ADDR_IPV6_SAME_RANGE:
        return NwUtility::IsAddressRangeIdenticalV6(candidate, given, mask);
    // An IPv4 kind matches nothing here. Callers take the IPv4 branch before they reach this
    // function.
    default:
        return false;
    }
}

// The adapter addresses of a family, resized on overflow; null with the
// result code on failure.
std::vector<unsigned char> ReadAdapterAddresses(ULONG family, ULONG flags, NURVO_RESULT& result)
{
    // The adapter records are linked by pointers into this same buffer. Returning the vector hands
    // over its heap block, so those pointers stay valid; copying the bytes into another vector
    // would leave the copy's links pointing at the old block.
    std::vector<unsigned char> buffer;
    ULONG size = 14000;
    // On overflow the call stores the size it needs in size, so the second pass allocates exactly
    // that. If the list grows again between the two calls, the function gives up with the driver
    // error instead of looping.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        try
        {
            buffer.assign(size, 0);
        }
        catch (const std::bad_alloc&)
        {
            result = NURVO_E_OUT_OF_MEM;
            return {};
        }
        const ULONG answer = GetAdaptersAddresses(
            family, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
        if (answer == ERROR_SUCCESS)
        {
            result = NURVO_OK;
            return buffer;
        }
        if (answer != ERROR_BUFFER_OVERFLOW)
            break;
    }
    result = NURVO_E_NW_DRIVER;
    return {};
}

// The length test comes first, so an adapter with no hardware address, or one longer than six
// bytes, cannot match on its leading bytes.
bool MacEquals(const BYTE* address, ULONG length, const unsigned char* mac)
{
    return length == 6 && std::memcmp(address, mac, 6) == 0;
}

// Whether the adapter name is an installed network card's service name.
bool IsInstalledCard(const char* adapterName)
{
    HKEY cards;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\Microsoft\\Windows NT\\CurrentVersion\\NetworkCards",
                      0, KEY_READ, &cards) != ERROR_SUCCESS)
        return false;
    bool found = false;
    char subkey[256];
    // The enumeration stops at the first match or at the first error, which includes the normal
    // end of the list. A card whose service name cannot be read is passed over and the search goes
    // on.
    for (DWORD i = 0; !found; ++i)
    {
        DWORD length = sizeof(subkey);
        if (RegEnumKeyExA(cards, i, subkey, &length, nullptr, nullptr, nullptr, nullptr)
            != ERROR_SUCCESS)
            break;
        // Zero-filled and one byte larger than the size passed on, so the name stays terminated.
        char service[261] = {};
        DWORD size = 260;
        if (RegGetValueA(cards, subkey, "ServiceName", RRF_RT_REG_SZ, nullptr, service, &size)
                == ERROR_SUCCESS
            && XpUtil::Strnicmp(adapterName, service, std::strlen(adapterName)) == 0)
            found = true;
    }
    RegCloseKey(cards);
    return found;
}

// The fixed IPv4 address of an adapter in the registry.
bool RegistryAddress(const char* adapterName, unsigned char* ip)
{
    char key[512];
    if (XpUtil::Sprintf(key, sizeof(key),
                        "System\\CurrentControlSet\\Services\\tcpip\\parameters\\interfaces\\%s",
                        adapterName) != NURVO_OK)
        return false;
    // A multi-string: terminated here whatever the value holds.
    char value[261] = {};
    DWORD size = 260;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, key, "IPAddress", RRF_RT_REG_MULTI_SZ | RRF_NOEXPAND,
                     nullptr, value, &size) != ERROR_SUCCESS)
        return false;
    value[260] = '\0';
    return XpNetworkWindows::ParseIpV4(value, ip);
}

// Opens the network access-point driver.
HANDLE OpenNwAp(DWORD access, DWORD share)
{
    return CreateFileA("\\\\.\\OrbNwAp", access, share, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

//-----------------------------------------------------------------------------

bool XpNetworkWindows::ParseIpV4(const char* text, unsigned char* ip)
{
    if (text == nullptr)
        return false;
    // Octets are gathered here and copied out after the whole text has been accepted, so ip keeps
    // its former content on failure. GetInterfaces depends on this for its zero default.
    unsigned char bytes[4];
    const char* p = text;
    for (int i = 0; i < 4; ++i)
    {
        if (*p < '0' || *p > '9')
            return false;
        unsigned value = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9')
        {
            value = value * 10 + static_cast<unsigned>(*p - '0');
            // Checked after each digit, so value cannot overflow on a long run of digits. With 256
            // the third digit takes value from 25 to 256 and the text is refused; 0001 is refused
            // at its fourth digit. Leading zeros are read as decimal, so 010 is 10.
            if (++digits > 3 || value > 255)
                return false;
            ++p;
        }
        bytes[i] = static_cast<unsigned char>(value);
        if (i < 3 && *p++ != '.')
            return false;
    }
    if (*p != '\0')
        return false;
    std::memcpy(ip, bytes, 4);
    return true;
}

// The two functions are looked up at run time because IP Helper has them from Windows Vista on;
// linking to them directly would stop the program from loading on older systems. A missing module
// or function leaves its pointer null, and the operations then fall back or report that IPv6 is
// not supported.
XpNetworkWindows::XpNetworkWindows()
    : m_IpHelper(LoadLibraryA("IPHLPAPI.DLL"))
    , m_pResolveIpNetEntry2(nullptr)
    , m_pGetBestRoute2(nullptr)
{
    if (m_IpHelper != nullptr)
    {
        m_pResolveIpNetEntry2 = reinterpret_cast<ResolveIpNetEntry2Fn>(
            reinterpret_cast<void*>(GetProcAddress(m_IpHelper, "ResolveIpNetEntry2")));
        m_pGetBestRoute2 = reinterpret_cast<GetBestRoute2Fn>(
            reinterpret_cast<void*>(GetProcAddress(m_IpHelper, "GetBestRoute2")));
    }
}

// Both entry points lie in this module, so it has to stay loaded for as long as the object can be
// called.
XpNetworkWindows::~XpNetworkWindows()
{
    if (m_IpHelper != nullptr)
        FreeLibrary(m_IpHelper);
}

//-----------------------------------------------------------------------------
// Routes and neighbours

namespace {

void FillSockAddrInet(SOCKADDR_INET& address, bool ipv6, const unsigned char* ip)
{
    // Clearing the whole union leaves port, flow information and scope id at zero. The address
    // must already be in network byte order, as it is copied unchanged.
    std::memset(&address, 0, sizeof(address));
    if (ipv6)
    {
        address.Ipv6.sin6_family = AF_INET6;
        std::memcpy(&address.Ipv6.sin6_addr, ip, 16);
    }
    else
    {
        address.Ipv4.sin_family = AF_INET;
        std::memcpy(&address.Ipv4.sin_addr, ip, 4);
    }
}

} // namespace

// Writes 16 bytes to gateway for IPv6 and 4 for IPv4, and only on success. With GetBestRoute2
// present its answer is final: a failure there is reported as not found and the older call is not
// tried.
NURVO_RESULT XpNetworkWindows::GetBestRoute(unsigned ifIndex, bool ipv6,
                                            const unsigned char* srcAddr,
                                            const unsigned char* /*srcMask*/,
                                            const unsigned char* dstAddr, unsigned char* gateway)
{
    if (srcAddr == nullptr || dstAddr == nullptr || gateway == nullptr)
        return NURVO_E_INVALID_ARG;
    if (m_pGetBestRoute2 != nullptr)
    {
        SOCKADDR_INET source;
        SOCKADDR_INET destination;
        FillSockAddrInet(source, ipv6, srcAddr);
        FillSockAddrInet(destination, ipv6, dstAddr);
        MIB_IPFORWARD_ROW2 route;
        SOCKADDR_INET bestSource;
        // The first argument, the interface LUID, is null so that the index selects the interface.
        // The best source address is a required output that is not used afterwards.
        if (m_pGetBestRoute2(nullptr, ifIndex, &source, &destination, 0, &route, &bestSource)
            != NO_ERROR)
            return NURVO_E_NOT_FOUND;
        if (ipv6)
            std::memcpy(gateway, &route.NextHop.Ipv6.sin6_addr, 16);
        else
            std::memcpy(gateway, &route.NextHop.Ipv4.sin_addr, 4);
        return NURVO_OK;
    }
    if (ipv6)
        return NURVO_E_NOT_SUPPORTED;
    DWORD destination;
    DWORD source;
    std::memcpy(&destination, dstAddr, 4);
    std::memcpy(&source, srcAddr, 4);
    MIB_IPFORWARDROW row;
    // The scope operator is needed: without it the name would resolve to this member function
    // instead of the Windows call.
    if (::GetBestRoute(destination, source, &row) != NO_ERROR)
        return NURVO_E_NOT_FOUND;
    std::memcpy(gateway, &row.dwForwardNextHop, 4);
    return NURVO_OK;
}

// Resolves the neighbour, which may send a request on the network and block until it is answered
// or times out. IPv6 needs ResolveIpNetEntry2; IPv4 tries it when present and turns to SendARP if
// it fails or yields an address that is not six bytes long.
NURVO_RESULT XpNetworkWindows::GetDstMacAddress(const unsigned char* srcAddr,
                                                const unsigned char* dstAddr, bool ipv6,
                                                unsigned ifIndex, unsigned char* mac)
{
    if (srcAddr == nullptr || dstAddr == nullptr || mac == nullptr)
        return NURVO_E_INVALID_ARG;
    if (ipv6 && m_pResolveIpNetEntry2 == nullptr)
        return NURVO_E_IPV6_NOT_SUPPORTED;
    if (m_pResolveIpNetEntry2 != nullptr)
    {
        MIB_IPNET_ROW2 row;
        // The row must be cleared first: Windows prefers the interface LUID to the index when the
        // LUID is not zero, so leftover bytes there could select another interface.
        std::memset(&row, 0, sizeof(row));
        FillSockAddrInet(row.Address, ipv6, dstAddr);
        row.InterfaceIndex = ifIndex;
        SOCKADDR_INET source;
        FillSockAddrInet(source, ipv6, srcAddr);
        if (m_pResolveIpNetEntry2(&row, &source) == NO_ERROR && row.PhysicalAddressLength == 6)
        {
            std::memcpy(mac, row.PhysicalAddress, 6);
            return NURVO_OK;
        }
        if (ipv6)
            return NURVO_E_DST_MAC_ADDR;
    }
    IPAddr destination;
    IPAddr source;
    std::memcpy(&destination, dstAddr, 4);
    std::memcpy(&source, srcAddr, 4);
    // Two 32-bit words give eight aligned bytes, enough for the six that length allows SendARP to
    // write.
    ULONG buffer[2] = {};
    ULONG length = 6;
    if (SendARP(destination, source, buffer, &length) != NO_ERROR || length < 6)
        return NURVO_E_DST_MAC_ADDR;
    std::memcpy(mac, buffer, 6);
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Interfaces

NURVO_RESULT XpNetworkWindows::GetInterfaces(int max, int& count, _IpItfInfo* list)
{
    // Set before the first return, so count is valid on failure too. It ends as the number of
    // entries written to list, not the number that would be needed.
    count = 0;
    DWORD n = 0;
    if (GetNumberOfInterfaces(&n) != NO_ERROR || n == 0)
        return NURVO_E_NOT_FOUND;
    std::vector<IP_ADAPTER_INFO> adapters;
    try
    {
        adapters.resize(n);
    }
    catch (const std::bad_alloc&)
    {
        return NURVO_E_OUT_OF_MEM;
    }
    ULONG size = static_cast<ULONG>(n * sizeof(IP_ADAPTER_INFO));
    if (GetAdaptersInfo(adapters.data(), &size) != ERROR_SUCCESS)
        return NURVO_E_NOT_FOUND;
    // The walk follows the links but is also bounded by n, the number of records the buffer was
    // sized for.
    DWORD walked = 0;
    for (const IP_ADAPTER_INFO* a = adapters.data(); a != nullptr && walked < n;
         a = a->Next, ++walked)
    {
        if (a->Type != MIB_IF_TYPE_ETHERNET)
            continue;
        unsigned char ip[4] = {};
        ParseIpV4(a->IpAddressList.IpAddress.String, ip);
        // Tested for Ethernet adapters alone, so other types do not use up room. With max 2 and
        // three Ethernet adapters, the first two are filled in, count is 2 and the call reports a
        // buffer that is too small.
        if (count >= max)
            return NURVO_E_BUF_TOO_SMALL;
        _IpItfInfo& entry = list[count];
        std::memset(&entry, 0, sizeof(entry));
        const UINT macLength = a->AddressLength < 6 ? a->AddressLength : 6;
        std::memcpy(entry.m_MacAddr, a->Address, macLength);
        entry.m_ItfType = static_cast<int32_t>(a->Type);
        std::memcpy(entry.m_IpV4, ip, 4);
        entry.m_ItfIndex = static_cast<int32_t>(a->Index);
        entry.m_NameHash = KyDjb2(a->AdapterName);
        ++count;
    }
    return NURVO_OK;
}

// Finds the Ethernet row for a MAC address. An index, when given, is just a hint: its row is
// accepted if type, address and a non-zero operational status all agree, otherwise the whole table
// is searched. Interface indexes can change, so a stale one must not decide the answer.
NURVO_RESULT XpNetworkWindows::FindIfRow(const unsigned char* mac, const unsigned* ifIndex,
                                         MIB_IFROW& row)
{
    if (mac == nullptr)
        return NURVO_E_INVALID_ARG;
    if (ifIndex != nullptr)
    {
        std::memset(&row, 0, sizeof(row));
        row.dwIndex = *ifIndex;
        if (GetIfEntry(&row) == NO_ERROR && row.dwType == MIB_IF_TYPE_ETHERNET
            && MacEquals(row.bPhysAddr, row.dwPhysAddrLen, mac) && row.dwOperStatus != 0)
            return NURVO_OK;
    }
    // Room for a table with one row. When more is needed the call puts the required size in size,
    // and the second call uses a buffer of that length.
    std::vector<unsigned char> buffer(sizeof(MIB_IFTABLE));
    ULONG size = static_cast<ULONG>(buffer.size());
    DWORD answer = GetIfTable(reinterpret_cast<MIB_IFTABLE*>(buffer.data()), &size, FALSE);
    if (answer == ERROR_INSUFFICIENT_BUFFER)
    {
        buffer.assign(size, 0);
        answer = GetIfTable(reinterpret_cast<MIB_IFTABLE*>(buffer.data()), &size, FALSE);
    }
    if (answer != NO_ERROR)
        return NURVO_E_INTERNAL;
    const MIB_IFTABLE* table = reinterpret_cast<const MIB_IFTABLE*>(buffer.data());
    bool found = false;
    for (DWORD i = 0; i < table->dwNumEntries; ++i)
    {
        const MIB_IFROW& r = table->table[i];
        if (r.dwType != MIB_IF_TYPE_ETHERNET || !MacEquals(r.bPhysAddr, r.dwPhysAddrLen, mac))
            continue;
        // Several rows can carry the same MAC address. The first with a non-zero status wins; if
        // all are zero, the last match is returned. Statuses 0, 4, 5 give the second row, and 0, 0
        // also give the second.
        if (r.dwOperStatus != 0)
        {
            row = r;
            return NURVO_OK;
        }
        row = r;
        found = true;
    }
    return found ? NURVO_OK : NURVO_E_INTERNAL;
}

// The index is both input and output: it goes to FindIfRow as a hint and comes back as the index
// of the row actually used, so a caller can keep it for the next call. On failure neither it nor
// up is changed.
NURVO_RESULT XpNetworkWindows::GetAdminStatus(const unsigned char* mac, int /*vlanId*/,
                                              IXpSocket* /*socket*/, bool& up,
                                              unsigned* ifIndex)
{
    MIB_IFROW row;
    const NURVO_RESULT result = FindIfRow(mac, ifIndex, row);
    if (result != NURVO_OK)
        return result;
    if (ifIndex != nullptr)
        *ifIndex = row.dwIndex;
    up = row.dwAdminStatus == 1;
    return NURVO_OK;
}

NURVO_RESULT XpNetworkWindows::GetLinkStatus(const unsigned char* mac, int /*vlanId*/,
                                             IXpSocket* /*socket*/, bool& up)
{
    MIB_IFROW row;
    const NURVO_RESULT result = FindIfRow(mac, nullptr, row);
    if (result != NURVO_OK)
        return result;
    // Reads the row again by the index FindIfRow left in it, so the status is that of the
    // interface itself at this moment and not the one from the table.
    if (GetIfEntry(&row) != NO_ERROR)
        return NURVO_E_INTERNAL;
    // Exactly one status counts as up. A row with status 4 passes the non-zero test in FindIfRow
    // and still gives false here.
    up = row.dwOperStatus == 5;
    return NURVO_OK;
}

// Compares the major version alone, with greater-or-equal: 5 gives false, 6 and 10 give true. The
// condition mask and the type flag must name the same field, or the check would not test what was
// filled in.
bool XpNetworkWindows::IpV6Supported()
{
    OSVERSIONINFOEXW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    version.dwMajorVersion = 6;
    const DWORDLONG condition = VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&version, VER_MAJORVERSION, condition) != FALSE;
}

// IPv4 is reported as supported without a check; IPv6 depends on the system version.
bool XpNetworkWindows::SSMSupported(bool ipv6)
{
    return !ipv6 || IpV6Supported();
}

// The address has to be assigned to an adapter that is up and has this MAC address. The same
// address on another adapter, or on this one while it is down, is reported as invalid. Adapters
// sharing the MAC address are all searched before that.
NURVO_RESULT XpNetworkWindows::IsOwnIpAddressValid(bool ipv6, const unsigned char* mac,
                                                   int /*vlanId*/, const unsigned char* ip)
{
    if (mac == nullptr || ip == nullptr)
        return NURVO_E_INVALID_ARG;
    NURVO_RESULT result;
    const std::vector<unsigned char> buffer
        = ReadAdapterAddresses(ipv6 ? AF_INET6 : AF_INET, AdapterFlags, result);
    if (result != NURVO_OK)
        return result;
    for (const IP_ADAPTER_ADDRESSES* a
         = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data());
         a != nullptr; a = a->Next)
    {
        if (a->OperStatus != IfOperStatusUp
            || !MacEquals(a->PhysicalAddress, a->PhysicalAddressLength, mac))
            continue;
        for (const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u != nullptr;
             u = u->Next)
        {
            const sockaddr* s = u->Address.lpSockaddr;
            if (ipv6 && s->sa_family == AF_INET6
                && std::memcmp(&reinterpret_cast<const sockaddr_in6*>(s)->sin6_addr, ip, 16) == 0)
                return NURVO_OK;
            if (!ipv6 && s->sa_family == AF_INET
                && std::memcmp(&reinterpret_cast<const sockaddr_in*>(s)->sin_addr, ip, 4) == 0)
                return NURVO_OK;
        }
    }
    return NURVO_E_INVALID_IP_ADDR;
}

NURVO_RESULT XpNetworkWindows::GetOrbNwApDriverVersion(int& major, int& minor, int& bugFix,
                                                       int& build)
{
    HANDLE driver = OpenNwAp(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (driver == INVALID_HANDLE_VALUE)
        return NURVO_E_NO_DEVICE;
    uint32_t version[4] = {};
    DWORD returned = 0;
    const BOOL ok = DeviceIoControl(driver, NwApVersion, nullptr, 0, version, sizeof(version),
                                    &returned, nullptr);
    CloseHandle(driver);
    // A short answer is refused, since the missing numbers would otherwise read as zero. The four
    // outputs are written after this test and so stay unchanged on failure.
    if (!ok || returned < sizeof(version))
        return NURVO_E_NOT_SUPPORTED;
    major = static_cast<int>(version[0]);
    minor = static_cast<int>(version[1]);
    bugFix = static_cast<int>(version[2]);
    build = static_cast<int>(version[3]);
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Host addresses

NURVO_RESULT XpNetworkWindows::GetIpAddress(const unsigned char* mac, int vlanId,
                                            KyAddressType type, unsigned char* ip,
                                            unsigned char* mask, unsigned char* gateway,
                                            unsigned* ifIndex)
{
    // The adapter list is enough when just an address or an index is wanted. A mask, a gateway or
    // a non-zero VLAN id takes the WMI path, which has to initialise COM and run a query.
    if (mask == nullptr && gateway == nullptr && vlanId == 0)
        return AdapterAddressPath(mac, type, ip, ifIndex);
    return WmiPath(mac, vlanId, type, ip, mask, gateway, ifIndex);
}

// Takes the first adapter with this MAC address that is up and has an address of the kind asked. A
// down adapter is considered if it is an installed card; for IPv4 it serves only as a fallback,
// through its registry address, after the whole list has been walked.
NURVO_RESULT XpNetworkWindows::AdapterAddressPath(const unsigned char* mac, KyAddressType type,
                                                  unsigned char* ip, unsigned* ifIndex)
{
    if (mac == nullptr)
        return NURVO_E_INVALID_ARG;
    const bool ipv6 = IsV6Kind(type);
    NURVO_RESULT result;
    const std::vector<unsigned char> buffer = ReadAdapterAddresses(
        ipv6 ? AF_INET6 : AF_INET,
        AdapterFlags | GAA_FLAG_INCLUDE_PREFIX | GAA_FLAG_INCLUDE_GATEWAYS, result);
    if (result != NURVO_OK)
        return result;
    // For the same-range kind ip is input as well as output. It is saved here because the loop
    // below copies each candidate into ip before testing it, which would destroy the address to
    // compare with.
    unsigned char given[16] = {};
    if (ip != nullptr && type == KY_ADDR_IPV6_SAME_RANGE)
        std::memcpy(given, ip, 16);
    bool seen = false;
    bool registryFound = false;
    unsigned char registryIp[4] = {};
    unsigned registryIndex = 0;
    for (const IP_ADAPTER_ADDRESSES* a
         = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data());
         a != nullptr; a = a->Next)
    {
        const bool up = a->OperStatus == IfOperStatusUp;
        if (!MacEquals(a->PhysicalAddress, a->PhysicalAddressLength, mac)
            || (!up && !IsInstalledCard(a->AdapterName)))
            continue;
        seen = true;
        // Without an address to fill in, a matching adapter qualifies at once and the address loop
        // is skipped; this is how a caller asks for the index alone.
        bool qualifies = ip == nullptr;
        for (const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress;
             u != nullptr && !qualifies; u = u->Next)
        {
            const sockaddr* s = u->Address.lpSockaddr;
            if (!ipv6 && s->sa_family == AF_INET)
            {
                std::memcpy(ip, &reinterpret_cast<const sockaddr_in*>(s)->sin_addr, 4);
                qualifies = true;
            }
            else if (ipv6 && s->sa_family == AF_INET6)
            {
                const unsigned char* candidate = reinterpret_cast<const unsigned char*>(
                    &reinterpret_cast<const sockaddr_in6*>(s)->sin6_addr);
                std::memcpy(ip, candidate, 16);
                // No mask is passed, so the same-range kind asks for the identical address on this
                // path.
                qualifies = KindMatches(type, candidate, given, nullptr);
            }
        }
        if (!qualifies)
            continue;
        // IPv6 has its own interface index in the adapter record, and the two need not be equal.
        if (ifIndex != nullptr)
            *ifIndex = ipv6 ? a->Ipv6IfIndex : a->IfIndex;
        if (!ipv6 && !up)
        {
            // A disconnected card keeps its fixed address in the registry.
            if ((a->Flags & IP_ADAPTER_DHCP_ENABLED) == 0 && !registryFound
                && RegistryAddress(a->AdapterName, registryIp))
            {
                registryFound = true;
                registryIndex = a->IfIndex;
            }
            // The search goes on because a later adapter with the same MAC address may be up, and
            // its live address is preferred to the one noted here.
            continue;
        }
        return NURVO_OK;
    }
    // Reached when no adapter returned directly. Both outputs are set again, since the walk may
    // have left values from another adapter in them.
    if (registryFound)
    {
        if (ip != nullptr)
            std::memcpy(ip, registryIp, 4);
        if (ifIndex != nullptr)
            *ifIndex = registryIndex;
        return NURVO_OK;
    }
    // Tells an adapter that exists without a suitable address from a MAC address that no
    // considered adapter has.
    return seen ? NURVO_E_NO_ADAPTER_IP_ADDR : NURVO_E_NW_DRIVER;
}

namespace {

// One WMI adapter configuration: reads what is asked; false when it cannot.
bool ReadConfiguration(IWbemClassObject* object, KyAddressType type, unsigned char* ip,
                       unsigned char* mask, unsigned char* gateway, unsigned* ifIndex)
{
    const bool ipv6 = IsV6Kind(type);
    VARIANT value;
    VariantInit(&value);
    if (ifIndex != nullptr)
    {
        const HRESULT hr = object->Get(L"InterfaceIndex", 0, &value, nullptr, nullptr);
        // A class without this property is tolerated and gives index 0, whereas a property that is
        // present but null makes the whole read fail.
        if (hr == static_cast<HRESULT>(WBEM_E_NOT_FOUND))
            *ifIndex = 0;
        else if (FAILED(hr) || value.vt == VT_NULL)
            return false;
        else
            *ifIndex = static_cast<unsigned>(value.lVal);
        VariantClear(&value);
    }
    // The texts of a list property.
    auto texts = [object](const wchar_t* name) {
        std::vector<std::wstring> out;
        VARIANT v;
        VariantInit(&v);
        if (SUCCEEDED(object->Get(name, 0, &v, nullptr, nullptr))
            && v.vt == (VT_ARRAY | VT_BSTR) && v.parray != nullptr)
        {
            LONG low = 0;
            LONG high = -1;
            SafeArrayGetLBound(v.parray, 1, &low);
            SafeArrayGetUBound(v.parray, 1, &high);
            for (LONG i = low; i <= high; ++i)
            {
                BSTR text = nullptr;
                if (SUCCEEDED(SafeArrayGetElement(v.parray, &i, &text)) && text != nullptr)
                {
                    out.emplace_back(text);
                    SysFreeString(text);
                }
                else
                    out.emplace_back();
            }
        }
        VariantClear(&v);
        return out;
    };
    auto narrow = [](const std::wstring& w) {
        char n[64];
        return XpUtil::WsToCs(n, w.c_str(), sizeof(n)) == NURVO_OK ? std::string(n)
                                                                    : std::string();
    };
    const std::vector<std::wstring> addresses = texts(L"IPAddress");
    const std::vector<std::wstring> subnets = texts(L"IPSubnet");
    // The size of the list stands for not found. The loop ends as soon as at changes, so found
    // then still holds the address at that position.
    size_t at = addresses.size();
    unsigned char found[16] = {};
    unsigned char given[16] = {};
    if (ip != nullptr && type == KY_ADDR_IPV6_SAME_RANGE)
        std::memcpy(given, ip, 16);
    for (size_t i = 0; i < addresses.size() && at == addresses.size(); ++i)
    {
        if (!ipv6)
        {
            if (XpNetworkWindows::ParseIpV4(narrow(addresses[i]).c_str(), found))
                at = i;
            continue;
        }
        if (!NwUtility::ConvertIpV6StringToByte(addresses[i].c_str(), found))
            continue;
        unsigned char rangeMask[16] = {};
        // Stays null when the address has no subnet entry, and the comparison then covers the
        // whole address.
        const unsigned char* maskOf = nullptr;
        if (type == KY_ADDR_IPV6_SAME_RANGE && i < subnets.size())
        {
            NwUtility::ConvertPrefixLengthToMask(true, static_cast<int>(std::wcstol(subnets[i].c_str(), nullptr, 10)), rangeMask);
            maskOf = rangeMask;
        }
        if (KindMatches(type, found, given, maskOf))
            at = i;
    }
    if (at == addresses.size())
        return false;
    if (ip != nullptr)
        std::memcpy(ip, found, ipv6 ? 16 : 4);
    if (mask != nullptr)
    {
        if (at >= subnets.size())
            return false;
        if (ipv6)
        {
            wchar_t* end = nullptr;
            const long prefix = std::wcstol(subnets[at].c_str(), &end, 10);
            // An end pointer that has not moved means there were no digits. Without this test such
            // text would pass as prefix length 0.
            if (end == subnets[at].c_str()
                || !NwUtility::ConvertPrefixLengthToMask(true, static_cast<int>(prefix), mask))
                return false;
        }
        else if (!XpNetworkWindows::ParseIpV4(narrow(subnets[at]).c_str(), mask))
            return false;
    }
    if (gateway != nullptr)
    {
        // Having no gateway is not an error: the output stays all zero and the call succeeds.
        // Otherwise the first entry that parses in the requested family is used.
        std::memset(gateway, 0, ipv6 ? 16 : 4);
        for (const std::wstring& g : texts(L"DefaultIPGateway"))
        {
            unsigned char parsed[16];
            if (!ipv6 && XpNetworkWindows::ParseIpV4(narrow(g).c_str(), parsed))
            {
                std::memcpy(gateway, parsed, 4);
                break;
            }
            if (ipv6 && NwUtility::ConvertIpV6StringToByte(g.c_str(), parsed))
            {
                std::memcpy(gateway, parsed, 16);
                break;
            }
        }
    }
    return true;
}

} // namespace

NURVO_RESULT XpNetworkWindows::WmiPath(const unsigned char* mac, int vlanId, KyAddressType type,
                                       unsigned char* ip, unsigned char* mask,
                                       unsigned char* gateway, unsigned* ifIndex)
{
    if (mac == nullptr)
        return NURVO_E_INTERNAL;
    const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // A thread already set up in another apartment mode can still use COM, so that answer is
    // accepted.
    if (FAILED(joined) && joined != RPC_E_CHANGED_MODE)
        return NURVO_E_INIT_ERROR;
    // Each successful initialisation must be matched by one CoUninitialize, including when COM was
    // already running in the same mode. After a mode conflict none was added, so none may be
    // released.
    const bool leave = SUCCEEDED(joined);
    IWbemLocator* locator = nullptr;
    IWbemServices* services = nullptr;
    IEnumWbemClassObject* results = nullptr;
    NURVO_RESULT result = NURVO_OK;
    BSTR space = SysAllocString(L"ROOT\\CIMV2");
    // The steps depend on one another and the chain stops at the first failure, so locator and
    // services are used only once they have been obtained.
    if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWbemLocator, reinterpret_cast<void**>(&locator)))
        || FAILED(locator->ConnectServer(space, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                         &services))
        || FAILED(CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                    RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                                    EOAC_NONE)))
        result = NURVO_E_INIT_ERROR;
    SysFreeString(space);

    wchar_t query[512] = {};
    if (result == NURVO_OK)
    {
        // The adapter of the hardware address and VLAN, by the driver's id.
        HANDLE driver = OpenNwAp(GENERIC_READ, FILE_SHARE_READ);
        if (driver == INVALID_HANDLE_VALUE)
            result = NURVO_E_NWAP_DRIVER;
        else
        {
            // The request is 12 bytes: the MAC address in 0 to 5, two zero bytes, then the VLAN id
            // as a 32-bit integer from byte 8.
            unsigned char in[12] = {};
            std::memcpy(in, mac, 6);
            const int32_t vlan = vlanId;
            std::memcpy(in + 8, &vlan, 4);
            GUID id = {};
            DWORD returned = 0;
            if (DeviceIoControl(driver, NwApAdapterId, in, sizeof(in), &id, sizeof(id),
                                &returned, nullptr)
                && returned == sizeof(id))
            {
                XpUtil::Swprintf(query, 512,
                                 L"SELECT * FROM Win32_NetworkAdapterConfiguration WHERE "
                                 L"ServiceName%ls'%ls' AND SettingID='{%08lX-%04hX-%04hX-"
                                 L"%02X%02X-%02X%02X%02X%02X%02X%02X}'",
                                 L"=", L"ORBNWAMP", id.Data1, id.Data2, id.Data3, id.Data4[0],
                                 id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4],
                                 id.Data4[5], id.Data4[6], id.Data4[7]);
            }
            else
                result = GetLastError() == VlanNotFound ? NURVO_E_VLAN_NOT_FOUND
                                                        : NURVO_E_NWAP_DRIVER;
            CloseHandle(driver);
        }
        // Without a VLAN the driver is not essential: the adapter is then looked up by MAC address
        // among those that do not belong to the driver's own service. With a VLAN id the error
        // stands, as a MAC address alone cannot tell which VLAN is meant.
        if (result != NURVO_OK && vlanId == 0)
        {
            result = NURVO_OK;
            XpUtil::Swprintf(query, 512,
                             L"SELECT * FROM Win32_NetworkAdapterConfiguration WHERE "
                             L"ServiceName%ls'%ls' AND MACAddress='%02X:%02X:%02X:%02X:%02X:%02X'",
                             L"<>", L"ORBNWAMP", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
        }
    }
    if (result == NURVO_OK)
    {
        BSTR language = SysAllocString(L"WQL");
        BSTR text = SysAllocString(query);
        if (FAILED(services->ExecQuery(language, text,
                                       WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                       nullptr, &results)))
            result = NURVO_E_NW_DRIVER;
        SysFreeString(language);
        SysFreeString(text);
    }
    if (result == NURVO_OK)
    {
        // Remains the answer if the query yields no configuration with IP enabled.
        result = NURVO_E_NW_DRIVER;
        for (;;)
        {
            IWbemClassObject* object = nullptr;
            ULONG got = 0;
            // The query returns before its results are ready, so this call waits without limit for
            // the next one. The end of the list is a success code with got at 0, which is why both
            // are tested.
            if (FAILED(results->Next(static_cast<LONG>(WBEM_INFINITE), 1, &object, &got))
                || got == 0)
                break;
            VARIANT enabled;
            VariantInit(&enabled);
            const bool ipEnabled
                = SUCCEEDED(object->Get(L"IPEnabled", 0, &enabled, nullptr, nullptr))
                  && enabled.vt == VT_BOOL && enabled.boolVal != VARIANT_FALSE;
            VariantClear(&enabled);
            // The first configuration with IP enabled settles the result, even when reading it
            // fails; later ones are not tried.
            if (ipEnabled)
                result = ReadConfiguration(object, type, ip, mask, gateway, ifIndex)
                             ? NURVO_OK
                             : NURVO_E_NO_ADAPTER_IP_ADDR;
            object->Release();
            if (ipEnabled)
                break;
        }
    }
    // The interfaces must be released before COM is shut down for the thread. The null tests let
    // every earlier failure pass through this one exit.
    if (results != nullptr)
        results->Release();
    if (services != nullptr)
        services->Release();
    if (locator != nullptr)
        locator->Release();
    if (leave)
        CoUninitialize();
    return result;
}
