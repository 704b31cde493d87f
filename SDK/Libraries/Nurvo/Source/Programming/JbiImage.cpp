/*
 * Turns the header of a byte-code image into checked section offsets and hands out pointers into
 * the caller's bytes without copying them. Open must succeed before the record and code accessors
 * are used, since those add offsets without a test of their own. Data and string lookups check
 * their range on each call, because their offsets come from records inside the image. The CRC
 * check stands apart and needs no opened image.
 */
#include "Programming/JbiImage.h"

#include "Programming/JbiPlayer.h"

#include <cstring>

namespace {

constexpr uint32_t MagicFormat1 = 0x4A414D00u; // "JAM" 0
constexpr uint32_t MagicFormat2 = 0x4A414D01u; // "JAM" 1
constexpr uint64_t Format2HeaderSize = 68;

// Header word offsets of the CRC field.
constexpr uint64_t CrcWordFormat1 = 0x20;
constexpr uint64_t CrcWordFormat2 = 0x28;

// Folds a to z only and ignores the locale, so other bytes must match exactly.
char FoldCase(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The size is tested first, so the word is read only when it is there.
bool HasMagic(const uint8_t* bytes, uint64_t size)
{
    if (size < JbiImage::MinimumSize)
        return false;
    const uint32_t magic = JbiReadWord(bytes);
    return magic == MagicFormat1 || magic == MagicFormat2;
}

} // namespace

uint16_t JbiCrc16(const uint8_t* data, size_t size)
{
    uint16_t reg = 0xFFFF;
    for (size_t i = 0; i < size; ++i)
    {
        // Bits enter lowest first. With no data the loop is passed over and the result is ~0xFFFF,
        // that is 0.
        unsigned byte = data[i];
        for (int bit = 0; bit < 8; ++bit)
        {
            const unsigned feedback = (byte ^ reg) & 1u;
            reg = static_cast<uint16_t>(reg >> 1);
            if (feedback != 0)
                reg ^= 0x8408;
            byte >>= 1;
        }
    }
    return static_cast<uint16_t>(~reg);
}

// Checks the bytes in front of the stored CRC against it. Both values are handed out on a mismatch
// too, but not when the image is rejected with JBI_IO_ERROR, and either pointer may be null.
int jbi_check_crc(const unsigned char* program, long program_size,
                  unsigned short* expected_crc, unsigned short* actual_crc)
{
    if (program == nullptr || program_size < 0)
        return JBI_IO_ERROR;
    const uint64_t size = static_cast<uint64_t>(program_size);
    if (!HasMagic(program, size))
        return JBI_IO_ERROR;
    const uint64_t crcWord = JbiImage::FormatOf(program, size) == 1 ? CrcWordFormat1 : CrcWordFormat2;
    const uint64_t crcOffset = JbiReadWord(program + crcWord);
    // The offset is held in 64 bits, so adding 2 cannot wrap even for 0xFFFFFFFF.
    if (crcOffset + 2 > size)
        return JBI_IO_ERROR;
    const uint16_t expected = JbiReadHalf(program + crcOffset);
    const uint16_t actual = JbiCrc16(program, static_cast<size_t>(crcOffset));
    if (expected_crc != nullptr)
        *expected_crc = expected;
    if (actual_crc != nullptr)
        *actual_crc = actual;
    return expected == actual ? JBI_SUCCESS : JBI_CRC_ERROR;
}

int JbiImage::FormatOf(const uint8_t* bytes, uint64_t size)
{
    if (bytes == nullptr || size < MinimumSize)
        return 0;
    // Only the lowest bit of the fourth byte decides: 0 gives 1 and 1 gives 2. The magic word
    // itself is not tested here, so a number comes back for other data as well.
    return (bytes[3] & 1) + 1;
}

bool JbiImage::Fits(uint64_t offset, uint64_t count, uint64_t recordSize) const
{
    // The order matters: the subtraction is valid only after offset <= m_Size. With 100 bytes,
    // offset 90 and one 13-byte record, 13 <= 10 fails.
    return offset <= m_Size && count * recordSize <= m_Size - offset;
}

int JbiImage::Open(const uint8_t* bytes, uint64_t size)
{
    // Set before the checks, so Format() is filled in even when opening fails.
    m_Bytes = bytes;
    m_Size = size;
    m_Format = FormatOf(bytes, size);
    if (!HasMagic(bytes, size))
        return JBI_IO_ERROR;

    // Format 2 has the action and procedure tables in front of the format-1
    // words and two more counts among the counts.
    const uint8_t* h = bytes;
    if (m_Format == 2)
    {
        // The last word read below, at 0x40, ends at byte 68, which MinimumSize does not cover.
        if (size < Format2HeaderSize)
            return JBI_IO_ERROR;
        m_ActionTable = JbiReadWord(h + 0x04);
        m_ProcedureTable = JbiReadWord(h + 0x08);
        // Moves the base past the two extra words, so the offsets below serve both formats; the
        // string table word is at 0x04 in format 1 and at 0x0C in format 2.
        h += 8;
        m_ActionCount = JbiReadWord(bytes + 0x30);
        m_ProcedureCount = JbiReadWord(bytes + 0x34);
        m_SymbolCount = JbiReadWord(bytes + 0x40);
    }
    else
    {
        m_SymbolCount = JbiReadWord(bytes + 0x30);
    }
    m_StringTable = JbiReadWord(h + 0x04);
    m_SymbolTable = JbiReadWord(h + 0x10);
    m_DataSection = JbiReadWord(h + 0x14);
    m_CodeStart = JbiReadWord(h + 0x18);
    m_CodeEnd = JbiReadWord(h + 0x1C);

    // CodeSize subtracts start from end, so the start must not lie behind the end.
    if (m_StringTable > size || m_DataSection > size || m_CodeStart > m_CodeEnd || m_CodeEnd > size)
        return JBI_IO_ERROR;
    // SymbolRecord relies on this test for each index below the count.
    if (!Fits(m_SymbolTable, m_SymbolCount, SymbolRecordSize()))
        return JBI_IO_ERROR;
    if (m_Format == 2
        && (!Fits(m_ActionTable, m_ActionCount, ActionRecordSize)
            || !Fits(m_ProcedureTable, m_ProcedureCount, ProcedureRecordSize)))
        return JBI_IO_ERROR;
    return JBI_SUCCESS;
}

const uint8_t* JbiImage::Data(uint32_t dataOffset, uint64_t count) const
{
    // The sum is formed in 64 bits, so two large 32-bit offsets cannot wrap back into the image.
    const uint64_t start = static_cast<uint64_t>(m_DataSection) + dataOffset;
    return Fits(start, count, 1) ? m_Bytes + start : nullptr;
}

const uint8_t* JbiImage::DataToEnd(uint32_t dataOffset, uint64_t& available) const
{
    const uint64_t start = static_cast<uint64_t>(m_DataSection) + dataOffset;
    // A start exactly at the end is accepted and gives 0 available bytes; on null, available is
    // left untouched.
    if (start > m_Size)
        return nullptr;
    available = m_Size - start;
    return m_Bytes + start;
}

const char* JbiImage::String(uint32_t stringOffset, size_t* length) const
{
    const uint64_t start = static_cast<uint64_t>(m_StringTable) + stringOffset;
    if (start >= m_Size)
        return nullptr;
    const uint8_t* text = m_Bytes + start;
    // The search is limited to the rest of the image, so an unterminated string gives null instead
    // of a read past the end.
    const void* end = std::memchr(text, 0, static_cast<size_t>(m_Size - start));
    if (end == nullptr)
        return nullptr;
    if (length != nullptr)
        *length = static_cast<size_t>(static_cast<const uint8_t*>(end) - text);
    return reinterpret_cast<const char*>(text);
}

// Walks both texts together and goes one step beyond the text, to see that the name ends there
// too. For "ab" with length 2, the name "AB" matches at its NUL, while "ABC" is decided as
// different at C.
bool JbiImage::NameEquals(uint32_t stringOffset, const char* text, size_t length, bool& equal) const
{
    uint64_t pos = static_cast<uint64_t>(m_StringTable) + stringOffset;
    for (size_t i = 0; i <= length; ++pos, ++i)
    {
        if (pos >= m_Size)
            return false;
        const char c = static_cast<char>(m_Bytes[pos]);
        // i == length comes first, so text[length] is not read. The text therefore needs no
        // terminator and may be the part of an entry before its '='.
        if (i == length || c == '\0' || FoldCase(c) != FoldCase(text[i]))
        {
            equal = i == length && c == '\0';
            return true;
        }
    }
    return true;
}
