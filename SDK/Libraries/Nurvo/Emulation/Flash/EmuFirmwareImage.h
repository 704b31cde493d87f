// The identity of a firmware image that a classic card boots from its CFI
// flash. A real design reports its version through the card's firmware
// version register once the card has loaded it; an emulated image says which
// version it is in its first bytes:
//
//   bytes 0-7   "VLMRFWID"
//   bytes 8-11  firmware version, 32-bit little-endian
//
// An image without the identity (an erased one, or the factory image the
// card's description stands for) runs as the description's
// "firmware-version". Writers of programming files for the emulated cards
// put the identity at the start of each variant's image.
#ifndef NURVO_EMULATION_EMUFIRMWAREIMAGE_H
#define NURVO_EMULATION_EMUFIRMWAREIMAGE_H

#include <cstddef>
#include <cstdint>

constexpr size_t EmuFirmwareIdentitySize = 12;

// Writes the identity of a design of that firmware version into the first
// EmuFirmwareIdentitySize bytes of an image.
void EmuPutFirmwareIdentity(uint8_t* image, int version);

// The firmware version of the identity in the first EmuFirmwareIdentitySize
// bytes at data; false when they hold no identity.
bool EmuGetFirmwareIdentity(const uint8_t* data, int& version);

#endif // NURVO_EMULATION_EMUFIRMWAREIMAGE_H
