// Scalar access to packed 10-bit, 8-bit and 16-bit lines for the kernels.
// Internal linkage only: the SIMD files include it too, and their copies
// must not replace the baseline ones.
#ifndef NURVO_PIXELCONVERSION_PX10_H
#define NURVO_PIXELCONVERSION_PX10_H

#include <cstdint>
#include <cstring>

namespace PixelConversions {
namespace {

// Bytes that hold n packed 10-bit symbols.
inline int Bytes10(int n) { return (10 * n + 7) / 8; }

// Symbol i of a packed 10-bit line, read from the two bytes that hold it.
inline unsigned Get10(const uint8_t* line, int i)
{
    const int bit = 10 * i;
    const uint8_t* p = line + (bit >> 3);
    return ((p[0] | p[1] << 8) >> (bit & 7)) & 0x3FF;
}

// Changes exactly the 10 bits of symbol i.
inline void Set10(uint8_t* line, int i, unsigned v)
{
    const int bit = 10 * i;
    uint8_t* p = line + (bit >> 3);
    const int shift = bit & 7;
    const unsigned mask = 0x3FFu << shift;
    const unsigned w = ((p[0] | p[1] << 8) & ~mask) | ((v << shift) & mask);
    p[0] = static_cast<uint8_t>(w);
    p[1] = static_cast<uint8_t>(w >> 8);
}

inline unsigned Get16(const uint8_t* line, int i) { return line[2 * i] | line[2 * i + 1] << 8; }
inline void Set16(uint8_t* line, int i, unsigned v)
{
    line[2 * i] = static_cast<uint8_t>(v);
    line[2 * i + 1] = static_cast<uint8_t>(v >> 8);
}
inline uint32_t Get32(const uint8_t* line, int i)
{
    const uint8_t* p = line + 4 * i;
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void Set32(uint8_t* line, int i, uint32_t v)
{
    uint8_t* p = line + 4 * i;
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// n symbols of a packed line into 16-bit values, four symbols (five bytes)
// at a time; reads only the bytes that hold the symbols.
inline void Unpack10(const uint8_t* src, uint16_t* dst, int n)
{
    int i = 0;
    for (; i + 4 <= n; i += 4, src += 5)
    {
        uint64_t v = 0;
        std::memcpy(&v, src, 5);
        dst[i] = static_cast<uint16_t>(v & 0x3FF);
        dst[i + 1] = static_cast<uint16_t>((v >> 10) & 0x3FF);
        dst[i + 2] = static_cast<uint16_t>((v >> 20) & 0x3FF);
        dst[i + 3] = static_cast<uint16_t>((v >> 30) & 0x3FF);
    }
    if (i < n)
    {
        const int rest = n - i;
        uint64_t v = 0;
        std::memcpy(&v, src, static_cast<size_t>(Bytes10(rest)));
        for (int k = 0; k < rest; ++k)
            dst[i + k] = static_cast<uint16_t>((v >> (10 * k)) & 0x3FF);
    }
}

// n values (low 10 bits) into a packed line; the bits above the last symbol
// in its last byte become 0, nothing after that byte is written.
inline void Pack10(uint8_t* dst, const uint16_t* src, int n)
{
    int i = 0;
    for (; i + 4 <= n; i += 4, dst += 5)
    {
        const uint64_t v = static_cast<uint64_t>(src[i] & 0x3FF) |
                           static_cast<uint64_t>(src[i + 1] & 0x3FF) << 10 |
                           static_cast<uint64_t>(src[i + 2] & 0x3FF) << 20 |
                           static_cast<uint64_t>(src[i + 3] & 0x3FF) << 30;
        std::memcpy(dst, &v, 5);
    }
    if (i < n)
    {
        const int rest = n - i;
        uint64_t v = 0;
        for (int k = 0; k < rest; ++k)
            v |= static_cast<uint64_t>(src[i + k] & 0x3FF) << (10 * k);
        std::memcpy(dst, &v, static_cast<size_t>(Bytes10(rest)));
    }
}

inline void Load16(const uint8_t* src, uint16_t* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = static_cast<uint16_t>(Get16(src, i) & 0x3FF);
}
inline void Store16(uint8_t* dst, const uint16_t* src, int n)
{
    for (int i = 0; i < n; ++i)
        Set16(dst, i, src[i]);
}
inline void Load8(const uint8_t* src, uint16_t* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = static_cast<uint16_t>(src[i] << 2);
}
inline void Store8(uint8_t* dst, const uint16_t* src, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = static_cast<uint8_t>(src[i] >> 2);
}

} // namespace
} // namespace PixelConversions

#endif
