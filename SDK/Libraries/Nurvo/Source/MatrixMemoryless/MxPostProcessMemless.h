// The output stage of the memoryless engine on block-based ports. Least form
// until the output data plane is built: it attaches to no port.
#ifndef NURVO_MATRIXMEMORYLESS_MXPOSTPROCESSMEMLESS_H
#define NURVO_MATRIXMEMORYLESS_MXPOSTPROCESSMEMLESS_H

#include "MatrixMemoryless/MxPostProcess.h"
#include "MatrixMemoryless/MxProcessStageLeast.h"

class MxPostProcessMemless : public MxProcessStageLeast<MxPostProcess, MxPostProcess::PostProcMsg>
{
public:
    explicit MxPostProcessMemless(MxProcess* process) : MxProcessStageLeast(process) {}

protected:
    // The message releases the frame.
    void OnNewFrame(MxFrame*) override {}
};

#endif // NURVO_MATRIXMEMORYLESS_MXPOSTPROCESSMEMLESS_H
