// Device base class: construction, initialisation from the driver's
// properties, capabilities, reference counting and the device descriptor.
#include "Device/Device.h"

#include "Device/DeviceCodes.h"
#include "Proxies/KyAf.h"
#include "Proxies/KyProxyBoardBlocks.h"
#include "Proxies/KyProxyBusBlocks.h"
#include "Proxies/KyProxyCORE.h"
#include "Proxies/KyProxyDataPath.h"
#include "Proxies/KyProxyFactory.h"
#include "Xp/XpUtil.h"

#include <cstdio>

using namespace DeviceCodes;

Device::DvbCidSettings Device::s_DvbCidSettings = {0x1A0E, 2111, 2112};

namespace {

// Takes the first proxy of a collection when it is of class P and deletes
// every other proxy the collection holds; null when there is none.
template <class P>
P* TakeFirst(KyProxyCollection& proxies)
{
    // A first proxy of another class makes the cast null, so the loop below deletes it with the
    // rest.
    P* taken = proxies.Count() > 0 ? dynamic_cast<P*>(proxies[0]) : nullptr;
    for (int i = 0; i < proxies.Count(); i++)
        if (proxies[i] != taken)
            delete proxies[i];
    proxies.Clear();
    return taken;
}

// The first proxy of a device-wide function, when its creation succeeded.
template <class P>
P* CreateDeviceProxy(KyAfUtility& utility, KyAfType type, KyProxyCollection& proxies)
{
    // A failed creation may still have filled the collection. Taking the first entry as a plain
    // KyProxy and deleting it frees whatever is there and leaves the collection empty for the next
    // call.
    if (utility.CreateProxies(type, "", -1, proxies) != NURVO_OK)
    {
        delete TakeFirst<KyProxy>(proxies);
        return nullptr;
    }
    return TakeFirst<P>(proxies);
}

} // namespace

Device::Device(int category, IKyHal* hal, KyProxyCORE* core)
    : m_Category(category), m_pHal(hal), m_pCore(core),
      m_pHalInt(dynamic_cast<IKyHalInt*>(hal))
{
    // Without a core the proxy pointers keep their null initialisers and the role map stays empty.
    if (m_pCore == nullptr)
        return;
    KyAfUtility utility(m_pCore);
    // One collection serves all the calls below; this works because TakeFirst empties it each
    // time.
    KyProxyCollection proxies;
    std::vector<std::string> roles;
    utility.GetAfRoles(KY_AF_SPIMF, -1, roles);
    for (const std::string& role : roles)
    {
        utility.CreateProxies(KY_AF_SPIMF, role, -1, proxies);
        // The map creates a null slot for a new role. If a role is listed twice, the proxy of the
        // first round is deleted before the slot is overwritten.
        KyProxySPIMF*& slot = m_ProxySpiMf[role];
        delete slot;
        slot = TakeFirst<KyProxySPIMF>(proxies);
    }
    m_pProxyLedBoard = CreateDeviceProxy<KyProxyLEDB>(utility, KY_AF_LEDBOARD, proxies);
    m_pProxyReboot = CreateDeviceProxy<KyProxyREBOOT>(utility, KY_AF_REBOOT, proxies);
    m_pProxyTempFanMgr = CreateDeviceProxy<KyProxyTEMPFANMGR>(utility, KY_AF_TEMPFANMGR, proxies);
    m_pProxyTodClkCtrl = CreateDeviceProxy<KyProxyTODCLKCTRL>(utility, KY_AF_TODCLKCTRL, proxies);
    m_pProxyGenlockCtrl =
        CreateDeviceProxy<KyProxyGENLOCKCTRL>(utility, KY_AF_GENLOCKCTRL, proxies);
    m_pProxyGpsTime = CreateDeviceProxy<KyProxyGPSTIME>(utility, KY_AF_GPSTIME, proxies);
    m_pProxyDdrFront = CreateDeviceProxy<KyProxyDDRFRONT>(utility, KY_AF_DDRFRONT, proxies);
}

Device::~Device()
{
    delete[] m_pPortCaps;
    // m_pHalInt is a second view of this same object, so it must not be deleted as well.
    delete m_pHal;
    delete m_pCore;
    for (auto& entry : m_ProxySpiMf)
        delete entry.second;
    delete m_pProxyDdrFront;
    delete m_pProxyLedBoard;
    delete m_pProxyReboot;
    delete m_pProxyTempFanMgr;
    delete m_pProxyTodClkCtrl;
    delete m_pProxyGenlockCtrl;
    delete m_pProxyGpsTime;
    // Unlike the other proxies, this one is made by Init and not by the constructor; it is null
    // when no port offered it.
    delete m_pProxyKeepAlive;
}

// The count starts at 1, so whoever creates the device already holds a reference and needs no
// AddRef.
int64_t Device::AddRef()
{
    return XpUtil::AtomicIncrement(&m_RefCount);
}

int64_t Device::Release()
{
    // The result is kept in a local because the members are gone once the device has deleted
    // itself.
    const int64_t count = XpUtil::AtomicDecrement(&m_RefCount);
    if (count == 0)
        delete this;
    return count;
}

// The port is not checked here or in the two methods below: it must lie in 0 to NumPorts() - 1,
// and Init must have filled the lists.
std::vector<_KyPortDataType> Device::GetPortDataTypes(int port)
{
    return m_PortDataTypes[port];
}

std::vector<int> Device::GetSubPorts(int port)
{
    return m_SubPorts[port];
}

bool Device::HasSubPorts(int port)
{
    return !m_SubPorts[port].empty();
}

KyProxyREBOOT* Device::GetProxyReboot(const std::string& role)
{
    // The reboot proxy is created for the empty role only, so a named role has none.
    return role.empty() ? m_pProxyReboot : nullptr;
}

KyProxySPIMF* Device::GetProxySpiMf(const std::string& role)
{
    // Uses find because indexing the map would add a null entry for an unknown role.
    const auto found = m_ProxySpiMf.find(role);
    return found == m_ProxySpiMf.end() ? nullptr : found->second;
}

KyCaps Device::PortCaps(int port)
{
    // Before Init has read the capabilities, or for a port out of range, the answer is an empty
    // set and not an error.
    if (m_pPortCaps == nullptr || port < 0 || port >= m_NumPorts)
        return KyCaps();
    return m_pPortCaps[port];
}

bool Device::HasCap(int port, int capIndex) const
{
    if (m_pPortCaps == nullptr || port < 0 || port >= m_NumPorts)
        return false;
    return (m_pPortCaps[port] & KyCaps(capIndex)) != 0;
}

// Only the states 4 and 5 are refused; every other value passes, including the -1 that stands for
// a status not yet read.
NURVO_RESULT Device::CheckFirmwareStatus()
{
    if (m_FwStatus == 4)
        return NURVO_E_TAINTED_FW;
    if (m_FwStatus == 5)
        return NURVO_E_OBSOLETE_FW;
    return NURVO_OK;
}

NURVO_RESULT Device::CheckFirmwareVariantHash(int /*variant*/)
{
    return NURVO_OK;
}

NURVO_RESULT Device::DetectIoStd(int, int&, int&)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT Device::DetectVidStd(int, KyDetVidStd&)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT Device::HandOutClone(Device* device, IDevice*& clone)
{
    // Cleared first, so that the caller sees a null clone on each failure path.
    clone = nullptr;
    if (device == nullptr)
        return NURVO_E_OUT_OF_MEM;
    const NURVO_RESULT result = device->Init();
    if (NurvoFailed(result))
    {
        // The new device still has its initial count of 1, so this Release deletes it.
        device->Release();
        return result;
    }
    clone = device;
    return result;
}

NURVO_RESULT Device::DetectIoStdFromVidStd(int port, int& value, int& subValue)
{
    KyDetVidStd detected;
    detected.m_VidStd.m_VidStd = -1;
    // A virtual call: the base version answers NURVO_E_NOT_SUPPORTED, so this yields a standard
    // only in families that override DetectVidStd.
    const NURVO_RESULT result = DetectVidStd(port, detected);
    if (result != NURVO_OK)
        return result;
    return NurvoVidStd2IoStd(detected.m_VidStd, detected.m_LinkStd, value, subValue);
}

NURVO_RESULT Device::GetFailsafeAlive(int, bool&)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT Device::GetFailsafeConfig(int, bool&, int&)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT Device::SetFailsafeAlive(int)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT Device::SetFailsafeConfig(int, bool, int)
{
    return NURVO_E_NOT_SUPPORTED;
}

//-----------------------------------------------------------------------------
// Initialisation

NURVO_RESULT Device::Init()
{
    // The order of the steps matters: the port count sizes the per-port lists and the capability
    // array, and the keep-alive search at the end asks HasCap, which needs that array filled.
    if (m_pHal == nullptr && m_pCore == nullptr)
        return NURVO_E_NOT_SUPPORTED;

    // Back to the unread values, so that a repeated Init cannot leave results of an earlier one
    // behind when it fails halfway.
    m_NumPorts = 0;
    m_NumPublicPorts = 0;
    m_FirmwareVersion = -1;
    m_FirmwareVariant = -1;
    m_FwPackageVersion = -1;
    m_HwRevision = -1;
    m_FwStatus = -1;
    m_FwBuildYear = m_FwBuildMonth = m_FwBuildDay = m_FwBuildHour = m_FwBuildMinute = 0;
    m_Serial = -1;
    m_TypeNumber = -1;
    m_DeviceId = -1;
    m_SubType = 0;

    NURVO_RESULT result;
    if (m_pHal != nullptr)
    {
        // The hardware layer has separate limits for the read-only and the read-write section; a
        // core reports one limit, which then serves for both.
        m_VpdMaxItemLengthRo = static_cast<int>(m_pHal->VpdMaxItemLength());
        m_VpdMaxItemLengthRw = static_cast<int>(m_pHal->VpdIntMaxItemLength());
    }
    else
    {
        if (m_pCore->m_pProxyVpd == nullptr)
            return NURVO_E_NOT_SUPPORTED;
        KyVpdProperties properties;
        result = m_pCore->m_pProxyVpd->GetProperties(properties);
        if (result != NURVO_OK)
            return result;
        m_VpdMaxItemLengthRo = m_VpdMaxItemLengthRw = properties.m_MaxItemLength;
    }

    // Set only to string literals, here and below, so the pointer that InitFailure hands out needs
    // no freeing.
    m_pInitFailure = "";
    result = InitDeviceInfo();
    if (result != NURVO_OK)
    {
        m_pInitFailure = "its identity cannot be read";
        return result;
    }

    if (m_pHal != nullptr)
        m_pHal->Gps1ppsToleranceSet(0);
    ClearGpsErrors();

    result = PropertyGetInt("PORT_COUNT", -1, m_NumPorts);
    // A negative count is turned into an error before it can size the vectors and the array below;
    // zero ports are accepted.
    if (result == NURVO_OK && m_NumPorts < 0)
        result = NURVO_E_DEVICE;
    if (result != NURVO_OK)
    {
        m_pInitFailure = "its property PORT_COUNT is missing or not valid";
        return result;
    }
    // This property is optional: when it is missing or out of range, all ports count as public.
    // With PORT_COUNT 4 and MAIN_PORT_COUNT 6, the public count becomes 4.
    if (PropertyGetInt("MAIN_PORT_COUNT", -1, m_NumPublicPorts) != NURVO_OK
        || m_NumPublicPorts < 0 || m_NumPublicPorts > m_NumPorts)
        m_NumPublicPorts = m_NumPorts;

    // Only devices with a hardware layer must have the clock property; the others get a fixed 54
    // MHz.
    if (m_pHal != nullptr)
    {
        result = PropertyGetUInt("REF_CLK_FREQ", -1, m_RefClkFreqHz);
        if (result != NURVO_OK)
        {
            m_pInitFailure = "its property REF_CLK_FREQ cannot be read";
            return result;
        }
    }
    else
        m_RefClkFreqHz = 54000000;

    ReadSubPorts();
    ReadPortDataTypes();

    // Frees the array of an earlier Init; on the first call the pointer is null and nothing
    // happens.
    delete[] m_pPortCaps;
    m_pPortCaps = new KyCaps[m_NumPorts];
    for (int port = 0; port < m_NumPorts; port++)
        m_pPortCaps[port] = ReadPortCaps(port);

    if (m_pCore != nullptr)
    {
        KyAfUtility utility(m_pCore);
        KyProxyCollection proxies;
        // Stops at the first port that yields a proxy, so the device has one at most. A second
        // Init keeps the proxy it already has, as the condition then fails at once.
        for (int port = 0; port < m_NumPorts && m_pProxyKeepAlive == nullptr; port++)
        {
            if (!HasCap(port, CAP_FAILSAFE))
                continue;
            if (utility.CreateProxies(KY_AF_KEEPALIVE, "", port, proxies) == NURVO_OK)
                m_pProxyKeepAlive = TakeFirst<KyProxyKA>(proxies);
            else
                delete TakeFirst<KyProxy>(proxies);
        }
    }
    return NURVO_OK;
}

void Device::ReadSubPorts()
{
    // Every port starts with an empty list, so one whose table cannot be read simply has no
    // sub-ports, and Init goes on.
    m_SubPorts.assign(m_NumPorts, std::vector<int>());
    std::vector<_KyTableEntry> entries(m_NumPorts);
    for (int port = 0; port < m_NumPorts; port++)
    {
        int count = 0;
        // The entries buffer holds m_NumPorts records, so a larger count would make the loop below
        // read past its end.
        if (GetTable(port, "SUB_PORT_MAP", m_NumPorts, entries.data(), count) != NURVO_OK
            || count < 0 || count > m_NumPorts)
            continue;
        // Takes the low 32 bits of the value as a signed number: 0xFFFFFFFF becomes -1.
        for (int j = 0; j < count; j++)
            m_SubPorts[port].push_back(
                static_cast<int32_t>(static_cast<uint32_t>(entries[j].m_Value)));
    }
}

void Device::ReadPortDataTypes()
{
    m_PortDataTypes.assign(m_NumPorts, std::vector<_KyPortDataType>());
    for (int port = 0; port < m_NumPorts; port++)
    {
        std::vector<_KyPortDataType>& types = m_PortDataTypes[port];
        // Tries the suffixes #0 to #7 and skips those missing, so a list position is not the
        // suffix: with only #0 and #3 present, #3 lands at position 1.
        for (int k = 0; k <= 7; k++)
        {
            char name[32];
            std::snprintf(name, sizeof(name), "PORT_DATATYPE#%d", k);
            _KyPortDataType type;
            if (PropertyGetInt(name, port, type.m_Type) == NURVO_OK)
                types.push_back(type);
        }
        // Guarantees at least one entry per port, a default one if no property was found.
        if (types.empty())
            types.push_back(_KyPortDataType());
    }
}

NURVO_RESULT Device::GetCapInfo(int capIndex, int port, bool& present)
{
    present = false;
    char name[51];
    // The capability's name doubles as the name of the boolean property to read.
    const NURVO_RESULT result = KyCapDefs::Instance()->GetCapName(capIndex, name, sizeof(name));
    if (result != NURVO_OK)
        return result;
    return PropertyGetBool(name, port, present);
}

// Works in two passes. The first reads the main capabilities and gathers the sub-capabilities of
// those present; the second reads only the gathered ones, so a sub-capability is not even queried
// when none of its main capabilities is there. A property that cannot be read counts as absent.
KyCaps Device::ReadPortCaps(int port)
{
    KyCaps caps;
    KyCaps pending;
    for (int index = 0; index < KyCapDefs::m_CapabilityCount; index++)
    {
        const KyCapDef& def = KyCapDefs::m_Capabilities[index];
        bool present = false;
        if (!def.m_Main || GetCapInfo(index, port, present) != NURVO_OK || !present)
            continue;
        caps |= KyCaps(index);
        pending |= def.m_SubCaps;
    }
    for (int index = 0; index < KyCapDefs::m_CapabilityCount; index++)
    {
        bool present = false;
        // The gathered set no longer grows in this pass, so sub-capabilities named by a
        // sub-capability are not followed.
        if ((pending & KyCaps(index)) == 0 || GetCapInfo(index, port, present) != NURVO_OK
            || !present)
            continue;
        caps |= KyCaps(index);
    }
    return caps;
}

//-----------------------------------------------------------------------------
// Descriptor

NURVO_RESULT Device::GetDescriptor(KyDeviceDesc& desc)
{
    desc.m_Category = m_Category;
    desc.m_Serial = m_Serial;
    desc.m_TypeNumber = m_TypeNumber;
    desc.m_SubType = m_SubType;
    desc.m_FirmwareVersion = m_FirmwareVersion;
    desc.m_FirmwareVariant = m_FirmwareVariant;
    desc.m_FwStatus = m_FwStatus;
    desc.m_FwBuildYear = m_FwBuildYear;
    desc.m_FwBuildMonth = m_FwBuildMonth;
    desc.m_FwBuildDay = m_FwBuildDay;
    desc.m_FwBuildHour = m_FwBuildHour;
    desc.m_FwBuildMinute = m_FwBuildMinute;
    desc.m_HwRevision = m_HwRevision;
    // Both port counts give the public ports only; the total stays available through NumPorts().
    desc.m_NumPorts = m_NumPublicPorts;
    desc.m_NumPorts2 = m_NumPublicPorts;
    desc.m_NumInputs = 0;
    desc.m_NumOutputs = 0;

    const KyCaps inOut = KyCaps(CAP_INPUT) | KyCaps(CAP_OUTPUT);
    // A port with exactly one direction counts by it, even if it is an IP port. Of the rest, an IP
    // port counts as both, and any other by its configured direction. An input-only port, an IP
    // port without a single direction and a two-way port set to output give 2 inputs and 2
    // outputs.
    for (int port = 0; port < m_NumPublicPorts; port++)
    {
        const KyCaps direction = PortCaps(port) & inOut;
        if (direction == KyCaps(CAP_INPUT))
            desc.m_NumInputs++;
        else if (direction == KyCaps(CAP_OUTPUT))
            desc.m_NumOutputs++;
        else if (HasCap(port, CAP_IP))
        {
            desc.m_NumInputs++;
            desc.m_NumOutputs++;
        }
        else
        {
            int value = -1;
            const NURVO_RESULT result = GetIoConfig(port, GROUP_IODIR, value);
            // Leaves the descriptor partly filled: the counts then cover only the ports before
            // this one.
            if (result != NURVO_OK)
                return result;
            // A port configured to neither value adds to neither count, so inputs and outputs need
            // not sum to the number of ports.
            if (value == VALUE_INPUT)
                desc.m_NumInputs++;
            else if (value == VALUE_OUTPUT)
                desc.m_NumOutputs++;
        }
    }
    return NURVO_OK;
}
