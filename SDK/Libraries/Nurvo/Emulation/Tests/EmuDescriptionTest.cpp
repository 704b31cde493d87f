/*
 * Pins down how the text of a card description becomes cards, sections and typed values, and what
 * is refused. Texts are parsed from literals, without files or devices. The typed reads share one
 * convention: false with an error text for a bad value, true with the variable untouched for an
 * absent key.
 */
#include "Core/EmuDescription.h"

#include <gtest/gtest.h>

namespace {

TEST(EmuDescription, ParsesCardsWithTheirSections)
{
    // The trailing comments and the '#' within "Card#1" show that '#' starts a comment only at the
    // beginning of a word. The second card checks that blanks around '=' may be left out.
    const char* text =
        "# comment\n"
        "[card]\n"
        "name = a   # trailing comment\n"
        "vpd-id = Card#1 of 2 # comment\n"
        "[port 1]\n"
        "caps = INPUT ASI\n"
        "io-config = IODIR INPUT\n"
        "io-config = IOSTD ASI\n"
        "\n"
        "[card]\n"
        "name=b\n";
    std::vector<EmuCardDesc> cards;
    std::string error;
    ASSERT_TRUE(EmuParseDescription(text, cards, error)) << error;
    ASSERT_EQ(2u, cards.size());
    std::string value;
    EXPECT_TRUE(cards[0].m_Card.GetString("name", value, error));
    EXPECT_EQ("a", value);
    EXPECT_TRUE(cards[0].m_Card.GetString("vpd-id", value, error));
    EXPECT_EQ("Card#1 of 2", value) << "a '#' inside a word is not a comment";
    // The port section belongs to the [card] above it, and the first card's own keys are kept
    // apart in m_Card.
    ASSERT_EQ(1u, cards[0].m_Parts.size());
    EXPECT_EQ("port", cards[0].m_Parts[0].m_Kind);
    EXPECT_EQ("1", cards[0].m_Parts[0].m_Arg);
    EXPECT_EQ(2u, cards[0].m_Parts[0].FindAll("io-config").size());
    // FindAll has marked both io-config entries, so caps is the one left. Looking it up with Find
    // below then leaves none.
    ASSERT_NE(nullptr, cards[0].m_Parts[0].FirstUnused());
    EXPECT_EQ("caps", cards[0].m_Parts[0].FirstUnused()->m_Key);
    ASSERT_NE(nullptr, cards[0].m_Parts[0].Find("caps"));
    // Lines count from 1 and include comments: caps is on the sixth line of the text.
    EXPECT_EQ(6, cards[0].m_Parts[0].Find("caps")->m_Line);
    EXPECT_EQ(nullptr, cards[0].m_Parts[0].FirstUnused()) << "Find and FindAll mark the entries read";
    EXPECT_TRUE(cards[1].m_Card.GetString("name", value, error));
    EXPECT_EQ("b", value);
}

TEST(EmuDescription, ReportsMalformedLinesWithTheirNumber)
{
    struct Case
    {
        const char* m_Text;
        const char* m_Error;
    };
    // Each text has one fault; the second string is only a part of the message expected.
    const Case cases[] = {
        {"name = a\n", "line 1"},
        {"[card]\n[port 1\n", "line 2"},
        {"[card]\njust words\n", "line 2"},
        {"[port 1]\n", "before the first [card]"},
        {"[card]\n = value\n", "missing key"},
        {"[card]\n[ ]\n", "empty section"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Text);
        std::vector<EmuCardDesc> cards;
        std::string error;
        EXPECT_FALSE(EmuParseDescription(c.m_Text, cards, error));
        EXPECT_NE(std::string::npos, error.find(c.m_Error)) << error;
    }
}

TEST(EmuDescription, TypedReadsCheckTheirValues)
{
    std::vector<EmuCardDesc> cards;
    std::string error;
    ASSERT_TRUE(EmuParseDescription("[card]\nn = 0x10\nbad = 12x\nflag = yes\nno = maybe\nbig = 5000000000\n",
                                    cards, error));
    const EmuSection& card = cards[0].m_Card;
    int64_t wide = 0;
    EXPECT_TRUE(card.GetInt("n", wide, error));
    EXPECT_EQ(16, wide);
    // Starts at a value other than 0, so that a read that cleared it would be noticed.
    int narrow = 3;
    EXPECT_TRUE(card.GetInt("absent", narrow, error));
    EXPECT_EQ(3, narrow) << "a missing key keeps the value";
    EXPECT_FALSE(card.GetInt("bad", wide, error));
    EXPECT_NE(std::string::npos, error.find("line 3"));
    // 5000000000 fits int64_t but is above 2147483647, so the same key could be read into a wide
    // variable.
    EXPECT_FALSE(card.GetInt("big", narrow, error)) << "out of the range of int";
    bool flag = false;
    EXPECT_TRUE(card.GetBool("flag", flag, error));
    EXPECT_TRUE(flag);
    EXPECT_FALSE(card.GetBool("no", flag, error));
    EXPECT_FALSE(card.Require("absent", error));
}

TEST(EmuDescription, ParsesNumbers)
{
    struct Case
    {
        const char* m_Text;
        bool m_Valid;
        int64_t m_Value;
    };
    // Hexadecimal may use all 64 bits, so sixteen F digits give -1, while a decimal beyond the
    // range is refused. Blanks and a plus sign are refused as well.
    const Case cases[] = {
        {"0", true, 0},           {"42", true, 42},        {"-1", true, -1},
        {"0x1A0E", true, 0x1A0E}, {"-0x10", true, -16},    {"0xFFFFFFFFFFFFFFFF", true, -1},
        {"", false, 0},           {"0x", false, 0},        {"12a", false, 0},
        {"a12", false, 0},        {" 1", false, 0},        {"+1", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Text);
        int64_t value = 0;
        EXPECT_EQ(c.m_Valid, EmuParseInt(c.m_Text, value));
        // For refused texts the value in the table is a filler and is not compared.
        if (c.m_Valid)
        {
            EXPECT_EQ(c.m_Value, value);
        }
    }
    std::vector<int64_t> values;
    // A list allows blanks and tabs around its numbers, unlike a single number; one bad word fails
    // the whole list.
    EXPECT_TRUE(EmuParseInts(" 1  0x2\t3 ", values));
    EXPECT_EQ((std::vector<int64_t>{1, 2, 3}), values);
    EXPECT_FALSE(EmuParseInts("1 two", values));
}

} // namespace
