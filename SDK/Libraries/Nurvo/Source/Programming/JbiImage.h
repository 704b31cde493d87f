// Layout of a Jam byte-code image: format, header, tables and strings, with
// every offset checked against the image.
#ifndef NURVO_PROGRAMMING_JBIIMAGE_H
#define NURVO_PROGRAMMING_JBIIMAGE_H

#include <cstddef>
#include <cstdint>

// Reflected CRC-16, polynomial 0x8408, register preset to 0xFFFF, result
// complemented.
uint16_t JbiCrc16(const uint8_t* data, size_t size);

// Big-endian reads.
inline uint32_t JbiReadWord(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16)
         | (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline uint16_t JbiReadHalf(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

class JbiImage
{
public:
    static constexpr uint64_t MinimumSize = 53;
    static constexpr size_t ActionRecordSize = 12;
    static constexpr size_t ProcedureRecordSize = 13;

    // The format version (1 or 2) of an image of more than 52 bytes, else 0.
    static int FormatOf(const uint8_t* bytes, uint64_t size);

    // Checks the magic word and the layout that execution relies on:
    // JBI_IO_ERROR when something does not fit the image.
    int Open(const uint8_t* bytes, uint64_t size);

    int Format() const { return m_Format; }
    const uint8_t* Bytes() const { return m_Bytes; }
    uint64_t Size() const { return m_Size; }

    // The code section.
    const uint8_t* Code() const { return m_Bytes + m_CodeStart; }
    uint32_t CodeStart() const { return m_CodeStart; }
    uint32_t CodeSize() const { return m_CodeEnd - m_CodeStart; }
    bool InCode(int64_t codeOffset) const { return codeOffset >= 0 && codeOffset < CodeSize(); }

    uint32_t SymbolCount() const { return m_SymbolCount; }
    size_t SymbolRecordSize() const { return m_Format == 1 ? 11 : 13; }
    const uint8_t* SymbolRecord(uint32_t index) const
    {
        return m_Bytes + m_SymbolTable + static_cast<uint64_t>(index) * SymbolRecordSize();
    }

    uint32_t ActionCount() const { return m_ActionCount; }
    const uint8_t* ActionRecord(uint32_t index) const
    {
        return m_Bytes + m_ActionTable + static_cast<uint64_t>(index) * ActionRecordSize;
    }
    uint32_t ProcedureCount() const { return m_ProcedureCount; }
    const uint8_t* ProcedureRecord(uint32_t index) const
    {
        return m_Bytes + m_ProcedureTable + static_cast<uint64_t>(index) * ProcedureRecordSize;
    }

    // count bytes at a data offset, or null when they are not in the image.
    const uint8_t* Data(uint32_t dataOffset, uint64_t count) const;
    // The bytes from a data offset to the end of the image (null outside).
    const uint8_t* DataToEnd(uint32_t dataOffset, uint64_t& available) const;

    // A NUL-terminated string at a string offset, or null when it does not
    // lie inside the image; its length is handed out when asked for.
    const char* String(uint32_t stringOffset, size_t* length = nullptr) const;

    // Compares the name at a string offset with length bytes of text,
    // ignoring the case of ASCII letters, and reads no further into the
    // image than the comparison needs. False when the name runs out of the
    // image before the comparison is decided.
    bool NameEquals(uint32_t stringOffset, const char* text, size_t length, bool& equal) const;

private:
    bool Fits(uint64_t offset, uint64_t count, uint64_t recordSize) const;

    const uint8_t* m_Bytes = nullptr;
    uint64_t m_Size = 0;
    int m_Format = 0;
    uint32_t m_StringTable = 0;
    uint32_t m_SymbolTable = 0;
    uint32_t m_DataSection = 0;
    uint32_t m_CodeStart = 0;
    uint32_t m_CodeEnd = 0;
    uint32_t m_ActionTable = 0;
    uint32_t m_ProcedureTable = 0;
    uint32_t m_SymbolCount = 0;
    uint32_t m_ActionCount = 0;
    uint32_t m_ProcedureCount = 0;
};

#endif // NURVO_PROGRAMMING_JBIIMAGE_H
