// A raw-line read of a whole 1080i50 frame through KyFrameBuffer from an
// input of the emulated SDI matrix card (ideal clock), in data formats 64
// and 128, beside a memcpy of the same byte count. Goal: the library's part
// (checks, setup, the requests) costs at most 10 % over the emulated DMA's
// copy, which the card reports as the microseconds of its last transfer:
// the counter "library_over_dma" is the median over the reads of (read time
// - DMA time) over the median DMA time (medians, so that a read the loaded
// machine preempted does not count as the library's).
#include "DefaultCards.h"
#include "BenchEmulationDir.h"
#include "Core/EmuControl.h"
#include "Device/IDevice.h"
#include "Device/IOrbDevice.h"
#include "Nurvo.h"
#include "Signals/EmuSdiFrame.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int Lines = 1125;
constexpr int LineSymbols = 5280;

struct ReadRig
{
    explicit ReadRig(int format) : m_Format(format)
    {
        std::string cards = EmuControlCards();
        m_Dir.reset(new BenchEmulationDir(cards));
        m_Ok = m_Device.AttachToSerial(Orb7Serial) == NURVO_OK && m_Input.AttachToInput(&m_Device, 1) == NURVO_OK &&
               m_Input.Start(true) == NURVO_OK;
        long long first = 0;
        m_Ok = m_Ok && m_Input.WaitFrame(first, m_Frame) == NURVO_OK;
        m_Bytes = (EmuSdiFrame::LineBytes(LineSymbols, format) * Lines + 31) / 32 * 32;
        m_Storage.resize(static_cast<size_t>(m_Bytes) + 64);
        m_pBuffer = m_Storage.data() + (32 - reinterpret_cast<uintptr_t>(m_Storage.data()) % 32) % 32;
    }
    ~ReadRig()
    {
        m_Input.Start(false);
        m_Input.Detach();
        m_Device.Detach();
    }
    static std::string EmuControlCards();

    int m_Format;
    std::unique_ptr<BenchEmulationDir> m_Dir;
    KyDevice m_Device;
    KyFrameBuffer m_Input;
    bool m_Ok = false;
    long long m_Frame = -1;
    int m_Bytes = 0;
    std::vector<unsigned char> m_Storage;
    unsigned char* m_pBuffer = nullptr;
};

std::string ReadRig::EmuControlCards()
{
    std::string cards = EmuControl::DefaultDescription();
    const std::string section = "[sdi-matrix]\n";
    cards.insert(cards.find(section) + section.size(), "video-clock = ideal\n");
    return cards;
}

void BM_FrameBufReadSdiLines(benchmark::State& state)
{
    ReadRig rig(static_cast<int>(state.range(0)));
    if (!rig.m_Ok)
    {
        state.SkipWithError("no emulated SDI input");
        return;
    }
    auto* orb = dynamic_cast<IOrbDeviceInt*>(rig.m_Device.m_pDevice);
    double dmaMicroseconds = 0;
    std::vector<double> dmas, overheads;
    for (auto _ : state)
    {
        const auto begun = std::chrono::steady_clock::now();
        int size = rig.m_Bytes;
        if (rig.m_Input.ReadSdiLines(rig.m_Frame, rig.m_pBuffer, size, rig.m_Format) != NURVO_OK)
        {
            // The frame left the window: the newest one, outside the timing.
            state.PauseTiming();
            long long first = 0;
            const bool waited = rig.m_Input.WaitFrame(first, rig.m_Frame) == NURVO_OK;
            state.ResumeTiming();
            size = rig.m_Bytes;
            if (!waited || rig.m_Input.ReadSdiLines(rig.m_Frame, rig.m_pBuffer, size, rig.m_Format) != NURVO_OK)
            {
                state.SkipWithError("read failed");
                break;
            }
        }
        benchmark::DoNotOptimize(rig.m_pBuffer);
        const double read = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begun).count();
        KyDmaStats stats;
        if (orb != nullptr && orb->GetLastDmaStats(0, stats) == NURVO_OK)
        {
            const double dma = static_cast<double>(stats.m_Stats[0]);
            dmaMicroseconds += dma;
            dmas.push_back(dma);
            overheads.push_back(read - dma);
        }
    }
    state.SetBytesProcessed(state.iterations() * rig.m_Bytes);
    state.counters["dma_us"] = benchmark::Counter(dmaMicroseconds, benchmark::Counter::kAvgIterations);
    auto median = [](std::vector<double>& values) {
        std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
        return values[values.size() / 2];
    };
    if (!dmas.empty() && median(dmas) > 0)
        state.counters["library_over_dma"] = median(overheads) / median(dmas);
}
BENCHMARK(BM_FrameBufReadSdiLines)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_MemcpyOfAFrame(benchmark::State& state)
{
    const size_t bytes = static_cast<size_t>(EmuSdiFrame::LineBytes(LineSymbols, static_cast<int>(state.range(0)))) * Lines;
    std::vector<unsigned char> from(bytes, 1), to(bytes);
    for (auto _ : state)
    {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_MemcpyOfAFrame)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);

} // namespace
