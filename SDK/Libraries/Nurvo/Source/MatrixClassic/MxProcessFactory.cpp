// The engine of each device family behind the public matrix process.
#include "Matrix/IMxProcess.h"
#include "MatrixClassic/MxProcessImpl.h"
#include "MatrixMemoryless/MxProcessMemless.h"

IMxProcess* NewMxProcess(bool blockBased)
{
    if (blockBased)
        return new MxProcessMemless();
    return new Zod1_0::MxProcessImpl();
}

bool IsMxProcessOfFamily(IMxProcess* process, bool blockBased)
{
    if (blockBased)
        return dynamic_cast<MxProcessMemless*>(process) != nullptr;
    return dynamic_cast<Zod1_0::MxProcessImpl*>(process) != nullptr;
}
