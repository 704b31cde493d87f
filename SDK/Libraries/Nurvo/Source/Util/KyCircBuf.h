// A byte ring between one writer and one reader: the writer advances only
// the write position and the reader only the read position, so the two run
// without a lock. Emptying it is the reader's move (the read position
// catches up with the write position).
#ifndef NURVO_UTIL_KYCIRCBUF_H
#define NURVO_UTIL_KYCIRCBUF_H

#include "Nurvo.h"

#include <atomic>

class KyCircBuf
{
public:
    KyCircBuf() = default;
    ~KyCircBuf();
    KyCircBuf(const KyCircBuf&) = delete;
    KyCircBuf& operator=(const KyCircBuf&) = delete;

    // A page-aligned ring of the size; NURVO_E_OUT_OF_MEM without memory.
    NURVO_RESULT Init(int size);
    int Size() const { return m_Size; }
    int Load() const;
    // Room for the writer (one byte stays free).
    int Free() const;
    // Writer: copies what fits; the bytes copied.
    int Write(const unsigned char* data, int length);
    // Reader: takes length bytes (at most the load).
    void Read(unsigned char* to, int length);
    // Reader: drops what the ring holds.
    void Reset();

private:
    unsigned char* m_pBuf = nullptr;
    int m_Size = 0;
    std::atomic<int> m_Read{0};
    std::atomic<int> m_Write{0};
};

#endif // NURVO_UTIL_KYCIRCBUF_H
