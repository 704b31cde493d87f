/*
 * Expands a length-prefixed bit stream into a caller's buffer. A caller reads the length first,
 * provides that many zeroed bytes and then passes the same input again, because the decoder skips
 * the prefix itself. A one-bit tag chooses between literal bytes and a copy of earlier output, and
 * the output length, not the input, ends the loop.
 */
#include "Programming/JbiCompression.h"

#include "Programming/JbiPlayer.h"

#include <algorithm>

namespace {

// Reads fields of up to 32 bits, least significant bit first, from bit 0 of
// each byte upward.
class BitReader
{
public:
    BitReader(const uint8_t* data, uint64_t size) : m_Data(data), m_Bits(size * 8) {}

    bool Read(unsigned width, uint32_t& value)
    {
        // The position stays at or below m_Bits, so the subtraction cannot wrap. A refused read
        // consumes nothing.
        if (width > m_Bits - m_Pos)
            return false;
        uint64_t v = 0;
        for (unsigned got = 0; got < width;)
        {
            const unsigned offset = static_cast<unsigned>(m_Pos & 7);
            const unsigned take = std::min(8 - offset, width - got);
            // Takes what is left of the current byte, then goes on: 10 bits from position 5 come
            // as 3 bits, then 7.
            v |= static_cast<uint64_t>((m_Data[m_Pos >> 3] >> offset) & ((1u << take) - 1)) << got;
            got += take;
            m_Pos += take;
        }
        value = static_cast<uint32_t>(v);
        return true;
    }

private:
    const uint8_t* m_Data;
    uint64_t m_Bits;
    uint64_t m_Pos = 0;
};

constexpr uint64_t PrefixSize = 4;

} // namespace

int JbiUncompressedLength(const uint8_t* in, uint64_t available, uint32_t& length)
{
    if (available < PrefixSize)
        return JBI_UNEXPECTED_EOF;
    length = static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8)
           | (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
    return JBI_SUCCESS;
}

int JbiUncompress(const uint8_t* in, uint64_t available, uint8_t* out, uint32_t length, int format)
{
    if (available < PrefixSize)
        return JBI_UNEXPECTED_EOF;
    BitReader reader(in + PrefixSize, available - PrefixSize);
    const uint32_t window = JbiCompressionWindow(format);
    uint32_t i = 0;
    while (i < length)
    {
        uint32_t tag;
        if (!reader.Read(1, tag))
            return JBI_UNEXPECTED_EOF;
        if (tag == 0)
        {
            // Up to three literal bytes, fewer at the end of the data.
            for (int k = 0; k < 3 && i < length; ++k)
            {
                uint32_t byte;
                if (!reader.Read(8, byte))
                    return JBI_UNEXPECTED_EOF;
                out[i++] = static_cast<uint8_t>(byte);
            }
            continue;
        }
        uint32_t distance, count;
        // The field widens with the output: at i = 5 it has 3 bits, and once the window caps it,
        // 14 bits for 8192 or 13 for 8191.
        if (!reader.Read(JbiDistanceBits(std::min(i, window)), distance) || !reader.Read(8, count))
            return JBI_UNEXPECTED_EOF;
        if (count > 0 && distance > i)
            return JBI_IO_ERROR;
        // Byte by byte, so that a distance below the count repeats a pattern.
        for (; count > 0 && i < length; --count, ++i)
            out[i] = out[i - distance];
    }
    return JBI_SUCCESS;
}
