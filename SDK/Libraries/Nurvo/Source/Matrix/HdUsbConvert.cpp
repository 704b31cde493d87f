/*
 * Converts runs of packed 10-bit SDI symbols to 8-bit, 16-bit or shifted 10-bit form, packs 16-bit
 * words back, shrinks 4:2:2 pictures and fills ancillary space with data and blanking. The
 * unpacking functions share one template that walks the bit stream and hands each symbol to a
 * lambda, which decides the output form. Writes of single packed symbols OR into the destination,
 * so the bits they touch must be zero beforehand. Scaling by 2 of byte-aligned lines works
 * directly on 64-bit loads; other scaling of packed lines unpacks them into rows that a common
 * averaging routine reads.
 */
#include "Matrix/HdUsbConvert.h"

#include "Matrix/KySdiSymbolPtr.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace {

// memcpy permits any alignment of p. The value comes in host byte order, so the bit arithmetic on
// it relies on a little-endian host.
inline uint32_t Load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// One symbol read byte by byte: two bytes, or three from bit 7 on.
inline uint32_t SymbolAt(const uint8_t* src, int64_t bit)
{
    const uint8_t* at = src + (bit >> 3);
    const int shift = static_cast<int>(bit & 7);
    uint32_t bits = static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8;
    // At shift 6 the symbol ends with bit 15, at shift 7 it needs bit 16. Reading the third byte
    // only then keeps the last symbol of a buffer from touching the byte after it.
    if (shift > 6)
        bits |= static_cast<uint32_t>(at[2]) << 16;
    return (bits >> shift) & 0x3FFu;
}

// Calls put(i, symbol) for count packed symbols from the bit offset. Word
// aligned runs go 16 symbols per 5 words; the rest takes 64-bit loads where
// they stay within the symbols' bytes, else single bytes.
template <class Put>
void Unpack10B(const uint8_t* src, int count, int64_t bit, Put put)
{
    if (count <= 0)
        return;
    // Moves src down to a word boundary and adds the skipped bytes to the bit offset, so the same
    // symbols are addressed and bit & 31 shows true word alignment. With src two bytes past a
    // boundary and bit 0, the walk starts at bit 16.
    const uintptr_t misalign = reinterpret_cast<uintptr_t>(src) & 3u;
    src -= misalign;
    bit += static_cast<int64_t>(misalign) * 8;
    // One past the last byte that holds a requested symbol; the 64-bit loads further down must not
    // cross it.
    const int64_t endByte = (bit + 10 * static_cast<int64_t>(count) + 7) >> 3;
    int i = 0;
    // Steps of 10 keep the parity of the offset, so an odd one never meets a word boundary and
    // goes straight to the last loop. An even one gets there within 15 symbols: from bit 16, eight
    // symbols lead to bit 96.
    if ((bit & 1) == 0)
    {
        while (i < count && (bit & 31) != 0)
        {
            put(i, SymbolAt(src, bit));
            bit += 10;
            i++;
        }
        const uint8_t* words = src + (bit >> 3);
        for (; i + 16 <= count; i += 16, words += 20, bit += 160)
        {
            uint32_t w[6];
            for (int k = 0; k < 5; k++)
                w[k] = Load32(words + 4 * k);
            // Lets w[j + 1] be read when j is 4. Symbol 15 covers bits 150 to 159 and ends inside
            // w[4], so no sixth word has to be loaded from the source.
            w[5] = 0;
            for (int k = 0; k < 16; k++)
            {
                // Symbol 3 starts at bit 30, giving j = 0 and s = 30: two bits come from w[0] and
                // eight from w[1], which is why two words are joined before the shift.
                const int j = (10 * k) >> 5;
                const int s = (10 * k) & 31;
                const uint64_t pair = static_cast<uint64_t>(w[j]) | static_cast<uint64_t>(w[j + 1]) << 32;
                put(i + k, static_cast<uint32_t>(pair >> s) & 0x3FFu);
            }
        }
    }
    for (; i < count; i++, bit += 10)
    {
        const int64_t byte = bit >> 3;
        // A shift of up to 7 plus 10 symbol bits needs 17 bits, so one load is enough. Over the
        // last bytes a load would cross endByte, and the byte reader takes over.
        if (byte + 8 <= endByte)
        {
            uint64_t v;
            std::memcpy(&v, src + byte, sizeof(v));
            put(i, static_cast<uint32_t>(v >> (bit & 7)) & 0x3FFu);
        }
        else
            put(i, SymbolAt(src, bit));
    }
}

// ORs a 10-bit value into the destination at the bit position.
inline void OrSymbol(uint8_t* dst, int64_t bit, uint32_t value)
{
    uint8_t* at = dst + (bit >> 3);
    const int shift = static_cast<int>(bit & 7);
    // The value must fit in 10 bits and its target bits must be zero, as OR cannot clear old ones.
    // From shift 7 the value reaches bit 16; below that the third byte is left untouched.
    const uint32_t v = value << shift;
    at[0] = static_cast<uint8_t>(at[0] | v);
    at[1] = static_cast<uint8_t>(at[1] | (v >> 8));
    if (shift > 6)
        at[2] = static_cast<uint8_t>(at[2] | (v >> 16));
}

// The scaling rule over rows of symbols (10-bit values when shift is 2, 8-bit
// when 0); rows[k] is source line k of the block.
template <class T>
void ScaleBlock(uint8_t* out, const T* const* rows, int scale, int groups, int shift)
{
    const int div = scale * scale;
    const T* last = rows[scale - 1];
    for (int g = 0; g < groups; g++)
    {
        // A block is 4 * scale symbols wide with luma at the odd positions. At scale 2, y1 gathers
        // symbols 1 and 3 and y2 symbols 5 and 7 of both rows.
        const int base = 4 * scale * g;
        unsigned y1 = 0, y2 = 0;
        for (int k = 0; k < scale; k++)
        {
            const T* row = rows[k] + base;
            for (int j = 0; j < scale; j++)
            {
                y1 += row[1 + 2 * j];
                y2 += row[1 + 2 * (scale + j)];
            }
        }
        out[4 * g] = static_cast<uint8_t>(last[base] >> shift);
        // The mean is formed at full depth and cut to 8 bits afterwards: lumas 400, 404, 408 and
        // 413 sum to 1625, 1625 / 4 is 406, and 406 >> 2 is 101.
        out[4 * g + 1] = static_cast<uint8_t>((y1 / div) >> shift);
        out[4 * g + 2] = static_cast<uint8_t>(last[base + 2] >> shift);
        out[4 * g + 3] = static_cast<uint8_t>((y2 / div) >> shift);
    }
}

} // namespace

void Convert10BTo16B(uint8_t* dst, const uint8_t* src, int count, int64_t srcBitOffset)
{
    Unpack10B(src, count, srcBitOffset, [dst](int i, uint32_t v) {
        // Low byte first on any host: symbol 0x3AC is stored as AC 03.
        dst[2 * i] = static_cast<uint8_t>(v);
        dst[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    });
}

void Convert10BTo8B(uint8_t* dst, const uint8_t* src, int count, int64_t srcBitOffset)
{
    // The two lowest bits are dropped without rounding: 0x3AC becomes 0xEB.
    Unpack10B(src, count, srcBitOffset, [dst](int i, uint32_t v) { dst[i] = static_cast<uint8_t>(v >> 2); });
}

void Convert10BTo8BPerLine(uint8_t* dst, const uint8_t* src, int lines, int symbolsPerLine,
                           int64_t srcBitOffset, int64_t srcBitStride)
{
    // Each line is unpacked from its own bit offset, so a stride that is no multiple of 8 works
    // too.
    for (int line = 0; line < lines; line++)
        Convert10BTo8B(dst + static_cast<int64_t>(line) * symbolsPerLine, src, symbolsPerLine,
                       srcBitOffset + line * srcBitStride);
}

void Copy10BTo10B(uint8_t* dst, int64_t dstBitOffset, const uint8_t* src, int count, int64_t srcBitOffset)
{
    if (count <= 0)
        return;
    const int64_t bits = 10 * static_cast<int64_t>(count);
    if ((dstBitOffset & 7) == (srcBitOffset & 7))
    {
        // Same position within the byte: bytes copy as they are.
        uint8_t* d = dst + (dstBitOffset >> 3);
        const uint8_t* s = src + (srcBitOffset >> 3);
        const int first = static_cast<int>(dstBitOffset & 7);
        int64_t left = bits;
        if (first != 0)
        {
            // Fills up the partly used first byte. For offsets 10 and 50 both positions in the
            // byte are 2, so take is 6 and the mask 0xFC; the two bits below stay as they are.
            const int take = static_cast<int>(std::min<int64_t>(8 - first, left));
            const unsigned mask = ((1u << take) - 1u) << first;
            *d = static_cast<uint8_t>(*d | (*s & mask));
            d++;
            s++;
            left -= take;
        }
        // Whole bytes replace what the destination held; only the partial bytes at either end are
        // ORed.
        const int64_t whole = left >> 3;
        std::memcpy(d, s, static_cast<size_t>(whole));
        const int rest = static_cast<int>(left & 7);
        // Without leftover bits s[whole] is not read, since it may lie past the source.
        if (rest != 0)
            d[whole] = static_cast<uint8_t>(d[whole] | (s[whole] & ((1u << rest) - 1u)));
        return;
    }
    // With different positions in the byte each symbol is ORed in separately, so the whole target
    // range has to be zero.
    Unpack10B(src, count, srcBitOffset,
              [dst, dstBitOffset](int i, uint32_t v) { OrSymbol(dst, dstBitOffset + 10 * int64_t(i), v); });
}

void Convert16BTo10B(uint8_t* dst, const uint8_t* src, int count)
{
    if (count <= 0)
        return;
    int i = 0;
    // 16 symbols are 160 bits, exactly five words, so each block starts on a byte boundary and can
    // be stored without regard to its neighbours.
    for (; i + 16 <= count; i += 16)
    {
        uint32_t w[5] = {0, 0, 0, 0, 0};
        for (int k = 0; k < 16; k++)
        {
            const uint64_t v = static_cast<uint64_t>((src[2 * (i + k)] | src[2 * (i + k) + 1] << 8) & 0x3FF);
            const int j = (10 * k) >> 5;
            const int s = (10 * k) & 31;
            const uint64_t shifted = v << s;
            w[j] |= static_cast<uint32_t>(shifted);
            // Symbol 3 at bit 30 leaves two bits in w[0] and carries eight into w[1]. Symbols 13
            // to 15 end inside w[4], so nothing spills from the last word.
            if (j < 4)
                w[j + 1] |= static_cast<uint32_t>(shifted >> 32);
        }
        std::memcpy(dst + static_cast<int64_t>(i) / 16 * 20, w, sizeof(w));
    }
    if (i == count)
        return;
    const int64_t startBit = 10 * static_cast<int64_t>(i);
    const int64_t endByte = (10 * static_cast<int64_t>(count) + 7) >> 3;
    // OrSymbol needs zero bits. The start bit is a multiple of 160, so clearing from its byte
    // spares the finished blocks: with count 18, bytes 20 to 22 are cleared.
    std::memset(dst + (startBit >> 3), 0, static_cast<size_t>(endByte - (startBit >> 3)));
    for (; i < count; i++)
        OrSymbol(dst, 10 * static_cast<int64_t>(i), (src[2 * i] | src[2 * i + 1] << 8) & 0x3FFu);
}

namespace {

// Scaling by 2 of byte-aligned lines. A block's group pair is 10 bytes, symbol
// k at bit 10k; a 64-bit load at byte 0 holds luma 1 and 3 at bits 10 and 30
// (and the chroma at 0 and 20), one at byte 2 luma 5 and 7 at bits 34 and 54
// (moved down to 30 and 50, so that their sums keep their carries). Masked
// to the luma fields, the loads of both lines add up in place, and adding
// the sum shifted by 20 puts the four lumas' total in the lower field (10
// bits have 10 free bits above them). The mean of four shifted right by 2 is
// the total shifted right by 4. Both loads stay inside the pair.
void Scale10BByTwoAligned(uint8_t* dst, const uint8_t* src, int lines, int symbolsPerLine, int64_t bitOffset,
                          int64_t bitStride)
{
    constexpr uint64_t Luma13 = (0x3FFull << 10) | (0x3FFull << 30);
    constexpr uint64_t Luma57 = (0x3FFull << 34) | (0x3FFull << 54);
    const int pairs = symbolsPerLine / 8;
    for (int out = 0; out < lines / 2; out++)
    {
        // The divisions by 8 are exact because the caller takes this path only for offsets and
        // strides that are multiples of 8.
        const uint8_t* top = src + (bitOffset + 2 * out * bitStride) / 8;
        const uint8_t* low = src + (bitOffset + (2 * out + 1) * bitStride) / 8;
        uint8_t* o = dst + static_cast<int64_t>(out) * pairs * 4;
        int g = 0;
#if defined(__SSE2__) || defined(_M_X64)
        // Two pairs at once, one in each 64-bit lane.
        const __m128i luma13 = _mm_set1_epi64x(static_cast<long long>(Luma13));
        const __m128i luma57 = _mm_set1_epi64x(static_cast<long long>(Luma57));
        const __m128i byte0 = _mm_set1_epi64x(0xFF), byte1 = _mm_set1_epi64x(0xFF00);
        const __m128i byte2 = _mm_set1_epi64x(0xFF0000), byte3 = _mm_set1_epi64x(0xFF000000);
        // The next pair starts 10 bytes on. For the loads at byte 2 the upper lane ends at byte
        // 20, just where the second pair ends.
        auto load2 = [](const uint8_t* p) {
            return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 10)));
        };
        for (; g + 2 <= pairs; g += 2)
        {
            const __m128i a0 = load2(top + 10 * g), a2 = load2(top + 10 * g + 2);
            const __m128i b0 = load2(low + 10 * g), b2 = load2(low + 10 * g + 2);
            __m128i first = _mm_add_epi64(_mm_and_si128(a0, luma13), _mm_and_si128(b0, luma13));
            __m128i second = _mm_add_epi64(_mm_srli_epi64(_mm_and_si128(a2, luma57), 4),
                                           _mm_srli_epi64(_mm_and_si128(b2, luma57), 4));
            first = _mm_add_epi64(first, _mm_srli_epi64(first, 20));
            second = _mm_add_epi64(second, _mm_srli_epi64(second, 20));
            __m128i word = _mm_or_si128(
                _mm_or_si128(_mm_and_si128(_mm_srli_epi64(b0, 2), byte0), _mm_and_si128(_mm_srli_epi64(first, 6), byte1)),
                _mm_or_si128(_mm_and_si128(_mm_srli_epi64(b0, 6), byte2),
                             _mm_and_si128(_mm_srli_epi64(second, 10), byte3)));
            // Each lane has its four output bytes in its low 32 bits; the shuffle brings dwords 0
            // and 2 together so that one 8-byte store writes both groups.
            word = _mm_shuffle_epi32(word, _MM_SHUFFLE(3, 1, 2, 0));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 4 * g), word);
        }
#endif
        for (; g < pairs; g++)
        {
            uint64_t a0, a2, b0, b2;
            std::memcpy(&a0, top + 10 * g, 8);
            std::memcpy(&a2, top + 10 * g + 2, 8);
            std::memcpy(&b0, low + 10 * g, 8);
            std::memcpy(&b2, low + 10 * g + 2, 8);
            uint64_t first = (a0 & Luma13) + (b0 & Luma13);
            uint64_t second = ((a2 & Luma57) >> 4) + ((b2 & Luma57) >> 4);
            first += first >> 20;
            second += second >> 20;
            // The first total starts at bit 10, so its result after the shift by 4 starts at bit
            // 14 and moves by 6 to byte 1; the second starts at bit 30, its result at 34, and
            // moves by 10 to byte 3. Lumas 400, 404, 408 and 413 give 1625 >> 4 = 101, as
            // ScaleBlock does. Chroma comes from the lower line alone.
            const uint32_t word = static_cast<uint32_t>(((b0 >> 2) & 0xFF) | ((first >> 6) & 0xFF00) |
                                                        ((b0 >> 6) & 0xFF0000) | ((second >> 10) & 0xFF000000));
            o[4 * g] = static_cast<uint8_t>(word);
            o[4 * g + 1] = static_cast<uint8_t>(word >> 8);
            o[4 * g + 2] = static_cast<uint8_t>(word >> 16);
            o[4 * g + 3] = static_cast<uint8_t>(word >> 24);
        }
    }
}

} // namespace

void Convert10BTo8BScaled(uint8_t* dst, const uint8_t* src, int scale, int lines, int symbolsPerLine,
                          int64_t srcBitOffset, int64_t srcBitStride)
{
    if (scale != 2 && scale != 4)
        return;
    if (scale == 2 && srcBitOffset % 8 == 0 && srcBitStride % 8 == 0)
    {
        Scale10BByTwoAligned(dst, src, lines, symbolsPerLine, srcBitOffset, srcBitStride);
        return;
    }
    // Symbols that do not fill a whole group are ignored: 1444 symbols at scale 4 give 90 groups
    // and 1440 used symbols.
    const int groups = symbolsPerLine / scale / 4;
    const int used = groups * 4 * scale;
    // Holds one block of lines at 10-bit depth, reused for every output line; max keeps the vector
    // non-empty when a line has no full group.
    std::vector<uint16_t> rows(static_cast<size_t>(scale) * static_cast<size_t>(std::max(used, 1)));
    const uint16_t* rowPtrs[4];
    for (int k = 0; k < scale; k++)
        rowPtrs[k] = rows.data() + static_cast<size_t>(k) * static_cast<size_t>(used);
    for (int out = 0; out < lines / scale; out++)
    {
        for (int k = 0; k < scale; k++)
        {
            uint16_t* row = rows.data() + static_cast<size_t>(k) * static_cast<size_t>(used);
            Unpack10B(src, used, srcBitOffset + (static_cast<int64_t>(out) * scale + k) * srcBitStride,
                      [row](int i, uint32_t v) { row[i] = static_cast<uint16_t>(v); });
        }
        ScaleBlock(dst + static_cast<int64_t>(out) * groups * 4, rowPtrs, scale, groups, 2);
    }
}

void Scale8BFrame(uint8_t* dst, const uint8_t* src, int scale, int lines, int symbolsPerLine, int srcStride)
{
    if (scale != 2 && scale != 4)
        return;
    const int groups = symbolsPerLine / scale / 4;
    for (int out = 0; out < lines / scale; out++)
    {
        const uint8_t* rowPtrs[4];
        // 8-bit rows need no unpacking, so the pointers go straight into the source. srcStride may
        // exceed symbolsPerLine, which lets the caller skip blanking between lines.
        for (int k = 0; k < scale; k++)
            rowPtrs[k] = src + (static_cast<int64_t>(out) * scale + k) * srcStride;
        ScaleBlock(dst + static_cast<int64_t>(out) * groups * 4, rowPtrs, scale, groups, 0);
    }
}

void InsertAncDataSd(KySdiSymbolPtr& out, const uint16_t* symbols, int count, int total)
{
    count = std::max(0, std::min(count, total));
    for (int i = 0; i < count; i++)
        out.Set16bSymbol(i, symbols[i]);
    // Parity follows the position in the area, not the end of the data: after three data symbols
    // the blanking begins with 0x040 at position 3.
    for (int i = count; i < total; i++)
        out.Set16bSymbol(i, (i & 1) == 0 ? 0x200 : 0x040);
    out.Advance(std::max(total, 0));
}

void InsertAncDataHd(KySdiSymbolPtr& out, const uint16_t* y, int yCount, const uint16_t* c, int cCount,
                     int total)
{
    // The two streams run out independently: with total 8, one C word and three Y words the result
    // is C0 Y0 200 Y1 200 Y2 200 040. An odd total ends on a chroma symbol.
    for (int pair = 0; 2 * pair < total; pair++)
    {
        out.Set16bSymbol(2 * pair, pair < cCount ? c[pair] : 0x200);
        if (2 * pair + 1 < total)
            out.Set16bSymbol(2 * pair + 1, pair < yCount ? y[pair] : 0x040);
    }
    out.Advance(std::max(total, 0));
}

int HdUsbTransferBytes(int64_t symbols, int dataFormat)
{
    const int bits = dataFormat == 32 ? 8 : dataFormat == 128 ? 16 : 10;
    // Rounds up to 256-bit units: 26 packed symbols are 260 bits, hence two units or 64 bytes.
    const int64_t units = (symbols * bits + 255) / 256;
    // A transfer no int can count needs more than any buffer has.
    return units * 32 > INT_MAX ? INT_MAX : static_cast<int>(units * 32);
}
