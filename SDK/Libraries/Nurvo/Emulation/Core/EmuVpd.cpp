/*
 * Keeps a card's vital product data as a byte image in a file and answers the driver's requests on
 * it. Request decodes the command and passes it to the raw or the item methods. Raw access copies
 * bytes of the image; item access has Parse turn the image into a Model, and a change edits the
 * Model and has Build lay the image out anew, checksum included. Parse and Build must therefore
 * agree on the layout. The methods return 0 or a positive EmuStatus code, which is not yet negated
 * as an ioctl result.
 */
#include "Core/EmuVpd.h"

#include "Core/EmuStatus.h"
#include "Core/EmuWire.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t RoEnd = 256;           // the read-only resource ends before it
constexpr size_t RwTag = 256;
// Tag and length take 3 bytes, so the data fills 259 to 510 and ends right before EndTag.
constexpr size_t RwDataSize = 252;
constexpr size_t EndTag = 511;
constexpr size_t ExtStart = 512;
constexpr size_t ExtHdrSize = 10;       // 0x76, "Valmor", 0x90, u16 length

constexpr uint32_t SectionId = 1;
constexpr uint32_t SectionRo = 2;
constexpr uint32_t SectionRw = 4;
// The sum of the two section codes, but the code compares it as a value of its own and does not
// test bits.
constexpr uint32_t SectionRoRw = 6;

// The image taken apart. The checksum item is not kept in m_Ro, because Build makes it afresh.
struct Model
{
    size_t m_Start = EmuVpd::VpdStart;  // 99 behind a longer bridge block
    std::string m_Id;
    EmuVpd::Items m_Ro;
    EmuVpd::Items m_Rw;
    EmuVpd::Items m_Ext;
    bool m_HasExt = false;
};

// Zero fill and 0xFF are not keyword characters, which is how the scan of the items finds their
// end.
bool IsKeywordChar(uint8_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

// Little-endian; the caller makes sure that pos + 1 lies in the image.
unsigned Get16(const std::vector<uint8_t>& image, size_t pos)
{
    return image[pos] | (image[pos + 1] << 8);
}

void Put16(std::vector<uint8_t>& image, size_t pos, size_t value)
{
    image[pos] = static_cast<uint8_t>(value);
    image[pos + 1] = static_cast<uint8_t>(value >> 8);
}

// Reads "KW" n data items from [pos, end) until an item that is not valid.
void ParsePciItems(const std::vector<uint8_t>& image, size_t pos, size_t end, EmuVpd::Items& items,
                   bool skipChecksum)
{
    while (pos + 3 <= end && IsKeywordChar(image[pos]) && IsKeywordChar(image[pos + 1]))
    {
        size_t length = image[pos + 2];
        // An item that would run past the resource ends the list; the items before it still count.
        if (pos + 3 + length > end)
            break;
        std::string keyword(reinterpret_cast<const char*>(&image[pos]), 2);
        // The checksum item closes the read-only items and covers the rest of the resource. In the
        // read-write resource RV is an ordinary item.
        if (keyword == "RV" && skipChecksum)
            break;
        items.emplace_back(keyword, std::string(reinterpret_cast<const char*>(&image[pos + 3]), length));
        pos += 3 + length;
    }
}

// The image's items; false when its structure is broken.
bool Parse(const std::vector<uint8_t>& image, Model& model, size_t start)
{
    if (image.size() < EmuVpd::MinSize)
        return false;
    // An image whose tag stands at 99 is read from there, and Build writes it back to the same
    // place through m_Start. A start other than the default is taken as it is.
    model.m_Start = start == EmuVpd::VpdStart && image[99] == 0x82 ? 99 : start;
    size_t pos = model.m_Start;
    if (image[pos] != 0x82)
        return false;
    size_t idLength = Get16(image, pos + 1);
    size_t roTag = pos + 3 + idLength;
    // The bound is tested first, so a large identifier length cannot lead to a read behind the
    // read-only part.
    if (roTag + 3 > RoEnd || image[roTag] != 0x90)
        return false;
    model.m_Id.assign(reinterpret_cast<const char*>(&image[pos + 3]), idLength);
    size_t roEnd = roTag + 3 + Get16(image, roTag + 1);
    if (roEnd > RoEnd)
        return false;
    ParsePciItems(image, roTag + 3, roEnd, model.m_Ro, true);
    if (image[RwTag] != 0x91)
        return false;
    // The length stored behind the tag is not used; the resource has a fixed size.
    ParsePciItems(image, RwTag + 3, RwTag + 3 + RwDataSize, model.m_Rw, false);

    model.m_HasExt = image.size() > ExtStart + ExtHdrSize && image[ExtStart] == 0x76 &&
                     std::memcmp(&image[ExtStart + 1], "Valmor", 6) == 0 && image[ExtStart + 7] == 0x90;
    // Without an extended area the image is still valid, and m_Ext stays empty.
    if (!model.m_HasExt)
        return true;
    size_t extPos = ExtStart + ExtHdrSize;
    // The last byte is kept for the end tag.
    size_t extEnd = image.size() - 1;
    // An entry is a length byte, the keyword, a 16-bit data length and the data. A 3-character
    // keyword at 522 with 4 data bytes has its data at 528 and the next entry at 532. A length
    // byte of 0 ends the list. Unlike the PCI items, a broken entry here fails the whole parse.
    while (extPos < extEnd && image[extPos] != 0)
    {
        size_t keyLength = image[extPos];
        if (keyLength > 15 || extPos + 1 + keyLength + 2 > extEnd)
            return false;
        std::string keyword(reinterpret_cast<const char*>(&image[extPos + 1]), keyLength);
        size_t length = Get16(image, extPos + 1 + keyLength);
        size_t data = extPos + 3 + keyLength;
        if (data + length > extEnd)
            return false;
        model.m_Ext.emplace_back(keyword, std::string(reinterpret_cast<const char*>(&image[data]), length));
        extPos = data + length;
    }
    return true;
}

// Build has checked the total size before. The length has one byte, and the keyword must have two
// characters.
void PutPciItems(std::vector<uint8_t>& image, size_t& pos, const EmuVpd::Items& items)
{
    for (const auto& item : items)
    {
        std::memcpy(&image[pos], item.first.data(), 2);
        image[pos + 2] = static_cast<uint8_t>(item.second.size());
        std::memcpy(&image[pos + 3], item.second.data(), item.second.size());
        pos += 3 + item.second.size();
    }
}

size_t PciItemsSize(const EmuVpd::Items& items)
{
    size_t size = 0;
    for (const auto& item : items)
        size += 3 + item.second.size();
    return size;
}

// Writes the model into the image; false when it does not fit.
bool Build(const Model& model, std::vector<uint8_t>& image)
{
    // All size checks come before the first change, so a false result leaves the image untouched.
    size_t pos = model.m_Start;
    size_t roTag = pos + 3 + model.m_Id.size();
    // The read-only items and at least the checksum item (with its byte)
    // must fit before byte 256.
    if (roTag + 3 + PciItemsSize(model.m_Ro) + 4 > RoEnd || PciItemsSize(model.m_Rw) > RwDataSize)
        return false;
    size_t extSize = 0;
    for (const auto& item : model.m_Ext)
        extSize += 3 + item.first.size() + item.second.size();
    // One byte is for the zero that ends the list and one for the end tag: a 1024-byte image holds
    // up to 500 bytes of entries.
    if (!model.m_Ext.empty() && (!model.m_HasExt || ExtStart + ExtHdrSize + extSize + 1 > image.size() - 1))
        return false;

    // The bytes before the start (a bridge block) stay as they are.
    std::fill(image.begin() + static_cast<long>(pos), image.begin() + static_cast<long>(ExtStart), 0);
    image[pos] = 0x82;
    Put16(image, pos + 1, model.m_Id.size());
    std::memcpy(&image[pos + 3], model.m_Id.data(), model.m_Id.size());
    image[roTag] = 0x90;
    // The resource is stretched to byte 256 however few items it has. With the start at 99 and a
    // 20-character identifier, its tag is at 122 and its length 131.
    Put16(image, roTag + 1, RoEnd - (roTag + 3));
    size_t itemPos = roTag + 3;
    PutPciItems(image, itemPos, model.m_Ro);
    // Checksum item over the rest of the resource.
    image[itemPos] = 'R';
    image[itemPos + 1] = 'V';
    // The checksum item takes all that is left: at 200 it gets length 53, for bytes 203 to 255.
    image[itemPos + 2] = static_cast<uint8_t>(RoEnd - (itemPos + 3));
    uint8_t sum = 0;
    for (size_t i = pos; i < itemPos + 3; ++i)
        sum = static_cast<uint8_t>(sum + image[i]);
    // Makes the bytes from the start through this one add up to 0 modulo 256: a sum of 0x3A gives
    // 0xC6. The item's own header is part of the sum, so it must be written first. The zero fill
    // behind it adds nothing.
    image[itemPos + 3] = static_cast<uint8_t>(0 - sum);

    image[RwTag] = 0x91;
    Put16(image, RwTag + 1, RwDataSize);
    itemPos = RwTag + 3;
    PutPciItems(image, itemPos, model.m_Rw);
    image[EndTag] = 0x78;

    if (image.size() > ExtStart + ExtHdrSize && model.m_HasExt)
    {
        // Clearing the area also supplies the zero length byte at which Parse stops.
        std::fill(image.begin() + static_cast<long>(ExtStart), image.end(), 0);
        image[ExtStart] = 0x76;
        std::memcpy(&image[ExtStart + 1], "Valmor", 6);
        image[ExtStart + 7] = 0x90;
        // The data length leaves out the 10 header bytes and the end tag: 501 for a 1024-byte
        // image.
        Put16(image, ExtStart + 8, image.size() - ExtStart - 11);
        size_t extPos = ExtStart + ExtHdrSize;
        for (const auto& item : model.m_Ext)
        {
            image[extPos] = static_cast<uint8_t>(item.first.size());
            std::memcpy(&image[extPos + 1], item.first.data(), item.first.size());
            Put16(image, extPos + 1 + item.first.size(), item.second.size());
            std::memcpy(&image[extPos + 3 + item.first.size()], item.second.data(), item.second.size());
            extPos += 3 + item.first.size() + item.second.size();
        }
        image.back() = 0x78;
    }
    return true;
}

// Gives the first exact match, or end() when there is none.
EmuVpd::Items::iterator FindItem(EmuVpd::Items& items, const std::string& keyword)
{
    for (auto it = items.begin(); it != items.end(); ++it)
        if (it->first == keyword)
            return it;
    return items.end();
}

// The item lists of a section and keyword: 2-character keywords live in the
// PCI resources, longer ones in the extended area.
std::vector<EmuVpd::Items*> Lists(Model& model, uint32_t section, const std::string& keyword)
{
    std::vector<EmuVpd::Items*> lists;
    bool pci = keyword.size() == 2;
    if (!pci)
    {
        // The extended area is a read-only resource that the driver also
        // writes for read-write requests (calibration records go to it).
        if (section == SectionRo || section == SectionRw || section == SectionRoRw)
            lists.push_back(&model.m_Ext);
        return lists;
    }
    // Read-only comes first, so a request for both sections finds an item there before one in the
    // read-write list. The identifier's section or an unknown one gives no list.
    if (section == SectionRo || section == SectionRoRw)
        lists.push_back(&model.m_Ro);
    if (section == SectionRw || section == SectionRoRw)
        lists.push_back(&model.m_Rw);
    return lists;
}

// Two-character keywords must pass the same test as in the item scan, or they would be lost at the
// next parse. Longer ones may hold any characters, since the extended area stores their length.
bool ValidKeyword(const std::string& keyword)
{
    if (keyword.size() < 2 || keyword.size() > 15)
        return false;
    if (keyword.size() == 2)
        return IsKeywordChar(static_cast<uint8_t>(keyword[0])) && IsKeywordChar(static_cast<uint8_t>(keyword[1]));
    return true;
}

} // namespace

bool EmuVpd::BuildImage(size_t size, const std::string& id, const Items& roItems, const Items& rwItems,
                        const Items& extItems, std::vector<uint8_t>& image, size_t start)
{
    // Bytes before the start keep this 0xFF, as Build fills from the start on. A size below the
    // minimum is raised to it.
    image.assign(std::max(size, MinSize), 0xFF);
    Model model;
    model.m_Start = start;
    model.m_Id = id;
    model.m_Ro = roItems;
    model.m_Rw = rwItems;
    model.m_Ext = extItems;
    // The area exists when at least one byte follows its header, the same size condition that
    // Parse uses.
    model.m_HasExt = image.size() > ExtStart + ExtHdrSize;
    return Build(model, image);
}

bool EmuVpd::Init(const std::string& path, size_t size, const std::string& id, const Items& roItems,
                  const Items& rwItems, std::string& error, size_t start)
{
    // Kept for later item requests, which parse the image from this start.
    m_Start = start;
    Items pci[2];
    Items ext;
    const Items* sources[2] = {&roItems, &rwItems};
    for (int i = 0; i < 2; ++i)
        for (const auto& item : *sources[i])
        {
            // Longer keywords are accepted among the read-write items alone, and they go to the
            // extended area.
            bool valid = ValidKeyword(item.first) && (item.first.size() == 2 || i == 1) &&
                         item.second.size() <= (item.first.size() == 2 ? MaxItemLength : MaxExtItemLength);
            if (!valid)
            {
                error = "VPD item \"" + item.first + "\" is not valid";
                return false;
            }
            (item.first.size() == 2 ? pci[i] : ext).push_back(item);
        }
    std::vector<uint8_t> image;
    // The size is tested here because BuildImage would raise a small one without notice.
    if (size < MinSize || !BuildImage(size, id, pci[0], pci[1], ext, image, start))
    {
        error = "the VPD items do not fit an image of " + std::to_string(size) + " bytes";
        return false;
    }
    return m_File.Init(path, image, error);
}

// Commands 1 to 3 read, write and delete an item; 4 and 5 read and write raw bytes. On failure the
// reply stays empty.
int EmuVpd::Request(const std::vector<uint8_t>& in, std::vector<uint8_t>& reply)
{
    using EmuWire::Get;
    constexpr size_t RawHeader = 12;        // command, start, length
    constexpr size_t ItemInput = 36;        // command, section, keyword length and
    constexpr size_t DeleteInput = 32;      // keyword (16 bytes), flags, length
    constexpr size_t KeywordField = 16;
    constexpr size_t ReplyHeader = 4;
    reply.clear();
    if (in.size() < RawHeader)
        return EMU_ST_INVALID_ARG;
    uint32_t command = Get<uint32_t>(in, 0);
    if (command == 4 || command == 5)
    {
        uint32_t start = Get<uint32_t>(in, 4);
        uint32_t length = Get<uint32_t>(in, 8);
        // Bounds the length before it is used to size the reply buffer.
        if (length > m_File.Size())
            return EMU_ST_INVALID_ARG;
        if (command == 5)
            return in.size() < RawHeader + length ? static_cast<int>(EMU_ST_INVALID_ARG)
                                                  : WriteRaw(start, length, &in[RawHeader]);
        // The four header bytes of a raw reply stay 0.
        std::vector<uint8_t> output(ReplyHeader + length, 0);
        if (int status = ReadRaw(start, length, &output[ReplyHeader]))
            return status;
        reply.swap(output);
        return 0;
    }
    if (command < 1 || command > 3)
        return EMU_ST_NOT_SUPPORTED;
    // A delete request ends after the flags, at byte 32; the other two carry a length word there,
    // and a write has its data from byte 36.
    size_t fixed = command == 3 ? DeleteInput : ItemInput;
    if (in.size() < fixed)
        return EMU_ST_INVALID_ARG;
    uint32_t section = Get<uint32_t>(in, 4);
    uint32_t keyLength = Get<uint32_t>(in, 8);
    if (keyLength >= KeywordField)
        return EMU_ST_INVALID_ARG;
    std::string keyword(reinterpret_cast<const char*>(&in[12]), keyLength);
    if (command == 3)
        return DeleteItem(section, keyword);
    uint32_t length = Get<uint32_t>(in, 32);
    if (command == 2)
    {
        if (in.size() < fixed + length)
            return EMU_ST_INVALID_ARG;
        // The write flags do not change what is written.
        return WriteItem(section, keyword, std::string(reinterpret_cast<const char*>(&in[fixed]), length));
    }
    std::string data;
    if (int status = ReadItem(section, keyword, data))
        return status;
    // The full length is reported; as much as the buffer holds is sent.
    reply.assign(ReplyHeader + std::min<size_t>(data.size(), length), 0);
    // A 40-byte item read with length 16 gives a 20-byte reply whose first word is 40, which tells
    // the caller how much room it needs.
    EmuWire::Put<uint32_t>(reply, 0, static_cast<uint32_t>(data.size()));
    std::memcpy(&reply[ReplyHeader], data.data(), reply.size() - ReplyHeader);
    return 0;
}

int EmuVpd::ReadRaw(uint32_t start, uint32_t length, uint8_t* data) const
{
    std::vector<uint8_t> image;
    if (!m_File.Read(image))
        return EMU_ST_DEVICE;
    // The sum is made in 64 bits: start 0xFFFFFFF0 with length 0x20 would wrap to 0x10 in 32 bits
    // and pass.
    if (static_cast<uint64_t>(start) + length > image.size())
        return EMU_ST_INVALID_ARG;
    std::memcpy(data, &image[start], length);
    return 0;
}

// The bytes go in as given and the checksum item is not recomputed; later item requests parse what
// then stands there.
int EmuVpd::WriteRaw(uint32_t start, uint32_t length, const uint8_t* data)
{
    int result = m_File.Update([&](std::vector<uint8_t>& image) {
        if (static_cast<uint64_t>(start) + length > image.size())
            return static_cast<int>(EMU_ST_INVALID_ARG);
        std::memcpy(&image[start], data, length);
        return 0;
    });
    // The callback returns 0 or a positive status, so a negative result comes from the file update
    // itself.
    return result < 0 ? EMU_ST_DEVICE : result;
}

int EmuVpd::ReadItem(uint32_t section, const std::string& keyword, std::string& data) const
{
    std::vector<uint8_t> image;
    if (!m_File.Read(image))
        return EMU_ST_DEVICE;
    Model model;
    if (!Parse(image, model, m_Start))
        return EMU_ST_DEVICE;
    // The identifier has no keyword, so this comes before the keyword check.
    if (section == SectionId)
    {
        data = model.m_Id;
        return 0;
    }
    if (!ValidKeyword(keyword))
        return EMU_ST_INVALID_ARG;
    for (Items* list : Lists(model, section, keyword))
    {
        auto it = FindItem(*list, keyword);
        if (it != list->end())
        {
            data = it->second;
            return 0;
        }
    }
    return EMU_ST_NOT_FOUND;
}

// Reading, changing and rebuilding happen inside one Update call. Since the whole image is laid
// out again, an item may grow or shrink and those behind it move.
int EmuVpd::WriteItem(uint32_t section, const std::string& keyword, const std::string& data)
{
    int result = m_File.Update([&](std::vector<uint8_t>& image) {
        Model model;
        if (!Parse(image, model, m_Start))
            return static_cast<int>(EMU_ST_DEVICE);
        if (section == SectionId)
        {
            // This is the limit of the 16-bit length field; an identifier that leaves too little
            // room for the read-only items fails later, in Build.
            if (data.size() > 0xFFFF)
                return static_cast<int>(EMU_ST_TOO_LONG);
            model.m_Id = data;
        }
        else
        {
            // A write names one section: read-only or read-write.
            if (!ValidKeyword(keyword) || (section != SectionRo && section != SectionRw))
                return static_cast<int>(EMU_ST_INVALID_ARG);
            std::vector<Items*> lists = Lists(model, section, keyword);
            if (lists.empty())
                return static_cast<int>(EMU_ST_INVALID_ARG);
            if (data.size() > (keyword.size() == 2 ? MaxItemLength : MaxExtItemLength))
                return static_cast<int>(EMU_ST_TOO_LONG);
            if (keyword.size() > 2 && !model.m_HasExt)
                return static_cast<int>(EMU_ST_NOT_SUPPORTED);
            // With a single section named there is one list. An item already in it keeps its
            // place, and a new one goes to the end.
            Items& list = *lists.front();
            auto it = FindItem(list, keyword);
            if (it != list.end())
                it->second = data;
            else
                list.emplace_back(keyword, data);
        }
        return Build(model, image) ? 0 : static_cast<int>(EMU_ST_OUT_OF_RESOURCES);
    });
    return result < 0 ? EMU_ST_DEVICE : result;
}

int EmuVpd::DeleteItem(uint32_t section, const std::string& keyword)
{
    int result = m_File.Update([&](std::vector<uint8_t>& image) {
        Model model;
        if (!Parse(image, model, m_Start))
            return static_cast<int>(EMU_ST_DEVICE);
        if (!ValidKeyword(keyword))
            return static_cast<int>(EMU_ST_INVALID_ARG);
        // A request for both sections deletes the first match and returns, so an item of the same
        // name in the read-write list stays. The identifier is in no list and cannot be deleted.
        for (Items* list : Lists(model, section, keyword))
        {
            auto it = FindItem(*list, keyword);
            if (it != list->end())
            {
                list->erase(it);
                return Build(model, image) ? 0 : static_cast<int>(EMU_ST_DEVICE);
            }
        }
        return static_cast<int>(EMU_ST_NOT_FOUND);
    });
    return result < 0 ? EMU_ST_DEVICE : result;
}
