// The VCXO of a classic PCIe card with a genlock, however it is steered:
// through bits 17:8 of general register 0x40, through the driver's VCXO
// request, or through a DAC on the device's I2C bus that takes the setting
// as two bytes, most significant first. General register 0x60 shows the
// last setting. The genlock reference state of driver port 0 on its
// instance (the receive command 4) shows the VCXO switched on (bit 0 of
// register 0x40, or a VCXO request with a setting) as enabled and locked: the
// emulated loop locks at once.
//
//   [vcxo]   sub-device = N (default 0), dac = ADDR (the DAC's even 8-bit
//            I2C address; absent: no DAC)
#ifndef NURVO_EMULATION_EMUVCXO_H
#define NURVO_EMULATION_EMUVCXO_H

#include "Core/EmuFeature.h"

#include <atomic>

class EmuVcxo : public EmuFeature
{
public:
    bool Load(EmuCard& card, const EmuSection& section, std::string& error) override;
    void AddRegisters(EmuRegisterWindow& window, int subDvc) override;
    bool Request(EmuOpenFile& file, unsigned long code, void* argument, int& result) override;
    bool I2cTransfer(int subDvc, int port, int address, bool read, uint8_t* data, int length,
                     int& status) override;

private:
    int m_SubDvc = 0;
    int m_DacAddress = -1;
    EmuRegisterWindow* m_pWindow = nullptr;
    std::atomic<bool> m_Enabled{false};
};

#endif // NURVO_EMULATION_EMUVCXO_H
