// The transmit FIFO: lifecycle, the packet headers it builds for its stream,
// the destination MAC address, and the write thread.
#include "AvIp/AvFifoImpl.h"

#include "Proxies/KyAf.h"
#include "Proxies/KyProxyDataPath.h"
#include "Xp/NwUtility.h"

#include <cerrno>
#include <chrono>
#include <cstring>

namespace AvFifo {

namespace {

constexpr int NoLinkSpeed = 6;

// Keeps the low 16 bits of the value, high byte first: 0x8100 is stored as 81 00.
void PutBe16(unsigned char* p, unsigned value)
{
    p[0] = static_cast<unsigned char>(value >> 8);
    p[1] = static_cast<unsigned char>(value);
}

// An all-zero address stands for "not given" in the gateway and route checks below.
bool AllZero(const unsigned char* p, int n)
{
    for (int i = 0; i < n; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

} // namespace

// The write thread must have ended before the queue, the data object and the event go away. Stop
// also clears m_Started, without which ClearFifo would throw out of a destructor.
TxFifo::Impl::~Impl()
{
    Stop();
    if (m_Attached)
        Detach();
    ClearFifo();
    if (m_pWake != nullptr)
    {
        m_pWake->Close();
        delete m_pWake;
    }
}

// Attaching again first tears down the earlier attachment. If AttachCore throws, Detach releases
// what was set up so far and the caller still sees the original exception.
void TxFifo::Impl::Attach(KyDevice* device, int port, HwOrSwPipe choice)
{
    if (m_Attached)
        Detach();
    try
    {
        AttachCore(device, port, choice);
    }
    catch (const Exception&)
    {
        Detach();
        throw;
    }
    // Detach deletes the event, so a new attachment makes a new one.
    if (m_pWake == nullptr)
    {
        m_pWake = Xp::Instance()->NewEvent();
        if (m_pWake != nullptr)
            m_pWake->Init(false);
    }
}

// The order matters: the thread is joined first, because it uses the queue, the data object, the
// pipe and the event. Queued frames are passed to ForgetFrame while m_pData is still there, and
// the event goes last.
void TxFifo::Impl::Detach()
{
    Stop();
    m_Started = false;
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        for (Frame& frame : m_Queue)
            if (m_pData != nullptr)
                m_pData->ForgetFrame(frame);
        m_Queue.clear();
    }
    if (m_pData != nullptr)
        m_pData->ClearFifo();
    ReleasePipe();
    DeleteAf();
    if (m_pWake != nullptr)
    {
        m_pWake->Close();
        delete m_pWake;
        m_pWake = nullptr;
    }
}

void TxFifo::Impl::Configure(const std::function<TxDataInterface*()>& make)
{
    if (!m_Attached)
        throw Exception("Not attached");
    if (m_Started)
        throw Exception("Already started");
    // Must run while the old m_pData exists, since the queued frames are handed back to that
    // object. The queue is therefore emptied even when the new configuration is then refused.
    ClearFifo();
    // A configuration that the kind refuses leaves the old one in place.
    m_pData.reset(make());
    Adopt(*m_pData);
}

// Stores a copy for Start and BuildPacketHeaders. It is refused while started because the headers
// are built from these values during transmission.
void TxFifo::Impl::SetIpPars(const IpPars& pars)
{
    if (!m_Attached)
        throw Exception("Not attached");
    if (m_Started)
        throw Exception("Already started");
    // Values that the headers cannot carry are refused, not truncated.
    if (pars.RtpPayloadType < 0 || pars.RtpPayloadType >= 128)
        throw Exception("Invalid RtpPayloadType");
    if (pars.Port <= 0 || pars.Port > 65535)
        throw Exception("Invalid Port");
    m_IpPars = pars;
    m_IpParsSet = true;
}

void TxFifo::Impl::SetMaxSize(int frames)
{
    StoreMaxSize(m_pData.get(), frames);
}

void TxFifo::Impl::SetDmaBufferSize(int bytes)
{
    StoreDmaBufferSize(m_pData.get(), bytes);
}

// Needs Attach, Configure and SetIpPars beforehand. The steps build on one another: pipe, ring,
// source addresses and socket, destination MAC, then the data object, and the write thread last.
// On an Exception the whole attachment is torn down through Detach, not just what Start had added.
void TxFifo::Impl::Start()
{
    if (m_Started)
        throw Exception("Already started");
    if (m_pData == nullptr)
        throw Exception("Missing configuration");
    if (!m_IpParsSet)
        throw Exception("Missing IpPars");
    try
    {
        KyPalPipe_Nw::PipeType kind[2];
        m_pData->GetPreferredPipeType(kind[0], kind[1]);
        KyPalPipe_Nw::PipeType pair[2];
        ChoosePipes(kind, false, pair);
        AttachPipe(pair);
        AllocateRing(m_pData->GetSharedBufSize());
        const bool ipv6 = m_IpPars.Protocol == 1;
        std::memset(m_SrcIp, 0, sizeof(m_SrcIp));
        std::memset(m_Mask, 0, sizeof(m_Mask));
        std::memset(m_Gateway, 0, sizeof(m_Gateway));
        // Cleared so that the value reported on failure comes from this call and not from an
        // earlier one.
        errno = 0;
        // Fills in the source address, mask, default gateway, source port and socket.
        // GetDstMacAddress and the packet headers depend on them, so this comes first.
        NURVO_RESULT result =
            NwUtility::PrepareOutputChannel(ipv6, m_OwnMac, m_IpPars.VlanId, m_SrcIp, m_Mask, m_Gateway, m_IpPars.Ip,
                                            &m_SrcPort, &m_pSocket, m_IfIndex);
        if (result != NURVO_OK)
            ThrowHostFailure("preparing the output channel", "NwUtility::PrepareOutputChannel", result, errno);
        // A gateway set by the user replaces the one just found, and also makes GetDstMacAddress
        // skip its route lookup.
        const bool gatewayGiven = !AllZero(m_IpPars.Gateway, ipv6 ? 16 : 4);
        if (gatewayGiven)
            std::memcpy(m_Gateway, m_IpPars.Gateway, sizeof(m_Gateway));
        GetDstMacAddress(m_IfIndex, m_SrcIp, m_Mask, m_Gateway, m_IpPars.Ip, ipv6, m_DstMac, gatewayGiven);
        m_pData->ClearStatistics();
        m_pPipe->IssuePipeFlush();
        m_pPipe->SetOperationalMode(KY_OPMODE_RUN);
        m_IpId = 0;
        m_pRing.reset(new PipeTxRing(m_pPipe, m_RingSize));
        // The callback captures this and reads the addresses resolved above, so they must be
        // complete before the data object starts.
        m_pData->Start(
            m_pRing.get(),
            [this](int& size, unsigned char* buffer, int payload, int port) {
                BuildPacketHeaders(size, buffer, payload, port);
            },
            m_IpPars.RtpPayloadType, m_pAf);
        // Must be set before the thread is created; WriteThread would otherwise see false and
        // return at once.
        m_Started = true;
        m_Thread = std::thread(&TxFifo::Impl::WriteThread, this);
    }
    catch (const Exception&)
    {
        m_Started = false;
        Detach();
        throw;
    }
}

// Clears the flag, wakes the thread in case it waits on an empty queue, then joins it; only after
// that may the pipe and the socket go. Frames still in m_Queue stay there until ClearFifo or
// Detach. A repeated call finds no joinable thread and a null socket.
void TxFifo::Impl::Stop()
{
    m_Started = false;
    if (m_pWake != nullptr)
        m_pWake->Set();
    if (m_Thread.joinable())
        m_Thread.join();
    ReleasePipe();
    delete m_pSocket;
    m_pSocket = nullptr;
}

int TxFifo::Impl::GetFifoLoad()
{
    if (!m_Started)
        throw Exception("Not started");
    if (m_pData == nullptr)
        throw Exception("Missing configuration");
    KyOperationalStatus status;
    KyPalPipe_Nw::PipeStatusFlags flags = 0;
    KyPalPipe_Nw::PipeErrorFlags errors = 0;
    // If the status itself cannot be read, the stall check is skipped and the load is still
    // returned.
    if (m_pPipe->GetStatus(status, flags, errors) == NURVO_OK && (errors & 0x100) != 0)
        throw Exception("Transmit stalled. Invalid transmit timestamp. Need restart");
    // With a maximum of 8 frames and 5 of them empty, the load is 3.
    return m_MaxFrames - m_pData->GetEmptyFramesCount();
}

// Refused while started, because the write thread may be in the middle of transferring a frame
// that it has already taken off the queue.
void TxFifo::Impl::ClearFifo()
{
    if (m_Started)
        throw Exception("Already started. Clear fifo not possible");
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        for (Frame& frame : m_Queue)
            if (m_pData != nullptr)
                m_pData->ForgetFrame(frame);
        m_Queue.clear();
    }
    if (m_pData != nullptr)
        m_pData->ClearFifo();
}

// Needs a configuration but not a started FIFO, so frames can be filled ahead of Start; Write
// accepts them only afterwards.
Frame TxFifo::Impl::GetFrameFromMemPool(int size)
{
    if (m_pData == nullptr)
        throw Exception("Missing configuration");
    return m_pData->GetEmptyFrame(size);
}

// Only queues the frame; the transfer happens later in WriteThread, so an exception from
// TransferFrame does not reach this caller.
void TxFifo::Impl::Write(const Frame& frame)
{
    if (!m_Started)
        throw Exception("Not started");
    if (m_pData == nullptr)
        throw Exception("Missing configuration");
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        m_Queue.push_back(frame);
    }
    // Signalled after the lock is released, so the woken thread does not run straight into a held
    // mutex.
    m_pWake->Set();
}

// Takes one frame at a time, in the order written, and transfers it outside the lock so that Write
// is not held up meanwhile. A frame whose transfer throws is dropped and the loop goes on with the
// next.
void TxFifo::Impl::WriteThread()
{
    while (m_Started)
    {
        Frame frame;
        bool got = false;
        {
            std::lock_guard<std::mutex> lock(m_QueueMutex);
            if (!m_Queue.empty())
            {
                frame = m_Queue.front();
                m_Queue.pop_front();
                got = true;
            }
        }
        if (!got)
        {
            // The timeout makes the loop look at m_Started again even without a signal.
            m_pWake->WaitTimeout(100);
            continue;
        }
        bool waited = false;
        try
        {
            // False means the frame was not taken yet, so the same frame is retried every
            // millisecond. The wait is counted once per frame, however many retries it needs.
            while (!m_pData->TransferFrame(frame))
            {
                if (!waited)
                    m_pData->CountDmaWait();
                waited = true;
                if (!m_Started)
                {
                    // This frame has already left m_Queue, so neither ClearFifo nor Detach would
                    // find it; it has to be given back here.
                    m_pData->ReturnToMemPool(frame);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        catch (const Exception&)
        {
            // The kind gave the frame back before it threw.
        }
    }
}

//-----------------------------------------------------------------------------
// Headers

void TxFifo::Impl::BuildPacketHeaders(int& headerSize, unsigned char* b, int udpPayload, int portIndex)
{
    const bool ipv6 = m_IpPars.Protocol == 1;
    // A priority alone is enough to add the tag, which then carries VLAN ID 0.
    const bool vlan = m_IpPars.VlanId != 0 || m_IpPars.VlanPriority != 0;
    // 18 bytes of prefix, 14 of Ethernet, 20 of IPv4 or 40 of IPv6 and 8 of UDP make 60 or 80; a
    // VLAN tag adds 4. A null buffer asks for this size only and uses up no IPv4 identification.
    headerSize = (ipv6 ? 80 : 60) + (vlan ? 4 : 0);
    if (b == nullptr)
        return;
    std::memset(b, 0, 18);
    b[0] = b[1] = 0xEE;
    b[6] = ipv6 ? 5 : 3;
    // The prefix holds the total in 8-byte units, rounded up, and the length without the prefix in
    // 11 bits over b[3] and b[4]. For IPv4 without a tag and a payload of 1440, the total is 1500,
    // b[2] is 188, and 1482 (0x5CA) is stored as 0xCA and 5.
    const int total = (udpPayload + headerSize) % 2048;
    b[2] = static_cast<unsigned char>((total + 7) / 8);
    const int ethernet = total - 18;
    b[3] = static_cast<unsigned char>(ethernet);
    b[4] = static_cast<unsigned char>((ethernet >> 8) & 0x07);
    unsigned char* eth = b + 18;
    std::memcpy(eth, m_DstMac, 6);
    std::memcpy(eth + 6, m_OwnMac, 6);
    int at = 12;
    if (vlan)
    {
        PutBe16(eth + 12, 0x8100);
        // The priority takes the top 3 bits and the ID the low 12: priority 5 with ID 100 gives
        // 0xA064.
        PutBe16(eth + 14, static_cast<unsigned>((m_IpPars.VlanPriority & 7) << 13 | (m_IpPars.VlanId & 0xFFF)));
        at = 16;
    }
    PutBe16(eth + at, ipv6 ? 0x86DD : 0x0800);
    const int ipOffset = vlan ? 36 : 32;
    // The upper five bits of b[4] hold the offset of the IP source address in 4-byte units: 8
    // bytes into an IPv6 header, 12 into IPv4. Untagged IPv4 gives 32 / 4 + 3 = 11. The OR keeps
    // the length bits set above.
    b[4] = static_cast<unsigned char>(b[4] | ((ipOffset / 4 + (ipv6 ? 2 : 3)) << 3));
    unsigned char* ip = b + ipOffset;
    int udpOffset;
    if (ipv6)
    {
        // The traffic class straddles two bytes behind the version nibble: a Tos of 0xB8 becomes
        // 0x6B 0x80.
        ip[0] = static_cast<unsigned char>(0x60 | ((m_IpPars.Tos & 0xFF) >> 4));
        ip[1] = static_cast<unsigned char>((m_IpPars.Tos & 0x0F) << 4);
        ip[2] = ip[3] = 0;
        // The IPv6 length leaves out the IP header itself, hence 8 for UDP; the IPv4 total length
        // below includes its 20 bytes, hence 28.
        PutBe16(ip + 4, static_cast<unsigned>(udpPayload + 8));
        ip[6] = 17;
        ip[7] = static_cast<unsigned char>(m_IpPars.Ttl);
        std::memcpy(ip + 8, m_SrcIp, 16);
        std::memcpy(ip + 24, m_IpPars.Ip, 16);
        udpOffset = ipOffset + 40;
    }
    else
    {
        ip[0] = 0x45;
        ip[1] = static_cast<unsigned char>(m_IpPars.Tos);
        PutBe16(ip + 2, static_cast<unsigned>(udpPayload + 28));
        PutBe16(ip + 4, m_IpId++);
        // Sets the don't-fragment flag with fragment offset zero.
        PutBe16(ip + 6, 0x4000);
        ip[8] = static_cast<unsigned char>(m_IpPars.Ttl);
        ip[9] = 17;
        ip[10] = ip[11] = 0;
        std::memcpy(ip + 12, m_SrcIp, 4);
        std::memcpy(ip + 16, m_IpPars.Ip, 4);
        udpOffset = ipOffset + 20;
    }
    // The UDP offset is also in 4-byte units, 52 / 4 = 13 for untagged IPv4. The 18-byte prefix
    // puts the IP header on a multiple of 4, so these divisions are exact.
    b[5] = static_cast<unsigned char>(udpOffset / 4);
    unsigned char* udp = b + udpOffset;
    PutBe16(udp, m_SrcPort);
    // Streams of one FIFO go to ports counted up from the base: base 5000 with index 2 sends to
    // 5002.
    PutBe16(udp + 2, static_cast<unsigned>(m_IpPars.Port + portIndex));
    PutBe16(udp + 4, static_cast<unsigned>(udpPayload + 8));
    udp[6] = udp[7] = 0;
}

// Multicast and broadcast addresses are settled by rule, without asking for the link or the
// network. The rest need a lookup: of the destination itself when it is local, otherwise of the
// next hop.
void TxFifo::Impl::GetDstMacAddress(unsigned ifIndex, const unsigned char* srcIp, const unsigned char* mask,
                                    const unsigned char* gateway, const unsigned char* dstIp, bool ipv6,
                                    unsigned char* dstMac, bool gatewayGiven)
{
    if (!ipv6 && NwUtility::IsMulticastAddressV4(dstIp))
    {
        const unsigned char mac[6] = {0x01, 0x00, 0x5E, static_cast<unsigned char>(dstIp[1] & 0x7F), dstIp[2],
                                      dstIp[3]};
        std::memcpy(dstMac, mac, 6);
        return;
    }
    if (ipv6 && NwUtility::IsMulticastAddressV6(dstIp))
    {
        // IPv6 multicast is 33:33 followed by the last four bytes of the group.
        const unsigned char mac[6] = {0x33, 0x33, dstIp[12], dstIp[13], dstIp[14], dstIp[15]};
        std::memcpy(dstMac, mac, 6);
        return;
    }
    const int n = ipv6 ? 16 : 4;
    bool equal = true;
    // Source and destination are on the same subnet when they agree in every bit that the mask
    // covers.
    for (int i = 0; i < n; ++i)
        equal = equal && (dstIp[i] & mask[i]) == (srcIp[i] & mask[i]);
    bool local = false;
    if (!ipv6)
    {
        if (equal || NwUtility::IsLocalAddressV4(dstIp))
        {
            if (NwUtility::IsNetworkBroadcastAddressV4(dstIp, mask))
            {
                std::memset(dstMac, 0xFF, 6);
                return;
            }
            local = true;
        }
        // Checked apart from the subnet test, since this broadcast address need not match the
        // mask.
        if (NwUtility::IsLocalBroadcastAddressV4(dstIp))
        {
            std::memset(dstMac, 0xFF, 6);
            return;
        }
    }
    else
        local = equal || NwUtility::IsLinkLocalAddressV6(dstIp) || NwUtility::IsSiteLocalAddressV6(dstIp);
    bool flag = false;
    KyProxyNw::LinkSpeed speed = 0;
    NURVO_RESULT result = m_pNw->GetLinkSpeed(flag, speed);
    if (result != NURVO_OK)
        ThrowResult(result);
    if (speed == NoLinkSpeed)
        ThrowResult(NURVO_E_NO_LINK);
    // Without a user gateway, the system's best route is tried first. If there is none, if it is
    // all zero, or if its MAC address cannot be resolved, the gateway found by
    // PrepareOutputChannel is used.
    if (!local && !gatewayGiven)
    {
        unsigned char best[16] = {};
        if (NwUtility::GetBestRoute(ifIndex, ipv6, srcIp, mask, dstIp, best) == NURVO_OK && !AllZero(best, n) &&
            NwUtility::GetDstMacAddress(srcIp, best, ipv6, ifIndex, dstMac) == NURVO_OK)
            return;
        result = NwUtility::GetDstMacAddress(srcIp, gateway, ipv6, ifIndex, dstMac);
    }
    else
        result = NwUtility::GetDstMacAddress(srcIp, local ? dstIp : gateway, ipv6, ifIndex, dstMac);
    if (result != NURVO_OK)
        ThrowResult(result);
}

//-----------------------------------------------------------------------------
// The public facade

TxFifo::TxFifo() : m_pImpl(new Impl) {}
TxFifo::~TxFifo()
{
    delete m_pImpl;
}
void TxFifo::Attach(KyDevice* device, int port, HwOrSwPipe pipe)
{
    // Ports count from 1 in the public interface and from 0 inside.
    m_pImpl->Attach(device, port - 1, pipe);
}
void TxFifo::Detach()
{
    m_pImpl->Detach();
}
void TxFifo::SetIpPars(const IpPars& pars)
{
    m_pImpl->SetIpPars(pars);
}
void TxFifo::Start()
{
    m_pImpl->Start();
}
void TxFifo::Stop()
{
    m_pImpl->Stop();
}
bool TxFifo::IsStarted()
{
    return m_pImpl->IsStarted();
}
bool TxFifo::UsesHwPipe()
{
    return m_pImpl->UsesHwPipe();
}
int TxFifo::GetMaxSize()
{
    return m_pImpl->GetMaxSize();
}
void TxFifo::SetMaxSize(int frames)
{
    m_pImpl->SetMaxSize(frames);
}
int TxFifo::GetDmaBufferSize()
{
    return m_pImpl->GetDmaBufferSize();
}
void TxFifo::SetDmaBufferSize(int bytes)
{
    m_pImpl->SetDmaBufferSize(bytes);
}
int TxFifo::GetFifoLoad()
{
    return m_pImpl->GetFifoLoad();
}
TxStatistics TxFifo::GetStatistics()
{
    return m_pImpl->GetStatistics();
}
void TxFifo::ClearFifo()
{
    // Throws while the FIFO is started, so call Stop first.
    m_pImpl->ClearFifo();
}
Frame TxFifo::GetFrameFromMemPool(int size)
{
    return m_pImpl->GetFrameFromMemPool(size);
}
void TxFifo::Write(const Frame& frame)
{
    m_pImpl->Write(frame);
}

} // namespace AvFifo
