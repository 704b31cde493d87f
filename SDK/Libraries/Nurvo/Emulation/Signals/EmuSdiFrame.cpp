#include "Signals/EmuSdiFrame.h"

#include "Core/EmuCpuAccount.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <system_error>
#include <thread>

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// CRC-18 of ten bits at a time, least significant bit first. The update is
// linear, so four (eight) words at a time take four (eight) independent
// look-ups: m_Entries[k][x] is the CRC of word x followed by k zero words.
struct CrcTable
{
    uint32_t m_Entries[8][1024];
    CrcTable()
    {
        for (uint32_t word = 0; word < 1024; ++word)
        {
            uint32_t crc = word;
            for (int bit = 0; bit < 10; ++bit)
                crc = (crc & 1) != 0 ? (crc >> 1) ^ 0x23000u : crc >> 1;
            m_Entries[0][word] = crc;
        }
        for (int k = 1; k < 8; ++k)
            for (uint32_t word = 0; word < 1024; ++word)
            {
                const uint32_t crc = m_Entries[k - 1][word];
                m_Entries[k][word] = (crc >> 10) ^ m_Entries[0][crc & 0x3FF];
            }
    }
};

const CrcTable& Crc()
{
    static const CrcTable table;
    return table;
}

uint32_t CrcWord(uint32_t crc, uint16_t word) { return (crc >> 10) ^ Crc().m_Entries[0][(crc ^ word) & 0x3FF]; }

// The CRC after the words at w[0], w[step], w[2 step], w[3 step].
uint32_t CrcWords4(const CrcTable& t, uint32_t crc, const uint16_t* w, int step)
{
    return t.m_Entries[3][(crc ^ w[0]) & 0x3FF] ^ t.m_Entries[2][((crc >> 10) ^ w[step]) & 0x3FF] ^
           t.m_Entries[1][w[2 * step] & 0x3FF] ^ t.m_Entries[0][w[3 * step] & 0x3FF];
}

// The same for the eight words at w[0], w[step], ... w[7 step].
uint32_t CrcWords8(const CrcTable& t, uint32_t crc, const uint16_t* w, int step)
{
    return t.m_Entries[7][(crc ^ w[0]) & 0x3FF] ^ t.m_Entries[6][((crc >> 10) ^ w[step]) & 0x3FF] ^
           t.m_Entries[5][w[2 * step] & 0x3FF] ^ t.m_Entries[4][w[3 * step] & 0x3FF] ^
           t.m_Entries[3][w[4 * step] & 0x3FF] ^ t.m_Entries[2][w[5 * step] & 0x3FF] ^
           t.m_Entries[1][w[6 * step] & 0x3FF] ^ t.m_Entries[0][w[7 * step] & 0x3FF];
}

// Whether any of 32 words is 3FF with another 3FF step words later (a fixed
// loop the compiler vectorises).
bool Holds3ffPair(const uint16_t* words, int step)
{
    unsigned any = 0;
    for (int k = 0; k < 32; ++k)
        any |= (words[k] == 0x3FF ? 1u : 0u) & (words[k + step] == 0x3FF ? 1u : 0u);
    return any != 0;
}

// The 8-bit and 16-bit formats, sixteen symbols at a time where they can
// (the fixed inner loops become vector code).
void PackUpper8(const uint16_t* __restrict symbols, int count, uint8_t* __restrict out)
{
    int i = 0;
    for (; i + 16 <= count; i += 16)
        for (int k = 0; k < 16; ++k)
            out[i + k] = static_cast<uint8_t>(symbols[i + k] >> 2);
    for (; i < count; ++i)
        out[i] = static_cast<uint8_t>(symbols[i] >> 2);
}

void UnpackUpper8(const uint8_t* __restrict in, int count, uint16_t* __restrict symbols)
{
    int i = 0;
    for (; i + 16 <= count; i += 16)
        for (int k = 0; k < 16; ++k)
            symbols[i + k] = static_cast<uint16_t>(in[i + k] << 2);
    for (; i < count; ++i)
        symbols[i] = static_cast<uint16_t>(in[i] << 2);
}

void Unpack16(const uint8_t* __restrict in, int count, uint16_t* __restrict symbols)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(symbols, in, static_cast<size_t>(count) * 2);
    int i = 0;
    for (; i + 16 <= count; i += 16)
        for (int k = 0; k < 16; ++k)
            symbols[i + k] &= 0x3FF;
    for (; i < count; ++i)
        symbols[i] &= 0x3FF;
#else
    for (int i = 0; i < count; ++i)
        symbols[i] = static_cast<uint16_t>((in[2 * i] | (in[2 * i + 1] << 8)) & 0x3FF);
#endif
}

// Four 10-bit symbols in five bytes, least significant bit first (a
// 32-bit little-endian word holds the first 32 bits), and back. Unpacking
// reads eight bytes at once, so its caller leaves three bytes after the
// group.
void PackGroup(const uint16_t* s, uint8_t* out)
{
    const uint64_t v = static_cast<uint64_t>(s[0] & 0x3FFu) | static_cast<uint64_t>(s[1] & 0x3FFu) << 10 |
                       static_cast<uint64_t>(s[2] & 0x3FFu) << 20 | static_cast<uint64_t>(s[3] & 0x3FFu) << 30;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(out, &v, 5);
#else
    for (int b = 0; b < 5; ++b)
        out[b] = static_cast<uint8_t>(v >> (8 * b));
#endif
}

void UnpackGroup(const uint8_t* in, uint16_t* s)
{
    uint64_t v = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(&v, in, 8);
#else
    for (int b = 0; b < 8; ++b)
        v |= static_cast<uint64_t>(in[b]) << (8 * b);
#endif
    s[0] = static_cast<uint16_t>(v & 0x3FF);
    s[1] = static_cast<uint16_t>((v >> 10) & 0x3FF);
    s[2] = static_cast<uint16_t>((v >> 20) & 0x3FF);
    s[3] = static_cast<uint16_t>((v >> 30) & 0x3FF);
}

#if defined(__x86_64__) || defined(__i386__)
bool HasSsse3()
{
    static const bool has = __builtin_cpu_supports("ssse3") != 0;
    return has;
}

// Symbols 0 .. limit - 1 (limit a multiple of 8) from ten bytes each eight:
// each 16-bit lane takes the two bytes that hold its symbol, a multiply
// moves the symbol's top bit to bit 15 and a shift brings it down. Reads
// sixteen bytes a step; returns the symbols done.
__attribute__((target("ssse3"))) int Unpack10Ssse3(const uint8_t* in, int limit, uint16_t* symbols)
{
    const __m128i pick = _mm_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 5, 6, 6, 7, 7, 8, 8, 9);
    const __m128i up = _mm_setr_epi16(64, 16, 4, 1, 64, 16, 4, 1);
    int i = 0;
    for (; i + 8 <= limit; i += 8, in += 10)
    {
        const __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), pick);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(symbols + i), _mm_srli_epi16(_mm_mullo_epi16(v, up), 6));
    }
    return i;
}

// Symbols 0 .. count - 1 in groups of eight into ten bytes each: a
// multiply-add joins each pair into 20 bits, a shift each two pairs into
// 40, and a shuffle takes the five bytes of each half. Writes exactly ten
// bytes a group; returns the symbols done.
__attribute__((target("ssse3"))) int Pack10Ssse3(const uint16_t* symbols, int count, uint8_t* out)
{
    const __m128i mask = _mm_set1_epi16(0x3FF);
    const __m128i pair = _mm_setr_epi16(1, 1024, 1, 1024, 1, 1024, 1, 1024);
    const __m128i low = _mm_set_epi32(0, -1, 0, -1);
    const __m128i pick = _mm_setr_epi8(0, 1, 2, 3, 4, 8, 9, 10, 11, 12, -1, -1, -1, -1, -1, -1);
    int i = 0;
    for (; i + 8 <= count; i += 8, out += 10)
    {
        const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(symbols + i)), mask);
        const __m128i p = _mm_madd_epi16(v, pair);
        const __m128i q = _mm_or_si128(_mm_and_si128(p, low), _mm_slli_epi64(_mm_srli_epi64(p, 32), 20));
        const __m128i bytes = _mm_shuffle_epi8(q, pick);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
        const uint16_t last = static_cast<uint16_t>(_mm_extract_epi16(bytes, 4));
        std::memcpy(out + 8, &last, 2);
    }
    return i;
}
#else
bool HasSsse3()
{
    return false;
}

int Unpack10Ssse3(const uint8_t*, int, uint16_t*)
{
    return 0;
}

int Pack10Ssse3(const uint16_t*, int, uint8_t*)
{
    return 0;
}
#endif

uint16_t NineBits(uint32_t value)
{
    value &= 0x1FF;
    return static_cast<uint16_t>(value | ((~value & 0x100) << 1));
}

} // namespace

EmuSdiFrame::EmuSdiFrame(const MxFramePropsSdi& props)
    : m_Props(props), m_LineSymbols(props.LineNumSymbols()),
      m_Symbols(static_cast<size_t>(props.NumLines()) * static_cast<size_t>(props.LineNumSymbols())),
      m_Written(static_cast<size_t>(props.NumLines()) + 1, 0)
{
    ResetForms(props.NumLines());
}

void EmuSdiFrame::ResetForms(int lines) const
{
    if (lines != m_FormLines || !m_Form)
    {
        m_Form.reset(new std::atomic<uint8_t>[static_cast<size_t>(lines) + 1]);
        m_FormLines = lines;
    }
    for (int line = 0; line <= lines; ++line)
        m_Form[static_cast<size_t>(line)].store(0, std::memory_order_relaxed);
}

EmuSdiFrame::EmuSdiFrame(const EmuSdiFrame& other) : m_Props(other.m_Props), m_LineSymbols(other.m_LineSymbols)
{
    other.Own(1, other.m_Props.NumLines(), 0, 0);
    std::lock_guard<std::mutex> guard(other.m_Lock);
    m_Symbols = other.m_Symbols;
    m_Written = other.m_Written;
    m_AnyWritten = other.m_AnyWritten;
    ResetForms(other.m_FormLines);
    for (int line = 1; line <= m_FormLines; ++line)
        SetForm(line, other.Form(line));
    m_Host = other.m_Host;
    m_AnyHost.store(other.m_AnyHost.load(std::memory_order_relaxed), std::memory_order_release);
}

void EmuSdiFrame::CopyFrom(std::shared_ptr<const EmuSdiFrame> other)
{
    // Only the bookkeeping: the lines follow as they are used.
    std::lock_guard<std::mutex> guard(m_Lock);
    const size_t lines = static_cast<size_t>(other->m_Props.NumLines());
    m_Props = other->m_Props;
    m_LineSymbols = other->m_LineSymbols;
    m_Symbols.resize(other->m_Symbols.size());
    m_Written.assign(lines + 1, 0);
    m_AnyWritten = false;
    m_FromSource.assign(lines + 1, AllParts);
    m_FromSource[0] = 0;
    m_Same.assign(lines + 1, AllParts);
    m_Same[0] = 0;
    ResetForms(static_cast<int>(lines));
    m_AnyHost.store(false, std::memory_order_release);
    m_SourceParts = 3 * lines;
    m_Source = std::move(other);
    m_HasSource.store(true, std::memory_order_release);
    m_Lazy.store(true, std::memory_order_release);
}

void EmuSdiFrame::DropSource() const
{
    Own(1, m_Props.NumLines(), 0, 0);
    std::lock_guard<std::mutex> guard(m_Lock);
    DropSourceLocked();
}

void EmuSdiFrame::DropSourceLocked() const
{
    m_Source.reset();
    m_HasSource.store(false, std::memory_order_release);
    m_Lazy.store(false, std::memory_order_release);
}

uint16_t* EmuSdiFrame::ChangeLine(int line, int from, int to, bool whole)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    OwnLocked(line, line, from, to);
    if (Form(line) != 0)
    {
        // A write that may touch the active area ends its host form; the
        // symbols it does not replace whole are made first.
        const int active = ActiveStart();
        if (!whole || from >= to || (to > active && from < m_LineSymbols))
        {
            if (!whole || from > active || to < m_LineSymbols)
                MakeSymbolsLocked(line);
            SetForm(line, 0);
        }
    }
    if (m_Source && line >= 1 && line <= m_Props.NumLines())
    {
        uint8_t& same = m_Same[static_cast<size_t>(line)];
        same = whole ? static_cast<uint8_t>(same | Unchecked) : 0;
    }
    return MutableLine(line);
}

void EmuSdiFrame::Wrote(int line, int from, int to)
{
    if (!m_HasSource.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> guard(m_Lock);
    if (!m_Source || line < 1 || line > m_Props.NumLines())
        return;
    uint8_t& same = m_Same[static_cast<size_t>(line)];
    if ((same & Unchecked) == 0)
    {
        same = 0;
        return;
    }
    same = static_cast<uint8_t>(same & ~Unchecked);
    // The parts the words lie in.
    const int bounds[4] = {0, HancStart(), SavStart(), m_LineSymbols};
    uint8_t touched = 0;
    for (int part = 0; part < 3; ++part)
        if (from < bounds[part + 1] && to > bounds[part])
            touched = static_cast<uint8_t>(touched | (1 << part));
    if ((same & touched) == 0)
        return;
    if (to > ActiveStart() && (m_Source->Form(line) & StaleSymbols) != 0)
    {
        std::lock_guard<std::mutex> source(m_Source->m_Lock);
        m_Source->MakeSymbolsLocked(line);
    }
    // The source's line is settled (else same would be 0), so it no longer
    // changes.
    const size_t offset =
        static_cast<size_t>(line - 1) * static_cast<size_t>(m_LineSymbols) + static_cast<size_t>(from);
    if (std::memcmp(m_Symbols.data() + offset, m_Source->m_Symbols.data() + offset,
                    static_cast<size_t>(to - from) * sizeof(uint16_t)) != 0)
        same = static_cast<uint8_t>(same & ~touched);
}

void EmuSdiFrame::Own(int first, int last, int from, int to) const
{
    if (!m_Lazy.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> guard(m_Lock);
    OwnLocked(first, last, from, to);
}

void EmuSdiFrame::OwnLocked(int first, int last, int from, int to) const
{
    if (!m_Source)
        return;
    first = std::max(first, 1);
    last = std::min(last, m_Props.NumLines());
    while (first <= last && m_FromSource[static_cast<size_t>(first)] == 0)
        ++first;
    if (first > last)
        return;
    {
        // One lock of the source for the lines.
        std::lock_guard<std::mutex> guard(m_Source->m_Lock);
        for (int line = first; line <= last; ++line)
        {
            uint8_t& parts = m_FromSource[static_cast<size_t>(line)];
            if (parts == 0)
                continue;
            // Settled first (as a read of it would), so that a line written
            // the same again needs no settling.
            m_Source->SettleLine(line, m_Source->AllPending(), false);
            const size_t offset = static_cast<size_t>(line - 1) * static_cast<size_t>(m_LineSymbols);
            const uint16_t* src = m_Source->m_Symbols.data() + offset;
            uint16_t* dst = m_Symbols.data() + offset;
            const int bounds[4] = {0, HancStart(), SavStart(), m_LineSymbols};
            auto copy = [&](int a, int b) {
                if (b > a)
                    std::memcpy(dst + a, src + a, static_cast<size_t>(b - a) * sizeof(uint16_t));
            };
            for (int part = 0; part < 3; ++part)
            {
                const int a = bounds[part], b = bounds[part + 1];
                // A write takes only the parts it touches.
                if ((parts & (1 << part)) == 0 || (from < to && (to <= a || from >= b)))
                    continue;
                // An active area in host form comes as its bytes (and its
                // symbols where they are made), unless the write replaces
                // it whole.
                const uint8_t form = part == 2 ? m_Source->Form(line) : 0;
                const int end = (form & StaleSymbols) != 0 ? ActiveStart() : b;
                copy(a, std::min({b, from, end}));
                copy(std::max(a, to), end);
                if (part == 2)
                {
                    const bool replaced = from < to && from <= ActiveStart() && to >= m_LineSymbols;
                    if (form != 0 && !replaced)
                    {
                        std::memcpy(HostLine(line), m_Source->HostLine(line),
                                    static_cast<size_t>(m_Props.m_NumSymbolsVideo));
                        m_AnyHost.store(true, std::memory_order_release);
                    }
                    SetForm(line, replaced ? 0 : form);
                }
                parts = static_cast<uint8_t>(parts & ~(1 << part));
                --m_SourceParts;
            }
            const uint8_t pending = m_Source->m_Written[static_cast<size_t>(line)];
            m_Written[static_cast<size_t>(line)] |= pending;
            m_AnyWritten = m_AnyWritten || pending != 0;
            if ((pending & AllPending()) != 0)
                m_Same[static_cast<size_t>(line)] = 0;
        }
    }
    if (m_SourceParts == 0)
        m_Lazy.store(false, std::memory_order_release);
}

void EmuSdiFrame::LinesForWrite(int first, int last, int from, int to)
{
    Own(first, last, from, to);
}

const uint16_t* EmuSdiFrame::SymbolsOf(int line, int /*from*/, int to) const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    OwnLocked(line, line, 0, 0);
    if (to > ActiveStart())
        MakeSymbolsLocked(line);
    return MutableLine(line);
}

uint8_t* EmuSdiFrame::HostLine(int line) const
{
    const size_t video = static_cast<size_t>(m_Props.m_NumSymbolsVideo);
    const size_t size = static_cast<size_t>(m_Props.NumLines()) * video;
    if (m_Host.size() != size)
        m_Host.assign(size, 0);
    return m_Host.data() + static_cast<size_t>(line - 1) * video;
}

void EmuSdiFrame::MakeSymbolsLocked(int line) const
{
    const uint8_t form = Form(line);
    if ((form & StaleSymbols) == 0)
        return;
    UnpackUpper8(HostLine(line), m_Props.m_NumSymbolsVideo, MutableLine(line) + ActiveStart());
    SetForm(line, static_cast<uint8_t>(form & ~StaleSymbols));
}

bool EmuSdiFrame::SameActive8(int line, const uint8_t* bytes) const
{
    // A settled line of a shared frame: its host bytes, else its symbols.
    const int count = m_Props.m_NumSymbolsVideo;
    if ((Form(line) & HostBytes) != 0)
        return std::memcmp(m_Host.data() + static_cast<size_t>(line - 1) * static_cast<size_t>(count), bytes,
                           static_cast<size_t>(count)) == 0;
    // Blocks of 64 (a fixed loop the compiler vectorises), to the first
    // that differs.
    const uint16_t* symbols = MutableLine(line) + ActiveStart();
    unsigned diff = 0;
    int i = 0;
    for (; i + 64 <= count && diff == 0; i += 64)
        for (int k = 0; k < 64; ++k)
            diff |= static_cast<unsigned>(symbols[i + k] ^ static_cast<uint16_t>(bytes[i + k] << 2));
    for (; i < count && diff == 0; ++i)
        diff |= static_cast<unsigned>(symbols[i] ^ static_cast<uint16_t>(bytes[i] << 2));
    return diff == 0;
}

void EmuSdiFrame::WriteActive8(int line, const uint8_t* bytes)
{
    if (line < 1 || line > m_Props.NumLines())
        return;
    std::lock_guard<std::mutex> guard(m_Lock);
    OwnLocked(line, line, ActiveStart(), m_LineSymbols);
    // As Wrote: a line whose active area equals the copied frame's settled
    // one keeps what was settled of it.
    bool same = false;
    if (m_Source)
    {
        uint8_t& parts = m_Same[static_cast<size_t>(line)];
        parts = static_cast<uint8_t>(parts & ~Unchecked);
        if ((parts & ActivePart) != 0 && !m_Source->SameActive8(line, bytes))
            parts = static_cast<uint8_t>(parts & ~ActivePart);
        same = (parts & ActivePart) != 0;
    }
    const int count = m_Props.m_NumSymbolsVideo;
    std::memcpy(HostLine(line), bytes, static_cast<size_t>(count));
    // Another line gets its CRCs from its symbols when it is settled: they
    // are made now, while the bytes are at hand.
    if (!same)
        UnpackUpper8(bytes, count, MutableLine(line) + ActiveStart());
    SetForm(line, same ? HostBytes | StaleSymbols : HostBytes);
    m_AnyHost.store(true, std::memory_order_release);
}

bool EmuSdiFrame::ReadActive8(int line, uint8_t* out) const
{
    if (m_Lazy.load(std::memory_order_acquire))
        Own(line, line, 0, 0);
    else if (!m_AnyHost.load(std::memory_order_acquire))
        return false;
    if ((Form(line) & HostBytes) == 0)
        return false;
    const size_t count = static_cast<size_t>(m_Props.m_NumSymbolsVideo);
    std::memcpy(out, m_Host.data() + static_cast<size_t>(line - 1) * count, count);
    return true;
}

void EmuSdiFrame::KeepActive8()
{
    Own(1, m_Props.NumLines(), 0, 0);
    std::lock_guard<std::mutex> guard(m_Lock);
    const int count = m_Props.m_NumSymbolsVideo;
    for (int line = 1; line <= m_Props.NumLines(); ++line)
    {
        if (Form(line) != 0)
            continue;
        const uint16_t* symbols = MutableLine(line) + ActiveStart();
        unsigned low = 0;
        for (int i = 0; i < count; ++i)
            low |= symbols[i] & 3u;
        if (low != 0)
            continue;
        PackUpper8(symbols, count, HostLine(line));
        SetForm(line, HostBytes);
        m_AnyHost.store(true, std::memory_order_release);
    }
}

namespace {

size_t FrameSymbols(const MxFramePropsSdi& props)
{
    return static_cast<size_t>(props.NumLines()) * static_cast<size_t>(props.LineNumSymbols());
}

// Frames no longer used, for copies of the same size: a few per process,
// and per size as many as reserved and not in use.
struct FramePool
{
    static constexpr size_t Kept = 12;
    struct Count
    {
        size_t m_Reserved = 0;
        size_t m_Used = 0;          // frames of the size out of the pool
    };
    std::mutex m_Lock;
    std::vector<std::unique_ptr<EmuSdiFrame>> m_Spare;
    std::map<size_t, Count> m_Counts;   // by symbols a frame
    size_t m_Reserved = 0;

    size_t Spares(size_t symbols) const
    {
        return static_cast<size_t>(std::count_if(m_Spare.begin(), m_Spare.end(), [symbols](const auto& f) {
            return FrameSymbols(f->Props()) == symbols;
        }));
    }
    // Frames of the size still to be made for what is reserved.
    size_t Missing(size_t symbols)
    {
        const Count& c = m_Counts[symbols];
        const size_t have = Spares(symbols) + c.m_Used;
        return c.m_Reserved > have ? c.m_Reserved - have : 0;
    }
};

FramePool& Pool()
{
    static FramePool* pool = new FramePool();     // outlives every frame
    return *pool;
}

} // namespace

// A reservation of frames of one size in the pool: the frames missing are
// made by a thread of its own, so that the request that reserves them does
// not wait; at its end the making stops and the spares beyond what is still
// reserved go.
class EmuSdiFrame::FrameReservation
{
public:
    FrameReservation(const MxFramePropsSdi& props, size_t symbols, size_t count)
        : m_Symbols(symbols), m_Count(count)
    {
        FramePool& pool = Pool();
        {
            std::lock_guard<std::mutex> guard(pool.m_Lock);
            pool.m_Counts[symbols].m_Reserved += count;
            pool.m_Reserved += count;
            if (pool.Missing(symbols) == 0)
                return;
        }
        try
        {
            m_Maker = std::thread([this, props] {
                const EmuCpuAccount::CardThread card;
                Make(props);
            });
        }
        catch (const std::system_error&)
        {
            // Without the thread the copies make their frames as they come.
        }
    }
    FrameReservation(const FrameReservation&) = delete;
    FrameReservation& operator=(const FrameReservation&) = delete;

    ~FrameReservation()
    {
        m_Stop.store(true, std::memory_order_relaxed);
        if (m_Maker.joinable())
            m_Maker.join();
        FramePool& pool = Pool();
        std::vector<std::unique_ptr<EmuSdiFrame>> dropped;
        std::lock_guard<std::mutex> guard(pool.m_Lock);
        FramePool::Count& c = pool.m_Counts[m_Symbols];
        c.m_Reserved -= m_Count;
        pool.m_Reserved -= m_Count;
        // Spares of the size beyond what is still reserved go, down to the
        // few kept.
        size_t have = pool.Spares(m_Symbols) + c.m_Used;
        for (auto it = pool.m_Spare.begin(); it != pool.m_Spare.end() && have > c.m_Reserved &&
                                           pool.m_Spare.size() > FramePool::Kept + pool.m_Reserved;)
            if (FrameSymbols((*it)->Props()) == m_Symbols)
            {
                dropped.push_back(std::move(*it));
                it = pool.m_Spare.erase(it);
                --have;
            }
            else
                ++it;
    }

private:
    void Make(const MxFramePropsSdi& props)
    {
        FramePool& pool = Pool();
        while (!m_Stop.load(std::memory_order_relaxed))
        {
            {
                std::lock_guard<std::mutex> guard(pool.m_Lock);
                if (pool.Missing(m_Symbols) == 0)
                    return;
            }
            std::unique_ptr<EmuSdiFrame> frame(new EmuSdiFrame(props));
            // Its memory touched now, not at the first copy.
            frame->HostLine(1);
            std::lock_guard<std::mutex> guard(pool.m_Lock);
            pool.m_Spare.push_back(std::move(frame));
        }
    }

    const size_t m_Symbols;
    const size_t m_Count;
    std::atomic<bool> m_Stop{false};
    std::thread m_Maker;
};

std::shared_ptr<void> EmuSdiFrame::Reserve(const MxFramePropsSdi& props, int count)
{
    return std::make_shared<FrameReservation>(props, FrameSymbols(props), static_cast<size_t>(std::max(count, 0)));
}

std::shared_ptr<EmuSdiFrame> EmuSdiFrame::Copy(std::shared_ptr<const EmuSdiFrame> other)
{
    // A copy of a copy takes its lines from a whole frame; three
    // generations at most.
    other->Own(1, other->m_Props.NumLines(), 0, 0);
    {
        std::lock_guard<std::mutex> guard(other->m_Lock);
        if (other->m_Source)
            other->m_Source->DropSource();
    }
    std::unique_ptr<EmuSdiFrame> frame;
    FramePool& pool = Pool();
    const size_t symbols = other->m_Symbols.size();
    {
        std::lock_guard<std::mutex> guard(pool.m_Lock);
        for (auto it = pool.m_Spare.begin(); it != pool.m_Spare.end(); ++it)
            if ((*it)->m_Symbols.size() == symbols)
            {
                frame = std::move(*it);
                pool.m_Spare.erase(it);
                break;
            }
        ++pool.m_Counts[symbols].m_Used;
    }
    if (!frame)
        frame.reset(new EmuSdiFrame(other->m_Props));
    frame->CopyFrom(std::move(other));
    return std::shared_ptr<EmuSdiFrame>(frame.release(), [](EmuSdiFrame* f) {
        {
            std::lock_guard<std::mutex> guard(f->m_Lock);
            f->DropSourceLocked();
        }
        FramePool& p = Pool();
        std::lock_guard<std::mutex> guard(p.m_Lock);
        --p.m_Counts[f->m_Symbols.size()].m_Used;
        if (p.m_Spare.size() < FramePool::Kept + p.m_Reserved)
            p.m_Spare.emplace_back(f);
        else
            delete f;
    });
}

void EmuSdiFrame::TimingRefs(int line, uint16_t eav[12], uint16_t sav[8]) const
{
    TimingRefs(m_Props, line, eav, sav);
}

void EmuSdiFrame::TimingRefs(const MxFramePropsSdi& props, int line, uint16_t eav[12], uint16_t sav[8])
{
    const uint16_t e = static_cast<uint16_t>(props.ComputeStatusWord(line, true));
    const uint16_t v = static_cast<uint16_t>(props.ComputeStatusWord(line, false));
    if (props.m_NumSymbolsEav == 16)
    {
        const uint16_t ln0 = static_cast<uint16_t>(((line & 0x7F) << 2) | ((~line & 0x40) << 3));
        const uint16_t ln1 = static_cast<uint16_t>((((line >> 7) & 0xF) << 2) | 0x200);
        const uint16_t ref[12] = {0x3FF, 0x3FF, 0, 0, 0, 0, e, e, ln0, ln0, ln1, ln1};
        const uint16_t savRef[8] = {0x3FF, 0x3FF, 0, 0, 0, 0, v, v};
        std::memcpy(eav, ref, sizeof(ref));
        std::memcpy(sav, savRef, sizeof(savRef));
    }
    else
    {
        const uint16_t ref[4] = {0x3FF, 0, 0, e};
        const uint16_t savRef[4] = {0x3FF, 0, 0, v};
        std::memcpy(eav, ref, sizeof(ref));
        std::memcpy(sav, savRef, sizeof(savRef));
    }
}

void EmuSdiFrame::WriteTimingRefs(int line)
{
    uint16_t eav[12], sav[8];
    TimingRefs(line, eav, sav);
    uint16_t* words = Line(line);
    const int refs = IsHd() ? 8 : 4;
    std::memcpy(words, eav, sizeof(uint16_t) * static_cast<size_t>(IsHd() ? 12 : 4));
    std::memcpy(words + SavStart(), sav, sizeof(uint16_t) * static_cast<size_t>(refs));
}

EmuSdiFrame::LineErrors EmuSdiFrame::CheckLine(int line) const
{
    Settle(line, line);
    return CheckLine(m_Props, line, Line(line));
}

EmuSdiFrame::LineErrors EmuSdiFrame::CheckLine(const MxFramePropsSdi& props, int line, const uint16_t* words)
{
    LineErrors errors;
    uint16_t eav[12], sav[8];
    TimingRefs(props, line, eav, sav);
    const bool hd = props.m_NumSymbolsEav == 16;
    const int savStart = props.m_NumSymbolsEav + props.m_NumSymbolsHanc;
    const int streams = hd ? 2 : 1;
    const int refs = 4 * streams;
    for (int stream = 0; stream < streams; ++stream)
    {
        bool timing = true;
        for (int i = stream; i < refs; i += streams)
            timing = timing && words[i] == eav[i] && words[savStart + i] == sav[i];
        errors.m_TimingRefs += timing ? 0 : 1;
        if (!hd)
            continue;
        errors.m_LineNumbers += words[8 + stream] == eav[8 + stream] && words[10 + stream] == eav[10 + stream] ? 0 : 1;
    }
    if (hd)
    {
        uint16_t crcs[4];
        LineCrcs(props, words, crcs);
        for (int stream = 0; stream < 2; ++stream)
            errors.m_Crcs += words[12 + stream] == crcs[stream] && words[14 + stream] == crcs[2 + stream] ? 0 : 1;
    }
    return errors;
}

void EmuSdiFrame::MakeBlack()
{
    for (int line = 1; line <= m_Props.NumLines(); ++line)
    {
        uint16_t* words = Line(line);
        for (int i = 0; i < m_LineSymbols; ++i)
            words[i] = (i & 1) == 0 ? 0x200 : 0x040;
        WriteTimingRefs(line);
        if (IsHd())
            LineCrcs(m_Props, words, words + 12);
    }
}

void EmuSdiFrame::LineCrcs(const MxFramePropsSdi& props, const uint16_t* words, uint16_t crcs[4])
{
    const uint16_t* active = words + props.m_NumSymbolsEav + props.m_NumSymbolsHanc + props.m_NumSymbolsSav;
    const int count = props.m_NumSymbolsVideo;
    // The two streams' chains side by side.
    uint32_t crc[2] = {0, 0};
    const CrcTable& table = Crc();
    int i = 0;
    for (; i + 16 <= count; i += 16)
    {
        crc[0] = CrcWords8(table, crc[0], active + i, 2);
        crc[1] = CrcWords8(table, crc[1], active + i + 1, 2);
    }
    for (; i + 8 <= count; i += 8)
    {
        crc[0] = CrcWords4(table, crc[0], active + i, 2);
        crc[1] = CrcWords4(table, crc[1], active + i + 1, 2);
    }
    for (; i + 1 < count; i += 2)
    {
        crc[0] = CrcWord(crc[0], active[i]);
        crc[1] = CrcWord(crc[1], active[i + 1]);
    }
    if (i < count)
        crc[0] = CrcWord(crc[0], active[i]);
    for (int k = 0; k < 12; k += 2)
    {
        crc[0] = CrcWord(crc[0], words[k]);
        crc[1] = CrcWord(crc[1], words[k + 1]);
    }
    for (int stream = 0; stream < 2; ++stream)
    {
        crcs[stream] = NineBits(crc[stream]);
        crcs[2 + stream] = NineBits(crc[stream] >> 9);
    }
}

void EmuSdiFrame::FixChecksums(uint16_t* words, int count, int step)
{
    // Packets start 000 3FF 3FF; blocks of positions without 3FF 3FF as their
    // second and third words are skipped whole.
    constexpr int Span = 32;
    const int last = count - 6 * step;
    int i = 0;
    while (i < last)
    {
        if (i + Span <= last && !Holds3ffPair(words + i + step, step))
        {
            i += Span;
            continue;
        }
        for (const int end = std::min(last, i + Span); i < end; i += step)
        {
            if (words[i] != 0 || words[i + step] != 0x3FF || words[i + 2 * step] != 0x3FF)
                continue;
            const int dataCount = words[i + 5 * step] & 0xFF;
            const int csAt = i + (6 + dataCount) * step;
            if (csAt >= count)
                return;
            uint32_t sum = 0;
            for (int k = i + 3 * step; k < csAt; k += step)
                sum += words[k];
            words[csAt] = NineBits(sum);
            i = csAt;
        }
    }
}

void EmuSdiFrame::FixTimingAndChecksums()
{
    FixLines(1, m_Props.NumLines());
}

void EmuSdiFrame::FixLines(int first, int last)
{
    Written(first, last);
    Settle(first, last);
}

void EmuSdiFrame::Written(int first, int last)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    for (int line = std::max(first, 1); line <= last && line <= m_Props.NumLines(); ++line)
        m_Written[static_cast<size_t>(line)] = PendingChecksums | PendingCrcs;
    m_AnyWritten = true;
}

void EmuSdiFrame::Settle(int first, int last, bool activeArea, bool crcs) const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    // Lines still in the frame copied come with their pending bits.
    if (m_Lazy.load(std::memory_order_relaxed))
        OwnLocked(first, last, 0, 0);
    if (!m_AnyWritten)
        return;
    // The CRCs cover the active area, so its checksums come first; a read of
    // the active area or of HANC alone leaves them pending.
    const uint8_t needed = activeArea || !crcs ? static_cast<uint8_t>(PendingChecksums) : AllPending();
    for (int line = std::max(first, 1); line <= last && line <= m_Props.NumLines(); ++line)
        SettleLine(line, needed, activeArea);
    // A whole frame settled needs its source no more.
    const uint8_t all = AllPending();
    if (m_Source && !m_Lazy.load(std::memory_order_relaxed) && last >= m_Props.NumLines() &&
        std::all_of(m_Written.begin(), m_Written.end(), [all](uint8_t bits) { return (bits & all) == 0; }))
        DropSourceLocked();
}

void EmuSdiFrame::SettleLine(int line, uint8_t needed, bool activeArea) const
{
    uint8_t& pending = m_Written[static_cast<size_t>(line)];
    const uint8_t todo = pending & needed;
    if (todo == 0)
        return;
    // A line as the source holds it settled is settled. Parts equal to it
    // are: an active area keeps its checksums, and with the EAV its CRCs
    // (which cover no HANC).
    const uint8_t same = m_Source ? m_Same[static_cast<size_t>(line)] : 0;
    if (same == AllParts)
    {
        pending = 0;
        return;
    }
    if (activeArea && !m_Props.IsVancLine(line))
        return;
    uint16_t* words = MutableLine(line);
    // The active area's symbols where the settle reads them; checksums
    // written into it end its host form.
    const bool activeChecksums =
        (todo & PendingChecksums) != 0 && (same & ActivePart) == 0 && m_Props.IsVancLine(line);
    const bool lineCrcs = (todo & PendingCrcs) != 0 && (same & (EavPart | ActivePart)) != (EavPart | ActivePart);
    if (activeChecksums || lineCrcs)
        MakeSymbolsLocked(line);
    if (activeChecksums)
        SetForm(line, 0);
    if ((todo & PendingChecksums) != 0)
        FixLineChecksums(m_Props, line, words, (same & HancPart) == 0, (same & ActivePart) == 0);
    if (lineCrcs)
        LineCrcs(m_Props, words, words + 12);
    pending = static_cast<uint8_t>(pending & ~todo);
}

void EmuSdiFrame::FixLineChecksums(const MxFramePropsSdi& props, int line, uint16_t* words, bool hanc, bool active)
{
    const bool hd = props.m_NumSymbolsEav == 16;
    const int streams = hd ? 2 : 1;
    const int activeStart = props.m_NumSymbolsEav + props.m_NumSymbolsHanc + props.m_NumSymbolsSav;
    for (int stream = 0; stream < streams; ++stream)
    {
        if (hanc)
            FixChecksums(words + props.m_NumSymbolsEav + stream, props.m_NumSymbolsHanc - stream, streams);
        if (active && props.IsVancLine(line))
            FixChecksums(words + activeStart + stream, props.m_NumSymbolsVideo - stream, streams);
    }
}

void EmuSdiFrame::FixLine(const MxFramePropsSdi& props, int line, uint16_t* words)
{
    FixLineChecksums(props, line, words);
    if (props.m_NumSymbolsEav == 16)
        LineCrcs(props, words, words + 12);
}

int EmuSdiFrame::LineBytes(int symbols, int format)
{
    return static_cast<int>(RunBytes(symbols, format));
}

int64_t EmuSdiFrame::RunBytes(int64_t symbols, int format)
{
    switch (format)
    {
    case 32: return symbols;
    case 128: return symbols * 2;
    case 64:
    case 256: return (symbols * 10 + 31) / 32 * 4;
    default: return 0;
    }
}

void EmuSdiFrame::Pack(const uint16_t* symbols, int count, int format, uint8_t* out)
{
    switch (format)
    {
    case 32:
        PackUpper8(symbols, count, out);
        return;
    case 128:
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        std::memcpy(out, symbols, static_cast<size_t>(count) * 2);
#else
        for (int i = 0; i < count; ++i)
        {
            out[2 * i] = static_cast<uint8_t>(symbols[i]);
            out[2 * i + 1] = static_cast<uint8_t>(symbols[i] >> 8);
        }
#endif
        return;
    case 64:
    {
        // The bytes past the whole groups of four start as zeros.
        const size_t groups = static_cast<size_t>(count / 4) * 5;
        std::memset(out + groups, 0, static_cast<size_t>(LineBytes(count, 64)) - groups);
        Pack10(symbols, count, out);
        return;
    }
    case 256:
    {
        uint64_t bits = 0;
        int have = 0;
        size_t at = 0;
        for (int i = 0; i < count; ++i)
        {
            bits = (bits << 10) | (symbols[i] & 0x3FF);
            have += 10;
            while (have >= 8)
            {
                out[at++] = static_cast<uint8_t>(bits >> (have - 8));
                have -= 8;
            }
        }
        const size_t total = static_cast<size_t>(LineBytes(count, 256));
        if (have > 0)
            out[at++] = static_cast<uint8_t>(bits << (8 - have));
        while (at < total)
            out[at++] = 0;
        return;
    }
    default: return;
    }
}

void EmuSdiFrame::Pack10(const uint16_t* symbols, int count, uint8_t* out)
{
    // Eight symbols fill ten bytes, four five; the rest bit by bit.
    int i = 0;
    if (count >= 8 && HasSsse3())
    {
        i = Pack10Ssse3(symbols, count, out);
        out += static_cast<size_t>(i) / 8 * 10;
    }
    for (; i + 4 <= count; i += 4, out += 5)
        PackGroup(symbols + i, out);
    uint32_t bits = 0;
    int have = 0;
    for (; i < count; ++i)
    {
        bits |= static_cast<uint32_t>(symbols[i] & 0x3FF) << have;
        have += 10;
        while (have >= 8)
        {
            *out++ = static_cast<uint8_t>(bits);
            bits >>= 8;
            have -= 8;
        }
    }
    if (have > 0)
        *out = static_cast<uint8_t>((*out & ~((1u << have) - 1)) | (bits & ((1u << have) - 1)));
}

void EmuSdiFrame::Unpack(const uint8_t* in, int count, int format, uint16_t* symbols)
{
    switch (format)
    {
    case 32:
        UnpackUpper8(in, count, symbols);
        return;
    case 128:
        Unpack16(in, count, symbols);
        return;
    case 64:
        Unpack10(in, count, symbols);
        return;
    case 256:
    {
        uint64_t bits = 0;
        int have = 0;
        size_t at = 0;
        for (int i = 0; i < count; ++i)
        {
            while (have < 10)
            {
                bits = (bits << 8) | in[at++];
                have += 8;
            }
            symbols[i] = static_cast<uint16_t>((bits >> (have - 10)) & 0x3FF);
            have -= 10;
        }
        return;
    }
    default: return;
    }
}

void EmuSdiFrame::Unpack10(const uint8_t* in, int count, uint16_t* symbols)
{
    int i = 0;
    size_t at = 0;
    if (count >= 8 && HasSsse3())
    {
        // Eight symbols from ten bytes a step, while sixteen bytes remain.
        const size_t bytes = (static_cast<size_t>(count) * 10 + 7) / 8;
        const int done = Unpack10Ssse3(in, static_cast<int>((bytes - 6) / 10 * 8), symbols);
        i = std::min(done, count);
        at = static_cast<size_t>(i) / 8 * 10;
    }
    // Groups of four while eight bytes remain; the rest bit by bit.
    for (; i + 8 <= count; i += 4, at += 5)
        UnpackGroup(in + at, symbols + i);
    uint64_t bits = 0;
    int have = 0;
    for (; i < count; ++i)
    {
        while (have < 10)
        {
            bits |= static_cast<uint64_t>(in[at++]) << have;
            have += 8;
        }
        symbols[i] = static_cast<uint16_t>(bits & 0x3FF);
        bits >>= 10;
        have -= 10;
    }
}
