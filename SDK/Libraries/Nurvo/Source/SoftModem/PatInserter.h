// A one-program PAT packet (PID 0), built once and copied out with a running
// continuity counter.
#ifndef NURVO_SOFTMODEM_PATINSERTER_H
#define NURVO_SOFTMODEM_PATINSERTER_H

#include "SoftModem/PsiSection.h"

class PatInserter
{
public:
    PatInserter();
    virtual ~PatInserter() {}

    // program -> PMT PID in the transport stream tsId; any argument of -1
    // disables the inserter and returns 0, else 1.
    int CreatePat(int program, int pmtPid, int tsId);
    // Disables the inserter and restarts the counter at 0.
    void Init();
    // Copies the PAT into the packet with the next counter value; false when
    // disabled.
    bool InsertPat(uint8_t* packet);
    // Overwrites a packet that starts a section with the PAT and returns 1;
    // blanks any other packet (or every packet while disabled) and returns 0.
    int ReplacePat(uint8_t* packet);

private:
    uint8_t m_Packet[TS_PACKET_SIZE];
    int m_Cc;
    bool m_Enabled;
};

#endif // NURVO_SOFTMODEM_PATINSERTER_H
