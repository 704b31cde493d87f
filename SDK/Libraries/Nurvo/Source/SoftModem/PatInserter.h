// A one-program PAT packet (PID 0), built once and copied out with a running
// continuity counter.
#ifndef NURVO_SOFTMODEM_PATINSERTER_H
#define NURVO_SOFTMODEM_PATINSERTER_H

#include "SoftModem/PsiInserter.h"

class PatInserter : public PsiInserter
{
public:
    // program -> PMT PID in the transport stream tsId; any argument of -1
    // disables the inserter and returns 0, else 1.
    int CreatePat(int program, int pmtPid, int tsId);
    // Copies the PAT into the packet with the next counter value; false when
    // disabled.
    bool InsertPat(uint8_t* packet) { return Insert(packet); }
    // Overwrites a packet that starts a section with the PAT and returns 1;
    // blanks any other packet (or every packet while disabled) and returns 0.
    int ReplacePat(uint8_t* packet);
};

#endif // NURVO_SOFTMODEM_PATINSERTER_H
