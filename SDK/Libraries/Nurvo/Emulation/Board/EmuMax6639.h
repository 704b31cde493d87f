// A MAX6639 fan controller on a card's I2C bus (EmuI2cDevice.h).
//
//   [max6639 ADDR]  clock-select = 0-3 (the tachometer clock of both fans:
//                   1, 2, 4 or 8 kHz; default 2), rpm = FAN1 [FAN2] (the
//                   speed of each fan; default 0, standing)
//
// Registers 0x10 and 0x14 are the fans' configuration (clock select in bits
// 1:0); 0x20 and 0x21 hold the tachometer counts: the clock's pulses during
// one revolution over 60, kept to 1-254, and 255 for a fan that stands.
// Other registers keep what is written.
#ifndef NURVO_EMULATION_EMUMAX6639_H
#define NURVO_EMULATION_EMUMAX6639_H

#include "Board/EmuI2cDevice.h"

class EmuMax6639 : public EmuI2cDevice
{
protected:
    bool LoadDevice(const EmuSection& section, std::string& error) override;
    uint8_t ReadRegister(uint8_t reg) override;
    void WriteRegister(uint8_t reg, uint8_t value) override;

private:
    uint8_t m_Registers[256] = {};
    int64_t m_Rpm[2] = {};
};

#endif // NURVO_EMULATION_EMUMAX6639_H
