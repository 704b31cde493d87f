// The arrival times of a stream's RTP packets on a device of a namespace, as
// the kernel stamps them when they arrive (the capture's clock, the host's
// UTC clock), with their RTP sequence numbers, time stamps and markers; and
// percentiles of what the tests and benchmarks measure of them.
#ifndef NURVO_TESTSUPPORT_AVPACKETTIMES_H
#define NURVO_TESTSUPPORT_AVPACKETTIMES_H

#include "NetNamespace.h"

#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

// A packet socket that takes every frame arriving on a device of the
// namespace, with a receive buffer of that many bytes and one option of
// the level turned on; -1 when it cannot be made.
inline int AvOpenCaptureSocket(NetNamespace& ns, const std::string& device, int bufferBytes, int level, int option)
{
    const unsigned index = ns.IfIndex(device);
    int fd = -1;
    ns.Run([&]() {
        fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
        if (fd < 0)
            return;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bufferBytes, sizeof(bufferBytes));
        const int on = 1;
        setsockopt(fd, level, option, &on, sizeof(on));
        sockaddr_ll at = {};
        at.sll_family = AF_PACKET;
        at.sll_protocol = htons(ETH_P_ALL);
        at.sll_ifindex = static_cast<int>(index);
        if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0)
        {
            close(fd);
            fd = -1;
        }
    });
    return fd;
}

struct AvArrival
{
    int64_t m_Ns = 0;               // UTC nanoseconds
    uint16_t m_Sequence = 0;
    uint32_t m_Timestamp = 0;
    bool m_Marker = false;
};

class AvArrivalCapture
{
public:
    // The IPv4 UDP datagrams to the port that arrive on the device.
    AvArrivalCapture(NetNamespace& ns, const std::string& device, int port)
        : m_Port(port), m_Fd(AvOpenCaptureSocket(ns, device, 64 << 20, SOL_SOCKET, SO_TIMESTAMPNS))
    {
        if (m_Fd >= 0)
            m_Thread = std::thread([this]() { Drain(); });
    }
    ~AvArrivalCapture() { Stop(); }
    AvArrivalCapture(const AvArrivalCapture&) = delete;
    AvArrivalCapture& operator=(const AvArrivalCapture&) = delete;

    bool Ok() const { return m_Fd >= 0; }
    // Ends the capture once nothing more has come for a while; the packets.
    const std::vector<AvArrival>& Stop()
    {
        m_Stop = true;
        if (m_Thread.joinable())
            m_Thread.join();
        if (m_Fd >= 0)
            close(m_Fd);
        m_Fd = -1;
        return m_Packets;
    }

private:
    void Drain()
    {
        unsigned char frame[2048];
        int idle = 0;
        while (!m_Stop || idle < 5)
        {
            pollfd ready = {m_Fd, POLLIN, 0};
            if (poll(&ready, 1, 20) <= 0)
            {
                ++idle;
                continue;
            }
            idle = 0;
            iovec io = {frame, sizeof(frame)};
            alignas(cmsghdr) char control[256];
            msghdr message = {};
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof(control);
            const ssize_t n = recvmsg(m_Fd, &message, MSG_DONTWAIT);
            if (n <= 0)
                continue;
            AvArrival arrival;
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS)
                {
                    timespec stamp;
                    std::memcpy(&stamp, CMSG_DATA(c), sizeof(stamp));
                    arrival.m_Ns = static_cast<int64_t>(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
                }
            if (Parse(frame, static_cast<size_t>(n), arrival))
                m_Packets.push_back(arrival);
        }
    }
    bool Parse(const unsigned char* f, size_t n, AvArrival& arrival) const
    {
        size_t at = 12;
        if (n < 14)
            return false;
        if (f[12] == 0x81 && f[13] == 0x00)
            at = 16;
        if (n < at + 2 + 20 + 8 + 12 || f[at] != 0x08 || f[at + 1] != 0x00)
            return false;
        const unsigned char* ip = f + at + 2;
        const size_t ipLength = static_cast<size_t>(ip[0] & 0x0F) * 4;
        if (ip[9] != 17 || n < at + 2 + ipLength + 8 + 12)
            return false;
        const unsigned char* udp = ip + ipLength;
        if ((udp[2] << 8 | udp[3]) != m_Port)
            return false;
        const unsigned char* rtp = udp + 8;
        arrival.m_Marker = (rtp[1] & 0x80) != 0;
        arrival.m_Sequence = static_cast<uint16_t>(rtp[2] << 8 | rtp[3]);
        arrival.m_Timestamp = static_cast<uint32_t>(rtp[4]) << 24 | static_cast<uint32_t>(rtp[5]) << 16 |
                              static_cast<uint32_t>(rtp[6]) << 8 | rtp[7];
        return true;
    }

    int m_Port;
    int m_Fd;
    std::thread m_Thread;
    std::atomic<bool> m_Stop{false};
    std::vector<AvArrival> m_Packets;
};

// The value below which the fraction p (0 to 1) of the values lie.
inline double AvPercentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
    return values[at];
}

// The spacing of consecutive arrivals in microseconds.
inline std::vector<double> AvSpacingsUs(const std::vector<AvArrival>& packets)
{
    std::vector<double> spacings;
    for (size_t i = 1; i < packets.size(); ++i)
        spacings.push_back(static_cast<double>(packets[i].m_Ns - packets[i - 1].m_Ns) / 1000.0);
    return spacings;
}

// How far each packet's RTP time stamp lies from its arrival time in ticks
// of the clock (rate per second), after the offset that most packets share
// (the median): the time-of-day scale of the sender and its fixed latency.
inline std::vector<double> AvTimestampErrors(const std::vector<AvArrival>& packets, int rate)
{
    std::vector<double> raw;
    for (const AvArrival& a : packets)
    {
        const uint32_t arrival = static_cast<uint32_t>(static_cast<__int128>(a.m_Ns) * rate / 1000000000);
        raw.push_back(static_cast<double>(static_cast<int32_t>(arrival - a.m_Timestamp)));
    }
    const double offset = AvPercentile(raw, 0.5);
    std::vector<double> errors;
    for (double r : raw)
        errors.push_back(std::abs(r - offset));
    return errors;
}

#endif // NURVO_TESTSUPPORT_AVPACKETTIMES_H
