// The choice of SIMD code in the 32-bit Windows build: a processor that
// reports none of SSSE3, SSE4.1 and AVX2 gets the scalar transforms and the
// portable kernels; the processor the tests run on gets its widest set.
#include "MatrixData/MxTransform.h"
#include "PixelConversion/PxCnvMetadata.h"
#include "Util/CpuInfo.h"

#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>

using namespace PixelConversions;
using Zod1_0::MxTransform;

namespace {

// A processor with SSE2 alone (the build's baseline).
void Sse2OnlyCpuId(unsigned int regs[4], unsigned int leaf, unsigned int)
{
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
    if (leaf == 0)
        regs[0] = 7;
    else if (leaf == 1)
        regs[3] = 1u << 26;
}

bool NoYmmState() { return false; }

// Restores the kernel choice's cap.
class CapGuard
{
public:
    explicit CapGuard(InstrSet cap) : m_Saved(GetInstrSetCap()) { SetInstrSetCap(cap); }
    ~CapGuard() { SetInstrSetCap(m_Saved); }

private:
    InstrSet m_Saved;
};

TEST(SimdDispatchWindowsTest, WithoutTheSetsTheScalarCodeIsChosen)
{
    const CpuInfo cpu(Sse2OnlyCpuId, NoYmmState);
    EXPECT_TRUE(cpu.m_Sse2);
    EXPECT_FALSE(cpu.m_Ssse3 || cpu.m_Sse41 || cpu.m_Avx || cpu.m_Avx2);
    ASSERT_EQ(MxTransform::ISA_SCALAR, MxTransform::BestIsa(cpu));
    std::unique_ptr<MxTransform> chosen(MxTransform::NewInstance(MxTransform::BestIsa(cpu)));
    EXPECT_TRUE(typeid(*chosen) == typeid(MxTransform)) << typeid(*chosen).name();

    // The kernel choice as on such a processor: the portable kernel of every
    // conversion.
    CapGuard cap(OPT_C);
    const CpuInfo capped = CappedCpuInfo();
    EXPECT_FALSE(capped.m_Ssse3 || capped.m_Sse41 || capped.m_Avx2);
    int entries = 0;
    for (const PxCnvMetadata* entry : PxCnvFuncMetadata())
    {
        EXPECT_EQ(entry->FindPxCnvFunc(OPT_C), PxCnv::Find(*entry)) << entry->m_Name.size();
        ++entries;
    }
    EXPECT_GT(entries, 0);
}

// The start-up choice on the processor the tests run on: its report read by
// a 32-bit process (SSE2 at least, the build's baseline), and the working
// transform set of the class its widest set names.
TEST(SimdDispatchWindowsTest, TheWorkingSetIsTheProcessorsBest)
{
    const CpuInfo cpu;
    EXPECT_TRUE(cpu.m_Sse2);
    const MxTransform* working = MxTransform::m_TransformInst.m_pImpl;
    ASSERT_NE(nullptr, working);
    std::unique_ptr<MxTransform> best(MxTransform::NewInstance(MxTransform::BestIsa(cpu)));
    EXPECT_TRUE(typeid(*best) == typeid(*working)) << typeid(*working).name();
}

} // namespace
