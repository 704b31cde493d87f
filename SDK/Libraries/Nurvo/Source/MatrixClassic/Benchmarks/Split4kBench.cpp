// The 4K split of an output frame: a 2160-line 10-bit UYVY picture into its
// four two-sample-interleave links, cut into the chunks of 8-line multiples
// that the encode threads 1 to T - 1 take (T = 4), on three threads and on
// one, beside a memcpy of the same bytes in the same run. Goals: three
// threads at least 2.2 times one; one thread at least half the memcpy rate.
#include "MatrixClassic/MxAction4k.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

using namespace Zod1_0;

namespace {

const int kW = 3840, kH = 2160, kS = 2 * kW;
const size_t kLine = size_t(kS) * 10 / 8, kLinkLine = kLine / 2;

struct Split4kFrame
{
    Split4kFrame() : pic(kLine * kH), links(4, std::vector<uint8_t>(kLinkLine * (kH / 2)))
    {
        std::mt19937 rng(1);
        for (uint8_t& b : pic)
            b = uint8_t(rng());
    }
    // The planes of lines [first, first + count) of the picture (count even).
    void Chunk(int first, int count, KyPlaneDescs& in, KyPlaneDescs& out)
    {
        in.assign(1, KyPlaneDesc(pic.data() + size_t(first) * kLine, kS, count));
        out.clear();
        for (auto& l : links)
            out.push_back(KyPlaneDesc(l.data() + size_t(first / 2) * kLinkLine, kS / 2, count / 2));
    }
    std::vector<uint8_t> pic;
    std::vector<std::vector<uint8_t>> links;
};

// Chunk size of the encode part: lines over T - 1 threads, up to a
// multiple of 8.
int ChunkLines(int threads) { return ((kH / threads + 7) / 8) * 8; }

void SplitChunk(Split4kFrame& f, int first, int count)
{
    KyPlaneDescs in, out;
    f.Chunk(first, count, in, out);
    MxActionSplit4k::DoPxFmtTransform(in, KY_PXFMT_UYVY422_10B, out, KY_PXFMT_UYVY422_10B, 0);
}

void BM_Split4k2Si10B(benchmark::State& state)
{
    const int threads = int(state.range(0));
    Split4kFrame f;
    const int c = ChunkLines(3);
    for (auto _ : state)
    {
        if (threads == 1)
        {
            for (int s = 0; s < kH; s += c)
                SplitChunk(f, s, std::min(c, kH - s));
            continue;
        }
        std::vector<std::thread> workers;
        for (int s = 0; s < kH; s += c)
            workers.emplace_back([&f, s, c] { SplitChunk(f, s, std::min(c, kH - s)); });
        for (auto& w : workers)
            w.join();
    }
    benchmark::DoNotOptimize(f.links[3][0]);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.pic.size()));
}
BENCHMARK(BM_Split4k2Si10B)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Split4kMemcpy(benchmark::State& state)
{
    Split4kFrame f;
    std::vector<uint8_t> dst(f.pic.size());
    for (auto _ : state)
    {
        std::memcpy(dst.data(), f.pic.data(), f.pic.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.pic.size()));
}
BENCHMARK(BM_Split4kMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
