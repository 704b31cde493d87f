/*
 * Reads the processor's feature bits through CPUID and combines them with the operating system's
 * register support. The default constructor passes the real CpuId and TestOsSaveYmm to the second
 * constructor, which does all the decoding, so other sources can stand in for both. On processors
 * other than x86 CpuId returns zeros, and all flags stay false.
 */
#include "Util/CpuInfo.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define NURVO_X86 1
#endif

namespace {

bool Bit(unsigned int reg, int bit) { return ((reg >> bit) & 1u) != 0; }

} // namespace

void CpuId(unsigned int regs[4], unsigned int leaf, unsigned int subLeaf)
{
#ifdef NURVO_X86
    __cpuid_count(leaf, subLeaf, regs[0], regs[1], regs[2], regs[3]);
#else
    (void)leaf;
    (void)subLeaf;
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
#endif
}

bool TestOsSaveYmm()
{
#ifdef NURVO_X86
    // XGETBV faults unless the operating system enabled it (OSXSAVE)
    unsigned int regs[4];
    CpuId(regs, 0, 0);
    if (regs[0] < 1)
        return false;
    CpuId(regs, 1, 0);
    if (!Bit(regs[2], 27))
        return false;
    unsigned int lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    (void)hi;
    // Bits 1 and 2 stand for XMM and YMM state; both are needed, so 0x7 passes and 0x3 does not.
    return (lo & 0x6u) == 0x6u;
#else
    return false;
#endif
}

CpuInfo::CpuInfo() : CpuInfo(&CpuId, &TestOsSaveYmm) {}

CpuInfo::CpuInfo(CpuIdFunc cpuId, OsSaveYmmFunc osSaveYmm)
    : m_Sse2(false), m_Sse3(false), m_Ssse3(false), m_Sse41(false), m_Sse42(false),
      m_Avx(false), m_Avx2(false)
{
    unsigned int regs[4];
    cpuId(regs, 0, 0);
    unsigned int highestLeaf = regs[0];
    if (highestLeaf < 1)
        return;

    cpuId(regs, 1, 0);
    const unsigned int ecx = regs[2];
    const unsigned int edx = regs[3];
    m_Sse2 = Bit(edx, 26);
    m_Sse3 = Bit(ecx, 0);
    m_Ssse3 = Bit(ecx, 9);
    m_Sse41 = Bit(ecx, 19);
    m_Sse42 = Bit(ecx, 20);
    // The OSXSAVE bit is tested before osSaveYmm is called.
    m_Avx = Bit(ecx, 28) && Bit(ecx, 27) && osSaveYmm();

    // Leaf 7 may be read only if leaf 0 reports it.
    if (highestLeaf >= 7) {
        cpuId(regs, 7, 0);
        m_Avx2 = m_Avx && Bit(regs[1], 5);
    }
}
