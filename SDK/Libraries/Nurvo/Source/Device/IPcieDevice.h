// Family interface of the block-based PCIe devices: the firmware flash's boot
// code and the firmware package description kept in that flash.
#ifndef NURVO_DEVICE_IPCIEDEVICE_H
#define NURVO_DEVICE_IPCIEDEVICE_H

#include "Device/KyFirmwarePackageDesc.h"
#include "Nurvo.h"
#include "Xp/Xp.h"

#include <cstdint>
#include <vector>

class IPcieDevice : public IInterface
{
public:
    // The description from the device's cache unless refresh is set or
    // nothing is cached yet; the cache also keeps a failed read's answer.
    virtual NURVO_RESULT ReadFwPackageDesc(KyFirmwarePackageDescInt& desc, bool refresh) = 0;
    // The first count bytes of the firmware flash.
    virtual NURVO_RESULT ReadFwBootCode(std::vector<uint8_t>& code, int count) = 0;
    // Replaces the start of the flash's first sector.
    virtual NURVO_RESULT WriteFwBootCode(const std::vector<uint8_t>& code) = 0;
};

#endif // NURVO_DEVICE_IPCIEDEVICE_H
