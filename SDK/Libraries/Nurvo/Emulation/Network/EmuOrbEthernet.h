// The Ethernet port of a classic PCIe card, backed by the host network
// interface that carries the port's MAC address (in the network namespace of
// the thread that makes the request, for example one end of a veth pair a
// test made).
//
//   [ethernet PORT]   (no keys; the port needs the IP capability and a mac)
//
// The port's link follows that interface: without a running one the speed
// query answers no link (driver speed code 6) and the forced flag as last
// set.
// A raw packet the host writes through the port (a whole Ethernet frame)
// goes out on that interface byte for byte; without such an interface it
// leaves on a wire nobody listens to. Either way the MAC counters count it:
//   1 frames sent, 2 bytes sent, 3 frames received, 4 bytes received
//   (other counter ids read 0).
// With the port's loop-back on, each sent frame also arrives at the port's
// receiver: it counts as received, and an IPv4/UDP frame to the address and
// port of a receive channel's IP parameters counts in that channel's IP
// statistics (word 0: packets, word 4: bytes of their UDP payloads).
#ifndef NURVO_EMULATION_EMUORBETHERNET_H
#define NURVO_EMULATION_EMUORBETHERNET_H

#include "Network/EmuOrbNwRx.h"
#include "Network/EmuOrbNwTx.h"
#include "Orb/EmuPortFeature.h"

#include <array>
#include <map>
#include <memory>
#include <mutex>

class EmuOrbEthernet : public EmuPortFeature
{
public:
    bool Request(EmuOpenFile& file, unsigned long code, void* argument, int& result) override;

    // Sends a frame on the interface that carries the MAC address: 0, 1 when
    // no interface carries it, or an errno value.
    static int SendOnInterface(const uint8_t* mac, const uint8_t* frame, size_t length);
    // The index of the interface that carries the MAC in the calling
    // thread's namespace, 0 when none does; running tells its state.
    static unsigned FindInterface(const uint8_t* mac, bool* running = nullptr);
    // A packet socket bound to that interface, -1 when there is none.
    static int OpenOnInterface(const uint8_t* mac);
    // An Ethernet frame's UDP datagram (IPv4 unfragmented or IPv6, with or
    // without a VLAN tag).
    struct UdpFrame
    {
        int m_Vlan = 0;
        bool m_Ipv6 = false;
        const uint8_t* m_pSrc = nullptr;
        const uint8_t* m_pDst = nullptr;
        unsigned m_SrcPort = 0;
        unsigned m_DstPort = 0;
        const uint8_t* m_pPayload = nullptr;
        size_t m_Length = 0;
    };
    // False for any other frame and for lengths that do not add up.
    static bool ParseUdp(const uint8_t* frame, size_t length, UdpFrame& udp);

protected:
    bool LoadPort(const EmuSection& section, std::string& error) override;

private:
    struct Listener
    {
        std::array<uint8_t, 4> m_Ip;
        uint16_t m_Port = 0;
        uint64_t m_Packets = 0;
        uint64_t m_Bytes = 0;
    };

    int SendFrame(EmuRequest& req);
    bool TransmitRequest(uint32_t command, EmuRequest& req, int& result);
    bool ReceiveRequest(uint32_t command, EmuRequest& req, int& result);
    bool SharedBufferRequest(uint32_t command, EmuRequest& req, int& result);
    EmuOrbNwTx& Tx(int32_t channel);
    EmuOrbNwRx& Rx(int32_t channel);
    void Receive(const uint8_t* frame, size_t length);

    std::mutex m_Mutex;
    bool m_LoopBack = false;
    uint64_t m_Counters[5] = {};
    std::map<int32_t, Listener> m_Listeners;    // by receive channel
    std::map<int32_t, std::unique_ptr<EmuOrbNwTx>> m_Tx;
    std::map<int32_t, std::unique_ptr<EmuOrbNwRx>> m_Rx;
};

#endif // NURVO_EMULATION_EMUORBETHERNET_H
