// The 8b/10b transmission code of an ASI line, as the emulated receiver
// decodes it: code groups with the first-transmitted bit in bit 0, data
// bytes and the K28.5 comma, with running disparity.
#ifndef NURVO_EMULATION_EMUKY8B10B_H
#define NURVO_EMULATION_EMUKY8B10B_H

#include <cstdint>

namespace EmuKy8b10b {

constexpr int Comma = 256;

// The code group of a data byte (0-255) or Comma at the running disparity
// (0 negative, 1 positive); rd becomes the disparity after it.
uint16_t Encode(int value, int& rd);
// The value of a code group received at the running disparity: a data byte,
// Comma, or -1 for a code violation (a group that is no code at this
// disparity); rd follows the group.
int Decode(uint16_t code, int& rd);

} // namespace EmuKy8b10b

#endif // NURVO_EMULATION_EMUKY8B10B_H
