/*
 * Describes the I/O configuration codes: groups, the values a group accepts, the sub-values a
 * value accepts, and the capabilities that go with them. They share one table in which the
 * position is the code, and the sets refer to codes by position, so moving an entry means
 * rewriting the sets that name it. Capability indices point into the KyCapDefs table.
 * IsValidConfig judges whether a group, value and sub-value fit together; the methods that turn
 * codes into capability sets do not repeat that check. The number -1 stands for no code or no
 * capability.
 */
#include "Device/DefTable.h"

#include <cstring>

namespace {

constexpr KyConfs Codes(std::initializer_list<int> codes)
{
    return DefTable::SetOf<KyConfs>(codes);
}
// First and last are both members: IODIR covers 20 to 25, from DISABLED to OUTPUT.
constexpr KyConfs CodeRange(int first, int last)
{
    return DefTable::SetRange<KyConfs>(first, last);
}

// Entry makers by kind; the flags of each kind are fixed.
// Arguments: name, capability index, sub-codes.
constexpr KyConfigCodeDef ListGroup(const char* name, KyConfs values)
{
    // A list group has no capability of its own, hence the -1; GetGroupCaps gathers those of its
    // values instead.
    return KyConfigCodeDef{name, -1, false, true, false, false, values};
}
// The capability sits on the group, because the values TRUE and FALSE are shared by all eight
// groups of this kind and cannot tell which one is meant.
constexpr KyConfigCodeDef BoolGroup(const char* name, int cap, KyConfs values)
{
    return KyConfigCodeDef{name, cap, true, false, true, false, values};
}
constexpr KyConfigCodeDef BoolValue(const char* name)
{
    return KyConfigCodeDef{name, -1, true, false, true, true, KyConfs()};
}
// A value without sub-values, such as ASI at 34, is complete by itself. One with a set, such as
// SDI at 47, needs a member of that set to pass IsValidConfig.
constexpr KyConfigCodeDef Value(const char* name, int cap, KyConfs subValues = KyConfs())
{
    return KyConfigCodeDef{name, cap, false, false, true, false, subValues};
}
// For values that are also listed among their own sub-values, so the last flag is set as it is in
// SubValue. INPUT at 21 lists 21 and 26 and can be paired with either.
constexpr KyConfigCodeDef ValueSub(const char* name, int cap, KyConfs subValues)
{
    return KyConfigCodeDef{name, cap, false, false, true, true, subValues};
}
// Ends the nesting: a sub-value has a capability but no further codes, so three levels are enough
// to write any configuration.
constexpr KyConfigCodeDef SubValue(const char* name, int cap)
{
    return KyConfigCodeDef{name, cap, false, false, false, true, KyConfs()};
}

} // namespace

// Constant-initialised, so other static initialisers may use it in any order.
NURVO_CONSTANT_INIT const KyConfigCodeDef KyConfigDefs::m_ConfigCodes[KyConfigDefs::m_ConfigCodeCount] = {
    ListGroup("IODIR", CodeRange(20, 25)),  // 0
    ListGroup("IOSTD", CodeRange(31, 49)),  // 1
    ListGroup("IODOWNSCALE", Codes({92, 93})),  // 2
    ListGroup("PWRMODE", Codes({94, 95})),  // 3
    ListGroup("RFCLKSEL", Codes({96, 97})),  // 4
    ListGroup("SPICLKSEL", Codes({98, 99})),  // 5
    ListGroup("SPIMODE", CodeRange(100, 103)),  // 6
    ListGroup("SPISTD", CodeRange(104, 106)),  // 7
    ListGroup("TSRATESEL", CodeRange(107, 110)),  // 8
    ListGroup("TODREFSEL", Codes({111, 112})),  // 9
    BoolGroup("AUTOBFGEN", 27, Codes({18, 19})),  // 10
    BoolGroup("BW", 28, Codes({18, 19})),  // 11
    BoolGroup("DMATESTMODE", 29, Codes({18, 19})),  // 12
    BoolGroup("FAILSAFE", 30, Codes({18, 19})),  // 13
    BoolGroup("FRACMODE", 31, Codes({18, 19})),  // 14
    BoolGroup("GENLOCKED", 32, Codes({18, 19})),  // 15
    BoolGroup("GENREF", 33, Codes({18, 19})),  // 16
    BoolGroup("SWS2APSK", 34, Codes({18, 19})),  // 17
    BoolValue("TRUE"),  // 18
    BoolValue("FALSE"),  // 19
    Value("DISABLED", 51),  // 20
    ValueSub("INPUT", 52, Codes({21, 26})),  // 21
    ValueSub("INTINPUT", 53, Codes({22})),  // 22
    ValueSub("INTOUTPUT", 54, CodeRange(27, 30) | Codes({23})),  // 23
    ValueSub("MONITOR", 55, Codes({24})),  // 24
    ValueSub("OUTPUT", 56, CodeRange(27, 30) | Codes({25})),  // 25
    SubValue("SHAREDANT", 57),  // 26
    SubValue("DBLBUF", 58),  // 27
    SubValue("LOOPS2L3", 59),  // 28
    SubValue("LOOPS2TS", 60),  // 29
    SubValue("LOOPTHR", 61),  // 30
    Value("12GSDI", 83, CodeRange(50, 55)),  // 31
    Value("3GSDI", 84, CodeRange(56, 61)),  // 32
    Value("6GSDI", 85, CodeRange(62, 66)),  // 33
    Value("ASI", 86),  // 34
    Value("AVENC", 87),  // 35
    Value("VALMORST", 88),  // 36
    Value("DEMOD", 89),  // 37
    Value("GPSTIME", 90),  // 38
    Value("HDMI", 91),  // 39
    Value("HDSDI", 92, CodeRange(67, 87)),  // 40
    Value("IFADC", 93),  // 41
    Value("IP", 94),  // 42
    Value("MOD", 95),  // 43
    Value("PHASENOISE", 96),  // 44
    Value("RS422", 97),  // 45
    Value("SDIRX", 98),  // 46
    Value("SDI", 99, Codes({88, 89})),  // 47
    Value("SPI", 100),  // 48
    Value("SPISDI", 101, Codes({90, 91})),  // 49
    SubValue("2160P50", 102),  // 50
    SubValue("2160P50B", 103),  // 51
    SubValue("2160P59_94", 104),  // 52
    SubValue("2160P59_94B", 105),  // 53
    SubValue("2160P60", 106),  // 54
    SubValue("2160P60B", 107),  // 55
    SubValue("1080P50", 108),  // 56
    SubValue("1080P50B", 109),  // 57
    SubValue("1080P59_94", 110),  // 58
    SubValue("1080P59_94B", 111),  // 59
    SubValue("1080P60", 112),  // 60
    SubValue("1080P60B", 113),  // 61
    SubValue("2160P23_98", 114),  // 62
    SubValue("2160P24", 115),  // 63
    SubValue("2160P25", 116),  // 64
    SubValue("2160P29_97", 117),  // 65
    SubValue("2160P30", 118),  // 66
    SubValue("1080I50", 119),  // 67
    SubValue("1080I59_94", 120),  // 68
    SubValue("1080I60", 121),  // 69
    SubValue("1080P23_98", 122),  // 70
    SubValue("1080P24", 123),  // 71
    SubValue("1080P25", 124),  // 72
    SubValue("1080P29_97", 125),  // 73
    SubValue("1080P30", 126),  // 74
    SubValue("1080PSF23_98", 127),  // 75
    SubValue("1080PSF24", 128),  // 76
    SubValue("1080PSF25", 129),  // 77
    SubValue("1080PSF29_97", 130),  // 78
    SubValue("1080PSF30", 131),  // 79
    SubValue("720P23_98", 132),  // 80
    SubValue("720P24", 133),  // 81
    SubValue("720P25", 134),  // 82
    SubValue("720P29_97", 135),  // 83
    SubValue("720P30", 136),  // 84
    SubValue("720P50", 137),  // 85
    SubValue("720P59_94", 138),  // 86
    SubValue("720P60", 139),  // 87
    SubValue("525I59_94", 140),  // 88
    SubValue("625I50", 141),  // 89
    SubValue("SPI525I59_94", 142),  // 90
    SubValue("SPI625I50", 143),  // 91
    Value("SCALE_12GTO3G", 144),  // 92
    Value("SCALE_BYPASS", 145),  // 93
    Value("MODHQ", 146),  // 94
    Value("LOWPWR", 147),  // 95
    Value("RFCLKEXT", 187),  // 96
    Value("RFCLKINT", 188),  // 97
    Value("SPICLKEXT", 212),  // 98
    Value("SPICLKINT", 213),  // 99
    Value("SPIFIXEDCLK", 214),  // 100
    Value("SPIDVBMODE", 215),  // 101
    Value("SPISER8B", 216),  // 102
    Value("SPISER10B", 217),  // 103
    Value("SPILVDS1", 218),  // 104
    Value("SPILVDS2", 219),  // 105
    Value("SPILVTTL", 220),  // 106
    Value("EXTTSRATE", 221),  // 107
    Value("EXTRATIO", 222),  // 108
    Value("INTTSRATE", 223),  // 109
    Value("LOCK2INP", 224),  // 110
    Value("TODREF_INTERNAL", 225),  // 111
    Value("TODREF_STEADYCLOCK", 226),  // 112
};

namespace {

// The -1 that stands for no code fails this test, so the methods that accept it compare with -1
// first.
constexpr bool IsCode(int code)
{
    return code >= 0 && code < KyConfigDefs::m_ConfigCodeCount;
}

// Makes a one-member set of the code and intersects the two. Callers pass codes that are already
// known to lie inside the table.
constexpr bool Contains(const KyConfs& set, int code)
{
    return (set & KyConfs(code)) != 0;
}

} // namespace

KyConfigDefs::KyConfigDefs() : m_ByName(DefTable::SortByName(m_ConfigCodes, m_ConfigCodeCount)) {}

// The names are sorted on the first call, and later calls share the same object.
KyConfigDefs* KyConfigDefs::Instance()
{
    static KyConfigDefs instance;
    return &instance;
}

// Success with -1 is a normal answer for a code without a capability, such as IODIR at 0 or TRUE
// at 18. A bad code leaves -1 as well, so the return value is what separates the two.
NURVO_RESULT KyConfigDefs::GetCap(int code, int& capIndex) const
{
    capIndex = -1;
    if (!IsCode(code))
        return NURVO_E_INVALID_ARG;
    capIndex = m_ConfigCodes[code].m_CapIndex;
    return NURVO_OK;
}

// An empty name means no code and succeeds with -1, the counterpart of GetName, which writes an
// empty string for -1. A null or unknown name is an error.
NURVO_RESULT KyConfigDefs::GetCode(const char* name, int& code) const
{
    code = -1;
    if (name == nullptr)
        return NURVO_E_INVALID_ARG;
    if (name[0] == '\0')
        return NURVO_OK;
    code = DefTable::FindByName(m_ByName, m_ConfigCodes, name);
    return code < 0 ? NURVO_E_INVALID_ARG : NURVO_OK;
}

NURVO_RESULT KyConfigDefs::GetName(int code, char* buffer, int size) const
{
    if (!DefTable::ClearText(buffer, size))
        return NURVO_E_INVALID_ARG;
    if (code != -1 && !IsCode(code))
        return NURVO_E_INVALID_ARG;
    const char* name = code == -1 ? "" : m_ConfigCodes[code].m_Name;
    const size_t length = std::strlen(name);
    // The text needs room for its terminator, so INPUT takes a size of 6. The test for zero or
    // less comes first, because a negative size cast to size_t would look huge and pass.
    if (size <= 0 || length + 1 > static_cast<size_t>(size))
        return NURVO_E_BUF_TOO_SMALL;
    std::memcpy(buffer, name, length + 1);
    return NURVO_OK;
}

// Joins the capabilities of up to three codes and leaves out those given as -1. HDSDI 40 with
// 1080I50 67 brings in 92 and 119. Whether the codes belong together is not checked here. When a
// later code is bad, caps may already hold the capabilities of the earlier ones.
NURVO_RESULT KyConfigDefs::GetReqCaps(int group, int value, int subValue, KyCaps& caps) const
{
    caps = KyCaps();
    for (int code : {group, value, subValue})
    {
        if (code == -1)
            continue;
        if (!IsCode(code))
            return NURVO_E_INVALID_ARG;
        // A group such as IODIR hands -1 to KyCaps here, so that constructor has to accept it.
        caps |= KyCaps(m_ConfigCodes[code].m_CapIndex);
    }
    return NURVO_OK;
}

// Walks down the table: the first code must be a group, the value must be in the group's set and
// the sub-value in the value's set. Group 0 with 21 and 26 fits. Group 0 with 21 and -1 does not,
// as INPUT has sub-values, while 20 and -1 fits, as DISABLED has none.
NURVO_RESULT KyConfigDefs::IsValidConfig(int group, int value, int subValue) const
{
    if (!IsCode(group) || !IsCode(value))
        return NURVO_E_INVALID_ARG;
    const KyConfigCodeDef& groupDef = m_ConfigCodes[group];
    const KyConfigCodeDef& valueDef = m_ConfigCodes[value];
    if (!groupDef.m_BoolGroup && !groupDef.m_ValueListGroup)
        return NURVO_E_INVALID_ARG;
    if (!valueDef.m_Value || !Contains(groupDef.m_SubCodes, value))
        return NURVO_E_INVALID_ARG;
    // A value that has sub-values requires one.
    if (subValue == -1)
        return valueDef.m_SubCodes == 0 ? NURVO_OK : NURVO_E_INVALID_ARG;
    // A boolean group takes no sub-value at all, so its TRUE or FALSE passes with -1 alone.
    if (!IsCode(subValue) || groupDef.m_BoolGroup)
        return NURVO_E_INVALID_ARG;
    if (!m_ConfigCodes[subValue].m_SubValue || !Contains(valueDef.m_SubCodes, subValue))
        return NURVO_E_INVALID_ARG;
    return NURVO_OK;
}

// Tells which capabilities a group involves as a whole. GENREF at 16 answers with its own 33;
// SPISTD at 7 joins those of its values 104 to 106, which are 218, 219 and 220. Sub-values are not
// followed, so the answer for IOSTD lacks the formats 102 to 143.
NURVO_RESULT KyConfigDefs::GetGroupCaps(int group, KyCaps& caps) const
{
    caps = KyCaps();
    if (!IsCode(group))
        return NURVO_E_INVALID_ARG;
    const KyConfigCodeDef& groupDef = m_ConfigCodes[group];
    if (groupDef.m_BoolGroup)
    {
        caps = KyCaps(groupDef.m_CapIndex);
        return NURVO_OK;
    }
    if (!groupDef.m_ValueListGroup)
        return NURVO_E_INVALID_ARG;
    for (int value = 0; value < m_ConfigCodeCount; value++)
        if (Contains(groupDef.m_SubCodes, value))
            caps |= KyCaps(m_ConfigCodes[value].m_CapIndex);
    return NURVO_OK;
}
