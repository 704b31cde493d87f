/*
 * Stores outgoing payloads in a ring and finds them again by sequence number alone. WritePck hands
 * out consecutive numbers, so ReadPck can derive a slot from the distance between the number asked
 * for and the next one due. A resize or clear empties the history and restarts the numbering at 1.
 * Init must succeed before payloads can be stored, and its nested call of SetFifoSize needs a lock
 * that its own thread can take again.
 */
#include "NetDevice/VtlpPckSndFifo.h"

#include "NetDevice/VtlpChannel.h"

#include <algorithm>
#include <cstring>

namespace {

const int Slot = Vtlp::PayloadSize;

} // namespace

VtlpPckSndFifo::VtlpPckSndFifo()
    : m_pLock(Xp::Instance()->NewCritSec())
{
    if (m_pLock != nullptr)
        m_pLock->Init();
}

VtlpPckSndFifo::~VtlpPckSndFifo()
{
    if (m_pLock != nullptr)
        m_pLock->Close();
    delete m_pLock;
}

NURVO_RESULT VtlpPckSndFifo::Init(int maxSize)
{
    if (m_pLock == nullptr)
        return NURVO_E_OUT_OF_MEM;
    if (maxSize < Slot)
        return NURVO_E_INVALID_SIZE;
    CritSecAutoLock lock(m_pLock);
    m_Capacity = Vtlp::SlotCapacity(maxSize);
    m_Ring.assign(Slot, 0);
    // Makes the current size count as 0, so that SetFifoSize does not return early and sizes the
    // ring.
    m_N = 1;
    m_Initialized = true;
    const NURVO_RESULT r = SetFifoSize(Vtlp::InitialFifoSize(maxSize));
    if (r != NURVO_OK)
    {
        m_Initialized = false;
        return r;
    }
    ClearLocked();
    return NURVO_OK;
}

void VtlpPckSndFifo::Uninit()
{
    CritSecAutoLock lock(m_pLock);
    m_Ring.clear();
    m_Ring.shrink_to_fit();
    m_Initialized = false;
}

void VtlpPckSndFifo::ClearLocked()
{
    m_WriteSlot = 0;
    // The old bytes stay in the ring, but with nothing kept ReadPck refuses them.
    m_Kept = 0;
    m_NextSeq = 1;
}

NURVO_RESULT VtlpPckSndFifo::ClearFifo()
{
    CritSecAutoLock lock(m_pLock);
    if (!m_Initialized)
        return NURVO_E_INTERNAL;
    ClearLocked();
    return NURVO_OK;
}

NURVO_RESULT VtlpPckSndFifo::SetFifoSize(int bytes)
{
    CritSecAutoLock lock(m_pLock);
    if (!m_Initialized)
        return NURVO_E_INTERNAL;
    if (bytes == (m_N - 1) * Slot)
        return NURVO_OK;
    if (!Vtlp::ValidFifoSize(bytes, m_Capacity))
        return NURVO_E_INVALID_SIZE;
    m_N = bytes / Slot + 1;
    m_Ring.resize(static_cast<size_t>(m_N) * Slot);
    ClearLocked();
    return NURVO_OK;
}

NURVO_RESULT VtlpPckSndFifo::GetFifoSize(int& bytes)
{
    CritSecAutoLock lock(m_pLock);
    if (!m_Initialized)
        return NURVO_E_INTERNAL;
    bytes = (m_N - 1) * Slot;
    return NURVO_OK;
}

NURVO_RESULT VtlpPckSndFifo::WritePck(const unsigned char* data, uint16_t& seqNum)
{
    CritSecAutoLock lock(m_pLock);
    if (!m_Initialized)
        return NURVO_E_INTERNAL;
    std::memcpy(&m_Ring[static_cast<size_t>(m_WriteSlot) * Slot], data, Slot);
    seqNum = m_NextSeq++;
    m_WriteSlot = (m_WriteSlot + 1) % m_N;
    // All N slots hold history, one more than the size GetFifoSize reports, as no slot has to stay
    // free.
    m_Kept = std::min(m_Kept + 1, m_N);
    return NURVO_OK;
}

NURVO_RESULT VtlpPckSndFifo::ReadPck(uint16_t seqNum, unsigned char* data)
{
    CritSecAutoLock lock(m_pLock);
    if (!m_Initialized)
        return NURVO_E_INTERNAL;
    // Counts back from the next number, across the 16-bit wrap: next 3 and request 65534 give d =
    // 5. With m_WriteSlot 2 and 10 slots that is slot 7. Zero or less means not sent yet.
    const int d = static_cast<int16_t>(static_cast<uint16_t>(m_NextSeq - seqNum));
    if (d <= 0 || d > m_Kept)
        return VtlpChannel::InvalidDatagram;
    const int slot = ((m_WriteSlot - d) % m_N + m_N) % m_N;
    std::memcpy(data, &m_Ring[static_cast<size_t>(slot) * Slot], Slot);
    return NURVO_OK;
}

uint16_t VtlpPckSndFifo::NextSeqNum()
{
    CritSecAutoLock lock(m_pLock);
    return m_NextSeq;
}
