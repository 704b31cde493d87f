// Cost of the register accessors: on plain memory (the real-hardware path,
// which should stay within a few percent of a bare volatile access) and on an
// emulated card's register window.
#include "Core/EmuControl.h"
#include "Hal/OrbIoctl.h"
#include "Xp/Xp.h"
#include "Xp/XpRegIo.h"

#include <benchmark/benchmark.h>

#include <ftw.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The four plain-memory benchmarks wrap their index at this count, so they walk 4 KiB. The bare
// loop and the accessor loop carry the same modulo step, which leaves the accessor as the
// difference between their timings.
constexpr size_t WindowWords = 1024;

void BM_VolatileRead(benchmark::State& state)
{
    std::vector<uint32_t> words(WindowWords, 1);
    volatile uint32_t* window = words.data();
    uint32_t sum = 0;
    size_t i = 0;
    for (auto _ : state)
    {
        sum += window[i];
        i = (i + 1) % WindowWords;
    }
    // Uses the sum after the loop, so the additions can't be dropped as dead code; the volatile
    // loads would stay in any case.
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_VolatileRead);

void BM_XpRegRead32Plain(benchmark::State& state)
{
    std::vector<uint32_t> words(WindowWords, 1);
    volatile uint32_t* window = words.data();
    uint32_t sum = 0;
    size_t i = 0;
    for (auto _ : state)
    {
        sum += XpRegRead32(window + i);
        i = (i + 1) % WindowWords;
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_XpRegRead32Plain);

void BM_VolatileWrite(benchmark::State& state)
{
    std::vector<uint32_t> words(WindowWords, 1);
    volatile uint32_t* window = words.data();
    uint32_t value = 0;
    size_t i = 0;
    for (auto _ : state)
    {
        window[i] = value++;
        i = (i + 1) % WindowWords;
    }
}
BENCHMARK(BM_VolatileWrite);

void BM_XpRegWrite32Plain(benchmark::State& state)
{
    std::vector<uint32_t> words(WindowWords, 1);
    volatile uint32_t* window = words.data();
    uint32_t value = 0;
    size_t i = 0;
    for (auto _ : state)
    {
        XpRegWrite32(window + i, value++);
        i = (i + 1) % WindowWords;
    }
}
BENCHMARK(BM_XpRegWrite32Plain);

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    // remove() takes both files and empty directories. A nonzero result ends the nftw walk at that
    // entry.
    return ::remove(path);
}

// The register window of the default emulated card, in a directory of its own.
class EmulatedWindow
{
public:
    EmulatedWindow()
    {
        // mkdtemp writes the chosen name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char root[] = "/tmp/nurvo-bench-XXXXXX";
        if (::mkdtemp(root) == nullptr)
            return;
        m_Root = root;
        ::setenv(EmuControl::EnvVar, (m_Root + "/emulation").c_str(), 1);
        // The variable is set before this call and the driver is created after it. The destructor
        // goes the other way: driver, Reset, then the variable.
        EmuControl::Reset();
        m_Driver.reset(Xp::Instance()->NewDriver(&_XpDriverIf::Orb));
        // Returning early still completes the construction, so the destructor runs and removes the
        // directory; the null window tells the benchmark to skip.
        if (m_Driver->Open(0, false, true, nullptr, nullptr) != NURVO_OK)
            return;
        void* address = nullptr;
        if (m_Driver->MapMemory(0x10000, &address, 0) == NURVO_OK)
            m_pWindow = static_cast<volatile uint32_t*>(address);
    }
    ~EmulatedWindow()
    {
        // Unmapping goes through the driver, so it has to come before the driver is released.
        if (m_pWindow != nullptr)
            m_Driver->UnMapMemory(0x10000, const_cast<uint32_t*>(m_pWindow));
        m_Driver.reset();
        EmuControl::Reset();
        ::unsetenv(EmuControl::EnvVar);
        // FTW_DEPTH visits the contents before their directory, which is then empty and can be
        // removed. FTW_PHYS keeps the walk from following symbolic links out of the tree. The root
        // is empty when mkdtemp failed.
        if (!m_Root.empty())
            ::nftw(m_Root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    volatile uint32_t* Window() const { return m_pWindow; }

private:
    std::string m_Root;
    std::unique_ptr<IXpDriver> m_Driver;
    // Stays null when any step of the setup failed.
    volatile uint32_t* m_pWindow = nullptr;
};

void BM_XpRegRead32Emulated(benchmark::State& state)
{
    // The setup happens before the timed loop, so its cost isn't measured.
    EmulatedWindow emulated;
    if (emulated.Window() == nullptr)
    {
        state.SkipWithError("no emulated register window");
        return;
    }
    // The pointer counts 32-bit words, so byte offset 0x100 is word 64. With the index wrapping at
    // 64, the loop touches bytes 0x100 to 0x1FF only.
    volatile uint32_t* window = emulated.Window() + 0x100 / 4;
    uint32_t sum = 0;
    size_t i = 0;
    for (auto _ : state)
    {
        sum += XpRegRead32(window + i);
        i = (i + 1) % 64;
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_XpRegRead32Emulated);

void BM_XpRegWrite32Emulated(benchmark::State& state)
{
    EmulatedWindow emulated;
    if (emulated.Window() == nullptr)
    {
        state.SkipWithError("no emulated register window");
        return;
    }
    // The same 64 words as in the read benchmark, so the two timings cover the same registers.
    volatile uint32_t* window = emulated.Window() + 0x100 / 4;
    uint32_t value = 0;
    size_t i = 0;
    for (auto _ : state)
    {
        XpRegWrite32(window + i, value++);
        i = (i + 1) % 64;
    }
}
BENCHMARK(BM_XpRegWrite32Emulated);

} // namespace
