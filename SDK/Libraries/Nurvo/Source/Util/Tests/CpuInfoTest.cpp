/*
 * Checks how CpuInfo turns processor identification registers and the system's answer about YMM
 * registers into its instruction-set flags. The first tests hand its constructor two fake
 * functions; these take no context, so they read their answers from the global g_Cpu, which has to
 * be filled before the CpuInfo is built, and count their calls there. The last test builds a
 * CpuInfo from the real processor and compares it with registers read directly.
 */
#include "Util/CpuInfo.h"

#include <gtest/gtest.h>

namespace {

// A processor report to play back: registers per leaf and the OS answer.
struct FakeCpu
{
    unsigned int HighestLeaf = 0;
    unsigned int Leaf1Ecx = 0;
    unsigned int Leaf1Edx = 0;
    unsigned int Leaf7Ebx = 0;
    bool OsSavesYmm = false;
    int OsQueries = 0;
    int Leaf7Queries = 0;
};

// Assigning a whole new report also zeroes the two call counters, since the short initialisers
// leave them at their defaults.
FakeCpu g_Cpu;

void FakeCpuId(unsigned int regs[4], unsigned int leaf, unsigned int subLeaf)
{
    // A leaf or subleaf not handled below reads as all zeros, that is, no features.
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
    if (leaf == 0) {
        regs[0] = g_Cpu.HighestLeaf;
    } else if (leaf == 1) {
        regs[2] = g_Cpu.Leaf1Ecx;
        regs[3] = g_Cpu.Leaf1Edx;
    } else if (leaf == 7 && subLeaf == 0) {
        g_Cpu.Leaf7Queries++;
        regs[1] = g_Cpu.Leaf7Ebx;
    }
}

bool FakeOsSaveYmm()
{
    g_Cpu.OsQueries++;
    return g_Cpu.OsSavesYmm;
}

constexpr unsigned int Sse2 = 1u << 26;  // EDX
constexpr unsigned int Sse3 = 1u << 0;   // ECX from here
constexpr unsigned int Ssse3 = 1u << 9;
constexpr unsigned int Sse41 = 1u << 19;
constexpr unsigned int Sse42 = 1u << 20;
constexpr unsigned int OsXsave = 1u << 27;
constexpr unsigned int Avx = 1u << 28;
constexpr unsigned int Avx2 = 1u << 5;  // leaf 7 EBX
constexpr unsigned int AllSse = Sse3 | Ssse3 | Sse41 | Sse42;

struct Flags
{
    // The order matters: the expected lists below are positional, so {1, 1, 1, 1, 1, 0, 0} means
    // the five SSE flags without AVX and AVX2.
    bool Sse2, Sse3, Ssse3, Sse41, Sse42, Avx, Avx2;
};

void ExpectFlags(const Flags& f, const CpuInfo& info)
{
    EXPECT_EQ(f.Sse2, info.m_Sse2);
    EXPECT_EQ(f.Sse3, info.m_Sse3);
    EXPECT_EQ(f.Ssse3, info.m_Ssse3);
    EXPECT_EQ(f.Sse41, info.m_Sse41);
    EXPECT_EQ(f.Sse42, info.m_Sse42);
    EXPECT_EQ(f.Avx, info.m_Avx);
    EXPECT_EQ(f.Avx2, info.m_Avx2);
}

TEST(CpuInfoTest, FlagsFromTheProcessorReport)
{
    struct Case
    {
        const char* Name;
        FakeCpu Cpu;
        Flags Expected;
    };
    // AVX is expected only with its own bit, OSXSAVE and the system's yes together; AVX2 needs all
    // of these plus its bit in leaf 7. The row with highest leaf 6 sets the AVX2 bit and still
    // expects 0, because that leaf is not offered.
    const Case cases[] = {
        {"no leaf 1", {0, AllSse | Avx | OsXsave, Sse2, Avx2, true}, {0, 0, 0, 0, 0, 0, 0}},
        {"SSE only", {1, AllSse, Sse2, 0, false}, {1, 1, 1, 1, 1, 0, 0}},
        {"single bits", {1, Ssse3 | Sse42, 0, 0, false}, {0, 0, 1, 0, 1, 0, 0}},
        {"AVX and AVX2", {7, AllSse | Avx | OsXsave, Sse2, Avx2, true}, {1, 1, 1, 1, 1, 1, 1}},
        {"AVX, OS does not save YMM", {7, AllSse | Avx | OsXsave, Sse2, Avx2, false},
         {1, 1, 1, 1, 1, 0, 0}},
        {"AVX without OSXSAVE", {7, AllSse | Avx, Sse2, Avx2, true}, {1, 1, 1, 1, 1, 0, 0}},
        {"AVX2 bit without AVX", {7, AllSse, Sse2, Avx2, true}, {1, 1, 1, 1, 1, 0, 0}},
        {"leaf 7 not offered", {6, AllSse | Avx | OsXsave, Sse2, Avx2, true}, {1, 1, 1, 1, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        g_Cpu = c.Cpu;
        CpuInfo info(&FakeCpuId, &FakeOsSaveYmm);
        ExpectFlags(c.Expected, info);
        if (c.Cpu.HighestLeaf < 7) {
            EXPECT_EQ(0, g_Cpu.Leaf7Queries);
        }
    }
}

TEST(CpuInfoTest, OsIsAskedOnlyWhenAvxAndOsxsaveAreSet)
{
    // XGETBV traps on a processor or system without OSXSAVE
    g_Cpu = {7, AllSse | Avx, Sse2, 0, true};
    CpuInfo noXsave(&FakeCpuId, &FakeOsSaveYmm);
    EXPECT_EQ(0, g_Cpu.OsQueries);
    // The other half of the condition: OSXSAVE is set but the AVX bit is not.
    g_Cpu = {7, AllSse | OsXsave, Sse2, 0, true};
    CpuInfo noAvx(&FakeCpuId, &FakeOsSaveYmm);
    EXPECT_EQ(0, g_Cpu.OsQueries);
}

TEST(CpuInfoTest, RealProcessorIsConsistent)
{
    CpuInfo info;
    unsigned int regs[4];
    CpuId(regs, 0, 0);
#if defined(__x86_64__)
    // every x86-64 processor has SSE2
    EXPECT_TRUE(info.m_Sse2);
    // Leaf 1 may be read only if leaf 0 reports it as available.
    ASSERT_GE(regs[0], 1u);
    CpuId(regs, 1, 0);
    EXPECT_EQ(((regs[2] >> 19) & 1u) != 0, info.m_Sse41);
    EXPECT_EQ(info.m_Avx, ((regs[2] >> 28) & 1u) != 0 && ((regs[2] >> 27) & 1u) != 0 && TestOsSaveYmm());
#endif
    EXPECT_TRUE(info.m_Avx || !info.m_Avx2);
#if defined(__AVX__)
    // A build with AVX enabled may use such instructions anywhere, so the machine running it must
    // have them.
    EXPECT_TRUE(info.m_Avx);
#endif
}

} // namespace
