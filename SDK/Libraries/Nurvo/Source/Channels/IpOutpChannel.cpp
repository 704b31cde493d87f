// The IP output channel of classic cards: attach, parameters, the own
// address and the next hop's MAC, address changes, flags.
#include "Channels/IpOutpChannel.h"

#include "Hal/IKyHal.h"
#include "Events/KyEvents.h"
#include "Xp/NwUtility.h"
#include "Xp/XpSocketHeaders.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

namespace {

// Sets up the network side of a transmit channel and keeps its addressing current. InitOutpChannel
// attaches to the driver and subscribes to address changes, and Close undoes both. SetIpPars then
// checks a parameter set, finds the own address and the next hop's MAC, stores them and hands them
// to the driver. Later address changes take two steps: the event callback only marks a change as
// pending, and ApplyAddressChange adopts it when the next records are built. m_ChangeMutex guards
// the pending flag and the writes to the own address between these two sides.
constexpr int NetworkEventClass = 3;
constexpr int AddressChanged = 0x1000000;

// Swaps the argument order of the library call, so here the address comes first.
bool Empty(const uint8_t* ip, bool ipv6) { return NwUtility::IsIpAddressEmpty(ipv6, ip); }

bool Multicast(bool ipv6, const uint8_t* ip)
{
    return ipv6 ? NwUtility::IsMulticastAddressV6(ip) : NwUtility::IsMulticastAddressV4(ip);
}

// The scope nibble of an IPv6 multicast address.
int McScope(const uint8_t* ip) { return ip[1] & 0x0F; }

// Compares 4 bytes for IPv4 and 16 for IPv6. Addresses are held in 16-byte buffers, of which IPv4
// uses only the first four.
bool SameAddress(bool ipv6, const uint8_t* a, const uint8_t* b)
{
    return std::memcmp(a, b, ipv6 ? 16 : 4) == 0;
}

} // namespace

IpOutpChannel::IpOutpChannel(int port, bool* detaching) : OutpChannel(port), m_pDetaching(detaching)
{
    m_Pars.Init();
}

// Virtual calls made by Close from here reach this class's versions, because any derived part is
// already destroyed. Close does nothing if the channel is no longer attached.
IpOutpChannel::~IpOutpChannel() { Close(); }

// Reads the device properties first, then attaches, then subscribes. Only results of 4096 and
// above count as failures of the property and subscription calls. Failures up to the attach return
// directly, while later ones go through Close so that the attached driver channel is released.
NURVO_RESULT IpOutpChannel::InitOutpChannel(IDevice* device)
{
    NURVO_RESULT result = OutpChannel::InitOutpChannel(device);
    if (result >= 4096)
        return result;
    uint64_t value = 0;
    result = m_pHal->PropertyGet("REF_CLK_FREQ", KyPropScope(), PROPERTY_VALUE_TYPE_UINT, value);
    if (result >= 4096)
        return result;
    // A device that reports 0 is taken to run at 54 MHz, so later divisions by the frequency have
    // a usable value.
    m_RefClkFreq = value != 0 ? value : 54000000;
    value = 0;
    result = m_pHal->PropertyGet("CAP_IPPAIR", KyPropScope(m_Port), PROPERTY_VALUE_TYPE_UINT, value);
    if (result >= 4096)
        return result;
    // Only bit 0 tells whether paired ports are available; CheckIpPars uses it to accept or refuse
    // mode 1.
    m_IpPairCap = (value & 1) != 0;
    value = 0;
    result = m_pHal->PropertyGet("NETWORK_MAC_TYPE", KyPropScope(), PROPERTY_VALUE_TYPE_UINT, value);
    if (result >= 4096)
        return result;
    m_MacType1 = value == 1;
    m_HwChecksums = m_MacType1;
    if (m_pHal->NwTxChannelAttach(m_TxChan) != NURVO_OK)
        return NURVO_E_DEV_DRIVER;
    // Set right after the attach, because Close returns at once without it and the error paths
    // below depend on Close.
    m_Attached = true;
    result = KyEvents::Instance().Subscribe(NetworkEventClass, device, &IpOutpChannel::IpEventCallback,
                                            AddressChanged, this, m_pNwEventSub);
    if (result >= 4096)
    {
        Close();
        return result;
    }
    if (m_pHal->NwMacAddressGet(m_Port, m_Mac) != NURVO_OK)
    {
        Close();
        return NURVO_E_DEV_DRIVER;
    }
    uint64_t count = 0;
    // At 54 MHz, dividing by 600 gives 90 kHz units: 54,000,000 / 600 = 90,000 per second. If the
    // clock can't be read, the offset keeps its earlier value and the initialisation still
    // succeeds.
    if (m_pHal->GetRefClkCnt(count) == NURVO_OK)
        m_RtpOffset = static_cast<uint32_t>(count / 600);
    ComputeLayout();
    return NURVO_OK;
}

// Can be called repeatedly, since m_Attached is cleared at the end and checked at the start. The
// event subscription goes first because the callback is given a pointer to this object.
void IpOutpChannel::Close()
{
    if (!m_Attached)
        return;
    // The subscription is null when Close runs after a failed subscribe.
    if (m_pNwEventSub != nullptr)
        KyEvents::Instance().Unsubscribe(m_pNwEventSub);
    m_pNwEventSub = nullptr;
    m_pHal->NwTxChannelDetach(m_TxChan);
    // The detach releases the ring on the driver's side.
    FreeRing(false);
    m_RowAcc.clear();
    m_ColAcc.clear();
    m_ColCount.clear();
    delete m_pSrcSocket;
    m_pSrcSocket = nullptr;
    m_ParsSet = false;
    m_Attached = false;
}

//-----------------------------------------------------------------------------
// Parameters

NURVO_RESULT IpOutpChannel::CheckIpPars(const KyIpPars2& p) const
{
    const int videoStd = p.m_IpProfile.m_VideoStd;
    // Parameters are accepted only while the transmit control has its initial value 1, as
    // SetIpPars rebuilds the buffers.
    if (m_TxControl != 1)
        return NURVO_E_IN_USE;
    if (videoStd != 0 && videoStd != NURVO_VIDSTD_525I59_94 && videoStd != NURVO_VIDSTD_625I50)
        return NURVO_E_INVALID_VIDSTD;
    if (videoStd != 0 && p.m_Protocol != 1)
        return NURVO_E_INVALID_PROTOCOL;
    // Seven 188-byte packets make 1316 bytes, which leaves room for the headers in a 1500-byte
    // Ethernet payload; eight would already take 1504. The limit applies to transport streams
    // only, not to video.
    if (videoStd == 0 && (p.m_NumTpPerIp < 1 || p.m_NumTpPerIp > 7))
        return NURVO_E_INVALID_ARG;
    if (videoStd == 0 && p.m_Protocol > 1)
        return NURVO_E_INVALID_PROTOCOL;
    // Without the pair capability only mode 0 passes, with it modes 0 and 1. The unsigned cast
    // also rejects negative modes, as -1 becomes a very large number.
    if ((!m_IpPairCap && p.m_Mode != 0) || (m_IpPairCap && static_cast<unsigned>(p.m_Mode) > 1))
        return NURVO_E_INVALID_MODE;
    // SetIpPars reads the first source filter entry when flag 0x10 is set, so the list must not be
    // empty.
    if ((p.m_Flags & 0x10) != 0 && p.m_SrcFlt.empty())
        return NURVO_E_INVALID_FLAGS;
    // A pair uses m_Port and m_Port + 1, so it has to start at an even port index.
    if (p.m_Mode == 1 && (m_Port & 1) != 0)
        return NURVO_E_INVALID_MODE;
    // Both paths of a pair must carry VLAN data or neither may; a tag on one path only is refused.
    if (p.m_Mode == 1 &&
        ((p.m_VlanId != 0 || p.m_VlanAux != 0) != (p.m_VlanId2 != 0 || p.m_VlanAux2 != 0)))
        return NURVO_E_INVALID_ARG;
    // Only bits 0x01 (IPv6) and 0x10 (source port given by the caller) are known; any other bit is
    // refused.
    if ((p.m_Flags & ~0x11) != 0)
        return NURVO_E_INVALID_FLAGS;
    if (static_cast<unsigned>(p.m_DiffServ) > 255)
        return NURVO_E_INVALID_DIFFSERV;
    if (p.m_FecMode != 0 && (p.m_FecMode < 1 || p.m_FecMode > 4))
        return NURVO_E_INVALID_FECMODE;
    if (p.m_FecMode != 0 && p.m_Protocol == 0)
        return NURVO_E_INVALID_PROTOCOL;
    // At least one dimension must be non-zero, and a single column can't be combined with rows.
    // For example, 5 columns with 0 rows pass, 0 with 0 fail, and 1 column with 4 rows fails.
    if (p.m_FecMode != 0 &&
        (p.m_FecNumCols < 0 || p.m_FecNumRows < 0 || (p.m_FecNumCols == 0 && p.m_FecNumRows == 0) ||
         (p.m_FecNumCols == 1 && p.m_FecNumRows != 0)))
        return NURVO_E_INVALID_FEC_MATRIX;
    if (static_cast<unsigned>(p.m_TimeToLive) > 255)
        return NURVO_E_INVALID_ARG;
    if ((p.m_Flags & 1) != 0 && !NwUtility::IpV6Supported())
        return NURVO_E_IPV6_NOT_SUPPORTED;
    if (p.m_IpProfile.m_Profile != 0)
        return NURVO_E_INVALID_PROFILE;
    return NURVO_OK;
}

NURVO_RESULT IpOutpChannel::ReadLink(int port) const
{
    bool forced = false;
    int speed = 0;
    const NURVO_RESULT result = m_pHal->NwSpeedGet(port, forced, speed);
    if (result != NURVO_OK)
        return result;
    // A successful query with speed 0 means that there is no link, which callers get as an error
    // of its own.
    return speed == 0 ? NURVO_E_NO_LINK : NURVO_OK;
}

// IPv4 needs one lookup and ignores dst. For IPv6 an interface can have several addresses, so the
// kinds are tried in an order that suits the destination's scope, and the first one found wins.
NURVO_RESULT IpOutpChannel::GetOwnIpAddressForTx(bool ipv6, const uint8_t* mac, int vlanId,
                                                 const uint8_t* dst, uint8_t* ip, uint8_t* mask,
                                                 uint8_t* gateway, unsigned& ifIndex) const
{
    if (!ipv6)
        return NwUtility::GetIpAddress(mac, vlanId, KY_ADDR_IPV4, ip, mask, gateway, &ifIndex);
    const KyAddressType L = KY_ADDR_IPV6_LINK_LOCAL, S = KY_ADDR_IPV6_SITE_LOCAL,
                        G = KY_ADDR_IPV6_GLOBAL, R = KY_ADDR_IPV6_SAME_RANGE;
    // This order stays in force only for destinations that none of the tests below recognise.
    KyAddressType order[4] = {R, G, S, L};
    const bool mc = NwUtility::IsMulticastAddressV6(dst);
    // The value -1 keeps unicast destinations from matching any of the scope numbers. A multicast
    // address starting with FF02 gives 0x02 & 0x0F = 2 and so prefers a link-local source.
    const int scope = mc ? McScope(dst) : -1;
    if ((!mc && NwUtility::IsLinkLocalAddressV6(dst)) || scope == 1 || scope == 2)
        order[0] = L, order[1] = S, order[2] = G, order[3] = R;
    else if ((!mc && NwUtility::IsSiteLocalAddressV6(dst)) ||
             (mc && (scope == 3 || scope == 4 || scope == 5 || scope == 8 || scope == 14)))
        order[0] = S, order[1] = L, order[2] = G, order[3] = R;
    else if (mc || NwUtility::IsGlobalAddressV6(dst))
        order[0] = G, order[1] = S, order[2] = L, order[3] = R;
    NURVO_RESULT result = NURVO_E_NOT_FOUND;
    for (KyAddressType type : order)
    {
        // The same-range kind looks near the destination when it comes first,
        // else near the all-zero address.
        if (type == R)
            std::memcpy(ip, order[0] == R ? dst : std::vector<uint8_t>(16, 0).data(), 16);
        // A failed kind isn't fatal: the loop moves on, and the error of the last attempt is
        // returned if all four fail.
        result = NwUtility::GetIpAddress(mac, vlanId, type, ip, mask, gateway, &ifIndex);
        if (result == NURVO_OK)
            return result;
    }
    return result;
}

// Tells whether dst can be reached directly, without a gateway. This decides whose MAC address is
// looked up.
bool IpOutpChannel::OnLink(bool ipv6, const uint8_t* dst, const uint8_t* ip, const uint8_t* mask) const
{
    // Matching the mask against all ones yields the prefix length. With a 64-bit prefix, dst must
    // share at least its first 64 bits with the own address, unless it is link-local or
    // site-local, which always count as on-link.
    if (ipv6)
        return NwUtility::IsLinkLocalAddressV6(dst) || NwUtility::IsSiteLocalAddressV6(dst) ||
               NwUtility::GetPrefixMatchCount(true, dst, ip) >=
                   NwUtility::GetPrefixMatchCount(true, mask, std::vector<uint8_t>(16, 0xFF).data());
    if (NwUtility::IsLocalAddressV4(dst))
        return true;
    for (int i = 0; i < 4; ++i)
        if ((dst[i] & mask[i]) != (ip[i] & mask[i]))
            return false;
    return true;
}

// Multicast and broadcast MACs are computed from the address alone. Everything else needs a
// working link and a lookup: of dst itself when it is on-link, otherwise of a router.
NURVO_RESULT IpOutpChannel::GetDstMacAddress(bool ipv6, const uint8_t* dst, const uint8_t* ownIp,
                                             const uint8_t* mask, const uint8_t* gateway,
                                             bool gatewayOverride, unsigned ifIndex, int port,
                                             uint8_t* mac) const
{
    if (!ipv6 && NwUtility::IsMulticastAddressV4(dst))
    {
        // The MAC has room for only the low 23 bits of the group address, so the top bit of the
        // second byte is dropped: 129 & 0x7F gives 1. Groups that differ only in the dropped bits
        // share a MAC.
        const uint8_t m[6] = {0x01, 0x00, 0x5E, static_cast<uint8_t>(dst[1] & 0x7F), dst[2], dst[3]};
        std::memcpy(mac, m, 6);
        return NURVO_OK;
    }
    if (ipv6 && NwUtility::IsMulticastAddressV6(dst))
    {
        // IPv6 multicast maps to 33:33 followed by the last four bytes of the group address.
        const uint8_t m[6] = {0x33, 0x33, dst[12], dst[13], dst[14], dst[15]};
        std::memcpy(mac, m, 6);
        return NURVO_OK;
    }
    const bool onLink = OnLink(ipv6, dst, ownIp, mask);
    if (!ipv6 && ((onLink && NwUtility::IsNetworkBroadcastAddressV4(dst, mask)) ||
                  NwUtility::IsLocalBroadcastAddressV4(dst)))
    {
        std::memset(mac, 0xFF, 6);
        return NURVO_OK;
    }
    // From here on the MAC must be resolved over the network, which can't work without a link.
    NURVO_RESULT result = ReadLink(port);
    if (result != NURVO_OK)
        return result;
    // The routing table is asked first for an off-link destination. If it gives no route, an empty
    // one, or a router that can't be resolved, the interface's gateway below is tried.
    if (!onLink && !gatewayOverride)
    {
        uint8_t route[16] = {};
        if (NwUtility::GetBestRoute(ifIndex, ipv6, ownIp, mask, dst, route) == NURVO_OK &&
            !Empty(route, ipv6) &&
            NwUtility::GetDstMacAddress(ownIp, route, ipv6, ifIndex, mac) == NURVO_OK)
            return NURVO_OK;
    }
    return NwUtility::GetDstMacAddress(ownIp, onLink ? dst : gateway, ipv6, ifIndex, mac);
}

// Works in two phases. First everything that can be refused or not found is collected in local
// variables, so an early return leaves the current set untouched; then the members are replaced,
// the buffers rebuilt and the driver informed. The caller's record is only read, and derived
// values such as the time to live go into m_Pars.
NURVO_RESULT IpOutpChannel::SetIpPars(KyIpPars2* pars)
{
    if (pars == nullptr)
        return NURVO_E_INVALID_ARG;
    // Every check passes before anything changes.
    NURVO_RESULT result = CheckIpPars(*pars);
    if (result != NURVO_OK)
        return result;
    const bool ipv6 = (pars->m_Flags & 1) != 0;
    const bool pair = pars->m_Mode == 1;

    // Addresses of the paths, found before they replace the current ones.
    result = ReadLink(m_Port);
    if (result != NURVO_OK)
        return result;
    uint8_t ip[16] = {}, mask[16] = {}, gateway[16] = {};
    unsigned ifIndex = 0;
    // The source port: a socket bound to the own address keeps it.
    IXpSocket* socket = nullptr;
    uint16_t srcPort = 0;
    result = PrepareSource(ipv6, m_Mac, pars->m_VlanId, pars->m_Ip, ip, mask, gateway, ifIndex, &socket, &srcPort);
    if (result != NURVO_OK)
        return result;
    // Frees the new socket on every early return below, until ownership passes to m_pSrcSocket.
    std::unique_ptr<IXpSocket> socketGuard(socket);
    // The parameter record carries no gateway of its own: the host's serves.
    const bool gatewayOverride = false;
    uint8_t mac2[6] = {}, ip2[16] = {}, mask2[16] = {}, gateway2[16] = {};
    unsigned ifIndex2 = 0;
    bool gatewayOverride2 = false;
    // The second path belongs to the next port and needs its own link, MAC, source address and
    // next hop. Without a pair these locals stay zero and clear the old values further down.
    if (pair)
    {
        result = ReadLink(m_Port + 1);
        if (result != NURVO_OK)
            return result;
        if (PortMac(m_Port + 1, mac2) != NURVO_OK)
            return NURVO_E_DEV_DRIVER;
        // No socket is requested here, because both paths send from the same source port.
        result = PrepareSource(ipv6, mac2, pars->m_VlanId2, pars->m_Ip2, ip2, mask2, gateway2, ifIndex2, nullptr,
                               nullptr);
        if (result != NURVO_OK)
            return result;
    }
    uint8_t dstMac[6] = {}, dstMac2[6] = {};
    result = GetDstMacAddress(ipv6, pars->m_Ip, ip, mask, gateway, gatewayOverride, ifIndex, m_Port, dstMac);
    if (result != NURVO_OK)
        return result;
    if (pair)
    {
        result = GetDstMacAddress(ipv6, pars->m_Ip2, ip2, mask2, gateway2, gatewayOverride2, ifIndex2,
                                  m_Port + 1, dstMac2);
        if (result != NURVO_OK)
            return result;
    }

    // A port given by the caller overrides the one the system assigned. CheckIpPars has made sure
    // that entry 0 exists.
    if ((pars->m_Flags & 0x10) != 0)
        srcPort = pars->m_SrcFlt[0].m_Port;

    // From here the new set is taken.
    delete m_pSrcSocket;
    m_pSrcSocket = socketGuard.release();
    m_SrcPort = srcPort;
    m_Pars = *pars;
    _KyIpSrcFlt own = {};
    std::memcpy(own.m_Ip, ip, 16);
    own.m_Port = srcPort;
    // The caller's source list is replaced by a single entry with the own address and port, which
    // is what the driver and GetIpPars then see.
    m_Pars.m_SrcFlt.assign(1, own);
    if (pair)
    {
        std::memcpy(own.m_Ip, ip2, 16);
        m_Pars.m_SrcFlt2.assign(1, own);
    }
    // Zero asks for a default: 1 for multicast, which keeps packets within the local network, and
    // 32 for other destinations.
    if (m_Pars.m_TimeToLive == 0)
        m_Pars.m_TimeToLive = Multicast(ipv6, pars->m_Ip) ? 1 : 32;
    m_Ttl = m_Pars.m_TimeToLive;
    {
        // The event thread and the record builder use this state too. The addresses were just
        // looked up, so a change still pending is dropped.
        std::lock_guard<std::mutex> guard(m_ChangeMutex);
        std::memcpy(m_OwnIp, ip, 16);
        std::memcpy(m_Mask, mask, 16);
        std::memcpy(m_Gateway, gateway, 16);
        m_ChangePending = false;
    }
    m_IfIndex = ifIndex;
    m_GatewayOverride = gatewayOverride;
    std::memcpy(m_Mac2, mac2, 6);
    std::memcpy(m_OwnIp2, ip2, 16);
    std::memcpy(m_Mask2, mask2, 16);
    std::memcpy(m_Gateway2, gateway2, 16);
    m_IfIndex2 = ifIndex2;
    m_GatewayOverride2 = gatewayOverride2;
    std::memcpy(m_DstMac, dstMac, 6);
    std::memcpy(m_DstMac2, dstMac2, 6);
    m_VideoStd = pars->m_IpProfile.m_VideoStd;
    m_Sdi = m_VideoStd != 0;
    // SD-SDI runs at a fixed 270 Mbit/s, so a rate set earlier for a transport stream no longer
    // applies.
    if (m_Sdi && m_TsRate != 270000000)
        m_TsRate = 270000000;
    m_NumTpPerIp = pars->m_NumTpPerIp;
    m_FecMode = pars->m_FecMode;
    // The dimensions are forced to 0 without FEC, because CheckIpPars doesn't test them in that
    // case.
    m_FecRows = m_FecMode != 0 ? pars->m_FecNumRows : 0;
    m_FecCols = m_FecMode != 0 ? pars->m_FecNumCols : 0;
    m_ParsSet = true;
    // The record layout and buffers depend on the members set above, so this has to come after
    // them.
    result = RebuildBuffers();
    if (result != NURVO_OK)
        return result;
    return HandOverPars(pair);
}

// A null second MAC stands for a single path.
NURVO_RESULT IpOutpChannel::HandOverPars(bool pair)
{
    return m_pHal->NwTxIpParsSet(m_TxChan, &m_Pars, m_DstMac, pair ? m_DstMac2 : nullptr);
}

NURVO_RESULT IpOutpChannel::PortMac(int port, uint8_t* mac) const
{
    return m_pHal->NwMacAddressGet(port, mac);
}

// Finds the own address for dst and, if asked, reserves a UDP source port by binding a socket to
// it. Callers that pass null for socket or srcPort get the address only.
NURVO_RESULT IpOutpChannel::PrepareSource(bool ipv6, const uint8_t* mac, int vlanId, const uint8_t* dst, uint8_t* ip,
                                          uint8_t* mask, uint8_t* gateway, unsigned& ifIndex, IXpSocket** socket,
                                          uint16_t* srcPort) const
{
    const NURVO_RESULT result = GetOwnIpAddressForTx(ipv6, mac, vlanId, dst, ip, mask, gateway, ifIndex);
    if (result != NURVO_OK || socket == nullptr || srcPort == nullptr)
        return result;
    *srcPort = 0;
    // Binding to port 0 lets the system choose a free port, which GetName then reads back. A
    // socket that can't be created isn't an error: the method still succeeds and the port stays 0.
    if (NwUtility::CreateBoundSocket(ip, 0, ipv6, *socket, ipv6 ? ifIndex : 0, 0) == NURVO_OK)
    {
        sockaddr_storage address = {};
        int length = sizeof(address);
        if ((*socket)->GetName(reinterpret_cast<sockaddr*>(&address), length) == NURVO_OK)
            *srcPort = ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                                           : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    }
    return NURVO_OK;
}

// Returns the set as stored by SetIpPars, with the own address as source and the default time to
// live filled in.
NURVO_RESULT IpOutpChannel::GetIpPars(KyIpPars2* pars)
{
    if (pars == nullptr)
        return NURVO_E_INVALID_ARG;
    *pars = m_Pars;
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Address changes

void IpOutpChannel::IpEventCallback(int event, const KyEventArgs* args)
{
    // The method is static, so the channel comes back through the context pointer that was given
    // at the subscription.
    if (event != AddressChanged || args == nullptr || args->m_pContext == nullptr)
        return;
    IpOutpChannel* self = static_cast<IpOutpChannel*>(args->m_pContext);
    // Before the first SetIpPars there is no destination to look up an address for.
    if (!self->m_ParsSet)
        return;
    uint8_t ip[16] = {}, mask[16] = {}, gateway[16] = {};
    unsigned ifIndex = 0;
    const bool ipv6 = (self->m_Pars.m_Flags & 1) != 0;
    // The lookup runs before the lock is taken, so the record builder isn't held up by it. If no
    // address is found, nothing is marked as pending.
    if (self->PrepareSource(ipv6, self->m_Mac, self->m_Pars.m_VlanId, self->m_Pars.m_Ip, ip, mask, gateway, ifIndex,
                            nullptr, nullptr) != NURVO_OK)
        return;
    std::lock_guard<std::mutex> guard(self->m_ChangeMutex);
    std::memcpy(self->m_NewIp, ip, 16);
    std::memcpy(self->m_NewMask, mask, 16);
    std::memcpy(self->m_NewGateway, gateway, 16);
    // The addresses in use stay as they are here; ApplyAddressChange replaces them between
    // records.
    self->m_ChangePending = true;
}

// Taken by the record builder: the own address of later packets.
void IpOutpChannel::ApplyAddressChange()
{
    {
        std::lock_guard<std::mutex> guard(m_ChangeMutex);
        if (!m_ChangePending)
            return;
        // Cleared before the lookup, so a change reported in the meantime sets the flag again and
        // is handled by the next call.
        m_ChangePending = false;
    }
    const bool ipv6 = (m_Pars.m_Flags & 1) != 0;
    uint8_t ip[16] = {}, mask[16] = {}, gateway[16] = {};
    unsigned ifIndex = 0;
    if (PrepareSource(ipv6, m_Mac, m_Pars.m_VlanId, m_Pars.m_Ip, ip, mask, gateway, ifIndex, nullptr, nullptr) !=
        NURVO_OK)
        return;
    const uint8_t* dst = m_Pars.m_Ip;
    // Takes over the new own address and mask together under the lock.
    auto adopt = [&]() {
        std::lock_guard<std::mutex> guard(m_ChangeMutex);
        std::memcpy(m_OwnIp, ip, 16);
        std::memcpy(m_Mask, mask, 16);
    };
    // Puts the change back for a later call. The old address and MAC stay in use until then.
    auto pending = [&]() {
        std::lock_guard<std::mutex> guard(m_ChangeMutex);
        m_ChangePending = true;
    };
    static const uint8_t LocalBroadcast[4] = {169, 254, 255, 255};
    // The destination MAC of these multicast and broadcast addresses doesn't depend on the own
    // address, so only the address and mask are replaced.
    if ((ipv6 && NwUtility::IsMulticastAddressV6(dst)) || (!ipv6 && dst[0] == 255) ||
        (!ipv6 && std::memcmp(dst, LocalBroadcast, 4) == 0))
    {
        adopt();
        return;
    }
    const bool addressChanged = !SameAddress(ipv6, ip, m_OwnIp);
    const bool maskChanged = !SameAddress(ipv6, mask, m_Mask);
    if (!addressChanged && !maskChanged)
        return;
    // Compares reachability under the old and the new address. If the host moves to another
    // subnet, a destination that was on-link can end up behind a gateway, and frames then need a
    // different MAC.
    const bool before = OnLink(ipv6, dst, m_OwnIp, m_Mask);
    const bool after = OnLink(ipv6, dst, ip, mask);
    if (!ipv6 && after && maskChanged && NwUtility::IsNetworkBroadcastAddressV4(dst, m_Mask))
    {
        std::memset(m_DstMac, 0xFF, 6);
        adopt();
        return;
    }
    if (before == after || !addressChanged)
    {
        adopt();
        return;
    }
    if (ReadLink(m_Port) != NURVO_OK)
    {
        pending();
        return;
    }
    uint8_t mac[6] = {};
    if (NwUtility::GetDstMacAddress(ip, after ? dst : m_Gateway, ipv6, ifIndex, mac) != NURVO_OK)
    {
        pending();
        return;
    }
    // The new MAC is written only after the lookup succeeded, together with the matching own
    // address.
    std::memcpy(m_DstMac, mac, 6);
    adopt();
}

//-----------------------------------------------------------------------------
// Flags, loop-back, raw frames, test aids

NURVO_RESULT IpOutpChannel::GetFlags(int& status, int& latched)
{
    // Any driver failure is reported as the same device error.
    return m_pHal->NwTxFlagsGet(m_TxChan, status, latched) == NURVO_OK ? NURVO_OK : NURVO_E_DEV_DRIVER;
}

NURVO_RESULT IpOutpChannel::ClearFlags(int flags)
{
    return m_pHal->NwTxFlagsClear(m_TxChan, flags) == NURVO_OK ? NURVO_OK : NURVO_E_DEV_DRIVER;
}

NURVO_RESULT IpOutpChannel::NwEnableLoopBack(bool enable)
{
    // Loop-back exists only in the extended hardware interface. The cast gives null for a layer
    // without it, which is reported as not supported.
    IKyHalInt* hal = dynamic_cast<IKyHalInt*>(m_pHal);
    return hal == nullptr ? NURVO_E_NOT_SUPPORTED : hal->NwLoopbackEnable(enable);
}

NURVO_RESULT IpOutpChannel::WriteRawNdisIpPacket(unsigned char* frame, int length)
{
    // A frame may not be longer than the largest record, 1646 bytes. The length is checked before
    // the interface, so an oversized frame gets this error on every card.
    if (length > MaxRecord)
        return NURVO_E_INVALID_ARG;
    IKyHalInt* hal = dynamic_cast<IKyHalInt*>(m_pHal);
    return hal == nullptr ? NURVO_E_NOT_SUPPORTED : hal->NwTxNdisRawIpPcktWrite(frame, length);
}

NURVO_RESULT IpOutpChannel::SetJitter(int maximum, int exponent)
{
    m_JitterMax = maximum;
    m_JitterExp = exponent;
    // Seeds the process-wide rand generator with the time in seconds, so two calls within the same
    // second start the same sequence.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    return NURVO_OK;
}

// Only stores the test settings; nothing is removed from the stream by this call itself.
NURVO_RESULT IpOutpChannel::SetPacketRemoval(int media, int row, int column)
{
    m_RemoveMedia = media;
    m_RemoveRow = row;
    m_RemoveCol = column;
    return NURVO_OK;
}
