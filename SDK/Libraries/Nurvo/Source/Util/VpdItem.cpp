/*
 * Holds keyword and value pairs as heap copies and parses device memory images into lists of them.
 * In the PCI layout, PciLayoutStart gives the offset of the identifier string,
 * VpdFindStartOfRoSection steps from there to the read-only tag, and VpdReadAllItems walks the
 * items from the offset it is given. VpdReadAllItemsOfArea walks the other layout alone. Both
 * walks append to the caller's list, so earlier entries stay. The functions at the end turn
 * revision and manufacturer numbers into text.
 */
#include "Util/VpdItem.h"

#include <cstring>
#include <cwchar>

//-----------------------------------------------------------------------------
// VpdItem

VpdItem::VpdItem() : m_Keyword(nullptr), m_Data(nullptr), m_Length(0)
{
    Assign("", 0, nullptr, 0);
}

VpdItem::VpdItem(const char* keyword, int keywordLength, const uint8_t* data, int length)
    : m_Keyword(nullptr), m_Data(nullptr), m_Length(0)
{
    Assign(keyword, keywordLength, data, length);
}

VpdItem::~VpdItem()
{
    Free();
}

VpdItem::VpdItem(const VpdItem& other) : m_Keyword(nullptr), m_Data(nullptr), m_Length(0)
{
    // The keyword's length is not stored, so it is measured up to the NUL; the value's comes from
    // m_Length because a value may contain zero bytes.
    Assign(other.m_Keyword, static_cast<int>(std::strlen(other.m_Keyword)),
           reinterpret_cast<const uint8_t*>(other.m_Data), other.m_Length);
}

VpdItem& VpdItem::operator=(const VpdItem& other)
{
    // Without this test, assigning an item to itself would delete the arrays it is about to copy.
    if (this != &other)
    {
        Free();
        Assign(other.m_Keyword, static_cast<int>(std::strlen(other.m_Keyword)),
               reinterpret_cast<const uint8_t*>(other.m_Data), other.m_Length);
    }
    return *this;
}

// Overwrites both pointers without releasing them, so the members must be null or freed first. A
// null source or a negative length counts as empty, and even an empty item gets two one-byte
// arrays, which keeps m_Keyword valid for the strlen of a later copy.
void VpdItem::Assign(const char* keyword, int keywordLength, const uint8_t* data, int length)
{
    if (keywordLength < 0 || keyword == nullptr)
        keywordLength = 0;
    if (length < 0 || data == nullptr)
        length = 0;
    m_Keyword = new char[static_cast<size_t>(keywordLength) + 1];
    if (keywordLength > 0)
        std::memcpy(m_Keyword, keyword, static_cast<size_t>(keywordLength));
    m_Keyword[keywordLength] = '\0';
    m_Data = new char[static_cast<size_t>(length) + 1];
    if (length > 0)
        std::memcpy(m_Data, data, static_cast<size_t>(length));
    m_Data[length] = '\0';
    m_Length = length;
}

void VpdItem::Free()
{
    delete[] m_Keyword;
    m_Keyword = nullptr;
    delete[] m_Data;
    m_Data = nullptr;
    m_Length = 0;
}

//-----------------------------------------------------------------------------
// Layouts

namespace VpdLayout {

namespace {

constexpr size_t PciStartUsb3 = 32;
constexpr size_t PciStartBridge = 99;
constexpr size_t PciStartDefault = 88;

// Tag and 16-bit length of a PCI resource; item header of the PCI layout.
constexpr size_t ResourceHeaderSize = 3;
constexpr size_t PciItemHeaderSize = 3;

// Tests the character codes directly, so lowercase letters, zero bytes and 0xFF all end the walk
// in VpdReadAllItems.
bool IsKeywordChar(uint8_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

} // namespace

size_t PciLayoutStart(const uint8_t* buffer, size_t size, int typeNumber)
{
    if (typeNumber >= 300 && typeNumber <= 399)
        return PciStartUsb3;
    // The size test comes first so that byte 99 is read only when the image has at least 100
    // bytes. The returned start may still lie beyond a short image; VpdIsValidResource rejects
    // such an offset.
    if (buffer != nullptr && size > PciStartBridge && buffer[PciStartBridge] == TagIdString)
        return PciStartBridge;
    return PciStartDefault;
}

bool VpdIsValidResource(const uint8_t* buffer, size_t size, size_t offset, uint8_t tag,
                        size_t& length)
{
    // Testing offset against size first keeps the subtraction from wrapping below zero. Only the
    // three header bytes are checked here: the length may reach past the buffer, and it is written
    // only on success.
    if (buffer == nullptr || offset >= size || size - offset < ResourceHeaderSize)
        return false;
    if (buffer[offset] != tag)
        return false;
    // Low byte first: 0x10 followed by 0x01 gives 0x0110, or 272.
    length = static_cast<size_t>(buffer[offset + 1]) | (static_cast<size_t>(buffer[offset + 2]) << 8);
    return true;
}

NURVO_RESULT VpdFindStartOfRoSection(const uint8_t* buffer, size_t size, size_t idOffset,
                                     size_t& roOffset)
{
    size_t idLength = 0;
    if (!VpdIsValidResource(buffer, size, idOffset, TagIdString, idLength))
        return NURVO_E_EEPROM_FORMAT;
    // With the identifier at 88 and a text of 20 bytes, distance is 23 and the read-only tag must
    // be at 111. The longest text accepted is 164 bytes, for a distance of 167.
    const size_t distance = ResourceHeaderSize + idLength;
    if (distance >= MaxRoTagDistance)
        return NURVO_E_EEPROM_FORMAT;
    size_t roLength = 0;
    if (!VpdIsValidResource(buffer, size, idOffset + distance, TagReadOnly, roLength))
        return NURVO_E_EEPROM_FORMAT;
    roOffset = idOffset + distance;
    return NURVO_OK;
}

// The offset must be that of the first item, which lies three bytes behind the read-only tag. The
// result is NURVO_OK even when nothing was listed.
NURVO_RESULT VpdReadAllItems(const uint8_t* buffer, size_t size, size_t offset,
                             VpdItemList& items)
{
    if (buffer == nullptr)
        return NURVO_OK;
    size_t pos = offset;
    while (pos < size && size - pos >= PciItemHeaderSize)
    {
        const uint8_t* item = buffer + pos;
        if (!IsKeywordChar(item[0]) || !IsKeywordChar(item[1]))
            break;
        const size_t length = item[2];
        // The loop condition guarantees three header bytes, so this subtraction cannot wrap.
        if (length > size - pos - PciItemHeaderSize)
            break;
        if (item[0] == 'R' && item[1] == 'V')
            break;
        items.emplace_back(reinterpret_cast<const char*>(item), 2, item + PciItemHeaderSize,
                           static_cast<int>(length));
        pos += PciItemHeaderSize + length;
    }
    return NURVO_OK;
}

NURVO_RESULT VpdReadAllItemsOfArea(const uint8_t* buffer, size_t size, VpdItemList& items)
{
    if (buffer == nullptr)
        return NURVO_OK;
    size_t pos = 0;
    while (pos < size)
    {
        const uint8_t header = buffer[pos];
        // Must precede the nibble split, because 0xFF would otherwise decode to type 0xF and fail
        // as a format error.
        if (header == ItemEnd)
            break;
        // A header of 0x2E means a two-character keyword and a stored item. At position 0 its
        // length byte is at 3; with three value bytes the next item starts at 3 + 1 + 3 + 2 = 9.
        // An area that stops without an end byte, or right behind a value, ends the loop normally.
        const size_t keywordLength = header >> 4;
        const int type = header & 0x0F;
        if (keywordLength == 0 || (type != ItemTypeStored && type != ItemTypeDeleted))
            return NURVO_E_EEPROM_FORMAT;
        // Header, keyword and length byte, then the value: all inside the area.
        const size_t lengthPos = pos + 1 + keywordLength;
        if (lengthPos >= size)
            return NURVO_E_EEPROM_FORMAT;
        const size_t length = buffer[lengthPos];
        if (length > size - lengthPos - 1)
            return NURVO_E_EEPROM_FORMAT;
        if (type == ItemTypeStored)
            items.emplace_back(reinterpret_cast<const char*>(buffer + pos + 1),
                               static_cast<int>(keywordLength), buffer + lengthPos + 1,
                               static_cast<int>(length));
        // The two bytes after the value belong to the item.
        pos = lengthPos + 1 + length + 2;
    }
    return NURVO_OK;
}

std::wstring DefaultRevisionText(unsigned revision)
{
    // The longest text, for a 32-bit revision, has 15 characters, so 32 are enough. 210 gives "Rev
    // 2.10" and 200 gives "Rev 2".
    wchar_t text[32];
    if (revision % 100 == 0)
        std::swprintf(text, 32, L"Rev %d", static_cast<int>(revision / 100));
    else
        std::swprintf(text, 32, L"Rev %d.%d", static_cast<int>(revision / 100),
                      static_cast<int>(revision % 100));
    return text;
}

std::wstring DefaultManufacturerText(unsigned code)
{
    switch (code)
    {
    case 1:
        return L"01";
    case 3:
        return L"03";
    case 4:
        return L"04";
    case 5:
        return L"05";
    case 6:
        return L"06";
    default:
        return L"00";
    }
}

const wchar_t* ManufacturerName(int code)
{
    static const wchar_t* const names[] = {
        L"Valmor", L"Korvane", L"Brightel", L"Mesatron", L"Quillon", L"Tarsek",
    };
    // Codes count from 1 and the array from 0, so this range test also protects the index below.
    if (code < 1 || code > 6)
        return L"UNKNOWN";
    return names[code - 1];
}

} // namespace VpdLayout
