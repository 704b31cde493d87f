/*
 * Checks how bools, ints and doubles are turned into wide strings and read back. Reading is
 * lenient: leading blanks and text after a number are ignored, and text without a number gives 0.
 * Each test makes its own serializer; the last one also replaces the global locale for a moment,
 * to show that the written texts stay the same.
 */
#include "Util/KyXmlSerializerBase.h"

#include <gtest/gtest.h>

#include <climits>
#include <locale>

namespace {

// Cuts each wide character down to a char, which is enough for the plain ASCII texts traced here.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

TEST(KyXmlSerializerBaseTest, Bools)
{
    KyXmlSerializerBase s;
    EXPECT_EQ(L"true", s.BoolToStr(true));
    EXPECT_EQ(L"false", s.BoolToStr(false));
    struct Case
    {
        const wchar_t* Text;
        bool Value;
    };
    // only the exact texts "false" and "0" read as false
    const Case cases[] = {{L"false", false}, {L"0", false}, {L"true", true}, {L"TRUE", true},
                          {L"1", true},      {L"", true},   {L"FALSE", true}, {L"00", true},
                          {L" false", true}, {L"no", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.Text));
        // Starting from the opposite value makes a call that writes nothing fail.
        bool value = !c.Value;
        s.BoolFromStr(c.Text, value);
        EXPECT_EQ(c.Value, value);
    }
}

TEST(KyXmlSerializerBaseTest, Ints)
{
    KyXmlSerializerBase s;
    EXPECT_EQ(L"0", s.IntToStr(0));
    EXPECT_EQ(L"-42", s.IntToStr(-42));
    EXPECT_EQ(L"2147483647", s.IntToStr(INT_MAX));
    EXPECT_EQ(L"-2147483648", s.IntToStr(INT_MIN));
    struct Case
    {
        const wchar_t* Text;
        int Value;
    };
    const Case cases[] = {{L"123", 123}, {L"-17", -17}, {L"  +8", 8}, {L"12abc", 12},
                          {L"abc", 0},   {L"", 0},      {L"2147483647", INT_MAX}};
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.Text));
        // No row expects 99, so "abc" and the empty text must really store 0 rather than keep the
        // old value.
        int value = 99;
        s.IntFromStr(c.Text, value);
        EXPECT_EQ(c.Value, value);
    }
}

TEST(KyXmlSerializerBaseTest, Doubles)
{
    KyXmlSerializerBase s;
    struct Out
    {
        double Value;
        const wchar_t* Text;
    };
    // six significant digits, exponent below 1e-4 and from 1e6 on
    const Out outs[] = {{0.0, L"0"},          {1.5, L"1.5"},         {-2.25, L"-2.25"},
                        {3.14159265, L"3.14159"}, {100000.0, L"100000"}, {1000000.0, L"1e+06"},
                        {0.0001, L"0.0001"},  {0.00001, L"1e-05"},   {123456789.0, L"1.23457e+08"}};
    for (const Out& o : outs) {
        SCOPED_TRACE(o.Value);
        // Writing can lose digits: 123456789.0 becomes 1.23457e+08, which would read back as
        // 123457000.
        EXPECT_EQ(o.Text, s.DoubleToStr(o.Value));
    }
    struct In
    {
        const wchar_t* Text;
        double Value;
    };
    const In ins[] = {{L"1.5", 1.5}, {L"-2.25e3", -2250.0}, {L"  7", 7.0}, {L"3.5dB", 3.5},
                      {L"abc", 0.0}, {L"", 0.0},            {L"1e-05", 0.00001}};
    for (const In& i : ins) {
        SCOPED_TRACE(Narrow(i.Text));
        double value = 99.0;
        s.DoubleFromStr(i.Text, value);
        EXPECT_DOUBLE_EQ(i.Value, value);
    }
}

// A locale that writes numbers the German way: 1.234,5
struct CommaPunct : std::numpunct<wchar_t>
{
    wchar_t do_decimal_point() const override { return L','; }
    wchar_t do_thousands_sep() const override { return L'.'; }
    // The character with value 3 asks for groups of three digits, and the last group size repeats,
    // so 1234567 would become 1.234.567.
    std::string do_grouping() const override { return "\3"; }
};

TEST(KyXmlSerializerBaseTest, TextsDoNotDependOnTheApplicationsLocale)
{
    // The new locale owns the facet and deletes it, so there is no delete here. The serializer is
    // created after the switch and so meets the changed locale both when it is built and when it
    // writes.
    std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    KyXmlSerializerBase s;
    std::wstring d = s.DoubleToStr(1234.5);
    std::wstring i = s.IntToStr(1234567);
    // The old locale returns before the checks, so their messages and later tests do not run under
    // the changed one.
    std::locale::global(previous);
    EXPECT_EQ(L"1234.5", d);
    EXPECT_EQ(L"1234567", i);
}

} // namespace
