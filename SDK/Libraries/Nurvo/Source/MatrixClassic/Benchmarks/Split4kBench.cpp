// The 4K split of an output frame: a 2160-line 10-bit UYVY picture into its
// four two-sample-interleave links, cut into the chunks of 8-line multiples
// that the encode threads 1 to T - 1 take (T = 4), on three running
// threads woken per frame and on one, beside a memcpy of the same bytes in the same run. Goals: three
// threads at least 2.2 times one; one thread at least half the memcpy rate.
// BM_Split4kRatios times all three in turn within each iteration, so that a
// busy machine weighs on them alike, and reports both ratios as counters.
#include "MatrixClassic/MxAction4k.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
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

// Three running workers, one per chunk, woken for each frame as the encode
// threads 1 to T - 1 are, and waited for.
class Split4kWorkers
{
public:
    explicit Split4kWorkers(Split4kFrame& f) : m_Frame(f)
    {
        const int c = ChunkLines(3);
        for (int s = 0; s < kH; s += c)
            m_Threads.emplace_back([this, s, c] { Run(s, std::min(c, kH - s)); });
    }
    ~Split4kWorkers()
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Stop = true;
        }
        m_Wake.notify_all();
        for (auto& t : m_Threads)
            t.join();
    }
    void SplitFrame()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Pending = int(m_Threads.size());
        m_Generation++;
        m_Wake.notify_all();
        m_Done.wait(lock, [this] { return m_Pending == 0; });
    }

private:
    void Run(int first, int count)
    {
        int64_t seen = 0;
        for (;;)
        {
            {
                std::unique_lock<std::mutex> lock(m_Lock);
                m_Wake.wait(lock, [&] { return m_Stop || m_Generation != seen; });
                if (m_Stop)
                    return;
                seen = m_Generation;
            }
            SplitChunk(m_Frame, first, count);
            std::lock_guard<std::mutex> lock(m_Lock);
            if (--m_Pending == 0)
                m_Done.notify_one();
        }
    }

    Split4kFrame& m_Frame;
    std::vector<std::thread> m_Threads;
    std::mutex m_Lock;
    std::condition_variable m_Wake, m_Done;
    int64_t m_Generation = 0;
    int m_Pending = 0;
    bool m_Stop = false;
};

// The whole picture in the chunks of three workers on one thread.
void SplitFrameOnOne(Split4kFrame& f)
{
    const int c = ChunkLines(3);
    for (int s = 0; s < kH; s += c)
        SplitChunk(f, s, std::min(c, kH - s));
}

void BM_Split4k2Si10B(benchmark::State& state)
{
    const int threads = int(state.range(0));
    Split4kFrame f;
    Split4kWorkers workers(f);
    for (auto _ : state)
    {
        if (threads == 1)
            SplitFrameOnOne(f);
        else
            workers.SplitFrame();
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

void BM_Split4kRatios(benchmark::State& state)
{
    Split4kFrame f;
    Split4kWorkers workers(f);
    std::vector<uint8_t> dst(f.pic.size());
    using Clock = std::chrono::steady_clock;
    double copy = 0, one = 0, three = 0;
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        std::memcpy(dst.data(), f.pic.data(), f.pic.size());
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        SplitFrameOnOne(f);
        const auto t2 = Clock::now();
        workers.SplitFrame();
        const auto t3 = Clock::now();
        copy += std::chrono::duration<double>(t1 - t0).count();
        one += std::chrono::duration<double>(t2 - t1).count();
        three += std::chrono::duration<double>(t3 - t2).count();
    }
    benchmark::DoNotOptimize(f.links[3][0]);
    // Goals: threads3_speedup >= 2.2, one_thread_vs_memcpy >= 0.5.
    state.counters["threads3_speedup"] = three > 0 ? one / three : 0;
    state.counters["one_thread_vs_memcpy"] = one > 0 ? copy / one : 0;
}
BENCHMARK(BM_Split4kRatios)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
