// Compressed Boolean array data of Jam images: a 4-byte little-endian length
// followed by a bit stream of literal groups and back-references.
#ifndef NURVO_PROGRAMMING_JBICOMPRESSION_H
#define NURVO_PROGRAMMING_JBICOMPRESSION_H

#include <cstdint>

// Back-reference window of a format version.
inline uint32_t JbiCompressionWindow(int format) { return format == 1 ? 8192u : 8191u; }

// Width of a back-reference distance field when it may reach up to x bytes.
inline unsigned JbiDistanceBits(uint32_t x)
{
    unsigned bits = 1;
    while (bits < 32 && (x >> bits) != 0)
        ++bits;
    return bits;
}

// The decompressed length in bytes; JBI_UNEXPECTED_EOF when fewer than four
// bytes are available.
int JbiUncompressedLength(const uint8_t* in, uint64_t available, uint32_t& length);

// Decodes the data into out, which holds length zeroed bytes. Returns
// JBI_SUCCESS, JBI_UNEXPECTED_EOF when the stream ends early, or
// JBI_IO_ERROR for a back-reference before the start of the output.
int JbiUncompress(const uint8_t* in, uint64_t available, uint8_t* out, uint32_t length, int format);

#endif // NURVO_PROGRAMMING_JBICOMPRESSION_H
