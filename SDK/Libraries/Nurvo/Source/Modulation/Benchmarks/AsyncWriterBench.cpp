// Bytes per second through AsyncWriter into a port that takes everything at
// once (a stand-in that copies into a sink), against the 500 MB/s that
// 125 Msps of 4-byte samples need.
#include "Modulation/AsyncWriter.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr double GoalBytesPerSecond = 125e6 * 4;

// Stands in for a port with an always empty 8 MiB FIFO, so the worker never sleeps for lack of
// room and the ring hand-over dominates the measurement.
class UnpacedPort : public KyOutpChannel
{
public:
    NURVO_RESULT GetFifoSize(int& size) override
    {
        size = 8 << 20;
        return NURVO_OK;
    }
    NURVO_RESULT GetFifoLoad(int& load, int) override
    {
        load = 0;
        return NURVO_OK;
    }
    NURVO_RESULT GetTxControl(int& control) override
    {
        control = 3;
        return NURVO_OK;
    }
    NURVO_RESULT Write(char* buffer, int numBytes, int) override
    {
        // The copy is capped at the 1 MiB sink, which holds any piece because a piece cannot
        // exceed the ring.
        std::memcpy(m_Sink.data(), buffer, static_cast<size_t>(numBytes) < m_Sink.size() ? numBytes : m_Sink.size());
        m_Taken += numBytes;
        return NURVO_OK;
    }
    std::vector<char> m_Sink = std::vector<char>(1 << 20);
    std::atomic<long long> m_Taken{0};
};

void BM_AsyncWriterIntoUnpacedPort(benchmark::State& state)
{
    UnpacedPort port;
    // Declared after the port so that it is destroyed first, ending the thread that uses the port.
    AsyncWriter writer(&port);
    writer.Start();
    const int chunk = static_cast<int>(state.range(0));
    std::vector<uint8_t> buffer(static_cast<size_t>(chunk));
    for (size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<uint8_t>(i * 7);
    long long bytes = 0;
    for (auto _ : state)
    {
        // A full ring refuses the chunk whole. With four bytes kept free, three chunks of 262144
        // fit, not four.
        while (!writer.WriteSamps(buffer.data(), chunk))
            std::this_thread::yield();
        bytes += chunk;
    }
    writer.Stop();
    state.counters["bytes/s"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsRate);
    state.counters["x 125 Msps"] =
        benchmark::Counter(static_cast<double>(bytes) / GoalBytesPerSecond, benchmark::Counter::kIsRate);
}
// Wall-clock time is used because much of the work happens on the worker thread, outside this
// thread's CPU time.
BENCHMARK(BM_AsyncWriterIntoUnpacedPort)->Arg(65536)->Arg(262144)->UseRealTime();

} // namespace
