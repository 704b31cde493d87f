// The generic tuning-parameter record: table, typed access and XML form.
#include "Markup.h"
#include "Nurvo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(KyPar, TableTypesAndNames)
{
    // Each row is checked through the constructor, which looks the id up in the table and so sets
    // the value type as well. Type and name are written out here, so a change in either table
    // entry shows up as a failure.
    struct Case
    {
        int id;
        int type;
        const char* name;
    };
    const Case cases[] = {{1, KyPar::VT_INT, "DemodThreads"},    {6, KyPar::VT_INT, "Clock sync delay"},
                          {7, KyPar::VT_BOOL, "EnaMerMeasurement"}, {8, KyPar::VT_BOOL, "EnaQamSpecInversion"}};
    for (const Case& c : cases)
    {
        KyPar p(c.id);
        EXPECT_EQ(c.id, p.m_ParId);
        EXPECT_EQ(c.type, p.m_ValueType);
        const char* name = nullptr;
        const char* desc = nullptr;
        ASSERT_EQ(NURVO_OK, p.GetName(name, desc));
        EXPECT_STREQ(c.name, name);
        const wchar_t* wname = nullptr;
        const wchar_t* wdesc = nullptr;
        ASSERT_EQ(NURVO_OK, p.GetName(wname, wdesc));
        // The wide description is narrowed one character at a time for the comparison, which works
        // as long as the text stays within plain ASCII.
        EXPECT_EQ(std::string(desc), std::string(wdesc, wdesc + std::wcslen(wdesc)));
    }
    KyPar six(6);
    const char* name = nullptr;
    const char* desc = nullptr;
    six.GetName(name, desc);
    EXPECT_STREQ("ATSC delay for sample rate offset acquisition", desc);

    // A record without an identifier has no name to give. The call fails and must leave the
    // caller's pointers as they were, hence the marker text.
    KyPar none;
    const char* keep = "kept";
    const char* keepDesc = "kept";
    EXPECT_EQ(NURVO_E_INTERNAL, none.GetName(keep, keepDesc));
    EXPECT_STREQ("kept", keep);

    KyPar p(3);
    // A failed SetId does not keep the old parameter. Id 9 is not in the table, so the record that
    // held id 3 ends with id 0, no type, and the extra index set to 9 just above back at -1.
    p.m_IdXtra[2] = 9;
    EXPECT_EQ(NURVO_E_NOT_FOUND, p.SetId(9));
    EXPECT_EQ(0, p.m_ParId);
    EXPECT_EQ(KyPar::VT_NONE, p.m_ValueType);
    EXPECT_EQ(-1, p.m_IdXtra[2]);
}

TEST(KyPar, ValuesOnlyWithTheirType)
{
    KyPar b(7);
    // Starts as true so that the false read back proves GetValue wrote the default value of a
    // fresh bool parameter.
    bool flag = true;
    ASSERT_EQ(NURVO_OK, b.GetValue(flag));
    EXPECT_FALSE(flag);
    EXPECT_EQ(NURVO_E_INVALID_TYPE, b.SetValue(3));
    EXPECT_EQ(NURVO_E_INVALID_TYPE, b.SetValue(1.5));
    // The -1 is a marker: a refused read must not touch the caller's variable.
    double d = -1;
    EXPECT_EQ(NURVO_E_INVALID_TYPE, b.GetValue(d));
    EXPECT_EQ(-1, d);
    EXPECT_EQ(NURVO_OK, b.SetValue(true));

    KyPar i(1);
    ASSERT_EQ(NURVO_OK, i.SetValue(5));
    // An int parameter may be read as a double, since widening loses nothing: 5 comes back as 5.0.
    // The other direction is refused below, so 2.5 is never cut to 2.
    ASSERT_EQ(NURVO_OK, i.GetValue(d));
    EXPECT_EQ(5.0, d);
    EXPECT_EQ(NURVO_E_INVALID_TYPE, i.SetValue(2.5));
    EXPECT_EQ(NURVO_E_INVALID_TYPE, i.GetValue(flag));

    // The type is set by hand, without an identifier, so the value rules depend on m_ValueType
    // alone and not on the table.
    KyPar dbl;
    dbl.m_ValueType = KyPar::VT_DOUBLE;
    ASSERT_EQ(NURVO_OK, dbl.SetValue(7)); // stored converted
    ASSERT_EQ(NURVO_OK, dbl.GetValue(d));
    EXPECT_EQ(7.0, d);
    int n = -3;
    EXPECT_EQ(NURVO_E_INVALID_TYPE, dbl.GetValue(n));
    EXPECT_EQ(-3, n);

    // Assignment has to carry identifier, type and value together; a value without its type could
    // not be read back.
    KyPar copy;
    copy = i;
    int v = 0;
    ASSERT_EQ(NURVO_OK, copy.GetValue(v));
    EXPECT_EQ(5, v);
    EXPECT_EQ(1, copy.m_ParId);
}

TEST(KyPar, XmlFormOfOneRecord)
{
    KyPar p;
    p.m_ValueType = KyPar::VT_DOUBLE;
    // Has more digits than the XML keeps. It is written as 0.123457, so the value read back
    // further down is compared with the rounded number and not with this one.
    p.m_ValueDouble = 0.1234567;
    p.m_Result = 4119;
    p.m_ParId = 42; // kept without a table look-up
    p.m_IdXtra[1] = 3;
    std::wstring xml;
    ASSERT_EQ(NURVO_OK, p.ToXml(xml));
    EXPECT_NE(std::wstring::npos,
              xml.find(L"<kypar res=\"4119\" pid=\"42\" xid0=\"-1\" xid1=\"3\" xid2=\"-1\" xid3=\"-1\" vt=\"2\" "
                       L"dbl=\"0.123457\""))
        << std::string(xml.begin(), xml.end());
    KyPar q;
    ASSERT_EQ(NURVO_OK, q.FromXml(xml));
    EXPECT_EQ(4119u, q.m_Result);
    EXPECT_EQ(42, q.m_ParId);
    EXPECT_EQ(3, q.m_IdXtra[1]);
    EXPECT_DOUBLE_EQ(0.123457, q.m_ValueDouble);

    // The reader wants every attribute present and filled, plus the value attribute that belongs
    // to the type: a bool record (vt 1) without bl fails. An unknown type number has its own code,
    // apart from the one for malformed input.
    struct Case
    {
        const char* name;
        std::wstring doc;
        NURVO_RESULT rc;
    };
    const Case cases[] = {
        {"type none, no value", L"<kypar res=\"0\" pid=\"1\" xid0=\"1\" xid1=\"2\" xid2=\"3\" xid3=\"4\" vt=\"0\"/>",
         NURVO_OK},
        {"no xid3", L"<kypar res=\"5\" pid=\"2\" xid0=\"7\" xid1=\"8\" xid2=\"9\" vt=\"0\"/>", NURVO_E_INTERNAL},
        {"empty vt", L"<kypar res=\"5\" pid=\"2\" xid0=\"7\" xid1=\"8\" xid2=\"9\" xid3=\"1\" vt=\"\"/>",
         NURVO_E_INTERNAL},
        {"bool without bl", L"<kypar res=\"0\" pid=\"7\" xid0=\"1\" xid1=\"2\" xid2=\"3\" xid3=\"4\" vt=\"1\"/>",
         NURVO_E_INTERNAL},
        {"unknown type", L"<kypar res=\"0\" pid=\"7\" xid0=\"1\" xid1=\"2\" xid2=\"3\" xid3=\"4\" vt=\"9\"/>",
         NURVO_E_INVALID_TYPE},
        {"no kypar", L"<other/>", NURVO_E_INTERNAL},
        {"not XML", L"<kypar", NURVO_E_INTERNAL},
    };
    for (const Case& c : cases)
    {
        KyPar r;
        EXPECT_EQ(c.rc, r.FromXml(c.doc)) << c.name;
    }
    // A failed read is not undone. The second case lacks xid3, so res, pid and xid0 to xid2 are
    // already stored when the error is returned, and xid3 keeps its initial -1. Callers must not
    // use the record after an error.
    KyPar partial;
    partial.FromXml(cases[1].doc);
    EXPECT_EQ(5u, partial.m_Result);
    EXPECT_EQ(2, partial.m_ParId);
    EXPECT_EQ(9, partial.m_IdXtra[2]);
    EXPECT_EQ(-1, partial.m_IdXtra[3]);

    KyPar none;
    none.m_ParId = 3;
    ASSERT_EQ(NURVO_OK, none.ToXml(xml));
    EXPECT_EQ(std::wstring::npos, xml.find(L"int="));
    EXPECT_EQ(std::wstring::npos, xml.find(L"dbl="));
    // q still holds the double from the first round trip, so this also shows that reading a record
    // of type none resets the type.
    ASSERT_EQ(NURVO_OK, q.FromXml(xml));
    EXPECT_EQ(KyPar::VT_NONE, q.m_ValueType);

    KyPar bad;
    bad.m_ValueType = 5;
    // ToXml must leave the caller's string alone when it refuses a type, here the unknown number
    // 5.
    std::wstring kept = L"kept";
    EXPECT_EQ(NURVO_E_INVALID_TYPE, bad.ToXml(kept));
    EXPECT_EQ(L"kept", kept);
}

TEST(KyPar, XmlFormOfArrays)
{
    KyPar two[2] = {KyPar(1), KyPar(7)};
    two[0].SetValue(4);
    two[1].SetValue(true);
    std::wstring xml;
    ASSERT_EQ(NURVO_OK, KyPar::ToXml(two, 2, xml));
    std::wstring a, b;
    two[0].ToXml(a);
    two[1].ToXml(b);
    EXPECT_EQ(a + b, xml) << "no enclosing element";

    // Since a list is just records one after another, appending a record's text gives a valid list
    // of three: 4, true, 4.
    const std::wstring three = xml + a;
    KyPar small[2];
    small[0].m_ParId = 99;
    // A non-null pointer means the caller supplies the array and count is its capacity. Three
    // records do not fit in two places, so the call is refused before an element or the count is
    // changed.
    KyPar* arr = small;
    int count = 2;
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, KyPar::FromXml(three, arr, count));
    EXPECT_EQ(2, count);
    EXPECT_EQ(99, small[0].m_ParId);

    // A null pointer asks FromXml to allocate the array. It then belongs to the caller, who frees
    // it with delete[].
    KyPar* made = nullptr;
    count = 0;
    ASSERT_EQ(NURVO_OK, KyPar::FromXml(three, made, count));
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(3, count);
    int v = 0;
    ASSERT_EQ(NURVO_OK, made[2].GetValue(v));
    EXPECT_EQ(4, v);
    bool f = false;
    ASSERT_EQ(NURVO_OK, made[1].GetValue(f));
    EXPECT_TRUE(f);
    delete[] made;

    KyPar* empty = nullptr;
    // The 5 must be overwritten. Text without a record is no error: the result is a count of 0 and
    // an array that still has to be freed.
    count = 5;
    ASSERT_EQ(NURVO_OK, KyPar::FromXml(L"no xml here", empty, count));
    EXPECT_EQ(0, count);
    EXPECT_NE(nullptr, empty) << "an empty array is made";
    delete[] empty;

    // A failing record: count 0, a made array freed.
    KyPar* failed = nullptr;
    count = 0;
    // The first record is complete and the second has only res, so the failure comes after one
    // record was read successfully.
    EXPECT_EQ(NURVO_E_INTERNAL, KyPar::FromXml(a + L"<kypar res=\"1\"/>", failed, count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(nullptr, failed);
}
