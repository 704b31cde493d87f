// One SDT sub-table packet (PID 0x0011), actual or other, built once around
// the caller's service loop.
#ifndef NURVO_SOFTMODEM_SDTINSERTER_H
#define NURVO_SOFTMODEM_SDTINSERTER_H

#include "SoftModem/PsiSection.h"

class SdtInserter
{
public:
    // Longest service loop that fits one packet.
    static constexpr int MAX_LOOP = 168;

    SdtInserter();
    virtual ~SdtInserter() {}

    // A null or empty loop or an id of -1 disables the inserter (false); a
    // loop longer than MAX_LOOP is refused (false, the previous SDT stays);
    // else true.
    bool CreateSdt(bool actual, int onid, int tsId, int loopLength, const uint8_t* loop);
    void Init();
    bool InsertSdt(uint8_t* packet);
    bool Enabled() const { return m_Enabled; }
    // Copies the packet out with the given counter; false when disabled.
    bool CopyTo(uint8_t* packet, int cc) const;

private:
    uint8_t m_Packet[TS_PACKET_SIZE];
    int m_Cc;
    bool m_Enabled;
};

#endif // NURVO_SOFTMODEM_SDTINSERTER_H
