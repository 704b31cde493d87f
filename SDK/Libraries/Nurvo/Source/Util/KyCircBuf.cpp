/*
 * Moves bytes through a ring whose two positions stay between 0 and m_Size - 1, equal positions
 * meaning empty. Write and Read clamp to Free and Load, copy in up to two pieces, then publish
 * their own position. Init replaces the buffer and both positions without synchronisation, so
 * neither side may be running.
 */
#include "Util/KyCircBuf.h"

#include "Util/Utility.h"

#include <algorithm>
#include <cstring>

KyCircBuf::~KyCircBuf()
{
    Utility::FreeAligned(m_pBuf);
}

NURVO_RESULT KyCircBuf::Init(int size)
{
    Utility::FreeAligned(m_pBuf);
    m_pBuf = size > 0 ? static_cast<unsigned char*>(Utility::MallocAligned(4096, size)) : nullptr;
    m_Size = m_pBuf != nullptr ? size : 0;
    m_Read = 0;
    m_Write = 0;
    return m_pBuf != nullptr ? NURVO_OK : NURVO_E_OUT_OF_MEM;
}

int KyCircBuf::Load() const
{
    const int read = m_Read.load(std::memory_order_acquire);
    const int write = m_Write.load(std::memory_order_acquire);
    return write >= read ? write - read : m_Size - read + write;
}

int KyCircBuf::Free() const
{
    return m_Size == 0 ? 0 : m_Size - 1 - Load();
}

int KyCircBuf::Write(const unsigned char* data, int length)
{
    const int count = std::max(0, std::min(length, Free()));
    int write = m_Write.load(std::memory_order_relaxed);
    // With m_Size 8, read 2 and write 6, Free is 3: two bytes go to the end, one to the start, and
    // write becomes 1.
    const int first = std::min(count, m_Size - write);
    std::memcpy(m_pBuf + write, data, first);
    std::memcpy(m_pBuf, data + first, count - first);
    write += count;
    if (write >= m_Size)
        write -= m_Size;
    m_Write.store(write, std::memory_order_release);
    return count;
}

void KyCircBuf::Read(unsigned char* to, int length)
{
    const int count = std::max(0, std::min(length, Load()));
    int read = m_Read.load(std::memory_order_relaxed);
    const int first = std::min(count, m_Size - read);
    std::memcpy(to, m_pBuf + read, first);
    std::memcpy(to + first, m_pBuf, count - first);
    read += count;
    if (read >= m_Size)
        read -= m_Size;
    // Released only after the copy, so the writer cannot overwrite bytes still being read.
    m_Read.store(read, std::memory_order_release);
}

void KyCircBuf::Reset()
{
    m_Read.store(m_Write.load(std::memory_order_acquire), std::memory_order_release);
}
