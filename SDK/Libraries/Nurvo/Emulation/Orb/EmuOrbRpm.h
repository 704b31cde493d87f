// The RF power meter of a classic receive port (the port's "REGISTERS_RPM"
// block) in an emulated card's register window:
//   0x00 control, kept as written: [0] measurement on, [19:16] K value,
//        [23:20] update window, [31:24] idle window
//   0x04 read-back, read only: [7:0] power, [23:16] temperature in degrees
//        Celsius, [31] a measurement is valid; power and the valid bit read 0
//        while the measurement is off
#ifndef NURVO_EMULATION_EMUORBRPM_H
#define NURVO_EMULATION_EMUORBRPM_H

#include <cstdint>

class EmuRegisterWindow;

class EmuOrbRpm
{
public:
    static constexpr uint32_t Power = 0x5C;
    static constexpr uint32_t Temperature = 41;

    // Adds the block's rules at its offset in the window.
    static void AddTo(EmuRegisterWindow& window, uint32_t block);
};

#endif // NURVO_EMULATION_EMUORBRPM_H
