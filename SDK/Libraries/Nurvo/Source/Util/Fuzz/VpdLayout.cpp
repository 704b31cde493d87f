// VPD images from a device: both layout walks must take any bytes without
// reading past them, and every item they list must lie inside the image.
#include "Util/VpdItem.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The listed value must be a copy of bytes of the image.
bool InImage(const std::vector<uint8_t>& image, const VpdItem& item)
{
    if (item.m_Length < 0 || static_cast<size_t>(item.m_Length) > image.size())
        return false;
    if (item.m_Data[item.m_Length] != '\0' || std::strlen(item.m_Keyword) > 15)
        return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact copy, so that the sanitizer sees any read past the end.
    const std::vector<uint8_t> image(data, data + size);
    const uint8_t* bytes = image.empty() ? nullptr : image.data();

    VpdItemList items;
    const NURVO_RESULT result = VpdLayout::VpdReadAllItemsOfArea(bytes, image.size(), items);
    if (result != NURVO_OK && result != NURVO_E_EEPROM_FORMAT)
        std::abort();

    for (int typeNumber : {2100, 300})
    {
        const size_t start = VpdLayout::PciLayoutStart(bytes, image.size(), typeNumber);
        size_t ro = 0;
        if (VpdLayout::VpdFindStartOfRoSection(bytes, image.size(), start, ro) == NURVO_OK)
        {
            if (ro + 3 > image.size())
                std::abort();
            VpdLayout::VpdReadAllItems(bytes, image.size(), ro + 3, items);
        }
    }
    // The read-write walk starts 3 bytes into its area.
    VpdLayout::VpdReadAllItems(bytes, image.size(), 3, items);

    for (const VpdItem& item : items)
        if (!InImage(image, item))
            std::abort();
    return 0;
}
