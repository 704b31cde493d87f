/*
 * Copies large blocks with non-temporal SSE2 stores on x86-64, and leaves small blocks, remainders
 * and other processors to memcpy.
 */
#include "Ky/EmuKyDmaCopy.h"

#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace {

// Below this a copy through the caches costs no more.
constexpr size_t StreamFrom = 4096;

} // namespace

void EmuKyDmaCopy(uint8_t* to, const uint8_t* from, size_t size)
{
#if defined(__x86_64__)
    if (size >= StreamFrom)
    {
        // The streaming store needs a 16-byte aligned target, so memcpy first covers the gap: an
        // address ending in 0x5 gives 11 bytes, an aligned one 0. At most 15 bytes go, well below
        // StreamFrom.
        const size_t head = (16 - reinterpret_cast<uintptr_t>(to) % 16) % 16;
        std::memcpy(to, from, head);
        to += head;
        from += head;
        size -= head;
        for (; size >= 64; size -= 64, to += 64, from += 64)
        {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 48));
            _mm_stream_si128(reinterpret_cast<__m128i*>(to), a);
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + 16), b);
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + 32), c);
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + 48), d);
        }
        // The stores are seen by other threads before the ring's offsets.
        _mm_sfence();
    }
#endif
    // Copies the tail of under 64 bytes, or the whole block if it was not streamed.
    std::memcpy(to, from, size);
}
