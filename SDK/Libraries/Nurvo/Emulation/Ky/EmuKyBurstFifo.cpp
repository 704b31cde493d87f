/*
 * Answers the requests of a burst FIFO block, whose fill levels and mode live in the port's shared
 * stream while direction and flow control stay in the block. Placed binds the stream, so it must
 * run before Reboot or Handle, which dereference it. The stream's mutex guards both sets of
 * values.
 */
#include "Ky/EmuKyBurstFifo.h"

#include "Ky/EmuKyPcieCard.h"
#include "Core/EmuStatus.h"

bool EmuKyBurstFifo::Load(const EmuSection& section, std::string& error)
{
    if (!section.GetInt("size", m_Size, error))
        return false;
    // Both bounds are accepted; 4098, for example, fails because it leaves remainder 2.
    if (m_Size < 4096 || m_Size > (64 << 20) || m_Size % 4 != 0)
    {
        error = section.Where() + ": \"size\" lies in 4096 to 64 MiB, a multiple of 4";
        return false;
    }
    return true;
}

void EmuKyBurstFifo::Placed()
{
    // Waits until here because Load runs before the block knows its port.
    m_pStream = &m_pCard->Stream(m_Port);
    std::lock_guard<std::mutex> guard(m_pStream->m_Mutex);
    m_pStream->m_FifoSize = m_Size;
    m_pStream->m_FifoMaxFree = m_Size;
}

void EmuKyBurstFifo::Reboot()
{
    // Size, load and the recorded maxima survive a reboot.
    std::lock_guard<std::mutex> guard(m_pStream->m_Mutex);
    m_pStream->m_FifoMode = 0;
    m_Direction = 0;
    m_FlowControl = 0;
}

int EmuKyBurstFifo::Handle(EmuKyRequest& request)
{
    EmuKyStream& stream = *m_pStream;
    std::lock_guard<std::mutex> guard(stream.m_Mutex);
    // A payload under four bytes reads as 0, so command 0 then resets nothing.
    const int32_t value = request.In<int32_t>(0);
    switch (request.m_Command)
    {
    case 0:
        // Each maximum restarts from the present level, not zero: capacity 65536 with load 16384
        // gives 49152.
        if (value != 0)
            stream.m_FifoMaxFree = stream.FifoCapacity() - stream.m_FifoLoad;
        if (request.In<int32_t>(4) != 0)
            stream.m_FifoMaxLoad = stream.m_FifoLoad;
        return 0;
    case 1: request.Out<int32_t>(0, m_Direction); return 0;
    case 2:
        request.Out<int32_t>(0, static_cast<int32_t>(stream.FifoCapacity() - stream.m_FifoLoad));
        request.Out<int32_t>(4, static_cast<int32_t>(stream.m_FifoLoad));
        request.Out<int32_t>(8, static_cast<int32_t>(stream.m_FifoMaxFree));
        request.Out<int32_t>(12, static_cast<int32_t>(stream.m_FifoMaxLoad));
        return 0;
    case 3: request.Out<int32_t>(0, stream.m_FifoMode); return 0;
    case 4: request.Out<uint32_t>(0, stream.m_Flows); return 0;
    case 5:
        request.Out<int32_t>(0, 3);
        request.Out<int32_t>(4, 0);
        request.Out<int32_t>(8, m_Size);
        return 0;
    case 6: request.Out<int32_t>(0, m_FlowControl); return 0;
    case 7:
    case 9:
        // Rejected values leave the old setting intact.
        if (value != 0 && value != 1)
            return EMU_ST_INVALID_ARG;
        (request.m_Command == 7 ? m_Direction : m_FlowControl) = value;
        return 0;
    case 8:
        if (value < 0 || value > 2)
            return EMU_ST_INVALID_ARG;
        stream.m_FifoMode = value;
        return 0;
    default:
        return EMU_ST_NOT_SUPPORTED;
    }
}
