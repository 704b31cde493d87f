/*
 * Holds board structures as host-order words and reaches them by field index through static
 * descriptor tables. An id word selects the descriptor, whose rows say where a field lies, which
 * values it takes and how it prints. A structure is first built from an id and a size word,
 * because that fixes the lengths later reads, writes and transfers are held to. Words are
 * byte-swapped only when configuration or status data is copied in or out. A configuration keeps
 * structures by id together with the order they were added in, and compares two sets to find what
 * changed.
 */
#include "Encoder/VexorStruct.h"

#include "Encoder/VexorStructTables.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Reverses the bytes and undoes itself when applied twice, so one function serves both directions.
// 0x41454E00 ("AEN") becomes 0x004E4541, which a little-endian host stores as the bytes 41 45 4E
// 00.
unsigned Swap(unsigned v)
{
    return ((v & 0xFFu) << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
}

std::string Pad20(const std::string& name)
{
    std::string s = name + ": ";
    // Without this test resize would cut longer labels: LT_RT_SUR_MIX_LEVEL with its ": " is 21
    // characters long and stays whole.
    if (s.size() < 20)
        s.resize(20, ' ');
    return s;
}

} // namespace

//.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// Ids

VexorStructId::VexorStructId(const char* tag, unsigned index) : m_Id(0), m_Tag{}, m_Index(index)
{
    // Shorter tags leave zero bytes behind; a tag of four characters fills the array without a
    // terminator.
    for (int i = 0; i < 4 && tag[i] != '\0'; ++i)
        m_Tag[i] = tag[i];
    // The first letter lands in the top byte, so "AEN" gives 0x41454E00. The step through unsigned
    // char keeps a character above 0x7F from sign-extending over the other bytes.
    m_Id = (static_cast<unsigned>(static_cast<unsigned char>(m_Tag[0])) << 24) |
           (static_cast<unsigned>(static_cast<unsigned char>(m_Tag[1])) << 16) |
           (static_cast<unsigned>(static_cast<unsigned char>(m_Tag[2])) << 8) |
           static_cast<unsigned>(static_cast<unsigned char>(m_Tag[3]));
}

VexorStructId::VexorStructId(unsigned idWord, unsigned index) : m_Id(idWord), m_Tag{}, m_Index(index)
{
    m_Tag[0] = static_cast<char>(idWord >> 24);
    m_Tag[1] = static_cast<char>(idWord >> 16);
    m_Tag[2] = static_cast<char>(idWord >> 8);
    // The low byte is lost from the text but stays in the id word, so two ids can print alike and
    // still compare unequal.
    m_Tag[3] = '\0';
}

std::string VexorStructId::IdAsString() const
{
    if (m_Id == 0)
        return "???";
    // The bounded length copes with a four-character tag, which has no terminator.
    return std::string(m_Tag, strnlen(m_Tag, 4));
}

std::string VexorStructId::IdAndIdxAsString() const
{
    return IdAsString() + "(" + std::to_string(m_Index) + ")";
}

//.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// Fields and descriptors

int VexorField::ChangeClass() const
{
    // The lowest class wins if several bits are set.
    if (m_Flags & CLASS1)
        return 1;
    if (m_Flags & CLASS2)
        return 2;
    if (m_Flags & CLASS3)
        return 3;
    return 0;
}

bool VexorField::IsValidBoolValue(bool b) const
{
    // Only the two ends of the range count, so a row with limits 1 and 1 would take true but not
    // false.
    return static_cast<int>(b) == m_Min || static_cast<int>(b) == m_Max;
}

bool VexorField::IsValidEnumValue(int v) const
{
    // A count of 0 ends in false without touching the pointer, which is null in rows that have no
    // list.
    for (int i = 0; i < m_Count; ++i)
        if (m_pValues[i] == v)
            return true;
    return false;
}

bool VexorField::IsValidIntValue(int v) const
{
    return m_Min <= v && v <= m_Max;
}

bool VexorField::IsValidUintValue(unsigned v) const
{
    // A maximum of -1 means 4294967295 here: PTS_OFFSET_L, with limits 0 and -1, takes every
    // 32-bit word.
    return static_cast<unsigned>(m_Min) <= v && v <= static_cast<unsigned>(m_Max);
}

bool VexorField::IsValidValue(unsigned raw) const
{
    switch (m_Kind)
    {
    case UINT_RANGE: return IsValidUintValue(raw);
    case INT_RANGE: return IsValidIntValue(static_cast<int>(raw));
    // A raw word of 2 is refused, although GetValueBool would read it as true.
    case BOOL: return raw <= 1 && IsValidBoolValue(raw != 0);
    case LIST: return IsValidEnumValue(static_cast<int>(raw));
    default: return false;
    }
}

bool VexorField::IsValidIntType() const
{
    // An unsigned row whose maximum is negative as an int has a limit beyond the int range; the
    // signed comparison in IsValidIntValue would find that range empty, so such rows are left to
    // the unsigned setter.
    return m_Kind == INT_RANGE || m_Kind == BOOL || m_Kind == LIST ||
           (m_Kind == UINT_RANGE && m_Max >= 0);
}

const VexorStructDescrBase* VexorStructDescrBase::Id2StructDescr(const VexorStructId& id)
{
    // One shared instance per tag, alive until the program ends. Callers keep plain pointers to
    // them and must not delete them.
    static const VexorAacEnc Aac;
    static const VexorAc3Enc Ac3;
    static const VexorAesEnc Aes;
    static const VexorMpaEnc Mpa;
    static const VexorAudEnc Aen;
    static const VexorAudCap Acp;
    static const VexorDbyMeta Dmd;
    static const VexorVidEnc Ven;
    static const VexorH264Enc H264;
    static const VexorMp2vEnc Mp2;
    static const VexorVidCap Vcp;
    static const VexorSystem Sys;
    static const VexorTsMux Tmx;
    static const VexorTsProg Tpg;
    static const VexorTsPid Tpd;
    static const VexorChannel Cnl;
    static const VexorHardware Hw0;
    // The id words are built once: the mapping asks for descriptors by the
    // hundred.
    static const struct
    {
        unsigned m_Word;
        const VexorStructDescrBase* m_pDescr;
    } Table[] = {
        {VexorStructId("AAC").IdWord(), &Aac}, {VexorStructId("AC3").IdWord(), &Ac3},
        {VexorStructId("AE3").IdWord(), &Aes}, {VexorStructId("MPA").IdWord(), &Mpa},
        {VexorStructId("AEN").IdWord(), &Aen}, {VexorStructId("ACP").IdWord(), &Acp},
        {VexorStructId("DMD").IdWord(), &Dmd}, {VexorStructId("VEN").IdWord(), &Ven},
        {VexorStructId("264").IdWord(), &H264}, {VexorStructId("MP2").IdWord(), &Mp2},
        {VexorStructId("VCP").IdWord(), &Vcp}, {VexorStructId("SYS").IdWord(), &Sys},
        {VexorStructId("TMX").IdWord(), &Tmx}, {VexorStructId("TPG").IdWord(), &Tpg},
        {VexorStructId("TPD").IdWord(), &Tpd}, {VexorStructId("CNL").IdWord(), &Cnl},
        {VexorStructId("HW0").IdWord(), &Hw0},
    };
    // The instance index plays no part, so AEN(0) and AEN(3) share a descriptor.
    for (const auto& row : Table)
        if (row.m_Word == id.IdWord())
            return row.m_pDescr;
    return nullptr;
}

int VexorStructDescrBase::FieldIdx2ConfigIdx(int fieldIdx) const
{
    // Relies on each table starting with three header rows and listing its configuration rows
    // directly after them: TMX field 3 is configuration index 0, field 5 is index 2.
    const int c = fieldIdx - 3;
    return c < 0 || c >= NumConfigFields() ? -1 : c;
}

int VexorStructDescrBase::ConfigIdx2FieldIdx(int configIdx) const
{
    return configIdx < 0 || configIdx >= NumConfigFields() ? -1 : configIdx + 3;
}

//.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// Structures

bool VexorStructure::IsValidSizeWord(const VexorStructId& id, unsigned sizeWord)
{
    // The low half counts configuration bytes, the high half status bytes: 0x00140024 means 36 and
    // 20. The minimum of 12 is the three header words.
    const unsigned config = sizeWord & 0xFFFFu;
    const unsigned status = sizeWord >> 16;
    return VexorStructDescrBase::Id2StructDescr(id) != nullptr && config >= 12 &&
           config % 4 == 0 && status % 4 == 0;
}

// Words after the header start at 0, which need not be a valid value: a PID row starting at 16
// refuses it. A tag without descriptor leaves m_pDescr null, and access by field index then finds
// nothing.
VexorStructure::VexorStructure(VexorStructId id, unsigned sizeWord, unsigned address)
    : m_Id(id), m_Address(address), m_pDescr(VexorStructDescrBase::Id2StructDescr(id))
{
    // A word that cannot hold the header still gets one, so that no write
    // lands outside the words; callers reject such words first.
    m_Config.assign(std::max(3u, (sizeWord & 0xFFFFu) / 4), 0);
    m_Status.assign((sizeWord >> 16) / 4, 0);
    m_Config[0] = id.IdWord();
    m_Config[1] = id.Index();
    m_Config[2] = sizeWord;
}

const VexorField* VexorStructure::Field(int i) const
{
    // Null covers both a missing descriptor and an index outside the table; the accessors by index
    // turn it into 0, false or an empty string.
    if (m_pDescr == nullptr || i < 0 || i >= m_pDescr->NumFields())
        return nullptr;
    return &m_pDescr->pFields()[i];
}

std::string VexorStructure::FieldAsString(int i) const
{
    if (Field(i) == nullptr)
        return std::string();
    return m_pDescr->pFieldNames()[i];
}

bool VexorStructure::IsFieldInCurrentStruct(const VexorField& f) const
{
    if (f.m_Offset < 0)
        return false;
    // The size word may describe a shorter layout than the table. With 36 configuration bytes a
    // field at offset 32 is present and one at 36 is not.
    if (f.IsConfig() || f.IsHeader())
        return f.m_Offset < NumConfigBytes();
    if (f.IsStatus())
        return f.m_Offset < NumStatusBytes();
    return false;
}

unsigned VexorStructure::GetValueFromField(const VexorField& f) const
{
    // A caller cannot tell this 0 from a stored 0; IsFieldInCurrentStruct makes the difference.
    if (!IsFieldInCurrentStruct(f))
        return 0;
    const std::vector<unsigned>& words = f.IsStatus() ? m_Status : m_Config;
    return words[static_cast<size_t>(f.m_Offset) / 4];
}

unsigned VexorStructure::GetValueUint(int i) const
{
    const VexorField* f = Field(i);
    return f != nullptr ? GetValueFromField(*f) : 0;
}

bool VexorStructure::SetValue(int i, bool value)
{
    const VexorField* f = Field(i);
    // The argument's type picks the overload and with it the rows that are accepted: a bool goes
    // into BOOL rows only, while the int overload takes those too.
    if (f == nullptr || f->IsHeader() || !f->IsValidBoolType() || !f->IsValidBoolValue(value))
        return false;
    return SetValueInField(*f, value ? 1u : 0u);
}

bool VexorStructure::SetValue(int i, int value)
{
    const VexorField* f = Field(i);
    if (f == nullptr || f->IsHeader() || !f->IsValidIntType())
        return false;
    // BOOL rows pass through the range test, so 0 and 1 are accepted. A negative value such as -1
    // for STREAM_ID is stored as 0xFFFFFFFF.
    if (!(f->m_Kind == VexorField::LIST ? f->IsValidEnumValue(value) : f->IsValidIntValue(value)))
        return false;
    return SetValueInField(*f, static_cast<unsigned>(value));
}

bool VexorStructure::SetValue(int i, unsigned value)
{
    const VexorField* f = Field(i);
    // INT_RANGE rows are refused here whatever the value; AUDIO_DELAY, for example, has to be set
    // through the int overload.
    if (f == nullptr || f->IsHeader() || !f->IsValidUintType())
        return false;
    if (!(f->m_Kind == VexorField::LIST ? f->IsValidEnumValue(static_cast<int>(value))
                                         : f->IsValidUintValue(value)))
        return false;
    return SetValueInField(*f, value);
}

bool VexorStructure::SetValueWithoutCheck(int i, unsigned value)
{
    const VexorField* f = Field(i);
    // Skips the header, kind and range tests, so even the size word can be overwritten; the
    // vectors keep their lengths when that happens. Only the placement test of SetValueInField
    // remains.
    return f != nullptr && SetValueInField(*f, value);
}

bool VexorStructure::SetValueInField(const VexorField& f, unsigned value)
{
    // The division by 4 below would round an unaligned offset down to the neighbouring word.
    if (f.m_Offset % 4 != 0 || !IsFieldInCurrentStruct(f))
        return false;
    std::vector<unsigned>& words = f.IsStatus() ? m_Status : m_Config;
    words[static_cast<size_t>(f.m_Offset) / 4] = value;
    return true;
}

bool VexorStructure::GetConfigData(unsigned* out, int sizeBytes) const
{
    // The size must match exactly; a caller sizes its buffer from NumConfigBytes.
    if (out == nullptr || sizeBytes != NumConfigBytes())
        return false;
    for (size_t k = 0; k < m_Config.size(); ++k)
        out[k] = Swap(m_Config[k]);
    return true;
}

bool VexorStructure::SetConfigData(const unsigned* in, int sizeBytes)
{
    if (in == nullptr || sizeBytes != NumConfigBytes())
        return false;
    // The header words are replaced as well, while m_Id, the descriptor and the vector lengths
    // stay as constructed.
    for (size_t k = 0; k < m_Config.size(); ++k)
        m_Config[k] = Swap(in[k]);
    const VexorField* bad = nullptr;
    // The new words are already stored at this point, so false does not mean that the structure is
    // unchanged.
    return CheckValidity(bad);
}

bool VexorStructure::SetStatusData(const unsigned* in, int sizeBytes)
{
    // A null pointer is accepted with size 0, for a structure that has no status part.
    if ((in == nullptr && sizeBytes != 0) || sizeBytes != NumStatusBytes())
        return false;
    for (size_t k = 0; k < m_Status.size(); ++k)
        m_Status[k] = Swap(in[k]);
    return true;
}

bool VexorStructure::CheckValidity(const VexorField*& bad) const
{
    bad = nullptr;
    if (m_pDescr == nullptr)
        return true;
    for (int i = 0; i < m_pDescr->NumFields(); ++i)
    {
        const VexorField& f = m_pDescr->pFields()[i];
        // Header rows carry the limits 0 and 0, which a real id word would fail.
        if (f.IsHeader() || !IsFieldInCurrentStruct(f))
            continue;
        if (!f.IsValidValue(GetValueFromField(f)))
        {
            // Points into the static table, so it outlives this structure. Later offending fields
            // are not reported.
            bad = &f;
            return false;
        }
    }
    return true;
}

bool VexorStructure::IsEqual(const VexorStructure& other) const
{
    if (m_pDescr == nullptr)
        return true;
    for (int i = 0; i < m_pDescr->NumFields(); ++i)
    {
        const VexorField& f = m_pDescr->pFields()[i];
        // The header rows take part, so a different size word alone makes two structures unequal.
        // Words that have no table row are not compared.
        if (IsFieldInCurrentStruct(f) && GetValueFromField(f) != other.GetValueFromField(f))
            return false;
    }
    return true;
}

NURVO_RESULT VexorStructure::VerifySettings(const VexorStructure& readBack) const
{
    NURVO_RESULT result = NURVO_OK;
    if (m_pDescr == nullptr)
        return result;
    // The exceptions below apply to instance 0 alone and go by table position: VBV_DELAY_MAX in
    // 264 and MP2, GOP_STRUCTURE in VEN. A row inserted before one of them shifts its number. For
    // 264, a wanted 0 read back as 600 passes, a wanted 500 read back as 600 does not.
    const bool index0 = m_Id.Index() == 0;
    for (int i = 0; i < m_pDescr->NumFields(); ++i)
    {
        const VexorField& f = m_pDescr->pFields()[i];
        if (!IsFieldInCurrentStruct(f))
            continue;
        const unsigned want = GetValueFromField(f);
        if (want == readBack.GetValueFromField(f))
            continue;
        // Fields whose requested 0 lets the board choose.
        const bool boardChooses =
            index0 && want == 0 &&
            ((m_Id.IdWord() == VexorStructId("264").IdWord() && i == 5) ||
             (m_Id.IdWord() == VexorStructId("MP2").IdWord() && i == 7) ||
             (m_Id.IdWord() == VexorStructId("VEN").IdWord() && i == 12));
        if (!boardChooses)
            result = NURVO_E_INVALID;
    }
    return result;
}

std::string VexorStructure::SizesAsString() const
{
    const unsigned w = SizeWord();
    // 0x00140024 reads "C36/S20".
    return "C" + std::to_string(w & 0xFFFFu) + "/S" + std::to_string(w >> 16);
}

std::string VexorStructure::FieldValueAsString(int i) const
{
    const VexorField* f = Field(i);
    if (f == nullptr)
        return std::string();
    return ValueText(i, GetValueFromField(*f));
}

// The word is passed in rather than fetched, so that DifferenceAsString can print the other
// structure's value by the same row.
std::string VexorStructure::ValueText(int i, unsigned word) const
{
    const VexorField* f = Field(i);
    if (f == nullptr)
        return std::string();
    switch (f->m_Kind)
    {
    case VexorField::UINT_RANGE: return std::to_string(word);
    case VexorField::BOOL: return word != 0 ? "true" : "false";
    // Signed and list values print as int, so a CLOSED_CAP of -1 does not appear as 4294967295.
    default: return std::to_string(static_cast<int>(word));
    }
}

std::string VexorStructure::FieldsAsString(bool configOnly) const
{
    std::string text;
    if (m_pDescr == nullptr)
        return text;
    for (int i = 0; i < m_pDescr->NumFields(); ++i)
    {
        const VexorField& f = m_pDescr->pFields()[i];
        const bool config = f.IsConfig() || f.IsHeader();
        if (!IsFieldInCurrentStruct(f) || (configOnly && !config))
            continue;
        text += config ? "C " : "S ";
        text += Pad20(m_pDescr->pFieldNames()[i]);
        // The id prints as its letters instead of a number.
        if (i == 0)
            text += IdAsString();
        else if (i == 2)
            text += " Expected C" + std::to_string(12 + 4 * m_pDescr->NumConfigFields()) + "/S" +
                    std::to_string(12 + 4 * m_pDescr->NumStatusFields());
        else
            text += FieldValueAsString(i);
        text += "\n";
    }
    return text;
}

std::string VexorStructure::DifferenceAsString(const VexorStructure& other) const
{
    std::string text;
    if (m_pDescr == nullptr)
        return text;
    for (int i = 0; i < m_pDescr->NumFields(); ++i)
    {
        const VexorField& f = m_pDescr->pFields()[i];
        if (!IsFieldInCurrentStruct(f))
            continue;
        const unsigned mine = GetValueFromField(f);
        const unsigned theirs = other.GetValueFromField(f);
        if (mine == theirs)
            continue;
        // The heading waits for the first difference, so an empty result means that none was
        // found.
        if (text.empty())
            text = IdAsString() + "\n";
        text += Pad20(m_pDescr->pFieldNames()[i]);
        if (i == 0)
            text += IdAsString() + " : " + other.IdAsString();
        else if (i == 2)
            text += SizesAsString() + " : " + other.SizesAsString();
        else
            text += ValueText(i, mine) + " : " + ValueText(i, theirs);
        text += "\n";
    }
    return text;
}

std::string VexorStructure::ConfigAsString() const
{
    std::string text;
    char line[32];
    for (size_t k = 0; k < m_Config.size(); ++k)
    {
        // Prints the byte offset in hex before the host-order word: word 3 starts with "00c".
        // Words without a table row show up here too.
        std::snprintf(line, sizeof(line), "%03zx: %08x\n", 4 * k, m_Config[k]);
        text += line;
    }
    return text;
}

//.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// Configurations

VexorStructure* VexorConfig::AddStruct(VexorStructId id, unsigned sizeWord, unsigned address)
{
    // Replacing assigns into the existing map entry, so pointers handed out earlier stay valid but
    // see the new, zeroed structure, and the id keeps its first place in m_Order.
    auto it = m_Structs.find(id);
    if (it == m_Structs.end())
    {
        m_Order.push_back(id);
        it = m_Structs.emplace(id, VexorStructure(id, sizeWord, address)).first;
    }
    else
        it->second = VexorStructure(id, sizeWord, address);
    return &it->second;
}

NURVO_RESULT VexorConfig::GetStruct(VexorStructId id, VexorStructure*& out)
{
    auto it = m_Structs.find(id);
    // The pointer leads into the map, so changes made through it change this configuration.
    out = it == m_Structs.end() ? nullptr : &it->second;
    return out != nullptr ? NURVO_OK : NURVO_E_NOT_FOUND;
}

NURVO_RESULT VexorConfig::SetStruct(const VexorStructure& s)
{
    auto it = m_Structs.find(s.Id());
    // An unknown id is refused rather than added, which keeps m_Structs and m_Order in step.
    if (it == m_Structs.end())
        return NURVO_E_NOT_FOUND;
    it->second = s;
    return NURVO_OK;
}

const VexorStructure& VexorConfig::GetStructAt(int n) const
{
    // Both lookups throw std::out_of_range on a bad position; a negative n becomes a huge size_t
    // and throws as well.
    return m_Structs.at(m_Order.at(static_cast<size_t>(n)));
}

NURVO_RESULT VexorConfig::SetValueWithoutCheck(VexorStructId id, int fieldIndex, unsigned value)
{
    VexorStructure* s = nullptr;
    if (NURVO_RESULT r = GetStruct(id, s))
        return r;
    return s->SetValueWithoutCheck(fieldIndex, value) ? NURVO_OK : NURVO_E_INVALID_ARG;
}

NURVO_RESULT VexorConfig::DetermineDifference(VexorConfig& other, std::list<VexorStructId>& out) const
{
    out.clear();
    // Walks the map in id order, not in the order of adding. Structures that exist only in other
    // are not reported.
    for (const auto& entry : m_Structs)
    {
        VexorStructure* theirs = nullptr;
        // On this early return the list may already hold some ids.
        if (NURVO_RESULT r = other.GetStruct(entry.first, theirs))
            return r;
        if (!entry.second.IsEqual(*theirs))
            out.push_back(entry.first);
    }
    const VexorStructId tmx("TMX", 0);
    for (auto it = out.begin(); it != out.end(); ++it)
    {
        if (*it != tmx)
            continue;
        VexorStructure* theirs = nullptr;
        // The result needs no test: the loop above has found this id in other.
        other.GetStruct(tmx, theirs);
        // Field 3 is the multiplexer's BITRATE, and other counts as the new state. From 20000000
        // here to 38000000 there the id moves to the front; with equal rates it keeps its place.
        const unsigned a = theirs->GetValueUint(3);
        const unsigned b = m_Structs.at(tmx).GetValueUint(3);
        if (a != b)
        {
            out.erase(it);
            if (a > b)
                out.push_front(tmx);
            else
                out.push_back(tmx);
        }
        // The erase has invalidated the iterator, so the loop must end before it is advanced.
        break;
    }
    return NURVO_OK;
}

std::string VexorConfig::ConfigAsString() const
{
    std::string text;
    for (int n = 0; n < NumStructs(); ++n)
        text += GetStructAt(n).FieldsAsString(true) + "\n";
    return text;
}

void VexorConfig::Clear()
{
    // Pointers obtained from AddStruct or GetStruct dangle after this.
    m_Structs.clear();
    m_Order.clear();
}
