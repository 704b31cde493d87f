// A PMT packet without program descriptors, built once around the caller's
// elementary-stream loop and copied out with a running continuity counter.
#ifndef NURVO_SOFTMODEM_PMTINSERTER_H
#define NURVO_SOFTMODEM_PMTINSERTER_H

#include "SoftModem/PsiInserter.h"

class PmtInserter : public PsiInserter
{
public:
    // Longest elementary-stream loop that fits one packet.
    static constexpr int MAX_LOOP = 167;

    // A null or empty loop disables the inserter (false); a loop longer than
    // MAX_LOOP is refused (false, the previous PMT stays); else true.
    bool CreatePmt(int program, int pmtPid, int pcrPid, int loopLength, const uint8_t* loop);
    bool InsertPmt(uint8_t* packet) { return Insert(packet); }
};

#endif // NURVO_SOFTMODEM_PMTINSERTER_H
