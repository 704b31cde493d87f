// An EPCS serial configuration EEPROM behind the EEPROM command and data
// registers of a classic card (device registers 0x10 and 0x14).
//
// Section [epcs]:
//   code = 16 | 32 | 64 | 128   the programming-interface code, which gives
//                               the size (128 KiB, 512 KiB, 2 MiB, 8 MiB)
//                               and the sector size (32 KiB for 16, else
//                               64 KiB); pages are 256 bytes
//   sub-device = N              the driver instance whose registers it has
//   and the timing and fault keys of EmuFlashPart.h.
// Image file "<card>.epcs".
//
// Command register (0x10):
//   bits 0-2   command: 1 erase the sector holding the address, 2 program the
//              words of the data register's write FIFO from the address
//              (wrapping inside the 256-byte page), 4 read 256 bytes from the
//              address (on across pages) into the read FIFO; read back as 0
//   bits 3-6   address bits 20-23; bits 8-27 address bits 0-19
//   bit 7      busy: 1 while a command runs (its modelled time; for ever
//              after a hang or a cut); commands written while busy are lost
//   bits 28-31 protection field: a write without a command is a protection
//              write: 1 locks, the five values of the unlock sequence unlock;
//              reads back the last value written. Locked at power-on and after
//              a firmware reboot; a locked EEPROM ignores erase and program.
// Data register (0x14): written words fill the write FIFO (64 words), read
// words empty the read FIFO; the first byte of each word is in bits 24-31.
#ifndef NURVO_EMULATION_EMUEPCS_H
#define NURVO_EMULATION_EMUEPCS_H

#include "Core/EmuFeature.h"
#include "Flash/EmuFlashPart.h"

#include <deque>
#include <mutex>

class EmuEpcs : public EmuFeature
{
public:
    static constexpr uint32_t CommandRegister = 0x10;
    static constexpr uint32_t DataRegister = 0x14;
    static constexpr uint32_t PageSize = 256;

    bool Load(EmuCard& card, const EmuSection& section, std::string& error) override;
    void AddRegisters(EmuRegisterWindow& window, int subDvc) override;
    bool Request(EmuOpenFile& file, unsigned long code, void* argument, int& result) override;

private:
    uint32_t ReadCommand(uint32_t stored);
    uint32_t WriteCommand(uint32_t stored, uint32_t value);

    int m_SubDvc = 0;
    uint32_t m_Size = 0;
    uint32_t m_SectorSize = 0;
    EmuFlashImage m_Image;
    EmuFlashBehaviour m_Behaviour;

    std::mutex m_Mutex;
    EmuProtection m_Protection;
    uint32_t m_Field = 1;
    bool m_Dead = false;
    std::deque<uint32_t> m_WriteFifo;
    std::deque<uint32_t> m_ReadFifo;
};

#endif // NURVO_EMULATION_EMUEPCS_H
