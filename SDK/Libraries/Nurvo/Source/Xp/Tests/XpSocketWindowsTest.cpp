// Sockets of the Windows layer over the loop-back interface.
#include "Xp/Xp.h"
#include "Xp/XpSocketWindows.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

namespace {

// Expects the port in host byte order. With port 0 the system picks one when the socket is bound.
sockaddr_in LoopBack(unsigned short port)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A socket bound to a port the system picks; its address.
std::unique_ptr<IXpSocket> BoundSocket(int type, sockaddr_in& address)
{
    // Returns null as soon as a step fails, and the unique_ptr then frees the socket. Callers must
    // check for null before use.
    std::unique_ptr<IXpSocket> socket(TheXpInstance.NewSocket());
    if (socket->Init(type, 0) != NURVO_OK)
        return nullptr;
    address = LoopBack(0);
    if (socket->Bind(reinterpret_cast<sockaddr*>(&address), sizeof(address)) != NURVO_OK)
        return nullptr;
    int length = sizeof(address);
    // Overwrites port 0 in address with the port that was assigned, which the other side needs as
    // its destination.
    if (socket->GetName(reinterpret_cast<sockaddr*>(&address), length) != NURVO_OK)
        return nullptr;
    return socket;
}

TEST(XpSocketWindowsTest, DatagramsArriveIntactAndInOrder)
{
    sockaddr_in rxAddress;
    sockaddr_in txAddress;
    std::unique_ptr<IXpSocket> rx = BoundSocket(SOCK_DGRAM, rxAddress);
    std::unique_ptr<IXpSocket> tx = BoundSocket(SOCK_DGRAM, txAddress);
    ASSERT_NE(nullptr, rx);
    ASSERT_NE(nullptr, tx);
    // 1 << 22 is 4 MiB. The result of SetOpt is not checked because the test does not depend on
    // it: at most one datagram is under way at a time.
    int size = 1 << 22;
    rx->SetOpt(SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    const int kCount = 1000;
    const int kSize = 1316;
    std::vector<char> packet(kSize);
    // Larger than the 1316 bytes sent, so that a datagram that came back too long would show in
    // its length instead of being cut to fit.
    std::vector<char> received(2048);
    for (int i = 0; i < kCount; ++i)
    {
        // The first byte is i * 31, cut to 8 bits, so neighbouring packets differ from the start:
        // 0, 31, 62 and so on. A lost, repeated or swapped neighbour fails the comparison below.
        for (int j = 0; j < kSize; ++j)
            packet[j] = static_cast<char>(i * 31 + j);
        ASSERT_EQ(NURVO_OK, tx->SendTo(packet.data(), kSize, 0,
                                       reinterpret_cast<sockaddr*>(&rxAddress),
                                       sizeof(rxAddress), 5000));
        // Received as they go, so that no buffer can overflow.
        int length = static_cast<int>(received.size());
        sockaddr_in from = {};
        int fromLength = sizeof(from);
        ASSERT_EQ(NURVO_OK, rx->ReceiveFrom(received.data(), length, 0,
                                            reinterpret_cast<sockaddr*>(&from), fromLength,
                                            5000));
        ASSERT_EQ(kSize, length) << i;
        ASSERT_EQ(0, std::memcmp(packet.data(), received.data(), kSize)) << i;
        // Both ports are in network byte order and can be compared directly. tx was bound
        // explicitly so that its port is known here.
        EXPECT_EQ(txAddress.sin_port, from.sin_port);
    }
}

// The Linux build's echo peer (a program of the Linux build, which wine
// starts like its own); empty with the reason when there is none.
std::string LinuxEchoPeer(std::string& reason)
{
    // The directory has to be an absolute Linux path, as it is joined directly to the drive. For
    // example, /b/linux becomes Z:\b\linux\SDK\Tools\UdpEchoPeer\UdpEchoPeer once the slashes are
    // turned.
    const char* dir = std::getenv("NURVO_LINUX_BUILD_DIR");
    if (dir == nullptr)
    {
        reason = "NURVO_LINUX_BUILD_DIR (the Linux build with SDK/Tools/UdpEchoPeer) is not set";
        return std::string();
    }
    // The Linux root is drive Z: under wine.
    std::string path = std::string("Z:") + dir + "/SDK/Tools/UdpEchoPeer/UdpEchoPeer";
    for (char& c : path)
        if (c == '/')
            c = '\\';
    // Checks for the file beforehand, so that a missing program leads to a stated reason and not
    // to a failed process start.
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES)
    {
        reason = path + " is missing";
        return std::string();
    }
    return path;
}

TEST(XpSocketWindowsTest, DatagramsBothWaysWithTheLinuxSocket)
{
    std::string reason;
    const std::string peer = LinuxEchoPeer(reason);
    if (peer.empty())
    {
        // On a build server that sets CI to true, a missing peer is a failure, so that the test
        // cannot drop out unnoticed. Elsewhere it is only skipped.
        const char* ci = std::getenv("CI");
        if (ci != nullptr && std::string(ci) == "true")
            FAIL() << reason;
        GTEST_SKIP() << reason;
    }
    sockaddr_in address;
    std::unique_ptr<IXpSocket> socket = BoundSocket(SOCK_DGRAM, address);
    ASSERT_NE(nullptr, socket);
    const int kCount = 1000;
    const int kSize = 1316;
    // The path is quoted because it may contain spaces. The port is converted to host order to be
    // readable as a number, and the peer also gets the number of datagrams.
    std::string commandLine = "\"" + peer + "\" " + std::to_string(ntohs(address.sin_port)) + " "
                              + std::to_string(kCount);
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // The command line is passed as a writable buffer, as the Windows interface asks for a
    // non-const pointer. No handles are inherited.
    ASSERT_TRUE(CreateProcessA(peer.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process));
    // The thread handle is not needed and is closed at once, while the process handle is kept for
    // the wait at the end.
    CloseHandle(process.hThread);
    // The peer's first datagram tells its address.
    std::vector<char> received(2048);
    int length = static_cast<int>(received.size());
    sockaddr_in from = {};
    int fromLength = sizeof(from);
    // The long time-out allows for the start of the other program. The socket was bound before
    // that start, so the first datagram cannot come too early.
    ASSERT_EQ(NURVO_OK, socket->ReceiveFrom(received.data(), length, 0,
                                            reinterpret_cast<sockaddr*>(&from), fromLength,
                                            30000));
    ASSERT_EQ(5, length);
    std::vector<char> packet(kSize);
    for (int i = 0; i < kCount; ++i)
    {
        for (int j = 0; j < kSize; ++j)
            packet[j] = static_cast<char>(i * 7 + j * 13);
        // Each datagram waits for its echo before the next one goes out. This keeps the order
        // fixed and the socket buffers nearly empty.
        ASSERT_EQ(NURVO_OK, socket->SendTo(packet.data(), kSize, 0,
                                           reinterpret_cast<sockaddr*>(&from), fromLength));
        length = static_cast<int>(received.size());
        ASSERT_EQ(NURVO_OK, socket->Receive(received.data(), length, 0, 10000)) << i;
        // The buffer still holds the previous echo, so length and content are both checked. The
        // pattern depends on i, which makes a late echo of the packet before fail the comparison.
        ASSERT_EQ(kSize, length) << i;
        ASSERT_EQ(0, std::memcmp(packet.data(), received.data(), kSize)) << i;
    }
    // Gives the peer up to 30 seconds to end before its handle is closed. Closing the handle does
    // not end the process.
    WaitForSingleObject(process.hProcess, 30000);
    CloseHandle(process.hProcess);
}

TEST(XpSocketWindowsTest, TimedReceiveAndSendThatExpire)
{
    sockaddr_in rxAddress;
    std::unique_ptr<IXpSocket> rx = BoundSocket(SOCK_DGRAM, rxAddress);
    ASSERT_NE(nullptr, rx);
    char buffer[64];
    int length = sizeof(buffer);
    // An expired receive counts as success with length 0, the same contract as in the Linux layer.
    EXPECT_EQ(NURVO_OK, rx->Receive(buffer, length, 0, 20));
    EXPECT_EQ(0, length);

    // A TCP peer that reads nothing: the sender's buffers fill up.
    sockaddr_in listenAddress;
    std::unique_ptr<IXpSocket> listener = BoundSocket(SOCK_STREAM, listenAddress);
    ASSERT_NE(nullptr, listener);
    ASSERT_EQ(NURVO_OK, listener->Listen(1));
    std::unique_ptr<IXpSocket> sender(TheXpInstance.NewSocket());
    ASSERT_EQ(NURVO_OK, sender->Init(SOCK_STREAM, IPPROTO_TCP));
    int small = 4096;
    sender->SetOpt(SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    // Windows completes the connection from the listener's backlog, so Connect returns although
    // Accept is only called afterwards, on the same thread.
    ASSERT_EQ(NURVO_OK, sender->Connect(reinterpret_cast<sockaddr*>(&listenAddress),
                                        sizeof(listenAddress)));
    IXpSocket* raw = nullptr;
    ASSERT_EQ(NURVO_OK, listener->Accept(raw));
    // Takes ownership of the accepted socket and keeps it open without reading. If it were closed,
    // the sends would fail instead of running into the time-out.
    std::unique_ptr<IXpSocket> peer(raw);
    // In blocking mode a send of 65536 bytes could stay inside the system call once the buffers
    // are nearly full, and the 20 ms limit would never come into play.
    ASSERT_EQ(NURVO_OK, sender->SetBlocking(false));
    std::vector<char> chunk(65536, 'x');
    // Non-blocking sends fill the buffers (a refused one is WSAEWOULDBLOCK)
    // until the wait for writability expires.
    NURVO_RESULT result = NURVO_OK;
    // Only a time-out ends the loop early. A refused send is tolerated, because a socket can count
    // as writable and still turn down a large block; the next round waits again. The upper limit
    // keeps the test finite.
    for (int i = 0; i < 100000 && result != NURVO_E_TIMEOUT; ++i)
    {
        result = sender->Send(chunk.data(), static_cast<int>(chunk.size()), 0, 20);
        ASSERT_TRUE(result == NURVO_OK || result == NURVO_E_TIMEOUT
                    || result == NURVO_E_INTERNAL) << result;
    }
    EXPECT_EQ(NURVO_E_TIMEOUT, result);
}

TEST(XpSocketWindowsTest, LifeCycle)
{
    std::unique_ptr<IXpSocket> socket(TheXpInstance.NewSocket());
    char buffer[4];
    int length = 4;
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, socket->Receive(buffer, length, 0));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, socket->Send(buffer, 4, 0));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, socket->Listen(1));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, socket->SetBlocking(true));
    // WSAEPROTONOSUPPORT; the failed start leaves nothing behind.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, socket->Init(AF_INET, SOCK_STREAM, IPPROTO_UDP));
    // Succeeds only if the failed Init above left the object uninitialised, since an initialised
    // one answers NURVO_E_IN_USE, as the next line shows.
    ASSERT_EQ(NURVO_OK, socket->Init(SOCK_DGRAM, 0));
    EXPECT_EQ(NURVO_E_IN_USE, socket->Init(SOCK_DGRAM, 0));
    sockaddr_in address = LoopBack(0);
    ASSERT_EQ(NURVO_OK, socket->Bind(reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    ASSERT_EQ(NURVO_OK, socket->Close());
    // A new socket: binding again works.
    ASSERT_EQ(NURVO_OK, socket->Init(SOCK_DGRAM, 0));
    // Windows refuses to bind the same socket twice, so success here shows that Init made a new
    // one. The address still has port 0, so any free port will do.
    EXPECT_EQ(NURVO_OK, socket->Bind(reinterpret_cast<sockaddr*>(&address), sizeof(address)));
}

// A packet with a header of headerLength bytes and the given records.
std::vector<unsigned char> TxPacket(int headerLength,
                                    const std::vector<std::vector<unsigned char>>& records)
{
    // The header length goes into bytes 2 and 3, high byte first: 4000 is 0x0FA0 and is stored as
    // 0x0F, 0xA0. headerLength must be at least 4 for these bytes to exist. The records follow
    // without padding.
    std::vector<unsigned char> packet(static_cast<size_t>(headerLength), 0);
    packet[2] = static_cast<unsigned char>(headerLength >> 8);
    packet[3] = static_cast<unsigned char>(headerLength);
    for (const std::vector<unsigned char>& r : records)
        packet.insert(packet.end(), r.begin(), r.end());
    return packet;
}

// Builds a record of 2 bytes type, 2 bytes length, both high byte first, and the value. A
// statedLength of 0 or more replaces the length field only and leaves the value as it is, so a
// record can claim more than it holds: 60000 is written as 0xEA, 0x60 in front of 30 real bytes.
std::vector<unsigned char> Record(unsigned type, std::vector<unsigned char> value,
                                  int statedLength = -1)
{
    const int length = statedLength >= 0 ? statedLength : static_cast<int>(value.size());
    std::vector<unsigned char> record = {static_cast<unsigned char>(type >> 8),
                                         static_cast<unsigned char>(type),
                                         static_cast<unsigned char>(length >> 8),
                                         static_cast<unsigned char>(length)};
    record.insert(record.end(), value.begin(), value.end());
    return record;
}

// Layout of the 22 bytes: the 3 bytes of TxTimeOui, 0x02, two zero bytes, the second time at 6 to
// 13 and the first time at 14 to 21. The two times use different byte values, so mixing them up is
// noticed.
std::vector<unsigned char> TimeValue()
{
    std::vector<unsigned char> value(22);
    std::memcpy(value.data(), XpSocketWindows::TxTimeOui, 3);
    value[3] = 0x02;
    for (int i = 0; i < 8; ++i)
    {
        value[6 + i] = static_cast<unsigned char>(0x10 + i);   // second time
        value[14 + i] = static_cast<unsigned char>(0x20 + i);  // first time
    }
    return value;
}

TEST(XpSocketWindowsTest, TransmitTimeRecordsAreFoundOnlyWithinTheData)
{
    uint64_t firstExpected = 0;
    uint64_t secondExpected = 0;
    const std::vector<unsigned char> value = TimeValue();
    // The times are copied out as they lie in memory, without changing the byte order, which is
    // what FindTxTimes is expected to do as well.
    std::memcpy(&firstExpected, value.data() + 14, 8);
    std::memcpy(&secondExpected, value.data() + 6, 8);
    std::vector<unsigned char> wrongTail = value;
    // Byte 4 is zero in a valid record; with any other content there the record must not be taken
    // for a time record.
    wrongTail[4] = 1;

    struct Case { const char* what; std::vector<unsigned char> packet; bool found; };
    // In the first row the time record starts at 8 + 4 + 3 = 15, so the search has to step by the
    // exact record length, without alignment. In the row with 21 bytes, eight more bytes follow
    // the record: there is enough data in the packet, but the record itself is too short and must
    // be rejected.
    const Case cases[] = {
        {"after another record", TxPacket(8, {Record(1, {1, 2, 3}), Record(3, value)}), true},
        {"no time record", TxPacket(8, {Record(1, std::vector<unsigned char>(30))}), false},
        {"other tail bytes", TxPacket(8, {Record(3, wrongTail)}), false},
        {"type 3 shorter than 22", TxPacket(8, {Record(3, std::vector<unsigned char>(
                                                           value.begin(), value.begin() + 21)),
                                                std::vector<unsigned char>(8)}), false},
        {"header beyond the data", TxPacket(4000, {}), false},
        {"record length beyond the data", TxPacket(8, {Record(1, std::vector<unsigned char>(30),
                                                              60000)}), false},
        {"three bytes", std::vector<unsigned char>{0, 0, 0}, false},
    };
    for (const Case& c : cases)
    {
        // An exact-size copy: reading past it is a fault the heap checks see.
        std::vector<unsigned char> exact(c.packet);
        // TxPacket really built the 4000 header bytes. Cutting the copy to 30 leaves a stated
        // header length that points far past the end.
        if (std::string(c.what) == "header beyond the data")
            exact.resize(30);
        uint64_t first = 7;
        uint64_t second = 7;
        EXPECT_EQ(c.found, XpSocketWindows::FindTxTimes(exact.data(),
                                                        static_cast<int>(exact.size()), first,
                                                        second)) << c.what;
        // For packets without a time record only the return value is checked, not what happens to
        // first and second.
        if (c.found)
        {
            EXPECT_EQ(firstExpected, first) << c.what;
            EXPECT_EQ(secondExpected, second) << c.what;
        }
    }
}

TEST(XpSocketWindowsTest, ReceiveTxTimeHandsOutTheTimesOfAReceivedRecord)
{
    sockaddr_in rxAddress;
    sockaddr_in txAddress;
    std::unique_ptr<IXpSocket> rx = BoundSocket(SOCK_DGRAM, rxAddress);
    std::unique_ptr<IXpSocket> tx = BoundSocket(SOCK_DGRAM, txAddress);
    ASSERT_NE(nullptr, rx);
    const std::vector<unsigned char> with = TxPacket(8, {Record(3, TimeValue())});
    // A well-formed packet whose only record has another type, so the search runs through it and
    // finds nothing.
    const std::vector<unsigned char> without = TxPacket(8, {Record(2, std::vector<unsigned char>(40))});
    for (const std::vector<unsigned char>* packet : {&with, &without})
    {
        ASSERT_EQ(NURVO_OK, tx->SendTo(reinterpret_cast<const char*>(packet->data()),
                                       static_cast<int>(packet->size()), 0,
                                       reinterpret_cast<sockaddr*>(&rxAddress),
                                       sizeof(rxAddress)));
        char buffer[256];
        int length = sizeof(buffer);
        // The outputs start at 5, so the zeros expected below can only come from the call itself.
        int flag = 5;
        uint64_t first = 5;
        uint64_t second = 5;
        ASSERT_EQ(NURVO_OK, rx->ReceiveTxTime(buffer, length, 0, 5000, flag, first, second));
        // The whole packet is handed out along with the times: 8 + 4 + 22 = 34 bytes with the time
        // record and 8 + 4 + 40 = 52 without it.
        EXPECT_EQ(static_cast<int>(packet->size()), length);
        EXPECT_EQ(0, flag);
        if (packet == &with)
        {
            // Offset 26 is 8 bytes of packet header, 4 bytes of record head and the position 14
            // within the value. The second time lies at 8 + 4 + 6 = 18.
            EXPECT_EQ(0, std::memcmp(&first, packet->data() + 8 + 4 + 14, 8));
            EXPECT_EQ(0, std::memcmp(&second, packet->data() + 8 + 4 + 6, 8));
        }
        else
        {
            // A packet without times is still received successfully; the caller recognises it by
            // both times being zero.
            EXPECT_EQ(0u, first);
            EXPECT_EQ(0u, second);
        }
    }
}

TEST(XpSocketWindowsTest, WinsockErrorConversions)
{
    using Op = XpSocketWindows::Op;
    struct Case { Op op; int error; NURVO_RESULT result; };
    // The same Winsock error can mean different things depending on the call, so ErrorOf needs
    // both. WSAEINVAL gives 4104 for Bind, 4167 for Listen and 4228 for Accept. The results are
    // written as numbers, so a changed value behind a result name fails here too.
    const Case cases[] = {
        {Op::Bind, WSAEACCES, 4107}, {Op::Bind, WSAEADDRNOTAVAIL, 4140},
        {Op::Bind, WSAEINVAL, 4104}, {Op::Bind, WSAENOBUFS, 4227}, {Op::Bind, WSAEADDRINUSE, 4126},
        {Op::Listen, WSAEINVAL, 4167}, {Op::Listen, WSAEMFILE, 4227},
        {Op::Listen, WSAEISCONN, 4104}, {Op::Accept, WSAEINVAL, 4228},
        {Op::Accept, WSAEOPNOTSUPP, 4119}, {Op::Accept, WSAEINPROGRESS, 4104},
        {Op::Connect, WSAEACCES, 4107}, {Op::Connect, WSAEAFNOSUPPORT, 4119},
        {Op::Connect, WSAEALREADY, 4104}, {Op::Connect, WSAEADDRNOTAVAIL, 4140},
        {Op::Connect, WSAETIMEDOUT, 4157}, {Op::Connect, WSAECONNREFUSED, 4126},
        {Op::GetName, WSAEFAULT, 4097}, {Op::GetName, WSAEINVAL, 4167},
        {Op::GetOpt, WSAENOPROTOOPT, 4140}, {Op::GetOpt, WSAENOTCONN, 4097},
        {Op::IoCtl, WSAEFAULT, 4140}, {Op::IoCtl, WSAEINPROGRESS, 4104},
        {Op::SetOpt, WSAEFAULT, 4097}, {Op::SetOpt, WSAENOPROTOOPT, 4119},
        {Op::SetOpt, WSAEADDRNOTAVAIL, 4273}, {Op::Receive, WSAEINVAL, 4167},
        {Op::Receive, WSAENOTCONN, 4117}, {Op::Receive, WSAETIMEDOUT, 4157},
        {Op::Receive, WSAECONNRESET, 4126}, {Op::Send, WSAEACCES, 4107},
        {Op::Send, WSAEOPNOTSUPP, 4119}, {Op::Send, WSAENOBUFS, 4227},
        {Op::Send, WSAENOTCONN, 4117}, {Op::Send, WSAEWOULDBLOCK, 4126},
    };
    // The operation and the error code are printed on failure, because the table rows have no
    // names.
    for (const Case& c : cases)
        EXPECT_EQ(c.result, XpSocketWindows::ErrorOf(c.op, c.error))
            << static_cast<int>(c.op) << " " << c.error;
}

} // namespace
