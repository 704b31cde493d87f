// Stream selections in XML: the record's form, the list form and its bound.
#include "Nurvo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

KyStreamSelPars Atsc3Selection(int64_t id, int plp)
{
    KyStreamSelPars p{};
    p.m_Id = id;
    p.m_StreamType = STREAM_ATSC3_ALP;
    p.m_Atsc3.m_PlpId = plp;
    return p;
}

// Record i gets id 100 + i and PLP i modulo 64, so PLP numbers stay within 0 to 63: record 64 has
// id 164 and PLP 0. Writing has no bound of its own, so the overlong list can be made here.
std::wstring ListOf(int count)
{
    std::vector<KyStreamSelPars> list;
    for (int i = 0; i < count; ++i)
        list.push_back(Atsc3Selection(100 + i, i % 64));
    std::wstring xml;
    // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void.
    EXPECT_EQ(NURVO_OK, KyStreamSelPars::ToXml(list, xml));
    return xml;
}

TEST(KyStreamSelParsTest, RecordAndListRoundTrip)
{
    KyStreamSelPars p = Atsc3Selection(7, 3);
    std::wstring xml;
    ASSERT_EQ(NURVO_OK, p.ToXml(xml));
    EXPECT_NE(std::wstring::npos, xml.find(L"strselpar"));
    EXPECT_NE(std::wstring::npos, xml.find(L"id=\"7\""));
    EXPECT_NE(std::wstring::npos, xml.find(L"tp=\"1\""));
    EXPECT_NE(std::wstring::npos, xml.find(L"pid=\"3\""));
    KyStreamSelPars back{};
    ASSERT_EQ(NURVO_OK, back.FromXml(xml));
    EXPECT_EQ(p, back);

    std::vector<KyStreamSelPars> list;
    ASSERT_EQ(NURVO_OK, KyStreamSelPars::FromXml(ListOf(3), list));
    ASSERT_EQ(3u, list.size());
    EXPECT_EQ(Atsc3Selection(102, 2), list[2]);
}

TEST(KyStreamSelParsTest, AListLongerThanAFrameCanCarryIsRefused)
{
    // A peer's list is bounded: 64 selections read, the 65th refused with
    // the ones before it kept.
    std::vector<KyStreamSelPars> list;
    ASSERT_EQ(NURVO_OK, KyStreamSelPars::FromXml(ListOf(64), list));
    EXPECT_EQ(64u, list.size());
    // Reads into the list that already holds 64 entries. The size stays 64, so a read replaces the
    // content and does not append; the last entry kept is number 63, with id 163.
    EXPECT_EQ(NURVO_E_INTERNAL, KyStreamSelPars::FromXml(ListOf(65), list));
    EXPECT_EQ(64u, list.size());
    EXPECT_EQ(Atsc3Selection(163, 63), list.back());
}

} // namespace
