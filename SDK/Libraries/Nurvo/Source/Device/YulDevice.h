// The USB device family: one YulDevice per USB device, over the USB hardware
// layer (YulHal), one driver instance per device.
//
// The family's scan opens every driver instance and filters by the scan
// type. Family operations: USB speed and state flags (IYulDevice);
// programmable-logic firmware variant, watchdog, FPGA firmware upload and
// USB vendor requests (IYulDeviceInt); video-standard detection and VPD
// formatting behind the USB controller's boot header.
#ifndef NURVO_DEVICE_YULDEVICE_H
#define NURVO_DEVICE_YULDEVICE_H

#include "Device/Device.h"
#include "Util/Utility.h"

#include <cstdint>
#include <vector>

class IYulHal;

class IYulDevice : public IInterface
{
public:
    virtual NURVO_RESULT GetUsbSpeed(int& speed) = 0;
    // port: 1-based, or -1 for the device.
    virtual NURVO_RESULT GetStateFlags(int port, int& flags) = 0;
};

class IYulDeviceInt : public IInterface
{
public:
    virtual NURVO_RESULT LoadPldFirmwareVariant(int variant) = 0;
    virtual NURVO_RESULT TriggerWatchdog() = 0;
    virtual NURVO_RESULT UploadFpgaFw(unsigned char* image, int length) = 0;
    virtual NURVO_RESULT VendorRequest(unsigned char request, unsigned short value,
                                       unsigned short index, int direction,
                                       unsigned char* buffer, int& length) = 0;
};

class YulDevice : public Device, public IYulDevice, public IYulDeviceInt
{
public:
    // Takes ownership of the layer.
    explicit YulDevice(IKyHal* hal);

    static int MaxDevicesSupported();
    // The first driver instance that answers, else the legacy device files;
    // NURVO_E_NO_DEVICE when no driver answers.
    static NURVO_RESULT GetDrvVersion(int& major, int& minor, int& micro, int& build);
    // NURVO_E_DRIVER_INCOMP for a driver older than 4.8.0.
    static NURVO_RESULT CheckDrvVersion(int major, int minor, int micro, int build);
    // The family's part of the device scan; USB devices have no PCI slot.
    // flags is not used here.
    static NURVO_RESULT DeviceScan(Utility::EScanType type, int flags, int room, int& found,
                                   KyDeviceDesc* descs, IDevice** device, int typeNumber,
                                   int index, int& typeCount, int64_t serial,
                                   bool skipDriverCheck);

    // Models whose boot-EEPROM header differs from the plain USB 2 one: four
    // with device release word 5 (of which one takes its hardware revision
    // divided by 100 from revision 600 on) and one with the C2 format.
    struct VpdHeaderSettings
    {
        int m_Release5TypeNumbers[4];
        int m_RevisionReleaseTypeNumber;
        int m_C2TypeNumber;
    };
    static VpdHeaderSettings s_VpdHeaderSettings;

    //-------------------------------------------------------------------------
    // Device

    NURVO_RESULT Clone(IDevice*& clone, bool exclusive) override;
    NURVO_RESULT DetectIoStd(int port, int& value, int& subValue) override;
    NURVO_RESULT DetectVidStd(int port, KyDetVidStd& detected) override;
    NURVO_RESULT InitDeviceInfo() override;
    NURVO_RESULT GetDescriptor(KyDeviceDesc& desc) override;
    // Writes the boot header and an empty VPD; extended and flags are not
    // used.
    NURVO_RESULT VpdFormat(int typeNumber, bool extended, int flags) override;
    NURVO_RESULT RebootFirmware(int delay) override;

    //-------------------------------------------------------------------------
    // IYulDevice, IYulDeviceInt

    NURVO_RESULT GetUsbSpeed(int& speed) override;
    NURVO_RESULT GetStateFlags(int port, int& flags) override;
    NURVO_RESULT LoadPldFirmwareVariant(int variant) override;
    NURVO_RESULT TriggerWatchdog() override;
    NURVO_RESULT UploadFpgaFw(unsigned char* image, int length) override;
    NURVO_RESULT VendorRequest(unsigned char request, unsigned short value, unsigned short index,
                               int direction, unsigned char* buffer, int& length) override;

    // The image VpdFormat writes before the identification string, for a
    // device of the type number; NURVO_E_EEPROM_FORMAT when the sizes do not
    // describe a VPD inside the image, NURVO_E_BUF_TOO_SMALL when the C2
    // boot record does not fit.
    struct VpdImageFacts
    {
        int m_TypeNumber = -1;
        int m_HwRevision = -1;
        unsigned m_Size = 0;
        unsigned m_RoSize = 0;
        unsigned m_RwSize = 0;
        uint16_t m_VendorId = 0;
        uint16_t m_DeviceId = 0;
    };
    static NURVO_RESULT BuildVpdImage(const VpdImageFacts& facts, std::vector<uint8_t>& image);

private:
    IYulHal* m_pYulHal;
    uint16_t m_UsbDeviceId = 0;
    uint16_t m_UsbVendorId = 0;
    int m_UsbAddress = -1;
};

#endif // NURVO_DEVICE_YULDEVICE_H
