// A host network card as a device.
//
// Each host Ethernet interface that the host network-card layer offers (and
// the pseudo device for any local interface) is a device of its own, of
// category 4, with one port whose capabilities come from the layer's fixed
// property store. The family has no driver: its scan opens the layer on the
// card numbers 0 to 49.
#ifndef NURVO_DEVICE_NICDEVICE_H
#define NURVO_DEVICE_NICDEVICE_H

#include "Device/Device.h"
#include "Util/Utility.h"

#include <cstdint>

class NicHal;

class NicDevice : public Device
{
public:
    // A device over the opened layer, which it owns.
    explicit NicDevice(NicHal* hal);

    static int MaxDevicesSupported();

    // Lists the host network cards into descs (at most room entries; found
    // counts them all), or finds the one card that matches the scan type's
    // key and hands it out through device (the caller owns that reference):
    // type 1 by serial, 3 by type number and index among the cards of that
    // type, 4 by IPv4 address (4 bytes of ip), 5 by any of the card's IPv6
    // addresses (16 bytes of ip). A scan by bus and slot finds nothing.
    static NURVO_RESULT DeviceScan(Utility::EScanType type, int room, int& found,
                                   KyDeviceDesc* descs, IDevice** device, int typeNumber,
                                   int index, int64_t serial, const unsigned char* ip);

    NURVO_RESULT Clone(IDevice*& clone, bool exclusive) override;
    NURVO_RESULT InitDeviceInfo() override;
    NURVO_RESULT GetDescriptor(KyDeviceDesc& desc) override;
    NURVO_RESULT VpdFormat(int typeNumber, bool flag, int subDvc) override;
    NURVO_RESULT RebootFirmware(int delay) override;

private:
    NicHal* m_pNicHal;          // the device's layer (owned by the base)
    unsigned char m_IpV4[4];
    unsigned char m_IpV6[3][16];
    unsigned char m_MacAddr[6];
};

#endif // NURVO_DEVICE_NICDEVICE_H
