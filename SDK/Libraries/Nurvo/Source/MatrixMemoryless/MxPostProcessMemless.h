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

    // Fills the coded lines of a frame (MxPostProcessMemlessLineProcessor.h).
    class LineProcessor;
    // Its conversion tasks (MxPostProcessMemlessPxCnvTask.h).
    class PxCnvTask;
    class PxCnvTaskAnc;
    class PxCnvTaskHanc;
    class PxCnvTaskVanc;
    class PxCnvTaskRaw;
    class PxCnvTaskVideo;
    class PxCnvTaskVideo_ZeroCopy;
    // 8-bit raw SDI cannot carry the low bits of the timing references:
    // restores the 0x3FF words of a HANC section of n symbols.
    static void RepairHancEavSav(uint8_t* line, int n, bool sd);

protected:
    // The message releases the frame.
    void OnNewFrame(MxFrame*) override {}
};

#endif // NURVO_MATRIXMEMORYLESS_MXPOSTPROCESSMEMLESS_H
