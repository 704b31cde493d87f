// The services client in the Windows build: its messages carry the XML in
// 2-byte wide characters, over the Windows pipes to a service of the test.
#include "Services/SrvcsClient.h"

#include "ServiceTestFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Service;

namespace {

// 16-bit little-endian units as the bytes of a message.
std::vector<char> Units(std::initializer_list<unsigned> units)
{
    std::vector<char> bytes;
    for (unsigned unit : units)
    {
        // Low byte first, so 0xE9 becomes the bytes E9 00.
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

// Puts a header of 4-byte words before text in 2-byte units, since the two parts of a message
// differ in width here.
std::vector<char> Joined(std::vector<char> a, const std::vector<char>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The request takes 4 bytes for the command and 6 units of 2 bytes, 16 in total; the reply takes 8
// and 5 units, 18 in total. The accented letter must stay a single unit.
TEST(SrvcsMessageWindowsTest, DocumentsAreTwoByteUnits)
{
    int length = 0;
    SrvcsGenericCmd* request = XmlToGenericCmd(L"<A\u00e9/>", SRVCS_CMD_GET_PAR_VAL, length);
    const std::vector<char> expected = Joined(Words({6}), Units({'<', 'A', 0xE9, '/', '>', 0}));
    // Asserted before the comparison, because memcmp reads this many bytes from the message.
    ASSERT_EQ(static_cast<int>(expected.size()), length);
    EXPECT_EQ(0, std::memcmp(expected.data(), request, expected.size()));
    EXPECT_EQ(L"<A\u00e9/>", XmlFromGenericCmd(length, request));
    free(request);

    SrvcsGenericResult* reply = XmlToGenericResponse(L"<B/>", SRVCS_CMD_ATTACH, length);
    const std::vector<char> reply2 = Joined(Words({2, 0xFFFFFFFFu}), Units({'<', 'B', '/', '>', 0}));
    ASSERT_EQ(static_cast<int>(reply2.size()), length);
    EXPECT_EQ(0, std::memcmp(reply2.data(), reply, reply2.size()));
    free(reply);

    // A reply without its zero unit is refused.
    const std::vector<char> open = Joined(Words({1, 0xFFFFFFFFu}), Units({'a'}));
    // The reply has 10 bytes, two words and one unit, so the text runs to its end without a zero.
    EXPECT_EQ(Exc::EXC_BAD_MESSAGE, ReasonOf([&] {
                  XmlFromGenericResponse(static_cast<int>(open.size()),
                                         reinterpret_cast<const SrvcsGenericResult*>(open.data()));
              }));
}

TEST(SrvcsClientWindowsTest, VersionCheckOverTheServicesPipe)
{
    struct Case { std::vector<char> reply; int reason; };
    const Case cases[] = {
        {VersionReply(L"4"), -1},
        {VersionReply(L"3", L"99"), Exc::EXC_SERVICE_TOO_OLD},
        {ServicesReply(1, 40, L""), 40},
    };
    // Each row has a service of its own that ends with the iteration, so the client after the loop
    // finds nobody listening.
    for (const Case& c : cases)
    {
        FakeService service("ServicesPipe", [&](const FakeService::Request&,
                                                std::vector<char>& reply) {
            reply = c.reply;
            return FakeService::kAnswer;
        });
        SrvcsClient client;
        EXPECT_EQ(c.reason, ReasonOf([&] { client.InitClient(); })) << c.reason;
        ASSERT_EQ(1u, service.Requests().size());
        EXPECT_EQ(6, service.Requests()[0].m_Length);   // command and a zero unit
        EXPECT_EQ(SRVCS_CMD_SERVICE_VERSION, service.Requests()[0].m_Cmd);
    }
    // No service: no connection.
    SrvcsClient client;
    // Any reason will do here; the Linux test asks for EXC_NO_CONNECTION in particular.
    EXPECT_NE(-1, ReasonOf([&] { client.InitClient(); }));
}

} // namespace
