/*
 * Tests how lists of PTP master records are written as XML and read back. Sample makes records
 * from a seed, and MasterElement spells out by hand the element that Sample(1) must produce, so
 * the writer and the reader are each checked against fixed text as well as against each other. The
 * reading rules are then tried by replacing or dropping one attribute of that element at a time. A
 * new field has to be added to Sample, ExpectSame and MasterElement alike, or these tests will not
 * notice it.
 */
#include "Nurvo.h"

#include "ServiceTestFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Every field different, so that a field read into the wrong member shows.
Ptp::MasterInfo Sample(int seed)
{
    Ptp::MasterInfo m;
    // The parity of the seed flips three of the flags, so neighbouring samples differ in them as
    // well as in their numbers.
    m.m_AlternateMaster = seed % 2 == 0;
    m.m_FrequencyTraceable = seed % 2 == 1;
    m.m_Leap59 = true;
    m.m_Leap61 = false;
    m.m_TimeTraceable = seed % 2 == 0;
    m.m_CurrentUtcOffsetValid = true;
    m.m_AnnounceInterval = seed + 1;
    m.m_Amc = seed + 2;
    m.m_CurrentUtcOffset = seed + 3;
    m.m_DomainNumber = seed + 4;
    m.m_ClockAccuracy = seed + 5;
    m.m_ClockClass = 248;
    m.m_MajorSdoId = seed + 6;
    // Negative, to show that the sign survives.
    m.m_MinorSdoId = -(seed + 7);
    m.m_OffsetScaledLogVariance = seed + 8;
    m.m_Priority1 = seed + 9;
    m.m_Priority2 = seed + 10;
    m.m_PortNumber = seed + 11;
    m.m_StepsRemoved = seed + 12;
    m.m_TimeSource = seed + 13;
    m.m_Ot = "ot" + std::to_string(seed);
    m.m_IpAddress = "192.168.0." + std::to_string(seed);
    // For seed 1 this is -1099511627777, which needs more than 32 bits.
    m.m_PortIdentity = -(int64_t(1) << 40) - seed;
    // For seed 1 this is 4611686018427387905. A double cannot hold it exactly, so a conversion
    // through floating point would lose the last digit.
    m.m_Identity = (int64_t(1) << 62) + seed;
    return m;
}

void ExpectSame(const Ptp::MasterInfo& a, const Ptp::MasterInfo& b)
{
    // Comparing field by field makes a failure name the member that went wrong.
    EXPECT_EQ(a.m_AlternateMaster, b.m_AlternateMaster);
    EXPECT_EQ(a.m_FrequencyTraceable, b.m_FrequencyTraceable);
    EXPECT_EQ(a.m_Leap59, b.m_Leap59);
    EXPECT_EQ(a.m_Leap61, b.m_Leap61);
    EXPECT_EQ(a.m_TimeTraceable, b.m_TimeTraceable);
    EXPECT_EQ(a.m_CurrentUtcOffsetValid, b.m_CurrentUtcOffsetValid);
    EXPECT_EQ(a.m_AnnounceInterval, b.m_AnnounceInterval);
    EXPECT_EQ(a.m_Amc, b.m_Amc);
    EXPECT_EQ(a.m_CurrentUtcOffset, b.m_CurrentUtcOffset);
    EXPECT_EQ(a.m_DomainNumber, b.m_DomainNumber);
    EXPECT_EQ(a.m_ClockAccuracy, b.m_ClockAccuracy);
    EXPECT_EQ(a.m_ClockClass, b.m_ClockClass);
    EXPECT_EQ(a.m_MajorSdoId, b.m_MajorSdoId);
    EXPECT_EQ(a.m_MinorSdoId, b.m_MinorSdoId);
    EXPECT_EQ(a.m_OffsetScaledLogVariance, b.m_OffsetScaledLogVariance);
    EXPECT_EQ(a.m_Priority1, b.m_Priority1);
    EXPECT_EQ(a.m_Priority2, b.m_Priority2);
    EXPECT_EQ(a.m_PortNumber, b.m_PortNumber);
    EXPECT_EQ(a.m_StepsRemoved, b.m_StepsRemoved);
    EXPECT_EQ(a.m_TimeSource, b.m_TimeSource);
    EXPECT_EQ(a.m_Ot, b.m_Ot);
    EXPECT_EQ(a.m_IpAddress, b.m_IpAddress);
    EXPECT_EQ(a.m_PortIdentity, b.m_PortIdentity);
    EXPECT_EQ(a.m_Identity, b.m_Identity);
}

// The "MI" element of Sample(1), with one attribute replaced or dropped.
std::wstring MasterElement(const std::wstring& attrib = L"", const std::wstring& value = L"",
                           bool drop = false)
{
    // The values are those of Sample(1) and the order is that of the writer, so this table changes
    // together with both.
    const struct
    {
        const wchar_t* name;
        const wchar_t* value;
    } attribs[] = {
        {L"AM", L"false"}, {L"FT", L"true"}, {L"L59", L"true"}, {L"L61", L"false"},
        {L"TT", L"false"}, {L"CUOV", L"true"}, {L"ID", L"4611686018427387905"},
        {L"PID", L"-1099511627777"}, {L"PPN", L"12"}, {L"AI", L"2"}, {L"CA", L"6"},
        {L"CC", L"248"}, {L"CUO", L"4"}, {L"DN", L"5"}, {L"MiId", L"-8"}, {L"MaId", L"7"},
        {L"OSLV", L"9"}, {L"OT", L"ot1"}, {L"P1", L"10"}, {L"P2", L"11"}, {L"SR", L"13"},
        {L"TS", L"14"}, {L"IP", L"192.168.0.1"}, {L"AMC", L"3"},
    };
    std::wstring xml = L"<MI";
    for (const auto& a : attribs)
    {
        // With the default empty name no attribute matches, and the element comes out unchanged.
        if (attrib == a.name && drop)
            continue;
        // The replacement goes in without escaping, so it must already be valid attribute text.
        xml += std::wstring(L" ") + a.name + L"=\"" + (attrib == a.name ? value : a.value) + L"\"";
    }
    return xml + L"/>";
}

// A list "V" of that one element.
std::wstring OneMaster(const std::wstring& attrib, const std::wstring& value, bool drop = false)
{
    return L"<V Cnt=\"1\">" + MasterElement(attrib, value, drop) + L"</V>";
}

TEST(PtpMasterInfoTest, WritesEveryAttributeInItsOrder)
{
    // Flags are written as words, and each element and closing tag ends in CR LF without
    // indentation.
    EXPECT_EQ(L"<Masters Cnt=\"1\">\r\n<MI AM=\"false\" FT=\"true\" L59=\"true\" L61=\"false\" "
              L"TT=\"false\" CUOV=\"true\" ID=\"4611686018427387905\" PID=\"-1099511627777\" "
              L"PPN=\"12\" AI=\"2\" CA=\"6\" CC=\"248\" CUO=\"4\" DN=\"5\" MiId=\"-8\" MaId=\"7\" "
              L"OSLV=\"9\" OT=\"ot1\" P1=\"10\" P2=\"11\" SR=\"13\" TS=\"14\" IP=\"192.168.0.1\" "
              L"AMC=\"3\"/>\r\n</Masters>\r\n",
              Ptp::VectorMasterInfoToXml(L"Masters", {Sample(1)}));
    // An empty list still carries its count, in a single self-closing element.
    EXPECT_EQ(L"<Masters Cnt=\"0\"/>\r\n", Ptp::VectorMasterInfoToXml(L"Masters", {}));
}

TEST(PtpMasterInfoTest, ListRoundTripsInBothCharacterWidths)
{
    const std::vector<Ptp::MasterInfo> masters = {Sample(1), Sample(2), Sample(3)};
    const std::vector<Ptp::MasterInfo> wide =
        Ptp::VectorMasterInfoFromXml(Ptp::VectorMasterInfoToXml(L"V", masters), L"V");
    // ToMasterInfo takes no list name: it expects the root to be "V", so the narrow list has to be
    // written under that name.
    const std::vector<Ptp::MasterInfo> narrow =
        Ptp::ToMasterInfo(Ptp::VectorMasterInfoToXml(std::string("V"), masters));
    ASSERT_EQ(masters.size(), wide.size());
    ASSERT_EQ(masters.size(), narrow.size());
    for (size_t i = 0; i < masters.size(); i++)
    {
        // Adds the index of the record to any failure reported by ExpectSame.
        SCOPED_TRACE(i);
        ExpectSame(masters[i], wide[i]);
        ExpectSame(masters[i], narrow[i]);
    }
}

TEST(PtpMasterInfoTest, ReadingRules)
{
    // Numbers are strictly decimal.
    EXPECT_EQ(0, Ptp::VectorMasterInfoFromXml(OneMaster(L"CC", L"0xF8"), L"V")[0].m_ClockClass);
    // A leading zero does not mean octal, which would give 8. In the line above, reading stops at
    // the x, so 0xF8 gives 0 and not 248, and no error is raised.
    EXPECT_EQ(10, Ptp::VectorMasterInfoFromXml(OneMaster(L"P1", L"010"), L"V")[0].m_Priority1);
    EXPECT_EQ(10, Ptp::VectorMasterInfoFromXml(OneMaster(L"ID", L"010"), L"V")[0].m_Identity);
    // Flags are read without regard to case. Sample(1) has this flag false, so the true can only
    // come from the replaced text.
    EXPECT_TRUE(Ptp::VectorMasterInfoFromXml(OneMaster(L"L61", L"TRUE"), L"V")[0].m_Leap61);
    // The address is optional.
    EXPECT_EQ("", Ptp::VectorMasterInfoFromXml(OneMaster(L"IP", L""), L"V")[0].m_IpAddress);
    EXPECT_EQ("", Ptp::VectorMasterInfoFromXml(OneMaster(L"IP", L"", true), L"V")[0].m_IpAddress);
    // Children beyond the count are ignored; a count of 0 or less reads nothing.
    const std::wstring extra = L"<V Cnt=\"1\">" + MasterElement() + L"<MI/></V>";
    // The second MI has no attributes and would be refused if it were read, so success proves that
    // reading stops at the count.
    ASSERT_EQ(1u, Ptp::VectorMasterInfoFromXml(extra, L"V").size());
    // The same bare element as a probe: a negative count must not reach it.
    EXPECT_TRUE(Ptp::VectorMasterInfoFromXml(L"<V Cnt=\"-3\"><MI/></V>", L"V").empty());

    struct Case
    {
        const char* what;
        std::wstring xml;
    };
    // A number that is present but unreadable counts as 0, yet a missing one is an error. The
    // address may be empty, but OT may not. Too many children are ignored, while too few are
    // refused.
    const Case bad[] = {
        {"empty OT", OneMaster(L"OT", L"")},
        {"flag written as 1", OneMaster(L"AM", L"1")},
        {"missing flag", OneMaster(L"CUOV", L"", true)},
        {"missing identity", OneMaster(L"PID", L"", true)},
        {"missing number", OneMaster(L"AMC", L"", true)},
        {"count above the children", L"<V Cnt=\"2\">" + MasterElement() + L"</V>"},
        {"missing count", L"<V><MI/></V>"},
        {"other root", L"<W Cnt=\"0\"/>"},
    };
    for (const Case& c : bad)
    {
        // ReasonOf runs the call and gives back the reason of the exception it throws.
        EXPECT_EQ(Service::Exc::EXC_BAD_XML,
                  ReasonOf([&] { Ptp::VectorMasterInfoFromXml(c.xml, L"V"); }))
            << c.what;
    }
    // As an empty list this document would be fine, so only the root's name can be the cause.
    EXPECT_EQ(Service::Exc::EXC_BAD_XML, ReasonOf([] { Ptp::ToMasterInfo("<W Cnt=\"0\"/>"); }));
}

} // namespace
