// The network block of an Ethernet port of the emulated block-based card:
// its MAC address and link speed, and its pipes. A pipe has a ring in host
// memory (the emulation runs in the library's process, so the block works on
// the ring at the registered address). While a transmit pipe and a receive
// pipe of the block both run, a device thread moves the transmit pipe's data
// into the receive pipe (the port's wire loops back); a transmit pipe with
// no receive pipe running sends into nothing.
//
// With "wire = host" the port's wire is the host interface that carries its
// MAC address instead: the link follows that interface (none or down: speed
// code 6, no link); a running transmit pipe sends each 0xEEEE record's frame
// on it when the time of day reaches the record's time, with the IPv4 and
// UDP checksums filled; a running receive pipe takes the interface's UDP
// datagrams that pass its IP filter as 0xEEEE records with their arrival
// time of day.
//
// A running receive pipe raises its registered driver event after the
// records of the frames received at once (up to 256) were stored, as the
// card's driver does: at most once every 500 us (the card moderates its
// receive interrupt), on the thread that registered the event, and not again
// until the host has taken it by reading where the card has written to
// (Core/EmuTrigEvent.h). Its receive thread runs at the lowest real-time
// priority where the system allows it: a busy host does not make the card
// lose what the wire brings, only a ring the host leaves full does.
//
// A running transmit pipe on the host wire sends each record when the card's
// time of day reaches the record's time: its thread sleeps until shortly
// before the earliest time due and spins the rest, then sends every record
// then due in one system call.
//
// Its processor time is the card's (Core/EmuCpuAccount.h): its device and
// receive threads whole, and its handling of the host's requests.
//
// Keys of its [block] section:
//   mac = XX:XX:XX:XX:XX:XX     (default 00:1A:0E plus the block's uuid)
//   link-speed = N              the speed code (default 3)
//   granularity = N, reserve = BITS   of the pipes' rings (defaults 1, 0)
//   wire = loop | host          (default loop)
//   rx-records = payload | frames   (default payload) what a host-wire
//                               receive record holds: the UDP payload, or
//                               the whole Ethernet frame behind an 18-byte
//                               prefix (frame length with the 4-byte frame
//                               check sequence, IP source and UDP offsets)
//   late-tolerance-us = N       (default none) a transmit record committed
//                               more than N us after its time sets error
//                               flag bit 8 and stalls the pipe until it is
//                               set idle
#ifndef NURVO_EMULATION_EMUKYNETWORK_H
#define NURVO_EMULATION_EMUKYNETWORK_H

#include "Core/EmuTrigEvent.h"
#include "Ky/EmuKyBlocks.h"
#include "Network/EmuOrbEthernet.h"
#include "Network/EmuPacing.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

class EmuKyNetwork : public EmuKyBlock
{
public:
    ~EmuKyNetwork() override;

    bool Load(const EmuSection& section, std::string& error) override;
    bool LocksItself() const override { return true; }
    void Reboot() override;
    int Handle(EmuKyRequest& request) override;

private:
    struct Pipe
    {
        int32_t m_Codes[2] = {-1, -1};
        bool m_Receive = false;
        uint8_t* m_pRing = nullptr;
        uint32_t m_Size = 0;
        uint32_t m_Host = 0;
        uint32_t m_Device = 0;
        int32_t m_Mode = 0;
        std::vector<uint8_t> m_Filter;      // the last IP filter request
        EmuTrigEvent m_Event;
        int32_t m_Errors = 0;
        bool m_Stalled = false;
    };

    int PipeRequest(EmuKyRequest& request, Pipe& pipe);
    void StartOrStop(std::unique_lock<EmuPiMutex>& lock);
    void Run(std::shared_ptr<bool> stop);
    // Moves what the running pipes allow (lock held); the card time at which
    // the next record falls due (INT64_MAX: none waits).
    int64_t Loop();
    // Host wire: sends the due records of a transmit pipe (lock held); the
    // time of the next record (INT64_MAX: none).
    int64_t SendDue(Pipe& pipe);
    // Host wire: the receive thread and one received frame (lock held).
    void Receive(int fd, std::shared_ptr<bool> stop);
    // Stores a received frame in the pipes it passes; their ids are added to
    // stored.
    void Frame(const uint8_t* frame, size_t length, std::set<int>& stored);
    bool Passes(const Pipe& pipe, int vlan, bool ipv6, const uint8_t* src, const uint8_t* dst, unsigned srcPort,
                unsigned dstPort) const;
    void Store(Pipe& pipe, const uint8_t* payload, size_t length);
    // A whole frame behind the receive prefix.
    void StoreFrame(Pipe& pipe, const uint8_t* frame, size_t length, const EmuOrbEthernet::UdpFrame& udp);
    // Bytes of the ring from offset, and into the ring at the device's
    // offset (advancing it), wrapping at the ring's end.
    static void ReadRing(const Pipe& pipe, uint32_t offset, uint8_t* bytes, uint32_t length);
    static void WriteRing(Pipe& pipe, const uint8_t* bytes, uint32_t length);
    // Transmit records between the host's offset and the new one that are
    // due before now - tolerance stall the pipe.
    void CheckLate(Pipe& pipe, uint32_t newHost);
    int LinkSpeed() const;

    EmuPiMutex m_Mutex;
    uint8_t m_Mac[6] = {0x00, 0x1A, 0x0E, 0, 0, 0};
    int m_LinkSpeed = 3;
    int m_Granularity = 1;
    int m_Reserve = 0;
    std::map<int, Pipe> m_Pipes;
    // Each thread has its own stop flag (guarded by the mutex): a request
    // may start a new thread while the old one is still being joined.
    std::thread m_Thread;
    std::shared_ptr<bool> m_Stop;
    std::condition_variable_any m_Wake;
    bool m_HostWire = false;
    bool m_FrameRecords = false;
    int64_t m_LateToleranceNs = -1;
    int m_TxFd = -1;
    std::vector<uint8_t> m_TxBatch;     // the frames of one send
    std::thread m_RxThread;
    std::shared_ptr<bool> m_RxStop;
};

#endif // NURVO_EMULATION_EMUKYNETWORK_H
