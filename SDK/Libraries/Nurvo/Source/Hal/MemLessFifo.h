// The memoryless transmit FIFO block of the USB modulator.
#ifndef NURVO_HAL_MEMLESSFIFO_H
#define NURVO_HAL_MEMLESSFIFO_H

#include "Hal/BlockRegAccess.h"

class IMemLessFifo
{
public:
    virtual NURVO_RESULT ClearFifo() { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT ClearFlags(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetFifoSize(int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetFifoLoad(int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetFlags(int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetTxControl(int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetTxControl(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual ~IMemLessFifo() {}
};

// Used through IMemLessFifo. Transmit control in the library's values: 1
// idle, 2 hold, 3 send; the flag 2 is the FIFO's underflow.
class MemLessFifo : public IMemLessFifo
{
public:
    MemLessFifo(uint32_t base, IKyHal* hal) : m_Access(base, hal) {}

private:
    NURVO_RESULT ClearFifo() override;
    NURVO_RESULT ClearFlags(int flags) override;
    NURVO_RESULT GetFifoSize(int& size) override;
    NURVO_RESULT GetFifoLoad(int& load) override;
    NURVO_RESULT GetFlags(int& flags) override;
    NURVO_RESULT GetTxControl(int& control) override;
    NURVO_RESULT SetTxControl(int control) override;

    BlockRegAccess m_Access;
};

#endif // NURVO_HAL_MEMLESSFIFO_H
