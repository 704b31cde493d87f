// Address classification and comparison, the IPv6 text reader, masks,
// socket-address copies and the forwarders to the network back-end.
#include "Xp/NwUtility.h"

#include <cstring>
#include <cwchar>

namespace {

// Reads one number that starts at begin and lies before end, with the base
// of wcstoul (16) or of the C "%i" conversion (0). False when no digit can
// be read there.
bool ReadHexGroup(const wchar_t* begin, const wchar_t* end, unsigned& group)
{
    wchar_t* stop = nullptr;
    const unsigned long value = std::wcstoul(begin, &stop, 16);
    // wcstoul knows nothing of end and stops at the first character it can't use, so the place
    // where it stopped is compared with the field's end.
    if (stop == begin || stop > end)
        return false;
    group = static_cast<unsigned>(value) & 0xFFFFu;
    return true;
}

bool ReadDottedNumber(const wchar_t* begin, const wchar_t* end, unsigned& number)
{
    wchar_t* stop = nullptr;
    // Base 0 lets the prefix choose the base: "10" is 10, "010" is 8 and "0x10" is 16.
    const long value = std::wcstol(begin, &stop, 0);
    if (stop == begin || stop > end)
        return false;
    number = static_cast<unsigned>(value);
    return true;
}

// Reads count dotted numbers from [begin, end), separated by single dots,
// as count / 2 groups of (first << 8) | second.
bool ReadDottedGroups(const wchar_t* begin, const wchar_t* end, int count,
                      std::vector<unsigned>& groups)
{
    const wchar_t* part = begin;
    unsigned first = 0;
    for (int i = 0; i < count; i++)
    {
        const wchar_t* partEnd = part;
        while (partEnd < end && *partEnd != L'.')
            partEnd++;
        // Every part but the last must stop at a dot and the last must reach end, so exactly count
        // - 1 dots are accepted. With count 4, "1.2.3" fails at i = 2, where a dot was still due.
        if ((i < count - 1) != (partEnd < end))
            return false;
        unsigned number = 0;
        if (!ReadDottedNumber(part, partEnd, number))
            return false;
        if (i % 2 == 0)
            first = number;
        else
            groups.push_back(((first << 8) | number) & 0xFFFFu);
        part = partEnd + 1;
    }
    return true;
}

// Reads the colon-separated fields of [begin, end) (no "::" inside), the
// last one in dotted form when lastDotted is set. An empty range gives no
// group; an empty field rejects the text.
bool ReadColonFields(const wchar_t* begin, const wchar_t* end, bool lastDotted,
                     std::vector<unsigned>& groups)
{
    // This is the side of a "::" that holds nothing, such as the left side of "::1". It can't
    // supply a dotted field, so it fails when one is expected.
    if (begin == end)
        return !lastDotted;
    const wchar_t* field = begin;
    for (;;)
    {
        const wchar_t* fieldEnd = field;
        while (fieldEnd < end && *fieldEnd != L':')
            fieldEnd++;
        // Also catches a single colon at the start or end: after "1:" the next field starts at end
        // and is empty.
        if (fieldEnd == field)
            return false;
        const bool last = fieldEnd == end;
        // The dotted field adds two groups, while a hexadecimal field adds one.
        if (last && lastDotted)
            return ReadDottedGroups(field, fieldEnd, 4, groups);
        unsigned group = 0;
        if (!ReadHexGroup(field, fieldEnd, group))
            return false;
        groups.push_back(group);
        if (last)
            return true;
        field = fieldEnd + 1;
    }
}

// The positions of c in text: the first max go to indexes (when given);
// returns how many there are.
int FindAll(const wchar_t* text, wchar_t c, int* indexes, int max)
{
    int count = 0;
    // A null text is treated as one without any match.
    for (int i = 0; text != nullptr && text[i] != L'\0'; i++)
    {
        if (text[i] != c)
            continue;
        if (indexes != nullptr && count < max)
            indexes[count] = i;
        // Counting goes on after indexes is full; this is how GetDoubleColonIndexes notices an
        // eighth colon.
        count++;
    }
    return count;
}

// Needs at least 8 groups, which the callers make sure of beforehand. The high byte goes first, so
// 0xFE80 is stored as FE 80.
void WriteGroups(const std::vector<unsigned>& groups, unsigned char* ip)
{
    for (size_t i = 0; i < 8; i++)
    {
        ip[2 * i] = static_cast<unsigned char>(groups[i] >> 8);
        ip[2 * i + 1] = static_cast<unsigned char>(groups[i]);
    }
}

bool MaskedEqual(const unsigned char* a, const unsigned char* b, const unsigned char* mask,
                 size_t length)
{
    for (size_t i = 0; i < length; i++)
        if (((a[i] ^ b[i]) & mask[i]) != 0)
            return false;
    return true;
}

// Unicast addresses that are not scoped to a link or site and not loop-back.
bool IsUnscopedV6(const unsigned char* ip)
{
    return !NwUtility::IsLinkLocalAddressV6(ip) && !NwUtility::IsLocalHostV6(ip)
        && !NwUtility::IsMulticastAddressV6(ip) && !NwUtility::IsSiteLocalAddressV6(ip);
}

} // namespace

//-----------------------------------------------------------------------------
// Text

void NwUtility::GetDoubleColonIndexes(const wchar_t* text, int* indexes, int& count)
{
    // The first seven positions are written to indexes even when the count is then set to 0.
    count = FindAll(text, L':', indexes, 7);
    if (count > 7)
        count = 0;
}

void NwUtility::GetPointIndexes(const wchar_t* text, int* indexes, int& count)
{
    // The count can exceed 15, so a caller has to limit it before using it to walk indexes.
    count = FindAll(text, L'.', indexes, 15);
}

// Counts colons and dots first to choose among the three forms, then collects 16-bit groups in a
// vector. The bytes are written only once the whole text was accepted, so ip keeps its old content
// on a false result.
bool NwUtility::ConvertIpV6StringToByte(const wchar_t* text, unsigned char* ip)
{
    if (text == nullptr || ip == nullptr)
        return false;
    const size_t length = std::wcslen(text);
    const wchar_t* const end = text + length;

    size_t colons = 0;
    size_t dots = 0;
    const wchar_t* lastColon = nullptr;
    const wchar_t* firstDot = nullptr;
    for (const wchar_t* p = text; p < end; p++)
    {
        if (*p == L':')
        {
            colons++;
            lastColon = p;
        }
        else if (*p == L'.')
        {
            dots++;
            if (firstDot == nullptr)
                firstDot = p;
        }
    }

    std::vector<unsigned> groups;
    groups.reserve(8);
    // Sixteen numbers paired two by two give the 8 groups that WriteGroups needs.
    if (dots == 15)
    {
        // Sixteen dotted numbers.
        if (colons != 0 || !ReadDottedGroups(text, end, 16, groups))
            return false;
        WriteGroups(groups, ip);
        return true;
    }
    // Two colons are the least, as in "::"; seven separate eight groups written out in full.
    if (colons > 7 || colons < 2 || (dots != 0 && dots != 3))
        return false;
    const bool dotted = dots == 3;
    // The dotted numbers form the last field only.
    if (dotted && (colons > 6 || firstDot < lastColon))
        return false;

    const wchar_t* gap = nullptr;
    for (const wchar_t* p = text; p + 1 < end; p++)
    {
        if (p[0] == L':' && p[1] == L':')
        {
            // A second "::" would leave open how many zero groups each one stands for.
            if (gap != nullptr)
                return false;
            gap = p;
            // Steps over the second colon, so that ":::" counts as one gap here. In ":::1" the
            // right side is then ":1", which ReadColonFields refuses for its empty field.
            p++;
        }
    }

    if (gap == nullptr)
    {
        // Without a gap nothing is filled in, so the text itself has to supply all 8 groups.
        if (!ReadColonFields(text, end, dotted, groups) || groups.size() != 8)
            return false;
        WriteGroups(groups, ip);
        return true;
    }

    // A third colon next to the gap leaves an empty field on that side.
    std::vector<unsigned> tail;
    // Both sides are read on their own, and only the right one can hold the dotted field, since
    // that is last in the text.
    if (!ReadColonFields(text, gap, false, groups) || !ReadColonFields(gap + 2, end, dotted, tail))
        return false;
    if (groups.size() + tail.size() > 8)
        return false;
    // Zero groups fill the gap until the tail fits exactly at the end: "fe80::1:2" has 1 group on
    // the left and 2 in the tail, so the left grows to 6 and the total is 8.
    groups.resize(8 - tail.size(), 0);
    groups.insert(groups.end(), tail.begin(), tail.end());
    WriteGroups(groups, ip);
    return true;
}

//-----------------------------------------------------------------------------
// Masks and comparisons

bool NwUtility::ConvertPrefixLengthToMask(bool ipv6, int prefixLength, unsigned char* mask)
{
    if (mask == nullptr)
        return false;
    const uint64_t ones = ~static_cast<uint64_t>(0);
    uint64_t high = 0;
    uint64_t low = 0;
    // The range checks keep the shift counts between 1 and 63, because shifting a 64-bit value by
    // 64 is undefined. They also make a negative length act as 0 and one above 128 as 128.
    if (prefixLength >= 64)
        high = ones;
    else if (prefixLength > 0)
        high = ones << (64 - prefixLength);
    if (prefixLength >= 128)
        low = ones;
    else if (prefixLength > 64)
        low = ones << (128 - prefixLength);
    unsigned char bytes[16];
    for (int i = 0; i < 8; i++)
    {
        // Takes the most significant byte first, which is the order of address bytes. A length of
        // 20 gives high = ones << 44 and so the bytes FF FF F0 00.
        bytes[i] = static_cast<unsigned char>(high >> (56 - 8 * i));
        bytes[8 + i] = static_cast<unsigned char>(low >> (56 - 8 * i));
    }
    // An IPv4 mask is the first 4 bytes of the same pattern, so any length above 32 gives
    // 255.255.255.255.
    std::memcpy(mask, bytes, ipv6 ? 16 : 4);
    return true;
}

int NwUtility::GetPrefixMatchCount(bool ipv6, const unsigned char* a, const unsigned char* b)
{
    const int bits = ipv6 ? 128 : 32;
    for (int i = 0; i < bits; i++)
    {
        const unsigned char bit = static_cast<unsigned char>(0x80u >> (i % 8));
        if ((a[i / 8] & bit) != (b[i / 8] & bit))
            return i;
    }
    return bits;
}

bool NwUtility::IsIpAddressEmpty(bool ipv6, const unsigned char* ip)
{
    const int length = ipv6 ? 16 : 4;
    for (int i = 0; i < length; i++)
        if (ip[i] != 0)
            return false;
    return true;
}

bool NwUtility::IsEqualAddressV4(const unsigned char* a, const unsigned char* b)
{
    // Both arguments are read for 4 bytes and must not be null; the other address tests here
    // likewise rely on complete arrays.
    return std::memcmp(a, b, 4) == 0;
}

bool NwUtility::IsEqualAddressV6(const unsigned char* a, const unsigned char* b)
{
    return std::memcmp(a, b, 16) == 0;
}

bool NwUtility::IsLocalAddressV4(const unsigned char* ip)
{
    return ip[0] == 169 && ip[1] == 254;
}

bool NwUtility::IsLocalBroadcastAddressV4(const unsigned char* ip)
{
    return IsLocalAddressV4(ip) && ip[2] == 255 && ip[3] == 255;
}

bool NwUtility::IsLocalHostV4(const unsigned char* ip)
{
    static const unsigned char localHost[4] = {127, 0, 0, 1};
    return IsEqualAddressV4(ip, localHost);
}

bool NwUtility::IsLocalHostV6(const unsigned char* ip)
{
    static const unsigned char localHost[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return IsEqualAddressV6(ip, localHost);
}

bool NwUtility::IsMulticastAddressV4(const unsigned char* ip)
{
    return ip[0] >= 224 && ip[0] <= 239;
}

bool NwUtility::IsSSMMulticastAddressV4(const unsigned char* ip)
{
    // These addresses also pass IsMulticastAddressV4, so code that treats the two kinds
    // differently has to ask for this one first.
    return ip[0] == 232;
}

bool NwUtility::IsMulticastAddressV6(const unsigned char* ip)
{
    return ip[0] == 0xFF;
}

bool NwUtility::IsSSMMulticastAddressV6(const unsigned char* ip)
{
    // The upper half of the second byte holds the flags and the lower half the scope, which is
    // ignored: ff32:: and ff3e:: both match.
    return ip[0] == 0xFF && (ip[1] >> 4) == 3;
}

bool NwUtility::IsLinkLocalAddressV6(const unsigned char* ip)
{
    // The range 0x80 to 0xBF is every byte whose top two bits are 10, which completes the 10-bit
    // prefix.
    return ip[0] == 0xFE && ip[1] >= 0x80 && ip[1] <= 0xBF;
}

bool NwUtility::IsSiteLocalAddressV6(const unsigned char* ip)
{
    return ip[0] == 0xFC || ip[0] == 0xFD;
}

bool NwUtility::IsGlobalAddressV6(const unsigned char* ip)
{
    // The empty address needs its own test, because IsUnscopedV6 accepts it.
    return !IsIpAddressEmpty(true, ip) && IsUnscopedV6(ip);
}

bool NwUtility::IsNetworkBroadcastAddressV4(const unsigned char* ip, const unsigned char* mask)
{
    for (int i = 0; i < 4; i++)
        if ((ip[i] | mask[i]) != 0xFF)
            return false;
    return true;
}

bool NwUtility::IsAddressRangeIdenticalV4(const unsigned char* a, const unsigned char* b,
                                          const unsigned char* mask)
{
    // Comes before the mask is looked at, and tests only b, so swapping the two addresses can
    // change the result.
    if (IsLocalAddressV4(b))
        return true;
    if (mask == nullptr)
        return IsEqualAddressV4(a, b);
    return MaskedEqual(a, b, mask, 4);
}

bool NwUtility::IsAddressRangeIdenticalV6(const unsigned char* a, const unsigned char* b,
                                          const unsigned char* mask)
{
    // Only b is tested for being empty, so the order of the arguments matters here too. Scoped,
    // loop-back and multicast addresses in a are refused in this case.
    if (IsIpAddressEmpty(true, b))
        return IsUnscopedV6(a);
    // Without a mask this compares just 16 bits, unlike the IPv4 version, which then asks for full
    // equality.
    if (mask == nullptr)
        return a[0] == b[0] && a[1] == b[1];
    return MaskedEqual(a, b, mask, 16);
}

bool NwUtility::IsAnyLocalNic(const unsigned char* mac)
{
    for (int i = 0; i < 6; i++)
        if (mac[i] != 0xFF)
            return false;
    return true;
}

//-----------------------------------------------------------------------------
// Socket addresses

void NwUtility::Ip2InAddr(const unsigned char* ip, in_addr& address)
{
    // Both sides hold the address in network byte order, so the bytes are copied without swapping.
    // memcpy also puts no alignment demand on ip.
    std::memcpy(&address, ip, 4);
}

void NwUtility::InAddr2Ip(const in_addr& address, unsigned char* ip)
{
    std::memcpy(ip, &address, 4);
}

void NwUtility::Ip2In6Addr(const unsigned char* ip, in6_addr& address)
{
    std::memcpy(&address, ip, 16);
}

void NwUtility::In6Addr2Ip(const in6_addr& address, unsigned char* ip)
{
    std::memcpy(ip, &address, 16);
}

void NwUtility::SockAddr2Ip(const sockaddr* address, unsigned char* ip)
{
    // Any family other than AF_INET6 is read as IPv4. The caller's array needs room for 16 bytes
    // when an IPv6 address can arrive, and for 4 otherwise.
    if (address->sa_family == AF_INET6)
        In6Addr2Ip(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, ip);
    else
        InAddr2Ip(reinterpret_cast<const sockaddr_in*>(address)->sin_addr, ip);
}

//-----------------------------------------------------------------------------
// Host interfaces

NURVO_RESULT NwUtility::IsOwnIpAddressValid(bool ipv6, const unsigned char* mac, int vlanId,
                                            const unsigned char* ip, bool allowLoopback)
{
    if (ip == nullptr)
        return NURVO_E_INVALID_ARG;
    if (ipv6 ? IsLocalHostV6(ip) : IsLocalHostV4(ip))
        return allowLoopback ? NURVO_OK : NURVO_E_INVALID_IP_ADDR;
    return Xp::Instance()->IsOwnIpAddressValid(ipv6, mac, vlanId, ip);
}

// This and the functions below pass their arguments on unchanged and hand back the back-end's
// result as it is. The instance is fetched on each call, and no pointer to it is kept here.
NURVO_RESULT NwUtility::GetAdminStatus(const unsigned char* mac, int vlanId, IXpSocket* socket,
                                       bool& up, unsigned* ifIndex)
{
    return Xp::Instance()->GetAdminStatus(mac, vlanId, socket, up, ifIndex);
}

NURVO_RESULT NwUtility::GetLinkStatus(const unsigned char* mac, int vlanId, IXpSocket* socket,
                                      bool& up)
{
    return Xp::Instance()->GetLinkStatus(mac, vlanId, socket, up);
}

NURVO_RESULT NwUtility::GetBestRoute(unsigned ifIndex, bool ipv6, const unsigned char* srcIp,
                                     const unsigned char* srcMask, const unsigned char* dstIp,
                                     unsigned char* gateway)
{
    return Xp::Instance()->GetBestRoute(ifIndex, ipv6, srcIp, srcMask, dstIp, gateway);
}

NURVO_RESULT NwUtility::GetDstMacAddress(const unsigned char* srcIp, const unsigned char* dstIp,
                                         bool ipv6, unsigned ifIndex, unsigned char* mac)
{
    return Xp::Instance()->GetDstMacAddress(srcIp, dstIp, ipv6, ifIndex, mac);
}

NURVO_RESULT NwUtility::GetInterfaces(int max, int& count, _IpItfInfo* list)
{
    return Xp::Instance()->GetInterfaces(max, count, list);
}

NURVO_RESULT NwUtility::GetIpAddress(const unsigned char* mac, int vlanId, KyAddressType type,
                                     unsigned char* ip, unsigned char* mask,
                                     unsigned char* gateway, unsigned* ifIndex)
{
    return Xp::Instance()->GetIpAddress(mac, vlanId, type, ip, mask, gateway, ifIndex);
}

NURVO_RESULT NwUtility::GetOrbNwApDriverVersion(int& major, int& minor, int& bugFix,
                                                int& build)
{
    return Xp::Instance()->GetOrbNwApDriverVersion(major, minor, bugFix, build);
}

bool NwUtility::IpV6Supported()
{
    return Xp::Instance()->IpV6Supported();
}

bool NwUtility::SSMSupported(bool ipv6)
{
    return Xp::Instance()->SSMSupported(ipv6);
}
