// The memoryless matrix process: its own stages attach to no port yet, and
// its profiling report covers the rows in use and the phases, before and
// after a start.
#include "MatrixMemoryless/MxProcessMemless.h"
#include "MxProcessCoreRig.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// The process with the core's stage doubles in place of its own stages.
class MemlessReportProcess : public MxProcessMemless
{
public:
    // No clock runs, so no frame reaches the output double.
    ~MemlessReportProcess() override
    {
        Stop();
        Reset();
    }
    MxPostProcess* NewPostProcess() override { return new PcOutStage(this, m_Record); }
    MxPreProcess* NewPreProcess() override { return new PcInStage(this, m_Record); }
    // The doubles' ports have no devices to check.
    NURVO_RESULT ValidatePort(const MxPortImpl&, bool) override { return NURVO_OK; }
    MxProfile& CbProfile(int phase) { return m_UserData.m_CbProfiles[phase]; }

    PcRecord m_Record;
};

// The real process, to reach its stage factories.
class MemlessFactories : public MxProcessMemless
{
public:
    using MxProcessMemless::NewPostProcess;
    using MxProcessMemless::NewPreProcess;
};

void MemlessNoop(KyMxData*, void*) {}

std::vector<std::string> MemlessLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void MemlessAddSamples(MxProfile& profile, int count, int64_t us)
{
    for (int i = 0; i < count; i++)
        profile.AddSample(us, us);
}

TEST(MxProcessMemless, ItsOwnStagesAttachToNoPortYet)
{
    MemlessFactories process;
    MxPortImpl port;
    std::unique_ptr<MxPreProcess> input(process.NewPreProcess());
    std::unique_ptr<MxPostProcess> output(process.NewPostProcess());
    ASSERT_NE(nullptr, input);
    ASSERT_NE(nullptr, output);
    EXPECT_EQ(&process, input->m_pProcess);
    EXPECT_EQ(&process, output->m_pProcess);
    // Both stages need a port with physical ports.
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, input->Attach(&process, 0, port));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, output->Attach(&process, 0, port));
}

TEST(MxProcessMemless, TheReportCoversTheRowsInUseAndThePhases)
{
    MemlessReportProcess process;
    ASSERT_EQ(NURVO_OK, process.AttachRowToInput(0, PcPort()));
    ASSERT_EQ(NURVO_OK, process.AttachRowToOutput(1, PcPort(), 0));
    ASSERT_EQ(NURVO_OK, process.SetRowConfig(0, PcRowConfig()));
    ASSERT_EQ(NURVO_OK, process.SetRowConfig(1, PcRowConfig()));
    ASSERT_EQ(NURVO_OK, process.AddMatrixCbFunc(MemlessNoop, nullptr));
    ASSERT_EQ(NURVO_OK, process.SetNumPhases(2));

    // Before a start no row is in use and the delay is not settled.
    testing::internal::CaptureStdout();
    EXPECT_EQ(NURVO_OK, process.PrintProfilingInfo());
    std::vector<std::string> lines = MemlessLines(testing::internal::GetCapturedStdout());
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ("== Configuration: #rows=0, #phases=2, delay=-1", lines[4]);
    for (const std::string& line : lines)
        EXPECT_EQ(std::string::npos, line.find("PROC")) << line;

    ASSERT_EQ(NURVO_OK, process.Start());
    ASSERT_EQ(NURVO_OK, process.Stop());
    // The figures of the run stay after the stop.
    MemlessAddSamples(process.PreProcess(0)->m_Profile, 150, 20000);
    MemlessAddSamples(process.PostProcess(1)->m_Profile, 100, 4000);
    MemlessAddSamples(process.CbProfile(1), 3, 30000);
    testing::internal::CaptureStdout();
    EXPECT_EQ(NURVO_OK, process.PrintProfilingInfo());
    lines = MemlessLines(testing::internal::GetCapturedStdout());

    const std::string rule(108, '=');
    ASSERT_EQ(17u, lines.size());
    EXPECT_EQ("", lines[0]);
    EXPECT_EQ(rule, lines[1]);
    // Two phases, an input and an output: at least 4 frames, 5 by default.
    EXPECT_EQ("== Configuration: #rows=2, #phases=2, delay=5", lines[4]);
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"  1  ", "  PREPROC "}, {"     ", "          "}, {"", ""},
        {"  2  ", " POSTPROC "}, {"", ""},
        {"  -  ", "  PHASE-0 "}, {"  -  ", "  PHASE-1 "}, {"", ""},
    };
    for (size_t i = 0; i < entries.size(); i++)
    {
        const std::string& line = lines[7 + i];
        if (entries[i].first.empty())
        {
            EXPECT_EQ("", line) << 7 + i;
            continue;
        }
        EXPECT_EQ(108u, line.size()) << line;
        EXPECT_EQ(entries[i].first + entries[i].second, line.substr(0, 15)) << line;
    }
    EXPECT_NE(std::string::npos, lines[8].find("    101..150   "));
    EXPECT_NE(std::string::npos, lines[12].find("      1..0     "));
    EXPECT_NE(std::string::npos, lines[13].find("      1..3     "));
    EXPECT_EQ(rule, lines[15]);
    EXPECT_EQ("", lines[16]);

    // One block alone.
    testing::internal::CaptureStdout();
    process.PrintProfilingInfo(1);
    lines = MemlessLines(testing::internal::GetCapturedStdout());
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("  2   POSTPROC ", lines[0].substr(0, 15));
    testing::internal::CaptureStdout();
    process.PrintProfilingInfo(-1);
    EXPECT_EQ(2u, MemlessLines(testing::internal::GetCapturedStdout()).size());
}

} // namespace
