// The memoryless matrix process: the process core with the memoryless
// stages and the profiling report of every stage and callback phase.
#ifndef NURVO_MATRIXMEMORYLESS_MXPROCESSMEMLESS_H
#define NURVO_MATRIXMEMORYLESS_MXPROCESSMEMLESS_H

#include "MatrixMemoryless/MxProcessCore.h"

class MxProcessMemless : public MxProcess
{
public:
    MxProcessMemless() = default;
    ~MxProcessMemless() override = default;

    // The whole report on the standard output; NURVO_OK.
    NURVO_RESULT PrintProfilingInfo() override;
    // The block of one row (0-based), or with -1 that of the callback phases.
    void PrintProfilingInfo(int row);

protected:
    MxPostProcess* NewPostProcess() override;
    MxPreProcess* NewPreProcess() override;

private:
    void PrintProfilingInfo(std::FILE* out, int row);
};

#endif // NURVO_MATRIXMEMORYLESS_MXPROCESSMEMLESS_H
