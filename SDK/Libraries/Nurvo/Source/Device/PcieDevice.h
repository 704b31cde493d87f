// The block-based PCIe device family: one PcieDevice per card, a device over
// the block-based PCIe core (KyPcieProxyCORE) whose firmware blocks it drives
// through proxies.
//
// The family's scan checks the driver version, opens a core on every driver
// index and filters by the scan type. Family operations: failsafe through the
// keep-alive block, clocks through the genlock and time-of-day blocks, the
// firmware flash's boot code and the firmware package description kept in
// that flash (package version and status), VPD formatting.
#ifndef NURVO_DEVICE_PCIEDEVICE_H
#define NURVO_DEVICE_PCIEDEVICE_H

#include "Device/Device.h"
#include "Device/IOrbDevice.h"
#include "Device/IPcieDevice.h"
#include "Device/KyFirmwarePackageDesc.h"
#include "Proxies/KyProxyBusBlocks.h"
#include "Proxies/KyProxyCORE.h"
#include "Util/Utility.h"

#include <cstdint>
#include <string>
#include <vector>

class PcieDevice : public Device, public IOrbDevice, public IPcieDevice
{
public:
    // Role of the SPI flash that holds the firmware, its boot code and the
    // firmware package description.
    static constexpr const char* FirmwareFlashRole = "FPGA_FIRMWARE";

    // Takes ownership of the core (open).
    explicit PcieDevice(KyProxyCORE* core);

    static int MaxDevicesSupported();
    // The first driver index that answers; NURVO_E_NO_DEVICE when none does.
    static NURVO_RESULT GetDrvVersion(KyVersion& version);
    static NURVO_RESULT GetNwDrvVersion(KyVersion& version);
    // NURVO_E_DRIVER_INCOMP for a driver older than 1.3.1.0.
    static NURVO_RESULT CheckDrvVersion(const KyVersion& version);
    // The family's part of the device scan. flags is not used here.
    static NURVO_RESULT DeviceScan(Utility::EScanType type, int flags, int room, int& found,
                                   KyDeviceDesc* descs, IDevice** device, int bus, int slot,
                                   int typeNumber, int index, int& typeCount, int64_t serial,
                                   bool skipDriverCheck);

    //-------------------------------------------------------------------------
    // Firmware package description: the reader and its value parsers. Each
    // parser answers NURVO_OK or NURVO_E_INVALID_FORMAT.

    // The document is the bytes up to the first zero byte, one character
    // each. NURVO_E_NOT_FOUND without a document or its "FpgaInfo" element;
    // on a failure the record keeps what was read before it.
    static NURVO_RESULT ParseFwPackageDescr(const uint8_t* bytes, int count,
                                            KyFirmwarePackageDescInt& desc);
    // Bases 8 ("0" prefix), 10 and 16 ("0x" prefix); leading white space is
    // skipped, anything after the number ignored.
    static NURVO_RESULT ParseInt(const std::wstring& text, int& value, int base);
    // "true", or "false" and the empty text.
    static NURVO_RESULT ParseBool(const std::wstring& text, bool& value);
    // Empty, or exactly 34 characters.
    static NURVO_RESULT ParseMd5Hash(const std::wstring& text, std::string& hash);
    // "0x" and two hexadecimal digits per byte, at least one byte.
    static NURVO_RESULT ParseBootCode(const std::wstring& text, std::vector<uint8_t>& code);
    // A mnemonic ending in an underscore and the variant's digit.
    static NURVO_RESULT ParseVariant(const std::wstring& text, int& variant);
    // "YYYY-MM-DD HH:MM" (the separators are not examined); the fields read
    // before a failing one stay set.
    static NURVO_RESULT ParseBuildDate(const std::wstring& text, KyFwBuildDateTime& date);
    static std::wstring Trim(const std::wstring& text);

    //-------------------------------------------------------------------------
    // Device

    int FwPackageVersion() override;
    int FwPackageStatus() override;
    int NumSubDevices() override;
    NURVO_RESULT Clone(IDevice*& clone, bool exclusive) override;
    NURVO_RESULT InitDeviceInfo() override;
    NURVO_RESULT GetDescriptor(KyDeviceDesc& desc) override;
    NURVO_RESULT GetFailsafeAlive(int port, bool& alive) override;
    NURVO_RESULT GetFailsafeConfig(int port, bool& enable, int& timeout) override;
    NURVO_RESULT SetFailsafeAlive(int port) override;
    NURVO_RESULT SetFailsafeConfig(int port, bool enable, int timeout) override;
    NURVO_RESULT VpdFormat(int typeNumber, bool flag, int subDvc) override;
    NURVO_RESULT RebootFirmware(int delay) override;
    // Through the public AV input status of the port (0-based here).
    NURVO_RESULT DetectVidStd(int port, KyDetVidStd& detected) override;
    NURVO_RESULT DetectIoStd(int port, int& value, int& subValue) override;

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
    // IPcieDevice

    NURVO_RESULT ReadFwPackageDesc(KyFirmwarePackageDescInt& desc, bool refresh) override;
    NURVO_RESULT ReadFwBootCode(std::vector<uint8_t>& code, int count) override;
    NURVO_RESULT WriteFwBootCode(const std::vector<uint8_t>& code) override;

    const KyPcieDeviceInfo& DeviceInfo() const { return m_DeviceInfo; }

private:
    // The keep-alive block when the port has failsafe, else null.
    KyProxyKA* FailsafeBlock(int port);
    NURVO_RESULT CheckFailsafeConfigured(int port);
    // The firmware flash with its properties, acquired for this caller.
    NURVO_RESULT AcquireFirmwareFlash(KyProxySPIMF*& flash, KyProxySPIMF::FlashProperties& props);
    // The firmware flash acquired and unlocked, with its properties; released
    // again by EndFirmwareFlash, or at once when a step fails.
    NURVO_RESULT BeginFirmwareFlash(KyProxySPIMF*& flash, KyProxySPIMF::FlashProperties& props);
    static void EndFirmwareFlash(KyProxySPIMF* flash);

    KyPcieDeviceInfo m_DeviceInfo;
    bool m_FwPackageCached = false;
    NURVO_RESULT m_FwPackageResult = NURVO_OK;
    KyFirmwarePackageDescInt m_FwPackage;
};

#endif // NURVO_DEVICE_PCIEDEVICE_H
