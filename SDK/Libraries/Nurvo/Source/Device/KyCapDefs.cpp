/*
 * Gives capabilities their names and tells which sub-capabilities a main one brings with it. An
 * entry's position in the constant table is the capability index, and the same number is its bit
 * in a KyCaps set, so the table, the sets and the indices written in the KyConfigDefs table have
 * to change together. Lookups by index read the table directly, while lookups by name go through
 * an order that is sorted once, when the singleton is first asked for. Turning a set into text
 * walks the table and needs no singleton.
 */
#include "Device/DefTable.h"
#include "Xp/XpUtil.h"

namespace {

// Has to be constexpr, because the table below is constant-initialised and its sets are part of
// that constant.
constexpr KyCaps Caps(std::initializer_list<int> indices)
{
    return DefTable::SetOf<KyCaps>(indices);
}
// Both ends belong to the range: 12GSDI takes Range(102, 107) for its six formats 2160P50 to
// 2160P60B, and 3GSDI continues at 108.
constexpr KyCaps Range(int first, int last)
{
    return DefTable::SetRange<KyCaps>(first, last);
}

// A reserved index: no name, never probed.
constexpr KyCapDef Reserved()
{
    // The empty name is the mark by which ToString passes over the entry. The slot itself has to
    // stay, since removing it would shift the index of the entries after it.
    return KyCapDef{"", false, KyCaps()};
}
// A capability probed directly, with the sub-capabilities it lists.
constexpr KyCapDef Main(const char* name, KyCaps subCaps = KyCaps())
{
    // The true flag is what GetSubCaps demands. The listed set may hold other main capabilities,
    // as ENC_AG lists 22, 23 and 26, or the entry itself, as INPUT at 52 lists 52 and 57.
    return KyCapDef{name, true, subCaps};
}
// A capability probed only when a main capability lists it.
constexpr KyCapDef Sub(const char* name)
{
    // With the flag false GetSubCaps refuses the index, so a sub-capability is reached through the
    // set of a main one: LOOPTHR at 61 through INTOUTPUT or OUTPUT.
    return KyCapDef{name, false, KyCaps()};
}

} // namespace

// Constant-initialised, so other static initialisers may use it in any order.
NURVO_CONSTANT_INIT const KyCapDef KyCapDefs::m_Capabilities[KyCapDefs::m_CapabilityCount] = {
    Reserved(),  // 0
    Reserved(),  // 1
    Reserved(),  // 2
    Reserved(),  // 3
    Reserved(),  // 4
    Reserved(),  // 5
    Reserved(),  // 6
    Reserved(),  // 7
    Reserved(),  // 8
    Reserved(),  // 9
    Reserved(),  // 10
    Reserved(),  // 11
    Reserved(),  // 12
    Reserved(),  // 13
    Reserved(),  // 14
    Reserved(),  // 15
    Reserved(),  // 16
    Reserved(),  // 17
    Reserved(),  // 18
    Reserved(),  // 19
    Reserved(),  // 20
    Reserved(),  // 21
    Main("ENC_AAC"),  // 22
    Main("ENC_AC3"),  // 23
    Main("ENC_AG", Caps({22, 23, 26})),  // 24
    Main("ENC_AG2", Caps({22, 23, 26})),  // 25
    Main("ENC_MP1L2"),  // 26
    Main("AUTOBFGEN"),  // 27
    Main("BW"),  // 28
    Main("DMATESTMODE"),  // 29
    Main("FAILSAFE"),  // 30
    Main("FRACMODE"),  // 31
    Main("GENLOCKED"),  // 32
    Main("GENREF"),  // 33
    Main("SWS2APSK"),  // 34
    Main("ANTPWR"),  // 35
    Main("LNB"),  // 36
    Main("RX_ADV"),  // 37
    Main("RX_ADV_A3"),  // 38
    Main("RX_ADV_BASIC"),  // 39
    Main("RX_ADV_T2"),  // 40
    Main("RX_AUTO_SPECINV"),  // 41
    Main("RX_AUTO_SYMRATE"),  // 42
    Main("RX_MAN_SYMRATE"),  // 43
    Main("LBAND"),  // 44
    Main("VHF"),  // 45
    Main("UHF"),  // 46
    Main("FW_ASI"),  // 47
    Main("FW_SDI"),  // 48
    Main("HDMI1_4"),  // 49
    Main("HDMI2_0"),  // 50
    Main("DISABLED"),  // 51
    Main("INPUT", Caps({52, 57})),  // 52
    Main("INTINPUT", Caps({53})),  // 53
    Main("INTOUTPUT", Range(58, 61) | Caps({54})),  // 54
    Main("MONITOR", Caps({55})),  // 55
    Main("OUTPUT", Range(58, 61) | Caps({56})),  // 56
    Sub("SHAREDANT"),  // 57
    Sub("DBLBUF"),  // 58
    Sub("LOOPS2L3"),  // 59
    Sub("LOOPS2TS"),  // 60
    Sub("LOOPTHR"),  // 61
    Main("ASIPOL"),  // 62
    Main("AVFIFO"),  // 63
    Main("GENREFSLAVE"),  // 64
    Main("HUFFMAN"),  // 65
    Main("IPPAIR"),  // 66
    Main("L3MODE"),  // 67
    Main("MATRIX"),  // 68
    Main("MATRIX2"),  // 69
    Main("PTP"),  // 70
    Main("QUADLINK"),  // 71
    Main("RAWASI"),  // 72
    Main("SDI10BNBO"),  // 73
    Main("SDITIME"),  // 74
    Main("SFP10G"),  // 75
    Main("SFP25G"),  // 76
    Main("ST2110"),  // 77
    Main("TIMESTAMP64"),  // 78
    Main("TRPMODE"),  // 79
    Main("TS"),  // 80
    Main("TXONTIME"),  // 81
    Main("VIRTUAL"),  // 82
    Main("12GSDI", Range(102, 107)),  // 83
    Main("3GSDI", Range(108, 113)),  // 84
    Main("6GSDI", Range(114, 118)),  // 85
    Main("ASI"),  // 86
    Main("AVENC"),  // 87
    Main("VALMORST"),  // 88
    Main("DEMOD"),  // 89
    Main("GPSTIME"),  // 90
    Main("HDMI"),  // 91
    Main("HDSDI", Range(119, 139)),  // 92
    Main("IFADC"),  // 93
    Main("IP"),  // 94
    Main("MOD"),  // 95
    Main("PHASENOISE"),  // 96
    Main("RS422"),  // 97
    Main("SDIRX"),  // 98
    Main("SDI", Caps({140, 141})),  // 99
    Main("SPI"),  // 100
    Main("SPISDI", Caps({142, 143})),  // 101
    Sub("2160P50"),  // 102
    Sub("2160P50B"),  // 103
    Sub("2160P59_94"),  // 104
    Sub("2160P59_94B"),  // 105
    Sub("2160P60"),  // 106
    Sub("2160P60B"),  // 107
    Sub("1080P50"),  // 108
    Sub("1080P50B"),  // 109
    Sub("1080P59_94"),  // 110
    Sub("1080P59_94B"),  // 111
    Sub("1080P60"),  // 112
    Sub("1080P60B"),  // 113
    Sub("2160P23_98"),  // 114
    Sub("2160P24"),  // 115
    Sub("2160P25"),  // 116
    Sub("2160P29_97"),  // 117
    Sub("2160P30"),  // 118
    Sub("1080I50"),  // 119
    Sub("1080I59_94"),  // 120
    Sub("1080I60"),  // 121
    Sub("1080P23_98"),  // 122
    Sub("1080P24"),  // 123
    Sub("1080P25"),  // 124
    Sub("1080P29_97"),  // 125
    Sub("1080P30"),  // 126
    Sub("1080PSF23_98"),  // 127
    Sub("1080PSF24"),  // 128
    Sub("1080PSF25"),  // 129
    Sub("1080PSF29_97"),  // 130
    Sub("1080PSF30"),  // 131
    Sub("720P23_98"),  // 132
    Sub("720P24"),  // 133
    Sub("720P25"),  // 134
    Sub("720P29_97"),  // 135
    Sub("720P30"),  // 136
    Sub("720P50"),  // 137
    Sub("720P59_94"),  // 138
    Sub("720P60"),  // 139
    Sub("525I59_94"),  // 140
    Sub("625I50"),  // 141
    Sub("SPI525I59_94"),  // 142
    Sub("SPI625I50"),  // 143
    Main("SCALE_12GTO3G"),  // 144
    Main("SCALE_BYPASS"),  // 145
    Main("MODHQ"),  // 146
    Main("LOWPWR"),  // 147
    Main("TX_ATSC"),  // 148
    Main("TX_ATSC3"),  // 149
    Main("TX_CMMB"),  // 150
    Main("TX_DAB"),  // 151
    Main("TX_DRM"),  // 152
    Main("TX_DTMB"),  // 153
    Main("TX_DVBC2"),  // 154
    Main("TX_DVBS"),  // 155
    Main("TX_DVBS2"),  // 156
    Main("TX_DVBS2X"),  // 157
    Main("TX_DVBT"),  // 158
    Main("TX_DVBT2"),  // 159
    Reserved(),  // 160
    Main("TX_HW8CH"),  // 161
    Main("TX_IQ"),  // 162
    Main("TX_ISDBS"),  // 163
    Main("TX_ISDBS3"),  // 164
    Main("TX_ISDBT"),  // 165
    Main("TX_ISDBTMM"),  // 166
    Main("TX_MH"),  // 167
    Main("TX_QAMA"),  // 168
    Main("TX_QAMB"),  // 169
    Main("TX_QAMC"),  // 170
    Main("TX_SWMC"),  // 171
    Main("TX_T2MI"),  // 172
    Main("TX_T2SPLP"),  // 173
    Main("ADJLVL"),  // 174
    Main("CM"),  // 175
    Main("CW"),  // 176
    Main("DIGIQ"),  // 177
    Main("DVBCID"),  // 178
    Main("IF"),  // 179
    Main("MUTE"),  // 180
    Main("ROLLOFF"),  // 181
    Main("S2APSK"),  // 182
    Main("SNR"),  // 183
    Main("SNR_GAUSSIAN"),  // 184
    Main("TX_16MHZ"),  // 185
    Main("TX_SFN"),  // 186
    Main("RFCLKEXT"),  // 187
    Main("RFCLKINT"),  // 188
    Main("RX_ATSC"),  // 189
    Main("RX_ATSC3"),  // 190
    Main("RX_ATSC3_KOREAN"),  // 191
    Main("RX_CID"),  // 192
    Main("RX_CMMB"),  // 193
    Main("RX_DAB"),  // 194
    Main("RX_DTMB"),  // 195
    Main("RX_DVBC2"),  // 196
    Main("RX_DVBS"),  // 197
    Main("RX_DVBS2"),  // 198
    Main("RX_DVBS2_MIS"),  // 199
    Main("RX_DVBT"),  // 200
    Main("RX_DVBT2"),  // 201
    Reserved(),  // 202
    Main("RX_IQ"),  // 203
    Main("RX_ISDBS"),  // 204
    Main("RX_ISDBT"),  // 205
    Main("RX_ISDBT_1_3"),  // 206
    Main("RX_MH"),  // 207
    Main("RX_QAMA"),  // 208
    Main("RX_QAMB"),  // 209
    Main("RX_QAMC"),  // 210
    Main("RX_T2MI"),  // 211
    Main("SPICLKEXT"),  // 212
    Main("SPICLKINT"),  // 213
    Main("SPIFIXEDCLK"),  // 214
    Main("SPIDVBMODE"),  // 215
    Main("SPISER8B"),  // 216
    Main("SPISER10B"),  // 217
    Main("SPILVDS1"),  // 218
    Main("SPILVDS2"),  // 219
    Main("SPILVTTL"),  // 220
    Main("EXTTSRATE"),  // 221
    Main("EXTRATIO"),  // 222
    Main("INTTSRATE"),  // 223
    Main("LOCK2INP"),  // 224
    Main("TODREF_INTERNAL"),  // 225
    Main("TODREF_STEADYCLOCK"),  // 226
    Main("ENC_H264"),  // 227
    Main("ENC_MP2V"),  // 228
};

namespace {

// A bounds check and no more: a reserved index such as 160 passes too.
constexpr bool IsDefinedIndex(int index)
{
    return index >= 0 && index < KyCapDefs::m_CapabilityCount;
}

} // namespace

//-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// KyCaps

int KyCaps::GetCapIndex() const
{
    // Finds the lowest set bit, so a set of several capabilities answers with its smallest index.
    // Bit 19 of word 1 gives 64 + 19 = 83, which is 12GSDI. The four words cover indices 0 to 255.
    for (int word = 0; word < 4; word++)
    {
        if (m_Words[word] == 0)
            continue;
        for (int bit = 0; bit < 64; bit++)
            if ((m_Words[word] >> bit) & 1)
                return word * 64 + bit;
    }
    // An empty set has no index; -1 lies outside the table, so IsDefinedIndex rejects it if it is
    // passed on.
    return -1;
}

// Lists the names in index order, one per line and without the CAP_ prefix that GetCapName adds. A
// set of 86 and 99 gives ASI, a newline and SDI. An empty set gives an empty string, and bits
// beyond the table are ignored because the walk follows the table, not the set.
std::string KyCaps::ToString() const
{
    std::string text;
    for (int index = 0; index < KyCapDefs::m_CapabilityCount; index++)
    {
        const char* name = KyCapDefs::m_Capabilities[index].m_Name;
        if (name[0] == '\0' || (*this & KyCaps(index)) == 0)
            continue;
        // The separator goes in front of a name, and not before the first, so the text does not
        // end with a newline.
        if (!text.empty())
            text += '\n';
        text += name;
    }
    return text;
}

//-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// KyCapDefs

KyCapDefs::KyCapDefs() : m_ByName(DefTable::SortByName(m_Capabilities, m_CapabilityCount)) {}

// The function-local static is built on the first call, which also sorts the names; C++ guarantees
// that concurrent first calls build it once. The object is shared, so callers must not delete it.
KyCapDefs* KyCapDefs::Instance()
{
    static KyCapDefs instance;
    return &instance;
}

// Searches the name order built by the constructor and answers with a position in the table. After
// a miss index holds the negative search result, so the return code has to be looked at before
// index is used.
NURVO_RESULT KyCapDefs::GetCapIdx(const char* name, int& index) const
{
    index = DefTable::FindByName(m_ByName, m_Capabilities, name);
    return index < 0 ? NURVO_E_INVALID_ARG : NURVO_OK;
}

// The buffer is tested first, then the index, and either failure is an invalid argument. The
// formatting result is passed on unchanged. Index 86 is written as CAP_ASI.
NURVO_RESULT KyCapDefs::GetCapName(int index, char* buffer, int size) const
{
    if (!DefTable::ClearText(buffer, size))
        return NURVO_E_INVALID_ARG;
    if (!IsDefinedIndex(index))
        return NURVO_E_INVALID_ARG;
    return XpUtil::Sprintf(buffer, size, "CAP_%s", m_Capabilities[index].m_Name);
}

// Answers for main capabilities alone: 99 gives 140 and 141, while 57 is refused because it is a
// sub-capability. A main capability that lists nothing, such as 86, succeeds with an empty set. On
// failure subCaps keeps what the caller had in it.
NURVO_RESULT KyCapDefs::GetSubCaps(int index, KyCaps& subCaps) const
{
    if (!IsDefinedIndex(index) || !m_Capabilities[index].m_Main)
        return NURVO_E_INVALID_ARG;
    subCaps = m_Capabilities[index].m_SubCaps;
    return NURVO_OK;
}
