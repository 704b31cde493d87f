// One prebuilt 188-byte table packet copied out with a running continuity
// counter: the common part of the PAT, PMT and SDT inserters.
#ifndef NURVO_SOFTMODEM_PSIINSERTER_H
#define NURVO_SOFTMODEM_PSIINSERTER_H

#include "SoftModem/PsiSection.h"

class PsiInserter
{
public:
    PsiInserter() : m_Packet(), m_Cc(0), m_Enabled(false) {}
    virtual ~PsiInserter() {}

    // Disables the inserter and restarts the counter at 0.
    void Init();
    bool Enabled() const { return m_Enabled; }
    // Copies the packet out with the given counter; false when disabled.
    bool CopyTo(uint8_t* packet, int cc) const;

protected:
    // Copies the packet out with the next counter value; false when disabled.
    bool Insert(uint8_t* packet);
    // Starts a packet: 0x47, payload unit start and pid, payload only,
    // pointer field 0; the rest 0xFF.
    void Begin(int pid);
    // Puts the CRC after the section of length bytes that starts at byte 5
    // and enables the inserter.
    void Finish(int sectionBytes);

    uint8_t m_Packet[TS_PACKET_SIZE];
    int m_Cc;
    bool m_Enabled;
};

#endif // NURVO_SOFTMODEM_PSIINSERTER_H
