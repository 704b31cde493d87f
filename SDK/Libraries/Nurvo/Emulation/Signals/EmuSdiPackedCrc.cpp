#include "Signals/EmuSdiPackedCrc.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// x^18 + x^5 + x^4 + 1, least significant bit first.
constexpr uint32_t Reflected = 0x23000u;

struct Tables
{
    uint32_t m_Byte[256];
    uint32_t m_Word[1024];
    Tables()
    {
        auto bits = [](uint32_t crc, int n) {
            for (int bit = 0; bit < n; ++bit)
                crc = (crc & 1) != 0 ? (crc >> 1) ^ Reflected : crc >> 1;
            return crc;
        };
        for (uint32_t b = 0; b < 256; ++b)
            m_Byte[b] = bits(b, 8);
        for (uint32_t w = 0; w < 1024; ++w)
            m_Word[w] = bits(w, 10);
    }
};

const Tables& PackedCrcTables()
{
    static const Tables tables;
    return tables;
}

uint64_t Load5(const uint8_t* p)
{
    uint64_t v = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(&v, p, 5);
#else
    for (int b = 0; b < 5; ++b)
        v |= static_cast<uint64_t>(p[b]) << (8 * b);
#endif
    return v;
}

void TableGroups(const uint8_t* bytes, int groups, int stride, uint32_t crc[2])
{
    const uint32_t* t = PackedCrcTables().m_Word;
    for (int g = 0; g < groups; ++g, bytes += stride)
    {
        const uint64_t v = Load5(bytes);
        crc[0] = (crc[0] >> 10) ^ t[(crc[0] ^ v) & 0x3FF];
        crc[1] = (crc[1] >> 10) ^ t[(crc[1] ^ (v >> 10)) & 0x3FF];
        crc[0] = (crc[0] >> 10) ^ t[(crc[0] ^ (v >> 20)) & 0x3FF];
        crc[1] = (crc[1] >> 10) ^ t[(crc[1] ^ (v >> 30)) & 0x3FF];
    }
}

#if defined(__x86_64__)
// The CRC register of 128 message bits (bit s standing for x^(127 - s)):
// their remainder times x^18.
__attribute__((target("sse2"))) uint32_t Register(__m128i f)
{
    uint8_t bytes[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), f);
    const uint32_t* t = PackedCrcTables().m_Byte;
    uint32_t crc = 0;
    for (uint8_t b : bytes)
        crc = (crc >> 8) ^ t[(crc ^ b) & 0xFF];
    return crc;
}

// Wide path: eight groups a step, each stream's four words of two groups
// (40 bits) in a 64-bit lane, multiplied by the power of x that moves them
// to their place in the run (mod P), the products added. Nothing is carried
// from step to step; the sum is reduced at the end.
constexpr int WideStep = 8;

// a b mod P (bit d for x^d).
uint32_t MulMod(uint32_t a, uint32_t b)
{
    uint64_t product = 0;
    for (int bit = 0; bit < 18; ++bit)
        if (((b >> bit) & 1) != 0)
            product ^= static_cast<uint64_t>(a) << bit;
    for (int bit = 35; bit >= 18; --bit)
        if (((product >> bit) & 1) != 0)
            product ^= uint64_t(0x40031u) << (bit - 18);
    return static_cast<uint32_t>(product);
}

// Per pair of groups j of a run of n groups, twice (a lane for each
// stream): x^(20 (n - 2 - 2 j) - 25) mod P, bit 63 - d for x^d (the 40
// bits of a pair stand for their polynomial times x^24, and the carry-less
// product is one degree short).
std::shared_ptr<const std::vector<uint64_t>> MakePairPowers(int n)
{
    auto reflect = [](uint32_t c) {
        uint64_t r = 0;
        for (int d = 0; d < 18; ++d)
            if (((c >> d) & 1) != 0)
                r |= uint64_t(1) << (63 - d);
        return r;
    };
    // x^-1 = x^17 + x^4 + x^3.
    const uint32_t inverse = (1u << 17) | (1u << 4) | (1u << 3);
    uint32_t c = 1, step = 1;
    for (int i = 0; i < 25; ++i)
        c = MulMod(c, inverse);
    for (int i = 0; i < 40; ++i)
        step = MulMod(step, 2);
    auto powers = std::make_shared<std::vector<uint64_t>>(static_cast<size_t>(n));
    for (int j = n / 2 - 1; j >= 0; --j)
    {
        (*powers)[static_cast<size_t>(2 * j)] = (*powers)[static_cast<size_t>(2 * j + 1)] = reflect(c);
        c = MulMod(c, step);
    }
    return powers;
}

const std::vector<uint64_t>& PairPowers(int n)
{
    thread_local int lastN = -1;
    thread_local std::shared_ptr<const std::vector<uint64_t>> last;
    if (n != lastN)
    {
        static std::mutex mutex;
        static std::map<int, std::shared_ptr<const std::vector<uint64_t>>> made;
        std::lock_guard<std::mutex> guard(mutex);
        std::shared_ptr<const std::vector<uint64_t>>& powers = made[n];
        if (!powers)
            powers = MakePairPowers(n);
        last = powers;
        lastN = n;
    }
    return *last;
}

// The widest path a test allows (512, 256 or 0 bits).
std::atomic<int> s_WideCap{512};

bool HasWide512()
{
    static const bool has = __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
                            __builtin_cpu_supports("avx512vbmi") != 0 && __builtin_cpu_supports("vpclmulqdq") != 0;
    return has && s_WideCap.load(std::memory_order_relaxed) >= 512;
}

bool HasWide256()
{
    static const bool has = __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("vpclmulqdq") != 0 &&
                            __builtin_cpu_supports("pclmul") != 0;
    return has && s_WideCap.load(std::memory_order_relaxed) >= 256;
}

bool HasWide() { return HasWide512() || HasWide256(); }

// GCC 12 takes the intrinsics' undefined pass-through operands for
// uninitialised variables.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The sum of the four 128-bit lanes.
__attribute__((target("avx512f,avx2"))) inline __m128i Lanes(__m512i v)
{
    const __m256i half = _mm256_xor_si256(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1));
    return _mm_xor_si128(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
}

// The registers of the first groups / 8 x 8 groups from registers of 0;
// the number of groups done. Reads only the groups' bytes.
__attribute__((target("avx512f,avx512bw,avx512vbmi,vpclmulqdq,avx2"))) int WideGroups(
    const uint8_t* bytes, int groups, int stride, uint32_t crc[2])
{
    const int n = groups / WideStep * WideStep;
    if (n == 0 || stride < 5 || stride > 10)
        return 0;
    const uint64_t* powers = PairPowers(n).data();
    // Per 16-bit lane q the two bytes of a word and its shift: 64-bit lane
    // q / 4 holds the words of stream (q / 4) % 2 of groups 2p and 2p + 1
    // (p = q / 8), in the order they are sent. Word w of a group starts at
    // bit 10 w, so in byte w at bit 2 w.
    alignas(64) uint8_t index[64];
    alignas(64) uint16_t shifts[32];
    for (int q = 0; q < 32; ++q)
    {
        const int stream = q / 4 % 2, slot = q % 4;
        const int group = q / 8 * 2 + slot / 2, word = stream + 2 * (slot % 2);
        index[2 * q] = static_cast<uint8_t>(group * stride + word);
        index[2 * q + 1] = static_cast<uint8_t>(group * stride + word + 1);
        shifts[q] = static_cast<uint16_t>(2 * word);
    }
    const __m512i gather = _mm512_load_si512(index);
    const __m512i shift = _mm512_load_si512(shifts);
    const int span = (WideStep - 1) * stride + 5;
    const __mmask64 low = span >= 64 ? ~__mmask64(0) : (__mmask64(1) << span) - 1;
    const __mmask64 high = span > 64 ? (__mmask64(1) << (span - 64)) - 1 : 0;
    const __m512i ten = _mm512_set1_epi16(0x3FF), twenty = _mm512_set1_epi64(0xFFFFF);
    // Two words into 20 bits of a 32-bit lane.
    const __m512i pair = _mm512_set1_epi32(1 | 1024 << 16);
    __m512i sum0 = _mm512_setzero_si512(), sum1 = _mm512_setzero_si512();
    for (int g = 0; g < n; g += WideStep)
    {
        const uint8_t* at = bytes + static_cast<ptrdiff_t>(g) * stride;
        // One link's groups lie in one 64-byte load.
        const __m512i x = span <= 64 ? _mm512_permutexvar_epi8(gather, _mm512_maskz_loadu_epi8(low, at))
                                     : _mm512_permutex2var_epi8(_mm512_maskz_loadu_epi8(low, at), gather,
                                                                _mm512_maskz_loadu_epi8(high, at + 64));
        const __m512i words = _mm512_and_si512(_mm512_srlv_epi16(x, shift), ten);
        const __m512i halves = _mm512_madd_epi16(words, pair);
        // The upper 20 bits on top of the lower (the select takes bits 0-19
        // from halves, the others from it shifted).
        const __m512i both = _mm512_ternarylogic_epi64(halves, _mm512_srli_epi64(halves, 12), twenty, 0xE4);
        const __m512i k = _mm512_loadu_si512(powers + g);
        sum0 = _mm512_xor_si512(sum0, _mm512_clmulepi64_epi128(both, k, 0x00));
        sum1 = _mm512_xor_si512(sum1, _mm512_clmulepi64_epi128(both, k, 0x11));
    }
    crc[0] = Register(Lanes(sum0));
    crc[1] = Register(Lanes(sum1));
    return n;
}

// The same with 256-bit vectors: four groups a step, each 128-bit half
// gathering its pair of groups from a 16-byte load of its own (byte
// shuffles do not cross halves); a step whose loads would pass the last
// group reads a copy of its bytes.
constexpr int WideStep256 = 4;

__attribute__((target("avx2,vpclmulqdq,pclmul"))) int WideGroups256(const uint8_t* bytes, int groups, int stride,
                                                                  uint32_t crc[2])
{
    const int n = groups / WideStep256 * WideStep256;
    if (n == 0 || stride < 5 || stride > 10)
        return 0;
    const uint64_t* powers = PairPowers(n).data();
    // Per 16-bit lane q, as in WideGroups, the two bytes of its word from
    // its half's load and the factor that moves the word to bits 6-15.
    alignas(32) uint8_t index[32];
    alignas(32) uint16_t factors[16];
    for (int q = 0; q < 16; ++q)
    {
        const int stream = q / 4 % 2, slot = q % 4;
        const int group = slot / 2, word = stream + 2 * (slot % 2);
        index[2 * q] = static_cast<uint8_t>(group * stride + word);
        index[2 * q + 1] = static_cast<uint8_t>(group * stride + word + 1);
        factors[q] = static_cast<uint16_t>(1 << (6 - 2 * word));
    }
    const __m256i gather = _mm256_load_si256(reinterpret_cast<const __m256i*>(index));
    const __m256i factor = _mm256_load_si256(reinterpret_cast<const __m256i*>(factors));
    const __m256i pair = _mm256_set1_epi32(1 | 1024 << 16);
    const __m256i twenty = _mm256_set1_epi64x(0xFFFFF);
    const uint8_t* const last = bytes + static_cast<ptrdiff_t>(groups - 1) * stride + 5;
    const int span = (WideStep256 - 1) * stride + 5;
    alignas(16) uint8_t copy[48] = {};
    __m256i sum0 = _mm256_setzero_si256(), sum1 = _mm256_setzero_si256();
    for (int g = 0; g < n; g += WideStep256)
    {
        const uint8_t* at = bytes + static_cast<ptrdiff_t>(g) * stride;
        if (at + 2 * stride + 16 > last)
        {
            std::memcpy(copy, at, static_cast<size_t>(span));
            at = copy;
        }
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2 * stride));
        const __m256i x = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), gather);
        const __m256i words = _mm256_srli_epi16(_mm256_mullo_epi16(x, factor), 6);
        const __m256i halves = _mm256_madd_epi16(words, pair);
        const __m256i both = _mm256_or_si256(_mm256_and_si256(halves, twenty),
                                             _mm256_andnot_si256(twenty, _mm256_srli_epi64(halves, 12)));
        const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(powers + g));
        sum0 = _mm256_xor_si256(sum0, _mm256_clmulepi64_epi128(both, k, 0x00));
        sum1 = _mm256_xor_si256(sum1, _mm256_clmulepi64_epi128(both, k, 0x11));
    }
    crc[0] = Register(_mm_xor_si128(_mm256_castsi256_si128(sum0), _mm256_extracti128_si256(sum0, 1)));
    crc[1] = Register(_mm_xor_si128(_mm256_castsi256_si128(sum1), _mm256_extracti128_si256(sum1, 1)));
    return n;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

uint16_t CrcWord9(uint32_t value)
{
    value &= 0x1FF;
    return static_cast<uint16_t>(value | ((~value & 0x100) << 1));
}

} // namespace

void EmuSdiPackedCrc::Groups(const uint8_t* bytes, int groups, int stride, uint32_t crc[2])
{
#if defined(__x86_64__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The wide path starts from empty registers.
    if (crc[0] == 0 && crc[1] == 0 && HasWide())
    {
        const int done = HasWide512() ? WideGroups(bytes, groups, stride, crc)
                                      : WideGroups256(bytes, groups, stride, crc);
        bytes += static_cast<ptrdiff_t>(done) * stride;
        groups -= done;
    }
#endif
    TableGroups(bytes, groups, stride, crc);
}

bool EmuSdiPackedCrc::Fast()
{
#if defined(__x86_64__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return HasWide();
#else
    return false;
#endif
}

int EmuSdiPackedCrc::CapWide(int bits)
{
    return s_WideCap.exchange(bits);
}

uint32_t EmuSdiPackedCrc::Word(uint32_t crc, uint32_t word)
{
    return (crc >> 10) ^ PackedCrcTables().m_Word[(crc ^ word) & 0x3FF];
}

void EmuSdiPackedCrc::LineCrcs(const uint8_t* active, int groups, int stride, const uint16_t eav[12],
                               uint16_t crcs[4])
{
    uint32_t crc[2] = {0, 0};
    Groups(active, groups, stride, crc);
    for (int k = 0; k < 12; k += 2)
    {
        crc[0] = Word(crc[0], eav[k]);
        crc[1] = Word(crc[1], eav[k + 1]);
    }
    for (int stream = 0; stream < 2; ++stream)
    {
        crcs[stream] = CrcWord9(crc[stream]);
        crcs[2 + stream] = CrcWord9(crc[stream] >> 9);
    }
}

EmuSdiPackedLineCheck::EmuSdiPackedLineCheck(const MxFramePropsSdi& link) : m_Link(link)
{
    m_Handles = EmuSdiPackedCrc::Fast() && link.IsValid() && link.m_NumSymbolsEav == 16 &&
                link.m_NumSymbolsSav == 8 && link.m_NumSymbolsVideo > 0 && link.m_NumSymbolsVideo % 4 == 0;
    if (!m_Handles)
        return;
    // The timing references of each line as the card makes them.
    m_Refs.resize(static_cast<size_t>(link.NumLines()) * 20);
    for (int line = 1; line <= link.NumLines(); ++line)
    {
        uint16_t* refs = &m_Refs[static_cast<size_t>(line - 1) * 20];
        EmuSdiFrame::TimingRefs(link, line, refs, refs + 12);
    }
}

EmuSdiFrame::LineErrors EmuSdiPackedLineCheck::Check(int line, const uint8_t* hanc, const uint8_t* active,
                                                     int stride) const
{
    EmuSdiFrame::LineErrors errors;
    if (!m_Handles || line < 1 || line > m_Link.NumLines())
        return errors;
    const uint16_t* refs = &m_Refs[static_cast<size_t>(line - 1) * 20];
    // EAV, line numbers and CRCs; SAV from the group of four holding it.
    uint16_t eav[16], sav[16];
    EmuSdiFrame::Unpack10(hanc, 16, eav);
    const int savStart = m_Link.m_NumSymbolsEav + m_Link.m_NumSymbolsHanc;
    const int savGroup = savStart / 4 * 4;
    EmuSdiFrame::Unpack10(hanc + savGroup / 4 * 5, savStart + 8 - savGroup, sav);
    const uint16_t* savWords = sav + (savStart - savGroup);
    uint16_t crcs[4];
    EmuSdiPackedCrc::LineCrcs(active, m_Link.m_NumSymbolsVideo / 4, stride, eav, crcs);
    for (int stream = 0; stream < 2; ++stream)
    {
        bool timing = true;
        for (int i = stream; i < 8; i += 2)
            timing = timing && eav[i] == refs[i] && savWords[i] == refs[12 + i];
        errors.m_TimingRefs += timing ? 0 : 1;
        errors.m_LineNumbers += eav[8 + stream] == refs[8 + stream] && eav[10 + stream] == refs[10 + stream] ? 0 : 1;
        errors.m_Crcs += eav[12 + stream] == crcs[stream] && eav[14 + stream] == crcs[2 + stream] ? 0 : 1;
    }
    return errors;
}
