// The internal device API: attach, the full device scan, programming
// interfaces and exclusive flash access.
#include "Programming/KyDeviceInt.h"

#include "Hal/OrbHal.h"
#include "Proxies/KyProxyBusBlocks.h"

namespace {

// A programming-interface property value as a code: the primary property
// names CFI 256 and SPI-MF 512; the secondary one has neither.
bool ProgItfCode(int value, bool primary, int& code)
{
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
        code = KY_PROGITF_CFI;
        return primary;
    case 512:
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
//
// Placeholder: attaching answers NURVO_E_NOT_SUPPORTED until the library's
// device scan is built.

NURVO_RESULT KyDeviceInt::AttachToSerial(long long serial, bool skipDriverCheck)
{
    (void)serial;
    (void)skipDriverCheck;
    return IsAttached() ? NURVO_E_ATTACHED : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT KyDeviceInt::AttachToSlot(int pciBus, int slot, bool skipDriverCheck)
{
    (void)pciBus;
    (void)slot;
    (void)skipDriverCheck;
    return IsAttached() ? NURVO_E_ATTACHED : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT KyDeviceInt::AttachToType(int typeNumber, int index, bool skipDriverCheck)
{
    (void)typeNumber;
    (void)index;
    (void)skipDriverCheck;
    return IsAttached() ? NURVO_E_ATTACHED : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT KyDeviceInt::AttachToIpAddr(unsigned char* ip)
{
    (void)ip;
    return IsAttached() ? NURVO_E_ATTACHED : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT KyDeviceInt::DeviceScanFull(int numEntries, int& numFound, KyDeviceDesc* descs,
                                         bool withNetworkDevices, bool withHostNics,
                                         bool forceDiscovery)
{
    (void)numEntries;
    (void)withNetworkDevices;
    (void)withHostNics;
    (void)forceDiscovery;
    numFound = 0;
    return descs == nullptr ? NURVO_E_BUF_TOO_SMALL : NURVO_E_NOT_SUPPORTED;
}

//-----------------------------------------------------------------------------
// Programming interfaces

NURVO_RESULT KyDeviceInt::GetProgrammingInterface(int port, const std::string& flash,
                                                  int& primary, int& secondary)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    if (m_pDevice->Category() == KY_CATEGORY_NETWORK)
    {
        primary = KY_PROGITF_JTAG4;
        secondary = KY_PROGITF_NONE;
        return NURVO_OK;
    }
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
    int first = 0;
    if (!ProgItfCode(value, true, first))
        return NURVO_E_INTERNAL;
    // A device without a secondary interface has none.
    int second = KY_PROGITF_NONE;
    if (!NurvoFailed(m_pDevice->PropertyGetInt("PROGRAMMING_SEC_ITF", port, value))
        && !ProgItfCode(value, false, second))
        return NURVO_E_INTERNAL;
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
    return GetProgrammingInterface(port, flash, primary, secondary) == NURVO_OK
           && primary == KY_PROGITF_SPIMF;
}

bool KyDeviceInt::IsUsingKyPcieDriver()
{
    return IsAttached() && m_pDevice->GetProxyCore() != nullptr;
}

//-----------------------------------------------------------------------------
// Exclusive access

NURVO_RESULT KyDeviceInt::EepromExclAccess(int port, const std::string& flash, bool acquire)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    if (IsUsingSpiMfItf(port, flash))
        return EepromSpiMfExclAccess(port, flash, acquire);
    // Otherwise only the whole device's programming interface can be held.
    IKyHal* hal = m_pDevice->GetKyHal();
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
    // The driver checks every SPI-MF request itself; network-attached
    // devices have no programming-interface access.
    if (m_pDevice->Category() == KY_CATEGORY_NETWORK || IsUsingSpiMfItf(port, flash))
        return NURVO_OK;
    IKyHal* hal = m_pDevice->GetKyHal();
    if (port != -1 || hal == nullptr)
        return NURVO_E_NOT_SUPPORTED;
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
    return dynamic_cast<IDeviceInt*>(m_pDevice);
}

IOrbHal* KyDeviceInt::OrbHalOf() const
{
    return m_pDevice != nullptr ? dynamic_cast<IOrbHal*>(m_pDevice->GetKyHal()) : nullptr;
}

KyProxySPIMF* KyDeviceInt::SpiMfProxy(const std::string& flash) const
{
    return m_pDevice != nullptr ? m_pDevice->GetProxySpiMf(flash) : nullptr;
}
