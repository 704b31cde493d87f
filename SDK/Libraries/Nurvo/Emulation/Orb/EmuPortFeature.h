// What the features of one port of a classic PCIe card share: the section
// names the public port ("[hdmi-monitor 3]"), and the feature takes the
// requests of one command family that name that port.
#ifndef NURVO_EMULATION_EMUPORTFEATURE_H
#define NURVO_EMULATION_EMUPORTFEATURE_H

#include "Core/EmuCard.h"
#include "Core/EmuFeature.h"
#include "Core/EmuWire.h"

class EmuPortFeature : public EmuFeature
{
public:
    bool Load(EmuCard& card, const EmuSection& section, std::string& error) override;

protected:
    // Reads the feature's own keys; the port is known.
    virtual bool LoadPort(const EmuSection& section, std::string& error) = 0;

    // True when the request has the code and names the feature's port on its
    // instance (command at 0, port at 4); req then holds the request and
    // command its command word.
    bool Mine(EmuOpenFile& file, unsigned long code, void* argument, unsigned requestCode, EmuRequest& req,
              uint32_t& command) const;
    // The value of a property of the port as a number.
    bool PortProperty(const char* name, uint32_t& value) const;

    EmuCard* m_pCard = nullptr;
    const EmuPort* m_pPort = nullptr;
};

#endif // NURVO_EMULATION_EMUPORTFEATURE_H
