// The internal device API: attach, the full device scan, programming
// interfaces and exclusive flash access.
#include "Programming/KyDeviceInt.h"

#include "Hal/NicHal.h"
#include "Hal/OrbHal.h"
#include "Proxies/KyProxyBusBlocks.h"
#include "Util/Utility.h"

namespace {

// Serial numbers and type numbers of network-attached devices that the
// internal API also looks for among them, and the first serial number of the
// host network cards.
constexpr long long NetworkSerialFirst = 3100000000LL;
constexpr long long NetworkSerialLast = 3299999999LL;
constexpr int NetworkTypeFirst = 3100;
constexpr int NetworkTypeLast = 3299;
// This is 2^62, far above the network range, so no serial number can select both families. The
// constant has no upper bound.
constexpr long long HostNicSerialFirst = 1LL << 62;

// A programming-interface property value as a code: the primary property
// names CFI 256 and SPI-MF 512; the secondary one has neither.
bool ProgItfCode(int value, bool primary, int& code)
{
    // The property numbers and the API codes agree up to 128 and part ways above that, so a raw
    // property value must pass through here before it is compared with a KY_PROGITF code.
    switch (value)
    {
    case KY_PROGITF_NONE:
    case KY_PROGITF_JTAG1:
    case KY_PROGITF_JTAG2:
    case KY_PROGITF_JTAG4:
    case KY_PROGITF_EPCS128K:
    case KY_PROGITF_EPCS512K:
    case KY_PROGITF_EPCS2M:
    case KY_PROGITF_EPCS8M:
        code = value;
        return true;
    case 256:
        // Property value 256 becomes code 4096. For the secondary property the code is written as
        // well but the result is false, so callers must test the result before using the code.
        code = KY_PROGITF_CFI;
        return primary;
    case 512:
        // Property value 512 becomes code 256. The number 256 therefore means CFI in the property
        // and SPI-MF in the code.
        code = KY_PROGITF_SPIMF;
        return primary;
    default:
        return false;
    }
}

} // namespace

KyDeviceInt::KyDeviceInt()
{
}

KyDeviceInt::~KyDeviceInt()
{
}

//-----------------------------------------------------------------------------
// Attach and scan

NURVO_RESULT KyDeviceInt::AttachToSerial(long long serial, bool skipDriverCheck)
{
    if (IsAttached())
        return NURVO_E_ATTACHED;
    // Both ends of the range count: 3100000000 and 3299999999 search the network devices,
    // 3300000000 does not. The value -1 also includes them, but it lies below HostNicSerialFirst
    // and so leaves the host network cards out.
    const bool network =
        serial == -1 || (serial >= NetworkSerialFirst && serial <= NetworkSerialLast);
    const bool hostNic = serial >= HostNicSerialFirst;
    int found = 0;
    return AttachResult(Utility::DeviceScan(Utility::SCAN_SERIAL, 1, 0, found, nullptr,
                                            &m_pDevice, -1, -1, -1, -1, serial, nullptr,
                                            skipDriverCheck, network, hostNic, false));
}

NURVO_RESULT KyDeviceInt::AttachToSlot(int pciBus, int slot, bool skipDriverCheck)
{
    if (IsAttached())
        return NURVO_E_ATTACHED;
    int found = 0;
    // The bus and slot take the place of the serial, type and index selectors, which stay at -1.
    // Network devices and host network cards are left out of this search.
    NURVO_RESULT result =
        Utility::DeviceScan(Utility::SCAN_SLOT, 0, 0, found, nullptr, &m_pDevice, pciBus, slot,
                            -1, -1, -1, nullptr, skipDriverCheck, false, false, false);
    // Only a complete or a partial device counts as found.
    if (!NurvoFailed(result) && result != NURVO_OK && result != NURVO_OK_PARTIAL_DEV)
        result = NURVO_E_NO_SUCH_DEVICE;
    // The status is narrowed before this call, so AttachResult sees the final result and not the
    // scan's own success code.
    return AttachResult(result);
}

NURVO_RESULT KyDeviceInt::AttachToType(int typeNumber, int index, bool skipDriverCheck)
{
    if (IsAttached())
        return NURVO_E_ATTACHED;
    // Unlike a serial number, a type number of -1 does not widen the search to network devices;
    // only 3100 to 3299 does.
    const bool network = typeNumber >= NetworkTypeFirst && typeNumber <= NetworkTypeLast;
    const bool hostNic = typeNumber == NicHal::NIC_TYPE_NUMBER;
    int found = 0;
    return AttachResult(Utility::DeviceScan(Utility::SCAN_TYPE_INDEX, 1, 0, found, nullptr,
                                            &m_pDevice, -1, -1, typeNumber, index, -1, nullptr,
                                            skipDriverCheck, network, hostNic, false));
}

NURVO_RESULT KyDeviceInt::AttachToIpAddr(unsigned char* ip)
{
    if (IsAttached())
        return NURVO_E_ATTACHED;
    if (ip == nullptr)
        return NURVO_E_INVALID_ARG;
    int found = 0;
    // The driver check is skipped here without asking the caller, and both the network and the
    // host network card searches are switched on, because the address alone does not tell the
    // family.
    return AttachResult(Utility::DeviceScan(Utility::SCAN_IPV4, 1, 0, found, nullptr,
                                            &m_pDevice, -1, -1, -1, -1, -1, ip, true, true,
                                            true, false));
}

NURVO_RESULT KyDeviceInt::DeviceScanFull(int numEntries, int& numFound, KyDeviceDesc* descs,
                                         bool withNetworkDevices, bool withHostNics,
                                         bool forceDiscovery)
{
    // This return comes before the scan, so numFound keeps whatever the caller had in it.
    if (descs == nullptr)
        return NURVO_E_BUF_TOO_SMALL;
    // The device pointer is null here, where the attach operations pass m_pDevice, so this
    // object's attachment is not involved and no IsAttached test is needed.
    return Utility::DeviceScan(Utility::SCAN_ALL, 1, numEntries, numFound, descs, nullptr, -1,
                               -1, -1, -1, -1, nullptr, false, withNetworkDevices,
                               withHostNics, forceDiscovery);
}

//-----------------------------------------------------------------------------
// Programming interfaces

NURVO_RESULT KyDeviceInt::GetProgrammingInterface(int port, const std::string& flash,
                                                  int& primary, int& secondary)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    // Network devices get a fixed answer, whatever the port and flash, and their driver properties
    // are not read.
    if (m_pDevice->Category() == KY_CATEGORY_NETWORK)
    {
        primary = KY_PROGITF_JTAG4;
        secondary = KY_PROGITF_NONE;
        return NURVO_OK;
    }
    // An SPI flash block for this name decides the answer before any property is read. The port
    // plays no part in that case.
    if (m_pDevice->GetProxySpiMf(flash) != nullptr)
    {
        primary = KY_PROGITF_SPIMF;
        secondary = KY_PROGITF_NONE;
        return NURVO_OK;
    }
    int value = 0;
    NURVO_RESULT result = m_pDevice->PropertyGetInt("PROGRAMMING_ITF", port, value);
    if (NurvoFailed(result))
        return result;
    // Both codes are collected in locals and copied out at the end, so a failure on the property
    // path leaves the caller's variables unchanged.
    int first = 0;
    if (!ProgItfCode(value, true, first))
        return NURVO_E_INTERNAL;
    // A device without a secondary interface has none; any other failure
    // leaves the answer unknown.
    int second = KY_PROGITF_NONE;
    result = m_pDevice->PropertyGetInt("PROGRAMMING_SEC_ITF", port, value);
    // A secondary value of 256 or 512 ends here as an internal error, since those two are accepted
    // for the primary property only.
    if (!NurvoFailed(result) && !ProgItfCode(value, false, second))
        return NURVO_E_INTERNAL;
    if (NurvoFailed(result) && result != NURVO_E_NOT_FOUND && result != NURVO_E_NOT_SUPPORTED)
        return result;
    primary = first;
    secondary = second;
    return NURVO_OK;
}

NURVO_RESULT KyDeviceInt::GetProgrammingInterface(int port, int& primary, int& secondary)
{
    return GetProgrammingInterface(port, std::string(), primary, secondary);
}

NURVO_RESULT KyDeviceInt::GetProgrammingInterface(int& primary, int& secondary)
{
    return GetProgrammingInterface(-1, std::string(), primary, secondary);
}

NURVO_RESULT KyDeviceInt::GetProgrammingInterface(int& primary)
{
    int secondary = 0;
    return GetProgrammingInterface(-1, std::string(), primary, secondary);
}

bool KyDeviceInt::IsUsingSpiMfItf(int port, const std::string& flash)
{
    int primary = 0;
    int secondary = 0;
    // The comparison is with NURVO_OK itself, and a failed query looks the same as "not SPI-MF".
    // Use LearnSpiMf where the two must be told apart.
    return GetProgrammingInterface(port, flash, primary, secondary) == NURVO_OK
           && primary == KY_PROGITF_SPIMF;
}

NURVO_RESULT KyDeviceInt::LearnSpiMf(int port, const std::string& flash, bool& spiMf)
{
    int primary = 0;
    int secondary = 0;
    const NURVO_RESULT result = GetProgrammingInterface(port, flash, primary, secondary);
    spiMf = !NurvoFailed(result) && primary == KY_PROGITF_SPIMF;
    // Any success status is reduced to NURVO_OK, so callers can return this result directly.
    return NurvoFailed(result) ? result : NURVO_OK;
}

bool KyDeviceInt::IsUsingKyPcieDriver()
{
    // The attach test must come first, because m_pDevice is dereferenced right after it.
    return IsAttached() && m_pDevice->GetProxyCore() != nullptr;
}

//-----------------------------------------------------------------------------
// Exclusive access

NURVO_RESULT KyDeviceInt::EepromExclAccess(int port, const std::string& flash, bool acquire)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    bool spiMf = false;
    const NURVO_RESULT result = LearnSpiMf(port, flash, spiMf);
    if (NurvoFailed(result))
        return result;
    if (spiMf)
        return EepromSpiMfExclAccess(port, flash, acquire);
    // Otherwise only the whole device's programming interface can be held.
    IKyHal* hal = m_pDevice->GetKyHal();
    // Port 0 is refused too, even on a device with one port: for anything but SPI-MF the caller
    // has to pass -1.
    if (port != -1 || hal == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return hal->ProgItfExclusiveAccess(acquire ? ORB_EXCL_ACQUIRE : ORB_EXCL_RELEASE, 0);
}

NURVO_RESULT KyDeviceInt::EepromExclAccess(int port, bool acquire)
{
    return EepromExclAccess(port, std::string(), acquire);
}

NURVO_RESULT KyDeviceInt::EepromExclAccess(bool acquire)
{
    return EepromExclAccess(-1, std::string(), acquire);
}

NURVO_RESULT KyDeviceInt::EepromSpiMfExclAccess(int port, const std::string& flash, bool acquire)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    const int command = acquire ? ORB_EXCL_ACQUIRE : ORB_EXCL_RELEASE;
    // The two routes select the flash differently: the classic card's request uses the port and
    // ignores the flash name, while the flash block uses the name and ignores the port.
    if (IOrbHal* orb = OrbHalOf())
        return orb->SpiMfExclusiveAccess(port, command);
    KyProxySPIMF* proxy = SpiMfProxy(flash);
    if (proxy == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return proxy->ExclusiveAccess(acquire ? KY_EXCL_ACCESS_ACQUIRE : KY_EXCL_ACCESS_RELEASE);
}

NURVO_RESULT KyDeviceInt::EepromExclAccessCheck(int port, const std::string& flash)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    // Answering here spares network devices the interface query; ExclAccessCheck repeats the test
    // for callers that enter there directly.
    if (m_pDevice->Category() == KY_CATEGORY_NETWORK)
        return NURVO_OK;
    bool spiMf = false;
    const NURVO_RESULT result = LearnSpiMf(port, flash, spiMf);
    if (NurvoFailed(result))
        return result;
    return ExclAccessCheck(spiMf, port, flash);
}

NURVO_RESULT KyDeviceInt::ExclAccessCheck(bool spiMf, int port, const std::string& flash)
{
    (void)flash;
    // Callers that already know spiMf can come straight here, so the attachment is tested again
    // before m_pDevice is used.
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    // The driver checks every SPI-MF request itself; network-attached
    // devices have no programming-interface access.
    if (m_pDevice->Category() == KY_CATEGORY_NETWORK || spiMf)
        return NURVO_OK;
    IKyHal* hal = m_pDevice->GetKyHal();
    if (port != -1 || hal == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    // The check command only asks about the access; it neither takes nor releases it.
    return hal->ProgItfExclusiveAccess(ORB_EXCL_CHECK, 0);
}

NURVO_RESULT KyDeviceInt::EepromExclAccessCheck(int port)
{
    return EepromExclAccessCheck(port, std::string());
}

//-----------------------------------------------------------------------------
// Interfaces of the attached device

IDeviceInt* KyDeviceInt::DeviceInt() const
{
    // Every register access comes through here: the cast is made once per
    // device. Detach forgets it, so that a later device at the same address
    // is cast anew.
    if (m_pCastDevice != m_pDevice)
    {
        m_pCastDevice = m_pDevice;
        // A device without the interface gives null, and that null is remembered as well, so the
        // cast is not retried on each call. With no device attached the result is also null.
        m_pCastDeviceInt = dynamic_cast<IDeviceInt*>(m_pDevice);
    }
    return m_pCastDeviceInt;
}

NURVO_RESULT KyDeviceInt::Detach()
{
    // Clearing before the base call means the cache is empty whatever that call returns. If the
    // device stays attached, the next DeviceInt call simply casts again.
    m_pCastDevice = nullptr;
    m_pCastDeviceInt = nullptr;
    return KyDevice::Detach();
}

IOrbHal* KyDeviceInt::OrbHalOf() const
{
    // A device whose hardware layer is null or of another kind gives null through the cast, so
    // callers need only one test to choose the classic card route.
    return m_pDevice != nullptr ? dynamic_cast<IOrbHal*>(m_pDevice->GetKyHal()) : nullptr;
}

KyProxySPIMF* KyDeviceInt::SpiMfProxy(const std::string& flash) const
{
    return m_pDevice != nullptr ? m_pDevice->GetProxySpiMf(flash) : nullptr;
}
