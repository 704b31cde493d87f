// An I2C device with 8-bit registers on a card's bus: a write's first byte
// selects the register, further bytes write it and the registers after it;
// a read returns the selected register and those after it.
//
//   [KIND ADDR]   ADDR: even 8-bit address; port = N (default -1, the
//                 device's bus), sub-device = N (default 0)
#ifndef NURVO_EMULATION_EMUI2CDEVICE_H
#define NURVO_EMULATION_EMUI2CDEVICE_H

#include "Core/EmuFeature.h"

#include <mutex>

class EmuI2cDevice : public EmuFeature
{
public:
    bool Load(EmuCard& card, const EmuSection& section, std::string& error) override;
    bool I2cTransfer(int subDvc, int port, int address, bool read, uint8_t* data, int length,
                     int& status) override;

protected:
    // Reads the device's own keys.
    virtual bool LoadDevice(const EmuSection& section, std::string& error) = 0;
    // Register accesses, under the device's lock.
    virtual uint8_t ReadRegister(uint8_t reg) = 0;
    virtual void WriteRegister(uint8_t reg, uint8_t value) = 0;

private:
    int m_SubDvc = 0;
    int m_Port = -1;
    int m_Address = 0;
    std::mutex m_Mutex;
    uint8_t m_Pointer = 0;
};

#endif // NURVO_EMULATION_EMUI2CDEVICE_H
