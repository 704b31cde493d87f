/*
 * Keeps bytes in a ring described by a head index and a load, with copies split in two where they
 * cross the end. The ring itself always has the maximum length once used; the size just limits the
 * load, so changing it moves no bytes.
 */
#include "Core/EmuByteFifo.h"

#include <algorithm>
#include <cstring>

EmuByteFifo::EmuByteFifo(size_t maxSize) : m_Max(maxSize), m_Size(maxSize) {}

void EmuByteFifo::SetSize(size_t size)
{
    m_Size = size == 0 || size > m_Max ? m_Max : size;
    if (m_Load > m_Size)
        m_Load = m_Size;
}

size_t EmuByteFifo::Push(const uint8_t* data, size_t count)
{
    count = std::min(count, Room());
    if (count == 0)
        return 0;
    if (m_Ring.empty())
        m_Ring.resize(m_Max);
    size_t tail = (m_Head + m_Load) % m_Ring.size();
    // In a ring of 8 with head 6 and load 1, the tail is 7: pushing 3 bytes puts 1 at the end and
    // 2 at the start.
    size_t first = std::min(count, m_Ring.size() - tail);
    std::memcpy(&m_Ring[tail], data, first);
    std::memcpy(&m_Ring[0], data + first, count - first);
    m_Load += count;
    return count;
}

size_t EmuByteFifo::Pop(uint8_t* data, size_t count)
{
    count = std::min(count, m_Load);
    if (count == 0)
        return 0;
    size_t first = std::min(count, m_Ring.size() - m_Head);
    if (data != nullptr)
    {
        std::memcpy(data, &m_Ring[m_Head], first);
        std::memcpy(data + first, &m_Ring[0], count - first);
    }
    m_Head = (m_Head + count) % m_Ring.size();
    m_Load -= count;
    return count;
}

void EmuByteFifo::Clear()
{
    m_Head = 0;
    m_Load = 0;
}
