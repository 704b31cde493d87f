// The classic PCIe device family: one OrbDevice per card, over the card layer
// (OrbHal) or, for a card that the driver serves as several instances, over
// the layer spanning them (OrbMultiHal).
//
// The family's scan checks the driver version, opens every driver instance,
// groups the instances of one card by serial number, builds one device per
// card and filters by the scan type.
//
// Family operations: genlock, network speed, VCXO, reference-clock counter,
// PCI location (IOrbDevice); memory test, DMA statistics, debug read
// (IOrbDeviceInt); failsafe, video-standard detection and VPD formatting.
#ifndef NURVO_DEVICE_ORBDEVICE_H
#define NURVO_DEVICE_ORBDEVICE_H

#include "Device/Device.h"
#include "Device/IOrbDevice.h"
#include "Util/Utility.h"

#include <cstdint>
#include <vector>

// One opened driver instance, as the scan sees it.
struct OrbInSystemInfo
{
    int32_t m_Instance = -1;
    _OrbIoctlGetDevInfoOutput4 m_DevInfo = {};
    bool m_HasPortMap = false;     // the port map has at least one entry
};

class OrbDevice : public Device, public IOrbDevice, public IOrbDeviceInt
{
public:
    // Takes ownership of the layer (OrbHal or OrbMultiHal).
    explicit OrbDevice(IKyHal* hal);

    static int MaxDevicesSupported();
    // The first driver instance that answers, else the legacy device files;
    // NURVO_E_NO_DEVICE when no driver answers.
    static NURVO_RESULT GetDrvVersion(int& major, int& minor, int& micro, int& build);
    // NURVO_E_DRIVER_INCOMP for a driver older than 4.20.1.
    static NURVO_RESULT CheckDrvVersion(int major, int minor, int micro, int build);
    static NURVO_RESULT GetNwDrvVersion(int& major, int& minor, int& micro, int& build);
    // The family's part of the device scan. flags is not used here.
    static NURVO_RESULT DeviceScan(Utility::EScanType type, int flags, int room, int& found,
                                   KyDeviceDesc* descs, IDevice** device, int bus, int slot,
                                   int typeNumber, int index, int& typeCount, int64_t serial,
                                   bool skipDriverCheck);

    // The 4K picture that a standard detected on one link belongs to: the
    // record's standard, link standard and link number, from the detected
    // standard and its SMPTE ST 352 payload.
    static void AdjustDetected4k(KyDetVidStd& detected);
    // The link standard of a detected standard: from the payload when there
    // is one, else from the standard; -1 for none.
    static int DetectedLinkStd(int vidStd, unsigned payload);

    //-------------------------------------------------------------------------
    // Device

    int FwPackageVersion() override;
    int NumSubDevices() override;
    NURVO_RESULT Clone(IDevice*& clone, bool exclusive) override;
    NURVO_RESULT DetectIoStd(int port, int& value, int& subValue) override;
    NURVO_RESULT DetectVidStd(int port, KyDetVidStd& detected) override;
    // NURVO_OK_PARTIAL_DEV when a driver instance of the card is missing.
    NURVO_RESULT Init() override;
    NURVO_RESULT InitDeviceInfo() override;
    NURVO_RESULT GetDescriptor(KyDeviceDesc& desc) override;
    NURVO_RESULT GetFailsafeAlive(int port, bool& alive) override;
    NURVO_RESULT GetFailsafeConfig(int port, bool& enable, int& timeout) override;
    NURVO_RESULT SetFailsafeAlive(int port) override;
    NURVO_RESULT SetFailsafeConfig(int port, bool enable, int timeout) override;
    NURVO_RESULT VpdFormat(int typeNumber, bool extended, int flags) override;
    NURVO_RESULT RebootFirmware(int delay) override;

    //-------------------------------------------------------------------------
    // IOrbDevice

    NURVO_RESULT GetOrbDeviceLocationInfo(OrbDeviceLocationInfo& info) override;
    NURVO_RESULT GetGenlockState(KyGenlockState& state) override;
    NURVO_RESULT GetNwSpeed(int port, bool& enable, int& speed) override;
    NURVO_RESULT GetRefClkCnt(int& count) override;
    NURVO_RESULT GetRefClkCnt(unsigned long long& count) override;
    NURVO_RESULT GetTimeOfDay(KyTimeOfDay& time) override;
    NURVO_RESULT GetTimeOfDayState(KyTimeOfDayState& state) override;
    NURVO_RESULT GetTxClockOffset(int clock, double& offset) override;
    NURVO_RESULT GetTxClockProperties(std::vector<KyTxClockProperties>& clocks) override;
    NURVO_RESULT GetVcxoState(bool& enable, bool& lock, int& range) override;
    NURVO_RESULT SetNwSpeed(int port, bool enable, int speed) override;
    NURVO_RESULT SetVcxoState(bool enable, int range) override;
    NURVO_RESULT SetTxClockOffset(int clock, double offset) override;

    //-------------------------------------------------------------------------
    // IOrbDeviceInt

    NURVO_RESULT VexorDebugRead(int value, unsigned char* buffer, int& length,
                                int second) override;
    NURVO_RESULT GetRefClkReg(char*& address) override;
    NURVO_RESULT GetLastDmaStats(int port, KyDmaStats& stats) override;
    NURVO_RESULT MemTestGetErrors(uint16_t& errors) override;
    NURVO_RESULT MemTestInit(uint16_t pattern, uint32_t size, int timeout) override;
    NURVO_RESULT MemTestExecute(int timeout) override;
    NURVO_RESULT MemTestStop(int timeout) override;
    NURVO_RESULT SetMemoryTestMode(bool on) override;

private:
    // The scan's record of every driver instance that opens.
    // skipped out: the failure of the first instance that opened but could
    // not be listed (NURVO_OK when none).
    static NURVO_RESULT ListInstances(bool checkDriver, std::vector<OrbInSystemInfo>& instances,
                                      NURVO_RESULT& skipped);
    // Opens the layer of the card whose primary instance is given.
    static NURVO_RESULT OpenCard(const OrbInSystemInfo& primary,
                                 const std::vector<OrbInSystemInfo>& instances, IKyHal*& hal);
    NURVO_RESULT CheckFailsafePort(int port);
    NURVO_RESULT CheckFailsafeConfigured(int port);

    // What the VPD image depends on: the PCI identity and, for the bridge
    // maker's cards, the bridge settings.
    struct VpdImageFacts
    {
        uint16_t m_VendorId = 0;
        uint16_t m_DeviceId = 0;
        uint16_t m_SubVendorId = 0;
        uint16_t m_SubSystemId = 0;
        uint16_t m_BridgeAddrMask = 0;
        int m_BridgeDmaPrio = 0;
    };
    NURVO_RESULT ReadVpdImageFacts(VpdImageFacts& facts);
    // The image VpdFormat writes before the identification string: the
    // bridge's configuration block (bridge maker's cards), the empty VPD
    // resources and, in an image larger than 512 bytes, the extended area.
    static void BuildVpdImage(const VpdImageFacts& facts, std::vector<uint8_t>& image);

    IOrbHal* m_pOrbHal;
    OrbDeviceLocationInfo m_Location;
    uint32_t m_InfoWords[4] = {0, 0, 0, 0};
    bool m_RefClkSupportsCnt = false;
    bool m_RefClk64Bit = false;
};

#endif // NURVO_DEVICE_ORBDEVICE_H
