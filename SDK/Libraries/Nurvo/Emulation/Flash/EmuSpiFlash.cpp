/*
 * Serves a block-based card's SPI flash: it answers the driver's protect, info, erase, read and
 * program requests and can prepare an image that holds a firmware package. EmuSpiFlashBlock::Load
 * parses the section into an EmuFwPackage, checks that it fits, and hands its Build to the flash
 * as the filler. The package contents are computed from the serial number and the variant lines,
 * so description, images and boot codes agree whenever they are made again. Handle checks the
 * flash lock and the arguments of each request before m_Flash does the work.
 */
#include "Flash/EmuSpiFlash.h"

#include "Ky/EmuKyPcieCard.h"
#include "Core/EmuStatus.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

std::string LineError(const EmuEntry& entry, const std::string& text)
{
    return "line " + std::to_string(entry.m_Line) + ": " + text;
}

bool ValidDate(const std::string& date)
{
    // The length of 16 and the five numbers fix the form, as in "2024-01-05 12:30". The sixth
    // conversion is there to fail: if a character follows the minutes, sscanf returns 6 and the
    // text is refused.
    int fields[5];
    char end;
    return date.size() == 16 && std::sscanf(date.c_str(), "%d-%d-%d %d:%d%c", &fields[0], &fields[1], &fields[2],
                                            &fields[3], &fields[4], &end) == 5;
}

} // namespace

//-----------------------------------------------------------------------------
// EmuFwPackage

std::vector<uint8_t> EmuFwPackage::BootCode(int variant, uint32_t address)
{
    // The result has 32 bytes: 8 of header with the variant in byte 6, the address with its
    // highest byte first, then 20 filler bytes. Address 0x10000 gives 00 01 00 00 in bytes 8 to
    // 11. It depends on nothing but the two arguments, so the card, the description and the flash
    // get identical bytes.
    std::vector<uint8_t> code = {'K', 'Y', 'B', 'O', 'O', 'T', static_cast<uint8_t>(variant), 0};
    for (int shift = 24; shift >= 0; shift -= 8)
        code.push_back(static_cast<uint8_t>(address >> shift));
    for (uint8_t i = 0; code.size() < 32; ++i)
        code.push_back(static_cast<uint8_t>(variant * 37 + i * 11));
    return code;
}

std::vector<uint8_t> EmuFwPackage::Image(int64_t serial, int variant, uint32_t size)
{
    std::vector<uint8_t> image(size);
    // A xorshift generator seeded from serial and variant, so the same pair gives the same bytes
    // in every process. The 1 added keeps serial 0 with variant 0 from seeding zero, a state that
    // xorshift cannot leave.
    uint64_t state = static_cast<uint64_t>(serial) * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(variant) + 1;
    for (uint32_t i = 0; i < size; ++i)
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        image[i] = static_cast<uint8_t>(state >> 24);
    }
    return image;
}

std::string EmuFwPackage::Md5Text(const std::vector<uint8_t>& data)
{
    // Gives "0x" and 32 upper-case hex digits, 34 characters in all, or an empty string when
    // OpenSSL refuses a step. The unique_ptr frees the context on both ways out.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return std::string();
    std::string text = "0x";
    char hex[3];
    for (unsigned int i = 0; i < length; ++i)
    {
        std::snprintf(hex, sizeof(hex), "%02X", digest[i]);
        text += hex;
    }
    return text;
}

std::string EmuFwPackage::Description(int64_t serial, bool hashes) const
{
    // Without hashes the MD5 fields hold 32 zeros, which take the same room as real digests. Check
    // can thus measure the text without generating every image. The serial affects nothing but the
    // hashes.
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    text += "<FpgaInfo mnem=\"" + m_Mnemonic + "\" kind=\"PACKAGE\">\n";
    text += "  <Version version=\"" + std::to_string(m_Version) + "\" build_date=\"" + m_BuildDate + "\"/>\n";
    text += "  <Variants>\n";
    for (const Variant& variant : m_Variants)
    {
        char address[16];
        std::snprintf(address, sizeof(address), "0x%X", variant.m_Address);
        std::string boot = "0x";
        char hex[3];
        // The hex text of the same bytes that Build writes to the start of the flash for the
        // running variant.
        for (uint8_t byte : BootCode(variant.m_Number, variant.m_Address))
        {
            std::snprintf(hex, sizeof(hex), "%02X", byte);
            boot += hex;
        }
        text += "    <Variant mnem=\"" + variant.m_Mnemonic + "\" version=\"" + std::to_string(variant.m_Version) +
                "\" build_date=\"" + variant.m_BuildDate + "\">\n";
        text += "      <Name desc=\"Firmware variant " + std::to_string(variant.m_Number) + "\"/>\n";
        text += "      <Description>\n        Emulated firmware image of variant " +
                std::to_string(variant.m_Number) + "\n      </Description>\n";
        text += "      <Image address=\"" + std::string(address) + "\" size=\"" + std::to_string(variant.m_Size) +
                "\" compressed=\"false\" md5_hash=\"" +
                (hashes ? Md5Text(Image(serial, variant.m_Number, variant.m_Size)) : "0x" + std::string(32, '0')) +
                "\"/>\n";
        text += "      <BootCode data=\"" + boot + "\"/>\n";
        text += "    </Variant>\n";
    }
    text += "  </Variants>\n</FpgaInfo>\n";
    return text;
}

bool EmuFwPackage::Check(int64_t serial, size_t flashSize, size_t sectorSize, std::string& error) const
{
    // The description and its terminating null must fit into the one sector at PackageOffset. The
    // flash size is tested first, so the text is only built when that sector exists.
    if (flashSize < EmuSpiFlashBlock::PackageOffset + sectorSize || Description(serial, false).size() + 1 > sectorSize)
    {
        error = "the flash has no room for the package description";
        return false;
    }
    // Images start behind the description's sector and end within the flash. The sum is taken in
    // 64 bits: address 0xFFFF0000 with size 0x20000 would wrap to 0x10000 in 32 bits and seem to
    // fit.
    for (const Variant& variant : m_Variants)
        if (variant.m_Address < EmuSpiFlashBlock::PackageOffset + sectorSize ||
            static_cast<uint64_t>(variant.m_Address) + variant.m_Size > flashSize)
        {
            error = "the image of variant " + std::to_string(variant.m_Number) + " lies outside its room";
            return false;
        }
    return true;
}

void EmuFwPackage::Build(int64_t serial, int runningVariant, std::vector<uint8_t>& flash) const
{
    // Writes without bounds checks, so the package must have passed Check for this flash size, and
    // the vector must already have that size.
    std::string text = Description(serial);
    std::memcpy(&flash[EmuSpiFlashBlock::PackageOffset], text.c_str(), text.size() + 1);
    for (const Variant& variant : m_Variants)
    {
        std::vector<uint8_t> image = Image(serial, variant.m_Number, variant.m_Size);
        std::copy(image.begin(), image.end(), flash.begin() + variant.m_Address);
        // Only the running variant's boot code goes to offset 0. If no variant has that number,
        // the start of the flash stays as it was passed in.
        if (variant.m_Number == runningVariant)
        {
            std::vector<uint8_t> boot = BootCode(variant.m_Number, variant.m_Address);
            std::copy(boot.begin(), boot.end(), flash.begin());
        }
    }
}

//-----------------------------------------------------------------------------
// EmuSpiFlashBlock

bool EmuSpiFlashBlock::Load(const EmuSection& section, std::string& error)
{
    int64_t size = 0x400000;
    int64_t sector = 0x10000;
    int64_t page = 256;
    std::string contents = "erased";
    if (!section.GetInt("size", size, error) || !section.GetInt("sector-size", sector, error) ||
        !section.GetInt("page-size", page, error) || !section.GetString("contents", contents, error))
        return false;
    // A power of two has no bit in common with the number below it: 0x10000 & 0xFFFF is 0. The
    // test against 256 comes first, so the remainder at the end cannot divide by zero. The flash
    // itself needs only whole sectors, up to 256 MiB.
    if (sector < 256 || (sector & (sector - 1)) != 0 || page < 1 || page > sector || (page & (page - 1)) != 0 ||
        size < sector || size > 0x10000000 || size % sector != 0)
    {
        error = section.Where() + ": sizes must be powers of two, page <= sector, the size whole sectors";
        return false;
    }
    EmuFwPackage package;
    // Package and variant lines are checked even when the contents are "erased", so a malformed
    // one still fails the load.
    if (const EmuEntry* entry = section.Find("package"))
    {
        std::vector<std::string> words = EmuSplit(entry->m_Value);
        int64_t version = 0;
        // The word count is tested before the words are indexed. Date and time arrive as two words
        // and are joined again for the check.
        if (words.size() != 4 || !EmuParseInt(words[1], version) || !ValidDate(words[2] + " " + words[3]))
        {
            error = LineError(*entry, "\"package\" is MNEMONIC VERSION YYYY-MM-DD HH:MM");
            return false;
        }
        package.m_Mnemonic = words[0];
        package.m_Version = static_cast<int>(version);
        package.m_BuildDate = words[2] + " " + words[3];
    }
    for (const EmuEntry* entry : section.FindAll("variant"))
    {
        std::vector<std::string> words = EmuSplit(entry->m_Value);
        int64_t numbers[4] = {};
        EmuFwPackage::Variant variant;
        // The mnemonic must end in an underscore and the number as written: "ABC_2" goes with 2.
        // As just two characters are compared, the number has to be a single digit. The minimum
        // length of 5 also keeps the size() - 2 from wrapping.
        if (words.size() != 7 || !EmuParseInt(words[0], numbers[0]) || !EmuParseInt(words[2], numbers[1]) ||
            !EmuParseInt(words[5], numbers[2]) || !EmuParseInt(words[6], numbers[3]) || numbers[0] < 0 ||
            numbers[0] > 9 || numbers[2] < 0 || numbers[3] <= 0 || !ValidDate(words[3] + " " + words[4]) ||
            words[1].size() < 5 || words[1].compare(words[1].size() - 2, 2, "_" + words[0]) != 0)
        {
            error = LineError(*entry, "\"variant\" is NUMBER MNEMONIC_NUMBER VERSION YYYY-MM-DD HH:MM ADDRESS SIZE");
            return false;
        }
        variant.m_Number = static_cast<int>(numbers[0]);
        variant.m_Mnemonic = words[1];
        variant.m_Version = static_cast<int>(numbers[1]);
        variant.m_BuildDate = words[3] + " " + words[4];
        variant.m_Address = static_cast<uint32_t>(numbers[2]);
        variant.m_Size = static_cast<uint32_t>(numbers[3]);
        package.m_Variants.push_back(variant);
    }

    // The block must have been given its card before Load runs.
    EmuKyPcieCard& card = *m_pCard;
    EmuFlashImage::Filler fill;
    if (contents == "package")
    {
        if (package.m_Mnemonic.empty() || package.m_Variants.empty())
        {
            error = section.Where() + ": a package flash needs \"package\" and \"variant\" lines";
            return false;
        }
        // This has to pass before the filler is made, because Build relies on it.
        if (!package.Check(card.SerialOf(), static_cast<size_t>(size), static_cast<size_t>(sector), error))
        {
            error = section.Where() + ": " + error;
            return false;
        }
        int64_t serial = card.SerialOf();
        int running = card.DefaultFirmwareVariant();
        // The package is captured by value, since the local one ends with this method. The filler
        // is for a missing image; an existing one keeps what was programmed into it.
        fill = [package, serial, running](std::vector<uint8_t>& image, std::string&) {
            package.Build(serial, running, image);
            return true;
        };
        for (const EmuFwPackage::Variant& variant : package.m_Variants)
            card.AddBootVariant(variant.m_Number, variant.m_Version,
                                EmuFwPackage::BootCode(variant.m_Number, variant.m_Address));
        // Reads the flash at the time of the call, so a boot code programmed later is what the
        // card sees. A request longer than the flash is cut to its size. The lambda holds this, so
        // the block must live as long as the card may call it.
        card.SetBootCodeReader([this](size_t length, std::vector<uint8_t>& code) {
            code.resize(std::min<size_t>(length, m_Flash.Size()));
            return m_Flash.Read(0, static_cast<uint32_t>(code.size()), code.data()) == 0;
        });
    }
    else if (contents != "erased")
    {
        error = section.Where() + ": \"contents\" is erased or package";
        return false;
    }
    // The block's name is part of both the file name and the state key, which keeps blocks with
    // different names on one card apart. For "erased" contents the filler is left empty.
    if (!m_Flash.Init(section, card.Dir() + "/" + card.CardName() + "." + m_Name + ".flash",
                      static_cast<uint32_t>(size), fill, static_cast<uint32_t>(sector), static_cast<uint32_t>(page), card.StateFile(),
                      "spimf." + m_Name + ".unlocked", error))
    {
        error = section.Where() + ": " + error;
        return false;
    }
    m_Flash.SetLockWord(card.ImageLockWord());
    return true;
}

int EmuSpiFlashBlock::Handle(EmuKyRequest& request)
{
    EmuLockHandle& locks = request.m_pFile->Locks();
    // The lock slot is tied to this block's UUID. While another holder has it, every command is
    // refused, the info and read commands included.
    uint64_t slot = EmuLockSlot(EMU_LOCK_FLASH, 0, m_Uuid);
    if (locks.HeldByOther(slot))
        return EMU_ST_IN_USE;
    // Setting the protection, erasing and programming need the lock to be held by the requesting
    // file itself; info and read only need it not to be held by another.
    bool changes = request.m_Command == 0 || request.m_Command == 2 || request.m_Command == 4;
    if (changes && !locks.Holds(slot))
        return EMU_ST_EXCL_ACCESS_REQD;
    // Read ahead for all commands, but used only after Has has confirmed that the input contains
    // them.
    uint32_t start = request.In<uint32_t>(0);
    uint32_t length = request.In<uint32_t>(4);
    switch (request.m_Command)
    {
    case 0:
        // Qualifier 0 locks the flash and 1 unlocks it.
        if (request.m_Qualifier != 0 && request.m_Qualifier != 1)
            return EMU_ST_INVALID_ARG;
        return m_Flash.SetLocked(request.m_Qualifier == 0);
    case 1:
        // Bytes 0 to 7 stay zero; the geometry follows. A flash with the default sizes answers
        // 256, 65536 and 4194304.
        request.m_Reply.assign(20, 0);
        request.Out<uint32_t>(8, m_Flash.PageSize());
        request.Out<uint32_t>(12, m_Flash.SectorSize());
        request.Out<uint32_t>(16, m_Flash.Size());
        return 0;
    case 2:
        // Both ends must lie on sector boundaries. With 64 KiB sectors, start 0x10000 and length
        // 0x20000 erase the second and third sectors.
        if (!request.Has(8) || !m_Flash.Inside(start, length) || start % m_Flash.SectorSize() != 0 ||
            length % m_Flash.SectorSize() != 0)
            return EMU_ST_INVALID_ARG;
        return m_Flash.Erase(start, length);
    case 3:
    {
        // The reply needs four bytes besides the data. Inside comes before the addition and limits
        // length to the flash size, so length + 4 cannot wrap.
        if (!request.Has(8) || !m_Flash.Inside(start, length) || length + 4 > request.m_OutSize)
            return EMU_ST_INVALID_ARG;
        std::vector<uint8_t> data(length);
        if (int status = m_Flash.Read(start, length, data.data()))
            return status;
        request.OutBytes(data.data(), data.size());
        return 0;
    }
    case 4:
        // The data follow the two header words, so the input must hold 8 + length bytes; otherwise
        // Program would read past its end.
        if (!request.Has(8 + static_cast<size_t>(length)) || !m_Flash.Inside(start, length))
            return EMU_ST_INVALID_ARG;
        return m_Flash.Program(start, request.m_In.data() + 8, length);
    default:
        return EMU_ST_NOT_SUPPORTED;
    }
}
