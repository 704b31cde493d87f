// The stand-in device refuses a description it cannot serve, with a message
// and without serving anything; its stream endpoints take free ports unless
// asked for the device's own.
#include <gtest/gtest.h>

#include "NetDevicePeer.h"

namespace {

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    text.replace(text.find(from), from.size(), to);
    return text;
}

TEST(NetDeviceStandInTest, RefusesDescriptionsItCannotServe)
{
    const std::string good = NetDevicePeer::DefaultDescription("127.0.0.34");
    const struct
    {
        const char* m_Name;
        std::string m_Text;
    } cases[] = {
        {"address not IPv4", Replace(good, "ip = 127.0.0.34", "ip = 127.0.0")},
        {"no address", Replace(good, "ip = 127.0.0.34\n", "")},
        {"MAC of five bytes", Replace(good, "00:14:f4:a1:b2:c3", "00:14:f4:a1:b2")},
        {"port number 0", Replace(good, "[port 1]", "[port 0]")},
        {"serial not a number", Replace(good, "serial = 3100000017", "serial = many")},
        {"no network card", Replace(good, "family = zep", "family = orb")},
        {"misspelt key", Replace(good, "op-mode", "opmode")},
        {"unknown section", good + "[tuner]\nkind = 1\n"},
        {"JTAG chain of an unknown kind", good + "[jtag]\nkind = 3\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        NetDevicePeer peer;
        EXPECT_FALSE(peer.Start("127.0.0.34", c.m_Text));
    }
    NetDevicePeer peer;
    EXPECT_TRUE(peer.Start("127.0.0.34", good));
}

// Two stand-ins on one address (two test runs side by side) both serve their
// streams: each endpoint on a free port, reported on the LISTEN line.
TEST(NetDeviceStandInTest, StreamEndpointsOnFreePortsDoNotCollide)
{
    NetDevicePeer first, second;
    ASSERT_TRUE(first.Start("127.0.0.35"));
    ASSERT_TRUE(second.Start("127.0.0.35"));
    for (NetDevicePeer* peer : {&first, &second})
    {
        EXPECT_EQ(0u, peer->Control("stream 1 stats").rfind("stats", 0));
        EXPECT_EQ(0u, peer->Control("stream 2 stats").rfind("stats", 0));
        EXPECT_NE(0, peer->StreamPort(1));
        EXPECT_NE(0, peer->StreamPort(2));
        EXPECT_NE(7000, peer->StreamPort(1));
    }
    EXPECT_NE(first.StreamPort(1), second.StreamPort(1));
    EXPECT_NE(first.StreamPort(2), second.StreamPort(2));
    EXPECT_EQ(0, first.StreamPort(3));
}

} // namespace
