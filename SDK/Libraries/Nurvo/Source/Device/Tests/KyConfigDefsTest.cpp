/*
 * Checks the table of configuration codes and the lookups built on it: names to codes and back,
 * the capability behind a code, valid group, value and sub-value triples, and the capabilities a
 * configuration needs. CodeRows holds the expected table. The first test compares it with
 * m_ConfigCodes entry by entry; the next two take their names from m_ConfigCodes, so they rely on
 * that comparison. The other KyConfigDefs tests run small case tables against the shared instance,
 * and the last one tries the KyConfs set by itself.
 */
#include "Device/Tests/SetMembers.h"
#include "Nurvo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Bits combined in CodeRow::Flags, so one row can have several roles: BoolGroup|Value is 5. Each
// bit is compared with one boolean of KyConfigCodeDef.
enum Flag
{
    BoolGroup = 1,
    ListGroup = 2,
    Value = 4,
    SubValue = 8,
};

// The code table by runs of codes of one kind: first and last code, their
// names, flags, and sub-codes as numbers and "first-last" ranges.
struct CodeRow
{
    // Both ends count, so a row covers Last - First + 1 codes: 10 to 17 is eight codes and needs
    // eight names.
    int First;
    int Last;
    // Separated by commas and in code order: the name at position code - First belongs to that
    // code.
    const char* Names;
    int Flags;
    // Shared by every code of the row. For a group these are the values it accepts, for a value
    // the sub-values it accepts; an empty string means none.
    const char* SubCodes;
};
// The rows must cover 0 to 112 without a gap, which the first test checks. A value may list itself
// as a sub-value: INPUT is 21 and accepts 21 and 26.
const CodeRow CodeRows[] = {
    {0, 0, "IODIR", ListGroup, "20-25"},
    {1, 1, "IOSTD", ListGroup, "31-49"},
    {2, 2, "IODOWNSCALE", ListGroup, "92 93"},
    {3, 3, "PWRMODE", ListGroup, "94 95"},
    {4, 4, "RFCLKSEL", ListGroup, "96 97"},
    {5, 5, "SPICLKSEL", ListGroup, "98 99"},
    {6, 6, "SPIMODE", ListGroup, "100-103"},
    {7, 7, "SPISTD", ListGroup, "104-106"},
    {8, 8, "TSRATESEL", ListGroup, "107-110"},
    {9, 9, "TODREFSEL", ListGroup, "111 112"},
    {10, 17, "AUTOBFGEN, BW, DMATESTMODE, FAILSAFE, FRACMODE, GENLOCKED, GENREF, "
     "SWS2APSK", BoolGroup|Value, "18 19"},
    {18, 19, "TRUE, FALSE", BoolGroup|Value|SubValue, ""},
    {20, 20, "DISABLED", Value, ""},
    {21, 21, "INPUT", Value|SubValue, "21 26"},
    {22, 22, "INTINPUT", Value|SubValue, "22"},
    {23, 23, "INTOUTPUT", Value|SubValue, "23 27-30"},
    {24, 24, "MONITOR", Value|SubValue, "24"},
    {25, 25, "OUTPUT", Value|SubValue, "25 27-30"},
    {26, 30, "SHAREDANT, DBLBUF, LOOPS2L3, LOOPS2TS, LOOPTHR", SubValue, ""},
    {31, 31, "12GSDI", Value, "50-55"},
    {32, 32, "3GSDI", Value, "56-61"},
    {33, 33, "6GSDI", Value, "62-66"},
    {34, 39, "ASI, AVENC, VALMORST, DEMOD, GPSTIME, HDMI", Value, ""},
    {40, 40, "HDSDI", Value, "67-87"},
    {41, 46, "IFADC, IP, MOD, PHASENOISE, RS422, SDIRX", Value, ""},
    {47, 47, "SDI", Value, "88 89"},
    {48, 48, "SPI", Value, ""},
    {49, 49, "SPISDI", Value, "90 91"},
    {50, 55, "2160P50, 2160P50B, 2160P59_94, 2160P59_94B, 2160P60, 2160P60B", SubValue, ""},
    {56, 61, "1080P50, 1080P50B, 1080P59_94, 1080P59_94B, 1080P60, 1080P60B", SubValue, ""},
    {62, 66, "2160P23_98, 2160P24, 2160P25, 2160P29_97, 2160P30", SubValue, ""},
    {67, 87, "1080I50, 1080I59_94, 1080I60, 1080P23_98, 1080P24, 1080P25, 1080P29_97, "
     "1080P30, 1080PSF23_98, 1080PSF24, 1080PSF25, 1080PSF29_97, 1080PSF30, "
     "720P23_98, 720P24, 720P25, 720P29_97, 720P30, 720P50, 720P59_94, "
     "720P60", SubValue, ""},
    {88, 91, "525I59_94, 625I50, SPI525I59_94, SPI625I50", SubValue, ""},
    {92, 93, "SCALE_12GTO3G, SCALE_BYPASS", Value, ""},
    {94, 95, "MODHQ, LOWPWR", Value, ""},
    {96, 97, "RFCLKEXT, RFCLKINT", Value, ""},
    {98, 100, "SPICLKEXT, SPICLKINT, SPIFIXEDCLK", Value, ""},
    {101, 106, "SPIDVBMODE, SPISER8B, SPISER10B, SPILVDS1, SPILVDS2, SPILVTTL", Value, ""},
    {107, 110, "EXTTSRATE, EXTRATIO, INTTSRATE, LOCK2INP", Value, ""},
    {111, 112, "TODREF_INTERNAL, TODREF_STEADYCLOCK", Value, ""},
};

// Cuts at commas and drops the spaces before each name, so "TRUE, FALSE" gives "TRUE" and "FALSE".
// Each piece needs a character other than a space, because substr throws when find_first_not_of
// finds nothing.
std::vector<std::string> SplitNames(const char* names)
{
    std::vector<std::string> list;
    std::stringstream in(names);
    std::string name;
    while (std::getline(in, name, ','))
        list.push_back(name.substr(name.find_first_not_of(' ')));
    return list;
}

// Expands the SubCodes notation: "23 27-30" gives 23, 27, 28, 29 and 30. Empty text gives an empty
// set.
std::set<int> ParseCodes(const char* text)
{
    std::set<int> codes;
    std::istringstream in(text);
    std::string item;
    while (in >> item)
    {
        // Without a dash, find returns npos, so substr takes the whole item and last equals first.
        // The first dash is always read as a range, so negative numbers cannot be written.
        const size_t dash = item.find('-');
        const int first = std::stoi(item.substr(0, dash));
        const int last = dash == std::string::npos ? first : std::stoi(item.substr(dash + 1));
        for (int code = first; code <= last; code++)
            codes.insert(code);
    }
    return codes;
}

// Codes used by name below.
enum Code
{
    // The numbers repeat the codes of CodeRows and nothing ties the two together, so they must be
    // changed together. Names that begin with a digit get a letter in front: 12GSDI is G12SDI,
    // 1080I50 is V1080I50.
    IODIR = 0, IOSTD = 1, TSRATESEL = 8, FAILSAFE = 13, GENREF = 16, TRUE_ = 18, FALSE_ = 19,
    DISABLED = 20, INPUT = 21, INTINPUT = 22, INTOUTPUT = 23, MONITOR = 24, OUTPUT = 25,
    SHAREDANT = 26, DBLBUF = 27, LOOPS2TS = 29, LOOPTHR = 30, G12SDI = 31, G3SDI = 32,
    G6SDI = 33, ASI = 34, HDSDI = 40, SDI = 47, SPISDI = 49, V2160P50B = 51, V1080P50 = 56,
    V1080P50B = 57, V1080I50 = 67, V720P60 = 87, V525I59_94 = 88, V625I50 = 89,
    SPI525I59_94 = 90, EXTRATIO = 108,
};

} // namespace

TEST(KyConfigDefs, TableHoldsEveryCodeAsListed)
{
    // Stops the test here on another count, because the loop below indexes m_ConfigCodes up to
    // 112.
    ASSERT_EQ(113, KyConfigDefs::m_ConfigCodeCount);
    std::set<int> seen;
    for (const CodeRow& row : CodeRows)
    {
        const std::vector<std::string> names = SplitNames(row.Names);
        // Must hold before names is indexed by code - row.First; a missing comma would otherwise
        // lead to reading past the list.
        ASSERT_EQ(static_cast<size_t>(row.Last - row.First + 1), names.size()) << row.First;
        for (int code = row.First; code <= row.Last; code++)
        {
            SCOPED_TRACE(code);
            seen.insert(code);
            const KyConfigCodeDef& def = KyConfigDefs::m_ConfigCodes[code];
            // The left side is a std::string, so this compares the text and not two pointers.
            EXPECT_EQ(names[code - row.First], def.m_Name);
            EXPECT_EQ((row.Flags & BoolGroup) != 0, def.m_BoolGroup);
            EXPECT_EQ((row.Flags & ListGroup) != 0, def.m_ValueListGroup);
            EXPECT_EQ((row.Flags & Value) != 0, def.m_Value);
            EXPECT_EQ((row.Flags & SubValue) != 0, def.m_SubValue);
            EXPECT_EQ(ParseCodes(row.SubCodes), Members(def.m_SubCodes));
        }
    }
    EXPECT_EQ(Range(0, 112), seen);
}

// A code needs the capability of its own name; the list groups and the
// values TRUE and FALSE need none.
TEST(KyConfigDefs, CapabilityOfEachCodeIsTheOneOfItsName)
{
    KyConfigDefs* defs = KyConfigDefs::Instance();
    for (int code = 0; code < KyConfigDefs::m_ConfigCodeCount; code++)
    {
        SCOPED_TRACE(code);
        const char* name = KyConfigDefs::m_ConfigCodes[code].m_Name;
        int expected = -1;
        // Codes 0 to 9 are the list groups. The boolean groups from 10 on do have a capability, as
        // do the values and sub-values other than TRUE and FALSE.
        if (code > 9 && code != TRUE_ && code != FALSE_)
        {
            ASSERT_EQ(NURVO_OK, KyCapDefs::Instance()->GetCapIdx(name, expected)) << name;
        }
        // Differs from -1, the answer for "no capability", so a call that leaves its output alone
        // is noticed.
        int capIndex = -2;
        EXPECT_EQ(NURVO_OK, defs->GetCap(code, capIndex));
        EXPECT_EQ(expected, capIndex);
        EXPECT_EQ(expected, KyConfigDefs::m_ConfigCodes[code].m_CapIndex);
    }
    // One below the range, the first past its end (the last code is 112) and one far outside.
    const int badCodes[] = {-1, 113, 1000};
    for (int code : badCodes)
    {
        // Starts at a plausible index to show that a failing call overwrites it with -1.
        int capIndex = 7;
        EXPECT_EQ(NURVO_E_INVALID_ARG, defs->GetCap(code, capIndex)) << code;
        EXPECT_EQ(-1, capIndex) << code;
    }
}

TEST(KyConfigDefs, NamesAndCodesBothWays)
{
    KyConfigDefs* defs = KyConfigDefs::Instance();
    std::set<std::string> names;
    for (int code = 0; code < KyConfigDefs::m_ConfigCodeCount; code++)
    {
        SCOPED_TRACE(code);
        const std::string expected = KyConfigDefs::m_ConfigCodes[code].m_Name;
        names.insert(expected);
        char buffer[50];
        ASSERT_EQ(NURVO_OK, defs->GetName(code, buffer, sizeof(buffer)));
        EXPECT_EQ(expected, buffer);
        int found = -2;
        EXPECT_EQ(NURVO_OK, defs->GetCode(expected.c_str(), found));
        EXPECT_EQ(code, found);
    }
    // The set has 113 members only if no two codes share a name, which the way back from name to
    // code depends on.
    EXPECT_EQ(113u, names.size());  // unique
}

TEST(KyConfigDefs, GetCodeOfUnknownOrEmptyName)
{
    struct Case
    {
        const char* Name;
        NURVO_RESULT Result;
    };
    // The match is exact in case and spacing. The empty name succeeds and gives -1, the same code
    // that failures give, so a caller must look at the result to tell them apart.
    const Case cases[] = {
        {"", NURVO_OK},  // no sub-value
        {"iodir", NURVO_E_INVALID_ARG},
        {"IODIR ", NURVO_E_INVALID_ARG},
        {"CAP_ASI", NURVO_E_INVALID_ARG},
        {"ENC_AAC", NURVO_E_INVALID_ARG},  // a capability, not a code
        {nullptr, NURVO_E_INVALID_ARG},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name == nullptr ? "(null)" : c.Name);
        int code = 5;
        EXPECT_EQ(c.Result, KyConfigDefs::Instance()->GetCode(c.Name, code));
        EXPECT_EQ(-1, code);
    }
}

TEST(KyConfigDefs, GetNameBounds)
{
    struct Case
    {
        int Code;
        int Size;
        NURVO_RESULT Result;
        const char* Text;
    };
    // The size counts the closing zero: "IODIR" has five letters, so 6 is enough and 5 is not.
    // Code -1 has the empty name and needs one byte. A null Text marks the cases where nothing may
    // be written.
    const Case cases[] = {
        {IODIR, 6, NURVO_OK, "IODIR"},
        {IODIR, 5, NURVO_E_BUF_TOO_SMALL, ""},
        {IODIR, 1, NURVO_E_BUF_TOO_SMALL, ""},
        {-1, 1, NURVO_OK, ""},
        {-1, 0, NURVO_E_BUF_TOO_SMALL, nullptr},
        {IODIR, 0, NURVO_E_BUF_TOO_SMALL, nullptr},
        {-2, 8, NURVO_E_INVALID_ARG, ""},
        {113, 8, NURVO_E_INVALID_ARG, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.Code << " into " << c.Size);
        char buffer[16];
        // The fill makes a stray write visible, since a byte the call leaves alone still reads
        // 'x'.
        std::memset(buffer, 'x', sizeof(buffer));
        EXPECT_EQ(c.Result, KyConfigDefs::Instance()->GetName(c.Code, buffer, c.Size));
        if (c.Text == nullptr)
            EXPECT_EQ('x', buffer[0]);  // a zero size allows no write
        else
            EXPECT_STREQ(c.Text, buffer);
        // Looks at the first byte behind the size given, such as buffer[6] for size 6. The largest
        // size is 8, well within the 16 bytes.
        EXPECT_EQ('x', buffer[c.Size > 0 ? c.Size : 0]);
    }
    EXPECT_EQ(NURVO_E_INVALID_ARG, KyConfigDefs::Instance()->GetName(IODIR, nullptr, 50));
}

TEST(KyConfigDefs, IsValidConfig)
{
    struct Case
    {
        int Group;
        int Value;
        int SubValue;
        bool Valid;
    };
    // A value must be listed under its group. If it lists sub-codes, one of them is required; if
    // it lists none, only -1 fits. HDSDI lists 67 to 87, so V1080I50 (67) and V720P60 (87) pass
    // while V1080P50 (56) fails.
    const Case cases[] = {
        {IODIR, DISABLED, -1, true},
        {IODIR, INPUT, INPUT, true},
        {IODIR, INPUT, SHAREDANT, true},
        {IODIR, INPUT, -1, false},          // INPUT takes a sub-value
        {IODIR, OUTPUT, LOOPTHR, true},
        {IODIR, OUTPUT, OUTPUT, true},
        {IODIR, OUTPUT, SHAREDANT, false},  // INPUT's only
        {IODIR, INTOUTPUT, DBLBUF, true},
        {IODIR, MONITOR, MONITOR, true},
        {IODIR, INTINPUT, INTINPUT, true},
        {IODIR, DISABLED, DISABLED, false}, // DISABLED takes none
        {IODIR, TRUE_, -1, false},          // not among IODIR's values
        {IODIR, -1, -1, false},
        {IOSTD, HDSDI, V1080I50, true},
        {IOSTD, HDSDI, V720P60, true},
        {IOSTD, HDSDI, V1080P50, false},
        {IOSTD, HDSDI, -1, false},
        {IOSTD, G3SDI, V1080P50B, true},
        {IOSTD, G12SDI, V2160P50B, true},
        {IOSTD, G6SDI, V2160P50B, false},
        {IOSTD, SDI, V625I50, true},
        {IOSTD, SDI, SPI525I59_94, false},
        {IOSTD, SPISDI, SPI525I59_94, true},
        {IOSTD, SPISDI, V525I59_94, false},
        {IOSTD, ASI, -1, true},
        {IOSTD, ASI, V1080I50, false},
        {IOSTD, INPUT, INPUT, false},       // a direction, not a standard
        {FAILSAFE, TRUE_, -1, true},
        {FAILSAFE, FALSE_, -1, true},
        {FAILSAFE, DISABLED, -1, false},
        {GENREF, TRUE_, -1, true},
        {GENREF, TRUE_, TRUE_, false},      // boolean groups take no sub-value
        {GENREF, TRUE_, FALSE_, false},
        {TRUE_, TRUE_, -1, false},          // TRUE is a boolean entry without values
        {TSRATESEL, EXTRATIO, -1, true},
        {ASI, ASI, -1, false},              // a value, not a group
        {INPUT, INPUT, INPUT, false},
        {-1, DISABLED, -1, false},
        {113, DISABLED, -1, false},
        {IODIR, 113, -1, false},
        {IODIR, OUTPUT, 113, false},
        {IODIR, OUTPUT, -2, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.Group << ", " << c.Value << ", " << c.SubValue);
        EXPECT_EQ(c.Valid ? NURVO_OK : NURVO_E_INVALID_ARG,
                  KyConfigDefs::Instance()->IsValidConfig(c.Group, c.Value, c.SubValue));
    }
}

TEST(KyConfigDefs, GetReqCaps)
{
    struct Case
    {
        int Group;
        int Value;
        int SubValue;
        NURVO_RESULT Result;
        // What the set must hold after the call, on failure too.
        std::set<int> Caps;
    };
    // A -1 adds nothing, and neither does a list group: IODIR, OUTPUT, DBLBUF gives 56 for OUTPUT
    // and 58 for DBLBUF. Whether the codes fit together is not checked here: FAILSAFE with OUTPUT
    // still collects 30 and 56.
    const Case cases[] = {
        {IODIR, OUTPUT, DBLBUF, NURVO_OK, {56, 58}},
        {IODIR, INPUT, SHAREDANT, NURVO_OK, {52, 57}},
        {IODIR, -1, -1, NURVO_OK, {}},
        {-1, -1, -1, NURVO_OK, {}},
        {FAILSAFE, TRUE_, -1, NURVO_OK, {30}},
        {GENREF, -1, -1, NURVO_OK, {33}},
        {IOSTD, HDSDI, V1080I50, NURVO_OK, {92, 119}},
        {IOSTD, -1, V625I50, NURVO_OK, {141}},
        {IODIR, 200, -1, NURVO_E_INVALID_ARG, {}},
        // Stops at the first bad code, keeping what came before.
        {FAILSAFE, OUTPUT, 113, NURVO_E_INVALID_ARG, {30, 56}},
        {FAILSAFE, -2, LOOPTHR, NURVO_E_INVALID_ARG, {30}},
        {113, OUTPUT, -1, NURVO_E_INVALID_ARG, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.Group << ", " << c.Value << ", " << c.SubValue);
        // Starts with a member that no expected set contains, so a call that added to the set
        // without emptying it first would fail.
        KyCaps caps(200);
        EXPECT_EQ(c.Result, KyConfigDefs::Instance()->GetReqCaps(c.Group, c.Value, c.SubValue, caps));
        EXPECT_EQ(c.Caps, Members(caps));
    }
}

TEST(KyConfigDefs, GetGroupCaps)
{
    struct Case
    {
        int Group;
        NURVO_RESULT Result;
        std::set<int> Caps;
    };
    // A list group gives the capabilities of all its values: IODIR has the six codes 20 to 25,
    // hence the six indexes 51 to 56. A boolean group gives its own single capability.
    const Case cases[] = {
        {IODIR, NURVO_OK, Range(51, 56)},
        {IOSTD, NURVO_OK, Range(83, 101)},
        {TSRATESEL, NURVO_OK, Range(221, 224)},
        {FAILSAFE, NURVO_OK, {30}},
        {GENREF, NURVO_OK, {33}},
        {TRUE_, NURVO_OK, {}},  // a boolean entry without a capability
        {INPUT, NURVO_E_INVALID_ARG, {}},
        {ASI, NURVO_E_INVALID_ARG, {}},
        {-1, NURVO_E_INVALID_ARG, {}},
        {113, NURVO_E_INVALID_ARG, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Group);
        KyCaps caps(200);
        EXPECT_EQ(c.Result, KyConfigDefs::Instance()->GetGroupCaps(c.Group, caps));
        EXPECT_EQ(c.Caps, Members(caps));
    }
}

TEST(KyConfs, SetOperations)
{
    const KyConfs confs = KyConfs(LOOPTHR) | KyConfs(DBLBUF);
    EXPECT_EQ((std::set<int>{DBLBUF, LOOPTHR}), Members(confs));
    EXPECT_TRUE(confs != 0);
    // Codes outside 0 to 255 make an empty set.
    EXPECT_TRUE(KyConfs(256) == 0);
    EXPECT_TRUE(KyConfs(-1) == 0);
    EXPECT_TRUE((confs & KyConfs(DBLBUF)) == KyConfs(DBLBUF));
    KyConfs copy = confs;
    // OUTPUT is not in the set, so the intersection leaves nothing and the next step starts from
    // empty.
    copy &= KyConfs(OUTPUT);
    EXPECT_TRUE(copy == 0);
    copy |= KyConfs(112);
    // The set is an array of 64-bit words with the lowest codes first: code 112 is bit 48 of word
    // 1.
    EXPECT_EQ(1ULL << (112 - 64), copy[1]);
    EXPECT_TRUE(copy != confs);
    // The four-word constructor takes the lowest word first, so a 1 in the second word is code 64.
    EXPECT_TRUE(KyConfs(0, 1, 0, 0) == KyConfs(64));
}
