// Format flags and line structure of SD-SDI frames (525 and 625 lines).
#ifndef NURVO_MATRIX_SDSDIFORMAT_H
#define NURVO_MATRIX_SDSDIFORMAT_H

#include "Nurvo.h"

#include <cstdint>

namespace SdSdi {

constexpr int FullFrame = 0x01;
constexpr int ActiveVideo = 0x02;
constexpr int Compressed = 0x04;
constexpr int Lines625 = 0x08;
constexpr int Lines525 = 0x10;
constexpr int Bits8 = 0x20;
constexpr int Bits10 = 0x40;
constexpr int Bits16 = 0x80;
constexpr int Bits10Msb = 0x100;
constexpr int LineCountBits = Lines625 | Lines525;
constexpr int SymbolFormBits = Bits8 | Bits10 | Bits16 | Bits10Msb;

constexpr int ActiveSymbols = 1440;
constexpr int TrsSymbols = 4;           // EAV or SAV
constexpr int MaxLines = 625;

// Line structure of one of the two frames; 625 lines when the flags have 0x08.
struct Geometry
{
    int m_Lines;
    int m_LineSymbols;      // EAV, HANC, SAV and active video
    int m_Sav;              // symbol of SAV in the line
    int m_Field1Active[2];  // active lines of field 1, inclusive
    int m_Field2Active[2];
    int m_ActiveLines;

    int HancSymbols() const { return m_Sav - TrsSymbols; }
    bool IsActiveLine(int line) const
    {
        return (line >= m_Field1Active[0] && line <= m_Field1Active[1]) ||
               (line >= m_Field2Active[0] && line <= m_Field2Active[1]);
    }
};

// The lines that compression keeps in an active-video frame.
constexpr Geometry Geometry525 = {525, 1716, 272, {17, 260}, {280, 522}, 487};
constexpr Geometry Geometry625 = {625, 1728, 284, {23, 310}, {336, 623}, 576};

inline bool HasLineCount(int flags) { return (flags & LineCountBits) != 0; }
inline const Geometry& GeometryOf(int flags) { return (flags & Lines625) != 0 ? Geometry625 : Geometry525; }
// Bits of one stored symbol as the frame sizes count them: the 8-bit bit
// first, then the 16-bit bit, else the packed 10-bit form.
inline int SymbolBits(int flags) { return (flags & Bits8) != 0 ? 8 : (flags & Bits16) != 0 ? 16 : 10; }

// Symbols of a frame of the format (0 without a line count).
inline int64_t FrameSymbols(int flags)
{
    if (!HasLineCount(flags))
        return 0;
    const Geometry& g = GeometryOf(flags);
    const bool active = (flags & FullFrame) == 0 && (flags & ActiveVideo) != 0;
    return active ? static_cast<int64_t>(g.m_ActiveLines) * (TrsSymbols + ActiveSymbols)
                  : static_cast<int64_t>(g.m_Lines) * g.m_LineSymbols;
}

// Bytes of a frame of the format; 10-bit frames are rounded up to whole
// 32-bit words. -1 (-2 for 16-bit symbols) without a line count.
inline int FrameSizeBytes(int flags)
{
    const int bits = SymbolBits(flags);
    if (!HasLineCount(flags))
        return bits == 16 ? -2 : -1;
    const int64_t symbols = FrameSymbols(flags);
    if (bits == 10)
        return static_cast<int>((symbols * 10 + 31) / 32 * 4);
    return static_cast<int>(symbols * bits / 8);
}

// The SD video standard of the line count.
inline KyVideoStandard VideoStandard(const Geometry& g)
{
    return KyVideoStandard{g.m_Lines == 625 ? NURVO_VIDSTD_625I50 : NURVO_VIDSTD_525I59_94, 0};
}

// Four symbols in five bytes, least significant bit first; count is a
// multiple of 4.
inline void Pack10(const uint16_t* symbols, int64_t count, uint8_t* out)
{
    for (int64_t i = 0; i < count; i += 4, symbols += 4, out += 5)
    {
        const uint64_t v = static_cast<uint64_t>(symbols[0] & 0x3FF) | static_cast<uint64_t>(symbols[1] & 0x3FF) << 10 |
                           static_cast<uint64_t>(symbols[2] & 0x3FF) << 20 |
                           static_cast<uint64_t>(symbols[3] & 0x3FF) << 30;
        for (int b = 0; b < 5; b++)
            out[b] = static_cast<uint8_t>(v >> (8 * b));
    }
}
inline void Unpack10(const uint8_t* in, int64_t count, uint16_t* symbols)
{
    for (int64_t i = 0; i < count; i += 4, symbols += 4, in += 5)
    {
        uint64_t v = 0;
        for (int b = 0; b < 5; b++)
            v |= static_cast<uint64_t>(in[b]) << (8 * b);
        for (int s = 0; s < 4; s++)
            symbols[s] = static_cast<uint16_t>((v >> (10 * s)) & 0x3FF);
    }
}

} // namespace SdSdi

#endif // NURVO_MATRIX_SDSDIFORMAT_H
