// Descriptions of cards of the default card set that live beside their
// family's parts rather than in EmuHost.cpp.
#ifndef NURVO_EMULATION_EMUDEFAULTCARDS_H
#define NURVO_EMULATION_EMUDEFAULTCARDS_H

// The classic I/O card after the other classic cards: IP ports, a modulator
// port, an HDMI output, an RS-422 port and an encoder board.
const char* EmuDefaultOrbIoCard();

// The classic demodulator card after the I/O card, /dev/Orb4: an I/Q port
// with its front-end blocks, an IF-ADC port and a DVB-S2 port.
const char* EmuDefaultOrbDemodCard();

// The classic modulator cards after the I/O card: the RF DAC model and the
// synthesiser model, from /dev/Orb5 on.
const char* EmuDefaultOrbModCards();

// The classic SDI matrix card after the modulator cards, /dev/Orb7.
const char* EmuDefaultOrbSdiCard();

// The block-based I/Q modulator after the other block-based cards.
const char* EmuDefaultKyModCard();

// The block-based card with two IP ports after the I/Q modulator.
const char* EmuDefaultKyNwCard();

// The block-based demodulator card after the card with two IP ports.
const char* EmuDefaultKyDemodCard();

// The block-based memoryless SDI card, /dev/KyPcie4: inputs 1-4, outputs
// 5-8, 12G and quad-link 4K on ports 1 and 5.
const char* EmuDefaultKySdiCard();

// The block-based AV-over-IP card, /dev/KyPcie5: two network ports and an
// SDI input.
const char* EmuDefaultKyAvIpCard();

// The USB HD-SDI device after the other USB devices, /dev/usb/Valmor/Yul2.
const char* EmuDefaultYulHdCard();

#endif // NURVO_EMULATION_EMUDEFAULTCARDS_H
