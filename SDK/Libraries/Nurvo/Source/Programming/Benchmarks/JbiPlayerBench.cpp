// TCK cycles per second of the Jam player on scan-heavy images with a null
// JTAG back end (hooks that only count).
#include "JamAssembler.h"
#include "JamCycleCounter.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// A loop of DR scans of an array of the given bits, each followed by a
// capturing scan of the same length; a preamble of padding bits shifts
// the data off byte boundaries.
std::string ScanLoop(int bits, int rounds, int padding)
{
    const std::string n = std::to_string(bits);
    const std::string high = std::to_string(bits - 1);
    return "action PROGRAM : P\nprocedure P required\nint I\n"
           "bits DATA[" + n + "] = bytes:" + std::string(static_cast<size_t>(bits / 4), 'A') + "\n"
           "bits CAP[" + n + "]\n"
           "P: PSHL " + std::to_string(padding) + "\nDPR\n"
           "PSHL 1\nPOPV I\nPSHL TOP\nPSHL " + std::to_string(rounds) + "\nPSHL 1\n"
           "TOP: PSHL " + n + "\nPSHL " + high + "\nPSHL 0\nDS DATA\n"
           "PSHL " + n + "\nPSHL " + high + "\nPSHL 0\nPSHL " + high + "\nPSHL 0\nDSC DATA, CAP\n"
           "NEXT I\nPSHL 0\nEXIT\n";
}

void RunImage(benchmark::State& state, const JamImage& image)
{
    const JbiHooks hooks = JamCountingHooks();
    jbi_set_hooks(&hooks);
    JamResetCountedCycles();
    for (auto _ : state)
    {
        long errorAddress = 0;
        int exitCode = 0, format = 0;
        const int rc = jbi_execute(image.Data(), image.Size(), nullptr, 0, "PROGRAM", nullptr, 1, &errorAddress,
                                   &exitCode, &format);
        if (rc != JBI_SUCCESS)
        {
            state.SkipWithError("the image did not run");
            break;
        }
    }
    state.counters["TCK"] = benchmark::Counter(static_cast<double>(JamCountedCycles()), benchmark::Counter::kIsRate);
    jbi_set_hooks(nullptr);
}

void BM_JbiScans(benchmark::State& state)
{
    const JamImage image = JamAssemble(ScanLoop(static_cast<int>(state.range(0)), 100, static_cast<int>(state.range(1))));
    RunImage(state, image);
}
// Scan length in bits, preamble bits (0: byte-aligned data, 3: unaligned).
BENCHMARK(BM_JbiScans)->Args({32, 0})->Args({4096, 0})->Args({4096, 3})->Args({65536, 3});

void BM_JbiStateMoves(benchmark::State& state)
{
    // Single cycles: short literal scans and waits, as in row-by-row
    // programming loops.
    const std::string source = "action PROGRAM : P\nprocedure P required\nint I\n"
                               "P: PSHL 1\nPOPV I\nPSHL TOP\nPSHL 1000\nPSHL 1\n"
                               "TOP: PSHL 10\nPSHL 0x3FF\nISS\nPSHL 16\nPSHL 0x1234\nDSS\n"
                               "PSHL 0\nPSHL 0\nPSHL 0\nPSHL 20\nWAIT IDLE, IDLE\nNEXT I\nPSHL 0\nEXIT\n";
    RunImage(state, JamAssemble(source));
}
BENCHMARK(BM_JbiStateMoves);

} // namespace
