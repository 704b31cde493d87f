// Which x86 vector instruction sets the processor and the operating system
// allow; code with SIMD variants picks its path from it once.
#ifndef NURVO_UTIL_CPUINFO_H
#define NURVO_UTIL_CPUINFO_H

// Runs CPUID for a leaf and sub-leaf; regs receives EAX, EBX, ECX, EDX.
void CpuId(unsigned int regs[4], unsigned int leaf, unsigned int subLeaf);
// True when the operating system saves the XMM and YMM state (XGETBV of
// register 0 has bits 1 and 2 set). False when XGETBV is not enabled.
bool TestOsSaveYmm();

class CpuInfo
{
public:
    typedef void (*CpuIdFunc)(unsigned int regs[4], unsigned int leaf, unsigned int subLeaf);
    typedef bool (*OsSaveYmmFunc)();

    CpuInfo();
    // The same from other sources of the processor's report.
    CpuInfo(CpuIdFunc cpuId, OsSaveYmmFunc osSaveYmm);

    bool m_Sse2;
    bool m_Sse3;
    bool m_Ssse3;
    bool m_Sse41;
    bool m_Sse42;
    bool m_Avx;
    bool m_Avx2;
};

#endif
