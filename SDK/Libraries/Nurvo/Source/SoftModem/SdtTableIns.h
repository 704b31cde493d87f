// Generated SDT sub-tables written, one cycle at a time, into the SDT
// packets of a stream and the null packets that follow them.
#ifndef NURVO_SOFTMODEM_SDTTABLEINS_H
#define NURVO_SOFTMODEM_SDTTABLEINS_H

#include "SoftModem/SdtInserter.h"

class SdtTableIns
{
public:
    static constexpr int MAX_SUBTABLES = 256;

    SdtTableIns();
    virtual ~SdtTableIns() {}

    // Builds the next sub-table and counts it, also when it ends up disabled;
    // 0 when all sub-tables are in use, else 1.
    int AddSdtSubtable(bool actual, int onid, int tsId, int loopLength, const uint8_t* loop);
    // A packet of PID 0x0011 or a null packet: an SDT-actual section start
    // begins a cycle, during which each such packet takes the next sub-table;
    // outside a cycle SDT packets are blanked and null packets stay. Returns 1.
    int ReplaceSdt(uint8_t* packet);
    int NumSubtables() const { return m_Count; }

private:
    SdtInserter m_Sub[MAX_SUBTABLES];
    int m_Count;
    int m_Next;
    int m_Cc;
    bool m_InCycle;
};

#endif // NURVO_SOFTMODEM_SDTTABLEINS_H
