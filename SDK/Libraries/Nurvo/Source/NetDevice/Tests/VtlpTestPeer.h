// The device end of a Vtlp stream in a test: a UDP socket on a loopback
// address and the port a handler connects to, with datagrams written and read
// byte by byte (independently of the library's codec).
#ifndef NURVO_NETDEVICE_TESTS_VTLPTESTPEER_H
#define NURVO_NETDEVICE_TESTS_VTLPTESTPEER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Builds and takes apart datagrams by hand, and moves them over one UDP socket, so that a test can
// play the device's side of a stream. A test binds the peer, sets the target, then sends a filled
// VtlpDatagram through Bytes() or gets one back through Parse(). The header is 8 bytes, or 28 when
// flag 0x80 announces a status block. Parse() reads only flags, sequence number and payload: the
// status fields and m_Status keep their defaults, and a status datagram is recognised by 0x80 in
// m_Flags.
struct VtlpDatagram
{
    uint16_t m_Flags = 0;           // bits 0-8 as sent (byte 1 bit 0 is flag 0x100)
    uint16_t m_Seq = 0;
    std::vector<uint8_t> m_Payload;
    bool m_Status = false;
    uint32_t m_TimeStamp = 0, m_Load = 0, m_A = 0, m_B = 0;
    uint16_t m_DevStatus = 0, m_Error = 0;
    int m_Size = 0;

    std::vector<uint8_t> Bytes() const
    {
        const int header = m_Status ? 28 : 8;
        std::vector<uint8_t> b(static_cast<size_t>(header), 0);
        const uint16_t flags = static_cast<uint16_t>(m_Flags | (m_Status ? 0x80 : 0));
        b[0] = static_cast<uint8_t>(flags);
        b[1] = static_cast<uint8_t>(flags >> 8);
        // The length has 11 bits, the upper three here: 1,024 bytes give 4 in this byte and 0 in
        // the next.
        b[2] = static_cast<uint8_t>((m_Payload.size() >> 8) & 7);
        b[3] = static_cast<uint8_t>(m_Payload.size());
        b[4] = static_cast<uint8_t>(m_Seq >> 8);
        b[5] = static_cast<uint8_t>(m_Seq);
        if (m_Status)
        {
            auto be32 = [&](int at, uint32_t v) {
                for (int i = 0; i < 4; i++)
                    b[static_cast<size_t>(at + i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
            };
            be32(8, m_TimeStamp);
            be32(12, m_Load);
            // These two 16-bit fields go low byte first, unlike the 32-bit fields around them.
            b[16] = static_cast<uint8_t>(m_DevStatus);
            b[17] = static_cast<uint8_t>(m_DevStatus >> 8);
            b[18] = static_cast<uint8_t>(m_Error);
            b[19] = static_cast<uint8_t>(m_Error >> 8);
            be32(20, m_A);
            be32(24, m_B);
        }
        b.insert(b.end(), m_Payload.begin(), m_Payload.end());
        return b;
    }

    static VtlpDatagram Parse(const uint8_t* d, int n)
    {
        VtlpDatagram g;
        g.m_Size = n;
        // A failed recv arrives here as -1, so it too yields an empty datagram with only m_Size
        // set.
        if (n < 8)
            return g;
        g.m_Flags = static_cast<uint16_t>(d[0] | (d[1] << 8));
        g.m_Seq = static_cast<uint16_t>((d[4] << 8) | d[5]);
        const int length = ((d[2] & 7) << 8) | d[3];
        const int header = (d[0] & 0x80) ? 28 : 8;
        // A datagram shorter than its own length field claims keeps an empty payload, while m_Size
        // still tells what arrived.
        if (n >= header + length)
            g.m_Payload.assign(d + header, d + header + length);
        return g;
    }
};

class VtlpTestPeer
{
public:
    ~VtlpTestPeer()
    {
        if (m_Fd >= 0)
            close(m_Fd);
    }

    bool Bind(const std::string& ip, int port)
    {
        m_Fd = socket(AF_INET, SOCK_DGRAM, 0);
        int big = 4 << 20;
        // Asks for 4 MiB so that bursts can queue until the test reads them; the kernel may grant
        // less, and the result is not looked at.
        setsockopt(m_Fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
        return m_Fd >= 0 && bind(m_Fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    }

    void SetTarget(const unsigned char ip[4], int port)
    {
        m_To = sockaddr_in{};
        m_To.sin_family = AF_INET;
        m_To.sin_port = htons(static_cast<uint16_t>(port));
        // The four bytes are already in network order, so they are copied without conversion.
        std::memcpy(&m_To.sin_addr, ip, 4);
    }

    void SendRaw(const std::vector<uint8_t>& bytes)
    {
        sendto(m_Fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&m_To),
               sizeof(m_To));
    }
    void Send(const VtlpDatagram& d) { SendRaw(d.Bytes()); }

    // The next datagram within the time, or one of size 0.
    VtlpDatagram Receive(int timeoutMs = 2000)
    {
        pollfd p{m_Fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return VtlpDatagram();
        uint8_t buf[2048];
        const ssize_t n = recv(m_Fd, buf, sizeof(buf), 0);
        return VtlpDatagram::Parse(buf, static_cast<int>(n));
    }

    // The next datagram within the time that is not a keep-alive.
    VtlpDatagram ReceiveData(int timeoutMs = 2000)
    {
        // The deadline is set once, so a steady flow of keep-alives can't prolong the wait.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            // Also keeps a negative time away from poll(), which would wait without limit.
            if (left.count() <= 0)
                return VtlpDatagram();
            VtlpDatagram d = Receive(static_cast<int>(left.count()));
            // Only flags of exactly 0x40 count as a keep-alive; with any other bit set the
            // datagram is returned. Size 0 means the time ran out.
            if (d.m_Size == 0 || d.m_Flags != 0x40)
                return d;
        }
    }

private:
    int m_Fd = -1;
    sockaddr_in m_To{};
};

#endif // NURVO_NETDEVICE_TESTS_VTLPTESTPEER_H
