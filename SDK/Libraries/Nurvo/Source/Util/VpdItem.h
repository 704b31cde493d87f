// Vital product data items and the two on-device layouts they are read from.
//
// PCI layout (classic PCIe cards and USB devices): an identifier-string
// resource (tag 0x82, 16-bit little-endian length, the text) followed by the
// read-only resource (tag 0x90, 16-bit length), whose items are two keyword
// characters, a length byte and the value; the checksum item "RV" ends the
// listing. The read-write resource (tag 0x91) holds items of the same form.
//
// Item layout (network-attached devices and the newer PCIe driver): each item
// is a header byte (high nibble: keyword length k, low nibble: item type), k
// keyword bytes, a length byte n, n value bytes and two more bytes. Type 0xE
// is a stored item, type 0 a deleted one; a header byte 0xFF ends the list.
//
// The walks only read inside the area they are given: an item that would
// reach beyond it ends the walk (PCI layout) or fails it (item layout).
#ifndef NURVO_UTIL_VPDITEM_H
#define NURVO_UTIL_VPDITEM_H

#include "Nurvo.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

// One VPD item; owns its keyword and value arrays.
class VpdItem
{
public:
    VpdItem();
    // Copies the keyword (keywordLength characters) and the value.
    VpdItem(const char* keyword, int keywordLength, const uint8_t* data, int length);
    virtual ~VpdItem();
    VpdItem(const VpdItem& other);
    VpdItem& operator=(const VpdItem& other);

    char* m_Keyword;        // NUL-terminated
    char* m_Data;           // m_Length value bytes and a NUL byte
    int m_Length;

private:
    void Assign(const char* keyword, int keywordLength, const uint8_t* data, int length);
    void Free();
};

typedef std::list<VpdItem> VpdItemList;

namespace VpdLayout {

// The resource tags and the checksum keyword of the PCI layout.
constexpr uint8_t TagIdString = 0x82;
constexpr uint8_t TagReadOnly = 0x90;
constexpr uint8_t TagReadWrite = 0x91;
// The read-only tag must lie within this many bytes of the identifier tag.
constexpr size_t MaxRoTagDistance = 168;

// Item-layout header byte that ends the list, and the item types.
constexpr uint8_t ItemEnd = 0xFF;
constexpr int ItemTypeDeleted = 0x0;
constexpr int ItemTypeStored = 0xE;

// Where the PCI layout starts in the raw read-only image of a device of the
// type number: 32 on USB 3 devices (type numbers 300 to 399, behind the
// controller's boot header), else 99 when byte 99 holds the identifier tag
// (behind a PCI bridge's configuration block), else 88.
size_t PciLayoutStart(const uint8_t* buffer, size_t size, int typeNumber);

// Whether a resource with the tag starts at the offset and its tag and
// 16-bit length lie inside the buffer; the length is returned.
bool VpdIsValidResource(const uint8_t* buffer, size_t size, size_t offset, uint8_t tag,
                        size_t& length);

// The offset of the read-only resource's tag, given the offset of the
// identifier-string tag. NURVO_E_EEPROM_FORMAT when there is no identifier
// string, or the read-only tag does not follow it directly within
// MaxRoTagDistance bytes of it.
NURVO_RESULT VpdFindStartOfRoSection(const uint8_t* buffer, size_t size, size_t idOffset,
                                     size_t& roOffset);

// Appends the PCI-layout items that start at the offset: up to the first
// invalid item (keyword characters other than '0'-'9' and 'A'-'Z', or a
// value beyond the buffer) or the checksum item "RV", which is not listed.
NURVO_RESULT VpdReadAllItems(const uint8_t* buffer, size_t size, size_t offset,
                             VpdItemList& items);

// Appends the stored items of an item-layout area. NURVO_E_EEPROM_FORMAT for
// a header of another type, a keyword length of 0, or an item that reaches
// beyond the area; the items before it stay in the list.
NURVO_RESULT VpdReadAllItemsOfArea(const uint8_t* buffer, size_t size, VpdItemList& items);

//-----------------------------------------------------------------------------
// Default texts of the manufacturing tool

// "Rev %d" with revision / 100 when revision % 100 is 0, else "Rev %d.%d".
std::wstring DefaultRevisionText(unsigned revision);
// The two-digit manufacturer code: "01", "03", "04", "05", "06" for those
// codes, "00" for every other.
std::wstring DefaultManufacturerText(unsigned code);

// The board manufacturer's name of a manufacturer code: "Valmor" for 1, the
// names of five other board makers for 2 to 6, "UNKNOWN" for any other code.
const wchar_t* ManufacturerName(int code);

} // namespace VpdLayout

#endif // NURVO_UTIL_VPDITEM_H
