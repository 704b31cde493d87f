// Kit memory: 32-byte aligned so that vector code may use it.
#include "dvbmd.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
constexpr size_t kAlign = 32;
}

extern "C" void* dvbmd_malloc(size_t bytes)
{
    if (bytes == 0)
        bytes = 1;
    if (bytes > SIZE_MAX - kAlign)
        return nullptr;
    size_t rounded = (bytes + kAlign - 1) / kAlign * kAlign;
    return std::aligned_alloc(kAlign, rounded);
}

extern "C" void* dvbmd_mallocz(size_t bytes)
{
    void* p = dvbmd_malloc(bytes);
    if (p != nullptr)
        std::memset(p, 0, bytes == 0 ? 1 : bytes);
    return p;
}

extern "C" void dvbmd_free(void* p)
{
    std::free(p);
}
