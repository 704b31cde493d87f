/*
 * Emulates the network side of a port: a request can send a raw Ethernet frame through the host
 * interface that has the port's MAC address, and with loopback on the same frame is also taken in
 * as received. Received IPv4/UDP frames are counted for the channels whose address and port match.
 * Request holds m_Mutex throughout, so SendFrame and Receive use the counters and listeners
 * without locking. It returns false for requests it does not answer itself, even when it noted
 * something from them.
 */
#include "EmuOrbEthernet.h"

#include "EmuStatus.h"
#include "Hal/OrbIoctl.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using EmuWire::Get;

namespace {

// The values are the numbers that the MAC counter request uses, and they index m_Counters
// directly.
enum Counter
{
    FramesSent = 1,
    BytesSent = 2,
    FramesReceived = 3,
    BytesReceived = 4,
};

constexpr size_t EthHeader = 14;
constexpr size_t MaxFrame = 65535;

} // namespace

bool EmuOrbEthernet::LoadPort(const EmuSection& section, std::string& error)
{
    // SendOnInterface looks the address up among the host's interfaces, so an all-zero one is
    // refused as not set.
    static const uint8_t NoMac[6] = {};
    if (m_pPort->m_Caps.count("IP") == 0 || std::memcmp(m_pPort->m_Mac, NoMac, 6) == 0)
    {
        error = section.Where() + ": the port needs the IP capability and a MAC address";
        return false;
    }
    return true;
}

// Returns 0 when the frame was sent, 1 when no interface has the address, else the errno value of
// the failed call.
int EmuOrbEthernet::SendOnInterface(const uint8_t* mac, const uint8_t* frame, size_t length)
{
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return errno;
    unsigned index = 0;
    for (struct ifaddrs* entry = list; entry != nullptr && index == 0; entry = entry->ifa_next)
    {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET)
            continue;
        const auto* link = reinterpret_cast<const struct sockaddr_ll*>(entry->ifa_addr);
        if (link->sll_halen == 6 && std::memcmp(link->sll_addr, mac, 6) == 0)
            index = if_nametoindex(entry->ifa_name);
    }
    freeifaddrs(list);
    if (index == 0)
        return 1;
    // Protocol 0 makes the socket send only; it gets no incoming frames.
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    struct sockaddr_ll to = {};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = static_cast<int>(index);
    to.sll_halen = 6;
    std::memcpy(to.sll_addr, frame, 6);
    const ssize_t sent = sendto(fd, frame, length, 0, reinterpret_cast<struct sockaddr*>(&to), sizeof(to));
    const int error = sent < 0 ? errno : 0;
    close(fd);
    return error;
}

// IPv4/UDP frames reach the receive channel set up for their destination.
void EmuOrbEthernet::Receive(const uint8_t* frame, size_t length)
{
    ++m_Counters[FramesReceived];
    m_Counters[BytesReceived] += length;
    // The shortest frame that fits has 14 + 20 + 8 = 42 bytes, checked before the header bytes are
    // read. Byte 23 is the IP protocol, 17 being UDP.
    if (length < EthHeader + 20 + 8 || frame[12] != 0x08 || frame[13] != 0x00 || (frame[14] >> 4) != 4 ||
        frame[23] != 17)
        return;
    // The length field counts 32-bit words: a first byte of 0x45 gives 20 bytes, 0x46 gives 24
    // with options, which moves the UDP header.
    const size_t ipHeader = static_cast<size_t>(frame[14] & 0xF) * 4;
    if (ipHeader < 20 || EthHeader + ipHeader + 8 > length)
        return;
    const uint8_t* udp = frame + EthHeader + ipHeader;
    const uint16_t port = static_cast<uint16_t>((udp[2] << 8) | udp[3]);
    // Taken from the frame's length: 60 bytes with a 20-byte IP header give 18.
    const size_t payload = length - EthHeader - ipHeader - 8;
    for (auto& entry : m_Listeners)
    {
        Listener& listener = entry.second;
        if (listener.m_Port == port && std::memcmp(listener.m_Ip.data(), frame + EthHeader + 16, 4) == 0)
        {
            ++listener.m_Packets;
            listener.m_Bytes += payload;
        }
    }
}

int EmuOrbEthernet::SendFrame(EmuRequest& req)
{
    const int32_t length = Get<int32_t>(req.m_In, 8);
    // Checked while still signed; cast to size_t, a negative length would become huge.
    if (length < 0 || static_cast<size_t>(length) > MaxFrame)
        return EMU_ST_INVALID_ARG;
    req.NeedIn(ORB_NWTX_RAW_PACKET_HDR_SIZE + static_cast<size_t>(length));
    const uint8_t* frame = req.m_In.data() + ORB_NWTX_RAW_PACKET_HDR_SIZE;
    const int error = SendOnInterface(m_pPort->m_Mac, frame, static_cast<size_t>(length));
    // A 1 is no failure: without a matching interface the frame still counts as sent and can loop
    // back.
    if (error > 1)
        return EMU_ST_DEVICE;
    ++m_Counters[FramesSent];
    m_Counters[BytesSent] += static_cast<uint64_t>(length);
    if (m_LoopBack)
        Receive(frame, static_cast<size_t>(length));
    return 0;
}

bool EmuOrbEthernet::Request(EmuOpenFile& file, unsigned long code, void* argument, int& result)
{
    EmuRequest req;
    uint32_t command = 0;
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (Mine(file, code, argument, ORB_IOCTL_NW_CMD, req, command))
    {
        req.NeedIn(12);
        if (command == ORB_NW_CMD_LOOPBACK)
            m_LoopBack = Get<int32_t>(req.m_In, 8) != 0;
        // The loopback command leaves here too: its flag is noted, but the request is not
        // answered.
        if (command != ORB_NW_CMD_MAC_COUNTER)
            return false;
        const uint32_t counter = Get<uint32_t>(req.m_In, 8);
        if (counter < 1 || counter > 20)
        {
            result = EmuFail(EMU_ST_INVALID_ARG);
            return true;
        }
        // Numbers 5 to 20 are accepted but not counted, so they read as 0.
        const uint64_t value = counter <= BytesReceived ? m_Counters[counter] : 0;
        result = EmuFail(req.Reply(&value, sizeof(value)));
        return true;
    }
    if (Mine(file, code, argument, ORB_IOCTL_NWTX_CMD, req, command))
    {
        if (command != ORB_NWTX_CMD_RAW_IP_PACKET)
            return false;
        req.NeedIn(ORB_NWTX_RAW_PACKET_HDR_SIZE);
        result = EmuFail(SendFrame(req));
        return true;
    }
    if (Mine(file, code, argument, ORB_IOCTL_NWRX_CMD, req, command))
    {
        req.NeedIn(12);
        const int32_t channel = Get<int32_t>(req.m_In, 8);
        if (command == ORB_NWRX_CMD_IP_PARS_SET)
        {
            req.NeedIn(ORB_NWRX_IP_PARS_SIZE);
            // Setting a channel up again replaces its address and port and starts its counts at 0.
            Listener& listener = m_Listeners[channel];
            std::memcpy(listener.m_Ip.data(), &req.m_In[offsetof(_OrbIoctlNwRxIpParsInput, m_Ip)], 4);
            listener.m_Port = Get<uint16_t>(req.m_In, offsetof(_OrbIoctlNwRxIpParsInput, m_Port));
            listener.m_Packets = listener.m_Bytes = 0;
            return false;
        }
        if (command == ORB_NWRX_CMD_DETACH)
            m_Listeners.erase(channel);
        auto it = m_Listeners.find(channel);
        if (command != ORB_NWRX_CMD_IP_STAT || it == m_Listeners.end())
            return false;
        std::vector<uint8_t> output(ORB_NWRX_OUTPUT_SIZE, 0);
        // The reply holds the low 32 bits of each count.
        EmuWire::Put<uint32_t>(output, 0, static_cast<uint32_t>(it->second.m_Packets));
        EmuWire::Put<uint32_t>(output, 4, static_cast<uint32_t>(it->second.m_Bytes));
        result = EmuFail(req.Reply(output.data(), output.size()));
        return true;
    }
    return false;
}
