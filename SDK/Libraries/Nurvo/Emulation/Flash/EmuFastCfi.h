// A parallel CFI NOR flash (EmuCfiChip) behind the fast CFI block of a
// classic card, and the firmware variants the card boots from it.
//
// Section [cfi]:
//   base = OFFSET               the block's device registers (default 0x200);
//                               the driver property "REGISTERS_CFI" gives it
//   command-set = amd | intel   default amd
//   regions = COUNTxSIZE ...    erase regions in address order (default
//                               8x0x2000 63x0x10000: a 4 MiB chip with eight
//                               8 KiB boot blocks at the bottom)
//   buffer-size = bytes         write buffer (default 32)
//   times = T1 ... T8           the query table's eight time exponents
//   locked = yes | no           Intel: blocks locked at power-on (default yes)
//   version = N                 the block's version (default 0x0102)
//   variants = ADDRESS ...      image addresses of the firmware variants, in
//                               the order of the card's "DVC_FW_VARIANTS"
//                               table: a new image gets boot blocks 0 and 1
//                               that select the card's firmware variant
//   sub-device = N              the driver instance whose registers it has
//   and the timing and fault keys of EmuFlashPart.h.
// Image file "<card>.cfi".
//
// Block registers (offsets from the base):
//   0  control: bit 0 busy (always 0), bit 1 read data ready (a burst read
//      has words left); a write with 3 in bits 2-4 selects the version read,
//      otherwise bit 3 starts a burst read; bits 2-4 read back as 0
//   4  address: word address of the next bus write or burst read
//   8  data: a write is one bus write of bits 0-15 at the address, which then
//      advances (dropped while the block is locked); a read gives the next
//      word of the burst, or the version after the version select
//   12 burst size: base-2 logarithm of the words of the next burst (0-31)
//   16 protection: the unlock sequence unlocks, 1 locks; bit 4 reads 1 while
//      locked. Locked at power-on and after a firmware reboot.
//
// Boot blocks: blocks of B bytes, B the smallest erase block; block n starts
// at n x B. Words (little-endian): the boot address, the image addresses, a
// 0, then a 16-bit extra word. A firmware reboot boots the variant whose image
// address (in boot block 1) boot block 0 names: the card then reports that
// variant, and the firmware version of the image's identity
// (EmuFirmwareImage.h; the description's "firmware-version" for an image
// without one), in every process, until the next reboot. A boot block that
// names no listed image keeps the running variant and version.
#ifndef NURVO_EMULATION_EMUFASTCFI_H
#define NURVO_EMULATION_EMUFASTCFI_H

#include "Flash/EmuCfiChip.h"
#include "Core/EmuFeature.h"

#include <memory>
#include <mutex>

class EmuFastCfi : public EmuFeature
{
public:
    static constexpr uint32_t Control = 0;
    static constexpr uint32_t Address = 4;
    static constexpr uint32_t Data = 8;
    static constexpr uint32_t BurstSize = 12;
    static constexpr uint32_t Protection = 16;

    bool Load(EmuCard& card, const EmuSection& section, std::string& error) override;
    void AddRegisters(EmuRegisterWindow& window, int subDvc) override;
    bool Request(EmuOpenFile& file, unsigned long code, void* argument, int& result) override;
    bool Property(int subDvc, int port, const std::string& name, std::string& value) const override;

private:
    bool LoadGeometry(const EmuSection& section, std::string& error);
    // The boot blocks of a new, erased image.
    void FillInitialImage(std::vector<uint8_t>& image) const;
    // The size of a boot block: the smallest erase block.
    uint32_t BootBlockSize() const;
    // The variant that boot blocks 0 and 1 select and its image address;
    // false when they select none.
    bool BootVariant(int& variant, uint32_t& address) const;

    EmuCard* m_pCard = nullptr;
    uint32_t m_Base = 0x200;
    int m_SubDvc = 0;
    uint32_t m_Version = 0x0102;
    EmuCfiGeometry m_Geometry;
    std::vector<uint32_t> m_Variants;
    EmuFlashImage m_Image;
    EmuFlashBehaviour m_Behaviour;
    std::unique_ptr<EmuCfiChip> m_pChip;

    std::mutex m_Mutex;
    EmuProtection m_Protection;
    uint32_t m_Address = 0;
    uint32_t m_ReadAddress = 0;
    uint64_t m_BurstLeft = 0;
    bool m_VersionSelected = false;
};

#endif // NURVO_EMULATION_EMUFASTCFI_H
