// The kernel choice on processors without SSSE3, SSE4.1 or AVX2: this test
// program again under qemu-x86_64 with older processor models, each run
// checking its start-up kernels and every kernel it runs on two short
// widths (no SIGILL, the expected kernels and results). Not under the
// sanitizers: qemu is slow.
#include "PixelConversion/PxCnvScriptGen.h"

#include "PeerCheck.h"
#include "PeerProgram.h"
#include "PxHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using namespace PixelConversions;
using namespace PxTest;

struct QemuModel
{
    const char* name;
    int level; // 0 none, 1 SSSE3, 2 SSE4.1, 3 AVX2
};
const QemuModel kQemuModels[] = {{"qemu64", 0}, {"core2duo", 1}, {"Nehalem", 2}, {"Haswell", 3}};

TEST(PxCnvQemu, KernelChoiceOnOlderProcessors)
{
#ifdef PXCNV_SANITIZED
    GTEST_SKIP() << "not under the sanitizers (qemu runs the uninstrumented build)";
#endif
    if (!HaveProgram("qemu-x86_64"))
        NURVO_PEER_MISSING() << "qemu-x86_64 is not installed (qemu-user)";
    char self[4096];
    const ssize_t len = readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(len, 0);
    self[len] = 0;
    for (const QemuModel& m : kQemuModels)
    {
        const std::string log = testing::TempDir() + "pxcnv_qemu_" + std::to_string(getpid()) + "_" + m.name + ".txt";
        const std::string cmd = std::string("NURVO_PXCNV_QEMU=") + std::to_string(m.level) + " qemu-x86_64 -cpu " + m.name +
                                " " + self + " --gtest_filter=PxCnvQemuChild.* > " + log + " 2>&1";
        const int status = std::system(cmd.c_str());
        const std::string text = ReadText(log);
        std::remove(log.c_str());
        EXPECT_EQ(status, 0) << m.name << ":\n" << text;
        EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << m.name << ":\n" << text;
    }
}

// Runs only inside qemu, started by the test above.
TEST(PxCnvQemuChild, OnThisProcessor)
{
    const char* env = std::getenv("NURVO_PXCNV_QEMU");
    if (env == nullptr)
        GTEST_SKIP() << "runs under qemu-x86_64 only";
    const int level = std::atoi(env);
    const CpuInfo cpu;
    EXPECT_EQ(cpu.m_Ssse3, level >= 1);
    EXPECT_EQ(cpu.m_Sse41, level >= 2);
    EXPECT_EQ(cpu.m_Avx2, level >= 3);

    struct Row
    {
        PxCnvKernel pointer;
        PxCnvKernel want[4];
    };
    const Row rows[] = {
        {PxCnv::Cnv10_16, {Cnv10_16_OptC, Cnv10_16_Ssse3, Cnv10_16_Ssse3, Cnv10_16_Avx2}},
        {PxCnv::Uyvy10_V210, {Uyvy10_V210_OptC, Uyvy10_V210_OptC, Uyvy10_V210_Sse41, Uyvy10_V210_Avx2}},
        {PxCnv::V210_Uyvy10, {V210_Uyvy10_OptC, V210_Uyvy10_OptC, V210_Uyvy10_Sse41, V210_Uyvy10_Avx2}},
        {PxCnv::Demux4k_Uyvy10, {nullptr, Demux4k_Uyvy10_Ssse3, Demux4k_Uyvy10_Ssse3, Demux4k_Uyvy10_Ssse3}},
        {PxCnv::Uyvy10_Yuyv8, {nullptr, Uyvy10_Yuyv8_Ssse3, Uyvy10_Yuyv8_Ssse3, Uyvy10_Yuyv8_Ssse3}},
        {PxCnv::Yuv422P2_8_Uyvy10, {Yuv422P2_8_Uyvy10_Scalar, Yuv422P2_8_Uyvy10_Ssse3, Yuv422P2_8_Uyvy10_Ssse3, Yuv422P2_8_Uyvy10_Ssse3}},
        {PxCnv::Uyvy10_Yuv422P2_8, {Uyvy10_Yuv422P2_8_Scalar, Uyvy10_Yuv422P2_8_Ssse3, Uyvy10_Yuv422P2_8_Ssse3, Uyvy10_Yuv422P2_8_Ssse3}},
        {PxCnv::Uyvy10_Rgb10, {Uyvy10_Rgb10_OptC, Uyvy10_Rgb10_Ssse3, Uyvy10_Rgb10_Ssse3, Uyvy10_Rgb10_Avx2}},
        {PxCnv::Copy10, {Copy10_OptC, Copy10_Ssse3, Copy10_Ssse3, Copy10_Ssse3}},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
        EXPECT_EQ(rows[i].pointer, rows[i].want[level]) << "row " << i;

    PxCnvScriptGen gen;
    PxCnvScript script;
    ASSERT_EQ(gen.Generate(KyMxFramePieceProps(KyMxFramePieceProps::PIECE_VIDEO, KY_PXFMT_UYVY422_10B, 32, 1, 0),
                           KyMxFramePieceProps(KyMxFramePieceProps::PIECE_VIDEO, KY_PXFMT_YUYV422_8B, 32, 1, 0), script),
              NURVO_OK);
    EXPECT_EQ(gen.Chain().size(), level >= 1 ? 1u : 2u);

    // Every kernel this processor runs, on two short widths: one with a
    // vector step of every kernel, one with several steps and a rest.
    std::mt19937 rng(1);
    for (const Candidate& c : Candidates())
    {
        if (!Runs(c.m_Set))
            continue;
        for (int width : {32, 72})
        {
            const std::string err = RunCase(c, c.m_Entry->m_FmtPairs[0], width, 0, GuardedBuffer::AT_END, rng);
            EXPECT_EQ(err, "") << c.m_Name << " width " << width;
        }
    }
}

} // namespace
