/*
 * Checks how vital product data items are read from EEPROM images in two layouts, and the default
 * texts for revision and manufacturer. In the PCI layout, PciLayoutStart gives the offset of the
 * identifier string, VpdFindStartOfRoSection steps over that string to the read-only resource, and
 * VpdReadAllItems walks the items behind its 3-byte header. The item layout is walked by
 * VpdReadAllItemsOfArea alone. The two walks treat bad data differently: the PCI walk ends quietly
 * with NURVO_OK, the other returns a format error, and both keep the items found before. The
 * images are built in memory by the helpers below.
 */
#include "Util/VpdItem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Items = std::vector<std::pair<std::string, std::string>>;

void Append(Bytes& image, const std::string& text)
{
    image.insert(image.end(), text.begin(), text.end());
}

// Writes the 3-byte resource header: the tag, then the length with its low byte first, so 4096 is
// stored as 00 10.
void AppendResource(Bytes& image, uint8_t tag, size_t length)
{
    image.push_back(tag);
    image.push_back(static_cast<uint8_t>(length & 0xFF));
    image.push_back(static_cast<uint8_t>(length >> 8));
}

// A PCI-layout read-only image: padding, identifier string, read-only
// resource with the items and the checksum item, then filler.
Bytes PciImage(size_t start, const std::string& id, const Items& items, size_t size = 256)
{
    Bytes image(start, 0xFF);
    AppendResource(image, VpdLayout::TagIdString, id.size());
    Append(image, id);
    size_t itemBytes = 0;
    // Each item takes two keyword characters, one length byte and its value. The 4 added below are
    // the "RV" item with its single data byte, so the resource length ends right behind it.
    for (const auto& item : items)
        itemBytes += 3 + item.second.size();
    AppendResource(image, VpdLayout::TagReadOnly, itemBytes + 4);
    for (const auto& item : items)
    {
        Append(image, item.first);
        image.push_back(static_cast<uint8_t>(item.second.size()));
        Append(image, item.second);
    }
    Append(image, "RV");
    image.push_back(1);
    // A fixed byte, not a sum computed over the image.
    image.push_back(0x5A);
    // Something that would pass as an item if the walk went on past "RV".
    Append(image, "ZZ");
    image.push_back(0);
    // Only pads; an image that is already longer than size is not cut.
    if (image.size() < size)
        image.resize(size, 0);
    return image;
}

Items Listed(const VpdItemList& list)
{
    Items items;
    // Builds the value from m_Length and not up to the first NUL, so zero bytes inside a value
    // take part in the comparison.
    for (const VpdItem& item : list)
        items.emplace_back(item.m_Keyword, std::string(item.m_Data, item.m_Length));
    return items;
}

// An item-layout area item: header, keyword, length, value, two more bytes.
void AppendAreaItem(Bytes& area, int type, const std::string& keyword, const std::string& value)
{
    // The high four bits hold the keyword length and the low four the type: "SN" with type 0xE
    // gives 0x2E. A keyword can therefore have at most 15 characters.
    area.push_back(static_cast<uint8_t>((keyword.size() << 4) | static_cast<size_t>(type)));
    Append(area, keyword);
    area.push_back(static_cast<uint8_t>(value.size()));
    Append(area, value);
    // These two bytes are not counted in the value length, so a reader has to step over them to
    // reach the next item.
    area.push_back(0xA5);
    area.push_back(0x5A);
}

TEST(VpdItemTest, OwnsCopiesOfKeywordAndValue)
{
    // The zero in the middle shows that the value is copied by length and not as a C string.
    const uint8_t value[] = {'a', 0, 'b'};
    VpdItem item("SN", 2, value, 3);
    VpdItem copy(item);
    VpdItem assigned;
    assigned = item;
    for (const VpdItem* i : {&item, &copy, &assigned})
    {
        EXPECT_STREQ("SN", i->m_Keyword);
        ASSERT_EQ(3, i->m_Length);
        EXPECT_EQ(0, std::memcmp(value, i->m_Data, 3));
        EXPECT_EQ('\0', i->m_Data[3]);    // the extra NUL after the value
    }
    // Equal contents at different addresses: each item owns its buffers, so destroying one leaves
    // the others intact.
    EXPECT_NE(item.m_Data, copy.m_Data);
    EXPECT_NE(item.m_Keyword, assigned.m_Keyword);
    VpdItem empty;
    EXPECT_STREQ("", empty.m_Keyword);
    EXPECT_EQ(0, empty.m_Length);
}

TEST(VpdItemTest, PciLayoutStart)
{
    Bytes bridge(256, 0xFF);
    bridge[99] = VpdLayout::TagIdString;
    Bytes plain(256, 0xFF);
    Bytes shortImage(50, 0xFF);
    // Numbers from 300 to 399 give 32 whatever the image holds. Otherwise an identifier tag at
    // offset 99 selects 99, and without it the start is 88. The 50-byte image has no byte 99 and
    // must fall back to 88 without reading there.
    EXPECT_EQ(32u, VpdLayout::PciLayoutStart(bridge.data(), bridge.size(), 300));
    EXPECT_EQ(32u, VpdLayout::PciLayoutStart(plain.data(), plain.size(), 399));
    EXPECT_EQ(99u, VpdLayout::PciLayoutStart(bridge.data(), bridge.size(), 299));
    EXPECT_EQ(99u, VpdLayout::PciLayoutStart(bridge.data(), bridge.size(), 400));
    EXPECT_EQ(88u, VpdLayout::PciLayoutStart(plain.data(), plain.size(), 2100));
    EXPECT_EQ(88u, VpdLayout::PciLayoutStart(shortImage.data(), shortImage.size(), 2100));
}

TEST(VpdItemTest, PciReadOnlyListing)
{
    const Items items = {{"PN", "ORB-2180"}, {"SN", "4000123"}, {"EC", ""}, {"V0", "x"}};
    struct Case
    {
        const char* Name;
        size_t Start;
        std::string Id;
    };
    const Case cases[] = {
        {"id of 10 bytes, tag at 13", 88, "0123456789"},
        {"behind a bridge block", 99, "Valmor card"},
        {"behind a boot header", 32, ""},
        {"tag at 167, the last place allowed", 88, std::string(164, 'I')},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const Bytes image = PciImage(c.Start, c.Id, items, 512);
        size_t ro = 0;
        ASSERT_EQ(NURVO_OK, VpdLayout::VpdFindStartOfRoSection(image.data(), image.size(),
                                                                c.Start, ro));
        // The result is the offset of the read-only tag itself: 88 + 3 + 10 = 101 in the first
        // case. The walk starts 3 bytes later, behind the tag and its length.
        EXPECT_EQ(c.Start + 3 + c.Id.size(), ro);
        VpdItemList list;
        EXPECT_EQ(NURVO_OK, VpdLayout::VpdReadAllItems(image.data(), image.size(), ro + 3, list));
        EXPECT_EQ(items, Listed(list));    // "RV" and what follows it left out
    }
}

TEST(VpdItemTest, PciReadOnlySectionFormatErrors)
{
    const Items items = {{"PN", "X"}};
    Bytes noIdTag = PciImage(88, "id", items);
    noIdTag[88] = 0x83;
    Bytes noRoTag = PciImage(88, "id", items);
    // Offset of the read-only tag: the 3-byte identifier header and the two characters of "id"
    // come before it.
    noRoTag[88 + 3 + 2] = 0x91;
    // 3 + 165 puts the read-only tag 168 bytes after the start, one more than the last place
    // allowed.
    const Bytes tooFar = PciImage(88, std::string(165, 'I'), items, 512);
    Bytes lengthBeyond(100, 0xFF);      // identifier length points past the buffer
    lengthBeyond[88] = VpdLayout::TagIdString;
    lengthBeyond[89] = 0x00;
    // High byte of the length: 0x1000 is 4096 bytes in a buffer of 100.
    lengthBeyond[90] = 0x10;
    Bytes truncated = PciImage(88, "id", items);
    // Leaves the tag at 88 and only the first of the two length bytes.
    truncated.resize(90);
    struct Case
    {
        const char* Name;
        // A reference, so the images above have to outlive the table.
        const Bytes& Image;
    };
    const Case cases[] = {
        {"identifier tag missing", noIdTag},
        {"read-only tag missing", noRoTag},
        {"read-only tag at 168", tooFar},
        {"identifier length beyond the buffer", lengthBeyond},
        {"buffer ends inside the identifier header", truncated},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        size_t ro = 12345;
        EXPECT_EQ(NURVO_E_EEPROM_FORMAT,
                  VpdLayout::VpdFindStartOfRoSection(c.Image.data(), c.Image.size(), 88, ro));
        // A failed search leaves the caller's offset as it was.
        EXPECT_EQ(12345u, ro);
    }
}

TEST(VpdItemTest, PciItemWalkStopsAtInvalidItems)
{
    struct Case
    {
        const char* Name;
        Bytes Area;
        Items Expected;
    };
    // The texts are built with an explicit length because some hold zero bytes. Literals such as
    // "\x05" "abc" are split, or the hex escape would swallow the letters after it.
    const auto bytes = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    const Case cases[] = {
        {"lower-case keyword ends the walk", bytes(std::string("PN\x01XpN\x01YSN\x01Z", 12)),
         {{"PN", "X"}}},
        {"value beyond the buffer", bytes(std::string("PN\x01XSN\x05" "abc", 10)),
         {{"PN", "X"}}},
        {"value ends at the buffer's end", bytes(std::string("PN\x01XSN\x03" "abc", 10)),
         {{"PN", "X"}, {"SN", "abc"}}},
        {"fewer than 3 bytes left", bytes(std::string("PN\x01XSN", 6)), {{"PN", "X"}}},
        {"zero bytes of an empty read-write resource", Bytes(8, 0), {}},
        {"checksum item first", bytes(std::string("RV\x01\x00PN\x01X", 8)), {}},
        {"keyword with a digit and an empty value",
         bytes(std::string("V9\x00Y1\x02" "ab", 8)), {{"V9", ""}, {"Y1", "ab"}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        VpdItemList list;
        EXPECT_EQ(NURVO_OK, VpdLayout::VpdReadAllItems(c.Area.data(), c.Area.size(), 0, list));
        EXPECT_EQ(c.Expected, Listed(list));
    }
    // Null data and a start behind the end of the buffer count as an empty area and not as an
    // error.
    VpdItemList list;
    EXPECT_EQ(NURVO_OK, VpdLayout::VpdReadAllItems(nullptr, 10, 0, list));
    const Bytes area = bytes("PN\x01X");
    EXPECT_EQ(NURVO_OK, VpdLayout::VpdReadAllItems(area.data(), area.size(), 100, list));
    EXPECT_TRUE(list.empty());
}

TEST(VpdItemTest, ItemLayoutListing)
{
    Bytes area;
    AppendAreaItem(area, 0xE, "SN", "4000123");
    AppendAreaItem(area, 0x0, "PN", "gone");                // deleted: skipped
    AppendAreaItem(area, 0xE, "MACADDRESSLIST1", "");       // 15-character keyword
    AppendAreaItem(area, 0xE, "V", std::string(255, 'v'));
    // Same items, then the end mark 0xFF and one more item that must not be listed. The plain area
    // has no mark and ends with its last byte.
    Bytes ended = area;
    ended.push_back(0xFF);
    AppendAreaItem(ended, 0xE, "XX", "after the end");
    Bytes zeroFilled = area;
    zeroFilled.resize(area.size(), 0);
    const Items expected = {
        {"SN", "4000123"}, {"MACADDRESSLIST1", ""}, {"V", std::string(255, 'v')}};
    for (const Bytes* a : {&area, &ended})
    {
        VpdItemList list;
        EXPECT_EQ(NURVO_OK, VpdLayout::VpdReadAllItemsOfArea(a->data(), a->size(), list));
        EXPECT_EQ(expected, Listed(list));
    }
    // The end mark comes first, so the SN item behind it is not reached.
    const Bytes endFirst = {0xFF, 0x2E, 'S', 'N', 0};
    VpdItemList list;
    EXPECT_EQ(NURVO_OK, VpdLayout::VpdReadAllItemsOfArea(endFirst.data(), endFirst.size(), list));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(NURVO_OK, VpdLayout::VpdReadAllItemsOfArea(endFirst.data(), 0, list));
    EXPECT_TRUE(list.empty());
}

TEST(VpdItemTest, ItemLayoutFormatErrorsKeepEarlierItems)
{
    struct Case
    {
        const char* Name;
        Bytes Tail;
    };
    // The first byte decides: 0x2A has type 0xA, which is neither an item nor a deleted one; 0x0E
    // has no keyword; 0xFE claims 15 characters where two are left.
    const Case cases[] = {
        {"other item type", {0x2A, 'A', 'B', 0, 0, 0}},
        {"keyword length 0", {0x0E, 0, 0, 0}},
        {"keyword beyond the area", {0xFE, 'A', 'B'}},
        {"length byte beyond the area", {0x2E, 'A', 'B'}},
        {"value beyond the area", {0x2E, 'A', 'B', 10, 'x', 'y'}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Bytes area;
        AppendAreaItem(area, 0xE, "SN", "1");
        area.insert(area.end(), c.Tail.begin(), c.Tail.end());
        VpdItemList list;
        EXPECT_EQ(NURVO_E_EEPROM_FORMAT,
                  VpdLayout::VpdReadAllItemsOfArea(area.data(), area.size(), list));
        // The extra parentheses keep the preprocessor from splitting the braces at their commas
        // into macro arguments.
        EXPECT_EQ((Items{{"SN", "1"}}), Listed(list));
    }
    // The two trailing bytes of the last item may be cut off.
    const Bytes lastCut = {0x2E, 'A', 'B', 1, 'x'};
    VpdItemList list;
    EXPECT_EQ(NURVO_OK, VpdLayout::VpdReadAllItemsOfArea(lastCut.data(), lastCut.size(), list));
    EXPECT_EQ((Items{{"AB", "x"}}), Listed(list));
}

TEST(VpdItemTest, DefaultTexts)
{
    // The number is divided by 100 and the remainder is written without padding, so 305 becomes
    // 3.5 and not 3.05. A remainder of 0 drops the point as well.
    const std::pair<unsigned, const wchar_t*> revisions[] = {
        {305, L"Rev 3.5"}, {300, L"Rev 3"}, {0, L"Rev 0"}, {1210, L"Rev 12.10"}, {99, L"Rev 0.99"}};
    for (const auto& r : revisions)
        EXPECT_EQ(std::wstring(r.second), VpdLayout::DefaultRevisionText(r.first)) << r.first;
    // Codes 1 and 3 to 6 give their own two digits; 2 and values above 6 fall back to 00.
    const std::pair<unsigned, const wchar_t*> codes[] = {
        {0, L"00"}, {1, L"01"}, {2, L"00"}, {3, L"03"}, {4, L"04"},
        {5, L"05"}, {6, L"06"}, {7, L"00"}, {0xFFFFFFFF, L"00"}};
    for (const auto& c : codes)
        EXPECT_EQ(std::wstring(c.second), VpdLayout::DefaultManufacturerText(c.first)) << c.first;
}

TEST(VpdItemTest, ManufacturerNames)
{
    EXPECT_STREQ(L"Valmor", VpdLayout::ManufacturerName(1));
    for (int code : {0, 7, -1, 1000})
        EXPECT_STREQ(L"UNKNOWN", VpdLayout::ManufacturerName(code)) << code;
    std::vector<std::wstring> others;
    // The names of these codes are not fixed here, only that they are present, have at most 8
    // characters and differ from each other. Code 2 has a name although its default text is 00.
    for (int code = 2; code <= 6; code++)
    {
        const std::wstring name = VpdLayout::ManufacturerName(code);
        EXPECT_FALSE(name.empty());
        EXPECT_LE(name.size(), 8u);
        EXPECT_NE(L"UNKNOWN", name);
        EXPECT_NE(L"Valmor", name);
        for (const std::wstring& other : others)
            EXPECT_NE(other, name);
        others.push_back(name);
    }
}

} // namespace
