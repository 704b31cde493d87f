// A register whose reads are scripted by the description:
//
//   [register OFFSET]  the 32-bit register at the byte offset of the
//                      register window: sub-device = N (the driver instance,
//                      default 0), reads = V ... (each read gives the next
//                      value, the last one for good). Writes are stored but
//                      do not show in the reads.
//
// It replaces whatever the card itself models at that offset, so a test can
// set a FIFO level, a status word or a counter sequence (a reference-clock
// counter that wraps between two reads, for instance).
#ifndef NURVO_EMULATION_EMUREGISTERSCRIPT_H
#define NURVO_EMULATION_EMUREGISTERSCRIPT_H

#include "Core/EmuFeature.h"

#include <memory>
#include <mutex>
#include <vector>

class EmuRegisterScript : public EmuFeature
{
public:
    bool Load(EmuCard& card, const EmuSection& section, std::string& error) override;
    void AddRegisters(EmuRegisterWindow& window, int subDvc) override;

private:
    struct Script
    {
        std::mutex m_Mutex;
        std::vector<uint32_t> m_Reads;
        size_t m_Next = 0;
    };

    uint32_t m_Offset = 0;
    int m_SubDvc = 0;
    std::shared_ptr<Script> m_Script = std::make_shared<Script>();
};

#endif // NURVO_EMULATION_EMUREGISTERSCRIPT_H
