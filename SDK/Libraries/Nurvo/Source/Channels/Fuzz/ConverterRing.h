// What the record-converter fuzzers share: a receive ring filled from the
// fuzz input and read the way the block-based receive channels read their
// DMA ring (records in place up to the ring's end, the others gathered into
// the converter's scratch buffer), and a packet sink that checks every write
// against the room it reported.
#ifndef NURVO_CHANNELS_FUZZ_CONVERTERRING_H
#define NURVO_CHANNELS_FUZZ_CONVERTERRING_H

#include "Channels/TrpFmtConverter.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

namespace fuzz {

// Reads the fuzz input front to back; past its end every value is 0.
class Input
{
public:
    Input(const uint8_t* data, size_t size) : m_pData(data), m_Size(size) {}
    uint8_t Byte()
    {
        if (m_Pos >= m_Size)
            return 0;
        return m_pData[m_Pos++];
    }
    int Int(int limit)  // 0 .. limit - 1
    {
        const unsigned v = static_cast<unsigned>(Byte()) << 8 | Byte();
        return limit <= 0 ? 0 : static_cast<int>(v % static_cast<unsigned>(limit));
    }
    const uint8_t* Rest() const { return m_pData + m_Pos; }
    size_t Left() const { return m_Size - m_Pos; }
    void Skip(size_t n) { m_Pos += std::min(n, Left()); }

private:
    const uint8_t* m_pData;
    size_t m_Size;
    size_t m_Pos = 0;
};

// The receive mode of a converter from a setup byte: packet mode 17, 18,
// 19, 20, 25 or another, with nothing, a 54 MHz time stamp or the raw time
// of day before each packet.
inline int ReceiveMode(uint8_t setup)
{
    static const int Modes[] = {17, 18, 19, 20, 25, 2};
    static const int Prefixes[] = {0, 0x1000000, 0x4000000};
    return Modes[setup % 6] | Prefixes[(setup / 6) % 3];
}

// The room of a host FIFO, from ample to none.
inline int HostRoom(uint8_t choice)
{
    static const int Rooms[] = {1 << 20, 4096, 300, 190, 0};
    return Rooms[choice % 5];
}

// A ring of exactly its size (so that reads past its end are caught).
class Ring
{
public:
    explicit Ring(int size) : m_Size(size), m_pBytes(new uint8_t[static_cast<size_t>(size)]) {}
    int Size() const { return m_Size; }
    int Load() const { return m_Load; }
    int Contiguous() const { return std::min(m_Load, m_Size - m_Read); }
    const uint8_t* ReadPointer() const { return m_pBytes.get() + m_Read; }
    const uint8_t* Base() const { return m_pBytes.get(); }
    // Adds what fits of the bytes; the count added.
    int Put(const uint8_t* data, int count)
    {
        const int n = std::min(count, m_Size - m_Load);
        for (int i = 0; i < n; ++i)
            m_pBytes[static_cast<size_t>((m_Read + m_Load + i) % m_Size)] = data[i];
        m_Load += n;
        return n;
    }
    void Peek(uint8_t* to, int count) const
    {
        if (count > m_Load)
            std::abort();
        for (int i = 0; i < count; ++i)
            to[i] = m_pBytes[static_cast<size_t>((m_Read + i) % m_Size)];
    }
    void Seek(int count)
    {
        if (count <= 0 || count > m_Load)
            std::abort();
        m_Read = (m_Read + count) % m_Size;
        m_Load -= count;
    }

private:
    int m_Size;
    std::unique_ptr<uint8_t[]> m_pBytes;
    int m_Read = 0;
    int m_Load = 0;
};

// A host FIFO of a room the input chooses; every write must fit the room
// the converter was told before it wrote the packet.
class Sink : public IConverterOutput
{
public:
    explicit Sink(int room) : m_Room(room) {}
    int Free() const override { return m_Room; }
    void Write(KyTimeOfDay const&, int, unsigned char const* data, int length) override
    {
        if (data == nullptr || length < 0 || length > m_Room)
            std::abort();
        // Every byte handed over must be readable.
        volatile unsigned sum = 0;
        for (int i = 0; i < length; ++i)
            sum = sum + data[i];
        m_Room -= length;
        m_Written += length;
    }
    void Drain(int room) { m_Room = room; }
    long long Written() const { return m_Written; }

private:
    int m_Room;
    long long m_Written = 0;
};

// One pass of a block-based receive channel over the ring: convert while
// the ring holds what the converter needs, in place or gathered into its
// scratch buffer (the bytes of the scratch buffer past those gathered are
// poisoned: a converter must read only what it was given).
template <class Converter, class Need, class Gather, class Scratch>
void ConvertPass(Ring& ring, Converter& converter, Need need, Gather gather, Scratch scratch, int scratchSize)
{
    for (;;)
    {
        const int load = ring.Load();
        const int contiguous = ring.Contiguous();
        if (load < need(converter))
            return;
        const int g = gather(converter, load, contiguous);
        int used = 0;
        int given = 0;
        if (g > 0)
        {
            if (g > scratchSize || g > load)
                std::abort();
            unsigned char* buffer = scratch(converter);
            ring.Peek(buffer, g);
            ASAN_POISON_MEMORY_REGION(buffer + g, static_cast<size_t>(scratchSize - g));
            converter.Convert(buffer, g, used);
            ASAN_UNPOISON_MEMORY_REGION(buffer + g, static_cast<size_t>(scratchSize - g));
            given = g;
        }
        else
        {
            converter.Convert(ring.ReadPointer(), contiguous, used);
            given = contiguous;
        }
        // A converter consumes no more than it was given.
        if (used < 0 || used > given)
            std::abort();
        if (used == 0)
            return;
        ring.Seek(used);
    }
}

// Feeds the rest of the input through the ring in chunks the input chooses,
// with a pass after each chunk, and the sink drained now and then.
template <class Pass>
void FeedInChunks(Input& in, Ring& ring, Sink& sink, int room, Pass pass)
{
    const uint8_t* rest = in.Rest();
    size_t left = in.Left();
    unsigned seed = left > 0 ? rest[0] : 0;
    while (left > 0)
    {
        seed = seed * 1103515245u + 12345u;
        const int chunk = 1 + static_cast<int>((seed >> 16) % 700);
        const int put = ring.Put(rest, static_cast<int>(std::min<size_t>(left, static_cast<size_t>(chunk))));
        rest += put;
        left -= static_cast<size_t>(put);
        const int before = ring.Load();
        pass();
        if ((seed >> 8) % 4 == 0)
            sink.Drain(room);
        // A full ring that a pass cannot shorten would stall the channel for
        // good: the converter must consume something from a full ring.
        if (put == 0 && ring.Load() == before)
            std::abort();
    }
    pass();
}

// A block of TS packets from the input: a head byte (head % 8 packets, and
// with bit 7 a part packet after them, its length from the input), then per
// packet a selector byte and the bytes after its header. Selector bit 7: a
// sync byte from the input (else 0x47), bit 6: a unit start, bit 5: a
// continuity byte from the input; pidOf(selector) gives the PID. Bytes the
// input does not give keep the fill. The count of whole packets.
template <class PidOf>
int TsBlock(Input& in, std::vector<uint8_t>& block, int packetSize, uint8_t fill, PidOf pidOf)
{
    const uint8_t head = in.Byte();
    const int packets = head % 8;
    const int tail = (head & 0x80) != 0 ? in.Int(packetSize) : 0;
    block.assign(static_cast<size_t>(packets * packetSize + tail), fill);
    for (int p = 0; p < packets; ++p)
    {
        uint8_t* pkt = &block[static_cast<size_t>(p * packetSize)];
        const uint8_t sel = in.Byte();
        const int pid = pidOf(sel);
        pkt[0] = (sel & 0x80) != 0 ? in.Byte() : 0x47;
        pkt[1] = static_cast<uint8_t>(((sel & 0x40) != 0 ? 0x40 : 0) | ((pid >> 8) & 0x1F));
        pkt[2] = static_cast<uint8_t>(pid);
        pkt[3] = (sel & 0x20) != 0 ? in.Byte() : static_cast<uint8_t>(0x10 | (p & 0x0F));
        const size_t body = std::min<size_t>(static_cast<size_t>(packetSize - 4), in.Left());
        std::memcpy(pkt + 4, in.Rest(), body);
        in.Skip(body);
    }
    return packets;
}

// A converter's flags after a run (2 overflow, 4 packet error: each set one
// latched too) and its bit rate.
template <class Converter>
void CheckFlagsAndRate(Converter& converter)
{
    int status = 0;
    int latched = 0;
    converter.GetFlags(status, latched);
    if ((status & ~6) != 0 || (latched & ~6) != 0 || (status & ~latched) != 0)
        std::abort();
    int rate = 0;
    converter.GetTsBitrate(KyTimeOfDay(5, 0), rate);
    if (rate < 0)
        std::abort();
}

} // namespace fuzz

#endif // NURVO_CHANNELS_FUZZ_CONVERTERRING_H
