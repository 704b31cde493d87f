/*
 * GoogleTest cases that pin down how Markup builds, searches, reads, escapes, loads, splices and
 * copies documents. A case loads or builds a document, moves the current position through it and
 * compares attributes, text or the complete output of GetDoc, usually against a text made by
 * Lines. Much of what is checked depends on that position: the current element, its current child
 * and the level they are on, so the order of calls within a case matters. ASSERT guards steps that
 * later ones build on, and table-driven cases name the failing entry through SCOPED_TRACE.
 */
#include "Markup.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace {

// The expected document text: one line per entry, each ended by CR LF.
std::wstring Lines(std::initializer_list<const wchar_t*> lines)
{
    std::wstring text;
    for (const wchar_t* l : lines)
    {
        text += l;
        text += L"\r\n";
    }
    return text;
}

// Bytes widened one by one as signed chars, so 0x80-0xFF become the units
// 0xFFFFFF80-0xFFFFFFFF, and the inverse that keeps the low 8 bits.
std::wstring Widen(const std::string& bytes)
{
    std::wstring w;
    // The cast to signed char comes first, so that the result is the same whether plain char is
    // signed or not: byte 0xE9 becomes 0xFFFFFFE9 where wchar_t has 32 bits.
    for (char c : bytes)
        w += static_cast<wchar_t>(static_cast<signed char>(c));
    return w;
}

// Also turns wide text into failure messages, where units above 0xFF lose their upper bits: 0x4E2D
// is shown as byte 0x2D.
std::string Narrow(const std::wstring& w)
{
    std::string s;
    for (wchar_t c : w)
        s += static_cast<char>(static_cast<unsigned int>(c) & 0xFFu);
    return s;
}

// Loads `text` into a fresh document, which must succeed.
Markup Loaded(const std::wstring& text)
{
    Markup m;
    // EXPECT and not ASSERT, because ASSERT returns without a value and so compiles only in
    // functions returning void.
    EXPECT_TRUE(m.SetDoc(text)) << Narrow(text);
    return m;
}

int CountTopLevel(Markup& m, const std::wstring& name)
{
    // Starting from the top makes the count independent of where the caller stood. Afterwards the
    // last match is the current element, so callers rewind before they search again.
    m.Rewind();
    int n = 0;
    while (m.FindElem(name))
        ++n;
    return n;
}

//---------------------------------------------------------------------------
// Building documents

TEST(MarkupBuild, WritesOneElementPerLine)
{
    Markup m;
    // A new document is empty text, not an error.
    EXPECT_EQ(m.GetDoc(), L"");
    ASSERT_TRUE(m.AddElem(L"root"));
    ASSERT_TRUE(m.SetAttrib(L"a", L"1"));
    ASSERT_TRUE(m.IntoElem());
    ASSERT_TRUE(m.AddElem(L"x", L"5"));
    ASSERT_TRUE(m.AddElem(L"y"));
    ASSERT_TRUE(m.SetAttrib(L"b", L"t"));
    // z becomes the sibling behind y, the element added last, and is the one entered next.
    ASSERT_TRUE(m.AddElem(L"z"));
    ASSERT_TRUE(m.IntoElem());
    ASSERT_TRUE(m.AddElem(L"w", L"q"));
    // The first call leaves z, the second leaves root.
    ASSERT_TRUE(m.OutOfElem());
    ASSERT_TRUE(m.OutOfElem());
    // Elements with only element content spread over several lines, while x and w, which hold
    // text, stay on one line each.
    EXPECT_EQ(m.GetDoc(), Lines({L"<root a=\"1\">", L"<x>5</x>", L"<y b=\"t\"/>", L"<z>", L"<w>q</w>",
                                 L"</z>", L"</root>"}));
    // Back at the root: adding continues at the top level.
    ASSERT_TRUE(m.AddElem(L"next"));
    // Both counts are 1 only if next became a sibling of root and not its child.
    EXPECT_EQ(CountTopLevel(m, L"root"), 1);
    EXPECT_EQ(CountTopLevel(m, L"next"), 1);
}

TEST(MarkupBuild, ChildFormsWorkOnTheCurrentChild)
{
    Markup m;
    ASSERT_TRUE(m.AddElem(L"root"));
    ASSERT_TRUE(m.AddChildElem(L"c1"));
    ASSERT_TRUE(m.SetChildAttrib(L"k", L"v"));
    ASSERT_TRUE(m.AddChildElem(L"c2", L"t"));
    // SetAttrib still means root although children were added meanwhile; the child forms act on
    // c2, the newest child.
    ASSERT_TRUE(m.SetAttrib(L"r", L"1"));
    // k was set on c1, and c2 has no such attribute.
    EXPECT_EQ(m.ChildAttrib(L"k"), L"");
    EXPECT_EQ(m.Attrib(L"r"), L"1");
    EXPECT_EQ(m.GetDoc(), Lines({L"<root r=\"1\">", L"<c1 k=\"v\"/>", L"<c2>t</c2>", L"</root>"}));

    // A child added after a found child goes right behind it.
    m.Rewind();
    ASSERT_TRUE(m.FindElem(L"root"));
    ASSERT_TRUE(m.FindChildElem(L"c1"));
    ASSERT_TRUE(m.AddChildElem(L"mid"));
    // mid stands between c1 and c2, so the found child decides the place and not the end of the
    // list.
    EXPECT_EQ(m.GetDoc(),
              Lines({L"<root r=\"1\">", L"<c1 k=\"v\"/>", L"<mid/>", L"<c2>t</c2>", L"</root>"}));
}

TEST(MarkupBuild, AddElemGoesAfterTheCurrentElementOrAtTheEnd)
{
    Markup m = Loaded(L"<r><a/><b/></r>");
    ASSERT_TRUE(m.FindElem(L"r"));
    ASSERT_TRUE(m.IntoElem());
    ASSERT_TRUE(m.AddElem(L"end"));   // no current element: appended
    m.Rewind();
    ASSERT_TRUE(m.FindElem(L"r"));
    ASSERT_TRUE(m.IntoElem());
    ASSERT_TRUE(m.FindElem(L"a"));
    ASSERT_TRUE(m.AddElem(L"m1"));    // after a
    ASSERT_TRUE(m.AddElem(L"m2"));    // after m1, the new current element
    // end, which was added first, still comes last, because m1 and m2 were placed relative to a.
    EXPECT_EQ(m.GetDoc(), Lines({L"<r>", L"<a/>", L"<m1/>", L"<m2/>", L"<b/>", L"<end/>", L"</r>"}));
}

TEST(MarkupBuild, SetAttribReplacesInPlaceAndAppendsNewOnes)
{
    Markup m;
    ASSERT_TRUE(m.AddElem(L"e"));
    ASSERT_TRUE(m.SetAttrib(L"a", L"1"));
    ASSERT_TRUE(m.SetAttrib(L"b", L"2"));
    // The second value for a takes the place of the first, so a stays in front of b in the output.
    ASSERT_TRUE(m.SetAttrib(L"a", L"3"));
    // An empty value still creates the attribute, written as c="".
    ASSERT_TRUE(m.SetAttrib(L"c", L""));
    EXPECT_EQ(m.GetDoc(), Lines({L"<e a=\"3\" b=\"2\" c=\"\"/>"}));
}

TEST(MarkupBuild, InvalidNamesAreRefused)
{
    // Covers the empty name, a digit, hyphen or dot in front, and characters that would break the
    // tag: space, <, >, =, / and the quote.
    for (const wchar_t* name : {L"", L"1a", L"a b", L"a<", L"-a", L".a", L"a=b", L"a/", L"a\"", L"a>"})
    {
        SCOPED_TRACE(Narrow(name));
        Markup m;
        ASSERT_TRUE(m.AddElem(L"root"));
        // Taken before the refused calls, to show that they leave no partial change behind.
        const std::wstring before = m.GetDoc();
        EXPECT_FALSE(m.AddElem(name));
        EXPECT_FALSE(m.AddChildElem(name));
        EXPECT_FALSE(m.SetAttrib(name, L"v"));
        EXPECT_FALSE(m.SetChildAttrib(name, L"v"));
        EXPECT_EQ(m.GetDoc(), before);
    }
    Markup m;
    // Digits, hyphen and dot are fine after the first character, underscore and colon also in
    // front. The last name shows that letters outside ASCII are accepted.
    for (const wchar_t* name : {L"a", L"_a", L":a", L"a-b.c_d:e9", L"\x00E9t\x00E9"})
        EXPECT_TRUE(m.AddElem(name));
}

TEST(MarkupBuild, OperationsThatNeedACurrentElement)
{
    Markup m;
    // With nothing current, operations that change or move return false, and reading ones return
    // an empty string.
    EXPECT_FALSE(m.AddChildElem(L"c"));
    EXPECT_FALSE(m.SetAttrib(L"a", L"1"));
    EXPECT_FALSE(m.SetChildAttrib(L"a", L"1"));
    EXPECT_FALSE(m.AddChildSubDoc(L"<s/>"));
    EXPECT_FALSE(m.IntoElem());
    EXPECT_FALSE(m.OutOfElem());
    EXPECT_FALSE(m.FindChildElem(L"c"));
    EXPECT_EQ(m.Attrib(L"a"), L"");
    EXPECT_EQ(m.ChildAttrib(L"a"), L"");
    EXPECT_EQ(m.ElemText(), L"");
    EXPECT_EQ(m.ElemSubDoc(), L"");
    EXPECT_EQ(m.GetDoc(), L"");

    // A freshly loaded document has no current element either.
    m = Loaded(L"<e a=\"1\"><c/></e>");
    EXPECT_EQ(m.Attrib(L"a"), L"");
    EXPECT_FALSE(m.SetAttrib(L"a", L"2"));
    // The document does have a c inside e, but e was never found, so there is no element whose
    // children could be searched.
    EXPECT_FALSE(m.FindChildElem(L"c"));
}

TEST(MarkupBuild, NewDocEmptiesEverything)
{
    Markup m = Loaded(L"<a/>");
    ASSERT_TRUE(m.FindElem(L"a"));
    // A position is saved first so that the failing RestorePos below shows that NewDoc drops saved
    // positions.
    m.SavePos();
    m.NewDoc();
    EXPECT_EQ(m.GetDoc(), L"");
    EXPECT_FALSE(m.FindElem(L"a"));
    EXPECT_FALSE(m.RestorePos());
}

//---------------------------------------------------------------------------
// Finding and moving

TEST(MarkupFind, SearchRunsForwardAmongSiblings)
{
    Markup m = Loaded(L"<r><a i=\"1\"/><b/><a i=\"2\"/><c/><a i=\"3\"/></r>");
    ASSERT_TRUE(m.FindElem(L"r"));
    ASSERT_TRUE(m.IntoElem());
    ASSERT_TRUE(m.FindElem(L"a"));
    EXPECT_EQ(m.Attrib(L"i"), L"1");
    ASSERT_TRUE(m.FindElem(L"c"));     // skips a/2 and b
    // Searches do not wrap around: b exists, but c is already current.
    EXPECT_FALSE(m.FindElem(L"b"));    // behind the current element
    ASSERT_TRUE(m.FindElem(L"a"));     // the failed search did not move
    EXPECT_EQ(m.Attrib(L"i"), L"3");
    // a/3 is the last one. The failed search leaves it current, as the next line checks.
    EXPECT_FALSE(m.FindElem(L"a"));
    EXPECT_EQ(m.Attrib(L"i"), L"3");
    EXPECT_FALSE(m.FindElem(L"A"));    // names are case-sensitive
}

TEST(MarkupFind, AnOptionalElementOutOfOrderIsNotSeen)
{
    // Looking for an optional element that stands after the next required one
    // moves past the required one; a search that fails moves nothing.
    Markup late = Loaded(L"<V><Name/><Image/><Description>d</Description><BootCode/></V>");
    ASSERT_TRUE(late.FindElem(L"V"));
    ASSERT_TRUE(late.IntoElem());
    ASSERT_TRUE(late.FindElem(L"Name"));
    ASSERT_TRUE(late.FindElem(L"Description"));
    // Finding Description has already stepped over Image, and searches do not go back.
    EXPECT_FALSE(late.FindElem(L"Image"));

    Markup none = Loaded(L"<V><Name/><Image/><BootCode/></V>");
    ASSERT_TRUE(none.FindElem(L"V"));
    ASSERT_TRUE(none.IntoElem());
    ASSERT_TRUE(none.FindElem(L"Name"));
    EXPECT_FALSE(none.FindElem(L"Description"));
    // Name is still current after the failed search, so Image is ahead and can be found.
    EXPECT_TRUE(none.FindElem(L"Image"));
    EXPECT_TRUE(none.FindElem(L"BootCode"));
}

TEST(MarkupFind, SearchStaysOnItsLevel)
{
    Markup m = Loaded(L"<r><a><b/></a></r><b/>");
    // In the text the nested b comes first, so a search that went down into elements would stop
    // there.
    ASSERT_TRUE(m.FindElem(L"b"));   // the top-level one, not the nested one
    m.Rewind();
    ASSERT_TRUE(m.FindElem(L"r"));
    ASSERT_TRUE(m.IntoElem());
    // Inside r the only child is a; neither its b nor the top-level b belongs to this level.
    EXPECT_FALSE(m.FindElem(L"b"));
    ASSERT_TRUE(m.FindElem(L"a"));
    ASSERT_TRUE(m.IntoElem());
    EXPECT_TRUE(m.FindElem(L"b"));
}

TEST(MarkupFind, TopLevelElementsCanBeCounted)
{
    Markup m = Loaded(L"<k n=\"1\"/><k n=\"2\"/><x/><k n=\"3\"/>");
    EXPECT_EQ(CountTopLevel(m, L"k"), 3);
    EXPECT_EQ(CountTopLevel(m, L"x"), 1);
    // A name that does not occur gives 0, since the first search already fails.
    EXPECT_EQ(CountTopLevel(m, L"none"), 0);
    // The counts ran to the end of the list, so without this the search for k could not reach
    // n="1".
    m.Rewind();
    ASSERT_TRUE(m.FindElem(L"k"));
    EXPECT_EQ(m.Attrib(L"n"), L"1");
}

TEST(MarkupFind, ChildSearchRunsForward)
{
    Markup m = Loaded(L"<r n=\"r\"><c i=\"1\"/><d/><c i=\"2\"/></r>");
    ASSERT_TRUE(m.FindElem(L"r"));
    ASSERT_TRUE(m.FindChildElem(L"c"));
    EXPECT_EQ(m.ChildAttrib(L"i"), L"1");
    ASSERT_TRUE(m.FindChildElem(L"c"));
    EXPECT_EQ(m.ChildAttrib(L"i"), L"2");
    // Failed child searches leave the current child alone. There is no third c, and d lies before
    // c/2.
    EXPECT_FALSE(m.FindChildElem(L"c"));
    EXPECT_FALSE(m.FindChildElem(L"d"));
    EXPECT_EQ(m.ChildAttrib(L"i"), L"2");

    // Going into the element makes the current child the current element.
    ASSERT_TRUE(m.IntoElem());
    EXPECT_EQ(m.Attrib(L"i"), L"2");
    // Inside r the search goes on from c/2, and d is behind it.
    EXPECT_FALSE(m.FindElem(L"d"));
    // Leaving makes r current again and keeps c/2, where the inner position stood, as its current
    // child.
    ASSERT_TRUE(m.OutOfElem());
    EXPECT_EQ(m.Attrib(L"n"), L"r");
    EXPECT_EQ(m.ChildAttrib(L"i"), L"2");

    // Finding another element forgets the current child.
    Markup two = Loaded(L"<r><c/></r><r><c i=\"x\"/></r>");
    ASSERT_TRUE(two.FindElem(L"r"));
    ASSERT_TRUE(two.FindChildElem(L"c"));
    ASSERT_TRUE(two.FindElem(L"r"));
    // The second r has a c with i="x", but it counts only after its own FindChildElem.
    EXPECT_EQ(two.ChildAttrib(L"i"), L"");
    ASSERT_TRUE(two.FindChildElem(L"c"));
    EXPECT_EQ(two.ChildAttrib(L"i"), L"x");
}

TEST(MarkupFind, LeavingAnElementContinuesAfterIt)
{
    Markup m = Loaded(L"<r><a i=\"1\"><x/></a><a i=\"2\"/></r>");
    // At the top level there is no element to leave.
    EXPECT_FALSE(m.OutOfElem());
    ASSERT_TRUE(m.FindElem(L"r"));
    ASSERT_TRUE(m.IntoElem());
    ASSERT_TRUE(m.FindElem(L"a"));
    ASSERT_TRUE(m.IntoElem());
    ASSERT_TRUE(m.FindElem(L"x"));
    ASSERT_TRUE(m.IntoElem());
    EXPECT_FALSE(m.FindElem(L"x"));   // nothing inside the empty element
    ASSERT_TRUE(m.OutOfElem());       // back to x's level
    ASSERT_TRUE(m.OutOfElem());       // back to a/1
    EXPECT_EQ(m.Attrib(L"i"), L"1");
    // a/1 itself is not matched again; the search begins behind it and gives a/2.
    ASSERT_TRUE(m.FindElem(L"a"));
    EXPECT_EQ(m.Attrib(L"i"), L"2");
    ASSERT_TRUE(m.OutOfElem());
    // The previous call came back to the top level, so another one has nothing to leave.
    EXPECT_FALSE(m.OutOfElem());
    EXPECT_FALSE(m.FindElem(L"r"));   // r is current: no further r
}

TEST(MarkupFind, RewindReturnsToTheStart)
{
    Markup m = Loaded(L"<a/><r><a/></r>");
    ASSERT_TRUE(m.FindElem(L"r"));
    ASSERT_TRUE(m.IntoElem());
    ASSERT_TRUE(m.FindElem(L"a"));
    m.Rewind();
    // Fails because Rewind resets the level too, not just the place among the siblings.
    EXPECT_FALSE(m.OutOfElem());
    // Counts the top-level a; the a inside r, where the position was before, is not seen.
    EXPECT_EQ(CountTopLevel(m, L"a"), 1);
}

TEST(MarkupFind, SavedPositionsComeBack)
{
    Markup m = Loaded(L"<r><s i=\"1\"/><s i=\"2\"/><t/><s i=\"3\"/></r>");
    ASSERT_TRUE(m.FindElem(L"r"));
    ASSERT_TRUE(m.IntoElem());
    ASSERT_TRUE(m.FindElem(L"s"));
    m.SavePos();
    // The unnamed and the named position are separate, and both point at s/1 here.
    m.SavePos(L"named");
    int count = 0;
    while (m.FindElem(L"s"))
        ++count;
    // The search starts behind s/1, so just s/2 and s/3 are counted.
    EXPECT_EQ(count, 2);
    ASSERT_TRUE(m.RestorePos());
    EXPECT_EQ(m.Attrib(L"i"), L"1");
    ASSERT_TRUE(m.FindElem(L"t"));
    // An unknown name makes the call fail; t stays current, and the next s is therefore s/3.
    EXPECT_FALSE(m.RestorePos(L"unknown"));
    ASSERT_TRUE(m.FindElem(L"s"));   // the failed restore did not move
    EXPECT_EQ(m.Attrib(L"i"), L"3");
    ASSERT_TRUE(m.RestorePos(L"named"));
    EXPECT_EQ(m.Attrib(L"i"), L"1");

    // A saved position stays valid while the document grows.
    ASSERT_TRUE(m.AddElem(L"new"));
    // new was added after s/1 and is current, so ins goes before it: s/1, ins, new, s/2. The
    // searches below rely on that order.
    ASSERT_TRUE(m.InsertSubDoc(L"<ins/>"));
    // The unnamed position is restored a second time; restoring does not use it up.
    ASSERT_TRUE(m.RestorePos());
    EXPECT_EQ(m.Attrib(L"i"), L"1");
    ASSERT_TRUE(m.FindElem(L"ins"));
    ASSERT_TRUE(m.FindElem(L"new"));

    // Loading a document forgets the saved positions.
    ASSERT_TRUE(m.SetDoc(L"<r/>"));
    EXPECT_FALSE(m.RestorePos());
    EXPECT_FALSE(m.RestorePos(L"named"));
}

//---------------------------------------------------------------------------
// Reading text and attributes

TEST(MarkupRead, ElementText)
{
    struct Case
    {
        const wchar_t* Doc;
        std::wstring Text;
    };
    // White space with a line break is layout and is dropped when the element also holds an
    // element. It is text when there is nothing but text, when it has no line break, or when it
    // touches other characters. In the mixed case "\n x\n" is kept for its x, and the lone line
    // break after <c/> is dropped. CDATA, references and comments inside the text leave one joined
    // string.
    const Case cases[] = {
        {L"<e>plain</e>", L"plain"},
        {L"<e/>", L""},
        {L"<e></e>", L""},
        {L"<e>  spaced  </e>", L"  spaced  "},
        {L"<e>\n  line one\n  line two\n</e>", L"\n  line one\n  line two\n"},
        {L"<e>\r\n</e>", L"\r\n"},                          // text only: kept
        {L"<e>\r\n  <c/>\r\n</e>", L""},                    // layout between elements
        {L"<e> <c/> </e>", L"  "},                          // no line break: text
        {L"<e>x<c>inner</c>z</e>", L"xz"},                  // direct text only
        {L"<e>\n x\n<c/>\n</e>", L"\n x\n"},
        {L"<e><![CDATA[<&>]]></e>", L"<&>"},
        {L"<e>a<![CDATA[ ]]>b</e>", L"a b"},
        {L"<e>&lt;&#32;&gt;</e>", L"< >"},
        {L"<e>a<!-- c -->b</e>", L"ab"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(c.Doc));
        Markup m = Loaded(c.Doc);
        ASSERT_TRUE(m.FindElem(L"e"));
        EXPECT_EQ(m.ElemText(), c.Text);
    }
}

TEST(MarkupRead, Attributes)
{
    // Both quote characters are used, each holding the other one inside its value, and white space
    // stands around one of the equals signs.
    Markup m = Loaded(L"<e a=\"1\" b='two' c = \"x'y\" d='x\"y' empty=\"\"><f g=\"7\"/></e>");
    ASSERT_TRUE(m.FindElem(L"e"));
    EXPECT_EQ(m.Attrib(L"a"), L"1");
    EXPECT_EQ(m.Attrib(L"b"), L"two");
    EXPECT_EQ(m.Attrib(L"c"), L"x'y");
    EXPECT_EQ(m.Attrib(L"d"), L"x\"y");
    EXPECT_EQ(m.Attrib(L"empty"), L"");
    // A missing attribute reads like an empty one, so Attrib alone cannot tell the two apart.
    EXPECT_EQ(m.Attrib(L"missing"), L"");
    EXPECT_EQ(m.Attrib(L"g"), L"");   // a child's attribute is not the element's
    ASSERT_TRUE(m.FindChildElem(L"f"));
    EXPECT_EQ(m.ChildAttrib(L"g"), L"7");
    // The reverse also holds: a belongs to e and is not found through its child f.
    EXPECT_EQ(m.ChildAttrib(L"a"), L"");
}

//---------------------------------------------------------------------------
// Escaping

TEST(MarkupEscape, ReferencesAreDecoded)
{
    struct Case
    {
        const wchar_t* Raw;
        std::wstring Value;
    };
    // References are decoded once: &amp;lt; gives the characters &lt; and not <. Decimal and
    // hexadecimal forms are covered, with leading zeros and both letter cases, up to the highest
    // code point 0x10FFFF. The > may stand bare.
    const Case cases[] = {
        {L"&lt;&gt;&amp;&quot;&apos;", L"<>&\"'"},
        {L"&#65;&#x42;&#x6a;&#x6A;&#0067;", L"ABjjC"},
        {L"a&#10;b&#13;c&#9;d", L"a\nb\rc\td"},
        {L"&#xE9;&#x4E2D;&#x10FFFF;", L"\x00E9\x4E2D\x10FFFF"},
        {L"&amp;lt;", L"&lt;"},
        {L"x > y", L"x > y"},
    };
    for (const Case& c : cases)
    {
        const std::wstring raw = c.Raw;
        SCOPED_TRACE(Narrow(raw));
        // The same raw text serves as attribute value and as content, so it may not hold a bare
        // double quote.
        Markup m = Loaded(L"<e v=\"" + raw + L"\">" + raw + L"</e>");
        ASSERT_TRUE(m.FindElem(L"e"));
        EXPECT_EQ(m.Attrib(L"v"), c.Value);
        EXPECT_EQ(m.ElemText(), c.Value);
    }
}

TEST(MarkupEscape, WrittenForms)
{
    Markup m;
    // Text and attribute get the same string, which shows where their written forms differ: the
    // double quote and the tab are references in the attribute but stay bare in the text.
    ASSERT_TRUE(m.AddElem(L"e", L"a<b&c>d\"e'f\tg\nh\ri"));
    ASSERT_TRUE(m.SetAttrib(L"v", L"a<b&c>d\"e'f\tg\nh\ri"));
    // The two adjacent literals form a single entry, because an element with text is written on
    // one line. Line breaks in the value are references, so none is added inside it.
    EXPECT_EQ(m.GetDoc(), Lines({L"<e v=\"a&lt;b&amp;c&gt;d&quot;e'f&#9;g&#10;h&#13;i\">"
                                 L"a&lt;b&amp;c&gt;d\"e'f\tg&#10;h&#13;i</e>"}));
}

TEST(MarkupEscape, ValuesRoundTripUnchanged)
{
    // The entry with an embedded NUL gives its length, 3 + 1 + 6 = 10, since a plain literal would
    // end at the NUL. Others are white space alone, text that looks like references, and units
    // that are no valid characters.
    const std::wstring values[] = {
        L"plain",
        L"<>&\"'",
        L"&amp; &#65; literally",
        L"]]>",
        L"tab\tnl\ncr\rcrlf\r\n",
        L"  leading and trailing  ",
        L" ",
        L"\t",
        L"\n",
        L"\r\n",
        L"\x00E9\x4E2D\x10FFFF",
        std::wstring(L"nul\0inside", 10),
        std::wstring(1, static_cast<wchar_t>(0xFFFFFF80)) + static_cast<wchar_t>(0xFFFFFFFF),
        std::wstring(1, static_cast<wchar_t>(0xD800)),   // not a character: carried all the same
        L"\x01\x1F\x7F",
    };
    // Also as the text of an element that holds an element besides it, where
    // white space must not be taken for layout.
    for (const bool withChild : {false, true})
    {
        for (const std::wstring& v : values)
        {
            SCOPED_TRACE(testing::Message() << "value of " << v.size() << " units, child " << withChild);
            Markup w;
            ASSERT_TRUE(w.AddElem(L"r"));
            ASSERT_TRUE(w.IntoElem());
            ASSERT_TRUE(w.AddElem(L"e", v));
            ASSERT_TRUE(w.SetAttrib(L"v", v));
            if (withChild)
            {
                // e now holds text and an element, the mix in which a bare line break would be
                // dropped as layout. "\n" survives because it is written as &#10;.
                ASSERT_TRUE(w.AddChildElem(L"c"));
            }
            // Goes behind e and not into it: adding a child does not change the level.
            ASSERT_TRUE(w.AddElem(L"after"));
            const std::wstring doc = w.GetDoc();

            Markup r = Loaded(doc);
            ASSERT_TRUE(r.FindElem(L"r"));
            ASSERT_TRUE(r.IntoElem());
            ASSERT_TRUE(r.FindElem(L"e"));
            EXPECT_EQ(r.ElemText(), v);
            EXPECT_EQ(r.Attrib(L"v"), v);
            EXPECT_TRUE(r.FindElem(L"after"));
            // Writing what was read gives the same text, so nothing is lost or added on a second
            // pass.
            EXPECT_EQ(r.GetDoc(), doc);
        }
    }
}

TEST(MarkupEscape, SignExtendedBytesComeBackAsTheSameBytes)
{
    std::string bytes;
    for (int b = 1; b <= 255; ++b)
        bytes += static_cast<char>(b);
    const std::wstring wide = Widen(bytes);
    // The bytes start at 1, so index 0xE8 holds byte 0xE9. This makes sure the input really is
    // sign-extended before the round trip is tested.
    ASSERT_EQ(static_cast<unsigned int>(wide[0xE8]), 0xFFFFFFE9u);

    // Sign-extended units are accepted in names as well, both for the element and for the
    // attribute below.
    const std::wstring name = Widen("\xE9l\xE9ment");
    Markup w;
    ASSERT_TRUE(w.AddElem(name, wide));
    ASSERT_TRUE(w.SetAttrib(Widen("\xE0ttr"), wide));

    Markup r = Loaded(w.GetDoc());
    ASSERT_TRUE(r.FindElem(name));
    EXPECT_EQ(Narrow(r.ElemText()), bytes);
    EXPECT_EQ(Narrow(r.Attrib(Widen("\xE0ttr"))), bytes);
    // Narrow keeps the low 8 bits only, so the checks above would pass even if the upper bits were
    // lost; this one compares whole units.
    EXPECT_EQ(r.ElemText(), wide);
}

//---------------------------------------------------------------------------
// Loading

TEST(MarkupLoad, MalformedTextIsRefused)
{
    const wchar_t* docs[] = {
        L"",
        L"   \r\n ",
        L"text",
        L"<!-- only a comment -->",
        L"<?xml version=\"1.0\"?>",
        L"<a>",
        L"<a",
        L"<a b",
        L"<a b=",
        L"<a b=\"x",
        L"<a b=\"x\"",
        L"<a></b>",
        L"<a><b></a></b>",
        L"</a>",
        L"<a/></a>",
        L"<a/ >",
        L"< a/>",
        L"<1a/>",
        L"<a b=1/>",
        L"<a b/>",
        L"<a b=\"1\" b=\"2\"/>",
        L"<a b=\"1\"c=\"2\"/>",
        L"<a b=\"<\"/>",
        L"<a>&unknown;</a>",
        L"<a>&amp</a>",
        L"<a>&</a>",
        L"<a>&;</a>",
        L"<a>&#;</a>",
        L"<a>&#x;</a>",
        L"<a>&#X41;</a>",
        L"<a>&#12a;</a>",
        L"<a>&#0;</a>",
        L"<a>&#x110000;</a>",
        L"<a>&#99999999999999999999;</a>",
        L"<a b=\"&bogus;\"/>",
        L"<a><!-- open</a>",
        L"<a><![CDATA[open</a>",
        L"<![CDATA[x]]><a/>",
        L"<a><?pi open</a>",
        (L"<a><?" L"?></a>"),
        L"<a><!x></a>",
        L"text<a/>",
        L"<a/>text",
        L"&lt;<a/>",
        L"<a/><!DOCTYPE a>",
        L"<!DOCTYPE a><!DOCTYPE a><a/>",
        L"<!DOCTYPE a [ <!ENTITY e \"x\"> ]><a>&e;</a>",   // declared entities are never expanded
        L"<!DOCTYPE a [ ]] ><a/>",
        L"<!DOCTYPE a \"open><a/>",
        L"<a></a ",
        L"<a></ a>",
    };
    for (const wchar_t* doc : docs)
    {
        const std::wstring text = doc;
        SCOPED_TRACE(Narrow(text));
        // Starts from a loaded document, to show that a refused text leaves an empty document and
        // not the old content.
        Markup m = Loaded(L"<old/>");
        EXPECT_FALSE(m.SetDoc(text));
        EXPECT_EQ(m.GetDoc(), L"");
        // Many entries begin with a valid <a>; none of it may remain visible after the failure.
        EXPECT_FALSE(m.FindElem(L"a"));
        EXPECT_FALSE(m.FindElem(L"old"));
    }
}

TEST(MarkupLoad, WellFormedVariantsAreRead)
{
    struct Case
    {
        const wchar_t* Doc;
        const wchar_t* Elem;
        const wchar_t* Attr;
        const wchar_t* Value;
    };
    // Where Value is empty, the element has no such attribute, and the case just checks that the
    // text loads and the element is found. In the document type with a bracketed part, the ] and >
    // inside a comment or a quoted string do not end it.
    const Case cases[] = {
        {L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<a v=\"1\"/>", L"a", L"v", L"1"},
        {L"\xFEFF<a v=\"bom\"/>", L"a", L"v", L"bom"},
        {L"<!-- first --><a v='c'/><!-- last -->", L"a", L"v", L"c"},
        {L"<!DOCTYPE a>\n<a v=\"d\"/>", L"a", L"v", L"d"},
        {L"<!DOCTYPE a [\n <!ELEMENT a EMPTY>\n <!-- ] > -->\n <!ATTLIST a v CDATA \"]>\">\n]>\n<a v=\"s\"/>",
         L"a", L"v", L"s"},
        {L"<a\r\n  v\t=\r\n\"spaced\"  ></a  >", L"a", L"v", L"spaced"},
        {L"<a/><b v=\"second\"/>", L"b", L"v", L"second"},
        {L"<x:a x:v=\"ns\"/>", L"x:a", L"x:v", L"ns"},
        {L"<a v=\">\"/>", L"a", L"v", L">"},
        {L"<a><?pi data?><b/></a>", L"a", L"v", L""},
        {L"<a>]]&gt;</a>", L"a", L"v", L""},
    };
    for (const Case& c : cases)
    {
        const std::wstring text = c.Doc;
        SCOPED_TRACE(Narrow(text));
        Markup m = Loaded(text);
        ASSERT_TRUE(m.FindElem(c.Elem));
        EXPECT_EQ(m.Attrib(c.Attr), c.Value);
    }
}

TEST(MarkupLoad, LayoutIsRewrittenCommentsAndInstructionsKept)
{
    Markup m = Loaded(L"<?xml version=\"1.0\"?>\n<!-- note -->\n<r>\n"
                      L"    <a x=\"1\">text</a>\n"
                      L"    <?pi here?>\n"
                      L"    <b>\n        <c/>\n    </b>\n"
                      L"</r>\n");
    // The indentation is gone and each line ends in CR LF although the input has bare line feeds.
    // The declaration, comment and instruction each get their own line.
    const std::wstring expected = Lines({L"<?xml version=\"1.0\"?>", L"<!-- note -->", L"<r>",
                                         L"<a x=\"1\">text</a>", L"<?pi here?>", L"<b>", L"<c/>",
                                         L"</b>", L"</r>"});
    EXPECT_EQ(m.GetDoc(), expected);
    // Reading the written text gives the same text again.
    EXPECT_EQ(Loaded(expected).GetDoc(), expected);
}

TEST(MarkupLoad, WrittenDocumentsReadBackTheSame)
{
    // Mostly mixtures of text, CDATA, white space and elements, where writing could change what a
    // second reading takes for layout.
    const wchar_t* docs[] = {
        L"<a/>",
        L"<a>x<b>y</b>z<!--c--><c/></a>",
        L"<a> <b/> </a>",
        L"<a>\n</a>",
        L"<a><b><![CDATA[ <raw> ]]></b></a>",
        L"<a><![CDATA[]]></a>",
        L"<a><![CDATA[]]><b/></a>",
        L"<k i=\"1\"/><k i=\"2\"/>",
        L"<a v=\"&#9;&#10;&#13;\">&#13;&#10;</a>",
    };
    for (const wchar_t* doc : docs)
    {
        const std::wstring text = doc;
        SCOPED_TRACE(Narrow(text));
        // The first pass may change the form, for example <a>\n</a> becomes <a>&#10;</a>, so the
        // second output is compared with the first and not with the input.
        const std::wstring once = Loaded(text).GetDoc();
        EXPECT_EQ(Loaded(once).GetDoc(), once);
    }
}

TEST(MarkupLoad, DeepNestingNeedsNoRecursion)
{
    // One call per level would need 200,000 nested stack frames, which is likely to overflow a
    // usual stack.
    const int depth = 200000;
    std::wstring text;
    for (int i = 0; i < depth; ++i)
        text += L"<e>";
    text += L"x";
    for (int i = 0; i < depth; ++i)
        text += L"</e>";

    Markup m = Loaded(text);
    // Each outer level takes 5 units for "<e>" and 6 for "</e>", CR LF included, and the innermost
    // line takes 10: 199,999 * 11 + 10 = 2,199,999.
    const std::wstring doc = m.GetDoc();
    // "<e>" lines and "</e>" lines around the innermost "<e>x</e>".
    EXPECT_EQ(doc.size(), static_cast<std::size_t>(depth - 1) * 11 + 10);
    ASSERT_TRUE(m.FindElem(L"e"));
    // The outermost e is the only top-level node, so its sub-document equals the whole document.
    EXPECT_EQ(m.ElemSubDoc(), doc);
    // Copying and emptying such a deep document must work too, and must leave the source as it
    // was.
    Markup copy = m;
    copy.NewDoc();
    EXPECT_EQ(m.GetDoc(), doc);

    // Unbalanced at the deepest point.
    EXPECT_FALSE(m.SetDoc(text.substr(0, text.size() - 4)));

    // The same depth built element by element.
    Markup built;
    ASSERT_TRUE(built.AddElem(L"e"));
    // Starts at 1 because the outermost e already exists; each round enters the current element
    // and adds one inside it.
    for (int i = 1; i < depth; ++i)
    {
        ASSERT_TRUE(built.IntoElem());
        ASSERT_TRUE(built.AddElem(L"e"));
    }
    // The innermost element is now the empty <e/>, 6 units with its CR LF in place of 10.
    EXPECT_EQ(built.GetDoc().size(), static_cast<std::size_t>(depth - 1) * 11 + 6);
    // The copy goes in behind the innermost e, under 199,999 enclosing elements, so it reaches
    // down to level 399,999.
    EXPECT_TRUE(built.AddSubDoc(built.GetDoc()));
}

//---------------------------------------------------------------------------
// Sub-documents

TEST(MarkupSubDoc, AddedAfterTheCurrentElement)
{
    Markup m = Loaded(L"<r><a/><b/></r>");
    ASSERT_TRUE(m.FindElem(L"r"));
    ASSERT_TRUE(m.IntoElem());
    ASSERT_TRUE(m.FindElem(L"a"));
    ASSERT_TRUE(m.AddSubDoc(L"<s x=\"1\"><t>in</t></s>"));
    // The added s is the current element, so n goes behind it and u behind n.
    EXPECT_EQ(m.Attrib(L"x"), L"1");
    ASSERT_TRUE(m.AddElem(L"n"));
    ASSERT_TRUE(m.AddSubDoc(L"<u/>"));
    // Makes r current, which is why top ends up at the top level.
    ASSERT_TRUE(m.OutOfElem());
    ASSERT_TRUE(m.AddSubDoc(L"<top/>"));   // after r
    EXPECT_EQ(m.GetDoc(), Lines({L"<r>", L"<a/>", L"<s x=\"1\">", L"<t>in</t>", L"</s>", L"<n/>",
                                 L"<u/>", L"<b/>", L"</r>", L"<top/>"}));

    // With no current element the sub-document goes to the end.
    Markup fresh = Loaded(L"<a/>");
    ASSERT_TRUE(fresh.AddSubDoc(L"<b/>"));
    EXPECT_EQ(fresh.GetDoc(), Lines({L"<a/>", L"<b/>"}));
    Markup empty;
    ASSERT_TRUE(empty.AddSubDoc(L"<only/>"));
    EXPECT_EQ(empty.GetDoc(), Lines({L"<only/>"}));
}

TEST(MarkupSubDoc, InsertedBeforeTheCurrentElement)
{
    // Into an empty container: each insert lands before the previous one.
    Markup m;
    ASSERT_TRUE(m.AddElem(L"plps"));
    ASSERT_TRUE(m.IntoElem());
    for (int i = 1; i <= 3; ++i)
    {
        const std::wstring n = std::to_wstring(i);
        ASSERT_TRUE(m.InsertSubDoc(L"<p i=\"" + n + L"\"/>"));
        // Each inserted element becomes current, and the next insert goes before it. Hence the
        // order 3, 2, 1 in the result.
        EXPECT_EQ(m.Attrib(L"i"), n);
    }
    ASSERT_TRUE(m.OutOfElem());
    EXPECT_EQ(m.GetDoc(), Lines({L"<plps>", L"<p i=\"3\"/>", L"<p i=\"2\"/>", L"<p i=\"1\"/>", L"</plps>"}));

    // Before a found element; at the start when there is no current element.
    Markup n = Loaded(L"<r><a/><b/></r>");
    ASSERT_TRUE(n.FindElem(L"r"));
    ASSERT_TRUE(n.IntoElem());
    // Inside r nothing is current yet, where AddSubDoc would go to the end instead.
    ASSERT_TRUE(n.InsertSubDoc(L"<first/>"));
    ASSERT_TRUE(n.FindElem(L"b"));
    ASSERT_TRUE(n.InsertSubDoc(L"<x/>"));
    ASSERT_TRUE(n.FindElem(L"b"));   // the inserted element is current
    EXPECT_EQ(n.GetDoc(), Lines({L"<r>", L"<first/>", L"<a/>", L"<x/>", L"<b/>", L"</r>"}));
}

TEST(MarkupSubDoc, AddedAsAChild)
{
    Markup m;
    ASSERT_TRUE(m.AddElem(L"BSprog"));
    ASSERT_TRUE(m.SetAttrib(L"evnt", L"2"));
    ASSERT_TRUE(m.AddChildSubDoc(L"<KyDemodPars mod=\"9\"><T cr=\"2\"/></KyDemodPars>"));
    // The added element becomes the current child, so second is placed behind it.
    EXPECT_EQ(m.ChildAttrib(L"mod"), L"9");
    ASSERT_TRUE(m.AddChildSubDoc(L"<second/>"));
    EXPECT_EQ(m.GetDoc(), Lines({L"<BSprog evnt=\"2\">", L"<KyDemodPars mod=\"9\">", L"<T cr=\"2\"/>",
                                 L"</KyDemodPars>", L"<second/>", L"</BSprog>"}));
}

TEST(MarkupSubDoc, AllElementsAreTakenOtherNodesAreNot)
{
    // Two elements at the top level, preceded by a declaration and a comment that must not be
    // carried over.
    const std::wstring sub = L"<?xml version=\"1.0\"?><!-- c --><a/><b/>";
    Markup added;
    ASSERT_TRUE(added.AddElem(L"r"));
    ASSERT_TRUE(added.IntoElem());
    ASSERT_TRUE(added.AddSubDoc(sub));
    ASSERT_TRUE(added.AddElem(L"z"));   // after b, the last one added
    ASSERT_TRUE(added.OutOfElem());
    EXPECT_EQ(added.GetDoc(), Lines({L"<r>", L"<a/>", L"<b/>", L"<z/>", L"</r>"}));

    Markup inserted;
    ASSERT_TRUE(inserted.AddElem(L"r"));
    ASSERT_TRUE(inserted.IntoElem());
    ASSERT_TRUE(inserted.AddElem(L"z"));
    ASSERT_TRUE(inserted.InsertSubDoc(sub));
    // This search could not succeed if b were current, because searches begin behind the current
    // element.
    ASSERT_TRUE(inserted.FindElem(L"b"));   // a, the first one inserted, is current
    ASSERT_TRUE(inserted.OutOfElem());
    EXPECT_EQ(inserted.GetDoc(), Lines({L"<r>", L"<a/>", L"<b/>", L"<z/>", L"</r>"}));

    Markup child;
    ASSERT_TRUE(child.AddElem(L"r"));
    ASSERT_TRUE(child.AddChildSubDoc(sub));
    // The last element taken becomes the current child, so z follows b and not a.
    ASSERT_TRUE(child.AddChildElem(L"z"));   // after b
    EXPECT_EQ(child.GetDoc(), Lines({L"<r>", L"<a/>", L"<b/>", L"<z/>", L"</r>"}));
}

TEST(MarkupSubDoc, MalformedSubDocumentChangesNothing)
{
    // Empty, without an element, unclosed, followed by stray text, and with a comment only. In
    // <a/>junk the valid first element must not be added either.
    for (const wchar_t* sub : {L"", L"text", L"<a>", L"<a/>junk", L"<!-- only -->"})
    {
        const std::wstring text = sub;
        SCOPED_TRACE(Narrow(text));
        Markup m = Loaded(L"<r><a i=\"1\"/></r>");
        ASSERT_TRUE(m.FindElem(L"r"));
        ASSERT_TRUE(m.IntoElem());
        ASSERT_TRUE(m.FindElem(L"a"));
        // Taken from GetDoc and not from the input, since writing lays the text out anew.
        const std::wstring before = m.GetDoc();
        EXPECT_FALSE(m.AddSubDoc(text));
        EXPECT_FALSE(m.InsertSubDoc(text));
        EXPECT_FALSE(m.AddChildSubDoc(text));
        EXPECT_EQ(m.GetDoc(), before);
        // The position is unchanged as well: a is still current after three refused calls.
        EXPECT_EQ(m.Attrib(L"i"), L"1");
    }
}

TEST(MarkupSubDoc, CurrentElementAsSubDocument)
{
    Markup m = Loaded(L"<r><a/><s x=\"&lt;1&gt;\">t&amp;<u><v/></u></s><b/></r>");
    ASSERT_TRUE(m.FindElem(L"r"));
    ASSERT_TRUE(m.IntoElem());
    ASSERT_TRUE(m.FindElem(L"s"));
    const std::wstring sub = m.ElemSubDoc();
    // s holds text, so all its content, even u and v, is written on one line. The special
    // characters come out as references again.
    EXPECT_EQ(sub, Lines({L"<s x=\"&lt;1&gt;\">t&amp;<u><v/></u></s>"}));

    Markup r = Loaded(sub);
    ASSERT_TRUE(r.FindElem(L"s"));
    EXPECT_EQ(r.Attrib(L"x"), L"<1>");
    // The text directly in s only, with &amp; decoded; u adds nothing to it.
    EXPECT_EQ(r.ElemText(), L"t&");
    // The sub-document ends with s; its sibling b is not part of it.
    EXPECT_FALSE(r.FindElem(L"b"));
    EXPECT_EQ(r.GetDoc(), sub);

    // A sub-document of an element with element content only.
    Markup n = Loaded(L"<r><p><q i=\"1\"/><q i=\"2\"/></p></r>");
    ASSERT_TRUE(n.FindElem(L"r"));
    ASSERT_TRUE(n.IntoElem());
    ASSERT_TRUE(n.FindElem(L"p"));
    // p holds no text, so its children get lines of their own, as in a whole document.
    EXPECT_EQ(n.ElemSubDoc(), Lines({L"<p>", L"<q i=\"1\"/>", L"<q i=\"2\"/>", L"</p>"}));
}

TEST(MarkupSubDoc, ListOfRecordsSplitIntoSubDocuments)
{
    // Records written one after the other without a common root, then read
    // back one by one through their own sub-documents.
    std::wstring list;
    for (int i = 0; i < 3; ++i)
    {
        Markup rec;
        ASSERT_TRUE(rec.AddElem(L"kypar"));
        ASSERT_TRUE(rec.SetAttrib(L"pid", std::to_wstring(i)));
        // Each record ends with CR LF, so the joined text has just line breaks between its
        // top-level elements, which is allowed there.
        list += rec.GetDoc();
    }
    Markup m = Loaded(list);
    EXPECT_EQ(CountTopLevel(m, L"kypar"), 3);
    m.Rewind();
    for (int i = 0; i < 3; ++i)
    {
        // The search continues behind the previous record, so the loop meets pid 0, 1 and 2 in
        // turn.
        ASSERT_TRUE(m.FindElem(L"kypar"));
        Markup rec = Loaded(m.ElemSubDoc());
        ASSERT_TRUE(rec.FindElem(L"kypar"));
        EXPECT_EQ(rec.Attrib(L"pid"), std::to_wstring(i));
    }
}

//---------------------------------------------------------------------------
// Copies

TEST(MarkupCopy, CopiesAreIndependent)
{
    Markup a = Loaded(L"<r><x i=\"1\"/></r>");
    ASSERT_TRUE(a.FindElem(L"r"));
    ASSERT_TRUE(a.IntoElem());
    ASSERT_TRUE(a.FindElem(L"x"));
    a.SavePos(L"p");

    Markup b = a;
    EXPECT_EQ(b.Attrib(L"i"), L"1");   // the position is copied
    // Changes the attribute through the copied position; a must still read 1 below.
    ASSERT_TRUE(b.SetAttrib(L"i", L"2"));
    ASSERT_TRUE(b.AddElem(L"y"));
    EXPECT_EQ(a.Attrib(L"i"), L"1");
    EXPECT_EQ(a.GetDoc(), Lines({L"<r>", L"<x i=\"1\"/>", L"</r>"}));
    // The saved position was copied too, and in b it leads to b's own x with the value 2.
    ASSERT_TRUE(b.RestorePos(L"p"));
    EXPECT_EQ(b.Attrib(L"i"), L"2");

    // After the assignment a gives b's text, with the changed attribute and y.
    a = b;
    EXPECT_EQ(a.GetDoc(), b.GetDoc());
    // The reference lets a be assigned to itself, which must leave its content intact.
    const Markup& self = a;
    a = self;
    EXPECT_EQ(a.GetDoc(), b.GetDoc());
}

} // namespace
