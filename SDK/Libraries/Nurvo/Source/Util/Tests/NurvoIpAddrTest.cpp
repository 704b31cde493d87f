/*
 * Checks the conversions between IP address texts and bytes, and the filling of the IP parameter
 * records from a destination and a filter text. The strict parser reports the address family and
 * refuses malformed text, while the lenient dotted reader fills all four bytes from whatever it
 * finds. Parsing and formatting are run in narrow and wide form with the same expected results.
 * Output buffers are filled with marker values first, so that bytes left unwritten or written past
 * the end show up.
 */
#include "Nurvo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;

struct ParseCase
{
    const char* Text;
    NURVO_RESULT Result;
    int IsIpV6;
    Bytes Expected;
};

TEST(NurvoIpAddr, TextToBytesNarrowAndWide)
{
    // Each dotted part keeps its low 8 bits, so 300 becomes 300 - 256 = 0x2C. A 0x prefix means
    // hexadecimal and a leading 0 octal, so 010 is 8. One trailing dot is accepted, but not a
    // fifth part.
    const ParseCase cases[] = {
        {"192.168.1.1", NURVO_OK, 0, {0xC0, 0xA8, 1, 1}},
        {"300.0.0.1", NURVO_OK, 0, {0x2C, 0, 0, 1}},
        {"0x0A.0.0.010", NURVO_OK, 0, {10, 0, 0, 8}},
        {"1.2.3.4.", NURVO_OK, 0, {1, 2, 3, 4}},
        {"1.2.3", NURVO_E_INVALID_ARG, 0, {}},
        {"1.2.3.4.5", NURVO_E_INVALID_ARG, 0, {}},
        {"host", NURVO_E_INVALID_ARG, 0, {}},
        {"", NURVO_E_INVALID_ARG, 0, {}},
        {"::1", NURVO_OK, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"fe80::1", NURVO_OK, 1, {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    };
    for (const ParseCase& c : cases)
    {
        SCOPED_TRACE(c.Text);
        const std::wstring wide(c.Text, c.Text + std::strlen(c.Text));
        for (int form = 0; form < 2; form++)
        {
            Bytes bytes(16, 0xEE);
            // Starts at a value that no case expects, which proves that the flag is written on
            // failure too: the refused texts expect 0.
            int isIpV6 = -1;
            const NURVO_RESULT result =
                form == 0 ? NurvoIpAddr2ByteArray(c.Text, bytes.data(), isIpV6)
                          : NurvoIpAddr2ByteArray(wide.c_str(), bytes.data(), isIpV6);
            EXPECT_EQ(c.Result, result) << "form " << form;
            EXPECT_EQ(c.IsIpV6, isIpV6) << "form " << form;
            if (c.Result == NURVO_OK)
            {
                // Only the address bytes are compared, 4 for IPv4 and 16 for IPv6.
                bytes.resize(c.Expected.size());
                EXPECT_EQ(c.Expected, bytes) << "form " << form;
            }
        }
    }
    unsigned char bytes[16];
    int isIpV6 = 0;
    // The cast picks the narrow overload; a bare nullptr would fit both.
    EXPECT_EQ(NURVO_E_INVALID_ARG, NurvoIpAddr2ByteArray(static_cast<const char*>(nullptr), bytes, isIpV6));
}

// Missing parts repeat the last number read, so "10.20" gives 10, 20, 20, 20. Numbers wrap to 8
// bits (257 to 1, -1 to 255), and a part that is no number gives 0. Only a null text is an error.
TEST(NurvoIpAddr, LenientDottedReader)
{
    struct Case
    {
        const char* Text;
        Bytes Expected;
    } cases[] = {
        {"10.1.2.3", {10, 1, 2, 3}},
        {"10", {10, 10, 10, 10}},
        {"10.20", {10, 20, 20, 20}},
        {" 1. 2.3.4", {1, 2, 3, 4}},
        {"256.257.-1.x", {0, 1, 255, 0}},
        {"", {0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Text);
        Bytes narrow(4, 0xEE);
        EXPECT_EQ(NURVO_OK, NurvoStr2IpAddr(narrow.data(), c.Text));
        EXPECT_EQ(c.Expected, narrow);
        const std::wstring text(c.Text, c.Text + std::strlen(c.Text));
        Bytes wide(4, 0xEE);
        EXPECT_EQ(NURVO_OK, NurvoStr2IpAddr(wide.data(), text.c_str()));
        EXPECT_EQ(c.Expected, wide);
    }
    unsigned char ip[4];
    EXPECT_EQ(NURVO_E_INVALID_ARG, NurvoStr2IpAddr(ip, static_cast<const char*>(nullptr)));
    EXPECT_EQ(NURVO_E_INVALID_ARG, NurvoStr2IpAddr(ip, static_cast<const wchar_t*>(nullptr)));
}

TEST(NurvoIpAddr, BytesToText)
{
    const unsigned char ip[4] = {255, 255, 255, 255};
    char narrow[16];
    wchar_t wide[16];
    // The longest text has 15 characters, so 16 is the smallest size that also holds the
    // terminating NUL.
    EXPECT_EQ(NURVO_OK, NurvoIpAddr2Str(narrow, 16, ip));
    EXPECT_STREQ("255.255.255.255", narrow);
    EXPECT_EQ(NURVO_OK, NurvoIpAddr2Str(wide, 16, ip));
    EXPECT_STREQ(L"255.255.255.255", wide);

    // One character short, and the text must not run past the buffer.
    char small[16];
    std::memset(small, 'x', sizeof(small));
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, NurvoIpAddr2Str(small, 15, ip));
    EXPECT_EQ('x', small[15]);
    wchar_t smallWide[16];
    // wmemset counts characters, not bytes, and so does the size given to the wide overload.
    std::wmemset(smallWide, L'x', 16);
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, NurvoIpAddr2Str(smallWide, 15, ip));
    EXPECT_EQ(L'x', smallWide[15]);

    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, NurvoIpAddr2Str(narrow, 0, ip));
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, NurvoIpAddr2Str(wide, 0, ip));
    // A null address is reported with the same code as a short buffer, not as an invalid argument.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, NurvoIpAddr2Str(narrow, 16, nullptr));

    const unsigned char short4[4] = {1, 2, 3, 4};
    // Seven characters and the NUL fit exactly.
    wchar_t exact[8];
    EXPECT_EQ(NURVO_OK, NurvoIpAddr2Str(exact, 8, short4));
    EXPECT_STREQ(L"1.2.3.4", exact);
}

TEST(NurvoIpAddr, ParametersFromTexts)
{
    struct Case
    {
        const char* Dst;
        const char* Flt;
        NURVO_RESULT Result;
        // Expected bit 0 of m_Flags. In the mixed case it stays 0, following the destination and
        // not the refused filter.
        int IpV6Bit;
        Bytes Ip;
        size_t Filters;
        // For an IPv6 filter only the first byte is listed and compared.
        Bytes FilterIp;
    } cases[] = {
        {nullptr, nullptr, NURVO_OK, 0, Bytes(16, 0), 0, {}},
        {"239.1.2.3", nullptr, NURVO_OK, 0, {239, 1, 2, 3}, 0, {}},
        {"ff3e::1", nullptr, NURVO_OK, 1, {0xFF, 0x3E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0, {}},
        {"232.1.1.1", "10.0.0.9", NURVO_OK, 0, {232, 1, 1, 1}, 1, {10, 0, 0, 9}},
        {nullptr, "fd00::9", NURVO_OK, 1, Bytes(16, 0), 1, {0xFD}},
        // Mixed families: refused, and the filter stays in the list.
        {"232.1.1.1", "fd00::9", NURVO_E_INVALID_ARG, 0, {232, 1, 1, 1}, 1, {0xFD}},
        {"bad", nullptr, NURVO_E_INVALID_ARG, 0, Bytes(16, 0), 0, {}},
        {"232.1.1.1", "bad", NURVO_E_INVALID_ARG, 0, {232, 1, 1, 1}, 0, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.Dst ? c.Dst : "-") + " / " + (c.Flt ? c.Flt : "-"));
        KyIpPars2 pars;
        // Bit 0 starts set, so the IPv4 cases prove that it gets cleared and not just left alone.
        pars.m_Flags = 0x11;             // other bits stay
        pars.m_Ip[15] = 0x77;            // cleared
        pars.m_SrcFlt.resize(3);         // emptied
        pars.m_SrcFlt2.resize(2);        // untouched
        EXPECT_EQ(c.Result, NurvoInitKyIpParsFromIpString(pars, c.Dst, c.Flt));
        EXPECT_EQ(0x10 | c.IpV6Bit, pars.m_Flags);
        Bytes ip(c.Ip);
        // The padding makes the comparison cover all 16 bytes, so an IPv4 address must leave the
        // other 12 at zero.
        ip.resize(16, 0);
        EXPECT_EQ(0, std::memcmp(ip.data(), pars.m_Ip, 16));
        ASSERT_EQ(c.Filters, pars.m_SrcFlt.size());
        EXPECT_EQ(2u, pars.m_SrcFlt2.size());
        if (c.Filters == 1)
        {
            Bytes filter(c.FilterIp);
            filter.resize(c.FilterIp[0] == 0xFD ? 1 : 4);
            EXPECT_EQ(0, std::memcmp(filter.data(), pars.m_SrcFlt[0].m_Ip, filter.size()));
            EXPECT_EQ(0, pars.m_SrcFlt[0].m_Port);
        }
    }
}

TEST(NurvoIpAddr, OldRecordFromTexts)
{
    // This record has fixed filter fields in place of the lists; the values set here belong to the
    // second filter, which the call must not change.
    KyIpPars pars;
    pars.m_SrcFltIp2[0] = 10;
    pars.m_SrcFltPort2 = 99;
    EXPECT_EQ(NURVO_OK, NurvoInitKyIpParsFromIpString(pars, L"232.1.1.1", L"10.0.0.9"));
    const unsigned char dst[4] = {232, 1, 1, 1};
    const unsigned char flt[4] = {10, 0, 0, 9};
    EXPECT_EQ(0, std::memcmp(dst, pars.m_Ip, 4));
    EXPECT_EQ(0, std::memcmp(flt, pars.m_SrcFltIp, 4));
    EXPECT_EQ(0, pars.m_SrcFltPort);
    // The second stream's filter survives the round trip.
    EXPECT_EQ(10, pars.m_SrcFltIp2[0]);
    EXPECT_EQ(99, pars.m_SrcFltPort2);

    EXPECT_EQ(NURVO_OK, NurvoInitKyIpParsFromIpString(pars, "fe80::1", nullptr));
    EXPECT_EQ(1, pars.m_Flags & 1);
    EXPECT_EQ(0xFE, pars.m_Ip[0]);
    EXPECT_EQ(0, pars.m_SrcFltIp[0]);
}

} // namespace
