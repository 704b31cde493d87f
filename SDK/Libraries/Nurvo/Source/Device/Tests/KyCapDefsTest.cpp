/*
 * Checks the static capability table, the lookups over it and the 256-bit set type KyCaps. The
 * expected names, parents and sub-capabilities are written out here a second time, and the tests
 * walk the library's table by index and compare it with them. KyCaps holds one bit per index in
 * four 64-bit words, and the table uses such sets to say what lies below a parent. A change to the
 * table therefore has to be made in the expected lists and counts here too.
 */
#include "Device/Tests/SetMembers.h"
#include "Nurvo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Every named capability as "index NAME", comma-separated.
const char* const NamedCapabilities =
    "22 ENC_AAC, 23 ENC_AC3, 24 ENC_AG, 25 ENC_AG2, 26 ENC_MP1L2, 27 AUTOBFGEN, 28 BW, 29 "
    "DMATESTMODE, 30 FAILSAFE, 31 FRACMODE, 32 GENLOCKED, 33 GENREF, 34 SWS2APSK, 35 ANTPWR, "
    "36 LNB, 37 RX_ADV, 38 RX_ADV_A3, 39 RX_ADV_BASIC, 40 RX_ADV_T2, 41 RX_AUTO_SPECINV, 42 "
    "RX_AUTO_SYMRATE, 43 RX_MAN_SYMRATE, 44 LBAND, 45 VHF, 46 UHF, 47 FW_ASI, 48 FW_SDI, 49 "
    "HDMI1_4, 50 HDMI2_0, 51 DISABLED, 52 INPUT, 53 INTINPUT, 54 INTOUTPUT, 55 MONITOR, 56 "
    "OUTPUT, 57 SHAREDANT, 58 DBLBUF, 59 LOOPS2L3, 60 LOOPS2TS, 61 LOOPTHR, 62 ASIPOL, 63 "
    "AVFIFO, 64 GENREFSLAVE, 65 HUFFMAN, 66 IPPAIR, 67 L3MODE, 68 MATRIX, 69 MATRIX2, 70 PTP, "
    "71 QUADLINK, 72 RAWASI, 73 SDI10BNBO, 74 SDITIME, 75 SFP10G, 76 SFP25G, 77 ST2110, 78 "
    "TIMESTAMP64, 79 TRPMODE, 80 TS, 81 TXONTIME, 82 VIRTUAL, 83 12GSDI, 84 3GSDI, 85 6GSDI, "
    "86 ASI, 87 AVENC, 88 VALMORST, 89 DEMOD, 90 GPSTIME, 91 HDMI, 92 HDSDI, 93 IFADC, 94 IP, "
    "95 MOD, 96 PHASENOISE, 97 RS422, 98 SDIRX, 99 SDI, 100 SPI, 101 SPISDI, 102 2160P50, 103 "
    "2160P50B, 104 2160P59_94, 105 2160P59_94B, 106 2160P60, 107 2160P60B, 108 1080P50, 109 "
    "1080P50B, 110 1080P59_94, 111 1080P59_94B, 112 1080P60, 113 1080P60B, 114 2160P23_98, "
    "115 2160P24, 116 2160P25, 117 2160P29_97, 118 2160P30, 119 1080I50, 120 1080I59_94, 121 "
    "1080I60, 122 1080P23_98, 123 1080P24, 124 1080P25, 125 1080P29_97, 126 1080P30, 127 "
    "1080PSF23_98, 128 1080PSF24, 129 1080PSF25, 130 1080PSF29_97, 131 1080PSF30, 132 "
    "720P23_98, 133 720P24, 134 720P25, 135 720P29_97, 136 720P30, 137 720P50, 138 720P59_94, "
    "139 720P60, 140 525I59_94, 141 625I50, 142 SPI525I59_94, 143 SPI625I50, 144 "
    "SCALE_12GTO3G, 145 SCALE_BYPASS, 146 MODHQ, 147 LOWPWR, 148 TX_ATSC, 149 TX_ATSC3, 150 "
    "TX_CMMB, 151 TX_DAB, 152 TX_DRM, 153 TX_DTMB, 154 TX_DVBC2, 155 TX_DVBS, 156 TX_DVBS2, "
    "157 TX_DVBS2X, 158 TX_DVBT, 159 TX_DVBT2, 161 TX_HW8CH, 162 TX_IQ, 163 TX_ISDBS, 164 "
    "TX_ISDBS3, 165 TX_ISDBT, 166 TX_ISDBTMM, 167 TX_MH, 168 TX_QAMA, 169 TX_QAMB, 170 "
    "TX_QAMC, 171 TX_SWMC, 172 TX_T2MI, 173 TX_T2SPLP, 174 ADJLVL, 175 CM, 176 CW, 177 DIGIQ, "
    "178 DVBCID, 179 IF, 180 MUTE, 181 ROLLOFF, 182 S2APSK, 183 SNR, 184 SNR_GAUSSIAN, 185 "
    "TX_16MHZ, 186 TX_SFN, 187 RFCLKEXT, 188 RFCLKINT, 189 RX_ATSC, 190 RX_ATSC3, 191 "
    "RX_ATSC3_KOREAN, 192 RX_CID, 193 RX_CMMB, 194 RX_DAB, 195 RX_DTMB, 196 RX_DVBC2, 197 "
    "RX_DVBS, 198 RX_DVBS2, 199 RX_DVBS2_MIS, 200 RX_DVBT, 201 RX_DVBT2, 203 RX_IQ, 204 "
    "RX_ISDBS, 205 RX_ISDBT, 206 RX_ISDBT_1_3, 207 RX_MH, 208 RX_QAMA, 209 RX_QAMB, 210 "
    "RX_QAMC, 211 RX_T2MI, 212 SPICLKEXT, 213 SPICLKINT, 214 SPIFIXEDCLK, 215 SPIDVBMODE, 216 "
    "SPISER8B, 217 SPISER10B, 218 SPILVDS1, 219 SPILVDS2, 220 SPILVTTL, 221 EXTTSRATE, 222 "
    "EXTRATIO, 223 INTTSRATE, 224 LOCK2INP, 225 TODREF_INTERNAL, 226 TODREF_STEADYCLOCK, 227 "
    "ENC_H264, 228 ENC_MP2V ";

// Splits at the commas and reads an index and a name from each piece. Stream extraction skips
// blanks, so it does not matter where the string literal is broken: " 22 ENC_AAC" gives entry 22
// with the name ENC_AAC.
std::map<int, std::string> ParseNamed(const char* list)
{
    std::map<int, std::string> named;
    std::stringstream items(list);
    std::string item;
    while (std::getline(items, item, ','))
    {
        std::istringstream fields(item);
        int index = -1;
        std::string name;
        fields >> index >> name;
        // An index listed twice would overwrite the first name; the size check of 205 in the table
        // test would then fail.
        named[index] = name;
    }
    return named;
}

const std::map<int, std::string>& Named()
{
    static const std::map<int, std::string> named = ParseNamed(NamedCapabilities);
    return named;
}

// Sub-capabilities probed only below a parent.
const std::set<int> SubOnly = [] {
    // Both ends of a range are included, so 61 and 143 belong to the set.
    std::set<int> s = Range(57, 61);
    for (int i : Range(102, 143))
        s.insert(i);
    return s;
}();

// The capabilities that list sub-capabilities.
const std::map<int, std::set<int>> SubCapsOf = {
    {24, {22, 23, 26}},
    {25, {22, 23, 26}},
    {52, {52, 57}},
    {53, {53}},
    {54, {54, 58, 59, 60, 61}},
    {55, {55}},
    {56, {56, 58, 59, 60, 61}},
    {83, Range(102, 107)},
    {84, Range(108, 113)},
    {85, Range(114, 118)},
    {92, Range(119, 139)},
    {99, {140, 141}},
    {101, {142, 143}},
};

// The buffer is filled with a non-zero character, so that the returned text ends where the library
// put its terminator. It has at least one byte even for a size of zero. The helper expects
// success; error results are tested by calling GetCapName directly.
std::string CapName(int index, int size)
{
    std::vector<char> buffer(size > 0 ? size : 1, 'x');
    EXPECT_EQ(NURVO_OK, KyCapDefs::Instance()->GetCapName(index, buffer.data(), size));
    return buffer.data();
}

// Read by a static initialiser of this file, whose order against the
// library's own static initialisation is not defined.
struct EarlyUse
{
    // -2 is neither a valid index nor the -1 that a failed lookup writes, so it would show that
    // the output was never set.
    int AsiIndex = -2;
    std::string Name86;
    int IoDirCode = -2;
    EarlyUse()
    {
        KyCapDefs::Instance()->GetCapIdx("ASI", AsiIndex);
        // Reads the table directly, without going through Instance() first, so the entry itself
        // must be usable this early.
        Name86 = KyCapDefs::m_Capabilities[86].m_Name;
        KyConfigDefs::Instance()->GetCode("IODIR", IoDirCode);
    }
};
// The constructor stores what it read, because its results can only be checked later, when the
// tests run.
const EarlyUse Early;

} // namespace

TEST(KyCapDefs, TablesWorkDuringStaticInitialisation)
{
    EXPECT_EQ(86, Early.AsiIndex);
    EXPECT_EQ("ASI", Early.Name86);
    EXPECT_EQ(0, Early.IoDirCode);
}

TEST(KyCapDefs, TableHoldsEveryNameAtItsIndex)
{
    // Of the 229 entries 205 have names. The 24 reserved ones are 0 to 21, 160 and 202.
    ASSERT_EQ(205u, Named().size());
    ASSERT_EQ(229, KyCapDefs::m_CapabilityCount);
    KyCapDefs* defs = KyCapDefs::Instance();
    for (int index = 0; index < KyCapDefs::m_CapabilityCount; index++)
    {
        SCOPED_TRACE(index);
        const KyCapDef& def = KyCapDefs::m_Capabilities[index];
        auto named = Named().find(index);
        if (named == Named().end())
        {
            // Reserved: no name, not main, nothing below it.
            EXPECT_STREQ("", def.m_Name);
            EXPECT_FALSE(def.m_Main);
            EXPECT_TRUE(def.m_SubCaps == 0);
            continue;
        }
        EXPECT_EQ(named->second, def.m_Name);
        // An entry is main exactly when it is not in SubOnly. A capability listed below a parent
        // can still be main: 52 is listed below itself.
        EXPECT_EQ(SubOnly.count(index) == 0, def.m_Main);
        int found = -2;
        // The lookup takes the bare name, while GetCapName gives it back with the CAP_ prefix, so
        // the two are not direct inverses.
        EXPECT_EQ(NURVO_OK, defs->GetCapIdx(named->second.c_str(), found));
        EXPECT_EQ(index, found);
        EXPECT_EQ("CAP_" + named->second, CapName(index, 50));
    }
}

TEST(KyCapDefs, SubCapabilitySets)
{
    KyCapDefs* defs = KyCapDefs::Instance();
    for (int index = 0; index < KyCapDefs::m_CapabilityCount; index++)
    {
        SCOPED_TRACE(index);
        // Index 7 is reserved and in no expected set. If it is still there after a success, the
        // call did not write its output; if it is gone after a refusal, the call wrote when it
        // should not.
        const KyCaps untouched(7);
        KyCaps subCaps = untouched;
        const NURVO_RESULT result = defs->GetSubCaps(index, subCaps);
        // Covers reserved entries as well as the sub-only ones, since neither is main.
        if (!KyCapDefs::m_Capabilities[index].m_Main)
        {
            EXPECT_EQ(NURVO_E_INVALID_ARG, result);
            EXPECT_TRUE(subCaps == untouched);
            continue;
        }
        EXPECT_EQ(NURVO_OK, result);
        auto listed = SubCapsOf.find(index);
        // A main capability without sub-capabilities gives an empty set and success, not an error.
        EXPECT_EQ(listed == SubCapsOf.end() ? std::set<int>() : listed->second, Members(subCaps));
    }
    KyCaps subCaps;
    // The nearest indices outside the table on either side.
    EXPECT_EQ(NURVO_E_INVALID_ARG, defs->GetSubCaps(-1, subCaps));
    EXPECT_EQ(NURVO_E_INVALID_ARG, defs->GetSubCaps(229, subCaps));
}

// Probing asks a sub-capability only below a parent that lists it: each one
// must have such a parent, and every listed index must be a named entry.
TEST(KyCapDefs, EverySubCapabilityIsReachable)
{
    // The union of the sub-capability sets over the main entries, which are the only ones that can
    // act as parents.
    KyCaps listed;
    for (int index = 0; index < KyCapDefs::m_CapabilityCount; index++)
    {
        const KyCapDef& def = KyCapDefs::m_Capabilities[index];
        if (def.m_Main)
            listed |= def.m_SubCaps;
    }
    for (int index : Members(listed))
    {
        SCOPED_TRACE(index);
        // Must be fatal: a set can hold indices up to 255, and the next line would read past the
        // end of the table.
        ASSERT_LT(index, KyCapDefs::m_CapabilityCount);
        EXPECT_STRNE("", KyCapDefs::m_Capabilities[index].m_Name);
    }
    for (int index : SubOnly)
        EXPECT_TRUE((listed & KyCaps(index)) != 0) << index;
}

// A name must match in full and in case, without the prefix or extra blanks. Null is refused like
// an unknown name. Unlike GetSubCaps, a failed lookup does write its output: the 5 becomes -1.
TEST(KyCapDefs, GetCapIdxRejectsInexactNames)
{
    const char* const names[] = {"CAP_ASI", "asi", "Asi", "ASI ", " ASI", "AS", "ASIX", "", nullptr};
    for (const char* name : names)
    {
        SCOPED_TRACE(name == nullptr ? "(null)" : name);
        int index = 5;
        EXPECT_EQ(NURVO_E_INVALID_ARG, KyCapDefs::Instance()->GetCapIdx(name, index));
        EXPECT_EQ(-1, index);
    }
}

TEST(KyCapDefs, GetCapNameBounds)
{
    KyCapDefs* defs = KyCapDefs::Instance();
    // "CAP_IP" and its terminator need 7 bytes.
    EXPECT_EQ("CAP_IP", CapName(94, 7));
    // Larger than the size passed below, so that a write just past the stated six bytes lands in
    // the array and can be seen.
    char buffer[8];
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, defs->GetCapName(94, buffer, 6));
    EXPECT_NE(nullptr, std::memchr(buffer, '\0', 6));  // terminated within the size
    EXPECT_EQ('x', buffer[6]);                          // and nothing written beyond it

    // 229 is the first index past the table. 255 is still a valid bit of KyCaps but has no table
    // entry, so it has no name.
    const int badIndices[] = {-1, 229, 255, 1000};
    for (int index : badIndices)
    {
        std::memset(buffer, 'x', sizeof(buffer));
        EXPECT_EQ(NURVO_E_INVALID_ARG, defs->GetCapName(index, buffer, sizeof(buffer))) << index;
        // A refused index leaves an empty string, so the buffer can still be read as text.
        EXPECT_EQ('\0', buffer[0]) << index;
    }
    EXPECT_EQ(NURVO_E_INVALID_ARG, defs->GetCapName(94, nullptr, 50));
    // A reserved index has an entry, and so a property name of the prefix only.
    EXPECT_EQ("CAP_", CapName(0, 50));
}

// The index divided by 64 gives the word, the remainder the bit: 200 = 3 * 64 + 8 is bit 8 of word
// 3. Indices outside 0 to 255 give the empty set without any error.
TEST(KyCaps, ConstructionFromIndex)
{
    struct Case
    {
        int Index;
        int Word;  // -1: empty set
        unsigned long long Bits;
    };
    const Case cases[] = {
        {0, 0, 1ULL},          {63, 0, 1ULL << 63}, {64, 1, 1ULL},     {127, 1, 1ULL << 63},
        {128, 2, 1ULL},        {200, 3, 1ULL << 8}, {255, 3, 1ULL << 63}, {256, -1, 0},
        {-1, -1, 0},           {1000, -1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Index);
        const KyCaps caps(c.Index);
        for (int word = 0; word < 4; word++)
            EXPECT_EQ(word == c.Word ? c.Bits : 0ULL, caps[word]) << word;
        EXPECT_EQ(c.Word < 0, caps == 0);
        // For a set of one capability this is the way back from the bits to the index; -1 means
        // empty.
        EXPECT_EQ(c.Word < 0 ? -1 : c.Index, caps.GetCapIndex());
    }
    // The four-argument constructor takes the raw words, lowest first. They are signed, so -1 sets
    // 64 bits at once.
    const KyCaps words(1, -1, 0, static_cast<long long>(1ULL << 63));
    EXPECT_EQ(1ULL, words[0]);
    EXPECT_EQ(~0ULL, words[1]);
    EXPECT_EQ(0ULL, words[2]);
    EXPECT_EQ(1ULL << 63, words[3]);
    // Reading a word outside 0 to 3 gives zero.
    EXPECT_EQ(0ULL, words[4]);
    EXPECT_EQ(0ULL, words[-1]);
    EXPECT_TRUE(KyCaps() == 0);
    EXPECT_EQ(-1, KyCaps().GetCapIndex());
}

TEST(KyCaps, SetOperations)
{
    const KyCaps inOut = KyCaps(52) | KyCaps(56);
    EXPECT_TRUE(inOut != 0);
    EXPECT_FALSE(inOut == 0);
    EXPECT_EQ((std::set<int>{52, 56}), Members(inOut));
    EXPECT_TRUE((inOut & KyCaps(56)) == KyCaps(56));
    EXPECT_TRUE((inOut & KyCaps(57)) == 0);
    // The integer is not looked at: a non-empty set is unequal to any integer.
    EXPECT_TRUE(KyCaps(3) != 3);
    EXPECT_FALSE(KyCaps(3) == 3);

    KyCaps caps = KyCaps(70) | KyCaps(200);
    // With several members the lowest index is returned: 70 here, and 200 once 70 has been masked
    // out.
    EXPECT_EQ(70, caps.GetCapIndex());
    caps &= KyCaps(200);
    EXPECT_EQ(200, caps.GetCapIndex());
    caps |= KyCaps(5);
    EXPECT_EQ((std::set<int>{5, 200}), Members(caps));
    EXPECT_TRUE(caps != KyCaps(5));
    EXPECT_TRUE(caps == (KyCaps(200) | KyCaps(5)));

    const KyCaps complement = ~KyCaps(52);
    // The complement covers the full 256 bits and not just the named capabilities: 256 - 1 = 255.
    EXPECT_EQ(255u, Members(complement).size());
    EXPECT_TRUE((complement & KyCaps(52)) == 0);
    EXPECT_TRUE((complement & KyCaps(255)) != 0);  // beyond the table too
    EXPECT_TRUE(~~KyCaps(52) == KyCaps(52));
}

// The highest word is compared first and lower words only decide on a tie. Since words are signed,
// a set holding 255 has a negative top word and sorts below the empty set. In the last row both
// top words are positive, and 2^8 is less than 2^9 whatever word 0 holds.
TEST(KyCaps, OrderComparesWordsSignedFromTheTop)
{
    struct Case
    {
        KyCaps Lower;
        KyCaps Higher;
    };
    const Case cases[] = {
        {KyCaps(), KyCaps(0)},
        {KyCaps(63), KyCaps(62)},             // bit 63 makes word 0 negative
        {KyCaps(63), KyCaps(64)},             // word 1 decides before word 0
        {KyCaps(255), KyCaps()},              // negative top word
        {KyCaps(0) | KyCaps(192), KyCaps(1) | KyCaps(192)},
        {KyCaps(200) | KyCaps(0), KyCaps(201)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Lower.ToString() + " < " + c.Higher.ToString());
        EXPECT_TRUE(c.Lower < c.Higher);
        EXPECT_TRUE(c.Higher > c.Lower);
        EXPECT_FALSE(c.Higher < c.Lower);
        EXPECT_FALSE(c.Lower > c.Higher);
    }
    // A set is neither below nor above itself, as an ordered container requires of its comparison.
    EXPECT_FALSE(KyCaps(5) < KyCaps(5));
    EXPECT_FALSE(KyCaps(5) > KyCaps(5));

    // Usable as the key of an ordered map: equal sets meet, distinct ones not.
    std::map<KyCaps, int> byCaps;
    byCaps[KyCaps(52) | KyCaps(86)] = 1;
    // The same members joined in the other order must find the existing entry, so 1 becomes 2 and
    // no further key appears.
    byCaps[KyCaps(86) | KyCaps(52)] += 1;
    byCaps[KyCaps(52)] = 5;
    EXPECT_EQ(2u, byCaps.size());
    EXPECT_EQ(2, byCaps[KyCaps(52) | KyCaps(86)]);
}

// Names come in index order whatever order the set was built in, separated by line breaks with
// none at the end. Members that are reserved or beyond the table are left out silently, so a set
// that is not empty can still give an empty text.
TEST(KyCaps, ToStringNamesPresentCapabilities)
{
    struct Case
    {
        KyCaps Caps;
        const char* Text;
    };
    const Case cases[] = {
        {KyCaps(), ""},
        {KyCaps(86) | KyCaps(94), "ASI\nIP"},
        {KyCaps(94) | KyCaps(22) | KyCaps(228), "ENC_AAC\nIP\nENC_MP2V"},
        {KyCaps(0) | KyCaps(160) | KyCaps(229) | KyCaps(255), ""},  // reserved or undefined
        {KyCaps(3) | KyCaps(52), "INPUT"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.Text, c.Caps.ToString());
    // The complement of the empty set has all 256 bits, so the text holds each of the 205 names,
    // with 204 breaks between them.
    const std::string all = (~KyCaps()).ToString();
    EXPECT_EQ(204, std::count(all.begin(), all.end(), '\n'));  // 205 names
}
