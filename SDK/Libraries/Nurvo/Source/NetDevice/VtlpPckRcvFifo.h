// The jitter and reordering buffer of a network input port: a ring of
// 1,024-byte slots, one datagram payload each, placed by sequence number.
// Missing datagrams hold their place until they arrive late or their time is
// due, when they become dummy packets; slots are handed to the reader once
// the playout delay after their receive time has passed, and only whole
// transport packets are counted as load.
#ifndef NURVO_NETDEVICE_VTLPPCKRCVFIFO_H
#define NURVO_NETDEVICE_VTLPPCKRCVFIFO_H

#include "Nurvo.h"
#include "Xp/Xp.h"

#include <atomic>
#include <cstdint>
#include <vector>

class VtlpPckRcvFifo
{
public:
    static constexpr int FlagOverflow = 0x02;
    static constexpr int FlagDiscontinuity = 0x80;   // also: dummy data inserted

    VtlpPckRcvFifo();
    ~VtlpPckRcvFifo();
    VtlpPckRcvFifo(const VtlpPckRcvFifo&) = delete;
    VtlpPckRcvFifo& operator=(const VtlpPckRcvFifo&) = delete;

    NURVO_RESULT Init(int maxSize, int maxGap, int playoutDelayMs, int rxMode);
    void Uninit();
    NURVO_RESULT ClearFifo();
    NURVO_RESULT SetRxMode(int rxMode);
    NURVO_RESULT GetRxMode(int& rxMode);
    NURVO_RESULT SetFifoSize(int bytes);
    NURVO_RESULT GetFifoSize(int& bytes);
    NURVO_RESULT GetFifoLoad(int& load);
    // Waits until n bytes are ready (time-out -1: without limit); copies
    // nothing unless all n are.
    NURVO_RESULT Read(unsigned char* buffer, int n, int timeoutMs);
    // Places one payload of 1,024 bytes; reports the sequence numbers that
    // were skipped (count 0 when none).
    NURVO_RESULT Write(uint16_t seqNum, uint32_t rxTime, const unsigned char* payload,
                       uint16_t& firstMissing, int& numMissing);
    int GetFlags() const { return m_Flags; }
    void ClearFlags(int mask) { m_Flags &= ~mask; }

    // Bytes per packet of a receive mode, -1 when it has no fixed size.
    static int DeterminePacketSize(int rxMode);

private:
    void ClearLocked();
    void UpdateCommittedPackets(uint32_t now);
    int LoadLocked();
    void InitDummyPacket();
    void InsertDummyPackets(int slot);
    int ReadableLimit() const;
    int Wrap(int slot) const { return ((slot % m_N) + m_N) % m_N; }

    IXpCritSec* m_pLock;
    bool m_Initialized = false;
    int m_Capacity = 0;                     // slot places
    int m_N = 0;                            // slots in use
    std::vector<unsigned char*> m_Slots;
    std::vector<uint16_t> m_State;
    std::vector<uint32_t> m_Time;
    int m_ReadSlot = 0;
    int m_ReadOffset = 0;
    int m_WriteSlot = 0;
    int m_CommittedSlot = 0;
    uint16_t m_Expected = 1;
    bool m_First = true;
    int m_Phase = 1024;
    int m_RxMode = 0;
    int m_PacketSize = -1;
    std::vector<unsigned char> m_Dummy;
    int m_MaxGap = 0;
    int m_PlayoutDelayMs = 0;
    std::atomic<int> m_Flags{0};
};

#endif // NURVO_NETDEVICE_VTLPPCKRCVFIFO_H
