// The memoryless input's record processing: records per second on one core.
// A 200 Mb/s stream brings about 133,000 records a second; the shared
// buffer of 39,568 records lasts about 0.3 s there, so a pass must keep up
// with a multiple of that. Each iteration hands one buffer of valid 188-byte
// records (mode 17) to the processing and drains the FIFO.
#include "Channels/MemlessTsInpChannel.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

void BM_MemlessRecords(benchmark::State& state)
{
    MemlessTsInpChannel channel(0);
    if (channel.AllocateBuffers() != NURVO_OK)
    {
        state.SkipWithError("no memory for the buffers");
        return;
    }
    constexpr int Rec = MemlessTsInpChannel::RecordSize;
    constexpr int Records = MemlessTsInpChannel::DmaBufSize / Rec;
    unsigned char* dma = channel.DmaBuffer();
    for (int i = 0; i < Records; ++i)
    {
        unsigned char* record = dma + static_cast<size_t>(i) * Rec;
        std::memset(record, i & 0xFF, Rec);
        record[4] = 0x47;
        record[208] = 0x58;
        record[209] = 188;
    }
    std::vector<char> drain(static_cast<size_t>(Records) * 188);
    uint32_t count = 0;
    for (auto _ : state)
    {
        count += static_cast<uint32_t>(Records) * Rec;
        if (channel.ProcessTransferCount(count) != NURVO_OK)
        {
            state.SkipWithError("processing failed");
            break;
        }
        const int load = channel.FifoLoad();
        channel.TakeFromFifo(drain.data(), load);
        benchmark::DoNotOptimize(drain.data());
    }
    state.SetItemsProcessed(state.iterations() * Records);
    state.counters["needed_at_200Mbps"] = 133000;
}
BENCHMARK(BM_MemlessRecords)->Unit(benchmark::kMillisecond);

} // namespace
