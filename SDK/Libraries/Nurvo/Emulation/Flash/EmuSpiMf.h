// A serial flash behind the classic driver's SPI master flash requests
// (ORB_IOCTL_SPIMF_CMD), the multi-flash SPI controller of a classic card.
//
// Section [spimf]:
//   index = N                   the flash index the requests name (default
//                               -1, the device's flash; a port index for a
//                               port's flash)
//   sub-device = N              the driver instance that serves it
//   size = bytes                default 4 MiB
//   sector-size = bytes         default 64 KiB; page-size = bytes, default 256
//   and the timing and fault keys of EmuFlashPart.h.
// Image file "<card>.spimf" (index -1) or "<card>.spimf<N>"; its protection
// lives in the card's driver-state file, so every process sees it. It is
// locked until a request unlocks it.
//
// Commands (the first word of the input, the flash index in the second):
//   0 exclusive access (1 acquire, 2 release, 3 probe): held by the open file
//   1 device lock: word 8 non-zero locks, 0 unlocks
//   3 properties: 20 bytes {0, 0, page size, sector size, size}
//   4 erase START LENGTH: every sector the range touches
//   5 read START LENGTH: {0, the bytes}
//   6 write START LENGTH DATA: programs the bytes
// A request may carry at most a write of the whole flash (16 + size bytes of
// input) and a read of it (4 + size bytes of reply); a larger one answers
// "invalid argument".
// While another open file holds the exclusive access every command but the
// properties answers "in use"; lock, erase and write need the caller to hold
// it ("exclusive access required"). A range outside the flash answers
// "invalid argument", erase and write of a locked flash "locked". A request
// waits for the modelled time of its operation; a hung flash answers
// "time-out", a cut one "device".
#ifndef NURVO_EMULATION_EMUSPIMF_H
#define NURVO_EMULATION_EMUSPIMF_H

#include "Core/EmuFeature.h"
#include "Flash/EmuFlashPart.h"

class EmuSpiMf : public EmuFeature
{
public:
    bool Load(EmuCard& card, const EmuSection& section, std::string& error) override;
    bool Request(EmuOpenFile& file, unsigned long code, void* argument, int& result) override;

private:
    int Handle(EmuOpenFile& file, uint32_t command, const std::vector<uint8_t>& in, uint8_t* reply,
               uint32_t replySize);

    int m_Index = -1;
    int m_SubDvc = 0;
    EmuSerialFlash m_Flash;
};

#endif // NURVO_EMULATION_EMUSPIMF_H
