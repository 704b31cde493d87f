// The receive and transmit engines of block-based ASI/SDI ports by I/O
// standard. The engines are not built yet: none is made, so that a channel
// front without an engine refuses its attach with NURVO_E_NOT_SUPPORTED.
#include "Channels/AsiSdiRxImpl_Bb2.h"
#include "Channels/AsiSdiTxImpl_Bb2.h"

AsiSdiRxImpl_Bb2* NewAsiSdiRxImpl_Bb2(bool, IDevice*, int, KyProxyCORE*)
{
    return nullptr;
}

AsiSdiTxImpl_Bb2* NewAsiSdiTxImpl_Bb2(bool, IDevice*, int, KyProxyCORE*)
{
    return nullptr;
}
