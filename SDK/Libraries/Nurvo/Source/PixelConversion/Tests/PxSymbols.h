// Small fixtures of the pixel-conversion tests: lines built from symbol
// values and read back, and one-call descriptors.
#ifndef NURVO_PIXELCONVERSION_TESTS_PXSYMBOLS_H
#define NURVO_PIXELCONVERSION_TESTS_PXSYMBOLS_H

#include "PixelConversion/PxCnvInOut.h"

#include <cstdint>
#include <vector>

namespace PxTest {

using Bytes = std::vector<uint8_t>;

// A packed 10-bit line of the values, least significant bit first.
inline Bytes Pack10(const std::vector<unsigned>& v, size_t extra = 0)
{
    // The bit count is rounded up to whole bytes, so three symbols take 4 bytes. Zero bytes can be
    // appended through extra. Bits of a value above the tenth are ignored.
    Bytes b((10 * v.size() + 7) / 8 + extra, 0);
    for (size_t i = 0; i < v.size(); ++i)
        for (int k = 0; k < 10; ++k)
            if ((v[i] >> k) & 1)
                b[(10 * i + k) / 8] |= static_cast<uint8_t>(1u << ((10 * i + k) % 8));
    return b;
}

// Reads bit by bit, independently of the kernels' own unpacking. The caller must supply a buffer
// that covers startBit + 10 * n bits.
inline std::vector<unsigned> Unpack10(const uint8_t* b, size_t n, int startBit = 0)
{
    std::vector<unsigned> v(n, 0);
    for (size_t i = 0; i < n; ++i)
        for (int k = 0; k < 10; ++k)
        {
            const size_t bit = static_cast<size_t>(startBit) + 10 * i + static_cast<size_t>(k);
            if ((b[bit / 8] >> (bit % 8)) & 1)
                v[i] |= 1u << k;
        }
    return v;
}
inline std::vector<unsigned> Unpack10(const Bytes& b, size_t n) { return Unpack10(b.data(), n); }

// Stores each value low byte first, so 0x1A8C becomes 8C 1A.
inline Bytes Words16(const std::vector<unsigned>& v)
{
    Bytes b;
    for (unsigned x : v)
    {
        b.push_back(static_cast<uint8_t>(x));
        b.push_back(static_cast<uint8_t>(x >> 8));
    }
    return b;
}

inline std::vector<unsigned> Read16(const Bytes& b)
{
    std::vector<unsigned> v;
    // Comparing i + 1 with the size avoids an unsigned wrap on an empty buffer and leaves out an
    // odd last byte.
    for (size_t i = 0; i + 1 < b.size(); i += 2)
        v.push_back(b[i] | b[i + 1] << 8);
    return v;
}

inline std::vector<unsigned> Iota(unsigned first, size_t n)
{
    std::vector<unsigned> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = first + static_cast<unsigned>(i);
    return v;
}

// One descriptor over lines: planes of lines with a symbol count each.
struct Call
{
    // Borrows the data pointers of the buffers, which must therefore stay alive and keep their
    // size until the kernel has run.
    PixelConversions::PxCnvInOut io;
    // Each call appends one plane. Several buffers in one call are lines of the same plane, while
    // chained calls make separate planes.
    Call& In(std::vector<Bytes*> lines, int symbols)
    {
        Add(io.m_InPlanes[io.m_NumInPlanes++], lines, symbols);
        return *this;
    }
    Call& Out(std::vector<Bytes*> lines, int symbols)
    {
        Add(io.m_OutPlanes[io.m_NumOutPlanes++], lines, symbols);
        return *this;
    }
    Call& Phase(int p)
    {
        io.m_Phase = p;
        return *this;
    }
    // Passes on the kernel's return value, which the phase tests compare with the expected next
    // phase.
    int operator()(PixelConversions::PxCnvKernel k) const { return k(io); }

private:
    static void Add(PixelConversions::PxPlaneLines& p, std::vector<Bytes*> lines, int symbols)
    {
        p.m_NumLines = static_cast<int>(lines.size());
        // The count applies to each line of the plane, not to their sum.
        p.m_NumSymbols = symbols;
        for (size_t i = 0; i < lines.size(); ++i)
            p.m_Lines[i] = lines[i]->data();
    }
};

} // namespace PxTest

#endif
