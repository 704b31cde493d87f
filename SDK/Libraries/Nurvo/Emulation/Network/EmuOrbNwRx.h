// The receive channel of a classic card's Ethernet port: it takes the frames
// arriving on the port's host interface (AF_PACKET), keeps the UDP datagrams
// its parameters select (destination address and port, source filters,
// VLAN), puts RTP datagrams back in sequence order, rebuilds single losses
// from SMPTE 2022-1 column (port + 2) and row (port + 4) FEC, and writes the
// transport-stream packets into the ring at the start of the buffer the
// library registered (12-byte header: read offset, write offset, size).
// A datagram without room in the ring is dropped whole and raises the
// overflow flag (2).
//
// Packets wait for a lost one while the highest sequence number seen is at
// most a window ahead of it: 256 datagrams, or 2 x L x D + 64 for the largest
// FEC matrix seen. FEC headers outside the standard's matrices (L and D up
// to 20, L x D up to 100) are ignored, and so are FEC packets that protect
// nothing still awaited or lie more than a window ahead; at most
// MaxFecHeld are kept, at most MaxFecPerPacket for any one packet.
//
// Its thread ("emu orb nw rx") is a card thread (Core/EmuCpuAccount.h).
#ifndef NURVO_EMULATION_EMUORBNWRX_H
#define NURVO_EMULATION_EMUORBNWRX_H

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

class EmuOrbNwRx
{
public:
    // The streams of a port: media on the port, column FEC on port + 2,
    // row FEC on port + 4.
    enum Stream
    {
        MediaStream = 0,
        ColumnStream = 1,
        RowStream = 2,
    };
    // Limits of a FEC matrix: offset and count, and their product.
    static constexpr uint32_t MaxFecSpan = 20;
    static constexpr uint32_t MaxFecMatrix = 100;
    static constexpr size_t MaxFecHeld = 512;
    static constexpr size_t MaxFecPerPacket = 4;

    struct Filter
    {
        std::array<uint8_t, 16> m_Ip;
        uint16_t m_Port;
    };
    struct Pars
    {
        std::array<uint8_t, 16> m_Ip = {};
        uint16_t m_Port = 0;
        bool m_Ipv6 = false;
        int m_VlanId = 0;
        std::vector<Filter> m_Filters;
    };

    explicit EmuOrbNwRx(std::function<uint64_t()> ticks, uint64_t refHz);
    ~EmuOrbNwRx();
    EmuOrbNwRx(const EmuOrbNwRx&) = delete;
    EmuOrbNwRx& operator=(const EmuOrbNwRx&) = delete;

    void SetBuffer(uint8_t* block, int size);
    void SetRingSize(int size);
    void SetPars(const Pars& pars);
    void AddFilter(const Filter& filter);
    void SetMode(int driverMode);
    // 0 idle, 1 receive; fd is the packet socket of the port's interface,
    // taken over by the channel.
    void SetControl(int control, int fd);
    void Reset();
    void Flags(int32_t& status, int32_t& latched);
    void ClearFlags(int32_t mask);
    int Rate();
    // Datagram statistics: received, recovered, lost.
    void Counters(uint64_t& received, uint64_t& recovered, uint64_t& lost);

    // One frame as it arrived (for the receive thread and for tests).
    void Frame(const uint8_t* frame, size_t length);
    // The UDP payload of one datagram of a stream, as Frame passes it on once
    // the frame is found to belong to the port (for tests and fuzzing).
    void Datagram(Stream stream, const uint8_t* payload, size_t length);
    // Delivers what waits for a lost packet that can no longer come.
    void Flush();

private:
    static constexpr uint32_t DefaultWindow = 256;

    struct Fec
    {
        uint32_t m_Base;        // extended sequence number of the first protected packet
        uint32_t m_Offset;
        uint32_t m_Count;
        uint16_t m_Length;
        std::vector<uint8_t> m_Payload;
        uint32_t Last() const { return m_Base + m_Offset * (m_Count - 1); }
    };

    void Loop();
    void Restart();
    void OnDatagram(Stream stream, const uint8_t* payload, size_t length);
    void Media(uint16_t seq, const uint8_t* payload, size_t length);
    void AddFec(const uint8_t* payload, size_t length);
    uint32_t Extend(uint16_t seq) const;
    bool Recover(uint32_t seq);
    void Drain(bool flush);
    void Deliver(const uint8_t* payload, size_t length);

    std::function<uint64_t()> m_Ticks;
    uint64_t m_RefHz;
    std::mutex m_Mutex;
    std::thread m_Thread;
    bool m_Stop = false;
    bool m_Running = false;
    int m_Fd = -1;
    uint8_t* m_pBlock = nullptr;
    int m_Size = 0;
    int m_RingSize = 0;
    int m_Mode = 0;
    Pars m_Pars;
    int32_t m_Status = 0;
    int32_t m_Latched = 0;
    // Sequence state of RTP streams.
    bool m_Started = false;
    uint32_t m_Next = 0;
    uint32_t m_Highest = 0;
    std::map<uint32_t, std::vector<uint8_t>> m_Waiting;
    std::map<uint32_t, std::vector<uint8_t>> m_History;
    // FEC packets by arrival number, and the packets they protect.
    std::map<uint64_t, Fec> m_Fecs;
    std::multimap<uint32_t, uint64_t> m_Protected;
    uint64_t m_FecNumber = 0;
    uint32_t m_Window = DefaultWindow;
    uint64_t m_Received = 0;
    uint64_t m_Recovered = 0;
    uint64_t m_Lost = 0;
    // Rate over the last second.
    uint64_t m_RateStart = 0;
    uint64_t m_RateBytes = 0;
    int m_Rate = 0;
};

#endif // NURVO_EMULATION_EMUORBNWRX_H
