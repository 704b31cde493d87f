// Devices behind the SPI master blocks of the emulated block-based I/Q
// modulator, chosen with the master's key "slave":
//
//   slave = ad9163      the RF DAC: 15-bit registers; a write is three bytes
//                       (address bits 14-8 with bit 7 clear, bits 7-0,
//                       value), a read sends the address with bit 7 set
//                       and reads one byte. It answers as the chip does
//                       once started: product id 0x9163 at 0x004-0x005,
//                       boot done (0x604 bit 1) after the boot table's last
//                       write, DLL lock (0x092 bit 0), SERDES PLL lock
//                       (0x281 bit 0) once 0x280 enables the PLL, NCO load
//                       acknowledge (0x113 bit 1) while bit 0 is set, and
//                       the SYSREF phase and count (0x034-0x038) of the keys.
//     product-id = N    another id (default 0x9163)
//     fail = WHAT ...   what never happens: boot, dll, pll, nco-ack
//     sysref-phase = A B    phase words A and B (12 bits each; default 0 0)
//     sysref-count = N  (default 0)
//
//   slave = power-meter the RF power meter's ADC: a read of two bytes gives
//                       the reading least significant byte first; the reading
//                       follows the RF switch of the port's I/O block
//                       (calibration path on: "reading", else "idle-reading")
//     reading = N       (default 30000)
//     idle-reading = N  (default 0)
//
// Writes the chip does not interpret are kept and read back.
#ifndef NURVO_EMULATION_EMUKYRFSLAVES_H
#define NURVO_EMULATION_EMUKYRFSLAVES_H

#include "Ky/EmuKyBlocks.h"

class EmuSpiSlave
{
public:
    virtual ~EmuSpiSlave() {}
    // One transfer: the bytes written, then readLength bytes read (none when
    // negative).
    virtual void Transfer(const uint8_t* data, size_t length, int32_t readLength, std::vector<uint8_t>& read) = 0;
    // The firmware rebooted: the power-on state.
    virtual void Reboot() {}
};

// The slave the master's section names (null without the key); false with a
// message for an unknown kind or a malformed key. master: the SPI master
// block, for the slaves that look at the port's other blocks.
bool EmuNewSpiSlave(const EmuSection& section, EmuKyBlock& master, std::unique_ptr<EmuSpiSlave>& slave,
                    std::string& error);

#endif // NURVO_EMULATION_EMUKYRFSLAVES_H
