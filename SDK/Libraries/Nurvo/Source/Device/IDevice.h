// Internal device interfaces.
//
// Every device the library has found or attached is one internal object that
// implements IDevice (the device as the rest of the library sees it) and
// IDeviceInt (its service side: registers, I2C, PHY, raw VPD, reboot). The
// object is reference counted: it starts with one reference, AddRef and
// Release change the count atomically, and the last Release deletes it.
//
// Ports are zero-based here (-1 for the whole device); the public classes
// number them from 1. Every operation returns a result code unless its
// declaration says otherwise. The slot order of both interfaces is fixed.
#ifndef NURVO_DEVICE_IDEVICE_H
#define NURVO_DEVICE_IDEVICE_H

#include "Hal/IKyHal.h"
#include "Nurvo.h"
#include "Xp/Xp.h"

#include <cstdint>
#include <string>
#include <vector>

class KyModPars;
class KyProxyCORE;
class KyProxyREBOOT;
class KyProxySPIMF;

// One data-type code of a port ("PORT_DATATYPE#" properties).
struct _KyPortDataType
{
    int32_t m_Type = 0;
};

// Device categories.
enum KyDeviceCategory : int
{
    KY_CATEGORY_PCIE = 0,
    KY_CATEGORY_USB = 1,
    KY_CATEGORY_NETWORK = 3,
    KY_CATEGORY_NIC = 4,
};

//-----------------------------------------------------------------------------
// The device as the library sees it.
class IDevice : public IInterface
{
public:
    // Reference counting; both return the new count.
    virtual int64_t AddRef() = 0;
    virtual int64_t Release() = 0;

    // Identity
    virtual int Category() = 0;
    virtual int DeviceId() = 0;
    virtual int FirmwareVersion() = 0;
    virtual int FirmwareVariant() = 0;
    virtual int FwPackageVersion() = 0;
    virtual int FwPackageStatus() = 0;

    // Ports; the port index must be valid.
    virtual std::vector<_KyPortDataType> GetPortDataTypes(int port) = 0;
    virtual std::vector<int> GetSubPorts(int port) = 0;
    virtual bool HasSubPorts(int port) = 0;
    virtual int NumPorts() = 0;
    virtual int NumPublicPorts() = 0;
    virtual int NumSubDevices() = 0;

    // Identity
    virtual int TypeNumber() = 0;
    virtual int SubType() = 0;
    virtual unsigned int RefClkFreqHz() = 0;
    virtual int64_t Serial() = 0;

    // Access path: a classic device has a hardware layer, a block-based
    // device a core with its function-block proxies.
    virtual IKyHal* GetKyHal() = 0;
    virtual bool IsBb20() = 0;
    virtual KyProxyCORE* GetProxyCore() = 0;
    virtual KyProxyREBOOT* GetProxyReboot(const std::string& role) = 0;
    virtual KyProxySPIMF* GetProxySpiMf(const std::string& role) = 0;
    // The capabilities of a port; empty for a port out of range.
    virtual KyCaps PortCaps(int port) = 0;

    // NURVO_E_TAINTED_FW or NURVO_E_OBSOLETE_FW for firmware that may not be
    // used, else NURVO_OK.
    virtual NURVO_RESULT CheckFirmwareStatus() = 0;
    virtual NURVO_RESULT ClearGpsErrors() = 0;
    virtual NURVO_RESULT CreateDvbCidGuid(int port, uint64_t& guid) = 0;
    // A new device object over a new access path to the same device.
    virtual NURVO_RESULT Clone(IDevice*& clone, bool exclusive) = 0;
    virtual NURVO_RESULT DetectIoStd(int port, int& value, int& subValue) = 0;
    virtual NURVO_RESULT DetectVidStd(int port, KyDetVidStd& detected) = 0;

    // Driver events
    virtual NURVO_RESULT PrepIoCtlEventsGetWait(IXpAsyncIoCtl* request) = 0;
    virtual NURVO_RESULT EventsGetWaitGetResult(IXpAsyncIoCtl* request, int& event, int& value1,
                                                int& value2) = 0;
    virtual NURVO_RESULT EventsRegister(int mask) = 0;
    virtual NURVO_RESULT EventsUnregister() = 0;

    // Initialisation: Init reads the device's facts, InitDeviceInfo (the
    // family's) its identity and firmware.
    virtual NURVO_RESULT Init() = 0;
    virtual NURVO_RESULT InitDeviceInfo() = 0;

    // Attributes, descriptor, board monitoring
    virtual NURVO_RESULT GetAttribute(int attribute, int& value) = 0;
    virtual NURVO_RESULT GetAttribute(int port, int attribute, int& value) = 0;
    virtual NURVO_RESULT GetAttribute(int port, int attribute, KyModPars& modPars,
                                      int& value) = 0;
    virtual NURVO_RESULT GetDescriptor(KyDeviceDesc& desc) = 0;
    virtual NURVO_RESULT GetDeviceDriverVersion(int& major, int& minor, int& micro,
                                                int& build) = 0;
    virtual NURVO_RESULT GetFanSpeed(int fan, int& speed) = 0;
    virtual NURVO_RESULT GetFailsafeAlive(int port, bool& alive) = 0;
    virtual NURVO_RESULT GetFailsafeConfig(int port, bool& enable, int& timeout) = 0;
    virtual NURVO_RESULT GetTemperature(int sensor, int& temperature) = 0;
    virtual NURVO_RESULT GetGpsStatus(int& status, int& errors) = 0;
    virtual NURVO_RESULT GetGpsTime(int& seconds) = 0;

    // I/O configuration, reference clock, LED, genlock reference, access
    virtual NURVO_RESULT GetIoConfig(int port, int group, int& value) = 0;
    virtual NURVO_RESULT GetIoConfig(int port, int group, int& value, int& subValue) = 0;
    virtual NURVO_RESULT GetIoConfig(int port, int group, int& value, int& subValue,
                                     int64_t& parXtra0) = 0;
    virtual NURVO_RESULT GetIoConfig(int port, int group, int& value, int& subValue,
                                     int64_t& parXtra0, int64_t& parXtra1) = 0;
    virtual NURVO_RESULT GetRefClkCnt(int& count) = 0;
    virtual NURVO_RESULT GetRefClkCnt(unsigned long long& count) = 0;
    virtual NURVO_RESULT LedControl(int state) = 0;
    virtual NURVO_RESULT NotifyOfGenRefProps(int port) = 0;
    virtual NURVO_RESULT ProbeChannelAccess(int port) = 0;

    // Driver properties, looked up with a filter of type number, sub-type,
    // qualifier, firmware version and firmware variant; the defaults select
    // the device's own entry.
    virtual NURVO_RESULT PropertyGetBool(const char* name, int port, bool& value,
                                         int typeNumber = -1, int subType = -1,
                                         int qualifier = 0, int fwVersion = 0,
                                         int fwVariant = -1) = 0;
    virtual NURVO_RESULT PropertyGetUInt(const char* name, int port, unsigned int& value,
                                         int typeNumber = -1, int subType = -1,
                                         int qualifier = 0, int fwVersion = 0,
                                         int fwVariant = -1) = 0;
    virtual NURVO_RESULT PropertyGetUInt8(const char* name, int port, uint8_t& value,
                                          int typeNumber = -1, int subType = -1,
                                          int qualifier = 0, int fwVersion = 0,
                                          int fwVariant = -1) = 0;
    virtual NURVO_RESULT PropertyGetUInt16(const char* name, int port, uint16_t& value,
                                           int typeNumber = -1, int subType = -1,
                                           int qualifier = 0, int fwVersion = 0,
                                           int fwVariant = -1) = 0;
    virtual NURVO_RESULT PropertyGetUInt32(const char* name, int port, uint32_t& value,
                                           int typeNumber = -1, int subType = -1,
                                           int qualifier = 0, int fwVersion = 0,
                                           int fwVariant = -1) = 0;
    virtual NURVO_RESULT PropertyGetUInt64(const char* name, int port, uint64_t& value,
                                           int typeNumber = -1, int subType = -1,
                                           int qualifier = 0, int fwVersion = 0,
                                           int fwVariant = -1) = 0;
    virtual NURVO_RESULT PropertyGetInt(const char* name, int port, int& value,
                                        int typeNumber = -1, int subType = -1,
                                        int qualifier = 0, int fwVersion = 0,
                                        int fwVariant = -1) = 0;
    virtual NURVO_RESULT PropertyGetInt8(const char* name, int port, int8_t& value,
                                         int typeNumber = -1, int subType = -1,
                                         int qualifier = 0, int fwVersion = 0,
                                         int fwVariant = -1) = 0;
    virtual NURVO_RESULT PropertyGetInt16(const char* name, int port, int16_t& value,
                                          int typeNumber = -1, int subType = -1,
                                          int qualifier = 0, int fwVersion = 0,
                                          int fwVariant = -1) = 0;
    virtual NURVO_RESULT PropertyGetInt32(const char* name, int port, int32_t& value,
                                          int typeNumber = -1, int subType = -1,
                                          int qualifier = 0, int fwVersion = 0,
                                          int fwVariant = -1) = 0;
    virtual NURVO_RESULT PropertyGetInt64(const char* name, int port, int64_t& value,
                                          int typeNumber = -1, int subType = -1,
                                          int qualifier = 0, int fwVersion = 0,
                                          int fwVariant = -1) = 0;
    // length in: the buffer's capacity in characters; out: the text's length.
    virtual NURVO_RESULT PropertyGetString(const char* name, int port, char* buffer, int& length,
                                           int typeNumber = -1, int subType = -1,
                                           int qualifier = 0, int fwVersion = 0,
                                           int fwVariant = -1) = 0;

    // Failsafe, I/O configuration, genlock-reference slaves
    virtual NURVO_RESULT SetFailsafeAlive(int port) = 0;
    virtual NURVO_RESULT SetFailsafeConfig(int port, bool enable, int timeout) = 0;
    virtual NURVO_RESULT SetIoConfig(KyIoConfig* configs, int count) = 0;
    virtual NURVO_RESULT UpdateGenRefSlaves() = 0;

    // VPD items. Keywords of 2 characters name read-only items, longer ones
    // (up to 15) read-write items; "VPDID" names the identification string.
    virtual NURVO_RESULT VpdDelete(const char* keyword) = 0;
    virtual NURVO_RESULT VpdRead(const wchar_t* keyword, char* buffer, int& length) = 0;
    virtual NURVO_RESULT VpdRead(const char* keyword, char* buffer, int& length) = 0;
    virtual NURVO_RESULT VpdRead(const char* keyword, char* text) = 0;
    virtual NURVO_RESULT VpdRead(const wchar_t* keyword, wchar_t* text) = 0;
    virtual NURVO_RESULT VpdWrite(const wchar_t* keyword, char* data, int length) = 0;
    virtual NURVO_RESULT VpdWrite(const char* keyword, char* data, int length) = 0;
    virtual NURVO_RESULT VpdWrite(const char* keyword, char* text) = 0;
    virtual NURVO_RESULT VpdWrite(const wchar_t* keyword, wchar_t* text) = 0;

    // Asynchronous driver requests
    virtual NURVO_RESULT IoCtlAsync(IXpAsyncIoCtl* request) = 0;
    virtual NURVO_RESULT CancelIoCtl(IXpAsyncIoCtl* request) = 0;
    virtual NURVO_RESULT WaitIoCtl(IXpAsyncIoCtl* request) = 0;
    virtual NURVO_RESULT WaitIoCtl(const std::vector<IXpAsyncIoCtl*>& requests, int& index) = 0;
};

//-----------------------------------------------------------------------------
// The service side of the internal device. The sub-device argument selects
// one driver instance of a card made of several; -1 means the whole device.
class IDeviceInt : public IInterface
{
public:
    virtual NURVO_RESULT DdrFrontReadAddress(uint32_t address, int count,
                                             std::vector<uint32_t>& words) = 0;
    virtual NURVO_RESULT DdrFrontWriteAddress(uint32_t address,
                                              const std::vector<uint32_t>& words) = 0;
    virtual NURVO_RESULT EepromProtect() = 0;
    virtual NURVO_RESULT EepromProtectClear() = 0;
    virtual NURVO_RESULT GetDdrFrontProperties(int& value, long long& size) = 0;
    virtual NURVO_RESULT GetMacCounter(int port, uint32_t counter, uint64_t& value) = 0;
    virtual NURVO_RESULT GetPhyRegister(int port, uint32_t address, uint32_t& value) = 0;
    // count out: the table's size.
    virtual NURVO_RESULT GetTable(int port, const char* name, int maxEntries,
                                  _KyTableEntry* entries, int& count) = 0;
    virtual NURVO_RESULT I2cLock(int port, int timeout) = 0;
    virtual NURVO_RESULT I2cRead(int port, int address, char* buffer, int length,
                                 int timeout) = 0;
    virtual NURVO_RESULT I2cUnlock(int port) = 0;
    virtual NURVO_RESULT I2cWrite(int port, int address, char* buffer, int length,
                                  int timeout) = 0;
    virtual NURVO_RESULT I2cWriteRead(int port, int addressWrite, char* bufferWrite,
                                      int lengthWrite, int addressRead, char* bufferRead,
                                      int lengthRead, int timeout) = 0;
    virtual NURVO_RESULT RebootFirmware(int delay) = 0;
    virtual NURVO_RESULT RegisterCmd(uint8_t* command, uint32_t length, uint8_t* reply,
                                     uint32_t& replyLength) = 0;
    virtual NURVO_RESULT RegBulkRead(uint32_t address, int count, std::vector<uint32_t>& values,
                                     int subDvc) = 0;
    virtual NURVO_RESULT RegRead(const std::vector<uint32_t>& addresses,
                                 std::vector<KyAddrDataPair>& values, int subDvc) = 0;
    virtual NURVO_RESULT RegRead(uint32_t address, uint32_t& value) = 0;
    virtual NURVO_RESULT RegRead(uint32_t address, uint32_t& value, int subDvc) = 0;
    virtual NURVO_RESULT RegReadMasked(uint32_t address, uint32_t mask, uint32_t shift,
                                       uint32_t& value) = 0;
    virtual NURVO_RESULT RegReadMasked(uint32_t address, uint32_t mask, uint32_t shift,
                                       uint32_t& value, int subDvc) = 0;
    virtual NURVO_RESULT RegWriteMasked(uint32_t address, uint32_t mask, uint32_t shift,
                                        uint32_t value) = 0;
    virtual NURVO_RESULT RegWriteMasked(uint32_t address, uint32_t mask, uint32_t shift,
                                        uint32_t value, int subDvc) = 0;
    virtual NURVO_RESULT RegWrite(const std::vector<KyAddrDataPair>& values, int subDvc) = 0;
    virtual NURVO_RESULT RegWrite(uint32_t address, uint32_t value) = 0;
    virtual NURVO_RESULT RegWrite(uint32_t address, uint32_t value, int subDvc) = 0;
    virtual NURVO_RESULT SetPhyRegister(int port, uint32_t address, uint32_t value) = 0;
    virtual NURVO_RESULT VpdDeleteInRoSection(const char* keyword, int subDvc) = 0;
    virtual NURVO_RESULT VpdFormat(int typeNumber, bool flag, int subDvc) = 0;
    // size in: the buffer's room; out: the bytes read.
    virtual NURVO_RESULT VpdReadRaw(int section, uint8_t* buffer, int offset, int& size,
                                    int subDvc) = 0;
    virtual NURVO_RESULT VpdWriteIdString(const char* text, bool flag, int subDvc) = 0;
    virtual NURVO_RESULT VpdWriteInRoSection(const char* keyword, const char* text, bool flag,
                                             int subDvc) = 0;
    virtual NURVO_RESULT VpdWriteInRoSection(const char* keyword, const char* data,
                                             unsigned int length, bool flag, int subDvc) = 0;
    virtual NURVO_RESULT VpdWriteRaw(int section, const uint8_t* buffer, int offset, int size,
                                     int subDvc) = 0;
    virtual NURVO_RESULT VpdRead(int section, const char* keyword, char* buffer,
                                 int& length) = 0;
    virtual NURVO_RESULT VpdWrite(int section, const char* keyword, char* data, int length,
                                  int flags) = 0;
};

#endif // NURVO_DEVICE_IDEVICE_H
