/*
 * Emulates a parallel NOR flash chip as a state machine driven by single bus reads and writes.
 * m_Mode selects what a read returns, m_Pending remembers how far a multi-write command has come,
 * and m_Operation marks the last erase or program so that reads can show its status. Both command
 * sets share EraseBlocks, LoadBuffer and ProgramWords, which act on the image through the
 * behaviour object and end in Finish. Read, Write, PowerOn and PatchQuery take the mutex, and the
 * private helpers rely on it being held. The geometry must satisfy Check before a chip is built
 * from it.
 */
#include "Flash/EmuCfiChip.h"

#include <algorithm>

namespace {

constexpr uint32_t AmdUnlockAddress1 = 0x555;
constexpr uint32_t AmdUnlockAddress2 = 0x2AA;
constexpr uint32_t QueryAddress = 0x55;
constexpr uint32_t PrimaryTable = 0x40;

// Rounds up to the next exponent: 32 gives 5, 33 gives 6, and 0 or 1 gives 0. Sizes that passed
// Check are powers of two, so for them the result is exact.
int Log2(uint64_t value)
{
    int exponent = 0;
    while ((uint64_t(1) << exponent) < value)
        ++exponent;
    return exponent;
}

bool PowerOfTwo(uint64_t value)
{
    // Subtracting 1 flips the lowest set bit and those below it, so the AND is zero only when a
    // single bit was set: 0x30000 & 0x2FFFF leaves 0x20000. Zero would pass that test and is
    // excluded first.
    return value != 0 && (value & (value - 1)) == 0;
}

} // namespace

//-----------------------------------------------------------------------------
// EmuCfiGeometry

uint64_t EmuCfiGeometry::Size() const
{
    uint64_t size = 0;
    for (const auto& region : m_Regions)
        size += static_cast<uint64_t>(region.first) * region.second;
    return size;
}

// Tests run from the whole chip down to the single region, and error gets the first rule broken.
// It is left alone on success.
bool EmuCfiGeometry::Check(std::string& error) const
{
    if (m_CommandSet != Amd && m_CommandSet != Intel)
        error = "the command set is amd or intel";
    else if (m_Regions.empty() || m_Regions.size() > 4)
        error = "a CFI flash has 1 to 4 erase regions";
    else if (!PowerOfTwo(Size()) || Size() < 0x10000 || Size() > 0x8000000)
        error = "the erase regions must add up to a power of two from 64 KiB to 128 MiB";
    else if (!PowerOfTwo(m_BufferSize) || m_BufferSize < 2 || m_BufferSize > 4096)
        error = "the write buffer is a power of two from 2 to 4096 bytes";
    else
    {
        for (const auto& region : m_Regions)
            if (region.first < 1 || region.first > 0x10000 || region.second < 256 || region.second % 256 != 0 ||
                region.second / 256 > 0xFFFF || region.second < m_BufferSize)
            {
                error = "an erase region has 1 to 65536 blocks of a multiple of 256 bytes, at least one buffer";
                return false;
            }
        return true;
    }
    return false;
}

//-----------------------------------------------------------------------------
// EmuCfiChip

EmuCfiChip::EmuCfiChip(EmuFlashImage& image, EmuFlashBehaviour& behaviour, const EmuCfiGeometry& geometry)
    : m_Image(image), m_Behaviour(behaviour), m_Geometry(geometry), m_Size(geometry.Size())
{
    uint32_t start = 0;
    // Blocks are laid end to end, which leaves m_Blocks sorted by start as the search in Block
    // needs. With 8 blocks of 0x2000 and 127 of 0x10000, block 8 starts at 0x10000. PowerOn has to
    // follow because it sizes the lock bits by this list.
    for (const auto& region : m_Geometry.m_Regions)
        for (uint32_t i = 0; i < region.first; ++i)
        {
            m_Blocks.emplace_back(start, region.second);
            start += region.second;
        }
    BuildQuery();
    PowerOn();
}

void EmuCfiChip::BuildQuery()
{
    std::vector<uint16_t>& q = m_Query;
    // Everything not set below reads as 0. The longest primary table, 5 + 19 words from 0x40, ends
    // at 0x57 and so fits in these 0x60 words.
    q.assign(PrimaryTable + 0x20, 0);
    q[0x10] = 'Q';
    q[0x11] = 'R';
    q[0x12] = 'Y';
    q[0x13] = static_cast<uint16_t>(m_Geometry.m_CommandSet);
    q[0x15] = PrimaryTable;
    q[0x1B] = 0x27;     // Vcc 2.7 V to 3.6 V, no Vpp
    q[0x1C] = 0x36;
    for (int i = 0; i < 8; ++i)
        q[0x1F + static_cast<size_t>(i)] = m_Geometry.m_Times[i];
    q[0x27] = static_cast<uint16_t>(Log2(m_Size));
    q[0x28] = 1;        // x16
    q[0x2A] = static_cast<uint16_t>(Log2(m_Geometry.m_BufferSize));
    q[0x2C] = static_cast<uint16_t>(m_Geometry.m_Regions.size());
    // Each region takes four words, so the four that Check allows end at 0x3C, just below the
    // primary table.
    size_t at = 0x2D;
    for (const auto& region : m_Geometry.m_Regions)
    {
        // 127 blocks of 0x10000 bytes are stored as 126 (0x7E, 0x00) and 0x100 units (0x00, 0x01),
        // low byte first.
        uint32_t blocks = region.first - 1;
        uint32_t units = region.second / 256;
        q[at++] = blocks & 0xFF;
        q[at++] = (blocks >> 8) & 0xFF;
        q[at++] = units & 0xFF;
        q[at++] = (units >> 8) & 0xFF;
    }
    at = PrimaryTable;
    for (char c : {'P', 'R', 'I', '1', '4'})
        q[at++] = static_cast<uint16_t>(c);
    if (m_Geometry.m_CommandSet == EmuCfiGeometry::Amd)
    {
        // Unlock required, erase suspend read/write, sector protection,
        // no temporary unprotect, protection scheme 8, no simultaneous
        // operation, burst or page mode, no acceleration, boot position,
        // program suspend, unlock bypass, ... and no further values.
        bool bottom = m_Geometry.m_Regions.front().second <= m_Geometry.m_Regions.back().second;
        const uint16_t values[19] = {0, 2, 1, 0, 8, 0, 0, 0, 0, 0, static_cast<uint16_t>(bottom ? 2 : 3), 1, 1,
                                     0, 0, 0, 0, 0, 0};
        for (uint16_t value : values)
            q[at++] = value;
    }
    else
    {
        // Optional features, functions after suspend, block-status mask,
        // Vcc and Vpp optimum.
        const uint16_t values[9] = {0xE6, 0x01, 0x00, 0x00, 0x01, 0x07, 0x00, 0x33, 0x00};
        for (uint16_t value : values)
            q[at++] = value;
    }
}

void EmuCfiChip::PatchQuery(uint32_t word, uint16_t value)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    // Words past the end can be patched too; the gap is filled with zeros, which is what Read
    // returns there anyway. PowerOn does not rebuild the table, so a patch lasts as long as the
    // chip object.
    if (word >= m_Query.size())
        m_Query.resize(word + 1, 0);
    m_Query[word] = value;
}

void EmuCfiChip::PowerOn()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Mode = Mode::Array;
    m_Pending = Pending::None;
    m_Operation = Operation::None;
    m_Failed = false;
    m_Aborted = false;
    m_StatusRegister = 0x80;
    // There is one entry per block, and assigning them all also drops every lock-down. AMD chips
    // start with zeros here.
    m_LockBits.assign(m_Blocks.size(),
                      m_Geometry.m_CommandSet == EmuCfiGeometry::Intel && m_Geometry.m_LockedAtPowerOn ? 1 : 0);
    m_Config[0] = 0x42C8;
    m_Config[1] = 0xFFFE;
}

// Takes no lock, because m_Blocks is filled in the constructor and not changed afterwards.
bool EmuCfiChip::Block(uint32_t address, uint32_t& start, uint32_t& size, size_t& index) const
{
    // The last block that starts at or below the address.
    auto after = std::upper_bound(m_Blocks.begin(), m_Blocks.end(), address,
                                  [](uint32_t at, const std::pair<uint32_t, uint32_t>& block) { return at < block.first; });
    index = static_cast<size_t>(after - m_Blocks.begin());
    // The difference to the block's start is compared with its size, which rejects addresses
    // beyond the last block. The outputs describe a block only when the result is true.
    if (after == m_Blocks.begin() || address - (after - 1)->first >= (after - 1)->second)
        return false;
    --index;
    start = m_Blocks[index].first;
    size = m_Blocks[index].second;
    return true;
}

uint16_t EmuCfiChip::ArrayWord(uint32_t word)
{
    uint8_t bytes[2] = {0xFF, 0xFF};
    // Addresses beyond the chip wrap round, as the missing upper address lines would make them do:
    // on a 64 KiB chip word 0x8000 reads word 0. The bytes are preset to 0xFF, so any that the
    // image does not fill look erased.
    uint32_t address = static_cast<uint32_t>((uint64_t(word) * 2) % m_Size);
    m_Image.Read(address, 2, bytes);
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

bool EmuCfiChip::Running() const
{
    return m_Operation != Operation::None && m_Behaviour.Busy();
}

// Each call flips the toggle, so two successive reads differ while a status is shown, which is how
// a host polls. An erase alternates between 0x4C and 0x08; programming 0x1234, whose bit 7 is 0,
// alternates between 0xC0 and 0x80.
uint16_t EmuCfiChip::AmdStatus()
{
    m_Toggle = !m_Toggle;
    uint16_t status = 0;
    if (m_Operation == Operation::Erase)
        status |= 0x08 | (m_Toggle ? 0x04 : 0);
    else
        status |= static_cast<uint16_t>(~m_LastValue & 0x80);
    if (m_Toggle)
        status |= 0x40;
    if (m_Failed)
        status |= 0x20;
    if (m_Aborted)
        status |= 0x02;
    return status;
}

uint16_t EmuCfiChip::Read(uint32_t word)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    bool amd = m_Geometry.m_CommandSet == EmuCfiGeometry::Amd;
    if (amd && m_Operation != Operation::None)
    {
        // Failure and abort are sticky and keep the status showing even when the flash is no
        // longer busy. Otherwise the first read after the end clears the operation and already
        // returns data for the current mode.
        if (m_Failed || m_Aborted || Running())
            return AmdStatus();
        m_Operation = Operation::None;
    }
    switch (m_Mode)
    {
    case Mode::Query:
        return word < m_Query.size() ? m_Query[word] : 0;
    case Mode::Identifier:
    {
        if (word == 0)
            return amd ? 0x0001 : 0x0089;
        if (word == 1)
            return amd ? 0x227E : 0x8960;
        uint32_t start = 0;
        uint32_t size = 0;
        size_t index = 0;
        // The lock word is the third word of the block: a block at byte 0x2000 starts at word
        // 0x1000 and answers at 0x1002.
        if (Block(word * 2, start, size, index) && word == start / 2 + 2)
            return amd ? 0 : m_LockBits[index];
        return 0;
    }
    case Mode::Status:
        // Bit 7 is worked out at the time of the read, the other bits come from the register: 0xA0
        // after a failed erase reads as 0x20 while busy and 0xA0 once ready.
        return static_cast<uint16_t>((m_StatusRegister & 0x7F) | (Running() ? 0 : 0x80));
    case Mode::Config:
        return word < 2 ? m_Config[word] : 0xFFFF;
    case Mode::Array:
        break;
    }
    return ArrayWord(word);
}

void EmuCfiChip::Write(uint32_t word, uint16_t value)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (m_Geometry.m_CommandSet == EmuCfiGeometry::Amd)
        WriteAmd(word, value);
    else
        WriteIntel(word, value);
}

// Ends the command sequence and records what status reads need. Failed and InUse set an error;
// other outcomes set none, and the status then depends on whether the behaviour reports busy.
void EmuCfiChip::Finish(EmuFlashBehaviour::Outcome outcome, Operation operation, uint16_t value)
{
    m_Pending = Pending::None;
    m_Operation = operation;
    m_LastValue = value;
    bool failed = outcome == EmuFlashBehaviour::Outcome::Failed || outcome == EmuFlashBehaviour::Outcome::InUse;
    if (m_Geometry.m_CommandSet == EmuCfiGeometry::Amd)
    {
        m_Failed = failed;
        // The AMD set leaves m_Mode alone, so its callers choose beforehand what is read after the
        // operation.
        return;
    }
    m_Mode = Mode::Status;
    // Error bits are added to those already there and stay until the clear command or a power-on.
    if (failed)
        m_StatusRegister |= operation == Operation::Erase ? 0x20 : 0x10;
}

void EmuCfiChip::EraseBlocks(size_t first, size_t count)
{
    uint32_t start = m_Blocks[first].first;
    uint64_t length = 0;
    for (size_t i = first; i < first + count; ++i)
        length += m_Blocks[i].second;
    // Adjacent blocks go out as one request, so a chip erase has a single outcome and a single
    // busy period.
    EmuFlashBehaviour::Outcome outcome =
        m_Behaviour.Erase(m_Image, start, static_cast<uint32_t>(length), static_cast<uint32_t>(count));
    Finish(outcome, Operation::Erase, 0xFFFF);
}

bool EmuCfiChip::LoadBuffer(uint32_t word, uint16_t value, bool inside, size_t index)
{
    // The count, and each word after it, must fall in the block named by the command that opened
    // the buffer.
    if (!inside || index != m_BufferBlock)
        return false;
    if (m_Pending == Pending::BufferCount)
    {
        // The host sends the count less one: with a 32-byte buffer 15 means 16 words and just
        // fits, while 16 would need 34 bytes and is refused.
        if ((uint32_t(value) + 1) * 2 > m_Geometry.m_BufferSize)
            return false;
        m_BufferLeft = uint32_t(value) + 1;
        m_BufferWords.clear();
        m_Pending = Pending::BufferData;
        return true;
    }
    // The first data word sets the start address, and the rest must follow without a gap: after a
    // start at 0x1000 the third word has to go to 0x1002.
    if (m_BufferWords.empty())
        m_BufferStart = word;
    if (word != m_BufferStart + m_BufferWords.size())
        return false;
    m_BufferWords.push_back(value);
    if (--m_BufferLeft == 0)
        m_Pending = Pending::BufferConfirm;
    return true;
}

// Values must not be empty, since the last one is kept for the status. Words are split low byte
// first, matching ArrayWord, and one call counts as one page however many words it has.
void EmuCfiChip::ProgramWords(uint32_t word, const std::vector<uint16_t>& values)
{
    std::vector<uint8_t> bytes;
    for (uint16_t value : values)
    {
        bytes.push_back(static_cast<uint8_t>(value));
        bytes.push_back(static_cast<uint8_t>(value >> 8));
    }
    uint32_t address = static_cast<uint32_t>((uint64_t(word) * 2) % m_Size);
    EmuFlashBehaviour::Outcome outcome =
        m_Behaviour.Program(m_Image, address, bytes.data(), static_cast<uint32_t>(bytes.size()), 1);
    Finish(outcome, Operation::Program, values.back());
}

void EmuCfiChip::WriteAmd(uint32_t word, uint16_t value)
{
    if (m_Operation != Operation::None)
    {
        if (m_Failed || m_Aborted)
        {
            // Only the reset leaves a failed operation.
            if (value == 0xF0)
            {
                m_Operation = Operation::None;
                m_Failed = false;
                m_Aborted = false;
                m_Mode = Mode::Array;
                m_Pending = Pending::None;
            }
            return;
        }
        // Writes during an operation are dropped, the reset included. Once it has ended, the write
        // clears it and is handled as a fresh bus cycle.
        if (Running())
            return;
        m_Operation = Operation::None;
    }

    auto reset = [this]() {
        m_Pending = Pending::None;
        m_Mode = Mode::Array;
    };
    // Sets Program as the operation although nothing was programmed, because reads show the status
    // only while an operation is set. The abort then holds until 0xF0 is written.
    auto abort = [this]() {
        m_Pending = Pending::None;
        m_Operation = Operation::Program;
        m_Aborted = true;
    };
    uint32_t start = 0;
    uint32_t size = 0;
    size_t index = 0;
    bool inside = Block(static_cast<uint32_t>((uint64_t(word) * 2) % m_Size), start, size, index);

    switch (m_Pending)
    {
    case Pending::None:
        if (word == AmdUnlockAddress1 && value == 0xAA)
            m_Pending = Pending::Unlock1;
        else if (word == QueryAddress && value == 0x98)
            m_Mode = Mode::Query;
        else
            reset();
        return;
    case Pending::Unlock1:
        if (word == AmdUnlockAddress2 && value == 0x55)
            m_Pending = Pending::Unlock2;
        else
            reset();
        return;
    case Pending::Unlock2:
        m_Pending = Pending::None;
        // Tested before the address check below, because this command is written to an address in
        // the target sector and not to the unlock address.
        if (value == 0x25 && inside)
        {
            m_BufferBlock = static_cast<uint32_t>(index);
            m_Pending = Pending::BufferCount;
            return;
        }
        if (word != AmdUnlockAddress1)
        {
            reset();
            return;
        }
        switch (value)
        {
        case 0x80: m_Pending = Pending::EraseSetup; break;
        case 0xA0: m_Pending = Pending::WordProgram; break;
        case 0x90: m_Mode = Mode::Identifier; break;
        case 0xC6: m_Mode = Mode::Config; break;
        case 0xD0: m_Pending = Pending::ConfigWrite0; break;
        case 0x98: m_Mode = Mode::Query; break;
        default: reset(); break;
        }
        return;
    case Pending::EraseSetup:
        // A wrong write in the middle of an erase sequence drops the sequence but keeps the
        // current read mode, unlike reset.
        m_Pending = word == AmdUnlockAddress1 && value == 0xAA ? Pending::EraseUnlock1 : Pending::None;
        return;
    case Pending::EraseUnlock1:
        m_Pending = word == AmdUnlockAddress2 && value == 0x55 ? Pending::EraseUnlock2 : Pending::None;
        return;
    case Pending::EraseUnlock2:
        // Reading the array is chosen before the erase starts, so that data appears as soon as the
        // status reads stop. The two program cases below do the same.
        m_Mode = Mode::Array;
        if (value == 0x30 && inside)
            EraseBlocks(index, 1);
        else if (value == 0x10 && word == AmdUnlockAddress1)
            EraseBlocks(0, m_Blocks.size());
        else
            reset();
        return;
    case Pending::WordProgram:
        m_Mode = Mode::Array;
        // Whatever is written here is data: 0xF0 at this point is programmed and does not reset.
        ProgramWords(word, {value});
        return;
    case Pending::BufferCount:
    case Pending::BufferData:
        if (!LoadBuffer(word, value, inside, index))
            abort();
        return;
    case Pending::BufferConfirm:
        // The confirmation may go to any word of the block, but a different value or block aborts
        // and discards the loaded words.
        if (value != 0x29 || !inside || index != m_BufferBlock)
        {
            abort();
            return;
        }
        m_Mode = Mode::Array;
        ProgramWords(m_BufferStart, m_BufferWords);
        return;
    case Pending::ConfigWrite0:
        m_Pending = Pending::None;
        if (word == 0)
        {
            // Takes effect at once, even if the write of word 1 never follows.
            m_Config[0] = value;
            m_Pending = Pending::ConfigWrite1;
        }
        return;
    case Pending::ConfigWrite1:
        m_Pending = Pending::None;
        if (word == 1)
            m_Config[1] = value;
        return;
    case Pending::LockSetup:
        reset();
        return;
    }
}

void EmuCfiChip::WriteIntel(uint32_t word, uint16_t value)
{
    if (Running())
        return;
    m_Operation = Operation::None;
    uint32_t start = 0;
    uint32_t size = 0;
    size_t index = 0;
    bool inside = Block(static_cast<uint32_t>((uint64_t(word) * 2) % m_Size), start, size, index);
    auto sequenceError = [this]() {
        m_Pending = Pending::None;
        m_Mode = Mode::Status;
        // Bits 5 and 4 together, erase and program error, mark a broken command sequence.
        m_StatusRegister |= 0x30;
    };
    // Returns true when the block is locked, after ending the command with the error and bit 1: a
    // refused erase on a clear register leaves 0xA2. It is called just before the operation, so
    // the image is not touched.
    auto locked = [this](size_t block, uint8_t error) {
        if ((m_LockBits[block] & 1) == 0)
            return false;
        m_Pending = Pending::None;
        m_Mode = Mode::Status;
        m_StatusRegister |= error | 0x02;
        return true;
    };

    switch (m_Pending)
    {
    case Pending::EraseSetup:
        if (value != 0xD0 || !inside)
            sequenceError();
        else if (!locked(index, 0x20))
            EraseBlocks(index, 1);
        return;
    case Pending::WordProgram:
        if (!inside)
            sequenceError();
        else if (!locked(index, 0x10))
            ProgramWords(word, {value});
        return;
    case Pending::BufferCount:
    case Pending::BufferData:
        if (!LoadBuffer(word, value, inside, index))
            sequenceError();
        return;
    case Pending::BufferConfirm:
        // The lock is tested only at the confirmation, so a locked block still accepts the count
        // and the data words.
        if (value != 0xD0 || !inside || index != m_BufferBlock)
            sequenceError();
        else if (!locked(index, 0x10))
            ProgramWords(m_BufferStart, m_BufferWords);
        return;
    case Pending::LockSetup:
        m_Pending = Pending::None;
        m_Mode = Mode::Status;
        if (!inside)
            sequenceError();
        else if (value == 0x01)
            m_LockBits[index] |= 1;
        else if (value == 0x2F)
            m_LockBits[index] |= 2;
        else if (value == 0xD0)
        {
            // A locked-down block ignores the unlock without an error bit, and both its bits stay
            // until PowerOn.
            if ((m_LockBits[index] & 2) == 0)
                m_LockBits[index] = 0;
        }
        else
            sequenceError();
        return;
    default:
        break;
    }

    // From here the value is a new command. Setup commands only note the next step and leave the
    // read mode as it is until the second write.
    m_Pending = Pending::None;
    switch (value)
    {
    case 0xFF: m_Mode = Mode::Array; break;
    case 0x70: m_Mode = Mode::Status; break;
    // Clears the errors but does not change what reads return.
    case 0x50: m_StatusRegister = 0x80; break;
    case 0x90: m_Mode = Mode::Identifier; break;
    case 0x98: m_Mode = Mode::Query; break;
    case 0x20: m_Pending = Pending::EraseSetup; break;
    case 0x40:
    case 0x10: m_Pending = Pending::WordProgram; break;
    case 0x60: m_Pending = Pending::LockSetup; break;
    case 0xE8:
        // Status is shown from the first write on, so the host can poll for ready before it sends
        // the count.
        m_Mode = Mode::Status;
        if (inside)
        {
            m_BufferBlock = static_cast<uint32_t>(index);
            m_Pending = Pending::BufferCount;
        }
        else
            sequenceError();
        break;
    default: break;     // suspend and resume: operations never run long enough
    }
}
