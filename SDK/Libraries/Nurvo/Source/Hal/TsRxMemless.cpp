/*
 * Gives typed access to the bit fields of the receiver block. Each accessor picks a row of the
 * field table by its enum name and passes it to the register access that Init creates, behind one
 * shared check that this access exists.
 */
#include "Hal/TsRxMemless.h"

#include <new>

namespace {

// Indexes into the table below; both must keep the same order, or an accessor reaches another
// field.
enum Field
{
    TSRX_ID,
    TSRX_VERSION,
    TSRX_REG4,
    TSRX_RECEIVE_ENABLE,
    TSRX_SYNC_MODE,
    TSRX_CLEAR_MAX_LOAD,
    TSRX_REG12_W1C,
    TSRX_PACKET_SIZE,
    TSRX_REG16,
    TSRX_REG20,
    TSRX_CURRENT_LOAD,
    TSRX_MAX_LOAD,
};

// A row starts with register offset, lowest bit and width: {24, 16, 15, ...} is bits 16 to 30 of
// register 24.
const _KyFwField FwbTsRxMemless[] = {
    FWB_BLOCK_ID,
    FWB_BLOCK_VERSION,
    {4, 0, 14, 1, FWB_READ_WRITE},
    {8, 0, 1, 0, FWB_READ_WRITE},
    {8, 1, 2, 0, FWB_READ_WRITE},
    {8, 3, 1, 0, FWB_STROBE},
    {12, 0, 1, 0, FWB_READ_W1C},
    {12, 1, 2, 0, FWB_READ_ONLY},
    {16, 0, 32, 1, FWB_READ_ONLY},
    {20, 0, 32, 1, FWB_READ_ONLY},
    {24, 0, 15, 0, FWB_READ_ONLY},
    {24, 16, 15, 0, FWB_READ_ONLY},
};

} // namespace

void TsRxMemless::Init(IKyHal* hal, int port)
{
    // A failed allocation leaves the pointer null, which the accessors answer just as before Init.
    // A repeated Init replaces the earlier access.
    m_pAccess.reset(new (std::nothrow) BlockRegAccess(BlockBaseOfPort(hal, port, "REGISTERS_RX"), hal));
}

#define TSRX_ACCESS(call) (m_pAccess && m_pAccess->Hal() != nullptr ? m_pAccess->call : NURVO_E_NOT_INITIALIZED)

NURVO_RESULT TsRxMemless::GetReceiveEnable(bool& enable)
{
    return TSRX_ACCESS(Read(FwbTsRxMemless[TSRX_RECEIVE_ENABLE], enable));
}

NURVO_RESULT TsRxMemless::SetReceiveEnable(bool enable)
{
    return TSRX_ACCESS(Write(FwbTsRxMemless[TSRX_RECEIVE_ENABLE], enable ? 1 : 0));
}

NURVO_RESULT TsRxMemless::GetSyncMode(int& mode)
{
    return TSRX_ACCESS(Read(FwbTsRxMemless[TSRX_SYNC_MODE], mode));
}

NURVO_RESULT TsRxMemless::SetSyncMode(int mode)
{
    return TSRX_ACCESS(Write(FwbTsRxMemless[TSRX_SYNC_MODE], static_cast<uint32_t>(mode)));
}

NURVO_RESULT TsRxMemless::GetPacketSize(int& size)
{
    int field = 0;
    NURVO_RESULT result = TSRX_ACCESS(Read(FwbTsRxMemless[TSRX_PACKET_SIZE], field));
    if (NurvoFailed(result))
        return result;
    // The two-bit field can hold 0 to 3. For 1, as for a failed read, the caller's size stays
    // untouched.
    if (field == 1)
        return NURVO_E_INTERNAL;
    size = field;
    return result;
}

NURVO_RESULT TsRxMemless::GetCurrentFifoLoad(int& load)
{
    return TSRX_ACCESS(Read(FwbTsRxMemless[TSRX_CURRENT_LOAD], load));
}

NURVO_RESULT TsRxMemless::GetMaxFifoLoad(int& load)
{
    return TSRX_ACCESS(Read(FwbTsRxMemless[TSRX_MAX_LOAD], load));
}

NURVO_RESULT TsRxMemless::ClearMaxFifoLoad()
{
    return TSRX_ACCESS(Write(FwbTsRxMemless[TSRX_CLEAR_MAX_LOAD], 1));
}
#undef TSRX_ACCESS
