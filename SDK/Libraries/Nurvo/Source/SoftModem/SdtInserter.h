// One SDT sub-table packet (PID 0x0011), actual or other, built once around
// the caller's service loop.
#ifndef NURVO_SOFTMODEM_SDTINSERTER_H
#define NURVO_SOFTMODEM_SDTINSERTER_H

#include "SoftModem/PsiInserter.h"

class SdtInserter : public PsiInserter
{
public:
    // Longest service loop that fits one packet.
    static constexpr int MAX_LOOP = 168;

    // A null or empty loop or an id of -1 disables the inserter (false); a
    // loop longer than MAX_LOOP is refused (false, the previous SDT stays);
    // else true.
    bool CreateSdt(bool actual, int onid, int tsId, int loopLength, const uint8_t* loop);
    bool InsertSdt(uint8_t* packet) { return Insert(packet); }
};

#endif // NURVO_SOFTMODEM_SDTINSERTER_H
