// The engine of each device family behind the public matrix process.
#include "Matrix/IMxProcess.h"
#include "MatrixClassic/MxProcessImpl.h"
#include "MatrixMemoryless/MxProcessMemlessRaw.h"

// Block-based devices keep the raw-SDI engine until the memoryless stages
// (MxProcessMemless) can attach to their ports.
IMxProcess* NewMxProcess(bool blockBased)
{
    if (blockBased)
        return new MxProcessMemlessRaw();
    return new Zod1_0::MxProcessImpl();
}

bool IsMxProcessOfFamily(IMxProcess* process, bool blockBased)
{
    if (blockBased)
        return dynamic_cast<MxProcessMemlessRaw*>(process) != nullptr;
    return dynamic_cast<Zod1_0::MxProcessImpl*>(process) != nullptr;
}
