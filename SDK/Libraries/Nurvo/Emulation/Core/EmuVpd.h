// Vital product data of an emulated PCIe card: the serial EEPROM image and the
// driver's item operations on it.
//
// Image layout (the one the library's VPD formatting writes for a card
// without a PCI bridge block; the VPD starts at byte 88, or where the card's
// family puts it, for example byte 32 behind a USB 3 controller's boot header):
//   0-87     0xFF
//   88       identifier string: 0x82, u16 length L, L bytes
//   91 + L   read-only resource: 0x90, u16 length, ending at byte 255; the
//            items ("KW", length byte, data) are followed by the "RV"
//            checksum item that fills the resource (the bytes from 88 up to
//            and including its first data byte add up to 0)
//   256      read-write resource: 0x91, 0xFC 0x00, items, zero bytes
//   511      end tag 0x78
//   512-     extended area when the image is larger: 0x76, "Valmor", 0x90,
//            u16 length (size - 523), items with keywords of 3 to 15
//            characters (keyword length byte, keyword, u16 data length,
//            data; a zero length byte ends them), end tag 0x78 in the last
//            byte
// Sections as the driver numbers them: 1 identifier string, 2 read-only,
// 4 read-write, 6 read-only or read-write.
#ifndef NURVO_EMULATION_EMUVPD_H
#define NURVO_EMULATION_EMUVPD_H

#include "Core/EmuFiles.h"

#include <string>
#include <utility>
#include <vector>

class EmuVpd
{
public:
    using Items = std::vector<std::pair<std::string, std::string>>;

    static constexpr size_t MinSize = 512;
    static constexpr size_t VpdStart = 88;
    static constexpr size_t MaxItemLength = 63;
    static constexpr size_t MaxExtItemLength = 0xFFFF;

    // Opens the image file, creating it with the identifier string and the
    // items when it does not exist; start is where the VPD begins.
    bool Init(const std::string& path, size_t size, const std::string& id, const Items& roItems,
              const Items& rwItems, std::string& error, size_t start = VpdStart);

    // The driver's VPD request (one layout in both drivers): commands 1 read
    // item, 2 write item, 3 delete item, 4 read raw, 5 write raw, with the
    // input behind the size header; 0 with the reply (empty when there is
    // none), or a driver status.
    int Request(const std::vector<uint8_t>& in, std::vector<uint8_t>& reply);

    // Driver operations; each returns 0 or a driver status.
    int ReadRaw(uint32_t start, uint32_t length, uint8_t* data) const;
    int WriteRaw(uint32_t start, uint32_t length, const uint8_t* data);
    int ReadItem(uint32_t section, const std::string& keyword, std::string& data) const;
    int WriteItem(uint32_t section, const std::string& keyword, const std::string& data);
    int DeleteItem(uint32_t section, const std::string& keyword);

    // The image with the content, for a new card.
    static bool BuildImage(size_t size, const std::string& id, const Items& roItems,
                           const Items& rwItems, const Items& extItems, std::vector<uint8_t>& image,
                           size_t start = VpdStart);

private:
    EmuImageFile m_File;
    size_t m_Start = VpdStart;
};

#endif // NURVO_EMULATION_EMUVPD_H
