// Audio DID tables, table of contents and channel-status fields of the
// matrix ancillary data.
#include "MatrixData/MxAncTables.h"

#include "Matrix/MxUtility.h"
#include "MatrixData/MxAncParser.h"

#include <algorithm>

namespace {

// The value 0x01 has an odd number of ones and becomes 0x101; 0x03 has an even number and becomes
// 0x203. v must fit in 8 bits, or it would run into the two parity bits.
constexpr uint16_t ParityWord(unsigned v)
{
    unsigned ones = 0;
    for (unsigned b = v; b != 0; b >>= 1)
        ones += b & 1;
    const unsigned p = ones & 1;
    return static_cast<uint16_t>(v | (p << 8) | ((p ^ 1) << 9));
}

struct ParityTable
{
    uint16_t m_Words[256];
    // The array is zeroed first because a constexpr constructor may not leave a member
    // uninitialised before C++20.
    constexpr ParityTable() : m_Words()
    {
        for (unsigned v = 0; v < 256; v++)
            m_Words[v] = ParityWord(v);
    }
};

constexpr ParityTable PARITY{};

// DIDs of audio groups 0-7 (SD: groups 0-3).
const int SD_AUDIO_DID[4] = {0xFF, 0xFD, 0xFB, 0xF9};
// A DID's position is its group number, since MakeRows numbers the rows by index; reordering these
// arrays would reassign the groups.
const int HD_AUDIO_DID[8] = {0xE7, 0xE6, 0xE5, 0xE4, 0xA7, 0xA6, 0xA5, 0xA4};
const int SD_CTRL_DID[4] = {0xEF, 0xEE, 0xED, 0xEC};
const int HD_CTRL_DID[8] = {0xE3, 0xE2, 0xE1, 0xE0, 0xA3, 0xA2, 0xA1, 0xA0};

// dids needs at least rows entries. Each group covers four channels counted from 0, so group 2
// gets channels 8 to 11.
template <class Info>
std::vector<Info> MakeRows(const int* dids, int rows, int type)
{
    std::vector<Info> table(static_cast<size_t>(rows));
    for (int k = 0; k < rows; k++)
    {
        table[k].m_Did = dids[k];
        table[k].m_Type = type;
        table[k].m_Group = k;
        table[k].m_FirstChannel = 4 * k;
        table[k].m_LastChannel = 4 * k + 3;
    }
    return table;
}

// The pointer leads into the table itself and stays valid as long as the table isn't changed; the
// look-up tables are const.
template <class Info>
const Info* RowOf(const std::vector<Info>& table, int group)
{
    return group >= 0 && group < static_cast<int>(table.size()) ? &table[static_cast<size_t>(group)] : nullptr;
}

// Copies the matching row into info; without a match info keeps its old content.
template <class Info>
bool FindIn(const std::vector<Info>& table, Info& info, int did)
{
    for (const Info& row : table)
        if (row.m_Did == did)
        {
            info = row;
            return true;
        }
    return false;
}

} // namespace

// The entries are constant expressions, so the table is ready before the dynamic initialisers of
// any unit run.
const uint16_t PARITY_TABLE256[256] = {
#define NURVO_P4(n) PARITY.m_Words[n], PARITY.m_Words[n + 1], PARITY.m_Words[n + 2], PARITY.m_Words[n + 3]
#define NURVO_P16(n) NURVO_P4(n), NURVO_P4(n + 4), NURVO_P4(n + 8), NURVO_P4(n + 12)
    NURVO_P16(0), NURVO_P16(16), NURVO_P16(32), NURVO_P16(48), NURVO_P16(64), NURVO_P16(80),
    NURVO_P16(96), NURVO_P16(112), NURVO_P16(128), NURVO_P16(144), NURVO_P16(160), NURVO_P16(176),
    NURVO_P16(192), NURVO_P16(208), NURVO_P16(224), NURVO_P16(240),
#undef NURVO_P16
#undef NURVO_P4
};

//-----------------------------------------------------------------------------
// DID tables, built in this order during static initialisation (one unit).

std::vector<MxAncDidInfoAudioGroup> MxAncDidInfoAudioGroup::InitLookUp(bool hd)
{
    return hd ? MakeRows<MxAncDidInfoAudioGroup>(HD_AUDIO_DID, 8, DID_AUDIO_HD)
              : MakeRows<MxAncDidInfoAudioGroup>(SD_AUDIO_DID, 4, DID_AUDIO_SD);
}

std::vector<MxAncDidInfoAudioControl> MxAncDidInfoAudioControl::InitLookUp(bool hd)
{
    return hd ? MakeRows<MxAncDidInfoAudioControl>(HD_CTRL_DID, 8, DID_AUDIO_CTRL_HD)
              : MakeRows<MxAncDidInfoAudioControl>(SD_CTRL_DID, 4, DID_AUDIO_CTRL_SD);
}

const std::vector<MxAncDidInfoAudioGroup> MxAncDidInfoAudioGroup::SD_LOOKUP =
    MxAncDidInfoAudioGroup::InitLookUp(false);
const std::vector<MxAncDidInfoAudioGroup> MxAncDidInfoAudioGroup::HD_LOOKUP =
    MxAncDidInfoAudioGroup::InitLookUp(true);
const std::vector<MxAncDidInfoAudioControl> MxAncDidInfoAudioControl::SD_LOOKUP =
    MxAncDidInfoAudioControl::InitLookUp(false);
const std::vector<MxAncDidInfoAudioControl> MxAncDidInfoAudioControl::HD_LOOKUP =
    MxAncDidInfoAudioControl::InitLookUp(true);
// Has to stay below the four tables: its constructor searches them, and objects of one unit are
// initialised in the order of their definitions.
const MxAncDidLookUp MxAncParser::DID_LOOKUP;

bool MxAncDidInfoAudioGroup::FindByDid(MxAncDidInfoAudioGroup& info, int did, bool hd)
{
    return FindIn(hd ? HD_LOOKUP : SD_LOOKUP, info, did);
}

// No DID occurs in both the HD and the SD table, so the order of the two searches doesn't affect
// the result.
bool MxAncDidInfoAudioGroup::FindByDid(MxAncDidInfoAudioGroup& info, int did)
{
    return FindByDid(info, did, true) || FindByDid(info, did, false);
}

bool MxAncDidInfoAudioControl::FindByDid(MxAncDidInfoAudioControl& info, int did, bool hd)
{
    return FindIn(hd ? HD_LOOKUP : SD_LOOKUP, info, did);
}

bool MxAncDidInfoAudioControl::FindByDid(MxAncDidInfoAudioControl& info, int did)
{
    return FindByDid(info, did, true) || FindByDid(info, did, false);
}

const MxAncDidInfoAudioGroup* MxAncDidInfoAudioGroup::ByGroup(int group, bool hd)
{
    return RowOf(hd ? HD_LOOKUP : SD_LOOKUP, group);
}

const MxAncDidInfoAudioControl* MxAncDidInfoAudioControl::ByGroup(int group, bool hd)
{
    return RowOf(hd ? HD_LOOKUP : SD_LOOKUP, group);
}

// index counts from 0, whereas SeqFromFrameNo counts from 1. Outside the sequence the caller gets
// a shared default entry, so the reference can be used either way.
const MxFramePropsSdi::AudioProps::FrameSequenceProps& MxAnc::SeqEntry(const MxFramePropsSdi& props, int index)
{
    static const MxFramePropsSdi::AudioProps::FrameSequenceProps NONE;
    const auto& seq = props.m_AudioProps.m_FrameSeq;
    if (index < 0 || index >= static_cast<int>(seq.size()))
        return NONE;
    return seq[static_cast<size_t>(index)];
}

// Fills all 256 slots, which lets operator[] mask the DID and dereference without a null check.
// DIDs in neither kind of table get a plain entry, marked as deleted for 0x80 and as unknown
// otherwise.
MxAncDidLookUp::MxAncDidLookUp() : m_Entries(256, nullptr)
{
    for (int d = 0; d < 256; d++)
    {
        MxAncDidInfoAudioGroup group;
        MxAncDidInfoAudioControl control;
        if (MxAncDidInfoAudioGroup::FindByDid(group, d))
            m_Entries[d] = new MxAncDidInfoAudioGroup(group);
        else if (MxAncDidInfoAudioControl::FindByDid(control, d))
            m_Entries[d] = new MxAncDidInfoAudioControl(control);
        else
            m_Entries[d] = new MxAncDidInfo(d, d == 0x80 ? MxAncDidInfo::DID_DELETED
                                                         : MxAncDidInfo::DID_UNKNOWN);
    }
}

MxAncDidLookUp::~MxAncDidLookUp()
{
    // Entries of three classes are deleted through the base pointer, which needs the virtual
    // destructor of MxAncDidInfo.
    for (MxAncDidInfo* entry : m_Entries)
        delete entry;
}

//-----------------------------------------------------------------------------
// Table of contents

MxAncToc::MxAncToc()
{
    // Only a starting capacity: beyond it push_back moves the entries, so pointers to them don't
    // last across an Add.
    m_Hanc.reserve(4096);
    m_Vanc.reserve(4096);
}

// Stores just the pointer to the words, so their buffer has to outlive the entry.
NURVO_RESULT MxAncToc::Add(const MxTocEntry& entry, int kind)
{
    List(kind).push_back(entry);
    return NURVO_OK;
}

// Checks everything first, then writes the packet at the frame's write position, advances that
// position and lists the packet. A packet of n user words takes n + 7: three for the ADF, DID,
// SDID or DBN, count, and one behind the data.
NURVO_RESULT MxAncToc::AddPacket(const KyMxAncPacket& packet, int kind, int stream,
                                 MxCommonData& common)
{
    const int n = packet.m_Dc;
    if (n < 0 || n > 255)
        return NURVO_E_INVALID_SIZE;
    if (n > 0 && packet.m_pUdw == nullptr)
        return NURVO_E_INVALID_ANC;
    uint16_t* const end = common.m_pAncWords + std::max(common.m_AncWordsSize, 0);
    // A null write position means that nothing has been stored yet, so writing begins at the start
    // of the store.
    uint16_t* w = common.m_pAncWrite != nullptr ? common.m_pAncWrite : common.m_pAncWords;
    if (w == nullptr || w < common.m_pAncWords || end - w < n + 7)
        return NURVO_E_BUF_TOO_LARGE;
    uint16_t* const first = w;
    *w++ = 0x000;
    *w++ = 0x3FF;
    *w++ = 0x3FF;
    *w++ = PARITY_TABLE256[packet.m_Did & 0xFF];
    *w++ = PARITY_TABLE256[packet.m_SdidOrDbn & 0xFF];
    *w++ = PARITY_TABLE256[n & 0xFF];
    // User words are copied as they are, so the caller must already have set their parity bits;
    // only the three header words go through the parity table.
    for (int i = 0; i < n; i++)
        *w++ = packet.m_pUdw[i];
    *w++ = 0x0CC;
    common.m_pAncWrite = w;
    MxTocEntry entry;
    entry.m_pWords = first;
    entry.m_Did = packet.m_Did;
    entry.m_SdidOrDbn = packet.m_SdidOrDbn;
    entry.m_NumWords = n + 7;
    entry.m_Line = packet.m_Line;
    // No horizontal position is known here, and GetPackets passes the -1 on as m_Position.
    entry.m_HorPos = -1;
    entry.m_Stream = stream;
    return Add(entry, kind);
}

// count is the capacity of out on entry and the number of matches on return. With room for 4 and 6
// matches, 4 are filled, count becomes 6 and the result is NURVO_E_BUF_TOO_SMALL. A null out
// merely counts and returns NURVO_OK, so a caller can ask for the size first.
NURVO_RESULT MxAncToc::GetPackets(int did, int sdid, KyMxAncPacket* out, int& count, int kind,
                                  int streamMask, int firstLine, int lastLine) const
{
    const int capacity = out != nullptr ? std::max(count, 0) : 0;
    int matches = 0;
    for (const MxTocEntry& e : List(kind))
    {
        // SD entries carry stream -1, which has every bit set, so they pass any mask except 0.
        if (streamMask != -1 && (streamMask & e.m_Stream) == 0)
            continue;
        // A firstLine of -1 switches the whole line filter off, lastLine included.
        if (firstLine != -1 && (e.m_Line < firstLine || e.m_Line > lastLine))
            continue;
        if (did != -1 && did != e.m_Did)
            continue;
        // A DID with bit 7 set is followed by a data block number instead of an SDID, so sdid
        // isn't compared for it.
        if (sdid != -1 && (e.m_Did & 0x80) == 0 && sdid != e.m_SdidOrDbn)
            continue;
        if (matches < capacity)
        {
            KyMxAncPacket& p = out[matches];
            p.m_Did = e.m_Did;
            p.m_SdidOrDbn = e.m_SdidOrDbn;
            p.m_Dc = e.m_NumWords - 7;
            p.m_Cs = e.m_pWords[e.m_NumWords - 1];
            // Points into the packet's stored words, behind the six header words; nothing is
            // copied, so the packet is usable only while that buffer stays intact.
            p.m_pUdw = const_cast<uint16_t*>(e.m_pWords + 6);
            p.m_Line = e.m_Line;
            p.m_Position = e.m_HorPos;
        }
        matches++;
    }
    count = matches;
    return out != nullptr && matches > capacity ? NURVO_E_BUF_TOO_SMALL : NURVO_OK;
}

// Flags the matching entries and leaves them in the list. Unlike in GetPackets, did has to match
// exactly, stream is compared as a value and not as a mask, and a lastLine of -1 leaves the range
// open at the top. Finding nothing is no error.
NURVO_RESULT MxAncToc::DelPackets(int did, int sdid, int firstLine, int lastLine, int kind,
                                  int stream, int mode)
{
    for (MxTocEntry& e : List(kind))
    {
        if (stream != -1 && e.m_Stream != stream)
            continue;
        if (e.m_Did != did || ((did & 0x80) == 0 && e.m_SdidOrDbn != sdid))
            continue;
        if (e.m_Line < firstLine || (lastLine != -1 && e.m_Line > lastLine))
            continue;
        if (mode == 1)
            e.m_MarkDeleted = true;
        else
            e.m_Removed = true;
    }
    return NURVO_OK;
}

void MxAncToc::Clear()
{
    m_Hanc.clear();
    m_Vanc.clear();
}

void MxAncToc::SortEntries()
{
    auto byLine = [](const MxTocEntry& a, const MxTocEntry& b) { return a.m_Line < b.m_Line; };
    std::stable_sort(m_Hanc.begin(), m_Hanc.end(), byLine);
    std::stable_sort(m_Vanc.begin(), m_Vanc.end(), byLine);
}

//-----------------------------------------------------------------------------
// Channel-status fields

const uint32_t MxAudioStatusWordParser::BIT_MASK[33] = {
    0x0, 0x1, 0x3, 0x7, 0xF, 0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF, 0x3FFF,
    0x7FFF, 0xFFFF, 0x1FFFF, 0x3FFFF, 0x7FFFF, 0xFFFFF, 0x1FFFFF, 0x3FFFFF, 0x7FFFFF, 0xFFFFFF,
    0x1FFFFFF, 0x3FFFFFF, 0x7FFFFFF, 0xFFFFFFF, 0x1FFFFFFF, 0x3FFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF,
};

// The code sits in bits 1 to 4 of byte 4: 0x08 gives code 4, 96000 Hz. Code 15 yields -1, and
// codes without a rate of their own read as 48000.
int MxAudioStatusWordParser::GetSamplingFreqHz() const
{
    static const int FREQ[16] = {48000, 48000, 48000, 48000, 96000, 88200, 48000, 48000,
                                 24000, 22050, 48000, 48000, 192000, 176400, 48000, -1};
    if (m_pData == nullptr)
        return 48000;
    return FREQ[(m_pData[4] >> 1) & 15];
}

void MxAudioStatusWordParser::SetSamplingFreqHz(int hz)
{
    if (m_pData == nullptr)
        return;
    // Clears the four code bits and keeps the rest of the byte, as the new code is only ORed in.
    m_pData[4] &= 0xE1;
    int v = 0;
    switch (hz)
    {
    case 22050: v = 9; break;
    case 24000: v = 8; break;
    case 88200: v = 5; break;
    case 96000: v = 4; break;
    case 176400: v = 13; break;
    case 192000: v = 12; break;
    case -1: v = 15; break;
    // Any other rate keeps code 0, which reads back as 48000.
    default: break;
    }
    m_pData[4] = static_cast<unsigned char>(m_pData[4] | (v << 1));
}

// Bits 0 and 1 of byte 0 take precedence; only when both are 0 does the rate come from byte 4.
int MxAudioStatusWordParser::GetEncodedSamplingFreqHz() const
{
    if (m_pData == nullptr)
        return 48000;
    switch (m_pData[0] & 3)
    {
    case 1: return 48000;
    case 2: return 44100;
    case 3: return 32000;
    default: return GetSamplingFreqHz();
    }
}

void MxAudioStatusWordParser::SetEncodedSamplingFreqHz(int hz)
{
    if (m_pData == nullptr)
        return;
    // Clearing first matters for the last branch too: with both bits 0 the getter goes on to byte
    // 4, where SetSamplingFreqHz puts the rate. The three rates coded here leave byte 4 as it was.
    m_pData[0] &= 0xFC;
    if (hz == 32000)
        m_pData[0] |= 3;
    else if (hz == 44100)
        m_pData[0] |= 2;
    else if (hz == 48000)
        m_pData[0] |= 1;
    else
        SetSamplingFreqHz(hz);
}

// Only computes the value; the caller has to store it, after the last change to bytes 0 to 22.
unsigned char MxAudioStatusWordParser::ComputeCrc8() const
{
    return m_pData != nullptr ? MxUtility::Instance()->ComputeCrc8(m_pData, 23) : 0;
}
