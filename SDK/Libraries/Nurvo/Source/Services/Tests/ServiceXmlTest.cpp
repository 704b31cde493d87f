/*
 * Pins the XML text the service layer writes for its values, and what it accepts when reading that
 * text back. The round-trip tests build a value, compare the written document character by
 * character and then read the same text again, so a change to an attribute name, its order or a
 * line end shows up here. The reading tests feed hand-written documents, sound and malformed, from
 * tables and check either the value or the reason of the failure, which ReasonOf turns into a
 * number. Writers and readers differ in places on purpose of these checks: number bases, count
 * handling and empty texts are fixed case by case. Each test builds its own data, and no pipe is
 * involved.
 */
#include "Nurvo.h"

#include "ServiceTestFixtures.h"

#include <Markup.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Service;

namespace {

//-----------------------------------------------------------------------------
// Variant

TEST(ServiceVariantTest, StoresTypeAndBytes)
{
    EXPECT_EQ(Variant::VT_NONE, Variant().GetType());
    EXPECT_TRUE(Variant().m_Data.empty());
    // The bytes kept have the width of the C++ type: eight for a double, four for an int and one
    // for a bool. GetVal with the stored type must give back the same value.
    EXPECT_EQ(-2.5, Variant(-2.5).GetVal<double>());
    EXPECT_EQ(8u, Variant(-2.5).m_Data.size());
    EXPECT_EQ(-7, Variant(-7).GetVal<int>());
    EXPECT_EQ(4u, Variant(-7).m_Data.size());
    EXPECT_EQ(UINT64_MAX, Variant(UINT64_MAX).GetVal<uint64_t>());
    // The expected strings are built from a count and a character because a literal holding only a
    // zero character would be taken as empty, and false must still store one byte.
    EXPECT_EQ(std::string(1, '\1'), Variant(true).m_Data);
    EXPECT_EQ(std::string(1, '\0'), Variant(false).m_Data);
    EXPECT_EQ(Variant::VT_STRING, Variant("text").GetType());
    EXPECT_EQ("text", Variant(std::string("text")).GetVal<std::string>());
}

TEST(ServiceVariantTest, GetValStaysWithinTheStoredBytes)
{
    // A one-byte value read as wider types: the missing bytes read as zero.
    const Variant oneByte(true);
    // Variant(true) holds the single byte 01, so reading an int fills up to 01 00 00 00, which is
    // 1 on a little-endian machine. A value without bytes gives zero or false for the same reason,
    // with no failure raised.
    EXPECT_EQ(1, oneByte.GetVal<int>());
    EXPECT_EQ(1u, oneByte.GetVal<uint64_t>());
    EXPECT_EQ(0.0, Variant().GetVal<double>());
    EXPECT_FALSE(Variant().GetVal<bool>());
}

TEST(ServiceVariantTest, ToStringByType)
{
    // No type carries the number 9, so it is set by hand on a default value. It must give the same
    // placeholder text as a value of type none rather than raise.
    Variant unknown;
    unknown.m_Type = 9;
    const struct
    {
        Variant value;
        const char* expected;
    } cases[] = {
        {Variant(1.5), "1.500000"},
        {Variant(-42), "-42"},
        {Variant(uint64_t(18446744073709551615u)), "18446744073709551615"},
        {Variant(true), "1"},
        {Variant(false), "0"},
        {Variant("abc"), "abc"},
        {Variant(), "???"},
        {unknown, "???"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, c.value.ToString()) << c.expected;
}

TEST(ServiceVariantTest, GetParIdTakesTheFirstExactName)
{
    // Two entries share the name Level with different identifiers, so the result shows which one
    // the search takes: 9 stands before 11 in the vector and wins.
    std::vector<ParDesc> descs(3);
    descs[0].m_ParId = 4;
    descs[0].m_Name = "Gain";
    descs[1].m_ParId = 9;
    descs[1].m_Name = "Level";
    descs[2].m_ParId = 11;
    descs[2].m_Name = "Level";
    EXPECT_EQ(4, GetParId(descs, "Gain"));
    EXPECT_EQ(9, GetParId(descs, "Level"));
    // Near misses in case, trailing blank and length, and the empty name, must all raise. A lookup
    // that returned some default identifier would make ReasonOf yield -1 and fail here.
    for (const char* name : {"gain", "Gain ", "Gai", ""})
        EXPECT_EQ(Exc::EXC_PAR_NOT_FOUND, ReasonOf([&] { GetParId(descs, name); })) << name;
}

//-----------------------------------------------------------------------------
// Scalars and lists

TEST(ServiceXmlTest, ScalarDocuments)
{
    EXPECT_EQ(L"<Id Val=\"-5\"/>\r\n", IntParToXml(L"Id", -5));
    // The number needs more than 32 bits, so a writer that passed it through an int would give a
    // different text.
    EXPECT_EQ(L"<Serial Val=\"-9000000000\"/>\r\n", Int64ParToXml(L"Serial", -9000000000LL));
    EXPECT_EQ(L"<GroupName Val=\"a&lt;b&amp;&quot;\"/>\r\n", StringParToXml(L"GroupName", "a<b&\""));
    // Bytes above 0x7F are carried sign-extended and come back unchanged.
    const std::wstring accented = StringParToXml(L"S", "caf\xE9");
    // As a signed char, E9 is -23 and widens to FFFFFFE9. The cast to wchar_t keeps all of it
    // where wchar_t has 32 bits and cuts it to FFE9 where it has 16, so the expectation follows
    // the platform.
    EXPECT_EQ(std::wstring(L"<S Val=\"caf") + wchar_t(0xFFFFFFE9) + L"\"/>\r\n", accented);
    EXPECT_EQ("caf\xE9", StringParFromXml(accented, L"S"));
}

TEST(ServiceXmlTest, ScalarReading)
{
    // One document is read by both scalar readers, which share the failure reason but not the
    // number base, hence two expected values in a row.
    struct Case
    {
        const wchar_t* xml;
        int intValue;       // base 0, cut to 32 bits
        int64_t int64Value; // base 10
        int reason;         // for both, -1 when read
    };
    // Base 0 takes 0x10 as 16 and 010 as octal 8, while base 10 stops at the x and gives 0, and
    // reads 010 as 10. Trailing letters are ignored, and text without digits gives 0 instead of a
    // failure. 4294967297 is 2^32 + 1, so 1 is left after the cut to 32 bits. An empty attribute
    // counts as a missing one.
    const Case cases[] = {
        {L"<P Val=\"42\"/>", 42, 42, -1},
        {L"<P Val=\"0x10\"/>", 16, 0, -1},
        {L"<P Val=\"010\"/>", 8, 10, -1},
        {L"<P Val=\"12abc\"/>", 12, 12, -1},
        {L"<P Val=\"abc\"/>", 0, 0, -1},
        {L"<P Val=\"4294967297\"/>", 1, 4294967297LL, -1},
        {L"<P Val=\"\"/>", 0, 0, Exc::EXC_BAD_XML},
        {L"<P/>", 0, 0, Exc::EXC_BAD_XML},
        {L"<Q Val=\"1\"/>", 0, 0, Exc::EXC_BAD_XML},
        {L"not a document", 0, 0, Exc::EXC_BAD_XML},
    };
    for (const Case& c : cases)
    {
        // No row expects -99, so a value left unassigned cannot pass for a real result. A reader
        // that raises never reaches the assignment, which is why values are compared only in rows
        // with reason -1.
        int intValue = -99;
        int64_t int64Value = -99;
        EXPECT_EQ(c.reason, ReasonOf([&] { intValue = IntParFromXml(c.xml, L"P"); })) << c.xml;
        EXPECT_EQ(c.reason, ReasonOf([&] { int64Value = Int64ParFromXml(c.xml, L"P"); })) << c.xml;
        if (c.reason == -1)
        {
            EXPECT_EQ(c.intValue, intValue) << c.xml;
            EXPECT_EQ(c.int64Value, int64Value) << c.xml;
        }
    }
    // An empty string is written but cannot be read back.
    EXPECT_EQ(Exc::EXC_BAD_XML,
              ReasonOf([] { StringParFromXml(StringParToXml(L"S", ""), L"S"); }));
}

TEST(ServiceXmlTest, ListDocumentsRoundTrip)
{
    const std::vector<std::string> strings = {"General", "Advanced \xE9"};
    const std::wstring stringDoc = VectorStringToXml(L"ParGroups", strings);
    EXPECT_EQ(std::wstring(L"<ParGroups Cnt=\"2\">\r\n<S Val=\"General\"/>\r\n<S Val=\"Advanced ")
                  + wchar_t(0xFFFFFFE9) + L"\"/>\r\n</ParGroups>\r\n",
              stringDoc);
    EXPECT_EQ(strings, VectorStringFromXml(stringDoc, L"ParGroups"));

    const std::vector<int> ints = {3, -1, 2147483647};
    const std::wstring intDoc = VectorIntToXml(L"ParIds", ints);
    EXPECT_EQ(L"<ParIds Cnt=\"3\">\r\n<I Val=\"3\"/>\r\n<I Val=\"-1\"/>\r\n"
              L"<I Val=\"2147483647\"/>\r\n</ParIds>\r\n",
              intDoc);
    EXPECT_EQ(ints, VectorIntFromXml(intDoc, L"ParIds"));

    // An empty list still writes its count, since the reader refuses a list element that has none.
    EXPECT_EQ(L"<L Cnt=\"0\"/>\r\n", VectorIntToXml(L"L", {}));
    EXPECT_TRUE(VectorIntFromXml(L"<L Cnt=\"0\"/>", L"L").empty());
}

TEST(ServiceXmlTest, ListReadingTakesExactlyTheCount)
{
    struct Case
    {
        const wchar_t* xml;
        std::vector<int> expected;
        int reason;
    };
    // The count decides, not the children: two of three entries are read for a count of 2, and
    // none for a negative count. The count is read base 0 but the entries base 10. Elements of
    // another name are skipped while looking for the next I. A count larger than the entries fails
    // as soon as one is missing, even when some were read already.
    const Case cases[] = {
        {L"<L Cnt=\"2\"><I Val=\"1\"/><I Val=\"2\"/><I Val=\"3\"/></L>", {1, 2}, -1},
        {L"<L Cnt=\"0x2\"><I Val=\"1\"/><I Val=\"2\"/></L>", {1, 2}, -1},
        {L"<L Cnt=\"1\"><I Val=\"010\"/></L>", {10}, -1},      // entries base 10
        {L"<L Cnt=\"1\"><S Val=\"1\"/><I Val=\"7\"/></L>", {7}, -1},
        {L"<L Cnt=\"-1\"><I Val=\"1\"/></L>", {}, -1},
        {L"<L Cnt=\"3\"><I Val=\"1\"/><I Val=\"2\"/></L>", {}, Exc::EXC_BAD_XML},
        {L"<L Cnt=\"2147483647\"><I Val=\"1\"/></L>", {}, Exc::EXC_BAD_XML},
        {L"<L Cnt=\"1\"><I Val=\"\"/></L>", {}, Exc::EXC_BAD_XML},
        {L"<L><I Val=\"1\"/></L>", {}, Exc::EXC_BAD_XML},
        {L"<M Cnt=\"1\"><I Val=\"1\"/></M>", {}, Exc::EXC_BAD_XML},
    };
    for (const Case& c : cases)
    {
        // Starts empty and is assigned only when the reader returns, so rows with a failure expect
        // an empty vector: entries read before the failure do not reach the caller.
        std::vector<int> got;
        EXPECT_EQ(c.reason, ReasonOf([&] { got = VectorIntFromXml(c.xml, L"L"); })) << c.xml;
        EXPECT_EQ(c.expected, got) << c.xml;
    }
    // In a list, too, an empty string entry is refused as if its attribute were missing.
    EXPECT_EQ(Exc::EXC_BAD_XML,
              ReasonOf([] { VectorStringFromXml(L"<L Cnt=\"1\"><S Val=\"\"/></L>", L"L"); }));
}

//-----------------------------------------------------------------------------
// Values

Variant WithType(int32_t type)
{
    // Gives a value a type number no constructor produces, with no bytes behind it, to reach the
    // writer's refusal of unknown types.
    Variant value;
    value.m_Type = type;
    return value;
}

TEST(ServiceXmlTest, ValueDocumentsByType)
{
    // The value read back has a column of its own because a double is written with six significant
    // digits: 3.14159265 goes out as 3.14159 and returns as that shorter number. The other kinds
    // come back unchanged.
    const struct
    {
        Variant value;
        const wchar_t* xml;
        Variant readBack;
    } cases[] = {
        {Variant(), L"<ParVal VT=\"0\"/>\r\n", Variant()},
        {Variant(3.14159265), L"<ParVal VT=\"1\" VV=\"3.14159\"/>\r\n", Variant(3.14159)},
        {Variant(-1e-300), L"<ParVal VT=\"1\" VV=\"-1e-300\"/>\r\n", Variant(-1e-300)},
        {Variant(-7), L"<ParVal VT=\"2\" VV=\"-7\"/>\r\n", Variant(-7)},
        {Variant(UINT64_MAX), L"<ParVal VT=\"3\" VV=\"18446744073709551615\"/>\r\n",
         Variant(UINT64_MAX)},
        {Variant(true), L"<ParVal VT=\"4\" VV=\"true\"/>\r\n", Variant(true)},
        {Variant(false), L"<ParVal VT=\"4\" VV=\"false\"/>\r\n", Variant(false)},
        {Variant("a<\"b\""), L"<ParVal VT=\"5\" VV=\"a&lt;&quot;b&quot;\"/>\r\n",
         Variant("a<\"b\"")},
        {Variant(""), L"<ParVal VT=\"5\" VV=\"\"/>\r\n", Variant("")},
    };
    for (const auto& c : cases)
    {
        const std::wstring xml = VariantParToXml(L"ParVal", c.value);
        EXPECT_EQ(c.xml, xml);
        // SameValue compares type and raw bytes, so a double must match bit for bit, not just
        // nearly.
        EXPECT_TRUE(SameValue(c.readBack, VariantParFromXml(xml, L"ParVal", false))) << c.xml;
    }
}

TEST(ServiceXmlTest, ValueWithUnknownTypeIsRefusedAfterItsTypeIsWritten)
{
    // 6 lies just past the string type 5, and -1 lies below the range, so both ends of the type
    // check are covered.
    for (int32_t type : {6, 100, -1})
    {
        Markup parser;
        EXPECT_EQ(Exc::EXC_BAD_VARIANT_TYPE,
                  ReasonOf([&] { VariantParToParser(parser, L"V", WithType(type), false); }))
            << type;
        // The element and its type attribute stay in the parser after the exception. A caller that
        // catches it holds a document with an incomplete value and must not send it.
        EXPECT_EQ(L"<V VT=\"" + std::to_wstring(type) + L"\"/>\r\n", parser.GetDoc());
    }
}

TEST(ServiceXmlTest, ValueInPlaceUsesPrefixedAttributesOfTheCurrentElement)
{
    // With the in-place flag set, no element is created: the name becomes a prefix, as in MinVT
    // and MinVV, and an empty name gives plain VT and VV. That lets one element carry several
    // values. An element must be current before the first call, here the one just added.
    Markup parser;
    parser.AddElem(L"ParDesc");
    VariantParToParser(parser, L"Min", Variant(), true);
    VariantParToParser(parser, L"Max", Variant(5), true);
    const std::wstring xml = VariantParToParser(parser, L"", Variant(true), true);
    EXPECT_EQ(L"<ParDesc MinVT=\"0\" MaxVT=\"2\" MaxVV=\"5\" VT=\"4\" VV=\"true\"/>\r\n", xml);

    // Reading in place needs the same position as writing, so the element is found first; the
    // prefixes then pick each value out independently of the order.
    Markup reader;
    ASSERT_TRUE(reader.SetDoc(xml));
    ASSERT_TRUE(reader.FindElem(L"ParDesc"));
    EXPECT_TRUE(SameValue(Variant(), VariantParFromParser(reader, L"Min", true)));
    EXPECT_TRUE(SameValue(Variant(5), VariantParFromParser(reader, L"Max", true)));
    EXPECT_TRUE(SameValue(Variant(true), VariantParFromParser(reader, L"", true)));

    // A freshly loaded document has no current element to read from.
    EXPECT_EQ(Exc::EXC_BAD_XML, ReasonOf([&] { VariantParFromXml(xml, L"Min", true); }));
}

TEST(ServiceXmlTest, ValueReading)
{
    struct Case
    {
        const wchar_t* xml;
        Variant expected;
        int reason;
    };
    // The type and an int value are read base 0, an unsigned value base 10. 4294967295 is 2^32 - 1
    // and becomes -1 in 32 bits. A flag is accepted all in lower or all in upper case, but not as
    // True or 1. Without VV only type 5, as an empty string, and type 0, which ignores VV, can be
    // read. An unknown type raises EXC_BAD_XML here, unlike the writer's EXC_BAD_VARIANT_TYPE.
    const Case cases[] = {
        {L"<V VT=\"0x2\" VV=\"5\"/>", Variant(5), -1},
        {L"<V VT=\"2\" VV=\"0x10\"/>", Variant(16), -1},
        {L"<V VT=\"2\" VV=\"4294967295\"/>", Variant(-1), -1},
        {L"<V VT=\"1\" VV=\"2.5e3x\"/>", Variant(2500.0), -1},
        {L"<V VT=\"3\" VV=\"010\"/>", Variant(uint64_t(10)), -1},
        {L"<V VT=\"4\" VV=\"TRUE\"/>", Variant(true), -1},
        {L"<V VT=\"4\" VV=\"FALSE\"/>", Variant(false), -1},
        {L"<V VT=\"5\"/>", Variant(""), -1},
        {L"<V VT=\"0\" VV=\"ignored\"/>", Variant(), -1},
        {L"<V VT=\"4\" VV=\"True\"/>", Variant(), Exc::EXC_BAD_XML},
        {L"<V VT=\"4\" VV=\"1\"/>", Variant(), Exc::EXC_BAD_XML},
        {L"<V VT=\"4\"/>", Variant(), Exc::EXC_BAD_XML},
        {L"<V VT=\"2\" VV=\"\"/>", Variant(), Exc::EXC_BAD_XML},
        {L"<V VT=\"1\"/>", Variant(), Exc::EXC_BAD_XML},
        {L"<V VT=\"3\"/>", Variant(), Exc::EXC_BAD_XML},
        {L"<V VT=\"6\" VV=\"1\"/>", Variant(), Exc::EXC_BAD_XML},
        {L"<V VT=\"-1\" VV=\"1\"/>", Variant(), Exc::EXC_BAD_XML},
        {L"<V VV=\"1\"/>", Variant(), Exc::EXC_BAD_XML},
        {L"<W VT=\"2\" VV=\"1\"/>", Variant(), Exc::EXC_BAD_XML},
    };
    for (const Case& c : cases)
    {
        Variant got;
        EXPECT_EQ(c.reason, ReasonOf([&] { got = VariantParFromXml(c.xml, L"V", false); })) << c.xml;
        if (c.reason == -1)
        {
            EXPECT_TRUE(SameValue(c.expected, got)) << c.xml;
        }
    }
}

// The second number is 2^64, one more than the type holds. Both exceptions come from the standard
// library and are not Service::Exc, so ReasonOf would let them through; EXPECT_THROW checks their
// types instead.
TEST(ServiceXmlTest, UnsignedValueReaderRaisesTheStandardExceptions)
{
    EXPECT_THROW(VariantParFromXml(L"<V VT=\"3\" VV=\"abc\"/>", L"V", false), std::invalid_argument);
    EXPECT_THROW(VariantParFromXml(L"<V VT=\"3\" VV=\"18446744073709551616\"/>", L"V", false),
                 std::out_of_range);
}

//-----------------------------------------------------------------------------
// Identified and named values

TEST(ServiceXmlTest, IdentifiedValuesRoundTrip)
{
    // The third entry keeps its default value, which must be written as type 0 without VV and
    // still count as an entry.
    std::vector<ParIdValue> values(3);
    values[0].m_ParId = 1;
    values[0].m_Value = Variant(2.5);
    values[1].m_ParId = 5;
    values[1].m_Value = Variant("x");
    values[2].m_ParId = 6;
    const std::wstring xml = VectorParIdValueToXml(L"ParIdVals", values);
    EXPECT_EQ(L"<ParIdVals Cnt=\"3\">\r\n<ParIdVal ParId=\"1\" VT=\"1\" VV=\"2.5\"/>\r\n"
              L"<ParIdVal ParId=\"5\" VT=\"5\" VV=\"x\"/>\r\n<ParIdVal ParId=\"6\" VT=\"0\"/>\r\n"
              L"</ParIdVals>\r\n",
              xml);
    const std::vector<ParIdValue> back = VectorParIdValueFromXml(xml, L"ParIdVals");
    // An assertion rather than an expectation, since the loop below indexes both vectors and would
    // run past the end of a shorter one.
    ASSERT_EQ(values.size(), back.size());
    for (size_t i = 0; i < values.size(); i++)
    {
        EXPECT_EQ(values[i].m_ParId, back[i].m_ParId);
        EXPECT_TRUE(SameValue(values[i].m_Value, back[i].m_Value)) << i;
    }

    // The identifier is read base 0; a missing entry or identifier is bad.
    EXPECT_EQ(8, VectorParIdValueFromXml(L"<L Cnt=\"1\"><ParIdVal ParId=\"010\" VT=\"0\"/></L>",
                                         L"L")[0].m_ParId);
    // In turn: a count above the number of entries, an entry without identifier and an entry
    // without value type.
    for (const wchar_t* bad : {L"<L Cnt=\"2\"><ParIdVal ParId=\"1\" VT=\"0\"/></L>",
                               L"<L Cnt=\"1\"><ParIdVal VT=\"0\"/></L>",
                               L"<L Cnt=\"1\"><ParIdVal ParId=\"1\"/></L>"})
        EXPECT_EQ(Exc::EXC_BAD_XML, ReasonOf([&] { VectorParIdValueFromXml(bad, L"L"); })) << bad;
}

TEST(ServiceXmlTest, NamedValuesRoundTrip)
{
    std::vector<ParNameValue> values(2);
    values[0].m_Name = "Gain";
    values[0].m_Value = Variant(-3);
    values[1].m_Name = "On";
    values[1].m_Value = Variant(false);
    const std::wstring xml = VectorParStringValueToXml(L"Vals", values);
    EXPECT_EQ(L"<Vals Cnt=\"2\">\r\n<ParStrVal S=\"Gain\" VT=\"2\" VV=\"-3\"/>\r\n"
              L"<ParStrVal S=\"On\" VT=\"4\" VV=\"false\"/>\r\n</Vals>\r\n",
              xml);
    const std::vector<ParNameValue> back = VectorParNameValueFromXml(xml, L"Vals");
    ASSERT_EQ(2u, back.size());
    EXPECT_EQ("Gain", back[0].m_Name);
    EXPECT_TRUE(SameValue(values[0].m_Value, back[0].m_Value));
    EXPECT_EQ("On", back[1].m_Name);
    EXPECT_TRUE(SameValue(values[1].m_Value, back[1].m_Value));
    // An empty name is refused even though the value beside it is valid, because an empty
    // attribute reads as absent.
    EXPECT_EQ(Exc::EXC_BAD_XML, ReasonOf([] {
                  VectorParNameValueFromXml(L"<L Cnt=\"1\"><ParStrVal S=\"\" VT=\"0\"/></L>", L"L");
              }));
}

//-----------------------------------------------------------------------------
// Descriptions

std::vector<ParDesc> SampleDescs()
{
    // The first description fills each field the writer handles, with two enumeration values; the
    // second sets only identifier and name, so the defaults and an element without children are
    // covered as well.
    std::vector<ParDesc> descs(2);
    descs[0].m_ParId = 2;
    descs[0].m_Name = "Channel";
    descs[0].m_Desc = "Audio channel";
    descs[0].m_EnumVals = {{0, "Left"}, {1, "Right"}};
    descs[0].m_Min = Variant(0);
    descs[0].m_Max = Variant(1);
    descs[0].m_Def = Variant(1);
    descs[0].m_ValueType = Variant::VT_INT;
    descs[0].m_W = true;
    descs[1].m_ParId = 6;
    descs[1].m_Name = "Status";
    return descs;
}

TEST(ServiceXmlTest, DescriptionsRoundTrip)
{
    const std::vector<ParDesc> descs = SampleDescs();
    const std::wstring xml = VectorParDescToXml(L"ParDescs", descs);
    // The limits and the default value are written in place with the prefixes Min, Max and Def,
    // next to the plain VT that holds the parameter's own value type. ECount tells the reader how
    // many EValDesc children to expect. An empty description text is written, and unlike an empty
    // name it can be read back.
    EXPECT_EQ(L"<ParDescs Cnt=\"2\">\r\n"
              L"<ParDesc ParId=\"2\" Name=\"Channel\" Desc=\"Audio channel\" VT=\"2\" W=\"true\" "
              L"ECount=\"2\" MinVT=\"2\" MinVV=\"0\" MaxVT=\"2\" MaxVV=\"1\" DefVT=\"2\" DefVV=\"1\">\r\n"
              L"<EValDesc IntVal=\"0\" Idf=\"Left\"/>\r\n<EValDesc IntVal=\"1\" Idf=\"Right\"/>\r\n"
              L"</ParDesc>\r\n"
              L"<ParDesc ParId=\"6\" Name=\"Status\" Desc=\"\" VT=\"0\" W=\"false\" ECount=\"0\" "
              L"MinVT=\"0\" MaxVT=\"0\" DefVT=\"0\"/>\r\n"
              L"</ParDescs>\r\n",
              xml);

    const std::vector<ParDesc> back = VectorParDescFromXml(xml, L"ParDescs");
    ASSERT_EQ(descs.size(), back.size());
    for (size_t i = 0; i < descs.size(); i++)
    {
        EXPECT_EQ(descs[i].m_ParId, back[i].m_ParId);
        EXPECT_EQ(descs[i].m_Name, back[i].m_Name);
        EXPECT_EQ(descs[i].m_Desc, back[i].m_Desc);
        EXPECT_EQ(descs[i].m_ValueType, back[i].m_ValueType);
        EXPECT_EQ(descs[i].m_W, back[i].m_W);
        EXPECT_TRUE(SameValue(descs[i].m_Min, back[i].m_Min));
        EXPECT_TRUE(SameValue(descs[i].m_Max, back[i].m_Max));
        EXPECT_TRUE(SameValue(descs[i].m_Def, back[i].m_Def));
        // Stops the test before the inner loop can index enumeration values that were not read.
        ASSERT_EQ(descs[i].m_EnumVals.size(), back[i].m_EnumVals.size());
        for (size_t e = 0; e < descs[i].m_EnumVals.size(); e++)
        {
            EXPECT_EQ(descs[i].m_EnumVals[e].m_IntVal, back[i].m_EnumVals[e].m_IntVal);
            EXPECT_EQ(descs[i].m_EnumVals[e].m_Idf, back[i].m_EnumVals[e].m_Idf);
        }
    }
}

TEST(ServiceXmlTest, DescriptionReading)
{
    const std::wstring head = L"<D Cnt=\"1\">";
    // Announces one enumeration value, so it is complete only together with one EValDesc child.
    // The table below reuses it with no child and with a faulty one to fail on the child alone.
    const std::wstring good = L"ParId=\"010\" Name=\"N\" VT=\"2\" W=\"TRUE\" ECount=\"1\" "
                              L"MinVT=\"0\" MaxVT=\"0\" DefVT=\"0\"";
    const std::wstring goodEnum = L"<EValDesc IntVal=\"010\"/>";

    // Identifier base 0, enumeration values base 10, optional texts empty.
    const std::vector<ParDesc> read =
        VectorParDescFromXml(head + L"<ParDesc " + good + L">" + goodEnum + L"</ParDesc></D>", L"D");
    ASSERT_EQ(1u, read.size());
    EXPECT_EQ(8, read[0].m_ParId);
    EXPECT_EQ("", read[0].m_Desc);
    EXPECT_TRUE(read[0].m_W);
    ASSERT_EQ(1u, read[0].m_EnumVals.size());
    EXPECT_EQ(10, read[0].m_EnumVals[0].m_IntVal);
    EXPECT_EQ("", read[0].m_EnumVals[0].m_Idf);

    struct Case
    {
        const char* what;
        std::wstring attribs;
        std::wstring children;
    };
    // Each row departs from a readable description in one point, so a failure can be traced to
    // that point. The rows that test an attribute set ECount to 0 to keep children out of the
    // matter.
    const Case bad[] = {
        {"empty name", L"ParId=\"1\" Name=\"\" VT=\"2\" W=\"true\" ECount=\"0\" MinVT=\"0\" "
                       L"MaxVT=\"0\" DefVT=\"0\"", L""},
        {"no identifier", L"Name=\"N\" VT=\"2\" W=\"true\" ECount=\"0\" MinVT=\"0\" MaxVT=\"0\" "
                          L"DefVT=\"0\"", L""},
        {"flag not a word", L"ParId=\"1\" Name=\"N\" VT=\"2\" W=\"1\" ECount=\"0\" MinVT=\"0\" "
                            L"MaxVT=\"0\" DefVT=\"0\"", L""},
        {"no minimum type", L"ParId=\"1\" Name=\"N\" VT=\"2\" W=\"true\" ECount=\"0\" "
                            L"MaxVT=\"0\" DefVT=\"0\"", L""},
        {"missing enumeration value", good, L""},
        {"enumeration value without number", good, L"<EValDesc Idf=\"x\"/>"},
    };
    for (const Case& c : bad)
    {
        const std::wstring xml = head + L"<ParDesc " + c.attribs + L">" + c.children + L"</ParDesc></D>";
        EXPECT_EQ(Exc::EXC_BAD_XML, ReasonOf([&] { VectorParDescFromXml(xml, L"D"); })) << c.what;
    }
}

} // namespace
