// Byte ring with blocking, time-limited reads and writes: one producer and
// one consumer thread. Four bytes always stay unused so that a full ring
// never looks empty. A time-out of 0 never waits, -1 waits without limit.
#ifndef NURVO_SOFTMODEM_MODFIFO_H
#define NURVO_SOFTMODEM_MODFIFO_H

#include "Xp/Xp.h"

#include <cstdint>

class ModFifo
{
public:
    ModFifo();
    ~ModFifo();
    ModFifo(const ModFifo&) = delete;
    ModFifo& operator=(const ModFifo&) = delete;

    // A ring of size bytes starting on a 4,096-byte boundary; 4126 when one
    // exists, 4127 when memory cannot be had.
    NURVO_RESULT Allocate(int size);
    NURVO_RESULT Release();

    bool IsItemsAvailable(int n);
    bool IsSpaceAvailable(int n);
    int GetLoad();
    int GetFree();
    int Size() const { return m_Size; }

    // Readable (writable) bytes at the read (write) position without wrapping,
    // once at least minimum are loaded (free); the pointer is not advanced.
    NURVO_RESULT GetReadPtr(uint8_t*& ptr, int& count, int minimum, int timeoutMs);
    NURVO_RESULT GetWritePtr(uint8_t*& ptr, int& count, int minimum, int timeoutMs);
    NURVO_RESULT ReleaseReadPtr(int n);
    NURVO_RESULT ReleaseWritePtr(int n);
    // Copies length bytes in once that much space is free.
    NURVO_RESULT Write(const uint8_t* data, int length, int timeoutMs);
    // Copies length bytes from the read position without consuming them; 4130
    // when fewer are loaded.
    NURVO_RESULT Peek(uint8_t* dest, int length);

private:
    int LoadLocked() const;
    // Moves a pointer on by n with wrap and wakes the other side if it waits.
    void Advance(uint8_t*& pointer, int n, bool& waiting, IXpEvent* wake);
    int FreeLocked() const { return m_Size - LoadLocked() - 4; }
    // Waits under the lock until ready() holds; returns with the lock held
    // on success and released on failure.
    template <typename Ready> NURVO_RESULT WaitLocked(Ready ready, bool reader, int timeoutMs);

    IXpEvent* m_DataAvail;
    IXpEvent* m_SpaceAvail;
    bool m_ReaderWaiting;
    bool m_WriterWaiting;
    IXpCritSec* m_Lock;
    uint8_t* m_Start;
    uint8_t* m_End;
    int m_Size;
    uint8_t* m_Read;
    uint8_t* m_Write;
    bool m_Ready;   // events and lock initialised
};

#endif // NURVO_SOFTMODEM_MODFIFO_H
