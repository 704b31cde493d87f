// Device base class: driver properties and tables, I/O configuration, the
// genlock reference of multi-instance cards and the device attributes (the
// port attributes and the access probe are in Channels/DevicePortChannels.cpp).
#include "Device/Device.h"

#include "Device/DeviceCodes.h"
#include "Hal/OrbHal.h"
#include "Proxies/KyProxyBoardBlocks.h"
#include "Proxies/KyProxyCORE.h"

#include <cstring>

using namespace DeviceCodes;

namespace {

// Builds the lookup key for the core proxy from the getter arguments. The port goes in unchanged,
// without the +1 that KyIoConfig::m_Port needs.
KyPropertyFilter CoreFilter(int port, int typeNumber, int subType, int qualifier, int fwVersion,
                            int fwVariant)
{
    KyPropertyFilter filter(port);
    filter.m_TypeNumber = typeNumber;
    filter.m_SubType = subType;
    filter.m_Spare = 0;
    filter.m_IdentityWord2 = qualifier;
    filter.m_FwSelector1 = fwVersion;
    filter.m_FwSelector2 = fwVariant;
    return filter;
}

// The highest number of sub-devices of one card.
constexpr int MAX_SUB_DEVICES = 16;

} // namespace

//-----------------------------------------------------------------------------
// Properties

NURVO_RESULT Device::PropertyRead(const char* name, int port, _KyPropertyValueType type,
                                  uint64_t& value, int typeNumber, int subType, int qualifier,
                                  int fwVersion, int fwVariant)
{
    // Zeroed first, so a failed read leaves 0 rather than the caller's old content. The HAL wins
    // when both back ends exist; the core proxy is asked only without a HAL. The HAL scope gets a
    // fixed -1 and not subType, so subType affects core lookups only.
    value = 0;
    if (m_pHal != nullptr)
        return m_pHal->PropertyGet(
            name, KyPropScope(port, typeNumber, -1, qualifier, fwVersion, fwVariant), type, value);
    if (m_pCore != nullptr && m_pCore->m_pProxyProps != nullptr)
        return m_pCore->m_pProxyProps->GetProperty(
            name, CoreFilter(port, typeNumber, subType, qualifier, fwVersion, fwVariant), type,
            value);
    return NURVO_E_NOT_SUPPORTED;
}

// Reads through the 64-bit raw value and narrows it to T, keeping the low bits: a raw 0xFF read as
// int8_t becomes -1. On failure value stays 0, which GetAttribute relies on where it ignores the
// result.
template <class T>
NURVO_RESULT Device::PropertyReadAs(const char* name, int port, _KyPropertyValueType type,
                                    T& value, int typeNumber, int subType, int qualifier,
                                    int fwVersion, int fwVariant)
{
    value = 0;
    uint64_t raw = 0;
    const NURVO_RESULT result =
        PropertyRead(name, port, type, raw, typeNumber, subType, qualifier, fwVersion, fwVariant);
    if (result == NURVO_OK)
        value = static_cast<T>(raw);
    return result;
}

// Treats a nonzero raw value as true, so a raw 2 also gives true; a failed read gives false.
NURVO_RESULT Device::PropertyGetBool(const char* name, int port, bool& value, int typeNumber,
                                     int subType, int qualifier, int fwVersion, int fwVariant)
{
    value = false;
    uint64_t raw = 0;
    const NURVO_RESULT result = PropertyRead(name, port, PROPERTY_VALUE_TYPE_BOOL, raw, typeNumber,
                                             subType, qualifier, fwVersion, fwVariant);
    if (result == NURVO_OK)
        value = raw != 0;
    return result;
}

// Stamps out one typed getter per use. T is deduced from Type, while ValueType is what the back
// end is told, so the two must be kept in step by hand.
#define NURVO_PROPERTY_GETTER(Name, Type, ValueType)                                              \
    NURVO_RESULT Device::Name(const char* name, int port, Type& value, int typeNumber,           \
                              int subType, int qualifier, int fwVersion, int fwVariant)          \
    {                                                                                            \
        return PropertyReadAs(name, port, ValueType, value, typeNumber, subType, qualifier,      \
                              fwVersion, fwVariant);                                             \
    }

NURVO_PROPERTY_GETTER(PropertyGetUInt, unsigned int, PROPERTY_VALUE_TYPE_UINT)
NURVO_PROPERTY_GETTER(PropertyGetUInt8, uint8_t, PROPERTY_VALUE_TYPE_UINT8)
NURVO_PROPERTY_GETTER(PropertyGetUInt16, uint16_t, PROPERTY_VALUE_TYPE_UINT16)
NURVO_PROPERTY_GETTER(PropertyGetUInt32, uint32_t, PROPERTY_VALUE_TYPE_UINT32)
NURVO_PROPERTY_GETTER(PropertyGetUInt64, uint64_t, PROPERTY_VALUE_TYPE_UINT64)
NURVO_PROPERTY_GETTER(PropertyGetInt, int, PROPERTY_VALUE_TYPE_INT)
NURVO_PROPERTY_GETTER(PropertyGetInt8, int8_t, PROPERTY_VALUE_TYPE_INT8)
NURVO_PROPERTY_GETTER(PropertyGetInt16, int16_t, PROPERTY_VALUE_TYPE_INT16)
NURVO_PROPERTY_GETTER(PropertyGetInt32, int32_t, PROPERTY_VALUE_TYPE_INT32)
NURVO_PROPERTY_GETTER(PropertyGetInt64, int64_t, PROPERTY_VALUE_TYPE_INT64)

#undef NURVO_PROPERTY_GETTER

NURVO_RESULT Device::PropertyGetString(const char* name, int port, char* buffer, int& length,
                                       int typeNumber, int subType, int qualifier,
                                       int fwVersion, int fwVariant)
{
    // Checked before a back end is chosen, so a null buffer gives the same error with a HAL, with
    // a core or with neither.
    if (buffer == nullptr)
        return NURVO_E_INVALID_BUF;
    if (m_pHal != nullptr)
        return m_pHal->PropertyGet(
            name, KyPropScope(port, typeNumber, -1, qualifier, fwVersion, fwVariant), buffer,
            length);
    if (m_pCore == nullptr || m_pCore->m_pProxyProps == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    // On the core path length is both input and output: it brings the buffer size and returns the
    // text length without the terminator. It is cleared before the query so that a failed lookup
    // reports 0.
    const int capacity = length;
    length = 0;
    std::string text;
    const NURVO_RESULT result = m_pCore->m_pProxyProps->GetProperty(
        name, CoreFilter(port, typeNumber, subType, qualifier, fwVersion, fwVariant), text);
    if (result != NURVO_OK)
        return result;
    length = static_cast<int>(text.size());
    // Equality also fails, because the terminator needs one more byte: a text of 5 characters
    // needs a capacity of 6. The buffer is then left untouched but length holds 5, so the caller
    // can retry with length + 1.
    if (capacity <= length)
        return NURVO_E_BUF_TOO_SMALL;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return NURVO_OK;
}

NURVO_RESULT Device::GetTable(int port, const char* name, int maxEntries, _KyTableEntry* entries,
                              int& count)
{
    // A null array is accepted when maxEntries is 0, which lets a caller ask for the count without
    // supplying storage.
    if (maxEntries < 0 || (entries == nullptr && maxEntries > 0))
        return NURVO_E_INVALID_ARG;
    if (m_pHal != nullptr)
    {
        // The table call belongs to the interface that HalInt returns, which can be null although
        // m_pHal is set. There is no fallback to the core in that case.
        if (HalInt() == nullptr)
            return NURVO_E_NOT_SUPPORTED;
        uint32_t found = 0;
        const NURVO_RESULT result = HalInt()->GetTable(KyPropScope(port, -1, -1, 0, 0, -1), name,
                                                       static_cast<uint32_t>(maxEntries),
                                                       entries, found);
        count = static_cast<int>(found);
        return result;
    }
    if (m_pCore == nullptr || m_pCore->m_pProxyProps == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    std::vector<_KyTableEntry> table;
    const NURVO_RESULT result = m_pCore->m_pProxyProps->GetTable(
        name, CoreFilter(port, -1, -1, 0, 0, -1), maxEntries, table, count);
    // The proxy fills its own vector, so the size is compared with maxEntries before copying to
    // keep the write inside the caller's array. If the table is larger, no entries are copied;
    // count keeps what the proxy reported.
    if (result == NURVO_OK && table.size() <= static_cast<size_t>(maxEntries))
        std::copy(table.begin(), table.end(), entries);
    return result;
}

//-----------------------------------------------------------------------------
// I/O configuration

NURVO_RESULT Device::IoConfigGet(KyIoConfig* configs, int count)
{
    if (m_pHal != nullptr)
        return m_pHal->IoConfigGet(configs, count);
    if (m_pCore == nullptr || m_pCore->m_pProxyIoConfig == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    // The incoming records are part of the request: their port and group say what to read. The
    // proxy works on a copy, and the copy is written back only on success, so a failed read leaves
    // the caller's array as it was.
    std::vector<KyIoConfig> records(configs, configs + count);
    const NURVO_RESULT result = m_pCore->m_pProxyIoConfig->Get(records);
    if (result == NURVO_OK)
        std::copy(records.begin(), records.end(), configs);
    return result;
}

// Plain write without follow-up work. SetIoConfig adds the sub-port copies and the genlock update
// on top, and UpdateIoStdSubPorts calls this one so that those steps are not started again.
NURVO_RESULT Device::IoConfigSet(KyIoConfig* configs, int count)
{
    if (m_pHal != nullptr)
        return m_pHal->IoConfigSet(configs, count);
    if (m_pCore == nullptr || m_pCore->m_pProxyIoConfig == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return m_pCore->m_pProxyIoConfig->Set(std::vector<KyIoConfig>(configs, configs + count));
}

// Takes a zero-based port, while KyIoConfig counts from 1: port 0 is queried as m_Port 1. The
// outputs are assigned only on success. The shorter overloads chain to this one, each supplying a
// local for the output it drops.
NURVO_RESULT Device::GetIoConfig(int port, int group, int& value, int& subValue,
                                 int64_t& parXtra0, int64_t& parXtra1)
{
    KyIoConfig config;
    config.m_Port = port + 1;
    config.m_Group = group;
    const NURVO_RESULT result = IoConfigGet(&config, 1);
    if (result != NURVO_OK)
        return result;
    value = config.m_Value;
    subValue = config.m_SubValue;
    parXtra0 = config.m_ParXtra[0];
    parXtra1 = config.m_ParXtra[1];
    return NURVO_OK;
}

NURVO_RESULT Device::GetIoConfig(int port, int group, int& value, int& subValue,
                                 int64_t& parXtra0)
{
    int64_t parXtra1 = -1;
    return GetIoConfig(port, group, value, subValue, parXtra0, parXtra1);
}

NURVO_RESULT Device::GetIoConfig(int port, int group, int& value, int& subValue)
{
    int64_t parXtra0 = -1;
    return GetIoConfig(port, group, value, subValue, parXtra0);
}

NURVO_RESULT Device::GetIoConfig(int port, int group, int& value)
{
    int subValue = -1;
    return GetIoConfig(port, group, value, subValue);
}

// Writes the records, then copies video standards to the sub-ports, then updates the genlock
// slaves and notifies the outputs. The write must come first because both genlock steps read the
// settings back from the HAL. A failing step ends the sequence, and what was already written is
// not rolled back.
NURVO_RESULT Device::SetIoConfig(KyIoConfig* configs, int count)
{
    if (configs == nullptr || count <= 0)
        return NURVO_E_INVALID_ARG;
    NURVO_RESULT result = IoConfigSet(configs, count);
    if (result != NURVO_OK)
        return result;
    result = UpdateIoStdSubPorts(configs, count);
    if (result != NURVO_OK)
        return result;
    bool genRefChanged = false;
    // One matching record is enough, so the loop stops there. GROUP_IOSTD counts as well as
    // GROUP_GENREF because the slaves receive both settings of the master.
    for (int i = 0; i < count && !genRefChanged; i++)
        genRefChanged = HasCap(configs[i].m_Port - 1, CAP_GENREF)
            && (configs[i].m_Group == GROUP_GENREF || configs[i].m_Group == GROUP_IOSTD);
    if (!genRefChanged)
        return NURVO_OK;
    result = UpdateGenRefSlaves();
    if (result != NURVO_OK)
        return result;
    return NotifyOfGenRefProps(-1);
}

// Repeats a 12G or 6G standard on the sub-ports of its port. m_SubPorts is indexed by zero-based
// port, but its entries go into m_Port unchanged and so must count from 1. For example, a record
// for m_Port 1 with m_SubPorts[0] = {2, 3} yields two copies, for m_Port 2 and 3.
NURVO_RESULT Device::UpdateIoStdSubPorts(KyIoConfig* configs, int count)
{
    if (m_pHal == nullptr && m_pCore == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    std::vector<KyIoConfig> copies;
    for (int i = 0; i < count; i++)
    {
        const KyIoConfig& config = configs[i];
        const int port = config.m_Port - 1;
        // Other groups and standards need no copy. The range test also drops an m_Port of 0, which
        // becomes -1 and must not index m_SubPorts.
        if (config.m_Group != GROUP_IOSTD
            || (config.m_Value != VALUE_12GSDI && config.m_Value != VALUE_6GSDI)
            || port < 0 || port >= static_cast<int>(m_SubPorts.size()))
            continue;
        for (int subPort : m_SubPorts[port])
        {
            KyIoConfig copy = config;
            copy.m_Port = subPort;
            copies.push_back(copy);
        }
    }
    if (copies.empty())
        return NURVO_OK;
    return IoConfigSet(copies.data(), static_cast<int>(copies.size()));
}

//-----------------------------------------------------------------------------
// Genlock reference

NURVO_RESULT Device::UpdateGenRefSlaves()
{
    // Work is done only with a HAL and no core. With a core present the call succeeds without
    // doing anything; with neither back end it fails.
    if (m_pHal == nullptr)
        return m_pCore != nullptr ? NURVO_OK : NURVO_E_NOT_SUPPORTED;
    if (m_pCore != nullptr)
        return NURVO_OK;

    std::vector<KyPortMap> map;
    // Sub-device 0 supplies the master. NURVO_E_NOT_FOUND means there is no port map for this
    // type, so there are no slaves to update and that is a success.
    NURVO_RESULT result = m_pHal->PortMapGet(m_TypeNumber, 0, map);
    if (result == NURVO_E_NOT_FOUND)
        return NURVO_OK;
    if (result != NURVO_OK)
        return result;

    // The master: the first port of sub-device 0 set as genlock reference.
    KyIoConfig master[2];
    bool found = false;
    for (const KyPortMap& entry : map)
    {
        if (entry.m_SubDvc == -1 || !HasCap(entry.m_Port, CAP_GENREF))
            continue;
        // Both records are rebuilt for each candidate so that nothing read from the previous port
        // remains. They are fetched in one call and later serve as the template for the slaves.
        master[0] = KyIoConfig();
        master[0].m_Port = entry.m_Port + 1;
        master[0].m_Group = GROUP_GENREF;
        master[1] = KyIoConfig();
        master[1].m_Port = entry.m_Port + 1;
        master[1].m_Group = GROUP_IOSTD;
        result = m_pHal->IoConfigGet(master, 2);
        if (result != NURVO_OK)
            return result;
        if (master[0].m_Value == VALUE_TRUE)
        {
            found = true;
            break;
        }
    }
    // Without an active reference on sub-device 0 there is nothing to copy, and the other
    // sub-devices keep their present settings.
    if (!found)
        return NURVO_OK;

    // Visits sub-devices 1 to 15 and ends at the first one not found, so they must be numbered
    // without gaps to be reached.
    for (int subDvc = 1; subDvc < MAX_SUB_DEVICES; subDvc++)
    {
        map.clear();
        result = m_pHal->PortMapGet(m_TypeNumber, subDvc, map);
        if (result == NURVO_E_NOT_FOUND)
            return NURVO_OK;
        if (result != NURVO_OK)
            return result;
        std::vector<KyIoConfig> slaves;
        bool hasSlave = false;
        for (const KyPortMap& entry : map)
        {
            const int port = entry.m_Port;
            if (entry.m_SubDvc == -1 || !HasCap(port, CAP_GENREF))
                continue;
            if (HasCap(port, CAP_GENREFSLAVE))
            {
                // Iterates by value: the port is changed in the copy, and master stays intact for
                // the next slave port.
                for (KyIoConfig config : master)
                {
                    config.m_Port = port + 1;
                    slaves.push_back(config);
                }
                hasSlave = true;
            }
            else
            {
                // A reference-capable port that cannot act as slave is switched off as reference,
                // so that it does not compete with the copied master setting.
                KyIoConfig off;
                off.m_Port = port + 1;
                off.m_Group = GROUP_GENREF;
                off.m_Value = VALUE_FALSE;
                off.m_SubValue = 1;
                slaves.push_back(off);
            }
        }
        // The batch is written only if it holds a real slave; switch-off records alone are
        // dropped. With one slave port and one other reference-capable port, three records are
        // written: two copied from the master and one switch-off.
        if (hasSlave)
        {
            result = m_pHal->IoConfigSet(slaves.data(), static_cast<int>(slaves.size()));
            if (result != NURVO_OK)
                return result;
        }
    }
    return NURVO_OK;
}

// Opens a HAL clone for a zero-based port; m_pHal must not be null. The caller owns clone and must
// hand it to DropPortHal, even after an error. orbHal is another view of the same object, not to
// be deleted separately, and is null on success if the clone lacks that interface.
NURVO_RESULT Device::WithPortHal(int port, IOrbHal*& orbHal, IKyHal*& clone)
{
    clone = nullptr;
    orbHal = nullptr;
    const NURVO_RESULT result = m_pHal->Clone(clone, port, true);
    if (result != NURVO_OK)
        return result;
    if (clone == nullptr)
        return NURVO_E_INTERNAL;
    orbHal = dynamic_cast<IOrbHal*>(clone);
    return NURVO_OK;
}

// Accepts null, so callers can use it on error paths where no clone was made. It closes before
// deleting, and the orbHal obtained with the clone is invalid afterwards.
void Device::DropPortHal(IKyHal* clone)
{
    if (clone == nullptr)
        return;
    clone->Close();
    delete clone;
}

// Reads the properties of the active reference ports and sends them to the genlocked outputs. A
// port of -1 addresses all such outputs, otherwise only that zero-based port. Only PCIe devices
// with a HAL and no core do any work here.
NURVO_RESULT Device::NotifyOfGenRefProps(int port)
{
    if (m_pHal == nullptr)
        return m_pCore != nullptr ? NURVO_OK : NURVO_E_NOT_SUPPORTED;
    if (m_pCore != nullptr || m_Category != KY_CATEGORY_PCIE)
        return NURVO_OK;

    std::vector<KyIoConfig> refs;
    for (int p = 0; p < m_NumPorts; p++)
    {
        if (!HasCap(p, CAP_GENREF))
            continue;
        KyIoConfig config;
        config.m_Port = p + 1;
        config.m_Group = GROUP_GENREF;
        refs.push_back(config);
    }
    if (refs.empty())
        return NURVO_OK;
    // One batched read fetches the current state, so the loop below needs to open a clone only for
    // ports that are switched on as reference.
    NURVO_RESULT result = m_pHal->IoConfigGet(refs.data(), static_cast<int>(refs.size()));
    if (result != NURVO_OK)
        return result;

    for (const KyIoConfig& ref : refs)
    {
        if (ref.m_Value != VALUE_TRUE)
            continue;
        IKyHal* clone = nullptr;
        IOrbHal* orbHal = nullptr;
        result = WithPortHal(ref.m_Port - 1, orbHal, clone);
        if (result != NURVO_OK)
        {
            DropPortHal(clone);
            return result;
        }
        KyGenRefProps props;
        // Kept apart from result because a failure here is not an error for the caller: this
        // reference is skipped and the next one is tried. props is a local, so the clone can be
        // released before the output clones are opened.
        const NURVO_RESULT propsResult =
            orbHal != nullptr ? orbHal->GenRefPropsGet(props) : NURVO_E_NOT_SUPPORTED;
        DropPortHal(clone);
        if (propsResult != NURVO_OK)
            continue;

        // Every genlocked output follows the reference.
        for (int j = 0; j < m_NumPorts; j++)
        {
            // A port must be both genlocked and an output to be notified; an explicit port without
            // these is passed over and the call still succeeds.
            if ((port != -1 && j != port) || !HasCap(j, CAP_GENLOCKED) || !HasCap(j, CAP_OUTPUT))
                continue;
            result = WithPortHal(j, orbHal, clone);
            if (result == NURVO_OK)
                result = orbHal != nullptr ? orbHal->GenRefPropsNotify(props)
                                           : NURVO_E_NOT_SUPPORTED;
            // Released before the result is checked, so the early return does not leak the clone.
            // Outputs notified before a failure stay notified.
            DropPortHal(clone);
            if (result != NURVO_OK)
                return result;
        }
    }
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Attributes and the access probe

int Device::BoardCount(NURVO_RESULT (KyProxyTEMPFANMGR::*query)(int&), const char* property)
{
    // Prefers the fan and temperature manager and falls back to the device-wide property at port
    // -1. A failed query becomes 0, so callers cannot tell it from a board that has none.
    int count = 0;
    const NURVO_RESULT result = m_pProxyTempFanMgr != nullptr
        ? (m_pProxyTempFanMgr->*query)(count) : PropertyGetInt(property, -1, count);
    return result == NURVO_OK ? count : 0;
}

NURVO_RESULT Device::GetAttribute(int attribute, int& value)
{
    if (m_pHal == nullptr && m_pCore == nullptr)
        return NURVO_E_INTERNAL;
    switch (attribute)
    {
    case 17:  // number of fans
        value = BoardCount(&KyProxyTEMPFANMGR::GetNumFans, "FAN_COUNT");
        return NURVO_OK;
    case 18:  // PCIe bandwidth the device needs
        // The result is not passed on: if the property cannot be read, the getter has set value to
        // 0 and the attribute still reports NURVO_OK.
        PropertyGetInt("PCIE_REQUIRED_BW", -1, value);
        return NURVO_OK;
    case 19:  // PCIe bandwidth available, Mbit/s
    {
        // Both bounds are inclusive, so type numbers 2000 to 2999 are accepted.
        if (m_Category != KY_CATEGORY_PCIE || m_TypeNumber < 2000 || m_TypeNumber > 2999)
            return NURVO_E_NOT_SUPPORTED;
        KyDeviceDesc desc;
        const NURVO_RESULT result = GetDescriptor(desc);
        if (result != NURVO_OK)
            return result;
        value = 0;
        const int width = desc.m_PcieLink[0];
        // Multiplies the lane count by a per-lane rate chosen by the link entry: 4 lanes in case 2
        // give 16000. Other entries, including 0, return an error with value already set to 0.
        switch (desc.m_PcieLink[2])
        {
        case 1: value = width * 2000; return NURVO_OK;
        case 2: value = width * 4000; return NURVO_OK;
        // Multiplying before dividing keeps the fraction of the per-lane rate: 4 lanes give
        // 4096000 / 130 = 31507, whereas 4 times the truncated 7876 would give 31504. The 64-bit
        // product avoids overflow before the division.
        case 3: value = static_cast<int>(static_cast<int64_t>(width) * 1024000 / 130);
                return NURVO_OK;
        default: return NURVO_E_DEVICE;
        }
    }
    case 20:  // number of temperature sensors
        value = BoardCount(&KyProxyTEMPFANMGR::GetNumTempSensors, "TEMP_SENS_COUNT");
        return NURVO_OK;
    default:
        return NURVO_E_NOT_SUPPORTED;
    }
}
