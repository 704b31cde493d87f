// The receive and transmit engines of block-based ASI/SDI ports by I/O
// standard: the ASI engines for ASI, the SDI engines for the SDI standards.
#include "Channels/AsiRxImpl_Bb2.h"
#include "Channels/AsiTxImpl_Bb2.h"
#include "Channels/SdiRxImpl_Bb2.h"
#include "Channels/SdiTxImpl_Bb2.h"

AsiSdiRxImpl_Bb2* NewAsiSdiRxImpl_Bb2(bool asi, IDevice* device, int port, KyProxyCORE* core)
{
    if (asi)
        return new AsiRxImpl_Bb2(device, port, core);
    return new SdiRxImpl_Bb2(device, port, core);
}

AsiSdiTxImpl_Bb2* NewAsiSdiTxImpl_Bb2(bool asi, IDevice* device, int port, KyProxyCORE* core)
{
    if (asi)
        return new AsiTxImpl_Bb2(device, port, core);
    return new SdiTxImpl_Bb2(device, port, core);
}
