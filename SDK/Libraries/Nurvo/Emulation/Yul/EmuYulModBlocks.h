// The firmware blocks of the emulated USB modulator, at their bases in the
// device's register space:
//   0x000 board control: type number (register 4), firmware version, variant
//         and build (register 8), firmware reset (register 12 bit 0, clears
//         itself and the FIFO's state)
//   0x200 memoryless FIFO: clear strobe and transmit control (register 4),
//         underflow flag (register 8 bit 0, write one to clear), the ring's
//         capacity (register 12) and load (register 16)
//   0x300 I/Q unpacker: modulation type (register 4); the I/Q map through the
//         access control (register 8: bit 0 read request, bits 1-9 index),
//         write data (register 12) and read data (register 16)
//   0x320 test-pattern generator, 0x340 noise generator, 0x350 sample-rate
//         converter, 0x360 I/Q scaler, 0x400 attenuator, 0x420 DAC control:
//         registers that keep what is written
//   0x330 channel filter: register 4 bit 0 ready (always), bit 1 start, bit 2
//         coefficient-pointer reset (both clear themselves), bit 3 direction
//         (0 load, 1 read out); register 8 the coefficient data: writes after
//         a pointer reset are staged, a load start makes them the filter, a
//         read-out start lets the reads deliver the filter's taps in order
//   0x410 RF synthesiser: frequency (register 4); lock (register 8 bit 0),
//         which reads 0 for the first pll-lock-polls reads after a frequency
//         write (and after power-on), then 1; never 1 when pll-lock-polls is -1
// and the DAC's own 8-bit registers, one per 32-bit word at 0x3000000 plus
// the register number.
// Each block's register 0 holds its identity (bits 0-23) and version (bits
// 24-31).
//
// Description section [modulator] of a USB card (keys):
//   pll-lock-polls = N   (default 3; -1: the synthesiser never locks)
//   stream-rate = bytes per second the device takes from the ring (default
//                 40000000; 0: as fast as the host fills it)
//   capture = FILE       the stream the device took, written to FILE in the
//                        emulation directory (default: not kept)
#ifndef NURVO_EMULATION_EMUYULMODBLOCKS_H
#define NURVO_EMULATION_EMUYULMODBLOCKS_H

#include "Core/EmuDescription.h"
#include "Core/EmuRegisters.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class EmuYulModBlocks
{
public:
    struct Config
    {
        int m_PllLockPolls = 3;
        int64_t m_StreamRate = 40000000;
        std::string m_Capture;              // file name, empty: none
    };
    // What the board-control and FIFO blocks report of the device.
    struct Device
    {
        std::function<uint32_t()> m_TypeNumber;
        std::function<uint32_t()> m_FirmwareWord;     // version | variant << 8 | build << 16
        std::function<uint32_t()> m_RingCapacity;
        std::function<uint32_t()> m_RingLoad;
    };

    static constexpr uint32_t DacBase = 0x3000000;
    static constexpr uint32_t DacWindowSize = 0x400;

    // Reads the section; false with a message when it is malformed.
    static bool ReadConfig(const EmuSection& section, Config& config, std::string& error);

    // Installs the blocks' rules in the device's register window.
    EmuYulModBlocks(EmuRegisterWindow& window, const Config& config, Device device);

    const Config& GetConfig() const { return m_Config; }
    // The stream found nothing to send.
    void ReportUnderflow();
    // Power-on state of the blocks (the firmware was loaded again).
    void Reset();

private:
    struct State;
    Config m_Config;
    std::shared_ptr<State> m_State;
};

#endif // NURVO_EMULATION_EMUYULMODBLOCKS_H
