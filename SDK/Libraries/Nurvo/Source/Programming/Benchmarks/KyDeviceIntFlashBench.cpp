// Programming throughput of the internal device API on the emulated flash
// parts of a classic card: the EPCS EEPROM behind the command and data
// registers, the SPI-MF flash behind the driver requests and the CFI flash
// (both command sets) behind the fast CFI block. Each iteration rewrites the
// whole range with another pattern, so that every sector is erased and
// programmed, and verifies it.
#include "../Tests/HalTestDevice.h"
#include "Core/EmuControl.h"
#include "Programming/KyDeviceInt.h"

#include <benchmark/benchmark.h>

#include <ftw.h>
#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

// Two small cards: /dev/Orb0 with a 128 KiB EPCS EEPROM and a 256 KiB SPI-MF
// flash on port 1 and an AMD CFI flash, /dev/Orb1 with an Intel CFI flash.
const char* const Cards = R"(
[card]
name = bench0
family = orb
type-number = 2100
serial = 1
property = PROGRAMMING_ITF 256
property = PROGRAMMING_SEC_ITF 16
[port 1]
caps = INPUT ASI
property = PROGRAMMING_ITF 512
[epcs]
code = 16
[spimf]
index = 0
size = 0x40000
[cfi]
base = 0x300
command-set = amd
[card]
name = bench1
family = orb
type-number = 2101
serial = 2
property = PROGRAMMING_ITF 256
[cfi]
base = 0x300
command-set = intel
)";

// The cards in an emulation directory of their own, and one device object
// attached to a driver instance, holding the access of the flash.
class BenchCard
{
public:
    BenchCard(int index, int port)
    {
        char root[] = "/tmp/nurvo-bench-XXXXXX";
        if (::mkdtemp(root) == nullptr)
            return;
        m_Root = root;
        const std::string dir = m_Root + "/emulation";
        ::mkdir(dir.c_str(), 0755);
        if (FILE* file = std::fopen((dir + "/" + EmuControl::DescriptionFile).c_str(), "w"))
        {
            std::fputs(Cards, file);
            std::fclose(file);
        }
        ::setenv(EmuControl::EnvVar, dir.c_str(), 1);
        EmuControl::Reset();
        std::unique_ptr<OrbHal> hal(new OrbHal);
        if (hal->Open(index, -1, false) != NURVO_OK)
            return;
        m_Device.m_pDevice = new HalTestDevice(KY_CATEGORY_PCIE, hal.release());
        m_Port = port;
        m_Ready = m_Device.EepromExclAccess(port, true) == NURVO_OK;
    }
    ~BenchCard()
    {
        if (m_Device.m_pDevice != nullptr)
            m_Device.m_pDevice->Release();
        m_Device.m_pDevice = nullptr;
        EmuControl::Reset();
        ::unsetenv(EmuControl::EnvVar);
        if (!m_Root.empty())
            ::nftw(m_Root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }

    bool m_Ready = false;
    int m_Port = -1;
    KyDeviceInt m_Device;

private:
    std::string m_Root;
};

std::vector<unsigned char> Image(size_t size, unsigned char seed)
{
    std::vector<unsigned char> data(size);
    for (size_t i = 0; i < size; i++)
        data[i] = static_cast<unsigned char>(seed + i * 13 + (i >> 8));
    return data;
}

// The whole EEPROM of the port through the SPI programming.
void BM_ProgramSpi(benchmark::State& state, int port)
{
    BenchCard card(0, port);
    int primary = 0;
    int secondary = 0;
    int size = 0;
    int sector = 0;
    if (!card.m_Ready || card.m_Device.GetProgrammingInterface(port, primary, secondary) != NURVO_OK
        || card.m_Device.EepromEpcsSizeGet(port, primary == KY_PROGITF_SPIMF ? primary : secondary,
                                           size, sector) != NURVO_OK)
    {
        state.SkipWithError("no emulated EEPROM");
        return;
    }
    unsigned char seed = 0;
    for (auto _ : state)
    {
        const std::vector<unsigned char> image = Image(static_cast<size_t>(size), seed++);
        if (card.m_Device.EepromProgramSpi(port, image.data(), size, nullptr, nullptr, nullptr, true,
                                           0, 100) != NURVO_OK)
        {
            state.SkipWithError("programming failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}
BENCHMARK_CAPTURE(BM_ProgramSpi, Epcs, -1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ProgramSpi, SpiMf, 0)->Unit(benchmark::kMillisecond);

// 256 KiB of the CFI flash of the driver instance.
void BM_ProgramCfi(benchmark::State& state, int index)
{
    constexpr int Size = 0x40000;
    BenchCard card(index, -1);
    if (!card.m_Ready)
    {
        state.SkipWithError("no emulated card");
        return;
    }
    unsigned char seed = 0;
    for (auto _ : state)
    {
        const std::vector<unsigned char> image = Image(Size, seed++);
        if (card.m_Device.EepromProgramFastCfiTo(image.data(), 0x100000, Size, nullptr, nullptr,
                                                 nullptr, true, 0, 100) != NURVO_OK)
        {
            state.SkipWithError("programming failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * Size);
}
BENCHMARK_CAPTURE(BM_ProgramCfi, Amd, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ProgramCfi, Intel, 1)->Unit(benchmark::kMillisecond);

// Reading 256 KiB of the CFI flash back in bursts.
void BM_ReadCfi(benchmark::State& state)
{
    constexpr int Size = 0x40000;
    BenchCard card(0, -1);
    std::vector<unsigned char> buffer(Size);
    for (auto _ : state)
    {
        if (!card.m_Ready || card.m_Device.EepromReadFastCfiFrom(buffer.data(), 0x100000, Size, nullptr,
                                                                 nullptr, nullptr, 0, 100) != NURVO_OK)
        {
            state.SkipWithError("reading failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * Size);
}
BENCHMARK(BM_ReadCfi)->Unit(benchmark::kMillisecond);

} // namespace
