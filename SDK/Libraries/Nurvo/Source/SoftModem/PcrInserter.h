// PCR packets (adaptation field only) at an interval of stream time, their
// value advancing with the packets that passed at the stream's rate.
#ifndef NURVO_SOFTMODEM_PCRINSERTER_H
#define NURVO_SOFTMODEM_PCRINSERTER_H

#include "SoftModem/PsiSection.h"

class PcrInserter
{
public:
    PcrInserter();
    virtual ~PcrInserter() {}

    // A rate or interval below 1 or a PID outside 0-8190 disables the
    // inserter (0); else 1.
    int Init(int pid, int tsRate, int intervalMs);
    // Counts packets packets of stream; when more than the interval has
    // passed, writes a PCR packet and returns true.
    bool InsertPcr(uint8_t* packet, int packets);
    long long PcrValue() const { return m_Pcr; }

private:
    uint8_t m_Packet[TS_PACKET_SIZE];
    long long m_Accu;       // 27 MHz ticks x bits
    long long m_Rate;
    long long m_Pcr;
    bool m_Enabled;
    long long m_Threshold;
};

#endif // NURVO_SOFTMODEM_PCRINSERTER_H
