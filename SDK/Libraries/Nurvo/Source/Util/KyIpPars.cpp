// IP parameter records of the two generations and their conversions.
#include "Nurvo.h"

#include <cstring>

namespace {

// Only bit 0 of the flags is looked at. It decides whether a source filter address is 16 bytes
// long or 4.
bool IsIpV6(int flags)
{
    return (flags & 1) != 0;
}

bool AllZero(const unsigned char* bytes, size_t count)
{
    for (size_t i = 0; i < count; i++)
        if (bytes[i] != 0)
            return false;
    return true;
}

// The scalar fields and both destinations, shared by both generations.
template <class To, class From>
void CopyCommon(To& to, const From& from)
{
    // The length comes from the destination array, so both generations must keep address arrays of
    // the same size. If the source's were shorter, the copy would read past its end.
    std::memcpy(to.m_Ip, from.m_Ip, sizeof(to.m_Ip));
    to.m_Port = from.m_Port;
    to.m_VlanId = from.m_VlanId;
    to.m_VlanAux = from.m_VlanAux;
    std::memcpy(to.m_Ip2, from.m_Ip2, sizeof(to.m_Ip2));
    to.m_Port2 = from.m_Port2;
    to.m_VlanId2 = from.m_VlanId2;
    to.m_VlanAux2 = from.m_VlanAux2;
    to.m_TimeToLive = from.m_TimeToLive;
    to.m_NumTpPerIp = from.m_NumTpPerIp;
    to.m_Protocol = from.m_Protocol;
    to.m_DiffServ = from.m_DiffServ;
    to.m_FecMode = from.m_FecMode;
    to.m_FecNumRows = from.m_FecNumRows;
    to.m_FecNumCols = from.m_FecNumCols;
    to.m_Flags = from.m_Flags;
    to.m_Mode = from.m_Mode;
    to.m_IpProfile = from.m_IpProfile;
}

// A single filter becomes a list of one entry, unless it is empty.
void FilterToList(bool ipv6, const unsigned char* ip, unsigned short port,
                  std::vector<_KyIpSrcFlt>& list)
{
    // Cleared before the early return, so an empty filter also wipes entries left from an earlier
    // assignment.
    list.clear();
    // For IPv4 only the first 4 bytes count. Whatever stands in bytes 4 to 15 is neither tested
    // nor copied.
    const size_t length = ipv6 ? 16 : 4;
    if (port == 0 && AllZero(ip, length))
        return;
    _KyIpSrcFlt filter;
    // An IPv4 address fills just 4 of the 16 address bytes, so the rest of the record has to be
    // zeroed first or it would hold stack garbage.
    std::memset(&filter, 0, sizeof(filter));
    std::memcpy(filter.m_Ip, ip, length);
    filter.m_Port = port;
    list.push_back(filter);
}

// The first entry of a list becomes the single filter; zeros for none.
void ListToFilter(const std::vector<_KyIpSrcFlt>& list, unsigned char* ip,
                  unsigned short& port)
{
    if (list.empty())
    {
        // All 16 bytes are cleared whatever the address family, so the array passed in must be at
        // least that long.
        std::memset(ip, 0, 16);
        port = 0;
        return;
    }
    // Entries after the first are dropped, so a list of two comes back as a list of one after a
    // round trip through KyIpPars.
    std::memcpy(ip, list.front().m_Ip, 16);
    port = list.front().m_Port;
}

} // namespace

//-----------------------------------------------------------------------------
// KyIpProfile

bool KyIpProfile::operator==(const KyIpProfile& other) const
{
    return m_Profile == other.m_Profile && m_MaxBitrate == other.m_MaxBitrate
        && m_MaxSkew == other.m_MaxSkew && m_VideoStd == other.m_VideoStd;
}

bool KyIpProfile::operator!=(const KyIpProfile& other) const
{
    return !(*this == other);
}

//-----------------------------------------------------------------------------
// KyIpPars

KyIpPars::KyIpPars()
{
    std::memset(m_Ip, 0, sizeof(m_Ip));
    m_Port = 0;
    std::memset(m_SrcFltIp, 0, sizeof(m_SrcFltIp));
    m_SrcFltPort = 0;
    m_VlanId = 0;
    m_VlanAux = 0;
    std::memset(m_Ip2, 0, sizeof(m_Ip2));
    m_Port2 = 0;
    std::memset(m_SrcFltIp2, 0, sizeof(m_SrcFltIp2));
    m_SrcFltPort2 = 0;
    m_VlanId2 = 0;
    m_VlanAux2 = 0;
    m_TimeToLive = 0;
    m_NumTpPerIp = 0;
    m_Protocol = 0;
    m_DiffServ = 0;
    m_FecMode = 0;
    m_FecNumRows = 0;
    m_FecNumCols = 0;
    m_Flags = 0;
    m_Mode = 0;
}

bool KyIpPars::operator==(const KyIpPars& o) const
{
    // Addresses are compared over all 16 bytes, also for IPv4. Two records with the same IPv4
    // address but different bytes after the fourth are unequal, so unused bytes should be kept
    // zero.
    return std::memcmp(m_Ip, o.m_Ip, 16) == 0 && m_Port == o.m_Port
        && std::memcmp(m_SrcFltIp, o.m_SrcFltIp, 16) == 0 && m_SrcFltPort == o.m_SrcFltPort
        && m_VlanId == o.m_VlanId && m_VlanAux == o.m_VlanAux
        && std::memcmp(m_Ip2, o.m_Ip2, 16) == 0 && m_Port2 == o.m_Port2
        && std::memcmp(m_SrcFltIp2, o.m_SrcFltIp2, 16) == 0 && m_SrcFltPort2 == o.m_SrcFltPort2
        && m_VlanId2 == o.m_VlanId2 && m_VlanAux2 == o.m_VlanAux2
        && m_TimeToLive == o.m_TimeToLive && m_NumTpPerIp == o.m_NumTpPerIp
        && m_Protocol == o.m_Protocol && m_DiffServ == o.m_DiffServ
        && m_FecMode == o.m_FecMode && m_FecNumRows == o.m_FecNumRows
        && m_FecNumCols == o.m_FecNumCols && m_Flags == o.m_Flags && m_Mode == o.m_Mode
        && m_IpProfile == o.m_IpProfile;
}

bool KyIpPars::operator!=(const KyIpPars& other) const
{
    return !(*this == other);
}

// This direction can lose data, since each filter list shrinks to its first entry. The address
// family plays no part because list entries are copied at full length.
KyIpPars& KyIpPars::operator=(const KyIpPars2& other)
{
    CopyCommon(*this, other);
    ListToFilter(other.m_SrcFlt, m_SrcFltIp, m_SrcFltPort);
    ListToFilter(other.m_SrcFlt2, m_SrcFltIp2, m_SrcFltPort2);
    return *this;
}

//-----------------------------------------------------------------------------
// KyIpPars2

KyIpPars2::KyIpPars2()
{
    Init();
}

KyIpPars2::~KyIpPars2() {}

void KyIpPars2::Init()
{
    std::memset(m_Ip, 0, sizeof(m_Ip));
    m_Port = 0;
    std::memset(m_Reserved, 0, sizeof(m_Reserved));
    m_SrcFlt.clear();
    m_VlanId = 0;
    m_VlanAux = 0;
    std::memset(m_Ip2, 0, sizeof(m_Ip2));
    m_Port2 = 0;
    std::memset(m_Reserved2, 0, sizeof(m_Reserved2));
    m_SrcFlt2.clear();
    m_VlanId2 = 0;
    m_VlanAux2 = 0;
    m_TimeToLive = 0;
    m_NumTpPerIp = 0;
    m_Protocol = 0;
    m_DiffServ = 0;
    m_FecMode = 0;
    m_FecNumRows = 0;
    m_FecNumCols = 0;
    m_Flags = 0;
    m_Mode = 0;
    // Init can also run on an object already in use, where the profile holds older values, so it
    // is assigned anew like the other fields.
    m_IpProfile = KyIpProfile();
}

KyIpPars2& KyIpPars2::operator=(const KyIpPars& other)
{
    CopyCommon(*this, other);
    // CopyCommon does not touch the reserved bytes, so they are zeroed here to keep old contents
    // of this object from surviving the assignment.
    std::memset(m_Reserved, 0, sizeof(m_Reserved));
    std::memset(m_Reserved2, 0, sizeof(m_Reserved2));
    // One flag word sets the address family of both filters, so the two destinations cannot mix
    // IPv4 and IPv6.
    const bool ipv6 = IsIpV6(other.m_Flags);
    FilterToList(ipv6, other.m_SrcFltIp, other.m_SrcFltPort, m_SrcFlt);
    FilterToList(ipv6, other.m_SrcFltIp2, other.m_SrcFltPort2, m_SrcFlt2);
    return *this;
}
