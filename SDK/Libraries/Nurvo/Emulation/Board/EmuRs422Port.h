// The RS-422 port of a classic PCIe card and what is plugged into it.
//
//   [rs422 PORT]  plug = loopback|none (default loopback: what the port
//                 sends comes back to its receiver)
//
// Received bytes wait in the port's receive buffer (at most 64 KiB; more
// is lost, as on a receiver nobody reads) until a read takes up to 256 of
// them; a flush empties it.
#ifndef NURVO_EMULATION_EMURS422PORT_H
#define NURVO_EMULATION_EMURS422PORT_H

#include "Orb/EmuPortFeature.h"

#include <deque>
#include <mutex>

class EmuRs422Port : public EmuPortFeature
{
public:
    bool Request(EmuOpenFile& file, unsigned long code, void* argument, int& result) override;

protected:
    bool LoadPort(const EmuSection& section, std::string& error) override;

private:
    bool m_LoopBack = true;
    std::mutex m_Mutex;
    std::deque<uint8_t> m_Received;
};

#endif // NURVO_EMULATION_EMURS422PORT_H
