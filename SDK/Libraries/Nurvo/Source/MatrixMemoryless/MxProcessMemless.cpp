// The memoryless matrix process.
#include "MatrixMemoryless/MxProcessMemless.h"

#include "MatrixMemoryless/MxPostProcessMemless.h"
#include "MatrixMemoryless/MxPreProcessMemless.h"
#include "MatrixMemoryless/MxProfilingReport.h"

#include <algorithm>
#include <vector>

// Makes the stages for the base process and prints the profiling report, one block per row and
// then a block for the callback phases. Both factories return a newly allocated stage that is
// given this process. The full report and the public single-row call share one private overload,
// so a row's block takes the same form in either.
MxPostProcess* MxProcessMemless::NewPostProcess()
{
    return new MxPostProcessMemless(this);
}

MxPreProcess* MxProcessMemless::NewPreProcess()
{
    return new MxPreProcessMemless(this);
}

NURVO_RESULT MxProcessMemless::PrintProfilingInfo()
{
    std::FILE* out = stdout;
    MxProfilingReport::PrintHeader(out, m_NumRows, m_NumPhases, m_EndToEndDelay);
    for (int row = 0; row < m_NumRows; row++)
    {
        PrintProfilingInfo(out, row);
        std::fprintf(out, "\n");
    }
    // After the rows 0 to m_NumRows - 1, the index -1 selects the callback phases.
    PrintProfilingInfo(out, -1);
    std::fprintf(out, "\n");
    MxProfilingReport::PrintFooter(out);
    std::fflush(out);
    return NURVO_OK;
}

void MxProcessMemless::PrintProfilingInfo(int row)
{
    PrintProfilingInfo(stdout, row);
    std::fflush(stdout);
}

void MxProcessMemless::PrintProfilingInfo(std::FILE* out, int row)
{
    if (row >= 0)
    {
        const MxPreProcess* input = PreProcess(row);
        const MxPostProcess* output = PostProcess(row);
        // A row that lacks an input or output stage passes null for that side.
        MxProfilingReport::PrintRow(out, row, input != nullptr ? &input->m_Profile : nullptr,
                                    output != nullptr ? &output->m_Profile : nullptr);
        return;
    }
    if (row != -1)
        return;
    // A stored number of phases beyond the profiles is refused at start;
    // the report shows the profiles there are.
    std::vector<const MxProfile*> phases;
    for (int p = 0; p < std::min(m_NumPhases, MAX_PHASES); p++)
        phases.push_back(&m_UserData.m_CbProfiles[p]);
    MxProfilingReport::PrintPhases(out, phases);
}
