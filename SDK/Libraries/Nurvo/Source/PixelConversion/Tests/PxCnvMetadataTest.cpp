// The conversion catalogue, its search list and the kernel choice per
// processor (under the test cap on the instruction set).
#include "PixelConversion/PxCnvMetadata.h"

#include "PxLines.h"

#include <gtest/gtest.h>

namespace {

using namespace PixelConversions;
using namespace PxTest;

// Sets the cap for one scope.

TEST(PxCnvMetadata, KernelChoicePerProcessor)
{
    struct Row
    {
        // Ceiling on the instruction set in force while the row is checked. The kernel found may
        // belong to a lower set, as with Copy10, which gives its SSSE3 kernel under AVX2.
        InstrSet cap;
        const PxCnvMetadata* entry;
        PxCnvKernel want;
    };
    // Where an entry has no kernel for the capped set, the choice falls back to a lower one:
    // Cnv10_16 has no SSE4.1 kernel here and takes the SSSE3 one. nullptr means that nothing is
    // left to fall back to. Uyvy10_Yuyv10 expects the Yuyv10_Uyvy10 kernels, so the function name
    // need not match the entry name.
    const Row rows[] = {
        {AVX2, &Entries::Uyvy10_V210, Uyvy10_V210_Avx2},
        {AVX2, &Entries::V210_Uyvy10, V210_Uyvy10_Avx2},
        {AVX2, &Entries::Cnv10_16, Cnv10_16_Avx2},
        {AVX2, &Entries::Copy10, Copy10_Ssse3},
        {AVX2, &Entries::Pack_V210, Pack_V210_OptC},
        {AVX2, &Entries::Uyvy10_Yuyv10, Yuyv10_Uyvy10_Avx2},
        {SSE4_1, &Entries::Uyvy10_V210, Uyvy10_V210_Sse41},
        {SSE4_1, &Entries::V210_Uyvy10, V210_Uyvy10_Sse41},
        {SSE4_1, &Entries::Cnv10_16, Cnv10_16_Ssse3},
        {SSSE3, &Entries::Uyvy10_V210, Uyvy10_V210_OptC},
        {SSSE3, &Entries::Demux4k_Uyvy10, Demux4k_Uyvy10_Ssse3},
        {SSSE3, &Entries::Uyvy10_Yuyv10, Yuyv10_Uyvy10_Ssse3},
        {OPT_C, &Entries::Cnv10_16, Cnv10_16_OptC},
        {OPT_C, &Entries::Demux4k_Uyvy10, nullptr},
        {OPT_C, &Entries::Uyvy10_Yuyv8, nullptr},
        {OPT_C, &Entries::Uyvy10_Yuyv10, Yuyv10_Uyvy10_OptC},
        {OPT_C, &Entries::CnvFull_Q2si, CnvFull_Q2si_OptC},
    };
    for (const Row& r : rows)
    {
        // A row for a set this processor lacks is passed over without a failure, so an older
        // machine checks fewer rows.
        if (!Runs(r.cap))
            continue;
        // Declared inside the loop body so that the cap ends with its row. Find has to be called
        // while it is alive.
        CapScope cap(r.cap);
        EXPECT_EQ(PxCnv::Find(*r.entry), r.want)
            << std::string(r.entry->m_Name.begin(), r.entry->m_Name.end()) << " under " << r.cap;
    }
}

TEST(PxCnvMetadata, WithoutSsse3OnlyTheEntriesWithPortableKernelsHaveOne)
{
    CapScope cap(OPT_C);
    int nulls = 0;
    for (const PxCnvMetadata* e : PxCnvFuncMetadata())
    {
        const PxCnvKernel k = PxCnv::Find(*e);
        // The capped choice has to agree with a direct lookup of the OPT_C kernel, null included.
        EXPECT_EQ(k, e->FindPxCnvFunc(OPT_C));
        // The comparison adds 1 for each entry left without a kernel.
        nulls += k == nullptr;
    }
    // The 14 SIMD-only entries and the four 10-bit 4K entries.
    EXPECT_EQ(nulls, 18);
}

TEST(PxCnvMetadata, StartUpPointersAreTheBestKernels)
{
// Only e is used; the other parameters are there to match what PX_CNV_ENTRIES passes. An entry for
// which Find gives null is not compared, so a start-up pointer may hold some other function there.
#define PX_META_CHECK(e, r, o, s, f, a)                                  \
    {                                                                    \
        if (PxCnv::Find(Entries::e) != nullptr)                          \
        {                                                                \
            EXPECT_EQ(PxCnv::e, PxCnv::Find(Entries::e)) << #e;          \
        }                                                                \
    }
    PX_CNV_ENTRIES(PX_META_CHECK)
#undef PX_META_CHECK
    // The engine calls these two on every processor: never null.
    EXPECT_NE(PxCnv::Yuv422P2_8_Uyvy10, nullptr);
    EXPECT_NE(PxCnv::Uyvy10_Yuv422P2_8, nullptr);
    // The scalar functions are expected only where SSSE3 is absent, so on other machines this
    // block checks nothing.
    if (!CpuInfo().m_Ssse3)
    {
        EXPECT_EQ(PxCnv::Yuv422P2_8_Uyvy10, Yuv422P2_8_Uyvy10_Scalar);
        EXPECT_EQ(PxCnv::Uyvy10_Yuv422P2_8, Uyvy10_Yuv422P2_8_Scalar);
    }
}

TEST(PxCnvMetadata, EntryOperations)
{
    using namespace Entries;
    EXPECT_EQ(Cnv10_8.GetFmtOut(KY_PXFMT_UYVY422_10B), KY_PXFMT_UYVY422_8B);
    // A format that is in none of the entry's pairs gives KY_PXFMT_INVALID.
    EXPECT_EQ(Cnv10_8.GetFmtOut(KY_PXFMT_V210), KY_PXFMT_INVALID);
    EXPECT_EQ(Cnv10_16.GetFmtIn(KY_PXFMT_YUV420P2_16B), KY_PXFMT_YUV420P2_10B);
    EXPECT_EQ(Blank_Uyvy10.GetFmtIn(KY_PXFMT_UYVY422_10B), KY_PXFMT_INVALID);
    EXPECT_EQ(Demux4k2si_Uyvy16_Uyvy10.GetFunctionId(), 0x80000008u);
    EXPECT_EQ(Uyvy10_Yuyv8.GetFunctionId(), 0x42u);
    // Lookup by id and lookup by entry must reach the same kernel. The two ids after it have none
    // and give null.
    EXPECT_EQ(PxCnv::Find(0x42), PxCnv::Find(Uyvy10_Yuyv8));
    EXPECT_EQ(PxCnv::Find(0x8000000), nullptr);
    EXPECT_EQ(PxCnv::Find(0x400000), nullptr);
    // The factor is 4 or 2 for the scalers and 1, not 0, for an entry that does not scale.
    EXPECT_EQ(Uyvy10_Scale4.GetScaleFactor(), 4);
    EXPECT_EQ(Uyvy10_Scale2.GetScaleFactor(), 2);
    EXPECT_EQ(Mux4k_Uyvy10.GetScaleFactor(), 1);
    EXPECT_TRUE(Uyvy10_Scale2.IsScalingFunction());
    EXPECT_FALSE(Mux4k_Uyvy10.IsScalingFunction());

    KyVideoStandard hd1080, uhd25, uhd25Variant;
    hd1080.m_VidStd = 23;
    uhd25.m_VidStd = 64;
    uhd25Variant.m_VidStd = 64;
    // Shares m_VidStd with uhd25 and differs in m_Variant alone, which is enough for Mux4k_Uyvy10
    // to refuse it.
    uhd25Variant.m_Variant = 1;
    EXPECT_FALSE(Mux4k_Uyvy10.IsSupported(hd1080));
    EXPECT_TRUE(Mux4k_Uyvy10.IsSupported(uhd25));
    EXPECT_FALSE(Mux4k_Uyvy10.IsSupported(uhd25Variant));
    EXPECT_TRUE(Cnv10_16.IsSupported(hd1080));
    EXPECT_EQ(Demux4k_Uyvy16_Uyvy10.m_VidStds.size(), 11u);

    // Indexed by the numeric value of InstrSet. That order is not one of capability, since AVX2
    // comes first and SSSE3 after REF, so the values must not be compared to rank two sets. Value
    // 7 has no name and gives the question marks.
    const wchar_t* names[] = {L"AVX2", L"EXPERIMENTAL", L"OPT_C", L"REF", L"SSSE3", L"SSE4.1", L"UNDEFINED", L"???"};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(PxCnvMetadata::InstrSetToStr(static_cast<InstrSet>(i)), names[i]);
}

TEST(PxCnvMetadata, SearchListOrderAndEntries)
{
    const auto& list = PxCnvFuncMetadata();
    // The size and three fixed positions pin the list, so adding, removing or moving an entry
    // means changing these numbers too.
    ASSERT_EQ(list.size(), 43u);
    EXPECT_EQ(list.front(), &Entries::Cnv8_10);
    EXPECT_EQ(list[26], &Entries::Copy10);
    EXPECT_EQ(list.back(), &Entries::Yuv422P2_16_Uyvy10);
    for (const PxCnvMetadata* e : list)
    {
        EXPECT_NE(e, &Entries::Blank_Uyvy10);
        // Every entry with a reference defines it; the phased ones say so.
        EXPECT_EQ(e->m_NumPhases, (e == &Entries::Pack_V210 || e == &Entries::Unpack_V210) ? 3 : 1);
    }
    // Checked by itself because this entry is not in the list walked above.
    EXPECT_EQ(Entries::Blank_Uyvy10.m_NumPhases, 4);
    EXPECT_EQ(Entries::Cnv10_16.m_FmtPairs.size(), 8u);
    EXPECT_EQ(Entries::Copy10.m_FmtPairs[2].first, KY_PXFMT_BGRX_10B);
    EXPECT_EQ(Entries::Uyvy10_Yuyv10.FindPxCnvFunc(REF), Uyvy10_Yuyv10_Ref);
}

} // namespace
