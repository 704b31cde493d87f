/*
 * Checks the Linux socket layer through IXpSocket on the loopback interface, with both ends of
 * each exchange in one thread. Calls that wait therefore need data already queued or a time-out,
 * and sends come before the matching receives. Bound supplies a socket with a port chosen by the
 * system, and ConnectTcp builds a connected pair on top of it. The tests compare result codes,
 * lengths and times, and lengths are passed by reference: capacity in, size out. One test feeds
 * hand-built frames to UdpPayloadOffset without a socket, and the last two read transmit time
 * stamps.
 */
#include "Xp/Xp.h"
#include "Xp/XpSocketLinux.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <linux/net_tstamp.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <vector>

namespace {

// Takes the port in host byte order and stores it in network order. Port 0 asks the system to
// choose a free one at Bind.
sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in a;
    std::memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// The result points into the argument, so the address must outlive its use.
const sockaddr* Sa(const sockaddr_in& a) { return reinterpret_cast<const sockaddr*>(&a); }

// A socket bound to a free loopback port, with that port.
std::unique_ptr<IXpSocket> Bound(int type, sockaddr_in& address)
{
    // The checks in this function are EXPECT because ASSERT needs a function that returns void.
    // The socket is therefore returned even after a failed step.
    std::unique_ptr<IXpSocket> s(TheXpInstance.NewSocket());
    EXPECT_EQ(NURVO_OK, s->Init(type, 0));
    address = Loopback(0);
    EXPECT_EQ(NURVO_OK, s->Bind(Sa(address), sizeof(address)));
    int length = sizeof(address);
    // Replaces port 0 with the port actually assigned, so that callers can send or connect to this
    // address.
    EXPECT_EQ(NURVO_OK, s->GetName(reinterpret_cast<sockaddr*>(&address), length));
    EXPECT_EQ(static_cast<int>(sizeof(address)), length);
    return s;
}

// A connected TCP pair on loopback; a send buffer size other than 0 is set
// on the client before it connects.
void ConnectTcp(std::unique_ptr<IXpSocket>& client, std::unique_ptr<IXpSocket>& server,
                int sendBuffer = 0)
{
    sockaddr_in address;
    std::unique_ptr<IXpSocket> listener = Bound(SOCK_STREAM, address);
    ASSERT_EQ(NURVO_OK, listener->Listen(1));
    client.reset(TheXpInstance.NewSocket());
    ASSERT_EQ(NURVO_OK, client->Init(SOCK_STREAM, 0));
    if (sendBuffer != 0)
    {
        // The size is set before Connect so that it applies from the start of the connection.
        ASSERT_EQ(NURVO_OK, client->SetOpt(SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer)));
    }
    // The kernel completes the handshake for a listening socket by itself and queues the
    // connection. Connect can therefore return before Accept is called, which lets one thread play
    // both sides.
    ASSERT_EQ(NURVO_OK, client->Connect(Sa(address), sizeof(address)));
    IXpSocket* accepted = nullptr;
    ASSERT_EQ(NURVO_OK, listener->Accept(accepted));
    ASSERT_NE(nullptr, accepted);
    // Accept hands out a raw pointer that the caller must delete; server takes it over. The
    // listener closes when this function returns, which leaves the accepted connection open.
    server.reset(accepted);
}

TEST(XpSocketLinuxTest, EveryOperationNeedsInitAndInitOnlyOnce)
{
    std::unique_ptr<IXpSocket> s(TheXpInstance.NewSocket());
    sockaddr_in a = Loopback(0);
    char buffer[8];
    int length = sizeof(buffer);
    int addressLength = sizeof(a);
    int value = 0;
    IXpSocket* accepted = nullptr;
    uint64_t sec = 0, ns = 0;
    int offset = 0;
    // Each operation, in both its plain and its timed form, must be refused before Init rather
    // than reach the system without a socket.
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, s->Bind(Sa(a), sizeof(a)));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, s->Listen(1));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, s->Accept(accepted));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, s->Connect(Sa(a), sizeof(a)));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, s->GetName(reinterpret_cast<sockaddr*>(&a), addressLength));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, s->GetOpt(SOL_SOCKET, SO_TYPE, &value, length));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, s->SetOpt(SOL_SOCKET, SO_REUSEADDR, &value, sizeof(value)));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, s->IoCtl(0, nullptr));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, s->Receive(buffer, length, 0));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, s->Receive(buffer, length, 0, 0));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, s->ReceiveTxTime(buffer, length, 0, 0, offset, sec, ns));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED,
              s->ReceiveFrom(buffer, length, 0, reinterpret_cast<sockaddr*>(&a), addressLength));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, s->ReceiveFrom(buffer, length, 0,
                                                      reinterpret_cast<sockaddr*>(&a),
                                                      addressLength, 0));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, s->Send(buffer, 1, 0));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, s->Send(buffer, 1, 0, 0));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, s->SendTo(buffer, 1, 0, Sa(a), sizeof(a)));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, s->SendTo(buffer, 1, 0, Sa(a), sizeof(a), 0));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, s->SetBlocking(false));

    ASSERT_EQ(NURVO_OK, s->Init(SOCK_DGRAM, 0));
    EXPECT_EQ(NURVO_E_IN_USE, s->Init(SOCK_DGRAM, 0));
    // Close returns the object to its state before Init: operations are refused again, and a new
    // Init may even choose another address family.
    EXPECT_EQ(NURVO_OK, s->Close());
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, s->Bind(Sa(a), sizeof(a)));
    EXPECT_EQ(NURVO_OK, s->Init(AF_INET6, SOCK_DGRAM, 0));
}

TEST(XpSocketLinuxTest, CreationErrorsAreMapped)
{
    // The system gives a different reason for each row: a protocol that does not fit the type, an
    // unknown address family, and an invalid type value. The first two share one result code.
    struct Case { int family; int type; int protocol; NURVO_RESULT expected; };
    const Case cases[] = {
        {AF_INET, SOCK_DGRAM, IPPROTO_TCP, NURVO_E_NOT_SUPPORTED},
        {12345, SOCK_DGRAM, 0, NURVO_E_NOT_SUPPORTED},
        {AF_INET, 12345, 0, NURVO_E_INVALID_ARG},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<IXpSocket> s(TheXpInstance.NewSocket());
        EXPECT_EQ(c.expected, s->Init(c.family, c.type, c.protocol)) << c.family << " " << c.type;
    }
}

TEST(XpSocketLinuxTest, UdpOnLoopbackWithAndWithoutTimeOut)
{
    sockaddr_in to;
    std::unique_ptr<IXpSocket> receiver = Bound(SOCK_DGRAM, to);
    std::unique_ptr<IXpSocket> sender(TheXpInstance.NewSocket());
    ASSERT_EQ(NURVO_OK, sender->Init(SOCK_DGRAM, 0));

    char buffer[64];
    int length = sizeof(buffer);
    // Silent socket: OK with nothing after the time-out.
    const auto start = std::chrono::steady_clock::now();
    // A timed receive that expires is not an error: it returns OK and reports through length 0
    // that nothing came. Callers have to look at the length.
    EXPECT_EQ(NURVO_OK, receiver->Receive(buffer, length, 0, 30));
    EXPECT_EQ(0, length);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    // Non-blocking on an empty socket.
    length = sizeof(buffer);
    // length has to be set back to the capacity before each receive, as the previous call left 0
    // in it. Without a time-out argument, an empty non-blocking socket is an error instead of OK
    // with length 0.
    EXPECT_EQ(NURVO_E_INSUF_LOAD, receiver->Receive(buffer, length, MSG_DONTWAIT));
    ASSERT_EQ(NURVO_OK, receiver->SetBlocking(false));
    length = sizeof(buffer);
    EXPECT_EQ(NURVO_E_INSUF_LOAD, receiver->Receive(buffer, length, 0));
    // Back to blocking mode, so that the receives below do not depend on the datagram having
    // arrived already.
    ASSERT_EQ(NURVO_OK, receiver->SetBlocking(true));

    ASSERT_EQ(NURVO_OK, sender->SendTo("datagram", 8, 0, Sa(to), sizeof(to)));
    ASSERT_EQ(NURVO_OK, sender->SendTo("second", 6, 0, Sa(to), sizeof(to), 1000));
    sockaddr_in from;
    int fromLength = sizeof(from);
    length = sizeof(buffer);
    // Both datagrams are queued and would fit into the 64 bytes together, yet a receive returns
    // exactly one: 8 bytes here and 6 in the next call.
    ASSERT_EQ(NURVO_OK, receiver->ReceiveFrom(buffer, length, 0, reinterpret_cast<sockaddr*>(&from),
                                              fromLength, 30000));
    EXPECT_EQ(8, length);
    EXPECT_EQ(0, std::memcmp(buffer, "datagram", 8));
    EXPECT_EQ(htonl(INADDR_LOOPBACK), from.sin_addr.s_addr);
    length = sizeof(buffer);
    fromLength = sizeof(from);
    ASSERT_EQ(NURVO_OK, receiver->ReceiveFrom(buffer, length, 0,
                                              reinterpret_cast<sockaddr*>(&from), fromLength));
    EXPECT_EQ(6, length);

    // A negative capacity must be refused as a bad argument, since it would turn into a huge
    // unsigned size in the system call.
    length = -1;
    EXPECT_EQ(NURVO_E_INVALID_ARG, receiver->Receive(buffer, length, 0));
}

TEST(XpSocketLinuxTest, BindAndConnectErrorsAreMapped)
{
    sockaddr_in taken;
    std::unique_ptr<IXpSocket> first = Bound(SOCK_DGRAM, taken);
    std::unique_ptr<IXpSocket> second(TheXpInstance.NewSocket());
    ASSERT_EQ(NURVO_OK, second->Init(SOCK_DGRAM, 0));
    EXPECT_EQ(NURVO_E_IN_USE, second->Bind(Sa(taken), sizeof(taken)));
    sockaddr_in other = Loopback(0);
    // The system reports a second bind of the same socket as an invalid argument, not as an
    // address in use. Both cases are expected to give the same result code.
    EXPECT_EQ(NURVO_E_IN_USE, first->Bind(Sa(other), sizeof(other)));   // already bound

    // Not connected: a stream socket cannot receive.
    std::unique_ptr<IXpSocket> stream(TheXpInstance.NewSocket());
    ASSERT_EQ(NURVO_OK, stream->Init(SOCK_STREAM, 0));
    char c;
    int length = 1;
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, stream->Receive(&c, length, 0));
    // Listening is not a datagram operation.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, first->Listen(1));
}

TEST(XpSocketLinuxTest, TcpAcceptGivesAnOwnedInitialisedSocket)
{
    std::unique_ptr<IXpSocket> client, server;
    // An ASSERT inside ConnectTcp only leaves that function. This wrapper stops the test as well,
    // before it uses a null socket.
    ASSERT_NO_FATAL_FAILURE(ConnectTcp(client, server));

    ASSERT_EQ(NURVO_OK, client->Send("hello", 5, 0, 1000));
    char buffer[16];
    int length = sizeof(buffer);
    ASSERT_EQ(NURVO_OK, server->Receive(buffer, length, 0, 30000));
    EXPECT_EQ(5, length);
    // An accepted socket counts as initialised from the start, so it can be used at once and Init
    // is refused.
    EXPECT_EQ(NURVO_E_IN_USE, server->Init(SOCK_STREAM, 0));

    // The peer went away: sending fails instead of ending the process.
    server.reset();
    NURVO_RESULT result = NURVO_OK;
    // The first send can still succeed, because the reset only comes back once data has reached
    // the closed end. Hence the repetition until a send fails, with 100 as the limit. On Linux
    // such a send raises SIGPIPE by default, which would end the test program.
    for (int i = 0; i < 100 && result == NURVO_OK; ++i)
        result = client->Send("more", 4, 0);
    EXPECT_EQ(NURVO_E_INTERNAL, result);
}

TEST(XpSocketLinuxTest, SendTimesOutOnASocketThatStaysUnwritable)
{
    // Small buffers on both sides keep the amount of data needed to fill them low. The kernel
    // treats the value as a request and doubles it for its own bookkeeping.
    int small = 4096;
    std::unique_ptr<IXpSocket> client, server;
    ASSERT_NO_FATAL_FAILURE(ConnectTcp(client, server, small));
    ASSERT_EQ(NURVO_OK, server->SetOpt(SOL_SOCKET, SO_RCVBUF, &small, sizeof(small)));

    // Nobody reads: fill both buffers without blocking, then the wait ends.
    ASSERT_EQ(NURVO_OK, client->SetBlocking(false));
    std::vector<char> block(65536, 'x');
    NURVO_RESULT result = NURVO_OK;
    // The limit of 10000 blocks, about 655 MB, only keeps the loop from running forever if the
    // socket never refuses.
    for (int i = 0; i < 10000 && result == NURVO_OK; ++i)
        result = client->Send(block.data(), static_cast<int>(block.size()), 0);
    EXPECT_EQ(NURVO_E_INSUF_LOAD, result);
    // The timed form waits for the socket to become writable. When the wait ends it reports a
    // time-out, unlike the timed Receive, which returns OK with length 0.
    EXPECT_EQ(NURVO_E_TIMEOUT, client->Send(block.data(), 1, 0, 20));
}

TEST(XpSocketLinuxTest, TimeOutOptionsAreMilliseconds)
{
    std::unique_ptr<IXpSocket> s(TheXpInstance.NewSocket());
    ASSERT_EQ(NURVO_OK, s->Init(SOCK_DGRAM, 0));
    const uint32_t ms = 1500;
    // Linux itself takes a timeval for this option, while callers here pass 32-bit milliseconds.
    // The 1500 becomes 1 s and 500000 µs on the way in and must come back as 1500.
    ASSERT_EQ(NURVO_OK, s->SetOpt(SOL_SOCKET, SO_RCVTIMEO, &ms, sizeof(ms)));
    uint32_t back = 0;
    int length = sizeof(back);
    ASSERT_EQ(NURVO_OK, s->GetOpt(SOL_SOCKET, SO_RCVTIMEO, &back, length));
    EXPECT_EQ(1500u, back);
    // The length is that of the caller's 32-bit value, not of the system's timeval.
    EXPECT_EQ(4, length);

    // The kernel keeps the time in clock ticks. 20 ms is a whole number of them at 100, 250, 300
    // or 1000 ticks per second (2, 5, 6 or 20), so it reads back unchanged.
    const uint32_t sendMs = 20;
    ASSERT_EQ(NURVO_OK, s->SetOpt(SOL_SOCKET, SO_SNDTIMEO, &sendMs, sizeof(sendMs)));
    length = sizeof(back);
    ASSERT_EQ(NURVO_OK, s->GetOpt(SOL_SOCKET, SO_SNDTIMEO, &back, length));
    EXPECT_EQ(20u, back);

    // A blocking receive on a silent socket ends after the receive time-out.
    const uint32_t shortMs = 20;
    ASSERT_EQ(NURVO_OK, s->SetOpt(SOL_SOCKET, SO_RCVTIMEO, &shortMs, sizeof(shortMs)));
    sockaddr_in address = Loopback(0);
    ASSERT_EQ(NURVO_OK, s->Bind(Sa(address), sizeof(address)));
    char buffer[8];
    length = sizeof(buffer);
    // An expired SO_RCVTIMEO looks to the caller like an empty non-blocking socket. That differs
    // from the time-out argument of Receive, which gives OK and length 0.
    EXPECT_EQ(NURVO_E_INSUF_LOAD, s->Receive(buffer, length, 0));

    int type = 0;
    length = sizeof(type);
    // Options other than the two time-outs keep the system's own format, here an int.
    ASSERT_EQ(NURVO_OK, s->GetOpt(SOL_SOCKET, SO_TYPE, &type, length));
    EXPECT_EQ(SOCK_DGRAM, type);
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, s->SetOpt(SOL_SOCKET, 9999, &type, sizeof(type)));
    // Two bytes cannot hold the 32-bit millisecond value, so the call is refused instead of
    // reading past what the caller supplied.
    EXPECT_EQ(NURVO_E_INVALID_ARG, s->SetOpt(SOL_SOCKET, SO_RCVTIMEO, &type, 2));
}

// The expected offset is 14 bytes of Ethernet header, the IP header with its extensions, and 8
// bytes of UDP header. For 0x45 the low digit 5 counts 4-byte words, so 14 + 20 + 8 = 42; 0x46
// gives 14 + 24 + 8 = 46.
TEST(XpSocketLinuxTest, UdpPayloadOffsetOfTimeStampedFrames)
{
    struct Case { const char* what; std::vector<unsigned char> frame; int expected; };
    // Builds 12 zero bytes for the two MAC addresses, the EtherType with its high byte first, and
    // then the IP part. The IPv4 cases pass only the first IP byte; the rest of their header comes
    // from the zero padding.
    auto frame = [](unsigned etherType, std::vector<unsigned char> ip) {
        std::vector<unsigned char> f(12, 0);
        f.push_back(static_cast<unsigned char>(etherType >> 8));
        f.push_back(static_cast<unsigned char>(etherType));
        f.insert(f.end(), ip.begin(), ip.end());
        f.resize(f.size() + 64, 0);     // room for the rest of the packet
        return f;
    };
    // Only the version in byte 0 and the next-header number in byte 6 are filled in. Without
    // extensions the offset is 14 + 40 + 8 = 62.
    auto ipv6 = [](unsigned char next, std::vector<unsigned char> extensions) {
        std::vector<unsigned char> ip(40, 0);
        ip[0] = 0x60;
        ip[6] = next;
        ip.insert(ip.end(), extensions.begin(), extensions.end());
        return ip;
    };
    // An extension header starts with the number of the header after it, then its length in 8-byte
    // units beyond the first 8 bytes. Length 0 therefore means 8 bytes, and the offset becomes 62
    // + 8 = 70.
    std::vector<unsigned char> hopByHop(8, 0);
    hopByHop[0] = 17;                    // then UDP
    std::vector<unsigned char> routingThenOptions(16 + 8, 0);
    routingThenOptions[0] = 60;          // routing header of 16 bytes, then options
    // Length 1 means (1 + 1) * 8 = 16 bytes, which puts the options header at index 16. In total
    // 14 + 40 + 16 + 8 + 8 = 86.
    routingThenOptions[1] = 1;
    routingThenOptions[16] = 17;         // options header of 8 bytes, then UDP

    // The VLAN row expects -1: the tag takes the place of the EtherType, and the function does not
    // look behind it for the IPv4 header.
    const Case cases[] = {
        {"IPv4, 20-byte header", frame(0x0800, {0x45}), 42},
        {"IPv4, 24-byte header", frame(0x0800, {0x46}), 46},
        {"IPv6, UDP next", frame(0x86DD, ipv6(17, {})), 62},
        {"IPv6, hop-by-hop", frame(0x86DD, ipv6(0, hopByHop)), 70},
        {"IPv6, routing and options", frame(0x86DD, ipv6(43, routingThenOptions)), 86},
        {"VLAN tag", frame(0x8100, {0x45}), -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, XpSocketLinux::UdpPayloadOffset(c.frame.data(),
                                                               static_cast<int>(c.frame.size())))
            << c.what;

    // Frames too short for what their headers claim.
    std::vector<unsigned char> shortV4 = frame(0x0800, {0x4F});
    // 0x4F claims a header of 15 * 4 = 60 bytes, far more than the 20 bytes passed. The vector
    // itself is longer, so it is the stated length that must be respected.
    EXPECT_EQ(-1, XpSocketLinux::UdpPayloadOffset(shortV4.data(), 20));
    std::vector<unsigned char> chain = frame(0x86DD, ipv6(0, {}));
    // 54 is 14 + 40, so the data ends just where the announced hop-by-hop header would begin.
    EXPECT_EQ(-1, XpSocketLinux::UdpPayloadOffset(chain.data(), 54));
    EXPECT_EQ(-1, XpSocketLinux::UdpPayloadOffset(nullptr, 0));
}

TEST(XpSocketLinuxTest, ReceiveTxTimeTimesOutWithoutATimeStamp)
{
    sockaddr_in address;
    std::unique_ptr<IXpSocket> s = Bound(SOCK_DGRAM, address);
    char buffer[256];
    int length = sizeof(buffer);
    int offset = 0;
    uint64_t sec = 1, ns = 1;
    // No time stamps were requested on this socket, so none can arrive. In contrast to the timed
    // Receive, this is reported as a time-out, with length 0 and offset -1 to mark that there is
    // no payload.
    EXPECT_EQ(NURVO_E_TIMEOUT, s->ReceiveTxTime(buffer, length, 0, 20, offset, sec, ns));
    EXPECT_EQ(0, length);
    EXPECT_EQ(-1, offset);
}

TEST(XpSocketLinuxTest, ReceiveTxTimeFindsThePayloadOfASentDatagram)
{
    sockaddr_in to;
    std::unique_ptr<IXpSocket> receiver = Bound(SOCK_DGRAM, to);
    std::unique_ptr<IXpSocket> sender(TheXpInstance.NewSocket());
    ASSERT_EQ(NURVO_OK, sender->Init(SOCK_DGRAM, 0));
    // The first flag asks the kernel to stamp packets when they are sent, the second to report
    // software stamps. Both are needed to get anything back.
    const int flags = SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE;
    if (sender->SetOpt(SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof(flags)) != NURVO_OK)
        GTEST_SKIP() << "no transmit time stamps on this system";
    ASSERT_EQ(NURVO_OK, sender->SendTo("stamped!", 8, 0, Sa(to), sizeof(to)));

    char buffer[256];
    int length = sizeof(buffer);
    int offset = 0;
    uint64_t sec = 1, ns = 1;
    // Called on the sender, because the kernel returns the sent packet with its stamp to the
    // socket that sent it. The receiver only keeps the port open and never reads.
    ASSERT_EQ(NURVO_OK, sender->ReceiveTxTime(buffer, length, 0, 30000, offset, sec, ns));
    // The loopback frame: Ethernet, 20-byte IPv4 and UDP headers, payload.
    ASSERT_EQ(42, offset);
    // The 42 bytes of headers plus the 8 bytes of payload; the kernel hands back the whole frame,
    // not just the data that was sent.
    ASSERT_EQ(50, length);
    EXPECT_EQ(0, std::memcmp(buffer + offset, "stamped!", 8));
    // Software stamps only: the raw hardware stamp is zero.
    EXPECT_EQ(0u, sec);
    EXPECT_EQ(0u, ns);
}

} // namespace
