/*
 * Gives access to a transmit FIFO's control block: clearing it, reading its size and load,
 * handling the underflow flag and setting the transmit control. Each method makes at most one
 * access through the block access, using a row of the field table, and the object keeps no copy of
 * the hardware's state. The flag and control methods also translate between the register's
 * encoding and the numbers their callers use.
 */
#include "Hal/MemLessFifo.h"

namespace {

// Each value is the index of its row in FwbFifoMemoryLessUsbDvc, so the two lists must be changed
// together and in the same order.
enum Field
{
    FIFO_ID,
    FIFO_VERSION,
    FIFO_CLEAR,
    FIFO_TX_CONTROL,
    FIFO_UNDERFLOW,
    FIFO_SIZE,
    FIFO_LOAD,
};

// The access kinds differ on purpose: the clear is a strobe, the underflow bit is cleared by
// writing a one to it, and size and load can only be read.
const _KyFwField FwbFifoMemoryLessUsbDvc[] = {
    FWB_BLOCK_ID,
    FWB_BLOCK_VERSION,
    {4, 0, 1, 0, FWB_STROBE},
    {4, 1, 2, 0, FWB_READ_WRITE},
    {8, 0, 1, 0, FWB_READ_W1C},
    {12, 0, 32, 1, FWB_READ_ONLY},
    {16, 0, 32, 1, FWB_READ_ONLY},
};

// The bit that stands for an underflow in the flags passed to and from callers. It is not the
// bit's place in the register, where the field is a single one read as a bool.
constexpr int UnderflowFlag = 2;

} // namespace

// Writing 1 triggers the strobe; there is no second write to take it back.
NURVO_RESULT MemLessFifo::ClearFifo()
{
    return m_Access.Write(FwbFifoMemoryLessUsbDvc[FIFO_CLEAR], 1);
}

// Only the underflow bit counts: flags = 3 clears the underflow, while flags = 1 succeeds without
// any register access.
NURVO_RESULT MemLessFifo::ClearFlags(int flags)
{
    if ((flags & UnderflowFlag) == 0)
        return NURVO_OK;
    return m_Access.Clear(FwbFifoMemoryLessUsbDvc[FIFO_UNDERFLOW]);
}

NURVO_RESULT MemLessFifo::GetFifoSize(int& size)
{
    return m_Access.Read(FwbFifoMemoryLessUsbDvc[FIFO_SIZE], size);
}

NURVO_RESULT MemLessFifo::GetFifoLoad(int& load)
{
    return m_Access.Read(FwbFifoMemoryLessUsbDvc[FIFO_LOAD], load);
}

// Reads the flag without clearing it, so an underflow stays reported until ClearFlags is called.
// The result holds either UnderflowFlag or 0.
NURVO_RESULT MemLessFifo::GetFlags(int& flags)
{
    bool underflow = false;
    NURVO_RESULT result = m_Access.Read(FwbFifoMemoryLessUsbDvc[FIFO_UNDERFLOW], underflow);
    // On a failed read the caller's flags stay as they were.
    if (!NurvoFailed(result))
        flags = underflow ? UnderflowFlag : 0;
    return result;
}

// The reverse of the mapping in SetTxControl; the caller's variable is written only when a valid
// control value was found.
NURVO_RESULT MemLessFifo::GetTxControl(int& control)
{
    uint32_t field = 0;
    NURVO_RESULT result = m_Access.Read(FwbFifoMemoryLessUsbDvc[FIFO_TX_CONTROL], field);
    if (NurvoFailed(result))
        return result;
    // Indexed by the register value: 0, 1 and 3 stand for the controls 1, 2 and 3. The value 2 has
    // no control, and its -1 leads to NURVO_E_INTERNAL. This table and the switch in SetTxControl
    // must stay in step.
    static const int controls[4] = {1, 2, -1, 3};
    // The mask keeps the index within the four entries whatever the read delivered.
    if (controls[field & 3] < 0)
        return NURVO_E_INTERNAL;
    control = controls[field & 3];
    return result;
}

// Control 3 is written as 3, not 2, because the register value 2 is the one GetTxControl refuses.
// An unknown control returns from the switch before any write, so the hardware keeps its setting
// and field is never used unset.
NURVO_RESULT MemLessFifo::SetTxControl(int control)
{
    uint32_t field;
    switch (control)
    {
    case 1: field = 0; break;
    case 2: field = 1; break;
    case 3: field = 3; break;
    default: return NURVO_E_INTERNAL;
    }
    return m_Access.Write(FwbFifoMemoryLessUsbDvc[FIFO_TX_CONTROL], field);
}
