// I/Q-direct samples through the public output channel on the emulated
// block-based modulator with its device side unpaced: bytes per second of
// KyOutpChannel::Write, against a plain memcpy of the same buffers and
// against the 500 MB/s that 125 Msps of 4-byte samples need.
#include "BenchEmulationDir.h"
#include "Core/EmuControl.h"
#include "Nurvo.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double ChannelGoalBytesPerSecond = 125e6 * 4;
constexpr int Chunk = 1 << 20;

// The default cards with the modulator unpaced.
std::string UnpacedCards()
{
    std::string cards = EmuControl::DefaultDescription();
    const std::string upsampler = "[block BC_IQUP_1]\ncode = 60\n";
    const size_t at = cards.find(upsampler);
    // If the block heading is not found, the description stays unchanged and the device side keeps
    // its default pacing.
    if (at != std::string::npos)
        cards.insert(at + upsampler.size(), "sample-pacing = 0\n");
    return cards;
}

void BM_IqDirectWrite(benchmark::State& state)
{
    // Declared before the device and channel, so the emulation directory outlives both.
    BenchEmulationDir dir(UnpacedCards());
    KyDevice device;
    KyOutpChannel channel;
    if (device.AttachToType(2116) != NURVO_OK || channel.AttachToPort(&device, 1) != NURVO_OK)
    {
        state.SkipWithError("no emulated modulator");
        return;
    }
    KyIqDirectPars pars;
    pars.m_SampRateNum = 125000000;
    pars.m_SampRateDen = 1;
    // The calls run in this order and stop at the first failure, so transmission is requested only
    // after modulation and frequency were accepted.
    if (channel.SetModControl(pars) != NURVO_OK || channel.SetRfControl(474000000.0) != NURVO_OK ||
        channel.SetTxControl(3) != NURVO_OK)
    {
        state.SkipWithError("the modulator does not send");
        return;
    }
    std::vector<char> buffer(Chunk);
    for (size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<char>(i * 7);
    long long bytes = 0;
    for (auto _ : state)
    {
        NURVO_RESULT result;
        // This result means the channel has no room at the moment, so the same chunk is offered
        // again. The waiting counts towards the measured time, which makes the figure a sustained
        // rate rather than the speed of a single call.
        while ((result = channel.Write(buffer.data(), Chunk)) == NURVO_E_BUF_TOO_LARGE)
            std::this_thread::yield();
        // Any other result ends the run, and the failed chunk is not counted.
        if (result != NURVO_OK)
        {
            state.SkipWithError("write failed");
            break;
        }
        bytes += Chunk;
    }
    state.counters["bytes/s"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsRate);
    state.counters["x 125 Msps"] =
        benchmark::Counter(static_cast<double>(bytes) / ChannelGoalBytesPerSecond, benchmark::Counter::kIsRate);
    channel.Detach(0);
    device.Detach();
}
// Wall-clock time includes the yields above and the work of other threads, which CPU time of this
// thread would miss.
BENCHMARK(BM_IqDirectWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyOfTheSameBuffers(benchmark::State& state)
{
    std::vector<char> buffer(Chunk);
    // Sixteen chunks make the target 16 MiB, so successive copies go to different memory instead
    // of one cached block.
    std::vector<char> ring(16 * Chunk);
    size_t at = 0;
    long long bytes = 0;
    for (auto _ : state)
    {
        std::memcpy(ring.data() + at, buffer.data(), Chunk);
        benchmark::DoNotOptimize(ring.data());
        // The ring is a whole number of chunks, so a copy never crosses its end; after offset 15
        // MiB the next one is 0.
        at = (at + Chunk) % ring.size();
        bytes += Chunk;
    }
    state.counters["bytes/s"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsRate);
    // A value of 1 equals 500 MB/s, the same scale as the channel benchmark, so the two can be
    // compared directly.
    state.counters["x 125 Msps"] =
        benchmark::Counter(static_cast<double>(bytes) / ChannelGoalBytesPerSecond, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MemcpyOfTheSameBuffers)->Unit(benchmark::kMillisecond);

} // namespace
