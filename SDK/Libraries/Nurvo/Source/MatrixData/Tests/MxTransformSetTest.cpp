/*
 * Checks how an MxTransform class is chosen for a processor and how the plain copy routines treat
 * memory. FakeCpu values drive BestIsa, and the working instance is compared by dynamic type with
 * what NewInstance builds. The copy tests fill source and target with seeded bytes, copy, and
 * compare the moved bytes and those around them with what was there before. The last test starts
 * this same binary under qemu-x86_64 and passes the expected class in NURVO_TEST_TRANSFORM_ISA,
 * which the working-instance test reads back.
 */
#include "MxTransformTestUtil.h"

#include "PeerCheck.h"
#include "PeerProgram.h"

#include <cstdlib>
#include <typeinfo>

using namespace MxTransformTest;
using Zod1_0::MxTransformAvx2;
using Zod1_0::MxTransformSse41;
using Zod1_0::MxTransformSsse3;

namespace {

// Dereferencing gives the dynamic class of the object; typeid of the pointer itself would be the
// same for each instance. A null pointer throws std::bad_typeid.
const std::type_info& ClassOf(const MxTransform* t) { return typeid(*t); }

TEST(MxTransformSet, ChoosesTheClassOfTheProcessor)
{
    struct Case
    {
        // The flags go to FakeCpu::Make in this order. The last row has AVX2 without AVX, and the
        // choice falls back to SSE4.1 just as it does when osYmm is false.
        bool ssse3, sse41, avx, avx2, osYmm;
        MxTransform::Isa want;
    } cases[] = {
        {false, false, false, false, false, MxTransform::ISA_SCALAR},
        {true, false, false, false, false, MxTransform::ISA_SSSE3},
        {true, true, false, false, false, MxTransform::ISA_SSE41},
        {true, true, true, true, true, MxTransform::ISA_AVX2},
        // AVX2 without the operating system saving the YMM state does not count
        {true, true, true, true, false, MxTransform::ISA_SSE41},
        {true, true, false, true, true, MxTransform::ISA_SSE41},
    };
    for (const Case& c : cases)
    {
        const CpuInfo cpu = FakeCpu::Make(c.ssse3, c.sse41, c.avx, c.avx2, c.osYmm);
        EXPECT_EQ(c.want, MxTransform::BestIsa(cpu)) << c.ssse3 << c.sse41 << c.avx << c.avx2 << c.osYmm;
    }
    // the cap lowers the choice, never raises it
    const CpuInfo all = FakeCpu::Make(true, true, true, true, true);
    EXPECT_EQ(MxTransform::ISA_SSSE3, MxTransform::BestIsa(all, MxTransform::ISA_SSSE3));
    EXPECT_EQ(MxTransform::ISA_SCALAR, MxTransform::BestIsa(all, MxTransform::ISA_SCALAR));
    const CpuInfo none = FakeCpu::Make(false, false, false, false, false);
    EXPECT_EQ(MxTransform::ISA_SCALAR, MxTransform::BestIsa(none, MxTransform::ISA_AVX2));
}

TEST(MxTransformSet, WorkingInstanceIsTheBestClassForThisProcessor)
{
    const MxTransform* impl = MxTransform::m_TransformInst.m_pImpl;
    ASSERT_NE(nullptr, impl);
    // the runs on emulated processors name the class they expect
    if (const char* want = std::getenv("NURVO_TEST_TRANSFORM_ISA"))
    {
        // The variable holds the number of an Isa enumerator, written by
        // RunsOnEmulatedOlderProcessors with std::to_string. This expectation does not come from
        // CpuInfo, so a wrong detection cannot make both sides agree.
        std::unique_ptr<MxTransform> w(MxTransform::NewInstance(MxTransform::Isa(std::atoi(want))));
        EXPECT_EQ(ClassOf(w.get()), ClassOf(impl)) << ClassOf(impl).name();
    }
    std::unique_ptr<MxTransform> want(MxTransform::NewInstance(MxTransform::BestIsa(CpuInfo())));
    EXPECT_EQ(ClassOf(want.get()), ClassOf(impl)) << ClassOf(impl).name();
    EXPECT_EQ(nullptr, impl->m_pImpl);

    std::unique_ptr<MxTransform> s(MxTransform::NewInstance(MxTransform::ISA_SCALAR));
    std::unique_ptr<MxTransform> s3(MxTransform::NewInstance(MxTransform::ISA_SSSE3));
    std::unique_ptr<MxTransform> s41(MxTransform::NewInstance(MxTransform::ISA_SSE41));
    std::unique_ptr<MxTransform> a2(MxTransform::NewInstance(MxTransform::ISA_AVX2));
    EXPECT_EQ(typeid(MxTransform), ClassOf(s.get()));
    EXPECT_EQ(typeid(MxTransformSsse3), ClassOf(s3.get()));
    EXPECT_EQ(typeid(MxTransformSse41), ClassOf(s41.get()));
    EXPECT_EQ(typeid(MxTransformAvx2), ClassOf(a2.get()));
}

TEST(MxTransformSet, BigMemCpyCopiesExactlyTheBytesAsked)
{
    // every length up to 300 and every pair of misalignments mod 16 for a few
    // lengths, each against guard pages on both sides
    std::mt19937 rng(7);
    // Runs one copy with 64 spare bytes per buffer and compares the target's whole snapshot before
    // and after. The ASSERT macros return from this lambda alone, so later lengths still run after
    // a failure.
    auto check = [&rng](int n, int dOff, int sOff) {
        GuardedBytes dst(size_t(n) + 64, dOff), src(size_t(n) + 64, sOff);
        dst.Fill(rng), src.Fill(rng);
        const std::vector<uint8_t> before = dst.Snapshot();
        MxTransform::BigMemCpy(dst.Data(), src.Data(), n);
        const size_t at = size_t(dst.Data() - dst.Lo());
        const std::vector<uint8_t> after = dst.Snapshot();
        ASSERT_EQ(0, std::memcmp(dst.Data(), src.Data(), size_t(n))) << n << " " << dOff << " " << sOff;
        for (size_t i = 0; i < after.size(); i++)
        {
            // Index i counts from Lo(), so the copied range starts at at. With at = 100 and n = 3,
            // bytes 100 to 102 may change and the rest must equal the snapshot; with n = 0 no byte
            // may change.
            const bool outside = i < at || i >= at + size_t(n);
            ASSERT_TRUE(!outside || before[i] == after[i]) << "byte " << i << " outside a copy of " << n;
        }
    };
    // The two offsets run at different paces, so their difference varies as well: n = 5 gives 5
    // and 3, n = 17 gives 1 and 7.
    for (int n = 0; n <= 300; n++)
        check(n, n % 16, (n * 7) % 16);
    for (int n : {1 << 20, (1 << 20) + 13})
        for (auto offs : {std::pair<int, int>{0, 0}, {3, 3}, {5, 11}, {15, 0}})
            check(n, offs.first, offs.second);
    // ending right at the guard page
    for (int n : {1, 63, 64, 65, 4097})
    {
        // With no spare bytes and offset -1 both buffers end at the guard page, so reading or
        // writing one byte too far faults instead of going unnoticed.
        GuardedBytes dst(size_t(n), -1), src(size_t(n), -1);
        dst.Fill(rng), src.Fill(rng);
        MxTransform::BigMemCpy(dst.Data(), src.Data(), n);
        EXPECT_EQ(0, std::memcmp(dst.Data(), src.Data(), size_t(n)));
    }
}

TEST(MxTransformSet, StrideMemCpyLeavesTheGapsAlone)
{
    // Ten lines of 90 bytes, 100 apart in the source and 120 apart in the target; the 30 bytes
    // behind each target line hold 0xEE and must keep it.
    std::vector<uint8_t> src = RandomBytes(10 * 100, 3), dst(10 * 120, 0xEE);
    MxTransform::StrideMemCpy(dst.data(), src.data(), 90, 10, 100, 120);
    for (int i = 0; i < 10; i++)
    {
        EXPECT_EQ(0, std::memcmp(&dst[i * 120], &src[i * 100], 90));
        for (int k = 90; k < 120; k++)
            ASSERT_EQ(0xEE, dst[i * 120 + k]);
    }
}

// Copy operations: bytes per line from the pixel format, strides -1 or given.
TEST(MxTransformSet, CopiesMoveWholeLinesOfTheFormat)
{
    std::unique_ptr<MxTransform> t(MxTransform::NewInstance(MxTransform::ISA_SCALAR));
    struct Case
    {
        const char* name;
        int symbols;  // input m_NumSymbols
        // Packed sizes round up to whole units: 2562 ten-bit symbols are 25620 bits, so 3203
        // bytes, and the 2560 symbols of a V210 line take 854 four-byte words of three symbols,
        // 3416 bytes.
        int lineBytes;
        void (MxTransform::*op)(const KyPlaneDesc&, const KyPlaneDesc&) const;
    } cases[] = {
        {"Copy422Uyvy_8B", 3840, 3840, &MxTransform::Copy422Uyvy_8B},
        {"Copy422Uyvy_10B", 3840, 4800, &MxTransform::Copy422Uyvy_10B},
        {"Copy422Uyvy_10B odd groups", 2 * 1281, (20 * 1281 + 7) / 8, &MxTransform::Copy422Uyvy_10B},
        {"Copy422Uyvy_16B", 3840, 7680, &MxTransform::Copy422Uyvy_16B},
        {"CopyBgr_8B", 3 * 1920, 5760, &MxTransform::CopyBgr_8B},
        {"CopyV210 1280", 2560, 3416, &MxTransform::CopyV210},
        {"CopyV210 1920", 3840, 5120, &MxTransform::CopyV210},
    };
    for (const Case& c : cases)
        for (int kind : {STRIDE_CONTINUE, STRIDE_PADDED})
        {
            SCOPED_TRACE(c.name);
            const PlaneSpec spec{c.symbols, 3, c.lineBytes};
            std::mt19937 rng(11);
            GuardedPlanes in({spec}, kind, 5), out({spec}, kind == STRIDE_PADDED ? STRIDE_PADDED : STRIDE_CONTINUE, -1);
            in.Fill(rng), out.Fill(rng);
            const auto before = out.Snapshot();
            ((*t).*c.op)(in.m_Descs[0], out.m_Descs[0]);
            const int is = in.m_Strides[0] == -1 ? c.lineBytes : in.m_Strides[0];
            const int os = out.m_Strides[0] == -1 ? c.lineBytes : out.m_Strides[0];
            for (int i = 0; i < 3; i++)
            {
                EXPECT_EQ(0, std::memcmp(out.m_Descs[0].m_pBuf + i * os, in.m_Descs[0].m_pBuf + i * is, size_t(c.lineBytes)));
                if (i < 2)
                {
                    // The padding between two lines must keep its random fill. The last line has
                    // no line after it, and with contiguous lines the compared length is 0.
                    const size_t at = size_t(out.m_Descs[0].m_pBuf - out.m_Bufs[0]->Lo()) + i * os + c.lineBytes;
                    EXPECT_EQ(0, std::memcmp(out.m_Bufs[0]->Lo() + at, &before[0][at], size_t(os - c.lineBytes)));
                }
            }
            // no lines: nothing written
            KyPlaneDesc none = out.m_Descs[0];
            none.m_NumLines = 0;
            const auto kept = out.Snapshot();
            ((*t).*c.op)(in.m_Descs[0], none);
            EXPECT_EQ(kept, out.Snapshot());
        }

    // two planes of 4:2:0, each with its own line count
    std::vector<uint8_t> y = RandomBytes(64 * 4, 1), uv = RandomBytes(64 * 2, 2);
    // The five extra bytes act as a fence: copying four lines into the two-line chroma plane would
    // overwrite the 0x5A at index 64 * 2 = 128.
    std::vector<uint8_t> oy(64 * 4), ouv(64 * 2 + 5, 0x5A);
    KyPlaneDescs in{KyPlaneDesc(y.data(), 64, 4), KyPlaneDesc(uv.data(), 64, 2)};
    KyPlaneDescs out{KyPlaneDesc(oy.data(), 64, 4), KyPlaneDesc(ouv.data(), 64, 2)};
    t->Copy420YuvP2_8B(in, out);
    EXPECT_EQ(y, oy);
    EXPECT_EQ(0, std::memcmp(ouv.data(), uv.data(), uv.size()));
    EXPECT_EQ(0x5A, ouv[128]);
}

// The choice of the working instance and one short width per slot on
// processors without SSSE3, SSE4.1 or AVX2, emulated by qemu-x86_64.
TEST(MxTransformSet, RunsOnEmulatedOlderProcessors)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "not under the sanitizers (qemu runs the plain build only)";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "not under the sanitizers (qemu runs the plain build only)";
#endif
#endif
    if (std::system("command -v qemu-x86_64 >/dev/null 2>&1") != 0)
        NURVO_PEER_MISSING() << "qemu-x86_64 (qemu-user) is not installed";
    // The child has the variable set; without this stop a wider test filter would let each
    // emulated run start more emulators.
    if (std::getenv("NURVO_TEST_TRANSFORM_ISA"))
        GTEST_SKIP() << "already running under qemu";
    // readlink writes no terminating zero; the zeroed array and the one byte held back provide it.
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(n, 0);
    const struct
    {
        const char* cpu;
        MxTransform::Isa want;
    } cpus[] = {{"qemu64", MxTransform::ISA_SCALAR},
                {"core2duo", MxTransform::ISA_SSSE3},
                {"Nehalem", MxTransform::ISA_SSE41},
                {"Haswell", MxTransform::ISA_AVX2}};
    for (const auto& c : cpus)
    {
        const std::string log = testing::TempDir() + "mxtransform-qemu-" + c.cpu + ".log";
        // The sharding variables are removed because a child that inherited them might leave its
        // tests to another shard. The filter names the two tests literally, so renaming either of
        // them needs a change here.
        const std::string cmd = std::string("NURVO_TEST_TRANSFORM_ISA=") + std::to_string(int(c.want)) +
                                " timeout 600 env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX qemu-x86_64 -cpu " + c.cpu + " '" + self +
                                "' --gtest_filter=MxTransformSet.WorkingInstanceIsTheBestClassForThisProcessor:"
                                "MxTransformSimd.ShortLinesOfEverySlot > '" + log + "' 2>&1";
        const int rc = std::system(cmd.c_str());
        const std::string out = ReadText(log);
        EXPECT_EQ(0, rc) << c.cpu << ":\n" << out;
        // A zero status alone is not enough: the log must also show the gtest summary, which
        // proves that the run got to its end.
        EXPECT_NE(std::string::npos, out.find("[  PASSED  ]")) << c.cpu << ":\n" << out;
        EXPECT_EQ(std::string::npos, out.find("FAILED")) << c.cpu << ":\n" << out;
        std::remove(log.c_str());
    }
}

} // namespace
