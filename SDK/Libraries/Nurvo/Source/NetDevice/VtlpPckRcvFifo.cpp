/*
 * Turns numbered payloads that may come late, twice or not at all into a byte stream paced by
 * their receive times. Write places a payload by its distance from the next sequence number
 * expected and reserves the slots it skips. Read and GetFifoLoad both go through LoadLocked, which
 * first releases the slots whose time has come, so playout advances when the reader asks and needs
 * no thread here. Slots from m_ReadSlot to m_CommittedSlot are ready for the reader, those after
 * them up to m_WriteSlot still wait. Init calls SetFifoSize with m_pLock held, so the lock must be
 * re-entrant for its thread.
 */
#include "NetDevice/VtlpPckRcvFifo.h"

#include "NetDevice/VtlpMessage.h"
#include "Xp/XpUtil.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

const int Slot = Vtlp::PayloadSize;
const int MaxDummySize = 1000;

// Slot states; Committed and PartlyRead are added to Data or Missing.
const uint16_t Empty = 0;
// The low two bits hold Data or Missing. Missing + Committed is 6, which no longer equals Missing,
// and that is how Write sees that a place was given up.
const uint16_t Data = 1;
const uint16_t Missing = 2;
const uint16_t Committed = 4;
const uint16_t PartlyRead = 8;

// Extra bytes ahead of each packet; the dummy packet's header moves back by as much.
const int ModeHeader4 = 1 << 24;
const int ModeHeader8 = 1 << 25;
const int ModeNoPacketSize = 0x7000;    // bits 12-14

} // namespace

VtlpPckRcvFifo::VtlpPckRcvFifo()
    : m_pLock(Xp::Instance()->NewCritSec())
{
    if (m_pLock != nullptr)
        m_pLock->Init();
}

VtlpPckRcvFifo::~VtlpPckRcvFifo()
{
    // Uninit takes the lock, so it has to run before the lock is closed.
    Uninit();
    if (m_pLock != nullptr)
        m_pLock->Close();
    delete m_pLock;
}

// Example: type 17 with bit 24 set gives 188 + 4 = 192. A result of -1 turns off dummy packets and
// packet counting, and whole slots then count as load.
int VtlpPckRcvFifo::DeterminePacketSize(int rxMode)
{
    if (rxMode & ModeNoPacketSize)
        return -1;
    int size;
    switch (rxMode & 0x1F)
    {
    case 17: size = 188; break;
    case 18: size = 204; break;
    case 25: size = 208; break;
    default: return -1;
    }
    if (rxMode & ModeHeader4)
        size += 4;
    if (rxMode & ModeHeader8)
        size += 8;
    return size;
}

NURVO_RESULT VtlpPckRcvFifo::Init(int maxSize, int maxGap, int playoutDelayMs, int rxMode)
{
    if (m_pLock == nullptr)
        return NURVO_E_OUT_OF_MEM;
    Uninit();
    if (maxSize < Slot)
        return NURVO_E_INVALID_SIZE;
    CritSecAutoLock lock(m_pLock);
    // Example: maxSize 10,000 gives room for 12 slots and a starting size of 9 * 1,024 = 9,216
    // bytes, hence 10 slots in use.
    m_Capacity = Vtlp::SlotCapacity(maxSize);
    m_Slots.assign(static_cast<size_t>(m_Capacity), nullptr);
    m_State.assign(static_cast<size_t>(m_Capacity), Empty);
    m_Time.assign(static_cast<size_t>(m_Capacity), 0);
    m_Dummy.assign(MaxDummySize, 0);
    m_RxMode = rxMode;
    m_PacketSize = DeterminePacketSize(rxMode);
    InitDummyPacket();
    m_MaxGap = maxGap;
    m_PlayoutDelayMs = playoutDelayMs;
    m_Slots[0] = new (std::nothrow) unsigned char[Slot];
    if (m_Slots[0] == nullptr)
        return NURVO_E_OUT_OF_MEM;
    // One slot in use stands for a size of 0, so SetFifoSize cannot take its shortcut for an
    // unchanged size and allocates the rest.
    m_N = 1;
    m_Initialized = true;
    NURVO_RESULT r = SetFifoSize(Vtlp::InitialFifoSize(maxSize));
    if (r != NURVO_OK)
    {
        lock.Unlock();
        Uninit();
        return r;
    }
    ClearLocked();
    return NURVO_OK;
}

void VtlpPckRcvFifo::Uninit()
{
    if (m_pLock == nullptr)
        return;
    CritSecAutoLock lock(m_pLock);
    for (unsigned char* s : m_Slots)
        delete[] s;
    m_Slots.clear();
    m_State.clear();
    m_Time.clear();
    m_N = 0;
    m_Capacity = 0;
    m_Initialized = false;
}

void VtlpPckRcvFifo::ClearLocked()
{
    m_ReadSlot = 0;
    m_ReadOffset = 0;
    m_WriteSlot = 0;
    m_Expected = 1;
    m_First = true;
    m_Phase = Slot;
    m_Flags = 0;
    // The slot before slot 0, so the first slot to be committed is 0. With m_Phase at Slot the
    // load works out as 1,024 + 0 - 0 - 1,024 = 0.
    m_CommittedSlot = m_N - 1;
    std::fill(m_State.begin(), m_State.end(), Empty);
}

NURVO_RESULT VtlpPckRcvFifo::ClearFifo()
{
    CritSecAutoLock lock(m_pLock);
    if (!m_Initialized)
        return NURVO_E_INTERNAL;
    ClearLocked();
    return NURVO_OK;
}

NURVO_RESULT VtlpPckRcvFifo::SetRxMode(int rxMode)
{
    CritSecAutoLock lock(m_pLock);
    // The mode changes only while the ring is empty. The last slot was then read to its end, so
    // m_Phase is Slot and packets of the new size are counted from the start of the next payload.
    if (!m_Initialized || m_ReadSlot != m_WriteSlot)
        return NURVO_E_INTERNAL;
    m_RxMode = rxMode;
    m_PacketSize = DeterminePacketSize(rxMode);
    InitDummyPacket();
    return NURVO_OK;
}

NURVO_RESULT VtlpPckRcvFifo::GetRxMode(int& rxMode)
{
    CritSecAutoLock lock(m_pLock);
    if (!m_Initialized)
        return NURVO_E_INTERNAL;
    rxMode = m_RxMode;
    return NURVO_OK;
}

void VtlpPckRcvFifo::InitDummyPacket()
{
    std::fill(m_Dummy.begin(), m_Dummy.end(), 0);
    if (m_PacketSize <= 0)
        return;
    const size_t at = (m_RxMode & ModeHeader8) ? 8 : (m_RxMode & ModeHeader4) ? 4 : 0;
    // PID 0x1FFF with the transport error indicator set.
    const unsigned char header[4] = {0x47, 0x9F, 0xFF, 0x10};
    std::memcpy(&m_Dummy[at], header, sizeof(header));
    if ((m_RxMode & 0x1F) == 25)
        m_Dummy[at + 204] = 0x58;
}

// A new size discards the contents and restarts the ring; the current size leaves both alone. The
// size reported and accepted is one slot less than the ring uses, because a full ring must differ
// from an empty one.
NURVO_RESULT VtlpPckRcvFifo::SetFifoSize(int bytes)
{
    CritSecAutoLock lock(m_pLock);
    if (!m_Initialized)
        return NURVO_E_INTERNAL;
    if (bytes == (m_N - 1) * Slot)
        return NURVO_OK;
    if (!Vtlp::ValidFifoSize(bytes, m_Capacity))
        return NURVO_E_INVALID_SIZE;
    const int n = bytes / Slot + 1;
    for (int i = 0; i < m_Capacity; i++)
    {
        if (i < n && m_Slots[i] == nullptr)
        {
            m_Slots[i] = new (std::nothrow) unsigned char[Slot];
            // m_N is still the old count here, so after a failure the ring goes on with its former
            // size and contents.
            if (m_Slots[i] == nullptr)
                return NURVO_E_OUT_OF_MEM;
        }
        else if (i >= n && m_Slots[i] != nullptr)
        {
            delete[] m_Slots[i];
            m_Slots[i] = nullptr;
        }
    }
    m_N = n;
    ClearLocked();
    return NURVO_OK;
}

NURVO_RESULT VtlpPckRcvFifo::GetFifoSize(int& bytes)
{
    CritSecAutoLock lock(m_pLock);
    if (!m_Initialized)
        return NURVO_E_INTERNAL;
    bytes = (m_N - 1) * Slot;
    return NURVO_OK;
}

NURVO_RESULT VtlpPckRcvFifo::Write(uint16_t seqNum, uint32_t rxTime, const unsigned char* payload,
                                   uint16_t& firstMissing, int& numMissing)
{
    numMissing = 0;
    firstMissing = 0;
    if (payload == nullptr)
        return NURVO_E_INVALID_ARG;
    CritSecAutoLock lock(m_pLock);
    if (!m_Initialized)
        return NURVO_E_INTERNAL;

    int gap;
    if (m_First)
    {
        m_Expected = seqNum;
        m_First = false;
        gap = 0;
    }
    else
        gap = static_cast<int16_t>(static_cast<uint16_t>(seqNum - m_Expected));
    if (gap >= m_MaxGap || gap <= -m_N)
    {
        // The stream starts again at this datagram.
        m_Flags |= FlagDiscontinuity;
        gap = 0;
    }
    // An empty ring has N - 1 free slots. A negative gap passes the test below even with none
    // free, since it needs no new slot.
    const int free = Wrap(m_ReadSlot - m_WriteSlot - 1);
    if (free <= gap)
    {
        m_Flags |= FlagOverflow;
        // The payload is dropped, and moving the expected number past it keeps the next datagram
        // from reporting it as missing.
        m_Expected = static_cast<uint16_t>(seqNum + 1);
        return NURVO_OK;
    }
    const int slot = Wrap(m_WriteSlot + gap);
    if (gap < 0)
    {
        // A late datagram fills its place unless that was given up.
        if (m_State[slot] == Missing)
        {
            std::memcpy(m_Slots[slot], payload, Slot);
            m_State[slot] = Data;
        }
        return NURVO_OK;
    }
    if (gap > 0)
    {
        firstMissing = m_Expected;
        numMissing = gap;
        const int previous = Wrap(m_WriteSlot - 1);
        const bool interpolate = m_State[previous] != Empty;
        const uint32_t p = interpolate ? m_Time[previous] : rxTime;
        // Spreads the skipped slots evenly between the previous receive time and this one: 1000
        // and 1040 with a gap of 3 give 1010, 1020 and 1030. If the previous slot was already
        // read, they all get this datagram's time.
        const int64_t step =
            static_cast<int64_t>(static_cast<int32_t>(rxTime - p) / (gap + 1)) * 65536;
        for (int k = 1; k <= gap; k++)
        {
            const int s = Wrap(m_WriteSlot + k - 1);
            // A place given up must not hand out what the slot held before.
            std::memset(m_Slots[s], 0, Slot);
            m_State[s] = Missing;
            m_Time[s] = interpolate ? p + static_cast<uint32_t>((k * step) >> 16) : rxTime;
        }
    }
    std::memcpy(m_Slots[slot], payload, Slot);
    m_State[slot] = Data;
    m_Time[slot] = rxTime;
    m_Expected = static_cast<uint16_t>(seqNum + 1);
    m_WriteSlot = Wrap(slot + 1);
    return NURVO_OK;
}

// Runs while m_Phase still describes the slot before. With 188-byte packets and a phase of 940, 84
// bytes of a packet are in that slot, so the first dummy starts at (188 + 940 - 1,024) % 188 =
// 104. The bytes before it stay zero, and the last dummy is cut at the slot's end.
void VtlpPckRcvFifo::InsertDummyPackets(int slot)
{
    const int size = m_PacketSize;
    unsigned char* data = m_Slots[slot];
    for (int at = (size + m_Phase - Slot) % size; at < Slot; at += size)
        std::memcpy(data + at, m_Dummy.data(), static_cast<size_t>(std::min(size, Slot - at)));
}

// Commits slots strictly in order and stops at the first that is not due, so a later slot cannot
// overtake it. A missing slot can still be filled until it is committed here.
void VtlpPckRcvFifo::UpdateCommittedPackets(uint32_t now)
{
    for (;;)
    {
        const int s = Wrap(m_CommittedSlot + 1);
        const uint16_t state = m_State[s];
        if (s == m_WriteSlot || (state & 3) == Empty || (state & Committed))
            break;
        // The signed difference keeps the comparison right when the tick count wraps.
        if (static_cast<int32_t>(now - m_PlayoutDelayMs - m_Time[s]) < 0)
            break;
        if (m_PacketSize > 0)
        {
            if ((state & 3) == Missing)
            {
                InsertDummyPackets(s);
                m_Flags |= FlagDiscontinuity;
            }
            // m_Phase is the offset in the newest committed slot where its last whole packet ends.
            // For 188 bytes it goes from 1,024 to 940, then to 1,024 - 1,108 % 188 = 856.
            m_Phase = Slot - (2 * Slot - m_Phase) % m_PacketSize;
        }
        m_State[s] = static_cast<uint16_t>(state + Committed);
        m_CommittedSlot = s;
    }
}

int VtlpPckRcvFifo::LoadLocked()
{
    UpdateCommittedPackets(XpUtil::GetTickCount());
    // Two committed slots with a phase of 856 and nothing read give 856 + 2,048 - 0 - 1,024 =
    // 1,880 bytes, ten packets of 188.
    return m_Phase + Wrap(m_CommittedSlot - m_ReadSlot + 1) * Slot - m_ReadOffset - Slot;
}

NURVO_RESULT VtlpPckRcvFifo::GetFifoLoad(int& load)
{
    CritSecAutoLock lock(m_pLock);
    if (!m_Initialized)
        return NURVO_E_INTERNAL;
    load = LoadLocked();
    return NURVO_OK;
}

int VtlpPckRcvFifo::ReadableLimit() const
{
    // With N - 1 slots ready at most an incomplete packet is held back; a
    // larger request is served only when it happens to be ready.
    const int size = (m_N - 1) * Slot;
    return m_PacketSize > 0 ? size - (m_PacketSize - 1) : size;
}

// Polls every 10 ms and gives up the lock between tries so that Write can fill the ring. A
// negative time-out waits without limit, and n = 0 succeeds at once.
NURVO_RESULT VtlpPckRcvFifo::Read(unsigned char* buffer, int n, int timeoutMs)
{
    if (timeoutMs == 0)
        return NURVO_E_INVALID_TIMEOUT;
    if (n < 0 || (buffer == nullptr && n > 0))
        return NURVO_E_INVALID_ARG;
    const uint32_t start = XpUtil::GetTickCount();
    for (;;)
    {
        {
            CritSecAutoLock lock(m_pLock);
            if (!m_Initialized)
                return NURVO_E_INTERNAL;
            const int load = LoadLocked();
            // A request that is not ready and that the FIFO cannot be sure
            // to hold ready could wait for ever.
            if (load < n && n > ReadableLimit())
                return NURVO_E_INVALID_SIZE;
            if (load >= n)
            {
                int done = 0;
                while (done < n)
                {
                    const int s = m_ReadSlot;
                    const int take = std::min(Slot - m_ReadOffset, n - done);
                    std::memcpy(buffer + done, m_Slots[s] + m_ReadOffset, static_cast<size_t>(take));
                    done += take;
                    // Only a slot read to its end is freed for Write; a partly read one stays
                    // occupied, with m_ReadOffset marking where to go on.
                    if (m_ReadOffset + take == Slot)
                    {
                        m_State[s] = Empty;
                        m_ReadOffset = 0;
                        m_ReadSlot = Wrap(s + 1);
                    }
                    else
                    {
                        m_ReadOffset += take;
                        m_State[s] |= PartlyRead;
                    }
                }
                return NURVO_OK;
            }
        }
        if (timeoutMs > 0 && static_cast<int32_t>(XpUtil::GetTickCount() - start) >= timeoutMs)
            return NURVO_E_TIMEOUT;
        XpUtil::Sleep(10);
    }
}
