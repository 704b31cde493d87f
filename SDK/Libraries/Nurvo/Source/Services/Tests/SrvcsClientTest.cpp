/*
 * Checks the services client at two levels: packing XML into messages and reading it back in
 * memory, then whole exchanges with a scripted FakeService on the pipe named ServicesPipe. A
 * client test first puts up the service, whose callback fills the reply and returns an action, and
 * then calls InitClient, which makes a version exchange before the calls under test. ReasonOf
 * turns the outcome of a call into a number that can be compared, -1 standing for a call that
 * raised nothing. Counts of requests and connections kept by the service show what the client
 * really sent and whether it reconnected.
 */
#include "Services/SrvcsClient.h"

#include "PipeFixtures.h"
#include "ServiceTestFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

using namespace Service;

namespace {

// Copies the message so that it can be compared with a vector; the original still belongs to the
// caller, who has to free it.
std::vector<char> Bytes(const void* data, int length)
{
    const char* bytes = static_cast<const char*>(data);
    return std::vector<char>(bytes, bytes + length);
}

// A client that waits for replies only briefly.
class QuickClient : public SrvcsClient
{
public:
    // A service that stays silent is noticed when this wait runs out, so the value sets how long
    // the silent case of the reconnect test takes.
    QuickClient() { m_ReplyTimeoutMs = 300; }
};

//-----------------------------------------------------------------------------
// Message packing

TEST(SrvcsMessageTest, RequestAndReplyLayouts)
{
    int length = 0;
    SrvcsGenericCmd* request = XmlToGenericCmd(L"<A/>", SRVCS_CMD_GET_PAR_VAL, length);
    // Four characters of 4 bytes each, plus 8 bytes for the command word and the zero that ends
    // the text: 24 in total.
    EXPECT_EQ(4 * 4 + 8, length);
    EXPECT_EQ(Words({6, '<', 'A', '/', '>', 0}), Bytes(request, length));
    EXPECT_EQ(L"<A/>", XmlFromGenericCmd(length, request));
    // The packing functions hand over a malloc block, so each message is freed here before its
    // pointer is reused.
    free(request);

    request = XmlToGenericCmd(L"", SRVCS_CMD_SERVICE_VERSION, length);
    // An empty document still carries its terminator, which makes the shortest request two words
    // long.
    EXPECT_EQ(Words({1, 0}), Bytes(request, length));
    free(request);

    SrvcsGenericResult* reply = XmlToGenericResponse(L"<B/>", SRVCS_CMD_ATTACH, length);
    // With no reason given the result word is 0xFFFFFFFF, which is -1 when read as a signed number
    // and means success.
    EXPECT_EQ(Words({2, 0xFFFFFFFFu, '<', 'B', '/', '>', 0}), Bytes(reply, length));
    EXPECT_EQ(L"<B/>", XmlFromGenericResponse(length, reply));
    free(reply);

    reply = XmlToGenericResponse(L"", SRVCS_CMD_DETACH, length, Exc::EXC_BAD_XML);
    // The reason, here 16 for EXC_BAD_XML, takes the place of the success word, and the empty
    // document still ends with a zero.
    EXPECT_EQ(Words({3, 16, 0}), Bytes(reply, length));
    free(reply);
}

// Reads hand-made replies whose lengths and terminators vary. A reply needs at least 12 bytes, two
// words and a terminator, so 8 and 11 bytes are both refused.
TEST(SrvcsMessageTest, DocumentExtraction)
{
    struct Case
    {
        const char* what;
        std::vector<char> reply;
        std::wstring expected;
        int reason;
    };
    // Makes 17 bytes: after the two leading words 9 remain, which is two whole characters and one
    // byte over. The odd byte has to be ignored, not refused.
    std::vector<char> oddLength = Words({1, 0xFFFFFFFFu, 'x', 0});
    oddLength.push_back('?');
    const Case cases[] = {
        {"empty document", Words({1, 0xFFFFFFFFu, 0}), L"", -1},
        {"cut at the first zero", Words({1, 0xFFFFFFFFu, 'a', 0, 'b', 0}), L"a", -1},
        {"trailing partial character", oddLength, L"x", -1},
        {"no room for the terminator", Words({1, 0xFFFFFFFFu}), L"", Exc::EXC_BAD_MESSAGE},
        {"eleven bytes", std::vector<char>(11, 0), L"", Exc::EXC_BAD_MESSAGE},
        {"no terminator", Words({1, 0xFFFFFFFFu, 'a'}), L"", Exc::EXC_BAD_MESSAGE},
    };
    for (const Case& c : cases)
    {
        // Stays empty when the reader throws, which is why the refused rows expect an empty
        // string.
        std::wstring got;
        EXPECT_EQ(c.reason, ReasonOf([&] {
                      got = XmlFromGenericResponse(
                          static_cast<int>(c.reply.size()),
                          reinterpret_cast<const SrvcsGenericResult*>(c.reply.data()));
                  }))
            << c.what;
        EXPECT_EQ(c.expected, got) << c.what;
    }
    // A request has no result word, so its minimum is 8 bytes; this one has the command word and
    // no room for a terminator.
    const std::vector<char> shortRequest = Words({1});
    EXPECT_EQ(Exc::EXC_BAD_MESSAGE, ReasonOf([&] {
                  XmlFromGenericCmd(4, reinterpret_cast<const SrvcsGenericCmd*>(shortRequest.data()));
              }));
}

//-----------------------------------------------------------------------------
// Client against a scripted service

class SrvcsClientTest : public ::testing::Test
{
protected:
    // Built anew for each test before its body runs, so services and clients of one test do not
    // meet pipes of another.
    TempPipeDir m_Dir;
};

TEST_F(SrvcsClientTest, ServiceVersionCheck)
{
    struct Case
    {
        std::vector<char> reply;
        int reason;
    };
    // Major version 4 passes, also in hexadecimal, and 3 is too old whatever the second argument
    // says. The text -1 also counts as too old, so the number is compared as signed. In the last
    // row the service's own result word, 40, comes out as the reason.
    const Case cases[] = {
        {VersionReply(L"4"), -1},
        {VersionReply(L"0x4", L"99"), -1},
        {VersionReply(L"3", L"99"), Exc::EXC_SERVICE_TOO_OLD},
        {VersionReply(L"-1"), Exc::EXC_SERVICE_TOO_OLD},
        {ServicesReply(1, -1, L"<Version Major=\"4\" Minor=\"0\" BugFix=\"0\"/>"), Exc::EXC_BAD_XML},
        {ServicesReply(1, -1, L"<Other/>"), Exc::EXC_BAD_XML},
        {ServicesReply(1, 40, L""), 40},
    };
    for (const Case& c : cases)
    {
        FakeService service("ServicesPipe", [&](const FakeService::Request&, std::vector<char>& reply) {
            reply = c.reply;
            return FakeService::kAnswer;
        });
        SrvcsClient client;
        EXPECT_EQ(c.reason, ReasonOf([&] { client.InitClient(); })) << c.reason;
        // The client counts as initialised just when the version check has passed.
        EXPECT_EQ(c.reason == -1, client.m_Initialised) << c.reason;
        // An empty request of command 1.
        ASSERT_EQ(1u, service.Requests().size());
        EXPECT_EQ(8, service.Requests()[0].m_Length);
        EXPECT_EQ(SRVCS_CMD_SERVICE_VERSION, service.Requests()[0].m_Cmd);
    }
}

// Besides the reason, the pipe directory must still be empty, so a failed attempt leaves no pipe
// file behind.
TEST_F(SrvcsClientTest, NoServiceGivesNoConnection)
{
    SrvcsClient client;
    EXPECT_EQ(Exc::EXC_NO_CONNECTION, ReasonOf([&] { client.InitClient(); }));
    EXPECT_FALSE(client.m_Initialised);
    EXPECT_TRUE(m_Dir.PipeFiles().empty());
}

TEST_F(SrvcsClientTest, ReplyShapes)
{
    struct Case
    {
        const char* what;
        std::vector<char> reply;
        int reason;
    };
    // A failure is complete with its two words and may have stray bytes after them, so 33 is
    // reported from 8 or 11 bytes. A success word promises a document, so the same 8 bytes with
    // 0xFFFFFFFF are a bad message.
    const Case cases[] = {
        {"empty document parsed", Words({4, 0xFFFFFFFFu, 0}), Exc::EXC_BAD_XML},
        {"failure word in 8 bytes", Words({4, 33}), 33},
        {"failure word in 11 bytes", std::vector<char>({4, 0, 0, 0, 33, 0, 0, 0, 1, 2, 3}), 33},
        {"success in 8 bytes", Words({4, 0xFFFFFFFFu}), Exc::EXC_BAD_MESSAGE},
        {"no result word", Words({4}), Exc::EXC_BAD_MESSAGE},
        {"unterminated document", Words({4, 0xFFFFFFFFu, '<'}), Exc::EXC_BAD_MESSAGE},
        {"document cut at a zero",
         ServicesReply(4, -1, std::wstring(L"<ParGroups Cnt=\"0\"/>") + L'\0' + L"<junk"), -1},
    };
    for (const Case& c : cases)
    {
        FakeService service("ServicesPipe", [&](const FakeService::Request& request,
                                     std::vector<char>& reply) {
            // The version request gets a proper answer so that InitClient succeeds; the row's
            // reply is kept for the request under test.
            reply = request.m_Cmd == SRVCS_CMD_SERVICE_VERSION ? VersionReply(L"4") : c.reply;
            return FakeService::kAnswer;
        });
        SrvcsClient client;
        client.InitClient();
        EXPECT_EQ(c.reason, ReasonOf([&] { client.GetParGroups(); })) << c.what;
        // A refused or malformed reply leaves the connection usable.
        EXPECT_EQ(c.reason, ReasonOf([&] { client.GetParGroups(); })) << c.what;
        // One connection for the version check and both calls shows that the client did not
        // reconnect in between.
        EXPECT_EQ(1, service.Connections()) << c.what;
    }
}

TEST_F(SrvcsClientTest, ExpectedReplyLengthIsChecked)
{
    FakeService service("ServicesPipe", [](const FakeService::Request&, std::vector<char>& reply) {
        reply = VersionReply(L"4");
        return FakeService::kAnswer;
    });
    SrvcsClient client;
    client.InitClient();
    const std::vector<char> request = Words({1, 0});
    const int replyLength = static_cast<int>(VersionReply(L"4").size());
    // The length goes in as the size the caller demands and comes back as the size received, or 0
    // when they differ. The mismatch comes first, so the second round also shows that the client
    // still works after it.
    for (int expected : {replyLength + 4, replyLength})
    {
        char* reply = nullptr;
        int length = expected;
        const int reason = ReasonOf(
            [&] { client.TransferSrvcsMsg(request.data(), 8, reply, length); });
        EXPECT_EQ(expected == replyLength ? -1 : int(Exc::EXC_BAD_MESSAGE), reason) << expected;
        EXPECT_EQ(expected == replyLength ? replyLength : 0, length);
        // The pointer starts as null, so this is harmless when the failed transfer has allocated
        // nothing.
        free(reply);
    }
}

TEST_F(SrvcsClientTest, TransportFailureReconnectsForTheNextExchange)
{
    const FakeService::Action actions[] = {FakeService::kDrop, FakeService::kSilent};
    for (FakeService::Action failure : actions)
    {
        // Declared before the service because the callback uses it for as long as the service
        // lives.
        int groupRequests = 0;
        FakeService service("ServicesPipe", [&](const FakeService::Request& request,
                                     std::vector<char>& reply) {
            if (request.m_Cmd == SRVCS_CMD_SERVICE_VERSION)
            {
                reply = VersionReply(L"4");
                return FakeService::kAnswer;
            }
            // The first group request meets the failure and later ones are answered. Version
            // requests are answered at any time, so the test holds whether or not the client
            // repeats the check when it reconnects.
            if (++groupRequests == 1)
                return failure;
            reply = ServicesReply(4, -1, VectorStringToXml(L"ParGroups", {"G"}));
            return FakeService::kAnswer;
        });
        QuickClient client;
        client.InitClient();
        EXPECT_EQ(Exc::EXC_NO_CONNECTION, ReasonOf([&] { client.GetParGroups(); })) << failure;
        EXPECT_EQ(std::vector<std::string>{"G"}, client.GetParGroups()) << failure;
        // One connection from InitClient and one made by the call after the failure.
        EXPECT_EQ(2, service.Connections()) << failure;
        EXPECT_TRUE(client.m_Initialised);
    }
}

TEST_F(SrvcsClientTest, CloseSendsTheCloseMessageAloneEvenOnABrokenPipe)
{
    {
        FakeService service("ServicesPipe", [](const FakeService::Request&, std::vector<char>& reply) {
            reply = VersionReply(L"4");
            return FakeService::kAnswer;
        });
        SrvcsClient client;
        client.InitClient();
        // Set by hand so that the check after the close can tell a kept id from a reset one.
        client.m_Id = 12;
        client.CloseClient();
        EXPECT_FALSE(client.m_Initialised);
        EXPECT_EQ(12, client.m_Id);
        // The close message is read by the service after the client closed.
        const std::vector<FakeService::Request> requests = service.WaitRequests(2);
        ASSERT_EQ(2u, requests.size());
        // The command word alone: unlike an empty request, the close message has no terminator.
        EXPECT_EQ(4, requests[1].m_Length);
        EXPECT_EQ(SRVCS_CMD_CLOSE, requests[1].m_Cmd);

        // Opened again after the close.
        client.InitClient();
        EXPECT_TRUE(client.m_Initialised);
    }
    // The service has gone: closing reports nothing.
    SrvcsClient orphan;
    // This client was never initialised and has no service to reach, yet closing it must not
    // throw.
    EXPECT_EQ(-1, ReasonOf([&] { orphan.CloseClient(); }));
}

} // namespace
