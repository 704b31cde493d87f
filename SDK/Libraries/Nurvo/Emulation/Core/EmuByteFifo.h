// A byte FIFO of an emulated port: a ring of a fixed maximum whose usable
// size can be set lower, as a card's transmit and receive FIFOs. The memory
// is taken when the first byte arrives. It holds no lock: its owner
// serialises every use.
#ifndef NURVO_EMULATION_EMUBYTEFIFO_H
#define NURVO_EMULATION_EMUBYTEFIFO_H

#include <cstddef>
#include <cstdint>
#include <vector>

class EmuByteFifo
{
public:
    explicit EmuByteFifo(size_t maxSize);

    size_t MaxSize() const { return m_Max; }
    size_t Size() const { return m_Size; }
    // A size of 0 or above the maximum selects the maximum; bytes beyond the
    // new size are dropped.
    void SetSize(size_t size);
    size_t Load() const { return m_Load; }
    size_t Room() const { return m_Size - m_Load; }

    // Take as many of the bytes as fit; the count taken.
    size_t Push(const uint8_t* data, size_t count);
    // Give at most count bytes, oldest first; the count given. A null
    // destination drops them.
    size_t Pop(uint8_t* data, size_t count);
    void Clear();

private:
    std::vector<uint8_t> m_Ring;   // empty, or m_Max bytes
    size_t m_Max;
    size_t m_Size;
    size_t m_Head = 0;      // next byte to pop
    size_t m_Load = 0;
};

#endif // NURVO_EMULATION_EMUBYTEFIFO_H
