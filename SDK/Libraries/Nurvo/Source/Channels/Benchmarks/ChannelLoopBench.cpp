// The classic card's loop from output 3 to input 1 through the public
// channels at the highest rate the NCO takes (216 Mb/s, the ASI line rate):
// the achieved rate and the CPU time each side spends per MB. Each iteration
// moves 16 MiB; a writer thread feeds the output while the benchmark reads.
#include "BenchEmulationDir.h"
#include "Core/EmuControl.h"
#include "Nurvo.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

double ThreadCpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

void BM_LoopAtLineRate(benchmark::State& state)
{
    BenchEmulationDir dir;
    KyDevice device;
    KyOutpChannel outp;
    KyInpChannel inp;
    if (device.AttachToSerial(4702144000017) != NURVO_OK || outp.AttachToPort(&device, 3) != NURVO_OK ||
        inp.AttachToPort(&device, 1, true) != NURVO_OK || outp.SetTxMode(0x11, 0) != NURVO_OK ||
        outp.SetTsRateBps(216000000) != NURVO_OK || inp.SetRxMode(17) != NURVO_OK ||
        inp.SetRxControl(1) != NURVO_OK || outp.SetTxControl(3) != NURVO_OK)
    {
        state.SkipWithError("the emulated loop cannot be opened");
        return;
    }
    const int chunk = 188 * 1024;
    const int64_t perIteration = 16 << 20;
    // The card's DMA takes 32-byte aligned buffers.
    std::unique_ptr<char, decltype(&std::free)> out(static_cast<char*>(std::aligned_alloc(64, chunk)),
                                                    &std::free);
    std::unique_ptr<char, decltype(&std::free)> in(static_cast<char*>(std::aligned_alloc(64, chunk)),
                                                   &std::free);
    std::memset(out.get(), 0x47, chunk);
    double writerCpu = 0;
    double readerCpu = 0;
    int64_t total = 0;
    for (auto _ : state)
    {
        std::atomic<double> writeCpu{0};
        std::thread writer([&]() {
            const double start = ThreadCpuSeconds();
            for (int64_t done = 0; done < perIteration; done += chunk)
                outp.Write(out.get(), chunk);
            writeCpu = ThreadCpuSeconds() - start;
        });
        const double start = ThreadCpuSeconds();
        for (int64_t done = 0; done < perIteration; done += chunk)
            if (inp.Read(in.get(), chunk, 2000) != NURVO_OK)
            {
                state.SkipWithError("the loop lost data");
                break;
            }
        readerCpu += ThreadCpuSeconds() - start;
        writer.join();
        writerCpu += writeCpu;
        total += perIteration;
    }
    const double megabytes = static_cast<double>(total) / 1e6;
    state.SetBytesProcessed(total);
    state.counters["line_Mbps"] = benchmark::Counter(static_cast<double>(total) * 8 / 1e6,
                                                     benchmark::Counter::kIsRate);
    state.counters["writer_cpu_ms_per_MB"] = writerCpu * 1000 / megabytes;
    state.counters["reader_cpu_ms_per_MB"] = readerCpu * 1000 / megabytes;
    inp.Detach(0);
    outp.Detach(0);
    device.Detach();
}
BENCHMARK(BM_LoopAtLineRate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
