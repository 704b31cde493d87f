/*
 * Makes and checks the test pattern, and moves bytes through the ring that carries data from one
 * port to another. A pattern word depends only on its byte position, so a maker and a checker
 * agree as long as each keeps its own position. Put and Take hold the ring's lock for the whole
 * copy and move less than asked when it is full or empty.
 */
#include "Ky/EmuKyStream.h"

#include <algorithm>
#include <cstring>

namespace {

// The word index is cut to 32 bits, so the pattern repeats after 16 GiB.
uint32_t PatternWord(int pattern, uint64_t word)
{
    const uint32_t value = static_cast<uint32_t>(word);
    return pattern == 0 ? value : ~value;
}

} // namespace

void EmuKyFillPattern(int pattern, uint64_t pos, uint8_t* data, size_t size)
{
    size_t i = 0;
    // A start inside a word: its remaining bytes first.
    while (i < size && (pos + i) % 4 != 0)
    {
        const uint32_t word = PatternWord(pattern, (pos + i) / 4);
        // Position 5 lies in word 1 at byte 1, so the shift is 8 bits.
        data[i] = static_cast<uint8_t>(word >> (8 * ((pos + i) % 4)));
        ++i;
    }
    for (; i + 4 <= size; i += 4)
    {
        const uint32_t word = PatternWord(pattern, (pos + i) / 4);
        std::memcpy(data + i, &word, 4);
    }
    for (; i < size; ++i)
    {
        const uint32_t word = PatternWord(pattern, (pos + i) / 4);
        data[i] = static_cast<uint8_t>(word >> (8 * ((pos + i) % 4)));
    }
}

uint32_t EmuKyCheckPattern(int pattern, uint64_t pos, const uint8_t* data, size_t size)
{
    uint32_t errors = 0;
    // A rest of fewer than 4 bytes is not compared.
    for (size_t i = 0; i + 4 <= size; i += 4)
    {
        uint32_t word;
        std::memcpy(&word, data + i, 4);
        if (word != PatternWord(pattern, (pos + i) / 4))
            ++errors;
    }
    return errors;
}

size_t EmuKyStream::Loop::Put(const uint8_t* from, size_t size)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    // The ring gets its memory at the first Put, so an unused loop costs none.
    if (m_Bytes.empty())
        m_Bytes.resize(Capacity);
    size = std::min(size, Capacity - m_Count);
    size_t tail = (m_Head + m_Count) % Capacity;
    for (size_t done = 0; done < size;)
    {
        const size_t piece = std::min(size - done, Capacity - tail);
        std::memcpy(m_Bytes.data() + tail, from + done, piece);
        done += piece;
        tail = (tail + piece) % Capacity;
    }
    m_Count += size;
    return size;
}

size_t EmuKyStream::Loop::Take(uint8_t* to, size_t size)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    size = std::min(size, m_Count);
    for (size_t done = 0; done < size;)
    {
        const size_t piece = std::min(size - done, Capacity - m_Head);
        std::memcpy(to + done, m_Bytes.data() + m_Head, piece);
        done += piece;
        m_Head = (m_Head + piece) % Capacity;
    }
    m_Count -= size;
    return size;
}
