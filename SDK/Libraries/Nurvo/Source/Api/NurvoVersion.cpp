// Versions of the library, the background service and the device drivers,
// the drivers' check against the oldest versions the families accept, and
// the registration of global event callbacks.
#include "Demodulation/DemodSvcClient.h"
#include "Device/OrbDevice.h"
#include "Device/PcieDevice.h"
#include "Device/YulDevice.h"
#include "Events/KyEvents.h"
#include "Xp/Xp.h"

#include "Nurvo.h"

namespace {

// Driver types of the queries.
constexpr int AllDrivers = -1;
// In the list query and the check this type covers both PCIe drivers, ORB and KYPCIE; the
// single-version query answers for ORB alone.
constexpr int PcieDrivers = 0;
constexpr int UsbDriver = 1;
constexpr int NetworkDrivers = 2;
constexpr int NetworkApDriver = 5;

// Kinds of the entries of the driver list.
enum DriverKind
{
    // The values index KindNames, so they must stay consecutive from 0 and in the same order as
    // the names. They are also handed to callers in m_DrvType.
    KIND_ORB = 0,
    KIND_KYPCIE = 1,
    KIND_YUL = 2,
    KIND_ORBNW = 3,
    KIND_ORBNWAP = 4,
    KIND_KYPCIENW = 5,
};

const wchar_t* const KindNames[] = {L"Orb", L"KyPcie", L"Yul", L"OrbNw", L"OrbNwAp", L"KyPcieNw"};

using VersionQuery = NURVO_RESULT (*)(int&, int&, int&, int&);
using VersionCheck = NURVO_RESULT (*)(int, int, int, int);

// Asks one driver for its version and appends it to the list when it
// answers; the driver's result.
NURVO_RESULT AddDriver(std::vector<KyDriverVersionInfo>& list, DriverKind kind,
                       VersionQuery query)
{
    // Callers use the returned result to explain an empty list; a driver that does not answer
    // leaves the list unchanged.
    KyDriverVersionInfo info;
    const NURVO_RESULT result = query(info.m_Major, info.m_Minor, info.m_Micro, info.m_Build);
    if (result == NURVO_OK)
    {
        info.m_DrvType = kind;
        info.m_Name = KindNames[kind];
        list.push_back(info);
    }
    return result;
}

// The block-based driver's versions in the form of the other families.
template <NURVO_RESULT (*Query)(KyVersion&)>
NURVO_RESULT PcieVersion(int& major, int& minor, int& micro, int& build)
{
    // The query is a template argument, not a parameter, so each instance is a plain function that
    // fits VersionQuery. The outputs are written on success only.
    KyVersion version;
    const NURVO_RESULT result = Query(version);
    if (result == NURVO_OK)
    {
        major = version.m_Major;
        minor = version.m_Minor;
        micro = version.m_Micro;
        build = version.m_Build;
    }
    return result;
}

// Packs the four numbers into a KyVersion, so the block-based family fits VersionCheck like the
// others.
NURVO_RESULT PcieCheck(int major, int minor, int micro, int build)
{
    return PcieDevice::CheckDrvVersion(KyVersion(major, minor, micro, build));
}

// These pointers bring the families to two common signatures, so the functions below can treat
// them alike.
const VersionQuery OrbDrvVersion = &OrbDevice::GetDrvVersion;
const VersionQuery OrbNwDrvVersion = &OrbDevice::GetNwDrvVersion;
const VersionQuery PcieDrvVersion = &PcieVersion<&PcieDevice::GetDrvVersion>;
const VersionQuery PcieNwDrvVersion = &PcieVersion<&PcieDevice::GetNwDrvVersion>;
const VersionQuery YulDrvVersion = &YulDevice::GetDrvVersion;
const VersionCheck OrbCheckDrvVersion = &OrbDevice::CheckDrvVersion;
const VersionCheck PcieCheckDrvVersion = &PcieCheck;
const VersionCheck YulCheckDrvVersion = &YulDevice::CheckDrvVersion;

NURVO_RESULT NetworkApDriverVersion(int& major, int& minor, int& micro, int& build)
{
    // Wraps a member call on the Xp instance in a free function, which AddDriver can take as a
    // VersionQuery.
    return Xp::Instance()->GetOrbNwApDriverVersion(major, minor, micro, build);
}

} // namespace

NURVO_RESULT NurvoGetVersion(int& major, int& minor, int& micro, int& build)
{
    major = 5;
    minor = 51;
    micro = 0;
    build = 203;
    return NURVO_OK;
}

NURVO_RESULT NurvoGetNurvoServiceVersion(int& major, int& minor, int& micro, int& build)
{
    return DemodSvcClient::ServiceVersion(major, minor, micro, build);
}

NURVO_RESULT NurvoGetDeviceDriverVersion(int driverType, int& major, int& minor, int& micro,
                                         int& build)
{
    // One set of outputs holds one version, so AllDrivers is not accepted here and ends in
    // NURVO_E_NOT_SUPPORTED.
    switch (driverType)
    {
    case PcieDrivers:
        return OrbDrvVersion(major, minor, micro, build);
    case UsbDriver:
        return YulDrvVersion(major, minor, micro, build);
    case NetworkDrivers:
        return OrbNwDrvVersion(major, minor, micro, build);
    case NetworkApDriver:
        return NetworkApDriverVersion(major, minor, micro, build);
    default:
        return NURVO_E_NOT_SUPPORTED;
    }
}

NURVO_RESULT NurvoGetDeviceDriverVersion(int driverType,
                                         std::vector<KyDriverVersionInfo>& versions)
{
    versions.clear();
    const bool all = driverType == AllDrivers;
    // An unknown type matches none of the blocks below, so this initial NURVO_E_NOT_SUPPORTED is
    // what it returns with an empty list.
    NURVO_RESULT result = all || driverType == PcieDrivers ? NURVO_OK : NURVO_E_NOT_SUPPORTED;
    if (all || driverType == PcieDrivers)
    {
        AddDriver(versions, KIND_ORB, OrbDrvVersion);
        AddDriver(versions, KIND_KYPCIE, PcieDrvVersion);
        // One answering PCIe driver is enough. If neither answers, their own results are replaced
        // by NURVO_E_NO_DEVICE.
        result = versions.empty() ? NURVO_E_NO_DEVICE : NURVO_OK;
    }
    if (all || driverType == UsbDriver)
        result = AddDriver(versions, KIND_YUL, YulDrvVersion);
    if (all || driverType == NetworkDrivers)
    {
        AddDriver(versions, KIND_ORBNW, OrbNwDrvVersion);
        // Only this second result is kept; it matters when the list is empty, as one answer from
        // either network driver makes the call succeed.
        result = AddDriver(versions, KIND_KYPCIENW, PcieNwDrvVersion);
    }
    if (all || driverType == NetworkApDriver)
        result = AddDriver(versions, KIND_ORBNWAP, &NetworkApDriverVersion);
    // With AllDrivers, one answer turns the whole call into a success: if ORB answers and YUL
    // fails, the list holds ORB. When none answers, the result of the last query is returned.
    return versions.empty() ? result : NURVO_OK;
}

NURVO_RESULT NurvoCheckDeviceDriverVersion(int driverType)
{
    if (driverType == PcieDrivers)
    {
        std::vector<KyDriverVersionInfo> versions;
        const NURVO_RESULT result = NurvoGetDeviceDriverVersion(PcieDrivers, versions);
        if (result != NURVO_OK)
            return result;
        for (const KyDriverVersionInfo& info : versions)
        {
            // A list asked for PcieDrivers holds just the ORB and KYPCIE kinds, so anything that
            // is not ORB goes to the block-based check.
            const VersionCheck check =
                info.m_DrvType == KIND_ORB ? OrbCheckDrvVersion : PcieCheckDrvVersion;
            const NURVO_RESULT checked =
                check(info.m_Major, info.m_Minor, info.m_Micro, info.m_Build);
            // The first driver that fails its check decides the result; later ones are not looked
            // at.
            if (checked != NURVO_OK)
                return checked;
        }
        return NURVO_OK;
    }
    if (driverType == UsbDriver)
    {
        int major = 0;
        int minor = 0;
        int micro = 0;
        int build = 0;
        const NURVO_RESULT result = YulDrvVersion(major, minor, micro, build);
        if (result != NURVO_OK)
            return result;
        return YulCheckDrvVersion(major, minor, micro, build);
    }
    // Network driver types have no version check here and are refused like unknown ones.
    return NURVO_E_INVALID_ARG;
}

NURVO_RESULT NurvoCheckDeviceDriverVersion()
{
    // Only an incompatible version counts. A driver that is absent or fails in another way passes,
    // so a machine with just one family's driver is not reported as a problem.
    if (NurvoCheckDeviceDriverVersion(PcieDrivers) == NURVO_E_DRIVER_INCOMP
        || NurvoCheckDeviceDriverVersion(UsbDriver) == NURVO_E_DRIVER_INCOMP)
        return NURVO_E_DRIVER_INCOMP;
    return NURVO_OK;
}

NURVO_RESULT NurvoRegisterCallback(pKyEventCallback callback, void* opaque, int eventMask,
                                   void** handle)
{
    if (handle == nullptr)
        return NURVO_E_INVALID_ARG;
    // -1 stands for both event bits, 1 and 2. The range test that follows accepts 1, 2 or 3 and
    // refuses an empty mask and unknown bits.
    if (eventMask == -1)
        eventMask = 3;
    if (eventMask < 1 || eventMask > 3)
        return NURVO_E_INVALID_TYPE;
    // The local keeps the caller's handle untouched if Subscribe fails. On success the handle is
    // what NurvoUnregisterCallback needs to end the subscription.
    void* subscription = nullptr;
    const NURVO_RESULT result =
        KyEvents::Instance().Subscribe(2, nullptr, callback, eventMask, opaque, subscription);
    if (result != NURVO_OK)
        return result;
    *handle = subscription;
    return NURVO_OK;
}

NURVO_RESULT NurvoUnregisterCallback(void* handle)
{
    return KyEvents::Instance().Unsubscribe(handle);
}
