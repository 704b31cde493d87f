// The engine of each device family behind the public matrix process.
#include "Matrix/IMxProcess.h"
#include "Matrix/MxPortImpl.h"
#include "MatrixClassic/MxProcessImpl.h"
#include "MatrixMemoryless/MxChannelMemless.h"
#include "MatrixMemoryless/MxProcessMemless.h"
#include "MatrixMemoryless/MxProcessMemlessRaw.h"

namespace {

// Whether a block-based port set is one for the memoryless engine: its
// master port has a memoryless SDI function, of either direction (the
// engine refuses a port of the other direction itself). Others, such as the
// ports of dual ASI/SDI cards, take the raw-SDI engine.
bool WantsMemless(const MxPortImpl& port)
{
    int number = -1;
    const PhysPort& master = port.MasterPort(number);
    return MxChannelMemless::HasSdiFunction(master, true) || MxChannelMemless::HasSdiFunction(master, false);
}

} // namespace

IMxProcess* NewMxProcess(bool blockBased, const MxPortImpl& port)
{
    if (!blockBased)
        return new Zod1_0::MxProcessImpl();
    if (WantsMemless(port))
        return new MxProcessMemless();
    return new MxProcessMemlessRaw();
}

bool IsMxProcessOfFamily(IMxProcess* process, bool blockBased, const MxPortImpl& port)
{
    if (!blockBased)
        return dynamic_cast<Zod1_0::MxProcessImpl*>(process) != nullptr;
    if (WantsMemless(port))
        return dynamic_cast<MxProcessMemless*>(process) != nullptr;
    return dynamic_cast<MxProcessMemlessRaw*>(process) != nullptr;
}
