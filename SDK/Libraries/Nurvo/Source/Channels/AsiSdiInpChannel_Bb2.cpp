// ASI/SDI input channel of block-based devices.
#include "Channels/AsiSdiInpChannel_Bb2.h"
#include "Channels/ChannelProbe.h"

NURVO_RESULT AsiSdiInpChannel_Bb2::ProbeAccess(IDevice* device, int port)
{
    static const KyAfType Types[] = {KY_AF_ASISDIRX, KY_AF_DMA};
    return ProbeFunctionBlocks(device, port, Types, 2);
}
