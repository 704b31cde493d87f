// What the flash parts of an emulated card (EPCS EEPROM, SPI-MF flash, CFI
// flash, the configuration memory of a JTAG device) share: their modelled
// timing and their faults, read from the part's section.
//
//   erase-time = ms       time one sector erase takes (default 0)
//   program-time = us     time one page, buffer or word program takes
//                         (default 0)
//   stuck = ADDRESS MASK  the bits of the mask in the byte at the address
//                         never program: they stay 1 (repeatable). The part
//                         reports success; only a read-back finds them.
//   hang-after = N        from the (N+1)-th erase or program on the part
//                         stays busy for ever and changes nothing
//   cut-after = N         the (N+1)-th erase or program is cut half way: it
//                         changes the first half of its range only and fails;
//                         every later erase or program fails at once
// Operations are counted per process from the card's loading; the data an
// operation changed stay in the image file.
#ifndef NURVO_EMULATION_EMUFLASHPART_H
#define NURVO_EMULATION_EMUFLASHPART_H

#include "Core/EmuDescription.h"
#include "Core/EmuFiles.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class EmuFlashBehaviour
{
public:
    enum class Outcome
    {
        Done,       // carried out; the part may stay busy for its modelled time
        Failed,     // cut: changed at most the first half, the part reports failure
        Hang,       // nothing changed; the part stays busy for ever
        InUse,      // nothing changed: another process held the image's lock
                    // too long (the part reports failure where it can)
    };

    // Reads the keys above; size is the part's size in bytes.
    bool Load(const EmuSection& section, uint64_t size, std::string& error);

    // An erase of whole sectors (units = number of sectors) and a program
    // of bytes (units = number of pages, buffers or words), with the faults
    // and the timing applied.
    Outcome Erase(EmuFlashImage& image, uint32_t start, uint32_t length, uint32_t units);
    Outcome Program(EmuFlashImage& image, uint32_t start, const uint8_t* data, uint32_t length, uint32_t units);

    // True while the last operation runs (its modelled time) or for ever
    // after a hang.
    bool Busy() const;
    // Time left until the part is idle again (zero when idle, a day when it
    // hangs).
    std::chrono::nanoseconds BusyFor() const;
    // True after a cut: the part no longer changes.
    bool Cut() const;

private:
    Outcome Begin(uint32_t& length, std::chrono::nanoseconds duration);
    // The outcome after the image's answer.
    static Outcome Applied(Outcome outcome, int status);

    std::chrono::microseconds m_EraseTime{0};
    std::chrono::microseconds m_ProgramTime{0};
    std::map<uint32_t, uint8_t> m_Stuck;
    int64_t m_HangAfter = -1;
    int64_t m_CutAfter = -1;

    mutable std::mutex m_Mutex;
    int64_t m_Operations = 0;
    std::atomic<bool> m_Hung{false};      // read without the mutex
    bool m_Cut = false;
    std::chrono::steady_clock::time_point m_BusyUntil;
};

// A serial NOR flash that a driver serves whole, one request per operation
// (the SPI master flash of a classic card, the SPI flash block of a
// block-based card): its image file, its write protection kept in the card's
// driver-state file under a key of its own (so every process sees it; locked
// until unlocked), and the timing and faults above. An erase or program
// answers once the flash is idle again: 0, "locked" while protected,
// "time-out" when it hangs, "device" when it was cut, "in use" when another
// process holds the image too long. The driver waits as long as the EEPROM
// command register's users do: 11 s per sector erased and 110 ms per page
// programmed; an operation that takes longer answers "time-out" then.
constexpr std::chrono::milliseconds SerialEraseLimit{11000};
constexpr std::chrono::milliseconds SerialPageLimit{110};

class EmuSerialFlash
{
public:
    // Reads the timing and fault keys of the section and opens the image of
    // the size (created and filled when missing; null filler: erased).
    bool Init(const EmuSection& section, const std::string& imagePath, uint32_t size,
              const EmuFlashImage::Filler& fill, uint32_t sectorSize, uint32_t pageSize, EmuStateFile& state,
              const std::string& lockKey, std::string& error);

    // The card's shared lock word for program and erase.
    void SetLockWord(uint32_t* word);
    uint32_t Size() const { return static_cast<uint32_t>(m_Image.Size()); }
    uint32_t SectorSize() const { return m_SectorSize; }
    uint32_t PageSize() const { return m_PageSize; }
    bool Inside(uint32_t start, uint32_t length) const
    {
        return static_cast<uint64_t>(start) + length <= m_Image.Size();
    }

    // 0 with the protection, or "in use" / "device" when the driver state
    // cannot be read.
    int Protection(bool& locked) const;
    // 0, or "in use" / "device" when the state cannot be written.
    int SetLocked(bool locked);
    // Erases the whole sectors of the range (start and length on sector
    // boundaries).
    int Erase(uint32_t start, uint32_t length);
    int Program(uint32_t start, const uint8_t* data, uint32_t length);
    int Read(uint32_t start, uint32_t length, uint8_t* data) const { return m_Image.Read(start, length, data); }

private:
    int Finish(EmuFlashBehaviour::Outcome outcome, std::chrono::nanoseconds limit);

    uint32_t m_SectorSize = 0x10000;
    uint32_t m_PageSize = 256;
    EmuStateFile* m_pState = nullptr;
    std::string m_LockKey;
    EmuFlashImage m_Image;
    EmuFlashBehaviour m_Behaviour;
};

// The five values that unlock a protection field (written one after another;
// the value 1 locks). The same table serves the EPCS command register and the
// fast CFI block.
constexpr uint32_t EmuUnlockSequence[5] = {0x5, 0xA, 0x3, 0xC, 0x6};

// The protection state machine behind such a field: locked at power-on.
class EmuProtection
{
public:
    // One value written to the field.
    void Write(uint32_t value);
    bool Locked() const { return m_Locked; }
    void Reset();

private:
    bool m_Locked = true;
    int m_Step = 0;
};

// Reads a size key: a positive number of bytes no larger than the limit.
bool EmuGetSize(const EmuSection& section, const char* key, uint64_t limit, uint32_t& value, std::string& error);

#endif // NURVO_EMULATION_EMUFLASHPART_H
