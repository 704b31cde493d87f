// The memoryless transport-stream receiver block, used by the memoryless
// transport-stream input channel. Its block base is the port's
// "REGISTERS_RX" property, read by Init; before Init the operations answer
// NURVO_E_NOT_INITIALIZED.
#ifndef NURVO_HAL_TSRXMEMLESS_H
#define NURVO_HAL_TSRXMEMLESS_H

#include "Hal/BlockRegAccess.h"

#include <memory>

class TsRxMemless
{
public:
    // Takes the block at the port's receive-register base on hal (base 0
    // when the property cannot be read).
    void Init(IKyHal* hal, int port);

    NURVO_RESULT GetReceiveEnable(bool& enable);
    NURVO_RESULT SetReceiveEnable(bool enable);
    NURVO_RESULT GetSyncMode(int& mode);
    NURVO_RESULT SetSyncMode(int mode);
    // 0, 2 or 3; the field value 1 gives NURVO_E_INTERNAL.
    NURVO_RESULT GetPacketSize(int& size);
    NURVO_RESULT GetCurrentFifoLoad(int& load);
    NURVO_RESULT GetMaxFifoLoad(int& load);
    NURVO_RESULT ClearMaxFifoLoad();

private:
    std::unique_ptr<BlockRegAccess> m_pAccess;
};

#endif // NURVO_HAL_TSRXMEMLESS_H
