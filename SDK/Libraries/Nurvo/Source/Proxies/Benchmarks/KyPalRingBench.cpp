// The host rings of the emulated block-based card at its fastest: Read and
// Write of the DMA layers per chunk size, in bytes per second and driver
// requests per MiB, against memcpy of the same chunks; and the public DMA
// rate test at rate -1, as its accumulation FIFO measures it.
#include "Core/EmuControl.h"
#include "Proxies/KyPalCDMAC.h"

#include <benchmark/benchmark.h>

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Measures how fast data passes through the host rings of an emulated card, with memcpy as the
// yardstick. Each card benchmark builds a BenchCard, which writes its own emulation description to
// a temporary directory and opens the card from it. The ring benchmarks then poll a DMA layer
// until a whole chunk fits, move it and let Report turn the counts into rates. The rate test
// attaches through KyDevice and takes its figure from the analyzer instead. The emulation
// directory is passed in an environment variable, so only one BenchCard may exist at a time.
constexpr long long Serial = 4702180000031;
// Also the size of the memcpy source. It must exceed the largest chunk of 4 MiB, or the polling
// loops could never see enough load or free space.
constexpr int RingBytes = 16 << 20;

// Callback for nftw; a nonzero result from remove ends the walk.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

// The default card with its ports' own rates lifted and its ASI line cut:
// the DMA channels move data as fast as the host keeps up.
class BenchCard
{
public:
    // Any early failure leaves m_Ready false, which the benchmarks check before they use the card.
    // The description file and the variable must be in place before Reset and Open.
    BenchCard()
    {
        // A writable array, because mkdtemp puts the final name in place of the X characters.
        char root[] = "/tmp/nurvo-bench-XXXXXX";
        if (::mkdtemp(root) == nullptr)
            return;
        m_Root = root;
        const std::string dir = m_Root + "/emulation";
        ::mkdir(dir.c_str(), 0700);
        std::string cards = EmuControl::DefaultDescription();
        // 14 is the length of the searched text. The replacement no longer matches, so the search
        // from the start comes to an end.
        for (size_t at = cards.find("rate = 3375000"); at != std::string::npos; at = cards.find("rate = 3375000"))
            cards.replace(at, 14, "rate = 0");
        // The 26 characters include both line ends, so the feeds line goes together with the rate;
        // a rate without that line after it stays as it is.
        for (size_t at = cards.find("rate = 54000000\nfeeds = 1\n"); at != std::string::npos;
             at = cards.find("rate = 54000000\nfeeds = 1\n"))
            cards.replace(at, 26, "rate = 0\n");
        if (FILE* file = std::fopen((dir + "/" + EmuControl::DescriptionFile).c_str(), "w"))
        {
            std::fputs(cards.c_str(), file);
            std::fclose(file);
        }
        ::setenv(EmuControl::EnvVar, dir.c_str(), 1);
        EmuControl::Reset();
        m_Ready = m_Core.Open(0, true) == NURVO_OK;
    }
    ~BenchCard()
    {
        // The AFs were initialised with a pointer to m_Core and must go before it is closed.
        m_Afs.clear();
        m_Core.Close();
        EmuControl::Reset();
        ::unsetenv(EmuControl::EnvVar);
        // FTW_DEPTH removes the contents before their directory, and FTW_PHYS keeps the walk from
        // following symbolic links out of the tree.
        if (!m_Root.empty())
            ::nftw(m_Root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    // The type of the pointer selects the layer that GetPal returns. The AF behind it stays in
    // m_Afs, so the result is for use only while the card lives; null means that a step failed.
    template <class L>
    L* Ring(int port)
    {
        m_Afs.emplace_back(new KyAf);
        L* layer = nullptr;
        if (m_Afs.back()->Init(KY_AF_DMA, &m_Core, port) != NURVO_OK || m_Afs.back()->GetPal(layer) != NURVO_OK ||
            layer->Init(RingBytes) != NURVO_OK)
            return nullptr;
        return layer;
    }

    bool m_Ready = false;

private:
    std::string m_Root;
    KyPcieProxyCORE m_Core;
    std::vector<std::unique_ptr<KyAf>> m_Afs;
};

void Report(benchmark::State& state, int64_t chunk, int64_t requests)
{
    const int64_t bytes = static_cast<int64_t>(state.iterations()) * chunk;
    state.SetBytesProcessed(bytes);
    // Three requests for each 4,096-byte chunk give 3 * 1048576 / 4096 = 768 per MiB. The test for
    // zero avoids a division by zero when nothing was moved.
    state.counters["requests_per_MiB"] =
        benchmark::Counter(bytes > 0 ? static_cast<double>(requests) * (1 << 20) / static_cast<double>(bytes) : 0.0);
}

void BM_RxRead(benchmark::State& state)
{
    BenchCard card;
    KyPalCDMAC_Rx* rx = card.m_Ready ? card.Ring<KyPalCDMAC_Rx>(0) : nullptr;
    if (rx == nullptr || rx->SetRxControl(KyPalCDMAC_Rx::RX_RECEIVE) != NURVO_OK)
    {
        state.SkipWithError("the receive ring could not be set up");
        return;
    }
    const int chunk = static_cast<int>(state.range(0));
    std::vector<uint32_t> buffer(static_cast<size_t>(chunk) / 4);
    int64_t requests = 0;
    for (auto _ : state)
    {
        int load = 0;
        // Every poll counts as a request, so waiting for data raises the figure. A failed poll
        // only leaves this loop; the Read below is still tried.
        do
        {
            ++requests;
            if (rx->GetLoad(load) != NURVO_OK)
                break;
        } while (load < chunk);
        // The transfer is booked as a fixed two requests, not measured, so three per chunk is the
        // lowest possible count.
        requests += 2;
        if (rx->Read(reinterpret_cast<unsigned char*>(buffer.data()), chunk) != NURVO_OK)
        {
            state.SkipWithError("read failed");
            break;
        }
    }
    Report(state, chunk, requests);
}

void BM_TxWrite(benchmark::State& state)
{
    BenchCard card;
    KyPalCDMAC_Tx* tx = card.m_Ready ? card.Ring<KyPalCDMAC_Tx>(1) : nullptr;
    if (tx == nullptr || tx->SetTxControl(KyPalCDMAC_Tx::TX_SEND) != NURVO_OK)
    {
        state.SkipWithError("the transmit ring could not be set up");
        return;
    }
    const int chunk = static_cast<int>(state.range(0));
    std::vector<uint32_t> buffer(static_cast<size_t>(chunk) / 4, 0x47474747u);
    int64_t requests = 0;
    for (auto _ : state)
    {
        int free = 0;
        // Waits for room for the whole chunk, the mirror image of the load poll in BM_RxRead.
        do
        {
            ++requests;
            if (tx->GetFree(free) != NURVO_OK)
                break;
        } while (free < chunk);
        requests += 2;
        if (tx->Write(reinterpret_cast<const unsigned char*>(buffer.data()), chunk) != NURVO_OK)
        {
            state.SkipWithError("write failed");
            break;
        }
    }
    Report(state, chunk, requests);
}

void BM_Memcpy(benchmark::State& state)
{
    const size_t chunk = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> from(RingBytes, 0x47);
    std::vector<uint8_t> to(chunk);
    size_t offset = 0;
    for (auto _ : state)
    {
        std::memcpy(to.data(), from.data() + offset, chunk);
        benchmark::DoNotOptimize(to.data());
        // Keeps offset + chunk within the source. For 4 MiB chunks the offset runs 0, 4, 8 and 12
        // MiB, and then wraps to one byte below 4 MiB.
        offset = (offset + chunk) % (RingBytes - chunk + 1);
    }
    Report(state, static_cast<int64_t>(chunk), 0);
}

// The public DMA rate test of the input port at its fastest: the rate its
// accumulation FIFO measures, in bytes per second.
void BM_DmaRateTestFastest(benchmark::State& state)
{
    // Declared first so that it is destroyed last, after the device, channel and analyzer that use
    // the emulation.
    BenchCard card;
    KyDevice device;
    KyDmaRateTestChannel channel;
    KyDmaRateAnalyzer analyzer;
    const int periodNs = 20000000;
    // The steps run in this order and stop at the first failure; the test starts only once period,
    // rate and interval are set.
    if (!card.m_Ready || device.AttachToSerial(Serial) != NURVO_OK ||
        channel.AttachToPort(&device, 1, KyDmaRateTestChannel::DMA_TEST_RUN, true) != NURVO_OK ||
        analyzer.Attach(&device) != NURVO_OK || analyzer.SelectPort(1) != NURVO_OK ||
        analyzer.SetAccuPeriod(periodNs) != NURVO_OK || channel.SetDataRate(-1) != NURVO_OK ||
        channel.SetTestInterval(100000) != NURVO_OK || channel.StartDmaRateTest() != NURVO_OK)
    {
        state.SkipWithError("the rate test could not start");
        return;
    }
    double bytes = 0;
    double periods = 0;
    for (auto _ : state)
    {
        // Restarted in each round, before the wait, so that the measurements read belong to this
        // interval.
        analyzer.RestartMeasurement();
        channel.WaitTestInterval();
        std::vector<int> measurements;
        analyzer.ReadMeasurements(measurements, 256);
        for (int measurement : measurements)
            bytes += measurement;
        periods += static_cast<double>(measurements.size());
    }
    channel.StopDmaRateTest();
    // The mean per period times 50 periods of 20 ms per second: 2,000,000 bytes per period would
    // give 100,000,000 bytes per second.
    state.counters["accu_bytes_per_s"] = benchmark::Counter(periods > 0 ? bytes / periods * 1e9 / periodNs : 0.0);
}

} // namespace

// Chunks of 4 KiB, 32 KiB, 256 KiB, 2 MiB and 4 MiB. Real time is used because CPU time of this
// thread would miss time spent waiting for the card.
BENCHMARK(BM_RxRead)->RangeMultiplier(8)->Range(4 << 10, 4 << 20)->UseRealTime();
BENCHMARK(BM_TxWrite)->RangeMultiplier(8)->Range(4 << 10, 4 << 20)->UseRealTime();
BENCHMARK(BM_Memcpy)->RangeMultiplier(8)->Range(4 << 10, 4 << 20);
BENCHMARK(BM_DmaRateTestFastest)->Iterations(3)->UseRealTime();
