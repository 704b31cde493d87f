/*
 * Puts a CFI flash chip behind a block of device registers and picks the firmware variant a reboot
 * starts from the flash contents. Load checks the configuration, prepares the image, with boot
 * blocks if variants are listed, and creates the chip last, so AddRegisters' handlers may only run
 * after it has succeeded. Bus writes go to the chip at a self-advancing address; reads come from a
 * burst that a control write starts. A reboot request reads the boot blocks straight from the
 * image, tells the card what now runs, then resets chip, lock and burst. The mutex guards the
 * register state shared by the handlers and the reboot.
 */
#include "Flash/EmuFastCfi.h"
#include "Flash/EmuFirmwareImage.h"

#include "Core/EmuCard.h"
#include "Core/EmuRegisters.h"
#include "Hal/OrbIoctl.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t MaxVariants = 15;

void PutWord(std::vector<uint8_t>& image, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        image[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

// Reads in host byte order, which matches PutWord on a little-endian host; memcpy keeps unaligned
// offsets legal.
uint32_t GetWord(const std::vector<uint8_t>& block, size_t offset)
{
    uint32_t value = 0;
    std::memcpy(&value, &block[offset], 4);
    return value;
}

} // namespace

// Starts from defaults, lets each key that is present override them, and has the geometry checked
// as a whole at the end, since the values depend on each other only once all are known.
bool EmuFastCfi::LoadGeometry(const EmuSection& section, std::string& error)
{
    std::string set = "amd";
    bool locked = true;
    if (!section.GetString("command-set", set, error) || !section.GetBool("locked", locked, error))
        return false;
    if (set != "amd" && set != "intel")
    {
        error = section.Where() + ": \"command-set\" is amd or intel";
        return false;
    }
    m_Geometry.m_CommandSet = set == "amd" ? EmuCfiGeometry::Amd : EmuCfiGeometry::Intel;
    m_Geometry.m_LockedAtPowerOn = locked;
    m_Geometry.m_Regions = {{8, 0x2000}, {63, 0x10000}};
    if (const EmuEntry* regions = section.Find("regions"))
    {
        // A "regions" entry replaces the default list instead of adding to it.
        m_Geometry.m_Regions.clear();
        for (const std::string& word : EmuSplit(regions->m_Value))
        {
            // The split is at the first 'x', so "8x0x2000" gives count 8 and size 0x2000. The
            // count must therefore be decimal: in "0x8x0x2000" it would be the leading 0, which is
            // refused.
            size_t times = word.find('x');
            int64_t count = 0;
            int64_t size = 0;
            if (times == std::string::npos || !EmuParseInt(word.substr(0, times), count) ||
                !EmuParseInt(word.substr(times + 1), size) || count < 1 || count > 0x10000 || size < 1 ||
                size > 0x1000000)
            {
                error = "line " + std::to_string(regions->m_Line) + ": \"regions\" lists COUNTxSIZE";
                return false;
            }
            m_Geometry.m_Regions.emplace_back(static_cast<uint32_t>(count), static_cast<uint32_t>(size));
        }
    }
    if (const EmuEntry* times = section.Find("times"))
    {
        std::vector<int64_t> values;
        if (!EmuParseInts(times->m_Value, values) || values.size() != 8)
        {
            error = "line " + std::to_string(times->m_Line) + ": \"times\" lists eight exponents";
            return false;
        }
        for (size_t i = 0; i < 8; ++i)
            m_Geometry.m_Times[i] = static_cast<uint8_t>(values[i]);
    }
    if (!EmuGetSize(section, "buffer-size", 4096, m_Geometry.m_BufferSize, error))
        return false;
    if (!m_Geometry.Check(error))
    {
        error = section.Where() + ": " + error;
        return false;
    }
    return true;
}

bool EmuFastCfi::Load(EmuCard& card, const EmuSection& section, std::string& error)
{
    m_pCard = &card;
    int64_t base = m_Base;
    int64_t version = m_Version;
    if (!section.GetInt("base", base, error) || !section.GetInt("version", version, error) ||
        !section.GetInt("sub-device", m_SubDvc, error) || !LoadGeometry(section, error))
        return false;
    // The last register lies 16 bytes above the base, so base 0xFFEC puts it at 0xFFFC and its
    // last byte at 0xFFFF. The tests run on the 64-bit values, before the casts below could cut
    // off high bits.
    if (base < 0 || base > 0xFFEC || base % 4 != 0 || version < 0 || version > 0xFFFF || m_SubDvc < 0 ||
        m_SubDvc >= card.NumInstances())
    {
        error = section.Where() + ": \"base\" is a 16-bit register offset, \"version\" 16 bits, \"sub-device\" an "
                                  "instance";
        return false;
    }
    m_Base = static_cast<uint32_t>(base);
    m_Version = static_cast<uint32_t>(version);
    uint32_t bootBlock = BootBlockSize();
    if (const EmuEntry* variants = section.Find("variants"))
    {
        std::vector<int64_t> values;
        bool valid = EmuParseInts(variants->m_Value, values) && !values.empty() && values.size() <= MaxVariants;
        // Zero is refused because a 0 word ends the address list in a boot block, so BootVariant
        // could never reach an image listed there.
        for (int64_t value : values)
            valid = valid && value > 0 && static_cast<uint64_t>(value) < m_Geometry.Size() && value % 4 == 0;
        if (!valid || bootBlock * 2 > m_Geometry.Size())
        {
            error = "line " + std::to_string(variants->m_Line) + ": \"variants\" lists 1 to 15 image addresses "
                                                                 "inside the flash";
            return false;
        }
        for (int64_t value : values)
            m_Variants.push_back(static_cast<uint32_t>(value));
    }
    // Init may call FillInitialImage, which reads m_pCard, m_Geometry and m_Variants; all three
    // must be set before this point.
    if (!m_Behaviour.Load(section, m_Geometry.Size(), error) ||
        !m_Image.Init(card.Dir() + "/" + card.Name() + ".cfi", m_Geometry.Size(),
                     [this](std::vector<uint8_t>& image, std::string&) {
                         FillInitialImage(image);
                         return true;
                     },
                     error))
        return false;
    m_Image.SetLockWord(card.ImageLockWord());
    m_pChip.reset(new EmuCfiChip(m_Image, m_Behaviour, m_Geometry));
    return true;
}

// Searches all regions because the small blocks need not come first: with 63 blocks of 0x10000
// followed by 8 of 0x2000 the result is still 0x2000. The first region seeds the minimum, so the
// list must not be empty.
uint32_t EmuFastCfi::BootBlockSize() const
{
    uint32_t size = m_Geometry.m_Regions.front().second;
    for (const auto& region : m_Geometry.m_Regions)
        size = std::min(size, region.second);
    return size;
}

void EmuFastCfi::FillInitialImage(std::vector<uint8_t>& image) const
{
    if (m_Variants.empty())
        return;
    // The first variant stays selected when the card has no variant table or no row matches; if
    // several rows match, the last one wins.
    size_t running = 0;
    EmuTable table;
    if (m_pCard->FindTable(0, -1, "DVC_FW_VARIANTS", table) == 0)
        for (size_t i = 0; i < table.size() && i < m_Variants.size(); ++i)
            if (static_cast<int64_t>(table[i].second) == m_pCard->FirmwareVariant())
                running = i;
    uint32_t blockSize = BootBlockSize();
    // Both blocks get the same content. With addresses 0x100000 and 0x200000 and the second
    // variant running, the words are 0x200000, 0x100000, 0x200000 and 0, and the 16-bit extra word
    // sits at offset 16.
    for (size_t block = 0; block < 2; ++block)
    {
        size_t at = block * blockSize;
        PutWord(image, at, m_Variants[running]);
        for (size_t i = 0; i < m_Variants.size(); ++i)
            PutWord(image, at + 4 * (i + 1), m_Variants[i]);
        size_t end = at + 4 * (m_Variants.size() + 1);
        PutWord(image, end, 0);
        image[end + 4] = 0;
        image[end + 5] = 0;
    }
}

// Takes the wanted address from boot block 0 but the list from boot block 1, so rewriting block 0
// alone switches variants. The position in the list is also the row in the card's table: a match
// on the second address returns the second row's value. Both outputs stay untouched when the
// result is false.
bool EmuFastCfi::BootVariant(int& variant, uint32_t& address) const
{
    uint32_t blockSize = BootBlockSize();
    std::vector<uint8_t> blocks(2 * static_cast<size_t>(blockSize));
    if (m_Image.Read(0, 2 * blockSize, blocks.data()) != 0)
        return false;
    uint32_t boot = GetWord(blocks, 0);
    EmuTable table;
    if (m_pCard->FindTable(0, -1, "DVC_FW_VARIANTS", table) != 0)
        return false;
    for (size_t i = 0; i < MaxVariants && i < table.size(); ++i)
    {
        uint32_t listed = GetWord(blocks, blockSize + 4 * (i + 1));
        // All ones is erased flash. Without this stop, an erased block 0 would match an erased
        // list entry and select a variant at 0xFFFFFFFF.
        if (listed == 0 || listed == 0xFFFFFFFFu)
            break;
        if (listed == boot)
        {
            variant = static_cast<int>(table[i].second);
            address = listed;
            return true;
        }
    }
    return false;
}

bool EmuFastCfi::Property(int subDvc, int, const std::string& name, std::string& value) const
{
    if (subDvc != m_SubDvc || name != "REGISTERS_CFI")
        return false;
    // The base is given in decimal, so 0x200 becomes "512".
    value = std::to_string(m_Base);
    return true;
}

bool EmuFastCfi::Request(EmuOpenFile&, unsigned long code, void*, int&)
{
    if (code != ORB_IOCTL_REBOOT_FIRMWARE)
        return false;
    // The firmware loads the image boot block 0 selects; the flash and the
    // block come back at power-on state. The driver then answers the request.
    int variant = 0;
    uint32_t address = 0;
    if (BootVariant(variant, address))
    {
        // Preloaded as the fallback: EmuGetFirmwareIdentity changes version only when it finds an
        // identity, so its result needs no test.
        int version = m_pCard->DescriptionFirmwareVersion();
        uint8_t identity[EmuFirmwareIdentitySize];
        if (address + EmuFirmwareIdentitySize <= m_Geometry.Size() &&
            m_Image.Read(address, EmuFirmwareIdentitySize, identity) == 0)
            EmuGetFirmwareIdentity(identity, version);
        m_pCard->SetRunningFirmware(variant, version);
    }
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_pChip->PowerOn();
    m_Protection.Reset();
    m_BurstLeft = 0;
    m_VersionSelected = false;
    return false;
}

void EmuFastCfi::AddRegisters(EmuRegisterWindow& window, int subDvc)
{
    if (subDvc != m_SubDvc)
        return;
    // The control handler keeps this pointer to look up the burst size later, so the window must
    // outlive its handlers.
    EmuRegisterWindow* model = &window;
    uint32_t base = m_Base;
    window.OnRead(base + Control, [this](uint32_t stored) {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return (stored & ~0x1Fu) | (m_BurstLeft > 0 ? 0x2u : 0);
    });
    window.OnWrite(base + Control, [this, model, base](uint32_t, uint32_t value) {
        std::lock_guard<std::mutex> guard(m_Mutex);
        // This test has to come first: 3 in bits 2-4 is 0xC, which also sets bit 3 and would
        // otherwise start a burst.
        if (((value >> 2) & 7) == 3)
            m_VersionSelected = true;
        else if (value & 0x8)
        {
            m_VersionSelected = false;
            // The burst gets its own copy of the address, so address or data writes during a burst
            // do not move it. A burst size register of 5 gives 1 << 5 = 32 words.
            m_ReadAddress = m_Address;
            m_BurstLeft = uint64_t(1) << (model->Peek(base + BurstSize) & 0x1F);
        }
        return value & ~0x1Fu;
    });
    window.OnWrite(base + Address, [this](uint32_t, uint32_t value) {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Address = value;
        return value;
    });
    window.OnWrite(base + Data, [this](uint32_t, uint32_t value) {
        std::lock_guard<std::mutex> guard(m_Mutex);
        if (!m_Protection.Locked())
            m_pChip->Write(m_Address, static_cast<uint16_t>(value));
        // Advances even when the lock dropped the write, so the address keeps in step with the
        // words sent.
        ++m_Address;
        return value;
    });
    window.OnRead(base + Data, [this](uint32_t stored) {
        std::lock_guard<std::mutex> guard(m_Mutex);
        // The version repeats on each read and uses up no burst words, until a burst start or a
        // reboot clears the selection.
        if (m_VersionSelected)
            return m_Version;
        if (m_BurstLeft == 0)
            return stored;
        --m_BurstLeft;
        return static_cast<uint32_t>(m_pChip->Read(m_ReadAddress++));
    });
    // Keeps the five bits that the burst start uses, so 33 is stored as 1.
    window.OnWrite(base + BurstSize, [](uint32_t, uint32_t value) { return value & 0x1F; });
    window.OnWrite(base + Protection, [this](uint32_t, uint32_t value) {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Protection.Write(value);
        return value;
    });
    // Reports the live lock state rather than the value last written.
    window.OnRead(base + Protection, [this](uint32_t) {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Protection.Locked() ? 0x10u : 0u;
    });
}
