// Network-attached devices as internal devices.
//
// A ZepDevice is made only by the family's scan: it lists the devices the
// host can reach, opens each candidate's network-device layer (ZepHal) by
// its IPv4 address and wraps it. Everything it does in hardware goes through
// that layer, which it owns; it adds the identity the device reports, the
// IPv4 and MAC address in its descriptor, and the operations only network
// devices have (display, production tests, application, firmware upload).
#ifndef NURVO_NETDEVICE_ZEPDEVICE_H
#define NURVO_NETDEVICE_ZEPDEVICE_H

#include "Device/Device.h"

// The family interface of network-attached devices.
class IZepDevice : public IInterface
{
public:
    // Makes the device's display flash.
    virtual NURVO_RESULT FlashDisplay(int numPulses, int onTime, int offTime) = 0;
    // The display name: at most 15 characters and a terminator.
    virtual NURVO_RESULT GetDisplayName(char* name) = 0;
    virtual NURVO_RESULT SetDisplayName(char* name) = 0;
};

// The service interface of network-attached devices: production tests,
// application selection and firmware upload through the device's
// manufacturing port.
class IZepDeviceInt : public IInterface
{
public:
    virtual NURVO_RESULT ExecuteTest(uint32_t command, uint32_t argument, uint32_t flags, uint32_t& code) = 0;
    virtual NURVO_RESULT GetApplication(uint32_t& application) = 0;
    virtual NURVO_RESULT SetApplication(uint32_t application, uint32_t flags) = 0;
    // flags: 1 for an upload of no data, else 0.
    virtual NURVO_RESULT UploadFirmware(unsigned char* data, int length, int flags, int& progress) = 0;
};

class ZepHal;

class ZepDevice : public Device, public IZepDevice, public IZepDeviceInt
{
public:
    // A device over the opened layer, which it owns.
    explicit ZepDevice(ZepHal* hal);

    // The most devices the network-device layer lists.
    static int MaxDevicesSupported() { return 512; }

    // The family's part of the device scan: a listing (scan type 0) gives
    // NURVO_E_NO_DEVICE when the family has no device, NURVO_E_BUF_TOO_SMALL
    // (with the full count) when they exceed numEntries; a targeted scan
    // gives NURVO_E_NO_SUCH_DEVICE when nothing matches. With internal 0,
    // devices in a non-zero operation mode are left out; forceDiscovery asks
    // for a fresh discovery. numPassed counts the devices of typeNumber
    // passed over before index.
    static NURVO_RESULT DeviceScan(int scanType, int internal, int numEntries, int& numFound,
                                   KyDeviceDesc* descs, IDevice** device, int typeNumber,
                                   int index, int& numPassed, long long serial,
                                   const unsigned char* ip, bool forceDiscovery);

    // A network device is never cloned (NURVO_E_NOT_SUPPORTED).
    NURVO_RESULT Clone(IDevice*& clone, bool exclusive) override;
    NURVO_RESULT InitDeviceInfo() override;
    NURVO_RESULT GetDescriptor(KyDeviceDesc& desc) override;
    NURVO_RESULT VpdFormat(int typeNumber, bool flag, int subDvc) override;
    NURVO_RESULT RebootFirmware(int delay) override;

    // IZepDevice
    NURVO_RESULT FlashDisplay(int numPulses, int onTime, int offTime) override;
    NURVO_RESULT GetDisplayName(char* name) override;
    NURVO_RESULT SetDisplayName(char* name) override;

    // IZepDeviceInt
    NURVO_RESULT ExecuteTest(uint32_t command, uint32_t argument, uint32_t flags,
                             uint32_t& code) override;
    NURVO_RESULT GetApplication(uint32_t& application) override;
    NURVO_RESULT SetApplication(uint32_t application, uint32_t flags) override;
    // The layer is given flags 1 for an upload of no data, else 0.
    NURVO_RESULT UploadFirmware(unsigned char* data, int length, int flags,
                                int& progress) override;

private:
    ZepHal* m_pZepHal;          // the device's layer (owned by the base)
    unsigned char m_IpAddr[4];
    unsigned char m_MacAddr[6];
};

#endif // NURVO_NETDEVICE_ZEPDEVICE_H
