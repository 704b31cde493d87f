// Rates are of CPU time (per core).
//
// The ST 2110-20 packetizer (VideoTx::TransferFrame into a ring in memory
// that the device empties at once) and depacketizer (VideoRx::ParseData of a
// frame's recorded records, packed 10-bit output), 1080p and 2160p 10-bit
// 4:2:2, in Gbit/s of video per core; the goals are twice the 1080p60 rate
// (2.49 Gb/s) and once the 2160p60 rate (9.95 Gb/s), shown as the ratio
// counters. The ST 2022-6 transmitter on 1080p59.94 3G frames reports its
// multiple of real time.
#include "AvIp/AvSt2022.h"
#include "AvIp/AvSt2110Video.h"
#include "AvRamRing.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace {

constexpr double Rate1080p60 = 1920.0 * 1080 * 20 * 60;
constexpr double Rate2160p60 = 3840.0 * 2160 * 20 * 60;

AvFifo::St2110::TxConfigVideo BenchConfig(int width, int height)
{
    AvFifo::St2110::TxConfigVideo config;
    config.FrameFormat = 1;
    config.Width = width;
    config.Height = height;
    config.Rate.Num = 60;
    config.Rate.Den = 1;
    return config;
}

std::vector<unsigned char> BenchFrame(size_t bytes)
{
    std::vector<unsigned char> frame(bytes);
    std::mt19937 random(1);
    for (unsigned char& b : frame)
        b = static_cast<unsigned char>(random());
    return frame;
}

void SetVideoCounters(benchmark::State& state, double bitsPerFrame, double goal)
{
    const double bits = bitsPerFrame * static_cast<double>(state.iterations());
    state.counters["Gbps"] = benchmark::Counter(bits / 1e9, benchmark::Counter::kIsRate);
    state.counters["x_goal"] = benchmark::Counter(bits / goal, benchmark::Counter::kIsRate);
}

void BM_VideoTx(benchmark::State& state)
{
    const int height = static_cast<int>(state.range(0));
    const int width = height * 16 / 9;
    const std::vector<unsigned char> source = BenchFrame(static_cast<size_t>(width) * height * 5 / 2);
    AvFifo::St2110::VideoTx tx(BenchConfig(width, height));
    tx.SetMaxSize(2);
    AvRamRing ring(48 << 20, true);
    tx.Start(&ring, AvRamRing::Builder(), 96, nullptr);
    for (auto _ : state)
    {
        AvFifo::Frame frame = tx.GetEmptyFrame(static_cast<int>(source.size()));
        std::memcpy(frame.Data, source.data(), source.size());
        frame.Size = static_cast<int>(source.size());
        if (!tx.TransferFrame(frame))
            state.SkipWithError("ring full");
    }
    SetVideoCounters(state, source.size() * 8.0, height == 1080 ? 2 * Rate1080p60 : Rate2160p60);
}
BENCHMARK(BM_VideoTx)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond);

void BM_VideoRx(benchmark::State& state)
{
    const int height = static_cast<int>(state.range(0));
    const int width = height * 16 / 9;
    const std::vector<unsigned char> source = BenchFrame(static_cast<size_t>(width) * height * 5 / 2);
    // The records of two frames: the receiver learns the size from the
    // first.
    AvFifo::St2110::VideoTx tx(BenchConfig(width, height));
    AvRamRing ring(48 << 20, false);
    tx.Start(&ring, AvRamRing::Builder(), 96, nullptr);
    std::vector<std::vector<unsigned char>> records;
    for (int f = 0; f < 2; ++f)
    {
        AvFifo::Frame frame = tx.GetEmptyFrame(static_cast<int>(source.size()));
        std::memcpy(frame.Data, source.data(), source.size());
        frame.Size = static_cast<int>(source.size());
        tx.TransferFrame(frame);
        for (const auto& r : ring.Take())
            records.push_back(AvRamRing::AsReceived(r));
    }
    AvFifo::St2110::RxConfigVideo config;
    config.OutputFormat = 2;
    AvFifo::St2110::VideoRx rx(config);
    const size_t perFrame = records.size() / 2;
    for (size_t i = 0; i < perFrame; ++i)
        rx.ParseData(records[i].data(), static_cast<int>(records[i].size()));
    for (auto _ : state)
    {
        for (size_t i = perFrame; i < records.size(); ++i)
        {
            const AvFifo::Frame frame = rx.ParseData(records[i].data(), static_cast<int>(records[i].size()));
            if (frame.Data != nullptr)
                rx.ReturnToMemPool(frame);
        }
    }
    SetVideoCounters(state, source.size() * 8.0, height == 1080 ? 2 * Rate1080p60 : Rate2160p60);
}
BENCHMARK(BM_VideoRx)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond);

void BM_St2022Tx(benchmark::State& state)
{
    AvFifo::St2022::TxConfig config;
    config.VidStd = NURVO_VIDSTD_1080P59_94;
    AvFifo::St2022::St2022Tx tx(config);
    tx.SetMaxSize(2);
    AvRamRing ring(16 << 20, true);
    tx.Start(&ring, AvRamRing::Builder(), 98, nullptr);
    const std::vector<unsigned char> source = BenchFrame(static_cast<size_t>(tx.FrameBytes()));
    for (auto _ : state)
    {
        AvFifo::Frame frame = tx.GetEmptyFrame(static_cast<int>(source.size()));
        std::memcpy(frame.Data, source.data(), source.size());
        frame.Size = static_cast<int>(source.size());
        tx.TransferFrame(frame);
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / (60000.0 / 1001), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_St2022Tx)->Unit(benchmark::kMillisecond);

} // namespace
