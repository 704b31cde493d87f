/*
 * Models what flash parts have in common: how long operations take, injected faults, the unlock
 * sequence and a serial flash driven by direct calls. Each erase or program passes through Begin,
 * which counts it and decides whether it runs, is cut short or hangs, before the image is changed.
 * Applied then merges the image's status into that outcome. EmuSerialFlash adds a lock kept in a
 * state file and turns outcomes into status codes after waiting out the busy time.
 */
#include "Flash/EmuFlashPart.h"

#include "Core/EmuStatus.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace {

std::string LineError(const EmuEntry& entry, const std::string& text)
{
    return "line " + std::to_string(entry.m_Line) + ": " + text;
}

} // namespace

// A missing key counts as success and leaves value alone, so callers put the default there first.
// The limit must fit in 32 bits for the cast at the end to be exact.
bool EmuGetSize(const EmuSection& section, const char* key, uint64_t limit, uint32_t& value, std::string& error)
{
    const EmuEntry* entry = section.Find(key);
    if (entry == nullptr)
        return true;
    int64_t number = 0;
    if (!EmuParseInt(entry->m_Value, number) || number < 1 || static_cast<uint64_t>(number) > limit)
    {
        error = LineError(*entry, "\"" + std::string(key) + "\" needs a number of 1 to " + std::to_string(limit));
        return false;
    }
    value = static_cast<uint32_t>(number);
    return true;
}

//-----------------------------------------------------------------------------
// EmuFlashBehaviour

bool EmuFlashBehaviour::Load(const EmuSection& section, uint64_t size, std::string& error)
{
    int64_t eraseMs = 0;
    int64_t programUs = 0;
    if (!section.GetInt("erase-time", eraseMs, error) || !section.GetInt("program-time", programUs, error) ||
        !section.GetInt("hang-after", m_HangAfter, error) || !section.GetInt("cut-after", m_CutAfter, error))
        return false;
    if (eraseMs < 0 || eraseMs > 60000 || programUs < 0 || programUs > 1000000)
    {
        error = section.Where() + ": \"erase-time\" lies in 0 to 60000 ms, \"program-time\" in 0 to 1000000 us";
        return false;
    }
    m_EraseTime = std::chrono::milliseconds(eraseMs);
    m_ProgramTime = std::chrono::microseconds(programUs);
    for (const EmuEntry* entry : section.FindAll("stuck"))
    {
        std::vector<int64_t> values;
        if (!EmuParseInts(entry->m_Value, values) || values.size() != 2 || values[0] < 0 ||
            static_cast<uint64_t>(values[0]) >= size || values[1] < 1 || values[1] > 0xFF)
        {
            error = LineError(*entry, "\"stuck\" needs a byte address inside the part and a bit mask of 1 to 0xFF");
            return false;
        }
        // Several entries for one address add up: masks 0x01 and 0x80 give 0x81.
        m_Stuck[static_cast<uint32_t>(values[0])] |= static_cast<uint8_t>(values[1]);
    }
    return true;
}

// Decides the fate of one operation and may shorten length, so callers must use the changed
// length. Operations are counted from 0, failed ones included: a hang-after of 2 lets two succeed
// and hangs the third. A negative setting turns that fault off. Hang and cut both last, and a hang
// takes precedence.
EmuFlashBehaviour::Outcome EmuFlashBehaviour::Begin(uint32_t& length, std::chrono::nanoseconds duration)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    int64_t index = m_Operations++;
    if (m_Hung || (m_HangAfter >= 0 && index >= m_HangAfter))
    {
        m_Hung = true;
        return Outcome::Hang;
    }
    if (m_Cut)
    {
        // After the cut nothing more reaches the image.
        length = 0;
        return Outcome::Failed;
    }
    if (m_CutAfter >= 0 && index >= m_CutAfter)
    {
        m_Cut = true;
        // The operation that meets the cut is half done: a 256-byte program still writes its first
        // 128 bytes, then reports Failed.
        length /= 2;
        return Outcome::Failed;
    }
    m_BusyUntil = std::chrono::steady_clock::now() + duration;
    return Outcome::Done;
}

EmuFlashBehaviour::Outcome EmuFlashBehaviour::Erase(EmuFlashImage& image, uint32_t start, uint32_t length,
                                                    uint32_t units)
{
    Outcome outcome = Begin(length, m_EraseTime * units);
    // A cut erase still clears its shortened range, and Applied keeps the Failed outcome even if
    // the image succeeds.
    if (outcome != Outcome::Hang && length > 0)
        return Applied(outcome, image.Erase(start, length));
    return outcome;
}

EmuFlashBehaviour::Outcome EmuFlashBehaviour::Program(EmuFlashImage& image, uint32_t start, const uint8_t* data,
                                                      uint32_t length, uint32_t units)
{
    Outcome outcome = Begin(length, m_ProgramTime * units);
    if (outcome == Outcome::Hang || length == 0)
        return outcome;
    // Finds the first stuck cell at or after start, so the subtractions cannot wrap, and comparing
    // distances avoids overflow in start + length.
    auto stuck = m_Stuck.lower_bound(start);
    if (stuck == m_Stuck.end() || stuck->first - start >= length)
        return Applied(outcome, image.Program(start, data, length));
    std::vector<uint8_t> cells(data, data + length);
    // A stuck bit is forced to 1 in a copy, leaving the caller's data alone. For start 0x100 and a
    // cell at 0x1F0 with mask 0x01, bit 0 of byte 0xF0 stays 1 whatever was asked for.
    for (; stuck != m_Stuck.end() && stuck->first - start < length; ++stuck)
        cells[stuck->first - start] |= stuck->second;
    return Applied(outcome, image.Program(start, cells.data(), length));
}

// An image in use wins over every other outcome, even a cut; any other image error becomes Failed.
EmuFlashBehaviour::Outcome EmuFlashBehaviour::Applied(Outcome outcome, int status)
{
    if (status == EMU_ST_IN_USE)
        return Outcome::InUse;
    return status == 0 ? outcome : Outcome::Failed;
}

bool EmuFlashBehaviour::Busy() const
{
    return BusyFor().count() > 0;
}

std::chrono::nanoseconds EmuFlashBehaviour::BusyFor() const
{
    if (m_Hung)
        return std::chrono::hours(24);
    // Without modelled timing the part is never busy: no clock to read.
    if (m_EraseTime.count() == 0 && m_ProgramTime.count() == 0)
        return std::chrono::nanoseconds(0);
    std::lock_guard<std::mutex> guard(m_Mutex);
    // The end time may be long past, which would give a negative duration; the maximum turns that
    // into 0.
    return std::max(std::chrono::nanoseconds(0),
                    std::chrono::duration_cast<std::chrono::nanoseconds>(m_BusyUntil - std::chrono::steady_clock::now()));
}

bool EmuFlashBehaviour::Cut() const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Cut;
}

//-----------------------------------------------------------------------------
// EmuProtection

void EmuProtection::Write(uint32_t value)
{
    // Tested before the sequence, so 1 locks at any point and throws away a partly entered unlock.
    if (value == 1)
    {
        m_Locked = true;
        m_Step = 0;
        return;
    }
    if (value == EmuUnlockSequence[m_Step])
        ++m_Step;
    else
        m_Step = value == EmuUnlockSequence[0] ? 1 : 0;
    // Going back to step 0 also keeps the index into the sequence in range for the next write.
    if (m_Step == 5)
    {
        m_Locked = false;
        m_Step = 0;
    }
}

void EmuProtection::Reset()
{
    m_Locked = true;
    m_Step = 0;
}

//-----------------------------------------------------------------------------
// EmuSerialFlash

bool EmuSerialFlash::Init(const EmuSection& section, const std::string& imagePath, uint32_t size,
                          const EmuFlashImage::Filler& fill, uint32_t sectorSize, uint32_t pageSize,
                          EmuStateFile& state, const std::string& lockKey, std::string& error)
{
    m_SectorSize = sectorSize;
    m_PageSize = pageSize;
    m_pState = &state;
    m_LockKey = lockKey;
    return m_Behaviour.Load(section, size, error) && m_Image.Init(imagePath, size, fill, error);
}

void EmuSerialFlash::SetLockWord(uint32_t* word)
{
    m_Image.SetLockWord(word);
}

int EmuSerialFlash::Protection(bool& locked) const
{
    // Stays true on each failing path, so an unreadable state never looks unlocked.
    locked = true;
    EmuStateFile::Values values;
    int status = EMU_ST_DEVICE;
    if (m_pState == nullptr || !m_pState->Read(values, &status))
        return status;
    // The stored value means unlocked: "1" is open, and a missing key yields an empty string,
    // which counts as locked.
    locked = values[m_LockKey] != "1";
    return 0;
}

int EmuSerialFlash::SetLocked(bool locked)
{
    if (m_pState == nullptr)
        return EMU_ST_DEVICE;
    int result = m_pState->Update([this, locked](EmuStateFile::Values& values) {
        values[m_LockKey] = locked ? "0" : "1";
        return 0;
    });
    return EmuStateStatus(result);
}

int EmuSerialFlash::Erase(uint32_t start, uint32_t length)
{
    // The lock is tested before the length, so a locked part refuses even an empty erase.
    bool locked = true;
    if (int status = Protection(locked))
        return status;
    if (locked)
        return EMU_ST_LOCKED;
    if (length == 0)
        return 0;
    const uint32_t sectors = length / m_SectorSize;
    return Finish(m_Behaviour.Erase(m_Image, start, length, sectors), SerialEraseLimit * sectors);
}

int EmuSerialFlash::Program(uint32_t start, const uint8_t* data, uint32_t length)
{
    bool locked = true;
    if (int status = Protection(locked))
        return status;
    if (locked)
        return EMU_ST_LOCKED;
    if (length == 0)
        return 0;
    // Counts the pages touched, not just the length: with 256-byte pages, 32 bytes from offset 240
    // give (240 + 32 + 255) / 256 = 2.
    uint32_t pages = (start % m_PageSize + length + m_PageSize - 1) / m_PageSize;
    return Finish(m_Behaviour.Program(m_Image, start, data, length, pages), SerialPageLimit * pages);
}

int EmuSerialFlash::Finish(EmuFlashBehaviour::Outcome outcome, std::chrono::nanoseconds limit)
{
    switch (outcome)
    {
    case EmuFlashBehaviour::Outcome::Done:
    {
        // The driver answers once the flash is idle again, or gives up at
        // its limit.
        const std::chrono::nanoseconds busy = m_Behaviour.BusyFor();
        // The image has already been changed here, so a timeout does not mean that nothing was
        // written.
        if (busy > limit)
        {
            std::this_thread::sleep_for(limit);
            return EMU_ST_TIMEOUT;
        }
        std::this_thread::sleep_for(busy);
        return 0;
    }
    case EmuFlashBehaviour::Outcome::Failed:
        return EMU_ST_DEVICE;
    case EmuFlashBehaviour::Outcome::InUse:
        return EMU_ST_IN_USE;
    // A hang reports the timeout at once, without sleeping through the limit.
    case EmuFlashBehaviour::Outcome::Hang:
        break;
    }
    return EMU_ST_TIMEOUT;
}
