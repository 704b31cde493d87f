/*
 * Emulates a serial configuration EEPROM that software drives through a command and a data
 * register. Load fixes the part's size and sectors and opens its image; AddRegisters then hooks
 * the two registers of one driver instance. Words written to the data register queue up until a
 * program command consumes them, and a read command fills a second queue that data register reads
 * drain. The register handlers and the reboot request share this state under one mutex. Load has
 * to succeed first, because the command handler divides by the sizes it sets.
 */
#include "Flash/EmuEpcs.h"

#include "Core/EmuCard.h"
#include "Core/EmuRegisters.h"
#include "Hal/OrbIoctl.h"

#include <algorithm>

bool EmuEpcs::Load(EmuCard& card, const EmuSection& section, std::string& error)
{
    int code = 0;
    if (!section.Require("code", error) || !section.GetInt("code", code, error) ||
        !section.GetInt("sub-device", m_SubDvc, error))
        return false;
    switch (code)
    {
    case 16: m_Size = 0x20000; m_SectorSize = 0x8000; break;
    case 32: m_Size = 0x80000; m_SectorSize = 0x10000; break;
    case 64: m_Size = 0x200000; m_SectorSize = 0x10000; break;
    case 128: m_Size = 0x800000; m_SectorSize = 0x10000; break;
    default:
        error = section.Where() + ": \"code\" is 16, 32, 64 or 128";
        return false;
    }
    if (m_SubDvc < 0 || m_SubDvc >= card.NumInstances())
    {
        error = section.Where() + ": \"sub-device\" must name an instance";
        return false;
    }
    if (!m_Behaviour.Load(section, m_Size, error) ||
        !m_Image.Init(card.Dir() + "/" + card.Name() + ".epcs", m_Size, nullptr, error))
        return false;
    m_Image.SetLockWord(card.ImageLockWord());
    return true;
}

void EmuEpcs::AddRegisters(EmuRegisterWindow& window, int subDvc)
{
    if (subDvc != m_SubDvc)
        return;
    window.OnRead(CommandRegister, [this](uint32_t stored) { return ReadCommand(stored); });
    window.OnWrite(CommandRegister, [this](uint32_t stored, uint32_t value) { return WriteCommand(stored, value); });
    window.OnWrite(DataRegister, [this](uint32_t, uint32_t value) {
        std::lock_guard<std::mutex> guard(m_Mutex);
        // 256 / 4 gives 64 words, one full page; a 65th word is dropped, though the handler still
        // returns it.
        if (m_WriteFifo.size() < PageSize / 4)
            m_WriteFifo.push_back(value);
        return value;
    });
    window.OnRead(DataRegister, [this](uint32_t stored) {
        std::lock_guard<std::mutex> guard(m_Mutex);
        if (m_ReadFifo.empty())
            return stored;
        uint32_t word = m_ReadFifo.front();
        m_ReadFifo.pop_front();
        return word;
    });
}

bool EmuEpcs::Request(EmuOpenFile&, unsigned long code, void*, int&)
{
    // A firmware reboot brings the controller back locked and idle.
    if (code == ORB_IOCTL_REBOOT_FIRMWARE)
    {
        // m_Dead is left alone, so a part that hung or was cut still reads busy after the reboot.
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Protection.Reset();
        m_Field = 1;
        m_WriteFifo.clear();
        m_ReadFifo.clear();
    }
    return false;
}

uint32_t EmuEpcs::ReadCommand(uint32_t stored)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    bool busy = m_Dead || m_Behaviour.Busy();
    // The mask drops the command bits, busy and the protection field from the stored value; the
    // last two are then rebuilt from live state.
    return (stored & 0x0FFFFF78u) | (busy ? 0x80u : 0) | (m_Field << 28);
}

uint32_t EmuEpcs::WriteCommand(uint32_t, uint32_t value)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    uint32_t command = value & 7;
    uint32_t kept = value & 0x0FFFFF78u;
    // Handled before the busy test, so the lock can change while an erase or program is still
    // running.
    if (command == 0)
    {
        m_Field = value >> 28;
        m_Protection.Write(m_Field);
        return kept;
    }
    // Returning here keeps the write FIFO, so its words are still queued for the next accepted
    // program command.
    if (m_Dead || m_Behaviour.Busy())
        return kept;
    // The modulo wraps addresses beyond the part. For value 0x01234512 the low 20 bits are 0x12345
    // and bits 3-6 add 0x200000; a part of 0x200000 bytes then uses 0x12345.
    uint32_t address = (((value >> 8) & 0xFFFFF) | (((value >> 3) & 0xF) << 20)) % m_Size;
    EmuFlashBehaviour::Outcome outcome = EmuFlashBehaviour::Outcome::Done;
    switch (command)
    {
    case 1:
        // A locked part leaves outcome at Done, so the command ends without an error or busy time.
        if (!m_Protection.Locked())
            outcome = m_Behaviour.Erase(m_Image, address / m_SectorSize * m_SectorSize, m_SectorSize, 1);
        break;
    case 2:
    {
        // The bytes wrap inside the page; the rest of the page stays as it is.
        uint32_t page = address / PageSize * PageSize;
        std::vector<uint8_t> bytes(PageSize, 0xFF);
        // With address 0x1FE and one word 0x11223344, 0x11 and 0x22 land at 0x1FE and 0x1FF, then
        // 0x33 and 0x44 at 0x100 and 0x101.
        uint32_t at = address - page;
        for (uint32_t word : m_WriteFifo)
            for (int shift = 24; shift >= 0; shift -= 8)
            {
                bytes[at] = static_cast<uint8_t>(word >> shift);
                at = (at + 1) % PageSize;
            }
        if (!m_Protection.Locked() && !m_WriteFifo.empty())
            outcome = m_Behaviour.Program(m_Image, page, bytes.data(), PageSize, 1);
        // Cleared even when locked, so that ignored words cannot end up in a later page.
        m_WriteFifo.clear();
        break;
    }
    case 4:
    {
        std::vector<uint8_t> bytes(PageSize, 0xFF);
        // A read past the end continues at address 0: in a 0x20000-byte part, address 0x1FFC0
        // gives 64 bytes from there and 192 from the start.
        uint32_t first = std::min(PageSize, m_Size - address);
        m_Image.Read(address, first, bytes.data());
        if (first < PageSize)
            m_Image.Read(0, PageSize - first, bytes.data() + first);
        m_ReadFifo.clear();
        for (uint32_t i = 0; i < PageSize; i += 4)
            m_ReadFifo.push_back((uint32_t(bytes[i]) << 24) | (uint32_t(bytes[i + 1]) << 16) |
                                 (uint32_t(bytes[i + 2]) << 8) | bytes[i + 3]);
        break;
    }
    default:
        break;
    }
    // The EEPROM has no error bit: a cut or hung part stays busy. An image
    // that another process held leaves the command undone, as a dropped one.
    if (outcome == EmuFlashBehaviour::Outcome::Failed || outcome == EmuFlashBehaviour::Outcome::Hang)
        m_Dead = true;
    return kept;
}
