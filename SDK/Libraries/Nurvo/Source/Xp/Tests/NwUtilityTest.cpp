/*
 * Exercises the NwUtility address helpers on raw byte arrays in network order, from parsing and
 * masks to classification, range checks and socket structures. Most tests walk a table in which a
 * row holds an input and its complete expected result, so a new case is usually one more row. IPv6
 * addresses for the class, range, socket and loopback tests come from V6, which calls the parser
 * under test; a change in parsing can therefore make those tests fail too. IPv4 and IPv6 helpers
 * share buffers in several tests, to show that an IPv4 call looks at the first four bytes only.
 */
#include "Xp/NwUtility.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;

Bytes V6(const wchar_t* text)
{
    // The filler is neither zero nor a value the table expects, so a byte the parser leaves
    // unwritten shows up, even for "::" where sixteen zeros are due.
    Bytes ip(16, 0xAA);
    if (!NwUtility::ConvertIpV6StringToByte(text, ip.data()))
        return Bytes();
    return ip;
}

// One comparison serves both outcomes, because V6 returns an empty vector for a refused text. An
// address of all zeros is still sixteen bytes long and so cannot be mistaken for a refusal.
struct V6Case
{
    const wchar_t* Text;
    Bytes Expected;     // empty: rejected
};

TEST(NwUtility, IpV6TextForms)
{
    const V6Case cases[] = {
        {L"::1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {L"fe80::1", {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {L"2001:db8::8a2e:370:7334",
         {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0x8A, 0x2E, 0x03, 0x70, 0x73, 0x34}},
        {L"1::", {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {L"::", Bytes(16, 0)},
        {L"1:2:3:4:5:6:7:8", {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}},
        {L"FFFF:abcd::", {0xFF, 0xFF, 0xAB, 0xCD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // A group keeps its low 16 bits.
        {L"12345::", {0x23, 0x45, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {L"::ffff:192.168.1.1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xC0, 0xA8, 1, 1}},
        {L"1:2:3:4:5:6:10.0.0.1", {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 10, 0, 0, 1}},
        // Dotted numbers are read like "%i": hexadecimal and octal too.
        {L"::0x0a.010.0.1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 8, 0, 1}},
        {L"0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {L"254.128.0.0.0.0.0.0.0.0.0.0.0.0.0.9",
         {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}},
        // Rejected texts.
        {L"1:2:3:4:5:6:7:8:9", {}},        // eight colons
        {L"1:2", {}},                      // one colon
        {L"1:2:3:4:5:6:7", {}},            // seven groups without "::"
        {L"1::2::3", {}},                  // two gaps
        {L"1:::2", {}},                    // a third colon beside the gap
        {L":1:2:3:4:5:6:7", {}},           // a single leading colon
        {L"1:2:3:4:5:6:7:", {}},           // a single trailing colon
        {L"1:2:3:4:5:6:7:g", {}},          // not a number
        {L"::1.2.3", {}},                  // two dots
        {L"1.2.3.4::", {}},                // dotted part not last
        {L"1:2:3:4:5:6:7:1.2.3.4", {}},    // dotted part with seven colons
        {L"::1..2.3", {}},                 // an empty dotted number
        {L"0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.1:", {}},  // fifteen dots and a colon
        {L"0.0.0.0.0.0.0.0.0.0.0.0.0.0.1", {}},     // fifteen numbers
        {L"192.168.1.1", {}},
        {L"", {}},
    };
    for (const V6Case& c : cases)
    {
        const Bytes got = V6(c.Text);
        // The message narrows the text one character at a time, which works because the table
        // holds plain ASCII.
        EXPECT_EQ(c.Expected, got) << std::string(c.Text, c.Text + std::wcslen(c.Text));
    }
    // A null text must give false. The buffer needs no filler, as its content is not looked at
    // afterwards.
    unsigned char ip[16];
    EXPECT_FALSE(NwUtility::ConvertIpV6StringToByte(nullptr, ip));
}

TEST(NwUtility, ColonAndDotPositions)
{
    // Seven entries are enough for eight groups. Starting the count at -1 keeps an untouched count
    // from looking like a result.
    int colons[7] = {0};
    int count = -1;
    // Positions count characters from zero, and a double colon gives two neighbouring entries: in
    // "a:b::c" they are 1, 3 and 4. A gap can thus be found as two indexes that differ by one.
    NwUtility::GetDoubleColonIndexes(L"a:b::c", colons, count);
    ASSERT_EQ(3, count);
    EXPECT_EQ(1, colons[0]);
    EXPECT_EQ(3, colons[1]);
    EXPECT_EQ(4, colons[2]);
    NwUtility::GetDoubleColonIndexes(L"1:2:3:4:5:6:7:8", colons, count);
    EXPECT_EQ(7, count);
    // Eight colons do not fit the array, and the count comes back as 0 instead of 8. Zero
    // therefore means either no colon or too many.
    NwUtility::GetDoubleColonIndexes(L"1:2:3:4:5:6:7:8:9", colons, count);
    EXPECT_EQ(0, count);

    int dots[15] = {0};
    NwUtility::GetPointIndexes(L"1.2.3.4", dots, count);
    ASSERT_EQ(3, count);
    EXPECT_EQ(5, dots[2]);
    // All dots are counted, the first fifteen kept.
    NwUtility::GetPointIndexes(L"................", dots, count);
    // Unlike the colon count, this one may exceed the array: 16 is reported while fifteen
    // positions are stored. A loop over the positions has to stop at fifteen whatever the count
    // says.
    EXPECT_EQ(16, count);
    EXPECT_EQ(14, dots[14]);
}

TEST(NwUtility, PrefixLengthToMask)
{
    // Whole bytes come first, then the remaining bits from the top of the next byte. Length 20
    // gives two bytes of 0xFF and four bits, 0xF0; length 65 gives eight bytes and one bit, 0x80.
    // Lengths outside the range are clamped and still succeed: 40 acts as 32 for IPv4, and -5 acts
    // as 0.
    struct Case
    {
        bool IpV6;
        int Length;
        Bytes Expected;
    } cases[] = {
        {false, 20, {0xFF, 0xFF, 0xF0, 0x00}},
        {false, 0, {0, 0, 0, 0}},
        {false, 32, {0xFF, 0xFF, 0xFF, 0xFF}},
        {false, 40, {0xFF, 0xFF, 0xFF, 0xFF}},
        {true, 64, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}},
        {true, 65, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {true, 10, {0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {true, 128, Bytes(16, 0xFF)},
        {true, -5, Bytes(16, 0)},
    };
    for (const Case& c : cases)
    {
        Bytes mask(16, 0xAA);
        EXPECT_TRUE(NwUtility::ConvertPrefixLengthToMask(c.IpV6, c.Length, mask.data()));
        // The buffer has sixteen bytes for both families, so it is cut to the address length
        // before comparing whole vectors.
        mask.resize(c.IpV6 ? 16 : 4);
        EXPECT_EQ(c.Expected, mask) << "length " << c.Length;
    }
}

TEST(NwUtility, PrefixMatchCount)
{
    const unsigned char a[16] = {10, 1, 2, 3};
    const unsigned char b[16] = {10, 1, 3, 3};
    // The first two bytes agree, giving 16 bits. The third bytes, 2 and 3, differ only in the
    // lowest bit, which adds 7 and makes 23.
    EXPECT_EQ(23, NwUtility::GetPrefixMatchCount(false, a, b));
    EXPECT_EQ(32, NwUtility::GetPrefixMatchCount(false, a, a));
    EXPECT_EQ(128, NwUtility::GetPrefixMatchCount(true, a, a));
    // 0x8A and 10 (0x0A) differ in the top bit alone. The result is 0 because counting ends at the
    // first difference, however many later bits agree.
    const unsigned char c[16] = {0x8A};
    EXPECT_EQ(0, NwUtility::GetPrefixMatchCount(false, a, c));
    unsigned char d[16] = {10, 1, 2, 3};
    // Only the lowest bit of the last byte differs, so IPv6 counts 15 * 8 + 7 = 127. The IPv4 call
    // does not reach that byte and finds all 32 bits equal.
    d[15] = 1;
    EXPECT_EQ(127, NwUtility::GetPrefixMatchCount(true, a, d));
    EXPECT_EQ(32, NwUtility::GetPrefixMatchCount(false, a, d));
}

TEST(NwUtility, IpV4Classes)
{
    struct Case
    {
        Bytes Ip;
        bool Local, LocalBroadcast, LocalHost, Multicast, Ssm;
    } cases[] = {
        {{169, 254, 1, 2}, true, false, false, false, false},
        {{169, 254, 255, 255}, true, true, false, false, false},
        {{169, 253, 255, 255}, false, false, false, false, false},
        {{127, 0, 0, 1}, false, false, true, false, false},
        {{127, 0, 0, 2}, false, false, false, false, false},
        {{224, 0, 0, 1}, false, false, false, true, false},
        {{239, 255, 255, 250}, false, false, false, true, false},
        {{232, 1, 2, 3}, false, false, false, true, true},
        {{223, 1, 1, 1}, false, false, false, false, false},
        {{240, 0, 0, 1}, false, false, false, false, false},
    };
    for (const Case& c : cases)
    {
        const unsigned char* ip = c.Ip.data();
        // The expectations compare bare booleans, so the trace is what tells which address failed.
        SCOPED_TRACE(std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "."
                     + std::to_string(ip[2]) + "." + std::to_string(ip[3]));
        EXPECT_EQ(c.Local, NwUtility::IsLocalAddressV4(ip));
        EXPECT_EQ(c.LocalBroadcast, NwUtility::IsLocalBroadcastAddressV4(ip));
        EXPECT_EQ(c.LocalHost, NwUtility::IsLocalHostV4(ip));
        EXPECT_EQ(c.Multicast, NwUtility::IsMulticastAddressV4(ip));
        EXPECT_EQ(c.Ssm, NwUtility::IsSSMMulticastAddressV4(ip));
    }
}

TEST(NwUtility, IpV6Classes)
{
    // Link-local takes the first ten bits, so febf still belongs and fec0 does not; fec0 counts as
    // global here. SiteLocal covers the fc and fd addresses. "::1" is the local host and has no
    // scope flag, and "::" has no flag at all.
    struct Case
    {
        const wchar_t* Text;
        bool LinkLocal, SiteLocal, Global, Multicast, Ssm, LocalHost;
    } cases[] = {
        {L"fe80::1", true, false, false, false, false, false},
        {L"febf::1", true, false, false, false, false, false},
        {L"fec0::1", false, false, true, false, false, false},
        {L"fd00::1", false, true, false, false, false, false},
        {L"fc12::1", false, true, false, false, false, false},
        {L"2001:db8::1", false, false, true, false, false, false},
        {L"ff02::1", false, false, false, true, false, false},
        {L"ff3e::1234", false, false, false, true, true, false},
        {L"::1", false, false, false, false, false, true},
        {L"::", false, false, false, false, false, false},
    };
    for (const Case& c : cases)
    {
        const Bytes ip = V6(c.Text);
        // A refused text would yield an empty vector, and the calls below read sixteen bytes
        // through its pointer, so the test has to stop here in that case.
        ASSERT_EQ(16u, ip.size());
        SCOPED_TRACE(std::string(c.Text, c.Text + std::wcslen(c.Text)));
        EXPECT_EQ(c.LinkLocal, NwUtility::IsLinkLocalAddressV6(ip.data()));
        EXPECT_EQ(c.SiteLocal, NwUtility::IsSiteLocalAddressV6(ip.data()));
        EXPECT_EQ(c.Global, NwUtility::IsGlobalAddressV6(ip.data()));
        EXPECT_EQ(c.Multicast, NwUtility::IsMulticastAddressV6(ip.data()));
        EXPECT_EQ(c.Ssm, NwUtility::IsSSMMulticastAddressV6(ip.data()));
        EXPECT_EQ(c.LocalHost, NwUtility::IsLocalHostV6(ip.data()));
    }
}

TEST(NwUtility, EmptyEqualAndAnyLocalNic)
{
    unsigned char ip[16] = {0};
    EXPECT_TRUE(NwUtility::IsIpAddressEmpty(false, ip));
    EXPECT_TRUE(NwUtility::IsIpAddressEmpty(true, ip));
    // Byte 5 lies beyond the four bytes of an IPv4 address. The same buffer stays empty, and equal
    // to a zero one, as IPv4 but not as IPv6.
    ip[5] = 1;
    EXPECT_TRUE(NwUtility::IsIpAddressEmpty(false, ip));
    EXPECT_FALSE(NwUtility::IsIpAddressEmpty(true, ip));

    unsigned char other[16] = {0};
    EXPECT_TRUE(NwUtility::IsEqualAddressV4(ip, other));
    EXPECT_FALSE(NwUtility::IsEqualAddressV6(ip, other));

    const unsigned char any[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // A single cleared bit in the last byte makes it an ordinary adapter address; all six bytes
    // must be 0xFF.
    const unsigned char real[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};
    EXPECT_TRUE(NwUtility::IsAnyLocalNic(any));
    EXPECT_FALSE(NwUtility::IsAnyLocalNic(real));
}

TEST(NwUtility, NetworkBroadcastAndRangesV4)
{
    const unsigned char mask[4] = {255, 255, 255, 0};
    const unsigned char broadcast[4] = {10, 1, 2, 255};
    const unsigned char host[4] = {10, 1, 2, 7};
    const unsigned char otherNet[4] = {10, 1, 3, 7};
    const unsigned char linkLocal[4] = {169, 254, 9, 9};
    EXPECT_TRUE(NwUtility::IsNetworkBroadcastAddressV4(broadcast, mask));
    EXPECT_FALSE(NwUtility::IsNetworkBroadcastAddressV4(host, mask));
    EXPECT_TRUE(NwUtility::IsAddressRangeIdenticalV4(host, broadcast, mask));
    EXPECT_FALSE(NwUtility::IsAddressRangeIdenticalV4(host, otherNet, mask));
    // The masked networks 10.1.2 and 169.254.9 differ, yet the result is true: a link-local second
    // address is accepted beside the host.
    EXPECT_TRUE(NwUtility::IsAddressRangeIdenticalV4(host, linkLocal, mask));
}

TEST(NwUtility, RangesV6)
{
    const Bytes global = V6(L"2001:db8:1::5");
    const Bytes sameNet = V6(L"2001:db8:1::9");
    const Bytes otherNet = V6(L"2001:db8:2::9");
    const Bytes linkLocal = V6(L"fe80::5");
    const Bytes siteLocal = V6(L"fd00::5");
    // The mask covers the first eight bytes. The first two addresses agree there, while the third
    // has 2 instead of 1 in byte 5.
    const Bytes mask = V6(L"ffff:ffff:ffff:ffff::");
    const Bytes empty(16, 0);
    EXPECT_TRUE(NwUtility::IsAddressRangeIdenticalV6(global.data(), sameNet.data(), mask.data()));
    EXPECT_FALSE(NwUtility::IsAddressRangeIdenticalV6(global.data(), otherNet.data(), mask.data()));
    // Without a mask the first two bytes decide.
    EXPECT_TRUE(NwUtility::IsAddressRangeIdenticalV6(global.data(), otherNet.data(), nullptr));
    // The leading bytes are 0xFE80 and 0x2001, so even the coarse comparison fails.
    EXPECT_FALSE(NwUtility::IsAddressRangeIdenticalV6(linkLocal.data(), otherNet.data(), nullptr));
    // An empty reference accepts the unscoped unicast addresses.
    EXPECT_TRUE(NwUtility::IsAddressRangeIdenticalV6(global.data(), empty.data(), mask.data()));
    EXPECT_FALSE(NwUtility::IsAddressRangeIdenticalV6(linkLocal.data(), empty.data(), nullptr));
    EXPECT_FALSE(NwUtility::IsAddressRangeIdenticalV6(siteLocal.data(), empty.data(), nullptr));
}

TEST(NwUtility, SocketAddressCopies)
{
    const unsigned char ip4[4] = {192, 0, 2, 7};
    in_addr a4;
    NwUtility::Ip2InAddr(ip4, a4);
    // The structure holds network byte order, so the expected number is converted with htonl and
    // the check works on either byte order. 0xC0000207 is 192.0.2.7.
    EXPECT_EQ(htonl(0xC0000207u), a4.s_addr);
    unsigned char back4[4];
    NwUtility::InAddr2Ip(a4, back4);
    EXPECT_EQ(0, std::memcmp(ip4, back4, 4));

    const Bytes ip6 = V6(L"2001:db8::7");
    in6_addr a6;
    NwUtility::Ip2In6Addr(ip6.data(), a6);
    unsigned char back6[16];
    NwUtility::In6Addr2Ip(a6, back6);
    EXPECT_EQ(0, std::memcmp(ip6.data(), back6, 16));

    sockaddr_in6 s6;
    std::memset(&s6, 0, sizeof(s6));
    // The family selects which structure is read, so it has to be set before the call. Sixteen
    // bytes are copied for AF_INET6, and the address takes the first four for AF_INET.
    s6.sin6_family = AF_INET6;
    s6.sin6_addr = a6;
    unsigned char out[16] = {0};
    NwUtility::SockAddr2Ip(reinterpret_cast<sockaddr*>(&s6), out);
    EXPECT_EQ(0, std::memcmp(ip6.data(), out, 16));
    sockaddr_in s4;
    std::memset(&s4, 0, sizeof(s4));
    s4.sin_family = AF_INET;
    s4.sin_addr = a4;
    unsigned char out4[16] = {0};
    NwUtility::SockAddr2Ip(reinterpret_cast<sockaddr*>(&s4), out4);
    EXPECT_EQ(0, std::memcmp(ip4, out4, 4));
    EXPECT_EQ(0, out4[4]);
}

TEST(NwUtility, LoopbackIsJudgedBeforeTheHost)
{
    const unsigned char mac[6] = {0x02, 0, 0, 0, 0, 1};
    const unsigned char v4[4] = {127, 0, 0, 1};
    const Bytes v6 = V6(L"::1");
    // With the same adapter and address, the last argument alone turns the result from accepted to
    // refused. The outcome must not depend on the network adapters of the machine that runs the
    // test.
    EXPECT_EQ(NURVO_OK, NwUtility::IsOwnIpAddressValid(false, mac, 0, v4, true));
    EXPECT_EQ(NURVO_E_INVALID_IP_ADDR, NwUtility::IsOwnIpAddressValid(false, mac, 0, v4, false));
    EXPECT_EQ(NURVO_OK, NwUtility::IsOwnIpAddressValid(true, mac, 0, v6.data(), true));
    EXPECT_EQ(NURVO_E_INVALID_IP_ADDR,
              NwUtility::IsOwnIpAddressValid(true, mac, 0, v6.data(), false));
}

} // namespace
