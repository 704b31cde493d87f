#include "Matrix/KySdiCompress.h"
#include "Matrix/SdiFrameProps.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

using namespace SdSdi;

namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool LittleEndian = false;
#else
constexpr bool LittleEndian = true;
#endif
constexpr uint32_t StartMarker = 0x3FFFF;
constexpr int StartMarkerBits = 18;
constexpr uint16_t Predictors10[3] = {512, 64, 512};     // Cb, Y, Cr
constexpr uint16_t Predictors8[3] = {128, 16, 128};

// Rows of the second-level code: magnitudes first..last, a 4-bit word and an
// offset of offsetBits; 21 to 25 are the words 0000 to 0100 themselves.
struct SecondRow
{
    int m_First;
    int m_Last;
    uint32_t m_Word;
    int m_OffsetBits;
};
constexpr SecondRow SecondRows[] = {
    {21, 25, 0x0, 0},   {26, 41, 0x5, 4},   {42, 57, 0x6, 4},    {58, 73, 0x7, 4},
    {74, 89, 0x8, 4},   {90, 105, 0x9, 4},  {106, 121, 0xA, 4},  {122, 137, 0xB, 4},
    {138, 393, 0xC, 8}, {394, 649, 0xD, 8}, {650, 905, 0xE, 8},  {906, 1023, 0xF, 8},
};

} // namespace

//-----------------------------------------------------------------------------
// KySdiCompress

uint32_t KySdiCompress::ReverseBits(uint32_t value, int n)
{
    uint32_t reversed = 0;
    for (int i = 0; i < n; i++)
        reversed |= ((value >> i) & 1u) << (n - 1 - i);
    return reversed;
}

KySdiCompress::KySdiCompress()
{
    std::memset(m_Codes, 0, sizeof(m_Codes));
    GenerateLookupTable();
}

void KySdiCompress::GenerateElements(int a, int b, int prefixLength, uint32_t prefix, int totalLength,
                                     bool noOffset)
{
    const int step = b >= a ? 1 : -1;
    for (int d = a;; d += step)
    {
        Code& code = m_Codes[d + MaxDiff];
        code.m_Bits = static_cast<uint16_t>(code.m_Bits | ReverseBits(prefix, prefixLength) << code.m_Length);
        code.m_Length = static_cast<uint8_t>(code.m_Length + prefixLength);
        if (!noOffset && code.m_Length < totalLength)
        {
            const int n = totalLength - code.m_Length;
            code.m_Bits = static_cast<uint16_t>(code.m_Bits | ReverseBits(std::abs(d - a), n) << code.m_Length);
            code.m_Length = static_cast<uint8_t>(totalLength);
        }
        if (d == b)
            break;
    }
}

void KySdiCompress::GenerateLookupTable()
{
    GenerateElements(0, 0, 2, 0x0, 2, false);        // 00
    GenerateElements(1, 4, 2, 0x1, 4, false);        // 01xx
    GenerateElements(-1, -4, 2, 0x2, 4, false);      // 10xx
    GenerateElements(5, 20, 4, 0xC, 8, false);       // 1100xxxx
    GenerateElements(-5, -20, 4, 0xD, 8, false);     // 1101xxxx
    GenerateElements(21, MaxDiff, 4, 0xE, 4, true);  // 1110, then the second level
    GenerateElements(-21, -MaxDiff, 4, 0xF, 4, true);
    for (int sign : {1, -1})
        for (const SecondRow& row : SecondRows)
        {
            const int before = m_Codes[sign * row.m_First + MaxDiff].m_Length;
            // 21 to 25: the magnitude less 21 is the whole 4-bit word.
            if (row.m_OffsetBits == 0)
                GenerateElements(sign * row.m_First, sign * row.m_Last, 0, 0, before + 4, false);
            else
                GenerateElements(sign * row.m_First, sign * row.m_Last, 4, row.m_Word,
                                 before + 4 + row.m_OffsetBits, false);
        }
}

namespace {

// Writes code words into 32-bit words up to a capacity.
class BitWriter
{
public:
    BitWriter(uint32_t* out, int64_t capacityWords) : m_pOut(out), m_Capacity(capacityWords) {}

    bool Put(uint32_t bits, int length)
    {
        m_Acc |= static_cast<uint64_t>(bits) << m_Count;
        m_Count += length;
        if (m_Count < 32)
            return true;
        if (m_Words == m_Capacity)
            return false;
        m_pOut[m_Words++] = static_cast<uint32_t>(m_Acc);
        m_Acc >>= 32;
        m_Count -= 32;
        return true;
    }
    // The last word padded with zero bits.
    bool Flush()
    {
        if (m_Count == 0)
            return true;
        if (m_Words == m_Capacity)
            return false;
        m_pOut[m_Words++] = static_cast<uint32_t>(m_Acc);
        m_Acc = 0;
        m_Count = 0;
        return true;
    }
    int64_t Words() const { return m_Words; }

private:
    uint32_t* m_pOut;
    int64_t m_Capacity;
    int64_t m_Words = 0;
    uint64_t m_Acc = 0;
    int m_Count = 0;
};

} // namespace

template <class Sample>
NURVO_RESULT KySdiCompress::Compress(const Sample* frame, int64_t symbols, int inFlags, uint32_t* out, int& outSize,
                                     int outFlags, unsigned mask, const uint16_t* predictors) const
{
    const int capacity = outSize;
    outSize = 0;
    if (frame == nullptr || out == nullptr)
        return NURVO_E_INVALID_BUF;
    if (!HasLineCount(inFlags))
        return NURVO_E_UNSUP_FORMAT;
    const bool fullIn = (inFlags & FullFrame) != 0;
    const bool fullOut = (outFlags & FullFrame) != 0;
    if (fullOut && !fullIn)
        return NURVO_E_UNSUP_CONV;
    const Geometry& g = GeometryOf(inFlags);
    const int inLineSymbols = fullIn ? g.m_LineSymbols : TrsSymbols + ActiveSymbols;
    const int activeAt = fullIn ? g.m_Sav + TrsSymbols : TrsSymbols;
    if (symbols < static_cast<int64_t>(fullIn ? g.m_Lines : g.m_ActiveLines) * inLineSymbols)
        return NURVO_E_INCOMP_FRAME;
    if (capacity > 0)
        std::memset(out, 0, static_cast<size_t>(capacity));
    BitWriter writer(out, capacity / 4);
    bool fits = writer.Put(StartMarker, StartMarkerBits);

    // One part (HANC or active video) with fresh predictors; groups of Cb,
    // Y, Cr, Y.
    auto codePart = [&](const Sample* s, int count) {
        uint32_t cb = predictors[0], y = predictors[1], cr = predictors[2];
        auto put = [&](uint32_t& predictor, uint32_t value) {
            const Code& c = m_Codes[static_cast<int>(value) - static_cast<int>(predictor) + MaxDiff];
            predictor = value;
            return writer.Put(c.m_Bits, c.m_Length);
        };
        for (int i = 0; i < count && fits; i += 4, s += 4)
            fits = put(cb, s[0] & mask) && put(y, s[1] & mask) && put(cr, s[2] & mask) && put(y, s[3] & mask);
    };

    const Sample* line = frame;
    for (int number = 1; number <= g.m_Lines && fits; number++)
    {
        const bool active = g.IsActiveLine(number);
        // An active-video input holds its active lines only.
        if (!fullIn && !active)
            continue;
        if (fullOut)
        {
            codePart(line + TrsSymbols, g.HancSymbols());
            codePart(line + activeAt, ActiveSymbols);
        }
        else if (active)
            codePart(line + activeAt, ActiveSymbols);
        line += inLineSymbols;
    }
    if (!fits || !writer.Flush())
        return NURVO_E_OUTBUF_TOO_SMALL;
    outSize = static_cast<int>(writer.Words() * 4);
    return NURVO_OK;
}

NURVO_RESULT KySdiCompress::SdiCompress10bFrame(const uint16_t* frame, int size, int inFlags, uint32_t* out,
                                                int& outSize, int outFlags) const
{
    return Compress(frame, size / 2, inFlags, out, outSize, outFlags, 0x3FF, Predictors10);
}

NURVO_RESULT KySdiCompress::SdiCompress8bFrame(const uint8_t* frame, int size, int inFlags, uint32_t* out,
                                               int& outSize, int outFlags) const
{
    return Compress(frame, size, inFlags, out, outSize, outFlags, 0xFF, Predictors8);
}

//-----------------------------------------------------------------------------
// KySdiDecompress

KySdiDecompress::KySdiDecompress()
{
    static_assert(sizeof(Run) == 8, "a run is read as 8 bytes");
    // The decoder tables follow from the encoder's code words: each word fills
    // every index whose low bits are the word.
    const KySdiCompress codes;
    std::memset(m_Runs, 0, sizeof(m_Runs));
    std::memset(m_First, 0, sizeof(m_First));
    std::memset(m_Second, 0, sizeof(m_Second));
    for (int d = -20; d <= 20; d++)
    {
        const KySdiCompress::Code& c = codes.CodeOf(d);
        for (uint32_t index = c.m_Bits; index < 256; index += 1u << c.m_Length)
            m_First[index] = First{static_cast<int8_t>(d), c.m_Length, 0};
    }
    // Escapes 1110 and 1111: stream bits 0, 1, 2 set, bit 3 the sign.
    for (uint32_t high = 0; high < 16; high++)
    {
        m_First[0x07 | high << 4] = First{0, 4, 1};
        m_First[0x0F | high << 4] = First{0, 4, 2};
    }
    for (int m = 21; m <= KySdiCompress::MaxDiff; m++)
    {
        const KySdiCompress::Code& c = codes.CodeOf(m);
        const int length = c.m_Length - 4;
        for (uint32_t index = c.m_Bits >> 4; index < 4096; index += 1u << length)
            m_Second[index] = Second{static_cast<uint16_t>(m), static_cast<uint8_t>(length)};
    }
    // Runs: the word of up to RunBits bits (and a difference of one byte) at
    // the start of each index first, then as many as lie whole in it.
    struct Word
    {
        int8_t m_Diff;
        uint8_t m_Length;   // 0 for none
    };
    std::vector<Word> words(1u << RunBits, Word{0, 0});
    for (int d = -127; d <= 127; d++)
    {
        const KySdiCompress::Code& c = codes.CodeOf(d);
        if (c.m_Length <= RunBits)
            for (uint32_t index = c.m_Bits; index < words.size(); index += 1u << c.m_Length)
                words[index] = Word{static_cast<int8_t>(d), c.m_Length};
    }
    for (uint32_t index = 0; index < words.size(); index++)
    {
        Run& run = m_Runs[index];
        int used = 0;
        while (run.m_Count < MaxRun)
        {
            // The bits above the index are unknown: the word must end within it.
            const Word& w = words[index >> used];
            if (w.m_Length == 0 || used + w.m_Length > RunBits)
                break;
            run.m_Diff[run.m_Count++] = w.m_Diff;
            used += w.m_Length;
        }
        run.m_Length = static_cast<uint8_t>(used);
    }
    for (int lines : {525, 625})
    {
        const Geometry& g = lines == 525 ? Geometry525 : Geometry625;
        uint16_t* eav = lines == 525 ? m_Eav525 : m_Eav625;
        uint16_t* sav = lines == 525 ? m_Sav525 : m_Sav625;
        SdiFrameProps props;
        props.Init(VideoStandard(g), 1);
        eav[0] = sav[0] = 0;
        for (int line = 1; line <= lines; line++)
        {
            eav[line] = props.ComputeStatusWord(line, true);
            sav[line] = props.ComputeStatusWord(line, false);
        }
    }
}

namespace {

// Takes each decoded line (10-bit values) into the output form.
class LineSink
{
public:
    LineSink(uint8_t* out, int64_t capacity, int bits) : m_pOut(out), m_Capacity(capacity), m_Bits(bits) {}

    // Bytes a frame of these symbols takes in the form (10-bit: whole words).
    int64_t FrameBytes(int64_t symbols) const
    {
        return m_Bits == 10 ? (symbols * 10 + 31) / 32 * 4 : symbols * m_Bits / 8;
    }
    void Put(const uint16_t* symbols, int count)
    {
        if (m_Bits == 16)
            for (int i = 0; i < count; i++, m_Written += 2)
            {
                m_pOut[m_Written] = static_cast<uint8_t>(symbols[i]);
                m_pOut[m_Written + 1] = static_cast<uint8_t>(symbols[i] >> 8);
            }
        else if (m_Bits == 8)
            for (int i = 0; i < count; i++)
                m_pOut[m_Written++] = static_cast<uint8_t>(symbols[i] >> 2);
        else
        {
            // Eight little-endian bytes a group but the last, which writes its
            // five only.
            uint8_t* out = m_pOut + m_Written;
            int i = 0;
#if defined(__SSE2__) || defined(_M_X64)
            // Two groups at a time: Cb + Y << 10 and Cr + Y << 10 by a
            // multiply-add, then the two halves of each group together.
            const __m128i weights = _mm_set1_epi32(1 | 1024 << 16);
            const __m128i lowHalves = _mm_set_epi32(0, -1, 0, -1);
            for (; i + 8 <= count - 4; i += 8, out += 10)
            {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(symbols + i));
                const __m128i halves = _mm_madd_epi16(v, weights);
                const __m128i groups = _mm_or_si128(_mm_and_si128(halves, lowHalves),
                                                    _mm_slli_epi64(_mm_srli_epi64(halves, 32), 20));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out), groups);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 5), _mm_unpackhi_epi64(groups, groups));
            }
#endif
            for (; i < (LittleEndian ? count - 4 : 0); i += 4, out += 5)
            {
                const uint64_t v = static_cast<uint64_t>(symbols[i]) | static_cast<uint64_t>(symbols[i + 1]) << 10 |
                                   static_cast<uint64_t>(symbols[i + 2]) << 20 |
                                   static_cast<uint64_t>(symbols[i + 3]) << 30;
                std::memcpy(out, &v, 8);
            }
            const int packed = LittleEndian ? count - 4 : 0;
            Pack10(symbols + packed, count - packed, out);
            m_Written += count / 4 * 5;
        }
    }
    // Zero bytes up to a whole word of a 10-bit frame.
    void Finish()
    {
        while (m_Bits == 10 && m_Written % 4 != 0)
            m_pOut[m_Written++] = 0;
    }
    int64_t Capacity() const { return m_Capacity; }
    int64_t Written() const { return m_Written; }

private:
    uint8_t* m_pOut;
    int64_t m_Capacity;
    int m_Bits;
    int64_t m_Written = 0;
};

} // namespace

// The read position in a stream: bits not yet consumed (zero beyond the
// stream's end; fewer than none once a word ran past it) and the next whole
// word; never beyond the last whole word.
struct KySdiDecompress::BitReader
{
    uint64_t m_Acc;
    int m_Count;
    const uint32_t* m_pIn;
    const uint32_t* m_pEnd;
};

// One code word of up to 16 bits at the start of acc: its difference into
// to, its length back; valid cleared for no code word.
int KySdiDecompress::DecodeWord(uint64_t acc, int16_t* to, bool& valid) const
{
    const First& f = m_First[acc & 0xFF];
    if (f.m_Escape == 0)
    {
        *to = f.m_Diff;
        return f.m_Length;
    }
    const Second& s = m_Second[(acc >> 4) & 0xFFF];
    *to = static_cast<int16_t>(f.m_Escape == 1 ? s.m_Magnitude : -static_cast<int>(s.m_Magnitude));
    // 1110 or 1111, 1111 and an offset above 117: no code word.
    valid = valid && s.m_Length != 0;
    return 4 + s.m_Length;
}

// The differences of the next count code words, into diffs (room for count + 8).
// Guarded, each word taken is checked against the stream's end; unguarded, the
// caller has made sure the stream holds count / 2 + 2 more words (16 bits a
// code word at most). False when a word runs past the stream or is no code word.
template <bool Guarded>
bool KySdiDecompress::DecodeDiffs(BitReader& reader, int16_t* diffs, int count) const
{
    constexpr uint32_t RunMask = (1u << RunBits) - 1;
    uint64_t acc = reader.m_Acc;
    int bits = reader.m_Count;
    const uint32_t* in = reader.m_pIn;
    const uint32_t* const end = reader.m_pEnd;
    static const uint32_t none = 0;
    bool valid = true;
    int16_t* to = diffs;
    int16_t* const fast = diffs + count - 2 * MaxRun;
    int16_t* const last = diffs + count;
    // At least 32 bits, enough for two code words, without a branch: a word
    // is taken while fewer are held and the stream has one.
    auto refill = [&] {
        const bool more = !Guarded || in < end;
        const uint64_t take = (bits < 32 && more) ? 1 : 0;
        const uint32_t word = *(more ? in : &none);
        acc |= (static_cast<uint64_t>(word) << (bits & 31)) & (0 - take);
        in += take;
        bits += static_cast<int>(32 * take);
    };
    // A run of the table when it has words (and, checked, ends within
    // count), else one code word. The run's eight bytes are stored whole; the
    // bytes after its words are overwritten next or lie past count.
    auto step = [&](bool checked) {
        const Run& run = m_Runs[acc & RunMask];
        int length;
        if (run.m_Count != 0 && (!checked || to + run.m_Count <= last))
        {
            int8_t d[8];
            std::memcpy(d, &run, sizeof(d));
            for (int k = 0; k < 8; k++)
                to[k] = d[k];
            to += run.m_Count;
            length = run.m_Length;
        }
        else
            length = DecodeWord(acc, to++, valid);
        acc >>= length;
        bits -= length;
    };
    // Two look-ups a refill while two whole runs fit, then one at a time.
    while (to <= fast)
    {
        refill();
        step(false);
        step(false);
    }
    while (to < last)
    {
        refill();
        step(true);
    }
    reader.m_Acc = acc;
    reader.m_Count = bits;
    reader.m_pIn = in;
    return valid && bits >= 0;
}

namespace {

// Sums of one part (a multiple of 4 symbols) with fresh predictors, groups of
// Cb, Y, Cr, Y; sums wrap to the stream's width, values are stored shifted to
// 10 bits. Eight symbols at a time where SSE2 is there: the sums of each
// component within the eight, plus the last values of the eight before.
template <int Shift>
void SumPart(const int16_t* diffs, uint16_t* out, int count, const uint16_t* predictors)
{
    constexpr uint32_t Mask = 0x3FFu >> Shift;
    uint32_t cb = predictors[0], y = predictors[1], cr = predictors[2];
    int i = 0;
#if defined(__SSE2__) || defined(_M_X64)
    const __m128i mask = _mm_set1_epi16(static_cast<short>(Mask));
    const __m128i yLanes = _mm_set_epi16(-1, 0, -1, 0, -1, 0, -1, 0);
    __m128i last = _mm_set_epi16(static_cast<short>(y), static_cast<short>(cr), static_cast<short>(y),
                                 static_cast<short>(cb), static_cast<short>(y), static_cast<short>(cr),
                                 static_cast<short>(y), static_cast<short>(cb));
    for (; i + 8 <= count; i += 8)
    {
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(diffs + i));
        // Each Y plus the Y before it, then every lane plus the lane four before.
        const __m128i pairs = _mm_add_epi16(d, _mm_and_si128(_mm_slli_si128(d, 4), yLanes));
        const __m128i sums = _mm_add_epi16(pairs, _mm_slli_si128(pairs, 8));
        const __m128i values = _mm_and_si128(_mm_add_epi16(sums, last), mask);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_slli_epi16(values, Shift));
        // Cb, Y, Cr, Y of lanes 4, 7, 6, 7 into both halves.
        const __m128i high = _mm_shufflehi_epi16(values, _MM_SHUFFLE(3, 2, 3, 0));
        last = _mm_unpackhi_epi64(high, high);
    }
    cb = static_cast<uint32_t>(_mm_extract_epi16(last, 0));
    y = static_cast<uint32_t>(_mm_extract_epi16(last, 1));
    cr = static_cast<uint32_t>(_mm_extract_epi16(last, 2));
#endif
    for (; i < count; i += 4)
    {
        cb = (cb + static_cast<uint32_t>(diffs[i])) & Mask;
        out[i] = static_cast<uint16_t>(cb << Shift);
        y = (y + static_cast<uint32_t>(diffs[i + 1])) & Mask;
        out[i + 1] = static_cast<uint16_t>(y << Shift);
        cr = (cr + static_cast<uint32_t>(diffs[i + 2])) & Mask;
        out[i + 2] = static_cast<uint16_t>(cr << Shift);
        y = (y + static_cast<uint32_t>(diffs[i + 3])) & Mask;
        out[i + 3] = static_cast<uint16_t>(y << Shift);
    }
}

} // namespace

bool KySdiDecompress::Decompress(const uint32_t* in, int& inSize, int inFlags, uint8_t* out, int& outSize,
                                 int outFlags, int outBits) const
{
    const int inBytes = inSize;
    inSize = 0;
    if (in == nullptr || out == nullptr || inBytes < 4)
        return false;
    LineSink sink(out, outSize, outBits);
    const bool fullStream = (inFlags & FullFrame) != 0;
    const bool fullOut = (outFlags & FullFrame) != 0;
    if (fullStream && !fullOut)
        return false;
    const Geometry& g = GeometryOf(inFlags);
    const int64_t outSymbols = fullOut ? static_cast<int64_t>(g.m_Lines) * g.m_LineSymbols
                                       : static_cast<int64_t>(g.m_ActiveLines) * (TrsSymbols + ActiveSymbols);
    if (sink.FrameBytes(outSymbols) > sink.Capacity())
        return false;
    BitReader reader{in[0], 32, in + 1, in + inBytes / 4};
    if ((reader.m_Acc & StartMarker) != StartMarker)
        return false;
    reader.m_Acc >>= StartMarkerBits;
    reader.m_Count -= StartMarkerBits;

    // The differences of one line's coded parts (HANC and active video are
    // one run of code words), then their sums.
    int16_t diffs[1728 + 8];
    auto decode = [&](int count) {
        return reader.m_pEnd - reader.m_pIn <= count / 2 + 1 ? DecodeDiffs<true>(reader, diffs, count)
                                                             : DecodeDiffs<false>(reader, diffs, count);
    };
    const bool stream8 = (inFlags & Bits8) != 0;
    auto sum = [&](const int16_t* from, uint16_t* to, int count) {
        if (stream8)
            SumPart<2>(from, to, count, Predictors8);
        else
            SumPart<0>(from, to, count, Predictors10);
    };
    auto blank = [](uint16_t* out, int count) {
        for (int i = 0; i < count; i += 2)
        {
            out[i] = 512;
            out[i + 1] = 64;
        }
    };
    auto timing = [](uint16_t* out, uint16_t xyz) {
        out[0] = 0x3FF;
        out[1] = 0;
        out[2] = 0;
        out[3] = xyz;
    };

    const uint16_t* eav = g.m_Lines == 625 ? m_Eav625 : m_Eav525;
    const uint16_t* sav = g.m_Lines == 625 ? m_Sav625 : m_Sav525;
    const int hanc = g.HancSymbols();
    uint16_t line[1728];
    for (int number = 1; number <= g.m_Lines; number++)
    {
        const bool active = g.IsActiveLine(number);
        if (!fullOut)
        {
            if (!active)
                continue;
            timing(line, sav[number]);
            if (!decode(ActiveSymbols))
                return false;
            sum(diffs, line + TrsSymbols, ActiveSymbols);
            sink.Put(line, TrsSymbols + ActiveSymbols);
            continue;
        }
        timing(line, eav[number]);
        timing(line + g.m_Sav, sav[number]);
        uint16_t* video = line + g.m_Sav + TrsSymbols;
        if (fullStream)
        {
            if (!decode(hanc + ActiveSymbols))
                return false;
            sum(diffs, line + TrsSymbols, hanc);
            sum(diffs + hanc, video, ActiveSymbols);
        }
        else
        {
            blank(line + TrsSymbols, hanc);
            if (active)
            {
                if (!decode(ActiveSymbols))
                    return false;
                sum(diffs, video, ActiveSymbols);
            }
            else
                blank(video, ActiveSymbols);
        }
        sink.Put(line, g.m_LineSymbols);
    }
    sink.Finish();
    // Words with at least one bit consumed.
    inSize = static_cast<int>(((reader.m_pIn - in) - reader.m_Count / 32) * 4);
    outSize = static_cast<int>(sink.Written());
    return true;
}

bool KySdiDecompress::SdiDecompress10bFrameInt(const uint32_t* in, int& inSize, int inFlags, uint16_t* out,
                                               int& outSize, int outFlags) const
{
    return Decompress(in, inSize, inFlags, reinterpret_cast<uint8_t*>(out), outSize, outFlags, 16);
}

bool KySdiDecompress::SdiDecompress10bFrame(const uint32_t* in, int& inSize, int inFlags, uint32_t* out,
                                            int& outSize, int outFlags) const
{
    return Decompress(in, inSize, inFlags, reinterpret_cast<uint8_t*>(out), outSize, outFlags, 10);
}

bool KySdiDecompress::SdiDecompress8bFrame(const uint32_t* in, int& inSize, int inFlags, uint8_t* out,
                                           int& outSize, int outFlags) const
{
    return Decompress(in, inSize, inFlags, out, outSize, outFlags, 8);
}
