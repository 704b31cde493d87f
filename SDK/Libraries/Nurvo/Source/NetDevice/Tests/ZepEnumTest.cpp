// The parts of network-device discovery that need no network: message ids,
// the XAddrs parse, the MAC unpacking and the removal of duplicates.
#include "NetDevice/ZepEnum.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using NurvoService::ZepListEntry;

namespace {

// The count is kept in the object, not shared: a second ZepEnum starts again at d0 after the first
// has reached d1. The two hex digits of the count are the last characters, at index 18, after 8 +
// 1 + 4 + 1 + 4 characters.
TEST(ZepEnumTest, MessageIdsCountFromD0PerObject)
{
    ZepEnum first;
    char id[50];
    first.GenerateMessageId(id, sizeof(id));
    // "%08x-%04x-%04x%02x": 8 digits, dash, 4, dash, 4 + 2.
    ASSERT_EQ(20u, strlen(id)) << id;
    EXPECT_EQ('-', id[8]);
    EXPECT_EQ('-', id[13]);
    EXPECT_EQ(std::string::npos, std::string(id).find("urn:"));
    EXPECT_STREQ("d0", id + 18);
    first.GenerateMessageId(id, sizeof(id));
    EXPECT_STREQ("d1", id + 18);
    ZepEnum second;
    second.GenerateMessageId(id, sizeof(id));
    EXPECT_STREQ("d0", id + 18);
}

TEST(ZepEnumTest, XAddrs)
{
    // Ip and Port are compared when Accepted is true; the refused rows leave them empty.
    struct Case
    {
        const char* XAddrs;
        bool Accepted;
        unsigned char Ip[4];
        uint32_t Port;
    };
    // Acceptance is not the same as finding an address. A host name, https, an empty string and
    // null are accepted with address and port 0, and a missing port gives 0 beside a good address.
    // What is refused is a number outside 0 to 255: cut to a byte, 300 would turn into 44, and
    // 4294967297, which is 2^32 + 1, would turn into 1.
    const Case cases[] = {
        {"http://10.0.0.5:8000/", true, {10, 0, 0, 5}, 8000},
        {"http://10.0.0.5:8000/nurvo/KyDevice", true, {10, 0, 0, 5}, 8000},
        {"http://10.0.0.5/", true, {10, 0, 0, 5}, 0},
        {"http://255.255.255.255:65535/", true, {255, 255, 255, 255}, 65535},
        {"http://zep-device.local:8000/", true, {0, 0, 0, 0}, 0},
        {"https://10.0.0.5:8000/", true, {0, 0, 0, 0}, 0},
        {"", true, {0, 0, 0, 0}, 0},
        {nullptr, true, {0, 0, 0, 0}, 0},
        // Cut to the low byte these would name another host.
        {"http://256.0.0.1:8000/", false, {}, 0},
        {"http://10.0.0.300:8000/", false, {}, 0},
        {"http://10.4294967297.0.1:8000/", false, {}, 0},
        {"http://-1.0.0.1:8000/", false, {}, 0},
    };
    for (const Case& c : cases)
    {
        const std::string name = c.XAddrs != nullptr ? c.XAddrs : "(none)";
        // Start values that no accepted row expects, so a parse that returns true without writing
        // its zeros is caught.
        uint8_t ip[4] = {1, 2, 3, 4};
        uint32_t port = 77;
        ASSERT_EQ(c.Accepted, ZepEnum::ParseXAddrs(c.XAddrs, ip, port)) << name;
        if (!c.Accepted)
            continue;
        EXPECT_EQ(0, memcmp(c.Ip, ip, 4)) << name;
        EXPECT_EQ(c.Port, port) << name;
    }
}

// The highest of the six bytes comes first in the array: 0x0014f4a1b2c3 unpacks to 00 14 f4 a1 b2
// c3.
TEST(ZepEnumTest, MacFromTheLow48Bits)
{
    const uint8_t expected[6] = {0x00, 0x14, 0xf4, 0xa1, 0xb2, 0xc3};
    uint8_t mac[6];
    ZepEnum::UnpackMac(0x0014f4a1b2c3LL, mac);
    EXPECT_EQ(0, memcmp(expected, mac, 6));
    // Bits above 47 are not part of it.
    ZepEnum::UnpackMac(static_cast<int64_t>(0xfedc0014f4a1b2c3ULL), mac);
    EXPECT_EQ(0, memcmp(expected, mac, 6));
    const uint8_t high[6] = {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54};
    ZepEnum::UnpackMac(0xfedcba987654LL, mac);
    EXPECT_EQ(0, memcmp(high, mac, 6));
}

// The serial is a tag to tell which entries survive. Two entries made here are duplicates when
// both last bytes agree, whatever their serials.
ZepListEntry Entry(int64_t serial, uint8_t ipLast, uint8_t macLast)
{
    ZepListEntry entry;
    memset(&entry, 0, sizeof(entry));
    entry.m_Serial = serial;
    const uint8_t ip[4] = {10, 0, 0, ipLast};
    const uint8_t mac[6] = {0, 0x14, 0xf4, 0, 0, macLast};
    memcpy(entry.m_Ip, ip, 4);
    memcpy(entry.m_Mac, mac, 6);
    return entry;
}

TEST(ZepEnumTest, DuplicatesNeedTheSameAddressAndMac)
{
    ZepListEntry entries[] = {
        Entry(1, 5, 1),
        Entry(2, 6, 1),     // same MAC, other address: kept
        Entry(3, 5, 1),     // both equal to the first: removed
        Entry(4, 5, 2),     // same address, other MAC: kept
        Entry(5, 6, 1),     // equal to the second: removed
        Entry(6, 7, 3),
    };
    // The array is compacted in place and the new length returned. The first of equal entries
    // stays and the order is kept, so serials 3 and 5 go and 6 moves up to index 3.
    ASSERT_EQ(4, ZepEnum::RemoveDuplicates(entries, 6));
    const int64_t kept[] = {1, 2, 4, 6};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(kept[i], entries[i].m_Serial) << i;
    EXPECT_EQ(0, ZepEnum::RemoveDuplicates(entries, 0));
}

} // namespace
