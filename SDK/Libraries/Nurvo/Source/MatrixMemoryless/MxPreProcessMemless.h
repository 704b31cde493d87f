// The input stage of the memoryless engine on block-based ports. Least form
// until the input data plane is built: it attaches to no port.
#ifndef NURVO_MATRIXMEMORYLESS_MXPREPROCESSMEMLESS_H
#define NURVO_MATRIXMEMORYLESS_MXPREPROCESSMEMLESS_H

#include "MatrixMemoryless/MxPreProcess.h"
#include "MatrixMemoryless/MxProcessStageLeast.h"

class MxPreProcessMemless : public MxProcessStageLeast<MxPreProcess, MxPreProcess::PreProcMsg>
{
public:
    explicit MxPreProcessMemless(MxProcess* process) : MxProcessStageLeast(process) {}
};

#endif // NURVO_MATRIXMEMORYLESS_MXPREPROCESSMEMLESS_H
