// The raw I/Q port of the emulated demodulator card (/dev/KyPcie3 port 1)
// through the public channel, one core: the channel's pass copies the
// samples from the DMA ring into its host FIFO and the read copies them
// into the caller's buffer. Counter iq_MB is the megabytes read per second
// of the reading thread's processor time; x640MB is that over the 640 MB/s
// of 160 MS/s in 4-byte pairs (1/s or more: fast enough).
//
// The card fills its ring on its own thread, as fast as the host empties
// it. Before each iteration, untimed, the host FIFO and then the ring are
// filled again: the reads never wait, and each read's pass moves from the
// ring what the previous read took out of the FIFO. (The channel's worker
// may now and then move such a chunk in its stead; the rate then comes out
// a little high.)
#include "BenchEmulationDir.h"
#include "DefaultCards.h"
#include "Demodulation/DemodInpChannelIq_Bb2.h"
#include "Core/EmuControl.h"
#include "Nurvo.h"
#include "PipeFixtures.h"
#include "Proxies/KyAf.h"
#include "Proxies/KyProxyDataPath.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

constexpr int IqChunk = 1 << 20;
constexpr int64_t IqPerIteration = 32 << 20;

// The default card set, port 1's ring filled as fast as it is emptied.
std::string IqUnpacedCards()
{
    std::string cards = EmuControl::DefaultDescription();
    const std::string paced = "rate = 40000000\nbuiltin = iq\n";
    const size_t at = cards.find(paced);
    if (at == std::string::npos)
        return std::string();
    return cards.replace(at, paced.size(), "rate = 0\nbuiltin = iq\n");
}

// Waits until the host FIFO is full and then the ring: the card's write
// offset stands still. False after 20 s.
bool IqWaitFull(KyInpChannel& inp, KyProxyCDMAC& dma)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int load = 0;
    while (inp.GetFifoLoad(load) == NURVO_OK && load < DemodInpChannelIq_Bb2::FIFO_SIZE - 8)
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    unsigned before = 0;
    if (dma.GetRxWriteOffset(before) != NURVO_OK)
        return false;
    for (;;)
    {
        // Several of the card's steps.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        unsigned after = 0;
        if (dma.GetRxWriteOffset(after) != NURVO_OK)
            return false;
        if (after == before)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        before = after;
    }
}

void BM_IqRawCopy(benchmark::State& state)
{
    const std::string cards = IqUnpacedCards();
    if (cards.empty())
    {
        state.SkipWithError("the default I/Q port is not as expected");
        return;
    }
    BenchEmulationDir dir(cards);
    TempPipeDir pipes;
    ServiceStandIn service(pipes);
    KyDevice device;
    KyInpChannel inp;
    KyDemodPars pars;
    pars.SetModType(15);
    *pars.Iq() = {80000000, 1, 160000000};
    if (!service.Start() || device.AttachToSerial(KyPcie3Serial) != NURVO_OK ||
        inp.AttachToPort(&device, 1, true) != NURVO_OK || inp.Tune(474000000, &pars) != NURVO_OK ||
        inp.SetRxControl(1) != NURVO_OK)
    {
        state.SkipWithError("the emulated I/Q port cannot be opened");
        return;
    }
    // The ring's write offset, seen beside the channel.
    KyAf watch;
    KyProxyCDMAC* dma = nullptr;
    if (watch.Init(KY_AF_DMA, device.m_pDevice->GetProxyCore(), 0) != NURVO_OK || watch.GetProxy(dma) != NURVO_OK)
    {
        state.SkipWithError("the DMA channel cannot be watched");
        return;
    }
    std::unique_ptr<char, decltype(&std::free)> buffer(static_cast<char*>(std::aligned_alloc(64, IqChunk)),
                                                       &std::free);
    int64_t total = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        const bool full = IqWaitFull(inp, *dma);
        state.ResumeTiming();
        if (!full)
        {
            state.SkipWithError("the host FIFO does not fill");
            break;
        }
        for (int64_t done = 0; done < IqPerIteration; done += IqChunk)
            if (inp.Read(buffer.get(), IqChunk, 2000) != NURVO_OK)
            {
                state.SkipWithError("a read failed");
                break;
            }
        benchmark::DoNotOptimize(buffer.get());
        total += IqPerIteration;
    }
    state.SetBytesProcessed(total);
    const double megabytes = static_cast<double>(total) / 1e6;
    state.counters["iq_MB"] = benchmark::Counter(megabytes, benchmark::Counter::kIsRate);
    state.counters["x640MB"] = benchmark::Counter(megabytes / 640.0, benchmark::Counter::kIsRate);
    inp.Detach(0);
    device.Detach();
}
BENCHMARK(BM_IqRawCopy)->Unit(benchmark::kMillisecond);

} // namespace
