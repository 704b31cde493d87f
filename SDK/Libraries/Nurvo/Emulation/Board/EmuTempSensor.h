// A board temperature sensor on a card's I2C bus (EmuI2cDevice.h): register
// N reads the temperature of sensor N in degrees Celsius (0-255).
//
//   [temp-sensor ADDR]  degrees = T0 [T1 ...]
#ifndef NURVO_EMULATION_EMUTEMPSENSOR_H
#define NURVO_EMULATION_EMUTEMPSENSOR_H

#include "Board/EmuI2cDevice.h"

#include <vector>

class EmuTempSensor : public EmuI2cDevice
{
protected:
    bool LoadDevice(const EmuSection& section, std::string& error) override;
    uint8_t ReadRegister(uint8_t reg) override;
    void WriteRegister(uint8_t reg, uint8_t value) override;

private:
    std::vector<uint8_t> m_Degrees;
};

#endif // NURVO_EMULATION_EMUTEMPSENSOR_H
