// Programming a design on the emulated card's JTAG chain: by single cycles
// through the control register (kind 2), by the hardware's bulk shifts (kind
// 4) and by register command lists (the same chain as a network-attached
// device). Each run checks the IDCODE, erases, programs and verifies.
#include "Device/IDevice.h"
#include "EmulationFixture.h"
#include "JamAssembler.h"
#include "JamDesignProgram.h"
#include "JtagTestDevice.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// An emulation directory of its own for one benchmark.
class BenchEmulation : public EmulationFixture
{
public:
    explicit BenchEmulation(int kind)
    {
        SetUp();
        WriteCards("[card]\nname = jtag\nfamily = orb\ntype-number = 2100\nserial = 1\n"
                   "property = DMA_READ_UP_TO_LAST_BYTE 1\n[port 1]\ncaps = ASI\n[jtag]\nkind = " +
                   std::to_string(kind) + "\n");
    }
    ~BenchEmulation() override { TearDown(); }
    void TestBody() override {}
};

void ProgramDesign(benchmark::State& state, int kind, int category)
{
    BenchEmulation emulation(kind);
    OrbHal hal;
    if (hal.Open(0, -1, false) != NURVO_OK)
    {
        state.SkipWithError("no emulated card");
        return;
    }
    JtagTestDevice device(hal, category, 2100, kind, 0);
    std::vector<uint32_t> design(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < design.size(); ++i)
        design[i] = static_cast<uint32_t>(i * 0x01010101u) & 0x7FFFFFFF;
    JamImage image = JamAssemble(JamDesignProgram(design));
    for (auto _ : state)
    {
        if (EepromExecuteJtag(&device, image.Data(), static_cast<uint32_t>(image.Size()), "PROGRAM", nullptr,
                              nullptr, nullptr, true, false) != NURVO_OK)
        {
            state.SkipWithError("the run failed");
            return;
        }
    }
    state.counters["words"] = benchmark::Counter(static_cast<double>(design.size()) * state.iterations(),
                                                 benchmark::Counter::kIsRate);
}

void BM_JtagSingleCycles(benchmark::State& state)
{
    ProgramDesign(state, 2, KY_CATEGORY_PCIE);
}

void BM_JtagBulkShifts(benchmark::State& state)
{
    ProgramDesign(state, 4, KY_CATEGORY_PCIE);
}

void BM_JtagCommandLists(benchmark::State& state)
{
    ProgramDesign(state, 4, KY_CATEGORY_NETWORK);
}

BENCHMARK(BM_JtagSingleCycles)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JtagBulkShifts)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JtagCommandLists)->Arg(256)->Unit(benchmark::kMillisecond);

} // namespace
