/*
 * Answers the SPI flash control request of an emulated card from a flash image. Load reads the
 * geometry and prepares the image; Request then unpacks the caller's buffer, checks that it is
 * meant for this flash and hands a copy to Handle, which runs the command. Access is guarded
 * twice: by an exclusive lock that belongs to the open file, and by a device lock kept in the
 * card's state file. Erases and writes go through the behaviour object, whose outcome Finish turns
 * into a status.
 */
#include "EmuSpiMf.h"

#include "EmuCard.h"
#include "EmuStatus.h"
#include "Hal/OrbIoctl.h"

#include <cstring>
#include <thread>

namespace {

// Copies with memcpy because the offset need not be aligned. A word that does not fit in the input
// reads as 0, so callers that must tell a missing word from a zero one check the size first.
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
    m_pCard = &card;
    if (!section.GetInt("index", m_Index, error) || !section.GetInt("sub-device", m_SubDvc, error) ||
        !EmuGetSize(section, "size", 0x8000000, m_Size, error) ||
        !EmuGetSize(section, "sector-size", 0x1000000, m_SectorSize, error) ||
        !EmuGetSize(section, "page-size", 0x10000, m_PageSize, error))
        return false;
    // Whole pages per sector and whole sectors per flash let the rounding in Handle stay inside
    // the image.
    if (m_Index < -1 || m_Index > 255 || m_SubDvc < 0 || m_SubDvc >= card.NumInstances() ||
        m_Size % m_SectorSize != 0 || m_SectorSize % m_PageSize != 0)
    {
        error = section.Where() + ": \"index\" lies in -1 to 255, \"sub-device\" names an instance, and the size "
                                  "is a multiple of the sector size, the sector size of the page size";
        return false;
    }
    // Index -1 gives no suffix, so its key is "spimf.unlocked", while index 2 gives
    // "spimf2.unlocked". The image file gets the same suffix, which keeps several flashes of one
    // card apart.
    std::string suffix = m_Index < 0 ? "" : std::to_string(m_Index);
    m_LockKey = "spimf" + suffix + ".unlocked";
    return m_Behaviour.Load(section, m_Size, error) &&
           m_Image.Init(card.Dir() + "/" + card.Name() + ".spimf" + suffix, std::vector<uint8_t>(m_Size, 0xFF),
                        error);
}

bool EmuSpiMf::Request(EmuOpenFile& file, unsigned long code, void* argument, int& result)
{
    // Returning false leaves result untouched and means that this flash did not take the request;
    // a command that was taken but failed returns true with the error in result.
    if (code != ORB_IOCTL_SPIMF_CMD || argument == nullptr || file.Instance() != m_SubDvc)
        return false;
    uint8_t* buffer = static_cast<uint8_t*>(argument);
    uint32_t inSize = 0;
    uint32_t outSize = 0;
    std::memcpy(&inSize, buffer, 4);
    std::memcpy(&outSize, buffer + 4, 4);
    // At least 8 input bytes are needed for the command word and the index word.
    if (inSize < 8 || inSize > 0x1000000 || outSize > 0x1000000)
        return false;
    // The input is copied because the reply is written from the start of the same buffer, over the
    // two size words and the input itself.
    std::vector<uint8_t> in(buffer + 8, buffer + 8 + inSize);
    // The comparison is signed, so 0xFFFFFFFF in the request matches a flash whose index is -1.
    if (static_cast<int32_t>(Word(in, 4)) != m_Index)
        return false;
    int status = Handle(file, Word(in, 0), in, buffer, outSize);
    result = status > 0 ? EmuFail(status) : status;
    return true;
}

bool EmuSpiMf::Locked() const
{
    EmuStateFile::Values values;
    m_pCard->StateFile().Read(values);
    // Only a stored "1" means unlocked; a key that was never written therefore counts as locked.
    // The state is read anew on each call, so a change made through the state file is seen at
    // once.
    return values[m_LockKey] != "1";
}

int EmuSpiMf::Finish(EmuFlashBehaviour::Outcome outcome)
{
    switch (outcome)
    {
    case EmuFlashBehaviour::Outcome::Done:
        // The driver answers once the flash is idle again.
        std::this_thread::sleep_for(m_Behaviour.BusyFor());
        return 0;
    case EmuFlashBehaviour::Outcome::Failed:
        return EMU_ST_DEVICE;
    case EmuFlashBehaviour::Outcome::Hang:
        break;
    }
    return EMU_ST_TIMEOUT;
}

int EmuSpiMf::Handle(EmuOpenFile& file, uint32_t command, const std::vector<uint8_t>& in, uint8_t* reply,
                     uint32_t replySize)
{
    EmuLockHandle& locks = file.Locks();
    uint64_t slot = EmuLockSlot(EMU_LOCK_FLASH, file.Instance(), m_Index);
    // Exclusive access and properties are handled before the check for another holder, so they are
    // answered even while someone else has the flash.
    if (command == ORB_SPIMF_CMD_EXCL_ACCESS)
    {
        if (in.size() < 12)
            return EMU_ST_INVALID_ARG;
        switch (Word(in, 8))
        {
        case ORB_EXCL_ACQUIRE: return locks.TryLock(slot) ? 0 : EMU_ST_IN_USE;
        case ORB_EXCL_RELEASE: locks.Unlock(slot); return 0;
        case ORB_EXCL_PROBE: return locks.HeldByOther(slot) ? EMU_ST_IN_USE : 0;
        default: return EMU_ST_NOT_SUPPORTED;
        }
    }
    if (command == ORB_SPIMF_CMD_PROPERTIES)
    {
        // The reply is 20 bytes: two zero words, then page size, sector size and total size.
        uint32_t words[5] = {0, 0, m_PageSize, m_SectorSize, m_Size};
        if (replySize < sizeof(words))
            return EMU_ST_BUF_TOO_SMALL;
        std::memcpy(reply, words, sizeof(words));
        return 0;
    }
    // Another holder blocks reads as well as changes. Without any holder reads are allowed, but a
    // change needs the caller to hold the slot itself.
    if (locks.HeldByOther(slot))
        return EMU_ST_IN_USE;
    bool changes = command == ORB_SPIMF_CMD_DEVICE_LOCK || command == ORB_SPIMF_CMD_ERASE ||
                   command == ORB_SPIMF_CMD_WRITE;
    if (changes && !locks.Holds(slot))
        return EMU_ST_EXCL_ACCESS_REQD;
    if (command == ORB_SPIMF_CMD_DEVICE_LOCK)
    {
        if (in.size() < 12)
            return EMU_ST_INVALID_ARG;
        bool lock = Word(in, 8) != 0;
        int result = m_pCard->StateFile().Update([&](EmuStateFile::Values& values) {
            values[m_LockKey] = lock ? "0" : "1";
            return 0;
        });
        return result == 0 ? 0 : EMU_ST_DEVICE;
    }
    if (in.size() < 16)
        return command == ORB_SPIMF_CMD_ERASE || command == ORB_SPIMF_CMD_READ || command == ORB_SPIMF_CMD_WRITE
                   ? EMU_ST_INVALID_ARG
                   : EMU_ST_NOT_SUPPORTED;
    uint32_t start = Word(in, 8);
    uint32_t length = Word(in, 12);
    // The sum is taken in 64 bits so that a large start and length cannot wrap round and pass as a
    // small range.
    if (static_cast<uint64_t>(start) + length > m_Size)
        return EMU_ST_INVALID_ARG;
    switch (command)
    {
    case ORB_SPIMF_CMD_ERASE:
    {
        if (Locked())
            return EMU_ST_LOCKED;
        // This must come before the rounding, which would turn an empty range at 0x18000 into one
        // whole 0x10000 sector.
        if (length == 0)
            return 0;
        // The range grows outwards to whole sectors: with 0x10000 sectors, start 0x18000 and
        // length 0x10000 give 0x10000 to 0x30000, which is two sectors.
        uint32_t first = start / m_SectorSize * m_SectorSize;
        uint32_t end = (start + length + m_SectorSize - 1) / m_SectorSize * m_SectorSize;
        return Finish(m_Behaviour.Erase(m_Image, first, end - first, (end - first) / m_SectorSize));
    }
    case ORB_SPIMF_CMD_READ:
    {
        if (static_cast<uint64_t>(length) + 4 > replySize)
            return EMU_ST_BUF_TOO_SMALL;
        // The reply has four zero bytes before the data. It is built aside so that a failed image
        // read leaves the caller's buffer unchanged.
        std::vector<uint8_t> data(length + 4, 0);
        if (int status = m_Image.Read(start, length, data.data() + 4))
            return status;
        std::memcpy(reply, data.data(), data.size());
        return 0;
    }
    case ORB_SPIMF_CMD_WRITE:
    {
        if (in.size() < 16 + static_cast<size_t>(length))
            return EMU_ST_INVALID_ARG;
        if (Locked())
            return EMU_ST_LOCKED;
        // With no data the input may end at byte 16, so this return also keeps &in[16] from being
        // formed past the end.
        if (length == 0)
            return 0;
        // Counts the pages touched, not just the length: with 0x100 pages, start 0x1F0 and length
        // 0x20 give (0xF0 + 0x20 + 0xFF) / 0x100 = 2.
        uint32_t pages = (start % m_PageSize + length + m_PageSize - 1) / m_PageSize;
        return Finish(m_Behaviour.Program(m_Image, start, &in[16], length, pages));
    }
    default:
        return EMU_ST_NOT_SUPPORTED;
    }
}
