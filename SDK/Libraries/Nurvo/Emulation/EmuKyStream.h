// The data path of one port of the emulated block-based card, as its stream
// blocks share it: the burst FIFO between the port's source or sink and its
// DMA channel, the test source (receive) or sink (transmit), and the byte
// count that the accumulation FIFO samples. The device-wide stream (port -1)
// holds the port the accumulation switch selects.
//
// Every field is guarded by m_Mutex except the atomics.
#ifndef NURVO_EMULATION_EMUKYSTREAM_H
#define NURVO_EMULATION_EMUKYSTREAM_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

struct EmuKyStream
{
    std::mutex m_Mutex;

    // Burst FIFO: size 0 when the port has none (the path then buffers
    // DefaultFifo bytes). The maxima since the last clear.
    static constexpr int DefaultFifo = 65536;
    int m_FifoSize = 0;
    int64_t m_FifoLoad = 0;
    int64_t m_FifoMaxLoad = 0;
    int64_t m_FifoMaxFree = 0;
    int m_FifoMode = 0;
    uint32_t m_Flows = 0;               // overflows (receive), underflows (transmit)

    // Test source or sink: mode -1 while the port has none.
    int m_TestMode = -1;
    int64_t m_TestRate = -1;            // bytes per second; -1 the fastest
    int m_Pattern = 0;
    bool m_Check = false;
    uint32_t m_Errors = 0;
    uint64_t m_PatternPos = 0;          // bytes of the pattern made or checked

    // Bytes the DMA channel moved; the accumulation FIFO's measure.
    std::atomic<uint64_t> m_Bytes{0};
    // Device-wide stream: the port index the accumulation FIFO counts.
    std::atomic<int> m_AccuPort{0};
    // Bytes per second of a modulator port's sample clock (its up-sampler's
    // NCO), which paces the DMA channel instead of its own rate; 0: none.
    std::atomic<int64_t> m_SampleByteRate{0};

    int FifoCapacity() const { return m_FifoSize > 0 ? m_FifoSize : DefaultFifo; }
    void NoteFifo()
    {
        if (m_FifoLoad > m_FifoMaxLoad)
            m_FifoMaxLoad = m_FifoLoad;
        if (FifoCapacity() - m_FifoLoad > m_FifoMaxFree)
            m_FifoMaxFree = FifoCapacity() - m_FifoLoad;
    }
};

// The two test patterns: 32-bit little-endian words counting up (pattern 0)
// or their complement (pattern 1), from byte position pos on.
void EmuKyFillPattern(int pattern, uint64_t pos, uint8_t* data, size_t size);
// The 32-bit words of data (from byte position pos, a multiple of 4) that
// differ from the pattern.
uint32_t EmuKyCheckPattern(int pattern, uint64_t pos, const uint8_t* data, size_t size);

#endif // NURVO_EMULATION_EMUKYSTREAM_H
