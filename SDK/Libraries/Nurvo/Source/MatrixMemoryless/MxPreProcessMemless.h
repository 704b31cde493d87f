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

    // Converts the coded lines of a frame (MxPreProcessMemlessLineProcessor.h).
    class LineProcessor;
    // Its conversion tasks (MxPreProcessMemlessPxCnvTask.h).
    class PxCnvTask;
    class PxCnvTaskAnc;
    class PxCnvTaskHanc;
    class PxCnvTaskVanc;
    class PxCnvTaskRaw;
    class PxCnvTaskVideo;
    class PxCnvTaskVideo_ZeroCopy;
};

#endif // NURVO_MATRIXMEMORYLESS_MXPREPROCESSMEMLESS_H
