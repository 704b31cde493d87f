// I/Q pairs per second through IqTsPacketizer::CreateTsp, against the
// 9,216,000 pairs/s of an ATSC 3.0 8 MHz signal in real time.
#include "Modulation/IqTsPacketizer.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr double RealTimePairsPerSecond = 9216000.0;

void BM_IqTsPacketizerCreateTsp(benchmark::State& state)
{
    const auto format = static_cast<IqTsPacketizer::SampleFormatType>(state.range(0));
    IqTsPacketizer packetizer;
    packetizer.Init(format, 1000000, 0x100);
    const int pairs = 1 << 16;
    std::vector<uint16_t> samples(2 * pairs);
    // An odd factor modulo 65536 visits all 16-bit values before repeating, so the input covers
    // the full range and is the same in every run.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint16_t>(i * 40503u);
    long long done = 0;
    for (auto _ : state)
    {
        int offset = 0;
        // One call may take only part of the input, so the loop advances by the pairs reported as
        // consumed, two array elements each. It ends only if each call makes progress.
        while (offset < pairs)
        {
            int consumed = 0;
            uint8_t* packet = nullptr;
            packetizer.CreateTsp(samples.data() + 2 * offset, pairs - offset, consumed, packet);
            benchmark::DoNotOptimize(packet);
            offset += consumed;
        }
        // Each iteration adds 65536 pairs, about 7.1 ms of signal at the real-time rate.
        done += pairs;
    }
    state.counters["pairs/s"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
    state.counters["x real time"] =
        benchmark::Counter(static_cast<double>(done) / RealTimePairsPerSecond, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IqTsPacketizerCreateTsp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
