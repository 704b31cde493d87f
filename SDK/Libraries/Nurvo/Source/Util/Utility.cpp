#include "Util/Utility.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

//-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// Aligned memory: the 8 bytes before the aligned block hold the address that
// the allocator returned.

void* Utility::MallocAligned(int alignment, int size)
{
    if (alignment < 1 || (alignment & (alignment - 1)) != 0 || size < 0)
        return nullptr;
    const size_t a = static_cast<size_t>(alignment);
    void* raw = std::malloc(a + static_cast<size_t>(size) - 1 + sizeof(void*));
    if (raw == nullptr)
        return nullptr;
    uintptr_t block = (reinterpret_cast<uintptr_t>(raw) + a + sizeof(void*) - 1) & ~(uintptr_t(a) - 1);
    std::memcpy(reinterpret_cast<void*>(block - sizeof(void*)), &raw, sizeof(void*));
    return reinterpret_cast<void*>(block);
}

void Utility::FreeAligned(void* block)
{
    if (block == nullptr)
        return;
    void* raw;
    std::memcpy(&raw, static_cast<char*>(block) - sizeof(void*), sizeof(void*));
    std::free(raw);
}
