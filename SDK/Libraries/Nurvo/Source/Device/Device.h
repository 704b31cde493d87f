// Device: the one implementation of IDevice and IDeviceInt that every device
// family derives from.
//
// A device reaches its hardware one of two ways, fixed at construction:
// through a hardware layer (classic families) or through a block-based core
// and the function-block proxies made from the driver's property store. Each
// operation uses the hardware layer when there is one, else the core, else
// answers NURVO_E_NOT_SUPPORTED.
//
// The operations are grouped by family in the files named after the class:
// Device.cpp (construction, initialisation, capabilities, descriptor),
// DeviceProps.cpp (properties, tables, I/O configuration, genlock reference,
// attributes, access probe) and DeviceServices.cpp (VPD, registers, I2C,
// events, board monitoring).
//
// The device holds no lock: only the reference count may change on several
// threads at once; callers serialise everything else.
#ifndef NURVO_DEVICE_DEVICE_H
#define NURVO_DEVICE_DEVICE_H

#include "Device/IDevice.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class IOrbHal;
class KyProxyDDRFRONT;
class KyProxyGENLOCKCTRL;
class KyProxyGPSTIME;
class KyProxyKA;
class KyProxyLEDB;
class KyProxyTEMPFANMGR;
class KyProxyTODCLKCTRL;

class Device : public IDevice, public IDeviceInt
{
public:
    // Takes ownership of the hardware layer and of the core (either may be
    // null); with a core, creates the device-wide block proxies.
    Device(int category, IKyHal* hal, KyProxyCORE* core);
    ~Device() override;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    //-------------------------------------------------------------------------
    // IDevice

    int64_t AddRef() override;
    int64_t Release() override;

    int Category() override { return m_Category; }
    int DeviceId() override { return m_DeviceId; }
    int FirmwareVersion() override { return m_FirmwareVersion; }
    int FirmwareVariant() override { return m_FirmwareVariant; }
    int FwPackageVersion() override { return -1; }
    int FwPackageStatus() override { return -1; }

    std::vector<_KyPortDataType> GetPortDataTypes(int port) override;
    std::vector<int> GetSubPorts(int port) override;
    bool HasSubPorts(int port) override;
    int NumPorts() override { return m_NumPorts; }
    int NumPublicPorts() override { return m_NumPublicPorts; }
    int NumSubDevices() override { return 1; }

    int TypeNumber() override { return m_TypeNumber; }
    int SubType() override { return m_SubType; }
    unsigned int RefClkFreqHz() override { return m_RefClkFreqHz; }
    int64_t Serial() override { return m_Serial; }

    IKyHal* GetKyHal() override { return m_pHal; }
    bool IsBb20() override { return m_pCore != nullptr; }
    KyProxyCORE* GetProxyCore() override { return m_pCore; }
    KyProxyREBOOT* GetProxyReboot(const std::string& role) override;
    KyProxySPIMF* GetProxySpiMf(const std::string& role) override;
    KyCaps PortCaps(int port) override;

    NURVO_RESULT CheckFirmwareStatus() override;
    NURVO_RESULT ClearGpsErrors() override;
    NURVO_RESULT CreateDvbCidGuid(int port, uint64_t& guid) override;
    NURVO_RESULT Clone(IDevice*& clone, bool exclusive) override = 0;
    NURVO_RESULT DetectIoStd(int port, int& value, int& subValue) override;
    NURVO_RESULT DetectVidStd(int port, KyDetVidStd& detected) override;

    NURVO_RESULT PrepIoCtlEventsGetWait(IXpAsyncIoCtl* request) override;
    NURVO_RESULT EventsGetWaitGetResult(IXpAsyncIoCtl* request, int& event, int& value1,
                                        int& value2) override;
    NURVO_RESULT EventsRegister(int mask) override;
    NURVO_RESULT EventsUnregister() override;

    NURVO_RESULT Init() override;
    NURVO_RESULT InitDeviceInfo() override = 0;
    // After a failed Init: what it could not read, for the scans that leave
    // the device out of a listing; empty otherwise.
    const char* InitFailure() const { return m_pInitFailure; }

    NURVO_RESULT GetAttribute(int attribute, int& value) override;
    // Port attributes and the access probe: Channels/DevicePortChannels.cpp.
    NURVO_RESULT GetAttribute(int port, int attribute, int& value) override;
    NURVO_RESULT GetAttribute(int port, int attribute, KyModPars& modPars, int& value) override;
    NURVO_RESULT GetDescriptor(KyDeviceDesc& desc) override;
    NURVO_RESULT GetDeviceDriverVersion(int& major, int& minor, int& micro, int& build) override;
    NURVO_RESULT GetFanSpeed(int fan, int& speed) override;
    NURVO_RESULT GetFailsafeAlive(int port, bool& alive) override;
    NURVO_RESULT GetFailsafeConfig(int port, bool& enable, int& timeout) override;
    NURVO_RESULT GetTemperature(int sensor, int& temperature) override;
    NURVO_RESULT GetGpsStatus(int& status, int& errors) override;
    NURVO_RESULT GetGpsTime(int& seconds) override;

    NURVO_RESULT GetIoConfig(int port, int group, int& value) override;
    NURVO_RESULT GetIoConfig(int port, int group, int& value, int& subValue) override;
    NURVO_RESULT GetIoConfig(int port, int group, int& value, int& subValue,
                             int64_t& parXtra0) override;
    NURVO_RESULT GetIoConfig(int port, int group, int& value, int& subValue, int64_t& parXtra0,
                             int64_t& parXtra1) override;
    NURVO_RESULT GetRefClkCnt(int& count) override;
    NURVO_RESULT GetRefClkCnt(unsigned long long& count) override;
    NURVO_RESULT LedControl(int state) override;
    NURVO_RESULT NotifyOfGenRefProps(int port) override;
    NURVO_RESULT ProbeChannelAccess(int port) override;

    NURVO_RESULT PropertyGetBool(const char* name, int port, bool& value, int typeNumber = -1,
                                 int subType = -1, int qualifier = 0, int fwVersion = 0,
                                 int fwVariant = -1) override;
    NURVO_RESULT PropertyGetUInt(const char* name, int port, unsigned int& value,
                                 int typeNumber = -1, int subType = -1, int qualifier = 0,
                                 int fwVersion = 0, int fwVariant = -1) override;
    NURVO_RESULT PropertyGetUInt8(const char* name, int port, uint8_t& value,
                                  int typeNumber = -1, int subType = -1, int qualifier = 0,
                                  int fwVersion = 0, int fwVariant = -1) override;
    NURVO_RESULT PropertyGetUInt16(const char* name, int port, uint16_t& value,
                                   int typeNumber = -1, int subType = -1, int qualifier = 0,
                                   int fwVersion = 0, int fwVariant = -1) override;
    NURVO_RESULT PropertyGetUInt32(const char* name, int port, uint32_t& value,
                                   int typeNumber = -1, int subType = -1, int qualifier = 0,
                                   int fwVersion = 0, int fwVariant = -1) override;
    NURVO_RESULT PropertyGetUInt64(const char* name, int port, uint64_t& value,
                                   int typeNumber = -1, int subType = -1, int qualifier = 0,
                                   int fwVersion = 0, int fwVariant = -1) override;
    NURVO_RESULT PropertyGetInt(const char* name, int port, int& value, int typeNumber = -1,
                                int subType = -1, int qualifier = 0, int fwVersion = 0,
                                int fwVariant = -1) override;
    NURVO_RESULT PropertyGetInt8(const char* name, int port, int8_t& value, int typeNumber = -1,
                                 int subType = -1, int qualifier = 0, int fwVersion = 0,
                                 int fwVariant = -1) override;
    NURVO_RESULT PropertyGetInt16(const char* name, int port, int16_t& value,
                                  int typeNumber = -1, int subType = -1, int qualifier = 0,
                                  int fwVersion = 0, int fwVariant = -1) override;
    NURVO_RESULT PropertyGetInt32(const char* name, int port, int32_t& value,
                                  int typeNumber = -1, int subType = -1, int qualifier = 0,
                                  int fwVersion = 0, int fwVariant = -1) override;
    NURVO_RESULT PropertyGetInt64(const char* name, int port, int64_t& value,
                                  int typeNumber = -1, int subType = -1, int qualifier = 0,
                                  int fwVersion = 0, int fwVariant = -1) override;
    NURVO_RESULT PropertyGetString(const char* name, int port, char* buffer, int& length,
                                   int typeNumber = -1, int subType = -1, int qualifier = 0,
                                   int fwVersion = 0, int fwVariant = -1) override;

    NURVO_RESULT SetFailsafeAlive(int port) override;
    NURVO_RESULT SetFailsafeConfig(int port, bool enable, int timeout) override;
    NURVO_RESULT SetIoConfig(KyIoConfig* configs, int count) override;
    NURVO_RESULT UpdateGenRefSlaves() override;

    NURVO_RESULT VpdDelete(const char* keyword) override;
    NURVO_RESULT VpdRead(const wchar_t* keyword, char* buffer, int& length) override;
    NURVO_RESULT VpdRead(const char* keyword, char* buffer, int& length) override;
    NURVO_RESULT VpdRead(const char* keyword, char* text) override;
    NURVO_RESULT VpdRead(const wchar_t* keyword, wchar_t* text) override;
    NURVO_RESULT VpdWrite(const wchar_t* keyword, char* data, int length) override;
    NURVO_RESULT VpdWrite(const char* keyword, char* data, int length) override;
    NURVO_RESULT VpdWrite(const char* keyword, char* text) override;
    NURVO_RESULT VpdWrite(const wchar_t* keyword, wchar_t* text) override;

    NURVO_RESULT IoCtlAsync(IXpAsyncIoCtl* request) override;
    NURVO_RESULT CancelIoCtl(IXpAsyncIoCtl* request) override;
    NURVO_RESULT WaitIoCtl(IXpAsyncIoCtl* request) override;
    NURVO_RESULT WaitIoCtl(const std::vector<IXpAsyncIoCtl*>& requests, int& index) override;

    //-------------------------------------------------------------------------
    // IDeviceInt

    NURVO_RESULT DdrFrontReadAddress(uint32_t address, int count,
                                     std::vector<uint32_t>& words) override;
    NURVO_RESULT DdrFrontWriteAddress(uint32_t address,
                                      const std::vector<uint32_t>& words) override;
    NURVO_RESULT EepromProtect() override;
    NURVO_RESULT EepromProtectClear() override;
    NURVO_RESULT GetDdrFrontProperties(int& value, long long& size) override;
    NURVO_RESULT GetMacCounter(int port, uint32_t counter, uint64_t& value) override;
    NURVO_RESULT GetPhyRegister(int port, uint32_t address, uint32_t& value) override;
    NURVO_RESULT GetTable(int port, const char* name, int maxEntries, _KyTableEntry* entries,
                          int& count) override;
    NURVO_RESULT I2cLock(int port, int timeout) override;
    NURVO_RESULT I2cRead(int port, int address, char* buffer, int length, int timeout) override;
    NURVO_RESULT I2cUnlock(int port) override;
    NURVO_RESULT I2cWrite(int port, int address, char* buffer, int length, int timeout) override;
    NURVO_RESULT I2cWriteRead(int port, int addressWrite, char* bufferWrite, int lengthWrite,
                              int addressRead, char* bufferRead, int lengthRead,
                              int timeout) override;
    NURVO_RESULT RebootFirmware(int delay) override = 0;
    NURVO_RESULT RegisterCmd(uint8_t* command, uint32_t length, uint8_t* reply,
                             uint32_t& replyLength) override;
    NURVO_RESULT RegBulkRead(uint32_t address, int count, std::vector<uint32_t>& values,
                             int subDvc) override;
    NURVO_RESULT RegRead(const std::vector<uint32_t>& addresses,
                         std::vector<KyAddrDataPair>& values, int subDvc) override;
    NURVO_RESULT RegRead(uint32_t address, uint32_t& value) override;
    NURVO_RESULT RegRead(uint32_t address, uint32_t& value, int subDvc) override;
    NURVO_RESULT RegReadMasked(uint32_t address, uint32_t mask, uint32_t shift,
                               uint32_t& value) override;
    NURVO_RESULT RegReadMasked(uint32_t address, uint32_t mask, uint32_t shift, uint32_t& value,
                               int subDvc) override;
    NURVO_RESULT RegWriteMasked(uint32_t address, uint32_t mask, uint32_t shift,
                                uint32_t value) override;
    NURVO_RESULT RegWriteMasked(uint32_t address, uint32_t mask, uint32_t shift, uint32_t value,
                                int subDvc) override;
    NURVO_RESULT RegWrite(const std::vector<KyAddrDataPair>& values, int subDvc) override;
    NURVO_RESULT RegWrite(uint32_t address, uint32_t value) override;
    NURVO_RESULT RegWrite(uint32_t address, uint32_t value, int subDvc) override;
    NURVO_RESULT SetPhyRegister(int port, uint32_t address, uint32_t value) override;
    NURVO_RESULT VpdDeleteInRoSection(const char* keyword, int subDvc) override;
    NURVO_RESULT VpdFormat(int typeNumber, bool flag, int subDvc) override = 0;
    NURVO_RESULT VpdReadRaw(int section, uint8_t* buffer, int offset, int& size,
                            int subDvc) override;
    NURVO_RESULT VpdWriteIdString(const char* text, bool flag, int subDvc) override;
    NURVO_RESULT VpdWriteInRoSection(const char* keyword, const char* text, bool flag,
                                     int subDvc) override;
    NURVO_RESULT VpdWriteInRoSection(const char* keyword, const char* data, unsigned int length,
                                     bool flag, int subDvc) override;
    NURVO_RESULT VpdWriteRaw(int section, const uint8_t* buffer, int offset, int size,
                             int subDvc) override;
    NURVO_RESULT VpdRead(int section, const char* keyword, char* buffer, int& length) override;
    NURVO_RESULT VpdWrite(int section, const char* keyword, char* data, int length,
                          int flags) override;

    //-------------------------------------------------------------------------
    // Operations of the base class

    // MD5 check of a firmware variant's image; the base has none to check.
    virtual NURVO_RESULT CheckFirmwareVariantHash(int variant);
    // Whether the port has the capability ("CAP_" property true); a name or
    // property failure is returned with present false.
    virtual NURVO_RESULT GetCapInfo(int capIndex, int port, bool& present);
    // Applies the IOSTD 12G and 6G records to the sub-ports of their ports.
    virtual NURVO_RESULT UpdateIoStdSubPorts(KyIoConfig* configs, int count);

    // Settings of the DVB carrier-ID GUID: the maker's PCI vendor identifier
    // and the two modulator type numbers that carry the model codes 0xE and
    // 0xF (every other device has 0xD).
    struct DvbCidSettings
    {
        uint16_t m_VendorId;
        int m_TypeNumberModelE;
        int m_TypeNumberModelF;
    };
    static DvbCidSettings s_DvbCidSettings;

protected:
    // The last step of a family's Clone: initialises the new device and hands
    // it out, or releases it and returns the failure. A null device (out of
    // memory) gives NURVO_E_OUT_OF_MEM.
    static NURVO_RESULT HandOutClone(Device* device, IDevice*& clone);
    // The capability walk of one port: main capabilities first, then the
    // sub-capabilities of the main capabilities present.
    KyCaps ReadPortCaps(int port);
    // Whether a port's capability set holds the capability.
    bool HasCap(int port, int capIndex) const;
    // The internal interface of the hardware layer (null without one).
    IKyHalInt* HalInt() const { return m_pHalInt; }
    // The I/O standard of the video standard that DetectVidStd finds on the
    // port: the detection of families that detect video standards only.
    NURVO_RESULT DetectIoStdFromVidStd(int port, int& value, int& subValue);
    // I/O-configuration records through the hardware layer or the core.
    NURVO_RESULT IoConfigGet(KyIoConfig* configs, int count);
    NURVO_RESULT IoConfigSet(KyIoConfig* configs, int count);

    int m_Category;
    int m_FirmwareVersion = -1;
    int m_FirmwareVariant = -1;
    int m_FwPackageVersion = -1;
    int m_GpsErrorBaseline = 0;
    int m_FwStatus = -1;
    int m_FwBuildYear = 0;
    int m_FwBuildMonth = 0;
    int m_FwBuildDay = 0;
    int m_FwBuildHour = 0;
    int m_FwBuildMinute = 0;
    IKyHal* m_pHal;
    KyProxyCORE* m_pCore;
    std::map<std::string, KyProxySPIMF*> m_ProxySpiMf;
    KyProxyDDRFRONT* m_pProxyDdrFront = nullptr;
    KyProxyREBOOT* m_pProxyReboot = nullptr;
    KyProxyGPSTIME* m_pProxyGpsTime = nullptr;
    KyProxyLEDB* m_pProxyLedBoard = nullptr;
    KyProxyTEMPFANMGR* m_pProxyTempFanMgr = nullptr;
    KyProxyTODCLKCTRL* m_pProxyTodClkCtrl = nullptr;
    KyProxyGENLOCKCTRL* m_pProxyGenlockCtrl = nullptr;
    KyProxyKA* m_pProxyKeepAlive = nullptr;
    int m_HwRevision = -1;
    int m_NumPorts = 0;
    int m_NumPublicPorts = 0;
    std::vector<std::vector<int>> m_SubPorts;
    std::vector<std::vector<_KyPortDataType>> m_PortDataTypes;
    KyCaps* m_pPortCaps = nullptr;
    unsigned int m_RefClkFreqHz = 0;
    const char* m_pInitFailure = "";
    int64_t m_RefCount = 1;
    int64_t m_Serial = -1;
    int m_TypeNumber = -1;
    int m_DeviceId = -1;
    int m_SubType = 0;
    int m_VpdMaxItemLengthRo = 0;
    int m_VpdMaxItemLengthRw = 0;

private:
    void ReadSubPorts();
    void ReadPortDataTypes();
    NURVO_RESULT PropertyRead(const char* name, int port, _KyPropertyValueType type,
                              uint64_t& value, int typeNumber, int subType, int qualifier,
                              int fwVersion, int fwVariant);
    template <class T>
    NURVO_RESULT PropertyReadAs(const char* name, int port, _KyPropertyValueType type, T& value,
                                int typeNumber, int subType, int qualifier, int fwVersion,
                                int fwVariant);
    // A clone of the hardware layer for a port, and its PCIe card interface
    // (null when the layer has none); DropPortHal closes and deletes it.
    NURVO_RESULT WithPortHal(int port, IOrbHal*& orbHal, IKyHal*& clone);
    static void DropPortHal(IKyHal* clone);
    // A board count of the temperature and fan manager, else of a property;
    // 0 when it cannot be read.
    int BoardCount(NURVO_RESULT (KyProxyTEMPFANMGR::*query)(int&), const char* property);
    // The longest item of the keyword's VPD section.
    int VpdMaxItemLength(const char* keyword) const;
    NURVO_RESULT HalRegRead(uint32_t address, uint32_t& value, int subDvc);

    IKyHalInt* m_pHalInt;
};

#endif // NURVO_DEVICE_DEVICE_H
