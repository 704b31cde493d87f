// A parallel NOR flash chip with a 16-bit bus that answers the Common Flash
// Interface query (JEDEC JESD68 layout) and one of two command sets: the AMD
// standard command set (primary code 2) or the Intel extended command set
// (primary code 1). The host reaches it through bus cycles: a word read or a
// word write at a word address. Word w is held in bytes 2w (low) and 2w + 1
// of the flash image.
//
// Query table (one byte per word, from word 0x10): "QRY", the primary code,
// the primary table at word 0x40, no alternate set, the voltages, the eight
// time exponents, the size exponent, interface code 1 (x16), the write-buffer
// exponent and the erase regions. The primary table is "PRI" version 1.4 with
// the set's own values (AMD: 19 words, the last 0; Intel: optional features,
// after-suspend functions, block-status mask 0x0007, Vcc and Vpp optimum).
//
// AMD (command addresses are word addresses 0x555 and 0x2AA):
//   AA/55 unlock, then 80 AA/55 30@sector (sector erase) or 10@0x555 (chip
//   erase); A0 then a word (word program); 25@sector, count - 1@sector, the
//   words (inside the sector, at most one buffer), 29@sector (buffer
//   program); 90 (autoselect); C6 (read configuration registers 0 and 1 at
//   words 0 and 1); D0 (write them: word 0, then word 1); 98@0x55 (query
//   without unlock); F0 or any other word resets to reading the array.
//   While an operation runs, reads give the status: DQ7 the complement of the
//   programmed bit 7 (0 when erasing), DQ6 toggles on every read, DQ2
//   toggles while erasing, DQ3 is 1 while erasing; a failed operation sets
//   DQ5 (DQ1 for a buffer abort) and keeps toggling until the reset F0.
// Intel (any address unless said):
//   FF read array, 70 read status, 50 clear status, 90 identifier (word 0
//   maker 0x0089, word 1 device 0x8960, block start + 2 its lock bits), 98
//   query; 20 then D0@block (block erase); 40 or 10 then a word (word
//   program); E8@block, count - 1, the words, D0@block (buffer program); 60
//   then 01 (lock), D0 (unlock) or 2F (lock down)@block. After an erase or
//   program the chip reads its status: bit 7 ready, bit 5 erase error, bit 4
//   program error, bit 1 block locked; errors stay until 50. Blocks are locked
//   at power-on when the chip is built so; a locked-down block cannot be
//   unlocked until the next power-on.
#ifndef NURVO_EMULATION_EMUCFICHIP_H
#define NURVO_EMULATION_EMUCFICHIP_H

#include "Flash/EmuFlashPart.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct EmuCfiGeometry
{
    static constexpr int Intel = 1;
    static constexpr int Amd = 2;

    int m_CommandSet = Amd;
    // Erase regions in address order: number of blocks, block size in bytes.
    std::vector<std::pair<uint32_t, uint32_t>> m_Regions;
    uint32_t m_BufferSize = 32;
    // Time exponents: typical word, buffer, block-erase, chip-erase, then
    // the maximum factors of the same.
    uint8_t m_Times[8] = {4, 8, 9, 15, 4, 3, 1, 2};
    bool m_LockedAtPowerOn = true;      // Intel only

    uint64_t Size() const;
    // Checks that the regions fill a power-of-two size and that the buffer
    // fits; a message when they do not.
    bool Check(std::string& error) const;
};

class EmuCfiChip
{
public:
    // The chip keeps references to the image and the behaviour.
    EmuCfiChip(EmuFlashImage& image, EmuFlashBehaviour& behaviour, const EmuCfiGeometry& geometry);

    uint16_t Read(uint32_t word);
    void Write(uint32_t word, uint16_t value);

    // Power-on: reading the array, no command pending, status clear, the
    // Intel lock bits as at power-on.
    void PowerOn();

    // The query table word by word, for tests that build chips which answer
    // what no real part would.
    void PatchQuery(uint32_t word, uint16_t value);

    uint64_t Size() const { return m_Size; }
    // The erase block that holds a byte address: its start and size.
    bool Block(uint32_t address, uint32_t& start, uint32_t& size, size_t& index) const;

private:
    enum class Mode
    {
        Array,
        Query,
        Identifier,
        Status,         // Intel
        Config,         // AMD configuration registers
    };
    enum class Pending
    {
        None,
        Unlock1,        // AMD: AA seen
        Unlock2,        // AMD: AA 55 seen
        EraseSetup,     // AMD: 80 seen; Intel: 20 seen
        EraseUnlock1,
        EraseUnlock2,
        WordProgram,
        BufferCount,
        BufferData,
        BufferConfirm,
        ConfigWrite0,
        ConfigWrite1,
        LockSetup,      // Intel
    };
    enum class Operation
    {
        None,
        Erase,
        Program,
    };

    void BuildQuery();
    uint16_t ArrayWord(uint32_t word);
    uint16_t AmdStatus();
    void WriteAmd(uint32_t word, uint16_t value);
    void WriteIntel(uint32_t word, uint16_t value);
    bool Running() const;
    void Finish(EmuFlashBehaviour::Outcome outcome, Operation operation, uint16_t value);
    void EraseBlocks(size_t first, size_t count);
    // One write while a buffer loads (the count, then the words); false when
    // it breaks the sequence.
    bool LoadBuffer(uint32_t word, uint16_t value, bool inside, size_t index);
    void ProgramWords(uint32_t word, const std::vector<uint16_t>& values);

    EmuFlashImage& m_Image;
    EmuFlashBehaviour& m_Behaviour;
    EmuCfiGeometry m_Geometry;
    uint64_t m_Size = 0;
    std::vector<std::pair<uint32_t, uint32_t>> m_Blocks;   // start, size in bytes
    std::vector<uint16_t> m_Query;

    std::mutex m_Mutex;
    Mode m_Mode = Mode::Array;
    Pending m_Pending = Pending::None;
    // The last erase or program: what the status reads show while it runs.
    Operation m_Operation = Operation::None;
    uint16_t m_LastValue = 0;
    bool m_Failed = false;              // AMD DQ5 state
    bool m_Aborted = false;             // AMD DQ1 state
    bool m_Toggle = false;
    uint8_t m_StatusRegister = 0x80;    // Intel
    std::vector<uint8_t> m_LockBits;    // Intel: bit 0 locked, bit 1 locked down
    uint16_t m_Config[2] = {0x42C8, 0xFFFE};
    // The buffer being loaded.
    uint32_t m_BufferBlock = 0;
    uint32_t m_BufferLeft = 0;
    uint32_t m_BufferStart = 0;
    std::vector<uint16_t> m_BufferWords;
};

#endif // NURVO_EMULATION_EMUCFICHIP_H
