// The receive channel of a classic card's Ethernet port: it takes the frames
// arriving on the port's host interface (AF_PACKET), keeps the UDP datagrams
// its parameters select (destination address and port, source filters,
// VLAN), puts RTP datagrams back in sequence order, rebuilds single losses
// from SMPTE 2022-1 column (port + 2) and row (port + 4) FEC, and writes the
// transport-stream packets into the ring at the start of the buffer the
// library registered (12-byte header: read offset, write offset, size).
// A datagram without room in the ring is dropped whole and raises the
// overflow flag (2).
#ifndef NURVO_EMULATION_EMUORBNWRX_H
#define NURVO_EMULATION_EMUORBNWRX_H

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

class EmuOrbNwRx
{
public:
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
    // Delivers what waits for a lost packet that can no longer come.
    void Flush();

private:
    struct Fec
    {
        uint32_t m_Base;        // extended sequence number of the first protected packet
        int m_Offset;
        int m_Count;
        uint16_t m_Length;
        std::vector<uint8_t> m_Payload;
    };

    void Loop();
    void Datagram(int kind, const uint8_t* payload, size_t length);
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
    std::deque<Fec> m_Fecs;
    int m_Window = 256;
    uint64_t m_Received = 0;
    uint64_t m_Recovered = 0;
    uint64_t m_Lost = 0;
    // Rate over the last second.
    uint64_t m_RateStart = 0;
    uint64_t m_RateBytes = 0;
    int m_Rate = 0;
};

#endif // NURVO_EMULATION_EMUORBNWRX_H
