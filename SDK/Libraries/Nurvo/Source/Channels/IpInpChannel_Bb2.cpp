/*
 * Receives transport streams and SDI video over IP on an Ethernet port whose pipe delivers
 * filtered datagrams as records, and rebuilds them in a ring that the application reads.
 * InitInpChannel opens the pipe; SetIpPars creates the buffers, programs the filter and joins the
 * multicast groups; SetRxControl(1) starts the thread. That thread takes one record at a time,
 * passes its payload to the TS or the SDI path and updates the bit-rate meter. m_Mutex guards the
 * flags, the frame state and the meter, while the ring's read and write offsets are atomic words
 * in its header, since Read works without that lock.
 */
#include "Channels/IpInpChannel_Bb2.h"

#include "Channels/ChannelFactory.h"
#include "Channels/ChannelModels.h"
#include "Channels/IpInpChannel.h"
#include "Channels/IpPipeRecord.h"
#include "Channels/IpRingFifo.h"
#include "Device/DeviceCodes.h"
#include "Matrix/HdSdiUtil.h"
#include "Nurvo.h"
#include "Proxies/KyAf.h"
#include "Proxies/KyPalPipe_Nw.h"
#include "Proxies/KyProxyCORE.h"
#include "Proxies/KyProxyCoreBlocks.h"
#include "Proxies/KyProxyDataPath.h"
#include "Events/KyEvents.h"
#include "Xp/NwUtility.h"
#include "Util/Utility.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

constexpr int NetworkEventClass = 3;
constexpr int AddressChanged = 0x1000000;
// Status bits: m_Flags holds the present state, m_Latched keeps a bit until ClearFlags removes it.
constexpr int Overflow = 2;
constexpr int SyncError = 4;
constexpr int NoLink = 6;
constexpr int IpPairCap = 66;
constexpr uint64_t RefHz = 54000000;
// Meter samples are taken 200 ms apart; 2 s without a datagram clear it.
constexpr uint64_t SampleTicks = RefHz / 5;
constexpr uint64_t IdleTicks = 2 * RefHz;
// Receive-mode bits of SDI: an SDI mode, a frame-info record and the arrival
// time before each frame, two more words counted in a frame's size.
constexpr int SdiModeBit = 0x1000;
constexpr int FrameInfoBit = 0x20000;
constexpr int TimeStampBit = 0x1000000;
constexpr int ExtraWordsBit = 0x2000000;
// Layout as StartFrame fills it, little-endian: frame counter at 0, RTP timestamp at 4, shortest
// datagram interval at 8, longest at 12, the rest zero.
constexpr int FrameInfoBytes = 32;
// The 10-bit words of HdSdiUtil's frame check.
constexpr int TenBitWords = 64;

bool Multicast(bool ipv6, const uint8_t* ip)
{
    return ipv6 ? NwUtility::IsMulticastAddressV6(ip) : NwUtility::IsMulticastAddressV4(ip);
}

// Acquire pairs with the release in StoreWord: whoever sees a new write offset also sees the data
// stored before it.
int32_t LoadWord(const uint8_t* fifo, int index)
{
    return __atomic_load_n(reinterpret_cast<const int32_t*>(fifo) + index, __ATOMIC_ACQUIRE);
}

void StoreWord(uint8_t* fifo, int index, int32_t value)
{
    __atomic_store_n(reinterpret_cast<int32_t*>(fifo) + index, value, __ATOMIC_RELEASE);
}

uint32_t Be32(const uint8_t* p)
{
    // The top byte is widened to unsigned before the shift, as a byte of 0x80 or more shifted by
    // 24 would not fit an int.
    return (static_cast<uint32_t>(p[0]) << 24) | static_cast<uint32_t>(p[1] << 16 | p[2] << 8 | p[3]);
}

void PutLe32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Five bytes of 10-bit words packed most significant bit first become the
// same four words packed least significant bit first.
void RepackToLsbFirst(const uint8_t* n, uint8_t* out)
{
    // Example: the words 1, 2, 3, 4 arrive as 00 40 20 0C 04 and leave as 01 08 30 00 01. The
    // first word is then 0x01 plus the two low bits of 0x08 as its bits 8 and 9, and the second is
    // 0x08 >> 2 = 2.
    out[0] = static_cast<uint8_t>((n[0] << 2) | (n[1] >> 6));
    out[1] = static_cast<uint8_t>((n[0] >> 6) | (n[1] << 6) | ((n[2] & 0xF0) >> 2));
    out[2] = static_cast<uint8_t>(((n[1] >> 2) & 0x0F) | ((n[3] << 2) & 0xF0));
    out[3] = static_cast<uint8_t>((n[3] >> 6) | (n[4] << 6) | ((n[2] & 0x0F) << 2));
    out[4] = static_cast<uint8_t>((n[3] << 6) | (n[4] >> 2));
}

uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) | (static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

IpInpChannel_Bb2::IpInpChannel_Bb2(int port) : InpChannel(port) { m_IpPars.Init(); }

// Close joins the thread; destroying a std::thread that is still joinable would end the process.
IpInpChannel_Bb2::~IpInpChannel_Bb2() { Close(); }

// Puts the channel in its initial state, then opens the pipe and network proxies. Results below
// 4096 from the base class do not count as failures, so the set-up goes on after them. A failure
// once m_pAf exists goes through Close, which undoes whatever part was done.
NURVO_RESULT IpInpChannel_Bb2::InitInpChannel(IDevice* device, bool exclusive)
{
    if (!exclusive)
        return NURVO_E_EXCL_MANDATORY;
    m_RxMode = 17;
    m_RxCtrl = 0;
    m_UserFifoSize = 0;
    m_DetectedVidStd = -1;
    m_FramePos = NoFrame;
    m_IpParsSet = false;
    // The scratch buffer gets its full size here, before a thread can exist, so the receive path
    // never has to allocate.
    m_Temp.assign(MaxRecord, 0);
    NURVO_RESULT result = InpChannel::InitInpChannel(device, true);
    if (result >= 4096)
        return result;
    m_IpPairCap = HasCap(m_Caps, IpPairCap);
    if (m_pCore == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    m_pAf = new KyAf;
    result = KyPalPipe_Nw::OpenOnPort(*m_pAf, m_pCore, m_Port, KyPalPipe_Nw::PIPE_RX_0, KyPalPipe_Nw::PIPE_NONE,
                                      m_pPipe, m_pNw);
    // Events may arrive as soon as this succeeds; the callback ignores them until SetIpPars sets
    // m_IpParsSet.
    if (result == NURVO_OK &&
        KyEvents::Instance().Subscribe(NetworkEventClass, device, &IpInpChannel_Bb2::IpEventCallback, AddressChanged,
                                       this, m_pEventSub) != NURVO_OK)
        result = NURVO_E_DEV_DRIVER;
    if (result == NURVO_OK && m_pNw->GetMacAddress(m_Mac) != NURVO_OK)
        result = NURVO_E_DEV_DRIVER;
    if (result != NURVO_OK)
    {
        Close();
        return result;
    }
    std::lock_guard<std::mutex> guard(m_Mutex);
    MeterClear();
    return NURVO_OK;
}

// Releases everything in dependency order and nulls each pointer, so it can run after a failed
// initialisation and again from the destructor.
void IpInpChannel_Bb2::Close()
{
    // The thread goes first, because it reads the pipe and writes the ring that are released
    // below.
    StopThread();
    if (m_pEventSub != nullptr)
        KyEvents::Instance().Unsubscribe(m_pEventSub);
    m_pEventSub = nullptr;
    // Leaving the groups needs the sockets, so this comes before they are deleted.
    DropMemberships();
    if (m_pPipe != nullptr && m_pPipe->IsAttached())
        m_pPipe->DetachPipe();
    // m_pPipe and m_pNw were obtained through m_pAf, so they are only nulled along with it, not
    // deleted, and the pipe is detached beforehand.
    delete m_pAf;
    m_pAf = nullptr;
    m_pPipe = nullptr;
    m_pNw = nullptr;
    Utility::FreeAligned(m_pFifo);
    m_pFifo = nullptr;
    delete m_pSocket;
    m_pSocket = nullptr;
    delete m_pSocket2;
    m_pSocket2 = nullptr;
    m_IpParsSet = false;
}

// Refreshes the local address after the host's network settings change. The object comes from the
// context given to Subscribe, as the callback is static.
void IpInpChannel_Bb2::IpEventCallback(int type, const KyEventArgs* args)
{
    if (type != AddressChanged || args == nullptr || args->m_pContext == nullptr)
        return;
    IpInpChannel_Bb2* self = static_cast<IpInpChannel_Bb2*>(args->m_pContext);
    if (!self->m_IpParsSet)
        return;
    const bool ipv6 = (self->m_IpPars.m_Flags & 1) != 0;
    uint8_t ip[16] = {}, mask[16] = {};
    NURVO_RESULT result = NURVO_E_NOT_FOUND;
    const KyAddressType types[3] = {KY_ADDR_IPV6_LINK_LOCAL, KY_ADDR_IPV6_SITE_LOCAL, KY_ADDR_IPV6_GLOBAL};
    // IPv6 tries link-local, site-local and global in that order and keeps the first one found;
    // IPv4 makes one attempt. If nothing is found the old address stays.
    for (int i = 0; i < (ipv6 ? 3 : 1) && result != NURVO_OK; ++i)
        result = NwUtility::GetIpAddress(self->m_Mac, self->m_IpPars.m_VlanId, ipv6 ? types[i] : KY_ADDR_IPV4, ip,
                                         mask, nullptr, nullptr);
    if (result != NURVO_OK)
        return;
    // The lookup is done before taking the lock, so m_AddrMutex is held just for the copies.
    std::lock_guard<std::mutex> guard(self->m_AddrMutex);
    std::memcpy(self->m_LocalIp, ip, ipv6 ? 16 : 4);
    std::memcpy(self->m_LocalMask, mask, ipv6 ? 16 : 4);
}

//-----------------------------------------------------------------------------
// Parameters

NURVO_RESULT IpInpChannel_Bb2::CheckIpPars(const KyIpPars2& p) const
{
    // TS (0), detection (-1), and the SD and HD standards.
    auto videoStdValid = [](int code) {
        // Codes 62 to 66 lie between the two ranges and are refused; ComputeSizes leaves out the
        // same codes when it looks for the largest frame.
        return code == -1 || code == 0 || (code >= 56 && code <= 61) || (code >= 67 && code <= 89);
    };
    return IpInpChannel::CheckInputPars(p, m_RxCtrl, m_IpPairCap, m_Port, videoStdValid);
}

// The firmware filter takes one source address and up to three ports.
NURVO_RESULT IpInpChannel_Bb2::CheckSourceFilters(const KyIpPars2& p) const
{
    // Only the bytes that the address family uses are compared, so what follows an IPv4 address
    // does not matter.
    const size_t size = (p.m_Flags & 1) != 0 ? 16 : 4;
    if (p.m_SrcFlt.size() > 3)
        return NURVO_E_INVALID_SRCIP_ADDR;
    // Filters may differ in port but not in address: one source with ports 5000, 5002 and 5004
    // passes, two different sources fail. ProgramFilter relies on this when it takes the address
    // from the first entry.
    for (const _KyIpSrcFlt& filter : p.m_SrcFlt)
        if (std::memcmp(filter.m_Ip, p.m_SrcFlt[0].m_Ip, size) != 0)
            return NURVO_E_INVALID_SRCIP_ADDR;
    // The SSM-filtering model needs a source for an SSM group.
    const bool ipv6 = (p.m_Flags & 1) != 0;
    const bool ssm =
        ipv6 ? NwUtility::IsSSMMulticastAddressV6(p.m_Ip) : NwUtility::IsSSMMulticastAddressV4(p.m_Ip);
    if (m_TypeNumber == ChannelModels::SsmFilterModel && ssm)
        for (const _KyIpSrcFlt& filter : p.m_SrcFlt)
            if (NwUtility::IsIpAddressEmpty(ipv6, filter.m_Ip))
                return NURVO_E_INVALID_SRCIP_ADDR;
    if (m_TypeNumber == ChannelModels::SsmFilterModel && ssm && p.m_SrcFlt.empty())
        return NURVO_E_INVALID_SRCIP_ADDR;
    return NURVO_OK;
}

// Applies a parameter set in the order check, link, memberships, address, buffers, filter, join.
// Up to the link test a failure leaves the previous set working; after that the old memberships
// are gone and the caller has to set parameters again.
NURVO_RESULT IpInpChannel_Bb2::SetIpPars(KyIpPars2* pars)
{
    if (pars == nullptr)
        return NURVO_E_INVALID_ARG;
    NURVO_RESULT result = CheckIpPars(*pars);
    if (result != NURVO_OK)
        return result;
    // The filters are checked before anything changes: a refused set leaves
    // the memberships and buffers of the last one.
    result = CheckSourceFilters(*pars);
    if (result != NURVO_OK)
        return result;
    const bool ipv6 = (pars->m_Flags & 1) != 0;
    KyProxyNw::LinkSpeed speed = NoLink;
    bool flag = false;
    result = m_pNw->GetLinkSpeed(flag, speed);
    if (result != NURVO_OK)
        return result;
    if (speed == NoLink)
        return NURVO_E_NO_LINK;
    // Must run while m_IpPars still holds the previous set, since the groups and sources to leave
    // are taken from it.
    DropMemberships();
    uint8_t ip[16] = {}, mask[16] = {};
    result = NwUtility::PrepareInputChannel(ipv6, m_Mac, pars->m_VlanId, ip, mask, pars->m_Ip, pars->m_Port,
                                            m_pSocket, m_IfIndex);
    if (result != NURVO_OK)
        return result;
    {
        // The event thread may write the same two arrays. The rest of this method uses the local
        // copies, so it needs no further locking.
        std::lock_guard<std::mutex> guard(m_AddrMutex);
        std::memcpy(m_LocalIp, ip, 16);
        std::memcpy(m_LocalMask, mask, 16);
    }
    // The address check may rewrite the receive address, so it works on a copy and the caller's
    // set stays untouched until buffers and filter are in place.
    KyIpPars2 set = *pars;
    result = IpInpChannel::CheckValidIpAddress(ipv6, m_Mac, set.m_VlanId, set.m_Ip, set.m_SrcFlt, mask);
    if (result != NURVO_OK)
        return result;
    m_IpParsSet = true;
    DeleteBuffers();
    result = CreateBuffers(set);
    if (result != NURVO_OK)
        return result;
    result = ProgramFilter(set);
    if (result != NURVO_OK)
        return result;
    // The caller gets back the address that is really in use.
    std::memcpy(pars->m_Ip, set.m_Ip, 16);
    // Stored before the joins, so that DropMemberships finds the group and sources belonging to
    // m_Joined and m_Joined2.
    m_IpPars = set;
    if (Multicast(ipv6, set.m_Ip))
    {
        result = NwUtility::AddMultiCastMemberShip(ipv6, m_IfIndex, m_pSocket, ip, set.m_Ip, set.m_SrcFlt);
        if (result != NURVO_OK)
            return result;
        m_Joined = true;
    }
    if (set.m_Mode == 2 && Multicast(ipv6, set.m_Ip2))
    {
        // The second path's own interface: the port after this one.
        uint8_t mac2[6] = {};
        // This proxy set lives just for this block and is used to fetch the neighbouring port's
        // MAC address, which selects the interface for the second join.
        KyAf second;
        KyProxyNw* network2 = nullptr;
        result = second.Init(KY_AF_NW, m_pCore, m_Port + 1);
        if (result == NURVO_OK)
            result = second.GetProxy(network2);
        if (result == NURVO_OK)
            result = network2->GetMacAddress(mac2);
        if (result != NURVO_OK)
            return result;
        uint8_t mask2[16] = {};
        result = NwUtility::PrepareInputChannel(ipv6, mac2, set.m_VlanId2, m_LocalIp2, mask2, set.m_Ip2, set.m_Port2,
                                                m_pSocket2, m_IfIndex2);
        if (result != NURVO_OK)
            return result;
        result = NwUtility::AddMultiCastMemberShip(ipv6, m_IfIndex2, m_pSocket2, m_LocalIp2, set.m_Ip2,
                                                   set.m_SrcFlt2);
        if (result != NURVO_OK)
            return result;
        // Each path has its own flag, so if the second join fails, the first membership is still
        // dropped later.
        m_Joined2 = true;
    }
    return NURVO_OK;
}

// Leaves only the groups that were joined, as the two flags record, and clears both flags, so a
// second call does nothing.
void IpInpChannel_Bb2::DropMemberships()
{
    const bool ipv6 = (m_IpPars.m_Flags & 1) != 0;
    if (m_Joined)
        NwUtility::DropMultiCastMemberShip(ipv6, m_IfIndex, m_pSocket, m_LocalIp, m_IpPars.m_Ip, m_IpPars.m_SrcFlt);
    if (m_Joined2)
        NwUtility::DropMultiCastMemberShip(ipv6, m_IfIndex2, m_pSocket2, m_LocalIp2, m_IpPars.m_Ip2,
                                           m_IpPars.m_SrcFlt2);
    m_Joined = m_Joined2 = false;
}

// Hands the firmware one source address, up to three source ports and up to three destination
// ports. The lists hold pointers, and a null entry marks a port that is not given.
NURVO_RESULT IpInpChannel_Bb2::ProgramFilter(const KyIpPars2& p)
{
    const bool ipv6 = (p.m_Flags & 1) != 0;
    unsigned short srcPorts[3] = {};
    const unsigned short* srcPortList[3] = {};
    for (size_t i = 0; i < p.m_SrcFlt.size() && i < 3; ++i)
    {
        srcPorts[i] = p.m_SrcFlt[i].m_Port;
        srcPortList[i] = &srcPorts[i];
    }
    // With FEC mode 1, the ports two and four above the media port are let through as well: media
    // on 5000 also opens 5002 and 5004. In other modes just the media port is passed.
    const unsigned short dstPorts[3] = {p.m_Port, static_cast<unsigned short>(p.m_Port + 2),
                                        static_cast<unsigned short>(p.m_Port + 4)};
    const unsigned short* dstPortList[3] = {&dstPorts[0], p.m_FecMode == 1 ? &dstPorts[1] : nullptr,
                                            p.m_FecMode == 1 ? &dstPorts[2] : nullptr};
    const unsigned char* source = p.m_SrcFlt.empty() ? nullptr : p.m_SrcFlt[0].m_Ip;
    return m_pPipe->SetIpFilter(source, p.m_Ip, srcPortList, dstPortList, true, ipv6, ipv6, p.m_VlanId, 0);
}

NURVO_RESULT IpInpChannel_Bb2::GetIpPars(KyIpPars2* pars)
{
    if (pars == nullptr)
        return NURVO_E_INVALID_ARG;
    pars->Init();
    *pars = m_IpPars;
    return NURVO_OK;
}

NURVO_RESULT IpInpChannel_Bb2::GetIpStat(KyIpStat* stat)
{
    if (stat == nullptr)
        return NURVO_E_INVALID_ARG;
    std::memset(stat, 0, sizeof(*stat));
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// FIFO and pipe

void IpInpChannel_Bb2::ComputeSizes(const KyIpPars2& p, int userFifoSize, int& fifoSize, int& pipeSize)
{
    // Number of TS packets assumed per datagram in the estimate of the datagram rate below.
    const int n = 7;
    if (userFifoSize != 0)
        fifoSize = userFifoSize;
    else if (p.m_IpProfile.m_MaxBitrate > 0)
        fifoSize = static_cast<int>(static_cast<long long>(p.m_IpProfile.m_MaxBitrate) / 8 * 40 / 1000);
    else
        fifoSize = DefaultFifoSize;
    const bool sdi = p.m_IpProfile.m_VideoStd != 0;
    // A computed FIFO holds two frames of the standard received, of the
    // largest accepted one when the standard is detected.
    if (sdi && userFifoSize == 0)
    {
        int largest = 0;
        // With a fixed standard one code matches; with -1 each accepted code is tried and the
        // largest frame wins. Codes without a usable frame size are passed over.
        for (int code = 56; code <= 89; ++code)
        {
            int frame = 0;
            const bool accepted = code <= 61 || code >= 67;
            if (accepted && (code == p.m_IpProfile.m_VideoStd || p.m_IpProfile.m_VideoStd == -1) &&
                SdiFrameSize(code, frame) == NURVO_OK)
                largest = std::max(largest, frame);
        }
        fifoSize = std::max(fifoSize, 2 * largest);
    }
    long long cols = p.m_FecNumCols, rows = p.m_FecNumRows;
    // Mode 1 without matrix dimensions gets default ones, which for TS give 2 * (10 + 10 + 100) =
    // 240 extra datagrams and for SDI 2 * (375 + 4 + 1500) = 3758.
    if (p.m_FecMode == 1 && cols == 0 && rows == 0)
    {
        cols = sdi ? 375 : 10;
        rows = sdi ? 4 : 10;
    }
    long long fec = 0;
    // Room for two matrices, media and FEC datagrams together. If one dimension is zero the
    // product would vanish, so the sum stands in for it: 10 columns and 0 rows give 2 * (10 + 10)
    // = 40.
    if (p.m_FecMode != 0)
        fec = 2 * (cols + rows + (cols != 0 && rows != 0 ? cols * rows : cols + rows));
    long long rate = 270000000, skew = 50;
    // The profile chooses the bit rate and the skew between two paths; cases 5 to 10 keep the 270
    // Mbit/s set above, and an unlisted profile takes the set's own figures where they are
    // positive.
    switch (p.m_IpProfile.m_Profile)
    {
    case 2: rate = 10000000; skew = 10; break;
    case 3: rate = 10000000; skew = 50; break;
    case 4: rate = 10000000; skew = 450; break;
    case 5: case 8: skew = 10; break;
    case 6: case 9: skew = 50; break;
    case 7: case 10: skew = 450; break;
    default:
        rate = p.m_IpProfile.m_MaxBitrate > 0 ? p.m_IpProfile.m_MaxBitrate : 270000000;
        skew = p.m_IpProfile.m_MaxSkew > 0 ? p.m_IpProfile.m_MaxSkew : 50;
        break;
    }
    // The pipe holds 40 ms, plus the skew in mode 2, where one path may lag behind the other: a
    // skew of 50 makes 90 ms.
    const long long window = p.m_Mode == 2 ? skew + 40 : 40;
    // TS without FEC at 270,000,000 bit/s and 40 ms comes to 1025 datagrams, and at 1686 bytes
    // each to a pipe of 1,728,150 bytes. The divisions are interleaved in 64 bits and round down
    // at each step.
    const long long datagrams = (sdi ? rate / 11000 * window / 1000 : rate / 8 / n * window / 188 / 1000) + fec;
    pipeSize = static_cast<int>(std::min<long long>(datagrams * 1686, MaxFifoSize));
}

// Builds the ring first and publishes it in m_pFifo last, so a failed pipe allocation or flush
// leaves no half-made ring behind.
NURVO_RESULT IpInpChannel_Bb2::CreateBuffers(const KyIpPars2& pars)
{
    ComputeSizes(pars, m_UserFifoSize, m_FifoSize, m_PipeSize);
    // Summed in 64 bits, as two sizes near MaxFifoSize plus the extras must be tested against the
    // limit before the cast to int.
    const long long block = static_cast<long long>(m_FifoSize) + m_PipeSize + 16384 + FifoHeader + 256;
    if (block > 0x7FFFF000)
        return NURVO_E_OUT_OF_MEM;
    uint8_t* fifo = static_cast<uint8_t*>(Utility::MallocAligned(4096, static_cast<int>(block)));
    if (fifo == nullptr)
        return NURVO_E_OUT_OF_MEM;
    // Header words: 0 is the read offset, 1 the write offset, both counted from the end of the
    // header, and 2 the bytes that follow the header. Equal offsets mean an empty ring.
    StoreWord(fifo, 0, 0);
    StoreWord(fifo, 1, 0);
    StoreWord(fifo, 2, static_cast<int32_t>(block - FifoHeader));
    int granted = 0;
    NURVO_RESULT result = m_pPipe->AllocateSharedBuffer(m_PipeSize + m_FifoSize, granted);
    // An idle pipe is no failure here: buffers are normally made before SetRxControl puts the pipe
    // into run mode.
    if (result == NURVO_E_IDLE)
        result = NURVO_OK;
    if (result == NURVO_OK)
    {
        result = m_pPipe->IssuePipeFlush();
        if (result == NURVO_E_IDLE)
            result = NURVO_OK;
    }
    if (result != NURVO_OK)
    {
        Utility::FreeAligned(fifo);
        return result;
    }
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_pFifo = fifo;
    return NURVO_OK;
}

// Releases the pipe buffer and the ring. The ring goes under m_Mutex because the receive thread
// may be storing into it; afterwards that thread finds a null pointer and stores nothing.
void IpInpChannel_Bb2::DeleteBuffers()
{
    if (m_pPipe != nullptr && m_pPipe->GetSharedBufPtr() != nullptr)
        m_pPipe->ReleaseSharedBuffer();
    std::lock_guard<std::mutex> guard(m_Mutex);
    Utility::FreeAligned(m_pFifo);
    m_pFifo = nullptr;
}

// Works only while reception is off. Size 0 returns to the computed size; other sizes start at
// 6000 bytes. An existing ring is replaced at once from the last parameters, so its unread
// contents are lost.
NURVO_RESULT IpInpChannel_Bb2::SetFifoSize(int size)
{
    if (m_RxCtrl != 0)
        return NURVO_E_IN_USE;
    // Room for a few datagrams, at most the largest FIFO.
    if (size < 0 || size > MaxFifoSize || (size > 0 && size < 4 * 1500))
        return NURVO_E_INVALID_SIZE;
    if (size == m_UserFifoSize)
        return NURVO_OK;
    m_UserFifoSize = size;
    if (m_pFifo == nullptr)
        return NURVO_OK;
    DeleteBuffers();
    return CreateBuffers(m_IpPars);
}

NURVO_RESULT IpInpChannel_Bb2::GetMaxFifoSize(int& size)
{
    size = MaxFifoSize;
    return NURVO_OK;
}

NURVO_RESULT IpInpChannel_Bb2::GetFifoLoad(int& load)
{
    load = IpRingFifo::Load(m_pFifo, m_FifoSize);
    return NURVO_OK;
}

NURVO_RESULT IpInpChannel_Bb2::CheckReadParameters(char*, int numBytes)
{
    return IpRingFifo::CheckReadParameters(numBytes);
}

NURVO_RESULT IpInpChannel_Bb2::Read(char* buffer, int numBytes)
{
    // Before SetIpPars there is no ring, and the size passed on is then 0.
    return IpRingFifo::Read(m_pFifo, m_pFifo + FifoHeader, m_pFifo == nullptr ? 0 : m_FifoSize, buffer, numBytes);
}

//-----------------------------------------------------------------------------
// Control and state

NURVO_RESULT IpInpChannel_Bb2::SetRxControl(int state)
{
    NURVO_RESULT result;
    if (state == 1)
    {
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            MeterClear();
        }
        // The thread may still be running from an earlier state; assigning to a joinable
        // std::thread would end the process.
        if (!m_Thread.joinable())
        {
            // StopThread leaves this set, so it must be cleared before the new thread tests it.
            m_Stop = false;
            m_Thread = std::thread(&IpInpChannel_Bb2::ThreadLoop, this);
        }
        // The thread runs before the pipe does, so records are drained from the start.
        result = m_pPipe->SetOperationalMode(KY_OPMODE_RUN);
    }
    else
    {
        result = m_pPipe->SetOperationalMode(KY_OPMODE_IDLE);
        if (state == 0)
            StopThread();
    }
    m_RxCtrl = state;
    return result;
}

// Waits for the loop to finish its current record. It must not be called with m_Mutex held, since
// the thread takes that lock and the join would never return.
void IpInpChannel_Bb2::StopThread()
{
    m_Stop = true;
    if (m_Thread.joinable())
        m_Thread.join();
}

NURVO_RESULT IpInpChannel_Bb2::GetRxControl(int& state)
{
    state = m_RxCtrl;
    return NURVO_OK;
}

NURVO_RESULT IpInpChannel_Bb2::SetRxMode(int mode)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_RxMode = mode;
    return NURVO_OK;
}

NURVO_RESULT IpInpChannel_Bb2::GetRxMode(int& mode)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    mode = m_RxMode;
    return NURVO_OK;
}

// Empties the ring, clears flags and meter, and forgets the detected standard. Reception itself
// goes on.
NURVO_RESULT IpInpChannel_Bb2::Reset(int)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (m_pFifo != nullptr)
    {
        StoreWord(m_pFifo, 0, 0);
        StoreWord(m_pFifo, 1, 0);
    }
    m_Flags = m_Latched = 0;
    m_TrailerCounter = 0;
    m_DetectedVidStd = -1;
    // A partly written frame must go too: its saved write position refers to the offsets from
    // before the reset.
    m_FramePos = NoFrame;
    MeterClear();
    return NURVO_OK;
}

NURVO_RESULT IpInpChannel_Bb2::GetFlags(int& status, int& latched)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    status = m_Flags;
    latched = m_Latched;
    return NURVO_OK;
}

NURVO_RESULT IpInpChannel_Bb2::ClearFlags(int latched)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    // Only the latched copy is cleared; a condition that persists sets its bit again with the next
    // datagram that shows it.
    m_Latched &= ~latched;
    return NURVO_OK;
}

NURVO_RESULT IpInpChannel_Bb2::GetStatus(int& packetSize, int& numInv, int& clkDet, int& asiLock, int& rateOk,
                                         int& asiInv)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    packetSize = m_PacketSize;
    // Two samples are the fewest from which the meter can form a rate, so they serve as the sign
    // of a running stream. The figures set to -1 below are not determined for this input.
    clkDet = m_NumSamples > 1 ? 1 : 0;
    numInv = asiLock = rateOk = asiInv = -1;
    return NURVO_OK;
}

NURVO_RESULT IpInpChannel_Bb2::GetTsRateBps(int& rate)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    rate = m_Rate;
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Receive thread

void IpInpChannel_Bb2::ThreadLoop()
{
    auto lastUpdate = std::chrono::steady_clock::now();
    while (!m_Stop)
    {
        const NURVO_RESULT result = ProcessRecord();
        const auto now = std::chrono::steady_clock::now();
        if (now - lastUpdate >= std::chrono::milliseconds(200))
        {
            lastUpdate = now;
            std::lock_guard<std::mutex> guard(m_Mutex);
            MeterUpdate();
        }
        if (result == NURVO_E_INSUF_LOAD)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

// Takes at most one record from the pipe. The payload pointers may refer to the pipe's own memory,
// so the read position moves on only after the record has been processed.
NURVO_RESULT IpInpChannel_Bb2::ProcessRecord()
{
    if (m_pPipe == nullptr || m_pPipe->GetSharedBufPtr() == nullptr)
        return NURVO_E_INSUF_LOAD;
    int load = 0, contiguous = 0;
    const uint8_t* record = m_pPipe->GetRxReadPointer(load, contiguous);
    if (record == nullptr || load < 8)
        return NURVO_E_INSUF_LOAD;
    // A record that wraps at the pipe's end is read through the scratch
    // buffer, which holds the longest record the length byte allows.
    const IpPipeRecord r = ReadIpPipeRecord(record, load, contiguous, m_pPipe->GetSharedBufPtr(), m_Temp.data());
    NURVO_RESULT result = NURVO_OK;
    switch (r.m_Kind)
    {
    case IpPipeRecord::OutOfSync:
        // Out of step: everything the pipe holds goes.
        m_pPipe->Seek(load);
        return NURVO_E_OUT_OF_SYNC;
    case IpPipeRecord::Incomplete:
        // No seek here: the record stays in the pipe and is looked at again when more of it has
        // arrived.
        return NURVO_OK;
    case IpPipeRecord::Skip:
        break;
    case IpPipeRecord::Ts:
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_DetectedVidStd = 0;
        m_LastArrival = r.m_Ticks;
        ProcessTs(r.m_pData, r.m_DataLength, r.m_Time);
        break;
    }
    case IpPipeRecord::Sdi:
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        ProcessSdi(r.m_pRtp, r.m_pMedia, r.m_pData, r.m_DataLength, r.m_Ticks);
        break;
    }
    case IpPipeRecord::BadSize:
        result = NURVO_E_INVALID_SIZE;
        break;
    case IpPipeRecord::Unsupported:
        result = NURVO_E_NOT_SUPPORTED;
        break;
    }
    m_pPipe->Seek(r.m_Length);
    return result;
}

// Stores a datagram's TS packets in the layout chosen by the receive mode, or none of them if the
// ring lacks room. Called with m_Mutex held.
void IpInpChannel_Bb2::ProcessTs(const uint8_t* payload, int length, uint32_t time)
{
    int size = 0;
    // The packet size follows from the length: 1316 bytes are seven packets of 188, 1428 are seven
    // of 204. A length that fits neither reports size 0 and is dropped.
    if (length > 0 && length % 188 == 0)
        size = 188;
    else if (length > 0 && length % 204 == 0)
        size = 204;
    m_PacketSize = size;
    if (size == 0)
        return;
    const int packets = length / size;
    const int mode = m_RxMode & 0x1F;
    // Counted before the test of m_RxCtrl, so the rate is known without storing. Outside mode 20 a
    // packet counts as 188 bytes: 1428 received bytes add 1316.
    m_Bytes += static_cast<uint32_t>(mode == 20 ? length : 188 * packets);
    int stored = 0;
    switch (mode)
    {
    case 17: stored = 188; break;
    case 18: stored = 204; break;
    case 19:
    case 20: stored = size; break;
    case 25: stored = 208; break;
    default: return;
    }
    const bool stamped = (m_RxMode & 0x1000000) != 0;
    const int perPacket = stored + (stamped ? 4 : 0);
    if (m_RxCtrl != 1 || m_pFifo == nullptr)
        return;
    const int read = LoadWord(m_pFifo, 0);
    int write = LoadWord(m_pFifo, 1);
    // In a ring of 1000 bytes, read 100 and write 900 leave 200 free, while read 900 and write 100
    // leave 800.
    const int free = write >= read ? m_FifoSize + read - write : read - write;
    // The room test takes what this datagram really stores.
    if (free <= perPacket * packets)
    {
        m_Flags |= Overflow;
        m_Latched |= Overflow;
        return;
    }
    m_Flags &= ~Overflow;
    uint8_t* data = m_pFifo + FifoHeader;
    bool sync = true;
    // Largest packet stored: 4 bytes of time, 204 of packet and 4 of trailer.
    uint8_t out[212];
    for (int p = 0; p < packets; ++p)
    {
        const uint8_t* packet = payload + p * size;
        // Once a packet lacks the sync byte 0x47 the whole datagram counts as out of sync, though
        // its packets are still stored.
        sync = sync && packet[0] == 0x47;
        int n = 0;
        if (stamped)
        {
            std::memcpy(out, &time, 4);
            n = 4;
        }
        const int copy = std::min(size, stored == 208 ? 204 : stored);
        std::memcpy(out + n, packet, static_cast<size_t>(copy));
        n += copy;
        // A packet of 188 bytes is filled up with 16 zeros to the 204 that these modes store.
        if ((mode == 18 || mode == 25) && size == 188)
        {
            std::memset(out + n, 0, 16);
            n += 16;
        }
        if (mode == 25)
        {
            // The trailer makes 204 bytes into 208: a fixed byte, the received packet size, and
            // the low 16 bits of a running counter, low byte first.
            out[n++] = 0x58;
            out[n++] = static_cast<uint8_t>(size);
            out[n++] = static_cast<uint8_t>(m_TrailerCounter);
            out[n++] = static_cast<uint8_t>(m_TrailerCounter >> 8);
            ++m_TrailerCounter;
        }
        const int first = std::min(n, m_FifoSize - write);
        std::memcpy(data + write, out, static_cast<size_t>(first));
        std::memcpy(data, out + first, static_cast<size_t>(n - first));
        write = (write + n) % m_FifoSize;
    }
    // The offset is published once, after the last packet, so a reader sees the datagram whole or
    // not at all.
    StoreWord(m_pFifo, 1, write);
    if (!sync)
    {
        m_Flags |= SyncError;
        m_Latched |= SyncError;
    }
    else
    {
        m_Flags &= ~SyncError;
        m_PacketsInDatagram = packets;
    }
}

//-----------------------------------------------------------------------------
// SDI over IP

int IpInpChannel_Bb2::SdiVideoStd(const uint8_t* h)
{
    const int map = h[4] >> 4;
    const int frame = ((h[4] & 0x0F) << 4) | (h[5] >> 4);
    const int rate = ((h[5] & 0x0F) << 4) | (h[6] >> 4);
    // FRAME, FRATE (-1: any), the standard with MAP 0 and with another MAP.
    static const struct
    {
        int frame, rate, map0, other;
    } table[] = {
        {0x10, -1, NURVO_VIDSTD_525I59_94, NURVO_VIDSTD_525I59_94},
        {0x11, -1, NURVO_VIDSTD_625I50, NURVO_VIDSTD_625I50},
        {0x20, 0x10, NURVO_VIDSTD_1080I60, NURVO_VIDSTD_1080I60},
        {0x20, 0x11, NURVO_VIDSTD_1080I59_94, NURVO_VIDSTD_1080I59_94},
        {0x20, 0x12, NURVO_VIDSTD_1080I50, NURVO_VIDSTD_1080I50},
        {0x21, 0x10, NURVO_VIDSTD_1080P60, NURVO_VIDSTD_1080P60B},
        {0x21, 0x11, NURVO_VIDSTD_1080P59_94, NURVO_VIDSTD_1080P59_94B},
        {0x21, 0x12, NURVO_VIDSTD_1080P50, NURVO_VIDSTD_1080P50B},
        {0x21, 0x16, NURVO_VIDSTD_1080P30, NURVO_VIDSTD_1080P30},
        {0x21, 0x17, NURVO_VIDSTD_1080P29_97, NURVO_VIDSTD_1080P29_97},
        {0x21, 0x18, NURVO_VIDSTD_1080P25, NURVO_VIDSTD_1080P25},
        {0x21, 0x1A, NURVO_VIDSTD_1080P24, NURVO_VIDSTD_1080P24},
        {0x21, 0x1B, NURVO_VIDSTD_1080P23_98, NURVO_VIDSTD_1080P23_98},
        {0x22, 0x16, NURVO_VIDSTD_1080PSF30, NURVO_VIDSTD_1080PSF30},
        {0x22, 0x17, NURVO_VIDSTD_1080PSF29_97, NURVO_VIDSTD_1080PSF29_97},
        {0x22, 0x18, NURVO_VIDSTD_1080PSF25, NURVO_VIDSTD_1080PSF25},
        {0x22, 0x1A, NURVO_VIDSTD_1080PSF24, NURVO_VIDSTD_1080PSF24},
        {0x22, 0x1B, NURVO_VIDSTD_1080PSF23_98, NURVO_VIDSTD_1080PSF23_98},
        {0x30, 0x10, NURVO_VIDSTD_720P60, NURVO_VIDSTD_720P60},
        {0x30, 0x11, NURVO_VIDSTD_720P59_94, NURVO_VIDSTD_720P59_94},
        {0x30, 0x12, NURVO_VIDSTD_720P50, NURVO_VIDSTD_720P50},
        {0x30, 0x16, NURVO_VIDSTD_720P30, NURVO_VIDSTD_720P30},
        {0x30, 0x17, NURVO_VIDSTD_720P29_97, NURVO_VIDSTD_720P29_97},
        {0x30, 0x18, NURVO_VIDSTD_720P25, NURVO_VIDSTD_720P25},
        {0x30, 0x1A, NURVO_VIDSTD_720P24, NURVO_VIDSTD_720P24},
        {0x30, 0x1B, NURVO_VIDSTD_720P23_98, NURVO_VIDSTD_720P23_98},
    };
    for (const auto& row : table)
        if (row.frame == frame && (row.rate == -1 || row.rate == rate))
            return map == 0 ? row.map0 : row.other;
    return -1;
}

// Ten bits per symbol: 1,080,000 symbols take 1,350,000 bytes. For 525 lines, 900,900 symbols take
// 1,126,125 bytes, and three more make 1,126,128, a multiple of four.
NURVO_RESULT IpInpChannel_Bb2::SdiFrameSize(int vidStd, int& bytes)
{
    KyVidStdInfo info;
    const NURVO_RESULT result = NurvoGetVidStdInfo(KyVideoStandard{vidStd, 0}, info);
    if (result >= 4096)
        return result;
    if (info.m_FrameNumSymbols <= 0)
        return NURVO_E_INVALID_VIDSTD;
    // 525 lines end on a whole 32-bit word.
    bytes = static_cast<int>(static_cast<long long>(info.m_FrameNumSymbols) * 10 / 8) +
            (vidStd == NURVO_VIDSTD_525I59_94 ? 3 : 0);
    return NURVO_OK;
}

// Equal offsets count as wholly free. Callers must leave at least one byte unused, or a full ring
// would look empty. The ring must exist.
int IpInpChannel_Bb2::FifoFree() const
{
    const int read = LoadWord(m_pFifo, 0), write = LoadWord(m_pFifo, 1);
    return write >= read ? m_FifoSize + read - write : read - write;
}

// Copies in two parts where the ring ends: 32 bytes at 990 in a ring of 1000 put 10 at the end and
// 22 at the start. It neither tests for room nor moves the write offset; both are up to the
// caller.
void IpInpChannel_Bb2::FifoPut(int at, const uint8_t* bytes, int n)
{
    uint8_t* data = m_pFifo + FifoHeader;
    const int first = std::min(n, m_FifoSize - at);
    std::memcpy(data + at, bytes, static_cast<size_t>(first));
    std::memcpy(data, bytes + first, static_cast<size_t>(n - first));
}

// Begins a frame at the published write offset and lays down its prefix. Nothing written here is
// visible to the reader until ProcessSdi moves that offset, so a frame can be given up without
// undoing anything.
NURVO_RESULT IpInpChannel_Bb2::StartFrame(const uint8_t* rtp, const uint8_t* media, uint64_t time)
{
    int size = 0;
    const NURVO_RESULT result = SdiFrameSize(m_DetectedVidStd, size);
    if (result != NURVO_OK)
        return result;
    m_FrameSize = size;
    m_FramePos = 0;
    m_CarryBytes = 0;
    m_ExpectedCounter = media[1];
    m_InfoAt = -1;
    const bool stamped = (m_RxMode & TimeStampBit) != 0, info = (m_RxMode & FrameInfoBit) != 0;
    const int prefix = (stamped ? 4 : 0) + (info ? FrameInfoBytes : 0);
    // The whole frame, and the last group that may run past its end.
    if (FifoFree() < m_FrameSize + prefix + 5)
        return NURVO_E_BUF_TOO_SMALL;
    int write = LoadWord(m_pFifo, 1);
    if (stamped)
    {
        uint8_t stamp[4];
        PutLe32(stamp, static_cast<uint32_t>(time));
        FifoPut(write, stamp, 4);
        write = (write + 4) % m_FifoSize;
    }
    if (info)
    {
        uint8_t record[FrameInfoBytes] = {};
        PutLe32(record, media[1]);
        PutLe32(record + 4, Be32(rtp + 4));
        // The shortest interval starts at the largest value and the longest at zero, so the first
        // measured interval replaces both.
        PutLe32(record + 8, 0xFFFFFFFF);
        FifoPut(write, record, FrameInfoBytes);
        m_InfoAt = write;
        write = (write + FrameInfoBytes) % m_FifoSize;
    }
    m_FrameStart = m_FrameWrite = write;
    m_PrevTime = time;
    return NURVO_OK;
}

// Adds one datagram to the frame under construction. m_FramePos is NoFrame between frames,
// SkipFrame while the rest of a dropped frame passes, and otherwise the bytes already repacked.
// Called with m_Mutex held.
void IpInpChannel_Bb2::ProcessSdi(const uint8_t* rtp, const uint8_t* media, const uint8_t* data, int n,
                                  uint64_t time)
{
    m_Bytes += static_cast<uint32_t>(n);
    m_LastArrival = time;
    m_DetectedVidStd = SdiVideoStd(media);
    if (m_DetectedVidStd == -1 || m_RxCtrl != 1 || m_pFifo == nullptr)
        return;
    // The RTP marker bit denotes the last datagram of a frame.
    const bool marker = (rtp[1] & 0x80) != 0;
    const uint8_t counter = media[1];
    // A frame without room is dropped up to its last datagram.
    auto noRoom = [&]() {
        m_Flags |= Overflow;
        m_Latched |= Overflow;
        m_FramePos = marker ? NoFrame : SkipFrame;
    };
    if (m_FramePos == SkipFrame)
    {
        if (marker)
            m_FramePos = NoFrame;
        return;
    }
    if (m_FramePos == NoFrame)
    {
        const NURVO_RESULT result = StartFrame(rtp, media, time);
        if (result == NURVO_E_BUF_TOO_SMALL)
            noRoom();
        if (result != NURVO_OK)
            return;
    }
    m_Flags &= ~Overflow;
    // Bytes of the frame received so far, with those still waiting in m_Carry and those of this
    // datagram.
    const int have = m_FramePos + m_CarryBytes + n;
    // The marker must come with exactly the datagram that completes the size, and the counter must
    // stay the same throughout. For 1,350,000 bytes in datagrams of 1376, the 981st reaches
    // 1,349,856 and the 982nd, with the marker, 1,351,232. Joining a stream in mid-frame ends here
    // too, as the marker then comes too early.
    if ((marker && have < m_FrameSize) || (!marker && have >= m_FrameSize) || counter != m_ExpectedCounter)
    {
        // A broken frame: what was written of it is dropped.
        m_Flags |= SyncError;
        m_Latched |= SyncError;
        m_FramePos = NoFrame;
        // A frame that ended early takes this datagram with it; otherwise
        // the datagram begins the next frame.
        if (marker)
            return;
        const NURVO_RESULT result = StartFrame(rtp, media, time);
        if (result == NURVO_E_BUF_TOO_SMALL)
            noRoom();
        if (result != NURVO_OK)
            return;
    }
    else
    {
        m_Flags &= ~SyncError;
        // Intervals lie between datagrams of one frame, so its first datagram measures none. The
        // bounds are read back and rewritten byte by byte because the record may wrap at the
        // ring's end.
        if (m_InfoAt >= 0 && m_FramePos > 0)
        {
            const uint32_t interval = static_cast<uint32_t>(time - m_PrevTime);
            uint8_t bounds[8];
            const uint8_t* fifo = m_pFifo + FifoHeader;
            for (int i = 0; i < 8; ++i)
                bounds[i] = fifo[(m_InfoAt + 8 + i) % m_FifoSize];
            PutLe32(bounds, std::min(Le32(bounds), interval));
            PutLe32(bounds + 4, std::max(Le32(bounds + 4), interval));
            FifoPut((m_InfoAt + 8) % m_FifoSize, bounds, 8);
            m_PrevTime = time;
        }
    }
    // The carried bytes and this datagram's data, repacked in groups of
    // five up to the frame's end.
    uint8_t in[4 + MaxRecord];
    uint8_t out[4 + MaxRecord];
    std::memcpy(in, m_Carry, static_cast<size_t>(m_CarryBytes));
    std::memcpy(in + m_CarryBytes, data, static_cast<size_t>(n));
    const int total = m_CarryBytes + n;
    int at = 0;
    // Groups need five bytes, so up to four are left for the next datagram: 1376 bytes make 275
    // groups and carry 1, and the next 1376 make 275 more and carry 2.
    while (total - at > 4 && m_FramePos + at < m_FrameSize)
    {
        RepackToLsbFirst(in + at, out + at);
        at += 5;
    }
    FifoPut(m_FrameWrite, out, at);
    m_FrameWrite = (m_FrameWrite + at) % m_FifoSize;
    m_FramePos += at;
    m_CarryBytes = 0;
    if (m_FramePos >= m_FrameSize)
    {
        // Only now does the reader see the frame, without a group that ran
        // past its end.
        StoreWord(m_pFifo, 1, (m_FrameStart + m_FrameSize) % m_FifoSize);
        m_FramePos = NoFrame;
        return;
    }
    // At most four bytes remain here, as the loop stops earlier only when the frame is complete,
    // and that case has returned.
    m_CarryBytes = total - at;
    std::memcpy(m_Carry, in + at, static_cast<size_t>(m_CarryBytes));
}

// Copies no frame: it reports in size how many 32-bit words one takes in the present mode and sets
// found to false. A caller offering fewer words gets an error and an unchanged size.
NURVO_RESULT IpInpChannel_Bb2::GetFrame(unsigned int*, int& size, bool& found)
{
    int vidStd = -1, mode = 0;
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        vidStd = m_IpPars.m_IpProfile.m_VideoStd;
        mode = m_RxMode;
        // A set that asks for detection takes the standard received.
        if (vidStd == -1)
            vidStd = m_DetectedVidStd;
    }
    int bytes = 0;
    const NURVO_RESULT result = SdiFrameSize(vidStd, bytes);
    if (result != NURVO_OK)
        return result;
    // A frame of 1,350,000 bytes is 337,500 words; a time stamp makes it 337,501, and the
    // frame-info record adds eight more. With a time stamp the extra words are not counted.
    int words = bytes / 4;
    if ((mode & TimeStampBit) != 0)
        words += 1;
    else if ((mode & ExtraWordsBit) != 0)
        words += 2;
    if ((mode & FrameInfoBit) != 0)
        words += FrameInfoBytes / 4;
    if (size < words)
        return NURVO_E_BUF_TOO_SMALL;
    size = words;
    found = false;
    return NURVO_OK;
}

// Checks whether the caller's words hold a properly aligned frame after the prefix. If not, size
// becomes 0, the FIFO is cleared and reception is started again.
NURVO_RESULT IpInpChannel_Bb2::FindFrame(unsigned int* frame, unsigned int*, int& size, bool& found)
{
    int mode = 0, vidStd = -1;
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        mode = m_RxMode;
        vidStd = m_DetectedVidStd;
    }
    if ((mode & SdiModeBit) == 0)
        return NURVO_E_NOT_SDI_MODE;
    // The frame's data follow its prefix.
    const int prefix = ((mode & TimeStampBit) != 0 ? 4 : 0) + ((mode & FrameInfoBit) != 0 ? FrameInfoBytes : 0);
    // size counts 32-bit words; a buffer no longer than the prefix counts as not found.
    const long long bytes = static_cast<long long>(size) * 4 - prefix;
    found = frame != nullptr && bytes > 0 &&
            HdSdiUtil::CheckFrameSync(reinterpret_cast<const uint8_t*>(frame) + prefix, static_cast<int>(bytes),
                                      KyVideoStandard{vidStd, 0}, TenBitWords) == NURVO_OK;
    if (found)
        return NURVO_OK;
    size = 0;
    ClearFifo();
    return SetRxControl(1);
}

//-----------------------------------------------------------------------------
// Bit-rate meter

uint64_t IpInpChannel_Bb2::NowTicks() const
{
    // The time of day: the same time base as the records' arrival times.
    KyTimeOfDay now;
    // Without a readable clock the result is 0, which keeps MeterUpdate from taking the stream for
    // idle.
    if (m_pCore == nullptr || m_pCore->m_pProxyTod == nullptr || m_pCore->m_pProxyTod->GetTime(now) != NURVO_OK)
        return 0;
    return static_cast<unsigned long long>(now) * 54 / 1000;
}

void IpInpChannel_Bb2::MeterClear()
{
    m_Bytes = 0;
    m_LastArrival = 0;
    m_Newest = 0;
    m_NumSamples = 0;
    m_Rate = 0;
}

// Bits per second between two samples: 2,500,000 bytes in 54,000,000 ticks give 20,000,000. If
// time has not advanced the previous rate stands, which also avoids a division by zero.
int IpInpChannel_Bb2::MeterRate(uint32_t bytes, uint64_t time, uint32_t oldBytes, uint64_t oldTime, int rate)
{
    if (time <= oldTime)
        return rate;
    // Unsigned difference: a counter that wrapped still counts right.
    const uint32_t counted = bytes - oldBytes;
    return static_cast<int>(8.0 * counted * static_cast<double>(RefHz) / static_cast<double>(time - oldTime));
}

// Keeps a ring of samples of byte count and arrival time and takes the rate between the oldest and
// the newest. The first sample is just the starting point, so the rate stays 0 until a second one
// exists. Called with m_Mutex held.
void IpInpChannel_Bb2::MeterUpdate()
{
    if (m_NumSamples == 0)
    {
        m_Rate = 0;
        if (m_Bytes != 0)
        {
            m_SampleBytes[0] = m_Bytes;
            m_SampleTime[0] = m_LastArrival;
            m_Newest = 0;
            m_NumSamples = 1;
        }
    }
    else if (m_LastArrival > m_SampleTime[m_Newest] + SampleTicks)
    {
        m_Newest = (m_Newest + 1) % Samples;
        m_SampleBytes[m_Newest] = m_Bytes;
        m_SampleTime[m_Newest] = m_LastArrival;
        m_NumSamples = std::min(m_NumSamples + 1, Samples);
        // Steps back from the newest sample, adding Samples to keep the index from going negative:
        // newest 2 with three samples gives 0.
        const int oldest = (m_Newest + Samples - m_NumSamples + 1) % Samples;
        m_Rate = MeterRate(m_SampleBytes[m_Newest], m_SampleTime[m_Newest], m_SampleBytes[oldest],
                           m_SampleTime[oldest], m_Rate);
    }
    const uint64_t now = NowTicks();
    // Without a datagram so far there is nothing to time out, hence the test for zero.
    if (m_LastArrival != 0 && now >= m_LastArrival + IdleTicks)
    {
        MeterClear();
        m_PacketSize = 0;
    }
}
