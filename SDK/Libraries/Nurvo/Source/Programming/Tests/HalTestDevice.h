// A device for the tests of the internal device API: the library's device
// interfaces over a classic card's hardware layer opened on the emulated
// driver, with what the flash operations use forwarded to the layer
// (properties, device registers, exclusive access, reboot) and the rest
// answering as a device without that feature does.
#ifndef NURVO_PROGRAMMING_TESTS_HALTESTDEVICE_H
#define NURVO_PROGRAMMING_TESTS_HALTESTDEVICE_H

#include "Device/IDevice.h"
#include "Hal/OrbHal.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

// Answers the library's device interfaces from three sources: fields a test sets, the hardware
// layer it owns, and fixed replies. The constructor reads the type number and firmware variant
// from the layer once, and later calls return those stored copies. The bool, int and 16-bit
// property getters meet in Property, which counts the request and asks the layer, while single
// register accesses and the reboot go straight to it. The register and reboot calls need a layer
// to be present; property reads also work without one. Lifetime follows the reference count, so
// the object belongs on the heap and ends with its last Release.
class HalTestDevice : public IDevice, public IDeviceInt
{
public:
    // Takes the layer (null: a device without one).
    HalTestDevice(int category, OrbHal* hal) : m_Category(category), m_pHal(hal)
    {
        // Value-initialised so that no field is indeterminate when the layer fills in the
        // structure.
        _OrbIoctlGetDevInfoOutput4 info = {};
        if (m_pHal != nullptr && m_pHal->GetDeviceInfo(info) == NURVO_OK)
        {
            // Copied only when the query succeeds. With no layer, or a failed query, both numbers
            // keep their default of -1, and a test can still overwrite them afterwards because the
            // fields are public.
            m_TypeNumber = static_cast<int>(info.m_TypeNumber);
            m_FirmwareVariant = static_cast<int>(info.m_FirmwareVariant);
        }
    }

    // What the tests set.
    int m_Category;
    // Owns the raw pointer given to the constructor, so the caller must not delete it. The layer
    // is destroyed together with the device, which makes pointers obtained from GetKyHal invalid
    // after the last Release.
    std::unique_ptr<OrbHal> m_pHal;
    // The default initialisers of this and the next field run before the constructor body, so the
    // values read from the layer replace them and not the other way round.
    int m_TypeNumber = -1;
    int m_FirmwareVariant = -1;
    // Independent of the layer: the constructor never fills it, so a test that depends on a
    // package version sets it itself.
    int m_FwPackageVersion = 0;
    // Returned unchanged by CheckFirmwareStatus. A test sets an error here to see how the code
    // under test reacts to a firmware check that fails.
    NURVO_RESULT m_FirmwareStatus = NURVO_OK;
    // Feeds NumPorts only; NumPublicPorts keeps answering -1 whatever is set here.
    int m_NumPorts = 4;
    // Only ports that should deviate need an entry. With {2, error} in the map, port 2 gives that
    // error and ports 0, 1 and 3 give NURVO_OK.
    std::map<int, NURVO_RESULT> m_Probe;    // port index to its probe result
    // The test keeps the proxy alive for as long as the device may hand it out, since the device
    // neither copies nor deletes it.
    KyProxySPIMF* m_pSpiMf = nullptr;       // not owned
    // The one role name for which GetProxySpiMf hands out the proxy above; set the two together.
    std::string m_SpiMfRole;
    // Counts the calls to RebootFirmware, including those for which the layer reports an error.
    int m_Reboots = 0;
    // Counts requests that reach Property, successful or not. Getters with a fixed reply do not
    // add to it.
    int m_PropertyReads = 0;

    // The pre-increment of the atomic yields the new count in one step, so the returned value
    // belongs to this call even when several threads take references.
    int64_t AddRef() override { return ++m_Refs; }
    int64_t Release() override
    {
        // The new count is kept in a local because the member is gone once the object has been
        // deleted, yet the value must still be returned.
        const int64_t refs = --m_Refs;
        // The atomic decrement gives zero to just one caller, so only that caller deletes the
        // object.
        if (refs == 0)
            delete this;
        return refs;
    }
    int Category() override { return m_Category; }
    int FirmwareVariant() override { return m_FirmwareVariant; }
    int FwPackageVersion() override { return m_FwPackageVersion; }
    int TypeNumber() override { return m_TypeNumber; }
    int NumPorts() override { return m_NumPorts; }
    // Lends the layer without giving up ownership. The result is null for a device built without a
    // layer.
    IKyHal* GetKyHal() override { return m_pHal.get(); }
    bool IsBb20() override { return false; }
    // A null proxy here and from GetProxyReboot tells the caller that the feature is absent.
    // Reboots are observed through RebootFirmware instead.
    KyProxyCORE* GetProxyCore() override { return nullptr; }
    KyProxyREBOOT* GetProxyReboot(const std::string& role) override { return nullptr; }
    KyProxySPIMF* GetProxySpiMf(const std::string& role) override
    {
        // The role must match exactly, including case. Another role gets null even when a proxy is
        // set, so a test notices if the code under test asks for the wrong one.
        return m_pSpiMf != nullptr && role == m_SpiMfRole ? m_pSpiMf : nullptr;
    }
    NURVO_RESULT CheckFirmwareStatus() override { return m_FirmwareStatus; }
    NURVO_RESULT ProbeChannelAccess(int port) override
    {
        const auto found = m_Probe.find(port);
        // A port without an entry counts as accessible. The port is not checked against
        // m_NumPorts, so a number outside the range also gives NURVO_OK unless the map says
        // otherwise.
        return found == m_Probe.end() ? NURVO_OK : found->second;
    }

    // Fetches through Property and converts the raw 64-bit value. The subType argument is not
    // passed on, which holds for the int and 16-bit getters too.
    NURVO_RESULT PropertyGetBool(const char* name, int port, bool& value, int typeNumber,
                                 int subType, int qualifier, int fwVersion,
                                 int fwVariant) override
    {
        uint64_t raw = 0;
        const NURVO_RESULT result = Property(name, port, PROPERTY_VALUE_TYPE_BOOL, raw, typeNumber,
                                             qualifier, fwVersion, fwVariant);
        // The caller's variable is written on success only, so a default stored there beforehand
        // survives a failed read. Any non-zero raw value becomes true: 2 gives true, 0 gives
        // false.
        if (result == NURVO_OK)
            value = raw != 0;
        return result;
    }
    // Same path as the bool getter, but with the int type tag, which tells the layer how the
    // property is to be read.
    NURVO_RESULT PropertyGetInt(const char* name, int port, int& value, int typeNumber,
                                int subType, int qualifier, int fwVersion, int fwVariant) override
    {
        uint64_t raw = 0;
        const NURVO_RESULT result = Property(name, port, PROPERTY_VALUE_TYPE_INT, raw, typeNumber,
                                             qualifier, fwVersion, fwVariant);
        // The cast keeps the low 32 bits. A raw value of 0xFFFFFFFF therefore arrives as -1, and
        // value stays untouched after an error.
        if (result == NURVO_OK)
            value = static_cast<int>(raw);
        return result;
    }
    NURVO_RESULT PropertyGetUInt16(const char* name, int port, uint16_t& value, int typeNumber,
                                   int subType, int qualifier, int fwVersion,
                                   int fwVariant) override
    {
        uint64_t raw = 0;
        const NURVO_RESULT result = Property(name, port, PROPERTY_VALUE_TYPE_UINT16, raw,
                                             typeNumber, qualifier, fwVersion, fwVariant);
        // Only the low 16 bits survive the cast, so a raw 0x12345 would be returned as 0x2345
        // without an error.
        if (result == NURVO_OK)
            value = static_cast<uint16_t>(raw);
        return result;
    }

    // Device-level registers.
    NURVO_RESULT RegRead(uint32_t address, uint32_t& value) override
    {
        // Register accesses go to the layer unconditionally, so a test that reaches them must have
        // constructed the device with one.
        return m_pHal->RegRead(address, value);
    }
    NURVO_RESULT RegRead(uint32_t address, uint32_t& value, int subDvc) override
    {
        // The sub-device number is ignored: every value addresses the same registers as the
        // overload without it. The masked read and the two write variants with subDvc do likewise.
        return m_pHal->RegRead(address, value);
    }
    NURVO_RESULT RegReadMasked(uint32_t address, uint32_t mask, uint32_t shift,
                               uint32_t& value) override
    {
        // Mask and shift are passed on as they are; extracting the field is left to the layer, so
        // its own handling is what the test exercises.
        return m_pHal->RegReadMasked(address, mask, shift, value);
    }
    NURVO_RESULT RegReadMasked(uint32_t address, uint32_t mask, uint32_t shift, uint32_t& value,
                               int subDvc) override
    {
        return m_pHal->RegReadMasked(address, mask, shift, value);
    }
    NURVO_RESULT RegWrite(uint32_t address, uint32_t value) override
    {
        return m_pHal->RegWrite(address, value);
    }
    NURVO_RESULT RegWrite(uint32_t address, uint32_t value, int subDvc) override
    {
        return m_pHal->RegWrite(address, value);
    }
    NURVO_RESULT RegWriteMasked(uint32_t address, uint32_t mask, uint32_t shift,
                                uint32_t value) override
    {
        // The layer does the whole masked update. No read and write are combined here, so the
        // layer sees a single call.
        return m_pHal->RegWriteMasked(address, mask, shift, value);
    }
    NURVO_RESULT RegWriteMasked(uint32_t address, uint32_t mask, uint32_t shift, uint32_t value,
                                int subDvc) override
    {
        return m_pHal->RegWriteMasked(address, mask, shift, value);
    }
    NURVO_RESULT RegWrite(const std::vector<KyAddrDataPair>& values, int subDvc) override
    {
        // The list forms of write and read are refused as a whole and touch no register. Code
        // under test has to use the single-register calls to reach the emulated driver.
        return NURVO_E_NOT_SUPPORTED;
    }
    NURVO_RESULT RegRead(const std::vector<uint32_t>& addresses,
                         std::vector<KyAddrDataPair>& values, int subDvc) override
    {
        // The values vector is left as the caller passed it, neither cleared nor filled.
        return NURVO_E_NOT_SUPPORTED;
    }
    NURVO_RESULT RebootFirmware(int delay) override
    {
        // Counted before forwarding, so a test can tell that a reboot was requested even if the
        // layer then returns an error. The delay goes to the layer unchanged, and nothing waits
        // here.
        m_Reboots++;
        return m_pHal->RebootFirmware(delay);
    }

    // IDevice: the rest
    int DeviceId() override { return -1; }
    // The integer queries around here answer -1 for "unknown". Code under test that came to depend
    // on one of them would see an implausible number and not a believable default.
    int FirmwareVersion() override { return -1; }
    int FwPackageStatus() override { return -1; }
    // An empty list, so a loop over the data types of a port does nothing. GetSubPorts behaves the
    // same and agrees with HasSubPorts returning false.
    std::vector<_KyPortDataType> GetPortDataTypes(int port) override { return {}; }
    std::vector<int> GetSubPorts(int port) override { return {}; }
    bool HasSubPorts(int port) override { return false; }
    int NumPublicPorts() override { return -1; }
    int NumSubDevices() override { return -1; }
    int SubType() override { return -1; }
    // Zero and not -1, because the return type is unsigned and -1 would turn into 4294967295, a
    // number that looks like a frequency. A caller must not divide by it.
    unsigned int RefClkFreqHz() override { return 0; }
    int64_t Serial() override { return -1; }
    KyCaps PortCaps(int port) override { return {}; }
    // From here on the unsupported calls return the error without touching their output arguments,
    // so a caller must test the result before using any of them.
    NURVO_RESULT ClearGpsErrors() override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT CreateDvbCidGuid(int port, uint64_t& guid) override { return NURVO_E_NOT_SUPPORTED; }
    // No second device is created and the clone pointer keeps its old value. To share this device,
    // take another reference with AddRef.
    NURVO_RESULT Clone(IDevice*& clone, bool exclusive) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT DetectIoStd(int port, int& value, int& subValue) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT DetectVidStd(int port, KyDetVidStd& detected) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT PrepIoCtlEventsGetWait(IXpAsyncIoCtl* request) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT EventsGetWaitGetResult(IXpAsyncIoCtl* request, int& event, int& value1, int& value2) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT EventsRegister(int mask) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT EventsUnregister() override { return NURVO_E_NOT_SUPPORTED; }
    // The constructor has already done the set-up, so tests use the device without calling Init or
    // InitDeviceInfo, both of which report an error.
    NURVO_RESULT Init() override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT InitDeviceInfo() override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetAttribute(int attribute, int& value) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetAttribute(int port, int attribute, int& value) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetAttribute(int port, int attribute, KyModPars& modPars, int& value) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetDescriptor(KyDeviceDesc& desc) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetDeviceDriverVersion(int& major, int& minor, int& micro, int& build) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetFanSpeed(int fan, int& speed) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetFailsafeAlive(int port, bool& alive) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetFailsafeConfig(int port, bool& enable, int& timeout) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetTemperature(int sensor, int& temperature) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetGpsStatus(int& status, int& errors) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetGpsTime(int& seconds) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetIoConfig(int port, int group, int& value) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetIoConfig(int port, int group, int& value, int& subValue) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetIoConfig(int port, int group, int& value, int& subValue, int64_t& parXtra0) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetIoConfig(int port, int group, int& value, int& subValue, int64_t& parXtra0, int64_t& parXtra1) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetRefClkCnt(int& count) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetRefClkCnt(unsigned long long& count) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT LedControl(int state) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT NotifyOfGenRefProps(int port) override { return NURVO_E_NOT_SUPPORTED; }
    // The remaining property types are refused here without reaching Property, so they neither
    // consult the layer nor change m_PropertyReads. To support one, follow the pattern of
    // PropertyGetInt with the matching type tag.
    NURVO_RESULT PropertyGetUInt(const char* name, int port, unsigned int& value, int typeNumber, int subType, int qualifier, int fwVersion, int fwVariant) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT PropertyGetUInt8(const char* name, int port, uint8_t& value, int typeNumber, int subType, int qualifier, int fwVersion, int fwVariant) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT PropertyGetUInt32(const char* name, int port, uint32_t& value, int typeNumber, int subType, int qualifier, int fwVersion, int fwVariant) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT PropertyGetUInt64(const char* name, int port, uint64_t& value, int typeNumber, int subType, int qualifier, int fwVersion, int fwVariant) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT PropertyGetInt8(const char* name, int port, int8_t& value, int typeNumber, int subType, int qualifier, int fwVersion, int fwVariant) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT PropertyGetInt16(const char* name, int port, int16_t& value, int typeNumber, int subType, int qualifier, int fwVersion, int fwVariant) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT PropertyGetInt32(const char* name, int port, int32_t& value, int typeNumber, int subType, int qualifier, int fwVersion, int fwVariant) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT PropertyGetInt64(const char* name, int port, int64_t& value, int typeNumber, int subType, int qualifier, int fwVersion, int fwVariant) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT PropertyGetString(const char* name, int port, char* buffer, int& length, int typeNumber, int subType, int qualifier, int fwVersion, int fwVariant) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT SetFailsafeAlive(int port) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT SetFailsafeConfig(int port, bool enable, int timeout) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT SetIoConfig(KyIoConfig* configs, int count) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT UpdateGenRefSlaves() override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT VpdDelete(const char* keyword) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT VpdRead(const wchar_t* keyword, char* buffer, int& length) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT VpdRead(const char* keyword, char* buffer, int& length) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT VpdRead(const char* keyword, char* text) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT VpdRead(const wchar_t* keyword, wchar_t* text) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT VpdWrite(const wchar_t* keyword, char* data, int length) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT VpdWrite(const char* keyword, char* data, int length) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT VpdWrite(const char* keyword, char* text) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT VpdWrite(const wchar_t* keyword, wchar_t* text) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT IoCtlAsync(IXpAsyncIoCtl* request) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT CancelIoCtl(IXpAsyncIoCtl* request) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT WaitIoCtl(IXpAsyncIoCtl* request) override { return NURVO_E_NOT_SUPPORTED; }
    // The index is not set, so it must not be used to pick a request after this call.
    NURVO_RESULT WaitIoCtl(const std::vector<IXpAsyncIoCtl*>& requests, int& index) override { return NURVO_E_NOT_SUPPORTED; }
    // IDeviceInt: the rest
    NURVO_RESULT DdrFrontReadAddress(uint32_t address, int count, std::vector<uint32_t>& words) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT DdrFrontWriteAddress(uint32_t address, const std::vector<uint32_t>& words) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT EepromProtect() override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT EepromProtectClear() override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetDdrFrontProperties(int& value, long long& size) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetMacCounter(int port, uint32_t counter, uint64_t& value) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetPhyRegister(int port, uint32_t address, uint32_t& value) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetTable(int port, const char* name, int maxEntries, _KyTableEntry* entries, int& count) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT I2cLock(int port, int timeout) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT I2cRead(int port, int address, char* buffer, int length, int timeout) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT I2cUnlock(int port) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT I2cWrite(int port, int address, char* buffer, int length, int timeout) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT I2cWriteRead(int port, int addressWrite, char* bufferWrite, int lengthWrite, int addressRead, char* bufferRead, int lengthRead, int timeout) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT RegisterCmd(uint8_t* command, uint32_t length, uint8_t* reply, uint32_t& replyLength) override { return NURVO_E_NOT_SUPPORTED; }
    // Bulk reading is refused although single reads work, so code with a fallback takes its
    // one-by-one path here.
    NURVO_RESULT RegBulkRead(uint32_t address, int count, std::vector<uint32_t>& values, int subDvc) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT SetPhyRegister(int port, uint32_t address, uint32_t value) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT VpdDeleteInRoSection(const char* keyword, int subDvc) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT VpdFormat(int typeNumber, bool flag, int subDvc) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT VpdReadRaw(int section, uint8_t* buffer, int offset, int& size, int subDvc) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT VpdWriteIdString(const char* text, bool flag, int subDvc) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT VpdWriteInRoSection(const char* keyword, const char* text, bool flag, int subDvc) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT VpdWriteInRoSection(const char* keyword, const char* data, unsigned int length, bool flag, int subDvc) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT VpdWriteRaw(int section, const uint8_t* buffer, int offset, int size, int subDvc) override { return NURVO_E_NOT_SUPPORTED; }
    // The section-based VPD overloads of this interface are refused like those without a section,
    // so no VPD content can be read or changed through this device.
    NURVO_RESULT VpdRead(int section, const char* keyword, char* buffer, int& length) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT VpdWrite(int section, const char* keyword, char* data, int length, int flags) override { return NURVO_E_NOT_SUPPORTED; }

private:
    // Common path of the three forwarding getters. It returns the layer's result unchanged and
    // leaves the narrowing of the 64-bit value to the caller.
    NURVO_RESULT Property(const char* name, int port, _KyPropertyValueType type, uint64_t& value,
                          int typeNumber, int qualifier, int fwVersion, int fwVariant)
    {
        // Counted before the test for a layer, so a device without one still shows how often
        // properties were requested.
        m_PropertyReads++;
        // Without a layer the read fails like any unsupported feature and value stays as it was.
        if (m_pHal == nullptr)
            return NURVO_E_NOT_SUPPORTED;
        // The scope carries the caller's port, type number, qualifier and firmware values. Its
        // third argument is fixed at -1, which is why the getters' subType has no effect on the
        // lookup.
        return m_pHal->PropertyGet(name,
                                   KyPropScope(port, typeNumber, -1, qualifier, fwVersion, fwVariant),
                                   type, value);
    }

    // Starts at 1 because the creator holds the first reference. After one AddRef the count is 2,
    // and two Release calls bring it to 0 and delete the object.
    std::atomic<int64_t> m_Refs{1};
};

#pragma GCC diagnostic pop

#endif // NURVO_PROGRAMMING_TESTS_HALTESTDEVICE_H
