/*
 * Keeps a flat 64 KB image of the board's memory, read and written as big-endian words, and
 * applies the host's structure images to it. Reset must run before anything else, because it
 * allocates the bytes and builds the entry table through which the other methods find structures.
 * Field names become addresses by joining that table with the structure descriptors. TakeImage
 * checks a whole image against the descriptors and the encoder state before it stores anything,
 * and a stored channel structure may then move that state.
 */
#include "Board/EmuEncoderMemory.h"

#include "Encoder/VexorStruct.h"

#include <algorithm>
#include <cstring>

namespace {

// Table order decides the addresses: Reset places the instances one after another in this order,
// so inserting a tag shifts all structures behind it.
const struct
{
    const char* m_Tag;
    int m_Count;
} Tags[] = {
    {"264", 1}, {"AAC", 8}, {"AC3", 8}, {"ACP", 2}, {"AE3", 8}, {"AEN", 8}, {"DMD", 8},
    {"MPA", 8}, {"MP2", 1}, {"SYS", 1}, {"TMX", 1}, {"TPG", 1}, {"VCP", 1}, {"VEN", 1},
    {"CNL", 1}, {"HW0", 1}, {"TPD", 4},
};

// A part is as long as its furthest field's offset plus one word; status offsets count from the
// start of the status part. The configuration part is never below 12 bytes, the three header
// words.
void SectionSizes(const VexorStructDescrBase* d, uint32_t& config, uint32_t& status)
{
    config = 12;
    status = 0;
    for (int i = 0; i < d->NumFields(); ++i)
    {
        const VexorField& f = d->pFields()[i];
        uint32_t& size = f.IsStatus() ? status : config;
        size = std::max(size, static_cast<uint32_t>(f.m_Offset) + 4);
    }
}

// A negative minimum is stored as its two's complement, so -1 becomes 0xFFFFFFFF.
uint32_t DefaultValue(const VexorField& f)
{
    if (f.m_Kind == VexorField::LIST)
        return f.m_Count > 0 ? static_cast<uint32_t>(f.m_pValues[0]) : 0;
    if (f.m_Kind == VexorField::BOOL)
        return 0;
    return static_cast<uint32_t>(f.m_Min);
}

} // namespace

uint32_t EmuEncoderMemory::Word(uint32_t address) const
{
    // Comparing with Size - 4 avoids the wrap that address + 4 would have near 0xFFFFFFFF. The
    // last readable word starts at 0xFFFC.
    if (address > Size - 4)
        return 0;
    const uint8_t* p = &m_Bytes[address];
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void EmuEncoderMemory::SetWord(uint32_t address, uint32_t value)
{
    if (address > Size - 4)
        return;
    for (int i = 0; i < 4; ++i)
        m_Bytes[address + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

const EmuEncoderMemory::Entry* EmuEncoderMemory::Find(const std::string& tag, int index) const
{
    for (const Entry& e : m_Entries)
        if (e.m_Tag == tag && e.m_Index == index)
            return &e;
    return nullptr;
}

// Zero can mean "no such field" because structures start at 0x4000. The bounds come from the
// entry, not the descriptor, so a structure shrunk by the options loses the fields beyond its new
// end.
uint32_t EmuEncoderMemory::FieldAddress(const std::string& tag, int index, const char* name, bool status) const
{
    const Entry* e = Find(tag, index);
    const VexorStructDescrBase* d = VexorStructDescrBase::Id2StructDescr(VexorStructId(tag.c_str()));
    if (e == nullptr || d == nullptr)
        return 0;
    for (int k = 0; k < d->NumFields(); ++k)
    {
        const VexorField& f = d->pFields()[k];
        if (std::strcmp(d->pFieldNames()[k], name) != 0 || f.IsStatus() != status)
            continue;
        const uint32_t offset = static_cast<uint32_t>(f.m_Offset);
        if (status)
            return offset + 4 <= e->m_StatusBytes ? e->m_Address + e->m_ConfigBytes + offset : 0;
        return offset + 4 <= e->m_ConfigBytes ? e->m_Address + offset : 0;
    }
    return 0;
}

// A result of 0 is ambiguous: the field may hold 0 or may not exist.
uint32_t EmuEncoderMemory::Field(const std::string& tag, int index, const char* name) const
{
    const uint32_t address = FieldAddress(tag, index, name, false);
    return address != 0 ? Word(address) : 0;
}

void EmuEncoderMemory::SetStatus(const std::string& tag, int index, const char* name, uint32_t value)
{
    if (const uint32_t address = FieldAddress(tag, index, name, true))
        SetWord(address, value);
}

void EmuEncoderMemory::SetField(const std::string& tag, int index, const char* name, uint32_t value)
{
    if (const uint32_t address = FieldAddress(tag, index, name, false))
        SetWord(address, value);
}

void EmuEncoderMemory::SetErrorText(const std::string& text)
{
    // Clearing the whole 1024 bytes removes the tail of a longer earlier text, and copying at most
    // 1023 keeps a terminating zero.
    std::fill(m_Bytes.begin() + ErrorArea, m_Bytes.begin() + ErrorArea + 1024, 0);
    std::memcpy(&m_Bytes[ErrorArea], text.data(), std::min<size_t>(text.size(), 1023));
}

void EmuEncoderMemory::Reset(const Options& options)
{
    m_Bytes.assign(Size, 0);
    m_Entries.clear();
    m_State = IDLE;
    SetWord(12, DirAddress);
    std::memcpy(&m_Bytes[DirAddress], options.m_Magic.data(), std::min<size_t>(options.m_Magic.size(), 4));
    SetWord(DirAddress + 72, static_cast<uint32_t>(options.m_Major));
    SetWord(DirAddress + 76, static_cast<uint32_t>(options.m_Minor));
    SetWord(DirAddress + 80, static_cast<uint32_t>(options.m_Bugfix));
    // At most 15 characters are copied, so the sixteenth byte stays zero and ends the string.
    std::memcpy(&m_Bytes[DirAddress + 84], options.m_Date.data(), std::min<size_t>(options.m_Date.size(), 15));

    uint32_t next = 0x4000;
    // Directory entries follow a 116-byte header. Each takes 168 bytes: 4 for the tag, 4 for the
    // count and 40 addresses of 4, so DirSize has room for 64 entries.
    uint32_t entryAddress = DirAddress + 116;
    auto addEntry = [&](const char* tag, std::vector<uint32_t> addresses) {
        // Only the directory entry is dropped, without a gap; the structure itself stays in memory
        // and Find still returns it.
        if (options.m_OmitTag == tag)
            return;
        // Another count repeats the last address or drops the surplus.
        if (options.m_CountTag == tag && options.m_Count >= 0)
            addresses.resize(std::min(static_cast<size_t>(options.m_Count), size_t(40)),
                             addresses.empty() ? 0 : addresses.back());
        std::memcpy(&m_Bytes[entryAddress], tag, std::min<size_t>(std::strlen(tag) + 1, 4));
        const bool recount = options.m_CountTag == tag;
        // The requested count is written as given even when it is negative or above 40, while no
        // more than 40 addresses are stored.
        SetWord(entryAddress + 4, recount ? static_cast<uint32_t>(options.m_Count)
                                          : static_cast<uint32_t>(addresses.size()));
        for (size_t i = 0; i < addresses.size() && i < 40; ++i)
            SetWord(entryAddress + 8 + 4 * static_cast<uint32_t>(i), addresses[i]);
        entryAddress += 168;
    };
    addEntry("CFG", {CommandArea});
    addEntry("ERR", {ErrorArea - 16});
    for (const auto& t : Tags)
    {
        const VexorStructDescrBase* d = VexorStructDescrBase::Id2StructDescr(VexorStructId(t.m_Tag));
        uint32_t config = 0, status = 0;
        SectionSizes(d, config, status);
        if (options.m_ShrinkTag == t.m_Tag)
            config = static_cast<uint32_t>(options.m_ShrinkBytes);
        std::vector<uint32_t> addresses;
        for (int i = 0; i < t.m_Count; ++i)
        {
            const uint32_t a = next;
            addresses.push_back(a);
            m_Entries.push_back({t.m_Tag, i, a, config, status});
            SetWord(a, VexorStructId(t.m_Tag).IdWord());
            SetWord(a + 4, static_cast<uint32_t>(i));
            // The low half holds the configuration size and the high half the status size: 40 and
            // 12 bytes give 0x000C0028.
            SetWord(a + 8, (config & 0xFFFFu) | (status << 16));
            // The first three fields are the header words just written, so defaults start at the
            // fourth.
            for (int k = 3; k < d->NumFields(); ++k)
            {
                const VexorField& f = d->pFields()[k];
                if (f.IsConfig() && static_cast<uint32_t>(f.m_Offset) + 4 <= config)
                    SetWord(a + static_cast<uint32_t>(f.m_Offset), DefaultValue(f));
            }
            // Rounds up to the next multiple of 16: 40 + 12 = 52 bytes advance the address by 64.
            next += (config + status + 15) & ~15u;
        }
        addEntry(t.m_Tag, addresses);
        if (options.m_DuplicateTag == t.m_Tag)
            addEntry(t.m_Tag, addresses);
    }
    // The defaults above cover configuration fields only, so these status words are set
    // separately, after the structure has its address.
    if (const Entry* hw = Find("HW0", 0))
    {
        SetWord(hw->m_Address + hw->m_ConfigBytes + 20, options.m_Temperature1);
        SetWord(hw->m_Address + hw->m_ConfigBytes + 24, options.m_Temperature2);
    }
}

// The error string must be empty on entry, since any text in it counts as a refusal.
bool EmuEncoderMemory::TakeImage(std::string& error, std::vector<std::string>& journal)
{
    const uint32_t image = CommandArea + 16;
    const VexorStructId id(Word(image), Word(image + 4));
    const Entry* e = Find(id.IdAsString(), static_cast<int>(id.Index()));
    const VexorStructDescrBase* d = VexorStructDescrBase::Id2StructDescr(id);
    const std::string name = id.IdAndIdxAsString();
    // The 1024-byte limit keeps the image, which starts at 0x3010, below the error area at 0x3800.
    if (e == nullptr || d == nullptr)
        error = name + ": no such structure";
    else if ((Word(image + 8) & 0xFFFFu) != e->m_ConfigBytes || e->m_ConfigBytes > 1024)
        error = name + ": size does not match";
    // Stops at the first error, which also keeps a null descriptor from being used here.
    for (int k = 3; error.empty() && k < d->NumFields(); ++k)
    {
        const VexorField& f = d->pFields()[k];
        if (!f.IsConfig() || static_cast<uint32_t>(f.m_Offset) + 4 > e->m_ConfigBytes)
            continue;
        const uint32_t value = Word(image + static_cast<uint32_t>(f.m_Offset));
        // Change rules apply only to values that differ, so a full image with restricted fields
        // unchanged passes in any state. Class 1 needs IDLE; class 2 is also accepted in HOLD.
        const uint32_t now = Word(e->m_Address + static_cast<uint32_t>(f.m_Offset));
        const std::string field = d->pFieldNames()[k];
        if (!f.IsValidValue(value))
            error = name + ": " + field + " " + std::to_string(static_cast<int32_t>(value)) +
                    " out of range";
        else if (value != now && f.ChangeClass() == 1 && m_State != IDLE)
            error = name + ": " + field + " cannot change while the encoder runs or holds";
        else if (value != now && f.ChangeClass() == 2 && m_State == RUNNING)
            error = name + ": " + field + " cannot change while the encoder runs";
    }
    // Nothing has been written yet, so a refused image leaves the structure and the state as they
    // were.
    if (!error.empty())
    {
        journal.push_back("refused " + error);
        return false;
    }
    // The status half of the size word stays the board's own.
    const uint32_t size = Word(e->m_Address + 8);
    std::memcpy(&m_Bytes[e->m_Address], &m_Bytes[image], e->m_ConfigBytes);
    SetWord(e->m_Address + 8, size);
    journal.push_back("write " + name);
    if (e->m_Tag == "CNL")
    {
        // The command is read after storing, so the image was checked against the state before the
        // command. Values other than 2, 3 and 6 keep the state.
        const uint32_t command = Word(e->m_Address + 16);
        journal.push_back("command " + std::to_string(command));
        if (command == 2)
            m_State = RUNNING;
        else if (command == 3)
            m_State = HOLD;
        else if (command == 6)
            m_State = IDLE;
        SetWord(e->m_Address + e->m_ConfigBytes + 4, static_cast<uint32_t>(m_State));
    }
    return true;
}
