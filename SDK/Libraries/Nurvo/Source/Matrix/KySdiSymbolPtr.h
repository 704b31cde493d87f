// Cursors over buffers of SDI symbols.
//
// KySdiSymbolPtr reads and writes the 10-bit symbols of a buffer held in one of
// four forms: 8-bit (the upper eight bits of each symbol), 16-bit little-endian
// words, or 10-bit packed, least or most significant bit first.
//
// KySdiSymbolPtr16bBase walks the symbols of one stream in a buffer of 16-bit
// words; its layout gives the distance between two symbols of the stream.
#ifndef NURVO_MATRIX_KYSDISYMBOLPTR_H
#define NURVO_MATRIX_KYSDISYMBOLPTR_H

#include <cstdint>

class KySdiSymbolPtr
{
public:
    // Flag: the 10-bit form is packed most significant bit first.
    static constexpr int MsbFirst = 0x1;

    KySdiSymbolPtr() = default;
    // bitsPerSymbol 8, 10 or 16; bitOffset is added to each symbol's bit
    // position in the 10-bit forms.
    KySdiSymbolPtr(void* data, int numSymbols, int bitsPerSymbol, int flags = 0, int bitOffset = 0)
        : m_pData(static_cast<uint8_t*>(data)), m_BitOffset(bitOffset), m_NumSymbols(numSymbols),
          m_BitsPerSymbol(bitsPerSymbol), m_Flags(flags)
    {}
    virtual ~KySdiSymbolPtr() {}

    // Symbol (current index + i) as a 10-bit value; the caller keeps the
    // index inside the buffer.
    uint16_t Get16bSymbol(int i) const;
    // Writes symbol (current index + i); in the packed forms only its 10
    // bits of the buffer change.
    void Set16bSymbol(int i, uint16_t value);

    int Index() const { return m_Index; }
    void SetIndex(int index) { m_Index = index; }
    void Advance(int symbols) { m_Index += symbols; }
    int NumSymbols() const { return m_NumSymbols; }
    int BitsPerSymbol() const { return m_BitsPerSymbol; }
    // Whether (current index + i) to (current index + i + n - 1) lie in the
    // buffer.
    bool Holds(int i, int n) const
    {
        const int64_t first = static_cast<int64_t>(m_Index) + i;
        return first >= 0 && n >= 0 && first + n <= m_NumSymbols;
    }

private:
    uint8_t* m_pData = nullptr;
    int m_BitOffset = 0;
    int m_NumSymbols = 0;
    int m_BitsPerSymbol = 16;
    int m_Index = 0;
    int m_Flags = 0;
};

// Layouts of KySdiSymbolPtr16bBase: words between two symbols of one stream.
struct SdiSymbolPropSD      // the single SD multiplex
{
    static constexpr int Distance = 1;
};
struct SdiSymbolPropHD      // one stream of an HD line with both interleaved
{
    static constexpr int Distance = 2;
};
struct SdiSymbolPropHDSplit // one HD stream in a buffer of its own
{
    static constexpr int Distance = 1;
};

template <class P>
class KySdiSymbolPtr16bBase
{
public:
    KySdiSymbolPtr16bBase() = default;
    // A cursor at the start of numSymbols symbols of the layout.
    KySdiSymbolPtr16bBase(uint16_t* start, int numSymbols)
        : m_pStart(start), m_pCur(start), m_NumSymbols(numSymbols)
    {}

    // Symbol k after the current position.
    uint16_t& operator[](int k) const { return m_pCur[static_cast<int64_t>(k) * P::Distance]; }
    uint16_t& operator*() const { return *m_pCur; }
    KySdiSymbolPtr16bBase& operator+=(int k)
    {
        m_pCur += static_cast<int64_t>(k) * P::Distance;
        return *this;
    }
    KySdiSymbolPtr16bBase& operator++() { return *this += 1; }
    // The symbol index of the current position.
    int Index() const { return static_cast<int>((m_pCur - m_pStart) / P::Distance); }
    // Symbols from the current position to the end of the buffer.
    int NumLeft() const { return m_NumSymbols - Index(); }

    uint16_t* m_pStart = nullptr;
    uint16_t* m_pCur = nullptr;
    int m_NumSymbols = 0;
    int m_StartIdx = 0;
    int m_LastValue = -1;
};

#endif // NURVO_MATRIX_KYSDISYMBOLPTR_H
