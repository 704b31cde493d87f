/*
 * Copies and sizes the buffer behind a packet's user words, and indexes the packets found in a
 * received frame. The index stores each accepted record once in a fixed table and files pointers
 * to it under a line key and, for HANC and VANC, an identity key. Look-ups rebuild the same key
 * and return a reference to the stored list, so what they return is good until Clear.
 */
#include "Matrix/AncPacket.h"

#include <algorithm>
#include <new>

AncPacket::AncPacket(const AncPacket& other)
{
    *this = other;
}

AncPacket& AncPacket::operator=(const AncPacket& other)
{
    // Without this test, self-assignment would free the words it is about to copy.
    if (this == &other)
        return *this;
    m_Did = other.m_Did;
    m_SdidOrDbn = other.m_SdidOrDbn;
    m_Checksum = other.m_Checksum;
    m_Line = other.m_Line;
    delete[] m_pUserWords;
    // Pointer and sizes are reset before the allocation, so if new throws, the destructor finds no
    // stale pointer.
    m_pUserWords = nullptr;
    m_Capacity = 0;
    m_NumUserWords = 0;
    if (other.m_pUserWords && other.m_Capacity > 0)
    {
        m_pUserWords = new uint16_t[other.m_Capacity];
        m_Capacity = other.m_Capacity;
        // A word count outside 1 to capacity leaves the copy with an allocated buffer but zero
        // user words.
        if (other.m_NumUserWords >= 1 && other.m_NumUserWords <= other.m_Capacity)
        {
            std::copy(other.m_pUserWords, other.m_pUserWords + other.m_NumUserWords, m_pUserWords);
            m_NumUserWords = other.m_NumUserWords;
        }
    }
    return *this;
}

NURVO_RESULT AncPacket::Create(const uint16_t* words, int count)
{
    if (count < 0)
        return NURVO_E_INVALID_SIZE;
    // A buffer that is large enough is reused and keeps its larger capacity.
    if (!m_pUserWords || m_Capacity < count)
    {
        delete[] m_pUserWords;
        m_pUserWords = nullptr;
        m_Capacity = 0;
        // A count of 0 still allocates one word, so the pointer is non-null while m_Capacity stays
        // 0.
        m_pUserWords = new (std::nothrow) uint16_t[count > 0 ? count : 1];
        if (!m_pUserWords)
            return NURVO_E_OUT_OF_MEM;
        m_Capacity = count;
    }
    m_Did = m_SdidOrDbn = m_Line = -1;
    m_NumUserWords = 0;
    // With null words the call just reserves room: the user word count stays 0.
    if (words)
    {
        std::copy(words, words + count, m_pUserWords);
        m_NumUserWords = count;
    }
    return NURVO_OK;
}

void AncPacket::Destroy()
{
    delete[] m_pUserWords;
    m_pUserWords = nullptr;
    m_Did = m_SdidOrDbn = m_Line = -1;
    m_NumUserWords = 0;
    m_Capacity = 0;
}

//-----------------------------------------------------------------------------

int AncPktId::LineKey(int line, int space, int stream)
{
    const unsigned s = stream == 1 ? 2u : stream == 2 ? 1u : 0u;
    unsigned key = (static_cast<unsigned>(line) & 0xFFF) | 0x0FF00000u | (s << 28);
    if (space == AncCode::SPACE_HANC)
        key |= 0x80000000u;
    return static_cast<int>(key);
}

int AncPktId::IdKey(int did, int sdid, int stream)
{
    // DID 0x61 with SDID 0x02 in luma gives 0x16102FFF; DID 0xE7 in luma gives 0x1E700FFF whatever
    // the DBN. The space is not part of the key because HANC and VANC have separate maps.
    unsigned key = stream == 1 ? 0x20000000u : stream == 2 ? 0x10000000u : 0u;
    key |= (static_cast<unsigned>(did) & 0xFF) << 20;
    if ((did & 0x80) == 0)
        key |= (static_cast<unsigned>(sdid) & 0xFF) << 12;
    return static_cast<int>(key | 0xFFF);
}

//-----------------------------------------------------------------------------

AncCacheToc::AncCacheToc() : m_Records(CAPACITY) {}

NURVO_RESULT AncCacheToc::AddPacket(const AncPktInfo& info)
{
    if (m_NumUsed >= CAPACITY)
        return NURVO_E_INTERNAL;
    // The table gets its full size in the constructor and must not grow, since the lists hold raw
    // pointers into it.
    AncPktInfo* rec = &m_Records[m_NumUsed++];
    *rec = info;
    m_Lines[AncPktId::LineKey(info.m_Line, info.m_Space, info.m_Stream)].push_back(rec);
    const int id = AncPktId::IdKey(info.m_Did, info.m_SdidOrDbn, info.m_Stream);
    if (info.m_Space == AncCode::SPACE_HANC)
        m_Hanc[id].push_back(rec);
    else if (info.m_Space == AncCode::SPACE_VANC)
        m_Vanc[id].push_back(rec);
    return NURVO_OK;
}

const AncCacheToc::PktList& AncCacheToc::Find(const std::map<int, PktList>& map, int key)
{
    // Static, so the reference returned for a missing key stays valid after the call.
    static const PktList empty;
    const auto it = map.find(key);
    return it == map.end() ? empty : it->second;
}

const AncCacheToc::PktList& AncCacheToc::GetLine(int line, int space, int stream) const
{
    return Find(m_Lines, AncPktId::LineKey(line, space, stream));
}

const AncCacheToc::PktList& AncCacheToc::GetPackets(int did, int sdid, int space, int stream) const
{
    return Find(space == AncCode::SPACE_HANC ? m_Hanc : m_Vanc, AncPktId::IdKey(did, sdid, stream));
}

void AncCacheToc::Clear()
{
    // The keys of an ordinary frame stay with empty arrays, which keep their
    // room for the next frame (a look-up finds nothing either way); a map
    // that noise has filled with keys is emptied.
    for (std::map<int, PktList>* map : {&m_Hanc, &m_Vanc, &m_Lines})
    {
        if (map->size() > KEPT_KEYS)
        {
            map->clear();
            continue;
        }
        for (auto& entry : *map)
            entry.second.clear();
    }
    // Old records are not wiped; AddPacket overwrites them from the start, so pointers taken
    // before Clear must not be kept.
    m_NumUsed = 0;
}
