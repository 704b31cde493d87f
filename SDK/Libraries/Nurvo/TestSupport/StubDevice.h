// A device that answers every operation of the internal device interface
// with a neutral value (NURVO_E_NOT_SUPPORTED, -1, false, null or empty):
// the base of test devices that override the few operations a test needs.
// Reference counted like the library's devices: one reference at
// construction, deleted by the last Release.
#ifndef NURVO_TESTSUPPORT_STUBDEVICE_H
#define NURVO_TESTSUPPORT_STUBDEVICE_H

#include "Device/IDevice.h"

#include <atomic>

// Keeps a reference count as its only state; the other operations return constants and neither
// read nor write their arguments, so no call order matters between them and nothing set through
// one can be read back through another. A derived test device overrides the operations its test
// relies on, and calls through an IDevice pointer reach those overrides while the rest fall
// through to the constants here. Since the final Release runs delete on the object, a device whose
// count can reach zero must be created with new and not touched afterwards.
class StubDevice : public IDevice
{
public:
    // Returns the count after the increment: 2 for the first call on a new device. The caller must
    // already hold a reference, because a count that has reached zero belongs to an object being
    // deleted.
    int64_t AddRef() override { return ++m_RefCount; }
    int64_t Release() override
    {
        // The result of this one atomic decrement is kept in a local for two reasons: of several
        // threads releasing at once exactly one sees 0 and deletes, and the value can still be
        // returned once the member is gone. With one AddRef after construction the count goes 2,
        // 1, 0, and the second Release deletes.
        const int64_t count = --m_RefCount;
        if (count == 0)
            delete this;
        return count;
    }
    // A snapshot for tests that check for leaked references; other threads may change the count
    // right after it is read. The caller needs a reference of its own, so a device still in use
    // shows at least 1.
    int64_t RefCount() const { return m_RefCount.load(); }

    int Category() override { return -1; }
    int DeviceId() override { return -1; }
    int FirmwareVersion() override { return -1; }
    int FirmwareVariant() override { return -1; }
    int FwPackageVersion() override { return -1; }
    int FwPackageStatus() override { return -1; }
    std::vector<_KyPortDataType> GetPortDataTypes(int) override { return {}; }
    // Agrees with HasSubPorts below; a test device that gives a port sub-ports has to override
    // both to stay consistent.
    std::vector<int> GetSubPorts(int) override { return {}; }
    bool HasSubPorts(int) override { return false; }
    // A loop from 0 up to this count runs zero times, but converting -1 to an unsigned size gives
    // a huge number, so override it where code sizes a container by it.
    int NumPorts() override { return -1; }
    int NumPublicPorts() override { return -1; }
    int NumSubDevices() override { return -1; }
    int TypeNumber() override { return -1; }
    int SubType() override { return -1; }
    // The return type is unsigned, so -1 would read as 4294967295 Hz with a 32-bit int; 0 is used
    // instead. Code that divides by the frequency needs an override.
    unsigned int RefClkFreqHz() override { return 0; }
    // Stubs that don't override this share the same serial, so a test that tells several devices
    // apart by serial must give each its own.
    int64_t Serial() override { return -1; }
    IKyHal* GetKyHal() override { return nullptr; }
    bool IsBb20() override { return false; }
    KyProxyCORE* GetProxyCore() override { return nullptr; }
    KyProxyREBOOT* GetProxyReboot(const std::string&) override { return nullptr; }
    KyProxySPIMF* GetProxySpiMf(const std::string&) override { return nullptr; }
    // Value-initialised capabilities, the same for whatever port is asked.
    KyCaps PortCaps(int) override { return {}; }
    NURVO_RESULT CheckFirmwareStatus() override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT ClearGpsErrors() override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT CreateDvbCidGuid(int, uint64_t&) override { return NURVO_E_NOT_SUPPORTED; }
    // The device reference is not assigned and no reference is added, so after this result the
    // caller has nothing to release.
    NURVO_RESULT Clone(IDevice*&, bool) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT DetectIoStd(int, int&, int&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT DetectVidStd(int, KyDetVidStd&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT PrepIoCtlEventsGetWait(IXpAsyncIoCtl*) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT EventsGetWaitGetResult(IXpAsyncIoCtl*, int&, int&, int&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT EventsRegister(int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT EventsUnregister() override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT Init() override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT InitDeviceInfo() override { return NURVO_E_NOT_SUPPORTED; }
    // As in the other operations with output references, the outputs keep what the caller had in
    // them; read them only after a successful result. Overriding one overload in a derived class
    // hides its namesakes for calls made through the derived type, though not through IDevice.
    NURVO_RESULT GetAttribute(int, int&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetAttribute(int, int, int&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetAttribute(int, int, KyModPars&, int&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetDescriptor(KyDeviceDesc&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetDeviceDriverVersion(int&, int&, int&, int&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetFanSpeed(int, int&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetFailsafeAlive(int, bool&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetFailsafeConfig(int, bool&, int&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetTemperature(int, int&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetGpsStatus(int&, int&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetGpsTime(int&) override { return NURVO_E_NOT_SUPPORTED; }
    // The four overloads differ in how many values they return and none forwards to another:
    // overriding the one with a single output leaves those with two, three and four unsupported.
    NURVO_RESULT GetIoConfig(int, int, int&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetIoConfig(int, int, int&, int&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetIoConfig(int, int, int&, int&, int64_t&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetIoConfig(int, int, int&, int&, int64_t&, int64_t&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetRefClkCnt(int&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetRefClkCnt(unsigned long long&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT LedControl(int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT NotifyOfGenRefProps(int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT ProbeChannelAccess(int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT PropertyGetBool(const char*, int, bool&, int, int, int, int, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT PropertyGetUInt(const char*, int, unsigned int&, int, int, int, int, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT PropertyGetUInt8(const char*, int, uint8_t&, int, int, int, int, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT PropertyGetUInt16(const char*, int, uint16_t&, int, int, int, int, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT PropertyGetUInt32(const char*, int, uint32_t&, int, int, int, int, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT PropertyGetUInt64(const char*, int, uint64_t&, int, int, int, int, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT PropertyGetInt(const char*, int, int&, int, int, int, int, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT PropertyGetInt8(const char*, int, int8_t&, int, int, int, int, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT PropertyGetInt16(const char*, int, int16_t&, int, int, int, int, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT PropertyGetInt32(const char*, int, int32_t&, int, int, int, int, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT PropertyGetInt64(const char*, int, int64_t&, int, int, int, int, int) override { return NURVO_E_NOT_SUPPORTED; }
    // Neither the buffer nor the length is written, so the buffer is not even terminated.
    NURVO_RESULT PropertyGetString(const char*, int, char*, int&, int, int, int, int, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT SetFailsafeAlive(int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT SetFailsafeConfig(int, bool, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT SetIoConfig(KyIoConfig*, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT UpdateGenRefSlaves() override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT VpdDelete(const char*) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT VpdRead(const wchar_t*, char*, int&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT VpdRead(const char*, char*, int&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT VpdRead(const char*, char*) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT VpdRead(const wchar_t*, wchar_t*) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT VpdWrite(const wchar_t*, char*, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT VpdWrite(const char*, char*, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT VpdWrite(const char*, char*) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT VpdWrite(const wchar_t*, wchar_t*) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT IoCtlAsync(IXpAsyncIoCtl*) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT CancelIoCtl(IXpAsyncIoCtl*) override { return NURVO_E_NOT_SUPPORTED; }
    // Returns at once without blocking, so a caller that retries on failure would spin rather than
    // wait.
    NURVO_RESULT WaitIoCtl(IXpAsyncIoCtl*) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT WaitIoCtl(const std::vector<IXpAsyncIoCtl*>&, int&) override { return NURVO_E_NOT_SUPPORTED; }

private:
    // Starts at 1 for the creator, who owes the matching Release. Being private, it can be changed
    // by derived devices only through AddRef and Release.
    std::atomic<int64_t> m_RefCount{1};
};

#endif // NURVO_TESTSUPPORT_STUBDEVICE_H
