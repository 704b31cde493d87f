// The history of a network output port: the last N datagrams sent, each with
// its sequence number, kept to answer the device's packet requests.
#ifndef NURVO_NETDEVICE_VTLPPCKSNDFIFO_H
#define NURVO_NETDEVICE_VTLPPCKSNDFIFO_H

#include "Nurvo.h"
#include "Xp/Xp.h"

#include <cstdint>
#include <vector>

class VtlpPckSndFifo
{
public:
    VtlpPckSndFifo();
    ~VtlpPckSndFifo();
    VtlpPckSndFifo(const VtlpPckSndFifo&) = delete;
    VtlpPckSndFifo& operator=(const VtlpPckSndFifo&) = delete;

    NURVO_RESULT Init(int maxSize);
    void Uninit();
    NURVO_RESULT ClearFifo();
    NURVO_RESULT SetFifoSize(int bytes);
    NURVO_RESULT GetFifoSize(int& bytes);
    // Keeps 1,024 bytes and hands out their sequence number.
    NURVO_RESULT WritePck(const unsigned char* data, uint16_t& seqNum);
    // 4096 when that datagram is no longer, or not yet, kept.
    NURVO_RESULT ReadPck(uint16_t seqNum, unsigned char* data);
    // The sequence number the next datagram gets.
    uint16_t NextSeqNum();

private:
    void ClearLocked();

    IXpCritSec* m_pLock;
    bool m_Initialized = false;
    int m_Capacity = 0;
    int m_N = 0;
    std::vector<unsigned char> m_Ring;
    int m_WriteSlot = 0;
    int m_Kept = 0;                 // datagrams written since the clear, at most N
    uint16_t m_NextSeq = 1;
};

#endif // NURVO_NETDEVICE_VTLPPCKSNDFIFO_H
