// The encoder board of a classic PCIe encoder card, reached through the
// driver's encoder-board request on any port of the instance that carries
// it.
//
//   [encoder-board]  sub-device = N (default 0), firmware = N (the board's
//                    firmware version), debug = text (what a debug read
//                    returns)
//
// The board answers every command with an acknowledge byte (0x06) followed
// by the command's bytes, cut to the room the caller gave; its status words
// are {1 running, firmware version, reboots since the card was loaded, 0};
// a reboot counts.
#ifndef NURVO_EMULATION_EMUENCODERBOARD_H
#define NURVO_EMULATION_EMUENCODERBOARD_H

#include "Core/EmuFeature.h"

#include <mutex>

class EmuEncoderBoard : public EmuFeature
{
public:
    bool Load(EmuCard& card, const EmuSection& section, std::string& error) override;
    bool Request(EmuOpenFile& file, unsigned long code, void* argument, int& result) override;

private:
    int m_SubDvc = 0;
    int m_Firmware = 1;
    std::string m_Debug = "encoder board ready";
    std::mutex m_Mutex;
    int m_Reboots = 0;
};

#endif // NURVO_EMULATION_EMUENCODERBOARD_H
