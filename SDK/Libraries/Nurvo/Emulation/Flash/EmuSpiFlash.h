// The serial NOR flash behind an emulated SPI flash block, and the block.
//
// The flash behaves like the real part: programming only clears bits, an
// erase sets whole sectors to 0xFF, and erase and program are refused while
// the flash is write-protected (locked). Its contents live in an image file
// of the emulation directory ("<card>.<block>.flash"), its lock state in the
// card's driver-state file; both are shared by every process.
//
// Keys of a [block] section of the SPI flash kind (block-controller code 24):
//   size = bytes (default 4 MiB), sector-size = bytes (default 64 KiB),
//   page-size = bytes (default 256)
//   contents = erased | package (default erased): the contents of a new image
//   package = MNEMONIC VERSION YYYY-MM-DD HH:MM
//   variant = NUMBER MNEMONIC VERSION YYYY-MM-DD HH:MM ADDRESS SIZE
//             (repeatable)
// A "package" flash holds, as a block-based card's firmware flash does, the
// boot code of the card's running firmware variant at the start of sector 0,
// the firmware package description (XML text ending at a zero byte) from
// byte 0x10000, and the image of every variant at its address, with the MD5
// hash of each image in the description. The card boots the variant whose
// boot code starts the flash (EmuKyPcieCard::RebootFirmware).
//
// Requests (0xC018CD78), all refused with "in use" while another open file
// holds the block's exclusive access; lock, erase and write need this file to
// hold it ("exclusive access required" otherwise):
//   0 lock (qualifier 0) or unlock (qualifier 1)
//   1 properties: reply words 2, 3, 4 = page size, sector size, memory size
//   2 erase START LENGTH: whole sectors inside the flash
//   3 read START LENGTH: a count and the bytes; inside the flash
//   4 write START LENGTH DATA: programs the bytes; inside the flash
// A request outside the flash, or an erase not on sector boundaries, answers
// "invalid argument"; erase and write of a locked flash answer "locked".
// The keys of EmuFlashPart.h (timing, stuck bits, a hang, a cut) apply too.
#ifndef NURVO_EMULATION_EMUSPIFLASH_H
#define NURVO_EMULATION_EMUSPIFLASH_H

#include "Flash/EmuFlashPart.h"
#include "Ky/EmuKyBlocks.h"

// The firmware package a "package" flash is filled with.
struct EmuFwPackage
{
    struct Variant
    {
        int m_Number = 0;
        std::string m_Mnemonic;
        int m_Version = 0;
        std::string m_BuildDate;        // "YYYY-MM-DD HH:MM"
        uint32_t m_Address = 0;
        uint32_t m_Size = 0;
    };
    std::string m_Mnemonic;
    int m_Version = 0;
    std::string m_BuildDate;
    std::vector<Variant> m_Variants;

    // The boot code that selects a variant.
    static std::vector<uint8_t> BootCode(int variant, uint32_t address);
    // The image of a variant: bytes that only its card, number and size give.
    static std::vector<uint8_t> Image(int64_t serial, int variant, uint32_t size);
    // "0x" and 32 upper-case hexadecimal digits of the MD5 digest.
    static std::string Md5Text(const std::vector<uint8_t>& data);
    // The description text (without its terminating zero); without hashes
    // every hash is zeros (the text keeps its length).
    std::string Description(int64_t serial, bool hashes = true) const;
    // Whether the package fits a flash of the sizes; a message when not.
    bool Check(int64_t serial, size_t flashSize, size_t sectorSize, std::string& error) const;
    // The whole flash (handed over erased, of the flash's size): boot code
    // of the running variant, description, images.
    void Build(int64_t serial, int runningVariant, std::vector<uint8_t>& flash) const;
};

class EmuSpiFlashBlock : public EmuKyBlock
{
public:
    static constexpr uint32_t PackageOffset = 0x10000;

    bool Load(const EmuSection& section, std::string& error) override;
    int Handle(EmuKyRequest& request) override;
    bool TakesExclusiveAccess() const override { return true; }

private:
    EmuSerialFlash m_Flash;
};

#endif // NURVO_EMULATION_EMUSPIFLASH_H
