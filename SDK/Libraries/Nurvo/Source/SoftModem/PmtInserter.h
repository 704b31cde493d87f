// A PMT packet without program descriptors, built once around the caller's
// elementary-stream loop and copied out with a running continuity counter.
#ifndef NURVO_SOFTMODEM_PMTINSERTER_H
#define NURVO_SOFTMODEM_PMTINSERTER_H

#include "SoftModem/PsiSection.h"

class PmtInserter
{
public:
    // Longest elementary-stream loop that fits one packet.
    static constexpr int MAX_LOOP = 167;

    PmtInserter();
    virtual ~PmtInserter() {}

    // A null or empty loop disables the inserter (false); a loop longer than
    // MAX_LOOP is refused (false, the previous PMT stays); else true.
    bool CreatePmt(int program, int pmtPid, int pcrPid, int loopLength, const uint8_t* loop);
    void Init();
    bool InsertPmt(uint8_t* packet);

private:
    uint8_t m_Packet[TS_PACKET_SIZE];
    int m_Cc;
    bool m_Enabled;
};

#endif // NURVO_SOFTMODEM_PMTINSERTER_H
