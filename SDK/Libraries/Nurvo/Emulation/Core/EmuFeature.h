// A feature of an emulated card: a part that its own section of the
// description adds to a card ([fault], [i2c ADDR], flash devices, JTAG
// chains). Each feature is one class, registered with the section kind
// it reads in EmuHost.cpp; the card loads one object per section and lets
// each object add registers, see requests and answer I2C transfers.
#ifndef NURVO_EMULATION_EMUFEATURE_H
#define NURVO_EMULATION_EMUFEATURE_H

#include "Core/EmuDescription.h"

#include <cstdint>
#include <memory>
#include <string>

class EmuCard;
class EmuOpenFile;
class EmuRegisterWindow;

class EmuFeature
{
public:
    virtual ~EmuFeature() {}

    // Reads the feature's section; the card's own keys and its ports are
    // read already.
    virtual bool Load(EmuCard& card, const EmuSection& section, std::string& error) = 0;

    // Adds the feature's registers to the register window of a driver
    // instance (called once per instance of a family with a window).
    virtual void AddRegisters(EmuRegisterWindow& window, int subDvc);

    // Sees every request before the family does; returns true with the
    // ioctl result to answer it instead of the family.
    virtual bool Request(EmuOpenFile& file, unsigned long code, void* argument, int& result);

    // An I2C transfer on the bus of a port (-1: the device's bus) of a
    // driver instance, to an 8-bit device address; returns true with 0 or a
    // driver status when the feature is the device at that address.
    virtual bool I2cTransfer(int subDvc, int port, int address, bool read, uint8_t* data, int length,
                             int& status);

    // A driver property the feature gives (for example the base of its
    // registers); the description's own entries come first.
    virtual bool Property(int subDvc, int port, const std::string& name, std::string& value) const;
};

// The feature that reads sections of the kind, or null for a kind that no
// feature reads.
std::unique_ptr<EmuFeature> EmuCreateFeature(const std::string& kind);

#endif // NURVO_EMULATION_EMUFEATURE_H
