/*
 * Passes bytes from one producer thread to one consumer thread through a ring whose positions are
 * guarded by one lock. The producer copies in with Write or fills the ring in place between
 * GetWritePtr and ReleaseWritePtr; the consumer copies with Peek or reads in place between
 * GetReadPtr and ReleaseReadPtr. A side that finds too little data or room sets its waiting flag
 * and sleeps on its event until the other side moves on. Allocate must succeed before data can
 * flow.
 */
#include "SoftModem/ModFifo.h"

#include <cstdlib>
#include <cstring>

ModFifo::ModFifo()
    : m_DataAvail(Xp::Instance()->NewEvent()), m_SpaceAvail(Xp::Instance()->NewEvent()),
      m_ReaderWaiting(false), m_WriterWaiting(false), m_Lock(Xp::Instance()->NewCritSec()),
      m_Start(nullptr), m_End(nullptr), m_Size(0), m_Read(nullptr), m_Write(nullptr), m_Ready(false)
{
    // Codes below 4096 count as success. If an event or the lock cannot be made or initialised,
    // m_Ready stays false and Allocate reports out of memory.
    m_Ready = m_DataAvail != nullptr && m_SpaceAvail != nullptr && m_Lock != nullptr
              && m_DataAvail->Init(false) < 4096 && m_SpaceAvail->Init(false) < 4096
              && m_Lock->Init() < 4096;
}

ModFifo::~ModFifo()
{
    Release();
    for (IXpEvent* e : {m_DataAvail, m_SpaceAvail})
    {
        if (e != nullptr)
        {
            e->Close();
            delete e;
        }
    }
    if (m_Lock != nullptr)
    {
        m_Lock->Close();
        delete m_Lock;
    }
}

NURVO_RESULT ModFifo::Allocate(int size)
{
    if (m_Start != nullptr)
        return NURVO_E_INTERNAL;
    if (!m_Ready || size <= 4)
        return size <= 4 ? NURVO_E_INVALID_SIZE : NURVO_E_OUT_OF_MEM;
    uint8_t* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size) + 4095 + 8));
    if (block == nullptr)
        return NURVO_E_OUT_OF_MEM;
    // The 4,103 extra bytes allow rounding up to a page with at least 8 bytes in front, where the
    // malloc pointer is kept for Release. A block at 0x1010 gives 0x2017 before masking and starts
    // at 0x2000.
    uintptr_t start = (reinterpret_cast<uintptr_t>(block) + 8 + 4095) & ~uintptr_t(4095);
    m_Start = reinterpret_cast<uint8_t*>(start);
    std::memcpy(m_Start - 8, &block, sizeof block);
    m_Size = size;
    m_End = m_Start + size;
    m_Read = m_Write = m_Start;
    return NURVO_OK;
}

NURVO_RESULT ModFifo::Release()
{
    if (m_Start != nullptr)
    {
        uint8_t* block = nullptr;
        std::memcpy(&block, m_Start - 8, sizeof block);
        std::free(block);
        m_Start = m_End = m_Read = m_Write = nullptr;
        m_Size = 0;
    }
    return NURVO_OK;
}

int ModFifo::LoadLocked() const
{
    if (m_Start == nullptr)
        return 0;
    // In a ring of 100 with read at 90 and write at 10 the load is 100 - 80 = 20. Equal positions
    // mean empty.
    return m_Write >= m_Read ? static_cast<int>(m_Write - m_Read)
                             : m_Size - static_cast<int>(m_Read - m_Write);
}

int ModFifo::GetLoad()
{
    m_Lock->Lock();
    int load = LoadLocked();
    m_Lock->Unlock();
    return load;
}

int ModFifo::GetFree()
{
    m_Lock->Lock();
    int free = m_Start == nullptr ? 0 : FreeLocked();
    m_Lock->Unlock();
    return free;
}

bool ModFifo::IsItemsAvailable(int n) { return GetLoad() >= n; }
bool ModFifo::IsSpaceAvailable(int n) { return GetFree() >= n; }

template <typename Ready>
NURVO_RESULT ModFifo::WaitLocked(Ready ready, bool reader, int timeoutMs)
{
    m_Lock->Lock();
    // The condition is tested again after each wake-up. The waiting flag is set while the lock is
    // still held, so the other side cannot move on without seeing it; the lock is then dropped,
    // because that side needs it to advance.
    while (!ready())
    {
        if (timeoutMs == 0 || m_Start == nullptr)
        {
            m_Lock->Unlock();
            return NURVO_E_TIMEOUT;
        }
        (reader ? m_ReaderWaiting : m_WriterWaiting) = true;
        m_Lock->Unlock();
        IXpEvent* ev = reader ? m_DataAvail : m_SpaceAvail;
        NURVO_RESULT rc = timeoutMs < 0 ? ev->Wait() : ev->WaitTimeout(static_cast<unsigned>(timeoutMs));
        if (rc >= 4096)
            return rc;
        m_Lock->Lock();
    }
    return NURVO_OK;
}

NURVO_RESULT ModFifo::GetReadPtr(uint8_t*& ptr, int& count, int minimum, int timeoutMs)
{
    NURVO_RESULT rc = WaitLocked([&] { return LoadLocked() >= minimum; }, true, timeoutMs);
    if (rc != NURVO_OK)
        return rc;
    ptr = m_Read;
    // The count stops at the ring end and so can be below minimum: 30 bytes loaded from position
    // 90 of 100 give 10.
    count = m_Write >= m_Read ? static_cast<int>(m_Write - m_Read) : static_cast<int>(m_End - m_Read);
    m_Lock->Unlock();
    return NURVO_OK;
}

NURVO_RESULT ModFifo::GetWritePtr(uint8_t*& ptr, int& count, int minimum, int timeoutMs)
{
    NURVO_RESULT rc = WaitLocked([&] { return FreeLocked() >= minimum; }, false, timeoutMs);
    if (rc != NURVO_OK)
        return rc;
    ptr = m_Write;
    int toEnd = static_cast<int>(m_End - m_Write);
    int free = FreeLocked();
    count = free < toEnd ? free : toEnd;
    m_Lock->Unlock();
    return NURVO_OK;
}

void ModFifo::Advance(uint8_t*& pointer, int n, bool& waiting, IXpEvent* wake)
{
    m_Lock->Lock();
    if (m_Start != nullptr)
    {
        // n must not exceed the count handed out; one subtraction is then enough to wrap.
        pointer += n;
        if (pointer >= m_End)
            pointer -= m_Size;
        if (waiting)
        {
            waiting = false;
            wake->Set();
        }
    }
    m_Lock->Unlock();
}

NURVO_RESULT ModFifo::ReleaseReadPtr(int n)
{
    Advance(m_Read, n, m_WriterWaiting, m_SpaceAvail);
    return NURVO_OK;
}

NURVO_RESULT ModFifo::ReleaseWritePtr(int n)
{
    Advance(m_Write, n, m_ReaderWaiting, m_DataAvail);
    return NURVO_OK;
}

NURVO_RESULT ModFifo::Write(const uint8_t* data, int length, int timeoutMs)
{
    if (length < 0)
        return NURVO_E_INVALID_SIZE;
    NURVO_RESULT rc = WaitLocked([&] { return FreeLocked() >= length; }, false, timeoutMs);
    if (rc != NURVO_OK)
        return rc;
    // A block that crosses the ring end goes in two parts: 30 bytes at position 90 of 100 are
    // copied as 10 and 20.
    int first = static_cast<int>(m_End - m_Write);
    if (first > length)
        first = length;
    std::memcpy(m_Write, data, static_cast<size_t>(first));
    std::memcpy(m_Start, data + first, static_cast<size_t>(length - first));
    m_Write += length;
    if (m_Write >= m_End)
        m_Write -= m_Size;
    if (m_ReaderWaiting)
    {
        m_ReaderWaiting = false;
        m_DataAvail->Set();
    }
    m_Lock->Unlock();
    return NURVO_OK;
}

NURVO_RESULT ModFifo::Peek(uint8_t* dest, int length)
{
    if (length < 0 || GetLoad() < length)
        return NURVO_E_INSUF_LOAD;
    if (length == 0)
        return NURVO_OK;
    m_Lock->Lock();
    // The lock was released after the load was checked, but with a single consumer the load can
    // only have grown since.
    int first = static_cast<int>(m_End - m_Read);
    if (first > length)
        first = length;
    std::memcpy(dest, m_Read, static_cast<size_t>(first));
    std::memcpy(dest + first, m_Start, static_cast<size_t>(length - first));
    m_Lock->Unlock();
    return NURVO_OK;
}
