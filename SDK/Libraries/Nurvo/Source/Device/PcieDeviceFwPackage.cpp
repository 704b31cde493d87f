// The firmware package description of block-based PCIe devices: the reader
// of the XML document kept in the firmware flash, the device's cache of it,
// and the package version and status derived from it.
#include "Device/PcieDevice.h"

#include "Markup.h"
#include "Proxies/KyProxyBusBlocks.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <new>

namespace {

// Where the description starts in the firmware flash.
constexpr int DescriptionOffset = 0x10000;

// Texts of fixed length.
constexpr size_t BuildDateLength = 16;
constexpr size_t Md5HashLength = 34;

// Package status codes.
constexpr int StatusUndetermined = -1;
constexpr int StatusUpToDate = 0;
constexpr int StatusBeta = 1;
constexpr int StatusOld = 2;
constexpr int StatusNew = 3;
constexpr int StatusTainted = 4;
constexpr int StatusObsolete = 5;

// The rank of a status; the highest rank of the variants is the package's.
int StatusRank(int status)
{
    // Ranks do not follow the code values: new (code 3) ranks 1 while beta (code 1) ranks 2, so
    // comparing the codes directly would pick the wrong variant. A status code added above needs
    // its own case here, or it ranks as undetermined.
    switch (status)
    {
    case StatusUpToDate: return 0;
    case StatusNew: return 1;
    case StatusBeta: return 2;
    case StatusOld: return 3;
    case StatusTainted: return 4;
    case StatusObsolete: return 5;
    default: return 6;      // undetermined
    }
}

// Compares down to the minute, the finest unit ParseBuildDate reads.
bool SameDate(const KyFwBuildDateTime& a, const KyFwBuildDateTime& b)
{
    return a.m_Year == b.m_Year && a.m_Month == b.m_Month && a.m_Day == b.m_Day
           && a.m_Hour == b.m_Hour && a.m_Minute == b.m_Minute;
}

// The status of one variant from its version, the last released version,
// whether its build date is the released one's and whether that release
// is obsolete.
int VariantStatus(int version, int lastVersion, bool hasReleaseDate, bool matches,
                  bool obsolete)
{
    // A negative last version leaves nothing to compare with, so the dates are not looked at.
    if (lastVersion < 0)
        return StatusUndetermined;
    if (version > lastVersion)
        return StatusNew;
    if (version == lastVersion)
    {
        // At the last released version, a matching date means up to date and a missing release
        // date means beta. A differing date or an obsolete release falls through to the final
        // return.
        if (matches && !obsolete)
            return StatusUpToDate;
        if (!hasReleaseDate && !obsolete)
            return StatusBeta;
    }
    else if (matches && !obsolete)
        return StatusOld;
    // Reached at the last version or an older one. A match that gets here belongs to an obsolete
    // release, the rest is tainted: version 2 with last version 3 and no release date on record
    // has matches false and ends as tainted.
    return matches ? StatusObsolete : StatusTainted;
}

// Reads one variant at the current element of the markup ("Variant").
NURVO_RESULT ParseVariantElement(Markup& xml, KyFirmwareVariantDescInt& variant)
{
    // The variant number is not an attribute of its own; ParseVariant takes it from the last digit
    // of the mnemonic. The chain of result checks keeps the first error and skips the parsers
    // after it.
    variant.m_Mnemonic = xml.Attrib(L"mnem");
    NURVO_RESULT result = PcieDevice::ParseVariant(variant.m_Mnemonic, variant.m_Variant);
    if (result == NURVO_OK)
        result = PcieDevice::ParseInt(xml.Attrib(L"version"), variant.m_Version, 10);
    if (result == NURVO_OK)
        result = PcieDevice::ParseBuildDate(xml.Attrib(L"build_date"), variant.m_BuildDate);
    if (result != NURVO_OK)
        return result;

    // From here the position is inside the Variant element. The error returns below leave it
    // there, which is fine as the caller then gives up the whole document.
    if (!xml.IntoElem())
        return NURVO_E_INVALID_FORMAT;
    if (!xml.FindElem(L"Name"))
        return NURVO_E_INVALID_FORMAT;
    variant.m_Name = xml.Attrib(L"desc");
    // The one optional child: without it the description stays as it was, while a missing Name,
    // Image or BootCode refuses the variant.
    if (xml.FindElem(L"Description"))
        variant.m_Description = PcieDevice::Trim(xml.ElemText());
    if (!xml.FindElem(L"Image"))
        return NURVO_E_INVALID_FORMAT;
    // The address is hexadecimal and must carry its 0x prefix, the size is decimal.
    result = PcieDevice::ParseInt(xml.Attrib(L"address"), variant.m_ImageAddress, 16);
    if (result == NURVO_OK)
        result = PcieDevice::ParseInt(xml.Attrib(L"size"), variant.m_ImageSize, 10);
    if (result == NURVO_OK)
        result = PcieDevice::ParseBool(xml.Attrib(L"compressed"), variant.m_Compressed);
    if (result == NURVO_OK)
        result = PcieDevice::ParseMd5Hash(xml.Attrib(L"md5_hash"), variant.m_Md5Hash);
    if (result != NURVO_OK)
        return result;
    if (!xml.FindElem(L"BootCode"))
        return NURVO_E_INVALID_FORMAT;
    result = PcieDevice::ParseBootCode(xml.Attrib(L"data"), variant.m_BootCode);
    if (result != NURVO_OK)
        return result;
    // Back to the Variant element itself, so that the caller's next search continues with its
    // siblings.
    xml.OutOfElem();
    return NURVO_OK;
}

} // namespace

//-----------------------------------------------------------------------------
// Value parsers

NURVO_RESULT PcieDevice::ParseInt(const std::wstring& text, int& value, int base)
{
    // The space skips leading white space and the literal prefix has to be in the text: in base 16
    // "0x10" gives 16 but "10" is refused, in base 8 "017" gives 15. Scanning stops at the first
    // character that is no digit of the base.
    const wchar_t* format = nullptr;
    switch (base)
    {
    case 8: format = L" 0%o"; break;
    case 10: format = L" %d"; break;
    case 16: format = L" 0x%x"; break;
    default: return NURVO_E_INVALID_FORMAT;
    }
    // Scanned into a local, so value keeps its old content when the text is refused.
    int parsed = 0;
    if (std::swscanf(text.c_str(), format, &parsed) != 1)
        return NURVO_E_INVALID_FORMAT;
    value = parsed;
    return NURVO_OK;
}

// An empty text counts as false, so a variant with an empty compressed attribute is read as
// uncompressed. The match is exact: "True" or "1" is an invalid format.
NURVO_RESULT PcieDevice::ParseBool(const std::wstring& text, bool& value)
{
    if (text == L"true")
        value = true;
    else if (text == L"false" || text.empty())
        value = false;
    else
        return NURVO_E_INVALID_FORMAT;
    return NURVO_OK;
}

// Accepts an empty text, which gives an empty hash, or one of exactly Md5HashLength characters,
// copied as they stand, prefix or not.
NURVO_RESULT PcieDevice::ParseMd5Hash(const std::wstring& text, std::string& hash)
{
    if (!text.empty() && text.size() != Md5HashLength)
        return NURVO_E_INVALID_FORMAT;
    hash.assign(text.size(), '\0');
    for (size_t i = 0; i < text.size(); i++)
        hash[i] = static_cast<char>(text[i]);
    return NURVO_OK;
}

NURVO_RESULT PcieDevice::ParseBootCode(const std::wstring& text, std::vector<uint8_t>& code)
{
    // Four characters are the 0x prefix and one byte, so an empty boot code is refused, as is an
    // odd number of digits.
    if (text.size() < 4 || text.size() % 2 != 0 || text.compare(0, 2, L"0x") != 0)
        return NURVO_E_INVALID_FORMAT;
    // Filled aside and swapped in at the end, so a bad digit pair leaves code unchanged. "0x1A2B"
    // has 6 characters and gives 2 bytes: the pair at 2 is 0x1A, the pair at 4 is 0x2B.
    std::vector<uint8_t> bytes((text.size() - 2) / 2);
    for (size_t i = 0; i < bytes.size(); i++)
    {
        int value = 0;
        // ParseInt wants the prefix in base 16, so it is put before each pair.
        const NURVO_RESULT result = ParseInt(L"0x" + text.substr(2 + 2 * i, 2), value, 16);
        if (result != NURVO_OK)
            return result;
        bytes[i] = static_cast<uint8_t>(value);
    }
    code.swap(bytes);
    return NURVO_OK;
}

NURVO_RESULT PcieDevice::ParseVariant(const std::wstring& text, int& variant)
{
    // Takes one digit after an underscore, with at least three characters before it: "FPGA_2"
    // gives 2, "FW_2" is too short, and "FPGA_12" fails because the character before the last is
    // no underscore.
    const size_t length = text.size();
    if (length <= 4 || text[length - 2] != L'_' || text[length - 1] < L'0'
        || text[length - 1] > L'9')
        return NURVO_E_INVALID_FORMAT;
    variant = text[length - 1] - L'0';
    return NURVO_OK;
}

NURVO_RESULT PcieDevice::ParseBuildDate(const std::wstring& text, KyFwBuildDateTime& date)
{
    if (text.size() != BuildDateLength)
        return NURVO_E_INVALID_FORMAT;
    struct Field
    {
        size_t m_Start, m_Length;
        int32_t* m_pValue;
    };
    // Fixed positions in the 16 characters. The separators at 4, 7, 10 and 13 are skipped without
    // a check.
    const Field fields[] = {{0, 4, &date.m_Year},
                            {5, 2, &date.m_Month},
                            {8, 2, &date.m_Day},
                            {11, 2, &date.m_Hour},
                            {14, 2, &date.m_Minute}};
    // The fields are written one by one, so a failure leaves those before it already set in date.
    // Base 10 reads a padded "08" as 8.
    for (const Field& field : fields)
    {
        int value = 0;
        const NURVO_RESULT result = ParseInt(text.substr(field.m_Start, field.m_Length), value, 10);
        if (result != NURVO_OK)
            return result;
        *field.m_pValue = value;
    }
    return NURVO_OK;
}

std::wstring PcieDevice::Trim(const std::wstring& text)
{
    size_t first = 0;
    size_t last = text.size();
    // For a text of white space alone, first runs up to last, the second loop has nothing to do
    // and the result is empty.
    while (first < last && std::iswspace(text[first]))
        first++;
    while (last > first && std::iswspace(text[last - 1]))
        last--;
    return text.substr(first, last - first);
}

//-----------------------------------------------------------------------------
// The document

NURVO_RESULT PcieDevice::ParseFwPackageDescr(const uint8_t* bytes, int count,
                                             KyFirmwarePackageDescInt& desc)
{
    if (bytes == nullptr || count <= 0)
        return NURVO_E_NOT_FOUND;
    // The document must end in a zero byte within the bytes read; without one the flash is taken
    // to hold no description. NURVO_E_NOT_FOUND stands for no document, NURVO_E_INVALID_FORMAT for
    // one that lacks a required part.
    const uint8_t* end = std::find(bytes, bytes + count, 0);
    if (end == bytes + count)
        return NURVO_E_NOT_FOUND;
    // Widens byte by byte, with no decoding of multi-byte characters.
    std::wstring text(bytes, end);

    Markup xml;
    if (!xml.SetDoc(text) || !xml.FindElem(L"FpgaInfo"))
        return NURVO_E_NOT_FOUND;
    desc.m_Mnemonic = xml.Attrib(L"mnem");
    if (xml.Attrib(L"kind") != L"PACKAGE")
        return NURVO_E_INVALID_FORMAT;
    if (!xml.IntoElem() || !xml.FindElem(L"Version"))
        return NURVO_E_INVALID_FORMAT;
    NURVO_RESULT result = ParseInt(xml.Attrib(L"version"), desc.m_Version, 10);
    if (result != NURVO_OK)
        return result;
    // An unreadable package date is no reason to refuse the package.
    ParseBuildDate(xml.Attrib(L"build_date"), desc.m_BuildDate);

    // The caller's object may still hold the variants of an earlier read.
    desc.m_Variants.clear();
    if (!xml.FindElem(L"Variants") || !xml.IntoElem())
        return NURVO_E_INVALID_FORMAT;
    while (xml.FindElem(L"Variant"))
    {
        KyFirmwareVariantDescInt variant;
        result = ParseVariantElement(xml, variant);
        if (result != NURVO_OK)
            return result;
        // The number is the map's key, so a second variant with the same number replaces the
        // first.
        const int number = variant.m_Variant;
        desc.m_Variants[number] = std::move(variant);
    }
    xml.OutOfElem();
    xml.OutOfElem();
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// The device's description

NURVO_RESULT PcieDevice::ReadFwPackageDesc(KyFirmwarePackageDescInt& desc, bool refresh)
{
    // A failed read is cached too: later calls without refresh get the same error and do not touch
    // the flash again.
    if (!refresh && m_FwPackageCached)
    {
        desc = m_FwPackage;
        return m_FwPackageResult;
    }
    // Dropped before the flash is asked for, so the early returns below leave nothing cached and
    // the next call tries again.
    m_FwPackageCached = false;
    KyProxySPIMF* flash = nullptr;
    KyProxySPIMF::FlashProperties props;
    NURVO_RESULT result = AcquireFirmwareFlash(flash, props);
    if (result != NURVO_OK)
        return result;

    std::vector<uint8_t> sector;
    try
    {
        // One sector is the limit for the description with its zero byte. A negative size becomes
        // 0, which the parser reports as not found.
        sector.resize(static_cast<size_t>(props.m_SectorSize > 0 ? props.m_SectorSize : 0));
    }
    catch (const std::bad_alloc&)
    {
        // A successful acquire leaves the flash held for exclusive access, so each way out after
        // it has to release it.
        flash->ExclusiveAccess(KY_EXCL_ACCESS_RELEASE);
        return NURVO_E_OUT_OF_MEM;
    }
    int read = 0;
    result = flash->Read(sector.data(), DescriptionOffset, static_cast<int>(sector.size()), read);
    if (result == NURVO_OK)
        result = ParseFwPackageDescr(sector.data(),
                                     std::min(read, static_cast<int>(sector.size())), desc);
    // Released before the result is looked at, so a failed read or parse does not keep the flash
    // locked.
    flash->ExclusiveAccess(KY_EXCL_ACCESS_RELEASE);

    m_FwPackage = desc;
    m_FwPackageResult = result;
    m_FwPackageCached = true;
    return result;
}

int PcieDevice::FwPackageVersion()
{
    KyFirmwarePackageDescInt desc;
    return ReadFwPackageDesc(desc, false) == NURVO_OK ? desc.m_Version : -1;
}

int PcieDevice::FwPackageStatus()
{
    KyFirmwarePackageDescInt desc;
    if (ReadFwPackageDesc(desc, false) != NURVO_OK)
        return StatusUndetermined;
    // Starts at the lowest rank, so any worse variant replaces it; a package without variants
    // keeps this value.
    int status = StatusUpToDate;
    for (const auto& entry : desc.m_Variants)
    {
        const KyFirmwareVariantDescInt& variant = entry.second;
        const int version = variant.m_Version;
        const int qualifier = m_DeviceInfo.m_IdentityWord2;
        const int number = entry.first;

        int lastVersion = -1;
        if (PropertyGetInt("FIRMWARE_LAST_VER", -1, lastVersion, m_TypeNumber, m_SubType,
                           qualifier, version, number)
            != NURVO_OK)
            return StatusUndetermined;

        // The version is part of the property name: version 3 asks for
        // FIRMWARE_RELEASE_BUILD_DATE_3.
        const std::string suffix = std::to_string(version);
        char text[96] = {};
        // Goes in as the size of the buffer and comes back as the length of the text, which the
        // conversion below relies on.
        int length = static_cast<int>(sizeof(text));
        NURVO_RESULT result =
            PropertyGetString(("FIRMWARE_RELEASE_BUILD_DATE_" + suffix).c_str(), -1, text, length,
                              m_TypeNumber, m_SubType, qualifier, version, number);
        bool hasReleaseDate = false;
        bool matches = false;
        if (result == NURVO_OK)
        {
            hasReleaseDate = true;
            KyFwBuildDateTime released;
            ParseBuildDate(std::wstring(text, text + length), released);
            matches = SameDate(released, variant.m_BuildDate);
        }
        else if (result != NURVO_E_NOT_FOUND)
            return StatusUndetermined;

        bool obsolete = false;
        result = PropertyGetBool(("FIRMWARE_RELEASE_OBSOLETE_" + suffix).c_str(), -1, obsolete,
                                 m_TypeNumber, m_SubType, qualifier, version, number);
        // No such property means not obsolete; any other failure leaves the whole package
        // undetermined.
        if (result == NURVO_E_NOT_FOUND)
            obsolete = false;
        else if (result != NURVO_OK)
            return StatusUndetermined;

        const int own = VariantStatus(version, lastVersion, hasReleaseDate, matches, obsolete);
        // The worst variant decides: one new (rank 1) and one old (rank 3) give an old package.
        if (StatusRank(own) > StatusRank(status))
            status = own;
        // Nothing ranks higher, so the remaining variants cannot change the result.
        if (status == StatusUndetermined)
            break;
    }
    return status;
}
