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
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

class EmuKySdiTx;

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
    int64_t m_TestTopRate = -1;         // the fastest the test goes; -1 as the ring allows
    int m_Pattern = 0;
    bool m_Check = false;
    uint32_t m_Errors = 0;
    uint64_t m_PatternPos = 0;          // bytes of the pattern made or checked

    // Bytes the DMA channel moved; the accumulation FIFO's measure.
    std::atomic<uint64_t> m_Bytes{0};
    // The rate (bytes per second; 0 when unpaced) the channel moved them at
    // since its last step, and when that step was: the bytes in between
    // flow evenly.
    int64_t m_PacedRate = 0;
    std::chrono::steady_clock::time_point m_BytesAt;
    // When the pace last changed outside the channel (a test starting, its
    // top rate changing): the channel runs at the new rate from then on.
    std::chrono::steady_clock::time_point m_PaceSince;
    // Device-wide stream: the port index the accumulation FIFO counts.
    std::atomic<int> m_AccuPort{0};
    // Bytes per second of a modulator port's sample clock (its up-sampler's
    // NCO), which paces the DMA channel instead of its own rate; 0: none.
    std::atomic<int64_t> m_SampleByteRate{0};
    // Junk bytes a demodulator's built-in stream carries next (a loss of
    // synchronisation the tests inject).
    std::atomic<int64_t> m_SyncLossBytes{0};

    // ASI receiver of the port: what its block sets and what it sees on the
    // line that feeds it (an output port's transmitter, EmuKyAsiLine).
    struct AsiReceiver
    {
        bool m_Fed = false;             // an ASI line ends here
        int m_Mode = 0;                 // operational mode
        int m_PacketMode = 0;
        int m_Polarity = 0;
        int m_SyncMode = 0;
        bool m_ClockDetect = false;
        bool m_Lock = false;
        int m_PacketSizeCode = 0;       // 1: 188-byte packets, 2: 204
        int m_Rate = 0;                 // bits per second
        uint32_t m_Violations = 0;
        std::deque<uint8_t> m_Records;  // transparent-packet records for the DMA
    } m_AsiRx;

    // Bytes a transmit channel of another port fed into this port (a loop
    // the receive channel of a "loop = true" block takes from), in order.
    // Guarded by its own lock: the feeding channel holds its own stream's.
    class Loop
    {
    public:
        static constexpr size_t Capacity = 8 << 20;
        size_t Free()
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            return Capacity - m_Count;
        }
        size_t Load()
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            return m_Count;
        }
        // Both move what fits and give the count.
        size_t Put(const uint8_t* from, size_t size);
        size_t Take(uint8_t* to, size_t size);
        void Clear()
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            m_Head = 0;
            m_Count = 0;
        }

    private:
        std::mutex m_Mutex;
        std::vector<uint8_t> m_Bytes;
        size_t m_Head = 0;
        size_t m_Count = 0;
    };
    Loop m_Loop;
    // The SDI line that ends at this port: the serialised frames an output
    // port sends while its I/O standard is an SDI standard, in order.
    Loop m_SdiLine;
    // The video standard the SDI line carries while its sender runs; -1 none.
    std::atomic<int> m_SdiLineStd{-1};
    // The memoryless SDI output of the port (EmuKySdiTx.h), null without.
    std::atomic<EmuKySdiTx*> m_pSdiTx{nullptr};

    int FifoCapacity() const { return m_FifoSize > 0 ? m_FifoSize : DefaultFifo; }
    // The rate a running test moves data at (bytes per second; <= 0 the fastest).
    int64_t TestRate() const
    {
        if (m_TestTopRate > 0 && (m_TestRate <= 0 || m_TestRate > m_TestTopRate))
            return m_TestTopRate;
        return m_TestRate;
    }
    // The pace changes now: the bytes until now count at the old one.
    void Repace(int64_t rate, std::chrono::steady_clock::time_point now)
    {
        if (m_PacedRate > 0 && now > m_BytesAt)
            m_Bytes += static_cast<uint64_t>(static_cast<double>(m_PacedRate) *
                                             std::chrono::duration<double>(now - m_BytesAt).count());
        m_PacedRate = rate > 0 ? rate : 0;
        m_BytesAt = now;
        m_PaceSince = now;
    }
    // The bytes moved until a time near the last step, a paced flow counted
    // evenly on either side of it.
    uint64_t BytesNow(std::chrono::steady_clock::time_point at) const
    {
        const uint64_t bytes = m_Bytes.load();
        if (m_PacedRate <= 0)
            return bytes;
        const double flow =
            static_cast<double>(m_PacedRate) * std::chrono::duration<double>(at - m_BytesAt).count();
        if (flow < 0 && static_cast<double>(bytes) < -flow)
            return 0;
        return static_cast<uint64_t>(static_cast<double>(bytes) + flow);
    }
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
