// Hardware layer of a host network card: interface numbering, the fixed
// property store, and the UDP socket of the card's IP channel.
#include "Hal/NicHal.h"

#include "Xp/KyDjb2.h"
#include "Xp/NwUtility.h"
#include "Xp/XpSocketHeaders.h"
#include "Xp/XpUtil.h"

#include <cstring>
#include <vector>

// A lookup compares both name and port, so the rows with port -1 answer a device scope and the
// rows with port 0 answer port 0. CAP_IP asked for port 1 matches no row and gets the 0 of an
// absent capability. The array size is repeated in the header's declaration and has to change with
// it.
const NicProperty NIC_PROPERTY_STORE[7] = {
    {"PORT_COUNT", 1, PROPERTY_VALUE_TYPE_INT, -1},
    {"REF_CLK_FREQ", 54000000, PROPERTY_VALUE_TYPE_UINT, -1},
    {"CAP_IP", 1, PROPERTY_VALUE_TYPE_BOOL, 0},
    {"CAP_INTTSRATE", 1, PROPERTY_VALUE_TYPE_BOOL, 0},
    {"CAP_TS", 1, PROPERTY_VALUE_TYPE_BOOL, 0},
    {"CAP_TRPMODE", 1, PROPERTY_VALUE_TYPE_BOOL, 0},
    {"CAP_TX_T2MI", 1, PROPERTY_VALUE_TYPE_BOOL, 0},
};

const int NicHal::NIC_TYPE_NUMBER = 9000;
const uint8_t NicHal::MAKER_MAC_PREFIX[3] = {0x0A, 0x4E, 0x56};
// The text is hashed into the pseudo interface's serial number, so changing it changes that
// serial.
const char NicHal::ANY_LOCAL_NIC_NAME[] = "Any local NIC";

namespace {

const int EthernetType = 6;
const int MaxListed = 99;           // interfaces asked of the system
const int RxBufferSize = 1048576;
const int RxTimeoutMs = 500;
const uint8_t Localhost[4] = {127, 0, 0, 1};

// Reads m_Ip as an IPv4 address; callers rule out IPv6 before they rely on the answer.
bool IsLocalhost(const KyIpPars2& pars)
{
    return NwUtility::IsLocalHostV4(pars.m_Ip);
}

// Bit 0 of the flags selects IPv6; the other bits are ignored here.
bool IsIpV6(const KyIpPars2& pars)
{
    return (pars.m_Flags & 1) != 0;
}

bool IsMulticast(bool ipv6, const uint8_t* ip)
{
    return ipv6 ? NwUtility::IsMulticastAddressV6(ip) : NwUtility::IsMulticastAddressV4(ip);
}

// The hash lands on bits 24 to 55, so the last three MAC bytes stay readable in the low 24 bits,
// and bit 63 stays clear, which keeps the serial positive. MAC 00:00:00:00:00:01 with hash 1 gives
// 0x4000000000000001 XOR 0x1000000 = 0x4000000001000001.
int64_t SerialFromHash(uint32_t nameHash, const uint8_t* mac)
{
    uint64_t macValue = 0;
    for (int i = 0; i < 6; i++)
        macValue = (macValue << 8) | mac[i];
    const uint64_t serial =
        (macValue + 0x4000000000000000ull) ^ (static_cast<uint64_t>(nameHash) << 24);
    return static_cast<int64_t>(serial);
}

// An interface the family offers: Ethernet, not one of the maker's own.
bool IsUsable(const _IpItfInfo& itf)
{
    return itf.m_ItfType == EthernetType
        && std::memcmp(itf.m_MacAddr, NicHal::MAKER_MAC_PREFIX, 3) != 0;
}

// Looks up the IPv6 addresses of the interface with this MAC: the
// link-local, site-local and global ones in that order, each found one
// taking the next of the three slots.
void LookUpIpV6(const uint8_t* mac, uint8_t (*slots)[16])
{
    static const KyAddressType types[] = {KY_ADDR_IPV6_LINK_LOCAL, KY_ADDR_IPV6_SITE_LOCAL,
                                          KY_ADDR_IPV6_GLOBAL};
    // A failed lookup does not advance the slot, so the next type is tried on the same row. With
    // just a global address present, that address ends up in slots[0], the row the socket set-ups
    // use as the interface's own IPv6 address.
    int slot = 0;
    for (KyAddressType type : types)
        if (!NurvoFailed(NwUtility::GetIpAddress(mac, 0, type, slots[slot], nullptr, nullptr,
                                                 nullptr)))
            slot++;
}

} // namespace

NicHal::NicHal() : m_pSocket(nullptr)
{
    std::memset(&m_Info, 0, sizeof(m_Info));
}

// Inside the destructor this resolves to NicHal's own Close, which frees the owned socket.
NicHal::~NicHal()
{
    Close();
}

// Gives the serial FillDeviceInfo stores, provided the listing's m_NameHash is the KyDjb2 hash of
// the same name.
int64_t NicHal::ComputeNicSerial(const std::string& name, const uint8_t* mac)
{
    return SerialFromHash(KyDjb2(name.c_str()), mac);
}

bool NicHal::IsAnyLocal() const
{
    return NwUtility::IsAnyLocalNic(m_Info.m_MacAddr);
}

unsigned NicHal::SocketIfIndex() const
{
    return IsAnyLocal() ? 0 : m_Info.m_ItfIndex;
}

// Nulling the pointer makes a second call harmless and makes Read, Write and the membership
// requests answer NURVO_E_INTERNAL until the next set-up.
void NicHal::DeleteSocket()
{
    if (m_pSocket == nullptr)
        return;
    m_pSocket->Close();
    delete m_pSocket;
    m_pSocket = nullptr;
}

//-----------------------------------------------------------------------------
// Life cycle

NURVO_RESULT NicHal::Open(int index, int, bool)
{
    Close();
    // One entry more than is asked of the system, so that the pseudo interface fits behind a full
    // list.
    std::vector<_IpItfInfo> list(MaxListed + 1);
    int count = 0;
    const NURVO_RESULT listed = NwUtility::GetInterfaces(MaxListed, count, list.data());
    // A list that did not fit is still used: the numbering goes on with the entries that were
    // returned.
    if (NurvoFailed(listed) && listed != NURVO_E_BUF_TOO_SMALL)
        return listed;
    std::memset(&m_Info, 0, sizeof(m_Info));
    // Without a single real interface the pseudo interface is not offered either.
    if (count == 0)
        return NURVO_E_NO_SUCH_DEVICE;

    // The pseudo interface that stands for any local interface.
    _IpItfInfo& any = list[count];
    std::memset(&any, 0, sizeof(any));
    std::memset(any.m_MacAddr, 0xFF, sizeof(any.m_MacAddr));
    any.m_ItfType = EthernetType;
    any.m_ItfIndex = list[count - 1].m_ItfIndex + 1;
    any.m_NameHash = KyDjb2(ANY_LOCAL_NIC_NAME);

    // Counts usable, distinct interfaces, with the pseudo interface last because the loop runs up
    // to and including count. For listed interface indexes 2, 2, 5, all Ethernet, index 0 is
    // interface 2, index 1 is interface 5 and index 2 the pseudo interface.
    int number = 0;
    for (int i = 0; i <= count; i++)
    {
        if (!IsUsable(list[i]))
            continue;
        // The system lists an interface once per IPv4 address: the card is
        // its first listing.
        bool seen = false;
        // The pseudo entry skips the duplicate test because its made-up index may equal a real
        // one: a list ending in 3, 2 gives it 3, and the test would then drop it.
        if (i < count)
            for (int j = 0; j < i && !seen; j++)
                seen = list[j].m_ItfIndex == list[i].m_ItfIndex;
        if (seen)
            continue;
        // The number advances for each candidate whether it matches or not; a negative index
        // matches none and ends in NURVO_E_NO_SUCH_DEVICE.
        if (number++ == index)
        {
            FillDeviceInfo(list[i]);
            return NURVO_OK;
        }
    }
    return NURVO_E_NO_SUCH_DEVICE;
}

void NicHal::FillDeviceInfo(const _IpItfInfo& itf)
{
    m_TypeNumber = NIC_TYPE_NUMBER;
    m_Info.m_TypeNumber = NIC_TYPE_NUMBER;
    m_Info.m_SubType = NwUtility::IsAnyLocalNic(itf.m_MacAddr) ? 2 : 0;
    // The MAC has to be in place before the IsAnyLocal test below, which reads it from m_Info.
    std::memcpy(m_Info.m_MacAddr, itf.m_MacAddr, sizeof(m_Info.m_MacAddr));
    m_Info.m_ItfIndex = static_cast<uint32_t>(itf.m_ItfIndex);
    m_Info.m_Serial = SerialFromHash(itf.m_NameHash, itf.m_MacAddr);
    // The pseudo device keeps the zero addresses that Open has just cleared.
    if (IsAnyLocal())
        return;

    // The result is not checked: an interface without an IPv4 address can still be opened and used
    // for IPv6.
    NwUtility::GetIpAddress(m_Info.m_MacAddr, 0, KY_ADDR_IPV4, m_Info.m_IpV4, nullptr, nullptr,
                            nullptr);
    LookUpIpV6(m_Info.m_MacAddr, m_Info.m_IpV6);
}

// m_Info is kept, so the identity of the card can still be asked after closing.
NURVO_RESULT NicHal::Close()
{
    DeleteSocket();
    return NURVO_OK;
}

NURVO_RESULT NicHal::Init(int, bool)
{
    return m_pSocket != nullptr ? NURVO_E_INTERNAL : NURVO_OK;
}

// The clone gets the identity but not the socket, so each channel sets up its own. The caller's
// pointer is assigned on success alone, and the caller then owns the new layer.
NURVO_RESULT NicHal::Clone(IKyHal*& clone, int port, bool exclusive)
{
    NicHal* layer = new NicHal();
    const NURVO_RESULT result = layer->Init(port, exclusive);
    if (NurvoFailed(result))
    {
        delete layer;
        return result;
    }
    layer->m_Info = m_Info;
    layer->m_TypeNumber = m_TypeNumber;
    clone = layer;
    return result;
}

NURVO_RESULT NicHal::GetDeviceInfo(NicDeviceInfo& info)
{
    info = m_Info;
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Properties, identity, clock

NURVO_RESULT NicHal::PropertyGet(const char* name, KyPropScope scope, _KyPropertyValueType type,
                                 uint64_t& value)
{
    if (name == nullptr)
        return NURVO_E_INVALID_ARG;
    for (const NicProperty& row : NIC_PROPERTY_STORE)
    {
        if (std::strcmp(row.m_Name, name) != 0 || row.m_Port != scope.m_Port)
            continue;
        // The type has to match exactly: PORT_COUNT asked as UINT gives NURVO_E_INVALID_TYPE and
        // leaves value untouched.
        if (row.m_Type != type)
            return NURVO_E_INVALID_TYPE;
        value = row.m_Value;
        return NURVO_OK;
    }
    // Every capability the store does not list is absent.
    if (std::strncmp(name, "CAP_", 4) == 0)
    {
        value = 0;
        return NURVO_OK;
    }
    return NURVO_E_NOT_FOUND;
}

NURVO_RESULT NicHal::PropertyGet(const char*, KyPropScope, char*, int&)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT NicHal::GetTable(KyPropScope, const char*, uint32_t, _KyTableEntry*, uint32_t&)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT NicHal::NwMacAddressGet(int port, uint8_t* mac)
{
    // Port 0 and negative ports, such as the device scope's -1, both get the card's address.
    if (port > 0)
        return NURVO_E_NO_SUCH_PORT;
    if (mac == nullptr)
        return NURVO_E_INVALID_ARG;
    std::memcpy(mac, m_Info.m_MacAddr, sizeof(m_Info.m_MacAddr));
    return NURVO_OK;
}

// The count advances by 54,000 per millisecond, matching REF_CLK_FREQ in the store: 10 ms give
// 540,000. A 32-bit count at this rate wraps after about 79.5 seconds, so differences over longer
// spans are ambiguous.
NURVO_RESULT NicHal::GetRefClkCnt(int& count)
{
    // A 54 MHz count from the millisecond tick; wraps like a 32-bit counter.
    count = static_cast<int>(XpUtil::GetTickCount() * 54000u);
    return NURVO_OK;
}

NURVO_RESULT NicHal::GetRefClkCnt(uint64_t&)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT NicHal::VpdMaxItemLength()
{
    return 0;
}

NURVO_RESULT NicHal::VpdIntMaxItemLength()
{
    return 0;
}

NURVO_RESULT NicHal::Read(char*, int, int*)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT NicHal::Write(char*, int, int*)
{
    return NURVO_E_NOT_SUPPORTED;
}

//-----------------------------------------------------------------------------
// The channel's socket

NURVO_RESULT NicHal::NewSocket(bool ipv6)
{
    DeleteSocket();
    m_pSocket = Xp::Instance()->NewSocket();
    if (m_pSocket == nullptr)
        return NURVO_E_OUT_OF_MEM;
    const NURVO_RESULT result = m_pSocket->Init(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    // Deleting a socket that failed to initialise keeps the rule that a non-null m_pSocket has
    // been initialised.
    if (NurvoFailed(result))
        DeleteSocket();
    return result;
}

NURVO_RESULT NicHal::NwRxIpParsSet(int, KyIpPars2* pars)
{
    if (pars == nullptr)
        return NURVO_E_INVALID_ARG;
    const bool ipv6 = IsIpV6(*pars);

    // The address to receive on. A socket bound to a unicast address does not
    // see datagrams sent to a group, so a group is received on the group
    // itself; an IPv6 stream to one of the interface's own addresses on that
    // address.
    const uint8_t* local;
    if (IsMulticast(ipv6, pars->m_Ip))
        local = pars->m_Ip;
    else if (!ipv6)
        local = IsLocalhost(*pars) ? Localhost : m_Info.m_IpV4;
    else
    {
        // The first address found is the default, replaced when the destination is one of the
        // card's own. With fe80::1 and 2001:db8::5 in the slots, a stream to 2001:db8::5 is bound
        // to that address. Empty slots are skipped so that they cannot match an empty destination.
        local = m_Info.m_IpV6[0];
        for (const uint8_t* own : m_Info.m_IpV6)
            if (!NwUtility::IsIpAddressEmpty(true, own) && NwUtility::IsEqualAddressV6(own, pars->m_Ip))
                local = own;
    }

    // CreateBoundSocket delivers a new socket through m_pSocket, so the old one has to be released
    // first or its pointer would be lost.
    DeleteSocket();
    NURVO_RESULT result = NwUtility::CreateBoundSocket(local, pars->m_Port, ipv6, m_pSocket,
                                                       ipv6 ? SocketIfIndex() : 0, 0);
    if (NurvoFailed(result))
        return result;
    result = m_pSocket->SetOpt(SOL_SOCKET, SO_RCVBUF, &RxBufferSize, sizeof(RxBufferSize));
    if (NurvoFailed(result))
        return result;
    timeval timeout;
    // 500 ms split into 0 seconds and 500,000 microseconds.
    timeout.tv_sec = RxTimeoutMs / 1000;
    timeout.tv_usec = (RxTimeoutMs % 1000) * 1000;
    return m_pSocket->SetOpt(SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
}

NURVO_RESULT NicHal::NwTxIpParsSet(int, KyIpPars2* pars)
{
    if (pars == nullptr)
        return NURVO_E_INVALID_ARG;
    const bool ipv6 = IsIpV6(*pars);
    const bool localhost = !ipv6 && IsLocalhost(*pars);
    NURVO_RESULT result = NewSocket(ipv6);
    if (NurvoFailed(result))
        return result;
    // Address reuse has to be set before Bind to have an effect on it.
    const int reuse = 1;
    result = m_pSocket->SetOpt(SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
    if (NurvoFailed(result))
    {
        DeleteSocket();
        return result;
    }

    const unsigned ifIndex = SocketIfIndex();
    sockaddr_storage address;
    socklen_t length;
    const uint8_t* local = ipv6 ? m_Info.m_IpV6[0] : m_Info.m_IpV4;
    // An IPv4 stream to loopback or to the card's own address is left unbound, and the system
    // picks the source at Connect. Bound to its own address and the destination port, the socket
    // would be connecting to itself.
    if (ipv6 || !(localhost || NwUtility::IsEqualAddressV4(pars->m_Ip, m_Info.m_IpV4)))
    {
        length = NwUtility::FillSockAddr(local, pars->m_Port, ipv6, ifIndex, address);
        result = m_pSocket->Bind(reinterpret_cast<const sockaddr*>(&address),
                                 static_cast<int>(length));
        if (NurvoFailed(result))
            return result;
    }
    result = m_pSocket->SetBlocking(false);
    if (NurvoFailed(result))
        return result;
    // The time to live is applied to group addresses alone; unicast streams keep the system's
    // default.
    if (IsMulticast(ipv6, pars->m_Ip))
    {
        // Just the low 8 bits count: 64 stays 64, while 256 becomes 0.
        const int hops = pars->m_TimeToLive & 0xFF;
        if (ipv6)
        {
            result = m_pSocket->SetOpt(IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof(hops));
            if (!NurvoFailed(result))
                result = m_pSocket->SetOpt(IPPROTO_IPV6, IPV6_MULTICAST_IF, &ifIndex,
                                           sizeof(ifIndex));
        }
        else
        {
            // The two families take different option forms: IPv4 gets a one-byte TTL and names the
            // outgoing interface by its address, IPv6 gets an int and names it by index.
            const unsigned char ttl = static_cast<unsigned char>(hops);
            in_addr itf;
            NwUtility::Ip2InAddr(local, itf);
            result = m_pSocket->SetOpt(IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl));
            if (!NurvoFailed(result))
                result = m_pSocket->SetOpt(IPPROTO_IP, IP_MULTICAST_IF, &itf, sizeof(itf));
        }
        if (NurvoFailed(result))
            return result;
    }
    // Connecting fixes the destination, which is why Write passes no address.
    length = NwUtility::FillSockAddr(pars->m_Ip, pars->m_Port, ipv6, ifIndex, address);
    result = m_pSocket->Connect(reinterpret_cast<const sockaddr*>(&address),
                                static_cast<int>(length));
    // Loopback traffic does not leave the host, so no link is tested for it.
    if (NurvoFailed(result) || localhost)
        return result;
    if (IsAnyLocal())
        return IsAnyLocalNicLinkUp(ipv6, pars);
    return LinkState();
}

// Needs the socket that the send set-up has just connected. When the link is down that socket
// stays in place, so NURVO_E_NO_LINK does not undo the set-up.
NURVO_RESULT NicHal::LinkState()
{
    bool up = false;
    const NURVO_RESULT result = NwUtility::GetLinkStatus(m_Info.m_MacAddr, 0, m_pSocket, up);
    if (NurvoFailed(result))
        return result;
    return up ? NURVO_OK : NURVO_E_NO_LINK;
}

NURVO_RESULT NicHal::IsAnyLocalNicLinkUp(bool ipv6, KyIpPars2* pars)
{
    if (pars == nullptr)
        return NURVO_E_INVALID_ARG;
    std::vector<_IpItfInfo> list(MaxListed + 1);
    int count = 0;
    // The whole list can be asked for here, since no pseudo entry is added behind it.
    const NURVO_RESULT listed = NwUtility::GetInterfaces(MaxListed + 1, count, list.data());
    if ((NurvoFailed(listed) && listed != NURVO_E_BUF_TOO_SMALL) || count == 0)
        return NURVO_E_NO_LINK;

    for (int i = 0; i < count; i++)
    {
        const _IpItfInfo& itf = list[i];
        // The system's listing carries no IPv6 addresses: an Ethernet
        // interface's are looked up as for an opened card.
        uint8_t ipV6[3][16] = {};
        std::memcpy(ipV6[0], itf.m_IpV6[0], sizeof(ipV6[0]));
        if (ipv6 && NwUtility::IsIpAddressEmpty(true, ipV6[0]) && itf.m_ItfType == EthernetType)
            LookUpIpV6(itf.m_MacAddr, ipV6);
        const uint8_t* ip = ipv6 ? ipV6[0] : itf.m_IpV4;
        // An interface without an address of the family cannot be bound to and is passed over.
        if (NwUtility::IsIpAddressEmpty(ipv6, ip))
            continue;
        // A destination that is one of the host's own addresses needs no link.
        if (ipv6 ? NwUtility::IsEqualAddressV6(ip, pars->m_Ip)
                 : NwUtility::IsEqualAddressV4(ip, pars->m_Ip))
            return NURVO_OK;
        IXpSocket* socket = nullptr;
        const NURVO_RESULT result = NwUtility::CreateBoundSocket(
            ip, pars->m_Port, ipv6, socket, ipv6 ? static_cast<unsigned>(itf.m_ItfIndex) : 0, 0);
        if (NurvoFailed(result))
            return result;
        bool up = false;
        // A link state that cannot be read counts as down, and the search goes on.
        if (NurvoFailed(NwUtility::GetLinkStatus(itf.m_MacAddr, 0, socket, up)))
            up = false;
        // The probe socket is released before the verdict, so neither the return nor the next
        // round leaks it.
        socket->Close();
        delete socket;
        if (up)
            return NURVO_OK;
    }
    return NURVO_E_NO_LINK;
}

NURVO_RESULT NicHal::Read(char* buffer, int size, int& received, int timeoutMs)
{
    if (m_pSocket == nullptr)
        return NURVO_E_INTERNAL;
    // The variable carries the buffer size into Receive and the received length out; a failure
    // reports 0 bytes.
    received = size;
    const NURVO_RESULT result = m_pSocket->Receive(buffer, received, 0, timeoutMs);
    if (NurvoFailed(result))
        received = 0;
    return result;
}

NURVO_RESULT NicHal::Write(char* data, int length, int timeoutMs)
{
    if (m_pSocket == nullptr)
        return NURVO_E_INTERNAL;
    return m_pSocket->Send(data, length, 0, timeoutMs);
}

//-----------------------------------------------------------------------------
// Multicast membership of the socket

NURVO_RESULT NicHal::CheckMembership(const KyIpPars2* pars, bool& group) const
{
    if (m_pSocket == nullptr)
        return NURVO_E_INTERNAL;
    if (pars == nullptr)
        return NURVO_E_INVALID_ARG;
    // Set on success alone, so callers check the result before they look at group.
    group = IsMulticast(IsIpV6(*pars), pars->m_Ip);
    return NURVO_OK;
}

NURVO_RESULT NicHal::AddMultiCastMemberShip(KyIpPars2* pars)
{
    bool group = false;
    const NURVO_RESULT result = CheckMembership(pars, group);
    if (NurvoFailed(result))
        return result;
    if (!group)
        return NURVO_E_INVALID_ARG;
    return NwUtility::AddMultiCastMemberShip(IsIpV6(*pars), SocketIfIndex(), m_pSocket,
                                             m_Info.m_IpV4, pars->m_Ip, pars->m_SrcFlt);
}

NURVO_RESULT NicHal::DropMultiCastMemberShip(KyIpPars2* pars)
{
    bool group = false;
    const NURVO_RESULT result = CheckMembership(pars, group);
    if (NurvoFailed(result))
        return result;
    // Dropping a unicast address succeeds without doing anything, whereas adding one is an invalid
    // argument. The outcome of the drop itself is not reported.
    if (group)
        NwUtility::DropMultiCastMemberShip(IsIpV6(*pars), SocketIfIndex(), m_pSocket,
                                           m_Info.m_IpV4, pars->m_Ip, pars->m_SrcFlt);
    return NURVO_OK;
}
