/*
 * Makes a power meter's read-back word depend on its control word, while writes to the read-back
 * leave the stored value alone.
 */
#include "Orb/EmuOrbRpm.h"

#include "Core/EmuRegisters.h"

void EmuOrbRpm::AddTo(EmuRegisterWindow& window, uint32_t block)
{
    EmuRegisterWindow* model = &window;
    const uint32_t control = block;
    window.OnWrite(block + 0x04, [](uint32_t stored, uint32_t) { return stored; });
    window.OnRead(block + 0x04, [model, control](uint32_t) {
        // Gives 0x8029005C while measuring, otherwise 0x00290000.
        const bool measuring = (model->Peek(control) & 1) != 0;
        return (Temperature << 16) | (measuring ? (1u << 31) | Power : 0u);
    });
}
