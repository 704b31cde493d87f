#include "Services/KyGlobalSvcClient.h"

#include "PipeFixtures.h"
#include "ServiceTestFixtures.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace {

// A client that waits for replies only briefly.
class QuickGlobalClient : public KyGlobalSvcClient
{
public:
    // Set in the constructor so that it already holds for InitClient. In the fake service test,
    // the request left unanswered then costs 300 ms.
    QuickGlobalClient() { m_ReplyTimeoutMs = 300; }
};

TEST(KyGlobalSvcClientTest, VersionRule)
{
    struct Case
    {
        int major, minor, patch, build;
        NURVO_RESULT expected;
    };
    // The boundary is 3.2.0. A later part counts only while the earlier ones are equal to it:
    // 3.3.-1 passes because the minor version has already decided, while 3.2.-1 fails. The build
    // number has no say, since 3.2.0 passes with build -5.
    const Case cases[] = {
        {2, 99, 99, 99, NURVO_E_SERVICE_INCOMP},
        {3, 1, 9, 0, NURVO_E_SERVICE_INCOMP},
        {3, 2, -1, 0, NURVO_E_SERVICE_INCOMP},
        {3, 2, 0, -5, NURVO_OK},
        {3, 3, -1, 0, NURVO_OK},
        {4, 0, 0, 0, NURVO_OK},
    };
    KyGlobalSvcClient client;
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.expected, client.CheckNurvoServiceVersion(c.major, c.minor, c.patch, c.build))
            << c.major << "." << c.minor << "." << c.patch;
    }
}

TEST(KyGlobalSvcClientTest, NothingWorksBeforeInitialisation)
{
    // Declared before the client, so it is destroyed after it.
    TempPipeDir dir;
    KyGlobalSvcClient client;
    int major = 0, minor = 0, patch = 0, build = 0;
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, client.ServiceVersion(major, minor, patch, build));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, client.SetDeviceState("dev", true));
    EXPECT_FALSE(client.CommandIfInitialized());
    // No service at all.
    EXPECT_EQ(NURVO_E_CONNECT_TO_SERVICE, client.InitClient());
    EXPECT_FALSE(client.CommandIfInitialized());
    // The failed InitClient must also take away any FIFO it made for the replies.
    EXPECT_TRUE(dir.PipeFiles().empty());
}

class KyGlobalSvcStandInTest : public ::testing::Test
{
protected:
    std::vector<TranscriptEntry> Global() const
    {
        std::vector<TranscriptEntry> entries;
        for (const TranscriptEntry& entry : m_StandIn.Transcript())
        {
            if (entry.m_Pipe == "KyGlobalRecvPipe")
                entries.push_back(entry);
        }
        return entries;
    }

    TempPipeDir m_Dir;
    ServiceStandIn m_StandIn{m_Dir};
};

TEST_F(KyGlobalSvcStandInTest, VersionAndDeviceStatesOnTheWire)
{
    ASSERT_TRUE(m_StandIn.Start({"--global-version", "5.1.7.42"}));
    KyGlobalSvcClient client;
    ASSERT_EQ(NURVO_OK, client.InitClient());
    EXPECT_TRUE(client.CommandIfInitialized());
    // InitClient on an initialised client succeeds without sending anything. The transcript below
    // has only two version requests, one from the first InitClient and one from ServiceVersion.
    EXPECT_EQ(NURVO_OK, client.InitClient());

    int major = 0, minor = 0, patch = 0, build = 0;
    EXPECT_EQ(NURVO_OK, client.ServiceVersion(major, minor, patch, build));
    EXPECT_EQ(5, major);
    EXPECT_EQ(1, minor);
    EXPECT_EQ(7, patch);
    EXPECT_EQ(42, build);

    // 259 characters is the longest name accepted. With one more the call fails with
    // NURVO_E_INVALID_ARG and sends nothing, so the transcript has two entries for the three
    // calls.
    const std::string longest(259, 'n');
    EXPECT_EQ(NURVO_OK, client.SetDeviceState(longest, true));
    EXPECT_EQ(NURVO_OK, client.SetDeviceState("eth \xE9", false));
    EXPECT_EQ(NURVO_E_INVALID_ARG, client.SetDeviceState(longest + "n", true));

    EXPECT_EQ(NURVO_OK, client.CloseClient());
    EXPECT_FALSE(client.CommandIfInitialized());

    const std::vector<TranscriptEntry> sent = m_StandIn.WaitTranscript(5);
    // Five entries: two version requests, two device states and the closing command.
    ASSERT_EQ(5u, sent.size());
    for (int i : {0, 1})
    {
        EXPECT_EQ(4, sent[i].m_Length);
        EXPECT_EQ("0", sent[i].m_Cmd);
    }
    // A bare command takes 4 bytes. The other 264 hold the name and the flag, so a name of 259
    // characters travels with one byte per character.
    EXPECT_EQ(268, sent[2].m_Length);
    EXPECT_EQ("1", sent[2].m_Cmd);
    EXPECT_EQ((std::vector<std::wstring>{std::wstring(259, L'n'), L"1"}), sent[2].m_Fields);
    // The byte 0xE9 is -23 as a signed char, and widening it to a 32-bit wchar_t keeps the sign,
    // which gives 0xFFFFFFE9 and not 0xE9.
    EXPECT_EQ((std::vector<std::wstring>{std::wstring(L"eth ") + wchar_t(0xFFFFFFE9), L"0"}),
              sent[3].m_Fields);
    EXPECT_EQ(4, sent[4].m_Length);
    EXPECT_EQ("-1", sent[4].m_Cmd);

    // Opened again after the close.
    EXPECT_EQ(NURVO_OK, client.InitClient());
}

TEST_F(KyGlobalSvcStandInTest, TooOldServiceLeavesTheClientUninitialised)
{
    ASSERT_TRUE(m_StandIn.Start({"--global-version", "3.1.9.0"}));
    KyGlobalSvcClient client;
    EXPECT_EQ(NURVO_E_SERVICE_INCOMP, client.InitClient());
    EXPECT_FALSE(client.CommandIfInitialized());
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, client.SetDeviceState("dev", true));
    // And it can be initialised once the service is new enough.
    EXPECT_EQ(0, m_StandIn.Stop());
    ASSERT_TRUE(m_StandIn.Start({"--global-version", "3.2.0.0"}));
    EXPECT_EQ(NURVO_OK, client.InitClient());
}

TEST_F(KyGlobalSvcStandInTest, ServiceDyingMidCallFailsOnceAndTheClientRecovers)
{
    ASSERT_TRUE(m_StandIn.Start({"--exit-on", "KyGlobalRecvPipe:1"}));
    KyGlobalSvcClient client;
    ASSERT_EQ(NURVO_OK, client.InitClient());
    EXPECT_EQ(NURVO_E_INTERNAL, client.SetDeviceState("dev", true));
    // Exit code 3 tells the exit asked for by the option from a regular Stop, which gives 0.
    EXPECT_EQ(3, m_StandIn.WaitExit());

    ASSERT_TRUE(m_StandIn.Start());
    // There is no new InitClient here: the client has to find the restarted service by itself, and
    // the first call after the restart already succeeds.
    EXPECT_EQ(NURVO_OK, client.SetDeviceState("dev", false));
    int major = 0, minor = 0, patch = 0, build = 0;
    EXPECT_EQ(NURVO_OK, client.ServiceVersion(major, minor, patch, build));
    EXPECT_EQ(3, major);
    EXPECT_EQ(2, minor);

    // No FIFO is left once client and service are gone.
    client.CloseClient();
    EXPECT_EQ(0, m_StandIn.Stop());
    EXPECT_TRUE(m_Dir.PipeFiles().empty());
}

TEST_F(KyGlobalSvcStandInTest, ThreadsSharingTheClientGetTheirOwnReplies)
{
    ASSERT_TRUE(m_StandIn.Start({"--global-version", "6.5.4.3"}));
    KyGlobalSvcClient client;
    ASSERT_EQ(NURVO_OK, client.InitClient());
    // Declared after the client on purpose. The destructor of a future from std::async waits for
    // its thread, so no worker can outlive the client it refers to.
    std::vector<std::future<bool>> workers;
    for (int t = 0; t < 4; t++)
    {
        workers.push_back(std::async(std::launch::async, [&client, t] {
            // Four threads with 25 rounds of two calls make 200 calls on one connection. As both
            // commands are mixed, a reply handed to the wrong caller would show as a wrong version
            // or a failed call.
            for (int i = 0; i < 25; i++)
            {
                int major = 0, minor = 0, patch = 0, build = 0;
                if (client.ServiceVersion(major, minor, patch, build) != NURVO_OK || major != 6
                    || build != 3)
                    return false;
                if (client.SetDeviceState("dev" + std::to_string(t), i % 2 == 0) != NURVO_OK)
                    return false;
            }
            return true;
        }));
    }
    for (auto& worker : workers)
        EXPECT_TRUE(worker.get());
}

TEST(KyGlobalSvcFakeTest, MalformedOrMissingRepliesAndRecovery)
{
    TempPipeDir dir;
    // Counts InitClient's own request too, so the four ServiceVersion calls below are requests 2
    // to 5. The count also shows that a reconnect sends no version request, or the scripted
    // answers would be out of step.
    int versionRequests = 0;
    FakeService service("KyGlobalRecvPipe", [&](const FakeService::Request& request,
                                                std::vector<char>& reply) {
        // Other commands, such as the closing one, get no answer and are not counted.
        if (request.m_Cmd != 0)
            return FakeService::kSilent;
        switch (++versionRequests)
        {
        case 2:     // a reply of 20 bytes
            reply = Words({0, 0, 4, 0, 0});
            return FakeService::kAnswer;
        case 3:     // no reply at all
            return FakeService::kSilent;
        case 5:     // the service's own failure
            // The second word is the service's result, which ServiceVersion returns unchanged.
            reply = Words({0, NURVO_E_BUSY, 4, 0, 0, 0});
            return FakeService::kAnswer;
        default:
            reply = Words({0, 0, 4, 0, 0, 0});
            return FakeService::kAnswer;
        }
    });
    QuickGlobalClient client;
    ASSERT_EQ(NURVO_OK, client.InitClient());
    int major = 0, minor = 0, patch = 0, build = 0;
    EXPECT_EQ(NURVO_E_INTERNAL, client.ServiceVersion(major, minor, patch, build));
    EXPECT_EQ(NURVO_E_TIMEOUT, client.ServiceVersion(major, minor, patch, build));
    EXPECT_EQ(NURVO_OK, client.ServiceVersion(major, minor, patch, build));
    EXPECT_EQ(NURVO_E_BUSY, client.ServiceVersion(major, minor, patch, build));
    // The connection of InitClient and one more: the two broken replies together cost a single
    // reconnect, and the service's own failure costs none.
    EXPECT_EQ(2, service.Connections());
}

} // namespace
