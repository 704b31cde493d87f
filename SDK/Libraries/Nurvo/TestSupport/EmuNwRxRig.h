// An emulated network receive channel with a ring of its own, fed datagram by
// datagram; Take reads what reached the ring as the library would.
#ifndef NURVO_TESTSUPPORT_EMUNWRXRIG_H
#define NURVO_TESTSUPPORT_EMUNWRXRIG_H

#include "Network/EmuOrbNwRx.h"
#include "RtpFecPackets.h"

#include <cstdint>
#include <cstring>
#include <vector>

class EmuNwRxRig
{
public:
    // ringPackets: how many TS packets the ring holds between two Takes.
    explicit EmuNwRxRig(int ringPackets = 4096)
        : m_Rx([] { return uint64_t(0); }, 54000000)
        , m_Ring(static_cast<int>(RtpFec::TsPacketSize) * ringPackets + 1)
        , m_Block(12 + static_cast<size_t>(m_Ring))
    {
        m_Rx.SetBuffer(m_Block.data(), static_cast<int>(m_Block.size()));
        m_Rx.SetRingSize(m_Ring);
        m_Rx.SetMode(2);
    }

    EmuOrbNwRx& Rx() { return m_Rx; }

    void Media(uint16_t seq) { Feed(EmuOrbNwRx::MediaStream, RtpFec::Media(seq)); }
    void Feed(EmuOrbNwRx::Stream stream, const std::vector<uint8_t>& d) { m_Rx.Datagram(stream, d.data(), d.size()); }

    // The sequence numbers of the TS packets delivered since the last Take;
    // the ring is emptied.
    std::vector<uint16_t> Take()
    {
        int32_t* header = reinterpret_cast<int32_t*>(m_Block.data());
        const int32_t write = __atomic_load_n(header + 1, __ATOMIC_ACQUIRE);
        int32_t read = __atomic_load_n(header, __ATOMIC_ACQUIRE);
        std::vector<uint16_t> seqs;
        uint8_t packet[RtpFec::TsPacketSize];
        while (read != write)
        {
            for (size_t i = 0; i < sizeof(packet); ++i)
            {
                packet[i] = m_Block[12 + static_cast<size_t>(read)];
                if (++read == m_Ring)
                    read = 0;
            }
            seqs.push_back(packet[0] == 0x47 && std::memcmp(packet, RtpFec::TsPacket(RtpFec::SeqOf(packet)).data(),
                                                              sizeof(packet)) == 0
                               ? RtpFec::SeqOf(packet)
                               : 0xFFFF);   // a packet not as sent
        }
        __atomic_store_n(header, read, __ATOMIC_RELEASE);
        return seqs;
    }

private:
    EmuOrbNwRx m_Rx;
    int m_Ring;
    std::vector<uint8_t> m_Block;
};

#endif // NURVO_TESTSUPPORT_EMUNWRXRIG_H
