// ASI/SDI output channel of block-based devices.
#include "Channels/AsiSdiOutpChannel_Bb2.h"
#include "Channels/ChannelProbe.h"

NURVO_RESULT AsiSdiOutpChannel_Bb2::ProbeAccess(IDevice* device, int port)
{
    static const KyAfType Types[] = {KY_AF_ASISDITX, KY_AF_DMA};
    return ProbeFunctionBlocks(device, port, Types, 2);
}
