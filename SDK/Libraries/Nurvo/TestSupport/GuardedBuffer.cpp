/*
 * Maps the whole pages of the buffer plus one page on each side without any access, then opens
 * only the pages between, so the outer two stay as guards.
 */
#include "GuardedBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>

GuardedBuffer::GuardedBuffer(size_t size, Placement placement) : m_Map(nullptr), m_MapSize(0), m_Data(nullptr), m_Size(size)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // A size of 0 gives no body pages: the two guards adjoin and mprotect is skipped.
    const size_t body = (size + page - 1) / page * page;
    m_MapSize = body + 2 * page;
    m_Map = mmap(nullptr, m_MapSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m_Map == MAP_FAILED)
        throw std::runtime_error("GuardedBuffer: mmap failed");
    uint8_t* first = static_cast<uint8_t*>(m_Map) + page;
    if (body != 0 && mprotect(first, body, PROT_READ | PROT_WRITE) != 0)
    {
        munmap(m_Map, m_MapSize);
        throw std::runtime_error("GuardedBuffer: mprotect failed");
    }
    m_Data = placement == AT_START ? first : first + body - size;
}

GuardedBuffer::~GuardedBuffer() { munmap(m_Map, m_MapSize); }
