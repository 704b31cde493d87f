// Compressed SD-SDI frames, 625 lines, 10 bits, full frame of FFmpeg's
// testsrc2 picture (ramps and bars without FFmpeg), as it is and with a
// camera's noise in the lowest two bits of the 10-bit samples: the table-driven
// decompression of KySdi side by side with a decoder written here that walks
// the code tree one stream bit at a time (goal: 5 times faster), and
// compression in frames per second per core as a multiple of the 25 frames per
// second of the standard (goal: 1.6, that is 40 frames per second).
#include "Nurvo.h"
#include "Matrix/Tests/SdSdiTestFrame.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

// 0x04 is added to these flags wherever a buffer holds the compressed form; without it they
// describe the packed frame.
constexpr int Flags = 0x01 | 0x08 | 0x40;
// 625 lines x 1728 symbols x 10 bits / 8.
constexpr int FrameBytes = 1350000;

// A picture of ramps and bars, as a camera's picture is smooth.
std::vector<uint8_t> BenchPicture()
{
    // 576 rows of 720 pixels, stored as 360 groups of four bytes, each group covering two pixels.
    std::vector<uint8_t> picture(576 * 1440);
    for (int row = 0; row < 576; row++)
        for (int x = 0; x < 360; x++)
        {
            uint8_t* at = picture.data() + row * 1440 + x * 4;
            // Eight bars, each 45 groups wide: x = 100 gives 800 / 360 = 2.
            const int bar = x * 8 / 360;
            at[0] = static_cast<uint8_t>(128 + (bar - 4) * 12);
            // The largest value is 16 + 218 + 6 = 240, so the ramp does not wrap in a byte.
            at[1] = static_cast<uint8_t>(16 + (2 * x) * 219 / 720 + (row % 7));
            at[2] = static_cast<uint8_t>(128 - (bar - 4) * 10 + row / 64);
            at[3] = static_cast<uint8_t>(16 + (2 * x + 1) * 219 / 720 + (row % 5));
        }
    return picture;
}

struct BenchFrames
{
    std::vector<uint8_t> m_Frame;           // 10-bit packed
    std::vector<unsigned int> m_Stream;     // its compressed form
};

// Picture 0: FFmpeg's testsrc2 (8-bit samples); 1: the same with the noise of
// a camera in the two lowest bits of the 10-bit active samples.
const BenchFrames& Frames(int picture)
{
    // Each picture is built on its first request and kept, so this cost stays outside the timed
    // loops. A filled m_Frame marks it as built, even when the compression failed and left
    // m_Stream empty.
    static BenchFrames frames[2];
    BenchFrames& f = frames[picture];
    if (!f.m_Frame.empty())
        return f;
    const std::vector<uint8_t> testsrc = SdTestFfmpegPicture(576);
    std::vector<uint16_t> symbols = SdTestBuild(true, testsrc.empty() ? BenchPicture() : testsrc).m_Symbols;
    if (picture == 1)
    {
        // The fixed seed gives the same noise, and so the same stream, on every run.
        uint32_t random = 12345;
        // The two ranges hold 288 lines each, together the 576 picture lines, and symbols 288 to
        // 1727 are the 1440 active samples. Blanking and timing symbols stay as they were.
        for (int line = 1; line <= 625; line++)
            if ((line >= 23 && line <= 310) || (line >= 336 && line <= 623))
                for (int i = 288; i < 1728; i++)
                {
                    random = random * 1103515245 + 12345;
                    uint16_t& s = symbols[static_cast<size_t>(line - 1) * 1728 + i];
                    // Bits 16 and 17 are used because the lowest bits of a generator of this kind
                    // repeat after very few steps.
                    s = static_cast<uint16_t>(s + ((random >> 16) & 3));
                }
    }
    f.m_Frame = SdTestPack10(symbols);
    KySdi sdi;
    f.m_Stream.resize(2160000 / 4);
    // Sizes are in bytes. out goes in as the capacity, 2160000 or 1.6 times the packed frame, and
    // comes back as the length that trims the stream.
    int in = FrameBytes, out = static_cast<int>(f.m_Stream.size() * 4);
    if (sdi.ConvertFrame(reinterpret_cast<const unsigned int*>(f.m_Frame.data()), in, Flags, f.m_Stream.data(), out,
                         Flags | 0x04) == NURVO_OK)
        f.m_Stream.resize(static_cast<size_t>(out) / 4);
    else
        f.m_Stream.clear();
    return f;
}

// The code words of the format, first bit first, from its two tables.
std::string CodeWord(int d)
{
    // Writes the n low bits of v, highest first: bits(5, 4) is "0101".
    auto bits = [](int v, int n) {
        std::string s;
        for (int i = n - 1; i >= 0; i--)
            s += ((v >> i) & 1) != 0 ? '1' : '0';
        return s;
    };
    // Codes magnitudes from 21 up. 21 to 25 take four bits; above that a four-bit row number is
    // followed by the offset from the row's first value, in four bits for rows 5 to 11 and eight
    // from row 12. For m = 100, row 9 starts at 90, giving "1001" and then "1010" for the offset
    // 10.
    auto second = [&](int m) {
        static const int firsts[16] = {21, 21, 21, 21, 21, 26, 42, 58, 74, 90, 106, 122, 138, 394, 650, 906};
        if (m <= 25)
            return bits(m - 21, 4);
        for (int w = 15; w >= 5; w--)
            if (m >= firsts[w])
                return bits(w, 4) + bits(m - firsts[w], w < 12 ? 4 : 8);
        return std::string();
    };
    // Small differences get the short words: two bits for 0, four up to magnitude 4, eight up to
    // 25, then twelve up to 137 and sixteen beyond.
    if (d == 0)
        return "00";
    if (d >= 1 && d <= 4)
        return "01" + bits(d - 1, 2);
    if (d <= -1 && d >= -4)
        return "10" + bits(-1 - d, 2);
    if (d >= 5 && d <= 20)
        return "1100" + bits(d - 5, 4);
    if (d <= -5 && d >= -20)
        return "1101" + bits(-5 - d, 4);
    return d > 0 ? "1110" + second(d) : "1111" + second(-d);
}

// The reference: a binary tree of the code words walked one stream bit at
// a time.
class BitByBitDecoder
{
public:
    // Enters the code word of every difference from -1023 to 1023 as a path from node 0. A child
    // index of 0 can mean "no child" because the root is nobody's child.
    BitByBitDecoder()
    {
        m_Nodes.push_back(Node());
        for (int d = -1023; d <= 1023; d++)
        {
            int node = 0;
            for (char c : CodeWord(d))
            {
                const int bit = c - '0';
                if (m_Nodes[node].m_Child[bit] == 0)
                {
                    // The size before push_back is the index of the node about to be added. Nodes
                    // are addressed by index because push_back may move the vector's storage.
                    m_Nodes[node].m_Child[bit] = static_cast<int>(m_Nodes.size());
                    m_Nodes.push_back(Node());
                }
                node = m_Nodes[node].m_Child[bit];
            }
            m_Nodes[node].m_Leaf = true;
            m_Nodes[node].m_Diff = d;
        }
    }

    // Writes 1350000 bytes to out when it succeeds. It returns false when the leading bits are
    // wrong, the stream ends early or the bits match no code word.
    bool Decode(const unsigned int* stream, size_t words, uint8_t* out)
    {
        m_pStream = stream;
        m_Bits = words * 32;
        m_At = 0;
        m_Overrun = false;
        // The stream has to open with eighteen one bits.
        for (int i = 0; i < 18; i++)
            if (Bit() != 1)
                return false;
        uint16_t line[1728];
        for (int number = 1; number <= 625; number++)
        {
            const bool f = number >= 313;
            const bool v = number < 23 || (number > 310 && number < 336) || number > 623;
            // The timing symbols are not in the stream and are rebuilt from the line number. A
            // line is 4 + 280 + 4 + 1440 = 1728 symbols, of which 1720 are decoded.
            Timing(line, f, v, true);
            Timing(line + 284, f, v, false);
            if (!Part(line + 4, 280) || !Part(line + 288, 1440))
                return false;
            // Four symbols in five bytes.
            for (int i = 0; i < 1728; i += 4, out += 5)
            {
                // The first symbol takes the lowest ten bits: 0x3FF, 0, 0, 0x274 become the bytes
                // FF 03 00 00 9D.
                const uint64_t w = static_cast<uint64_t>(line[i]) | static_cast<uint64_t>(line[i + 1]) << 10 |
                                   static_cast<uint64_t>(line[i + 2]) << 20 | static_cast<uint64_t>(line[i + 3]) << 30;
                for (int b = 0; b < 5; b++)
                    out[b] = static_cast<uint8_t>(w >> (8 * b));
            }
        }
        return !m_Overrun;
    }

private:
    struct Node
    {
        int m_Child[2] = {0, 0};
        bool m_Leaf = false;
        int m_Diff = 0;
    };

    unsigned Bit()
    {
        if (m_At >= m_Bits)
        {
            m_Overrun = true;
            return 0;
        }
        // Bits are taken from the lowest end of each 32-bit word, so bit 37 is bit 5 of word 1.
        const unsigned bit = (m_pStream[m_At / 32] >> (m_At % 32)) & 1;
        m_At++;
        return bit;
    }
    int Diff()
    {
        int node = 0;
        while (!m_Nodes[node].m_Leaf)
        {
            const int next = m_Nodes[node].m_Child[Bit()];
            if (next == 0)
            {
                // A missing branch means no code word fits; it shares the flag for a stream that
                // is too short, and Part then stops.
                m_Overrun = true;
                return 0;
            }
            node = next;
        }
        return m_Nodes[node].m_Diff;
    }
    bool Part(uint16_t* out, int count)
    {
        // Each difference is relative to the last sample of the same component, in the repeating
        // order 0, 1, 2, 1. The predictors start afresh for each part of a line, as the compressor
        // must do too.
        int predictor[3] = {512, 64, 512};
        static const int component[4] = {0, 1, 2, 1};
        for (int i = 0; i < count && !m_Overrun; i++)
        {
            int& p = predictor[component[i % 4]];
            // Values wrap at 1024: 1000 plus 100 gives 76, and 10 minus 20 gives 1014.
            p = (p + Diff()) & 0x3FF;
            out[i] = static_cast<uint16_t>(p);
        }
        return !m_Overrun;
    }
    static void Timing(uint16_t* out, bool f, bool v, bool h)
    {
        out[0] = 0x3FF;
        out[1] = 0;
        out[2] = 0;
        // Bits 8, 7 and 6 carry f, v and h, and the four below are parities of them. With f = 0, v
        // = 0 and h = 1 the word is 0x274.
        out[3] = static_cast<uint16_t>(0x200 | f << 8 | v << 7 | h << 6 | (v ^ h) << 5 | (f ^ h) << 4 | (f ^ v) << 3 |
                                       (f ^ v ^ h) << 2);
    }

    std::vector<Node> m_Nodes;
    const unsigned int* m_pStream = nullptr;
    size_t m_Bits = 0;
    size_t m_At = 0;
    bool m_Overrun = false;
};

// Both decoders on the same stream each iteration; the iteration time is the
// table-driven one's.
void BM_Decompress625TableVsBitByBit(benchmark::State& state)
{
    const BenchFrames& f = Frames(static_cast<int>(state.range(0)));
    if (f.m_Stream.empty())
    {
        state.SkipWithError("compression failed");
        return;
    }
    KySdi sdi;
    // The code tree is built here, outside both timed spans.
    BitByBitDecoder reference;
    std::vector<unsigned int> table(FrameBytes / 4), bitwise(FrameBytes / 4);
    double tableSeconds = 0, bitwiseSeconds = 0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        int in = static_cast<int>(f.m_Stream.size() * 4), out = FrameBytes;
        const NURVO_RESULT result = sdi.ConvertFrame(f.m_Stream.data(), in, Flags | 0x04, table.data(), out, Flags);
        const auto t1 = std::chrono::steady_clock::now();
        const bool decoded =
            reference.Decode(f.m_Stream.data(), f.m_Stream.size(), reinterpret_cast<uint8_t*>(bitwise.data()));
        const auto t2 = std::chrono::steady_clock::now();
        // Every iteration compares the two outputs in full, so a speed is reported for matching
        // results only.
        if (result != NURVO_OK || !decoded || table != bitwise)
        {
            state.SkipWithError("the decoders disagree");
            return;
        }
        const double seconds = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(seconds);
        tableSeconds += seconds;
        bitwiseSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["bit-by-bit ms"] = 1000.0 * bitwiseSeconds / static_cast<double>(state.iterations());
    state.counters["x bit-by-bit"] = tableSeconds > 0 ? bitwiseSeconds / tableSeconds : 0;
    // Counts the 1720 coded symbols of a line, without the eight timing symbols.
    state.counters["bits/symbol"] = static_cast<double>(f.m_Stream.size()) * 32 / (625.0 * 1720);
    // Frames per second over 25: 4 ms a frame is 250 per second, or 10.
    state.counters["x 25 fps"] = tableSeconds > 0 ? static_cast<double>(state.iterations()) / tableSeconds / 25 : 0;
}
BENCHMARK(BM_Decompress625TableVsBitByBit)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Compress625(benchmark::State& state)
{
    const BenchFrames& f = Frames(static_cast<int>(state.range(0)));
    KySdi sdi;
    std::vector<unsigned int> stream(2160000 / 4);
    for (auto _ : state)
    {
        // Set again on every pass, because the call returns the produced length in out.
        int in = FrameBytes, out = static_cast<int>(stream.size() * 4);
        if (sdi.ConvertFrame(reinterpret_cast<const unsigned int*>(f.m_Frame.data()), in, Flags, stream.data(), out,
                             Flags | 0x04) != NURVO_OK)
        {
            state.SkipWithError("compression failed");
            return;
        }
        benchmark::DoNotOptimize(stream.data());
    }
    // A rate counter is divided by the measured seconds: 100 frames in 2 seconds give 4 / 2 = 2.
    state.counters["x 25 fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 25, benchmark::Counter::kIsRate);
    state.counters["ratio"] = static_cast<double>(f.m_Stream.size() * 4) / FrameBytes;
}
BENCHMARK(BM_Compress625)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
