// The Vtlp datagram codec, the channel's socket handling and sends, and the
// dating of status datagrams.
#include "NetDevice/VtlpChannel.h"
#include "NetDevice/VtlpRxTimeAnchor.h"
#include "VtlpTestPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// A real socket that records what the channel does with it.
class RecordingSocket : public IXpSocket
{
public:
    // Takes a fresh socket from the platform factory. The wrapper owns it and deletes it in the
    // destructor, so the calls reach the network as they would without the recording.
    RecordingSocket() : m_pReal(Xp::Instance()->NewSocket()) {}
    ~RecordingSocket() override { delete m_pReal; }

    // Returns a copy made under the lock, so a test can walk through the entries while the
    // channel's threads may still be adding to the list.
    std::vector<std::string> Log()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Log;
    }

    // Calls that are passed on without a note, such as this one, do not appear in the order the
    // tests compare.
    NURVO_RESULT Init(int type, int protocol) override { return m_pReal->Init(type, protocol); }
    NURVO_RESULT Init(int f, int t, int p) override { return m_pReal->Init(f, t, p); }
    // The note is made before the call is passed on, so the log shows the order in which the
    // channel asked, even when the real socket then fails.
    NURVO_RESULT Close() override { Note("close"); return m_pReal->Close(); }
    NURVO_RESULT Bind(const sockaddr* a, int l) override { return m_pReal->Bind(a, l); }
    NURVO_RESULT Listen(int b) override { return m_pReal->Listen(b); }
    NURVO_RESULT Accept(IXpSocket*& s) override { return m_pReal->Accept(s); }
    NURVO_RESULT Connect(const sockaddr* a, int l) override { return m_pReal->Connect(a, l); }
    NURVO_RESULT GetName(sockaddr* a, int& l) override { return m_pReal->GetName(a, l); }
    NURVO_RESULT GetOpt(int l, int o, void* v, int& n) override { return m_pReal->GetOpt(l, o, v, n); }
    NURVO_RESULT IoCtl(unsigned r, void* a) override { return m_pReal->IoCtl(r, a); }
    // Receives are left out of the log: they come from the receive thread at times no test
    // controls and would land between the sends at random.
    NURVO_RESULT Receive(char* b, int& l, int f) override { return m_pReal->Receive(b, l, f); }
    NURVO_RESULT Receive(char* b, int& l, int f, int t) override
    {
        return m_pReal->Receive(b, l, f, t);
    }
    NURVO_RESULT ReceiveTxTime(char* b, int& l, int f, int t, int& o, uint64_t& s,
                               uint64_t& n) override
    {
        return m_pReal->ReceiveTxTime(b, l, f, t, o, s, n);
    }
    NURVO_RESULT ReceiveFrom(char* b, int& l, int f, sockaddr* a, int& al) override
    {
        return m_pReal->ReceiveFrom(b, l, f, a, al);
    }
    NURVO_RESULT ReceiveFrom(char* b, int& l, int f, sockaddr* a, int& al, int t) override
    {
        return m_pReal->ReceiveFrom(b, l, f, a, al, t);
    }
    NURVO_RESULT Send(const char* b, int l, int f) override { return m_pReal->Send(b, l, f); }
    // Only the sends with a timeout are noted, here and in SendTo. A channel using the overload
    // without one would leave no entry, and the comparison of the log would fail.
    NURVO_RESULT Send(const char* b, int l, int f, int t) override
    {
        Note("send");
        return m_pReal->Send(b, l, f, t);
    }
    NURVO_RESULT SendTo(const char* b, int l, int f, const sockaddr* a, int al) override
    {
        return m_pReal->SendTo(b, l, f, a, al);
    }
    NURVO_RESULT SendTo(const char* b, int l, int f, const sockaddr* a, int al, int t) override
    {
        Note("send");
        return m_pReal->SendTo(b, l, f, a, al, t);
    }
    NURVO_RESULT SetBlocking(bool blocking) override
    {
        // Both directions are noted under different names, so the log shows on which side of a
        // send the switch was made.
        Note(blocking ? "blocking" : "non-blocking");
        return m_pReal->SetBlocking(blocking);
    }
    NURVO_RESULT SetOpt(int l, int o, const void* v, int n) override
    {
        return m_pReal->SetOpt(l, o, v, n);
    }
    NURVO_RESULT ShutdownReceive() override
    {
        Note("shutdown");
        return m_pReal->ShutdownReceive();
    }

private:
    // Takes the lock because the test's thread and the receive thread may both call into the
    // socket.
    void Note(const char* what)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Log.push_back(what);
    }
    IXpSocket* m_pReal;
    std::mutex m_Lock;
    std::vector<std::string> m_Log;
};

// Collects what the receive thread hands over.
struct Received
{
    std::mutex m_Lock;
    std::vector<VtlpMessage> m_Messages;
    // Holds the bytes of each message at the same index as m_Messages. The copied messages keep
    // only a pointer to the payload, which need not be valid once the callback has returned.
    std::vector<std::vector<unsigned char>> m_Payloads;

    static void Callback(void* context, VtlpMessage& message)
    {
        Received* self = static_cast<Received*>(context);
        std::lock_guard<std::mutex> lock(self->m_Lock);
        self->m_Messages.push_back(message);
        // Without a payload the length counts as 0, so both ends of the range are null and the
        // entry is an empty vector. The two lists therefore stay equally long.
        self->m_Payloads.emplace_back(
            message.m_pPayload, message.m_pPayload + (message.m_pPayload ? message.m_PayloadLength : 0));
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Messages.size();
    }
    bool WaitFor(size_t n)
    {
        // Polls up to 500 times with 5 ms between, about 2.5 seconds in all, and ends as soon as n
        // messages are there.
        for (int i = 0; i < 500 && Count() < n; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // More than n messages also count as success, so a test that wants an exact number has to
        // check Count itself.
        return Count() >= n;
    }
};

const unsigned char Loopback[4] = {127, 0, 0, 1};

// A negative by cuts bytes off the end, a positive one appends zeros: 1032 bytes with -1 become
// 1031. The sum is formed in int so that a negative by stays negative.
std::vector<uint8_t> Resized(std::vector<uint8_t> bytes, int by)
{
    bytes.resize(static_cast<size_t>(static_cast<int>(bytes.size()) + by));
    return bytes;
}

TEST(VtlpCodecTest, ADatagramOfTheWrongSizeIsRefused)
{
    const std::vector<uint8_t> data(1024, 0x5A);
    VtlpDatagram plain;
    plain.m_Flags = 0x10;
    plain.m_Payload = data;
    VtlpDatagram status = plain;
    status.m_Status = true;
    // One byte less than the 28 that the header takes with the status extension. The flag 0x80 in
    // the first byte is what makes 27 too few; without it 8 bytes of header are enough.
    std::vector<uint8_t> shortStatus(27, 0);
    shortStatus[0] = 0x80;

    // The cases sit on both sides of each limit. With 1024 bytes of payload the exact size is 8 +
    // 1024 = 1032, and both 1031 and 1033 are refused, so a datagram with bytes left over is as
    // invalid as a short one.
    const struct
    {
        const char* m_Name;
        std::vector<uint8_t> m_Bytes;
        bool m_Valid;
    } cases[] = {
        {"7 bytes", std::vector<uint8_t>(7, 0), false},
        {"27 bytes with a status extension", shortStatus, false},
        {"exact", plain.Bytes(), true},
        {"one byte short", Resized(plain.Bytes(), -1), false},
        {"one byte over", Resized(plain.Bytes(), 1), false},
        {"status, exact", status.Bytes(), true},
        {"status, one byte short", Resized(status.Bytes(), -1), false},
        {"8-byte keep-alive", std::vector<uint8_t>{0x40, 0, 0, 0, 0, 0, 0, 0}, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        VtlpMessage m;
        EXPECT_EQ(c.m_Valid ? NURVO_OK : VtlpChannel::InvalidDatagram,
                  VtlpChannel::ParseBuffer(c.m_Bytes.data(), static_cast<int>(c.m_Bytes.size()), m));
    }
}

TEST(VtlpCodecTest, EncodesAndDecodesEveryField)
{
    std::vector<unsigned char> payload(1024);
    // 13 is odd, so the values run through all 256 bytes before repeating. A payload shifted by a
    // byte would not compare equal.
    for (size_t i = 0; i < payload.size(); i++)
        payload[i] = static_cast<unsigned char>(i * 13);
    VtlpMessage m;
    // 0x100 lies in the second flag byte, so this also covers bit 8, the highest flag bit that is
    // read back.
    m.m_Flags = 0x10 | 0x100;
    m.m_PayloadLength = 1024;
    m.m_SeqNum = 0xBEEF;
    m.m_pPayload = payload.data();
    unsigned char buffer[1500];
    int length = 0;
    ASSERT_EQ(NURVO_OK, VtlpChannel::CreateBuffer(m, buffer, sizeof(buffer), length));
    ASSERT_EQ(1032, length);
    // 1024 is 0x0400 and is sent with the high byte first, as is the sequence number after it.
    EXPECT_EQ(0x04, buffer[2]);
    EXPECT_EQ(0x00, buffer[3]);
    EXPECT_EQ(0xBE, buffer[4]);
    EXPECT_EQ(0xEF, buffer[5]);
    VtlpMessage back;
    ASSERT_EQ(NURVO_OK, VtlpChannel::ParseBuffer(buffer, length, back));
    EXPECT_EQ(0x110, back.m_Flags);
    EXPECT_EQ(1024, back.m_PayloadLength);
    EXPECT_EQ(0xBEEF, back.m_SeqNum);
    // The parsed payload points into the datagram's buffer, 8 bytes in, and is not a copy. It is
    // valid only as long as that buffer is left unchanged.
    ASSERT_EQ(buffer + 8, back.m_pPayload);
    EXPECT_EQ(0, memcmp(payload.data(), back.m_pPayload, 1024));

    // Flag bits 9 to 15 are written but not read; the status extension's
    // two little-endian words and four big-endian ones come back.
    VtlpMessage s;
    s.m_Flags = 0xFE80;
    s.m_SeqNum = 7;
    s.m_DevTimeStamp = 0x01020304;
    s.m_DevBufLoad = 0x05060708;
    s.m_DevStatus = 0x0600;
    s.m_DevError = 0x1234;
    s.m_StatusA = 213000000;
    s.m_StatusB = 42;
    ASSERT_EQ(NURVO_OK, VtlpChannel::CreateBuffer(s, buffer, sizeof(buffer), length));
    // 8 bytes of header plus 20 of extension: four words of 32 bits and two of 16.
    ASSERT_EQ(28, length);
    EXPECT_EQ(0xFE, buffer[1]);
    // 0x0600 is written low byte first, 00 then 06, and the low byte 0x34 of the error word
    // follows at offset 18.
    EXPECT_EQ(0x00, buffer[16]);
    EXPECT_EQ(0x06, buffer[17]);
    EXPECT_EQ(0x34, buffer[18]);
    // back still holds the flags and the payload pointer of the first message. The checks below
    // therefore also show that parsing clears the pointer when a datagram has no payload.
    ASSERT_EQ(NURVO_OK, VtlpChannel::ParseBuffer(buffer, length, back));
    EXPECT_EQ(0x80, back.m_Flags);
    EXPECT_EQ(0x01020304u, back.m_DevTimeStamp);
    EXPECT_EQ(0x05060708u, back.m_DevBufLoad);
    EXPECT_EQ(0x0600, back.m_DevStatus);
    EXPECT_EQ(0x1234, back.m_DevError);
    EXPECT_EQ(213000000u, back.m_StatusA);
    EXPECT_EQ(42u, back.m_StatusB);
    EXPECT_EQ(nullptr, back.m_pPayload);
}

TEST(VtlpCodecTest, RefusesBuffersTooShortAndAPayloadFlagWithoutPayload)
{
    unsigned char payload[1024] = {};
    unsigned char buffer[1500];
    int length = 0;
    VtlpMessage keepAlive;
    keepAlive.m_Flags = 0x40;
    VtlpMessage status;
    status.m_Flags = 0x80;
    VtlpMessage data;
    data.m_Flags = 0x10;
    data.m_PayloadLength = 1024;
    data.m_pPayload = payload;
    VtlpMessage noPayload = data;
    noPayload.m_pPayload = nullptr;
    // Each buffer is one byte smaller than needed: 7 for 8, 27 for 28 and 1031 for 1032. The one
    // call with exactly 8 shows that the limit itself is accepted.
    EXPECT_EQ(VtlpChannel::InvalidDatagram, VtlpChannel::CreateBuffer(keepAlive, buffer, 7, length));
    EXPECT_EQ(NURVO_OK, VtlpChannel::CreateBuffer(keepAlive, buffer, 8, length));
    EXPECT_EQ(VtlpChannel::InvalidDatagram, VtlpChannel::CreateBuffer(status, buffer, 27, length));
    EXPECT_EQ(VtlpChannel::InvalidDatagram, VtlpChannel::CreateBuffer(data, buffer, 1031, length));
    // The buffer is large enough here, so only the missing payload pointer can be the cause of the
    // refusal.
    EXPECT_EQ(VtlpChannel::InvalidDatagram,
              VtlpChannel::CreateBuffer(noPayload, buffer, sizeof(buffer), length));
}

TEST(VtlpChannelTest, EveryEighthSendIsMadeBlockingAndTheSocketSwitchedBack)
{
    VtlpTestPeer peer;
    // Each channel test binds its peer to a loopback address of its own, so tests that use the
    // same port do not meet.
    ASSERT_TRUE(peer.Bind("127.0.26.1", 7000));
    // The test keeps this pointer to read the log, also after Stop, so the channel must not delete
    // the socket when it stops.
    RecordingSocket* socket = new RecordingSocket();
    VtlpChannel channel(socket);
    Received received;
    const unsigned char device[4] = {127, 0, 26, 1};
    unsigned char local[4];
    int localPort = 0;
    ASSERT_EQ(NURVO_OK, channel.InitClient(device, 7000, local, localPort, &Received::Callback,
                                           &received));
    EXPECT_EQ(0, memcmp(local, Loopback, 3));
    EXPECT_NE(0, localPort);
    VtlpMessage keepAlive;
    keepAlive.m_Flags = 0x40;
    // This send must not reach the socket either: the log compared below has room for 16 sends and
    // no more.
    EXPECT_EQ(NURVO_E_INTERNAL, channel.Send(keepAlive)) << "not started";
    ASSERT_EQ(NURVO_OK, channel.StartReceiving());
    // 16 sends are two full rounds of eight, which shows that the count starts again after a
    // blocking send.
    for (int i = 0; i < 16; i++)
        ASSERT_EQ(NURVO_OK, channel.Send(keepAlive));
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(0x40, peer.Receive().m_Flags);

    std::vector<std::string> sends;
    for (const std::string& what : socket->Log())
        if (what != "close" && what != "shutdown")
            sends.push_back(what);
    // The set-up made it non-blocking once before the first send.
    std::vector<std::string> expected{"non-blocking"};
    // A round is seven plain sends and an eighth between the two switches, ten entries. With the
    // switch from the set-up the whole list has 21.
    for (int round = 0; round < 2; round++)
    {
        for (int i = 0; i < 7; i++)
            expected.push_back("send");
        expected.insert(expected.end(), {"blocking", "send", "non-blocking"});
    }
    EXPECT_EQ(expected, sends);

    // Stop wakes the receive thread before it closes the socket.
    channel.Stop();
    const std::vector<std::string> log = socket->Log();
    // Stops the test when the log is too short, since size() - 2 would otherwise wrap round to a
    // huge index.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ("shutdown", log[log.size() - 2]);
    EXPECT_EQ("close", log.back());
}

TEST(VtlpChannelTest, HandsValidDatagramsToTheCallbackAndDropsTheRest)
{
    VtlpTestPeer peer;
    ASSERT_TRUE(peer.Bind("127.0.26.2", 7003));
    VtlpChannel channel;
    Received received;
    const unsigned char device[4] = {127, 0, 26, 2};
    unsigned char local[4];
    int localPort = 0;
    // An initialisation without a callback is refused, but the same channel can still be set up
    // properly right after it.
    EXPECT_EQ(NURVO_E_INTERNAL, channel.InitClient(device, 7003, local, localPort, nullptr, nullptr));
    ASSERT_EQ(NURVO_OK, channel.InitClient(device, 7003, local, localPort, &Received::Callback,
                                           &received));
    EXPECT_EQ(NURVO_E_INTERNAL, channel.SetSvrSendAddr(device, 1234)) << "a client";
    ASSERT_EQ(NURVO_OK, channel.StartReceiving());
    // The refused call gets the same local and localPort as the successful one. It has to leave
    // them unchanged, because the peer aims at them next.
    EXPECT_EQ(NURVO_E_INTERNAL,
              channel.InitClient(device, 7003, local, localPort, &Received::Callback, &received))
        << "started";
    peer.SetTarget(local, localPort);

    VtlpDatagram data;
    data.m_Flags = 0x10;
    data.m_Seq = 9;
    data.m_Payload.assign(1024, 0xA5);
    // The header still announces 1024 bytes of payload while only 1023 follow, so the datagram is
    // dropped for its size.
    std::vector<uint8_t> bad = data.Bytes();
    bad.pop_back();
    peer.SendRaw(bad);
    peer.SendRaw(std::vector<uint8_t>(7, 0));
    // The valid datagram goes last. Once it has arrived, the two bad ones sent before it have
    // normally been dealt with, and a wrongly accepted one would show in the count.
    peer.Send(data);
    ASSERT_TRUE(received.WaitFor(1));
    // Stopping first lets the lines below read the lists without the lock, as the receive thread
    // no longer adds to them.
    channel.Stop();
    ASSERT_EQ(1u, received.Count());
    EXPECT_EQ(9, received.m_Messages[0].m_SeqNum);
    EXPECT_EQ(std::vector<unsigned char>(1024, 0xA5), received.m_Payloads[0]);
}

TEST(VtlpChannelTest, AServerSendsOnlyOnceItHasAnAddress)
{
    // A free port for the server.
    int probe = socket(AF_INET, SOCK_DGRAM, 0);
    // Zeroed, the structure asks for port 0, which makes bind choose a free port. getsockname
    // reads that port back, and the probe is closed so that the server can bind it.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t len = sizeof(a);
    ASSERT_EQ(0, bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
    getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    close(probe);

    VtlpTestPeer peer;
    ASSERT_TRUE(peer.Bind("127.0.26.3", 7000));
    VtlpChannel server;
    Received received;
    ASSERT_EQ(NURVO_OK, server.InitServer(port, &Received::Callback, &received));
    ASSERT_EQ(NURVO_OK, server.StartReceiving());
    VtlpMessage request;
    request.m_Flags = 0x20;
    request.m_SeqNum = 3;
    // The server is initialised and started, so the missing destination is what makes this send
    // fail. The code differs from NURVO_E_INTERNAL, which a client gets before it is started.
    EXPECT_EQ(NURVO_E_COMMUNICATION, server.Send(request));
    const unsigned char peerIp[4] = {127, 0, 26, 3};
    ASSERT_EQ(NURVO_OK, server.SetSvrSendAddr(peerIp, 7000));
    ASSERT_EQ(NURVO_OK, server.Send(request));
    VtlpDatagram got = peer.Receive();
    EXPECT_EQ(0x20, got.m_Flags);
    EXPECT_EQ(3, got.m_Seq);

    // The opposite direction: the server also receives on the port it was given, and a bare
    // keep-alive reaches the callback too.
    peer.SetTarget(Loopback, port);
    VtlpDatagram keepAlive;
    keepAlive.m_Flags = 0x40;
    peer.Send(keepAlive);
    EXPECT_TRUE(received.WaitFor(1));
}

TEST(VtlpRxTimeAnchorTest, DatesLateStatusDatagramsFromTheAnchor)
{
    // 54,000 time-stamp ticks per millisecond.
    const struct
    {
        const char* m_Name;
        uint32_t m_TimeStamp;
        uint32_t m_RxTime;
        uint32_t m_Expected;     // corrected receive time
        bool m_Anchors;          // the datagram becomes the new anchor
    } cases[] = {
        {"late by 30 ms is dated when due", 54000u * 100, 1130, 1100, false},
        {"on time re-anchors", 54000u * 100, 1100, 1100, true},
        {"early re-anchors", 54000u * 100, 1090, 1090, true},
        {"late by 99 ms is still corrected", 54000u * 100, 1199, 1100, false},
        {"late by 100 ms re-anchors", 54000u * 100, 1200, 1200, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        VtlpRxTimeAnchor anchor;
        VtlpMessage first;
        first.m_DevTimeStamp = 0;
        first.m_RxTime = 1000;
        // With no anchor yet the first datagram becomes it and keeps its receive time.
        anchor.Correct(first);
        EXPECT_EQ(1000u, first.m_RxTime);
        VtlpMessage m;
        m.m_DevTimeStamp = c.m_TimeStamp;
        m.m_RxTime = c.m_RxTime;
        anchor.Correct(m);
        EXPECT_EQ(c.m_Expected, m.m_RxTime);
        // A datagram 10 ms later shows where the anchor is.
        VtlpMessage next;
        next.m_DevTimeStamp = c.m_TimeStamp + 54000u * 10;
        // Arriving 60 ms later for 10 ms of time stamp makes this datagram 50 ms late, inside the
        // corrected range, so its result gives away the anchor. After the case at 1130 the result
        // is 1110; had that datagram become the anchor, it would be 1140.
        next.m_RxTime = (c.m_Anchors ? c.m_RxTime : 1100) + 60;
        anchor.Correct(next);
        EXPECT_EQ(c.m_Anchors ? c.m_RxTime + 10 : 1110u, next.m_RxTime);
    }
    // Across a wrap of the 32-bit time stamp.
    VtlpRxTimeAnchor anchor;
    VtlpMessage first;
    // The first stamp lies 5 ms before the end of the 32-bit range and the second, 20 ms later,
    // has wrapped past zero. The unsigned difference is still 20 ms, so the datagram is due at 520
    // and its 40 ms of delay are removed.
    first.m_DevTimeStamp = 0xFFFFFFFFu - 54000u * 5;
    first.m_RxTime = 500;
    anchor.Correct(first);
    VtlpMessage m;
    m.m_DevTimeStamp = first.m_DevTimeStamp + 54000u * 20;
    m.m_RxTime = 560;
    anchor.Correct(m);
    EXPECT_EQ(520u, m.m_RxTime);
}

} // namespace
