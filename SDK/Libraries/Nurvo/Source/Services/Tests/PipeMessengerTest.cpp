/*
 * Tests the framing that turns a pipe's byte stream into messages. A body of up to 65534 bytes
 * follows a two-byte little-endian length; a longer one follows an eight-byte header that starts
 * with 0xFFFF and ends with a four-byte length. The fixture joins two messengers through a
 * listener, so that a test can send whole messages from one end or put hand-made bytes on the raw
 * connection and see what the other end makes of them. The last test instead lets a messenger
 * create and connect its own connection.
 */
#include "Services/PipeMessenger.h"

#include "PipeFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <vector>

namespace {

// A messenger whose connection the test can also use directly.
class OpenMessenger : public PipeMessenger
{
public:
    using PipeMessenger::PipeMessenger;
    // Bytes moved through this reference bypass the framing, so a test must read or write whole
    // frames if messages are to follow.
    IXpPipeConnection& Raw() { return *m_pConnection; }
};

std::vector<unsigned char> ReadRaw(IXpPipeConnection& connection, unsigned size)
{
    // On a failed read the vector still has the full size, so callers can compare it without
    // running past its end.
    std::vector<unsigned char> bytes(size);
    EXPECT_EQ(NURVO_OK, connection.Read(reinterpret_cast<char*>(bytes.data()), size, 2000));
    return bytes;
}

void WriteRaw(IXpPipeConnection& connection, const std::vector<unsigned char>& bytes)
{
    EXPECT_EQ(NURVO_OK, connection.Write(reinterpret_cast<const char*>(bytes.data()),
                                         static_cast<unsigned>(bytes.size()), 2000));
}

std::vector<char> Pattern(size_t size)
{
    std::vector<char> body(size);
    // Neighbouring bytes differ and the sequence repeats only after 256 bytes, as 13 is odd: 1,
    // 14, 27 and so on. A lost or shifted byte therefore breaks the comparison.
    for (size_t i = 0; i < size; i++)
        body[i] = static_cast<char>(i * 13 + 1);
    return body;
}

class PipeMessengerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PipePair pair = ConnectPair(m_Listener, "Messages");
        ASSERT_NE(nullptr, pair.m_Server);
        // release() gives up the pair's ownership, so the connection now belongs to the messenger
        // alone.
        m_Client.reset(new OpenMessenger(pair.m_Client.release()));
        m_Server.reset(new OpenMessenger(pair.m_Server.release()));
    }

    // Reads one message that must arrive.
    std::vector<char> Receive(unsigned timeoutMs = 2000)
    {
        char* body = nullptr;
        int length = -1;
        EXPECT_TRUE(m_Client->ReadMsg(body, length, timeoutMs));
        // The failure is already recorded by the EXPECT above. Returning here keeps the null
        // pointer out of the vector's constructor.
        if (body == nullptr)
            return {};
        std::vector<char> message(body, body + length);
        // ReadMsg hands its buffer over to the caller, who must release it with free, not delete.
        free(body);
        return message;
    }

    // The order matters for the end of a test: the messengers go first, then the listener, and the
    // directory last.
    TempPipeDir m_Dir;
    PipeServer m_Listener{"Messages"};
    std::unique_ptr<OpenMessenger> m_Client;
    std::unique_ptr<OpenMessenger> m_Server;
};

TEST_F(PipeMessengerTest, FramesEveryLengthWithItsHeaderAndReadsItBack)
{
    struct Case
    {
        int length;
        std::vector<unsigned char> header;
    };
    // 65534 is the last length with a short header, because 65535 would read as the 0xFFFF mark
    // itself. 70000 is 0x00011170, sent lowest byte first as 70 11 01 00.
    const Case cases[] = {
        {0, {0x00, 0x00}},
        {1, {0x01, 0x00}},
        {65534, {0xFE, 0xFF}},
        {65535, {0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00}},
        {70000, {0xFF, 0xFF, 0x00, 0x00, 0x70, 0x11, 0x01, 0x00}},
    };
    for (const Case& c : cases)
    {
        const std::vector<char> body = Pattern(static_cast<size_t>(c.length));

        // The header and the body, byte for byte.
        auto writer = std::async(std::launch::async,
                                 [&] { return m_Client->WriteMsg(body.data(), c.length); });
        // The writer has its own thread because a long body can fill the pipe, and WriteMsg would
        // then wait for a reader that never comes.
        EXPECT_EQ(c.header, ReadRaw(m_Server->Raw(), static_cast<unsigned>(c.header.size())))
            << c.length;
        const std::vector<unsigned char> raw = ReadRaw(m_Server->Raw(), static_cast<unsigned>(c.length));
        EXPECT_TRUE(std::equal(raw.begin(), raw.end(), body.begin(),
                               [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); }))
            << c.length;
        EXPECT_TRUE(writer.get()) << c.length;

        // Read back whole, an empty body as a message of length 0.
        auto echo = std::async(std::launch::async,
                               [&] { return m_Server->WriteMsg(body.data(), c.length); });
        EXPECT_EQ(body, Receive()) << c.length;
        EXPECT_TRUE(echo.get()) << c.length;
    }
}

TEST_F(PipeMessengerTest, LongHeaderTakesTheLengthFromItsLastFourBytes)
{
    // Bytes three and four, zero when the messenger writes them, hold 0x12 and 0x34 here and must
    // be ignored. The length is 3.
    WriteRaw(m_Server->Raw(), {0xFF, 0xFF, 0x12, 0x34, 0x03, 0x00, 0x00, 0x00, 'a', 'b', 'c'});
    EXPECT_EQ((std::vector<char>{'a', 'b', 'c'}), Receive());
}

TEST_F(PipeMessengerTest, RefusesAnnouncedLengthsAboveTheLimitBeforeAllocating)
{
    const unsigned limit = PipeMessenger::MAX_BODY_LENGTH;
    // The last two values are negative as a signed int, so a signed comparison with the limit
    // would let them pass.
    for (unsigned announced : {limit + 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu})
    {
        std::vector<unsigned char> header = {0xFF, 0xFF, 0x00, 0x00};
        for (int i = 0; i < 4; i++)
            header.push_back(static_cast<unsigned char>(announced >> (8 * i)));
        WriteRaw(m_Server->Raw(), header);
        // Starts as a non-null pointer to prove that a refused message resets it. Otherwise a
        // caller might free it.
        char* body = reinterpret_cast<char*>(1);
        int length = -1;
        EXPECT_FALSE(m_Client->ReadMsg(body, length, 2000)) << announced;
        EXPECT_EQ(nullptr, body);
        EXPECT_EQ(0, length);
    }

    // The limit itself is carried.
    const std::vector<char> body = Pattern(limit);
    auto writer = std::async(std::launch::async, [&] {
        return m_Server->WriteMsg(body.data(), static_cast<int>(body.size()));
    });
    // This also shows that nothing of the four refused headers is left in the stream.
    EXPECT_EQ(body, Receive());
    EXPECT_TRUE(writer.get());
}

TEST_F(PipeMessengerTest, LengthWithoutBodyFailsAfterTheBodyTimeOut)
{
    // Announces five bytes but sends one.
    WriteRaw(m_Server->Raw(), {0x05, 0x00, 'a'});
    char* body = nullptr;
    int length = -1;
    const auto start = std::chrono::steady_clock::now();
    // The caller's time-out covers only the wait for a message to begin. Once the length is there,
    // the body has its own limit of about half a second, even when the caller would wait almost
    // endlessly.
    EXPECT_FALSE(m_Client->ReadMsg(body, length, 0xFFFFFFFFu));
    EXPECT_GE(MillisecondsSince(start), 495);
    EXPECT_EQ(nullptr, body);
    EXPECT_EQ(0, length);
}

TEST_F(PipeMessengerTest, FailuresAreReportedAsFalse)
{
    char* body = nullptr;
    int length = -1;
    // Nothing comes within the caller's time-out.
    EXPECT_FALSE(m_Client->ReadMsg(body, length, 100));
    EXPECT_FALSE(m_Client->WriteMsg("x", -1));

    // A blocked read is ended by StopRW.
    auto reader = std::async(std::launch::async,
                             [&] { return m_Client->ReadMsg(body, length, 0xFFFFFFFFu); });
    // The reader may not have reached ReadMsg yet. The stop must stay in force until ResumeIo, or
    // a late reader would block for good.
    EXPECT_EQ(NURVO_OK, m_Client->StopRW());
    // Waiting here also ends the reader's use of body and length, which it shares by reference.
    EXPECT_FALSE(reader.get());
    // Without this the calls below could fail because of the stop and not because the peer has
    // gone.
    EXPECT_EQ(NURVO_OK, m_Client->Raw().ResumeIo());

    // The peer has gone.
    m_Server.reset();
    EXPECT_FALSE(m_Client->ReadMsg(body, length, 2000));
    EXPECT_FALSE(m_Client->WriteMsg("x", 1));
    EXPECT_EQ(nullptr, body);
}

TEST_F(PipeMessengerTest, ClearRxPipeDropsUnreadMessages)
{
    // Three bytes fit into the pipe, so writing without a reader on the same thread does not
    // block.
    EXPECT_TRUE(m_Server->WriteMsg("old", 3));
    EXPECT_EQ(NURVO_OK, m_Client->ClearRxPipe());
    EXPECT_TRUE(m_Server->WriteMsg("new", 3));
    EXPECT_EQ((std::vector<char>{'n', 'e', 'w'}), Receive());
}

TEST(PipeMessengerOwnTest, OwnConnectionIsInitialisedConnectedAndDisconnected)
{
    TempPipeDir dir;
    PipeServer listener("Own");
    PipeMessenger messenger;
    EXPECT_TRUE(messenger.Init());
    // A failed Connect leaves the messenger usable: the next attempt needs no second Init.
    EXPECT_FALSE(messenger.Connect("Nobody"));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, messenger.ClearRxPipe());

    // Accept has to come before Connect, and it does not wait for the client, as both run on this
    // thread. Accepted then hands over the server's end.
    listener.Accept();
    EXPECT_TRUE(messenger.Connect("Own"));
    std::unique_ptr<IXpPipeConnection> server = listener.Accepted();
    ASSERT_NE(nullptr, server);
    EXPECT_TRUE(messenger.WriteMsg("hi", 2));
    messenger.Disconnect();
    EXPECT_FALSE(messenger.WriteMsg("hi", 2));

    listener.Accept();
    // A messenger can connect again after Disconnect, also without another Init.
    EXPECT_TRUE(messenger.Connect("Own"));
    EXPECT_NE(nullptr, listener.Accepted());
}

} // namespace
