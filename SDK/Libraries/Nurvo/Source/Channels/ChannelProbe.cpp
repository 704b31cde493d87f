// The access probe of a block-based port's function blocks, shared by the
// block-based channels.
#include "Channels/ChannelProbe.h"

NURVO_RESULT ProbeFunctionBlocks(IDevice* device, int port, const KyAfType* types, int count)
{
    if (device == nullptr)
        return NURVO_E_INVALID_ARG;
    KyAf af;
    for (int i = 0; i < count; i++)
    {
        NURVO_RESULT result = af.Init(types[i], std::string(), device->GetProxyCore(), port);
        if (result >= 4096)
            return result;
        result = af.ExclAccess(KY_EXCL_ACCESS_PROBE);
        if (result >= 4096)
            return result;
    }
    return NURVO_OK;
}
