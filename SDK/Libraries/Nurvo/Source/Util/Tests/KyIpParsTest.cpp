/*
 * Checks two forms of an IP parameter record and the conversions between them: KyIpPars holds one
 * source filter per stream, KyIpPars2 a list of them. Filled supplies a KyIpPars with recognisable
 * values and empty source filters, SourceFilter makes list entries, and the tests assign one form
 * to the other and compare the results. Equality, the default state, Init and the size of a filter
 * entry are covered as well. Address arrays are 16 bytes long, and bit 0 of m_Flags decides
 * whether all 16 or only the first 4 count in a filter.
 */
#include "Nurvo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

_KyIpSrcFlt SourceFilter(std::vector<unsigned char> ip, unsigned short port)
{
    _KyIpSrcFlt filter;
    // Zeroing first lets callers pass a 4-byte IPv4 address and still compare all 16 bytes later.
    // The address must not be longer than 16 bytes.
    std::memset(&filter, 0, sizeof(filter));
    std::memcpy(filter.m_Ip, ip.data(), ip.size());
    filter.m_Port = port;
    return filter;
}

// A record with every scalar field set to a distinct value.
KyIpPars Filled()
{
    KyIpPars pars;
    // The initialiser sets the remaining 12 bytes to zero, so copying all 16 is well defined.
    const unsigned char ip[16] = {239, 1, 2, 3};
    const unsigned char ip2[16] = {239, 4, 5, 6};
    std::memcpy(pars.m_Ip, ip, 16);
    std::memcpy(pars.m_Ip2, ip2, 16);
    pars.m_Port = 5000;
    pars.m_Port2 = 5002;
    pars.m_VlanId = 10;
    pars.m_VlanAux = 11;
    pars.m_VlanId2 = 12;
    pars.m_VlanAux2 = 13;
    pars.m_TimeToLive = 64;
    pars.m_NumTpPerIp = 7;
    pars.m_Protocol = 1;
    pars.m_DiffServ = 46;
    pars.m_FecMode = 2;
    pars.m_FecNumRows = 10;
    pars.m_FecNumCols = 5;
    // Bit 0 is clear in 0x30, so the record counts as IPv4 unless a test changes the flags.
    pars.m_Flags = 0x30;
    pars.m_Mode = 2;
    pars.m_IpProfile.m_Profile = 3;
    pars.m_IpProfile.m_MaxBitrate = 270000000;
    pars.m_IpProfile.m_MaxSkew = 50;
    pars.m_IpProfile.m_VideoStd = -1;
    return pars;
}

TEST(KyIpPars, BuiltAllZero)
{
    KyIpPars pars;
    KyIpPars2 pars2;
    static const unsigned char zero[16] = {0};
    EXPECT_EQ(0, std::memcmp(pars.m_Ip, zero, 16));
    EXPECT_EQ(0, std::memcmp(pars.m_SrcFltIp2, zero, 16));
    EXPECT_EQ(0, pars.m_Flags);
    EXPECT_EQ(0, pars.m_IpProfile.m_VideoStd);
    EXPECT_TRUE(pars2.m_SrcFlt.empty());
    EXPECT_TRUE(pars2.m_SrcFlt2.empty());
    EXPECT_EQ(0, std::memcmp(pars2.m_Reserved, zero, 16));
    EXPECT_EQ(0, pars2.m_Mode);
    EXPECT_EQ(KyIpProfile(), pars2.m_IpProfile);
}

TEST(KyIpPars, EqualityLooksAtEveryField)
{
    // Two separately built records must be equal, and both operators are tested. The changes to
    // byte 15 show that comparison covers the whole address array even for an IPv4 record.
    const KyIpPars base = Filled();
    EXPECT_TRUE(base == Filled());
    EXPECT_FALSE(base != Filled());

    // One change per field group must make the records differ.
    std::vector<void (*)(KyIpPars&)> changes = {
        [](KyIpPars& p) { p.m_Ip[15] = 1; },
        [](KyIpPars& p) { p.m_Port++; },
        [](KyIpPars& p) { p.m_SrcFltIp[9] = 1; },
        [](KyIpPars& p) { p.m_SrcFltPort++; },
        [](KyIpPars& p) { p.m_VlanAux++; },
        [](KyIpPars& p) { p.m_Ip2[0]++; },
        [](KyIpPars& p) { p.m_SrcFltIp2[15] = 9; },
        [](KyIpPars& p) { p.m_SrcFltPort2++; },
        [](KyIpPars& p) { p.m_VlanId2++; },
        [](KyIpPars& p) { p.m_TimeToLive++; },
        [](KyIpPars& p) { p.m_FecNumCols++; },
        [](KyIpPars& p) { p.m_Mode++; },
        [](KyIpPars& p) { p.m_IpProfile.m_VideoStd = 0; },
    };
    for (size_t i = 0; i < changes.size(); i++)
    {
        // A fresh record for each change keeps the changes apart; otherwise an earlier difference
        // would hide a field that the comparison skips.
        KyIpPars other = Filled();
        changes[i](other);
        EXPECT_TRUE(base != other) << "change " << i;
        EXPECT_FALSE(base == other) << "change " << i;
    }
}

TEST(KyIpPars, ProfileComparesAsAWhole)
{
    KyIpProfile a;
    a.m_Profile = 1;
    a.m_MaxBitrate = 2;
    a.m_MaxSkew = 3;
    a.m_VideoStd = 4;
    KyIpProfile b;
    b = a;
    EXPECT_TRUE(a == b);
    b.m_MaxSkew = 0;
    EXPECT_TRUE(a != b);
    EXPECT_FALSE(a == b);
}

// Address needs at least 4 bytes, and 16 when IpV6 is set, because the test reads that many back
// from it.
struct FilterCase
{
    const char* Name;
    bool IpV6;
    std::vector<unsigned char> Address;
    unsigned short Port;
    size_t ExpectedFilters;
};

TEST(KyIpPars, SingleFilterBecomesListOfOneUnlessEmpty)
{
    // A filter exists when its port or any address byte in use is non-zero. The same 16 bytes
    // ending in 1 give no filter as IPv4 but one filter as IPv6.
    const FilterCase cases[] = {
        {"port only", false, {0, 0, 0, 0}, 5000, 1},
        {"address only", false, {10, 0, 0, 1}, 0, 1},
        {"nothing", false, {0, 0, 0, 0}, 0, 0},
        // An IPv4 record takes 4 address bytes; what lies beyond is not
        // part of its filter.
        {"bytes beyond IPv4", false, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0, 0},
        {"IPv6 address", true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0, 1},
    };
    for (const FilterCase& c : cases)
    {
        KyIpPars pars = Filled();
        pars.m_Flags = c.IpV6 ? 1 : 0;
        std::memcpy(pars.m_SrcFltIp, c.Address.data(), c.Address.size());
        pars.m_SrcFltPort = c.Port;

        KyIpPars2 pars2;
        pars2.m_SrcFlt.push_back(SourceFilter({1, 1, 1, 1}, 1));    // replaced by the conversion
        pars2 = pars;
        // Has to be an ASSERT, since the code below reads element 0 of the list.
        ASSERT_EQ(c.ExpectedFilters, pars2.m_SrcFlt.size()) << c.Name;
        EXPECT_TRUE(pars2.m_SrcFlt2.empty()) << c.Name;
        if (c.ExpectedFilters == 1)
        {
            const size_t used = c.IpV6 ? 16 : 4;
            std::vector<unsigned char> expected(c.Address.begin(), c.Address.begin() + used);
            // Bytes past the used part must arrive as zero in the list entry, so the expected
            // address is padded to 16 before the comparison.
            expected.resize(16, 0);
            EXPECT_EQ(0, std::memcmp(expected.data(), pars2.m_SrcFlt[0].m_Ip, 16)) << c.Name;
            EXPECT_EQ(c.Port, pars2.m_SrcFlt[0].m_Port) << c.Name;
        }
    }
}

TEST(KyIpPars, ConversionKeepsScalarsAndDestinations)
{
    KyIpPars pars = Filled();
    // A port alone is enough to make a filter, so the second list gets one entry while the first
    // stays empty.
    pars.m_SrcFltPort2 = 7000;
    KyIpPars2 pars2;
    pars2 = pars;
    EXPECT_EQ(5000, pars2.m_Port);
    EXPECT_EQ(0, std::memcmp(pars.m_Ip2, pars2.m_Ip2, 16));
    EXPECT_EQ(13, pars2.m_VlanAux2);
    EXPECT_EQ(46, pars2.m_DiffServ);
    EXPECT_EQ(pars.m_IpProfile, pars2.m_IpProfile);
    ASSERT_EQ(1u, pars2.m_SrcFlt2.size());
    EXPECT_EQ(7000, pars2.m_SrcFlt2[0].m_Port);

    // And back: the record is the one we started from.
    KyIpPars back;
    back = pars2;
    // The round trip loses nothing here because each list has at most one entry, and an empty list
    // turns back into an all-zero filter.
    EXPECT_TRUE(back == pars);
}

TEST(KyIpPars, OnlyTheFirstOfSeveralFiltersSurvives)
{
    KyIpPars2 pars2;
    pars2.m_SrcFlt = {SourceFilter({10, 0, 0, 1}, 1), SourceFilter({10, 0, 0, 2}, 2), SourceFilter({10, 0, 0, 3}, 3)};
    KyIpPars pars = Filled();
    // KyIpPars has room for one filter per stream, so entries 2 and 3 are dropped. Going through
    // this form is lossy for longer lists.
    pars = pars2;
    const unsigned char first[16] = {10, 0, 0, 1};
    EXPECT_EQ(0, std::memcmp(first, pars.m_SrcFltIp, 16));
    EXPECT_EQ(1, pars.m_SrcFltPort);
    // The second stream's empty list clears its filter.
    static const unsigned char zero[16] = {0};
    EXPECT_EQ(0, std::memcmp(zero, pars.m_SrcFltIp2, 16));
    EXPECT_EQ(0, pars.m_SrcFltPort2);
}

TEST(KyIpPars, InitReturnsToTheBuiltState)
{
    KyIpPars2 pars2;
    pars2 = Filled();
    pars2.m_SrcFlt.push_back(SourceFilter({1, 2, 3, 4}, 9));
    pars2.m_SrcFlt2.push_back(SourceFilter({1, 2, 3, 4}, 9));
    pars2.Init();
    // The fields are compared by converting to KyIpPars. The lists need their own checks below, as
    // an entry of all zeros would look the same as no entry after the conversion.
    KyIpPars asOld;
    asOld = pars2;
    EXPECT_TRUE(asOld == KyIpPars());
    EXPECT_TRUE(pars2.m_SrcFlt.empty());
    EXPECT_TRUE(pars2.m_SrcFlt2.empty());
}

TEST(KyIpPars, SourceFilterIsPacked)
{
    // 16 address bytes plus a 2-byte port, with no padding between or after them.
    EXPECT_EQ(18u, sizeof(_KyIpSrcFlt));
}

} // namespace
