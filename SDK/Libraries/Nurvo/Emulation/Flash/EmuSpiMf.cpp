/*
 * Serves the classic driver's flash requests from an emulated serial flash set up from a
 * configuration section. Load checks the geometry and opens the flash. Request then decides
 * whether an ioctl is meant for this flash, copies its input out of the caller's buffer and passes
 * it to Handle, which writes the reply over that same buffer. Handle settles exclusive access
 * before it looks at ranges, using a lock slot built from the driver instance and the flash index.
 */
#include "Flash/EmuSpiMf.h"

#include "Core/EmuCard.h"
#include "Core/EmuStatus.h"
#include "Hal/OrbIoctl.h"

#include <cstring>

namespace {

// Reads four bytes in host order. A word that does not fit in the input reads as 0, so callers
// check the size first where a missing word must not pass for zero.
uint32_t Word(const std::vector<uint8_t>& in, size_t offset)
{
    uint32_t value = 0;
    if (offset + 4 <= in.size())
        std::memcpy(&value, &in[offset], 4);
    return value;
}

} // namespace

bool EmuSpiMf::Load(EmuCard& card, const EmuSection& section, std::string& error)
{
    uint32_t size = 0x400000;
    uint32_t sectorSize = 0x10000;
    uint32_t pageSize = 256;
    if (!section.GetInt("index", m_Index, error) || !section.GetInt("sub-device", m_SubDvc, error) ||
        !EmuGetSize(section, "size", 0x8000000, size, error) ||
        !EmuGetSize(section, "sector-size", 0x1000000, sectorSize, error) ||
        !EmuGetSize(section, "page-size", 0x10000, pageSize, error))
        return false;
    // Whole sectors matter to the erase, which rounds its end up to a sector boundary and must
    // still end inside the flash. The defaults give 64 sectors of 256 pages each.
    if (m_Index < -1 || m_Index > 255 || m_SubDvc < 0 || m_SubDvc >= card.NumInstances() ||
        size % sectorSize != 0 || sectorSize % pageSize != 0)
    {
        error = section.Where() + ": \"index\" lies in -1 to 255, \"sub-device\" names an instance, and the size "
                                  "is a multiple of the sector size, the sector size of the page size";
        return false;
    }
    // Keeps the flashes of one card apart: index -1 uses "spimf.unlocked" for its lock state,
    // index 2 uses "spimf2.unlocked".
    std::string suffix = m_Index < 0 ? "" : std::to_string(m_Index);
    if (!m_Flash.Init(section, card.Dir() + "/" + card.Name() + ".spimf" + suffix, size, nullptr, sectorSize,
                      pageSize, card.StateFile(), "spimf" + suffix + ".unlocked", error))
        return false;
    m_Flash.SetLockWord(card.ImageLockWord());
    return true;
}

bool EmuSpiMf::Request(EmuOpenFile& file, unsigned long code, void* argument, int& result)
{
    // False means the request is not for this flash and leaves the result untouched; once true is
    // returned the request is answered, even if with an error.
    if (code != ORB_IOCTL_SPIMF_CMD || argument == nullptr || file.Instance() != m_SubDvc)
        return false;
    uint8_t* buffer = static_cast<uint8_t*>(argument);
    uint32_t inSize = 0;
    uint32_t outSize = 0;
    int32_t index = 0;
    std::memcpy(&inSize, buffer, 4);
    std::memcpy(&outSize, buffer + 4, 4);
    // The buffer starts with the input and output sizes, then the input itself: command at byte 8,
    // index at byte 12. Eight input bytes are the least that hold both.
    if (inSize < 8)
        return false;
    std::memcpy(&index, buffer + 12, 4);
    if (index != m_Index)
        return false;
    // The largest requests: a write of the whole flash (16 bytes of command,
    // index, start and length before the data) and a read of it (a 4-byte
    // word before the data).
    int status = 0;
    // Checked before the copy, so a size word cannot ask for an arbitrarily large one. With the
    // default size the input limit is 4194320 bytes.
    if (inSize > 16 + static_cast<uint64_t>(m_Flash.Size()) ||
        outSize > 4 + static_cast<uint64_t>(m_Flash.Size()))
        status = EMU_ST_INVALID_ARG;
    else
    {
        std::vector<uint8_t> in(buffer + 8, buffer + 8 + inSize);
        status = Handle(file, Word(in, 0), in, buffer, outSize);
    }
    result = status > 0 ? EmuFail(status) : status;
    return true;
}

// The order of the checks decides the answer: a caller without the lock hears "in use" if another
// file holds it, and "exclusive access required" only if none does.
int EmuSpiMf::Handle(EmuOpenFile& file, uint32_t command, const std::vector<uint8_t>& in, uint8_t* reply,
                     uint32_t replySize)
{
    EmuLockHandle& locks = file.Locks();
    uint64_t slot = EmuLockSlot(EMU_LOCK_FLASH, file.Instance(), m_Index);
    if (command == ORB_SPIMF_CMD_EXCL_ACCESS)
    {
        if (in.size() < 12)
            return EMU_ST_INVALID_ARG;
        switch (Word(in, 8))
        {
        // Acquiring does not wait. A probe by the holder itself answers 0, as only another file's
        // hold counts.
        case ORB_EXCL_ACQUIRE: return locks.TryLock(slot) ? 0 : EMU_ST_IN_USE;
        case ORB_EXCL_RELEASE: locks.Unlock(slot); return 0;
        case ORB_EXCL_PROBE: return locks.HeldByOther(slot) ? EMU_ST_IN_USE : 0;
        default: return EMU_ST_NOT_SUPPORTED;
        }
    }
    if (command == ORB_SPIMF_CMD_PROPERTIES)
    {
        uint32_t words[5] = {0, 0, m_Flash.PageSize(), m_Flash.SectorSize(), m_Flash.Size()};
        if (replySize < sizeof(words))
            return EMU_ST_BUF_TOO_SMALL;
        std::memcpy(reply, words, sizeof(words));
        return 0;
    }
    if (locks.HeldByOther(slot))
        return EMU_ST_IN_USE;
    bool changes = command == ORB_SPIMF_CMD_DEVICE_LOCK || command == ORB_SPIMF_CMD_ERASE ||
                   command == ORB_SPIMF_CMD_WRITE;
    if (changes && !locks.Holds(slot))
        return EMU_ST_EXCL_ACCESS_REQD;
    // Handled ahead of the 16-byte check because this command carries a single argument word.
    if (command == ORB_SPIMF_CMD_DEVICE_LOCK)
    {
        if (in.size() < 12)
            return EMU_ST_INVALID_ARG;
        return m_Flash.SetLocked(Word(in, 8) != 0);
    }
    // Without this, a missing length would read as 0 and a cut-off request would pass as an empty
    // one.
    if (in.size() < 16)
        return command == ORB_SPIMF_CMD_ERASE || command == ORB_SPIMF_CMD_READ || command == ORB_SPIMF_CMD_WRITE
                   ? EMU_ST_INVALID_ARG
                   : EMU_ST_NOT_SUPPORTED;
    uint32_t start = Word(in, 8);
    uint32_t length = Word(in, 12);
    if (!m_Flash.Inside(start, length))
        return EMU_ST_INVALID_ARG;
    switch (command)
    {
    case ORB_SPIMF_CMD_ERASE:
    {
        // Every sector the range touches.
        uint32_t sector = m_Flash.SectorSize();
        uint32_t first = start / sector * sector;
        // With 65536-byte sectors, start 70000 and length 70000 give first 65536 and end 196608,
        // so two sectors go. Length 0 is handled apart, since rounding alone would still erase the
        // sector around an unaligned start.
        uint32_t end = (start + length + sector - 1) / sector * sector;
        return m_Flash.Erase(first, length == 0 ? 0 : end - first);
    }
    case ORB_SPIMF_CMD_READ:
    {
        // Summed in 64 bits so that a large length cannot wrap past the check.
        if (static_cast<uint64_t>(length) + 4 > replySize)
            return EMU_ST_BUF_TOO_SMALL;
        // Straight into the reply: the input was copied before.
        std::memset(reply, 0, 4);
        return m_Flash.Read(start, length, reply + 4);
    }
    case ORB_SPIMF_CMD_WRITE:
    {
        // The data follows four words, hence offset 16; a length beyond the copied input would
        // read past its end.
        if (in.size() < 16 + static_cast<size_t>(length))
            return EMU_ST_INVALID_ARG;
        return m_Flash.Program(start, in.data() + 16, length);
    }
    default:
        return EMU_ST_NOT_SUPPORTED;
    }
}
