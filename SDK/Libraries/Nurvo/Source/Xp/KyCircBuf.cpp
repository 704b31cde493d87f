/*
 * Allocates and frees the buffer's aligned storage on top of malloc. Each block carries its raw
 * malloc pointer just before the aligned address, so memory from MallocAligned must go back
 * through FreeAligned and not through free.
 */
#include "Xp/KyCircBuf.h"

#include <cstdlib>
#include <cstring>

void* KyCircBuf::MallocAligned(int size, int alignment)
{
    if (size < 0 || alignment <= 0 || (alignment & (alignment - 1)) != 0)
        return nullptr;
    const size_t extra = static_cast<size_t>(alignment) - 1 + sizeof(void*);
    void* raw = std::malloc(static_cast<size_t>(size) + extra);
    if (raw == nullptr)
        return nullptr;
    const uintptr_t first = reinterpret_cast<uintptr_t>(raw) + sizeof(void*);
    // Rounds up to the next multiple: with alignment 16, first = 0x1008 gives 0x1017 & ~0xF =
    // 0x1010, and the raw pointer goes to 0x1008.
    const uintptr_t aligned = (first + alignment - 1) & ~static_cast<uintptr_t>(alignment - 1);
    std::memcpy(reinterpret_cast<void*>(aligned - sizeof(void*)), &raw, sizeof(void*));
    return reinterpret_cast<void*>(aligned);
}

void KyCircBuf::FreeAligned(void* memory)
{
    if (memory == nullptr)
        return;
    void* raw;
    std::memcpy(&raw, static_cast<unsigned char*>(memory) - sizeof(void*), sizeof(void*));
    std::free(raw);
}

void KyCircBuf::Deleter::operator()(KyCircBuf* buffer) const
{
    if (buffer == nullptr)
        return;
    FreeAligned(buffer->m_pStart);
    delete buffer;
}
