/*
 * Answers a card's network requests for one Ethernet port, using the host interface that carries
 * the port's MAC address as its wire. Request takes the port's lock, sorts a request by its ioctl
 * code and passes it to the transmit, receive or shared buffer handler, which create channel
 * objects on first use and keep them by channel number. A channel gets its ring from a shared
 * buffer request and its packet socket from a control request. Raw packets take a shorter path:
 * they are sent at once, counted, and with loopback on also matched against the receive listeners.
 */
#include "Network/EmuOrbEthernet.h"

#include "Orb/EmuOrbCard.h"
#include "Core/EmuStatus.h"
#include "Hal/OrbIoctl.h"

#include <ifaddrs.h>
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using EmuWire::Get;

namespace {

// The values double as the counter numbers a host asks for with ORB_NW_CMD_MAC_COUNTER and as
// indexes into m_Counters, so they can't be renumbered freely.
enum Counter
{
    FramesSent = 1,
    BytesSent = 2,
    FramesReceived = 3,
    BytesReceived = 4,
};

// Two 6-byte MAC addresses and the 2-byte type, without a VLAN tag.
constexpr size_t EthHeader = 14;
constexpr size_t MaxFrame = 65535;

} // namespace

// The MAC address is the key by which the host interface is found later, so a port whose address
// is all zeros is refused here with an error naming the section.
bool EmuOrbEthernet::LoadPort(const EmuSection& section, std::string& error)
{
    static const uint8_t NoMac[6] = {};
    if (m_pPort->m_Caps.count("IP") == 0 || std::memcmp(m_pPort->m_Mac, NoMac, 6) == 0)
    {
        error = section.Where() + ": the port needs the IP capability and a MAC address";
        return false;
    }
    return true;
}

// Returns the index of the first host interface with this MAC address, or 0 if there is none or
// the list can't be read. The running flag is written just on a match, so a caller must set it
// beforehand.
unsigned EmuOrbEthernet::FindInterface(const uint8_t* mac, bool* running)
{
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return 0;
    unsigned index = 0;
    for (struct ifaddrs* entry = list; entry != nullptr && index == 0; entry = entry->ifa_next)
    {
        // An interface appears once per address family, and its address may be null. Only the
        // AF_PACKET entry holds the hardware address that is compared here.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET)
            continue;
        const auto* link = reinterpret_cast<const struct sockaddr_ll*>(entry->ifa_addr);
        if (link->sll_halen == 6 && std::memcmp(link->sll_addr, mac, 6) == 0)
        {
            index = if_nametoindex(entry->ifa_name);
            // IFF_UP is the administrative state and IFF_RUNNING the operational one; a port that
            // is up but has no cable fails the second test.
            if (running != nullptr)
                *running = (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_RUNNING) != 0;
        }
    }
    freeifaddrs(list);
    return index;
}

// Opens a raw packet socket bound to the interface with this MAC address, seeing all protocols
// with their Ethernet headers. Returns -1 on failure; otherwise the caller owns the descriptor.
int EmuOrbEthernet::OpenOnInterface(const uint8_t* mac)
{
    const unsigned index = FindInterface(mac);
    if (index == 0)
        return -1;
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (fd < 0)
        return -1;
    struct sockaddr_ll at = {};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_ALL);
    at.sll_ifindex = static_cast<int>(index);
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&at), sizeof(at)) != 0)
    {
        close(fd);
        return -1;
    }
    // A video frame arrives as a burst of a few thousand packets, which a
    // slow (sanitized, loaded) receive thread must be able to hold: room for
    // several frames as the card's own memory would have.
    int size = 64 << 20;
    // The FORCE variants may exceed the system's buffer limits but need the network administration
    // capability. Their results are ignored: without it the socket still works, with the buffer
    // size it already had.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size));
    size = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof(size));
    return fd;
}

// Finds the UDP payload of an Ethernet frame, with at most one 802.1Q tag, over IPv4 or IPv6. The
// pointers in the result point into the frame, so they last only as long as its buffer. On false
// the result may be partly filled and must not be used.
bool EmuOrbEthernet::ParseUdp(const uint8_t* frame, size_t length, UdpFrame& out)
{
    if (length < 14)
        return false;
    size_t offset = 12;
    out.m_Vlan = 0;
    if (frame[12] == 0x81 && frame[13] == 0x00)
    {
        if (length < 18)
            return false;
        // The low 12 bits of the tag are the VLAN id; the priority bits above are dropped. With a
        // tag the type field moves from byte 12 to 16, so the IP header starts at 18 instead of
        // 14.
        out.m_Vlan = ((frame[14] << 8) | frame[15]) & 0xFFF;
        offset = 16;
    }
    const unsigned type = static_cast<unsigned>((frame[offset] << 8) | frame[offset + 1]);
    const uint8_t* ip = frame + offset + 2;
    const size_t room = length - offset - 2;
    size_t udpAt = 0;
    if (type == 0x0800)
    {
        // 28 is the smallest IPv4 header plus the UDP header. The mask 0x3FFF covers the
        // more-fragments bit and the fragment offset, so any fragment is refused, while a packet
        // with just the don't-fragment bit (0x4000) passes.
        if (room < 28 || (ip[0] >> 4) != 4 || ip[9] != 17 || (((ip[6] << 8) | ip[7]) & 0x3FFF) != 0)
            return false;
        udpAt = static_cast<size_t>(ip[0] & 0x0F) * 4;
        out.m_Ipv6 = false;
        out.m_pSrc = ip + 12;
        out.m_pDst = ip + 16;
    }
    else if (type == 0x86DD)
    {
        // The fixed IPv6 header has 40 bytes, plus 8 for UDP. UDP must follow it directly: a
        // packet with extension headers has another next-header value and is refused.
        if (room < 48 || ip[6] != 17)
            return false;
        udpAt = 40;
        out.m_Ipv6 = true;
        out.m_pSrc = ip + 8;
        out.m_pDst = ip + 24;
    }
    else
        return false;
    // IPv4 options can push the UDP header past the 28 bytes checked above: a header length field
    // of 15 puts it at 60.
    if (udpAt + 8 > room)
        return false;
    const uint8_t* udp = ip + udpAt;
    const size_t udpLength = static_cast<size_t>((udp[4] << 8) | udp[5]);
    // The length comes from the UDP header, so Ethernet padding isn't taken for payload: a 60-byte
    // untagged IPv4 frame with UDP length 13 yields 5 bytes. The lower bound keeps the subtraction
    // of 8 below from wrapping.
    if (udpLength < 8 || udpLength > room - udpAt)
        return false;
    out.m_SrcPort = static_cast<unsigned>((udp[0] << 8) | udp[1]);
    out.m_DstPort = static_cast<unsigned>((udp[2] << 8) | udp[3]);
    out.m_pPayload = udp + 8;
    out.m_Length = udpLength - 8;
    return true;
}

// Sends one complete Ethernet frame through a socket opened just for it. Returns 0 when sent, 1
// when no interface has the MAC address, and otherwise the errno of the failed call.
int EmuOrbEthernet::SendOnInterface(const uint8_t* mac, const uint8_t* frame, size_t length)
{
    const unsigned index = FindInterface(mac);
    if (index == 0)
        return 1;
    // Protocol 0 makes the socket send-only: no incoming packets are queued on it.
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    struct sockaddr_ll to = {};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = static_cast<int>(index);
    to.sll_halen = 6;
    std::memcpy(to.sll_addr, frame, 6);
    const ssize_t sent = sendto(fd, frame, length, 0, reinterpret_cast<struct sockaddr*>(&to), sizeof(to));
    // errno is saved before close, which could overwrite it.
    const int error = sent < 0 ? errno : 0;
    close(fd);
    return error;
}

// IPv4/UDP frames reach the receive channel set up for their destination.
void EmuOrbEthernet::Receive(const uint8_t* frame, size_t length)
{
    // Frames count here before any filtering, so the port's totals include those that no listener
    // takes.
    ++m_Counters[FramesReceived];
    m_Counters[BytesReceived] += length;
    // Needs 42 bytes at least: 14 Ethernet, 20 IPv4 and 8 UDP. The type is read at byte 12, so a
    // VLAN-tagged frame stops here.
    if (length < EthHeader + 20 + 8 || frame[12] != 0x08 || frame[13] != 0x00 || (frame[14] >> 4) != 4 ||
        frame[23] != 17)
        return;
    const size_t ipHeader = static_cast<size_t>(frame[14] & 0xF) * 4;
    if (ipHeader < 20 || EthHeader + ipHeader + 8 > length)
        return;
    const uint8_t* udp = frame + EthHeader + ipHeader;
    const uint16_t port = static_cast<uint16_t>((udp[2] << 8) | udp[3]);
    const size_t payload = length - EthHeader - ipHeader - 8;
    for (auto& entry : m_Listeners)
    {
        Listener& listener = entry.second;
        // The destination address lies 16 bytes into the IPv4 header. There is no break after a
        // match, so channels set to the same address and port each count the frame.
        if (listener.m_Port == port && std::memcmp(listener.m_Ip.data(), frame + EthHeader + 16, 4) == 0)
        {
            ++listener.m_Packets;
            listener.m_Bytes += payload;
        }
    }
}

// Sends the raw frame that follows the request's header, whose length field is at byte 8.
int EmuOrbEthernet::SendFrame(EmuRequest& req)
{
    const int32_t length = Get<int32_t>(req.m_In, 8);
    if (length < 0 || static_cast<size_t>(length) > MaxFrame)
        return EMU_ST_INVALID_ARG;
    req.NeedIn(ORB_NWTX_RAW_PACKET_HDR_SIZE + static_cast<size_t>(length));
    const uint8_t* frame = req.m_In.data() + ORB_NWTX_RAW_PACKET_HDR_SIZE;
    const int error = SendOnInterface(m_pPort->m_Mac, frame, static_cast<size_t>(length));
    // A result of 1, no host interface for the port, isn't a failure to the host: the frame still
    // counts as sent and can loop back, so loopback works without a matching interface.
    if (error > 1)
        return EMU_ST_DEVICE;
    ++m_Counters[FramesSent];
    m_Counters[BytesSent] += static_cast<uint64_t>(length);
    if (m_LoopBack)
        Receive(frame, static_cast<size_t>(length));
    return 0;
}

// Creates the channel on first use. The clock callback captures the card pointer rather than this
// object, so the card must outlive the channel.
EmuOrbNwTx& EmuOrbEthernet::Tx(int32_t channel)
{
    std::unique_ptr<EmuOrbNwTx>& tx = m_Tx[channel];
    if (!tx)
    {
        EmuCard* card = m_pCard;
        tx.reset(new EmuOrbNwTx([card]() { return card->RefClockTicks(); }));
    }
    return *tx;
}

// Like Tx, but a receive channel also gets the reference clock's rate, read once when it is
// created.
EmuOrbNwRx& EmuOrbEthernet::Rx(int32_t channel)
{
    std::unique_ptr<EmuOrbNwRx>& rx = m_Rx[channel];
    if (!rx)
    {
        EmuCard* card = m_pCard;
        rx.reset(new EmuOrbNwRx([card]() { return card->RefClockTicks(); },
                                static_cast<uint64_t>(card->RefClockHz())));
    }
    return *rx;
}

// Shared buffers of the port's network channels: type 1 transmit, 2 and 3
// receive; others are the card's.
bool EmuOrbEthernet::SharedBufferRequest(uint32_t command, EmuRequest& req, int& result)
{
    if (req.NeedIn(ORB_SHBUF_FREE_SIZE) != 0)
        return false;
    // Returning false here and below leaves result untouched; true means that the request was
    // answered and result is set.
    const int32_t channel = Get<int32_t>(req.m_In, 8);
    const int32_t type = Get<int32_t>(req.m_In, 12);
    if (type < 1 || type > 3)
        return false;
    const bool transmit = type == 1;
    if (command == ORB_SHBUF_CMD_ALLOC)
    {
        if (req.NeedIn(sizeof(_OrbIoctlSharedBufInput)) != 0)
            return false;
        // The host's 64-bit address is used directly as a pointer, as the emulation runs in the
        // process that owns the buffer. The host must keep the memory until it frees the buffer
        // here.
        uint8_t* block = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(Get<uint64_t>(req.m_In, 32)));
        const int32_t size = Get<int32_t>(req.m_In, 40);
        if (block == nullptr || size <= 0)
        {
            result = EmuFail(EMU_ST_INVALID_ARG);
            return true;
        }
        if (transmit)
            Tx(channel).SetBuffer(block, size);
        else
            Rx(channel).SetBuffer(block, size);
        result = 0;
        return true;
    }
    if (command == ORB_SHBUF_CMD_FREE)
    {
        // Looks the channel up instead of calling Tx or Rx, which would create it. Freeing takes
        // the buffer away but keeps the channel and its other settings.
        if (transmit ? m_Tx.count(channel) == 0 : m_Rx.count(channel) == 0)
        {
            result = EmuFail(EMU_ST_NOT_FOUND);
            return true;
        }
        if (transmit)
            m_Tx[channel]->SetBuffer(nullptr, 0);
        else
            m_Rx[channel]->SetBuffer(nullptr, 0);
        result = 0;
        return true;
    }
    return false;
}

// Several commands act on the channel and still return false, so false doesn't mean that nothing
// was done. Just the flag commands answer the request here.
bool EmuOrbEthernet::TransmitRequest(uint32_t command, EmuRequest& req, int& result)
{
    if (req.NeedIn(12) != 0)
        return false;
    const int32_t channel = Get<int32_t>(req.m_In, 8);
    auto it = m_Tx.find(channel);
    switch (command)
    {
    case ORB_NWTX_CMD_TX_CONTROL:
        if (req.NeedIn(16) == 0)
        {
            const int32_t control = Get<int32_t>(req.m_In, 12);
            // Control 3 is the one value that opens a socket. SetControl gets -1 both for other
            // values and when opening fails, and this class keeps no copy of the descriptor.
            Tx(channel).SetControl(control, control == 3 ? OpenOnInterface(m_pPort->m_Mac) : -1);
        }
        return false;
    case ORB_NWTX_CMD_FLAGS_GET:
    case ORB_NWTX_CMD_FLAGS_CLEAR:
    {
        if (it == m_Tx.end())
            return false;
        if (command == ORB_NWTX_CMD_FLAGS_CLEAR)
        {
            if (req.NeedIn(16) != 0)
                return false;
            it->second->ClearFlags(Get<int32_t>(req.m_In, 12));
            result = 0;
            return true;
        }
        int32_t flags[2] = {};
        it->second->Flags(flags[0], flags[1]);
        result = EmuFail(req.Reply(flags, sizeof(flags)));
        return true;
    }
    case ORB_NWTX_CMD_RESET:
        if (it != m_Tx.end())
            it->second->Reset();
        return false;
    case ORB_NWTX_CMD_DETACH:
        if (it != m_Tx.end())
            m_Tx.erase(it);
        return false;
    default:
        return false;
    }
}

// Follows the same rule as TransmitRequest: setup commands update the channel and return false,
// while queries and flag clearing reply and return true.
bool EmuOrbEthernet::ReceiveRequest(uint32_t command, EmuRequest& req, int& result)
{
    if (req.NeedIn(12) != 0)
        return false;
    const int32_t channel = Get<int32_t>(req.m_In, 8);
    switch (command)
    {
    case ORB_NWRX_CMD_IP_PARS_SET:
    {
        if (req.NeedIn(ORB_NWRX_IP_PARS_SIZE) != 0)
            return false;
        // The parameters go to two places: the listener, which counts looped-back raw packets and
        // holds a 4-byte address, and the receive channel, which gets all 16 bytes with the VLAN
        // id. Setting them again restarts the listener's counts.
        Listener& listener = m_Listeners[channel];
        std::memcpy(listener.m_Ip.data(), &req.m_In[offsetof(_OrbIoctlNwRxIpParsInput, m_Ip)], 4);
        listener.m_Port = Get<uint16_t>(req.m_In, offsetof(_OrbIoctlNwRxIpParsInput, m_Port));
        listener.m_Packets = listener.m_Bytes = 0;
        EmuOrbNwRx::Pars pars;
        std::memcpy(pars.m_Ip.data(), &req.m_In[offsetof(_OrbIoctlNwRxIpParsInput, m_Ip)], 16);
        pars.m_Port = listener.m_Port;
        pars.m_VlanId = Get<int32_t>(req.m_In, offsetof(_OrbIoctlNwRxIpParsInput, m_VlanId));
        // Bit 1 of the flags (value 2) selects IPv6.
        pars.m_Ipv6 = (Get<int32_t>(req.m_In, offsetof(_OrbIoctlNwRxIpParsInput, m_Flags)) & 2) != 0;
        Rx(channel).SetPars(pars);
        return false;
    }
    case ORB_NWRX_CMD_SRC_FILTER:
    {
        if (req.NeedIn(ORB_NWRX_SRC_FILTER_SIZE) != 0 || m_Rx.count(channel) == 0)
            return false;
        const int32_t count = Get<int32_t>(req.m_In, offsetof(_OrbIoctlNwRxSrcFltInput, m_NumEntries));
        // The request has room for four entries, so a larger count is cut to four and one of zero
        // or less adds none. Ports are 2 bytes apart and addresses 16: entry 2 has its port at +4
        // and its address at +32.
        for (int32_t i = 0; i < count && i < 4; ++i)
        {
            EmuOrbNwRx::Filter filter;
            filter.m_Port = Get<uint16_t>(req.m_In, offsetof(_OrbIoctlNwRxSrcFltInput, m_Ports) + 2 * static_cast<size_t>(i));
            std::memcpy(filter.m_Ip.data(), &req.m_In[offsetof(_OrbIoctlNwRxSrcFltInput, m_Ips) + 16 * static_cast<size_t>(i)], 16);
            m_Rx[channel]->AddFilter(filter);
        }
        return false;
    }
    case ORB_NWRX_CMD_SETUP_BUFFERS:
        if (req.NeedIn(16) == 0)
            Rx(channel).SetRingSize(Get<int32_t>(req.m_In, 12) - 256);
        return false;
    case ORB_NWRX_CMD_RX_MODE:
        if (req.NeedIn(16) == 0)
            Rx(channel).SetMode(Get<int32_t>(req.m_In, 12) & 7);
        return false;
    case ORB_NWRX_CMD_RX_CONTROL:
        if (req.NeedIn(16) == 0)
        {
            const int32_t control = Get<int32_t>(req.m_In, 12);
            // Here control 1 opens the socket, where a transmit channel needs 3.
            Rx(channel).SetControl(control, control == 1 ? OpenOnInterface(m_pPort->m_Mac) : -1);
        }
        return false;
    case ORB_NWRX_CMD_RESET:
        if (m_Rx.count(channel) != 0)
            m_Rx[channel]->Reset();
        return false;
    case ORB_NWRX_CMD_DETACH:
        // Both maps are keyed by channel, so both entries go. A later statistics or flags query
        // finds nothing and returns false.
        m_Listeners.erase(channel);
        m_Rx.erase(channel);
        return false;
    case ORB_NWRX_CMD_FLAGS_GET:
    case ORB_NWRX_CMD_FLAGS_CLEAR:
    case ORB_NWRX_CMD_TS_RATE:
    {
        auto it = m_Rx.find(channel);
        if (it == m_Rx.end())
            return false;
        // The reply has a fixed size and starts zeroed, so fields a command doesn't fill read as
        // 0; clearing the flags replies with zeros alone.
        std::vector<uint8_t> output(ORB_NWRX_OUTPUT_SIZE, 0);
        if (command == ORB_NWRX_CMD_FLAGS_CLEAR)
        {
            if (req.NeedIn(16) != 0)
                return false;
            it->second->ClearFlags(Get<int32_t>(req.m_In, 12));
        }
        else if (command == ORB_NWRX_CMD_FLAGS_GET)
        {
            int32_t status = 0, latched = 0;
            it->second->Flags(status, latched);
            EmuWire::Put<int32_t>(output, 0, status);
            EmuWire::Put<int32_t>(output, 4, latched);
        }
        else
            EmuWire::Put<int32_t>(output, 0, it->second->Rate());
        result = EmuFail(req.Reply(output.data(), output.size()));
        return true;
    }
    case ORB_NWRX_CMD_IP_STAT:
    {
        auto it = m_Listeners.find(channel);
        if (it == m_Listeners.end())
            return false;
        std::vector<uint8_t> output(ORB_NWRX_OUTPUT_SIZE, 0);
        // These are the listener's counts, raised by Receive, not those of the channel object; the
        // reply carries their low 32 bits.
        EmuWire::Put<uint32_t>(output, 0, static_cast<uint32_t>(it->second.m_Packets));
        EmuWire::Put<uint32_t>(output, 4, static_cast<uint32_t>(it->second.m_Bytes));
        result = EmuFail(req.Reply(output.data(), output.size()));
        return true;
    }
    default:
        return false;
    }
}

// Entry point for the port's requests. The lock is held until the return, and the handlers take
// none themselves: they rely on it for the channel maps, listeners and counters.
bool EmuOrbEthernet::Request(EmuOpenFile& file, unsigned long code, void* argument, int& result)
{
    EmuRequest req;
    uint32_t command = 0;
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (Mine(file, code, argument, ORB_IOCTL_NW_CMD, req, command))
    {
        req.NeedIn(12);
        if (command == ORB_NW_CMD_SPEED_GET)
        {
            // No running interface with the port's MAC: no link (speed
            // code 6); the forced setting reads back as set.
            bool running = false;
            // With a running interface this returns false and leaves the speed to be answered
            // elsewhere.
            if (FindInterface(m_pPort->m_Mac, &running) != 0 && running)
                return false;
            auto* card = dynamic_cast<EmuOrbCard*>(m_pCard);
            const bool forced = card != nullptr && card->NwSpeedForced(m_pPort->m_SubDvc, m_pPort->m_DriverPort);
            const int32_t output[2] = {6, forced ? 1 : 0};
            result = EmuFail(req.Reply(output, sizeof(output)));
            return true;
        }
        // Only notes the setting for SendFrame; the next test then returns false, as this is not
        // the counter command.
        if (command == ORB_NW_CMD_LOOPBACK && req.NeedIn(12) == 0)
            m_LoopBack = Get<int32_t>(req.m_In, 8) != 0;
        if (command != ORB_NW_CMD_MAC_COUNTER || req.NeedIn(12) != 0)
            return false;
        const uint32_t counter = Get<uint32_t>(req.m_In, 8);
        if (counter < 1 || counter > 20)
        {
            result = EmuFail(EMU_ST_INVALID_ARG);
            return true;
        }
        // Numbers 1 to 20 are valid but just the first four are counted: 7 reads as 0, while 0 and
        // 21 are refused above. The test also keeps the index within the counters kept.
        const uint64_t value = counter <= BytesReceived ? m_Counters[counter] : 0;
        result = EmuFail(req.Reply(&value, sizeof(value)));
        return true;
    }
    if (Mine(file, code, argument, ORB_IOCTL_NWTX_CMD, req, command))
    {
        // A raw packet belongs to the port and not to a channel, so it is sent and answered here,
        // before TransmitRequest would read a channel number.
        if (command != ORB_NWTX_CMD_RAW_IP_PACKET)
            return TransmitRequest(command, req, result);
        req.NeedIn(ORB_NWTX_RAW_PACKET_HDR_SIZE);
        result = EmuFail(SendFrame(req));
        return true;
    }
    if (Mine(file, code, argument, ORB_IOCTL_NWRX_CMD, req, command))
        return ReceiveRequest(command, req, result);
    if (Mine(file, code, argument, ORB_IOCTL_SHARED_BUF_CMD, req, command))
        return SharedBufferRequest(command, req, result);
    return false;
}
