/*
 * Receives transport streams or SD-SDI over IP through a network receive channel of the driver,
 * which shares a ring buffer with this class. InitInpChannel attaches the channel, and SetIpPars
 * then resolves local addresses, sizes and registers the buffer, hands the parameters to the
 * driver and joins multicast groups. Read and GetFifoLoad work on the shared ring, while control
 * and status calls go to the driver. Parameters and FIFO size can change only while the receive
 * control is 0. An address-change event updates the cached local address under a mutex, and Close
 * undoes the whole setup.
 */
#include "Channels/IpInpChannel.h"
#include "Channels/IpRingFifo.h"

#include "Matrix/KySdiUtility.h"
#include "Hal/IKyHal.h"
#include "Events/KyEvents.h"
#include "Xp/NwUtility.h"
#include "Util/Utility.h"
#include "Xp/XpSocketHeaders.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int NetworkEventClass = 3;
constexpr int AddressChanged = 0x1000000;

bool Multicast(bool ipv6, const uint8_t* ip)
{
    return ipv6 ? NwUtility::IsMulticastAddressV6(ip) : NwUtility::IsMulticastAddressV4(ip);
}

// An empty filter address stands for any source; the join and leave code treats it that way.
bool FilterEmpty(bool ipv6, const _KyIpSrcFlt& filter) { return NwUtility::IsIpAddressEmpty(ipv6, filter.m_Ip); }

} // namespace

IpInpChannel::IpInpChannel(int index) : InpChannel(index) { m_IpPars.Init(); }

// Runs before the base destructor, so m_pHal still exists while Close detaches the channel and
// frees the buffer.
IpInpChannel::~IpInpChannel() { Close(); }

// Sets up in the order base binding, pair capability, receive channel, event subscription, MAC
// address. Failures from the attach onward go through Close and are reported as
// NURVO_E_DEV_DRIVER.
NURVO_RESULT IpInpChannel::InitInpChannel(IDevice* device, bool exclusive)
{
    // Shared use is refused before anything is acquired.
    if (!exclusive)
        return NURVO_E_EXCL_MANDATORY;
    m_pSocket = nullptr;
    m_RxChanAttached = false;
    m_RxMode = 17;
    m_RxCtrl = 0;
    m_IpParsSet = false;
    m_FifoSizeReq = 0;
    m_LastVidStd = -1;
    NURVO_RESULT result = InpChannel::InitInpChannel(device, true);
    if (result >= 4096)
        return result;
    uint64_t value = 0;
    result = m_pHal->PropertyGet("CAP_IPPAIR", KyPropScope(m_Port), PROPERTY_VALUE_TYPE_UINT, value);
    if (result != NURVO_OK)
        return result;
    // Bit 0 tells whether the port can work in a pair; CheckInputPars allows mode 2 only with it.
    m_IpPairCap = (value & 1) != 0;
    if (m_pHal->NwRxChannelAttach(m_RxChan) != NURVO_OK)
    {
        Close();
        return NURVO_E_DEV_DRIVER;
    }
    // Set only after a successful attach, so that Close detaches exactly what was attached.
    m_RxChanAttached = true;
    if (KyEvents::Instance().Subscribe(NetworkEventClass, device, &IpInpChannel::IpEventCallback,
                                       AddressChanged, this, m_pEventSub) != NURVO_OK)
    {
        Close();
        return NURVO_E_DEV_DRIVER;
    }
    if (m_pHal->NwMacAddressGet(m_Port, m_MacAddr) != NURVO_OK)
    {
        Close();
        return NURVO_E_DEV_DRIVER;
    }
    return NURVO_OK;
}

// Can run after a partial setup or twice: each resource is tested or null when absent, and marked
// as gone once released.
void IpInpChannel::Close()
{
    if (m_RxChanAttached)
        m_pHal->NwRxChannelDetach(m_RxChan);
    m_RxChanAttached = false;
    // The subscription holds this object as its context and must end before the object does.
    if (m_pEventSub != nullptr)
        KyEvents::Instance().Unsubscribe(m_pEventSub);
    m_pEventSub = nullptr;
    // The channel is already detached at this point, so true leaves out the separate release call
    // to the driver.
    DeleteSharedBuffer(true);
    delete m_pSocket;
    m_pSocket = nullptr;
    delete m_pSocket2;
    m_pSocket2 = nullptr;
    // A membership belongs to its socket, so the flags are cleared together with the sockets.
    m_McJoined = m_McJoined2 = false;
    m_IpParsSet = false;
}

// Refreshes the cached local address and mask after an address change. If no address can be found,
// the old ones stay.
void IpInpChannel::IpEventCallback(int type, const KyEventArgs* args)
{
    if (type != AddressChanged || args == nullptr || args->m_pContext == nullptr)
        return;
    IpInpChannel* self = static_cast<IpInpChannel*>(args->m_pContext);
    // Before SetIpPars has run, the IP version and the VLAN to look up are not known.
    if (!self->m_IpParsSet)
        return;
    const bool ipv6 = (self->m_IpPars.m_Flags & 1) != 0;
    uint8_t ip[16] = {}, mask[16] = {};
    NURVO_RESULT result = NURVO_E_NOT_FOUND;
    const KyAddressType types[3] = {KY_ADDR_IPV6_LINK_LOCAL, KY_ADDR_IPV6_SITE_LOCAL, KY_ADDR_IPV6_GLOBAL};
    // IPv4 needs one lookup. IPv6 tries link-local, site-local and global in that order and stops
    // at the first success.
    for (int i = 0; i < (ipv6 ? 3 : 1) && result != NURVO_OK; ++i)
        result = NwUtility::GetIpAddress(self->m_MacAddr, self->m_IpPars.m_VlanId, ipv6 ? types[i] : KY_ADDR_IPV4,
                                         ip, mask, nullptr, nullptr);
    if (result != NURVO_OK)
        return;
    // The lookup is finished before the lock is taken, so the mutex covers only the copying that
    // PrepareInputChannel also does under it.
    std::lock_guard<std::mutex> guard(self->m_AddrMutex);
    std::memcpy(self->m_LocalIp, ip, ipv6 ? 16 : 4);
    std::memcpy(self->m_LocalMask, mask, ipv6 ? 16 : 4);
}

//-----------------------------------------------------------------------------
// Receive path

NURVO_RESULT IpInpChannel::GetMaxFifoSize(int& size)
{
    size = MaxFifoSize;
    return NURVO_OK;
}

NURVO_RESULT IpInpChannel::GetFifoLoad(int& load)
{
    // An offset outside the ring is not the driver's: nothing to read.
    load = IpRingFifo::Load(m_pSharedBuf, m_RingSize);
    return NURVO_OK;
}

NURVO_RESULT IpInpChannel::CheckReadParameters(char*, int numBytes)
{
    return IpRingFifo::CheckReadParameters(numBytes);
}

NURVO_RESULT IpInpChannel::Read(char* buffer, int numBytes)
{
    // Without a shared buffer the ring size is passed as 0, as m_RingSize may still hold the size
    // of an earlier or planned ring.
    return IpRingFifo::Read(m_pSharedBuf, m_pRingData, m_pSharedBuf == nullptr ? 0 : m_RingSize, buffer, numBytes);
}

// The state is remembered only once the driver has accepted it. SetFifoSize and the parameter
// check rely on it to refuse changes during reception.
NURVO_RESULT IpInpChannel::SetRxControl(int state)
{
    if (m_pHal->NwRxRxControlSet(m_RxChan, state) != NURVO_OK)
        return NURVO_E_DEV_DRIVER;
    m_RxCtrl = state;
    return NURVO_OK;
}

NURVO_RESULT IpInpChannel::SetRxMode(int mode)
{
    if (m_pHal->NwRxModeSet(m_RxChan, mode) != NURVO_OK)
        return NURVO_E_DEV_DRIVER;
    // PrefixWords reads this copy, so it must match the mode the driver is using.
    m_RxMode = mode;
    return NURVO_OK;
}

NURVO_RESULT IpInpChannel::GetRxControl(int& state)
{
    state = m_RxCtrl;
    return NURVO_OK;
}

NURVO_RESULT IpInpChannel::GetRxMode(int& mode)
{
    mode = m_RxMode;
    return NURVO_OK;
}

NURVO_RESULT IpInpChannel::Reset(int)
{
    if (m_pHal->NwRxReset(m_RxChan) != NURVO_OK)
        return NURVO_E_DEV_DRIVER;
    // Forgets the video standard found by GetFrame; FindFrame then depends on the configured one
    // until GetFrame runs again.
    m_LastVidStd = -1;
    return NURVO_OK;
}

NURVO_RESULT IpInpChannel::ClearFlags(int latched)
{
    return m_pHal->NwRxFlagsClear(m_RxChan, latched) == NURVO_OK ? NURVO_OK : NURVO_E_DEV_DRIVER;
}

NURVO_RESULT IpInpChannel::GetFlags(int& status, int& latched)
{
    return m_pHal->NwRxFlagsGet(m_RxChan, status, latched) == NURVO_OK ? NURVO_OK : NURVO_E_DEV_DRIVER;
}

NURVO_RESULT IpInpChannel::GetTsRateBps(int& rate)
{
    return m_pHal->NwRxTsRateGet(m_RxChan, rate) == NURVO_OK ? NURVO_OK : NURVO_E_DEV_DRIVER;
}

// The driver supplies only packet size and clock detect. The four other outputs are set to -1,
// which a caller can tell apart from a real 0 or 1.
NURVO_RESULT IpInpChannel::GetStatus(int& packetSize, int& numInv, int& clkDet, int& asiLock, int& rateOk,
                                     int& asiInv)
{
    numInv = asiLock = rateOk = asiInv = -1;
    return m_pHal->NwRxStatusGet(m_RxChan, packetSize, clkDet) == NURVO_OK ? NURVO_OK : NURVO_E_DEV_DRIVER;
}

NURVO_RESULT IpInpChannel::GetIpPars(KyIpPars2* pars)
{
    if (pars == nullptr)
        return NURVO_E_INVALID_ARG;
    // The structure is initialised first, so fields the driver leaves alone have defined values.
    pars->Init();
    return m_pHal->NwRxIpParsGet(m_RxChan, pars);
}

NURVO_RESULT IpInpChannel::GetIpStat(KyIpStat* stat)
{
    if (stat == nullptr)
        return NURVO_E_INVALID_ARG;
    std::memset(stat, 0, sizeof(*stat));
    return m_pHal->NwRxIpStatGet(m_RxChan, stat);
}

//-----------------------------------------------------------------------------
// SD-SDI frames

int IpInpChannel::PrefixWords() const
{
    // Counts the 32-bit words in front of the frame data. The bit for one word wins over the bit
    // for two, and 0x20000 adds eight: mode bits 0x1020000 give 1 + 8 = 9.
    int words = (m_RxMode & 0x1000000) != 0 ? 1 : (m_RxMode & 0x2000000) != 0 ? 2 : 0;
    if ((m_RxMode & 0x20000) != 0)
        words += 8;
    return words;
}

NURVO_RESULT IpInpChannel::GetFrame(unsigned int*, int& count, bool& found)
{
    int videoStd = m_IpPars.m_IpProfile.m_VideoStd;
    // -1 means the standard was not fixed in the parameters, so the driver is asked for the one it
    // has.
    if (videoStd == -1)
    {
        KyIpPars2 pars;
        if (GetIpPars(&pars) == NURVO_OK)
            videoStd = pars.m_IpProfile.m_VideoStd;
    }
    // Kept for FindFrame, which does not ask the driver itself.
    m_LastVidStd = videoStd;
    int words = 0;
    if (videoStd == NURVO_VIDSTD_525I59_94)
        words = 281532;
    else if (videoStd == NURVO_VIDSTD_625I50)
        words = 337500;
    else
        return NURVO_E_NOT_SUPPORTED;
    // The count is in 32-bit words and includes the prefix: a 625-line frame with a 9-word prefix
    // needs 337500 + 9 = 337509.
    words += PrefixWords();
    if (count < words)
        return NURVO_E_BUF_TOO_SMALL;
    found = false;
    count = words;
    return NURVO_OK;
}

// Checks whether the data after the prefix starts on a frame boundary. NURVO_OK covers both
// outcomes, so the caller has to look at found.
NURVO_RESULT IpInpChannel::FindFrame(unsigned int* frame, unsigned int*, int& count, bool& found)
{
    found = false;
    int videoStd = m_IpPars.m_IpProfile.m_VideoStd;
    // Falls back on what GetFrame noted last; if that is -1 too, the call ends as not supported.
    if (videoStd == -1)
        videoStd = m_LastVidStd;
    int flags = 0;
    if (videoStd == NURVO_VIDSTD_525I59_94)
        flags = 0x51;
    else if (videoStd == NURVO_VIDSTD_625I50)
        flags = 0x49;
    else
        return NURVO_E_NOT_SUPPORTED;
    const int prefix = PrefixWords();
    // A count below the prefix would make the length passed to the sync check negative.
    if (frame == nullptr || count < prefix)
        return NURVO_E_INVALID_ARG;
    KySdiUtility utility(true);
    // The check takes bytes, hence the factor 4 on the remaining words.
    if (utility.CheckFrameSync(frame + prefix, (count - prefix) * 4, flags) == NURVO_OK)
        found = true;
    else
    {
        // Out of sync: the FIFO is emptied, reception is switched on again, and count 0 tells the
        // caller that none of its data is usable.
        ClearFifo();
        SetRxControl(1);
        count = 0;
    }
    return NURVO_OK;
}

// Size 0 returns to the automatic choice in ComputeSharedBufferValues; 1 to 5999 and anything
// above MaxFifoSize are refused.
NURVO_RESULT IpInpChannel::SetFifoSize(int size)
{
    // A new size means a new buffer, which must not be swapped while the driver may be filling the
    // old one.
    if (m_RxCtrl != 0)
        return NURVO_E_IN_USE;
    // Room for at least a few datagrams, at most the ring the driver takes.
    if (size < 0 || size > MaxFifoSize || (size > 0 && size < 4 * 1500))
        return NURVO_E_INVALID_SIZE;
    if (size == m_FifoSizeReq)
        return NURVO_OK;
    m_FifoSizeReq = size;
    // With no buffer yet, the request is only stored; the next SetIpPars takes it into account.
    if (m_pSharedBuf == nullptr)
        return NURVO_OK;
    DeleteSharedBuffer(false);
    ComputeSharedBufferValues(&m_IpPars);
    return CreateSharedBuffer();
}

//-----------------------------------------------------------------------------
// Parameters

NURVO_RESULT IpInpChannel::CheckIpPars(const KyIpPars2& p) const
{
    auto videoStdValid = [](int code) {
        return code == NURVO_VIDSTD_525I59_94 || code == NURVO_VIDSTD_625I50 || code == -1 || code == 0;
    };
    // The lambda captures nothing, so it converts to the plain function pointer that
    // CheckInputPars expects.
    return CheckInputPars(p, m_RxCtrl, m_IpPairCap, m_Port, videoStdValid);
}

// All its inputs are arguments, so the rules can be applied without a channel object. The first
// rule broken decides the error code.
NURVO_RESULT IpInpChannel::CheckInputPars(const KyIpPars2& p, int rxCtrl, bool pairCap, int port,
                                          bool (*videoStdValid)(int))
{
    if (rxCtrl != 0)
        return NURVO_E_IN_USE;
    if (!videoStdValid(p.m_IpProfile.m_VideoStd))
        return NURVO_E_INVALID_VIDSTD;
    // Mode 2 receives on a pair of ports and needs the pair capability; without it only mode 0
    // passes.
    if (pairCap ? (p.m_Mode != 0 && p.m_Mode != 2) : p.m_Mode != 0)
        return NURVO_E_INVALID_MODE;
    if ((p.m_Flags & ~0x21) != 0)
        return NURVO_E_INVALID_FLAGS;
    if (p.m_FecMode > 1 || p.m_FecMode < 0)
        return NURVO_E_INVALID_FECMODE;
    // Matrix dimensions make sense only with FEC switched on. With FEC on, both may be 0, and
    // SetIpPars then picks defaults.
    if (p.m_FecMode == 0 && (p.m_FecNumRows != 0 || p.m_FecNumCols != 0))
        return NURVO_E_INVALID_FEC_MATRIX;
    if ((p.m_Flags & 1) != 0 && !NwUtility::IpV6Supported())
        return NURVO_E_IPV6_NOT_SUPPORTED;
    if (p.m_Port == 0)
        return NURVO_E_INVALID_PORT;
    if (p.m_Protocol != 2)
        return NURVO_E_INVALID_PROTOCOL;
    if (p.m_Mode == 2 && p.m_Port2 == 0)
        return NURVO_E_INVALID_PORT;
    // The partner is always port + 1, so a pair has to start on an even port index.
    if (p.m_Mode == 2 && (port & 1) != 0)
        return NURVO_E_INVALID_MODE;
    // Both paths must be tagged or both untagged: VLAN 5 on the first with no VLAN on the second
    // is refused, while VLANs 5 and 6 pass.
    if (p.m_Mode == 2 && ((p.m_VlanId == 0 && p.m_VlanAux == 0) != (p.m_VlanId2 == 0 && p.m_VlanAux2 == 0)))
        return NURVO_E_INVALID_ARG;
    return NURVO_OK;
}

// The caller's structure is checked and may be modified, while drv collects what the driver gets,
// with real local addresses filled in. After the first check, a failure leaves earlier steps in
// place: the old memberships are already dropped.
NURVO_RESULT IpInpChannel::SetIpPars(KyIpPars2* pars)
{
    if (pars == nullptr)
        return NURVO_E_INVALID_ARG;
    NURVO_RESULT result = CheckIpPars(*pars);
    if (result != NURVO_OK)
        return result;
    const bool ipv6 = (pars->m_Flags & 1) != 0;
    const bool pair = pars->m_Mode == 2;
    KyIpPars2 drv;

    // The old groups are left first, while m_IpPars still describes them and their sockets still
    // exist; PrepareInputChannel deletes those sockets.
    DropMultiCastMemberShip(m_IfIndex, m_pSocket, m_LocalIp, m_IpPars.m_Ip, m_IpPars.m_SrcFlt, m_McJoined);
    DropMultiCastMemberShip(m_IfIndex2, m_pSocket2, m_LocalIp2, m_IpPars.m_Ip2, m_IpPars.m_SrcFlt2, m_McJoined2);

    bool forced = false;
    int speed = 0;
    result = m_pHal->NwSpeedGet(m_Port, forced, speed);
    if (result != NURVO_OK)
        return result;
    // Speed 0 means that the port has no link.
    if (speed == 0)
        return NURVO_E_NO_LINK;
    result = PrepareInputChannel(ipv6, m_MacAddr, pars->m_VlanId, m_LocalIp, m_LocalMask, pars->m_Ip,
                                 pars->m_Port, m_pSocket, m_IfIndex);
    if (result != NURVO_OK)
        return result;
    // Needs the mask that PrepareInputChannel has just stored, to recognise a subnet broadcast
    // address.
    result = CheckValidIpAddress(ipv6, m_MacAddr, pars->m_VlanId, pars->m_Ip, pars->m_SrcFlt, m_LocalMask);
    if (result != NURVO_OK)
        return result;
    SetLocalIpPars(ipv6, drv.m_SrcFlt, drv.m_Ip, drv.m_Port, m_LocalIp, m_LocalMask, pars->m_Ip, pars->m_SrcFlt,
                   pars->m_Port);
    if (pair)
    {
        result = m_pHal->NwSpeedGet(m_Port + 1, forced, speed);
        if (result != NURVO_OK)
            return result;
        if (speed == 0)
            return NURVO_E_NO_LINK;
        // The second port has its own MAC address, and its local address is looked up by it.
        if (m_pHal->NwMacAddressGet(m_Port + 1, m_MacAddr2) != NURVO_OK)
            return NURVO_E_DEV_DRIVER;
        result = PrepareInputChannel(ipv6, m_MacAddr2, pars->m_VlanId2, m_LocalIp2, m_LocalMask2, pars->m_Ip2,
                                     pars->m_Port2, m_pSocket2, m_IfIndex2);
        if (result != NURVO_OK)
            return result;
        result = CheckValidIpAddress(ipv6, m_MacAddr2, pars->m_VlanId2, pars->m_Ip2, pars->m_SrcFlt2,
                                     m_LocalMask2);
        if (result != NURVO_OK)
            return result;
        SetLocalIpPars(ipv6, drv.m_SrcFlt2, drv.m_Ip2, drv.m_Port2, m_LocalIp2, m_LocalMask2, pars->m_Ip2,
                       pars->m_SrcFlt2, pars->m_Port2);
    }
    drv.m_Protocol = pars->m_Protocol;
    drv.m_FecMode = pars->m_FecMode;
    drv.m_Mode = pars->m_Mode;
    drv.m_Flags = pars->m_Flags;
    drv.m_VlanId = pars->m_VlanId;
    drv.m_VlanId2 = pars->m_VlanId2;
    drv.m_IpProfile = pars->m_IpProfile;
    // Explicit dimensions, or FEC switched off, are taken as they are. With FEC on and both
    // dimensions 0, video uses 375 by 4 and everything else 10 by 10.
    if (pars->m_FecNumRows != 0 || pars->m_FecNumCols != 0 || pars->m_FecMode == 0)
    {
        m_FecCols = pars->m_FecNumCols;
        m_FecRows = pars->m_FecNumRows;
    }
    else if (pars->m_IpProfile.m_VideoStd != 0)
    {
        m_FecCols = 375;
        m_FecRows = 4;
    }
    else
        m_FecCols = m_FecRows = 10;
    m_IpParsSet = true;
    // Releases the old buffer before the sizes change; the new one must be registered before the
    // driver receives the parameters.
    DeleteSharedBuffer(false);
    ComputeSharedBufferValues(&drv);
    result = CreateSharedBuffer();
    if (result != NURVO_OK)
        return result;
    result = m_pHal->NwRxIpParsSet(m_RxChan, &drv);
    if (result != NURVO_OK)
        return result;
    // Stored only after the driver has accepted, since later calls use it to leave groups and to
    // size the buffer.
    m_IpPars = *pars;
    // Joining comes last, so that buffer and parameters are in place when the group's traffic
    // starts.
    if (Multicast(ipv6, pars->m_Ip))
    {
        result = AddMultiCastMemberShip(ipv6, m_IfIndex, m_pSocket, m_LocalIp, pars->m_Ip, pars->m_SrcFlt,
                                        m_McJoined);
        if (result != NURVO_OK)
            return result;
    }
    if (pair && Multicast(ipv6, pars->m_Ip2))
        return AddMultiCastMemberShip(ipv6, m_IfIndex2, m_pSocket2, m_LocalIp2, pars->m_Ip2, pars->m_SrcFlt2,
                                      m_McJoined2);
    return NURVO_OK;
}

// Finds the local address, mask and interface index for one path and, for multicast only, opens
// the bound socket on which the group is joined later. Both output arrays must hold 16 bytes.
NURVO_RESULT IpInpChannel::PrepareInputChannel(bool ipv6, const uint8_t* mac, int vlan, uint8_t* localIp,
                                               uint8_t* localMask, const uint8_t* group, uint16_t port,
                                               IXpSocket*& socket, unsigned& ifIndex)
{
    // The old socket goes first, so its port is not still taken when the new one is bound.
    delete socket;
    socket = nullptr;
    uint8_t ip[16] = {}, mask[16] = {};
    NURVO_RESULT result;
    if (!ipv6)
    {
        result = NwUtility::GetIpAddress(mac, vlan, KY_ADDR_IPV4, ip, mask, nullptr, &ifIndex);
        if (result != NURVO_OK)
            return result;
        if (NwUtility::IsMulticastAddressV4(group) &&
            NwUtility::CreateBoundSocket(ip, port, false, socket, 0, 0) != NURVO_OK)
            return NURVO_E_BIND;
    }
    else
    {
        const bool mc = NwUtility::IsMulticastAddressV6(group);
        // Neither a multicast group nor an empty address says which local address to use, so the
        // three types are tried in turn, with a same-range lookup as the last resort.
        if (mc || NwUtility::IsIpAddressEmpty(true, group))
        {
            result = NURVO_E_NOT_FOUND;
            const KyAddressType types[3] = {KY_ADDR_IPV6_LINK_LOCAL, KY_ADDR_IPV6_SITE_LOCAL,
                                            KY_ADDR_IPV6_GLOBAL};
            for (int i = 0; i < 3 && result != NURVO_OK; ++i)
                result = NwUtility::GetIpAddress(mac, vlan, types[i], ip, mask, nullptr, &ifIndex);
            if (result != NURVO_OK)
            {
                std::memset(ip, 0, 16);
                result = NwUtility::GetIpAddress(mac, vlan, KY_ADDR_IPV6_SAME_RANGE, ip, mask, nullptr, &ifIndex);
                if (result != NURVO_OK)
                    return result;
            }
        }
        else
        {
            // A unicast address selects the local address type of its own class. If it fits none
            // of the three, it is passed in through ip as the reference for a same-range lookup.
            KyAddressType type = KY_ADDR_IPV6_SAME_RANGE;
            if (NwUtility::IsGlobalAddressV6(group))
                type = KY_ADDR_IPV6_GLOBAL;
            else if (NwUtility::IsLinkLocalAddressV6(group))
                type = KY_ADDR_IPV6_LINK_LOCAL;
            else if (NwUtility::IsSiteLocalAddressV6(group))
                type = KY_ADDR_IPV6_SITE_LOCAL;
            else
                std::memcpy(ip, group, 16);
            result = NwUtility::GetIpAddress(mac, vlan, type, ip, mask, nullptr, &ifIndex);
            if (result != NURVO_OK)
                return result;
            // The lookup was needed for mask and interface index; the local address becomes
            // exactly the one requested.
            std::memcpy(ip, group, 16);
        }
        if (mc && NwUtility::CreateBoundSocket(ip, port, true, socket, ifIndex, 0) != NURVO_OK)
            return NURVO_E_BIND;
    }
    // IpEventCallback writes the same cached addresses, so they are replaced under the mutex.
    std::lock_guard<std::mutex> guard(m_AddrMutex);
    std::memcpy(localIp, ip, 16);
    std::memcpy(localMask, mask, 16);
    return NURVO_OK;
}

// Source filters are accepted only for multicast; for broadcast and unicast a filter with a real
// address is an error, while empty ones pass.
NURVO_RESULT IpInpChannel::CheckValidIpAddress(bool ipv6, const uint8_t* mac, int vlan, uint8_t* address,
                                               const std::vector<_KyIpSrcFlt>& filters, const uint8_t* mask)
{
    auto anyFilterAddress = [&]() {
        for (const _KyIpSrcFlt& f : filters)
            if (!FilterEmpty(ipv6, f))
                return true;
        return false;
    };
    if (Multicast(ipv6, address))
        return NURVO_OK;
    if (!ipv6 && NwUtility::IsNetworkBroadcastAddressV4(address, mask))
        return anyFilterAddress() ? NURVO_E_INVALID_SRCIP_ADDR : NURVO_OK;
    if (anyFilterAddress())
        return NURVO_E_INVALID_SRCIP_ADDR;
    if (!NwUtility::IsIpAddressEmpty(ipv6, address))
    {
        // A unicast destination has to be one of this interface's own addresses, otherwise no
        // packet would arrive for it.
        const NURVO_RESULT result = NwUtility::IsOwnIpAddressValid(ipv6, mac, vlan, address, false);
        if (result != NURVO_OK)
            return result;
        // This clears the caller's field. SetLocalIpPars then sees no broadcast address and gives
        // the driver the local address instead.
        if (!ipv6)
            std::memset(address, 0, 4);
    }
    return NURVO_OK;
}

// Chooses the destination address the driver filters on: the group for multicast, the subnet
// broadcast if that was asked for, otherwise the local address.
void IpInpChannel::SetLocalIpPars(bool ipv6, std::vector<_KyIpSrcFlt>& drvFilters, uint8_t* drvAddress,
                                  unsigned short& drvPort, const uint8_t* localIp, const uint8_t* mask,
                                  const uint8_t* address, const std::vector<_KyIpSrcFlt>& filters,
                                  uint16_t port)
{
    if (Multicast(ipv6, address))
        std::memcpy(drvAddress, address, 16);
    else if (!ipv6)
    {
        // The network's broadcast address.
        for (int i = 0; i < 4; ++i)
            drvAddress[i] = static_cast<uint8_t>((localIp[i] & mask[i]) | ~mask[i]);
        if (!NwUtility::IsNetworkBroadcastAddressV4(address, mask))
            std::memcpy(drvAddress, localIp, 4);
    }
    else
        std::memcpy(drvAddress, localIp, 16);
    drvPort = port;
    drvFilters = filters;
}

//-----------------------------------------------------------------------------
// Shared buffer

void IpInpChannel::ComputeSharedBufferValues(const KyIpPars2* pars)
{
    int n = pars->m_NumTpPerIp;
    // One datagram carries 1 to 7 transport packets; a value outside that counts as 7.
    if (n < 1 || n > 7)
        n = 7;
    if (m_FifoSizeReq != 0)
        m_RingSize = m_FifoSizeReq;
    else if (pars->m_IpProfile.m_MaxBitrate != 0)
        m_RingSize = static_cast<int>(static_cast<long long>(pars->m_IpProfile.m_MaxBitrate) / 8 * 40 / 1000);
    else
        m_RingSize = DefaultRingSize;
    m_RingSize = std::max(m_RingSize, 4 * 1500);
    int fec = 0;
    if (pars->m_FecMode != 0)
    {
        // With both dimensions set the matrix size is their product, otherwise the one that is
        // set. 10 by 10 gives 2 * (10 + 10 + 100) = 240 packets, 10 by 0 gives 2 * (10 + 0 + 10) =
        // 40.
        const int extra = m_FecCols != 0 && m_FecRows != 0 ? m_FecCols * m_FecRows
                                                           : (m_FecCols != 0 ? m_FecCols : m_FecRows);
        fec = 2 * (m_FecCols + m_FecRows + extra);
    }
    double bitrate = 270000000.0;
    double skew = 50;
    // The profile fixes the skew in ms and for 2 to 4 also a lower bit rate. Unlisted profiles use
    // the given maxima, or the defaults where those are 0.
    switch (pars->m_IpProfile.m_Profile)
    {
    case 2: bitrate = 10000000; skew = 10; break;
    case 3: bitrate = 10000000; skew = 50; break;
    case 4: bitrate = 10000000; skew = 450; break;
    case 5: case 8: skew = 10; break;
    case 6: case 9: skew = 50; break;
    case 7: case 10: skew = 450; break;
    default:
        bitrate = pars->m_IpProfile.m_MaxBitrate != 0 ? pars->m_IpProfile.m_MaxBitrate : 270000000.0;
        skew = pars->m_IpProfile.m_MaxSkew != 0 ? pars->m_IpProfile.m_MaxSkew : 50;
        break;
    }
    double span = 40;
    // Two paths can be apart by the skew, so packets have to be held that much longer than the
    // basic 40 ms.
    if (pars->m_Mode == 2)
        span = skew + 40;
    else
        skew = 0;
    const int videoStd = pars->m_IpProfile.m_VideoStd;
    double packets = 0;
    if (videoStd == 0)
        packets = bitrate / 8 / n * span / 188 / 1000;
    else if (videoStd == NURVO_VIDSTD_525I59_94)
        packets = bitrate / 11000 * span / 1000;
    else
        packets = bitrate / 10998 * span / 1000;
    // The fraction is cut off after adding FEC: 37.99 + 240 becomes 277 packets, or 277 * 1686 =
    // 467022 bytes.
    const int p = static_cast<int>(packets + fec);
    int slots = pars->m_Mode == 2 ? static_cast<int>(bitrate / 8 / n * std::max(skew, 40.0) / 188 / 1000) : 12;
    // At least as many slots as FEC needs: a single port with a 10 by 10 matrix gets 240 rather
    // than 12.
    m_NumPktSlots = std::max(slots, fec);
    m_WorkSize = WorkSize;
    m_PktBufSize = p * 1686;
}

// Allocates one page-aligned block for header, ring, packet buffer and work area, and registers it
// with the driver. Any previous buffer must already be deleted, as its pointer is overwritten.
NURVO_RESULT IpInpChannel::CreateSharedBuffer()
{
    // Added up in 64 bits, so a total beyond the int range is noticed before the casts below.
    const long long total = static_cast<long long>(m_PktBufSize) + m_RingSize + WorkSize + SharedHeader;
    if (total + 256 > 0x7FFFFFFF)
        return NURVO_E_OUT_OF_MEM;
    uint8_t* buffer = static_cast<uint8_t*>(Utility::MallocAligned(4096, static_cast<int>(total + 256)));
    if (buffer == nullptr)
        return NURVO_E_OUT_OF_MEM;
    // Two zero offsets describe an empty ring. The third field is the block size less these 12
    // bytes: total + 256 - 12 = total + 244.
    const int32_t header[3] = {0, 0, static_cast<int32_t>(total + 244)};
    std::memcpy(buffer, header, sizeof(header));
    m_pSharedBuf = buffer;
    m_pRingData = buffer + SharedHeader;
    NURVO_RESULT result =
        m_pHal->SharedBufAlloc(0, m_RxChan, 3, static_cast<int>(total + 256), reinterpret_cast<char*>(buffer));
    if (result != NURVO_OK)
    {
        // The driver did not take the block, so it is freed here and both pointers are cleared;
        // Read and Close then see no buffer.
        Utility::FreeAligned(buffer);
        m_pSharedBuf = m_pRingData = nullptr;
        return result;
    }
    // If this fails the block stays registered, and the next DeleteSharedBuffer releases it.
    return m_pHal->NwRxSetupBuffers(m_RxChan, m_RingSize + 256, m_PktBufSize, WorkSize, m_NumPktSlots,
                                    m_NumPktSlots);
}

// Does nothing without a buffer, so callers need not test for one. The flag final is for a channel
// that is already detached.
void IpInpChannel::DeleteSharedBuffer(bool final)
{
    if (m_pSharedBuf == nullptr)
        return;
    uint8_t* buffer = m_pSharedBuf;
    m_pSharedBuf = m_pRingData = nullptr;
    // The driver has to let go of the block before the memory is freed, or it could still write
    // into it.
    if (!final)
        m_pHal->SharedBufFree(m_RxChan, 2);
    Utility::FreeAligned(buffer);
}

//-----------------------------------------------------------------------------
// Multicast membership

NURVO_RESULT IpInpChannel::AddMultiCastMemberShip(bool ipv6, unsigned ifIndex, IXpSocket* socket,
                                                  const uint8_t* localIp, const uint8_t* group,
                                                  const std::vector<_KyIpSrcFlt>& filters, bool& joined)
{
    if (socket == nullptr)
        return NURVO_E_MULTICASTJOIN;
    auto anySource = [&]() -> NURVO_RESULT {
        NURVO_RESULT r;
        if (!ipv6)
        {
            ip_mreq request = {};
            std::memcpy(&request.imr_multiaddr, group, 4);
            // IPv4 names the interface by its local address, IPv6 by its index.
            std::memcpy(&request.imr_interface, localIp, 4);
            r = socket->SetOpt(IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request));
        }
        else
        {
            ipv6_mreq request = {};
            std::memcpy(&request.ipv6mr_multiaddr, group, 16);
            request.ipv6mr_interface = ifIndex;
            r = socket->SetOpt(IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &request, sizeof(request));
        }
        return r == NURVO_OK ? NURVO_OK : NURVO_E_MULTICASTJOIN;
    };
    auto sourceSpecific = [&](const uint8_t* source) -> NURVO_RESULT {
        // Without source-specific multicast on this system the join fails; it does not fall back
        // to accepting every source.
        if (!NwUtility::SSMSupported(ipv6))
            return NURVO_E_NOT_SUPPORTED;
        if (!ipv6)
        {
            ip_mreq_source request = {};
            std::memcpy(&request.imr_multiaddr, group, 4);
            std::memcpy(&request.imr_interface, localIp, 4);
            std::memcpy(&request.imr_sourceaddr, source, 4);
            return socket->SetOpt(IPPROTO_IP, IP_ADD_SOURCE_MEMBERSHIP, &request, sizeof(request));
        }
        group_source_req request = {};
        request.gsr_interface = ifIndex;
        NwUtility::FillSockAddr(group, 0, true, 0, request.gsr_group);
        NwUtility::FillSockAddr(source, 0, true, 0, request.gsr_source);
        return socket->SetOpt(IPPROTO_IPV6, MCAST_JOIN_SOURCE_GROUP, &request, sizeof(request));
    };
    if (filters.empty())
    {
        const NURVO_RESULT result = anySource();
        if (result == NURVO_OK)
            joined = true;
        return result;
    }
    const size_t size = ipv6 ? 16 : 4;
    for (size_t i = 0; i < filters.size(); ++i)
    {
        bool seen = false;
        // Filters that share an address would ask for the same membership twice, which the socket
        // refuses, so only the first is used.
        for (size_t k = 0; k < i && !seen; ++k)
            seen = std::memcmp(filters[k].m_Ip, filters[i].m_Ip, size) == 0;
        if (seen)
            continue;
        const NURVO_RESULT result =
            FilterEmpty(ipv6, filters[i]) ? anySource() : sourceSpecific(filters[i].m_Ip);
        if (result != NURVO_OK)
            return result;
        // Set after each success, so that when a later filter fails, DropMultiCastMemberShip still
        // leaves the sources joined so far.
        joined = true;
    }
    return NURVO_OK;
}

// Must be called with the parameters the join used, and before m_IpPars is replaced, since the IP
// version is taken from there.
void IpInpChannel::DropMultiCastMemberShip(unsigned ifIndex, IXpSocket* socket, const uint8_t* localIp,
                                           const uint8_t* group, const std::vector<_KyIpSrcFlt>& filters,
                                           bool& joined)
{
    if (!joined || socket == nullptr)
    {
        joined = false;
        return;
    }
    const bool ipv6 = (m_IpPars.m_Flags & 1) != 0;
    // A null source leaves the any-source membership, anything else that one source. Results are
    // ignored, so a repeated filter or one that was never joined does not stop the rest.
    auto leave = [&](const uint8_t* source) {
        if (!ipv6 && source == nullptr)
        {
            ip_mreq request = {};
            std::memcpy(&request.imr_multiaddr, group, 4);
            std::memcpy(&request.imr_interface, localIp, 4);
            socket->SetOpt(IPPROTO_IP, IP_DROP_MEMBERSHIP, &request, sizeof(request));
        }
        else if (!ipv6)
        {
            ip_mreq_source request = {};
            std::memcpy(&request.imr_multiaddr, group, 4);
            std::memcpy(&request.imr_interface, localIp, 4);
            std::memcpy(&request.imr_sourceaddr, source, 4);
            socket->SetOpt(IPPROTO_IP, IP_DROP_SOURCE_MEMBERSHIP, &request, sizeof(request));
        }
        else if (source == nullptr)
        {
            ipv6_mreq request = {};
            std::memcpy(&request.ipv6mr_multiaddr, group, 16);
            request.ipv6mr_interface = ifIndex;
            socket->SetOpt(IPPROTO_IPV6, IPV6_DROP_MEMBERSHIP, &request, sizeof(request));
        }
        else
        {
            group_source_req request = {};
            request.gsr_interface = ifIndex;
            NwUtility::FillSockAddr(group, 0, true, 0, request.gsr_group);
            NwUtility::FillSockAddr(source, 0, true, 0, request.gsr_source);
            socket->SetOpt(IPPROTO_IPV6, MCAST_LEAVE_SOURCE_GROUP, &request, sizeof(request));
        }
    };
    if (filters.empty())
        leave(nullptr);
    for (const _KyIpSrcFlt& filter : filters)
        leave(FilterEmpty(ipv6, filter) ? nullptr : filter.m_Ip);
    // Cleared whatever the socket answered, so a second call does nothing.
    joined = false;
}
