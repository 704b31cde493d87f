// The receive and transmit engines of block-based ASI/SDI ports by I/O
// standard. Only the ASI engines exist: an SDI standard gets no engine, so
// that the channel front refuses it with NURVO_E_NOT_SUPPORTED.
#include "Channels/AsiRxImpl_Bb2.h"
#include "Channels/AsiTxImpl_Bb2.h"

AsiSdiRxImpl_Bb2* NewAsiSdiRxImpl_Bb2(bool asi, IDevice* device, int port, KyProxyCORE* core)
{
    return asi ? new AsiRxImpl_Bb2(device, port, core) : nullptr;
}

AsiSdiTxImpl_Bb2* NewAsiSdiTxImpl_Bb2(bool asi, IDevice* device, int port, KyProxyCORE* core)
{
    return asi ? new AsiTxImpl_Bb2(device, port, core) : nullptr;
}
