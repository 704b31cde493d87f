// The USB HD-SDI channel's hot paths on a whole 1080i50 frame, each beside
// what it is measured against in the same run:
// - Convert10BTo16B, Convert10BTo8B and Copy10BTo10B (from an odd bit
//   offset) of the frame's 2,970,000 symbols (mode 2) beside a symbol by
//   symbol bit-extraction reference; goal: ratio "vs_reference" >= 3;
// - the stream parse of mode-3 frames (blocks of 256 KiB in memory) into a
//   slot beside a memcpy of the same bytes; goal: "vs_memcpy" >= 0.5;
// - Convert10BTo8BScaled by 2 of the active picture beside a plain scalar
//   form of the same rule; goal: "vs_scalar" >= 2.
#include "Matrix/HdUsbConvert.h"
#include "Matrix/HdUsbStream.h"
#include "Yul/EmuYulHdInput.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <random>
#include <vector>

namespace {

constexpr int FrameSymbols = 2640 * 1125;

// The calling thread's CPU time: the ratios stay fair on a loaded machine.
double ThreadNs()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// Packs symbols without gaps, lowest bit first: symbol i starts at bit 10 * i. Symbol 1 starts at
// bit 10, so its low six bits go to the top of byte 1 and its high four to the bottom of byte 2.
// The bytes start at zero because the symbols are OR-ed in, and the fixed seed gives the same data
// in each run.
std::vector<uint8_t> PackedFrame(int symbols)
{
    std::vector<uint8_t> out(static_cast<size_t>(symbols) * 10 / 8 + 16, 0);
    std::mt19937 rng(5);
    for (int i = 0; i < symbols; i++)
    {
        const uint32_t v = rng() & 0x3FF;
        const int64_t bit = 10 * static_cast<int64_t>(i);
        out[static_cast<size_t>(bit / 8)] |= static_cast<uint8_t>(v << (bit % 8));
        out[static_cast<size_t>(bit / 8) + 1] |= static_cast<uint8_t>(v >> (8 - bit % 8));
    }
    return out;
}

// The reference: every symbol's ten bits one by one.
inline uint32_t RefSymbol(const uint8_t* src, int64_t bit)
{
    uint32_t v = 0;
    for (int b = 0; b < 10; b++)
        v |= static_cast<uint32_t>((src[(bit + b) >> 3] >> ((bit + b) & 7)) & 1) << b;
    return v;
}

// A plain read of one symbol: its two or three bytes.
inline uint32_t PlainSymbol(const uint8_t* src, int64_t bit)
{
    const uint8_t* at = src + (bit >> 3);
    const int shift = static_cast<int>(bit & 7);
    uint32_t v = at[0] | static_cast<uint32_t>(at[1]) << 8;
    // With a shift of 6 the ten bits just fill 16; a shift of 7 needs 17, hence the third byte.
    // Offsets that are multiples of ten have even shifts and do not reach it.
    if (shift > 6)
        v |= static_cast<uint32_t>(at[2]) << 16;
    return (v >> shift) & 0x3FF;
}

// Runs both forms in each iteration, so that they meet the same conditions, and sums their CPU
// times apart. The counter is reference time over fast time: 30 ms against 10 ms gives 3. The time
// the benchmark library prints covers both forms together, so only the counter compares them.
template <class Fast, class Ref>
void SideBySide(benchmark::State& state, Fast fast, Ref ref, const char* counter)
{
    double fastNs = 0, refNs = 0;
    for (auto _ : state)
    {
        const double t0 = ThreadNs();
        fast();
        const double t1 = ThreadNs();
        ref();
        const double t2 = ThreadNs();
        fastNs += t1 - t0;
        refNs += t2 - t1;
    }
    state.counters[counter] = fastNs > 0 ? refNs / fastNs : 0;
}

void BM_Convert10BTo16B(benchmark::State& state)
{
    const std::vector<uint8_t> src = PackedFrame(FrameSymbols);
    std::vector<uint8_t> dst(2 * static_cast<size_t>(FrameSymbols)), ref(dst.size());
    SideBySide(
        state, [&]() { Convert10BTo16B(dst.data(), src.data(), FrameSymbols, 0); },
        [&]() {
            for (int i = 0; i < FrameSymbols; i++)
            {
                const uint32_t v = RefSymbol(src.data(), 10 * int64_t(i));
                ref[2 * size_t(i)] = static_cast<uint8_t>(v);
                ref[2 * size_t(i) + 1] = static_cast<uint8_t>(v >> 8);
            }
            benchmark::DoNotOptimize(ref.data());
        },
        "vs_reference");
    // Checked over the whole output after the timed loop, so a fast but wrong conversion ends as
    // an error and not as a good ratio.
    if (dst != ref)
        state.SkipWithError("the conversion differs from the reference");
}
BENCHMARK(BM_Convert10BTo16B)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Convert10BTo8B(benchmark::State& state)
{
    const std::vector<uint8_t> src = PackedFrame(FrameSymbols);
    std::vector<uint8_t> dst(static_cast<size_t>(FrameSymbols)), ref(dst.size());
    SideBySide(
        state, [&]() { Convert10BTo8B(dst.data(), src.data(), FrameSymbols, 0); },
        [&]() {
            // The eight high bits are kept and the two low ones cut off without rounding: 0x203
            // gives 0x80.
            for (int i = 0; i < FrameSymbols; i++)
                ref[size_t(i)] = static_cast<uint8_t>(RefSymbol(src.data(), 10 * int64_t(i)) >> 2);
            benchmark::DoNotOptimize(ref.data());
        },
        "vs_reference");
    if (dst != ref)
        state.SkipWithError("the conversion differs from the reference");
}
BENCHMARK(BM_Convert10BTo8B)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Copy10BTo10B(benchmark::State& state)
{
    const std::vector<uint8_t> src = PackedFrame(FrameSymbols + 8);
    const int count = FrameSymbols;
    std::vector<uint8_t> dst(src.size()), ref(src.size());
    SideBySide(
        state,
        [&]() {
            std::memset(dst.data(), 0, dst.size());
            // The copy skips three symbols. Source bit 30 is bit 6 of byte 3 while the destination
            // starts at bit 0, so each output byte is put together from two source bytes.
            Copy10BTo10B(dst.data(), 0, src.data(), count, 30);
        },
        [&]() {
            // The bits below are OR-ed in and need a cleared buffer; the fast side clears its own
            // too, so both times hold the same extra cost.
            std::memset(ref.data(), 0, ref.size());
            for (int i = 0; i < count; i++)
            {
                const uint32_t v = RefSymbol(src.data(), 30 + 10 * int64_t(i));
                const int64_t bit = 10 * int64_t(i);
                for (int b = 0; b < 10; b++)
                    ref[size_t((bit + b) >> 3)] |= static_cast<uint8_t>(((v >> b) & 1) << ((bit + b) & 7));
            }
            benchmark::DoNotOptimize(ref.data());
        },
        "vs_reference");
    // The comparison takes in the bytes behind the last copied symbol: they were cleared, so a
    // copy that leaves set bits there fails.
    if (dst != ref)
        state.SkipWithError("the copy differs from the reference");
}
BENCHMARK(BM_Copy10BTo10B)->Unit(benchmark::kMillisecond)->UseRealTime();

// A sink that keeps one slot.
class BenchSink : public IHdUsbParserSink
{
public:
    // Only a reference to the properties is kept, so they must outlive the sink.
    explicit BenchSink(const MxFramePropsSdi& props) : m_Props(props), m_Slot(props) {}
    bool OnHeader(int, int mode) override { return m_Slot.Prepare(m_Props, mode); }
    uint8_t* Payload(int64_t& capacity) override
    {
        capacity = m_Slot.m_PayloadCapacity;
        return m_Slot.m_pPayload;
    }
    bool OnAncSegments(int, bool, const uint16_t*, int) override { return true; }
    void OnFrameComplete() override { m_Frames++; }
    const MxFramePropsSdi& m_Props;
    KyFrameBuf m_Slot;
    int m_Frames = 0;
};

void BM_StreamParseMode3(benchmark::State& state)
{
    KyVideoStandard standard;
    standard.m_VidStd = NURVO_VIDSTD_1080I50;
    const MxFramePropsSdi props(standard);
    std::vector<uint16_t> frame(static_cast<size_t>(props.FrameNumSymbols()), 0x200);
    std::mt19937 rng(3);
    for (auto& s : frame)
        s = static_cast<uint16_t>(4 + rng() % 1000);
    std::vector<uint32_t> words;
    EmuYulHdInput::EncodeFrame(props, frame, 3, 0, words);
    words.push_back(0x000FFFFF);
    const int bytes = static_cast<int>(words.size() * 4);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(words.data());
    std::vector<uint8_t> copy(static_cast<size_t>(bytes));
    BenchSink sink(props);
    constexpr int Block = 256 * 1024;
    double parseNs = 0, copyNs = 0;
    for (auto _ : state)
    {
        // A new parser for each iteration takes the stream from its beginning with no state of the
        // last pass; it is built before the clock is read, while the sink and its slot are reused.
        HdUsbStreamParser parser(props, sink);
        const double t0 = ThreadNs();
        for (int at = 0; at < bytes; at += Block)
            if (!parser.Parse(data + at, std::min(Block, bytes - at)))
                state.SkipWithError("parse error");
        const double t1 = ThreadNs();
        for (int at = 0; at < bytes; at += Block)
            std::memcpy(copy.data() + at, data + at, static_cast<size_t>(std::min(Block, bytes - at)));
        benchmark::DoNotOptimize(copy.data());
        const double t2 = ThreadNs();
        parseNs += t1 - t0;
        copyNs += t2 - t1;
    }
    // Copy time over parse time: 0.5 means that the parser takes twice as long as the memcpy,
    // which goes through the same blocks.
    state.counters["vs_memcpy"] = parseNs > 0 ? copyNs / parseNs : 0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}
BENCHMARK(BM_StreamParseMode3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Convert10BTo8BScaled(benchmark::State& state)
{
    // Both dimensions are halved: 540 lines of 3840 symbols give 270 lines of 1920 bytes, 518,400
    // in all.
    const int lines = 540, symbols = 3840;
    const std::vector<uint8_t> src = PackedFrame(lines * symbols);
    std::vector<uint8_t> dst(static_cast<size_t>(lines / 2 * symbols / 2)), ref(dst.size());
    SideBySide(
        state, [&]() { Convert10BTo8BScaled(dst.data(), src.data(), 2, lines, symbols, 0, symbols * 10); },
        [&]() {
            // The rule written plainly: each sample read where it is needed.
            for (int r = 0; r < lines / 2; r++)
                for (int g = 0; g < symbols / 8; g++)
                {
                    auto at = [&](int line, int s) { return PlainSymbol(src.data(), (int64_t(line) * symbols + s) * 10); };
                    const int top = 2 * r, low = 2 * r + 1, base = 8 * g;
                    uint8_t* out = &ref[size_t(r) * (symbols / 2) + 4 * size_t(g)];
                    // The even symbols (chroma) are taken from the lower line alone, and symbols 4
                    // and 6 of the group are dropped.
                    out[0] = static_cast<uint8_t>(at(low, base) >> 2);
                    // The odd symbols are averaged in pairs over both lines, and both steps round
                    // down: 100, 101, 101 and 101 sum to 403, a quarter of it is 100, and the byte
                    // is 25.
                    out[1] = static_cast<uint8_t>(((at(top, base + 1) + at(top, base + 3) + at(low, base + 1) +
                                                    at(low, base + 3)) / 4) >> 2);
                    out[2] = static_cast<uint8_t>(at(low, base + 2) >> 2);
                    out[3] = static_cast<uint8_t>(((at(top, base + 5) + at(top, base + 7) + at(low, base + 5) +
                                                    at(low, base + 7)) / 4) >> 2);
                }
            benchmark::DoNotOptimize(ref.data());
        },
        "vs_scalar");
    if (dst != ref)
        state.SkipWithError("the scaling differs from the plain form");
}
BENCHMARK(BM_Convert10BTo8BScaled)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
