// The identity requests that only the Windows drivers know: the device
// information of each family, the PCI card's property request and its
// card-key information block. The Windows build reaches the emulated cards
// through the emulation bridge, so the cards answer these beside their own
// requests, from their descriptions.
#ifndef NURVO_EMULATION_CORE_EMUWINDOWSIDENTITY_H
#define NURVO_EMULATION_CORE_EMUWINDOWSIDENTITY_H

#include <cstdint>

class EmuOpenFile;

// The requests and their sizes (the Windows driver boundary).
constexpr unsigned EmuWinPciDeviceInfo = 0xB02C7076u;   // 40-byte reply, serial at 32
constexpr unsigned EmuWinPcieDeviceInfo = 0xAFC86EE6u;  // 16-byte input, 96-byte reply, serial at 16
constexpr unsigned EmuWinUsbDeviceInfo = 0xB1BC76B6u;   // 40-byte reply, serial at 32
constexpr unsigned EmuWinPciProperty = 0xB02C7132u;     // 92-byte input, 328-byte reply
constexpr unsigned EmuWinPciInfoBlockMap = 0xB02C7086u; // 8-byte input, 16-byte reply
constexpr unsigned EmuWinPciInfoBlockUnmap = 0xB02C708Au;
constexpr unsigned EmuWinInfoBlockSize = 512;

// Answers a Windows identity request of the open file's card (result: 0 or
// a failure as the card's requests answer); false for any other request.
//
// The property request answers 0 for a table property the card has
// (SUBDVC_PORT_MAP on a card of several driver instances) and "not found"
// otherwise, with a zeroed reply. The information block is the card's own
// (it lives as long as the process): its word at 256 is 0, so the card key
// lies at 260 as the high and then the low 32 bits; the key is the card's
// serial number, which all its driver instances share.
bool EmuWindowsIdentity(EmuOpenFile& file, unsigned long code, void* argument, int& result);

#endif // NURVO_EMULATION_CORE_EMUWINDOWSIDENTITY_H
