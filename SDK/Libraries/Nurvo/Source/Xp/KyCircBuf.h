// Circular byte buffer: its page-aligned storage.
#ifndef NURVO_XP_KYCIRCBUF_H
#define NURVO_XP_KYCIRCBUF_H

#include <cstdint>

struct KyCircBuf
{
    unsigned char* m_pStart = nullptr;  // storage
    unsigned char* m_pEnd = nullptr;    // m_pStart + m_Size
    uint32_t m_Size = 0;
    unsigned char* m_pRead = nullptr;
    unsigned char* m_pWrite = nullptr;

    // Storage of size bytes at a multiple of alignment (a power of two); the
    // address of the underlying allocation sits in the 8 bytes before the
    // returned address. Null when the allocation fails or the arguments are
    // not usable.
    static void* MallocAligned(int size, int alignment);
    // Gives back storage from MallocAligned; null is allowed.
    static void FreeAligned(void* memory);

    // Deleter of a buffer: frees its storage, then the buffer object.
    struct Deleter
    {
        void operator()(KyCircBuf* buffer) const;
    };
};

#endif // NURVO_XP_KYCIRCBUF_H
